// Board: the request pattern shared by every operation.
#include "board.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "board_exchange.h"
#include "board_layout.h"
#include "link.h"
#include "link_capture.h"
#include "link_channel.h"
#include "oslite.h"
#include "socket.h"

// --- One exchange ------------------------------------------------------------------

board_exchange::board_exchange(int fn, int text_length)
    : row(board_fn_row(fn)),
      data_length(row.data_length == BOARD_TEXT_PAYLOAD ? text_length : row.data_length),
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

void board_exchange::put8(int offset, int value)
{
    if (cmd) cmd[4 + offset] = (unsigned char)value;
}

void board_exchange::put16(int offset, int value)
{
    put8(offset, value);
    put8(offset + 1, value >> 8);
}

void board_exchange::put32(int offset, unsigned int value)
{
    for (int i = 0; i < 4; i++)
        put8(offset + i, (int)(value >> (8 * i)));
}

void board_exchange::put_addr(int offset, unsigned int addr)
{
    for (int i = 0; i < 4; i++)
        put8(offset + i, (int)(addr >> (24 - 8 * i)));
}

int board_exchange::get8(int offset) const
{
    return response[offset];
}

int board_exchange::get8_or_none(int offset) const
{
    return response[offset] == 255 ? -1 : response[offset];
}

int board_exchange::get16(int offset) const
{
    return response[offset] | (response[offset + 1] << 8);
}

unsigned int board_exchange::get32(int offset) const
{
    return (unsigned int)get16(offset) | ((unsigned int)get16(offset + 2) << 16);
}

unsigned int board_exchange::get_addr(int offset) const
{
    return ((unsigned int)response[offset] << 24) | ((unsigned int)response[offset + 1] << 16) |
           ((unsigned int)response[offset + 2] << 8) | response[offset + 3];
}

void board_exchange::get_addr_text(int offset, char *text) const
{
    char scratch[40] = {0};
    Socket_Addr2Str(scratch, get_addr(offset));
    if (text) memcpy(text, scratch, strlen(scratch) + 1);
}

void board_exchange::reject_short(int need)
{
    too_short = true;
    outcome = BOARD_OUTCOME_SHORT;
    board_note(BoardNote::Failure, "%s.%d the board's reply is too short (%d of %d bytes)\n",
               row.name, __LINE__, reply_payload(), need);
}

// --- Notes ---------------------------------------------------------------------

static board_note_sink_t g_note_sink = nullptr;

void board_set_note_sink(board_note_sink_t sink)
{
    g_note_sink = sink;
}

