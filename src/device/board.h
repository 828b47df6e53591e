// Board: the device API of the Orvel board. One member operation per board
// protocol function: it builds the request payload from its arguments, runs one
// exchange over the board's link and decodes the reply into a record
// (board_records.h), handed back as a Result.
//
// A Result's code, for the waiting operations: the exchange result (reply bytes
// with the 4-byte header; for an ACK to a setter what the carrier counts, 7 over
// UDP and 1 over serial; 0 for silence, -1 for a malformed reply or a failed
// send), or -1 once the board's silence count reached 3. Operations noted
// "0 or -1" report 0 instead while the count is below 3. A NAK, an ACK where
// data was asked for, or a reply shorter than the record the operation decodes,
// decodes nothing, is -1 for every operation and is named in one stderr line.
// The Result's kind tells every case apart whatever the code; last_outcome() is
// the kind of the latest one.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "board_records.h"

class Link;

// The device prints nothing itself. What it has to say about an exchange (a
// reply it refuses, the trace lines some operations give, the named fields
// under the frame trace) goes to the note sink as whole lines, by kind; with no
// sink set it is dropped. The tool and the Python module hand it to the output
// path.
enum class BoardNote { Failure, Diagnostic, Verbose };
typedef void (*board_note_sink_t)(BoardNote kind, const char *line);
void board_set_note_sink(board_note_sink_t sink);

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
// install status (BOARD_UPDATE_TIMEOUT_MS unless set).
#define BOARD_UPDATE_TIMEOUT_MS 600000u
void board_set_update_timeout_ms(unsigned ms);
// Every exchange waits ms milliseconds per wait (0: the operation's own second)
// and up to tries times (0: three). board_reply_wait reads back what was set.
void board_set_reply_wait(unsigned int ms, int tries);
void board_reply_wait(unsigned int *ms, int *tries);

struct board_exchange;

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

    // The outcome of the latest operation; answered() when it is BOARD_OUTCOME_OK.
    board_outcome_t last_outcome() const { return outcome_; }
    bool answered() const { return outcome_ == BOARD_OUTCOME_OK; }
    // True while the serial port of the link is gone (it is reopened when back).
    bool port_gone() const;

    // --- System ---------------------------------------------------------------
    Result<Done> reboot_system(); // function 15, fixed payload D E A D
    Result<Done> set_time_and_date(const TimeDate &t);
    Result<TimeDate> get_time_and_date();
    Result<std::string> get_version(); // dotted version text
    // Uploads the file over FTP, asks the board to install it and polls its status
    // once a second until it reports 0 (code 0). Each status the board reports
    // goes to on_status as it comes. Otherwise (a serial board, the upload did not
    // arrive whole, no answer, the status still not 0 after the time limit,
    // Ctrl-C) the report says at which step and why (code -1).
    Result<UpdateReport> update_version(const char *src_path,
                                        const std::function<void(int)> &on_status = {});
    Result<int> get_update_status(); // code 0 or -1 (a marker -1); the board's byte
    // A board on a serial line has no address for the FTP upload.
    bool refuses_update() const { return serial_; }

    // --- Cameras, sensors, CSI ports --------------------------------------------
    Result<std::string> get_camera_config(int csi_num, int cam_num); // code 0, -1 on a NAK
    Result<CsiConfig> get_csi_config();                              // code 0 or -1
    Result<Done> set_csi_config(const CsiConfig &c);
    Result<int> get_sensor_active_count();
    Result<SensorInfo> get_sensor_info(int sensor);                // code 0 or -1
    Result<Done> set_sensor_mode_by_i(int sensor, int mode);       // code 0 or -1
    Result<SensorMode> get_sensor_mode_by_i(int sensor, int mode); // code 0 or -1
    Result<int> get_camera_info_count();
    Result<CameraInfo> get_camera_info(int id);

    // --- Network interfaces -----------------------------------------------------
    Result<Done> set_network(int net, const NetParams &n);
    Result<NetParams> get_network(int net);
    Result<ActiveNet> get_actvnet(int net);

    // --- Streaming and encoding -------------------------------------------------
    Result<Done> set_mux(int mux, int operation); // 1 start, 0 stop
    Result<int> get_mux_streaming_state();        // bit n: mux n streams
    Result<StreamingInfo> get_mux_streaming_info(int mux);
    Result<Done> set_fastenc(int mux, const FastEnc &f);
    Result<FastEnc> get_fastenc(int mux); // enable_bits is not read back
    Result<Done> set_video_encoding_quality(int mux, const EncodingQuality &q);
    Result<EncodingQuality> get_video_encoding_quality(int mux);
    Result<Done> set_video_frame_rate(int mux, const FrameRate &f);
    Result<FrameRate> get_video_frame_rate(int mux);
    Result<Done> set_stream_params(int mux, const StreamParams &s);
    Result<StreamParams> get_stream_params(int mux);
    Result<MuxStates> get_mux_state(); // code: the plain wait result, no counter rule

    // --- Recording, storage, data sources, information ------------------------------
    Result<SysInfo> get_sysinfo();
    Result<StorageInfo> get_storage_info(int device);
    Result<Done> set_record_params(int mux, const RecordParams &p); // no wait: code 26 or -1
    Result<Done> set_record_operation(int mux, int operation);      // no wait: code 6 or -1
    Result<Done> set_cyclic_trigger(int mux);                       // no wait: code 5 or -1
    Result<Done> set_data_src_param(const DataSource &d);           // no wait: code 17 or -1
    Result<DataSource> get_data_src_param(int source);
    Result<Done> format_device(int dev_id, int format_type); // no wait: code 6 or -1
    Result<int> get_temperature();
    // Sends the VISCA text (up to text_size bytes of it) and gives the reply
    // text, cut to text_size - 1 characters.
    Result<std::string> sonybrx(const char *text, int text_size);

  private:
    std::unique_ptr<Link> link_; // null when it failed to open
    bool serial_;                // the carrier the link is made for
    unsigned int address_ = 0;
    int silence_count_ = 0;
    board_outcome_t outcome_ = BOARD_OUTCOME_SEND_FAILED;
    // The one request helper: checksum, send, wait, reply test, silence count,
    // trace hooks. True when the reply carries what the operation decodes.
    bool request(board_exchange &x);
    void await(board_exchange &x);
    // Why a request did not go out: Ctrl-C, a serial port that is gone, or the send.
    board_outcome_t send_failure() const;
    // The operation's result by its row's rule; records the outcome.
    int finish(const board_exchange &x);
    int result(int ret) const; // -1 once the silence count reached 3, else ret
    // One exchange with its answer: decode(x, value) reads the reply when
    // the board gave it (board_codec.h).
    template <class T, class D> Result<T> ask(board_exchange &x, D decode);
    Result<Done> send(board_exchange &x);
    // The status polls of an update, after the board took the install request.
    Result<UpdateReport> await_install(const std::function<void(int)> &on_status);
};
