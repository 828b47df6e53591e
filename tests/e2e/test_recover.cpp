// A link that recovers: a serial board unplugged and plugged back behind its stable
// name, waiting for a board that reboots, boards named by host name, the reply wait
// set on the command line, and an idle tool that does not wake.
//
// A pseudo-terminal of orvel-sim --serial stands in for the board's adapter, and a
// symbolic link in a fresh folder for its /dev/serial/by-id name. Unplugging closes
// the terminal (the simulator is killed) and removes the link; plugging back starts a
// new simulator and points the same link at its new terminal.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_run.h"
#include "harness.h"

namespace
{

const int GET_DATE = 10;
const int GET_VERSION = 11;

class SerialBoard
{
  public:
    explicit SerialBoard(const std::string &link, std::vector<std::string> sim_args = {})
        : link_(link), args_(std::move(sim_args))
    {
        plug();
    }
    ~SerialBoard() { unplug(); }

    void plug()
    {
        std::vector<std::string> args = {"--serial", "--no-announce"};
        args.insert(args.end(), args_.begin(), args_.end());
        sim_ = std::make_unique<SimProcess>(args);
        ASSERT_TRUE(sim_->ok());
        unlink(link_.c_str());
        ASSERT_EQ(symlink(sim_->first_line.c_str(), link_.c_str()), 0) << link_;
    }
    // The name goes first: once the terminal is closed its number may go at once to a
    // terminal of a test running beside this one, which the name must not lead to.
    void unplug()
    {
        unlink(link_.c_str());
        if (sim_) sim_->kill_now();
    }
    SimProcess &sim() { return *sim_; }

