// standin: the parts of the platform every fuzz target replaces at link time,
// and why each must be a stand-in rather than a fake handed in:
//   - oslite: the clock and the sleeps run on a simulated millisecond clock,
//     or a silent exchange would wait three real seconds; Ctrl-C comes from
//     the input; no child process, thread or terminal. The module is replaced
//     whole: the linker takes all of oslite.cpp or none of it, so every
//     function of oslite.h is defined here (a function added there needs its
//     stand-in here too, or the targets stop linking with "multiple
//     definition" errors).
//   - the console: the line editor reads its keys from the input.
//   - ftplib: an update uploads its image over FTP (link_ftp.cpp) before the
//     install request, not through the Link a fake could replace, and there
//     is no FTP server in a fuzz run. Every ftplib call the upload makes is
//     defined here: one left to the real library would be handed a made-up
//     connection.
// The board itself is played by a fake link (fuzz_link.h); fuzz_reply and
// fuzz_serial, which fuzz the real link's own checks, add the carriers'
// stand-ins (standin_carriers.cpp).
#include "standin.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <ftplib.h>
#include <sanitizer/common_interface_defs.h>

#include "oslite.h"

namespace
{

// The clock starts just short of its wrap-around, so every time-out of a
// run is measured across it.
const uint32_t k_clock_start = 0xFFFFFF00u;
uint32_t g_now = k_clock_start;

unsigned g_interrupt_after;
unsigned g_interrupt_checks;
bool g_interrupted;

int g_ftp_outcome = 3;
unsigned int g_ftp_written; // bytes of the file "stored" so far
bool g_ftp_closed;          // the data connection closed: the store's reply is in

const uint8_t *g_console;
size_t g_console_size;
size_t g_console_pos;

void fail(const char *what)
{
    standin_fail("standin: %s", what);
}

} // namespace

// --- Control -----------------------------------------------------------------------

void standin_fail(const char *format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    fprintf(stderr, "%s\n", text);
    __sanitizer_report_error_summary(text);
    abort();
}

void standin_reset(void)
{
    g_now = k_clock_start;
    g_interrupt_after = 0;
    g_interrupt_checks = 0;
    g_interrupted = false;
    g_ftp_outcome = 3;
    g_ftp_written = 0;
    g_ftp_closed = false;
}

void standin_interrupt_after(unsigned checks)
{
    g_interrupt_after = checks;
    g_interrupt_checks = 0;
}

void standin_console_input(const uint8_t *bytes, size_t size)
{
    g_console = bytes;
    g_console_size = bytes ? size : 0;
    g_console_pos = 0;
}

int standin_console_read(unsigned char *c)
{
    if (g_console_pos >= g_console_size) return 0;
    const uint8_t b = g_console[g_console_pos++];
    if (b == 0x03) {
        // Ctrl-C reaches the console as a signal, not as a byte.
        OS_SetInterrupt();
        return -1;
    }
    *c = b;
    return 1;
}

void standin_console_output(const void *, unsigned) {}

// --- oslite ------------------------------------------------------------------------

void OS_MSleep(unsigned int ms)
{
    g_now += ms;
}

unsigned int OS_MonotonicMs(void)
{
    return g_now;
}

// No child processes here: plain memory is shared with nobody, as needed.
void *OS_SharedAlloc(unsigned int size)
{
    return calloc(1, size);
}

double OS_WallClock(void)
{
    // The simulated clock from a fixed day: "now" gives the same every run.
    return 1700000000.0 + g_now / 1000.0;
}

// The same fixed day for "sdate": a run and its repetition send the same date.
bool OS_LocalTime(struct tm *out)
{
    const time_t day = 1700000000;
    return gmtime_r(&day, out) != nullptr;
}

char *OS_TimeStamp(char *buf, unsigned size)
{
    // From the simulated clock: a run's trace lines come out the same every time.
    snprintf(buf, size, "00:00:%02u.%03u", (g_now / 1000) % 60, g_now % 1000);
    return buf;
}

struct os_semaphore_imp {
    int count;
};

OS_Semaphore_t OS_AllocSemaphore(void)
{
    return new os_semaphore_imp{1};
}

int OS_WaitSemaphore(OS_Semaphore_t s)
{
    if (!s) return -1;
    // One thread only: waiting on a taken lock would never end.
    if (s->count == 0) fail("semaphore taken twice by the one thread");
    s->count--;
    return 0;
}

int OS_WaitSemaphoreMS(OS_Semaphore_t s, unsigned int ms)
{
    if (!s) return -1;
    if (s->count == 0) {
        OS_MSleep(ms);
        return 1;
    }
    s->count--;
    return 0;
}

int OS_SetSemaphore(OS_Semaphore_t s)
{
    if (!s || s->count >= 100) return -1;
    s->count++;
    return 0;
}

void OS_FreeSemaphore(OS_Semaphore_t s)
{
    delete s;
}

