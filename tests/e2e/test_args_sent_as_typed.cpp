// What is sent is what was typed: arguments that do not fit their field, that
// are present but unreadable, or addresses that do not parse are refused with
// one line and nothing goes to the board; values at the edges of their fields
// go out exactly; a missing argument still takes its default.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace
{

// One refused statement: the test name, the text that follows the selection line, and the exact
// stderr the tool must print for it.
struct Refusal {
    const char *name;
    const char *command;
    const char *line; // the one stderr line, line end included
};

// Lets gtest show a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const Refusal &c, std::ostream *os)
{
    *os << c.name;
}

// Parameterised over the refusals table. Each row becomes one test, named by refusal_name.
class RefusedArgument : public ::testing::TestWithParam<Refusal>
{
};

// The status of the assignment shows the refusal as a failed command.
TEST_P(RefusedArgument, OneLineAndNothingSent)
{
    const Refusal &c = GetParam();
    // A fresh simulator for every row, so the requests it records come from this row alone.
    SimProcess sim({"--no-announce"});
    ASSERT_TRUE(sim.ok());
    ToolResult r = run_tool(std::string(SELECT) + c.command + "\n");
    ASSERT_FALSE(r.timed_out);
    // Checked before the text match, so a sanitizer report shows as a failure of its own and not
    // only as unexpected stderr.
    EXPECT_TRUE(no_sanitizer_report(r.err));
    // The refusal names the statement's place: line 2, after the selection.
    EXPECT_EQ(r.err, std::string("stdin:2: ") + c.line);
    sim.stop();
    // The streamed message is evaluated only when the expectation fails, that is when the list is
    // not empty, so indexing its first request cannot go past the end.
    EXPECT_TRUE(sim.requests().empty()) << hex(sim.requests()[0]);
}

// A value in parentheses is the number the tool read. A bare digit string is read as hexadecimal,
// so 100 gives 256, while a leading + makes it decimal, so +70000 gives 70000. The wrap rows sit
// just past 32 bits: +4294970296 is 4294967296 + 3000, so truncating it would send 3000, and hex
// 100000001 would truncate to 1. Rows whose line lacks "nothing sent" are still checked to send
// nothing.
const Refusal refusals[] = {
    {"two_byte_field_too_big", "sencqialty 2 0 +70000 +30",
     "sencqialty: bitrate +70000 (70000) is out of range (0 to 65535); nothing sent\n"},
    {"byte_field_too_big", "gfrmrate 100",
     "gfrmrate: mux 100 (256) is out of range (0 to 7); "
     "nothing sent\n"},
    {"byte_field_negative", "sfrmrate 0 0 -1",
     "sfrmrate: fps -1 is out of range (0 to 255); nothing sent\n"},
    {"none_field_below_minus_one", "sstreamparam 1 0 -2",
     "sstreamparam: audio_ch -2 is not one of -1=none 0=ch1 1=ch2; nothing sent\n"},
    {"csi_camera_too_big", "scsicng 0 100",
     "scsicng: csi1_cam 100 (256) is out of range (-1 to 255); nothing sent\n"},
    {"port_too_big", "setstream 1 \"10.0.0.1\" +65536",
     "setstream: dst_port +65536 (65536) is out of range (0 to 65535); nothing sent\n"},
    {"scaled_bitrate_too_big", "fastenc 0 7 +25600",
     "fastenc: kbitrate +25600 (25600) is out of range (0 to 25599); nothing sent\n"},
    {"scaled_width_too_big", "fastenc 0 7 +8000 +30 +2048",
     "fastenc: w +2048 (2048) is out of range (0 to 2047); nothing sent\n"},
    {"cycle_time_negative", "record 0 1 0 0 1 -5",
     "record: cycle_time_sec -5 is out of range (0 to 2147483647); nothing sent\n"},
    {"unquoted_text", "sonybrx 81090400FF",
     "sonybrx: visca_cmd 81090400FF is not a text in double quotes; nothing sent\n"},
    {"unbalanced_expression", "gfrmrate (1",
     "gfrmrate: mux (1 is not a number (0 to 7); nothing sent\n"},
    {"comment_glued_to_number", "gstream 1;first",
     "gstream: mux_id 1;first is not a number (0 to 7); nothing sent\n"},
    {"word_for_number", "storage sd",
     "storage: dev_idx sd is not a number (one of 0=SD 1=USB 2=Internal Memory); nothing "
     "sent\n"},
    {"later_argument_unreadable", "fastenc 0 7 +8000 zz",
     "fastenc: fps zz is not a number (0 to 255); nothing sent\n"},
    {"address_not_parsed", "snetman 0 \"abc\"",
     "snetman: ip \"abc\" is not an IPv4 address (a.b.c.d); nothing sent\n"},
    {"address_part_too_big", "snetdhcps 1 \"10.0.0.0\" \"10.0.0.256\"",
     "snetdhcps: range min \"10.0.0.256\" is not an IPv4 address (a.b.c.d); nothing sent\n"},
    // inet_addr would read 010 as octal 8: not the address typed.
    {"address_leading_zero", "snetman 0 \"10.0.0.010\"",
     "snetman: ip \"10.0.0.010\" is not an IPv4 address (a.b.c.d); nothing sent\n"},
    {"address_longer_than_field", "snetman 0 \"1.2.3.4\" \"255.255.255.255.0000\"",
     "snetman: mask \"255.255.255.255.0000\" is too long (19 characters at most); nothing "
     "sent\n"},
    {"address_five_parts", "sstreamparam 1 0 0 1 \"10.0.0.1.5\"",
     "sstreamparam: dst_ip \"10.0.0.1.5\" is not an IPv4 address (a.b.c.d); nothing sent\n"},
    {"address_unquoted", "setstream 1 10.0.0.1",
     "setstream: dst_ip 10.0.0.1 is not a text in double quotes; nothing sent\n"},
    {"data_source_address_unquoted", "sdatasrc 2 0 239.1.1.1 +5000",
     "sdatasrc: ip 239.1.1.1 is not a text in double quotes; nothing sent\n"},
    {"data_source_address_short", "sdatasrc 2 0 \"239.1.1\"",
     "sdatasrc: ip \"239.1.1\" is not an IPv4 address (a.b.c.d); nothing sent\n"},
    {"address_not_utf8", "setstream 1 \"10.0.0.\xff\"",
     "setstream: dst_ip: text is not valid UTF-8; nothing sent\n"},
    // Numbers that do not fit 32 bits are never wrapped into ones that do.
    {"bitrate_wraps_to_3000", "sencqialty 0 1 +4294970296 +30",
     "sencqialty: bitrate +4294970296: number too large; nothing sent\n"},
    {"port_wraps_to_5004", "setstream 1 \"10.1.1.1\" +4294972300",
     "setstream: dst_port +4294972300: number too large; nothing sent\n"},
    {"mux_wraps_to_1", "gfrmrate +4294967297",
     "gfrmrate: mux +4294967297: number too large; nothing sent\n"},
    {"hex_mux_wraps_to_1", "gfrmrate 100000001",
     "gfrmrate: mux 100000001: number too large; nothing sent\n"},
    {"overflowing_expression", "gfrmrate 7fffffff+2",
     "gfrmrate: mux 7fffffff+2: integer overflow; nothing sent\n"},
    // Values outside the choices the help documents.
    {"frame_rate_mode", "sfrmrate 0 2",
     "sfrmrate: mode 2 is not one of 0=full 1=time_lapse; nothing sent\n"},
    {"encoding_mode", "sencqialty 0 3",
     "sencqialty: mode 3 is not one of 0=VBR 1=CBR 2=VBR block; nothing sent\n"},
    {"net_enabled", "snet 0 2 3 2",
     "snet: enabled 2 is not one of 0=disabled 1=enabled; nothing sent\n"},
    {"net_mode", "snet 0 1 7 0",
     "snet: mode 7 is not one of 0=dhcp 1=manual 2=dhcp server; nothing sent\n"},
    {"usb_role", "snet 1 1 0 2", "snet: usb 2 is not one of 0=client 1=OST; nothing sent\n"},
    {"net_interface_setter", "snet 4 1",
     "snet: net 4 is not one of 0=eth0 1=usb0 2=wlan0 3=eth1; nothing sent\n"},
    {"net_interface_getter", "gnet 4",
     "gnet: net 4 is not one of 0=eth0 1=usb0 2=wlan0 3=eth1; nothing sent\n"},
    {"net_interface_getter_9", "gnet 9",
     "gnet: net 9 is not one of 0=eth0 1=usb0 2=wlan0 3=eth1; nothing sent\n"},
    {"stream_protocol", "sstreamparam 1 0 0 5",
     "sstreamparam: protocol 5 is not one of 1=TS 2=RTP 3=RTPS 4=RTMP; nothing sent\n"},
    {"format_device_both", "format_device 3 4",
     "format_device: dev_id 3 is not one of 0=SD 1=USB 2=Internal Memory; nothing sent\n"},
    {"format_type", "format_device 1 4",
     "format_device: format_type 4 is not one of 1=FAT 2=EXT4 3=EXFAT; nothing sent\n"},
    {"data_source_type", "sdatasrc 0 3",
     "sdatasrc: type 3 is not one of 0=unicast 1=multicast 2=uart; nothing sent\n"},
    {"data_source_rec_opt", "sdatasrc 0 0 \"\" 0 0 0 0 0 4",
     "sdatasrc: rec_opt 4 is not one of 1 2 3; nothing sent\n"},
    {"record_operation", "record 1 3",
     "record: operation 3 is not one of 0=stop 1=start record 2=start record TS; nothing "
     "sent\n"},
    {"fast_encoding_mux", "fastenc 8", "fastenc: mux 8 is out of range (0 to 7); nothing sent\n"},
    {"stream_start_value", "starts 1 2",
     "starts: mux-1 2 is not one of 0=stop 1=start; nothing sent\n"},
    // More arguments than the command takes.
    {"no_arguments", "gversion 5", "gversion takes no arguments\n"},
    {"date_from_the_pc_only", "sdate +2025 +1 +2", "sdate takes no arguments\n"},
    {"one_argument", "gnet 0 1", "gnet takes 1 argument, 2 given\n"},
    {"nine_muxes", "starts 1 1 1 1 1 1 1 1 1", "starts takes 8 arguments, 9 given\n"},
    {"fifth_text", "snetman 0 \"10.0.0.2\" \"255.0.0.0\" \"10.0.0.1\" \"10.0.0.9\"",
     "snetman takes 4 arguments, 5 given\n"},
    // What a camera or a disk does is never a default.
    {"visca_missing", "sonybrx",
     "sonybrx: visca_cmd missing (a text in double quotes); nothing sent\n"},
    {"format_device_alone", "format_device",
     "format_device: dev_id missing (one of 0=SD 1=USB 2=Internal Memory); nothing sent\n"},
    {"format_type_missing", "format_device 1",
     "format_device: format_type missing (one of 1=FAT 2=EXT4 3=EXFAT); nothing sent\n"},
    {"sensor_mode_missing", "ssensorinfo 0",
     "ssensorinfo: mode_index missing (0 to 255); nothing sent\n"},
    {"csi_config_missing", "scsicng", "scsicng: csi0_cam missing (-1 to 255); nothing sent\n"},
    // Only the reason, and no upload is tried.
    {"update_without_file", "update",
     "update: path missing (a text in double quotes); nothing sent\n"},
    {"update_file_unreadable", "update \"/nonexistent/orvel.bin\"",
     "Update failed: the update file /nonexistent/orvel.bin cannot be read (No such file or "
     "directory)\n"},
};

// gtest requires each generated name to be non-empty, unique, and made only of letters, digits and
// underscores, so every row's name must keep to that.
std::string refusal_name(const ::testing::TestParamInfo<Refusal> &p)
{
    return p.param.name;
}

// The tests come out as Truth/RefusedArgument.OneLineAndNothingSent/<row name>.
INSTANTIATE_TEST_SUITE_P(Truth, RefusedArgument, ::testing::ValuesIn(refusals), refusal_name);

// The refusal is a failed command: an assignment reports it, and the tool
// goes on with the next line.
TEST(TruthArgs, RefusalIsAFailedCommand)
{
    SimProcess sim({"--no-announce"});
    ASSERT_TRUE(sim.ok());
    ToolResult r = run_tool(std::string(SELECT) + "x = gfrmrate 100\ngfrmrate 1\n");
    ASSERT_FALSE(r.timed_out);
    EXPECT_NE(r.err.find("stdin:2: Assignment of"), std::string::npos) << r.err;
    sim.stop();
    // Only gfrmrate 1 may reach function 50, because the refused gfrmrate 100 sent nothing. That
    // leaves exactly one request, with the single payload byte 1.
    ASSERT_EQ(sim.requests(50).size(), 1u);
    EXPECT_EQ(hex(sim.requests(50)[0]), hex(frame(50, {1})));
}

// "select" with a bad address keeps the board it had: the next command still
// reaches it.
TEST(TruthArgs, SelectWithBadAddressKeepsTheSelection)
{
    SimProcess sim({"--no-announce"});
    ASSERT_TRUE(sim.ok());
    ToolResult r =
        run_tool(std::string(SELECT) + "select 127.0.0.1\nselect \"1.2.3\"\ngfrmrate 2\n");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.err, "stdin:2: select: address 127.0.0.1 is not a text in double quotes; "
                     "selection kept\n"
                     "stdin:3: select: address \"1.2.3\" is not an IPv4 address (a.b.c.d); "
                     "selection kept\n");
    // The printed answer to gfrmrate 2 shows that the kept board replied.
    EXPECT_NE(r.out.find(" = get frate mux(2)"), std::string::npos) << r.out;
    sim.stop();
    // Exactly one request reached function 50: the refused selects sent nothing.
    EXPECT_EQ(sim.requests(50).size(), 1u);
}

