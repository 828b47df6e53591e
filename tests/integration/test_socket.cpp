// UDP socket layer: address conversions, the wait's timing, splitting of a
// long send into datagrams, and the bind failure message.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "socket.h"

namespace
{

struct StrCase {
    const char *text;
    unsigned int addr;
};

// Both conversion tests share this table of dotted text and 32-bit value, read in opposite
// directions.
TEST(SocketAddr, Str2Addr)
{
    const StrCase cases[] = {
        {"127.0.0.1", 0x7F000001u},
        {"192.168.1.10", 0xC0A8010Au},
        {"0.0.0.0", 0u},
        {"10.1.2.250", 0x0A0102FAu},
        {"", 0u},
        {"board", 0xFFFFFFFFu},
        {"1.2.3.4.5", 0xFFFFFFFFu},
        {"256.1.1.1", 0xFFFFFFFFu},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Socket_Str2Addr(c.text), c.addr) << '"' << c.text << '"';
    // A null pointer gives 0, as empty text does, not the 0xFFFFFFFF of text that does not parse.
    EXPECT_EQ(Socket_Str2Addr(nullptr), 0u);
}

TEST(SocketAddr, Addr2Str)
{
    const StrCase cases[] = {
        {"127.0.0.1", 0x7F000001u},
        {"192.168.1.10", 0xC0A8010Au},
        {"255.255.255.255", 0xFFFFFFFFu},
        {"0.0.0.0", 0u},
    };
    for (const auto &c : cases) {
        char buf[16];
        // Filling with 'x' first means a missing terminator or a short write cannot pass
        // EXPECT_STREQ by chance.
        memset(buf, 'x', sizeof buf);
        EXPECT_EQ(Socket_Addr2Str(buf, c.addr), buf);
        EXPECT_STREQ(buf, c.text);
    }
}

// A receiving socket on 127.0.0.1 at a port the system picks.
struct Receiver {
    int fd = -1;
    unsigned short port = 0;
    Receiver()
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        // A 1 MiB receive buffer keeps all three pieces of the long send queued, because the test
        // reads only after Socket_SendTo returns.
        int rcv = 1 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The address has port 0, so bind picks a free port. getsockname then reads that port back
        // into the same struct.
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        // The port is kept in host order, the form Socket_SendTo takes.
        port = ntohs(a.sin_port);
    }
    ~Receiver() { close(fd); }
};

TEST(SocketSend, LongBufferGoesOutInPiecesOf32768)
{
    Receiver rx;
    unsigned int s = Socket_UDPSocket();
    ASSERT_NE(s, 0u);
    // 70000 bytes is more than two pieces of 32768, which leaves 70000 - 65536 = 4464 bytes for
    // the third datagram.
    std::vector<unsigned char> data(70000);
    // Each byte is i*7 truncated, so neighbouring bytes differ and a piece delivered out of place
    // fails the memcmp.
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (unsigned char)(i * 7);
    // The return value is the whole length sent, not the size of the last datagram.
    EXPECT_EQ(Socket_SendTo(s, data.data(), (int)data.size(), 0x7F000001u, rx.port), 70000);

    const int expect[] = {32768, 32768, 4464};
    size_t offset = 0;
    for (int size : expect) {
        std::vector<unsigned char> buf(65536);
        // MSG_DONTWAIT means a piece that never arrived fails the ASSERT at once instead of
        // blocking the test.
        ssize_t n = recv(rx.fd, buf.data(), buf.size(), MSG_DONTWAIT);
        ASSERT_EQ(n, size);
        EXPECT_EQ(0, memcmp(buf.data(), data.data() + offset, (size_t)size));
        offset += (size_t)size;
    }
    char extra;
    // A fourth recv must return a negative value, which shows no further or empty datagram
    // followed.
    EXPECT_LT(recv(rx.fd, &extra, 1, MSG_DONTWAIT), 0);
    Socket_Close(s);
}

