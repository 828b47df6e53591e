// clilib: tokenizer, symbol table, command loop, control constructs and HELP.
// The evaluators and argument getters live in clilib_eval.cpp.
#include "clilib.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "oslite.h"

const char delim_set[] = " ,\\";
const char cmd_delim[] = "= \\";

symtab_t **symtab_p = NULL;
int max_symbol_cnt = 0;
int symbol_cnt = 0;
short macro_depth = 0;
short number_base = 10;
const char *prompt_p = "";
int cur_echo = 0;
macro_t *cur_macro_p = NULL;

static const char conv[] = "0123456789ABCDEF";

// Copies text into a buffer of size bytes, cut to fit.
static void copy_line(char *dest, const char *text, size_t size)
{
    size_t len = strnlen(text, size - 1);
    memcpy(dest, text, len);
    dest[len] = '\0';
}

// ---------------------------------------------------------------------------
// Tokenizer

void init_pars(parse_t *pars_p, char *new_line_p)
{
    pars_p->line_p = new_line_p;
    pars_p->par_pos = 0;
    pars_p->par_sta = 0;
    pars_p->tok_len = 0;
    pars_p->tok_del = 0;
    pars_p->token[0] = '\0';
}

int is_delim(char character, const char *delim_p)
{
    if (character == '\0' || character == '\n' || character == '\r') return 1;
    // The sets are a few characters long: a plain loop beats a library call.
    for (; *delim_p != '\0'; delim_p++)
        if (*delim_p == character) return 1;
    return 0;
}

short get_tok(parse_t *pars_p, const char *delim_p)
{
    const char *line = pars_p->line_p;
    int start = pars_p->par_pos;
    int pos = start;
    int len = 0;

    if (line[pos] == '\0' || line[pos] == ';') {
        // Inside a comment or at the end: every later call yields nothing.
        pars_p->tok_del = 0;
    } else {
        // par_pos stands on the character that ended the previous token;
        // at the very start there is none to step over.
        if (pos != 0) pos++;
        while (line[pos] == ' ' || line[pos] == '\t')
            pos++;
        if (is_delim(line[pos], delim_p) || line[pos] == ';') {
            pars_p->tok_del = line[pos] == ';' ? 0 : line[pos];
        } else {
            int quotes = 0;
            while ((!is_delim(line[pos], delim_p) || quotes > 0) && len < CLI_MAX_TOK_LEN &&
                   line[pos] != '\0') {
                char c = line[pos];
                if (c == '"') {
                    if (len == 0)
                        quotes++;
                    else if (pars_p->token[len - 1] != '\\')
                        quotes = quotes > 0 ? quotes - 1 : quotes + 1;
                }
                pars_p->token[len++] = c;
                pos++;
            }
            // Only a token cut at its maximum length leaves characters to drop.
            while (!is_delim(line[pos], delim_p))
                pos++;
            pars_p->tok_del = line[pos];
        }
    }
    pars_p->token[len] = '\0';
    pars_p->par_sta = (short)start;
    pars_p->par_pos = (short)pos;
    pars_p->tok_len = (short)len;
    return (short)len;
}

int is_matched(const char *tested_p, const char *definition_p, short minlen)
{
    int i = 0;
    // Characters differing only in bit 0x20 are equal, which makes letters case-blind.
    while (tested_p[i] != '\0' && definition_p[i] != '\0' &&
           (tested_p[i] == definition_p[i] || (tested_p[i] ^ definition_p[i]) == 0x20))
        i++;
    if (tested_p[i] != '\0') return 0;
    return (i >= minlen || definition_p[i] == '\0') ? 1 : 0;
}

int is_control(const char *token_p, short *construct_p)
{
    static const char *const words[] = {"DEFINE", "IF", "ELSE", "WHILE", "FOR"};
    for (short i = 0; i < 5; i++) {
        if (is_matched(token_p, words[i], 2)) {
            *construct_p = (short)(i + 1);
            return 1;
        }
    }
    return 0;
}

int conv_int_checked(const char *token_p, short default_base, int *value_p)
{
    unsigned base = (unsigned)default_base;
    int negative = 0;
    const char *p = token_p;

    switch (*p) {
    case '#':
        base = 16;
        p++;
        break;
    case '$':
        base = 2;
        p++;
        break;
    case 'o':
    case 'O':
        base = 8;
        p++;
        break;
    case '-':
        base = 10;
        negative = 1;
        p++;
        break;
    case '+':
        base = 10;
        p++;
        break;
    default:
        break;
    }
    if (base > 16) base = 16;
    if (base < 2) base = 2;

    // A decimal number is a value and must fit a signed 32-bit int; the other
    // bases write a bit pattern and may use all 32 bits (ffffffff is -1).
    const unsigned long long limit =
        base == 10 ? (negative ? 2147483648ull : 2147483647ull) : 0xFFFFFFFFull;
    unsigned long long value = 0;
    int too_large = 0;
    for (; *p != '\0'; p++) {
        char c = *p;
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
        const char *hit = (const char *)memchr(conv, c, base);
        if (hit == NULL) return CLI_NUMBER_NOT;
        if (!too_large) {
            value = value * base + (unsigned long long)(hit - conv);
            too_large = value > limit;
        }
    }
    if (too_large) return CLI_NUMBER_TOO_LARGE;
    unsigned bits = (unsigned)value;
    if (negative) bits = 0u - bits;
    *value_p = (int)bits;
    return CLI_NUMBER_OK;
}

