// The board's functions: one handler per protocol function over the board state, and the
// table that gives each function's reply length. Request payloads arrive checked against the
// table's shortest length. An index outside what the board has (mux, interface, sensor,
// camera type...) is refused with a NAK, as a board that validates its input would.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "sim.h"

namespace sim
{

namespace
{

// The payload is moved into the reply, so a vector the caller passes by std::move is left empty.
reply app(std::vector<uint8_t> payload)
{
    reply r;
    r.kind = reply::APP;
    r.data = std::move(payload);
    return r;
}

// A NAK carries no data; its kind alone tells the dispatcher that the request was refused.
reply nak()
{
    reply r;
    r.kind = reply::NAK;
    return r;
}

// A default-built reply; the recording and storage handlers that never answer return it.
reply none()
{
    return reply{};
}

// Status byte of the set requests that carry a one-byte reply: 0 = done.
reply done1()
{
    return app({0});
}

// Appends the value little-endian: 0x1234 adds 0x34 and then 0x12. Bits above the low 16 are
// dropped.
void put16(std::vector<uint8_t> &v, unsigned x)
{
    v.push_back(static_cast<uint8_t>(x & 0xFF));
    v.push_back(static_cast<uint8_t>((x >> 8) & 0xFF));
}

// Appends four bytes, least significant first, in the same order as put16.
void put32(std::vector<uint8_t> &v, uint32_t x)
{
    for (int i = 0; i < 4; i++)
        v.push_back(static_cast<uint8_t>((x >> (8 * i)) & 0xFF));
}

// Appends an address most significant byte first, the reverse of put32's order. An address held as
// 0xC0A8010A goes out as C0 A8 01 0A.
void put_ip(std::vector<uint8_t> &v, uint32_t a)
{
    for (int i = 3; i >= 0; i--)
        v.push_back(static_cast<uint8_t>((a >> (8 * i)) & 0xFF));
}

// Inverse of put_ip: reads four bytes in transmission order into one host integer, first byte
// highest.
uint32_t get_ip(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Always writes exactly field bytes. Text longer than the field is cut with no terminating zero,
// and shorter text is zero-padded, so "abc" in a 5-byte field gives a, b, c, 0, 0.
void put_text(std::vector<uint8_t> &v, const std::string &s, size_t field)
{
    for (size_t i = 0; i < field; i++)
        v.push_back(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
}

std::string ip_text(uint32_t a)
{
    // Twenty bytes hold the longest dotted form: 15 characters and the terminator.
    char t[20];
    snprintf(t, sizeof t, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
    return t;
}

// ------------------------------------------------------------------ system

reply set_time(board &b, const uint8_t *p, size_t)
{
    // Each field arrives as one byte, so every value is already 0..255 and only the upper bounds,
    // plus the 1-based day and month, need checking. Day 31 passes for any month, and timegm then
    // normalizes a date such as 31 February into March.
    int hour = p[0], min = p[1], sec = p[2], day = p[3], mon = p[4], yy = p[5];
    if (hour > 23 || min > 59 || sec > 59 || day < 1 || day > 31 || mon < 1 || mon > 12)
        return nak();
    tm t{};
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_sec = sec;
    t.tm_mday = day;
    t.tm_mon = mon - 1;
    t.tm_year = 100 + yy; // the request carries the year less 2000
    // Only the difference from the host clock is kept, so the board clock keeps ticking with the
    // host. For example, setting a time one hour ahead of the host stores 3600.
    b.clock_offset_s = static_cast<long long>(timegm(&t)) - static_cast<long long>(time(nullptr));
    return done1();
}

// The board's clock as a broken-down time.
tm board_time(const board &b)
{
    // get_time and sysinfo both read the clock through this function, so both report the same
    // board time.
    time_t t = static_cast<time_t>(time(nullptr) + b.clock_offset_s);
    tm x{};
    gmtime_r(&t, &x);
    return x;
}

reply get_time(board &b, const uint8_t *, size_t)
{
    tm x = board_time(b);
    // The reply carries the year less 1900, unlike the set request.
    return app({static_cast<uint8_t>(x.tm_hour), static_cast<uint8_t>(x.tm_min),
                static_cast<uint8_t>(x.tm_sec), static_cast<uint8_t>(x.tm_mday),
                static_cast<uint8_t>(x.tm_mon + 1), static_cast<uint8_t>(x.tm_year)});
}

reply get_version(board &b, const uint8_t *, size_t)
{
    // The version goes out as a 4-byte little-endian number, matching the 4 in this function's
    // table entry.
    std::vector<uint8_t> v;
    put32(v, static_cast<uint32_t>(b.version));
    return app(v);
}

reply reboot(board &b, const uint8_t *p, size_t)
{
    // The request must carry the magic D, E, A, D.
    if (p[0] != 0x0D || p[1] != 0x0E || p[2] != 0x0A || p[3] != 0x0D) return nak();
    // A reboot ends every running stream and recording; settings survive.
    for (auto &m : b.mux) {
        // Clearing state drops the streaming and both recording flags at once. Zeroing frames
        // makes a later stream count again from zero.
        m.state = 0;
        m.frames = 0;
    }
    fprintf(stderr, "%sboard: reboot\n", b.tag.c_str());
    return done1();
}

// With its own FTP server the board installs what was uploaded to it, and refuses an
// install request when nothing was.
reply update_guard(board &b, const uint8_t *, size_t)
{
    // With no FTP home configured, the update is accepted unconditionally.
    if (!b.ftp_home.empty()) {
        std::string dir = b.ftp_home + "/management/update_files";
        std::string image;
        long long size = 0;
        // A missing or unreadable directory leaves image empty, so the request is refused just as
        // it is for an empty directory.
        if (DIR *d = opendir(dir.c_str())) {
            while (dirent *ent = readdir(d)) {
                struct stat st {
                };
                std::string path = dir + "/" + ent->d_name;
                // Only regular files count, so "." , ".." and subdirectories are skipped. When
                // several files exist, the last one readdir returns is the one logged.
                if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                    image = ent->d_name;
                    size = static_cast<long long>(st.st_size);
                }
            }
            closedir(d);
        }
        if (image.empty()) {
            fprintf(stderr, "%sboard: update refused: nothing uploaded to %s\n", b.tag.c_str(),
                    dir.c_str());
            return nak();
        }
        fprintf(stderr, "%sboard: update started with %s (%lld bytes)\n", b.tag.c_str(),
                image.c_str(), size);
    } else {
        fprintf(stderr, "%sboard: update started\n", b.tag.c_str());
    }
    // Rewinding update_next makes update_status replay its list from the first entry after each
    // accepted install.
    b.update_next = 0;
    return app({});
}

reply update_status(board &b, const uint8_t *, size_t)
{
    // Each call returns the next update_status entry and advances. Past the end it keeps returning
    // the last entry: with three entries, calls give the first, second, third, third, and so on.
    size_t i = b.update_next < b.update_status.size() ? b.update_next : b.update_status.size() - 1;
    if (b.update_next < b.update_status.size()) b.update_next++;
    return app({static_cast<uint8_t>(b.update_status[i])});
}

// ------------------------------------------------------------------ cameras and sensors

// Camera numbers are stored as given: the board takes the configuration for the next
// camera start-up and does not check it against the type list.
reply set_csi(board &b, const uint8_t *p, size_t)
{
    b.csi[0] = p[0];
    b.csi[1] = p[1];
    return app({});
}

reply get_csi(board &b, const uint8_t *, size_t)
{
    return app({b.csi[0], b.csi[1]});
}

// p[0] is checked first so that, through short-circuit evaluation, camera_types is never indexed
// with a port above 1.
reply get_camera_config(board &b, const uint8_t *p, size_t)
{
    // The tool lists the types of a port by asking for numbers 0, 1, ... until refused.
    if (p[0] > 1 || p[1] >= b.camera_types[p[0]].size()) return nak();
    // The reply is port, number and a 20-byte zero-padded name, 22 bytes in all, as its table
    // entry states.
    std::vector<uint8_t> v{p[0], p[1]};
    put_text(v, b.camera_types[p[0]][p[1]], 20);
    return app(v);
}

// How many entries a list holds, then a reserved byte.
reply count_of(size_t n)
{
    // Only the low byte of n is sent, so a list of 256 entries would report 0.
    return app({static_cast<uint8_t>(n), 0});
}

reply camera_info_count(board &b, const uint8_t *, size_t)
{
    return count_of(b.channels.size());
}

reply camera_info(board &b, const uint8_t *p, size_t)
{
    // A channel bound to a sensor (sensor >= 0) reports the mode, rate and size of that sensor's
    // selected mode. set_sensor_mode therefore changes what this returns; an unbound channel
    // reports its own stored values.
    if (p[0] >= b.channels.size()) return nak();
    const camera_channel &c = b.channels[p[0]];
    int vmode = c.vmode, fps = c.fps, w = c.width, h = c.height;
    if (c.sensor >= 0) {
        const sensor &s = b.sensors[static_cast<size_t>(c.sensor)];
        const sensor_mode &m = s.modes[static_cast<size_t>(s.selected)];
        vmode = s.selected;
        fps = m.fps;
        w = m.width;
        h = m.height;
    }
    // Nine single bytes, then width, height, address and port (2 + 2 + 4 + 2) make the 19 bytes
    // the table gives.
    std::vector<uint8_t> v{p[0],
                           static_cast<uint8_t>(c.dev_type),
                           static_cast<uint8_t>(c.dev_index),
                           static_cast<uint8_t>(c.mch),
                           static_cast<uint8_t>(c.vstate),
                           static_cast<uint8_t>(vmode),
                           static_cast<uint8_t>(fps),
                           static_cast<uint8_t>(c.devid),
                           static_cast<uint8_t>(c.format)};
    put16(v, static_cast<unsigned>(w));
    put16(v, static_cast<unsigned>(h));
    put_ip(v, c.eth_ip);
    put16(v, static_cast<unsigned>(c.eth_port));
    return app(v);
}

reply sensor_count(board &b, const uint8_t *, size_t)
{
    return count_of(b.sensors.size());
}

reply sensor_info(board &b, const uint8_t *p, size_t)
{
    // A negative log_dev is reported as 255, since the field is a single unsigned byte.
    if (p[0] >= b.sensors.size()) return nak();
    const sensor &s = b.sensors[p[0]];
    return app({p[0], static_cast<uint8_t>(s.modes.size()), static_cast<uint8_t>(s.selected),
                static_cast<uint8_t>(s.log_dev < 0 ? 255 : s.log_dev), 0});
}

reply set_sensor_mode(board &b, const uint8_t *p, size_t)
{
    // The request repeats the mode index in bytes 1 and 2; byte 1 counts.
    if (p[0] >= b.sensors.size() || p[1] >= b.sensors[p[0]].modes.size()) return nak();
    // The selected mode also drives camera_info and mux_picture for any channel bound to this
    // sensor.
    b.sensors[p[0]].selected = p[1];
    return app({});
}

reply get_sensor_mode(board &b, const uint8_t *p, size_t)
{
    // The request repeats the device index in bytes 0 and 1; the mode id is byte 2.
    if (p[0] >= b.sensors.size() || p[2] >= b.sensors[p[0]].modes.size()) return nak();
    const sensor &s = b.sensors[p[0]];
    const sensor_mode &m = s.modes[p[2]];
    // The third byte is 1 only when the mode asked for is the one currently selected.
    std::vector<uint8_t> v{p[0], p[2], static_cast<uint8_t>(s.selected == p[2] ? 1 : 0)};
    put16(v, static_cast<unsigned>(m.width));
    put16(v, static_cast<unsigned>(m.height));
    v.push_back(static_cast<uint8_t>(m.fps));
    // Eight bytes of data (3 + 2 + 2 + 1) are zero-padded to the 12-byte reply.
    v.resize(12, 0);
    return app(v);
}

// ------------------------------------------------------------------ network

reply set_network(board &b, const uint8_t *p, size_t)
{
    // The 28-byte request is index, usb_type, enabled and mode, followed by six 4-byte addresses
    // starting at offset 4: 4 + 6 × 4 = 28.
    if (p[0] >= NET_COUNT) return nak();
    net_if &n = b.nets[p[0]];
    n.usb_type = p[1];
    n.enabled = p[2];
    n.mode = p[3];
    for (int i = 0; i < 6; i++)
        n.addr[i] = get_ip(p + 4 + 4 * i);
    return app({});
}

reply get_network(board &b, const uint8_t *p, size_t)
{
    if (p[0] >= NET_COUNT) return nak();
    const net_if &n = b.nets[p[0]];
    // The reply mirrors the set request's layout, 4 + 24 = 28 bytes, so a get returns exactly what
    // the last set stored.
    std::vector<uint8_t> v{p[0], n.usb_type, n.enabled, n.mode};
    for (uint32_t a : n.addr)
        put_ip(v, a);
    return app(v);
}

uint32_t current_ip(const net_if &n)
{
    // A disabled interface reports 0. Mode 0 reports the lease address; any other mode reports the
    // first stored address.
    if (!n.enabled) return 0;
    return n.mode == 0 ? n.lease : n.addr[0];
}

reply get_actvnet(board &b, const uint8_t *p, size_t)
{
    if (p[0] >= NET_COUNT) return nak();
    const net_if &n = b.nets[p[0]];
    std::vector<uint8_t> v{p[0], static_cast<uint8_t>(n.enabled ? 1 : 0)};
    // Index, enabled flag, the 6-byte MAC and the 4-byte current address total the table's 12
    // bytes.
    v.insert(v.end(), b.mac[p[0]], b.mac[p[0]] + 6);
    put_ip(v, current_ip(n));
    return app(v);
}

// ------------------------------------------------------------------ streaming

uint32_t frame_counter(const mux_t &m, int fps)
{
    // While stopped, the stored count stands. While streaming, frames accrue from elapsed time:
    // 2500 ms at 30 fps adds 75 to the stored count.
    if (!(m.state & MUX_STREAMING)) return m.frames;
    long long ms = mono_ms() - m.stream_start_ms;
    return m.frames + static_cast<uint32_t>(ms * fps / 1000);
}

// Picture size and rate of a mux: those of its video channel, or of the time-lapse setting.
void mux_picture(const board &b, const mux_t &m, int &w, int &h, int &fps)
{
    // The outputs are zeroed first, so a mux whose stream[1] names no channel reports 0×0 at 0
    // fps.
    w = h = fps = 0;
    size_t ch = m.stream[1];
    if (ch < b.channels.size()) {
        const camera_channel &c = b.channels[ch];
        if (c.sensor >= 0) {
            const sensor &s = b.sensors[static_cast<size_t>(c.sensor)];
            const sensor_mode &sm = s.modes[static_cast<size_t>(s.selected)];
            w = sm.width;
            h = sm.height;
            fps = sm.fps;
        } else {
            w = c.width;
            h = c.height;
            fps = c.fps;
        }
    }
    // Time-lapse mode 1 replaces the rate with time_laps even when no channel matched. The frame
    // counter and streaming_info then use that rate.
    if (m.frame_rate_mode == 1) fps = m.time_laps;
}

reply streaming_info(board &b, const uint8_t *p, size_t)
{
    if (p[0] >= MUX_COUNT) return nak();
    const mux_t &m = b.mux[p[0]];
    int w, h, fps;
    mux_picture(b, m, w, h, fps);
    // The bitrate is sent in hundreds and capped at one byte: 12000 gives 120, while 30000 would
    // be 300 and is sent as 255.
    unsigned rate = m.bitrate / 100;
    std::vector<uint8_t> v{p[0], static_cast<uint8_t>(m.state & MUX_STREAMING ? 1 : 0), m.stream[5],
                           static_cast<uint8_t>(rate > 255 ? 255 : rate)};
    // The counter uses the same fps the reply reports, so a time-lapse mux counts at its
    // time-lapse rate.
    put32(v, frame_counter(m, fps));
    // Four header bytes, counter, a zero, width, height, rate and quality total the table's 15
    // bytes.
    v.push_back(0);
    put16(v, static_cast<unsigned>(w));
    put16(v, static_cast<unsigned>(h));
    v.push_back(static_cast<uint8_t>(fps));
    v.push_back(m.enc_mode); // quality: the encoder mode
    return app(v);
}

reply set_fastenc(board &b, const uint8_t *p, size_t)
{
    if (p[0] >= MUX_COUNT) return nak();
    mux_t &m = b.mux[p[0]];
    m.fe_bits = p[1];
    m.fe_bitrate = p[2];
    m.fe_fps = p[3];
    m.fe_w = p[4];
    m.fe_h = p[5];
    return app({});
}

reply get_fastenc(board &b, const uint8_t *p, size_t)
{
    if (p[0] >= MUX_COUNT) return nak();
    const mux_t &m = b.mux[p[0]];
    return app({p[0], m.fe_bits, m.fe_bitrate, m.fe_fps, m.fe_w, m.fe_h});
}

reply setup_stream(board &b, const uint8_t *p, size_t)
{
    if (p[0] >= MUX_COUNT) return nak();
    // The 15 stream bytes follow the index, making the 16-byte request. stream[1] picks the
    // channel read by mux_picture, and stream[5] is echoed by streaming_info.
    memcpy(b.mux[p[0]].stream, p + 1, 15);
    return app({});
}

reply get_stream(board &b, const uint8_t *p, size_t)
{
    if (p[0] >= MUX_COUNT) return nak();
    std::vector<uint8_t> v{p[0]};
    v.insert(v.end(), b.mux[p[0]].stream, b.mux[p[0]].stream + 15);
    return app(v);
}

reply set_streaming(board &b, const uint8_t *p, size_t)
{
    if (p[0] >= MUX_COUNT || p[1] > 1) return nak();
    mux_t &m = b.mux[p[0]];
    // A repeated start or stop changes nothing, so a second start does not reset the start time
    // and a second stop does not re-add elapsed frames.
    if (p[1] == 1 && !(m.state & MUX_STREAMING)) {
        m.state |= MUX_STREAMING;
        m.stream_start_ms = mono_ms();
    } else if (p[1] == 0 && (m.state & MUX_STREAMING)) {
        int w, h, fps;
        mux_picture(b, m, w, h, fps);
        // The count reached is folded into frames before the flag is cleared, because
        // frame_counter stops adding elapsed time once the flag is off. A later start continues
        // from this count.
        m.frames = frame_counter(m, fps);
        m.state &= static_cast<uint8_t>(~MUX_STREAMING);
    }
    return app({});
}

reply streaming_state(board &b, const uint8_t *, size_t)
{
    uint8_t mask = 0;
    // Bit i is set for each streaming mux i, so muxes 0 and 2 streaming give 0x05.
    for (int i = 0; i < MUX_COUNT; i++)
        if (b.mux[i].state & MUX_STREAMING) mask |= static_cast<uint8_t>(1u << i);
    return app({mask});
}

reply set_enc_quality(board &b, const uint8_t *p, size_t)
{
    if (p[0] >= MUX_COUNT) return nak();
    mux_t &m = b.mux[p[0]];
    m.enc_mode = p[1];
    // The bitrate is read little-endian from bytes 2 and 3: bytes 0x10 then 0x27 give 10000.
    m.bitrate = static_cast<uint16_t>(p[2] | p[3] << 8);
    m.gop = p[4];
    return done1();
}

reply get_enc_quality(board &b, const uint8_t *p, size_t)
{
    if (p[0] >= MUX_COUNT) return nak();
    const mux_t &m = b.mux[p[0]];
    // Index, mode, 2-byte bitrate, gop and the flag make the table's 6 bytes.
    std::vector<uint8_t> v{p[0], m.enc_mode};
    put16(v, m.bitrate);
    v.push_back(m.gop);
    v.push_back(0); // low-latency flag
    return app(v);
}

reply set_frame_rate(board &b, const uint8_t *p, size_t)
{
    if (p[0] >= MUX_COUNT) return nak();
    // Mode and time-lapse value are stored as given, without range checks; mux_picture acts on
    // mode 1 only.
    b.mux[p[0]].frame_rate_mode = p[1];
    b.mux[p[0]].time_laps = p[2];
    return done1();
}

reply get_frame_rate(board &b, const uint8_t *p, size_t)
{
    if (p[0] >= MUX_COUNT) return nak();
    return app({p[0], b.mux[p[0]].frame_rate_mode, b.mux[p[0]].time_laps, 0});
}

reply mux_state(board &b, const uint8_t *, size_t)
{
    // One state byte per mux, in mux order.
    std::vector<uint8_t> v;
    for (const auto &m : b.mux)
        v.push_back(m.state);
    return app(v);
}

// ------------------------------------------------------------------ recording and storage
// These functions never answer; a request the board cannot carry out is only logged.

reply set_recording(board &b, const uint8_t *p, size_t)
{
    if (p[0] >= MUX_COUNT || p[1] > 2) {
        fprintf(stderr, "%sboard: recording request ignored (mux %d, operation %d)\n",
                b.tag.c_str(), p[0], p[1]);
        return none();
    }
    mux_t &m = b.mux[p[0]];
    // Both recording flags are cleared before one is set, so operation 0 stops recording, and 1
    // and 2 switch between the two kinds.
    m.state &= static_cast<uint8_t>(~(MUX_RECORDING | MUX_RECORD_TS));
    if (p[1] == 1)
        m.state |= MUX_RECORDING;
    else if (p[1] == 2)
        m.state |= MUX_RECORD_TS;
    return none();
}

reply cyclic_trigger(board &b, const uint8_t *p, size_t)
{
    // Short-circuit evaluation keeps an out-of-range mux number from indexing the array; such a
    // trigger is logged as ignored.
    if (p[0] < MUX_COUNT && (b.mux[p[0]].state & (MUX_RECORDING | MUX_RECORD_TS)))
        fprintf(stderr, "%sboard: mux %d starts a new recording cycle\n", b.tag.c_str(), p[0]);
    else
        fprintf(stderr, "%sboard: cyclic trigger for mux %d ignored (not recording)\n",
                b.tag.c_str(), p[0]);
    return none();
}

reply set_record_mode(board &b, const uint8_t *p, size_t)
{
    // Twenty-one record bytes follow the index. An out-of-range mux is dropped without any log
    // entry.
    if (p[0] < MUX_COUNT) memcpy(b.mux[p[0]].record, p + 1, 21);
    return none();
}

reply storage_info(board &b, const uint8_t *p, size_t)
{
    if (p[0] >= STORAGE_COUNT) return nak();
    const storage_dev &s = b.storage[p[0]];
    std::vector<uint8_t> v{p[0]};
    put_text(v, s.name, 10);
    v.push_back(s.status);
    v.push_back(s.format);
    put32(v, s.total_kb);
    put32(v, s.part_kb);
    put32(v, s.used_kb);
    // The free figure is derived rather than stored: partition size less used space.
    put32(v, s.part_kb - s.used_kb);
    // Index, 10-byte name, status, format and four 4-byte numbers give 1 + 10 + 1 + 1 + 16 = 29
    // bytes.
    v.resize(33, 0); // the 29-byte record in the 33-byte reply
    return app(v);
}

reply format_device(board &b, const uint8_t *p, size_t)
{
    if (p[0] >= STORAGE_COUNT || p[1] < 1 || p[1] > 3) {
        fprintf(stderr, "%sboard: format request ignored (device %d, type %d)\n", b.tag.c_str(),
                p[0], p[1]);
        return none();
    }
    // Format types 1 to 3 are accepted. Formatting records the type and empties the used space, so
    // free space becomes the whole partition.
    b.storage[p[0]].format = p[1];
    b.storage[p[0]].used_kb = 0;
    return none();
}

reply set_data_src(board &b, const uint8_t *p, size_t)
{
    // Twelve parameter bytes follow the index in the 13-byte request.
    memcpy(b.data_src[p[0]], p + 1, 12);
    return none();
}

reply get_data_src(board &b, const uint8_t *p, size_t)
{
    std::vector<uint8_t> v{p[0]};
    v.insert(v.end(), b.data_src[p[0]], b.data_src[p[0]] + 12);
    // The index and 12 stored bytes are zero-padded to the 17-byte reply.
    v.resize(17, 0);
    return app(v);
}

// ------------------------------------------------------------------ information

reply temperature(board &b, const uint8_t *, size_t)
{
    char t[8];
    // The temperature goes out as decimal text in a 5-byte field: 45 becomes '4', '5', 0, 0, 0.
    snprintf(t, sizeof t, "%d", b.temperature);
    std::vector<uint8_t> v;
    put_text(v, t, 5);
    return app(v);
}

// The record the tool decodes: texts zero-padded to their fields, numbers little-endian.
reply sysinfo(board &b, const uint8_t *, size_t)
{
    std::vector<uint8_t> v;
    put_text(v, "ORVEL-IMX8MP-R2", 20); // 0: board version
    put_text(v, "i.MX8MP", 10);         // 20: CPU type
    v.push_back(4);                     // 30: CPU number
    put16(v, 1600);                     // 31: CPU speed, MHz
    char date[32];
    // The date comes from the board clock, so it reflects any offset set by set_time rather than
    // the host time.
    tm now = board_time(b);
    strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &now);
    put_text(v, date, 30);                           // 33: date, from the board's clock
    put_text(v, "3.2.1", 10);                        // 63: SUVE
    put32(v, static_cast<uint32_t>(b.version));      // 73: KEMO interface version
    v.push_back(7);                                  // 77: FPGA
    put_text(v, ip_text(current_ip(b.nets[0])), 20); // 78: IP address
    char mac[20];
    snprintf(mac, sizeof mac, "%02X:%02X:%02X:%02X:%02X:%02X", b.mac[0][0], b.mac[0][1],
             b.mac[0][2], b.mac[0][3], b.mac[0][4], b.mac[0][5]);
    put_text(v, mac, 20);          // 98: MAC address
    v.push_back(2);                // 118: camera interface
    put_text(v, b.board_name, 30); // 119: board name; 149 bytes in all
    return app(v);
}

std::string upper(const uint8_t *p, size_t n)
{
    // Copying stops at n bytes or the first zero byte. Only a to z are raised, so "8101ff" becomes
    // "8101FF".
    std::string s;
    for (size_t i = 0; i < n && p[i]; i++)
        s += static_cast<char>(p[i] >= 'a' && p[i] <= 'z' ? p[i] - 32 : p[i]);
    return s;
}

// A Sony block camera behind the board, answering VISCA as hexadecimal text: commands
// (81 01 ...) get ACK and completion, the zoom position inquiry reports the position the
// last zoom-direct command set, other inquiries a bare completion, and anything else a
// syntax error.
std::string visca(board &b, const std::string &cmd)
{
    // A command is valid only as a non-empty, even-length string of digits and capital A–F.
    // Lowercase is already raised by upper before it gets here.
    auto is_hex = [](const std::string &s) {
        for (char c : s)
            if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
        return !s.empty() && s.size() % 2 == 0;
    };
    // Anything not starting with 81 and ending with FF receives the syntax-error reply.
    if (!is_hex(cmd) || cmd.compare(0, 2, "81") != 0 || cmd.compare(cmd.size() - 2, 2, "FF") != 0)
        return "906002FF";
    // In an 18-character zoom-direct command, the position's four digits are the low halves of
    // bytes 4 to 7, at characters 9, 11, 13 and 15. "8101044701020304FF" sets zoom to 0x1234.
    if (cmd.size() == 18 && cmd.compare(0, 8, "81010447") == 0) {
        uint32_t z = 0;
        for (int i = 0; i < 4; i++) {
            char c = cmd[static_cast<size_t>(9 + 2 * i)];
            z = z << 4 | static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'A' + 10);
        }
        b.zoom = z;
        return "9041FF9051FF";
    }
    // Each 4-bit digit of zoom is placed in the low half of its own byte, so 0x1234 gives
    // "905001020304FF"; the 15 characters fit the 24-byte buffer.
    if (cmd == "81090447FF") {
        char t[24];
        snprintf(t, sizeof t, "90500%X0%X0%X0%XFF", b.zoom >> 12 & 15, b.zoom >> 8 & 15,
                 b.zoom >> 4 & 15, b.zoom & 15);
        return t;
    }
    // These generic prefixes come after the zoom cases, so zoom-direct and the zoom inquiry are
    // matched first.
    if (cmd.compare(0, 4, "8101") == 0) return "9041FF9051FF";
    if (cmd.compare(0, 4, "8109") == 0) return "9050FF";
    return "906002FF";
}

reply sony_command(board &b, const uint8_t *p, size_t n)
{
    // The command is only stored here; the answer is built when sony_response is requested.
    b.sony_last = upper(p, n);
    return app({});
}

reply sony_response(board &b, const uint8_t *p, size_t n)
{
    // With a command in the request, that command; without, the one set before.
    std::string cmd = n ? upper(p, n) : b.sony_last;
    // The answer depends on the zoom value at the time of this request, not when the command was
    // stored.
    std::string r = visca(b, cmd);
    return app(std::vector<uint8_t>(r.begin(), r.end()));
}

// Each entry pairs a function number and name with its reply length (NO_REPLY for those that never
// answer), the shortest request length and its handler. For example, set_time needs 6 request
// bytes and replies with 1.
const fn_entry table[] = {
    {KEMO_SET_TIME_AND_DATE, "set_time_and_date", 1, 6, set_time},
    {KEMO_GET_TIME_AND_DATE, "get_time_and_date", 6, 0, get_time},
    {KEMO_GET_VERSION, "get_version", 4, 0, get_version},
    {KEMO_REBOOT, "reboot", 1, 4, reboot},
    {KEMO_SET_CSI_CONFIG, "set_csi_config", 0, 2, set_csi},
    {KEMO_GET_CSI_CONFIG, "get_csi_config", 2, 0, get_csi},
    {KEMO_GET_CAMERA_CONFIG, "get_camera_config", 22, 2, get_camera_config},
    {KEMO_GET_CAMERA_INFO_COUNT, "get_camera_info_count", 2, 0, camera_info_count},
    {KEMO_GET_CAMERA_INFO, "get_camera_info", 19, 1, camera_info},
    {KEMO_SET_NETWORK_INTERFACE, "set_network", 0, 28, set_network},
    {KEMO_GET_NETWORK_INTERFACE, "get_network", 28, 1, get_network},
    {KEMO_GET_STREAMING_INFO, "get_mux_streaming_info", 15, 1, streaming_info},
    {KEMO_SET_FAST_ENC, "set_fastenc", 0, 6, set_fastenc},
    {KEMO_GET_FAST_ENC, "get_fastenc", 6, 1, get_fastenc},
    {KEMO_SETUP_STREAMING_MUX, "set_stream_params", 0, 16, setup_stream},
    {KEMO_GET_STREAMING_MUX, "get_stream_params", 16, 1, get_stream},
    {KEMO_SET_STREAMING_OPERATION, "set_mux", 0, 2, set_streaming},
    {KEMO_GET_STREAMING_STATE, "get_mux_streaming_state", 1, 0, streaming_state},
    {KEMO_SET_VIDEO_ENCODING_QUALITY, "set_video_encoding_quality", 1, 5, set_enc_quality},
    {KEMO_GET_VIDEO_ENCODING_QUALITY, "get_video_encoding_quality", 6, 1, get_enc_quality},
    {KEMO_SET_VIDEO_FRAME_RATE, "set_video_frame_rate", 1, 3, set_frame_rate},
    {KEMO_GET_VIDEO_FRAME_RATE, "get_video_frame_rate", 4, 1, get_frame_rate},
    {KEMO_GET_ACTIVE_NETWORK_INTERFACE, "get_actvnet", 12, 1, get_actvnet},
    {KEMO_SET_RECORDING_OPERATION, "set_record_operation", NO_REPLY, 2, set_recording},
    {KEMO_GET_ACTIVE_MUX_STATE, "get_mux_state", 8, 0, mux_state},
    {KEMO_SET_CYCLIC_TRIGGER, "set_cyclic_trigger", NO_REPLY, 1, cyclic_trigger},
    {KEMO_SET_RECORD_MODE, "set_record_params", NO_REPLY, 22, set_record_mode},
    {KEMO_GET_STORAGE_INFO, "get_storage_info", 33, 1, storage_info},
    {KEMO_SET_DATA_SOURCE_PARAMS, "set_data_src_param", NO_REPLY, 13, set_data_src},
    {KEMO_GET_DATA_SOURCE_PARAMS, "get_data_src_param", 17, 1, get_data_src},
    {KEMO_GET_TEMPERATURE, "get_temperature", 5, 0, temperature},
    {KEMO_GET_SYSTEM_INFO, "get_sysinfo", 170, 0, sysinfo},
    {KEMO_FORMAT_DEVICE, "format_device", NO_REPLY, 2, format_device},
    {KEMO_GET_ACTIVE_SENSOR_COUNT, "get_sensor_active_count", 2, 0, sensor_count},
    {KEMO_GET_SENSOR_INFO, "get_sensor_info", 5, 1, sensor_info},
    {KEMO_SET_SENSOR_MODE_BY_I, "set_sensor_mode_by_i", 0, 3, set_sensor_mode},
    {KEMO_GET_SENSOR_MODE_BY_I, "get_sensor_mode_by_i", 12, 3, get_sensor_mode},
    {KEMO_SET_SONY_COMMAND, "sony_command", 0, 0, sony_command},
    {KEMO_GET_SONY_RESPONSE, "sonybrx", 245, 0, sony_response},
    {KEMO_UPDATE_VERSION_GUARD, "update_version", 0, 0, update_guard},
    {KEMO_GET_UPDATE_STATUS, "get_update_status", 1, 0, update_status},
};

} // namespace

const fn_entry *find_fn(int fn)
{
    // A linear search returning the first entry with a matching number, or nullptr when the
    // function number is unknown.
    for (const auto &e : table)
        if (e.fn == fn) return &e;
    return nullptr;
}

} // namespace sim
