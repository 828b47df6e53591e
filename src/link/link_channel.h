// link_channel: the board's command messages and the one control link to
// the selected board, over UDP (port 3100) or a serial line (115200 8N1).
// The device layer reaches the link through link.h's Link, made over these.
//
//   cmdmsg_t / scmdmsg_t   - one protocol message as laid out on the wire
//   BOARD_*                 - function numbers (the number byte)
//   MSG_TYPE_*             - classification of a received message
//   cmdmsg_checksum        - additive checksum of a message, byte 2 skipped
//   get_message_type       - classifies received bytes against the awaited function
//   link_open    - opens the link on one carrier: UDP, or the serial device
//                            named; null on failure
//   link_close   - releases a link (tests; the tool keeps its link until it exits)
//   send_command           - sends one request; bytes sent, or -1
//   wait_response          - up to three waits for the reply; see the results below
//   WAIT_RESPONSE_INTERRUPTED - wait_response's result when Ctrl-C ended the wait
//   reply_index_t          - the index a reply record must carry back to answer its request
//   wait_response_index    - wait_response for a request whose reply echoes its index
//   link_end_exchange - ends the exchange: over UDP its socket is closed
//   link_set_reply_wait - the reply wait and number of waits of every exchange
//   link_port_gone - whether the link's serial port has gone away
//   board_function_name     - the name of a function number, for the trace
//   link_set_trace - prints every frame sent and received on stderr
//   link_set_trace_sink - hands the same trace lines to a caller
//   link_frame_t / link_set_frame_observer - hands every frame sent and
//                            received (and the FTP control lines of an upload) to an
//                            observer, such as a capture file
//   update_by_ftp          - uploads a firmware file to the board's update directory;
//                            UPDATE_FTP_* results
//   update_by_ftp_transfer - how many bytes of the latest upload arrived, of how many
//   link_set_progress_hook - tells an observer how far an upload has come
#pragma once

#define CMDMSG_SYNC 0xA5     // byte 0 of every message
#define CMDMSG_ACK 0xBB      // byte 4 of an ACK
#define CMDMSG_NAK 0xCC      // byte 4 of a NAK
#define CMDMSG_HEADER_SIZE 4 // sync, number, checksum, length
#define CMDMSG_MAX_DATA 255  // the length byte caps the payload
#define CMDMSG_MAX_SIZE (CMDMSG_HEADER_SIZE + CMDMSG_MAX_DATA)
#define CMDMSG_ACK_SIZE 7 // an ACK/NAK is always exactly this long
#define CONTROL_PORT 3100 // the board's control service

// One message, byte-aligned: 4 header bytes then `length` payload bytes.
// Multi-byte values inside data are laid out by the function that owns them.
struct __attribute__((packed)) scmdmsg_t {
    unsigned char sync;     // CMDMSG_SYNC
    unsigned char number;   // function number; 255 for ACK/NAK
    unsigned char checksum; // sum of every other byte, modulo 256
    unsigned char length;   // payload bytes that follow
    unsigned char data[CMDMSG_MAX_DATA];
};
typedef scmdmsg_t cmdmsg_t;
static_assert(sizeof(cmdmsg_t) == CMDMSG_MAX_SIZE, "cmdmsg_t must have no padding");

// The protocol's function numbers (the number byte of a message), spelled
// Fn::GetVersion and so on; they stay plain numbers on the wire and in the tables.
namespace Fn
{
enum : int {
    SetTimeAndDate = 9,
    GetTimeAndDate = 10,
    GetVersion = 11,
    Reboot = 15,
    SetCsiConfig = 16,
    GetCsiConfig = 17,
    GetCameraConfig = 18,
    GetCameraInfoCount = 21,
    GetCameraInfo = 22,
    SetNetworkInterface = 27,
    GetNetworkInterface = 28,
    GetStreamingInfo = 29,
    SetFastEnc = 38,
    GetFastEnc = 39,
    SetupStreamingMux = 41,
    GetStreamingMux = 42,
    SetStreamingOperation = 43,
    GetStreamingState = 44,
    SetVideoEncodingQuality = 47,
    GetVideoEncodingQuality = 48,
    SetVideoFrameRate = 49,
    GetVideoFrameRate = 50,
    GetActiveNetworkInterface = 55,
    SetRecordingOperation = 58,
    GetActiveMuxState = 59,
    SetCyclicTrigger = 60,
    SetRecordMode = 87,
    GetStorageInfo = 100,
    SetDataSourceParams = 106,
    GetDataSourceParams = 107,
    GetTemperature = 110,
    GetSystemInfo = 113,
    FormatDevice = 164,
    GetActiveSensorCount = 185,
    GetSensorInfo = 186,
    SetSensorModeByIndex = 187,
    GetSensorModeByIndex = 188,
    SetSonyCommand = 221,
    GetSonyResponse = 222,
    RebootSystemGuard = 250,
    UpdateVersionGuard = 251,
    SetNetworkingModeGuard = 252,
    GetUpdateStatus = 253,
    AckNak = 255,
};
} // namespace Fn