void board_note(BoardNote kind, const char *fmt, ...)
{
    if (g_note_sink == nullptr) return;
    char line[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    g_note_sink(kind, line);
}

// --- The request pattern ---------------------------------------------------------

static void trace(board_trace_at at, const board_exchange &x)
{
    if (x.row.trace) x.row.trace(at, x);
}

static int g_field_trace = 0;

// Under the link's frame lines, the payload's named fields: what the request
// asked and what the accepted reply said, as the layout table reads them.
static void trace_fields(const board_exchange &x, bool reply, const unsigned char *payload, int len)
{
    const bool sink = link_trace_sink_set() != 0;
    const board_layout *layout = g_field_trace || sink ? board_layout_of(x.row.fn) : nullptr;
    if (!layout) return;
    std::string fields =
        reply ? board_format_fields(layout->reply, layout->reply_count, payload, len)
              : board_format_fields(layout->request, layout->request_count, payload, len);
    if (fields.empty()) return;
    char stamp[32];
    const std::string line = std::string(OS_TimeStamp(stamp, sizeof stamp)) + " = " +
                             std::to_string(x.row.fn) + " " + layout->name +
                             (reply ? " reply " : " request ") + fields;
    if (g_field_trace) board_note(BoardNote::Diagnostic, "%s\n", line.c_str());
    if (sink) link_trace_note((line + "\n").c_str());
}

board_outcome_t Board::send_failure() const
{
    if (OS_Interrupted()) return BOARD_OUTCOME_INTERRUPTED;
    return port_gone() ? BOARD_OUTCOME_PORT_GONE : BOARD_OUTCOME_SEND_FAILED;
}

bool Board::request(board_exchange &x)
{
    x.replied = false;
    if (!x.allocated()) {
        trace(BOARD_TRACE_NO_MEMORY, x);
        x.ret = -1;
        x.outcome = BOARD_OUTCOME_SEND_FAILED;
        return false;
    }
    x.cmd[2] = cmdmsg_checksum(x.cmd.get(), x.length_cmd);
    trace(BOARD_TRACE_SENDING, x);
    x.ret = link_ ? link_->send(x.cmd.get(), x.length_cmd, address_) : -1;
    trace(BOARD_TRACE_SENT, x);
    const bool sent = x.ret == x.length_cmd;
    if (sent) trace_fields(x, false, x.payload(), x.data_length);
    x.outcome = sent ? BOARD_OUTCOME_OK : send_failure();
    if (!sent) {
        trace(BOARD_TRACE_SHORT_SEND, x);
        if (!(x.row.flags & BOARD_WAIT_ALWAYS)) {
            if (link_) link_->end_exchange();
            return false;
        }
    }
    if (x.row.resp_size == BOARD_NO_REPLY) {
        if (link_) link_->end_exchange(); // nothing is awaited
        return false;
    }
    await(x);
    // A serial line in doubt holds the request back until it is quiet; Ctrl-C
    // meanwhile sends nothing.
    if (!sent) x.outcome = send_failure();
    return x.outcome == BOARD_OUTCOME_OK;
}

// The reply's kind and payload into the exchange; without a link the wait
// fails at once like a wrong answer. True when Ctrl-C ended the wait.
static bool take_reply(board_exchange &x, Link *link, const Awaited &what)
{
    Reply r;
    if (link) {
        r = link->await(what);
    } else {
        r.kind = Reply::Wrong;
        r.count = -1;
    }
    x.ret = r.count;
    x.kind = r.kind;
    const size_t room = (size_t)x.row.resp_buffer_size;
    if (!r.bytes.empty())
        memcpy(x.response.get(), r.bytes.data(), r.bytes.size() < room ? r.bytes.size() : room);
    return r.interrupted;
}

// The outcome of the answer taken.
static board_outcome_t outcome_of(const board_exchange &x, bool interrupted, bool gone)
{
    if (interrupted) return BOARD_OUTCOME_INTERRUPTED;
    if (x.ret == 0) return gone ? BOARD_OUTCOME_PORT_GONE : BOARD_OUTCOME_SILENT;
    if (x.ret < 0) return BOARD_OUTCOME_WRONG;
    if (x.kind == Reply::Nak) return BOARD_OUTCOME_NAK;
    if (x.kind == Reply::Ack && (x.row.flags & BOARD_DATA)) return BOARD_OUTCOME_ACK_NO_DATA;
    return BOARD_OUTCOME_OK;
}

void Board::await(board_exchange &x)
{
    const board_fn_entry &row = x.row;
    // The request names its index in its first payload bytes.
    reply_index_t index = {row.index.at, row.index.len, {0, 0}};
    for (int i = 0; i < row.index.len && i < x.data_length && i < 2; i++)
        index.bytes[i] = x.payload()[i];
    // Ctrl-C takes nothing from the board: the operation's result is that of a
    // wait that took nothing, and the board is not counted as silent.
    const bool interrupted = take_reply(
        x, link_.get(), {row.fn, row.resp_size, 1000, row.index.len > 0 ? &index : nullptr});
    trace(BOARD_TRACE_WAITED, x);
    // A malformed reply (-1) still shows the board is alive for the
    // "nonzero" operations; the "positive" ones count it as silence.
    x.replied = row.test == BOARD_TEST_POSITIVE ? x.ret > 0 : x.ret != 0;
    x.outcome = outcome_of(x, interrupted, x.ret == 0 && port_gone());
    // The response buffer is zero-filled: whatever the reply did not reach
    // would be decoded as zeros the board never sent.
    if (x.outcome == BOARD_OUTCOME_OK && x.kind == Reply::Data) {
        int held = x.reply_payload() < row.resp_size ? x.reply_payload() : row.resp_size;
        trace_fields(x, true, x.response.get(), held);
        if (x.reply_payload() < row.min_payload) x.reject_short(row.min_payload);
    }
    if (!(row.flags & BOARD_NO_COUNT) && !interrupted)
        silence_count_ = x.replied ? 0 : silence_count_ + 1;
    if (!x.replied) trace(BOARD_TRACE_NO_REPLY, x);
    // An ACK is no data, and a NAK refuses a setting: say so, except where
    // the NAK is the board's own end of a list.
    if (x.outcome == BOARD_OUTCOME_ACK_NO_DATA)
        board_note(BoardNote::Failure, "%s.%d the board answered ACK without data\n", row.name,
                   __LINE__);
    else if (x.outcome == BOARD_OUTCOME_NAK && !(row.flags & BOARD_NAK_ENDS_LIST))
        board_note(BoardNote::Failure, "%s.%d the board answered NAK\n", row.name, __LINE__);
    // Over the serial line an ACK counts 1, which equals resp_size for the
    // one-byte acknowledged sets.
    if (x.outcome == BOARD_OUTCOME_OK && (row.flags & BOARD_ACK_NORMALISE) &&
        x.ret == row.resp_size && x.kind == Reply::Ack)
        x.ret = 0;
    trace(BOARD_TRACE_DONE, x);
}

int Board::finish(const board_exchange &x)
{
    outcome_ = x.outcome;
    const board_fn_entry &row = x.row;
    if (row.resp_size == BOARD_NO_REPLY) return x.ret == x.length_cmd ? x.length_cmd : -1;
    // Whatever the operation's convention, a refusal, a marker where data was
    // asked for or a reply too short for its record is a failure the board
    // reported.
    if (x.outcome == BOARD_OUTCOME_NAK || x.outcome == BOARD_OUTCOME_ACK_NO_DATA || x.too_short)
        return -1;
    if (row.flags & BOARD_PLAIN_RESULT) return x.ret;
    if (row.flags & BOARD_ZERO_RESULT) return result(0);
    return result(x.ret);
}

void board_set_trace(int on)
{
    g_field_trace = on != 0;
    link_set_trace(on);
}

int board_set_capture(const char *path, int serial, char *why, int why_size)
{
    return link_capture_open(path, serial, why, why_size);
}

std::string board_capture_path_for(const std::string &path, const std::string &board)
{
    return link_capture_path_for(path, board);
}

void board_set_reply_wait(unsigned int ms, int tries)
{
    link_set_reply_wait(ms, tries);
}

void board_reply_wait(unsigned int *ms, int *tries)
{
    link_reply_wait(ms, tries);
}

bool Board::port_gone() const
{
    return link_ && link_->port_gone();
}

void board_set_progress_hook(void (*hook)(long long sent, long long total))
{
    link_set_progress_hook(hook);
}

int Board::result(int ret) const
{
    return silence_count_ >= 3 ? -1 : ret;
}

// --- Object ------------------------------------------------------------------------

Board::Board(const char *uart_dev) : Board(link_make(uart_dev))
{
    serial_ = uart_dev != nullptr; // even when the device could not be opened
}

Board::Board(std::unique_ptr<Link> link)
    : link_(std::move(link)), serial_(link_ && std::string(link_->carrier()) == "serial")
{
}

Board::~Board() = default;
