// A reply answers only its own request. The board here is played from the protocol's
// text, with the timings a real network and a real board produce: a copy of a reply that
// arrives while the next request waits, a reply that comes after the tool gave up, a
// record of another mux or interface than the one asked for, a datagram cut short. Each
// next operation must show its own answer, or say it had none.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "board.h"
#include "board_calls.h"
#include "board_fixture.h"
#include "fake_board.h"
#include "link_channel.h"

namespace
{

typedef std::function<int(Board &, std::string &)> probe_t;

probe_t get_date = [](Board &k, std::string &out) {
    int h = -9, mi = -9, s = -9, d = -9, mo = -9, y = -9;
    int ret = board_call::get_time_and_date(k, h, mi, s, d, mo, y);
    out = std::to_string(d) + "/" + std::to_string(mo) + "/" + std::to_string(y) + " " +
          std::to_string(h) + ":" + std::to_string(mi) + ":" + std::to_string(s);
    return ret;
};

probe_t get_version = [](Board &k, std::string &out) {
    out = "-";
    return board_call::get_version(k, out);
};

probe_t get_net(int net)
{
    return [net](Board &k, std::string &out) {
        int usb = -9, en = -9, mode = -9;
        char t[6][20] = {"-", "-", "-", "-", "-", "-"};
        int ret =
            board_call::get_network(k, net, usb, en, mode, t[0], t[1], t[2], t[3], t[4], t[5]);
        out = std::to_string(usb) + " " + std::to_string(en) + " " + std::to_string(mode);
        for (auto &text : t)
            out += std::string(" ") + text;
        return ret;
    };
}

probe_t get_stream(int mux)
{
    return [mux](Board &k, std::string &out) {
        int ab = -9, v = -9, a = -9, d = -9, ni = -9, p = -9, m = -9, port = -9, u = -9, disp = -9;
        char ip[16] = "-";
        int ret = board_call::get_stream_params(k, mux, ab, v, a, d, ni, p, m, port, ip, u, disp);
        out = std::to_string(v) + " " + std::to_string(p) + " " + ip + ":" + std::to_string(port);
        return ret;
    };
}

const fake::bytes DATE_A = {10, 20, 30, 5, 6, 124}; // 5/6/2024 10:20:30
const fake::bytes DATE_B = {11, 21, 31, 7, 8, 125}; // 7/8/2025 11:21:31
const std::string SHOWN_B = "7/8/2025 11:21:31";

// An interface record: eth0 manual on 192.168.1.x, usb0 a DHCP server on 10.0.0.x.
fake::bytes net_record(int net)
{
    if (net == 0)
        return {0, 0, 1, 1, 192, 168, 1, 10, 255, 255, 255, 0, 192, 168,
                1, 1, 0, 0, 0,   0,   0, 0,  0,   0,   0,   0, 0,   0};
    return {1, 1,   1,  2, 10, 0, 0,  1, 255, 0,   0,  0, 10, 0,
            0, 254, 10, 0, 0,  0, 10, 0, 0,   100, 10, 0, 0,  200};
}
const std::string ETH0 = "0 1 1 192.168.1.10 255.255.255.0 192.168.1.1 0.0.0.0 0.0.0.0 0.0.0.0";

// A stream record of mux m: video channel m, protocol 2, to 10.1.1.m:5000+m.
fake::bytes stream_record(int m)
{
    unsigned port = 5000u + (unsigned)m;
    return {(unsigned char)m,
            0,
            (unsigned char)m,
            255,
            255,
            0,
            2,
            0,
            10,
            1,
            1,
            (unsigned char)m,
            (unsigned char)(port & 0xFF),
            (unsigned char)(port >> 8),
            0,
            0};
}
const std::string MUX1 = "1 2 10.1.1.1:5001";

struct PairCase {
    const char *name;
    probe_t first, second;
    fake::reply first_reply, second_reply;
    int second_ret;
    std::string second_out;
};

const PairCase PAIRS[] = {
    // The board answers gdate twice, the copy 50 ms later, when the next gdate waits.
    {"DuplicateLandsInTheNextGdate", get_date, get_date, fake::again(fake::app(DATE_A), 50),
     fake::late(fake::app(DATE_B), 120), 10, SHOWN_B},
    // The same, the copy 0.3 s late.
    {"ReplyThreeTenthsLateLandsInTheNextGdate", get_date, get_date,
     fake::again(fake::app(DATE_A), 300), fake::late(fake::app(DATE_B), 400), 10, SHOWN_B},
    // The first gdate gets its answer only after its three waits are over.
    {"ReplyAfterTheToolGaveUp", get_date, get_date, fake::late(fake::app(DATE_A), 3150),
     fake::late(fake::app(DATE_B), 250), 10, SHOWN_B},
    // A copy of "gnet 1"'s record while interface 0 is read (the read of "snetman 0").
    {"Gnet1CopyDuringTheReadOfInterface0", get_net(1), get_net(0),
     fake::again(fake::app(net_record(1)), 50), fake::late(fake::app(net_record(0)), 120), 32,
     ETH0},
    // The record of interface 1 comes first in the very exchange that reads interface 0.
    {"Interface1RecordBeforeInterface0s", get_net(0), get_net(0), fake::app(net_record(0)),
     fake::after({fake::message(Fn::GetNetworkInterface, net_record(1))}, fake::app(net_record(0))),
     32, ETH0},
    // Mux 3's record copied into the read of mux 1 (the read of a read-modify-write).
    {"Mux3CopyDuringTheReadOfMux1", get_stream(3), get_stream(1),
     fake::again(fake::app(stream_record(3)), 50), fake::late(fake::app(stream_record(1)), 120), 20,
     MUX1},
    {"Mux3RecordBeforeMux1s", get_stream(1), get_stream(1), fake::app(stream_record(1)),
     fake::after({fake::message(Fn::GetStreamingMux, stream_record(3))},
                 fake::app(stream_record(1))),
     20, MUX1},
    // A 4-byte version cut to 2 bytes on the way (read as 2 bytes it would be 3.4.6.6.7),
    // then the whole reply.
    {"CutDatagramIsNoShortReply", get_version, get_version, fake::app({0xD2, 0x04, 0, 0}),
     fake::after({{0xA5, Fn::GetVersion, 0xA6, 4, 0x6B, 0x87}}, fake::app({0x6B, 0x87, 0x01, 0})),
     8, "1.0.0.2.03"},
};

class OwnAnswer : public KemoBoardTest, public testing::WithParamInterface<PairCase>
{
};

TEST_P(OwnAnswer, SecondOperationShowsItsOwnAnswer)
{
    const PairCase &c = GetParam();
    board.script({c.first_reply, c.second_reply});
    std::string first, second;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    c.first(*api, first);
    int ret = c.second(*api, second);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ret, c.second_ret);
    EXPECT_EQ(second, c.second_out);
    EXPECT_EQ(api->last_outcome(), BOARD_OUTCOME_OK);
    EXPECT_EQ(board.requests().size(), 2u);
}

