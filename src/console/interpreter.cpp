// interpreter: the terminal handed over, places of failures, macros and
// control constructs, HELP, the built-in statements and the command loop.
#include "interpreter.h"

#include <ctype.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "oslite.h"

static Interpreter the_interpreter;

Interpreter &interpreter()
{
    return the_interpreter;
}

void Interpreter::reset()
{
    symbols.release();
    free_macro_chain(pending_body);
    *this = Interpreter();
}

// Copies text into a buffer of size bytes, cut to fit.
static void copy_line(char *dest, const char *text, size_t size)
{
    size_t len = strnlen(text, size - 1);
    memcpy(dest, text, len);
    dest[len] = '\0';
}

// Until the terminal layer hands its functions over, print goes to standard
// output and there is no input (the prompt loop ends at once).
static int read_terminal_line(const char *prompt, char *buffer, int buflen)
{
    Interpreter &in = interpreter();
    return in.read_line != NULL ? in.read_line(prompt, buffer, buflen) : -1;
}

static void write_terminal(const char *text)
{
    Interpreter &in = interpreter();
    if (in.write_text != NULL)
        in.write_text(text);
    else
        fputs(text, stdout);
}

// Text the terminal still holds comes out before whatever a handler (or a
// wait, or a loop that may spin until Ctrl-C) does next.
static void flush_terminal(void)
{
    Interpreter &in = interpreter();
    if (in.flush != NULL) in.flush();
}

void cli_set_terminal(cli_read_line_fn read_line, cli_write_text_fn write_text, cli_flush_fn flush)
{
    Interpreter &in = interpreter();
    in.read_line = read_line;
    in.write_text = write_text;
    in.flush = flush;
}

void print(const char *format, ...)
{
    char buffer[200];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    write_terminal(buffer);
}

// Failures go apart from results (standard error); the output they go to puts
// the statement's place in front of each line.
void cli_set_failure_output(cli_write_text_fn write_failure)
{
    interpreter().write_failure = write_failure;
}

void print_failure(const char *format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    cli_write_text_fn write_failure = interpreter().write_failure;
    if (write_failure != NULL)
        write_failure(buffer);
    else
        print("%s%s", cli_place(), buffer);
}

void tag_current_line(parse_t *pars_p, const char *message_p)
{
    (void)pars_p;
    print_failure("%s\n", message_p);
}

// --- Places ---------------------------------------------------------------

void cli_place_reset(void)
{
    interpreter().place_count = 0;
}

void cli_place_add(const char *name, int lines, int per_line)
{
    Interpreter &in = interpreter();
    if (in.place_count == (int)(sizeof in.places / sizeof in.places[0])) return;
    Interpreter::Place &part = in.places[in.place_count++];
    snprintf(part.name, sizeof part.name, "%s", name);
    part.lines = lines;
    part.per_line = per_line;
}

const char *cli_place(void)
{
    Interpreter &in = interpreter();
    if (in.place_count == 0 || in.statement_line <= 0) return "";
    int line = in.statement_line;
    for (int i = 0; i < in.place_count; i++) {
        const Interpreter::Place &part = in.places[i];
        if (line <= part.lines || i == in.place_count - 1) {
            if (part.per_line)
                snprintf(in.place_text, sizeof in.place_text, "%s:%d: ", part.name, line);
            else
                snprintf(in.place_text, sizeof in.place_text, "%s: ", part.name);
            return in.place_text;
        }
        line -= part.lines;
    }
    return "";
}

// ---------------------------------------------------------------------------
// Macros and control constructs

// Stores the pending body as macro m2 with the formal parameter list tok.
// A macro of the same name in the current scope is replaced, so a DEFINE
// typed again at the prompt corrects the earlier one.
static int store_macro(char *tok, char *m2, int construct);

int define_macro(char *tok, char *m2)
{
    return store_macro(tok, m2, 0);
}

static int store_macro(char *tok, char *m2, int construct)
{
    Interpreter &in = interpreter();
    macro_t *body = in.pending_body;
    in.pending_body = NULL;
    for (int i = in.symbols.count - 1; i >= 0; i--) {
        symtab_t *entry = in.symbols.entries[i];
        if (entry->type == CLI_TYPE_MACRO && entry->depth == in.macro_depth &&
            strcmp(entry->name_p, m2) == 0) {
            delete_entry(entry);
            break;
        }
    }
    macro_t *head = new_macro_line(tok, 0);
    symtab_t *entry = head != NULL ? insert_entry(m2, CLI_TYPE_MACRO, !construct) : NULL;
    if (entry == NULL) {
        free(head);
        free_macro_chain(body);
        return 1;
    }
    head->line_p = body;
    entry->value.mac_val = head;
    entry->info_p = "macro";
    return 0;
}

int do_define(parse_t *pars_p)
{
    char name[CLI_MAX_TOK_LEN + 1];
    if (get_tok(pars_p, delim_set) == 0) {
        tag_current_line(pars_p, "macro name expected");
        return 1;
    }
    strcpy(name, pars_p->token);
    get_tok(pars_p, "");
    return define_macro(pars_p->token, name);
}

