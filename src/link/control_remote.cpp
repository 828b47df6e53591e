// control_remote: message classification and the request/reply exchange with
// the board over UDP or the serial line.
#include "control_remote_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "oslite.h"
#include "socket.h"

// Size of the link's receive buffer: far above the largest message, so a
// datagram never has to be cut.
static const int k_inp_buff_size = 4096;
static const int k_uart_baudrate = 115200;
// One serial attempt waits this long whatever the caller asks: the board may
// take long to answer on the slow line.
static const int k_uart_wait_ms = 28804;
static const int k_attempts = 3;

unsigned char cmdmsg_checksum(const void *msg, int len)
{
    const unsigned char *b = static_cast<const unsigned char *>(msg);
    unsigned int sum = 0;
    for (int i = 0; i < len; i++)
        if (i != 2) // byte 2 holds the checksum itself
            sum += b[i];
    return (unsigned char)(sum & 0xFF);
}

int get_message_type(const void *buffer, int buff_len, int IDmsg, int resp_buff_size)
{
    const unsigned char *b = static_cast<const unsigned char *>(buffer);
    // Fewer than the 4 header bytes cannot be a message: its checksum or
    // length byte would lie beyond what was received.
    if (!b || buff_len < CMDMSG_HEADER_SIZE || b[0] != CMDMSG_SYNC) return MSG_TYPE_WORNG;
    if (cmdmsg_checksum(b, buff_len) != b[2]) return MSG_TYPE_WORNG;
    if (b[1] == (unsigned char)IDmsg && (IDmsg & ~0xFF) == 0)
        return buff_len <= resp_buff_size ? MSG_TYPE_APP : MSG_TYPE_WORNG;
    // The ACK/NAK length byte and its last byte are not looked at.
    if (b[1] == KEMO_ACK_NACK_RESPONCE_MSG && buff_len == CMDMSG_ACK_SIZE &&
        b[5] == (unsigned char)IDmsg && (IDmsg & ~0xFF) == 0) {
        if (b[4] == CMDMSG_ACK) return MSG_TYPE_ACK;
        if (b[4] == CMDMSG_NAK) return MSG_TYPE_NAK;
    }
    return MSG_TYPE_WORNG;
}

unsigned int *init_control_remote(const char *uart_dev)
{
    ControlInit_t *c = static_cast<ControlInit_t *>(calloc(1, sizeof(ControlInit_t)));
    if (!c) return nullptr;
    c->control_task_finish = 0;
    c->inp_buff_size = k_inp_buff_size;
    c->inp_buff = static_cast<unsigned char *>(calloc(1, (size_t)c->inp_buff_size));
    c->eth_port = CONTROL_PORT;
    if (!c->inp_buff) {
        free(c);
        return nullptr;
    }
    if (uart_dev) {
        c->uart_flag = 1;
        c->uart_baudrate = k_uart_baudrate;
        c->uart_handle = UART_Open(uart_dev, k_uart_baudrate);
        if (!c->uart_handle) {
            printf("UART Open failed!\n");
            fflush(stdout);
            free(c->inp_buff);
            free(c);
            return nullptr;
        }
        fprintf(stderr, "Uart Open Success, Port(%s) Speed(%d) \n\r", uart_dev, k_uart_baudrate);
    } else {
        c->socket = (int)Socket_UDPSocket();
        if (c->socket == 0) {
            printf("Socket Open failed!\n");
            fflush(stdout);
            free(c->inp_buff);
            free(c);
            return nullptr;
        }
    }
    return reinterpret_cast<unsigned int *>(c);
}

void close_control_remote(unsigned int *pSys)
{
    ControlInit_t *c = reinterpret_cast<ControlInit_t *>(pSys);
    if (!c) return;
    if (c->uart_handle) UART_Close(c->uart_handle);
    if (c->socket) Socket_Close((unsigned int)c->socket);
    free(c->inp_buff);
    free(c);
}

int control_remote_eth_port(unsigned int *pSys)
{
    ControlInit_t *c = reinterpret_cast<ControlInit_t *>(pSys);
    return c ? c->eth_port : CONTROL_PORT;
}

// After the user interrupted a wait, the board's answer to that request may
// still be queued; left there it would be taken as a wrong reply by the next
// exchange. Whatever has arrived by now is discarded before the next request.
static void drain_stale_replies(ControlInit_t *c)
{
    c->drain_pending = 0;
    if (c->uart_flag) {
        int stale;
        while (c->uart_handle && (stale = UART_GetSize_buff(c->uart_handle)) > 0) {
            int n = stale < c->inp_buff_size ? stale : c->inp_buff_size;
            UART_read_buff(c->uart_handle, c->inp_buff, n);
        }
    } else if (c->socket > 0) {
        unsigned int addr;
        unsigned short port;
        while (Socket_IsRxPacketMS(c->socket, 0) > 0 &&
               Socket_ReceiveFrom((unsigned int)c->socket, c->inp_buff, c->inp_buff_size, &addr,
                                  &port) >= 0) {
        }
    }
}

