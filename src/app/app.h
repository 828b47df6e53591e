// app: the test application's shared declarations.
//   Session, session(), p_board        - the selection (board object, carrier, names) every
//                                        command reads; p_board is the session's board
//   ip_list, ip_list_lock              - boards heard announcing themselves, and its guard
//   AnnouncementListener               - the announcement listener (UDP port 30003)
//   heard_boards, print_heard_boards   - the boards heard so far, and their list as printed
//   no_board                           - the shared "is a board there" test, run from the table
//   app_command_t, app_commands, register_commands - the command table and its registration
//   cli_*                              - the command handlers, in table order
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QStringList>
#include <QThread>

#include "app_args.h"
#include "app_cache.h"
#include "app_results.h"
#include "interpreter.h"

class Board;

// --- Session ---------------------------------------------------------------------
// What the selection commands decide and every command then reads. There is one
// per process: a fleet runs each board in a worker process of its own.
// --- Network interfaces ------------------------------------------------------------
enum {
    INTERFACE_ETH0 = 0,
    INTERFACE_USB0 = 1,
    INTERFACE_WLAN0 = 2,
    INTERFACE_ETH1 = 3,
    INTERFACE_COUNT = 4
};

constexpr int CAMERA_INFO_ENTRIES = 100; // camera channels the camera cache holds
constexpr int MUX_COUNT = 8;             // the board's streaming muxes

struct Session {
    std::unique_ptr<Board> board; // the selected board's device object; null when none
    unsigned int address = 0;     // the selected board's address, host byte order; 0 = none
    // Exchanges in a row the board left unanswered. It outlives a board object:
    // a new selection goes on counting where the last one stopped.
    int silence_count = 0;
    bool serial = false;    // requests go down the serial line
    char uart_dev[40] = ""; // serial device name as the user typed it
    // The serial device by a name longer than uart_dev holds (a /dev/serial/by-id
    // link); empty otherwise. It is the name reopened after a re-plug, so it is
    // kept as given, not resolved.
    std::string uart_path;
    std::string board_name;      // the host name the board was selected by; empty for an address
    QStringList uart_ports_seen; // every port name "uart_list" has reported; it only grows
    // The interpreter is set up with the command table. A fleet's parent does
    // it once before it forks, so that its workers start with it done.
    bool console_ready = false;
    // What the board last reported, kept for the read-modify-write setters and
    // the listings: each entry only ever holds the board's own answer.
    BoardCache<CameraInfo, CAMERA_INFO_ENTRIES> camera_info{&Board::get_camera_info,
                                                            "record of camera channel"};
    BoardCache<NetParams, INTERFACE_COUNT> net_params{&Board::get_network, "settings of interface"};
    BoardCache<StreamParams, MUX_COUNT> stream_params{&Board::get_stream_params,
                                                      "stream set-up of mux"};

    // Makes the device object open_board selects, given the serial device
    // (null for UDP). Unset, a Board on the tool's own link for the carrier;
    // a fuzz target sets it to hand the Board a link that plays the board.
    std::function<std::unique_ptr<Board>(const char *uart_dev)> board_maker;

    // The serial device the link opens: the long name when one was given.
    const char *serial_device() const;
    // Creates the device object, and so the control link on the carrier that
    // serial names, when there is none; otherwise does nothing.
    void open_board();
    // Forgets the selection; deleting the device object closes its link (the
    // serial port and its reader, or the socket).
    void drop_board();
};

Session &session();
// The session's board, under the name every handler uses.
extern std::unique_ptr<Board> &p_board;

// Sender address (host order) -> OS_MonotonicMs of its latest datagram, ordered
// by address. Written by the listener thread, read by "list": hold ip_list_lock
// for every access. Both live until the very end of the process, so a listener
// still running while the program exits never touches a destroyed table.
extern std::map<unsigned int, unsigned int> &ip_list;
extern std::mutex &ip_list_lock;

// The listener: records every sender of a datagram to UDP port 30003.
class AnnouncementListener : public QThread
{
  public:
    explicit AnnouncementListener(QObject *parent);
    ~AnnouncementListener() override;
    // Asks run() to end and wakes it out of its wait.
    void stop();

  protected:
    void run() override;
};

// The addresses heard so far, in address order.
std::vector<unsigned int> heard_boards();
// The list "list" and --list print: "INDEX ip[ADDRESS]" a line, or a JSON object
// a line with json.
void print_heard_boards(const std::vector<unsigned int> &boards, bool json);

// When no board is selected (address 0, or the device API object was never
// made), writes message to stderr and returns 1; otherwise returns 0. It runs
// before every command whose table row needs a board, so no handler ever
// sends through a missing object or to address 0.
int no_board(const char *message = "No board selected\n");

// --- Command table ------------------------------------------------------------------
typedef int (*app_handler_t)(parse_t *pars_p, char *result_p);

