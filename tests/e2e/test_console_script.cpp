// orvel-test with a piped script: a line past the limit refused whole and
// the run's status saying so, EXIT n as the status, values shown by name;
// and the history of a terminal session kept for the next one.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "harness.h"

namespace
{

TEST(ConsoleScript, LongLineIsRefusedAndTheRunFails)
{
    const std::string long_line = "version" + std::string(73, ' ');
    ToolResult r = run_tool("x = +2\n" + long_line + "\nx\n", 10000);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, PROMPT + "x = +2\r\n" + PROMPT + long_line.substr(0, 79) + "\r\n" +
                         "Line 2 is longer than 79 characters: not run\r\n" + PROMPT + "x\r\n" +
                         "x = 0x2 (2)\r\n" + PROMPT + "\r\n");
    EXPECT_EQ(r.err.find("Test application version"), std::string::npos) << r.err;
}

TEST(ConsoleScript, ExitStatusAndValues)
{
    ToolResult r = run_tool("s = \"abc\"\nf = 2.5\ns\nf\nEXIT +3\nversion\n", 10000);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find("s = \"abc\"\r\n" + PROMPT + "f\r\nf = 2.5\r\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.err.find("Test application version"), std::string::npos) << r.err;
}

TEST(ConsoleScript, HistoryLastsFromOneTerminalSessionToTheNext)
{
    char dir_template[] = "/tmp/orvel-state-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    const std::vector<std::string> env = {"XDG_STATE_HOME=" + dir, "HOME=" + dir};
    {
        PtyTool t(env);
        ASSERT_TRUE(t.ok());
        t.read_until(PROMPT);
        t.send("x = +5\r");
        t.read_until(PROMPT);
        t.send("\x04"); // Ctrl-D on an empty line
        EXPECT_EQ(t.wait_exit(5000), 0);
    }
    const std::string path = dir + "/orvel-test/history";
    std::ifstream in(path);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "x = +5\n");
    struct stat st {
    };
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    {
        PtyTool t(env);
        ASSERT_TRUE(t.ok());
        t.read_until(PROMPT);
        t.send("\x1b[A\r");
        t.read_until("x = +5");
        t.send("x\r");
        EXPECT_NE(t.read_until("(5)").find("x = 0x5 (5)"), std::string::npos) << t.screen();
        t.send("EXIT\r");
        EXPECT_EQ(t.wait_exit(5000), 0);
    }
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
}

} // namespace
