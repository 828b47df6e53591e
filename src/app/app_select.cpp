// Board discovery and selection: the session with its device API object,
// the announcement listener and the commands "list", "select", "uart_list",
// "uart_select", and "board", which shows the selection.
#include <cstdio>
#include <cstring>
#include <vector>

#include <QJsonObject>
#include <QSerialPortInfo>
#include <QStringList>

#include "app.h"
#include "app_args.h"
#include "app_report.h"
#include "app_results.h"
#include "board.h"
#include "interpreter.h"
#include "oslite.h"
#include "output.h"
#include "socket.h"
#include "terminal.h"
#include "uart.h"

Session &session()
{
    // Never destroyed: at exit the board's link (a serial reader thread among
    // it) is left to the process's end, not torn down by static destructors
    // while other threads may still be running.
    static Session &one = *new Session;
    return one;
}

Board &session_board()
{
    return *session().board;
}

std::unique_ptr<Board> &p_board = session().board;

// Wakes the listener out of its wait when it is to stop.
static int listener_wake = -1;

// Allocated once and never destroyed: the listener may still be inside its
// loop while static destructors run at exit.
std::map<unsigned int, unsigned int> &ip_list = *new std::map<unsigned int, unsigned int>;
std::mutex &ip_list_lock = *new std::mutex;

static const unsigned short announce_port = 30003;
static const int rx_buffer_size = 4096;
// Where the control link sends: the board's control port, and the serial
// line's settings.
static const int control_port = 3100;
static const char serial_settings[] = "115200 8N1";

// Pauses between attempts to bind the announcement port while something else
// holds it: the first retry soon, then less and less often.
static const unsigned bind_retry_ms = 3000;

// Runs on the serial reader's thread when the port goes or comes back.
static void on_port_presence(const char *path, int present)
{
    std::string line = std::string("serial port ") + path +
                       (present ? " is back" : " is gone; waiting for it to come back");
    cli_notice(line.c_str());
}

const char *Session::serial_device() const
{
    return uart_path.empty() ? uart_dev : uart_path.c_str();
}

void Session::open_board()
{
    if (board != nullptr) return;
    UART_SetPresenceHook(on_port_presence);
    const char *device = serial ? serial_device() : nullptr;
    board = board_maker ? board_maker(device) : std::make_unique<Board>(device);
    board->set_silence_count(silence_count);
    board->set_address(address);
}

void Session::drop_board()
{
    if (board != nullptr) silence_count = board->silence_count();
    board.reset();
    address = 0;
    serial = false;
    board_name.clear();
}

int no_board(const char *message)
{
    if (session().address != 0 && session().board != nullptr) return 0;
    out_failure("%s", message != nullptr ? message : "No board selected");
    return 1;
}

AnnouncementListener::AnnouncementListener(QObject *parent) : QThread(parent)
{
    if (listener_wake < 0) listener_wake = Socket_WakeCreate();
}

void AnnouncementListener::stop()
{
    requestInterruption();
    Socket_Wake(listener_wake);
}

AnnouncementListener::~AnnouncementListener() {}

void AnnouncementListener::run()
{
    std::vector<unsigned char> buffer(rx_buffer_size);
    unsigned int sock = 0;
    bool first_bind = true;

    while (!isInterruptionRequested()) {
        if (sock == 0) {
            // The port stays wanted: keep trying every few seconds in case it
            // frees up. Only the first failure is reported (by the socket
            // layer); the retries are quiet so the console is not flooded.
            sock = Socket_UDPServer(announce_port, first_bind ? 0 : 1);
            first_bind = false;
            // Slept in steps, so that a stop is not held up by a whole pause.
            for (unsigned slept = 0;
                 sock == 0 && slept < bind_retry_ms && !isInterruptionRequested(); slept += 100)
                OS_MSleep(100);
            if (sock == 0) continue;
        }
        // Asleep until a datagram or the stop: an idle tool does not wake.
        int ready = listener_wake >= 0 ? Socket_WaitRxOrWake(static_cast<int>(sock), listener_wake)
                                       : Socket_IsRxPacketMS(static_cast<int>(sock), 1000);
        if (ready < 0) {
            // A poll that fails at once would otherwise make this loop spin.
            OS_MSleep(1000);
            continue;
        }
        if (ready == 0) continue;
        unsigned int sender = 0;
        unsigned short sender_port = 0;
        int got = Socket_ReceiveFrom(sock, buffer.data(), rx_buffer_size, &sender, &sender_port);
        if (got < 0) {
            // The sender fields mean nothing after a failed receive; a socket
            // that keeps failing must not make the loop spin either.
            OS_MSleep(10);
            continue;
        }
        // Any datagram to the port announces its sender; its content is not read.
        std::lock_guard<std::mutex> guard(ip_list_lock);
        ip_list[sender] = OS_MonotonicMs();
    }
    // A stopped listener frees the port for whoever listens next.
    if (sock != 0) Socket_Close(sock);
}

