// clilib_eval: the integer, floating-point, string and comparison evaluators,
// assignment of an evaluated value, and the argument getters of the handlers.
//
// An expression is one token: operators all have the same rank and group from
// the right, so the right operand is always the whole rest of the text.
#include <limits.h>
#include <math.h>
#include <string.h>

#include "clilib.h"

static const char int_operators[] = "*/+-|&^%";
static const char flt_operators[] = "*/+-";
static const char cmp_operators[] = "><=!";

// Copies at most max_len - 1 characters and always terminates (max_len > 0).
static void copy_cut(char *dest, const char *src, size_t max_len)
{
    size_t len = strlen(src);
    if (len > max_len - 1) len = max_len - 1;
    memmove(dest, src, len);
    dest[len] = '\0';
}

// A leading parenthesised group of an expression text. Returns -1 when there is
// none, 1 when it is unbalanced, 0 with the group's inner text copied out and
// the position of its closing parenthesis.
static int parenthesised_head(const char *text, char *inner, int *close_pos)
{
    if (text[0] != '(') return -1;
    int depth = 1;
    int pos = 1;
    for (; text[pos] != '\0'; pos++) {
        if (text[pos] == ')')
            depth--;
        else if (text[pos] == '(')
            depth++;
        if (depth == 0) break;
    }
    if (depth != 0) return 1;
    copy_cut(inner, text + 1, (size_t)pos < CLI_LINE_LEN ? (size_t)pos : CLI_LINE_LEN);
    *close_pos = pos;
    return 0;
}

int evaluate_integer(const char *token_p, int *value_p, short default_base)
{
    if (token_p[0] == '\0') return 1;
    // A minus sign followed only by digits is a decimal literal, as the number
    // prefixes promise ("-10" is minus ten, not minus sixteen); anything else
    // after it is an expression that the prefix operator negates as a whole.
    if (token_p[0] == '-' && token_p[1] != '\0') {
        int literal = conv_int(token_p, default_base);
        if (literal != CLI_NOT_A_NUMBER) {
            *value_p = literal;
            return 0;
        }
    }
    // A prefix operator applies to the whole rest of the text: -3+4 is -(3+4).
    if (token_p[0] == '-' || token_p[0] == '~' || token_p[0] == '!') {
        int value = 0;
        if (evaluate_integer(token_p + 1, &value, default_base) != 0) return 1;
        if (token_p[0] == '-')
            *value_p = (int)(0u - (unsigned)value);
        else if (token_p[0] == '~')
            *value_p = ~value;
        else
            *value_p = value == 0;
        return 0;
    }
    int value = conv_int(token_p, default_base);
    if (value != CLI_NOT_A_NUMBER) {
        *value_p = value;
        return 0;
    }
    symtab_t *entry = look_for(token_p, CLI_TYPE_INTEGER);
    if (entry != NULL) {
        *value_p = entry->value.int_val;
        return 0;
    }
    char text[CLI_LINE_LEN];
    copy_cut(text, token_p, sizeof text);
    parse_t pars;
    init_pars(&pars, text);
    return evaluate_integer_expr(&pars, value_p, default_base);
}

// Integer arithmetic wraps at 32 bits. Division and remainder by zero, and
// INT_MIN divided by -1 (whose quotient does not fit), have no value: the
// expression is then not evaluable.
static int apply_integer(char op, int left, int right, int *value_p)
{
    unsigned l = (unsigned)left, r = (unsigned)right;
    switch (op) {
    case '*':
        *value_p = (int)(l * r);
        return 0;
    case '+':
        *value_p = (int)(l + r);
        return 0;
    case '-':
        *value_p = (int)(l - r);
        return 0;
    case '|':
        *value_p = left | right;
        return 0;
    case '&':
        *value_p = left & right;
        return 0;
    case '^':
        *value_p = left ^ right;
        return 0;
    case '/':
    case '%':
        if (right == 0 || (left == INT_MIN && right == -1)) return 1;
        *value_p = op == '/' ? left / right : left % right;
        return 0;
    default:
        return 1;
    }
}

