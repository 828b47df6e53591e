// Scripts and what they report: statement lines run from a text without
// prompt or echo, the failure count behind a script's exit status, EXIT n,
// a variable's value shown by typing its name, long script lines refused
// whole, and the collected output of a piped script coming out in order.
#include <string>

#include "test_cli_support.h"

using cli_test::CliFixture;
using cli_test::output;

namespace
{

int g_runs = 0;
size_t g_output_at_call = 0; // bytes the terminal had received when "mark" ran

int h_ok(parse_t *, char *)
{
    g_runs++;
    return 0;
}
int h_fail(parse_t *, char *)
{
    g_runs++;
    return 1;
}
int h_mark(parse_t *, char *)
{
    g_output_at_call = output().size();
    return 0;
}

class ScriptTest : public CliFixture
{
  protected:
    void SetUp() override
    {
        CliFixture::SetUp();
        g_runs = 0;
        register_command("okcmd", h_ok, "succeeds");
        register_command("failcmd", h_fail, "fails");
        register_command("mark", h_mark, "notes the output so far");
    }
    void TearDown() override
    {
        cli_set_script_input(0);
        CliFixture::TearDown();
    }
    // Runs keys as a piped script through the line editor; returns the
    // terminal's bytes.
    std::string run_piped(const std::string &keys)
    {
        cli_set_script_input(1);
        run(keys);
        cli_set_script_input(0);
        return output();
    }
    // Runs text as a script; returns the terminal's bytes.
    std::string run_text(const std::string &text)
    {
        output().clear();
        console_run_text(text.data(), text.size());
        return output();
    }
};

TEST_F(ScriptTest, TextRunsWithoutPromptOrEcho)
{
    EXPECT_EQ(run_text("x = +31\nokcmd\r\nx\n\nnosuch\n"),
              "x = 0x1f (31)\r\nUnrecognised command statement \"nosuch\"\r\n");
    EXPECT_EQ(g_runs, 1);
    // EXIT ends the text; what follows does not run.
    EXPECT_EQ(run_text("okcmd\nEXIT\nokcmd\n"), "");
    EXPECT_EQ(g_runs, 2);
}

struct FailureCase {
    const char *name;
    const char *statements;
    int failures;
};

// Test listings show a case by its name.
void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class FailureCountTest : public ScriptTest, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(FailureCountTest, CountsFailedAndMisunderstoodStatements)
{
    const int before = cli_failure_count();
    run_text(GetParam().statements);
    EXPECT_EQ(cli_failure_count() - before, GetParam().failures);
}

INSTANTIATE_TEST_SUITE_P(
    Statements, FailureCountTest,
    ::testing::Values(FailureCase{"CommandSucceeds", "okcmd\n", 0},
                      FailureCase{"CommandFails", "failcmd\nokcmd\nfailcmd\n", 2},
                      FailureCase{"AssignedCommandFails", "y = failcmd\n", 1},
                      FailureCase{"UnknownWord", "nosuch\n", 1},
                      FailureCase{"UnrecognisedAssignment", "y = 2 * 3\n", 1},
                      FailureCase{"TypeClash", "y = 1\ny = \"a\"\n", 1},
                      FailureCase{"IllegalComparison", "IF 3=3\nEND\n", 1},
                      FailureCase{"ElseWithoutIf", "ELSE\nEND\n", 1},
                      FailureCase{"ConstructsUnderstood",
                                  "IF 1\nEND\nELSE\nEND\nFOR i 1 3\nEND\nWHILE 0\nEND\n", 0},
                      FailureCase{"EmptyCommentAndValue", "\n; note\ny = 5\ny\n", 0}),
    [](const ::testing::TestParamInfo<FailureCase> &p) { return std::string(p.param.name); });

TEST_F(ScriptTest, ExitStatus)
{
    const struct {
        const char *text;
        int status;
        std::string out;
    } cases[] = {
        {"EXIT +3\n", 3, ""},
        {"exit 10\n", 16, ""}, // hexadecimal, as every number
        {"ex +255\n", 255, ""},
        {"EXIT\n", -1, ""},
        {"EXIT now\n", -1, ""},
        {"EXIT +256\n", -1, "EXIT status must be from 0 to 255 (+0 to +255)\r\n"},
        {"EXIT -1\n", -1, "EXIT status must be from 0 to 255 (+0 to +255)\r\n"},
        {"okcmd\n", -1, ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(run_text(c.text), c.out) << c.text;
        EXPECT_EQ(cli_exit_status(), c.status) << c.text;
    }
    // A status given before a later run does not carry over.
    run_text("EXIT +4\n");
    run_text("okcmd\n");
    EXPECT_EQ(cli_exit_status(), -1);
}

TEST_F(ScriptTest, TypingAVariablesNameShowsItsValue)
{
    run_text("n = +31\nneg = -1\nf = 1.5\ns = \"a b\"\ne = \"\"\n");
    const struct {
        const char *statement;
        std::string out;
    } cases[] = {
        {"n", "n = 0x1f (31)\r\n"},
        {"N", "n = 0x1f (31)\r\n"},
        {"neg", "neg = 0xffffffff (-1)\r\n"},
        {"f", "f = 1.5\r\n"},
        {"s", "s = \"a b\"\r\n"},
        {"e", "e = \"\"\r\n"},
        {"n ; the count", "n = 0x1f (31)\r\n"},
        {"n 5", "Unrecognised command statement \"n\"\r\n"},
        {"n,", "Unrecognised command statement \"n,\"\r\n"},
        {"nothing", "Unrecognised command statement \"nothing\"\r\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(run_text(std::string(c.statement) + "\n"), c.out) << c.statement;
}

TEST_F(ScriptTest, LongTextLineIsRefusedWhole)
{
    const std::string ok_line = "okcmd" + std::string(74, ' ');        // 79 characters
    const std::string long_line = "failcmd" + std::string(73, ' ');    // 80 characters
    const std::string cut_looks_fine = "okcmd" + std::string(80, ' '); // would pass if cut
    const int before = cli_failure_count();
    EXPECT_EQ(run_text(ok_line + "\n" + long_line + "\n" + cut_looks_fine + "\r\nokcmd\n"),
              "Line 2 is longer than 79 characters: not run\r\n"
              "Line 3 is longer than 79 characters: not run\r\n");
    EXPECT_EQ(g_runs, 2);
    EXPECT_EQ(cli_failure_count() - before, 2);
}

// A piped script is read like a script text: no prompt, no echo, no bell.
TEST_F(ScriptTest, LongPipedLineIsRefusedWholeWithoutPromptOrEcho)
{
    const int before = cli_failure_count();
    const std::string long_line = "okcmd" + std::string(80, ' ');
    std::string out = run_piped("okcmd\r\n" + long_line + "\r\nokcmd\n");
    EXPECT_EQ(out, "Line 2 is longer than 79 characters: not run\r\n");
    EXPECT_EQ(g_runs, 2);
    EXPECT_EQ(cli_failure_count() - before, 1);
}

// Script bytes are data, never keys: a control byte refuses its line (which
// also holds what an editing key would have left standing), whether the
// script is piped or a text, and the other lines still run.
struct ScriptBytes {
    const char *name;
    std::string text;
    int runs;     // okcmd and failcmd lines that ran
    int failures; // lines refused (or failed)
    std::string out;
};

void PrintTo(const ScriptBytes &c, std::ostream *os)
{
    *os << c.name;
}

class ScriptBytesTest : public ScriptTest, public ::testing::WithParamInterface<ScriptBytes>
{
};

TEST_P(ScriptBytesTest, PipedAndTextAlike)
{
    const ScriptBytes &c = GetParam();
    for (int piped = 0; piped < 2; piped++) {
        SCOPED_TRACE(piped ? "piped" : "text");
        g_runs = 0;
        const int before = cli_failure_count();
        const std::string out = piped ? run_piped(c.text) : run_text(c.text);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(g_runs, c.runs);
        EXPECT_EQ(cli_failure_count() - before, c.failures);
    }
}

const ScriptBytes script_bytes[] = {
    // Ctrl-U would have deleted "failcmd 0" and left "okcmd" to run.
    {"CtrlUIsNoEditingKey", std::string("failcmd 0\x15okcmd\nokcmd\n"), 1, 1,
     "Line 1 holds the control byte 0x15: not run\r\n"},
    {"NulRefusesItsLineOnly", std::string("okcmd\n\0okcmd\nokcmd\n", 19), 2, 1,
     "Line 2 holds the control byte 0x00: not run\r\n"},
    {"BackspaceAndEscape", "okcmdx\x08\nok\x1b[Acmd\nokcmd\n", 1, 2,
     "Line 1 holds the control byte 0x08: not run\r\n"
     "Line 2 holds the control byte 0x1b: not run\r\n"},
    {"CtrlDDoesNotEndIt", "\x04okcmd\nokcmd\n", 1, 1,
     "Line 1 holds the control byte 0x04: not run\r\n"},
    {"DeleteByte", "okcmd\x7f\n", 0, 1, "Line 1 holds the control byte 0x7f: not run\r\n"},
    {"TabTaken", "\tokcmd\n\t\tokcmd ;\tnote\n", 2, 0, ""},
    // Every kind of line end, in one script.
    {"CrOnlyLineEnds", "okcmd\rokcmd\rokcmd", 3, 0, ""},
    {"MixedLineEnds", "okcmd\r\nokcmd\nokcmd\r\rokcmd\n\nokcmd", 5, 0, ""},
    {"LastLineWithoutEnd", "okcmd\nfailcmd", 2, 1, ""},
};

INSTANTIATE_TEST_SUITE_P(Script, ScriptBytesTest, ::testing::ValuesIn(script_bytes),
                         [](const ::testing::TestParamInfo<ScriptBytes> &p) {
                             return std::string(p.param.name);
                         });

TEST_F(ScriptTest, CollectedOutputComesOutBeforeACommandWrites)
{
    std::string out = run_piped("nosuch\nmark\n");
    // Everything before "mark" had reached the terminal when the handler ran.
    const std::string before_mark = "Unrecognised command statement \"nosuch\"\r\n";
    EXPECT_EQ(out.substr(0, before_mark.size()), before_mark);
    EXPECT_EQ(g_output_at_call, before_mark.size());
}

} // namespace
