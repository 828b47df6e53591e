// Fleet runs: the same statements on many simulated boards, one worker each; lines
// prefixed and whole, the summary, the exit status, --jobs, firmware updates in
// parallel and Ctrl-C in the middle of them.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <arpa/inet.h>
#include <pty.h>

#include <fstream>
#include <random>
#include <regex>

#include "cli_run.h"
#include "harness.h"

namespace
{

const int install_fn = 251;

// Requests of function fn that board address received, from the simulator's "[ADDR] rx FN:" lines.
size_t board_requests(const SimProcess &sim, const std::string &address, int fn)
{
    std::string mark = "[" + address + "] rx " + std::to_string(fn) + ":";
    size_t n = 0;
    for (const std::string &line : sim.log())
        if (line.rfind(mark, 0) == 0) n++;
    return n;
}

// Requests of function fn that any board received.
size_t all_requests(const SimProcess &sim, int fn)
{
    std::string mark = "] rx " + std::to_string(fn) + ":";
    size_t n = 0;
    for (const std::string &line : sim.log())
        if (line.find(mark) != std::string::npos) n++;
    return n;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The summary's rows: board -> "ok"/"failed"/"stopped" and the failed count, in print order
// (a failed board's row ends with its first failure).
struct Row {
    std::string board, result, failed;
};

std::vector<Row> summary_rows(const std::string &out)
{
    std::vector<Row> rows;
    std::regex row(R"((\S+)\s+(ok|failed|stopped)\s+(\S+)\s+\d+\.\d(  .*)?)");
    std::smatch m;
    for (const std::string &line : split_lines(out))
        if (std::regex_match(line, m, row)) rows.push_back({m[1], m[2], m[3]});
    return rows;
}

// Every line before the summary belongs to one board and is whole: it starts with the
// board's prefix, and no other board's prefix appears inside it.
::testing::AssertionResult lines_whole(const std::string &text,
                                       const std::vector<std::string> &boards)
{
    for (const std::string &line : split_lines(text)) {
        if (line.rfind("board ", 0) == 0) break; // the summary's head
        if (line.rfind("orvel-test: ", 0) == 0) continue;
        int prefixes = 0;
        bool starts = false;
        for (const std::string &b : boards) {
            std::string p = "[" + b + "] ";
            prefixes += static_cast<int>(count_of(line, p));
            starts = starts || line.rfind(p, 0) == 0;
        }
        if (!starts || prefixes != 1) return ::testing::AssertionFailure() << "line: " << line;
    }
    return ::testing::AssertionSuccess();
}

const std::vector<std::string> three = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};

TEST(Fleet, AllRunsTheStatementsOnEveryBoard)
{
    SimProcess sim({"--boards", "3", "--announce", "127.0.0.1"});
    ASSERT_TRUE(sim.ok());
    ToolResult r = cli({"--all", "1.5", "-c", "gversion", "-c", "gdate"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const std::string &b : three) {
        EXPECT_EQ(board_requests(sim, b, 11), 1u) << b;
        EXPECT_EQ(board_requests(sim, b, 10), 1u) << b;
        EXPECT_NE(r.out.find("[" + b + "] Orvel application version["), std::string::npos) << r.out;
    }
    EXPECT_TRUE(lines_whole(r.out, three));
    EXPECT_TRUE(lines_whole(r.err, three));
    std::vector<Row> rows = summary_rows(r.out);
    ASSERT_EQ(rows.size(), 3u) << r.out;
    for (size_t i = 0; i < rows.size(); i++) {
        EXPECT_EQ(rows[i].board, three[i]);
        EXPECT_EQ(rows[i].result, "ok");
        EXPECT_EQ(rows[i].failed, "0");
    }
    EXPECT_NE(r.out.find("\n3 boards: 3 ok, 0 failed\n"), std::string::npos) << r.out;
    // On a pipe there is no status block.
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
}

TEST(Fleet, OneSilentBoardFailsTheRunAndOnlyItsRow)
{
    SimProcess sim({"--boards", "3", "--fault-board", "127.0.0.3:silent"});
    ASSERT_TRUE(sim.ok());
    ToolResult r = cli({"--all", "1.5", "-c", "gversion\ngdate"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    std::vector<Row> rows = summary_rows(r.out);
    ASSERT_EQ(rows.size(), 3u) << r.out;
    EXPECT_EQ(rows[0].result, "ok");
    EXPECT_EQ(rows[1].board, "127.0.0.3");
    EXPECT_EQ(rows[1].result, "failed");
    EXPECT_EQ(rows[1].failed, "2");
    EXPECT_EQ(rows[2].result, "ok");
    EXPECT_NE(r.out.find("3 boards: 2 ok, 1 failed"), std::string::npos) << r.out;
}

TEST(Fleet, RepeatedBoardsAreExactlyThoseAndJoinAll)
{
    SimProcess sim({"--boards", "3", "--no-announce"});
    ASSERT_TRUE(sim.ok());
    ToolResult r = cli(
        {"--board", "127.0.0.4", "--board", "127.0.0.2", "--board", "127.0.0.4", "-c", "gversion"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(board_requests(sim, "127.0.0.2", 11), 1u);
    EXPECT_EQ(board_requests(sim, "127.0.0.3", 11), 0u);
    EXPECT_EQ(board_requests(sim, "127.0.0.4", 11), 1u);
    std::vector<Row> rows = summary_rows(r.out);
    ASSERT_EQ(rows.size(), 2u) << r.out;
    EXPECT_EQ(rows[0].board, "127.0.0.2");
    EXPECT_EQ(rows[1].board, "127.0.0.4");

    // The union with --all: a board both heard and named runs once.
    UdpPeer announcer("127.0.0.3");
    ASSERT_TRUE(announcer.ok());
    CliRun all({"--all", "1", "--board", "127.0.0.3", "--board", "127.0.0.2", "-c", "gdate"});
    sleep_ms(300);
    announcer.send_to("127.0.0.1", 30003, {1});
    ToolResult u = all.finish();
    EXPECT_EQ(u.status, 0) << u.out << u.err;
    EXPECT_EQ(summary_rows(u.out).size(), 2u) << u.out;
    EXPECT_EQ(board_requests(sim, "127.0.0.3", 10), 1u);
}

TEST(Fleet, RepeatedSerialLinesEachRunTheStatements)
{
    SimProcess a({"--serial", "--no-announce"});
    SimProcess b({"--serial", "--no-announce"});
    ASSERT_TRUE(a.ok() && b.ok());
    ToolResult r = cli({"--serial", b.first_line, "--serial", a.first_line, "-c", "gversion"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(a.wait_requests(1, 3000, 11));
    EXPECT_TRUE(b.wait_requests(1, 3000, 11));
    std::vector<Row> rows = summary_rows(r.out);
    ASSERT_EQ(rows.size(), 2u) << r.out;
    EXPECT_TRUE(lines_whole(r.err, {a.first_line, b.first_line}));
    // Rows in name order.
    EXPECT_LT(rows[0].board, rows[1].board);
}

TEST(Fleet, JobsOneRunsTheBoardsOneAfterTheOther)
{
    // Each board's reply comes late, so boards that ran side by side would overlap.
    SimProcess sim({"--boards", "3", "--no-announce", "--fault", "late", "--delay", "300"});
    ASSERT_TRUE(sim.ok());
    long long start = now_ms();
    ToolResult r = cli({"--jobs", "1", "--board", "127.0.0.3", "--board", "127.0.0.2", "--board",
                        "127.0.0.4", "-c", "gdate"});
    long long took = now_ms() - start;
    EXPECT_GE(took, 900);
    // In address order, and each board's lines before the next board's.
    std::vector<std::string> order;
    for (const std::string &line : split_lines(r.out)) {
        std::smatch m;
        if (std::regex_search(line, m, std::regex(R"(^\[(127\.0\.0\.\d)\] )")) &&
            (order.empty() || order.back() != m[1]))
            order.push_back(m[1]);
    }
    EXPECT_EQ(order, three) << r.out;
    std::vector<std::string> rx;
    for (const std::string &line : sim.log()) {
        std::smatch m;
        if (std::regex_search(line, m, std::regex(R"(^\[(127\.0\.0\.\d)\] rx 10:)")))
            rx.push_back(m[1]);
    }
    EXPECT_EQ(rx, three);

    // Side by side they take about as long as one.
    start = now_ms();
    cli({"--jobs", "3", "--board", "127.0.0.3", "--board", "127.0.0.2", "--board", "127.0.0.4",
         "-c", "gdate"});
    EXPECT_LT(now_ms() - start, took - 300);
}

// The whole terminal output of a fleet run whose stdout and stderr are a pseudo-terminal.
std::string run_on_terminal(const std::vector<std::string> &args)
{
    std::vector<std::string> all = {std::string(ORVEL_BIN_DIR) + "/orvel-test"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    std::string screen;
    char buf[4096];
    long long end = now_ms() + 20000;
    while (now_ms() < end) {
        pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break; // EIO once the program ended
        screen.append(buf, static_cast<size_t>(n));
    }
    close(master);
    waitpid(pid, nullptr, 0);
    return screen;
}

TEST(Fleet, StatusBlockIsRedrawnInPlaceOnATerminal)
{
    SimProcess sim({"--boards", "3", "--no-announce", "--fault", "late", "--delay", "400"});
    ASSERT_TRUE(sim.ok());
    std::string screen = run_on_terminal(
        {"--board", "127.0.0.2", "--board", "127.0.0.3", "--board", "127.0.0.4", "-c", "gdate"});
    EXPECT_NE(screen.find("of 3 boards finished"), std::string::npos) << screen;
    EXPECT_NE(screen.find("   [127.0.0.3] "), std::string::npos) << screen;
    // Erased by moving up over it and clearing to the end of the screen.
    EXPECT_NE(screen.find("A\x1b[J"), std::string::npos) << screen;
    // Gone before the summary.
    size_t summary = screen.find("3 boards: 3 ok, 0 failed");
    ASSERT_NE(summary, std::string::npos) << screen;
    EXPECT_EQ(screen.find("boards finished", screen.rfind("\x1b[J")), std::string::npos);
    EXPECT_LT(screen.rfind("\x1b[J"), summary);
}

TEST(Fleet, UsageErrors)
{
    ToolResult none = cli({"--all", "0.3", "-c", "gversion"});
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("no board"), std::string::npos) << none.err;
    ToolResult no_statements = cli({"--all", "0.3"});
    EXPECT_EQ(no_statements.status, 2);
}

std::string make_image(const std::string &path, size_t size)
{
    std::string content(size, '\0');
    std::mt19937 rng(static_cast<unsigned>(size));
    for (char &c : content)
        c = static_cast<char>(rng());
    std::ofstream(path, std::ios::binary) << content;
    return content;
}

TEST(Fleet, ParallelUpdateStoresEachFileAndInstallsOncePerBoard)
{
    TempDir dir;
    std::string image = dir.path + "/fw.bin";
    std::string content = make_image(image, 1024 * 1024 + 5);
    std::string served = dir.path + "/served";
    SimProcess sim({"--boards", "3", "--no-announce", "--ftp", served});
    ASSERT_TRUE(sim.ok());
    ToolResult r = cli({"--board", "127.0.0.2", "--board", "127.0.0.3", "--board", "127.0.0.4",
                        "-c", "update \"" + image + "\""},
                       {}, "", 60000);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const std::string &b : three) {
        EXPECT_EQ(read_file(served + "/" + b + "/management/update_files/fw.bin"), content) << b;
        EXPECT_EQ(board_requests(sim, b, install_fn), 1u) << b;
    }
    EXPECT_NE(r.out.find("3 boards: 3 ok, 0 failed"), std::string::npos) << r.out;
    // On a pipe the upload's progress shows nowhere.
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("upload"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("upload"), std::string::npos) << r.err;
}

TEST(Fleet, StatusBlockShowsEachBoardsStatementAndItsUploadPercentage)
{
    TempDir dir;
    // A statement as long as the editor takes: the percentage must still fit the line.
    std::string image = dir.path + "/firmware-image-for-the-status-block.bin";
    make_image(image, 1024 * 1024 + 5);
    std::string update = "update \"" + image + "\"";
    ASSERT_LE(update.size(), 79u);
    // The board reports one second of installing, so the block is drawn during the update.
    SimProcess sim({"--boards", "2", "--no-announce", "--ftp", dir.path + "/served",
                    "--update-status", "1,0"});
    ASSERT_TRUE(sim.ok());
    std::string screen = run_on_terminal(
        {"--board", "127.0.0.2", "--board", "127.0.0.3", "-c", "gversion", "-c", update});
    ASSERT_NE(screen.find("2 boards: 2 ok, 0 failed"), std::string::npos) << screen;
    for (const std::string &b : std::vector<std::string>{"127.0.0.2", "127.0.0.3"}) {
        std::string row = "   [" + b + "] ";
        std::regex shown("   \\[" + std::regex_replace(b, std::regex("\\."), "\\.") +
                         R"(\] (update "[^\r\n]*)  upload (\d+)%\r?\n)");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(screen, m, shown)) << b << "\n" << screen;
        EXPECT_EQ(update.compare(0, m[1].length(), m[1].str()), 0) << m[1];
        EXPECT_LE(std::stoi(m[2]), 100);
        EXPECT_EQ(m[0].str().find_first_of("\r\n"), 79u) << m[0];
        // The status notes are no lines of the board's own.
        EXPECT_EQ(screen.find("[" + b + "] s "), std::string::npos) << screen;
        EXPECT_EQ(screen.find("[" + b + "] u "), std::string::npos) << screen;
    }
}

// After the upload the board installs: the block says so, then shows the status
// value the board reports on each poll, instead of a finished upload's 100%.
TEST(Fleet, StatusBlockShowsInstallingAndTheBoardsStatusAfterTheUpload)
{
    TempDir dir;
    std::string image = dir.path + "/fw.bin";
    make_image(image, 64 * 1024);
    SimProcess sim({"--boards", "2", "--no-announce", "--ftp", dir.path + "/served",
                    "--update-status", "7,7,5,0"});
    ASSERT_TRUE(sim.ok());
    std::string screen = run_on_terminal(
        {"--board", "127.0.0.2", "--board", "127.0.0.3", "-c", "update \"" + image + "\""});
    ASSERT_NE(screen.find("2 boards: 2 ok, 0 failed"), std::string::npos) << screen;
    const std::string row = "   [127.0.0.2] update \"" + image + "\"";
    size_t uploaded = screen.find(row + "  upload 100%");
    size_t seven = screen.find(row + "  installing, status 7");
    size_t five = screen.find(row + "  installing, status 5");
    ASSERT_NE(uploaded, std::string::npos) << screen;
    ASSERT_NE(seven, std::string::npos) << screen;
    ASSERT_NE(five, std::string::npos) << screen;
    EXPECT_LT(uploaded, seven);
    EXPECT_LT(seven, five);
    // No percentage once the board installs.
    EXPECT_EQ(screen.find(row + "  upload", seven), std::string::npos) << screen;
}

// pyftpdlib on ADDRESS:21 with the board's account, uploads throttled to rate bytes/s.
class SlowFtp
{
  public:
    SlowFtp(const std::string &address, const std::string &root, int rate)
    {
        static const char script[] =
            "import sys, logging\n"
            "from pyftpdlib.authorizers import DummyAuthorizer\n"
            "from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler\n"
            "from pyftpdlib.servers import FTPServer\n"
            "logging.disable(logging.CRITICAL)\n"
            "a = DummyAuthorizer()\n"
            "a.add_user('root', 'vtpk', sys.argv[1], perm='elradfmwMT')\n"
            "FTPHandler.authorizer = a\n"
            "ThrottledDTPHandler.read_limit = int(sys.argv[2])\n"
            "FTPHandler.dtp_handler = ThrottledDTPHandler\n"
            "FTPServer((sys.argv[3], 21), FTPHandler).serve_forever()\n";
        mkdir(root.c_str(), 0755);
        mkdir((root + "/management").c_str(), 0755); // as on a board
        pid_ = fork();
        if (pid_ == 0) {
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
            execl("/usr/bin/python3", "python3", "-c", script, root.c_str(),
                  std::to_string(rate).c_str(), address.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 200 && !ready_; i++) {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(21);
            inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
            ready_ = fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
            if (fd >= 0) close(fd);
            if (!ready_) sleep_ms(25);
        }
    }
    ~SlowFtp()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return ready_; }

  private:
    pid_t pid_ = -1;
    bool ready_ = false;
};
TEST(Fleet, CtrlCDuringAnUpdateStopsEveryWorkerAndNoInstallFollows)
{
    TempDir dir;
    std::string image = dir.path + "/fw.bin";
    make_image(image, 2 * 1024 * 1024);
    SimProcess sim({"--boards", "2", "--no-announce"});
    ASSERT_TRUE(sim.ok());
    SlowFtp ftp2("127.0.0.2", dir.path + "/a", 200 * 1024);
    SlowFtp ftp3("127.0.0.3", dir.path + "/b", 200 * 1024);
    ASSERT_TRUE(ftp2.ready() && ftp3.ready());
    CliRun run({"--board", "127.0.0.2", "--board", "127.0.0.3", "-c", "gversion", "-c",
                "update \"" + image + "\"", "-c", "gdate"});
    for (int i = 0; i < 250 && all_requests(sim, 11) < 2; i++)
        sleep_ms(20);
    ASSERT_EQ(all_requests(sim, 11), 2u);
    sleep_ms(1500); // well inside the ten-second uploads
    long long start = now_ms();
    run.signal(SIGINT);
    ToolResult r = run.finish(15000);
    EXPECT_FALSE(r.timed_out);
    EXPECT_LT(now_ms() - start, 5000);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("did not finish: 127.0.0.2 127.0.0.3"), std::string::npos) << r.err;
    std::vector<Row> rows = summary_rows(r.out);
    ASSERT_EQ(rows.size(), 2u) << r.out;
    EXPECT_EQ(rows[0].result, "stopped");
    EXPECT_EQ(rows[1].result, "stopped");
    // Nothing more reaches the boards: no install request, no later statement.
    sleep_ms(1500);
    EXPECT_EQ(all_requests(sim, install_fn), 0u);
    EXPECT_EQ(all_requests(sim, 10), 0u);
}

} // namespace
