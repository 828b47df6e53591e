// app_cache: the board's records as the commands last read them.
//
//   BoardCache<T, N> - N records read with one device operation; a failed
//                      read leaves an entry as it was, a setter edits one and
//                      sends it back whole
#pragma once

#include <array>

#include "board.h"

// The selected board, which every cache reads (defined with the session).
Board &session_board();
// The line of a setter that sends nothing because the entry could not be read.
void say_not_read(const char *command, const char *what, int index);

template <class T, int N> class BoardCache
{
  public:
    typedef Result<T> (Board::*Reader)(int index);

    // what names an entry in the refusal line ("settings of interface").
    BoardCache(Reader read, const char *what) : read_(read), what_(what) {}

    // Refreshes entry index from the board; the board's answer, which is in
    // the entry only when ok(). An index outside the cache sends nothing.
    Result<T> fetch(int index)
    {
        Result<T> r;
        if (index < 0 || index >= N) return r;
        r = (session_board().*read_)(index);
        // The entry only ever holds what the board said.
        if (r.ok()) entries_[index] = r.value;
        return r;
    }

    // The setters send back the board's whole record with their own fields
    // changed: without the board's current record they would write values
    // nobody read, so they send nothing.
    bool refresh_failed(const char *command, int index)
    {
        if (fetch(index).ok()) return false;
        say_not_read(command, what_, index);
        return true;
    }

    T &operator[](int index) { return entries_[index]; }

  private:
    Reader read_;
    const char *what_;
    std::array<T, N> entries_{};
};
