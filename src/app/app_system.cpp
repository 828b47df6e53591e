// System and maintenance commands: "gversion", "reboot", "sdate", "gdate", "update".
#include <cstdio>
#include <ctime>
#include <string>

#include "app.h"
#include "app_args.h"
#include "clilib.h"
#include "kemo_imp.h"
#include "oslite.h"

// Pause between two update-status polls.
static const unsigned update_poll_pause_ms = 1000;
// Slice of that pause after which Ctrl-C is looked at again.
static const unsigned interrupt_check_ms = 50;

// Sleeps ms milliseconds on the monotonic clock unless Ctrl-C comes first;
// returns non-zero when it was interrupted.
static int pause_unless_interrupted(unsigned ms)
{
    const unsigned start = OS_GetKHClock();
    for (;;) {
        if (OS_Interrupted()) return 1;
        const unsigned elapsed = OS_GetKHClock() - start;
        if (elapsed >= ms) return 0;
        const unsigned left = ms - elapsed;
        OS_MSleep(left < interrupt_check_ms ? left : interrupt_check_ms);
    }
}

int cli_version(parse_t * /*pars_p*/, char * /*result_p*/)
{
    std::string version;
    // The line is printed whatever the result: an unanswered request shows an empty version.
    p_kemo_imp->get_version(version);
    fprintf(stderr, "Orvel application version[%s]\n\r", version.c_str());
    return 0;
}

int cli_reboot(parse_t * /*pars_p*/, char * /*result_p*/)
{
    const int ret = p_kemo_imp->reboot_system();
    fprintf(stderr, "%d = reboot()\n\r", ret);
    return 0;
}

int cli_setdate(parse_t * /*pars_p*/, char * /*result_p*/)
{
    const time_t now = time(nullptr);
    const struct tm *local = localtime(&now);
    if (local == nullptr) {
        fprintf(stderr, "sdate: the PC's local time cannot be read; nothing sent\n\r");
        return 0;
    }
    const int hour = local->tm_hour;
    const int minutes = local->tm_min;
    const int seconds = local->tm_sec;
    const int day = local->tm_mday;
    const int month = local->tm_mon + 1;
    const int year = local->tm_year - 100; // year within the century from 2000 on
    // The board gets the full year; the line shows the two-digit one.
    const int ret = p_kemo_imp->set_time_and_date(hour, minutes, seconds, day, month, year + 2000);
    fprintf(stderr, "%d = %s: date[%d/%d/%d] : time[%d:%d:%d] \n\r", ret, "cli_setdate", day, month,
            year, hour, minutes, seconds);
    return 0;
}

int cli_getdate(parse_t * /*pars_p*/, char * /*result_p*/)
{
    // Left at 0 when the reply did not carry a date, so the line never shows garbage.
    int hour = 0, minutes = 0, seconds = 0, day = 0, month = 0, year = 0;
    const int ret = p_kemo_imp->get_time_and_date(hour, minutes, seconds, day, month, year);
    fprintf(stderr, "%d = %s: date[%d/%d/%d] : time[%d:%d:%d] \n\r", ret, "cli_getdate", day, month,
            year, hour, minutes, seconds);
    return 0;
}

int cli_update(parse_t *pars_p, char * /*result_p*/)
{
    // The image goes to the board's FTP server at its address; a board on the
    // serial line has none this tool could reach.
    if (g_uart_flag) {
        fprintf(stderr, "update: the firmware update needs a board selected by address "
                        "(select \"a.b.c.d\"); nothing sent\n");
        return 1;
    }
    char src_path[500] = "";
    if (read_args(pars_p, "update", {arg_text("path", src_path, sizeof src_path)})) return 1;
    fprintf(stderr, "Start update...\n");
    // The upload's own failure is reported by the device API; the status poll follows anyway.
    p_kemo_imp->update_version(src_path);

    // The board reports a non-zero status while it installs, 0 when done. A
    // board that never answered leaves status 0, so the loop ends at once.
    // Ctrl-C is looked at around every poll: an interrupted exchange ends
    // without a reply and must not pass for a finished update.
    int status = 0;
    for (;;) {
        if (OS_Interrupted()) break;
        const int ret = p_kemo_imp->get_update_status(status);
        if (OS_Interrupted()) break;
        if (ret == -1) {
            // Three unanswered polls in a row: the board went away (perhaps
            // rebooting into the new image); polling for ever would hang the prompt.
            fprintf(stderr, "update: the board stopped answering the status requests; polling "
                            "given up\n");
            return 0;
        }
        if (status == 0) {
            fprintf(stderr, "Update finish...\n");
            return 0;
        }
        if (pause_unless_interrupted(update_poll_pause_ms)) break;
    }
    fprintf(stderr, "update: interrupted\n");
    return 0;
}
