// kemo_imp: the request pattern shared by every operation, and the system
// operations (reboot, clock, version).
#include "kemo_imp.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "control_remote.h"
#include "kemo_exchange.h"
#include "kemo_layout.h"
#include "link_capture.h"
#include "oslite.h"
#include "output.h"
#include "socket.h"

int errorCounter = 0;
unsigned int board_ip = 0;

// --- One exchange ------------------------------------------------------------------

kemo_exchange::kemo_exchange(int fn, int text_length)
    : row(kemo_fn_row(fn)),
      data_length(row.data_length == KEMO_TEXT_PAYLOAD ? text_length : row.data_length),
      length_cmd(data_length + 4), cmd(new (std::nothrow) unsigned char[length_cmd]()),
      response(new (std::nothrow) unsigned char[row.resp_buffer_size]())
{
    if (cmd) {
        cmd[0] = CMDMSG_SYNC;
        cmd[1] = (unsigned char)row.fn;
        cmd[2] = 0;
        cmd[3] = (unsigned char)data_length;
    }
}

void kemo_exchange::put8(int offset, int value)
{
    if (cmd) cmd[4 + offset] = (unsigned char)value;
}

void kemo_exchange::put16(int offset, int value)
{
    put8(offset, value);
    put8(offset + 1, value >> 8);
}

void kemo_exchange::put32(int offset, unsigned int value)
{
    for (int i = 0; i < 4; i++)
        put8(offset + i, (int)(value >> (8 * i)));
}

void kemo_exchange::put_addr(int offset, unsigned int addr)
{
    for (int i = 0; i < 4; i++)
        put8(offset + i, (int)(addr >> (24 - 8 * i)));
}

int kemo_exchange::get8(int offset) const
{
    return response[offset];
}

int kemo_exchange::get8_or_none(int offset) const
{
    return response[offset] == 255 ? -1 : response[offset];
}

int kemo_exchange::get16(int offset) const
{
    return response[offset] | (response[offset + 1] << 8);
}

unsigned int kemo_exchange::get32(int offset) const
{
    return (unsigned int)get16(offset) | ((unsigned int)get16(offset + 2) << 16);
}

unsigned int kemo_exchange::get_addr(int offset) const
{
    return ((unsigned int)response[offset] << 24) | ((unsigned int)response[offset + 1] << 16) |
           ((unsigned int)response[offset + 2] << 8) | response[offset + 3];
}

void kemo_exchange::get_addr_text(int offset, char *text) const
{
    char scratch[40] = {0};
    Socket_Addr2Str(scratch, get_addr(offset));
    if (text) memcpy(text, scratch, strlen(scratch) + 1);
}

void kemo_exchange::reject_short(int need)
{
    too_short = true;
    outcome = KEMO_OUTCOME_SHORT;
    out_failure("%s.%d the board's reply is too short (%d of %d bytes)\n", row.name, __LINE__,
                reply_payload(), need);
}

// --- The request pattern ---------------------------------------------------------

static void trace(kemo_trace_at at, const kemo_exchange &x)
{
    if (x.row.trace) x.row.trace(at, x);
}

static int g_field_trace = 0;

// Under the link's frame lines, the payload's named fields: what the request
// asked and what the accepted reply said, as the layout table reads them.
static void trace_fields(const kemo_exchange &x, bool reply, const unsigned char *payload, int len)
{
    const bool sink = control_remote_trace_sink_set() != 0;
    const kemo_layout *layout = g_field_trace || sink ? kemo_layout_of(x.row.fn) : nullptr;
    if (!layout) return;
    std::string fields =
        reply ? kemo_format_fields(layout->reply, layout->reply_count, payload, len)
              : kemo_format_fields(layout->request, layout->request_count, payload, len);
    if (fields.empty()) return;
    char stamp[32];
    const std::string line = std::string(OS_TimeStamp(stamp, sizeof stamp)) + " = " +
                             std::to_string(x.row.fn) + " " + layout->name +
                             (reply ? " reply " : " request ") + fields;
    if (g_field_trace) out_text(OutKind::Diagnostic, line);
    if (sink) control_remote_trace_note((line + "\n").c_str());
}

kemo_outcome_t kemo_imp::send_failure() const
{
    if (OS_Interrupted()) return KEMO_OUTCOME_INTERRUPTED;
    return control_remote_port_gone(pSys) ? KEMO_OUTCOME_PORT_GONE : KEMO_OUTCOME_SEND_FAILED;
}

