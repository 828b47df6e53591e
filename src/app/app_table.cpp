// The command table of the test application, its registration, and "version".
// Each command's row names both its arguments (what the reader takes, in typed
// order) and what "name = command" stores (the fields machine-readable output
// uses too), so a reader finds a command's whole interface in one place.
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "app.h"
#include "app_groups.h"
#include "app_report.h"
#include "app_results.h"
#include "board.h"
#include "interpreter.h"
#include "output.h"

// The test application's own version number; "version" shows it dotted (112 -> 1.1.2).
static const int app_version[1] = {112};

namespace
{

// The values the commands document for their arguments. Numbers in help and
// refusals are decimal; at the prompt they are typed in the current base.
constexpr arg_choice_t NETS[] = {{0, "eth0"}, {1, "usb0"}, {2, "wlan0"}, {3, "eth1"}};
// Each pair is a value and the name help shows for it; arg_choice takes the whole table.
constexpr arg_choice_t ENABLED[] = {{0, "disabled"}, {1, "enabled"}};
constexpr arg_choice_t NET_MODES[] = {{0, "dhcp"}, {1, "manual"}, {2, "dhcp server"}};
constexpr arg_choice_t USB_ROLES[] = {{0, "client"}, {1, "OST"}};
// The only table here with a negative value: -1 selects no audio.
constexpr arg_choice_t AUDIO[] = {{-1, "none"}, {0, "ch1"}, {1, "ch2"}};
// The table has no 0, so the sstreamparam row further down handles an omitted protocol with its
// own default of 0.
constexpr arg_choice_t STREAM_PROTOCOLS[] = {{1, "TS"}, {2, "RTP"}, {3, "RTPS"}, {4, "RTMP"}};
constexpr arg_choice_t START_STOP[] = {{0, "stop"}, {1, "start"}};
constexpr arg_choice_t ENC_MODES[] = {{0, "VBR"}, {1, "CBR"}, {2, "VBR block"}};
constexpr arg_choice_t FRAME_RATE_MODES[] = {{0, "full"}, {1, "time_lapse"}};
constexpr arg_choice_t STORAGE_DEVICES[] = {{0, "SD"}, {1, "USB"}, {2, "Internal Memory"}};
// Values 1 and 2 both start a recording; only 0 stops it.
constexpr arg_choice_t RECORD_OPS[] = {{0, "stop"}, {1, "start record"}, {2, "start record TS"}};
constexpr arg_choice_t OFF_ON[] = {{0, "off"}, {1, "on"}};
constexpr arg_choice_t CONTAINERS[] = {{0, "TS"}, {1, "RAW"}, {2, "JPEG"}};
constexpr arg_choice_t SOURCE_TYPES[] = {{0, "unicast"}, {1, "multicast"}, {2, "uart"}};
constexpr arg_choice_t SOURCE_PROTOCOLS[] = {{0, "udp"}, {1, "tcp"}};
constexpr arg_choice_t UARTS[] = {{0, "ttymxc0"}, {1, "ttymxc2"}, {2, "ttymxc3"}};
constexpr arg_choice_t RECORD_OPTIONS[] = {{1, ""}, {2, ""}, {3, ""}};
// Starts at 1, the numbering the format_device help line uses.
constexpr arg_choice_t FORMATS[] = {{1, "FAT"}, {2, "EXT4"}, {3, "EXFAT"}};

// The board has eight muxes, the ones "starts" addresses.
constexpr arg_range_t MUX = {0, 7};
// Camera channel ids index the tool's 100-entry record cache.
constexpr arg_range_t CHANNEL = {0, 99};
// The board takes the bit rate in 100 kbit/s and the picture size in 8-pixel
// units, one byte each: the typed values that still fit after the division.
constexpr arg_range_t KBITRATE = {0, 255 * 100 + 99};
// One byte holds 255 units, so 2047 is the largest width or height (2047 / 8 = 255) and 25599 the
// largest kbit/s (25599 / 100 = 255); the default width 360 comes out as 45 units.
constexpr arg_range_t PIXELS = {0, 255 * 8 + 7};

// Each command's arguments, in the order they are typed. Values whose
// meaning only the board knows (camera numbers, channels, ids) are checked
// only against the width of their field.
constexpr arg_desc_t waitboard_args[] = {arg_number("seconds", 60, {1, 86400}, "seconds")};
// The one argument of select is a host name or address.
constexpr arg_desc_t select_args[] = {arg_host("address", 40)};
constexpr arg_desc_t uart_select_args[] = {arg_text("device", 40, nullptr)};
// Required, with no default; 500 matches the src_path buffer cli_update reads it into.
constexpr arg_desc_t update_args[] = {arg_required_text("path", 500)};
// A command that changes a camera or a disk has no default for what it does.
constexpr arg_desc_t scsicng_args[] = {arg_required_number("csi0_cam", BYTE_OR_NONE),
                                       arg_required_number("csi1_cam", BYTE_OR_NONE)};
// Both values must be typed; there is no default mode to select.
constexpr arg_desc_t ssensorinfo_args[] = {arg_required_number("dev_num", BYTE),
                                           arg_required_number("mode_index", BYTE)};
// The four arguments are read in this order, the same one the snet help line lists.
constexpr arg_desc_t snet_args[] = {arg_choice("net", 0, NETS), arg_choice("enabled", 0, ENABLED),
                                    arg_choice("mode", 0, NET_MODES),
                                    arg_choice("usb", 0, USB_ROLES)};
constexpr arg_desc_t snetman_args[] = {arg_choice("net", 0, NETS), arg_address("ip", 20),
                                       arg_address("mask", 20), arg_address("gateway", 20)};
constexpr arg_desc_t snetdhcps_args[] = {arg_choice("net", 0, NETS), arg_address("subnet", 20),
                                         arg_address("range min", 20),
                                         arg_address("range max", 20)};
constexpr arg_desc_t net_args[] = {arg_choice("net", 0, NETS)};
// Six arguments in the order cli_sstreamparam reads them; the width 20 of dst_ip matches that
// command's dst_ip buffer.
constexpr arg_desc_t sstreamparam_args[] = {
    arg_number("mux_id", 0, MUX),
    arg_number("video_ch", 0, BYTE),
    arg_choice("audio_ch", 0, AUDIO),
    // Left out, no protocol is set (0), as before; typed, it must be one of the four.
    {"protocol", ARG_NUMBER, ANY_INT, STREAM_PROTOCOLS, 4, false, 0, nullptr, 0, ""},
    arg_address("dst_ip", 20),
    arg_number("dst_port", 1234, WORD)};
// The range keeps the id inside the cache of 100 record entries.
constexpr arg_desc_t gcaminfo_args[] = {arg_number("id", 0, CHANNEL)};
// The same order cli_sstream reads: mux, address, port.
constexpr arg_desc_t setstream_args[] = {arg_number("mux_id", 0, MUX), arg_address("dst_ip", 20),
                                         arg_number("dst_port", 1234, WORD)};
// Used by gstream; its argument is named mux_id in help, where the mux_args commands show mux.
constexpr arg_desc_t mux_id_args[] = {arg_number("mux_id", 0, MUX)};
// Every default is 0 (stop), so a mux left out of the statement is stopped, not left as it was.
constexpr arg_desc_t starts_args[] = {
    arg_choice("mux-0", 0, START_STOP), arg_choice("mux-1", 0, START_STOP),
    arg_choice("mux-2", 0, START_STOP), arg_choice("mux-3", 0, START_STOP),
    arg_choice("mux-4", 0, START_STOP), arg_choice("mux-5", 0, START_STOP),
    arg_choice("mux-6", 0, START_STOP), arg_choice("mux-7", 0, START_STOP)};
// Defaults equal the starting values in cli_fenc; 8000 kbit/s and 360 by 288 pixels lie inside
// KBITRATE and PIXELS.
constexpr arg_desc_t fastenc_args[] = {arg_number("mux", 0, MUX),
                                       arg_number("bits", 7, BYTE),
                                       arg_number("kbitrate", 8000, KBITRATE, "kbit/s"),
                                       arg_number("fps", 30, BYTE, "frames/s"),
                                       arg_number("w", 360, PIXELS, "pixels"),
                                       arg_number("h", 288, PIXELS, "pixels")};
// Shared by gfastenc, gencqialty, gfrmrate and cyclictrigger.
constexpr arg_desc_t mux_args[] = {arg_number("mux", 0, MUX)};
// The default mode 1 is CBR; the bit rate is checked only against the width of a WORD.
constexpr arg_desc_t sencqialty_args[] = {
    arg_number("mux", 0, MUX), arg_choice("mode", 1, ENC_MODES), arg_number("bitrate", 3000, WORD),
    arg_number("gop", 30, BYTE, "frames")};
// The third argument is the one cli_set_framerate stores in time_laps.
constexpr arg_desc_t sfrmrate_args[] = {arg_number("mux", 0, MUX),
                                        arg_choice("mode", 0, FRAME_RATE_MODES),
                                        arg_number("fps", 30, BYTE, "frames/s")};
constexpr arg_desc_t storage_args[] = {arg_choice("dev_idx", 0, STORAGE_DEVICES)};
// The cycle time takes any non-negative int; the other numbers are checked only against their
// field width.
constexpr arg_desc_t record_args[] = {
    arg_number("mux", 0, MUX),           arg_choice("operation", 0, RECORD_OPS),
    arg_choice("index_mode", 0, OFF_ON), arg_choice("container", 0, CONTAINERS),
    arg_choice("cycle_mode", 0, OFF_ON), arg_number("cycle_time_sec", 0, {0, INT_MAX}, "s"),
    arg_number("pre_no", 0, BYTE)};
constexpr arg_desc_t sdatasrc_args[] = {
    arg_number("id", 0, BYTE),
    arg_choice("type", 0, SOURCE_TYPES),
    arg_address("ip", 30),
    arg_number("port", 0, WORD),
    arg_choice("protocol", 0, SOURCE_PROTOCOLS),
    arg_choice("uart_num", 0, UARTS),
    arg_number("baud_rate", 0, BYTE),
    arg_number("flow_ctl", 0, BYTE),
    // Left out, 0 as before; typed, one of the three options.
    {"rec_opt", ARG_NUMBER, ANY_INT, RECORD_OPTIONS, 3, false, 0, nullptr, 0, ""}};
constexpr arg_desc_t gdatasrc_args[] = {arg_number("id", 0, BYTE)};
// Formatting has no default: the device and the file system must both be typed.
constexpr arg_desc_t format_device_args[] = {arg_required_choice("dev_id", STORAGE_DEVICES),
                                             arg_required_choice("format_type", FORMATS)};
// Required text of up to 200 characters.
constexpr arg_desc_t sonybrx_args[] = {arg_required_text("visca_cmd", 200)};

// Short names for the field kinds in the result tables below.
constexpr result_kind_t INT = RESULT_INTEGER;
constexpr result_kind_t TEXT = RESULT_TEXT;

// What each command stores, in order; the first field is also what "name"
// holds. Names follow the board's payload fields where a field is the same thing.
constexpr result_field_t version_fields[] = {{"version", TEXT}};
// One ip per board heard; as a listing it is read as r.N.ip.
constexpr result_field_t list_fields[] = {{"ip", TEXT}};
constexpr result_field_t port_fields[] = {{"device", TEXT}};
// The order matches cli_getdate's store: the text first, then the six numbers.
constexpr result_field_t date_fields[] = {{"date", TEXT}, {"year", INT}, {"month", INT},
                                          {"day", INT},   {"hour", INT}, {"minute", INT},
                                          {"second", INT}};
constexpr result_field_t camera_type_fields[] = {
    {"csi", INT}, {"camera", INT}, {"camera_name", TEXT}};
constexpr result_field_t csi_fields[] = {{"csi0_config", INT}, {"csi1_config", INT}};
constexpr result_field_t sensor_mode_fields[] = {{"sensor", INT},   {"mode", INT},
                                                 {"selected", INT}, {"width", INT},
                                                 {"height", INT},   {"frame_rate", INT}};
constexpr result_field_t network_fields[] = {
    {"ip", TEXT},         {"mask", TEXT},       {"gateway", TEXT},  {"subnet", TEXT},
    {"min_subnet", TEXT}, {"max_subnet", TEXT}, {"interface", INT}, {"usb_type", INT},
    {"enabled", INT},     {"mode", INT}};
constexpr result_field_t active_fields[] = {
    {"active", INT}, {"mac", TEXT}, {"ip", TEXT}, {"interface", INT}};
constexpr result_field_t camera_fields[] = {
    {"camera", INT},      {"device_type", INT}, {"device_index", INT}, {"channel", INT},
    {"video_state", INT}, {"video_mode", INT},  {"frame_rate", INT},   {"device_id", INT},
    {"format", INT},      {"width", INT},       {"height", INT},       {"ip", TEXT},
    {"port", INT}};
// Follows cli_gstream's store order: destination, port, mux, then the channels, protocol and
// display.
constexpr result_field_t stream_fields[] = {
    {"destination", TEXT}, {"port", INT},          {"mux", INT},
    {"auto_bits", INT},    {"video_channel", INT}, {"audio_channel", INT},
    {"data_channel", INT}, {"protocol", INT},      {"display", INT}};
// Follows cli_get_fenc's store order, with mux last.
constexpr result_field_t fast_encoding_fields[] = {
    {"kbitrate", INT}, {"frame_rate", INT}, {"width", INT}, {"height", INT}, {"mux", INT}};
// Follows cli_get_enc_qualty's store order.
constexpr result_field_t quality_fields[] = {
    {"bitrate", INT}, {"encoding_mode", INT}, {"gop", INT}, {"mux", INT}};
// Follows cli_get_framerate's store order.
constexpr result_field_t frame_rate_fields[] = {
    {"time_lapse", INT}, {"frame_rate_mode", INT}, {"mux", INT}};
constexpr result_field_t storage_fields[] = {
    {"free_kb", INT}, {"total_kb", INT},     {"partition_kb", INT},  {"used_kb", INT},
    {"device", INT},  {"device_name", TEXT}, {"device_status", INT}, {"format", INT}};
// One entry per mux; the bit meanings of mux_state are in the muxstat row's text.
constexpr result_field_t mux_state_fields[] = {{"mux", INT}, {"mux_state", INT}};
constexpr result_field_t data_source_fields[] = {
    {"ip", TEXT},         {"port", INT},         {"source", INT},
    {"source_type", INT}, {"protocol", INT},     {"uart", INT},
    {"baud_rate", INT},   {"flow_control", INT}, {"record_option", INT}};
constexpr result_field_t sysinfo_fields[] = {{"board_version", TEXT},   {"cpu_type", TEXT},
                                             {"cpu_count", INT},        {"cpu_speed", INT},
                                             {"build_date", TEXT},      {"suve_version", TEXT},
                                             {"kemo_version", INT},     {"fpga", INT},
                                             {"ip_text", TEXT},         {"mac_text", TEXT},
                                             {"camera_interface", INT}, {"board_name", TEXT}};
constexpr result_field_t temperature_fields[] = {{"temperature", INT}};
constexpr result_field_t sony_fields[] = {{"camera_response", TEXT}};
constexpr result_field_t board_fields[] = {{"board", TEXT}};
// Follows cli_waitboard's store: the version text, then the rounded seconds it waited.
constexpr result_field_t waitboard_fields[] = {{"version", TEXT}, {"seconds", INT}};
} // namespace

