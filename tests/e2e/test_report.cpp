// Output for machines: --json lines and the --junit report, read back the way
// other programs read them (python's json.tool, jq, python's XML parser), for
// one board, for a fleet with one faulty board, and for a run stopped by Ctrl-C.
#include <signal.h>

#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "app_results.h"
#include "cli_run.h"
#include "harness.h"

namespace
{

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, so the
// callers' messages show nothing rather than failing here.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs a shell command line; its exit status and standard output.
int shell(const std::string &command, std::string &out)
{
    // Only standard output is captured, through popen; standard error still goes to the test's own
    // stderr.
    out.clear();
    FILE *p = popen(command.c_str(), "r");
    // -1 here is the same value returned when the child was killed by a signal, so callers
    // comparing with 0 fail in both cases.
    if (p == nullptr) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // pclose gives a wait status; only a normal exit is turned into its exit code.
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every line of text is one JSON object to python's json.tool and to jq, and
// nothing else is there; the objects, parsed.
std::vector<QJsonObject> json_lines(const std::string &text, const TempDir &dir)
{
    std::vector<QJsonObject> objects;
    const std::string path = dir.path + "/lines.json";
    // The text goes to a file so that python and jq each read exactly the bytes the tool wrote.
    std::ofstream(path, std::ios::binary) << text;
    std::string out;
    // json.tool with --json-lines fails on any line that is not a whole JSON value, and --compact
    // prints one line per value. An equal line count therefore rules out a line holding two
    // values.
    EXPECT_EQ(shell("/usr/bin/python3 -m json.tool --json-lines --compact " + path, out), 0)
        << text;
    EXPECT_EQ(split_lines(out).size(), split_lines(text).size()) << out;
    // jq prints the type of each value on its own line, so any array, string or number among the
    // lines shows up as a line other than "object".
    EXPECT_EQ(shell("jq -c 'type' " + path, out), 0) << text;
    for (const std::string &type : split_lines(out))
        EXPECT_EQ(type, "\"object\"") << text;
    EXPECT_EQ(split_lines(out).size(), split_lines(text).size()) << out;
    // Qt parses the same lines a third time for the caller. On a parse error the EXPECTs fail but
    // an empty object is still pushed, so indexes keep matching the lines of text.
    for (const std::string &line : split_lines(text)) {
        QJsonParseError error;
        QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
        EXPECT_TRUE(doc.isObject()) << line;
        objects.push_back(doc.object());
    }
    return objects;
}

// The record's fields as the stored results name and type them.
::testing::AssertionResult fields_as_stored(const result_row_t &row, const QJsonObject &record)
{
    // An exact count rejects extra fields, and the loop below rejects missing ones. A missing name
    // reads as undefined, which is neither a string nor a number.
    if (record.size() != row.field_count)
        return ::testing::AssertionFailure() << row.command << ": " << record.size() << " fields";
    for (int i = 0; i < row.field_count; i++) {
        const QJsonValue v = record.value(QString::fromLatin1(row.fields[i].name));
        // JSON has one number type, so an integer field is a number equal to its integer
        // conversion: 45 passes and 2.5 does not. Float fields accept any number.
        const bool typed = row.fields[i].kind == RESULT_TEXT ? v.isString()
                           : row.fields[i].kind == RESULT_FLOAT
                               ? v.isDouble()
                               : v.isDouble() && v.toDouble() == (double)v.toInteger();
        if (!typed)
            return ::testing::AssertionFailure()
                   << row.command << "." << row.fields[i].name << " missing or of another type";
    }
    return ::testing::AssertionSuccess();
}

// The statement objects' common fields.
void expect_statement_shape(const QJsonObject &o, const std::string &board)
{
    // A UTC time with a four-digit year, milliseconds and a trailing Z; regex_match must cover the
    // whole string.
    static const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    EXPECT_EQ(o.value("board").toString().toStdString(), board);
    EXPECT_TRUE(o.value("command").isString());
    EXPECT_TRUE(o.value("args").isString());
    EXPECT_TRUE(o.value("ok").isBool());
    EXPECT_TRUE(std::regex_match(o.value("time").toString().toStdString(), iso))
        << o.value("time").toString().toStdString();
    EXPECT_TRUE(o.value("elapsed_ms").isDouble());
    EXPECT_GE(o.value("elapsed_ms").toInteger(), 0);
    // Success carries a null error and failure a non-empty text, so the two can never appear
    // together.
    if (o.value("ok").toBool())
        EXPECT_TRUE(o.value("error").isNull());
    else
        EXPECT_TRUE(o.value("error").isString() && !o.value("error").toString().isEmpty());
}

TEST(JsonLines, EveryStatementThatRunsACommandIsOneObjectNamedAsItsStoredResult)
{
    SimProcess sim({"--boards", "1", "--no-announce"});
    ASSERT_TRUE(sim.ok());
    TempDir dir;
    // Records, a listing, a setter, a refusal, an assignment, print and a statement
    // that runs no command (it writes nothing).
    ToolResult r = cli({"--board", "127.0.0.2", "--json", "-c",
                        "gversion\ngnet 0\nglistcam\nx = temperature\ni = +3\ngdate\n"
                        "sfrmrate 0 0 +30\ngnet 9\nprint \"t\" x\nboard\nstorage 0"});
    // Only gnet 9 is refused; every other statement succeeds, so status 1 comes from that one
    // failure.
    EXPECT_EQ(r.status, 1) << r.err; // the refused gnet 9
    std::vector<QJsonObject> lines = json_lines(r.out, dir);
    // Ten lines for eleven statements, because "i = +3" writes nothing. The null slot is the print
    // statement, whose object has no command fields.
    const char *const expected[] = {"gversion", "gnet", "glistcam", "temperature", "gdate",
                                    "sfrmrate", "gnet", nullptr,    "board",       "storage"};
    ASSERT_EQ(lines.size(), std::size(expected)) << r.out;
    for (size_t i = 0; i < lines.size(); i++) {
        const QJsonObject &o = lines[i];
        if (expected[i] == nullptr) {
            // 45 is x, the temperature the simulator reports, so print carries the stored value as
            // a number.
            EXPECT_EQ(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(),
                      R"({"print":["t",45]})");
            continue;
        }
        EXPECT_EQ(o.value("command").toString().toStdString(), expected[i]);
        expect_statement_shape(o, "127.0.0.2");
        const result_row_t *row = result_row_of(expected[i]);
        ASSERT_NE(row, nullptr);
        if (!o.value("ok").toBool()) {
            // toObject on a missing or non-object value gives an empty object, so this also passes
            // when a failed statement has no values at all.
            EXPECT_EQ(o.value("values").toObject().size(), 0);
        } else if (row->listing) {
            ASSERT_TRUE(o.value("values").isArray()) << expected[i];
            const QJsonArray entries = o.value("values").toArray();
            EXPECT_EQ(entries.size(), 3); // the simulator's three camera types
            for (const QJsonValue &e : entries)
                EXPECT_TRUE(fields_as_stored(*row, e.toObject()));
        } else {
            EXPECT_TRUE(fields_as_stored(*row, o.value("values").toObject()));
        }
    }
    EXPECT_EQ(lines[0].value("values").toObject().value("version").toString(), "1.0.0.2.03");
    EXPECT_EQ(lines[3].value("values").toObject().value("temperature").toInt(), 45);
    EXPECT_EQ(lines[1].value("args").toString(), "0");
    // args keeps the argument text as typed, signs included. A setter has no values to report.
    EXPECT_EQ(lines[5].value("args").toString(), "0 0 +30");
    EXPECT_EQ(lines[5].value("values").toObject().size(), 0);
    EXPECT_EQ(lines[8].value("values").toObject().value("board").toString(), "127.0.0.2");
    // The refusal: nothing was sent, and the object carries the refusal's line.
    EXPECT_FALSE(lines[6].value("ok").toBool());
    EXPECT_NE(lines[6].value("error").toString().toStdString().find(
                  "gnet: net 9 is not one of 0=eth0 1=usb0 2=wlan0 3=eth1; nothing sent"),
              std::string::npos)
        << lines[6].value("error").toString().toStdString();
}

// A board that answers late: each exchange waits its full time and fails, so
// elapsed_ms is the wait and the error is the silence, with no values of a
// reply that came after its time.
TEST(JsonLines, ALateBoardsStatementsFailWithTheirWaitAndNoValues)
{
    SimProcess sim({"--boards", "1", "--no-announce", "--fault", "late", "--delay", "600"});
    ASSERT_TRUE(sim.ok());
    TempDir dir;
    // Each reply comes 600 ms late against a 0.2 s wait and one try, so both exchanges time out
    // before their reply arrives.
    ToolResult r = cli({"--board", "127.0.0.2", "--json", "--timeout", "0.2", "--tries", "1", "-c",
                        "gversion\ntemperature"});
    EXPECT_EQ(r.status, 1) << r.err;
    std::vector<QJsonObject> lines = json_lines(r.out, dir);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    for (const QJsonObject &o : lines) {
        expect_statement_shape(o, "127.0.0.2");
        EXPECT_FALSE(o.value("ok").toBool());
        // 190 rather than 200 leaves a little slack for timer granularity.
        EXPECT_GE(o.value("elapsed_ms").toInteger(), 190);
        EXPECT_EQ(o.value("values").toObject().size(), 0);
    }
}

// print's values keep their type: numbers (integers, floats, a comparison's
// 1 or 0) are JSON numbers, texts are strings, also a text of digits.
TEST(JsonLines, PrintGivesNumbersAsNumbersAndTextsAsStrings)
{
    struct Case {
        const char *statement, *values, *types;
    };
    // With i = +7, the comparisons i>+5 and i<+5 print as 1 and 0. A quoted "45" stays a string
    // although it is all digits.
    const Case cases[] = {
        {"print +45 -3 10", "[45,-3,16]", R"(["number","number","number"])"},
        {"print 0.5 ratio", "[0.5,2.25]", R"(["number","number"])"},
        {"print i i>+5 i<+5", "[7,1,0]", R"(["number","number","number"])"},
        {"print \"45\" \"a b\" s", R"(["45","a b","abc"])", R"(["string","string","string"])"},
        {"print \"t\" i", R"(["t",7])", R"(["string","number"])"},
    };
    // The first -c sets the variables. Each case adds its own -c, so every print is a separate
    // statement writing one line.
    std::vector<std::string> args = {"--json", "-c", "i = +7\nratio = 2.25\ns = \"abc\""};
    for (const Case &c : cases)
        args.insert(args.end(), {"-c", c.statement});
    ToolResult r = cli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    TempDir dir;
    // The objects are not needed here; the call only checks that every line is a single JSON
    // object.
    json_lines(r.out, dir); // each line parses as one object
    const std::string path = dir.path + "/print.json";
    std::ofstream(path, std::ios::binary) << r.out;
    std::string values, types;
    EXPECT_EQ(shell("jq -c '.print' " + path, values), 0) << r.out;
    EXPECT_EQ(shell("jq -c '.print | map(type)' " + path, types), 0) << r.out;
    const std::vector<std::string> value_lines = split_lines(values),
                                   type_lines = split_lines(types);
    // One value line per case also shows that the three assignments wrote no lines.
    ASSERT_EQ(value_lines.size(), std::size(cases)) << r.out;
    ASSERT_EQ(type_lines.size(), std::size(cases)) << r.out;
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(value_lines[i], cases[i].values) << cases[i].statement;
        EXPECT_EQ(type_lines[i], cases[i].types) << cases[i].statement;
    }
}

TEST(JsonLines, ListGivesOneObjectPerBoardHeard)
{
    SimProcess sim({"--boards", "2", "--announce", "127.0.0.1"});
    ASSERT_TRUE(sim.ok());
    TempDir dir;
    ToolResult r = cli({"--list", "1.5", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<QJsonObject> lines = json_lines(r.out, dir);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0].value("board").toString(), "127.0.0.2");
    EXPECT_EQ(lines[0].value("index").toInt(), 0);
    EXPECT_EQ(lines[1].value("board").toString(), "127.0.0.3");
    EXPECT_EQ(lines[1].value("index").toInt(), 1);
}

// The JUnit report as python's XML parser reads it: per suite its counts and
// attributes, per case its name and failure message.
struct Suite {
    std::string name, hostname;
    // -1 stays when the printed line ran out before that count.
    int tests = -1, failures = -1, errors = -1;
    std::vector<std::string> cases; // "NAME|failure MESSAGE" or "NAME|error MESSAGE" or "NAME|"
};

std::vector<Suite> junit_suites(const std::string &path)
{
    // Any missing or non-numeric time attribute makes float() raise, and a wrong root tag fails
    // the assert. Both give a nonzero exit, which the EXPECT below catches. Each suite line is
    // followed by its case lines.
    static const char script[] = R"(
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
assert root.tag == 'testsuites'
for s in root.findall('testsuite'):
    print('S', s.get('name'), s.get('hostname'), s.get('tests'), s.get('failures'), s.get('errors'))
    float(s.get('time'))
    for c in s.findall('testcase'):
        float(c.get('time'))
        f = c.find('failure'); e = c.find('error')
        kind = 'failure ' + f.get('message') if f is not None else 'error ' + e.get('message') if e is not None else ''
        print('C', c.get('name') + '|' + kind)
)";
    std::string out;
    // The quoted EOF stops the shell from expanding anything in the script, and the command
    // substitution hands it to python as one -c argument.
    EXPECT_EQ(
        shell("/usr/bin/python3 -c \"$(cat <<'EOF'\n" + std::string(script) + "\nEOF\n)\" " + path,
              out),
        0)
        << read_file(path);
    std::vector<Suite> suites;
    for (const std::string &line : split_lines(out)) {
        if (line.rfind("S ", 0) == 0) {
            Suite s;
            std::istringstream in(line.substr(2));
            in >> s.name >> s.hostname >> s.tests >> s.failures >> s.errors;
            suites.push_back(s);
        } else if (line.rfind("C ", 0) == 0 && !suites.empty()) {
            suites.back().cases.push_back(line.substr(2));
        }
    }
    return suites;
}

