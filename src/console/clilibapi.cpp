// clilibapi: the terminal byte stream, the line editor with its history, the
// interpreter's text handed to the output path, and the interpreter's start-up.
#include "clilibapi.h"

#include <ctype.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <string>

#include "osfile.h"
#include "oslite.h"
#include "osproc.h"
#include "output.h"

fat_t the_fat;
int overwrite_mode = 0;
unsigned char each_line[200];

static cli_read_byte_fn hook_read = NULL;
static cli_write_fn hook_write = NULL;
// Set once the input has ended, so that later reads return at once.
static int input_ended = 0;

// A piped script: standard input is read in blocks and the output collected
// and written at flush points (a whole block of lines), instead of several
// system calls per byte. Long lines are refused rather than cut.
static bool script_input = false;
static char in_block[4096];
static unsigned in_len = 0, in_pos = 0;
// Output held back until the next flush point: before a command handler
// writes on its own, before waiting for input, and at the end of a run.
static bool collect_output = false;
static char out_block[65536];
static unsigned out_len = 0;
// Line number of the script line being read, for the refusals.
static int script_line_no = 0;
// The previous script line ended in CR, so an LF right after it completes that end.
static bool prev_cr = false;

// Longest piece io_write_uart writes at a time: with its CR LF it fills each_line.
#define PIECE_LEN 197
// Longest line the editor accepts.
#define MAX_LINE_CHARS 79

enum {
    KEY_CTRL_A = 1,
    KEY_CTRL_D = 4,
    KEY_CTRL_E = 5,
    KEY_BEL = 7,
    KEY_BS = 8,
    KEY_TAB = 9,
    KEY_LF = 10,
    KEY_CTRL_K = 11,
    KEY_CR = 13,
    KEY_CTRL_U = 21,
    KEY_ESC = 27,
    KEY_DEL = 127
};

static int io_write_failure(const char *buffer);

void cli_set_io_hooks(cli_read_byte_fn read_byte, cli_write_fn write_bytes)
{
    hook_read = read_byte;
    hook_write = write_bytes;
    input_ended = 0;
    cli_set_terminal(io_read, io_write, cli_flush_output);
    cli_set_failure_output(io_write_failure);
}

void cli_set_script_input(int on)
{
    cli_flush_output();
    script_input = on != 0;
    collect_output = script_input;
    in_len = in_pos = 0;
    script_line_no = 0;
    prev_cr = false;
}

static void write_now(const void *Buffer, unsigned ToWrite)
{
    if (hook_write != NULL) {
        hook_write(Buffer, ToWrite);
        return;
    }
    // Command handlers write with printf; whatever they left in the stdio buffer
    // belongs before these bytes.
    fflush(stdout);
    OS_ConsoleWrite(Buffer, ToWrite);
}

void cli_flush_output(void)
{
    if (out_len > 0) write_now(out_block, out_len);
    out_len = 0;
}

int loc_uart_write(const void *Buffer, unsigned ToWrite)
{
    if (!collect_output) {
        write_now(Buffer, ToWrite);
        return 0;
    }
    if (out_len + ToWrite > sizeof out_block) cli_flush_output();
    if (ToWrite > sizeof out_block) {
        write_now(Buffer, ToWrite);
    } else {
        memcpy(out_block + out_len, Buffer, ToWrite);
        out_len += ToWrite;
    }
    return 0;
}

// One byte of a piped script: 1 with the byte, 0 at end of input, -1 Ctrl-C.
static int script_read_byte(unsigned char *c)
{
    if (in_pos == in_len) {
        // Whatever the script's earlier lines printed is shown before a wait.
        cli_flush_output();
        int n = OS_ReadInput(in_block, sizeof in_block);
        if (n <= 0) return n;
        in_len = (unsigned)n;
        in_pos = 0;
    }
    *c = (unsigned char)in_block[in_pos++];
    return 1;
}

int loc_uart_read(void *Buffer, unsigned ToRead)
{
    unsigned char *bytes = (unsigned char *)Buffer;
    for (unsigned i = 0; i < ToRead; i++) {
        int got = hook_read != NULL ? hook_read(&bytes[i])
                  : script_input    ? script_read_byte(&bytes[i])
                                    : OS_ConsoleReadByte(&bytes[i]);
        if (got == 0) return 1;
        if (got < 0) return -1;
    }
    return 0;
}

