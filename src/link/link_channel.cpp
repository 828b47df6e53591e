// link_channel: message classification and the request/reply exchange with
// the board over UDP or the serial line.
#include "link_internal.h"

#include <string>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "oslite.h"
#include "output.h"
#include "socket.h"

// Size of the link's receive buffer: far above the largest message, so a
// datagram never has to be cut.
static const int k_inp_buff_size = 4096;
static const int k_uart_baudrate = 115200;
static const int k_attempts = 3;
// Longest single poll of the UDP socket, so the stop flag and Ctrl-C are seen.
static const int k_udp_poll_ms = 100;
// A frame that has started to arrive on the serial line is waited for past
// the deadline while bytes keep coming; this long without a byte means the
// rest will not come (a frame of 259 bytes takes 23 ms at 115200 baud).
static const unsigned int k_line_quiet_ms = 100;
// ...but never longer than this past the deadline, whatever the line brings.
static const unsigned int k_frame_grace_ms = 1000;
// Longest sleep of a serial wait between two looks at the ring, so Ctrl-C
// and the stop flag are seen; new bytes wake it at once.
static const unsigned int k_serial_look_ms = 100;
// After an exchange that ended without its answer or passed over bytes, the
// line is in doubt: the rest of a late or disturbed reply may still be on its
// way, and the serial line has no port to tell it from the next answer. The
// next request waits until the line has been this long without a byte...
static const unsigned int k_doubt_quiet_ms = 200;
// ...but never longer than this: a line that never falls quiet (noise) must
// not hold the request back for ever.
static const unsigned int k_doubt_max_ms = 1000;

// The reply wait of every exchange: 0 takes the caller's time per wait.
static unsigned int g_reply_wait_ms = 0;
static int g_tries = k_attempts;

void link_set_reply_wait(unsigned int ms, int tries)
{
    g_reply_wait_ms = ms;
    g_tries = tries > 0 ? tries : k_attempts;
}

void link_reply_wait(unsigned int *ms, int *tries)
{
    *ms = g_reply_wait_ms;
    *tries = g_tries;
}

// The whole time one exchange may wait for its answer.
static unsigned int reply_time(int waiting_time)
{
    unsigned int one = g_reply_wait_ms ? g_reply_wait_ms : waiting_time > 0 ? waiting_time : 0;
    return one * (unsigned)g_tries;
}

unsigned char cmdmsg_checksum(const void *msg, int len)
{
    const unsigned char *b = static_cast<const unsigned char *>(msg);
    unsigned int sum = 0;
    for (int i = 0; i < len; i++)
        if (i != 2) // byte 2 holds the checksum itself
            sum += b[i];
    return (unsigned char)(sum & 0xFF);
}

int get_message_type(const void *buffer, int buff_len, int IDmsg, int resp_buff_size)
{
    const unsigned char *b = static_cast<const unsigned char *>(buffer);
    // Fewer than the 4 header bytes cannot be a message: its checksum or
    // length byte would lie beyond what was received.
    if (!b || buff_len < CMDMSG_HEADER_SIZE || b[0] != CMDMSG_SYNC) return MSG_TYPE_WRONG;
    if (cmdmsg_checksum(b, buff_len) != b[2]) return MSG_TYPE_WRONG;
    if (b[1] == (unsigned char)IDmsg && (IDmsg & ~0xFF) == 0)
        return buff_len <= resp_buff_size ? MSG_TYPE_APP : MSG_TYPE_WRONG;
    // The ACK/NAK length byte and its last byte are not looked at.
    if (b[1] == Fn::AckNak && buff_len == CMDMSG_ACK_SIZE && b[5] == (unsigned char)IDmsg &&
        (IDmsg & ~0xFF) == 0) {
        if (b[4] == CMDMSG_ACK) return MSG_TYPE_ACK;
        if (b[4] == CMDMSG_NAK) return MSG_TYPE_NAK;
    }
    return MSG_TYPE_WRONG;
}

// --- Function names ---------------------------------------------------------------

