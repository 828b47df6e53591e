// The simulator's own checks: what it answers, on UDP and on the serial line, how its state
// follows set requests, its scripted replies and each fault mode.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "harness.h"

namespace
{

// One request to the simulator on 127.0.0.1:3100 and the reply, if one comes in time.
bool exchange(UdpPeer &peer, const Bytes &req, Bytes &reply, int timeout_ms = 1000)
{
    // Returns false without waiting when the send fails. The fixed address and port are what a
    // default UDP simulator prints as its first line, as the first test checks, so callers must
    // start the simulator without --address.
    if (!peer.send_to("127.0.0.1", 3100, req)) return false;
    return peer.recv(reply, timeout_ms);
}

// An ACK or NAK is exactly 7 bytes: sync 0xA5, then 0xFF where the function byte would be, payload
// length 3, the mark (0xBB for ACK and 0xCC for NAK in the calls below) and the function it
// answers. Bytes 2 and 6 are checked only through checksum_ok.
bool is_ack_nak(const Bytes &r, unsigned char mark, int fn)
{
    return r.size() == 7 && r[0] == 0xA5 && r[1] == 0xFF && r[3] == 3 && r[4] == mark &&
           r[5] == fn && checksum_ok(r);
}

// Output and exit status of the simulator run to completion (for runs that must not start).
std::string run_sim_to_end(const std::string &args, int &status)
{
    // 2>&1 folds stderr into the captured text, so a refusal is found whichever stream it goes to.
    std::string cmd = std::string(ORVEL_BIN_DIR) + "/orvel-sim " + args + " 2>&1";
    FILE *f = popen(cmd.c_str(), "r");
    std::string out;
    // If popen fails, the text is empty and status keeps the caller's value. Callers preset it to
    // 0 or -1, a value their next check rejects.
    if (!f) return out;
    char buf[512];
    size_t n;
    // Reads until end of file, which comes when the simulator exits. A run that starts serving
    // would block here, which is why this is only for runs that must stop at once.
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    int st = pclose(f);
    // A simulator ended by a signal gives -1, which never matches the expected 0 or 2.
    status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

// Wraps a descriptor on the pseudo-terminal path a --serial simulator prints. fd stays -1 when
// open fails, so most users assert fd >= 0 before writing.
struct SerialLine {
    int fd = -1;
    explicit SerialLine(const std::string &path)
    {
        // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling
        // terminal.
        fd = open(path.c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0) return;
        termios t{};
        tcgetattr(fd, &t);
        // Raw mode turns off line editing, echo and byte translation, so frames holding bytes such
        // as 0x0A or 0x0D pass unchanged both ways.
        cfmakeraw(&t);
        cfsetspeed(&t, B115200);
        tcsetattr(fd, TCSANOW, &t);
    }
    ~SerialLine()
    {
        if (fd >= 0) close(fd);
    }
    // A short or failed write is a fatal gtest failure. Inside a helper, it ends only this call.
    void write_all(const Bytes &b) { ASSERT_EQ(write(fd, b.data(), b.size()), (ssize_t)b.size()); }
    // Everything that arrives until the line stays quiet for quiet_ms (or timeout_ms passes).
    Bytes read_burst(int timeout_ms, int quiet_ms = 150)
    {
        Bytes out;
        const long long t0 = now_ms();
        while (now_ms() - t0 < timeout_ms) {
            pollfd p{fd, POLLIN, 0};
            // The first poll waits the full timeout_ms for anything to arrive. Once bytes are in,
            // each poll waits only quiet_ms, so a longer gap ends the burst. For example, with
            // quiet_ms 20 and pieces sent 60 ms apart, only the first piece is returned.
            if (poll(&p, 1, out.empty() ? timeout_ms : quiet_ms) <= 0) break;
            unsigned char b[512];
            ssize_t n = read(fd, b, sizeof b);
            // End of file or a read error ends the burst with what was gathered so far.
            if (n <= 0) break;
            out.insert(out.end(), b, b + n);
        }
        return out;
    }
};

} // namespace

// The fixed request is function 10 (byte 1) with payload length 0 (byte 3). Its 6-byte reply holds
// hour, minute, second, day, month and year less 1900, the order the clock test below sets and
// reads back. Here only plausible ranges are checked.
TEST(Sim, AnswersGetTimeOverUdpAndLogsTheRequest)
{
    SimProcess sim({"--no-announce"});
    ASSERT_TRUE(sim.ok());
    EXPECT_EQ(sim.first_line, "udp 127.0.0.1:3100");
    UdpPeer peer;
    Bytes r;
    ASSERT_TRUE(exchange(peer, bytes("A5 0A AF 00"), r));
    ASSERT_EQ(r.size(), 10u) << hex(r);
    EXPECT_EQ(r[0], 0xA5);
    EXPECT_EQ(r[1], 10);
    EXPECT_EQ(r[3], 6);
    EXPECT_TRUE(checksum_ok(r)) << hex(r);
    EXPECT_LE(r[4], 23);
    EXPECT_GE(r[7], 1);
    EXPECT_LE(r[8], 12);
    EXPECT_GE(r[9], 100); // year less 1900, after 2000
    ASSERT_TRUE(sim.wait_requests(1));
    EXPECT_EQ(sim.requests(10).at(0), bytes("A50AAF00"));
    EXPECT_TRUE(sim.wait_log("rx 10: A5 0A AF 00"));
    // stop returns the simulator's exit status; 0 means it ended without error.
    EXPECT_EQ(sim.stop(), 0);
}

TEST(Sim, AnnouncesAtOnceAndEverySecondFromEachBoard)
{
    // Bound before the simulator starts, so the announcement sent at start-up cannot be missed.
    UdpPeer listener("127.0.0.1", 30003);
    ASSERT_TRUE(listener.ok());
    const long long t0 = now_ms();
    SimProcess sim({"--announce-from", "127.0.0.3", "--announce-from", "127.0.0.7"});
    ASSERT_TRUE(sim.ok());
    std::multiset<std::string> from;
    Bytes d;
    std::string addr;
    while (from.count("127.0.0.1") < 2 && listener.recv(d, 1500, &addr))
        from.insert(addr);
    EXPECT_LE(now_ms() - t0, 1700);
    EXPECT_EQ(from.count("127.0.0.1"), 2u);
    EXPECT_GE(from.count("127.0.0.3"), 1u);
    EXPECT_GE(from.count("127.0.0.7"), 1u);
}

TEST(Sim, NoAnnounceSendsNothing)
{
    UdpPeer listener("127.0.0.1", 30003);
    SimProcess sim({"--no-announce"});
    ASSERT_TRUE(sim.ok());
    Bytes d;
    // Announcing starts at once when enabled, so 300 ms of silence is enough to show --no-announce
    // sends nothing.
    EXPECT_FALSE(listener.recv(d, 300));
}

TEST(Sim, RefusesAddressesOutsideLoopbackAndBadOptions)
{
    // Each case must exit with status 2 and print its message. It must also never print the "udp "
    // line a serving UDP simulator starts with, which shows it stopped before serving. For
    // example, "--chaos 1:101" is refused, while "5:100" and "9:100" are accepted further down.
    struct {
        const char *args;
        const char *message;
    } cases[] = {
        {"--address 10.0.0.1", "outside 127.0.0.0/8"},
        {"--announce 192.168.1.5", "outside 127.0.0.0/8"},
        {"--announce-from 8.8.8.8", "outside 127.0.0.0/8"},
        {"--fault wobble", "unknown fault mode"},
        {"--reply 10=XYZ", "bad --reply"},
        {"--fault split", "only with --serial"},
        {"--update-status 1,x", "bad --update-status"},
        {"--boards 0", "--boards needs a count"},
        {"--boards 2 --serial", "--boards works only on UDP"},
        {"--ftp /tmp/x --serial", "--ftp works only on UDP"},
        {"--boards 2 --fault-board 127.0.0.9:nak", "names no simulated board"},
        {"--boards 2 --fault-board 127.0.0.2", "bad --fault-board"},
        {"--boards 2 --fault-board 127.0.0.2:wobble", "bad --fault-board"},
        {"--address 127.255.255.255 --boards 2", "outside 127.0.0.0/8"},
        {"--chaos x", "--chaos needs SEED"},
        {"--chaos 1:101", "--chaos needs SEED"},
        {"--chaos 1 --chaos-mix dup:2,wobble", "bad --chaos-mix"},
        {"--chaos 1 --chaos-mix stray", "stray works only with --serial"},
        {"--serial --chaos 1 --chaos-mix othersrc", "othersrc works only on UDP"},
        {"--chaos 1 --fault nak", "exclude each other"},
        {"--chaos 1 --boards 2 --fault-board 127.0.0.2:nak", "exclude each other"},
        {"--ftp-break cut:1000", "--ftp-break needs --ftp"},
        {"--ftp /tmp/x --ftp-break drop:1000", "bad --ftp-break"},
        {"--ftp /tmp/x --ftp-break kill:0", "bad --ftp-break"},
        {"--ftp /tmp/x --boards 2 --ftp-break-board 127.0.0.9:cut:5", "names no simulated board"},
        {"--ftp /tmp/x --boards 2 --ftp-break-board 127.0.0.2:cut", "bad --ftp-break-board"},
        // Values written after '=', a value missing at the end, and what the reader does not know.
        {"--boards=0", "--boards needs a count 1 to 250, not '0'"},
        {"--update-status=3,", "bad --update-status list (numbers 0 to 255): 3,"},
        {"--delay", "--delay needs milliseconds, not ''"},
        {"--reply", "--reply needs FN=SPEC"},
        {"--reboot-silence 600.5", "--reboot-silence needs seconds from 0 to 600"},
        {"--frobnicate=1", "unknown option: --frobnicate"},
        {"--serial --chaos 1 --chaos-mix cut", "--chaos-mix cut works only on UDP"},
        {"--serial --fault othersrc", "--fault othersrc works only on UDP"},
        {"--chaos 1 --chaos-mix ,dup", "bad --chaos-mix"},
    };
    for (const auto &c : cases) {
        int st = 0;
        std::string out = run_sim_to_end(c.args, st);
        EXPECT_EQ(st, 2) << c.args;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.args << ": " << out;
        EXPECT_EQ(out.find("udp "), std::string::npos) << c.args;
    }
    int st = -1;
    // Unlike the refusals, --help ends with status 0 and the usage text.
    std::string help = run_sim_to_end("--help", st);
    EXPECT_EQ(st, 0);
    EXPECT_NE(help.find("Usage: orvel-sim"), std::string::npos);
}

TEST(Sim, SerialLineAnswersWithWholeFrames)
{
    SimProcess sim({"--serial", "--no-announce"});
    ASSERT_TRUE(sim.ok());
    // With --serial, the first line is a pseudo-terminal path instead of the UDP address.
    ASSERT_EQ(sim.first_line.rfind("/dev/pts/", 0), 0u) << sim.first_line;
    struct {
        Bytes req;
        size_t len; // expected payload + 4
        int marker; // byte 4, -1 not checked
    } cases[] = {
        {bytes("A5 0A AF 00"), 10, -1},
        {frame(113), 174, 'O'},           // 149-byte record padded to 170
        {frame(110), 9, '4'},             // temperature text
        {frame(18, {0, 9}), 7, 0xCC},     // a refusal is the 7-byte NAK, as on UDP
        {frame(27, Bytes(28, 0)), 4, -1}, // set without reply payload
    };
    {
        // This inner scope closes the first descriptor before the second open, which checks the
        // simulator keeps serving after its terminal is closed.
        SerialLine line(sim.first_line);
        ASSERT_GE(line.fd, 0);
        for (const auto &c : cases) {
            line.write_all(c.req);
            Bytes r = line.read_burst(2000);
            // Length is checked first, so a wrong-sized reply stops the case with both byte lists
            // shown instead of indexing past its end.
            ASSERT_EQ(r.size(), c.len) << hex(c.req) << " -> " << hex(r);
            EXPECT_TRUE(checksum_ok(r)) << hex(r);
            // A 7-byte reply here is the NAK, whose function byte is 0xFF. Every other reply
            // repeats the request's function byte.
            EXPECT_EQ(r[1], r.size() == 7 ? 0xFF : c.req[1]);
            if (c.marker >= 0) {
                EXPECT_EQ(r[4], c.marker) << hex(r);
            }
        }
    }
    // The terminal keeps working when it is closed and opened again.
    SerialLine again(sim.first_line);
    ASSERT_GE(again.fd, 0);
    again.write_all(bytes("A5 0A AF 00"));
    EXPECT_EQ(again.read_burst(2000).size(), 10u);
    // Two function-10 requests reached the simulator: the first case and the one sent after
    // reopening.
    EXPECT_EQ(sim.requests(10).size(), 2u);
}

// Set requests change what get requests report. Each step is a request and the reply
// expected ("-" for none; a payload otherwise, compared as a whole message).
TEST(Sim, StateFollowsSetRequests)
{
    // Besides "-", a reply of "" means a frame with an empty payload, and "nak" means the 7-byte
    // NAK for that step's function.
    struct step {
        int fn;
        const char *payload;
        const char *reply; // expected reply payload, "-" for no reply
    };
    struct {
        const char *name;
        std::vector<step> steps;
    } cases[] = {
        {"csi", {{17, "", "00FF"}, {16, "02FF", ""}, {17, "", "02FF"}}},
        {"camera types",
         {{18, "0001",
           "0001"
           "4F5635363430"
           "0000000000000000000000000000"},
          {18, "0100",
           "0100"
           "494D58343737"
           "0000000000000000000000000000"},
          {18, "0101", "nak"}}},
        {"sensor mode",
         {{187, "010404", ""},
          {186, "01", "0106040200"},
          {188, "010104",
           "010401"
           "4001"
           "F000"
           "1E"
           "00000000"}}},
        {"network",
         {{27,
           "00000101"
           "C0A8010A"
           "FFFFFF00"
           "C0A80101"
           "00000000"
           "00000000"
           "00000000",
           ""},
          {28, "00",
           "00000101"
           "C0A8010A"
           "FFFFFF00"
           "C0A80101"
           "00000000"
           "00000000"
           "00000000"},
          {55, "00",
           "0001"
           "024F52560000"
           "C0A8010A"},
          {28, "07", "nak"}}},
        {"stream set-up",
         {{41,
           "01"
           "0000FFFF000200"
           "C0A80114"
           "8C13"
           "0000",
           ""},
          {42, "01",
           "01"
           "0000FFFF000200"
           "C0A80114"
           "8C13"
           "0000"}}},
        {"fast encoding", {{38, "00075A1E2D24", ""}, {39, "00", "00075A1E2D24"}}},
        {"quality", {{47, "0001B80B1E", "00"}, {48, "00", "0001B80B1E00"}}},
        {"frame rate", {{49, "03011900", "00"}, {50, "03", "03011900"}}},
        {"streaming",
         {{43, "0201", ""}, {43, "0501", ""}, {44, "", "24"}, {43, "0200", ""}, {44, "", "20"}}},
        {"recording",
         {{87,
           "01010002"
           "00000000"
           "00"
           "00"
           "0000"
           "01"
           "58020000"
           "00000000"
           "03",
           "-"},
          {58, "0101", "-"},
          {58, "0302", "-"},
          {59, "", "0002001000000000"},
          {58, "0100", "-"},
          {59, "", "0000001000000000"}}},
        {"data source",
         {{106,
           "0001EF010101881300000000"
           "01",
           "-"},
          {107, "00",
           "0001EF01010188130000000001"
           "00000000"}}},
        {"clock", {{9, "0A141E050618", "00"}}},
        {"reboot",
         {{43, "0001", ""}, {15, "0D0E0A0D", "00"}, {44, "", "00"}, {15, "00000000", "nak"}}},
        {"version", {{11, "", "6B870100"}}},
        {"visca",
         {{222,
           "38313031303434373031303230333034"
           "4646",
           "393034314646"
           "393035314646"},
          {222,
           "3831303930343437"
           "4646",
           "3930353030313032303330344646"},
          {222, "",
           "393036303032"
           "4646"}}},
    };
    // A fresh simulator per case keeps one case's settings out of the next. The steps of a case
    // share one simulator, so each set is seen by the get after it.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SimProcess sim({"--no-announce"});
        ASSERT_TRUE(sim.ok());
        UdpPeer peer;
        for (const auto &s : c.steps) {
            Bytes req = frame(s.fn, bytes(s.payload)), r;
            std::string want = s.reply;
            // Steps expecting silence wait only 200 ms, enough to see that no answer came.
            bool got = exchange(peer, req, r, want == "-" ? 200 : 1000);
            if (want == "-") {
                EXPECT_FALSE(got) << "fn " << s.fn << " answered " << hex(r);
                continue;
            }
            ASSERT_TRUE(got) << "no reply to " << hex(req);
            // A NAK is checked by shape. Any other reply is rebuilt with frame() from the expected
            // payload and compared whole, header and checksum included, in hex so a mismatch
            // prints readable bytes.
            if (want == "nak")
                EXPECT_TRUE(is_ack_nak(r, 0xCC, s.fn)) << hex(req) << " -> " << hex(r);
            else
                EXPECT_EQ(hex(r), hex(frame(s.fn, bytes(s.reply)))) << hex(req);
        }
    }
}

