// End-to-end test support: the board simulator as a child process, the tool run on a
// script or on a pseudo-terminal, a raw UDP peer, an FTP server, and byte and text helpers.
//
// Every e2e executable runs in its own network namespace (e2e_main.cpp), so tests may
// bind the fixed ports 3100, 30003 and 21 on loopback freely.
//
//   Bytes               a message or payload: std::vector<unsigned char>
//   hex(v)              bytes as "A5 0A AF 00" (upper case, single blanks), as the sim logs them
//   hx(v)               bytes as contiguous hex "A50AAF00", as the sim's --reply takes them
//   bytes("A50AAF00")   hex text to bytes; blanks are ignored ("A5 0A AF 00" works too)
//   frame(fn, payload)  one protocol message: A5, fn, checksum, length, payload
//   payload_of(msg)     what follows the 4-byte header of a message (empty for a shorter one)
//   checksum_ok(msg)    whether byte 2 is the sum of all other bytes modulo 256
//   split_lines(text)   text cut at '\n', each '\r' removed, no empty last line
//   count_of(text, p)   how often p occurs in text, occurrences not overlapping
//   ends_with(text, t)  whether text ends with t
//   in_order(text, ps)  assertion: every piece of ps occurs in text, each after the one before
//   now_ms(), sleep_ms  the monotonic clock in milliseconds; a pause of so many milliseconds
//   SELECT, NO_BOARD, PROMPT  script line selecting the simulator on 127.0.0.1; the tool's
//                       refusal when no board is selected; its prompt
//   SimProcess          orvel-sim started with arguments; its first stdout line, its stderr
//                       lines, the requests it logged ("rx FN: ..."), waiting for requests
//   payloads(sim, fn)   the payloads of the requests of function fn the simulator logged
//   ToolResult          stdout, stderr, exit status and time-out flag of one orvel-test run
//   run_tool(script)    orvel-test with the script on stdin (a pipe), killed at the time-out
//   no_sanitizer_report(err)  assertion: no AddressSanitizer, LeakSanitizer or UBSan report
//   ran_with_status(r, n)  assertion: the run ended by itself, with status n and no sanitizer
//                       report; ran_cleanly(r) is ran_with_status(r, 0)
//   run_expect(script, n)  run_tool whose result must pass ran_with_status(r, n), or the test
//                       fails; run_ok(script) is run_expect(script, 0)
//   PtyTool             orvel-test (with options) on a pseudo-terminal (stdin/stdout),
//                       stderr on a pipe
//   UdpPeer             a UDP socket bound on loopback, to play the tool's or the board's side
//   TempDir             a fresh directory under /tmp, removed with its contents at the end
//   FtpServer           Debian's pyftpdlib on 127.0.0.1:21 with the board's account
//   UploadScene         the board's FTP tree and a firmware image in a TempDir
//   random_text(n, seed)  n pseudo-random bytes, the same for the same seed
//   file_content(path)  a file's whole content ("" when it cannot be read)
//   file_size(path)     a file's size in bytes, -1 when it does not exist
//   AppCase, run_app_case  one row of a command table: simulator arguments, script, the
//                       requests the simulator must have logged, the text the tool must print
//   case_name           name generator for INSTANTIATE_TEST_SUITE_P: the case's name member
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using Bytes = std::vector<unsigned char>;

std::string hex(const Bytes &v);
std::string hx(const Bytes &v);
Bytes bytes(const char *hex_text);
Bytes frame(int fn, const Bytes &payload = {});
Bytes payload_of(const Bytes &msg);
bool checksum_ok(const Bytes &msg);
std::vector<std::string> split_lines(const std::string &text);
size_t count_of(const std::string &text, const std::string &piece);
bool ends_with(const std::string &text, const std::string &tail);
::testing::AssertionResult in_order(const std::string &text,
                                    const std::vector<std::string> &pieces);
long long now_ms();
void sleep_ms(int ms);

inline constexpr char SELECT[] = "select \"127.0.0.1\"\n";
inline constexpr char NO_BOARD[] = "No board selected\n";
inline const std::string PROMPT = "imx > ";

