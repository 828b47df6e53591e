// fuzz_reply: one device operation against whatever the board sends back.
// The request goes out through the stand-in carrier (UDP or serial); the
// replies are taken from the input, so every reply of every length, form and
// timing meets the classification, the wait and the decoding of every
// operation.
//
// Built a second time as fuzz_board (ORVEL_FUZZ_FAKE_LINK): the same
// operations over a scripted link, which hands the board every reply the
// Link interface can carry (a record the size of an ACK among them), with no
// carrier's own checks in front, and checks every message the board sends.
//
// Input: flags, operation, arguments, reply records (see standin.h; for
// fuzz_board see board_record_link below).
//   flags   bit 0 serial carrier; bit 1 every send fails; bits 2-3 silence count
//           before the call; bits 4-5 FTP outcome of an update; bits 6-7 Ctrl-C
//           pressed after 5, 20 or 60 looks at the flag (0: never)
//   op      index into k_ops (modulo their count)
//   args    each number 4 bytes little-endian, each text a length byte and its bytes
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "board.h"
#include "link.h"
#include "link_channel.h"
#include "standin.h"

namespace
{

// Reads the fields of the input in order; past its end every field is 0 or
// empty. The reply records are whatever follows the last field read: an
// operation reads all its arguments before it sends its request.
struct reader {
    const uint8_t *data;
    size_t size;
    size_t pos;

    uint8_t byte()
    {
        uint8_t b = pos < size ? data[pos++] : 0;
        standin_set_records(data + pos, size - pos);
        return b;
    }
    int number()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++)
            v |= (uint32_t)byte() << (8 * i);
        return (int)v;
    }
    std::string text()
    {
        size_t n = byte();
        if (n > size - pos) n = size - pos;
        std::string s(reinterpret_cast<const char *>(data + pos), n);
        pos += n;
        standin_set_records(data + pos, size - pos);
        return s;
    }
};

// A zero-filled buffer of exactly n bytes, so that a write past its end is caught.
struct text_out {
    explicit text_out(size_t n) : size(n), bytes(new char[n]()) {}
    size_t size;
    std::unique_ptr<char[]> bytes;
    char *get() { return bytes.get(); }
};

// Decoded texts are handed to printf and strcpy by the commands: each must end
// within its buffer.
void check_text(text_out &t, const char *what)
{
    if (strnlen(t.get(), t.size) == t.size)
        standin_fail("fuzz_reply: %s text not terminated within its %zu bytes", what, t.size);
}

typedef void (*op_fn)(Board &k, reader &in);

