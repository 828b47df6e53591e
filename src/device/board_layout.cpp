// board_layout: the payload fields of every function, as the board lays them
// out; offsets count from the first payload byte.
#include "board_layout.h"

#include <cstdio>

#include "link_channel.h"

namespace
{

// Short aliases for the field types keep each table row on one line. U16 and U32 are
// little-endian. REST is a width meaning "from the field's offset to the end of the payload",
// which board_format_fields resolves against the actual payload length.
const board_field_type U8 = BOARD_FIELD_U8;
const board_field_type U16 = BOARD_FIELD_U16LE;
const board_field_type U32 = BOARD_FIELD_U32LE;
const board_field_type IPV4 = BOARD_FIELD_IPV4;
const board_field_type TEXT = BOARD_FIELD_TEXT;
const board_field_type BYTES = BOARD_FIELD_BYTES;
const int REST = BOARD_FIELD_REST;

// Deduces the element count of a field array from its type at compile time, so a row's field count
// cannot drift from the array it names.
template <size_t N> constexpr int count(const board_field (&)[N])
{
    return (int)N;
}

// --- System
const board_field reboot_request[] = {{"reboot_code", 0, 4, BYTES}};
// A one-byte reply shared by several setters (time, reboot, encoding quality, frame rate) in the
// table below.
const board_field status_reply[] = {{"status", 0, 1, U8}};
// The year travels as year - 2000 in a setting and as year - 1900 in a reading.
const board_field set_time_request[] = {{"hour", 0, 1, U8},   {"minute", 1, 1, U8},
                                        {"second", 2, 1, U8}, {"day", 3, 1, U8},
                                        {"month", 4, 1, U8},  {"year", 5, 1, U8}};
// Shown in the field trace as one little-endian 32-bit number, not as dotted text.
const board_field version_reply[] = {{"version", 0, 4, U32}};
const board_field update_status_reply[] = {{"update_status", 0, 1, U8}};

// --- Cameras, sensors, CSI ports
const board_field camera_config_request[] = {{"csi", 0, 1, U8}, {"camera", 1, 1, U8}};
// The reply echoes the csi and camera numbers of the request in bytes 0 and 1, then carries 20
// bytes of name text. The trace shows the name up to its first zero byte.
const board_field camera_config_reply[] = {
    {"csi", 0, 1, U8}, {"camera", 1, 1, U8}, {"camera_name", 2, 20, TEXT}};
// The same two bytes serve as the setter's request and the getter's reply.
const board_field csi_config[] = {{"csi0_config", 0, 1, U8}, {"csi1_config", 1, 1, U8}};
const board_field sensor_count_reply[] = {{"sensor_count", 0, 1, U8}};
const board_field sensor_request[] = {{"sensor", 0, 1, U8}};
const board_field sensor_info_reply[] = {{"sensor", 0, 1, U8},
                                         {"mode_count", 1, 1, U8},
                                         {"selected_mode", 2, 1, U8},
                                         {"logical_device", 3, 1, U8}};
// The mode index sits in both bytes 1 and 2, the form set_sensor_mode_by_i puts into the request.
const board_field set_sensor_mode_request[] = {
    {"sensor", 0, 1, U8}, {"mode", 1, 1, U8}, {"mode_copy", 2, 1, U8}};
// The sensor index sits in both bytes 0 and 1, the form get_sensor_mode_by_i puts into the
// request.
const board_field get_sensor_mode_request[] = {
    {"sensor", 0, 1, U8}, {"sensor_copy", 1, 1, U8}, {"mode", 2, 1, U8}};
// Width fills bytes 3-4 and height bytes 5-6, both little-endian, so the frame rate lands at byte
// 7 and the record spans 8 bytes.
const board_field sensor_mode_reply[] = {{"sensor", 0, 1, U8},   {"mode", 1, 1, U8},
                                         {"selected", 2, 1, U8}, {"width", 3, 2, U16},
                                         {"height", 5, 2, U16},  {"frame_rate", 7, 1, U8}};
const board_field camera_count_reply[] = {{"camera_count", 0, 1, U8}};
const board_field camera_request[] = {{"camera", 0, 1, U8}};
// The 19-byte record ends with a four-byte address at 13 and a little-endian port at 17-18.
const board_field camera_info_reply[] = {
    {"camera", 0, 1, U8},     {"device_type", 1, 1, U8}, {"device_index", 2, 1, U8},
    {"channel", 3, 1, U8},    {"video_state", 4, 1, U8}, {"video_mode", 5, 1, U8},
    {"frame_rate", 6, 1, U8}, {"device_id", 7, 1, U8},   {"format", 8, 1, U8},
    {"width", 9, 2, U16},     {"height", 11, 2, U16},    {"ip", 13, 4, IPV4},
    {"port", 17, 2, U16}};

// --- Network interfaces
const board_field interface_request[] = {{"interface", 0, 1, U8}};
// Used as the setter's request and the getter's reply, 28 bytes in all. Each address is printed
// byte by byte in payload order.
const board_field network_config[] = {{"interface", 0, 1, U8},     {"usb_type", 1, 1, U8},
                                      {"enabled", 2, 1, U8},       {"mode", 3, 1, U8},
                                      {"ip", 4, 4, IPV4},          {"mask", 8, 4, IPV4},
                                      {"gateway", 12, 4, IPV4},    {"subnet", 16, 4, IPV4},
                                      {"min_subnet", 20, 4, IPV4}, {"max_subnet", 24, 4, IPV4}};
// The MAC is a 6-byte BYTES field, traced as colon-separated hex pairs.
const board_field active_interface_reply[] = {
    {"interface", 0, 1, U8}, {"active", 1, 1, U8}, {"mac", 2, 6, BYTES}, {"ip", 8, 4, IPV4}};

// --- Streaming and encoding
const board_field mux_request[] = {{"mux", 0, 1, U8}};
// Shared by the streaming and recording operation rows.
const board_field mux_operation[] = {{"mux", 0, 1, U8}, {"operation", 1, 1, U8}};
const board_field streaming_state_reply[] = {{"state", 0, 1, U8}};
// Bit rates in one byte count hundreds of kbit/s; fast-encoding sizes count 8 pixels.
const board_field streaming_info_reply[] = {
    {"mux", 0, 1, U8},      {"active", 1, 1, U8},         {"protocol", 2, 1, U8},
    {"bitrate", 3, 1, U8},  {"frame_counter", 4, 4, U32}, {"width", 9, 2, U16},
    {"height", 11, 2, U16}, {"frame_rate", 13, 1, U8},    {"quality", 14, 1, U8}};
// The same six bytes serve as the fast-encoding setter's request and the getter's reply.
const board_field fast_encoding[] = {{"mux", 0, 1, U8},     {"enable", 1, 1, U8},
                                     {"bitrate", 2, 1, U8}, {"frame_rate", 3, 1, U8},
                                     {"width", 4, 1, U8},   {"height", 5, 1, U8}};
const board_field set_quality_request[] = {
    {"mux", 0, 1, U8}, {"encoding_mode", 1, 1, U8}, {"bitrate", 2, 2, U16}, {"gop", 4, 1, U8}};
// The reply repeats the setter's five bytes and adds low_latency at byte 5.
const board_field quality_reply[] = {{"mux", 0, 1, U8},
                                     {"encoding_mode", 1, 1, U8},
                                     {"bitrate", 2, 2, U16},
                                     {"gop", 4, 1, U8},
                                     {"low_latency", 5, 1, U8}};
const board_field frame_rate_fields[] = {
    {"mux", 0, 1, U8}, {"frame_rate_mode", 1, 1, U8}, {"time_lapse", 2, 1, U8}};
// Sixteen bytes, shared by the setup request and the getter's reply. The destination fills bytes
// 8-11 and the port bytes 12-13.
const board_field stream_params[] = {
    {"mux", 0, 1, U8},           {"auto_bits", 1, 1, U8},    {"video_channel", 2, 1, U8},
    {"audio_channel", 3, 1, U8}, {"data_channel", 4, 1, U8}, {"interface", 5, 1, U8},
    {"protocol", 6, 1, U8},      {"mode", 7, 1, U8},         {"destination", 8, 4, IPV4},
    {"port", 12, 2, U16},        {"uart", 14, 1, U8},        {"display", 15, 1, U8}};
// One byte per mux, 0 to 7, all under the same name. The trace therefore prints eight mux_state
// entries in byte order.
const board_field mux_state_reply[] = {{"mux_state", 0, 1, U8}, {"mux_state", 1, 1, U8},
                                       {"mux_state", 2, 1, U8}, {"mux_state", 3, 1, U8},
                                       {"mux_state", 4, 1, U8}, {"mux_state", 5, 1, U8},
                                       {"mux_state", 6, 1, U8}, {"mux_state", 7, 1, U8}};

// --- Recording, storage, data sources, information
const board_field sysinfo_reply[] = {
    {"board_version", 0, 20, TEXT},   {"cpu_type", 20, 10, TEXT},
    {"cpu_count", 30, 1, U8},         {"cpu_speed", 31, 2, U16},
    {"build_date", 33, 30, TEXT},     {"suve_version", 63, 10, TEXT},
    {"kemo_version", 73, 4, U32},     {"fpga", 77, 1, U8},
    {"ip_text", 78, 20, TEXT},        {"mac_text", 98, 20, TEXT},
    {"camera_interface", 118, 1, U8}, {"board_name", 119, 30, TEXT}};
const board_field device_request[] = {{"device", 0, 1, U8}};
const board_field storage_reply[] = {{"device", 0, 1, U8},         {"device_name", 1, 10, TEXT},
                                     {"device_status", 11, 1, U8}, {"format", 12, 1, U8},
                                     {"total_kb", 13, 4, U32},     {"partition_kb", 17, 4, U32},
                                     {"used_kb", 21, 4, U32},      {"free_kb", 25, 4, U32}};
// Bytes 2-8, 10-11 and 17-20 have no field here, so the trace never shows them.
const board_field record_params_request[] = {
    {"mux", 0, 1, U8},         {"index_mode", 1, 1, U8},      {"protocol", 9, 1, U8},
    {"cycle_mode", 12, 1, U8}, {"cycle_seconds", 13, 4, U32}, {"prefix", 21, 1, U8}};
const board_field data_source[] = {
    {"source", 0, 1, U8},     {"source_type", 1, 1, U8},   {"ip", 2, 4, IPV4},
    {"port", 6, 2, U16},      {"protocol", 8, 1, U8},      {"uart", 9, 1, U8},
    {"baud_rate", 10, 1, U8}, {"flow_control", 11, 1, U8}, {"record_option", 12, 1, U8}};
const board_field source_request[] = {{"source", 0, 1, U8}};
const board_field format_request[] = {{"device", 0, 1, U8}, {"format", 1, 1, U8}};
// The temperature travels as five bytes of text, not as a number.
const board_field temperature_reply[] = {{"temperature", 0, 5, TEXT}};
// With REST the text runs from offset 0 to the end of whatever payload the exchange carries.
const board_field sony_request[] = {{"camera_command", 0, REST, TEXT}};
const board_field sony_reply[] = {{"camera_response", 0, REST, TEXT}};

// FIELDS expands to an array and its count, NO_FIELDS to a null pointer and 0. Together they fill
// a row's request or reply pair.
#define FIELDS(a) a, count(a)
#define NO_FIELDS nullptr, 0

// In function order, one row per function the tool sends.
const board_layout table[] = {
    {Fn::SetTimeAndDate, "set_time_and_date", FIELDS(set_time_request), FIELDS(status_reply)},
    {Fn::GetTimeAndDate, "get_time_and_date", NO_FIELDS, FIELDS(set_time_request)},
    {Fn::GetVersion, "get_version", NO_FIELDS, FIELDS(version_reply)},
    {Fn::Reboot, "reboot", FIELDS(reboot_request), FIELDS(status_reply)},
    {Fn::SetCsiConfig, "set_csi_config", FIELDS(csi_config), NO_FIELDS},
    {Fn::GetCsiConfig, "get_csi_config", NO_FIELDS, FIELDS(csi_config)},
    {Fn::GetCameraConfig, "get_camera_config", FIELDS(camera_config_request),
     FIELDS(camera_config_reply)},
    {Fn::GetCameraInfoCount, "get_camera_info_count", NO_FIELDS, FIELDS(camera_count_reply)},
    {Fn::GetCameraInfo, "get_camera_info", FIELDS(camera_request), FIELDS(camera_info_reply)},
    {Fn::SetNetworkInterface, "set_network_interface", FIELDS(network_config), NO_FIELDS},
    {Fn::GetNetworkInterface, "get_network_interface", FIELDS(interface_request),
     FIELDS(network_config)},
    {Fn::GetStreamingInfo, "get_streaming_info", FIELDS(mux_request), FIELDS(streaming_info_reply)},
    {Fn::SetFastEnc, "set_fast_enc", FIELDS(fast_encoding), NO_FIELDS},
    {Fn::GetFastEnc, "get_fast_enc", FIELDS(mux_request), FIELDS(fast_encoding)},
    {Fn::SetupStreamingMux, "setup_streaming_mux", FIELDS(stream_params), NO_FIELDS},
    {Fn::GetStreamingMux, "get_streaming_mux", FIELDS(mux_request), FIELDS(stream_params)},
    {Fn::SetStreamingOperation, "set_streaming_operation", FIELDS(mux_operation), NO_FIELDS},
    {Fn::GetStreamingState, "get_streaming_state", NO_FIELDS, FIELDS(streaming_state_reply)},
    {Fn::SetVideoEncodingQuality, "set_video_encoding_quality", FIELDS(set_quality_request),
     FIELDS(status_reply)},
    {Fn::GetVideoEncodingQuality, "get_video_encoding_quality", FIELDS(mux_request),
     FIELDS(quality_reply)},
    {Fn::SetVideoFrameRate, "set_video_frame_rate", FIELDS(frame_rate_fields),
     FIELDS(status_reply)},
    {Fn::GetVideoFrameRate, "get_video_frame_rate", FIELDS(mux_request), FIELDS(frame_rate_fields)},
    {Fn::GetActiveNetworkInterface, "get_active_network_interface", FIELDS(interface_request),
     FIELDS(active_interface_reply)},
    {Fn::SetRecordingOperation, "set_recording_operation", FIELDS(mux_operation), NO_FIELDS},
    {Fn::GetActiveMuxState, "get_active_mux_state", NO_FIELDS, FIELDS(mux_state_reply)},
    {Fn::SetCyclicTrigger, "set_cyclic_trigger", FIELDS(mux_request), NO_FIELDS},
    {Fn::SetRecordMode, "set_record_mode", FIELDS(record_params_request), NO_FIELDS},
    {Fn::GetStorageInfo, "get_storage_info", FIELDS(device_request), FIELDS(storage_reply)},
    {Fn::SetDataSourceParams, "set_data_source_params", FIELDS(data_source), NO_FIELDS},
    {Fn::GetDataSourceParams, "get_data_source_params", FIELDS(source_request),
     FIELDS(data_source)},
    {Fn::GetTemperature, "get_temperature", NO_FIELDS, FIELDS(temperature_reply)},
    {Fn::GetSystemInfo, "get_system_info", NO_FIELDS, FIELDS(sysinfo_reply)},
    {Fn::FormatDevice, "format_device", FIELDS(format_request), NO_FIELDS},
    {Fn::GetActiveSensorCount, "get_active_sensor_count", NO_FIELDS, FIELDS(sensor_count_reply)},
    {Fn::GetSensorInfo, "get_sensor_info", FIELDS(sensor_request), FIELDS(sensor_info_reply)},
    {Fn::SetSensorModeByIndex, "set_sensor_mode_by_i", FIELDS(set_sensor_mode_request), NO_FIELDS},
    {Fn::GetSensorModeByIndex, "get_sensor_mode_by_i", FIELDS(get_sensor_mode_request),
     FIELDS(sensor_mode_reply)},
    {Fn::GetSonyResponse, "get_sony_response", FIELDS(sony_request), FIELDS(sony_reply)},
    {Fn::UpdateVersionGuard, "update_version_guard", NO_FIELDS, NO_FIELDS},
    {Fn::GetUpdateStatus, "get_update_status", NO_FIELDS, FIELDS(update_status_reply)},
};

#undef FIELDS
#undef NO_FIELDS

} // namespace