static int run_macro(char *line_p, char *target_p, int *result_p, int construct);

int execute_macro(char *line_p, char *target_p, int *result_p)
{
    return run_macro(line_p, target_p, result_p, 0);
}

// Binds each formal parameter, in the new scope, to the next actual word of
// pars. 0 when all were bound; 1 when a store was refused (refused set) or an
// actual had no value.
static int bind_parameters(parse_t *pars_p, const macro_t *chain, int *refused_p)
{
    char formals_text[CLI_LINE_LEN];
    // Plain copies on this path: a loop body runs through it on every pass.
    copy_line(formals_text, chain != NULL ? chain->line : "", sizeof formals_text);
    parse_t formals;
    init_pars(&formals, formals_text);
    int refused = 0;
    int unevaluable = 0;
    while (!refused && get_tok(&formals, delim_set) > 0) {
        get_tok(pars_p, delim_set);
        const char *actual = pars_p->tok_len > 0 ? pars_p->token : "0";
        int error = 0;
        unevaluable = evaluate_assign(formals.token, actual, &error, 1) != 0;
        refused = error != 0;
    }
    *refused_p = refused;
    return refused || unevaluable;
}

// Runs the body lines of a macro's chain; return_exp gets what its EXIT returns.
static void run_macro_body(const macro_t *chain, int construct, char *return_exp, int *result_p)
{
    Interpreter &in = interpreter();
    const int saved_kind = in.construct_body_running;
    in.construct_body_running = construct;
    if (!construct) in.user_macros_running++;
    *result_p = command_loop(chain != NULL ? chain->line_p : NULL, return_exp, in.echo);
    if (!construct) {
        in.user_macros_running--;
        // An EXIT inside one of this macro's constructs returns from it.
        if (in.unwinding) {
            in.unwinding = 0;
            copy_line(return_exp, in.unwind_return, CLI_LINE_LEN);
        }
    }
    in.construct_body_running = saved_kind;
}

namespace
{
// The value a macro returns, of the first type its expression reads as.
struct returned_value {
    int kind = 0; // 0 none, 1 integer, 2 float, 3 string
    int int_value = 0;
    double flt_value = 0;
    char str_value[CLI_STRING_LEN];
};
} // namespace

static void evaluate_returned(const char *return_exp, returned_value *value)
{
    if (evaluate_integer(return_exp, &value->int_value, interpreter().number_base) == 0)
        value->kind = 1;
    else if (evaluate_float(return_exp, &value->flt_value) == 0)
        value->kind = 2;
    else if (evaluate_string(return_exp, value->str_value, CLI_STRING_LEN) == 0)
        value->kind = 3;
}

static int run_macro(char *line_p, char *target_p, int *result_p, int construct)
{
    Interpreter &in = interpreter();
    parse_t pars;
    init_pars(&pars, line_p);
    get_tok(&pars, delim_set);
    symtab_t *macro = look_for(pars.token, CLI_TYPE_MACRO);
    if (macro == NULL) return 1;

    in.macro_depth++;
    if (in.echo) print("Executing macro \"%s\"\n", macro->name_p);
    // A macro entry without its chain has neither parameters nor body.
    const macro_t *chain = macro->value.mac_val;
    int refused = 0;
    char return_exp[CLI_LINE_LEN];
    return_exp[0] = '\0';
    if (bind_parameters(&pars, chain, &refused) != 0)
        tag_current_line(&pars, "Failed to assign actual value to formal parameter");
    else
        run_macro_body(chain, construct, return_exp, result_p);

    // The returned expression is evaluated in the macro's scope, before the purge.
    returned_value value;
    if (return_exp[0] != '\0') {
        evaluate_returned(return_exp, &value);
        *result_p = value.kind == 0;
    }
    in.macro_depth--;
    purge_symbols(in.macro_depth);

    if (value.kind == 1)
        *result_p = assign_value(target_p, value.int_value, 0);
    else if (value.kind == 2)
        *result_p = assign_value(target_p, value.flt_value, 0);
    else if (value.kind == 3)
        *result_p = assign_value(target_p, value.str_value, 0);
    return refused;
}

// Defines a construct body under its generated name, runs it when asked to and
// deletes it again.
static int run_body(const char *kind, int run)
{
    char name[32];
    snprintf(name, sizeof name, "%s%d", kind, interpreter().macro_depth);
    int error = store_macro((char *)"", name, 1);
    if (error == 0 && run) {
        int status = 0;
        run_macro(name, (char *)"", &status, 1);
    }
    delete_construct_body(name);
    return error;
}

// Why a condition was refused: a number without a value says so; anything
// else is an illegal comparison.
static const char *comparison_error(void)
{
    return cli_eval_error() != NULL ? cli_eval_error() : "illegal comparison";
}

int do_if(parse_t *pars_p, int *if_taken_p)
{
    if (get_tok(pars_p, delim_set) == 0) {
        tag_current_line(pars_p, "comparison expression expected");
        return 1;
    }
    int error = evaluate_condition(pars_p->token, if_taken_p, interpreter().number_base);
    if (error) {
        tag_current_line(pars_p, comparison_error());
        return error;
    }
    run_body("IF", *if_taken_p);
    return 0;
}

