// uart: the serial carrier. UART_Open opens a tty raw 8N1 with no flow
// control, exclusively, and starts a reader thread that blocks in poll() on
// the device and moves every byte that arrives into a 1 MiB ring; the control
// link takes whole messages out of the ring and writes requests straight to
// the device.
//
//   UART_Open                  - opens "ttyUSB0" (under /dev/) or a full path; null on failure
//   UART_GetSize_buff          - bytes waiting in the ring; 0 without a ring
//   UART_read_buff             - takes len bytes (already seen waiting) out of the ring; len
//   UART_write_buffer_timeout  - writes len bytes to the device; count written, -1 for null handle
//   UART_readBuff              - one read straight from the device; count, 0 on failure/nothing
//   UART_IsAlive               - 1 while the device is there, 0 while it is gone
//   UART_WaitPresent           - waits until a gone device is back, at most a given time
//   UART_SetPresenceHook       - tells an observer when a device goes and comes back
//   UART_WaitData              - sleeps until the reader brings bytes, at most a given time
//   UART_Close                 - stops the reader and releases everything (tests; the tool
//                                keeps its port open until it exits)
#pragma once

typedef void *UART_Handle_t;

// Capacity of the receive ring and size of the reader's staging buffer.
#define UART_RING_SIZE 1048576
#define UART_STAGE_SIZE 4096

UART_Handle_t UART_Open(const char *device, int baudrate);
int UART_GetSize_buff(UART_Handle_t handle);
int UART_read_buff(UART_Handle_t handle, void *buff, int len);
int UART_write_buffer_timeout(UART_Handle_t handle, const void *buff, int len, int timeoutms);
int UART_readBuff(UART_Handle_t handle, void *buff, int len);
int UART_IsAlive(UART_Handle_t handle);
// A device that goes away (unplugged, or the other end of a pseudo-terminal
// closed) is closed, and the reader waits for its path to appear again: it
// then reopens it with the same settings and reads on. Meanwhile writes fail
// (-1, no trace line) and the ring keeps what it held.
// 1 once the device is there (at once when it is), 0 after ms milliseconds or Ctrl-C.
int UART_WaitPresent(UART_Handle_t handle, int ms);
// hook(path, present) runs on the reader's thread: present 0 when a device
// went away, 1 when it was opened again. One hook for every port; null for none.
typedef void (*UART_PresenceHook_t)(const char *path, int present);
void UART_SetPresenceHook(UART_PresenceHook_t hook);
// Waits at most ms milliseconds for the reader to put new bytes into the ring.
void UART_WaitData(UART_Handle_t handle, int ms);
void UART_Close(UART_Handle_t handle);
