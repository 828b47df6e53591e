// standin_carriers: the UDP sockets and the serial port as fuzz_reply and
// fuzz_serial see them (why they are stood in: standin_carriers.cpp).
//
//   standin_reset_records    - starts a new input: reply records, send log, failing sends
//   standin_set_records      - points the reply records elsewhere (nothing else reset)
//   standin_fail_sends       - makes every send report -1 (a dead carrier)
//   standin_uart_ring_size   - capacity of the next serial ring (UART_Open)
//   standin_line_bytes       - every byte put into the serial ring since the reset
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

void standin_reset_records(const uint8_t *records, size_t size);
void standin_set_records(const uint8_t *records, size_t size);
void standin_fail_sends(bool fail);
void standin_uart_ring_size(int size);
size_t standin_line_bytes(const uint8_t **bytes);