int do_else(int if_taken)
{
    return run_body("ELSE", !if_taken);
}

// A script's loop that Ctrl-C stopped between two statements of its body says
// so, at its head's line, as the run ends there; one whose statement was
// stopped has already said it. At the prompt the prompt coming back says it.
static void loop_interrupted(const char *construct, int head_line, int failures_before)
{
    Interpreter &in = interpreter();
    if (!OS_StopRequested() || cli_failure_count() != failures_before) return;
    const int saved = in.statement_line;
    in.statement_line = head_line;
    print_failure("%s: interrupted\n", construct);
    in.statement_line = saved;
}

int do_while(parse_t *pars_p)
{
    Interpreter &in = interpreter();
    if (get_tok(pars_p, delim_set) == 0) {
        tag_current_line(pars_p, "comparison expression expected");
        return 1;
    }
    int condition = 0;
    int error = evaluate_condition(pars_p->token, &condition, in.number_base);
    if (error) {
        tag_current_line(pars_p, comparison_error());
        return error;
    }
    char kept[CLI_MAX_TOK_LEN + 1];
    strcpy(kept, pars_p->token);

    char name[32];
    snprintf(name, sizeof name, "WHILE%d", in.macro_depth);
    error = store_macro((char *)"", name, 1);
    if (error) return error;
    // An interrupted loop ends with a failing status, so that an enclosing
    // statement sequence stops too. A condition that can no longer be
    // evaluated (a variable of it deleted, say) ends the loop.
    int interrupted = 0;
    const int head_line = in.statement_line;
    while (condition && !in.unwinding) {
        int status = 0;
        const int failures_before = cli_failure_count();
        run_macro(name, (char *)"", &status, 1);
        if (OS_Interrupted()) {
            interrupted = 1;
            loop_interrupted("WHILE", head_line, failures_before);
            break;
        }
        if (in.unwinding || evaluate_condition(kept, &condition, in.number_base) != 0) break;
    }
    delete_construct_body(name);
    return interrupted;
}

static const char *loop_error(const char *otherwise)
{
    return cli_eval_error() != NULL ? cli_eval_error() : otherwise;
}

int do_for(parse_t *pars_p)
{
    Interpreter &in = interpreter();
    if (get_tok(pars_p, delim_set) == 0) {
        tag_current_line(pars_p, "for loop variable name expected");
        return 1;
    }
    char variable[CLI_MAX_TOK_LEN + 1];
    strcpy(variable, pars_p->token);
    if (assign_value(variable, 0, 0) != 0) {
        tag_current_line(pars_p, "expected integer loop variable name");
        return 1;
    }
    int start = 1, end = 1, step = 1;
    if (cget_integer(pars_p, 1, &start) != 0) {
        tag_current_line(pars_p, loop_error("invalid loop start value"));
        return 1;
    }
    if (cget_integer(pars_p, 1, &end) != 0) {
        tag_current_line(pars_p, loop_error("invalid loop end value"));
        return 1;
    }
    if (cget_integer(pars_p, 1, &step) != 0) {
        tag_current_line(pars_p, loop_error("invalid or inconsistent loop step value"));
        return 1;
    }
    if (step == 0 || (step > 0 && start > end) || (step < 0 && start < end)) {
        tag_current_line(pars_p, "invalid or inconsistent loop step value");
        return 1;
    }

    char name[32];
    snprintf(name, sizeof name, "FOR%d", in.macro_depth);
    int error = store_macro((char *)"", name, 1);
    int interrupted = 0;
    if (error == 0) {
        // The counter is 64 bits wide so that stepping past an end near the
        // limits of int cannot overflow. The direction follows the step: with
        // start = end and a negative step, testing i <= end would count down
        // without end, so such a loop runs once like any other.
        const int head_line = in.statement_line;
        for (long long i = start; step < 0 ? i >= end : i <= end; i += step) {
            assign_value(variable, (int)i, 0);
            int status = 0;
            const int failures_before = cli_failure_count();
            run_macro(name, (char *)"", &status, 1);
            if (OS_Interrupted()) {
                interrupted = 1;
                loop_interrupted("FOR", head_line, failures_before);
                break;
            }
            if (in.unwinding) break;
        }
    }
    delete_construct_body(name);
    return error ? error : interrupted;
}

// ---------------------------------------------------------------------------
// HELP

void cli_set_help_details(cli_help_details_fn details)
{
    interpreter().help_details = details;
}

static void help_line(const symtab_t *entry, int detailed)
{
    Interpreter &in = interpreter();
    if (entry->type == CLI_TYPE_COMMAND) {
        const char *text = entry->info_p != NULL ? entry->info_p : "";
        if (detailed && in.help_details != NULL) {
            const char *details = in.help_details(entry->name_p);
            if (details != NULL) text = details;
        }
        // A help text may run over several lines (a command's arguments): it
        // goes out whole rather than through print's one-line buffer.
        print("%-12s - ", entry->name_p);
        write_terminal(text);
        write_terminal("\n");
    } else {
        print("%s ", entry->name_p);
        print("(%s) - %s\n", entry->value.mac_val != NULL ? entry->value.mac_val->line : "",
              entry->info_p != NULL ? entry->info_p : "");
    }
}

