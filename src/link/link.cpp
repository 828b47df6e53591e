// link: the two carriers' links behind the Link interface. The carriers'
// record, their waits and the trace live in link_channel.cpp; here their
// results become replies of one shape.
#include "link.h"

#include "link_internal.h"

Reply Link::exchange(const std::vector<unsigned char> &request, unsigned int dest,
                     const Awaited &what)
{
    const int sent = send(request.data(), (int)request.size(), dest);
    if (sent == (int)request.size()) return await(what);
    end_exchange();
    Reply r;
    r.kind = Reply::Wrong;
    r.count = -1;
    r.reason = "not sent";
    return r;
}

namespace
{

// What a wait result and the kind of frame taken make of one answer.
Reply reply_of(int ret, int answer_type, const std::vector<unsigned char> &payload, int size)
{
    Reply r;
    r.count = ret;
    if (ret == WAIT_RESPONSE_INTERRUPTED) {
        r.count = 0;
        r.interrupted = true;
        r.reason = "interrupted";
    } else if (ret == 0) {
        r.reason = "no reply";
    } else if (ret < 0) {
        r.kind = Reply::Wrong;
        r.reason = "not a valid answer";
    } else if (answer_type == MSG_TYPE_ACK) {
        r.kind = Reply::Ack;
    } else if (answer_type == MSG_TYPE_NAK) {
        r.kind = Reply::Nak;
    } else {
        r.kind = Reply::Data;
        const int held = ret - CMDMSG_HEADER_SIZE < size ? ret - CMDMSG_HEADER_SIZE : size;
        r.bytes.assign(payload.begin(), payload.begin() + (held > 0 ? held : 0));
    }
    return r;
}

// Both carriers share the link record and its wait loop; what differs
// between them sits in the carrier's function table, chosen at the opening.
class ChannelLink : public Link
{
  public:
    explicit ChannelLink(unsigned int *sys) : sys_(sys) {}
    ~ChannelLink() override { link_close(sys_); }
    ChannelLink(const ChannelLink &) = delete;
    ChannelLink &operator=(const ChannelLink &) = delete;

    int send(const unsigned char *msg, int len, unsigned int dest) override
    {
        return send_command(sys_, msg, len, dest);
    }
    Reply await(const Awaited &what) override
    {
        const int size = what.reply_size > 0 ? what.reply_size : 0;
        // One byte more than asked: an ACK or NAK marks byte 0 even when no
        // payload is taken.
        std::vector<unsigned char> payload((size_t)size + 1);
        const int ret = wait_response_index(sys_, payload.data(), what.reply_size, what.wait_ms,
                                            what.fn, what.index);
        return reply_of(ret, reinterpret_cast<ControlInit_t *>(sys_)->answer_type, payload, size);
    }
    void end_exchange() override { link_end_exchange(sys_); }

  protected:
    unsigned int *sys_;
};

class UdpLink final : public ChannelLink
{
  public:
    using ChannelLink::ChannelLink;
    const char *carrier() const override { return "udp"; }
    bool port_gone() const override { return false; }
};

class SerialLink final : public ChannelLink
{
  public:
    using ChannelLink::ChannelLink;
    const char *carrier() const override { return "serial"; }
    bool port_gone() const override { return link_port_gone(sys_) != 0; }
};

} // namespace

std::unique_ptr<Link> link_make(const char *uart_dev)
{
    unsigned int *sys = link_open(uart_dev);
    if (!sys) return nullptr;
    if (uart_dev) return std::make_unique<SerialLink>(sys);
    return std::make_unique<UdpLink>(sys);
}