static const struct {
    int number;
    const char *name;
} k_function_names[] = {
    {Fn::SetTimeAndDate, "set_time_and_date"},
    {Fn::GetTimeAndDate, "get_time_and_date"},
    {Fn::GetVersion, "get_version"},
    {Fn::Reboot, "reboot"},
    {Fn::SetCsiConfig, "set_csi_config"},
    {Fn::GetCsiConfig, "get_csi_config"},
    {Fn::GetCameraConfig, "get_camera_config"},
    {Fn::GetCameraInfoCount, "get_camera_info_count"},
    {Fn::GetCameraInfo, "get_camera_info"},
    {Fn::SetNetworkInterface, "set_network_interface"},
    {Fn::GetNetworkInterface, "get_network_interface"},
    {Fn::GetStreamingInfo, "get_streaming_info"},
    {Fn::SetFastEnc, "set_fast_enc"},
    {Fn::GetFastEnc, "get_fast_enc"},
    {Fn::SetupStreamingMux, "setup_streaming_mux"},
    {Fn::GetStreamingMux, "get_streaming_mux"},
    {Fn::SetStreamingOperation, "set_streaming_operation"},
    {Fn::GetStreamingState, "get_streaming_state"},
    {Fn::SetVideoEncodingQuality, "set_video_encoding_quality"},
    {Fn::GetVideoEncodingQuality, "get_video_encoding_quality"},
    {Fn::SetVideoFrameRate, "set_video_frame_rate"},
    {Fn::GetVideoFrameRate, "get_video_frame_rate"},
    {Fn::GetActiveNetworkInterface, "get_active_network_interface"},
    {Fn::SetRecordingOperation, "set_recording_operation"},
    {Fn::GetActiveMuxState, "get_active_mux_state"},
    {Fn::SetCyclicTrigger, "set_cyclic_trigger"},
    {Fn::SetRecordMode, "set_record_mode"},
    {Fn::GetStorageInfo, "get_storage_info"},
    {Fn::SetDataSourceParams, "set_data_source_params"},
    {Fn::GetDataSourceParams, "get_data_source_params"},
    {Fn::GetTemperature, "get_temperature"},
    {Fn::GetSystemInfo, "get_system_info"},
    {Fn::FormatDevice, "format_device"},
    {Fn::GetActiveSensorCount, "get_active_sensor_count"},
    {Fn::GetSensorInfo, "get_sensor_info"},
    {Fn::SetSensorModeByIndex, "set_sensor_mode_by_i"},
    {Fn::GetSensorModeByIndex, "get_sensor_mode_by_i"},
    {Fn::SetSonyCommand, "set_sony_command"},
    {Fn::GetSonyResponse, "get_sony_response"},
    {Fn::RebootSystemGuard, "reboot_system_guard"},
    {Fn::UpdateVersionGuard, "update_version_guard"},
    {Fn::SetNetworkingModeGuard, "set_networking_mode_guard"},
    {Fn::GetUpdateStatus, "get_update_status"},
    {Fn::AckNak, "ack_nack_responce_msg"},
};

const char *board_function_name(int number)
{
    for (const auto &f : k_function_names)
        if (f.number == number) return f.name;
    return nullptr;
}

// --- Frame trace ------------------------------------------------------------------

static int g_trace = 0;

void link_set_trace(int on)
{
    g_trace = on != 0;
}

static link_trace_fn g_trace_sink = nullptr;

void link_set_trace_sink(link_trace_fn fn)
{
    g_trace_sink = fn;
}

int link_trace_sink_set(void)
{
    return g_trace_sink != nullptr;
}

void link_trace_note(const char *line)
{
    if (g_trace_sink) g_trace_sink(line);
}

// One line per frame on stderr: time, direction, carrier and peer, function,
// the bytes, and why the link passed over it when it did. The frame observer
// sees the same frames.
static void trace_frame(const ControlInit_t *c, char direction, unsigned int addr, int port,
                        const unsigned char *bytes, int len, const char *skipped)
{
    link_observe(c, direction, addr, port, bytes, len, skipped);
    if (!g_trace && !g_trace_sink) return;
    char stamp[32];
    std::string line = OS_TimeStamp(stamp, sizeof stamp);
    line += ' ';
    line += direction;
    line += ' ';
    line += c->carrier->name;
    line += ' ';
    if (c->uart_dev) {
        line += c->uart_dev;
    } else {
        char text[40];
        line += Socket_Addr2Str(text, addr);
        line += ':' + std::to_string(port);
    }
    line += ' ';
    if (len >= 2 && bytes[0] == CMDMSG_SYNC) {
        line += std::to_string(bytes[1]);
        const char *name = board_function_name(bytes[1]);
        if (name) {
            line += ' ';
            line += name;
        }
    } else {
        line += '-';
    }
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < len; i++) {
        line += ' ';
        line += hex[bytes[i] >> 4];
        line += hex[bytes[i] & 15];
    }
    if (skipped) {
        line += " skipped (";
        line += skipped;
        line += ')';
    }
    if (g_trace) out_text(OutKind::Diagnostic, line);
    line += '\n';
    if (g_trace_sink) g_trace_sink(line.c_str());
}

