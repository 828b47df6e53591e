// Line editor and terminal output, driven by scripted key bytes: insert and
// overwrite, BS and DEL at every cursor position, arrows, the history ring,
// the 79-character limit, escape swallowing, and CR LF output in pieces.
#include <string>

#include "test_cli_support.h"

using cli_test::CliFixture;
using cli_test::output;

namespace
{

// The arrow keys as the CSI sequences a terminal sends: Left and Right move the cursor, Up and
// Down step through the history ring.
const std::string kLeft = "\x1b[D", kRight = "\x1b[C", kUp = "\x1b[A", kDown = "\x1b[B";
// Both BS and DEL erase the character before the cursor in these tests, and TAB toggles overwrite
// mode.
const char BS = 8, DEL = 127, TAB = 9;

class EditorTest : public CliFixture
{
  protected:
    // Reads one line from these keys; returns the line, screen bytes in *screen.
    std::string line(const std::string &keys, std::string *screen = nullptr, int *result = nullptr)
    {
        cli_test::set_input(keys);
        output().clear();
        char buf[256];
        // Prefilling with 'Z' keeps bytes from an earlier call from passing for this call's
        // result.
        memset(buf, 'Z', sizeof buf);
        // The size passed is one less than the array. SmallBufferIsNeverOverrun shows that a size
        // of 5 keeps at most 4 characters plus the terminator.
        int rc = line_editor_read("> ", buf, 255);
        if (screen) *screen = output();
        if (result) *result = rc;
        // A negative result means end of input (EndOfInput expects -1). It is mapped to "<end>" so
        // that case tables can name it as a line.
        return rc < 0 ? std::string("<end>") : std::string(buf);
    }
};

// A case's name is streamed on failure, the keys are the raw bytes typed, and line is what the
// editor must hand back.
struct EditCase {
    const char *name;
    std::string keys;
    std::string line;
};

TEST_F(EditorTest, EditingKeys)
{
    // Worked cases: in "overwrite", TAB turns overwrite on, two Lefts put the cursor on 'a', and
    // 'x' replaces it, giving "xb". In "del inside", DEL erases the 'a' before the cursor, giving
    // "bc". In "cr inside escape", the CR after ESC still ends the line as "ab", so the 'c' is
    // never read. In "esc esc bracket", the second ESC starts the sequence again, so it still acts
    // as Left.
    const EditCase cases[] = {
        {"insert", "ab" + kLeft + kLeft + "x\r", "xab"},
        {"overwrite", std::string(1, TAB) + "ab" + kLeft + kLeft + "x\r", "xb"},
        {"bs inside", "abc" + kLeft + BS + "\r", "ac"},
        {"del inside deletes before the cursor", "abc" + kLeft + kLeft + DEL + "\r", "bc"},
        {"bs at end", "abc" + std::string(1, BS) + "\r", "ab"},
        {"bs on empty", std::string(1, BS) + "a\r", "a"},
        {"bs at start", "ab" + kLeft + kLeft + BS + "\r", "ab"},
        {"del at end erases backwards", "abc" + std::string(1, DEL) + "\r", "ab"},
        {"delete key", "abc" + kLeft + kLeft + "\x1b[3~" + "\r", "ac"},
        {"other tilde key swallowed", "ab\x1b[5~c\r", "abc"},
        {"right at end", "ab" + kRight + "c\r", "abc"},
        {"left at start", "a" + kLeft + kLeft + "b\r", "ba"},
        {"left then right", "abc" + kLeft + kLeft + kRight + "x\r", "abxc"},
        {"esc swallows next", "a\x1bxb\r", "ab"},
        {"esc bracket unknown", "a\x1b[Zb\r", "ab"},
        {"lf ends line", "abc\n", "abc"},
        {"control bytes ignored",
         "a\x02\x06\x7\x1f"
         "b\r",
         "ab"},
        {"nul ignored", std::string("a\0b\r", 4), "ab"},
        {"esc esc bracket", "a\x1b\x1b[Db\r", "ba"},
        {"cr inside escape", "ab\x1b\rc", "ab"},
    };
    for (const EditCase &c : cases) {
        // Overwrite mode outlives a read, so each case starts from insert mode; otherwise the TAB
        // of "overwrite" would change every later case.
        line_editor().overwrite_mode = 0;
        EXPECT_EQ(line(c.keys), c.line) << c.name;
    }
}

TEST_F(EditorTest, EchoOfEdits)
{
    std::string screen;
    line("ab" + kLeft + kLeft + "x\r", &screen);
    // Inserting 'x' with the cursor before "ab" redraws "xab" from the cursor, then two \b bring
    // the cursor back to just after 'x'. The final CR is echoed as CR LF.
    EXPECT_EQ(screen, "> ab\b\bxab\b\b\r\n");
    line("abc" + kLeft + BS + "\r", &screen);
    // BS with the cursor before 'c' steps back, redraws the tail "c", blanks the cell the old last
    // character used, then steps back over both.
    EXPECT_EQ(screen, "> abc\b\bc \b\b\r\n");
    line("abc" + kLeft + kLeft + DEL + "\r", &screen);
    EXPECT_EQ(screen, "> abc\b\b\bbc \b\b\b\r\n");
    line("ab" + std::string(1, BS) + "\r", &screen);
    EXPECT_EQ(screen, "> ab\b \b\r\n");
    line("ab" + kLeft + kRight + "\r", &screen);
    // Right is echoed by reprinting the character it passes over, not by a cursor sequence.
    EXPECT_EQ(screen, "> ab\bb\r\n");
    line_editor().overwrite_mode = 1;
    line("ab" + kLeft + "x\r", &screen);
    // In overwrite mode the typed character replaces the one under the cursor, so nothing after it
    // is redrawn.
    EXPECT_EQ(screen, "> ab\bx\r\n");
}

struct KeyCase {
    const char *name;
    std::string keys;
    // Starts after the prompt, because the test prefixes "> " before comparing.
    std::string screen; // after the prompt "> "
    std::string line;   // "<end>" when the keys end the session
};

// Test listings show a case by its name.
void PrintTo(const KeyCase &c, std::ostream *os)
{
    *os << c.name;
}

class LinuxKeysTest : public EditorTest, public ::testing::WithParamInterface<KeyCase>
{
};

// What Linux terminals send: Backspace as DEL, Home/End/Insert/Delete as
// escape sequences, and the Emacs-style control keys.
TEST_P(LinuxKeysTest, ScreenAndLine)
{
    const KeyCase &c = GetParam();
    // InsertKeyTogglesOverwrite leaves overwrite mode on, so each case resets it before reading.
    line_editor().overwrite_mode = 0;
    std::string screen;
    EXPECT_EQ(line(c.keys, &screen), c.line);
    EXPECT_EQ(screen, "> " + c.screen);
}

// Home and End are also tested as ESC [1~ / ESC [4~, the SS3 forms ESC O H / ESC O F, and Ctrl-A /
// Ctrl-E.
const std::string kHome = "\x1b[H", kEnd = "\x1b[F";
const char CTRL_A = 1, CTRL_D = 4, CTRL_E = 5, CTRL_K = 11, CTRL_U = 21;

// The name lambda makes each case's name the test's name. In CtrlUDeletesToTheStart, with the
// cursor between 'b' and 'c', two more \b reach the start, "cd" is redrawn, two blanks clear the
// old tail, and four \b return to the start. In FullLineRingsTheBell, 79 characters fill the line,
// so 'x' and 'y' each ring a bell and are dropped.
INSTANTIATE_TEST_SUITE_P(
    Keys, LinuxKeysTest,
    ::testing::Values(
        KeyCase{"BackspaceDel", "abc" + kLeft + DEL + "\r", "abc\b\bc \b\b\r\n", "ac"},
        KeyCase{"BackspaceBs", "abc" + kLeft + BS + "\r", "abc\b\bc \b\b\r\n", "ac"},
        KeyCase{"BackspaceAtStart", "ab" + kLeft + kLeft + DEL + "\r", "ab\b\b\r\n", "ab"},
        KeyCase{"DeleteKey", "abc" + kLeft + kLeft + "\x1b[3~\r", "abc\b\bc \b\b\r\n", "ac"},
        KeyCase{"DeleteKeyAtEnd", "abc\x1b[3~\r", "abc\r\n", "abc"},
        KeyCase{"InsertKeyTogglesOverwrite", "ab" + kLeft + kLeft + "\x1b[2~x\r", "ab\b\bx\r\n",
                "xb"},
        KeyCase{"HomeCsiH", "bc" + kHome + "a\r", "bc\b\babc\b\b\r\n", "abc"},
        KeyCase{"HomeTilde", "bc\x1b[1~a\r", "bc\b\babc\b\b\r\n", "abc"},
        KeyCase{"HomeSs3", "bc\x1bOHa\r", "bc\b\babc\b\b\r\n", "abc"},
        KeyCase{"HomeCtrlA", "bc" + std::string(1, CTRL_A) + "a\r", "bc\b\babc\b\b\r\n", "abc"},
        KeyCase{"EndCsiF", "ac" + kLeft + kLeft + kEnd + "x\r", "ac\b\bacx\r\n", "acx"},
        KeyCase{"EndTilde", "ac" + kLeft + kLeft + "\x1b[4~x\r", "ac\b\bacx\r\n", "acx"},
        KeyCase{"EndSs3", "ac" + kLeft + kLeft + "\x1bOFx\r", "ac\b\bacx\r\n", "acx"},
        KeyCase{"EndCtrlE", "ac" + kLeft + kLeft + CTRL_E + "x\r", "ac\b\bacx\r\n", "acx"},
        KeyCase{"CtrlUDeletesToTheStart", "abcd" + kLeft + kLeft + CTRL_U + "\r",
                "abcd\b\b\b\bcd  \b\b\b\b\r\n", "cd"},
        KeyCase{"CtrlKDeletesToTheEnd", "abcd" + kLeft + kLeft + CTRL_K + "\r",
                "abcd\b\b  \b\b\r\n", "ab"},
        KeyCase{"CtrlDDeletesUnderTheCursor", "abc" + kLeft + CTRL_D + "\r", "abc\b \b\r\n", "ab"},
        KeyCase{"CtrlDAtTheEndOfALine", "abc" + std::string(1, CTRL_D) + "\r", "abc\r\n", "abc"},
        KeyCase{"CtrlDOnAnEmptyLineEnds", std::string(1, CTRL_D) + "abc\r", "\r\n", "<end>"},
        KeyCase{"PageUpSwallowed", "ab\x1b[5~c\r", "abc\r\n", "abc"},
        KeyCase{"ModifiedArrowSwallowed", "ab\x1b[1;5Cc\r", "abc\r\n", "abc"},
        KeyCase{"FunctionKeySwallowed", "ab\x1bOPc\r", "abc\r\n", "abc"},
        KeyCase{"FullLineRingsTheBell", std::string(79, 'q') + "xy\r",
                std::string(79, 'q') + "\a\a\r\n", std::string(79, 'q')}),
    [](const ::testing::TestParamInfo<KeyCase> &p) { return std::string(p.param.name); });

TEST_F(EditorTest, CtrlDOnAnEmptyLineLeavesThePrompt)
{
    // Ctrl-D at an empty prompt ends the session, so "x = 2" is never run and x keeps 1.
    run("x = 1\n" + std::string(1, CTRL_D) + "x = 2\n");
    EXPECT_EQ(look_for("x", CLI_TYPE_INTEGER)->value.int_val, 1);
}

TEST_F(EditorTest, TabTogglesAndTheModeIsKept)
{
    line(std::string(1, TAB) + "a\r");
    EXPECT_EQ(line_editor().overwrite_mode, 1);
    // Overwrite mode is still on from the previous read: "ab", Left, then 'x' replaces 'b'.
    EXPECT_EQ(line("ab" + kLeft + "x\r"), "ax");
    line(std::string(1, TAB) + "\r");
    EXPECT_EQ(line_editor().overwrite_mode, 0);
}

// The result is the line's length plus one: "\r" gives 1 and "abc\r" gives 4.
TEST_F(EditorTest, ResultCountsTheTerminator)
{
    int rc = 0;
    line("\r", nullptr, &rc);
    EXPECT_EQ(rc, 1);
    line("abc\r", nullptr, &rc);
    EXPECT_EQ(rc, 4);
}

TEST_F(EditorTest, EightiethCharacterIsIgnored)
{
    std::string keys(85, 'q');
    std::string screen;
    EXPECT_EQ(line(keys + "\r", &screen), std::string(79, 'q'));
    // 85 keys: 79 are accepted, and each of the remaining six rings one bell.
    EXPECT_EQ(screen, "> " + std::string(79, 'q') + std::string(6, '\a') + "\r\n");
    // Inserting into a full line is refused too.
    EXPECT_EQ(line(std::string(79, 'q') + kLeft + "x\r"), std::string(79, 'q'));
}

// Concatenates key n times; an n of zero or less gives an empty string.
std::string repeat(const std::string &key, int n)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += key;
    return s;
}

