// The language of scripts, as tables of statements -> output, state and
// failure count: bodies up to END (nested, in macros, at the end of the
// input), EXIT leaving what encloses it, comparisons and !, && and || as
// values, text equality, print, fail, wait and now, failure places, the
// nearest command for a typo, stored fields with dots, comments after
// values, the continuation prompt and Ctrl-C dropping an open body.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "oslite.h"
#include "test_cli_support.h"

using cli_test::CliFixture;
using cli_test::output;

namespace
{

std::vector<std::string> g_calls;

int h_probe(parse_t *p, char *result_p)
{
    int a = 0;
    cget_integer(p, 0, &a);
    g_calls.push_back("probe:" + std::to_string(a));
    return assign_value(result_p, a * 2, 0);
}
int h_broken(parse_t *, char *)
{
    g_calls.push_back("broken");
    return 1;
}
// A record with fields, stored the way the application's commands store theirs.
int h_record(parse_t *, char *result_p)
{
    if (result_p[0] == '\0') return 0;
    std::string name = result_p;
    return assign_value(result_p, "10.0.0.7", 0) |
           assign_value((name + ".ip").c_str(), "10.0.0.7", 0) |
           assign_value((name + ".mode").c_str(), 1, 0);
}

class LangTest : public CliFixture
{
  protected:
    void SetUp() override
    {
        CliFixture::SetUp();
        cli_register_builtins();
        register_command("probe", h_probe, "records its argument, yields twice it");
        register_command("broken", h_broken, "always fails");
        register_command("gnet", h_record, "a record");
        register_command("gversion", h_broken, "for typos");
        g_calls.clear();
        failures_before = cli_failure_count();
    }
    void TearDown() override
    {
        cli_place_reset();
        CliFixture::TearDown();
    }
    // Runs text as a script; returns the terminal's bytes with CR LF as LF.
    std::string script(const std::string &text)
    {
        output().clear();
        console_run_text(text.data(), text.size());
        std::string out;
        for (size_t i = 0; i < output().size(); i++)
            if (!(output()[i] == '\r' && i + 1 < output().size() && output()[i + 1] == '\n'))
                out += output()[i];
        return out;
    }
    int failures() const { return cli_failure_count() - failures_before; }
    int int_var(const char *name)
    {
        const symtab_t *e = look_for(name, CLI_TYPE_INTEGER);
        return e != nullptr ? e->value.int_val : -999;
    }
    int failures_before = 0;
};

struct Case {
    const char *name;
    const char *text;
    const char *out;
    int failures;
    int exit_status; // cli_exit_status() afterwards
};

const Case cases[] = {
    // Bodies run as their heads say.
    {"IfTrue", "IF 1\nprint \"yes\"\nEND\n", "yes\n", 0, -1},
    {"IfFalseThenElse", "IF 0\nprint \"yes\"\nEND\nELSE\nprint \"no\"\nEND\n", "no\n", 0, -1},
    {"IfTrueSkipsElse", "IF 1\nprint 1\nEND\nELSE\nprint 2\nEND\n", "1\n", 0, -1},
    {"ForCountsInDecimalWhenPrefixed", "FOR i 1 +3\nprint i\nEND\n", "1\n2\n3\n", 0, -1},
    {"ForInHexByDefault", "n = 0\nFOR i 1 10\nn = n+1\nEND\nprint n\n", "16\n", 0, -1},
    {"WhileChangesItsCondition", "i = 0\nWHILE i<+3\ni = i+1\nEND\nprint i\n", "3\n", 0, -1},
    {"NestedBodies", "FOR i 1 +2\nFOR j 1 +2\nIF i==j\nprint i j\nEND\nEND\nEND\n", "1 1\n2 2\n", 0,
     -1},
    {"EndIsCaseBlindButWhole", "IF 1\nprint 1\nend\nprint 2\n", "1\n2\n", 0, -1},
    {"FalseBodyIsReadNotRun", "IF 0\nbroken\nnosuch\nEND\nprint \"after\"\n", "after\n", 0, -1},
    // A macro with parameters and a value.
    {"DefineAndCall", "DEFINE add p q\nEXIT p+q\nEND\nr = add +4 +5\nprint r\n", "9\n", 0, -1},
    {"MacroRunsItsBody", "DEFINE twice v\nprobe v\nprobe v\nEND\ntwice 3\n", "", 0, -1},
    {"ExitInIfReturnsFromTheMacro",
     "DEFINE sign v\nIF v<0\nEXIT -1\nEND\nEXIT +1\nEND\nr = sign -5\nprint r\nr = sign +5\nprint "
     "r\n",
     "-1\n1\n", 0, -1},
    // EXIT in a construct body at the top ends the script with its status.
    {"ExitInIfEndsTheScript", "IF 1\nEXIT +7\nEND\nprint \"never\"\n", "", 0, 7},
    {"ExitInLoopEndsTheScript", "FOR i 1 +5\nIF i==+2\nEXIT +3\nEND\nprint i\nEND\nprint 9\n",
     "1\n", 0, 3},
    // An error ends the body it happens in; it is counted like any other.
    {"ErrorEndsTheBody", "IF 1\nbroken\nprint \"not reached\"\nEND\nprint \"next\"\n", "next\n", 1,
     -1},
    {"FailuresInLoopsCount", "FOR i 1 +3\nbroken\nEND\n", "", 3, -1},
    // A body left open is not run.
    {"OpenBodyIsNotRun", "print 1\nIF 1\nprobe 5\n",
     "1\n-c 1: IF has no END: its body was not run\n", 1, -1},
    {"EndWithoutHead", "END\n", "-c 1: END without a construct to end\n", 1, -1},
    // Comparisons and conditions are values.
    {"ComparisonStored", "t = +71\nhot = t>+70\nprint hot\ncold = t<+0\nprint cold\n", "1\n0\n", 0,
     -1},
    {"AndOrNot", "x = +5\nprint x>+1&&x<+9 x>+7||x==+5 !x==+5 !(x>+9)\n", "1 1 0 1\n", 0, -1},
    {"OrBindsLooserThanAnd", "print 1==1||1==2&&1==2\n", "1\n", 0, -1},
    {"TextEquality", "v = \"1.2\"\nprint v==\"1.2\" v!=\"1.2\" v<>\"x\"\n", "1 0 1\n", 0, -1},
    {"IfTakesConditions", "x = +5\nIF x>+1&&!(x==+4)\nprint \"in\"\nEND\n", "in\n", 0, -1},
    {"IllegalComparisonStaysAnError", "IF 3=3\nEND\n", "-c 1: illegal comparison\n", 1, -1},
    // print and fail.
    {"PrintMixesTypes", "fv = 1.5\nprint \"a b\" +10 fv\n", "a b 10 1.5\n", 0, -1},
    {"PrintRefusesAWordWithoutValue", "print zz\n", "-c 1: print: \"zz\" has no value\n", 1, -1},
    {"FailReportsCountsAndGoesOn", "fail \"too hot\" +71\nprint \"on\"\n", "-c 1: too hot 71\non\n",
     1, -1},
    // Stored fields read back with their dots.
    {"RecordFields", "n = gnet\nprint n n.ip n.mode\n", "10.0.0.7 10.0.0.7 1\n", 0, -1},
    // A record's name is not an abbreviation of its fields; a field's last part may be.
    {"NameIsNotItsFields", "nt = gnet\nprint nt nt.mo\n", "10.0.0.7 1\n", 0, -1},
    // Unknown words are quoted; a near command is suggested.
    {"NearestCommand", "gversoin\n",
     "-c 1: Unrecognised command statement \"gversoin\" (did you mean gversion?)\n", 1, -1},
    {"NothingNear", "zzzzzz\n", "-c 1: Unrecognised command statement \"zzzzzz\"\n", 1, -1},
    {"UnrecognisedAssignmentQuoted", "y = nosuch\n",
     "-c 1: Unrecognised assignment statement \"nosuch\"\n", 1, -1},
    // A comment may follow a value.
    {"CommentAfterValue", "x = +5   ; five\nprint x\n", "5\n", 0, -1},
    {"SemicolonInsideQuotes", "s = \"a ;b\"\nprint s\n", "a ;b\n", 0, -1},
    // wait reads its number like every number.
    {"WaitZero", "wait 0\nprint 1\n", "1\n", 0, -1},
    {"WaitRefusesNegative", "wait -1\n", "-c 1: wait: -1 seconds is not a wait\n", 1, -1},
    // A year (+31536000 s) is the longest wait; a second more is refused.
    {"WaitRefusesPastAYear", "wait +31536001\n", "-c 1: wait: +31536001 seconds is not a wait\n", 1,
     -1},
    {"NowIsAFloat", "t = now\nIF t>+1700000000\nprint \"ok\"\nEND\n", "ok\n", 0, -1},
};

class LangTable : public LangTest, public ::testing::WithParamInterface<Case>
{
};

TEST_P(LangTable, OutputFailuresAndStatus)
{
    const Case &c = GetParam();
    cli_place_reset();
    cli_place_add("-c 1", 1000, 0);
    EXPECT_EQ(script(c.text), c.out) << c.text;
    EXPECT_EQ(failures(), c.failures) << c.text;
    EXPECT_EQ(cli_exit_status(), c.exit_status) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Statements, LangTable, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case> &p) {
                             return std::string(p.param.name);
                         });

