// kemo_imp: the request pattern shared by every operation, and the system
// operations (reboot, clock, version, firmware update and its status).
#include "kemo_imp.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "control_remote.h"
#include "socket.h"

int errorCounter = 0;
unsigned int board_ip = 0;

// --- The request pattern ---------------------------------------------------------

kemo_imp::exchange::exchange(int number_, int data_length, int resp_size_, bool positive,
                             int resp_buffer)
    : number(number_), dest(DEST_APP_ORVEL), resp_size(resp_size_), positive_test(positive),
      ack_normalise(false), counts(true), length_cmd(data_length + 4),
      resp_buffer_size(resp_buffer), cmd(new (std::nothrow) unsigned char[data_length + 4]()),
      response(new (std::nothrow) unsigned char[resp_buffer]()), ret(0), replied(false)
{
    if (cmd) {
        cmd[0] = 0xA5;
        cmd[1] = (unsigned char)number;
        cmd[2] = 0;
        cmd[3] = (unsigned char)data_length;
    }
}

void kemo_imp::exchange::put8(int offset, int value)
{
    cmd[4 + offset] = (unsigned char)value;
}

void kemo_imp::exchange::put16(int offset, int value)
{
    put8(offset, value);
    put8(offset + 1, value >> 8);
}

void kemo_imp::exchange::put32(int offset, unsigned int value)
{
    for (int i = 0; i < 4; i++)
        put8(offset + i, (int)(value >> (8 * i)));
}

void kemo_imp::exchange::put_addr(int offset, unsigned int addr)
{
    for (int i = 0; i < 4; i++)
        put8(offset + i, (int)(addr >> (24 - 8 * i)));
}

int kemo_imp::exchange::get8(int offset) const
{
    return response[offset];
}

int kemo_imp::exchange::get8_or_none(int offset) const
{
    return response[offset] == 255 ? -1 : response[offset];
}

int kemo_imp::exchange::get16(int offset) const
{
    return response[offset] | (response[offset + 1] << 8);
}

unsigned int kemo_imp::exchange::get32(int offset) const
{
    return (unsigned int)get16(offset) | ((unsigned int)get16(offset + 2) << 16);
}

unsigned int kemo_imp::exchange::get_addr(int offset) const
{
    return ((unsigned int)response[offset] << 24) | ((unsigned int)response[offset + 1] << 16) |
           ((unsigned int)response[offset + 2] << 8) | response[offset + 3];
}

void kemo_imp::exchange::get_addr_text(int offset, char *text) const
{
    char scratch[40] = {0};
    Socket_Addr2Str(scratch, get_addr(offset));
    if (text) memcpy(text, scratch, strlen(scratch) + 1);
}

int kemo_imp::send(exchange &x)
{
    if (!x.allocated()) {
        x.ret = -1;
        return x.ret;
    }
    x.cmd[2] = cmdmsg_checksum(x.cmd.get(), x.length_cmd);
    x.ret = send_command(pSys, x.cmd.get(), x.length_cmd, board_ip, x.dest);
    outcome_ = x.ret == x.length_cmd ? KEMO_OUTCOME_OK : KEMO_OUTCOME_SEND_FAILED;
    return x.ret;
}

void kemo_imp::await(exchange &x)
{
    if (!x.allocated()) {
        x.ret = -1;
        x.replied = false;
        outcome_ = KEMO_OUTCOME_SEND_FAILED;
        return;
    }
    x.ret = wait_response(pSys, x.response.get(), x.resp_size, 1000, x.number);
    // A malformed reply (-1) still shows the board is alive for the
    // "nonzero" operations; the "positive" ones count it as silence.
    x.replied = x.positive_test ? x.ret > 0 : x.ret != 0;
    // First form: silence and malformed replies; markers are told apart from
    // data with the device work that follows.
    outcome_ = x.ret == 0 ? KEMO_OUTCOME_SILENT : x.ret < 0 ? KEMO_OUTCOME_WRONG : KEMO_OUTCOME_OK;
    if (x.counts) errorCounter = x.replied ? 0 : errorCounter + 1;
    // wait_response marks an ACK with 0xBB in byte 0; over the serial line it
    // reports 1, which equals resp_size for the one-byte acknowledged sets.
    if (x.replied && x.ack_normalise && x.ret == x.resp_size && x.response[0] == 0xBB) x.ret = 0;
}

