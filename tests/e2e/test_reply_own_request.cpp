// A reply answers only its own request, seen from the command line: a test plays the
// board on UDP 127.0.0.1:3100 from the protocol's text, with the timings of a real board
// and network (a copy of a reply that lands while the next command waits, the record of
// another interface or mux in the exchange that reads one). A read-modify-write must then
// write back what it read of its own interface or mux, and nothing of another's.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace
{

// One datagram the board sends, delay_ms after the request came.
struct Send {
    Bytes bytes;
    int delay_ms = 0;
};

// The board: the n-th request (from 0) is answered by answers(n, request).
class PlayedBoard
{
  public:
    explicit PlayedBoard(std::function<std::vector<Send>(size_t, const Bytes &)> answers)
        : answers_(std::move(answers)), peer_("127.0.0.1", 3100)
    {
        if (peer_.ok()) thread_ = std::thread([this] { run(); });
    }
    ~PlayedBoard()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool ok() const { return peer_.ok(); }
    std::vector<Bytes> requests()
    {
        std::lock_guard<std::mutex> lock(mu_);
        return requests_;
    }

  private:
    struct Due {
        long long at;
        Bytes bytes;
        std::string addr;
        int port;
    };
    void run()
    {
        std::vector<Due> due;
        while (!stop_) {
            long long now = now_ms();
            for (size_t i = 0; i < due.size();) {
                if (due[i].at <= now) {
                    peer_.send_to(due[i].addr.c_str(), due[i].port, due[i].bytes);
                    due.erase(due.begin() + static_cast<long>(i));
                } else {
                    i++;
                }
            }
            Bytes req;
            std::string addr;
            int port = 0;
            if (!peer_.recv(req, 5, &addr, &port)) continue;
            size_t n;
            {
                std::lock_guard<std::mutex> lock(mu_);
                n = requests_.size();
                requests_.push_back(req);
            }
            for (const Send &s : answers_(n, req))
                due.push_back({now_ms() + s.delay_ms, s.bytes, addr, port});
        }
    }
    std::function<std::vector<Send>(size_t, const Bytes &)> answers_;
    UdpPeer peer_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<Bytes> requests_;
    std::thread thread_;
};

Bytes ack(int fn)
{
    return frame(255, {0xBB, static_cast<unsigned char>(fn), 0});
}

// eth0: manual 192.168.1.10, its DHCP range on 192.168.1.x; usb0: a DHCP server on 10.0.0.x.
const Bytes ETH0 = {0, 0, 1,   1,   192, 168, 1,   10,  255, 255, 255, 0,   192, 168,
                    1, 1, 192, 168, 1,   0,   192, 168, 1,   100, 192, 168, 1,   200};
const Bytes USB0 = {1, 1,   1,  2, 10, 0, 0,  1, 255, 0,   0,  0, 10, 0,
                    0, 254, 10, 0, 0,  0, 10, 0, 0,   100, 10, 0, 0,  200};
// "snetman 0" with 10.0.0.5/255.0.0.0 via 10.0.0.1 on eth0's record: the rest is eth0's.
const Bytes ETH0_WRITTEN = {0, 0, 1,   1,   10, 0, 0,   5,   255, 0,   0,   0,   10, 0,
                            0, 1, 192, 168, 1,  0, 192, 168, 1,   100, 192, 168, 1,  200};

// Mux m streams video channel m by RTP to 10.1.1.m:5000+m.
Bytes mux_record(unsigned char m)
{
    unsigned port = 5000u + m;
    return {m,
            0,
            m,
            255,
            255,
            0,
            2,
            0,
            10,
            1,
            1,
            m,
            static_cast<unsigned char>(port & 0xFF),
            static_cast<unsigned char>(port >> 8),
            0,
            0};
}
// "setstream 1" to 10.9.9.9:6000 on mux 1's record.
const Bytes MUX1_WRITTEN = {1, 0, 1, 255, 255, 0, 2, 0, 10, 9, 9, 9, 0x70, 0x17, 0, 0};

struct OwnCase {
    const char *name;
    std::string script;
    std::vector<std::vector<Send>> answers; // per request, in order
    int write_fn;
    Bytes written; // the payload the write must carry
};

void PrintTo(const OwnCase &c, std::ostream *os)
{
    *os << c.name;
}

const std::vector<OwnCase> kCases = {
    // "gnet 1" is answered twice, the copy 50 ms later, while "snetman 0" reads eth0.
    {"GnetCopyDuringSnetmanRead",
     "gnet 1\nsnetman 0 \"10.0.0.5\" \"255.0.0.0\" \"10.0.0.1\"\n",
     {{{frame(28, USB0)}, {frame(28, USB0), 50}}, {{frame(28, ETH0), 120}}, {{ack(27)}}},
     27,
     ETH0_WRITTEN},
    // The read of eth0 gets usb0's record first, then its own.
    {"OtherInterfaceRecordInSnetmanRead",
     "snetman 0 \"10.0.0.5\" \"255.0.0.0\" \"10.0.0.1\"\n",
     {{{frame(28, USB0)}, {frame(28, ETH0), 20}}, {{ack(27)}}},
     27,
     ETH0_WRITTEN},
    // "gstream 3" is answered twice while "setstream 1" reads mux 1.
    {"GstreamCopyDuringSetstreamRead",
     "gstream 3\nsetstream 1 \"10.9.9.9\" +6000\n",
     {{{frame(42, mux_record(3))}, {frame(42, mux_record(3)), 50}},
      {{frame(42, mux_record(1)), 120}},
      {{ack(41)}}},
     41,
     MUX1_WRITTEN},
    {"OtherMuxRecordInSetstreamRead",
     "setstream 1 \"10.9.9.9\" +6000\n",
     {{{frame(42, mux_record(3))}, {frame(42, mux_record(1)), 20}}, {{ack(41)}}},
     41,
     MUX1_WRITTEN},
};

class OwnAnswer : public ::testing::TestWithParam<OwnCase>
{
};

TEST_P(OwnAnswer, TheWriteCarriesItsOwnRecord)
{
    const OwnCase &c = GetParam();
    PlayedBoard board([&c](size_t n, const Bytes &) {
        return n < c.answers.size() ? c.answers[n] : std::vector<Send>{};
    });
    ASSERT_TRUE(board.ok());
    ToolResult r = run_tool(std::string(SELECT) + c.script);
    EXPECT_TRUE(ran_cleanly(r)) << r.err;
    std::vector<Bytes> got = board.requests();
    ASSERT_EQ(got.size(), c.answers.size()) << r.err;
    const Bytes &write = got.back();
    ASSERT_EQ(write.at(1), c.write_fn);
    EXPECT_EQ(hex(payload_of(write)), hex(c.written));
}

INSTANTIATE_TEST_SUITE_P(Udp, OwnAnswer, ::testing::ValuesIn(kCases), case_name<OwnCase>);

// A "gdate" answered twice, the copy 50 ms later, then a "gdate" the board never answers:
// the copy is not its answer.
TEST(OwnAnswerGdate, CopyIsNotTheNextAnswer)
{
    const Bytes date = frame(10, {10, 20, 30, 5, 6, 124});
    PlayedBoard board([&date](size_t n, const Bytes &) {
        return n == 0 ? std::vector<Send>{{date}, {date, 50}} : std::vector<Send>{};
    });
    ASSERT_TRUE(board.ok());
    ToolResult r = run_tool(std::string(SELECT) + "gdate\ngdate\n");
    EXPECT_TRUE(ran_with_status(r, 1)) << r.err;
    EXPECT_EQ(count_of(r.err + r.out, "date[5/6/2024]"), 1u) << r.out << r.err;
    EXPECT_NE(r.err.find("no answer from the board"), std::string::npos) << r.err;
}

} // namespace
