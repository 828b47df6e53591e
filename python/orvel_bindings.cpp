// The orvel Python module: one method per board operation, with docstrings
// that name every argument from the console's table and every field of the
// result with its meaning and unit.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdio>
#include <cstring>

#include "orvel_board.h"
#include "socket.h"

using namespace orvel_py;

namespace
{

// What each stored field means and its unit, for the docstrings; a
// "command.field" entry wins over the plain name.
struct field_doc {
    // Either a plain field name, used for any command, or a "command.field" key that applies only
    // to that command's result.
    const char *name;
    // Shown after the field's name and Python kind in the result section of a method's docstring.
    const char *text;
};
// The lookup takes the first entry that matches, so an entry placed later under the same key is
// never reached. A "command.field" key is searched across the whole table before any plain name,
// wherever it sits.
const field_doc k_field_docs[] = {
    {"version", "the board's firmware version, dotted text (\"1.2.3.4\")"},
    {"date", "date and time, text \"YYYY-MM-DD hh:mm:ss\""},
    {"year", "year, full (2026)"},
    {"month", "month, 1-12"},
    {"day", "day of the month, 1-31"},
    {"hour", "hour, 0-23"},
    {"minute", "minute, 0-59"},
    {"second", "second, 0-59"},
    {"csi", "CSI camera port, 0 or 1"},
    {"camera", "camera number of the port's list"},
    {"gcaminfo.camera", "camera channel id"},
    {"gchinfo.camera", "camera channel id"},
    {"camera_name", "camera type name, text"},
    {"csi0_config", "camera number on CSI port 0 (255: none)"},
    {"csi1_config", "camera number on CSI port 1 (255: none)"},
    {"sensor", "active sensor index"},
    {"mode", "sensor mode index"},
    {"gnet.mode", "0 DHCP, 1 manual, 2 DHCP server"},
    {"selected", "1 when the mode is the selected one, else 0"},
    {"width", "picture width in pixels"},
    {"height", "picture height in pixels"},
    {"frame_rate", "frames per second"},
    {"ip", "IPv4 address, dotted text"},
    {"mask", "network mask, dotted text"},
    {"gateway", "gateway address, dotted text"},
    {"subnet", "DHCP server subnet, dotted text"},
    {"min_subnet", "first address the DHCP server gives, dotted text"},
    {"max_subnet", "last address the DHCP server gives, dotted text"},
    {"interface", "network interface: 0 eth0, 1 usb0, 2 wlan0, 3 eth1"},
    {"usb_type", "USB role: 0 client, 1 OST"},
    {"enabled", "1 enabled, 0 disabled"},
    {"active", "1 when the interface is active, else 0"},
    {"mac", "MAC address, text"},
    {"device_type", "device type, the board's code"},
    {"device_index", "Linux device index"},
    {"channel", "multi-channel number"},
    {"video_state", "video state, the board's code"},
    {"video_mode", "video mode, the board's code"},
    {"device_id", "device id, the board's code"},
    {"format", "pixel format, the board's code"},
    {"storage.format", "file system: 1 FAT, 2 EXT4, 3 EXFAT"},
    {"port", "UDP or TCP port number"},
    {"destination", "stream destination, IPv4 address as dotted text"},
    {"mux", "mux (stream) number, 0-7"},
    {"auto_bits", "automatic bit rate flags, the board's bits"},
    {"video_channel", "video channel number"},
    {"audio_channel", "audio channel: -1 none, 0 ch1, 1 ch2"},
    {"data_channel", "data channel number (-1: none)"},
    {"protocol", "stream protocol: 1 TS, 2 RTP, 3 RTPS, 4 RTMP (0: none set)"},
    {"gdatasrc.protocol", "source protocol: 0 UDP, 1 TCP"},
    {"display", "display output number (-1: none)"},
    {"kbitrate", "fast-encoding bit rate in kbit/s (steps of 100)"},
    {"gfastenc.width", "picture width in pixels (steps of 8)"},
    {"gfastenc.height", "picture height in pixels (steps of 8)"},
    {"bitrate", "encoder bit rate as the board takes it, 0-65535"},
    {"encoding_mode", "0 VBR, 1 CBR, 2 VBR block"},
    {"gop", "group of pictures length in frames"},
    {"time_lapse", "frame rate in frames per second (time-lapse or full)"},
    {"frame_rate_mode", "0 full frame rate, 1 time lapse"},
    {"free_kb", "free space in kB"},
    {"total_kb", "total size in kB"},
    {"partition_kb", "partition size in kB"},
    {"used_kb", "used space in kB"},
    {"device", "storage device: 0 SD, 1 USB, 2 internal memory"},
    {"device_name", "device name, text"},
    {"device_status", "device status, the board's code"},
    {"mux_state", "bit set: 1 streaming, 2 recording, 4 snapshot, 8 displaying, 16 TS recording"},
    {"source", "data source id"},
    {"source_type", "0 unicast, 1 multicast, 2 uart"},
    {"uart", "board serial port: 0 ttymxc0, 1 ttymxc2, 2 ttymxc3"},
    {"baud_rate", "baud-rate code, the board's"},
    {"flow_control", "flow control, the board's code"},
    {"record_option", "record option 1, 2 or 3"},
    {"board_version", "board version, text"},
    {"cpu_type", "CPU type, text"},
    {"cpu_count", "number of CPU cores"},
    {"cpu_speed", "CPU speed in MHz"},
    {"build_date", "firmware build date, text"},
    {"suve_version", "SUVE version, text"},
    {"kemo_version", "KEMO version number"},
    {"fpga", "FPGA version number"},
    {"ip_text", "the board's IP address as the board writes it, text"},
    {"mac_text", "the board's MAC address as the board writes it, text"},
    {"camera_interface", "camera interface, the board's code"},
    {"board_name", "board name, text"},
    {"temperature", "board temperature in degrees Celsius"},
    {"camera_response", "the camera's VISCA reply, text"},
};

// Finds the text that explains one result field, trying the command-specific key before the plain
// name. For example, ("gnet", "mode") matches "gnet.mode" and gives the DHCP/manual/server codes.
// ("glistsensorinfo", "mode") has no specific entry, so it falls back to "mode", the sensor mode
// index.
const char *doc_of_field(const char *command, const char *name)
{
    // The key has the same "command.field" form as the table's specific entries, so a plain entry
    // can never match it.
    const std::string specific = std::string(command) + "." + name;
    for (const field_doc &d : k_field_docs)
        if (specific == d.name) return d.text;
    // Second pass, reached only when no command-specific entry exists.
    for (const field_doc &d : k_field_docs)
        if (strcmp(d.name, name) == 0) return d.text;
    // A field missing from the table shows as "(undocumented)" in the docstring, not as an error.
    return nullptr;
}

// Only text and float are named. Every other kind is reported as "int", so a new kind added to
// py_field_kind would show as int here.
const char *kind_name(py_field_kind k)
{
    return k == PY_FIELD_TEXT ? "str" : k == PY_FIELD_FLOAT ? "float" : "int";
}

// The docstring of a method: what it does, its arguments from the console's
// table, and every field of what it returns with meaning and unit.
std::string make_doc(const char *summary, const char *command, const char *result_command,
                     const char *returns)
{
    // The docstring is built from up to four parts, in this order: the summary, an argument
    // section, a returns section and a fixed raises line.
    std::string doc = summary;
    // A null command means the method takes no table-driven arguments, so the argument section is
    // skipped. A row with zero arguments skips it too.
    const py_command *row = command ? py_command_of(command) : nullptr;
    if (row && row->count > 0) {
        doc += "\n\nArguments (checked before anything is sent; ArgumentError otherwise):";
        for (int i = 0; i < row->count; i++) {
            const py_arg &a = row->args[i];
            // Each line shows the Python keyword that read_args accepts, not the table's raw name.
            doc += "\n    " + keyword_of(a.name) + ": ";
            if (a.kind == PY_ARG_NUMBER) {
                // A fixed set of choices is listed instead of a range. For a numeric argument
                // without choices, min 0 and max 7 read "0 to 7".
                if (a.choice_count > 0)
                    doc += "one of " + describe_choices(a);
                else
                    doc += std::to_string(a.min) + " to " + std::to_string(a.max);
                // The unit is appended only when the table gives a non-empty one.
                if (a.unit && a.unit[0]) doc += std::string(" ") + a.unit;
                // Required arguments say so. Optional ones print their default, so a default of 0
                // reads "(default 0)".
                doc += a.required ? " (required)" : " (default " + std::to_string(a.def) + ")";
            } else {
                doc += a.kind == PY_ARG_ADDRESS ? "IPv4 address text" : "text";
                // The size counts the string terminator, so a size of 16 is documented as "at most
                // 15 characters".
                doc += " of at most " + std::to_string(a.size - 1) + " characters";
                if (a.required) doc += " (required)";
            }
        }
    }
    // The field list comes from the table row of result_command, which can differ from the
    // argument command; camera_info passes "gcaminfo" for both.
    const py_result *res = result_command ? py_result_of(result_command) : nullptr;
    if (res && res->count > 0) {
        doc += std::string("\n\nReturns ") + returns + ", fields:";
        for (int i = 0; i < res->count; i++) {
            const char *text = doc_of_field(result_command, res->fields[i].name);
            doc += std::string("\n    ") + res->fields[i].name + " (" +
                   kind_name(res->fields[i].kind) + "): " + (text ? text : "(undocumented)");
        }
    } else if (returns) {
        doc += std::string("\n\nReturns ") + returns + ".";
    }
    // Appended to every method's docstring, whatever it returns.
    doc += "\n\nRaises NoAnswer, Refused, BadReply, ArgumentError (all orvel.Error).";
    return doc;
}

// Returns the numeric member of the i-th parsed argument without checking the index. Text
// arguments are read through .text directly.
int num(const std::vector<arg_value> &v, size_t i)
{
    return v[i].number;
}

// Reads one camera channel with a single exchange and builds a record under the given command
// name. camera_info passes "gcaminfo" and channels passes "gchinfo", and the name decides which
// "camera" docstring applies. The camera field echoes the requested id rather than a value from
// the board.
py::object camera_record(PyBoard &b, int id, const char *command)
{
    // Zero-initialised so every field has a defined value before keep fills it.
    CameraInfo c{};
    b.run(Fn::GetCameraInfo, [&] { return keep(c, b.dev->get_camera_info(id)); });
    return record(command)
        .set("camera", id)
        .set("device_type", c.dev_type)
        .set("device_index", c.dev_index)
        .set("channel", c.mch)
        .set("video_state", c.vstate)
        .set("video_mode", c.vmode)
        .set("frame_rate", c.fps)
        .set("device_id", c.devid)
        .set("format", c.format)
        .set("width", c.width)
        .set("height", c.height)
        .set("ip", c.eth_ip)
        .set("port", c.eth_port)
        .make();
}

// A record's text field from an argument's text, cut to fit.
template <size_t N> void set_text(char (&field)[N], const std::string &text)
{
    // snprintf stops at N-1 characters and always terminates. For a 16-byte field, a 20-character
    // argument keeps its first 15 characters.
    snprintf(field, N, "%s", text.c_str());
}

// Returns a zero-initialised NetParams with the board's reply kept into it. The network setters
// start from this record.
NetParams read_network(PyBoard &b, int net)
{
    NetParams n{};
    b.run(Fn::GetNetworkInterface, [&] { return keep(n, b.dev->get_network(net)); });
    return n;
}

// Sends the whole NetParams record. Callers change only their own fields in a copy they have just
// read.
void write_network(PyBoard &b, int net, const NetParams &n)
{
    b.run(Fn::SetNetworkInterface, [&] { return b.dev->set_network(net, n).kind; });
}

// Counterpart of read_network for a mux's stream record, read by stream_params and both stream
// setters before they write.
StreamParams read_stream(PyBoard &b, int mux)
{
    StreamParams s{};
    b.run(Fn::GetStreamingMux, [&] { return keep(s, b.dev->get_stream_params(mux)); });
    return s;
}

// The serial port and display of a stream are not set from the tool: both
// go out as 0, as the console sends them.
void write_stream(PyBoard &b, int mux, StreamParams s)
{
    s.uart_port = 0;
    s.display = 0;
    b.run(Fn::SetupStreamingMux, [&] { return b.dev->set_stream_params(mux, s).kind; });
}

} // namespace

