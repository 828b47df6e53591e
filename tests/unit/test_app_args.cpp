// The handlers' argument reader: what it takes from a typed line, what it
// refuses and with which line, and the address texts it accepts.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "app_args.h"
#include "clilib.h"

namespace
{

// A fresh interpreter (base 16) and the reader's stderr line captured.
class ReadArgs : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        cli_init(nullptr, 1500, 16);
        number_base = 16;
    }

    // Runs read_args on the argument text of one command line; returns its result.
    template <typename... A> int read(const std::string &args, A... specs)
    {
        snprintf(line_, sizeof line_, "cmd %s", args.c_str());
        parse_t pars;
        init_pars(&pars, line_);
        get_tok(&pars, cmd_delim); // the command word
        char *text = nullptr;
        size_t size = 0;
        FILE *err = open_memstream(&text, &size);
        FILE *saved = stderr;
        stderr = err;
        const int rc = read_args(&pars, "cmd", {specs...});
        stderr = saved;
        fclose(err);
        err_.assign(text, size);
        free(text);
        return rc;
    }

    std::string err_;
    char line_[CLI_LINE_LEN];
};

TEST_F(ReadArgs, NumbersInTheCurrentBaseWithDefaultsForWhatIsMissing)
{
    int a = -5, b = -5, c = -5;
    EXPECT_EQ(read("10 , +10", arg_number("a", a, 1), arg_number("b", b, 2), arg_number("c", c, 3)),
              0);
    EXPECT_EQ(a, 16); // hexadecimal unless prefixed
    EXPECT_EQ(b, 2);  // the empty argument between blank and comma
    EXPECT_EQ(c, 10);
    EXPECT_EQ(read("", arg_number("a", a, 7)), 0);
    EXPECT_EQ(a, 7);
    EXPECT_EQ(err_, "");
}

TEST_F(ReadArgs, VariablesAndExpressions)
{
    ASSERT_EQ(create_integer("port", 5004, 0), 0);
    ASSERT_EQ(create_string("dest", "10.0.0.9", 0), 0);
    int p = 0, q = 0;
    char ip[20] = "x";
    EXPECT_EQ(read("port dest 2*3", arg_number("port", p, 0, WORD),
                   arg_address("ip", ip, sizeof ip), arg_number("q", q, 0, BYTE)),
              0);
    EXPECT_EQ(p, 5004);
    EXPECT_STREQ(ip, "10.0.0.9");
    EXPECT_EQ(q, 6);
}

struct Refusal {
    const char *args;
    arg_range_t range;
    const char *line;
};

TEST_F(ReadArgs, NumbersRefusedWithOneLine)
{
    const Refusal cases[] = {
        {"100", BYTE, "cmd: n 100 (256) is out of range (0 to 255); nothing sent\n\r"},
        {"-2", BYTE_OR_NONE, "cmd: n -2 is out of range (-1 to 255); nothing sent\n\r"},
        {"+65536", WORD, "cmd: n +65536 (65536) is out of range (0 to 65535); nothing sent\n\r"},
        {"zz", BYTE, "cmd: n zz is not a number (0 to 255); nothing sent\n\r"},
        {"(1+2", ANY_INT, "cmd: n (1+2 is not a number; nothing sent\n\r"},
        {"5;note", ANY_INT, "cmd: n 5;note is not a number; nothing sent\n\r"},
        {"\"5\"", ANY_INT, "cmd: n \"5\" is not a number; nothing sent\n\r"},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.args);
        int n = 42;
        EXPECT_EQ(read(c.args, arg_number("n", n, 0, c.range)), 1);
        EXPECT_EQ(err_, c.line);
        EXPECT_EQ(n, 42); // a refused argument leaves its destination alone
    }
}

TEST_F(ReadArgs, FieldEdgesAreTaken)
{
    int a = 0, b = 0, c = 0;
    EXPECT_EQ(read("-1 +255 +65535", arg_number("a", a, 0, BYTE_OR_NONE),
                   arg_number("b", b, 0, BYTE), arg_number("c", c, 0, WORD)),
              0);
    EXPECT_EQ(a, -1);
    EXPECT_EQ(b, 255);
    EXPECT_EQ(c, 65535);
}

// The tokenizer keeps 80 characters of a longer token: such a number must not
// pass for its first 80 characters.
TEST_F(ReadArgs, TokenLongerThanTheTokenizerKeepsIsRefused)
{
    const std::string zeros(85, '0');
    int n = 42;
    EXPECT_EQ(read(zeros + "1", arg_number("n", n, 0)), 1);
    EXPECT_EQ(n, 42);
    EXPECT_NE(err_.find("is not a number"), std::string::npos) << err_;
    // Exactly 80 characters is a whole token.
    EXPECT_EQ(read(std::string(79, '0') + "1", arg_number("n", n, 0)), 0);
    EXPECT_EQ(n, 1);
}

TEST_F(ReadArgs, TextsQuotedFittingTheirRoom)
{
    char t[8] = "old";
    EXPECT_EQ(read("\"abcdefg\"", arg_text("t", t, sizeof t)), 0);
    EXPECT_STREQ(t, "abcdefg");
    EXPECT_EQ(read("\"abcdefgh\"", arg_text("t", t, sizeof t)), 1);
    EXPECT_EQ(err_, "cmd: t \"abcdefgh\" is too long (7 characters at most); nothing sent\n\r");
    EXPECT_STREQ(t, "abcdefg");
    EXPECT_EQ(read("abc", arg_text("t", t, sizeof t)), 1);
    EXPECT_EQ(err_, "cmd: t abc is not a text in double quotes; nothing sent\n\r");
    // Missing: the default; the destination as its own default stays as it is.
    EXPECT_EQ(read("", arg_text("t", t, sizeof t, "dflt")), 0);
    EXPECT_STREQ(t, "dflt");
    EXPECT_EQ(read("", arg_text("t", t, sizeof t, t)), 0);
    EXPECT_STREQ(t, "dflt");
}

TEST_F(ReadArgs, AddressesAndTheRefusalsOutcome)
{
    char ip[20] = "";
    EXPECT_EQ(read("\"\"", arg_address("ip", ip, sizeof ip)), 0);
    EXPECT_STREQ(ip, "");
    EXPECT_EQ(read("\"1.2.3\"", arg_address("ip", ip, sizeof ip)), 1);
    EXPECT_EQ(err_, "cmd: ip \"1.2.3\" is not an IPv4 address (a.b.c.d); nothing sent\n\r");
    snprintf(line_, sizeof line_, "cmd 1.2.3.4");
    parse_t pars;
    init_pars(&pars, line_);
    get_tok(&pars, cmd_delim);
    char *text = nullptr;
    size_t size = 0;
    FILE *err = open_memstream(&text, &size);
    FILE *saved = stderr;
    stderr = err;
    EXPECT_EQ(read_args(&pars, "select", {arg_address("address", ip, sizeof ip)}, "selection kept"),
              1);
    stderr = saved;
    fclose(err);
    EXPECT_EQ(std::string(text, size),
              "select: address 1.2.3.4 is not a text in double quotes; selection kept\n\r");
    free(text);
}

TEST(AddressText, DottedQuadsOnly)
{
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
