// End-to-end test support; see harness.h.
#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

namespace
{

// Gives the milliseconds left until deadline (a now_ms() value), clamped at 0 so poll() never
// receives a negative timeout, which would mean waiting forever; e.g. deadline 1000 at now 1200
// gives 0.
int remaining(long long deadline)
{
    long long left = deadline - now_ms();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Resets fd to -1 after closing, so a second call (e.g. stop() and then the destructor) does not
// close a descriptor number the process may have reused.
void close_fd(int &fd)
{
    if (fd >= 0) close(fd);
    fd = -1;
}

// argv and envp built before fork: the test process has threads, so the child may only make
// async-signal-safe calls (no malloc) until exec.
struct exec_spec {
    // argv and envp point into this object's own path, args and env strings, so the object must
    // stay where it was built and outlive the exec that uses it.
    std::string path;
    std::vector<std::string> args, env;
    std::vector<char *> argv, envp;

    // Copies the inherited environment except variables whose names extra_env sets, then appends
    // extra_env; e.g. extra "TERM=dumb" drops an inherited "TERM=xterm", and the replacement wins.
    exec_spec(std::string p, const std::vector<std::string> &a,
              const std::vector<std::string> &extra_env)
        : path(std::move(p)), args(a)
    {
        for (char **e = environ; *e; e++) {
            std::string s = *e;
            bool replaced = false;
            for (const auto &x : extra_env)
                if (x.substr(0, x.find('=') + 1) == s.substr(0, s.find('=') + 1)) replaced = true;
            if (!replaced) env.push_back(s);
        }
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        // argv[0] is the program path itself, followed by the caller's arguments.
        argv.push_back(const_cast<char *>(path.c_str()));
        for (auto &x : args)
            argv.push_back(const_cast<char *>(x.c_str()));
        // execve needs both arrays terminated by a null pointer.
        argv.push_back(nullptr);
        for (auto &x : env)
            envp.push_back(const_cast<char *>(x.c_str()));
        envp.push_back(nullptr);
    }
};

// Runs in the forked child, so it uses only execve, write and _exit; on failure it exits 127
// without running atexit handlers or flushing stdio buffers copied from the parent.
[[noreturn]] void exec_child(const exec_spec &spec)
{
    execve(spec.path.c_str(), spec.argv.data(), spec.envp.data());
    const char msg[] = "exec failed\n";
    ssize_t w = write(2, msg, sizeof msg - 1);
    (void)w;
    _exit(127);
}

// Shell-style status: the exit code, or 128 plus the signal number, so SIGKILL (9) gives 137 and
// SIGTERM (15) gives 143; anything else gives -1.
int decode_status(int st)
{
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

// Waits for pid up to timeout_ms; true and *status when it ended.
bool wait_pid(pid_t pid, int timeout_ms, int *status)
{
    long long deadline = now_ms() + timeout_ms;
    for (;;) {
        int st = 0;
        // WNOHANG with a 5 ms sleep, rather than a blocking waitpid, keeps the timeout in force.
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid) {
            *status = decode_status(st);
            return true;
        }
        // Any waitpid error other than EINTR (e.g. ECHILD for an already reaped pid) counts as
        // ended with status -1, so callers never wait out the full timeout for a process they
        // cannot reap.
        if (r < 0 && errno != EINTR) {
            *status = -1;
            return true;
        }
        // Checked after the first waitpid, so a timeout of 0 still reaps a child that has already
        // ended.
        if (now_ms() >= deadline) return false;
        usleep(5000);
    }
}

// Returns -1 for anything that is not a hex digit, which lets bytes() skip separators.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

// Uses the steady clock so deadlines are not moved by changes to the wall clock.
long long now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void sleep_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Upper-case bytes separated by single spaces, e.g. {0xA5, 0x01} gives "A5 01"; b holds " XX" plus
// its terminator.
std::string hex(const std::vector<unsigned char> &v)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < v.size(); i++) {
        snprintf(b, sizeof b, i ? " %02X" : "%02X", v[i]);
        s += b;
    }
    return s;
}

// Same digits as hex() but with no separators, e.g. {0xA5, 0x01} gives "A501".
std::string hx(const Bytes &v)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char b : v) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// Pairs hex digits into bytes and skips every other character; a null pointer gives an empty
// vector. E.g. "A5:01 7" gives A5 01, and the unpaired trailing 7 is dropped.
std::vector<unsigned char> bytes(const char *hex_text)
{
    std::vector<unsigned char> out;
    int hi = -1;
    for (const char *p = hex_text; p && *p; p++) {
        int d = hex_digit(*p);
        if (d < 0) continue;
        if (hi < 0) {
            hi = d;
        } else {
            out.push_back(static_cast<unsigned char>(hi * 16 + d));
            hi = -1;
        }
    }
    return out;
}

