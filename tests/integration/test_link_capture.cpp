// The capture writer: the packets of a real exchange over the link, byte by
// byte, as a reader of pcap files finds them, and the file names of a fleet.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fake_board.h"
#include "link_capture.h"
#include "link_channel.h"

namespace
{

using Bytes = std::vector<unsigned char>;

struct Packet {
    Bytes data;
    unsigned int seconds;
};

// The packets of a pcap file written on this machine (little-endian header),
// and its link type.
std::vector<Packet> read_pcap(const std::string &path, unsigned int &link_type)
{
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file into memory. A file that cannot be opened leaves b empty, so the size
    // check below returns no packets and link type 0.
    Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reads little-endian words, so only a file whose 24-byte global header starts with the magic
    // in this byte order passes. The link type is at offset 20; each record header is 16 bytes,
    // with seconds at 0 and caplen at 8.
    auto u32 = [&b](size_t at) {
        return (unsigned int)b[at] | (unsigned int)b[at + 1] << 8 | (unsigned int)b[at + 2] << 16 |
               (unsigned int)b[at + 3] << 24;
    };
    std::vector<Packet> packets;
    link_type = 0;
    if (b.size() < 24 || u32(0) != 0xA1B2C3D4u) return packets;
    link_type = u32(20);
    for (size_t at = 24; at + 16 <= b.size();) {
        unsigned int caplen = u32(at + 8);
        // A record whose captured bytes run past the end of the file ends the loop, so a cut-off
        // last packet is dropped rather than read out of bounds.
        if (at + 16 + caplen > b.size()) break;
        packets.push_back({Bytes(b.begin() + at + 16, b.begin() + at + 16 + caplen), u32(at)});
        at += 16 + caplen;
    }
    return packets;
}

unsigned int sum16(const Bytes &b, size_t from, size_t len, unsigned int sum = 0)
{
    // Adds big-endian 16-bit words. An odd trailing byte is padded with a zero low byte: 01 02 03
    // gives 0x0102 + 0x0300 = 0x0402. The sum argument lets the pseudo-header sum seed the UDP
    // sum.
    for (size_t i = 0; i + 1 < len; i += 2)
        sum += (b[from + i] << 8) | b[from + i + 1];
    if (len & 1) sum += b[from + len - 1] << 8;
    return sum;
}

unsigned int folded(unsigned int sum)
{
    // End-around carry until the value fits 16 bits, e.g. 0x1FFFE becomes 0xFFFE + 0x1 = 0xFFFF. A
    // range whose stored checksum is right folds to 0xFFFF.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return sum;
}

unsigned int be16(const Bytes &b, size_t at)
{
    return (unsigned int)b[at] << 8 | b[at + 1];
}

struct Udp {
    std::string src, dst;
    unsigned int sport, dport;
    Bytes payload;
    bool ip_sum_ok, udp_sum_ok;
};

// An IPv4/UDP packet read back, with both checksums verified the receiver's way.
Udp read_udp(const Bytes &p)
{
    Udp u{};
    // Accepts only IPv4 with a 20-byte header (0x45) carrying protocol 17. Anything else returns
    // the zeroed Udp, whose false checksum flags fail the test.
    if (p.size() < 28 || p[0] != 0x45 || p[9] != 17) return u;
    char text[16];
    snprintf(text, sizeof text, "%u.%u.%u.%u", p[12], p[13], p[14], p[15]);
    u.src = text;
    snprintf(text, sizeof text, "%u.%u.%u.%u", p[16], p[17], p[18], p[19]);
    u.dst = text;
    u.sport = be16(p, 20);
    u.dport = be16(p, 22);
    u.payload.assign(p.begin() + 28, p.end());
    // The total-length field must equal the captured size as well as the header summing right.
    u.ip_sum_ok = be16(p, 2) == p.size() && folded(sum16(p, 0, 20)) == 0xFFFF;
    // Pseudo-header: source and destination addresses (bytes 12–19), a zero, protocol 17, and the
    // UDP length, which is the packet size minus the 20-byte IP header.
    Bytes pseudo(p.begin() + 12, p.begin() + 20);
    pseudo.insert(pseudo.end(), {0, 17, (unsigned char)((p.size() - 20) >> 8),
                                 (unsigned char)((p.size() - 20) & 0xFF)});
    // The UDP length field at offset 24 must also match that length.
    u.udp_sum_ok = be16(p, 24) == p.size() - 20 &&
                   folded(sum16(p, 20, p.size() - 20, sum16(pseudo, 0, pseudo.size()))) == 0xFFFF;
    return u;
}

class LinkCapture : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake::private_network_ready);
        // mkstemp leaves an existing empty file at path. The capture open must accept it, and the
        // serial-carrier test relies on such an empty file being rewritten.
        char name[] = "/tmp/orvel-capture-XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path = name;
    }
    void TearDown() override
    {
        // Closes the capture before the file is removed, so no test starts with a capture still
        // open.
        link_capture_close();
        remove(path.c_str());
    }
    std::string path;
};

