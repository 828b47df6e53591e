// board_records: what the device operations take and give back.
//
//   Result<T>       - an operation's value, or the kind of failure that left it without one
//   Done            - the value of an operation that only sets (nothing comes back)
//   TimeDate        - the board's clock (full year)
//   CsiConfig       - the camera configured on each CSI port
//   SensorInfo      - one active sensor: its modes, the selected one, its capture port
//   SensorMode      - one video mode of a sensor
//   CameraInfo      - one camera channel
//   NetParams       - one network interface's settings
//   ActiveNet       - one network interface's live state
//   StreamingInfo   - one mux's live stream figures
//   FastEnc         - one mux's fast-encoding settings (kbit/s and pixels)
//   EncodingQuality - one mux's encoder quality
//   FrameRate       - one mux's frame-rate setting
//   StreamParams    - one mux's stream set-up
//   MuxStates       - the state bits of all eight muxes
//   RecordParams    - the recording parameters of a mux
//   StorageInfo     - one storage device
//   DataSource      - one data source
//   SysInfo         - the board's system-information record
//   UpdateReport    - how a firmware update ended, and why when it failed
//
// Texts are zero-terminated arrays of the sizes the board's fields allow, so
// that a record copies whole and a caller edits a field in place.
#pragma once

#include <array>
#include <string>

// How an operation ended.
enum board_outcome_t {
    BOARD_OUTCOME_OK = 0,      // the board gave the answer asked for
    BOARD_OUTCOME_SILENT,      // no reply within the operation's waits
    BOARD_OUTCOME_NAK,         // the board refused the request
    BOARD_OUTCOME_ACK_NO_DATA, // an ACK where data was asked for
    BOARD_OUTCOME_WRONG,       // a reply that is not the answer (malformed)
    BOARD_OUTCOME_SHORT,       // a reply too short for the record asked for (the device says so)
    BOARD_OUTCOME_SEND_FAILED, // the request did not go out (no link, short send, no memory)
    BOARD_OUTCOME_REFUSED,     // not sent: an argument the request cannot carry
    BOARD_OUTCOME_INTERRUPTED, // Ctrl-C ended the wait (or held the request back)
    BOARD_OUTCOME_PORT_GONE,   // the serial port went away and was not back in time
};

// An operation's answer. value holds the board's answer only when ok(); kind
// says otherwise why there is none. code is the number the console shows
// beside some answers ("%d = ..."): the exchange result by the operation's
// rule, -1 once three exchanges in a row went unanswered.
template <class T> struct Result {
    board_outcome_t kind = BOARD_OUTCOME_SEND_FAILED;
    int code = -1;
    T value{};

    bool ok() const { return kind == BOARD_OUTCOME_OK; }
    const T *operator->() const { return &value; }
    const T &operator*() const { return value; }
};

struct Done {
};

struct TimeDate {
    int hour, minute, second, day, month;
    int year; // full year (2024)
};

struct CsiConfig {
    int csi0, csi1; // 255: no camera on the port
};

struct SensorInfo {
    int sensor; // as the board echoes it
    int mode_count;
    int selected_mode;
    int logical_device; // -1: none
};

struct SensorMode {
    int sensor, mode; // as the board echoes them
    int selected;
    int width, height, fps;
};

struct CameraInfo {
    int id;
    int dev_type, dev_index, mch, vstate, vmode, fps, devid, format;
    int width, height;
    char eth_ip[20];
    int eth_port;
};

struct NetParams {
    int usb_type; // 0 CDC client, other CDC OST
    int enabled;  // 1 enabled, 0 disabled
    int mode;     // 0 DHCP client, 1 manual, 2 DHCP server
    char ip[20];
    char mask[20];
    char gateway[20];
    char subnet[20]; // DHCP server fields
    char range_min[20];
    char range_max[20];
};

struct ActiveNet {
    int active;
    char mac[20]; // "AA:BB:CC:DD:EE:FF"
    char ip[20];
};

struct StreamingInfo {
    int active, protocol;
    int bitrate; // kbit/s
    int frame_counter;
    int width, height, fps, quality;
};

struct FastEnc {
    int enable_bits;
    int bitrate;       // kbit/s; the board counts 100 kbit/s
    int fps;           //
    int width, height; // pixels; the board counts 8 pixels
};

struct EncodingQuality {
    int mode, bitrate, gop;
};

struct FrameRate {
    int mode, time_lapse;
};

struct StreamParams {
    int auto_bits;
    int video_ch, audio_ch, data_ch; // -1: none
    int net_interface, protocol, mode;
    int dst_port;
    char dst_ip[20];
    int uart_port;
    int display; // -1: none
};

typedef std::array<int, 8> MuxStates;

struct RecordParams {
    int index_mode, protocol, cycle_mode, cycle_seconds, prefix;
};

struct StorageInfo {
    int device;
    char device_name[11];
    int device_status;
    int format;
    unsigned total_kb, partition_kb, used_kb, free_kb;
};

struct DataSource {
    int source, source_type;
    char ip[40];
    int port, protocol, uart, baud_rate, flow_control, record_option;
};

// Texts end at their first zero byte or at the end of their field. raw keeps
// the payload as it came, zero-filled past its end, for readers that go by
// the payload table.
struct SysInfo {
    char board_version[21], cpu_type[11];
    int cpu_count, cpu_speed;
    char build_date[31], suve[11];
    unsigned kemo;
    int fpga;
    char ip[21], mac[21];
    int cam_if;
    char board_name[31];
    unsigned char raw[256];
};

// The step a firmware update ended at.
enum board_update_step {
    BOARD_UPDATE_FINISHED,    // the board reported the install done
    BOARD_UPDATE_SERIAL,      // not tried: the board is on a serial line
    BOARD_UPDATE_UPLOAD,      // the file did not arrive whole on the board's FTP server
    BOARD_UPDATE_INSTALL,     // the install request did not get its answer
    BOARD_UPDATE_STATUS,      // a status request did not get its answer
    BOARD_UPDATE_TIMEOUT,     // the status was still not 0 after the time limit
    BOARD_UPDATE_INTERRUPTED, // Ctrl-C
};

// Why a board on a serial line cannot be updated: the image goes to its FTP
// server, which only a board selected by address has.
inline constexpr const char *UPDATE_NEEDS_ADDRESS =
    "the update needs a board selected by address, not by serial line";

struct UpdateReport {
    board_update_step step;
    std::string why; // empty when finished
};

// Byte 0 plus 256 times byte 1; reads exactly two bytes, no alignment needed.
unsigned board_u16(const unsigned char *bytes);
// board_u16 of bytes 0-1 plus 65536 times board_u16 of bytes 2-3.
unsigned board_u32(const unsigned char *bytes);
// The record a system-information reply of len payload bytes holds; the
// fields past them read as empty texts and zeros.
SysInfo sysinfo_from_payload(const unsigned char *payload, int len);
