// The control link driven in-process against the real orvel-sim, over UDP and
// over its pseudo-terminal, once per fault mode of the simulator.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "link_internal.h"
#include "oslite.h"

namespace
{

const Bytes kPayload = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
const char *const kReply = "--reply=10=112233445566";

struct LinkCase {
    const char *name;
    bool serial;
    std::vector<std::string> faults; // extra simulator arguments
    int res_buff_size;
    int waiting_time;
    int result;
    Bytes response; // expected start of the response buffer
    int min_ms, max_ms;
};

const std::vector<LinkCase> kCases = {
    {"udp_normal", false, {}, 6, 1000, 10, kPayload, 0, 500},
    {"udp_silent", false, {"--fault=silent"}, 6, 300, 0, {}, 900, 1600},
    {"udp_ack", false, {"--fault=ack"}, 6, 1000, 7, {0xBB}, 0, 500},
    {"udp_nak", false, {"--fault=nak"}, 6, 1000, 7, {0xCC}, 0, 500},
    {"udp_badsum", false, {"--fault=badsum"}, 6, 1000, -1, {}, 0, 500},
    // A reply naming another function answers nothing asked: passed over.
    {"udp_otherfn_passed_over", false, {"--fault=otherfn"}, 6, 300, 0, {}, 900, 1600},
    {"udp_late_taken_by_a_later_wait",
     false,
     {"--fault=late", "--delay=450"},
     6,
     300,
     10,
     kPayload,
     400,
     1200},
    // A reply from another address than the board's is not listened to.
    {"udp_othersrc_dropped", false, {"--fault=othersrc"}, 6, 300, 0, {}, 900, 1600},
    {"serial_normal", true, {}, 6, 1000, 10, kPayload, 0, 500},
    {"serial_ack_three_expected", true, {"--fault=ack"}, 3, 1000, 1, {0xBB}, 0, 500},
    {"serial_nak_three_expected", true, {"--fault=nak"}, 3, 1000, 1, {0xCC}, 0, 500},
    // On the line a frame that does not add up cannot be told from noise:
    // its sync byte is passed over, and nothing else answers.
    {"serial_badsum_is_noise", true, {"--fault=badsum"}, 6, 300, 0, {}, 900, 1600},
    {"serial_otherfn_passed_over", true, {"--fault=otherfn"}, 6, 300, 0, {}, 900, 1600},
    {"serial_split_arrives_whole", true, {"--fault=split"}, 6, 1000, 10, kPayload, 100, 800},
    // Serial silence costs three of the operation's own waits, as on UDP.
    {"serial_silent", true, {"--fault=silent"}, 6, 300, 0, {}, 900, 1600},
    {"serial_late_taken_by_a_later_wait",
     true,
     {"--fault=late", "--delay=450"},
     6,
     300,
     10,
     kPayload,
     400,
     1200},
};

class SimLinkBase : public ::testing::Test
{
  protected:
    unsigned int *link = nullptr;
    SimProcess *sim = nullptr;