// orvel-sim from ORVEL_BIN_DIR. The constructor returns once the simulator printed its first
// stdout line ("udp 127.0.0.1:3100", or the pty path with --serial); when that does not
// happen within 5 s it records a test failure and ok() is false. Unless args name
// --reboot-silence, the simulator is started with --reboot-silence 0.
struct SimProcess {
    explicit SimProcess(std::vector<std::string> args = {});
    ~SimProcess();
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    bool ok() const { return started_; }
    std::string first_line;               // pty path with --serial
    std::vector<std::string> log() const; // stderr lines so far
    // Requests logged so far ("rx FN: A5 ..."), all or only those of function fn.
    std::vector<std::vector<unsigned char>> requests(int fn = -1) const;
    // Waits until at least n requests (of fn, or of any function) were logged; false on time-out.
    bool wait_requests(size_t n, int timeout_ms = 5000, int fn = -1) const;
    // Waits until a stderr line containing text appeared; false on time-out.
    bool wait_log(const std::string &text, int timeout_ms = 5000) const;
    void kill_now(); // SIGKILL at once: a board that vanishes
    int stop();      // SIGTERM, then the exit status (128+signal when killed), -1 if none
    pid_t pid() const { return pid_; }

  private:
    void reader();
    pid_t pid_ = -1;
    int out_fd_ = -1, err_fd_ = -1;
    bool started_ = false;
    int status_ = -1;
    std::thread thread_;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<std::string> lines_; // complete stderr lines
    std::string err_part_, out_part_;
    std::vector<std::string> out_lines_;
    bool eof_ = false;
};

std::vector<Bytes> payloads(const SimProcess &sim, int fn);

struct ToolResult {
    std::string out, err;
    int status = -1; // exit code, 128+signal when killed by a signal
    bool timed_out = false;
};

// Runs ORVEL_BIN_DIR/orvel-test with script on stdin (closed after the script), stdout and
// stderr captured separately; extra_env entries are "NAME=value" added to the environment.
ToolResult run_tool(const std::string &script, int timeout_ms = 30000,
                    const std::vector<std::string> &extra_env = {});

// A sanitizer build reports memory and undefined-behaviour faults on stderr, sometimes after
// output that looks right; a normal build shows a crash as a signal status.
::testing::AssertionResult no_sanitizer_report(const std::string &err);
// The run ended by itself with exactly this exit status and no sanitizer report.
::testing::AssertionResult ran_with_status(const ToolResult &r, int status);
::testing::AssertionResult ran_cleanly(const ToolResult &r); // ran_with_status(r, 0)
// run_tool, and a test failure (naming the script) unless ran_with_status(result, status).
ToolResult run_expect(const std::string &script, int status, int timeout_ms = 30000,
                      const std::vector<std::string> &extra_env = {});
ToolResult run_ok(const std::string &script, int timeout_ms = 30000,
                  const std::vector<std::string> &extra_env = {}); // run_expect(script, 0)

// orvel-test on a pseudo-terminal of 80x24: its stdin and stdout are the terminal, its stderr
// a pipe read separately. A background thread collects both.
class PtyTool
{
  public:
    explicit PtyTool(const std::vector<std::string> &extra_env = {},
                     const std::vector<std::string> &args = {});
    ~PtyTool();
    PtyTool(const PtyTool &) = delete;
    PtyTool &operator=(const PtyTool &) = delete;

    bool ok() const { return pid_ > 0; }
    void send(const std::string &bytes); // as typed keys
    // Waits until needle appears in the terminal output after the end of the previous match
    // (or the start); returns all terminal bytes read so far, found or not.
    std::string read_until(const std::string &needle, int timeout_ms = 5000);
    bool wait_err(const std::string &needle, int timeout_ms = 5000); // stderr contains needle
    std::string screen() const;                                      // all terminal bytes so far
    std::string err() const;                                         // all stderr bytes so far
    int wait_exit(int timeout_ms = 5000);                            // exit status, -1 on time-out
    int master_fd() const { return master_; }
    // At the first prompt, selects the board at address and waits for the next prompt.
    void select_board(const std::string &address = "127.0.0.1");
    // The terminal modes the pty had before the tool started (tcgetattr on the master
    // reports the terminal side's modes, so the two can be compared).
    const struct termios &original_termios() const { return orig_; }

  private:
    void reader();
    pid_t pid_ = -1;
    int master_ = -1, err_fd_ = -1;
    struct termios orig_ {
    };
    int status_ = -1;
    bool exited_ = false;
    size_t match_end_ = 0;
    std::thread thread_;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::string screen_, err_;
    bool screen_eof_ = false, err_eof_ = false;
    std::atomic<bool> stop_{false};
};

// A UDP socket bound on loopback (port 0 = any), for raw exchanges with the simulator or for
// playing a board against the tool.
class UdpPeer
{
  public:
    explicit UdpPeer(const char *bind_addr = "127.0.0.1", int port = 0);
    ~UdpPeer();
    UdpPeer(const UdpPeer &) = delete;
    UdpPeer &operator=(const UdpPeer &) = delete;

