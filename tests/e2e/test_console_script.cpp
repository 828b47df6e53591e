// orvel-test with a piped script: a line past the limit refused whole and
// the run's status saying so, EXIT n as the status, values shown by name;
// and the history of a terminal session kept for the next one, also when
// SIGTERM ends it.
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_run.h"
#include "harness.h"

namespace
{

TEST(ConsoleScript, LongLineIsRefusedAndTheRunFails)
{
    const std::string long_line = "version" + std::string(73, ' ');
    ToolResult r = run_tool("x = +2\n" + long_line + "\nx\n", 10000);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "x = 0x2 (2)\n");
    EXPECT_EQ(r.err, "Line 2 is longer than 79 characters: not run\n");
}

TEST(ConsoleScript, ExitStatusAndValues)
{
    ToolResult r = run_tool("s = \"abc\"\nf = 2.5\ns\nf\nEXIT +3\nversion\n", 10000);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "s = \"abc\"\nf = 2.5\n");
    EXPECT_EQ(r.err, "");
}

// Piped bytes are a script, never keys, and every kind of line end ends a
// line: the Ctrl-U byte does not delete what stands before it (which would
// leave FORMAT_DEVICE to run), and a script with CR-only line ends runs all
// of its commands. Standard input, a script file and -c behave alike.
TEST(ConsoleScript, PipedBytesAreAScript)
{
    SimProcess sim({"--no-announce"});
    ASSERT_TRUE(sim.ok());
    const std::string text = "gencqialty 0\x15"
                             "format_device 1 3\rgfrmrate 1\rgfrmrate 2\r";
    TempDir dir;
    const std::string script = dir.path + "/script.txt";
    std::ofstream(script, std::ios::binary) << text;
    const std::vector<std::vector<std::string>> ways = {{"--board", "127.0.0.1"},
                                                        {"--board", "127.0.0.1", script},
                                                        {"--board", "127.0.0.1", "-c", text}};
    for (const auto &args : ways) {
        SCOPED_TRACE(args.back());
        ToolResult r = CliRun(args, {}, args.size() == 2 ? text : "").finish(10000);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Line 1 holds the control byte 0x15: not run\n");
        EXPECT_EQ(count_of(r.out, " = get frate mux("), 2u) << r.out;
    }
    sim.stop();
    EXPECT_TRUE(sim.requests(164).empty());
    EXPECT_TRUE(sim.requests(48).empty());
    EXPECT_EQ(sim.requests(50).size(), 6u);
}

// A NUL ends nothing: its line is refused and the lines after it still run.
TEST(ConsoleScript, NulByteRefusesItsLineAndTheRunFails)
{
    SimProcess sim({"--no-announce"});
    ASSERT_TRUE(sim.ok());
    ToolResult r = CliRun({"--board", "127.0.0.1"}, {},
                          std::string("gfrmrate 1\n\0gfrmrate 2\ngfrmrate 3\n", 34))
                       .finish(10000);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Line 2 holds the control byte 0x00: not run\n");
    EXPECT_EQ(r.out, "8 = get frate mux(1),mode(0),time_laps(30)\n"
                     "8 = get frate mux(3),mode(0),time_laps(30)\n");
    sim.stop();
    ASSERT_EQ(sim.requests(50).size(), 2u);
    EXPECT_EQ(hex(payload_of(sim.requests(50)[1])), "03");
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

// The orvel-test this process started (PtyTool runs it as a direct child).
pid_t child_tool()
{
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    pid_t found = -1;
    while (dirent *task = readdir(tasks)) {
        std::ifstream children(std::string("/proc/self/task/") + task->d_name + "/children");
        pid_t pid = 0;
        while (found < 0 && children >> pid) {
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            std::string name;
            if (std::getline(comm, name) && name == "orvel-test") found = pid;
        }
    }
    closedir(tasks);
    return found;
}

TEST(ConsoleScript, SigtermEndsATerminalSessionInOrderAndKeepsItsHistory)
{
    char dir_template[] = "/tmp/orvel-state-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    {
        PtyTool t({"XDG_STATE_HOME=" + dir});
        ASSERT_TRUE(t.ok());
        t.read_until(PROMPT);
        // An endless loop is running when the signal comes: it stops too.
        t.send("WHILE 1\r");
        t.read_until("WHILE 1");
        t.send("END\r");
        t.read_until("END");
        const pid_t pid = child_tool();
        ASSERT_GT(pid, 0);
        sleep_ms(100);
        ASSERT_EQ(kill(pid, SIGTERM), 0);
        EXPECT_EQ(t.wait_exit(5000), 0);
        EXPECT_TRUE(no_sanitizer_report(t.err()));
        termios after{};
        ASSERT_EQ(tcgetattr(t.master_fd(), &after), 0);
        EXPECT_EQ(after.c_lflag, t.original_termios().c_lflag);
    }
    std::ifstream in(dir + "/orvel-test/history");
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "WHILE 1\nEND\n");
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
}

} // namespace