std::string pair_name(const testing::TestParamInfo<PairCase> &info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Udp, OwnAnswer, testing::ValuesIn(PAIRS), pair_name);

// A copy of a setter's ACK, 50 ms after the first, while the next setter waits for its
// answer: that setter's own answer, a NAK 120 ms after its request, is what counts.
struct SetterCase {
    const char *name;
    std::function<int(Board &)> set;
};

const SetterCase SETTERS[] = {
    {"sdate", [](Board &k) { return board_call::set_time_and_date(k, 1, 2, 3, 4, 5, 2026); }},
    {"reboot", [](Board &k) { return board_call::reboot_system(k); }},
    {"scsicng", [](Board &k) { return board_call::set_csi_config(k, 1, 2); }},
    {"sencqialty",
     [](Board &k) { return board_call::set_video_encoding_quality(k, 0, 1, 3000, 30); }},
    {"sfrmrate", [](Board &k) { return board_call::set_video_frame_rate(k, 1, 1, 5); }},
    {"fastenc", [](Board &k) { return board_call::set_fastenc(k, 0, 7, 80, 30, 45, 36); }},
    {"ssensorinfo",
     [](Board &k) {
         int dev = 0, mode = 1;
         return board_call::set_sensor_mode_by_i(k, dev, mode);
     }},
    {"snet",
     [](Board &k) {
         char ip[] = "10.0.0.5", mask[] = "255.0.0.0", gw[] = "10.0.0.1", none[] = "";
         return board_call::set_network(k, 0, 0, 1, 1, ip, mask, gw, none, none, none);
     }},
};

class AckCopy : public KemoBoardTest, public testing::WithParamInterface<SetterCase>
{
};

TEST_P(AckCopy, AnswersNotTheNextSetter)
{
    const SetterCase &c = GetParam();
    board.script({fake::again(fake::ack(), 50), fake::late(fake::nak(), 120)});
    testing::internal::CaptureStderr();
    c.set(*api);
    EXPECT_EQ(api->last_outcome(), BOARD_OUTCOME_OK);
    int ret = c.set(*api);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ret, -1);
    EXPECT_EQ(api->last_outcome(), BOARD_OUTCOME_NAK);
    EXPECT_NE(err.find("the board answered NAK"), std::string::npos) << err;
}

std::string setter_name(const testing::TestParamInfo<SetterCase> &info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Udp, AckCopy, testing::ValuesIn(SETTERS), setter_name);

// A datagram cut short of its length byte and nothing after it is silence, not a
// temperature made of what arrived (the board's value was 22, the cut left "2").
TEST_F(KemoBoardTest, CutDatagramAloneIsSilence)
{
    board.script({fake::raw({0xA5, Fn::GetTemperature, 0x4A, 5, 0x32})});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int ret = board_call::get_temperature(*api);
    fflush(stdout);
    testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(api->last_outcome(), BOARD_OUTCOME_SILENT);
    EXPECT_EQ(out.find("temperature("), std::string::npos) << out;
}

// Every exchange goes out from a port of its own, so the board's answer to an earlier
// request can only reach a closed port.
TEST_F(KemoBoardTest, EachExchangeSendsFromAFreshPort)
{
    board.script({fake::app(DATE_A), fake::app(DATE_B), fake::app(DATE_A)});
    std::string out;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; i++)
        get_date(*api, out);
    testing::internal::GetCapturedStderr();
    std::vector<int> ports = board.ports();
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_NE(ports[0], ports[1]);
    EXPECT_NE(ports[1], ports[2]);
}

} // namespace
