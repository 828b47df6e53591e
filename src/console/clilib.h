// clilib: the statement interpreter of the console.
//
//   parse_t            parse state of one statement (text, read position, last token)
//   symtab_t           one named thing: integer/float/string variable, command or macro
//   macro_t            one stored line of a macro
//   cli_handler_t      form of every command handler: int handler(parse_t *, char *result_p)
//   init_pars          starts parsing a text
//   get_tok            reads the next token up to a member of a delimiter set
//   is_delim           tests a character against a delimiter set (LF, CR, NUL always delimit)
//   is_matched         name comparison allowing case-blind abbreviations
//   is_control         recognises DEFINE, IF, ELSE, WHILE, FOR
//   conv_int/conv_flt  integer and floating-point literal converters
//   conv_int_checked   integer literal converter that tells "not a number" from "too large"
//   print              printf-style output to the terminal (200-byte line buffer)
//   print_failure      a failure line, given without its place (the failure output adds it)
//   tag_current_line   reports a parse error message on its own line
//   init_sym_table     (re)creates the symbol table
//   look_for           finds a name (abbreviations allowed, shortest name wins)
//   insert_symbol      makes a new entry in the current scope
//   delete_symbol      removes a variable of the current scope
//   purge_symbols      removes every entry deeper than a scope level
//   cli_truncate_symbols  removes every entry from a slot on (back to an earlier table)
//   assign_*/create_*  store a variable (assign finds or makes, create always makes)
//   register_command   adds a command with its handler and help text
//   evaluate_*         integer, float, string and comparison evaluators
//   cli_eval_error     why the last evaluation has no value when it is an error, not a type
//   evaluate_assign    stores the value of a text in a variable of the value's type
//   cget_integer       argument getter for an integer (default when absent/invalid)
//   cget_string        argument getter for a quoted string (default when absent/invalid)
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
//   cli_input_line     line number of the script line last read (0 at the prompt)
//   cli_body_open      non-zero while the lines of a body are being read
//   evaluate_condition comparisons joined by !, && and ||
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

// Longest token kept by get_tok; longer tokens are cut.
#define CLI_MAX_TOK_LEN 80
// Room of a string variable's value (79 characters and the terminator).
#define CLI_STRING_LEN 80
// Length of a stored macro line, and of the command loop's line buffer.
#define CLI_LINE_LEN 255

// What conv_int returns (and conv_flt stores, as a double) for a text that is
// not a number: 0x98738216 read as a signed 32-bit value.
#define CLI_NOT_A_NUMBER (-1737260522)
#define CLI_NOT_A_FLOAT (-1737260522.0)

// Symbol type codes; single bits so a lookup takes a mask of them.
#define CLI_TYPE_INTEGER 1
#define CLI_TYPE_FLOAT 2
#define CLI_TYPE_STRING 4
#define CLI_TYPE_COMMAND 8
#define CLI_TYPE_MACRO 16
#define CLI_TYPE_ANY 255
#define CLI_TYPE_CALLABLE 24 // command or macro
#define CLI_TYPE_NUMBER 3    // integer or float

// Control-word codes returned by is_control.
#define CLI_CONSTRUCT_DEFINE 1
#define CLI_CONSTRUCT_IF 2
#define CLI_CONSTRUCT_ELSE 3
#define CLI_CONSTRUCT_WHILE 4
#define CLI_CONSTRUCT_FOR 5

typedef struct {
    char *line_p;  // text being parsed (caller-owned, never copied)
    short par_pos; // read position: on the character that ended the last token
    short par_sta; // par_pos when the last get_tok began (set par_pos to it to give a token back)
    short tok_len; // length of the last token, 0 for none
    char tok_del;  // character that ended the last token, 0 at end of text or comment
    char token[CLI_MAX_TOK_LEN + 1];
} parse_t;

// A command handler reads its arguments from pars_p (standing behind the command
// word) with cget_integer/cget_string, stores a result with assign_*(result_p, ...)
// (result_p is "" when there is no result variable) and returns 0 for success.
typedef int (*cli_handler_t)(parse_t *pars_p, char *result_p);

typedef struct macro_s {
    struct macro_s *line_p; // next line of the chain, NULL at the last
    int line_no;            // line of the script it was read from (0 at the prompt)
    char line[CLI_LINE_LEN];
} macro_t;