// Collects the bytes of one screen update, so that a redrawn line goes out in
// one write.
namespace
{
struct screen_out {
    char bytes[512];
    unsigned len = 0;

    void put(char c)
    {
        if (len == sizeof bytes) flush();
        bytes[len++] = c;
    }
    void put(const char *s, int n)
    {
        for (int i = 0; i < n; i++)
            put(s[i]);
    }
    void repeat(char c, int n)
    {
        for (int i = 0; i < n; i++)
            put(c);
    }
    void flush()
    {
        if (len > 0) loc_uart_write(bytes, len);
        len = 0;
    }
    ~screen_out() { flush(); }
};

// Where the editor is inside an escape sequence.
enum esc_state {
    ESC_NONE,   // ordinary keys
    ESC_SEEN,   // after ESC
    ESC_CSI,    // after ESC [
    ESC_NUMBER, // inside the parameters of ESC [ n ~ (or ESC [ n ; m letter)
    ESC_SS3,    // after ESC O
    ESC_CSI_FN, // after ESC [ [ (F1 to F5 of the Linux console: one letter follows)
};

// One line being edited: the caller's buffer, its limits, the cursor.
struct editor {
    char *buf;
    int max_chars; // longest line this buffer takes
    int fill_len;  // bytes a recalled history line clears
    int len = 0;   // characters in the line
    int pos = 0;   // cursor, 0..len
    esc_state esc = ESC_NONE;
    int key_number = 0;         // the n of ESC [ n ~
    bool key_modifiers = false; // past the n, in ESC [ n ; m ...
    screen_out out;
};
} // namespace

static void store_history(const char *line, int len_with_nul)
{
    int entry = the_fat.write_pointer;
    for (int i = 0; i < len_with_nul && i < CLI_HISTORY_WIDTH; i++)
        the_fat.command_history[i][entry] = (unsigned char)line[i];
    the_fat.write_pointer = (entry + 1) % CLI_HISTORY_LINES;
    the_fat.read_pointer = the_fat.write_pointer;
}

static void ed_insert(editor &ed, char c)
{
    // A full line says so with the bell instead of dropping keys unseen.
    // Overwriting inside the line does not lengthen it and is still taken.
    const bool lengthens = ed.pos == ed.len || !overwrite_mode;
    if (lengthens && ed.len >= ed.max_chars) {
        ed.out.put(KEY_BEL);
        return;
    }
    if (ed.pos == ed.len) {
        ed.buf[ed.pos++] = c;
        ed.len++;
        ed.out.put(c);
    } else if (!overwrite_mode) {
        memmove(ed.buf + ed.pos + 1, ed.buf + ed.pos, (size_t)(ed.len - ed.pos));
        ed.buf[ed.pos] = c;
        ed.len++;
        ed.out.put(ed.buf + ed.pos, ed.len - ed.pos);
        ed.out.repeat(KEY_BS, ed.len - ed.pos - 1);
        ed.pos++;
    } else {
        ed.buf[ed.pos++] = c;
        ed.out.put(c);
    }
}

static void ed_move_left(editor &ed)
{
    if (ed.pos == 0) return;
    ed.pos--;
    ed.out.put(KEY_BS);
}

static void ed_move_right(editor &ed)
{
    if (ed.pos == ed.len) return;
    ed.out.put(ed.buf[ed.pos++]);
}

static void ed_move_home(editor &ed)
{
    ed.out.repeat(KEY_BS, ed.pos);
    ed.pos = 0;
}

static void ed_move_end(editor &ed)
{
    ed.out.put(ed.buf + ed.pos, ed.len - ed.pos);
    ed.pos = ed.len;
}

// Removes the characters from..to-1 (from at or before the cursor): the
// cursor goes to from, the rest of the line moves left, blanks cover the
// freed columns, and the cursor goes back.
static void ed_delete_range(editor &ed, int from, int to)
{
    if (from >= to) return;
    ed.out.repeat(KEY_BS, ed.pos - from);
    const int n = to - from;
    memmove(ed.buf + from, ed.buf + to, (size_t)(ed.len - to));
    ed.len -= n;
    ed.pos = from;
    ed.out.put(ed.buf + from, ed.len - from);
    ed.out.repeat(' ', n);
    ed.out.repeat(KEY_BS, ed.len - from + n);
}

static void ed_delete_at(editor &ed)
{
    if (ed.pos < ed.len) ed_delete_range(ed, ed.pos, ed.pos + 1);
}

