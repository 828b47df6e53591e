// board_table: the device's facts of every protocol function it uses, one row each,
// and the trace lines some operations print around their exchange.
#include <cstdio>
#include <cstdlib>

#include "board_exchange.h"
#include "link_channel.h"
#include "output.h"

namespace
{

void trace_camera_info_count(board_trace_at at, const board_exchange &x)
{
    // Right after the send, before its result is judged.
    if (at == KEMO_TRACE_SENT) out_verbose("%s.%d ret(%d)\n", x.row.name, __LINE__, x.ret);
}

void trace_camera_info(board_trace_at at, const board_exchange &)
{
    if (at == KEMO_TRACE_NO_MEMORY) out_diag("The allocation failed");
}

void trace_actvnet(board_trace_at at, const board_exchange &x)
{
    if (at == KEMO_TRACE_SHORT_SEND)
        out_diag("%s.%d ERROR ret(%d) != length_cmd(%d)\n", x.row.name, __LINE__, x.ret,
                 x.length_cmd);
    else if (at == KEMO_TRACE_NO_REPLY)
        out_diag("%s.%d ERROR no responce\n", x.row.name, __LINE__);
}

void trace_encoding_quality(board_trace_at at, const board_exchange &x)
{
    if (at == KEMO_TRACE_SHORT_SEND || at == KEMO_TRACE_DONE)
        out_verbose("%s.%d \n", x.row.name, __LINE__);
    else if (at == KEMO_TRACE_WAITED)
        out_verbose("%s.%d %d\n", x.row.name, __LINE__, x.ret);
}

void trace_mux_state(board_trace_at at, const board_exchange &x)
{
    if (at == KEMO_TRACE_NO_REPLY) out_diag("%s.%d wait response error\n", x.row.name, __LINE__);
}

void trace_sysinfo(board_trace_at at, const board_exchange &x)
{
    if (at == KEMO_TRACE_SHORT_SEND)
        out_diag("%s.%d ERROR %d != %d \n", x.row.name, __LINE__, x.ret, x.length_cmd);
    else if (at == KEMO_TRACE_NO_REPLY)
        out_diag("%s.%d ERROR NO Responce\n", x.row.name, __LINE__);
}

void trace_record_params(board_trace_at at, const board_exchange &x)
{
    if (at == KEMO_TRACE_SHORT_SEND) out_diag("%s.%d ret != length_cmd", x.row.name, __LINE__);
}

void trace_sony(board_trace_at at, const board_exchange &x)
{
    if (at == KEMO_TRACE_SENDING)
        out_verbose("%s.%d send sony cmd[%.*s] len(%d) packet_len(%d)\n", x.row.name, __LINE__,
                    x.data_length, (const char *)x.payload(), x.data_length, x.length_cmd);
}

const int SMALL = 245; // the usual response buffer
const int LARGE = 300; // the response buffer of a few operations
const board_reply_test POS = KEMO_TEST_POSITIVE;
const board_reply_test NZ = KEMO_TEST_NONZERO;
const int NONE = KEMO_NO_REPLY;
const unsigned ACKN = KEMO_ACK_NORMALISE;
const unsigned DATA = KEMO_DATA;
const unsigned ZERO = KEMO_ZERO_RESULT;
const board_index NOIX = {0, 0}; // no index in the reply, or one the caller follows
const board_index IX0 = {0, 1};  // the request's first byte comes back as the record's first
const board_index IX01 = {0, 2}; // the request's first two bytes come back as the record's first

// Columns: function, name, request payload, longest reply payload, shortest reply
// payload the decoding needs, reply test, response buffer, flags, index
// echoed by the reply, trace.
// clang-format off
const board_fn_entry table[] = {
    // System
    {KEMO_REBOOT, "reboot_system", 4, 1, 0, NZ, SMALL, 0, NOIX, nullptr},
    {KEMO_SET_TIME_AND_DATE, "set_time_and_date", 6, 1, 0, POS, SMALL, ACKN, NOIX, nullptr},
    {KEMO_GET_TIME_AND_DATE, "get_time_and_date", 0, 6, 6, NZ, SMALL, DATA, NOIX, nullptr},
    {KEMO_GET_VERSION, "get_version", 0, 4, 2, NZ, SMALL, DATA, NOIX, nullptr},
    {KEMO_UPDATE_VERSION_GUARD, "update_version", 0, 0, 0, POS, SMALL, ACKN, NOIX, nullptr},
    {KEMO_GET_UPDATE_STATUS, "get_update_status", 0, 1, 1, NZ, LARGE, ZERO | DATA, NOIX, nullptr},
    // Cameras, sensors, CSI ports
    {KEMO_GET_CAMERA_CONFIG, "get_camera_config", 2, 22, 2, POS, SMALL,
     DATA | KEMO_NAK_ENDS_LIST, IX01, nullptr},
    {KEMO_GET_CSI_CONFIG, "get_csi_config", 0, 2, 2, NZ, LARGE, ZERO | DATA, NOIX, nullptr},
    {KEMO_SET_CSI_CONFIG, "set_csi_config", 2, 0, 0, POS, SMALL, ACKN, NOIX, nullptr},
    {KEMO_GET_ACTIVE_SENSOR_COUNT, "get_sensor_active_count", 0, 2, 1, POS, SMALL, DATA, NOIX,
     nullptr},
    // The sensor listing continues from the device number the board names.
    {KEMO_GET_SENSOR_INFO, "get_sensor_info", 1, 5, 4, NZ, LARGE, ZERO | DATA, NOIX, nullptr},
    {KEMO_SET_SENSOR_MODE_BY_I, "set_sensor_mode_by_i", 3, 0, 0, NZ, LARGE, ZERO, NOIX, nullptr},
    // ...and the mode listing from the device and mode it names.
    {KEMO_GET_SENSOR_MODE_BY_I, "get_sensor_mode_by_i", 3, 12, 8, NZ, LARGE, ZERO | DATA, NOIX,
     nullptr},
    {KEMO_GET_CAMERA_INFO_COUNT, "get_camera_info_count", 0, 2, 1, POS, SMALL, DATA, NOIX,
     trace_camera_info_count},
    {KEMO_GET_CAMERA_INFO, "get_camera_info", 1, 19, 19, POS, SMALL, DATA, IX0,
     trace_camera_info},
    // Network interfaces
    {KEMO_SET_NETWORK_INTERFACE, "set_network", 28, 0, 0, POS, SMALL, ACKN, NOIX, nullptr},
    {KEMO_GET_NETWORK_INTERFACE, "get_network", 1, 28, 28, POS, SMALL, DATA, IX0, nullptr},
    {KEMO_GET_ACTIVE_NETWORK_INTERFACE, "get_actvnet", 1, 12, 12, POS, SMALL, DATA, IX0,
     trace_actvnet},
    // Streaming and encoding
    {KEMO_SET_STREAMING_OPERATION, "set_mux", 2, 0, 0, POS, SMALL, ACKN, NOIX, nullptr},
    {KEMO_GET_STREAMING_STATE, "get_mux_streaming_state", 0, 1, 1, POS, SMALL, DATA, NOIX,
     nullptr},
    {KEMO_GET_STREAMING_INFO, "get_mux_streaming_info", 1, 15, 15, POS, SMALL, DATA, IX0,
     nullptr},
    {KEMO_SET_FAST_ENC, "set_fastenc", 6, 0, 0, POS, SMALL, ACKN, NOIX, nullptr},
    {KEMO_GET_FAST_ENC, "get_fastenc", 1, 6, 6, POS, SMALL, DATA, IX0, nullptr},
    {KEMO_SET_VIDEO_ENCODING_QUALITY, "set_video_encoding_quality", 5, 1, 0, NZ, SMALL, 0, NOIX,
     nullptr},
    {KEMO_GET_VIDEO_ENCODING_QUALITY, "get_video_encoding_quality", 1, 6, 5, NZ, SMALL, DATA, IX0,
     trace_encoding_quality},
    {KEMO_SET_VIDEO_FRAME_RATE, "set_video_frame_rate", 4, 1, 0, NZ, SMALL, 0, NOIX, nullptr},
    {KEMO_GET_VIDEO_FRAME_RATE, "get_video_frame_rate", 1, 4, 3, NZ, SMALL, DATA, IX0, nullptr},
    {KEMO_SETUP_STREAMING_MUX, "set_stream_params", 16, 0, 0, POS, SMALL, ACKN, NOIX, nullptr},
    {KEMO_GET_STREAMING_MUX, "get_stream_params", 1, 16, 16, POS, SMALL, DATA, IX0, nullptr},
    {KEMO_GET_ACTIVE_MUX_STATE, "get_mux_state", 0, 8, 8, POS, SMALL,
     DATA | KEMO_PLAIN_RESULT | KEMO_WAIT_ALWAYS, NOIX, trace_mux_state},
    // Recording, storage, data sources, information
    {KEMO_GET_SYSTEM_INFO, "get_sysinfo", 0, 170, 119, POS, SMALL, DATA, NOIX, trace_sysinfo},
    {KEMO_GET_STORAGE_INFO, "get_storage_info", 1, 33, 29, POS, SMALL, DATA, IX0, nullptr},
    {KEMO_SET_RECORD_MODE, "set_record_params", 22, NONE, 0, POS, SMALL, 0, NOIX,
     trace_record_params},
    {KEMO_SET_RECORDING_OPERATION, "set_record_operation", 2, NONE, 0, POS, SMALL, 0, NOIX,
     nullptr},
    {KEMO_SET_CYCLIC_TRIGGER, "set_cyclic_trigger", 1, NONE, 0, POS, SMALL, 0, NOIX, nullptr},
    {KEMO_SET_DATA_SOURCE_PARAMS, "set_data_src_param", 13, NONE, 0, POS, SMALL, 0, NOIX, nullptr},
    {KEMO_GET_DATA_SOURCE_PARAMS, "get_data_src_param", 1, 17, 13, POS, SMALL, DATA, IX0,
     nullptr},
    {KEMO_FORMAT_DEVICE, "format_device", 2, NONE, 0, POS, SMALL, 0, NOIX, nullptr},
    {KEMO_GET_TEMPERATURE, "get_temperature", 0, 5, 1, POS, SMALL, DATA, NOIX, nullptr},
    {KEMO_GET_SONY_RESPONSE, "sonybrx", KEMO_TEXT_PAYLOAD, 245, 0, POS, SMALL,
     DATA | KEMO_NO_COUNT, NOIX, trace_sony},
};
// clang-format on

} // namespace

const board_fn_entry &board_fn_row(int fn)
{
    for (const board_fn_entry &row : table)
        if (row.fn == fn) return row;
    // Only the operations construct exchanges, each with its own constant.
    out_diag("kemo_fn_row: function %d has no row\n", fn);
    abort();
}
