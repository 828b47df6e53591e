// app_args: the one argument reader of the command handlers, and the help
// lines of the same argument descriptions.
//   arg_range_t / arg_choice_t  the values a numeric argument takes: a range, or a list
//   arg_desc_t         one argument as the command table describes it: name, kind, range or
//                      choices, default or required, text room, unit
//   arg_list_t         a command's arguments in order
//   arg_number/arg_choice/arg_text/arg_address  descriptions, for the table
//   arg_dest_t         where the reader puts one argument's value
//   read_args          fills every argument of a command in order, from the typed line or
//                      its default, refusing what its description does not allow
//   count_args         how many arguments a statement gives
//   arg_help           the help lines of a command's arguments
//   address_text_ok    whether a text is a dotted IPv4 address (or empty)
#pragma once

#include <climits>
#include <cstddef>
#include <initializer_list>
#include <string>

#include "interpreter.h"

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

// One value that a command documents for an argument, with its meaning.
struct arg_choice_t {
    int value;
    const char *label;
};

enum arg_kind_t { ARG_NUMBER, ARG_TEXT, ARG_ADDRESS, ARG_HOST };

struct arg_desc_t {
    const char *name;
    arg_kind_t kind;
    arg_range_t range;           // numbers: what the field carries (checked when no choices)
    const arg_choice_t *choices; // numbers: null, or the only values taken
    int choice_count;
    bool required;        // no default: a missing argument is refused
    int def;              // numbers
    const char *def_text; // texts; null: the destination's own default (arg_dest_t)
    int size;             // texts: room, terminator included
    const char *unit;     // shown in help after the range; "" for none
};

struct arg_list_t {
    const arg_desc_t *args;
    int count;
};

template <size_t N> constexpr arg_list_t arg_list(const arg_desc_t (&args)[N])
{
    return {args, static_cast<int>(N)};
}
inline constexpr arg_list_t NO_ARGS = {nullptr, 0};

constexpr arg_desc_t arg_number(const char *name, int def, arg_range_t range = ANY_INT,
                                const char *unit = "")
{
    return {name, ARG_NUMBER, range, nullptr, 0, false, def, nullptr, 0, unit};
}

constexpr arg_desc_t arg_required_number(const char *name, arg_range_t range = ANY_INT)
{
    return {name, ARG_NUMBER, range, nullptr, 0, true, 0, nullptr, 0, ""};
}

template <size_t N>
constexpr arg_desc_t arg_choice(const char *name, int def, const arg_choice_t (&choices)[N])
{
    return {name, ARG_NUMBER, ANY_INT, choices, static_cast<int>(N), false, def, nullptr, 0, ""};
}

template <size_t N>
constexpr arg_desc_t arg_required_choice(const char *name, const arg_choice_t (&choices)[N])
{
    return {name, ARG_NUMBER, ANY_INT, choices, static_cast<int>(N), true, 0, nullptr, 0, ""};
}

constexpr arg_desc_t arg_text(const char *name, int size, const char *def = "")
{
    return {name, ARG_TEXT, ANY_INT, nullptr, 0, false, 0, def, size, ""};
}

constexpr arg_desc_t arg_required_text(const char *name, int size)
{
    return {name, ARG_TEXT, ANY_INT, nullptr, 0, true, 0, "", size, ""};
}

constexpr arg_desc_t arg_address(const char *name, int size)
{
    return {name, ARG_ADDRESS, ANY_INT, nullptr, 0, false, 0, "", size, ""};
}

// An IPv4 address a.b.c.d, or a host name to resolve.
constexpr arg_desc_t arg_host(const char *name, int size)
{
    return {name, ARG_HOST, ANY_INT, nullptr, 0, false, 0, "", size, ""};
}

// Where one argument goes: an int, or a text buffer of at least the
// description's size (with the default to use when the description has none).
struct arg_dest_t {
    arg_dest_t(int &v) : value(&v) {}
    arg_dest_t(char *t, const char *def = nullptr) : text(t), text_default(def) {}
    int *value = nullptr;
    char *text = nullptr;
    const char *text_default = nullptr;
};

// Reads the arguments in order, one destination per description. A missing
// argument takes its default, or is refused when it has none; one that is
// present must be readable and one of its choices, or fit its range or room.
// Returns 0 when every argument was read, or 1 after one stderr line naming
// the first argument refused and ending in outcome (the command then sends
// nothing); a refused argument leaves every destination as it was.
int read_args(parse_t *pars_p, const char *command, const arg_list_t &args,
              std::initializer_list<arg_dest_t> dests, const char *outcome = "nothing sent");

// The arguments a statement gives after its command word (pars_p is not
// moved): every token up to the last one that is not empty, so that an empty
// argument between two commas counts and a trailing comma does not.
int count_args(const parse_t *pars_p);

// One line per argument: "name: range or choices [unit] (default ...)",
// each starting with indent and ending in a newline.
std::string arg_help(const arg_list_t &args, const char *indent);

// True for the empty text and for four decimal numbers 0-255 joined by dots.
bool address_text_ok(const char *text);
// True for what address_text_ok takes and for a host name: letters, digits,
// '-' and '.', not starting with '-' or '.'. Text of digits and dots alone
// is an address and must pass address_text_ok.
bool host_text_ok(const char *text);
