// The console as a user meets it: orvel-test with a script piped in, and on a
// pseudo-terminal with keystrokes (editing keys, history, Ctrl-C) and its
// terminal mode given back at the end.
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace
{

TEST(ConsolePiped, HelpListsHelpFirstThenTheScriptStatementsThenVersionAndExitEnds)
{
    ToolResult r = run_ok("help\nexit\n", 10000);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    // A piped script has no prompt and no echo: the listing is all there is.
    const std::string listing =
        "The following commands and macros are defined:\n\n"
        "HELP         - <commandname> Displays help string for named commands and macros\n"
        "wait         - <seconds> waits; the number is read like every number: wait +10 is ten "
        "seconds, wait 10 sixteen, wait 0.5 half a second; Ctrl-C stops it\n"
        "now          - seconds since the epoch, as a float: t = now\n"
        "print        - <value ...> prints values and texts on one line\n"
        "fail         - <\"text\" ...> reports a failure of the script's own making and goes "
        "on\n"
        "version      - ";
    EXPECT_EQ(r.out.rfind(listing, 0), 0u) << r.out;
    EXPECT_EQ(r.out.find(PROMPT), std::string::npos) << r.out;
    // Each command's first line is its own text; its arguments follow, one a line.
    EXPECT_NE(r.out.find("sfrmrate     - f(49)set frame rate <mux>,<frame rate "
                         "0-full,1-time_lapse>,<fps>\n"
                         "               mux: 0 to 7 (default 0)\n"
                         "               mode: 0=full 1=time_lapse (default 0)\n"
                         "               fps: 0 to 255 frames/s (default 30)\n"
                         "gfrmrate     - f(50)get frame rate<mux>\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("gversion     - f(11)get orvel application version\nreboot "),
              std::string::npos)
        << r.out;
    // The listing ends with an empty line; "exit" ends the run.
    EXPECT_TRUE(ends_with(r.out, ")\n\n")) << r.out;
}

// "help COMMAND" says what the listing leaves out: what the command does, the
// unit of what it reads or takes, and what it stores. Its first line stays the
// listing's, which scripts grep.
TEST(ConsolePiped, HelpOfOneCommandSaysWhatItDoesWithUnitsAndStoredValue)
{
    struct Case {
        const char *command;
        const char *shown;
    };
    const Case cases[] = {
        {"temperature", "temperature  - f(110)\n"
                        "               Reads the board's temperature, a whole number of degrees "
                        "Celsius.\n"
                        "               r = temperature stores the board's temperature, an "
                        "integer\n"},
        {"sdate", "sdate        - f(09)set date[]\n"
                  "               Sets the board's clock to this computer's local date and "
                  "time.\n"
                  "               r = sdate stores 0 on success\n"},
        // Arguments with their range or choices, unit and default; the record's fields.
        {"sfrmrate", "sfrmrate     - f(49)set frame rate <mux>,<frame rate "
                     "0-full,1-time_lapse>,<fps>\n"
                     "               Sets one mux's frame rate: full rate or time lapse, and "
                     "frames per second.\n"
                     "               mux: 0 to 7 (default 0)\n"
                     "               mode: 0=full 1=time_lapse (default 0)\n"
                     "               fps: 0 to 255 frames/s (default 30)\n"
                     "               r = sfrmrate stores 0 on success\n"},
        {"gfrm", "gfrmrate     - f(50)get frame rate<mux>\n"
                 "               Reads one mux's frame rate setting.\n"
                 "               mux: 0 to 7 (default 0)\n"
                 "               r = gfrmrate stores the frame rate (frames/s)\n"
                 "               r.FIELD: time_lapse frame_rate_mode mux\n"},
        {"glistcam", "glistcam     - f(18)get list of camera types (get csi name)\n"
                     "               Lists the camera types the board knows, with the number "
                     "scsicng takes for each.\n"
                     "               r = glistcam stores the number of camera types listed\n"
                     "               r.N.FIELD: csi camera camera_name\n"},
        // The interpreter's own statements keep their one line.
        {"wait", "wait         - <seconds> waits; the number is read like every number: wait +10 "
                 "is ten seconds, wait 10 sixteen, wait 0.5 half a second; Ctrl-C stops it\n"},
    };
    for (const Case &c : cases) {
        ToolResult r = run_ok(std::string("help ") + c.command + "\n", 10000);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.shown) << c.command;
    }

    // Every command: the first line is the listing's, a sentence follows.
    ToolResult all = run_ok("help\n", 10000);
    size_t at = all.out.find("\nversion ");
    ASSERT_NE(at, std::string::npos);
    std::string script;
    std::vector<std::string> first_lines;
    for (const std::string &line : split_lines(all.out.substr(at + 1))) {
        if (line.empty() || line[0] == ' ') continue;
        first_lines.push_back(line);
        script += "help " + line.substr(0, line.find(' ')) + "\n";
    }
    ASSERT_EQ(first_lines.size(), 45u);
    ToolResult one = run_ok(script, 10000);
    std::vector<std::string> lines = split_lines(one.out);
    size_t next = 0;
    for (const std::string &first : first_lines) {
        while (next < lines.size() && lines[next] != first)
            next++;
        ASSERT_LT(next + 1, lines.size()) << first;
        const std::string &sentence = lines[next + 1];
        EXPECT_EQ(sentence.rfind("               ", 0), 0u) << first;
        EXPECT_TRUE(sentence.size() > 16 && sentence.back() == '.') << first << "|" << sentence;
    }
}

TEST(ConsolePiped, EndOfInputEndsLikeExit)
{
    ToolResult r = run_ok("help\n", 10000);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("The following commands and macros are defined:"), std::string::npos);
    EXPECT_EQ(r.out.find(PROMPT), std::string::npos) << r.out;

    // A last line without its newline still runs.
    r = run_ok("version", 10000);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Test application version[1.1.2] ["), std::string::npos) << r.out;

    r = run_ok("", 10000);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

TEST(ConsolePiped, StatementMessages)
{
    // Statements that are not understood make the script's exit status 1.
    ToolResult r =
        run_expect("ELSE\nEND\nIF 3=3\nEND\nFOR i 3 1\nEND\nx = 1\nx = \"a\"\ne\nexit\n", 1, 10000);
    ASSERT_FALSE(r.timed_out);
    // A piped script is one: each failure names its line.
    const std::string expected =
        std::string("stdin:1: ELSE not allowed without IF\n") + "stdin:3: illegal comparison\n" +
        "stdin:5: invalid or inconsistent loop step value\n" +
        "stdin:8: Cannot insert \"x\" in symbol table - name clash within "
        "current scope\n" +
        "stdin:8: Assignment of \"x\" failed\n" + "stdin:9: Unrecognised command statement \"e\"\n";
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(r.out, "");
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
    std::string screen = t.read_until(PROMPT);
    ASSERT_NE(screen.find(PROMPT), std::string::npos) << screen;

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
    EXPECT_NE(
        t.read_until("Test application version[1.1.2] [").find("Test application version[1.1.2] ["),
        std::string::npos)
        << t.screen();
    t.read_until(PROMPT);

    // Up recalls it; Enter runs it again.
    t.send("\x1b[A");
    screen = t.read_until("version");
    t.send("\r");
    t.read_until(PROMPT);
    for (int i = 0; i < 50 && count_of(t.screen(), "Test application version") < 2; i++)
        sleep_ms(20);
    EXPECT_EQ(count_of(t.screen(), "Test application version"), 2u) << t.screen();

    // Ctrl-C at the prompt drops the typed line.
    t.send("nosuch");
    t.read_until("nosuch");
    t.send("\x03");
    t.read_until(PROMPT);
    t.send("\r");
    t.read_until(PROMPT);
    EXPECT_EQ(t.err().find("Unrecognised command statement"), std::string::npos) << t.err();

    // An endless WHILE stops on Ctrl-C and the prompt comes back. The key is
    // sent again should it have arrived before the statement began.
    t.send("WHILE 1\r");
    t.read_until("WHILE 1");
    t.send("END\r");
    t.read_until("END");
    const size_t prompts = count_of(t.screen(), PROMPT);
    bool back = false;
    for (int i = 0; i < 10 && !back; i++) {
        sleep_ms(100);
        t.send("\x03");
        screen = t.read_until(PROMPT, 1000);
        back = count_of(screen, PROMPT) > prompts;
    }
    EXPECT_TRUE(back) << screen;
    t.send("e\r");
    EXPECT_TRUE(t.wait_err("Unrecognised command statement \"e\"\n")) << t.err();

    t.send("EXIT\r");
    EXPECT_EQ(t.wait_exit(5000), 0);
    EXPECT_TRUE(no_sanitizer_report(t.err()));
    termios after{};
    ASSERT_EQ(tcgetattr(t.master_fd(), &after), 0);
    EXPECT_TRUE(same_mode(after, t.original_termios()));
}

} // namespace
