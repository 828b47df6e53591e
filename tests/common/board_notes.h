// board_notes: the device's notes shown on the output path, as the tool shows
// them, so that a test reads them where a user of the tool would (failures and
// diagnostics on stderr, verbose lines with verbose on).
#pragma once

#include "board.h"
#include "output.h"

inline void show_board_note(BoardNote kind, const char *line)
{
    out_text(kind == BoardNote::Failure      ? OutKind::Failure
             : kind == BoardNote::Diagnostic ? OutKind::Diagnostic
                                             : OutKind::Verbose,
             line);
}

// Set once, before main, in every test program that includes this header.
inline const bool board_notes_shown = (board_set_note_sink(show_board_note), true);
