// Fault drills: the real orvel-test against a misbehaving or vanishing board,
// a flood of announcements, and hostile typed input. Every drill checks that
// nothing crashes (the exit status the run's failures call for, no sanitizer
// report), that every line typed gets its answer, and that every result shown
// is the board's answer to its own request or a plainly reported failure.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "harness.h"

namespace
{

// The text of /proc/PID/stat, "" when the process is gone: another test's process
// may end between the directory listing and the read, which then fails with ESRCH.
std::string proc_stat(const std::string &pid)
{
    std::ifstream f("/proc/" + pid + "/stat");
    try {
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    } catch (const std::exception &) {
        return "";
    }
}

// The orvel-test process started by this test (a PtyTool's child), found by
// parent and name in /proc.
pid_t tool_pid()
{
    DIR *d = opendir("/proc");
    if (!d) return -1;
    pid_t found = -1;
    const pid_t me = getpid();
    while (dirent *e = readdir(d)) {
        const pid_t pid = atoi(e->d_name);
        if (pid <= 0) continue;
        const std::string stat = proc_stat(e->d_name);
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        int ppid = 0;
        char state = 0;
        if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
        if (ppid == me && stat.compare(open + 1, close - open - 1, "orvel-test") == 0) {
            found = pid;
            break;
        }
    }
    closedir(d);
    return found;
}

// CPU time (user + system, all threads) used by pid so far, in ms; -1 when unknown.
long long cpu_ms(pid_t pid)
{
    const std::string stat = proc_stat(std::to_string(pid));
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    // Fields after the name: state is field 3, utime and stime fields 14 and 15.
    std::vector<std::string> fields;
    size_t pos = close + 2;
    while (pos < stat.size()) {
        size_t end = stat.find(' ', pos);
        if (end == std::string::npos) end = stat.size();
        fields.push_back(stat.substr(pos, end - pos));
        pos = end + 1;
    }
    if (fields.size() < 13) return -1;
    const long long ticks = atoll(fields[11].c_str()) + atoll(fields[12].c_str());
    return ticks * 1000 / sysconf(_SC_CLK_TCK);
}

// The terminal's bytes without carriage returns: the results as lines.
std::string screen_lines(const PtyTool &tool)
{
    std::string text = tool.screen();
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// Waits until the terminal shows needle (a result) at least n times.
bool wait_screen_count(PtyTool &tool, const std::string &needle, size_t n, int timeout_ms)
{
    const long long end = now_ms() + timeout_ms;
    while (count_of(screen_lines(tool), needle) < n) {
        if (now_ms() >= end) return false;
        sleep_ms(5);
    }
    return true;
}

// Waits until the tool's stderr holds needle at least n times.
bool wait_err_count(PtyTool &tool, const std::string &needle, size_t n, int timeout_ms)
{
    const long long end = now_ms() + timeout_ms;
    while (count_of(tool.err(), needle) < n) {
        if (now_ms() >= end) return false;
        sleep_ms(5);
    }
    return true;
}

// Kernel's count of datagrams dropped for a full receive buffer in this
// namespace: tells a loss in the tool from a loss before it.
long long udp_rcvbuf_errors()
{
    std::ifstream f("/proc/net/snmp");
    std::string names, values, line;
    while (std::getline(f, line))
        if (line.rfind("Udp: ", 0) == 0) {
            if (names.empty())
                names = line;
            else
                values = line;
        }
    std::vector<std::string> n, v;
    for (auto *pair : {&names, &values}) {
        std::vector<std::string> &out = pair == &names ? n : v;
        size_t pos = 0;
        while (pos < pair->size()) {
            size_t end = pair->find(' ', pos);
            if (end == std::string::npos) end = pair->size();
            out.push_back(pair->substr(pos, end - pos));
            pos = end + 1;
        }
    }
    for (size_t i = 0; i < n.size() && i < v.size(); i++)
        if (n[i] == "RcvbufErrors") return atoll(v[i].c_str());
    return -1;
}

// ================================================================ replies that go wrong
//
// Each case runs a short script against the simulator in one fault mode and
// checks the lines printed, in order, and the exit status. A reply is taken
// only when it answers the request: a reply for another function, from
// another address, too big for a datagram or (on the serial line) with a
// wrong checksum is passed over, and the exchange ends as silence after its
// three waits unless the right reply comes; a reply left over from an earlier
// exchange (late or duplicated) is dropped before the next request goes out.
// A datagram that is a message but not the one asked for (wrong checksum, too
// short) ends the exchange at once. Every failure prints no value, says what
// went wrong and makes the script end with status 1.

struct FaultCase {
    const char *name;
    bool serial;
    std::vector<std::string> sim_args;
    std::string commands;
    std::vector<std::string> expect; // in this order on stderr
    std::vector<std::string> absent; // nowhere on stderr
    int min_ms, max_ms;              // duration of the whole run
    int status;                      // the tool's exit status
};

// 10:20:30 on 5 June 2024: payload of the scripted gdate reply.
const char kDateReply[] = "10=0A141E05067C";
const std::string kDateLine = "10 = cli_getdate: date[5/6/2024] : time[10:20:30] \n";
// Three different dates, one per request: a reply that answers an earlier
// request shows as the wrong date.
const std::vector<std::string> kThreeDates = {"--reply",
                                              "10=0A141E05067C,0B151F06077D,0C162008097E"};
const std::string kDateLine2 = "10 = cli_getdate: date[6/7/2025] : time[11:21:31] \n";
const std::string kDateLine3 = "10 = cli_getdate: date[8/9/2026] : time[12:22:32] \n";
const std::string kGdateSilent = "gdate: no answer from the board\n";
const std::string kGdateWrong = "gdate: the board's reply is not the answer asked for\n";

const std::vector<FaultCase> kFaultCases = {
    {"udp_badsum",
     false,
     {"--fault", "badsum"},
     "gdate\nreboot\n",
     {kGdateWrong, "reboot: the board's reply is not the answer asked for\n"},
     {"cli_getdate", "reboot()"},
     0,
     1500,
     1},
    // Passed over: each gdate waits its three waits in vain.
    {"udp_otherfn",
     false,
     {"--fault", "otherfn"},
     "gdate\ngdate\n",
     {kGdateSilent, kGdateSilent},
     {"cli_getdate"},
     5800,
     7500,
     1},
    {"udp_ack_nak",
     false,
     {"--reply", "10=ack,nak"},
     "gdate\ngdate\n",
     {"get_time_and_date.", " the board answered ACK without data\n", "get_time_and_date.",
      " the board answered NAK\n"},
     {"cli_getdate"},
     0,
     1500,
     1},
    // Later than the first wait, within the second: still this exchange's reply.
    {"udp_late_within_second_wait",
     false,
     {"--fault", "late", "--delay", "1500"},
     "gdate\n",
     {kDateLine},
     {},
     1400,
     3000,
     0},
    // Later than all three waits: gdate gives up as silent; the late reply is
    // dropped before reboot's request goes out, so reboot (no reply of its own
    // the first time) is silent too, and the one after that is answered.
    {"udp_late_beyond_all_waits_dropped_before_next",
     false,
     {"--fault", "late", "--delay", "4000", "--fault-fn", "10", "--reply", "15=none,00"},
     "gdate\nreboot\nreboot\n",
     {kGdateSilent, "reboot: no answer from the board\n", "5 = reboot()\n"},
     {"cli_getdate", "-1 = reboot()"},
     5900,
     8000,
     1},
    // Every reply twice: the copy is dropped before the next request goes out,
    // so every exchange reads its own reply.
    {"udp_dup_each_exchange_gets_its_own_reply",
     false,
     {"--fault", "dup", kThreeDates[0], kThreeDates[1]},
     "gdate\ngdate\nreboot\ngdate\n",
     {kDateLine, kDateLine2, "5 = reboot()\n", kDateLine3},
     {"no answer", "not the answer", "-1 = "},
     0,
     1500,
     0},
    {"udp_dup_other_function",
     false,
     {"--fault", "dup", kThreeDates[0], kThreeDates[1]},
     "gdate\nreboot\ngdate\n",
     {kDateLine, "5 = reboot()\n", kDateLine2},
     {"no answer", "not the answer", "-1 = "},
     0,
     1500,
     0},
    // From another address: passed over, as if the board were silent.
    {"udp_othersrc_dropped",
     false,
     {"--fault", "othersrc"},
     "gdate\n",
     {kGdateSilent},
     {"cli_getdate"},
     3000,
     4500,
     1},
    // Datagrams of 60,004, 2 and 0 bytes: the one too big for a reply and the
    // empty one are passed over (silence); the 2-byte one is a wrong answer.
    {"udp_odd_lengths",
     false,
     {"--reply", "10=raw:A50A0006" + std::string(120000, '4'), "--reply", "11=raw:A50B", "--reply",
      "15=raw:"},
     "gdate\ngversion\nreboot\n",
     {kGdateSilent, "gversion: the board's reply is not the answer asked for\n",
      "reboot: no answer from the board\n"},
     {"cli_getdate", "version[]", "reboot()"},
     5900,
     7500,
     1},
    // A frame with a wrong checksum is noise on the line: the search goes on.
    {"serial_badsum",
     true,
     {"--fault", "badsum"},
     "gdate\n",
     {kGdateSilent},
     {"cli_getdate"},
     2900,
     4500,
     1},
    {"serial_otherfn",
     true,
     {"--fault", "otherfn"},
     "gdate\n",
     {kGdateSilent},
     {"cli_getdate"},
     2900,
     4500,
     1},
    // On the line a reply is framed by its own structure: pieces with gaps, a
    // late reply and a duplicate are all taken whole.
    {"serial_split",
     true,
     {"--fault", "split", "--delay", "60"},
     "gdate\n",
     {kDateLine},
     {},
     100,
     1500,
     0},
    {"serial_late",
     true,
     {"--fault", "late", "--delay", "1500"},
     "gdate\n",
     {kDateLine},
     {},
     1400,
     3000,
     0},
    // The copy left on the line is dropped before the next request goes out.
    {"serial_dup_each_exchange_gets_its_own_reply",
     true,
     {"--fault", "dup", kThreeDates[0], kThreeDates[1]},
     "gdate\ngdate\ngdate\n",
     {kDateLine, kDateLine2, kDateLine3},
     {"no answer", "not the answer"},
     0,
     1500,
     0},
};

void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}

class FaultReply : public ::testing::TestWithParam<FaultCase>
{
};

TEST_P(FaultReply, ResultsAreTheLinksAndToolSurvives)
{
    const FaultCase &c = GetParam();
    std::vector<std::string> args = {"--no-announce", "--reply", kDateReply};
    if (c.serial) args.push_back("--serial");
    args.insert(args.end(), c.sim_args.begin(), c.sim_args.end());
    SimProcess sim(args);
    ASSERT_TRUE(sim.ok());
    const std::string select =
        c.serial ? "uart_select \"" + sim.first_line + "\"\n" : std::string(SELECT);
    const long long t0 = now_ms();
    ToolResult r = run_tool(select + c.commands + "version\n", 30000);
    const long long took = now_ms() - t0;
    EXPECT_TRUE(ran_with_status(r, c.status));
    // Results ("10 = cli_getdate: ...") on stdout, failures on stderr, each in order.
    std::vector<std::string> results, failures;
    for (const std::string &piece : c.expect)
        (std::regex_search(piece, std::regex("^-?\\d+ = ")) ? results : failures).push_back(piece);
    results.push_back("Test application version["); // the console still answers afterwards
    EXPECT_TRUE(in_order(r.out, results));
    EXPECT_TRUE(in_order(r.err, failures));
    for (const std::string &a : c.absent)
        EXPECT_EQ((r.out + r.err).find(a), std::string::npos) << a << "\nin:\n" << r.out << r.err;
    EXPECT_GE(took, c.min_ms);
    EXPECT_LE(took, c.max_ms);
}

INSTANTIATE_TEST_SUITE_P(Drill, FaultReply, ::testing::ValuesIn(kFaultCases), case_name<FaultCase>);

// ================================================================ a board that vanishes

// The simulator's pseudo-terminal closes while "gdate" waits for its reply:
// the tool says so once in plain words, the waiting command ends and the
// prompt comes back, the tool burns no CPU meanwhile, and a later command
// waits for the port as long as for its answer, then fails saying why.
TEST(DrillVanish, PseudoTerminalClosedWhileGdateWaits)
{
    SimProcess sim({"--serial", "--no-announce", "--fault", "silent"});
    ASSERT_TRUE(sim.ok());
    PtyTool tool({}, {"-v"}); // the port's opening is a step of the tool's own
    ASSERT_TRUE(tool.ok());
    tool.read_until(PROMPT);
    tool.send("uart_select \"" + sim.first_line + "\"\r");
    ASSERT_TRUE(tool.wait_err("Uart Open Success"));
    tool.read_until(PROMPT);
    const pid_t pid = tool_pid();
    ASSERT_GT(pid, 0);

    tool.send("gdate\r");
    tool.read_until("gdate");
    ASSERT_TRUE(sim.wait_requests(1, 5000, 10));
    // Holding the far end keeps the terminal's number from being handed to a test
    // running beside this one, whose new terminal would look like this port coming back.
    const int pin = open(sim.first_line.c_str(), O_RDWR | O_NOCTTY);
    sim.kill_now();
    const long long killed = now_ms();
    EXPECT_TRUE(tool.wait_err(
        "serial port " + sim.first_line + " is gone; waiting for it to come back\n", 3000))
        << tool.err();

    // No spinning while the line is gone, whether or not the wait has ended.
    const long long cpu0 = cpu_ms(pid);
    sleep_ms(1000);
    const long long cpu1 = cpu_ms(pid);
    ASSERT_GE(cpu0, 0);
    EXPECT_LT(cpu1 - cpu0, 100) << "ms of CPU in one second with the serial device gone";

    // The waiting command ends by itself soon after the device went away.
    const bool back = wait_err_count(tool, "gdate: ", 1, 5000);
    EXPECT_TRUE(back) << "gdate still waiting " << now_ms() - killed
                      << " ms after its serial device vanished (the serial wait goes on for "
                         "its full time although the reader has stopped)";
    if (!back) {
        tool.send("\x03"); // let the rest of the drill go on
        ASSERT_TRUE(wait_err_count(tool, "gdate: ", 1, 3000)) << tool.err();
    }
    tool.read_until(PROMPT, 3000);

    // A later exchange waits for the port as long as for its answer (three
    // waits of a second), then fails saying why.
    const long long t0 = now_ms();
    tool.send("gdate\r");
    EXPECT_TRUE(wait_err_count(tool, "gdate: ", 2, 5000)) << tool.err();
    EXPECT_GE(now_ms() - t0, 2900);
    EXPECT_LT(now_ms() - t0, 4500);
    EXPECT_EQ(count_of(tool.err(), "gdate: the serial port is gone\n"), 2u) << tool.err();
    EXPECT_EQ(count_of(tool.screen(), "cli_getdate"), 0u) << tool.screen();
    tool.send("version\r");
    EXPECT_TRUE(wait_screen_count(tool, "Test application version[", 1, 5000));
    EXPECT_EQ(count_of(tool.err(), "is gone; waiting"), 1u) << tool.err();
    tool.send("exit\r");
    EXPECT_EQ(tool.wait_exit(5000), 0) << tool.err();
    if (pin >= 0) close(pin);
}

// A serial line full of noise, more than the 1 MiB receive ring holds: the
// idle tool does not spin with its ring full, and each exchange searches the
// noise for its reply in vain and ends as silence after its three waits.
TEST(DrillVanish, SerialLineFloodedWithNoise)
{
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    const std::string path = ttyname(slave);
    fcntl(master, F_SETFL, O_NONBLOCK);

    PtyTool tool({}, {"-v"}); // the port's opening is a step of the tool's own
    ASSERT_TRUE(tool.ok());
    tool.read_until(PROMPT);
    tool.send("uart_select \"" + path + "\"\r");
    ASSERT_TRUE(tool.wait_err("Uart Open Success")) << tool.err();
    tool.read_until(PROMPT);
    const pid_t pid = tool_pid();
    ASSERT_GT(pid, 0);

    std::mt19937 rng(5);
    std::vector<unsigned char> noise(64 * 1024);
    long long written = 0;
    const long long end = now_ms() + 10000;
    while (written < (3LL << 20) / 2 && now_ms() < end) {
        for (auto &b : noise)
            b = static_cast<unsigned char>(rng());
        pollfd p{master, POLLOUT, 0};
        if (poll(&p, 1, 500) != 1) break; // the line is full: ring and terminal buffers
        const ssize_t n = write(master, noise.data(), noise.size());
        if (n > 0) written += n;
    }
    EXPECT_GT(written, 1 << 20);

    const long long cpu0 = cpu_ms(pid);
    sleep_ms(1000);
    EXPECT_LT(cpu_ms(pid) - cpu0, 100) << "ms of CPU in one second with the receive ring full";

    const long long t0 = now_ms();
    tool.send("gdate\r");
    tool.send("gdate\r");
    EXPECT_TRUE(wait_err_count(tool, kGdateSilent, 2, 7500)) << tool.err();
    EXPECT_LT(now_ms() - t0, 7500);
    EXPECT_EQ(count_of(tool.err(), "gdate: "), 2u) << tool.err();
    EXPECT_EQ(count_of(tool.screen(), "cli_getdate"), 0u) << tool.screen();
    tool.send("exit\r");
    EXPECT_EQ(tool.wait_exit(5000), 0) << tool.err();
    close(slave);
    close(master);
}

// ================================================================ Ctrl-C during a wait

// Ctrl-C while a device command waits for the board says that the wait was
// interrupted, not that the board did not answer, and the next command is
// answered right and on time. On the serial line the key lands in the middle
// of a frame that the simulator sends in pieces 300 ms apart (header, half
// the payload, the rest): what the link holds of it and the piece still to
// come answer nothing later.
struct InterruptCase {
    const char *name;
    bool serial;
    std::vector<std::string> sim_args; // the fault is on gdate (10) alone
    int press_after_ms;                // after the simulator logged the request
};

const std::vector<InterruptCase> kInterruptCases = {
    {"udp_silence", false, {"--fault", "silent", "--fault-fn", "10"}, 200},
    {"serial_mid_frame",
     true,
     {"--serial", "--fault", "split", "--delay", "300", "--fault-fn", "10"},
     650},
};

void PrintTo(const InterruptCase &c, std::ostream *os)
{
    *os << c.name;
}

class InterruptedWait : public ::testing::TestWithParam<InterruptCase>
{
};

TEST_P(InterruptedWait, SaysSoAndTheNextCommandIsAnswered)
{
    const InterruptCase &c = GetParam();
    std::vector<std::string> args = {"--no-announce"};
    args.insert(args.end(), c.sim_args.begin(), c.sim_args.end());
    SimProcess sim(args);
    ASSERT_TRUE(sim.ok());
    PtyTool tool({}, {"-v"}); // the port's opening is a step of the tool's own
    ASSERT_TRUE(tool.ok());
    if (c.serial) {
        tool.read_until(PROMPT);
        tool.send("uart_select \"" + sim.first_line + "\"\r");
        ASSERT_TRUE(tool.wait_err("Uart Open Success")) << tool.err();
        tool.read_until(PROMPT);
    } else {
        tool.select_board();
    }
    tool.send("gdate\r");
    ASSERT_TRUE(sim.wait_requests(1, 5000, 10));
    sleep_ms(c.press_after_ms);
    tool.send("\x03");
    EXPECT_TRUE(tool.wait_err("gdate: the wait for the board's answer was interrupted\n", 2000))
        << tool.err();
    tool.read_until(PROMPT);

    const long long t0 = now_ms();
    tool.send("gversion\r");
    EXPECT_TRUE(wait_screen_count(tool, "Orvel application version[1.0.0.2.03]\n", 1, 3000))
        << tool.screen();
    EXPECT_LT(now_ms() - t0, 2000);
    EXPECT_EQ(tool.err().find("no answer"), std::string::npos) << tool.err();
    EXPECT_EQ(tool.screen().find("cli_getdate"), std::string::npos) << tool.screen();
    tool.send("exit\r");
    EXPECT_EQ(tool.wait_exit(5000), 0) << tool.err();
    EXPECT_TRUE(no_sanitizer_report(tool.err()));
}

INSTANTIATE_TEST_SUITE_P(Drill, InterruptedWait, ::testing::ValuesIn(kInterruptCases),
                         case_name<InterruptCase>);

// The tool at a terminal selects the simulator and uploads the scene's image;
// returns once the first MiB has landed.
void start_upload(PtyTool &tool, const UploadScene &scene)
{
    ASSERT_TRUE(tool.ok());
    tool.select_board();
    tool.send("update \"" + scene.image + "\"\r");
    ASSERT_TRUE(scene.wait_stored(1 << 20));
}

// The FTP server vanishes in the middle of the upload: the transfer fails with
// its message, the install request is not sent, and the console goes on.
TEST(DrillVanish, FtpServerKilledMidUpload)
{
    UploadScene scene(random_text(8 << 20, 3));
    ASSERT_TRUE(scene.ok);
    const std::string &served = scene.served, &image = scene.image, &stored = scene.stored;

    FtpServer ftp(served, 2 << 20); // 2 MiB/s: four seconds for the whole file
    ASSERT_TRUE(ftp.ready());
    SimProcess sim({"--no-announce", "--update-status", "1,0"});
    ASSERT_TRUE(sim.ok());
    std::thread strike([&] {
        scene.wait_stored(1 << 20);
        ftp.kill_now(SIGKILL);
    });
    ToolResult r = run_tool(std::string(SELECT) + "update \"" + image + "\"\nversion\n", 30000);
    strike.join();
    EXPECT_TRUE(ran_with_status(r, 1));
    const long long got = file_size(stored);
    EXPECT_GT(got, 0);
    EXPECT_LT(got, 8 << 20) << "the server died only after the transfer";
    EXPECT_TRUE(
        in_order(r.err, {"Start update...\n", "connec to FTP failed\n",
                         "Update failed: the upload broke off at ", " of 8388608 bytes\n"}));
    EXPECT_EQ(r.out.find("Update finish...\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Test application version["), std::string::npos) << r.out;
    sim.stop();
    EXPECT_TRUE(sim.requests(251).empty()) << "install request sent after a failed upload";
}

// Ctrl-C while a slow upload runs: the transfer stops where it is, the board
// is not told to install a half-sent file, and the prompt comes back at once.
TEST(DrillVanish, CtrlCStopsSlowUploadAndSendsNoInstallRequest)
{
    const long long size = 8 << 20;
    UploadScene scene(std::string(size, 'x'));
    ASSERT_TRUE(scene.ok);
    const std::string &served = scene.served, &stored = scene.stored;

    FtpServer ftp(served, 1 << 20); // 1 MiB/s: eight seconds for the whole file
    ASSERT_TRUE(ftp.ready());
    SimProcess sim({"--no-announce"});
    ASSERT_TRUE(sim.ok());
    PtyTool tool;
    ASSERT_NO_FATAL_FAILURE(start_upload(tool, scene));
    tool.send("\x03");
    const long long pressed = now_ms();
    tool.send("version\r"); // answered once the prompt is back
    const bool back = wait_screen_count(tool, "Test application version[", 1, 3000);
    EXPECT_TRUE(back) << "no prompt " << now_ms() - pressed
                      << " ms after Ctrl-C during the upload:\n"
                      << tool.err();
    if (!back) {
        EXPECT_TRUE(wait_screen_count(tool, "Test application version[", 1, 15000)) << tool.err();
    }
    EXPECT_LT(file_size(stored), size) << "the whole file went out after Ctrl-C";
    tool.send("exit\r");
    EXPECT_EQ(tool.wait_exit(5000), 0);
    sim.stop();
    EXPECT_TRUE(sim.requests(251).empty()) << "install request sent after Ctrl-C";
}

// The FTP server stops answering mid-upload (a board that hangs, its TCP
// connections still open): Ctrl-C still brings the prompt back.
TEST(DrillVanish, FtpServerFrozenMidUploadCtrlCReturnsPrompt)
{
    UploadScene scene(std::string(8 << 20, 'x'));
    ASSERT_TRUE(scene.ok);
    FtpServer ftp(scene.served, 2 << 20);
    ASSERT_TRUE(ftp.ready());
    SimProcess sim({"--no-announce"});
    ASSERT_TRUE(sim.ok());
    PtyTool tool;
    ASSERT_NO_FATAL_FAILURE(start_upload(tool, scene));
    ftp.kill_now(SIGSTOP);
    sleep_ms(300);
    tool.send("\x03");
    tool.send("version\r");
    EXPECT_TRUE(wait_screen_count(tool, "Test application version[", 1, 5000))
        << "upload to a frozen server not ended by Ctrl-C:\n"
        << tool.err();
    sim.stop();
    EXPECT_TRUE(sim.requests(251).empty());
}

// The board stops answering while "update" polls its status: polling ends
// with one line on stderr instead of going on for ever.
TEST(DrillVanish, BoardKilledWhileUpdatePolls)
{
    UploadScene scene(std::string(100000, 'f'));
    ASSERT_TRUE(scene.ok);
    const std::string &served = scene.served, &image = scene.image, &stored = scene.stored;

    FtpServer ftp(served, 0);
    ASSERT_TRUE(ftp.ready());
    SimProcess sim({"--no-announce", "--update-status", "1"});
    ASSERT_TRUE(sim.ok());
    std::thread strike([&] {
        if (sim.wait_requests(2, 15000, 253)) sim.kill_now();
    });
    ToolResult r = run_tool(std::string(SELECT) + "update \"" + image + "\"\nversion\n", 40000);
    strike.join();
    EXPECT_TRUE(ran_with_status(r, 1));
    const std::string gave_up = "Update failed: the status request got no answer\n";
    EXPECT_TRUE(in_order(r.err, {"Start update...\n", gave_up}));
    EXPECT_EQ(count_of(r.err, gave_up), 1u);
    EXPECT_EQ(r.out.find("Update finish...\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Test application version["), std::string::npos) << r.out;
    EXPECT_EQ(file_size(stored), 100000);
}

// ================================================================ announcement flood

// Thousands of announcements from 2,000 loopback addresses while commands run:
// "list" then shows every sender once, in address order, and the console
// answers all along.
TEST(DrillFlood, AnnouncementFloodWhileCommandsRun)
{
    SimProcess sim({"--no-announce", "--reply", kDateReply});
    ASSERT_TRUE(sim.ok());
    PtyTool tool;
    ASSERT_TRUE(tool.ok());
    tool.select_board();

    // 127.10.0.1 .. 127.10.7.208: numeric order differs from text order
    // (127.10.0.10 sorts after 127.10.0.9).
    const int senders = 2000, rounds = 3;
    std::vector<unsigned int> addrs;
    for (int i = 0; i < senders; i++)
        addrs.push_back((127u << 24) | (10u << 16) | (unsigned)(i / 250) << 8 |
                        (unsigned)(i % 250 + 1));
    const long long drops_before = udp_rcvbuf_errors();

    std::atomic<bool> done{false};
    std::atomic<int> sent{0};
    std::thread flood([&] {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(30003);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::mt19937 rng(11);
        for (int round = 0; round < rounds; round++) {
            std::vector<unsigned int> order = addrs;
            std::shuffle(order.begin(), order.end(), rng);
            for (size_t i = 0; i < order.size(); i++) {
                int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                if (fd < 0) continue;
                sockaddr_in from{};
                from.sin_family = AF_INET;
                from.sin_addr.s_addr = htonl(order[i]);
                if (bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) == 0 &&
                    sendto(fd, "orvel", 5, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) == 5)
                    sent++;
                close(fd);
                // A breath every 10 datagrams: thousands a second, far above any
                // real network's rate, in bursts the socket buffer can hold, and
                // spread over a second or two so that commands run meanwhile.
                if (i % 10 == 9) sleep_ms(2);
            }
        }
        done = true;
    });

