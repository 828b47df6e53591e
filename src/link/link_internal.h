// link_internal: the link's own record and its carriers. Users hold
// the record as an opaque unsigned int* (pSys) and never look inside; the
// link's modules and its tests include this header, nothing else does.
#pragma once

#include "link_channel.h"
#include "uart.h"

struct ControlInit_t;

// One carrier of the link, chosen when the link is made and kept for its
// life: how a request goes out, how one wait for the answering frame runs
// (results as wait_response's, 0 when nothing was taken in time), and how
// the carrier is released.
typedef struct link_carrier_t {
    const char *name; // "udp" or "serial", as the trace shows it
    int (*send)(ControlInit_t *c, const void *msg, int len, unsigned int destaddr);
    int (*wait_frame)(ControlInit_t *c, void *response, int res_buff_size, int waiting_time,
                      int IDmsg);
    void (*close)(ControlInit_t *c);
} link_carrier_t;

extern const link_carrier_t k_udp_carrier;
extern const link_carrier_t k_serial_carrier;

typedef struct ControlInit_t {
    const link_carrier_t *carrier; // fixed when the link is made
    int eth_port;                  // board's control port, 3100
    unsigned int txaddr;           // destination of the last UDP send: replies must come from it
    int socket;                    // UDP: the open exchange's socket, 0 between exchanges
    unsigned int srcaddr;          // sender of the last datagram received
    int srcport;                   // its port
    int control_task_finish;       // stop flag: a pending wait ends with 0
    int inp_buff_size;             // 4096
    int uart_baudrate;             // 115200 on serial, 0 on UDP
    char uart_port[10];            // not used
    unsigned char *inp_buff;       // every received message lands here first
    UART_Handle_t uart_handle;     // serial carrier; null on UDP
    char *uart_dev;                // the serial device as named, for the trace; null on UDP
    int inp_len;                   // serial: bytes held in inp_buff for the next frame search
    unsigned int last_rx_ms;       // serial: OS_MonotonicMs when bytes last came off the line
    int line_in_doubt;             // serial: the last exchange was disturbed; settle the line first
    const reply_index_t *index;    // during a wait: the index the record must carry back
    unsigned short last_port;      // UDP: local port of the last exchange's socket
    char skip_text[64];            // the trace's reason for passing over a record
    int answer_type;               // MSG_TYPE_* of the answer the latest wait took
} ControlInit_t;

// For tests: the time without progress after which an upload is given up
// (UPDATE_FTP_STALL_MS unless set).
void link_ftp_stall_ms(unsigned int ms);

// Hands one frame (direction '>' sent, '<' received) to the frame observer, if any.
void link_observe(const ControlInit_t *c, char direction, unsigned int addr, int port,
                  const unsigned char *bytes, int len, const char *skipped);
// Hands one line of an upload's FTP control connection to the frame observer.
void link_observe_ftp(unsigned int server, int sent, const char *line);
