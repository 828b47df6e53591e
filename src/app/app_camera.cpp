// Camera, CSI and sensor commands: camera type list, CSI configuration,
// sensor mode listings and the per-channel camera records.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app.h"
#include "app_args.h"
#include "app_cache.h"
#include "app_groups.h"
#include "app_results.h"
#include "board.h"
#include "interpreter.h"
#include "output.h"

namespace
{

// CSI camera number meaning "nothing configured on this port".
constexpr int CSI_NO_CAMERA = 255;

// Device and mode numbers travel in one byte, so no sensor has more than 255
// modes; the cap keeps a board that echoes ever smaller mode ids from holding
// the prompt forever.
constexpr int MAX_MODE_REQUESTS = 256;

// A camera number travels in one byte, so a port has at most 256 camera types;
// the cap ends the type list on a board that never says "no more".
constexpr int MAX_CAMERA_TYPES = 256;

// Both sensor listings: a first pass collects mode count and logical device of
// every active sensor, a second pass walks the modes. The board echoes device
// and mode numbers and the walk continues from the echoed values, so the
// echoes are bounded here: the first pass makes at most one request per
// active sensor, and an echoed device number at or beyond the collected lists
// ends the second pass instead of reading outside them. The listing ends at
// the first request that does not get its answer; returns the command result.
int list_sensor_modes(const char *command, bool selected_only, char *result_p)
{
    std::vector<std::vector<result_value_t>> entries;
    const Result<int> active = p_board->get_sensor_active_count();
    if (board_failed(command, active)) return 1;
    const int active_dev_num = *active;

    std::vector<int> mode_counts;
    std::vector<int> log_devs;
    for (int i = 0; i < active_dev_num && (int)mode_counts.size() < active_dev_num; i++) {
        const Result<SensorInfo> info = p_board->get_sensor_info(i);
        if (board_failed(command, info)) return 1;
        i = info->sensor;
        mode_counts.push_back(info->mode_count);
        log_devs.push_back(info->logical_device);
    }

    const int listed = (int)mode_counts.size();
    int rounds = 0;
    for (int dev_idx = 0; dev_idx < active_dev_num && dev_idx < listed && rounds < listed;
         dev_idx++, rounds++) {
        int log_dev = log_devs[dev_idx];
        if (log_dev != -1) {
            out_result("dev-%d :%s:\n", dev_idx, sensor_dev_name(log_dev, selected_only));
        }
        int requests = 0;
        for (int mode_idx = 0; mode_idx < mode_counts[dev_idx] && requests < MAX_MODE_REQUESTS;
             mode_idx++, requests++) {
            const Result<SensorMode> m = p_board->get_sensor_mode_by_i(dev_idx, mode_idx);
            if (board_failed(command, m)) return 1;
            dev_idx = m->sensor;
            mode_idx = m->mode;
            if (!selected_only || m->selected == 1) {
                out_result("(%03d) %dx%d fps:%d \n", mode_idx + 1, m->width, m->height, m->fps);
                entries.push_back({dev_idx, mode_idx, m->selected, m->width, m->height, m->fps});
            }
            if (dev_idx < 0 || dev_idx >= listed) return store_listing(result_p, command, entries);
        }
    }
    return store_listing(result_p, command, entries);
}

} // namespace

// The full listing names each capture port; the selected-mode listing knows
// the USB cameras only as one group. Numbers past either table (the board may
// grow ports) are shown as "unknown" rather than guessed.
const char *sensor_dev_name(int log_dev_num, bool selected_table)
{
    static const char *const list_names[] = {"CSI-0", "CSI-1", "USB-0", "USB-1", "USB-2", "USB-3"};
    static const char *const sel_names[] = {"CSI-0", "CSI-1", "USB"};
    const char *const *names = selected_table ? sel_names : list_names;
    int count = selected_table ? 3 : 6;
    if (log_dev_num < 0 || log_dev_num >= count) return "unknown";
    return names[log_dev_num];
}

int cli_glistcam(parse_t * /*pars_p*/, char *result_p)
{
    std::vector<std::vector<result_value_t>> entries;
    int csi_num = 0;
    int cam_num = 0;
    Result<std::string> name;
    for (;;) {
        // The board ends each port's list with a NAK; anything else that is
        // not a camera type ends the listing as a failure.
        bool end_of_port = cam_num >= MAX_CAMERA_TYPES;
        if (!end_of_port) {
            name = p_board->get_camera_config(csi_num, cam_num);
            end_of_port = name.kind == BOARD_OUTCOME_NAK;
            if (!end_of_port && board_failed("glistcam", name)) return 1;
        }
        if (!end_of_port) {
            const std::string &cam_name = *name;
            out_result("CSI_%d (%d) - %s\n", csi_num, cam_num, cam_name.c_str());
            entries.push_back({csi_num, cam_num, cam_name});
            cam_num++;
        } else if (csi_num == 0) {
            csi_num = 1;
            cam_num = 0;
        } else {
            break;
        }
    }
    out_result("-1 - None\n");
    return store_listing(result_p, "glistcam", entries);
}