    // Commands keep being answered while the flood runs.
    int asked = 0, dates = 0;
    long long worst = 0;
    while (!done || asked < 4) {
        const long long t0 = now_ms();
        const bool date = asked++ % 2 == 0;
        tool.send(date ? "gdate\r" : "list\r");
        const std::string screen = tool.read_until(PROMPT, 3000);
        bool answered = ends_with(screen, PROMPT);
        if (date) answered = answered && wait_screen_count(tool, kDateLine, (size_t)++dates, 3000);
        worst = std::max(worst, now_ms() - t0);
        EXPECT_TRUE(answered) << "command " << asked << " not answered during the flood";
        if (!answered) break;
    }
    flood.join();
    EXPECT_EQ(sent.load(), senders * rounds);
    EXPECT_GE(asked, 4);
    EXPECT_LT(worst, 1000) << "slowest answer during the flood, ms";

    // Every "list" taken while the table grew is whole: indexes from 0 without
    // a gap, addresses strictly ascending.
    int lists = 0, index = -1;
    unsigned int previous = 0;
    for (const std::string &l : split_lines(tool.screen())) {
        int i = -1;
        char text[32] = "";
        if (sscanf(l.c_str(), "%d ip[%31[0-9.]]", &i, text) != 2) continue;
        const unsigned int a = ntohl(inet_addr(text));
        if (i == 0) {
            lists++;
        } else {
            EXPECT_EQ(i, index + 1) << l;
            EXPECT_GT(a, previous) << l;
        }
        index = i;
        previous = a;
    }
    EXPECT_GE(lists, asked / 2 - 1);

