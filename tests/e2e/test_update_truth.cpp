// Firmware updates that must not pass for finished: an FTP server killed or cut
// off mid-store (the simulator's --ftp-break), alone and in a fleet; a board
// that never ends its install; and --all runs that reach only the boards meant:
// --net, the list of boards before an update, the question on a terminal and --yes.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <regex>

#include "cli_run.h"
#include "harness.h"

namespace
{

const int install_fn = 251;
const size_t image_size = 2000000;

std::string make_image(const std::string &path, size_t size)
{
    std::string content(size, '\0');
    std::mt19937 rng(static_cast<unsigned>(size));
    for (char &c : content)
        c = static_cast<char>(rng());
    std::ofstream(path, std::ios::binary) << content;
    return content;
}

// Requests of function fn that board address received, from the "[ADDR] rx FN:" lines.
size_t board_requests(const SimProcess &sim, const std::string &address, int fn)
{
    std::string mark = "[" + address + "] rx " + std::to_string(fn) + ":";
    size_t n = 0;
    for (const std::string &line : sim.log())
        if (line.rfind(mark, 0) == 0) n++;
    return n;
}

// The summary's rows: board -> "ok"/"failed"/"stopped", in print order (a failed
// board's row ends with its first failure).
std::vector<std::pair<std::string, std::string>> summary_rows(const std::string &out)
{
    std::vector<std::pair<std::string, std::string>> rows;
    std::regex row(R"((\S+)\s+(ok|failed|stopped)\s+\S+\s+\d+\.\d(  .*)?)");
    std::smatch m;
    for (const std::string &line : split_lines(out))
        if (std::regex_match(line, m, row)) rows.emplace_back(m[1], m[2]);
    return rows;
}

// The store breaks at 1.5 MB of the 2 MB image: the tool says how far it came,
// fails, and never asks the board to install.
TEST(UpdateTruth, BrokenStoreIsAFailedUpdateWithoutInstall)
{
    for (const char *kind : {"cut", "kill"}) {
        SCOPED_TRACE(kind);
        TempDir dir;
        const std::string image = dir.path + "/fw.bin";
        make_image(image, image_size);
        SimProcess sim({"--no-announce", "--ftp", dir.path + "/served", "--ftp-break",
                        std::string(kind) + ":1500000"});
        ASSERT_TRUE(sim.ok());
        ToolResult r = run_expect(std::string(SELECT) + "update \"" + image + "\"\n", 1, 60000);
        // A killed server may leave the whole file in the kernel's buffers, sent
        // but never confirmed.
        EXPECT_TRUE(std::regex_search(
            r.err,
            std::regex(
                "\nstdin:2: Update failed: the upload broke off (at \\d+ of 2000000 bytes|after "
                "all 2000000 bytes were sent, before the server confirmed them)\n")))
            << r.err;
        EXPECT_EQ(r.err.find("Update finish"), std::string::npos) << r.err;
        EXPECT_TRUE(sim.wait_log(std::string("ftp: store of fw.bin broken (") + kind + ") at"));
        if (std::string(kind) == "kill") {
            EXPECT_TRUE(sim.wait_log("ftp: server started again"));
        }
        sim.stop();
        EXPECT_TRUE(sim.requests(install_fn).empty());
    }
}

// One board of three breaks the store: only that board fails, and only it gets
// no install request.
TEST(UpdateTruth, FleetCountsTheBoardWhoseStoreBrokeAsFailed)
{
    TempDir dir;
    const std::string image = dir.path + "/fw.bin";
    make_image(image, image_size);
    SimProcess sim({"--boards", "3", "--no-announce", "--ftp", dir.path + "/served",
                    "--ftp-break-board", "127.0.0.3:cut:1500000"});
    ASSERT_TRUE(sim.ok());
    ToolResult r = cli({"--board", "127.0.0.2", "--board", "127.0.0.3", "--board", "127.0.0.4",
                        "-c", "update \"" + image + "\""},
                       {}, "", 60000);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("3 boards: 2 ok, 1 failed"), std::string::npos) << r.out;
    const std::vector<std::pair<std::string, std::string>> rows = summary_rows(r.out);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"127.0.0.2", "ok"}, {"127.0.0.3", "failed"}, {"127.0.0.4", "ok"}};
    EXPECT_EQ(rows, expected) << r.out;
    EXPECT_TRUE(std::regex_search(
        r.err,
        std::regex(
            R"(\[127\.0\.0\.3\] -c 1: Update failed: the upload broke off at \d+ of 2000000 bytes)")))
        << r.err;
    sim.stop();
    EXPECT_EQ(board_requests(sim, "127.0.0.2", install_fn), 1u);
    EXPECT_EQ(board_requests(sim, "127.0.0.3", install_fn), 0u);
    EXPECT_EQ(board_requests(sim, "127.0.0.4", install_fn), 1u);
}

