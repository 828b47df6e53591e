// kemo_imp recording side: recording parameters and operation, cyclic
// trigger, storage devices, data sources, system information, temperature
// and the VISCA pass-through. The set operations here are fire-and-forget:
// the board sends nothing back for them, so they never wait.
#include <cstdio>
#include <cstring>

#include "control_remote.h"
#include "kemo_imp.h"
#include "socket.h"

int kemo_imp::get_sysinfo(unsigned char *resp)
{
    exchange x(KEMO_GET_SYSTEM_INFO, 0, 170, true);
    if (send(x) != x.length_cmd) {
        printf("%s.%d ERROR %d != %d \n\r", __func__, __LINE__, x.ret, x.length_cmd);
        return result(x.ret);
    }
    await(x);
    if (!x.replied) {
        printf("%s.%d ERROR NO Responce\n\r", __func__, __LINE__);
        return result(x.ret);
    }
    // The count includes the 4 header bytes, so the copy ends with 4 zero
    // bytes of the buffer after the payload; the caller's record has room.
    if (resp) memcpy(resp, x.response.get(), x.ret);
    return result(x.ret);
}

int kemo_imp::get_storage_info(int dev_idx)
{
    exchange x(KEMO_GET_STORAGE_INFO, 1, 33, true);
    x.put8(0, dev_idx);
    request(x);
    if (x.replied) {
        // The name field has no room for a terminating zero when it is full.
        char name[11] = {0};
        memcpy(name, x.response.get() + 1, 10);
        printf("%s.%d dev_idx(%d),device_name(%s),device_status(%d),format_type(%d),"
               "total_size_kb(%d),part_size_kb(%d) use_size(%d) free_size(%d)\n\r",
               __func__, __LINE__, x.get8(0), name, x.get8(11), x.get8(12), (int)x.get32(13),
               (int)x.get32(17), (int)x.get32(21), (int)x.get32(25));
    }
    return result(x.ret);
}

int kemo_imp::set_record_params(int mux, int index_mode, int protocol, int cycle_mode,
                                int cycle_time_sec, int prefix_no)
{
    // Only six of the 22 bytes are the caller's; the others are fixed values
    // the board expects: zeros, and a 2 at offset 3.
    exchange x(KEMO_SET_RECORD_MODE, 22, 0, true);
    x.put8(0, mux);
    x.put8(1, index_mode);
    x.put8(3, 2);
    x.put8(9, protocol);
    x.put8(12, cycle_mode);
    x.put32(13, (unsigned int)cycle_time_sec);
    x.put8(21, prefix_no);
    if (send(x) != x.length_cmd) {
        fprintf(stderr, "%s.%d ret != length_cmd", __func__, __LINE__);
        return -1;
    }
    return x.length_cmd;
}

int kemo_imp::set_record_operation(int mux, int operation)
{
    exchange x(KEMO_SET_RECORDING_OPERATION, 2, 0, true);
    x.put8(0, mux);
    x.put8(1, operation);
    return send(x) == x.length_cmd ? x.length_cmd : -1;
}

int kemo_imp::set_cyclic_trigger(int mux)
{
    exchange x(KEMO_SET_CYCLIC_TRIGGER, 1, 0, true);
    x.put8(0, mux);
    return send(x) == x.length_cmd ? x.length_cmd : -1;
}

int kemo_imp::set_data_src_param(int data_id, int src_type, int src_ip, int src_port, int protocol,
                                 int uart_num, int baud_rate, int flow_ctrl, int rec_opt)
{
    exchange x(KEMO_SET_DATA_SOURCE_PARAMS, 13, 0, true);
    x.put8(0, data_id);
    x.put8(1, src_type);
    x.put_addr(2, (unsigned int)src_ip);
    x.put16(6, src_port);
    x.put8(8, protocol);
    x.put8(9, uart_num);
    x.put8(10, baud_rate);
    x.put8(11, flow_ctrl);
    x.put8(12, rec_opt);
    return send(x) == x.length_cmd ? x.length_cmd : -1;
}

int kemo_imp::get_data_src_param(int data_id)
{
    exchange x(KEMO_GET_DATA_SOURCE_PARAMS, 1, 17, true);
    x.put8(0, data_id);
    request(x);
    if (x.replied) {
        char ip[40] = {0};
        x.get_addr_text(2, ip);
        printf("%s.%d data_id(%d),src_type(%d),src_ip(%s),src_port(%d),protocol(%d),"
               "uart_num(%d),baud_rate(%d),flow_ctl(%d),rec_opt(%d) \n\r",
               __func__, __LINE__, x.get8(0), x.get8(1), ip, x.get16(6), x.get8(8), x.get8(9),
               x.get8(10), x.get8(11), x.get8(12));
    }
    return result(x.ret);
}

int kemo_imp::format_device(int dev_id, int format_type)
{
    exchange x(KEMO_FORMAT_DEVICE, 2, 0, true);
    x.put8(0, dev_id);
    x.put8(1, format_type);
    return send(x) == x.length_cmd ? x.length_cmd : -1;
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

int kemo_imp::get_temperature()
{
    exchange x(KEMO_GET_TEMPERATURE, 0, 5, true);
    request(x);
    if (x.replied)
        printf("%s.%d temperature(%d) \n\r", __func__, __LINE__,
               temperature_value(x.response.get()));
    return result(x.ret);
}

int kemo_imp::sonybrx(char *text, int text_size)
{
    if (!text || text_size <= 0) return -1;
    int data_length = (int)strnlen(text, text_size);
    // An empty text has nothing to send; more than 255 characters would not
    // fit the one-byte length field and would reach the board misframed.
    if (data_length == 0 || data_length > 255) return -1;
    exchange x(KEMO_GET_SONY_RESPONSE, data_length, 245, true);
    if (!x.allocated()) return -1;
    memcpy(x.cmd.get() + 4, text, data_length);
    printf("%s.%d send sony cmd[%.*s] len(%d) packet_len(%d)\n\r", __func__, __LINE__, data_length,
           text, data_length, x.length_cmd);
    // The pass-through obeys the silence counter but never moves it.
    x.counts = false;
    request(x);
    if (x.ret > 0) {
        // A full 245-byte reply has no terminating zero, and the caller's
        // buffer may be smaller than the reply: cut the text to fit.
        const char *reply = (const char *)x.response.get();
        size_t n = strnlen(reply, x.resp_buffer_size);
        if (n > (size_t)text_size - 1) n = (size_t)text_size - 1;
        memcpy(text, reply, n);
        text[n] = 0;
    }
    return result(x.ret);
}
