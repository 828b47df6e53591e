// app_report: what a run tells machines: one JSON object a line on standard
// output for each statement that runs a command (--json), and a JUnit XML
// report (--junit FILE).
//   report_start           turns the JSON lines and/or the JUnit records on
//   report_statement       the statement about to run (its line and place)
//   report_command_begin/report_command_end   around every command a statement runs
//   report_failure         a failure line seen while a command runs: its error text
//   report_values/report_listing   what the command read, named as its stored result
//   report_print           a print statement's values as {"print": [...]} (--json)
//   report_board_name      where commands go now: the address or serial device
//   report_keep/report_finish  the JUnit report of a one-board run: kept on disk
//                          as the run goes (marked unfinished), then written whole
//                          (or, stopped by Ctrl-C, unfinished, naming the statement)
//   report_junit_write     writes a JUnit report of suites (one per board)
//   report_iso_time        a wall-clock time as ISO 8601 UTC with milliseconds
#pragma once

#include <string>
#include <vector>

#include <QJsonObject>

#include "app_results.h"
#include "interpreter.h"

// One statement that ran a command, as the JUnit report shows it.
struct report_case_t {
    std::string name; // "LINE: statement"
    double seconds = 0;
    bool failed = false;
    std::string failure; // the failure's text
};

// One board's statements; unfinished: the run was stopped before the board's end.
struct report_suite_t {
    std::string board;
    std::vector<report_case_t> cases;
    double seconds = 0;
    bool unfinished = false;
    std::string why_unfinished;
};

// json: write each statement's object on standard output. junit: keep the
// records for the report. to_parent: a fleet worker hands each record to the
// parent on its report descriptor ("t " and the record's JSON), as the parent
// writes the report.
void report_start(bool json, bool junit, bool to_parent);
bool report_json_on(void);

void report_statement(const char *line);
void report_command_begin(const char *command, const parse_t *pars_p);
void report_command_end(int rc);
void report_failure(const std::string &text);
void report_values(const char *command, const std::vector<result_value_t> &values);
void report_listing(const char *command, const std::vector<std::vector<result_value_t>> &entries);
// 1 when the values went out as JSON (and are not to be printed as text).
int report_print(const std::vector<cli_print_value_t> &values);

std::string report_board_name(void);
// A one-board run's report goes to path: written now and again while the run
// goes, with the board marked unfinished, and by report_finish as it ended:
// stopped (by Ctrl-C) leaves the board unfinished, naming the statement that
// was running. 0, or -1 after a line on stderr.
int report_keep(const std::string &path);
int report_finish(bool stopped = false);

// One JSON object as one line on standard output.
void report_json_line(const QJsonObject &object);
// A line that is already JSON (a fleet worker's), as it is.
void report_raw_line(const std::string &line);
// A record handed to the parent, back into a testcase.
bool report_case_from_json(const std::string &text, report_case_t &c);
int report_junit_write(const std::string &path, const std::vector<report_suite_t> &suites);
std::string report_iso_time(double wall_seconds);