// Message layout: 0xA5, the function, a checksum, the payload length (one byte), then the payload.
// The checksum is the low 8 bits of the sum of every other byte; m[2] is still zero while the sum
// runs. E.g. fn 1 with an empty payload: 0xA5 + 0x01 + 0x00 = 0xA6, giving "A5 01 A6 00".
std::vector<unsigned char> frame(int fn, const std::vector<unsigned char> &payload)
{
    std::vector<unsigned char> m(4 + payload.size());
    m[0] = 0xA5;
    m[1] = static_cast<unsigned char>(fn);
    m[3] = static_cast<unsigned char>(payload.size());
    std::copy(payload.begin(), payload.end(), m.begin() + 4);
    unsigned sum = 0;
    for (size_t i = 0; i < m.size(); i++)
        if (i != 2) sum += m[i];
    m[2] = static_cast<unsigned char>(sum);
    return m;
}

// Drops the 4-byte header; a message shorter than that gives an empty payload.
Bytes payload_of(const Bytes &msg)
{
    return msg.size() >= 4 ? Bytes(msg.begin() + 4, msg.end()) : Bytes();
}

// Same rule as frame(): byte 2 must equal the low 8 bits of the sum of all the other bytes, so "A5
// 01 A6 00" passes. A message under 3 bytes has no checksum byte.
bool checksum_ok(const std::vector<unsigned char> &msg)
{
    if (msg.size() < 3) return false;
    unsigned sum = 0;
    for (size_t i = 0; i < msg.size(); i++)
        if (i != 2) sum += msg[i];
    return static_cast<unsigned char>(sum) == msg[2];
}