// The function's name as the trace shows it ("get_version" for 11), or null
// for a number the protocol does not use.
const char *board_function_name(int number);

enum {
    MSG_TYPE_ACK = 0,   // valid ACK for the awaited function
    MSG_TYPE_NAK = 1,   // valid NAK for the awaited function
    MSG_TYPE_APP = 2,   // valid application reply for the awaited function
    MSG_TYPE_WRONG = 3, // anything else
};

unsigned char cmdmsg_checksum(const void *msg, int len);
int get_message_type(const void *buffer, int buff_len, int IDmsg, int resp_buff_size);

// A null uart_dev makes a UDP link; otherwise the link runs over that serial
// device. The carrier is fixed for the link's life.
unsigned int *link_open(const char *uart_dev);
void link_close(unsigned int *pSys);
int send_command(unsigned int *pSys, const void *cmdBuff, int bufferLen, unsigned int destaddr);
// Up to three waits of waiting_time ms each for the frame that answers IDmsg.
// Until a wait's deadline only that frame ends it: over UDP a datagram from
// any other sender than the board's address and port 3100, one too big to be
// a message, one shorter than 4 + its length byte (cut short), a
// reply/ACK/NAK naming another function or a record naming another index
// (wait_response_index) is passed over, as is a receive error; over serial
// frames are found by their structure (sync, length, checksum) and those for
// other functions or indexes are passed over. Over UDP every
// exchange has a socket of its own: send_command opens it on a fresh
// ephemeral port and the exchange's end closes it (wait_response, or
// link_end_exchange), so an answer to an earlier request, however
// late, lands on a closed port. Over serial, after an exchange that took
// nothing, a wrong answer or bytes it passed over, the next send first waits
// until the line has been quiet for 200 ms (at most 1 s), dropping what
// arrives; Ctrl-C then ends it and nothing is sent (0).
// Results: APP - bytes received (UDP) or the frame's size, 4 + its length
// byte (serial), payload copied to response; ACK/NAK - 7 (UDP) or 1
// (serial), response[0] = 0xBB/0xCC; a wrong answer from the board (bad
// checksum, too long, malformed ACK/NAK) -1; nothing in three waits or stop
// flag 0; Ctrl-C WAIT_RESPONSE_INTERRUPTED; no link -1.
#define WAIT_RESPONSE_INTERRUPTED (-2)
int wait_response(unsigned int *pSys, void *response, int res_buff_size, int waiting_time,
                  int IDmsg);
// A request that names an index (mux, interface, camera, sensor, data id,
// storage device, channel) in its first payload bytes gets a record carrying
// that index back at payload offset `at`: a record of the right function
// naming another index answers some other request and is passed over like a
// reply to another function. ACK and NAK carry no index.
struct reply_index_t {
    int at;                 // payload offset of the echo in the reply record
    int len;                // 1 or 2 bytes
    unsigned char bytes[2]; // the index as the request named it
};
// wait_response, passing over records that name another index (index may be null).
int wait_response_index(unsigned int *pSys, void *response, int res_buff_size, int waiting_time,
                        int IDmsg, const reply_index_t *index);
// The exchange is over: nothing more is taken for it. Over UDP its socket is
// closed; over serial nothing changes. Harmless when no exchange is open.
void link_end_exchange(unsigned int *pSys);

// Every exchange then waits ms milliseconds per wait (0: what the caller asks
// for) and up to tries times (3 by default).
void link_set_reply_wait(unsigned int ms, int tries);
// What link_set_reply_wait set last (ms 0: the caller's wait).
void link_reply_wait(unsigned int *ms, int *tries);
// 1 while the serial port of the link is gone (unplugged; it is reopened when
// its path comes back), 0 otherwise. A send meanwhile waits for it as long as
// the exchange would wait for its answer, then fails (-1).
int link_port_gone(unsigned int *pSys);

