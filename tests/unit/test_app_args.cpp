// The handlers' argument reader: what it takes from a typed line, what it
// refuses and with which line, the argument count, the help lines made from
// the same descriptions, and the address texts it accepts.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_args.h"
#include "interpreter.h"

namespace
{

// A fresh interpreter (base 16) and the reader's stderr line captured.
class ReadArgs : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // number_base is set to 16 after cli_init, so unprefixed digits read as hexadecimal; the
        // tests depend on 10 meaning sixteen.
        cli_init(nullptr, 1500, 16);
        interpreter().number_base = 16;
    }

    // Runs read_args on the argument text of one command line; returns its result.
    int read(const std::string &args, std::vector<arg_desc_t> descs,
             std::initializer_list<arg_dest_t> dests, const char *outcome = "nothing sent")
    {
        // Prefixing "cmd " and taking the first token leaves the parser where a handler's would be
        // after its command word. read_args then sees only the arguments.
        snprintf(line_, sizeof line_, "cmd %s", args.c_str());
        parse_t pars;
        init_pars(&pars, line_);
        get_tok(&pars, delim_set); // the command word
        // Only read_args runs under the capture, so err_ holds its refusal line, or nothing when
        // it succeeds.
        testing::internal::CaptureStderr();
        // The list points into descs, the by-value copy, which lives until read returns.
        const arg_list_t list = {descs.data(), (int)descs.size()};
        // outcome becomes the tail of any refusal line.
        const int rc = read_args(&pars, "cmd", list, dests, outcome);
        err_ = testing::internal::GetCapturedStderr();
        return rc;
    }

    std::string err_;
    char line_[CLI_LINE_LEN];
};

// FORMATS starts at 1, so 0 is not a valid choice for it even though the field could carry it.
constexpr arg_choice_t MODES[] = {{0, "full"}, {1, "time_lapse"}};
constexpr arg_choice_t FORMATS[] = {{1, "FAT"}, {2, "EXT4"}, {3, "EXFAT"}};

TEST_F(ReadArgs, NumbersInTheCurrentBaseWithDefaultsForWhatIsMissing)
{
    // Starting at -5 shows that each destination was written.
    int a = -5, b = -5, c = -5;
    EXPECT_EQ(
        read("10 , +10", {arg_number("a", 1), arg_number("b", 2), arg_number("c", 3)}, {a, b, c}),
        0);
    EXPECT_EQ(a, 16); // hexadecimal unless prefixed
    EXPECT_EQ(b, 2);  // the empty argument between blank and comma
    // A leading + marks decimal, so +10 is ten while 10 alone is sixteen.
    EXPECT_EQ(c, 10);
    // With no argument text, every argument is missing and takes its description's default.
    EXPECT_EQ(read("", {arg_number("a", 7)}, {a}), 0);
    EXPECT_EQ(a, 7);
    EXPECT_EQ(err_, "");
}

TEST_F(ReadArgs, VariablesAndExpressions)
{
    // Arguments naming interpreter variables read their values: a number for port, and a text for
    // dest used as the address.
    ASSERT_EQ(create_value("port", 5004, 0), 0);
    ASSERT_EQ(create_value("dest", "10.0.0.9", 0), 0);
    int p = 0, q = 0;
    char ip[20] = "x";
    EXPECT_EQ(read("port dest 2*3",
                   {arg_number("port", 0, WORD), arg_address("ip", 20), arg_number("q", 0, BYTE)},
                   {p, ip, q}),
              0);
    EXPECT_EQ(p, 5004);
    EXPECT_STREQ(ip, "10.0.0.9");
    // 2*3 is evaluated to 6 first, then checked against BYTE's range.
    EXPECT_EQ(q, 6);
}

struct Refusal {
    const char *args;
    arg_desc_t desc;
    const char *line;
};

