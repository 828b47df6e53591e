// expressions: the integer, floating-point, string and comparison evaluators,
// assignment of an evaluated value, and the argument getters of the handlers.
//
// An expression is one token: operators all have the same rank and group from
// the right, so the right operand is always the whole rest of the text.
#include <limits.h>
#include <math.h>
#include <string.h>

#include "expressions.h"

#include "interpreter.h"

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

// Why the latest evaluation has no value (Interpreter::eval_error) is
// cleared by the integer, string and comparison evaluators at their start.
const char *cli_eval_error(void)
{
    return interpreter().eval_error;
}

static int fail(const char *why)
{
    interpreter().eval_error = why;
    return 1;
}

static int string_value(const char *token_p, char *string_p, short max_len);

// Integer arithmetic never wraps: a result that does not fit 32 bits is an
// error, as are division and remainder by zero.
static int apply_integer(char op, int left, int right, int *value_p)
{
    switch (op) {
    case '*':
        return __builtin_mul_overflow(left, right, value_p) ? fail("integer overflow") : 0;
    case '+':
        return __builtin_add_overflow(left, right, value_p) ? fail("integer overflow") : 0;
    case '-':
        return __builtin_sub_overflow(left, right, value_p) ? fail("integer overflow") : 0;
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
        if (right == 0) return fail("division by zero");
        // INT_MIN / -1 does not fit; INT_MIN % -1 traps on the same instruction.
        if (left == INT_MIN && right == -1) return fail("integer overflow");
        *value_p = op == '/' ? left / right : left % right;
        return 0;
    default:
        return 1;
    }
}