static void ed_delete_before(editor &ed)
{
    if (ed.pos > 0) ed_delete_range(ed, ed.pos - 1, ed.pos);
}

// Up (step -1) or down (+1) through the ring: the shown line is erased and
// the entry replaces it, cursor at its end.
static void ed_history(editor &ed, int step)
{
    the_fat.read_pointer = (the_fat.read_pointer + step + CLI_HISTORY_LINES) % CLI_HISTORY_LINES;
    ed.out.repeat(' ', ed.len - ed.pos);
    for (int i = 0; i < ed.len; i++)
        ed.out.put("\b \b", 3);
    // A recalled entry shows at most 78 of its characters.
    const int entry = the_fat.read_pointer;
    int n = 0;
    while (n < 78 && n < ed.max_chars && the_fat.command_history[n][entry] != 0) {
        ed.buf[n] = (char)the_fat.command_history[n][entry];
        n++;
    }
    memset(ed.buf + n, 0, (size_t)(ed.fill_len - n));
    ed.len = ed.pos = n;
    ed.out.put(ed.buf, n);
}

// The byte after ESC [: a cursor key, or the first digit of ESC [ n ~.
static void ed_csi_key(editor &ed, unsigned char c)
{
    ed.esc = ESC_NONE;
    switch (c) {
    case 'A':
        ed_history(ed, -1);
        break;
    case 'B':
        ed_history(ed, +1);
        break;
    case 'C':
        ed_move_right(ed);
        break;
    case 'D':
        ed_move_left(ed);
        break;
    case 'H':
        ed_move_home(ed);
        break;
    case 'F':
        ed_move_end(ed);
        break;
    case '[':
        ed.esc = ESC_CSI_FN;
        break;
    default:
        if (c >= '0' && c <= '9') {
            ed.esc = ESC_NUMBER;
            ed.key_number = c - '0';
            ed.key_modifiers = false;
        }
        break;
    }
}

// ESC [ n ~ keys of Linux terminals; the sequence is swallowed whole,
// modifier parameters (ESC [ 1 ; 5 C) included, up to its final byte.
static void ed_number_key(editor &ed, unsigned char c)
{
    if (c >= '0' && c <= '9') {
        // Only the first parameter names the key; later ones are modifiers.
        if (!ed.key_modifiers) ed.key_number = ed.key_number * 10 + (c - '0');
        if (ed.key_number > 99) ed.key_number = 99;
        return;
    }
    if (c == ';') {
        ed.key_modifiers = true;
        return;
    }
    ed.esc = ESC_NONE;
    if (c != '~') return;
    switch (ed.key_number) {
    case 1:
        ed_move_home(ed);
        break;
    case 2:
        overwrite_mode = !overwrite_mode;
        break;
    case 3:
        ed_delete_at(ed);
        break;
    case 4:
        ed_move_end(ed);
        break;
    default:
        break;
    }
}

// ESC O letter: Home and End of terminals in application mode.
static void ed_ss3_key(editor &ed, unsigned char c)
{
    ed.esc = ESC_NONE;
    if (c == 'H') ed_move_home(ed);
    if (c == 'F') ed_move_end(ed);
}

// A byte that continues an open escape sequence.
static void ed_escape_byte(editor &ed, unsigned char c)
{
    switch (ed.esc) {
    case ESC_SEEN:
        ed.esc = c == '[' ? ESC_CSI : c == 'O' ? ESC_SS3 : ESC_NONE;
        break;
    case ESC_SS3:
        ed_ss3_key(ed, c);
        break;
    case ESC_CSI:
        ed_csi_key(ed, c);
        break;
    case ESC_NUMBER:
        ed_number_key(ed, c);
        break;
    case ESC_CSI_FN:
        ed.esc = ESC_NONE;
        break;
    case ESC_NONE:
        break;
    }
}

// A control byte (it also ends any escape sequence left open). Returns 1
// when the key ends the session (Ctrl-D on an empty line).
static int ed_control_key(editor &ed, unsigned char c)
{
    ed.esc = ESC_NONE;
    switch (c) {
    case KEY_BS:
    case KEY_DEL: // what Linux terminals send for Backspace
        ed_delete_before(ed);
        break;
    case KEY_TAB:
        overwrite_mode = !overwrite_mode;
        break;
    case KEY_ESC:
        ed.esc = ESC_SEEN;
        break;
    case KEY_CTRL_A:
        ed_move_home(ed);
        break;
    case KEY_CTRL_E:
        ed_move_end(ed);
        break;
    case KEY_CTRL_U:
        ed_delete_range(ed, 0, ed.pos);
        break;
    case KEY_CTRL_K:
        ed_delete_range(ed, ed.pos, ed.len);
        break;
    case KEY_CTRL_D:
        // The end-of-input key of a terminal.
        if (ed.len == 0) return 1;
        ed_delete_at(ed);
        break;
    default:
        break; // other control bytes have no effect
    }
    return 0;
}