TEST(JunitReport, OneBoardRunHasACasePerCommandStatementNamedByItsLine)
{
    SimProcess sim({"--boards", "1", "--no-announce"});
    ASSERT_TRUE(sim.ok());
    TempDir dir;
    const std::string script = dir.path + "/check.orvel";
    std::ofstream(script) << "gversion\n; a comment\nt = temperature\nIF t>+40\n  gnet 9\nEND\n"
                             "print t\n";
    const std::string report = dir.path + "/report.xml";
    ToolResult r = cli({"--board", "127.0.0.2", "--junit", report, script});
    EXPECT_EQ(r.status, 1) << r.err;
    std::vector<Suite> suites = junit_suites(report);
    ASSERT_EQ(suites.size(), 1u) << read_file(report);
    EXPECT_EQ(suites[0].name, "127.0.0.2");
    EXPECT_EQ(suites[0].hostname, "127.0.0.2");
    EXPECT_EQ(suites[0].tests, 3);
    EXPECT_EQ(suites[0].failures, 1);
    EXPECT_EQ(suites[0].errors, 0);
    ASSERT_EQ(suites[0].cases.size(), 3u) << read_file(report);
    EXPECT_EQ(suites[0].cases[0], script + ":1: gversion|");
    EXPECT_EQ(suites[0].cases[1], script + ":3: t = temperature|");
    // The failure message follows the case name after "|failure ", so the name and the start of
    // the message are checked together.
    EXPECT_EQ(suites[0].cases[2].rfind(script + ":5: gnet 9|failure ", 0), 0u)
        << suites[0].cases[2];
    EXPECT_NE(suites[0].cases[2].find("gnet: net 9 is not one of"), std::string::npos)
        << suites[0].cases[2];
}

