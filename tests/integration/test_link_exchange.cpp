// Control link: message classification, and request/reply exchanges against
// a fake board on 127.0.0.1:3100 (UDP) and on a pseudo-terminal (serial).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "diag_line.h"
#include "link_internal.h"
#include "oslite.h"
#include "output.h"

// These tests read every line the link writes, its own steps (the send
// confirmations, the port opened) included: those show with --verbose.
static const bool verbose_steps = [] {
    out_set_verbose(true);
    return true;
}();

namespace
{

// The fake board binds the fixed control port, so the whole test process
// runs in a network namespace of its own with only loopback, brought up here
// before any test (and before any thread) starts.
const bool g_private_net = [] {
    if (unshare(CLONE_NEWNET) != 0) {
        perror("unshare(CLONE_NEWNET)");
        abort();
    }
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    strcpy(ifr.ifr_name, "lo");
    if (ioctl(fd, SIOCGIFFLAGS, &ifr) != 0 ||
        (ifr.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &ifr)) != 0) {
        perror("bringing lo up");
        abort();
    }
    close(fd);
    return true;
}();

typedef std::vector<unsigned char> Bytes;

Bytes message(int number, const Bytes &payload)
{
    Bytes m(4 + payload.size());
    m[0] = CMDMSG_SYNC;
    m[1] = (unsigned char)number;
    m[3] = (unsigned char)payload.size();
    for (size_t i = 0; i < payload.size(); i++)
        m[4 + i] = payload[i];
    m[2] = cmdmsg_checksum(m.data(), (int)m.size());
    return m;
}

Bytes ack(unsigned char kind, int number)
{
    Bytes m = {CMDMSG_SYNC, 255, 0, 3, kind, (unsigned char)number, 0};
    m[2] = cmdmsg_checksum(m.data(), 7);
    return m;
}

long long now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// --- Classification ----------------------------------------------------------

TEST(Message, ChecksumSkipsByteTwoAndWraps)
{
    Bytes req = {0xA5, 10, 0x77, 0};
    EXPECT_EQ(cmdmsg_checksum(req.data(), 4), 0xAF);
    Bytes big = {0xA5, 200, 0, 3, 0xFF, 0xFF, 0x10};
    EXPECT_EQ(cmdmsg_checksum(big.data(), 7), (0xA5 + 200 + 3 + 0xFF + 0xFF + 0x10) & 0xFF);
    EXPECT_EQ(sizeof(cmdmsg_t), 259u);
    EXPECT_EQ(offsetof(cmdmsg_t, data), 4u);
}

struct TypeCase {
    const char *name;
    Bytes bytes;
    int len; // -1: bytes.size()
    int id;
    int resp;
    int type;
};

Bytes with_byte(Bytes b, size_t i, unsigned char v, bool fix_sum = true)
{
    b[i] = v;
    if (fix_sum) b[2] = cmdmsg_checksum(b.data(), (int)b.size());
    return b;
}

const Bytes kApp = message(50, {1, 2, 3, 4, 5, 6}); // 10 bytes
const std::vector<TypeCase> kTypeCases = {
    {"app_exact_size", kApp, -1, 50, 10, MSG_TYPE_APP},
    {"app_one_shorter_than_allowed", kApp, -1, 50, 11, MSG_TYPE_APP},
    {"app_one_longer_than_allowed", kApp, -1, 50, 9, MSG_TYPE_WRONG},
    {"app_length_byte_not_checked", with_byte(kApp, 3, 200), -1, 50, 10, MSG_TYPE_APP},
    {"sum_wraps_past_255", message(200, {0xFF, 0xFF, 0xFF}), -1, 200, 7, MSG_TYPE_APP},
    {"other_function", kApp, -1, 51, 10, MSG_TYPE_WRONG},
    {"bad_sync", with_byte(kApp, 0, 0xA4), -1, 50, 10, MSG_TYPE_WRONG},
    {"bad_checksum", with_byte(kApp, 9, 7, false), -1, 50, 10, MSG_TYPE_WRONG},
    {"checksum_over_received_count_only", kApp, 9, 50, 10, MSG_TYPE_WRONG},
    {"empty", kApp, 0, 50, 10, MSG_TYPE_WRONG},
    {"negative_count", kApp, -5, 50, 10, MSG_TYPE_WRONG},
    {"shorter_than_header", {0xA5, 50, 0xD7}, -1, 50, 10, MSG_TYPE_WRONG},
    {"header_only_reply", message(50, {}), -1, 50, 10, MSG_TYPE_APP},
    {"ack", ack(0xBB, 50), -1, 50, 4, MSG_TYPE_ACK},
    {"nak", ack(0xCC, 50), -1, 50, 4, MSG_TYPE_NAK},
    {"ack_other_function", ack(0xBB, 51), -1, 50, 4, MSG_TYPE_WRONG},
    {"ack_bad_kind", ack(0xBC, 50), -1, 50, 4, MSG_TYPE_WRONG},
    {"ack_length_byte_not_checked", with_byte(ack(0xBB, 50), 3, 9), -1, 50, 4, MSG_TYPE_ACK},
    {"ack_eight_bytes", message(255, {0xBB, 50, 0, 0}), -1, 50, 4, MSG_TYPE_WRONG},
    {"ack_six_bytes", message(255, {0xBB, 50}), -1, 50, 4, MSG_TYPE_WRONG},
    {"ack_bad_checksum", with_byte(ack(0xBB, 50), 6, 1, false), -1, 50, 4, MSG_TYPE_WRONG},
};

