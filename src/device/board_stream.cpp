// Board streaming side: the eight output muxes' stream set-up, start and
// stop, encoder quality, frame rate, fast encoding and live state.
#include "board_codec.h"
#include "link_channel.h"

// Drives the board's eight streaming muxes by building one board_exchange per request. Each
// request is tagged with its protocol function, and where a mux is addressed, its number goes in
// payload byte 0 with any settings after it. Set operations hand the exchange to send; get
// operations call ask with a decoder that fills the result from the reply. The inline decoders
// skip byte 0 and read the offsets their matching set writes.
Result<Done> Board::set_mux(int mux, int operation)
{
    board_exchange x(Fn::SetStreamingOperation);
    x.put8(0, mux);
    x.put8(1, operation);
    return send(x);
}

Result<int> Board::get_mux_streaming_state()
{
    board_exchange x(Fn::GetStreamingState);
    // This request carries no mux, so the single state comes from reply byte 0.
    return ask<int>(x, [](board_exchange &r, int &state) { state = r.get8(0); });
}

Result<StreamingInfo> Board::get_mux_streaming_info(int mux)
{
    board_exchange x(Fn::GetStreamingInfo);
    x.put8(0, mux);
    return ask<StreamingInfo>(x, decode_streaming_info);
}

Result<Done> Board::set_fastenc(int mux, const FastEnc &f)
{
    board_exchange x(Fn::SetFastEnc);
    x.put8(0, mux);
    encode_fastenc(x, f);
    return send(x);
}

Result<FastEnc> Board::get_fastenc(int mux)
{
    board_exchange x(Fn::GetFastEnc);
    x.put8(0, mux);
    return ask<FastEnc>(x, decode_fastenc);
}

Result<Done> Board::set_video_encoding_quality(int mux, const EncodingQuality &q)
{
    board_exchange x(Fn::SetVideoEncodingQuality);
    x.put8(0, mux);
    x.put8(1, q.mode);
    // The bitrate takes bytes 2 and 3, which is why gop goes at 4 in this five-byte payload.
    x.put16(2, q.bitrate);
    x.put8(4, q.gop);
    return send(x);
}

Result<EncodingQuality> Board::get_video_encoding_quality(int mux)
{
    board_exchange x(Fn::GetVideoEncodingQuality);
    x.put8(0, mux);
    return ask<EncodingQuality>(x, [](board_exchange &r, EncodingQuality &q) {
        // Byte 0 is skipped: it holds the mux, not a quality field.
        q = EncodingQuality{r.get8(1), r.get16(2), r.get8(4)};
    });
}

Result<Done> Board::set_video_frame_rate(int mux, const FrameRate &f)
{
    board_exchange x(Fn::SetVideoFrameRate);
    x.put8(0, mux);
    x.put8(1, f.mode);
    x.put8(2, f.time_lapse);
    // Byte 3 is always sent as zero to fill the four-byte frame-rate payload.
    x.put8(3, 0);
    return send(x);
}

Result<FrameRate> Board::get_video_frame_rate(int mux)
{
    board_exchange x(Fn::GetVideoFrameRate);
    x.put8(0, mux);
    return ask<FrameRate>(x, [](board_exchange &r, FrameRate &f) {
        f = FrameRate{r.get8(1), r.get8(2)};
    });
}

Result<Done> Board::set_stream_params(int mux, const StreamParams &s)
{
    board_exchange x(Fn::SetupStreamingMux);
    x.put8(0, mux);
    encode_stream(x, s);
    return send(x);
}

Result<StreamParams> Board::get_stream_params(int mux)
{
    board_exchange x(Fn::GetStreamingMux);
    x.put8(0, mux);
    return ask<StreamParams>(x, decode_stream);
}

Result<MuxStates> Board::get_mux_state()
{
    board_exchange x(Fn::GetActiveMuxState);
    // Unlike the common pattern: the wait happens even after a failed send,
    // and the plain wait result is returned, whatever the silence count says.
    return ask<MuxStates>(x, [](board_exchange &r, MuxStates &states) {
        // The reply has one byte per mux, so byte 5, for example, becomes states[5].
        for (int mux = 0; mux < 8; mux++)
            states[mux] = r.get8(mux);
    });
}
