// OS services: the monotonic clock, the semaphore used as a lock, tasks, and
// the console (raw terminal mode and its restoration, Ctrl-C) on a
// pseudo-terminal in a child process, since the console state is process-wide.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>

#include "oslite.h"

namespace
{

TEST(OsClock, CountsMillisecondsWhileTheThreadSleeps)
{
    // clock() would stand still here: the thread uses no CPU while asleep.
    unsigned int t0 = OS_MonotonicMs();
    OS_MSleep(120);
    unsigned int took = OS_MonotonicMs() - t0;
    EXPECT_GE(took, 119u);
    EXPECT_LT(took, 250u);
    t0 = OS_MonotonicMs();
    OS_MSleep(0);
    EXPECT_LT(OS_MonotonicMs() - t0, 20u);
}

TEST(OsDeadline, CountsDownAndStaysPassed)
{
    OS_Deadline_t d = OS_DeadlineIn(100);
    EXPECT_FALSE(OS_DeadlinePassed(d));
    EXPECT_GT(OS_DeadlineLeft(d), 90u);
    OS_MSleep(60);
    EXPECT_LE(OS_DeadlineLeft(d), 41u);
    EXPECT_GE(OS_DeadlineElapsed(d), 59u);
    OS_MSleep(50);
    EXPECT_TRUE(OS_DeadlinePassed(d));
    EXPECT_EQ(OS_DeadlineLeft(d), 0u);
    EXPECT_TRUE(OS_DeadlinePassed(OS_DeadlineIn(0)));
}

TEST(OsSemaphore, TimedWaitEndsOnTimeOrWhenReleased)
{
    OS_Semaphore_t s = OS_AllocSemaphore();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(OS_WaitSemaphore(s), 0);
    unsigned int t0 = OS_MonotonicMs();
    EXPECT_EQ(OS_WaitSemaphoreMS(s, 80), 1);
    unsigned int took = OS_MonotonicMs() - t0;
    EXPECT_GE(took, 79u);
    EXPECT_LT(took, 200u);

    OS_Task_t t = OS_TaskCreate(
        4096, nullptr,
        [](void *p) -> void * {
            OS_MSleep(50);
            OS_SetSemaphore(static_cast<OS_Semaphore_t>(p));
            return nullptr;
        },
        0, s);
    ASSERT_NE(t, nullptr);
    t0 = OS_MonotonicMs();
    EXPECT_EQ(OS_WaitSemaphoreMS(s, 2000), 0);
    EXPECT_LT(OS_MonotonicMs() - t0, 1000u);
    EXPECT_EQ(OS_TaskJoin(t), 0);
    OS_FreeSemaphore(s);
}

TEST(OsSemaphore, StartsFreeAndBlocksTheSecondTaker)
{
    OS_Semaphore_t s = OS_AllocSemaphore();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(OS_WaitSemaphore(s), 0);

    static std::atomic<int> taken;
    taken = 0;
    OS_Task_t t = OS_TaskCreate(
        4096, nullptr,
        [](void *p) -> void * {
            OS_WaitSemaphore(static_cast<OS_Semaphore_t>(p));
            taken = 1;
            return nullptr;
        },
        1, s);
    ASSERT_NE(t, nullptr);
    OS_MSleep(100);
    EXPECT_EQ(taken.load(), 0);
    EXPECT_EQ(OS_SetSemaphore(s), 0);
    EXPECT_EQ(OS_TaskJoin(t), 0);
    EXPECT_EQ(taken.load(), 1);

    // Count 0 now; it may be raised to 100 and no further.
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(OS_SetSemaphore(s), 0) << i;
    EXPECT_EQ(OS_SetSemaphore(s), -1);
    EXPECT_EQ(OS_WaitSemaphore(nullptr), -1);
    EXPECT_EQ(OS_SetSemaphore(nullptr), -1);
    OS_FreeSemaphore(s);
}

TEST(OsTask, RunsTheBodyWithItsArgument)
{
    int value = 0;
    OS_Task_t t = OS_TaskCreate(
        0, nullptr,
        [](void *p) -> void * {
            *static_cast<int *>(p) = 42;
            return nullptr;
        },
        0, &value);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(OS_TaskJoin(t), 0);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(OS_TaskCreate(0, nullptr, nullptr, 0, nullptr), nullptr);
}

// --- Console -----------------------------------------------------------------

// A child process whose standard input and output are the slave side of a
// fresh pseudo-terminal; the test keeps the master.
struct ConsoleChild {
    int master = -1;
    pid_t pid = -1;
    termios before{};

