// The latest selection decides the carrier: "select" and "uart_select" each
// take effect fully, whatever was selected before; a serial port that cannot
// be opened leaves no board selected; a port that vanished can be selected
// again once it is back; a firmware update needs a board selected by address.
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace
{

std::string uart_select(const std::string &dev)
{
    return "uart_select \"" + dev + "\"\n";
}

// Mux numbers tell which request went where.
std::vector<int> muxes_asked(const SimProcess &sim)
{
    std::vector<int> m;
    for (const Bytes &p : payloads(sim, 50))
        m.push_back(p.empty() ? -1 : p[0]);
    return m;
}

TEST(TruthSelect, EachSelectionTakesTheRequestsThatFollow)
{
    SimProcess udp({"--no-announce"});
    SimProcess serial({"--no-announce", "--serial"});
    ASSERT_TRUE(udp.ok());
    ASSERT_TRUE(serial.ok());
    ToolResult r = run_tool(std::string(SELECT) + "gfrmrate 1\n" + uart_select(serial.first_line) +
                            "gfrmrate 2\n" + SELECT + "gfrmrate 3\n" +
                            uart_select(serial.first_line) + "gfrmrate 4\n");
    ASSERT_FALSE(r.timed_out);
    EXPECT_TRUE(no_sanitizer_report(r.err));
    EXPECT_TRUE(in_order(r.out, {" = get frate mux(1)", " = get frate mux(2)",
                                 " = get frate mux(3)", " = get frate mux(4)"}));
    udp.stop();
    serial.stop();
    EXPECT_EQ(muxes_asked(udp), (std::vector<int>{1, 3}));
    EXPECT_EQ(muxes_asked(serial), (std::vector<int>{2, 4}));
}

TEST(TruthSelect, SerialPortThatCannotBeOpenedLeavesNoBoard)
{
    SimProcess udp({"--no-announce"});
    ASSERT_TRUE(udp.ok());
    ToolResult r = run_tool(std::string(SELECT) + "x = uart_select \"/dev/orvel-no-such-port\"\n" +
                            "gfrmrate 1\n");
    ASSERT_FALSE(r.timed_out);
    EXPECT_TRUE(in_order(r.err, {"stdin:2: uart_select: /dev/orvel-no-such-port cannot be opened; "
                                 "no board selected\n",
                                 "stdin:3: No board selected\n"}));
    EXPECT_NE(r.err.find("Assignment of \"x\" failed"), std::string::npos) << r.err;
    udp.stop();
    EXPECT_TRUE(udp.requests().empty());
}

// The tool holds the name the user typed; the board's port vanishes and
// comes back under the same name (a link in a directory, as udev keeps
// stable names for a re-plugged adapter).
TEST(TruthSelect, VanishedSerialPortWorksOnceBack)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string port = dir.path + "/ttyBOARD";
    auto board =
        std::make_unique<SimProcess>(std::vector<std::string>{"--no-announce", "--serial"});
    ASSERT_TRUE(board->ok());
    ASSERT_EQ(symlink(board->first_line.c_str(), port.c_str()), 0);

    PtyTool tool;
    ASSERT_TRUE(tool.ok());
    tool.read_until(PROMPT);
    tool.send("uart_select \"" + port + "\"\r");
    tool.read_until(PROMPT);
    tool.send("gfrmrate 1\r");
    ASSERT_NE(tool.read_until(" = get frate mux(1)").find(" = get frate mux(1)"),
              std::string::npos);
    tool.read_until(PROMPT);

    unlink(port.c_str()); // first, as SerialBoard::unplug explains
    board->kill_now();
    board.reset();
    tool.send("gfrmrate 2\r");
    // It waits for the port as long as for its answer, then gives up.
    EXPECT_TRUE(tool.wait_err("gfrmrate: the serial port is gone", 10000)) << tool.err();
    EXPECT_EQ(tool.screen().find(" = get frate mux(2)"), std::string::npos) << tool.screen();

    SimProcess back({"--no-announce", "--serial"});
    ASSERT_TRUE(back.ok());
    ASSERT_EQ(symlink(back.first_line.c_str(), port.c_str()), 0);
    tool.send("uart_select\r");
    tool.read_until(PROMPT);
    tool.send("gfrmrate 3\r");
    EXPECT_NE(tool.read_until(" = get frate mux(3)").find(" = get frate mux(3)"), std::string::npos)
        << tool.screen();
    tool.read_until(PROMPT);
    tool.send("exit\r");
    EXPECT_EQ(tool.wait_exit(), 0);
    back.stop();
    EXPECT_EQ(muxes_asked(back), (std::vector<int>{3}));
}

TEST(TruthSelect, UpdateOnSerialBoardIsRefused)
{
    SimProcess serial({"--no-announce", "--serial"});
    ASSERT_TRUE(serial.ok());
    ToolResult r = run_tool(uart_select(serial.first_line) + "x = update \"/etc/hostname\"\n");
    ASSERT_FALSE(r.timed_out);
    EXPECT_NE(r.err.find("Update failed: the update needs a board selected by address, not by "
                         "serial line\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Start update"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Assignment of \"x\" failed"), std::string::npos) << r.err;
    serial.stop();
    EXPECT_TRUE(serial.requests().empty());
}

// "select" with the empty text deselects the serial board too.
TEST(TruthSelect, EmptySelectDeselectsWhateverWasSelected)
{
    SimProcess serial({"--no-announce", "--serial"});
    ASSERT_TRUE(serial.ok());
    ToolResult r = run_tool(uart_select(serial.first_line) + "select \"\"\ngfrmrate 1\n");
    ASSERT_FALSE(r.timed_out);
    EXPECT_NE(r.err.find("No board selected\n"), std::string::npos) << r.err;
    serial.stop();
    EXPECT_TRUE(serial.requests().empty());
}

} // namespace