// Registration order matters: a name that abbreviates an already registered
// command is refused, so "snet" must come before "snetman" and "snetdhcps".
// Help texts stay whole on one line each, as the user sees them.
// clang-format off
constexpr app_command_t app_commands[] = {
    {"version", cli_appversion, "get test application version", NEEDS_NO_BOARD, NO_ARGS,
     stores_record("the test application's version text, \"1.1.2\"", version_fields),
     "Shows this program's own version and build date; nothing is sent to a board."},
    {"list", cli_list, "list orvel board", NEEDS_NO_BOARD, NO_ARGS,
     stores_listing("the number of boards heard", list_fields),
     "Lists the boards heard announcing themselves on UDP port 30003, numbered from 0."},
    {"select", cli_select, "connect to <\"ip\">", NEEDS_NO_BOARD, arg_list(select_args),
     STORES_ZERO,
     "Sends the commands that follow to the board at this address or host name, over UDP."},
    {"uart_list", cli_uart_list, "uart list", NEEDS_NO_BOARD, NO_ARGS,
     stores_listing("the number of serial ports", port_fields),
     "Lists the serial ports of this computer."},
    {"uart_select", cli_uart_select, "connect to <\"uart dev\">", NEEDS_NO_BOARD, arg_list(uart_select_args),
     STORES_ZERO,
     "Sends the commands that follow to the board on this serial device, at 115200 baud."},
    {"gversion", cli_version, "f(11)get orvel application version", NEEDS_BOARD, NO_ARGS,
     stores_record("the board's version text", version_fields),
     "Reads the version text of the board's application."},
    {"reboot", cli_reboot, "f(15)reboot orvel", NEEDS_BOARD, NO_ARGS,
     STORES_ZERO,
     "Restarts the board, which stays silent until it has started again (see waitboard)."},
    {"sdate", cli_setdate, "f(09)set date[]", NEEDS_BOARD, NO_ARGS,
     STORES_ZERO,
     "Sets the board's clock to this computer's local date and time."},
    {"gdate", cli_getdate, "f(10)get date[]", NEEDS_BOARD, NO_ARGS,
     stores_record("the board's date and time as text, \"2002-03-03 02:14:26\"", date_fields),
     "Reads the board's date and time."},
    {"update", cli_update, "update version<\"source file(full path)\">", NEEDS_BOARD, arg_list(update_args),
     STORES_ZERO,
     "Uploads a firmware file to the board over FTP, has the board install it and waits until the install is finished."},
    {"glistcam", cli_glistcam, "f(18)get list of camera types (get csi name)", NEEDS_BOARD, NO_ARGS,
     stores_listing("the number of camera types listed", camera_type_fields),
     "Lists the camera types the board knows, with the number scsicng takes for each."},
    {"scsicng", cli_scsicng,
     "f(16)set csi config<csi_0-camera_num><csi_1-camera_num> (get camera_number from command 18)", NEEDS_BOARD, arg_list(scsicng_args),
     STORES_ZERO,
     "Sets the camera type of each of the two CSI ports (-1 for none)."},
    {"gcsicng", cli_gcsicng, "f(17)get csi config", NEEDS_BOARD, NO_ARGS,
     stores_record("the camera number of CSI port 0 (255: none)", csi_fields),
     "Reads the camera type of each of the two CSI ports."},
    {"glistsensorinfo", cli_glistsensorinfo, "f(186)get information about all cameras", NEEDS_BOARD, NO_ARGS,
     stores_listing("the number of sensor modes listed", sensor_mode_fields),
     "Lists every mode of every camera sensor: picture size and frame rate."},
    {"gsensorinfo", cli_gsensorinfo,
     "f(186)get the currently selected video information for all active cameras", NEEDS_BOARD, NO_ARGS,
     stores_listing("the number of selected sensor modes listed", sensor_mode_fields),
     "Lists the mode now selected on each active camera sensor."},
    {"ssensorinfo", cli_ssensorinfo,
     "f(187)set video info for the selected active cam<device_num 0-N> <mode index>", NEEDS_BOARD, arg_list(ssensorinfo_args),
     STORES_ZERO,
     "Selects the mode (a mode_index from glistsensorinfo) of one active camera sensor."},
    {"snet", cli_snet,
     "f(27)set network params<net 0=eth0,1=usb0,2=wlan0,3=eth1><enabled 0/1><mode 0=dhcp 1=manual 2=dhcp server><usb 0=client 1=OST>", NEEDS_BOARD, arg_list(snet_args),
     STORES_ZERO,
     "Enables or disables a network interface and sets how it gets its address and its USB role."},
    {"snetman", cli_snetmanual,
     "f(27)set manual<net 0=eth0,1=usb0,2=wlan0,3=eth1><\"ip\"><\"mask\"><\"gateway\">", NEEDS_BOARD, arg_list(snetman_args),
     STORES_ZERO,
     "Sets a network interface's fixed address, mask and gateway."},
    {"snetdhcps", cli_snetdhcpserver,
     "f(27)set dhcp server<net 0=eth0,1=usb0,2=wlan0,3=eth1><\"subnet\"><\"range min\"><\"range max\">", NEEDS_BOARD, arg_list(snetdhcps_args),
     STORES_ZERO,
     "Sets the subnet and the address range a network interface hands out as DHCP server."},
    {"gnet", cli_gnet, "f(28)get net params<net 0=eth0,1=usb0,2=wlan0,3=eth1>", NEEDS_BOARD, arg_list(net_args),
     stores_record("the interface's IP address as text", network_fields),
     "Reads one network interface's settings: addresses, mode and whether it is enabled."},
    {"gactvnet", cli_gactvnet, "f(55)get active <net 0=eth0,1=usb0,2=wlan0,3=eth1> ", NEEDS_BOARD, arg_list(net_args),
     stores_record("1 when the interface is active, else 0", active_fields),
     "Reads whether a network interface is active, with its MAC and IP address."},
    {"sstreamparam", cli_sstreamparam,
     "f(41)set stream<mux_id><video ch><audio -1=none 0=ch1 1=ch2><protocol 1=TS 2=RTP 3=RTPS 4=RTMP><\"dest ip\"><dest port>", NEEDS_BOARD, arg_list(sstreamparam_args),
     STORES_ZERO,
     "Sets one mux's stream: video and audio channel, protocol and destination."},
    {"gcaminfo", cli_gcaminfo, "f(22)get camera info<id>", NEEDS_BOARD, arg_list(gcaminfo_args),
     stores_record("the camera channel's id", camera_fields),
     "Reads one camera channel's device, video mode, picture size and frame rate."},
    // The one command whose no-board line has a blank before the line end.
    {"gchinfo", cli_gchinfo, "f(22)get video channel info", "No board selected \n", NO_ARGS,
     stores_listing("the number of camera channels", camera_fields),
     "Lists the information of every camera channel."},
    {"setstream", cli_sstream, "f(41)set stream <mux_id><\"dest ip\"><dest port>", NEEDS_BOARD, arg_list(setstream_args),
     STORES_ZERO,
     "Sets the destination address and port one mux streams to."},
    {"gstream", cli_gstream, "f(42)get stream <mux_id>", NEEDS_BOARD, arg_list(mux_id_args),
     stores_record("the stream's destination address as text", stream_fields),
     "Reads one mux's stream settings."},
    {"starts", cli_setmux, "f(43)set streaming operation<mux-0 0=stop,1=start>...<mux-n 0=stop,1=start>", NEEDS_BOARD, arg_list(starts_args),
     STORES_ZERO,
     "Starts or stops streaming on each of the eight muxes."},
    {"fastenc", cli_fenc, "f(38)set fast encoding <mux><bits><bitrate><fps><w><h> ", NEEDS_BOARD, arg_list(fastenc_args),
     STORES_ZERO,
     "Sets one mux's bit rate, frame rate and picture size in one request."},
    {"gfastenc", cli_get_fenc, "f(39)get fast encoding <mux>", NEEDS_BOARD, arg_list(mux_args),
     stores_record("the fast-encoding bit rate in kbit/s", fast_encoding_fields),
     "Reads one mux's bit rate, frame rate and picture size."},
    {"sencqialty", cli_set_enc_qualty,
     "f(47)set encoding <mux>,<mode 0-VBR,1-CBR 2-VBR block><bitrate><gop>", NEEDS_BOARD, arg_list(sencqialty_args),
     STORES_ZERO,
     "Sets one mux's encoder mode, bit rate and group-of-pictures length."},
    {"gencqialty", cli_get_enc_qualty, "f(48)get encoding <mux>", NEEDS_BOARD, arg_list(mux_args),
     stores_record("the encoder's bit rate", quality_fields),
     "Reads one mux's encoder mode, bit rate and group-of-pictures length."},
    {"sfrmrate", cli_set_framerate,
     "f(49)set frame rate <mux>,<frame rate 0-full,1-time_lapse>,<fps>", NEEDS_BOARD, arg_list(sfrmrate_args),
     STORES_ZERO,
     "Sets one mux's frame rate: full rate or time lapse, and frames per second."},
    {"gfrmrate", cli_get_framerate, "f(50)get frame rate<mux>", NEEDS_BOARD, arg_list(mux_args),
     stores_record("the frame rate (frames/s)", frame_rate_fields),
     "Reads one mux's frame rate setting."},
    {"storage", cli_get_storage_info,
     "f(100)get storage info<dev_index: 0=SD 1=USB 2=Internal Memory>", NEEDS_BOARD, arg_list(storage_args),
     stores_record("the free space in kB", storage_fields),
     "Reads a storage device's sizes in kB, its name, status and format."},
    {"record", cli_record,
     "f(58)set record operation <mux><operation:0=stop,1=start record,2=start record TS><index_mode:0=off,1=on><container:0=TS,1=RAW,2=JPEG><cycle_mode:0=off,1=on><cycle_time_sec><pre_no>", NEEDS_BOARD, arg_list(record_args),
     STORES_ZERO,
     "Starts or stops recording on one mux, with its index, container and cycle settings."},
    {"muxstat", cli_get_mux_state, "f(60)get active muxes", NEEDS_BOARD, NO_ARGS,
     stores_listing("the number of muxes (8); each mux_state is a bit set: 1 streaming, 2 recording, 4 snapshot, 8 displaying, 16 TS recording", mux_state_fields),
     "Shows which of the eight muxes stream, record, take snapshots or display."},
    {"cyclictrigger", cli_exit_cyclic, "f(60)exit cyclic<mux>", NEEDS_BOARD, arg_list(mux_args),
     STORES_ZERO,
     "Sends one mux's cyclic-recording trigger (\"exit cyclic\")."},
    {"sdatasrc", cli_set_data_src_params,
     "f(106)set data source parameters <id><type 0-unicast,1-multicast,2-uart><ip><port><protocol 0-udp,1-tcp><uart num 0-ttymxc0,1-ttymxc2,2-ttymxc3><baud_rate><flow_ctl><rec_opt 1/2/3>", NEEDS_BOARD, arg_list(sdatasrc_args),
     STORES_ZERO,
     "Sets an external data source: where its data comes from and how it is recorded."},
    {"gdatasrc", cli_get_data_src_params, "f(107)get data source parameters <id>", NEEDS_BOARD, arg_list(gdatasrc_args),
     stores_record("the data source's IP address as text", data_source_fields),
     "Reads one external data source's settings."},
    {"format_device", cli_format_device,
     "f(164)Format Device <dev_id: 0=SD, 1=USB ,2=Internal Memory><format type: 1=FAT,2=EXT4,3=EXFAT>", NEEDS_BOARD, arg_list(format_device_args),
     STORES_ZERO,
     "Formats a storage device with the file system given; what it holds is lost."},
    {"sysinfo", cli_sysinfo,
     "f(113) get board_ver,cpu_type,cpu_no,cpu_speed,date,ip,mac,cam,bname", NEEDS_BOARD, NO_ARGS,
     stores_record("the board version text", sysinfo_fields),
     "Reads the board's system information: board and CPU, build, addresses, cameras and name."},
    {"temperature", cli_get_temperature, "f(110)", NEEDS_BOARD, NO_ARGS,
     stores_record("the board's temperature, an integer", temperature_fields),
     "Reads the board's temperature, a whole number of degrees Celsius."},
    {"sonybrx", cli_sonybrx, "f(222)<sony visca cmd>", NEEDS_BOARD, arg_list(sonybrx_args),
     stores_record("the camera's reply text", sony_fields),
     "Passes a Sony VISCA camera command, typed as hexadecimal text, through the board and shows the camera's reply."},
    {"board", cli_board, "show where commands go: the selected board's address or serial device", NEEDS_NO_BOARD, NO_ARGS,
     stores_record("the selected board's address or serial device, \"\" when none", board_fields),
     "Shows where commands go; sends nothing."},
    {"waitboard", cli_waitboard, "f(11)wait until the board answers again (after reboot or update)", NEEDS_BOARD, arg_list(waitboard_args),
     stores_record("the board's version text once it answers", waitboard_fields),
     "Waits, at most the seconds given, until the board answers again after a reboot or update."},
};
// clang-format on

