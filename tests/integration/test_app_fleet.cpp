// How a fleet run starts its workers: forked copies of this process, so at
// each fork no other thread may run (not even the listener that --all
// started), and the workers that ended are reaped before the next is forked,
// however many --jobs allows at once.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_fleet.h"
#include "app_main.h"
#include "app_options.h"
#include "fake_board.h" // private network namespace with loopback up
#include "osproc.h"

namespace
{

int forks = 0;
int most_threads = 0;
int most_zombies = 0;

// Children of this process that ended and were not reaped yet.
int zombie_children()
{
    int zombies = 0;
    DIR *dir = opendir("/proc");
    if (dir == nullptr) return -1;
    const std::string parent = std::to_string(getpid());
    for (struct dirent *e; (e = readdir(dir)) != nullptr;) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
        std::string stat;
        std::getline(in, stat);
        // "pid (name) state ppid ...": the name may hold spaces, so read after its ')'.
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && state == 'Z' &&
            std::to_string(ppid) == parent)
            zombies++;
    }
    closedir(dir);
    return zombies;
}

void at_fork()
{
    forks++;
    most_threads = std::max(most_threads, OS_ThreadCount());
    most_zombies = std::max(most_zombies, zombie_children());
}

class FleetFork : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake::private_network_ready);
        forks = most_threads = most_zombies = 0;
        OS_SetForkHook(at_fork);
    }
    void TearDown() override { OS_SetForkHook(nullptr); }

    // Runs the fleet, by default with the statement that needs no answer from a board.
    int run(app_options_t o, const std::string &statements = "; nothing for the board")
    {
        o.commands = {statements};
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int status = app_fleet_run(o);
        summary = testing::internal::GetCapturedStdout();
        failures = testing::internal::GetCapturedStderr();
        return status;
    }
    std::string summary, failures;
};

TEST_F(FleetFork, AllStopsTheListenerBeforeItForks)
{
    ASSERT_EQ(OS_ThreadCount(), 1);
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(30003);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    // The listener is started by the first look; the board announces until it is heard.
    std::vector<unsigned int> heard;
    for (int i = 0; i < 100 && heard.empty(); i++) {
        heard = app_heard_boards(0.02);
        sendto(fd, "orvel", 5, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    }
    close(fd);
    ASSERT_EQ(heard.size(), 1u);
    ASSERT_GE(OS_ThreadCount(), 2); // the listener runs

    app_options_t o;
    o.all = true;
    o.all_seconds = 0.05;
    run(o);
    EXPECT_NE(summary.find("127.0.0.2"), std::string::npos) << summary;
    EXPECT_EQ(forks, 1);
    EXPECT_EQ(most_threads, 1);
}

TEST_F(FleetFork, EndedWorkersAreReapedBeforeTheNextFork)
{
    // Far more jobs than boards: the workers are all started in one go,
    // while the first ones already end.
    app_options_t o;
    for (int host = 2; host < 62; host++)
        o.boards.push_back("127.0.0." + std::to_string(host));
    o.jobs = 1000;
    run(o);
    EXPECT_NE(summary.find("60 boards:"), std::string::npos) << summary;
    EXPECT_EQ(forks, 60);
    EXPECT_LE(most_zombies, 5) << "of 60";
    EXPECT_EQ(zombie_children(), 0);
}

TEST_F(FleetFork, EachBoardAWorkerRunsStartsAfresh)
{
    // One worker runs both boards. The first leaves behind a variable, a failed
    // statement and a selection on the serial line; the second must start as
    // the first did.
    int master = -1, slave = -1;
    char line[128];
    ASSERT_EQ(openpty(&master, &slave, line, nullptr, nullptr), 0);
    app_options_t o;
    o.boards = {"127.0.0.2", "127.0.0.3"};
    o.jobs = 1;
    EXPECT_EQ(run(o, std::string("board\nprint left\nleft = 1\nuart_select \"") + line + "\""), 1);
    close(slave);
    close(master);
    EXPECT_EQ(forks, 1);
    for (const std::string board : {"127.0.0.2", "127.0.0.3"}) {
        const std::string prefix = "[" + board + "] ";
        // Its first line: where its commands went before its own statements chose.
        const size_t first = summary.find(prefix);
        ASSERT_NE(first, std::string::npos) << summary;
        const std::string udp = prefix + "Board " + board + ", UDP port 3100\n";
        EXPECT_EQ(summary.compare(first, udp.size(), udp), 0) << summary;
        // "left" had no value, and that was its one failed statement.
        EXPECT_NE(failures.find(prefix + "-c 1: print: \"left\" has no value"), std::string::npos)
            << failures;
        std::smatch row;
        EXPECT_TRUE(std::regex_search(summary, row, std::regex("\n" + board + R"( +failed +1 )")))
            << summary;
    }
    EXPECT_NE(summary.find("2 boards: 0 ok, 2 failed"), std::string::npos) << summary;
}

} // namespace
