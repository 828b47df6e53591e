// The program around the interpreter: reads the command line, then runs one
// board (interactively or a script), a fleet of boards, or answers a query
// (--help, --version, --ports, --list) and exits.
#include "app_main.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

#include "app.h"
#include "app_fleet.h"
#include "app_options.h"
#include "app_report.h"
#include "board.h"
#include "oslite.h"
#include "osproc.h"
#include "output.h"
#include "socket.h"
#include "terminal.h"

// Kept in a global so the still running listener stays reachable until exit.
static AnnouncementListener *listener;

// The device's notes about its exchanges, shown as the tool shows every line.
static void show_board_note(BoardNote kind, const char *line)
{
    out_text(kind == BoardNote::Failure      ? OutKind::Failure
             : kind == BoardNote::Diagnostic ? OutKind::Diagnostic
                                             : OutKind::Verbose,
             line);
}

static void start_listener()
{
    if (listener != nullptr) return;
    listener = new AnnouncementListener(nullptr);
    listener->start(QThread::InheritPriority);
}

static void stop_listener()
{
    // The listener has no event loop, so quit() alone does not end it; the
    // interruption request lets it leave at its next poll. It is not waited
    // for: the process ends at once.
    if (listener == nullptr) return;
    listener->stop();
    listener->quit();
}

void app_end_listener(void)
{
    // Waited for: a fleet forks right after, and a copy of a process taken
    // while another of its threads holds a lock would keep that lock forever.
    if (listener == nullptr) return;
    const int threads = OS_ThreadCount();
    stop_listener();
    listener->wait();
    delete listener;
    listener = nullptr;
    // wait() returns once run() is over, a moment before the thread itself
    // has left the process.
    for (int i = 0; i < 1000 && OS_ThreadCount() >= threads && threads > 0; i++)
        OS_MSleep(1);
}

std::vector<unsigned int> app_heard_boards(double seconds)
{
    start_listener();
    OS_MSleep(static_cast<unsigned int>(seconds * 1000.0 + 0.5));
    return heard_boards();
}

std::string app_history_path(void)
{
    // XDG: a relative XDG_STATE_HOME is invalid and is to be ignored.
    const char *state = getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') return std::string(state) + "/orvel-test/history";
    const char *home = getenv("HOME");
    if (home == nullptr || home[0] == '\0') return std::string();
    return std::string(home) + "/.local/state/orvel-test/history";
}

static int print_ports()
{
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    // Stable names: the by-id links that lead to each device.
    std::vector<std::pair<std::string, std::string>> by_id; // (resolved device, link)
    QDir dir(QStringLiteral("/dev/serial/by-id"));
    for (const QFileInfo &link :
         dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        char real[4096];
        std::string path = link.absoluteFilePath().toStdString();
        if (OS_ResolvePath(path.c_str(), real, sizeof real) == 0) by_id.emplace_back(real, path);
    }
    for (const QSerialPortInfo &port : ports) {
        std::string device = port.systemLocation().toStdString();
        char real[4096];
        std::string resolved =
            OS_ResolvePath(device.c_str(), real, sizeof real) == 0 ? real : device;
        std::string stable = "-";
        for (const auto &entry : by_id)
            if (entry.first == resolved) stable = entry.second;
        auto or_dash = [](const QString &s) {
            return s.isEmpty() ? std::string("-") : s.toStdString();
        };
        out_result("%s\t%s\t%s\t%s\t%s\n", device.c_str(), stable.c_str(),
                   or_dash(port.description()).c_str(), or_dash(port.manufacturer()).c_str(),
                   or_dash(port.serialNumber()).c_str());
    }
    return 0;
}

static int print_heard(double seconds, bool json)
{
    std::vector<unsigned int> boards = app_heard_boards(seconds);
    print_heard_boards(boards, json);
    stop_listener();
    return boards.empty() ? 1 : 0;
}

