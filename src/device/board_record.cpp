// Board recording side: recording parameters and operation, cyclic
// trigger, storage devices, data sources, system information, temperature
// and the VISCA pass-through. The set operations here are fire-and-forget:
// the board sends nothing back for them, so they never wait.
#include <cstdio>
#include <cstring>

#include "board.h"
#include "board_exchange.h"
#include "link_channel.h"
#include "output.h"
#include "socket.h"

int Board::get_sysinfo(unsigned char *resp)
{
    board_exchange x(KEMO_GET_SYSTEM_INFO);
    // The count includes the 4 header bytes, so the copy ends with 4 zero
    // bytes of the buffer after the payload; the caller's record has room.
    if (request(x) && resp) memcpy(resp, x.response.get(), x.ret);
    return finish(x);
}

int Board::get_storage_info(int dev_idx, board_storage_t *record)
{
    board_exchange x(KEMO_GET_STORAGE_INFO);
    x.put8(0, dev_idx);
    if (request(x)) {
        // The name field has no room for a terminating zero when it is full.
        char name[11] = {0};
        memcpy(name, x.response.get() + 1, 10);
        out_result("%s.%d dev_idx(%d),device_name(%s),device_status(%d),format_type(%d),"
                   "total_size_kb(%u),part_size_kb(%u) use_size(%u) free_size(%u)\n",
                   __func__, __LINE__, x.get8(0), name, x.get8(11), x.get8(12), x.get32(13),
                   x.get32(17), x.get32(21), x.get32(25));
        if (record != nullptr) {
            *record = board_storage_t{x.get8(0),   {},          x.get8(11),  x.get8(12),
                                      x.get32(13), x.get32(17), x.get32(21), x.get32(25)};
            memcpy(record->device_name, name, sizeof record->device_name);
        }
    }
    return finish(x);
}

int Board::set_record_params(int mux, int index_mode, int protocol, int cycle_mode,
                             int cycle_time_sec, int prefix_no)
{
    // Only six of the 22 bytes are the caller's; the others are fixed values
    // the board expects: zeros, and a 2 at offset 3.
    board_exchange x(KEMO_SET_RECORD_MODE);
    x.put8(0, mux);
    x.put8(1, index_mode);
    x.put8(3, 2);
    x.put8(9, protocol);
    x.put8(12, cycle_mode);
    x.put32(13, (unsigned int)cycle_time_sec);
    x.put8(21, prefix_no);
    request(x);
    return finish(x);
}

int Board::set_record_operation(int mux, int operation)
{
    board_exchange x(KEMO_SET_RECORDING_OPERATION);
    x.put8(0, mux);
    x.put8(1, operation);
    request(x);
    return finish(x);
}

int Board::set_cyclic_trigger(int mux)
{
    board_exchange x(KEMO_SET_CYCLIC_TRIGGER);
    x.put8(0, mux);
    request(x);
    return finish(x);
}

int Board::set_data_src_param(int data_id, int src_type, int src_ip, int src_port, int protocol,
                              int uart_num, int baud_rate, int flow_ctrl, int rec_opt)
{
    board_exchange x(KEMO_SET_DATA_SOURCE_PARAMS);
    x.put8(0, data_id);
    x.put8(1, src_type);
    x.put_addr(2, (unsigned int)src_ip);
    x.put16(6, src_port);
    x.put8(8, protocol);
    x.put8(9, uart_num);
    x.put8(10, baud_rate);
    x.put8(11, flow_ctrl);
    x.put8(12, rec_opt);
    request(x);
    return finish(x);
}

int Board::get_data_src_param(int data_id, board_data_source_t *record)
{
    board_exchange x(KEMO_GET_DATA_SOURCE_PARAMS);
    x.put8(0, data_id);
    if (request(x)) {
        char ip[40] = {0};
        x.get_addr_text(2, ip);
        out_result("%s.%d data_id(%d),src_type(%d),src_ip(%s),src_port(%d),protocol(%d),"
                   "uart_num(%d),baud_rate(%d),flow_ctl(%d),rec_opt(%d) \n",
                   __func__, __LINE__, x.get8(0), x.get8(1), ip, x.get16(6), x.get8(8), x.get8(9),
                   x.get8(10), x.get8(11), x.get8(12));
        if (record != nullptr) {
            *record = board_data_source_t{x.get8(0), x.get8(1),  {},         x.get16(6), x.get8(8),
                                          x.get8(9), x.get8(10), x.get8(11), x.get8(12)};
            memcpy(record->ip, ip, sizeof record->ip);
        }
    }
    return finish(x);
}

int Board::format_device(int dev_id, int format_type)
{
    board_exchange x(KEMO_FORMAT_DEVICE);
    x.put8(0, dev_id);
    x.put8(1, format_type);
    request(x);
    return finish(x);
}

// The temperature is decimal text in the first five payload bytes, read the
// way atoi reads: blanks, an optional sign, digits up to the first other byte.
static int temperature_value(const unsigned char *payload)
{
    char text[6] = {0};
    memcpy(text, payload, 5);
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    int sign = 1;
    if (*p == '+' || *p == '-') sign = *p++ == '-' ? -1 : 1;
    int value = 0;
    while (*p >= '0' && *p <= '9')
        value = value * 10 + (*p++ - '0');
    return sign * value;
}

int Board::get_temperature(int *value)
{
    board_exchange x(KEMO_GET_TEMPERATURE);
    if (request(x)) {
        const int temperature = temperature_value(x.response.get());
        out_result("%s.%d temperature(%d) \n", __func__, __LINE__, temperature);
        if (value != nullptr) *value = temperature;
    }
    return finish(x);
}

int Board::sonybrx(char *text, int text_size)
{
    int data_length = text && text_size > 0 ? (int)strnlen(text, text_size) : 0;
    // An empty text has nothing to send; more than 255 characters would not
    // fit the one-byte length field and would reach the board misframed.
    if (data_length == 0 || data_length > 255) {
        outcome_ = KEMO_OUTCOME_REFUSED;
        return -1;
    }
    board_exchange x(KEMO_GET_SONY_RESPONSE, data_length);
    if (x.allocated()) memcpy(x.payload(), text, data_length);
    // The pass-through obeys the silence counter but never moves it.
    if (request(x)) {
        // A full 245-byte reply has no terminating zero, and the caller's
        // buffer may be smaller than the reply: cut the text to fit.
        const char *reply = (const char *)x.response.get();
        size_t n = strnlen(reply, x.row.resp_buffer_size);
        if (n > (size_t)text_size - 1) n = (size_t)text_size - 1;
        memcpy(text, reply, n);
        text[n] = 0;
    }
    return finish(x);
}
