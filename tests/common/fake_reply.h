// fake_reply: the protocol's messages and a board's scripted answers, written
// from the protocol text independently of the code under test; shared by the
// tests that play the board over a socket (fake_board.h) and those that play
// it behind a scripted link (tests/unit).
//
//   fake::message          - a complete protocol message (header, checksum, payload)
//   fake::ack_message      - an ACK or NAK naming a function
//   fake::without_line_numbers - diagnostic lines with "name.123" turned into "name.N"
//   fake::reply            - one scripted answer: app(payload), ack(), nak(), silence(),
//                            raw(bytes); late(r, ms) sends it ms after the request, again(r,
//                            ms) sends a copy ms after it, after(datagrams, r) sends
//                            datagrams first
#pragma once

#include <cctype>
#include <string>
#include <vector>

namespace fake
{

typedef std::vector<unsigned char> bytes;

// The additive checksum of the protocol, computed independently of the code under test.
inline bytes message(int number, const bytes &payload)
{
    bytes m = {0xA5, (unsigned char)number, 0, (unsigned char)payload.size()};
    // Appended byte by byte: GCC 12 warns (wrongly) about the range insert once this is inlined.
    for (unsigned char b : payload)
        m.push_back(b);
    unsigned sum = 0;
    for (size_t i = 0; i < m.size(); i++)
        if (i != 2) sum += m[i];
    m[2] = (unsigned char)sum;
    return m;
}

inline bytes ack_message(int number, unsigned char marker)
{
    return message(255, {marker, (unsigned char)number, 0});
}

// Diagnostics start with the printing function's name and source line; tests compare
// them with the line number replaced by N. Dotted addresses (a digit before the dot) stay.
inline std::string without_line_numbers(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        out += text[i];
        char c = text[i];
        bool name_end = (c >= 'a' && c <= 'z') || c == '_';
        if (name_end && i + 2 < text.size() && text[i + 1] == '.' &&
            isdigit((unsigned char)text[i + 2])) {
            out += ".N";
            i += 2;
            while (i + 1 < text.size() && isdigit((unsigned char)text[i + 1]))
                i++;
        }
    }
    return out;
}

struct reply {
    enum kind_t { APP, ACK, NAK, SILENCE, RAW } kind;
    bytes data;                     // APP: the payload; RAW: the whole datagram
    int delay_ms = 0;               // after the request came
    int copy_ms = -1;               // a copy this long after the reply; -1 none
    std::vector<bytes> before = {}; // datagrams sent just before the reply
};
inline reply app(const bytes &payload)
{
    return {reply::APP, payload};
}
inline reply ack()
{
    return {reply::ACK, {}};
}
inline reply nak()
{
    return {reply::NAK, {}};
}
inline reply silence()
{
    return {reply::SILENCE, {}};
}
inline reply raw(const bytes &datagram)
{
    return {reply::RAW, datagram};
}
inline reply late(reply r, int ms)
{
    r.delay_ms = ms;
    return r;
}
inline reply again(reply r, int ms)
{
    r.copy_ms = ms;
    return r;
}
inline reply after(const std::vector<bytes> &datagrams, reply r)
{
    r.before = datagrams;
    return r;
}

} // namespace fake