// Drops '\r' wherever it occurs and keeps empty lines between newlines; a trailing newline adds no
// empty line, so "a\n\nb" gives {"a", "", "b"} and "a\n" gives {"a"}.
std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (c == '\n') {
            out.push_back(cur);
            cur.clear();
        } else if (c != '\r') {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

size_t count_of(const std::string &text, const std::string &piece)
{
    size_t n = 0;
    // Searches again after the end of each match, so matches never overlap: "aaaa" contains "aa"
    // twice.
    for (size_t at = text.find(piece); at != std::string::npos;
         at = text.find(piece, at + piece.size()))
        n++;
    return n;
}

bool ends_with(const std::string &text, const std::string &tail)
{
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

::testing::AssertionResult in_order(const std::string &text, const std::vector<std::string> &pieces)
{
    // pos moves past each match, so the pieces must appear in the given order and without
    // overlapping; e.g. "abc" with {"b", "a"} fails at piece 1.
    size_t pos = 0;
    for (size_t i = 0; i < pieces.size(); i++) {
        size_t at = text.find(pieces[i], pos);
        if (at == std::string::npos) {
            // A flood test's output can run to megabytes; the start shows enough.
            const size_t shown = 16000;
            return ::testing::AssertionFailure()
                   << "piece " << i << " of " << pieces.size() << " missing (in order): ["
                   << pieces[i] << "]\nin:\n"
                   << (text.size() > shown ? text.substr(0, shown) + "\n[...]" : text);
        }
        pos = at + pieces[i].size();
    }
    return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------- SimProcess

SimProcess::SimProcess(std::vector<std::string> args)
{
    int out_p[2], err_p[2];
    if (pipe2(out_p, O_CLOEXEC) != 0 || pipe2(err_p, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "SimProcess: pipe: " << strerror(errno);
        return;
    }
    // ORVEL_BIN_DIR is fixed at build time; the simulator is run from there, not looked up on
    // PATH.
    std::string path = std::string(ORVEL_BIN_DIR) + "/orvel-sim";
    // The tests answer at once after a reboot unless they ask for the silence.
    bool silence_given = false;
    for (const std::string &a : args)
        silence_given = silence_given || a.rfind("--reboot-silence", 0) == 0;
    // rfind(..., 0) == 0 is a prefix test, so both "--reboot-silence" and "--reboot-silence=5"
    // count as given; otherwise a zero silence goes in front of the caller's arguments.
    if (!silence_given) args.insert(args.begin(), {"--reboot-silence", "0"});
    // Built before fork, because the child may not allocate.
    exec_spec spec(path, args, {});
    pid_ = fork();
    if (pid_ == 0) {
        // stdin comes from /dev/null and stdout and stderr go to the pipes; the pipe ends are
        // O_CLOEXEC, so only the dup2 copies survive exec.
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(out_p[1], 1);
        dup2(err_p[1], 2);
        exec_child(spec);
    }
    // The parent must drop its write ends, or the reader would never see end-of-file when the
    // simulator exits.
    close(out_p[1]);
    close(err_p[1]);
    out_fd_ = out_p[0];
    err_fd_ = err_p[0];
    // Fork failure is handled only after the write ends are closed, so both paths close them.
    if (pid_ < 0) {
        ADD_FAILURE() << "SimProcess: fork: " << strerror(errno);
        close_fd(out_fd_);
        close_fd(err_fd_);
        return;
    }
    // Starts reader() before waiting; it fills out_lines_ and signals cv_.
    thread_ = std::thread(&SimProcess::reader, this);

    std::unique_lock<std::mutex> lk(mu_);
    bool got =
        cv_.wait_for(lk, std::chrono::seconds(5), [this] { return !out_lines_.empty() || eof_; });
    if (got && !out_lines_.empty()) {
        first_line = out_lines_[0];
        started_ = true;
        return;
    }
    // Collects the stderr lines, plus any unterminated remainder, for the failure message; the
    // lock is released before reporting.
    std::string errs;
    for (const auto &l : lines_)
        errs += "\n  " + l;
    if (!err_part_.empty()) errs += "\n  " + err_part_;
    lk.unlock();
    ADD_FAILURE() << "orvel-sim did not print its first line within 5 s (" << path
                  << "); its stderr:" << errs;
}

SimProcess::~SimProcess()
{
    // stop() also joins the reader and closes the pipes, so a failed construction is cleaned up
    // here too.
    stop();
}

// Polls both pipes and splits their data into lines: stdout lines go to out_lines_, stderr lines
// to lines_, which log(), requests() and wait_log() read. A closed stream gets fd -1, which poll()
// ignores. The loop ends when both streams reach end-of-file or poll fails; text after the last
// newline never becomes a line.
void SimProcess::reader()
{
    char buf[4096];
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        pollfd p[2] = {{out_open ? out_fd_ : -1, POLLIN, 0}, {err_open ? err_fd_ : -1, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; i++) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(p[i].fd, buf, sizeof buf);
            std::lock_guard<std::mutex> lk(mu_);
            if (n <= 0) {
                // An interrupted read is retried on the next poll; zero bytes or another error
                // marks that stream closed.
                if (n < 0 && errno == EINTR) continue;
                (i == 0 ? out_open : err_open) = false;
                continue;
            }
            std::string &part = i == 0 ? out_part_ : err_part_;
            std::vector<std::string> &dst = i == 0 ? out_lines_ : lines_;
            part.append(buf, static_cast<size_t>(n));
            size_t pos;
            while ((pos = part.find('\n')) != std::string::npos) {
                std::string line = part.substr(0, pos);
                // Strips a trailing carriage return so lines match whether the simulator ends them
                // with CRLF or LF.
                if (!line.empty() && line.back() == '\r') line.pop_back();
                dst.push_back(line);
                part.erase(0, pos + 1);
            }
            // Wakes the waiters after each chunk so they can check the new lines.
            cv_.notify_all();
        }
    }
    std::lock_guard<std::mutex> lk(mu_);
    eof_ = true;
    cv_.notify_all();
}

// Returns a copy taken under the lock, because the reader thread keeps appending.
std::vector<std::string> SimProcess::log() const
{
    std::lock_guard<std::mutex> lk(mu_);
    return lines_;
}

// Reads a log line of the form "rx <fn>...: <hex>": fn comes from atoi after "rx " and the bytes
// from the text after the first colon. E.g. "rx 3: A5 03 A8 00" gives fn 3 and 4 bytes.
static bool parse_rx(const std::string &line, int *fn, std::vector<unsigned char> *msg)
{
    if (line.compare(0, 3, "rx ") != 0) return false;
    size_t colon = line.find(':');
    if (colon == std::string::npos) return false;
    *fn = atoi(line.c_str() + 3);
    *msg = bytes(line.c_str() + colon + 1);
    return true;
}

// A negative fn matches every function; the whole log is re-parsed on each call.
std::vector<std::vector<unsigned char>> SimProcess::requests(int fn) const
{
    std::vector<std::vector<unsigned char>> out;
    std::lock_guard<std::mutex> lk(mu_);
    for (const auto &l : lines_) {
        int f;
        std::vector<unsigned char> m;
        if (parse_rx(l, &f, &m) && (fn < 0 || f == fn)) out.push_back(m);
    }
    return out;
}

// Rechecks the count, then waits on cv_ in slices of at most 50 ms; at end-of-file or the deadline
// it makes one final count.
bool SimProcess::wait_requests(size_t n, int timeout_ms, int fn) const
{
    long long deadline = now_ms() + timeout_ms;
    for (;;) {
        if (requests(fn).size() >= n) return true;
        std::unique_lock<std::mutex> lk(mu_);
        if (eof_ || remaining(deadline) == 0) {
            // requests() takes mu_ itself, and std::mutex is not recursive, so the lock must be
            // dropped before calling it.
            lk.unlock();
            return requests(fn).size() >= n;
        }
        cv_.wait_for(lk, std::chrono::milliseconds(std::min(remaining(deadline), 50)));
    }
}

bool SimProcess::wait_log(const std::string &text, int timeout_ms) const
{
    std::unique_lock<std::mutex> lk(mu_);
    // The predicate also stops at end-of-file; the second lambda, run while lk is still held, then
    // turns "ended without the text" into false.
    return cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] {
        for (const auto &l : lines_)
            if (l.find(text) != std::string::npos) return true;
        return eof_;
    }) && [&] {
        for (const auto &l : lines_)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }();
}

// Request payloads without their 4-byte headers, in log order.
std::vector<Bytes> payloads(const SimProcess &sim, int fn)
{
    std::vector<Bytes> out;
    for (const Bytes &m : sim.requests(fn))
        out.push_back(payload_of(m));
    return out;
}

// Kills at once and reaps for up to 5 s, keeping the status only if reaped; the reader and pipes
// are left for stop(), which then skips the signals because pid_ is -1.
void SimProcess::kill_now()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int st;
        if (wait_pid(pid_, 5000, &st)) status_ = st;
        pid_ = -1;
    }
}

