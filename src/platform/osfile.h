// osfile: the file operations of the console: standard input read in blocks
// (piped scripts), and small files read and written whole (the history).
//
//   OS_ReadInput        reads up to len bytes of standard input, waiting for some
//   OS_ReadSmallFile    reads a whole file that is not longer than a limit
//   OS_WriteFileAtomic  replaces a file in one step, with a mode, making its directory
#pragma once

// > 0 bytes read, 0 at end of input (or a read error), -1 when Ctrl-C
// interrupted the wait.
int OS_ReadInput(void *buf, unsigned len);

// 0 with the content in buf and its length in *len; 1 when there is no such
// file; -1 when it cannot be read (or is not a regular file); -2 when it is
// longer than max bytes.
int OS_ReadSmallFile(const char *path, char *buf, unsigned max, unsigned *len);

// Writes len bytes to a new file beside path, with the given mode, and
// renames it over path, so that a reader sees the old or the new content,
// never a part. Missing directories of path are made (mode 0700). 0 on
// success, -1 otherwise (path is then unchanged).
int OS_WriteFileAtomic(const char *path, const void *data, unsigned len, unsigned mode);
