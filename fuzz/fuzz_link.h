// fuzz_link: a link whose board answers from the fuzz input. The device layer
// and everything above it take it in place of the UDP or serial link, so a
// fuzz target reaches every reply the Link interface can carry without
// standing in for sockets or the serial port.
//
//   fuzz_feed  - the reply records still to come, whether sends fail, and
//                every request sent (each followed by its destination)
//   fuzz_link  - checks every request it is handed; each await takes one record
//                and answers with the unit tests' reply of that kind (fake_link.h)
//
// Reply records, one after the other:
//   kind   1 byte: bits 0-2  0 Data, 1 Ack, 2 Nak, 3 Silent, 4 Wrong,
//                           5 Silent by Ctrl-C, 6-7 Data
//   size   Data: 1 byte, then that many payload bytes (fewer when the input ends)
// When the records run out the board stays silent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fake_link.h"
#include "link.h"
#include "link_channel.h"
#include "oslite.h"
#include "standin.h"

struct fuzz_feed {
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    bool fail_sends = false;   // every send reports -1, as on a dead carrier
    std::vector<uint8_t> sent; // every request, then its destination (4 bytes, high first)

    void reset(const uint8_t *records, size_t n)
    {
        data = records;
        size = records ? n : 0;
        pos = 0;
        fail_sends = false;
        sent.clear();
    }
    // Past the end every byte is 0.
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
};

class fuzz_link : public Link
{
  public:
    fuzz_link(fuzz_feed &feed, bool serial) : feed_(feed), serial_(serial) {}

    const char *carrier() const override { return serial_ ? "serial" : "udp"; }

    int send(const unsigned char *msg, int len, unsigned int dest) override
    {
        if (!msg || len < CMDMSG_HEADER_SIZE || len > CMDMSG_MAX_SIZE || msg[0] != CMDMSG_SYNC ||
            msg[3] != len - CMDMSG_HEADER_SIZE || msg[2] != cmdmsg_checksum(msg, len))
            standin_fail("fuzz_link: a request of %d bytes is no checked message", len);
        feed_.sent.insert(feed_.sent.end(), msg, msg + len);
        for (int shift = 24; shift >= 0; shift -= 8)
            feed_.sent.push_back((uint8_t)(dest >> shift));
        return feed_.fail_sends ? -1 : len;
    }

    Reply await(const Awaited &what) override
    {
        if (feed_.pos >= feed_.size) return silence(what);
        switch (feed_.byte() & 7) {
        case 1:
            return fake_link::ack(serial_);
        case 2:
            return fake_link::nak(serial_);
        case 3:
            return silence(what);
        case 4:
            return fake_link::wrong();
        case 5:
            // Ctrl-C ended the wait: the flag is up, as the real link leaves it.
            OS_SetInterrupt();
            return fake_link::interrupted();
        default: {
            fake_link::bytes payload;
            const size_t n = feed_.byte();
            for (size_t i = 0; i < n && feed_.pos < feed_.size; i++)
                payload.push_back(feed_.byte());
            // The link never hands over more payload than the caller takes.
            if ((int)payload.size() > what.reply_size)
                payload.resize(what.reply_size > 0 ? (size_t)what.reply_size : 0);
            return fake_link::data(payload);
        }
        }
    }

    void end_exchange() override {}
    bool port_gone() const override { return false; }

  private:
    // A silent board costs the whole wait on the simulated clock.
    static Reply silence(const Awaited &what)
    {
        if (what.wait_ms > 0) OS_MSleep((unsigned int)what.wait_ms);
        return fake_link::silent();
    }

    fuzz_feed &feed_;
    bool serial_;
};