// --- Matching a frame to the request ----------------------------------------------

// A frame that answers some other request (a reply or ACK/NAK naming another
// function) is passed over: it belongs to an earlier exchange or to nobody.
// Frames that cannot be read as messages at all are the wrong answer instead.
static bool for_other_function(const unsigned char *m, int len, int IDmsg)
{
    if (len < CMDMSG_HEADER_SIZE || m[0] != CMDMSG_SYNC || cmdmsg_checksum(m, len) != m[2])
        return false;
    if (m[1] == Fn::AckNak && m[1] != IDmsg) return len >= 6 && m[5] != IDmsg;
    return m[1] != IDmsg;
}

// Why a checked frame does not answer the awaited request, for the trace;
// null when it does. Both carriers judge by this: a reply to another
// function, or a record of the awaited function that names another index
// than the request did, answers some other request.
static const char *not_the_answer(ControlInit_t *c, const unsigned char *m, int len, int IDmsg)
{
    if (for_other_function(m, len, IDmsg)) return "other function";
    const reply_index_t *ix = c->index;
    if (!ix || ix->len <= 0 || len < CMDMSG_HEADER_SIZE || m[0] != CMDMSG_SYNC ||
        m[1] != (unsigned char)IDmsg || cmdmsg_checksum(m, len) != m[2])
        return nullptr;
    int payload = len - CMDMSG_HEADER_SIZE;
    if (payload > m[3]) payload = m[3];
    // A record too short to hold the index is judged by its length later.
    if (payload < ix->at + ix->len) return nullptr;
    for (int i = 0; i < ix->len && i < 2; i++) {
        int got = m[CMDMSG_HEADER_SIZE + ix->at + i];
        if (got != ix->bytes[i]) {
            snprintf(c->skip_text, sizeof c->skip_text, "other index: byte %d is %d, not %d",
                     ix->at + i, got, ix->bytes[i]);
            return c->skip_text;
        }
    }
    return nullptr;
}

// Copies an application reply's payload: as many bytes as its length byte
// says, but never more than arrived behind the header nor more than the
// caller's buffer holds (res_buff_size).
static void copy_payload(void *response, const unsigned char *msg, int received, int res_buff_size)
{
    int n = msg[3];
    if (n > received - CMDMSG_HEADER_SIZE) n = received - CMDMSG_HEADER_SIZE;
    if (n > res_buff_size) n = res_buff_size;
    if (n > 0 && response) memcpy(response, msg + CMDMSG_HEADER_SIZE, (size_t)n);
}

static void set_ack_byte(void *response, unsigned char value)
{
    if (response) static_cast<unsigned char *>(response)[0] = value;
}

// Fills response from a message that answers the request; the carrier's
// result for it (app_result for a reply, ack_result for an ACK/NAK), -1 for
// a wrong answer. The link keeps what kind of answer it was.
static int take_answer(ControlInit_t *c, const unsigned char *m, int len, void *response,
                       int res_buff_size, int IDmsg, int app_result, int ack_result)
{
    c->answer_type = get_message_type(m, len, IDmsg, res_buff_size + CMDMSG_HEADER_SIZE);
    switch (c->answer_type) {
    case MSG_TYPE_APP:
        copy_payload(response, m, len, res_buff_size);
        return app_result;
    case MSG_TYPE_ACK:
        set_ack_byte(response, CMDMSG_ACK);
        return ack_result;
    case MSG_TYPE_NAK:
        set_ack_byte(response, CMDMSG_NAK);
        return ack_result;
    default:
        return -1;
    }
}

static bool wait_cancelled(const ControlInit_t *c)
{
    return c->control_task_finish || OS_Interrupted();
}

