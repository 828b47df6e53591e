// Tokenizer and literal converters: token boundaries with each delimiter set,
// quoting, the 80-character cut, comments, case-blind abbreviation matching,
// control words and every literal prefix.
#include <string>
#include <vector>

#include "test_cli_support.h"

using cli_test::CliFixture;
using cli_test::output;

namespace
{

// One token's text, and the character that ended it, which is 0 at the end of the text.
struct Tok {
    std::string token;
    char del;
};

// All tokens of text, up to and including the first empty one ended by the
// text's end (or after 12 calls).
std::vector<Tok> tokens(const char *text, const char *delims)
{
    static char buf[512];
    // init_pars takes a writable char pointer, so the text is copied into a static buffer. Each
    // test text must fit in its 512 bytes.
    strcpy(buf, text);
    parse_t p;
    init_pars(&p, buf);
    std::vector<Tok> out;
    // At most 12 calls, so a tokenizer that never reaches the end fails the test instead of
    // looping.
    for (int i = 0; i < 12; i++) {
        short len = get_tok(&p, delims);
        EXPECT_EQ(len, p.tok_len);
        // The returned length, tok_len and the NUL-terminated token must all agree.
        EXPECT_EQ((size_t)len, strlen(p.token));
        out.push_back({p.token, p.tok_del});
        // An empty token ended by the text's end (delimiter 0) is the last one.
        if (len == 0 && p.tok_del == 0) break;
    }
    return out;
}

struct TokCase {
    const char *text;
    const char *delims;
    std::vector<Tok> expected;
};

class TokenSequence : public ::testing::TestWithParam<TokCase>
{
};

TEST_P(TokenSequence, YieldsTokensAndEndingCharacters)
{
    const TokCase &c = GetParam();
    std::vector<Tok> got = tokens(c.text, c.delims);
    ASSERT_EQ(got.size(), c.expected.size()) << c.text;
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].token, c.expected[i].token) << c.text << " token " << i;
        EXPECT_EQ(got[i].del, c.expected[i].del) << c.text << " token " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TokenSequence,
    ::testing::Values(TokCase{"a,,b", delim_set, {{"a", ','}, {"", ','}, {"b", 0}, {"", 0}}},
                      TokCase{"a , b", delim_set, {{"a", ' '}, {"", ','}, {"b", 0}, {"", 0}}},
                      TokCase{"   a   ", delim_set, {{"a", ' '}, {"", 0}}},
                      TokCase{"cmd 1 ;note", delim_set, {{"cmd", ' '}, {"1", ' '}, {"", 0}}},
                      TokCase{"abc;def", delim_set, {{"abc;def", 0}, {"", 0}}},
                      TokCase{";all comment", delim_set, {{"", 0}}},
                      TokCase{"\"a b,c\" x", delim_set, {{"\"a b,c\"", ' '}, {"x", 0}, {"", 0}}},
                      TokCase{
                          "\"a\\\" b\" x", delim_set, {{"\"a\\\" b\"", ' '}, {"x", 0}, {"", 0}}},
                      TokCase{"a\\b", delim_set, {{"a", '\\'}, {"b", 0}, {"", 0}}},
                      TokCase{"x=5", cmd_delim, {{"x", '='}, {"5", 0}, {"", 0}}},
                      TokCase{"x,y=5", cmd_delim, {{"x,y", '='}, {"5", 0}, {"", 0}}},
                      TokCase{"2*3+4", "*/+-|&^%", {{"2", '*'}, {"3", '+'}, {"4", 0}, {"", 0}}},
                      TokCase{"rest of, the line", "", {{"rest of, the line", 0}, {"", 0}}},
                      TokCase{"\"a+b\"+\"c\"", "+", {{"\"a+b\"", '+'}, {"\"c\"", 0}, {"", 0}}}));

TEST(Tokenizer, LeadingDelimiterGivesEmptyTokenAtPositionZero)
{
    char text[] = ",a";
    parse_t p;
    init_pars(&p, text);
    // A leading comma gives an empty token. par_pos stays on the delimiter that ended it, index 0
    // here, just as it ends at index 90 in the next test.
    EXPECT_EQ(get_tok(&p, delim_set), 0);
    EXPECT_EQ(p.tok_del, ',');
    EXPECT_EQ(p.par_pos, 0);
}