std::vector<unsigned int> heard_boards()
{
    // Copied under the lock and printed without it: a slow terminal must not
    // hold up the listener.
    std::vector<unsigned int> boards;
    std::lock_guard<std::mutex> guard(ip_list_lock);
    boards.reserve(ip_list.size());
    for (const auto &entry : ip_list)
        boards.push_back(entry.first);
    return boards;
}

void print_heard_boards(const std::vector<unsigned int> &boards, bool json)
{
    int index = 0;
    for (unsigned int address : boards) {
        char text[16];
        Socket_Addr2Str(text, address);
        if (json) {
            QJsonObject o;
            o.insert("board", QString::fromLatin1(text));
            o.insert("index", index++);
            report_json_line(o);
        } else {
            out_result("%d ip[%s]\n", index++, text);
        }
    }
}

int cli_list(parse_t * /*pars_p*/, char *result_p)
{
    std::vector<unsigned int> boards = heard_boards();
    print_heard_boards(boards, false);
    std::vector<std::vector<result_value_t>> entries;
    for (unsigned int address : boards) {
        char text[16];
        entries.push_back({Socket_Addr2Str(text, address)});
    }
    return store_listing(result_p, "list", entries);
}

int cli_select(parse_t *pars_p, char *result_p)
{
    char address[40] = "";
    if (read_command_args(pars_p, "select", {address}, "selection kept")) return 1;
    // The empty text (0.0.0.0) deselects; the address need not have announced itself.
    unsigned int selected = Socket_Str2Addr(address);
    std::string name;
    if (strspn(address, "0123456789.") != strlen(address)) {
        // A host name: only its IPv4 addresses; one that does not resolve
        // changes nothing.
        unsigned int found[8];
        char why[128];
        int count = Socket_Resolve(address, found, 8, why, sizeof why);
        if (count < 0) {
            out_failure("select: \"%s\" cannot be resolved: %s; selection kept\n", address, why);
            return 1;
        }
        selected = found[0];
        name = address;
        if (count > 1) {
            char text[16];
            out_diag("select: %s has %d IPv4 addresses; using %s\n", address, count,
                     Socket_Addr2Str(text, selected));
        }
    }
    // A selection replaces the device object with one made for its own
    // carrier, so the latest selection alone decides where requests go.
    Session &s = session();
    s.drop_board();
    if (selected == 0) return 0;
    s.open_board();
    if (!s.board->linked()) {
        out_failure("select: no UDP link could be made; no board selected\n");
        s.drop_board();
        return 1;
    }
    s.address = selected;
    s.board->set_address(selected);
    s.board_name = name;
    return store_result(result_p, "select", {});
}

int cli_uart_list(parse_t * /*pars_p*/, char *result_p)
{
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    QStringList &seen = session().uart_ports_seen;
    std::vector<std::vector<result_value_t>> entries;
    for (const QSerialPortInfo &port : ports) {
        seen.append(port.portName());
        out_result(" \"%s\" \n", port.portName().toLocal8Bit().constData());
        entries.push_back({std::string(port.portName().toLocal8Bit().constData())});
    }
    if (seen.isEmpty()) out_result("No Active Ports Found \n");
    return store_listing(result_p, "uart_list", entries);
}

int cli_uart_select(parse_t *pars_p, char *result_p)
{
    // Without an argument the name already held is selected again, so a port
    // that vanished can be taken up again once it is back.
    Session &s = session();
    char device[sizeof s.uart_dev];
    if (read_command_args(pars_p, "uart_select", {{device, s.uart_dev}}, "selection kept"))
        return 1;
    if (device[0] == '\0') return 0;
    out_verbose("select: [%s]\n", device);
    s.drop_board();
    // A long name given on the command line stays in force while its short
    // form is selected again.
    if (strcmp(device, s.uart_dev) != 0) s.uart_path.clear();
    memcpy(s.uart_dev, device, sizeof s.uart_dev);
    s.serial = true;
    s.open_board();
    if (!s.board->linked()) {
        out_failure("uart_select: %s cannot be opened; no board selected\n", device);
        s.drop_board();
        return 1;
    }
    // Only so that the "is a board selected" test passes: requests go down the line.
    char loopback[] = "127.0.0.1";
    s.address = Socket_Str2Addr(loopback);
    s.board->set_address(s.address);
    return store_result(result_p, "uart_select", {});
}

int cli_board(parse_t * /*pars_p*/, char *result_p)
{
    const Session &s = session();
    if (s.address == 0 || s.board == nullptr) {
        out_result("No board selected\n");
        return store_result(result_p, "board", {""});
    }
    if (s.serial) {
        const char *device = s.serial_device();
        out_result("Board %s, serial %s%s\n", device, serial_settings,
                   s.board->port_gone() ? " (gone)" : "");
        return store_result(result_p, "board", {device});
    }
    char text[16];
    Socket_Addr2Str(text, s.address);
    if (!s.board_name.empty())
        out_result("Board %s (%s), UDP port %d\n", s.board_name.c_str(), text, control_port);
    else
        out_result("Board %s, UDP port %d\n", text, control_port);
    return store_result(result_p, "board", {text});
}