// A fleet with one board that never answers: exactly that board's statements
// fail, in the JSON lines, the summary object, the table and the report.
TEST(JunitReport, FleetWithOneFaultyBoardShowsExactlyThatBoardsFailures)
{
    SimProcess sim({"--boards", "3", "--no-announce", "--fault-board", "127.0.0.3:silent"});
    ASSERT_TRUE(sim.ok());
    TempDir dir;
    const std::string report = dir.path + "/fleet.xml";
    const std::vector<std::string> boards = {"--board", "127.0.0.2", "--board",   "127.0.0.3",
                                             "--board", "127.0.0.4", "--timeout", "0.2",
                                             "--tries", "1"};
    std::vector<std::string> args = boards;
    args.insert(args.end(), {"--json", "--junit", report, "-c", "gversion\ngdate"});
    ToolResult r = cli(args);
    EXPECT_EQ(r.status, 1) << r.err;

    std::vector<QJsonObject> lines = json_lines(r.out, dir);
    // Three boards times two statements give six statement objects, plus the summary object as the
    // last line.
    ASSERT_EQ(lines.size(), 7u) << r.out;
    std::map<std::string, int> failed;
    // i + 1 < size stops before the summary, which has no statement shape.
    for (size_t i = 0; i + 1 < lines.size(); i++) {
        const std::string board = lines[i].value("board").toString().toStdString();
        expect_statement_shape(lines[i], board);
        if (!lines[i].value("ok").toBool()) failed[board]++;
    }
    EXPECT_EQ(failed, (std::map<std::string, int>{{"127.0.0.3", 2}}));
    const QJsonObject summary = lines.back();
    EXPECT_EQ(summary.value("boards").toInt(), 3);
    EXPECT_EQ(summary.value("ok").toInt(), 2);
    EXPECT_EQ(summary.value("failed").toInt(), 1);
    const QJsonArray per_board = summary.value("per_board").toArray();
    ASSERT_EQ(per_board.size(), 3);
    for (const QJsonValue &b : per_board) {
        const QJsonObject o = b.toObject();
        const bool faulty = o.value("board").toString() == "127.0.0.3";
        EXPECT_EQ(o.value("failures").toInt(), faulty ? 2 : 0);
        EXPECT_TRUE(o.value("seconds").isDouble());
        EXPECT_EQ(o.value("result").toString(), faulty ? "failed" : "ok");
    }
    // Failure lines carry their place.
    EXPECT_EQ(per_board[1].toObject().value("first_failure").toString(),
              "-c 1: gversion: no answer from the board");

    std::vector<Suite> suites = junit_suites(report);
    ASSERT_EQ(suites.size(), 3u) << read_file(report);
    for (const Suite &s : suites) {
        const bool faulty = s.name == "127.0.0.3";
        EXPECT_EQ(s.hostname, s.name);
        EXPECT_EQ(s.tests, 2);
        EXPECT_EQ(s.failures, faulty ? 2 : 0) << s.name;
        EXPECT_EQ(s.errors, 0);
        ASSERT_EQ(s.cases.size(), 2u);
        EXPECT_EQ(s.cases[0],
                  faulty ? "-c 1: gversion|failure -c 1: gversion: no answer from the board"
                         : "-c 1: gversion|");
        EXPECT_EQ(s.cases[1], faulty ? "-c 1: gdate|failure -c 1: gdate: no answer from the board"
                                     : "-c 1: gdate|");
    }

    // The table names the faulty board's first failure, and only its.
    args = boards;
    args.insert(args.end(), {"-c", "gversion\ngdate"});
    // Without --json and --junit the same run prints a table, one row per board.
    ToolResult table = cli(args);
    std::vector<std::string> rows;
    for (const std::string &line : split_lines(table.out))
        if (line.rfind("127.0.0.", 0) == 0) rows.push_back(line);
    ASSERT_EQ(rows.size(), 3u) << table.out;
    EXPECT_TRUE(ends_with(rows[1], "  -c 1: gversion: no answer from the board")) << rows[1];
    // The healthy rows are expected to end in .0 or .1 rather than in failure text.
    EXPECT_TRUE(ends_with(rows[0], ".0") || ends_with(rows[0], ".1")) << rows[0];
    EXPECT_TRUE(ends_with(rows[2], ".0") || ends_with(rows[2], ".1")) << rows[2];
}

