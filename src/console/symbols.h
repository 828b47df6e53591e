// symbols: the interpreter's table of named things (variables, commands,
// macros) with scopes, and the command registry.
//
//   symtab_t           one named thing: integer/float/string variable, command or macro
//   macro_t            one stored line of a macro
//   cli_handler_t      form of every command handler: int handler(parse_t *, char *result_p)
//   SymbolTable        the entries in order of making, with a cache of recent lookups
//   init_sym_table     (re)creates the symbol table
//   look_for           finds a name (abbreviations allowed, shortest name wins)
//   insert_symbol      makes a new entry in the current scope
//   delete_symbol      removes a variable of the current scope
//   purge_symbols      removes every entry deeper than a scope level
//   cli_truncate_symbols  removes every entry from a slot on (back to an earlier table)
//   assign_value/create_value  store a variable (assign finds or makes, create always makes)
//   store_variable     the store behind them, for a value of any type
//   register_command   adds a command with its handler and help text
//   insert_entry/delete_entry/delete_construct_body  entries of macros and constructs
//   new_macro_line/free_macro_chain  the lines of a macro
#pragma once

#include "tokenizer.h"

// Room of a string variable's value (79 characters and the terminator).
#define CLI_STRING_LEN 80
// Length of a stored macro line, and of the command loop's line buffer.
#define CLI_LINE_LEN 255

// Symbol type codes; single bits so a lookup takes a mask of them.
#define CLI_TYPE_INTEGER 1
#define CLI_TYPE_FLOAT 2
#define CLI_TYPE_STRING 4
#define CLI_TYPE_COMMAND 8
#define CLI_TYPE_MACRO 16
#define CLI_TYPE_ANY 255
#define CLI_TYPE_CALLABLE 24 // command or macro
#define CLI_TYPE_NUMBER 3    // integer or float

// A command handler reads its arguments from pars_p (standing behind the command
// word) with cget_integer/cget_string, stores a result with assign_value(result_p, ...)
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

// The table itself. A loop asks for the same few names on every pass: the
// answers of look_for are kept, valid while generation stays the same (every
// insertion and deletion moves it on).
struct SymbolTable {
    struct Lookup {
        unsigned generation;
        short type;
        char name[24];
        symtab_t *hit;
    };
    static constexpr unsigned LOOKUP_SLOTS = 64;

    symtab_t **entries = nullptr; // owned, capacity slots
    int capacity = 0;
    int count = 0;
    Lookup lookups[LOOKUP_SLOTS] = {};
    unsigned generation = 1;

    // Frees every entry and the table itself: no room is left.
    void release();
};

// Result codes: 0 success, 1 refused.
void init_sym_table(int elements);
symtab_t *look_for(const char *token_p, short type);
symtab_t *insert_symbol(const char *token_p, short type);
int delete_symbol(const char *token_p);
void purge_symbols(short level);
// Removes every entry from slot first on, whatever its depth: brings the table
// back to an earlier state (tests and fuzzing start each case from the table
// as it was after start-up).
void cli_truncate_symbols(int first);
// Stores a value in the variable of its type named token_p: found (create 0;
// refused when a constant) or made in the current scope (create 1).
int store_variable(const char *token_p, int value, int constant, int create);
int store_variable(const char *token_p, double value, int constant, int create);
int store_variable(const char *token_p, const char *value, int constant, int create);
// The handlers' names for it: assign_value finds or makes the variable,
// create_value always makes it; the value's own type (int, double or text)
// picks the store.
template <class T> int assign_value(const char *token_p, T value, int constant)
{
    return store_variable(token_p, value, constant, 0);
}
template <class T> int create_value(const char *token_p, T value, int constant)
{
    return store_variable(token_p, value, constant, 1);
}
int register_command(const char *token_p, cli_handler_t action, const char *help_p);

// Macro chains and entries, for the interpreter's DEFINE and constructs.
// check_clash 0 inserts without the scope's name-clash test: a construct's
// body, whose generated name (IF1) must not clash with a variable it
// abbreviates (if1x).
symtab_t *insert_entry(const char *token_p, short type, int check_clash);
// Deletes an entry of the current scope that is not fixed; 1 when refused.
int delete_entry(symtab_t *entry);
// A construct body goes by its exact generated name.
void delete_construct_body(const char *name);
macro_t *new_macro_line(const char *text, int line_no);
void free_macro_chain(macro_t *line);
