// standin: the platform layer and ftplib as the fuzz targets see them. Every
// function of oslite.h, socket.h and uart.h is defined here, so the linker
// takes none of the real modules out of the library (one of them pulled in
// for a single function would clash with these definitions): a function added
// to one of those headers needs its stand-in here too, or the fuzz targets
// stop linking with "multiple definition" errors.
#include "standin.h"

#include <arpa/inet.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <ftplib.h>
#include <sanitizer/common_interface_defs.h>
#include <vector>

#include "link_channel.h"
#include "oslite.h"
#include "ringbuf.h"
#include "ringbuf_internal.h"
#include "socket.h"
#include "uart.h"

namespace
{

enum { REC_BOARD = 0, REC_OTHER = 1, REC_SILENCE = 2, REC_ERROR = 3, REC_NONE = -1 };
// A kind byte with source REC_ERROR and bit 2 set: the record behind it was
// already waiting when the next request went out.
const uint8_t k_stale_marker_bits = 0x04;

const uint8_t *g_records;
size_t g_records_size;
size_t g_records_pos;

// The message now arriving: a datagram waiting to be received, or the part
// of a serial piece the ring had no room for yet.
std::vector<uint8_t> g_msg;
size_t g_msg_pos;
int g_msg_source = REC_NONE;

// The clock starts just short of its wrap-around, so every time-out of a
// run is measured across it.
const uint32_t k_clock_start = 0xFFFFFF00u;
uint32_t g_now = k_clock_start;

unsigned g_interrupt_after;
unsigned g_interrupt_checks;
bool g_interrupted;

int g_last_number;
unsigned int g_last_dest;
int g_requests;
bool g_fail_sends;
int g_ring_size = UART_RING_SIZE;
int g_other_records;             // datagrams "from elsewhere" so far: odd ones use another port
std::vector<uint8_t> g_line_log; // every byte the serial reader put into the ring
std::vector<uint8_t> g_sent_log; // every request sent, with its UDP destination
int g_ftp_outcome = 3;

const uint8_t *g_console;
size_t g_console_size;
size_t g_console_pos;

void fail(const char *what)
{
    standin_fail("standin: %s", what);
}

uint8_t checksum(const std::vector<uint8_t> &m)
{
    unsigned sum = 0;
    for (size_t i = 0; i < m.size(); i++)
        if (i != 2) sum += m[i];
    return (uint8_t)sum;
}

// Every request leaving the tool must be one well-formed message.
void check_request(const void *buff, int len)
{
    if (!buff || len < CMDMSG_HEADER_SIZE || len > CMDMSG_MAX_SIZE)
        fail("request of impossible size");
    const uint8_t *b = static_cast<const uint8_t *>(buff);
    std::vector<uint8_t> m(b, b + len);
    if (m[0] != CMDMSG_SYNC) fail("request without its sync byte");
    if (m[3] != len - CMDMSG_HEADER_SIZE) fail("request whose length byte disagrees with its size");
    if (m[2] != checksum(m)) fail("request with a wrong checksum");
    g_last_number = m[1];
    g_requests++;
    g_sent_log.insert(g_sent_log.end(), m.begin(), m.end());
}

// Reads the next record into g_msg; its source, or REC_NONE at the end.
int take_record(void)
{
    g_msg.clear();
    g_msg_pos = 0;
    if (g_records_pos >= g_records_size) return REC_NONE;
    uint8_t kind = g_records[g_records_pos++];
    // Outside the look before a send, a stale marker only stands in front.
    while ((kind & 3) == REC_ERROR && (kind & k_stale_marker_bits)) {
        if (g_records_pos >= g_records_size) return REC_NONE;
        kind = g_records[g_records_pos++];
    }
    const int source = kind & 3;
    if (source == REC_SILENCE || source == REC_ERROR) return source;
    if (kind & 0x20) {
        const uint8_t mark = (kind & 0x40) ? CMDMSG_NAK : CMDMSG_ACK;
        g_msg = {CMDMSG_SYNC, Fn::AckNak, 0, 3, mark, (uint8_t)g_last_number, 0};
        g_msg[2] = checksum(g_msg);
        return source;
    }
    size_t n = 0;
    if (g_records_pos < g_records_size) n = g_records[g_records_pos++];
    if ((kind & 0x80) && g_records_pos < g_records_size)
        n |= (size_t)g_records[g_records_pos++] << 8;
    if (n > g_records_size - g_records_pos) n = g_records_size - g_records_pos;
    g_msg.assign(g_records + g_records_pos, g_records + g_records_pos + n);
    g_records_pos += n;
    if ((kind & 0x04) && n > 0) g_msg[0] = CMDMSG_SYNC;
    if ((kind & 0x04) && n > 1) g_msg[1] = (uint8_t)g_last_number;
    if ((kind & 0x08) && n > 3) g_msg[3] = (uint8_t)(n - CMDMSG_HEADER_SIZE);
    if ((kind & 0x10) && n > 2) g_msg[2] = checksum(g_msg);
    return source;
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

void standin_set_records(const uint8_t *records, size_t size)
{
    g_records = records;
    g_records_size = records ? size : 0;
    g_records_pos = 0;
}

void standin_reset(const uint8_t *records, size_t size)
{
    standin_set_records(records, size);
    g_msg.clear();
    g_msg_pos = 0;
    g_msg_source = REC_NONE;
    g_now = k_clock_start;
    g_interrupt_after = 0;
    g_interrupt_checks = 0;
    g_interrupted = false;
    g_last_number = 0;
    g_last_dest = 0;
    g_requests = 0;
    g_fail_sends = false;
    g_ring_size = UART_RING_SIZE;
    g_ftp_outcome = 3;
    g_other_records = 0;
    g_line_log.clear();
    g_sent_log.clear();
}

size_t standin_line_bytes(const uint8_t **bytes)
{
    *bytes = g_line_log.data();
    return g_line_log.size();
}

size_t standin_sent_bytes(const uint8_t **bytes)
{
    *bytes = g_sent_log.data();
    return g_sent_log.size();
}

size_t standin_records_left(void)
{
    return g_records_size - g_records_pos;
}

int standin_last_number(void)
{
    return g_last_number;
}

int standin_requests_sent(void)
{
    return g_requests;
}

void standin_fail_sends(bool fail_sends)
{
    g_fail_sends = fail_sends;
}

void standin_interrupt_after(unsigned checks)
{
    g_interrupt_after = checks;
    g_interrupt_checks = 0;
}

void standin_uart_ring_size(int size)
{
    g_ring_size = size;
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

// --- socket ------------------------------------------------------------------------

static const unsigned int k_socket = 7;

int Socket_Init(void)
{
    return 0;
}

unsigned int Socket_UDPSocket(void)
{
    return k_socket;
}

unsigned int Socket_UDPClient(unsigned short avoid_port, unsigned short *port)
{
    // One stand-in socket for every exchange, on a port other than the last.
    if (port) *port = (unsigned short)(avoid_port == 40000 ? 40001 : 40000);
    return k_socket;
}

unsigned int Socket_UDPServer(unsigned short, int)
{
    return 0; // nobody listens for announcements in a fuzz run
}

int Socket_SendTo(unsigned int, const void *buff, int bufferLen, unsigned int destaddr,
                  unsigned short dstport)
{
    check_request(buff, bufferLen);
    for (int shift = 24; shift >= 0; shift -= 8)
        g_sent_log.push_back((uint8_t)(destaddr >> shift));
    if (dstport != CONTROL_PORT) fail("request sent to another port than the board's control port");
    g_last_dest = destaddr;
    return g_fail_sends ? -1 : bufferLen;
}

int Socket_IsRxPacketMS(int, int ms)
{
    if (ms <= 0 && g_msg_source == REC_NONE) {
        // A look without waiting (before a send) sees a datagram only when
        // the input put a stale marker in front of it.
        if (g_records_pos >= g_records_size) return 0;
        const uint8_t kind = g_records[g_records_pos];
        if ((kind & 3) != REC_ERROR || !(kind & k_stale_marker_bits)) return 0;
        g_records_pos++;
        const int source = take_record();
        if (source != REC_BOARD && source != REC_OTHER) return 0;
        g_msg_source = source;
        return 1;
    }
    if (g_msg_source == REC_NONE) {
        const int source = take_record();
        if (source == REC_NONE || source == REC_SILENCE) {
            g_now += (uint32_t)(ms > 0 ? ms : 0);
            return 0;
        }
        g_msg_source = source;
    }
    return 1;
}

int Socket_ReceiveFrom(unsigned int, void *buff, int bufferLen, unsigned int *srcddr,
                       unsigned short *srcport)
{
    if (g_msg_source == REC_NONE) g_msg_source = take_record();
    const int source = g_msg_source;
    g_msg_source = REC_NONE;
    if (source == REC_NONE || source == REC_SILENCE || source == REC_ERROR || !buff ||
        bufferLen <= 0)
        return -1;
    // A datagram longer than the buffer is an error, as in the socket layer.
    if (g_msg.size() > (size_t)bufferLen) return -1;
    size_t n = g_msg.size();
    if (n > 0) memcpy(buff, g_msg.data(), n);
    // "Elsewhere" is another address, or every other time the board's
    // address with another port.
    bool other_port = source == REC_OTHER && (g_other_records++ & 1);
    if (srcddr) *srcddr = source == REC_OTHER && !other_port ? (g_last_dest ^ 0x100u) : g_last_dest;
    if (srcport) *srcport = other_port ? CONTROL_PORT + 1 : CONTROL_PORT;
    return (int)n;
}

unsigned int Socket_Str2Addr(const char *pc_ip)
{
    if (!pc_ip || !*pc_ip) return 0;
    return ntohl(inet_addr(pc_ip));
}

char *Socket_Addr2Str(char *buffer, unsigned int ip)
{
    snprintf(buffer, 16, "%u.%u.%u.%u", (ip >> 24) & 0xFF, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF,
             ip & 0xFF);
    return buffer;
}

void Socket_Close(unsigned int) {}

// The simulated sockets are bound nowhere the capture could name.
int Socket_LocalAddr(int, unsigned int *, unsigned short *)
{
    return -1;
}

unsigned int Socket_SourceFor(unsigned int)
{
    return 0;
}

// --- uart --------------------------------------------------------------------------

namespace
{
struct standin_uart_t {
    ringb_h ring;
};

// What the reader does between two polls of the command thread: moves the
// bytes that arrived into the ring, at most a staging buffer's worth and no
// more than the ring has room for.
void reader_step(standin_uart_t *u)
{
    if (g_msg_source == REC_NONE) {
        const int source = take_record();
        if (source == REC_NONE || source == REC_SILENCE || source == REC_ERROR) return;
        g_msg_source = source;
    }
    size_t room = (size_t)ringb_freespace(u->ring);
    if (room > UART_STAGE_SIZE) room = UART_STAGE_SIZE;
    size_t n = g_msg.size() - g_msg_pos;
    if (n > room) n = room;
    if (n > 0 && ringb_put(u->ring, g_msg.data() + g_msg_pos, (int)n) != 0)
        fail("ring refused a put within its free space");
    g_line_log.insert(g_line_log.end(), g_msg.begin() + (long)g_msg_pos,
                      g_msg.begin() + (long)(g_msg_pos + n));
    g_msg_pos += n;
    if (g_msg_pos == g_msg.size()) g_msg_source = REC_NONE;
}

// The real ring is 1 MiB: made zero-filled for every input, its pages cost
// more than the rest of a run. It is made once and handed out empty again.
ringb_h g_full_ring;

ringb_h ring_for_open(void)
{
    if (g_ring_size != UART_RING_SIZE) return ringb_alloc(g_ring_size);
    if (!g_full_ring) g_full_ring = ringb_alloc(UART_RING_SIZE);
    if (g_full_ring) {
        ringb_imp_t *r = static_cast<ringb_imp_t *>(g_full_ring);
        r->wp = r->rp = r->count = 0; // as ringb_alloc leaves it, whatever the last run held
    }
    return g_full_ring;
}

void ring_release(ringb_h ring)
{
    if (ring != g_full_ring) ringb_free(ring);
}
} // namespace

UART_Handle_t UART_Open(const char *device, int)
{
    if (!device || !*device) return nullptr;
    ringb_h ring = ring_for_open();
    if (!ring) return nullptr;
    return new standin_uart_t{ring};
}

int UART_GetSize_buff(UART_Handle_t handle)
{
    standin_uart_t *u = static_cast<standin_uart_t *>(handle);
    if (!u) return 0;
    reader_step(u);
    return ringb_dsize(u->ring);
}

int UART_read_buff(UART_Handle_t handle, void *buff, int len)
{
    standin_uart_t *u = static_cast<standin_uart_t *>(handle);
    if (!u || !buff || len <= 0) return 0;
    return ringb_get(u->ring, buff, len) == 0 ? len : 0;
}

int UART_write_buffer_timeout(UART_Handle_t handle, const void *buff, int len, int)
{
    if (!handle) return -1;
    if (!buff || len <= 0) return 0;
    check_request(buff, len);
    return g_fail_sends ? -1 : len;
}

int UART_readBuff(UART_Handle_t, void *, int)
{
    return 0;
}

int UART_IsAlive(UART_Handle_t handle)
{
    return handle ? 1 : 0;
}

void UART_WaitData(UART_Handle_t, int ms)
{
    OS_MSleep((unsigned int)ms);
}

// The stand-in's device never goes away.
int UART_WaitPresent(UART_Handle_t handle, int)
{
    return handle ? 1 : 0;
}

void UART_SetPresenceHook(UART_PresenceHook_t) {}

void UART_Close(UART_Handle_t handle)
{
    standin_uart_t *u = static_cast<standin_uart_t *>(handle);
    if (!u) return;
    ring_release(u->ring);
    delete u;
}

// --- ftplib ------------------------------------------------------------------------
// The upload never leaves the process: the outcome is chosen by the target,
// and no file is read.

namespace
{
char g_ftp_dummy;
netbuf *const k_ftp_control = reinterpret_cast<netbuf *>(&g_ftp_dummy);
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
    if (nControl != k_ftp_control) fail("FtpLogin on a connection that was never made");
    return g_ftp_outcome >= 2;
}

int FtpMkdir(const char *, netbuf *nControl)
{
    if (nControl != k_ftp_control) fail("FtpMkdir on a connection that was never made");
    return 0; // "already there"
}

int FtpSetCallback(const FtpCallbackOptions *, netbuf *nControl)
{
    if (nControl != k_ftp_control) fail("FtpSetCallback on a connection that was never made");
    return 1;
}

int FtpPut(const char *input, const char *path, char, netbuf *nControl)
{
    if (!input || !path || nControl != k_ftp_control)
        fail("FtpPut without a file, a path or a connection");
    return g_ftp_outcome >= 3;
}

char *FtpLastResponse(netbuf *nControl)
{
    if (nControl != k_ftp_control) fail("FtpLastResponse on a connection that was never made");
    static char reply[] = "550 Refused by the stand-in.\r\n";
    return reply;
}

void FtpQuit(netbuf *nControl)
{
    if (nControl != k_ftp_control) fail("FtpQuit on a connection that was never made");
}
