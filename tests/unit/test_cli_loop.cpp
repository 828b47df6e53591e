// Command loop, control constructs and HELP, driven through the prompt with a
// scripted terminal: assignment forms, EXIT abbreviations, blank and comment
// lines, ELSE rules, FOR ranges and refusals, IF/WHILE/DEFINE heads, results
// of commands, the help listing, Ctrl-C and end of input.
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

// Cleared in SetUp, so each test sees only the handler calls its own statements made.
std::vector<std::string> g_calls; // "name:arg1,arg2" per handler call

// The -1 passed to cget_integer is what an argument left off yields, as the expected records such
// as "snet:5,-1" show.
int h_snet(parse_t *p, char *)
{
    int a = 0, b = 0;
    cget_integer(p, -1, &a);
    cget_integer(p, -1, &b);
    g_calls.push_back("snet:" + std::to_string(a) + "," + std::to_string(b));
    return 0;
}
// Stores 42 into the target named by result_p, so "r = value" leaves r at 42.
int h_value(parse_t *, char *result_p)
{
    return assign_value(result_p, 42, 0);
}
// A nonzero return is a failed command: it is silent at the prompt, but an assignment from it
// reports that the assignment failed.
int h_fail(parse_t *, char *)
{
    return 1;
}
int h_format(parse_t *, char *)
{
    g_calls.push_back("format");
    return 0;
}

// Lines of terminal output that are not the prompt with its echoed input.
std::vector<std::string> messages(const std::string &out)
{
    // Splits on "\r\n"; for example, "imx > a\r\nboom\r\nimx > " gives just {"boom"}.
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t end = out.find("\r\n", start);
        // When no "\r\n" is left, npos as the length takes the rest of the text as the last line.
        std::string line = out.substr(start, end == std::string::npos ? end : end - start);
        // rfind with position 0 is a prefix test, so echoed lines under either prompt are dropped
        // along with empty lines.
        if (line.rfind("imx > ", 0) != 0 && line.rfind("imx ... > ", 0) != 0 && !line.empty())
            lines.push_back(line);
        if (end == std::string::npos) break;
        start = end + 2;
    }
    return lines;
}

using Lines = std::vector<std::string>;

class LoopTest : public CliFixture
{
  protected:
    // The four commands are registered in this order, and HelpTest expects its listing in the same
    // order.
    void SetUp() override
    {
        CliFixture::SetUp();
        g_calls.clear();
        register_command("snet", h_snet, "<a> <b> set network");
        register_command("value", h_value, "yields 42");
        register_command("failing", h_fail, "always fails");
        register_command("format_device", h_format, "formats");
    }
    // Falls back to -999 so that a missing variable fails the expectation instead of dereferencing
    // null.
    int int_var(const char *name)
    {
        symtab_t *e = look_for(name, CLI_TYPE_INTEGER);
        EXPECT_NE(e, nullptr) << name;
        return e != nullptr ? e->value.int_val : -999;
    }
};

TEST_F(LoopTest, AssignmentForms)
{
    // Spaces on either side of "=" are optional, and a plain assignment prints nothing.
    EXPECT_EQ(messages(run("a = 5\nb=6\nc =7\nd= 8\n")), Lines{});
    EXPECT_EQ(int_var("a"), 5);
    EXPECT_EQ(int_var("b"), 6);
    EXPECT_EQ(int_var("c"), 7);
    EXPECT_EQ(int_var("d"), 8);
    run("f = 1.5\ns = \"text\"\n");
    EXPECT_DOUBLE_EQ(look_for("f", CLI_TYPE_FLOAT)->value.flt_val, 1.5);
    EXPECT_STREQ(look_for("s", CLI_TYPE_STRING)->value.str_val, "text");
}

