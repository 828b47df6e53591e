// Fleet runs. Every board runs in a worker: a copy of this process that runs
// the statements on that one board with no listener, so the selection and the
// link stay single-board. The copies are forked, not started anew, and only a
// pool of them, at most --jobs, each running board after board from a clean
// slate: loading the program again, or the kernel's share of a fork, costs
// more than most boards' whole run. The parent hands each board to an idle
// worker (in address order) with the board's own pipes, passes the lines on
// whole with the board's name in front, shows a status block on a terminal,
// and sums up.
#include "app_fleet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <QJsonArray>
#include <QJsonObject>

#include "app.h"
#include "app_main.h"
#include "app_report.h"
#include "board.h"
#include "interpreter.h"
#include "osproc.h"
#include "output.h"
#include "socket.h"
#include "symbols.h"
#include "terminal.h"

namespace
{

enum class state_t { waiting, running, done, stopped };

struct worker_t {
    std::string name;
    state_t state = state_t::waiting;
    OS_Child_t child{-1, -1, -1, -1, -1};
    std::string out_part, err_part, result; // unfinished lines; what descriptor 3 said
    std::string note_part;                  // an unfinished note of descriptor 4
    std::string statement;                  // the statement it runs now
    int upload = -1;                        // percent of the upload under way, -1 for none
    int install = -2; // after the upload: -1 installing, then the status the board reports
    double started = 0, seconds = 0;
    int status = -1;
    int failures = -1;                // as the worker reported it; -1 when it did not
    std::string first_failure;        // the text of its first failure line, as it reported it
    std::vector<report_case_t> cases; // its statements, for the JUnit report
};

// The status block drawn under the workers' lines on a terminal.
struct status_block_t {
    bool enabled = false;
    bool changed = true; // something the block shows is not on the screen yet
    // A finished upload is drawn before the notes after it are taken in, so
    // that "upload 100%" shows even when the install follows at once.
    bool urgent = false;
    int drawn = 0; // lines of the block on the screen now

    void erase()
    {
        if (drawn == 0) return;
        printf("\x1b[%dA\x1b[J", drawn);
        fflush(stdout);
        drawn = 0;
    }

