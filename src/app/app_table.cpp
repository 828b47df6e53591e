// The command table of the test application, its registration, and "version".
#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include "app.h"
#include "clilib.h"
#include "kemo_imp.h"

// The test application's own version number; "version" shows it dotted (112 -> 1.1.2).
static const int app_version[1] = {112};

// Registration order matters: a name that abbreviates an already registered
// command is refused, so "snet" must come before "snetman" and "snetdhcps".
// Help texts stay whole on one line each, as the user sees them.
// clang-format off
const app_command_t app_commands[] = {
    {"version", cli_appversion, "get test application version", NEEDS_NO_BOARD},
    {"list", cli_list, "list orvel board", NEEDS_NO_BOARD},
    {"select", cli_select, "connect to <\"ip\">", NEEDS_NO_BOARD},
    {"uart_list", cli_uart_list, "uart list", NEEDS_NO_BOARD},
    {"uart_select", cli_uart_select, "connect to <\"uart dev\">", NEEDS_NO_BOARD},
    {"gversion", cli_version, "f(11)get orvel application version", NEEDS_BOARD},
    {"reboot", cli_reboot, "f(15)reboot orvel", NEEDS_BOARD},
    {"sdate", cli_setdate, "f(09)set date[]", NEEDS_BOARD},
    {"gdate", cli_getdate, "f(10)get date[]", NEEDS_BOARD},
    {"update", cli_update, "update version<\"source file(full path)\">", NEEDS_BOARD},
    {"glistcam", cli_glistcam, "f(18)get list of camera types (get csi name)", NEEDS_BOARD},
    {"scsicng", cli_scsicng,
     "f(16)set csi config<csi_0-camera_num><csi_1-camera_num> (get camera_number from command 18)", NEEDS_BOARD},
    {"gcsicng", cli_gcsicng, "f(17)get csi config", NEEDS_BOARD},
    {"glistsensorinfo", cli_glistsensorinfo, "f(186)get information about all cameras", NEEDS_BOARD},
    {"gsensorinfo", cli_gsensorinfo,
     "f(186)get the currently selected video information for all active cameras", NEEDS_BOARD},
    {"ssensorinfo", cli_ssensorinfo,
     "f(187)set video info for the selected active cam<device_num 0-N> <mode index>", NEEDS_BOARD},
    {"snet", cli_snet,
     "f(27)set network params<net 0=eth0,1=usb0,2=wlan0,3=eth1><enabled 0/1><mode 0=dhcp 1=manual 2=dhcp server><usb 0=client 1=OST>", NEEDS_BOARD},
    {"snetman", cli_snetmanual,
     "f(27)set manual<net 0=eth0,1=usb0,2=wlan0,3=eth1><\"ip\"><\"mask\"><\"gateway\">", NEEDS_BOARD},
    {"snetdhcps", cli_snetdhcpserver,
     "f(27)set dhcp server<net 0=eth0,1=usb0,2=wlan0,3=eth1><\"subnet\"><\"range min\"><\"range max\">", NEEDS_BOARD},
    {"gnet", cli_gnet, "f(28)get net params<net 0=eth0,1=usb0,2=wlan0,3=eth1>", NEEDS_BOARD},
    {"gactvnet", cli_gactvnet, "f(55)get active <net 0=eth0,1=usb0,2=wlan0,3=eth1> ", NEEDS_BOARD},
    {"sstreamparam", cli_sstreamparam,
     "f(41)set stream<mux_id><video ch><audio -1=none 0=ch1 1=ch2><protocol 1=TS 2=RTP 3=RTPS 4=RTMP><\"dest ip\"><dest port>", NEEDS_BOARD},
    {"gcaminfo", cli_gcaminfo, "f(22)get camera info<id>", NEEDS_BOARD},
    // The one command whose no-board line has a blank before the line end.
    {"gchinfo", cli_gchinfo, "f(22)get video channel info", "No board selected \n\r"},
    {"setstream", cli_sstream, "f(41)set stream <mux_id><\"dest ip\"><dest port>", NEEDS_BOARD},
    {"gstream", cli_gstream, "f(42)get stream <mux_id>", NEEDS_BOARD},
    {"starts", cli_setmux, "f(43)set streaming operation<mux-0 0=stop,1=start>...<mux-n 0=stop,1=start>", NEEDS_BOARD},
    {"fastenc", cli_fenc, "f(38)set fast encoding <mux><bits><bitrate><fps><w><h> ", NEEDS_BOARD},
    {"gfastenc", cli_get_fenc, "f(39)get fast encoding <mux>", NEEDS_BOARD},
    {"sencqialty", cli_set_enc_qualty,
     "f(47)set encoding <mux>,<mode 0-VBR,1-CBR 2-VBR block><bitrate><gop>", NEEDS_BOARD},
    {"gencqialty", cli_get_enc_qualty, "f(48)get encoding <mux>", NEEDS_BOARD},
    {"sfrmrate", cli_set_framerate,
     "f(49)set frame rate <mux>,<frame rate 0-full,1-time_lapse>,<fps>", NEEDS_BOARD},
    {"gfrmrate", cli_get_framerate, "f(50)get frame rate<mux>", NEEDS_BOARD},
    {"storage", cli_get_storage_info,
     "f(100)get storage info<dev_index: 0=SD 1=USB 2=Internal Memory>", NEEDS_BOARD},
    {"record", cli_record,
     "f(58)set record operation <mux><operation:0=stop,1=start record,2=start record TS><index_mode:0=off,1=on><container:0=TS,1=RAW,2=JPEG><cycle_mode:0=off,1=on><cycle_time_sec><pre_no>", NEEDS_BOARD},
    {"muxstat", cli_get_mux_state, "f(60)get active muxes", NEEDS_BOARD},
    {"cyclictrigger", cli_exit_cyclic, "f(60)exit cyclic<mux>", NEEDS_BOARD},
    {"sdatasrc", cli_set_data_src_params,
     "f(106)set data source parameters <id><type 0-unicast,1-multicast,2-uart><ip><port><protocol 0-udp,1-tcp><uart num 0-ttymxc0,1-ttymxc2,2-ttymxc3><baud_rate><flow_ctl><rec_opt 1/2/3>", NEEDS_BOARD},
    {"gdatasrc", cli_get_data_src_params, "f(107)get data source parameters <id>", NEEDS_BOARD},
    {"format_device", cli_format_device,
     "f(164)Format Device <dev_id: 0=SD, 1=USB ,2=Internal Memory><format type: 1=FAT,2=EXT4,3=EXFAT>", NEEDS_BOARD},
    {"sysinfo", cli_sysinfo,
     "f(113) get board_ver,cpu_type,cpu_no,cpu_speed,date,ip,mac,cam,bname", NEEDS_BOARD},
    {"temperature", cli_get_temperature, "f(110)", NEEDS_BOARD},
    {"sonybrx", cli_sonybrx, "f(222)<sony visca cmd>", NEEDS_BOARD},
    {"board", cli_board, "show where commands go: the selected board's address or serial device", NEEDS_NO_BOARD},
};
// clang-format on