TEST_F(LoopTest, AssignmentFailures)
{
    // x is already an integer in this scope, so a string cannot take the name, and x keeps 1.
    EXPECT_EQ(messages(run("x = 1\nx = \"a\"\n")),
              (Lines{"Cannot insert \"x\" in symbol table - name clash within current scope",
                     "Assignment of \"x\" failed"}));
    EXPECT_EQ(int_var("x"), 1);
    // A spaced expression such as "2 * 3" is not read as a value, whereas "x+1" in the overflow
    // case is evaluated.
    EXPECT_EQ(messages(run("y = 2 * 3\n")), Lines{"Unrecognised assignment statement \"2 * 3\""});
    EXPECT_EQ(messages(run("y = nosuch\n")), Lines{"Unrecognised assignment statement \"nosuch\""});
    EXPECT_EQ(messages(run("1y = 2\n")),
              (Lines{"Cannot insert \"1y\" in symbol table - invalid symbol name",
                     "Assignment of \"1y\" failed"}));
}

// Numbers never wrap at the prompt: the statement says why and stores nothing.
TEST_F(LoopTest, NumbersThatDoNotFitAreRefusedWhereRead)
{
    const struct {
        const char *lines;
        Lines expected;
    } cases[] = {
        {"x = 100000000\n", {"number too large", "Assignment of \"x\" failed"}},
        {"x = 7fffffff\nx = x+1\n", {"integer overflow", "Assignment of \"x\" failed"}},
        {"x = +4294970296\n", {"number too large", "Assignment of \"x\" failed"}},
        {"x = 1/0\n", {"division by zero", "Assignment of \"x\" failed"}},
        {"IF 100000000>1\nEND\n", {"number too large"}},
        {"WHILE 7fffffff*2\nEND\n", {"integer overflow"}},
        {"FOR i 1 100000000\nEND\n", {"number too large"}},
    };
    for (const auto &c : cases) {
        // A fresh interpreter for each case, so x never carries over from the case before.
        cli_init(nullptr, 1500, 16);
        EXPECT_EQ(messages(run(c.lines)), c.expected) << c.lines;
    }
    cli_init(nullptr, 1500, 16);
    run("x = 7fffffff\nx = x+1\n");
    // After the refused "x+1", x still holds 0x7fffffff, the largest signed 32-bit value.
    EXPECT_EQ(int_var("x"), 0x7fffffff); // the old value stays
    run("y = 100000000\n");
    // 100000000 read as hexadecimal needs 33 bits, and the refusal creates no variable at all.
    EXPECT_EQ(look_for("y", CLI_TYPE_ANY), nullptr); // not made a float instead
}

TEST_F(LoopTest, CommandResultGoesToTheTarget)
{
    EXPECT_EQ(messages(run("r = value\n")), Lines{});
    EXPECT_EQ(int_var("r"), 42);
    EXPECT_EQ(messages(run("y = failing\n")), Lines{"Assignment of \"y\" failed"});
    // A failing command with no target produces no message.
    EXPECT_EQ(messages(run("failing\n")), Lines{});
}

TEST_F(LoopTest, CommandArgumentsAndAbbreviations)
{
    // "sn" abbreviates snet and a comma separates arguments; 10 is read as hexadecimal, so it
    // gives 16. "SNET\5" shows that case does not matter, that a backslash separates, and that the
    // missing second argument is -1.
    run("snet 1 2\nsn 10,3\nSNET\\5\n");
    EXPECT_EQ(g_calls, (Lines{"snet:1,2", "snet:16,3", "snet:5,-1"}));
    g_calls.clear();
    // "form" abbreviates the longer name "format_device".
    run("form\n");
    EXPECT_EQ(g_calls, Lines{"format"});
}

TEST_F(LoopTest, CommandNamedLikeAVariableTakesArguments)
{
    // A registered command named x is called with its argument rather than treated as a variable.
    register_command("x", h_snet, "");
    run("x 5\n");
    EXPECT_EQ(g_calls, Lines{"snet:5,-1"});
}

