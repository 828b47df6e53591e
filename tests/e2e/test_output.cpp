// Where the tool's lines go and how they look: results on stdout, failures with
// their place on stderr, --verbose and --quiet, line ends on a pipe and on the
// prompt's terminal, and the --log file.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "cli_run.h"
#include "harness.h"

namespace
{

struct StreamCase {
    std::string name;
    std::vector<std::string> sim;  // orvel-sim's arguments
    std::vector<std::string> args; // orvel-test's
    std::string out;               // the whole of stdout
    std::string err;               // the whole of stderr, as a regular expression
    int status;
};

class Streams : public ::testing::TestWithParam<StreamCase>
{
};

TEST_P(Streams, ResultsOnStdoutFailuresWithTheirPlaceOnStderr)
{
    const StreamCase &c = GetParam();
    SimProcess sim(c.sim);
    ASSERT_TRUE(sim.ok());
    ToolResult r = cli(c.args);
    EXPECT_TRUE(ran_with_status(r, c.status)) << r.out << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err))) << r.err;
}

const std::string B = "--board";
const std::string FRATE = "8 = get frate mux(1),mode(0),time_laps(30)\n";

INSTANTIATE_TEST_SUITE_P(
    Output, Streams,
    ::testing::Values(
        StreamCase{"GetterResult", {}, {B, "127.0.0.1", "-c", "gfrmrate 1"}, FRATE, "", 0},
        // Lines the Parts printed on stderr are results all the same.
        StreamCase{"BoardAndVersionAreResults",
                   {},
                   {B, "127.0.0.1", "-c", "board\ngversion"},
                   "Board 127.0.0.1, UDP port 3100\nOrvel application version[1.0.0.2.03]\n",
                   "",
                   0},
        StreamCase{"Silence",
                   {"--fault", "silent"},
                   {B, "127.0.0.1", "--timeout", "0.2", "--tries", "1", "-c", "gfrmrate 1"},
                   "",
                   "-c 1: gfrmrate: no answer from the board\n",
                   1},
        // The device layer's own failure line names the place too.
        StreamCase{"Nak",
                   {"--fault", "nak"},
                   {B, "127.0.0.1", "-c", "gfrmrate 1"},
                   "",
                   "-c 1: get_video_frame_rate\\.\\d+ the board answered NAK\n",
                   1},
        StreamCase{"RefusedArgument",
                   {},
                   {B, "127.0.0.1", "-c", "gfrmrate 100"},
                   "",
                   "-c 1: gfrmrate: mux 100 \\(256\\) is out of range \\(0 to 7\\); nothing sent\n",
                   1},
        StreamCase{"NoBoard", {}, {"-c", "gversion"}, "", "-c 1: No board selected\n", 1},
        StreamCase{"UpdateWithoutItsFile",
                   {},
                   {B, "127.0.0.1", "-c", "update \"/nonexistent/fw.bin\""},
                   "",
                   "-c 1: Update failed: the update file /nonexistent/fw\\.bin cannot be read "
                   "\\(.*\\)\n",
                   1},
        // Each -c text is its own place, whichever line of it failed.
        StreamCase{"SecondText",
                   {},
                   {B, "127.0.0.1", "-c", "gfrmrate 1", "-c", "gfrmrate 1\ngversoin"},
                   FRATE + FRATE,
                   "-c 2: Unrecognised command statement \"gversoin\" \\(did you mean "
                   "gversion\\?\\)\n",
                   1},
        StreamCase{"VerboseShowsTheSend",
                   {},
                   {"-v", B, "127.0.0.1", "-c", "gfrmrate 1"},
                   FRATE,
                   "send_command\\.\\d+ send msg, ret\\(5\\) \n",
                   0},
        StreamCase{"QuietShowsFailuresAlone",
                   {},
                   {"-q", B, "127.0.0.1", "-c", "gfrmrate 1\nversion\nfoo\nprint 5"},
                   "",
                   "-c 1: Unrecognised command statement \"foo\"\n",
                   1}),
    case_name<StreamCase>);