// SIGTERM first with a 3 s grace, then SIGKILL. The reader is joined only after the process ends,
// because it stops only at end-of-file on both pipes. Repeated calls return the same status_.
int SimProcess::stop()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int st = -1;
        if (!wait_pid(pid_, 3000, &st)) {
            kill(pid_, SIGKILL);
            wait_pid(pid_, 3000, &st);
        }
        status_ = st;
        pid_ = -1;
    }
    if (thread_.joinable()) thread_.join();
    close_fd(out_fd_);
    close_fd(err_fd_);
    return status_;
}

// ---------------------------------------------------------------- run_tool

ToolResult run_tool(const std::string &script, int timeout_ms,
                    const std::vector<std::string> &extra_env)
{
    ToolResult r;
    int in_p[2], out_p[2], err_p[2];
    // Three pipes: the script goes into stdin, and stdout and stderr are captured separately.
    if (pipe2(in_p, O_CLOEXEC) != 0 || pipe2(out_p, O_CLOEXEC) != 0 ||
        pipe2(err_p, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "run_tool: pipe: " << strerror(errno);
        return r;
    }
    exec_spec spec(std::string(ORVEL_BIN_DIR) + "/orvel-test", {}, extra_env);
    pid_t pid = fork();
    if (pid == 0) {
        // The child gets the read end of the stdin pipe plus the write ends of the output pipes.
        dup2(in_p[0], 0);
        dup2(out_p[1], 1);
        dup2(err_p[1], 2);
        exec_child(spec);
    }
    // The parent closes the child's ends so that end-of-file reaches both sides.
    close(in_p[0]);
    close(out_p[1]);
    close(err_p[1]);
    if (pid < 0) {
        ADD_FAILURE() << "run_tool: fork: " << strerror(errno);
        close(in_p[1]);
        close(out_p[0]);
        close(err_p[0]);
        return r;
    }
    int in_fd = in_p[1], out_fd = out_p[0], err_fd = err_p[0];
    // Non-blocking stdin: a script larger than the pipe buffer could otherwise block the write
    // while the tool waits for its output to be read, and both would stall.
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
    // A tool that exits early must not kill the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    // An empty script closes stdin at once, so the tool sees end-of-file immediately; an fd of -1
    // in the poll set is ignored.
    if (script.empty()) close_fd(in_fd);
    long long deadline = now_ms() + timeout_ms;
    char buf[4096];
    // Runs until both output pipes are closed; stdin does not need to be fully written for the
    // loop to end.
    while (out_fd >= 0 || err_fd >= 0) {
        pollfd p[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
        int left = remaining(deadline);
        if (left == 0) {
            r.timed_out = true;
            break;
        }
        int n = poll(p, 3, left);
        // EINTR and poll timeouts just go round again; the deadline check at the top ends the
        // loop.
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) continue;
        for (int i = 0; i < 2; i++) {
            if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t k = read(p[i].fd, buf, sizeof buf);
            if (k > 0)
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(k));
            else if (k == 0 || errno != EINTR)
                close_fd(i == 0 ? out_fd : err_fd);
        }
        // EAGAIN means the pipe is full, so the rest is written on a later POLLOUT; stdin is
        // closed once the whole script is written or on a hard error, so the tool sees
        // end-of-file.
        if (in_fd >= 0 && (p[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t k = write(in_fd, script.data() + written, script.size() - written);
            if (k > 0) written += static_cast<size_t>(k);
            if ((k < 0 && errno != EAGAIN && errno != EINTR) || written == script.size())
                close_fd(in_fd);
        }
    }
    close_fd(in_fd);
    close_fd(out_fd);
    close_fd(err_fd);
    int st = -1;
    // After the pipes close, the tool gets the rest of the deadline plus 2 s to exit; otherwise it
    // is killed and marked timed out, and its status is usually then 137.
    if (r.timed_out || !wait_pid(pid, remaining(deadline) + 2000, &st)) {
        r.timed_out = true;
        kill(pid, SIGKILL);
        wait_pid(pid, 5000, &st);
    }
    r.status = st;
    return r;
}

::testing::AssertionResult no_sanitizer_report(const std::string &err)
{
    // "Sanitizer" matches every sanitizer's report header; UBSan reports a fault as
    // "file:line:col: runtime error: ...".
    for (const char *mark : {"Sanitizer", "runtime error"})
        if (err.find(mark) != std::string::npos)
            return ::testing::AssertionFailure() << "sanitizer report:\n" << err;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ran_with_status(const ToolResult &r, int status)
{
    ::testing::AssertionResult sane = no_sanitizer_report(r.err);
    // The sanitizer check comes first, so a report fails the run even when the exit status is the
    // expected one.
    if (!sane) return sane;
    if (r.timed_out) return ::testing::AssertionFailure() << "orvel-test did not end in time";
    // Only the last 2000 bytes of stderr are shown, to keep the message readable.
    if (r.status != status)
        return ::testing::AssertionFailure()
               << "exit status " << r.status << ", expected " << status << "\nstderr tail:\n"
               << r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ran_cleanly(const ToolResult &r)
{
    return ran_with_status(r, 0);
}

ToolResult run_expect(const std::string &script, int status, int timeout_ms,
                      const std::vector<std::string> &extra_env)
{
    // Reports through EXPECT, so the test goes on, and the result is returned either way for
    // further checks.
    ToolResult r = run_tool(script, timeout_ms, extra_env);
    EXPECT_TRUE(ran_with_status(r, status)) << "orvel-test on the script:\n" << script;
    return r;
}

ToolResult run_ok(const std::string &script, int timeout_ms,
                  const std::vector<std::string> &extra_env)
{
    return run_expect(script, 0, timeout_ms, extra_env);
}

// ---------------------------------------------------------------- PtyTool

PtyTool::PtyTool(const std::vector<std::string> &extra_env, const std::vector<std::string> &args)
{
    int slave = -1;
    struct winsize ws {
    };
    // Gives the tool a fixed 24x80 terminal.
    ws.ws_row = 24;
    ws.ws_col = 80;
    if (openpty(&master_, &slave, nullptr, nullptr, &ws) != 0) {
        ADD_FAILURE() << "PtyTool: openpty: " << strerror(errno);
        return;
    }
    // With the master closed on exec, only the tool holds the slave after fork, so its exit makes
    // the master report the hang-up.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    // orig_ keeps the slave's terminal attributes as openpty set them up.
    tcgetattr(slave, &orig_);
    int err_p[2];
    if (pipe2(err_p, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "PtyTool: pipe: " << strerror(errno);
        close(slave);
        close_fd(master_);
        return;
    }
    exec_spec spec(std::string(ORVEL_BIN_DIR) + "/orvel-test", args, extra_env);
    pid_ = fork();
    if (pid_ == 0) {
        login_tty(slave); // new session, slave as controlling terminal and fds 0, 1, 2
        // stderr goes to its own pipe, so error text stays out of screen_.
        dup2(err_p[1], 2);
        exec_child(spec);
    }
    // The parent must drop the slave, or the master would never see the tool close its terminal.
    close(slave);
    close(err_p[1]);
    err_fd_ = err_p[0];
    if (pid_ < 0) {
        ADD_FAILURE() << "PtyTool: fork: " << strerror(errno);
        close_fd(master_);
        close_fd(err_fd_);
        return;
    }
    thread_ = std::thread(&PtyTool::reader, this);
}

PtyTool::~PtyTool()
{
    // Kills only a tool not yet reaped through wait_exit().
    if (pid_ > 0 && !exited_) {
        kill(pid_, SIGKILL);
        int st;
        wait_pid(pid_, 5000, &st);
    }
    // The reader polls with a 100 ms timeout and checks stop_, so it ends even while the
    // descriptors are still open.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close_fd(master_);
    close_fd(err_fd_);
}

// Appends the raw terminal output to screen_ and the stderr pipe to err_, without splitting lines;
// each chunk wakes the waiters.
void PtyTool::reader()
{
    char buf[4096];
    bool t_open = true, e_open = true;
    while (t_open || e_open) {
        pollfd p[2] = {{t_open ? master_ : -1, POLLIN, 0}, {e_open ? err_fd_ : -1, POLLIN, 0}};
        int n = poll(p, 2, 100);
        if ((n < 0 && errno != EINTR) || stop_) break;
        for (int i = 0; i < 2; i++) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t k = read(p[i].fd, buf, sizeof buf);
            std::lock_guard<std::mutex> lk(mu_);
            if (k > 0) {
                (i == 0 ? screen_ : err_).append(buf, static_cast<size_t>(k));
            } else if (k == 0 || errno != EINTR) {
                // EIO on the master: the tool closed its terminal (exited).
                (i == 0 ? t_open : e_open) = false;
                (i == 0 ? screen_eof_ : err_eof_) = true;
            }
            cv_.notify_all();
        }
    }
    std::lock_guard<std::mutex> lk(mu_);
    // Marks both streams ended when the loop exits, including through stop_, so that waiters stop
    // waiting.
    screen_eof_ = err_eof_ = true;
    cv_.notify_all();
}

// Loops over partial writes until every byte is written; with no terminal (master_ -1) it does
// nothing.
void PtyTool::send(const std::string &b)
{
    size_t off = 0;
    while (master_ >= 0 && off < b.size()) {
        ssize_t k = write(master_, b.data() + off, b.size() - off);
        if (k < 0) {
            if (errno == EINTR) continue;
            ADD_FAILURE() << "PtyTool::send: " << strerror(errno);
            return;
        }
        off += static_cast<size_t>(k);
    }
}

// Searches from match_end_, so each call needs a new occurrence after the previous match; two
// calls for PROMPT need two prompts. The whole screen is returned whether or not the text was
// found, and on a timeout match_end_ stays unchanged.
std::string PtyTool::read_until(const std::string &needle, int timeout_ms)
{
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] {
        size_t pos = screen_.find(needle, match_end_);
        if (pos != std::string::npos) {
            match_end_ = pos + needle.size();
            return true;
        }
        return screen_eof_;
    });
    return screen_;
}

bool PtyTool::wait_err(const std::string &needle, int timeout_ms)
{
    std::unique_lock<std::mutex> lk(mu_);
    // Unlike read_until, this searches all of err_ each time, so an old match counts again;
    // end-of-file without the text gives false.
    return cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] {
        return err_.find(needle) != std::string::npos || err_eof_;
    }) && err_.find(needle) != std::string::npos;
}