int cli_scsicng(parse_t *pars_p, char *result_p)
{
    int csi0_cam = 0;
    int csi1_cam = 0;
    if (read_command_args(pars_p, "scsicng", {csi0_cam, csi1_cam})) return 1;
    if (board_failed("scsicng", p_board->set_csi_config(CsiConfig{csi0_cam, csi1_cam}))) return 1;
    return store_result(result_p, "scsicng", {});
}

int cli_gcsicng(parse_t * /*pars_p*/, char *result_p)
{
    const Result<CsiConfig> r = p_board->get_csi_config();
    if (board_failed("gcsicng", r)) return 1;
    const int csi0 = r->csi0;
    const int csi1 = r->csi1;
    if (csi0 == CSI_NO_CAMERA && csi1 == CSI_NO_CAMERA)
        out_result("csi0: [None]\ncsi1: [None]\n");
    else if (csi0 == CSI_NO_CAMERA)
        out_result("csi0: [None]\ncsi1: [%d]\n", csi1);
    else if (csi1 == CSI_NO_CAMERA)
        out_result("csi0: [%d]\ncsi1: [None]\n", csi0);
    else
        out_result("csi0: [%d]\ncsi1: [%d]\n", csi0, csi1);
    return store_result(result_p, "gcsicng", {csi0, csi1});
}

int cli_glistsensorinfo(parse_t * /*pars_p*/, char *result_p)
{
    return list_sensor_modes("glistsensorinfo", false, result_p);
}

int cli_gsensorinfo(parse_t * /*pars_p*/, char *result_p)
{
    return list_sensor_modes("gsensorinfo", true, result_p);
}

int cli_ssensorinfo(parse_t *pars_p, char *result_p)
{
    int dev_num = 0;
    int mode_index = 0;
    if (read_command_args(pars_p, "ssensorinfo", {dev_num, mode_index})) return 1;
    if (board_failed("ssensorinfo", p_board->set_sensor_mode_by_i(dev_num, mode_index))) return 1;
    return store_result(result_p, "ssensorinfo", {});
}

int cli_gcaminfo(parse_t *pars_p, char *result_p)
{
    int id = 0;
    if (read_command_args(pars_p, "gcaminfo", {id})) return 1;
    if (board_failed("gcaminfo", session().camera_info.fetch(id))) return 1;
    const CameraInfo &e = session().camera_info[id];
    out_result("Camera info:\nid: %d\ndev_type: %d\ndev_index: %d\nmch: %d\nvstate: %d\nvmode: "
               "%d\nfps: %d\n"
               "devid: %d\nformat: %d\nwidth: %d\nheight: %d\neth_ip: %s\neth_port: %d\n",
               e.id, e.dev_type, e.dev_index, e.mch, e.vstate, e.vmode, e.fps, e.devid, e.format,
               e.width, e.height, e.eth_ip, e.eth_port);
    return store_result(result_p, "gcaminfo",
                        {e.id, e.dev_type, e.dev_index, e.mch, e.vstate, e.vmode, e.fps, e.devid,
                         e.format, e.width, e.height, e.eth_ip, e.eth_port});
}

int cli_gchinfo(parse_t * /*pars_p*/, char *result_p)
{
    const Result<int> channels = p_board->get_camera_info_count();
    if (board_failed("gchinfo", channels)) return 1;
    const int count = *channels;
    out_result("show %d channels \n", count);
    std::vector<std::vector<result_value_t>> entries;
    int shown = count < CAMERA_INFO_ENTRIES ? count : CAMERA_INFO_ENTRIES;
    for (int i = 0; i < shown; i++) {
        if (board_failed("gchinfo", session().camera_info.fetch(i))) return 1;
        const CameraInfo &e = session().camera_info[i];
        out_result(
            "cam_idx:(%d),dev_type: (%d), linux_dev_index: (%d), multi channel: (%d), "
            "device_status: (%d), "
            "mode: (%d), fps: (%d), dev_id: (%d) \n width: (%d), height: (%d), eth_ip: (%s), "
            "eth_port: %d \n",
            e.id, e.dev_type, e.dev_index, e.mch, e.vstate, e.vmode, e.fps, e.devid, e.width,
            e.height, e.eth_ip, e.eth_port);
        entries.push_back({e.id, e.dev_type, e.dev_index, e.mch, e.vstate, e.vmode, e.fps, e.devid,
                           e.format, e.width, e.height, e.eth_ip, e.eth_port});
    }
    // The channels past the cache were not asked for: the listing is incomplete.
    if (count > CAMERA_INFO_ENTRIES) {
        out_failure("channels %d to %d refused: channel ids are 0 to %d\n", CAMERA_INFO_ENTRIES,
                    count - 1, CAMERA_INFO_ENTRIES - 1);
        return 1;
    }
    return store_listing(result_p, "gchinfo", entries);
}