// --- UDP carrier ------------------------------------------------------------------

static int udp_receive(ControlInit_t *c, unsigned int *addr, unsigned short *port)
{
    *addr = 0;
    *port = 0;
    int n = Socket_ReceiveFrom((unsigned int)c->socket, c->inp_buff, c->inp_buff_size, addr, port);
    c->srcaddr = *addr;
    c->srcport = *port;
    return n;
}

static void udp_close(ControlInit_t *c)
{
    if (c->socket) Socket_Close((unsigned int)c->socket);
    c->socket = 0;
}

static int udp_send(ControlInit_t *c, const void *msg, int len, unsigned int destaddr)
{
    // Each exchange has a socket of its own on a port the last one did not
    // use: the board answers to the port a request came from, so an answer to
    // an earlier request, however late or duplicated, lands on a closed port
    // and can never be taken for this request's answer.
    udp_close(c);
    unsigned short port = 0;
    c->socket = (int)Socket_UDPClient(c->last_port, &port);
    if (c->socket == 0) return -1;
    c->last_port = port;
    // Replies are accepted only from where the request went.
    c->txaddr = destaddr;
    int ret =
        Socket_SendTo((unsigned int)c->socket, msg, len, destaddr, (unsigned short)c->eth_port);
    trace_frame(c, '>', destaddr, c->eth_port, static_cast<const unsigned char *>(msg), len,
                nullptr);
    return ret;
}

static int udp_wait(ControlInit_t *c, void *response, int res_buff_size, int waiting_time,
                    int IDmsg)
{
    OS_Deadline_t deadline = OS_DeadlineIn(waiting_time > 0 ? (unsigned int)waiting_time : 0);
    if (c->socket <= 0) {
        // No request is out (the exchange ended): nothing can answer.
        while (!wait_cancelled(c) && OS_DeadlineElapsed(deadline) <= deadline.ms) {
            unsigned int left = OS_DeadlineLeft(deadline) + 1;
            OS_MSleep(left < (unsigned)k_udp_poll_ms ? left : (unsigned)k_udp_poll_ms);
        }
        return 0;
    }
    for (;;) {
        if (wait_cancelled(c)) return 0;
        if (OS_DeadlineElapsed(deadline) > deadline.ms) return 0;
        unsigned int left = OS_DeadlineLeft(deadline) + 1;
        int ready = Socket_IsRxPacketMS(c->socket,
                                        left < (unsigned)k_udp_poll_ms ? (int)left : k_udp_poll_ms);
        if (ready == 0) continue;
        if (ready < 0) {
            OS_MSleep(10); // a socket fault: look again until the deadline
            continue;
        }
        unsigned int addr;
        unsigned short port;
        int received = udp_receive(c, &addr, &port);
        // Until the deadline only the board's answer to this request ends the
        // wait; every other datagram is passed over.
        const char *skip = nullptr;
        if (received < 0)
            skip = "receive error"; // also a datagram too big for the buffer
        else if (addr != c->txaddr || port != (unsigned short)c->eth_port)
            skip = "foreign sender";
        else if (received > CMDMSG_MAX_SIZE)
            skip = "too big";
        else if (received >= CMDMSG_HEADER_SIZE && received < CMDMSG_HEADER_SIZE + c->inp_buff[3])
            skip = "incomplete"; // cut short on the way: the rest of its payload is lost
        else
            skip = not_the_answer(c, c->inp_buff, received, IDmsg);
        int shown = received < 0 ? 0 : received > CMDMSG_MAX_SIZE ? CMDMSG_MAX_SIZE : received;
        trace_frame(c, '<', addr, port, c->inp_buff, shown, skip);
        if (skip) continue;
        // A reply reports the payload its length byte gives, never more than
        // arrived: the caller must not read bytes that were never copied.
        int payload = received - CMDMSG_HEADER_SIZE;
        if (payload > c->inp_buff[3]) payload = c->inp_buff[3];
        return take_answer(c, c->inp_buff, received, response, res_buff_size, IDmsg,
                           CMDMSG_HEADER_SIZE + payload, received);
    }
}

const link_carrier_t k_udp_carrier = {"udp", udp_send, udp_wait, udp_close};