std::string PtyTool::screen() const
{
    std::lock_guard<std::mutex> lk(mu_);
    return screen_;
}

std::string PtyTool::err() const
{
    std::lock_guard<std::mutex> lk(mu_);
    return err_;
}

void PtyTool::select_board(const std::string &address)
{
    // The first wait consumes the current prompt, so the second returns only on the prompt printed
    // after the select command; '\r' is Enter on a terminal.
    read_until(PROMPT);
    send("select \"" + address + "\"\r");
    read_until(PROMPT);
}

// The status is cached once reaped; -1 means not started or not ended within the timeout, in which
// case the destructor still kills the tool.
int PtyTool::wait_exit(int timeout_ms)
{
    if (exited_) return status_;
    if (pid_ <= 0) return -1;
    int st;
    if (!wait_pid(pid_, timeout_ms, &st)) return -1;
    exited_ = true;
    status_ = st;
    return status_;
}

// ---------------------------------------------------------------- UdpPeer

UdpPeer::UdpPeer(const char *bind_addr, int port)
{
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        ADD_FAILURE() << "UdpPeer: socket: " << strerror(errno);
        return;
    }
    int one = 1;
    // SO_REUSEADDR lets the fixed ports be bound again right after an earlier socket on them has
    // closed.
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Port 0 lets the kernel pick a port; port() reads the actual one back.
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, bind_addr, &a.sin_addr) != 1 ||
        bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ADD_FAILURE() << "UdpPeer: bind " << bind_addr << ":" << port << ": " << strerror(errno);
        // A failed bind leaves fd_ at -1, which port(), send_to() and recv() check for.
        close_fd(fd_);
    }
}