bool kemo_imp::request(kemo_exchange &x)
{
    x.replied = false;
    if (!x.allocated()) {
        trace(KEMO_TRACE_NO_MEMORY, x);
        x.ret = -1;
        x.outcome = KEMO_OUTCOME_SEND_FAILED;
        return false;
    }
    x.cmd[2] = cmdmsg_checksum(x.cmd.get(), x.length_cmd);
    trace(KEMO_TRACE_SENDING, x);
    x.ret = send_command(pSys, x.cmd.get(), x.length_cmd, board_ip);
    trace(KEMO_TRACE_SENT, x);
    const bool sent = x.ret == x.length_cmd;
    if (sent) trace_fields(x, false, x.payload(), x.data_length);
    x.outcome = sent ? KEMO_OUTCOME_OK : send_failure();
    if (!sent) {
        trace(KEMO_TRACE_SHORT_SEND, x);
        if (!(x.row.flags & KEMO_WAIT_ALWAYS)) {
            control_remote_end_exchange(pSys);
            return false;
        }
    }
    if (x.row.resp_size == KEMO_NO_REPLY) {
        control_remote_end_exchange(pSys); // nothing is awaited
        return false;
    }
    await(x);
    // A serial line in doubt holds the request back until it is quiet; Ctrl-C
    // meanwhile sends nothing.
    if (!sent) x.outcome = send_failure();
    return x.outcome == KEMO_OUTCOME_OK;
}

// The link reports an ACK or NAK as 7 (UDP) or 1 (serial) and puts only its
// marker in byte 0 of the zero-filled buffer; a 3-byte application payload
// that starts with a marker byte is told apart by its other two bytes.
static int marker_of(const kemo_exchange &x)
{
    if (x.ret != 1 && x.ret != CMDMSG_ACK_SIZE) return 0;
    const unsigned char *r = x.response.get();
    if (r[1] != 0 || r[2] != 0) return 0;
    return r[0] == CMDMSG_ACK || r[0] == CMDMSG_NAK ? r[0] : 0;
}

void kemo_imp::await(kemo_exchange &x)
{
    const kemo_fn_entry &row = x.row;
    // The request names its index in its first payload bytes.
    reply_index_t index = {row.index.at, row.index.len, {0, 0}};
    for (int i = 0; i < row.index.len && i < x.data_length && i < 2; i++)
        index.bytes[i] = x.payload()[i];
    x.ret = wait_response_index(pSys, x.response.get(), row.resp_size, 1000, row.fn,
                                row.index.len > 0 ? &index : nullptr);
    // Ctrl-C took nothing from the board: the operation's result is that of a
    // wait that took nothing, and the board is not counted as silent.
    const bool interrupted = x.ret == WAIT_RESPONSE_INTERRUPTED;
    if (interrupted) x.ret = 0;
    trace(KEMO_TRACE_WAITED, x);
    // A malformed reply (-1) still shows the board is alive for the
    // "nonzero" operations; the "positive" ones count it as silence.
    x.replied = row.test == KEMO_TEST_POSITIVE ? x.ret > 0 : x.ret != 0;
    x.marker = marker_of(x);
    const bool wants_data = row.flags & KEMO_DATA;
    if (interrupted)
        x.outcome = KEMO_OUTCOME_INTERRUPTED;
    else if (x.ret == 0)
        x.outcome = control_remote_port_gone(pSys) ? KEMO_OUTCOME_PORT_GONE : KEMO_OUTCOME_SILENT;
    else if (x.ret < 0)
        x.outcome = KEMO_OUTCOME_WRONG;
    else if (x.marker == CMDMSG_NAK)
        x.outcome = KEMO_OUTCOME_NAK;
    else if (x.marker == CMDMSG_ACK && wants_data)
        x.outcome = KEMO_OUTCOME_ACK_NO_DATA;
    else
        x.outcome = KEMO_OUTCOME_OK;
    // The response buffer is zero-filled: whatever the reply did not reach
    // would be decoded as zeros the board never sent.
    if (x.outcome == KEMO_OUTCOME_OK && x.marker == 0) {
        int held = x.reply_payload() < row.resp_size ? x.reply_payload() : row.resp_size;
        trace_fields(x, true, x.response.get(), held);
        if (x.reply_payload() < row.min_payload) x.reject_short(row.min_payload);
    }
    if (!(row.flags & KEMO_NO_COUNT) && !interrupted)
        errorCounter = x.replied ? 0 : errorCounter + 1;
    if (!x.replied) trace(KEMO_TRACE_NO_REPLY, x);
    // A marker is no data, and a NAK refuses a setting: say so, except where
    // the NAK is the board's own end of a list.
    if (x.outcome == KEMO_OUTCOME_ACK_NO_DATA)
        out_failure("%s.%d the board answered ACK without data\n", row.name, __LINE__);
    else if (x.outcome == KEMO_OUTCOME_NAK && !(row.flags & KEMO_NAK_ENDS_LIST))
        out_failure("%s.%d the board answered NAK\n", row.name, __LINE__);
    // Over the serial line an ACK reports 1, which equals resp_size for the
    // one-byte acknowledged sets.
    if (x.outcome == KEMO_OUTCOME_OK && (row.flags & KEMO_ACK_NORMALISE) &&
        x.ret == row.resp_size && x.marker == CMDMSG_ACK)
        x.ret = 0;
    trace(KEMO_TRACE_DONE, x);
}