TEST(Sim, ClockAndStorageFollowTheirSetRequests)
{
    SimProcess sim({"--no-announce"});
    ASSERT_TRUE(sim.ok());
    UdpPeer peer;
    Bytes r;
    // The set payload uses the reply's order, hour first. Its year byte 24 comes back from the get
    // as 124.
    ASSERT_TRUE(exchange(peer, frame(9, {10, 20, 30, 5, 6, 24}), r));
    ASSERT_TRUE(exchange(peer, frame(10), r));
    ASSERT_EQ(r.size(), 10u);
    EXPECT_EQ(r[4], 10);
    EXPECT_EQ(r[5], 20);
    // The seconds may tick between the set and the get, hence the range 30 to 32.
    EXPECT_GE(r[6], 30);
    EXPECT_LE(r[6], 32);
    EXPECT_EQ(r[7], 5);
    EXPECT_EQ(r[8], 6);
    EXPECT_EQ(r[9], 124); // 2024 - 1900

    // Function 164 never answers, so it is a plain send. The device-1 record fetched next shows
    // the format type 2 that was sent.
    ASSERT_TRUE(peer.send_to("127.0.0.1", 3100, frame(164, {1, 2}))); // USB storage as EXT4
    ASSERT_TRUE(exchange(peer, frame(100, {1}), r));
    ASSERT_EQ(r.size(), 37u);
    EXPECT_EQ(std::string(r.begin() + 5, r.begin() + 9), "sda1");
    EXPECT_EQ(r[16], 2);                                             // format type
    EXPECT_EQ(hex({r.begin() + 25, r.begin() + 29}), "00 00 00 00"); // used size
}