UdpPeer::~UdpPeer()
{
    close_fd(fd_);
}

// Returns the bound port, or -1 when there is no socket.
int UdpPeer::port() const
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0) return -1;
    return ntohs(a.sin_port);
}

bool UdpPeer::send_to(const char *addr, int port, const std::vector<unsigned char> &data)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (fd_ < 0 || inet_pton(AF_INET, addr, &a.sin_addr) != 1) return false;
    ssize_t n =
        sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    // True only when the whole datagram was sent.
    return n == static_cast<ssize_t>(data.size());
}

bool UdpPeer::recv(std::vector<unsigned char> &out, int timeout_ms, std::string *from_addr,
                   int *from_port)
{
    long long deadline = now_ms() + timeout_ms;
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        // Waits for one datagram up to the deadline; EINTR retries with the time that is left.
        int n = poll(&p, 1, remaining(deadline));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // 65536 bytes holds any UDP datagram, so none is truncated.
        unsigned char buf[65536];
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ssize_t k = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&a), &len);
        if (k < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // out, from_addr and from_port are set only on success; a timeout or error returns false
        // and leaves them as they were.
        out.assign(buf, buf + k);
        if (from_addr) {
            char t[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &a.sin_addr, t, sizeof t);
            *from_addr = t;
        }
        if (from_port) *from_port = ntohs(a.sin_port);
        return true;
    }
}

