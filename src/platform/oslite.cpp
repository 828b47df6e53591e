// oslite: the operating-system services on POSIX: clock, sleep, a counting
// semaphore, threads, and the console (terminal mode, Ctrl-C, raw byte I/O).
#include "oslite.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

void OS_MSleep(unsigned int ms)
{
    if (ms == 0) {
        sched_yield();
        return;
    }
    struct timespec req;
    req.tv_sec = ms / 1000;
    req.tv_nsec = (long)(ms % 1000) * 1000000L;
    // A signal (Ctrl-C) does not cut the sleep short; callers look at the
    // interrupt flag when they wake.
    while (nanosleep(&req, &req) != 0 && errno == EINTR) {
    }
}

double OS_WallClock(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

bool OS_LocalTime(struct tm *out)
{
    const time_t now = time(nullptr);
    return localtime_r(&now, out) != nullptr;
}

unsigned int OS_MonotonicMs(void)
{
    // Monotonic, not clock(): on Linux clock() counts CPU time, which stands
    // still while a thread waits, and every time-out would stretch.
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (unsigned int)((unsigned long long)ts.tv_sec * 1000ull +
                          (unsigned long long)ts.tv_nsec / 1000000ull);
}

char *OS_TimeStamp(char *buf, unsigned size)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm local;
    localtime_r(&ts.tv_sec, &local);
    snprintf(buf, size, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min, local.tm_sec,
             ts.tv_nsec / 1000000L);
    return buf;
}

// --- Semaphore ---------------------------------------------------------------

struct os_semaphore_imp {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    int count;
    int max;
};

OS_Semaphore_t OS_AllocSemaphore(void)
{
    os_semaphore_imp *s = static_cast<os_semaphore_imp *>(calloc(1, sizeof(os_semaphore_imp)));
    if (!s) return nullptr;
    if (pthread_mutex_init(&s->mutex, nullptr) != 0) {
        free(s);
        return nullptr;
    }
    // Timed waits run on the monotonic clock, like every other wait: a change
    // of the wall clock must not stretch or cut them.
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    int rc = pthread_cond_init(&s->cond, &attr);
    pthread_condattr_destroy(&attr);
    if (rc != 0) {
        pthread_mutex_destroy(&s->mutex);
        free(s);
        return nullptr;
    }
    s->count = 1; // starts free: it is used as a lock
    s->max = 100;
    return s;
}

int OS_WaitSemaphore(OS_Semaphore_t Semaphore)
{
    if (!Semaphore) return -1;
    if (pthread_mutex_lock(&Semaphore->mutex) != 0) return -1;
    while (Semaphore->count == 0)
        pthread_cond_wait(&Semaphore->cond, &Semaphore->mutex);
    Semaphore->count--;
    pthread_mutex_unlock(&Semaphore->mutex);
    return 0;
}

int OS_WaitSemaphoreMS(OS_Semaphore_t Semaphore, unsigned int ms)
{
    if (!Semaphore) return -1;
    OS_Deadline_t deadline = OS_DeadlineIn(ms);
    if (pthread_mutex_lock(&Semaphore->mutex) != 0) return -1;
    for (;;) {
        if (Semaphore->count > 0) break;
        unsigned int left = OS_DeadlineLeft(deadline);
        if (left == 0) break;
        struct timespec until;
        clock_gettime(CLOCK_MONOTONIC, &until); // the condition variable's clock
        until.tv_sec += left / 1000;
        until.tv_nsec += (long)(left % 1000) * 1000000L;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_sec++;
            until.tv_nsec -= 1000000000L;
        }
        // Spurious and early wake-ups loop back and wait what is left.
        pthread_cond_timedwait(&Semaphore->cond, &Semaphore->mutex, &until);
    }
    int result = 1;
    if (Semaphore->count > 0) {
        Semaphore->count--;
        result = 0;
    }
    pthread_mutex_unlock(&Semaphore->mutex);
    return result;
}