    // Every sender once, sorted by address, indexed from 0.
    std::sort(addrs.begin(), addrs.end());
    std::string expected;
    for (int i = 0; i < senders; i++) {
        char line[64];
        in_addr a{htonl(addrs[i])};
        snprintf(line, sizeof line, "%d ip[%s]\n", i, inet_ntoa(a));
        expected += line;
    }
    sleep_ms(200); // the last datagrams reach the listener
    const size_t before = tool.screen().size();
    tool.send("list\r");
    tool.read_until(PROMPT, 5000);
    std::string listed;
    for (const std::string &l : split_lines(tool.screen().substr(before)))
        if (l.find(" ip[") != std::string::npos) listed += l + "\n";
    const long long drops = udp_rcvbuf_errors() - drops_before;
    EXPECT_EQ(listed, expected) << "kernel receive-buffer drops during the flood: " << drops
                                << "\nlisted " << count_of(listed, " ip[") << " of " << senders;
    tool.send("exit\r");
    EXPECT_EQ(tool.wait_exit(5000), 0);
}

// ================================================================ typed input

// Runs the lines, each followed by a marker statement whose answer is known
// ("help <command>", cycling through the table), and checks that every
// marker was answered, in order, and that the tool ended normally.
struct MarkedRun {
    ToolResult result;
    std::vector<std::string> answers; // the expected marker answers, in order
};

