// standin: the platform as every fuzz target sees it (why each piece is a
// stand-in: standin.cpp). The tool's own code above it runs unchanged, but
// single-threaded, on a simulated millisecond clock, with no terminal, child
// process or FTP server.
//
//   standin_fail             - reports a broken expectation and ends the run as a crash
//   standin_reset            - starts a new input: clock, Ctrl-C budget, FTP outcome
//   standin_interrupt_after  - presses Ctrl-C after so many looks at the flag
//   standin_ftp_outcome      - how far a firmware upload gets (connect, login, store)
//   standin_console_input    - bytes the line editor reads, 0x03 standing for Ctrl-C
//   standin_console_output   - discards what the editor writes (a hook for cli_set_io_hooks)
#pragma once

#include <cstddef>
#include <cstdint>

// Printed also where libFuzzer keeps its reports when the target's own
// stderr is closed (-close_fd_mask), then abort().
[[noreturn]] void standin_fail(const char *format, ...) __attribute__((format(printf, 1, 2)));

void standin_reset(void);
// Ctrl-C is "pressed" once OS_Interrupted has been asked this many times
// (0: never). Long loops of a typed script end this way.
void standin_interrupt_after(unsigned checks);
// 0 no connection, 1 login refused, 2 transfer failed, 3 stored (the default).
void standin_ftp_outcome(int outcome);

// Console bytes for cli_set_io_hooks: the editor reads from here.
void standin_console_input(const uint8_t *bytes, size_t size);
int standin_console_read(unsigned char *c);
void standin_console_output(const void *buf, unsigned len);
