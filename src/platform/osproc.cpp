// osproc: processes, pipes, signals and file-system questions of the command
// line on POSIX.
#include "osproc.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

int OS_StdinIsTerminal(void)
{
    return isatty(STDIN_FILENO);
}

int OS_StdoutIsTerminal(void)
{
    return isatty(STDOUT_FILENO);
}

int OS_MakeDirs(const char *path, unsigned mode)
{
    if (path == nullptr || path[0] == '\0') return -1;
    std::string p(path);
    for (size_t pos = 1; pos <= p.size(); pos++) {
        if (pos != p.size() && p[pos] != '/') continue;
        std::string part = p.substr(0, pos);
        if (mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return -1;
    }
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
}

int OS_ResolvePath(const char *path, char *out, unsigned size)
{
    char *real = realpath(path, nullptr);
    if (real == nullptr) return -1;
    size_t len = strlen(real);
    int rc = -1;
    if (len < size) {
        memcpy(out, real, len + 1);
        rc = 0;
    }
    free(real);
    return rc;
}

int OS_CanRead(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0 || S_ISDIR(st.st_mode)) return 0;
    return access(path, R_OK) == 0;
}

double OS_Seconds(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// --- Child processes ---------------------------------------------------------------

static int g_wake_pipe[2] = {-1, -1};
// A child that ended wakes the wait too: its pipes may have closed before it
// could be reaped, and nothing else would be left to wake the poll.
static int g_child_pipe[2] = {-1, -1};

// In a child just forked, with only async-signal-safe calls, as the parent
// may have threads: a process group of its own, an end with the parent,
// standard input from /dev/null, outputs on descriptors 1 to 4, channel (or
// -1 for none) on 5, nothing else of the parent's, and the parent's signal
// handling undone. False when the parent is gone already.
static bool set_up_child(pid_t parent, const int outputs[4], int channel)
{
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) return false;
    // Out of the way first: the parent's descriptor may be one of 1 to 4.
    if (channel >= 0) channel = fcntl(channel, F_DUPFD_CLOEXEC, 16);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, STDIN_FILENO);
    for (int i = 0; i < 4; i++)
        dup2(outputs[i], STDOUT_FILENO + i);
    if (channel >= 0) dup2(channel, 5);
    // Nothing else of the parent's: sockets, the terminal, other workers' pipes
    // and channels (a channel kept open here would never show its end).
    close_range(channel >= 0 ? 6 : 5, ~0U, 0);
    g_wake_pipe[0] = g_wake_pipe[1] = g_child_pipe[0] = g_child_pipe[1] = -1;
    // The parent's stop handlers and ignored signals are not the child's.
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD})
        sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    return true;
}

// A board's stdout, stderr, result (descriptor 3) and notes (descriptor 4):
// read ends in child, write ends in ends. False (nothing left open) on failure.
static bool make_board_pipes(OS_Child_t *child, int ends[4])
{
    int p[4][2];
    int made = 0;
    for (; made < 4; made++)
        if (pipe2(p[made], O_CLOEXEC | O_NONBLOCK) != 0) break;
    if (made < 4) {
        for (int i = 0; i < made; i++) {
            close(p[i][0]);
            close(p[i][1]);
        }
        return false;
    }
    // The worker's writes wait for room, but a note never holds it up: the
    // notes' write end stays non-blocking.
    for (int i = 0; i < 3; i++)
        fcntl(p[i][1], F_SETFL, 0);
    child->out_fd = p[0][0];
    child->err_fd = p[1][0];
    child->status_fd = p[2][0];
    child->note_fd = p[3][0];
    for (int i = 0; i < 4; i++)
        ends[i] = p[i][1];
    return true;
}

static void close_board_pipes(OS_Child_t *child)
{
    for (int *fd : {&child->out_fd, &child->err_fd, &child->status_fd, &child->note_fd}) {
        OS_CloseFd(*fd);
        *fd = -1;
    }
}

static void (*g_fork_hook)(void) = nullptr;

void OS_SetForkHook(void (*hook)(void))
{
    g_fork_hook = hook;
}

// The worker's end of its channel, on the descriptor set_up_child gives it.
static const int k_worker_channel = 5;

int OS_ForkWorker(OS_Worker_t *worker)
{
    if (g_fork_hook != nullptr) g_fork_hook();
    // Messages keep their bounds: one board, or one status, each.
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        int outputs[4] = {devnull, devnull, devnull, devnull};
        if (devnull < 0 || !set_up_child(parent, outputs, pair[1])) _exit(127);
        worker->pid = 0;
        worker->channel = k_worker_channel;
        return 1;
    }
    close(pair[1]);
    if (pid < 0) {
        close(pair[0]);
        return -1;
    }
    setpgid(pid, pid);
    worker->pid = pid;
    worker->channel = pair[0];
    return 0;
}

