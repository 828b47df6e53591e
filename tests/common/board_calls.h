// board_calls: the device operations as the operation tests drive them: an
// int result (the Result's code) and plain out-parameters, written only when
// the board gave its answer, so that a table of cases can state what a
// failed operation leaves alone. The records the console prints are printed
// here as the console prints them.
#pragma once

#include <cstring>
#include <string>

#include "app_groups.h"
#include "board.h"
#include "board_notes.h"

namespace board_call
{

// Adapts each Board operation to the calling style of the operation tests. Every wrapper returns
// the Result's code. Getters copy the board's answer into caller-supplied references or char
// buffers only when the Result is ok, so a failed call leaves them as the caller set them. Setters
// build the board's parameter structs from plain ints and strings. Records such as mux states,
// storage, data sources and temperature go to the console's print functions instead of
// out-parameters. Here, write runs only on success, and the code comes back either way.
template <class T, class F> int out(const Result<T> &r, F write)
{
    if (r.ok()) write(*r);
    return r.code;
}

template <class T> int code(const Result<T> &r)
{
    // The code is returned whether or not the call succeeded; setters use this because their
    // answer carries nothing to copy.
    return r.code;
}

inline void text(char *to, const char *from)
{
    // A null destination skips the copy. The terminator is copied too, so the destination must
    // hold strlen(from) + 1 bytes.
    if (to) memcpy(to, from, strlen(from) + 1);
}

inline int reboot_system(Board &k)
{
    return code(k.reboot_system());
}
inline int set_time_and_date(Board &k, int h, int mi, int s, int d, int mo, int y)
{
    return code(k.set_time_and_date(TimeDate{h, mi, s, d, mo, y}));
}
inline int get_time_and_date(Board &k, int &h, int &mi, int &s, int &d, int &mo, int &y)
{
    return out(k.get_time_and_date(), [&](const TimeDate &t) {
        h = t.hour, mi = t.minute, s = t.second, d = t.day, mo = t.month, y = t.year;
    });
}
inline int get_version(Board &k, std::string &v)
{
    return out(k.get_version(), [&](const std::string &got) { v = got; });
}
inline int get_update_status(Board &k, int &st)
{
    return out(k.get_update_status(), [&](int got) { st = got; });
}
inline int get_camera_config(Board &k, int csi, int cam, std::string &name)
{
    return out(k.get_camera_config(csi, cam), [&](const std::string &got) { name = got; });
}
inline int get_csi_config(Board &k, int &a, int &b)
{
    return out(k.get_csi_config(), [&](const CsiConfig &c) { a = c.csi0, b = c.csi1; });
}
inline int set_csi_config(Board &k, int a, int b)
{
    return code(k.set_csi_config(CsiConfig{a, b}));
}
inline int get_sensor_active_count(Board &k, int &n)
{
    return out(k.get_sensor_active_count(), [&](int got) { n = got; });
}
inline int get_sensor_info(Board &k, int &dev, int &modes, int &sel, int &log)
{
    // dev is both input and output: it picks the sensor to ask about, then on success it is
    // overwritten with the sensor field of the answer.
    return out(k.get_sensor_info(dev), [&](const SensorInfo &i) {
        dev = i.sensor, modes = i.mode_count, sel = i.selected_mode, log = i.logical_device;
    });
}
inline int set_sensor_mode_by_i(Board &k, int dev, int mode)
{
    return code(k.set_sensor_mode_by_i(dev, mode));
}
inline int get_sensor_mode_by_i(Board &k, int &dev, int &id, int &sel, int &w, int &h, int &fps)
{
    // dev and id select the mode and are then replaced by the answer's sensor and mode fields,
    // together with the other four outputs.
    return out(k.get_sensor_mode_by_i(dev, id), [&](const SensorMode &m) {
        dev = m.sensor, id = m.mode, sel = m.selected, w = m.width, h = m.height, fps = m.fps;
    });
}
inline int get_camera_info_count(Board &k, int &n)
{
    return out(k.get_camera_info_count(), [&](int got) { n = got; });
}
inline int get_camera_info(Board &k, int id, int &t, int &i, int &m, int &vs, int &vm, int &f,
                           int &d, int &fmt, int &w, int &h, char *ip, int &port)
{
    return out(k.get_camera_info(id), [&](const CameraInfo &c) {
        t = c.dev_type, i = c.dev_index, m = c.mch, vs = c.vstate, vm = c.vmode, f = c.fps;
        d = c.devid, fmt = c.format, w = c.width, h = c.height, port = c.eth_port;
        // The address is copied only when ip is non-null; the numeric outputs are written on every
        // success.
        text(ip, c.eth_ip);
    });
}
inline int set_network(Board &k, int net, int usb, int en, int mode, const char *ip,
                       const char *mask, const char *gw, const char *subnet, const char *min,
                       const char *max)
{
    // The text fields start empty, so a null argument sends an empty string rather than leaving
    // the field unset.
    NetParams n{usb, en, mode, "", "", "", "", "", ""};
    // Each destination is paired with its source at the same index, so one loop fills all six
    // fields.
    char *const to[6] = {n.ip, n.mask, n.gateway, n.subnet, n.range_min, n.range_max};
    const char *const from[6] = {ip, mask, gw, subnet, min, max};
    for (int i = 0; i < 6; i++)
        snprintf(to[i], sizeof n.ip, "%s", from[i] ? from[i] : "");
    return code(k.set_network(net, n));
}
inline int get_network(Board &k, int net, int &usb, int &en, int &mode, char *ip, char *mask,
                       char *gw, char *subnet, char *min, char *max)
{
    return out(k.get_network(net), [&](const NetParams &n) {
        usb = n.usb_type, en = n.enabled, mode = n.mode;
        text(ip, n.ip), text(mask, n.mask), text(gw, n.gateway), text(subnet, n.subnet);
        text(min, n.range_min), text(max, n.range_max);
    });
}
inline int get_actvnet(Board &k, int net, int &up, char *mac, char *ip)
{
    return out(k.get_actvnet(net), [&](const ActiveNet &a) {
        up = a.active;
        text(mac, a.mac), text(ip, a.ip);
    });
}
inline int set_mux(Board &k, int mux, int op)
{
    return code(k.set_mux(mux, op));
}
inline int get_mux_streaming_state(Board &k, int &st)
{
    return out(k.get_mux_streaming_state(), [&](int got) { st = got; });
}
inline int get_mux_streaming_info(Board &k, int mux, int &a, int &p, int &b, int &fc, int &w,
                                  int &h, int &f, int &q)
{
    return out(k.get_mux_streaming_info(mux), [&](const StreamingInfo &i) {
        a = i.active, p = i.protocol, b = i.bitrate, fc = i.frame_counter, w = i.width;
        h = i.height, f = i.fps, q = i.quality;
    });
}
// Scaled units, as the board keeps them.
inline int set_fastenc(Board &k, int mux, int bits, int rate, int fps, int w, int h)
{
    // rate and the two sizes are scaled before sending. For example, rate 40, w 160 and h 90
    // become 4000, 1280 and 720.
    return code(k.set_fastenc(mux, FastEnc{bits, rate * 100, fps, w * 8, h * 8}));
}
inline int get_fastenc(Board &k, int mux, int &b, int &f, int &w, int &h)
{
    // The values come back in the board's scaled units; get_fastenc does not divide them back.
    return out(k.get_fastenc(mux),
               [&](const FastEnc &e) { b = e.bitrate, f = e.fps, w = e.width, h = e.height; });
}
inline int set_video_encoding_quality(Board &k, int mux, int mode, int rate, int gop)
{
    return code(k.set_video_encoding_quality(mux, EncodingQuality{mode, rate, gop}));
}
inline int get_video_encoding_quality(Board &k, int mux, int &m, int &b, int &g)
{
    return out(k.get_video_encoding_quality(mux),
               [&](const EncodingQuality &q) { m = q.mode, b = q.bitrate, g = q.gop; });
}
inline int set_video_frame_rate(Board &k, int mux, int mode, int lapse)
{
    return code(k.set_video_frame_rate(mux, FrameRate{mode, lapse}));
}
inline int get_video_frame_rate(Board &k, int mux, int &m, int &t)
{
    return out(k.get_video_frame_rate(mux),
               [&](const FrameRate &f) { m = f.mode, t = f.time_lapse; });
}
inline int set_stream_params(Board &k, int mux, int ab, int v, int a, int d, int ni, int p, int m,
                             int port, const char *ip, int u, int disp)
{
    StreamParams s{ab, v, a, d, ni, p, m, port, "", u, disp};
    // A null ip is sent as an empty string; longer text is cut to fit dst_ip.
    snprintf(s.dst_ip, sizeof s.dst_ip, "%s", ip ? ip : "");
    return code(k.set_stream_params(mux, s));
}
inline int get_stream_params(Board &k, int mux, int &ab, int &v, int &a, int &d, int &ni, int &p,
                             int &m, int &port, char *ip, int &u, int &disp)
{
    return out(k.get_stream_params(mux), [&](const StreamParams &s) {
        ab = s.auto_bits, v = s.video_ch, a = s.audio_ch, d = s.data_ch, ni = s.net_interface;
        p = s.protocol, m = s.mode, port = s.dst_port, u = s.uart_port, disp = s.display;
        text(ip, s.dst_ip);
    });
}
inline int get_mux_state(Board &k)
{
    // On success the record is printed, and only the code reaches the caller.
    return out(k.get_mux_state(), [](const MuxStates &s) { print_mux_states(s); });
}
// The payload as it came, header count included (the record's raw bytes).
inline int get_sysinfo(Board &k, unsigned char *resp)
{
    const Result<SysInfo> r = k.get_sysinfo();
    // On success r.code doubles as the byte count of the raw payload, so resp must have room for
    // that many bytes.
    if (r.ok()) memcpy(resp, r->raw, r.code);
    return r.code;
}
inline int get_storage_info(Board &k, int dev)
{
    return out(k.get_storage_info(dev), [](const StorageInfo &s) { print_storage(s); });
}
inline int set_record_params(Board &k, int mux, int index, int protocol, int cycle, int seconds,
                             int prefix)
{
    return code(k.set_record_params(mux, RecordParams{index, protocol, cycle, seconds, prefix}));
}
inline int set_record_operation(Board &k, int mux, int op)
{
    return code(k.set_record_operation(mux, op));
}
inline int set_cyclic_trigger(Board &k, int mux)
{
    return code(k.set_cyclic_trigger(mux));
}
// The source's address as the board takes it (host order).
inline int set_data_src_param(Board &k, int id, int type, int ip, int port, int protocol, int uart,
                              int baud, int flow, int rec)
{
    // The address field starts empty and is then filled with text built from the integer ip.
    DataSource d{id, type, "", port, protocol, uart, baud, flow, rec};
    const unsigned a = (unsigned)ip;
    snprintf(d.ip, sizeof d.ip, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
    return code(k.set_data_src_param(d));
}
inline int get_data_src_param(Board &k, int id)
{
    // The source record is printed the way the console prints it; nothing is written back to the
    // caller.
    return out(k.get_data_src_param(id), [](const DataSource &d) { print_data_source(d); });
}
inline int format_device(Board &k, int dev, int type)
{
    return code(k.format_device(dev, type));
}
inline int get_temperature(Board &k)
{
    // The temperature goes to the printer rather than to an out-parameter, so a test sees it where
    // a console user would.
    return out(k.get_temperature(), [](int t) { print_temperature(t); });
}
// The reply replaces the text, as the console shows it.
inline int sonybrx(Board &k, char *text_buffer, int size)
{
    // text_buffer holds both the request passed with size and, on success, the reply, which
    // replaces it with its terminator. On failure the request text stays in place.
    return out(k.sonybrx(text_buffer, size), [&](const std::string &reply) {
        memcpy(text_buffer, reply.c_str(), reply.size() + 1);
    });
}

} // namespace board_call