    bool ok() const { return fd_ >= 0; }
    int port() const;
    bool send_to(const char *addr, int port, const std::vector<unsigned char> &data);
    // One datagram, or false after timeout_ms. from_addr/from_port receive the sender.
    bool recv(std::vector<unsigned char> &out, int timeout_ms, std::string *from_addr = nullptr,
              int *from_port = nullptr);

  private:
    int fd_ = -1;
};

// A fresh directory /tmp/orvel-e2e-XXXXXX (path empty when it could not be made), removed
// with everything in it at the end.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string path;
};

// Debian's pyftpdlib (/usr/bin/python3) serving root on 127.0.0.1:21 with the board's account
// root/vtpk: the tool must work with a board whose password was never changed. A rate above 0
// throttles uploads to that many bytes/s, so that a test can strike mid-transfer. The
// constructor returns once the server accepts connections (ready()) or after 5 s.
class FtpServer
{
  public:
    explicit FtpServer(const std::string &root, int rate = 0);
    ~FtpServer() { kill_now(SIGKILL); }
    FtpServer(const FtpServer &) = delete;
    FtpServer &operator=(const FtpServer &) = delete;

    bool ready() const { return ready_; }
    // SIGKILL: the server vanishes, the kernel resets its connections.
    // SIGSTOP: it stops answering, its connections stay open.
    void kill_now(int sig);

  private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

// The board's FTP tree (with its /management folder) and a firmware image named image_name
// holding content, in a fresh directory: served is the FTP root, stored is where the upload
// lands. ok is false when the tree could not be made.
struct UploadScene {
    explicit UploadScene(const std::string &content, const std::string &image_name = "fw.bin");
    TempDir dir;
    std::string served, image, stored;
    bool ok = false;
    // Waits until at least bytes of the upload have landed; false after timeout_ms.
    bool wait_stored(long long bytes, int timeout_ms = 10000) const;
};

std::string random_text(size_t n, unsigned seed);
std::string file_content(const std::string &path);
long long file_size(const std::string &path);

// A table case's name in test listings and as its test name (a case type with a name member).
template <class Case> std::string case_name(const ::testing::TestParamInfo<Case> &info)
{
    return info.param.name;
}

// One row of an app-group table: orvel-sim with sim_args, orvel-test on SELECT and the script
// (the script alone with no_select()), then what the simulator logged, the tool printed and
// its exit status (0 unless exits() says otherwise).
// Every text is compared exactly, line ends included. Built with its setters, e.g.
//   AppCase("GfastencScalesBack").sim({"--reply", "39=..."}).type("gfastenc 2\n")
//       .sends(39, {{2}}).out({"10 = get fast encode mux(2) ...\n"})
struct AppCase {
    struct Sent {
        int fn;
        bool exact; // payloads are the whole list; otherwise only its count
        std::vector<Bytes> payloads;
        size_t count;
    };
    struct Count {
        std::string piece;
        size_t n;
    };

    explicit AppCase(const char *case_name) : name(case_name) {}
    AppCase &sim(std::vector<std::string> args);
    AppCase &no_select();
    AppCase &type(std::string text);
    AppCase &timeout(int ms);
    AppCase &exits(int status); // the tool's exit status (0 unless set)
    // The payloads of every request of function fn, in order, exactly.
    AppCase &sends(int fn, std::vector<Bytes> payloads);
    // How many requests of function fn, whatever their payloads.
    AppCase &sends_count(int fn, size_t n);
    // No request of any function that sends() or sends_count() does not name.
    AppCase &sends_nothing_else();
    AppCase &out(std::vector<std::string> pieces); // each after the one before on stdout
    AppCase &err(std::vector<std::string> pieces); // the same on stderr
    AppCase &out_lacks(std::vector<std::string> pieces);
    AppCase &err_lacks(std::vector<std::string> pieces);
    AppCase &out_count(std::string piece, size_t n); // occurrences, not overlapping
    AppCase &err_count(std::string piece, size_t n);
    AppCase &err_is(std::string text); // the whole of stderr

    std::string name;
    std::vector<std::string> sim_args;
    bool select = true;
    std::string script;
    int timeout_ms = 30000;
    int exit_status = 0;
    std::vector<Sent> sent;
    bool nothing_else = false;
    std::vector<std::string> out_pieces, err_pieces, out_absent, err_absent;
    std::vector<Count> out_counts, err_counts;
    bool whole_err = false;
    std::string err_text;
};

void PrintTo(const AppCase &c, std::ostream *os);

// Runs the case: the simulator, the tool (which must end cleanly), then every check.
void run_app_case(const AppCase &c);