class TypeTable : public ::testing::TestWithParam<TypeCase>
{
};

TEST_P(TypeTable, Classifies)
{
    const TypeCase &c = GetParam();
    int len = c.len == -1 ? (int)c.bytes.size() : c.len;
    EXPECT_EQ(get_message_type(c.bytes.data(), len, c.id, c.resp), c.type);
}

std::string type_name(const ::testing::TestParamInfo<TypeCase> &p)
{
    return p.param.name;
}

INSTANTIATE_TEST_SUITE_P(Message, TypeTable, ::testing::ValuesIn(kTypeCases), type_name);

// --- UDP exchanges -----------------------------------------------------------

struct Step {
    Bytes bytes;
    int delay_ms = 0;           // after the request (or the previous step)
    const char *from = nullptr; // another source address; null: the board's own
    int port = CONTROL_PORT;    // source port (with from, or alone: the board's address)
};

// Answers one request on 127.0.0.1:3100 with the given steps, to the
// requester's address and port.
class FakeBoard
{
  public:
    explicit FakeBoard(std::vector<Step> steps) : steps_(std::move(steps))
    {
        fd_ = bound_socket("127.0.0.1", CONTROL_PORT);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeBoard()
    {
        finish();
        close(fd_);
    }
    // The request it received, once it has played all its steps.
    Bytes request()
    {
        finish();
        return request_;
    }

  private:
    static int bound_socket(const char *addr, int port)
    {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons((unsigned short)port);
        inet_pton(AF_INET, addr, &a.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            ADD_FAILURE() << "bind " << addr << ":" << port;
        return fd;
    }
    void serve()
    {
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1) return;
        unsigned char buf[512];
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&peer), &len);
        if (n > 0) request_.assign(buf, buf + n);
        for (const Step &s : steps_) {
            if (s.delay_ms) usleep((useconds_t)s.delay_ms * 1000);
            bool own = !s.from && s.port == CONTROL_PORT;
            int out = own ? fd_ : bound_socket(s.from ? s.from : "127.0.0.1", s.port);
            sendto(out, s.bytes.data(), s.bytes.size(), 0, reinterpret_cast<sockaddr *>(&peer),
                   sizeof peer);
            if (!own) close(out);
        }
    }
    void finish()
    {
        if (thread_.joinable()) thread_.join();
    }
    std::vector<Step> steps_;
    int fd_;
    Bytes request_;
    std::thread thread_;
};

struct UdpCase {
    const char *name;
    std::vector<Step> steps;
    int res_buff_size;
    int waiting_time;
    int result;
    Bytes response; // expected start of the response buffer (rest stays 0x5A)
    int max_ms;     // the exchange ends within this time
    int min_ms = 0; // and not before this
};

const Bytes kGetRate = message(Fn::GetVideoFrameRate, {1});

// A reply of n bytes for function 50, its checksum right: the largest message
// (255 payload bytes) and as many more bytes as n asks for beyond it.
Bytes reply_of_size(size_t n)
{
    Bytes m = message(50, Bytes(n < CMDMSG_MAX_SIZE ? n - 4 : CMDMSG_MAX_DATA, 1));
    m.resize(n, 1);
    m[2] = cmdmsg_checksum(m.data(), (int)m.size());
    return m;
}

const std::vector<UdpCase> kUdpCases = {
    {"app_reply", {{message(50, {1, 2, 3, 4, 5, 6})}}, 6, 1000, 10, {1, 2, 3, 4, 5, 6}, 500},
    {"short_app_reply", {{message(50, {9, 8})}}, 6, 1000, 6, {9, 8}, 500},
    // A length byte larger than what arrived: a datagram cut short on the way is no
    // reply, and the wait goes on to its deadline.
    {"length_byte_beyond_datagram",
     {{with_byte(message(50, {7, 7, 7}), 3, 250)}},
     6,
     100,
     0,
     {},
     700,
     300},
    // A length byte smaller than what arrived: only its payload is copied and reported.
    {"length_byte_short_of_datagram",
     {{with_byte(message(50, {7, 7, 7, 7, 7, 7}), 3, 2)}},
     6,
     1000,
     6,
     {7, 7},
     500},
    {"ack", {{ack(0xBB, 50)}}, 6, 1000, 7, {0xBB}, 500},
    {"nak", {{ack(0xCC, 50)}}, 6, 1000, 7, {0xCC}, 500},
    // Answers to other requests are passed over; the wait goes on to the real one.
    {"ack_for_other_function_skipped",
     {{ack(0xBB, 49)}, {message(50, {1}), 100}},
     6,
     1000,
     5,
     {1},
     500,
     90},
    {"reply_for_other_function_skipped",
     {{message(49, {9, 9})}, {ack(0xCC, 50), 50}},
     6,
     1000,
     7,
     {0xCC},
     500,
     40},
    {"other_function_only_is_silence", {{message(10, {1})}}, 6, 200, 0, {}, 1200, 600},
    // Bigger than any message can be: not the board's answer, whoever sent it.
    {"oversized_datagram_from_board_skipped",
     {{Bytes(300, 0xA5)}, {message(50, {2}), 50}},
     6,
     1000,
     5,
     {2},
     500},
    {"oversized_foreign_datagram_skipped",
     {{Bytes(5000, 0x11), 0, "127.0.0.2"}, {message(50, {3}), 50}},
     6,
     1000,
     5,
     {3},
     500},
    // The size limit of a message, 259 bytes: a datagram one byte under it or
    // at it is a reply; one byte over is passed over.
    {"datagram_one_byte_under_the_size_limit",
     {{reply_of_size(258)}},
     255,
     1000,
     258,
     Bytes(254, 1),
     500},
    {"datagram_at_the_size_limit", {{reply_of_size(259)}}, 255, 1000, 259, Bytes(255, 1), 500},
    {"datagram_one_byte_over_the_size_limit_skipped",
     {{reply_of_size(260)}, {message(50, {2}), 50}},
     255,
     1000,
     5,
     {2},
     500},
    {"board_address_other_port_skipped",
     {{message(50, {0xEE}), 0, nullptr, 3101}, {message(50, {0x44}), 50}},
     6,
     1000,
     5,
     {0x44},
     500},
    {"bad_checksum", {{with_byte(message(50, {1}), 4, 2, false)}}, 6, 1000, -1, {}, 500},
    {"reply_too_long", {{message(50, {1, 2, 3, 4, 5, 6, 7})}}, 6, 1000, -1, {}, 500},
    {"silence_three_waits", {}, 6, 200, 0, {}, 1200, 600},
    {"late_reply_taken_by_second_wait", {{message(50, {4}), 350}}, 6, 200, 5, {4}, 900, 300},
    // Another host answering for the board is not listened to.
    {"foreign_sender_dropped_then_board_answers",
     {{message(50, {0xEE}), 0, "127.0.0.2"}, {message(50, {0x33}), 50}},
     6,
     1000,
     5,
     {0x33},
     500},
    {"foreign_sender_only", {{ack(0xBB, 50), 0, "127.0.0.2"}}, 6, 200, 0, {}, 1200, 600},
};