// Runs a selection command as if it had been typed with the quoted argument.
static int select_with(int (*handler)(parse_t *, char *), const std::string &argument)
{
    std::string line = "\"" + argument + "\"";
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back('\0');
    parse_t pars;
    init_pars(&pars, buffer.data());
    char result[2] = "";
    // A selection that fails is a failed statement of the run, as if it had been typed.
    int rc = handler(&pars, result);
    if (rc != 0) cli_note_failure();
    return rc;
}

// Lines of a text as the script reader counts them: each LF, CR LF or lone CR ends one.
static int line_count(const std::string &text)
{
    int lines = 1;
    for (size_t i = 0; i < text.size(); i++)
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')))
            lines++;
    return lines;
}

// The -c texts, then the script's lines, as one text: an EXIT anywhere ends the run.
// A failure names its place: "-c N: " for the N-th -c text, "FILE:LINE: " in the script.
static bool statements_of(const app_options_t &o, std::string &text)
{
    cli_place_reset();
    int n = 0;
    for (const std::string &c : o.commands) {
        text += c;
        text += '\n';
        cli_place_add(("-c " + std::to_string(++n)).c_str(), line_count(c), 0);
    }
    if (!o.script.empty()) cli_place_add(o.script.c_str(), INT_MAX, 1);
    if (!o.script.empty()) {
        std::ifstream in(o.script, std::ios::binary);
        if (!in) return false;
        std::ostringstream content;
        content << in.rdbuf();
        std::string script = content.str();
        // "#!" on the script's first line names the program that runs it.
        if (script.rfind("#!", 0) == 0) script.erase(0, script.find_first_of("\r\n"));
        text += script;
        text += '\n';
    }
    return true;
}

static int scripted_status()
{
    int status = cli_exit_status();
    if (status >= 0) return status;
    return cli_failure_count() > 0 ? 1 : 0;
}

// A serial device name must fit the selection's 40 bytes. A longer stable
// name (by-id) is kept whole for the link, which reopens it by that name after
// a re-plug; the selection holds the device it leads to now. False when the
// name is too long and leads nowhere shorter.
static bool serial_names(const app_options_t &o, std::string &serial, std::string &long_name)
{
    serial = o.serials.empty() ? std::string() : o.serials.front();
    if (serial.size() < sizeof session().uart_dev) return true;
    char real[4096];
    if (OS_ResolvePath(serial.c_str(), real, sizeof real) != 0 ||
        strlen(real) >= sizeof session().uart_dev)
        return false;
    long_name = serial;
    serial = real;
    return true;
}

void app_prepare_console(void)
{
    Session &s = session();
    if (s.console_ready) return;
    console_init();
    register_commands();
    s.console_ready = true;
}

// The interpreter with the command table, and where its statements and
// failures are reported: to the user's reports, or to a fleet's parent.
// Returns the output observers it added, which a fleet's worker removes
// before its next board.
static std::vector<int> start_console(const app_options_t &o)
{
    report_start(o.json, !o.junit.empty(), o.worker);
    cli_set_print_hook(report_print);
    // A statement's failure text is its failure line, with its place.
    std::vector<int> observers = {out_add_observer([](OutKind kind, const std::string &line) {
        if (kind == OutKind::Failure) report_failure(line);
    })};
    app_prepare_console();
    if (o.worker) {
        // The fleet's parent logs what its workers show, with their names.
        out_log_close();
        observers.push_back(app_fleet_worker_notes());
    } else {
        cli_set_statement_hook([](const char *line) {
            out_log_statement(line);
            report_statement(line);
        });
    }
    return observers;
}

// The board the command line names, selected as if typed.
static void select_named(const app_options_t &o, const std::string &serial,
                         const std::string &long_name)
{
    if (!o.boards.empty()) select_with(cli_select, o.boards.front());
    if (serial.empty()) return;
    Session &s = session();
    s.uart_path = long_name;
    // The long name is kept only when the selection takes the device it leads to.
    strncpy(s.uart_dev, serial.c_str(), sizeof s.uart_dev - 1);
    select_with(cli_uart_select, serial);
}

