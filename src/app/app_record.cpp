// Recording, storage, data-source and board-information commands, and the
// decoding of the board's system-information record.
#include <cstdio>
#include <cstring>

#include "app.h"
#include "app_args.h"
#include "app_groups.h"
#include "app_results.h"
#include "board.h"
#include "interpreter.h"
#include "output.h"
#include "socket.h"

namespace
{

// Layout of the system-information record: offsets into the reply, which is
// 149 bytes when complete; texts end at their first zero byte or at the end
// of their field.
enum sysinfo_offset {
    SI_BOARD_VERSION = 0, // text, 20
    SI_CPU_TYPE = 20,     // text, 10
    SI_CPU_NUMBER = 30,   // 1 byte
    SI_CPU_SPEED = 31,    // 16-bit
    SI_DATE = 33,         // text, 30
    SI_SUVE = 63,         // text, 10
    SI_KEMO = 73,         // 32-bit
    SI_FPGA = 77,         // 1 byte
    SI_IP = 78,           // text, 20
    SI_MAC = 98,          // text, 20
    SI_CAM_IF = 118,      // 1 byte
    SI_BOARD_NAME = 119,  // text, 30
};

constexpr int SYSINFO_BUFFER_SIZE = 256;
constexpr int SONY_CMD_SIZE = 200;

} // namespace

unsigned int getUInt16(const unsigned char *buffer)
{
    return (unsigned int)buffer[0] + (unsigned int)buffer[1] * 256u;
}

unsigned int getUInt32(const unsigned char *buffer)
{
    return getUInt16(buffer) + 65536u * getUInt16(buffer + 2);
}

// Text fields are printed bounded to their own field: a board that fills a
// field to the end without a zero byte must not have the next fields run into
// it.
std::string sysinfo_record_text(const unsigned char *rec)
{
    const char *t = (const char *)rec;
    std::string text;
    char line[80];
    auto out = [&](const char *fmt, auto... values) {
        snprintf(line, sizeof line, fmt, values...);
        text += line;
    };
    out("Board version : %.*s\n", 20, t + SI_BOARD_VERSION);
    out("CPU type      : %.*s\n", 10, t + SI_CPU_TYPE);
    out("CPU number    : %d\n", (int)rec[SI_CPU_NUMBER]);
    out("CPU speed     : %d\n", (int)getUInt16(rec + SI_CPU_SPEED));
    out("Date          : %.*s\n", 30, t + SI_DATE);
    out("SUVE          : %.*s\n", 10, t + SI_SUVE);
    out("KEMO          : %u\n", getUInt32(rec + SI_KEMO));
    out("FPGA          : %d\n", (int)rec[SI_FPGA]);
    out("IP Addr       : %.*s\n", 20, t + SI_IP);
    out("MAC Addr      : %.*s\n", 20, t + SI_MAC);
    out("CAM If        : %d\n", (int)rec[SI_CAM_IF]);
    out("BoardName     : %.*s\n", 30, t + SI_BOARD_NAME);
    return text;
}

int cli_get_storage_info(parse_t *pars_p, char *result_p)
{
    int dev_idx = 0;
    if (read_command_args(pars_p, "storage", {dev_idx})) return 1;
    board_storage_t r{};
    int ret = p_board->get_storage_info(dev_idx, &r);
    if (board_failed("storage")) return 1;
    out_result("%d = get storage info(%d)\n", ret, dev_idx);
    return store_result(result_p, "storage",
                        {r.free_kb, r.total_kb, r.partition_kb, r.used_kb, r.device, r.device_name,
                         r.device_status, r.format});
}

int cli_record(parse_t *pars_p, char *result_p)
{
    int mux = 0, operation = 0, index_mode = 0, protocol = 0, cycle_mode = 0, cycle_time_sec = 0,
        prefix_no = 0;
    if (read_command_args(
            pars_p, "record",
            {mux, operation, index_mode, protocol, cycle_mode, cycle_time_sec, prefix_no}))
        return 1;
    // A start needs the recording parameters on the board first; a stop is the
    // operation alone. Parameters that did not go out stop the start.
    if (operation > 0) {
        p_board->set_record_params(mux, index_mode, protocol, cycle_mode, cycle_time_sec,
                                   prefix_no);
        if (board_failed("record")) return 1;
        out_result("%s.%d set record params: "
                   "mux(%d),index_mode(%d),protocol(%d),cycle_mode(%d),cycle_time(%d)\n",
                   __func__, __LINE__, mux, index_mode, protocol, cycle_mode, cycle_time_sec);
    }
    p_board->set_record_operation(mux, operation);
    if (board_failed("record")) return 1;
    out_result("%s.%d set_record_operation: mux(%d),operation(%d)  \n", __func__, __LINE__, mux,
               operation);
    return store_result(result_p, "record", {});
}