int do_help(parse_t *pars_p, char *result_p)
{
    Interpreter &in = interpreter();
    if (get_tok(pars_p, delim_set) > 0) {
        symtab_t *entry = look_for(pars_p->token, CLI_TYPE_CALLABLE);
        if (entry == NULL) {
            tag_current_line(pars_p, "unrecognised command or macro");
            return 1;
        }
        help_line(entry, 1);
    } else {
        print("The following commands and macros are defined:\n\n");
        for (int i = 0; i < in.symbols.count; i++) {
            const symtab_t *entry = in.symbols.entries[i];
            if (entry->name_p != NULL && (entry->type & CLI_TYPE_CALLABLE) != 0)
                help_line(entry, 0);
        }
        print("\n");
    }
    return assign_value(result_p, "", 0);
}

// ---------------------------------------------------------------------------
// Built-in statements of scripts: wait, now, print, fail

// The value of one word as print shows it: an integer in decimal, a float,
// a text as it is, a comparison as 1 or 0. 0 when the word has a value.
static int word_text(const char *word, char *out, size_t size, cli_print_value_t *typed)
{
    Interpreter &in = interpreter();
    int int_value = 0;
    double flt_value = 0;
    char str_value[CLI_STRING_LEN];
    typed->kind = cli_print_value_t::INTEGER;
    if (evaluate_integer(word, &int_value, in.number_base) == 0) {
        snprintf(out, size, "%d", int_value);
    } else if (cli_eval_error() != NULL) {
        return 1;
    } else if (evaluate_float(word, &flt_value) == 0) {
        snprintf(out, size, "%.15g", flt_value);
        typed->kind = cli_print_value_t::FLOAT;
    } else if (evaluate_string(word, str_value, CLI_STRING_LEN) == 0) {
        snprintf(out, size, "%s", str_value);
        typed->kind = cli_print_value_t::TEXT;
    } else if (evaluate_condition(word, &int_value, in.number_base) == 0) {
        snprintf(out, size, "%d", int_value);
    } else {
        return 1;
    }
    typed->integer = int_value;
    typed->number = flt_value;
    typed->text = out;
    return 0;
}

// The words of a print or fail statement, joined by blanks; 1 after naming a
// word without a value.
static int words_text(parse_t *pars_p, const char *command, char *out, size_t size,
                      std::vector<cli_print_value_t> *words = NULL)
{
    size_t used = 0;
    out[0] = '\0';
    while (get_tok(pars_p, delim_set) > 0 || pars_p->tok_del != 0) {
        if (pars_p->tok_len == 0) continue;
        char value[CLI_LINE_LEN];
        cli_print_value_t typed;
        if (word_text(pars_p->token, value, sizeof value, &typed) != 0) {
            const char *why = cli_eval_error();
            if (why != NULL)
                print_failure("%s: \"%s\": %s\n", command, pars_p->token, why);
            else
                print_failure("%s: \"%s\" has no value\n", command, pars_p->token);
            return 1;
        }
        if (words != NULL) words->push_back(typed);
        used += (size_t)snprintf(out + used, used < size ? size - used : 0, "%s%s",
                                 used > 0 ? " " : "", value);
        if (used >= size) used = size - 1;
    }
    return 0;
}

void cli_set_print_hook(cli_print_hook_fn hook)
{
    interpreter().print_hook = hook;
}

static int do_print(parse_t *pars_p, char *result_p)
{
    Interpreter &in = interpreter();
    (void)result_p;
    char text[1024];
    std::vector<cli_print_value_t> words;
    if (words_text(pars_p, "print", text, sizeof text, &words) != 0) return 1;
    if (in.print_hook != NULL && in.print_hook(words) != 0) return 0;
    flush_terminal();
    write_terminal(text);
    write_terminal("\n");
    return 0;
}

// A failure of the script's own making: reported with its place and
// counted, and the script goes on.
static int do_fail(parse_t *pars_p, char *result_p)
{
    (void)result_p;
    char text[1024];
    if (words_text(pars_p, "fail", text, sizeof text) != 0) return 1;
    print_failure("%s\n", text[0] != '\0' ? text : "fail");
    cli_note_failure();
    return 0;
}

static int do_now(parse_t *pars_p, char *result_p)
{
    (void)pars_p;
    const double now = OS_WallClock();
    if (result_p[0] == '\0') print("%.3f\n", now);
    return assign_value(result_p, now, 0);
}

