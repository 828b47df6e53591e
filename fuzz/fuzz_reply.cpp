// fuzz_reply: one device operation against whatever the board sends back.
// The request goes out through the stand-in carrier (UDP or serial); the
// replies are taken from the input, so every reply of every length, form and
// timing meets the classification, the wait and the decoding of every
// operation.
//
// Built a second time as fuzz_board (ORVEL_FUZZ_FAKE_LINK): the same
// operations over the fake link, which hands the board every reply the
// Link interface can carry (a record the size of an ACK among them), with no
// carrier's own checks in front, and checks every message the board sends.
//
// Input: flags, operation, arguments, reply records (standin_carriers.h; for
// fuzz_board fuzz_link.h).
//   flags   bit 0 serial carrier; bit 1 every send fails; bits 2-3 silence count
//           before the call; bits 4-5 FTP outcome of an update; bits 6-7 Ctrl-C
//           pressed after 5, 20 or 60 looks at the flag (0: never)
//   op      index into k_ops (modulo their count)
//   args    each number 4 bytes little-endian, each text a length byte and its bytes
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "board.h"
#include "fuzz_link.h"
#include "link.h"
#include "link_channel.h"
#include "standin.h"
#ifndef ORVEL_FUZZ_FAKE_LINK
#include "standin_carriers.h"
#endif