const op_fn k_ops[] = {
    [](Board &k, reader &) { k.reboot_system(); },
    [](Board &k, reader &in) {
        int h = in.number(), mi = in.number(), s = in.number(), d = in.number(), mo = in.number(),
            y = in.number();
        k.set_time_and_date(h, mi, s, d, mo, y);
    },
    [](Board &k, reader &) {
        int h = 0, mi = 0, s = 0, d = 0, mo = 0, y = 0;
        k.get_time_and_date(h, mi, s, d, mo, y);
    },
    [](Board &k, reader &) {
        std::string version;
        k.get_version(version);
    },
    [](Board &k, reader &in) { k.update_version(in.text().c_str()); },
    [](Board &k, reader &) {
        int status = 0;
        k.get_update_status(status);
    },
    [](Board &k, reader &in) {
        int csi = in.number(), cam = in.number();
        std::string name;
        k.get_camera_config(csi, cam, name);
    },
    [](Board &k, reader &) {
        int a = 0, b = 0;
        k.get_csi_config(a, b);
    },
    [](Board &k, reader &in) {
        int a = in.number(), b = in.number();
        k.set_csi_config(a, b);
    },
    [](Board &k, reader &) {
        int n = 0;
        k.get_sensor_active_count(n);
    },
    [](Board &k, reader &in) {
        int dev = in.number(), modes = 0, sel = 0, log = 0;
        k.get_sensor_info(dev, modes, sel, log);
    },
    [](Board &k, reader &in) {
        int dev = in.number(), mode = in.number();
        k.set_sensor_mode_by_i(dev, mode);
    },
    [](Board &k, reader &in) {
        int dev = in.number(), mode = in.number(), sel = 0, w = 0, h = 0, fps = 0;
        k.get_sensor_mode_by_i(dev, mode, sel, w, h, fps);
    },
    [](Board &k, reader &) {
        int n = 0;
        k.get_camera_info_count(n);
    },
    [](Board &k, reader &in) {
        int id = in.number(), a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, g = 0, h = 0, w = 0, hh = 0,
            port = 0;
        text_out ip(16);
        k.get_camera_info(id, a, b, c, d, e, f, g, h, w, hh, ip.get(), port);
        check_text(ip, "camera address");
    },
    [](Board &k, reader &in) {
        int net = in.number(), usb = in.number(), en = in.number(), mode = in.number();
        std::string t[6];
        for (auto &s : t)
            s = in.text();
        k.set_network(net, usb, en, mode, t[0].c_str(), t[1].c_str(), t[2].c_str(), t[3].c_str(),
                      t[4].c_str(), t[5].c_str());
    },
    [](Board &k, reader &in) {
        int type = in.number(), usb = 0, en = 0, mode = 0;
        text_out t[6] = {text_out(16), text_out(16), text_out(16),
                         text_out(16), text_out(16), text_out(16)};
        k.get_network(type, usb, en, mode, t[0].get(), t[1].get(), t[2].get(), t[3].get(),
                      t[4].get(), t[5].get());
        for (auto &s : t)
            check_text(s, "network address");
    },
    [](Board &k, reader &in) {
        int net = in.number(), active = 0;
        text_out mac(18), ip(16);
        k.get_actvnet(net, active, mac.get(), ip.get());
        check_text(mac, "MAC");
        check_text(ip, "active address");
    },
    [](Board &k, reader &in) {
        int mux = in.number(), op = in.number();
        k.set_mux(mux, op);
    },
    [](Board &k, reader &) {
        int state = 0;
        k.get_mux_streaming_state(state);
    },
    [](Board &k, reader &in) {
        int mux = in.number(), a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, g = 0, h = 0;
        k.get_mux_streaming_info(mux, a, b, c, d, e, f, g, h);
    },
    [](Board &k, reader &in) {
        int mux = in.number(), bits = in.number(), rate = in.number(), fps = in.number(),
            w = in.number(), h = in.number();
        k.set_fastenc(mux, bits, rate, fps, w, h);
    },
    [](Board &k, reader &in) {
        int mux = in.number(), rate = 0, fps = 0, w = 0, h = 0;
        k.get_fastenc(mux, rate, fps, w, h);
    },
    [](Board &k, reader &in) {
        int mux = in.number(), mode = in.number(), rate = in.number(), gop = in.number();
        k.set_video_encoding_quality(mux, mode, rate, gop);
    },
    [](Board &k, reader &in) {
        int mux = in.number(), mode = 0, rate = 0, gop = 0;
        k.get_video_encoding_quality(mux, mode, rate, gop);
    },
    [](Board &k, reader &in) {
        int mux = in.number(), mode = in.number(), laps = in.number();
        k.set_video_frame_rate(mux, mode, laps);
    },
    [](Board &k, reader &in) {
        int mux = in.number(), mode = 0, laps = 0;
        k.get_video_frame_rate(mux, mode, laps);
    },
    [](Board &k, reader &in) {
        int v[8];
        for (int &x : v)
            x = in.number();
        std::string ip = in.text();
        int uart = in.number(), display = in.number();
        k.set_stream_params(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], in.number(), ip.c_str(),
                            uart, display);
    },
    [](Board &k, reader &in) {
        int mux = in.number(), a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, g = 0, port = 0, uart = 0,
            display = 0;
        text_out ip(16);
        k.get_stream_params(mux, a, b, c, d, e, f, g, port, ip.get(), uart, display);
        check_text(ip, "stream destination");
    },
    [](Board &k, reader &) { k.get_mux_state(); },
    [](Board &k, reader &) {
        // The record is as large as the commands make it.
        std::unique_ptr<unsigned char[]> record(new unsigned char[174]());
        k.get_sysinfo(record.get());
    },
    [](Board &k, reader &in) { k.get_storage_info(in.number()); },
    [](Board &k, reader &in) {
        int v[6];
        for (int &x : v)
            x = in.number();
        k.set_record_params(v[0], v[1], v[2], v[3], v[4], v[5]);
    },
    [](Board &k, reader &in) {
        int mux = in.number(), op = in.number();
        k.set_record_operation(mux, op);
    },
    [](Board &k, reader &in) { k.set_cyclic_trigger(in.number()); },
    [](Board &k, reader &in) {
        int v[9];
        for (int &x : v)
            x = in.number();
        k.set_data_src_param(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
    },
    [](Board &k, reader &in) { k.get_data_src_param(in.number()); },
    [](Board &k, reader &in) {
        int dev = in.number(), type = in.number();
        k.format_device(dev, type);
    },
    [](Board &k, reader &) { k.get_temperature(); },
    [](Board &k, reader &in) {
        // A buffer of 1 to 300 bytes holding a text that fits it.
        size_t low = in.byte();
        size_t high = in.byte() & 1;
        size_t size = 1 + (low | high << 8) % 300;
        text_out text(size);
        std::string t = in.text();
        memcpy(text.get(), t.data(), t.size() < size - 1 ? t.size() : size - 1);
        k.sonybrx(text.get(), (int)size);
        check_text(text, "VISCA reply");
    },
};

