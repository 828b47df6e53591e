// terminal: the console's byte stream, script lines, the interpreter's text
// handed to the output path, and the interpreter's start-up.
#include "terminal.h"

#include <ctype.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "osfile.h"
#include "oslite.h"
#include "osproc.h"
#include "output.h"

static Terminal the_terminal;

Terminal &terminal()
{
    return the_terminal;
}

// Longest piece terminal_write_lines writes at a time: with its CR LF it
// fills a 200-byte piece.
#define PIECE_LEN 197

static int console_write_failure(const char *buffer);

void cli_set_io_hooks(cli_read_byte_fn read_byte, cli_write_fn write_bytes)
{
    Terminal &term = terminal();
    term.hook_read = read_byte;
    term.hook_write = write_bytes;
    term.input_ended = 0;
    cli_set_terminal(console_read_line, console_write_text, cli_flush_output);
    cli_set_failure_output(console_write_failure);
}

void cli_set_script_input(int on)
{
    Terminal &term = terminal();
    cli_flush_output();
    term.script_input = on != 0;
    term.collect_output = term.script_input;
    term.in_len = term.in_pos = 0;
    term.script_line_no = 0;
    term.prev_cr = false;
}

static void write_now(const void *Buffer, unsigned ToWrite)
{
    Terminal &term = terminal();
    if (term.hook_write != NULL) {
        term.hook_write(Buffer, ToWrite);
        return;
    }
    // Command handlers write with printf; whatever they left in the stdio buffer
    // belongs before these bytes.
    fflush(stdout);
    OS_ConsoleWrite(Buffer, ToWrite);
}

void cli_flush_output(void)
{
    Terminal &term = terminal();
    if (term.out_len > 0) write_now(term.out_block, term.out_len);
    term.out_len = 0;
}

int console_write_output(const void *Buffer, unsigned ToWrite)
{
    Terminal &term = terminal();
    if (!term.collect_output) {
        write_now(Buffer, ToWrite);
        return 0;
    }
    if (term.out_len + ToWrite > sizeof term.out_block) cli_flush_output();
    if (ToWrite > sizeof term.out_block) {
        write_now(Buffer, ToWrite);
    } else {
        memcpy(term.out_block + term.out_len, Buffer, ToWrite);
        term.out_len += ToWrite;
    }
    return 0;
}

// One byte of a piped script: 1 with the byte, 0 at end of input, -1 Ctrl-C.
static int script_read_byte(unsigned char *c)
{
    Terminal &term = terminal();
    if (term.in_pos == term.in_len) {
        // Whatever the script's earlier lines printed is shown before a wait.
        cli_flush_output();
        int n = OS_ReadInput(term.in_block, sizeof term.in_block);
        if (n <= 0) return n;
        term.in_len = (unsigned)n;
        term.in_pos = 0;
    }
    *c = (unsigned char)term.in_block[term.in_pos++];
    return 1;
}

int console_read_input(void *Buffer, unsigned ToRead)
{
    Terminal &term = terminal();
    unsigned char *bytes = (unsigned char *)Buffer;
    for (unsigned i = 0; i < ToRead; i++) {
        int got = term.hook_read != NULL ? term.hook_read(&bytes[i])
                  : term.script_input    ? script_read_byte(&bytes[i])
                                         : OS_ConsoleReadByte(&bytes[i]);
        if (got == 0) return 1;
        if (got < 0) return -1;
    }
    return 0;
}

int terminal_write_lines(const char *buffer)
{
    unsigned char piece[PIECE_LEN + 3];
    const char *p = buffer;
    while (*p != '\0') {
        int len = 0;
        while (p[len] != '\0' && p[len] != '\n' && len < PIECE_LEN)
            len++;
        memcpy(piece, p, (size_t)len);
        int total = len;
        if (p[len] == '\n') {
            piece[total++] = '\r';
            piece[total++] = '\n';
            len++; // the newline itself is replaced by CR LF
        }
        console_write_output(piece, (unsigned)total);
        p += len;
    }
    return 0;
}

// --- Script lines -------------------------------------------------------------
// A script (piped standard input, -c texts, a script file) is data, not keys:
// no prompt, no echo, no editing. Lines end in LF, CR LF or a lone CR. A line
// holding a control byte (tab aside) or longer than the editor's 79
// characters is not run: one line names it, and it counts as a failure.

static void refuse_script_line(const char *why)
{
    Terminal &term = terminal();
    char message[100];
    snprintf(message, sizeof message, "Line %d %s: not run\n", term.script_line_no, why);
    // The line names itself: no statement of it runs, so no other place applies.
    if (term.hook_write != NULL)
        terminal_write_lines(message);
    else
        out_text(OutKind::Failure, message, true);
    cli_note_failure();
}