// The start of the line "help <name>" answers with (the help text may be cut
// into pieces by the output's line length).
std::string help_line(int i)
{
    char line[64];
    snprintf(line, sizeof line, "%-12s - ", app_commands[i % app_command_count].name);
    return line;
}

// Whether a line's first word is IF, ELSE, WHILE, FOR or DEFINE (or an
// abbreviation of two letters or more) not followed by an equals sign.
bool opens_body(const std::string &line)
{
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) return false;
    const size_t end = line.find_first_of(" \t=\\", start);
    std::string word = line.substr(start, end == std::string::npos ? end : end - start);
    const size_t after =
        line.find_first_not_of(" \t", end == std::string::npos ? line.size() : end);
    if (after != std::string::npos && line[after] == '=') return false;
    for (char &c : word)
        c = (char)toupper((unsigned char)c);
    for (const char *head : {"DEFINE", "IF", "ELSE", "WHILE", "FOR"})
        if (word.size() >= 2 && std::string(head).compare(0, word.size(), word) == 0) return true;
    return false;
}

MarkedRun run_marked(const std::string &prefix, const std::vector<std::string> &lines,
                     int timeout_ms = 60000)
{
    MarkedRun m;
    std::string script = prefix;
    for (size_t i = 0; i < lines.size(); i++) {
        script += lines[i] + "\n";
        // A construct's head takes the lines up to its END as its body.
        if (opens_body(lines[i])) script += "END\n";
        script += std::string("help ") + app_commands[i % app_command_count].name + "\n";
        m.answers.push_back(help_line((int)i));
    }
    script += "exit\n";
    m.result = run_tool(script, timeout_ms);
    return m;
}