// The ring has 20 slots and Up visits every one of them, written or not. From the newest entry,
// three Ups reach an empty slot, twenty still land on one, and the twenty-first wraps back to
// "two".
TEST_F(EditorTest, HistoryRing)
{
    const struct {
        std::string keys;
        std::string line;
    } cases[] = {
        {kUp, "two"},
        {kUp + kUp, "one"},
        {kUp + kUp + kUp, ""}, // an entry never written
        {kUp + kUp + kUp + kDown, "one"},
        {kDown, ""},
        {kUp + "x", "twox"},
        {repeat(kUp, 20), ""},
        {repeat(kUp, 21), "two"},
    };
    for (const auto &c : cases) {
        // Each case needs the same two entries, so the ring is emptied and refilled first.
        line_editor().history.clear();
        line("one\r");
        line("\r"); // empty lines are not stored
        line("two\r");
        // The key count identifies a failing case, since the keys themselves are unprintable
        // escape bytes.
        EXPECT_EQ(line(c.keys + "\r"), c.line) << c.keys.size();
    }
    // A line of blanks is stored.
    line("   \r");
    EXPECT_EQ(line(kUp + "\r"), "   ");
}

TEST_F(EditorTest, HistoryWrapsAfterTwentyLines)
{
    // 25 lines go into 20 slots, so l5..l24 remain. One Up gives l24, 19 give l6, 20 give the
    // oldest (l5), and 21 wrap to l24.
    for (int ups : {1, 19, 20, 21}) {
        line_editor().history.clear();
        for (int i = 0; i < 25; i++)
            line("l" + std::to_string(i) + "\r");
        const char *expected = ups == 1 ? "l24" : ups == 19 ? "l6" : ups == 20 ? "l5" : "l24";
        EXPECT_EQ(line(repeat(kUp, ups) + "\r"), expected) << ups;
    }
}

