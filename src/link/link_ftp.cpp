// link firmware transfer: stores an update file in the board's
// update directory over FTP (ftplib), before the install request is sent.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <ftplib.h>

#include "link_internal.h"
#include "oslite.h"
#include "output.h"
#include "socket.h"

// The board's update account. The password is the board's factory setting;
// ORVEL_FTP_PASSWORD overrides it for boards where it was changed. It is
// never printed.
static const char FTP_USER[] = "root";
static const char FTP_DEFAULT_PASSWORD[] = "vtpk";
static const char FTP_PASSWORD_VARIABLE[] = "ORVEL_FTP_PASSWORD";
static const char FTP_UPDATE_DIR[] = "/management/update_files";
static const char FTP_PORT[] = "21";

static const char *ftp_password(void)
{
    const char *password = getenv(FTP_PASSWORD_VARIABLE);
    return password ? password : FTP_DEFAULT_PASSWORD;
}

// The file keeps its name (everything after the last / or \) and lands in
// the update directory; Windows separators become /.
static std::string ftp_remote_path(const char *src_path)
{
    std::string src(src_path);
    size_t sep = src.find_last_of("/\\");
    std::string path = FTP_UPDATE_DIR;
    path += sep == std::string::npos ? "/" + src : src.substr(sep);
    for (char &c : path)
        if (c == '\\') c = '/';
    return path;
}

// --- Progress line ------------------------------------------------------------------
// Shown only when stderr is a terminal, so scripted runs see exactly the usual lines.

struct ftp_progress {
    bool show;             // stderr is a terminal
    bool shown;            // a progress line is on the screen
    long long total;       // file size in bytes, -1 when unknown
    unsigned int start_ms; // OS_MonotonicMs at the start of the transfer
    long long reported;    // bytes sent at the latest progress report
};

static long long file_size(const char *path)
{
    FILE *f = fopen(path, "rb");
    if (!f) return -1;
    long long size = -1;
    if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
    fclose(f);
    return size;
}

static void ftp_progress_show(ftp_progress *p, long long sent)
{
    unsigned int elapsed = OS_MonotonicMs() - p->start_ms;
    double rate = elapsed ? sent / 1024.0 / (elapsed / 1000.0) : 0.0;
    char line[160];
    // One write per redraw: back to column 0, the line, clear what is left.
    if (p->total > 0)
        snprintf(line, sizeof line, "\r  sent %lld of %lld bytes (%3lld%%) %.1f KiB/s\033[K", sent,
                 p->total, sent * 100 / p->total, rate);
    else
        snprintf(line, sizeof line, "\r  sent %lld bytes %.1f KiB/s\033[K", sent, rate);
    fputs(line, stderr);
    fflush(stderr);
    p->shown = true;
}

static link_progress_fn g_progress_hook = nullptr;

void link_set_progress_hook(link_progress_fn hook)
{
    g_progress_hook = hook;
}

// ftplib calls this on the data connection every FTP_PROGRESS_BYTES and when
// the socket was idle for FTP_PROGRESS_IDLE_MS.
static int ftp_progress_callback(netbuf *, fsz_t xfered, void *arg)
{
    ftp_progress *p = (ftp_progress *)arg;
    // Also called when the connection was idle: only bytes that moved count
    // as progress for the stall watch.
    if ((long long)xfered != p->reported) {
        p->reported = (long long)xfered;
        OS_ReportProgress();
        if (g_progress_hook) g_progress_hook(p->reported, p->total);
    }
    if (p->show) ftp_progress_show(p, (long long)xfered);
    return 1;
}

enum { FTP_PROGRESS_BYTES = 64 * 1024, FTP_PROGRESS_IDLE_MS = 500 };

struct ftp_session {
    std::string host, local, remote;
    unsigned int server; // the board, for the frame observer
};

// The server's last reply without its line end, for the failure lines.
static std::string ftp_reply(netbuf *control)
{
    std::string reply = FtpLastResponse(control) ? FtpLastResponse(control) : "";
    while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r'))
        reply.pop_back();
    return reply;
}

// The conversation as the frame observer sees it: each request the upload
// makes (never the password) and the server's final reply to it; ftplib
// keeps the replies in between to itself.
static void ftp_note(const ftp_session *session, const std::string &request, netbuf *control)
{
    if (!request.empty()) link_observe_ftp(session->server, 1, request.c_str());
    if (control) link_observe_ftp(session->server, 0, ftp_reply(control).c_str());
}

// Every level of the update directory, from the top; a level that exists
// already is refused, which changes nothing.
static void ftp_make_update_dir(const ftp_session *session, netbuf *control)
{
    std::string dir = FTP_UPDATE_DIR;
    for (size_t sep = dir.find('/', 1);; sep = dir.find('/', sep + 1)) {
        FtpMkdir(dir.substr(0, sep).c_str(), control);
        ftp_note(session, "MKD " + dir.substr(0, sep), control);
        OS_ReportProgress();
        if (sep == std::string::npos) break;
    }
}

// What the latest upload got as far as. The transfer runs in a child process:
// it writes here, update_by_ftp's caller reads after the child ended.
struct ftp_transfer {
    long long size; // the local file's size
    long long sent; // bytes the data connection took
    long long held; // the stored file's size as the server reports it, -1 when unknown
};