int OS_SetSemaphore(OS_Semaphore_t Semaphore)
{
    if (!Semaphore) return -1;
    if (pthread_mutex_lock(&Semaphore->mutex) != 0) return -1;
    int rc = -1;
    if (Semaphore->count < Semaphore->max) {
        Semaphore->count++;
        pthread_cond_signal(&Semaphore->cond);
        rc = 0;
    }
    pthread_mutex_unlock(&Semaphore->mutex);
    return rc;
}

void OS_FreeSemaphore(OS_Semaphore_t Semaphore)
{
    if (!Semaphore) return;
    pthread_cond_destroy(&Semaphore->cond);
    pthread_mutex_destroy(&Semaphore->mutex);
    free(Semaphore);
}

// --- Tasks -------------------------------------------------------------------

struct os_task_imp {
    pthread_t thread;
    OS_TaskFunc_t func;
    void *param;
    int priority;
};

static void *task_trampoline(void *arg)
{
    os_task_imp *t = static_cast<os_task_imp *>(arg);
    if (t->priority > 0) {
        // "Above normal" under the ordinary time-sharing policy is a nice value
        // one below the process's own, for this thread only. Without the
        // privilege to raise priority the thread simply runs at normal.
        pid_t tid = (pid_t)syscall(SYS_gettid);
        errno = 0;
        int nice_now = getpriority(PRIO_PROCESS, (id_t)tid);
        if (errno == 0) setpriority(PRIO_PROCESS, (id_t)tid, nice_now - 1);
    }
    return t->func(t->param);
}

OS_Task_t OS_TaskCreate(U32 StackSize, char * /*TaskName*/, OS_TaskFunc_t TaskFunc, int Priority,
                        void *Param)
{
    if (!TaskFunc) return nullptr;
    os_task_imp *t = static_cast<os_task_imp *>(calloc(1, sizeof(os_task_imp)));
    if (!t) return nullptr;
    t->func = TaskFunc;
    t->param = Param;
    t->priority = Priority;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Callers size stacks for a small embedded-style task (4096 bytes); a
    // thread that prints or runs under the sanitizers needs far more, so small
    // requests get a floor.
    size_t stack = StackSize;
    if (stack < 256 * 1024) stack = 256 * 1024;
    pthread_attr_setstacksize(&attr, stack);

    // Background tasks never take Ctrl-C or the terminal signals: those must
    // reach the console thread so its blocking read is interrupted.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGHUP);
    sigaddset(&block, SIGQUIT);
    sigaddset(&block, SIGTSTP);
    sigaddset(&block, SIGCONT);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    int rc = pthread_create(&t->thread, &attr, task_trampoline, t);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        free(t);
        return nullptr;
    }
    return t;
}

int OS_TaskJoin(OS_Task_t Task)
{
    if (!Task) return -1;
    int rc = pthread_join(Task->thread, nullptr);
    free(Task);
    return rc == 0 ? 0 : -1;
}

// --- Ctrl-C ------------------------------------------------------------------

// Set from the signal handler, read from any thread: a lock-free atomic is
// safe in both places.
static std::atomic<int> g_interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free, "the Ctrl-C flag must be lock-free");
// Thread that called OS_ConsoleOpen: the one blocked reading the console.
static volatile pid_t g_console_tid = 0;
// Self-pipe: the Ctrl-C handler writes a byte here, so a console read that was
// about to block (the signal came just before it) still wakes up at once.
static int g_wake_pipe[2] = {-1, -1};

static void drain_wake_pipe(void)
{
    char junk[64];
    if (g_wake_pipe[0] >= 0)
        while (read(g_wake_pipe[0], junk, sizeof junk) > 0) {
        }
}

// A run of statements that Ctrl-C ends (not the prompt): set once, never
// cleared, so that every wait from the first Ctrl-C on gives up at once.
static volatile sig_atomic_t g_stop_on_interrupt = 0;
static volatile sig_atomic_t g_stop_requested = 0;

int OS_Interrupted(void)
{
    return g_interrupted.load(std::memory_order_relaxed) != 0 || g_stop_requested != 0;
}