TEST_F(EditorTest, RecallReplacesTheTypedLineOnScreen)
{
    line("hello\r");
    std::string screen;
    EXPECT_EQ(line("abc" + kLeft + kUp + "\r", &screen), "hello");
    // The typed "abc" is blanked with spaces and backspaces before the recalled line is drawn, and
    // the cursor position at the time of Up is taken into account.
    EXPECT_EQ(screen, "> abc\b \b \b\b \b\b \bhello\r\n");
}

TEST_F(EditorTest, RecalledLongLineShowsAtMost78Characters)
{
    line(std::string(79, 'r') + "\r");
    // A stored 79-character line comes back cut to 78 characters when recalled.
    EXPECT_EQ(line(kUp + "\r"), std::string(78, 'r'));
}

TEST_F(EditorTest, CtrlCDropsTheLine)
{
    cli_test::set_input("");
    for (char c : std::string("abc"))
        cli_test::input().push_back(c);
    // Ctrl-C between the keys throws away "abc" and ends that screen line; a new prompt follows,
    // and the line returned is just "d", with a result of 2.
    cli_test::input().push_back(cli_test::kCtrlC);
    for (char c : std::string("d\r"))
        cli_test::input().push_back(c);
    output().clear();
    char buf[256];
    EXPECT_EQ(line_editor_read("> ", buf, 255), 2);
    EXPECT_STREQ(buf, "d");
    EXPECT_EQ(output(), "> abc\r\n> d\r\n");
}

