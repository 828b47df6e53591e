// line_editor: the prompt's line editor (editing keys, insert and overwrite,
// history recall), and notices drawn above the line being typed.
//
//   LineEditor         the editor's state: history ring, mode, the line being typed
//   line_editor()      the editor in use
//   line_editor_read   prompt, editing keys, history; one line out
//   cli_notice         a line from another thread, shown above the line being typed
#pragma once

#include <mutex>

#include "history.h"

struct EditedLine;

struct LineEditor {
    HistoryRing history;
    int overwrite_mode = 0; // 0 insert, 1 overwrite; TAB and Insert toggle it
    // The line being typed at the prompt, so that a notice from another thread
    // can be shown above it. The editor holds the lock while it handles a key
    // and lets go of it while it waits for the next one.
    std::mutex lock;
    EditedLine *editing = nullptr;
    const char *editing_prompt = "";

    // Empty history, insert mode.
    void reset();
};

LineEditor &line_editor();

// Returns the line's length plus one (1 for an empty line), -1 at end of input
// when no character of a line was typed, or -2 when Ctrl-C dropped a body
// being typed. A line cut short by the end of input is delivered as if Enter
// had been pressed; the next call then returns -1 at once. Ctrl-C drops the
// typed line and prompts again.
int line_editor_read(const char *prompt, char *buffer, int buflen);

// Shows text as a line of its own from any thread. While a line is being typed
// at the prompt it goes above that line, which is drawn again as it was;
// otherwise to stderr as a note. Either way the log gets it.
void cli_notice(const char *text);