int conv_int(const char *token_p, short default_base)
{
    int value = 0;
    return conv_int_checked(token_p, default_base, &value) == CLI_NUMBER_OK ? value
                                                                            : CLI_NOT_A_NUMBER;
}

int conv_flt(const char *token_p, double *value_p)
{
    int seen_point = 0;
    int fault = 0;
    for (int i = 0; token_p[i] != '\0' && !fault; i++) {
        char c = token_p[i];
        if (c == '.') {
            fault = seen_point;
            seen_point = 1;
        } else if (c == '+' || c == '-') {
            // A sign may open the literal, or follow the exponent letter of a
            // literal that has a decimal point.
            if (seen_point)
                fault = !(token_p[i - 1] == 'E' || token_p[i - 1] == 'e');
            else
                fault = i != 0;
        } else if (!(c == 'E' || c == 'e' || (c >= '0' && c <= '9'))) {
            fault = 1;
        }
    }
    if (!fault && sscanf(token_p, "%lg", value_p) == 1) return 0;
    *value_p = CLI_NOT_A_FLOAT;
    return 1;
}

// Longer text is cut at 199 characters: the terminal line buffer is 200 bytes
// and a cut line is better than a lost one.
static int no_input(const char *, char *, int)
{
    return -1;
}

static int stdout_text(const char *text)
{
    fputs(text, stdout);
    return 0;
}

static cli_read_line_fn terminal_read = no_input;
static cli_write_text_fn terminal_write = stdout_text;
static cli_flush_fn terminal_flush = NULL;

void cli_set_terminal(cli_read_line_fn read_line, cli_write_text_fn write_text, cli_flush_fn flush)
{
    terminal_read = read_line ? read_line : no_input;
    terminal_write = write_text ? write_text : stdout_text;
    terminal_flush = flush;
}

void print(const char *format, ...)
{
    char buffer[200];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    terminal_write(buffer);
}

// Failures go apart from results (standard error); the output they go to puts
// the statement's place in front of each line.
static cli_write_text_fn failure_write = NULL;

void cli_set_failure_output(cli_write_text_fn write_failure)
{
    failure_write = write_failure;
}

void print_failure(const char *format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (failure_write != NULL)
        failure_write(buffer);
    else
        print("%s%s", cli_place(), buffer);
}

void tag_current_line(parse_t *pars_p, const char *message_p)
{
    (void)pars_p;
    print_failure("%s\n", message_p);
}

// --- Places ---------------------------------------------------------------

namespace
{
struct place_part {
    char name[200];
    int lines;
    int per_line;
};
place_part place_parts[64];
int place_part_count = 0;
char place_text[240];
} // namespace

int cli_input_line = 0;
int cli_body_open = 0;
// Line of the statement running: the line read last, or a body line's own.
static int statement_line = 0;

void cli_place_reset(void)
{
    place_part_count = 0;
}

void cli_place_add(const char *name, int lines, int per_line)
{
    if (place_part_count == (int)(sizeof place_parts / sizeof place_parts[0])) return;
    place_part &part = place_parts[place_part_count++];
    snprintf(part.name, sizeof part.name, "%s", name);
    part.lines = lines;
    part.per_line = per_line;
}

const char *cli_place(void)
{
    if (place_part_count == 0 || statement_line <= 0) return "";
    int line = statement_line;
    for (int i = 0; i < place_part_count; i++) {
        const place_part &part = place_parts[i];
        if (line <= part.lines || i == place_part_count - 1) {
            if (part.per_line)
                snprintf(place_text, sizeof place_text, "%s:%d: ", part.name, line);
            else
                snprintf(place_text, sizeof place_text, "%s: ", part.name);
            return place_text;
        }
        line -= part.lines;
    }
    return "";
}

// ---------------------------------------------------------------------------
// Symbol table

static void free_macro_chain(macro_t *line)
{
    while (line != NULL) {
        macro_t *next = line->line_p;
        free(line);
        line = next;
    }
}

static void free_entry_value(symtab_t *entry)
{
    if (entry->type == CLI_TYPE_STRING) {
        free(entry->value.str_val);
        entry->value.str_val = NULL;
    } else if (entry->type == CLI_TYPE_MACRO) {
        free_macro_chain(entry->value.mac_val);
        entry->value.mac_val = NULL;
    }
}

static void free_entry(symtab_t *entry)
{
    free(entry->name_p);
    free_entry_value(entry);
    free(entry);
}

