// tokenizer: tokens of a statement's text, and the literal converters.
#include "tokenizer.h"

#include <stdio.h>
#include <string.h>

const char delim_set[] = " ,\\";
const char cmd_delim[] = "= \\";

static const char conv[] = "0123456789ABCDEF";

void init_pars(parse_t *pars_p, char *new_line_p)
{
    pars_p->line_p = new_line_p;
    pars_p->par_pos = 0;
    pars_p->par_sta = 0;
    pars_p->tok_len = 0;
    pars_p->tok_del = 0;
    pars_p->token[0] = '\0';
}

int is_delim(char character, const char *delim_p)
{
    if (character == '\0' || character == '\n' || character == '\r') return 1;
    // The sets are a few characters long: a plain loop beats a library call.
    for (; *delim_p != '\0'; delim_p++)
        if (*delim_p == character) return 1;
    return 0;
}

short get_tok(parse_t *pars_p, const char *delim_p)
{
    const char *line = pars_p->line_p;
    int start = pars_p->par_pos;
    int pos = start;
    int len = 0;

    if (line[pos] == '\0' || line[pos] == ';') {
        // Inside a comment or at the end: every later call yields nothing.
        pars_p->tok_del = 0;
    } else {
        // par_pos stands on the character that ended the previous token;
        // at the very start there is none to step over.
        if (pos != 0) pos++;
        while (line[pos] == ' ' || line[pos] == '\t')
            pos++;
        if (is_delim(line[pos], delim_p) || line[pos] == ';') {
            pars_p->tok_del = line[pos] == ';' ? 0 : line[pos];
        } else {
            int quotes = 0;
            while ((!is_delim(line[pos], delim_p) || quotes > 0) && len < CLI_MAX_TOK_LEN &&
                   line[pos] != '\0') {
                char c = line[pos];
                if (c == '"') {
                    if (len == 0)
                        quotes++;
                    else if (pars_p->token[len - 1] != '\\')
                        quotes = quotes > 0 ? quotes - 1 : quotes + 1;
                }
                pars_p->token[len++] = c;
                pos++;
            }
            // Only a token cut at its maximum length leaves characters to drop.
            while (!is_delim(line[pos], delim_p))
                pos++;
            pars_p->tok_del = line[pos];
        }
    }
    pars_p->token[len] = '\0';
    pars_p->par_sta = (short)start;
    pars_p->par_pos = (short)pos;
    pars_p->tok_len = (short)len;
    return (short)len;
}

int is_matched(const char *tested_p, const char *definition_p, short minlen)
{
    int i = 0;
    // Characters differing only in bit 0x20 are equal, which makes letters case-blind.
    while (tested_p[i] != '\0' && definition_p[i] != '\0' &&
           (tested_p[i] == definition_p[i] || (tested_p[i] ^ definition_p[i]) == 0x20))
        i++;
    if (tested_p[i] != '\0') return 0;
    return (i >= minlen || definition_p[i] == '\0') ? 1 : 0;
}

int is_control(const char *token_p, short *construct_p)
{
    static const char *const words[] = {"DEFINE", "IF", "ELSE", "WHILE", "FOR"};
    for (short i = 0; i < 5; i++) {
        if (is_matched(token_p, words[i], 2)) {
            *construct_p = (short)(i + 1);
            return 1;
        }
    }
    return 0;
}

int conv_int_checked(const char *token_p, short default_base, int *value_p)
{
    unsigned base = (unsigned)default_base;
    int negative = 0;
    const char *p = token_p;

    switch (*p) {
    case '#':
        base = 16;
        p++;
        break;
    case '$':
        base = 2;
        p++;
        break;
    case 'o':
    case 'O':
        base = 8;
        p++;
        break;
    case '-':
        base = 10;
        negative = 1;
        p++;
        break;
    case '+':
        base = 10;
        p++;
        break;
    default:
        break;
    }
    if (base > 16) base = 16;
    if (base < 2) base = 2;

    // A decimal number is a value and must fit a signed 32-bit int; the other
    // bases write a bit pattern and may use all 32 bits (ffffffff is -1).
    const unsigned long long limit =
        base == 10 ? (negative ? 2147483648ull : 2147483647ull) : 0xFFFFFFFFull;
    unsigned long long value = 0;
    int too_large = 0;
    for (; *p != '\0'; p++) {
        char c = *p;
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
        const char *hit = (const char *)memchr(conv, c, base);
        if (hit == NULL) return CLI_NUMBER_NOT;
        if (!too_large) {
            value = value * base + (unsigned long long)(hit - conv);
            too_large = value > limit;
        }
    }
    if (too_large) return CLI_NUMBER_TOO_LARGE;
    unsigned bits = (unsigned)value;
    if (negative) bits = 0u - bits;
    *value_p = (int)bits;
    return CLI_NUMBER_OK;
}

int conv_int(const char *token_p, short default_base)
{
    int value = 0;
    return conv_int_checked(token_p, default_base, &value) == CLI_NUMBER_OK ? value
                                                                            : CLI_NOT_A_NUMBER;
}

int conv_flt(const char *token_p, double *value_p)
{
    int seen_point = 0;
    int fault = 0;
    for (int i = 0; token_p[i] != '\0' && !fault; i++) {
        char c = token_p[i];
        if (c == '.') {
            fault = seen_point;
            seen_point = 1;
        } else if (c == '+' || c == '-') {
            // A sign may open the literal, or follow the exponent letter of a
            // literal that has a decimal point.
            if (seen_point)
                fault = !(token_p[i - 1] == 'E' || token_p[i - 1] == 'e');
            else
                fault = i != 0;
        } else if (!(c == 'E' || c == 'e' || (c >= '0' && c <= '9'))) {
            fault = 1;
        }
    }
    if (!fault && sscanf(token_p, "%lg", value_p) == 1) return 0;
    *value_p = CLI_NOT_A_FLOAT;
    return 1;
}
