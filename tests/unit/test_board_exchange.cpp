// The device core over a scripted link: what each kind of reply makes of an
// operation (result, outcome, silence count, decoded values), what goes out on
// the link, and when the core waits. No socket, no serial line, no root.
#include <gtest/gtest.h>

#include <functional>

#include "board.h"
#include "board_calls.h"
#include "fake_link.h"
#include "link_channel.h"

namespace
{

using fake_link::bytes;

// get_video_frame_rate for mux 1 (a "nonzero" operation wanting data), its two
// decoded values after the call.
int frame_rate(Board &b, std::string &out)
{
    int mode = -9, laps = -9;
    const int ret = board_call::get_video_frame_rate(b, 1, mode, laps);
    out = std::to_string(mode) + " " + std::to_string(laps);
    return ret;
}

// set_time_and_date: a "positive" setter whose one-byte ACK over serial reads 0.
int set_date(Board &b, std::string &out)
{
    out = "-";
    return board_call::set_time_and_date(b, 1, 2, 3, 4, 5, 2024);
}

// set_csi_config: a "positive" setter answered by an ACK alone.
int set_csi(Board &b, std::string &out)
{
    out = "-";
    return board_call::set_csi_config(b, 1, 2);
}

struct ReplyCase {
    const char *name;
    const char *carrier;
    std::function<int(Board &, std::string &)> call;
    Reply reply;
    int count_before;
    int expected_ret;
    board_outcome_t outcome;
    int count_after;
    std::string out;
    std::string err; // the stderr line, line number left out
};

std::string without_line(const std::string &err)
{
    const size_t dot = err.find('.');
    const size_t space = err.find(' ');
    if (dot == std::string::npos || space == std::string::npos || dot > space) return err;
    return err.substr(0, dot) + err.substr(space);
}

class BoardReply : public testing::TestWithParam<ReplyCase>
{
};

TEST_P(BoardReply, Outcome)
{
    const ReplyCase &c = GetParam();
    fake_link::Link *link = nullptr;
    Board board(fake_link::make(link, c.carrier));
    board.set_silence_count(c.count_before);
    link->script({c.reply});
    std::string out;
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.call(board, out), c.expected_ret);
    EXPECT_EQ(without_line(testing::internal::GetCapturedStderr()), c.err);
    EXPECT_EQ(board.last_outcome(), c.outcome);
    EXPECT_EQ(board.silence_count(), c.count_after);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(link->waits.size(), 1u);
}

const ReplyCase REPLY_CASES[] = {
    {"Data", "udp", frame_rate, fake_link::data({1, 1, 5, 0}), 2, 8, BOARD_OUTCOME_OK, 0, "1 5",
     ""},
    // Three payload bytes make the same count as an ACK over UDP: the kind
    // tells them apart, not the size or the first byte.
    {"DataTheSizeOfAnAck", "udp", frame_rate, fake_link::data({0xBB, 0, 0}), 0, 7, BOARD_OUTCOME_OK,
     0, "0 0", ""},
    {"DataTooShort", "udp", frame_rate, fake_link::data({1, 1}), 0, -1, BOARD_OUTCOME_SHORT, 0,
     "-9 -9", "get_video_frame_rate the board's reply is too short (2 of 3 bytes)\n"},
    {"AckWhereDataWasAsked", "serial", frame_rate, fake_link::ack(true), 1, -1,
     BOARD_OUTCOME_ACK_NO_DATA, 0, "-9 -9",
     "get_video_frame_rate the board answered ACK without data\n"},
    {"NakWhereDataWasAsked", "udp", frame_rate, fake_link::nak(), 1, -1, BOARD_OUTCOME_NAK, 0,
     "-9 -9", "get_video_frame_rate the board answered NAK\n"},
    // An ACK counts as its carrier counts it; over serial the one-byte
    // acknowledged setters then report 0.
    {"AckToSetterOverUdp", "udp", set_date, fake_link::ack(false), 0, 7, BOARD_OUTCOME_OK, 0, "-",
     ""},
    {"AckToSetterOverSerial", "serial", set_date, fake_link::ack(true), 0, 0, BOARD_OUTCOME_OK, 0,
     "-", ""},
    {"AckToAckOnlySetterOverSerial", "serial", set_csi, fake_link::ack(true), 0, 1,
     BOARD_OUTCOME_OK, 0, "-", ""},
    {"NakToSetter", "serial", set_csi, fake_link::nak(true), 0, -1, BOARD_OUTCOME_NAK, 0, "-",
     "set_csi_config the board answered NAK\n"},
    {"Silence", "udp", frame_rate, fake_link::silent(), 1, 0, BOARD_OUTCOME_SILENT, 2, "-9 -9", ""},
    {"ThirdSilence", "udp", frame_rate, fake_link::silent(), 2, -1, BOARD_OUTCOME_SILENT, 3,
     "-9 -9", ""},
    // A wrong answer still shows a "nonzero" operation that the board is there...
    {"WrongToNonzero", "udp", frame_rate, fake_link::wrong(), 2, -1, BOARD_OUTCOME_WRONG, 0,
     "-9 -9", ""},
    // ...and counts as silence for a "positive" one.
    {"WrongToPositive", "udp", set_csi, fake_link::wrong(), 2, -1, BOARD_OUTCOME_WRONG, 3, "-", ""},
    // Ctrl-C is no silence of the board.
    {"Interrupted", "udp", frame_rate, fake_link::interrupted(), 1, 0, BOARD_OUTCOME_INTERRUPTED, 1,
     "-9 -9", ""},
};