int kemo_imp::request(exchange &x)
{
    if (send(x) == x.length_cmd) await(x);
    return x.ret;
}

int kemo_imp::result(int ret)
{
    return errorCounter >= 3 ? -1 : ret;
}

// --- Object ------------------------------------------------------------------------

kemo_imp::kemo_imp(const char *uart_dev)
    : pSys(nullptr), uart_dev_(uart_dev ? uart_dev : ""), serial_(uart_dev != nullptr)
{
    init_sys();
}

int kemo_imp::init_sys()
{
    pSys = init_control_remote(serial_ ? uart_dev_.c_str() : nullptr);
    return 0;
}

// --- System operations -------------------------------------------------------------

int kemo_imp::reboot_system()
{
    exchange x(KEMO_REBOOT, 4, 1, false);
    // The board's reboot handler wants the word DEAD, one hex digit per byte.
    x.put8(0, 0x0D);
    x.put8(1, 0x0E);
    x.put8(2, 0x0A);
    x.put8(3, 0x0D);
    return result(request(x));
}

int kemo_imp::set_time_and_date(int hour, int minutes, int seconds, int day, int month, int year)
{
    exchange x(KEMO_SET_TIME_AND_DATE, 6, 1, true);
    x.ack_normalise = true;
    x.put8(0, hour);
    x.put8(1, minutes);
    x.put8(2, seconds);
    x.put8(3, day);
    x.put8(4, month);
    // Only the low byte goes out; unsigned arithmetic keeps any year defined.
    x.put8(5, (int)((unsigned int)year - 2000u));
    return result(request(x));
}

int kemo_imp::get_time_and_date(int &hour, int &minutes, int &seconds, int &day, int &month,
                                int &year)
{
    exchange x(KEMO_GET_TIME_AND_DATE, 0, 6, false);
    // Only a complete 6-byte payload over UDP (10 bytes with the header) is
    // a date; an ACK or a short reply only proves the board is there.
    if (request(x) == 10 && x.replied) {
        hour = x.get8(0);
        minutes = x.get8(1);
        seconds = x.get8(2);
        day = x.get8(3);
        month = x.get8(4);
        year = x.get8(5) + 1900;
    }
    return result(x.ret);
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

int kemo_imp::get_version(std::string &version)
{
    exchange x(KEMO_GET_VERSION, 0, 4, false);
    request(x);
    // Older firmware answers with a 2-byte number; the missing bytes stay 0.
    if (x.replied && (x.ret == 8 || x.ret == 6)) version = version_text((int)x.get32(0));
    return result(x.ret);
}

int kemo_imp::update_version(const char *src_path)
{
    exchange x(KEMO_UPDATE_VERSION_GUARD, 0, 0, true);
    x.dest = DEST_APP_ORVEL_GUARD;
    x.ack_normalise = true;
    int ret = update_by_ftp(pSys, board_ip, src_path);
    if (ret <= 0) {
        fprintf(stderr, "connec to FTP failed\n\r");
        return result(ret);
    }
    return result(request(x));
}

int kemo_imp::get_update_status(int &status)
{
    exchange x(KEMO_GET_UPDATE_STATUS, 0, 1, false, 300);
    x.dest = DEST_APP_ORVEL_GUARD;
    request(x);
    // The result is 0 whether or not the board answered; only status shows it
    // (left as it was on silence). An ACK/NAK marker, or the zero of a
    // malformed reply, lands in status like a real status byte.
    if (x.replied) status = x.get8(0);
    return result(0);
}