TEST_F(LoopTest, ExitAbbreviationsLeave)
{
    // Each form leaves the loop right after its echoed line, with no further prompt and without
    // running the snet that follows; even "ex = 5" exits instead of assigning.
    for (const char *word : {"ex", "EXIT", "exit", "Exi", "ex = 5", "exit now"}) {
        g_calls.clear();
        std::string out = run(std::string(word) + "\nsnet\n");
        EXPECT_EQ(out, "imx > " + std::string(word) + "\r\n") << word;
        EXPECT_EQ(g_calls, Lines{}) << word;
    }
    EXPECT_EQ(look_for("ex", CLI_TYPE_ANY), nullptr);
    // A single "e" is too short to stand for EXIT.
    EXPECT_EQ(messages(run("e\n")), Lines{"Unrecognised command statement \"e\""});
}

TEST_F(LoopTest, EmptyBlankAndCommentLinesDoNothing)
{
    // Each line is only echoed after the prompt; the final "imx > " is the prompt shown when input
    // ends.
    EXPECT_EQ(run("\n   \n; note\n=\n"),
              "imx > \r\nimx >    \r\nimx > ; note\r\nimx > =\r\nimx > \r\n");
}

TEST_F(LoopTest, UnknownWordsAreReportedAndTheLoopGoesOn)
{
    EXPECT_EQ(messages(run("nosuch\nsnet 1\nzz 1\n")),
              (Lines{"Unrecognised command statement \"nosuch\"",
                     "Unrecognised command statement \"zz\""}));
    EXPECT_EQ(g_calls, Lines{"snet:1,-1"});
}

TEST_F(LoopTest, ElseRules)
{
    // ELSE is accepted only right after the END of an IF. Blank and comment lines may come
    // between, but another statement, an assignment or a second ELSE clears the chance.
    EXPECT_EQ(messages(run("ELSE\nEND\n")), Lines{"ELSE not allowed without IF"});
    EXPECT_EQ(messages(run("IF 1\nEND\nELSE\nEND\n")), Lines{});
    EXPECT_EQ(messages(run("IF 3==3\nEND\n\n; comment\nel\nEND\n")), Lines{});
    EXPECT_EQ(messages(run("IF 1\nEND\nELSE\nEND\nELSE\nEND\n")),
              Lines{"ELSE not allowed without IF"});
    EXPECT_EQ(messages(run("IF 1\nEND\nsnet\nELSE\nEND\n")), Lines{"ELSE not allowed without IF"});
    EXPECT_EQ(messages(run("IF 1\nEND\nx = 1\nELSE\nEND\n")), Lines{"ELSE not allowed without IF"});
    // An IF whose head fails does not count as an IF for a following ELSE.
    EXPECT_EQ(messages(run("IF 3=3\nEND\nELSE\nEND\n")),
              (Lines{"illegal comparison", "ELSE not allowed without IF"}));
    // A failing IF leaves the flag of the IF before it.
    EXPECT_EQ(messages(run("IF 1\nEND\nIF 3=3\nEND\nELSE\nEND\n")), Lines{"illegal comparison"});
}

TEST_F(LoopTest, ConstructHeads)
{
    // Each head is closed with END. The step's sign must match the direction from start to end, so
    // "3 1" with the default step is refused, and so are a zero step or a negative step for an
    // upward range.
    const struct {
        const char *line;
        Lines expected;
    } cases[] = {
        {"IF", {"comparison expression expected"}},
        {"IF 3=3", {"illegal comparison"}},
        {"IF zz", {"illegal comparison"}},
        {"IF 3==3", {}},
        {"WHILE", {"comparison expression expected"}},
        {"WHILE 0", {}},
        {"WHILE 1<0", {}},
        {"WHILE 3=3", {"illegal comparison"}},
        {"DEFINE", {"macro name expected"}},
        {"DEFINE m a b", {}},
        {"FOR", {"for loop variable name expected"}},
        {"FOR i 3 1", {"invalid or inconsistent loop step value"}},
        {"FOR i 1 3 0", {"invalid or inconsistent loop step value"}},
        {"FOR i 1 3 -1", {"invalid or inconsistent loop step value"}},
        {"FOR i 1 3 zz", {"invalid or inconsistent loop step value"}},
        {"FOR i zz", {"invalid loop start value"}},
        {"FOR i 1 zz", {"invalid loop end value"}},
        {"FOR 1i 1 2",
         {"Cannot insert \"1i\" in symbol table - invalid symbol name",
          "expected integer loop variable name"}},
    };
    for (const auto &c : cases) {
        // A fresh interpreter per case keeps a loop variable made by one case out of the next.
        cli_init(nullptr, 1500, 16);
        EXPECT_EQ(messages(run(std::string(c.line) + "\nEND\n")), c.expected) << c.line;
    }
}

