// The firmware upload's failures, each named by its step, against a real FTP
// server (Debian's pyftpdlib on 127.0.0.1:21 in a private network namespace)
// or a server that accepts and then says nothing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "fake_board.h"
#include "ftp_server.h"
#include "link_internal.h"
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

using ftp_test::read_file;

class LinkFtp : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake::private_network());
        char tmpl[] = "/tmp/orvel-link-ftp-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        home = dir + "/home";
        ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
        unsetenv("ORVEL_FTP_PASSWORD");
        link_ftp_stall_ms(UPDATE_FTP_STALL_MS);
    }
    void TearDown() override
    {
        server.stop();
        if (listener >= 0) close(listener);
        link_ftp_stall_ms(UPDATE_FTP_STALL_MS);
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << "could not remove " << dir;
    }
    void start_server(const char *perm, int limit = 0, const std::string &mode = "")
    {
        ASSERT_TRUE(server.start(dir, home, "vtpk", perm, limit, mode));
    }
    // Accepts connections on port 21 (the kernel completes them) and never answers.
    void start_mute_server()
    {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(21);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener, (sockaddr *)&a, sizeof a), 0);
        ASSERT_EQ(listen(listener, 4), 0);
    }
    std::string make_file(const std::string &name, size_t size)
    {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << std::string(size, 'x');
        return path;
    }
    static std::string src_line(const std::string &src, const std::string &remote)
    {
        return "src file path[" + src + "] dst dir[/management/update_files] dst file_path[" +
               remote + "]\n";
    }
    int upload(const std::string &src, std::string &err)
    {
        testing::internal::CaptureStderr();
        int ret = update_by_ftp(nullptr, LOOPBACK, src.c_str());
        err = testing::internal::GetCapturedStderr();
        return ret;
    }

    std::string dir, home;
    ftp_test::Server server;
    int listener = -1;
};

// A file that cannot be sent is refused before any connection: with no
// server listening, a connection attempt would have said "Connect FTP failed".
TEST_F(LinkFtp, UnusableLocalFileIsRefusedBeforeConnecting)
{
    ASSERT_EQ(mkdir((dir + "/fw.d").c_str(), 0755), 0);
    const struct {
        std::string src, why;
    } cases[] = {
        {dir + "/none.bin", "no such file"},
        {dir + "/fw.d", "not a regular file"},
        {"", "no such file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.src);
        std::string err;
        EXPECT_EQ(upload(c.src, err), UPDATE_FTP_LOCAL_FILE);
        std::string remote = "/management/update_files/" + c.src.substr(c.src.rfind('/') + 1);
        EXPECT_EQ(err, src_line(c.src, remote) + "Update file [" + c.src +
                           "] cannot be sent: " + c.why + "\n");
    }
}

// Backslashes are separators for the remote name; on Linux they may also be
// part of a real file's name.
TEST_F(LinkFtp, RemoteNameAndNoServer)
{
    std::string src = make_file("D:\\updates\\fw_2.1.img", 10);
    std::string err;
    EXPECT_EQ(upload(src, err), UPDATE_FTP_NO_CONNECTION);
    EXPECT_EQ(err, src_line(src, "/management/update_files/fw_2.1.img") + "Connect FTP failed\n");
}

// The board's file system may lack /management too: every level is made.
TEST_F(LinkFtp, CreatesEveryMissingLevel)
{
    start_server("elradfmwMT");
    std::string src = make_file("fw.bin", 5000);
    std::string err;
    EXPECT_EQ(upload(src, err), UPDATE_FTP_STORED);
    EXPECT_EQ(err, src_line(src, "/management/update_files/fw.bin"));
    EXPECT_EQ(read_file(home + "/management/update_files/fw.bin"), read_file(src));
}

TEST_F(LinkFtp, LoginRefusedSaysSo)
{
    start_server("elradfmwMT");
    setenv("ORVEL_FTP_PASSWORD", "wrong", 1);
    std::string src = make_file("fw.bin", 100);
    std::string err;
    EXPECT_EQ(upload(src, err), UPDATE_FTP_LOGIN_REFUSED);
    EXPECT_EQ(err, src_line(src, "/management/update_files/fw.bin") +
                       "FTP login as root refused: 530 Authentication failed.\n");
}

// A store the server refuses, for lack of rights (read-only account: the
// directories cannot be made either), for a passing cause (4xx) or for good
// (5xx): the server's own reply says why, on a line of its own, and nothing
// suggests a broken connection.
TEST_F(LinkFtp, StoreRefusedShowsTheServersReply)
{
    const struct {
        const char *perm, *mode, *reply;
    } cases[] = {
        {"elr", "", "550 Not enough privileges."},
        {"elradfmwMT", "refuse:452 Insufficient storage space.", "452 Insufficient storage space."},
        {"elradfmwMT", "refuse:553 Could not create file.", "553 Could not create file."},
    };
    std::string src = make_file("fw.bin", 100);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply);
        server.stop();
        start_server(c.perm, 0, c.mode);
        std::string err;
        EXPECT_EQ(upload(src, err), UPDATE_FTP_STORE_FAILED);
        std::string first = src_line(src, "/management/update_files/fw.bin");
        ASSERT_EQ(err.compare(0, first.size(), first), 0) << err;
        EXPECT_EQ(err.substr(first.size()),
                  std::string("FTP store of /management/update_files/fw.bin failed: ") + c.reply +
                      "\n");
    }
}

