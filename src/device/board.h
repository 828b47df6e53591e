// Board: the device API of the Orvel board. One member operation per board
// protocol function: it builds the request payload, runs one exchange over the
// board's link and decodes the reply into out-parameters or console lines.
//
// Results of the waiting operations: the exchange result (reply bytes with the
// 4-byte header; for an ACK to a setter what the carrier counts, 7 over UDP and
// 1 over serial; 0 for silence, -1 for a malformed reply or a failed send), or
// -1 once the board's silence count reached 3. Operations noted "0 or -1" report
// 0 instead while the count is below 3. A NAK, an ACK where data was asked
// for, or a reply shorter than the record the operation decodes, decodes
// nothing, is -1 for every operation and is named in one stderr line.
// last_outcome() tells every case apart whatever the result.
#pragma once

#include <memory>
#include <string>

class Link;

// Turns the link's frame trace on or off (every frame sent and received, on stderr).
void board_set_trace(int on);
// Writes every frame the link sends and receives, and the FTP control lines
// of an upload, into the pcap capture file path, made for a serial board's
// frames when serial is set, for UDP otherwise; 0, or -1 with the reason in why.
int board_set_capture(const char *path, int serial, char *why, int why_size);
// The capture file of one board of a fleet run: path with the board put
// before its extension.
std::string board_capture_path_for(const std::string &path, const std::string &board);
// Has hook told how far each firmware upload has come (bytes sent, file size).
void board_set_progress_hook(void (*hook)(long long sent, long long total));
// Has hook told how the board's install goes after an upload: -1 once the
// board took the install request, then each status value it reports
// (0 when finished).
void board_set_install_hook(void (*hook)(int status));
// How long update_version waits for the board to stop reporting a non-zero
// install status (KEMO_UPDATE_TIMEOUT_MS unless set).
#define KEMO_UPDATE_TIMEOUT_MS 600000u
void board_set_update_timeout_ms(unsigned ms);
// Every exchange waits ms milliseconds per wait (0: the operation's own second)
// and up to tries times (0: three). board_reply_wait reads back what was set.
void board_set_reply_wait(unsigned int ms, int tries);
void board_reply_wait(unsigned int *ms, int *tries);

// How the latest operation ended, for callers that must tell the board's true
// answer from a failure whatever the operation's own result convention.
enum board_outcome_t {
    KEMO_OUTCOME_OK = 0,      // the board gave the answer asked for
    KEMO_OUTCOME_SILENT,      // no reply within the operation's waits
    KEMO_OUTCOME_NAK,         // the board refused the request
    KEMO_OUTCOME_ACK_NO_DATA, // an ACK where data was asked for
    KEMO_OUTCOME_WRONG,       // a reply that is not the answer (malformed)
    KEMO_OUTCOME_SHORT,       // a reply too short for the record asked for (the device says so)
    KEMO_OUTCOME_SEND_FAILED, // the request did not go out (no link, short send, no memory)
    KEMO_OUTCOME_REFUSED,     // not sent: an argument the request cannot carry
    KEMO_OUTCOME_INTERRUPTED, // Ctrl-C ended the wait (or held the request back)
    KEMO_OUTCOME_PORT_GONE,   // the serial port went away and was not back in time
};

struct board_exchange;

// A storage device's record, as get_storage_info reads it.
struct board_storage_t {
    int device;
    char device_name[11];
    int device_status;
    int format;
    unsigned total_kb, partition_kb, used_kb, free_kb;
};

// A data source's parameters, as get_data_src_param reads them.
struct board_data_source_t {
    int source, source_type;
    char ip[40];
    int port, protocol, uart, baud_rate, flow_control, record_option;
};

class Board
{
  public:
    // Opens the board's control link: over UDP, or over the serial device
    // named by uart_dev. linked() tells whether it opened.
    explicit Board(const char *uart_dev = nullptr);
    // Runs over the link given (null: no link; nothing is ever sent).
    explicit Board(std::unique_ptr<Link> link);
    ~Board(); // closes the link
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    bool linked() const { return link_ != nullptr; }
    // Where every UDP request goes (host byte order); the selection sets it.
    unsigned int address() const { return address_; }
    void set_address(unsigned int addr) { address_ = addr; }
    // Consecutive exchanges that ended without a reply; three or more turn the
    // results of the waiting operations into -1.
    int silence_count() const { return silence_count_; }
    void set_silence_count(int count) { silence_count_ = count; }

    // The outcome of the latest operation; answered() when it is KEMO_OUTCOME_OK.
    board_outcome_t last_outcome() const { return outcome_; }
    bool answered() const { return outcome_ == KEMO_OUTCOME_OK; }
    // True while the serial port of the link is gone (it is reopened when back).
    bool port_gone() const;

    // --- System ---------------------------------------------------------------
    int reboot_system(); // function 15, fixed payload D E A D
    int set_time_and_date(int hour, int minutes, int seconds, int day, int month,
                          int year); // year is the full year (2024)
    int get_time_and_date(int &hour, int &minutes, int &seconds, int &day, int &month, int &year);
    int get_version(std::string &version); // dotted version text
    // Uploads the file over FTP, asks the board to install it and polls its status
    // once a second until it reports 0: then "Update finish...", result 0. Each
    // new non-zero status is shown. Otherwise (the upload did not arrive whole,
    // no answer, the status still not 0 after the time limit, Ctrl-C) one line
    // says why the update failed, result -1.
    int update_version(const char *src_path);
    int get_update_status(int &status); // 0 or -1 (a marker -1); status is the board's byte

