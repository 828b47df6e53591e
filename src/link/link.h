// link: the control link to one board as an interface, so the device layer can
// be handed any link (the tool's UDP or serial link, a test's scripted one).
//
//   Reply       - what one exchange brought back: Data, Ack, Nak, Silent or Wrong
//   Awaited     - what a request waits for: its function, reply size, index echo
//   Link        - send (send-only), await, exchange (both), end_exchange, port_gone
//   link_make   - the link for a carrier: UDP (null device) or the serial device
//                 named; null when it cannot be opened (the reason is printed)
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "link_channel.h"

// One answer as the board gave it, the same shape whatever the carrier.
struct Reply {
    enum Kind { Data, Ack, Nak, Silent, Wrong };
    Kind kind = Silent;
    // Data: the payload, no more than the caller's reply size holds.
    std::vector<unsigned char> bytes;
    // The exchange result the carrier reports: a record's 4 header bytes plus
    // its payload; for an ACK or NAK 7 over UDP (the datagram) and 1 over the
    // serial line (its marker alone); 0 for silence, -1 for a wrong answer.
    // Operations hand it on as their result, so it keeps the carrier's count.
    int count = 0;
    bool interrupted = false; // Silent because Ctrl-C ended the wait
    std::string reason;       // Silent and Wrong: why, briefly
};

// What a request sent on the link waits for.
struct Awaited {
    int fn;                     // the function the answer must name
    int reply_size;             // longest payload the caller takes
    int wait_ms;                // one wait; the link's reply-wait setting may override it
    const reply_index_t *index; // the index a record must carry back, or null
};

class Link
{
  public:
    virtual ~Link() = default;
    // "udp" or "serial", as the trace names the carrier.
    virtual const char *carrier() const = 0;
    // Sends one complete message and returns at once: the bytes sent, -1 when
    // it did not go out, 0 when Ctrl-C held it back while the line settled.
    // Operations the board never answers stop here.
    virtual int send(const unsigned char *msg, int len, unsigned int dest) = 0;
    // Up to the link's number of waits for the answer to the message just sent;
    // the exchange is over afterwards.
    virtual Reply await(const Awaited &what) = 0;
    // Nothing more is awaited for the message just sent (a send-only call, or
    // a send that failed).
    virtual void end_exchange() = 0;
    // True while the serial port is gone (it is reopened when it comes back).
    virtual bool port_gone() const = 0;

    // Sends the request and waits for its answer; a request that did not go
    // out is a Wrong reply ("not sent") without any wait.
    Reply exchange(const std::vector<unsigned char> &request, unsigned int dest,
                   const Awaited &what);
};

std::unique_ptr<Link> link_make(const char *uart_dev);
