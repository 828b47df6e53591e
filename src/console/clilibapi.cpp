// clilibapi: the terminal byte stream, the line editor with its history, text
// output with CR LF line ends, and the interpreter's start-up.
#include "clilibapi.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "oslite.h"

fat_t the_fat;
int overwrite_mode = 0;
unsigned char each_line[200];

static cli_read_byte_fn hook_read = NULL;
static cli_write_fn hook_write = NULL;
// Set once the input has ended, so that later reads return at once.
static int input_ended = 0;

// Longest piece io_write_uart writes at a time: with its CR LF it fills each_line.
#define PIECE_LEN 197
// Longest line the editor accepts.
#define MAX_LINE_CHARS 79

enum { KEY_BS = 8, KEY_TAB = 9, KEY_LF = 10, KEY_CR = 13, KEY_ESC = 27, KEY_DEL = 127 };

void cli_set_io_hooks(cli_read_byte_fn read_byte, cli_write_fn write_bytes)
{
    hook_read = read_byte;
    hook_write = write_bytes;
    input_ended = 0;
    cli_set_terminal(io_read, io_write);
}

int loc_uart_write(const void *Buffer, unsigned ToWrite)
{
    if (hook_write != NULL) {
        hook_write(Buffer, ToWrite);
        return 0;
    }
    // Command handlers write with printf; whatever they left in the stdio buffer
    // belongs before these bytes.
    fflush(stdout);
    OS_ConsoleWrite(Buffer, ToWrite);
    return 0;
}