const int app_command_count = static_cast<int>(sizeof app_commands / sizeof app_commands[0]);

namespace
{

int run_row(const app_command_t &row, parse_t *pars_p, char *result_p)
{
    if (row.no_board != NEEDS_NO_BOARD && no_board(row.no_board)) return 1;
    return row.handler(pars_p, result_p);
}

// The interpreter calls a plain function per command; one instance per row
// puts the row's own check in front of its handler.
template <size_t I> int row_entry(parse_t *pars_p, char *result_p)
{
    return run_row(app_commands[I], pars_p, result_p);
}

template <size_t... I>
constexpr std::array<cli_handler_t, sizeof...(I)> make_entries(std::index_sequence<I...>)
{
    return {{&row_entry<I>...}};
}

const auto row_entries = make_entries(std::make_index_sequence<std::size(app_commands)>{});

} // namespace

int board_failed(const char *command)
{
    switch (p_kemo_imp->last_outcome()) {
    case KEMO_OUTCOME_OK:
        return 0;
    case KEMO_OUTCOME_NAK:
    case KEMO_OUTCOME_ACK_NO_DATA:
    case KEMO_OUTCOME_SHORT:
        break; // the device has printed what the board answered
    case KEMO_OUTCOME_SILENT:
        fprintf(stderr, "%s: no answer from the board\n\r", command);
        break;
    case KEMO_OUTCOME_INTERRUPTED:
        fprintf(stderr, "%s: the wait for the board's answer was interrupted\n\r", command);
        break;
    case KEMO_OUTCOME_WRONG:
        fprintf(stderr, "%s: the board's reply is not the answer asked for\n\r", command);
        break;
    case KEMO_OUTCOME_SEND_FAILED:
        fprintf(stderr, "%s: the request could not be sent\n\r", command);
        break;
    case KEMO_OUTCOME_REFUSED:
        fprintf(stderr, "%s: the request was refused before sending; nothing sent\n\r", command);
        break;
    }
    return 1;
}

void RegisterDebug(void)
{
    for (int i = 0; i < app_command_count; i++)
        register_command(app_commands[i].name, row_entries[i], app_commands[i].help);
}

int cli_appversion(parse_t * /*pars_p*/, char * /*result_p*/)
{
    // 112 -> "1.1.2": a dot before every digit after the first.
    char text[32];
    snprintf(text, sizeof text, "%d", app_version[0]);
    char dotted[64];
    size_t out = 0;
    for (size_t i = 0; text[i] != '\0' && out + 2 < sizeof dotted; i++) {
        if (i > 0) dotted[out++] = '.';
        dotted[out++] = text[i];
    }
    dotted[out] = '\0';
    // __DATE__ is "Mmm dd yyyy" with the day blank-padded, __TIME__ "hh:mm:ss":
    // exactly the build stamp the version line shows.
    fprintf(stderr, "Test application version[%s] [%s-%s]\n\r", dotted, __DATE__, __TIME__);
    return 0;
}