    // --- Cameras, sensors, CSI ports --------------------------------------------
    int get_camera_config(int csi_num, int cam_num, std::string &cam_name); // 0, -1 on a NAK
    int get_csi_config(int &csi0cng, int &csi1cng);                         // 0 or -1
    int set_csi_config(int csi0cng, int csi1cng);
    int get_sensor_active_count(int &num_active_dev);
    int get_sensor_info(int &dev_num, int &mode_count, int &sel_mode_i,
                        int &log_dev_num);                   // 0 or -1
    int set_sensor_mode_by_i(int &dev_idx, int &mode_index); // 0 or -1
    int get_sensor_mode_by_i(int &dev_idx, int &mode_id, int &is_select, int &width, int &height,
                             int &fps); // 0 or -1
    int get_camera_info_count(int &camera_info_count);
    int get_camera_info(int id, int &dev_type, int &dev_index, int &mch, int &vstate, int &vmode,
                        int &fps, int &devid, int &format, int &width, int &height, char *eth_ip,
                        int &eth_port); // eth_ip: 16 bytes

    // --- Network interfaces -----------------------------------------------------
    int set_network(int net, int usb_type, int enabled, int mode, const char *ip, const char *mask,
                    const char *gateway, const char *subnet, const char *min_subnet,
                    const char *max_subnet);
    int get_network(int type, int &usb_type, int &enabled, int &mode, char *ip, char *mask,
                    char *gateway, char *subnet, char *min_subnet,
                    char *max_subnet);                                // texts: 16 bytes
    int get_actvnet(int net_id, int &is_active, char *mac, char *ip); // mac 18, ip 16

    // --- Streaming and encoding -------------------------------------------------
    int set_mux(int mux, int operation);     // 1 start, 0 stop
    int get_mux_streaming_state(int &state); // bit n: mux n streams
    int get_mux_streaming_info(int mux, int &is_active, int &protocol, int &bitrate,
                               int &frame_counter, int &pic_width, int &pic_height, int &fps,
                               int &qualty);
    int set_fastenc(int mux, int enable_bits, int bitrate, int fps, int w,
                    int h);                                           // scaled units
    int get_fastenc(int mux, int &bitrate, int &fps, int &w, int &h); // scaled back
    int set_video_encoding_quality(int mux, int enc_mode, int bitrate, int gop);
    int get_video_encoding_quality(int mux, int &enc_mode, int &bitrate, int &gop);
    int set_video_frame_rate(int mux, int frame_rate_mode, int time_laps);
    int get_video_frame_rate(int mux, int &frame_rate_mode, int &time_laps);
    int set_stream_params(int mux, int auto_bits, int video_ch, int audio_ch, int data_ch,
                          int net_interface, int protocol, int mode, int dst_port,
                          const char *dst_ip, int uart_port, int display);
    int get_stream_params(int mux, int &auto_bits, int &video_ch, int &audio_ch, int &data_ch,
                          int &net_interface, int &protocol, int &mode, int &dst_port, char *dst_ip,
                          int &uart_port, int &display); // dst_ip: 16 bytes
    // Prints all eight muxes (and copies their state bytes to states, when
    // given: 8 ints); plain wait result, no counter rule.
    int get_mux_state(int *states = nullptr);

    // --- Recording, storage, data sources, information ------------------------------
    int get_sysinfo(unsigned char *resp);                                 // resp: 174 bytes
    int get_storage_info(int dev_idx, board_storage_t *record = nullptr); // prints the record
    int set_record_params(int mux, int index_mode, int protocol, int cycle_mode, int cycle_time_sec,
                          int prefix_no);             // no wait: 26 or -1
    int set_record_operation(int mux, int operation); // no wait: 6 or -1
    int set_cyclic_trigger(int mux);                  // no wait: 5 or -1
    int set_data_src_param(int data_id, int src_type, int src_ip, int src_port, int protocol,
                           int uart_num, int baud_rate, int flow_ctrl,
                           int rec_opt);                                        // no wait: 17 or -1
    int get_data_src_param(int data_id, board_data_source_t *record = nullptr); // prints it
    int format_device(int dev_id, int format_type);                             // no wait: 6 or -1
    int get_temperature(int *value = nullptr); // prints it (and gives it, when asked)
    // Sends the VISCA text and replaces it with the reply text, cut to fit the
    // caller's buffer of text_size bytes (terminating zero included).
    int sonybrx(char *text, int text_size);

  private:
    std::unique_ptr<Link> link_; // null when it failed to open
    bool serial_;                // the carrier the link is made for
    unsigned int address_ = 0;
    int silence_count_ = 0;
    board_outcome_t outcome_ = KEMO_OUTCOME_SEND_FAILED;
    // The one request helper: checksum, send, wait, reply test, silence count,
    // trace hooks. True when the reply carries what the operation decodes.
    bool request(board_exchange &x);
    void await(board_exchange &x);
    // Why a request did not go out: Ctrl-C, a serial port that is gone, or the send.
    board_outcome_t send_failure() const;
    // The operation's result by its row's rule; records the outcome.
    int finish(const board_exchange &x);
    int result(int ret) const; // -1 once the silence count reached 3, else ret
};
