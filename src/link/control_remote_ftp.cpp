// control_remote firmware transfer: stores an update file in the board's
// update directory over FTP (ftplib), before the install request is sent.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <ftplib.h>

#include "control_remote_internal.h"
#include "oslite.h"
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
    unsigned int start_ms; // OS_GetKHClock at the start of the transfer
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
    unsigned int elapsed = OS_GetKHClock() - p->start_ms;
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

// ftplib calls this on the data connection every FTP_PROGRESS_BYTES and when
// the socket was idle for FTP_PROGRESS_IDLE_MS.
static int ftp_progress_callback(netbuf *, fsz_t xfered, void *arg)
{
    ftp_progress *p = (ftp_progress *)arg;
    if (p->show) ftp_progress_show(p, (long long)xfered);
    return 1;
}

enum { FTP_PROGRESS_BYTES = 64 * 1024, FTP_PROGRESS_IDLE_MS = 500 };

struct ftp_session {
    std::string host, local, remote;
};

// The whole FTP conversation: 1 stored, 0 refused or failed, -1 no connection.
static int ftp_store(void *arg)
{
    const ftp_session *session = (const ftp_session *)arg;
    const char *src_path = session->local.c_str();
    netbuf *control = nullptr;
    if (!FtpConnect(session->host.c_str(), &control)) {
        fprintf(stderr, "Connect FTP failed\n\r");
        return -1;
    }
    if (!FtpLogin(FTP_USER, ftp_password(), control)) {
        FtpQuit(control);
        return 0;
    }
    // Refused when the directory already exists; either way it is there after.
    FtpMkdir(FTP_UPDATE_DIR, control);

    ftp_progress progress = {OS_StderrIsTerminal() != 0, false, -1, OS_GetKHClock()};
    if (progress.show) progress.total = file_size(src_path);
    FtpCallbackOptions options = {ftp_progress_callback, &progress, FTP_PROGRESS_BYTES,
                                  FTP_PROGRESS_IDLE_MS};
    FtpSetCallback(&options, control);
    int stored = FtpPut(src_path, session->remote.c_str(), FTPLIB_IMAGE, control);
    if (progress.show && stored && progress.total >= 0)
        ftp_progress_show(&progress, progress.total);
    if (progress.shown) fputs("\n\r", stderr);
    FtpQuit(control);
    return stored;
}

int update_by_ftp(unsigned int *PSys, unsigned int ip_addr, const char *src_path)
{
    (void)PSys; // the FTP port is fixed; the link's control port plays no part
    if (!src_path) src_path = "";
    ftp_session session;
    session.local = src_path;
    session.remote = ftp_remote_path(src_path);
    fprintf(stderr, "src file path[%s] dst dir[%s] dst file_path[%s]\n\r", src_path, FTP_UPDATE_DIR,
            session.remote.c_str());
    char addr[40] = {0};
    session.host = std::string(Socket_Addr2Str(addr, ip_addr)) + ":" + FTP_PORT;

    // ftplib cannot be told to give up: a board that stops reading mid-file
    // would hold the console for ever. The session runs apart, so Ctrl-C can
    // end it; an interrupted upload counts as a failed store.
    int stored = 0;
    if (OS_RunCancellable(ftp_store, &session, &stored) != 0) return 0;
    return stored;
}