  private:
    std::string link_;
    std::vector<std::string> args_;
    std::unique_ptr<SimProcess> sim_;
};

std::string gone_line(const std::string &link)
{
    return "serial port " + link + " is gone; waiting for it to come back";
}

std::string back_line(const std::string &link)
{
    return "serial port " + link + " is back";
}

// orvel-test reading its statements from a shell pipeline, so that a script can go
// on running while the test unplugs the board.
std::unique_ptr<CliRun> piped_tool(const std::string &pipeline, const std::string &options)
{
    return std::make_unique<CliRun>(
        std::vector<std::string>{"-c", "(" + pipeline + ") | exec " ORVEL_BIN_DIR "/orvel-test " +
                                           options},
        std::vector<std::string>{}, "", "/bin/sh");
}

// Waits until stdout, where the results go, holds text n times.
bool wait_out(const CliRun &run, const std::string &text, size_t n = 1, int timeout_ms = 10000)
{
    long long end = now_ms() + timeout_ms;
    while (count_of(run.out(), text) < n && now_ms() < end)
        sleep_ms(10);
    return count_of(run.out(), text) >= n;
}

// Lines of text that start with prefix and hold piece further on (after a failure's place).
size_t lines_with(const std::string &text, const std::string &prefix, const std::string &piece)
{
    size_t n = 0;
    for (const std::string &line : split_lines(text))
        n += line.rfind(prefix, 0) == 0 && line.find(piece, prefix.size()) != std::string::npos;
    return n;
}

// --- Serial re-plug ------------------------------------------------------------------

TEST(SerialReplug, ScriptRunningAcrossTheReplugHasItsLaterStatementsAnswered)
{
    TempDir dir;
    const std::string link = dir.path + "/usb-Orvel-if00";
    SerialBoard board(link);
    auto tool = piped_tool("echo gdate; sleep 1; echo gdate; echo board; echo gversion",
                           "--serial " + link);
    // Unplugged between two statements: once the first has its answer.
    ASSERT_TRUE(wait_out(*tool, "cli_getdate: date["));
    board.unplug();
    // Back after the second statement has begun to wait for the port.
    sleep_ms(1700);
    board.plug();
    ToolResult r = tool->finish(15000);
    EXPECT_TRUE(ran_cleanly(r)) << r.err;
    EXPECT_TRUE(in_order(r.err, {gone_line(link) + "\n", back_line(link) + "\n"})) << r.err;
    EXPECT_TRUE(
        in_order(r.out, {"cli_getdate: date[", "cli_getdate: date[",
                         "Board " + link + ", serial 115200 8N1\n", "Orvel application version["}))
        << r.out;
    EXPECT_EQ(count_of(r.err, "is gone"), 1u);
    // The old complaints are gone: no function names, no write trace lines.
    EXPECT_EQ(r.err.find("CyclicGetData"), std::string::npos);
    EXPECT_EQ(r.err.find("UART_write_buffer_timeout"), std::string::npos);
    board.sim().stop();
    EXPECT_EQ(board.sim().requests(GET_DATE).size(), 1u);
    EXPECT_EQ(board.sim().requests(GET_VERSION).size(), 1u);
}

TEST(SerialReplug, CommandWhilePortStaysGoneFailsWithItsOwnReason)
{
    TempDir dir;
    const std::string link = dir.path + "/usb-Orvel-if00";
    SerialBoard board(link);
    auto tool = piped_tool("echo gdate; sleep 1; echo board; echo gdate",
                           "--serial " + link + " --timeout 0.5 --tries 2");
    ASSERT_TRUE(board.sim().wait_requests(1, 5000, GET_DATE));
    board.unplug();
    long long t0 = now_ms();
    ToolResult r = tool->finish(15000);
    long long took = now_ms() - t0;
    EXPECT_TRUE(ran_with_status(r, 1)) << r.err;
    EXPECT_TRUE(in_order(r.err, {gone_line(link) + "\n", "gdate: the serial port is gone\n"}))
        << r.err;
    EXPECT_NE(r.out.find("Board " + link + ", serial 115200 8N1 (gone)\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.err.find("could not be sent"), std::string::npos) << r.err;
    // The command waited for the port as long as for its answer: 2 x 0.5 s.
    EXPECT_GE(took, 1000 + 900);
    EXPECT_LT(took, 1000 + 3000);
}

TEST(SerialReplug, NoticeAtThePromptKeepsTheLineBeingTyped)
{
    TempDir dir;
    const std::string link = dir.path + "/usb-Orvel-if00";
    SerialBoard board(link);
    const std::string log = dir.path + "/prompt.log";
    PtyTool tool({}, {"--log", log});
    ASSERT_TRUE(tool.ok());
    tool.read_until(PROMPT);
    tool.send("uart_select \"" + link + "\"\r");
    tool.read_until(PROMPT);
    // Half a command typed, the cursor moved back one place.
    tool.send("gda\x1b[D");
    tool.read_until("gda\b"); // the editor moved the cursor: it has taken every key
    board.unplug();
    tool.read_until(gone_line(link));
    tool.read_until(PROMPT + "gda\x1b[1D");
    // The line is cleared, the notice written, then prompt and typed text drawn again
    // with the cursor where it was (the terminal turns the "\n" into "\r\n").
    EXPECT_TRUE(in_order(tool.screen(), {PROMPT + "gda", "\r\x1b[K" + gone_line(link) + "\r",
                                         "\n" + PROMPT + "gda\x1b[1D"}))
        << tool.screen();
    board.plug();
    tool.read_until(back_line(link));
    // Typing goes on where it was: the cursor sat before the 'a'.
    tool.send("\x1b[Cte\r");
    EXPECT_NE(tool.read_until("cli_getdate: date[", 5000).find("cli_getdate: date["),
              std::string::npos)
        << tool.screen();
    tool.send("exit\r");
    EXPECT_EQ(tool.wait_exit(5000), 0);
    // Drawn by the editor, the notices still reach the log, each once.
    std::ifstream in(log);
    const std::string logged((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    for (const std::string &notice : {gone_line(link), back_line(link)}) {
        const size_t at = logged.find(" " + notice + "\n");
        EXPECT_NE(at, std::string::npos) << notice << "\n" << logged;
        EXPECT_EQ(logged.find(" " + notice + "\n", at + 1), std::string::npos) << logged;
    }
}

// A fleet of serial boards loses one port in the middle of its run. The others finish;
// the lost board finishes after its re-plug, or, when it stays away, is reported failed
// with the reason.
class SerialFleetDrill : public ::testing::TestWithParam<bool>
{
};

TEST_P(SerialFleetDrill, OneBoardLosesItsPort)
{
    const bool plugged_back = GetParam();
    TempDir dir;
    std::vector<std::string> links;
    std::vector<std::unique_ptr<SerialBoard>> boards;
    // Each reply comes 300 ms late, so that the run takes a few seconds.
    for (const char *name : {"/a-if00", "/b-if00", "/c-if00"}) {
        links.push_back(dir.path + name);
        boards.push_back(std::make_unique<SerialBoard>(
            links.back(), std::vector<std::string>{"--fault", "late", "--delay", "300"}));
    }
    std::string script = dir.path + "/drill.orvel";
    std::ofstream(script) << "gdate\ngdate\ngdate\ngdate\ngdate\ngdate\ngdate\ngdate\n";
    CliRun run({"--serial", links[0], "--serial", links[1], "--serial", links[2], "--timeout",
                "0.6", "--tries", "1", script});
    const std::string lost = "[" + links[1] + "] ";
    // Pulled while its third request waits for the answer: that one is lost with the port.
    ASSERT_TRUE(wait_out(run, lost + "10 = cli_getdate: date[", 2));
    boards[1]->unplug();
    if (plugged_back) {
        sleep_ms(400);
        boards[1]->plug();
    }
    ToolResult r = run.finish(60000);
    ASSERT_FALSE(r.timed_out);
    EXPECT_TRUE(no_sanitizer_report(r.err));
    EXPECT_NE(r.err.find(lost + gone_line(links[1])), std::string::npos) << r.err;
    for (int i : {0, 2})
        EXPECT_EQ(count_of(r.out, "[" + links[i] + "] 10 = cli_getdate: date["), 8u) << r.out;
    // Failed, with the reason, but never as a board that could not be reached at all.
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("3 boards: 2 ok, 1 failed"), std::string::npos) << r.out;
    EXPECT_NE(lines_with(r.err, lost, "gdate: the serial port is gone"), 0u) << r.err;
    EXPECT_EQ(r.err.find("could not be sent"), std::string::npos) << r.err;
    if (plugged_back) {
        // Only the statement in flight is lost; the rest is answered after the re-plug.
        EXPECT_TRUE(in_order(r.err, {lost + gone_line(links[1]), lost + back_line(links[1])}))
            << r.err;
        EXPECT_EQ(count_of(r.out, lost + "10 = cli_getdate: date["), 7u) << r.out;
        EXPECT_EQ(lines_with(r.err, lost, "gdate: the serial port is gone"), 1u) << r.err;
    } else {
        EXPECT_EQ(count_of(r.out, lost + "10 = cli_getdate: date["), 2u) << r.out;
        EXPECT_EQ(lines_with(r.err, lost, "gdate: the serial port is gone"), 6u) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Drill, SerialFleetDrill, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &p) {
                             return p.param ? std::string("PluggedBack") : std::string("StaysAway");
                         });

// --- Waiting for a board ---------------------------------------------------------------

TEST(WaitBoard, WaitsOutTheRebootAndAsksOnceASecond)
{
    SimProcess sim({"--no-announce", "--reboot-silence", "2.5"});
    ASSERT_TRUE(sim.ok());
    long long t0 = now_ms();
    ToolResult r = run_ok(std::string(SELECT) + "reboot\nwaitboard +10\ngversion\n");
    long long took = now_ms() - t0;
    EXPECT_TRUE(in_order(
        r.out, {"5 = reboot()\n", "board answered after 3 s\n", "Orvel application version["}))
        << r.out;
    EXPECT_GE(took, 2500);
    EXPECT_LT(took, 5000);
    sim.stop();
    // One try a second over 2.5 s of silence, then the answered one, then gversion's.
    size_t tries = sim.requests(GET_VERSION).size();
    EXPECT_GE(tries, 4u);
    EXPECT_LE(tries, 5u);
}

TEST(WaitBoard, GivesUpAfterItsSecondsAndFailsTheScriptOnce)
{
    SimProcess sim({"--no-announce", "--fault", "silent"});
    ASSERT_TRUE(sim.ok());
    long long t0 = now_ms();
    ToolResult r = run_expect(std::string(SELECT) + "waitboard +2\n", 1);
    long long took = now_ms() - t0;
    EXPECT_EQ(r.err.find("no answer from the board\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("waitboard: no answer from the board within 2 s\n"), std::string::npos)
        << r.err;
    EXPECT_GE(took, 1900);
    EXPECT_LT(took, 3500);
}

TEST(WaitBoard, CtrlCStopsIt)
{
    SimProcess sim({"--no-announce", "--fault", "silent"});
    ASSERT_TRUE(sim.ok());
    PtyTool tool;
    ASSERT_TRUE(tool.ok());
    tool.select_board();
    tool.send("waitboard\r");
    ASSERT_TRUE(sim.wait_requests(2, 5000, GET_VERSION));
    long long t0 = now_ms();
    tool.send("\x03");
    EXPECT_TRUE(tool.wait_err("waitboard: the wait for the board's answer was interrupted\n", 3000))
        << tool.err();
    EXPECT_LT(now_ms() - t0, 1500);
    tool.read_until(PROMPT);
    tool.send("exit\r");
    EXPECT_EQ(tool.wait_exit(5000), 0);
}

TEST(WaitBoard, ExampleAfterAnUpdateRunsAgainstTheSimulator)
{
    TempDir dir;
    std::ofstream(dir.path + "/image.bin") << random_text(70000, 7);
    SimProcess sim({"--no-announce", "--ftp", dir.path + "/served", "--reboot-silence", "1.5"});
    ASSERT_TRUE(sim.ok());
    CliRun run({"-c", "cd " + dir.path +
                          " && exec " ORVEL_BIN_DIR "/orvel-test --board 127.0.0.1 " ORVEL_SRC_DIR
                          "/examples/update_and_verify.orvel"},
               {}, "", "/bin/sh");
    ToolResult r = run.finish(60000);
    EXPECT_TRUE(ran_cleanly(r)) << r.out << r.err;
    EXPECT_TRUE(in_order(
        r.out + r.err, {"5 = reboot()", "board answered after 2 s", "Orvel application version["}))
        << r.out << r.err;
    EXPECT_EQ(file_content(dir.path + "/served/127.0.0.1/management/update_files/image.bin"),
              random_text(70000, 7));
}

// --- Names and time-outs ---------------------------------------------------------------

TEST(BoardName, LocalhostIsResolvedAndShownWithItsAddress)
{
    SimProcess sim({"--no-announce"});
    ASSERT_TRUE(sim.ok());
    ToolResult r = cli({"--board", "localhost", "-c", "board\ngdate"});
    EXPECT_TRUE(ran_cleanly(r)) << r.err;
    EXPECT_TRUE(
        in_order(r.out, {"Board localhost (127.0.0.1), UDP port 3100\n", "cli_getdate: date["}))
        << r.out;
    ToolResult typed = run_ok("select \"localhost\"\nboard\ngdate\n");
    EXPECT_TRUE(
        in_order(typed.out, {"Board localhost (127.0.0.1), UDP port 3100\n", "cli_getdate: date["}))
        << typed.out;
    sim.stop();
    EXPECT_EQ(sim.requests(GET_DATE).size(), 2u);
}

TEST(BoardName, NameThatDoesNotResolveSendsNothing)
{
    SimProcess sim({"--no-announce"});
    ASSERT_TRUE(sim.ok());
    // A label longer than 63 characters: the resolver refuses it without asking anyone.
    const std::string name = std::string(64, 'b') + ".board";
    ToolResult r = cli({"--board", name, "-c", "gdate"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err.rfind("orvel-test: --board " + name + ": ", 0), 0u) << r.err;
    // At the prompt a name of wrong form is refused before any lookup; the selection stays.
    ToolResult typed = run_tool(std::string(SELECT) + "select \"bad_name\"\nboard\n");
    EXPECT_NE(typed.err.find("select: address \"bad_name\" is not an IPv4 address (a.b.c.d) or "
                             "a host name; selection kept\n"),
              std::string::npos)
        << typed.err;
    EXPECT_NE(typed.out.find("Board 127.0.0.1, UDP port 3100\n"), std::string::npos);
    sim.stop();
    EXPECT_TRUE(sim.requests().empty());
}

TEST(ReplyWait, TimeoutAndTriesSetEveryExchangesWait)
{
    SimProcess sim({"--no-announce", "--fault", "silent"});
    ASSERT_TRUE(sim.ok());
    long long t0 = now_ms();
    ToolResult r =
        cli({"--board", "127.0.0.1", "--timeout", "0.25", "--tries", "2", "-c", "gdate"});
    long long took = now_ms() - t0;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("gdate: no answer from the board\n"), std::string::npos);
    EXPECT_GE(took, 500);
    EXPECT_LT(took, 1500); // not three waits of a second
    sim.stop();
    EXPECT_EQ(sim.requests(GET_DATE).size(), 1u); // the tries are waits, not new requests
}

TEST(ReplyWait, LongerTimeoutTakesALateReply)
{
    // 1.5 s late: past the protocol's second, inside --timeout 2.5.
    SimProcess sim({"--no-announce", "--fault", "late", "--delay", "1500"});
    ASSERT_TRUE(sim.ok());
    ToolResult r = cli({"--board", "127.0.0.1", "--timeout", "2.5", "--tries", "1", "-c", "gdate"});
    EXPECT_TRUE(ran_cleanly(r)) << r.err;
    EXPECT_NE(r.out.find("10 = cli_getdate: date["), std::string::npos) << r.out;
}

TEST(ReplyWait, BadValuesAreUsageErrors)
{
    for (const std::vector<std::string> &args : {std::vector<std::string>{"--timeout", "abc"},
                                                 {"--timeout", "0"},
                                                 {"--timeout", "-1"},
                                                 {"--tries", "0"},
                                                 {"--tries", "1.5"},
                                                 {"--tries", "0x3"}}) {
        std::vector<std::string> full = args;
        full.insert(full.end(), {"-c", "version"});
        ToolResult r = cli(full);
        EXPECT_EQ(r.status, 2) << args[0] << " " << args[1];
        EXPECT_EQ(r.err.rfind("orvel-test: " + args[0] + " needs ", 0), 0u) << r.err;
    }
}

// --- Idle ------------------------------------------------------------------------------

long long context_switches(pid_t pid)
{
    long long total = 0;
    std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(base.c_str());
    if (d == nullptr) return -1;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(base + "/" + e->d_name + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                total += std::stoll(line.substr(line.find(':') + 1));
    }
    closedir(d);
    return total;
}

TEST(Idle, ToolWaitingForInputWakesForNothing)
{
    // Standard input stays open and silent: the tool sits idle with its listener.
    CliRun run({"-c", "sleep 4 | exec " ORVEL_BIN_DIR "/orvel-test"}, {}, "", "/bin/sh");
    sleep_ms(800);
    // The shell's child named orvel-test.
    pid_t tool = -1;
    std::ifstream children("/proc/" + std::to_string(run.pid()) + "/task/" +
                           std::to_string(run.pid()) + "/children");
    for (long pid; children >> pid;) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == "orvel-test") tool = static_cast<pid_t>(pid);
    }
    ASSERT_GT(tool, 0);
    long long before = context_switches(tool);
    sleep_ms(2500);
    long long after = context_switches(tool);
    ASSERT_GE(before, 0);
    EXPECT_EQ(after - before, 0) << "wake-ups in 2.5 idle seconds";
    ToolResult r = run.finish(10000);
    EXPECT_TRUE(ran_cleanly(r)) << r.err;
}

} // namespace
