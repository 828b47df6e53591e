// The state of a freshly booted simulated board. Values only the board would know (camera
// names, sensor modes, storage sizes, addresses) are plausible ones for an i.MX8 encoder board.
#include "sim.h"

#include <cstring>
#include <ctime>

namespace sim
{

long long mono_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

static uint32_t ip4(int a, int b, int c, int d)
{
    return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 |
           static_cast<uint32_t>(c) << 8 | static_cast<uint32_t>(d);
}

static void set_storage(storage_dev &s, const char *name, uint8_t status, uint8_t format,
                        uint32_t total, uint32_t part, uint32_t used)
{
    memset(s.name, 0, sizeof s.name);
    strncpy(s.name, name, sizeof s.name - 1);
    s.status = status;
    s.format = format;
    s.total_kb = total;
    s.part_kb = part;
    s.used_kb = used;
}

// Camera types per CSI port, the sensors with their modes, and the video channels.
static void init_cameras(board &b)
{
    b.camera_types[0] = {"IMX219", "OV5640"};
    b.camera_types[1] = {"IMX477"};
    b.csi[0] = 0;
    b.csi[1] = 255; // no camera configured on CSI 1

    b.sensors = {
        {0,
         {{3280, 2464, 15}, {1920, 1080, 30}, {1640, 1232, 30}, {1280, 720, 60}, {640, 480, 90}},
         1},
        {2,
         {{1920, 1080, 30},
          {1280, 720, 30},
          {800, 600, 30},
          {640, 480, 30},
          {320, 240, 30},
          {352, 288, 25}},
         0},
    };
    // Channel 0 and 1 follow the selected mode of sensors 0 and 1; channel 2 is a network
    // camera.
    b.channels = {
        {1, 0, 0, 1, 0x10, 1, 0, 0, 0, 0, 0, 0, 0},
        {2, 1, 0, 1, 0x20, 2, 1, 0, 0, 0, 0, 0, 0},
        {3, 2, 0, 1, 0x30, 2, -1, 0, 25, 1280, 720, ip4(192, 168, 0, 50), 8080},
    };
}

// The four network interfaces and their MAC addresses.
static void init_networks(board &b)
{
    memset(b.nets, 0, sizeof b.nets);
    // eth0: enabled, DHCP client with a lease.
    b.nets[0] = {0, 1, 0, {0, 0, 0, 0, 0, 0}, ip4(192, 168, 1, 57)};
    // usb0: enabled, CDC client, DHCP server for the workstation on the cable.
    b.nets[1] = {0,
                 1,
                 2,
                 {ip4(192, 168, 7, 1), ip4(255, 255, 255, 0), 0, ip4(192, 168, 7, 0),
                  ip4(192, 168, 7, 10), ip4(192, 168, 7, 20)},
                 0};
    // wlan0: disabled.
    b.nets[2] = {0, 0, 0, {0, 0, 0, 0, 0, 0}, 0};
    // eth1: disabled, manual address kept for when it is enabled.
    b.nets[3] = {0, 0, 1, {ip4(10, 0, 0, 2), ip4(255, 0, 0, 0), ip4(10, 0, 0, 1), 0, 0, 0}, 0};
    for (int i = 0; i < NET_COUNT; i++) {
        // Locally administered addresses: 02 plus "ORV", then the interface.
        const uint8_t mac[6] = {0x02, 0x4F, 0x52, 0x56, 0x00, static_cast<uint8_t>(i)};
        memcpy(b.mac[i], mac, 6);
    }
}

// Every mux streams RTP to its own port, and encodes with the same settings.
static void init_muxes(board &b)
{
    memset(b.mux, 0, sizeof b.mux);
    for (int m = 0; m < MUX_COUNT; m++) {
        mux_t &x = b.mux[m];
        uint16_t port = static_cast<uint16_t>(5004 + 2 * m);
        // auto_bits, video_ch, audio_ch, data_ch, net_interface, protocol, mode,
        // dst_ip (4, most significant first), dst_port (LE), uart_port, display
        const uint8_t st[15] = {0,
                                static_cast<uint8_t>(m % 3),
                                255,
                                255,
                                0,
                                2,
                                0,
                                0,
                                0,
                                0,
                                0,
                                static_cast<uint8_t>(port & 0xFF),
                                static_cast<uint8_t>(port >> 8),
                                0,
                                0};
        memcpy(x.stream, st, sizeof st);
        x.enc_mode = 1;
        x.bitrate = 3000;
        x.gop = 30;
        x.frame_rate_mode = 0;
        x.time_laps = 30;
        x.fe_bits = 0;
        x.fe_bitrate = 40;
        x.fe_fps = 30;
        x.fe_w = 160;
        x.fe_h = 90;
    }
}

void board_init(board &b)
{
    // The board's clock starts at the host's local wall time.
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    b.clock_offset_s = local.tm_gmtoff;

    b.version = 100203; // shown by the tool as 1.0.0.2.03

    init_cameras(b);
    init_networks(b);
    init_muxes(b);
    set_storage(b.storage[0], "mmcblk1p1", 1, 3, 31166976, 31162880, 5242880);
    set_storage(b.storage[1], "sda1", 1, 1, 15646720, 15642624, 1048576);
    set_storage(b.storage[2], "mmcblk2p3", 1, 2, 7340032, 7335936, 1835008);

    memset(b.data_src, 0, sizeof b.data_src);
    for (auto &d : b.data_src)
        d[11] = 1; // record option 1

    b.temperature = 45;
    b.zoom = 0;
    b.sony_last.clear();
    if (b.update_status.empty()) b.update_status = {0};
    b.update_next = 0;
    if (b.board_name.empty()) b.board_name = "orvel-sim";
}

} // namespace sim
