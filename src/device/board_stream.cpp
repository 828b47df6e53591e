// Board streaming side: the eight output muxes' stream set-up, start and
// stop, encoder quality, frame rate, fast encoding and live state.
#include <cstdio>

#include "board.h"
#include "board_exchange.h"
#include "link_channel.h"
#include "output.h"
#include "socket.h"

int Board::set_mux(int mux, int operation)
{
    board_exchange x(KEMO_SET_STREAMING_OPERATION);
    x.put8(0, mux);
    x.put8(1, operation);
    request(x);
    return finish(x);
}

int Board::get_mux_streaming_state(int &state)
{
    board_exchange x(KEMO_GET_STREAMING_STATE);
    if (request(x)) state = x.get8(0);
    return finish(x);
}

int Board::get_mux_streaming_info(int mux, int &is_active, int &protocol, int &bitrate,
                                  int &frame_counter, int &pic_width, int &pic_height, int &fps,
                                  int &qualty)
{
    board_exchange x(KEMO_GET_STREAMING_INFO);
    x.put8(0, mux);
    if (request(x)) {
        is_active = x.get8(1);
        protocol = x.get8(2);
        bitrate = x.get8(3) * 100; // the board reports units of 100 kbit/s
        frame_counter = (int)x.get32(4);
        pic_width = x.get16(9);
        pic_height = x.get16(11);
        fps = x.get8(13);
        qualty = x.get8(14);
    }
    return finish(x);
}

int Board::set_fastenc(int mux, int enable_bits, int bitrate, int fps, int w, int h)
{
    board_exchange x(KEMO_SET_FAST_ENC);
    x.put8(0, mux);
    x.put8(1, enable_bits);
    x.put8(2, bitrate);
    x.put8(3, fps);
    x.put8(4, w);
    x.put8(5, h);
    request(x);
    return finish(x);
}

int Board::get_fastenc(int mux, int &bitrate, int &fps, int &w, int &h)
{
    board_exchange x(KEMO_GET_FAST_ENC);
    x.put8(0, mux);
    // One byte per value on the wire: bitrate in 100 kbit/s, sizes in 8 pixels.
    if (request(x)) {
        bitrate = x.get8(2) * 100;
        fps = x.get8(3);
        w = x.get8(4) * 8;
        h = x.get8(5) * 8;
    }
    return finish(x);
}

int Board::set_video_encoding_quality(int mux, int enc_mode, int bitrate, int gop)
{
    board_exchange x(KEMO_SET_VIDEO_ENCODING_QUALITY);
    x.put8(0, mux);
    x.put8(1, enc_mode);
    x.put16(2, bitrate);
    x.put8(4, gop);
    request(x);
    return finish(x);
}

int Board::get_video_encoding_quality(int mux, int &enc_mode, int &bitrate, int &gop)
{
    board_exchange x(KEMO_GET_VIDEO_ENCODING_QUALITY);
    x.put8(0, mux);
    if (request(x)) {
        enc_mode = x.get8(1);
        bitrate = x.get16(2);
        gop = x.get8(4);
    }
    return finish(x);
}

int Board::set_video_frame_rate(int mux, int frame_rate_mode, int time_laps)
{
    board_exchange x(KEMO_SET_VIDEO_FRAME_RATE);
    x.put8(0, mux);
    x.put8(1, frame_rate_mode);
    x.put8(2, time_laps);
    x.put8(3, 0);
    request(x);
    return finish(x);
}

int Board::get_video_frame_rate(int mux, int &frame_rate_mode, int &time_laps)
{
    board_exchange x(KEMO_GET_VIDEO_FRAME_RATE);
    x.put8(0, mux);
    if (request(x)) {
        frame_rate_mode = x.get8(1);
        time_laps = x.get8(2);
    }
    return finish(x);
}

int Board::set_stream_params(int mux, int auto_bits, int video_ch, int audio_ch, int data_ch,
                             int net_interface, int protocol, int mode, int dst_port,
                             const char *dst_ip, int uart_port, int display)
{
    board_exchange x(KEMO_SETUP_STREAMING_MUX);
    // A channel of -1 ("none") goes out as 255 through its low 8 bits.
    x.put8(0, mux);
    x.put8(1, auto_bits);
    x.put8(2, video_ch);
    x.put8(3, audio_ch);
    x.put8(4, data_ch);
    x.put8(5, net_interface);
    x.put8(6, protocol);
    x.put8(7, mode);
    x.put_addr(8, Socket_Str2Addr(dst_ip));
    x.put16(12, dst_port);
    x.put8(14, uart_port);
    x.put8(15, display);
    request(x);
    return finish(x);
}

int Board::get_stream_params(int mux, int &auto_bits, int &video_ch, int &audio_ch, int &data_ch,
                             int &net_interface, int &protocol, int &mode, int &dst_port,
                             char *dst_ip, int &uart_port, int &display)
{
    board_exchange x(KEMO_GET_STREAMING_MUX);
    x.put8(0, mux);
    // Same layout as the set request; byte 0 echoes the mux.
    if (request(x)) {
        auto_bits = x.get8(1);
        video_ch = x.get8_or_none(2);
        audio_ch = x.get8_or_none(3);
        data_ch = x.get8_or_none(4);
        net_interface = x.get8(5);
        protocol = x.get8(6);
        mode = x.get8(7);
        x.get_addr_text(8, dst_ip);
        dst_port = x.get16(12);
        uart_port = x.get8(14);
        display = x.get8_or_none(15);
    }
    return finish(x);
}

int Board::get_mux_state(int *states)
{
    static const char *const action_line[5] = {
        "   *streaming \n", "   *recording \n",    "   *snapshot \n",
        "   *displying \n", "   *ts recording \n",
    };
    board_exchange x(KEMO_GET_ACTIVE_MUX_STATE);
    // Unlike the common pattern: the wait happens even after a failed send,
    // and the plain wait result is returned, whatever the silence count says.
    if (request(x)) {
        for (int mux = 0; mux < 8; mux++) {
            out_result("mux %d: \n", mux);
            for (int bit = 0; bit < 5; bit++)
                if (x.get8(mux) & (1 << bit)) out_result("%s", action_line[bit]);
            if (states != nullptr) states[mux] = x.get8(mux);
        }
    }
    return finish(x);
}
