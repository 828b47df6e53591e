// fake_link: a scripted link for unit tests of the device layer: no sockets,
// no serial line, no root.
//
//   fake_link::Link     - answers each await with the next scripted Reply (an
//                         empty script is silence) and records every message sent,
//                         where it went, each wait asked for and each exchange's end
//   fake_link::data/ack/nak/silent/wrong/interrupted - one scripted Reply each;
//                         ack and nak count as the carrier would: 7 over UDP, 1 serial
//   fake_link::make     - a Board's link, with the fake kept by the test
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "link.h"

namespace fake_link
{

typedef std::vector<unsigned char> bytes;

inline Reply data(const bytes &payload)
{
    Reply r;
    r.kind = Reply::Data;
    r.bytes = payload;
    r.count = 4 + (int)payload.size();
    return r;
}
inline Reply marker(Reply::Kind kind, bool serial)
{
    Reply r;
    r.kind = kind;
    r.count = serial ? 1 : 7;
    return r;
}
inline Reply ack(bool serial = false)
{
    return marker(Reply::Ack, serial);
}
inline Reply nak(bool serial = false)
{
    return marker(Reply::Nak, serial);
}
inline Reply silent()
{
    Reply r;
    r.reason = "no reply";
    return r;
}
inline Reply wrong()
{
    Reply r;
    r.kind = Reply::Wrong;
    r.count = -1;
    r.reason = "bad checksum";
    return r;
}
inline Reply interrupted()
{
    Reply r = silent();
    r.interrupted = true;
    return r;
}

class Link : public ::Link
{
  public:
    explicit Link(const char *carrier = "udp") : carrier_(carrier) {}

    // What a send returns; the message's length when negative.
    int send_result = -1000;
    bool gone = false; // what port_gone() says

    struct Sent {
        bytes message;
        unsigned int dest;
    };
    std::vector<Sent> sent;     // every message, in order
    std::vector<Awaited> waits; // every await, in order (index copied below)
    std::vector<bytes> indexes; // the index each await asked for (empty: none)
    int ends = 0;               // end_exchange calls

    void script(const std::vector<Reply> &replies)
    {
        script_.insert(script_.end(), replies.begin(), replies.end());
    }

    const char *carrier() const override { return carrier_.c_str(); }
    int send(const unsigned char *msg, int len, unsigned int dest) override
    {
        sent.push_back({bytes(msg, msg + len), dest});
        return send_result == -1000 ? len : send_result;
    }
    Reply await(const Awaited &what) override
    {
        waits.push_back(what);
        bytes ix;
        if (what.index)
            for (int i = 0; i < what.index->len; i++)
                ix.push_back(what.index->bytes[i]);
        indexes.push_back(ix);
        if (script_.empty()) return silent();
        Reply r = script_.front();
        script_.pop_front();
        // The link never hands over more payload than the caller takes.
        if ((int)r.bytes.size() > what.reply_size) r.bytes.resize((size_t)what.reply_size);
        return r;
    }
    void end_exchange() override { ends++; }
    bool port_gone() const override { return gone; }

  private:
    std::string carrier_;
    std::deque<Reply> script_;
};

// A link for a Board; the test keeps the returned pointer to script and read it.
inline std::unique_ptr<::Link> make(Link *&keep, const char *carrier = "udp")
{
    auto link = std::make_unique<Link>(carrier);
    keep = link.get();
    return link;
}

} // namespace fake_link
