// The editing keys of a Linux terminal on a real pseudo-terminal: Backspace
// (DEL) before the cursor, Home and Delete, and Ctrl-D on an empty line
// leaving like EXIT with the terminal given back. Then every key in a table:
// each case edits a string assignment, and the tool's own display of the
// variable shows the line the editor delivered, while the echo, played on a
// model of the terminal, must show that same line and nothing else.
#include <termios.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "harness.h"

namespace
{

// The session ended by itself with status 0 and gave the terminal its modes back.
void ended_cleanly(PtyTool &t)
{
    EXPECT_EQ(t.wait_exit(5000), 0) << ::testing::PrintToString(t.screen());
    EXPECT_TRUE(no_sanitizer_report(t.err()));
    termios after{};
    ASSERT_EQ(tcgetattr(t.master_fd(), &after), 0);
    const termios &before = t.original_termios();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
}

TEST(ConsoleKeys, BackspaceHomeDeleteAndCtrlD)
{
    PtyTool t;
    ASSERT_TRUE(t.ok());
    t.read_until(PROMPT);

    // "vxersion", cursor back behind the x, Backspace: "version" runs.
    std::string left6;
    for (int i = 0; i < 6; i++)
        left6 += "\x1b[D";
    t.send("vxersion" + left6 + "\x7f\r");
    EXPECT_NE(
        t.read_until("Test application version[1.1.2] [").find("Test application version[1.1.2] ["),
        std::string::npos)
        << t.screen();
    t.read_until(PROMPT);

    // "xversion", Home, Delete: "version" runs again.
    t.send("xversion\x1b[H\x1b[3~\r");
    for (int i = 0; i < 50 && count_of(t.screen(), "Test application version") < 2; i++)
        sleep_ms(20);
    EXPECT_EQ(count_of(t.screen(), "Test application version"), 2u) << t.screen();
    t.read_until(PROMPT);

    t.send("\x04");
    ended_cleanly(t);
}

// --- Every key, one tool run each ---------------------------------------------

const std::string DEL = "\x7f", BS = "\b", TAB = "\t";
const std::string CTRL_A = "\x01", CTRL_D = "\x04", CTRL_E = "\x05", CTRL_K = "\x0b",
                  CTRL_U = "\x15";
const std::string LEFT = "\x1b[D";
const std::string EXIT_LINE = "EXIT\r";

std::string times(const std::string &key, int n)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += key;
    return s;
}

// The statement most cases end up with; the tool displays the variable in the
// same form, so the one text is both the edited line and the shown value.
const std::string ABCDEF = "s = \"abcdef\"";
// 79 characters: a full line.
const std::string FULL = "s = \"" + std::string(73, 'q') + "\"";

struct KeyCase {
    std::string name;
    std::string keys; // typed at the prompt; Enter follows
    std::string line; // the statement the keys leave, as s = "..."
    int bells = 0;    // BEL bytes the edit must ring
    std::string leave = EXIT_LINE;
};

void PrintTo(const KeyCase &c, std::ostream *os)
{
    *os << c.name;
}

// The terminal's view of the echo: printable bytes written at the cursor,
// BS one column left (not past the prompt), BEL counted. Any other byte is
// a fault of the echo and is kept in *stray. The row is unbounded, as if the
// terminal were wide enough for the prompt and a full line.
std::string shown_line(const std::string &echo, int *bells, std::string *stray)
{
    std::string row;
    size_t col = 0;
    for (unsigned char c : echo) {
        if (c == '\b') {
            if (col > 0) col--;
        } else if (c == '\a') {
            ++*bells;
        } else if (c >= 0x20 && c < 0x7f) {
            if (col == row.size()) row += ' ';
            row[col++] = static_cast<char>(c);
        } else {
            *stray += static_cast<char>(c);
        }
    }
    // Blanks that covered deleted characters are not part of the line.
    while (!row.empty() && row.back() == ' ')
        row.pop_back();
    return row;
}

class KeyTable : public ::testing::TestWithParam<KeyCase>
{
};

TEST_P(KeyTable, ScreenAndResultingLine)
{
    const KeyCase &c = GetParam();
    PtyTool t;
    ASSERT_TRUE(t.ok());
    const size_t echo_start = t.read_until(PROMPT).size();

    t.send(c.keys + "\r");
    const std::string after_enter = t.read_until(PROMPT);
    // The editor answers Enter with CR LF and writes nothing of its own
    // before it, so the echo is everything up to the first CR.
    const size_t cr = after_enter.find('\r', echo_start);
    ASSERT_NE(cr, std::string::npos) << "Enter not echoed: " << after_enter;
    const std::string echo = after_enter.substr(echo_start, cr - echo_start);
    int bells = 0;
    std::string stray;
    EXPECT_EQ(shown_line(echo, &bells, &stray), c.line)
        << "echo: " << ::testing::PrintToString(echo);
    EXPECT_EQ(bells, c.bells) << "echo: " << ::testing::PrintToString(echo);
    EXPECT_EQ(stray, "") << "echo: " << ::testing::PrintToString(echo);

    // The tool's answer to the statement itself: an assignment says nothing.
    const std::string answer = after_enter.substr(cr);
    EXPECT_EQ(answer.find_first_not_of("\r\n"), answer.size() - PROMPT.size())
        << ::testing::PrintToString(answer);

    const size_t shown_start = after_enter.size();
    t.send("s\r");
    const std::string shown = t.read_until(PROMPT).substr(shown_start);
    EXPECT_NE(shown.find("s\r\r\n" + c.line + "\r\n" + PROMPT), std::string::npos)
        << ::testing::PrintToString(shown);

    t.send(c.leave);
    ended_cleanly(t);
}

