// "list" typed again and again while the listener records a flood of
// announcements: the console thread copies the board table while the listener
// thread inserts into it. In the ThreadSanitizer build (build-tsan) this is
// the proof that the two sides are guarded against each other: a race would
// be reported on the tool's stderr and end it with a non-zero status. In every
// build it checks that "list" keeps answering during the flood and then shows
// every sender once, in address order.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace
{

// UDP sockets bound to 127.0.30.1, 127.0.30.2, ...: each one a board.
struct Boards {
    explicit Boards(int count)
    {
        for (int i = 0; i < count; i++) {
            int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_addr.s_addr = htonl(address(i));
            if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
                close(fd);
                fd = -1;
            }
            fds.push_back(fd);
        }
    }
    ~Boards()
    {
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
    static unsigned int address(int i) { return (127u << 24) | (30u << 8) | (unsigned)(i + 1); }

    bool ok() const
    {
        for (int fd : fds)
            if (fd < 0) return false;
        return true;
    }
    // One announcement from every board, in short bursts the listener's
    // socket buffer holds even when the listener runs slowly (as it does
    // under ThreadSanitizer).
    void announce_all()
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(30003);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (size_t i = 0; i < fds.size(); i++) {
            sendto(fds[i], "orvel", 5, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
            if (i % 20 == 19) sleep_ms(1);
        }
    }

    std::vector<int> fds;
};

TEST(TsanList, ListAnswersDuringAnnouncementFloodAndShowsEverySenderOnce)
{
    const int boards_count = 200, rounds = 10;
    Boards boards(boards_count);
    ASSERT_TRUE(boards.ok());
    PtyTool tool;
    ASSERT_TRUE(tool.ok());
    tool.read_until(PROMPT);

    std::atomic<bool> done{false};
    std::thread flood([&] {
        for (int round = 0; round < rounds; round++)
            boards.announce_all();
        done = true;
    });
    int lists = 0;
    while (!done || lists < 5) {
        tool.send("list\r");
        const std::string screen = tool.read_until(PROMPT, 10000);
        lists++;
        const bool answered = ends_with(screen, PROMPT);
        EXPECT_TRUE(answered) << "list number " << lists << " not answered during the flood";
        if (!answered) break;
    }
    flood.join();

    std::string expected;
    for (int i = 0; i < boards_count; i++) {
        in_addr a{htonl(Boards::address(i))};
        char line[48];
        snprintf(line, sizeof line, "%d ip[%s]\n", i, inet_ntoa(a));
        expected += line;
    }
    // The whole listing comes before the next prompt; announce again in case
    // the kernel dropped every datagram of some board.
    std::string listed;
    for (int attempt = 0; attempt < 20 && listed != expected; attempt++) {
        const size_t before = tool.screen().size();
        tool.send("list\r");
        tool.read_until(PROMPT, 10000);
        // The listing is the command's result, on the terminal before the next prompt.
        listed.clear();
        for (const std::string &line : split_lines(tool.screen().substr(before)))
            if (line.find(" ip[") != std::string::npos) listed += line + "\n";
        if (listed != expected) {
            boards.announce_all();
            sleep_ms(100);
        }
    }
    EXPECT_EQ(listed, expected);

    tool.send("exit\r");
    EXPECT_EQ(tool.wait_exit(10000), 0);
    EXPECT_TRUE(no_sanitizer_report(tool.err()));
}

} // namespace