// Every run here has lines that are not understood or commands that fail, so the
// script ends with status 1 (a crash would show as a signal's status).
void expect_all_answered(const MarkedRun &m, int status = 1)
{
    EXPECT_TRUE(ran_with_status(m.result, status));
    EXPECT_TRUE(in_order(m.result.out, m.answers));
    // A piped script shows no prompt and no echo of its lines.
    EXPECT_EQ(m.result.out.find(PROMPT), std::string::npos)
        << m.result.out.substr(0, m.result.out.size() > 500 ? 500 : m.result.out.size());
}

struct InputCase {
    const char *name;
    std::vector<std::string> lines;
};

std::string rep(const std::string &piece, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; i++)
        s += piece;
    return s;
}

std::vector<InputCase> input_cases()
{
    std::vector<InputCase> cases;
    cases.push_back({"long_lines",
                     {std::string(10000, 'A'), std::string(10000, ' '), std::string(10000, '"'),
                      std::string(10000, '('), std::string(10000, '9'), "x = " + rep("1+", 5000),
                      "help " + std::string(10000, 'h'), "version " + rep("\"a\"+", 2500),
                      rep("gdate ", 2000), std::string(10000, ',')}});
    cases.push_back({"nested_prefix_operators",
                     {"x = " + std::string(5000, '-') + "1", "x = " + std::string(5000, '~') + "1",
                      "x = " + std::string(5000, '!') + "0", "y = " + rep("-~!", 2000) + "7",
                      "z = " + std::string(5000, '(') + "1" + std::string(5000, ')'),
                      "IF " + std::string(5000, '!') + "0", "WHILE " + std::string(5000, '-'),
                      "FOR i " + std::string(5000, '-') + "1 " + std::string(5000, '~') + "0",
                      "gdate " + std::string(5000, '-'), "f = " + std::string(5000, '-') + "1.5"}});
    cases.push_back({"unbalanced_quotes_and_parentheses",
                     {"\"",
                      "x = \"abc",
                      "x = abc\"",
                      "s = \"a\"+\"b",
                      "s = \"\\\"",
                      "s = \"\\",
                      "select \"127.0.0.1",
                      "uart_select \"",
                      "help \"",
                      "x = (1+2",
                      "x = 1+2)",
                      "x = ((((((1))",
                      "x = ())(",
                      "x = ()",
                      "IF (1",
                      "IF 1)==1",
                      "WHILE (",
                      "FOR i (1 2",
                      "DEFINE \"m",
                      "ELSE \"",
                      "x = \"(\"+\")",
                      "\"\"\"\"\"",
                      ")(((((("}});
    // Values at the integer limits, division by zero and statements without
    // their parts: reported or refused, never a trap.
    cases.push_back({"integer_limits_and_bad_statements",
                     {"x = 80000000/-1",
                      "x1 = 80000000%-1",
                      "x2 = 5/0",
                      "x3 = 5%0",
                      "x4 = 7fffffff+1",
                      "x5 = -80000000",
                      "x6 = 80000000*-1",
                      "x7 = -+80000000",
                      "x8 = +99999999999999999999",
                      "x9 = $111111111111111111111111111111111111",
                      "f1 = 1.0/0",
                      "f2 = 1e308*1e308",
                      "f3 = 0.0/0.0",
                      "FOR i 7ffffffe 7fffffff",
                      "FOR j 80000001 80000000 -1",
                      "FOR k 7ffffff0 7fffffff 10",
                      "FOR",
                      "IF",
                      "WHILE",
                      "ELSE",
                      "DEFINE",
                      "= 5",
                      "==",
                      "x =",
                      "help",
                      "HELP nosuch"}});
    return cases;
}