const size_t k_op_count = sizeof k_ops / sizeof k_ops[0];

#ifdef ORVEL_FUZZ_FAKE_LINK
// A scripted link: each await takes one record from the input.
//   kind   1 byte: bits 0-2  0 Data, 1 Ack, 2 Nak, 3 Silent, 4 Wrong,
//                           5 Silent by Ctrl-C, 6-7 Data;
//   size   Data: 1 byte, then that many payload bytes (fewer when the input ends)
// When the records run out the board stays silent.
class board_record_link : public Link
{
  public:
    board_record_link(reader &in, bool serial, bool fail_sends)
        : in_(in), serial_(serial), fail_sends_(fail_sends)
    {
    }
    const char *carrier() const override { return serial_ ? "serial" : "udp"; }
    int send(const unsigned char *msg, int len, unsigned int) override
    {
        if (len < 4 || msg[0] != CMDMSG_SYNC || msg[3] != len - 4 ||
            msg[2] != cmdmsg_checksum(msg, len))
            standin_fail("fuzz_board: a request of %d bytes is no checked message", len);
        return fail_sends_ ? -1 : len;
    }
    Reply await(const Awaited &what) override
    {
        Reply r;
        if (in_.pos >= in_.size) return r;
        const uint8_t kind = in_.byte();
        static const Reply::Kind kinds[8] = {Reply::Data,   Reply::Ack,   Reply::Nak,
                                             Reply::Silent, Reply::Wrong, Reply::Silent,
                                             Reply::Data,   Reply::Data};
        r.kind = kinds[kind & 7];
        r.interrupted = (kind & 7) == 5;
        if (r.kind == Reply::Data) {
            size_t n = in_.byte();
            for (size_t i = 0; i < n && in_.pos < in_.size; i++)
                r.bytes.push_back(in_.byte());
            if ((int)r.bytes.size() > what.reply_size)
                r.bytes.resize(what.reply_size > 0 ? what.reply_size : 0);
            r.count = 4 + (int)r.bytes.size();
        } else if (r.kind == Reply::Ack || r.kind == Reply::Nak) {
            r.count = serial_ ? 1 : CMDMSG_ACK_SIZE;
        } else {
            r.count = r.kind == Reply::Wrong ? -1 : 0;
        }
        return r;
    }
    void end_exchange() override {}
    bool port_gone() const override { return false; }

  private:
    reader &in_;
    bool serial_;
    bool fail_sends_;
};
#endif

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    standin_reset(nullptr, 0);
    reader in{data, size, 0};
    const uint8_t flags = in.byte();
    const op_fn op = k_ops[in.byte() % k_op_count];

    standin_fail_sends((flags & 2) != 0);
    standin_ftp_outcome((flags >> 4) & 3);
    static const unsigned interrupt_after[] = {0, 5, 20, 60};
    standin_interrupt_after(interrupt_after[flags >> 6]);

#ifdef ORVEL_FUZZ_FAKE_LINK
    Board k(std::make_unique<board_record_link>(in, (flags & 1) != 0, (flags & 2) != 0));
#else
    // One object per input: its constructor opens the link on the chosen carrier.
    Board k((flags & 1) ? "ttyFUZZ0" : nullptr);
    if (!k.linked()) standin_fail("fuzz_reply: the stand-in carrier did not open");
#endif
    k.set_address(0x7F000001); // 127.0.0.1
    k.set_silence_count((flags >> 2) & 3);
    op(k, in);
    return 0; // the object closes its link
}