// The time limit of the status polls, from the option or the environment, read
// in decimal; a value that is no number of seconds is a usage error.
TEST(UpdateTruth, StatusPollsGiveUpAtTheTimeLimit)
{
    const struct {
        std::vector<std::string> args, env;
        int status;
        std::vector<std::string> err; // pieces of stderr, in order
    } cases[] = {
        {{"--update-timeout", "1.5"},
         {},
         1,
         {"Update: the board reports status 7\n",
          "Update failed: the board still reports status 7 after 1.5 s\n"}},
        {{}, {"ORVEL_UPDATE_TIMEOUT=1"}, 1, {"the board still reports status 7 after 1 s\n"}},
        // The option wins over the environment.
        {{"--update-timeout", "1"},
         {"ORVEL_UPDATE_TIMEOUT=900"},
         1,
         {"the board still reports status 7 after 1 s\n"}},
        {{"--update-timeout", "0x10"}, {}, 2, {"--update-timeout needs a number of seconds"}},
        {{}, {"ORVEL_UPDATE_TIMEOUT=ten"}, 2, {"ORVEL_UPDATE_TIMEOUT needs a number of seconds"}},
    };
    TempDir dir;
    const std::string image = dir.path + "/fw.bin";
    make_image(image, 1000);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.err.back());
        SimProcess sim({"--no-announce", "--ftp", dir.path + "/served", "--update-status", "7"});
        ASSERT_TRUE(sim.ok());
        std::vector<std::string> args = {"--board", "127.0.0.1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-c", "update \"" + image + "\""});
        const long long start = now_ms();
        ToolResult r = cli(args, c.env, "", 30000);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(in_order(r.err, c.err));
        EXPECT_LT(now_ms() - start, 10000);
        if (c.status == 2) {
            EXPECT_TRUE(sim.requests().empty());
        }
    }
}

// --net keeps only the announcers inside the networks given.
TEST(UpdateTruth, NetKeepsOnlyAnnouncersInsideTheNetworks)
{
    SimProcess sim({"--boards", "2", "--announce", "127.0.0.1"});
    ASSERT_TRUE(sim.ok());
    const struct {
        std::vector<std::string> nets;
        std::vector<std::string> boards; // the summary's rows; empty: "no board found"
    } cases[] = {
        {{"127.0.0.2/32"}, {"127.0.0.2"}},
        {{"127.0.0.3"}, {"127.0.0.3"}},
        {{"127.0.0.0/30"}, {"127.0.0.2", "127.0.0.3"}},
        {{"10.0.0.0/8", "127.0.0.3/32"}, {"127.0.0.3"}},
        {{"10.0.0.0/8"}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.nets.back());
        std::vector<std::string> args = {"--all", "1.2"};
        for (const std::string &n : c.nets)
            args.insert(args.end(), {"--net", n});
        args.insert(args.end(), {"-c", "gversion"});
        const size_t before_2 = board_requests(sim, "127.0.0.2", 11);
        const size_t before_3 = board_requests(sim, "127.0.0.3", 11);
        ToolResult r = cli(args);
        std::vector<std::string> rows;
        for (const auto &row : summary_rows(r.out))
            rows.push_back(row.first);
        EXPECT_EQ(rows, c.boards) << r.out << r.err;
        EXPECT_EQ(r.status, c.boards.empty() ? 2 : 0) << r.err;
        const bool has_2 =
            std::find(c.boards.begin(), c.boards.end(), "127.0.0.2") != c.boards.end();
        const bool has_3 =
            std::find(c.boards.begin(), c.boards.end(), "127.0.0.3") != c.boards.end();
        EXPECT_EQ(board_requests(sim, "127.0.0.2", 11) - before_2, has_2 ? 1u : 0u);
        EXPECT_EQ(board_requests(sim, "127.0.0.3", 11) - before_3, has_3 ? 1u : 0u);
    }
    for (const std::vector<std::string> &bad :
         {std::vector<std::string>{"--all", "--net", "127.0.0.0/33", "-c", "gversion"},
          std::vector<std::string>{"--all", "--net", "127.0.0/8", "-c", "gversion"},
          std::vector<std::string>{"--board", "127.0.0.2", "--net", "127.0.0.0/8", "-c",
                                   "gversion"}}) {
        ToolResult r = cli(bad);
        EXPECT_EQ(r.status, 2) << bad[2];
        EXPECT_NE(r.err.find("--net"), std::string::npos) << r.err;
    }
}

struct TerminalRun {
    std::string screen;
    int status = -1;
    bool asked = false;
};