TEST_F(LoopTest, ForRanges)
{
    // last is the value i holds after the loop: the last value the body ran with, not one step
    // past it. For example, "1 6 2" runs 1, 3 and 5 and ends at 5, and "1 10" ends at 16 because
    // 10 is hexadecimal. Ranges that end at the 32-bit limits end exactly there without wrapping.
    const struct {
        const char *line;
        int last;
    } cases[] = {
        {"FOR i 1 3", 3},
        {"FOR i 3 1 -1", 1},
        {"FOR i 1 10", 16},
        {"FOR i 1 6 2", 5},
        {"FOR i", 1},
        {"FOR i 5 5 -2", 5},
        {"FOR i 7FFFFFFE 7FFFFFFF", 0x7fffffff},
        {"FOR i -#7FFFFFFF -2147483648 -1", (int)0x80000000u},
        {"FOR i -#7FFFFFFF #80000000 -1", (int)0x80000000u},
    };
    for (const auto &c : cases) {
        // No reset between cases, so each FOR reuses the integer i left by the case before.
        EXPECT_EQ(messages(run(std::string(c.line) + "\nEND\n")), Lines{}) << c.line;
        EXPECT_EQ(int_var("i"), c.last) << c.line;
    }
}

TEST_F(LoopTest, ForRefusesAVariableOfAnotherType)
{
    // x becomes a string, so FOR cannot take it as its integer loop variable.
    run("x = \"s\"\n");
    EXPECT_EQ(messages(run("FOR x 1 2\nEND\n")),
              (Lines{"Cannot insert \"x\" in symbol table - name clash within current scope",
                     "expected integer loop variable name"}));
}

TEST_F(LoopTest, ConstructBodiesLeaveNoSymbols)
{
    int before = interpreter().symbols.count;
    run("IF 1\nEND\nELSE\nEND\nWHILE 0\nEND\nFOR i 1 2\nEND\n");
    // Of all the statements, only the FOR variable outlives its construct.
    EXPECT_EQ(interpreter().symbols.count, before + 1); // the loop variable
    before = interpreter().symbols.count;
    // j is assigned inside two nested IF bodies and is gone once both ENDs have run.
    run("IF 1\nIF 1\nj = 1\nEND\nEND\n");
    EXPECT_EQ(interpreter().symbols.count, before);
}

// Bodies are named IF1, ELSE1, WHILE1, FOR1 at the prompt; a variable whose
// name those abbreviate, or that differs only in case, must survive them.
TEST_F(LoopTest, ConstructBodiesSpareVariablesWithSimilarNames)
{
    const struct {
        const char *script;
        const char *variable;
        int value;
    } cases[] = {
        {"if1x = 5\nIF 1\nEND\n", "if1x", 5},
        {"if1x = 5\nIF 0\nEND\nELSE\nEND\n", "if1x", 5},
        {"else1 = 6\nIF 0\nEND\nELSE\nEND\n", "else1", 6},
        {"while1abc = 7\nWHILE 0\nEND\n", "while1abc", 7},
        {"FOR for1 1 3\nEND\n", "for1", 3},
        {"for1x = 9\nFOR i 1 2\nEND\n", "for1x", 9},
    };
    for (const auto &c : cases) {
        // Each case starts from an empty symbol table at the outermost macro depth, so earlier
        // cases leave no names behind.
        init_sym_table(1600);
        interpreter().macro_depth = 1;
        EXPECT_EQ(messages(run(c.script)), Lines{}) << c.script;
        symtab_t *e = look_for(c.variable, CLI_TYPE_INTEGER);
        ASSERT_NE(e, nullptr) << c.script;
        // Checking the exact name confirms the entry found is the user's variable itself, not one
        // that merely matches it loosely.
        EXPECT_STREQ(e->name_p, c.variable);
        EXPECT_EQ(e->value.int_val, c.value) << c.script;
    }
}