// Ctrl-C in the middle of a fleet: the report is still written; the board that
// was running and the ones never started are errors, and what finished stays.
TEST(JunitReport, CtrlCStillWritesTheReportWithUnfinishedBoardsAsErrors)
{
    SimProcess sim({"--boards", "3", "--no-announce"});
    ASSERT_TRUE(sim.ok());
    TempDir dir;
    const std::string report = dir.path + "/stopped.xml";
    // --jobs 1 runs the boards one after another, so while the first board waits the others have
    // not started.
    CliRun run({"--board", "127.0.0.2", "--board", "127.0.0.3", "--board", "127.0.0.4", "--jobs",
                "1", "--json", "--junit", report, "-c", "gversion\nwait +20\ngdate"});
    ASSERT_TRUE(run.wait_out("\"command\":\"gversion\"", 10000)) << run.err();
    // The 300 ms lets the first board move from gversion into its 20 s wait before the interrupt.
    sleep_ms(300);
    run.signal(SIGINT);
    ToolResult r = run.finish(10000);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1) << r.err;
    std::vector<Suite> suites = junit_suites(report);
    ASSERT_EQ(suites.size(), 3u) << read_file(report);
    // The first board ran gversion, then was stopped in its wait.
    EXPECT_EQ(suites[0].name, "127.0.0.2");
    EXPECT_EQ(suites[0].errors, 1);
    ASSERT_EQ(suites[0].cases.size(), 2u) << read_file(report);
    EXPECT_EQ(suites[0].cases[0], "-c 1: gversion|");
    // The interrupted board keeps its finished gversion case and gains one error case for the
    // rest.
    EXPECT_EQ(suites[0].cases[1], "unfinished|error stopped by Ctrl-C");
    for (size_t i = 1; i < 3; i++) {
        EXPECT_EQ(suites[i].tests, 1);
        EXPECT_EQ(suites[i].errors, 1);
        ASSERT_EQ(suites[i].cases.size(), 1u);
        EXPECT_EQ(suites[i].cases[0], "unfinished|error never started by Ctrl-C");
    }
}

