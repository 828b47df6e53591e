// control_remote_internal: the link's own record. Users hold it as an opaque
// unsigned int* (pSys) and never look inside; the link's modules and its
// tests include this header, nothing else does.
#pragma once

#include "control_remote.h"
#include "uart.h"

typedef struct ControlInit_t {
    int uart_flag;             // the carrier, fixed when the link is made: 1 serial, 0 UDP
    int eth_port;              // board's control port, 3100
    unsigned int txaddr;       // destination of the last UDP send: replies must come from it
    int socket;                // UDP carrier; 0 on serial
    unsigned int srcaddr;      // sender of the last datagram received
    int srcport;               // its port
    int control_task_finish;   // stop flag: a pending wait ends with 0
    int inp_buff_size;         // 4096
    int uart_baudrate;         // 115200 on serial, 0 on UDP
    char uart_port[10];        // not used
    unsigned char *inp_buff;   // every received message lands here first
    UART_Handle_t uart_handle; // serial carrier; null on UDP
    int drain_pending;         // a wait was cut short by Ctrl-C: its reply may still come
} ControlInit_t;
