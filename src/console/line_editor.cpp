// line_editor: the keys of the prompt's line editor, drawn on the terminal a
// screen update at a time, and notices drawn above the line being typed.
#include "line_editor.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "interpreter.h"
#include "oslite.h"
#include "output.h"
#include "terminal.h"

static LineEditor the_line_editor;

LineEditor &line_editor()
{
    return the_line_editor;
}

void LineEditor::reset()
{
    history.clear();
    overwrite_mode = 0;
}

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

// Collects the bytes of one screen update, so that a redrawn line goes out in
// one write.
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
        if (len > 0) console_write_output(bytes, len);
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
struct EditedLine {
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

static void ed_insert(EditedLine &ed, char c)
{
    // A full line says so with the bell instead of dropping keys unseen.
    // Overwriting inside the line does not lengthen it and is still taken.
    const bool lengthens = ed.pos == ed.len || !line_editor().overwrite_mode;
    if (lengthens && ed.len >= ed.max_chars) {
        ed.out.put(KEY_BEL);
        return;
    }
    if (ed.pos == ed.len) {
        ed.buf[ed.pos++] = c;
        ed.len++;
        ed.out.put(c);
    } else if (!line_editor().overwrite_mode) {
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

static void ed_move_left(EditedLine &ed)
{
    if (ed.pos == 0) return;
    ed.pos--;
    ed.out.put(KEY_BS);
}

static void ed_move_right(EditedLine &ed)
{
    if (ed.pos == ed.len) return;
    ed.out.put(ed.buf[ed.pos++]);
}

static void ed_move_home(EditedLine &ed)
{
    ed.out.repeat(KEY_BS, ed.pos);
    ed.pos = 0;
}

static void ed_move_end(EditedLine &ed)
{
    ed.out.put(ed.buf + ed.pos, ed.len - ed.pos);
    ed.pos = ed.len;
}

// Removes the characters from..to-1 (from at or before the cursor): the
// cursor goes to from, the rest of the line moves left, blanks cover the
// freed columns, and the cursor goes back.
static void ed_delete_range(EditedLine &ed, int from, int to)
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

static void ed_delete_at(EditedLine &ed)
{
    if (ed.pos < ed.len) ed_delete_range(ed, ed.pos, ed.pos + 1);
}

static void ed_delete_before(EditedLine &ed)
{
    if (ed.pos > 0) ed_delete_range(ed, ed.pos - 1, ed.pos);
}

// Up (step -1) or down (+1) through the ring: the shown line is erased and
// the entry replaces it, cursor at its end.
static void ed_history(EditedLine &ed, int step)
{
    HistoryRing &ring = line_editor().history;
    ring.step(step);
    ed.out.repeat(' ', ed.len - ed.pos);
    for (int i = 0; i < ed.len; i++)
        ed.out.put("\b \b", 3);
    // A recalled entry shows at most 78 of its characters.
    const int n = ring.recalled(ed.buf, ed.max_chars < 78 ? ed.max_chars : 78);
    memset(ed.buf + n, 0, (size_t)(ed.fill_len - n));
    ed.len = ed.pos = n;
    ed.out.put(ed.buf, n);
}

// The byte after ESC [: a cursor key, or the first digit of ESC [ n ~.
static void ed_csi_key(EditedLine &ed, unsigned char c)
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
static void ed_number_key(EditedLine &ed, unsigned char c)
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
        line_editor().overwrite_mode = !line_editor().overwrite_mode;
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
static void ed_ss3_key(EditedLine &ed, unsigned char c)
{
    ed.esc = ESC_NONE;
    if (c == 'H') ed_move_home(ed);
    if (c == 'F') ed_move_end(ed);
}

// A byte that continues an open escape sequence.
static void ed_escape_byte(EditedLine &ed, unsigned char c)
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
static int ed_control_key(EditedLine &ed, unsigned char c)
{
    ed.esc = ESC_NONE;
    switch (c) {
    case KEY_BS:
    case KEY_DEL: // what Linux terminals send for Backspace
        ed_delete_before(ed);
        break;
    case KEY_TAB:
        line_editor().overwrite_mode = !line_editor().overwrite_mode;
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

namespace
{
// Forgets the line being typed when line_editor_read returns, under the lock.
struct editing_scope {
    editing_scope(EditedLine &ed, const char *prompt)
    {
        line_editor().editing = &ed;
        line_editor().editing_prompt = prompt;
    }
    ~editing_scope() { line_editor().editing = NULL; }
};
} // namespace

void cli_notice(const char *text)
{
    LineEditor &le = line_editor();
    std::lock_guard<std::mutex> guard(le.lock);
    const EditedLine *editing = le.editing;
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
    out.put(le.editing_prompt, (int)strlen(le.editing_prompt));
    out.put(editing->buf, editing->len);
    if (editing->pos < editing->len) {
        char back[16];
        int n = snprintf(back, sizeof back, "\x1b[%dD", editing->len - editing->pos);
        out.put(back, n);
    }
    out.flush();
}

// Ends the line: terminator, CR LF, and the line into history unless empty.
static int ed_enter(EditedLine &ed)
{
    ed.buf[ed.len] = '\0';
    ed.out.put("\r\n", 2);
    if (ed.len > 0) line_editor().history.store(ed.buf, ed.len + 1);
    return ed.len + 1;
}

// Ctrl-C: while a body is being typed it drops the whole body (-2); at the
// prompt it drops the line, and typing starts afresh (0).
static int ed_interrupted(EditedLine &ed, const char *prompt)
{
    OS_ClearInterrupt();
    ed.out.put("\r\n", 2);
    if (interpreter().body_open) return -2;
    ed.out.put(prompt, (int)strlen(prompt));
    ed.out.flush();
    ed.len = ed.pos = 0;
    ed.esc = ESC_NONE;
    ed.buf[0] = '\0';
    return 0;
}

// One key byte. Returns what line_editor_read returns when the key ends the
// line (Enter; Ctrl-D on an empty line, which leaves as EXIT does), else 0.
static int ed_key(EditedLine &ed, unsigned char c)
{
    if (c == 0) return 0; // NUL bytes are noise on a serial line; ignored
    if (c == KEY_CR || c == KEY_LF) return ed_enter(ed);
    if (c < 0x20 || c == KEY_DEL) {
        if (ed_control_key(ed, c)) {
            ed.out.put("\r\n", 2);
            return -1;
        }
    } else if (ed.esc != ESC_NONE)
        ed_escape_byte(ed, c);
    else if (isprint(c))
        ed_insert(ed, (char)c);
    ed.out.flush();
    return 0;
}

int line_editor_read(const char *prompt, char *buffer, int buflen)
{
    Terminal &term = terminal();
    if (term.input_ended) return -1;
    // A Ctrl-C that stopped the last statement is used up: it must not also
    // throw away the line about to be typed.
    OS_ClearInterrupt();
    std::unique_lock<std::mutex> guard(line_editor().lock);
    console_write_output(prompt, (unsigned)strlen(prompt));
    if (buflen <= 0) return 0;

    EditedLine ed;
    ed.buf = buffer;
    // Room for a line: 79 characters, or less when the caller's buffer is smaller.
    ed.max_chars = buflen - 1 < CLI_MAX_LINE_CHARS ? buflen - 1 : CLI_MAX_LINE_CHARS;
    // A recalled history line fills 80 bytes of the buffer.
    ed.fill_len = buflen < CLI_HISTORY_WIDTH ? buflen : CLI_HISTORY_WIDTH;
    buffer[0] = '\0';
    editing_scope scope(ed, prompt);

    for (;;) {
        unsigned char c = 0;
        guard.unlock();
        const int got = console_read_input(&c, 1);
        guard.lock();
        if (got < 0) {
            if (ed_interrupted(ed, prompt) != 0) return -2;
            continue;
        }
        if (got > 0) {
            // End of input: a line being typed still runs, as if Enter had been
            // pressed (a script without a final newline); then nothing more.
            term.input_ended = 1;
            if (ed.len == 0) {
                ed.out.put("\r\n", 2);
                return -1;
            }
            c = KEY_CR;
        }
        const int done = ed_key(ed, c);
        if (done != 0) return done;
    }
}