// --- Serial carrier ---------------------------------------------------------------
// Frames are found by their own structure: a sync byte, the length byte, 4 +
// length bytes, a checksum that adds up. The ring gives up only the bytes the
// search needs, so whatever follows a frame stays there for the next search.

static void held_drop(ControlInit_t *c, int n)
{
    if (n > c->inp_len) n = c->inp_len;
    memmove(c->inp_buff, c->inp_buff + n, (size_t)(c->inp_len - n));
    c->inp_len -= n;
}

// Takes up to n more bytes off the line into the held bytes; how many came.
static int held_fill(ControlInit_t *c, int n)
{
    int waiting = UART_GetSize_buff(c->uart_handle);
    if (n > waiting) n = waiting;
    if (n > c->inp_buff_size - c->inp_len) n = c->inp_buff_size - c->inp_len;
    if (n <= 0) return 0;
    UART_read_buff(c->uart_handle, c->inp_buff + c->inp_len, n);
    c->inp_len += n;
    c->last_rx_ms = OS_MonotonicMs();
    return n;
}

// The size of the checked frame at the start of the held bytes, or 0 while
// more bytes are needed to tell.
static int serial_next_frame(ControlInit_t *c)
{
    for (;;) {
        if (c->inp_len == 0) {
            // No byte of a frame can lie within the next 4 but its header.
            if (held_fill(c, CMDMSG_HEADER_SIZE) == 0) return 0;
        }
        if (c->inp_buff[0] != CMDMSG_SYNC) {
            const void *sync = memchr(c->inp_buff, CMDMSG_SYNC, (size_t)c->inp_len);
            int stray =
                sync ? (int)(static_cast<const unsigned char *>(sync) - c->inp_buff) : c->inp_len;
            trace_frame(c, '<', 0, 0, c->inp_buff, stray, "stray bytes");
            held_drop(c, stray);
            c->line_in_doubt = 1;
            continue;
        }
        int need = c->inp_len < CMDMSG_HEADER_SIZE ? CMDMSG_HEADER_SIZE
                                                   : CMDMSG_HEADER_SIZE + c->inp_buff[3];
        if (c->inp_len < need) {
            if (held_fill(c, need - c->inp_len) == 0) return 0;
            continue;
        }
        if (cmdmsg_checksum(c->inp_buff, need) != c->inp_buff[2]) {
            // Not a frame after all: its sync byte was noise. The search goes
            // on from the byte behind it, among the bytes already taken.
            trace_frame(c, '<', 0, 0, c->inp_buff, need, "bad checksum");
            held_drop(c, 1);
            c->line_in_doubt = 1;
            continue;
        }
        return need;
    }
}

// Drops what the link holds of a frame and what waits in the ring now: it
// answers nothing being asked. A late reply, a duplicate or the rest of a
// frame whose wait was cut short would otherwise be taken for the next
// request's answer. Only what is there now, so that a line that keeps
// bringing bytes cannot hold the caller back.
static void serial_drop_stale(ControlInit_t *c)
{
    int left = c->inp_len + UART_GetSize_buff(c->uart_handle);
    while (left > 0) {
        if (c->inp_len == 0 && held_fill(c, left) == 0) break;
        trace_frame(c, '<', 0, 0, c->inp_buff, c->inp_len, "stale");
        left -= c->inp_len;
        c->inp_len = 0;
    }
}

// On a line in doubt: drops what arrives until no byte has come for
// k_doubt_quiet_ms, counted from the last byte taken off the line, so a line
// quiet since the last exchange costs nothing. At most k_doubt_max_ms in all
// (plus one look at the ring); the stop flag ends it at once. False when
// Ctrl-C ended it: the user called the command off.
static bool serial_wait_quiet(ControlInit_t *c)
{
    OS_Deadline_t limit = OS_DeadlineIn(k_doubt_max_ms);
    for (;;) {
        serial_drop_stale(c);
        unsigned int silent = OS_MonotonicMs() - c->last_rx_ms;
        if (silent >= k_doubt_quiet_ms || OS_DeadlinePassed(limit)) return true;
        if (OS_Interrupted()) return false;
        // Nothing more can come, or waits are to end.
        if (!UART_IsAlive(c->uart_handle) || c->control_task_finish) return true;
        unsigned int nap = k_doubt_quiet_ms - silent;
        if (OS_DeadlineLeft(limit) < nap) nap = OS_DeadlineLeft(limit);
        if (k_serial_look_ms < nap) nap = k_serial_look_ms;
        UART_WaitData(c->uart_handle, (int)nap);
    }
}

