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

// --- Worker processes ----------------------------------------------------------------
// A board's descriptors, as its parent reads them.
typedef struct {
    int pid;       // the worker that runs the board
    int out_fd;    // the board's standard output, read end, non-blocking
    int err_fd;    // its standard error, read end, non-blocking
    int status_fd; // its descriptor 3, read end, non-blocking
    int note_fd;   // its descriptor 4, read end, non-blocking
} OS_Child_t;

// A worker of a fleet: a copy of this process (fork, no new program) in a
// process group of its own, so that a Ctrl-C at the terminal reaches only
// this process, which decides what to stop. It runs many boards, one after
// another, each on descriptors the caller hands it: forking once per board
// costs the kernel more than most boards' whole run. Its standard input is
// /dev/null, its stdout, stderr and descriptors 3 and 4 are /dev/null until a
// board comes; it ends when this process dies, and has this process's stop
// handling undone.
typedef struct {
    int pid;
    int channel; // the caller's end: boards go out, their exit statuses come back
} OS_Worker_t;
// Returns 1 in the worker, 0 in the caller, -1 on failure.
int OS_ForkWorker(OS_Worker_t *worker);
// In the caller: makes a board's four pipes (their read ends in *child,
// child->pid the worker's) and hands their write ends
// to the worker with the board's number. 0 when handed over, -1 otherwise.
int OS_HandBoard(const OS_Worker_t *worker, int board, OS_Child_t *child);
// In the caller: the exit status a worker sent for its board, once the
// channel is readable: 1 with *status, 0 when it has not come whole yet, -1
// when the worker closed the channel (it ended).
int OS_BoardStatus(int channel, int *status);
// In a worker: waits for the next board and puts its descriptors on 1 to 4.
// 1 with the board's number in *board; 0 when the caller has no more (it
// closed the channel), -1 on error.
int OS_TakeBoard(int channel, int *board);
// In a worker: the board's run is over. Flushes the standard streams, puts
// /dev/null on descriptors 1 to 4, so that the caller sees the end of each of
// the board's pipes before its status, then sends status. 0 when sent.
int OS_BoardDone(int channel, int status);
// Threads of this process now, this one included; 0 when unknown.
int OS_ThreadCount(void);
// For tests: called in the caller of OS_ForkWorker just before each fork (null for none).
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
// Any child that ended: its pid (its exit status in *status, 128 + signal
// number when a signal ended it), 0 when none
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
