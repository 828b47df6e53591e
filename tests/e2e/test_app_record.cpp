// Recording, storage, data-source and board-information commands end to end:
// orvel-test against orvel-sim, request bytes as the simulator logged them and
// the exact lines printed.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace
{

// Copies each character of s as one byte, with no terminating zero. The sonybrx payloads and the
// storage device name are built from it.
Bytes text_bytes(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

// The record parameters "record 1 2" sends: all but the mux left at 0.
const std::string kDefaultParams =
    " set record params: mux(1),index_mode(0),protocol(0),cycle_mode(0),cycle_time(0)\n";

// Lines of the form "<name>.<line number><rest>": how many there are.
size_t count_tagged(const std::string &text, const std::string &name, const std::string &rest)
{
    size_t n = 0;
    std::string tag = name + ".";
    // Each search restarts one character past the last hit, so a tag found inside a skipped match
    // is still examined.
    for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) {
        size_t p = at + tag.size();
        // A tag must be followed by at least one digit; "cli_record.x" is passed over.
        if (p >= text.size() || !isdigit((unsigned char)text[p])) continue;
        // The line number varies from run to run, so all its digits are skipped and only the text
        // after them is matched.
        while (p < text.size() && isdigit((unsigned char)text[p]))
            p++;
        // In "cli_record.217 set_record_operation: ...", the digits 217 are consumed and rest is
        // compared from the blank that follows.
        if (text.compare(p, rest.size(), rest) == 0) n++;
    }
    return n;
}

// A system-information record with every field set.
Bytes full_sysinfo()
{
    // The record is 149 zero bytes with each field at a fixed offset. The zeros after each shorter
    // text end it. The tool reports retsize(153) for it, 4 bytes more than the record.
    Bytes rec(149, 0);
    // Only the characters are copied; the record's zero fill supplies each terminator.
    auto put = [&rec](size_t off, const char *text) {
        memcpy(rec.data() + off, text, strlen(text));
    };
    put(0, "ORVEL-B2");
    put(20, "iMX8MP");
    rec[30] = 4;
    // Stored low byte first: 0x06 * 256 + 0x40 = 1600.
    rec[31] = 0x40; // 1600
    rec[32] = 0x06;
    put(33, "Jun 15 2026 10:39:23");
    put(63, "3.2.1");
    // Low byte first: bytes 78 56 34 12 give 0x12345678, printed as 305419896.
    rec[73] = 0x78; // 0x12345678
    rec[74] = 0x56;
    rec[75] = 0x34;
    rec[76] = 0x12;
    rec[77] = 7;
    put(78, "192.168.1.10");
    put(98, "00:1A:2B:3C:4D:5E");
    rec[118] = 2;
    put(119, "lab-board");
    return rec;
}

// A storage record: device 1 "SDCARD", status 1, format 2, sizes 1000, 900, 100 and 800 kB.
Bytes storage_record()
{
    // Device index byte, a 10-byte zero-padded name, status and format bytes, then four 32-bit
    // sizes low byte first. E8 03 is 1000, 84 03 is 900, 64 is 100 and 20 03 is 800. That makes 29
    // bytes.
    Bytes rec = {1};
    Bytes name = text_bytes("SDCARD");
    name.resize(10, 0);
    rec.insert(rec.end(), name.begin(), name.end());
    rec.insert(rec.end(),
               {1, 2, 0xE8, 0x03, 0, 0, 0x84, 0x03, 0, 0, 0x64, 0, 0, 0, 0x20, 0x03, 0, 0});
    return rec;
}

// A system-information record cut after the CPU speed, before the date.
Bytes short_sysinfo()
{
    Bytes rec = full_sysinfo();
    // Keeps bytes 0 to 32: the board version, CPU type, CPU count and speed. The tool then reports
    // 33 of the 119 bytes it needs.
    rec.resize(33);
    return rec;
}

// Every text field filled to its end without a terminating zero.
Bytes unterminated_sysinfo()
{
    // Each text field is filled to its full length, so it runs straight into the next field. Board
    // version fills 0 to 19 and the CPU type starts at 20. The expected output shows each text cut
    // at its own field length.
    Bytes rec(149, 0);
    const struct {
        size_t off, len;
        char fill;
    } texts[] = {{0, 20, 'A'},  {20, 10, 'B'}, {33, 30, 'C'}, {63, 10, 'D'},
                 {78, 20, 'E'}, {98, 20, 'F'}, {119, 30, 'G'}};
    for (const auto &t : texts)
        memset(rec.data() + t.off, t.fill, t.len);
    return rec;
}

// Each case names the simulator's arguments, the typed lines, the payloads expected per command
// id, and the printed lines. Replies separated by commas answer successive requests for that id,
// as the two temperature answers show.
const std::vector<AppCase> kCases = {
    AppCase("NoBoardSelectedSendsNothing")
        .no_select()
        .type("storage\nrecord 1 2\nmuxstat\ncyclictrigger\nsdatasrc 0 1 \"239.1.1.1\"\ngdatasrc\n"
              "format_device\nsysinfo\ntemperature\nsonybrx\n")
        .err_count(NO_BOARD, 10)
        .exits(1)
        .sends_nothing_else()
        .out_lacks({"cli_record", "SystemInfo", "cli_sonybrx"}),
    AppCase("MuxstatPrintsEveryMux")
        .sim({"--reply", "59=0300000000000010"})
        .type("muxstat\n")
        .sends(59, {{}})
        .out({"mux 0: \n   *streaming \n   *recording \nmux 1: \nmux 2: \nmux 3: \n"
              "mux 4: \nmux 5: \nmux 6: \nmux 7: \n   *ts recording \n"}),
    // format_device formats as EXT4 (2) unless told otherwise.
    AppCase("CyclicTriggerAndFormat")
        .type("cyclictrigger 3\ncyclictrigger\nformat_device 0 2\nformat_device 1 3\n")
        .sends(60, {{3}, {0}})
        .sends(164, {{0, 2}, {1, 3}}),
    // The address is a string argument: unquoted it cannot be read, so the
    // second "sdatasrc" is refused and sends nothing.
    AppCase("DataSourceSetAndGet")
        .sim({"--reply", "107=0201EF01010188130000000001"})
        .type("sdatasrc 0 1 \"239.1.1.1\" +5000 0 0 0 0 1\nsdatasrc 2 0 239.1.1.1 +5000\n"
              "gdatasrc 2\n")
        .sends(106, {{0, 1, 239, 1, 1, 1, 0x88, 0x13, 0, 0, 0, 0, 1}})
        .sends(107, {{2}})
        .err({"sdatasrc: ip 239.1.1.1 is not a text in double quotes; nothing sent\n"})
        .err_count("nothing sent", 1)
        .exits(1)
        .out({"data_id(2),src_type(1),src_ip(239.1.1.1),src_port(5000),protocol(0),uart_num(0),"
              "baud_rate(0),flow_ctl(0),rec_opt(1) \n"}),
    AppCase("StorageInfo")
        .sim({"--reply", "100=" + hx(storage_record())})
        .type("storage 1\n")
        .sends(100, {{1}})
        .out({"dev_idx(1),device_name(SDCARD),device_status(1),format_type(2),total_size_kb(1000),"
              "part_size_kb(900) use_size(100) free_size(800)\n"})
        .out({"33 = get storage info(1)\n"}),
    // "45" followed by zero bytes, then exactly five digits.
    AppCase("Temperature")
        .sim({"--reply", "110=3435000000,3132333435"})
        .type("temperature\ntemperature\n")
        .sends(110, {{}, {}})
        .out({"temperature(45) \n", "temperature(12345) \n"}),
    AppCase("SysinfoFullRecord")
        .sim({"--reply", "113=" + hx(full_sysinfo())})
        .type("sysinfo\n")
        .sends(113, {{}})
        .out({"SystemInfo: retsize(153)\n"
              "Board version : ORVEL-B2\n"
              "CPU type      : iMX8MP\n"
              "CPU number    : 4\n"
              "CPU speed     : 1600\n"
              "Date          : Jun 15 2026 10:39:23\n"
              "SUVE          : 3.2.1\n"
              "KEMO          : 305419896\n"
              "FPGA          : 7\n"
              "IP Addr       : 192.168.1.10\n"
              "MAC Addr      : 00:1A:2B:3C:4D:5E\n"
              "CAM If        : 2\n"
              "BoardName     : lab-board\n"}),
    // A record cut short is no answer: no field is shown, not even the ones it holds.
    AppCase("SysinfoShortReplyIsNoAnswer")
        .sim({"--reply", "113=" + hx(short_sysinfo())})
        .type("sysinfo\n")
        .out({"SystemInfo: retsize(-1)\n"})
        .out_lacks({"Board version", "CPU type"})
        .err({"get_sysinfo.", " the board's reply is too short (33 of 119 bytes)\n"})
        .err_lacks({"sysinfo: "})
        .exits(1),
    AppCase("SysinfoUnterminatedTextsStayInTheirFields")
        .sim({"--reply", "113=" + hx(unterminated_sysinfo())})
        .type("sysinfo\n")
        .out({"Board version : " + std::string(20, 'A') + "\n",
              "CPU type      : " + std::string(10, 'B') + "\n",
              "Date          : " + std::string(30, 'C') + "\n",
              "SUVE          : " + std::string(10, 'D') + "\n",
              "IP Addr       : " + std::string(20, 'E') + "\n",
              "MAC Addr      : " + std::string(20, 'F') + "\n",
              "BoardName     : " + std::string(30, 'G') + "\n"}),
};

// Empty fixture; each row of kCases reaches the test through GetParam.
class AppRecordTable : public ::testing::TestWithParam<AppCase>
{
};

TEST_P(AppRecordTable, Run)
{
    run_app_case(GetParam());
}

// case_name<AppCase> gives each instantiated row its own test name, so a failing row is
// identified.
INSTANTIATE_TEST_SUITE_P(AppRecord, AppRecordTable, ::testing::ValuesIn(kCases),
                         case_name<AppCase>);

TEST(AppRecord, RecordStopStartAndParameters)
{
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    // "record" alone stops mux 0. "record 1 2" starts mux 1 with default parameters. The last line
    // starts mux 1 with every parameter given.
    ToolResult r = run_ok(std::string(SELECT) + "record\nrecord 1 2\nrecord 1 1 1 0 1 +600 3\n");
    ASSERT_FALSE(r.timed_out);
    // Waits for the three command-58 requests, the last of the exchange, before reading the log.
    ASSERT_TRUE(sim.wait_requests(3, 2000, 58));
    std::vector<Bytes> sent;
    for (const Bytes &m : sim.requests())
        if (m.size() > 1 && (m[1] == 58 || m[1] == 87)) sent.push_back(m);
    // One stop plus two starts, each start preceded by its parameters.
    ASSERT_EQ(sent.size(), 5u);
    // A stop is the operation alone; a start sends the parameters first.
    EXPECT_EQ(hex(sent[0]), hex(frame(58, {0, 0})));
    EXPECT_EQ(hex(sent[1]),
              hex(frame(87, {1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})));
    EXPECT_EQ(hex(sent[2]), hex(frame(58, {1, 2})));
    // 22 payload bytes plus 4 framing bytes.
    ASSERT_EQ(sent[3].size(), 26u);
    // Cycle time 600 goes out low byte first as 0x58 0x02.
    EXPECT_EQ(hex(sent[3]), hex(frame(87, {1, 1, 0,    2,    0, 0, 0, 0, 0, 0, 0,
                                           0, 1, 0x58, 0x02, 0, 0, 0, 0, 0, 0, 3})));
    EXPECT_EQ(hex(sent[4]), hex(frame(58, {1, 1})));

    // Only the text after the varying line number is matched. Each step line must appear exactly
    // once.
    EXPECT_EQ(count_tagged(r.out, "cli_record", " set_record_operation: mux(0),operation(0)  \n"),
              1u)
        << r.out;
    EXPECT_EQ(count_tagged(r.out, "cli_record", kDefaultParams), 1u) << r.out;
    EXPECT_EQ(count_tagged(r.out, "cli_record", " set_record_operation: mux(1),operation(2)  \n"),
              1u);
    EXPECT_EQ(count_tagged(r.out, "cli_record",
                           " set record params: "
                           "mux(1),index_mode(1),protocol(0),cycle_mode(1),cycle_time(600)\n"),
              1u);
    EXPECT_EQ(count_tagged(r.out, "cli_record", " set_record_operation: mux(1),operation(1)  \n"),
              1u);
    // Exactly two parameter lines appear, so neither the stop nor a start printed another.
    EXPECT_EQ(count_of(r.out, "set record params"), 2u);
}

TEST(AppRecord, UnopenablePortLeavesNoBoardForRecordAndSysinfo)
{
    // A serial port that cannot be opened selects no board: "record" and
    // "sysinfo" fail without sending and print nothing of their own.
    ToolResult r = run_expect("uart_select \"/dev/orvel-no-such-port\"\nrecord 1 2\nsysinfo\n", 1);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.err, std::string("stdin:1: UART Open failed!\n"
                                 "stdin:1: uart_select: /dev/orvel-no-such-port cannot be opened; "
                                 "no board selected\n"
                                 "stdin:2: ") +
                         NO_BOARD + "stdin:3: " + NO_BOARD);
    EXPECT_EQ(r.out, "");
}