int loc_uart_read(void *Buffer, unsigned ToRead)
{
    unsigned char *bytes = (unsigned char *)Buffer;
    for (unsigned i = 0; i < ToRead; i++) {
        int got = hook_read != NULL ? hook_read(&bytes[i]) : OS_ConsoleReadByte(&bytes[i]);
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
} // namespace

static void store_history(const char *line, int len_with_nul)
{
    int entry = the_fat.write_pointer;
    for (int i = 0; i < len_with_nul && i < CLI_HISTORY_WIDTH; i++)
        the_fat.command_history[i][entry] = (unsigned char)line[i];
    the_fat.write_pointer = (entry + 1) % CLI_HISTORY_LINES;
    the_fat.read_pointer = the_fat.write_pointer;
}

int io_read_uart(const char *prompt, char *buffer, int buflen)
{
    if (input_ended) return -1;
    // A Ctrl-C that stopped the last statement is used up: it must not also
    // throw away the line about to be typed.
    OS_ClearInterrupt();
    loc_uart_write(prompt, (unsigned)strlen(prompt));

    // Room for a line: 79 characters, or less when the caller's buffer is smaller.
    const int max_chars = buflen - 1 < MAX_LINE_CHARS ? buflen - 1 : MAX_LINE_CHARS;
    // A recalled history line fills 80 bytes of the buffer.
    const int fill_len = buflen < CLI_HISTORY_WIDTH ? buflen : CLI_HISTORY_WIDTH;
    int cnt = 0, cnt_pos = 0;
    // 0 normal, 1 after ESC, 2 after ESC [, 3 inside the number of ESC [ n ~
    int double_key = 0;
    int key_number = 0;
    if (buflen <= 0) return 0;
    buffer[0] = '\0';

    for (;;) {
        unsigned char c = 0;
        int got = loc_uart_read(&c, 1);
        if (got < 0) {
            // Ctrl-C at the prompt: drop the line and start afresh.
            OS_ClearInterrupt();
            loc_uart_write("\r\n", 2);
            loc_uart_write(prompt, (unsigned)strlen(prompt));
            cnt = cnt_pos = 0;
            double_key = 0;
            buffer[0] = '\0';
            continue;
        }
        if (got > 0) {
            // End of input: a line being typed still runs, as if Enter had been
            // pressed (a script without a final newline); then nothing more.
            input_ended = 1;
            if (cnt == 0) {
                loc_uart_write("\r\n", 2);
                return -1;
            }
            c = KEY_CR;
        }
        if (c == 0) continue; // NUL bytes are noise on a serial line; ignored

        screen_out out;

        if (isprint(c) && double_key == 0 && cnt < max_chars) {
            if (cnt_pos == cnt) {
                buffer[cnt_pos++] = (char)c;
                cnt++;
                out.put((char)c);
            } else if (!overwrite_mode) {
                memmove(buffer + cnt_pos + 1, buffer + cnt_pos, (size_t)(cnt - cnt_pos));
                buffer[cnt_pos] = (char)c;
                cnt++;
                out.put(buffer + cnt_pos, cnt - cnt_pos);
                out.repeat(KEY_BS, cnt - cnt_pos - 1);
                cnt_pos++;
            } else {
                buffer[cnt_pos++] = (char)c;
                out.put((char)c);
            }
        }

        if (c == KEY_CR || c == KEY_LF) {
            buffer[cnt] = '\0';
            cnt++;
            out.put("\r\n", 2);
            if (cnt > 1) store_history(buffer, cnt);
            return cnt;
        }

        if (c == KEY_BS && cnt > 0 && cnt_pos > 0) {
            if (cnt_pos == cnt) {
                out.put("\b \b", 3);
            } else {
                memmove(buffer + cnt_pos - 1, buffer + cnt_pos, (size_t)(cnt - cnt_pos));
                buffer[cnt - 1] = ' ';
                out.put(KEY_BS);
                out.put(buffer + cnt_pos - 1, cnt - cnt_pos + 1);
                out.repeat(KEY_BS, cnt - cnt_pos + 1);
            }
            cnt--;
            cnt_pos--;
        }

        // Linux terminals send DEL for the Backspace key: at the end of the
        // line, where deleting under the cursor has nothing to delete, it
        // erases the character before the cursor instead.
        if (c == KEY_DEL && cnt_pos == cnt && cnt > 0) {
            out.put("\b \b", 3);
            cnt--;
            cnt_pos--;
        } else if (c == KEY_DEL && cnt_pos < cnt) {
            memmove(buffer + cnt_pos, buffer + cnt_pos + 1, (size_t)(cnt - cnt_pos - 1));
            buffer[cnt - 1] = ' ';
            out.put(buffer + cnt_pos, cnt - cnt_pos);
            out.repeat(KEY_BS, cnt - cnt_pos);
            cnt--;
        }

        if (c == KEY_TAB) overwrite_mode = !overwrite_mode;

        if (double_key == 3) {
            // ESC [ n ~ (Delete, Home, End... on Linux terminals): swallowed
            // whole; ESC [ 3 ~ is the Delete key.
            if (c >= '0' && c <= '9') {
                key_number = key_number * 10 + (c - '0');
                if (key_number > 99) key_number = 99;
            } else {
                double_key = 0;
                if (c == '~' && key_number == 3 && cnt_pos < cnt) {
                    memmove(buffer + cnt_pos, buffer + cnt_pos + 1, (size_t)(cnt - cnt_pos - 1));
                    buffer[cnt - 1] = ' ';
                    out.put(buffer + cnt_pos, cnt - cnt_pos);
                    out.repeat(KEY_BS, cnt - cnt_pos);
                    cnt--;
                }
            }
        } else if (double_key == 2) {
            double_key = 0;
            if (c == 'A' || c == 'B') {
                if (c == 'A')
                    the_fat.read_pointer = the_fat.read_pointer == 0 ? CLI_HISTORY_LINES - 1
                                                                     : the_fat.read_pointer - 1;
                else
                    the_fat.read_pointer = the_fat.read_pointer == CLI_HISTORY_LINES - 1
                                               ? 0
                                               : the_fat.read_pointer + 1;
                out.repeat(' ', cnt - cnt_pos);
                for (int i = 0; i < cnt; i++)
                    out.put("\b \b", 3);
                // A recalled entry shows at most 78 of its characters.
                int entry = the_fat.read_pointer;
                int len = 0;
                while (len < 78 && len < max_chars && the_fat.command_history[len][entry] != 0) {
                    buffer[len] = (char)the_fat.command_history[len][entry];
                    len++;
                }
                memset(buffer + len, 0, (size_t)(fill_len - len));
                cnt = cnt_pos = len;
                out.put(buffer, len);
            } else if (c == 'D') {
                if (cnt_pos > 0) {
                    cnt_pos--;
                    out.put(KEY_BS);
                }
            } else if (c == 'C') {
                if (cnt_pos < cnt) {
                    out.put(buffer[cnt_pos]);
                    cnt_pos++;
                }
            } else if (c >= '0' && c <= '9') {
                double_key = 3;
                key_number = c - '0';
            }
        }

        if (double_key == 1) double_key = c == '[' ? 2 : 0;

        if (c == KEY_ESC) double_key = 1;

        if (cnt >= buflen) return cnt;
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

int io_read(const char *prompt, char *buffer, int buflen)
{
    return io_read_uart(prompt, buffer, buflen);
}

int io_write(const char *buffer)
{
    io_write_uart(buffer);
    return 0;
}

int cli_setup(void)
{
    return 0;
}

int ZuvorovaInit(void)
{
    // Handlers write their results with printf to stdout and with fprintf to
    // stderr; an unbuffered stdout keeps both in the order they were written,
    // also when the two go to one file. This runs before the program's first
    // output, where changing the buffering is allowed.
    setvbuf(stdout, NULL, _IONBF, 0);
    cli_init(cli_setup, 1500, 16);
    cli_set_terminal(io_read, io_write);
    return 0;
}

int ZuvorovaRun(void)
{
    memset(&the_fat, 0, sizeof the_fat);
    input_ended = 0;
    OS_ConsoleOpen();
    cli_run("imx > ", NULL);
    OS_ConsoleRestore();
    return 0;
}

// --- Script runs, failures, exit status, lasting history ---------------------
// First forms, to be completed with the console work: the script run feeds the
// text through the byte hooks, so it still shows prompt and echo.

static const char *text_source = NULL;
static size_t text_pos = 0;
static int failures = 0;

static int text_read_byte(unsigned char *c)
{
    if (text_source == NULL || text_source[text_pos] == '\0') return 0;
    *c = (unsigned char)text_source[text_pos++];
    return 1;
}

static void stdout_bytes(const void *buf, unsigned len)
{
    fwrite(buf, 1, len, stdout);
}

int ZuvorovaRunText(const char *text)
{
    text_source = text;
    text_pos = 0;
    cli_set_io_hooks(text_read_byte, stdout_bytes);
    memset(&the_fat, 0, sizeof the_fat);
    cli_run("imx > ", NULL);
    cli_set_io_hooks(NULL, NULL);
    text_source = NULL;
    return 0;
}

int cli_failure_count(void)
{
    return failures;
}

void cli_note_failure(void)
{
    failures++;
}

int cli_exit_status(void)
{
    return -1;
}

int cli_history_load(const char *path)
{
    (void)path;
    return 1;
}

int cli_history_save(const char *path)
{
    (void)path;
    return -1;
}