int evaluate_integer_expr(parse_t *pars_p, int *value_p, short default_base)
{
    int left = 0, right = 0;
    int have_head = 0;
    char inner[CLI_LINE_LEN];
    int close_pos = 0;
    int head = parenthesised_head(pars_p->line_p, inner, &close_pos);
    if (head == 1) return 1;
    if (head == 0) {
        if (evaluate_integer(inner, &left, default_base) != 0) return 1;
        pars_p->par_pos = (short)close_pos;
        have_head = 1;
    }
    get_tok(pars_p, int_operators);
    char op = pars_p->tok_del;
    if (op == '\0') {
        if (!have_head) return 1;
        *value_p = left;
        return 0;
    }
    if (!have_head && evaluate_integer(pars_p->token, &left, default_base) != 0) return 1;
    get_tok(pars_p, "");
    if (evaluate_integer(pars_p->token, &right, default_base) != 0) return 1;
    return apply_integer(op, left, right, value_p);
}

int evaluate_float(const char *token_p, double *value_p)
{
    if (token_p[0] == '\0') return 1;
    double value = 0;
    if (conv_flt(token_p, &value) == 0) {
        *value_p = value;
        return 0;
    }
    symtab_t *entry = look_for(token_p, CLI_TYPE_NUMBER);
    if (entry != NULL) {
        *value_p = entry->type == CLI_TYPE_FLOAT ? entry->value.flt_val : entry->value.int_val;
        return 0;
    }
    char text[CLI_LINE_LEN];
    copy_cut(text, token_p, sizeof text);
    parse_t pars;
    init_pars(&pars, text);
    return evaluate_float_expr(&pars, value_p);
}

int evaluate_float_expr(parse_t *pars_p, double *value_p)
{
    double left = 0, right = 0;
    int have_head = 0;
    char inner[CLI_LINE_LEN];
    int close_pos = 0;
    int head = parenthesised_head(pars_p->line_p, inner, &close_pos);
    if (head == 1) return 1;
    if (head == 0) {
        if (evaluate_float(inner, &left) != 0) return 1;
        pars_p->par_pos = (short)close_pos;
        have_head = 1;
    }
    get_tok(pars_p, flt_operators);
    char op = pars_p->tok_del;
    if (op == '\0') {
        if (!have_head) return 1;
        *value_p = left;
        return 0;
    }
    if (!have_head && evaluate_float(pars_p->token, &left) != 0) return 1;
    get_tok(pars_p, "");
    if (evaluate_float(pars_p->token, &right) != 0) return 1;
    switch (op) {
    case '*':
        *value_p = left * right;
        return 0;
    case '/':
        *value_p = left / right;
        return 0; // IEEE: x/0 is infinite or NaN
    case '+':
        *value_p = left + right;
        return 0;
    case '-':
        *value_p = left - right;
        return 0;
    default:
        return 1;
    }
}

// One operand of a comparison: an integer, else a float truncated towards zero.
// Floats beyond the range of int saturate; NaN has no integer value.
static int comparison_operand(const char *text, int *value_p, short default_base)
{
    if (evaluate_integer(text, value_p, default_base) == 0) return 0;
    double value = 0;
    if (evaluate_float(text, &value) != 0 || isnan(value)) return 1;
    if (value >= 2147483647.0)
        *value_p = INT_MAX;
    else if (value <= -2147483648.0)
        *value_p = INT_MIN;
    else
        *value_p = (int)value;
    return 0;
}

int evaluate_comparison(const char *token_p, int *result_p, short default_base)
{
    *result_p = 1;
    char text[CLI_LINE_LEN];
    copy_cut(text, token_p, sizeof text);
    parse_t pars;
    init_pars(&pars, text);
    get_tok(&pars, cmp_operators);
    int left = 0, right = 0;
    if (comparison_operand(pars.token, &left, default_base) != 0) return 1;
    if (pars.tok_del == '\0') {
        *result_p = left != 0;
        return 0;
    }
    char op[3] = {pars.tok_del, '\0', '\0'};
    char next = text[pars.par_pos + 1];
    if (next == '>' || next == '<' || next == '=') {
        op[1] = next;
        pars.par_pos++;
    }
    get_tok(&pars, "");
    if (comparison_operand(pars.token, &right, default_base) != 0) return 1;

    if (strcmp(op, "==") == 0)
        *result_p = left == right;
    else if (strcmp(op, "!=") == 0 || strcmp(op, "<>") == 0)
        *result_p = left != right;
    else if (strcmp(op, "<") == 0)
        *result_p = left < right;
    else if (strcmp(op, "<=") == 0 || strcmp(op, "=<") == 0)
        *result_p = left <= right;
    else if (strcmp(op, ">") == 0)
        *result_p = left > right;
    else if (strcmp(op, ">=") == 0 || strcmp(op, "=>") == 0)
        *result_p = left >= right;
    else
        return 1;
    return 0;
}