class UdpLink : public ::testing::TestWithParam<UdpCase>
{
  protected:
    unsigned int *link = nullptr;
    void SetUp() override
    {
        OS_ClearInterrupt();
        link = link_open(nullptr);
        ASSERT_NE(link, nullptr);
    }
    void TearDown() override { link_close(link); }
};

TEST_P(UdpLink, Exchange)
{
    const UdpCase &c = GetParam();
    FakeBoard board(c.steps);
    testing::internal::CaptureStderr();
    ASSERT_EQ(send_command(link, kGetRate.data(), (int)kGetRate.size(), 0x7F000001u), 5);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(is_diag(err, "send_command", " send msg, ret(5) \n")) << err;

    unsigned char response[300];
    memset(response, 0x5A, sizeof response);
    long long t0 = now_ms();
    EXPECT_EQ(wait_response(link, response, c.res_buff_size, c.waiting_time, 50), c.result);
    long long took = now_ms() - t0;
    EXPECT_LE(took, c.max_ms);
    EXPECT_GE(took, c.min_ms);
    for (size_t i = 0; i < c.response.size(); i++)
        EXPECT_EQ(response[i], c.response[i]) << "byte " << i;
    for (size_t i = c.response.size(); i < sizeof response; i++)
        ASSERT_EQ(response[i], 0x5A) << "byte " << i << " written beyond the payload";
    EXPECT_EQ(board.request(), kGetRate);
}

std::string udp_name(const ::testing::TestParamInfo<UdpCase> &p)
{
    return p.param.name;
}

INSTANTIATE_TEST_SUITE_P(Link, UdpLink, ::testing::ValuesIn(kUdpCases), udp_name);

TEST(Link, StopFlagAndCtrlCEndAWaitAtOnce)
{
    unsigned int *link = link_open(nullptr);
    ASSERT_NE(link, nullptr);
    unsigned char r[8];
    reinterpret_cast<ControlInit_t *>(link)->control_task_finish = 1;
    long long t0 = now_ms();
    EXPECT_EQ(wait_response(link, r, 4, 1000, 10), 0);
    reinterpret_cast<ControlInit_t *>(link)->control_task_finish = 0;

    std::thread press([] {
        usleep(150000);
        OS_SetInterrupt();
    });
    EXPECT_EQ(wait_response(link, r, 4, 1000, 10), WAIT_RESPONSE_INTERRUPTED);
    press.join();
    EXPECT_LT(now_ms() - t0, 500);
    OS_ClearInterrupt();
    link_close(link);
}

// The answer to a request whose wait the user interrupted arrives later; it
// must not be taken as the (wrong) reply of the next request.
TEST(Link, ReplyToAnInterruptedWaitDoesNotSpoilTheNextExchange)
{
    OS_ClearInterrupt();
    unsigned int *link = link_open(nullptr);
    ASSERT_NE(link, nullptr);
    unsigned char r[8] = {};
    {
        FakeBoard late_board({{message(50, {1}), 300}});
        testing::internal::CaptureStderr();
        send_command(link, kGetRate.data(), (int)kGetRate.size(), 0x7F000001u);
        std::thread press([] {
            usleep(100000);
            OS_SetInterrupt();
        });
        EXPECT_EQ(wait_response(link, r, 6, 1000, 50), WAIT_RESPONSE_INTERRUPTED);
        press.join();
        late_board.request(); // its late reply is now queued on the link's socket
        OS_ClearInterrupt();
    }
    const Bytes get_date = message(Fn::GetTimeAndDate, {});
    FakeBoard board({{message(Fn::GetTimeAndDate, {12, 30, 0, 5, 12, 126}), 20}});
    send_command(link, get_date.data(), (int)get_date.size(), 0x7F000001u);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(wait_response(link, r, 6, 1000, Fn::GetTimeAndDate), 10);
    EXPECT_EQ(r[0], 12);
    link_close(link);
}

