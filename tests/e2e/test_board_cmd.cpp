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
    EXPECT_EQ(r.err, "No board selected\n\rNo board selected\n\r");
}

TEST(BoardCmd, ShowsTheAddressOfTheUdpBoard)
{
    ToolResult r = run_ok("select \"127.0.0.1\"\nboard\nselect \"127.0.0.42\"\nbo\n");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.err, "Board 127.0.0.1, UDP port 3100\n\rBoard 127.0.0.42, UDP port 3100\n\r");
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
    EXPECT_TRUE(
        in_order(r.err, {"select: [" + dev + "]\n\r", "Board " + dev + ", serial 115200 8N1\n\r",
                         "Board 127.0.0.1, UDP port 3100\n\r", "select: [" + dev + "]\n\r",
                         "Board " + dev + ", serial 115200 8N1\n\r",
                         "cannot be opened; no board selected\n\r", "No board selected\n\r"}));
}

TEST(BoardCmd, ListedInHelpAfterTheOtherCommands)
{
    ToolResult r = run_ok("help\n");
    ASSERT_FALSE(r.timed_out);
    EXPECT_TRUE(in_order(r.out, {"sonybrx", "board"})) << r.out;
}

} // namespace
