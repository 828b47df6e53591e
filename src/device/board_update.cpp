// Board firmware update: the upload, the install request and the status
// polls until the board reports the install finished, and the one status poll.
#include <cstdio>
#include <string>

#include "board.h"
#include "board_exchange.h"
#include "link_channel.h"
#include "oslite.h"
#include "output.h"

// Pause between two status polls while the board installs.
static const unsigned update_poll_pause_ms = 1000;
// Slice of that pause after which Ctrl-C is looked at again.
static const unsigned interrupt_check_ms = 50;
// How long the board may go on reporting a non-zero status.
static unsigned g_update_timeout_ms = KEMO_UPDATE_TIMEOUT_MS;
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
    case KEMO_OUTCOME_SILENT:
        return "got no answer";
    case KEMO_OUTCOME_NAK:
        return "was refused with NAK";
    case KEMO_OUTCOME_ACK_NO_DATA:
        return "got an ACK without data";
    case KEMO_OUTCOME_WRONG:
        return "got a wrong answer";
    case KEMO_OUTCOME_SHORT:
        return "got a reply too short";
    default:
        return "could not be sent";
    }
}

int Board::update_version(const char *src_path)
{
    // The file goes to the board's FTP server at its address; a board on a serial
    // line has no address to send it to.
    if (serial_) {
        out_failure("Update failed: the update needs a board selected by address, not by "
                    "serial line\n");
        outcome_ = KEMO_OUTCOME_REFUSED;
        return -1;
    }
    const int uploaded = update_by_ftp(nullptr, address_, src_path);
    if (uploaded != UPDATE_FTP_STORED) {
        out_failure("connec to FTP failed\n");
        out_failure("Update failed: %s\n", upload_failure(uploaded).c_str());
        outcome_ = KEMO_OUTCOME_SEND_FAILED;
        return -1;
    }

    board_exchange x(KEMO_UPDATE_VERSION_GUARD);
    request(x);
    finish(x);
    if (!answered()) {
        if (OS_Interrupted()) {
            out_failure("Update failed: the wait for the board was interrupted\n");
            return -1;
        }
        out_failure("Update failed: the install request %s\n", answer_failure(outcome_));
        return -1;
    }

    if (g_install_hook != nullptr) g_install_hook(-1);
    // The board reports a non-zero status while it installs and 0 once the
    // install is done; only that 0 is a finished update. Each new status is
    // shown as the board gives it.
    const OS_Deadline_t limit = OS_DeadlineIn(g_update_timeout_ms);
    int shown = 0;
    for (;;) {
        int status = -1;
        get_update_status(status);
        if (OS_Interrupted()) {
            out_failure("Update failed: the wait for the board was interrupted\n");
            return -1;
        }
        if (!answered()) {
            out_failure("Update failed: the status request %s\n", answer_failure(outcome_));
            return -1;
        }
        if (g_install_hook != nullptr) g_install_hook(status);
        if (status == 0) {
            out_result("Update finish...\n");
            return 0;
        }
        if (status != shown) {
            out_diag("Update: the board reports status %d\n", status);
            shown = status;
        }
        if (OS_DeadlinePassed(limit)) {
            out_failure("Update failed: the board still reports status %d after %s s\n", status,
                        seconds_text(g_update_timeout_ms).c_str());
            return -1;
        }
        const unsigned left = OS_DeadlineLeft(limit);
        if (pause_unless_interrupted(left < update_poll_pause_ms ? left : update_poll_pause_ms)) {
            out_failure("Update failed: the wait for the board was interrupted\n");
            return -1;
        }
    }
}

int Board::get_update_status(int &status)
{
    board_exchange x(KEMO_GET_UPDATE_STATUS);
    // Silence and a malformed reply leave status as it was and the result 0
    // (last_outcome tells them apart); a marker is -1.
    if (request(x)) status = x.get8(0);
    return finish(x);
}