static ftp_transfer *transfer_record(void)
{
    static ftp_transfer *shared = (ftp_transfer *)OS_SharedAlloc(sizeof(ftp_transfer));
    static ftp_transfer local; // without shared memory the caller sees nothing of the child
    return shared ? shared : &local;
}

void update_by_ftp_transfer(long long *arrived, long long *size)
{
    const ftp_transfer *t = transfer_record();
    *arrived = t->held >= 0 ? t->held : t->sent;
    *size = t->size;
}

// The number of the server's last reply, 0 when the last thing read is no reply.
static int reply_code(const std::string &reply)
{
    if (reply.size() < 3) return 0;
    for (int i = 0; i < 3; i++)
        if (reply[i] < '0' || reply[i] > '9') return 0;
    return (reply[0] - '0') * 100 + (reply[1] - '0') * 10 + (reply[2] - '0');
}

// Sends the whole file on the data connection; false when the connection
// failed before the end. t->sent follows every write.
static bool ftp_send_file(FILE *in, netbuf *data, ftp_transfer *t)
{
    static char chunk[64 * 1024];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, in)) > 0) {
        for (size_t done = 0; done < n;) {
            int w = FtpWrite(chunk + done, (int)(n - done), data);
            if (w <= 0) return false;
            done += (size_t)w;
            t->sent += w;
            OS_ReportProgress();
        }
    }
    return !ferror(in);
}

// After the connection broke mid-store: how much of the file the server holds,
// asked on a new connection. False when it cannot be learnt.
static bool ftp_ask_size(const ftp_session *session, unsigned int *held)
{
    netbuf *control = nullptr;
    if (!FtpConnect(session->host.c_str(), &control)) return false;
    OS_ReportProgress();
    bool known = FtpLogin(FTP_USER, ftp_password(), control) &&
                 FtpSize(session->remote.c_str(), held, FTPLIB_IMAGE, control);
    FtpQuit(control);
    return known;
}

// How much of the file the server holds, into t->held: a server still
// talking (a reply after the go-ahead) is asked on this connection, after a
// broken one a new connection asks. The server's reply to SIZE, when asked here.
static std::string ftp_stored_size(const ftp_session *session, netbuf *control, int code,
                                   ftp_transfer *t)
{
    const char *remote = session->remote.c_str();
    std::string size_reply;
    unsigned int held = 0;
    if (code >= 200) {
        if (FtpSize(remote, &held, FTPLIB_IMAGE, control)) t->held = held;
        size_reply = ftp_reply(control);
        ftp_note(session, std::string("SIZE ") + remote, control);
    } else if (ftp_ask_size(session, &held)) {
        t->held = held;
    }
    return size_reply;
}

// One line on stderr for a store that failed: the server's refusal (a 4xx or
// 5xx reply), or a connection that broke off.
static void report_store_failure(const char *remote, const std::string &reply, bool refused)
{
    if (refused)
        out_failure("FTP store of %s failed: %s\n", remote, reply.c_str());
    else
        out_failure("FTP store of %s failed: the connection broke off (last reply: %s)\n", remote,
                    reply.c_str());
}

// Connects and logs in; the control connection, or null with *result set.
static netbuf *ftp_open_session(const ftp_session *session, int *result)
{
    netbuf *control = nullptr;
    if (!FtpConnect(session->host.c_str(), &control)) {
        out_failure("Connect FTP failed\n");
        *result = UPDATE_FTP_NO_CONNECTION;
        return nullptr;
    }
    ftp_note(session, "", control);
    OS_ReportProgress();
    int logged_in = FtpLogin(FTP_USER, ftp_password(), control);
    link_observe_ftp(session->server, 1, (std::string("USER ") + FTP_USER).c_str());
    ftp_note(session, "PASS ****", control);
    if (!logged_in) {
        out_failure("FTP login as %s refused: %s\n", FTP_USER, ftp_reply(control).c_str());
        ftp_note(session, "QUIT", nullptr);
        FtpQuit(control);
        *result = UPDATE_FTP_LOGIN_REFUSED;
        return nullptr;
    }
    OS_ReportProgress();
    return control;
}

// How the store ended, from the server's final reply to it (code), whether
// every byte went out and was confirmed (final_ok), and the size it reports.
static int ftp_verdict(const char *remote, ftp_transfer *t, bool final_ok, int code,
                       const std::string &reply, const std::string &size_reply)
{
    if (final_ok && t->held == t->size) {
        if (g_progress_hook) g_progress_hook(t->size, t->size);
        return UPDATE_FTP_STORED;
    }
    if (final_ok && t->held < 0) {
        out_failure("FTP size check of %s failed: %s\n", remote, size_reply.c_str());
        return UPDATE_FTP_SIZE_UNKNOWN;
    }
    if (final_ok) {
        out_failure("FTP store of %s: the stored file has %lld bytes, not %lld\n", remote, t->held,
                    t->size);
        return t->held < t->size ? UPDATE_FTP_BROKE_OFF : UPDATE_FTP_STORE_FAILED;
    }
    report_store_failure(remote, reply, code >= 400);
    // A server that refused at the end of a whole file did not store it; any
    // other end left the file cut short, or unconfirmed.
    const long long arrived = t->held >= 0 ? t->held : t->sent;
    return code >= 400 && arrived >= t->size ? UPDATE_FTP_STORE_FAILED : UPDATE_FTP_BROKE_OFF;
}