// A duplicate or late reply still queued when the next request goes out
// answers nothing being asked: the send discards it.
TEST(Link, QueuedReplyIsDiscardedBeforeTheNextRequest)
{
    OS_ClearInterrupt();
    unsigned int *link = link_open(nullptr);
    ASSERT_NE(link, nullptr);
    unsigned char r[8] = {};
    testing::internal::CaptureStderr();
    {
        FakeBoard dup_board({{message(50, {1})}, {message(50, {1}), 5}});
        send_command(link, kGetRate.data(), (int)kGetRate.size(), 0x7F000001u);
        EXPECT_EQ(wait_response(link, r, 6, 1000, 50), 5);
        dup_board.request(); // the copy is now queued on the link's socket
    }
    usleep(20000);
    FakeBoard board({{message(50, {2}), 20}});
    send_command(link, kGetRate.data(), (int)kGetRate.size(), 0x7F000001u);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(wait_response(link, r, 6, 1000, 50), 5);
    EXPECT_EQ(r[0], 2);
    link_close(link);
}

TEST(Link, NullLinkFails)
{
    unsigned char r[8];
    EXPECT_EQ(send_command(nullptr, kGetRate.data(), 5, 0x7F000001u), -1);
    EXPECT_EQ(wait_response(nullptr, r, 4, 1000, 50), -1);
}

TEST(Link, SerialOpenFailure)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(link_open("/dev/orvel-no-such-port"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "UART Open failed!\n");
}

// --- Serial exchanges --------------------------------------------------------

class SerialLink : public ::testing::Test
{
  protected:
    int master = -1;
    unsigned int *link = nullptr;
    void SetUp() override
    {
        OS_ClearInterrupt();
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        const std::string dev = ptsname(master);
        testing::internal::CaptureStderr();
        link = link_open(dev.c_str());
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(err, "Uart Open Success, Port(" + dev + ") Speed(115200) \n");
    }
    void TearDown() override
    {
        link_close(link);
        if (master >= 0) close(master);
    }
    // What the tool wrote to the line, waiting up to a second for n bytes.
    Bytes line_read(size_t n)
    {
        Bytes got;
        long long end = now_ms() + 1000;
        while (got.size() < n && now_ms() < end) {
            pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 50) == 1) {
                unsigned char b[512];
                ssize_t k = read(master, b, sizeof b);
                if (k > 0) got.insert(got.end(), b, b + k);
            }
        }
        return got;
    }
    void line_write(const Bytes &b)
    {
        ASSERT_EQ(write(master, b.data(), b.size()), (ssize_t)b.size());
    }
    int send(const Bytes &req)
    {
        testing::internal::CaptureStderr();
        int n = send_command(link, req.data(), (int)req.size(), 0x7F000001u);
        std::string err = testing::internal::GetCapturedStderr();
        // Write failures trace their own lines first.
        while (is_diag(err.substr(0, err.find('\n') + 1), "UART_write_buffer_timeout", "\n"))
            err.erase(0, err.find('\n') + 1);
        EXPECT_TRUE(is_diag(err, "send_command", " send msg, ret(" + std::to_string(n) + ") \n"))
            << err;
        return n;
    }
};

struct LineStep {
    Bytes bytes;
    int delay_ms = 0; // after the request (or the previous step)
};

struct SerialCase {
    const char *name;
    std::vector<LineStep> steps;
    int res_buff_size;
    int waiting_time;
    int result;
    Bytes response; // expected start of the response buffer (rest stays 0x5A)
    int max_ms;
    int min_ms = 0;
    int left_in_ring = 0; // bytes the exchange leaves on the line for the next one
};

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

const Bytes kRate = message(50, {1, 25, 0, 0});