TEST_F(ReadArgs, NumbersRefusedWithOneLine)
{
    // Each line gives the argument name, the typed text, the value in parentheses when it differs
    // from the text, and what is allowed. For example, 100 in base 16 is 256, which is above
    // BYTE's 255. A plus-prefixed decimal beyond 32 bits, nine hexadecimal digits, and a signed
    // 32-bit overflow each get their own wording.
    const Refusal cases[] = {
        {"100", arg_number("n", 0, BYTE),
         "cmd: n 100 (256) is out of range (0 to 255); nothing sent\n"},
        {"-2", arg_number("n", 0, BYTE_OR_NONE),
         "cmd: n -2 is out of range (-1 to 255); nothing sent\n"},
        {"+65536", arg_number("n", 0, WORD),
         "cmd: n +65536 (65536) is out of range (0 to 65535); nothing sent\n"},
        {"zz", arg_number("n", 0, BYTE), "cmd: n zz is not a number (0 to 255); nothing sent\n"},
        {"(1+2", arg_number("n", 0), "cmd: n (1+2 is not a number; nothing sent\n"},
        {"5;note", arg_number("n", 0), "cmd: n 5;note is not a number; nothing sent\n"},
        {"\"5\"", arg_number("n", 0), "cmd: n \"5\" is not a number; nothing sent\n"},
        // Never wrapped into a value that fits.
        {"+4294970296", arg_number("n", 0, WORD),
         "cmd: n +4294970296: number too large; nothing sent\n"},
        {"100000001", arg_number("n", 0), "cmd: n 100000001: number too large; nothing sent\n"},
        {"7fffffff+1", arg_number("n", 0), "cmd: n 7fffffff+1: integer overflow; nothing sent\n"},
        // Outside the documented choices, whatever the field could carry.
        {"2", arg_choice("mode", 0, MODES),
         "cmd: mode 2 is not one of 0=full 1=time_lapse; nothing sent\n"},
        {"4", arg_choice("type", 2, FORMATS),
         "cmd: type 4 is not one of 1=FAT 2=EXT4 3=EXFAT; nothing sent\n"},
        {"zz", arg_choice("mode", 0, MODES),
         "cmd: mode zz is not a number (one of 0=full 1=time_lapse); nothing sent\n"},
        {"+11", arg_number("mux", 0, {0, 7}),
         "cmd: mux +11 (11) is out of range (0 to 7); nothing sent\n"},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.args);
        int n = 42;
        // read_args returns 1 for a refusal.
        EXPECT_EQ(read(c.args, {c.desc}, {n}), 1);
        EXPECT_EQ(err_, c.line);
        EXPECT_EQ(n, 42); // a refused argument leaves its destination alone
    }
}

TEST_F(ReadArgs, FieldEdgesAndChoicesAreTaken)
{
    int a = 0, b = 0, c = 0, d = 0, e = 0;
    // These are the edges that are taken: -1 for BYTE_OR_NONE, 255, 65535 and the last choice.
    // ffffffff with no field fills all 32 bits and so reads back as -1 in an int.
    EXPECT_EQ(read("-1 +255 +65535 1 ffffffff",
                   {arg_number("a", 0, BYTE_OR_NONE), arg_number("b", 0, BYTE),
                    arg_number("c", 0, WORD), arg_choice("d", 0, MODES), arg_number("e", 0)},
                   {a, b, c, d, e}),
              0);
    EXPECT_EQ(a, -1);
    EXPECT_EQ(b, 255);
    EXPECT_EQ(c, 65535);
    EXPECT_EQ(d, 1);
    EXPECT_EQ(e, -1); // all 32 bits of a hexadecimal number
}

// A refusal of a later argument leaves the earlier destinations as they were.
TEST_F(ReadArgs, RefusalChangesNothing)
{
    int a = 5, b = 6;
    char t[8] = "old";
    // 1 and "new" are valid but 9 is not a MODES choice. Every argument is checked before any is
    // written, so a and t stay as they were.
    EXPECT_EQ(read("1 \"new\" 9",
                   {arg_number("a", 0), arg_text("t", sizeof t), arg_choice("b", 0, MODES)},
                   {a, t, b}),
              1);
    EXPECT_EQ(a, 5);
    EXPECT_STREQ(t, "old");
    EXPECT_EQ(b, 6);
}

