// "board" tells where commands go: the address and UDP port, the serial device
// and its speed, or that no board is selected; it follows every selection.
#include <string>

#include <gtest/gtest.h>

#include "harness.h"

namespace
{

TEST(BoardCmd, NoBoardAtStartAndAfterDeselect)
{
    ToolResult r = run_ok("board\nselect \"127.0.0.1\"\nselect \"\"\nboard\n");
    ASSERT_FALSE(r.timed_out);
    // The answer of "board", not a failure: on stdout.
    EXPECT_EQ(r.out, "No board selected\nNo board selected\n");
    EXPECT_EQ(r.err, "");
}

TEST(BoardCmd, ShowsTheAddressOfTheUdpBoard)
{
    ToolResult r = run_ok("select \"127.0.0.1\"\nboard\nselect \"127.0.0.42\"\nbo\n");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "Board 127.0.0.1, UDP port 3100\nBoard 127.0.0.42, UDP port 3100\n");
    EXPECT_EQ(r.err, "");
}

TEST(BoardCmd, FollowsSelectionBetweenCarriers)
{
    SimProcess serial({"--no-announce", "--serial"});
    ASSERT_TRUE(serial.ok());
    const std::string dev = serial.first_line;
    ToolResult r = run_tool("uart_select \"" + dev + "\"\nboard\nselect \"127.0.0.1\"\nboard\n" +
                            "uart_select\nboard\nuart_select \"/dev/orvel-no-such-port\"\nboard\n");
    ASSERT_FALSE(r.timed_out);
    EXPECT_TRUE(no_sanitizer_report(r.err));
    EXPECT_EQ(r.status, 1); // the port that cannot be opened is a failed command
    EXPECT_EQ(r.out, "Board " + dev + ", serial 115200 8N1\nBoard 127.0.0.1, UDP port 3100\n" +
                         "Board " + dev + ", serial 115200 8N1\nNo board selected\n");
    EXPECT_EQ(r.err, "stdin:7: UART Open failed!\n"
                     "stdin:7: uart_select: /dev/orvel-no-such-port cannot be opened; no board "
                     "selected\n");
}

TEST(BoardCmd, ListedInHelpAfterTheOtherCommands)
{
    ToolResult r = run_ok("help\n");
    ASSERT_FALSE(r.timed_out);
    EXPECT_TRUE(in_order(r.out, {"sonybrx", "board"})) << r.out;
}

} // namespace
