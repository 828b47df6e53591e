// history: the ring of the lines entered at the prompt, and its file.
//
//   HistoryRing        the last 20 lines, recalled with Up and Down
//   cli_history_load/cli_history_save  the line editor's ring from and to a file
#pragma once

#define CLI_HISTORY_LINES 20
#define CLI_HISTORY_WIDTH 80
// Longest line the editor accepts, and so the longest the history holds.
#define CLI_MAX_LINE_CHARS 79

struct HistoryRing {
    int write_pointer = 0; // entry the next entered line goes to
    int read_pointer = 0;  // entry last recalled
    unsigned char command_history[CLI_HISTORY_WIDTH][CLI_HISTORY_LINES] = {}; // [character][entry]

    void clear() { *this = HistoryRing(); }
    // Stores a line (len_with_nul bytes, cut to the width) as the newest
    // entry; recalling starts again after it.
    void store(const char *line, int len_with_nul);
    // Moves the recall position one entry back (step -1) or on (+1).
    void step(int step);
    // Copies at most max_chars characters of the entry at the recall
    // position; returns how many.
    int recalled(char *buffer, int max_chars) const;
    // Characters of an entry, at most max_chars, into buffer; returns how many.
    int entry(int index, char *buffer, int max_chars) const;
};

// The line editor's ring and a file, one line per entry, oldest first. load:
// 0 loaded, 1 no such file, -1 ignored (unreadable, too long, or binary; one
// line on stderr says so). save: 0 saved (file mode 0600, directories made
// as needed), -1 failed (one line says so).
int cli_history_load(const char *path);
int cli_history_save(const char *path);