    void draw(const std::vector<worker_t> &workers, size_t finished)
    {
        if (!enabled) return;
        erase();
        changed = false;
        urgent = false;
        std::string text;
        char head[80];
        snprintf(head, sizeof head, "-- %zu of %zu boards finished\n", finished, workers.size());
        text += head;
        int lines = 1;
        for (const worker_t &w : workers) {
            if (w.state != state_t::running) continue;
            // The statement gives way to the percentage when the line is too long.
            std::string line = "   [" + w.name + "] " + w.statement;
            std::string upload;
            if (w.install >= 0)
                upload = "  installing, status " + std::to_string(w.install);
            else if (w.install == -1)
                upload = "  installing";
            else if (w.upload >= 0)
                upload = "  upload " + std::to_string(w.upload) + "%";
            if (line.size() + upload.size() > 79)
                line.resize(upload.size() < 79 ? 79 - upload.size() : 0);
            text += line + upload + "\n";
            lines++;
        }
        fwrite(text.data(), 1, text.size(), stdout);
        fflush(stdout);
        drawn = lines;
    }
};

std::string strip_cr(std::string line)
{
    // A worker's line may still carry a CR from a board's text.
    size_t a = line.find_first_not_of('\r');
    if (a == std::string::npos) return std::string();
    size_t b = line.find_last_not_of('\r');
    return line.substr(a, b - a + 1);
}

// Hands on every complete line of part, prefixed. A worker's standard output
// holds its results; its standard error what it already chose to show (its
// failures carry their place), so nothing of it is held back here. JSON lines
// name their board themselves and go on as they are, past the output path
// that --json closes to everything else.
void pass_lines(worker_t &w, std::string &part, OutKind kind, status_block_t &block, bool flush_all,
                bool json = false)
{
    size_t start = 0;
    for (;;) {
        size_t nl = part.find('\n', start);
        if (nl == std::string::npos) break;
        std::string line = strip_cr(part.substr(start, nl - start));
        start = nl + 1;
        block.erase();
        if (json)
            report_raw_line(line);
        else
            out_text(kind, "[" + w.name + "] " + line, true);
    }
    part.erase(0, start);
    if (flush_all && !strip_cr(part).empty()) {
        block.erase();
        if (json)
            report_raw_line(strip_cr(part));
        else
            out_text(kind, "[" + w.name + "] " + strip_cr(part), true);
    }
    if (flush_all) part.clear();
}

// Takes in the worker's complete notes: "s STATEMENT", "u PERCENT" or "i STATUS".
void take_notes(worker_t &w, status_block_t &block)
{
    if (block.urgent) return;
    size_t start = 0;
    for (size_t nl; (nl = w.note_part.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string note = w.note_part.substr(start, nl - start);
        if (note.rfind("s ", 0) == 0) {
            w.statement = note.substr(2);
            out_log_statement(w.statement, "[" + w.name + "] ");
            w.upload = -1;
            w.install = -2;
        } else if (note.rfind("u ", 0) == 0) {
            w.upload = atoi(note.c_str() + 2);
            if (w.upload >= 100 && block.enabled) {
                block.changed = block.urgent = true;
                start = nl + 1;
                break;
            }
        } else if (note.rfind("i ", 0) == 0) {
            w.install = atoi(note.c_str() + 2);
        }
        block.changed = true;
    }
    w.note_part.erase(0, start);
}

// Reads what a worker's descriptors hold; a descriptor at its end is closed.
void drain(worker_t &w, status_block_t &block)
{
    char buf[4096];
    int *fds[4] = {&w.child.out_fd, &w.child.err_fd, &w.child.status_fd, &w.child.note_fd};
    for (int *fd : fds) {
        while (*fd >= 0) {
            int n = OS_ReadSome(*fd, buf, sizeof buf);
            if (n < 0) break;
            if (n == 0) {
                OS_CloseFd(*fd);
                *fd = -1;
                break;
            }
            if (fd == &w.child.out_fd)
                w.out_part.append(buf, static_cast<size_t>(n));
            else if (fd == &w.child.err_fd)
                w.err_part.append(buf, static_cast<size_t>(n));
            else if (fd == &w.child.status_fd)
                w.result.append(buf, static_cast<size_t>(n));
            else
                w.note_part.append(buf, static_cast<size_t>(n));
        }
    }
    take_notes(w, block);
    pass_lines(w, w.out_part, OutKind::Result, block, false, report_json_on());
    pass_lines(w, w.err_part, OutKind::Failure, block, false);
}

// What the worker reported on descriptor 3, one line each: "t RECORD" per
// statement, "f TEXT" for its first failure, "failures N" at its end. A worker
// stopped early leaves the lines it had written.
void take_reports(worker_t &w)
{
    size_t start = 0;
    for (size_t nl; (nl = w.result.find('\n', start)) != std::string::npos; start = nl + 1) {
        const std::string line = w.result.substr(start, nl - start);
        report_case_t c;
        int failures = -1;
        if (line.rfind("t ", 0) == 0 && report_case_from_json(line.substr(2), c))
            w.cases.push_back(c);
        else if (line.rfind("f ", 0) == 0 && w.first_failure.empty())
            w.first_failure = line.substr(2);
        else if (sscanf(line.c_str(), "failures %d", &failures) == 1)
            w.failures = failures;
    }
    w.result.erase(0, start);
}

void finish(worker_t &w, status_block_t &block)
{
    drain(w, block);
    pass_lines(w, w.out_part, OutKind::Result, block, true, report_json_on());
    pass_lines(w, w.err_part, OutKind::Failure, block, true);
    for (int *fd : {&w.child.out_fd, &w.child.err_fd, &w.child.status_fd, &w.child.note_fd}) {
        OS_CloseFd(*fd);
        *fd = -1;
    }
    w.seconds = OS_Seconds() - w.started;
    take_reports(w);
}

// What a worker runs: the fleet's statements on its one board.
app_options_t worker_options(const app_options_t &o, const worker_t &w, bool serial)
{
    app_options_t one;
    one.worker = true;
    (serial ? one.serials : one.boards).push_back(w.name);
    one.commands = o.commands;
    one.script = o.script;
    one.trace = o.trace;
    one.json = o.json;
    one.junit = o.junit;
    if (!o.pcap.empty()) one.pcap = board_capture_path_for(o.pcap, w.name);
    return one;
}

bool worker_ok(const worker_t &w)
{
    return w.state == state_t::done && w.status == 0;
}

const char *worker_result(const worker_t &w)
{
    return worker_ok(w) ? "ok" : w.state == state_t::done ? "failed" : "stopped";
}

void print_summary(const std::vector<worker_t> &workers)
{
    size_t width = 5;
    for (const worker_t &w : workers)
        width = std::max(width, w.name.size());
    out_result("%-*s  %-7s  %6s  %8s  %s\n", static_cast<int>(width), "board", "result", "failed",
               "seconds", "first failure");
    int ok = 0;
    for (const worker_t &w : workers) {
        ok += worker_ok(w) ? 1 : 0;
        char failed[16] = "-";
        if (w.failures >= 0) snprintf(failed, sizeof failed, "%d", w.failures);
        std::string line;
        char head[256];
        snprintf(head, sizeof head, "%-*s  %-7s  %6s  %8.1f", static_cast<int>(width),
                 w.name.c_str(), worker_result(w), failed, w.seconds);
        line = head;
        if (!worker_ok(w) && !w.first_failure.empty()) line += "  " + w.first_failure;
        out_text(OutKind::Result, line);
    }
    out_result("%zu boards: %d ok, %zu failed\n", workers.size(), ok, workers.size() - ok);
}

// The summary as one JSON object, the last line of a --json fleet run.
void json_summary(const std::vector<worker_t> &workers)
{
    int ok = 0;
    QJsonArray boards;
    for (const worker_t &w : workers) {
        ok += worker_ok(w) ? 1 : 0;
        QJsonObject b;
        b.insert("board", QString::fromStdString(w.name));
        b.insert("result", worker_result(w));
        b.insert("failures", w.failures >= 0 ? QJsonValue(w.failures) : QJsonValue());
        b.insert("seconds", std::round(w.seconds * 1000.0) / 1000.0);
        b.insert("first_failure", w.first_failure.empty() || worker_ok(w)
                                      ? QJsonValue()
                                      : QJsonValue(QString::fromStdString(w.first_failure)));
        boards.append(b);
    }
    QJsonObject o;
    o.insert("boards", static_cast<int>(workers.size()));
    o.insert("ok", ok);
    o.insert("failed", static_cast<int>(workers.size()) - ok);
    o.insert("per_board", boards);
    report_json_line(o);
}

int write_junit(const std::string &path, const std::vector<worker_t> &workers, int stop)
{
    std::vector<report_suite_t> suites;
    for (const worker_t &w : workers) {
        report_suite_t s;
        s.board = w.name;
        s.cases = w.cases;
        s.seconds = w.seconds;
        s.unfinished = w.state != state_t::done;
        if (s.unfinished)
            s.why_unfinished =
                std::string(w.state == state_t::waiting ? "never started" : "stopped") +
                (stop == 2    ? " by Ctrl-C"
                 : stop == 15 ? " by SIGTERM"
                              : "");
        suites.push_back(s);
    }
    return report_junit_write(path, suites);
}

// Notes for the status block; a worker's lines stay exactly what one board prints.
void note_statement(const char *line)
{
    report_statement(line);
    std::string note = "s ";
    for (const char *c = line; *c != '\0' && note.size() < 200; c++) {
        unsigned char u = static_cast<unsigned char>(*c);
        // Only what the terminal shows as one column each.
        note += u < 0x20 || u == 0x7f ? ' ' : u >= 0x80 ? '?' : static_cast<char>(u);
    }
    while (note.size() > 2 && note.back() == ' ')
        note.pop_back();
    note += '\n';
    OS_NoteToParent(note.c_str());
}

// Runs in the upload's own process: what it keeps is that process's copy.
void note_upload(long long sent, long long total)
{
    static int noted = -1;
    if (total <= 0) return;
    int percent = static_cast<int>(sent * 100 / total);
    if (percent == noted) return;
    noted = percent;
    char note[32];
    snprintf(note, sizeof note, "u %d\n", percent);
    OS_NoteToParent(note);
}

// The install status noted last for the board the worker runs; the board is
// polled every second, the block needs only the changes.
int install_noted = -2;

void note_install(int status)
{
    if (status == install_noted) return;
    install_noted = status;
    char note[32];
    snprintf(note, sizeof note, "i %d\n", status);
    OS_NoteToParent(note);
}

// Whether the statements may run "update": any word outside quotes and
// comments that names it (a prefix of two letters or more, in any case), so
// an abbreviation or an assignment of its result counts too.
bool updates_firmware(const std::string &text)
{
    static const char command[] = "update";
    bool quoted = false, comment = false;
    std::string word;
    for (size_t i = 0; i <= text.size(); i++) {
        const char c = i < text.size() ? text[i] : '\n';
        if (c == '\n' || c == '\r') quoted = comment = false;
        const bool in_word = !quoted && !comment &&
                             ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') || c == '_');
        if (in_word) {
            word += static_cast<char>(c | 0x20);
            continue;
        }
        if (word.size() >= 2 && word.size() < sizeof command &&
            word.compare(0, word.size(), command, word.size()) == 0)
            return true;
        word.clear();
        if (c == '"' && !comment) quoted = !quoted;
        if (c == ';' && !quoted) comment = true;
    }
    return false;
}

// Announcements are not authenticated: whoever sends one joins an --all run.
// Before such a run sends firmware (and the FTP password) anywhere, the user
// sees where it goes and agrees, on a terminal, or said so with --yes.
bool confirm_update(const std::vector<worker_t> &workers, bool yes)
{
    std::string list = "orvel-test: this run updates the firmware of " +
                       std::to_string(workers.size()) +
                       (workers.size() == 1 ? " board:\n" : " boards:\n");
    for (const worker_t &w : workers)
        list += "  " + w.name + "\n";
    out_text(OutKind::Diagnostic, list);
    if (yes) return true;
    if (!OS_StdinIsTerminal()) {
        out_failure("orvel-test: boards found by --all are not updated without a terminal to "
                    "confirm; add --yes");
        return false;
    }
    fputs("Update these boards? [y/N] ", stderr);
    fflush(stderr);
    char answer[16] = "";
    // Ctrl-C (only marked, the read is interrupted) or the end of input is a no.
    if (fgets(answer, sizeof answer, stdin) == nullptr || OS_StopSignal() != 0) {
        fputs("\n", stderr);
        return false;
    }
    return strcmp(answer, "y\n") == 0 || strcmp(answer, "Y\n") == 0 || strcmp(answer, "yes\n") == 0;
}

bool inside_nets(unsigned int address, const app_options_t &o)
{
    if (o.nets.empty()) return true;
    for (const auto &net : o.nets)
        if ((address & net.second) == net.first) return true;
    return false;
}

// The boards the options name, each a worker waiting to start: serial devices
// by name, addresses (with those heard by --all) in address order.
std::vector<worker_t> fleet_workers(const app_options_t &o)
{
    std::vector<std::string> names;
    if (!o.serials.empty()) {
        names = o.serials;
        std::stable_sort(names.begin(), names.end());
    } else {
        std::vector<unsigned int> addresses;
        for (const std::string &b : o.boards)
            addresses.push_back(Socket_Str2Addr(b.c_str()));
        if (o.all) {
            for (unsigned int heard : app_heard_boards(o.all_seconds))
                if (inside_nets(heard, o)) addresses.push_back(heard);
            // Workers are forked copies of this process: no other thread may run then.
            app_end_listener();
        }
        std::sort(addresses.begin(), addresses.end());
        addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
        for (unsigned int a : addresses) {
            char text[16];
            names.push_back(Socket_Addr2Str(text, a));
        }
    }
    std::vector<worker_t> workers(names.size());
    for (size_t i = 0; i < names.size(); i++)
        workers[i].name = names[i];
    return workers;
}

// What one board's run leaves in a worker's memory, taken back before the
// next board: the interpreter as the parent set it up (its variables and
// macros, failure count, exit status, number base), the terminal, and the
// session: the selection with its link, carrier and silence count, and the
// caches of what the board reported.
class board_slate_t
{
  public:
    board_slate_t()
        : interpreter_(interpreter()), symbols_(interpreter().symbols.count), terminal_(terminal())
    {
    }

    void restore() const
    {
        cli_truncate_symbols(symbols_);
        Interpreter &in = interpreter();
        const SymbolTable table = in.symbols; // the entries left are the set-up's own
        in = interpreter_;
        in.symbols = table;
        restore_terminal();
        Session fresh;
        fresh.console_ready = true;
        session().drop_board();
        session() = std::move(fresh);
    }

  private:
    // The terminal's state without its buffers' bytes: only what their
    // lengths cover counts, and copying 68 KiB of them per board cost more
    // CPU than a version read.
    void restore_terminal() const
    {
        Terminal &t = terminal();
        t.hook_read = terminal_.hook_read;
        t.hook_write = terminal_.hook_write;
        t.input_ended = terminal_.input_ended;
        t.script_input = terminal_.script_input;
        t.in_len = terminal_.in_len;
        t.in_pos = terminal_.in_pos;
        t.collect_output = terminal_.collect_output;
        t.out_len = terminal_.out_len;
        t.script_line_no = terminal_.script_line_no;
        t.prev_cr = terminal_.prev_cr;
        t.pending_text = terminal_.pending_text;
        t.text_source = terminal_.text_source;
        t.text_len = terminal_.text_len;
        t.text_pos = terminal_.text_pos;
    }

    const Interpreter interpreter_;
    const int symbols_;
    const Terminal terminal_;
};

// In a worker: the boards its parent hands it, one after another, until the
// parent has no more for it. Its exit status.
int serve_boards(int channel, const board_slate_t &slate, const app_options_t &o,
                 const std::vector<worker_t> &workers, bool serial)
{
    for (int board; OS_TakeBoard(channel, &board) == 1;) {
        if (board < 0 || static_cast<size_t>(board) >= workers.size()) return 2;
        slate.restore();
        const int status =
            app_run_board(worker_options(o, workers[static_cast<size_t>(board)], serial));
        // The board's link ends with its run, not when the next board starts.
        session().drop_board();
        // What the board's own process would have exited with.
        if (OS_BoardDone(channel, status & 0xff) != 0) return 2;
    }
    return 0;
}

// A worker of the pool, as the parent sees it.
struct pool_worker_t {
    OS_Worker_t os{-1, -1};
    int board = -1; // the board it runs, -1 while idle
};

// A fleet under way: at most --jobs boards at once, started in order, each
// handed to an idle worker of the pool, their lines passed on as they come,
// and the status block kept up to date.
class fleet_t
{
  public:
    fleet_t(const app_options_t &o, std::vector<worker_t> &workers)
        : o_(o), workers_(workers), serial_(!o.serials.empty()),
          jobs_(std::min(static_cast<size_t>(std::max(o.jobs, 1)), workers.size()))
    {
        // JSON lines own standard output.
        block_.enabled = OS_StdoutIsTerminal() != 0 && !o.json;
    }

    // Until every board has ended, or a stop signal came; then the pool ends.
    void run()
    {
        while (finished_ < workers_.size()) {
            start_more();
            if (OS_StopSignal() != 0) break;
            read_ready();
            reap_ended();
            take_held_notes();
            redraw();
        }
        block_.erase();
        if (OS_StopSignal() == 0) end_pool();
    }

    // After a stop signal: ends the workers and says which boards did not finish.
    void stop(int signal)
    {
        // Stop every worker running a board with its group (an upload's child
        // too); an idle one ends as its channel closes. Then make sure.
        for (pool_worker_t &p : pool_) {
            if (p.os.pid > 0 && p.board >= 0) OS_ChildTerminate(p.os.pid, 0);
            close_channel(p);
        }
        const double deadline = OS_Seconds() + 3.0;
        while (alive_ > 0 && OS_Seconds() < deadline) {
            std::vector<int> fds;
            for (worker_t &w : workers_)
                if (w.state == state_t::running)
                    fds.insert(fds.end(), {w.child.out_fd, w.child.err_fd, w.child.status_fd,
                                           w.child.note_fd});
            OS_WaitReadable(fds.data(), static_cast<int>(fds.size()), 50, nullptr);
            for (worker_t &w : workers_)
                if (w.state == state_t::running) drain(w, block_);
            reap(state_t::stopped);
        }
        for (pool_worker_t &p : pool_) {
            if (p.os.pid <= 0) continue;
            OS_ChildTerminate(p.os.pid, 1);
            if (p.board >= 0) board_ended(p, state_t::stopped, -1);
        }
        std::string names;
        for (const worker_t &w : workers_)
            if (w.state != state_t::done) names += " " + w.name;
        out_failure("orvel-test: stopped by %s; these boards did not finish:%s",
                    signal == 2    ? "Ctrl-C"
                    : signal == 15 ? "SIGTERM"
                                   : "a signal",
                    names.c_str());
    }

    bool spawn_failed() const { return spawn_failed_; }

  private:
    // Hands boards to workers while --jobs allows and boards wait. The pool
    // grows to its size first, one worker a board, so that the first boards
    // start while later workers are still forked.
    void start_more()
    {
        while (OS_StopSignal() == 0 && running_ < jobs_ && next_ < workers_.size()) {
            const size_t p = alive_ < jobs_ ? start_worker() : idle_worker();
            const int index = static_cast<int>(next_++);
            worker_t &w = workers_[static_cast<size_t>(index)];
            w.started = OS_Seconds();
            if (p == none || OS_HandBoard(&pool_[p].os, index, &w.child) != 0) {
                w.state = state_t::done;
                w.status = 2;
                finished_++;
                spawn_failed_ = true;
                continue;
            }
            pool_[p].board = index;
            w.state = state_t::running;
            running_++;
            block_.changed = true;
        }
        if (next_ == workers_.size()) release_idle();
    }

    // Forks a worker of the pool; none when it could not be started.
    size_t start_worker()
    {
        OS_Worker_t os;
        const int forked = OS_ForkWorker(&os);
        if (forked == 1) OS_ExitNow(serve_boards(os.channel, *slate_, o_, workers_, serial_));
        if (forked != 0) return none;
        pool_.push_back(pool_worker_t{os, -1});
        by_pid_[os.pid] = pool_.size() - 1;
        alive_++;
        return pool_.size() - 1;
    }

    size_t idle_worker() const
    {
        for (size_t p = 0; p < pool_.size(); p++)
            if (pool_[p].os.pid > 0 && pool_[p].os.channel >= 0 && pool_[p].board < 0) return p;
        return none;
    }

    // No board waits any more: an idle worker ends now, and is reaped as it does.
    void release_idle()
    {
        for (pool_worker_t &p : pool_)
            if (p.board < 0) close_channel(p);
    }

    static void close_channel(pool_worker_t &p)
    {
        OS_CloseFd(p.os.channel);
        p.os.channel = -1;
    }

    void board_ended(pool_worker_t &p, state_t state, int status)
    {
        worker_t &w = workers_[static_cast<size_t>(p.board)];
        p.board = -1;
        w.status = status;
        finish(w, block_);
        w.state = state;
        running_--;
        if (state == state_t::done) finished_++;
        block_.changed = true;
    }

    // The status a worker sent for its board, once its channel is readable.
    void take_status(pool_worker_t &p)
    {
        int status = 0;
        const int got = OS_BoardStatus(p.os.channel, &status);
        if (got == 1 && p.board >= 0) board_ended(p, state_t::done, status);
        if (got < 0) close_channel(p); // the worker ended: it is reaped
    }

    // Workers that ended are reaped at once. One that ended during its board
    // (it crashed, or was killed) gives the board its exit status, unless it
    // had sent the board's own already.
    void reap(state_t state)
    {
        int status = 0;
        for (int pid; (pid = OS_ReapAny(&status)) > 0;) {
            auto found = by_pid_.find(pid);
            if (found == by_pid_.end()) continue;
            pool_worker_t &p = pool_[found->second];
            by_pid_.erase(found);
            alive_--;
            int sent = 0;
            if (p.board >= 0 && p.os.channel >= 0 && OS_BoardStatus(p.os.channel, &sent) == 1)
                status = sent;
            if (p.board >= 0) board_ended(p, state, status);
            close_channel(p);
            p.os.pid = -1;
        }
    }

    void reap_ended() { reap(state_t::done); }

    // Every board has ended: the workers have their channels closed and end.
    void end_pool()
    {
        for (pool_worker_t &p : pool_)
            close_channel(p);
        const double deadline = OS_Seconds() + 3.0;
        while (alive_ > 0 && OS_Seconds() < deadline && OS_StopSignal() == 0) {
            OS_WaitReadable(nullptr, 0, 50, nullptr);
            reap_ended();
        }
    }

    // Waits a little for the running boards' descriptors and the workers'
    // channels, and reads those with something to read: a hundred boards
    // must not cost a hundred reads on every wake-up, nor the boards that
    // wait or ended a look each.
    void read_ready()
    {
        fds_.clear();
        for (const pool_worker_t &p : pool_) {
            const OS_Child_t none_yet{-1, -1, -1, -1, -1};
            const OS_Child_t &c =
                p.board >= 0 ? workers_[static_cast<size_t>(p.board)].child : none_yet;
            fds_.insert(fds_.end(), {c.out_fd, c.err_fd, c.status_fd, c.note_fd, p.os.channel});
        }
        ready_.assign(fds_.size(), 0);
        OS_WaitReadable(fds_.data(), static_cast<int>(fds_.size()), 250, ready_.data());
        for (size_t p = 0; p < pool_.size(); p++) {
            const unsigned char *r = &ready_[p * 5];
            if (pool_[p].board >= 0 && (r[0] || r[1] || r[2] || r[3]))
                drain(workers_[static_cast<size_t>(pool_[p].board)], block_);
        }
        for (size_t p = 0; p < pool_.size(); p++)
            if (ready_[p * 5 + 4]) take_status(pool_[p]);
    }

    // Notes held back behind a finished upload, once it is on the screen.
    void take_held_notes()
    {
        for (const pool_worker_t &p : pool_) {
            if (block_.urgent || p.board < 0) continue;
            worker_t &w = workers_[static_cast<size_t>(p.board)];
            if (w.note_part.find('\n') != std::string::npos) take_notes(w, block_);
        }
    }

    // Redrawn when something changed, but not more often than the eye follows.
    void redraw()
    {
        double now = OS_Seconds();
        if (block_.enabled &&
            ((block_.changed && now - last_draw_ > 0.1) || block_.drawn == 0 || block_.urgent)) {
            block_.draw(workers_, finished_);
            last_draw_ = now;
        }
    }

    const app_options_t &o_;
    std::vector<worker_t> &workers_;
    // Taken once here, before the first fork: every worker reads its copy.
    const std::unique_ptr<const board_slate_t> slate_{new board_slate_t};
    const bool serial_;
    const size_t jobs_; // boards at once, and workers in the pool
    static constexpr size_t none = static_cast<size_t>(-1);
    status_block_t block_;
    std::vector<pool_worker_t> pool_;
    std::vector<int> fds_;             // read_ready's, five a worker: its board's four, its channel
    std::vector<unsigned char> ready_; // which of them are readable
    size_t alive_ = 0;                 // workers of the pool not reaped yet
    size_t next_ = 0, running_ = 0, finished_ = 0;
    double last_draw_ = 0;
    bool spawn_failed_ = false;
    std::unordered_map<int, size_t> by_pid_; // the pool's workers by process id
};

// Whether the run may go ahead: an --all run that updates firmware needs the
// user's agreement first.
bool update_agreed(const app_options_t &o, const std::vector<worker_t> &workers)
{
    std::string text;
    return !(o.all && app_statement_text(o, text) && updates_firmware(text)) ||
           confirm_update(workers, o.yes);
}

} // namespace

int app_fleet_worker_notes(void)
{
    cli_set_statement_hook(note_statement);
    board_set_progress_hook(note_upload);
    board_set_install_hook(note_install);
    install_noted = -2;
    // The parent's table names each failed board's first failure.
    return out_add_observer([reported = false](OutKind kind, const std::string &line) mutable {
        if (kind != OutKind::Failure || reported) return;
        reported = true;
        std::string text = "f ";
        for (char c : line)
            text += c == '\n' || c == '\r' ? ' ' : c;
        OS_ReportToParent((text + "\n").c_str());
    });
}

void app_fleet_report(int failures)
{
    char text[32];
    snprintf(text, sizeof text, "failures %d\n", failures);
    OS_ReportToParent(text);
}

int app_fleet_run(const app_options_t &o)
{
    OS_CatchStopSignals();
    report_start(o.json, false, false);
    std::vector<worker_t> workers = fleet_workers(o);
    if (workers.empty()) return app_usage_error("no board found");
    if (OS_StopSignal() != 0) return 1;
    if (!update_agreed(o, workers)) {
        out_failure("orvel-test: nothing was sent");
        return OS_StopSignal() != 0 || OS_StdinIsTerminal() ? 1 : 2;
    }

    // Setting up the interpreter and its command table costs more than a
    // version read's share of the CPU: done here once, every worker inherits it.
    app_prepare_console();
    fleet_t fleet(o, workers);
    fleet.run();
    int stop = OS_StopSignal();
    if (stop != 0) fleet.stop(stop);
    if (fleet.spawn_failed()) out_failure("orvel-test: a worker could not be started");
    if (o.json)
        json_summary(workers);
    else
        print_summary(workers);
    int status = 0;
    for (const worker_t &w : workers)
        if (!worker_ok(w)) status = 1;
    if (!o.junit.empty() && write_junit(o.junit, workers, stop) != 0) status = 1;
    return status;
}