// orvel-test with args on a pseudo-terminal; answer is typed when the question appears.
TerminalRun run_on_terminal(const std::vector<std::string> &args, const std::string &answer)
{
    std::vector<std::string> all = {std::string(ORVEL_BIN_DIR) + "/orvel-test"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    TerminalRun run;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    char buf[4096];
    const long long end = now_ms() + 30000;
    while (now_ms() < end) {
        pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break; // EIO once the program ended
        run.screen.append(buf, static_cast<size_t>(n));
        if (!run.asked && run.screen.find("[y/N] ") != std::string::npos) {
            run.asked = true;
            ssize_t ignored = write(master, answer.data(), answer.size());
            (void)ignored;
        }
    }
    close(master);
    int st = 0;
    waitpid(pid, &st, 0);
    run.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return run;
}

// An --all run that updates firmware lists its boards and goes ahead only when
// the user says so: "y" on a terminal, or --yes; without a terminal and without
// --yes nothing is sent.
class AllUpdateConfirmation : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        image = dir.path + "/fw.bin";
        make_image(image, 100000);
        sim = std::make_unique<SimProcess>(std::vector<std::string>{
            "--boards", "2", "--announce", "127.0.0.1", "--ftp", dir.path + "/served"});
        ASSERT_TRUE(sim->ok());
    }
    bool stored(const std::string &board) const
    {
        return file_size(dir.path + "/served/" + board + "/management/update_files/fw.bin") >= 0;
    }
    size_t requests() const { return sim->requests().size(); }

    TempDir dir;
    std::string image;
    std::unique_ptr<SimProcess> sim;
    const std::string listed = "orvel-test: this run updates the firmware of 2 boards:\n"
                               "  127.0.0.2\n"
                               "  127.0.0.3\n";
};

TEST_F(AllUpdateConfirmation, WithoutATerminalOnlyWithYes)
{
    // An abbreviation in any case, after another statement, is an update too.
    ToolResult refused = cli({"--all", "1.2", "-c", "x = +1\nUPD \"" + image + "\""});
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(in_order(refused.err, {listed, "add --yes\n", "nothing was sent\n"}))
        << refused.err;
    EXPECT_EQ(requests(), 0u);
    EXPECT_FALSE(stored("127.0.0.2") || stored("127.0.0.3"));

    ToolResult yes =
        cli({"--all", "1.2", "--yes", "-c", "update \"" + image + "\""}, {}, "", 60000);
    EXPECT_EQ(yes.status, 0) << yes.err;
    EXPECT_NE(yes.err.find(listed), std::string::npos) << yes.err;
    EXPECT_NE(yes.out.find("2 boards: 2 ok, 0 failed"), std::string::npos) << yes.out;
    EXPECT_TRUE(stored("127.0.0.2") && stored("127.0.0.3"));

    // Without an update there is nothing to confirm.
    ToolResult read_only = cli({"--all", "1.2", "-c", "gversion ; no update here"});
    EXPECT_EQ(read_only.status, 0) << read_only.err;
    EXPECT_EQ(read_only.err.find("this run updates"), std::string::npos) << read_only.err;
}

TEST_F(AllUpdateConfirmation, OnATerminalTheUserDecides)
{
    const std::vector<std::string> update = {"-c", "update \"" + image + "\""};
    std::vector<std::string> args = {"--all", "1.2"};
    args.insert(args.end(), update.begin(), update.end());

    TerminalRun no = run_on_terminal(args, "n\r");
    EXPECT_TRUE(no.asked) << no.screen;
    EXPECT_EQ(no.status, 1) << no.screen;
    EXPECT_TRUE(in_order(no.screen, {"  127.0.0.2\r\n  127.0.0.3\r\n",
                                     "Update these boards? [y/N] ", "nothing was sent"}))
        << no.screen;
    EXPECT_EQ(requests(), 0u);
    EXPECT_FALSE(stored("127.0.0.2") || stored("127.0.0.3"));

    TerminalRun yes = run_on_terminal(args, "y\r");
    EXPECT_TRUE(yes.asked) << yes.screen;
    EXPECT_EQ(yes.status, 0) << yes.screen;
    EXPECT_NE(yes.screen.find("2 boards: 2 ok, 0 failed"), std::string::npos) << yes.screen;
    EXPECT_TRUE(stored("127.0.0.2") && stored("127.0.0.3"));

    // --yes skips the question on a terminal too.
    std::vector<std::string> with_yes = {"--all", "1.2", "--yes"};
    with_yes.insert(with_yes.end(), update.begin(), update.end());
    TerminalRun skipped = run_on_terminal(with_yes, "");
    EXPECT_FALSE(skipped.asked) << skipped.screen;
    EXPECT_EQ(skipped.status, 0) << skipped.screen;
    EXPECT_NE(skipped.screen.find("  127.0.0.3\r\n"), std::string::npos) << skipped.screen;
}

} // namespace
