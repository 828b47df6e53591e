// Truth in every handler: a command prints the board's values only when the
// board gave the answer asked for; otherwise it says plainly that the request
// failed and the command fails (an assignment reports it). Loops end at the first answer that is
// not the data asked for.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace
{

struct Failure {
    const char *name;
    const char *command;
    std::vector<std::string> sim_args; // how the board fails
    const char *absent;                // a piece of the value line that must not appear
    const char *line; // the failure line ("" when the device's NAK/ACK line says it)
};

void PrintTo(const Failure &c, std::ostream *os)
{
    *os << c.name;
}

class BoardFails : public ::testing::TestWithParam<Failure>
{
};

TEST_P(BoardFails, NoValuesAndTheCommandFails)
{
    const Failure &c = GetParam();
    std::vector<std::string> args = {"--no-announce"};
    args.insert(args.end(), c.sim_args.begin(), c.sim_args.end());
    SimProcess sim(args);
    ASSERT_TRUE(sim.ok());
    ToolResult r = run_tool(std::string(SELECT) + "x = " + c.command + "\n");
    ASSERT_FALSE(r.timed_out);
    EXPECT_TRUE(no_sanitizer_report(r.err));
    EXPECT_EQ(r.err.find(c.absent), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find(c.absent), std::string::npos) << r.out;
    if (c.line[0] != '\0') {
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    } else {
        EXPECT_TRUE(r.err.find("the board answered NAK") != std::string::npos ||
                    r.err.find("the board answered ACK without data") != std::string::npos)
            << r.err;
    }
    EXPECT_NE(r.err.find("Assignment of \"x\" failed"), std::string::npos) << r.err;
}

std::vector<std::string> reply(int fn, const char *spec)
{
    return {"--reply", std::to_string(fn) + "=" + spec};
}

const Failure failures[] = {
    {"gversion_nak", "gversion", reply(11, "nak"), "Orvel application version[", ""},
    {"gdate_ack", "gdate", reply(10, "ack"), "cli_getdate", ""},
    // The device names the short reply; the command adds no second line.
    {"gdate_short_reply", "gdate", reply(10, "0B0C"), "cli_getdate",
     " the board's reply is too short (2 of 6 bytes)\n"},
    {"gfrmrate_silent", "gfrmrate 1", reply(50, "none"), "get frate",
     "gfrmrate: no answer from the board\n"},
    {"gencqialty_nak", "gencqialty 1", reply(48, "nak"), "get_encq", ""},
    {"gfastenc_ack", "gfastenc 1", reply(39, "ack"), "get fast encode", ""},
    {"sencqialty_nak", "sencqialty 1", reply(47, "nak"), "set_encq", ""},
    {"gcsicng_nak", "gcsicng", reply(17, "nak"), "csi0:", ""},
    {"gcaminfo_ack", "gcaminfo 1", reply(22, "ack"), "Camera info", ""},
    {"gchinfo_count_nak", "gchinfo", reply(21, "nak"), "show ", ""},
    {"gnet_nak", "gnet 1", reply(28, "nak"), "Network interface", ""},
    {"gactvnet_ack", "gactvnet 0", reply(55, "ack"), "net_id(", ""},
    {"gstream_nak", "gstream 1", reply(42, "nak"), "Stream Params", ""},
    {"storage_nak", "storage 0", reply(100, "nak"), "get storage info", ""},
    {"sysinfo_ack", "sysinfo", reply(113, "ack"), "Board version", ""},
    {"temperature_nak", "temperature", reply(110, "nak"), "temperature(", ""},
    {"sonybrx_silent", "sonybrx \"8101044700000000FF\"", reply(222, "none"), "rettxt",
     "sonybrx: no answer from the board\n"},
    {"setter_nak_snet", "snet 0 1", reply(27, "nak"), "could not be read", ""},
    {"starts_nak", "starts 1", reply(43, "nak"), "set_mux(", ""},
    {"glistsensorinfo_count_nak", "glistsensorinfo", reply(185, "nak"), "dev-", ""},
};

std::string failure_name(const ::testing::TestParamInfo<Failure> &p)
{
    return p.param.name;
}

INSTANTIATE_TEST_SUITE_P(Truth, BoardFails, ::testing::ValuesIn(failures), failure_name);

// "glistcam" ends at the first answer that is not a camera type: silence on
// the first request sends nothing more and prints no list end.
TEST(TruthResults, GlistcamEndsAtTheFirstSilence)
{
    SimProcess sim({"--no-announce", "--reply", "18=none"});
    ASSERT_TRUE(sim.ok());
    ToolResult r = run_tool(std::string(SELECT) + "glistcam\n");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.out.find("-1 - None"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("CSI_"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("glistcam: no answer from the board\n"), std::string::npos) << r.err;
    sim.stop();
    EXPECT_EQ(sim.requests(18).size(), 1u);
}

// "gchinfo" lists the channels the board describes and stops at the first
// that it does not: no record of zeros for a channel it did not answer.
TEST(TruthResults, GchinfoStopsAtTheFirstChannelWithoutRecord)
{
    SimProcess sim({"--no-announce", "--reply", "21=0300", "--reply", "22=nak"});
    ASSERT_TRUE(sim.ok());
    ToolResult r = run_tool(std::string(SELECT) + "gchinfo\n");
    ASSERT_FALSE(r.timed_out);
    EXPECT_NE(r.out.find("show 3 channels \n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("cam_idx"), std::string::npos) << r.out;
    sim.stop();
    EXPECT_EQ(sim.requests(22).size(), 1u);
}

// A command that succeeds returns 0, the network setters included (their
// positive byte count is not a failure). Each result has a variable of its
// own: a command stores its value, and a variable keeps its first type.
TEST(TruthResults, SuccessIsZero)
{
    SimProcess sim({"--no-announce"});
    ASSERT_TRUE(sim.ok());
    ToolResult r =
        run_tool(std::string(SELECT) +
                 "x1 = snet 0 1\nx2 = snetman 3 \"10.0.0.2\" \"255.0.0.0\" \"10.0.0.1\"\n"
                 "x3 = gfrmrate 1\nx4 = sencqialty 1\nx5 = starts 1\nx6 = gdate\n");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.err.find("Assignment of"), std::string::npos) << r.err;
}

// Without a board every device command fails, and nothing is sent.
TEST(TruthResults, NoBoardIsAFailedCommand)
{
    SimProcess sim({"--no-announce"});
    ASSERT_TRUE(sim.ok());
    ToolResult r = run_tool("x = gfrmrate 1\nx = gchinfo\n");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.err, std::string("stdin:1: ") + NO_BOARD +
                         "stdin:1: Assignment of \"x\" failed\n"
                         "stdin:2: No board selected \n"
                         "stdin:2: Assignment of \"x\" failed\n");
    sim.stop();
    EXPECT_TRUE(sim.requests().empty());
}

// A script run ends with status 1 when any of its commands failed, 0 when
// all succeeded: a test station sees the failure without reading the output.
TEST(TruthResults, ExitStatusOfAScriptCountsFailedCommands)
{
    struct Run {
        const char *script;
        int status;
    };
    const Run runs[] = {
        {"gfrmrate 1\nsencqialty 1\nboard\n", 0},
        {"gfrmrate 1\ngfrmrate 100\ngfrmrate 2\n", 1}, // a refused argument
        {"gencqialty 1\ngfrmrate 2\n", 1},             // a NAK
    };
    for (const Run &run : runs) {
        SCOPED_TRACE(run.script);
        SimProcess sim({"--no-announce", "--reply", "48=nak"});
        ASSERT_TRUE(sim.ok());
        ToolResult r = run_tool(std::string(SELECT) + run.script);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, run.status) << r.err;
    }
}

} // namespace
