// Scripts against orvel-sim: the examples run as shipped (with shorter waits),
// each command's stored value and fields read back through print, a failed
// command storing nothing, and failure places in a script file.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "cli_run.h"
#include "harness.h"

namespace
{

// Path to a shipped example script under the directory given by the ORVEL_SRC_DIR macro; callers
// read that file and do not change it.
std::string example(const std::string &name)
{
    return std::string(ORVEL_SRC_DIR) + "/examples/" + name;
}

// The example's text with some of its lines replaced (shorter waits, a test image).
std::string edited(const std::string &name,
                   const std::vector<std::pair<std::string, std::string>> &lines)
{
    std::string text = file_content(example(name));
    for (const auto &l : lines) {
        // Only the first occurrence of each search text is replaced, in the order given, so a
        // later pair works on the text as earlier pairs left it.
        const size_t at = text.find(l.first);
        // A search text missing from the example is a non-fatal failure naming that text, so a
        // change to the shipped script shows up here. The text is then left as it was.
        EXPECT_NE(at, std::string::npos) << l.first;
        if (at != std::string::npos) text.replace(at, l.first.size(), l.second);
    }
    return text;
}

std::string write_script(const TempDir &dir, const std::string &name, const std::string &text)
{
    const std::string path = dir.path + "/" + name;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before its path goes to the tool. Binary mode keeps line ends as written.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

TEST(LangExamples, BurnInReadsPrintsAndPassesUnderTheLimit)
{
    SimProcess sim({"--no-announce"});
    ASSERT_TRUE(sim.ok());
    TempDir dir;
    const std::string script =
        write_script(dir, "burn_in.orvel",
                     edited("burn_in.orvel",
                            {{"period = +5", "period = +1"}, {"duration = +60", "duration = +2"}}));
    ToolResult r = cli({"--board", "127.0.0.1", script}, {}, "");
    ASSERT_TRUE(ran_with_status(r, 0)) << r.out << r.err;
    // A lower bound only: how many readings fit in the shortened duration is left to timing.
    EXPECT_GE(count_of(r.out, "temperature 45\n"), 2u) << r.out;
    EXPECT_NE(r.out.find("hottest 45 limit 70\n"), std::string::npos) << r.out;
}

TEST(LangExamples, BurnInFailsAboveTheLimit)
{
    SimProcess sim({"--no-announce"});
    ASSERT_TRUE(sim.ok());
    TempDir dir;
    const std::string script =
        write_script(dir, "burn_in.orvel",
                     edited("burn_in.orvel", {{"period = +5", "period = 0.2"},
                                              {"duration = +60", "duration = +1"},
                                              {"limit = +70", "limit = +40"}}));
    ToolResult r = cli({"--board", "127.0.0.1", script}, {}, "");
    ASSERT_TRUE(ran_with_status(r, 1)) << r.out << r.err;
    EXPECT_NE(r.err.find(script + ":23: too hot: 45 is above 40\n"), std::string::npos) << r.err;
}

TEST(LangExamples, ProductionCheckPassesOnAGoodBoardAndNamesEachDifference)
{
    SimProcess sim({"--no-announce"});
    ASSERT_TRUE(sim.ok());
    // A board not yet set up: the network settings differ.
    ToolResult bad = cli({"--board", "127.0.0.1", example("production_check.orvel")}, {}, "");
    ASSERT_TRUE(ran_with_status(bad, 1)) << bad.out << bad.err;
    EXPECT_TRUE(
        in_order(bad.err, {"production_check.orvel:17: eth0 address 0.0.0.0 is not 10.0.0.7",
                           "production_check.orvel:20: eth0 mask 0.0.0.0 is not",
                           "production_check.orvel:23: eth0 gateway"}))
        << bad.out;
    // Set up as the check expects: it passes, and the stream settings went out.
    ToolResult good =
        cli({"--board", "127.0.0.1", "-c", "snetman 0 \"10.0.0.7\" \"255.255.255.0\" \"10.0.0.1\"",
             example("production_check.orvel")},
            {}, "");
    ASSERT_TRUE(ran_with_status(good, 0)) << good.out << good.err;
    EXPECT_NE(good.out.find("checked 1.0.0.2.03 10.0.0.7 25 4000\n"), std::string::npos)
        << good.out;
}

TEST(LangExamples, UpdateAndVerifyComparesTheVersion)
{
    // 2000 bytes of 'u' are served over FTP; after the update the stored file must match them byte
    // for byte.
    UploadScene scene(std::string(2000, 'u'));
    ASSERT_TRUE(scene.ok);
    FtpServer ftp(scene.served);
    ASSERT_TRUE(ftp.ready());
    SimProcess sim({"--no-announce", "--update-status", "1,0"});
    ASSERT_TRUE(sim.ok());
    TempDir dir;
    const std::string script = write_script(
        dir, "update.orvel",
        edited("update_verify.orvel", {{"\"/srv/orvel/image.bin\"", "\"" + scene.image + "\""}}));
    ToolResult r = cli({"--board", "127.0.0.1", script}, {}, "");
    ASSERT_TRUE(ran_with_status(r, 0)) << r.out << r.err;
    EXPECT_NE(r.out.find("updated to 1.0.0.2.03\n"), std::string::npos) << r.out;
    EXPECT_EQ(file_content(scene.stored), std::string(2000, 'u'));
    // Another version expected: the run says so and fails.
    const std::string other = write_script(
        dir, "other.orvel",
        edited("update_verify.orvel", {{"\"/srv/orvel/image.bin\"", "\"" + scene.image + "\""},
                                       {"\"1.0.0.2.03\"", "\"9.9\""}}));
    r = cli({"--board", "127.0.0.1", other}, {}, "");
    ASSERT_TRUE(ran_with_status(r, 1)) << r.out << r.err;
    EXPECT_NE(r.err.find("version 1.0.0.2.03 is not 9.9\n"), std::string::npos) << r.err;
}

// What each command stores, read back with print: the value in the name
// itself and the named fields.
struct StoredCase {
    const char *name;
    // Fed to the tool on stdin, one statement per line.
    const char *statements;
    // Only the end of stdout is compared, since commands print their own result lines before the
    // printed ones.
    const char *out;
};

// For example, in Network, snetman sets interface 0 and gnet reads it back. n1 alone prints the
// address, while mode and interface print 1 and 0. In FrameRate, z1 holds sfrmrate's stored value
// 0 and r1 holds the rate 25.
const StoredCase stored_cases[] = {
    {"Temperature", "t1 = temperature\nprint t1\n", "45\n"},
    {"Version", "v1 = gversion\nprint v1\n", "1.0.0.2.03\n"},
    {"AppVersion", "v1 = version\nprint v1\n", "1.1.2\n"},
    {"Network",
     "snetman 0 \"10.0.0.7\" \"255.255.255.0\" \"10.0.0.1\"\nn1 = gnet 0\n"
     "print n1 n1.ip n1.mask n1.gateway n1.mode n1.interface\n",
     "10.0.0.7 10.0.0.7 255.255.255.0 10.0.0.1 1 0\n"},
    {"FrameRate", "z1 = sfrmrate 1 0 +25\nr1 = gfrmrate 1\nprint z1 r1 r1.frame_rate_mode r1.mux\n",
     "0 25 0 1\n"},
    {"Encoding",
     "sencqialty 2 1 +4000 +30\nq1 = gencqialty 2\n"
     "print q1 q1.bitrate q1.encoding_mode q1.gop\n",
     "4000 4000 1 30\n"},
    {"CameraTypes", "l1 = glistcam\nprint l1 l1.1.csi l1.1.camera l1.1.camera_name l1.3.csi\n",
     "3 0 0 IMX219 1\n"},
    {"Channels", "h1 = gchinfo\nprint h1 h1.3.width h1.3.ip h1.3.port\n",
     "3 1280 192.168.0.50 8080\n"},
    {"SystemInfo", "s1 = sysinfo\nprint s1 s1.board_name s1.cpu_count s1.cpu_speed\n",
     "ORVEL-IMX8MP-R2 orvel-sim 4 1600\n"},
    {"MuxState", "m1 = muxstat\nprint m1 m1.1.mux m1.8.mux m1.1.mux_state\n", "8 0 7 0\n"},
    {"Storage", "dk = storage 0\nprint dk.device_name dk.free_kb\n", "mmcblk1p1 25920000\n"},
    {"Board", "w1 = board\nprint w1\n", "127.0.0.1\n"},
    {"WaitBoard", "w2 = waitboard +5\nprint w2 w2.seconds\n", "1.0.0.2.03 0\n"},
};

class LangStored : public ::testing::TestWithParam<StoredCase>
{
};

TEST_P(LangStored, PrintShowsTheStoredValueAndFields)
{
    const StoredCase &c = GetParam();
    SimProcess sim({"--no-announce"});
    ASSERT_TRUE(sim.ok());
    // No script file is given: the statements arrive on stdin, and the board is chosen by --board.
    ToolResult r = cli({"--board", "127.0.0.1"}, {}, c.statements);
    ASSERT_TRUE(ran_with_status(r, 0)) << r.out << r.err;
    EXPECT_TRUE(ends_with(r.out, c.out)) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Commands, LangStored, ::testing::ValuesIn(stored_cases),
                         case_name<StoredCase>);

TEST(LangStored, DateIsTextAndFields)
{
    SimProcess sim({"--no-announce"});
    ASSERT_TRUE(sim.ok());
    // The board's date is not fixed, so only its shape and its agreement with the year field are
    // checked.
    ToolResult r = cli({"--board", "127.0.0.1"}, {}, "dt = gdate\nprint dt\nprint dt.year\n");
    ASSERT_TRUE(ran_with_status(r, 0)) << r.err;
    // The command's own result line, then the two printed lines.
    std::vector<std::string> lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    // Dropping gdate's own result line leaves the printed value first and its year second.
    lines.erase(lines.begin());
    // "2002-03-03 02:14:26": the board's date as text.
    ASSERT_EQ(lines[0].size(), 19u) << lines[0];
    EXPECT_EQ(lines[0][4], '-');
    EXPECT_EQ(lines[0][10], ' ');
    EXPECT_EQ(lines[0].substr(0, 4), lines[1]);
}

// A command that fails stores nothing, and the assignment fails.
TEST(LangStored, FailedCommandStoresNothing)
{
    // A silent simulator leaves temperature without an answer.
    SimProcess sim({"--no-announce", "--fault", "silent"});
    ASSERT_TRUE(sim.ok());
    ToolResult r = cli({"--board", "127.0.0.1"}, {}, "t1 = +7\nt1 = temperature\nprint t1\n");
    ASSERT_TRUE(ran_with_status(r, 1)) << r.err;
    EXPECT_NE(r.err.find("stdin:2: Assignment of \"t1\" failed\n"), std::string::npos) << r.err;
    EXPECT_TRUE(ends_with(r.out, "7\n")) << r.out;
}

} // namespace
