// Captures: orvel-test --pcap runs against orvel-sim, read back by tshark with
// the generated dissector. What the dissector shows must be what the tool sent,
// received and printed; the faults a real network brings must be flagged.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cli_run.h"
#include "harness.h"

namespace
{

const std::string DISSECTOR = std::string(ORVEL_BIN_DIR) + "/wireshark/orvel.lua";

std::string sh_quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs a shell command; its stdout (stderr is dropped: tshark warns about root).
std::string shell_out(const std::string &command, int *status = nullptr)
{
    std::string out;
    FILE *p = popen((command + " 2>/dev/null").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int rc = pclose(p);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// One line per packet: the fields asked for, separated by tabs (-2: two passes,
// so that a request knows its reply).
std::vector<std::vector<std::string>> tshark_fields(const std::string &capture,
                                                    const std::vector<std::string> &fields,
                                                    const std::string &filter = "")
{
    std::string command = "tshark -2 -n -X lua_script:" + sh_quote(DISSECTOR) + " -r " +
                          sh_quote(capture) + " -T fields -E occurrence=a -E aggregator=,";
    if (!filter.empty()) command += " -Y " + sh_quote(filter);
    for (const std::string &f : fields)
        command += " -e " + f;
    std::vector<std::vector<std::string>> rows;
    for (const std::string &line : split_lines(shell_out(command))) {
        std::vector<std::string> row;
        size_t from = 0;
        for (;;) {
            size_t tab = line.find('\t', from);
            row.push_back(line.substr(from, tab == std::string::npos ? tab : tab - from));
            if (tab == std::string::npos) break;
            from = tab + 1;
        }
        row.resize(fields.size());
        rows.push_back(row);
    }
    return rows;
}

std::string tshark_verbose(const std::string &capture)
{
    return shell_out("tshark -2 -n -V -X lua_script:" + sh_quote(DISSECTOR) + " -r " +
                     sh_quote(capture));
}

bool have_tshark()
{
    int status = -1;
    shell_out("tshark --version", &status);
    return status == 0;
}

// A request or reply with its named fields, as the tool's trace or the
// dissector's summary line gives it.
struct Decoded {
    std::string side, name, fields;
    bool operator==(const Decoded &o) const
    {
        return side == o.side && name == o.name && fields == o.fields;
    }
};

std::ostream &operator<<(std::ostream &os, const Decoded &d)
{
    return os << d.side << " " << d.name << " [" << d.fields << "]";
}

// The trace's field lines: "HH:MM:SS.mmm = FN NAME request|reply FIELDS".
std::vector<Decoded> traced(const std::string &err)
{
    std::vector<Decoded> list;
    std::regex line(R"(\d\d:\d\d:\d\d\.\d{3} = \d+ (\S+) (request|reply) (.*))");
    std::smatch m;
    for (const std::string &l : split_lines(err))
        if (std::regex_match(l, m, line)) list.push_back({m[2], m[1], m[3]});
    return list;
}

// The dissector's summaries of the frames the tool did not pass over.
std::vector<Decoded> dissected(const std::string &capture)
{
    std::vector<Decoded> list;
    std::regex info(R"((Request|Reply) (\S+)(?: (.*))?)"), time(R"( \(\d+\.\d ms\)$)");
    std::smatch m;
    for (const auto &row : tshark_fields(capture, {"_ws.col.Info"}, "orvel")) {
        std::string text = std::regex_replace(row[0], time, "");
        if (!std::regex_match(text, m, info)) continue;
        if (m[3].str().empty()) continue; // no fields: the trace shows no line either
        list.push_back({m[1] == "Request" ? "request" : "reply", m[2], m[3]});
    }
    return list;
}

// Two lists equal, or where they first part.
template <class T>
::testing::AssertionResult same_lists(const std::vector<T> &a, const std::vector<T> &b)
{
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        if (!(a[i] == b[i]))
            return ::testing::AssertionFailure()
                   << "at " << i << ": " << ::testing::PrintToString(a[i]) << " against "
                   << ::testing::PrintToString(b[i]);
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
    return ::testing::AssertionSuccess();
}

std::set<int> numbers(const std::vector<std::vector<std::string>> &rows, size_t column)
{
    std::set<int> set;
    for (const auto &row : rows)
        if (!row[column].empty()) set.insert(std::stoi(row[column]));
    return set;
}

// Every device command but the update, with arguments in the interpreter's base 16.
const char *const EVERY_COMMAND = "gversion\n"
                                  "reboot\n"
                                  "sdate\n"
                                  "gdate\n"
                                  "glistcam\n"
                                  "scsicng 1 2\n"
                                  "gcsicng\n"
                                  "glistsensorinfo\n"
                                  "gsensorinfo\n"
                                  "ssensorinfo 0 1\n"
                                  "snet 0 1 1 0\n"
                                  "snetman 0 \"192.168.1.10\" \"255.255.255.0\" \"192.168.1.1\"\n"
                                  "gnet 0\n"
                                  "gactvnet 0\n"
                                  "sstreamparam 1 0 -1 2 \"192.168.1.20\" 138C\n"
                                  "gcaminfo 0\n"
                                  "gchinfo\n"
                                  "setstream 1 \"192.168.1.21\" 138D\n"
                                  "gstream 1\n"
                                  "starts 1 0\n"
                                  "fastenc 1 7 32 1E 2D 24\n"
                                  "gfastenc 1\n"
                                  "sencqialty 1 1 BB8 1E\n"
                                  "gencqialty 1\n"
                                  "sfrmrate 1 0 1E\n"
                                  "gfrmrate 1\n"
                                  "storage 0\n"
                                  "record 1 1 0 0 0 0 0\n"
                                  "muxstat\n"
                                  "cyclictrigger 1\n"
                                  "sdatasrc 0 1 \"239.1.1.1\" 1388 0 0 0 0 1\n"
                                  "gdatasrc 0\n"
                                  "format_device 0 1\n"
                                  "sysinfo\n"
                                  "temperature\n"
                                  "sonybrx \"8101044700000000FF\"\n";

class Pcap : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!have_tshark()) GTEST_FAIL() << "tshark is missing (scripts/setup.sh installs it)";
        ASSERT_FALSE(dir.path.empty());
        capture = dir.path + "/cap.pcap";
    }
    TempDir dir;
    std::string capture;
};