// The device API's wait per attempt, for a send that must wait before it knows it.
static const int k_device_wait_ms = 1000;

static int serial_send(ControlInit_t *c, const void *msg, int len, unsigned int /*destaddr*/)
{
    if (!c->uart_handle) {
        out_diag("Error: uart_handle = null ");
        return -1;
    }
    // A port that went away is waited for as long as the answer would be; it
    // may be plugged back meanwhile. Ctrl-C sends nothing.
    if (!UART_IsAlive(c->uart_handle)) {
        if (!UART_WaitPresent(c->uart_handle, (int)reply_time(k_device_wait_ms)))
            return OS_Interrupted() ? 0 : -1;
        c->line_in_doubt = 1; // whatever the old line left behind answers nothing
    }
    // Interrupted while the line settles: the request is not sent at all.
    if (c->line_in_doubt && !serial_wait_quiet(c)) return 0;
    c->line_in_doubt = 0;
    serial_drop_stale(c);
    int ret = UART_write_buffer_timeout(c->uart_handle, msg, len, 0);
    trace_frame(c, '>', 0, 0, static_cast<const unsigned char *>(msg), len, nullptr);
    return ret;
}

static int serial_wait(ControlInit_t *c, void *response, int res_buff_size, int waiting_time,
                       int IDmsg)
{
    if (!c->uart_handle) return -1;
    if (res_buff_size < 0 || res_buff_size + CMDMSG_HEADER_SIZE > c->inp_buff_size) return -1;
    OS_Deadline_t deadline = OS_DeadlineIn(waiting_time > 0 ? (unsigned int)waiting_time : 0);
    for (;;) {
        if (wait_cancelled(c)) break;
        int size = serial_next_frame(c);
        if (size > 0) {
            const char *skip = not_the_answer(c, c->inp_buff, size, IDmsg);
            trace_frame(c, '<', 0, 0, c->inp_buff, size, skip);
            int ret =
                skip ? 0
                     : take_answer(c, c->inp_buff, size, response, res_buff_size, IDmsg, size, 1);
            held_drop(c, size);
            if (skip || ret < 0) c->line_in_doubt = 1;
            if (skip) continue;
            return ret;
        }
        bool started = c->inp_len > 0;
        unsigned int silent = OS_MonotonicMs() - c->last_rx_ms;
        bool quiet = started && silent >= k_line_quiet_ms;
        unsigned int gone = OS_DeadlineElapsed(deadline);
        // The line went quiet inside a frame. Before the deadline a frame in
        // pieces is waited for however slowly they come, unless another sync
        // byte among the held bytes may start the real frame; after it, the
        // rest is not coming. Either way its sync byte was noise: search again
        // behind it.
        bool another = started && memchr(c->inp_buff + 1, CMDMSG_SYNC, (size_t)(c->inp_len - 1));
        if (quiet && (another || gone >= deadline.ms)) {
            trace_frame(c, '<', 0, 0, c->inp_buff, c->inp_len, "incomplete");
            held_drop(c, 1);
            c->line_in_doubt = 1;
            continue;
        }
        // A frame that has started to arrive is waited for past the deadline.
        if (gone >= deadline.ms && (!started || gone >= deadline.ms + k_frame_grace_ms)) break;
        // A device that went away brings nothing more.
        if (!UART_IsAlive(c->uart_handle) && UART_GetSize_buff(c->uart_handle) == 0) break;
        // Sleeps until the reader puts bytes, until the line may count as
        // quiet or the deadline comes, and looks at Ctrl-C at least this often.
        unsigned int nap = k_serial_look_ms;
        if (gone < deadline.ms && deadline.ms - gone < nap) nap = deadline.ms - gone;
        if (started && !quiet && k_line_quiet_ms - silent < nap) nap = k_line_quiet_ms - silent;
        UART_WaitData(c->uart_handle, (int)nap);
    }
    c->line_in_doubt = 1; // nothing taken: the answer may still be on its way
    return 0;
}

static void serial_close(ControlInit_t *c)
{
    if (c->uart_handle) UART_Close(c->uart_handle);
    c->uart_handle = nullptr;
}