namespace
{

// Reads the fields of the input in order; past its end every field is 0 or
// empty. The reply records are whatever follows the last field read: an
// operation reads all its arguments before it sends its request. Over the
// fake link the reader is the link's feed; over the stand-in carriers each
// field read moves the start of their records.
struct reader : fuzz_feed {
    reader(const uint8_t *bytes, size_t n)
    {
        data = bytes;
        size = n;
    }
    uint8_t byte()
    {
        uint8_t b = pos < size ? data[pos++] : 0;
        records_follow();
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
        records_follow();
        return s;
    }
    void records_follow()
    {
#ifndef ORVEL_FUZZ_FAKE_LINK
        standin_set_records(data + pos, size - pos);
#endif
    }
};

// A zero-filled buffer of exactly n bytes, so that a write past its end is caught.
struct text_out {
    explicit text_out(size_t n) : size(n), bytes(new char[n]()) {}
    size_t size;
    std::unique_ptr<char[]> bytes;
    char *get() { return bytes.get(); }
};

// A record's text field must end within it.
template <size_t N> void check_field(const char (&field)[N], const char *what)
{
    if (strnlen(field, N) == N)
        standin_fail("fuzz_reply: %s text not terminated within its %zu bytes", what, N);
}

// A record's text field from the input, cut to fit.
template <size_t N> void fill(char (&field)[N], reader &in)
{
    snprintf(field, N, "%s", in.text().c_str());
}

typedef void (*op_fn)(Board &k, reader &in);

const op_fn k_ops[] = {
    [](Board &k, reader &) { k.reboot_system(); },
    [](Board &k, reader &in) {
        TimeDate t{in.number(), in.number(), in.number(), in.number(), in.number(), in.number()};
        k.set_time_and_date(t);
    },
    [](Board &k, reader &) { k.get_time_and_date(); },
    [](Board &k, reader &) { k.get_version(); },
    [](Board &k, reader &in) { k.update_version(in.text().c_str()); },
    [](Board &k, reader &) { k.get_update_status(); },
    [](Board &k, reader &in) {
        int csi = in.number(), cam = in.number();
        k.get_camera_config(csi, cam);
    },
    [](Board &k, reader &) { k.get_csi_config(); },
    [](Board &k, reader &in) {
        int a = in.number(), b = in.number();
        k.set_csi_config(CsiConfig{a, b});
    },
    [](Board &k, reader &) { k.get_sensor_active_count(); },
    [](Board &k, reader &in) { k.get_sensor_info(in.number()); },
    [](Board &k, reader &in) {
        int dev = in.number(), mode = in.number();
        k.set_sensor_mode_by_i(dev, mode);
    },
    [](Board &k, reader &in) {
        int dev = in.number(), mode = in.number();
        k.get_sensor_mode_by_i(dev, mode);
    },
    [](Board &k, reader &) { k.get_camera_info_count(); },
    [](Board &k, reader &in) {
        Result<CameraInfo> r = k.get_camera_info(in.number());
        check_field(r->eth_ip, "camera address");
    },
    [](Board &k, reader &in) {
        int net = in.number();
        NetParams n{};
        n.usb_type = in.number();
        n.enabled = in.number();
        n.mode = in.number();
        for (char *t : {n.ip, n.mask, n.gateway, n.subnet, n.range_min, n.range_max})
            snprintf(t, sizeof n.ip, "%s", in.text().c_str());
        k.set_network(net, n);
    },
    [](Board &k, reader &in) {
        Result<NetParams> r = k.get_network(in.number());
        for (const char *t : {r->ip, r->mask, r->gateway, r->subnet, r->range_min, r->range_max})
            if (strnlen(t, sizeof r->ip) == sizeof r->ip)
                standin_fail("fuzz_reply: network address text not terminated");
    },
    [](Board &k, reader &in) {
        Result<ActiveNet> r = k.get_actvnet(in.number());
        check_field(r->mac, "MAC");
        check_field(r->ip, "active address");
    },
    [](Board &k, reader &in) {
        int mux = in.number(), op = in.number();
        k.set_mux(mux, op);
    },
    [](Board &k, reader &) { k.get_mux_streaming_state(); },
    [](Board &k, reader &in) { k.get_mux_streaming_info(in.number()); },
    [](Board &k, reader &in) {
        int mux = in.number();
        FastEnc f{in.number(), in.number(), in.number(), in.number(), in.number()};
        k.set_fastenc(mux, f);
    },
    [](Board &k, reader &in) { k.get_fastenc(in.number()); },
    [](Board &k, reader &in) {
        int mux = in.number();
        EncodingQuality q{in.number(), in.number(), in.number()};
        k.set_video_encoding_quality(mux, q);
    },
    [](Board &k, reader &in) { k.get_video_encoding_quality(in.number()); },
    [](Board &k, reader &in) {
        int mux = in.number();
        FrameRate f{in.number(), in.number()};
        k.set_video_frame_rate(mux, f);
    },
    [](Board &k, reader &in) { k.get_video_frame_rate(in.number()); },
    [](Board &k, reader &in) {
        int mux = in.number();
        StreamParams s{};
        s.auto_bits = in.number();
        s.video_ch = in.number();
        s.audio_ch = in.number();
        s.data_ch = in.number();
        s.net_interface = in.number();
        s.protocol = in.number();
        s.mode = in.number();
        fill(s.dst_ip, in);
        s.uart_port = in.number();
        s.display = in.number();
        s.dst_port = in.number();
        k.set_stream_params(mux, s);
    },
    [](Board &k, reader &in) {
        Result<StreamParams> r = k.get_stream_params(in.number());
        check_field(r->dst_ip, "stream destination");
    },
    [](Board &k, reader &) { k.get_mux_state(); },
    [](Board &k, reader &) {
        Result<SysInfo> r = k.get_sysinfo();
        check_field(r->board_name, "board name");
    },
    [](Board &k, reader &in) {
        Result<StorageInfo> r = k.get_storage_info(in.number());
        check_field(r->device_name, "device name");
    },
    [](Board &k, reader &in) {
        int mux = in.number();
        RecordParams p{in.number(), in.number(), in.number(), in.number(), in.number()};
        k.set_record_params(mux, p);
    },
    [](Board &k, reader &in) {
        int mux = in.number(), op = in.number();
        k.set_record_operation(mux, op);
    },
    [](Board &k, reader &in) { k.set_cyclic_trigger(in.number()); },
    [](Board &k, reader &in) {
        DataSource d{};
        d.source = in.number();
        d.source_type = in.number();
        fill(d.ip, in);
        d.port = in.number();
        d.protocol = in.number();
        d.uart = in.number();
        d.baud_rate = in.number();
        d.flow_control = in.number();
        d.record_option = in.number();
        k.set_data_src_param(d);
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
        Result<std::string> r = k.sonybrx(text.get(), (int)size);
        if (r->size() > size - 1) standin_fail("fuzz_reply: VISCA reply longer than its buffer");
    },
};

const size_t k_op_count = sizeof k_ops / sizeof k_ops[0];

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    standin_reset();
#ifndef ORVEL_FUZZ_FAKE_LINK
    standin_reset_records(nullptr, 0);
#endif
    reader in(data, size);
    const uint8_t flags = in.byte();
    const op_fn op = k_ops[in.byte() % k_op_count];

#ifdef ORVEL_FUZZ_FAKE_LINK
    in.fail_sends = (flags & 2) != 0;
#else
    standin_fail_sends((flags & 2) != 0);
#endif
    standin_ftp_outcome((flags >> 4) & 3);
    static const unsigned interrupt_after[] = {0, 5, 20, 60};
    standin_interrupt_after(interrupt_after[flags >> 6]);

#ifdef ORVEL_FUZZ_FAKE_LINK
    Board k(std::make_unique<fuzz_link>(in, (flags & 1) != 0));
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