TEST_F(EditorTest, EndOfInput)
{
    int rc = 0;
    std::string screen;
    EXPECT_EQ(line("", &screen, &rc), "<end>");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(screen, "> \r\n");
    // A partial line is delivered, then nothing more is read or written.
    cli_set_io_hooks(cli_test::read_byte, cli_test::write_bytes);
    // Input that ends without a terminator still delivers the partial line, with a result of
    // length plus one.
    EXPECT_EQ(line("part", &screen, &rc), "part");
    EXPECT_EQ(rc, 5);
    EXPECT_EQ(line("more\r", &screen, &rc), "<end>");
    // Once input has ended, a later read returns end at once and writes nothing, not even the
    // prompt.
    EXPECT_EQ(screen, "");
}

TEST_F(EditorTest, SmallBufferIsNeverOverrun)
{
    cli_test::set_input("abcdefghij\r");
    char buf[6] = {};
    // After the reads, the guard bytes are expected to still be all 'G'.
    char guard[8];
    memset(guard, 'G', sizeof guard);
    EXPECT_EQ(line_editor_read("> ", buf, 5), 5);
    EXPECT_STREQ(buf, "abcd");
    line("0123456789\r");
    cli_test::set_input(kUp + "\r");
    // A recalled history entry is cut to the same 4 characters as typed input.
    EXPECT_EQ(line_editor_read("> ", buf, 5), 5);
    EXPECT_STREQ(buf, "0123");
    EXPECT_EQ(std::string(guard, 8), std::string(8, 'G'));
}