    void start(const LinkCase &c)
    {
        std::vector<std::string> args = {"--no-announce", kReply};
        if (c.serial) args.push_back("--serial");
        args.insert(args.end(), c.faults.begin(), c.faults.end());
        sim = new SimProcess(args);
        ASSERT_TRUE(sim->ok());
        OS_ClearInterrupt();
        link = link_open(c.serial ? sim->first_line.c_str() : nullptr);
        ASSERT_NE(link, nullptr);
    }
    void TearDown() override
    {
        link_close(link);
        delete sim;
    }
    int exchange(int fn, unsigned char *response, int res, int wait)
    {
        Bytes req = frame(fn);
        int sent = send_command(link, req.data(), (int)req.size(), 0x7F000001u);
        if (sent != (int)req.size()) return -100 - sent;
        return wait_response(link, response, res, wait, fn);
    }
};

class SimLink : public SimLinkBase, public ::testing::WithParamInterface<LinkCase>
{
};

TEST_P(SimLink, Exchange)
{
    const LinkCase &c = GetParam();
    start(c);
    if (HasFatalFailure()) return;
    unsigned char response[300];
    memset(response, 0x5A, sizeof response);
    long long t0 = now_ms();
    EXPECT_EQ(exchange(Fn::GetTimeAndDate, response, c.res_buff_size, c.waiting_time), c.result);
    long long took = now_ms() - t0;
    EXPECT_GE(took, c.min_ms);
    EXPECT_LE(took, c.max_ms);
    for (size_t i = 0; i < c.response.size(); i++)
        EXPECT_EQ(response[i], c.response[i]) << "byte " << i;
    for (size_t i = c.response.size(); i < sizeof response; i++)
        ASSERT_EQ(response[i], 0x5A) << "byte " << i << " written beyond the payload";
    ASSERT_TRUE(sim->wait_requests(1, 2000, Fn::GetTimeAndDate));
    EXPECT_EQ(sim->requests(Fn::GetTimeAndDate)[0], bytes("A5 0A AF 00"));
}

std::string case_name(const ::testing::TestParamInfo<LinkCase> &p)
{
    return p.param.name;
}

INSTANTIATE_TEST_SUITE_P(Link, SimLink, ::testing::ValuesIn(kCases), case_name);

// Every reply twice: over UDP and over serial the stale copy is discarded
// before the next request goes out, so it never answers a later request.
TEST_F(SimLinkBase, UdpDuplicateIsDiscardedBeforeTheNextRequest)
{
    start({"udp_dup", false, {"--fault=dup"}, 6, 1000, 0, {}, 0, 0});
    if (HasFatalFailure()) return;
    unsigned char r[16];
    EXPECT_EQ(exchange(Fn::GetTimeAndDate, r, 6, 1000), 10);
    usleep(100000);
    EXPECT_EQ(exchange(Fn::GetVersion, r, 4, 1000), 8);
    usleep(100000);
    EXPECT_EQ(exchange(Fn::GetTimeAndDate, r, 6, 1000), 10);
    EXPECT_EQ(0, memcmp(r, kPayload.data(), 6));
}

TEST_F(SimLinkBase, SerialDuplicateIsDiscardedBeforeTheNextRequest)
{
    // Two different dates: the second request must get the second one.
    start({"serial_dup",
           true,
           {"--fault=dup", "--reply", "10=" + hx(kPayload) + ",0B151F06077D"},
           6,
           1000,
           0,
           {},
           0,
           0});
    if (HasFatalFailure()) return;
    unsigned char r[16];
    EXPECT_EQ(exchange(Fn::GetTimeAndDate, r, 6, 1000), 10);
    EXPECT_EQ(0, memcmp(r, kPayload.data(), 6));
    usleep(100000);
    memset(r, 0, sizeof r);
    EXPECT_EQ(exchange(Fn::GetTimeAndDate, r, 6, 1000), 10);
    EXPECT_EQ(hex(Bytes(r, r + 6)), "0B 15 1F 06 07 7D");
    // The copy of the second reply is all that waits: the first's was dropped.
    usleep(100000);
    EXPECT_EQ(UART_GetSize_buff(reinterpret_cast<ControlInit_t *>(link)->uart_handle), 10);
}

TEST_F(SimLinkBase, SerialSilenceEndsOnCtrlC)
{
    start({"serial_silent", true, {"--fault=silent"}, 6, 1000, 0, {}, 0, 0});
    if (HasFatalFailure()) return;
    std::thread press([] {
        usleep(300000);
        OS_SetInterrupt();
    });
    unsigned char r[16];
    long long t0 = now_ms();
    EXPECT_EQ(exchange(Fn::GetTimeAndDate, r, 6, 1000), WAIT_RESPONSE_INTERRUPTED);
    press.join();
    EXPECT_LT(now_ms() - t0, 1000);
    OS_ClearInterrupt();
}

TEST_F(SimLinkBase, SerialBoardVanishes)
{
    start({"serial_gone", true, {}, 6, 1000, 0, {}, 0, 0});
    if (HasFatalFailure()) return;
    unsigned char r[16];
    EXPECT_EQ(exchange(Fn::GetTimeAndDate, r, 6, 1000), 10);
    UART_Handle_t h = reinterpret_cast<ControlInit_t *>(link)->uart_handle;
    testing::internal::CaptureStderr();
    sim->kill_now();
    long long end = now_ms() + 3000;
    while (UART_IsAlive(h) && now_ms() < end)
        usleep(5000);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(UART_IsAlive(h), 0);
    EXPECT_EQ(link_port_gone(link), 1);
    // The loss is the caller's to tell, in its own words.
    EXPECT_EQ(err.find("CyclicGetData"), std::string::npos) << err;
    // The send waits for the port as long as the answer would be waited for,
    // then fails, so no wait is started.
    link_set_reply_wait(200, 1);
    Bytes req = frame(Fn::GetTimeAndDate);
    long long t0 = now_ms();
    EXPECT_EQ(send_command(link, req.data(), (int)req.size(), 0), -1);
    EXPECT_GE(now_ms() - t0, 190);
    link_set_reply_wait(0, 3);
}

} // namespace
