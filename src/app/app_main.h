// app_main: what orvel-test does with its command line.
//   app_main            the whole program: options, then one board, a fleet, or a query
//   app_run_board       one board's run (also each worker of a fleet)
//   app_prepare_console the interpreter with the command table, set up once per process
//   app_heard_boards    addresses heard announcing within so many seconds (starts the listener)
//   app_end_listener    stops the listener and waits until its thread has ended
//   app_history_path    the lasting history file of interactive sessions ("" when none)
//   app_statement_text  the -c texts and the script's lines, as the run will take them
#pragma once

#include <string>
#include <vector>

int app_main(int argc, char **argv);

struct app_options_t;
// One board (or none): the interactive prompt, piped input, or -c and SCRIPT; the exit status.
int app_run_board(const app_options_t &options);

void app_prepare_console(void);

std::vector<unsigned int> app_heard_boards(double seconds);
void app_end_listener(void);

std::string app_history_path(void);

// False when the script cannot be read.
bool app_statement_text(const app_options_t &options, std::string &text);
