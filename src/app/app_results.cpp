// The stored results of the commands: one table, and the two ways of storing
// a record or a listing into the interpreter's variables.
#include "app_results.h"

#include <cstdio>
#include <cstring>

#include "app_report.h"
#include "interpreter.h"
#include "output.h"

namespace
{

constexpr result_kind_t INT = RESULT_INTEGER;
constexpr result_kind_t TEXT = RESULT_TEXT;

template <size_t N> constexpr int count(const result_field_t (&)[N])
{
    return (int)N;
}

// Names follow the board's payload fields where a field is the same thing.
const result_field_t version_fields[] = {{"version", TEXT}};
const result_field_t list_fields[] = {{"ip", TEXT}};
const result_field_t port_fields[] = {{"device", TEXT}};
const result_field_t date_fields[] = {{"date", TEXT}, {"year", INT},   {"month", INT}, {"day", INT},
                                      {"hour", INT},  {"minute", INT}, {"second", INT}};
const result_field_t camera_type_fields[] = {{"csi", INT}, {"camera", INT}, {"camera_name", TEXT}};
const result_field_t csi_fields[] = {{"csi0_config", INT}, {"csi1_config", INT}};
const result_field_t sensor_mode_fields[] = {{"sensor", INT}, {"mode", INT},   {"selected", INT},
                                             {"width", INT},  {"height", INT}, {"frame_rate", INT}};
const result_field_t network_fields[] = {
    {"ip", TEXT},         {"mask", TEXT},       {"gateway", TEXT},  {"subnet", TEXT},
    {"min_subnet", TEXT}, {"max_subnet", TEXT}, {"interface", INT}, {"usb_type", INT},
    {"enabled", INT},     {"mode", INT}};
const result_field_t active_fields[] = {
    {"active", INT}, {"mac", TEXT}, {"ip", TEXT}, {"interface", INT}};
const result_field_t camera_fields[] = {
    {"camera", INT},      {"device_type", INT}, {"device_index", INT}, {"channel", INT},
    {"video_state", INT}, {"video_mode", INT},  {"frame_rate", INT},   {"device_id", INT},
    {"format", INT},      {"width", INT},       {"height", INT},       {"ip", TEXT},
    {"port", INT}};
const result_field_t stream_fields[] = {
    {"destination", TEXT}, {"port", INT},          {"mux", INT},
    {"auto_bits", INT},    {"video_channel", INT}, {"audio_channel", INT},
    {"data_channel", INT}, {"protocol", INT},      {"display", INT}};
const result_field_t fast_encoding_fields[] = {
    {"kbitrate", INT}, {"frame_rate", INT}, {"width", INT}, {"height", INT}, {"mux", INT}};
const result_field_t quality_fields[] = {
    {"bitrate", INT}, {"encoding_mode", INT}, {"gop", INT}, {"mux", INT}};
const result_field_t frame_rate_fields[] = {
    {"time_lapse", INT}, {"frame_rate_mode", INT}, {"mux", INT}};
const result_field_t storage_fields[] = {
    {"free_kb", INT}, {"total_kb", INT},     {"partition_kb", INT},  {"used_kb", INT},
    {"device", INT},  {"device_name", TEXT}, {"device_status", INT}, {"format", INT}};
const result_field_t mux_state_fields[] = {{"mux", INT}, {"mux_state", INT}};
const result_field_t data_source_fields[] = {
    {"ip", TEXT},         {"port", INT},         {"source", INT},
    {"source_type", INT}, {"protocol", INT},     {"uart", INT},
    {"baud_rate", INT},   {"flow_control", INT}, {"record_option", INT}};
const result_field_t sysinfo_fields[] = {{"board_version", TEXT},   {"cpu_type", TEXT},
                                         {"cpu_count", INT},        {"cpu_speed", INT},
                                         {"build_date", TEXT},      {"suve_version", TEXT},
                                         {"kemo_version", INT},     {"fpga", INT},
                                         {"ip_text", TEXT},         {"mac_text", TEXT},
                                         {"camera_interface", INT}, {"board_name", TEXT}};
const result_field_t temperature_fields[] = {{"temperature", INT}};
const result_field_t sony_fields[] = {{"camera_response", TEXT}};
const result_field_t board_fields[] = {{"board", TEXT}};
const result_field_t waitboard_fields[] = {{"version", TEXT}, {"seconds", INT}};

#define RECORD(command, meaning, fields)                                                           \
    {                                                                                              \
        command, meaning, fields, count(fields), false                                             \
    }
#define LISTING(command, meaning, fields)                                                          \
    {                                                                                              \
        command, meaning, fields, count(fields), true                                              \
    }
#define SETTER(command)                                                                            \
    {                                                                                              \
        command, "0 on success", nullptr, 0, false                                                 \
    }

} // namespace