TEST(Sim, SystemInformationRecordLayout)
{
    SimProcess sim({"--no-announce"});
    ASSERT_TRUE(sim.ok());
    UdpPeer peer;
    Bytes r;
    ASSERT_TRUE(exchange(peer, frame(113), r));
    // Over UDP the record is its bare 149 bytes, not the 170 it is padded to on the serial line.
    ASSERT_EQ(r.size(), 4u + 149u);
    EXPECT_EQ(r[3], 149);
    const unsigned char *p = r.data() + 4;
    auto text = [p](int off, int size) {
        // If the field has no NUL, find returns npos and the whole field is kept.
        std::string s(reinterpret_cast<const char *>(p + off), static_cast<size_t>(size));
        return s.substr(0, s.find('\0'));
    };
    EXPECT_EQ(text(0, 20), "ORVEL-IMX8MP-R2");
    EXPECT_EQ(text(20, 10), "i.MX8MP");
    EXPECT_EQ(p[30], 4);
    // Little-endian 16-bit: 1600 is 0x0640, so p[31] holds 0x40 and p[32] holds 6.
    EXPECT_EQ(p[31] + 256 * p[32], 1600);
    EXPECT_EQ(text(63, 10), "3.2.1");
    EXPECT_EQ(p[73] | p[74] << 8 | p[75] << 16 | p[76] << 24, 100203);
    EXPECT_EQ(text(78, 20), "192.168.1.57");
    EXPECT_EQ(text(98, 20), "02:4F:52:56:00:00");
    EXPECT_EQ(text(119, 30), "orvel-sim");
}