TEST(SocketSend, ReceiveFromReportsSenderInHostOrder)
{
    // Port 0 lets the system choose. The handle is used as a descriptor to read the chosen port
    // back.
    unsigned int server = Socket_UDPServer(0);
    ASSERT_NE(server, 0u);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname((int)server, reinterpret_cast<sockaddr *>(&a), &len);
    unsigned short server_port = ntohs(a.sin_port);

    unsigned int client = Socket_UDPSocket();
    const unsigned char msg[4] = {0xA5, 0x0A, 0xAF, 0x00};
    ASSERT_EQ(Socket_SendTo(client, msg, 4, 0x7F000001u, server_port), 4);
    len = sizeof a;
    // The client's own port is read into a here and compared with what ReceiveFrom reports.
    getsockname((int)client, reinterpret_cast<sockaddr *>(&a), &len);

    // Waiting first, up to one second, keeps the receive from blocking on a slow delivery. A
    // result of 1 means a datagram is ready.
    ASSERT_EQ(Socket_IsRxPacketMS((int)server, 1000), 1);
    unsigned char buf[16];
    unsigned int src = 0;
    unsigned short port = 0;
    EXPECT_EQ(Socket_ReceiveFrom(server, buf, sizeof buf, &src, &port), 4);
    EXPECT_EQ(src, 0x7F000001u);
    EXPECT_EQ(port, ntohs(a.sin_port));
    EXPECT_EQ(0, memcmp(buf, msg, 4));

    // A datagram longer than the buffer is an error, and it is consumed.
    unsigned char big[32] = {};
    ASSERT_EQ(Socket_SendTo(client, big, 32, 0x7F000001u, server_port), 32);
    ASSERT_EQ(Socket_IsRxPacketMS((int)server, 1000), 1);
    EXPECT_LT(Socket_ReceiveFrom(server, buf, sizeof buf, &src, &port), 0);
    // A zero-millisecond wait returning 0 shows the oversized datagram was removed from the queue,
    // not left for the next read.
    EXPECT_EQ(Socket_IsRxPacketMS((int)server, 0), 0);
    Socket_Close(client);
    Socket_Close(server);
}

static long long now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // A monotonic clock is used, so wall-clock changes cannot skew the measured waits.
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

TEST(SocketWait, TimesOutAfterTheRequestedMilliseconds)
{
    unsigned int s = Socket_UDPServer(0);
    ASSERT_NE(s, 0u);
    const int waits[] = {0, 150, 1500};
    for (int ms : waits) {
        long long t0 = now_ms();
        EXPECT_EQ(Socket_IsRxPacketMS((int)s, ms), 0);
        long long took = now_ms() - t0;
        // The 1 ms allowance below covers now_ms truncating nanoseconds. The 100 ms above covers
        // scheduling slack.
        EXPECT_GE(took, ms - 1) << ms;
        EXPECT_LT(took, ms + 100) << ms;
    }
    // A bad descriptor gives -1, which is distinct from the 0 of a timeout.
    EXPECT_EQ(Socket_IsRxPacketMS(-1, 10), -1);
    Socket_Close(s);
}

// Signals keep landing during the wait (a handler without SA_RESTART, so the
// poll returns EINTR each time): the wait still lasts its whole time.
TEST(SocketWait, SignalsDoNotCutTheWaitShort)
{
    // sa is value-initialised, so sa_flags is zero. old keeps the previous action so it can be
    // restored at the end.
    struct sigaction sa {
    }, old;
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    unsigned int s = Socket_UDPServer(0);
    ASSERT_NE(s, 0u);
    // The signal goes to the waiting thread itself; a process-wide signal could be handled by the
    // pester thread instead.
    const pthread_t waiter = pthread_self();
    std::atomic<bool> done{false};
    std::thread pester([&] {
        while (!done) {
            pthread_kill(waiter, SIGUSR1);
            // One signal every 15 ms is about twenty during the 300 ms wait.
            usleep(15000);
        }
    });
    long long t0 = now_ms();
    EXPECT_EQ(Socket_IsRxPacketMS((int)s, 300), 0);
    long long took = now_ms() - t0;
    // done is set only after the wait is measured. Joining before sigaction restores the old
    // action means no SIGUSR1 arrives without the empty handler.
    done = true;
    pester.join();
    EXPECT_GE(took, 299);
    EXPECT_LT(took, 400);
    Socket_Close(s);
    sigaction(SIGUSR1, &old, nullptr);
}

TEST(SocketServer, BindFailurePrintsAddrInUse)
{
    // A plain socket without SO_REUSEADDR holds the port, so the server's
    // bind must fail even though it sets the option itself.
    int holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    // INADDR_ANY with port 0 takes a free port, which getsockname reads back next.
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(holder, reinterpret_cast<sockaddr *>(&a), &len);

    // The capture covers only the server call, so err holds exactly its message.
    testing::internal::CaptureStderr();
    // The server returns 0 when it fails.
    EXPECT_EQ(Socket_UDPServer(ntohs(a.sin_port)), 0u);
    std::string err = testing::internal::GetCapturedStderr();
    // The line number is part of a message users know from the tool's start
    // (the listener's port taken): the statement stays on line 154.
    EXPECT_EQ(err, "Socket_UDPServer.154 addr in use\n");
    // holder is closed last, so the port stays taken until after the check.
    close(holder);
}

} // namespace