// The whole FTP conversation, in a child process; its result is update_by_ftp's.
// The store counts only when the server's final reply to it is 226 or 250 and
// the size it then reports is the local file's: a server gone mid-file can
// leave the go-ahead as the last word, or a part of the file behind.
static int ftp_store(void *arg)
{
    const ftp_session *session = (const ftp_session *)arg;
    const char *src_path = session->local.c_str();
    const char *remote = session->remote.c_str();
    ftp_transfer *t = transfer_record();
    int result = 0;
    netbuf *control = ftp_open_session(session, &result);
    if (!control) return result;
    ftp_make_update_dir(session, control);

    FILE *in = fopen(src_path, "rb");
    if (!in) {
        out_failure("Update file [%s] cannot be sent: it cannot be opened\n", src_path);
        FtpQuit(control);
        return UPDATE_FTP_LOCAL_FILE;
    }
    // Progress is for a person watching: a terminal, and not asked to be quiet.
    ftp_progress progress = {OS_StderrIsTerminal() != 0 && !out_quiet_on(), false, t->size,
                             OS_MonotonicMs(), -1};
    if (g_progress_hook) g_progress_hook(0, progress.total);
    FtpCallbackOptions options = {ftp_progress_callback, &progress, FTP_PROGRESS_BYTES,
                                  FTP_PROGRESS_IDLE_MS};
    FtpSetCallback(&options, control);

    netbuf *data = nullptr;
    if (!FtpAccess(remote, FTPLIB_FILE_WRITE, FTPLIB_IMAGE, control, &data)) {
        fclose(in);
        ftp_note(session, std::string("STOR ") + remote, control);
        ftp_note(session, "QUIT", nullptr);
        std::string reply = ftp_reply(control);
        report_store_failure(remote, reply, reply[0] == '4' || reply[0] == '5');
        FtpQuit(control);
        return UPDATE_FTP_STORE_FAILED;
    }
    const bool sent_all = ftp_send_file(in, data, t);
    fclose(in);
    // Closing the data connection reads the server's final reply to the store.
    const bool closed = FtpClose(data) != 0;
    const std::string reply = ftp_reply(control);
    ftp_note(session, std::string("STOR ") + remote, control);
    const int code = reply_code(reply);
    const bool final_ok = sent_all && closed && (code == 226 || code == 250);
    const std::string size_reply = ftp_stored_size(session, control, code, t);
    if (progress.show && final_ok && t->held == t->size) ftp_progress_show(&progress, t->size);
    if (progress.shown) fputs(out_line_end(2), stderr);

    result = ftp_verdict(remote, t, final_ok, code, reply, size_reply);
    ftp_note(session, "QUIT", nullptr);
    FtpQuit(control);
    return result;
}

static unsigned int g_stall_ms = UPDATE_FTP_STALL_MS;

void link_ftp_stall_ms(unsigned int ms)
{
    g_stall_ms = ms;
}

int update_by_ftp(unsigned int *PSys, unsigned int ip_addr, const char *src_path)
{
    (void)PSys; // the FTP port is fixed; the link's control port plays no part
    if (!src_path) src_path = "";
    ftp_session session;
    session.local = src_path;
    session.remote = ftp_remote_path(src_path);
    out_verbose("src file path[%s] dst dir[%s] dst file_path[%s]\n", src_path, FTP_UPDATE_DIR,
                session.remote.c_str());
    // A file that cannot be sent is found out here, before the board is
    // bothered with a connection.
    char why[128];
    if (OS_CheckReadableFile(src_path, why, sizeof why) != 0) {
        out_failure("Update file [%s] cannot be sent: %s\n", src_path, why);
        return UPDATE_FTP_LOCAL_FILE;
    }
    ftp_transfer *t = transfer_record();
    t->size = file_size(src_path);
    t->sent = 0;
    t->held = -1;
    char addr[40] = {0};
    session.host = std::string(Socket_Addr2Str(addr, ip_addr)) + ":" + FTP_PORT;
    session.server = ip_addr;

    // ftplib cannot be told to give up: a board that stops answering would
    // hold the console for ever. The session runs apart, so Ctrl-C can end
    // it, and so does a long enough time without progress.
    int result = 0;
    switch (OS_RunCancellable(ftp_store, &session, &result, g_stall_ms)) {
    case 0:
        return result;
    case -1:
        out_failure("FTP upload interrupted\n");
        return UPDATE_FTP_INTERRUPTED;
    case -3:
        out_failure("FTP server stopped answering: upload given up after %u s without progress\n",
                    g_stall_ms / 1000);
        return UPDATE_FTP_STALLED;
    default:
        out_failure("FTP upload could not be started\n");
        return UPDATE_FTP_NO_CONNECTION;
    }
}
