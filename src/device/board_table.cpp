// board_table: the device's facts of every protocol function it uses, one row each,
// and the trace lines some operations print around their exchange.
#include <cstdio>
#include <cstdlib>

#include "board_exchange.h"
#include "link_channel.h"

namespace
{

void trace_camera_info_count(board_trace_at at, const board_exchange &x)
{
    // Right after the send, before its result is judged.
    if (at == BOARD_TRACE_SENT)
        board_note(BoardNote::Verbose, "%s.%d ret(%d)\n", x.row.name, __LINE__, x.ret);
}

void trace_camera_info(board_trace_at at, const board_exchange &)
{
    if (at == BOARD_TRACE_NO_MEMORY) board_note(BoardNote::Diagnostic, "The allocation failed");
}

void trace_actvnet(board_trace_at at, const board_exchange &x)
{
    if (at == BOARD_TRACE_SHORT_SEND)
        board_note(BoardNote::Diagnostic, "%s.%d ERROR ret(%d) != length_cmd(%d)\n", x.row.name,
                   __LINE__, x.ret, x.length_cmd);
    else if (at == BOARD_TRACE_NO_REPLY)
        board_note(BoardNote::Diagnostic, "%s.%d ERROR no responce\n", x.row.name, __LINE__);
}

void trace_encoding_quality(board_trace_at at, const board_exchange &x)
{
    if (at == BOARD_TRACE_SHORT_SEND || at == BOARD_TRACE_DONE)
        board_note(BoardNote::Verbose, "%s.%d \n", x.row.name, __LINE__);
    else if (at == BOARD_TRACE_WAITED)
        board_note(BoardNote::Verbose, "%s.%d %d\n", x.row.name, __LINE__, x.ret);
}

void trace_mux_state(board_trace_at at, const board_exchange &x)
{
    if (at == BOARD_TRACE_NO_REPLY)
        board_note(BoardNote::Diagnostic, "%s.%d wait response error\n", x.row.name, __LINE__);
}

void trace_sysinfo(board_trace_at at, const board_exchange &x)
{
    if (at == BOARD_TRACE_SHORT_SEND)
        board_note(BoardNote::Diagnostic, "%s.%d ERROR %d != %d \n", x.row.name, __LINE__, x.ret,
                   x.length_cmd);
    else if (at == BOARD_TRACE_NO_REPLY)
        board_note(BoardNote::Diagnostic, "%s.%d ERROR NO Responce\n", x.row.name, __LINE__);
}

void trace_record_params(board_trace_at at, const board_exchange &x)
{
    if (at == BOARD_TRACE_SHORT_SEND)
        board_note(BoardNote::Diagnostic, "%s.%d ret != length_cmd", x.row.name, __LINE__);
}

void trace_sony(board_trace_at at, const board_exchange &x)
{
    if (at == BOARD_TRACE_SENDING)
        board_note(BoardNote::Verbose, "%s.%d send sony cmd[%.*s] len(%d) packet_len(%d)\n",
                   x.row.name, __LINE__, x.data_length, (const char *)x.payload(), x.data_length,
                   x.length_cmd);
}

const int SMALL = 245; // the usual response buffer
const int LARGE = 300; // the response buffer of a few operations
const board_reply_test POS = BOARD_TEST_POSITIVE;
const board_reply_test NZ = BOARD_TEST_NONZERO;
const int NONE = BOARD_NO_REPLY;
const unsigned ACKN = BOARD_ACK_NORMALISE;
const unsigned DATA = BOARD_DATA;
const unsigned ZERO = BOARD_ZERO_RESULT;
const board_index NOIX = {0, 0}; // no index in the reply, or one the caller follows
const board_index IX0 = {0, 1};  // the request's first byte comes back as the record's first
const board_index IX01 = {0, 2}; // the request's first two bytes come back as the record's first

// Columns: function, name, request payload, longest reply payload, shortest reply
// payload the decoding needs, reply test, response buffer, flags, index
// echoed by the reply, trace.
// clang-format off
const board_fn_entry table[] = {
    // System
    {Fn::Reboot, "reboot_system", 4, 1, 0, NZ, SMALL, 0, NOIX, nullptr},
    {Fn::SetTimeAndDate, "set_time_and_date", 6, 1, 0, POS, SMALL, ACKN, NOIX, nullptr},
    {Fn::GetTimeAndDate, "get_time_and_date", 0, 6, 6, NZ, SMALL, DATA, NOIX, nullptr},
    {Fn::GetVersion, "get_version", 0, 4, 2, NZ, SMALL, DATA, NOIX, nullptr},
    {Fn::UpdateVersionGuard, "update_version", 0, 0, 0, POS, SMALL, ACKN, NOIX, nullptr},
    {Fn::GetUpdateStatus, "get_update_status", 0, 1, 1, NZ, LARGE, ZERO | DATA, NOIX, nullptr},
    // Cameras, sensors, CSI ports
    {Fn::GetCameraConfig, "get_camera_config", 2, 22, 2, POS, SMALL,
     DATA | BOARD_NAK_ENDS_LIST, IX01, nullptr},
    {Fn::GetCsiConfig, "get_csi_config", 0, 2, 2, NZ, LARGE, ZERO | DATA, NOIX, nullptr},
    {Fn::SetCsiConfig, "set_csi_config", 2, 0, 0, POS, SMALL, ACKN, NOIX, nullptr},
    {Fn::GetActiveSensorCount, "get_sensor_active_count", 0, 2, 1, POS, SMALL, DATA, NOIX,
     nullptr},
    // The sensor listing continues from the device number the board names.
    {Fn::GetSensorInfo, "get_sensor_info", 1, 5, 4, NZ, LARGE, ZERO | DATA, NOIX, nullptr},
    {Fn::SetSensorModeByIndex, "set_sensor_mode_by_i", 3, 0, 0, NZ, LARGE, ZERO, NOIX, nullptr},
    // ...and the mode listing from the device and mode it names.
    {Fn::GetSensorModeByIndex, "get_sensor_mode_by_i", 3, 12, 8, NZ, LARGE, ZERO | DATA, NOIX,
     nullptr},
    {Fn::GetCameraInfoCount, "get_camera_info_count", 0, 2, 1, POS, SMALL, DATA, NOIX,
     trace_camera_info_count},
    {Fn::GetCameraInfo, "get_camera_info", 1, 19, 19, POS, SMALL, DATA, IX0,
     trace_camera_info},
    // Network interfaces
    {Fn::SetNetworkInterface, "set_network", 28, 0, 0, POS, SMALL, ACKN, NOIX, nullptr},
    {Fn::GetNetworkInterface, "get_network", 1, 28, 28, POS, SMALL, DATA, IX0, nullptr},
    {Fn::GetActiveNetworkInterface, "get_actvnet", 1, 12, 12, POS, SMALL, DATA, IX0,
     trace_actvnet},
    // Streaming and encoding
    {Fn::SetStreamingOperation, "set_mux", 2, 0, 0, POS, SMALL, ACKN, NOIX, nullptr},
    {Fn::GetStreamingState, "get_mux_streaming_state", 0, 1, 1, POS, SMALL, DATA, NOIX,
     nullptr},
    {Fn::GetStreamingInfo, "get_mux_streaming_info", 1, 15, 15, POS, SMALL, DATA, IX0,
     nullptr},
    {Fn::SetFastEnc, "set_fastenc", 6, 0, 0, POS, SMALL, ACKN, NOIX, nullptr},
    {Fn::GetFastEnc, "get_fastenc", 1, 6, 6, POS, SMALL, DATA, IX0, nullptr},
    {Fn::SetVideoEncodingQuality, "set_video_encoding_quality", 5, 1, 0, NZ, SMALL, 0, NOIX,
     nullptr},
    {Fn::GetVideoEncodingQuality, "get_video_encoding_quality", 1, 6, 5, NZ, SMALL, DATA, IX0,
     trace_encoding_quality},
    {Fn::SetVideoFrameRate, "set_video_frame_rate", 4, 1, 0, NZ, SMALL, 0, NOIX, nullptr},
    {Fn::GetVideoFrameRate, "get_video_frame_rate", 1, 4, 3, NZ, SMALL, DATA, IX0, nullptr},
    {Fn::SetupStreamingMux, "set_stream_params", 16, 0, 0, POS, SMALL, ACKN, NOIX, nullptr},
    {Fn::GetStreamingMux, "get_stream_params", 1, 16, 16, POS, SMALL, DATA, IX0, nullptr},
    {Fn::GetActiveMuxState, "get_mux_state", 0, 8, 8, POS, SMALL,
     DATA | BOARD_PLAIN_RESULT | BOARD_WAIT_ALWAYS, NOIX, trace_mux_state},
    // Recording, storage, data sources, information
    {Fn::GetSystemInfo, "get_sysinfo", 0, 170, 119, POS, SMALL, DATA, NOIX, trace_sysinfo},
    {Fn::GetStorageInfo, "get_storage_info", 1, 33, 29, POS, SMALL, DATA, IX0, nullptr},
    {Fn::SetRecordMode, "set_record_params", 22, NONE, 0, POS, SMALL, 0, NOIX,
     trace_record_params},
    {Fn::SetRecordingOperation, "set_record_operation", 2, NONE, 0, POS, SMALL, 0, NOIX,
     nullptr},
    {Fn::SetCyclicTrigger, "set_cyclic_trigger", 1, NONE, 0, POS, SMALL, 0, NOIX, nullptr},
    {Fn::SetDataSourceParams, "set_data_src_param", 13, NONE, 0, POS, SMALL, 0, NOIX, nullptr},
    {Fn::GetDataSourceParams, "get_data_src_param", 1, 17, 13, POS, SMALL, DATA, IX0,
     nullptr},
    {Fn::FormatDevice, "format_device", 2, NONE, 0, POS, SMALL, 0, NOIX, nullptr},
    {Fn::GetTemperature, "get_temperature", 0, 5, 1, POS, SMALL, DATA, NOIX, nullptr},
    {Fn::GetSonyResponse, "sonybrx", BOARD_TEXT_PAYLOAD, 245, 0, POS, SMALL,
     DATA | BOARD_NO_COUNT, NOIX, trace_sony},
};
// clang-format on

} // namespace

const board_fn_entry &board_fn_row(int fn)
{
    for (const board_fn_entry &row : table)
        if (row.fn == fn) return row;
    // Only the operations construct exchanges, each with its own constant.
    board_note(BoardNote::Diagnostic, "kemo_fn_row: function %d has no row\n", fn);
    abort();
}