// Waits in short slices so that Ctrl-C ends the wait within one of them.
static int do_wait(parse_t *pars_p, char *result_p)
{
    double seconds = 0;
    int int_value = 0;
    if (get_tok(pars_p, delim_set) == 0) {
        tag_current_line(pars_p, "wait: seconds expected");
        return 1;
    }
    if (evaluate_integer(pars_p->token, &int_value, interpreter().number_base) == 0) {
        seconds = int_value;
    } else if (cli_eval_error() != NULL || evaluate_float(pars_p->token, &seconds) != 0) {
        print_failure("wait: \"%s\" is not a number of seconds\n", pars_p->token);
        return 1;
    }
    if (!(seconds >= 0) || seconds > 86400.0 * 365) {
        print_failure("wait: %s seconds is not a wait\n", pars_p->token);
        return 1;
    }
    flush_terminal();
    // A deadline holds a day at a time: a year of milliseconds does not fit
    // the clock's unsigned count.
    const double day_ms = 86400.0 * 1000;
    for (double total_ms = floor(seconds * 1000.0 + 0.5); total_ms > 0; total_ms -= day_ms) {
        const OS_Deadline_t deadline =
            OS_DeadlineIn((unsigned int)(total_ms < day_ms ? total_ms : day_ms));
        for (;;) {
            if (OS_Interrupted()) {
                print_failure("wait: interrupted\n");
                return 1;
            }
            const unsigned int left = OS_DeadlineLeft(deadline);
            if (left == 0) break;
            OS_MSleep(left < 50 ? left : 50);
        }
    }
    return assign_value(result_p, 0, 0);
}

// ---------------------------------------------------------------------------
// Interpreter entry and command loop

void cli_init(int (*setup_r)(void), int max_symbols, short default_base)
{
    Interpreter &in = interpreter();
    in.macro_depth = 0;
    in.number_base = default_base;
    init_sym_table(max_symbols + 100);
    register_command("HELP", do_help,
                     "<commandname> Displays help string for named commands and macros");
    if (setup_r != NULL) setup_r();
    in.macro_depth = 1;
}

void cli_register_builtins(void)
{
    register_command("wait", do_wait,
                     "<seconds> waits; the number is read like every number: wait +10 is ten "
                     "seconds, wait 10 sixteen, wait 0.5 half a second; Ctrl-C stops it");
    register_command("now", do_now, "seconds since the epoch, as a float: t = now");
    register_command("print", do_print, "<value ...> prints values and texts on one line");
    register_command("fail", do_fail,
                     "<\"text\" ...> reports a failure of the script's own making and goes on");
}

void cli_run(const char *ip_prompt_p, const char *file_p)
{
    Interpreter &in = interpreter();
    (void)file_p;
    in.prompt = ip_prompt_p;
    in.exit_status = -1;
    in.unwinding = 0;
    in.statement_line = 0;
    while (command_loop(NULL, NULL, 0) == 0) {
    }
    in.unwinding = 0;
    in.statement_line = 0;
}

int execute_command_line(char *line_p, char *target_p, int *result_p)
{
    parse_t pars;
    init_pars(&pars, line_p);
    get_tok(&pars, delim_set);
    symtab_t *command = look_for(pars.token, CLI_TYPE_COMMAND);
    if (command == NULL) return 1;
    flush_terminal();
    *result_p = command->value.com_val(&pars, target_p);
    return 0;
}

// The statement "name = text": the text is tried as a value, then as a
// command, then as a macro, whose result goes to name.
static int run_assignment(parse_t *pars_p)
{
    char target[CLI_MAX_TOK_LEN + 1];
    strcpy(target, pars_p->token);
    get_tok(pars_p, "");
    char rest[CLI_MAX_TOK_LEN + 1];
    strcpy(rest, pars_p->token);
    // A comment after the value, behind a blank, is no part of it.
    bool quoted = false;
    for (int i = 0; rest[i] != '\0'; i++) {
        if (rest[i] == '"' && (i == 0 || rest[i - 1] != '\\')) quoted = !quoted;
        if (!quoted && rest[i] == ';' && i > 0 && (rest[i - 1] == ' ' || rest[i - 1] == '\t')) {
            rest[i] = '\0';
            break;
        }
    }
    for (size_t n = strlen(rest); n > 0 && (rest[n - 1] == ' ' || rest[n - 1] == '\t'); n--)
        rest[n - 1] = '\0';
    int error = 0;
    const int not_a_value = evaluate_assign(target, rest, &error, 0);
    // A value that could not be made (a number too large, an overflow) says why first.
    if (not_a_value == 0 && error != 0 && cli_eval_error() != NULL)
        tag_current_line(pars_p, cli_eval_error());
    if (not_a_value != 0 && execute_command_line(rest, target, &error) != 0 &&
        execute_macro(rest, target, &error) != 0) {
        print_failure("Unrecognised assignment statement \"%s\"\n", rest);
        cli_note_failure();
    }
    if (error != 0) print_failure("Assignment of \"%s\" failed\n", target);
    return error;
}

