// The command table of the test application, its registration, and "version".
#include <cstdio>
#include <cstring>

#include "app.h"
#include "clilib.h"

// The test application's own version number; "version" shows it dotted (112 -> 1.1.2).
static const int app_version[1] = {112};

// Registration order matters: a name that abbreviates an already registered
// command is refused, so "snet" must come before "snetman" and "snetdhcps".
// Help texts stay whole on one line each, as the user sees them.
// clang-format off
const app_command_t app_commands[] = {
    {"version", cli_appversion, "get test application version"},
    {"list", cli_list, "list orvel board"},
    {"select", cli_select, "connect to <\"ip\">"},
    {"uart_list", cli_uart_list, "uart list"},
    {"uart_select", cli_uart_select, "connect to <\"uart dev\">"},
    {"gversion", cli_version, "f(11)get orvel application version"},
    {"reboot", cli_reboot, "f(15)reboot orvel"},
    {"sdate", cli_setdate, "f(09)set date[]"},
    {"gdate", cli_getdate, "f(10)get date[]"},
    {"update", cli_update, "update version<\"source file(full path)\">"},
    {"glistcam", cli_glistcam, "f(18)get list of camera types (get csi name)"},
    {"scsicng", cli_scsicng,
     "f(16)set csi config<csi_0-camera_num><csi_1-camera_num> (get camera_number from command 18)"},
    {"gcsicng", cli_gcsicng, "f(17)get csi config"},
    {"glistsensorinfo", cli_glistsensorinfo, "f(186)get information about all cameras"},
    {"gsensorinfo", cli_gsensorinfo,
     "f(186)get the currently selected video information for all active cameras"},
    {"ssensorinfo", cli_ssensorinfo,
     "f(187)set video info for the selected active cam<device_num 0-N> <mode index>"},
    {"snet", cli_snet,
     "f(27)set network params<net 0=eth0,1=usb0,2=wlan0,3=eth1><enabled 0/1><mode 0=dhcp 1=manual 2=dhcp server><usb 0=client 1=OST>"},
    {"snetman", cli_snetmanual,
     "f(27)set manual<net 0=eth0,1=usb0,2=wlan0,3=eth1><\"ip\"><\"mask\"><\"gateway\">"},
    {"snetdhcps", cli_snetdhcpserver,
     "f(27)set dhcp server<net 0=eth0,1=usb0,2=wlan0,3=eth1><\"subnet\"><\"range min\"><\"range max\">"},
    {"gnet", cli_gnet, "f(28)get net params<net 0=eth0,1=usb0,2=wlan0,3=eth1>"},
    {"gactvnet", cli_gactvnet, "f(55)get active <net 0=eth0,1=usb0,2=wlan0,3=eth1> "},
    {"sstreamparam", cli_sstreamparam,
     "f(41)set stream<mux_id><video ch><audio -1=none 0=ch1 1=ch2><protocol 1=TS 2=RTP 3=RTPS 4=RTMP><\"dest ip\"><dest port>"},
    {"gcaminfo", cli_gcaminfo, "f(22)get camera info<id>"},
    {"gchinfo", cli_gchinfo, "f(22)get video channel info"},
    {"setstream", cli_sstream, "f(41)set stream <mux_id><\"dest ip\"><dest port>"},
    {"gstream", cli_gstream, "f(42)get stream <mux_id>"},
    {"starts", cli_setmux, "f(43)set streaming operation<mux-0 0=stop,1=start>...<mux-n 0=stop,1=start>"},
    {"fastenc", cli_fenc, "f(38)set fast encoding <mux><bits><bitrate><fps><w><h> "},
    {"gfastenc", cli_get_fenc, "f(39)get fast encoding <mux>"},
    {"sencqialty", cli_set_enc_qualty,
     "f(47)set encoding <mux>,<mode 0-VBR,1-CBR 2-VBR block><bitrate><gop>"},
    {"gencqialty", cli_get_enc_qualty, "f(48)get encoding <mux>"},
    {"sfrmrate", cli_set_framerate,
     "f(49)set frame rate <mux>,<frame rate 0-full,1-time_lapse>,<fps>"},
    {"gfrmrate", cli_get_framerate, "f(50)get frame rate<mux>"},
    {"storage", cli_get_storage_info,
     "f(100)get storage info<dev_index: 0=SD 1=USB 2=Internal Memory>"},
    {"record", cli_record,
     "f(58)set record operation <mux><operation:0=stop,1=start record,2=start record TS><index_mode:0=off,1=on><container:0=TS,1=RAW,2=JPEG><cycle_mode:0=off,1=on><cycle_time_sec><pre_no>"},
    {"muxstat", cli_get_mux_state, "f(60)get active muxes"},
    {"cyclictrigger", cli_exit_cyclic, "f(60)exit cyclic<mux>"},
    {"sdatasrc", cli_set_data_src_params,
     "f(106)set data source parameters <id><type 0-unicast,1-multicast,2-uart><ip><port><protocol 0-udp,1-tcp><uart num 0-ttymxc0,1-ttymxc2,2-ttymxc3><baud_rate><flow_ctl><rec_opt 1/2/3>"},
    {"gdatasrc", cli_get_data_src_params, "f(107)get data source parameters <id>"},
    {"format_device", cli_format_device,
     "f(164)Format Device <dev_id: 0=SD, 1=USB ,2=Internal Memory><format type: 1=FAT,2=EXT4,3=EXFAT>"},
    {"sysinfo", cli_sysinfo,
     "f(113) get board_ver,cpu_type,cpu_no,cpu_speed,date,ip,mac,cam,bname"},
    {"temperature", cli_get_temperature, "f(110)"},
    {"sonybrx", cli_sonybrx, "f(222)<sony visca cmd>"},
};
// clang-format on

const int app_command_count = static_cast<int>(sizeof app_commands / sizeof app_commands[0]);

void RegisterDebug(void)
{
    for (int i = 0; i < app_command_count; i++)
        register_command(app_commands[i].name, app_commands[i].handler, app_commands[i].help);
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
