// orvel-sim: a simulated Orvel board for tests and for trying the tool without hardware.
//
//   KEMO_*            the board protocol's function numbers (our own copy, so the simulator
//                     checks the tool instead of sharing its mistakes)
//   reply             what the board answers to one request: nothing, an application
//                     payload, ACK, NAK, or raw bytes
//   board             the board state model that set requests change and get requests report;
//                     in a fleet also its log tag and its FTP server's directory
//   board_init        a freshly booted board with plausible values
//   fn_entry          one row of the function table: number, name, reply payload length,
//                     shortest request payload, handler
//   find_fn           the table row of a function number, or null
//   fault_cfg         the misbehaviour chosen on the command line
//   chaos_cfg         the seeded chaos mode: kinds of disturbance, their weights, its dice
//   chaos_kind/name   a kind of disturbance by its option name, and back
//   chaos_seed/pick   start the dice; throw them for one request
//   chaos_vary        the values a chaos board reports for request number seq
//   sim_ctx           everything the frame handler needs: board, overrides, fault, chaos,
//                     carrier
//   out_piece         bytes to send, after a delay, maybe from another source address, maybe
//                     held back no later than the next request
//   handle_request    the frame handler: logs one request, runs the model, applies overrides
//                     and then faults or chaos, returns what to send
//   serial_take_frame cuts the next request out of the bytes read from the serial line
//   message / ack_nak encode a protocol message with its checksum
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim
{

enum : int {
    KEMO_SET_TIME_AND_DATE = 9,
    KEMO_GET_TIME_AND_DATE = 10,
    KEMO_GET_VERSION = 11,
    KEMO_REBOOT = 15,
    KEMO_SET_CSI_CONFIG = 16,
    KEMO_GET_CSI_CONFIG = 17,
    KEMO_GET_CAMERA_CONFIG = 18,
    KEMO_GET_CAMERA_INFO_COUNT = 21,
    KEMO_GET_CAMERA_INFO = 22,
    KEMO_SET_NETWORK_INTERFACE = 27,
    KEMO_GET_NETWORK_INTERFACE = 28,
    KEMO_GET_STREAMING_INFO = 29,
    KEMO_SET_FAST_ENC = 38,
    KEMO_GET_FAST_ENC = 39,
    KEMO_SETUP_STREAMING_MUX = 41,
    KEMO_GET_STREAMING_MUX = 42,
    KEMO_SET_STREAMING_OPERATION = 43,
    KEMO_GET_STREAMING_STATE = 44,
    KEMO_SET_VIDEO_ENCODING_QUALITY = 47,
    KEMO_GET_VIDEO_ENCODING_QUALITY = 48,
    KEMO_SET_VIDEO_FRAME_RATE = 49,
    KEMO_GET_VIDEO_FRAME_RATE = 50,
    KEMO_GET_ACTIVE_NETWORK_INTERFACE = 55,
    KEMO_SET_RECORDING_OPERATION = 58,
    KEMO_GET_ACTIVE_MUX_STATE = 59,
    KEMO_SET_CYCLIC_TRIGGER = 60,
    KEMO_SET_RECORD_MODE = 87,
    KEMO_GET_STORAGE_INFO = 100,
    KEMO_SET_DATA_SOURCE_PARAMS = 106,
    KEMO_GET_DATA_SOURCE_PARAMS = 107,
    KEMO_GET_TEMPERATURE = 110,
    KEMO_GET_SYSTEM_INFO = 113,
    KEMO_FORMAT_DEVICE = 164,
    KEMO_GET_ACTIVE_SENSOR_COUNT = 185,
    KEMO_GET_SENSOR_INFO = 186,
    KEMO_SET_SENSOR_MODE_BY_I = 187,
    KEMO_GET_SENSOR_MODE_BY_I = 188,
    KEMO_SET_SONY_COMMAND = 221,
    KEMO_GET_SONY_RESPONSE = 222,
    KEMO_UPDATE_VERSION_GUARD = 251,
    KEMO_GET_UPDATE_STATUS = 253,
    KEMO_ACK_NACK_RESPONSE_MSG = 255,
};

constexpr uint8_t SYNC = 0xA5;
constexpr uint8_t ACK_MARK = 0xBB;
constexpr uint8_t NAK_MARK = 0xCC;
constexpr int NO_REPLY = -1; // reply length of the fire-and-forget functions

struct reply {
    enum kind_t { NONE, APP, ACK, NAK, RAW } kind = NONE;
    std::vector<uint8_t> data; // APP: the payload; RAW: the whole message as sent
};

// ------------------------------------------------------------------ board state

constexpr int MUX_COUNT = 8;
constexpr int NET_COUNT = 4;
constexpr int STORAGE_COUNT = 3;

struct sensor_mode {
    int width, height, fps;
};

struct sensor {
    int log_dev; // logical device (0 CSI-0, 1 CSI-1, 2.. USB), -1 none
    std::vector<sensor_mode> modes;
    int selected;
};

struct camera_channel {
    int dev_type, dev_index, mch, vstate, devid, format;
    int sensor;                    // index into board::sensors, -1 for a network camera
    int vmode, fps, width, height; // used when sensor is -1
    uint32_t eth_ip;
    int eth_port;
};

struct net_if {
    uint8_t usb_type, enabled, mode; // mode: 0 DHCP client, 1 manual, 2 DHCP server
    uint32_t addr[6];                // ip, mask, gateway, subnet, range min, range max
    uint32_t lease;                  // address a DHCP client got
};

// Bits of a mux state byte, by the board's mux action numbers.
constexpr uint8_t MUX_STREAMING = 0x01;
constexpr uint8_t MUX_RECORDING = 0x02;
constexpr uint8_t MUX_RECORD_TS = 0x10;

struct mux_t {
    uint8_t stream[15]; // stream set-up as on the wire after the mux byte
    uint8_t enc_mode;
    uint16_t bitrate; // kbit/s
    uint8_t gop;
    uint8_t frame_rate_mode, time_laps;
    uint8_t fe_bits, fe_bitrate, fe_fps, fe_w, fe_h; // fast encoding, scaled units
    uint8_t state;
    uint8_t record[21]; // recording parameters as on the wire after the mux byte
    long long stream_start_ms;
    uint32_t frames; // frame counter at the last stop
};

struct storage_dev {
    char name[11];
    uint8_t status, format; // format 1 FAT, 2 EXT4, 3 EXFAT
    uint32_t total_kb, part_kb, used_kb;
};

struct board {
    long long clock_offset_s; // board clock = host UTC + offset, read as a broken-down UTC time
    int32_t version;
    uint8_t csi[2];
    std::vector<std::string> camera_types[2]; // per CSI port
    std::vector<sensor> sensors;
    std::vector<camera_channel> channels;
    net_if nets[NET_COUNT];
    uint8_t mac[NET_COUNT][6];
    mux_t mux[MUX_COUNT];
    storage_dev storage[STORAGE_COUNT];
    uint8_t data_src[256][12]; // per data id, as on the wire after the id byte
    int temperature;
    uint32_t zoom; // VISCA zoom position
    std::string sony_last;
    std::vector<int> update_status;
    size_t update_next;
    std::string board_name;
    std::string tag;      // prefix of this board's log lines: empty, or "[ADDRESS] " in a fleet
    std::string ftp_home; // where its FTP server stores uploads; empty without one
};

void board_init(board &b);
long long mono_ms();

// ------------------------------------------------------------------ function table

struct fn_entry {
    int fn;
    const char *name;
    int resp_size;   // payload length the tool expects, NO_REPLY for fire-and-forget
    int min_request; // shortest request payload the function accepts
    reply (*handle)(board &b, const uint8_t *p, size_t n);
};

const fn_entry *find_fn(int fn);

// ------------------------------------------------------------------ frame handler

struct fault_cfg {
    enum mode_t { NONE, SILENT, ACK, NAK, BADSUM, OTHERFN, LATE, DUP, OTHERSRC, SPLIT } mode = NONE;
    int fn = -1;       // only this function, -1 all
    int delay_ms = -1; // -1: the mode's default
};

// The seeded chaos mode: each request at random gets the right reply or one of the ways a
// real line goes wrong. Values the tool reads vary per request, so that an answer shown for
// the wrong request is told apart from the right one.
struct chaos_cfg {
    enum kind_t {
        RIGHT,
        SILENT,
        LATE,
        DUP,
        NAK,
        OTHERFN,
        OTHERSRC,
        STRAY,
        DUPNEXT,    // a copy 20 to 80 ms after the reply, or before the next answer if sooner
        SLOW,       // the reply SLOW_MS late
        CUT,        // UDP: the reply cut short of its length byte, nothing more
        OTHERINDEX, // the record of another index (mux, interface...) first, then the right one
        KINDS
    };
    static const int SLOW_MS = 300;
    bool on = false;
    uint64_t rng = 0;
    int percent = 20; // requests disturbed, of 100
    int late_ms = 3300;
    int weight[KINDS] = {};
    unsigned long seq = 0; // requests seen
};

bool chaos_kind(const std::string &name, chaos_cfg::kind_t &k);
const char *chaos_name(chaos_cfg::kind_t k);
void chaos_seed(chaos_cfg &c, uint64_t seed);
chaos_cfg::kind_t chaos_pick(chaos_cfg &c);
void chaos_vary(board &b, unsigned long seq);

struct override_seq {
    std::vector<reply> seq;
    size_t next = 0;
};

struct sim_ctx {
    board b;
    fault_cfg fault;
    chaos_cfg chaos;
    std::map<int, override_seq> overrides;
    bool serial = false;
    // After an accepted reboot the board answers nothing for this long, as a
    // real board is silent while it starts again.
    int reboot_silence_ms = 3000;
    long long silent_until_ms = 0; // mono_ms() until which it stays silent
};

struct out_piece {
    std::vector<uint8_t> bytes;
    int delay_ms = 0; // after the request arrived
    bool other_src = false;
    bool foreign = false;     // from the foreign address (127.0.0.9) instead of the board
    bool before_next = false; // sent at the latest just before the next request is handled
};

std::vector<out_piece> handle_request(sim_ctx &ctx, const uint8_t *msg, size_t len);
bool serial_take_frame(std::vector<uint8_t> &buf, std::vector<uint8_t> &frame_out);

std::vector<uint8_t> message(int fn, const std::vector<uint8_t> &payload);
std::vector<uint8_t> ack_nak(uint8_t mark, int fn);
bool parse_reply_spec(const std::string &spec, std::vector<reply> &out);

} // namespace sim
