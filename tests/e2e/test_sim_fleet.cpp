// The simulator as a fleet (--boards): each board on its own address with its own state,
// faults for one board of many, and each board's own FTP server and install.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "harness.h"

namespace
{

// One request to addr:3100 and the reply with its sender, if one comes in time.
bool exchange(UdpPeer &peer, const char *addr, const Bytes &req, Bytes &reply, std::string &from,
              int timeout_ms = 1000)
{
    if (!peer.send_to(addr, 3100, req)) return false;
    int port = 0;
    bool got = peer.recv(reply, timeout_ms, &from, &port);
    if (got) from += ":" + std::to_string(port);
    return got;
}

// The log lines of one board of a fleet that start with what (after the "[ADDR] " tag).
std::vector<std::string> board_lines(const SimProcess &sim, const std::string &addr,
                                     const std::string &what)
{
    std::vector<std::string> out;
    const std::string prefix = "[" + addr + "] " + what;
    for (const auto &l : sim.log())
        if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
    return out;
}

// board_lines once at least n are there (the log arrives through a pipe), or after 2 s.
std::vector<std::string> wait_board_lines(const SimProcess &sim, const std::string &addr,
                                          const std::string &what, size_t n)
{
    const long long deadline = now_ms() + 2000;
    auto lines = board_lines(sim, addr, what);
    while (lines.size() < n && now_ms() < deadline) {
        sleep_ms(20);
        lines = board_lines(sim, addr, what);
    }
    return lines;
}

std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string sysinfo_name(const Bytes &r)
{
    std::string s(r.begin() + 4 + 119, r.begin() + 4 + 149);
    return s.substr(0, s.find('\0'));
}

} // namespace

TEST(SimFleet, BoardsAnswerOnTheirOwnAddressesWithTheirOwnState)
{
    UdpPeer listener("127.0.0.1", 30003);
    ASSERT_TRUE(listener.ok());
    SimProcess sim({"--boards", "3", "--fault-board", "127.0.0.3:silent"});
    ASSERT_TRUE(sim.ok());
    EXPECT_EQ(sim.first_line, "udp 127.0.0.2:3100");

    // Every board announces itself from its own address, the silent one too.
    std::set<std::string> announced;
    Bytes d;
    std::string addr;
    while (announced.size() < 3 && listener.recv(d, 1500, &addr))
        announced.insert(addr);
    EXPECT_EQ(announced, (std::set<std::string>{"127.0.0.2", "127.0.0.3", "127.0.0.4"}));

    UdpPeer peer;
    Bytes r;
    std::string from;
    // Board 2 changes its frame rate; board 4 keeps its own.
    ASSERT_TRUE(exchange(peer, "127.0.0.2", frame(49, bytes("03011900")), r, from));
    EXPECT_EQ(from, "127.0.0.2:3100");
    ASSERT_TRUE(exchange(peer, "127.0.0.2", frame(50, {3}), r, from));
    EXPECT_EQ(r, frame(50, bytes("03011900")));
    ASSERT_TRUE(exchange(peer, "127.0.0.4", frame(50, {3}), r, from));
    EXPECT_EQ(from, "127.0.0.4:3100");
    EXPECT_EQ(r, frame(50, bytes("03001E00")));
    EXPECT_FALSE(exchange(peer, "127.0.0.3", frame(50, {3}), r, from, 300)) << hex(r);

    // Each tells itself apart in its records.
    ASSERT_TRUE(exchange(peer, "127.0.0.2", frame(113), r, from));
    EXPECT_EQ(sysinfo_name(r), "orvel-sim-1");
    ASSERT_TRUE(exchange(peer, "127.0.0.4", frame(113), r, from));
    EXPECT_EQ(sysinfo_name(r), "orvel-sim-3");
    EXPECT_EQ(std::string(r.begin() + 4 + 98, r.begin() + 4 + 115), "02:4F:52:56:02:00");

    // Each board logs its own requests.
    EXPECT_EQ(wait_board_lines(sim, "127.0.0.2", "rx ", 3).size(), 3u);
    EXPECT_EQ(wait_board_lines(sim, "127.0.0.3", "rx ", 1).size(), 1u);
    EXPECT_EQ(wait_board_lines(sim, "127.0.0.4", "rx ", 2).size(), 2u);
    EXPECT_EQ(board_lines(sim, "127.0.0.3", "tx ").size(), 0u);
}

