// board_records: each record's place in its payload, read and written with
// the exchange's field accessors.
#include <cstdio>
#include <cstring>

#include "board_codec.h"
#include "socket.h"

// --- System ---------------------------------------------------------------------------

void encode_time(board_exchange &x, const TimeDate &t)
{
    x.put8(0, t.hour);
    x.put8(1, t.minute);
    x.put8(2, t.second);
    x.put8(3, t.day);
    x.put8(4, t.month);
    // A setting carries year - 2000, low byte only; unsigned arithmetic keeps
    // any year defined.
    x.put8(5, (int)((unsigned int)t.year - 2000u));
}

void decode_time(board_exchange &x, TimeDate &t)
{
    // A reading carries year - 1900.
    t = TimeDate{x.get8(0), x.get8(1), x.get8(2), x.get8(3), x.get8(4), x.get8(5) + 1900};
}

// Dotted text of a version number: digits from 10^5 down, the two leading
// ones only once something non-zero was seen; a number using the 10^5 digit
// ends in a two-digit build number (100203 -> 1.0.0.2.03).
static std::string version_text(int ver_num)
{
    int digit[6];
    int weight = 1;
    for (int n = 0; n < 6; n++, weight *= 10)
        digit[n] = (ver_num / weight) % 10;

    std::string text;
    const bool new_version = digit[5] > 0;
    if (new_version) text += std::to_string(digit[5]) + ".";
    if (digit[5] + digit[4] > 0) text += std::to_string(digit[4]) + ".";
    text += std::to_string(digit[3]) + "." + std::to_string(digit[2]) + ".";
    const int last_minor = ver_num % 100;
    if (!new_version) {
        text += std::to_string(digit[1]) + "." + std::to_string(digit[0]);
    } else {
        if (last_minor <= 9) text += "0";
        text += std::to_string(last_minor);
    }
    return text;
}

void decode_version(board_exchange &x, std::string &version)
{
    // Older firmware answers with a 2-byte number, whose missing high bytes
    // are 0; three bytes are a 4-byte number cut short.
    if (x.reply_payload() == 3)
        x.reject_short(4);
    else
        version = version_text((int)x.get32(0));
}

// --- Cameras, sensors, CSI ports --------------------------------------------------------

void decode_camera_name(board_exchange &x, std::string &name)
{
    const char *text = (const char *)x.response.get() + 2;
    name.assign(text, strnlen(text, x.row.resp_size - 2));
    x.ret = 0;
}

void decode_sensor_info(board_exchange &x, SensorInfo &s)
{
    s = SensorInfo{x.get8(0), x.get8(1), x.get8(2), x.get8_or_none(3)};
}

void decode_sensor_mode(board_exchange &x, SensorMode &m)
{
    m = SensorMode{x.get8(0), x.get8(1), x.get8(2), x.get16(3), x.get16(5), x.get8(7)};
}

void decode_camera_info(board_exchange &x, CameraInfo &c)
{
    c.dev_type = x.get8(1);
    c.dev_index = x.get8(2);
    c.mch = x.get8(3);
    c.vstate = x.get8(4);
    c.vmode = x.get8(5);
    c.fps = x.get8(6);
    c.devid = x.get8(7);
    c.format = x.get8(8);
    c.width = x.get16(9);
    c.height = x.get16(11);
    x.get_addr_text(13, c.eth_ip);
    c.eth_port = x.get16(17);
}

// --- Network interfaces ------------------------------------------------------------------

void encode_network(board_exchange &x, const NetParams &n)
{
    x.put8(1, n.usb_type);
    x.put8(2, n.enabled);
    x.put8(3, n.mode);
    // Empty texts travel as 0.0.0.0, unparsable ones as 255.255.255.255.
    const char *const texts[6] = {n.ip, n.mask, n.gateway, n.subnet, n.range_min, n.range_max};
    for (int i = 0; i < 6; i++)
        x.put_addr(4 + 4 * i, Socket_Str2Addr(texts[i]));
}

void decode_network(board_exchange &x, NetParams &n)
{
    // Same layout as the set request; byte 0 echoes the interface.
    n.usb_type = x.get8(1);
    n.enabled = x.get8(2);
    n.mode = x.get8(3);
    char *const texts[6] = {n.ip, n.mask, n.gateway, n.subnet, n.range_min, n.range_max};
    for (int i = 0; i < 6; i++)
        x.get_addr_text(4 + 4 * i, texts[i]);
}

void decode_active_net(board_exchange &x, ActiveNet &a)
{
    a.active = x.get8(1);
    snprintf(a.mac, sizeof a.mac, "%02X:%02X:%02X:%02X:%02X:%02X", x.get8(2), x.get8(3), x.get8(4),
             x.get8(5), x.get8(6), x.get8(7));
    x.get_addr_text(8, a.ip);
}

// --- Streaming and encoding --------------------------------------------------------------

void decode_streaming_info(board_exchange &x, StreamingInfo &s)
{
    s.active = x.get8(1);
    s.protocol = x.get8(2);
    s.bitrate = x.get8(3) * 100; // the board reports units of 100 kbit/s
    s.frame_counter = (int)x.get32(4);
    s.width = x.get16(9);
    s.height = x.get16(11);
    s.fps = x.get8(13);
    s.quality = x.get8(14);
}

