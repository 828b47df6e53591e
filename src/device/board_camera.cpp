// Board camera side: CSI port configuration, camera type names, active
// sensors and their video modes, per-channel camera information.
#include "board_codec.h"
#include "link_channel.h"

static void decode_u8(board_exchange &x, int &value)
{
    value = x.get8(0);
}

Result<std::string> Board::get_camera_config(int csi_num, int cam_num)
{
    board_exchange x(Fn::GetCameraConfig);
    x.put8(0, csi_num);
    x.put8(1, cam_num);
    // The board answers a camera number past the end of its type list with a
    // NAK: the quiet end of the caller's walk through the list.
    return ask<std::string>(x, decode_camera_name);
}

Result<CsiConfig> Board::get_csi_config()
{
    board_exchange x(Fn::GetCsiConfig);
    return ask<CsiConfig>(x, [](board_exchange &r, CsiConfig &c) {
        c = CsiConfig{r.get8(0), r.get8(1)};
    });
}

Result<Done> Board::set_csi_config(const CsiConfig &c)
{
    board_exchange x(Fn::SetCsiConfig);
    x.put8(0, c.csi0);
    x.put8(1, c.csi1);
    return send(x);
}

Result<int> Board::get_sensor_active_count()
{
    board_exchange x(Fn::GetActiveSensorCount);
    return ask<int>(x, decode_u8);
}

Result<SensorInfo> Board::get_sensor_info(int sensor)
{
    board_exchange x(Fn::GetSensorInfo);
    x.put8(0, sensor);
    return ask<SensorInfo>(x, decode_sensor_info);
}

Result<Done> Board::set_sensor_mode_by_i(int sensor, int mode)
{
    // The mode index is repeated in bytes 1 and 2; the board expects this form.
    board_exchange x(Fn::SetSensorModeByIndex);
    x.put8(0, sensor);
    x.put8(1, mode);
    x.put8(2, mode);
    return send(x);
}

Result<SensorMode> Board::get_sensor_mode_by_i(int sensor, int mode)
{
    // The device index is repeated in bytes 0 and 1; the board expects this form.
    board_exchange x(Fn::GetSensorModeByIndex);
    x.put8(0, sensor);
    x.put8(1, sensor);
    x.put8(2, mode);
    return ask<SensorMode>(x, decode_sensor_mode);
}

Result<int> Board::get_camera_info_count()
{
    board_exchange x(Fn::GetCameraInfoCount);
    return ask<int>(x, decode_u8);
}

Result<CameraInfo> Board::get_camera_info(int id)
{
    board_exchange x(Fn::GetCameraInfo);
    x.put8(0, id);
    Result<CameraInfo> r = ask<CameraInfo>(x, decode_camera_info);
    r.value.id = id;
    return r;
}
