// terminal: the console's byte stream, script lines, the interpreter's text
// handed to the output path, and the interpreter's start-up.
//
//   Terminal           the byte stream's state: hooks, end of input, script blocks
//   terminal()         the terminal in use
//   console_init       initialises the interpreter (1500+100 symbols, base 16, HELP)
//   cli_setup          setup callback of console_init; registers wait, now, print, fail
//   console_run        opens the console, runs the "imx > " prompt until EXIT or end of input
//   console_run_text   runs statement lines from a text: no prompt, no echo
//   console_read_input reads bytes of the console's input (or of the injected source)
//   console_write_output  writes bytes to standard output (or to the injected sink)
//   terminal_write_lines  text to the injected sink (tests), each newline written as CR
//                      LF, in pieces of at most 197
//   console_read_line/console_write_text  the interpreter's line input and text output
//                      (whole lines to the output path: results on stdout; failures, with
//                      their place, on stderr)
//   cli_set_io_hooks   replaces the console by a byte source and sink (tests)
//   cli_set_script_input  reads the input as a script: no prompt, echo or editing keys
//   cli_flush_output   writes the output a script run has collected
//   (cli_failure_count and cli_exit_status: interpreter.h; the line editor and its
//   history: line_editor.h, history.h)
#pragma once

#include <stddef.h>

#include <string>

#include "history.h"
#include "interpreter.h"
#include "line_editor.h"

// Test hooks: with hooks set, console_read_input takes its bytes from
// read_byte (same results as OS_ConsoleReadByte: 1 byte, 0 end of input, -1
// Ctrl-C) and console_write_output hands its bytes to write_bytes instead of
// the console.
typedef int (*cli_read_byte_fn)(unsigned char *c);
typedef void (*cli_write_fn)(const void *buf, unsigned len);

struct Terminal {
    cli_read_byte_fn hook_read = nullptr;
    cli_write_fn hook_write = nullptr;
    // Set once the input has ended, so that later reads return at once.
    int input_ended = 0;

    // A piped script: standard input is read in blocks and the output
    // collected and written at flush points (a whole block of lines), instead
    // of several system calls per byte. Long lines are refused rather than cut.
    bool script_input = false;
    char in_block[4096] = {};
    unsigned in_len = 0, in_pos = 0;
    // Output held back until the next flush point: before a command handler
    // writes on its own, before waiting for input, and at the end of a run.
    bool collect_output = false;
    char out_block[65536] = {};
    unsigned out_len = 0;
    // Line number of the script line being read, for the refusals.
    int script_line_no = 0;
    // The previous script line ended in CR, so an LF right after it completes that end.
    bool prev_cr = false;

    // The interpreter's text in pieces of lines: only whole lines go on.
    std::string pending_text;

    // The text console_run_text runs.
    const char *text_source = nullptr;
    size_t text_len = 0, text_pos = 0;
};

Terminal &terminal();

int console_init(void);
int cli_setup(void);
int console_run(void);

// Byte stream. console_read_input returns 0 when all ToRead bytes were read, 1
// at end of input, -1 when the read was interrupted by Ctrl-C.
// console_write_output returns 0.
int console_read_input(void *Buffer, unsigned ToRead);
int console_write_output(const void *Buffer, unsigned ToWrite);

int terminal_write_lines(const char *buffer);
int console_read_line(const char *prompt, char *buffer, int buflen);
int console_write_text(const char *buffer);

// Passing NULL for both returns to the console. Also forgets an end of input
// seen before.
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
