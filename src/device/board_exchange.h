// board_exchange: the device API's protocol facts and its one exchange, private to
// the device folder.
//
//   board_fn_entry   - one row of the function table: what the device knows of one
//                     protocol function (sizes, reply test, result rule, trace hook)
//   board_fn_row     - the table row of a function number
//   board_trace_at   - the points of an exchange where a row's trace hook is called
//   board_exchange   - one request and its reply: the message, the response buffer,
//                     the results, and the payload field accessors
#pragma once

#include <memory>

#include "board.h"
#include "link.h"

enum board_reply_test {
    BOARD_TEST_POSITIVE, // only a wait result above 0 is a reply
    BOARD_TEST_NONZERO,  // any result but 0 is a reply, a malformed one included
};

// Row flags.
enum : unsigned {
    BOARD_ACK_NORMALISE = 1u << 0, // an ACK result equal to resp_size becomes 0
    BOARD_ZERO_RESULT = 1u << 1,   // result 0 while the silence count is below 3, whatever happened
    BOARD_PLAIN_RESULT = 1u << 2,  // the wait result as it is, no counter rule
    BOARD_WAIT_ALWAYS = 1u << 3,   // waits even after a failed send
    BOARD_NO_COUNT = 1u << 4,      // obeys the silence count but never moves it
    BOARD_DATA = 1u << 5,          // the reply carries data the operation decodes
    BOARD_NAK_ENDS_LIST = 1u << 6, // a NAK is the board's quiet end of a list
};

enum board_trace_at {
    BOARD_TRACE_NO_MEMORY,  // the buffers could not be allocated; nothing is sent
    BOARD_TRACE_SENDING,    // the message is complete, about to be sent
    BOARD_TRACE_SENT,       // the link's send returned (ret holds its result)
    BOARD_TRACE_SHORT_SEND, // fewer bytes than the message went out
    BOARD_TRACE_WAITED,     // the link's wait returned (ret holds its result)
    BOARD_TRACE_NO_REPLY,   // the reply test failed
    BOARD_TRACE_DONE,       // after the wait and its handling
};

struct board_exchange;

// Where a reply record carries back the index its request named in its first
// payload bytes (len 0: the record carries none, or the caller follows
// whatever the board names).
struct board_index {
    int at;  // reply payload offset
    int len; // bytes of the index: 0, 1 or 2
};

// The device's facts of one protocol function, in the shape of the simulator's table.
struct board_fn_entry {
    int fn;                // function number of request and reply
    const char *name;      // the operation, as its diagnostics name it
    int data_length;       // request payload bytes; BOARD_TEXT_PAYLOAD: the caller's text
    int resp_size;         // longest reply payload; BOARD_NO_REPLY: the function is not answered
    int min_payload;       // shortest reply payload the decoding can use; shorter is no answer
    board_reply_test test; // which wait results count as a reply
    int resp_buffer_size;  // bytes of the response buffer (245, or 300 for some)
    unsigned flags;        // BOARD_* row flags
    board_index index;     // the index the reply must name to answer this request
    void (*trace)(board_trace_at at, const board_exchange &x); // diagnostics; may be null
};

const int BOARD_TEXT_PAYLOAD = -1;
const int BOARD_NO_REPLY = -1;

// The row of a function number; every number the device sends has one.
const board_fn_entry &board_fn_row(int fn);

struct board_exchange {
    // The row of fn; data_length only for a BOARD_TEXT_PAYLOAD row.
    explicit board_exchange(int fn, int data_length = 0);
    board_exchange(const board_exchange &) = delete;
    board_exchange &operator=(const board_exchange &) = delete;

    const board_fn_entry &row;
    int data_length;                           // request payload bytes
    int length_cmd;                            // 4 header bytes + payload
    std::unique_ptr<unsigned char[]> cmd;      // request message, zero-filled
    std::unique_ptr<unsigned char[]> response; // reply payload as the link copies it
    int ret = 0;                               // send result, then wait result
    bool replied = false;                      // the row's reply test passed
    Reply::Kind kind = Reply::Silent;          // what the board answered
    board_outcome_t outcome = BOARD_OUTCOME_SEND_FAILED;
    bool too_short = false; // the board answered with less than the decoding needs

    // Reply payload bytes, as the link counted them (both carriers count the header).
    int reply_payload() const { return ret - 4; }
    // The reply holds fewer than need bytes: nothing of it may be decoded, since
    // the rest of the buffer would read as zeros the board never sent. Says so on
    // stderr; the operation then fails although the board answered.
    void reject_short(int need);
    bool allocated() const { return cmd && response; }
    unsigned char *payload() { return cmd.get() + 4; }
    const unsigned char *payload() const { return cmd.get() + 4; }

    // Payload fields: one byte holds the low 8 bits, wider numbers are
    // little-endian, an IPv4 address travels most significant byte first.
    void put8(int offset, int value);
    void put16(int offset, int value);
    void put32(int offset, unsigned int value);
    void put_addr(int offset, unsigned int addr);
    int get8(int offset) const;
    int get8_or_none(int offset) const; // 255 reads as -1
    int get16(int offset) const;
    unsigned int get32(int offset) const;
    unsigned int get_addr(int offset) const;
    void get_addr_text(int offset, char *text) const; // dotted; text holds 16 bytes
};

// Formats one note and hands it to the note sink (board.h).
void board_note(BoardNote kind, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