// clang-format off
const result_row_t result_rows[] = {
    RECORD("version", "the test application's version text, \"1.1.2\"", version_fields),
    LISTING("list", "the number of boards heard", list_fields),
    SETTER("select"),
    LISTING("uart_list", "the number of serial ports", port_fields),
    SETTER("uart_select"),
    RECORD("gversion", "the board's version text", version_fields),
    SETTER("reboot"),
    SETTER("sdate"),
    RECORD("gdate", "the board's date and time as text, \"2002-03-03 02:14:26\"", date_fields),
    SETTER("update"),
    LISTING("glistcam", "the number of camera types listed", camera_type_fields),
    SETTER("scsicng"),
    RECORD("gcsicng", "the camera number of CSI port 0 (255: none)", csi_fields),
    LISTING("glistsensorinfo", "the number of sensor modes listed", sensor_mode_fields),
    LISTING("gsensorinfo", "the number of selected sensor modes listed", sensor_mode_fields),
    SETTER("ssensorinfo"),
    SETTER("snet"),
    SETTER("snetman"),
    SETTER("snetdhcps"),
    RECORD("gnet", "the interface's IP address as text", network_fields),
    RECORD("gactvnet", "1 when the interface is active, else 0", active_fields),
    SETTER("sstreamparam"),
    RECORD("gcaminfo", "the camera channel's id", camera_fields),
    LISTING("gchinfo", "the number of camera channels", camera_fields),
    SETTER("setstream"),
    RECORD("gstream", "the stream's destination address as text", stream_fields),
    SETTER("starts"),
    SETTER("fastenc"),
    RECORD("gfastenc", "the fast-encoding bit rate in kbit/s", fast_encoding_fields),
    SETTER("sencqialty"),
    RECORD("gencqialty", "the encoder's bit rate", quality_fields),
    SETTER("sfrmrate"),
    RECORD("gfrmrate", "the frame rate (frames/s)", frame_rate_fields),
    RECORD("storage", "the free space in kB", storage_fields),
    SETTER("record"),
    LISTING("muxstat", "the number of muxes (8); each mux_state is a bit set: 1 streaming, 2 recording, 4 snapshot, 8 displaying, 16 TS recording", mux_state_fields),
    SETTER("cyclictrigger"),
    SETTER("sdatasrc"),
    RECORD("gdatasrc", "the data source's IP address as text", data_source_fields),
    SETTER("format_device"),
    RECORD("sysinfo", "the board version text", sysinfo_fields),
    RECORD("temperature", "the board's temperature, an integer", temperature_fields),
    RECORD("sonybrx", "the camera's reply text", sony_fields),
    RECORD("board", "the selected board's address or serial device, \"\" when none", board_fields),
    RECORD("waitboard", "the board's version text once it answers", waitboard_fields),
};
// clang-format on

const int result_row_count = (int)(sizeof result_rows / sizeof result_rows[0]);

const result_row_t *result_row_of(const char *command)
{
    for (const result_row_t &row : result_rows)
        if (strcmp(row.command, command) == 0) return &row;
    return nullptr;
}

namespace
{

int store_value(const std::string &name, const result_value_t &v)
{
    switch (v.kind) {
    case RESULT_INTEGER:
        return assign_integer(name.c_str(), v.int_value, 0);
    case RESULT_FLOAT:
        return assign_float(name.c_str(), v.flt_value, 0);
    case RESULT_TEXT:
        break;
    }
    return assign_string(name.c_str(), v.text.c_str(), 0);
}

// Whether the values match the row's fields: a value whose kind differs is a
// fault of this program, and the record is stored as nothing.
bool kinds_match(const result_row_t &row, const std::vector<result_value_t> &values)
{
    for (size_t i = 0; i < values.size() && (int)i < row.field_count; i++) {
        if (values[i].kind != row.fields[i].kind) {
            out_diag("%s: field %s stored with the wrong type\n", row.command, row.fields[i].name);
            return false;
        }
    }
    return true;
}

// The fields of one record under prefix ("n." or "n.2.").
int store_fields(const std::string &prefix, const result_row_t &row,
                 const std::vector<result_value_t> &values)
{
    int rc = 0;
    for (size_t i = 0; i < values.size() && (int)i < row.field_count; i++)
        rc |= store_value(prefix + row.fields[i].name, values[i]);
    return rc;
}

} // namespace

int store_result(const char *result_p, const char *command,
                 std::initializer_list<result_value_t> values)
{
    report_values(command, std::vector<result_value_t>(values));
    if (result_p == nullptr || result_p[0] == '\0') return 0;
    const result_row_t *row = result_row_of(command);
    if (row == nullptr || row->field_count == 0 || values.size() == 0)
        return assign_integer(result_p, 0, 0);
    const std::vector<result_value_t> list(values);
    if (!kinds_match(*row, list)) return 1;
    int rc = store_value(result_p, list.front());
    rc |= store_fields(std::string(result_p) + ".", *row, list);
    return rc;
}

int store_listing(const char *result_p, const char *command,
                  const std::vector<std::vector<result_value_t>> &entries)
{
    report_listing(command, entries);
    if (result_p == nullptr || result_p[0] == '\0') return 0;
    const result_row_t *row = result_row_of(command);
    for (const auto &entry : entries)
        if (row != nullptr && !kinds_match(*row, entry)) return 1;
    int rc = assign_integer(result_p, (int)entries.size(), 0);
    if (row == nullptr) return rc;
    for (size_t i = 0; i < entries.size(); i++)
        rc |= store_fields(std::string(result_p) + "." + std::to_string(i + 1) + ".", *row,
                           entries[i]);
    return rc;
}