// One accepted statement: the function number its request is filed under, and the exact payload
// expected.
struct Sent {
    const char *name;
    const char *command;
    int fn;
    const char *payload; // hex
};

// Shows a failing case by its name.
void PrintTo(const Sent &c, std::ostream *os)
{
    *os << c.name;
}

class SentAsTyped : public ::testing::TestWithParam<Sent>
{
};

TEST_P(SentAsTyped, PayloadOnTheWire)
{
    const Sent &c = GetParam();
    SimProcess sim({"--no-announce"});
    ASSERT_TRUE(sim.ok());
    ToolResult r = run_tool(std::string(SELECT) + c.command + "\n");
    ASSERT_FALSE(r.timed_out);
    // Any "nothing sent" on stderr fails the row, even if a request was also seen.
    EXPECT_EQ(r.err.find("nothing sent"), std::string::npos) << r.err;
    // Waits up to 3000 for a request under the row's function. If none comes the test stops here,
    // so the index below is never out of range.
    ASSERT_TRUE(sim.wait_requests(1, 3000, c.fn));
    sim.stop();
    // Compared as hex strings so a mismatch prints both payloads readably. Only the payload is
    // checked, not the frame around it.
    EXPECT_EQ(hex(payload_of(sim.requests(c.fn)[0])), hex(bytes(c.payload)));
}

