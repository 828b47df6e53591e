// Command-line runs of orvel-test (or any program of the build) for the e2e tests of
// the options and of fleet runs: arguments, extra environment, standard input given as
// text, stdout and stderr collected separately while the program runs.
//
//   CliRun run(args, env, input)   starts ORVEL_BIN_DIR/orvel-test with args
//   run.out(), run.err()           what it printed so far
//   run.wait_out(text, ms)         waits until stdout contains text
//   run.signal(sig)                sends a signal to the program
//   run.finish(ms)                 waits for the end (SIGKILL after ms): the ToolResult
//   cli(args, env, input)          start and finish in one call
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

extern char **environ;

class CliRun
{
  public:
    explicit CliRun(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
                    const std::string &input = "",
                    const std::string &program = std::string(ORVEL_BIN_DIR) + "/orvel-test")
    {
        int in_p[2], out_p[2], err_p[2];
        if (pipe2(in_p, O_CLOEXEC) != 0 || pipe2(out_p, O_CLOEXEC) != 0 ||
            pipe2(err_p, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe: " << strerror(errno);
            return;
        }
        std::vector<std::string> argv_s = {program};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<std::string> env_s;
        for (char **e = environ; *e != nullptr; e++) {
            std::string entry = *e;
            bool replaced = false;
            for (const std::string &x : env)
                if (entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
            if (!replaced) env_s.push_back(entry);
        }
        env_s.insert(env_s.end(), env.begin(), env.end());
        std::vector<char *> argv, envp;
        for (std::string &a : argv_s)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        for (std::string &a : env_s)
            envp.push_back(&a[0]);
        envp.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            // As a shell starts a program in the foreground: Ctrl-C (SIGINT) reaches
            // it with its default action, whatever the test runner had set.
            ::signal(SIGINT, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            dup2(in_p[0], 0);
            dup2(out_p[1], 1);
            dup2(err_p[1], 2);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(in_p[0]);
        close(out_p[1]);
        close(err_p[1]);
        ::signal(SIGPIPE, SIG_IGN);
        if (!input.empty()) {
            ssize_t ignored = write(in_p[1], input.data(), input.size());
            (void)ignored;
        }
        close(in_p[1]);
        out_fd_ = out_p[0];
        err_fd_ = err_p[0];
        thread_ = std::thread([this] { reader(); });
    }
    ~CliRun()
    {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (thread_.joinable()) thread_.join();
    }
    CliRun(const CliRun &) = delete;
    CliRun &operator=(const CliRun &) = delete;

    pid_t pid() const { return pid_; }
    std::string out() const
    {
        std::lock_guard<std::mutex> g(mu_);
        return out_;
    }
    std::string err() const
    {
        std::lock_guard<std::mutex> g(mu_);
        return err_;
    }
    bool wait_out(const std::string &text, int timeout_ms)
    {
        long long end = now_ms() + timeout_ms;
        while (now_ms() < end) {
            if (out().find(text) != std::string::npos) return true;
            sleep_ms(20);
        }
        return false;
    }
    void signal(int sig)
    {
        if (pid_ > 0 && !reaped_) kill(pid_, sig);
    }
    ToolResult finish(int timeout_ms = 30000)
    {
        ToolResult r;
        long long end = now_ms() + timeout_ms;
        int st = 0;
        while (pid_ > 0 && !reaped_) {
            pid_t w = waitpid(pid_, &st, WNOHANG);
            if (w == pid_) {
                reaped_ = true;
                break;
            }
            if (now_ms() > end) {
                r.timed_out = true;
                kill(pid_, SIGKILL);
                waitpid(pid_, &st, 0);
                reaped_ = true;
                break;
            }
            sleep_ms(10);
        }
        if (thread_.joinable()) thread_.join();
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        r.out = out();
        r.err = err();
        return r;
    }

  private:
    void reader()
    {
        char buf[4096];
        while (out_fd_ >= 0 || err_fd_ >= 0) {
            pollfd p[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
            if (poll(p, 2, 200) <= 0) continue;
            for (int i = 0; i < 2; i++) {
                int &fd = i == 0 ? out_fd_ : err_fd_;
                if (fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t k = read(fd, buf, sizeof buf);
                if (k > 0) {
                    std::lock_guard<std::mutex> g(mu_);
                    (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(k));
                } else if (k == 0 || errno != EINTR) {
                    close(fd);
                    fd = -1;
                }
            }
        }
    }
    pid_t pid_ = -1;
    bool reaped_ = false;
    int out_fd_ = -1, err_fd_ = -1;
    std::thread thread_;
    mutable std::mutex mu_;
    std::string out_, err_;
};

inline ToolResult cli(const std::vector<std::string> &args,
                      const std::vector<std::string> &env = {}, const std::string &input = "",
                      int timeout_ms = 30000)
{
    CliRun run(args, env, input);
    return run.finish(timeout_ms);
}