const std::vector<SerialCase> kSerialCases = {
    {"exact_reply", {{kRate}}, 4, 1000, 8, {1, 25, 0, 0}, 500},
    {"shorter_reply", {{message(50, {7})}}, 4, 1000, 5, {7}, 500},
    {"split_frame",
     {{Bytes(kRate.begin(), kRate.begin() + 3)}, {Bytes(kRate.begin() + 3, kRate.end()), 50}},
     4,
     1000,
     8,
     {1, 25, 0, 0},
     500,
     40},
    {"bytes_beyond_the_frame_stay",
     {{cat({kRate, {0xA5, 0x0B}})}},
     4,
     1000,
     8,
     {1, 25, 0, 0},
     500,
     0,
     2},
    {"stray_byte_before_the_frame", {{cat({{0x00}, kRate})}}, 4, 1000, 8, {1, 25, 0, 0}, 500},
    // A stray sync byte: its "frame" fails the checksum, the real one behind it is found.
    {"stray_sync_byte_before_the_frame", {{cat({{0xA5}, kRate})}}, 4, 1000, 8, {1, 25, 0, 0}, 500},
    {"bad_checksum_then_good_frame",
     {{cat({with_byte(kRate, 5, 0x77, false), kRate})}},
     4,
     1000,
     8,
     {1, 25, 0, 0},
     500},
    {"bad_checksum_only", {{with_byte(kRate, 5, 0x77, false)}}, 4, 200, 0, {}, 1200, 600},
    {"ack_where_data_expected", {{ack(0xBB, 50)}}, 4, 1000, 1, {0xBB}, 500},
    {"nak_where_data_expected", {{ack(0xCC, 50)}}, 60, 1000, 1, {0xCC}, 500},
    {"ack_with_three_expected", {{ack(0xBB, 50)}}, 3, 1000, 1, {0xBB}, 500},
    {"ack_then_more_stays", {{cat({ack(0xBB, 50), kRate})}}, 4, 1000, 1, {0xBB}, 500, 0, 8},
    {"other_function_skipped",
     {{cat({message(49, {1, 2}), ack(0xBB, 49)})}, {kRate, 30}},
     4,
     1000,
     8,
     {1, 25, 0, 0},
     500,
     20},
    {"duplicate_of_other_function_skipped",
     {{cat({message(10, {1, 2, 3, 4, 5, 6}), message(10, {1, 2, 3, 4, 5, 6}), kRate})}},
     4,
     1000,
     8,
     {1, 25, 0, 0},
     500},
    {"reply_too_long", {{message(50, {1, 2, 3, 4, 5})}}, 4, 1000, -1, {}, 500},
    // Silence costs three waits of the operation's own time.
    {"silence", {}, 4, 200, 0, {}, 1000, 600},
    {"late_reply_taken_by_a_later_wait", {{kRate, 300}}, 4, 200, 8, {1, 25, 0, 0}, 800, 250},
    // A frame still arriving at the deadline is waited for.
    {"frame_arriving_at_the_deadline",
     {{Bytes(kRate.begin(), kRate.begin() + 2), 150}, {Bytes(kRate.begin() + 2, kRate.end()), 80}},
     4,
     200,
     8,
     {1, 25, 0, 0},
     400,
     220},
    // A frame cut off by silence is noise: the next whole one is found.
    {"cut_off_frame_then_whole_one",
     {{Bytes(kRate.begin(), kRate.begin() + 5)}, {kRate, 300}},
     4,
     1000,
     8,
     {1, 25, 0, 0},
     800,
     250},
    // Pieces pausing longer than the quiet time within the last 100 ms before
    // the deadline (piece one at 200 ms, the rest at 350 ms of 400): one reply.
    {"pause_in_the_last_100_ms_of_the_wait",
     {{Bytes(kRate.begin(), kRate.begin() + 5), 200}, {Bytes(kRate.begin() + 5, kRate.end()), 150}},
     4,
     400,
     8,
     {1, 25, 0, 0},
     480,
     330},
    // A short pause across the deadline of the last of the three waits (about
    // 620 ms: 590 ms, then 650 ms): the frame under way is waited for past it.
    {"pause_across_the_last_deadline",
     {{Bytes(kRate.begin(), kRate.begin() + 5), 590}, {Bytes(kRate.begin() + 5, kRate.end()), 60}},
     4,
     200,
     8,
     {1, 25, 0, 0},
     800,
     630},
    // A frame cut off just before the deadline is given up once the line has
    // been quiet past it, not after the whole grace period; two more waits follow.
    {"frame_cut_off_at_the_deadline",
     {{Bytes(kRate.begin(), kRate.begin() + 5), 350}},
     4,
     400,
     0,
     {},
     1600,
     1150},
};

class SerialTable : public SerialLink, public ::testing::WithParamInterface<SerialCase>
{
};

// Plays the case's line once: the result, how long the wait took, and whether every
// piece went out within 40 ms of its planned time.
struct SerialRun {
    int result = 0;
    long long took = 0;
    bool on_time = true;
};

TEST_P(SerialTable, Exchange)
{
    const SerialCase &c = GetParam();
    unsigned char r[300];
    SerialRun run;
    // A loaded machine can hold the playing thread back past the moment a case is
    // about; such a run proves nothing either way, so it is played again on a fresh line.
    for (int attempt = 0; attempt < 5; attempt++) {
        if (attempt > 0) {
            TearDown();
            SetUp();
        }
        ASSERT_EQ(send(kGetRate), 5);
        EXPECT_EQ(line_read(5), kGetRate);
        run = SerialRun();
        long long t0 = now_ms();
        std::thread board([&] {
            long long planned = 0;
            for (const LineStep &s : c.steps) {
                planned += s.delay_ms;
                long long wait = t0 + planned - now_ms();
                if (wait > 0) usleep((useconds_t)wait * 1000);
                if (now_ms() - t0 > planned + 40) run.on_time = false;
                EXPECT_EQ(write(master, s.bytes.data(), s.bytes.size()), (ssize_t)s.bytes.size());
            }
        });
        memset(r, 0x5A, sizeof r);
        run.result = wait_response(link, r, c.res_buff_size, c.waiting_time, 50);
        run.took = now_ms() - t0;
        board.join();
        if (run.on_time) break;
    }
    ASSERT_TRUE(run.on_time) << "the line could not be played on time in five tries";
    EXPECT_EQ(run.result, c.result);
    EXPECT_LE(run.took, c.max_ms);
    EXPECT_GE(run.took, c.min_ms);
    for (size_t i = 0; i < c.response.size(); i++)
        EXPECT_EQ(r[i], c.response[i]) << "byte " << i;
    for (size_t i = c.response.size(); i < sizeof r; i++)
        ASSERT_EQ(r[i], 0x5A) << "byte " << i << " written beyond the payload";
    usleep(20000);
    EXPECT_EQ(UART_GetSize_buff(reinterpret_cast<ControlInit_t *>(link)->uart_handle),
              c.left_in_ring);
}

std::string serial_name(const ::testing::TestParamInfo<SerialCase> &p)
{
    return p.param.name;
}