const int app_command_count = static_cast<int>(sizeof app_commands / sizeof app_commands[0]);

namespace
{

// The stored-result half of every row, with its command's name, in table order.
template <size_t... I>
constexpr std::array<result_row_t, sizeof...(I)> make_result_rows(std::index_sequence<I...>)
{
    // Pairs each row's stored description with its name at compile time, so entry i of the result
    // table is always row i of app_commands.
    return {{{app_commands[I].stored, app_commands[I].name}...}};
}

// Sized from app_commands itself, so a new command gets its result row with no other edit.
constexpr auto result_table = make_result_rows(std::make_index_sequence<std::size(app_commands)>{});

} // namespace

// Points into a static array that lives as long as the program.
const result_row_t *const result_rows = result_table.data();
const int result_row_count = static_cast<int>(result_table.size());

namespace
{

// More arguments than the command takes are refused, not dropped: the
// statement was not what the command does.
int too_many_args(const app_command_t &row, const parse_t *pars_p)
{
    // Fewer arguments than the row lists are left for the reader's defaults; only more are
    // refused.
    const int given = count_args(pars_p);
    if (given <= row.args.count) return 0;
    // For gstream, which takes one, "gstream 0 5" prints "gstream takes 1 argument, 2 given".
    if (row.args.count == 0)
        out_failure("%s takes no arguments\n", row.name);
    else
        out_failure("%s takes %d argument%s, %d given\n", row.name, row.args.count,
                    row.args.count == 1 ? "" : "s", given);
    // 1 keeps run_row from calling the handler.
    return 1;
}

// Runs one row: its begin and end reports always come as a pair, whatever refuses the statement.
int run_row(const app_command_t &row, parse_t *pars_p, char *result_p)
{
    // A refusal before anything is sent is still the statement's result.
    report_command_begin(row.name, pars_p);
    // Starts at 1 so a refusal by either check below becomes the statement's result.
    int rc = 1;
    // Rows that need no board skip the board check; otherwise no_board gets the row's own message
    // and a true result refuses. The argument count is checked only once a board is there.
    if ((row.no_board == NEEDS_NO_BOARD || !no_board(row.no_board)) && !too_many_args(row, pars_p))
        rc = row.handler(pars_p, result_p);
    // Runs on every path, handler called or not.
    report_command_end(rc);
    return rc;
}

// The registered help texts; the symbol table keeps pointers to them.
std::vector<std::string> &help_texts()
{
    // Holds the strings whose c_str pointers the interpreter keeps, so it must not grow or change
    // once they are handed out, or those pointers dangle.
    static std::vector<std::string> texts;
    return texts;
}

// The interpreter calls a plain function per command; one instance per row
// puts the row's own check in front of its handler.
template <size_t I> int row_entry(parse_t *pars_p, char *result_p)
{
    // Each instantiation is bound to one row index at compile time.
    return run_row(app_commands[I], pars_p, result_p);
}

template <size_t... I>
constexpr std::array<cli_handler_t, sizeof...(I)> make_entries(std::index_sequence<I...>)
{
    // Entry i calls run_row on row i, so the interpreter reaches every handler through its row's
    // checks.
    return {{&row_entry<I>...}};
}

const auto row_entries = make_entries(std::make_index_sequence<std::size(app_commands)>{});

} // namespace