// Payload bytes follow the arguments in order. For example, sencqialty 7 0 +65535 +255 gives 07,
// 00, FFFF, FF. In the expression row 1+1 becomes 02 and 2*3 becomes 06. In sfrmrate 1 , +25 the
// empty argument between commas becomes 00, ahead of 19, which is hex for 25.
const Sent sent[] = {
    // Field edges: the largest value of a byte and of a two-byte field.
    {"two_byte_field_largest", "sencqialty 7 0 +65535 +255", 47, "0700FFFFFF"},
    {"none_field_minus_one", "scsicng -1 +255", 16, "FFFF"},
    {"scaled_edges", "fastenc 0 +255 +25599 0 +2047 0", 38, "00FFFF00FF00"},
    // Arguments left out take their defaults; an empty one between commas too.
    {"missing_arguments_default", "sencqialty 2", 47, "0201B80B1E"},
    {"empty_argument_defaults", "sfrmrate 1 , +25", 49, "01001900"},
    {"expression_arguments", "sfrmrate 1+1 1 2*3", 49, "02010600"},
    // An empty address keeps its meaning: 0.0.0.0.
    {"empty_address_is_zero", "sdatasrc 2 0 \"\" +5000", 106, "020000000000881300000000 00"},
    {"format_device_as_typed", "format_device 1 3", 164, "0103"},
    {"choices_at_their_edges", "sfrmrate 7 1 +255", 49, "0701FF00"},
    {"address_from_concatenation", "sdatasrc 2 1 \"239.1\"+\".1.1\" +5000", 106,
     "0201EF010101881300000000 00"},
};

// Each row's name becomes the test's name, so names must stay unique identifiers.
std::string sent_name(const ::testing::TestParamInfo<Sent> &p)
{
    return p.param.name;
}

INSTANTIATE_TEST_SUITE_P(Truth, SentAsTyped, ::testing::ValuesIn(sent), sent_name);

} // namespace
