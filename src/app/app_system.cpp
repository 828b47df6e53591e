// System and maintenance commands: "gversion", "reboot", "sdate", "gdate", "update",
// "waitboard".
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "app.h"
#include "app_args.h"
#include "app_groups.h"
#include "app_results.h"
#include "board.h"
#include "interpreter.h"
#include "oslite.h"
#include "output.h"

int cli_version(parse_t * /*pars_p*/, char *result_p)
{
    const Result<std::string> version = p_board->get_version();
    if (board_failed("gversion", version)) return 1;
    out_result("Orvel application version[%s]\n", version->c_str());
    return store_result(result_p, "gversion", {*version});
}

int cli_reboot(parse_t * /*pars_p*/, char *result_p)
{
    const Result<Done> r = p_board->reboot_system();
    if (board_failed("reboot", r)) return 1;
    out_result("%d = reboot()\n", r.code);
    return store_result(result_p, "reboot", {});
}

int cli_setdate(parse_t * /*pars_p*/, char *result_p)
{
    struct tm local_time;
    const struct tm *local = OS_LocalTime(&local_time) ? &local_time : nullptr;
    if (local == nullptr) {
        out_failure("sdate: the PC's local time cannot be read; nothing sent\n");
        return 1;
    }
    const int hour = local->tm_hour;
    const int minutes = local->tm_min;
    const int seconds = local->tm_sec;
    const int day = local->tm_mday;
    const int month = local->tm_mon + 1;
    const int year = local->tm_year - 100; // year within the century from 2000 on
    // The board gets the full year; the line shows the two-digit one.
    const Result<Done> r =
        p_board->set_time_and_date(TimeDate{hour, minutes, seconds, day, month, year + 2000});
    if (board_failed("sdate", r)) return 1;
    out_result("%d = %s: date[%d/%d/%d] : time[%d:%d:%d] \n", r.code, "cli_setdate", day, month,
               year, hour, minutes, seconds);
    return store_result(result_p, "sdate", {});
}

int cli_getdate(parse_t * /*pars_p*/, char *result_p)
{
    const Result<TimeDate> r = p_board->get_time_and_date();
    if (board_failed("gdate", r)) return 1;
    const TimeDate &t = *r;
    out_result("%d = %s: date[%d/%d/%d] : time[%d:%d:%d] \n", r.code, "cli_getdate", t.day, t.month,
               t.year, t.hour, t.minute, t.second);
    char text[64];
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
             t.minute, t.second);
    return store_result(result_p, "gdate",
                        {text, t.year, t.month, t.day, t.hour, t.minute, t.second});
}

// Says why an update failed; -1.
static int update_failed(const UpdateReport &r)
{
    if (r.step == BOARD_UPDATE_UPLOAD) out_failure("connec to FTP failed\n");
    out_failure("Update failed: %s\n", r.why.c_str());
    return -1;
}

// The refusal update_version gives a board on a serial line, before the file is
// even looked at; 1.
static int update_refused()
{
    update_failed(UpdateReport{BOARD_UPDATE_SERIAL, UPDATE_NEEDS_ADDRESS});
    return 1;
}

int board_update(Board &board, const char *path)
{
    // Each new status the board reports while it installs is shown as it comes.
    int shown = 0;
    const Result<UpdateReport> r = board.update_version(path, [&shown](int status) {
        if (status == 0 || status == shown) return;
        out_diag("Update: the board reports status %d\n", status);
        shown = status;
    });
    if (r.ok()) {
        out_result("Update finish...\n");
        return 0;
    }
    return update_failed(*r);
}

int cli_update(parse_t *pars_p, char *result_p)
{
    // Refused before the file is even looked at.
    if (p_board->refuses_update()) return update_refused();
    char src_path[500] = "";
    if (read_command_args(pars_p, "update", {src_path})) return 1;
    // A file that cannot be read is the whole story: no upload is tried.
    FILE *image = fopen(src_path, "rb");
    char probe[1];
    const bool readable = image != nullptr && (fread(probe, 1, 1, image) == 1 || !ferror(image));
    const int why = errno;
    if (image != nullptr) fclose(image);
    if (!readable) {
        out_failure("Update failed: the update file %s cannot be read (%s)\n", src_path,
                    strerror(why));
        return 1;
    }
    out_diag("Start update...\n");
    if (board_update(*p_board, src_path) != 0) return 1;
    return store_result(result_p, "update", {});
}

int cli_waitboard(parse_t *pars_p, char *result_p)
{
    int seconds = 60;
    if (read_command_args(pars_p, "waitboard", {seconds})) return 1;
    // One short try a second: a rebooting board is silent, and each try must
    // end in time for the next. The exchange's own wait is put back after.
    unsigned int wait_ms = 0;
    int tries = 0;
    board_reply_wait(&wait_ms, &tries);
    const OS_Deadline_t limit = OS_DeadlineIn(static_cast<unsigned int>(seconds) * 1000u);
    bool answered = false;
    std::string version;
    while (!OS_Interrupted()) {
        const OS_Deadline_t round = OS_DeadlineIn(1000);
        unsigned int left = OS_DeadlineLeft(limit);
        board_set_reply_wait(left < 900 ? (left > 0 ? left : 1) : 900, 1);
        const Result<std::string> r = p_board->get_version();
        answered = r.ok();
        if (answered) version = *r;
        if (answered || OS_DeadlinePassed(limit)) break;
        while (!OS_DeadlinePassed(round) && !OS_DeadlinePassed(limit) && !OS_Interrupted())
            OS_MSleep(OS_DeadlineLeft(round) < 50 ? OS_DeadlineLeft(round) : 50);
    }
    board_set_reply_wait(wait_ms, tries);
    const unsigned int took = OS_DeadlineElapsed(limit);
    if (answered) {
        out_result("board answered after %u s\n", (took + 500) / 1000);
        return store_result(result_p, "waitboard", {version, (int)((took + 500) / 1000)});
    }
    if (OS_Interrupted())
        out_failure("waitboard: the wait for the board's answer was interrupted\n");
    else
        out_failure("waitboard: no answer from the board within %d s\n", seconds);
    return 1;
}
