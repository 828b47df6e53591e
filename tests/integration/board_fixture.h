// board_fixture: the device API over the real control link, against the fake board of
// fake_board.h (UDP 127.0.0.1:3100, in the test executable's private network namespace).
//
//   KemoBoardTest  fixture: a scripted fake board (board) and a fresh Board talking to it
//                  (api), with the UDP carrier, addressed to 127.0.0.1, silence count 0
#pragma once

#include <gtest/gtest.h>

#include "board.h"
#include "board_notes.h"
#include "fake_board.h"
#include "link_channel.h"

class KemoBoardTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake::private_network());
        ASSERT_TRUE(board.start());
        api = new Board;
        ASSERT_TRUE(api->linked());
        api->set_address(0x7F000001);
    }
    void TearDown() override { delete api; } // closes the link

    fake::board board;
    Board *api = nullptr;
};