// The real tool against a fleet whose second board NAKs everything: the other boards
// answer it normally, each request reaches only the board selected.
TEST(SimFleet, OneBoardRefusesEverythingTheOthersAnswer)
{
    SimProcess sim({"--no-announce", "--address", "127.0.0.5", "--boards", "3", "--fault-board",
                    "127.0.0.6:nak"});
    ASSERT_TRUE(sim.ok());
    EXPECT_EQ(sim.first_line, "udp 127.0.0.5:3100");
    ToolResult r = run_tool("select \"127.0.0.5\"\ngfrmrate 1\nselect \"127.0.0.6\"\ngfrmrate 1\n"
                            "select \"127.0.0.7\"\ngfrmrate 1\n");
    EXPECT_FALSE(r.timed_out);
    // What the tool shows for the refusing board is the tool's own tests' concern.
    EXPECT_GE(count_of(r.out, "get frate mux(1),mode(0),time_laps(30)"), 2u) << r.out;
    for (const char *a : {"127.0.0.5", "127.0.0.6", "127.0.0.7"})
        EXPECT_EQ(wait_board_lines(sim, a, "rx 50: ", 1).size(), 1u) << a;
    ASSERT_EQ(wait_board_lines(sim, "127.0.0.6", "tx 50: ", 1).size(), 1u);
    EXPECT_EQ(board_lines(sim, "127.0.0.6", "tx 50: ")[0],
              "[127.0.0.6] tx 50: " + hex(bytes("A5FFA503CC3200")));
}

// Each board has its own FTP server on its own address; the tool's update of one board
// stores the image there byte for byte and installs it on that board only.
TEST(SimFleet, EachBoardUpdatesFromItsOwnFtpServer)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string ftp = dir.path + "/ftp", image = dir.path + "/fw.bin";
    std::string content;
    for (int i = 0; i < 70000; i++)
        content += static_cast<char>(i * 7 % 251);
    std::ofstream(image, std::ios::binary) << content;

    SimProcess sim({"--no-announce", "--boards", "2", "--ftp", ftp, "--update-status", "1,0"});
    ASSERT_TRUE(sim.ok());
    ToolResult r = run_tool("select \"127.0.0.3\"\nupdate \"" + image + "\"\n", 60000);
    EXPECT_FALSE(r.timed_out);
    EXPECT_NE(r.out.find("Update finish...\n"), std::string::npos) << r.err << r.out;
    const std::string stored = read_file(ftp + "/127.0.0.3/management/update_files/fw.bin");
    EXPECT_TRUE(stored == content) << stored.size() << " bytes stored";
    struct stat st {
    };
    EXPECT_NE(stat((ftp + "/127.0.0.2/management/update_files/fw.bin").c_str(), &st), 0)
        << "board 2 got an upload";
    auto started = wait_board_lines(sim, "127.0.0.3", "board: update started", 1);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], "[127.0.0.3] board: update started with fw.bin (70000 bytes)");
    EXPECT_EQ(wait_board_lines(sim, "127.0.0.3", "rx 251: ", 1).size(), 1u);
    EXPECT_EQ(board_lines(sim, "127.0.0.2", "rx ").size(), 0u);

    // A board with nothing uploaded refuses the install request.
    UdpPeer peer;
    Bytes reply;
    std::string from;
    ASSERT_TRUE(exchange(peer, "127.0.0.2", frame(251), reply, from));
    EXPECT_EQ(reply, bytes("A5FF6E03CCFB00")) << hex(reply);
}