TEST(Tokenizer, LongTokenIsCutAt80AndTheRestDropped)
{
    std::string text(90, 'x');
    text += " next";
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    parse_t p;
    init_pars(&p, buf.data());
    // Of the 90 x's, the token keeps the first 80. The other 10 are skipped, and par_pos comes to
    // rest on the space at index 90.
    EXPECT_EQ(get_tok(&p, delim_set), 80);
    EXPECT_EQ(std::string(p.token), std::string(80, 'x'));
    EXPECT_EQ(p.par_pos, 90);
    EXPECT_EQ(p.tok_del, ' ');
    EXPECT_EQ(get_tok(&p, delim_set), 4);
    EXPECT_STREQ(p.token, "next");
}

TEST(Tokenizer, GivingATokenBackRereadsIt)
{
    char text[] = "cmd 5 zz";
    parse_t p;
    init_pars(&p, text);
    get_tok(&p, delim_set);
    get_tok(&p, delim_set);
    get_tok(&p, delim_set);
    EXPECT_STREQ(p.token, "zz");
    // par_sta holds where the last token began, so setting par_pos back to it makes the next
    // get_tok return the same token.
    p.par_pos = p.par_sta;
    get_tok(&p, delim_set);
    EXPECT_STREQ(p.token, "zz");
}

TEST(Tokenizer, IsDelimAlwaysIncludesLineEndsAndNul)
{
    // '\n', '\r' and '\0' count as delimiters even with an empty set. '=' counts only in
    // cmd_delim.
    EXPECT_EQ(is_delim('\n', ""), 1);
    EXPECT_EQ(is_delim('\r', ""), 1);
    EXPECT_EQ(is_delim('\0', ""), 1);
    EXPECT_EQ(is_delim(',', delim_set), 1);
    EXPECT_EQ(is_delim('=', delim_set), 0);
    EXPECT_EQ(is_delim('=', cmd_delim), 1);
}

struct MatchCase {
    const char *tested, *definition;
    short minlen;
    int expected;
};

TEST(Tokenizer, IsMatched)
{
    // The tested text must be at least minlen characters and a case-blind prefix of the
    // definition, unless it spells the whole definition. So "x" matches "x" with minlen 2, and
    // "help" matches "HELP" with minlen 5. Text longer than the definition, or empty, never
    // matches.
    const MatchCase cases[] = {
        {"he", "HELP", 2, 1},    {"h", "HELP", 2, 0},    {"x", "x", 2, 1},
        {"helps", "HELP", 2, 0}, {"HeLp", "help", 2, 1}, {"", "HELP", 2, 0},
        {"gdat", "gdate", 2, 1}, {"gdx", "gdate", 2, 0}, {"help", "HELP", 5, 1},
    };
    for (const MatchCase &c : cases)
        EXPECT_EQ(is_matched(c.tested, c.definition, c.minlen), c.expected)
            << c.tested << " vs " << c.definition;
}

TEST(Tokenizer, IsControl)
{
    const struct {
        const char *word;
        int is;
        short code;
    } cases[] = {{"de", 1, 1},   {"If", 1, 2},     {"els", 1, 3},   {"WH", 1, 4},
                 {"fo", 1, 5},   {"define", 1, 1}, {"e", 0, 0},     {"ex", 0, 0},
                 {"form", 0, 0}, {"d", 0, 0},      {"ELSEIF", 0, 0}};
    for (const auto &c : cases) {
        short code = 0;
        EXPECT_EQ(is_control(c.word, &code), c.is) << c.word;
        EXPECT_EQ(code, c.code) << c.word;
    }
}

TEST(Tokenizer, ConvIntPrefixesAndMarker)
{
    const struct {
        const char *text;
        short base;
        int expected;
    } cases[] = {
        {"10", 16, 16},
        {"#ff", 16, 255},
        {"$101", 16, 5},
        {"o17", 16, 15},
        {"O17", 10, 15},
        {"-10", 16, -10},
        {"+10", 16, 10},
        {"12G", 16, CLI_NOT_A_NUMBER},
        {"", 16, 0},
        {"#", 16, 0},
        {"o", 16, 0},
        {"cafe", 16, 51966},
        {"CaFe", 16, 51966},
        {"10", 10, 10},
        {"1a", 10, CLI_NOT_A_NUMBER},
        {"$102", 16, CLI_NOT_A_NUMBER},
        {"o8", 16, CLI_NOT_A_NUMBER},
        {"FFFFFFFF", 16, -1},
        // Never wrapped: what does not fit 32 bits is no number.
        {"100000000", 16, CLI_NOT_A_NUMBER},
        {"-2147483648", 10, (int)0x80000000u},
    };
    for (const auto &c : cases)
        EXPECT_EQ(conv_int(c.text, c.base), c.expected) << c.text << " base " << c.base;
}