int OS_StopRequested(void)
{
    return g_stop_requested != 0;
}

void OS_ClearInterrupt(void)
{
    g_interrupted.store(0, std::memory_order_relaxed);
    drain_wake_pipe();
}

void OS_SetInterrupt(void)
{
    g_interrupted.store(1, std::memory_order_relaxed);
}

// Raises the interrupt flag and wakes the console's read (signal handlers only).
static void interrupt_console(void)
{
    int saved = errno;
    g_interrupted.store(1, std::memory_order_relaxed);
    if (g_wake_pipe[1] >= 0) {
        ssize_t ignored = write(g_wake_pipe[1], "", 1);
        (void)ignored;
    }
    // A process-directed signal may land on any thread that does not block
    // it (a library thread, say). Pass it on so the console thread's read
    // returns EINTR and the prompt loop sees the flag at once.
    pid_t self = (pid_t)syscall(SYS_gettid);
    if (g_console_tid != 0 && self != g_console_tid)
        syscall(SYS_tgkill, getpid(), g_console_tid, SIGINT);
    errno = saved;
}

static void restore_mode(void);

static void on_sigint(int)
{
    if (g_stop_on_interrupt) {
        if (g_stop_requested) {
            // A second Ctrl-C while the run is being stopped: end at once.
            restore_mode();
            signal(SIGINT, SIG_DFL);
            raise(SIGINT);
            return;
        }
        g_stop_requested = 1;
    }
    interrupt_console();
}

void OS_StopOnInterrupt(void)
{
    g_stop_on_interrupt = 1;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_sigint; // no SA_RESTART: a blocking wait returns EINTR
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
}

// --- Terminal mode -----------------------------------------------------------

// The terminal's modes: the signal handlers give the user's mode back (and
// take ours again after Ctrl-Z), so this is file-scope state, in one place.
static struct {
    struct termios saved;                  // the user's mode, as found
    struct termios raw;                    // ours
    volatile sig_atomic_t raw_active = 0;  // the terminal is in our mode now
    volatile sig_atomic_t stopped_raw = 0; // stopped by Ctrl-Z while raw
    int opened = 0;
} g_term;

static void restore_mode(void)
{
    // tcsetattr is async-signal-safe; this runs from signal handlers too.
    if (g_term.raw_active) {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_term.saved);
        g_term.raw_active = 0;
    }
}

void OS_ConsoleRestore(void)
{
    restore_mode();
}

int OS_ConsoleRawActive(void)
{
    return g_term.raw_active;
}

static const int k_end_signals[] = {SIGTERM, SIGHUP};
static const int k_exit_signals[] = {SIGQUIT};
static const int k_fatal_signals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};
static struct sigaction g_prev_action[NSIG];

// Terminating and fatal signals: give the user's terminal back, then let the
// signal do what it would have done before we were here (the default action,
// or the sanitizer's report).
static void on_terminating_signal(int sig, siginfo_t *info, void *)
{
    restore_mode();
    sigaction(sig, &g_prev_action[sig], nullptr);
    // A fault raised by an instruction repeats when the handler returns and
    // then reaches the previous action with its original context; a signal
    // sent by kill or raise has to be sent again.
    if (info == nullptr || info->si_code <= 0 ||
        (sig != SIGSEGV && sig != SIGBUS && sig != SIGFPE && sig != SIGILL))
        raise(sig);
}

// Set by SIGTERM or SIGHUP: the console input has ended.
static volatile sig_atomic_t g_input_closed = 0;

// SIGTERM and SIGHUP end the session the way the end of input does, so that
// the program leaves through its ordinary way out (and saves what it keeps).
// A running statement is stopped as by Ctrl-C. A second such signal, while
// that way out is still being taken, ends the program at once.
static void on_end_signal(int sig, siginfo_t *info, void *context)
{
    if (g_input_closed) {
        on_terminating_signal(sig, info, context);
        return;
    }
    g_input_closed = 1;
    interrupt_console();
}