OS_Task_t OS_TaskCreate(U32, char *, OS_TaskFunc_t, int, void *)
{
    return nullptr; // no background tasks in a fuzz run
}

int OS_TaskJoin(OS_Task_t Task)
{
    return Task ? 0 : -1;
}

void OS_ConsoleOpen(void) {}

void OS_ConsoleRestore(void) {}

int OS_ConsoleReadByte(unsigned char *c)
{
    return standin_console_read(c);
}

int OS_ConsoleWrite(const void *, unsigned)
{
    return 0;
}

int OS_StderrIsTerminal(void)
{
    return 0;
}

int OS_RunCancellable(int (*fn)(void *), void *arg, int *result, unsigned int)
{
    // In-process: a fork per input would be slow and would hide a crash of
    // fn from the sanitizers. The exit status carries only 8 bits.
    *result = (signed char)fn(arg);
    return 0;
}

void OS_ReportProgress(void) {}

// No raw terminal in a fuzz run: output lines end in a plain LF.
int OS_ConsoleRawActive(void)
{
    return 0;
}

int OS_CheckReadableFile(const char *path, char *why, unsigned size)
{
    // No file is read in a fuzz run: any named file "exists".
    if (path && *path) return 0;
    snprintf(why, size, "no such file");
    return -1;
}

int OS_Interrupted(void)
{
    if (g_interrupt_after != 0 && ++g_interrupt_checks >= g_interrupt_after) g_interrupted = true;
    return g_interrupted ? 1 : 0;
}

void OS_ClearInterrupt(void)
{
    g_interrupted = false;
}

void OS_SetInterrupt(void)
{
    g_interrupted = true;
}

// A fuzz run is never stopped as a whole: its inputs' interrupts end a
// statement only, through OS_Interrupted above.
void OS_StopOnInterrupt(void) {}

int OS_StopRequested(void)
{
    return 0;
}

// --- ftplib ------------------------------------------------------------------------
// The upload never leaves the process: how far it gets is chosen by the
// target. The image file is opened for real before the data connection, so
// a run reaches that connection only when its input names a file that exists.

namespace
{
char g_ftp_dummy[2];
netbuf *const k_ftp_control = reinterpret_cast<netbuf *>(&g_ftp_dummy[0]);
netbuf *const k_ftp_data = reinterpret_cast<netbuf *>(&g_ftp_dummy[1]);

void check_control(netbuf *control, const char *call)
{
    if (control != k_ftp_control)
        standin_fail("standin: %s on a connection that was never made", call);
}
} // namespace

void standin_ftp_outcome(int outcome)
{
    g_ftp_outcome = outcome;
}

int FtpConnect(const char *host, netbuf **nControl)
{
    if (!host || !nControl) fail("FtpConnect without a host or a result pointer");
    if (g_ftp_outcome < 1) return 0;
    *nControl = k_ftp_control;
    return 1;
}

int FtpLogin(const char *, const char *, netbuf *nControl)
{
    check_control(nControl, "FtpLogin");
    return g_ftp_outcome >= 2;
}

int FtpMkdir(const char *, netbuf *nControl)
{
    check_control(nControl, "FtpMkdir");
    return 0; // "already there"
}

int FtpSetCallback(const FtpCallbackOptions *, netbuf *nControl)
{
    check_control(nControl, "FtpSetCallback");
    return 1;
}

// Outcome 2: the store is refused; 3: it goes through.
int FtpAccess(const char *path, int, int, netbuf *nControl, netbuf **nData)
{
    check_control(nControl, "FtpAccess");
    if (!path || !nData) fail("FtpAccess without a path or a result pointer");
    g_ftp_written = 0;
    g_ftp_closed = false;
    if (g_ftp_outcome < 3) return 0;
    *nData = k_ftp_data;
    return 1;
}

int FtpWrite(const void *buf, int len, netbuf *nData)
{
    if (nData != k_ftp_data || g_ftp_closed) fail("FtpWrite without an open data connection");
    if (!buf || len <= 0) fail("FtpWrite of nothing");
    g_ftp_written += (unsigned int)len;
    return len;
}

int FtpClose(netbuf *nData)
{
    if (nData != k_ftp_data || g_ftp_closed) fail("FtpClose without an open data connection");
    g_ftp_closed = true;
    return 1;
}

// A server that kept every byte it was sent.
int FtpSize(const char *path, unsigned int *size, char, netbuf *nControl)
{
    check_control(nControl, "FtpSize");
    if (!path || !size) fail("FtpSize without a path or a result pointer");
    if (!g_ftp_closed) return 0;
    *size = g_ftp_written;
    return 1;
}

char *FtpLastResponse(netbuf *nControl)
{
    check_control(nControl, "FtpLastResponse");
    static char stored[] = "226 Transfer complete.\r\n";
    static char refused[] = "550 Refused by the stand-in.\r\n";
    return g_ftp_closed ? stored : refused;
}

void FtpQuit(netbuf *nControl)
{
    check_control(nControl, "FtpQuit");
}
