// output: every user-visible line, its stream, its line end, and its observers.
#include "output.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

#include "oslite.h"

namespace
{
// One per process: standard output and standard error are the process's own,
// and every layer (the serial reader's thread too) writes through here, so
// this stays a single instance rather than an object handed down.
struct output_state {
    // Recursive: an observer may itself write a line (a log that fails to write
    // says so), and the serial reader thread writes beside the main thread.
    std::recursive_mutex lock;
    std::map<int, OutObserver> observers;
    int next_id = 1;
    bool stdout_enabled = true;
    bool verbose = false;
    bool quiet = false;
    bool silent = false;
    std::function<std::string()> place;
    int log_fd = -1;      // the --log file; -1 when none
    int log_observer = 0; // the observer that copies every line to it
};

output_state &state()
{
    static output_state s;
    return s;
}

void write_all(int fd, const std::string &text)
{
    const char *p = text.data();
    size_t len = text.size();
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n > 0) {
            p += n;
            len -= (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Standard output left non-blocking by someone else: wait for room.
            struct pollfd pfd = {fd, POLLOUT, 0};
            poll(&pfd, 1, 1000);
            continue;
        }
        return; // a closed pipe or a full disk: nothing more can be shown
    }
}

bool shown(const output_state &s, OutKind kind)
{
    if (s.silent) return false;
    switch (kind) {
    case OutKind::Result:
        return s.stdout_enabled && !s.quiet;
    case OutKind::Failure:
        return true;
    case OutKind::Diagnostic:
        return !s.quiet;
    case OutKind::Verbose:
        return s.verbose && !s.quiet;
    }
    return false;
}

std::string format(const char *fmt, va_list args)
{
    char small[512];
    va_list again;
    va_copy(again, args);
    int n = vsnprintf(small, sizeof small, fmt, args);
    if (n < 0) {
        va_end(again);
        return std::string();
    }
    if ((size_t)n < sizeof small) {
        va_end(again);
        return std::string(small, (size_t)n);
    }
    std::string big((size_t)n + 1, '\0');
    vsnprintf(&big[0], big.size(), fmt, again);
    va_end(again);
    big.resize((size_t)n);
    return big;
}
} // namespace

const char *out_line_end(int fd)
{
    // Pipes and files get plain Linux line ends. A terminal in the editor's
    // raw mode needs CR LF: written as such when it does not turn LF into CR
    // LF itself (ONLCR), else the terminal would get CR CR LF.
    if (!OS_ConsoleRawActive() || !isatty(fd)) return "\n";
    struct termios mode;
    if (tcgetattr(fd, &mode) == 0 && (mode.c_oflag & OPOST) && (mode.c_oflag & ONLCR)) return "\n";
    return "\r\n";
}

void out_text(OutKind kind, const std::string &text, bool place_given)
{
    output_state &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (kind == OutKind::Verbose && !s.verbose) return;
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    if (kind == OutKind::Failure && !place_given && s.place) {
        const std::string place = s.place();
        if (!place.empty())
            for (std::string &each : lines)
                each.insert(0, place);
    }
    if (shown(s, kind)) {
        const int fd = kind == OutKind::Result ? STDOUT_FILENO : STDERR_FILENO;
        const char *end = out_line_end(fd);
        std::string whole;
        for (const std::string &each : lines)
            whole += each + end;
        write_all(fd, whole);
    }
    for (const std::string &each : lines)
        out_observe(kind, each);
}

void out_observe(OutKind kind, const std::string &line)
{
    output_state &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (kind == OutKind::Verbose && !s.verbose) return;
    // A copy: an observer may remove itself while it is called.
    const std::map<int, OutObserver> observers = s.observers;
    for (const auto &entry : observers)
        entry.second(kind, line);
}

void out_line(OutKind kind, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string text = format(fmt, args);
    va_end(args);
    out_text(kind, text);
}