void PrintTo(const InputCase &c, std::ostream *os)
{
    *os << c.name;
}

class TypedInput : public ::testing::TestWithParam<InputCase>
{
};

TEST_P(TypedInput, EveryLineAnsweredNothingCrashes)
{
    const InputCase &c = GetParam();
    MarkedRun m = run_marked("", c.lines);
    expect_all_answered(m);
}

INSTANTIATE_TEST_SUITE_P(Drill, TypedInput, ::testing::ValuesIn(input_cases()),
                         case_name<InputCase>);

// Random bytes, and every single byte value, piped in as lines. No line
// starts with two letters, so none can be a statement such as EXIT or WHILE
// that legitimately ends the tool or runs for ever.
TEST(DrillTyped, BinaryBytesPiped)
{
    std::vector<std::string> lines;
    std::mt19937 rng(20240605);
    for (int i = 0; i < 60; i++) {
        std::string l;
        const size_t len = 1 + rng() % 300;
        while (l.size() < len) {
            const char ch = static_cast<char>(rng());
            if (ch != '\n' && ch != '\r' && !(l.empty() && isalpha((unsigned char)ch))) l += ch;
        }
        lines.push_back(l);
    }
    for (int b = 0; b < 256; b++)
        if (b != '\n' && b != '\r') lines.push_back(std::string(1, static_cast<char>(b)) + " #");
    expect_all_answered(run_marked("", lines));
}

