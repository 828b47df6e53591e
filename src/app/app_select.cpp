// Board discovery and selection: the selection globals, the device API object,
// the announcement listener and the commands "list", "select", "uart_list",
// "uart_select", and "board", which shows the selection.
#include <cstdio>
#include <cstring>
#include <vector>

#include <QSerialPortInfo>
#include <QStringList>

#include "app.h"
#include "app_args.h"
#include "app_results.h"
#include "board.h"
#include "clilib.h"
#include "clilibapi.h"
#include "oslite.h"
#include "output.h"
#include "socket.h"
#include "uart.h"

unsigned int board_ip = 0;
int g_uart_flag = 0;
char g_uart_dev[40] = "";
Board *p_board = nullptr;
// The silence count outlives a board object: a new selection goes on
// counting where the last one stopped.
static int g_silence_count = 0;
// The serial device as named, when the name is longer than g_uart_dev holds
// (a /dev/serial/by-id link); empty otherwise. It is the name reopened after
// a re-plug, so it is kept as given, not resolved.
std::string g_uart_path;
// The host name the board was selected by; empty when it was an address.
static std::string g_board_name;
// Wakes the listener out of its wait when it is to stop.
static int listener_wake = -1;

// Allocated once and never destroyed: the listener may still be inside its
// loop while static destructors run at exit.
std::map<unsigned int, unsigned int> &ip_list = *new std::map<unsigned int, unsigned int>;
std::mutex &ip_list_lock = *new std::mutex;

// Every port name "uart_list" has reported since start; it only grows.
static QStringList g_uart_port_list;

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

void open_board(void)
{
    if (p_board != nullptr) return;
    UART_SetPresenceHook(on_port_presence);
    const char *device = g_uart_path.empty() ? g_uart_dev : g_uart_path.c_str();
    p_board = new Board(g_uart_flag ? device : nullptr);
    p_board->set_silence_count(g_silence_count);
    p_board->set_address(board_ip);
}

int no_board(const char *message)
{
    if (board_ip != 0 && p_board != nullptr) return 0;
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

int cli_list(parse_t * /*pars_p*/, char *result_p)
{
    // Copy under the lock, print without it: a slow terminal must not hold up the listener.
    std::vector<unsigned int> boards;
    {
        std::lock_guard<std::mutex> guard(ip_list_lock);
        boards.reserve(ip_list.size());
        for (const auto &entry : ip_list)
            boards.push_back(entry.first);
    }
    int index = 0;
    std::vector<std::vector<result_value_t>> entries;
    for (unsigned int address : boards) {
        char text[16];
        out_result("%d ip[%s]\n", index++, Socket_Addr2Str(text, address));
        entries.push_back({text});
    }
    return store_listing(result_p, "list", entries);
}

// A selection replaces the device object with one made for its own carrier;
// deleting the old one closes its link (the serial port and its reader, or
// the socket), so the latest selection alone decides where requests go.
static void drop_board()
{
    if (p_board != nullptr) g_silence_count = p_board->silence_count();
    delete p_board;
    p_board = nullptr;
    board_ip = 0;
    g_uart_flag = 0;
    g_board_name.clear();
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
    drop_board();
    if (selected == 0) return 0;
    open_board();
    if (!p_board->linked()) {
        out_failure("select: no UDP link could be made; no board selected\n");
        drop_board();
        return 1;
    }
    board_ip = selected;
    p_board->set_address(selected);
    g_board_name = name;
    return store_result(result_p, "select", {});
}

int cli_uart_list(parse_t * /*pars_p*/, char *result_p)
{
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    std::vector<std::vector<result_value_t>> entries;
    for (const QSerialPortInfo &port : ports) {
        g_uart_port_list.append(port.portName());
        out_result(" \"%s\" \n", port.portName().toLocal8Bit().constData());
        entries.push_back({std::string(port.portName().toLocal8Bit().constData())});
    }
    if (g_uart_port_list.isEmpty()) out_result("No Active Ports Found \n");
    return store_listing(result_p, "uart_list", entries);
}

int cli_uart_select(parse_t *pars_p, char *result_p)
{
    // Without an argument the name already held is selected again, so a port
    // that vanished can be taken up again once it is back.
    char device[sizeof g_uart_dev];
    if (read_command_args(pars_p, "uart_select", {{device, g_uart_dev}}, "selection kept"))
        return 1;
    if (device[0] == '\0') return 0;
    out_verbose("select: [%s]\n", device);
    drop_board();
    // A long name given on the command line stays in force while its short
    // form is selected again.
    if (strcmp(device, g_uart_dev) != 0) g_uart_path.clear();
    memcpy(g_uart_dev, device, sizeof g_uart_dev);
    g_uart_flag = 1;
    open_board();
    if (!p_board->linked()) {
        out_failure("uart_select: %s cannot be opened; no board selected\n", device);
        drop_board();
        return 1;
    }
    // Only so that the "is a board selected" test passes: requests go down the line.
    char loopback[] = "127.0.0.1";
    board_ip = Socket_Str2Addr(loopback);
    p_board->set_address(board_ip);
    return store_result(result_p, "uart_select", {});
}

int cli_board(parse_t * /*pars_p*/, char *result_p)
{
    if (board_ip == 0 || p_board == nullptr) {
        out_result("No board selected\n");
        return store_result(result_p, "board", {""});
    }
    if (g_uart_flag) {
        const char *device = g_uart_path.empty() ? g_uart_dev : g_uart_path.c_str();
        out_result("Board %s, serial %s%s\n", device, serial_settings,
                   p_board->port_gone() ? " (gone)" : "");
        return store_result(result_p, "board", {device});
    }
    char text[16];
    Socket_Addr2Str(text, board_ip);
    if (!g_board_name.empty())
        out_result("Board %s (%s), UDP port %d\n", g_board_name.c_str(), text, control_port);
    else
        out_result("Board %s, UDP port %d\n", text, control_port);
    return store_result(result_p, "board", {text});
}