KeyCase key(std::string name, std::string keys, std::string line = ABCDEF)
{
    return KeyCase{std::move(name), std::move(keys), std::move(line)};
}

KeyCase bells(KeyCase c, int n)
{
    c.bells = n;
    return c;
}

KeyCase leaving(KeyCase c, std::string keys)
{
    c.leave = std::move(keys);
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyTable,
    ::testing::Values(
        // Backspace, as DEL (most Linux terminals) and as BS, deletes before the cursor.
        key("BackspaceDelAtTheEnd", "s = \"abcdefx" + DEL + "\""),
        key("BackspaceBsAtTheEnd", "s = \"abcdefx" + BS + "\""),
        key("BackspaceDelAfterTheCursorMoved", "s = \"abcxdef\"" + times(LEFT, 4) + DEL),
        key("BackspaceBsAfterTheCursorMoved", "s = \"abcxdef\"" + times(LEFT, 4) + BS),
        key("BackspaceAtTheStartDoesNothing", ABCDEF + CTRL_A + DEL + BS),
        // Delete (ESC [ 3 ~) deletes under the cursor.
        key("DeleteUnderTheCursor", "s = \"abcxdef\"" + times(LEFT, 5) + "\x1b[3~"),
        key("DeleteAtTheEndDoesNothing", ABCDEF + "\x1b[3~"),
        // Insert (ESC [ 2 ~) toggles overwrite, as TAB does.
        key("InsertTogglesOverwrite", "s = \"abXXef\"" + times(LEFT, 5) + "\x1b[2~cd"),
        key("InsertTwiceInsertsAgain", "s = \"abef\"" + times(LEFT, 3) + "\x1b[2~\x1b[2~cd"),
        key("TabTogglesOverwrite", "s = \"abXXef\"" + times(LEFT, 5) + TAB + "cd"),
        key("InsertThenTabInsertsAgain", "s = \"abef\"" + times(LEFT, 3) + "\x1b[2~" + TAB + "cd"),
        // Home: ESC [ H, ESC [ 1 ~, ESC O H and Ctrl-A.
        key("HomeCsiH", "= \"abcdef\"\x1b[Hs "), key("HomeTilde1", "= \"abcdef\"\x1b[1~s "),
        key("HomeSs3H", "= \"abcdef\"\x1bOHs "), key("HomeCtrlA", "= \"abcdef\"" + CTRL_A + "s "),
        // End: ESC [ F, ESC [ 4 ~, ESC O F and Ctrl-E.
        key("EndCsiF", "s = \"abcdef" + times(LEFT, 3) + "\x1b[F\""),
        key("EndTilde4", "s = \"abcdef" + times(LEFT, 3) + "\x1b[4~\""),
        key("EndSs3F", "s = \"abcdef" + times(LEFT, 3) + "\x1bOF\""),
        key("EndCtrlE", "s = \"abcdef" + times(LEFT, 3) + CTRL_E + "\""),
        // Ctrl-U deletes from the start to the cursor, Ctrl-K from the cursor to the end.
        key("CtrlUDeletesToTheStart", "xyz" + ABCDEF + times(LEFT, 12) + CTRL_U),
        key("CtrlUAtTheEndClearsTheLine", "junk" + CTRL_U + ABCDEF),
        key("CtrlKDeletesToTheEnd", ABCDEF + "junk" + times(LEFT, 4) + CTRL_K),
        key("CtrlKAtTheStartClearsTheLine", "junk" + CTRL_A + CTRL_K + ABCDEF),
        // Ctrl-D: on a non-empty line it deletes under the cursor; on an empty
        // line it ends the session as EXIT does (status 0, terminal given back).
        key("CtrlDDeletesUnderTheCursor", "s = \"abcxdef\"" + times(LEFT, 5) + CTRL_D),
        key("CtrlDAtTheEndOfALineDoesNothing", ABCDEF + CTRL_D),
        leaving(key("CtrlDOnAnEmptyLineEnds", ABCDEF), CTRL_D),
        leaving(key("CtrlDOnALineEmptiedByBackspaceEnds", ABCDEF), "ab" + DEL + DEL + CTRL_D),
        // Other escape sequences are swallowed whole: no stray ~ or letter.
        key("PageUpSwallowed", "s = \"abc\x1b[5~def\""),
        key("CtrlRightSwallowed", "s = \"abc\x1b[1;5Cdef\""),
        key("F1Ss3Swallowed", "s = \"abc\x1bOPdef\""),
        key("F5TildeSwallowed", "s = \"abc\x1b[15~def\""),
        key("LinuxConsoleF1Swallowed", "s = \"abc\x1b[[Adef\""),
        // A full line (79 characters) rings the bell for each further character.
        bells(key("FullLineRingsTheBell", FULL + "xyz", FULL), 3),
        bells(key("FullLineRefusesAnInsert", FULL + times(LEFT, 5) + "xy", FULL), 2),
        key("FullLineTakesAnOverwrite",
            "s = \"" + std::string(72, 'q') + "Z\"" + LEFT + LEFT + TAB + "q", FULL)),
    case_name<KeyCase>);

} // namespace