// A command's no_board text: what it says when no board is selected; null for
// the commands that need none (selection, "version").
inline constexpr const char *NEEDS_BOARD = "No board selected\n";
inline constexpr const char *NEEDS_NO_BOARD = nullptr;

struct app_command_t {
    const char *name;
    app_handler_t handler;
    const char *help;     // the first help line; the arguments' lines follow it
    const char *no_board; // NEEDS_NO_BOARD, or the text shown when none is selected
    arg_list_t args;      // what the command takes: checked before anything is sent
    result_desc_t stored; // what "name = command" stores
    const char *what;     // what the command does, one plain sentence for "help COMMAND"
};

extern const app_command_t app_commands[];
extern const int app_command_count;

// Registers every row of app_commands, in order, with register_command; the
// registered entry runs the row's board check, then refuses more arguments
// than the row describes, before its handler.
void register_commands(void);

// The row of a command, by its full name; null when there is none.
const app_command_t *find_command(const char *name);
// read_args with the arguments the command's row describes.
int read_command_args(parse_t *pars_p, const char *command, std::initializer_list<arg_dest_t> dests,
                      const char *outcome = "nothing sent");
// The whole help text of a row: its first line, then a line per argument.
std::string command_help(const app_command_t &row);
// What "help COMMAND" shows after "name - ": the first line, the sentence of
// what the command does, a line per argument, and what "name = COMMAND" stores.
std::string command_details(const app_command_t &row);

// --- Handlers (table order) -----------------------------------------------------------
// Selection and version: app_select.cpp, app_table.cpp
int cli_appversion(parse_t *pars_p, char *result_p);
// The tool's own version, dotted ("1.1.2").
std::string app_dotted_version();
int cli_list(parse_t *pars_p, char *result_p);
int cli_select(parse_t *pars_p, char *result_p);
int cli_uart_list(parse_t *pars_p, char *result_p);
int cli_uart_select(parse_t *pars_p, char *result_p);
// System: app_system.cpp
int cli_version(parse_t *pars_p, char *result_p);
int cli_reboot(parse_t *pars_p, char *result_p);
int cli_setdate(parse_t *pars_p, char *result_p);
int cli_getdate(parse_t *pars_p, char *result_p);
int cli_update(parse_t *pars_p, char *result_p);
// Cameras and sensors: app_camera.cpp
int cli_glistcam(parse_t *pars_p, char *result_p);
int cli_scsicng(parse_t *pars_p, char *result_p);
int cli_gcsicng(parse_t *pars_p, char *result_p);
int cli_glistsensorinfo(parse_t *pars_p, char *result_p);
int cli_gsensorinfo(parse_t *pars_p, char *result_p);
int cli_ssensorinfo(parse_t *pars_p, char *result_p);
// Network: app_network.cpp
int cli_snet(parse_t *pars_p, char *result_p);
int cli_snetmanual(parse_t *pars_p, char *result_p);
int cli_snetdhcpserver(parse_t *pars_p, char *result_p);
int cli_gnet(parse_t *pars_p, char *result_p);
int cli_gactvnet(parse_t *pars_p, char *result_p);
// Streaming and encoding: app_stream.cpp (gcaminfo, gchinfo: app_camera.cpp)
int cli_sstreamparam(parse_t *pars_p, char *result_p);
int cli_gcaminfo(parse_t *pars_p, char *result_p);
int cli_gchinfo(parse_t *pars_p, char *result_p);
int cli_sstream(parse_t *pars_p, char *result_p);
int cli_gstream(parse_t *pars_p, char *result_p);
int cli_setmux(parse_t *pars_p, char *result_p);
int cli_fenc(parse_t *pars_p, char *result_p);
int cli_get_fenc(parse_t *pars_p, char *result_p);
int cli_set_enc_qualty(parse_t *pars_p, char *result_p);
int cli_get_enc_qualty(parse_t *pars_p, char *result_p);
int cli_set_framerate(parse_t *pars_p, char *result_p);
int cli_get_framerate(parse_t *pars_p, char *result_p);
// Recording, storage and information: app_record.cpp
int cli_get_storage_info(parse_t *pars_p, char *result_p);
int cli_record(parse_t *pars_p, char *result_p);
int cli_get_mux_state(parse_t *pars_p, char *result_p);
int cli_exit_cyclic(parse_t *pars_p, char *result_p);
int cli_set_data_src_params(parse_t *pars_p, char *result_p);
int cli_get_data_src_params(parse_t *pars_p, char *result_p);
int cli_format_device(parse_t *pars_p, char *result_p);
int cli_sysinfo(parse_t *pars_p, char *result_p);
int cli_get_temperature(parse_t *pars_p, char *result_p);
int cli_sonybrx(parse_t *pars_p, char *result_p);
// Where commands go: app_select.cpp
int cli_board(parse_t *pars_p, char *result_p);
// Waiting for a board that reboots: app_system.cpp
int cli_waitboard(parse_t *pars_p, char *result_p);