TEST(Sim, ScriptedRepliesServedInTurnLastRepeating)
{
    // Each --reply gives the replies for one function, used in turn with the last one repeating.
    // They are: hex payload, ack, nak, none (no reply), an empty entry (a frame with no payload)
    // and raw: (bytes sent as given). "11=" holds only the empty entry. --update-status works the
    // same way for function 253's status byte, so four requests read 1, 1, 0, 0.
    SimProcess sim({"--no-announce", "--reply", "10=0102030405,ack,nak,none,,raw:A50AAF", "--reply",
                    "11=", "--update-status", "1,1,0"});
    ASSERT_TRUE(sim.ok());
    UdpPeer peer;
    Bytes r;
    ASSERT_TRUE(exchange(peer, frame(10), r));
    EXPECT_EQ(r, frame(10, bytes("0102030405")));
    ASSERT_TRUE(exchange(peer, frame(10), r));
    EXPECT_TRUE(is_ack_nak(r, 0xBB, 10)) << hex(r);
    ASSERT_TRUE(exchange(peer, frame(10), r));
    EXPECT_TRUE(is_ack_nak(r, 0xCC, 10)) << hex(r);
    EXPECT_FALSE(exchange(peer, frame(10), r, 200));
    ASSERT_TRUE(exchange(peer, frame(10), r));
    EXPECT_EQ(r, frame(10));
    // Both requests get the raw bytes, showing that the last entry repeats. The bytes go out as
    // written: 3 bytes, with no length or checksum added.
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(exchange(peer, frame(10), r));
        EXPECT_EQ(r, bytes("A50AAF"));
    }
    ASSERT_TRUE(exchange(peer, frame(11), r));
    EXPECT_EQ(r, frame(11));

    std::string seen;
    for (int i = 0; i < 4; i++) {
        ASSERT_TRUE(exchange(peer, frame(253), r));
        ASSERT_EQ(r.size(), 5u);
        seen += std::to_string(r[4]);
    }
    EXPECT_EQ(seen, "1100");
}