TEST_F(LoopTest, WhileStopsOnCtrlC)
{
    std::atomic<bool> done{false};
    // Presses Ctrl-C every 20 ms until run returns, so the endless "WHILE 1" ends whenever it next
    // checks for an interrupt.
    std::thread presser([&] {
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            OS_SetInterrupt();
        }
    });
    std::string out = run("WHILE 1\nEND\nsnet 1\n");
    done = true;
    // The presser is joined before the checks, so it cannot press during later tests.
    presser.join();
    EXPECT_EQ(messages(out), Lines{});
    EXPECT_EQ(g_calls, Lines{"snet:1,-1"}); // the next statement runs normally
}

TEST_F(LoopTest, CtrlCAtThePromptDropsTheLine)
{
    cli_test::set_input("");
    // Keys are built as ints so that kCtrlC can sit between the typed characters.
    std::vector<int> keys;
    for (char c : std::string("snet 7"))
        keys.push_back(c);
    keys.push_back(cli_test::kCtrlC);
    for (char c : std::string("snet 2\n"))
        keys.push_back(c);
    cli_test::input() = keys;
    output().clear();
    cli_run("imx > ", nullptr);
    // "snet 7" is echoed but dropped by Ctrl-C, and a fresh prompt follows; only "snet 2" runs.
    EXPECT_EQ(output(), "imx > snet 7\r\nimx > snet 2\r\nimx > \r\n");
    EXPECT_EQ(g_calls, Lines{"snet:2,-1"});
}

TEST_F(LoopTest, LineWithoutFinalNewlineRunsAtEndOfInput)
{
    // The unterminated last line still runs, and no prompt follows it.
    EXPECT_EQ(run("snet 3"), "imx > snet 3\r\n");
    EXPECT_EQ(g_calls, Lines{"snet:3,-1"});
    // NUL bytes are ignored.
    g_calls.clear();
    // The explicit length of 8 keeps the NUL byte in the string; the echo shows "snet 4" without
    // it.
    EXPECT_EQ(run(std::string("sn\0et 4\n", 8)), "imx > snet 4\r\nimx > \r\n");
    EXPECT_EQ(g_calls, Lines{"snet:4,-1"});
}

class HelpTest : public LoopTest
{
};

TEST_F(HelpTest, ListsEverythingInRegistrationOrder)
{
    // Names are padded to 12 characters before " - ". sstreamparam fills exactly 12, and longer
    // names get no padding.
    register_command("sstreamparam", h_fail, "twelve chars");
    register_command("averyverylongname", h_fail, "longer");
    // Variables do not appear in the listing, only commands and macros.
    assign_value("var", 1, 0);
    for (const char *word : {"help", "HE"}) {
        EXPECT_EQ(messages(run(std::string(word) + "\n")),
                  (Lines{"The following commands and macros are defined:",
                         "HELP         - <commandname> Displays help string for named commands "
                         "and macros",
                         "snet         - <a> <b> set network", "value        - yields 42",
                         "failing      - always fails", "format_device - formats",
                         "sstreamparam - twelve chars", "averyverylongname - longer"}))
            << word;
    }
    std::string out = run("help\n");
    // A blank line follows the heading, and another follows the last entry before the prompt.
    EXPECT_NE(out.find("defined:\r\n\r\nHELP "), std::string::npos);
    EXPECT_NE(out.find("longer\r\n\r\nimx > "), std::string::npos);
}

