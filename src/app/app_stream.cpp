// Streaming and encoding commands: stream set-up of a mux (read-modify-write
// over a local cache), starting and stopping the muxes, fast encoding,
// encoder quality and frame rate.
#include <cstdio>
#include <cstring>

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

// Sends the whole cache entry. The serial port and display of a stream are not
// set from this tool, so both always go out as 0 whatever the board reported.
Result<Done> set_stream_params(int mux)
{
    // A copy, not a reference: the two fields go out as 0 while the cache entry keeps what it
    // held, so every later send of this mux zeroes them again.
    StreamParams e = session().stream_params[mux];
    e.uart_port = 0;
    e.display = 0;
    return p_board->set_stream_params(mux, e);
}

} // namespace

// Overwrites each stream field it reads and sets auto_bits, data_ch and display to 0, sends the
// entry, then prints it as the cache now holds it.
int cli_sstreamparam(parse_t *pars_p, char *result_p)
{
    // These starting values equal the defaults in the command's table row, 1234 for the port and 0
    // for the rest.
    int mux_id = 0, video_ch = 0, audio_ch = 0, protocol = 0, dst_port = 1234;
    char dst_ip[20] = {0};
    if (read_command_args(pars_p, "sstreamparam",
                          {mux_id, video_ch, audio_ch, protocol, dst_ip, dst_port}))
        return 1;
    // A true result ends the command with 1 before anything is sent to the board.
    if (session().stream_params.refresh_failed("sstreamparam", mux_id)) return 1;
    // A reference: the edits below stay in the cache even when the board then refuses the request.
    StreamParams &e = session().stream_params[mux_id];
    e.auto_bits = 0;
    e.video_ch = video_ch;
    e.audio_ch = audio_ch;
    e.data_ch = 0;
    e.protocol = protocol;
    memcpy(e.dst_ip, dst_ip, sizeof e.dst_ip);
    e.dst_port = dst_port;
    e.display = 0;
    if (board_failed("sstreamparam", set_stream_params(mux_id))) return 1;
    // Printed from the cache entry, so display always shows 0, and the serial port, which also
    // goes out as 0, is not shown.
    out_result(
        "mux_id: %d \nauto_bits: %d \nvideo: %d \naudio: %d \ndata: %d \nprotocol: %d \ndst_ip: "
        "%s \n"
        "dst_port: %d  \ndisplay: %d\n",
        mux_id, e.auto_bits, e.video_ch, e.audio_ch, e.data_ch, e.protocol, e.dst_ip, e.dst_port,
        e.display);
    return store_result(result_p, "sstreamparam", {});
}

// Changes only the destination of one mux; the other fields go out as the cache entry holds them,
// except the serial port and display, which set_stream_params zeroes.
int cli_sstream(parse_t *pars_p, char *result_p)
{
    int mux_id = 0, dst_port = 1234;
    char dst_ip[20] = {0};
    if (read_command_args(pars_p, "setstream", {mux_id, dst_ip, dst_port})) return 1;
    // On a true result nothing is sent and the cache entry is left unedited.
    if (session().stream_params.refresh_failed("setstream", mux_id)) return 1;
    StreamParams &e = session().stream_params[mux_id];
    e.dst_port = dst_port;
    memcpy(e.dst_ip, dst_ip, sizeof e.dst_ip);
    if (board_failed("setstream", set_stream_params(mux_id))) return 1;
    return store_result(result_p, "setstream", {});
}

int cli_gstream(parse_t *pars_p, char *result_p)
{
    int mux_id = 0;
    if (read_command_args(pars_p, "gstream", {mux_id})) return 1;
    // Ends on the Result of fetch; the printed and stored values are then read from the cache
    // entry, not from that Result.
    if (board_failed("gstream", session().stream_params.fetch(mux_id))) return 1;
    const StreamParams &e = session().stream_params[mux_id];
    out_result("Stream Params:\nmux: %d\nAuto bits: %d\nVideo ch: %d\nAudio ch: %d\nData ch: "
               "%d\nprotocol: %d\n"
               "display: %d\n",
               mux_id, e.auto_bits, e.video_ch, e.audio_ch, e.data_ch, e.protocol, e.display);
    out_result("Destination Port: %d\nDestination IP: %s\n", e.dst_port, e.dst_ip);
    // The order must follow stream_fields in the command table: destination, port, mux, then the
    // rest.
    return store_result(result_p, "gstream",
                        {e.dst_ip, e.dst_port, mux_id, e.auto_bits, e.video_ch, e.audio_ch,
                         e.data_ch, e.protocol, e.display});
}