// One byte per value on the wire: bitrate in 100 kbit/s, sizes in 8 pixels.
void encode_fastenc(board_exchange &x, const FastEnc &f)
{
    x.put8(1, f.enable_bits);
    x.put8(2, f.bitrate / 100);
    x.put8(3, f.fps);
    x.put8(4, f.width / 8);
    x.put8(5, f.height / 8);
}

void decode_fastenc(board_exchange &x, FastEnc &f)
{
    f.bitrate = x.get8(2) * 100;
    f.fps = x.get8(3);
    f.width = x.get8(4) * 8;
    f.height = x.get8(5) * 8;
}

void encode_stream(board_exchange &x, const StreamParams &s)
{
    // A channel of -1 ("none") goes out as 255 through its low 8 bits.
    x.put8(1, s.auto_bits);
    x.put8(2, s.video_ch);
    x.put8(3, s.audio_ch);
    x.put8(4, s.data_ch);
    x.put8(5, s.net_interface);
    x.put8(6, s.protocol);
    x.put8(7, s.mode);
    x.put_addr(8, Socket_Str2Addr(s.dst_ip));
    x.put16(12, s.dst_port);
    x.put8(14, s.uart_port);
    x.put8(15, s.display);
}

void decode_stream(board_exchange &x, StreamParams &s)
{
    // Same layout as the set request; byte 0 echoes the mux.
    s.auto_bits = x.get8(1);
    s.video_ch = x.get8_or_none(2);
    s.audio_ch = x.get8_or_none(3);
    s.data_ch = x.get8_or_none(4);
    s.net_interface = x.get8(5);
    s.protocol = x.get8(6);
    s.mode = x.get8(7);
    x.get_addr_text(8, s.dst_ip);
    s.dst_port = x.get16(12);
    s.uart_port = x.get8(14);
    s.display = x.get8_or_none(15);
}

// --- Recording, storage, data sources, information -----------------------------------------

void encode_record_params(board_exchange &x, const RecordParams &p)
{
    // Only six of the 22 bytes are the caller's; the others are fixed values
    // the board expects: zeros, and a 2 at offset 3.
    x.put8(1, p.index_mode);
    x.put8(3, 2);
    x.put8(9, p.protocol);
    x.put8(12, p.cycle_mode);
    x.put32(13, (unsigned int)p.cycle_seconds);
    x.put8(21, p.prefix);
}

void decode_storage(board_exchange &x, StorageInfo &s)
{
    s = StorageInfo{x.get8(0),   {},          x.get8(11),  x.get8(12),
                    x.get32(13), x.get32(17), x.get32(21), x.get32(25)};
    // The name field has no room for a terminating zero when it is full.
    memcpy(s.device_name, x.response.get() + 1, 10);
}

void encode_data_source(board_exchange &x, const DataSource &d)
{
    x.put8(0, d.source);
    x.put8(1, d.source_type);
    x.put_addr(2, Socket_Str2Addr(d.ip));
    x.put16(6, d.port);
    x.put8(8, d.protocol);
    x.put8(9, d.uart);
    x.put8(10, d.baud_rate);
    x.put8(11, d.flow_control);
    x.put8(12, d.record_option);
}

void decode_data_source(board_exchange &x, DataSource &d)
{
    d = DataSource{x.get8(0), x.get8(1),  {},         x.get16(6), x.get8(8),
                   x.get8(9), x.get8(10), x.get8(11), x.get8(12)};
    x.get_addr_text(2, d.ip);
}

// Copies a text field of width bytes that may fill it without a zero byte.
template <size_t N> static void copy_text(char (&to)[N], const unsigned char *from, int width)
{
    memcpy(to, from, width);
    to[width] = 0;
}

unsigned board_u16(const unsigned char *bytes)
{
    return (unsigned)bytes[0] + (unsigned)bytes[1] * 256u;
}

unsigned board_u32(const unsigned char *bytes)
{
    return board_u16(bytes) + 65536u * board_u16(bytes + 2);
}

SysInfo sysinfo_from_payload(const unsigned char *payload, int len)
{
    SysInfo s{};
    memcpy(s.raw, payload, len < (int)sizeof s.raw ? (size_t)(len > 0 ? len : 0) : sizeof s.raw);
    const unsigned char *p = s.raw;
    copy_text(s.board_version, p + 0, 20);
    copy_text(s.cpu_type, p + 20, 10);
    s.cpu_count = p[30];
    s.cpu_speed = (int)board_u16(p + 31);
    copy_text(s.build_date, p + 33, 30);
    copy_text(s.suve, p + 63, 10);
    s.kemo = board_u32(p + 73);
    s.fpga = p[77];
    copy_text(s.ip, p + 78, 20);
    copy_text(s.mac, p + 98, 20);
    s.cam_if = p[118];
    copy_text(s.board_name, p + 119, 30);
    return s;
}

void decode_sysinfo(board_exchange &x, SysInfo &s)
{
    // The count includes the 4 header bytes, so the copy ends with 4 zero
    // bytes of the buffer after the payload.
    s = sysinfo_from_payload(x.response.get(), x.ret);
}

// The temperature is decimal text in the first five payload bytes, read the
// way atoi reads: blanks, an optional sign, digits up to the first other byte.
void decode_temperature(board_exchange &x, int &value)
{
    char text[6] = {0};
    memcpy(text, x.response.get(), 5);
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    int sign = 1;
    if (*p == '+' || *p == '-') sign = *p++ == '-' ? -1 : 1;
    value = 0;
    while (*p >= '0' && *p <= '9')
        value = value * 10 + (*p++ - '0');
    value *= sign;
}