TEST(Sim, FireAndForgetFunctionsNeverAnswer)
{
    SimProcess sim({"--no-announce"});
    ASSERT_TRUE(sim.ok());
    UdpPeer peer;
    const Bytes reqs[] = {frame(58, {0, 1}),       frame(60, {0}),
                          frame(87, Bytes(22, 0)), frame(106, Bytes(13, 0)),
                          frame(164, {9, 9}),      frame(58, {0})}; // even a refused one
    for (const auto &q : reqs)
        ASSERT_TRUE(peer.send_to("127.0.0.1", 3100, q));
    // Waiting until all six are logged before listening means the 200 ms silence is not just
    // requests still in flight. This includes the 1-byte function 58 request, shorter than the
    // 2-byte form.
    ASSERT_TRUE(sim.wait_requests(6));
    Bytes r;
    EXPECT_FALSE(peer.recv(r, 200)) << hex(r);
}

TEST(Sim, MalformedRequestsAreRefused)
{
    SimProcess sim({"--no-announce"});
    ASSERT_TRUE(sim.ok());
    UdpPeer peer;
    Bytes r;
    // A NAK names the function from byte 1 even when the checksum or length is wrong, so these
    // come back naming 10.
    ASSERT_TRUE(exchange(peer, bytes("A5 0A 00 00"), r)); // bad checksum
    EXPECT_TRUE(is_ack_nak(r, 0xCC, 10)) << hex(r);
    ASSERT_TRUE(exchange(peer, bytes("A5 0A B0 01"), r)); // length byte beyond the datagram
    EXPECT_TRUE(is_ack_nak(r, 0xCC, 10)) << hex(r);
    ASSERT_TRUE(exchange(peer, frame(200), r)); // unknown function
    EXPECT_TRUE(is_ack_nak(r, 0xCC, 200)) << hex(r);
    ASSERT_TRUE(exchange(peer, frame(186), r)); // payload too short
    EXPECT_TRUE(is_ack_nak(r, 0xCC, 186)) << hex(r);
    // Without the sync byte the simulator answers nothing, yet still counts and logs the message,
    // as the wait for 5 requests shows.
    EXPECT_FALSE(exchange(peer, bytes("5A 0A AF 00"), r, 200)); // no sync byte
    // The message without a sync byte is logged too, and every rx line has its byte list.
    ASSERT_TRUE(sim.wait_requests(5));
    // Every "rx " log line must have ": " before its byte list.
    for (const auto &l : sim.log()) {
        if (l.rfind("rx ", 0) == 0) {
            EXPECT_NE(l.find(": "), std::string::npos) << l;
        }
    }
}

TEST(Sim, FaultModesOverUdp)
{
    enum check { NONE, ACK, NAK, BADSUM, OTHERFN, DUP, OTHERSRC };
    struct {
        const char *mode;
        check expect;
    } cases[] = {{"silent", NONE},     {"ack", ACK}, {"nak", NAK},          {"badsum", BADSUM},
                 {"otherfn", OTHERFN}, {"dup", DUP}, {"othersrc", OTHERSRC}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        // Only function 10 misbehaves; 11 shows the others are untouched.
        SimProcess sim({"--no-announce", "--fault", c.mode, "--fault-fn", "10"});
        ASSERT_TRUE(sim.ok());
        UdpPeer peer;
        Bytes r, r2;
        std::string from;
        ASSERT_TRUE(peer.send_to("127.0.0.1", 3100, frame(10)));
        // Silent mode waits only 300 ms; every other mode waits a second.
        bool got = peer.recv(r, c.expect == NONE ? 300 : 1000, &from);
        switch (c.expect) {
        case NONE:
            EXPECT_FALSE(got);
            break;
        case ACK:
        case NAK:
            ASSERT_TRUE(got);
            EXPECT_TRUE(is_ack_nak(r, c.expect == ACK ? 0xBB : 0xCC, 10)) << hex(r);
            break;
        case BADSUM:
            ASSERT_TRUE(got);
            EXPECT_EQ(r.size(), 10u);
            EXPECT_EQ(r[1], 10);
            EXPECT_FALSE(checksum_ok(r));
            break;
        case OTHERFN:
            ASSERT_TRUE(got);
            EXPECT_EQ(r.size(), 10u);
            EXPECT_NE(r[1], 10);
            EXPECT_TRUE(checksum_ok(r));
            break;
        case DUP:
            ASSERT_TRUE(got);
            ASSERT_TRUE(peer.recv(r2, 500));
            EXPECT_EQ(r, r2);
            break;
        case OTHERSRC:
            ASSERT_TRUE(got);
            EXPECT_EQ(from, "127.0.0.2");
            EXPECT_EQ(r.size(), 10u);
            break;
        }
        Bytes v;
        ASSERT_TRUE(exchange(peer, frame(11), v)) << "function 11 unaffected";
        EXPECT_EQ(v.size(), 8u);
        // The final receive does not wait, except in dup mode, where 100 ms gives any further copy
        // time to arrive.
        EXPECT_FALSE(peer.recv(v, c.expect == DUP ? 100 : 0)) << "nothing more";
    }
}

TEST(Sim, LateFaultDelaysTheReply)
{
    SimProcess sim({"--no-announce", "--fault", "late", "--delay", "400"});
    ASSERT_TRUE(sim.ok());
    UdpPeer peer;
    Bytes r;
    const long long t0 = now_ms();
    ASSERT_TRUE(peer.send_to("127.0.0.1", 3100, frame(10)));
    // --delay 400 sets the lateness: nothing comes in the first 250 ms, then the reply within a
    // second, at least 400 ms after sending.
    EXPECT_FALSE(peer.recv(r, 250));
    ASSERT_TRUE(peer.recv(r, 1000));
    EXPECT_GE(now_ms() - t0, 400);
    EXPECT_EQ(r.size(), 10u);
}