// Answers of look_for, valid while table_generation stays the same: every
// insertion and deletion moves it on.
namespace
{
struct lookup_slot {
    unsigned generation;
    short type;
    char name[24];
    symtab_t *hit;
};
constexpr unsigned LOOKUP_SLOTS = 64;
lookup_slot lookup_cache[LOOKUP_SLOTS];
unsigned table_generation = 1;
} // namespace

void init_sym_table(int elements)
{
    // A second initialisation (tests do this) releases the previous table.
    if (symtab_p != NULL) {
        for (int i = symbol_cnt - 1; i >= 0; i--)
            free_entry(symtab_p[i]);
        free(symtab_p);
    }
    symbol_cnt = 0;
    table_generation++;
    max_symbol_cnt = elements > 0 ? elements : 0;
    symtab_p =
        max_symbol_cnt > 0 ? (symtab_t **)calloc((size_t)max_symbol_cnt, sizeof *symtab_p) : NULL;
    // Without the pointer array the table has no room: every insertion is then
    // refused with the table-full message rather than writing through NULL.
    if (symtab_p == NULL) max_symbol_cnt = 0;
}

symtab_t *look_for(const char *token_p, short type)
{
    // The evaluators ask for every text they meet ("i+1", "x<+10"): a text
    // that no name could match is answered without a scan.
    for (const char *p = token_p; *p != '\0'; p++) {
        const char c = *p;
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '.'))
            return NULL;
    }
    if (token_p[0] == '\0') return NULL;
    // A loop asks for the same few names on every pass; the answer stands
    // until the table changes.
    lookup_slot *slot = NULL;
    const size_t len = strlen(token_p);
    if (len < sizeof slot->name) {
        unsigned hash = 2166136261u ^ (unsigned short)type;
        for (size_t i = 0; i < len; i++)
            hash = (hash ^ (unsigned char)token_p[i]) * 16777619u;
        slot = &lookup_cache[hash % LOOKUP_SLOTS];
        if (slot->generation == table_generation && slot->type == type &&
            strcmp(slot->name, token_p) == 0)
            return slot->hit;
    }
    const char first = (char)(token_p[0] | 0x20);
    symtab_t *best = NULL;
    int best_len = CLI_MAX_TOK_LEN;
    for (int i = symbol_cnt - 1; i >= 0; i--) {
        symtab_t *entry = symtab_p[i];
        if (entry->name_p == NULL || (entry->type & type) == 0) continue;
        if ((entry->name_p[0] | 0x20) != first) continue;
        if (!is_matched(token_p, entry->name_p, 2)) continue;
        // A stored field is named whole up to its last part: "n1" is not
        // taken for "n1.mode", while "n1.mo" is.
        if (strchr(entry->name_p + len, '.') != NULL) continue;
        if (entry->name_len < best_len) {
            best = entry;
            best_len = entry->name_len;
        }
    }
    if (slot != NULL) {
        slot->generation = table_generation;
        slot->type = type;
        memcpy(slot->name, token_p, len + 1);
        slot->hit = best;
    }
    return best;
}

static int valid_symbol_name(const char *name)
{
    char c = name[0];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return 0;
    for (int i = 1; name[i] != '\0'; i++) {
        c = name[i];
        // A dot joins a stored result's name and its field names (n.ip, l.1.name).
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || (c == '.' && name[i - 1] != '.')))
            return 0;
    }
    return 1;
}

static symtab_t *insert_entry(const char *token_p, short type, int check_clash);

symtab_t *insert_symbol(const char *token_p, short type)
{
    return insert_entry(token_p, type, 1);
}

// check_clash 0: a construct's body, whose generated name (IF1) must not
// clash with a variable it abbreviates (if1x).
static symtab_t *insert_entry(const char *token_p, short type, int check_clash)
{
    if (symbol_cnt >= max_symbol_cnt - 1) {
        print_failure("Cannot insert \"%s\" in symbol table - table is full!\n", token_p);
        return NULL;
    }
    if (!valid_symbol_name(token_p)) {
        print_failure("Cannot insert \"%s\" in symbol table - invalid symbol name\n", token_p);
        return NULL;
    }
    symtab_t *found = check_clash ? look_for(token_p, CLI_TYPE_ANY) : NULL;
    if (found != NULL && found->depth >= macro_depth) {
        print_failure("Cannot insert \"%s\" in symbol table - name clash within current scope\n",
                      token_p);
        return NULL;
    }
    size_t len = strlen(token_p);
    symtab_t *entry = (symtab_t *)calloc(1, sizeof *entry);
    char *name = (char *)malloc(len + 1);
    if (entry == NULL || name == NULL) {
        free(entry);
        free(name);
        print_failure("Cannot insert \"%s\" in symbol table - no memory available\n", token_p);
        return NULL;
    }
    memcpy(name, token_p, len + 1);
    entry->name_p = name;
    entry->name_len = (short)(len > 32767 ? 32767 : len);
    entry->type = type;
    entry->depth = macro_depth;
    symtab_p[symbol_cnt++] = entry;
    table_generation++;
    if (symbol_cnt >= max_symbol_cnt - 10)
        print_failure("Warning: Symbol table nearly full - (%ld of %ld entries)\n",
                      (long)symbol_cnt, (long)max_symbol_cnt);
    return entry;
}