// Ends the line: terminator, CR LF, and the line into history unless empty.
// The line being typed at the prompt, so that a notice from another thread
// can be shown above it. The editor holds the lock while it handles a key and
// lets go of it while it waits for the next one.
static std::mutex edit_lock;
static editor *editing = NULL;
static const char *editing_prompt = "";

namespace
{
// Forgets the line being typed when io_read_uart returns, under the lock.
struct editing_scope {
    editing_scope(editor &ed, const char *prompt)
    {
        editing = &ed;
        editing_prompt = prompt;
    }
    ~editing_scope() { editing = NULL; }
};
} // namespace

void cli_notice(const char *text)
{
    std::lock_guard<std::mutex> guard(edit_lock);
    if (editing == NULL) {
        out_diag("%s", text);
        return;
    }
    // Drawn here rather than by the output path, but the log still gets it.
    out_observe(OutKind::Diagnostic, text);
    // Clear the line, show the notice, then the prompt and the typed text with
    // the cursor where it was: one write, so the line never flickers.
    screen_out out;
    out.put("\r\x1b[K", 4);
    out.put(text, (int)strlen(text));
    out.put("\r\n", 2);
    out.put(editing_prompt, (int)strlen(editing_prompt));
    out.put(editing->buf, editing->len);
    if (editing->pos < editing->len) {
        char back[16];
        int n = snprintf(back, sizeof back, "\x1b[%dD", editing->len - editing->pos);
        out.put(back, n);
    }
    out.flush();
}

static int ed_enter(editor &ed)
{
    ed.buf[ed.len] = '\0';
    ed.out.put("\r\n", 2);
    if (ed.len > 0) store_history(ed.buf, ed.len + 1);
    return ed.len + 1;
}

int io_read_uart(const char *prompt, char *buffer, int buflen)
{
    if (input_ended) return -1;
    // A Ctrl-C that stopped the last statement is used up: it must not also
    // throw away the line about to be typed.
    OS_ClearInterrupt();
    std::unique_lock<std::mutex> guard(edit_lock);
    loc_uart_write(prompt, (unsigned)strlen(prompt));
    if (buflen <= 0) return 0;

    editor ed;
    ed.buf = buffer;
    // Room for a line: 79 characters, or less when the caller's buffer is smaller.
    ed.max_chars = buflen - 1 < MAX_LINE_CHARS ? buflen - 1 : MAX_LINE_CHARS;
    // A recalled history line fills 80 bytes of the buffer.
    ed.fill_len = buflen < CLI_HISTORY_WIDTH ? buflen : CLI_HISTORY_WIDTH;
    buffer[0] = '\0';
    editing_scope scope(ed, prompt);

    for (;;) {
        unsigned char c = 0;
        guard.unlock();
        int got = loc_uart_read(&c, 1);
        guard.lock();
        if (got < 0 && cli_body_open) {
            // Ctrl-C while a body is being typed drops the whole body.
            OS_ClearInterrupt();
            ed.out.put("\r\n", 2);
            return -2;
        }
        if (got < 0) {
            // Ctrl-C at the prompt: drop the line and start afresh.
            OS_ClearInterrupt();
            ed.out.put("\r\n", 2);
            ed.out.put(prompt, (int)strlen(prompt));
            ed.out.flush();
            ed.len = ed.pos = 0;
            ed.esc = ESC_NONE;
            buffer[0] = '\0';
            continue;
        }
        if (got > 0) {
            // End of input: a line being typed still runs, as if Enter had been
            // pressed (a script without a final newline); then nothing more.
            input_ended = 1;
            if (ed.len == 0) {
                ed.out.put("\r\n", 2);
                return -1;
            }
            c = KEY_CR;
        }
        if (c == 0) continue; // NUL bytes are noise on a serial line; ignored

        if (c == KEY_CR || c == KEY_LF) return ed_enter(ed);
        if (c < 0x20 || c == KEY_DEL) {
            if (ed_control_key(ed, c)) {
                // Ctrl-D on an empty line leaves as EXIT does.
                ed.out.put("\r\n", 2);
                return -1;
            }
        } else if (ed.esc != ESC_NONE)
            ed_escape_byte(ed, c);
        else if (isprint(c))
            ed_insert(ed, (char)c);
        ed.out.flush();
    }
}

