// board_codec: how each record lies in its request or reply payload, private
// to the device folder. The offsets are those of the payload table in
// board_layout.cpp.
//
//   Board::ask, Board::send  - one exchange made into a Result
//   decode_* / encode_*      - a record read from a reply, or put into a request
#pragma once

#include <string>

#include "board.h"
#include "board_exchange.h"

template <class T, class D> Result<T> Board::ask(board_exchange &x, D decode)
{
    Result<T> r;
    if (request(x)) decode(x, r.value);
    r.code = finish(x);
    r.kind = x.outcome;
    return r;
}

// System
void encode_time(board_exchange &x, const TimeDate &t);
void decode_time(board_exchange &x, TimeDate &t);
void decode_version(board_exchange &x, std::string &version);

// Cameras, sensors, CSI ports
void decode_camera_name(board_exchange &x, std::string &name);
void decode_sensor_info(board_exchange &x, SensorInfo &s);
void decode_sensor_mode(board_exchange &x, SensorMode &m);
void decode_camera_info(board_exchange &x, CameraInfo &c);

// Network interfaces
void encode_network(board_exchange &x, const NetParams &n);
void decode_network(board_exchange &x, NetParams &n);
void decode_active_net(board_exchange &x, ActiveNet &a);

// Streaming and encoding
void decode_streaming_info(board_exchange &x, StreamingInfo &s);
void encode_fastenc(board_exchange &x, const FastEnc &f);
void decode_fastenc(board_exchange &x, FastEnc &f);
void encode_stream(board_exchange &x, const StreamParams &s);
void decode_stream(board_exchange &x, StreamParams &s);

// Recording, storage, data sources, information
void encode_record_params(board_exchange &x, const RecordParams &p);
void decode_storage(board_exchange &x, StorageInfo &s);
void encode_data_source(board_exchange &x, const DataSource &d);
void decode_data_source(board_exchange &x, DataSource &d);
void decode_sysinfo(board_exchange &x, SysInfo &s);
void decode_temperature(board_exchange &x, int &value);
