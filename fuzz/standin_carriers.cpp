// standin_carriers: the UDP sockets and the serial port with its reader
// thread as fuzz_reply and fuzz_serial see them. Those two fuzz the link's own
// datagram checks and serial frame search, which read the carriers, so the
// carriers themselves must be stood in for: whatever the board "sends" is
// taken from the reply records (standin_carriers.h). Every function of
// socket.h (but the resolver and the wake-up pipe, modules of their own) and
// of uart.h is defined here, for the same reason as oslite's in standin.cpp.
#include "standin_carriers.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <vector>

#include "link_channel.h"
#include "oslite.h"
#include "ringbuf.h"
#include "ringbuf_internal.h"
#include "socket.h"
#include "standin.h"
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

int g_last_number;
unsigned int g_last_dest;
bool g_fail_sends;
int g_ring_size = UART_RING_SIZE;
int g_other_records;             // datagrams "from elsewhere" so far: odd ones use another port
std::vector<uint8_t> g_line_log; // every byte the serial reader put into the ring

void fail(const char *what)
{
    standin_fail("standin: %s", what);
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
    if (m[2] != cmdmsg_checksum(m.data(), len)) fail("request with a wrong checksum");
    g_last_number = m[1];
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
        g_msg[2] = cmdmsg_checksum(g_msg.data(), (int)g_msg.size());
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
    if ((kind & 0x10) && n > 2) g_msg[2] = cmdmsg_checksum(g_msg.data(), (int)g_msg.size());
    return source;
}

} // namespace

// --- Control -----------------------------------------------------------------------

void standin_set_records(const uint8_t *records, size_t size)
{
    g_records = records;
    g_records_size = records ? size : 0;
    g_records_pos = 0;
}

void standin_reset_records(const uint8_t *records, size_t size)
{
    standin_set_records(records, size);
    g_msg.clear();
    g_msg_pos = 0;
    g_msg_source = REC_NONE;
    g_last_number = 0;
    g_last_dest = 0;
    g_fail_sends = false;
    g_ring_size = UART_RING_SIZE;
    g_other_records = 0;
    g_line_log.clear();
}

size_t standin_line_bytes(const uint8_t **bytes)
{
    *bytes = g_line_log.data();
    return g_line_log.size();
}

void standin_fail_sends(bool fail_sends)
{
    g_fail_sends = fail_sends;
}

void standin_uart_ring_size(int size)
{
    g_ring_size = size;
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
            OS_MSleep((unsigned int)(ms > 0 ? ms : 0));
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
