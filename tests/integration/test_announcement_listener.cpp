// The announcement listener against "list": many boards announcing while the
// table is read from the console thread (run under ThreadSanitizer this shows
// whether the two sides are guarded against each other), the listing sorted
// by address and indexed from 0, and the listener leaving when asked.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app.h"
#include "fake_board.h" // private network namespace with loopback up

namespace
{

int bound_udp(const std::string &addr)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

TEST(AppListener, RecordsEverySenderSortedWhileListReads)
{
    ASSERT_TRUE(fake::private_network_ready);
    AnnouncementListener listener(nullptr);
    listener.start(QThread::InheritPriority);

    // Senders announce in descending order, 127.0.0.20 first; ".10" sorts
    // after ".9" numerically, which a text sort would get wrong.
    std::vector<int> senders;
    std::string expected;
    for (int host = 20; host >= 2; host--) {
        int fd = bound_udp("127.0.0." + std::to_string(host));
        ASSERT_GE(fd, 0);
        senders.push_back(fd);
    }
    for (int host = 2, index = 0; host <= 20; host++, index++)
        expected += std::to_string(index) + " ip[127.0.0." + std::to_string(host) + "]\n";

    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    dest.sin_port = htons(30003);
    dest.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string listed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (listed != expected && std::chrono::steady_clock::now() < deadline) {
        for (int fd : senders)
            sendto(fd, "orvel", 5, 0, reinterpret_cast<sockaddr *>(&dest), sizeof dest);
        testing::internal::CaptureStdout();
        cli_list(nullptr, nullptr);
        listed = testing::internal::GetCapturedStdout();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(listed, expected);

    // The listener sleeps until a datagram comes; stop() wakes it to end.
    listener.stop();
    EXPECT_TRUE(listener.wait(3000));
    for (int fd : senders)
        close(fd);
}

} // namespace
