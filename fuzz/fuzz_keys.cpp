// fuzz_keys: key bytes through the line editor: printable keys, Backspace (BS
// and DEL), TAB and Insert, Home/End/Delete, Ctrl-A/E/U/K/D, cursor and history
// keys and every other escape sequence, Ctrl-C, the 79-character limit with
// its bell and the end of input, into a line buffer of any size. Besides
// memory safety it checks what a user would see: every line handed on is
// printable text that fits the buffer, and the screen row the editor drew
// (as a terminal shows it) reads the prompt, then exactly that line.
//
// Input: buffer size (0: the command loop's 255), mode (bit 0: start in
// overwrite mode), then the keys; 0x03 is Ctrl-C.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "interpreter.h"
#include "standin.h"
#include "terminal.h"

namespace
{

const char k_prompt[] = "imx > ";
const int k_max_line = 79;

// A terminal's view of one row: the editor writes only printable bytes,
// backspace, the bell, CR and LF.
struct screen_t {
    std::string row; // the row being drawn
    size_t col = 0;
    std::string last_row; // the row finished by the latest LF
} screen;

void fail(const char *what, const std::string &detail)
{
    standin_fail("fuzz_keys: %s [%s]", what, detail.c_str());
}

void screen_write(const void *buf, unsigned len)
{
    const unsigned char *b = static_cast<const unsigned char *>(buf);
    for (unsigned i = 0; i < len; i++) {
        const unsigned char c = b[i];
        if (c == '\r') {
            screen.col = 0;
        } else if (c == '\n') {
            screen.last_row = screen.row;
            screen.row.clear();
        } else if (c == '\b') {
            if (screen.col > 0) screen.col--;
        } else if (c == '\a') {
            // The bell of a full line moves nothing.
        } else if (isprint(c)) {
            if (screen.col >= screen.row.size()) screen.row.resize(screen.col, ' ');
            if (screen.col == screen.row.size())
                screen.row.push_back((char)c);
            else
                screen.row[screen.col] = (char)c;
            screen.col++;
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "0x%02X", c);
            fail("the editor wrote a control byte to the terminal", hex);
        }
    }
}

void check_line(const char *buffer, int buflen, int ret)
{
    if (ret < 1 || ret > buflen) fail("line length outside the buffer", std::to_string(ret));
    if (buffer[ret - 1] != '\0' || strlen(buffer) != (size_t)(ret - 1))
        fail("line not terminated where its length says", std::to_string(ret));
    if (ret - 1 > k_max_line) fail("line longer than the editor's limit", buffer);
    for (int i = 0; i < ret - 1; i++)
        if (!isprint((unsigned char)buffer[i]))
            fail("unprintable byte in the line", std::to_string((unsigned char)buffer[i]));
    const std::string shown = std::string(k_prompt) + buffer;
    const std::string &row = screen.last_row;
    if (row.compare(0, shown.size(), shown) != 0 ||
        row.find_first_not_of(' ', shown.size()) != std::string::npos)
        fail("the screen shows another line than the one entered",
             "screen \"" + row + "\", line \"" + buffer + "\"");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) return 0;
    const int buflen = data[0] == 0 ? CLI_LINE_LEN : data[0];
    standin_reset();
    line_editor().history.clear();
    line_editor().overwrite_mode = data[1] & 1;
    screen = screen_t();
    standin_console_input(data + 2, size - 2);
    cli_set_io_hooks(standin_console_read, screen_write);

    // Exactly buflen bytes, so a write past the caller's buffer is caught.
    std::unique_ptr<char[]> buffer(new char[buflen]);
    for (size_t lines = 0; lines <= size; lines++) {
        memset(buffer.get(), 0x5A, (size_t)buflen);
        const int ret = line_editor_read(k_prompt, buffer.get(), buflen);
        if (ret < 0) return 0;
        check_line(buffer.get(), buflen, ret);
    }
    fail("the editor kept returning lines after its input ended", "");
    return 0;
}