// The statements, the piped input or the prompt; the run's exit status.
static int run_console(const app_options_t &o, std::string &text)
{
    if (o.has_statements()) {
        console_run_text(text.data(), text.size());
        return scripted_status();
    }
    if (!OS_StdinIsTerminal()) {
        console_run();
        return scripted_status();
    }
    std::string history = app_history_path();
    if (!history.empty()) cli_history_load(history.c_str());
    console_run();
    if (!history.empty()) {
        OS_MakeDirs(history.substr(0, history.rfind('/')).c_str(), 0700);
        cli_history_save(history.c_str());
    }
    return 0;
}

int app_run_board(const app_options_t &o)
{
    std::string text;
    if (o.has_statements() && !statements_of(o, text))
        return app_usage_error("cannot read the script '" + o.script + "'");
    // A script's operator who presses Ctrl-C wants it to end, not to go on
    // with the next statement. A fleet's worker is stopped by its parent.
    const bool scripted = o.has_statements() || !OS_StdinIsTerminal();
    if (scripted && !o.worker) OS_StopOnInterrupt();
    std::string serial, long_name;
    if (!serial_names(o, serial, long_name))
        return app_usage_error("serial device name too long: '" + serial + "'");

    if (!o.pcap.empty()) {
        char why[256];
        if (board_set_capture(o.pcap.c_str(), !serial.empty(), why, (int)sizeof why) != 0)
            return app_usage_error("cannot write the capture '" + o.pcap + "': " + why);
    }
    if (!o.worker) start_listener();
    const std::vector<int> observers = start_console(o);
    select_named(o, serial, long_name);

    if (!o.worker && !o.junit.empty() && report_keep(o.junit) != 0) return 1;
    int status = run_console(o, text);
    // A worker never touches the listener object it may have inherited.
    if (o.worker) {
        app_fleet_report(cli_failure_count());
        for (int id : observers)
            out_remove_observer(id);
    } else {
        stop_listener();
    }
    const bool stopped = scripted && OS_StopRequested();
    if (!o.worker && !o.junit.empty() && report_finish(stopped) != 0)
        status = status == 0 ? 1 : status;
    // As a shell reports a program that Ctrl-C ended: 128 + SIGINT.
    return stopped ? 130 : status;
}

int app_main(int argc, char **argv)
{
    board_set_note_sink(show_board_note);
    app_options_t o;
    int rc = app_parse_options(argc, argv, o);
    if (rc != 0) return rc;
    if (o.help) {
        app_print_usage(stdout);
        return 0;
    }
    if (o.version) {
        out_result("orvel-test %s", app_dotted_version().c_str());
        return 0;
    }
    if (o.json) out_set_stdout_enabled(false);
    if (o.ports) return print_ports();
    out_set_verbose(o.verbose);
    out_set_quiet(o.quiet);
    if (!o.log.empty()) {
        std::string why;
        if (out_log_open(o.log.c_str(), why) != 0)
            return app_usage_error("cannot write the log '" + o.log + "': " + why);
    }
    if (o.timeout_seconds > 0 || o.tries > 0)
        board_set_reply_wait(static_cast<unsigned int>(o.timeout_seconds * 1000.0 + 0.5), o.tries);
    const char *env_trace = getenv("ORVEL_TRACE");
    if ((o.trace || (env_trace != nullptr && strcmp(env_trace, "1") == 0))) board_set_trace(1);
    if (o.update_timeout >= 0)
        board_set_update_timeout_ms(static_cast<unsigned int>(o.update_timeout * 1000.0 + 0.5));
    if (o.list) return print_heard(o.list_seconds, o.json);
    if (o.all || o.boards.size() > 1 || o.serials.size() > 1) return app_fleet_run(o);
    return app_run_board(o);
}

bool app_statement_text(const app_options_t &o, std::string &text)
{
    return statements_of(o, text);
}