// Returns 0 only for BOARD_OUTCOME_OK and 1 for every other outcome; a value with no case here
// still gives 1 without a message.
int report_failure(const char *command, board_outcome_t kind)
{
    switch (kind) {
    case BOARD_OUTCOME_OK:
        return 0;
    // These three print nothing here; the message has come from elsewhere.
    case BOARD_OUTCOME_NAK:
    case BOARD_OUTCOME_ACK_NO_DATA:
    case BOARD_OUTCOME_SHORT:
        break; // the device has printed what the board answered
    case BOARD_OUTCOME_SILENT:
        out_failure("%s: no answer from the board\n", command);
        break;
    case BOARD_OUTCOME_INTERRUPTED:
        out_failure("%s: the wait for the board's answer was interrupted\n", command);
        break;
    case BOARD_OUTCOME_WRONG:
        out_failure("%s: the board's reply is not the answer asked for\n", command);
        break;
    case BOARD_OUTCOME_SEND_FAILED:
        out_failure("%s: the request could not be sent\n", command);
        break;
    case BOARD_OUTCOME_PORT_GONE:
        out_failure("%s: the serial port is gone\n", command);
        break;
    case BOARD_OUTCOME_REFUSED:
        out_failure("%s: the request was refused before sending; nothing sent\n", command);
        break;
    }
    return 1;
}

