// orvel-sim entry: command line, the control service on UDP or on a pseudo-terminal, the
// announcements, and one poll loop that also sends delayed replies when they fall due.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "sim.h"

namespace
{

// UDP port that each board's control socket binds on the board's own address. The chaos mode's
// foreign socket also tries this port first and falls back to any port when it is taken.
constexpr int CONTROL_PORT = 3100;
// Destination port of every announcement datagram. start_announcers pairs it with the --announce
// address.
constexpr int ANNOUNCE_PORT = 30003;
// Step by which announce_if_due advances the next due time. Announcements therefore keep a steady
// cadence instead of drifting by the loop's own latency.
constexpr int ANNOUNCE_PERIOD_MS = 1000;
// Where the chaos mode's datagrams from a stranger come from.
const char FOREIGN_ADDRESS[] = "127.0.0.9";
// A request that stays incomplete on the serial line this long is dropped, so one lost byte
// cannot stall every later request.
constexpr int SERIAL_FRAME_TIMEOUT_MS = 1000;

// Printed verbatim to stdout by --help or -h, after which parse_options returns 1 and main exits
// with status 0. Every option it lists is one that read_board_option or read_behaviour_option
// accepts.
const char usage_text[] =
    "Usage: orvel-sim [OPTIONS]\n"
    "A simulated Orvel board: answers the board protocol like a real board, keeps the\n"
    "settings it is given, and announces itself, so orvel-test can be tried and tested\n"
    "without hardware.\n"
    "\n"
    "Control service:\n"
    "  --address ADDR        serve UDP port 3100 of ADDR (default 127.0.0.1); the first\n"
    "                        line on stdout is \"udp ADDR:3100\" once it is bound\n"
    "  --serial              serve a new pseudo-terminal (115200 8N1, raw) instead of UDP;\n"
    "                        the first line on stdout is its path, e.g. /dev/pts/4\n"
    "  --allow-any-address   allow addresses outside 127.0.0.0/8 (refused otherwise)\n"
    "\n"
    "A fleet:\n"
    "  --boards N            serve N boards, each with its own state, on N consecutive\n"
    "                        addresses from --address (default 127.0.0.2), one stdout line\n"
    "                        \"udp ADDR:3100\" per board; every log line of a board starts\n"
    "                        with \"[ADDR] \" when N > 1\n"
    "  --fault-board ADDR:MODE  the --fault MODE for board ADDR only (repeatable)\n"
    "  --ftp DIR             each board runs an FTP server on ADDR:21 (user root, password\n"
    "                        vtpk) storing into DIR/ADDR; the install request installs the\n"
    "                        file uploaded to management/update_files, NAK when there is none\n"
    "  --ftp-break KIND:BYTES  with --ftp: every store breaks once BYTES bytes have come:\n"
    "                        kill (the FTP server dies; the simulator starts it again) or\n"
    "                        cut (both connections closed, no final reply); each break is\n"
    "                        logged as \"ftp: store of NAME broken (KIND) at N bytes\"\n"
    "  --ftp-break-board ADDR:KIND:BYTES  the same for board ADDR only (repeatable)\n"
    "\n"
    "Announcements (one datagram per second to UDP port 30003, the first one at start):\n"
    "  --announce ADDR       send them to ADDR (default 127.0.0.1), from the --address\n"
    "  --announce-from ADDR  one more announcing board at ADDR (repeatable)\n"
    "  --no-announce         send none\n"
    "\n"
    "Scripted replies and faults:\n"
    "  --reply FN=SPEC       replies to function FN (decimal), one per request, the last\n"
    "                        repeating; SPEC is a comma-separated list of: hex payload bytes\n"
    "                        (\"6B870100\", or nothing for an empty payload), ack, nak, none\n"
    "                        (no reply), raw:HEX (the whole message as given); repeatable.\n"
    "                        On the serial line a payload shorter than the tool expects is\n"
    "                        padded with zeros to the expected length. The board state\n"
    "                        still follows the request\n"
    "  --update-status LIST  update status values served in turn, the last repeating,\n"
    "                        from the start again after each update request (e.g.\n"
    "                        1,1,0; default 0)\n"
    "  --fault MODE          misbehave on every reply: silent (no reply), ack, nak (ACK or\n"
    "                        NAK instead), badsum (wrong checksum), otherfn (another\n"
    "                        function number), late (after --delay, default 1500 ms), dup\n"
    "                        (every reply twice), othersrc (sent from ADDR+1), split (serial\n"
    "                        only: sent in pieces --delay apart, default 50 ms)\n"
    "  --fault-fn FN         apply --fault only to function FN\n"
    "  --delay MS            delay of the late and split faults\n"
    "  --reboot-silence S    after a reboot request, answer nothing for S seconds\n"
    "                        (decimal, fractions allowed; default 3), as a real board\n"
    "                        is silent while it starts again; 0 answers at once\n"
    "\n"
    "Chaos (each request at random gets the right reply or a disturbance):\n"
    "  --chaos SEED[:PERCENT]  disturb PERCENT of the requests (default 20), chosen by\n"
    "                        dice seeded with SEED; the clock, version, frame rate and\n"
    "                        encoding quality then change with every request, so that\n"
    "                        each answer belongs to one request only\n"
    "  --chaos-mix LIST      kinds of disturbance with weights, KIND[:WEIGHT],...: silent,\n"
    "                        late (after --chaos-late, or just before the next request),\n"
    "                        dup, nak, otherfn (a reply for another function, then the\n"
    "                        right one), othersrc (UDP: a reply from 127.0.0.9, then the\n"
    "                        right one), stray (serial: noise bytes around the reply),\n"
    "                        dupnext (the reply, and a copy 20 to 80 ms later or, when\n"
    "                        the next request comes first, just before its answer: it\n"
    "                        lands in the tool's next exchange), slow (the reply 300 ms\n"
    "                        late), cut (UDP: the reply cut short of its length byte,\n"
    "                        nothing more), otherindex (the record of another index - mux,\n"
    "                        interface, camera, channel, storage device, data id - then\n"
    "                        the right one), right; default silent:1,late:1,slow:1,cut:1\n"
    "                        and 10 for each other kind\n"
    "  --chaos-late MS       delay of a late reply (default 3300)\n"
    "  Each request is logged as \"chaos N fn FN KIND true A5 ...\": its number from 1, what\n"
    "  was done, and the reply the board would have sent (\"-\" for none).\n"
    "\n"
    "  --help                this text\n"
    "\n"
    "Each request received is logged on stderr as \"rx FN: A5 ...\" (its bytes in hex), each\n"
    "reply as \"tx FN: ...\". SIGINT or SIGTERM stops the simulator (exit status 0).\n";

// Command-line choices as given, before any board exists. main turns the fault_board entries into
// per-board fault modes, and start_ftp turns the --ftp-break settings into per-board break
// settings.
struct options {
    std::string address = "127.0.0.1";
    bool address_given = false;
    int boards = 1;
    bool boards_given = false;
    // Kept in command-line order. main applies every entry that matches a board, so the last one
    // written for an address wins over earlier ones and over --fault.
    std::vector<std::pair<std::string, sim::fault_cfg::mode_t>> fault_board;
    std::string ftp_dir;
    // --ftp-break for every board (empty kind: none), --ftp-break-board for one.
    std::string ftp_break_kind;
    long long ftp_break_bytes = 0;
    // Keyed by the address text as written, so repeating --ftp-break-board with the same text
    // keeps only the last value.
    std::map<std::string, std::pair<std::string, long long>> ftp_break_board;
    // When false, parse_options installs default_chaos_mix after all options are read. Weights
    // from --chaos-mix are never overwritten.
    bool mix_given = false;
    bool serial = false;
    bool allow_any = false;
    bool announce = true;
    std::string announce_to = "127.0.0.1";
    std::vector<std::string> announce_from;
};

// Accepts only a whole decimal string inside [lo, hi]. The empty string, trailing characters
// ("12x") and strtol overflow (errno) are all rejected, and out is left unchanged on failure.
bool parse_int(const std::string &s, int lo, int hi, int &out)
{
    if (s.empty()) return false;
    char *end = nullptr;
    errno = 0;
    long v = strtol(s.c_str(), &end, 10);
    if (errno || *end || v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
}

bool parse_addr(const std::string &s, in_addr &a)
{
    // inet_pton returns 1 only for a valid dotted IPv4 address; 0 and -1 both count as failure.
    return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

bool is_loopback(const in_addr &a)
{
    return (ntohl(a.s_addr) >> 24) == 127;
}

bool fault_mode(const std::string &s, sim::fault_cfg::mode_t &m)
{
    // Exact, case-sensitive names. On a miss m is left untouched, so a failed --fault keeps the
    // previous mode until bad_usage ends parsing.
    static const struct {
        const char *name;
        sim::fault_cfg::mode_t mode;
    } modes[] = {{"silent", sim::fault_cfg::SILENT},   {"ack", sim::fault_cfg::ACK},
                 {"nak", sim::fault_cfg::NAK},         {"badsum", sim::fault_cfg::BADSUM},
                 {"otherfn", sim::fault_cfg::OTHERFN}, {"late", sim::fault_cfg::LATE},
                 {"dup", sim::fault_cfg::DUP},         {"othersrc", sim::fault_cfg::OTHERSRC},
                 {"split", sim::fault_cfg::SPLIT}};
    for (const auto &x : modes)
        if (s == x.name) {
            m = x.mode;
            return true;
        }
    return false;
}

// Builds a port-bound IPv4 socket address. sa is zero-initialised and the parse result is ignored,
// so text that does not parse leaves the address 0.0.0.0.
sockaddr_in make_sa(const std::string &addr, int port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    parse_addr(addr, sa.sin_addr);
    return sa;
}

// The boards' addresses: --boards consecutive ones from --address.
std::vector<std::string> board_addresses(const options &o)
{
    std::vector<std::string> out;
    uint32_t first = ntohl(make_sa(o.address, 0).sin_addr.s_addr);
    for (int i = 0; i < o.boards; i++) {
        in_addr a{};
        a.s_addr = htonl(first + static_cast<uint32_t>(i));
        char t[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &a, t, sizeof t);
        out.push_back(t);
    }
    return out;
}

// SEED or SEED:PERCENT. Without a colon the percent already in c is kept; "7:" gives an empty
// percent, which parse_int rejects.
bool parse_chaos(const std::string &v, sim::chaos_cfg &c)
{
    size_t colon = v.find(':');
    std::string seed = v.substr(0, colon);
    // Digits only: strtoull alone would accept leading spaces and a minus sign, and would wrap a
    // negative seed to a huge value.
    if (seed.empty() || seed.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    unsigned long long x = strtoull(seed.c_str(), nullptr, 10);
    // strtoull sets errno to ERANGE for a seed beyond unsigned long long.
    if (errno) return false;
    int percent = c.percent;
    if (colon != std::string::npos && !parse_int(v.substr(colon + 1), 0, 100, percent))
        return false;
    // c is changed only after both parts have parsed, so a rejected --chaos leaves the chaos
    // settings as they were.
    c.on = true;
    c.percent = percent;
    sim::chaos_seed(c, x);
    return true;
}

// The comma-separated items of a list, empty ones included.
std::vector<std::string> split_list(const std::string &v)
{
    // For example, "" gives one empty item, "1,,2" gives "1", "" and "2", and a trailing comma
    // adds an empty last item. Each item then goes through the caller's own check.
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        size_t comma = v.find(',', start);
        items.push_back(
            v.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) return items;
        start = comma + 1;
    }
}

// KIND[:WEIGHT],... ; a kind without a weight weighs 1.
bool parse_mix(const std::string &v, sim::chaos_cfg &c)
{
    // Weights start at zero, so a kind not named in the list is switched off. A kind named twice
    // keeps its last weight, and a weight must be 0 to 1000.
    int w[sim::chaos_cfg::KINDS] = {};
    for (const std::string &t : split_list(v)) {
        size_t colon = t.find(':');
        sim::chaos_cfg::kind_t k;
        int weight = 1;
        // When there is no colon, substr(0, npos) passes the whole item as the kind name and the
        // weight stays 1.
        if (!sim::chaos_kind(t.substr(0, colon), k) ||
            (colon != std::string::npos && !parse_int(t.substr(colon + 1), 0, 1000, weight)))
            return false;
        w[k] = weight;
    }
    // c.weight is replaced only after every item has parsed, so a rejected list leaves the
    // previous weights intact.
    memcpy(c.weight, w, sizeof w);
    return true;
}

// KIND:BYTES of --ftp-break.
bool parse_ftp_break(const std::string &v, std::string &kind, long long &bytes)
{
    // kind is written before it is checked, but a failure ends parsing through bad_usage anyway.
    // BYTES is read as an int from 1 to 2000000000 and then widened to long long.
    size_t colon = v.find(':');
    if (colon == std::string::npos) return false;
    kind = v.substr(0, colon);
    int n = 0;
    if ((kind != "kill" && kind != "cut") || !parse_int(v.substr(colon + 1), 1, 2000000000, n))
        return false;
    bytes = n;
    return true;
}

// fmt must contain exactly one %s, which receives arg. The returned 2 travels back through
// parse_options and main as the exit status.
int bad_usage(const char *fmt, const std::string &arg)
{
    fprintf(stderr, "orvel-sim: ");
    fprintf(stderr, fmt, arg.c_str());
    fprintf(stderr, "\nTry 'orvel-sim --help'.\n");
    return 2;
}

// Walks the command line: each option, and its value, written after '=' or as the next word.
struct option_reader {
    option_reader(int count, char **words) : argc(count), argv(words) {}
    int argc;
    char **argv;
    // Starts at 0 because next() pre-increments, so the first option read is argv[1].
    int i = 0;
    std::string opt;
    std::string inline_value;
    bool has_inline = false;

    bool next()
    {
        if (++i >= argc) return false;
        opt = argv[i];
        inline_value.clear();
        has_inline = false;
        size_t eq = opt.find('=');
        // "--ftp=" yields an empty inline value that still counts as given. The --ftp reader then
        // rejects it as an empty directory.
        if (opt.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            inline_value = opt.substr(eq + 1);
            opt = opt.substr(0, eq);
            has_inline = true;
        }
        return true;
    }

    // Consumes the following word by advancing i, so the next call to next() skips over it. It
    // fails only when there is no inline value and no word left.
    bool value(std::string &v)
    {
        if (has_inline) {
            v = inline_value;
            return true;
        }
        if (i + 1 >= argc) return false;
        v = argv[++i];
        return true;
    }
};

// What an option reader returns for an option that is not one of its own.
constexpr int NOT_MINE = -1;

// ADDRESS:REST, the address valid; rest is what follows the colon.
bool split_address(const std::string &v, std::string &address, std::string &rest)
{
    // Splits at the first colon, so for ADDRESS:KIND:BYTES the rest keeps "KIND:BYTES" for
    // parse_ftp_break. Only the address part is validated here.
    size_t colon = v.find(':');
    in_addr a{};
    if (colon == std::string::npos || !parse_addr(v.substr(0, colon), a)) return false;
    address = v.substr(0, colon);
    rest = v.substr(colon + 1);
    return true;
}

// Which boards there are, where they announce, their FTP server, and the faults of
// single boards.
int read_board_option(option_reader &r, options &o)
{
    // Returns 0 when the option was taken, 2 after a usage message, and NOT_MINE otherwise.
    const std::string &opt = r.opt;
    std::string v, address, rest;
    int n;
    if (opt == "--serial") {
        o.serial = true;
    } else if (opt == "--allow-any-address") {
        o.allow_any = true;
    } else if (opt == "--no-announce") {
        o.announce = false;
    } else if (opt == "--address" || opt == "--announce" || opt == "--announce-from") {
        if (!r.value(v)) return bad_usage("%s needs an address", opt);
        in_addr a{};
        if (!parse_addr(v, a)) return bad_usage("not an IPv4 address: %s", v);
        if (opt == "--address") {
            o.address = v;
            o.address_given = true;
        } else if (opt == "--announce")
            o.announce_to = v;
        else
            o.announce_from.push_back(v);
    } else if (opt == "--boards") {
        // The count must be 1 to 250; anything else, or a missing value, is a usage error.
        if (!r.value(v) || !parse_int(v, 1, 250, n))
            return bad_usage("--boards needs a count 1 to 250, not '%s'", v);
        o.boards = n;
        o.boards_given = true;
    } else if (opt == "--fault-board") {
        sim::fault_cfg::mode_t m;
        if (!r.value(v) || !split_address(v, address, rest) || !fault_mode(rest, m))
            return bad_usage("bad --fault-board (ADDRESS:MODE expected): %s", v);
        o.fault_board.emplace_back(address, m);
    } else if (opt == "--ftp") {
        if (!r.value(v) || v.empty()) return bad_usage("%s needs a directory", opt);
        o.ftp_dir = v;
    } else if (opt == "--ftp-break") {
        if (!r.value(v) || !parse_ftp_break(v, o.ftp_break_kind, o.ftp_break_bytes))
            return bad_usage("bad --ftp-break (kill:BYTES or cut:BYTES expected): %s", v);
    } else if (opt == "--ftp-break-board") {
        std::pair<std::string, long long> brk;
        if (!r.value(v) || !split_address(v, address, rest) ||
            !parse_ftp_break(rest, brk.first, brk.second))
            return bad_usage("bad --ftp-break-board (ADDRESS:KIND:BYTES expected): %s", v);
        o.ftp_break_board[address] = brk;
    } else {
        return NOT_MINE;
    }
    return 0;
}

// --update-status N,N,...: the statuses the board reports after an update, in turn.
int read_update_status(const std::string &v, sim::sim_ctx &ctx)
{
    // Cleared first, so a repeated --update-status replaces the list rather than extending it. An
    // empty value gives one empty item, which parse_int rejects.
    ctx.b.update_status.clear();
    int n;
    for (const std::string &t : split_list(v)) {
        if (!parse_int(t, 0, 255, n))
            return bad_usage("bad --update-status list (numbers 0 to 255): %s", v);
        ctx.b.update_status.push_back(n);
    }
    return 0;
}

// How every board misbehaves: chaos, faults, delays and scripted replies.
int read_behaviour_option(option_reader &r, options &o, sim::sim_ctx &ctx)
{
    const std::string &opt = r.opt;
    std::string v;
    int n;
    if (opt == "--chaos") {
        if (!r.value(v) || !parse_chaos(v, ctx.chaos))
            return bad_usage("--chaos needs SEED or SEED:PERCENT (0 to 100), not '%s'", v);
    } else if (opt == "--chaos-mix") {
        if (!r.value(v) || !parse_mix(v, ctx.chaos))
            return bad_usage("bad --chaos-mix (KIND[:WEIGHT],... expected): %s", v);
        o.mix_given = true;
    } else if (opt == "--chaos-late") {
        if (!r.value(v) || !parse_int(v, 0, 600000, n))
            return bad_usage("--chaos-late needs milliseconds, not '%s'", v);
        ctx.chaos.late_ms = n;
    } else if (opt == "--fault") {
        // fault_mode writes ctx.fault.mode only on a match.
        if (!r.value(v) || !fault_mode(v, ctx.fault.mode))
            return bad_usage("unknown fault mode: %s", v);
    } else if (opt == "--fault-fn") {
        if (!r.value(v) || !parse_int(v, 0, 255, n))
            return bad_usage("--fault-fn needs a function number 0 to 255, not '%s'", v);
        ctx.fault.fn = n;
    } else if (opt == "--delay") {
        if (!r.value(v) || !parse_int(v, 0, 600000, n))
            return bad_usage("--delay needs milliseconds, not '%s'", v);
        ctx.fault.delay_ms = n;
    } else if (opt == "--reboot-silence") {
        if (!r.value(v)) return bad_usage("%s needs seconds", opt);
        char *end = nullptr;
        // strtod allows fractions. For example, "1.5" becomes 1500 ms, and "0.25" gives 250.5 +
        // 0.5, which truncates to 250 ms.
        double seconds = strtod(v.c_str(), &end);
        if (v.empty() || *end || seconds < 0 || seconds > 600)
            return bad_usage("--reboot-silence needs seconds from 0 to 600, not '%s'", v);
        ctx.reboot_silence_ms = static_cast<int>(seconds * 1000 + 0.5);
    } else if (opt == "--reply") {
        if (!r.value(v)) return bad_usage("%s needs FN=SPEC", opt);
        size_t e = v.find('=');
        std::vector<sim::reply> seq;
        if (e == std::string::npos || !parse_int(v.substr(0, e), 0, 255, n) ||
            !sim::parse_reply_spec(v.substr(e + 1), seq))
            return bad_usage("bad --reply (FN=SPEC expected): %s", v);
        // A later --reply for the same function number replaces the earlier sequence.
        ctx.overrides[n] = sim::override_seq{seq, 0};
    } else if (opt == "--update-status") {
        if (!r.value(v)) return bad_usage("%s needs a list", opt);
        // Its result (0 or 2) is passed straight back to parse_options.
        return read_update_status(v, ctx);
    } else {
        return NOT_MINE;
    }
    return 0;
}

// Without --chaos-mix: the costly kinds (a full wait of the tool) rarely, the others often,
// and only the kinds the carrier can show.
void default_chaos_mix(const options &o, sim::chaos_cfg &c)
{
    // One weight per chaos kind, indexed by kind_t and copied whole into c.weight. The kinds the
    // chosen carrier cannot produce are zeroed afterwards. This runs whenever --chaos-mix is
    // absent, whether or not --chaos was given.
    const int defaults[sim::chaos_cfg::KINDS] = {0, 1, 1, 10, 10, 10, 10, 10, 10, 1, 1, 10};
    memcpy(c.weight, defaults, sizeof defaults);
    // Serial zeroes OTHERSRC and UDP zeroes STRAY; serial also zeroes CUT below.
    c.weight[o.serial ? sim::chaos_cfg::OTHERSRC : sim::chaos_cfg::STRAY] = 0;
    if (o.serial) c.weight[sim::chaos_cfg::CUT] = 0;
}

// Chaos and faults that the carrier cannot show, or that exclude each other.
int check_behaviour(const options &o, const sim::sim_ctx &ctx)
{
    // Runs after default_chaos_mix. A default mix therefore never trips these checks, while a
    // user-written --chaos-mix naming a kind the carrier cannot show is refused instead of
    // silently dropped.
    const sim::chaos_cfg &c = ctx.chaos;
    if (o.serial && c.weight[sim::chaos_cfg::CUT] > 0)
        return bad_usage("%s works only on UDP", "--chaos-mix cut");
    if (o.serial && c.weight[sim::chaos_cfg::OTHERSRC] > 0)
        return bad_usage("%s works only on UDP", "--chaos-mix othersrc");
    if (!o.serial && c.weight[sim::chaos_cfg::STRAY] > 0)
        return bad_usage("%s works only with --serial", "--chaos-mix stray");
    // Chaos is refused together with either --fault or any --fault-board.
    if (c.on && (ctx.fault.mode != sim::fault_cfg::NONE || !o.fault_board.empty()))
        return bad_usage("%s and --fault exclude each other", "--chaos");
    if (o.serial && o.boards > 1) return bad_usage("%s works only on UDP", "--boards");
    if (o.serial && !o.ftp_dir.empty()) return bad_usage("%s works only on UDP", "--ftp");
    // Either form of --ftp-break without --ftp is a usage error.
    if (o.ftp_dir.empty() && (!o.ftp_break_kind.empty() || !o.ftp_break_board.empty()))
        return bad_usage("%s needs --ftp", "--ftp-break");
    return 0;
}

bool is_board(const std::vector<std::string> &addrs, const std::string &address)
{
    // Compares binary addresses, not strings.
    for (const auto &b : addrs)
        if (make_sa(b, 0).sin_addr.s_addr == make_sa(address, 0).sin_addr.s_addr) return true;
    return false;
}

// Every address an option names is one of the boards, and inside the loopback range unless
// the user asks for more.
int check_addresses(const options &o)
{
    // Options that name a board are checked even with --allow-any-address. The loopback check
    // covers the board addresses always, and the announce target and sources only when
    // announcements are on.
    std::vector<std::string> addrs = board_addresses(o);
    for (const auto &fb : o.ftp_break_board)
        if (!is_board(addrs, fb.first))
            return bad_usage("--ftp-break-board names no simulated board: %s", fb.first);
    for (const auto &fb : o.fault_board)
        if (!is_board(addrs, fb.first))
            return bad_usage("--fault-board names no simulated board: %s", fb.first);
    if (o.allow_any) return 0;
    std::vector<std::string> all = addrs;
    if (o.announce) {
        all.push_back(o.announce_to);
        all.insert(all.end(), o.announce_from.begin(), o.announce_from.end());
    }
    for (const auto &s : all) {
        in_addr a{};
        // The result can be ignored here: board addresses come from inet_ntop, and the announce
        // addresses were validated when read or are the default.
        parse_addr(s, a);
        if (!is_loopback(a))
            return bad_usage("%s is outside 127.0.0.0/8; add --allow-any-address to use it", s);
    }
    return 0;
}

// 0: run; 1: help printed; 2: bad command line (message printed).
int parse_options(int argc, char **argv, options &o, sim::sim_ctx &ctx)
{
    // All options are read before any default or cross-check is applied, because those checks
    // depend on final values such as --serial, which may come after --chaos-mix.
    for (option_reader r(argc, argv); r.next();) {
        if (r.opt == "--help" || r.opt == "-h") {
            fputs(usage_text, stdout);
            return 1;
        }
        int rc = read_board_option(r, o);
        // Board options are tried first, then behaviour options. An option neither reader knows
        // ends parsing.
        if (rc == NOT_MINE) rc = read_behaviour_option(r, o, ctx);
        if (rc == NOT_MINE) return bad_usage("unknown option: %s", r.opt);
        if (rc != 0) return rc;
    }
    if (o.boards_given && !o.address_given) o.address = "127.0.0.2";
    // Must come before check_behaviour, which reads the final weights.
    if (!o.mix_given) default_chaos_mix(o, ctx.chaos);
    if (int rc = check_behaviour(o, ctx)) return rc;
    if (int rc = check_addresses(o)) return rc;
    // These two fault checks come after check_addresses, so an address error is reported first.
    if (ctx.fault.mode == sim::fault_cfg::SPLIT && !o.serial)
        return bad_usage("%s works only with --serial", "--fault split");
    if (ctx.fault.mode == sim::fault_cfg::OTHERSRC && o.serial)
        return bad_usage("%s works only on UDP", "--fault othersrc");
    return 0;
}

std::string sa_text(const sockaddr_in &sa)
{
    char t[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &sa.sin_addr, t, sizeof t);
    return std::string(t) + ":" + std::to_string(ntohs(sa.sin_port));
}

int udp_bound(const sockaddr_in &sa, std::string &err)
{
    // Non-blocking, so a recvfrom or sendto in the poll loop never stalls. Close-on-exec, so the
    // FTP child does not inherit the socket.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        err = strerror(errno);
        return -1;
    }
    // On failure err holds the strerror text, the socket is closed and -1 is returned.
    if (bind(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0) {
        err = strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

// The pty pair of --serial. The simulator keeps a slave descriptor open itself: without one
// the master reports a hang-up (and EIO) whenever the tool has not opened the terminal yet
// or has closed it to open it again.
bool open_pty(int &master, int &slave, std::string &path)
{
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
    char name[128];
    if (ptsname_r(master, name, sizeof name) != 0) return false;
    path = name;
    // If any step fails, master and slave keep whatever descriptors were already opened; close_all
    // closes those it finds non-negative.
    slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) return false;
    termios t{};
    // The settings are made through the slave but belong to the terminal. A program that opens the
    // path later starts from raw 115200 8N1 until it changes them itself.
    if (tcgetattr(slave, &t) != 0) return false;
    cfmakeraw(&t);
    // Clears character size, parity, two stop bits and hardware flow control, then sets 8 data
    // bits. CLOCAL ignores modem lines and CREAD enables the receiver.
    t.c_cflag &= static_cast<tcflag_t>(~(CSIZE | PARENB | CSTOPB | CRTSCTS));
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    if (tcsetattr(slave, TCSANOW, &t) != 0) return false;
    // Only the master is non-blocking, so reads and writes on it in the poll loop return at once.
    // The slave is kept open but never read or written here.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    return true;
}

// One reply waiting in the queue. dest is zero on the serial line. foreign picks the chaos foreign
// socket and takes precedence over other_src, which picks the board's neighbour socket.
// before_next lets send_before_next send it early.
struct pending {
    std::vector<uint8_t> bytes;
    sockaddr_in dest;
    bool other_src, foreign, before_next;
};

// One simulated board: its model and faults, and the sockets it serves and speaks from.
struct board_srv {
    // Copied from the prototype context in main, then given its own tag, name, MAC byte, dice and
    // fault mode.
    sim::sim_ctx ctx;
    std::string address;
    int ctl = -1;               // control service, ADDRESS:3100
    int other = -1;             // source of the othersrc fault
    int announcer = -1;         // source of its announcements
    pid_t ftp_pid = -1;         // its FTP server
    std::string ftp_break_kind; // how its FTP server breaks each store; empty: it does not
    long long ftp_break_bytes = 0;
};

// Everything the poll loop serves: the boards or the serial line, extra announcers, the
// replies waiting for their time.
struct server {
    options o;
    std::vector<board_srv> boards;
    std::vector<int> extra_announcers; // --announce-from
    int foreign = -1;                  // the chaos mode's other board, FOREIGN_ADDRESS
    sockaddr_in announce_dest{};
    int master = -1, slave = -1, sigfd = -1;
    // Keyed by due time in monotonic milliseconds. Pieces with the same due time stay in insertion
    // order, because a multimap inserts equal keys after existing ones. Each value holds a board
    // index and its reply.
    std::multimap<long long, std::pair<size_t, pending>> queue; // by due time: board, reply
    // serial_in collects bytes until serial_take_frame finds a whole request. serial_out holds
    // reply bytes not yet written to the master.
    std::vector<uint8_t> serial_in, serial_out;
    // Time of the last serial read; the frame time-out counts from it.
    long long serial_last_rx = 0;
    // Monotonic time of the next announcement, advanced by announce_if_due.
    long long next_announce = 0;
};

int block_signals()
{
    // SIGINT and SIGTERM are blocked and read through the returned signalfd, so a stop request is
    // seen by poll rather than interrupting the loop. Children inherit this mask, which spawn_ftp
    // clears again.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGTERM);
    sigprocmask(SIG_BLOCK, &sigs, nullptr);
    return signalfd(-1, &sigs, SFD_CLOEXEC);
}

// The next address of the same network (the one before for x.x.x.255).
sockaddr_in neighbour(const sockaddr_in &sa)
{
    uint32_t a = ntohl(sa.sin_addr.s_addr);
    sockaddr_in osa = sa;
    osa.sin_addr.s_addr = htonl((a & 0xFF) == 0xFF ? a - 1 : a + 1);
    return osa;
}

// Binds every board's control socket (all of them before any othersrc socket, which falls
// back to any port when its neighbour's address is a board too), or creates the pty.
// Returns the first stdout line, empty on failure (message printed).
std::string open_carrier(server &s)
{
    std::string err, first_line;
    if (s.o.serial) {
        if (!open_pty(s.master, s.slave, first_line)) {
            fprintf(stderr, "orvel-sim: cannot create a pseudo-terminal: %s\n", strerror(errno));
            return "";
        }
        return first_line;
    }
    for (auto &b : s.boards) {
        sockaddr_in sa = make_sa(b.address, CONTROL_PORT);
        b.ctl = udp_bound(sa, err);
        if (b.ctl < 0) {
            fprintf(stderr, "orvel-sim: cannot bind %s: %s\n", sa_text(sa).c_str(), err.c_str());
            return "";
        }
        if (first_line.empty()) first_line = "udp " + sa_text(sa);
    }
    // Every board was copied from the same prototype chaos settings, so board 0's weights stand
    // for all boards. One foreign socket serves the whole fleet.
    const sim::chaos_cfg &chaos = s.boards[0].ctx.chaos;
    if (chaos.on && chaos.weight[sim::chaos_cfg::OTHERSRC] > 0) {
        // Port 3100 as a board would use, any port when that is taken (a board of the fleet).
        sockaddr_in fsa = make_sa(FOREIGN_ADDRESS, CONTROL_PORT);
        s.foreign = udp_bound(fsa, err);
        if (s.foreign < 0) {
            fsa.sin_port = 0;
            s.foreign = udp_bound(fsa, err);
        }
        if (s.foreign < 0) {
            fprintf(stderr, "orvel-sim: cannot bind %s for the chaos mode: %s\n", FOREIGN_ADDRESS,
                    err.c_str());
            return "";
        }
    }
    for (auto &b : s.boards) {
        // Covers boards given othersrc by --fault as well as by --fault-board.
        if (b.ctx.fault.mode != sim::fault_cfg::OTHERSRC) continue;
        sockaddr_in osa = neighbour(make_sa(b.address, CONTROL_PORT));
        b.other = udp_bound(osa, err);
        if (b.other < 0) {
            osa.sin_port = 0;
            b.other = udp_bound(osa, err);
        }
        if (b.other < 0) {
            fprintf(stderr, "orvel-sim: cannot bind %s for othersrc: %s\n", sa_text(osa).c_str(),
                    err.c_str());
            return "";
        }
    }
    return first_line;
}

int announce_socket(const std::string &from)
{
    std::string err;
    // Binds port 0 on the board's address, so announcements leave from that address and an
    // ephemeral port.
    int fd = udp_bound(make_sa(from, 0), err);
    if (fd < 0)
        fprintf(stderr, "orvel-sim: cannot bind %s for announcements: %s\n", from.c_str(),
                err.c_str());
    return fd;
}

bool start_announcers(server &s)
{
    // Set even with --no-announce. next_announce becomes now, so the first datagram goes out on
    // the loop's first pass.
    s.announce_dest = make_sa(s.o.announce_to, ANNOUNCE_PORT);
    if (!s.o.announce) return true;
    for (auto &b : s.boards)
        if ((b.announcer = announce_socket(b.address)) < 0) return false;
    for (const auto &f : s.o.announce_from) {
        int fd = announce_socket(f);
        if (fd < 0) return false;
        s.extra_announcers.push_back(fd);
    }
    s.next_announce = sim::mono_ms();
    return true;
}

void announce_if_due(server &s, long long now)
{
    if (!s.o.announce || now < s.next_announce) return;
    // The return value of sendto is ignored, so a failed announcement is neither logged nor
    // retried.
    auto send_one = [&s](int fd, const std::string &text) {
        sendto(fd, text.data(), text.size(), 0,
               reinterpret_cast<const sockaddr *>(&s.announce_dest), sizeof s.announce_dest);
    };
    for (const auto &b : s.boards)
        send_one(b.announcer, "orvel-sim " + b.address);
    // The extra announcers are boards that only announce; they speak for the first board.
    for (int fd : s.extra_announcers)
        send_one(fd, "orvel-sim " + s.boards[0].address);
    // Keeps a fixed cadence, but after a stall it restarts from now instead of sending a burst.
    // For example, with next 2000 and now 4500, adding 1000 gives 3000 ≤ 4500, so the next time
    // becomes 5500.
    s.next_announce += ANNOUNCE_PERIOD_MS;
    if (s.next_announce <= now) s.next_announce = now + ANNOUNCE_PERIOD_MS;
}

void send_one(server &s, const board_srv &b, const pending &p)
{
    // Serial replies are only appended here; flush_serial writes them when the loop next runs.
    if (s.o.serial) {
        s.serial_out.insert(s.serial_out.end(), p.bytes.begin(), p.bytes.end());
        return;
    }
    // The socket fixes the source address the tool sees. Send errors are logged and the reply is
    // dropped.
    int fd = p.foreign ? s.foreign : p.other_src ? b.other : b.ctl;
    if (sendto(fd, p.bytes.data(), p.bytes.size(), 0, reinterpret_cast<const sockaddr *>(&p.dest),
               sizeof p.dest) < 0)
        fprintf(stderr, "sim: send to %s failed: %s\n", sa_text(p.dest).c_str(), strerror(errno));
}

void send_due(server &s, long long now)
{
    // Sends every piece due at or before now, earliest first, and removes each one after sending.
    while (!s.queue.empty() && s.queue.begin()->first <= now) {
        send_one(s, s.boards[s.queue.begin()->second.first], s.queue.begin()->second.second);
        s.queue.erase(s.queue.begin());
    }
}

// A late reply goes out at the latest when the next request to its board arrives: the tool
// has given up waiting by then, and the reply is as stale as it will ever be.
void send_before_next(server &s, size_t board)
{
    // Only pieces of this board that are marked before_next leave early; all others keep their due
    // time. Callers run this before handling the new request, so the stale reply precedes the new
    // answer.
    for (auto it = s.queue.begin(); it != s.queue.end();) {
        if (it->second.first == board && it->second.second.before_next) {
            send_one(s, s.boards[board], it->second.second);
            it = s.queue.erase(it);
        } else {
            ++it;
        }
    }
}

void flush_serial(server &s, long long now)
{
    if (!s.serial_out.empty()) {
        // One write per loop pass. A partial write removes only the bytes written, and a failed
        // write (for example EAGAIN, or EIO with no reader) keeps them all.
        ssize_t k = write(s.master, s.serial_out.data(), s.serial_out.size());
        if (k > 0) s.serial_out.erase(s.serial_out.begin(), s.serial_out.begin() + k);
        // Nobody reads the line: keep at most 64 KiB rather than grow without end.
        if (s.serial_out.size() > 65536) {
            fprintf(stderr, "sim: serial output not read, %zu bytes dropped\n",
                    s.serial_out.size());
            s.serial_out.clear();
        }
    }
    // Example: bytes last read at 7000 and still no whole frame at 8000 means 8000 − 7000 ≥ 1000,
    // so they are dropped.
    if (!s.serial_in.empty() && now - s.serial_last_rx >= SERIAL_FRAME_TIMEOUT_MS) {
        fprintf(stderr, "sim: incomplete request dropped after %d ms (%zu bytes)\n",
                SERIAL_FRAME_TIMEOUT_MS, s.serial_in.size());
        s.serial_in.clear();
    }
}

// Poll time-out until the next announcement, delayed reply or serial frame time-out.
int next_timeout(const server &s, long long now)
{
    // -1 means "nothing scheduled" and lets poll wait indefinitely. Example: now 5000,
    // announcement 5300, queue head 5100 gives a 100 ms time-out. A time already past gives 0.
    long long wake = -1;
    auto earliest = [&wake](long long t) {
        if (wake < 0 || t < wake) wake = t;
    };
    if (s.o.announce) earliest(s.next_announce);
    if (!s.queue.empty()) earliest(s.queue.begin()->first);
    if (!s.serial_in.empty()) earliest(s.serial_last_rx + SERIAL_FRAME_TIMEOUT_MS);
    return wake < 0 ? -1 : static_cast<int>(wake > now ? wake - now : 0);
}

void queue_replies(server &s, size_t board, long long now, std::vector<sim::out_piece> pieces,
                   const sockaddr_in &dest)
{
    // Each piece is scheduled at now plus its own delay, independently of the others. Its bytes
    // are moved out of the by-value vector.
    for (auto &piece : pieces)
        s.queue.emplace(now + piece.delay_ms,
                        std::make_pair(board, pending{std::move(piece.bytes), dest, piece.other_src,
                                                      piece.foreign, piece.before_next}));
}

void read_serial(server &s, unsigned char *buf, size_t size, long long now)
{
    // One read per readiness event. Every whole frame in the buffer is handled in the loop below,
    // and leftover bytes wait for the next read or the time-out.
    ssize_t k = read(s.master, buf, size);
    if (k <= 0) return;
    s.serial_in.insert(s.serial_in.end(), buf, buf + k);
    s.serial_last_rx = now;
    std::vector<uint8_t> frame;
    while (sim::serial_take_frame(s.serial_in, frame)) {
        // Board 0 only: check_behaviour refuses --serial together with several boards. dest stays
        // zero because send_one ignores it on the serial line.
        send_before_next(s, 0);
        queue_replies(s, 0, now, sim::handle_request(s.boards[0].ctx, frame.data(), frame.size()),
                      sockaddr_in{});
    }
}

void read_udp(server &s, size_t board, unsigned char *buf, size_t size, long long now)
{
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    ssize_t k =
        recvfrom(s.boards[board].ctl, buf, size, 0, reinterpret_cast<sockaddr *>(&from), &fl);
    // An empty datagram (k == 0) is still passed to handle_request; only a failed receive is
    // skipped. Replies go to the sender's address and port.
    if (k < 0) return;
    send_before_next(s, board);
    queue_replies(s, board, now,
                  sim::handle_request(s.boards[board].ctx, buf, static_cast<size_t>(k)), from);
}

// An error condition stays reported until cleared: clear it (UDP) or wait a little
// (terminal) instead of polling in a tight loop.
void clear_error(const server &s, int fd)
{
    // A pty hang-up stays reported while nobody holds the line, so a 50 ms sleep caps the busy
    // loop. Reading SO_ERROR clears a socket's pending error.
    if (s.o.serial) {
        usleep(50000);
    } else {
        int e = 0;
        socklen_t el = sizeof e;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &el);
    }
}

// Declared ahead because restart_dead_ftp, which runs in the poll loop, needs it before its
// definition.
bool start_one_ftp(board_srv &b);

// A board's FTP server that --ftp-break killed is started again, as a board
// would restart its service.
bool ftp_breaks_by_kill(const server &s)
{
    // Decides once, at the start of serve, whether the loop must reap and restart FTP children.
    for (const auto &b : s.boards)
        if (b.ftp_break_kind == "kill") return true;
    return false;
}

void restart_dead_ftp(server &s)
{
    for (auto &b : s.boards) {
        // waitpid with WNOHANG reaps a child that has exited and leaves a running one alone.
        // start_one_ftp then blocks for up to 10 s, and nothing else is served meanwhile. If fork
        // fails, ftp_pid stays -1 and the board is never tried again.
        if (b.ftp_pid <= 0 || waitpid(b.ftp_pid, nullptr, WNOHANG) != b.ftp_pid) continue;
        b.ftp_pid = -1;
        if (start_one_ftp(b)) fprintf(stderr, "%sftp: server started again\n", b.ctx.b.tag.c_str());
    }
}

// The poll loop: until SIGINT or SIGTERM (0), or a failed poll (1).
int serve(server &s)
{
    // 64 KiB holds any UDP datagram. It is static, so it is not on the stack.
    static unsigned char buf[65536];
    const bool watch_ftp = ftp_breaks_by_kill(s);
    for (;;) {
        long long now = sim::mono_ms();
        if (watch_ftp) restart_dead_ftp(s);
        announce_if_due(s, now);
        send_due(s, now);
        if (s.o.serial) flush_serial(s, now);

        // The signalfd is always index 0, so UDP board i sits at index i + 1. The reading loop
        // relies on this mapping.
        std::vector<pollfd> p{{s.sigfd, POLLIN, 0}};
        if (s.o.serial)
            p.push_back(
                {s.master, static_cast<short>(POLLIN | (s.serial_out.empty() ? 0 : POLLOUT)), 0});
        else
            for (const auto &b : s.boards)
                p.push_back({b.ctl, POLLIN, 0});
        int timeout = next_timeout(s, now);
        // With kill breaks on, the loop wakes at least every 100 ms, so a killed FTP server is
        // restarted promptly.
        if (watch_ftp && (timeout < 0 || timeout > 100)) timeout = 100;
        int n = poll(p.data(), p.size(), timeout);
        if (n < 0) {
            if (errno == EINTR) continue;
            fprintf(stderr, "orvel-sim: poll: %s\n", strerror(errno));
            return 1;
        }
        // The signal is checked before any reads, so a stop wins over requests that arrive at the
        // same moment.
        if (p[0].revents & POLLIN) {
            signalfd_siginfo si{};
            ssize_t k = read(s.sigfd, &si, sizeof si);
            (void)k;
            fprintf(stderr, "sim: stopped by signal %u\n", si.ssi_signo);
            return 0;
        }
        // Re-read after poll, so replies are scheduled from the time the request was actually
        // read.
        now = sim::mono_ms();
        for (size_t i = 1; i < p.size(); i++) {
            if (!(p[i].revents & POLLIN)) {
                if (p[i].revents & (POLLERR | POLLHUP | POLLNVAL)) clear_error(s, p[i].fd);
                continue;
            }
            if (s.o.serial)
                read_serial(s, buf, sizeof buf, now);
            else
                read_udp(s, i - 1, buf, sizeof buf, now);
        }
    }
}

// Debian's pyftpdlib on ADDRESS:21 with the board's factory account, storing into home;
// with a break KIND other than "none", every store breaks once BYTES bytes have come.
const char ftp_script[] =
    "import os, signal, sys, logging\n"
    "from pyftpdlib.authorizers import DummyAuthorizer\n"
    "from pyftpdlib.handlers import FTPHandler, DTPHandler\n"
    "from pyftpdlib.servers import FTPServer\n"
    "logging.disable(logging.CRITICAL)\n"
    "address, home, kind, at, tag = sys.argv[1:6]\n"
    "at = int(at)\n"
    "a = DummyAuthorizer()\n"
    "a.add_user('root', 'vtpk', home, perm='elradfmwMT')\n"
    "FTPHandler.authorizer = a\n"
    "class Breaking(DTPHandler):\n"
    "    def handle_read(self):\n"
    "        DTPHandler.handle_read(self)\n"
    "        if not self.receive or self.tot_bytes_received < at or self._closed:\n"
    "            return\n"
    "        if self.file_obj is not None:\n"
    "            self.file_obj.flush()\n"
    "        name = os.path.basename(self.file_obj.name) if self.file_obj else '?'\n"
    "        sys.stderr.write('%sftp: store of %s broken (%s) at %d bytes\\n'\n"
    "                         % (tag, name, kind, self.tot_bytes_received))\n"
    "        sys.stderr.flush()\n"
    "        if kind == 'kill':\n"
    "            os.kill(os.getpid(), signal.SIGKILL)\n"
    "        self.cmd_channel.close()\n"
    "    handle_read_event = handle_read\n"
    "if kind != 'none':\n"
    "    FTPHandler.dtp_handler = Breaking\n"
    "FTPServer((address, 21), FTPHandler).serve_forever()\n";

bool ftp_accepts(const std::string &address)
{
    // A blocking TCP connect to port 21; success means the server is listening. The connection is
    // closed at once.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in sa = make_sa(address, 21);
    bool ok = connect(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) == 0;
    close(fd);
    return ok;
}

// Starts the board's FTP server; false when no process could be made.
bool spawn_ftp(board_srv &b)
{
    const std::string kind = b.ftp_break_kind.empty() ? "none" : b.ftp_break_kind;
    const std::string at = std::to_string(b.ftp_break_bytes);
    // The arguments are built before fork, so the child only has to exec.
    b.ftp_pid = fork();
    if (b.ftp_pid == 0) {
        // The server ends with the simulator, even when that is killed outright.
        sigset_t none;
        sigemptyset(&none);
        // The mask inherited from block_signals would survive exec and hold back SIGTERM, both the
        // one sent by close_all and the one from PR_SET_PDEATHSIG.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        int devnull = open("/dev/null", O_RDWR);
        // Only stdin and stdout go to /dev/null; stderr is kept, so the script's break messages
        // land in the simulator's log.
        dup2(devnull, 0);
        dup2(devnull, 1);
        // Debian's python3: the one on PATH may lack the distribution's modules.
        execl("/usr/bin/python3", "python3", "-c", ftp_script, b.address.c_str(),
              b.ctx.b.ftp_home.c_str(), kind.c_str(), at.c_str(), b.ctx.b.tag.c_str(),
              static_cast<char *>(nullptr));
        fprintf(stderr, "orvel-sim: cannot run /usr/bin/python3: %s\n", strerror(errno));
        // _exit skips the parent's atexit handlers and buffered stdio in the child.
        _exit(127);
    }
    if (b.ftp_pid < 0) {
        fprintf(stderr, "orvel-sim: fork: %s\n", strerror(errno));
        return false;
    }
    return true;
}

// Waits until the board's FTP server accepts connections; false when it does not within 10 s.
bool ftp_ready(const board_srv &b)
{
    // Tries a connection every 20 ms for up to 10 s. It gives up early when waitpid shows the
    // child has already exited, which also reaps that child.
    const long long deadline = sim::mono_ms() + 10000;
    while (!ftp_accepts(b.address)) {
        if (sim::mono_ms() > deadline || waitpid(b.ftp_pid, nullptr, WNOHANG) == b.ftp_pid) {
            fprintf(stderr, "orvel-sim: the FTP server of %s did not start\n", b.address.c_str());
            return false;
        }
        usleep(20000);
    }
    return true;
}

bool start_one_ftp(board_srv &b)
{
    return spawn_ftp(b) && ftp_ready(b);
}

// One FTP server per board, each on its own address, uploads in DIR/ADDRESS. Returns once
// every server accepts connections, false when one does not within 10 s.
bool start_ftp(server &s)
{
    if (s.o.ftp_dir.empty()) return true;
    // mkdir results are ignored, so existing directories are reused. A directory that cannot be
    // made surfaces later as an FTP start failure or an empty upload area.
    mkdir(s.o.ftp_dir.c_str(), 0755);
    for (auto &b : s.boards) {
        b.ctx.b.ftp_home = s.o.ftp_dir + "/" + b.address;
        mkdir(b.ctx.b.ftp_home.c_str(), 0755);
        // The board's own file system has /management; the tool makes update_files in it.
        mkdir((b.ctx.b.ftp_home + "/management").c_str(), 0755);
        b.ftp_break_kind = s.o.ftp_break_kind;
        b.ftp_break_bytes = s.o.ftp_break_bytes;
        // A per-board entry whose address parses to this board's address replaces the global break
        // settings.
        for (const auto &fb : s.o.ftp_break_board)
            if (make_sa(fb.first, 0).sin_addr.s_addr == make_sa(b.address, 0).sin_addr.s_addr) {
                b.ftp_break_kind = fb.second.first;
                b.ftp_break_bytes = fb.second.second;
            }
        // Every server is spawned before any is waited for, so the startups overlap instead of
        // adding up.
        if (!spawn_ftp(b)) return false;
    }
    for (const auto &b : s.boards)
        if (!ftp_ready(b)) return false;
    return true;
}

void close_all(server &s)
{
    // Each FTP child gets SIGTERM and is waited for, so none is left behind. The descriptor fields
    // are checked for ≥ 0, so a setup that stopped partway is also closed safely.
    for (auto &b : s.boards)
        if (b.ftp_pid > 0) {
            kill(b.ftp_pid, SIGTERM);
            waitpid(b.ftp_pid, nullptr, 0);
        }
    for (auto &b : s.boards)
        for (int fd : {b.ctl, b.other, b.announcer})
            if (fd >= 0) close(fd);
    for (int fd : s.extra_announcers)
        close(fd);
    for (int fd : {s.master, s.slave, s.sigfd, s.foreign})
        if (fd >= 0) close(fd);
}

} // namespace

int main(int argc, char **argv)
{
    // Line-buffered stderr keeps each log line whole when several processes share the stream.
    setvbuf(stderr, nullptr, _IOLBF, 0);
    // A write to a closed pipe or socket then returns an error instead of killing the simulator.
    signal(SIGPIPE, SIG_IGN);

    server s;
    sim::sim_ctx proto;
    // proto collects the behaviour options once; every board starts as a copy of it.
    int rc = parse_options(argc, argv, s.o, proto);
    if (rc == 1) return 0;
    if (rc != 0) return rc;
    sim::board_init(proto.b);
    // Set on the prototype before the copies are made, so every board knows its carrier.
    proto.serial = s.o.serial;
    std::vector<std::string> addrs = board_addresses(s.o);
    for (size_t i = 0; i < addrs.size(); i++) {
        board_srv b;
        b.ctx = proto;
        b.address = addrs[i];
        if (addrs.size() > 1) {
            // Each board of a fleet tells itself apart: name, MAC addresses, log lines.
            b.ctx.b.tag = "[" + b.address + "] ";
            b.ctx.b.board_name = "orvel-sim-" + std::to_string(i + 1);
            // The fifth byte of each MAC becomes the board's index. For example, the second board
            // of a fleet gets 1 there.
            for (auto &mac : b.ctx.b.mac)
                mac[4] = static_cast<uint8_t>(i);
        }
        // Each board of a fleet throws its own dice.
        if (b.ctx.chaos.on) b.ctx.chaos.rng += i * 0x632BE59BD9B4E019ull;
        for (const auto &fb : s.o.fault_board)
            if (make_sa(fb.first, 0).sin_addr.s_addr == make_sa(b.address, 0).sin_addr.s_addr)
                b.ctx.fault.mode = fb.second;
        s.boards.push_back(b);
    }

    // Blocked before start_ftp forks, so the children start from a known mask, and before serving,
    // so no stop request is lost.
    s.sigfd = block_signals();
    std::string first_line = open_carrier(s);
    // Any setup failure closes what was opened and exits with 1, before anything is printed to
    // stdout.
    if (first_line.empty() || !start_announcers(s) || !start_ftp(s)) {
        close_all(s);
        return 1;
    }
    // The stdout lines appear only once every socket, pty, announcer and FTP server is ready. A
    // reader can act on the first line at once.
    if (s.o.serial)
        printf("%s\n", first_line.c_str());
    else
        for (const auto &b : s.boards)
            printf("udp %s:%d\n", b.address.c_str(), CONTROL_PORT);
    // stdout may be a pipe and therefore fully buffered; the flush makes the lines visible before
    // the loop starts.
    fflush(stdout);
    // serve returns 0 after SIGINT or SIGTERM and 1 after a failed poll, and that becomes the exit
    // status after cleanup.
    rc = serve(s);
    close_all(s);
    return rc;
}
