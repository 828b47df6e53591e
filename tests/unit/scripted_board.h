// scripted_board: the device API against a board played behind a scripted link,
// for unit tests that need only the board's answers (no socket, no root).
//
//   scripted::board  - takes fake::reply answers (fake_reply.h), one per request,
//                      and records every request; the answer is judged the way
//                      the UDP link judges a datagram from the board
//   KemoBoardTest    fixture: a scripted board (board) and a fresh Board over it
//                    (api), addressed to 127.0.0.1, silence count 0
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

#include "board.h"
#include "board_notes.h"
#include "fake_reply.h"
#include "link.h"
#include "link_channel.h"

namespace scripted
{

class board : public Link
{
  public:
    void script(const std::vector<fake::reply> &replies)
    {
        script_.insert(script_.end(), replies.begin(), replies.end());
    }
    std::vector<fake::bytes> requests() const { return requests_; }
    void clear()
    {
        requests_.clear();
        script_.clear();
    }

    const char *carrier() const override { return "udp"; }
    int send(const unsigned char *msg, int len, unsigned int) override
    {
        requests_.push_back(fake::bytes(msg, msg + len));
        return len;
    }
    Reply await(const Awaited &what) override
    {
        if (script_.empty() || requests_.empty()) return Reply();
        const fake::reply r = script_.front();
        script_.pop_front();
        const int fn = requests_.back()[1];
        switch (r.kind) {
        case fake::reply::APP:
            return judge(fake::message(fn, r.data), what);
        case fake::reply::ACK:
            return judge(fake::ack_message(fn, 0xBB), what);
        case fake::reply::NAK:
            return judge(fake::ack_message(fn, 0xCC), what);
        case fake::reply::RAW:
            return judge(r.data, what);
        default:
            return Reply();
        }
    }
    void end_exchange() override {}
    bool port_gone() const override { return false; }

  private:
    // A datagram from the board, by the link's own classification: a message
    // cut short is passed over (silence here, as nothing else comes).
    static Reply judge(const fake::bytes &m, const Awaited &what)
    {
        const int len = (int)m.size();
        Reply r;
        if (len >= 4 && len < 4 + m[3]) return r;
        switch (get_message_type(m.data(), len, what.fn, what.reply_size + 4)) {
        case MSG_TYPE_APP: {
            int payload = len - 4 < m[3] ? len - 4 : m[3];
            r.kind = Reply::Data;
            r.count = 4 + payload;
            if (payload > what.reply_size) payload = what.reply_size;
            r.bytes.assign(m.begin() + 4, m.begin() + 4 + payload);
            return r;
        }
        case MSG_TYPE_ACK:
        case MSG_TYPE_NAK:
            r.kind = m[4] == 0xBB ? Reply::Ack : Reply::Nak;
            r.count = len;
            return r;
        default:
            r.kind = Reply::Wrong;
            r.count = -1;
            return r;
        }
    }

    std::deque<fake::reply> script_;
    std::vector<fake::bytes> requests_;
};

} // namespace scripted

class KemoBoardTest : public testing::Test
{
  protected:
    KemoBoardTest() : owned_(std::make_unique<scripted::board>()), board(*owned_) {}
    void SetUp() override
    {
        api = new Board(std::move(owned_)); // the Board owns the link from here
        api->set_address(0x7F000001);
    }
    void TearDown() override { delete api; }

    std::unique_ptr<scripted::board> owned_;
    scripted::board &board;
    Board *api = nullptr;
};
