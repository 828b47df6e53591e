// Board firmware update: the upload, the install request and the status
// polls until the board reports the install finished, and the one status poll.
#include <cstdio>
#include <functional>
#include <string>

#include "board_codec.h"
#include "link_channel.h"
#include "oslite.h"

// Pause between two status polls while the board installs.
static const unsigned update_poll_pause_ms = 1000;
// Slice of that pause after which Ctrl-C is looked at again.
static const unsigned interrupt_check_ms = 50;
// How long the board may go on reporting a non-zero status.
static unsigned g_update_timeout_ms = BOARD_UPDATE_TIMEOUT_MS;
static void (*g_install_hook)(int status) = nullptr;

void board_set_install_hook(void (*hook)(int status))
{
    g_install_hook = hook;
}

void board_set_update_timeout_ms(unsigned ms)
{
    g_update_timeout_ms = ms;
}

// The time limit as the user gave it: "600", "2.5".
static std::string seconds_text(unsigned ms)
{
    char text[32];
    if (ms % 1000 == 0)
        snprintf(text, sizeof text, "%u", ms / 1000);
    else
        snprintf(text, sizeof text, "%g", ms / 1000.0);
    return text;
}

// Sleeps ms milliseconds unless Ctrl-C comes first; non-zero when it came.
static int pause_unless_interrupted(unsigned ms)
{
    const unsigned start = OS_MonotonicMs();
    for (;;) {
        if (OS_Interrupted()) return 1;
        const unsigned elapsed = OS_MonotonicMs() - start;
        if (elapsed >= ms) return 0;
        const unsigned left = ms - elapsed;
        OS_MSleep(left < interrupt_check_ms ? left : interrupt_check_ms);
    }
}

// Why the upload failed, from update_by_ftp's result (the link has already
// printed the step's own line).
static std::string upload_failure(int ret)
{
    switch (ret) {
    case UPDATE_FTP_BROKE_OFF: {
        long long arrived = 0, size = 0;
        update_by_ftp_transfer(&arrived, &size);
        if (arrived >= size)
            return "the upload broke off after all " + std::to_string(size) +
                   " bytes were sent, before the server confirmed them";
        return "the upload broke off at " + std::to_string(arrived) + " of " +
               std::to_string(size) + " bytes";
    }
    case UPDATE_FTP_SIZE_UNKNOWN:
        return "the board's FTP server cannot tell the size of the stored file";
    case UPDATE_FTP_STORE_FAILED:
        return "the board's FTP server did not store the file";
    case UPDATE_FTP_NO_CONNECTION:
        return "no FTP connection to the board";
    case UPDATE_FTP_LOGIN_REFUSED:
        return "the FTP login was refused";
    case UPDATE_FTP_LOCAL_FILE:
        return "the update file cannot be read";
    case UPDATE_FTP_STALLED:
        return "the FTP server stopped answering";
    case UPDATE_FTP_INTERRUPTED:
        return "the upload was interrupted";
    default:
        return "the upload failed";
    }
}

// What the board made of a request that did not get its answer.
static const char *answer_failure(board_outcome_t outcome)
{
    switch (outcome) {
    case BOARD_OUTCOME_SILENT:
        return "got no answer";
    case BOARD_OUTCOME_NAK:
        return "was refused with NAK";
    case BOARD_OUTCOME_ACK_NO_DATA:
        return "got an ACK without data";
    case BOARD_OUTCOME_WRONG:
        return "got a wrong answer";
    case BOARD_OUTCOME_SHORT:
        return "got a reply too short";
    default:
        return "could not be sent";
    }
}

// A failed update: its step, why, and the outcome of the last request.
static Result<UpdateReport> update_failed(board_update_step step, const std::string &why,
                                          board_outcome_t kind)
{
    Result<UpdateReport> r;
    r.kind = kind == BOARD_OUTCOME_OK ? BOARD_OUTCOME_SEND_FAILED : kind;
    r.value = UpdateReport{step, why};
    return r;
}

static Result<UpdateReport> update_interrupted(board_outcome_t kind)
{
    return update_failed(BOARD_UPDATE_INTERRUPTED, "the wait for the board was interrupted",
                         kind == BOARD_OUTCOME_OK ? BOARD_OUTCOME_INTERRUPTED : kind);
}

Result<UpdateReport> Board::update_version(const char *src_path,
                                           const std::function<void(int)> &on_status)
{
    // The file goes to the board's FTP server at its address; a board on a serial
    // line has no address to send it to.
    if (refuses_update()) {
        outcome_ = BOARD_OUTCOME_REFUSED;
        return update_failed(BOARD_UPDATE_SERIAL, UPDATE_NEEDS_ADDRESS, outcome_);
    }
    const int uploaded = update_by_ftp(nullptr, address_, src_path);
    if (uploaded != UPDATE_FTP_STORED) {
        outcome_ = BOARD_OUTCOME_SEND_FAILED;
        return update_failed(BOARD_UPDATE_UPLOAD, upload_failure(uploaded), outcome_);
    }
    board_exchange x(Fn::UpdateVersionGuard);
    request(x);
    finish(x);
    if (!answered()) {
        if (OS_Interrupted()) return update_interrupted(outcome_);
        return update_failed(BOARD_UPDATE_INSTALL,
                             std::string("the install request ") + answer_failure(outcome_),
                             outcome_);
    }
    if (g_install_hook != nullptr) g_install_hook(-1);
    return await_install(on_status);
}

Result<UpdateReport> Board::await_install(const std::function<void(int)> &on_status)
{
    // The board reports a non-zero status while it installs and 0 once the
    // install is done; only that 0 is a finished update.
    const OS_Deadline_t limit = OS_DeadlineIn(g_update_timeout_ms);
    for (;;) {
        const Result<int> status = get_update_status();
        if (OS_Interrupted()) return update_interrupted(status.kind);
        if (!status.ok())
            return update_failed(BOARD_UPDATE_STATUS,
                                 std::string("the status request ") + answer_failure(status.kind),
                                 status.kind);
        if (g_install_hook != nullptr) g_install_hook(*status);
        if (on_status) on_status(*status);
        if (*status == 0) {
            Result<UpdateReport> done;
            done.kind = BOARD_OUTCOME_OK;
            done.code = 0;
            done.value = UpdateReport{BOARD_UPDATE_FINISHED, ""};
            return done;
        }
        if (OS_DeadlinePassed(limit))
            return update_failed(BOARD_UPDATE_TIMEOUT,
                                 "the board still reports status " + std::to_string(*status) +
                                     " after " + seconds_text(g_update_timeout_ms) + " s",
                                 BOARD_OUTCOME_SILENT);
        const unsigned left = OS_DeadlineLeft(limit);
        if (pause_unless_interrupted(left < update_poll_pause_ms ? left : update_poll_pause_ms))
            return update_interrupted(BOARD_OUTCOME_INTERRUPTED);
    }
}

Result<int> Board::get_update_status()
{
    board_exchange x(Fn::GetUpdateStatus);
    // Silence and a malformed reply give code 0 (the kind tells them apart);
    // a marker is -1.
    return ask<int>(x, [](board_exchange &r, int &status) { status = r.get8(0); });
}