// A control construct. if_flag and if_taken carry an IF's outcome to the
// ELSE on the next statement.
static int run_construct(short construct, parse_t *pars_p, int *if_flag, int *if_taken)
{
    int error = 0;
    switch (construct) {
    case CLI_CONSTRUCT_DEFINE:
        error = do_define(pars_p);
        *if_flag = 0;
        break;
    case CLI_CONSTRUCT_IF:
        error = do_if(pars_p, if_taken);
        if (error == 0) *if_flag = 1;
        break;
    case CLI_CONSTRUCT_ELSE:
        if (*if_flag) {
            error = do_else(*if_taken);
            *if_flag = 0;
        } else {
            error = 1;
            tag_current_line(pars_p, "ELSE not allowed without IF");
        }
        break;
    case CLI_CONSTRUCT_WHILE:
        // A loop may spin until Ctrl-C: what came before it is shown first.
        flush_terminal();
        error = do_while(pars_p);
        *if_flag = 0;
        break;
    case CLI_CONSTRUCT_FOR:
        flush_terminal();
        error = do_for(pars_p);
        *if_flag = 0;
        break;
    default:
        tag_current_line(pars_p, "Unable to understand control construct");
        error = 1;
        break;
    }
    return error;
}

int cli_failure_count(void)
{
    return interpreter().failures;
}

void cli_note_failure(void)
{
    interpreter().failures++;
}

int cli_exit_status(void)
{
    return interpreter().exit_status;
}

// A statement that is only a variable's name shows its value. 0 when line
// was such a statement.
static int show_variable(char *line)
{
    parse_t pars;
    init_pars(&pars, line);
    get_tok(&pars, delim_set);
    if (pars.tok_del != 0 && pars.tok_del != ' ') return 1; // "x," or "x\"
    char name[CLI_MAX_TOK_LEN + 1];
    strcpy(name, pars.token);
    if (get_tok(&pars, delim_set) > 0 || pars.tok_del != 0) return 1;
    const symtab_t *entry = look_for(name, CLI_TYPE_INTEGER | CLI_TYPE_FLOAT | CLI_TYPE_STRING);
    if (entry == NULL) return 1;
    if (entry->type == CLI_TYPE_INTEGER)
        print("%s = 0x%x (%d)\n", entry->name_p, (unsigned)entry->value.int_val,
              entry->value.int_val);
    else if (entry->type == CLI_TYPE_FLOAT)
        print("%s = %.15g\n", entry->name_p, entry->value.flt_val);
    else
        print("%s = \"%s\"\n", entry->name_p, entry->value.str_val);
    return 0;
}

// "EXIT n" at the prompt: n (0 to 255) becomes the run's exit status. Any
// other word after EXIT is left alone (inside a macro it is the value the
// macro returns).
static void take_exit_status(parse_t *pars_p)
{
    Interpreter &in = interpreter();
    parse_t pars = *pars_p;
    if (get_tok(&pars, delim_set) == 0) return;
    int value = 0;
    if (evaluate_integer(pars.token, &value, in.number_base) != 0) {
        if (cli_eval_error() != NULL) {
            tag_current_line(&pars, "EXIT status must be from 0 to 255 (+0 to +255)");
            cli_note_failure();
        }
        return;
    }
    if (value < 0 || value > 255) {
        tag_current_line(&pars, "EXIT status must be from 0 to 255 (+0 to +255)");
        cli_note_failure();
        return;
    }
    in.exit_status = value;
}

void cli_set_statement_hook(cli_statement_hook_fn hook)
{
    interpreter().statement_hook = hook;
}

// Where the running loop takes its lines: the terminal (or script), or the
// chain of a macro being run.
namespace
{
struct line_source {
    bool chain;
    const macro_t *cursor;
};
} // namespace

// The continuation prompt while a body is open: "imx > " becomes "imx ... > ".
static const char *continuation_prompt(void)
{
    Interpreter &in = interpreter();
    char *text = in.continuation_prompt;
    const size_t size = sizeof in.continuation_prompt;
    size_t len = strlen(in.prompt);
    if (len >= 2 && len < size - 5 && strcmp(in.prompt + len - 2, "> ") == 0)
        snprintf(text, size, "%.*s... > ", (int)(len - 2), in.prompt);
    else
        snprintf(text, size, "%s", in.prompt);
    return text;
}

// One line: its length plus one, -1 at the end, -2 when Ctrl-C dropped an
// open body.
static int next_line(line_source &src, const char *prompt, char *buffer, int *line_no)
{
    if (src.chain) {
        if (src.cursor == NULL) return -1;
        copy_line(buffer, src.cursor->line, CLI_LINE_LEN);
        *line_no = src.cursor->line_no;
        src.cursor = src.cursor->line_p;
        return (int)strlen(buffer) + 1;
    }
    const int rc = read_terminal_line(prompt, buffer, CLI_LINE_LEN);
    *line_no = interpreter().input_line;
    return rc;
}

// What a line is to the body reader: a construct head, the END of a body,
// or anything else. END is the whole word, never an abbreviation, so that it
// shadows no command or variable.
enum line_kind { LINE_OTHER, LINE_HEAD, LINE_END };

static line_kind classify(char *line)
{
    parse_t pars;
    init_pars(&pars, line);
    get_tok(&pars, cmd_delim);
    if (pars.tok_len == 0) return LINE_OTHER;
    int pos = pars.par_pos;
    while (line[pos] == ' ')
        pos++;
    if (line[pos] == '=') return LINE_OTHER; // an assignment
    short construct = 0;
    if (is_control(pars.token, &construct)) return LINE_HEAD;
    if (strlen(pars.token) == 3 && is_matched(pars.token, "END", 3)) {
        // Nothing but a comment may follow.
        return get_tok(&pars, delim_set) == 0 ? LINE_END : LINE_OTHER;
    }
    return LINE_OTHER;
}

