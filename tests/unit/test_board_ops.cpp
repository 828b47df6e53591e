// Every device operation against a scripted board: the exact request it sends, and what it
// makes of a scripted reply (out-parameters, printed lines, result). One table per group.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <thread>

#include "board.h"
#include "board_calls.h"
#include "fake_reply.h"
#include "link_channel.h"
#include "scripted_board.h"
#include "socket.h"

namespace
{

// Signature that every case's call follows: it drives one operation on the board and writes a
// printable summary of its out-parameters into the string, so each table can compare that summary
// as text.
typedef std::function<int(Board &, std::string &)> call_t;

// One row of a table: the call to make, the single request frame it must produce, the reply the
// scripted board sends back, and the result, summary and stdout lines the call must yield.
struct OpCase {
    const char *name;
    call_t call;         // runs the operation, describes its out-parameters in the string
    int number;          // function number of the request; -1: nothing may be sent
    fake::bytes payload; // request payload
    fake::reply reply;   // the board's answer
    // In many rows below, a reply that decodes makes the call return the reply's payload length
    // plus 4 (a 6-byte payload gives 10). Some operations return 0 instead, and failures return
    // -1.
    int expected_ret;
    std::string expected_out; // the description the call produced
    // Lines on stdout, "name.N" standing for "name.<line>": results only; the
    // operations' step and error lines go to stderr.
    std::string expected_stdout;
};

// printf-style formatter that returns a std::string; the format attribute lets the compiler check
// each call's arguments against its format.
std::string str(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string str(const char *fmt, ...)
{
    // Fixed buffer: vsnprintf cuts any result longer than 1023 characters, and no summary in these
    // tables comes near that.
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// Writes the four bytes of v least significant first, the order the replies use for 32-bit fields;
// 123456 (0x1E240) becomes 40 E2 01 00.
fake::bytes le32(unsigned v)
{
    return {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16),
            (unsigned char)(v >> 24)};
}

// Builds a fixed-width text field by copying the characters and padding with zero bytes up to
// size. A string of exactly size characters gets no terminating zero, and a longer one is cut to
// size.
fake::bytes text_bytes(const std::string &s, size_t size)
{
    fake::bytes b(s.begin(), s.end());
    b.resize(size, 0);
    return b;
}

// Joins byte runs in the given order; the tables use it to build payloads from echoed ids, text
// fields and 32-bit values.
fake::bytes cat(std::initializer_list<fake::bytes> parts)
{
    fake::bytes out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Fixture that adds a table runner to KemoBoardTest and uses its board and api members: board is
// the scripted side, and *api is the Board the calls act on.
class KemoOps : public KemoBoardTest
{
  protected:
    // Runs each case on its own: it resets the board, scripts exactly one reply, captures stdout
    // during the call, then checks the result, the summary, the printed lines and the request the
    // board received. An ASSERT failure ends run, so the later cases of that table are skipped.
    void run(const std::vector<OpCase> &cases)
    {
        for (const OpCase &c : cases) {
            // Adds the case name to any failure message, which is the only way to tell which row
            // of a table failed.
            SCOPED_TRACE(c.name);
            // Drops the requests and replies left by the previous case, so requests() below holds
            // only this case's frame.
            board.clear();
            board.script({c.reply});
            api->set_silence_count(0);
            std::string out;
            // Capture starts before the call so the lines the operation prints to stdout land in
            // printed; stderr is not captured.
            testing::internal::CaptureStdout();
            int ret = c.call(*api, out);
            // Flushes first so output still sitting in stdout's buffer reaches the capture before
            // it is read back.
            fflush(stdout);
            std::string printed = testing::internal::GetCapturedStdout();
            EXPECT_EQ(ret, c.expected_ret);
            EXPECT_EQ(out, c.expected_out);
            // Line numbers in the printed text are replaced before the compare, so the
            // expectations stay valid when source lines move.
            EXPECT_EQ(fake::without_line_numbers(printed), c.expected_stdout);
            // Operations that do not wait return before the board has read the request.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            // Polls for up to one second in 2 ms steps. A case with number -1 skips the wait,
            // since nothing may arrive there.
            while (c.number >= 0 && board.requests().empty() &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::vector<fake::bytes> sent = board.requests();
            if (c.number < 0) {
                EXPECT_TRUE(sent.empty());
            } else {
                // Exactly one frame per call: a second frame or none fails the case.
                ASSERT_EQ(sent.size(), 1u);
                // The sent frame is compared byte for byte with the frame fake::message builds
                // from this function number and payload.
                EXPECT_EQ(sent[0], fake::message(c.number, c.payload));
            }
        }
    }
};

// Pins the whole frame directly instead of building it with fake::message, so a mistake shared by
// fake::message and the operation cannot hide. The request get_time_and_date sends must be exactly
// A5 0A AF 00.
TEST_F(KemoOps, ChecksumOfAnEmptyRequest)
{
    // An ACK is enough here, because only the sent frame is checked, not how the call treats the
    // reply.
    board.script({fake::ack()});
    int h = -1, mi = -1, s = -1, d = -1, mo = -1, y = -1;
    board_call::get_time_and_date(*api, h, mi, s, d, mo, y);
    ASSERT_EQ(board.requests().size(), 1u);
    EXPECT_EQ(board.requests()[0], (fake::bytes{0xA5, 10, 0xAF, 0}));
}

// System operations: reboot, the board clock, the firmware version and the update status.
TEST_F(KemoOps, System)
{
    // Out-parameters start at -1, so a failed decode shows as -1 in every field rather than as
    // stale values.
    auto date = [](Board &k, std::string &out) {
        int h = -1, mi = -1, s = -1, d = -1, mo = -1, y = -1;
        int ret = board_call::get_time_and_date(k, h, mi, s, d, mo, y);
        // A reply year of 124 shows as 2024, while set_time_and_date sends 2024 as 24, as the set
        // date and get date rows expect.
        out = str("%d:%d:%d %d/%d/%d", h, mi, s, d, mo, y);
        return ret;
    };
    // The preset "unchanged" shows that failed replies (an ACK, or a three-byte payload) leave the
    // version string untouched.
    auto version = [](Board &k, std::string &out) {
        out = "unchanged";
        return board_call::get_version(k, out);
    };
    auto status = [](Board &k, std::string &out) {
        int st = -1;
        int ret = board_call::get_update_status(k, st);
        out = std::to_string(st);
        return ret;
    };
    // The version rows expect the 32-bit value's decimal digits one per field, with the last two
    // kept together from six digits on: 123456 gives 1.2.3.4.56, 100203 gives 1.0.0.2.03 and 12345
    // gives 1.2.3.4.5. Seven digits keep only the last six, so 1234567 gives 2.3.4.5.67. A
    // two-byte payload D2 04 (1234) still decodes and returns 6, while a three-byte payload fails
    // with -1.
    const std::vector<OpCase> cases = {
        {"reboot",
         [](Board &k, std::string &) { return board_call::reboot_system(k); },
         Fn::Reboot,
         {0x0D, 0x0E, 0x0A, 0x0D},
         fake::app({}),
         4,
         "",
         ""},
        {"set date",
         [](Board &k, std::string &) {
             // The sent payload is 10 20 30 5 6 24: the year goes out as its last two digits only.
             return board_call::set_time_and_date(k, 10, 20, 30, 5, 6, 2024);
         },
         Fn::SetTimeAndDate,
         {10, 20, 30, 5, 6, 24},
         fake::ack(),
         7,
         "",
         ""},
        {"get date",
         date,
         Fn::GetTimeAndDate,
         {},
         fake::app({10, 20, 30, 5, 6, 124}),
         10,
         "10:20:30 5/6/2024",
         ""},
        {"get date, short reply",
         date,
         Fn::GetTimeAndDate,
         {},
         fake::app({10, 20, 30}),
         -1,
         "-1:-1:-1 -1/-1/-1",
         ""},
        {"get date, ACK", date, Fn::GetTimeAndDate, {}, fake::ack(), -1, "-1:-1:-1 -1/-1/-1", ""},
        {"version 123456",
         version,
         Fn::GetVersion,
         {},
         fake::app(le32(123456)),
         8,
         "1.2.3.4.56",
         ""},
        {"version 100203",
         version,
         Fn::GetVersion,
         {},
         fake::app(le32(100203)),
         8,
         "1.0.0.2.03",
         ""},
        {"version 12345", version, Fn::GetVersion, {}, fake::app(le32(12345)), 8, "1.2.3.4.5", ""},
        {"version 1234", version, Fn::GetVersion, {}, fake::app(le32(1234)), 8, "1.2.3.4", ""},
        {"version 0", version, Fn::GetVersion, {}, fake::app(le32(0)), 8, "0.0.0.0", ""},
        {"version 1234567",
         version,
         Fn::GetVersion,
         {},
         fake::app(le32(1234567)),
         8,
         "2.3.4.5.67",
         ""},
        {"version 100209",
         version,
         Fn::GetVersion,
         {},
         fake::app(le32(100209)),
         8,
         "1.0.0.2.09",
         ""},
        {"version 100010",
         version,
         Fn::GetVersion,
         {},
         fake::app(le32(100010)),
         8,
         "1.0.0.0.10",
         ""},
        {"version, 2-byte payload",
         version,
         Fn::GetVersion,
         {},
         fake::app({0xD2, 0x04}),
         6,
         "1.2.3.4",
         ""},
        {"version, 3-byte payload",
         version,
         Fn::GetVersion,
         {},
         fake::app({0xD2, 0x04, 0}),
         -1,
         "unchanged",
         ""},
        {"version, ACK", version, Fn::GetVersion, {}, fake::ack(), -1, "unchanged", ""},
        {"update status", status, Fn::GetUpdateStatus, {}, fake::app({1}), 0, "1", ""},
    };
    run(cases);
}

// Camera and sensor operations. Widths and heights arrive as 16-bit values, least significant byte
// first, so 80 07 38 04 reads as 1920x1080.
TEST_F(KemoOps, Camera)
{
    // Camera 0, index 1 goes out as payload 00 01. The reply echoes those two bytes before a
    // 20-byte name field, and a name that fills all 20 bytes still comes back whole.
    auto config = [](Board &k, std::string &out) {
        out = "unchanged";
        return board_call::get_camera_config(k, 0, 1, out);
    };
    auto sensor = [](Board &k, std::string &out) {
        // dev starts at 1 because it is sent as the request payload. On success the rows expect it
        // to be overwritten by the reply's first byte (2); the malformed row expects every other
        // field left at its -9 preset.
        int dev = 1, modes = -9, sel = -9, log = -9;
        int ret = board_call::get_sensor_info(k, dev, modes, sel, log);
        out = str("%d %d %d %d", dev, modes, sel, log);
        return ret;
    };
    auto mode = [](Board &k, std::string &out) {
        int dev = 1, id = 4, sel = -9, w = -9, h = -9, fps = -9;
        int ret = board_call::get_sensor_mode_by_i(k, dev, id, sel, w, h, fps);
        out = str("%d %d %d %dx%d %d", dev, id, sel, w, h, fps);
        return ret;
    };
    auto count = [](Board &k, std::string &out) {
        int n = -9;
        int ret = board_call::get_sensor_active_count(k, n);
        out = std::to_string(n);
        return ret;
    };
    // In the sensor info rows, a logical device byte of 255 reads as -1 and a 0 stays 0. Both
    // active sensor and camera counts read their two-byte reply {n, 0} as n and return 6.
    const std::vector<OpCase> cases = {
        {"camera name",
         config,
         Fn::GetCameraConfig,
         {0, 1},
         fake::app(cat({{0, 1}, text_bytes("IMX219", 20)})),
         0,
         "IMX219",
         ""},
        {"camera name filling its field",
         config,
         Fn::GetCameraConfig,
         {0, 1},
         fake::app(cat({{0, 1}, text_bytes("ABCDEFGHIJKLMNOPQRST", 20)})),
         0,
         "ABCDEFGHIJKLMNOPQRST",
         ""},
        {"camera name, NAK", config, Fn::GetCameraConfig, {0, 1}, fake::nak(), -1, "unchanged", ""},
        {"camera name, ACK", config, Fn::GetCameraConfig, {0, 1}, fake::ack(), -1, "unchanged", ""},
        {"get csi",
         [](Board &k, std::string &out) {
             // Here 255 comes back as 255, unlike the sensor info logical device, where the same
             // byte reads as -1.
             int a = -9, b = -9;
             int ret = board_call::get_csi_config(k, a, b);
             out = str("%d %d", a, b);
             return ret;
         },
         Fn::GetCsiConfig,
         {},
         fake::app({2, 255}),
         0,
         "2 255",
         ""},
        {"set csi",
         [](Board &k, std::string &) { return board_call::set_csi_config(k, 2, 255); },
         Fn::SetCsiConfig,
         {2, 255},
         fake::ack(),
         7,
         "",
         ""},
        {"active sensors", count, Fn::GetActiveSensorCount, {}, fake::app({3, 0}), 6, "3", ""},
        {"active sensors, ACK", count, Fn::GetActiveSensorCount, {}, fake::ack(), -1, "-9", ""},
        {"sensor info",
         sensor,
         Fn::GetSensorInfo,
         {1},
         fake::app({2, 5, 3, 255, 0}),
         0,
         "2 5 3 -1",
         ""},
        {"sensor info, logical device 0",
         sensor,
         Fn::GetSensorInfo,
         {1},
         fake::app({2, 5, 3, 0, 0}),
         0,
         "2 5 3 0",
         ""},
        {"sensor info, malformed",
         sensor,
         Fn::GetSensorInfo,
         {1},
         fake::raw({0xA5, Fn::GetSensorInfo, 0, 1, 9}),
         0,
         "1 -9 -9 -9",
         ""},
        {"set sensor mode",
         [](Board &k, std::string &) {
             // Device 1, mode 4 goes out as 01 04 04, and an ACK makes this call return 0, where
             // the same ACK makes set_csi_config return 7.
             int dev = 1, m = 4;
             return board_call::set_sensor_mode_by_i(k, dev, m);
         },
         Fn::SetSensorModeByIndex,
         {1, 4, 4},
         fake::ack(),
         0,
         "",
         ""},
        {"sensor mode",
         mode,
         Fn::GetSensorModeByIndex,
         {1, 1, 4},
         fake::app({1, 4, 1, 0x80, 0x07, 0x38, 0x04, 30}),
         0,
         "1 4 1 1920x1080 30",
         ""},
        {"camera count",
         [](Board &k, std::string &out) {
             int n = -9;
             int ret = board_call::get_camera_info_count(k, n);
             out = std::to_string(n);
             return ret;
         },
         Fn::GetCameraInfoCount,
         {},
         fake::app({4, 0}),
         6,
         "4",
         ""},
        {"camera info",
         [](Board &k, std::string &out) {
             int t = -9, i = -9, m = -9, vs = -9, vm = -9, f = -9, d = -9, fmt = -9, w = -9, h = -9,
                 port = -9;
             char ip[16] = "unchanged";
             int ret =
                 board_call::get_camera_info(k, 2, t, i, m, vs, vm, f, d, fmt, w, h, ip, port);
             out = str("%d %d %d %d %d %d %d %d %dx%d %s:%d", t, i, m, vs, vm, f, d, fmt, w, h, ip,
                       port);
             return ret;
         },
         Fn::GetCameraInfo,
         {2},
         fake::app(
             {2, 1, 0, 1, 1, 3, 30, 7, 2, 0x80, 0x07, 0x38, 0x04, 192, 168, 0, 50, 0x90, 0x1F}),
         23,
         "1 0 1 1 3 30 7 2 1920x1080 192.168.0.50:8080",
         ""},
    };
    run(cases);
}

// Network operations: interface configuration, plus the active interface's link state, MAC and
// address.
TEST_F(KemoOps, Network)
{
    // Each of the six address buffers starts as "-", so an untouched field shows in the summary;
    // the ACK and malformed rows expect all of them, and -1, back unchanged.
    auto get = [](Board &k, std::string &out) {
        int usb = -9, en = -9, mode = -9;
        char t[6][20];
        for (auto &s : t)
            strcpy(s, "-");
        int ret = board_call::get_network(k, 1, usb, en, mode, t[0], t[1], t[2], t[3], t[4], t[5]);
        out = str("%d %d %d %s %s %s %s %s %s", usb, en, mode, t[0], t[1], t[2], t[3], t[4], t[5]);
        return ret;
    };
    auto active = [](Board &k, std::string &out) {
        // The reply 03 01 is followed by six MAC bytes and four address bytes. The MAC is expected
        // as uppercase hex pairs joined by colons, 00:1A:2B:3C:4D:5E, and the call returns 16 for
        // the 12-byte payload.
        int up = -9;
        char mac[20] = "-", ip[20] = "-";
        int ret = board_call::get_actvnet(k, 3, up, mac, ip);
        out = str("%d %s %s", up, mac, ip);
        return ret;
    };
    const std::vector<OpCase> cases = {
        {"set manual",
         [](Board &k, std::string &) {
             // Each dotted address becomes four bytes in the order written. The three empty
             // strings become the 12 zero bytes at the end of the 28-byte payload.
             return board_call::set_network(k, 0, 0, 1, 0, "192.168.1.10", "255.255.255.0",
                                            "192.168.1.1", "", "", "");
         },
         Fn::SetNetworkInterface,
         cat({{0, 0, 1, 0, 192, 168, 1, 10, 255, 255, 255, 0, 192, 168, 1, 1}, fake::bytes(12, 0)}),
         fake::ack(), 7, "", ""},
        {"set with a non-numeric address",
         [](Board &k, std::string &) {
             // The unparsable "board" goes out as FF FF FF FF, while nullptr and the empty string
             // both go out as four zero bytes.
             return board_call::set_network(k, 3, 1, 1, 2, "board", nullptr, "", "10.0.0.0",
                                            "10.0.0.100", "10.0.0.200");
         },
         Fn::SetNetworkInterface,
         {3, 1, 1,  2, 255, 255, 255, 255, 0, 0,   0,  0, 0, 0,
          0, 0, 10, 0, 0,   0,   10,  0,   0, 100, 10, 0, 0, 200},
         fake::app({}),
         4,
         "",
         ""},
        {"get",
         get,
         Fn::GetNetworkInterface,
         {1},
         fake::app({1, 1,   1,   2,   192, 168, 7,   1,   255, 255, 255, 0,   192, 168,
                    7, 254, 192, 168, 7,   0,   192, 168, 7,   100, 192, 168, 7,   200}),
         32,
         "1 1 2 192.168.7.1 255.255.255.0 192.168.7.254 192.168.7.0 192.168.7.100 192.168.7.200",
         ""},
        {"get, ACK",
         get,
         Fn::GetNetworkInterface,
         {1},
         fake::ack(),
         -1,
         "-9 -9 -9 - - - - - -",
         ""},
        {"get, malformed",
         get,
         Fn::GetNetworkInterface,
         {1},
         fake::raw({0xA5, Fn::GetNetworkInterface, 0, 1, 9}),
         -1,
         "-9 -9 -9 - - - - - -",
         ""},
        {"active",
         active,
         Fn::GetActiveNetworkInterface,
         {3},
         fake::app({3, 1, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 10, 0, 0, 7}),
         16,
         "1 00:1A:2B:3C:4D:5E 10.0.0.7",
         ""},
        {"active, ACK", active, Fn::GetActiveNetworkInterface, {3}, fake::ack(), -1, "-9 - -", ""},
        {"active, malformed",
         active,
         Fn::GetActiveNetworkInterface,
         {3},
         fake::raw({0xA5, Fn::GetActiveNetworkInterface, 0, 1, 9}),
         -1,
         "-9 - -",
         ""},
    };
    run(cases);
}

// Streaming and encoder operations. 16-bit values travel least significant byte first, so B8 0B is
// 3000 and 8C 13 is 5004.
TEST_F(KemoOps, Streaming)
{
    // ip is 16 bytes with a "-" preset. The NAK row expects every field still at its preset, which
    // prints as "-:-9".
    auto stream = [](Board &k, std::string &out) {
        int ab = -9, v = -9, a = -9, d = -9, ni = -9, p = -9, m = -9, port = -9, u = -9, disp = -9;
        char ip[16] = "-";
        int ret = board_call::get_stream_params(k, 1, ab, v, a, d, ni, p, m, port, ip, u, disp);
        out = str("%d %d %d %d %d %d %d %s:%d %d %d", ab, v, a, d, ni, p, m, ip, port, u, disp);
        return ret;
    };
    // get_mux_state reports only on stdout. It takes eight status bytes, one per mux 0 to 7, and
    // prints a header per mux followed by starred flag lines. Here only the nonzero first and last
    // bytes add flag lines, and the expected text keeps the printed spelling as it stands.
    const std::vector<OpCase> cases = {
        {"start mux",
         [](Board &k, std::string &) { return board_call::set_mux(k, 3, 1); },
         Fn::SetStreamingOperation,
         {3, 1},
         fake::ack(),
         7,
         "",
         ""},
        {"streaming state",
         [](Board &k, std::string &out) {
             // The state byte 0x85 comes back as the plain number 133.
             int st = -9;
             int ret = board_call::get_mux_streaming_state(k, st);
             out = std::to_string(st);
             return ret;
         },
         Fn::GetStreamingState,
         {},
         fake::app({0x85}),
         5,
         "133",
         ""},
        {"streaming info",
         [](Board &k, std::string &out) {
             // The bitrate byte 80 reads as 8000. The frame count is the four bytes 10 27 01 00,
             // that is 0x00012710 = 75536, and the byte 9 after them appears in no out-parameter.
             int a = -9, p = -9, b = -9, fc = -9, w = -9, h = -9, f = -9, q = -9;
             int ret = board_call::get_mux_streaming_info(k, 1, a, p, b, fc, w, h, f, q);
             out = str("%d %d %d %d %dx%d %d %d", a, p, b, fc, w, h, f, q);
             return ret;
         },
         Fn::GetStreamingInfo,
         {1},
         fake::app({1, 1, 2, 80, 0x10, 0x27, 0x01, 0, 9, 0x80, 0x07, 0x38, 0x04, 30, 5}),
         19,
         "1 2 8000 75536 1920x1080 30 5",
         ""},
        {"set fast encoding",
         [](Board &k, std::string &) { return board_call::set_fastenc(k, 0, 7, 80, 30, 45, 36); },
         Fn::SetFastEnc,
         {0, 7, 80, 30, 45, 36},
         fake::ack(),
         7,
         "",
         ""},
        {"fast encoding",
         [](Board &k, std::string &out) {
             // The reply bytes 80 30 45 36 are read scaled as bitrate 8000, 30 fps and size
             // 360x288, while set_fastenc sends the same raw bytes unscaled.
             int b = -9, f = -9, w = -9, h = -9;
             int ret = board_call::get_fastenc(k, 0, b, f, w, h);
             out = str("%d %d %d %d", b, f, w, h);
             return ret;
         },
         Fn::GetFastEnc,
         {0},
         fake::app({0, 7, 80, 30, 45, 36}),
         10,
         "8000 30 360 288",
         ""},
        {"set quality",
         [](Board &k, std::string &) {
             // 3000 goes out as B8 0B, and a reply with a one-byte payload gives 5, its length
             // plus 4.
             return board_call::set_video_encoding_quality(k, 0, 1, 3000, 30);
         },
         Fn::SetVideoEncodingQuality,
         {0, 1, 0xB8, 0x0B, 30},
         fake::app({0}),
         5,
         "",
         ""},
        {"quality",
         [](Board &k, std::string &out) {
             // For mux 2 the call reads mode 1, bitrate B8 0B as 3000 and 30. The trailing 1 in
             // the reply appears in no out-parameter.
             int m = -9, b = -9, g = -9;
             int ret = board_call::get_video_encoding_quality(k, 2, m, b, g);
             out = str("%d %d %d", m, b, g);
             return ret;
         },
         Fn::GetVideoEncodingQuality,
         {2},
         fake::app({2, 1, 0xB8, 0x0B, 30, 1}),
         10,
         "1 3000 30",
         ""},
        {"set frame rate",
         [](Board &k, std::string &) { return board_call::set_video_frame_rate(k, 1, 1, 5); },
         Fn::SetVideoFrameRate,
         {1, 1, 5, 0},
         fake::app({0}),
         5,
         "",
         ""},
        {"frame rate",
         [](Board &k, std::string &out) {
             int m = -9, t = -9;
             int ret = board_call::get_video_frame_rate(k, 1, m, t);
             out = str("%d %d", m, t);
             return ret;
         },
         Fn::GetVideoFrameRate,
         {1},
         fake::app({1, 1, 5, 0}),
         8,
         "1 5",
         ""},
        {"set stream",
         [](Board &k, std::string &) {
             // Port 5004 goes out as 8C 13 and the two -1 arguments as FF bytes; the stream row
             // reads FF back as -1 in the same fields and in the last one.
             return board_call::set_stream_params(k, 1, 0, 0, -1, -1, 0, 2, 0, 5004, "192.168.1.20",
                                                  0, 0);
         },
         Fn::SetupStreamingMux,
         {1, 0, 0, 255, 255, 0, 2, 0, 192, 168, 1, 20, 0x8C, 0x13, 0, 0},
         fake::ack(),
         7,
         "",
         ""},
        {"stream",
         stream,
         Fn::GetStreamingMux,
         {1},
         fake::app({1, 0, 0, 255, 255, 0, 2, 0, 192, 168, 1, 20, 0x8C, 0x13, 0, 255}),
         20,
         "0 0 -1 -1 0 2 0 192.168.1.20:5004 0 -1",
         ""},
        {"stream, NAK",
         stream,
         Fn::GetStreamingMux,
         {1},
         fake::nak(),
         -1,
         "-9 -9 -9 -9 -9 -9 -9 -:-9 -9 -9",
         ""},
        {"mux state",
         [](Board &k, std::string &) { return board_call::get_mux_state(k); },
         Fn::GetActiveMuxState,
         {},
         fake::app({0x03, 0, 0, 0, 0, 0, 0, 0x1C | 0xE0}),
         12,
         "",
         "mux 0: \n   *streaming \n   *recording \nmux 1: \nmux 2: \nmux 3: \n"
         "mux 4: \nmux 5: \nmux 6: \nmux 7: \n   *snapshot \n   *displying \n"
         "   *ts recording \n"},
    };
    run(cases);
}

// Recording, storage, data source, temperature and text-command operations. Several of them are
// answered with silence and must still return.
TEST_F(KemoOps, Recording)
{
    // Temperature goes only to stdout. The rows expect the five reply characters read as an
    // integer that skips leading blanks, takes a sign and stops at the first non-digit, so ' -7C9'
    // gives -7 and '45' followed by zeros gives 45.
    auto temperature = [](Board &k, std::string &) { return board_call::get_temperature(k); };
    // The bytes count 1 to 170, so the first and last copied bytes are recognizable in the
    // summary.
    fake::bytes record(170);
    for (size_t i = 0; i < record.size(); i++)
        record[i] = (unsigned char)(i + 1);
    auto sysinfo = [](Board &k, std::string &out) {
        unsigned char resp[256];
        // Fills with 0x5A as a marker; scanning back from the end finds how far get_sysinfo wrote.
        // This works only while the last written byte is not 0x5A, and here that byte is zero.
        memset(resp, 0x5A, sizeof resp);
        int ret = board_call::get_sysinfo(k, resp);
        // Where the copy ends, and its last bytes.
        int end = 256;
        while (end > 0 && resp[end - 1] == 0x5A)
            end--;
        // With fewer than five written bytes, resp[end - 5] would index before the buffer, so such
        // results print only the end.
        out = end < 5 ? str("untouched up to %d", end)
                      : str("%d %d %d %d", end, resp[0], resp[end - 5], resp[end - 1]);
        return ret;
    };
    // Builds a call for one buffer size and command. The 300-byte text starts as '#', so a reply
    // left without a zero would show trailing '#'. strnlen stops at 300, so the summary never
    // reads past the buffer.
    auto sony = [](int size, const char *command) {
        return [size, command](Board &k, std::string &out) {
            char text[300];
            memset(text, '#', sizeof text);
            strcpy(text, command);
            int ret = board_call::sonybrx(k, text, size);
            out = std::string(text, strnlen(text, sizeof text));
            return ret;
        };
    };
    // 256 characters, which the last row expects to be refused with -1, with nothing sent and the
    // text left as it was.
    static const std::string too_long(256, '8');
    // sysinfo copies payloads of 149 or 170 bytes, but a 6-byte payload or a malformed frame gives
    // -1 and writes nothing. Storage prints 0xFFFFFFFF as 4294967295 and a 10-character name that
    // fills its field. Text commands: size 8 with a longer reply keeps 7 characters, a
    // 245-character reply without a zero returns 249, and an empty command is refused.
    const std::vector<OpCase> cases = {
        {"sysinfo",
         sysinfo,
         Fn::GetSystemInfo,
         {},
         fake::app(record),
         174,
         // 170 payload bytes, then 4 zero bytes of the buffer
         "174 1 170 0",
         ""},
        {"sysinfo, the 149-byte record",
         sysinfo,
         Fn::GetSystemInfo,
         {},
         fake::app(fake::bytes(record.begin(), record.begin() + 149)),
         153,
         "153 1 149 0",
         ""},
        {"sysinfo, cut inside the fixed fields",
         sysinfo,
         Fn::GetSystemInfo,
         {},
         fake::app({1, 2, 3, 4, 5, 6}),
         -1,
         "untouched up to 0",
         ""},
        {"sysinfo, malformed",
         sysinfo,
         Fn::GetSystemInfo,
         {},
         fake::raw({0xA5, Fn::GetSystemInfo, 0, 1, 9}),
         -1,
         "untouched up to 0",
         ""},
        {"storage",
         [](Board &k, std::string &) { return board_call::get_storage_info(k, 1); },
         Fn::GetStorageInfo,
         {1},
         fake::app(cat({{1},
                        text_bytes("USB0", 10),
                        {1, 2},
                        le32(31000000),
                        le32(30000000),
                        le32(1000),
                        le32(29999000)})),
         33,
         "",
         "get_storage_info.N dev_idx(1),device_name(USB0),device_status(1),format_type(2),"
         "total_size_kb(31000000),part_size_kb(30000000) use_size(1000) free_size(29999000)\n"},
        {"storage, name filling its field",
         [](Board &k, std::string &) { return board_call::get_storage_info(k, 0); },
         Fn::GetStorageInfo,
         {0},
         fake::app(cat({{0},
                        text_bytes("ABCDEFGHIJ", 10),
                        {0, 1},
                        le32(0xFFFFFFFF),
                        le32(2),
                        le32(3),
                        le32(4)})),
         33,
         "",
         "get_storage_info.N dev_idx(0),device_name(ABCDEFGHIJ),device_status(0),format_type(1),"
         "total_size_kb(4294967295),part_size_kb(2) use_size(3) free_size(4)\n"},
        {"record parameters",
         [](Board &k, std::string &) {
             // With fake::silence() no reply comes, so these calls return without waiting: 26 is
             // the 22-byte payload plus 4. That is why run polls for the request afterwards. 600
             // goes out as 58 02.
             return board_call::set_record_params(k, 1, 1, 0, 1, 600, 3);
         },
         Fn::SetRecordMode,
         {1, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x58, 0x02, 0, 0, 0, 0, 0, 0, 3},
         fake::silence(),
         26,
         "",
         ""},
        {"record operation",
         [](Board &k, std::string &) { return board_call::set_record_operation(k, 1, 2); },
         Fn::SetRecordingOperation,
         {1, 2},
         fake::silence(),
         6,
         "",
         ""},
        {"cyclic trigger",
         [](Board &k, std::string &) { return board_call::set_cyclic_trigger(k, 3); },
         Fn::SetCyclicTrigger,
         {3},
         fake::silence(),
         5,
         "",
         ""},
        {"set data source",
         [](Board &k, std::string &) {
             return board_call::set_data_src_param(k, 0, 1, (int)Socket_Str2Addr("239.1.1.1"), 5000,
                                                   0, 0, 0, 0, 1);
         },
         Fn::SetDataSourceParams,
         {0, 1, 239, 1, 1, 1, 0x88, 0x13, 0, 0, 0, 0, 1},
         fake::silence(),
         17,
         "",
         ""},
        {"data source",
         [](Board &k, std::string &) { return board_call::get_data_src_param(k, 2); },
         Fn::GetDataSourceParams,
         {2},
         fake::app({2, 1, 239, 1, 1, 1, 0x88, 0x13, 1, 2, 3, 1, 2}),
         17,
         "",
         "get_data_src_param.N data_id(2),src_type(1),src_ip(239.1.1.1),src_port(5000),"
         "protocol(1),uart_num(2),baud_rate(3),flow_ctl(1),rec_opt(2) \n"},
        {"format",
         [](Board &k, std::string &) { return board_call::format_device(k, 0, 2); },
         Fn::FormatDevice,
         {0, 2},
         fake::silence(),
         6,
         "",
         ""},
        {"temperature",
         temperature,
         Fn::GetTemperature,
         {},
         fake::app({'4', '5', 0, 0, 0}),
         9,
         "",
         "get_temperature.N temperature(45) \n"},
        {"temperature, five digits",
         temperature,
         Fn::GetTemperature,
         {},
         fake::app({'1', '2', '3', '4', '5'}),
         9,
         "",
         "get_temperature.N temperature(12345) \n"},
        {"temperature, blanks and sign",
         temperature,
         Fn::GetTemperature,
         {},
         fake::app({' ', '-', '7', 'C', '9'}),
         9,
         "",
         "get_temperature.N temperature(-7) \n"},
        {"temperature, ACK", temperature, Fn::GetTemperature, {}, fake::ack(), -1, "", ""},
        {"sony", sony(200, "8101044700000000FF"), Fn::GetSonyResponse,
         text_bytes("8101044700000000FF", 18), fake::app(text_bytes("9041FF", 6)), 10, "9041FF",
         ""},
        {"sony, reply longer than the buffer", sony(8, "8109FF"), Fn::GetSonyResponse,
         text_bytes("8109FF", 6), fake::app(text_bytes("9050020304050607FF", 18)), 22, "9050020",
         ""},
        {"sony, full reply without a zero", sony(300, "81090002FF"), Fn::GetSonyResponse,
         text_bytes("81090002FF", 10), fake::app(fake::bytes(245, 'A')), 249, std::string(245, 'A'),
         ""},
        {"sony, empty", sony(200, ""), -1, {}, fake::silence(), -1, "", ""},
        {"sony, longer than a message holds",
         sony(300, too_long.c_str()),
         -1,
         {},
         fake::silence(),
         -1,
         std::string(256, '8'),
         ""},
    };
    run(cases);
}

} // namespace
