// fuzz_serial: the serial receive path. An arbitrary byte stream, cut into
// arbitrary pieces, goes through the reader's ring into the link's frame
// search, over a run of exchanges that each wait for a reply of some expected
// size to some function; bytes one exchange leaves on the line are searched
// by the next. Every answer the link reports must be a whole, checked frame
// for the awaited function that really came down the line, and its reply's
// kind, count and bytes must be that frame's.
//
// Input: ring, count, exchanges, then the stream as records (standin_carriers.h).
//   ring       0: the real ring size; n: a ring of 8n bytes, so the stream wraps
//   count      1 + (byte & 7) exchanges; bit 3 turns the frame trace on
//   exchange   expected payload size (2 bytes, signed, little-endian), function number
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "link.h"
#include "link_channel.h"
#include "standin.h"
#include "standin_carriers.h"
#include "uart.h"

namespace
{

struct exchange_t {
    int res_buff_size;
    int number;
};

void fail(const char *what, int result, const exchange_t &x)
{
    standin_fail("fuzz_serial: %s: result %d for size %d, function %d", what, result,
                 x.res_buff_size, x.number);
}

// Whether the line carried, somewhere, the frame the link reports: a reply
// of `size` bytes for the function whose payload starts as in response, or
// an ACK/NAK with the given mark naming it.
bool on_the_line(const exchange_t &x, int size, const unsigned char *response, int mark)
{
    const uint8_t *line;
    const size_t n = standin_line_bytes(&line);
    for (size_t p = 0; p + (size_t)size <= n; p++) {
        const uint8_t *f = line + p;
        if (f[0] != CMDMSG_SYNC || f[3] != size - CMDMSG_HEADER_SIZE) continue;
        if (cmdmsg_checksum(f, size) != f[2]) continue;
        if (mark) {
            if (f[1] == Fn::AckNak && f[4] == mark && f[5] == x.number) return true;
            continue;
        }
        int copied = size - CMDMSG_HEADER_SIZE;
        if (copied > x.res_buff_size) copied = x.res_buff_size;
        if (f[1] == x.number && memcmp(f + CMDMSG_HEADER_SIZE, response, (size_t)copied) == 0)
            return true;
    }
    return false;
}

// A reply's kind, count and bytes against what came down the line.
void check_reply(const exchange_t &x, const Reply &r)
{
    if (r.kind == Reply::Ack || r.kind == Reply::Nak) {
        if (r.count != 1) fail("ACK/NAK not counted as its marker", r.count, x);
        const int mark = r.kind == Reply::Ack ? CMDMSG_ACK : CMDMSG_NAK;
        if (!r.bytes.empty()) fail("ACK/NAK with bytes", r.count, x);
        if (!on_the_line(x, CMDMSG_ACK_SIZE, nullptr, mark))
            fail("ACK/NAK that never came down the line", r.count, x);
    } else if (r.kind == Reply::Data) {
        if (r.count < CMDMSG_HEADER_SIZE || r.count > x.res_buff_size + CMDMSG_HEADER_SIZE)
            fail("result outside the serial carrier's results", r.count, x);
        if ((int)r.bytes.size() != r.count - CMDMSG_HEADER_SIZE)
            fail("reply bytes not the frame's payload", r.count, x);
        static const unsigned char none = 0; // memcmp takes no null pointer, even for 0 bytes
        if (!on_the_line(x, r.count, r.bytes.empty() ? &none : r.bytes.data(), 0))
            fail("reply that never came down the line as a frame", r.count, x);
    } else if (r.kind == Reply::Silent ? r.count != 0 : r.count != -1) {
        fail("silence or wrong answer with a count", r.count, x);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    size_t pos = 0;
    auto byte = [&]() -> uint8_t { return pos < size ? data[pos++] : 0; };

    const uint8_t ring = byte();
    const uint8_t count_byte = byte();
    const int count = 1 + (count_byte & 7);
    exchange_t exchanges[8];
    for (int i = 0; i < count; i++) {
        uint8_t low = byte();
        uint8_t high = byte();
        exchanges[i].res_buff_size = (int16_t)(uint16_t)(low | high << 8);
        exchanges[i].number = byte();
    }

    standin_reset();
    standin_reset_records(data + pos, size - pos);
    standin_uart_ring_size(ring == 0 ? UART_RING_SIZE : 8 * ring);
    link_set_trace((count_byte & 8) != 0);

    std::unique_ptr<Link> link = link_make("ttyFUZZ0");
    if (!link) standin_fail("fuzz_serial: the stand-in serial port did not open");
    for (int i = 0; i < count; i++) {
        const exchange_t &x = exchanges[i];
        // The request tells the stand-in which function the fixed-up records answer.
        std::vector<unsigned char> request = {CMDMSG_SYNC, (unsigned char)x.number, 0, 0};
        request[2] = cmdmsg_checksum(request.data(), (int)request.size());
        const Reply r =
            link->exchange(request, 0x7F000001u, {x.number, x.res_buff_size, 1000, nullptr});
        if (r.kind == Reply::Wrong && r.reason == "not sent")
            fail("request not sent whole", r.count, x);
        check_reply(x, r);
    }
    link.reset();
    link_set_trace(0);
    return 0;
}