int io_write_uart(const char *buffer)
{
    const char *p = buffer;
    while (*p != '\0') {
        int len = 0;
        while (p[len] != '\0' && p[len] != '\n' && len < PIECE_LEN)
            len++;
        memcpy(each_line, p, (size_t)len);
        int total = len;
        if (p[len] == '\n') {
            each_line[total++] = '\r';
            each_line[total++] = '\n';
            len++; // the newline itself is replaced by CR LF
        }
        loc_uart_write(each_line, (unsigned)total);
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
    char message[100];
    snprintf(message, sizeof message, "Line %d %s: not run\n", script_line_no, why);
    // The line names itself: no statement of it runs, so no other place applies.
    if (hook_write != NULL)
        io_write_uart(message);
    else
        out_text(OutKind::Failure, message, true);
    cli_note_failure();
}

// One line from get (1 with a byte, 0 at the end, -1 interrupted) into
// buffer; the length plus one, or -1 when the input has ended.
static int script_line(int (*get)(unsigned char *), char *buffer, int buflen)
{
    const int room = buflen - 1 < MAX_LINE_CHARS ? buflen - 1 : MAX_LINE_CHARS;
    if (room < 0 || input_ended) return -1;
    for (;;) {
        int len = 0, control = -1;
        bool overlong = false, any = false;
        for (;;) {
            unsigned char c = 0;
            const int got = get(&c);
            if (got <= 0) {
                // The end of the input, or Ctrl-C while waiting for it: a line
                // being read still runs, then nothing more.
                input_ended = 1;
                if (!any) return -1;
                break;
            }
            if (c == '\n' && prev_cr) {
                prev_cr = false;
                continue;
            }
            prev_cr = c == '\r';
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
        script_line_no++;
        cli_input_line = script_line_no;
        // "#!" on the first line names the program that runs the script.
        if (script_line_no == 1 && len >= 2 && buffer[0] == '#' && buffer[1] == '!') {
            buffer[0] = '\0';
            return 1;
        }
        if (control >= 0) {
            char why[40];
            snprintf(why, sizeof why, "holds the control byte 0x%02x", (unsigned)control);
            refuse_script_line(why);
        } else if (overlong) {
            char why[40];
            snprintf(why, sizeof why, "is longer than %d characters", MAX_LINE_CHARS);
            refuse_script_line(why);
        } else {
            buffer[len] = '\0';
            return len + 1;
        }
        if (input_ended) return -1;
    }
}

static int stream_byte(unsigned char *c)
{
    const int rc = loc_uart_read(c, 1);
    return rc == 0 ? 1 : rc == 1 ? 0 : -1;
}

int io_read(const char *prompt, char *buffer, int buflen)
{
    if (script_input) {
        // A Ctrl-C that stopped the last statement is used up, as at the prompt.
        OS_ClearInterrupt();
        return script_line(stream_byte, buffer, buflen);
    }
    return io_read_uart(prompt, buffer, buflen);
}

// The interpreter's text in pieces of lines: only whole lines go on.
static std::string pending_text;

int io_write(const char *buffer)
{
    if (hook_write != NULL) {
        io_write_uart(buffer);
        return 0;
    }
    pending_text += buffer;
    const size_t end = pending_text.rfind('\n');
    if (end != std::string::npos) {
        out_text(OutKind::Result, pending_text.substr(0, end + 1));
        pending_text.erase(0, end + 1);
    }
    return 0;
}

static void flush_pending_text()
{
    if (pending_text.empty()) return;
    out_text(OutKind::Result, pending_text);
    pending_text.clear();
}

// A failure of the interpreter: the output path puts its place in front. A
// captured terminal (tests) gets it in line with the rest, place and all.
static int io_write_failure(const char *buffer)
{
    flush_pending_text();
    if (hook_write != NULL) {
        io_write_uart((std::string(cli_place()) + buffer).c_str());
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
    memset(&the_fat, 0, sizeof the_fat);
    cli_init(cli_setup, 1500, 16);
    cli_set_terminal(io_read, io_write, cli_flush_output);
    cli_set_failure_output(io_write_failure);
    // Every failure line, a command's own included, names the statement's place.
    out_set_place_provider([] { return std::string(cli_place()); });
    return 0;
}

int console_run(void)
{
    input_ended = 0;
    prev_cr = false;
    OS_ConsoleOpen();
    cli_set_script_input(hook_read == NULL && !OS_StdinIsTerminal());
    cli_set_terminal(io_read, io_write, cli_flush_output);
    // Piped statements are a script: failures name "stdin:LINE: ".
    cli_place_reset();
    if (script_input) cli_place_add("stdin", INT_MAX, 1);
    cli_input_line = 0;
    cli_run("imx > ", NULL);
    cli_input_line = 0;
    flush_pending_text();
    cli_place_reset();
    cli_flush_output();
    cli_set_script_input(0);
    OS_ConsoleRestore();
    return 0;
}

// --- Statements from a text ------------------------------------------------

static const char *text_source = NULL;
static size_t text_len = 0, text_pos = 0;

static int text_byte(unsigned char *c)
{
    if (text_source == NULL || text_pos >= text_len) return 0;
    *c = (unsigned char)text_source[text_pos++];
    return 1;
}

static int text_read_line(const char *, char *buffer, int buflen)
{
    return script_line(text_byte, buffer, buflen);
}

int console_run_text(const char *text, size_t len)
{
    text_source = text;
    text_len = len;
    text_pos = 0;
    script_line_no = 0;
    prev_cr = false;
    input_ended = 0;
    const bool saved_collect = collect_output;
    collect_output = true;
    cli_set_terminal(text_read_line, io_write, cli_flush_output);
    cli_input_line = 0;
    cli_run("", NULL);
    cli_input_line = 0;
    flush_pending_text();
    cli_place_reset();
    cli_flush_output();
    collect_output = saved_collect;
    input_ended = 0;
    cli_set_terminal(io_read, io_write, cli_flush_output);
    text_source = NULL;
    return 0;
}

// --- Lasting history -----------------------------------------------------------

// A history file holds at most the ring's lines of at most 79 characters.
#define HISTORY_FILE_MAX (CLI_HISTORY_LINES * (MAX_LINE_CHARS + 1))

static int history_ignored(const char *path, const char *why)
{
    out_diag("History file %s ignored: %s", path, why);
    return -1;
}

int cli_history_load(const char *path)
{
    char text[HISTORY_FILE_MAX + 1];
    unsigned len = 0;
    int rc = OS_ReadSmallFile(path, text, HISTORY_FILE_MAX, &len);
    if (rc == 1) return 1;
    if (rc == -1) return history_ignored(path, "it cannot be read");
    if (rc == -2) return history_ignored(path, "it is too long");
    // Only what the editor can have stored: lines of printable characters.
    int lines = 0, line_len = 0;
    for (unsigned i = 0; i < len; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c == '\n') {
            lines++;
            line_len = 0;
        } else if (!isprint(c)) {
            return history_ignored(path, "it is not a text of history lines");
        } else if (++line_len > MAX_LINE_CHARS) {
            return history_ignored(path, "a line is too long");
        }
    }
    if (line_len > 0) lines++;
    if (lines > CLI_HISTORY_LINES) return history_ignored(path, "it is too long");

    memset(the_fat.command_history, 0, sizeof the_fat.command_history);
    the_fat.write_pointer = the_fat.read_pointer = 0;
    text[len] = '\0';
    for (char *line = text; *line != '\0';) {
        size_t n = strcspn(line, "\n");
        char *next = line + n + (line[n] == '\n' ? 1 : 0);
        line[n] = '\0';
        if (n > 0) store_history(line, (int)n + 1);
        line = next;
    }
    return 0;
}

int cli_history_save(const char *path)
{
    // Oldest first: the ring from the entry written next onwards.
    char text[HISTORY_FILE_MAX];
    unsigned len = 0;
    for (int i = 0; i < CLI_HISTORY_LINES; i++) {
        const int entry = (the_fat.write_pointer + i) % CLI_HISTORY_LINES;
        int n = 0;
        while (n < MAX_LINE_CHARS && the_fat.command_history[n][entry] != 0)
            text[len + n] = (char)the_fat.command_history[n][entry], n++;
        if (n == 0) continue;
        len += (unsigned)n;
        text[len++] = '\n';
    }
    if (OS_WriteFileAtomic(path, text, len, 0600) != 0) {
        out_diag("History not saved to %s", path);
        return -1;
    }
    return 0;
}