// Exact, case-sensitive match over the whole table; an abbreviation is not found here and gives
// nullptr.
const app_command_t *find_command(const char *name)
{
    for (int i = 0; i < app_command_count; i++)
        if (strcmp(app_commands[i].name, name) == 0) return &app_commands[i];
    return nullptr;
}

int read_command_args(parse_t *pars_p, const char *command, std::initializer_list<arg_dest_t> dests,
                      const char *outcome)
{
    const app_command_t *row = find_command(command);
    // A name not in the table reads with NO_ARGS, so no argument has a description, default or
    // range to apply.
    return read_args(pars_p, command, row != nullptr ? row->args : NO_ARGS, dests, outcome);
}

// The first help line followed by the argument lines; gstream gives its help text, a newline, then
// its mux_id line indented by 15 blanks.
std::string command_help(const app_command_t &row)
{
    // The argument lines stand under the first line's text, past "name - ".
    std::string help = row.help;
    if (row.args.count > 0) help += "\n" + arg_help(row.args, "               ");
    // Drops one final newline, from arg_help or from the help text itself, so the interpreter's
    // listing adds no blank line.
    if (!help.empty() && help.back() == '\n') help.pop_back();
    return help;
}

// Builds what "help COMMAND" shows: the help line, the what line, the argument lines, the stored
// meaning, and, when there are several fields or a listing, the field names.
std::string command_details(const app_command_t &row)
{
    // Fifteen blanks, the same indent command_help uses.
    static const char indent[] = "               ";
    // The first line exactly as the listing has it, trailing blank included:
    // scripts grep it.
    std::string text = row.help;
    text += std::string("\n") + indent + row.what + "\n";
    if (row.args.count > 0) text += arg_help(row.args, indent);
    const result_desc_t &stored = row.stored;
    // For gdate this reads "r = gdate stores the board's date and time as text, ...".
    text += std::string(indent) + "r = " + row.name + " stores " + stored.meaning + "\n";
    // A single-field record gets no field line: "name" already holds that field. A one-field
    // listing such as list still gets "r.N.FIELD: ip".
    if (stored.field_count > 1 || stored.listing) {
        text += std::string(indent) + (stored.listing ? "r.N.FIELD" : "r.FIELD") + ":";
        for (int i = 0; i < stored.field_count; i++)
            text += std::string(" ") + stored.fields[i].name;
        text += "\n";
    }
    // At this point the text always ends in the newline added by the line above or by the field
    // line, and that newline is dropped.
    text.pop_back();
    return text;
}