// Takes back the entry insert_symbol has just made, when its value cannot be set.
static void drop_newest_symbol(void)
{
    table_generation++;
    symbol_cnt--;
    free_entry(symtab_p[symbol_cnt]);
    symtab_p[symbol_cnt] = NULL;
}

static int delete_entry(symtab_t *entry)
{
    if (entry == NULL || entry->fixed || entry->depth != macro_depth) return 1;
    table_generation++;
    free(entry->name_p);
    entry->name_p = NULL;
    free_entry_value(entry);
    entry->type = 0;
    return 0;
}

int delete_symbol(const char *token_p)
{
    return delete_entry(look_for(token_p, CLI_TYPE_ANY));
}

// A construct body goes by its exact generated name: an abbreviating lookup
// would also take a variable such as "for1" or "if1x".
static void delete_construct_body(const char *name)
{
    for (int i = symbol_cnt - 1; i >= 0; i--) {
        symtab_t *entry = symtab_p[i];
        if (entry->type == CLI_TYPE_MACRO && strcmp(entry->name_p, name) == 0) {
            // The newest slot is given back whole: a script of many IFs at
            // the prompt would otherwise fill the table with deleted slots.
            if (i == symbol_cnt - 1 && entry->depth == macro_depth)
                drop_newest_symbol();
            else
                delete_entry(entry);
            return;
        }
    }
}

void purge_symbols(short level)
{
    while (symbol_cnt > 0 && symtab_p[symbol_cnt - 1]->depth > level)
        drop_newest_symbol();
}

void cli_truncate_symbols(int first)
{
    while (symbol_cnt > first && symbol_cnt > 0)
        drop_newest_symbol();
}

static const char *variable_info(short type, int constant)
{
    switch (type) {
    case CLI_TYPE_INTEGER:
        return constant ? "integer constant" : "integer variable";
    case CLI_TYPE_FLOAT:
        return constant ? "floating point constant" : "floating point variable";
    default:
        return constant ? "string constant" : "string variable";
    }
}

// Strings longer than a value buffer are cut to its 79 characters.
static void copy_string_value(char *dest, const char *value)
{
    size_t n = strnlen(value, CLI_STRING_LEN - 1);
    memcpy(dest, value, n);
    dest[n] = '\0';
}

// Makes a new variable entry of the given type in the current scope.
static symtab_t *new_variable(const char *token_p, short type, int constant)
{
    symtab_t *entry = insert_symbol(token_p, type);
    if (entry == NULL) return NULL;
    entry->fixed = constant;
    entry->info_p = variable_info(type, constant);
    if (type == CLI_TYPE_STRING) {
        entry->value.str_val = (char *)calloc(1, CLI_STRING_LEN);
        if (entry->value.str_val == NULL) {
            drop_newest_symbol();
            return NULL;
        }
    }
    return entry;
}

// Finds a variable of this type (unless creating) or makes one; NULL when refused.
static symtab_t *variable_for_store(const char *token_p, short type, int constant, int create)
{
    if (!create) {
        symtab_t *entry = look_for(token_p, type);
        if (entry != NULL) return entry->fixed ? NULL : entry;
    }
    return new_variable(token_p, type, constant);
}

static int store_integer(const char *token_p, int value, int constant, int create)
{
    if (token_p[0] == '\0') return 0;
    symtab_t *entry = variable_for_store(token_p, CLI_TYPE_INTEGER, constant, create);
    if (entry == NULL) return 1;
    entry->value.int_val = value;
    return 0;
}

static int store_float(const char *token_p, double value, int constant, int create)
{
    if (token_p[0] == '\0') return 0;
    symtab_t *entry = variable_for_store(token_p, CLI_TYPE_FLOAT, constant, create);
    if (entry == NULL) return 1;
    entry->value.flt_val = value;
    return 0;
}

static int store_string(const char *token_p, const char *value, int constant, int create)
{
    if (token_p[0] == '\0') return 0;
    symtab_t *entry = variable_for_store(token_p, CLI_TYPE_STRING, constant, create);
    if (entry == NULL) return 1;
    copy_string_value(entry->value.str_val, value);
    return 0;
}

int assign_integer(const char *token_p, int value, int constant)
{
    return store_integer(token_p, value, constant, 0);
}

int assign_float(const char *token_p, double value, int constant)
{
    return store_float(token_p, value, constant, 0);
}

int assign_string(const char *token_p, const char *value, int constant)
{
    return store_string(token_p, value, constant, 0);
}

int create_integer(const char *token_p, int value, int constant)
{
    return store_integer(token_p, value, constant, 1);
}

int create_float(const char *token_p, double value, int constant)
{
    return store_float(token_p, value, constant, 1);
}

int create_string(const char *token_p, const char *value, int constant)
{
    return store_string(token_p, value, constant, 1);
}

