// oslite: the operating-system services the rest of the tool uses, so that
// no other module calls the OS directly (sleep, clock, lock, tasks, console).
#pragma once

typedef unsigned int U32;
typedef void *(*OS_TaskFunc_t)(void *);
typedef struct os_task_imp *OS_Task_t;           // a running background task
typedef struct os_semaphore_imp *OS_Semaphore_t; // counting semaphore used as a lock

// Sleeps ms milliseconds; 0 yields the processor.
void OS_MSleep(unsigned int ms);
// Milliseconds from a monotonic clock; only differences of two readings matter.
unsigned int OS_MonotonicMs(void);
// Seconds since the epoch, with fractions (the wall clock: for durations a
// script measures and timestamps it prints).
double OS_WallClock(void);
// The computer's local time now, broken down; false when it cannot be read.
struct tm;
bool OS_LocalTime(struct tm *out);

// Writes the wall-clock time of day as "HH:MM:SS.mmm" (local time) into
// buf (at least 13 bytes); returns buf. For trace lines.
char *OS_TimeStamp(char *buf, unsigned size);

// --- Deadlines ---------------------------------------------------------------
// The end of a wait on OS_MonotonicMs. Every wait and poll loop measures its
// time with one of these: differences of readings stay right across the
// clock's wrap, and a loop woken early by a signal simply waits what is left.
typedef struct {
    unsigned int start; // OS_MonotonicMs when the wait began
    unsigned int ms;    // its length
} OS_Deadline_t;

inline OS_Deadline_t OS_DeadlineIn(unsigned int ms)
{
    OS_Deadline_t d = {OS_MonotonicMs(), ms};
    return d;
}
// Milliseconds gone since the wait began.
inline unsigned int OS_DeadlineElapsed(OS_Deadline_t d)
{
    return OS_MonotonicMs() - d.start;
}
// Milliseconds left, 0 once the deadline is reached.
inline unsigned int OS_DeadlineLeft(OS_Deadline_t d)
{
    unsigned int gone = OS_DeadlineElapsed(d);
    return gone >= d.ms ? 0 : d.ms - gone;
}
// Non-zero once the whole length has passed.
inline int OS_DeadlinePassed(OS_Deadline_t d)
{
    return OS_DeadlineElapsed(d) >= d.ms;
}
// Semaphore with count 1 (free), maximum 100; null on failure.
OS_Semaphore_t OS_AllocSemaphore(void);
// Waits without limit; 0 when obtained, -1 otherwise.
int OS_WaitSemaphore(OS_Semaphore_t Semaphore);
// Releases by one; 0 on success, -1 on failure.
int OS_SetSemaphore(OS_Semaphore_t Semaphore);
// Waits at most ms milliseconds; 0 when obtained, 1 on time-out, -1 on error.
int OS_WaitSemaphoreMS(OS_Semaphore_t Semaphore, unsigned int ms);
// Starts TaskFunc(Param) on a new thread; Priority 1 asks for above normal
// where the system allows it. TaskName is not used. Null on failure.
OS_Task_t OS_TaskCreate(U32 StackSize, char *TaskName, OS_TaskFunc_t TaskFunc, int Priority,
                        void *Param);

// --- Console ---------------------------------------------------------------
// Prepares standard input for the line editor: on a terminal, a raw unechoed
// byte mode (signals kept, so Ctrl-C still raises an interrupt) that is
// restored on every way out (normal exit, SIGQUIT, fatal signals); there
// SIGTERM and SIGHUP end the input (OS_ConsoleReadByte then reports its end,
// and a running statement is interrupted) so the program leaves in order.
// On a pipe, nothing is changed. Installs the Ctrl-C handler. Idempotent.
void OS_ConsoleOpen(void);
// Puts the terminal back into the mode it had before OS_ConsoleOpen.
void OS_ConsoleRestore(void);
// Non-zero while the terminal is in the editor's raw mode.
int OS_ConsoleRawActive(void);
// Reads one byte of standard input: 1 with the byte, 0 at end of input,
// -1 when the read was interrupted by Ctrl-C.
int OS_ConsoleReadByte(unsigned char *c);
// Writes len bytes to standard output, unbuffered; 0 on success.
int OS_ConsoleWrite(const void *buf, unsigned len);
// Non-zero when standard error is a terminal (progress lines are shown only then).
int OS_StderrIsTerminal(void);

// --- Ctrl-C ------------------------------------------------------------------
// Non-zero once Ctrl-C was pressed since the last OS_ClearInterrupt. Long
// running statements and waits poll this and give up when it is set.
int OS_Interrupted(void);
void OS_ClearInterrupt(void);
// For a run of statements (a script, -c texts, piped input): from now on
// Ctrl-C requests the end of the run. The request is never cleared, so
// OS_Interrupted stays non-zero and every later wait gives up at once; a
// second Ctrl-C ends the program at once, killed by the signal.
void OS_StopOnInterrupt(void);
// Non-zero once Ctrl-C requested the end of the run (see OS_StopOnInterrupt).
int OS_StopRequested(void);

// --- Cancellable work -----------------------------------------------------------
// Runs fn(arg) in a child process and waits for it. Library calls that can
// block without end (a board that stops answering mid-transfer) are then
// still stoppable: Ctrl-C kills the child, and so does stall_ms (when not 0)
// passing without fn calling OS_ReportProgress. Returns 0 with fn's result
// (-128 to 127) in *result, -1 when Ctrl-C ended it, -2 when no child could
// be made, -3 when it made no progress for stall_ms.
int OS_RunCancellable(int (*fn)(void *), void *arg, int *result, unsigned int stall_ms = 0);
// Called by fn under OS_RunCancellable whenever its work moved forward.
void OS_ReportProgress(void);
// Zero-filled memory that child processes made later (OS_RunCancellable's
// fn) share with this process: what fn writes there is read here after the
// child ended, also when it was killed. Kept until the process ends; null on
// failure.
void *OS_SharedAlloc(unsigned int size);

// --- Files ---------------------------------------------------------------------
// 0 when path names an existing regular file this process can open for
// reading; otherwise -1 with the reason ("no such file", "not a regular
// file", or the system's text) in why.
int OS_CheckReadableFile(const char *path, char *why, unsigned size);

// --- Additions for tests and orderly shutdown --------------------------------
// Marks Ctrl-C as pressed, exactly as the Ctrl-C handler does.
void OS_SetInterrupt(void);
// Waits for a task to end and releases it; 0 on success, -1 otherwise.
int OS_TaskJoin(OS_Task_t Task);
// Releases a semaphore nobody waits on any more.
void OS_FreeSemaphore(OS_Semaphore_t Semaphore);

// --- Ctrl-C inside a host program ------------------------------------------------
// For a library caller whose host has its own Ctrl-C handler (Python): while
// caught (on non-zero), Ctrl-C only raises the interrupt flag, so a running
// wait ends at once; off puts the host's handler back, and the caller then
// hands the host the Ctrl-C it saw. Not nested.
void OS_CatchInterrupt(int on);