TEST_F(LangTest, BodiesAndTheirScopesLeaveNothingBehind)
{
    const int before = interpreter().symbols.count;
    script("FOR i 1 +3\nlocal = i\nIF 1\ninner = 1\nEND\nEND\n");
    EXPECT_EQ(int_var("i"), 3);
    EXPECT_EQ(look_for("local", CLI_TYPE_ANY), nullptr);
    EXPECT_EQ(look_for("inner", CLI_TYPE_ANY), nullptr);
    EXPECT_EQ(interpreter().symbols.count, before + 1); // only the loop variable
    // Many IFs at the top do not fill the table with deleted bodies.
    std::string text;
    for (int k = 0; k < 3000; k++)
        text += "IF 1\nEND\n";
    EXPECT_EQ(script(text), "");
    EXPECT_EQ(interpreter().symbols.count, before + 1);
}

TEST_F(LangTest, PlacesNameTheFileLineAndTheBodyLine)
{
    cli_place_reset();
    cli_place_add("-c 1", 1, 0);
    cli_place_add("check.txt", 1000, 1);
    EXPECT_EQ(script("nosuch\n\nIF 1\nprint 1\nbroken2\nEND\n"),
              "-c 1: Unrecognised command statement \"nosuch\"\n1\ncheck.txt:4: Unrecognised "
              "command statement \"broken2\" (did you mean broken?)\n");
}