int register_command(const char *token_p, cli_handler_t action, const char *help_p)
{
    if (look_for(token_p, CLI_TYPE_CALLABLE) != NULL) {
        print_failure("Name clash when registering command \"%s\"\n", token_p);
        return 1;
    }
    symtab_t *entry = insert_symbol(token_p, CLI_TYPE_COMMAND);
    if (entry == NULL) return 1;
    entry->fixed = 1;
    entry->info_p = help_p;
    entry->value.com_val = action;
    return 0;
}

// ---------------------------------------------------------------------------
// Macros and control constructs

// The body the command loop has just read for the construct it is running
// (its lines up to the matching END); define_macro takes it.
static macro_t *pending_body = NULL;

static macro_t *new_macro_line(const char *text, int line_no)
{
    macro_t *line = (macro_t *)calloc(1, sizeof *line);
    if (line == NULL) return NULL;
    const size_t len = strnlen(text, sizeof line->line - 1);
    memcpy(line->line, text, len); // calloc has put the terminator
    line->line_no = line_no;
    return line;
}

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
    macro_t *body = pending_body;
    pending_body = NULL;
    for (int i = symbol_cnt - 1; i >= 0; i--) {
        symtab_t *entry = symtab_p[i];
        if (entry->type == CLI_TYPE_MACRO && entry->depth == macro_depth &&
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

// EXIT inside an IF, ELSE, WHILE or FOR body leaves more than that body: the
// enclosing macro (with the EXIT's value), or else the script or session.
// unwinding is set by such an EXIT and ends every loop up to there.
static int construct_body_running = 0; // the innermost running body is a construct's
static int user_macros_running = 0;
static int unwinding = 0;
static char unwind_return[CLI_LINE_LEN];

static int run_macro(char *line_p, char *target_p, int *result_p, int construct);

int execute_macro(char *line_p, char *target_p, int *result_p)
{
    return run_macro(line_p, target_p, result_p, 0);
}

static int run_macro(char *line_p, char *target_p, int *result_p, int construct)
{
    parse_t pars;
    init_pars(&pars, line_p);
    get_tok(&pars, delim_set);
    symtab_t *macro = look_for(pars.token, CLI_TYPE_MACRO);
    if (macro == NULL) return 1;

    macro_depth++;
    if (cur_echo) print("Executing macro \"%s\"\n", macro->name_p);

    // Bind each formal parameter, in the new scope, to the next actual word.
    // A macro entry without its chain has neither parameters nor body.
    const macro_t *chain = macro->value.mac_val;
    char formals_text[CLI_LINE_LEN];
    // Plain copies on this path: a loop body runs through it on every pass.
    copy_line(formals_text, chain != NULL ? chain->line : "", sizeof formals_text);
    parse_t formals;
    init_pars(&formals, formals_text);
    int refused = 0;
    int unevaluable = 0;
    while (!refused && get_tok(&formals, delim_set) > 0) {
        get_tok(&pars, delim_set);
        const char *actual = pars.tok_len > 0 ? pars.token : "0";
        int error = 0;
        unevaluable = evaluate_assign(formals.token, actual, &error, 1) != 0;
        refused = error != 0;
    }

    char return_exp[CLI_LINE_LEN];
    return_exp[0] = '\0';
    if (refused || unevaluable) {
        tag_current_line(&pars, "Failed to assign actual value to formal parameter");
    } else {
        const int saved_kind = construct_body_running;
        construct_body_running = construct;
        if (!construct) user_macros_running++;
        *result_p = command_loop(chain != NULL ? chain->line_p : NULL, return_exp, cur_echo);
        if (!construct) {
            user_macros_running--;
            // An EXIT inside one of this macro's constructs returns from it.
            if (unwinding) {
                unwinding = 0;
                snprintf(return_exp, sizeof return_exp, "%s", unwind_return);
            }
        }
        construct_body_running = saved_kind;
    }

    // The returned expression is evaluated in the macro's scope, before the purge.
    int kind = 0; // 1 integer, 2 float, 3 string
    int int_value = 0;
    double flt_value = 0;
    char str_value[CLI_STRING_LEN];
    if (return_exp[0] != '\0') {
        if (evaluate_integer(return_exp, &int_value, number_base) == 0)
            kind = 1;
        else if (evaluate_float(return_exp, &flt_value) == 0)
            kind = 2;
        else if (evaluate_string(return_exp, str_value, CLI_STRING_LEN) == 0)
            kind = 3;
        *result_p = kind == 0;
    }

    macro_depth--;
    purge_symbols(macro_depth);

    if (kind == 1)
        *result_p = assign_integer(target_p, int_value, 0);
    else if (kind == 2)
        *result_p = assign_float(target_p, flt_value, 0);
    else if (kind == 3)
        *result_p = assign_string(target_p, str_value, 0);
    return refused;
}

// Defines a construct body under its generated name, runs it when asked to and
// deletes it again.
static int run_body(const char *kind, int run)
{
    char name[32];
    snprintf(name, sizeof name, "%s%d", kind, macro_depth);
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
    int error = evaluate_condition(pars_p->token, if_taken_p, number_base);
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
    if (!OS_StopRequested() || cli_failure_count() != failures_before) return;
    const int saved = statement_line;
    statement_line = head_line;
    print_failure("%s: interrupted\n", construct);
    statement_line = saved;
}

int do_while(parse_t *pars_p)
{
    if (get_tok(pars_p, delim_set) == 0) {
        tag_current_line(pars_p, "comparison expression expected");
        return 1;
    }
    int condition = 0;
    int error = evaluate_condition(pars_p->token, &condition, number_base);
    if (error) {
        tag_current_line(pars_p, comparison_error());
        return error;
    }
    char kept[CLI_MAX_TOK_LEN + 1];
    strcpy(kept, pars_p->token);

    char name[32];
    snprintf(name, sizeof name, "WHILE%d", macro_depth);
    error = store_macro((char *)"", name, 1);
    if (error) return error;
    // An interrupted loop ends with a failing status, so that an enclosing
    // statement sequence stops too. A condition that can no longer be
    // evaluated (a variable of it deleted, say) ends the loop.
    int interrupted = 0;
    const int head_line = statement_line;
    while (condition && !unwinding) {
        int status = 0;
        const int failures = cli_failure_count();
        run_macro(name, (char *)"", &status, 1);
        if (OS_Interrupted()) {
            interrupted = 1;
            loop_interrupted("WHILE", head_line, failures);
            break;
        }
        if (unwinding || evaluate_condition(kept, &condition, number_base) != 0) break;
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
    if (get_tok(pars_p, delim_set) == 0) {
        tag_current_line(pars_p, "for loop variable name expected");
        return 1;
    }
    char variable[CLI_MAX_TOK_LEN + 1];
    strcpy(variable, pars_p->token);
    if (assign_integer(variable, 0, 0) != 0) {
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
    snprintf(name, sizeof name, "FOR%d", macro_depth);
    int error = store_macro((char *)"", name, 1);
    int interrupted = 0;
    if (error == 0) {
        // The counter is 64 bits wide so that stepping past an end near the
        // limits of int cannot overflow. The direction follows the step: with
        // start = end and a negative step, testing i <= end would count down
        // without end, so such a loop runs once like any other.
        const int head_line = statement_line;
        for (long long i = start; step < 0 ? i >= end : i <= end; i += step) {
            assign_integer(variable, (int)i, 0);
            int status = 0;
            const int failures = cli_failure_count();
            run_macro(name, (char *)"", &status, 1);
            if (OS_Interrupted()) {
                interrupted = 1;
                loop_interrupted("FOR", head_line, failures);
                break;
            }
            if (unwinding) break;
        }
    }
    delete_construct_body(name);
    return error ? error : interrupted;
}

// ---------------------------------------------------------------------------
// HELP

static cli_help_details_fn help_details = NULL;

void cli_set_help_details(cli_help_details_fn details)
{
    help_details = details;
}

static void help_line(const symtab_t *entry, int detailed)
{
    if (entry->type == CLI_TYPE_COMMAND) {
        const char *text = entry->info_p != NULL ? entry->info_p : "";
        if (detailed && help_details != NULL) {
            const char *details = help_details(entry->name_p);
            if (details != NULL) text = details;
        }
        // A help text may run over several lines (a command's arguments): it
        // goes out whole rather than through print's one-line buffer.
        print("%-12s - ", entry->name_p);
        terminal_write(text);
        terminal_write("\n");
    } else {
        print("%s ", entry->name_p);
        print("(%s) - %s\n", entry->value.mac_val != NULL ? entry->value.mac_val->line : "",
              entry->info_p != NULL ? entry->info_p : "");
    }
}

int do_help(parse_t *pars_p, char *result_p)
{
    if (get_tok(pars_p, delim_set) > 0) {
        symtab_t *entry = look_for(pars_p->token, CLI_TYPE_CALLABLE);
        if (entry == NULL) {
            tag_current_line(pars_p, "unrecognised command or macro");
            return 1;
        }
        help_line(entry, 1);
    } else {
        print("The following commands and macros are defined:\n\n");
        for (int i = 0; i < symbol_cnt; i++) {
            const symtab_t *entry = symtab_p[i];
            if (entry->name_p != NULL && (entry->type & CLI_TYPE_CALLABLE) != 0)
                help_line(entry, 0);
        }
        print("\n");
    }
    return assign_string(result_p, "", 0);
}

// ---------------------------------------------------------------------------
// Built-in statements of scripts: wait, now, print, fail

// The value of one word as print shows it: an integer in decimal, a float,
// a text as it is, a comparison as 1 or 0. 0 when the word has a value.
static int word_text(const char *word, char *out, size_t size, cli_print_value_t *typed)
{
    int int_value = 0;
    double flt_value = 0;
    char str_value[CLI_STRING_LEN];
    typed->kind = cli_print_value_t::INTEGER;
    if (evaluate_integer(word, &int_value, number_base) == 0) {
        snprintf(out, size, "%d", int_value);
    } else if (cli_eval_error() != NULL) {
        return 1;
    } else if (evaluate_float(word, &flt_value) == 0) {
        snprintf(out, size, "%.15g", flt_value);
        typed->kind = cli_print_value_t::FLOAT;
    } else if (evaluate_string(word, str_value, CLI_STRING_LEN) == 0) {
        snprintf(out, size, "%s", str_value);
        typed->kind = cli_print_value_t::TEXT;
    } else if (evaluate_condition(word, &int_value, number_base) == 0) {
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

static cli_print_hook_fn print_hook = NULL;

void cli_set_print_hook(cli_print_hook_fn hook)
{
    print_hook = hook;
}

static int do_print(parse_t *pars_p, char *result_p)
{
    (void)result_p;
    char text[1024];
    std::vector<cli_print_value_t> words;
    if (words_text(pars_p, "print", text, sizeof text, &words) != 0) return 1;
    if (print_hook != NULL && print_hook(words) != 0) return 0;
    if (terminal_flush != NULL) terminal_flush();
    terminal_write(text);
    terminal_write("\n");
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
    return assign_float(result_p, now, 0);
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
    if (evaluate_integer(pars_p->token, &int_value, number_base) == 0) {
        seconds = int_value;
    } else if (cli_eval_error() != NULL || evaluate_float(pars_p->token, &seconds) != 0) {
        print_failure("wait: \"%s\" is not a number of seconds\n", pars_p->token);
        return 1;
    }
    if (!(seconds >= 0) || seconds > 86400.0 * 365) {
        print_failure("wait: %s seconds is not a wait\n", pars_p->token);
        return 1;
    }
    if (terminal_flush != NULL) terminal_flush();
    const unsigned int total_ms = (unsigned int)(seconds * 1000.0 + 0.5);
    const OS_Deadline_t deadline = OS_DeadlineIn(total_ms);
    for (;;) {
        if (OS_Interrupted()) {
            print_failure("wait: interrupted\n");
            return 1;
        }
        const unsigned int left = OS_DeadlineLeft(deadline);
        if (left == 0) break;
        OS_MSleep(left < 50 ? left : 50);
    }
    return assign_integer(result_p, 0, 0);
}

// ---------------------------------------------------------------------------
// Interpreter entry and command loop

void cli_init(int (*setup_r)(void), int max_symbols, short default_base)
{
    macro_depth = 0;
    number_base = default_base;
    init_sym_table(max_symbols + 100);
    register_command("HELP", do_help,
                     "<commandname> Displays help string for named commands and macros");
    if (setup_r != NULL) setup_r();
    macro_depth = 1;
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

static int failures = 0;
static int exit_status = -1;

void cli_run(const char *ip_prompt_p, const char *file_p)
{
    (void)file_p;
    prompt_p = ip_prompt_p;
    exit_status = -1;
    unwinding = 0;
    statement_line = 0;
    while (command_loop(NULL, NULL, 0) == 0) {
    }
    unwinding = 0;
    statement_line = 0;
}

int execute_command_line(char *line_p, char *target_p, int *result_p)
{
    parse_t pars;
    init_pars(&pars, line_p);
    get_tok(&pars, delim_set);
    symtab_t *command = look_for(pars.token, CLI_TYPE_COMMAND);
    if (command == NULL) return 1;
    if (terminal_flush != NULL) terminal_flush();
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
        if (terminal_flush != NULL) terminal_flush();
        error = do_while(pars_p);
        *if_flag = 0;
        break;
    case CLI_CONSTRUCT_FOR:
        if (terminal_flush != NULL) terminal_flush();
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
    return failures;
}

void cli_note_failure(void)
{
    failures++;
}

int cli_exit_status(void)
{
    return exit_status;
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
    parse_t pars = *pars_p;
    if (get_tok(&pars, delim_set) == 0) return;
    int value = 0;
    if (evaluate_integer(pars.token, &value, number_base) != 0) {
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
    exit_status = value;
}

static cli_statement_hook_fn statement_hook = NULL;

void cli_set_statement_hook(cli_statement_hook_fn hook)
{
    statement_hook = hook;
}

// Where the running loop takes its lines: the terminal (or script), or the
// chain of a macro being run.
namespace
{
struct line_source {
    bool chain;
    const macro_t *cursor;
};

// The continuation prompt while a body is open: "imx > " becomes "imx ... > ".
const char *continuation_prompt(void)
{
    static char text[64];
    size_t len = strlen(prompt_p);
    if (len >= 2 && len < sizeof text - 5 && strcmp(prompt_p + len - 2, "> ") == 0)
        snprintf(text, sizeof text, "%.*s... > ", (int)(len - 2), prompt_p);
    else
        snprintf(text, sizeof text, "%s", prompt_p);
    return text;
}
} // namespace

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
    const int rc = terminal_read(prompt, buffer, CLI_LINE_LEN);
    *line_no = cli_input_line;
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
    macro_t *first = NULL, **tail = &first;
    int depth = 1;
    char line[CLI_LINE_LEN + 1];
    cli_body_open++;
    int rc = 0;
    for (;;) {
        int line_no = 0;
        const int got = next_line(src, continuation_prompt(), line, &line_no);
        if (got == -2) {
            rc = 2;
            break;
        }
        if (got < 0) {
            const int saved = statement_line;
            statement_line = head_line;
            char message[120];
            snprintf(message, sizeof message, "%s has no END: its body was not run", head_word);
            tag_current_line(NULL, message);
            statement_line = saved;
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
    cli_body_open--;
    if (rc != 0) {
        free_macro_chain(first);
        return rc;
    }
    free_macro_chain(pending_body);
    pending_body = first;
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
    const symtab_t *nearest = NULL;
    int best = 3;
    for (int i = 0; i < symbol_cnt; i++) {
        const symtab_t *entry = symtab_p[i];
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

int command_loop(macro_t *macro_p, char *rtn_exp_p, int echo)
{
    int saved_echo = cur_echo;
    macro_t *saved_macro = cur_macro_p;
    cur_echo = echo;
    cur_macro_p = macro_p;

    // Inside a macro the lines are its chain's, at the prompt the terminal's.
    line_source src = {macro_depth > 1, macro_p};
    int error = 0, leave = 0, if_flag = 0, if_taken = 0;
    int exited = 0;
    char input_line[CLI_LINE_LEN + 1];
    char target[CLI_MAX_TOK_LEN + 1];
    char first_word[CLI_MAX_TOK_LEN + 1];
    parse_t pars;
    init_pars(&pars, (char *)"");

    while (!leave && !(error != 0 && macro_depth > 1)) {
        // Ctrl-C stops a running body at its next statement.
        if (src.chain && OS_Interrupted()) {
            error = 1;
            break;
        }
        // In a script Ctrl-C ends the run: the statement it stopped has said so.
        if (!src.chain && OS_StopRequested()) {
            leave = 1;
            break;
        }
        int line_no = 0;
        const int got = next_line(src, prompt_p, input_line, &line_no);
        if (got == -2) continue;
        if (got < 0) {
            // End of input leaves the interpreter the way EXIT does; the end
            // of a macro's chain ends the macro.
            leave = !src.chain;
            break;
        }
        statement_line = line_no;
        // A Ctrl-C pressed during an earlier statement must not stop this one.
        if (!src.chain) OS_ClearInterrupt();
        init_pars(&pars, input_line);
        get_tok(&pars, cmd_delim);

        if (is_matched(pars.token, "EXIT", 2)) {
            if (construct_body_running) {
                // Leaves the enclosing macro with the EXIT's value, or else
                // the script or the session with its status.
                unwinding = 1;
                parse_t rest = pars;
                unwind_return[0] = '\0';
                if (user_macros_running > 0) {
                    if (get_tok(&rest, delim_set) > 0)
                        snprintf(unwind_return, sizeof unwind_return, "%s", rest.token);
                } else {
                    take_exit_status(&pars);
                }
            } else if (rtn_exp_p == NULL) {
                take_exit_status(&pars);
            }
            exited = 1;
            leave = 1;
            break;
        }
        if (pars.tok_len == 0) continue;
        if (statement_hook != NULL) statement_hook(input_line);

        if (pars.tok_del == ' ') {
            int pos = pars.par_pos;
            while (input_line[pos] == ' ')
                pos++;
            if (input_line[pos] == '=') {
                pars.par_pos = (short)pos;
                pars.tok_del = '=';
            }
        }

        short construct = 0;
        if (pars.tok_del == '=') {
            if_flag = 0;
            error = run_assignment(&pars);
        } else if (is_control(pars.token, &construct)) {
            // The body comes first: whatever the head says, its lines are
            // the body's and never run as statements of their own.
            const int body = read_body(src, pars.token, line_no);
            if (body == 2) continue; // dropped by Ctrl-C
            if (body == 1) {
                error = 1;
                cli_note_failure();
                leave = !src.chain;
                break;
            }
            statement_line = line_no;
            error = run_construct(construct, &pars, &if_flag, &if_taken);
            // A head refused before its body was stored.
            free_macro_chain(pending_body);
            pending_body = NULL;
        } else if (classify(input_line) == LINE_END) {
            tag_current_line(&pars, "END without a construct to end");
            error = 1;
        } else {
            if_flag = 0;
            target[0] = '\0';
            copy_line(first_word, pars.token, sizeof first_word);
            if (execute_command_line(input_line, target, &error) != 0 &&
                execute_macro(input_line, target, &error) != 0 && show_variable(input_line) != 0) {
                report_unrecognised(first_word);
                error = 1;
            }
        }
        if (error != 0) cli_note_failure();
        if (unwinding) {
            leave = 1;
            break;
        }
    }

    if (exited && error == 0 && rtn_exp_p != NULL && !construct_body_running &&
        get_tok(&pars, delim_set) > 0)
        strcpy(rtn_exp_p, pars.token);

    cur_echo = saved_echo;
    cur_macro_p = saved_macro;
    return leave;
}
