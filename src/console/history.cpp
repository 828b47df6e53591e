// history: the ring of entered lines, and the file that keeps it between runs.
#include "history.h"

#include <ctype.h>
#include <string.h>

#include "line_editor.h"
#include "osfile.h"
#include "output.h"

// Lays each line out column-wise, character i of the entry at command_history[i][entry]; a line
// cut to the width keeps no NUL, which entry() tolerates by stopping at the width.
void HistoryRing::store(const char *line, int len_with_nul)
{
    const int entry = write_pointer;
    for (int i = 0; i < len_with_nul && i < CLI_HISTORY_WIDTH; i++)
        command_history[i][entry] = (unsigned char)line[i];
    // After entry 19 the next line goes to entry 0, overwriting the oldest. Setting read_pointer
    // here means the first step -1 lands on the newest line.
    write_pointer = (entry + 1) % CLI_HISTORY_LINES;
    read_pointer = write_pointer;
}

void HistoryRing::step(int step)
{
    // Adding CLI_HISTORY_LINES keeps the sum non-negative for step -1: from entry 0 it gives (0 -
    // 1 + 20) % 20 = 19.
    read_pointer = (read_pointer + step + CLI_HISTORY_LINES) % CLI_HISTORY_LINES;
}

int HistoryRing::entry(int index, char *buffer, int max_chars) const
{
    int n = 0;
    // Stops at the first NUL, the width or max_chars; buffer is not terminated, so the returned
    // count is its only length.
    while (n < max_chars && n < CLI_HISTORY_WIDTH && command_history[n][index] != 0) {
        buffer[n] = (char)command_history[n][index];
        n++;
    }
    return n;
}

int HistoryRing::recalled(char *buffer, int max_chars) const
{
    return entry(read_pointer, buffer, max_chars);
}

// A history file holds at most the ring's lines of at most 79 characters.
#define HISTORY_FILE_MAX (CLI_HISTORY_LINES * (CLI_MAX_LINE_CHARS + 1))

static int history_ignored(const char *path, const char *why)
{
    out_diag("History file %s ignored: %s", path, why);
    return -1;
}

int cli_history_load(const char *path)
{
    char text[HISTORY_FILE_MAX + 1];
    unsigned len = 0;
    // text has one byte more than the read allows, so the terminator written after the checks
    // always fits.
    int rc = OS_ReadSmallFile(path, text, HISTORY_FILE_MAX, &len);
    if (rc == 1) return 1;
    if (rc == -1) return history_ignored(path, "it cannot be read");
    if (rc == -2) return history_ignored(path, "it is too long");
    // Only what the editor can have stored: lines of printable characters.
    int lines = 0, line_len = 0;
    // The whole file is checked before the ring is cleared, so an ignored file leaves the current
    // history as it was.
    for (unsigned i = 0; i < len; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c == '\n') {
            lines++;
            line_len = 0;
        } else if (!isprint(c)) {
            return history_ignored(path, "it is not a text of history lines");
        } else if (++line_len > CLI_MAX_LINE_CHARS) {
            return history_ignored(path, "a line is too long");
        }
    }
    // A last line without a newline still counts toward the limit.
    if (line_len > 0) lines++;
    if (lines > CLI_HISTORY_LINES) return history_ignored(path, "it is too long");

    HistoryRing &ring = line_editor().history;
    ring.clear();
    text[len] = '\0';
    for (char *line = text; *line != '\0';) {
        size_t n = strcspn(line, "\n");
        char *next = line + n + (line[n] == '\n' ? 1 : 0);
        line[n] = '\0';
        // Empty lines are skipped: "ls\n\npwd" stores two entries.
        if (n > 0) ring.store(line, (int)n + 1);
        line = next;
    }
    return 0;
}

int cli_history_save(const char *path)
{
    // Oldest first: the ring from the entry written next onwards.
    char text[HISTORY_FILE_MAX];
    unsigned len = 0;
    const HistoryRing &ring = line_editor().history;
    // Each entry adds at most 79 characters and a newline, so 20 entries fill text exactly.
    for (int i = 0; i < CLI_HISTORY_LINES; i++) {
        const int n = ring.entry((ring.write_pointer + i) % CLI_HISTORY_LINES, text + len,
                                 CLI_MAX_LINE_CHARS);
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
