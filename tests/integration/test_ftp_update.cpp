// The firmware upload against a real FTP server (Debian's python3-pyftpdlib on
// 127.0.0.1:21 in a private network namespace), and the whole update on top of it with a
// fake board for the install request.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "app_groups.h"
#include "board.h"
#include "board_notes.h"
#include "fake_board.h"
#include "ftp_server.h"
#include "link_channel.h"
#include "oslite.h"
#include "output.h"

// The upload's own step line (the paths it goes between) is part of what
// these tests read: it shows with --verbose.
static const bool verbose_steps = [] {
    out_set_verbose(true);
    return true;
}();

namespace
{

const unsigned int LOOPBACK = 0x7F000001;
const char UPDATE_DIR[] = "/management/update_files";

using ftp_test::read_file;

class FtpUpdate : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake::private_network());
        char tmpl[] = "/tmp/orvel-ftp-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        home = dir + "/home";
        ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
        // The board's file system has /management; the update directory is made by the upload.
        ASSERT_EQ(mkdir((home + "/management").c_str(), 0755), 0);
        unsetenv("ORVEL_FTP_PASSWORD");
    }

    void TearDown() override
    {
        stop_server();
        unsetenv("ORVEL_FTP_PASSWORD");
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << "could not remove " << dir;
    }

    void start_server(const char *password, int limit = 0, const std::string &mode = "")
    {
        ASSERT_TRUE(server.start(dir, home, password, "elradfmwMT", limit, mode));
    }

    void stop_server() { server.stop(); }

    // A firmware image of several megabytes with every byte value in it.
    std::string make_image(const char *name, size_t size)
    {
        std::string content(size, '\0');
        std::mt19937 gen(7);
        for (char &c : content)
            c = (char)gen();
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::string stored(const char *name) { return read_file(home + UPDATE_DIR + "/" + name); }

    std::string src_line(const std::string &src, const std::string &remote)
    {
        return "src file path[" + src + "] dst dir[" + UPDATE_DIR + "] dst file_path[" + remote +
               "]\n";
    }

    std::string dir, home;
    ftp_test::Server server;
};

// The file keeps its name after the last / or \, under the update directory. With no
// server listening the connection fails at once.
TEST_F(FtpUpdate, RemotePathAndNoServer)
{
    const struct {
        const char *src;
        const char *remote;
    } cases[] = {
        {"D:\\updates\\fw_2.1.img", "/management/update_files/fw_2.1.img"},
        {"E:\\fw/sub\\a.bin", "/management/update_files/a.bin"},
        {"/home/fw/image.bin", "/management/update_files/image.bin"},
        {"image.bin", "/management/update_files/image.bin"},
        {"fw\\", "/management/update_files/"},
        {"", "/management/update_files/"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.src);
        testing::internal::CaptureStderr();
        EXPECT_EQ(update_by_ftp(nullptr, LOOPBACK, c.src), UPDATE_FTP_LOCAL_FILE);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), src_line(c.src, c.remote) +
                                                              "Update file [" + c.src +
                                                              "] cannot be sent: no such file\n");
    }
}

TEST_F(FtpUpdate, StoresTheFileUnchangedWithNothingExtraOffTerminal)
{
    start_server("vtpk");
    std::string image = make_image("image.bin", 3 * 1024 * 1024 + 123);
    for (int round = 0; round < 2; round++) { // the second time the directory exists
        SCOPED_TRACE(round);
        testing::internal::CaptureStderr();
        EXPECT_EQ(update_by_ftp(nullptr, LOOPBACK, image.c_str()), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  src_line(image, "/management/update_files/image.bin"));
        EXPECT_TRUE(stored("image.bin") == read_file(image));
    }
}

TEST_F(FtpUpdate, PasswordSetting)
{
    start_server("s3cret");
    std::string image = make_image("fw.img", 1000);
    testing::internal::CaptureStderr();
    EXPECT_EQ(update_by_ftp(nullptr, LOOPBACK, image.c_str()),
              UPDATE_FTP_LOGIN_REFUSED); // the default is refused
    setenv("ORVEL_FTP_PASSWORD", "s3cret", 1);
    EXPECT_EQ(update_by_ftp(nullptr, LOOPBACK, image.c_str()), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, src_line(image, "/management/update_files/fw.img") +
                       "FTP login as root refused: 530 Authentication failed.\n" +
                       src_line(image, "/management/update_files/fw.img"));
    EXPECT_EQ(err.find("s3cret"), std::string::npos);
    EXPECT_EQ(stored("fw.img"), read_file(image));
}

TEST_F(FtpUpdate, MissingLocalFile)
{
    start_server("vtpk");
    testing::internal::CaptureStderr();
    EXPECT_EQ(update_by_ftp(nullptr, LOOPBACK, (dir + "/none.bin").c_str()), UPDATE_FTP_LOCAL_FILE);
    testing::internal::GetCapturedStderr();
}

