// The console's record caches against a scripted board: an entry only ever
// holds what the board said, and a setter that cannot read the board's
// record first sends nothing.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app.h"
#include "app_cache.h"
#include "board_fixture.h"

namespace
{

class BoardCacheTest : public KemoBoardTest
{
  protected:
    void SetUp() override
    {
        KemoBoardTest::SetUp();
        session().board.reset(api);   // the caches read the session's board
        board_set_reply_wait(200, 1); // a silent board costs one short wait
    }
    void TearDown() override
    {
        session().board.release(); // the fixture owns it
        board_set_reply_wait(0, 0);
        KemoBoardTest::TearDown();
    }

    BoardCache<StreamParams, 8> streams{&Board::get_stream_params, "stream set-up of mux"};
};

// A stream set-up reply of mux 1: destination 10.0.0.9, the given port.
fake::bytes stream_reply(int port)
{
    return {
        1, 0,  2, 255, 255, 0, 2, 0, 10, 0, 0, 9, (unsigned char)port, (unsigned char)(port >> 8),
        0, 255};
}

TEST_F(BoardCacheTest, AnEntryHoldsOnlyWhatTheBoardSaid)
{
    // Each failure after a good read, whatever its kind, leaves the good record.
    const std::vector<fake::reply> failures = {fake::nak(), fake::ack(), fake::silence(),
                                               fake::app({1, 0, 2}) /* cut short */};
    for (const fake::reply &failure : failures) {
        board.clear();
        api->set_silence_count(0);
        board.script({fake::app(stream_reply(5004)), failure});
        ASSERT_TRUE(streams.fetch(1).ok());
        testing::internal::CaptureStderr();
        const Result<StreamParams> again = streams.fetch(1);
        testing::internal::GetCapturedStderr();
        EXPECT_FALSE(again.ok());
        EXPECT_EQ(streams[1].dst_port, 5004);
        EXPECT_STREQ(streams[1].dst_ip, "10.0.0.9");
        EXPECT_EQ(streams[1].audio_ch, -1);
    }
}

TEST_F(BoardCacheTest, ASetterWithoutTheBoardsRecordSaysSoAndSendsNothingMore)
{
    board.script({fake::nak()});
    testing::internal::CaptureStderr();
    EXPECT_TRUE(streams.refresh_failed("setstream", 1));
    const std::string err = fake::without_line_numbers(testing::internal::GetCapturedStderr());
    EXPECT_NE(err.find("setstream: the stream set-up of mux 1 could not be read from the board; "
                       "nothing sent\n"),
              std::string::npos)
        << err;
    // Only the read went out.
    ASSERT_EQ(board.requests().size(), 1u);
    EXPECT_EQ(board.requests()[0], fake::message(Fn::GetStreamingMux, {1}));
}

TEST_F(BoardCacheTest, AnIndexOutsideTheCacheAsksNothing)
{
    for (int index : {-1, 8, 255}) {
        testing::internal::CaptureStderr();
        EXPECT_TRUE(streams.refresh_failed("gstream", index));
        testing::internal::GetCapturedStderr();
    }
    EXPECT_TRUE(board.requests().empty());
}

} // namespace
