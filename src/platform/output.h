// output: the one path every line the user sees goes through.
//
//   OutKind                what a line is: a command's result, a failure, a note
//                          about the run, or a step of the tool's own (--verbose)
//   out_line               writes one or more whole lines of a kind (printf-style);
//                          a trailing "\n" is optional and every "\r" is dropped
//   out_result/out_failure/out_diag/out_verbose   out_line of that kind
//   out_text               the same for a ready text; place_given: a failure that
//                          already starts with its place gets none added
//   OutObserver            sees every line (without its line end), failures with
//                          their place, whether standard output or --quiet hides it
//                          or not; Verbose lines only with --verbose: log, JSON, JUnit
//   out_add_observer/out_remove_observer   hand lines to an observer, or stop
//   out_observe            hands one line to the observers only: for a line the
//                          caller has drawn on the terminal itself (the editor)
//   out_set_stdout_enabled result lines stop reaching standard output (observers
//                          still see them)
//   out_set_verbose        Verbose lines are shown (on standard error)
//   out_set_quiet          only failures are shown
//   out_set_silent         nothing is shown, failures neither (a library: its
//                          caller learns of a failure otherwise); observers still
//                          see every line
//   out_set_place_provider what goes in front of a failure line ("FILE:LINE: ")
//   out_line_end           the line end for a descriptor: what makes CR LF reach a
//                          terminal in the editor's raw mode, "\n" everywhere else
//   out_log_open           --log: every line seen from now on, and each statement,
//                          appended to a file with its UTC time (ISO 8601, ms);
//                          0, or -1 with the reason
//   out_log_statement      a statement as it runs, for the log only ("PREFIX> text")
//   out_log_close          stops the log (a fleet's worker leaves it to the parent)
//   out_reset              back to the defaults, no observers (for tests)
//
// Result lines go to standard output, every other kind to standard error. Each
// call is written at once, in one write per descriptor, so lines of the two
// streams keep the order they were made in on a terminal or in one file.
#pragma once

#include <functional>
#include <string>

enum class OutKind { Result, Failure, Diagnostic, Verbose };

void out_line(OutKind kind, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void out_result(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void out_failure(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void out_diag(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void out_verbose(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void out_text(OutKind kind, const std::string &text, bool place_given = false);

using OutObserver = std::function<void(OutKind, const std::string &line)>;
int out_add_observer(OutObserver fn);
void out_remove_observer(int id);
void out_observe(OutKind kind, const std::string &line);

void out_set_stdout_enabled(bool on);
void out_set_verbose(bool on);
void out_set_quiet(bool on);
void out_set_silent(bool on);
bool out_verbose_on();
bool out_quiet_on();
void out_set_place_provider(std::function<std::string()> fn);

const char *out_line_end(int fd);
int out_log_open(const char *path, std::string &why);
void out_log_statement(const std::string &statement, const std::string &prefix = "");
void out_log_close();
void out_reset();
