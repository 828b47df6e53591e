// symbols: the symbol table of the interpreter and the command registry.
#include "symbols.h"

#include <stdlib.h>
#include <string.h>

#include "interpreter.h"

void free_macro_chain(macro_t *line)
{
    while (line != NULL) {
        macro_t *next = line->line_p;
        free(line);
        line = next;
    }
}

macro_t *new_macro_line(const char *text, int line_no)
{
    macro_t *line = (macro_t *)calloc(1, sizeof *line);
    if (line == NULL) return NULL;
    const size_t len = strnlen(text, sizeof line->line - 1);
    memcpy(line->line, text, len); // calloc has put the terminator
    line->line_no = line_no;
    return line;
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

void SymbolTable::release()
{
    if (entries != NULL) {
        for (int i = count - 1; i >= 0; i--)
            free_entry(entries[i]);
        free(entries);
    }
    entries = NULL;
    count = 0;
    capacity = 0;
    generation++;
}

void init_sym_table(int elements)
{
    SymbolTable &T = interpreter().symbols;
    // A second initialisation (tests do this) releases the previous table.
    T.release();
    T.capacity = elements > 0 ? elements : 0;
    T.entries = T.capacity > 0 ? (symtab_t **)calloc((size_t)T.capacity, sizeof *T.entries) : NULL;
    // Without the pointer array the table has no room: every insertion is then
    // refused with the table-full message rather than writing through NULL.
    if (T.entries == NULL) T.capacity = 0;
}

symtab_t *look_for(const char *token_p, short type)
{
    SymbolTable &T = interpreter().symbols;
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
    SymbolTable::Lookup *slot = NULL;
    const size_t len = strlen(token_p);
    if (len < sizeof slot->name) {
        unsigned hash = 2166136261u ^ (unsigned short)type;
        for (size_t i = 0; i < len; i++)
            hash = (hash ^ (unsigned char)token_p[i]) * 16777619u;
        slot = &T.lookups[hash % SymbolTable::LOOKUP_SLOTS];
        if (slot->generation == T.generation && slot->type == type &&
            strcmp(slot->name, token_p) == 0)
            return slot->hit;
    }
    const char first = (char)(token_p[0] | 0x20);
    symtab_t *best = NULL;
    int best_len = CLI_MAX_TOK_LEN;
    for (int i = T.count - 1; i >= 0; i--) {
        symtab_t *entry = T.entries[i];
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
        slot->generation = T.generation;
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

symtab_t *insert_symbol(const char *token_p, short type)
{
    return insert_entry(token_p, type, 1);
}

// check_clash 0: a construct's body, whose generated name (IF1) must not
// clash with a variable it abbreviates (if1x).
symtab_t *insert_entry(const char *token_p, short type, int check_clash)
{
    SymbolTable &T = interpreter().symbols;
    if (T.count >= T.capacity - 1) {
        print_failure("Cannot insert \"%s\" in symbol table - table is full!\n", token_p);
        return NULL;
    }
    if (!valid_symbol_name(token_p)) {
        print_failure("Cannot insert \"%s\" in symbol table - invalid symbol name\n", token_p);
        return NULL;
    }
    symtab_t *found = check_clash ? look_for(token_p, CLI_TYPE_ANY) : NULL;
    if (found != NULL && found->depth >= interpreter().macro_depth) {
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
    entry->depth = interpreter().macro_depth;
    T.entries[T.count++] = entry;
    T.generation++;
    if (T.count >= T.capacity - 10)
        print_failure("Warning: Symbol table nearly full - (%ld of %ld entries)\n", (long)T.count,
                      (long)T.capacity);
    return entry;
}

// Takes back the entry insert_symbol has just made, when its value cannot be set.
static void drop_newest_symbol(void)
{
    SymbolTable &T = interpreter().symbols;
    T.generation++;
    T.count--;
    free_entry(T.entries[T.count]);
    T.entries[T.count] = NULL;
}

int delete_entry(symtab_t *entry)
{
    SymbolTable &T = interpreter().symbols;
    if (entry == NULL || entry->fixed || entry->depth != interpreter().macro_depth) return 1;
    T.generation++;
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
void delete_construct_body(const char *name)
{
    SymbolTable &T = interpreter().symbols;
    for (int i = T.count - 1; i >= 0; i--) {
        symtab_t *entry = T.entries[i];
        if (entry->type == CLI_TYPE_MACRO && strcmp(entry->name_p, name) == 0) {
            // The newest slot is given back whole: a script of many IFs at
            // the prompt would otherwise fill the table with deleted slots.
            if (i == T.count - 1 && entry->depth == interpreter().macro_depth)
                drop_newest_symbol();
            else
                delete_entry(entry);
            return;
        }
    }
}

void purge_symbols(short level)
{
    SymbolTable &T = interpreter().symbols;
    while (T.count > 0 && T.entries[T.count - 1]->depth > level)
        drop_newest_symbol();
}

void cli_truncate_symbols(int first)
{
    SymbolTable &T = interpreter().symbols;
    while (T.count > first && T.count > 0)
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

static short type_of(int)
{
    return CLI_TYPE_INTEGER;
}
static short type_of(double)
{
    return CLI_TYPE_FLOAT;
}
static short type_of(const char *)
{
    return CLI_TYPE_STRING;
}
static void set_value(symtab_t *entry, int value)
{
    entry->value.int_val = value;
}
static void set_value(symtab_t *entry, double value)
{
    entry->value.flt_val = value;
}
static void set_value(symtab_t *entry, const char *value)
{
    copy_string_value(entry->value.str_val, value);
}

// An empty name stores nowhere: a command run without a result variable.
template <typename Value>
static int store_value(const char *token_p, Value value, int constant, int create)
{
    if (token_p[0] == '\0') return 0;
    symtab_t *entry = variable_for_store(token_p, type_of(value), constant, create);
    if (entry == NULL) return 1;
    set_value(entry, value);
    return 0;
}

int store_variable(const char *token_p, int value, int constant, int create)
{
    return store_value(token_p, value, constant, create);
}

int store_variable(const char *token_p, double value, int constant, int create)
{
    return store_value(token_p, value, constant, create);
}

int store_variable(const char *token_p, const char *value, int constant, int create)
{
    return store_value(token_p, value, constant, create);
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