// The same on a terminal, where the tool runs the line editor in raw mode.
// Ctrl-Z and Ctrl-\ are left out: they suspend and quit the tool, as they
// should.
TEST(DrillTyped, BinaryBytesOnTerminal)
{
    PtyTool tool;
    ASSERT_TRUE(tool.ok());
    tool.read_until(PROMPT);
    std::mt19937 rng(77);
    const int lines = 40;
    for (int i = 0; i < lines; i++) {
        std::string l;
        const size_t len = i == 0 ? 10000 : 1 + rng() % 200;
        while (l.size() < len) {
            const unsigned char ch = static_cast<unsigned char>(rng());
            if (ch == '\n' || ch == '\r' || ch == 0x1a || ch == 0x1c || (l.empty() && isalpha(ch)))
                continue;
            l += static_cast<char>(ch);
        }
        tool.send(l + "\r");
        tool.send(std::string("help ") + app_commands[i % app_command_count].name + "\r");
        // Wait for this marker's answer before typing on: the terminal's input
        // queue is small, and Ctrl-C drops whatever is queued behind it.
        const std::string screen = tool.read_until(help_line(i), 5000);
        ASSERT_NE(screen.find(help_line(i)), std::string::npos)
            << "line " << i << " not answered; screen tail:\n"
            << screen.substr(screen.size() > 800 ? screen.size() - 800 : 0);
    }
    tool.send("exit\r");
    EXPECT_EQ(tool.wait_exit(5000), 0) << tool.err();
    EXPECT_TRUE(no_sanitizer_report(tool.err()));
}