// Hexadecimal, binary and octal write a 32-bit pattern; a decimal number is a
// signed value. Beyond either, the number is too large, not wrapped.
TEST(Tokenizer, ConvIntCheckedTellsTooLargeFromNotANumber)
{
    const struct {
        const char *text;
        short base;
        int rc;
        int value;
    } cases[] = {
        {"ffffffff", 16, CLI_NUMBER_OK, -1},
        {"100000000", 16, CLI_NUMBER_TOO_LARGE, 0},
        {"#1ffffffff", 10, CLI_NUMBER_TOO_LARGE, 0},
        {"$11111111111111111111111111111111", 16, CLI_NUMBER_OK, -1},
        {"$111111111111111111111111111111111", 16, CLI_NUMBER_TOO_LARGE, 0},
        {"o37777777777", 16, CLI_NUMBER_OK, -1},
        {"o40000000000", 16, CLI_NUMBER_TOO_LARGE, 0},
        {"+2147483647", 16, CLI_NUMBER_OK, 2147483647},
        {"+2147483648", 16, CLI_NUMBER_TOO_LARGE, 0},
        {"-2147483648", 16, CLI_NUMBER_OK, (int)0x80000000u},
        {"-2147483649", 16, CLI_NUMBER_TOO_LARGE, 0},
        {"+4294970296", 16, CLI_NUMBER_TOO_LARGE, 0},
        {"4294967297", 10, CLI_NUMBER_TOO_LARGE, 0},
        {"+000000000000000000001", 16, CLI_NUMBER_OK, 1}, // leading zeros are no size
        // A bad digit anywhere makes it no number, however long it is.
        {"1000000000000000000000g", 16, CLI_NUMBER_NOT, 0},
    };
    for (const auto &c : cases) {
        // Preset so the test can check that a failed conversion leaves value untouched.
        int value = 12345;
        EXPECT_EQ(conv_int_checked(c.text, c.base, &value), c.rc) << c.text;
        if (c.rc == CLI_NUMBER_OK)
            EXPECT_EQ(value, c.value) << c.text;
        else
            EXPECT_EQ(value, 12345) << c.text;
    }
}

TEST(Tokenizer, ConvFlt)
{
    const struct {
        const char *text;
        int status;
        double value;
    } cases[] = {
        {"1.5", 0, 1.5},
        {"-2", 0, -2.0},
        {"+.5", 0, 0.5},
        {"1.2.3", 1, CLI_NOT_A_FLOAT},
        {"1.0e-5", 0, 1e-5},
        {"1.0E+2", 0, 100.0},
        {"1e-5", 1, CLI_NOT_A_FLOAT},
        {"1e5", 0, 1e5},
        {"e", 1, CLI_NOT_A_FLOAT},
        {"1.5x", 1, CLI_NOT_A_FLOAT},
        {"1.-5", 1, CLI_NOT_A_FLOAT},
        {"", 1, CLI_NOT_A_FLOAT},
    };
    for (const auto &c : cases) {
        // Preset so the test can check that every case overwrites it.
        double v = 12345;
        EXPECT_EQ(conv_flt(c.text, &v), c.status) << c.text;
        EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
}

class PrintTest : public CliFixture
{
};

TEST_F(PrintTest, TranslatesNewlinesAndCutsLongText)
{
    // print turns each "\n" into "\r\n".
    EXPECT_EQ(captured([] { print("a%d\nb", 1); }), "a1\r\nb");
    std::string long_text(300, 'y');
    std::string out = captured([&] { print("%s\n", long_text.c_str()); });
    // Of 300 'y' plus "\n", only the first 199 characters are written. That is 199 'y', and the
    // cut also loses the newline.
    EXPECT_EQ(out, std::string(197, 'y') + std::string(2, 'y'));
    char text[] = "x";
    parse_t p;
    init_pars(&p, text);
    // tag_current_line writes the message followed by "\r\n".
    EXPECT_EQ(captured([&] { tag_current_line(&p, "illegal comparison"); }),
              "illegal comparison\r\n");
}

} // namespace