const link_carrier_t k_serial_carrier = {"serial", serial_send, serial_wait, serial_close};

// --- The link ---------------------------------------------------------------------

static void free_link(ControlInit_t *c)
{
    free(c->uart_dev);
    free(c->inp_buff);
    free(c);
}

unsigned int *link_open(const char *uart_dev)
{
    ControlInit_t *c = static_cast<ControlInit_t *>(calloc(1, sizeof(ControlInit_t)));
    if (!c) return nullptr;
    c->control_task_finish = 0;
    c->inp_buff_size = k_inp_buff_size;
    c->inp_buff = static_cast<unsigned char *>(calloc(1, (size_t)c->inp_buff_size));
    c->eth_port = CONTROL_PORT;
    if (!c->inp_buff) {
        free_link(c);
        return nullptr;
    }
    if (uart_dev) {
        c->carrier = &k_serial_carrier;
        c->uart_dev = strdup(uart_dev);
        c->uart_baudrate = k_uart_baudrate;
        c->uart_handle = c->uart_dev ? UART_Open(uart_dev, k_uart_baudrate) : nullptr;
        if (!c->uart_handle) {
            out_failure("UART Open failed!\n");
            fflush(stdout);
            free_link(c);
            return nullptr;
        }
        out_verbose("Uart Open Success, Port(%s) Speed(%d) \n", uart_dev, k_uart_baudrate);
    } else {
        c->carrier = &k_udp_carrier;
        // Each exchange opens its own socket; this one only shows that
        // sockets can be had, and its port is not used for the first exchange.
        unsigned int probe = Socket_UDPClient(0, &c->last_port);
        if (probe == 0) {
            out_failure("Socket Open failed!\n");
            fflush(stdout);
            free_link(c);
            return nullptr;
        }
        Socket_Close(probe);
    }
    return reinterpret_cast<unsigned int *>(c);
}

void link_close(unsigned int *pSys)
{
    ControlInit_t *c = reinterpret_cast<ControlInit_t *>(pSys);
    if (!c) return;
    c->carrier->close(c);
    free_link(c);
}

int send_command(unsigned int *pSys, const void *cmdBuff, int bufferLen, unsigned int destaddr)
{
    ControlInit_t *c = reinterpret_cast<ControlInit_t *>(pSys);
    if (!c) return -1;
    int ret = c->carrier->send(c, cmdBuff, bufferLen, destaddr);
    if (ret < 0 && c->carrier == &k_serial_carrier && !c->uart_handle) return -1;
    out_verbose("%s.%d send msg, ret(%d) \n", "send_command", __LINE__, ret);
    return ret;
}

void link_end_exchange(unsigned int *pSys)
{
    ControlInit_t *c = reinterpret_cast<ControlInit_t *>(pSys);
    if (c && c->carrier == &k_udp_carrier) udp_close(c);
}

int wait_response(unsigned int *pSys, void *response, int res_buff_size, int waiting_time,
                  int IDmsg)
{
    return wait_response_index(pSys, response, res_buff_size, waiting_time, IDmsg, nullptr);
}

int wait_response_index(unsigned int *pSys, void *response, int res_buff_size, int waiting_time,
                        int IDmsg, const reply_index_t *index)
{
    ControlInit_t *c = reinterpret_cast<ControlInit_t *>(pSys);
    if (!c) return -1;
    c->index = index;
    c->answer_type = MSG_TYPE_WRONG;
    int ret = 0;
    if (g_reply_wait_ms) waiting_time = (int)g_reply_wait_ms;
    for (int attempt = 0; attempt < g_tries; attempt++) {
        ret = c->carrier->wait_frame(c, response, res_buff_size, waiting_time, IDmsg);
        OS_MSleep(10);
        if (ret != 0) break;
        if (OS_Interrupted()) {
            ret = WAIT_RESPONSE_INTERRUPTED;
            break;
        }
    }
    c->index = nullptr;
    link_end_exchange(pSys);
    return ret;
}

int link_port_gone(unsigned int *pSys)
{
    ControlInit_t *c = reinterpret_cast<ControlInit_t *>(pSys);
    return c && c->carrier == &k_serial_carrier && c->uart_handle && !UART_IsAlive(c->uart_handle)
               ? 1
               : 0;
}