TEST_F(EditorTest, WriteTranslatesNewlinesAndSplitsLongRuns)
{
    // Each LF is written as CR LF; a string with no final LF gets nothing added.
    EXPECT_EQ(captured([] { terminal_write_lines("a\nb"); }), "a\r\nb");
    EXPECT_EQ(captured([] { console_write_text("\n\n"); }), "\r\n\r\n");
    std::vector<std::string> pieces;
    // This hook appends '|' after every write call, so the output shows how the text was split
    // into pieces.
    cli_set_io_hooks(cli_test::read_byte, [](const void *b, unsigned n) {
        cli_test::output().append(static_cast<const char *>(b), n);
        cli_test::output().append("|");
    });
    output().clear();
    std::string text(400, 'x');
    text += "\n";
    terminal_write_lines(text.c_str());
    // The 400-character line goes out as writes of 197, 197 and 6 characters; the CR LF travels
    // with the last piece and is followed by its own '|'.
    EXPECT_EQ(output(), std::string(197, 'x') + "|" + std::string(197, 'x') + "|" +
                            std::string(6, 'x') + "\r\n|");
    output().clear();
    terminal_write_lines((std::string(197, 'y') + "\nz").c_str());
    // Here the CR LF travels in the same write as the 197 'y's, and "z" arrives as a separate
    // write.
    EXPECT_EQ(output(), std::string(197, 'y') + "\r\n|z|");
}

} // namespace