// Hands out the whole table and writes its row count into *n. n must point to an int.
const board_layout *board_layouts(int *n)
{
    *n = (int)(sizeof table / sizeof table[0]);
    return table;
}

// Searches the table linearly and returns the first row with the function number, or nullptr when
// the number has no row.
const board_layout *board_layout_of(int fn)
{
    for (const board_layout &row : table)
        if (row.fn == fn) return &row;
    return nullptr;
}

// Gives the short text name of a field type. A value outside the enum falls through to "bytes".
const char *board_field_type_name(board_field_type type)
{
    switch (type) {
    case BOARD_FIELD_U8:
        return "u8";
    case BOARD_FIELD_U16LE:
        return "u16le";
    case BOARD_FIELD_U32LE:
        return "u32le";
    case BOARD_FIELD_IPV4:
        return "ipv4";
    case BOARD_FIELD_TEXT:
        return "text";
    case BOARD_FIELD_BYTES:
        return "bytes";
    }
    return "bytes";
}

// Appends one field's value read from p. Width matters only for TEXT and BYTES; the numeric types
// read their fixed byte count. For example, U16 bytes 0x40 0x01 give 0x140, which appends "320".
static void append_value(std::string &out, const board_field &f, const unsigned char *p, int width)
{
    // Large enough for a dotted address (at most 15 characters plus the terminator) and for one
    // \xNN escape.
    char text[32];
    switch (f.type) {
    case BOARD_FIELD_U8:
        out += std::to_string(p[0]);
        return;
    case BOARD_FIELD_U16LE:
        out += std::to_string(p[0] | p[1] << 8);
        return;
    case BOARD_FIELD_U32LE:
        out += std::to_string((unsigned long)p[0] | (unsigned long)p[1] << 8 |
                              (unsigned long)p[2] << 16 | (unsigned long)p[3] << 24);
        return;
    case BOARD_FIELD_IPV4:
        // The first payload byte is printed first, matching an address travelling most significant
        // byte first.
        snprintf(text, sizeof text, "%u.%u.%u.%u", p[0], p[1], p[2], p[3]);
        out += text;
        return;
    case BOARD_FIELD_TEXT:
        out += '"';
        // The text ends at its first zero byte or after width bytes, whichever comes first. Bytes
        // outside printable ASCII, and the quote and backslash, are written as \xNN, so the quoted
        // output stays unambiguous.
        for (int i = 0; i < width && p[i]; i++) {
            if (p[i] >= 0x20 && p[i] < 0x7F && p[i] != '"' && p[i] != '\\') {
                out += (char)p[i];
            } else {
                snprintf(text, sizeof text, "\\x%02x", p[i]);
                out += text;
            }
        }
        out += '"';
        return;
    case BOARD_FIELD_BYTES:
        for (int i = 0; i < width; i++) {
            // Only the first byte lacks the colon, so 0x00 0x1a 0x2b appends "00:1a:2b".
            snprintf(text, sizeof text, i ? ":%02x" : "%02x", p[i]);
            out += text;
        }
        return;
    }
}

// Builds space-separated name=value entries for the fields that lie wholly inside the len payload
// bytes, in table order. Fields that do not fit are skipped, so a short payload shows only its
// leading fields. For example, sensor_mode_reply with len 5 shows sensor, mode, selected and width
// (3+2 = 5 ≤ 5). It drops height (5+2 > 5) and frame_rate.
std::string board_format_fields(const board_field *fields, int n, const unsigned char *payload,
                                int len)
{
    std::string out;
    for (int i = 0; i < n; i++) {
        const board_field &f = fields[i];
        // A REST field takes what remains after its offset. With len 9 at offset 0 it is 9 bytes
        // wide. If len is below the offset the width is negative and the field is skipped. A REST
        // text field with len equal to its offset prints as an empty quoted string.
        int width = f.width == BOARD_FIELD_REST ? len - f.offset : f.width;
        if (width < 0 || f.offset + width > len) continue;
        // Separates entries with one space, never leading or trailing.
        if (!out.empty()) out += ' ';
        out += f.name;
        out += '=';
        append_value(out, f, payload + f.offset, width);
    }
    return out;
}
