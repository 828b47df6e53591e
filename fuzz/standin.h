// standin: stand-ins for the platform layer (oslite, socket, uart) and for
// ftplib, linked into the fuzz targets in place of the real modules. The
// tool's own code above them runs unchanged, but single-threaded, on a
// simulated millisecond clock, with no socket, device, thread or FTP server:
// whatever the board "sends" is taken from the fuzz input.
//
// The device layer needs no stand-in: it takes any Link, and fuzz_board hands
// it a scripted one. What stays here has to: the clock (a silent exchange
// would wait three real seconds), the serial port with its reader thread and
// the UDP sockets (fuzz_serial and fuzz_reply fuzz the link's own frame
// search and datagram checks, which read them), the console (keys come from
// the input) and ftplib (no FTP server).
//
//   standin_fail             - reports a broken expectation and ends the run as a crash
//   standin_reset            - starts a new input: reply records, clock, Ctrl-C budget
//   standin_set_records      - points the reply records elsewhere (nothing else reset)
//   standin_records_left     - reply bytes not consumed yet
//   standin_last_number      - function number of the latest request sent
//   standin_requests_sent    - requests sent since the reset
//   standin_fail_sends       - makes every send report -1 (a dead carrier)
//   standin_uart_ring_size   - capacity of the next serial ring (UART_Open)
//   standin_line_bytes       - every byte put into the serial ring since the reset
//   standin_sent_bytes       - every request sent since the reset (UDP: then its address)
//   standin_ftp_outcome      - how far a firmware upload gets (connect, login, store)
//   standin_console_input    - bytes the line editor reads, 0x03 standing for Ctrl-C
//   standin_console_output   - discards what the editor writes (a hook for cli_set_io_hooks)
//
// Reply records, one after the other in the input. Each one is what arrives
// at one poll of the carrier: a UDP datagram, or a piece of the serial byte
// stream (the reader moves it into the ring as far as the ring has room, the
// rest at the next polls, as the kernel would hold it):
//
//   kind     1 byte:  bits 0-1  0 from the board, 1 from elsewhere (UDP: another
//                               address, every second time the board's address
//                               and another port), 2 nothing arrives (the poll
//                               times out), 3 receive error
//                     (3 with bit 2: stale marker, no bytes, passed over: a UDP
//                     exchange has a socket of its own, where nothing waits)
//                     bit 2     make bytes 0-1 a sync byte and the number of the last request
//                     bit 3     make byte 3 the payload length (size - 4)
//                     bit 4     make byte 2 the checksum (applied last)
//                     bit 5     instead of bytes, a 7-byte ACK for the last request...
//                     bit 6     ...or a NAK
//                     bit 7     the size takes two bytes
//   size     1 byte (or 2, little-endian), absent for kinds 2 and 3 and for ACK/NAK
//   bytes    size bytes (fewer when the input ends)
//
// The header fixes (bits 2-4) let the fuzzer reach the decoding of every
// reply without having to guess a checksum first; unfixed records still try
// every malformed form. When the records run out, the board stays silent.
#pragma once

#include <cstddef>
#include <cstdint>

// Printed also where libFuzzer keeps its reports when the target's own
// stderr is closed (-close_fd_mask), then abort().
[[noreturn]] void standin_fail(const char *format, ...) __attribute__((format(printf, 1, 2)));

void standin_reset(const uint8_t *records, size_t size);
void standin_set_records(const uint8_t *records, size_t size);
size_t standin_records_left(void);
int standin_last_number(void);
int standin_requests_sent(void);
void standin_fail_sends(bool fail);
// Ctrl-C is "pressed" once OS_Interrupted has been asked this many times
// (0: never). Long loops of a typed script end this way.
void standin_interrupt_after(unsigned checks);
void standin_uart_ring_size(int size);
size_t standin_line_bytes(const uint8_t **bytes);
size_t standin_sent_bytes(const uint8_t **bytes);
// 0 no connection, 1 login refused, 2 transfer failed, 3 stored (the default).
void standin_ftp_outcome(int outcome);

// Console bytes for cli_set_io_hooks: the editor reads from here.
void standin_console_input(const uint8_t *bytes, size_t size);
int standin_console_read(unsigned char *c);
void standin_console_output(const void *buf, unsigned len);