// Reads a construct's body, the lines up to its END at the same depth, into
// pending_body. 0 when read; 1 when the input ended first (reported); 2 when
// Ctrl-C dropped it.
static int read_body(line_source &src, const char *head_word, int head_line)
{
    Interpreter &in = interpreter();
    macro_t *first = NULL, **tail = &first;
    int depth = 1;
    char line[CLI_LINE_LEN + 1];
    in.body_open++;
    int rc = 0;
    for (;;) {
        int line_no = 0;
        const int got = next_line(src, continuation_prompt(), line, &line_no);
        if (got == -2) {
            rc = 2;
            break;
        }
        if (got < 0) {
            const int saved = in.statement_line;
            in.statement_line = head_line;
            char message[120];
            snprintf(message, sizeof message, "%s has no END: its body was not run", head_word);
            tag_current_line(NULL, message);
            in.statement_line = saved;
            rc = 1;
            break;
        }
        const line_kind kind = classify(line);
        if (kind == LINE_END && --depth == 0) break;
        if (kind == LINE_HEAD) depth++;
        macro_t *record = new_macro_line(line, line_no);
        if (record == NULL) continue;
        *tail = record;
        tail = &record->line_p;
    }
    in.body_open--;
    if (rc != 0) {
        free_macro_chain(first);
        return rc;
    }
    free_macro_chain(in.pending_body);
    in.pending_body = first;
    return 0;
}

// Case-blind edit distance of two short names.
static int name_distance(const char *a, const char *b)
{
    const size_t la = strlen(a), lb = strlen(b);
    if (la > 40 || lb > 40) return 99;
    int row[41];
    for (size_t j = 0; j <= lb; j++)
        row[j] = (int)j;
    for (size_t i = 1; i <= la; i++) {
        int diagonal = row[0];
        row[0] = (int)i;
        for (size_t j = 1; j <= lb; j++) {
            const int up = row[j];
            const int same = (a[i - 1] | 0x20) == (b[j - 1] | 0x20);
            int best = diagonal + (same ? 0 : 1);
            if (up + 1 < best) best = up + 1;
            if (row[j - 1] + 1 < best) best = row[j - 1] + 1;
            row[j] = best;
            diagonal = up;
        }
    }
    return row[lb];
}

// "Unrecognised command statement" with the word, and the nearest command or
// macro name when one is close (a typo of one or two letters).
static void report_unrecognised(const char *word)
{
    Interpreter &in = interpreter();
    const symtab_t *nearest = NULL;
    int best = 3;
    for (int i = 0; i < in.symbols.count; i++) {
        const symtab_t *entry = in.symbols.entries[i];
        if (entry->name_p == NULL || (entry->type & CLI_TYPE_CALLABLE) == 0) continue;
        if (isupper((unsigned char)entry->name_p[0]) && entry->type == CLI_TYPE_MACRO)
            continue; // a construct's generated body
        const int d = name_distance(word, entry->name_p);
        if (d < best) {
            best = d;
            nearest = entry;
        }
    }
    // Short words are close to too much: one letter off for them, two for longer ones.
    const int allowed = strlen(word) <= 4 ? 1 : 2;
    if (nearest != NULL && best <= allowed)
        print_failure("Unrecognised command statement \"%s\" (did you mean %s?)\n", word,
                      nearest->name_p);
    else
        print_failure("Unrecognised command statement \"%s\"\n", word);
}

namespace
{
// One run of the command loop: where its lines come from, and what one
// statement leaves to the next (an IF's outcome for an ELSE; the last error,
// which ends a macro's run).
struct loop_state {
    line_source src;
    int error = 0, leave = 0, if_flag = 0, if_taken = 0;
    int line_no = 0;
    char input_line[CLI_LINE_LEN + 1];
    parse_t pars;
};

// What the loop does after a step.
enum loop_step { STEP_ON, STEP_SKIP, STEP_STOP };
} // namespace

// Reads the next statement into st.pars, its first word read. STEP_SKIP for
// a body dropped by Ctrl-C; STEP_STOP when the loop ends before a statement.
static loop_step read_statement(loop_state &st)
{
    Interpreter &in = interpreter();
    // Ctrl-C stops a running body at its next statement.
    if (st.src.chain && OS_Interrupted()) {
        st.error = 1;
        return STEP_STOP;
    }
    // In a script Ctrl-C ends the run: the statement it stopped has said so.
    if (!st.src.chain && OS_StopRequested()) {
        st.leave = 1;
        return STEP_STOP;
    }
    st.line_no = 0;
    const int got = next_line(st.src, in.prompt, st.input_line, &st.line_no);
    if (got == -2) return STEP_SKIP;
    if (got < 0) {
        // End of input leaves the interpreter the way EXIT does; the end
        // of a macro's chain ends the macro.
        st.leave = !st.src.chain;
        return STEP_STOP;
    }
    in.statement_line = st.line_no;
    // A Ctrl-C pressed during an earlier statement must not stop this one.
    if (!st.src.chain) OS_ClearInterrupt();
    init_pars(&st.pars, st.input_line);
    get_tok(&st.pars, cmd_delim);
    return STEP_ON;
}