// One line from get (1 with a byte, 0 at the end, -1 interrupted) into
// buffer; the length plus one, or -1 when the input has ended.
static int script_line(int (*get)(unsigned char *), char *buffer, int buflen)
{
    Terminal &term = terminal();
    const int room = buflen - 1 < CLI_MAX_LINE_CHARS ? buflen - 1 : CLI_MAX_LINE_CHARS;
    if (room < 0 || term.input_ended) return -1;
    for (;;) {
        int len = 0, control = -1;
        bool overlong = false, any = false;
        for (;;) {
            unsigned char c = 0;
            const int got = get(&c);
            if (got <= 0) {
                // The end of the input, or Ctrl-C while waiting for it: a line
                // being read still runs, then nothing more.
                term.input_ended = 1;
                if (!any) return -1;
                break;
            }
            if (c == '\n' && term.prev_cr) {
                term.prev_cr = false;
                continue;
            }
            term.prev_cr = c == '\r';
            if (c == '\n' || c == '\r') break;
            any = true;
            if ((c < 0x20 && c != '\t') || c == 0x7f) {
                if (control < 0) control = c;
            } else if (len < room) {
                buffer[len++] = (char)c;
            } else {
                overlong = true;
            }
        }
        term.script_line_no++;
        interpreter().input_line = term.script_line_no;
        // "#!" on the first line names the program that runs the script.
        if (term.script_line_no == 1 && len >= 2 && buffer[0] == '#' && buffer[1] == '!') {
            buffer[0] = '\0';
            return 1;
        }
        if (control >= 0) {
            char why[40];
            snprintf(why, sizeof why, "holds the control byte 0x%02x", (unsigned)control);
            refuse_script_line(why);
        } else if (overlong) {
            char why[40];
            snprintf(why, sizeof why, "is longer than %d characters", CLI_MAX_LINE_CHARS);
            refuse_script_line(why);
        } else {
            buffer[len] = '\0';
            return len + 1;
        }
        if (term.input_ended) return -1;
    }
}

static int stream_byte(unsigned char *c)
{
    const int rc = console_read_input(c, 1);
    return rc == 0 ? 1 : rc == 1 ? 0 : -1;
}

int console_read_line(const char *prompt, char *buffer, int buflen)
{
    if (terminal().script_input) {
        // A Ctrl-C that stopped the last statement is used up, as at the prompt.
        OS_ClearInterrupt();
        return script_line(stream_byte, buffer, buflen);
    }
    return line_editor_read(prompt, buffer, buflen);
}

int console_write_text(const char *buffer)
{
    Terminal &term = terminal();
    if (term.hook_write != NULL) {
        terminal_write_lines(buffer);
        return 0;
    }
    term.pending_text += buffer;
    const size_t end = term.pending_text.rfind('\n');
    if (end != std::string::npos) {
        out_text(OutKind::Result, term.pending_text.substr(0, end + 1));
        term.pending_text.erase(0, end + 1);
    }
    return 0;
}

static void flush_pending_text()
{
    Terminal &term = terminal();
    if (term.pending_text.empty()) return;
    out_text(OutKind::Result, term.pending_text);
    term.pending_text.clear();
}

// A failure of the interpreter: the output path puts its place in front. A
// captured terminal (tests) gets it in line with the rest, place and all.
static int console_write_failure(const char *buffer)
{
    flush_pending_text();
    if (terminal().hook_write != NULL) {
        terminal_write_lines((std::string(cli_place()) + buffer).c_str());
        return 0;
    }
    out_text(OutKind::Failure, buffer);
    return 0;
}

int cli_setup(void)
{
    cli_register_builtins();
    return 0;
}

int console_init(void)
{
    // The few direct writes left (the fleet's status block) use stdio: an
    // unbuffered stdout keeps them in order with the output path's own writes.
    // This runs before the program's first output, where changing the
    // buffering is allowed.
    setvbuf(stdout, NULL, _IONBF, 0);
    // The history starts empty here rather than in console_run, so that a
    // history loaded from its file in between is kept.
    line_editor().history.clear();
    cli_init(cli_setup, 1500, 16);
    cli_set_terminal(console_read_line, console_write_text, cli_flush_output);
    cli_set_failure_output(console_write_failure);
    // Every failure line, a command's own included, names the statement's place.
    out_set_place_provider([] { return std::string(cli_place()); });
    return 0;
}

// Runs the prompt loop on the terminal as set up, then hands on all it wrote.
static void run_statements(const char *prompt)
{
    interpreter().input_line = 0;
    cli_run(prompt, NULL);
    interpreter().input_line = 0;
    flush_pending_text();
    cli_place_reset();
    cli_flush_output();
}

int console_run(void)
{
    Terminal &term = terminal();
    term.input_ended = 0;
    term.prev_cr = false;
    OS_ConsoleOpen();
    cli_set_script_input(term.hook_read == NULL && !OS_StdinIsTerminal());
    cli_set_terminal(console_read_line, console_write_text, cli_flush_output);
    // Piped statements are a script: failures name "stdin:LINE: ".
    cli_place_reset();
    if (term.script_input) cli_place_add("stdin", INT_MAX, 1);
    run_statements("imx > ");
    cli_set_script_input(0);
    OS_ConsoleRestore();
    return 0;
}

// --- Statements from a text ------------------------------------------------

static int text_byte(unsigned char *c)
{
    Terminal &term = terminal();
    if (term.text_source == NULL || term.text_pos >= term.text_len) return 0;
    *c = (unsigned char)term.text_source[term.text_pos++];
    return 1;
}

static int text_read_line(const char *, char *buffer, int buflen)
{
    return script_line(text_byte, buffer, buflen);
}

int console_run_text(const char *text, size_t len)
{
    Terminal &term = terminal();
    term.text_source = text;
    term.text_len = len;
    term.text_pos = 0;
    term.script_line_no = 0;
    term.prev_cr = false;
    term.input_ended = 0;
    const bool saved_collect = term.collect_output;
    term.collect_output = true;
    cli_set_terminal(text_read_line, console_write_text, cli_flush_output);
    run_statements("");
    term.collect_output = saved_collect;
    term.input_ended = 0;
    cli_set_terminal(console_read_line, console_write_text, cli_flush_output);
    term.text_source = NULL;
    return 0;
}