// The file counts as stored only when the server's final reply is a success and
// the size it reports is the file's. A server killed or cut off mid-file, one
// that kept less than it was sent, and one that cannot tell the size all fail,
// each with its own line, and say how far the file came.
TEST_F(LinkFtp, StoreCountsOnlyWhenTheWholeFileArrived)
{
    const long long size = 2000000;
    const std::string broke_off = "FTP store of /management/update_files/fw.bin failed: the "
                                  "connection broke off \\(last reply: 1[25][05] [^\n]*\\)";
    const struct {
        const char *name, *mode;
        int limit, kill_after_ms, runs;
        int expected;
        std::string line;  // the last line, a regular expression without its "\n"
        long long arrived; // bytes the transfer reports arrived; -1: fewer than size
    } cases[] = {
        // The kernel's buffers on loopback can hold the whole file before the
        // server dies: how much was sent then says nothing of what arrived.
        {"server killed 2 s into the upload", "", 256 * 1024, 2000, 1, UPDATE_FTP_BROKE_OFF,
         broke_off, -2},
        // Whether the last bytes were still being written or already sent when the
        // connections went, the missing final reply gives it away.
        {"both connections dropped after 1.5 MB", "cut:1500000", 0, 0, 3, UPDATE_FTP_BROKE_OFF,
         broke_off, -1},
        {"server kept only 1 MB and said 226", "short:1000000", 0, 0, 1, UPDATE_FTP_BROKE_OFF,
         "FTP store of /management/update_files/fw.bin: the stored file has 1000000 bytes, not "
         "2000000",
         1000000},
        {"server cannot tell the size", "nosize", 0, 0, 1, UPDATE_FTP_SIZE_UNKNOWN,
         "FTP size check of /management/update_files/fw.bin failed: 502 SIZE not implemented\\.",
         size},
    };
    std::string src = make_file("fw.bin", (size_t)size);
    for (const auto &c : cases) {
        for (int run = 0; run < c.runs; run++) {
            SCOPED_TRACE(std::string(c.name) + " run " + std::to_string(run));
            server.stop();
            start_server("elradfmwMT", c.limit, c.mode);
            std::thread killer;
            if (c.kill_after_ms)
                killer = std::thread([&] {
                    usleep((useconds_t)c.kill_after_ms * 1000);
                    kill(server.pid, SIGKILL);
                });
            std::string err;
            EXPECT_EQ(upload(src, err), c.expected);
            if (killer.joinable()) killer.join();
            EXPECT_TRUE(std::regex_search(err, std::regex("\n" + c.line + "\n$"))) << err;
            long long arrived = -2, total = -2;
            update_by_ftp_transfer(&arrived, &total);
            EXPECT_EQ(total, size);
            if (c.arrived >= 0) {
                EXPECT_EQ(arrived, c.arrived);
            } else if (c.arrived == -1) {
                EXPECT_LT(arrived, size);
            }
        }
    }
}

// The server goes away in the middle of the file: the store fails, and the
// line says the transfer broke off rather than quoting the server's
// go-ahead as if it were a refusal.
TEST_F(LinkFtp, ServerGoneMidTransferSaysItBrokeOff)
{
    start_server("elradfmwMT", 256 * 1024);
    std::string src = make_file("big.bin", 4 << 20);
    const std::string stored = home + "/management/update_files/big.bin";
    std::thread killer([&] {
        struct stat st;
        for (int i = 0; i < 5000; i++) {
            if (stat(stored.c_str(), &st) == 0 && st.st_size > 0) break;
            usleep(1000);
        }
        kill(server.pid, SIGKILL);
    });
    std::string err;
    EXPECT_EQ(upload(src, err), UPDATE_FTP_BROKE_OFF);
    killer.join();
    // The go-ahead is 150 or 125, as the data connection happened to be ready.
    const std::regex line("\nFTP store of /management/update_files/big.bin failed: the "
                          "connection broke off \\(last reply: 1[25][05] [^\n]*\\)\n$");
    EXPECT_TRUE(std::regex_search(err, line)) << err;
}

// The server stops (but keeps its connections) in the middle of the file:
// the upload is given up once the time without progress has passed.
TEST_F(LinkFtp, ServerStoppedMidTransferIsGivenUp)
{
    start_server("elradfmwMT", 256 * 1024);
    link_ftp_stall_ms(1000);
    std::string src = make_file("big.bin", 16 << 20);
    const std::string stored = home + "/management/update_files/big.bin";
    std::thread stopper([&] {
        struct stat st;
        for (int i = 0; i < 5000; i++) {
            if (stat(stored.c_str(), &st) == 0 && st.st_size > 0) break;
            usleep(1000);
        }
        kill(server.pid, SIGSTOP);
    });
    std::string err;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(upload(src, err), UPDATE_FTP_STALLED);
    auto took = std::chrono::steady_clock::now() - t0;
    stopper.join();
    kill(server.pid, SIGCONT);
    EXPECT_LT(took, std::chrono::milliseconds(5000));
    EXPECT_NE(err.find("FTP server stopped answering: upload given up after 1 s without "
                       "progress\n"),
              std::string::npos)
        << err;
}

// A server that takes the connection and then says nothing is given up once
// the time without progress has passed.
TEST_F(LinkFtp, SilentServerIsGivenUp)
{
    start_mute_server();
    link_ftp_stall_ms(1000);
    std::string src = make_file("fw.bin", 100);
    std::string err;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(upload(src, err), UPDATE_FTP_STALLED);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, std::chrono::milliseconds(950));
    EXPECT_LT(took, std::chrono::milliseconds(3000));
    EXPECT_EQ(err, src_line(src, "/management/update_files/fw.bin") +
                       "FTP server stopped answering: upload given up after 1 s without "
                       "progress\n");
}

} // namespace