// On a terminal the transfer keeps one progress line up to date and ends it.
TEST_F(FtpUpdate, ProgressLineOnTerminal)
{
    start_server("vtpk");
    const size_t size = 2 * 1024 * 1024;
    std::string image = make_image("big.bin", size);
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    struct termios t;
    tcgetattr(slave, &t);
    cfmakeraw(&t); // the bytes exactly as written
    tcsetattr(slave, TCSANOW, &t);
    std::string screen;
    std::thread reader([&] {
        char buf[4096];
        ssize_t n;
        while ((n = read(master, buf, sizeof buf)) > 0)
            screen.append(buf, (size_t)n);
    });
    fflush(stderr);
    int saved = dup(2);
    dup2(slave, 2);
    int ret = update_by_ftp(nullptr, LOOPBACK, image.c_str());
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(slave);
    reader.join(); // the master reads EIO once the last slave descriptor is closed
    close(master);

    EXPECT_EQ(ret, 1);
    std::string first = src_line(image, "/management/update_files/big.bin");
    ASSERT_EQ(screen.compare(0, first.size(), first), 0) << screen;
    std::string final_line =
        "sent " + std::to_string(size) + " of " + std::to_string(size) + " bytes (100%)";
    EXPECT_NE(screen.find(final_line), std::string::npos) << screen;
    EXPECT_NE(screen.find("KiB/s"), std::string::npos);
    EXPECT_GT(std::count(screen.begin(), screen.end(), '\r'), 3); // redrawn in place
    EXPECT_EQ(screen.back(), '\n');
    EXPECT_EQ(stored("big.bin"), read_file(image));
}

class UpdateVersion : public FtpUpdate
{
  protected:
    void SetUp() override
    {
        FtpUpdate::SetUp();
        ASSERT_TRUE(board.start());
        api = new Board;
        api->set_address(LOOPBACK);
    }
    void TearDown() override
    {
        delete api;
        FtpUpdate::TearDown();
    }
    fake::board board;
    Board *api = nullptr;
};

// The last lines of an update's stderr, with "name.N" for source lines.
bool ends_with(const std::string &text, const std::string &tail)
{
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// stderr without the link's line for each request sent, which falls between the
// device's lines.
std::string without_send_lines(const std::string &err)
{
    std::string out = err;
    for (size_t at; (at = out.find("send_command.")) != std::string::npos;) {
        size_t end = out.find("\n", at);
        out.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    }
    return out;
}

// Whether text is pattern, where one # in pattern stands for one or more digits.
bool matches_with_number(const std::string &text, const std::string &pattern)
{
    const size_t mark = pattern.find('#');
    if (mark == std::string::npos) return text == pattern;
    const std::string before = pattern.substr(0, mark), after = pattern.substr(mark + 1);
    if (text.size() < before.size() + after.size() + 1 || text.compare(0, mark, before) != 0 ||
        !ends_with(text, after))
        return false;
    const std::string number = text.substr(mark, text.size() - mark - after.size());
    return number.find_first_not_of("0123456789") == std::string::npos;
}

fake::bytes bad_checksum(int number)
{
    fake::bytes m = fake::message(number, {1});
    m[2] ^= 0xFF;
    return m;
}

struct UpdateCase {
    const char *name;
    std::vector<fake::reply> board; // the answers to the install request and the polls
    int expected;
    std::string tail; // the last lines on stderr (a finished update shows on stdout)
    size_t polls;     // status requests sent
    board_outcome_t outcome;
};

const std::string FINISHED = "Update finish...\n";

// The upload succeeds; what the board answers afterwards decides the result. Only a
// status of 0 reported by the board is a finished update.
TEST_F(UpdateVersion, FinishedOnlyWhenTheBoardSaysSo)
{
    const UpdateCase cases[] = {
        {"finished after one non-zero status",
         {fake::ack(), fake::app({1}), fake::app({0})},
         0,
         "",
         2,
         BOARD_OUTCOME_OK},
        {"each new status shown as the board gives it",
         {fake::ack(), fake::app({1}), fake::app({1}), fake::app({0xC8}), fake::app({0})},
         0,
         "Update: the board reports status 1\n"
         "Update: the board reports status 200\n",
         4,
         BOARD_OUTCOME_OK},
        {"install answered by a reply",
         {fake::app({}), fake::app({0})},
         0,
         "",
         1,
         BOARD_OUTCOME_OK},
        {"install refused",
         {fake::nak()},
         -1,
         "update_version.N the board answered NAK\n"
         "Update failed: the install request was refused with NAK\n",
         0,
         BOARD_OUTCOME_NAK},
        {"install unanswered",
         {fake::silence()},
         -1,
         "Update failed: the install request got no answer\n",
         0,
         BOARD_OUTCOME_SILENT},
        {"install answered wrongly",
         {fake::raw(bad_checksum(Fn::UpdateVersionGuard))},
         -1,
         "Update failed: the install request got a wrong answer\n",
         0,
         BOARD_OUTCOME_WRONG},
        {"status ACK",
         {fake::ack(), fake::ack()},
         -1,
         "get_update_status.N the board answered ACK without data\n"
         "Update failed: the status request got an ACK without data\n",
         1,
         BOARD_OUTCOME_ACK_NO_DATA},
        {"status NAK",
         {fake::ack(), fake::nak()},
         -1,
         "get_update_status.N the board answered NAK\n"
         "Update failed: the status request was refused with NAK\n",
         1,
         BOARD_OUTCOME_NAK},
        {"status answered wrongly",
         {fake::ack(), fake::raw(bad_checksum(Fn::GetUpdateStatus))},
         -1,
         "Update failed: the status request got a wrong answer\n",
         1,
         BOARD_OUTCOME_WRONG},
        // The zeros behind an empty reply would read as "install finished".
        {"status reply without its byte",
         {fake::ack(), fake::app({})},
         -1,
         "get_update_status.N the board's reply is too short (0 of 1 bytes)\n"
         "Update failed: the status request got a reply too short\n",
         1,
         BOARD_OUTCOME_SHORT},
        {"status unanswered after a non-zero one",
         {fake::ack(), fake::app({2}), fake::silence()},
         -1,
         "Update failed: the status request got no answer\n",
         2,
         BOARD_OUTCOME_SILENT},
    };
    start_server("vtpk");
    std::string image = make_image("fw.bin", 100000);
    for (const UpdateCase &c : cases) {
        SCOPED_TRACE(c.name);
        board.clear();
        board.script(c.board);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(board_update(*api, image.c_str()), c.expected);
        std::string err =
            without_send_lines(fake::without_line_numbers(testing::internal::GetCapturedStderr()));
        // The finished update is the command's result; its failures and steps go apart.
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ends_with(err, c.tail)) << err;
        EXPECT_EQ(out, c.expected == 0 ? FINISHED : "") << out;
        EXPECT_EQ(api->last_outcome(), c.outcome);
        EXPECT_EQ(stored("fw.bin"), read_file(image));
        std::vector<fake::bytes> sent = board.requests();
        ASSERT_EQ(sent.size(), 1 + c.polls);
        EXPECT_EQ(sent[0], fake::message(Fn::UpdateVersionGuard, {}));
        for (size_t i = 1; i < sent.size(); i++)
            EXPECT_EQ(sent[i], fake::message(Fn::GetUpdateStatus, {}));
    }
}