namespace
{

// What "help COMMAND" shows of each row, made with the help texts.
std::vector<std::string> &details_texts()
{
    // Parallel to help_texts: entry i is row i's details.
    static std::vector<std::string> texts;
    return texts;
}

// Looks a name up by exact match and returns its details; nullptr when no command has that name.
const char *details_of(const char *name)
{
    for (int i = 0; i < app_command_count; i++)
        if (strcmp(app_commands[i].name, name) == 0) return details_texts()[(size_t)i].c_str();
    return nullptr;
}

} // namespace

void register_commands(void)
{
    // Each later call finds the vectors full and only registers again, so the pointers already
    // handed out stay valid.
    std::vector<std::string> &texts = help_texts();
    // Made once, before any pointer into them is handed out.
    if (texts.empty())
        for (int i = 0; i < app_command_count; i++) {
            // Both vectors grow together, one entry per row, and only during this first filling.
            texts.push_back(command_help(app_commands[i]));
            details_texts().push_back(command_details(app_commands[i]));
        }
    // Set after the texts exist, since details_of reads them.
    cli_set_help_details(details_of);
    // Registered in table order, which the abbreviation rule depends on; the interpreter gets
    // row_entries[i], not the bare handler.
    for (int i = 0; i < app_command_count; i++)
        register_command(app_commands[i].name, row_entries[i], texts[(size_t)i].c_str());
}

// Turns the version number into dotted text; 112 gives "1.1.2", 20 gives "2.0", and 0 gives "0".
std::string app_dotted_version()
{
    // 112 -> "1.1.2": a dot before every digit after the first.
    const std::string digits = std::to_string(app_version[0]);
    std::string dotted;
    for (size_t i = 0; i < digits.size(); i++) {
        // A dot before every digit but the first.
        if (i > 0) dotted += '.';
        dotted += digits[i];
    }
    return dotted;
}

// Reads no arguments and talks to no board; prints the dotted version and the build date and time.
int cli_appversion(parse_t * /*pars_p*/, char *result_p)
{
    const std::string dotted = app_dotted_version();
    // __DATE__ is "Mmm dd yyyy" with the day blank-padded, __TIME__ "hh:mm:ss":
    // exactly the build stamp the version line shows.
    out_result("Test application version[%s] [%s-%s]\n", dotted.c_str(), __DATE__, __TIME__);
    // Only the dotted version is stored, matching version_fields; the build stamp stays in the
    // printed line.
    return store_result(result_p, "version", {dotted});
}