// One board: Ctrl-C ends the run after the statement it stopped, and the
// report holds what ran and the board as unfinished, naming that statement.
TEST(JunitReport, CtrlCOnOneBoardLeavesTheReportOfWhatRan)
{
    SimProcess sim({"--boards", "1", "--no-announce"});
    ASSERT_TRUE(sim.ok());
    TempDir dir;
    const std::string report = dir.path + "/one.xml";
    CliRun run({"--board", "127.0.0.2", "--junit", report, "-c", "gversion", "-c", "gdate", "-c",
                "wait +20", "-c", "gdate"});
    // One second is assumed to be enough for gversion and gdate, leaving the run inside "wait
    // +20".
    sleep_ms(1000);
    run.signal(SIGINT);
    ToolResult r = run.finish(10000);
    EXPECT_FALSE(r.timed_out);
    std::vector<Suite> suites = junit_suites(report);
    ASSERT_EQ(suites.size(), 1u) << read_file(report);
    EXPECT_EQ(suites[0].tests, 3);
    EXPECT_EQ(suites[0].errors, 1);
    // Three tests are the two finished statements plus the unfinished case. The case names the
    // statement that was stopped, with its place.
    EXPECT_EQ(suites[0].cases,
              (std::vector<std::string>{"-c 1: gversion|", "-c 2: gdate|",
                                        "unfinished|error stopped by Ctrl-C at -c 3: wait +20"}));
}