// A failed upload keeps the old line, says which step failed, sends nothing to the
// board and leaves the silence count alone.
TEST_F(UpdateVersion, FailedUploadSendsNothing)
{
    const struct {
        const char *password; // null: no server
        const char *file;
        int counter;
        const char *why;
    } cases[] = {
        {nullptr, "fw.bin", 0, "no FTP connection to the board"},
        {nullptr, "fw.bin", 3, "no FTP connection to the board"},
        {"other", "fw.bin", 0, "the FTP login was refused"},
        {"vtpk", "none.bin", 0, "the update file cannot be read"},
    };
    make_image("fw.bin", 1000);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.password ? c.password : "no server") + " " + c.file + " " +
                     std::to_string(c.counter));
        stop_server();
        if (c.password) start_server(c.password);
        api->set_silence_count(c.counter);
        testing::internal::CaptureStderr();
        EXPECT_EQ(board_update(*api, (dir + "/" + c.file).c_str()), -1);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(
            ends_with(err, std::string("connec to FTP failed\nUpdate failed: ") + c.why + "\n"))
            << err;
        EXPECT_EQ(api->silence_count(), c.counter);
        EXPECT_EQ(api->last_outcome(), BOARD_OUTCOME_SEND_FAILED);
    }
    EXPECT_TRUE(board.requests().empty());
}