int kemo_imp::finish(const kemo_exchange &x)
{
    outcome_ = x.outcome;
    const kemo_fn_entry &row = x.row;
    if (row.resp_size == KEMO_NO_REPLY) return x.ret == x.length_cmd ? x.length_cmd : -1;
    // Whatever the operation's convention, a refusal, a marker where data was
    // asked for or a reply too short for its record is a failure the board
    // reported.
    if (x.outcome == KEMO_OUTCOME_NAK || x.outcome == KEMO_OUTCOME_ACK_NO_DATA || x.too_short)
        return -1;
    if (row.flags & KEMO_PLAIN_RESULT) return x.ret;
    if (row.flags & KEMO_ZERO_RESULT) return result(0);
    return result(x.ret);
}

void kemo_set_trace(int on)
{
    g_field_trace = on != 0;
    control_remote_set_trace(on);
}

int kemo_set_capture(const char *path, int serial, char *why, int why_size)
{
    return link_capture_open(path, serial, why, why_size);
}

std::string kemo_capture_path_for(const std::string &path, const std::string &board)
{
    return link_capture_path_for(path, board);
}

void kemo_set_reply_wait(unsigned int ms, int tries)
{
    control_remote_set_reply_wait(ms, tries);
}

void kemo_reply_wait(unsigned int *ms, int *tries)
{
    control_remote_reply_wait(ms, tries);
}

bool kemo_imp::port_gone() const
{
    return control_remote_port_gone(pSys) != 0;
}

void kemo_set_progress_hook(void (*hook)(long long sent, long long total))
{
    control_remote_set_progress_hook(hook);
}

int kemo_imp::result(int ret)
{
    return errorCounter >= 3 ? -1 : ret;
}

// --- Object ------------------------------------------------------------------------

kemo_imp::kemo_imp(const char *uart_dev)
    : pSys(nullptr), uart_dev_(uart_dev ? uart_dev : ""), serial_(uart_dev != nullptr)
{
    init_sys();
}

kemo_imp::~kemo_imp()
{
    close_control_remote(pSys);
}

int kemo_imp::init_sys()
{
    pSys = init_control_remote(serial_ ? uart_dev_.c_str() : nullptr);
    return 0;
}

// --- System operations -------------------------------------------------------------

int kemo_imp::reboot_system()
{
    kemo_exchange x(KEMO_REBOOT);
    // The board's reboot handler wants the word DEAD, one hex digit per byte.
    x.put8(0, 0x0D);
    x.put8(1, 0x0E);
    x.put8(2, 0x0A);
    x.put8(3, 0x0D);
    request(x);
    return finish(x);
}

int kemo_imp::set_time_and_date(int hour, int minutes, int seconds, int day, int month, int year)
{
    kemo_exchange x(KEMO_SET_TIME_AND_DATE);
    x.put8(0, hour);
    x.put8(1, minutes);
    x.put8(2, seconds);
    x.put8(3, day);
    x.put8(4, month);
    // Only the low byte goes out; unsigned arithmetic keeps any year defined.
    x.put8(5, (int)((unsigned int)year - 2000u));
    request(x);
    return finish(x);
}

int kemo_imp::get_time_and_date(int &hour, int &minutes, int &seconds, int &day, int &month,
                                int &year)
{
    kemo_exchange x(KEMO_GET_TIME_AND_DATE);
    if (request(x)) {
        hour = x.get8(0);
        minutes = x.get8(1);
        seconds = x.get8(2);
        day = x.get8(3);
        month = x.get8(4);
        year = x.get8(5) + 1900;
    }
    return finish(x);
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
    int v_num = 0;
    int new_version = 0;
    v_num += digit[5];
    if (v_num > 0) {
        new_version = 1;
        text += std::to_string(digit[5]) + ".";
    }
    v_num += digit[4];
    if (v_num > 0) text += std::to_string(digit[4]) + ".";
    text += std::to_string(digit[3]) + "." + std::to_string(digit[2]) + ".";
    int last_minor = ver_num % 100;
    if (new_version == 0) {
        text += std::to_string(digit[1]) + "." + std::to_string(digit[0]);
    } else {
        if (last_minor <= 9) text += "0";
        text += std::to_string(last_minor);
    }
    return text;
}

int kemo_imp::get_version(std::string &version)
{
    kemo_exchange x(KEMO_GET_VERSION);
    // Older firmware answers with a 2-byte number, whose missing high bytes
    // are 0; three bytes are a 4-byte number cut short.
    if (request(x)) {
        if (x.reply_payload() == 3)
            x.reject_short(4);
        else
            version = version_text((int)x.get32(0));
    }
    return finish(x);
}