TEST_F(HelpTest, OneCommand)
{
    register_command("gdate", h_fail, "date");
    register_command("gdatasrc", h_fail, "source");
    // "gd" abbreviates both names, and gdate, the one registered first, is shown.
    EXPECT_EQ(messages(run("help gd\n")), Lines{"gdate        - date"});
    // Words after the command name are ignored.
    EXPECT_EQ(messages(run("help gdatas extra\n")), Lines{"gdatasrc     - source"});
    EXPECT_EQ(messages(run("help nosuch\n")), Lines{"unrecognised command or macro"});
    EXPECT_EQ(messages(run("x = help nosuch\n")),
              (Lines{"unrecognised command or macro", "Assignment of \"x\" failed"}));
}

TEST_F(HelpTest, ResultIsTheEmptyString)
{
    // HELP still prints its listing when assigned, and gives the target an empty string.
    std::string out = run("x = help\n");
    EXPECT_NE(out.find("The following commands and macros are defined:"), std::string::npos);
    symtab_t *x = look_for("x", CLI_TYPE_STRING);
    ASSERT_NE(x, nullptr);
    EXPECT_STREQ(x->value.str_val, "");
}

// A macro's parameters bind in a deeper scope and vanish; EXIT ends its body
// with a return value.
TEST_F(LoopTest, MacroEntryBindsParametersInItsOwnScope)
{
    run("DEFINE mac p q\nEXIT p+q\nEND\n");
    int before = interpreter().symbols.count;
    output().clear();
    int status = -1;
    char line[] = "mac 2 3";
    char target[] = "r";
    // p and q bind to 2 and 3, and EXIT p+q gives r the value 5. Afterwards only r is new, and the
    // depth is back at 1.
    EXPECT_EQ(execute_macro(line, target, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(int_var("r"), 5);
    EXPECT_EQ(interpreter().symbols.count, before + 1); // only r remains
    EXPECT_EQ(interpreter().macro_depth, 1);
}

// A test, a fuzz case or a fleet worker starts from a fresh interpreter and
// editor: nothing a run left (names, counts, hooks, places, history, mode)
// reaches the next one.
int swallow_print(const std::vector<cli_print_value_t> &)
{
    return 1;
}

TEST_F(LoopTest, ResetLeavesNothingOfTheRunBefore)
{
    // Each of these leaves state behind that the resets below must clear: the print hook, a place,
    // variables, a macro, a failure, exit status 7 and overwrite mode.
    cli_set_print_hook(swallow_print);
    cli_place_add("script", 10, 1);
    run("x = 1\nnosuch\nDEFINE m\nEND\nEXIT 7\n");
    line_editor().overwrite_mode = 1;
    ASSERT_EQ(cli_exit_status(), 7);
    ASSERT_GT(cli_failure_count(), 0);

    interpreter().reset();
    line_editor().reset();
    // The io hooks are installed again so the rest of the test still reads and writes the scripted
    // terminal.
    cli_set_io_hooks(cli_test::read_byte, cli_test::write_bytes);
    cli_init(nullptr, 1500, 16);
    // Only the built-in HELP entry is present after cli_init.
    EXPECT_EQ(interpreter().symbols.count, 1); // HELP
    EXPECT_EQ(look_for("x", CLI_TYPE_ANY), nullptr);
    EXPECT_EQ(look_for("m", CLI_TYPE_ANY), nullptr);
    EXPECT_EQ(cli_failure_count(), 0);
    // -1 is the exit status reported when no EXIT status has been given.
    EXPECT_EQ(cli_exit_status(), -1);
    EXPECT_EQ(interpreter().macro_depth, 1);
    EXPECT_EQ(line_editor().overwrite_mode, 0);
    char recalled[CLI_HISTORY_WIDTH];
    EXPECT_EQ(line_editor().history.recalled(recalled, CLI_MAX_LINE_CHARS), 0);
    // The builtins are registered again so that "print" exists; the "5" in the output shows the
    // print hook that swallowed output is gone.
    cli_register_builtins();
    output().clear();
    const std::string script = "print 5\nnosuch\n";
    console_run_text(script.data(), script.size());
    EXPECT_EQ(messages(output()), Lines({"5", "Unrecognised command statement \"nosuch\""}));
}

} // namespace