// Ctrl-C in a run of statements (not at the prompt): the running statement is
// interrupted with its own failure line and place, nothing after it runs, the
// exit status is 130, and the report and the log end the normal way. The
// statement stopped is on line 2 in each input form.
enum class Form { Command, Script, Piped };

struct InterruptCase {
    std::string name;
    Form form;
    std::vector<std::string> lines;
    bool silent_board;
    // The text of the single stderr line after its place prefix, e.g. "wait: interrupted".
    std::string failure;      // after the place of line 2
    // For WHILE and FOR this is 3, the body statement that was running, not the loop line.
    int stopped_line;         // the statement the report names as stopped
    std::string stopped_text; // that statement
    // Only the board wait has one; wait and the loops run no board command and give no case.
    bool failed_case;         // the report has a failed case of line 2's command
    friend void PrintTo(const InterruptCase &c, std::ostream *os) { *os << c.name; }
};

class CtrlCInAScript : public ::testing::TestWithParam<InterruptCase>
{
};

TEST_P(CtrlCInAScript, StopsTheStatementThenTheRunWith130AndAFinishedReport)
{
    const InterruptCase &c = GetParam();
    // A silent board keeps gversion waiting. With --timeout 20 the wait cannot end on its own
    // before the signal.
    SimProcess sim(c.silent_board ? std::vector<std::string>{"--fault", "silent"}
                                  : std::vector<std::string>{});
    ASSERT_TRUE(sim.ok());
    TempDir dir;
    const std::string report = dir.path + "/report.xml", log = dir.path + "/run.log";
    std::vector<std::string> args = {"--junit", report,      "--log",     log,
                                     "--board", "127.0.0.1", "--timeout", "20"};
    std::string text, input;
    for (const std::string &line : c.lines)
        text += line + "\n";
    std::string script = dir.path + "/stop.orvel";
    // The place prefix of each input form. Piped breaks out of the switch to the stdin form, so
    // every path returns a string.
    auto place = [&](int line) {
        switch (c.form) {
        case Form::Command:
            return "-c " + std::to_string(line) + ": ";
        case Form::Script:
            return script + ":" + std::to_string(line) + ": ";
        case Form::Piped:
            break;
        }
        return "stdin:" + std::to_string(line) + ": ";
    };
    if (c.form == Form::Command)
        for (const std::string &line : c.lines)
            args.insert(args.end(), {"-c", line});
    if (c.form == Form::Script) {
        std::ofstream(script) << text;
        args.push_back(script);
    }
    // For the piped form the lines reach the tool on its standard input.
    if (c.form == Form::Piped) input = text;

    CliRun run(args, {}, input);
    ASSERT_TRUE(run.wait_out("start", 10000)) << run.err();
    sleep_ms(300); // well inside the statement of line 2
    const long long sent = now_ms();
    run.signal(SIGINT);
    ToolResult r = run.finish(5000);
    const long long took = now_ms() - sent;
    EXPECT_FALSE(r.timed_out);
    // The limit covers the time from the signal to the end of the run, finish included.
    EXPECT_LT(took, 250) << "Ctrl-C took " << took << " ms to end the run";
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_TRUE(no_sanitizer_report(r.err));
    EXPECT_EQ(split_lines(r.err), std::vector<std::string>{place(2) + c.failure});
    // print "after" must never run, since Ctrl-C ends the whole run.
    EXPECT_EQ(r.out.find("after"), std::string::npos) << r.out;

    std::vector<Suite> suites = junit_suites(report);
    ASSERT_EQ(suites.size(), 1u) << read_file(report);
    std::vector<std::string> cases;
    // The failed case comes first, then the unfinished error that names the stopped statement.
    if (c.failed_case) cases.push_back(place(2) + c.lines[1] + "|failure " + place(2) + c.failure);
    cases.push_back("unfinished|error stopped by Ctrl-C at " + place(c.stopped_line) +
                    c.stopped_text);
    EXPECT_EQ(suites[0].cases, cases) << read_file(report);
    EXPECT_EQ(suites[0].errors, 1);
    EXPECT_EQ(suites[0].failures, c.failed_case ? 1 : 0);

    const std::string logged = read_file(log);
    // The log line carries the same failure after a timestamp ending in "Z ".
    EXPECT_NE(logged.find("Z " + place(2) + c.failure + "\n"), std::string::npos) << logged;
}