typedef struct {
    char *name_p; // owned name buffer; NULL once deleted
    short type;   // CLI_TYPE_*; 0 for a deleted entry
    short name_len;
    union {
        int int_val;
        double flt_val;
        char *str_val;         // owned CLI_STRING_LEN-byte buffer
        cli_handler_t com_val; // handler of a command
        macro_t *mac_val;      // owned chain: parameter list, then body lines
    } value;
    int fixed;          // 1 for constants and commands: neither reassigned nor deleted
    short depth;        // macro_depth when made (its scope)
    const char *info_p; // description; a command's help text (not owned)
} symtab_t;

// Delimiter sets: arguments (blank, comma, backslash) and a statement's first
// word (equals sign, blank, backslash).
extern const char delim_set[];
extern const char cmd_delim[];

// Interpreter state.
extern symtab_t **symtab_p;
extern int max_symbol_cnt;
extern int symbol_cnt;
extern short macro_depth;
extern short number_base;
extern const char *prompt_p;
extern int cur_echo;
extern macro_t *cur_macro_p;

// Tokenizer and reporting.
void init_pars(parse_t *pars_p, char *new_line_p);
short get_tok(parse_t *pars_p, const char *delim_p);
int is_delim(char character, const char *delim_p);
int is_matched(const char *tested_p, const char *definition_p, short minlen);
int is_control(const char *token_p, short *construct_p);
// A number that does not fit 32 bits is "too large" (and conv_int gives the
// not-a-number marker for it): it is refused where it is read, never wrapped.
#define CLI_NUMBER_OK 0
#define CLI_NUMBER_NOT 1
#define CLI_NUMBER_TOO_LARGE 2
int conv_int(const char *token_p, short default_base);
int conv_int_checked(const char *token_p, short default_base, int *value_p);
int conv_flt(const char *token_p, double *value_p);
void print(const char *format, ...) __attribute__((format(printf, 1, 2)));
void print_failure(const char *format, ...) __attribute__((format(printf, 1, 2)));
void tag_current_line(parse_t *pars_p, const char *message_p);

// Symbol table. Result codes: 0 success, 1 refused.
void init_sym_table(int elements);
symtab_t *look_for(const char *token_p, short type);
symtab_t *insert_symbol(const char *token_p, short type);
int delete_symbol(const char *token_p);
void purge_symbols(short level);
// Removes every entry from slot first on, whatever its depth: brings the table
// back to an earlier state (tests and fuzzing start each case from the table
// as it was after start-up).
void cli_truncate_symbols(int first);
int assign_integer(const char *token_p, int value, int constant);
int assign_float(const char *token_p, double value, int constant);
int assign_string(const char *token_p, const char *value, int constant);
int create_integer(const char *token_p, int value, int constant);
int create_float(const char *token_p, double value, int constant);
int create_string(const char *token_p, const char *value, int constant);
int register_command(const char *token_p, cli_handler_t action, const char *help_p);

// Evaluators: 0 evaluated, 1 not evaluable as that type.
int evaluate_integer(const char *token_p, int *value_p, short default_base);
int evaluate_integer_expr(parse_t *pars_p, int *value_p, short default_base);
int evaluate_float(const char *token_p, double *value_p);
int evaluate_float_expr(parse_t *pars_p, double *value_p);
int evaluate_string(const char *token_p, char *string_p, short max_len);
int evaluate_comparison(const char *token_p, int *result_p, short default_base);
// Comparisons joined by "||" (lowest), "&&", and "!" before one of them (or
// before a parenthesised condition); 1 or 0 through result_p.
int evaluate_condition(const char *token_p, int *result_p, short default_base);
// After an evaluator (or getter) returned 1: the reason when the text was of
// that type but has no value ("number too large", "integer overflow",
// "division by zero", "text is not valid UTF-8"), so that the caller reports
// it instead of trying another type; NULL when the text is simply not of
// that type. Each evaluator call starts afresh.
const char *cli_eval_error(void);
int evaluate_assign(const char *target_p, const char *token_p, int *error_p, int force);
int cget_integer(parse_t *pars_p, int def_int, int *result_p);
int cget_string(parse_t *pars_p, const char *default_p, char *result_p, short max_len);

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

// Statements that failed since start-up: a command handler that returned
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
// Set by the line reader: the number of the script line it delivered last.
extern int cli_input_line;
// Set while a body is being read: Ctrl-C then drops the body (the line
// reader returns -2) instead of only the line being typed.
extern int cli_body_open;
