// The frame handler: one request in, the bytes to send out. Every request is logged on
// stderr as "rx FN: A5 ..." before anything else happens, so tests can check exactly what the
// tool sent; the model runs, then a --reply override, then the --fault misbehaviour.
#include <cstdio>
#include <cstring>

#include "sim.h"

namespace sim
{

namespace
{

std::string hex_bytes(const uint8_t *p, size_t n)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}

void set_checksum(std::vector<uint8_t> &m)
{
    unsigned sum = 0;
    for (size_t i = 0; i < m.size(); i++)
        if (i != 2) sum += m[i];
    if (m.size() > 2) m[2] = static_cast<uint8_t>(sum);
}

bool checksum_ok(const uint8_t *m, size_t n)
{
    unsigned sum = 0;
    for (size_t i = 0; i < n; i++)
        if (i != 2) sum += m[i];
    return static_cast<uint8_t>(sum) == m[2];
}

int other_fn(int fn)
{
    int o = (fn + 1) & 0xFF;
    return o == KEMO_ACK_NACK_RESPONSE_MSG ? 0 : o;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool parse_hex(const std::string &s, std::vector<uint8_t> &out)
{
    out.clear();
    std::string digits;
    for (char c : s)
        if (c != ' ' && c != ':') digits += c;
    if (digits.size() % 2) return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        int hi = hex_digit(digits[i]), lo = hex_digit(digits[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return true;
}

} // namespace

std::vector<uint8_t> message(int fn, const std::vector<uint8_t> &payload)
{
    std::vector<uint8_t> m(4 + payload.size());
    m[0] = SYNC;
    m[1] = static_cast<uint8_t>(fn);
    m[3] = static_cast<uint8_t>(payload.size());
    for (size_t i = 0; i < payload.size(); i++)
        m[4 + i] = payload[i];
    set_checksum(m);
    return m;
}

std::vector<uint8_t> ack_nak(uint8_t mark, int fn)
{
    std::vector<uint8_t> m{SYNC, KEMO_ACK_NACK_RESPONSE_MSG, 0, 3,
                           mark, static_cast<uint8_t>(fn),   0};
    set_checksum(m);
    return m;
}

bool parse_reply_spec(const std::string &spec, std::vector<reply> &out)
{
    out.clear();
    size_t start = 0;
    for (;;) {
        size_t comma = spec.find(',', start);
        std::string tok =
            spec.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        reply r;
        if (tok == "ack") {
            r.kind = reply::ACK;
        } else if (tok == "nak") {
            r.kind = reply::NAK;
        } else if (tok == "none") {
            r.kind = reply::NONE;
        } else if (tok.compare(0, 4, "raw:") == 0) {
            r.kind = reply::RAW;
            if (!parse_hex(tok.substr(4), r.data)) return false;
        } else {
            r.kind = reply::APP;
            if (!parse_hex(tok, r.data) || r.data.size() > 255) return false;
        }
        out.push_back(r);
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

bool serial_take_frame(std::vector<uint8_t> &buf, std::vector<uint8_t> &frame_out)
{
    size_t skip = 0;
    while (skip < buf.size() && buf[skip] != SYNC)
        skip++;
    if (skip) {
        fprintf(stderr, "sim: skipped %zu bytes without a sync byte: %s\n", skip,
                hex_bytes(buf.data(), skip).c_str());
        buf.erase(buf.begin(), buf.begin() + static_cast<long>(skip));
    }
    if (buf.size() < 4) return false;
    size_t total = 4 + buf[3];
    if (buf.size() < total) return false;
    frame_out.assign(buf.begin(), buf.begin() + static_cast<long>(total));
    buf.erase(buf.begin(), buf.begin() + static_cast<long>(total));
    return true;
}

namespace
{

// The board's own answer: a refusal for a message it cannot take, else the model's reply.
reply validate_and_run(sim_ctx &ctx, const fn_entry *e, const uint8_t *msg, size_t len)
{
    int fn = msg[1];
    bool fire_and_forget = e && e->resp_size == NO_REPLY;
    reply r;
    if (static_cast<size_t>(msg[3]) + 4 != len) {
        fprintf(stderr, "%ssim: refused: length byte %d but %zu payload bytes\n", ctx.b.tag.c_str(),
                msg[3], len - 4);
        r.kind = fire_and_forget ? reply::NONE : reply::NAK;
    } else if (!checksum_ok(msg, len)) {
        fprintf(stderr, "%ssim: refused: bad checksum %02X\n", ctx.b.tag.c_str(), msg[2]);
        r.kind = fire_and_forget ? reply::NONE : reply::NAK;
    } else if (!e) {
        fprintf(stderr, "%ssim: refused: function %d unknown to this board\n", ctx.b.tag.c_str(),
                fn);
        r.kind = reply::NAK;
    } else if (len - 4 < static_cast<size_t>(e->min_request)) {
        fprintf(stderr, "%ssim: refused: %s needs %d payload bytes, got %zu\n", ctx.b.tag.c_str(),
                e->name, e->min_request, len - 4);
        r.kind = fire_and_forget ? reply::NONE : reply::NAK;
    } else {
        r = e->handle(ctx.b, msg + 4, len - 4);
    }
    return r;
}

void apply_override(sim_ctx &ctx, int fn, reply &r)
{
    auto ov = ctx.overrides.find(fn);
    if (ov == ctx.overrides.end() || ov->second.seq.empty()) return;
    override_seq &o = ov->second;
    r = o.seq[o.next];
    if (o.next + 1 < o.seq.size()) o.next++;
}

// The message of a reply; empty for no reply.
std::vector<uint8_t> encode(const sim_ctx &ctx, const fn_entry *e, int fn, const reply &r)
{
    std::vector<uint8_t> out;
    switch (r.kind) {
    case reply::NONE:
        break;
    case reply::APP:
        out = message(fn, r.data);
        // Zero padding keeps the checksum and brings the reply to the exact count the tool
        // reads from the serial line.
        if (ctx.serial && e && e->resp_size >= 0 &&
            out.size() < static_cast<size_t>(e->resp_size) + 4)
            out.resize(static_cast<size_t>(e->resp_size) + 4, 0);
        break;
    case reply::ACK:
        out = ack_nak(ACK_MARK, fn);
        break;
    case reply::NAK:
        out = ack_nak(NAK_MARK, fn);
        break;
    case reply::RAW:
        out = r.data;
        break;
    }
    return out;
}

// The same message naming another function: byte 5 of an ACK/NAK, byte 1 otherwise.
std::vector<uint8_t> for_other_fn(std::vector<uint8_t> out, int fn)
{
    if (out.size() >= 6 && out[1] == KEMO_ACK_NACK_RESPONSE_MSG)
        out[5] = static_cast<uint8_t>(other_fn(out[5]));
    else if (out.size() >= 2)
        out[1] = static_cast<uint8_t>(other_fn(fn));
    set_checksum(out);
    return out;
}

// Sync byte alone, the rest of the header, then the payload in two halves, gap ms apart.
std::vector<out_piece> split_pieces(const std::vector<uint8_t> &out, int gap)
{
    std::vector<out_piece> pieces;
    size_t cuts[] = {1, 4, 4 + (out.size() > 4 ? (out.size() - 4) / 2 : 0), out.size()};
    size_t from = 0;
    int delay = 0;
    for (size_t c : cuts) {
        if (c > out.size()) c = out.size();
        if (c <= from) continue;
        pieces.push_back({std::vector<uint8_t>(out.begin() + static_cast<long>(from),
                                               out.begin() + static_cast<long>(c)),
                          delay, false});
        from = c;
        delay += gap;
    }
    return pieces;
}

std::vector<out_piece> apply_fault(const sim_ctx &ctx, int fn, std::vector<uint8_t> out)
{
    const fault_cfg &f = ctx.fault;
    if (out.empty()) return {};
    if (f.mode == fault_cfg::NONE || (f.fn >= 0 && f.fn != fn)) return {{out, 0, false}};
    switch (f.mode) {
    case fault_cfg::NONE:
        break;
    case fault_cfg::SILENT:
        fprintf(stderr, "%ssim: fault silent: no reply\n", ctx.b.tag.c_str());
        return {};
    case fault_cfg::ACK:
        return {{ack_nak(ACK_MARK, fn), 0, false}};
    case fault_cfg::NAK:
        return {{ack_nak(NAK_MARK, fn), 0, false}};
    case fault_cfg::BADSUM:
        if (out.size() > 2) out[2] = static_cast<uint8_t>(out[2] + 1);
        return {{out, 0, false}};
    case fault_cfg::OTHERFN:
        return {{for_other_fn(out, fn), 0, false}};
    case fault_cfg::LATE:
        return {{out, f.delay_ms >= 0 ? f.delay_ms : 1500, false}};
    case fault_cfg::DUP:
        return {{out, 0, false}, {out, 0, false}};
    case fault_cfg::OTHERSRC:
        return {{out, 0, true}};
    case fault_cfg::SPLIT:
        if (!ctx.serial) return {{out, 0, false}};
        return split_pieces(out, f.delay_ms >= 0 ? f.delay_ms : 50);
    }
    return {{out, 0, false}};
}

// Line noise around a frame: bytes that never hold the sync byte.
std::vector<uint8_t> stray_bytes(chaos_cfg &c, size_t n)
{
    std::vector<uint8_t> v;
    for (size_t i = 0; i < n; i++) {
        uint8_t b = static_cast<uint8_t>(c.rng >> (8 * (i % 8)));
        v.push_back(b == SYNC ? 0x5A : b);
    }
    return v;
}

// The right reply as a board elsewhere might send it: every payload byte changed.
std::vector<uint8_t> foreign_copy(std::vector<uint8_t> out)
{
    for (size_t i = 4; i < out.size(); i++)
        out[i] = static_cast<uint8_t>(out[i] + 0x11);
    set_checksum(out);
    return out;
}

// Where a function's reply record names the index its request named (the request's
// payload byte at the same offset): -1 when it names none.
int index_byte(int fn)
{
    switch (fn) {
    case KEMO_GET_CAMERA_CONFIG:
        return 1; // the camera number; byte 0 names the CSI port
    case KEMO_GET_CAMERA_INFO:
    case KEMO_GET_NETWORK_INTERFACE:
    case KEMO_GET_STREAMING_INFO:
    case KEMO_GET_FAST_ENC:
    case KEMO_GET_STREAMING_MUX:
    case KEMO_GET_VIDEO_ENCODING_QUALITY:
    case KEMO_GET_VIDEO_FRAME_RATE:
    case KEMO_GET_ACTIVE_NETWORK_INTERFACE:
    case KEMO_GET_STORAGE_INFO:
    case KEMO_GET_DATA_SOURCE_PARAMS:
        return 0;
    }
    return -1;
}

// The board's record for the next index (or the one before, at the last), as it would
// answer a request naming that index; empty when the function names no index or the
// board has no other.
std::vector<uint8_t> other_index_record(sim_ctx &ctx, const fn_entry *e, const uint8_t *msg,
                                        size_t len)
{
    int fn = msg[1];
    int at = index_byte(fn);
    if (!e || at < 0 || len < static_cast<size_t>(4 + at + 1) || e->resp_size == NO_REPLY)
        return {};
    std::vector<uint8_t> req(msg + 4, msg + len);
    for (int step : {1, -1}) {
        req[static_cast<size_t>(at)] = static_cast<uint8_t>(msg[4 + at] + step);
        reply r = e->handle(ctx.b, req.data(), req.size());
        if (r.kind == reply::APP) return encode(ctx, e, fn, r);
    }
    return {};
}

// What goes out for the true answer out to function fn under chaos kind k; other is the
// record of another index (OTHERINDEX).
std::vector<out_piece> chaos_pieces(chaos_cfg &c, chaos_cfg::kind_t k, int fn,
                                    const std::vector<uint8_t> &out,
                                    const std::vector<uint8_t> &other)
{
    switch (k) {
    case chaos_cfg::RIGHT:
    case chaos_cfg::KINDS:
        break;
    case chaos_cfg::SILENT:
        return {};
    case chaos_cfg::LATE:
        return {{out, c.late_ms, false, false, true}};
    case chaos_cfg::DUP:
        return {{out, 0, false, false, false}, {out, 0, false, false, false}};
    case chaos_cfg::NAK: {
        return {{ack_nak(NAK_MARK, fn), 0, false, false, false}};
    }
    case chaos_cfg::OTHERFN:
        return {{for_other_fn(out, fn), 0, false, false, false}, {out, 0, false, false, false}};
    case chaos_cfg::OTHERSRC:
        return {{foreign_copy(out), 0, false, true, false}, {out, 0, false, false, false}};
    case chaos_cfg::DUPNEXT: {
        // Should the next request come first, the copy goes out just before its answer:
        // either way it lands in the tool's next exchange.
        int gap = 20 + static_cast<int>(c.rng % 61);
        return {{out, 0, false, false, false}, {out, gap, false, false, true}};
    }
    case chaos_cfg::SLOW:
        return {{out, chaos_cfg::SLOW_MS, false, false, false}};
    case chaos_cfg::CUT: {
        // At least the header, at most one byte short of what the length byte promises.
        size_t keep = 4 + static_cast<size_t>(c.rng % (out.size() - 4));
        return {{std::vector<uint8_t>(out.begin(), out.begin() + static_cast<long>(keep)), 0, false,
                 false, false}};
    }
    case chaos_cfg::OTHERINDEX:
        return {{other, 0, false, false, false}, {out, 0, false, false, false}};
    case chaos_cfg::STRAY: {
        std::vector<uint8_t> v = stray_bytes(c, 1 + c.rng % 5);
        v.insert(v.end(), out.begin(), out.end());
        std::vector<uint8_t> after = stray_bytes(c, 1 + (c.rng >> 8) % 5);
        v.insert(v.end(), after.begin(), after.end());
        return {{v, 0, false, false, false}};
    }
    }
    return {{out, 0, false, false, false}};
}

std::vector<out_piece> apply_chaos(sim_ctx &ctx, const fn_entry *e, const uint8_t *msg, size_t len,
                                   const std::vector<uint8_t> &out)
{
    const int fn = msg[1];
    chaos_cfg &c = ctx.chaos;
    unsigned long seq = c.seq;
    // A request without an answer (fire-and-forget, refused ones of those) has nothing to
    // disturb, but still takes its throw so the sequence stays the seed's.
    chaos_cfg::kind_t k = chaos_pick(c);
    if (out.empty()) k = chaos_cfg::RIGHT;
    // Kinds that need a record with a payload, or a function that names an index.
    const bool app_reply = out.size() > 4 && out[1] == fn;
    if (k == chaos_cfg::CUT && !app_reply) k = chaos_cfg::RIGHT;
    std::vector<uint8_t> other;
    if (k == chaos_cfg::OTHERINDEX && app_reply) other = other_index_record(ctx, e, msg, len);
    if (k == chaos_cfg::OTHERINDEX && other.empty()) k = chaos_cfg::RIGHT;
    fprintf(stderr, "%schaos %lu fn %d %s true %s\n", ctx.b.tag.c_str(), seq, fn, chaos_name(k),
            out.empty() ? "-" : hex_bytes(out.data(), out.size()).c_str());
    return chaos_pieces(c, k, fn, out, other);
}

void log_pieces(const char *tag, int fn, const std::vector<out_piece> &pieces)
{
    for (const auto &p : pieces)
        fprintf(stderr, "%stx %d: %s%s%s%s\n", tag, fn,
                hex_bytes(p.bytes.data(), p.bytes.size()).c_str(), p.delay_ms ? " (delayed)" : "",
                p.other_src ? " (other source)" : "", p.foreign ? " (foreign)" : "");
}

} // namespace

std::vector<out_piece> handle_request(sim_ctx &ctx, const uint8_t *msg, size_t len)
{
    if (len < 2) {
        fprintf(stderr, "sim: ignored a %zu-byte message: %s\n", len, hex_bytes(msg, len).c_str());
        return {};
    }
    int fn = msg[1];
    const char *tag = ctx.b.tag.c_str();
    fprintf(stderr, "%srx %d: %s\n", tag, fn, hex_bytes(msg, len).c_str());
    if (msg[0] != SYNC || len < 4) {
        fprintf(stderr, "%ssim: ignored: no sync byte or shorter than a header\n", tag);
        return {};
    }
    if (mono_ms() < ctx.silent_until_ms) {
        fprintf(stderr, "%sboard: starting after reboot, no answer\n", tag);
        return {};
    }
    const fn_entry *e = find_fn(fn);
    if (ctx.chaos.on) chaos_vary(ctx.b, ++ctx.chaos.seq);
    reply r = validate_and_run(ctx, e, msg, len);
    if (fn == KEMO_REBOOT && r.kind == reply::APP)
        ctx.silent_until_ms = mono_ms() + ctx.reboot_silence_ms;
    apply_override(ctx, fn, r);
    std::vector<uint8_t> out = encode(ctx, e, fn, r);
    std::vector<out_piece> pieces =
        ctx.chaos.on ? apply_chaos(ctx, e, msg, len, out) : apply_fault(ctx, fn, out);
    log_pieces(tag, fn, pieces);
    return pieces;
}

} // namespace sim