INSTANTIATE_TEST_SUITE_P(Link, SerialTable, ::testing::ValuesIn(kSerialCases), serial_name);

// What one exchange leaves behind never misframes the next: after a stray
// byte and an ACK where data was expected, the following replies are read
// right.
TEST_F(SerialLink, LeftoversDoNotMisframeLaterReplies)
{
    unsigned char r[8];
    ASSERT_EQ(send(kGetRate), 5);
    line_write(cat({ack(0xBB, 50), {0x13}, kRate, {0xA5}}));
    EXPECT_EQ(wait_response(link, r, 4, 1000, 50), 1);
    EXPECT_EQ(r[0], 0xBB);
    // What the first wait left on the line answers nothing asked later: it is
    // dropped before the next request goes out.
    ASSERT_EQ(send(kGetRate), 5);
    line_write(kRate);
    EXPECT_EQ(wait_response(link, r, 4, 1000, 50), 8);
    EXPECT_EQ(r[1], 25);
    // A stray sync byte in front of a reply does not misframe it.
    ASSERT_EQ(send(kGetRate), 5);
    line_write(cat({{0xA5, 0x13}, message(50, {3, 30, 0, 0})}));
    EXPECT_EQ(wait_response(link, r, 4, 1000, 50), 8);
    EXPECT_EQ(r[1], 30);
}

// A reply in pieces is waited for however slowly they come before the
// deadline (a loaded machine can hold a piece back well past the quiet time);
// the quiet rule gives up on a frame early only when another sync byte is held.
TEST_F(SerialLink, SlowPiecesBeforeTheDeadlineMakeOneReply)
{
    unsigned char r[8];
    ASSERT_EQ(send(kGetRate), 5);
    std::thread board([this] {
        line_write(Bytes(kRate.begin(), kRate.begin() + 5));
        usleep(300000);
        line_write(Bytes(kRate.begin() + 5, kRate.end()));
    });
    EXPECT_EQ(wait_response(link, r, 4, 1000, 50), 8);
    board.join();
    EXPECT_EQ(r[1], 25);
}

TEST_F(SerialLink, CtrlCEndsTheLongSerialWait)
{
    ASSERT_EQ(send(kGetRate), 5);
    std::thread press([] {
        usleep(200000);
        OS_SetInterrupt();
    });
    unsigned char r[4];
    long long t0 = now_ms();
    EXPECT_EQ(wait_response(link, r, 3, 1000, 50), WAIT_RESPONSE_INTERRUPTED);
    press.join();
    EXPECT_LT(now_ms() - t0, 600);
    OS_ClearInterrupt();
}

// Ctrl-C in the middle of a frame leaves its first bytes with the link. The
// next request drops them with what waits in the ring, so its own reply is
// read right and on time. The cut frame's header is such that, followed by
// the next reply's first four bytes, it would add up to a frame of its own.
TEST_F(SerialLink, CtrlCInTheMiddleOfAFrameThenTheNextReplyIsReadRight)
{
    const Bytes next = kRate;
    const Bytes cut = message(50, Bytes(next.begin(), next.begin() + 4));
    unsigned char r[8];
    ASSERT_EQ(send(kGetRate), 5);
    EXPECT_EQ(line_read(5), kGetRate);
    line_write(Bytes(cut.begin(), cut.begin() + 4));
    std::thread press([] {
        usleep(150000);
        OS_SetInterrupt();
    });
    EXPECT_EQ(wait_response(link, r, 4, 1000, 50), WAIT_RESPONSE_INTERRUPTED);
    press.join();
    OS_ClearInterrupt();
    ASSERT_EQ(reinterpret_cast<ControlInit_t *>(link)->inp_len, 4) << "the cut header is held";

    const long long t0 = now_ms();
    ASSERT_EQ(send(kGetRate), 5);
    EXPECT_EQ(line_read(5), kGetRate);
    line_write(next);
    memset(r, 0x5A, sizeof r);
    EXPECT_EQ(wait_response(link, r, 4, 1000, 50), 8);
    EXPECT_EQ(Bytes(r, r + 4), Bytes({1, 25, 0, 0}));
    EXPECT_LT(now_ms() - t0, 500);
}

// After an exchange that took nothing, a wrong answer or passed over bytes,
// the next request waits until the line has been quiet for 200 ms, dropping
// what arrives meanwhile; after a clean one it goes out at once.
struct DoubtCase {
    const char *name;
    Bytes first;    // the line's bytes for the first exchange, at once
    int first_wait; // its waiting_time
    int first_result;
    Bytes after;        // what arrives just after it ended
    int min_ms, max_ms; // how long the next send takes
};

const std::vector<DoubtCase> kDoubtCases = {
    // A duplicate behind a clean reply is dropped; the line is not waited for.
    {"clean_reply_adds_no_wait", kRate, 1000, 8, kRate, 0, 60},
    {"stray_bytes", cat({{0x00, 0x13}, kRate}), 1000, 8, {0x13}, 180, 450},
    {"bad_checksum", cat({with_byte(kRate, 5, 0x77, false), kRate}), 1000, 8, {0x13}, 180, 450},
    {"other_function", cat({message(10, {}), kRate}), 1000, 8, {0x13}, 180, 450},
    {"wrong_answer", message(50, {1, 2, 3, 4, 5}), 1000, -1, {0x13}, 180, 450},
    // The late reply just after the exchange gave up is no answer to the next.
    {"silence_then_a_late_reply", {}, 100, 0, kRate, 180, 450},
    // Quiet ever since the last byte: nothing to wait for.
    {"silence_on_a_quiet_line_adds_no_wait", {}, 100, 0, {}, 0, 60},
};

