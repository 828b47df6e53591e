// Evaluators and argument getters: literals in base 16, right grouping,
// prefix operators, values without a result, floats, comparisons, strings and
// concatenation, assignment typing, and getters giving tokens back.
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "test_cli_support.h"

using cli_test::CliFixture;
using cli_test::output;

namespace
{

class EvalTest : public CliFixture
{
};

// A value that no case evaluates to; int_of returns it for every failure.
constexpr int kNotEvaluable = 99999;

int int_of(const char *text, short base)
{
    int v = kNotEvaluable;
    // The result counts only when evaluate_integer returns 0; any other status gives the sentinel.
    return evaluate_integer(text, &v, base) == 0 ? v : kNotEvaluable;
}

TEST_F(EvalTest, IntegerLiteralsInBase16)
{
    // Although a variable named "ab" is set to 77, "ab" must read as the literal 0xab.
    assign_value("ab", 77, 0); // a hexadecimal digit string is never a variable name
    const struct {
        const char *text;
        int value;
    } cases[] = {{"10", 16}, {"a", 10},   {"cafe", 51966}, {"#10", 16}, {"$11", 3},
                 {"o10", 8}, {"+10", 10}, {"ab", 0xab},    {"-1", -1}};
    for (const auto &c : cases)
        EXPECT_EQ(int_of(c.text, 16), c.value) << c.text;
}

TEST_F(EvalTest, IntegerExpressionsInBase10)
{
    const struct {
        const char *text;
        int value;
    } cases[] = {
        {"2*3+4", 14},
        {"(2*3)+4", 10},
        {"-3+4", -7},
        {"8-2-1", 7},
        {"!0", 1},
        {"!5", 0},
        {"~0", -1},
        {"7%3", 1},
        {"6|1", 7},
        {"6&3", 2},
        {"6^3", 5},
        {"(1+2", kNotEvaluable},
        {"((2))", 2},
        {"(1+(2*3))", 7},
        {"(2)*(3)", 6},
        {"2 * 3", kNotEvaluable},
        {"x1", kNotEvaluable},
        {"", kNotEvaluable},
        {"7/2", 3},
        {"2*", kNotEvaluable},
        {"-", kNotEvaluable},
        // No value: division and remainder by zero, INT_MIN / -1.
        {"1/0", kNotEvaluable},
        {"5%0", kNotEvaluable},
        {"-2147483648/-1", kNotEvaluable},
        {"-2147483648%-1", kNotEvaluable},
        // Never wrapped.
        {"2147483647+1", kNotEvaluable},
        {"65536*65536", kNotEvaluable},
        {"--5", 5},
    };
    for (const auto &c : cases)
        EXPECT_EQ(int_of(c.text, 10), c.value) << c.text;
}

// A number or a result that does not fit 32 bits is an error with its
// reason, not a wrapped value and not a text of another type.
TEST_F(EvalTest, NumbersAndResultsThatDoNotFitAreErrors)
{
    // These are the largest and smallest 32-bit values, so one step further overflows.
    assign_value("big", 0x7fffffff, 0);
    assign_value("low", INT_MIN, 0);
    const struct {
        const char *text;
        const char *why; // nullptr: evaluates
    } cases[] = {
        {"100000000", "number too large"},
        {"+4294967297", "number too large"},
        {"+2147483648", "number too large"},
        {"-2147483649", "number too large"},
        {"1+100000000", "number too large"},
        {"(100000000)", "number too large"},
        {"-ffffffffff", "number too large"},
        {"big+1", "integer overflow"},
        {"low-1", "integer overflow"},
        {"big*2", "integer overflow"},
        {"-low", "integer overflow"},
        {"low/-1", "integer overflow"},
        {"1/0", "division by zero"},
        {"big", nullptr},
        {"big+0", nullptr},
        {"ffffffff", nullptr},
        {"-2147483648", nullptr},
        {"low+1", nullptr},
    };
    for (const auto &c : cases) {
        int v = 0;
        const int rc = evaluate_integer(c.text, &v, 16);
        // Status 1 with a reason is expected for every failing case, and status 0 with no reason
        // for every case that evaluates.
        EXPECT_EQ(rc, c.why != nullptr ? 1 : 0) << c.text;
        if (c.why != nullptr) {
            ASSERT_NE(cli_eval_error(), nullptr) << c.text;
            EXPECT_STREQ(cli_eval_error(), c.why) << c.text;
        } else {
            EXPECT_EQ(cli_eval_error(), nullptr) << c.text;
        }
    }
    // A text that is simply no integer has no error either.
    int z = 0;
    // Text that is simply not an integer fails with status 1 but leaves no reason.
    EXPECT_EQ(evaluate_integer("zz", &z, 16), 1);
    EXPECT_EQ(cli_eval_error(), nullptr);
    // An integer without a value is no float and no comparison operand either.
    int result = 0;
    // The reason from an operand that does not fit is passed through to the comparison.
    EXPECT_EQ(evaluate_comparison("100000000>1", &result, 16), 1);
    EXPECT_STREQ(cli_eval_error(), "number too large");
    int error = 0;
    // evaluate_assign still returns 0 here, but it sets error and creates no variable.
    EXPECT_EQ(evaluate_assign("x", "100000000", &error, 0), 0);
    EXPECT_EQ(error, 1);
    EXPECT_EQ(look_for("x", CLI_TYPE_ANY), nullptr);
}

TEST_F(EvalTest, QuotedTextMustBeUtf8)
{
    char out[CLI_STRING_LEN];
    EXPECT_EQ(evaluate_string("\"caf\xc3\xa9\"", out, sizeof out), 0);
    EXPECT_STREQ(out, "caf\xc3\xa9");
    EXPECT_EQ(cli_eval_error(), nullptr);
    // Each entry holds bytes that are not well-formed UTF-8, one of them inside the second operand
    // of a concatenation; each must fail with the same reason.
    const char *bad[] = {
        "\"10.0.0.\xff\"",
        "\"\xc3\"",
        "\"\xc0\xaf\"",
        "\"\xed\xa0\x80\"",
        "\"\xf4\x90\x80\x80\"",
        "\"a\x80"
        "b\"",
        "\"ok\"+\"\xfe\"",
    };
    for (const char *b : bad) {
        EXPECT_EQ(evaluate_string(b, out, sizeof out), 1) << b;
        EXPECT_STREQ(cli_eval_error(), "text is not valid UTF-8") << b;
    }
}

TEST_F(EvalTest, MinusIsADecimalPrefixOrNegatesTheWholeRest)
{
    // "-10" is minus ten whatever the base, like "+10"; anything that is not a
    // plain decimal literal is negated as a whole, read in the current base.
    EXPECT_EQ(int_of("-10", 16), -10);
    EXPECT_EQ(int_of("+10", 16), 10);
    EXPECT_EQ(int_of("-#10", 16), -16);
    // The rest, "ff", is read in base 16 and negated, giving -255.
    EXPECT_EQ(int_of("-ff", 16), -255);
    EXPECT_EQ(int_of("-3+4", 10), -7);
    EXPECT_EQ(int_of("-", 16), kNotEvaluable);
}

TEST_F(EvalTest, IntegerVariablesAndAbbreviations)
{
    assign_value("count", 5, 0);
    EXPECT_EQ(int_of("count", 10), 5);
    // "co" is an abbreviation of "count" and resolves to it.
    EXPECT_EQ(int_of("co", 10), 5);
    EXPECT_EQ(int_of("count*2", 10), 10);
    EXPECT_EQ(int_of("-count", 10), -5);
    assign_value("f", 1.5, 0);
    // A float variable does not read as an integer.
    EXPECT_EQ(int_of("f", 10), kNotEvaluable);
}

double flt_of(const char *text)
{
    double v = kNotEvaluable;
    // As with int_of, the sentinel stands for every failure.
    return evaluate_float(text, &v) == 0 ? v : kNotEvaluable;
}

TEST_F(EvalTest, FloatExpressions)
{
    assign_value("x", 2.5, 0);
    assign_value("n", 4, 0);
    EXPECT_DOUBLE_EQ(flt_of("1.5*2"), 3.0);
    EXPECT_DOUBLE_EQ(flt_of("x"), 2.5);
    EXPECT_DOUBLE_EQ(flt_of("n"), 4.0);
    EXPECT_DOUBLE_EQ(flt_of("x*n"), 10.0);
    // Right grouping: 1.0-(0.5-0.25) = 0.75.
    EXPECT_DOUBLE_EQ(flt_of("1.0-0.5-0.25"), 0.75); // right grouping
    EXPECT_DOUBLE_EQ(flt_of("(1.0-0.5)-0.25"), 0.25);
    EXPECT_DOUBLE_EQ(flt_of("-2.5"), -2.5);
    // Unlike a decimal literal, a negated float variable does not evaluate.
    EXPECT_EQ(flt_of("-x"), kNotEvaluable);
    EXPECT_EQ(flt_of("1.0%2"), kNotEvaluable);
    EXPECT_EQ(flt_of(""), kNotEvaluable);
    double v = 0;
    // A float divided by zero is not an error; it gives infinity.
    EXPECT_EQ(evaluate_float("1.0/0", &v), 0);
    EXPECT_TRUE(std::isinf(v));
}

TEST_F(EvalTest, Comparisons)
{
    const struct {
        const char *text;
        int status, result;
    } cases[] = {
        {"3==3", 0, 1}, {"3==4", 0, 0},      {"3=3", 1, 1},  {"2<>3", 0, 1},  {"2!=2", 0, 0},
        {"2=<2", 0, 1}, {"2<=1", 0, 0},      {"3=>4", 0, 0}, {"4>=4", 0, 1},  {"1<2", 0, 1},
        {"2>1", 0, 1},  {"1.9>1", 0, 0},     {"5", 0, 1},    {"0", 0, 0},     {"3!3", 1, 1},
        {"1<<2", 1, 1}, {"1>>2", 1, 1},      {"1><2", 1, 1}, {"zz==1", 1, 1}, {"1==zz", 1, 1},
        {"-1<1", 0, 1}, {"1.0e300>1", 0, 1}, {"", 1, 1},
    };
    for (const auto &c : cases) {
        int result = 7;
        EXPECT_EQ(evaluate_comparison(c.text, &result, 16), c.status) << c.text;
        EXPECT_EQ(result, c.result) << c.text;
    }
}

TEST_F(EvalTest, Strings)
{
    assign_value("name", "value", 0);
    const struct {
        const char *text;
        int status;
        const char *value;
    } cases[] = {
        {"\"ab\"+\"cd\"", 0, "abcd"},
        {"\"a+b\"", 0, "a+b"},
        {"name", 0, "value"},
        {"na", 0, "value"},
        {"\"x\"+name+\"y\"", 0, "xvaluey"},
        {"word", 1, ""},
        {"\"\"", 0, ""},
        {"\"", 0, ""},
        {"\"say \\\"hi\\\"\"", 0, "say \"hi\""},
        {"\"ab\"+", 1, "ab"},
        {"\"ab\"+word", 1, "ab"},
        {"", 1, ""},
    };
    for (const auto &c : cases) {
        // Starting from "junk" shows what is written even when evaluation fails.
        char out[80] = "junk";
        EXPECT_EQ(evaluate_string(c.text, out, sizeof out), c.status) << c.text;
        EXPECT_STREQ(out, c.value) << c.text;
    }
}

TEST_F(EvalTest, StringResultIsCutToItsDestination)
{
    assign_value("long", std::string(79, 'L').c_str(), 0);
    char small[8];
    EXPECT_EQ(evaluate_string("\"abcdefghij\"", small, sizeof small), 0);
    // A destination of 8 bytes keeps 7 characters plus the terminator, however the text was built.
    EXPECT_STREQ(small, "abcdefg");
    EXPECT_EQ(evaluate_string("\"abc\"+\"defghij\"", small, sizeof small), 0);
    EXPECT_STREQ(small, "abcdefg");
    EXPECT_EQ(evaluate_string("long+long", small, sizeof small), 0);
    EXPECT_STREQ(small, "LLLLLLL");
    char big[80];
    EXPECT_EQ(evaluate_string("long+\"x\"", big, sizeof big), 0);
    // 79 'L's joined with "x" into 80 bytes come back as the 79 'L's alone.
    EXPECT_EQ(std::string(big), std::string(79, 'L'));
}

TEST_F(EvalTest, AssignmentTakesTheTypeOfTheValue)
{
    int error = 5;
    EXPECT_EQ(evaluate_assign("i", "10", &error, 0), 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(look_for("i", CLI_TYPE_ANY)->type, CLI_TYPE_INTEGER);
    // Assignment reads "10" as hex, so i is 16.
    EXPECT_EQ(look_for("i", CLI_TYPE_ANY)->value.int_val, 16);
    EXPECT_EQ(evaluate_assign("f", "1.5", &error, 0), 0);
    EXPECT_EQ(look_for("f", CLI_TYPE_ANY)->type, CLI_TYPE_FLOAT);
    EXPECT_EQ(evaluate_assign("s", "\"10\"", &error, 0), 0);
    EXPECT_EQ(look_for("s", CLI_TYPE_ANY)->type, CLI_TYPE_STRING);
    EXPECT_STREQ(look_for("s", CLI_TYPE_ANY)->value.str_val, "10");
    // A value of another type for an existing name clashes.
    captured([&] { EXPECT_EQ(evaluate_assign("i", "\"x\"", &error, 0), 0); });
    EXPECT_EQ(error, 1);
    // Text that is no value returns 1 without a clash.
    EXPECT_EQ(evaluate_assign("i", "2 * 3", &error, 0), 1);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(evaluate_assign("", "nothing", &error, 0), 0);
    // The create form always makes a new entry: a second one in a scope clashes.
    captured([&] { evaluate_assign("i", "1", &error, 1); });
    EXPECT_EQ(error, 1);
}

// Runs getters on the argument text of a command line.
struct Args {
    char text[128];
    parse_t p;
    // The text is prefixed with "cmd " and that first token is consumed, so the getters start at
    // the arguments.
    explicit Args(const char *args)
    {
        snprintf(text, sizeof text, "cmd %s", args);
        init_pars(&p, text);
        get_tok(&p, delim_set);
    }
};

TEST_F(EvalTest, CgetIntegerGivesAnUnreadableTokenBack)
{
    Args a("5 zz");
    int v = 0;
    EXPECT_EQ(cget_integer(&a.p, 9, &v), 0);
    EXPECT_EQ(v, 5);
    // An unreadable token yields the default and status 1, and it is given back for the next
    // getter.
    EXPECT_EQ(cget_integer(&a.p, 9, &v), 1);
    EXPECT_EQ(v, 9);
    char s[40] = "keep";
    EXPECT_EQ(cget_string(&a.p, "dflt", s, sizeof s), 1); // zz again, not quoted
    EXPECT_STREQ(s, "dflt");
    // With nothing left, the default comes back with status 0.
    EXPECT_EQ(cget_integer(&a.p, 3, &v), 0); // nothing left
    EXPECT_EQ(v, 3);
}

TEST_F(EvalTest, CgetIntegerEmptyTokenBetweenBlankAndComma)
{
    // A blank followed by a comma leaves an empty middle token, which takes the default 42.
    Args a("1 , 2");
    int v[3] = {};
    for (int &x : v)
        EXPECT_EQ(cget_integer(&a.p, 42, &x), 0);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 42);
    EXPECT_EQ(v[2], 2);
}

TEST_F(EvalTest, CgetString)
{
    Args a("\"a b\",,\"0123456789\" bare");
    char s[8] = "";
    EXPECT_EQ(cget_string(&a.p, "d", s, sizeof s), 0);
    EXPECT_STREQ(s, "a b");
    // The empty token between the two commas takes the default, cut to 7 characters.
    EXPECT_EQ(cget_string(&a.p, "default-too-long", s, sizeof s), 0); // empty token
    EXPECT_STREQ(s, "default");
    EXPECT_EQ(cget_string(&a.p, "d", s, sizeof s), 0);
    EXPECT_STREQ(s, "0123456");
    strcpy(s, "mine");
    // The default may be the destination itself; the bare word gives status 1 and the value is
    // unchanged.
    EXPECT_EQ(cget_string(&a.p, s, s, sizeof s), 1); // own value as default: unchanged
    EXPECT_STREQ(s, "mine");
    EXPECT_EQ(cget_string(&a.p, s, s, sizeof s), 0);
    EXPECT_STREQ(s, "mine");
}

} // namespace