int cli_get_mux_state(parse_t * /*pars_p*/, char *result_p)
{
    int states[8] = {0};
    p_board->get_mux_state(states);
    if (board_failed("muxstat")) return 1;
    std::vector<std::vector<result_value_t>> entries;
    for (int mux = 0; mux < 8; mux++)
        entries.push_back({mux, states[mux]});
    return store_listing(result_p, "muxstat", entries);
}

int cli_exit_cyclic(parse_t *pars_p, char *result_p)
{
    int mux = 0;
    if (read_command_args(pars_p, "cyclictrigger", {mux})) return 1;
    p_board->set_cyclic_trigger(mux);
    if (board_failed("cyclictrigger")) return 1;
    return store_result(result_p, "cyclictrigger", {});
}

int cli_set_data_src_params(parse_t *pars_p, char *result_p)
{
    int data_id = 0, src_type = 0, src_port = 0, protocol = 0, uart_num = 0, baud_rate = 0,
        flow_ctrl = 0, rec_opt = 0;
    char ip[30] = {0};
    if (read_command_args(
            pars_p, "sdatasrc",
            {data_id, src_type, ip, src_port, protocol, uart_num, baud_rate, flow_ctrl, rec_opt}))
        return 1;
    unsigned int address = Socket_Str2Addr(ip);
    p_board->set_data_src_param(data_id, src_type, (int)address, src_port, protocol, uart_num,
                                baud_rate, flow_ctrl, rec_opt);
    if (board_failed("sdatasrc")) return 1;
    return store_result(result_p, "sdatasrc", {});
}

int cli_get_data_src_params(parse_t *pars_p, char *result_p)
{
    int data_id = 0;
    if (read_command_args(pars_p, "gdatasrc", {data_id})) return 1;
    board_data_source_t r{};
    p_board->get_data_src_param(data_id, &r);
    if (board_failed("gdatasrc")) return 1;
    return store_result(result_p, "gdatasrc",
                        {r.ip, r.port, r.source, r.source_type, r.protocol, r.uart, r.baud_rate,
                         r.flow_control, r.record_option});
}

int cli_format_device(parse_t *pars_p, char *result_p)
{
    int dev_id = 0, format_type = 0;
    if (read_command_args(pars_p, "format_device", {dev_id, format_type})) return 1;
    p_board->format_device(dev_id, format_type);
    if (board_failed("format_device")) return 1;
    return store_result(result_p, "format_device", {});
}

int cli_sysinfo(parse_t * /*pars_p*/, char *result_p)
{
    // Zero-filled first, so that a short reply shows its missing fields as
    // empty texts and zeros.
    unsigned char buffer[SYSINFO_BUFFER_SIZE] = {0};
    int ret = p_board->get_sysinfo(buffer);
    out_result("SystemInfo: retsize(%d)\n", ret);
    // The size alone does not say plainly that there was no record.
    if (board_failed("sysinfo")) return 1;
    if (ret >= 1) out_text(OutKind::Result, sysinfo_record_text(buffer));
    const char *t = (const char *)buffer;
    auto text = [t](int offset, int width) {
        return std::string(t + offset, strnlen(t + offset, width));
    };
    return store_result(result_p, "sysinfo",
                        {text(SI_BOARD_VERSION, 20), text(SI_CPU_TYPE, 10),
                         (int)buffer[SI_CPU_NUMBER], (int)getUInt16(buffer + SI_CPU_SPEED),
                         text(SI_DATE, 30), text(SI_SUVE, 10), getUInt32(buffer + SI_KEMO),
                         (int)buffer[SI_FPGA], text(SI_IP, 20), text(SI_MAC, 20),
                         (int)buffer[SI_CAM_IF], text(SI_BOARD_NAME, 30)});
}

int cli_get_temperature(parse_t * /*pars_p*/, char *result_p)
{
    int temperature = 0;
    p_board->get_temperature(&temperature);
    if (board_failed("temperature")) return 1;
    return store_result(result_p, "temperature", {temperature});
}

int cli_sonybrx(parse_t *pars_p, char *result_p)
{
    char cmd[SONY_CMD_SIZE] = {0};
    if (read_command_args(pars_p, "sonybrx", {cmd})) return 1;
    int ret = p_board->sonybrx(cmd, (int)sizeof cmd);
    // Without a reply the buffer still holds the command sent: not an answer.
    if (board_failed("sonybrx")) return 1;
    out_result("%s.%d ret(%d) rettxt[%s]\n", __func__, __LINE__, ret, cmd);
    return store_result(result_p, "sonybrx", {cmd});
}