class SerialDoubt : public SerialLink, public ::testing::WithParamInterface<DoubtCase>
{
};

TEST_P(SerialDoubt, NextRequestWaitsForAQuietLine)
{
    const DoubtCase &c = GetParam();
    unsigned char r[8];
    ASSERT_EQ(send(kGetRate), 5);
    EXPECT_EQ(line_read(5), kGetRate);
    if (!c.first.empty()) line_write(c.first);
    EXPECT_EQ(wait_response(link, r, 4, c.first_wait, 50), c.first_result);
    if (!c.after.empty()) line_write(c.after);
    usleep(20000); // in the ring by now

    const long long t0 = now_ms();
    ASSERT_EQ(send(kGetRate), 5);
    const long long took = now_ms() - t0;
    EXPECT_GE(took, c.min_ms);
    EXPECT_LE(took, c.max_ms);
    EXPECT_EQ(line_read(5), kGetRate);
    line_write(message(50, {2, 30, 0, 0}));
    EXPECT_EQ(wait_response(link, r, 4, 1000, 50), 8);
    EXPECT_EQ(r[1], 30) << "a byte from before the request was read as its answer";
}

INSTANTIATE_TEST_SUITE_P(Link, SerialDoubt, ::testing::ValuesIn(kDoubtCases),
                         [](const ::testing::TestParamInfo<DoubtCase> &p) { return p.param.name; });

// A line that never falls quiet holds a request back at most about a second;
// Ctrl-C ends the wait for quiet, and then nothing is sent.
TEST_F(SerialLink, WaitForAQuietLineIsBoundedAndCtrlCEndsIt)
{
    std::atomic<bool> noisy{true};
    std::thread noise([&] {
        const unsigned char b = 0x13;
        while (noisy) {
            if (write(master, &b, 1) != 1) break;
            usleep(30000);
        }
    });
    unsigned char r[8];
    ASSERT_EQ(send(kGetRate), 5);
    EXPECT_EQ(line_read(5), kGetRate);
    usleep(50000);
    line_write(kRate);
    EXPECT_EQ(wait_response(link, r, 4, 1000, 50), 8); // behind noise: the line is in doubt

    long long t0 = now_ms();
    ASSERT_EQ(send(kGetRate), 5);
    long long took = now_ms() - t0;
    EXPECT_GE(took, 950);
    EXPECT_LE(took, 1400);
    EXPECT_EQ(line_read(5), kGetRate);
    usleep(50000);
    line_write(kRate);
    EXPECT_EQ(wait_response(link, r, 4, 1000, 50), 8); // noise again

    std::thread press([] {
        usleep(150000);
        OS_SetInterrupt();
    });
    t0 = now_ms();
    EXPECT_EQ(send(kGetRate), 0);
    took = now_ms() - t0;
    press.join();
    noisy = false;
    noise.join();
    OS_ClearInterrupt();
    EXPECT_GE(took, 140);
    EXPECT_LE(took, 400);
    EXPECT_TRUE(line_read(1).empty()) << "a request went out after Ctrl-C";
}

TEST_F(SerialLink, OversizedExpectationIsRefused)
{
    // need would not fit the link's receive buffer.
    unsigned char r[8];
    EXPECT_EQ(wait_response(link, r, 5000, 1000, 50), -1);
    EXPECT_EQ(wait_response(link, r, -1, 1000, 50), -1);
}

TEST_F(SerialLink, DeviceGoneMakesSendsWaitThenFail)
{
    UART_Handle_t h = reinterpret_cast<ControlInit_t *>(link)->uart_handle;
    // Holding the far end keeps the terminal's number from being handed to a test
    // running beside this one, whose new terminal would be this port coming back.
    int pin = open(ptsname(master), O_RDWR | O_NOCTTY);
    testing::internal::CaptureStderr();
    close(master);
    master = -1;
    long long end = now_ms() + 2000;
    while (UART_IsAlive(h) && now_ms() < end)
        usleep(2000);
    std::string gone = testing::internal::GetCapturedStderr();
    EXPECT_EQ(gone.find("CyclicGetData"), std::string::npos) << gone;
    EXPECT_EQ(link_port_gone(link), 1);
    // The send waits for the port up to the exchange's reply time, then fails.
    link_set_reply_wait(100, 2);
    long long t0 = now_ms();
    EXPECT_EQ(send(kGetRate), -1);
    EXPECT_GE(now_ms() - t0, 190);
    link_set_reply_wait(0, 3);
    if (pin >= 0) close(pin);
}

// --- Frame trace -------------------------------------------------------------

// The trace lines of a stderr capture with their time stamps checked and
// taken off; other lines (the send diagnostics) are left out. A line may
// start with the CR that ends the diagnostic line before it.
std::vector<std::string> trace_lines(const std::string &err)
{
    static const std::regex stamp("^\r?([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\\.[0-9]{3} ");
    std::vector<std::string> lines;
    size_t pos = 0, end;
    while ((end = err.find('\n', pos)) != std::string::npos) {
        std::string line = err.substr(pos, end - pos);
        pos = end + 1;
        std::smatch m;
        if (std::regex_search(line, m, stamp)) lines.push_back(line.substr(m.length()));
    }
    return lines;
}

