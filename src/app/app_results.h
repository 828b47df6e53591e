// app_results: what each command stores in the variable of "name = command".
//   result_kind_t      integer, floating point or text
//   result_field_t     one named field of a command's record
//   result_desc_t      what a command stores: what "name" holds, its fields, whether it
//                      lists entries; part of the command's row (app_table.cpp)
//   stores_record/stores_listing/STORES_ZERO  descriptions, for the table
//   result_row_t       one command's description with its name
//   result_rows        every command's, in the command table's order
//   result_row_of      the row of a command by its full name
//   result_value_t     one value to store (an int, a double or a text)
//   store_result       a record: its first field in name, every field in name.field
//   store_listing      a listing: its count in name, entry i's fields in name.i.field
//
// The field names are an interface: scripts read them, the man page lists
// them, and machine-readable output uses the same names.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

enum result_kind_t { RESULT_INTEGER, RESULT_FLOAT, RESULT_TEXT };

struct result_field_t {
    const char *name;
    result_kind_t kind;
};

struct result_desc_t {
    const char *meaning; // what name holds, for the man page
    const result_field_t *fields;
    int field_count;
    bool listing; // name holds the count, entries go to name.1.field, name.2.field, ...
};

template <size_t N>
constexpr result_desc_t stores_record(const char *meaning, const result_field_t (&fields)[N])
{
    return {meaning, fields, static_cast<int>(N), false};
}

template <size_t N>
constexpr result_desc_t stores_listing(const char *meaning, const result_field_t (&fields)[N])
{
    return {meaning, fields, static_cast<int>(N), true};
}

// A setter: "name" holds 0 when it succeeded.
inline constexpr result_desc_t STORES_ZERO = {"0 on success", nullptr, 0, false};

struct result_row_t : result_desc_t {
    const char *command;
};

extern const result_row_t *const result_rows;
extern const int result_row_count;
const result_row_t *result_row_of(const char *command);

struct result_value_t {
    result_value_t(int v) : kind(RESULT_INTEGER), int_value(v) {}
    result_value_t(unsigned v) : kind(RESULT_INTEGER), int_value((int)v) {}
    result_value_t(double v) : kind(RESULT_FLOAT), flt_value(v) {}
    result_value_t(const char *v) : kind(RESULT_TEXT), text(v) {}
    result_value_t(const std::string &v) : kind(RESULT_TEXT), text(v) {}
    result_kind_t kind;
    int int_value = 0;
    double flt_value = 0;
    std::string text;
};

// Stores a command's record, values in its row's field order (none for a
// setter, which stores 0). Nothing happens when result_p is empty. Returns 0,
// or 1 when a store was refused (the symbol table has said why).
int store_result(const char *result_p, const char *command,
                 std::initializer_list<result_value_t> values);
// Stores a listing: the count in result_p, and each entry's fields.
int store_listing(const char *result_p, const char *command,
                  const std::vector<std::vector<result_value_t>> &entries);