// When on, every frame the link sends (">") and receives ("<") is printed on
// stderr, one line each: time of day with milliseconds, carrier and peer,
// function number and name, the bytes in lower-case hex, and for a frame the
// link passed over, why ("skipped (foreign sender)"); of a datagram too big
// to be a message only its first 259 bytes are shown. Off by default.
void link_set_trace(int on);
// sink (null for none) gets every trace line, line end included, whether or
// not the trace is on: a caller that keeps the latest exchanges (the Python
// module shows them when a test fails). Runs on the thread that moved the frame.
typedef void (*link_trace_fn)(const char *line);
void link_set_trace_sink(link_trace_fn fn);
// 1 when a sink is set; link_trace_note hands it a trace line made
// above the link (the device's decoded fields under the frame lines).
int link_trace_sink_set(void);
void link_trace_note(const char *line);

// One frame as the link saw it, the frames it passed over included.
struct link_frame_t {
    int sent;               // 1: the tool sent it; 0: it arrived
    int serial;             // 1: serial line; 0: UDP
    int ftp;                // 1: a line of an upload's FTP control connection (no line end)
    const char *device;     // the serial device; null otherwise
    unsigned int peer_addr; // UDP and FTP: the board's side, host byte order
    unsigned short peer_port;
    unsigned int local_addr; // UDP: the socket's own address (0 when unbound) and port
    unsigned short local_port;
    const unsigned char *bytes;
    int len;
    const char *skipped; // why the link passed over it, or null
};
// fn (null for none) sees every frame, whether or not the trace is on. It
// runs on the thread or in the process that moved the frame.
typedef void (*link_frame_fn)(const link_frame_t *frame);
void link_set_frame_observer(link_frame_fn fn);

// Implemented with the firmware transfer (link_ftp.cpp): checks the
// local file, connects to the board's FTP server (port 21), logs in, creates
// each missing level of the update directory and stores the file there in
// image mode. The file counts as stored only when the server's final reply to
// the store is 226 or 250 and SIZE then reports the local file's size. Each
// failure prints one line on stderr naming the step.
//   UPDATE_FTP_STORED        the file is on the board, whole
//   UPDATE_FTP_STORE_FAILED  the server refused the store (its reply shown)
//   UPDATE_FTP_NO_CONNECTION no FTP connection ("Connect FTP failed")
//   UPDATE_FTP_LOGIN_REFUSED the login was refused (the server's reply shown)
//   UPDATE_FTP_LOCAL_FILE    the local file is missing, not regular or unreadable; nothing sent
//   UPDATE_FTP_STALLED       the server stopped answering: UPDATE_FTP_STALL_MS without progress
//   UPDATE_FTP_INTERRUPTED   Ctrl-C ended the upload
//   UPDATE_FTP_BROKE_OFF     the transfer ended before the whole file arrived: the connection
//                            broke, the final reply was no success, or the stored file is short
//   UPDATE_FTP_SIZE_UNKNOWN  the server took the file but cannot tell its size (SIZE refused)
enum {
    UPDATE_FTP_STORED = 1,
    UPDATE_FTP_STORE_FAILED = 0,
    UPDATE_FTP_NO_CONNECTION = -1,
    UPDATE_FTP_LOGIN_REFUSED = -2,
    UPDATE_FTP_LOCAL_FILE = -3,
    UPDATE_FTP_STALLED = -4,
    UPDATE_FTP_INTERRUPTED = -5,
    UPDATE_FTP_BROKE_OFF = -6,
    UPDATE_FTP_SIZE_UNKNOWN = -7,
};
// Longest time an upload may go without progress before it is given up.
#define UPDATE_FTP_STALL_MS 30000
int update_by_ftp(unsigned int *PSys, unsigned int ip_addr, const char *src_path);
// How far the latest upload came: the bytes the board holds as its server
// reported them, or, when it could not tell, the bytes sent before the
// transfer ended; and the file's size.
void update_by_ftp_transfer(long long *arrived, long long *size);

// hook (null for none) is called during an upload with the bytes sent so far
// and the file's size: once at the start, as the transfer goes on, and once
// when every byte was stored. It runs in the process that does the transfer,
// a child of the caller's, so it can only pass what it learns on outside.
typedef void (*link_progress_fn)(long long sent, long long total);
void link_set_progress_hook(link_progress_fn hook);