// --- Every function the tool uses, over UDP and over serial -----------------------------

struct CarrierCase {
    std::string name;
    bool serial;
};

class PcapEveryFunction : public Pcap, public ::testing::WithParamInterface<CarrierCase>
{
};

TEST_P(PcapEveryFunction, DecodedWithNameAndTheFieldsTheTraceShows)
{
    std::vector<std::string> sim_args = {"--no-announce"};
    if (GetParam().serial) sim_args.push_back("--serial");
    SimProcess sim(sim_args);
    ASSERT_TRUE(sim.ok());
    std::vector<std::string> args = {"--trace", "--pcap", capture};
    if (GetParam().serial)
        args.insert(args.end(), {"--serial", sim.first_line});
    else
        args.insert(args.end(), {"--board", "127.0.0.1"});
    ToolResult r = cli(args, {}, EVERY_COMMAND, 120000);
    ASSERT_FALSE(r.timed_out);
    EXPECT_TRUE(no_sanitizer_report(r.err));
    sim.stop();

    // Every function the simulator was asked, and nothing else, is a named request.
    std::set<int> asked;
    for (const Bytes &request : sim.requests())
        asked.insert(request[1]);
    auto requests = tshark_fields(capture, {"orvel.function", "_ws.col.Info"},
                                  "orvel.direction == \"request\"");
    EXPECT_EQ(numbers(requests, 0), asked);
    EXPECT_EQ(requests.size(), sim.requests().size());
    for (const auto &row : requests)
        EXPECT_EQ(row[1].rfind("Request ", 0), 0u) << row[1];
    // The layouts of every function the tool sends, the update's two excepted (below).
    for (int fn :
         {9,  10, 11, 15, 16, 17, 18, 21,  22,  27,  28,  38,  39,  41,  42,  43,  47,  48,
          49, 50, 55, 58, 59, 60, 87, 100, 106, 107, 110, 113, 164, 185, 186, 187, 188, 222})
        EXPECT_TRUE(asked.count(fn)) << "function " << fn << " was not sent";

    // The fields the dissector reads are those the tool's trace printed, in order.
    std::vector<Decoded> trace = traced(r.err), shown = dissected(capture);
    EXPECT_GT(trace.size(), 40u);
    EXPECT_TRUE(same_lists(shown, trace));
    EXPECT_EQ(count_of(tshark_verbose(capture), "Lua Error"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Carrier, PcapEveryFunction,
                         ::testing::Values(CarrierCase{"udp", false}, CarrierCase{"serial", true}),
                         case_name<CarrierCase>);

// --- Field values against the tool's printed lines -------------------------------------

TEST_F(Pcap, FieldValuesEqualWhatTheToolPrinted)
{
    // eth0, manual, 192.168.1.10/255.255.255.0 via 192.168.1.1, DHCP range 10.0.0.0 .. .9
    const std::string net = "0000010"
                            "1"
                            "C0A8010A"
                            "FFFFFF00"
                            "C0A80101"
                            "0A000000"
                            "0A000001"
                            "0A000009";
    SimProcess sim({"--no-announce", "--reply", "28=" + net, "--reply", "50=01011E00"});
    ASSERT_TRUE(sim.ok());
    ToolResult r =
        cli({"--board", "127.0.0.1", "--pcap", capture, "-c", "gnet 0", "-c", "gfrmrate 1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(no_sanitizer_report(r.err));
    EXPECT_TRUE(
        in_order(r.out, {"IP: 192.168.1.10\n", "Mask: 255.255.255.0\n", "Gateway: 192.168.1.1\n"}))
        << r.out;
    auto net_rows = tshark_fields(capture, {"orvel.ip", "orvel.mask", "orvel.gateway"},
                                  "orvel.function == 28 && orvel.direction == \"reply\"");
    ASSERT_EQ(net_rows.size(), 1u);
    EXPECT_EQ(net_rows[0],
              (std::vector<std::string>{"192.168.1.10", "255.255.255.0", "192.168.1.1"}));
    auto rate = tshark_fields(capture, {"orvel.mux", "orvel.frame_rate_mode", "orvel.time_lapse"},
                              "orvel.function == 50 && orvel.direction == \"reply\"");
    ASSERT_EQ(rate.size(), 1u);
    EXPECT_NE(r.out.find("get frate mux(" + rate[0][0] + "),mode(" + rate[0][1] + "),time_laps(" +
                         rate[0][2] + ")"),
              std::string::npos)
        << r.out;
}

// --- Faults: each flagged the way the protocol text says ---------------------------------

struct FaultCase {
    std::string name;
    std::vector<std::string> sim;
    std::string script;
    std::string filter; // must match at least one frame
    std::string expert; // text of the expert item in the -V output
    bool serial = false;
};

class PcapFault : public Pcap, public ::testing::WithParamInterface<FaultCase>
{
};

// A get_version reply whose length byte promises 8 payload bytes of which 2
// came; its checksum adds up over what came.
std::string cut_short_version()
{
    Bytes b = {0xA5, 0x0B, 0x00, 0x08, 0x34, 0x12};
    unsigned sum = 0;
    for (size_t i = 0; i < b.size(); i++)
        if (i != 2) sum += b[i];
    b[2] = (unsigned char)sum;
    return "11=raw:" + hx(b);
}

const FaultCase fault_cases[] = {
    {"bad_checksum", {"--fault", "badsum"}, "gversion\n", "orvel.checksum_bad", "Bad checksum"},
    {"cut_short",
     {"--reply", cut_short_version()},
     "gversion\n",
     "orvel.short",
     "Frame shorter than its length byte"},
    {"orphan_reply",
     {"--fault", "otherfn"},
     "gversion\n",
     "orvel.orphan",
     "Reply without a request"},
    // Over UDP a copy of a reply reaches the exchange's port after it closed: the
    // tool never receives it, and only a capture on the interface shows it
    // (LoopbackCaptureDecodesLikeTheToolsOwn).
    {"nak_names_its_function",
     {"--fault", "nak"},
     "gdate\n",
     "orvel.marker == 0xcc && orvel.answers == 10",
     "NAK get_time_and_date"},
    // Over the serial line the tool searches past a bad frame, and gives up on
    // a frame whose rest does not come.
    {"serial_bad_checksum",
     {"--fault", "badsum"},
     "gversion\n",
     "orvel.checksum_bad && orvel_record.skipped == \"bad checksum\"",
     "Bad checksum",
     true},
    {"serial_cut_short",
     {"--reply", cut_short_version()},
     "gversion\n",
     "orvel.short && orvel_record.skipped == \"incomplete\"",
     "Frame shorter than its length byte",
     true},
    {"serial_duplicate_reply",
     {"--fault", "dup"},
     "gversion\ngdate\n",
     "orvel.duplicate",
     "Second reply to one request",
     true},
};

TEST_P(PcapFault, IsFlagged)
{
    const FaultCase &c = GetParam();
    std::vector<std::string> args = {"--no-announce"};
    args.insert(args.end(), c.sim.begin(), c.sim.end());
    if (c.serial) args.push_back("--serial");
    SimProcess sim(args);
    ASSERT_TRUE(sim.ok());
    std::vector<std::string> tool = {"--pcap", capture};
    if (c.serial)
        tool.insert(tool.end(), {"--serial", sim.first_line});
    else
        tool.insert(tool.end(), {"--board", "127.0.0.1"});
    ToolResult r = cli(tool, {}, c.script, 60000);
    ASSERT_FALSE(r.timed_out);
    EXPECT_TRUE(no_sanitizer_report(r.err));
    EXPECT_GE(tshark_fields(capture, {"frame.number"}, c.filter).size(), 1u) << c.filter;
    std::string verbose = tshark_verbose(capture);
    EXPECT_NE(verbose.find(c.expert), std::string::npos) << verbose;
    EXPECT_EQ(count_of(verbose, "Lua Error"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Faults, PcapFault, ::testing::ValuesIn(fault_cases), case_name<FaultCase>);

TEST_F(Pcap, CleanRunCarriesNoFlag)
{
    SimProcess sim({"--no-announce"});
    ASSERT_TRUE(sim.ok());
    ToolResult r = cli({"--board", "127.0.0.1", "--pcap", capture, "-c", "gversion", "-c", "gdate",
                        "-c", "gversion"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(no_sanitizer_report(r.err));
    EXPECT_EQ(tshark_fields(capture, {"frame.number"}, "orvel").size(), 6u);
    EXPECT_EQ(tshark_fields(capture, {"frame.number"},
                            "orvel.checksum_bad || orvel.short || orvel.orphan || "
                            "orvel.duplicate")
                  .size(),
              0u);
    // Each reply knows its request and the request its reply.
    auto replies = tshark_fields(capture, {"frame.number", "orvel.request_in", "orvel.time"},
                                 "orvel.direction == \"reply\"");
    ASSERT_EQ(replies.size(), 3u);
    for (const auto &row : replies) {
        EXPECT_EQ(std::stoi(row[1]), std::stoi(row[0]) - 1);
        EXPECT_FALSE(row[2].empty());
    }
    EXPECT_EQ(tshark_fields(capture, {"orvel.response_in"}, "orvel.response_in").size(), 3u);
}

TEST_F(Pcap, OddFramesAreShownNotFailedOn)
{
    // One byte, a header cut in half, an ACK cut after its marker, no sync at
    // all, bytes behind a whole frame: each the answer to one request.
    SimProcess sim({"--no-announce", "--reply",
                    "11=raw:A5,raw:A50B,raw:A5FFA403BB,raw:00112233,raw:A50BB000FF"});
    ASSERT_TRUE(sim.ok());
    ToolResult r = cli({"--board", "127.0.0.1", "--pcap", capture}, {},
                       "gversion\ngversion\ngversion\ngversion\ngversion\n", 60000);
    ASSERT_FALSE(r.timed_out);
    EXPECT_TRUE(no_sanitizer_report(r.err));
    auto rows = tshark_fields(capture, {"_ws.col.Info"}, "orvel.direction == \"reply\"");
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0][0], "cut short: 1 bytes");
    EXPECT_EQ(rows[1][0], "cut short: 2 bytes");
    EXPECT_NE(rows[2][0].find("[cut short]"), std::string::npos) << rows[2][0];
    EXPECT_EQ(rows[3][0], "bytes outside a frame");
    // The receiver sums every byte received: the one behind the frame too.
    EXPECT_NE(rows[4][0].find("[bad checksum]"), std::string::npos) << rows[4][0];
    EXPECT_EQ(tshark_fields(capture, {"orvel.trailing"}, "orvel.trailing")[0][0], "ff");
    EXPECT_EQ(count_of(tshark_verbose(capture), "Lua Error"), 0u);
}

// --- Chaos over both carriers ------------------------------------------------------------

class PcapChaos : public Pcap, public ::testing::WithParamInterface<CarrierCase>
{
};

TEST_P(PcapChaos, EveryFrameDecodedAndTheDisturbancesFlagged)
{
    std::vector<std::string> sim_args = {"--no-announce", "--chaos", "7:60", "--chaos-late", "200"};
    if (GetParam().serial)
        sim_args.insert(sim_args.end(), {"--serial", "--chaos-mix",
                                         "dup:4,otherfn:4,nak:1,stray:2,late:1,right:2"});
    else
        sim_args.insert(sim_args.end(),
                        {"--chaos-mix", "dup:4,otherfn:4,nak:1,othersrc:2,late:1,right:2"});
    SimProcess sim(sim_args);
    ASSERT_TRUE(sim.ok());
    std::vector<std::string> args = {"--pcap", capture};
    if (GetParam().serial)
        args.insert(args.end(), {"--serial", sim.first_line});
    else
        args.insert(args.end(), {"--board", "127.0.0.1"});
    std::string script;
    for (int i = 0; i < 12; i++)
        script += "gversion\ngdate\ngfrmrate 1\n";
    ToolResult r = cli(args, {}, script, 120000);
    ASSERT_FALSE(r.timed_out);
    EXPECT_TRUE(no_sanitizer_report(r.err));
    sim.stop();
    size_t dups = 0, others = 0;
    for (const std::string &line : sim.log()) {
        if (line.find(" dup ") != std::string::npos) dups++;
        if (line.find(" otherfn ") != std::string::npos) others++;
    }
    ASSERT_GT(dups, 0u);
    ASSERT_GT(others, 0u);
    std::string verbose = tshark_verbose(capture);
    EXPECT_EQ(count_of(verbose, "Lua Error"), 0u);
    // Every packet is the protocol's, and every request the board logged is there.
    auto all = tshark_fields(capture, {"frame.number"});
    EXPECT_EQ(tshark_fields(capture, {"frame.number"}, "orvel").size(), all.size());
    EXPECT_EQ(tshark_fields(capture, {"frame.number"}, "orvel.direction == \"request\"").size(),
              sim.requests().size());
    if (GetParam().serial) {
        EXPECT_GE(tshark_fields(capture, {"frame.number"}, "orvel.duplicate").size(), 1u);
        EXPECT_GE(
            tshark_fields(capture, {"frame.number"}, "orvel.orphan || orvel.duplicate").size(), 2u);
    } else {
        // Each exchange has its own port, closed when it ends: a copy or a late
        // reply never reaches the tool, so its own capture holds none.
        EXPECT_EQ(tshark_fields(capture, {"frame.number"}, "orvel.duplicate").size(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Carrier, PcapChaos,
                         ::testing::Values(CarrierCase{"udp", false}, CarrierCase{"serial", true}),
                         case_name<CarrierCase>);

// --- A capture taken on the interface decodes the same ----------------------------------

TEST_F(Pcap, LoopbackCaptureDecodesLikeTheToolsOwn)
{
    const std::string live = dir.path + "/live.pcap";
    CliRun dumpcap({"-i", "lo", "-f", "udp port 3100", "-w", live}, {}, "", "/usr/bin/dumpcap");
    // dumpcap names the file on stderr once it captures.
    long long until = now_ms() + 10000;
    while (dumpcap.err().find("File:") == std::string::npos && now_ms() < until)
        sleep_ms(20);
    ASSERT_NE(dumpcap.err().find("File:"), std::string::npos) << dumpcap.err();
    {
        SimProcess sim({"--no-announce", "--fault", "dup"});
        ASSERT_TRUE(sim.ok());
        ToolResult r = cli({"--board", "127.0.0.1", "--pcap", capture, "-c", "gnet 0", "-c",
                            "gversion", "-c", "gfrmrate 1"});
        ASSERT_FALSE(r.timed_out);
        EXPECT_TRUE(no_sanitizer_report(r.err));
        sleep_ms(200);
    }
    dumpcap.signal(SIGINT);
    dumpcap.finish(10000);
    // Response times differ by the capture points; everything else is the same.
    auto strip = [](std::vector<std::vector<std::string>> rows) {
        std::regex time(R"( \(\d+\.\d ms\))");
        for (auto &row : rows)
            row[0] = std::regex_replace(row[0], time, "");
        return rows;
    };
    std::vector<std::string> fields = {"_ws.col.Info", "orvel.function", "orvel.duplicate",
                                       "ip.src",       "udp.srcport",    "ip.dst",
                                       "udp.dstport"};
    auto own = strip(tshark_fields(capture, fields));
    auto taken = strip(tshark_fields(live, fields));
    EXPECT_EQ(own.size(), 6u);
    // Each reply's copy reaches the exchange's port after it closed: only the
    // interface saw the three copies, each flagged as a second reply.
    ASSERT_EQ(taken.size(), own.size() + 3);
    std::vector<std::vector<std::string>> answers;
    size_t copies = 0;
    for (const auto &row : taken) {
        if (row[2] == "1")
            copies++;
        else
            answers.push_back(row);
    }
    EXPECT_EQ(copies, 3u);
    EXPECT_TRUE(same_lists(own, answers));
}

// --- Announcements ------------------------------------------------------------------------

TEST_F(Pcap, AnnouncementsOnTheirPortAreDecoded)
{
    const std::string live = dir.path + "/live.pcap";
    CliRun dumpcap({"-i", "lo", "-f", "udp port 30003", "-c", "1", "-w", live}, {}, "",
                   "/usr/bin/dumpcap");
    long long until = now_ms() + 10000;
    while (dumpcap.err().find("File:") == std::string::npos && now_ms() < until)
        sleep_ms(20);
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    dumpcap.finish(10000);
    auto rows = tshark_fields(live, {"orvel_announce.board", "_ws.col.Info"});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "127.0.0.1");
    EXPECT_EQ(rows[0][1].rfind("Announcement from 127.0.0.1", 0), 0u) << rows[0][1];
}

// --- The update's FTP conversation --------------------------------------------------------

TEST_F(Pcap, UpdateShowsTheFtpStepsWithoutThePassword)
{
    UploadScene scene(std::string(5000, 'u'));
    ASSERT_TRUE(scene.ok);
    FtpServer ftp(scene.served);
    ASSERT_TRUE(ftp.ready());
    SimProcess sim({"--no-announce"});
    ASSERT_TRUE(sim.ok());
    ToolResult r =
        cli({"--board", "127.0.0.1", "--pcap", capture, "-c", "update \"" + scene.image + "\""}, {},
            "", 60000);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(no_sanitizer_report(r.err));
    auto ftp_rows = tshark_fields(
        capture, {"ftp.request.command", "ftp.request.arg", "ftp.response.code"}, "ftp");
    std::string steps;
    for (const auto &row : ftp_rows)
        steps += (row[0].empty() ? row[2] : row[0] + " " + row[1]) + "\n";
    EXPECT_TRUE(in_order(steps, {"220\n", "USER root\n", "PASS ****\n", "230\n",
                                 "STOR /management/update_files/fw.bin\n", "226\n", "QUIT"}))
        << steps;
    EXPECT_EQ(file_content(capture).find("vtpk"), std::string::npos);
    // The install request and the status polls follow in the same timeline.
    EXPECT_GE(tshark_fields(capture, {"frame.number"}, "orvel.function == 251").size(), 2u);
    EXPECT_GE(tshark_fields(capture, {"frame.number"}, "orvel.function == 253").size(), 2u);
}

// --- A run that ends early still leaves a valid capture -----------------------------------

TEST_F(Pcap, CtrlCLeavesAReadableCapture)
{
    SimProcess sim({"--no-announce", "--fault", "silent"});
    ASSERT_TRUE(sim.ok());
    CliRun run({"--board", "127.0.0.1", "--pcap", capture, "-c", "gversion"});
    ASSERT_TRUE(sim.wait_requests(1));
    sleep_ms(200);
    run.signal(SIGINT);
    run.finish(10000);
    int status = -1;
    shell_out("tshark -r " + sh_quote(capture), &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(tshark_fields(capture, {"orvel.function"}, "orvel").size(), 1u);
}

// --- Fleet runs: a file per board ----------------------------------------------------------

TEST_F(Pcap, FleetWritesOneFilePerBoard)
{
    SimProcess sim({"--boards", "2", "--no-announce"});
    ASSERT_TRUE(sim.ok());
    ToolResult r =
        cli({"--board", "127.0.0.2", "--board", "127.0.0.3", "--pcap", capture, "-c", "gversion"},
            {}, "", 60000);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    struct stat st;
    EXPECT_NE(stat(capture.c_str(), &st), 0) << "no file of the fleet's own";
    for (const std::string board : {"127.0.0.2", "127.0.0.3"}) {
        auto rows = tshark_fields(dir.path + "/cap-" + board + ".pcap", {"ip.dst"},
                                  "orvel.direction == \"request\"");
        ASSERT_EQ(rows.size(), 1u) << board;
        EXPECT_EQ(rows[0][0], board);
    }
}

} // namespace

namespace
{

TEST(PcapOption, UnwritableFileIsAUsageError)
{
    ToolResult r = cli({"--pcap", "/nonexistent-dir/cap.pcap", "-c", "version"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("orvel-test: cannot write the capture '/nonexistent-dir/cap.pcap': ", 0),
              0u)
        << r.err;
    EXPECT_EQ(r.out, "");
}

} // namespace
