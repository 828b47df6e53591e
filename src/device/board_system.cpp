// Board system operations: reboot, the board's clock and its version.
#include <cstdio>
#include <cstring>

#include "board.h"
#include "board_exchange.h"
#include "link_channel.h"

int Board::reboot_system()
{
    board_exchange x(KEMO_REBOOT);
    // The board's reboot handler wants the word DEAD, one hex digit per byte.
    x.put8(0, 0x0D);
    x.put8(1, 0x0E);
    x.put8(2, 0x0A);
    x.put8(3, 0x0D);
    request(x);
    return finish(x);
}

int Board::set_time_and_date(int hour, int minutes, int seconds, int day, int month, int year)
{
    board_exchange x(KEMO_SET_TIME_AND_DATE);
    x.put8(0, hour);
    x.put8(1, minutes);
    x.put8(2, seconds);
    x.put8(3, day);
    x.put8(4, month);
    // Only the low byte goes out; unsigned arithmetic keeps any year defined.
    x.put8(5, (int)((unsigned int)year - 2000u));
    request(x);
    return finish(x);
}

int Board::get_time_and_date(int &hour, int &minutes, int &seconds, int &day, int &month, int &year)
{
    board_exchange x(KEMO_GET_TIME_AND_DATE);
    if (request(x)) {
        hour = x.get8(0);
        minutes = x.get8(1);
        seconds = x.get8(2);
        day = x.get8(3);
        month = x.get8(4);
        year = x.get8(5) + 1900;
    }
    return finish(x);
}

// Dotted text of a version number: digits from 10^5 down, the two leading
// ones only once something non-zero was seen; a number using the 10^5 digit
// ends in a two-digit build number (100203 -> 1.0.0.2.03).
static std::string version_text(int ver_num)
{
    int digit[6];
    int weight = 1;
    for (int n = 0; n < 6; n++, weight *= 10)
        digit[n] = (ver_num / weight) % 10;

    std::string text;
    int v_num = 0;
    int new_version = 0;
    v_num += digit[5];
    if (v_num > 0) {
        new_version = 1;
        text += std::to_string(digit[5]) + ".";
    }
    v_num += digit[4];
    if (v_num > 0) text += std::to_string(digit[4]) + ".";
    text += std::to_string(digit[3]) + "." + std::to_string(digit[2]) + ".";
    int last_minor = ver_num % 100;
    if (new_version == 0) {
        text += std::to_string(digit[1]) + "." + std::to_string(digit[0]);
    } else {
        if (last_minor <= 9) text += "0";
        text += std::to_string(last_minor);
    }
    return text;
}

int Board::get_version(std::string &version)
{
    board_exchange x(KEMO_GET_VERSION);
    // Older firmware answers with a 2-byte number, whose missing high bytes
    // are 0; three bytes are a 4-byte number cut short.
    if (request(x)) {
        if (x.reply_payload() == 3)
            x.reject_short(4);
        else
            version = version_text((int)x.get32(0));
    }
    return finish(x);
}