int send_command(unsigned int *pSys, const void *cmdBuff, int bufferLen, unsigned int destaddr,
                 int /*dest_app*/)
{
    ControlInit_t *c = reinterpret_cast<ControlInit_t *>(pSys);
    if (!c) return -1;
    if (c->drain_pending) drain_stale_replies(c);
    int ret;
    if (c->uart_flag) {
        if (!c->uart_handle) {
            fprintf(stderr, "Error: uart_handle = null ");
            return -1;
        }
        ret = UART_write_buffer_timeout(c->uart_handle, cmdBuff, bufferLen, 0);
        fprintf(stderr, "%s.%d send msg, ret(%d) \n\r", "send_command", __LINE__, ret);
    } else {
        // Replies are accepted only from where the request went.
        c->txaddr = destaddr;
        ret = Socket_SendTo((unsigned int)c->socket, cmdBuff, bufferLen, destaddr,
                            (unsigned short)c->eth_port);
        fprintf(stderr, "%s.%d send msg, ret(%d) \n\r", "send_command", __LINE__, ret);
    }
    return ret;
}

// Copies an application reply's payload: as many bytes as its length byte
// says, but never more than arrived behind the header nor more than the
// caller's buffer holds (res_buff_size).
static void copy_payload(void *response, const unsigned char *msg, int received, int res_buff_size)
{
    int n = msg[3];
    if (n > received - CMDMSG_HEADER_SIZE) n = received - CMDMSG_HEADER_SIZE;
    if (n > res_buff_size) n = res_buff_size;
    if (n > 0 && response) memcpy(response, msg + CMDMSG_HEADER_SIZE, (size_t)n);
}

static void set_ack_byte(void *response, unsigned char value)
{
    if (response) static_cast<unsigned char *>(response)[0] = value;
}

int wait_response2(unsigned int *pSys, void *response, int res_buff_size, int waiting_time,
                   int IDmsg)
{
    ControlInit_t *c = reinterpret_cast<ControlInit_t *>(pSys);
    if (!c) return -1;
    OS_Deadline_t deadline = OS_DeadlineIn(waiting_time > 0 ? (unsigned int)waiting_time : 0);
    int received;
    for (;;) {
        for (;;) {
            if (c->control_task_finish || OS_Interrupted()) return 0;
            if (OS_DeadlineElapsed(deadline) > deadline.ms) return 0;
            if (Socket_IsRxPacketMS(c->socket, 100) != 0) break;
        }
        unsigned short port = 0;
        unsigned int addr = 0;
        received = Socket_ReceiveFrom((unsigned int)c->socket, c->inp_buff, c->inp_buff_size, &addr,
                                      &port);
        if (received < 0) break; // a receive error classifies as a wrong message
        c->srcaddr = addr;
        c->srcport = port;
        // Only the board may answer for the board: a datagram from any other
        // address is dropped and the wait goes on.
        if (addr == c->txaddr) break;
    }
    switch (get_message_type(c->inp_buff, received, IDmsg, res_buff_size + CMDMSG_HEADER_SIZE)) {
    case MSG_TYPE_APP:
        copy_payload(response, c->inp_buff, received, res_buff_size);
        return received;
    case MSG_TYPE_ACK:
        set_ack_byte(response, CMDMSG_ACK);
        return received;
    case MSG_TYPE_NAK:
        set_ack_byte(response, CMDMSG_NAK);
        return received;
    default:
        return -1;
    }
}

int uart_recivier(unsigned int *pSys, void *response, int res_buff_size, int /*waiting_time*/,
                  int IDmsg)
{
    ControlInit_t *c = reinterpret_cast<ControlInit_t *>(pSys);
    if (!c || !c->uart_handle) return -1;
    // On the line a message is framed only by the count the caller expects.
    int need = res_buff_size + CMDMSG_HEADER_SIZE;
    if (res_buff_size < 0 || need > c->inp_buff_size) return -1;
    OS_Deadline_t deadline = OS_DeadlineIn(k_uart_wait_ms);
    while (!OS_DeadlinePassed(deadline)) {
        if (c->control_task_finish || OS_Interrupted()) return 0;
        if (UART_GetSize_buff(c->uart_handle) < need) {
            // A device that went away (adapter unplugged, pty closed) brings
            // nothing more: no point waiting out the whole time-out.
            if (!UART_IsAlive(c->uart_handle)) return 0;
            // Looks again after at most 10 ms, or as soon as the reader put bytes.
            UART_WaitData(c->uart_handle, 10);
            continue;
        }
        UART_read_buff(c->uart_handle, c->inp_buff, need);
        switch (get_message_type(c->inp_buff, need, IDmsg, need)) {
        case MSG_TYPE_APP:
            copy_payload(response, c->inp_buff, need, res_buff_size);
            return need;
        case MSG_TYPE_ACK:
            set_ack_byte(response, CMDMSG_ACK);
            return 1;
        case MSG_TYPE_NAK:
            set_ack_byte(response, CMDMSG_NAK);
            return 1;
        default:
            return -1;
        }
    }
    return 0;
}

int wait_response(unsigned int *pSys, void *response, int res_buff_size, int waiting_time,
                  int IDmsg)
{
    ControlInit_t *c = reinterpret_cast<ControlInit_t *>(pSys);
    int ret = 0;
    for (int attempt = 0; attempt < k_attempts; attempt++) {
        if (c && c->uart_flag)
            ret = uart_recivier(pSys, response, res_buff_size, waiting_time, IDmsg);
        else
            ret = wait_response2(pSys, response, res_buff_size, waiting_time, IDmsg);
        OS_MSleep(10);
        if (ret != 0) break;
        if (OS_Interrupted()) {
            if (c) c->drain_pending = 1;
            break;
        }
    }
    return ret;
}

void Free(void *param)
{
    if (param) free(param);
}
