// expressions: the integer, floating-point, string and comparison evaluators,
// assignment of an evaluated value, and the argument getters of the handlers.
//
//   evaluate_*         integer, float, string and comparison evaluators
//   evaluate_condition comparisons joined by !, && and ||
//   cli_eval_error     why the last evaluation has no value when it is an error, not a type
//   evaluate_assign    stores the value of a text in a variable of the value's type
//   cget_integer       argument getter for an integer (default when absent/invalid)
//   cget_string        argument getter for a quoted string (default when absent/invalid)
#pragma once

#include "symbols.h"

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
