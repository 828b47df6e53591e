// The argument reader shared by every command handler.
#include "app_args.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace
{

// Room for the longest text an argument can evaluate to (a concatenation of
// string variables), so that an over-long text is seen whole and refused
// rather than cut into a different one.
constexpr int TEXT_SCRATCH = 512;

// get_tok keeps the first CLI_MAX_TOK_LEN characters of a longer token and
// drops the rest. A token that was not cut starts right after a blank or a
// delimiter; one that was cut has more token characters before its tail.
bool token_was_cut(const parse_t *pars_p)
{
    if (pars_p->tok_len < CLI_MAX_TOK_LEN) return false;
    const int start = pars_p->par_pos - pars_p->tok_len;
    if (start <= 0) return false;
    const char before = pars_p->line_p[start - 1];
    return !(before == ' ' || before == '\t' || is_delim(before, delim_set)) ||
           strncmp(pars_p->line_p + start, pars_p->token, (size_t)pars_p->tok_len) != 0;
}

int refuse_number(const char *command, const app_arg_t &a, const char *token, const char *why,
                  const char *outcome)
{
    if (a.range.min == INT_MIN && a.range.max == INT_MAX)
        fprintf(stderr, "%s: %s %s %s; %s\n\r", command, a.name, token, why, outcome);
    else
        fprintf(stderr, "%s: %s %s %s (%d to %d); %s\n\r", command, a.name, token, why, a.range.min,
                a.range.max, outcome);
    return 1;
}

int read_number(parse_t *pars_p, const char *command, const app_arg_t &a, const char *outcome)
{
    int value = 0;
    if (token_was_cut(pars_p) || evaluate_integer(pars_p->token, &value, number_base) != 0)
        return refuse_number(command, a, pars_p->token, "is not a number", outcome);
    if (value < a.range.min || value > a.range.max) {
        // The value in decimal too, where the typed text (hexadecimal, an
        // expression) does not already show it.
        char decimal[16];
        snprintf(decimal, sizeof decimal, "%d", value);
        char shown[CLI_MAX_TOK_LEN + 20];
        if (strcmp(decimal, pars_p->token) == 0)
            snprintf(shown, sizeof shown, "%s", pars_p->token);
        else
            snprintf(shown, sizeof shown, "%s (%s)", pars_p->token, decimal);
        return refuse_number(command, a, shown, "is out of range", outcome);
    }
    *a.value = value;
    return 0;
}

int read_text(parse_t *pars_p, const char *command, const app_arg_t &a, const char *outcome)
{
    char text[TEXT_SCRATCH];
    if (token_was_cut(pars_p) || evaluate_string(pars_p->token, text, sizeof text) != 0) {
        fprintf(stderr, "%s: %s %s is not a text in double quotes; %s\n\r", command, a.name,
                pars_p->token, outcome);
        return 1;
    }
    const size_t len = strlen(text);
    if (len + 1 >= sizeof text || len >= (size_t)a.size) {
        fprintf(stderr, "%s: %s \"%s\" is too long (%d characters at most); %s\n\r", command,
                a.name, text, a.size - 1, outcome);
        return 1;
    }
    if (a.kind == ARG_ADDRESS && !address_text_ok(text)) {
        fprintf(stderr, "%s: %s \"%s\" is not an IPv4 address (a.b.c.d); %s\n\r", command, a.name,
                text, outcome);
        return 1;
    }
    memcpy(a.text, text, len + 1);
    return 0;
}

} // namespace

int read_args(parse_t *pars_p, const char *command, std::initializer_list<app_arg_t> args,
              const char *outcome)
{
    for (const app_arg_t &a : args) {
        if (get_tok(pars_p, delim_set) == 0) {
            if (a.kind == ARG_NUMBER)
                *a.value = a.def;
            else if (a.def_text != a.text)
                snprintf(a.text, (size_t)a.size, "%s", a.def_text);
            continue;
        }
        const int refused = a.kind == ARG_NUMBER ? read_number(pars_p, command, a, outcome)
                                                 : read_text(pars_p, command, a, outcome);
        if (refused) return 1;
    }
    return 0;
}

bool address_text_ok(const char *text)
{
    if (text[0] == '\0') return true;
    const char *p = text;
    for (int part = 0; part < 4; part++) {
        if (part > 0 && *p++ != '.') return false;
        // A leading zero would make the address conversion read the part as
        // octal (010 is 8): refused, so the address sent is the one typed.
        if (p[0] == '0' && isdigit((unsigned char)p[1])) return false;
        int digits = 0, value = 0;
        while (isdigit((unsigned char)*p) && digits < 4) {
            value = value * 10 + (*p++ - '0');
            digits++;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
    }
    return *p == '\0';
}
