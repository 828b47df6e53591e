// The console as a user meets it: orvel-test with a script piped in, and on a
// pseudo-terminal with keystrokes (editing keys, history, Ctrl-C) and its
// terminal mode given back at the end.
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

const std::string kPrompt = "imx > ";

size_t count(const std::string &hay, const std::string &needle)
{
    size_t n = 0;
    for (size_t pos = hay.find(needle); pos != std::string::npos;
         pos = hay.find(needle, pos + needle.size()))
        n++;
    return n;
}

TEST(ConsolePiped, HelpListsHelpFirstThenVersionAndExitEnds)
{
    ToolResult r = run_tool("help\nexit\n", 10000);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(kPrompt + "help\r\n", 0), 0u) << r.out;
    const std::string listing =
        "The following commands and macros are defined:\r\n\r\n"
        "HELP         - <commandname> Displays help string for named commands and macros\r\n"
        "version      - ";
    EXPECT_NE(r.out.find(listing), std::string::npos) << r.out;
    // The listing ends with an empty line, then the prompt takes "exit".
    EXPECT_NE(r.out.find("\r\n\r\n" + kPrompt + "exit\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 6), "exit\r\n");
}

TEST(ConsolePiped, EndOfInputEndsLikeExit)
{
    ToolResult r = run_tool("help\n", 10000);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("The following commands and macros are defined:"), std::string::npos);
    EXPECT_EQ(r.out.substr(r.out.size() - 8), kPrompt + "\r\n");

    // A last line without its newline still runs.
    r = run_tool("version", 10000);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("Test application version[1.1.2] ["), std::string::npos) << r.err;

    r = run_tool("", 10000);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kPrompt + "\r\n");
}

TEST(ConsolePiped, StatementMessages)
{
    ToolResult r = run_tool("ELSE\nIF 3=3\nFOR i 3 1\nx = 1\nx = \"a\"\ne\nexit\n", 10000);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    const std::string expected = kPrompt + "ELSE\r\n" + "ELSE not allowed without IF\r\n" +
                                 kPrompt + "IF 3=3\r\n" + "illegal comparison\r\n" + kPrompt +
                                 "FOR i 3 1\r\n" + "invalid or inconsistent loop step value\r\n" +
                                 kPrompt + "x = 1\r\n" + kPrompt + "x = \"a\"\r\n" +
                                 "Cannot insert \"x\" in symbol table - name clash within "
                                 "current scope\r\n" +
                                 "Assignment of \"x\" failed\r\n" + kPrompt + "e\r\n" +
                                 "Unrecognised command statement\r\n" + kPrompt + "exit\r\n";
    EXPECT_EQ(r.out, expected);
}

bool same_mode(const termios &a, const termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST(ConsoleTerminal, EditingHistoryCtrlCAndModeRestored)
{
    PtyTool t;
    ASSERT_TRUE(t.ok());
    std::string screen = t.read_until(kPrompt);
    ASSERT_NE(screen.find(kPrompt), std::string::npos) << screen;

    // While the prompt runs the terminal is raw: no echo, no line editing.
    termios running{};
    ASSERT_EQ(tcgetattr(t.master_fd(), &running), 0);
    EXPECT_EQ(running.c_lflag & (ECHO | ICANON), 0u);
    EXPECT_NE(running.c_lflag & ISIG, 0u);

    // ersion, six times left, v, Enter: "version" runs.
    std::string left6;
    for (int i = 0; i < 6; i++)
        left6 += "\x1b[D";
    t.send("ersion" + left6 + "v\r");
    EXPECT_TRUE(t.wait_err("Test application version[1.1.2] [")) << t.err();
    t.read_until(kPrompt);

    // Up recalls it; Enter runs it again.
    t.send("\x1b[A");
    screen = t.read_until("version");
    t.send("\r");
    t.read_until(kPrompt);
    for (int i = 0; i < 50 && count(t.err(), "Test application version") < 2; i++)
        usleep(20000);
    EXPECT_EQ(count(t.err(), "Test application version"), 2u) << t.err();

    // Ctrl-C at the prompt drops the typed line.
    t.send("nosuch");
    t.read_until("nosuch");
    t.send("\x03");
    t.read_until(kPrompt);
    t.send("\r");
    t.read_until(kPrompt);
    EXPECT_EQ(t.screen().find("Unrecognised command statement"), std::string::npos)
        << t.screen();

    // An endless WHILE stops on Ctrl-C and the prompt comes back. The key is
    // sent again should it have arrived before the statement began.
    t.send("WHILE 1\r");
    t.read_until("WHILE 1");
    const size_t prompts = count(t.screen(), kPrompt);
    bool back = false;
    for (int i = 0; i < 10 && !back; i++) {
        usleep(100000);
        t.send("\x03");
        screen = t.read_until(kPrompt, 1000);
        back = count(screen, kPrompt) > prompts;
    }
    EXPECT_TRUE(back) << screen;
    t.send("e\r");
    EXPECT_NE(t.read_until("Unrecognised command statement").find("Unrecognised command"),
              std::string::npos);

    t.send("EXIT\r");
    EXPECT_EQ(t.wait_exit(5000), 0);
    termios after{};
    ASSERT_EQ(tcgetattr(t.master_fd(), &after), 0);
    EXPECT_TRUE(same_mode(after, t.original_termios()));
}

} // namespace