TEST(AppRecord, SonybrxCommandsAndReplies)
{
    // The two replies answer the two sonybrx commands in order.
    SimProcess sim({"--reply", "222=" + hx(text_bytes("9041FF")) + "," + hx(text_bytes("9051FF"))});
    ASSERT_TRUE(sim.ok());
    ToolResult r =
        run_ok(std::string(SELECT) + "sonybrx \"8101044700000000FF\"\nsonybrx \"81090400FF\"\n");
    ASSERT_FALSE(r.timed_out);
    ASSERT_TRUE(sim.wait_requests(2, 2000, 222));
    std::vector<Bytes> sent = sim.requests(222);
    ASSERT_EQ(sent.size(), 2u);
    // The 18 command characters plus 4 framing bytes.
    ASSERT_EQ(sent[0].size(), 22u);
    EXPECT_EQ(hex(sent[0]), hex(frame(222, text_bytes("8101044700000000FF"))));
    EXPECT_EQ(hex(sent[1]), hex(frame(222, text_bytes("81090400FF"))));
    // The pass-through's own step line shows only with --verbose.
    EXPECT_EQ(r.out.find("send sony cmd["), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("send sony cmd["), std::string::npos) << r.err;
    // ret(10) counts the 6 reply characters plus 4 bytes.
    EXPECT_EQ(count_tagged(r.out, "cli_sonybrx", " ret(10) rettxt[9041FF]\n"), 1u) << r.out;
    EXPECT_EQ(count_tagged(r.out, "cli_sonybrx", " ret(10) rettxt[9051FF]\n"), 1u) << r.out;
}

TEST(AppRecord, SonybrxReplyLongerThanItsBuffer)
{
    // 240 reply characters into the 200-byte command buffer: 199 and the zero.
    std::string reply;
    // Letters A to Z repeated, so a cut at any length is visible in the output.
    for (int i = 0; i < 240; i++)
        reply += (char)('A' + i % 26);
    SimProcess sim({"--reply", "222=" + hx(text_bytes(reply))});
    ASSERT_TRUE(sim.ok());
    ToolResult r = run_ok(std::string(SELECT) + "sonybrx \"8101044700000000FF\"\n");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    // ret still reports all 244 bytes received, 240 plus 4. The text shown stops at 199
    // characters.
    EXPECT_EQ(
        count_tagged(r.out, "cli_sonybrx", " ret(244) rettxt[" + reply.substr(0, 199) + "]\n"), 1u)
        << r.out;
}

} // namespace
