// The two ways of storing a command's result, a record or a listing, into the
// interpreter's variables; each command's row declares its fields.
#include "app_results.h"

#include <cstdio>
#include <cstring>

#include "app_report.h"
#include "interpreter.h"
#include "output.h"

const result_row_t *result_row_of(const char *command)
{
    for (int i = 0; i < result_row_count; i++)
        if (strcmp(result_rows[i].command, command) == 0) return &result_rows[i];
    return nullptr;
}

namespace
{

int store_value(const std::string &name, const result_value_t &v)
{
    switch (v.kind) {
    case RESULT_INTEGER:
        return assign_value(name.c_str(), v.int_value, 0);
    case RESULT_FLOAT:
        return assign_value(name.c_str(), v.flt_value, 0);
    case RESULT_TEXT:
        break;
    }
    return assign_value(name.c_str(), v.text.c_str(), 0);
}

// Whether the values match the row's fields: a value whose kind differs is a
// fault of this program, and the record is stored as nothing.
bool kinds_match(const result_row_t &row, const std::vector<result_value_t> &values)
{
    for (size_t i = 0; i < values.size() && (int)i < row.field_count; i++) {
        if (values[i].kind != row.fields[i].kind) {
            out_diag("%s: field %s stored with the wrong type\n", row.command, row.fields[i].name);
            return false;
        }
    }
    return true;
}

// The fields of one record under prefix ("n." or "n.2.").
int store_fields(const std::string &prefix, const result_row_t &row,
                 const std::vector<result_value_t> &values)
{
    int rc = 0;
    for (size_t i = 0; i < values.size() && (int)i < row.field_count; i++)
        rc |= store_value(prefix + row.fields[i].name, values[i]);
    return rc;
}

} // namespace

int store_result(const char *result_p, const char *command,
                 std::initializer_list<result_value_t> values)
{
    report_values(command, std::vector<result_value_t>(values));
    if (result_p == nullptr || result_p[0] == '\0') return 0;
    const result_row_t *row = result_row_of(command);
    if (row == nullptr || row->field_count == 0 || values.size() == 0)
        return assign_value(result_p, 0, 0);
    const std::vector<result_value_t> list(values);
    if (!kinds_match(*row, list)) return 1;
    int rc = store_value(result_p, list.front());
    rc |= store_fields(std::string(result_p) + ".", *row, list);
    return rc;
}

int store_listing(const char *result_p, const char *command,
                  const std::vector<std::vector<result_value_t>> &entries)
{
    report_listing(command, entries);
    if (result_p == nullptr || result_p[0] == '\0') return 0;
    const result_row_t *row = result_row_of(command);
    for (const auto &entry : entries)
        if (row != nullptr && !kinds_match(*row, entry)) return 1;
    int rc = assign_value(result_p, (int)entries.size(), 0);
    if (row == nullptr) return rc;
    for (size_t i = 0; i < entries.size(); i++)
        rc |= store_fields(std::string(result_p) + "." + std::to_string(i + 1) + ".", *row,
                           entries[i]);
    return rc;
}