std::string hex(const Bytes &b)
{
    std::string text;
    char two[4];
    for (unsigned char c : b) {
        snprintf(two, sizeof two, "%02x", c);
        text += (text.empty() ? "" : " ") + std::string(two);
    }
    return text;
}

class Trace : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        OS_ClearInterrupt();
        link_set_trace(1);
    }
    void TearDown() override { link_set_trace(0); }
};

TEST_F(Trace, UdpFramesSentReceivedAndSkipped)
{
    unsigned int *link = link_open(nullptr);
    ASSERT_NE(link, nullptr);
    unsigned char r[8];
    const Bytes reply = message(50, {1}), foreign = message(50, {0xEE}), other_ack = ack(0xBB, 49),
                big(300, 0xA5), other_reply = message(Fn::GetVersion, {0x0B}), nak = ack(0xCC, 50),
                cut = with_byte(message(50, {1}), 3, 5), other_mux = message(50, {2, 9});
    const reply_index_t mux1 = {0, 1, {1, 0}};
    testing::internal::CaptureStderr();
    {
        // A first exchange whose duplicate reply comes after the exchange ended: it
        // lands on a closed port and is never seen.
        FakeBoard board({{reply}, {reply, 30}});
        send_command(link, kGetRate.data(), (int)kGetRate.size(), 0x7F000001u);
        EXPECT_EQ(wait_response(link, r, 6, 1000, 50), 5);
        board.request();
    }
    usleep(20000);
    {
        FakeBoard board({{foreign, 0, "127.0.0.2"},
                         {other_ack, 10},
                         {big, 10},
                         {other_reply, 10},
                         {cut, 10},
                         {other_mux, 10},
                         {nak, 10}});
        send_command(link, kGetRate.data(), (int)kGetRate.size(), 0x7F000001u);
        EXPECT_EQ(wait_response_index(link, r, 6, 1000, 50, &mux1), 7);
        board.request();
    }
    std::string err = testing::internal::GetCapturedStderr();
    const std::string board = "udp 127.0.0.1:3100 ", rate = "50 get_video_frame_rate ",
                      marker = "255 ack_nack_responce_msg ";
    std::vector<std::string> expected = {
        "> " + board + rate + hex(kGetRate),
        "< " + board + rate + hex(reply),
        "> " + board + rate + hex(kGetRate),
        "< udp 127.0.0.2:3100 " + rate + hex(foreign) + " skipped (foreign sender)",
        "< " + board + marker + hex(other_ack) + " skipped (other function)",
        "< " + board + "165 " + hex(Bytes(big.begin(), big.begin() + CMDMSG_MAX_SIZE)) +
            " skipped (too big)",
        "< " + board + "11 get_version " + hex(other_reply) + " skipped (other function)",
        "< " + board + rate + hex(cut) + " skipped (incomplete)",
        "< " + board + rate + hex(other_mux) + " skipped (other index: byte 0 is 2, not 1)",
        "< " + board + marker + hex(nak),
    };
    EXPECT_EQ(trace_lines(err), expected) << err;
    EXPECT_EQ(hex(message(10, {})), "a5 0a af 00");
    link_close(link);
}

TEST_F(SerialLink, TraceNamesTheDeviceAndWhyBytesWereSkipped)
{
    const std::string dev = ptsname(master);
    const Bytes bad = with_byte(kRate, 5, 0x77, false), other = message(10, {});
    link_set_trace(1);
    testing::internal::CaptureStderr();
    send_command(link, kGetRate.data(), (int)kGetRate.size(), 0);
    line_write(cat({{0x00, 0x13}, bad, other, kRate}));
    unsigned char r[8];
    EXPECT_EQ(wait_response(link, r, 4, 1000, 50), 8);
    std::string err = testing::internal::GetCapturedStderr();
    link_set_trace(0);
    const std::string peer = "serial " + dev + " ", rate = "50 get_video_frame_rate ";
    std::vector<std::string> expected = {
        "> " + peer + rate + hex(kGetRate),
        "< " + peer + "- 00 13 skipped (stray bytes)",
        "< " + peer + rate + hex(bad) + " skipped (bad checksum)",
        "< " + peer + "- " + hex(Bytes(bad.begin() + 1, bad.end())) + " skipped (stray bytes)",
        "< " + peer + "10 get_time_and_date a5 0a af 00 skipped (other function)",
        "< " + peer + rate + hex(kRate),
    };
    EXPECT_EQ(trace_lines(err), expected) << err;
}

TEST(TraceOff, NothingBeyondTheUsualLines)
{
    link_set_trace(0);
    unsigned int *link = link_open(nullptr);
    ASSERT_NE(link, nullptr);
    FakeBoard board({{message(50, {1})}});
    testing::internal::CaptureStderr();
    send_command(link, kGetRate.data(), (int)kGetRate.size(), 0x7F000001u);
    unsigned char r[8];
    EXPECT_EQ(wait_response(link, r, 6, 1000, 50), 5);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(is_diag(err, "send_command", " send msg, ret(5) \n")) << err;
    link_close(link);
}

TEST(FunctionNames, FromTheTableBesideTheNumbers)
{
    EXPECT_STREQ(board_function_name(Fn::GetVersion), "get_version");
    EXPECT_STREQ(board_function_name(Fn::SetSonyCommand), "set_sony_command");
    EXPECT_STREQ(board_function_name(Fn::AckNak), "ack_nack_responce_msg");
    EXPECT_EQ(board_function_name(12), nullptr);
}

} // namespace