TEST(Sim, SerialFaults)
{
    {
        // A reply split into pieces with gaps: the first read sees only part of it.
        SimProcess sim({"--serial", "--no-announce", "--fault", "split", "--delay", "60"});
        ASSERT_TRUE(sim.ok());
        SerialLine line(sim.first_line);
        ASSERT_GE(line.fd, 0);
        const long long t0 = now_ms();
        line.write_all(frame(10));
        // With quiet_ms 20, the first read stops at the first gap between pieces. The second read
        // allows 300 ms gaps, so it gathers the rest.
        Bytes first = line.read_burst(1000, 20);
        EXPECT_LT(first.size(), 10u);
        Bytes rest = line.read_burst(1000, 300);
        first.insert(first.end(), rest.begin(), rest.end());
        EXPECT_EQ(first.size(), 10u) << hex(first);
        EXPECT_TRUE(checksum_ok(first));
        // 180 ms is three times the 60 ms delay, so the pieces must have been spaced out rather
        // than sent together.
        EXPECT_GE(now_ms() - t0, 180);
    }
    {
        // ACK and NAK stay 7-byte messages on the serial line.
        SimProcess sim({"--serial", "--no-announce", "--fault", "ack"});
        ASSERT_TRUE(sim.ok());
        SerialLine line(sim.first_line);
        line.write_all(frame(17));
        Bytes r = line.read_burst(1000);
        EXPECT_TRUE(is_ack_nak(r, 0xBB, 17)) << hex(r);
    }
}

TEST(Sim, StopsCleanlyOnSigint)
{
    SimProcess sim({"--no-announce"});
    ASSERT_TRUE(sim.ok());
    // SIGINT must be handled by the simulator itself: it logs "stopped by signal" and still exits
    // with status 0.
    kill(sim.pid(), SIGINT);
    EXPECT_TRUE(sim.wait_log("stopped by signal"));
    EXPECT_EQ(sim.stop(), 0);
}

// The board's records agree with one another whatever was set before: the system
// information's date is the clock, its addresses are those of eth0 in the interface table,
// and each storage device's used and free sizes add up to its partition.
TEST(Sim, RecordsAgreeWithOneAnother)
{
    struct {
        const char *name;
        std::vector<Bytes> before; // requests sent first
    } cases[] = {
        {"fresh board", {}},
        {"clock set", {frame(9, {23, 59, 58, 31, 12, 30})}},
        {"eth0 manual",
         {frame(27, bytes("00000101"
                          "0A010203"
                          "FF000000"
                          "0A010201"
                          "000000000000000000000000"))}},
        {"eth0 disabled", {frame(27, Bytes(28, 0))}},
        {"storage formatted", {frame(164, {0, 1}), frame(164, {2, 3})}},
    };
    // Reads a little-endian 32-bit value. The top byte is widened to uint32_t before the 24-bit
    // shift. Shifting an int promoted from a byte of 0x80 or more into bit 31 would overflow int.
    auto u32 = [](const Bytes &r, size_t off) {
        return static_cast<uint32_t>(r[off] | r[off + 1] << 8 | r[off + 2] << 16) |
               static_cast<uint32_t>(r[off + 3]) << 24;
    };
    auto text = [](const Bytes &r, size_t off, size_t size) {
        std::string s(r.begin() + static_cast<long>(off),
                      r.begin() + static_cast<long>(off + size));
        return s.substr(0, s.find('\0'));
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SimProcess sim({"--no-announce"});
        ASSERT_TRUE(sim.ok());
        UdpPeer peer;
        Bytes clock, info, net, r;
        // The set-up requests are sent without waiting. Once all are logged, any replies they
        // produced are drained, so the exchanges below are not paired with stale datagrams.
        for (const auto &q : c.before)
            ASSERT_TRUE(peer.send_to("127.0.0.1", 3100, q));
        ASSERT_TRUE(sim.wait_requests(c.before.size()));
        while (peer.recv(r, 100)) {
        }
        ASSERT_TRUE(exchange(peer, frame(10), clock));
        ASSERT_TRUE(exchange(peer, frame(113), info));
        ASSERT_TRUE(exchange(peer, frame(55, {0}), net));
        ASSERT_EQ(clock.size(), 10u);
        ASSERT_EQ(info.size(), 4u + 149u);
        ASSERT_EQ(net.size(), 16u);

        // Date "YYYY-MM-DD HH:MM:SS" of the same clock, within the second it may have ticked.
        char want[2][32];
        // want[0] uses the clock's second as read, and want[1] one second later, for a tick
        // between the two requests. A second of 60 carries into the minute, so a clock read at
        // 10:20:59 also accepts 10:21:00.
        for (int late = 0; late < 2; late++) {
            int sec = clock[6] + late, min = clock[5], hour = clock[4];
            if (sec == 60) sec = 0, min++;
            snprintf(want[late], sizeof want[late], "%04d-%02d-%02d %02d:%02d:%02d",
                     1900 + clock[9], clock[8], clock[7], hour, min, sec);
        }
        // The date is 30 bytes at payload offset 33. The offsets of 78 and 98 match the layout
        // test, and +4 skips the header.
        std::string date = text(info, 4 + 33, 30);
        EXPECT_TRUE(date == want[0] || date == want[1]) << date << " vs " << want[0];

        char ip[20], mac[20];
        // The function-55 reply holds the MAC in bytes 6 to 11 and the IPv4 address in bytes 12 to
        // 15. They are printed as dotted decimal and upper-case colon hex to match the system
        // information text.
        snprintf(ip, sizeof ip, "%u.%u.%u.%u", net[12], net[13], net[14], net[15]);
        snprintf(mac, sizeof mac, "%02X:%02X:%02X:%02X:%02X:%02X", net[6], net[7], net[8], net[9],
                 net[10], net[11]);
        EXPECT_EQ(text(info, 4 + 78, 20), ip);
        EXPECT_EQ(text(info, 4 + 98, 20), mac);

        for (unsigned char dev = 0; dev < 3; dev++) {
            ASSERT_TRUE(exchange(peer, frame(100, {dev}), r));
            ASSERT_EQ(r.size(), 37u);
            // The four fields are read at offsets 17, 21, 25 and 29. used + free is summed in 64
            // bits, so large values cannot wrap and match the partition size by accident.
            uint32_t total = u32(r, 17), part = u32(r, 21), used = u32(r, 25), free = u32(r, 29);
            EXPECT_EQ(uint64_t{used} + free, part) << "device " << int(dev);
            EXPECT_LE(part, total) << "device " << int(dev);
        }
    }
}