// Every command of the table with garbage arguments, first with no board,
// then against the simulator: each line answered, the board still serving.
// "select" is followed by a valid selection at once, so no request can go to
// an address outside loopback; "uart_select" comes last, as it would switch
// every later command to a serial line the link does not have.
TEST(DrillTyped, EveryCommandWithGarbageArguments)
{
    const std::vector<std::string> garbage = {
        "\"",
        "((((",
        "zz yy xx \\ ,, ww",
        "80000000 -80000000 7fffffff ffffffffff 1/0 5%0",
        "\"" + std::string(76, 'A') + "\"",
        "-1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1",
        "\"1.2.3.4.5\" \"\" \"x\" 999 \"255.255.255.256\" +65536 +65537",
        "1.5 -2.5e300 #zz $22 o99 ~0 !1",
        std::string(40, '-') + "1",
        "\"a\"+\"b\"+\"c\"+\"d\"+\"e\"+\"f\"+\"g\"+\"h\"+\"i\"+\"j\"+\"k\"",
    };
    SimProcess sim({"--no-announce"});
    ASSERT_TRUE(sim.ok());
    std::vector<std::string> no_board, with_board;
    for (int i = 0; i < app_command_count; i++) {
        const std::string name = app_commands[i].name;
        if (name == "select" || name == "uart_select") continue;
        for (const std::string &g : garbage) {
            no_board.push_back(name + " " + g);
            with_board.push_back(name + " " + g);
        }
    }
    for (const std::string &g : garbage) {
        with_board.push_back("select " + g);
        with_board.push_back(std::string("select \"127.0.0.1\""));
    }
    with_board.push_back("gversion");
    for (const std::string &g : garbage)
        with_board.push_back("uart_select " + g);
    std::vector<std::string> lines = no_board;
    lines.push_back("select \"127.0.0.1\"");
    lines.insert(lines.end(), with_board.begin(), with_board.end());
    MarkedRun m = run_marked("", lines, 120000);
    expect_all_answered(m);
    EXPECT_NE(m.result.out.find("Orvel application version[1.0.0.2.03]\n"), std::string::npos);
    // The simulator took every request without dying: it still answers.
    UdpPeer peer;
    ASSERT_TRUE(peer.ok());
    ASSERT_TRUE(peer.send_to("127.0.0.1", 3100, frame(10)));
    Bytes reply;
    EXPECT_TRUE(peer.recv(reply, 2000));
    // Nothing went anywhere but to the board on loopback.
    for (const std::string &l : sim.log())
        EXPECT_EQ(l.find("255.255.255.255"), std::string::npos) << l;
}

} // namespace