TEST(Output, ScriptFailuresNameFileAndLine)
{
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    TempDir dir;
    const std::string script = dir.path + "/check.orvel";
    std::ofstream(script) << "gfrmrate 1\n\ngfrmrate 100\nfail \"too hot\"\n";
    ToolResult r = cli({"--board", "127.0.0.1", script});
    EXPECT_TRUE(ran_with_status(r, 1)) << r.err;
    EXPECT_EQ(r.out, FRATE);
    EXPECT_EQ(r.err, script +
                         ":3: gfrmrate: mux 100 (256) is out of range (0 to 7); nothing sent\n" +
                         script + ":4: too hot\n");
}

// Pipes and files get LF alone: no line of any command starts or ends with CR.
TEST(Output, NoCarriageReturnOnAPipe)
{
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    ToolResult r = run_tool(std::string(SELECT) +
                            "help\ngnet 0\nsysinfo\nstorage 0\nmuxstat\ngfrmrate 1\nx = +5\nx\n"
                            "gfrmrate 100\nfoo\nversion\n");
    ASSERT_FALSE(r.timed_out);
    EXPECT_NE(r.out.find("IP: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
    EXPECT_TRUE(ends_with(r.err, "stdin:11: Unrecognised command statement \"foo\"\n")) << r.err;
}

// At the prompt the raw terminal gets CR LF for every result line, once, and a
// failure goes to stderr without a place.
TEST(Output, PromptResultsEndInCrLfFailuresHaveNoPlace)
{
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    PtyTool t;
    ASSERT_TRUE(t.ok());
    t.select_board();
    t.send("gnet 0\r");
    const std::string screen = t.read_until(PROMPT);
    // The result lines alone, after the echoed statement (the editor writes its own).
    const size_t from = screen.find("Network interface:");
    ASSERT_NE(from, std::string::npos) << screen;
    const std::string results = screen.substr(from, screen.rfind(PROMPT) - from);
    EXPECT_NE(results.find("Net Mode: DHCP\r\nIP: "), std::string::npos) << results;
    EXPECT_TRUE(ends_with(results, "Range Max: 0.0.0.0\r\n")) << results;
    EXPECT_EQ(results.find("\r\r\n"), std::string::npos) << results;
    EXPECT_EQ(screen.find("\n\r"), std::string::npos) << screen;
    t.send("gfrmrate 100\r");
    t.read_until(PROMPT);
    EXPECT_TRUE(t.wait_err("nothing sent\n"));
    EXPECT_EQ(t.err(), "gfrmrate: mux 100 (256) is out of range (0 to 7); nothing sent\n");
    t.send("exit\r");
    EXPECT_EQ(t.wait_exit(), 0);
}

// --- The log -------------------------------------------------------------------------

const std::regex LOG_LINE(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (.*))");

// The text of each log line; a test failure for a line without its time stamp.
std::vector<std::string> log_texts(const std::string &path)
{
    std::vector<std::string> texts;
    const std::string content = file_content(path);
    EXPECT_TRUE(content.empty() || content.back() == '\n');
    for (const std::string &line : split_lines(content)) {
        std::smatch m;
        if (std::regex_match(line, m, LOG_LINE))
            texts.push_back(m[1]);
        else
            ADD_FAILURE() << "not a log line: " << line;
    }
    return texts;
}

TEST(Log, StatementsResultsAndFailuresStampedAndAppended)
{
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    TempDir dir;
    const std::string log = dir.path + "/run.log";
    ToolResult r = cli({"--log", log, "--board", "127.0.0.1", "-c", "gfrmrate 1\ngfrmrate 100"});
    EXPECT_TRUE(ran_with_status(r, 1)) << r.err;
    const std::vector<std::string> expected = {
        "> gfrmrate 1", FRATE.substr(0, FRATE.size() - 1), "> gfrmrate 100",
        "-c 1: gfrmrate: mux 100 (256) is out of range (0 to 7); nothing sent"};
    EXPECT_EQ(log_texts(log), expected);
    struct stat st {
    };
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // Quiet hides nothing from the log; a second run adds to the first.
    r = cli({"-q", "--log", log, "--board", "127.0.0.1", "-c", "gfrmrate 1"});
    EXPECT_TRUE(ran_cleanly(r));
    EXPECT_EQ(r.out, "");
    std::vector<std::string> both = expected;
    both.push_back("> gfrmrate 1");
    both.push_back(FRATE.substr(0, FRATE.size() - 1));
    EXPECT_EQ(log_texts(log), both);
}

TEST(Log, UnwritableFileIsAUsageError)
{
    ToolResult r = cli({"--log", "/nonexistent/dir/run.log", "-c", "version"});
    EXPECT_TRUE(ran_with_status(r, 2));
    EXPECT_EQ(r.err.rfind("orvel-test: cannot write the log '/nonexistent/dir/run.log': ", 0), 0u)
        << r.err;
}

TEST(Log, PromptSessionIsLoggedToo)
{
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    TempDir dir;
    const std::string log = dir.path + "/prompt.log";
    PtyTool t({}, {"--log", log});
    ASSERT_TRUE(t.ok());
    t.select_board();
    t.send("gfrmrate 1\r");
    t.read_until(PROMPT);
    t.send("nosuch\r");
    t.read_until(PROMPT);
    t.send("exit\r");
    EXPECT_EQ(t.wait_exit(), 0);
    const std::vector<std::string> expected = {"> select \"127.0.0.1\"", "> gfrmrate 1",
                                               FRATE.substr(0, FRATE.size() - 1), "> nosuch",
                                               "Unrecognised command statement \"nosuch\""};
    EXPECT_EQ(log_texts(log), expected);
}

// A fleet's log holds every board's statements and lines under the board's name,
// each line once, and the summary.
TEST(Log, FleetLinesOnceEachWithTheBoardsName)
{
    SimProcess sim({"--boards", "2", "--no-announce"});
    ASSERT_TRUE(sim.ok());
    TempDir dir;
    const std::string log = dir.path + "/fleet.log";
    ToolResult r =
        cli({"--log", log, "--board", "127.0.0.2", "--board", "127.0.0.3", "-c", "gfrmrate 1"});
    EXPECT_TRUE(ran_cleanly(r)) << r.err;
    const std::vector<std::string> texts = log_texts(log);
    for (const std::string b : {"127.0.0.2", "127.0.0.3"}) {
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "[" + b + "] > gfrmrate 1"), 1) << b;
        EXPECT_EQ(std::count(texts.begin(), texts.end(),
                             "[" + b + "] " + FRATE.substr(0, FRATE.size() - 1)),
                  1)
            << b;
    }
    EXPECT_NE(std::find(texts.begin(), texts.end(), "2 boards: 2 ok, 0 failed"), texts.end());
}

// Everything an update shows, its steps and its FTP trace included, and never the
// password.
TEST(Log, UpdateLogNeverHoldsThePassword)
{
    UploadScene scene(std::string(5000, 'u'));
    ASSERT_TRUE(scene.ok);
    FtpServer ftp(scene.served);
    ASSERT_TRUE(ftp.ready());
    SimProcess sim({"--no-announce"});
    ASSERT_TRUE(sim.ok());
    const std::string log = scene.dir.path + "/update.log";
    ToolResult r = cli({"-v", "--trace", "--log", log, "--board", "127.0.0.1", "-c",
                        "update \"" + scene.image + "\""},
                       {}, "", 60000);
    EXPECT_TRUE(ran_cleanly(r)) << r.err;
    const std::vector<std::string> texts = log_texts(log);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Update finish..."), texts.end());
    const std::string content = file_content(log);
    EXPECT_NE(content.find("src file path["), std::string::npos) << content;
    EXPECT_EQ(content.find("vtpk"), std::string::npos) << content;
}

} // namespace