namespace
{

// "chaos N fn FN KIND true A5 ..." lines of the simulator: what it did to each request and
// the reply it would have sent.
struct chaos_line {
    // The chaos counter; ChaosKindsOverUdp expects 1 for the first request.
    unsigned long seq;
    int fn;
    std::string kind;
    // The undisturbed reply, parsed from the hex after "true".
    Bytes truth;
};

std::vector<chaos_line> chaos_log(const SimProcess &sim)
{
    std::vector<chaos_line> out;
    for (const auto &l : sim.log()) {
        unsigned long seq;
        int fn, at = 0;
        char kind[16];
        // %n stores how far the scan got but is not counted in the return value. So at > 0 is what
        // proves the literal " true " matched and the reply starts at offset at. kind is capped at
        // 15 characters to fit its buffer, and lines of any other shape are skipped.
        if (sscanf(l.c_str(), "chaos %lu fn %d %15s true %n", &seq, &fn, kind, &at) == 3 && at > 0)
            out.push_back({seq, fn, kind, bytes(l.c_str() + at)});
    }
    return out;
}

} // namespace

// Each kind of disturbance does what it says to the datagrams of one request.
TEST(Sim, ChaosKindsOverUdp)
{
    struct {
        const char *kind;
        std::vector<std::string> expect; // per datagram: "true", "nak", "otherfn", "foreign"
    } cases[] = {
        {"right", {"true"}},
        {"silent", {}},
        {"late", {"true"}},
        {"dup", {"true", "true"}},
        {"nak", {"nak"}},
        {"otherfn", {"otherfn", "true"}},
        {"othersrc", {"foreign", "true"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        SimProcess sim(
            {"--no-announce", "--chaos", "5:100", "--chaos-mix", c.kind, "--chaos-late", "300"});
        ASSERT_TRUE(sim.ok());
        UdpPeer peer;
        const long long t0 = now_ms();
        ASSERT_TRUE(peer.send_to("127.0.0.1", 3100, frame(11)));
        std::vector<std::pair<Bytes, std::string>> got;
        Bytes r;
        std::string from;
        // Datagrams are collected until 600 ms pass with nothing, which outlasts the 300 ms late
        // reply.
        while (peer.recv(r, 600, &from))
            got.emplace_back(r, from);
        auto log = chaos_log(sim);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].seq, 1u);
        EXPECT_EQ(log[0].fn, 11);
        EXPECT_EQ(log[0].kind, c.kind);
        const Bytes &truth = log[0].truth;
        // The true reply to function 11 is 8 bytes, so this confirms the log's copy was parsed
        // whole.
        ASSERT_EQ(truth.size(), 8u);
        ASSERT_EQ(got.size(), c.expect.size());
        for (size_t i = 0; i < got.size(); i++) {
            const Bytes &g = got[i].first;
            const std::string &e = c.expect[i];
            EXPECT_TRUE(checksum_ok(g)) << hex(g);
            EXPECT_EQ(got[i].second, e == "foreign" ? "127.0.0.9" : "127.0.0.1");
            if (e == "true") {
                EXPECT_EQ(hex(g), hex(truth));
            }
            if (e == "nak") {
                EXPECT_TRUE(is_ack_nak(g, 0xCC, 11)) << hex(g);
            }
            if (e == "otherfn") {
                EXPECT_NE(g[1], 11);
                EXPECT_EQ(payload_of(g), payload_of(truth));
            }
            if (e == "foreign") {
                EXPECT_EQ(g[1], 11);
                EXPECT_NE(payload_of(g), payload_of(truth));
            }
        }
        if (std::string(c.kind) == "late") {
            EXPECT_GE(now_ms() - t0, 300);
        }
    }
}

// The disturbances of a real network and board that land in the tool's next exchange or
// must be told from the answer: a copy 20 to 80 ms later, a reply 0.3 s late, a reply cut
// short of its length byte, the record of another mux first.
TEST(Sim, ChaosKindsOfARealNetwork)
{
    struct {
        const char *kind;
        Bytes request;
    } cases[] = {
        {"dupnext", frame(11)},
        {"slow", frame(11)},
        {"cut", frame(11)},
        {"otherindex", frame(50, {1})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        SimProcess sim({"--no-announce", "--chaos", "5:100", "--chaos-mix", c.kind});
        ASSERT_TRUE(sim.ok());
        UdpPeer peer;
        const long long t0 = now_ms();
        ASSERT_TRUE(peer.send_to("127.0.0.1", 3100, c.request));
        std::vector<std::pair<Bytes, long long>> got;
        Bytes r;
        while (peer.recv(r, 600))
            got.emplace_back(r, now_ms() - t0);
        auto log = chaos_log(sim);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].kind, c.kind);
        const Bytes &truth = log[0].truth;
        const std::string kind = c.kind;
        // dupnext allows 15 to 150 ms between the copies, a margin around the 20 to 80 ms stated
        // above.
        if (kind == "dupnext") {
            ASSERT_EQ(got.size(), 2u);
            EXPECT_EQ(hex(got[0].first), hex(truth));
            EXPECT_EQ(hex(got[1].first), hex(truth));
            EXPECT_GE(got[1].second - got[0].second, 15);
            EXPECT_LE(got[1].second - got[0].second, 150);
        } else if (kind == "slow") {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(hex(got[0].first), hex(truth));
            EXPECT_GE(got[0].second, 300);
        } else if (kind == "cut") {
            ASSERT_EQ(got.size(), 1u);
            const Bytes &g = got[0].first;
            EXPECT_GE(g.size(), 4u);
            EXPECT_LT(g.size(), truth.size());
            EXPECT_EQ(hex(g),
                      hex(Bytes(truth.begin(), truth.begin() + static_cast<long>(g.size()))));
        } else {
            ASSERT_EQ(got.size(), 2u);
            const Bytes &other = got[0].first;
            EXPECT_TRUE(checksum_ok(other)) << hex(other);
            EXPECT_EQ(other[1], 50);
            EXPECT_EQ(payload_of(other).at(0), 2) << hex(other);
            EXPECT_NE(hex(payload_of(other)), hex(payload_of(truth)));
            EXPECT_EQ(hex(got[1].first), hex(truth));
        }
    }
}