namespace
{

// The module's own functions, beside the Board class.
void def_module_functions(py::module_ &m)
{
    // Module-level docstring seen by help(orvel._orvel).
    m.doc() = "The Orvel board's operations over UDP or a serial line (native part of orvel).";
    // Runs once at import, before any Board can be opened.
    install_link_hooks();

    m.def("discover", &discover, py::arg("seconds") = 3.0,
          "Listens for board announcements (UDP port 30003) for seconds and returns the "
          "addresses heard, as dotted text, in the order first heard.");
    m.def("trace_lines", &trace_lines,
          "The latest frame trace lines, oldest first: the same lines as orvel-test --trace.");
    m.def("set_trace_keep", &set_trace_keep, py::arg("lines"),
          "How many of the latest trace lines are kept (64 unless set).");
    m.def("clear_trace", &clear_trace, "Forgets the kept trace lines.");
    // Maps each result command to a list of (field name, kind name) tuples in table order, built
    // from the same table that make_doc uses.
    m.def("_result_fields", []() {
        py::dict d;
        // Every result table row becomes one dict entry, keyed by its command text.
        for (int r = 0; r < py_result_count; r++) {
            py::list fields;
            for (int i = 0; i < py_results[r].count; i++)
                fields.append(py::make_tuple(py_results[r].fields[i].name,
                                             kind_name(py_results[r].fields[i].kind)));
            d[py_results[r].command] = fields;
        }
        return d;
    });
    // Lists the Python keywords a command accepts, in table order. An unknown command gives an
    // empty list because row stays null.
    m.def("_arguments", [](const std::string &command) {
        py::list out;
        const py_command *row = py_command_of(command.c_str());
        for (int i = 0; row && i < row->count; i++)
            out.append(keyword_of(row->args[i].name));
        return out;
    });
}

// The Board methods by command group, in table order; each group is cut
// into pieces of a few methods.
void def_system_1(py::class_<PyBoard> &board)
{
    // --- System
    board.def(
        "version",
        [](PyBoard &b) {
            std::string v;
            // keep stores the board's answer into v; run raises instead of returning when the
            // exchange fails.
            b.run(Fn::GetVersion, [&] { return keep(v, b.dev->get_version()); });
            // The record has a single version field, documented through the gversion table row.
            return record("gversion").set("version", v).make();
        },
        make_doc("Reads the board's firmware version (function 11).", nullptr, "gversion",
                 "Version")
            .c_str());
    board.def(
        "date",
        [](PyBoard &b) {
            // One exchange gives all six clock fields, so the text form and the separate numbers
            // always agree.
            TimeDate t{};
            b.run(Fn::GetTimeAndDate, [&] { return keep(t, b.dev->get_time_and_date()); });
            // Copied to plain ints before they are passed to date_text and the record.
            const int h = t.hour, mi = t.minute, s = t.second, d = t.day, mo = t.month, y = t.year;
            // date holds the same instant as the numeric fields, in the format "YYYY-MM-DD
            // hh:mm:ss".
            return record("gdate")
                .set("date", date_text(y, mo, d, h, mi, s))
                .set("year", y)
                .set("month", mo)
                .set("day", d)
                .set("hour", h)
                .set("minute", mi)
                .set("second", s)
                .make();
        },
        make_doc("Reads the board's clock (function 10).", nullptr, "gdate", "Date").c_str());
    board.def(
        "set_date",
        [](PyBoard &b, py::object when) {
            // Any object with year and hour attributes is accepted, so a datetime.date, which has
            // no hour, is refused with an ArgumentError before anything is sent.
            if (!py::hasattr(when, "year") || !py::hasattr(when, "hour"))
                argument_error(Fn::SetTimeAndDate, "set_date takes a datetime.datetime");
            // For example, a year of 2300 fails here with "year 2300 refused: 2000 to 2255", and
            // no exchange takes place.
            const int y = when.attr("year").cast<int>();
            // The board takes the year as year - 2000 in one byte.
            if (y < 2000 || y > 2255)
                argument_error(Fn::SetTimeAndDate,
                               "year " + std::to_string(y) + " refused: 2000 to 2255");
            // Month, day and the time parts are not range-checked here; they go out as given.
            const int mo = when.attr("month").cast<int>(), d = when.attr("day").cast<int>();
            const int h = when.attr("hour").cast<int>(), mi = when.attr("minute").cast<int>();
            const int s = when.attr("second").cast<int>();
            b.run(Fn::SetTimeAndDate, [&] {
                // Aggregate initialisation follows TimeDate's member order: hour, minute, second,
                // day, month, year. Reordering these values would send the fields in the wrong
                // slots.
                return b.dev->set_time_and_date(TimeDate{h, mi, s, d, mo, y}).kind;
            });
        },
        py::arg("when"),
        make_doc("Sets the board's clock to when, a datetime.datetime (function 9); "
                 "its year must be 2000 to 2255.",
                 nullptr, nullptr, "None")
            .c_str());
}

void def_system_2(py::class_<PyBoard> &board)
{
    // Sends the reboot request and returns None when run accepts the reply.
    board.def(
        "reboot",
        [](PyBoard &b) { b.run(Fn::Reboot, [&] { return b.dev->reboot_system().kind; }); },
        make_doc("Reboots the board (function 15).", nullptr, nullptr, "None").c_str());
    // progress defaults to None, which the docstring describes as no callback. The work is done by
    // update(), which raises UpdateFailed with the failing step.
    board.def(
        "update",
        [](PyBoard &b, const std::string &path, py::object progress) { update(b, path, progress); },
        py::arg("path"), py::arg("progress") = py::none(),
        make_doc(
            "Uploads the firmware file path to the board over FTP, asks the board to install it "
            "and polls its status once a second until it reports 0 (functions 251, 253). "
            "progress, when given, is called as progress(step, value, total): "
            "(\"upload\", bytes sent, file size), (\"install\", 0, 0), then "
            "(\"status\", the board's status, 0) for each poll. Raises UpdateFailed with "
            ".step \"upload\", \"install\" or \"status\".",
            "update", nullptr, "None")
            .c_str());
    board.def(
        "update_status",
        [](PyBoard &b) {
            // Starts at -1 and is overwritten by keep with the board's status. The method returns
            // that status as a plain int, not as a record.
            int status = -1;
            b.run(Fn::GetUpdateStatus, [&] { return keep(status, b.dev->get_update_status()); });
            return status;
        },
        make_doc("Reads the board's update status (function 253): 0 when no install is running.",
                 nullptr, nullptr, "int")
            .c_str());
}

void def_cameras_1(py::class_<PyBoard> &board)
{
    // --- Cameras, sensors, CSI ports
    board.def(
        "camera_types",
        [](PyBoard &b) {
            // One flat list covering both ports. Each entry carries its csi and camera number, so
            // entries from the two ports stay distinct.
            py::list out;
            // Each port's list ends with the board's NAK.
            for (int csi = 0; csi < 2; csi++) {
                // At most 256 camera numbers are asked per port. Passing true as run's last
                // argument lets run return false instead of raising, and a false return ends that
                // port's list.
                for (int cam = 0; cam < 256; cam++) {
                    std::string name;
                    // On a false return the inner loop breaks and listing continues with the next
                    // port, so port 1 is asked even when port 0's list is empty.
                    if (!b.run(
                            Fn::GetCameraConfig,
                            [&] { return keep(name, b.dev->get_camera_config(csi, cam)); }, true))
                        break;
                    // An entry is added only after a successful exchange, so the closing reply
                    // never appears in the list.
                    out.append(record("glistcam")
                                   .set("csi", csi)
                                   .set("camera", cam)
                                   .set("camera_name", name)
                                   .make());
                }
            }
            return out;
        },
        make_doc("Lists the camera types of both CSI ports (function 18, until each port's NAK).",
                 nullptr, "glistcam", "a list of CameraType")
            .c_str());
    board.def(
        "csi_config",
        [](PyBoard &b) {
            // csi0 and csi1 come back as the board's camera numbers, reported unchanged as
            // csi0_config and csi1_config.
            CsiConfig c{};
            b.run(Fn::GetCsiConfig, [&] { return keep(c, b.dev->get_csi_config()); });
            return record("gcsicng").set("csi0_config", c.csi0).set("csi1_config", c.csi1).make();
        },
        make_doc("Reads which camera each CSI port has (function 17).", nullptr, "gcsicng",
                 "CsiConfig")
            .c_str());
    board.def(
        "set_csi_config",
        [](PyBoard &b, py::args a, py::kwargs k) {
            // read_args checks both arguments against the scsicng row before any exchange. Setters
            // pass true as the last argument and getters pass false.
            auto v = read_args("scsicng", Fn::SetCsiConfig, a, k, true);
            b.run(Fn::SetCsiConfig, [&] {
                // The two parsed values fill CsiConfig in member order, port 0 first, and are sent
                // in one request.
                return b.dev->set_csi_config(CsiConfig{num(v, 0), num(v, 1)}).kind;
            });
        },
        make_doc("Sets the camera of each CSI port (function 16); -1 for none.", "scsicng", nullptr,
                 "None")
            .c_str());
}

void def_cameras_2(py::class_<PyBoard> &board)
{
    // Both sensor listings: every active sensor's modes, or only the selected ones.
    auto sensor_modes = [](PyBoard &b, bool selected_only, const char *command) {
        // First exchange: how many sensors are active. Zero active sensors gives an empty list
        // without further requests.
        int active = 0;
        b.run(Fn::GetActiveSensorCount,
              [&] { return keep(active, b.dev->get_sensor_active_count()); });
        std::vector<int> counts;
        // Second pass, one exchange per active sensor, keeping only the mode_count member of each
        // SensorInfo reply.
        for (int i = 0; i < active; i++) {
            int mode_count = 0;
            b.run(Fn::GetSensorInfo, [&] {
                return keep(mode_count, b.dev->get_sensor_info(i), &SensorInfo::mode_count);
            });
            counts.push_back(mode_count);
        }
        py::list out;
        // Third pass, one exchange per mode. Two sensors with 3 and 2 modes cost 1 + 2 + 5 = 8
        // exchanges in all.
        for (int dev = 0; dev < (int)counts.size(); dev++) {
            for (int mode = 0; mode < counts[(size_t)dev]; mode++) {
                SensorMode m{};
                b.run(Fn::GetSensorModeByIndex,
                      [&] { return keep(m, b.dev->get_sensor_mode_by_i(dev, mode)); });
                // Copied to plain ints before the filter and the record.
                const int sel = m.selected, w = m.width, h = m.height, fps = m.fps;
                // The filter runs after the read, so the selected-only listing sends as many
                // requests as the full one and drops the other modes afterwards.
                if (selected_only && sel != 1) continue;
                out.append(record(command)
                               .set("sensor", dev)
                               .set("mode", mode)
                               .set("selected", sel)
                               .set("width", w)
                               .set("height", h)
                               .set("frame_rate", fps)
                               .make());
            }
        }
        return out;
    };
    // Lists all modes, selected or not; each record's selected field tells which mode is in use.
    board.def(
        "sensor_modes",
        [sensor_modes](PyBoard &b) { return sensor_modes(b, false, "glistsensorinfo"); },
        make_doc("Lists every mode of every active sensor (functions 185, 186, 188).", nullptr,
                 "glistsensorinfo", "a list of SensorMode")
            .c_str());
    // Same exchanges as sensor_modes, keeping only modes whose selected field is 1.
    board.def(
        "selected_sensor_modes",
        [sensor_modes](PyBoard &b) { return sensor_modes(b, true, "gsensorinfo"); },
        make_doc("Lists the selected mode of every active sensor (functions 185, 186, 188).",
                 nullptr, "gsensorinfo", "a list of SensorMode")
            .c_str());
}

void def_cameras_3(py::class_<PyBoard> &board)
{
    board.def(
        "set_sensor_mode",
        [](PyBoard &b, py::args a, py::kwargs k) {
            // The sensor index comes first and the mode index second, matching
            // set_sensor_mode_by_i's parameters.
            auto v = read_args("ssensorinfo", Fn::SetSensorModeByIndex, a, k, true);
            int dev = num(v, 0), mode = num(v, 1);
            b.run(Fn::SetSensorModeByIndex,
                  [&] { return b.dev->set_sensor_mode_by_i(dev, mode).kind; });
        },
        make_doc("Selects a sensor's video mode (function 187).", "ssensorinfo", nullptr, "None")
            .c_str());
    board.def(
        "camera_info",
        [](PyBoard &b, py::args a, py::kwargs k) {
            // The channel id is the one argument, passed straight to camera_record.
            auto v = read_args("gcaminfo", Fn::GetCameraInfo, a, k, false);
            return camera_record(b, num(v, 0), "gcaminfo");
        },
        make_doc("Reads one camera channel's information (function 22).", "gcaminfo", "gcaminfo",
                 "CameraInfo")
            .c_str());
    board.def(
        "channels",
        [](PyBoard &b) {
            // The count comes from a separate exchange, then each id from 0 to count-1 is read in
            // turn, one exchange per channel. A count of 0 gives an empty list.
            int count = 0;
            b.run(Fn::GetCameraInfoCount,
                  [&] { return keep(count, b.dev->get_camera_info_count()); });
            py::list out;
            for (int i = 0; i < count; i++)
                out.append(camera_record(b, i, "gchinfo"));
            return out;
        },
        make_doc("Lists every camera channel's information (functions 21, 22).", nullptr, "gchinfo",
                 "a list of CameraInfo")
            .c_str());
}

void def_network_1(py::class_<PyBoard> &board)
{
    // --- Network interfaces
    board.def(
        "network",
        [](PyBoard &b, py::args a, py::kwargs k) {
            // The interface number is the only argument. It is reused for both the read and the
            // record.
            auto v = read_args("gnet", Fn::GetNetworkInterface, a, k, false);
            NetParams n = read_network(b, num(v, 0));
            // interface echoes the requested number rather than a value read from the board. The
            // remaining fields come from the NetParams reply.
            return record("gnet")
                .set("ip", n.ip)
                .set("mask", n.mask)
                .set("gateway", n.gateway)
                .set("subnet", n.subnet)
                .set("min_subnet", n.range_min)
                .set("max_subnet", n.range_max)
                .set("interface", num(v, 0))
                .set("usb_type", n.usb_type)
                .set("enabled", n.enabled)
                .set("mode", n.mode)
                .make();
        },
        make_doc("Reads a network interface's settings (function 28).", "gnet", "gnet", "Network")
            .c_str());
    board.def(
        "active_network",
        [](PyBoard &b, py::args a, py::kwargs k) {
            // Only the interface number is sent; the reply carries the active flag, the MAC and
            // the IP.
            auto v = read_args("gactvnet", Fn::GetActiveNetworkInterface, a, k, false);
            ActiveNet n{};
            b.run(Fn::GetActiveNetworkInterface,
                  [&] { return keep(n, b.dev->get_actvnet(num(v, 0))); });
            // The MAC and IP are passed to the record as C strings taken from the reply's text
            // fields.
            const int active = n.active;
            const char *mac = n.mac, *ip = n.ip;
            return record("gactvnet")
                .set("active", active)
                .set("mac", mac)
                .set("ip", ip)
                .set("interface", num(v, 0))
                .make();
        },
        make_doc("Reads whether a network interface is active, with its MAC and IP (function 55).",
                 "gactvnet", "gactvnet", "ActiveNetwork")
            .c_str());
}

void def_network_2(py::class_<PyBoard> &board)
{
    // The setters send the board's whole record back with their own fields
    // changed, so they read it first; without it they send nothing.
    board.def(
        "set_network",
        [](PyBoard &b, py::args a, py::kwargs k) {
            // Arguments in order: interface, enabled, mode, USB role. The address fields are left
            // as the board returned them.
            auto v = read_args("snet", Fn::SetNetworkInterface, a, k, true);
            NetParams n = read_network(b, num(v, 0));
            n.enabled = num(v, 1);
            n.mode = num(v, 2);
            n.usb_type = num(v, 3);
            // The request is sent only after read_network has returned, so a failed read raises
            // before anything is written.
            write_network(b, num(v, 0), n);
        },
        make_doc("Sets a network interface's enable flag, mode and USB role (functions 28, 27).",
                 "snet", nullptr, "None")
            .c_str());
    board.def(
        "set_network_manual",
        [](PyBoard &b, py::args a, py::kwargs k) {
            // Arguments in order: interface, then IP, mask and gateway as text, each cut to its
            // field's size by set_text.
            auto v = read_args("snetman", Fn::SetNetworkInterface, a, k, true);
            NetParams n = read_network(b, num(v, 0));
            // Mode 1 is manual in the gnet.mode codes, so this method also switches an interface
            // out of DHCP.
            n.mode = 1;
            set_text(n.ip, v[1].text);
            set_text(n.mask, v[2].text);
            set_text(n.gateway, v[3].text);
            write_network(b, num(v, 0), n);
        },
        make_doc("Sets a network interface to manual addresses (functions 28, 27).", "snetman",
                 nullptr, "None")
            .c_str());
    board.def(
        "set_network_dhcp_server",
        [](PyBoard &b, py::args a, py::kwargs k) {
            // Arguments in order: interface, subnet, first address, last address.
            auto v = read_args("snetdhcps", Fn::SetNetworkInterface, a, k, true);
            NetParams n = read_network(b, num(v, 0));
            // Mode 2 makes the interface the DHCP server. The manual IP, mask and gateway are sent
            // back as they were read.
            n.mode = 2;
            set_text(n.subnet, v[1].text);
            set_text(n.range_min, v[2].text);
            set_text(n.range_max, v[3].text);
            write_network(b, num(v, 0), n);
        },
        make_doc("Makes a network interface a DHCP server (functions 28, 27).", "snetdhcps",
                 nullptr, "None")
            .c_str());
}

void def_streaming_1(py::class_<PyBoard> &board)
{
    // --- Streaming and encoding
    board.def(
        "stream_params",
        [](PyBoard &b, py::args a, py::kwargs k) {
            // Reads the mux's record and reports it with the mux number as requested. The display
            // value is whatever the board answered.
            auto v = read_args("gstream", Fn::GetStreamingMux, a, k, false);
            StreamParams s = read_stream(b, num(v, 0));
            return record("gstream")
                .set("destination", s.dst_ip)
                .set("port", s.dst_port)
                .set("mux", num(v, 0))
                .set("auto_bits", s.auto_bits)
                .set("video_channel", s.video_ch)
                .set("audio_channel", s.audio_ch)
                .set("data_channel", s.data_ch)
                .set("protocol", s.protocol)
                .set("display", s.display)
                .make();
        },
        make_doc("Reads a mux's stream set-up (function 42).", "gstream", "gstream", "StreamParams")
            .c_str());
    board.def(
        "set_stream_params",
        [](PyBoard &b, py::args a, py::kwargs k) {
            // Six arguments: mux, video channel, audio channel, protocol, destination text and
            // port.
            auto v = read_args("sstreamparam", Fn::SetupStreamingMux, a, k, true);
            const int mux = num(v, 0);
            StreamParams s = read_stream(b, mux);
            // Automatic bit-rate flags and the data channel are cleared on every call.
            // write_stream also zeroes the serial port and display, so all four fields go out as
            // 0.
            s.auto_bits = 0;
            s.video_ch = num(v, 1);
            s.audio_ch = num(v, 2);
            s.data_ch = 0;
            s.protocol = num(v, 3);
            set_text(s.dst_ip, v[4].text);
            s.dst_port = num(v, 5);
            // Everything else in the record is sent back as just read.
            write_stream(b, mux, s);
        },
        make_doc("Sets up a mux's stream: channels, protocol and destination (functions 42, 41).",
                 "sstreamparam", nullptr, "None")
            .c_str());
    board.def(
        "set_stream",
        [](PyBoard &b, py::args a, py::kwargs k) {
            // Only the destination and port change. The channels and protocol stay as read, while
            // write_stream still zeroes the serial port and display.
            auto v = read_args("setstream", Fn::SetupStreamingMux, a, k, true);
            const int mux = num(v, 0);
            StreamParams s = read_stream(b, mux);
            set_text(s.dst_ip, v[1].text);
            s.dst_port = num(v, 2);
            write_stream(b, mux, s);
        },
        make_doc("Sets a mux's stream destination (functions 42, 41).", "setstream", nullptr,
                 "None")
            .c_str());
}

void def_streaming_2(py::class_<PyBoard> &board)
{
    board.def(
        "set_streaming",
        [](PyBoard &b, py::args a, py::kwargs k) {
            // The eight starts values are indexed 0 to 7, one per mux. Any value above 0 counts as
            // a start, so 0 and negative values both stop. Each mux gets exactly one request, sent
            // in the first pass if it starts and in the second if it stops.
            auto v = read_args("starts", Fn::SetStreamingOperation, a, k, true);
            // All starts go out before all stops, as the console sends them.
            for (int start = 1; start >= 0; start--)
                for (int mux = 0; mux < 8; mux++)
                    if ((num(v, (size_t)mux) > 0) == (start == 1))
                        b.run(Fn::SetStreamingOperation,
                              [&] { return b.dev->set_mux(mux, start).kind; });
        },
        make_doc("Starts (1) or stops (0) the streaming of each mux (function 43); a mux not "
                 "given is stopped.",
                 "starts", nullptr, "None")
            .c_str());
    board.def(
        "set_fast_encoding",
        [](PyBoard &b, py::args a, py::kwargs k) {
            // The mux comes first. The next five values fill FastEnc in member order and are sent
            // in one request.
            auto v = read_args("fastenc", Fn::SetFastEnc, a, k, true);
            b.run(Fn::SetFastEnc, [&] {
                return b.dev
                    ->set_fastenc(num(v, 0),
                                  FastEnc{num(v, 1), num(v, 2), num(v, 3), num(v, 4), num(v, 5)})
                    .kind;
            });
        },
        make_doc("Sets a mux's fast encoding (function 38); the board keeps the bit rate in "
                 "steps of 100 kbit/s and the sizes in steps of 8 pixels.",
                 "fastenc", nullptr, "None")
            .c_str());
    board.def(
        "fast_encoding",
        [](PyBoard &b, py::args a, py::kwargs k) {
            // The mux is the only argument; the reply is a FastEnc record.
            auto v = read_args("gfastenc", Fn::GetFastEnc, a, k, false);
            FastEnc f{};
            b.run(Fn::GetFastEnc, [&] { return keep(f, b.dev->get_fastenc(num(v, 0))); });
            // The bit-rate member is reported as kbitrate, documented in kbit/s.
            const int kbitrate = f.bitrate, fps = f.fps, w = f.width, h = f.height;
            return record("gfastenc")
                .set("kbitrate", kbitrate)
                .set("frame_rate", fps)
                .set("width", w)
                .set("height", h)
                .set("mux", num(v, 0))
                .make();
        },
        make_doc("Reads a mux's fast encoding (function 39).", "gfastenc", "gfastenc",
                 "FastEncoding")
            .c_str());
}

void def_streaming_3(py::class_<PyBoard> &board)
{
    board.def(
        "set_encoding_quality",
        [](PyBoard &b, py::args a, py::kwargs k) {
            // The mux comes first, then three values that fill EncodingQuality in member order.
            auto v = read_args("sencqialty", Fn::SetVideoEncodingQuality, a, k, true);
            b.run(Fn::SetVideoEncodingQuality, [&] {
                return b.dev
                    ->set_video_encoding_quality(num(v, 0),
                                                 EncodingQuality{num(v, 1), num(v, 2), num(v, 3)})
                    .kind;
            });
        },
        make_doc("Sets a mux's encoder mode, bit rate and GOP (function 47).", "sencqialty",
                 nullptr, "None")
            .c_str());
    board.def(
        "encoding_quality",
        [](PyBoard &b, py::args a, py::kwargs k) {
            auto v = read_args("gencqialty", Fn::GetVideoEncodingQuality, a, k, false);
            EncodingQuality q{};
            b.run(Fn::GetVideoEncodingQuality,
                  [&] { return keep(q, b.dev->get_video_encoding_quality(num(v, 0))); });
            // The mode member becomes encoding_mode in the record, documented with the VBR/CBR
            // codes.
            const int mode = q.mode, bitrate = q.bitrate, gop = q.gop;
            return record("gencqialty")
                .set("bitrate", bitrate)
                .set("encoding_mode", mode)
                .set("gop", gop)
                .set("mux", num(v, 0))
                .make();
        },
        make_doc("Reads a mux's encoder settings (function 48).", "gencqialty", "gencqialty",
                 "EncodingQuality")
            .c_str());
    board.def(
        "set_frame_rate",
        [](PyBoard &b, py::args a, py::kwargs k) {
            // The mux comes first, then two values that fill FrameRate in member order.
            auto v = read_args("sfrmrate", Fn::SetVideoFrameRate, a, k, true);
            b.run(Fn::SetVideoFrameRate, [&] {
                return b.dev->set_video_frame_rate(num(v, 0), FrameRate{num(v, 1), num(v, 2)}).kind;
            });
        },
        make_doc("Sets a mux's frame-rate mode and rate (function 49).", "sfrmrate", nullptr,
                 "None")
            .c_str());
}

void def_streaming_4(py::class_<PyBoard> &board)
{
    board.def(
        "frame_rate",
        [](PyBoard &b, py::args a, py::kwargs k) {
            auto v = read_args("gfrmrate", Fn::GetVideoFrameRate, a, k, false);
            FrameRate f{};
            b.run(Fn::GetVideoFrameRate,
                  [&] { return keep(f, b.dev->get_video_frame_rate(num(v, 0))); });
            // The time_lapse member holds the rate for either mode, so it is reported as the frame
            // rate, alongside the mode flag.
            const int mode = f.mode, rate = f.time_lapse;
            return record("gfrmrate")
                .set("time_lapse", rate)
                .set("frame_rate_mode", mode)
                .set("mux", num(v, 0))
                .make();
        },
        make_doc("Reads a mux's frame-rate setting (function 50).", "gfrmrate", "gfrmrate",
                 "FrameRate")
            .c_str());
}

void def_recording_1(py::class_<PyBoard> &board)
{
    // --- Recording, storage, data sources, information
    board.def(
        "storage",
        [](PyBoard &b, py::args a, py::kwargs k) {
            // The storage device number is the only argument.
            auto v = read_args("storage", Fn::GetStorageInfo, a, k, false);
            StorageInfo r{};
            b.run(Fn::GetStorageInfo, [&] { return keep(r, b.dev->get_storage_info(num(v, 0))); });
            // The kB counts are widened to long long before they go into the record, so sizes
            // above the int range still reach Python whole.
            return record("storage")
                .set("free_kb", (long long)r.free_kb)
                .set("total_kb", (long long)r.total_kb)
                .set("partition_kb", (long long)r.partition_kb)
                .set("used_kb", (long long)r.used_kb)
                .set("device", r.device)
                .set("device_name", r.device_name)
                .set("device_status", r.device_status)
                .set("format", r.format)
                .make();
        },
        make_doc("Reads a storage device's record (function 100).", "storage", "storage", "Storage")
            .c_str());
    board.def(
        "record",
        [](PyBoard &b, py::args a, py::kwargs k) {
            // Arguments: mux, then start (>0) or stop, then five recording parameters used only
            // when starting.
            auto v = read_args("record", Fn::SetRecordingOperation, a, k, true);
            // A start needs the recording parameters on the board first.
            if (num(v, 1) > 0)
                b.run(Fn::SetRecordMode, [&] {
                    return b.dev
                        ->set_record_params(num(v, 0), RecordParams{num(v, 2), num(v, 3), num(v, 4),
                                                                    num(v, 5), num(v, 6)})
                        .kind;
                });
            // Sent for both start and stop. On a start it goes after the parameter request, and a
            // failed parameter request raises before the operation is sent.
            b.run(Fn::SetRecordingOperation,
                  [&] { return b.dev->set_record_operation(num(v, 0), num(v, 1)).kind; });
        },
        make_doc("Starts or stops recording on a mux (functions 87, 58; the board does not "
                 "answer these).",
                 "record", nullptr, "None")
            .c_str());
    board.def(
        "mux_states",
        [](PyBoard &b) {
            // A single exchange returns all eight states. The records are then split out by index
            // 0 to 7 without further requests.
            MuxStates states{};
            b.run(Fn::GetActiveMuxState, [&] { return keep(states, b.dev->get_mux_state()); });
            py::list out;
            for (int mux = 0; mux < 8; mux++)
                out.append(record("muxstat").set("mux", mux).set("mux_state", states[mux]).make());
            return out;
        },
        make_doc("Reads the state of all eight muxes (function 59).", nullptr, "muxstat",
                 "a list of MuxState")
            .c_str());
}

void def_recording_2(py::class_<PyBoard> &board)
{
    board.def(
        "cyclic_trigger",
        [](PyBoard &b, py::args a, py::kwargs k) {
            // The mux number is the only value sent.
            auto v = read_args("cyclictrigger", Fn::SetCyclicTrigger, a, k, true);
            b.run(Fn::SetCyclicTrigger, [&] { return b.dev->set_cyclic_trigger(num(v, 0)).kind; });
        },
        make_doc("Ends a mux's cyclic recording (function 60; not answered).", "cyclictrigger",
                 nullptr, "None")
            .c_str());
    board.def(
        "set_data_source",
        [](PyBoard &b, py::args a, py::kwargs k) {
            // Nine arguments. Index 2 is the IP text, and the rest are numbers that fill
            // DataSource in member order.
            auto v = read_args("sdatasrc", Fn::SetDataSourceParams, a, k, true);
            // The {} leaves the IP field empty during initialisation; set_text fills it on the
            // next line.
            DataSource d{num(v, 0), num(v, 1), {},        num(v, 3), num(v, 4),
                         num(v, 5), num(v, 6), num(v, 7), num(v, 8)};
            set_text(d.ip, v[2].text);
            b.run(Fn::SetDataSourceParams, [&] { return b.dev->set_data_src_param(d).kind; });
        },
        make_doc("Sets a data source (function 106; not answered).", "sdatasrc", nullptr, "None")
            .c_str());
    board.def(
        "data_source",
        [](PyBoard &b, py::args a, py::kwargs k) {
            // The source number is the only argument. Every field of the reply is reported,
            // including its IP text.
            auto v = read_args("gdatasrc", Fn::GetDataSourceParams, a, k, false);
            DataSource r{};
            b.run(Fn::GetDataSourceParams,
                  [&] { return keep(r, b.dev->get_data_src_param(num(v, 0))); });
            return record("gdatasrc")
                .set("ip", r.ip)
                .set("port", r.port)
                .set("source", r.source)
                .set("source_type", r.source_type)
                .set("protocol", r.protocol)
                .set("uart", r.uart)
                .set("baud_rate", r.baud_rate)
                .set("flow_control", r.flow_control)
                .set("record_option", r.record_option)
                .make();
        },
        make_doc("Reads a data source (function 107).", "gdatasrc", "gdatasrc", "DataSource")
            .c_str());
    board.def(
        "format_device",
        [](PyBoard &b, py::args a, py::kwargs k) {
            // Two numeric arguments are passed, in order, to format_device.
            auto v = read_args("format_device", Fn::FormatDevice, a, k, true);
            b.run(Fn::FormatDevice,
                  [&] { return b.dev->format_device(num(v, 0), num(v, 1)).kind; });
        },
        make_doc("Formats a storage device (function 164; not answered).", "format_device", nullptr,
                 "None")
            .c_str());
}

void def_recording_3(py::class_<PyBoard> &board)
{
    board.def(
        "sysinfo",
        [](PyBoard &b) {
            // The reply is kept as raw bytes and decoded field by field below.
            SysInfo info{};
            b.run(Fn::GetSystemInfo, [&] { return keep(info, b.dev->get_sysinfo()); });
            const unsigned char *buffer = info.raw;
            // The record's fields by the device layer's payload table.
            const board_layout *layout = board_layout_of(Fn::GetSystemInfo);
            // The sysinfo result row decides which fields appear and in what order. The layout
            // table gives each field's place in the raw buffer.
            const py_result *row = py_result_of("sysinfo");
            record r("sysinfo");
            // If the sysinfo row is missing, the loop never runs and an empty record is returned.
            for (int i = 0; row && i < row->count; i++) {
                // Each value is looked up by field name, with the buffer's size passed along.
                py::object value =
                    layout_value(layout, row->fields[i].name, buffer, (int)sizeof info.raw);
                r.set(row->fields[i].name, value);
            }
            return r.make();
        },
        make_doc("Reads the board's system information record (function 113).", nullptr, "sysinfo",
                 "SystemInfo")
            .c_str());
    board.def(
        "temperature",
        [](PyBoard &b) {
            // The reply is kept as an int and reported as the temperature field.
            int t = 0;
            b.run(Fn::GetTemperature, [&] { return keep(t, b.dev->get_temperature()); });
            return record("temperature").set("temperature", t).make();
        },
        make_doc("Reads the board's temperature (function 110).", nullptr, "temperature",
                 "Temperature")
            .c_str());
    board.def(
        "sony",
        [](PyBoard &b, py::args a, py::kwargs k) {
            // The one argument is the VISCA command as hexadecimal text.
            auto v = read_args("sonybrx", Fn::GetSonyResponse, a, k, false);
            // The command is copied into a fixed 256-byte buffer, so text longer than 255
            // characters is cut. The buffer and its size are passed to sonybrx.
            char text[256];
            snprintf(text, sizeof text, "%s", v[0].text.c_str());
            std::string reply;
            // The camera's reply is kept as text and returned under camera_response.
            b.run(Fn::GetSonyResponse,
                  [&] { return keep(reply, b.dev->sonybrx(text, (int)sizeof text)); });
            return record("sonybrx").set("camera_response", reply).make();
        },
        make_doc("Passes a VISCA command, as hexadecimal text, to the camera and returns its "
                 "reply (function 222).",
                 "sonybrx", "sonybrx", "CameraResponse")
            .c_str());
}

} // namespace