std::string reply_case_name(const testing::TestParamInfo<ReplyCase> &p)
{
    return p.param.name;
}

INSTANTIATE_TEST_SUITE_P(Kinds, BoardReply, testing::ValuesIn(REPLY_CASES), reply_case_name);

class BoardCore : public testing::Test
{
  protected:
    fake_link::Link *link = nullptr;
    Board board{fake_link::make(link)};
};

// The request goes to the board's address as one checked message; the wait
// names the function, the reply size and the index the record must carry back.
TEST_F(BoardCore, RequestOnTheLink)
{
    board.set_address(0x7F000001);
    std::string out;
    frame_rate(board, out);
    ASSERT_EQ(link->sent.size(), 1u);
    const unsigned char check = (unsigned char)(0xA5 + Fn::GetVideoFrameRate + 1 + 1);
    EXPECT_EQ(link->sent[0].message, bytes({0xA5, Fn::GetVideoFrameRate, check, 1, 1}));
    EXPECT_EQ(link->sent[0].dest, 0x7F000001u);
    ASSERT_EQ(link->waits.size(), 1u);
    EXPECT_EQ(link->waits[0].fn, Fn::GetVideoFrameRate);
    EXPECT_EQ(link->waits[0].reply_size, 4);
    EXPECT_EQ(link->waits[0].wait_ms, 1000);
    EXPECT_EQ(link->indexes[0], bytes({1}));
}

// An operation the board never answers only sends: no wait, the exchange ended,
// the silence count left alone.
TEST_F(BoardCore, SendOnlyNeverWaits)
{
    board.set_silence_count(2);
    EXPECT_EQ(board_call::set_record_operation(board, 0, 1), 6);
    EXPECT_EQ(link->sent.size(), 1u);
    EXPECT_TRUE(link->waits.empty());
    EXPECT_EQ(link->ends, 1);
    EXPECT_EQ(board.silence_count(), 2);
}

// A request that did not go out is not waited for, unless its operation waits
// anyway; a port gone meanwhile is its own outcome.
TEST_F(BoardCore, FailedSend)
{
    link->send_result = -1;
    std::string out;
    testing::internal::CaptureStderr();
    EXPECT_EQ(frame_rate(board, out), -1);
    EXPECT_TRUE(link->waits.empty());
    EXPECT_EQ(link->ends, 1);
    EXPECT_EQ(board.last_outcome(), BOARD_OUTCOME_SEND_FAILED);

    testing::internal::CaptureStdout();
    EXPECT_EQ(board_call::get_mux_state(board), 0);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(link->waits.size(), 1u);
    EXPECT_EQ(board.silence_count(), 1);

    link->gone = true;
    EXPECT_EQ(frame_rate(board, out), -1);
    EXPECT_EQ(board.last_outcome(), BOARD_OUTCOME_PORT_GONE);
}

// Silence while the serial port is gone says so.
TEST_F(BoardCore, SilenceWithThePortGone)
{
    link->gone = true;
    std::string out;
    EXPECT_EQ(frame_rate(board, out), 0);
    EXPECT_EQ(board.last_outcome(), BOARD_OUTCOME_PORT_GONE);
    EXPECT_TRUE(board.port_gone());
}

// The serial refusal of an update comes from the carrier the link names.
TEST(BoardCarrier, UpdateRefusedOverSerial)
{
    fake_link::Link *link = nullptr;
    Board board(fake_link::make(link, "serial"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(board.update_version("/nonexistent").code, -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(board.last_outcome(), BOARD_OUTCOME_REFUSED);
    EXPECT_TRUE(link->sent.empty());
}

} // namespace
