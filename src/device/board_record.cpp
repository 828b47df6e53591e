// Board recording side: recording parameters and operation, cyclic
// trigger, storage devices, data sources, system information, temperature
// and the VISCA pass-through. The set operations here are fire-and-forget:
// the board sends nothing back for them, so they never wait.
#include <cstring>

#include "board_codec.h"
#include "link_channel.h"

Result<SysInfo> Board::get_sysinfo()
{
    board_exchange x(Fn::GetSystemInfo);
    return ask<SysInfo>(x, decode_sysinfo);
}

Result<StorageInfo> Board::get_storage_info(int device)
{
    board_exchange x(Fn::GetStorageInfo);
    x.put8(0, device);
    return ask<StorageInfo>(x, decode_storage);
}

Result<Done> Board::set_record_params(int mux, const RecordParams &p)
{
    board_exchange x(Fn::SetRecordMode);
    x.put8(0, mux);
    encode_record_params(x, p);
    return send(x);
}

Result<Done> Board::set_record_operation(int mux, int operation)
{
    board_exchange x(Fn::SetRecordingOperation);
    x.put8(0, mux);
    x.put8(1, operation);
    return send(x);
}

Result<Done> Board::set_cyclic_trigger(int mux)
{
    board_exchange x(Fn::SetCyclicTrigger);
    x.put8(0, mux);
    return send(x);
}

Result<Done> Board::set_data_src_param(const DataSource &d)
{
    board_exchange x(Fn::SetDataSourceParams);
    encode_data_source(x, d);
    return send(x);
}

Result<DataSource> Board::get_data_src_param(int source)
{
    board_exchange x(Fn::GetDataSourceParams);
    x.put8(0, source);
    return ask<DataSource>(x, decode_data_source);
}

Result<Done> Board::format_device(int dev_id, int format_type)
{
    board_exchange x(Fn::FormatDevice);
    x.put8(0, dev_id);
    x.put8(1, format_type);
    return send(x);
}

Result<int> Board::get_temperature()
{
    board_exchange x(Fn::GetTemperature);
    return ask<int>(x, decode_temperature);
}

Result<std::string> Board::sonybrx(const char *text, int text_size)
{
    int data_length = text && text_size > 0 ? (int)strnlen(text, text_size) : 0;
    // An empty text has nothing to send; more than 255 characters would not
    // fit the one-byte length field and would reach the board misframed.
    if (data_length == 0 || data_length > 255) {
        outcome_ = BOARD_OUTCOME_REFUSED;
        Result<std::string> refused;
        refused.kind = BOARD_OUTCOME_REFUSED;
        return refused;
    }
    board_exchange x(Fn::GetSonyResponse, data_length);
    if (x.allocated()) memcpy(x.payload(), text, data_length);
    // The pass-through obeys the silence counter but never moves it. A full
    // 245-byte reply has no terminating zero, and the caller may hold less
    // than the reply: the text is cut to fit.
    const size_t room = (size_t)text_size - 1;
    return ask<std::string>(x, [room](board_exchange &r, std::string &reply) {
        const char *t = (const char *)r.response.get();
        size_t n = strnlen(t, r.row.resp_buffer_size);
        reply.assign(t, n < room ? n : room);
    });
}
