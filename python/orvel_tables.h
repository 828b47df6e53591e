// orvel_tables: the console's argument table and stored-results table as the
// Python module sees them. Both are generated at build time from the tool's
// own tables (gen_tables.cpp), so the module checks the same ranges and names
// its fields as the console does, without linking the application.
//   py_choice / py_arg / py_command   one command's arguments, in typed order
//   py_field / py_result              the named fields a command's result holds
//   py_command_of / py_result_of      the rows of a command by its full name
#pragma once

#include <cstring>

enum py_arg_kind { PY_ARG_NUMBER, PY_ARG_TEXT, PY_ARG_ADDRESS, PY_ARG_HOST };
enum py_field_kind { PY_FIELD_INT, PY_FIELD_FLOAT, PY_FIELD_TEXT };

struct py_choice {
    int value;
    const char *label;
};

struct py_arg {
    const char *name; // as the console's help names it ("range min")
    py_arg_kind kind;
    int min, max; // numbers without choices
    const py_choice *choices;
    int choice_count;
    bool required;
    int def;              // numbers
    const char *def_text; // texts; null: the command's own default
    int size;             // texts: room, terminator included
    const char *unit;
};

struct py_command {
    const char *name;
    const py_arg *args;
    int count;
};

struct py_field {
    const char *name;
    py_field_kind kind;
};

struct py_result {
    const char *command;
    const py_field *fields;
    int count;
    bool listing;
};

extern const py_command py_commands[];
extern const int py_command_count;
extern const py_result py_results[];
extern const int py_result_count;

inline const py_command *py_command_of(const char *name)
{
    for (int i = 0; i < py_command_count; i++)
        if (strcmp(py_commands[i].name, name) == 0) return &py_commands[i];
    return nullptr;
}

inline const py_result *py_result_of(const char *command)
{
    for (int i = 0; i < py_result_count; i++)
        if (strcmp(py_results[i].command, command) == 0) return &py_results[i];
    return nullptr;
}
