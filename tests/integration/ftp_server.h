// A real FTP server for the upload tests: Debian's pyftpdlib on 127.0.0.1:21
// (the tests run in a private network namespace), user "root" with the given
// password and rights in a home directory, failed logins answered at once (the
// library's default waits 3 s), uploads limited to limit bytes a second (0: no
// limit), and, when asked, misbehaving as a server or a network can:
//   "cut:N"     after N bytes of a store, both connections close with no final reply
//   "short:N"   a store keeps only its first N bytes and still reports success (226)
//   "nosize"    SIZE is refused (502)
//   "refuse:R"  STOR is answered with the reply R (e.g. "452 Insufficient storage space.")
//
//   ftp_test::read_file     - a whole file's bytes ("" when it cannot be read)
//   ftp_test::port21_open   - whether something accepts connections on 127.0.0.1:21
//   ftp_test::Server        - the server process: start (waits until it listens), stop
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace ftp_test
{

inline const char SERVER_SCRIPT[] = R"(
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, DTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer
home, password, perm, limit, mode = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
kind, _, arg = mode.partition(":")
authorizer = DummyAuthorizer()
authorizer.add_user("root", password, home, perm=perm)
base_dtp = DTPHandler
if limit:
    ThrottledDTPHandler.read_limit = limit
    base_dtp = ThrottledDTPHandler

class Dtp(base_dtp):
    def handle_read(self):
        if kind == "short" and self.receive and self.file_obj is not None:
            # Takes the bytes off the connection but keeps only the first ones.
            kept = int(arg)
            chunk = self.recv(self.ac_in_buffer_size)
            if not chunk:
                self.transfer_finished = True
                return
            room = kept - self.tot_bytes_received
            self.tot_bytes_received += len(chunk)
            if room > 0:
                self.file_obj.write(chunk[:room])
            return
        base_dtp.handle_read(self)
        if kind == "cut" and self.receive and not self._closed and self.tot_bytes_received >= int(arg):
            self.file_obj.flush()
            self.cmd_channel.close()
    handle_read_event = handle_read

class Handler(FTPHandler):
    def ftp_SIZE(self, path):
        if kind == "nosize":
            self.respond("502 SIZE not implemented.")
            return
        return FTPHandler.ftp_SIZE(self, path)
    def ftp_STOR(self, file, mode="w"):
        if kind == "refuse":
            self.respond(arg)
            return
        return FTPHandler.ftp_STOR(self, file, mode)

Handler.authorizer = authorizer
Handler.auth_failed_timeout = 0
Handler.dtp_handler = Dtp
FTPServer(("127.0.0.1", 21), Handler).serve_forever()
)";

inline std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline bool port21_open()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(21);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, (sockaddr *)&a, sizeof a) == 0;
    close(fd);
    return ok;
}

class Server
{
  public:
    ~Server() { stop(); }

    // Starts the server for home, its script and log kept in dir; fails the
    // test when it is not listening within 10 s.
    ::testing::AssertionResult start(const std::string &dir, const std::string &home,
                                     const char *password, const char *perm = "elradfmwMT",
                                     int limit = 0, const std::string &mode = "")
    {
        // Everything the child needs is made before fork: other threads may hold locks.
        const std::string script = dir + "/server.py", log_path = dir + "/server.log";
        const std::string limit_text = std::to_string(limit);
        std::ofstream(script) << SERVER_SCRIPT;
        pid = fork();
        if (pid < 0) return ::testing::AssertionFailure() << "fork failed";
        if (pid == 0) {
            int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(log, 1);
            dup2(log, 2);
            execl("/usr/bin/python3", "python3", script.c_str(), home.c_str(), password, perm,
                  limit_text.c_str(), mode.c_str(), (char *)nullptr);
            _exit(127);
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!port21_open()) {
            if (std::chrono::steady_clock::now() > deadline)
                return ::testing::AssertionFailure()
                       << "FTP server did not start: " << read_file(log_path);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return ::testing::AssertionSuccess();
    }

    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }

    pid_t pid = -1;
};

} // namespace ftp_test
