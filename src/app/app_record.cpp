// Recording, storage, data-source and board-information commands, and the
// printers of their records.
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "app.h"
#include "app_args.h"
#include "app_groups.h"
#include "app_results.h"
#include "board.h"
#include "interpreter.h"
#include "output.h"

namespace
{

// The size of the sonybrx command buffer, which is also sent to the board as its length.
constexpr int SONY_CMD_SIZE = 200;

} // namespace

// Texts are printed as the record holds them, each bounded to its own field:
// a board that fills a field to the end without a zero byte must not have
// the next fields run into it.
std::string sysinfo_record_text(const SysInfo &r)
{
    using std::to_string;
    // Numbers are turned to text with to_string; lines are printed in this order.
    const std::pair<const char *, std::string> lines[] = {
        {"Board version", r.board_version},
        {"CPU type", r.cpu_type},
        {"CPU number", to_string(r.cpu_count)},
        {"CPU speed", to_string(r.cpu_speed)},
        {"Date", r.build_date},
        {"SUVE", r.suve},
        {"KEMO", to_string(r.kemo)},
        {"FPGA", to_string(r.fpga)},
        {"IP Addr", r.ip},
        {"MAC Addr", r.mac},
        {"CAM If", to_string(r.cam_if)},
        {"BoardName", r.board_name},
    };
    // Labels padded to one column.
    std::string text;
    for (const auto &line : lines) {
        std::string label = line.first;
        // Pads or cuts each label to 14 characters, so "CPU number" gives "CPU number    : 4".
        // Every label here is 14 or shorter.
        label.resize(14, ' ');
        text += label + ": " + line.second + "\n";
    }
    return text;
}

void print_storage(const StorageInfo &r)
{
    // The function name is written out, and __LINE__ is the line in this file.
    out_result("%s.%d dev_idx(%d),device_name(%s),device_status(%d),format_type(%d),"
               "total_size_kb(%u),part_size_kb(%u) use_size(%u) free_size(%u)\n",
               "get_storage_info", __LINE__, r.device, r.device_name, r.device_status, r.format,
               r.total_kb, r.partition_kb, r.used_kb, r.free_kb);
}

void print_data_source(const DataSource &r)
{
    out_result("%s.%d data_id(%d),src_type(%d),src_ip(%s),src_port(%d),protocol(%d),"
               "uart_num(%d),baud_rate(%d),flow_ctl(%d),rec_opt(%d) \n",
               "get_data_src_param", __LINE__, r.source, r.source_type, r.ip, r.port, r.protocol,
               r.uart, r.baud_rate, r.flow_control, r.record_option);
}

void print_temperature(int temperature)
{
    out_result("%s.%d temperature(%d) \n", "get_temperature", __LINE__, temperature);
}

void print_mux_states(const MuxStates &states)
{
    // Indexed by bit: bit 0 is streaming and bit 4 is ts recording.
    static const char *const action_line[5] = {
        "   *streaming \n", "   *recording \n",    "   *snapshot \n",
        "   *displying \n", "   *ts recording \n",
    };
    // Eight muxes, and only the low five bits of each are read. A mux's header is printed even
    // when none of its bits is set.
    for (int mux = 0; mux < 8; mux++) {
        out_result("mux %d: \n", mux);
        for (int bit = 0; bit < 5; bit++)
            if (states[mux] & (1 << bit)) out_result("%s", action_line[bit]);
    }
}

int cli_get_storage_info(parse_t *pars_p, char *result_p)
{
    int dev_idx = 0;
    if (read_command_args(pars_p, "storage", {dev_idx})) return 1;
    const Result<StorageInfo> got = p_board->get_storage_info(dev_idx);
    if (board_failed("storage", got)) return 1;
    const StorageInfo &r = *got;
    print_storage(r);
    // got.code is printed after the record and is not stored.
    out_result("%d = get storage info(%d)\n", got.code, dev_idx);
    // The stored order differs from the printed one: the sizes first, then device, name, status
    // and format.
    return store_result(result_p, "storage",
                        {r.free_kb, r.total_kb, r.partition_kb, r.used_kb, r.device, r.device_name,
                         r.device_status, r.format});
}

