// What each device operation makes of an answer that is not the data it asked for: an
// ACK, a NAK, a malformed reply or silence. Out-parameters and printed records stay as
// they were, the result and last_outcome() say what happened, the silence count is reset by
// any answer, and one stderr line names the operation and what the board answered. A
// reply shorter than the record the operation decodes is no answer either.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "app_groups.h"
#include "board.h"
#include "fake_reply.h"
#include "link_channel.h"
#include "output.h"
#include "scripted_board.h"

namespace
{

// Each probe calls one Board operation, writes a text description of what it decoded into the
// string and returns the operation's code, so that one test body can check every operation against
// a Case.
typedef std::function<int(Board &, std::string &)> probe_t;

// Joins the values with single spaces and nothing at either end: ints({1, 5}) gives "1 5",
// ints({S}) gives "-9", and an empty list gives an empty string.
std::string ints(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out += (out.empty() ? "" : " ") + std::to_string(v);
    return out;
}

// One operation, called with every out-parameter at a known start value and described
// afterwards; `untouched` is that description when nothing was decoded.
struct Op {
    // The operation's name, which starts each of its expected stderr lines and the generated test
    // name.
    const char *name;
    // The function code the request must carry; the test compares it with byte 1 of the one
    // request sent, and index_of and fake::message are keyed on it.
    int fn;
    probe_t probe;
    // For probes that only print to stdout this is empty, because they never write out at all.
    std::string untouched;
};

// The untouched descriptions are built from S, so a description such as "-9 -9" shows that no
// field was filled from the reply.
const int S = -9; // start value of every integer out-parameter

// The description of an answer, or `untouched` when the operation gave none:
// a failed operation hands no value to its caller.
template <class T, class F>
int describe(const Result<T> &r, std::string &out, const std::string &untouched, F fields)
{
    // Only r.ok() decides: on success the caller's lambda formats the decoded value, otherwise out
    // gets the preset untouched text, and the code is returned in both cases, so one probe serves
    // success and failure cases alike.
    out = r.ok() ? fields(*r) : untouched;
    return r.code;
}

// Six fields in hour, minute, second, day, month, year order; when nothing is decoded out reads
// "-9 -9 -9 -9 -9 -9".
const Op GET_DATE = {"get_time_and_date", Fn::GetTimeAndDate,
                     [](Board &k, std::string &out) {
                         return describe(
                             k.get_time_and_date(), out, ints({S, S, S, S, S, S}),
                             [](const TimeDate &t) {
                                 return ints({t.hour, t.minute, t.second, t.day, t.month, t.year});
                             });
                     },
                     ints({S, S, S, S, S, S})};
// A text result has no integer start value, so the word "unchanged" stands for nothing decoded; a
// decoded version passes through as it is.
const Op GET_VERSION = {"get_version", Fn::GetVersion,
                        [](Board &k, std::string &out) {
                            return describe(k.get_version(), out, "unchanged",
                                            [](const std::string &v) { return v; });
                        },
                        "unchanged"};
const Op GET_STATUS = {"get_update_status", Fn::GetUpdateStatus,
                       [](Board &k, std::string &out) {
                           return describe(k.get_update_status(), out, ints({S}),
                                           [](int st) { return ints({st}); });
                       },
                       ints({S})};
// Asks for the entry at index bytes 0 and 1, the same pair index_of places at the front of a short
// reply for this function.
const Op GET_CAMERA_NAME = {"get_camera_config", Fn::GetCameraConfig,
                            [](Board &k, std::string &out) {
                                return describe(k.get_camera_config(0, 1), out, "unchanged",
                                                [](const std::string &v) { return v; });
                            },
                            "unchanged"};
const Op GET_CSI = {"get_csi_config", Fn::GetCsiConfig,
                    [](Board &k, std::string &out) {
                        return describe(k.get_csi_config(), out, ints({S, S}),
                                        [](const CsiConfig &c) {
                                            return ints({c.csi0, c.csi1});
                                        });
                    },
                    ints({S, S})};
const Op GET_SENSORS = {"get_sensor_active_count", Fn::GetActiveSensorCount,
                        [](Board &k, std::string &out) {
                            return describe(k.get_sensor_active_count(), out, ints({S}),
                                            [](int n) { return ints({n}); });
                        },
                        ints({S})};
const Op GET_SENSOR_INFO = {
    "get_sensor_info", Fn::GetSensorInfo,
    [](Board &k, std::string &out) {
        // Sensor 1 is the argument, so the untouched description already starts with 1 and only
        // the three fields after it stay at S.
        return describe(k.get_sensor_info(1), out, ints({1, S, S, S}), [](const SensorInfo &i) {
            return ints({i.sensor, i.mode_count, i.selected_mode, i.logical_device});
        });
    },
    ints({1, S, S, S})};
const Op GET_SENSOR_MODE = {
    "get_sensor_mode_by_i", Fn::GetSensorModeByIndex,
    [](Board &k, std::string &out) {
        // Likewise sensor 1 and mode 4 are the arguments and lead the untouched description; the
        // four other fields stay at S.
        return describe(k.get_sensor_mode_by_i(1, 4), out, ints({1, 4, S, S, S, S}),
                        [](const SensorMode &m) {
                            return ints({m.sensor, m.mode, m.selected, m.width, m.height, m.fps});
                        });
    },
    ints({1, 4, S, S, S, S})};
const Op GET_CAMERA_COUNT = {"get_camera_info_count", Fn::GetCameraInfoCount,
                             [](Board &k, std::string &out) {
                                 return describe(k.get_camera_info_count(), out, ints({S}),
                                                 [](int n) { return ints({n}); });
                             },
                             ints({S})};
const Op GET_CAMERA_INFO = {
    "get_camera_info", Fn::GetCameraInfo,
    [](Board &k, std::string &out) {
        // Eleven integers and then the IP text; the untouched form shows that text field as " -".
        return describe(k.get_camera_info(2), out, ints({S, S, S, S, S, S, S, S, S, S, S}) + " -",
                        [](const CameraInfo &c) {
                            return ints({c.dev_type, c.dev_index, c.mch, c.vstate, c.vmode, c.fps,
                                         c.devid, c.format, c.width, c.height, c.eth_port}) +
                                   " " + c.eth_ip;
                        });
    },
    ints({S, S, S, S, S, S, S, S, S, S, S}) + " -"};
const Op GET_NETWORK = {
    "get_network", Fn::GetNetworkInterface,
    [](Board &k, std::string &out) {
        return describe(
            k.get_network(1), out, ints({S, S, S}) + " - - - - - -", [](const NetParams &n) {
                // The three integers come first, then the six address texts, each after one space;
                // untouched shows "-" for each text.
                std::string text = ints({n.usb_type, n.enabled, n.mode});
                for (const char *t : {n.ip, n.mask, n.gateway, n.subnet, n.range_min, n.range_max})
                    text += std::string(" ") + t;
                return text;
            });
    },
    ints({S, S, S}) + " - - - - - -"};
const Op GET_ACTIVE = {"get_actvnet", Fn::GetActiveNetworkInterface,
                       [](Board &k, std::string &out) {
                           // The active flag, then the MAC and IP texts; untouched is "-9 - -".
                           return describe(k.get_actvnet(0), out, ints({S}) + " - -",
                                           [](const ActiveNet &a) {
                                               return ints({a.active}) + " " + a.mac + " " + a.ip;
                                           });
                       },
                       ints({S}) + " - -"};
const Op GET_STREAMING = {"get_mux_streaming_state", Fn::GetStreamingState,
                          [](Board &k, std::string &out) {
                              return describe(k.get_mux_streaming_state(), out, ints({S}),
                                              [](int st) { return ints({st}); });
                          },
                          ints({S})};
const Op GET_STREAM_INFO = {
    "get_mux_streaming_info", Fn::GetStreamingInfo,
    [](Board &k, std::string &out) {
        return describe(k.get_mux_streaming_info(1), out, ints({S, S, S, S, S, S, S, S}),
                        [](const StreamingInfo &i) {
                            return ints({i.active, i.protocol, i.bitrate, i.frame_counter, i.width,
                                         i.height, i.fps, i.quality});
                        });
    },
    ints({S, S, S, S, S, S, S, S})};
const Op GET_FASTENC = {"get_fastenc", Fn::GetFastEnc,
                        [](Board &k, std::string &out) {
                            return describe(k.get_fastenc(0), out, ints({S, S, S, S}),
                                            [](const FastEnc &f) {
                                                return ints({f.bitrate, f.fps, f.width, f.height});
                                            });
                        },
                        ints({S, S, S, S})};
const Op GET_QUALITY = {"get_video_encoding_quality", Fn::GetVideoEncodingQuality,
                        [](Board &k, std::string &out) {
                            return describe(k.get_video_encoding_quality(2), out, ints({S, S, S}),
                                            [](const EncodingQuality &q) {
                                                return ints({q.mode, q.bitrate, q.gop});
                                            });
                        },
                        ints({S, S, S})};
// Muxes whose number is a marker byte: their records start with it.
Op frame_rate_of(int mux)
{
    // mux is captured by value, so each Op made here keeps its own mux after frame_rate_of
    // returns.
    return {"get_video_frame_rate", Fn::GetVideoFrameRate,
            [mux](Board &k, std::string &out) {
                return describe(k.get_video_frame_rate(mux), out, ints({S, S}),
                                [](const FrameRate &f) {
                                    return ints({f.mode, f.time_lapse});
                                });
            },
            ints({S, S})};
}
// Mux 1 is the ordinary case; the two below ask for the marker-valued muxes used by data_cases.
const Op GET_FRAME_RATE = frame_rate_of(1);
const Op GET_FRAME_RATE_BB = frame_rate_of(0xBB);
const Op GET_FRAME_RATE_CC = frame_rate_of(0xCC);
const Op GET_STREAM = {
    "get_stream_params", Fn::GetStreamingMux,
    [](Board &k, std::string &out) {
        return describe(k.get_stream_params(1), out, ints({S, S, S, S, S, S, S, S, S, S}) + " -",
                        [](const StreamParams &p) {
                            return ints({p.auto_bits, p.video_ch, p.audio_ch, p.data_ch,
                                         p.net_interface, p.protocol, p.mode, p.dst_port,
                                         p.uart_port, p.display}) +
                                   " " + p.dst_ip;
                        });
    },
    ints({S, S, S, S, S, S, S, S, S, S}) + " -"};
// The operations whose records the console prints: the line comes with the answer.
const Op GET_MUX_STATE = {"get_mux_state", Fn::GetActiveMuxState,
                          [](Board &k, std::string &) {
                              // No description is written; the record reaches stdout only when
                              // r.ok(), and Case.stdout_text checks that failures print nothing.
                              Result<MuxStates> r = k.get_mux_state();
                              if (r.ok()) print_mux_states(*r);
                              return r.code;
                          },
                          ""};
const Op GET_SYSINFO = {"get_sysinfo", Fn::GetSystemInfo,
                        [](Board &k, std::string &out) {
                            // The record is not formatted; "written" against "untouched" only
                            // shows whether a value came back.
                            return describe(k.get_sysinfo(), out, "untouched",
                                            [](const SysInfo &) { return "written"; });
                        },
                        "untouched"};
const Op GET_STORAGE = {"get_storage_info", Fn::GetStorageInfo,
                        [](Board &k, std::string &) {
                            Result<StorageInfo> r = k.get_storage_info(1);
                            if (r.ok()) print_storage(*r);
                            return r.code;
                        },
                        ""};
const Op GET_DATA_SOURCE = {"get_data_src_param", Fn::GetDataSourceParams,
                            [](Board &k, std::string &) {
                                Result<DataSource> r = k.get_data_src_param(2);
                                if (r.ok()) print_data_source(*r);
                                return r.code;
                            },
                            ""};
const Op GET_TEMPERATURE = {"get_temperature", Fn::GetTemperature,
                            [](Board &k, std::string &) {
                                Result<int> r = k.get_temperature();
                                if (r.ok()) print_temperature(*r);
                                return r.code;
                            },
                            ""};
const Op SONY = {"sonybrx", Fn::GetSonyResponse,
                 [](Board &k, std::string &out) {
                     // A 32-byte buffer holding the command text, passed with its size; the cases
                     // expect out to read that same text when the operation fails.
                     char text[32] = "81090002FF";
                     return describe(k.sonybrx(text, sizeof text), out, text,
                                     [](const std::string &reply) { return reply; });
                 },
                 "81090002FF"};

// Setters: an ACK is their success, a NAK a refusal.
const Op REBOOT = {"reboot_system", Fn::Reboot,
                   [](Board &k, std::string &) { return k.reboot_system().code; }, ""};
// Setters write no out-parameter, so their untouched and expected out are both "".
const Op SET_DATE = {"set_time_and_date", Fn::SetTimeAndDate,
                     [](Board &k, std::string &) {
                         return k.set_time_and_date(TimeDate{1, 2, 3, 4, 5, 2024}).code;
                     },
                     ""};
const Op SET_CSI = {"set_csi_config", Fn::SetCsiConfig,
                    [](Board &k, std::string &) {
                        return k.set_csi_config(CsiConfig{1, 2}).code;
                    },
                    ""};
const Op SET_SENSOR_MODE = {
    "set_sensor_mode_by_i", Fn::SetSensorModeByIndex,
    [](Board &k, std::string &) { return k.set_sensor_mode_by_i(1, 4).code; }, ""};
const Op SET_NETWORK = {"set_network", Fn::SetNetworkInterface,
                        [](Board &k, std::string &) {
                            NetParams n{0, 1, 0, "10.0.0.2", "255.0.0.0", "", "", "", ""};
                            return k.set_network(0, n).code;
                        },
                        ""};
const Op SET_MUX = {"set_mux", Fn::SetStreamingOperation,
                    [](Board &k, std::string &) { return k.set_mux(1, 1).code; }, ""};
const Op SET_FASTENC = {"set_fastenc", Fn::SetFastEnc,
                        [](Board &k, std::string &) {
                            return k.set_fastenc(0, FastEnc{7, 8000, 30, 360, 288}).code;
                        },
                        ""};
const Op SET_QUALITY = {
    "set_video_encoding_quality", Fn::SetVideoEncodingQuality,
    [](Board &k, std::string &) {
        return k.set_video_encoding_quality(0, EncodingQuality{1, 3000, 30}).code;
    },
    ""};
const Op SET_FRAME_RATE = {"set_video_frame_rate", Fn::SetVideoFrameRate,
                           [](Board &k, std::string &) {
                               return k.set_video_frame_rate(1, FrameRate{1, 5}).code;
                           },
                           ""};
const Op SET_STREAM = {"set_stream_params", Fn::SetupStreamingMux,
                       [](Board &k, std::string &) {
                           StreamParams p{0, 0, -1, -1, 0, 2, 0, 5004, "10.0.0.9", 0, 0};
                           return k.set_stream_params(1, p).code;
                       },
                       ""};

// SHORT: a reply of fewer payload bytes than the operation decodes; CUT: a datagram whose
// length byte promises that many but which ends earlier.
enum answer_t { ACK, NAK, WRONG, SILENCE, DATA, SHORT, CUT };
// Indexed by answer_t, so its order must follow the enum; case_name builds test names from it.
const char *const ANSWER_NAME[] = {"ACK", "NAK", "Wrong", "Silence", "Data", "Short", "Cut"};

// One expected run: the answer scripted for the operation and every effect the test checks
// afterwards.
struct Case {
    Op op;
    answer_t answer;
    fake::bytes payload; // DATA: the reply payload
    // The silence count set on the board before the call.
    int counter_before;
    // The code the probe must return, which follows each operation's own result rule.
    int expected_ret;
    // The silence count after the call: 0 when an answer reset it, one more than before when the
    // reply counted as silence.
    int counter_after;
    board_outcome_t outcome;
    std::string out;         // the out-parameters afterwards
    std::string err_line;    // its stderr lines (--verbose), "name.N" for their source line
    std::string stdout_text; // what it printed on stdout
    // Only read for CUT; the other builders leave it at 0.
    int promised = 0;        // CUT: the length byte of the datagram
};

std::string ack_line(const Op &op)
{
    // ".N" stands where the source line number would be; own_lines strips real numbers from
    // captured stderr so the two match.
    return std::string(op.name) + ".N the board answered ACK without data\n";
}
std::string nak_line(const Op &op)
{
    return std::string(op.name) + ".N the board answered NAK\n";
}

// A marker answering a data operation: nothing decoded, -1, the counter reset.
// trace: the operation's own step lines, which --verbose shows on stderr.
Case ack_to(const Op &op, std::string trace = "")
{
    // Counter 2 going to 0 shows that a marker resets the silence count; out must stay untouched
    // and stdout empty, and stderr holds any trace lines followed by the ACK line.
    return {op, ACK, {}, 2, -1, 0, BOARD_OUTCOME_ACK_NO_DATA, op.untouched, trace + ack_line(op),
            ""};
}
Case nak_to(const Op &op, std::string trace = "")
{
    return {op, NAK, {}, 2, -1, 0, BOARD_OUTCOME_NAK, op.untouched, trace + nak_line(op), ""};
}
// A malformed reply: nothing decoded; a "nonzero" operation counts it as an answer,
// a "positive" one as silence.
Case wrong_to(const Op &op, bool positive_test, int ret, std::string trace = "")
{
    // The caller passes ret because a malformed reply yields 0 for some operations and -1 for
    // others; with positive_test the count goes from 1 to 2 (counted as silence), otherwise it is
    // reset to 0.
    return {op,           WRONG, {}, 1, ret, positive_test ? 2 : 0, BOARD_OUTCOME_WRONG,
            op.untouched, trace, ""};
}
Case silence_to(const Op &op, int ret, std::string trace = "")
{
    // The silence count goes from 1 to 2 and stderr holds only the operation's own trace, with no
    // answer line.
    return {op, SILENCE, {}, 1, ret, 2, BOARD_OUTCOME_SILENT, op.untouched, trace, ""};
}
Case setter(const Op &op, answer_t answer, int ack_ret = 7)
{
    // An ACK is success with ack_ret (7 unless given) and the count reset; a NAK is -1, the NAK
    // line, and also a reset count.
    if (answer == ACK) return {op, ACK, {}, 2, ack_ret, 0, BOARD_OUTCOME_OK, "", "", ""};
    return {op, NAK, {}, 2, -1, 0, BOARD_OUTCOME_NAK, "", nak_line(op), ""};
}

// These lines must match what the operations write under --verbose exactly, character for
// character, once line numbers are replaced by "N".
const std::string COUNT_TRACE = "get_camera_info_count.N ret(4)\n";
const std::string ACTIVE_NO_REPLY = "get_actvnet.N ERROR no responce\n";
const std::string MUX_NO_REPLY = "get_mux_state.N wait response error\n";
const std::string SYSINFO_NO_REPLY = "get_sysinfo.N ERROR NO Responce\n";
const std::string SONY_TRACE = "sonybrx.N send sony cmd[81090002FF] len(10) packet_len(14)\n";

std::string quality_trace(int ret)
{
    // Two lines, the first carrying the number the operation logs and the second empty after the
    // name: quality_trace(7) gives "get_video_encoding_quality.N 7\nget_video_encoding_quality.N
    // \n".
    return "get_video_encoding_quality.N " + std::to_string(ret) +
           "\nget_video_encoding_quality.N \n";
}

// The encoding quality's second step line comes after the line of the answer.
Case quality_done_last(Case c)
{
    const std::string done = "get_video_encoding_quality.N \n";
    // The search needs the space followed directly by the newline, so it cannot match the first
    // trace line, which has a number after the space.
    const size_t at = c.err_line.find(done);
    // The move happens only if another line follows: trace plus an ACK line "…N 7\n…N \n…ACK…\n"
    // becomes "…N 7\n…ACK…\n…N \n", while a trace with nothing after it stays as it is.
    if (at != std::string::npos && at + done.size() < c.err_line.size()) {
        c.err_line.erase(at, done.size());
        c.err_line += done;
    }
    return c;
}

std::vector<Case> marker_cases()
{
    // Twenty data operations, each given one ACK case and one NAK case below.
    const Op data_ops[] = {GET_DATE,    GET_VERSION,     GET_STATUS,      GET_CSI,
                           GET_SENSORS, GET_SENSOR_INFO, GET_SENSOR_MODE, GET_CAMERA_INFO,
                           GET_NETWORK, GET_ACTIVE,      GET_STREAMING,   GET_STREAM_INFO,
                           GET_FASTENC, GET_FRAME_RATE,  GET_STREAM,      GET_MUX_STATE,
                           GET_SYSINFO, GET_STORAGE,     GET_DATA_SOURCE, GET_TEMPERATURE};
    std::vector<Case> cases;
    for (const Op &op : data_ops) {
        cases.push_back(ack_to(op));
        cases.push_back(nak_to(op));
    }
    // Operations with trace lines print them as always, and nothing of the record.
    cases.push_back(ack_to(GET_CAMERA_COUNT, COUNT_TRACE));
    // The count trace appears with either marker, before the answer line.
    cases.push_back(nak_to(GET_CAMERA_COUNT, COUNT_TRACE));
    cases.push_back(quality_done_last(ack_to(GET_QUALITY, quality_trace(7))));
    cases.push_back(quality_done_last(nak_to(GET_QUALITY, quality_trace(7))));
    // The camera type list ends on a NAK: a quiet end, no line.
    cases.push_back(ack_to(GET_CAMERA_NAME));
    Case end_of_list = nak_to(GET_CAMERA_NAME);
    // A NAK ends the camera type list, so this case expects no stderr line, while the ACK case
    // above keeps its line.
    end_of_list.err_line = "";
    cases.push_back(end_of_list);
    // The pass-through never moves the counter, also when a marker answers.
    Case sony_ack = ack_to(SONY, SONY_TRACE);
    // Both pass-through cases expect the count to stay at 2, where ack_to and nak_to would expect
    // 0.
    sony_ack.counter_after = 2;
    cases.push_back(sony_ack);
    Case sony_nak = nak_to(SONY, SONY_TRACE);
    sony_nak.counter_after = 2;
    cases.push_back(sony_nak);
    return cases;
}

std::vector<Case> wrong_cases()
{
    // The ret column records each operation's own rule for a malformed reply: get_update_status,
    // get_csi_config, get_sensor_info and get_sensor_mode_by_i expect 0, the rest -1; the bool
    // marks which ones count it as silence.
    return {
        wrong_to(GET_DATE, false, -1),
        wrong_to(GET_VERSION, false, -1),
        wrong_to(GET_STATUS, false, 0),
        wrong_to(GET_CAMERA_NAME, true, -1),
        wrong_to(GET_CSI, false, 0),
        wrong_to(GET_SENSORS, true, -1),
        wrong_to(GET_SENSOR_INFO, false, 0),
        wrong_to(GET_SENSOR_MODE, false, 0),
        wrong_to(GET_CAMERA_COUNT, true, -1, COUNT_TRACE),
        wrong_to(GET_CAMERA_INFO, true, -1),
        wrong_to(GET_NETWORK, true, -1),
        wrong_to(GET_ACTIVE, true, -1, ACTIVE_NO_REPLY),
        wrong_to(GET_STREAMING, true, -1),
        wrong_to(GET_STREAM_INFO, true, -1),
        wrong_to(GET_FASTENC, true, -1),
        wrong_to(GET_QUALITY, false, -1, quality_trace(-1)),
        wrong_to(GET_FRAME_RATE, false, -1),
        wrong_to(GET_STREAM, true, -1),
        wrong_to(GET_MUX_STATE, true, -1, MUX_NO_REPLY),
        wrong_to(GET_SYSINFO, true, -1, SYSINFO_NO_REPLY),
        wrong_to(GET_STORAGE, true, -1),
        wrong_to(GET_DATA_SOURCE, true, -1),
        wrong_to(GET_TEMPERATURE, true, -1),
    };
}

// Silence costs three waits of a second: one operation of each result rule.
std::vector<Case> silence_cases()
{
    // Five cases only, since each silent case waits out the full timeout.
    return {
        silence_to(GET_CSI, 0),         // "0 or -1": 0, and only last_outcome tells
        silence_to(GET_SENSORS, 0),     // the wait result
        silence_to(GET_CAMERA_NAME, 0), // its own rule: 0 without a reply
        silence_to(GET_TEMPERATURE, 0), // prints nothing
        silence_to(GET_MUX_STATE, 0, MUX_NO_REPLY),
    };
}

std::vector<Case> setter_cases()
{
    // Nine setters, each with an ACK case returning 7 and a NAK case; get_sensor_mode_by_i is
    // added after the loop because its ACK yields 0.
    const Op setters[] = {REBOOT,      SET_DATE,    SET_CSI,        SET_NETWORK, SET_MUX,
                          SET_FASTENC, SET_QUALITY, SET_FRAME_RATE, SET_STREAM};
    std::vector<Case> cases;
    for (const Op &op : setters) {
        cases.push_back(setter(op, ACK));
        cases.push_back(setter(op, NAK));
    }
    cases.push_back(setter(SET_SENSOR_MODE, ACK, 0)); // "0 or -1"
    cases.push_back(setter(SET_SENSOR_MODE, NAK));
    return cases;
}

// Data whose first byte is a marker value is still data.
std::vector<Case> data_cases()
{
    // For most rows the expected result is four more than the payload length (3 bytes give 7, 4
    // give 8, 1 gives 5), while get_update_status and get_camera_config expect 0; the counter goes
    // from 2 to 0 every time.
    return {
        {GET_FRAME_RATE_BB, DATA, {0xBB, 1, 0}, 2, 7, 0, BOARD_OUTCOME_OK, ints({1, 0}), "", ""},
        {GET_FRAME_RATE_CC, DATA, {0xCC, 0, 5, 0}, 2, 8, 0, BOARD_OUTCOME_OK, ints({0, 5}), "", ""},
        {GET_SENSORS, DATA, {0xBB, 0}, 2, 6, 0, BOARD_OUTCOME_OK, ints({0xBB}), "", ""},
        {GET_STATUS, DATA, {0xCC}, 2, 0, 0, BOARD_OUTCOME_OK, ints({0xCC}), "", ""},
        // The shortest replies that carry everything decoded: a version of 2 bytes,
        // a frame rate without its unused last byte, an empty camera name.
        {GET_VERSION, DATA, {0xD2, 0x04}, 2, 6, 0, BOARD_OUTCOME_OK, "1.2.3.4", "", ""},
        {GET_FRAME_RATE, DATA, {1, 1, 5}, 2, 7, 0, BOARD_OUTCOME_OK, ints({1, 5}), "", ""},
        {GET_CAMERA_NAME, DATA, {0, 1}, 2, 0, 0, BOARD_OUTCOME_OK, "", "", ""},
        {GET_TEMPERATURE,
         DATA,
         {'7'},
         2,
         5,
         0,
         BOARD_OUTCOME_OK,
         "",
         "",
         "get_temperature.N temperature(7) \n"},
    };
}

std::string short_line(const Op &op, int got, int need)
{
    // short_to(GET_FRAME_RATE, 2, 3) expects "get_video_frame_rate.N the board's reply is too
    // short (2 of 3 bytes)\n".
    return std::string(op.name) + ".N the board's reply is too short (" + std::to_string(got) +
           " of " + std::to_string(need) + " bytes)\n";
}

// The index each probe asks for, as its reply record carries it back first.
fake::bytes index_of(int fn)
{
    // Must agree with the arguments in the Op lambdas: get_camera_config(0, 1) gives {0, 1},
    // get_camera_info(2) gives {2}, get_fastenc(0) gives {0}; operations called without an index
    // fall through to an empty list.
    switch (fn) {
    case Fn::GetCameraConfig:
        return {0, 1};
    case Fn::GetActiveNetworkInterface:
    case Fn::GetFastEnc:
        return {0};
    case Fn::GetCameraInfo:
    case Fn::GetVideoEncodingQuality:
    case Fn::GetDataSourceParams:
        return {2};
    case Fn::GetSensorInfo:
    case Fn::GetNetworkInterface:
    case Fn::GetStreamingInfo:
    case Fn::GetVideoFrameRate:
    case Fn::GetStreamingMux:
    case Fn::GetStorageInfo:
        return {1};
    }
    return {};
}

// Fewer payload bytes than decoded: nothing decoded or printed, -1, the counter reset.
Case short_to(const Op &op, int got, int need, std::string trace = "")
{
    // Filled with 0x11, then as many index bytes as fit are copied to the front: with got 0
    // nothing is copied, and with got 1 for get_camera_config only the 0 is.
    fake::bytes payload((size_t)got, 0x11);
    // The record names the index asked for, as far as it reaches.
    fake::bytes index = index_of(op.fn);
    for (size_t i = 0; i < index.size() && i < payload.size(); i++)
        payload[i] = index[i];
    return {op,
            SHORT,
            payload,
            2,
            -1,
            0,
            BOARD_OUTCOME_SHORT,
            op.untouched,
            trace + short_line(op, got, need),
            ""};
}

std::vector<Case> short_cases()
{
    struct Need {
        Op op;
        int bytes; // the shortest payload the operation decodes
    };
    // The shortest payload each operation decodes; every row gives an empty-payload case and,
    // where possible, one a byte too short.
    const Need needs[] = {
        {GET_DATE, 6},         {GET_VERSION, 2},   {GET_STATUS, 1},      {GET_CAMERA_NAME, 2},
        {GET_CSI, 2},          {GET_SENSORS, 1},   {GET_SENSOR_INFO, 4}, {GET_SENSOR_MODE, 8},
        {GET_CAMERA_INFO, 19}, {GET_NETWORK, 28},  {GET_ACTIVE, 12},     {GET_STREAMING, 1},
        {GET_STREAM_INFO, 15}, {GET_FASTENC, 6},   {GET_FRAME_RATE, 3},  {GET_STREAM, 16},
        {GET_MUX_STATE, 8},    {GET_SYSINFO, 119}, {GET_STORAGE, 29},    {GET_DATA_SOURCE, 13},
        {GET_TEMPERATURE, 1},
    };
    std::vector<Case> cases;
    for (const Need &n : needs) {
        cases.push_back(short_to(n.op, 0, n.bytes));
        // For a one-byte record, bytes - 1 is 0, which would repeat the empty case and its test
        // name.
        if (n.bytes > 1) cases.push_back(short_to(n.op, n.bytes - 1, n.bytes));
    }
    // Operations with trace lines print them as always, and nothing of the record.
    cases.push_back(short_to(GET_CAMERA_COUNT, 0, 1, COUNT_TRACE));
    // The logged number is 4 with no payload and 8 with four bytes, so the trace is built with
    // those values.
    cases.push_back(quality_done_last(short_to(GET_QUALITY, 0, 5, quality_trace(4))));
    cases.push_back(quality_done_last(short_to(GET_QUALITY, 4, 5, quality_trace(8))));
    // Three bytes are a 4-byte version cut short, not a 2-byte one.
    cases.push_back(short_to(GET_VERSION, 3, 4));
    // The length byte promises the whole record, the datagram ends after 2 bytes: a frame
    // cut short on the way is no reply at all, and nothing else comes.
    Case cut = silence_to(GET_NETWORK, 0);
    cut.answer = CUT;
    // Two bytes, the requested index 1 and one filler byte, while the length byte claims 28, the
    // full network record.
    cut.payload = {1, 0x11};
    cut.promised = 28;
    cases.push_back(cut);
    return cases;
}

// Everything the operation wrote to stderr except the link's send lines (lines end in
// "\n").
std::string own_lines(const std::string &err)
{
    std::string out;
    size_t at = 0;
    // Walks line by line; a final piece without "\n" is still taken as a line so nothing is lost.
    while (at < err.size()) {
        size_t end = err.find("\n", at);
        end = end == std::string::npos ? err.size() : end + 1;
        std::string line = err.substr(at, end - at);
        // rfind from position 0 is a prefix test: only lines starting with "send_command." are
        // dropped.
        if (line.rfind("send_command.", 0) != 0) out += line;
        at = end;
    }
    return fake::without_line_numbers(out);
}

// With --verbose, so that the operations' step lines are checked as well.
class KemoMarkers : public KemoBoardTest, public testing::WithParamInterface<Case>
{
  protected:
    void SetUp() override
    {
        KemoBoardTest::SetUp();
        // Verbose is switched on after the base setup so the step lines appear in the captured
        // stderr.
        out_set_verbose(true);
    }
    void TearDown() override
    {
        // Switched off before the base teardown so later tests do not inherit the verbose setting.
        out_set_verbose(false);
        KemoBoardTest::TearDown();
    }
};

TEST_P(KemoMarkers, Answer)
{
    const Case &c = GetParam();
    // Silence is the default; SILENCE cases need no other reply.
    fake::reply reply = fake::silence();
    if (c.answer == ACK) reply = fake::ack();
    if (c.answer == NAK) reply = fake::nak();
    // SHORT uses the same application reply as DATA; only the payload's length differs.
    if (c.answer == DATA || c.answer == SHORT) reply = fake::app(c.payload);
    if (c.answer == CUT) {
        fake::bytes m = fake::message(c.op.fn, c.payload);
        // m[2] is the checksum byte (inverted below for WRONG); it is moved by the same difference
        // as the length byte at m[3], so with a 2-byte payload and 28 promised both rise by 26,
        // modulo 256.
        m[2] = (unsigned char)(m[2] - m[3] + c.promised);
        m[3] = (unsigned char)c.promised;
        reply = fake::raw(m);
    }
    if (c.answer == WRONG) {
        fake::bytes m = fake::message(c.op.fn, {1});
        // Inverting every bit of the checksum makes the one-byte frame fail its check however the
        // payload sums.
        m[2] ^= 0xFF; // bad checksum
        reply = fake::raw(m);
    }
    board.script({reply});
    // The silence count is set only after the script is in place, just before the call, so
    // counter_before is exactly what the call sees.
    api->set_silence_count(c.counter_before);
    std::string out;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int ret = c.op.probe(*api, out);
    // Flushes stdio so records printed by the operation reach the stdout capture before it is
    // read.
    fflush(stdout);
    std::string err = testing::internal::GetCapturedStderr();
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ret, c.expected_ret);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(api->silence_count(), c.counter_after);
    EXPECT_EQ(api->last_outcome(), c.outcome);
    // answered() must be true exactly when the outcome is OK, which checks it against every
    // outcome in the tables.
    EXPECT_EQ(api->answered(), c.outcome == BOARD_OUTCOME_OK);
    EXPECT_EQ(own_lines(err), c.err_line);
    EXPECT_EQ(fake::without_line_numbers(printed), c.stdout_text);
    // Each case sends exactly one request, and its byte 1 must be the operation's function code.
    ASSERT_EQ(board.requests().size(), 1u);
    EXPECT_EQ(board.requests()[0][1], c.op.fn);
}

std::string case_name(const testing::TestParamInfo<Case> &info)
{
    // Names must be unique: DATA rows add their index because several share an operation, and
    // SHORT and CUT add the payload size, e.g. "get_version_Short3".
    std::string name = std::string(info.param.op.name) + "_" + ANSWER_NAME[info.param.answer];
    if (info.param.answer == DATA) name += std::to_string(info.index);
    if (info.param.answer == SHORT || info.param.answer == CUT)
        name += std::to_string(info.param.payload.size());
    return name;
}

// Six suites share the one Answer test body, each fed by its own case builder.
INSTANTIATE_TEST_SUITE_P(Marker, KemoMarkers, testing::ValuesIn(marker_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Malformed, KemoMarkers, testing::ValuesIn(wrong_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Silence, KemoMarkers, testing::ValuesIn(silence_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Setter, KemoMarkers, testing::ValuesIn(setter_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Data, KemoMarkers, testing::ValuesIn(data_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Short, KemoMarkers, testing::ValuesIn(short_cases()), case_name);

} // namespace