// ---------------------------------------------------------------- TempDir, FtpServer

TempDir::TempDir()
{
    char tmpl[] = "/tmp/orvel-e2e-XXXXXX";
    // mkdtemp fills in the XXXXXX; on failure path stays empty and the destructor does nothing.
    const char *p = mkdtemp(tmpl);
    path = p ? p : "";
}

TempDir::~TempDir()
{
    if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
}

FtpServer::FtpServer(const std::string &root, int rate)
{
    static const char script[] = "import sys, logging\n"
                                 "from pyftpdlib.authorizers import DummyAuthorizer\n"
                                 "from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler\n"
                                 "from pyftpdlib.servers import FTPServer\n"
                                 "logging.disable(logging.CRITICAL)\n"
                                 "a = DummyAuthorizer()\n"
                                 "a.add_user('root', 'vtpk', sys.argv[1], perm='elradfmwMT')\n"
                                 "FTPHandler.authorizer = a\n"
                                 "if int(sys.argv[2]) > 0:\n"
                                 "    ThrottledDTPHandler.read_limit = int(sys.argv[2])\n"
                                 "    FTPHandler.dtp_handler = ThrottledDTPHandler\n"
                                 "FTPServer(('127.0.0.1', 21), FTPHandler).serve_forever()\n";
    // Debian's python3: the one on PATH may lack the distribution's modules.
    exec_spec spec("/usr/bin/python3", {"-c", script, root, std::to_string(rate)}, {});
    // The server's stdio all goes to /dev/null.
    pid_ = fork();
    if (pid_ == 0) {
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        exec_child(spec);
    }
    if (pid_ < 0) {
        ADD_FAILURE() << "FtpServer: fork: " << strerror(errno);
        return;
    }
    // Tries to connect up to 200 times, 25 ms apart (about 5 s); ready_ stays false if the port
    // never accepts.
    for (int i = 0; i < 200 && !ready_; i++) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(21);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ready_ = fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
        if (fd >= 0) close(fd);
        if (!ready_) sleep_ms(25);
    }
}

void FtpServer::kill_now(int sig)
{
    if (pid_ <= 0) return;
    kill(pid_, sig);
    // SIGSTOP only freezes the server, so the pid is kept; any other signal is followed by reaping
    // and forgetting the pid.
    if (sig == SIGSTOP) return;
    int st;
    wait_pid(pid_, 5000, &st);
    pid_ = -1;
}

// The initializers read dir.path, so dir must be declared before served, image and stored, since
// members are initialized in declaration order.
UploadScene::UploadScene(const std::string &content, const std::string &image_name)
    : served(dir.path + "/served"), image(dir.path + "/" + image_name),
      stored(served + "/management/update_files/" + image_name)
{
    // ok needs the temp directory and both served and served/management to be created.
    ok = !dir.path.empty() && mkdir(served.c_str(), 0755) == 0 &&
         mkdir((served + "/management").c_str(), 0755) == 0;
    // The local image to upload holds the given bytes.
    std::ofstream(image, std::ios::binary) << content;
}

bool UploadScene::wait_stored(long long bytes, int timeout_ms) const
{
    const long long end = now_ms() + timeout_ms;
    // A missing file has size -1, so this keeps waiting until the upload creates it and reaches
    // the size.
    while (file_size(stored) < bytes) {
        if (now_ms() >= end) return false;
        sleep_ms(10);
    }
    return true;
}

// Same seed gives the same text; each char is the low byte of an mt19937 output, so any byte
// value, NUL and newline included, can appear.
std::string random_text(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    std::mt19937 rng(seed);
    for (char &c : s)
        c = static_cast<char>(rng());
    return s;
}

