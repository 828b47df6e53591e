// Streaming and encoding commands end to end: orvel-test against orvel-sim,
// request bytes as the simulator logged them and the exact lines printed.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace
{

// "starts" with no values, with 1 0 1 and with eight positive values: the payloads in order.
std::vector<Bytes> starts_payloads()
{
    std::vector<Bytes> want;
    for (int mux = 0; mux < 8; mux++) // no values: eight stops
        want.push_back({(unsigned char)mux, 0});
    want.push_back({0, 1}); // 1 0 1: starts of 0 and 2 first
    want.push_back({2, 1});
    for (int mux : {1, 3, 4, 5, 6, 7})
        want.push_back({(unsigned char)mux, 0});
    for (int mux = 0; mux < 8; mux++) // eight positive values: no stop
        want.push_back({(unsigned char)mux, 1});
    return want;
}

const std::vector<AppCase> kCases = {
    AppCase("NoBoardSelectedSendsNothing")
        .no_select()
        .type("sstreamparam 1\nsetstream 1\ngstream 1\nstarts 1\nfastenc\ngfastenc\n"
              "sencqialty\ngencqialty\nsfrmrate\ngfrmrate\n")
        .err_count(NO_BOARD, 10)
        .exits(1)
        .sends_nothing_else()
        .out_lacks({"set_mux", "mux_id:"}),
    // The board reports for mux 1: auto bits 1, video 5, audio 6, data 7,
    // interface 2, protocol 3, mode 4, 10.0.0.1:1234, serial port 9, display 10.
    // Sent back: auto bits, video, audio, data 0; interface 2 and mode 4 as
    // reported; protocol 0; empty destination; port 1234; serial port and display 0.
    AppCase("SstreamparamWithOnlyMuxKeepsBoardInterfaceAndMode")
        .sim({"--reply",
              "42=0101050607020304"
              "0A000001"
              "D204"
              "090A",
              "--reply", "41=ack"})
        .type("sstreamparam 1\n")
        .sends(42, {{1}})
        .sends(41, {{1, 0, 0, 0, 0, 2, 0, 4, 0, 0, 0, 0, 0xD2, 0x04, 0, 0}})
        .out({"mux_id: 1 \nauto_bits: 0 \nvideo: 0 \naudio: 0 \ndata: 0 \nprotocol: 0 \ndst_ip:  \n"
              "dst_port: 1234  \ndisplay: 0\n"}),
    // The board reports audio and data channel -1 (255), serial port 7 and
    // display -1; the destination changes, serial port and display go out as 0.
    // The second reply is what the board then holds.
    AppCase("SetstreamSendsBoardEntryWithNewDestination")
        .sim({"--reply", "42=010000FFFF00020000000000000007FF,010000FFFF000200C0A801148C130000",
              "--reply", "41=ack"})
        .type("setstream 1 \"192.168.1.20\" +5004\ngstream 1\n")
        .sends_count(42, 2)
        .sends(41, {{1, 0, 0, 255, 255, 0, 2, 0, 192, 168, 1, 20, 0x8C, 0x13, 0, 0}})
        .out({"Stream Params:\nmux: 1\nAuto bits: 0\nVideo ch: 0\nAudio ch: -1\nData ch: -1\n"
              "protocol: 2\ndisplay: 0\nDestination Port: 5004\nDestination IP: 192.168.1.20\n"}),
    // The board answers for mux 99, the one id that is sent.
    // The board has eight muxes, 0 to 7.
    AppCase("MuxIdsOutsideTheBoardsAreRefused")
        .sim({"--reply", "42=0701050607020304"
                         "0A000001"
                         "D204"
                         "090A"})
        .exits(1)
        .type("sstreamparam +100 1 1 1\nsetstream -1 \"10.0.0.1\"\ngstream 8\ngstream 7\n")
        .err({"sstreamparam: mux_id +100 (100) is out of range (0 to 7); nothing sent\n",
              "setstream: mux_id -1 is out of range (0 to 7); nothing sent\n",
              "gstream: mux_id 8 is out of range (0 to 7); nothing sent\n"})
        .err_count("nothing sent", 3)
        .sends(42, {{7}})
        .sends(41, {})
        .out_count("Stream Params:", 1)
        .out_lacks({"mux_id:"}),
    // An ACK over UDP is a 7-byte reply.
    AppCase("StartsSendsStartsBeforeStops")
        .sim({"--reply", "43=ack"})
        .type("starts\nstarts 1 0 1\nstarts 1 1 1 1 1 1 1 1\n")
        .sends(43, starts_payloads())
        .out({"7 = set_mux(0x0) \n", "7 = set_mux(0x5) \n", "7 = set_mux(0xff) \n"}),
    AppCase("FastencScalesWithIntegerDivision")
        .sim({"--reply", "38=ack"})
        .type("fastenc\nfastenc 1 3 +8050 +25 +1927 +1083\n")
        .sends(38, {{0, 7, 80, 30, 45, 36}, {1, 3, 80, 25, 240, 135}})
        .out({"7= set fast_encode mux(0) bits(0x7) kbitrate(8000) fps(30) w(360) h(288)\n",
              "7= set fast_encode mux(1) bits(0x3) kbitrate(8050) fps(25) w(1927) h(1083)\n"}),
    // 4 header bytes and 6 payload bytes.
    AppCase("GfastencScalesBack")
        .sim({"--reply", "39=0207501E2D24"})
        .type("gfastenc 2\n")
        .sends(39, {{2}})
        .out({"10 = get fast encode mux(2) kbitrate(8000) fps(30) w(360) h(288)\n"}),
    // The second set takes the defaults. Two blanks before the line end in the
    // set line, one in the get line.
    AppCase("EncodingQualitySetAndGet")
        .sim({"--reply", "47=00", "--reply", "48=0302D0071900"})
        .type("sencqialty 0 1 +3000 +30\nsencqialty\ngencqialty 3\n")
        .sends(47, {{0, 1, 0xB8, 0x0B, 0x1E}, {0, 1, 0xB8, 0x0B, 0x1E}})
        .sends(48, {{3}})
        .out({"5 = set_encq mux(0) mode(1) bitrate(3000) gop(30)  \n",
              "5 = set_encq mux(0) mode(1) bitrate(3000) gop(30)  \n",
              "10 = get_encq mux(3) mode(2) bitrate(2000) gop(25) \n"}),
    AppCase("FrameRateSetAndGet")
        .sim({"--reply", "49=00", "--reply", "50=02010500"})
        .type("sfrmrate 2 1 +5\nsfrmrate\ngfrmrate 2\n")
        .sends(49, {{2, 1, 5, 0}, {0, 0, 30, 0}})
        .sends(50, {{2}})
        .out({"5 = set frate mux(2),mode(1),time_laps(5)\n",
              "5 = set frate mux(0),mode(0),time_laps(30)\n",
              "8 = get frate mux(2),mode(1),time_laps(5)\n"}),
    // No canned replies: the simulated board keeps what was set.
    AppCase("SetThenGetThroughTheBoard")
        .type("sencqialty 4 2 +1500 +50\ngencqialty 4\nsfrmrate 4 1 +12\ngfrmrate 4\n"
              "fastenc 4 1 +4000 +20 +640 +480\ngfastenc 4\n")
        .out({"get_encq mux(4) mode(2) bitrate(1500) gop(50) \n",
              "get frate mux(4),mode(1),time_laps(12)\n",
              "get fast encode mux(4) kbitrate(4000) fps(20) w(640) h(480)\n"}),
};

class AppStreamTable : public ::testing::TestWithParam<AppCase>
{
};

TEST_P(AppStreamTable, Run)
{
    run_app_case(GetParam());
}

INSTANTIATE_TEST_SUITE_P(AppStream, AppStreamTable, ::testing::ValuesIn(kCases),
                         case_name<AppCase>);

TEST(AppStream, SstreamparamWithAllArguments)
{
    SimProcess sim({"--reply", "41=ack"});
    ASSERT_TRUE(sim.ok());
    ToolResult r = run_ok(std::string(SELECT) + "sstreamparam 2 1 -1 2 \"192.168.1.20\" +5004\n");
    ASSERT_FALSE(r.timed_out);
    ASSERT_TRUE(sim.wait_requests(1, 2000, 41));
    std::vector<Bytes> set = payloads(sim, 41);
    ASSERT_EQ(set.size(), 1u);
    ASSERT_EQ(set[0].size(), 16u);
    const Bytes fixed = {2, 0, 1, 0xFF, 0};
    EXPECT_EQ(hex(Bytes(set[0].begin(), set[0].begin() + 5)), hex(fixed));
    EXPECT_EQ(set[0][6], 2);
    EXPECT_EQ(hex(Bytes(set[0].begin() + 8, set[0].end())), "C0 A8 01 14 8C 13 00 00");
    EXPECT_NE(
        r.out.find("mux_id: 2 \nauto_bits: 0 \nvideo: 1 \naudio: -1 \ndata: 0 \nprotocol: 2 \n"
                   "dst_ip: 192.168.1.20 \ndst_port: 5004  \ndisplay: 0\n"),
        std::string::npos)
        << r.out;
}

} // namespace
