// app_args: the one argument reader of the command handlers.
//   app_arg_t          one argument: name, destination, default, accepted range or text room
//   arg_number         an integer argument within a range (a field's width, or any int)
//   arg_text           a text argument typed in double quotes
//   arg_address        a dotted IPv4 address typed in double quotes; empty means 0.0.0.0
//   read_args          fills every argument of a command in order, from the typed line or
//                      its default
//   address_text_ok    whether a text is a dotted IPv4 address (or empty)
#pragma once

#include <climits>
#include <initializer_list>

#include "clilib.h"

// What a numeric field of a request can carry.
struct arg_range_t {
    int min;
    int max;
};

inline constexpr arg_range_t ANY_INT = {INT_MIN, INT_MAX};
inline constexpr arg_range_t BYTE = {0, 255};
// One byte in which 255 stands for "none", typed as -1.
inline constexpr arg_range_t BYTE_OR_NONE = {-1, 255};
inline constexpr arg_range_t WORD = {0, 65535};

enum arg_kind_t { ARG_NUMBER, ARG_TEXT, ARG_ADDRESS };

struct app_arg_t {
    const char *name;
    arg_kind_t kind;
    int *value; // numbers
    int def;
    arg_range_t range;
    char *text; // texts: room of size bytes, terminator included
    int size;
    const char *def_text;
};

inline app_arg_t arg_number(const char *name, int &value, int def, arg_range_t range = ANY_INT)
{
    return {name, ARG_NUMBER, &value, def, range, nullptr, 0, nullptr};
}

inline app_arg_t arg_text(const char *name, char *text, int size, const char *def = "")
{
    return {name, ARG_TEXT, nullptr, 0, ANY_INT, text, size, def};
}

inline app_arg_t arg_address(const char *name, char *text, int size)
{
    return {name, ARG_ADDRESS, nullptr, 0, ANY_INT, text, size, ""};
}

// Reads the arguments in order. A missing argument takes its default; one that
// is present must be readable and fit its field or room. Returns 0 when every
// argument was read, or 1 after one stderr line naming the first argument
// refused and ending in outcome (the command then sends nothing).
int read_args(parse_t *pars_p, const char *command, std::initializer_list<app_arg_t> args,
              const char *outcome = "nothing sent");

// True for the empty text and for four decimal numbers 0-255 joined by dots.
bool address_text_ok(const char *text);