// Reads the whole file as binary; a missing file gives an empty string.
std::string file_content(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

long long file_size(const std::string &path)
{
    struct stat st {
    };
    // -1 when the path cannot be stat'ed.
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// ---------------------------------------------------------------- AppCase

AppCase &AppCase::sim(std::vector<std::string> args)
{
    sim_args = std::move(args);
    return *this;
}

AppCase &AppCase::no_select()
{
    select = false;
    return *this;
}

AppCase &AppCase::type(std::string text)
{
    script = std::move(text);
    return *this;
}

AppCase &AppCase::timeout(int ms)
{
    timeout_ms = ms;
    return *this;
}

AppCase &AppCase::exits(int status)
{
    exit_status = status;
    return *this;
}

// Checks both the count, taken from the number of payloads, and each message byte for byte.
AppCase &AppCase::sends(int fn, std::vector<Bytes> payloads)
{
    const size_t n = payloads.size();
    sent.push_back({fn, true, std::move(payloads), n});
    return *this;
}

// Checks only how many requests of fn arrive.
AppCase &AppCase::sends_count(int fn, size_t n)
{
    sent.push_back({fn, false, {}, n});
    return *this;
}

// Together with the sends entries: no requests of other functions may arrive.
AppCase &AppCase::sends_nothing_else()
{
    nothing_else = true;
    return *this;
}

AppCase &AppCase::out(std::vector<std::string> pieces)
{
    out_pieces = std::move(pieces);
    return *this;
}

AppCase &AppCase::err(std::vector<std::string> pieces)
{
    err_pieces = std::move(pieces);
    return *this;
}

AppCase &AppCase::out_lacks(std::vector<std::string> pieces)
{
    out_absent = std::move(pieces);
    return *this;
}

AppCase &AppCase::err_lacks(std::vector<std::string> pieces)
{
    err_absent = std::move(pieces);
    return *this;
}

// Exact number of non-overlapping occurrences of piece on stdout.
AppCase &AppCase::out_count(std::string piece, size_t n)
{
    out_counts.push_back({std::move(piece), n});
    return *this;
}

AppCase &AppCase::err_count(std::string piece, size_t n)
{
    err_counts.push_back({std::move(piece), n});
    return *this;
}

// All of stderr must equal text.
AppCase &AppCase::err_is(std::string text)
{
    whole_err = true;
    err_text = std::move(text);
    return *this;
}

// Prints only the case name when gtest shows a parameter.
void PrintTo(const AppCase &c, std::ostream *os)
{
    *os << c.name;
}

void run_app_case(const AppCase &c)
{
    SimProcess sim(c.sim_args);
    // ASSERT ends the case here if the simulator never printed its first line.
    ASSERT_TRUE(sim.ok());
    // Unless no_select() was called, the SELECT text goes in front of the script.
    const ToolResult r = run_expect((c.select ? std::string(SELECT) : std::string()) + c.script,
                                    c.exit_status, c.timeout_ms);
    ASSERT_FALSE(r.timed_out);
    // A request that gets no reply may still wait on the simulator's socket when
    // the tool has ended; a simulator stopped then would never log it.
    for (const AppCase::Sent &s : c.sent)
        if (s.count > 0) sim.wait_requests(s.count, 2000, s.fn);
    // Once the simulator has ended, its log holds every request it took.
    sim.stop();
    // named adds up the requests of the listed functions, for the nothing_else comparison.
    size_t named = 0;
    for (const AppCase::Sent &s : c.sent) {
        const std::vector<Bytes> got = sim.requests(s.fn);
        named += got.size();
        EXPECT_EQ(got.size(), s.count) << "requests of function " << s.fn;
        // For sends_count entries only the count is checked.
        if (!s.exact) continue;
        // The whole message: header, checksum and payload.
        for (size_t i = 0; i < got.size() && i < s.payloads.size(); i++)
            EXPECT_EQ(hex(got[i]), hex(frame(s.fn, s.payloads[i])))
                << "request " << i << " of function " << s.fn;
    }
    // Every request in the log must belong to a named function.
    if (c.nothing_else) {
        EXPECT_EQ(sim.requests().size(), named) << "requests of functions the case does not name";
    }
    // An empty piece list always passes.
    EXPECT_TRUE(in_order(r.out, c.out_pieces));
    EXPECT_TRUE(in_order(r.err, c.err_pieces));
    for (const std::string &a : c.out_absent)
        EXPECT_EQ(r.out.find(a), std::string::npos) << "[" << a << "] on stdout:\n" << r.out;
    for (const std::string &a : c.err_absent)
        EXPECT_EQ(r.err.find(a), std::string::npos) << "[" << a << "] on stderr:\n" << r.err;
    for (const AppCase::Count &n : c.out_counts)
        EXPECT_EQ(count_of(r.out, n.piece), n.n) << "[" << n.piece << "] on stdout:\n" << r.out;
    for (const AppCase::Count &n : c.err_counts)
        EXPECT_EQ(count_of(r.err, n.piece), n.n) << "[" << n.piece << "] on stderr:\n" << r.err;
    // err_is() compares stderr exactly, on top of any piece checks.
    if (c.whole_err) {
        EXPECT_EQ(r.err, c.err_text);
    }
}