// EXIT: inside a construct's body it leaves the enclosing macro with the
// EXIT's value, or else the script or the session with its status; at the
// prompt it gives the status. Inside a macro the value is the loop's caller's.
static void run_exit(const parse_t &pars, const char *rtn_exp_p)
{
    Interpreter &in = interpreter();
    parse_t rest = pars;
    if (in.construct_body_running) {
        in.unwinding = 1;
        in.unwind_return[0] = '\0';
        if (in.user_macros_running > 0) {
            if (get_tok(&rest, delim_set) > 0)
                snprintf(in.unwind_return, sizeof in.unwind_return, "%s", rest.token);
        } else {
            take_exit_status(&rest);
        }
    } else if (rtn_exp_p == NULL) {
        take_exit_status(&rest);
    }
}

// "name  = value": blanks between the first word and its equals sign.
static void find_spaced_equals(parse_t *pars_p)
{
    if (pars_p->tok_del != ' ') return;
    int pos = pars_p->par_pos;
    while (pars_p->line_p[pos] == ' ')
        pos++;
    if (pars_p->line_p[pos] == '=') {
        pars_p->par_pos = (short)pos;
        pars_p->tok_del = '=';
    }
}

// A construct's head. The body comes first: whatever the head says, its lines
// are the body's and never run as statements of their own.
static loop_step run_construct_statement(loop_state &st, short construct)
{
    Interpreter &in = interpreter();
    const int body = read_body(st.src, st.pars.token, st.line_no);
    if (body == 2) return STEP_SKIP; // dropped by Ctrl-C
    if (body == 1) {
        st.error = 1;
        cli_note_failure();
        st.leave = !st.src.chain;
        return STEP_STOP;
    }
    in.statement_line = st.line_no;
    st.error = run_construct(construct, &st.pars, &st.if_flag, &st.if_taken);
    // A head refused before its body was stored.
    free_macro_chain(in.pending_body);
    in.pending_body = NULL;
    return STEP_ON;
}

// A command, a macro, or a variable's name; else the word is not understood.
static void run_command_statement(loop_state &st)
{
    char target[CLI_MAX_TOK_LEN + 1];
    char first_word[CLI_MAX_TOK_LEN + 1];
    st.if_flag = 0;
    target[0] = '\0';
    copy_line(first_word, st.pars.token, sizeof first_word);
    if (execute_command_line(st.input_line, target, &st.error) != 0 &&
        execute_macro(st.input_line, target, &st.error) != 0 && show_variable(st.input_line) != 0) {
        report_unrecognised(first_word);
        st.error = 1;
    }
}

// Runs the statement read (not EXIT, not blank).
static loop_step run_statement(loop_state &st)
{
    Interpreter &in = interpreter();
    if (in.statement_hook != NULL) in.statement_hook(st.input_line);
    find_spaced_equals(&st.pars);
    short construct = 0;
    if (st.pars.tok_del == '=') {
        st.if_flag = 0;
        st.error = run_assignment(&st.pars);
    } else if (is_control(st.pars.token, &construct)) {
        const loop_step step = run_construct_statement(st, construct);
        if (step != STEP_ON) return step;
    } else if (classify(st.input_line) == LINE_END) {
        tag_current_line(&st.pars, "END without a construct to end");
        st.error = 1;
    } else {
        run_command_statement(st);
    }
    if (st.error != 0) cli_note_failure();
    if (in.unwinding) {
        st.leave = 1;
        return STEP_STOP;
    }
    return STEP_ON;
}

int command_loop(macro_t *macro_p, char *rtn_exp_p, int echo)
{
    Interpreter &in = interpreter();
    const int saved_echo = in.echo;
    macro_t *saved_macro = in.current_macro;
    in.echo = echo;
    in.current_macro = macro_p;

    // Inside a macro the lines are its chain's, at the prompt the terminal's.
    loop_state st;
    st.src = {in.macro_depth > 1, macro_p};
    init_pars(&st.pars, (char *)"");
    int exited = 0;
    while (!st.leave && !(st.error != 0 && in.macro_depth > 1)) {
        loop_step step = read_statement(st);
        if (step == STEP_ON && is_matched(st.pars.token, "EXIT", 2)) {
            run_exit(st.pars, rtn_exp_p);
            exited = 1;
            st.leave = 1;
            break;
        }
        if (step == STEP_ON && st.pars.tok_len > 0) step = run_statement(st);
        if (step == STEP_STOP) break;
    }

    if (exited && st.error == 0 && rtn_exp_p != NULL && !in.construct_body_running &&
        get_tok(&st.pars, delim_set) > 0)
        strcpy(rtn_exp_p, st.pars.token);

    in.echo = saved_echo;
    in.current_macro = saved_macro;
    return st.leave;
}