// A late reply goes out just before the next request is served, if that comes first.
TEST(Sim, ChaosLateReplyPrecedesTheNextAnswer)
{
    // With --chaos-late 5000, the reply to function 11 is still held when the second request
    // arrives 300 ms later. The first datagram received must be that held reply, the first logged,
    // not function 10's answer.
    SimProcess sim(
        {"--no-announce", "--chaos", "5:100", "--chaos-mix", "late", "--chaos-late", "5000"});
    ASSERT_TRUE(sim.ok());
    UdpPeer peer;
    Bytes r;
    ASSERT_TRUE(peer.send_to("127.0.0.1", 3100, frame(11)));
    EXPECT_FALSE(peer.recv(r, 300));
    ASSERT_TRUE(peer.send_to("127.0.0.1", 3100, frame(10)));
    ASSERT_TRUE(peer.recv(r, 1000));
    auto log = chaos_log(sim);
    ASSERT_GE(log.size(), 1u);
    EXPECT_EQ(hex(r), hex(log[0].truth));
}

// One seed, one sequence of disturbances; every request gets an answer of its own.
TEST(Sim, ChaosIsSeededAndVariesTheValues)
{
    // Requests cycle through functions 10, 11, 48 and 50, the last two with a 1-byte payload.
    // Waiting for each to be logged before sending the next keeps the sequence fixed, and the
    // final wait is for the 40th chaos line.
    auto run = [](const char *seed) {
        SimProcess sim({"--no-announce", "--chaos", seed});
        UdpPeer peer;
        Bytes r;
        const int fns[] = {10, 11, 48, 50};
        for (int i = 0; i < 40; i++) {
            int fn = fns[i % 4];
            peer.send_to("127.0.0.1", 3100, fn == 48 || fn == 50 ? frame(fn, {1}) : frame(fn));
            sim.wait_requests(static_cast<size_t>(i + 1));
        }
        sim.wait_log("chaos 40 ");
        return chaos_log(sim);
    };
    auto a = run("42"), b = run("42"), c = run("43");
    ASSERT_EQ(a.size(), 40u);
    ASSERT_EQ(b.size(), 40u);
    ASSERT_EQ(c.size(), 40u);
    std::string ka, kb, kc;
    std::set<Bytes> payloads;
    for (size_t i = 0; i < 40; i++) {
        ka += a[i].kind + " ";
        kb += b[i].kind + " ";
        kc += c[i].kind + " ";
        EXPECT_EQ(a[i].seq, i + 1);
        payloads.insert(payload_of(a[i].truth));
    }
    // The same seed repeats the kinds and another seed changes them. "right" shows some requests
    // pass undisturbed, and 40 distinct payloads show even repeated functions answer differently
    // each time.
    EXPECT_EQ(ka, kb);
    EXPECT_NE(ka, kc);
    EXPECT_NE(ka.find("right"), std::string::npos);
    EXPECT_EQ(payloads.size(), 40u) << "two requests got the same answer";
}

// On the serial line: noise bytes (never a sync byte) around the right frame, and the
// 7-byte NAK.
TEST(Sim, ChaosOverSerial)
{
    struct {
        const char *kind;
    } cases[] = {{"stray"}, {"nak"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        SimProcess sim({"--serial", "--no-announce", "--chaos", "9:100", "--chaos-mix", c.kind});
        ASSERT_TRUE(sim.ok());
        SerialLine line(sim.first_line);
        ASSERT_GE(line.fd, 0);
        line.write_all(frame(50, {2}));
        Bytes r = line.read_burst(1000);
        auto log = chaos_log(sim);
        ASSERT_EQ(log.size(), 1u);
        const Bytes &truth = log[0].truth;
        // Only the nak kind is checked here by shape; the stray kind needs the true frame located
        // in the burst.
        if (std::string(c.kind) == "nak") {
            EXPECT_TRUE(is_ack_nak(r, 0xCC, 50)) << hex(r);
            continue;
        }
        auto at = std::search(r.begin(), r.end(), truth.begin(), truth.end());
        ASSERT_NE(at, r.end()) << hex(r);
        size_t before = static_cast<size_t>(at - r.begin()),
               after = r.size() - before - truth.size();
        // At least one noise byte lies before the true frame and one after. The true frame starts
        // with the only 0xA5 counted, so none of the noise is a sync byte.
        EXPECT_GE(before, 1u);
        EXPECT_GE(after, 1u);
        EXPECT_EQ(std::count(r.begin(), r.end(), 0xA5), 1) << hex(r);
    }
}
