// app: the test application's shared declarations.
//   board_ip, g_uart_flag, g_uart_dev  - the selection the control link and every command read
//   p_board, open_board                   - the selected board's device API object, made per
//   selection ip_list, ip_list_lock              - boards heard announcing themselves, and its
//   guard AnnouncementListener                           - the announcement listener (UDP port
//   30003) no_board                           - the shared "is a board there" test, run from the
//   table
//   app_command_t, app_commands, register_commands - the command table and its registration
//   cli_*                              - the command handlers, in table order
#pragma once

#include <initializer_list>
#include <map>
#include <mutex>
#include <string>

#include <QThread>

#include "app_args.h"
#include "clilib.h"

class Board;

// --- Selection -------------------------------------------------------------------
extern unsigned int board_ip; // selected board, host byte order; 0 = none
extern int g_uart_flag;       // non-zero: requests go down the serial line
extern char g_uart_dev[40];   // serial device name as the user typed it
extern Board *p_board;        // the selected board's device object; null when none
// The serial device by a name longer than g_uart_dev holds (by-id); empty otherwise.
extern std::string g_uart_path;

// Creates the device API object, and so the control link on the carrier that
// g_uart_flag names, when there is none; otherwise does nothing. The selection
// commands replace the object whenever the selection changes.
void open_board(void);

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

// When no board is selected (board_ip 0, or the device API object was never
// made), writes message to stderr and returns 1; otherwise returns 0. It runs
// before every command whose table row needs a board, so no handler ever
// sends through a missing object or to address 0.
int no_board(const char *message = "No board selected\n");

// --- Network interfaces ------------------------------------------------------------
enum {
    INTERFACE_ETH0 = 0,
    INTERFACE_USB0 = 1,
    INTERFACE_WLAN0 = 2,
    INTERFACE_ETH1 = 3,
    INTERFACE_COUNT = 4
};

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
