// interpreter: the statement interpreter of the console, built on the
// tokenizer, the symbol table and the expressions.
//
//   Interpreter        all state of the interpreter; interpreter() is the one in use
//   print              printf-style output to the terminal (200-byte line buffer)
//   print_failure      a failure line, given without its place (the failure output adds it)
//   tag_current_line   reports a parse error message on its own line
//   define_macro       macro-definition hook (records nothing in this tool)
//   execute_macro      runs a macro statement
//   do_define/do_if/do_else/do_while/do_for   the control constructs
//   do_help            the built-in HELP command
//   cli_init           initialises the interpreter and registers HELP
//   cli_register_builtins  registers wait, now, print and fail
//   cli_set_terminal   hands the interpreter its line input and text output
//   cli_set_failure_output  where failure lines go (none: the text output, place in front)
//   cli_run            runs the prompt loop until EXIT (or end of input)
//   command_loop       reads and runs statements
//   execute_command_line  runs a command statement
//   cli_failure_count  statements that failed so far (command failed, or not understood)
//   cli_exit_status    the status given with EXIT n, or -1
//   cli_set_help_details  lets "help NAME" show more than the listing does
//   cli_set_print_hook  lets the values of print go elsewhere (JSON lines)
//   cli_set_statement_hook  tells an observer each statement before it runs
//   cli_place_reset/cli_place_add  name the parts of a script text, for failure places
//   cli_place          "FILE:LINE: " of the statement running ("" at the prompt)
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "expressions.h"
#include "symbols.h"
#include "tokenizer.h"

// Reporting.
void print(const char *format, ...) __attribute__((format(printf, 1, 2)));
void print_failure(const char *format, ...) __attribute__((format(printf, 1, 2)));
void tag_current_line(parse_t *pars_p, const char *message_p);

// Macros and control constructs.
int define_macro(char *tok, char *m2);
int do_define(parse_t *pars_p);
int execute_macro(char *line_p, char *target_p, int *result_p);
int do_if(parse_t *pars_p, int *if_taken_p);
int do_else(int if_taken);
int do_while(parse_t *pars_p);
int do_for(parse_t *pars_p);

// HELP.
int do_help(parse_t *pars_p, char *result_p);

// Interpreter entry and command loop.
void cli_init(int (*setup_r)(void), int max_symbols, short default_base);
// Registers the statements scripts use besides the commands: wait, now,
// print and fail (the console's setup callback does this).
void cli_register_builtins(void);

// The terminal the interpreter reads statements from and prints to. The
// terminal layer hands its functions over at start-up; until then print goes
// to standard output and there is no input (the prompt loop ends at once).
// read_line: the line's length plus one, or -1 at end of input. flush (may be
// NULL): called before a command handler runs, so that text the terminal
// still holds comes out before whatever the handler writes itself.
typedef int (*cli_read_line_fn)(const char *prompt, char *buffer, int buflen);
typedef int (*cli_write_text_fn)(const char *text);
typedef void (*cli_flush_fn)(void);
void cli_set_terminal(cli_read_line_fn read_line, cli_write_text_fn write_text, cli_flush_fn flush);
void cli_set_failure_output(cli_write_text_fn write_failure);
void cli_run(const char *ip_prompt_p, const char *file_p);
int command_loop(macro_t *macro_p, char *rtn_exp_p, int echo);
int execute_command_line(char *line_p, char *target_p, int *result_p);

// Statements that failed since start-up (or reset): a command handler that returned
// non-zero (its device command failed), or a statement not understood.
int cli_failure_count(void);
void cli_note_failure(void);
// The status given with "EXIT n" (n from 0 to 255) at the prompt, or -1 when
// no such EXIT has ended a run.
int cli_exit_status(void);

// "help NAME" for a command shows what details(NAME) returns in place of its
// help text, when details is set and returns non-NULL; the full listing keeps
// the help texts.
typedef const char *(*cli_help_details_fn)(const char *name);
void cli_set_help_details(cli_help_details_fn details);

// One value of a print statement with its type: text holds it as print
// shows it, integer or number the value itself.
struct cli_print_value_t {
    enum kind_t { INTEGER, FLOAT, TEXT } kind;
    int integer;
    double number;
    std::string text;
};

// hook (NULL for none) is handed the values of each print statement; when
// it returns non-zero it has shown them, and print writes nothing itself.
typedef int (*cli_print_hook_fn)(const std::vector<cli_print_value_t> &values);
void cli_set_print_hook(cli_print_hook_fn hook);

// hook (NULL for none) is handed each statement's line, typed, scripted or of
// a loop's body, just before it runs; blank lines and EXIT are not statements.
typedef void (*cli_statement_hook_fn)(const char *line);
void cli_set_statement_hook(cli_statement_hook_fn hook);

// Where a failure happened, for its line. A script text is made of parts
// (each -c text, then the script file): cli_place_add appends one of lines
// lines; per_line 1 names its lines "NAME:N" counted from the part's start,
// 0 names them all "NAME". Without parts (the prompt) there is no place.
void cli_place_reset(void);
void cli_place_add(const char *name, int lines, int per_line);
// "NAME:N: " of the statement running, or "" at the prompt.
const char *cli_place(void);

// Everything the interpreter remembers between statements. One is in use at a
// time (the handlers and the terminal's callbacks are plain functions that
// reach it through interpreter()); reset() brings it back to how it was
// before cli_init, releasing the symbol table.
struct Interpreter {
    SymbolTable symbols;
    short macro_depth = 0; // scope of the statements running: 1 at the prompt
    short number_base = 10;
    const char *prompt = "";
    int echo = 0;
    macro_t *current_macro = nullptr;

    // The terminal: line input, text output, and failure output (none: the
    // text output, place in front).
    cli_read_line_fn read_line = nullptr;
    cli_write_text_fn write_text = nullptr;
    cli_flush_fn flush = nullptr;
    cli_write_text_fn write_failure = nullptr;

    // The parts of a script text, naming the place of a failure.
    struct Place {
        char name[200];
        int lines;
        int per_line;
    };
    Place places[64] = {};
    int place_count = 0;
    char place_text[240] = {};
    // Set by the line reader: the number of the script line it delivered last.
    int input_line = 0;
    // Line of the statement running: the line read last, or a body line's own.
    int statement_line = 0;
    // Set while a body is being read: Ctrl-C then drops the body (the line
    // reader returns -2) instead of only the line being typed.
    int body_open = 0;
    char continuation_prompt[64] = {};

    // The body the command loop has just read for the construct it is
    // running (its lines up to the matching END); the construct takes it.
    macro_t *pending_body = nullptr;
    // EXIT inside an IF, ELSE, WHILE or FOR body leaves more than that body:
    // the enclosing macro (with the EXIT's value), or else the script or
    // session. unwinding is set by such an EXIT and ends every loop up to there.
    int construct_body_running = 0; // the innermost running body is a construct's
    int user_macros_running = 0;
    int unwinding = 0;
    char unwind_return[CLI_LINE_LEN] = {};

    cli_help_details_fn help_details = nullptr;
    cli_print_hook_fn print_hook = nullptr;
    cli_statement_hook_fn statement_hook = nullptr;

    int failures = 0;
    int exit_status = -1;
    // Why the latest evaluation has no value, when that is an error rather
    // than a text of another type.
    const char *eval_error = nullptr;

    void reset();
};

Interpreter &interpreter();
