// osproc: processes, pipes and the few file-system and terminal questions of
// the command line: whether a stream is a terminal, directories for the
// history, stable device names, worker processes of a fleet run and the
// signals that stop them.
#pragma once

// --- Terminal and files ------------------------------------------------------------
// Non-zero when standard input (or standard output) is a terminal.
int OS_StdinIsTerminal(void);
int OS_StdoutIsTerminal(void);
// Creates path and its missing parents with the given mode; 0 when the
// directory exists afterwards, -1 otherwise.
int OS_MakeDirs(const char *path, unsigned mode);
// The file a path names after following every symbolic link (a
// /dev/serial/by-id name gives its /dev/tty device); 0 on success, -1 when the
// path does not exist or out is too small.
int OS_ResolvePath(const char *path, char *out, unsigned size);
// Non-zero when path names a file this process can read.
int OS_CanRead(const char *path);
// Seconds of a monotonic clock, with fractions.
double OS_Seconds(void);

// --- Child processes -----------------------------------------------------------------
typedef struct {
    int pid;
    int out_fd;    // the child's standard output, read end, non-blocking
    int err_fd;    // its standard error, read end, non-blocking
    int status_fd; // its descriptor 3, read end, non-blocking
    int note_fd;   // its descriptor 4, read end, non-blocking
} OS_Child_t;

// Starts a worker: a copy of this process (fork, no new program) in a
// process group of its own, so that a Ctrl-C at the terminal reaches only
// this process, which decides what to stop. The worker's standard input is
// /dev/null; its stdout, stderr and descriptors 3 and 4 are pipes to the caller; it
// ends when this process dies, and has this process's stop handling undone.
// Returns 1 in the worker, 0 in the caller, -1 on failure.
int OS_ForkChild(OS_Child_t *child);
// Threads of this process now, this one included; 0 when unknown.
int OS_ThreadCount(void);
// For tests: called in the caller of OS_ForkChild just before each fork (null for none).
void OS_SetForkHook(void (*hook)(void));
// Ends a worker at once with status, after flushing its standard streams:
// none of the parent's exit handlers run twice.
void OS_ExitNow(int status);
// Reads what is there: > 0 bytes read, 0 at end of stream, -1 when nothing is
// waiting now.
int OS_ReadSome(int fd, void *buf, unsigned size);
void OS_CloseFd(int fd);
// Waits up to timeout_ms for any of fds (negative entries are skipped) to be
// readable or closed, for a child to end, or for a stop signal; returns at
// once when one is there. ready (count entries, or null) says which fds are.
void OS_WaitReadable(const int *fds, int count, int timeout_ms, unsigned char *ready);
// 1 when the child ended (its exit status in *status, 128 + signal number
// when a signal ended it), 0 while it runs, -1 on error. Does not block.
int OS_ChildReap(int pid, int *status);
// Any child that ended: its pid (its status in *status as above), 0 when none
// has ended, -1 when there are no children. Does not block.
int OS_ReapAny(int *status);
// Asks the child's whole process group to end (SIGTERM), or ends it at once (SIGKILL).
void OS_ChildTerminate(int pid, int at_once);

// In a worker: writes text to descriptor 3, the pipe its parent reads the
// worker's result from. 0 when written.
int OS_ReportToParent(const char *text);
// In a worker (or a process it forked): writes text to descriptor 4, the pipe
// of passing notes on what it is doing. Never waits: a note that does not fit
// into the pipe now is dropped, as a later one supersedes it. 0 when written.
int OS_NoteToParent(const char *text);

// --- Stop signals of the parent -------------------------------------------------------
// From now on Ctrl-C, SIGTERM and SIGHUP only mark a stop, which OS_StopSignal
// reports and which wakes OS_WaitReadable; a child that ends wakes it too.
void OS_CatchStopSignals(void);
// The signal number of the first stop signal caught, 0 when none.
int OS_StopSignal(void);
