// Serial port over a pseudo-terminal pair: the test writes the master side,
// the port under test opens the slave and its reader fills the ring.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "diag_line.h"
#include "uart.h"

namespace
{

struct Pty {
    int master = -1;
    std::string slave;
    Pty()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) slave = ptsname(master);
    }
    ~Pty() { close_master(); }
    void close_master()
    {
        if (master >= 0) close(master);
        master = -1;
    }
    void write_all(const void *p, size_t n)
    {
        const char *c = static_cast<const char *>(p);
        while (n > 0) {
            ssize_t w = write(master, c, n);
            ASSERT_GT(w, 0);
            c += w;
            n -= (size_t)w;
        }
    }
};

long long now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

long long cpu_us()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

int thread_count()
{
    int n = 0;
    DIR *d = opendir("/proc/self/task");
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') n++;
    closedir(d);
    return n;
}

// Waits until the ring holds `want` bytes; the count reached.
int wait_for_size(UART_Handle_t h, int want, int limit_ms = 2000)
{
    long long end = now_ms() + limit_ms;
    int n;
    while ((n = UART_GetSize_buff(h)) < want && now_ms() < end)
        usleep(2000);
    return n;
}

class UartPty : public ::testing::Test
{
  protected:
    Pty pty;
    UART_Handle_t h = nullptr;
    void SetUp() override
    {
        ASSERT_FALSE(pty.slave.empty());
        h = UART_Open(pty.slave.c_str(), 115200);
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override { UART_Close(h); }
};

TEST_F(UartPty, ReplyInTwoPiecesArrivesWhole)
{
    const unsigned char reply[10] = {0xA5, 0x0A, 0x00, 0x06, 0x11, 0x13, 0x0D, 0x0A, 0x00, 0xFF};
    pty.write_all(reply, 4);
    usleep(50000);
    pty.write_all(reply + 4, 6);
    EXPECT_EQ(wait_for_size(h, 10), 10);
    unsigned char got[10] = {};
    EXPECT_EQ(UART_read_buff(h, got, 10), 10);
    EXPECT_EQ(0, memcmp(got, reply, 10));
    EXPECT_EQ(UART_GetSize_buff(h), 0);
}

TEST_F(UartPty, WriteReachesTheLineUnchanged)
{
    const unsigned char req[6] = {0xA5, 0x32, 0xD8, 0x01, 0x0A, 0x0D};
    EXPECT_EQ(UART_write_buffer_timeout(h, req, 6, 0), 6);
    unsigned char got[6] = {};
    size_t have = 0;
    long long end = now_ms() + 2000;
    while (have < 6 && now_ms() < end) {
        pollfd p = {pty.master, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            ssize_t n = read(pty.master, got + have, 6 - have);
            if (n > 0) have += (size_t)n;
        }
    }
    ASSERT_EQ(have, 6u);
    EXPECT_EQ(0, memcmp(got, req, 6));
}

TEST_F(UartPty, IdleOpenPortCostsNoCpu)
{
    usleep(50000);
    long long c0 = cpu_us();
    usleep(1000000);
    long long used = cpu_us() - c0;
    EXPECT_LT(used, 20000) << "microseconds of CPU in one idle second";
}

TEST_F(UartPty, FullRingStopsReadingWithoutLosingBytes)
{
    // More than the ring holds: the reader has to stop at a full ring and the
    // rest waits in the terminal's queue until room is made.
    const size_t total = UART_RING_SIZE + 20000;
    std::vector<unsigned char> data(total);
    for (size_t i = 0; i < total; i++)
        data[i] = (unsigned char)(i * 131 + i / 251);
    std::thread writer([&] { pty.write_all(data.data(), total); });

    EXPECT_EQ(wait_for_size(h, UART_RING_SIZE, 10000), UART_RING_SIZE);
    long long c0 = cpu_us();
    usleep(200000);
    EXPECT_LT(cpu_us() - c0, 50000) << "reader spins on a full ring";
    EXPECT_EQ(UART_GetSize_buff(h), UART_RING_SIZE);

    std::vector<unsigned char> got(total);
    ASSERT_EQ(UART_read_buff(h, got.data(), UART_RING_SIZE), UART_RING_SIZE);
    EXPECT_EQ(wait_for_size(h, 20000, 5000), 20000);
    ASSERT_EQ(UART_read_buff(h, got.data() + UART_RING_SIZE, 20000), 20000);
    writer.join();
    EXPECT_TRUE(got == data);
}

// What the presence hook was told, in order: "-path" gone, "+path" back.
std::mutex presence_mu;
std::vector<std::string> presence_events;
void record_presence(const char *path, int present)
{
    std::lock_guard<std::mutex> g(presence_mu);
    presence_events.push_back((present ? "+" : "-") + std::string(path));
}
std::vector<std::string> presence_seen()
{
    std::lock_guard<std::mutex> g(presence_mu);
    return presence_events;
}

bool wait_alive(UART_Handle_t h, int want, int limit_ms = 2000)
{
    long long end = now_ms() + limit_ms;
    while (UART_IsAlive(h) != want && now_ms() < end)
        usleep(2000);
    return UART_IsAlive(h) == want;
}

TEST_F(UartPty, DeviceGoneIsToldToTheHookAndWritesFailQuietly)
{
    UART_SetPresenceHook(record_presence);
    presence_events.clear();
    const unsigned char tail[3] = {1, 2, 3};
    pty.write_all(tail, 3);
    EXPECT_EQ(wait_for_size(h, 3), 3);

    // Holding the far end keeps the terminal's number from being handed to a test
    // running beside this one, whose new terminal would be this port coming back.
    int pin = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
    testing::internal::CaptureStderr();
    pty.close_master();
    EXPECT_TRUE(wait_alive(h, 0));
    long long c0 = cpu_us();
    usleep(200000);
    EXPECT_LT(cpu_us() - c0, 20000) << "something spins after the device went away";

    // Sending now fails at once; the bytes that came before the loss are
    // still there to read. Nothing is printed here: the caller says it.
    const unsigned char req[4] = {0xA5, 0x0A, 0xAF, 0x00};
    EXPECT_EQ(UART_write_buffer_timeout(h, req, 4, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(presence_seen(), std::vector<std::string>{"-" + pty.slave});
    EXPECT_EQ(UART_GetSize_buff(h), 3);
    UART_SetPresenceHook(nullptr);
    if (pin >= 0) close(pin);
}

// The board behind a stable name is unplugged (its terminal closed, the link
// removed) and plugged back as a new terminal behind the same link.
TEST(UartReplug, SamePathIsReopenedAndReadAgain)
{
    char dir[] = "/tmp/orvel-uart-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/usb-board-if00";
    auto first = std::make_unique<Pty>();
    ASSERT_EQ(symlink(first->slave.c_str(), link.c_str()), 0);
    UART_SetPresenceHook(record_presence);
    presence_events.clear();
    UART_Handle_t h = UART_Open(link.c_str(), 115200);
    ASSERT_NE(h, nullptr);

    first->close_master();
    unlink(link.c_str());
    ASSERT_TRUE(wait_alive(h, 0));
    EXPECT_EQ(UART_WaitPresent(h, 100), 0);
    // Gone, the port costs nothing while it waits.
    long long c0 = cpu_us();
    usleep(300000);
    EXPECT_LT(cpu_us() - c0, 20000);

    Pty second;
    ASSERT_EQ(symlink(second.slave.c_str(), link.c_str()), 0);
    long long t0 = now_ms();
    EXPECT_EQ(UART_WaitPresent(h, 3000), 1);
    // The folder watch sees the new link at once, not at the next slow look.
    EXPECT_LT(now_ms() - t0, 800);
    EXPECT_EQ(presence_seen(), (std::vector<std::string>{"-" + link, "+" + link}));

    const unsigned char reply[5] = {0xA5, 0x0B, 0xB0, 0x00, 0x00};
    second.write_all(reply, 5);
    EXPECT_EQ(wait_for_size(h, 5), 5);
    const unsigned char req[4] = {0xA5, 0x0A, 0xAF, 0x00};
    EXPECT_EQ(UART_write_buffer_timeout(h, req, 4, 0), 4);
    unsigned char got[4] = {};
    size_t have = 0;
    long long end = now_ms() + 2000;
    while (have < 4 && now_ms() < end) {
        pollfd p = {second.master, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            ssize_t n = read(second.master, got + have, 4 - have);
            if (n > 0) have += (size_t)n;
        }
    }
    EXPECT_EQ(have, 4u);
    EXPECT_EQ(0, memcmp(got, req, 4));

    UART_Close(h);
    UART_SetPresenceHook(nullptr);
    unlink(link.c_str());
    rmdir(dir);
}

TEST_F(UartPty, SecondOpenOfTheSamePortIsRefused)
{
    EXPECT_EQ(UART_Open(pty.slave.c_str(), 115200), nullptr);
}

TEST(Uart, OpenFailuresReturnNullAndStartNoTask)
{
    Pty pty;
    int before = thread_count();
    const char *missing[] = {"/dev/orvel-no-such-port", "orvel-no-such-port", "", "/dev/null"};
    for (const char *dev : missing)
        EXPECT_EQ(UART_Open(dev, 115200), nullptr) << dev;
    EXPECT_EQ(UART_Open(nullptr, 115200), nullptr);
    EXPECT_EQ(UART_Open(pty.slave.c_str(), 12345), nullptr) << "speed the line cannot do";
    EXPECT_EQ(thread_count(), before);
}

TEST(Uart, NameWithoutSlashIsOpenedUnderDev)
{
    // /dev/ptmx always exists and is a terminal, so the bare name must work.
    UART_Handle_t h = UART_Open("ptmx", 115200);
    EXPECT_NE(h, nullptr);
    UART_Close(h);
}

TEST(Uart, NullHandle)
{
    unsigned char b[4] = {};
    testing::internal::CaptureStderr();
    EXPECT_EQ(UART_write_buffer_timeout(nullptr, b, 4, 0), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(is_diag(err, "UART_write_buffer_timeout", " error write buffer\n")) << err;
    EXPECT_EQ(UART_GetSize_buff(nullptr), 0);
    EXPECT_EQ(UART_readBuff(nullptr, b, 4), 0);
    EXPECT_EQ(UART_IsAlive(nullptr), 0);
}

} // namespace
