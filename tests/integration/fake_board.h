// fake_board: an in-process stand-in for the board's control service, for integration
// tests that drive the device API through the real control link. The messages and
// scripted answers are fake_reply.h's.
//
//   fake::private_network  - moves the process into its own network namespace, lo up
//   fake::board            - answers requests on UDP 127.0.0.1:3100 from a script, one
//                            reply per request, and records every request
//
// Including this header puts the test executable into a private network namespace before
// any test runs (ports 3100 and 21 are fixed, and tests must never meet the host's network).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_reply.h"
#include "netns.h"

namespace fake
{

// Runs once, before main (the static initializer below), while no other thread exists.
// Returns the result of the first call; later calls only report it.
inline bool private_network()
{
    static const bool entered = netns::enter_private("fake_board");
    return entered;
}

inline const bool private_network_ready = private_network();

class board
{
  public:
    ~board() { stop(); }

    // Serves 127.0.0.1:port; false when the port cannot be bound.
    bool start(unsigned short port = 3100)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd_, (sockaddr *)&a, sizeof a) != 0) {
            close(fd_);
            fd_ = -1;
            return false;
        }
        thread_ = std::thread([this] { run(); });
        return true;
    }

    void stop()
    {
        if (thread_.joinable()) {
            quit_ = true;
            thread_.join();
        }
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

    // Appends answers; each request takes the next one, an empty script is silence.
    void script(const std::vector<reply> &replies)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        script_.insert(script_.end(), replies.begin(), replies.end());
    }

    // The source port of every request, in order.
    std::vector<int> ports()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return ports_;
    }

    std::vector<bytes> requests()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.clear();
        ports_.clear();
        script_.clear();
    }

  private:
    struct due_send {
        long long at_ms;
        bytes data;
        sockaddr_in to;
    };

    static long long now_ms()
    {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
    }

    // Sends what is due; how long until the next one (at most 20 ms).
    int send_due()
    {
        long long now = now_ms();
        int wait = 20;
        for (size_t i = 0; i < due_.size();) {
            if (due_[i].at_ms <= now) {
                sendto(fd_, due_[i].data.data(), due_[i].data.size(), 0,
                       (const sockaddr *)&due_[i].to, sizeof due_[i].to);
                due_.erase(due_.begin() + (long)i);
                continue;
            }
            if (due_[i].at_ms - now < wait) wait = (int)(due_[i].at_ms - now);
            i++;
        }
        return wait;
    }

    void run()
    {
        while (!quit_) {
            int wait = send_due();
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, wait) <= 0) continue;
            unsigned char buf[4096];
            sockaddr_in from{};
            socklen_t from_len = sizeof from;
            ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, (sockaddr *)&from, &from_len);
            if (n > 0) answer(bytes(buf, buf + n), from);
        }
    }

    void answer(const bytes &request, const sockaddr_in &from)
    {
        reply r = {reply::SILENCE, {}};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(request);
            ports_.push_back(ntohs(from.sin_port));
            if (!script_.empty()) {
                r = script_.front();
                script_.pop_front();
            }
        }
        bytes out;
        switch (r.kind) {
        case reply::APP:
            out = message(request[1], r.data);
            break;
        case reply::ACK:
            out = ack_message(request[1], 0xBB);
            break;
        case reply::NAK:
            out = ack_message(request[1], 0xCC);
            break;
        case reply::RAW:
            out = r.data;
            break;
        case reply::SILENCE:
            return;
        }
        long long at = now_ms() + r.delay_ms;
        for (const bytes &b : r.before)
            due_.push_back({at, b, from});
        due_.push_back({at, out, from});
        if (r.copy_ms >= 0) due_.push_back({at + r.copy_ms, out, from});
        send_due();
    }

    int fd_ = -1;
    std::atomic<bool> quit_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::deque<reply> script_;
    std::vector<due_send> due_; // only the board's thread touches it
    std::vector<bytes> requests_;
    std::vector<int> ports_;
};

} // namespace fake
