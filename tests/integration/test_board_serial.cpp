// The device API over the serial carrier, where the link reports an ACK or NAK as 1
// instead of 7 and a reply as the size its frame gives itself: markers are told from
// data the same way, the one-byte acknowledged setters turn an ACK into 0, and a frame
// too short for its record decodes nothing. A pseudo-terminal stands for the line.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "board.h"
#include "board_calls.h"
#include "fake_board.h"
#include "link_channel.h"
#include "output.h"

// The link's own steps (the port opened, each send) are part of what these
// tests read: those show with --verbose.
static const bool verbose_steps = [] {
    out_set_verbose(true);
    return true;
}();

namespace
{

// Answers one request on the line with the given bytes, once the whole request is in.
class LineBoard
{
  public:
    bool open()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return false;
        dev_ = ptsname(master_);
        return true;
    }
    ~LineBoard()
    {
        if (thread_.joinable()) thread_.join();
        if (master_ >= 0) close(master_);
    }
    const std::string &dev() const { return dev_; }

    void answer_next(const fake::bytes &reply)
    {
        thread_ = std::thread([this, reply] {
            fake::bytes got;
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (std::chrono::steady_clock::now() < end &&
                   (got.size() < 4 || got.size() < 4u + got[3])) {
                pollfd p = {master_, POLLIN, 0};
                if (poll(&p, 1, 20) != 1) continue;
                unsigned char b[300];
                ssize_t n = read(master_, b, sizeof b);
                if (n > 0) got.insert(got.end(), b, b + n);
            }
            request_ = got;
            if (write(master_, reply.data(), reply.size()) != (ssize_t)reply.size())
                request_.clear();
        });
    }
    fake::bytes request()
    {
        if (thread_.joinable()) thread_.join();
        return request_;
    }

  private:
    int master_ = -1;
    std::string dev_;
    std::thread thread_;
    fake::bytes request_;
};

struct SerialCase {
    const char *name;
    int fn;
    std::function<int(Board &, std::string &)> call;
    fake::bytes reply; // the whole message on the line
    int expected_ret;
    board_outcome_t outcome;
    std::string out;
    std::string err_line; // stderr besides the link's send line, "name.N" for the source line
};

fake::bytes ack(int fn)
{
    return fake::ack_message(fn, 0xBB);
}
fake::bytes nak(int fn)
{
    return fake::ack_message(fn, 0xCC);
}

fake::bytes cat(fake::bytes a, const fake::bytes &b)
{
    for (unsigned char x : b)
        a.push_back(x);
    return a;
}

auto set_date = [](Board &k, std::string &) {
    return board_call::set_time_and_date(k, 1, 2, 3, 4, 5, 2024);
};
auto set_csi = [](Board &k, std::string &) { return board_call::set_csi_config(k, 1, 2); };
auto get_rate = [](Board &k, std::string &out) {
    int m = -9, t = -9;
    int ret = board_call::get_video_frame_rate(k, 1, m, t);
    out = std::to_string(m) + " " + std::to_string(t);
    return ret;
};
auto get_status = [](Board &k, std::string &out) {
    int st = -9;
    int ret = board_call::get_update_status(k, st);
    out = std::to_string(st);
    return ret;
};

class KemoSerial : public testing::TestWithParam<SerialCase>
{
};

TEST_P(KemoSerial, Answer)
{
    const SerialCase &c = GetParam();
    LineBoard line;
    ASSERT_TRUE(line.open());
    testing::internal::CaptureStderr();
    {
        Board api(line.dev().c_str());
        ASSERT_TRUE(api.linked());
        api.set_silence_count(2);
        line.answer_next(c.reply);
        std::string out;
        EXPECT_EQ(c.call(api, out), c.expected_ret);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(api.last_outcome(), c.outcome);
        EXPECT_EQ(api.silence_count(), 0);
        EXPECT_EQ(line.request().at(1), c.fn);
    }
    std::string err = fake::without_line_numbers(testing::internal::GetCapturedStderr());
    std::string opened = "Uart Open Success, Port(" + line.dev() + ") Speed(115200) \n";
    std::string sent = "send_command.N send msg, ret(";
    ASSERT_EQ(err.compare(0, opened.size(), opened), 0) << err;
    err.erase(0, opened.size());
    ASSERT_EQ(err.compare(0, sent.size(), sent), 0) << err;
    err.erase(0, err.find("\n") + 1);
    EXPECT_EQ(err, c.err_line);
}

const SerialCase CASES[] = {
    {"AckToOneByteSetterIsZero", Fn::SetTimeAndDate, set_date, ack(Fn::SetTimeAndDate), 0,
     BOARD_OUTCOME_OK, "", ""},
    {"AckToSetterWithoutReply", Fn::SetCsiConfig, set_csi, ack(Fn::SetCsiConfig), 1,
     BOARD_OUTCOME_OK, "", ""},
    {"NakToSetter", Fn::SetCsiConfig, set_csi, nak(Fn::SetCsiConfig), -1, BOARD_OUTCOME_NAK, "",
     "set_csi_config.N the board answered NAK\n"},
    {"DataDecoded", Fn::GetVideoFrameRate, get_rate,
     fake::message(Fn::GetVideoFrameRate, {1, 1, 5, 0}), 8, BOARD_OUTCOME_OK, "1 5", ""},
    {"AckWhereDataWasAsked", Fn::GetVideoFrameRate, get_rate, ack(Fn::GetVideoFrameRate), -1,
     BOARD_OUTCOME_ACK_NO_DATA, "-9 -9",
     "get_video_frame_rate.N the board answered ACK without data\n"},
    {"NakWhereDataWasAsked", Fn::GetUpdateStatus, get_status, nak(Fn::GetUpdateStatus), -1,
     BOARD_OUTCOME_NAK, "-9", "get_update_status.N the board answered NAK\n"},
    {"StatusByteLikeAMarkerIsData", Fn::GetUpdateStatus, get_status,
     fake::message(Fn::GetUpdateStatus, {0xBB}), 0, BOARD_OUTCOME_OK, "187", ""},
    // The frame's own length byte tells how much the board sent.
    {"ShortestDataDecoded", Fn::GetVideoFrameRate, get_rate,
     fake::message(Fn::GetVideoFrameRate, {1, 1, 5}), 7, BOARD_OUTCOME_OK, "1 5", ""},
    {"DataCutShort", Fn::GetVideoFrameRate, get_rate, fake::message(Fn::GetVideoFrameRate, {1, 1}),
     -1, BOARD_OUTCOME_SHORT, "-9 -9",
     "get_video_frame_rate.N the board's reply is too short (2 of 3 bytes)\n"},
    // The record of another mux answers some other request: passed over, the right one taken.
    {"RecordOfAnotherMuxPassedOver", Fn::GetVideoFrameRate, get_rate,
     cat(fake::message(Fn::GetVideoFrameRate, {2, 0, 9, 0}),
         fake::message(Fn::GetVideoFrameRate, {1, 1, 5, 0})),
     8, BOARD_OUTCOME_OK, "1 5", ""},
    {"EmptyStatus", Fn::GetUpdateStatus, get_status, fake::message(Fn::GetUpdateStatus, {}), -1,
     BOARD_OUTCOME_SHORT, "-9",
     "get_update_status.N the board's reply is too short (0 of 1 bytes)\n"},
};

std::string case_name(const testing::TestParamInfo<SerialCase> &param)
{
    return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Serial, KemoSerial, testing::ValuesIn(CASES), case_name);

} // namespace