TEST_F(LangTest, ShebangLineIsAComment)
{
    EXPECT_EQ(script("#!/usr/bin/env -S orvel-test --board 10.0.0.7\nprint 1\n"), "1\n");
    // Only on the first line.
    EXPECT_EQ(failures(), 0);
    script("print 1\n#!x\n");
    EXPECT_EQ(failures(), 1);
}

// At the prompt: the continuation prompt while a body is open, and Ctrl-C
// dropping the open body only.
TEST_F(LangTest, PromptShowsContinuationAndCtrlCDropsTheBody)
{
    std::string out = run("IF 1\nprobe 1\nEND\n");
    EXPECT_EQ(out, "imx > IF 1\r\nimx ... > probe 1\r\nimx ... > END\r\nimx > \r\n");
    EXPECT_EQ(g_calls, std::vector<std::string>{"probe:1"});
    g_calls.clear();
    std::vector<int> keys;
    for (char c : std::string("WHILE 1\nprobe 2\n"))
        keys.push_back(c);
    keys.push_back(cli_test::kCtrlC);
    for (char c : std::string("probe 3\n"))
        keys.push_back(c);
    cli_set_io_hooks(cli_test::read_byte, cli_test::write_bytes);
    cli_test::input() = keys;
    cli_test::input_pos() = 0;
    output().clear();
    cli_run("imx > ", nullptr);
    EXPECT_EQ(g_calls, std::vector<std::string>{"probe:3"}); // the WHILE never ran
    EXPECT_NE(output().find("imx ... > probe 2\r\nimx ... > \r\nimx > probe 3"), std::string::npos)
        << output();
}

TEST_F(LangTest, CtrlCStopsARunningLoopAndAWait)
{
    std::atomic<bool> done{false};
    std::thread presser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        while (!done) {
            OS_SetInterrupt();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const auto t0 = std::chrono::steady_clock::now();
    std::string out = script("i = 0\nWHILE 1\ni = i+1\nEND\nprint \"after\"\n");
    done = true;
    presser.join();
    EXPECT_GT(int_var("i"), 0);
    EXPECT_EQ(out, "after\n");
    EXPECT_EQ(failures(), 1);
    done = false;
    std::thread presser2([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        while (!done) {
            OS_SetInterrupt();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    out = script("wait +30\nprint \"after\"\n");
    // The longest wait there is, a year, more milliseconds than the clock
    // counts: it too waits, and ends at Ctrl-C.
    out += script("wait +31536000\nprint \"after\"\n");
    done = true;
    presser2.join();
    EXPECT_EQ(out, "wait: interrupted\nafter\nwait: interrupted\nafter\n");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

TEST_F(LangTest, WaitTakesFractionsAndHexadecimal)
{
    auto seconds = [&](const char *text) {
        const auto t0 = std::chrono::steady_clock::now();
        script(text);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    const double half = seconds("wait 0.5\n");
    EXPECT_GE(half, 0.45);
    EXPECT_LT(half, 2.0);
    const double two = seconds("wait 2\n");
    EXPECT_GE(two, 1.95);
}

} // namespace