// A result longer than the destination is cut to fit it.
int evaluate_string(const char *token_p, char *string_p, short max_len)
{
    if (max_len > 0) string_p[0] = '\0';
    if (token_p[0] == '\0') return 1;
    char text[CLI_LINE_LEN];
    copy_cut(text, token_p, sizeof text);
    parse_t pars;
    init_pars(&pars, text);
    get_tok(&pars, "+");
    if (pars.tok_del == '+') {
        char first[CLI_MAX_TOK_LEN + 1];
        strcpy(first, pars.token);
        if (evaluate_string(first, string_p, max_len) != 0) return 1;
        short used = max_len > 0 ? (short)strlen(string_p) : 0;
        get_tok(&pars, "");
        return evaluate_string(pars.token, string_p + used, (short)(max_len - used));
    }
    symtab_t *entry = look_for(token_p, CLI_TYPE_STRING);
    if (entry != NULL) {
        if (max_len > 0) copy_cut(string_p, entry->value.str_val, (size_t)max_len);
        return 0;
    }
    size_t len = strlen(token_p);
    if (token_p[0] == '"' && token_p[len - 1] == '"') {
        size_t out = 0;
        for (size_t i = 1; i + 1 < len; i++) {
            if (token_p[i] == '\\' && token_p[i + 1] == '"' && i + 2 < len) i++;
            if ((long)out + 1 < max_len) string_p[out++] = token_p[i];
        }
        if (max_len > 0) string_p[out] = '\0';
        return 0;
    }
    return 1;
}

int evaluate_assign(const char *target_p, const char *token_p, int *error_p, int force)
{
    *error_p = 0;
    if (target_p[0] == '\0') return 0;
    int int_value = 0;
    double flt_value = 0;
    char str_value[CLI_STRING_LEN];
    if (evaluate_integer(token_p, &int_value, number_base) == 0) {
        *error_p =
            force ? create_integer(target_p, int_value, 0) : assign_integer(target_p, int_value, 0);
    } else if (evaluate_float(token_p, &flt_value) == 0) {
        *error_p =
            force ? create_float(target_p, flt_value, 0) : assign_float(target_p, flt_value, 0);
    } else if (evaluate_string(token_p, str_value, CLI_STRING_LEN) == 0) {
        *error_p =
            force ? create_string(target_p, str_value, 0) : assign_string(target_p, str_value, 0);
    } else {
        return 1;
    }
    return 0;
}

int cget_integer(parse_t *pars_p, int def_int, int *result_p)
{
    if (get_tok(pars_p, delim_set) == 0) {
        *result_p = def_int;
        return 0;
    }
    if (evaluate_integer(pars_p->token, result_p, number_base) == 0) return 0;
    *result_p = def_int;
    // Give the token back, so the next getter reads it again.
    pars_p->par_pos = pars_p->par_sta;
    return 1;
}

int cget_string(parse_t *pars_p, const char *default_p, char *result_p, short max_len)
{
    if (max_len <= 0) return 1;
    if (default_p == NULL) default_p = "";
    if (get_tok(pars_p, delim_set) > 0) {
        // Evaluability does not depend on the room, so test it in a scratch
        // byte first: a failing token must leave a destination that is also
        // the default untouched.
        char scratch[1];
        if (evaluate_string(pars_p->token, scratch, 1) == 0) {
            evaluate_string(pars_p->token, result_p, max_len);
            return 0;
        }
        if (default_p != result_p) copy_cut(result_p, default_p, (size_t)max_len);
        return 1;
    }
    if (default_p != result_p) copy_cut(result_p, default_p, (size_t)max_len);
    return 0;
}