std::vector<InterruptCase> interrupt_cases()
{
    const std::vector<std::string> wait = {"print \"start\"", "wait +5", "print \"after\""};
    const std::vector<std::string> loop = {"print \"start\"", "WHILE 1", "  i = +1", "END",
                                           "print \"after\""};
    const std::vector<std::string> board = {"print \"start\"", "gversion", "print \"after\""};
    std::vector<InterruptCase> cases;
    // Three forms times three kinds, plus the single FOR case, make ten cases.
    const std::pair<Form, std::string> forms[] = {
        {Form::Command, "command"}, {Form::Script, "script"}, {Form::Piped, "piped"}};
    for (const auto &form : forms) {
        cases.push_back({form.second + "_wait", form.first, wait, false, "wait: interrupted", 2,
                         "wait +5", false});
        cases.push_back({form.second + "_while", form.first, loop, false, "WHILE: interrupted", 3,
                         "i = +1", false});
        cases.push_back({form.second + "_board_wait", form.first, board, true,
                         "gversion: the wait for the board's answer was interrupted", 2, "gversion",
                         true});
    }
    // FOR stops between two statements of its body as WHILE does.
    cases.push_back(
        {"command_for",
         Form::Command,
         {"print \"start\"", "FOR n +1 +2000000000", "  i = n", "END", "print \"after\""},
         false,
         "FOR: interrupted",
         3,
         "i = n",
         false});
    return cases;
}

// case_name gives each instance its case's name, such as "piped_board_wait".
INSTANTIATE_TEST_SUITE_P(Forms, CtrlCInAScript, ::testing::ValuesIn(interrupt_cases()),
                         case_name<InterruptCase>);

} // namespace