int cli_setmux(parse_t *pars_p, char *result_p)
{
    // A mux is stopped unless it was given a positive value. All eight values
    // are read before anything is sent, so a refused value sends nothing; then
    // all starts go out before all stops.
    int value[MUX_COUNT];
    if (read_command_args(
            pars_p, "starts",
            {value[0], value[1], value[2], value[3], value[4], value[5], value[6], value[7]}))
        return 1;
    // Bit n is set when mux n is to start; values 1,0,0,1,0,0,0,0 give mask 0x9.
    unsigned int mask = 0;
    for (int mux = 0; mux < MUX_COUNT; mux++)
        if (value[mux] > 0) mask |= 1u << mux;
    // The first request the board does not take ends the command: the line
    // below would otherwise report a mask the board does not have.
    int ret = 0;
    // The first pass (1) sends the starts and the second (0) the stops; each mux matches one pass,
    // so every mux gets exactly one request.
    for (int start = 1; start >= 0; start--) {
        for (int mux = 0; mux < MUX_COUNT; mux++) {
            // Skips each mux whose bit does not match the current pass.
            if (((mask >> mux) & 1u) != (unsigned)start) continue;
            const Result<Done> r = p_board->set_mux(mux, start);
            if (board_failed("starts", r)) return 1;
            // Only the code of the last request sent is kept, and that is the one printed.
            ret = r.code;
        }
    }
    out_result("%d = set_mux(0x%x) \n", ret, mask);
    return store_result(result_p, "starts", {});
}

int cli_fenc(parse_t *pars_p, char *result_p)
{
    // Defaults equal the table row's; bits is shown in hexadecimal below.
    int mux = 0, bits = 7, kbitrate = 8000, fps = 30, w = 360, h = 288;
    if (read_command_args(pars_p, "fastenc", {mux, bits, kbitrate, fps, w, h})) return 1;
    const Result<Done> r = p_board->set_fastenc(mux, FastEnc{bits, kbitrate, fps, w, h});
    if (board_failed("fastenc", r)) return 1;
    out_result("%d= set fast_encode mux(%d) bits(0x%x) kbitrate(%d) fps(%d) w(%d) h(%d)\n", r.code,
               mux, (unsigned int)bits, kbitrate, fps, w, h);
    return store_result(result_p, "fastenc", {});
}

int cli_get_fenc(parse_t *pars_p, char *result_p)
{
    int mux = 0;
    if (read_command_args(pars_p, "gfastenc", {mux})) return 1;
    const Result<FastEnc> r = p_board->get_fastenc(mux);
    if (board_failed("gfastenc", r)) return 1;
    out_result("%d = get fast encode mux(%d) kbitrate(%d) fps(%d) w(%d) h(%d)\n", r.code, mux,
               r->bitrate, r->fps, r->width, r->height);
    // The order follows fast_encoding_fields: kbitrate, frame_rate, width, height, mux.
    return store_result(result_p, "gfastenc", {r->bitrate, r->fps, r->width, r->height, mux});
}

int cli_set_enc_qualty(parse_t *pars_p, char *result_p)
{
    int mux = 0, enc_mode = 1, bitrate = 3000, gop = 30;
    if (read_command_args(pars_p, "sencqialty", {mux, enc_mode, bitrate, gop})) return 1;
    const Result<Done> r =
        p_board->set_video_encoding_quality(mux, EncodingQuality{enc_mode, bitrate, gop});
    if (board_failed("sencqialty", r)) return 1;
    out_result("%d = set_encq mux(%d) mode(%d) bitrate(%d) gop(%d)  \n", r.code, mux, enc_mode,
               bitrate, gop);
    return store_result(result_p, "sencqialty", {});
}

int cli_get_enc_qualty(parse_t *pars_p, char *result_p)
{
    int mux = 0;
    if (read_command_args(pars_p, "gencqialty", {mux})) return 1;
    const Result<EncodingQuality> r = p_board->get_video_encoding_quality(mux);
    if (board_failed("gencqialty", r)) return 1;
    out_result("%d = get_encq mux(%d) mode(%d) bitrate(%d) gop(%d) \n", r.code, mux, r->mode,
               r->bitrate, r->gop);
    // The order follows quality_fields: bitrate, encoding_mode, gop, mux.
    return store_result(result_p, "gencqialty", {r->bitrate, r->mode, r->gop, mux});
}

int cli_set_framerate(parse_t *pars_p, char *result_p)
{
    int mux = 0, frame_rate_mode = 0, time_laps = 30;
    // The table row names the third argument fps; its value lands in time_laps.
    if (read_command_args(pars_p, "sfrmrate", {mux, frame_rate_mode, time_laps})) return 1;
    const Result<Done> r =
        p_board->set_video_frame_rate(mux, FrameRate{frame_rate_mode, time_laps});
    if (board_failed("sfrmrate", r)) return 1;
    out_result("%d = set frate mux(%d),mode(%d),time_laps(%d)\n", r.code, mux, frame_rate_mode,
               time_laps);
    return store_result(result_p, "sfrmrate", {});
}

int cli_get_framerate(parse_t *pars_p, char *result_p)
{
    int mux = 0;
    if (read_command_args(pars_p, "gfrmrate", {mux})) return 1;
    const Result<FrameRate> r = p_board->get_video_frame_rate(mux);
    if (board_failed("gfrmrate", r)) return 1;
    out_result("%d = get frate mux(%d),mode(%d),time_laps(%d)\n", r.code, mux, r->mode,
               r->time_lapse);
    // The order follows frame_rate_fields: time_lapse, frame_rate_mode, mux.
    return store_result(result_p, "gfrmrate", {r->time_lapse, r->mode, mux});
}
