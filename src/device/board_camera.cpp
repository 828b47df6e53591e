// Board camera side: CSI port configuration, camera type names, active
// sensors and their video modes, per-channel camera information.
#include <cstring>

#include "board.h"
#include "board_exchange.h"
#include "link_channel.h"

int Board::get_camera_config(int csi_num, int cam_num, std::string &cam_name)
{
    board_exchange x(KEMO_GET_CAMERA_CONFIG);
    x.put8(0, csi_num);
    x.put8(1, cam_num);
    // The board answers a camera number past the end of its type list with a
    // NAK: the quiet end of the caller's walk through the list.
    if (request(x)) {
        const char *name = (const char *)x.response.get() + 2;
        cam_name.assign(name, strnlen(name, x.row.resp_size - 2));
        x.ret = 0;
    }
    return finish(x);
}

int Board::get_csi_config(int &csi0cng, int &csi1cng)
{
    board_exchange x(KEMO_GET_CSI_CONFIG);
    if (request(x)) {
        csi0cng = x.get8(0);
        csi1cng = x.get8(1);
    }
    return finish(x);
}

int Board::set_csi_config(int csi0cng, int csi1cng)
{
    board_exchange x(KEMO_SET_CSI_CONFIG);
    x.put8(0, csi0cng);
    x.put8(1, csi1cng);
    request(x);
    return finish(x);
}

int Board::get_sensor_active_count(int &num_active_dev)
{
    board_exchange x(KEMO_GET_ACTIVE_SENSOR_COUNT);
    if (request(x)) num_active_dev = x.get8(0);
    return finish(x);
}

int Board::get_sensor_info(int &dev_num, int &mode_count, int &sel_mode_i, int &log_dev_num)
{
    board_exchange x(KEMO_GET_SENSOR_INFO);
    x.put8(0, dev_num);
    if (request(x)) {
        dev_num = x.get8(0);
        mode_count = x.get8(1);
        sel_mode_i = x.get8(2);
        log_dev_num = x.get8_or_none(3);
    }
    return finish(x);
}

int Board::set_sensor_mode_by_i(int &dev_idx, int &mode_index)
{
    // The mode index is repeated in bytes 1 and 2; the board expects this form.
    board_exchange x(KEMO_SET_SENSOR_MODE_BY_I);
    x.put8(0, dev_idx);
    x.put8(1, mode_index);
    x.put8(2, mode_index);
    request(x);
    return finish(x);
}

int Board::get_sensor_mode_by_i(int &dev_idx, int &mode_id, int &is_select, int &width, int &height,
                                int &fps)
{
    // The device index is repeated in bytes 0 and 1; the board expects this form.
    board_exchange x(KEMO_GET_SENSOR_MODE_BY_I);
    x.put8(0, dev_idx);
    x.put8(1, dev_idx);
    x.put8(2, mode_id);
    if (request(x)) {
        dev_idx = x.get8(0);
        mode_id = x.get8(1);
        is_select = x.get8(2);
        width = x.get16(3);
        height = x.get16(5);
        fps = x.get8(7);
    }
    return finish(x);
}

int Board::get_camera_info_count(int &camera_info_count)
{
    board_exchange x(KEMO_GET_CAMERA_INFO_COUNT);
    if (request(x)) camera_info_count = x.get8(0);
    return finish(x);
}

int Board::get_camera_info(int id, int &dev_type, int &dev_index, int &mch, int &vstate, int &vmode,
                           int &fps, int &devid, int &format, int &width, int &height, char *eth_ip,
                           int &eth_port)
{
    board_exchange x(KEMO_GET_CAMERA_INFO);
    x.put8(0, id);
    if (request(x)) {
        dev_type = x.get8(1);
        dev_index = x.get8(2);
        mch = x.get8(3);
        vstate = x.get8(4);
        vmode = x.get8(5);
        fps = x.get8(6);
        devid = x.get8(7);
        format = x.get8(8);
        width = x.get16(9);
        height = x.get16(11);
        x.get_addr_text(13, eth_ip);
        eth_port = x.get16(17);
    }
    return finish(x);
}