TEST_F(ReadArgs, RequiredArgumentsHaveNoDefault)
{
    int dev = 9, type = 9;
    char cmd[20] = "kept";
    // A required argument left out is refused, and the line names the allowed set instead of a
    // default.
    EXPECT_EQ(read("", {arg_required_choice("dev_id", FORMATS)}, {dev}), 1);
    EXPECT_EQ(err_, "cmd: dev_id missing (one of 1=FAT 2=EXT4 3=EXFAT); nothing sent\n");
    // The first argument is given and valid, yet dev stays 9 because the missing second refuses
    // the whole line.
    EXPECT_EQ(read("1", {arg_required_number("a", BYTE), arg_required_choice("type", FORMATS)},
                   {dev, type}),
              1);
    EXPECT_EQ(err_, "cmd: type missing (one of 1=FAT 2=EXT4 3=EXFAT); nothing sent\n");
    EXPECT_EQ(dev, 9);
    // An empty argument between commas is missing too.
    EXPECT_EQ(read(", 1", {arg_required_number("a", BYTE), arg_number("b", 0)}, {dev, type}), 1);
    EXPECT_EQ(err_, "cmd: a missing (0 to 255); nothing sent\n");
    EXPECT_EQ(read("", {arg_required_text("visca_cmd", sizeof cmd)}, {cmd}), 1);
    EXPECT_EQ(err_, "cmd: visca_cmd missing (a text in double quotes); nothing sent\n");
    EXPECT_STREQ(cmd, "kept");
}

// The tokenizer keeps 80 characters of a longer token: such a number must not
// pass for its first 80 characters.
TEST_F(ReadArgs, TokenLongerThanTheTokenizerKeepsIsRefused)
{
    // Eighty-five zeros and a 1 make 86 characters. The first 80 alone would read as 0, which is a
    // valid number, so the line must be refused instead.
    const std::string zeros(85, '0');
    int n = 42;
    EXPECT_EQ(read(zeros + "1", {arg_number("n", 0)}, {n}), 1);
    EXPECT_EQ(n, 42);
    EXPECT_NE(err_.find("is not a number"), std::string::npos) << err_;
    // Exactly 80 characters is a whole token.
    EXPECT_EQ(read(std::string(79, '0') + "1", {arg_number("n", 0)}, {n}), 0);
    EXPECT_EQ(n, 1);
}

TEST_F(ReadArgs, TextsQuotedFittingTheirRoom)
{
    char t[8] = "old";
    // Seven characters and the terminator fill the 8-byte room. An eighth character is refused and
    // t keeps "abcdefg".
    EXPECT_EQ(read("\"abcdefg\"", {arg_text("t", sizeof t)}, {t}), 0);
    EXPECT_STREQ(t, "abcdefg");
    EXPECT_EQ(read("\"abcdefgh\"", {arg_text("t", sizeof t)}, {t}), 1);
    EXPECT_EQ(err_, "cmd: t \"abcdefgh\" is too long (7 characters at most); nothing sent\n");
    EXPECT_STREQ(t, "abcdefg");
    EXPECT_EQ(read("abc", {arg_text("t", sizeof t)}, {t}), 1);
    EXPECT_EQ(err_, "cmd: t abc is not a text in double quotes; nothing sent\n");
    // A lone 0xFF byte is never valid UTF-8; this refusal line leaves out the typed text.
    EXPECT_EQ(read("\"a\xff\"", {arg_text("t", sizeof t)}, {t}), 1);
    EXPECT_EQ(err_, "cmd: t: text is not valid UTF-8; nothing sent\n");
    // Missing: the default; without one in the description, the destination's.
    EXPECT_EQ(read("", {arg_text("t", sizeof t, "dflt")}, {t}), 0);
    EXPECT_STREQ(t, "dflt");
    // The braced pair gives the destination its own default, which is used when the description
    // has none.
    EXPECT_EQ(read("", {arg_text("t", sizeof t, nullptr)}, {{t, "mine"}}), 0);
    EXPECT_STREQ(t, "mine");
}