// The module is built as _orvel. Module-level functions are defined first, then the Board class
// and its methods.
PYBIND11_MODULE(_orvel, m)
{
    def_module_functions(m);

    // The class docstring is passed as a raw string literal so its line breaks reach Python
    // unchanged.
    py::class_<PyBoard> board(m, "Board",
                              R"(A connection to one Orvel board, over UDP or a serial line.

Make one with Board.udp(address) or Board.serial(path); use it as a context
manager to close its link. Every method runs one or more exchanges with the
board and raises an orvel.Error subclass when the board's answer is missing,
refused or wrong: a value returned is always the board's answer to this request.)");
    // Both factories default to a one-second wait and three waits per request.
    board.def_static("udp", &open_udp, py::arg("address"), py::arg("timeout") = 1.0,
                     py::arg("tries") = 3,
                     "The board at an IPv4 address (control port 3100). timeout: seconds per "
                     "wait for a reply; tries: waits per request.");
    board.def_static("serial", &open_serial, py::arg("path"), py::arg("timeout") = 1.0,
                     py::arg("tries") = 3,
                     "The board on a serial device (115200 8N1). timeout: seconds per wait "
                     "for a reply; tries: waits per request.");
    // Read-only; both properties return what the factory stored on the board object.
    board.def_property_readonly(
        "address", [](const PyBoard &b) { return b.where; },
        "The board's address, or its serial device.");
    board.def_property_readonly(
        "is_serial", [](const PyBoard &b) { return b.serial; },
        "True for a board on a serial line.");
    board.def(
        "close",
        [](PyBoard &b) {
            // The GIL is released before waiting on the exchange lock. Otherwise another thread
            // that holds the lock and needs the GIL would wait on this one forever.
            py::gil_scoped_release nogil;
            std::lock_guard<std::mutex> lock(g_exchange_lock);
            // dev is cleared only while no exchange holds the lock, so an exchange in progress
            // keeps its link until it ends.
            b.dev.reset();
        },
        "Closes the board's link; later calls raise orvel.Error.");
    // The reference policy hands back the same Board object, so "with Board.udp(...) as b" binds
    // the board it was called on.
    board.def(
        "__enter__", [](PyBoard &b) -> PyBoard & { return b; }, py::return_value_policy::reference);
    // Takes the exception type, value and traceback as py::args and ignores them. Returning None
    // lets any exception propagate after the link is closed.
    board.def("__exit__", [](PyBoard &b, py::args) {
        py::gil_scoped_release nogil;
        std::lock_guard<std::mutex> lock(g_exchange_lock);
        b.dev.reset();
    });
    // Shows the link kind and where, for example "<orvel.Board serial " followed by the device
    // path and ">".
    board.def("__repr__", [](const PyBoard &b) {
        return std::string("<orvel.Board ") + (b.serial ? "serial " : "udp ") + b.where + ">";
    });

    // Each group only adds methods, so the order of these calls only decides the order in which
    // the methods are defined.
    def_system_1(board);
    def_system_2(board);
    def_cameras_1(board);
    def_cameras_2(board);
    def_cameras_3(board);
    def_network_1(board);
    def_network_2(board);
    def_streaming_1(board);
    def_streaming_2(board);
    def_streaming_3(board);
    def_streaming_4(board);
    def_recording_1(board);
    def_recording_2(board);
    def_recording_3(board);
}