int cli_record(parse_t *pars_p, char *result_p)
{
    int mux = 0, operation = 0, index_mode = 0, protocol = 0, cycle_mode = 0, cycle_time_sec = 0,
        prefix_no = 0;
    // All seven numbers must be given, even for a stop, which uses only mux and operation.
    if (read_command_args(
            pars_p, "record",
            {mux, operation, index_mode, protocol, cycle_mode, cycle_time_sec, prefix_no}))
        return 1;
    // A start needs the recording parameters on the board first; a stop is the
    // operation alone. Parameters that did not go out stop the start.
    if (operation > 0) {
        // The aggregate follows RecordParams' field order. prefix_no is sent but not printed
        // below.
        const RecordParams params{index_mode, protocol, cycle_mode, cycle_time_sec, prefix_no};
        if (board_failed("record", p_board->set_record_params(mux, params))) return 1;
        out_result("%s.%d set record params: "
                   "mux(%d),index_mode(%d),protocol(%d),cycle_mode(%d),cycle_time(%d)\n",
                   __func__, __LINE__, mux, index_mode, protocol, cycle_mode, cycle_time_sec);
    }
    // The operation is sent in every case, after the parameters when there are any.
    if (board_failed("record", p_board->set_record_operation(mux, operation))) return 1;
    out_result("%s.%d set_record_operation: mux(%d),operation(%d)  \n", __func__, __LINE__, mux,
               operation);
    return store_result(result_p, "record", {});
}

int cli_get_mux_state(parse_t * /*pars_p*/, char *result_p)
{
    const Result<MuxStates> states = p_board->get_mux_state();
    if (board_failed("muxstat", states)) return 1;
    print_mux_states(*states);
    std::vector<std::vector<result_value_t>> entries;
    // One entry per mux: its number, then its bit mask of actions.
    for (int mux = 0; mux < 8; mux++)
        entries.push_back({mux, (*states)[mux]});
    return store_listing(result_p, "muxstat", entries);
}

int cli_exit_cyclic(parse_t *pars_p, char *result_p)
{
    int mux = 0;
    if (read_command_args(pars_p, "cyclictrigger", {mux})) return 1;
    if (board_failed("cyclictrigger", p_board->set_cyclic_trigger(mux))) return 1;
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
    // The {} zero-fills source.ip before the snprintf below copies into it, truncated to the size
    // of that field.
    DataSource source{data_id,  src_type,  {},        src_port, protocol,
                      uart_num, baud_rate, flow_ctrl, rec_opt};
    snprintf(source.ip, sizeof source.ip, "%s", ip);
    if (board_failed("sdatasrc", p_board->set_data_src_param(source))) return 1;
    return store_result(result_p, "sdatasrc", {});
}

int cli_get_data_src_params(parse_t *pars_p, char *result_p)
{
    int data_id = 0;
    if (read_command_args(pars_p, "gdatasrc", {data_id})) return 1;
    const Result<DataSource> got = p_board->get_data_src_param(data_id);
    if (board_failed("gdatasrc", got)) return 1;
    const DataSource &r = *got;
    print_data_source(r);
    return store_result(result_p, "gdatasrc",
                        {r.ip, r.port, r.source, r.source_type, r.protocol, r.uart, r.baud_rate,
                         r.flow_control, r.record_option});
}

int cli_format_device(parse_t *pars_p, char *result_p)
{
    int dev_id = 0, format_type = 0;
    if (read_command_args(pars_p, "format_device", {dev_id, format_type})) return 1;
    if (board_failed("format_device", p_board->format_device(dev_id, format_type))) return 1;
    return store_result(result_p, "format_device", {});
}

int cli_sysinfo(parse_t * /*pars_p*/, char *result_p)
{
    const Result<SysInfo> got = p_board->get_sysinfo();
    // Printed before the failure check, so even a failed call shows its code.
    out_result("SystemInfo: retsize(%d)\n", got.code);
    // The size alone does not say plainly that there was no record.
    if (board_failed("sysinfo", got)) return 1;
    const SysInfo &r = *got;
    // A short reply shows its missing fields as empty texts and zeros.
    if (got.code >= 1) out_text(OutKind::Result, sysinfo_record_text(r));
    return store_result(result_p, "sysinfo",
                        {r.board_version, r.cpu_type, r.cpu_count, r.cpu_speed, r.build_date,
                         r.suve, r.kemo, r.fpga, r.ip, r.mac, r.cam_if, r.board_name});
}

int cli_get_temperature(parse_t * /*pars_p*/, char *result_p)
{
    const Result<int> temperature = p_board->get_temperature();
    if (board_failed("temperature", temperature)) return 1;
    print_temperature(*temperature);
    return store_result(result_p, "temperature", {*temperature});
}

int cli_sonybrx(parse_t *pars_p, char *result_p)
{
    char cmd[SONY_CMD_SIZE] = {0};
    if (read_command_args(pars_p, "sonybrx", {cmd})) return 1;
    // The whole buffer and its full size go to the board, not only the length of the text read.
    const Result<std::string> reply = p_board->sonybrx(cmd, (int)sizeof cmd);
    if (board_failed("sonybrx", reply)) return 1;
    out_result("%s.%d ret(%d) rettxt[%s]\n", __func__, __LINE__, reply.code, reply->c_str());
    return store_result(result_p, "sonybrx", {*reply});
}
