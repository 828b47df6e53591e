// Chaos soak: the real tool runs a long script of read commands against a simulator that, at
// random but seeded, answers late, twice (the copy at once, or 20 to 80 ms later, into the
// next exchange), 0.3 s late, with a NAK, first for another function, first with the record
// of another mux, first from a stranger, not at all, (UDP) cut short, or (serial) with noise
// around the frame. The simulator changes every
// value with every request and logs the reply it would have sent, so each value the tool
// prints is checked against the board's true answer to that very request: it must be exactly
// that, or the tool must say that the request failed. A value belonging to another request,
// or any other value, is a wrong answer, and one wrong answer fails the soak.
//
// The update soak does the same for firmware uploads: a fleet of simulated boards whose FTP
// servers, at random but seeded, are killed or cut off somewhere in the store, or keep
// working. A board the tool reports as updated must hold the whole image and have been asked
// to install it; any other board must be reported failed and never asked to install.
//
// ORVEL_SOAK_SEED and ORVEL_SOAK_EXCHANGES replace the seed and the number of commands.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "cli_run.h"
#include "harness.h"

namespace
{

struct merged_run {
    std::string text; // stdout and stderr as they came, in one stream
    bool timed_out = false;
};

// orvel-test with the script file on stdin and stdout and stderr on one pipe, so that every
// line stays in order behind the echo of the statement that printed it.
merged_run run_merged(const std::string &script_path, int timeout_ms)
{
    merged_run r;
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return r;
    pid_t pid = fork();
    if (pid == 0) {
        int in = open(script_path.c_str(), O_RDONLY);
        dup2(in, 0);
        dup2(p[1], 1);
        dup2(p[1], 2);
        execl(ORVEL_BIN_DIR "/orvel-test", "orvel-test", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(p[1]);
    const long long deadline = now_ms() + timeout_ms;
    for (;;) {
        long long left = deadline - now_ms();
        if (left <= 0) {
            r.timed_out = true;
            break;
        }
        pollfd pf{p[0], POLLIN, 0};
        int n = poll(&pf, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) continue;
        char buf[8192];
        ssize_t k = read(p[0], buf, sizeof buf);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        r.text.append(buf, static_cast<size_t>(k));
    }
    if (r.timed_out) kill(pid, SIGKILL);
    int st;
    waitpid(pid, &st, 0);
    close(p[0]);
    return r;
}

// The tool's text for a version number.
std::string version_text(int32_t v)
{
    auto d = [v](int n) {
        long long p = 1;
        for (int i = 0; i < n; i++)
            p *= 10;
        return static_cast<int>((v / p) % 10);
    };
    std::string s;
    int sum = 0;
    bool newer = false;
    sum += d(5);
    if (sum > 0) {
        newer = true;
        s += std::to_string(d(5)) + ".";
    }
    sum += d(4);
    if (sum > 0) s += std::to_string(d(4)) + ".";
    s += std::to_string(d(3)) + "." + std::to_string(d(2)) + ".";
    int minor = v % 100;
    if (!newer)
        s += std::to_string(d(1)) + "." + std::to_string(d(0));
    else
        s += (minor <= 9 ? "0" : "") + std::to_string(minor);
    return s;
}

// The read commands of the script, in a round where neighbours are always different
// functions: a reply that comes too late for one command is then never the right function
// for the next, and the tool can tell it apart.
struct command_kind {
    int fn;
    const char *name;
    bool takes_mux;
    std::regex value; // the line that shows the value
};

const std::vector<command_kind> &kinds()
{
    static const std::vector<command_kind> k = {
        {10, "gdate", false,
         std::regex(R"(date\[(\d+)/(\d+)/(\d+)\] : time\[(\d+):(\d+):(\d+)\])")},
        {50, "gfrmrate", true,
         std::regex(R"(get frate mux\(-?\d+\),mode\((-?\d+)\),time_laps\((-?\d+)\))")},
        {11, "gversion", false, std::regex(R"(version\[([^\]]*)\])")},
        {48, "gencqialty", true,
         std::regex(R"(get_encq mux\(-?\d+\) mode\((-?\d+)\) bitrate\((-?\d+)\) gop\((-?\d+)\))")},
    };
    return k;
}

const command_kind *kind_of(int fn)
{
    for (const auto &k : kinds())
        if (k.fn == fn) return &k;
    return nullptr;
}

// A value as the tool shows it, from the regex groups of its line.
std::string shown_value(const std::smatch &m)
{
    std::string s;
    for (size_t i = 1; i < m.size(); i++)
        s += (i > 1 ? " " : "") + m[i].str();
    return s;
}

// The same text made from the reply the board would have sent; empty when that reply holds
// no such value (a NAK, or a reply without a payload).
std::string true_value(int fn, const Bytes &msg)
{
    Bytes p = payload_of(msg);
    if (msg.size() < 2 || msg[1] != fn) return "";
    auto n = [](int x) { return std::to_string(x); };
    switch (fn) {
    case 10:
        if (p.size() < 6) return "";
        return n(p[3]) + " " + n(p[4]) + " " + n(p[5] + 1900) + " " + n(p[0]) + " " + n(p[1]) +
               " " + n(p[2]);
    case 11:
        if (p.size() < 4) return "";
        return version_text(static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 |
                                                 static_cast<uint32_t>(p[3]) << 24));
    case 50:
        if (p.size() < 3) return "";
        return n(p[1]) + " " + n(p[2]);
    case 48:
        if (p.size() < 5) return "";
        return n(p[1]) + " " + n(p[2] | p[3] << 8) + " " + n(p[4]);
    }
    return "";
}

struct request {
    unsigned long seq;
    int fn;
    std::string kind;
    std::string value; // the true value, as the tool would show it
};

std::vector<request> chaos_requests(const SimProcess &sim)
{
    std::vector<request> out;
    for (const auto &l : sim.log()) {
        unsigned long seq;
        int fn, at = 0;
        char kind[16];
        if (sscanf(l.c_str(), "chaos %lu fn %d %15s true %n", &seq, &fn, kind, &at) == 3 && at > 0)
            out.push_back({seq, fn, kind, true_value(fn, bytes(l.c_str() + at))});
    }
    return out;
}

// Lines that say plainly that a command did not get its answer.
const std::regex failure_words(
    "fail|nak|no answer|no reply|not answer|did not|silen|error|ack without|wrong|refus|"
    "time.?out|no response|unanswered|stale|mismatch|invalid",
    std::regex::icase);

struct soak_counts {
    int exchanges = 0, right = 0, failures = 0, wrong = 0, unreported = 0;
    std::map<std::string, std::map<std::string, int>> by_kind; // chaos kind -> verdict -> count
    std::map<std::string, int> wrong_kinds;                    // kind of wrong answer -> count
    std::vector<std::string> examples;
};

void run_soak(const std::vector<std::string> &sim_args, const std::string &select_line,
              int default_exchanges)
{
    const char *seed_env = getenv("ORVEL_SOAK_SEED");
    const char *count_env = getenv("ORVEL_SOAK_EXCHANGES");
    const std::string seed = seed_env && *seed_env ? seed_env : "20261213";
    const int exchanges = count_env && atoi(count_env) > 0 ? atoi(count_env) : default_exchanges;

    std::vector<std::string> args = sim_args;
    // The kinds that cost the tool a full wait (silent, late, cut) rarely, to keep the run
    // short.
    const bool serial = select_line.empty();
    args.insert(args.end(),
                {"--no-announce", "--chaos", seed + ":30", "--chaos-mix",
                 std::string("silent:1,late:1,dup:12,nak:12,otherfn:12,dupnext:12,slow:4,"
                             "otherindex:12,") +
                     (serial ? "stray:12" : "othersrc:12,cut:2")});
    SimProcess sim(args);
    ASSERT_TRUE(sim.ok());

    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string script_path = dir.path + "/soak.txt";
    std::vector<std::string> commands;
    std::vector<int> fns;
    {
        std::ofstream script(script_path);
        script << (serial ? "uart_select \"" + sim.first_line + "\"" : select_line) << "\n";
        // A script has no echo: a marker line shown before each command
        // separates the commands' outputs.
        script << "step = 0\n";
        for (int i = 0; i < exchanges; i++) {
            const command_kind &k = kinds()[static_cast<size_t>(i) % kinds().size()];
            std::string c = k.name;
            if (k.takes_mux) c += " " + std::to_string(i / 4 % 8);
            commands.push_back(c);
            fns.push_back(k.fn);
            script << "step\n" << c << "\n";
        }
    }
    const long long t0 = now_ms();
    merged_run run = run_merged(script_path, 220000);
    const long long took = now_ms() - t0;
    sim.wait_requests(static_cast<size_t>(exchanges), 2000);
    std::vector<request> reqs = chaos_requests(sim);

    // The output of each command: the lines after its marker, up to the next marker.
    const std::string marker = "step = 0x0 (0)";
    std::vector<std::vector<std::string>> segments;
    size_t next_cmd = 0;
    for (const auto &line : split_lines(run.text)) {
        if (line.compare(0, marker.size(), marker) == 0) {
            ASSERT_LT(next_cmd, commands.size()) << "unexpected marker: " << line;
            segments.emplace_back();
            next_cmd++;
            continue;
        }
        if (!segments.empty()) segments.back().push_back(line);
    }

    // Which values belong to which request, to name a shifted answer.
    std::map<std::string, size_t> owner; // "fn value" -> index in reqs
    for (size_t r = 0; r < reqs.size(); r++)
        if (!reqs[r].value.empty())
            owner.emplace(std::to_string(reqs[r].fn) + " " + reqs[r].value, r);

    soak_counts n;
    size_t r = 0; // next request of the simulator's log
    for (size_t i = 0; i < segments.size(); i++) {
        const command_kind &k = *kind_of(fns[i]);
        // The request of this command: the next one logged, of its function (neighbouring
        // commands differ in function, so a command that sent nothing is seen as such).
        const request *req = nullptr;
        if (r < reqs.size() && reqs[r].fn == k.fn) req = &reqs[r++];
        std::vector<std::string> shown;
        bool failure_said = false;
        for (const auto &l : segments[i]) {
            std::smatch m;
            if (std::regex_search(l, m, k.value)) {
                shown.push_back(shown_value(m));
                // The result in front of the value line: -1 says the command failed.
                if (l.compare(0, 5, "-1 = ") == 0) failure_said = true;
            } else if (std::regex_search(l, failure_words))
                failure_said = true;
        }
        const std::string chaos = req ? req->kind : "no request";
        std::string verdict;
        n.exchanges++;
        if (shown.empty()) {
            verdict = failure_said ? "failure" : "unreported";
            (failure_said ? n.failures : n.unreported)++;
        } else {
            bool all_right = req && !req->value.empty();
            for (const auto &v : shown)
                all_right = all_right && v == req->value;
            if (all_right) {
                verdict = "right";
                n.right++;
            } else {
                verdict = "wrong";
                n.wrong++;
                std::string what = "a value of no request", owner_kind;
                for (const auto &v : shown) {
                    auto o = owner.find(std::to_string(k.fn) + " " + v);
                    if (o == owner.end() || (req && &reqs[o->second] == req)) continue;
                    long d = static_cast<long>(o->second) -
                             static_cast<long>(req ? req - reqs.data() : 0);
                    owner_kind = reqs[o->second].kind;
                    what = "the answer of request " + std::string(d < 0 ? "" : "+") +
                           std::to_string(d) + " away (" + owner_kind + ")";
                }
                std::string key = chaos + " request, showed " +
                                  (owner_kind.empty()
                                       ? what
                                       : "another request's answer (that one " + owner_kind + ")") +
                                  (failure_said ? ", flagged" : "");
                n.wrong_kinds[key]++;
                if (n.examples.size() < 12)
                    n.examples.push_back("command " + std::to_string(i + 1) + " \"" + commands[i] +
                                         "\" (" + chaos + "): showed [" + shown[0] + "], true [" +
                                         (req ? req->value : "-") + "]: " + what);
            }
        }
        n.by_kind[chaos][verdict]++;
    }

    printf("soak: seed %s, %d commands, %ld ms%s\n", seed.c_str(), exchanges,
           static_cast<long>(took), run.timed_out ? " (the tool did not finish in time)" : "");
    printf("soak: exchanges %d, right answers %d, reported failures %d, wrong answers %d, "
           "failures not reported %d\n",
           n.exchanges, n.right, n.failures, n.wrong, n.unreported);
    for (const auto &k : n.by_kind) {
        printf("soak:   %-10s", k.first.c_str());
        for (const auto &v : k.second)
            printf(" %s %d", v.first.c_str(), v.second);
        printf("\n");
    }
    for (const auto &w : n.wrong_kinds)
        printf("soak: wrong: %d x %s\n", w.second, w.first.c_str());
    for (const auto &e : n.examples)
        printf("soak: e.g. %s\n", e.c_str());
    fflush(stdout);

    EXPECT_FALSE(run.timed_out) << "ran " << segments.size() << " of " << exchanges
                                << " commands in " << took << " ms";
    EXPECT_EQ(segments.size(), commands.size()) << "commands whose output was not seen";
    EXPECT_EQ(n.wrong, 0) << "wrong answers: values the board did not give for that request";
    EXPECT_TRUE(no_sanitizer_report(run.text));
}

} // namespace

TEST(Soak, ChaosOverUdp)
{
    run_soak({}, SELECT, 1500);
}

TEST(Soak, ChaosOverSerial)
{
    run_soak({"--serial"}, "", 1000);
}

// A fleet update in which some boards' FTP servers go away mid-store: every board's result
// must be its true one.
TEST(Soak, UpdatesWithServersGoneMidStore)
{
    const char *env = getenv("ORVEL_SOAK_SEED");
    const unsigned seed = env ? static_cast<unsigned>(strtoul(env, nullptr, 10)) : 20261213u;
    std::mt19937 dice(seed);
    const int boards = 6;
    const size_t size = 1000000;
    std::string image(size, '\0');
    for (char &c : image)
        c = static_cast<char>(dice());
    TempDir dir;
    const std::string image_path = dir.path + "/fw.bin";
    std::ofstream(image_path, std::ios::binary) << image;

    // Board 0 keeps its server, board 1 has it killed, board 2 cut off; the rest at random.
    std::vector<std::string> sim_args = {"--boards", std::to_string(boards), "--no-announce",
                                         "--ftp", dir.path + "/served"};
    std::vector<std::string> addresses, breaks;
    std::vector<std::string> tool_args;
    for (int b = 0; b < boards; b++) {
        const std::string address = "127.0.0." + std::to_string(2 + b);
        addresses.push_back(address);
        tool_args.insert(tool_args.end(), {"--board", address});
        int kind = b < 3 ? b : static_cast<int>(dice() % 3);
        std::string brk;
        if (kind != 0) {
            const long long at = 1 + static_cast<long long>(dice() % (size - 1));
            brk = std::string(kind == 1 ? "kill" : "cut") + ":" + std::to_string(at);
            sim_args.insert(sim_args.end(), {"--ftp-break-board", address + ":" + brk});
        }
        breaks.push_back(brk);
    }
    SimProcess sim(sim_args);
    ASSERT_TRUE(sim.ok());
    tool_args.insert(tool_args.end(), {"-c", "update \"" + image_path + "\""});
    ToolResult r = cli(tool_args, {}, "", 120000);
    ASSERT_FALSE(r.timed_out);
    sim.stop();

    std::map<std::string, std::string> reported; // board -> ok / failed, from the summary
    std::regex row(R"((\S+)\s+(ok|failed|stopped)\s+\S+\s+\d+\.\d(  .*)?)");
    std::smatch m;
    for (const std::string &line : split_lines(r.out))
        if (std::regex_match(line, m, row)) reported[m[1]] = m[2];
    int wrong = 0;
    for (int b = 0; b < boards; b++) {
        const std::string &address = addresses[b];
        const std::string stored =
            file_content(dir.path + "/served/" + address + "/management/update_files/fw.bin");
        size_t installs = 0;
        const std::string mark = "[" + address + "] rx 251:";
        for (const std::string &line : sim.log())
            if (line.rfind(mark, 0) == 0) installs++;
        const bool whole = stored == image;
        const bool ok = reported[address] == "ok";
        printf("soak: %s ftp %s: stored %zu of %zu bytes, reported %s, install requests %zu\n",
               address.c_str(), breaks[b].empty() ? "kept" : breaks[b].c_str(), stored.size(), size,
               reported[address].c_str(), installs);
        // Updated means the whole image is there and the board was asked to install it. A
        // store that arrived whole but that the server never confirmed may be reported failed:
        // the tool cannot know it, and saying so is not a wrong answer.
        if (ok ? !whole || installs != 1 : installs != 0) wrong++;
        if (breaks[b].empty()) {
            EXPECT_TRUE(ok) << address << " kept its server: " << reported[address];
        }
    }
    fflush(stdout);
    EXPECT_EQ(wrong, 0) << r.out << r.err;
    EXPECT_TRUE(no_sanitizer_report(r.err));
}
