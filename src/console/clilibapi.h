// clilibapi: the interpreter's terminal and its start-up.
//
//   fat_t / the_fat    record holding the 20-line command history (cleared by console_init)
//   overwrite_mode     0 insert, 1 overwrite; TAB toggles it
//   each_line          output piece buffer of io_write_uart
//   console_init       initialises the interpreter (1500+100 symbols, base 16, HELP)
//   cli_setup          setup callback of console_init; registers wait, now, print, fail
//   console_run        opens the console, runs the "imx > " prompt until EXIT or end of input
//   loc_uart_read      reads bytes of standard input (or of the injected source)
//   loc_uart_write     writes bytes to standard output (or to the injected sink)
//   io_read_uart       line editor: prompt, editing keys, history; one line out
//   io_write_uart      text to the injected sink (tests), each newline written as CR LF, in
//                      pieces of at most 197
//   io_read/io_write   the interpreter's line input and text output (whole lines to the
//                      output path: results on stdout; failures, with their place, on stderr)
//   cli_set_io_hooks   replaces the console by a byte source and sink (tests)
//   cli_set_script_input  reads the input as a script: no prompt, echo or editing keys
//   cli_flush_output   writes the output a script run has collected
//   console_run_text    runs statement lines from a text: no prompt, no echo
//   (cli_failure_count and cli_exit_status: clilib.h)
//   cli_history_load/cli_history_save  the history ring from and to a file
//   cli_notice         a line from another thread, shown above the line being typed
#pragma once

#include <stddef.h>

#include "clilib.h"

#define CLI_HISTORY_LINES 20
#define CLI_HISTORY_WIDTH 80

typedef struct {
    // A small file directory that this tool never uses; kept so the record has
    // its familiar layout.
    int mode;
    char filename[38][40];
    int size[38];
    int ident[38];
    int fat_table[38];
    char drivename[40];
    // Command history ring.
    int write_pointer; // entry the next entered line goes to
    int read_pointer;  // entry last recalled
    unsigned char command_history[CLI_HISTORY_WIDTH][CLI_HISTORY_LINES]; // [character][entry]
} fat_t;

extern fat_t the_fat;
extern int overwrite_mode;
extern unsigned char each_line[200];

int console_init(void);
int cli_setup(void);
int console_run(void);

// Byte stream. loc_uart_read returns 0 when all ToRead bytes were read, 1 at end
// of input, -1 when the read was interrupted by Ctrl-C. loc_uart_write returns 0.
int loc_uart_read(void *Buffer, unsigned ToRead);
int loc_uart_write(const void *Buffer, unsigned ToWrite);

// Line editor. Returns the line's length plus one (1 for an empty line), or -1
// at end of input when no character of a line was typed. A line cut short by
// the end of input is delivered as if Enter had been pressed; the next call
// then returns -1 at once. Ctrl-C drops the typed line and prompts again.
int io_read_uart(const char *prompt, char *buffer, int buflen);
int io_write_uart(const char *buffer);
int io_read(const char *prompt, char *buffer, int buflen);
// Shows text as a line of its own from any thread. While a line is being typed
// at the prompt it goes above that line, which is drawn again as it was;
// otherwise to stderr as a note. Either way the log gets it.
void cli_notice(const char *text);
int io_write(const char *buffer);

// Test hooks: with hooks set, loc_uart_read takes its bytes from read_byte
// (same results as OS_ConsoleReadByte: 1 byte, 0 end of input, -1 Ctrl-C) and
// loc_uart_write hands its bytes to write_bytes instead of the console. Passing
// NULL for both returns to the console. Also forgets an end of input seen before.
typedef int (*cli_read_byte_fn)(unsigned char *c);
typedef void (*cli_write_fn)(const void *buf, unsigned len);
void cli_set_io_hooks(cli_read_byte_fn read_byte, cli_write_fn write_bytes);

// Treats the input as a piped script (console_run decides this from standard
// input; tests set it): read as console_run_text reads its text, with no
// prompt, no echo and no editing keys; output is collected and written at
// flush points.
void cli_set_script_input(int on);
// Writes the output collected so far.
void cli_flush_output(void);

// Runs the statement lines of the len bytes of text without prompt or echo,
// as a script: only what the statements print is shown. Lines end in LF,
// CR LF or a lone CR. Stops at EXIT or at the end of the text. A line longer
// than the editor's 79 characters, or holding a control byte other than tab
// (NUL included), is not run: one line names it, and it counts as a failure.
// Returns 0.
int console_run_text(const char *text, size_t len);

// The history ring and a file, one line per entry, oldest first. load: 0
// loaded, 1 no such file, -1 ignored (unreadable, too long, or binary; one
// line on stderr says so). save: 0 saved (file mode 0600, directories made
// as needed), -1 failed (one line says so).
int cli_history_load(const char *path);
int cli_history_save(const char *path);