    explicit ConsoleChild(const std::function<int()> &body)
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        std::string slave = ptsname(master);
        int s = open(slave.c_str(), O_RDWR | O_NOCTTY);
        tcgetattr(s, &before);
        fflush(stdout);
        fflush(stderr);
        pid = fork();
        if (pid == 0) {
            setsid();
            ioctl(s, TIOCSCTTY, 0);
            dup2(s, 0);
            dup2(s, 1);
            close(s);
            close(master);
            exit(body()); // a normal exit, so the exit handlers run
        }
        close(s);
    }
    ~ConsoleChild()
    {
        if (pid > 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
        close(master);
    }
    int wait_status()
    {
        int st = 0;
        for (int i = 0; i < 500; i++) {
            if (waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                return st;
            }
            usleep(10000);
        }
        return -1;
    }
    // The terminal's modes, as the slave side has them now.
    termios now()
    {
        termios t{};
        tcgetattr(master, &t);
        return t;
    }
    bool wait_mode(bool raw)
    {
        for (int i = 0; i < 300; i++) {
            termios t = now();
            if (((t.c_lflag & ICANON) == 0) == raw) return true;
            usleep(10000);
        }
        return false;
    }
    std::string read_all(int ms)
    {
        std::string out;
        for (int waited = 0; waited < ms; waited += 10) {
            char b[256];
            ssize_t n;
            while ((n = read(master, b, sizeof b)) > 0)
                out.append(b, (size_t)n);
            usleep(10000);
        }
        return out;
    }
    bool restored()
    {
        termios t = now();
        return t.c_lflag == before.c_lflag && t.c_iflag == before.c_iflag &&
               t.c_oflag == before.c_oflag && t.c_cflag == before.c_cflag;
    }
};

TEST(OsConsole, RawModeKeepsSignalsAndComesBackAtExit)
{
    ConsoleChild c([] {
        OS_ConsoleOpen();
        OS_ConsoleOpen(); // a second open changes nothing
        unsigned char a = 0, b = 0;
        if (OS_ConsoleReadByte(&a) != 1 || OS_ConsoleReadByte(&b) != 1) return 10;
        // No CR to LF translation, no echo: the bytes come as typed.
        if (a != 'x' || b != '\r') return 11;
        OS_ConsoleWrite("ok\r\n", 4);
        return 0; // exit() restores through atexit
    });
    ASSERT_TRUE(c.wait_mode(true));
    termios raw = c.now();
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON), 0u);
    EXPECT_NE(raw.c_lflag & ISIG, 0u);
    EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
    ASSERT_EQ(write(c.master, "x\r", 2), 2);
    fcntl(c.master, F_SETFL, O_NONBLOCK);
    std::string out = c.read_all(200);
    int st = c.wait_status();
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_NE(out.find("ok\r"), std::string::npos);
    EXPECT_EQ(out.find('x'), std::string::npos) << "input echoed: " << out;
    EXPECT_TRUE(c.restored());
}

TEST(OsConsole, CtrlCInterruptsABlockingRead)
{
    ConsoleChild c([] {
        OS_ConsoleOpen();
        unsigned char b;
        int r = OS_ConsoleReadByte(&b);
        return r == -1 && OS_Interrupted() ? 0 : 20;
    });
    ASSERT_TRUE(c.wait_mode(true));
    usleep(50000);
    ASSERT_EQ(write(c.master, "\x03", 1), 1);
    int st = c.wait_status();
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_TRUE(c.restored());
}