#define OUT_KIND_FUNCTION(name, kind)                                                              \
    void name(const char *fmt, ...)                                                                \
    {                                                                                              \
        va_list args;                                                                              \
        va_start(args, fmt);                                                                       \
        std::string text = format(fmt, args);                                                      \
        va_end(args);                                                                              \
        out_text(kind, text);                                                                      \
    }
OUT_KIND_FUNCTION(out_result, OutKind::Result)
OUT_KIND_FUNCTION(out_failure, OutKind::Failure)
OUT_KIND_FUNCTION(out_diag, OutKind::Diagnostic)
OUT_KIND_FUNCTION(out_verbose, OutKind::Verbose)
#undef OUT_KIND_FUNCTION

int out_add_observer(OutObserver fn)
{
    output_state &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    const int id = s.next_id++;
    s.observers[id] = std::move(fn);
    return id;
}

void out_remove_observer(int id)
{
    output_state &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.observers.erase(id);
}

void out_set_stdout_enabled(bool on)
{
    std::lock_guard<std::recursive_mutex> guard(state().lock);
    state().stdout_enabled = on;
}

void out_set_silent(bool on)
{
    std::lock_guard<std::recursive_mutex> guard(state().lock);
    state().silent = on;
}

void out_set_verbose(bool on)
{
    std::lock_guard<std::recursive_mutex> guard(state().lock);
    state().verbose = on;
}

void out_set_quiet(bool on)
{
    std::lock_guard<std::recursive_mutex> guard(state().lock);
    state().quiet = on;
}

bool out_verbose_on()
{
    std::lock_guard<std::recursive_mutex> guard(state().lock);
    return state().verbose;
}

bool out_quiet_on()
{
    std::lock_guard<std::recursive_mutex> guard(state().lock);
    return state().quiet;
}

void out_set_place_provider(std::function<std::string()> fn)
{
    std::lock_guard<std::recursive_mutex> guard(state().lock);
    state().place = std::move(fn);
}

// --- The log ---------------------------------------------------------------------

namespace
{
// "2026-12-13T09:41:07.123Z": UTC, so that logs of several stations compare.
std::string utc_stamp()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm parts;
    gmtime_r(&now.tv_sec, &parts);
    char text[64];
    snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", parts.tm_year + 1900,
             parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
             now.tv_nsec / 1000000);
    return text;
}

void log_write(const std::string &text)
{
    const int fd = state().log_fd;
    if (fd < 0) return;
    // One write per line on an O_APPEND descriptor: lines of processes that
    // share the file (an upload runs in a child) never mix.
    write_all(fd, utc_stamp() + " " + text + "\n");
}
} // namespace

int out_log_open(const char *path, std::string &why)
{
    out_log_close();
    // Created readable by all, whatever the umask: a log holds no secrets.
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0)
        fchmod(fd, 0644);
    else if (errno == EEXIST)
        fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        why = strerror(errno);
        return -1;
    }
    // Away from the low numbers: a fleet's worker is forked with its pipes put
    // on descriptors 3 and 4, which must not be the log's.
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    if (high >= 0) {
        close(fd);
        fd = high;
    }
    const int observer =
        out_add_observer([](OutKind, const std::string &line) { log_write(line); });
    std::lock_guard<std::recursive_mutex> guard(state().lock);
    state().log_fd = fd;
    state().log_observer = observer;
    return 0;
}

void out_log_statement(const std::string &statement, const std::string &prefix)
{
    std::lock_guard<std::recursive_mutex> guard(state().lock);
    log_write(prefix + "> " + statement);
}

void out_log_close()
{
    output_state &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (s.log_fd < 0) return;
    out_remove_observer(s.log_observer);
    close(s.log_fd);
    s.log_fd = -1;
}

void out_reset()
{
    out_log_close();
    output_state &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.observers.clear();
    s.stdout_enabled = true;
    s.verbose = false;
    s.quiet = false;
    s.silent = false;
    s.place = nullptr;
}
