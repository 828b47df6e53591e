// orvel-test's command line: usage errors, -c and SCRIPT runs, the board options, the
// exit status of runs that are not interactive, --list, --ports, the frame trace and
// the history that lasts across interactive sessions.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "cli_run.h"
#include "harness.h"

namespace
{

// Writes in binary mode so the text lands byte for byte. The temporary stream closes at the end of
// the statement, so the file is complete when the path is returned for use inline.
std::string write_file(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// A file that cannot be opened reads as an empty string, which the history tests compare against
// directly.
std::string read_all(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this a variable definition rather than
    // a function declaration.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Counts lines as split_lines finds them. A usage error must produce exactly one.
size_t line_count(const std::string &text)
{
    return split_lines(text).size();
}

// --- Usage errors: one line on stderr, status 2, nothing sent ---------------------------

struct UsageCase {
    const char *name;
    std::vector<std::string> args;
};

void PrintTo(const UsageCase &c, std::ostream *os)
{
    *os << c.name;
}

class UsageError : public ::testing::TestWithParam<UsageCase>
{
};

// Every case must be refused before any statement runs: status 2, a single stderr line with the
// program name, and nothing on stdout.
TEST_P(UsageError, OneLineStatusTwoNothingSent)
{
    SimProcess sim({"--no-announce"});
    ASSERT_TRUE(sim.ok());
    ToolResult r = cli(GetParam().args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(line_count(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find("orvel-test: "), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // Gives any datagram the tool might have sent time to arrive, so an empty request list means
    // nothing was sent rather than nothing received yet.
    sleep_ms(200);
    EXPECT_TRUE(sim.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cli, UsageError,
    ::testing::Values(
        UsageCase{"UnknownOption", {"--board", "127.0.0.1", "--frobnicate", "-c", "gversion"}},
        UsageCase{"MissingValue", {"-c", "gversion", "--board"}},
        UsageCase{"MissingCommandText", {"--board", "127.0.0.1", "-c"}},
        UsageCase{"UnreadableScript", {"--board", "127.0.0.1", "/nonexistent/script.txt"}},
        UsageCase{"ScriptIsADirectory", {"--board", "127.0.0.1", "/tmp"}},
        UsageCase{"BoardAndSerial",
                  {"--board", "127.0.0.1", "--serial", "/dev/null", "-c", "gversion"}},
        UsageCase{"BoardNotAnAddress", {"--board", "board-one", "-c", "gversion"}},
        UsageCase{"TwoScripts", {"--board", "127.0.0.1", "/dev/null", "/dev/null"}},
        UsageCase{"JobsZero", {"--board", "127.0.0.1", "--jobs", "0", "-c", "gversion"}},
        UsageCase{"ListWithStatements", {"--list", "1", "-c", "gversion"}},
        UsageCase{"TwoBoardsWithoutStatements", {"--board", "127.0.0.1", "--board", "127.0.0.2"}}),
    [](const ::testing::TestParamInfo<UsageCase> &i) { return std::string(i.param.name); });

// The refusal names what is wrong in words a user can act on; the first refusal in the
// order the options are read is the one reported, whatever order they were typed in.
TEST(CliUsage, RefusalTextNamesTheOptionAndWhatItNeeds)
{
    // Each case pairs an argument list with the reason expected between the program name and the
    // pointer to --help. The last three rows fix the reading order. With --tries 0, --jobs 0 and
    // an empty --log all wrong, the --log refusal is the one printed.
    struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"-v", "-q"}, "--verbose and --quiet exclude each other"},
        {{"--log", ""}, "--log needs a file name"},
        {{"--pcap="}, "--pcap needs a file name"},
        {{"--junit", ""}, "--junit needs a file name"},
        {{"--list=x"}, "--list needs a number of seconds"},
        {{"--all=99999", "-c", "gversion"}, "--all needs a number of seconds"},
        {{"--jobs", "0", "-c", "gversion"}, "--jobs needs a number from 1 to 1024, not '0'"},
        {{"--jobs", "1025", "-c", "gversion"}, "--jobs needs a number from 1 to 1024, not '1025'"},
        {{"--tries", "101"}, "--tries needs a number from 1 to 100, not '101'"},
        {{"--tries", "x"}, "--tries needs a number from 1 to 100, not 'x'"},
        {{"--timeout", "0"}, "--timeout needs seconds from 0.001 to 3600, not '0'"},
        {{"--update-timeout", "-1"}, "--update-timeout needs a number of seconds, not '-1'"},
        {{"--all", "--net", "10.0.0.0/33", "-c", "gversion"},
         "--net needs a network such as 192.168.1.0/24, not '10.0.0.0/33'"},
        {{"--net", "10.0.0.0/8", "-c", "gversion"}, "--net applies only to --all"},
        {{"--serial", ""}, "--serial needs a device name"},
        {{"--board", "0.0.0.0"}, "--board needs an IPv4 address or a host name, not '0.0.0.0'"},
        {{"--serial", "/dev/null", "--all", "-c", "gversion"},
         "--serial cannot be combined with --board or --all"},
        // Typed last, read first.
        {{"--tries", "0", "--jobs", "0", "--log", ""}, "--log needs a file name"},
        {{"--board", "0.0.0.0", "--tries", "0"}, "--tries needs a number from 1 to 100, not '0'"},
        {{"--serial", "", "--timeout", "0"}, "--timeout needs seconds from 0.001 to 3600, not '0'"},
    };
    // Each case runs as its own process. The message is streamed with each expectation so a
    // failure names its case.
    for (const auto &c : cases) {
        ToolResult r = cli(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.err, std::string("orvel-test: ") + c.message + " (try 'orvel-test --help')\n")
            << c.message;
    }
}

// --- Queries that exit at once ---------------------------------------------------------------

TEST(CliQuery, HelpNamesEveryOptionAndExitsZero)
{
    // --help must name each option. The short -h must print the very same text.
    ToolResult r = cli({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char *option : {"--board", "--serial", "--trace", "--pcap", "-c", "SCRIPT", "--help",
                               "--version", "--ports", "--list", "--all", "--jobs"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    EXPECT_EQ(cli({"-h"}).out, r.out);
}

// --version is what $(orvel-test --version) captures: the name and version alone, on
// stdout; the version command keeps its own text, as a result.
TEST(CliQuery, VersionOnStdoutAndTheVersionCommandsText)
{
    ToolResult option = cli({"--version"});
    ToolResult command = cli({"-c", "version"});
    EXPECT_EQ(option.status, 0);
    EXPECT_EQ(option.out, "orvel-test 1.1.2\n");
    EXPECT_EQ(option.err, "");
    // The version command prints the version in brackets, then a date in the form Mmm dd yyyy with
    // a space-padded day, a dash, and hh:mm:ss.
    EXPECT_TRUE(std::regex_match(command.out, std::regex("Test application version\\[1\\.1\\.2\\] "
                                                         "\\[[A-Z][a-z]{2} [ 0-9]\\d \\d{4}-"
                                                         "\\d\\d:\\d\\d:\\d\\d\\]\n")))
        << command.out;
    EXPECT_EQ(command.err, "");
}

TEST(CliQuery, PortsExitZeroOneLinePerPort)
{
    ToolResult r = cli({"--ports"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Every line names a device under /dev and has five fields split by four tabs. With no ports
    // the loop runs zero times and the test still passes.
    for (const std::string &line : split_lines(r.out)) {
        EXPECT_EQ(line.rfind("/dev/", 0), 0u) << line;
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 4) << line;
    }
}

TEST(CliQuery, ListPrintsTheBoardsHeardInAddressOrder)
{
    // The simulator announces two extra addresses besides its own 127.0.0.1. The list must sort
    // them numerically and number them from 0, whatever order they were heard in.
    SimProcess sim({"--announce-from", "127.0.0.9", "--announce-from", "127.0.0.3"});
    ASSERT_TRUE(sim.ok());
    ToolResult r = cli({"--list", "1.5"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0 ip[127.0.0.1]\n1 ip[127.0.0.3]\n2 ip[127.0.0.9]\n");
}

TEST(CliQuery, ListWithNothingHeardExitsOne)
{
    // The 3000 ms bound shows that --list=0.5 stops near its half second when nothing answers,
    // rather than waiting longer.
    long long start = now_ms();
    ToolResult r = cli({"--list=0.5"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_LT(now_ms() - start, 3000);
}

// --- Statement runs ------------------------------------------------------------------------------

class CliRunWithSim : public ::testing::Test
{
  protected:
    // The simulator member is built before SetUp runs. If it failed to start, the ASSERT ends the
    // test before its body runs.
    void SetUp() override { ASSERT_TRUE(sim.ok()); }
    SimProcess sim{{"--no-announce"}};
    TempDir dir;
};

TEST_F(CliRunWithSim, CommandsRunInOrderWithoutPromptOrEcho)
{
    // Two -c values run in order, and the second holds two statements, giving gdate, gversion,
    // gdate.
    ToolResult r = cli({"--board", "127.0.0.1", "-c", "gdate", "-c", "gversion\ngdate"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("imx > "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("gversion"), std::string::npos) << r.out;
    std::vector<int> order;
    for (const Bytes &req : sim.requests())
        order.push_back(req.size() > 1 ? req[1] : -1);
    EXPECT_EQ(order, (std::vector<int>{10, 11, 10}));
}

TEST_F(CliRunWithSim, ScriptFileRunsAfterTheCommands)
{
    std::string script = write_file(dir.path + "/s.txt", "gversion\ngdate\n");
    ToolResult r = cli({"--board", "127.0.0.1", "-c", "gcsicng", script});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<int> order;
    for (const Bytes &req : sim.requests())
        order.push_back(req[1]);
    // The -c statement gcsicng (17) runs first, then the script's gversion (11) and gdate (10).
    EXPECT_EQ(order, (std::vector<int>{17, 11, 10}));
}

TEST_F(CliRunWithSim, SerialByIdNameReachesTheBoard)
{
    // A second simulator, on a serial device whose path it prints as its first line.
    SimProcess serial({"--serial", "--no-announce"});
    ASSERT_TRUE(serial.ok());
    // A stable name as udev makes them: long, under a by-id folder, a link to the tty.
    std::string by_id = dir.path + "/serial/by-id";
    ASSERT_EQ(system(("mkdir -p " + by_id).c_str()), 0);
    std::string link = by_id + "/usb-Orvel_Board_Console_0123456789-if00-port0";
    // The link points at the device the simulator printed. Reaching the board therefore shows the
    // tool opens the device through the symlink.
    ASSERT_EQ(symlink(serial.first_line.c_str(), link.c_str()), 0);
    ToolResult r = cli({"--serial", link, "-c", "gversion"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(serial.wait_requests(1, 3000, 11));
}

// --- Exit status ---------------------------------------------------------------------------------

struct StatusCase {
    const char *name;
    std::vector<std::string> sim_args;
    std::vector<std::string> args; // after --board 127.0.0.1, unless the first is "-"
    std::string input;             // standard input (a pipe), when no -c
    int status;
};

void PrintTo(const StatusCase &c, std::ostream *os)
{
    *os << c.name;
}

class ExitStatus : public ::testing::TestWithParam<StatusCase>
{
};

TEST_P(ExitStatus, Matches)
{
    const StatusCase &c = GetParam();
    std::vector<std::string> sim_args = c.sim_args;
    // Appended after the case's own simulator options.
    sim_args.push_back("--no-announce");
    SimProcess sim(sim_args);
    ASSERT_TRUE(sim.ok());
    std::vector<std::string> args;
    if (c.args.empty() || c.args.front() != "-") args = {"--board", "127.0.0.1"};
    args.insert(args.end(), c.args.begin() + (c.args.empty() || c.args.front() != "-" ? 0 : 1),
                c.args.end());
    // The second argument is the environment, empty here. The third is standard input.
    ToolResult r = cli(args, {}, c.input);
    EXPECT_EQ(r.status, c.status) << "stdout:\n" << r.out << "stderr:\n" << r.err;
}

// ExitZeroAfterAFailure shows that EXIT 0 overrides an earlier failure. ExitGivesItsNumber sets
// status 3 even with gdate after it. OneFailureAmongMany silences only function 10, so one failure
// among three statements still gives 1.
INSTANTIATE_TEST_SUITE_P(
    Cli, ExitStatus,
    ::testing::Values(
        StatusCase{"AllAnswered", {}, {"-c", "gversion\ngdate"}, "", 0},
        StatusCase{"Silent", {"--fault", "silent"}, {"-c", "gversion"}, "", 1},
        StatusCase{"Nak", {"--fault", "nak"}, {"-c", "gdate"}, "", 1},
        StatusCase{"OneFailureAmongMany",
                   {"--fault", "silent", "--fault-fn", "10"},
                   {"-c", "gversion\ngdate\ngversion"},
                   "",
                   1},
        StatusCase{"NotUnderstood", {}, {"-c", "gversion\nno_such_command 1"}, "", 1},
        StatusCase{"NoBoardSelected", {}, {"-", "-c", "gversion"}, "", 1},
        StatusCase{"SerialDeviceMissing",
                   {},
                   {"-", "--serial", "/dev/no-such-tty", "-c", "version"},
                   "",
                   1},
        StatusCase{"ExitGivesItsNumber", {}, {"-c", "gversion\nEXIT 3\ngdate"}, "", 3},
        StatusCase{
            "ExitZeroAfterAFailure", {"--fault", "silent"}, {"-c", "gversion\nEXIT 0"}, "", 0},
        StatusCase{"PipedAllAnswered", {}, {}, "gversion\ngdate\n", 0},
        StatusCase{"PipedFailure", {"--fault", "nak"}, {}, "gversion\n", 1},
        StatusCase{"PipedNoStatements", {}, {"-"}, "", 0}),
    [](const ::testing::TestParamInfo<StatusCase> &i) { return std::string(i.param.name); });

TEST_F(CliRunWithSim, StatementsAfterAFailureStillRun)
{
    SimProcess silent({"--address", "127.0.0.2", "--no-announce", "--fault", "silent"});
    ASSERT_TRUE(silent.ok());
    ToolResult r = cli({"-c", "select \"127.0.0.2\"\ngversion\nselect \"127.0.0.1\"\ngdate"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(sim.requests(10).size(), 1u);
}

// --- Frame trace
// ------------------------------------------------------------------------------------

// One trace line: time stamp with milliseconds, direction, carrier and peer, function, bytes.
const std::regex trace_line(R"(.*\d\d:\d\d:\d\d\.\d{3}.*([<>]) .*127\.0\.0\.1:3100.*\b11\b.*)"
                            R"(a5 0b( [0-9a-f]{2})+.*)");

// Counts stderr lines that match trace_line and whose captured direction is the given character.
// The pattern ties each line to function 11 and the bytes a5 0b, so only gversion frames count.
size_t trace_lines(const std::string &err, char direction)
{
    size_t n = 0;
    std::smatch m;
    for (const std::string &line : split_lines(err))
        if (std::regex_match(line, m, trace_line) && m[1].str()[0] == direction) n++;
    return n;
}

// Tracing is turned on two ways in turn. With no environment the --trace option is put first;
// otherwise ORVEL_TRACE=1 is set alone. Each way must give one sent and one received line for the
// single gversion.
TEST_F(CliRunWithSim, TraceShowsEachFrameSentAndReceived)
{
    for (const auto &env :
         {std::vector<std::string>{}, std::vector<std::string>{"ORVEL_TRACE=1"}}) {
        std::vector<std::string> args = {"--board", "127.0.0.1", "-c", "gversion"};
        if (env.empty()) args.insert(args.begin(), "--trace");
        ToolResult r = cli(args, env);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(trace_lines(r.err, '>'), 1u) << r.err;
        EXPECT_EQ(trace_lines(r.err, '<'), 1u) << r.err;
    }
    // ORVEL_TRACE=0 without --trace must print no frame lines at all.
    ToolResult quiet = cli({"--board", "127.0.0.1", "-c", "gversion"}, {"ORVEL_TRACE=0"});
    EXPECT_EQ(trace_lines(quiet.err, '>') + trace_lines(quiet.err, '<'), 0u) << quiet.err;
}

// --- History across sessions
// -------------------------------------------------------------------------

TEST(CliHistory, LastsAcrossTwoInteractiveSessions)
{
    TempDir home;
    // An empty XDG_STATE_HOME makes the history go under HOME, as the path checked below shows.
    std::vector<std::string> env = {"HOME=" + home.path, "XDG_STATE_HOME="};
    {
        PtyTool first(env);
        ASSERT_TRUE(first.ok());
        // Each read_until waits for the prompt so keys are not sent before the tool is ready to
        // read them.
        first.read_until(PROMPT);
        first.send("x = +5\r");
        first.read_until(PROMPT);
        first.send("EXIT\r");
        EXPECT_EQ(first.wait_exit(5000), 0);
    }
    std::string file = home.path + "/.local/state/orvel-test/history";
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
    // The history file must be readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    {
        PtyTool second(env);
        ASSERT_TRUE(second.ok());
        second.read_until(PROMPT);
        second.send("\x1b[A"); // up: the latest line of the session before
        // A second press goes one line further back, past the EXIT that ended the first session,
        // to x = +5.
        second.send("\x1b[A");
        std::string screen = second.read_until("x = +5", 3000);
        EXPECT_NE(screen.find("x = +5"), std::string::npos) << screen;
        // Ctrl-C drops the recalled line and returns to the prompt, so EXIT is typed on an empty
        // line.
        second.send("\x03");
        second.read_until(PROMPT);
        second.send("EXIT\r");
        EXPECT_EQ(second.wait_exit(5000), 0) << second.screen();
    }
}

// The orvel-test this test started (a PtyTool's), by its parent and name in /proc.
pid_t our_tool()
{
    // If /proc cannot be opened the loop body never runs and -1 is returned.
    DIR *d = opendir("/proc");
    pid_t found = -1;
    while (dirent *e = d != nullptr ? readdir(d) : nullptr) {
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string pid, comm, state;
        long ppid = 0;
        // Reads the first four fields of /proc/<pid>/stat: pid, command name in parentheses, state
        // and parent pid. Entries without a stat file fail the read and are skipped. Only a child
        // of this test process named orvel-test matches, and the last match is kept.
        if (stat >> pid >> comm >> state >> ppid && comm == "(orvel-test)" && ppid == getpid())
            found = static_cast<pid_t>(std::stol(pid));
    }
    if (d != nullptr) closedir(d);
    return found;
}

class HistoryOnSignal : public ::testing::TestWithParam<int>
{
};

TEST_P(HistoryOnSignal, IsSavedWhenTheSessionIsEndedBy)
{
    TempDir state;
    // HOME is left as it is. XDG_STATE_HOME alone decides where the history goes.
    PtyTool tool({"XDG_STATE_HOME=" + state.path});
    ASSERT_TRUE(tool.ok());
    tool.read_until(PROMPT);
    tool.send("x = +7\r");
    tool.read_until(PROMPT);
    pid_t pid = our_tool();
    ASSERT_GT(pid, 0);
    // The signal goes straight to the tool rather than through the terminal, so only the tool's
    // own handling can write the history.
    kill(pid, GetParam());
    // Any exit status passes here; only the file's content is judged.
    EXPECT_NE(tool.wait_exit(5000), -1);
    // The file must hold exactly the one line typed, with its newline.
    EXPECT_EQ(read_all(state.path + "/orvel-test/history"), "x = +7\n");
}

INSTANTIATE_TEST_SUITE_P(Cli, HistoryOnSignal, ::testing::Values(SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int> &i) {
                             // Names the two instances by signal, so they read as .../SIGTERM and
                             // .../SIGHUP.
                             return std::string(i.param == SIGTERM ? "SIGTERM" : "SIGHUP");
                         });

TEST(CliHistory, XdgStateHomeIsUsedAndScriptsLeaveItAlone)
{
    TempDir state;
    {
        PtyTool tool({"XDG_STATE_HOME=" + state.path});
        ASSERT_TRUE(tool.ok());
        tool.read_until(PROMPT);
        // Both lines are sent at once; the tool reads them one after the other from the terminal.
        tool.send("version\rEXIT\r");
        EXPECT_EQ(tool.wait_exit(5000), 0);
    }
    std::string file = state.path + "/orvel-test/history";
    std::string content = read_all(file);
    EXPECT_NE(content.find("version"), std::string::npos) << content;

    // A piped run and a -c run with the same state directory must leave the file byte for byte as
    // the interactive session left it.
    cli({}, {"XDG_STATE_HOME=" + state.path}, "gdate\n");
    cli({"-c", "gversion"}, {"XDG_STATE_HOME=" + state.path});
    EXPECT_EQ(read_all(file), content);
}

} // namespace