static void on_sigtstp(int)
{
    int saved = errno;
    // Ctrl-Z: hand the terminal back in the user's mode while stopped; the
    // raw mode comes back with SIGCONT.
    if (g_term.raw_active) {
        restore_mode();
        g_term.stopped_raw = 1;
    }
    raise(SIGSTOP);
    errno = saved;
}

static void on_sigcont(int)
{
    int saved = errno;
    if (g_term.stopped_raw) {
        g_term.stopped_raw = 0;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &g_term.raw) == 0) g_term.raw_active = 1;
    }
    errno = saved;
}

static void install(int sig, void (*handler)(int), int flags)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

static void install_terminating(int sig, void (*action)(int, siginfo_t *, void *))
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = action;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    // A signal the user chose to ignore (nohup) stays ignored.
    if (sigaction(sig, nullptr, &g_prev_action[sig]) != 0 ||
        g_prev_action[sig].sa_handler == SIG_IGN)
        return;
    sigaction(sig, &sa, nullptr);
}

int OS_StderrIsTerminal(void)
{
    return isatty(STDERR_FILENO);
}

void OS_ConsoleOpen(void)
{
    if (g_term.opened) return;
    g_term.opened = 1;
    g_console_tid = (pid_t)syscall(SYS_gettid);
    if (pipe2(g_wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) g_wake_pipe[0] = g_wake_pipe[1] = -1;

    // Writes to a closed pipe (a reader that went away, an FTP peer that hung
    // up) must show as a failed write, not end the program.
    signal(SIGPIPE, SIG_IGN);
    // No SA_RESTART: a blocking console read has to return EINTR on Ctrl-C.
    install(SIGINT, on_sigint, 0);

    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &g_term.saved) != 0)
        return; // a pipe or file: its mode is not ours to change

    g_term.raw = g_term.saved;
    // Raw, unechoed bytes: the line editor echoes and edits itself.
    g_term.raw.c_iflag &=
        ~(tcflag_t)(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    g_term.raw.c_lflag &= ~(tcflag_t)(ECHO | ECHONL | ICANON | IEXTEN);
    // ISIG stays on so Ctrl-C still raises SIGINT (and Ctrl-Z, Ctrl-\ work).
    // Output processing (OPOST/ONLCR) stays as the user had it: the editor
    // writes CR LF itself, which ONLCR leaves looking the same, while the
    // diagnostics of other modules that end in a bare "\n" still return to
    // the first column.
    g_term.raw.c_cflag &= ~(tcflag_t)(CSIZE | PARENB);
    g_term.raw.c_cflag |= CS8;
    g_term.raw.c_cc[VMIN] = 1;
    g_term.raw.c_cc[VTIME] = 0;

    for (int sig : k_end_signals)
        install_terminating(sig, on_end_signal);
    for (int sig : k_exit_signals)
        install_terminating(sig, on_terminating_signal);
    for (int sig : k_fatal_signals)
        install_terminating(sig, on_terminating_signal);
    install(SIGTSTP, on_sigtstp, SA_RESTART);
    install(SIGCONT, on_sigcont, SA_RESTART);
    atexit(restore_mode);

    if (tcsetattr(STDIN_FILENO, TCSANOW, &g_term.raw) == 0) g_term.raw_active = 1;
}

int OS_ConsoleReadByte(unsigned char *c)
{
    for (;;) {
        // Checked before every wait, and the self-pipe covers a Ctrl-C that
        // lands between this check and the poll.
        if (g_input_closed) return 0;
        if (OS_Interrupted()) return -1;
        struct pollfd pfd[2] = {{STDIN_FILENO, POLLIN, 0}, {g_wake_pipe[0], POLLIN, 0}};
        int ready = poll(pfd, g_wake_pipe[0] >= 0 ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR) continue; // the flag is looked at above
            return 0;
        }
        if (g_wake_pipe[0] >= 0 && (pfd[1].revents & POLLIN)) {
            if (!OS_Interrupted()) drain_wake_pipe(); // a stale wake-up
            continue;
        }
        if (pfd[0].revents == 0) continue;
        ssize_t n = read(STDIN_FILENO, c, 1);
        if (n == 1) return 1;
        if (n == 0) return 0;
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return 0; // EIO (terminal gone) and the like end the input
    }
}