TEST(OsConsole, CtrlCLandingOnAnotherThreadStillWakesTheReader)
{
    ConsoleChild c([] {
        OS_ConsoleOpen();
        static pid_t other_tid;
        static std::atomic<int> ready;
        pthread_t th;
        pthread_create(
            &th, nullptr,
            [](void *) -> void * {
                other_tid = (pid_t)syscall(SYS_gettid);
                ready = 1;
                pause();
                return nullptr;
            },
            nullptr);
        while (!ready)
            usleep(1000);
        pid_t pid = getpid();
        pid_t fork_tid = fork(); // a helper that aims SIGINT at the other thread
        if (fork_tid == 0) {
            usleep(100000);
            syscall(SYS_tgkill, pid, other_tid, SIGINT);
            _exit(0);
        }
        unsigned char b;
        int r = OS_ConsoleReadByte(&b);
        waitpid(fork_tid, nullptr, 0);
        return r == -1 ? 0 : 30;
    });
    int st = c.wait_status();
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

struct SignalCase {
    const char *name;
    int sig;
};

class ConsoleSignal : public ::testing::TestWithParam<SignalCase>
{
};

TEST_P(ConsoleSignal, TerminalIsRestoredAndTheSignalStillKills)
{
    const int sig = GetParam().sig;
    ConsoleChild c([sig] {
        // Sanitizer runtimes hook some fatal signals; restore the default
        // first so the child dies the way a plain build would.
        signal(sig, SIG_DFL);
        OS_ConsoleOpen();
        usleep(100000);
        if (sig == SIGSEGV) {
            // A real fault (not a sent signal): a write to a read-only page.
            void *page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            *static_cast<volatile int *>(page) = 1;
        }
        raise(sig);
        return 40;
    });
    int st = c.wait_status();
    ASSERT_TRUE(WIFSIGNALED(st)) << st;
    EXPECT_EQ(WTERMSIG(st), sig);
    EXPECT_TRUE(c.restored());
}

const SignalCase kSignals[] = {
    {"abort", SIGABRT},
    {"segv", SIGSEGV},
    {"quit", SIGQUIT},
};

std::string signal_name(const ::testing::TestParamInfo<SignalCase> &p)
{
    return p.param.name;
}

INSTANTIATE_TEST_SUITE_P(OsConsole, ConsoleSignal, ::testing::ValuesIn(kSignals), signal_name);

// SIGTERM and SIGHUP end the input instead: the read reports its end, a
// running statement sees the interrupt, and the program leaves through its
// ordinary way out, which gives the terminal back. A second one while that
// way out is taken ends the program at once.
class ConsoleEndSignal : public ::testing::TestWithParam<SignalCase>
{
};

TEST_P(ConsoleEndSignal, EndsTheInputAndTheProgramLeavesInOrder)
{
    const int sig = GetParam().sig;
    ConsoleChild c([sig] {
        OS_ConsoleOpen();
        raise(sig);
        unsigned char b;
        if (OS_ConsoleReadByte(&b) != 0) return 41;
        return OS_Interrupted() ? 0 : 42;
    });
    int st = c.wait_status();
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_TRUE(c.restored());

    ConsoleChild twice([sig] {
        OS_ConsoleOpen();
        raise(sig);
        raise(sig);
        return 43;
    });
    st = twice.wait_status();
    ASSERT_TRUE(WIFSIGNALED(st)) << st;
    EXPECT_EQ(WTERMSIG(st), sig);
    EXPECT_TRUE(twice.restored());
}

const SignalCase kEndSignals[] = {{"term", SIGTERM}, {"hup", SIGHUP}};

INSTANTIATE_TEST_SUITE_P(OsConsole, ConsoleEndSignal, ::testing::ValuesIn(kEndSignals),
                         signal_name);

// A run of statements: the first Ctrl-C requests its end, which no clearing of
// the interrupt (each statement clears it) takes back; a second one ends the
// program at once, with the terminal given back.
TEST(OsConsole, CtrlCInARunOfStatementsStopsItAndASecondOneKills)
{
    ConsoleChild c([] {
        OS_StopOnInterrupt();
        OS_ConsoleOpen();
        if (!OS_ConsoleRawActive()) return 43;
        if (OS_StopRequested() || OS_Interrupted()) return 44;
        raise(SIGINT);
        if (!OS_StopRequested()) return 45;
        OS_ClearInterrupt();
        if (!OS_Interrupted()) return 46;
        raise(SIGINT);
        return 47;
    });
    int st = c.wait_status();
    ASSERT_TRUE(WIFSIGNALED(st)) << (WIFEXITED(st) ? WEXITSTATUS(st) : st);
    EXPECT_EQ(WTERMSIG(st), SIGINT);
    EXPECT_TRUE(c.restored());
}

TEST(OsConsole, PipeIsLeftAloneAndEndsWithZero)
{
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        close(in[0]);
        close(in[1]);
        OS_ConsoleOpen();
        unsigned char b = 0;
        if (OS_ConsoleReadByte(&b) != 1 || b != 'q') _exit(50);
        _exit(OS_ConsoleReadByte(&b) == 0 ? 0 : 51);
    }
    close(in[0]);
    ASSERT_EQ(write(in[1], "q", 1), 1);
    close(in[1]);
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

} // namespace
