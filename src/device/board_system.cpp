// Board system operations: reboot, the board's clock and its version.
#include "board_codec.h"
#include "link_channel.h"

Result<Done> Board::send(board_exchange &x)
{
    request(x);
    Result<Done> r;
    r.code = finish(x);
    r.kind = x.outcome;
    return r;
}

Result<Done> Board::reboot_system()
{
    board_exchange x(Fn::Reboot);
    // The board's reboot handler wants the word DEAD, one hex digit per byte.
    x.put8(0, 0x0D);
    x.put8(1, 0x0E);
    x.put8(2, 0x0A);
    x.put8(3, 0x0D);
    return send(x);
}

Result<Done> Board::set_time_and_date(const TimeDate &t)
{
    board_exchange x(Fn::SetTimeAndDate);
    encode_time(x, t);
    return send(x);
}

Result<TimeDate> Board::get_time_and_date()
{
    board_exchange x(Fn::GetTimeAndDate);
    return ask<TimeDate>(x, decode_time);
}

Result<std::string> Board::get_version()
{
    board_exchange x(Fn::GetVersion);
    return ask<std::string>(x, decode_version);
}