TEST_F(ReadArgs, AddressesAndTheRefusalsOutcome)
{
    char ip[20] = "";
    // Empty quotes are a valid address; the help line shows this default as "" meaning 0.0.0.0.
    EXPECT_EQ(read("\"\"", {arg_address("ip", sizeof ip)}, {ip}), 0);
    EXPECT_STREQ(ip, "");
    EXPECT_EQ(read("\"1.2.3\"", {arg_address("ip", sizeof ip)}, {ip}), 1);
    EXPECT_EQ(err_, "cmd: ip \"1.2.3\" is not an IPv4 address (a.b.c.d); nothing sent\n");
    // The fourth argument replaces "nothing sent" at the end of the line. An address is a text, so
    // without quotes it is refused.
    EXPECT_EQ(read("1.2.3.4", {arg_address("address", sizeof ip)}, {ip}, "selection kept"), 1);
    EXPECT_EQ(err_, "cmd: address 1.2.3.4 is not a text in double quotes; selection kept\n");
}

// The cases show the counting rules. An empty argument between commas counts, but a trailing comma
// adds none. A semicolon after a blank ends the line, while one inside a token does not. A quoted
// text with a blank is one token. A tab does not separate tokens.
TEST(CountArgs, EveryTokenUpToTheLastGiven)
{
    const struct {
        const char *line;
        int given;
    } cases[] = {
        {"cmd", 0},           {"cmd ", 0},    {"cmd 1", 1},     {"cmd 0 1", 2},
        {"cmd 1 , 2", 3},     {"cmd 1 ,", 1}, {"cmd 1;x y", 2}, {"cmd 1 ;x y", 1},
        {"cmd \"a b\" c", 2}, {"cmd,1", 1},   {"cmd 1\t2", 1},  {"cmd 1 2 3 4 5 6 7 8 9", 9},
    };
    for (const auto &c : cases) {
        char line[CLI_LINE_LEN];
        snprintf(line, sizeof line, "%s", c.line);
        parse_t pars;
        init_pars(&pars, line);
        get_tok(&pars, delim_set);
        EXPECT_EQ(count_args(&pars), c.given) << c.line;
    }
}

TEST(ArgHelp, OneLinePerArgumentFromTheSameDescriptions)
{
    // arg_help builds each line from the same description read_args uses: the range or choices,
    // the unit if any, then the default or "(required)".
    const arg_desc_t descs[] = {arg_number("mux", 0, {0, 7}),
                                arg_choice("mode", 0, MODES),
                                arg_number("fps", 30, BYTE, "frames/s"),
                                arg_required_choice("format_type", FORMATS),
                                arg_address("ip", 20),
                                arg_required_text("path", 500)};
    EXPECT_EQ(arg_help(arg_list(descs), "  "), "  mux: 0 to 7 (default 0)\n"
                                               "  mode: 0=full 1=time_lapse (default 0)\n"
                                               "  fps: 0 to 255 frames/s (default 30)\n"
                                               "  format_type: 1=FAT 2=EXT4 3=EXFAT (required)\n"
                                               "  ip: IPv4 address a.b.c.d in double quotes "
                                               "(default \"\", 0.0.0.0)\n"
                                               "  path: text in double quotes, up to 499 "
                                               "characters (required)\n");
}

TEST(AddressText, DottedQuadsOnly)
{
    // Only plain dotted decimals pass: empty text, or four octets of 0 to 255 with no sign,
    // leading zero, hexadecimal, blank or empty part.
    const char *good[] = {"", "0.0.0.0", "127.0.0.1", "255.255.255.255", "10.100.0.9"};
    const char *bad[] = {"1.2.3",    "1.2.3.4.5",  "256.1.1.1", "1.2.3.4 ",   "a.b.c.d",
                         "1..2.3",   ".1.2.3",     "1.2.3.",    "0x7f.0.0.1", "1.2.3.1000",
                         "-1.2.3.4", "10.0.0.010", "10.0.0.01"};
    for (const char *g : good)
        EXPECT_TRUE(address_text_ok(g)) << g;
    for (const char *b : bad)
        EXPECT_FALSE(address_text_ok(b)) << b;
}

} // namespace
