// The device API's request pattern through the real control link against a fake board:
// which answers count as a reply, what each operation then returns, how the silence count
// moves, and what happens without a link.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "board.h"
#include "board_calls.h"
#include "board_fixture.h"
#include "fake_board.h"
#include "link.h"
#include "link_channel.h"
#include "oslite.h"

namespace
{

class KemoRequest : public KemoBoardTest
{
};

// An operation of each result variant: reply test "nonzero", reply test "positive"
// (with ACK normalisation), and "0 or -1".
struct Variant {
    const char *name;
    std::function<int(Board &)> call;
};
const Variant REBOOT = {"reboot_system", [](Board &k) { return board_call::reboot_system(k); }};
const Variant SET_TIME = {"set_time_and_date", [](Board &k) {
                              return board_call::set_time_and_date(k, 1, 2, 3, 4, 5, 2024);
                          }};
const Variant STATUS = {"get_update_status", [](Board &k) {
                            int status = 0;
                            return board_call::get_update_status(k, status);
                        }};

fake::bytes bad_checksum(int number)
{
    fake::bytes m = fake::message(number, {1});
    m[2] ^= 0xFF;
    return m;
}

struct ResultCase {
    Variant op;
    fake::reply reply;
    int counter_before;
    int expected_ret;
    int counter_after;
};

TEST_F(KemoRequest, ResultConventionByReplyKind)
{
    const ResultCase cases[] = {
        // "nonzero": every answer, a malformed one included, is a reply.
        {REBOOT, fake::app({0}), 0, 5, 0},
        {REBOOT, fake::app({}), 1, 4, 0},
        {REBOOT, fake::ack(), 2, 7, 0},
        {REBOOT, fake::nak(), 0, -1, 0}, // a refusal is a failure the board reported
        {REBOOT, fake::raw(bad_checksum(Fn::Reboot)), 2, -1, 0},
        {REBOOT, fake::app({0}), 3, 5, 0}, // the answer after the silence gives the normal result
        {REBOOT, fake::app({0}), 7, 5, 0},
        // "positive": a malformed or foreign answer counts as silence.
        {SET_TIME, fake::app({0}), 0, 5, 0},
        {SET_TIME, fake::ack(), 2, 7, 0}, // over UDP the ACK result 7 is never normalised
        {SET_TIME, fake::nak(), 0, -1, 0},
        {SET_TIME, fake::raw(bad_checksum(Fn::SetTimeAndDate)), 0, -1, 1},
        // A reply or ACK for another function answers nothing asked: the link passes
        // over it and the wait ends in silence.
        {SET_TIME, fake::raw(fake::message(Fn::GetVersion, {0})), 1, 0, 2},
        {SET_TIME, fake::app({0, 0}), 0, -1, 1}, // one byte longer than resp_size
        {SET_TIME, fake::raw(fake::ack_message(Fn::Reboot, 0xBB)), 2, -1, 3},
        // "0 or -1".
        {STATUS, fake::app({1}), 0, 0, 0},
        {STATUS, fake::raw(bad_checksum(Fn::GetUpdateStatus)), 2, 0, 0},
        {STATUS, fake::app({1}), 3, 0, 0},
    };
    for (const ResultCase &c : cases) {
        SCOPED_TRACE(std::string(c.op.name) + " from counter " + std::to_string(c.counter_before) +
                     ", reply kind " + std::to_string(c.reply.kind));
        board.clear();
        board.script({c.reply});
        api->set_silence_count(c.counter_before);
        EXPECT_EQ(c.op.call(*api), c.expected_ret);
        EXPECT_EQ(api->silence_count(), c.counter_after);
        EXPECT_EQ(board.requests().size(), 1u);
    }
}

// Only a status reply sets status: a marker or a malformed reply leaves it as it was.
TEST_F(KemoRequest, UpdateStatusTakesOnlyAStatusByte)
{
    const struct {
        fake::reply reply;
        int ret;
        int status;
    } cases[] = {
        {fake::app({2}), 0, 2},
        {fake::ack(), -1, 42},
        {fake::nak(), -1, 42},
        {fake::raw(bad_checksum(Fn::GetUpdateStatus)), 0, 42},
    };
    testing::internal::CaptureStderr();
    for (const auto &c : cases) {
        board.clear();
        board.script({c.reply});
        int status = 42;
        EXPECT_EQ(board_call::get_update_status(*api, status), c.ret);
        EXPECT_EQ(status, c.status);
    }
    testing::internal::GetCapturedStderr();
    // The guarded maintenance selector changes nothing on the wire.
    EXPECT_EQ(board.requests().back(), fake::message(Fn::GetUpdateStatus, {}));
}

// Three silent exchanges bring every waiting operation to -1; the next reply brings the
// counter back to 0 and its operation returns its normal result. About 9 s.
TEST_F(KemoRequest, ThreeSilentExchangesThenRecovery)
{
    int status = 42;
    board.script(
        {fake::silence(), fake::silence(), fake::silence(), fake::app({0x6B, 0x87, 0x01, 0x00})});
    EXPECT_EQ(board_call::reboot_system(*api), 0);
    EXPECT_EQ(api->silence_count(), 1);
    EXPECT_EQ(board_call::get_update_status(*api, status), 0);
    EXPECT_EQ(status, 42); // nothing decoded
    EXPECT_EQ(api->silence_count(), 2);
    EXPECT_EQ(board_call::set_time_and_date(*api, 1, 2, 3, 4, 5, 2024), -1);
    EXPECT_EQ(api->silence_count(), 3);
    std::string version = "unchanged";
    EXPECT_EQ(board_call::get_version(*api, version), 8);
    EXPECT_EQ(version, "1.0.0.2.03");
    EXPECT_EQ(api->silence_count(), 0);
    EXPECT_EQ(board.requests().size(), 4u);
}

// Ctrl-C during the wait is its own outcome, not silence: the board is not
// counted as silent, and the operation's result is that of a wait that took nothing.
TEST_F(KemoRequest, CtrlCDuringTheWaitIsNotSilence)
{
    board.script({fake::silence()});
    api->set_silence_count(1);
    OS_ClearInterrupt();
    std::thread press([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        OS_SetInterrupt();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(board_call::reboot_system(*api), 0);
    press.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
    OS_ClearInterrupt();
    EXPECT_EQ(api->last_outcome(), BOARD_OUTCOME_INTERRUPTED);
    EXPECT_EQ(api->silence_count(), 1);
}

// get_mux_state keeps its plain wait result when the counter stands at 3 or more. About 3 s.
TEST_F(KemoRequest, MuxStateIgnoresTheCounterRule)
{
    api->set_silence_count(3);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(board_call::get_mux_state(*api), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");
    EXPECT_NE(fake::without_line_numbers(err).find("get_mux_state.N wait response error\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(api->silence_count(), 4);
}

TEST_F(KemoRequest, SonyPassThroughObeysButNeverMovesTheCounter)
{
    char text[200] = "8101044700000000FF";
    api->set_silence_count(3);
    board.script({fake::app({'9', '0', '4', '1', 'F', 'F'})});
    EXPECT_EQ(board_call::sonybrx(*api, text, sizeof text), -1);
    EXPECT_STREQ(text, "9041FF"); // the reply still lands
    EXPECT_EQ(api->silence_count(), 3);

    api->set_silence_count(1);
    board.script({fake::raw(bad_checksum(Fn::GetSonyResponse))});
    EXPECT_EQ(board_call::sonybrx(*api, text, sizeof text), -1);
    EXPECT_STREQ(text, "9041FF");
    EXPECT_EQ(api->silence_count(), 1);
}

TEST_F(KemoRequest, FireAndForgetNeverWaitsNorCounts)
{
    const struct {
        const char *name;
        std::function<int(Board &)> call;
        int length;
    } cases[] = {
        {"set_record_params",
         [](Board &k) { return board_call::set_record_params(k, 0, 0, 0, 0, 0, 0); }, 26},
        {"set_record_operation", [](Board &k) { return board_call::set_record_operation(k, 0, 1); },
         6},
        {"set_cyclic_trigger", [](Board &k) { return board_call::set_cyclic_trigger(k, 0); }, 5},
        {"set_data_src_param",
         [](Board &k) { return board_call::set_data_src_param(k, 0, 0, 0, 0, 0, 0, 0, 0, 1); }, 17},
        {"format_device", [](Board &k) { return board_call::format_device(k, 0, 2); }, 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        api->set_silence_count(2);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(c.call(*api), c.length);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
        EXPECT_EQ(api->silence_count(), 2);
    }
}

// Without a link nothing is sent or awaited and the counter stays; the results follow
// each operation's rule.
TEST_F(KemoRequest, NoLink)
{
    Board unlinked{std::unique_ptr<Link>()};
    int a = 7, b = 7;
    std::string name = "unchanged";
    char text[32] = "81090002FF";
    const struct {
        const char *name;
        std::function<int()> call;
        int counter_before;
        int expected_ret;
        int counter_after;
    } cases[] = {
        {"reboot_system", [&] { return board_call::reboot_system(unlinked); }, 1, -1, 1},
        {"get_update_status", [&] { return board_call::get_update_status(unlinked, a); }, 1, 0, 1},
        {"get_update_status at 3", [&] { return board_call::get_update_status(unlinked, a); }, 3,
         -1, 3},
        {"get_csi_config", [&] { return board_call::get_csi_config(unlinked, a, b); }, 0, 0, 0},
        {"get_camera_config", [&] { return board_call::get_camera_config(unlinked, 0, 0, name); },
         0, -1, 0},
        {"set_record_operation", [&] { return board_call::set_record_operation(unlinked, 0, 1); },
         2, -1, 2},
        {"sonybrx", [&] { return board_call::sonybrx(unlinked, text, sizeof text); }, 0, -1, 0},
        // get_mux_state waits even after the failed send, and counts the silence.
        {"get_mux_state", [&] { return board_call::get_mux_state(unlinked); }, 1, -1, 2},
    };
    testing::internal::CaptureStdout();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        unlinked.set_silence_count(c.counter_before);
        EXPECT_EQ(c.call(), c.expected_ret);
        EXPECT_EQ(unlinked.silence_count(), c.counter_after);
    }
    fflush(stdout);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(a, 7);
    EXPECT_EQ(b, 7);
    EXPECT_EQ(name, "unchanged");
    EXPECT_STREQ(text, "81090002FF");
    EXPECT_TRUE(board.requests().empty());
}

} // namespace