static int apply_float(char op, double left, double right, double *value_p)
{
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

// The two kinds of number an expression computes with: what an operand is
// (value), what a literal or a variable gives (known: 0 a value, 1 none, 2 a
// literal without a value) and what the operators do (apply).
namespace
{
struct integer_kind {
    typedef int value_type;
    short base;
    const char *operators() const { return int_operators; }
    int value(const char *text, int *value_p) const;
    int known(const char *text, int *value_p) const
    {
        const int rc = conv_int_checked(text, base, value_p);
        if (rc == CLI_NUMBER_TOO_LARGE) return fail("number too large") + 1;
        if (rc == CLI_NUMBER_OK) return 0;
        symtab_t *entry = look_for(text, CLI_TYPE_INTEGER);
        if (entry == NULL) return 1;
        *value_p = entry->value.int_val;
        return 0;
    }
    int apply(char op, int left, int right, int *value_p) const
    {
        return apply_integer(op, left, right, value_p);
    }
};

struct float_kind {
    typedef double value_type;
    const char *operators() const { return flt_operators; }
    int value(const char *text, double *value_p) const;
    int known(const char *text, double *value_p) const
    {
        double value = 0;
        if (conv_flt(text, &value) == 0) {
            *value_p = value;
            return 0;
        }
        symtab_t *entry = look_for(text, CLI_TYPE_NUMBER);
        if (entry == NULL) return 1;
        *value_p = entry->type == CLI_TYPE_FLOAT ? entry->value.flt_val : entry->value.int_val;
        return 0;
    }
    int apply(char op, double left, double right, double *value_p) const
    {
        return apply_float(op, left, right, value_p);
    }
};
} // namespace

// "left op right", or a parenthesised group with or without an operator
// after it.
template <typename Kind>
static int expression(const Kind &kind, parse_t *pars_p, typename Kind::value_type *value_p)
{
    typename Kind::value_type left = 0, right = 0;
    int have_head = 0;
    char inner[CLI_LINE_LEN];
    int close_pos = 0;
    int head = parenthesised_head(pars_p->line_p, inner, &close_pos);
    if (head == 1) return 1;
    if (head == 0) {
        if (kind.value(inner, &left) != 0) return 1;
        pars_p->par_pos = (short)close_pos;
        have_head = 1;
    }
    get_tok(pars_p, kind.operators());
    char op = pars_p->tok_del;
    if (op == '\0') {
        if (!have_head) return 1;
        *value_p = left;
        return 0;
    }
    if (!have_head && kind.value(pars_p->token, &left) != 0) return 1;
    get_tok(pars_p, "");
    if (kind.value(pars_p->token, &right) != 0) return 1;
    return kind.apply(op, left, right, value_p);
}

// A literal, a variable, or else an expression.
template <typename Kind>
static int operand(const Kind &kind, const char *token_p, typename Kind::value_type *value_p)
{
    const int known = kind.known(token_p, value_p);
    if (known != 1) return known == 0 ? 0 : 1;
    char text[CLI_LINE_LEN];
    copy_cut(text, token_p, sizeof text);
    parse_t pars;
    init_pars(&pars, text);
    return expression(kind, &pars, value_p);
}

int integer_kind::value(const char *token_p, int *value_p) const
{
    if (token_p[0] == '\0') return 1;
    // A minus sign followed only by digits is a decimal literal, as the number
    // prefixes promise ("-10" is minus ten, not minus sixteen); anything else
    // after it is an expression that the prefix operator negates as a whole.
    if (token_p[0] == '-' && token_p[1] != '\0') {
        int literal = 0;
        const int rc = conv_int_checked(token_p, base, &literal);
        if (rc == CLI_NUMBER_TOO_LARGE) return fail("number too large");
        if (rc == CLI_NUMBER_OK) {
            *value_p = literal;
            return 0;
        }
    }
    // A prefix operator applies to the whole rest of the text: -3+4 is -(3+4).
    if (token_p[0] == '-' || token_p[0] == '~' || token_p[0] == '!') {
        int value = 0;
        if (this->value(token_p + 1, &value) != 0) return 1;
        if (token_p[0] == '-') {
            if (value == INT_MIN) return fail("integer overflow");
            *value_p = -value;
        } else if (token_p[0] == '~') {
            *value_p = ~value;
        } else {
            *value_p = value == 0;
        }
        return 0;
    }
    return operand(*this, token_p, value_p);
}

int float_kind::value(const char *token_p, double *value_p) const
{
    if (token_p[0] == '\0') return 1;
    return operand(*this, token_p, value_p);
}

static int int_value(const char *token_p, int *value_p, short default_base)
{
    return integer_kind{default_base}.value(token_p, value_p);
}

int evaluate_integer(const char *token_p, int *value_p, short default_base)
{
    interpreter().eval_error = NULL;
    return int_value(token_p, value_p, default_base);
}

int evaluate_integer_expr(parse_t *pars_p, int *value_p, short default_base)
{
    interpreter().eval_error = NULL;
    return expression(integer_kind{default_base}, pars_p, value_p);
}

// The float evaluators leave the reason of an earlier integer evaluation in
// place: they are the second reading of a text the integer one refused.
int evaluate_float(const char *token_p, double *value_p)
{
    return float_kind{}.value(token_p, value_p);
}

int evaluate_float_expr(parse_t *pars_p, double *value_p)
{
    return expression(float_kind{}, pars_p, value_p);
}

// One operand of a comparison: an integer, else a float truncated towards zero.
// Floats beyond the range of int saturate; NaN has no integer value.
static int comparison_operand(const char *text, int *value_p, short default_base)
{
    if (int_value(text, value_p, default_base) == 0) return 0;
    if (interpreter().eval_error != NULL) return 1; // an integer without a value is no float either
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

// Two texts (string variables or quoted texts) compare for equality only:
// ==, != or <>.
static int text_comparison(const char *text, int *result_p)
{
    parse_t pars;
    char copy[CLI_LINE_LEN];
    copy_cut(copy, text, sizeof copy);
    init_pars(&pars, copy);
    get_tok(&pars, cmp_operators);
    char left[CLI_STRING_LEN], right[CLI_STRING_LEN];
    if (pars.tok_del == '\0' || string_value(pars.token, left, sizeof left) != 0) return 1;
    char op[3] = {pars.tok_del, copy[pars.par_pos + 1], '\0'};
    if (op[1] != '=' && op[1] != '>') return 1;
    pars.par_pos++;
    get_tok(&pars, "");
    if (string_value(pars.token, right, sizeof right) != 0) return 1;
    if (strcmp(op, "==") == 0)
        *result_p = strcmp(left, right) == 0;
    else if (strcmp(op, "!=") == 0 || strcmp(op, "<>") == 0)
        *result_p = strcmp(left, right) != 0;
    else
        return 1;
    return 0;
}

int evaluate_comparison(const char *token_p, int *result_p, short default_base)
{
    Interpreter &in = interpreter();
    in.eval_error = NULL;
    *result_p = 1;
    char text[CLI_LINE_LEN];
    copy_cut(text, token_p, sizeof text);
    parse_t pars;
    init_pars(&pars, text);
    get_tok(&pars, cmp_operators);
    int left = 0, right = 0;
    if (comparison_operand(pars.token, &left, default_base) != 0) {
        if (in.eval_error != NULL) return 1;
        return text_comparison(text, result_p);
    }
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

// Position of the first two-character operator op ("||" or "&&") outside
// parentheses and quotes, or -1.
static int find_logic_operator(const char *text, const char *op)
{
    int depth = 0;
    bool quoted = false;
    for (int i = 0; text[i] != '\0'; i++) {
        const char c = text[i];
        if (c == '"' && (i == 0 || text[i - 1] != '\\')) quoted = !quoted;
        if (quoted) continue;
        if (c == '(') depth++;
        if (c == ')') depth--;
        if (depth == 0 && c == op[0] && text[i + 1] == op[1]) return i;
    }
    return -1;
}

// "||" binds loosest, then "&&", then "!" before one operand, then the
// comparison; both sides of || and && are always evaluated, so that an
// operand without a value is reported whichever way the other one went.
static int condition_value(const char *text, int *result_p, short default_base)
{
    if (text[0] == '\0') return 1;
    const char *const ops[] = {"||", "&&"};
    for (const char *op : ops) {
        const int at = find_logic_operator(text, op);
        if (at < 0) continue;
        char left[CLI_LINE_LEN];
        copy_cut(left, text, (size_t)at + 1 < sizeof left ? (size_t)at + 1 : sizeof left);
        int a = 0, b = 0;
        if (condition_value(left, &a, default_base) != 0) return 1;
        if (condition_value(text + at + 2, &b, default_base) != 0) return 1;
        *result_p = op[0] == '|' ? (a || b) : (a && b);
        return 0;
    }
    if (text[0] == '!' && text[1] != '=') {
        int value = 0;
        if (condition_value(text + 1, &value, default_base) != 0) return 1;
        *result_p = !value;
        return 0;
    }
    // A condition wholly in parentheses.
    char inner[CLI_LINE_LEN];
    int close_pos = 0;
    if (parenthesised_head(text, inner, &close_pos) == 0 && text[close_pos + 1] == '\0' &&
        strpbrk(inner, "<>=!&|") != NULL)
        return condition_value(inner, result_p, default_base);
    return evaluate_comparison(text, result_p, default_base);
}

int evaluate_condition(const char *token_p, int *result_p, short default_base)
{
    interpreter().eval_error = NULL;
    return condition_value(token_p, result_p, default_base);
}

// Whether len bytes are well-formed UTF-8: no stray continuation byte, no
// overlong form, no surrogate, nothing past U+10FFFF.
static int utf8_ok(const unsigned char *p, size_t len)
{
    size_t i = 0;
    while (i < len) {
        const unsigned char c = p[i];
        size_t n = 0;
        unsigned min = 0, cp = 0;
        if (c < 0x80) {
            i++;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1, min = 0x80, cp = c & 0x1Fu;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2, min = 0x800, cp = c & 0x0Fu;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3, min = 0x10000, cp = c & 0x07u;
        } else {
            return 0;
        }
        for (size_t k = 1; k <= n; k++) {
            if (i + k >= len || (p[i + k] & 0xC0) != 0x80) return 0;
            cp = (cp << 6) | (p[i + k] & 0x3Fu);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
        i += n + 1;
    }
    return 1;
}

// A result longer than the destination is cut to fit it.
static int string_value(const char *token_p, char *string_p, short max_len)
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
        if (string_value(first, string_p, max_len) != 0) return 1;
        short used = max_len > 0 ? (short)strlen(string_p) : 0;
        get_tok(&pars, "");
        return string_value(pars.token, string_p + used, (short)(max_len - used));
    }
    symtab_t *entry = look_for(token_p, CLI_TYPE_STRING);
    if (entry != NULL) {
        if (max_len > 0) copy_cut(string_p, entry->value.str_val, (size_t)max_len);
        return 0;
    }
    size_t len = strlen(token_p);
    if (token_p[0] == '"' && token_p[len - 1] == '"') {
        // A text that is not UTF-8 would reach the board as bytes nobody typed
        // on purpose (or a terminal would drop them): refused.
        if (!utf8_ok((const unsigned char *)token_p, len)) return fail("text is not valid UTF-8");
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

int evaluate_string(const char *token_p, char *string_p, short max_len)
{
    interpreter().eval_error = NULL;
    return string_value(token_p, string_p, max_len);
}

int evaluate_assign(const char *target_p, const char *token_p, int *error_p, int force)
{
    Interpreter &in = interpreter();
    *error_p = 0;
    if (target_p[0] == '\0') return 0;
    int int_value = 0;
    double flt_value = 0;
    char str_value[CLI_STRING_LEN];
    if (evaluate_integer(token_p, &int_value, in.number_base) == 0) {
        *error_p = store_variable(target_p, int_value, 0, force);
    } else if (in.eval_error != NULL) {
        // An integer without a value (too large, overflow) is not read as a
        // float instead: the store is refused and cli_eval_error says why.
        *error_p = 1;
    } else if (evaluate_float(token_p, &flt_value) == 0) {
        *error_p = store_variable(target_p, flt_value, 0, force);
    } else if (evaluate_string(token_p, str_value, CLI_STRING_LEN) == 0) {
        *error_p = store_variable(target_p, str_value, 0, force);
    } else if (in.eval_error != NULL) {
        *error_p = 1;
    } else if (strpbrk(token_p, "<>=!&|") != NULL &&
               evaluate_condition(token_p, &int_value, in.number_base) == 0) {
        // A comparison or a condition is a value too: 1 or 0.
        *error_p = store_variable(target_p, int_value, 0, force);
    } else if (in.eval_error != NULL) {
        *error_p = 1;
    } else {
        return 1;
    }
    return 0;
}

int cget_integer(parse_t *pars_p, int def_int, int *result_p)
{
    Interpreter &in = interpreter();
    in.eval_error = NULL;
    if (get_tok(pars_p, delim_set) == 0) {
        *result_p = def_int;
        return 0;
    }
    if (evaluate_integer(pars_p->token, result_p, in.number_base) == 0) return 0;
    *result_p = def_int;
    // Give the token back, so the next getter reads it again.
    pars_p->par_pos = pars_p->par_sta;
    return 1;
}

int cget_string(parse_t *pars_p, const char *default_p, char *result_p, short max_len)
{
    interpreter().eval_error = NULL;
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