int OS_ConsoleWrite(const void *buf, unsigned len)
{
    const char *p = static_cast<const char *>(buf);
    while (len > 0) {
        ssize_t n = write(STDOUT_FILENO, p, len);
        if (n > 0) {
            p += n;
            len -= (unsigned)n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd pfd = {STDOUT_FILENO, POLLOUT, 0};
            poll(&pfd, 1, 1000);
            continue;
        }
        return -1;
    }
    return 0;
}

// --- Cancellable work --------------------------------------------------------

// Write end of the progress pipe in a child of OS_RunCancellable; -1 elsewhere.
static int g_progress_fd = -1;

void OS_ReportProgress(void)
{
    if (g_progress_fd < 0) return;
    char b = 1;
    // A full pipe already tells the parent that work went on.
    ssize_t ignored = write(g_progress_fd, &b, 1);
    (void)ignored;
}

int OS_RunCancellable(int (*fn)(void *), void *arg, int *result, unsigned int stall_ms)
{
    int progress[2];
    if (pipe2(progress, O_CLOEXEC | O_NONBLOCK) != 0) return -2;
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        close(progress[0]);
        close(progress[1]);
        return -2;
    }
    if (pid == 0) {
        // The child only does fn's work: Ctrl-C simply ends it, and _exit
        // leaves the parent's stdio buffers and exit handlers alone.
        signal(SIGINT, SIG_DFL);
        // A peer that hung up shows as a failed write, in whatever process
        // the work runs; it must not kill the child as if Ctrl-C had.
        signal(SIGPIPE, SIG_IGN);
        close(progress[0]);
        g_progress_fd = progress[1];
        _exit((unsigned char)fn(arg));
    }
    close(progress[1]);
    OS_Deadline_t quiet = OS_DeadlineIn(stall_ms);
    int rc = -1;
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFEXITED(status)) {
                *result = (signed char)WEXITSTATUS(status);
                rc = 0;
            }
            // Otherwise killed by Ctrl-C reaching the whole process group.
            break;
        }
        if (done < 0 && errno != EINTR) break;
        bool stalled = stall_ms != 0 && OS_DeadlinePassed(quiet);
        if (OS_Interrupted() || stalled) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            rc = stalled ? -3 : -1;
            break;
        }
        // Sleeps until the child reports progress, at most 20 ms.
        struct pollfd pfd = {progress[0], POLLIN, 0};
        if (poll(&pfd, 1, 20) > 0) {
            char junk[64];
            if (read(progress[0], junk, sizeof junk) > 0) quiet = OS_DeadlineIn(stall_ms);
        }
    }
    close(progress[0]);
    return rc;
}

void *OS_SharedAlloc(unsigned int size)
{
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

// --- Files -------------------------------------------------------------------

int OS_CheckReadableFile(const char *path, char *why, unsigned size)
{
    struct stat st;
    if (!path || !*path || stat(path, &st) != 0) {
        snprintf(why, size, "%s",
                 !path || !*path || errno == ENOENT ? "no such file" : strerror(errno));
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        snprintf(why, size, "not a regular file");
        return -1;
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        snprintf(why, size, "%s", strerror(errno));
        return -1;
    }
    close(fd);
    return 0;
}

static struct sigaction g_host_sigint;
static int g_catching = 0;

void OS_CatchInterrupt(int on)
{
    if (on && !g_catching) {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_sigint; // no SA_RESTART: a blocking poll returns EINTR
        sigemptyset(&sa.sa_mask);
        if (sigaction(SIGINT, &sa, &g_host_sigint) == 0) g_catching = 1;
    } else if (!on && g_catching) {
        sigaction(SIGINT, &g_host_sigint, nullptr);
        g_catching = 0;
    }
}