TEST_F(LinkCapture, UdpExchangeIsTwoIpv4PacketsWithTheRealPorts)
{
    fake::board board;
    ASSERT_TRUE(board.start());
    const Bytes payload = {1, 0, 30, 0};
    board.script({fake::app(payload)});
    char why[256] = "";
    ASSERT_EQ(link_capture_open(path.c_str(), 0, why, (int)sizeof why), 0) << why;
    unsigned int *link = link_open(nullptr);
    ASSERT_NE(link, nullptr);
    const Bytes request = fake::message(50, {1});
    ASSERT_EQ(send_command(link, request.data(), (int)request.size(), 0x7F000001u), 5);
    unsigned char response[8];
    EXPECT_EQ(wait_response(link, response, 4, 1000, 50), 8);
    link_close(link);

    unsigned int link_type = 0;
    std::vector<Packet> packets = read_pcap(path, link_type);
    EXPECT_EQ(link_type, 101u); // raw IPv4
    // One packet for the request and one for the reply, in that order.
    ASSERT_EQ(packets.size(), 2u);
    Udp sent = read_udp(packets[0].data), got = read_udp(packets[1].data);
    EXPECT_EQ(sent.src, "127.0.0.1");
    EXPECT_EQ(sent.dst, "127.0.0.1");
    EXPECT_EQ(sent.dport, 3100u);
    EXPECT_NE(sent.sport, 0u);
    EXPECT_EQ(sent.payload, request);
    EXPECT_EQ(got.sport, 3100u);
    // The reply goes back to whatever source port the request used.
    EXPECT_EQ(got.dport, sent.sport);
    EXPECT_EQ(got.payload, fake::message(50, payload));
    for (const Udp &u : {sent, got}) {
        EXPECT_TRUE(u.ip_sum_ok);
        EXPECT_TRUE(u.udp_sum_ok);
    }
    EXPECT_GT(packets[0].seconds, 1600000000u); // the time of day, not a clock from boot
}

TEST_F(LinkCapture, EmptyFileMadeForSerialIsMadeAgainForUdp)
{
    fake::board board;
    ASSERT_TRUE(board.start());
    board.script({fake::app({7})});
    char why[256] = "";
    ASSERT_EQ(link_capture_open(path.c_str(), 1, why, (int)sizeof why), 0) << why;
    // An empty file made for the other carrier is made again for the frames that come.
    unsigned int *link = link_open(nullptr);
    ASSERT_NE(link, nullptr);
    const Bytes request = fake::message(11, {});
    send_command(link, request.data(), (int)request.size(), 0x7F000001u);
    unsigned char response[8];
    wait_response(link, response, 4, 1000, 11);
    link_close(link);
    unsigned int link_type = 0;
    // Two packets and link type 101 show the empty file was written again with a raw-IPv4 header.
    EXPECT_EQ(read_pcap(path, link_type).size(), 2u);
    EXPECT_EQ(link_type, 101u);
}

TEST_F(LinkCapture, UnwritablePathSaysWhy)
{
    char why[256] = "";
    EXPECT_EQ(link_capture_open("/nonexistent-dir/cap.pcap", 0, why, (int)sizeof why), -1);
    // Only checks that some reason was written, not its wording.
    EXPECT_NE(std::string(why), "");
}

TEST(LinkCapturePath, BoardGoesBeforeTheExtension)
{
    struct {
        const char *path, *board, *expected;
    } cases[] = {
        {"cap.pcap", "10.0.0.5", "cap-10.0.0.5.pcap"},
        {"/tmp/run.1/cap.pcap", "10.0.0.5", "/tmp/run.1/cap-10.0.0.5.pcap"},
        {"/tmp/run.1/cap", "10.0.0.5", "/tmp/run.1/cap-10.0.0.5"},
        {".capture", "10.0.0.5", ".capture-10.0.0.5"},
        {"cap.pcap", "/dev/serial/by-id/usb-FTDI-port0", "cap-usb-FTDI-port0.pcap"},
    };
    // The board goes before the last extension of the file name: "run.1" in a directory is not
    // one, a name without a dot gets it appended, ".capture" counts as having no extension, and a
    // device path gives only its last component, e.g. "usb-FTDI-port0".
    for (const auto &c : cases)
        EXPECT_EQ(link_capture_path_for(c.path, c.board), c.expected) << c.path << " " << c.board;
}

} // namespace