// An upload that did not arrive whole, or that the server cannot vouch for, is a
// failed update: the board is never asked to install it.
TEST_F(UpdateVersion, UploadNotArrivedWholeSendsNoInstallRequest)
{
    const struct {
        const char *name, *mode;
        int limit, kill_after_ms;
        // The device's last line: one of these, where # stands for a decimal number.
        std::vector<std::string> why;
    } cases[] = {
        {"server killed 2 s into the upload",
         "",
         256 * 1024,
         2000,
         {"the upload broke off at # of 2000000 bytes",
          "the upload broke off after all 2000000 bytes were sent, before the server confirmed "
          "them"}},
        {"both connections dropped after 1.5 MB",
         "cut:1500000",
         0,
         0,
         {"the upload broke off at # of 2000000 bytes"}},
        {"server kept only 1 MB",
         "short:1000000",
         0,
         0,
         {"the upload broke off at 1000000 of 2000000 bytes"}},
        {"server cannot tell the size",
         "nosize",
         0,
         0,
         {"the board's FTP server cannot tell the size of the stored file"}},
    };
    std::string image = make_image("fw.bin", 2000000);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        stop_server();
        start_server("vtpk", c.limit, c.mode);
        board.clear();
        board.script({fake::ack(), fake::app({0})});
        std::thread killer;
        if (c.kill_after_ms)
            killer = std::thread([&] {
                usleep((useconds_t)c.kill_after_ms * 1000);
                kill(server.pid, SIGKILL);
            });
        testing::internal::CaptureStderr();
        EXPECT_EQ(board_update(*api, image.c_str()), -1);
        std::string err = testing::internal::GetCapturedStderr();
        if (killer.joinable()) killer.join();
        const std::string head = "connec to FTP failed\nUpdate failed: ";
        const size_t at = err.rfind(head);
        ASSERT_NE(at, std::string::npos) << err;
        const std::string line = err.substr(at + head.size());
        bool known = false;
        for (const std::string &why : c.why)
            known = known || matches_with_number(line, why + "\n");
        EXPECT_TRUE(known) << err;
        EXPECT_EQ(err.find(FINISHED), std::string::npos) << err;
        EXPECT_EQ(api->last_outcome(), BOARD_OUTCOME_SEND_FAILED);
        EXPECT_TRUE(board.requests().empty());
    }
}

// The board that never stops reporting a non-zero status is given up after the
// time limit, with its status shown once and named in the failure.
TEST_F(UpdateVersion, StatusPollsEndAtTheTimeLimit)
{
    start_server("vtpk");
    std::string image = make_image("fw.bin", 1000);
    board.script({fake::ack()});
    for (int i = 0; i < 10; i++)
        board.script({fake::app({3})});
    board_set_update_timeout_ms(1500);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(board_update(*api, image.c_str()), -1);
    auto took = std::chrono::steady_clock::now() - t0;
    std::string err = without_send_lines(testing::internal::GetCapturedStderr());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    board_set_update_timeout_ms(BOARD_UPDATE_TIMEOUT_MS);
    EXPECT_TRUE(ends_with(err, "Update: the board reports status 3\n"
                               "Update failed: the board still reports status 3 after 1.5 s\n"))
        << err;
    EXPECT_EQ(err.find(FINISHED), std::string::npos);
    // Polls at 0, 1 and 1.5 s: the last one at the limit.
    EXPECT_EQ(board.requests().size(), 1u + 3u);
    EXPECT_GE(took, std::chrono::milliseconds(1450));
    EXPECT_LT(took, std::chrono::milliseconds(3000));
}

// Ctrl-C in the pause between two polls ends the wait at once, not at the end
// of the pause, and says the wait was interrupted.
TEST_F(UpdateVersion, CtrlCEndsThePauseBetweenPollsQuickly)
{
    start_server("vtpk");
    std::string image = make_image("fw.bin", 1000);
    board.script({fake::ack()});
    for (int i = 0; i < 10; i++)
        board.script({fake::app({1})});
    std::chrono::steady_clock::time_point pressed;
    std::thread user([&] {
        // The second poll was answered: the pause after it has just begun.
        for (int i = 0; i < 1000 && board.requests().size() < 3; i++)
            usleep(5000);
        usleep(100 * 1000);
        pressed = std::chrono::steady_clock::now();
        OS_SetInterrupt();
    });
    testing::internal::CaptureStderr();
    EXPECT_EQ(board_update(*api, image.c_str()), -1);
    auto returned = std::chrono::steady_clock::now();
    std::string err = without_send_lines(testing::internal::GetCapturedStderr());
    user.join();
    OS_ClearInterrupt();
    EXPECT_LT(returned - pressed, std::chrono::milliseconds(400));
    EXPECT_EQ(board.requests().size(), 3u);
    EXPECT_TRUE(ends_with(err, "Update: the board reports status 1\n"
                               "Update failed: the wait for the board was interrupted\n"))
        << err;
}

// The file goes to the board's address; a board on a serial line has none to upload to.
TEST_F(UpdateVersion, RefusedOverSerial)
{
    start_server("vtpk");
    std::string image = make_image("fw.bin", 1000);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Board serial("/dev/orvel-no-such-port");
    EXPECT_EQ(board_update(serial, image.c_str()), -1);
    std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ends_with(err, "Update failed: the update needs a board selected by address, "
                               "not by serial line\n"))
        << err;
    EXPECT_EQ(serial.last_outcome(), BOARD_OUTCOME_REFUSED);
    EXPECT_EQ(read_file(home + UPDATE_DIR + "/fw.bin"), "");
    EXPECT_TRUE(board.requests().empty());
}

} // namespace