// A board as it goes to a worker: its number the data, its four descriptors beside it.
struct board_message {
    int board = 0;
    alignas(struct cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
    struct iovec data = {&board, sizeof board};
    struct msghdr msg = {};

    board_message()
    {
        msg.msg_iov = &data;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
    }
    board_message(const board_message &) = delete; // it points into itself
    board_message &operator=(const board_message &) = delete;
};

int OS_HandBoard(const OS_Worker_t *worker, int board, OS_Child_t *child)
{
    int ends[4];
    if (!make_board_pipes(child, ends)) return -1;
    board_message m;
    m.board = board;
    struct cmsghdr *c = CMSG_FIRSTHDR(&m.msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof ends);
    memcpy(CMSG_DATA(c), ends, sizeof ends);
    ssize_t sent;
    do
        sent = sendmsg(worker->channel, &m.msg, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    // The worker holds its own copies now.
    for (int end : ends)
        close(end);
    if (sent != static_cast<ssize_t>(sizeof board)) {
        close_board_pipes(child);
        return -1;
    }
    child->pid = worker->pid;
    return 0;
}

int OS_BoardStatus(int channel, int *status)
{
    int value = 0;
    ssize_t n = recv(channel, &value, sizeof value, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    if (n != static_cast<ssize_t>(sizeof value)) return -1;
    *status = value;
    return 1;
}

int OS_TakeBoard(int channel, int *board)
{
    int fds[4];
    board_message m;
    ssize_t n;
    do
        n = recvmsg(channel, &m.msg, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    if (n == 0) return 0;
    struct cmsghdr *c = CMSG_FIRSTHDR(&m.msg);
    if (n != static_cast<ssize_t>(sizeof m.board) || c == nullptr || c->cmsg_type != SCM_RIGHTS ||
        c->cmsg_len != CMSG_LEN(sizeof fds))
        return -1;
    *board = m.board;
    memcpy(fds, CMSG_DATA(c), sizeof fds);
    for (int i = 0; i < 4; i++) {
        dup2(fds[i], STDOUT_FILENO + i);
        close(fds[i]);
    }
    // A board whose reader went away leaves its error behind, not for the next.
    clearerr(stdout);
    clearerr(stderr);
    return 1;
}

int OS_BoardDone(int channel, int status)
{
    fflush(stdout);
    fflush(stderr);
    int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devnull < 0) return -1;
    for (int i = 0; i < 4; i++)
        dup2(devnull, STDOUT_FILENO + i);
    close(devnull);
    ssize_t n;
    do
        n = send(channel, &status, sizeof status, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof status) ? 0 : -1;
}

int OS_ThreadCount(void)
{
    DIR *dir = opendir("/proc/self/task");
    if (dir == nullptr) return 0;
    int count = 0;
    for (struct dirent *e; (e = readdir(dir)) != nullptr;)
        if (e->d_name[0] != '.') count++;
    closedir(dir);
    return count;
}

int OS_ReadSome(int fd, void *buf, unsigned size)
{
    for (;;) {
        ssize_t n = read(fd, buf, size);
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
        return 0; // a broken stream counts as its end
    }
}

void OS_CloseFd(int fd)
{
    if (fd >= 0) close(fd);
}

void OS_ExitNow(int status)
{
    fflush(stdout);
    fflush(stderr);
    _exit(status);
}

int OS_ReportToParent(const char *text)
{
    size_t len = strlen(text);
    return write(3, text, len) == static_cast<ssize_t>(len) ? 0 : -1;
}

int OS_NoteToParent(const char *text)
{
    size_t len = strlen(text);
    return write(4, text, len) == static_cast<ssize_t>(len) ? 0 : -1;
}

static std::atomic<int> g_stop_signal{0};

// From a signal handler: makes the pipe readable, so a poll on it wakes.
static void poke(int fd)
{
    if (fd < 0) return;
    int saved = errno;
    char c = 1;
    ssize_t ignored = write(fd, &c, 1);
    (void)ignored;
    errno = saved;
}

static void on_child_signal(int)
{
    poke(g_child_pipe[1]);
}

static void on_stop_signal(int sig)
{
    int expected = 0;
    g_stop_signal.compare_exchange_strong(expected, sig);
    poke(g_wake_pipe[1]);
}

void OS_CatchStopSignals(void)
{
    if (g_wake_pipe[0] < 0 && pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_wake_pipe[0] = g_wake_pipe[1] = -1;
    }
    if (g_child_pipe[0] < 0 && pipe2(g_child_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_child_pipe[0] = g_child_pipe[1] = -1;
    }
    struct sigaction child;
    memset(&child, 0, sizeof child);
    child.sa_handler = on_child_signal;
    child.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&child.sa_mask);
    sigaction(SIGCHLD, &child, nullptr);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

int OS_StopSignal(void)
{
    return g_stop_signal.load();
}

void OS_WaitReadable(const int *fds, int count, int timeout_ms, unsigned char *ready)
{
    std::vector<struct pollfd> p;
    std::vector<int> index; // entry of fds for each pollfd
    p.reserve(static_cast<size_t>(count) + 2);
    for (int i = 0; i < count; i++) {
        if (ready != nullptr) ready[i] = 0;
        if (fds[i] < 0) continue;
        p.push_back({fds[i], POLLIN, 0});
        index.push_back(i);
    }
    if (g_wake_pipe[0] >= 0) p.push_back({g_wake_pipe[0], POLLIN, 0});
    if (g_child_pipe[0] >= 0) p.push_back({g_child_pipe[0], POLLIN, 0});
    if (g_stop_signal.load() != 0) return;
    if (poll(p.data(), p.size(), timeout_ms) > 0 && ready != nullptr) {
        for (size_t k = 0; k < index.size(); k++)
            if (p[k].revents != 0) ready[index[k]] = 1;
    }
    char drain[64];
    while (g_child_pipe[0] >= 0 && read(g_child_pipe[0], drain, sizeof drain) > 0) {
    }
}

static int exit_status_of(int st, int *status)
{
    if (WIFEXITED(st)) {
        *status = WEXITSTATUS(st);
        return 1;
    }
    if (WIFSIGNALED(st)) {
        *status = 128 + WTERMSIG(st);
        return 1;
    }
    return 0;
}

int OS_ReapAny(int *status)
{
    for (;;) {
        int st = 0;
        pid_t r = waitpid(-1, &st, WNOHANG);
        if (r < 0) return errno == EINTR ? 0 : -1;
        if (r == 0) return 0;
        if (exit_status_of(st, status)) return r;
    }
}

void OS_ChildTerminate(int pid, int at_once)
{
    if (pid <= 0) return;
    kill(-pid, at_once ? SIGKILL : SIGTERM);
}
