// tokenizer: reading a statement's text token by token, and the literal
// converters.
//
//   parse_t            parse state of one statement (text, read position, last token)
//   delim_set          argument delimiters (blank, comma, backslash)
//   cmd_delim          delimiters of a statement's first word (equals sign, blank, backslash)
//   init_pars          starts parsing a text
//   get_tok            reads the next token up to a member of a delimiter set
//   is_delim           tests a character against a delimiter set (LF, CR, NUL always delimit)
//   is_matched         name comparison allowing case-blind abbreviations
//   is_control         recognises DEFINE, IF, ELSE, WHILE, FOR
//   conv_int/conv_flt  integer and floating-point literal converters
//   conv_int_checked   integer literal converter that tells "not a number" from "too large"
#pragma once

// Longest token kept by get_tok; longer tokens are cut.
#define CLI_MAX_TOK_LEN 80

// What conv_int returns (and conv_flt stores, as a double) for a text that is
// not a number: 0x98738216 read as a signed 32-bit value.
#define CLI_NOT_A_NUMBER (-1737260522)
#define CLI_NOT_A_FLOAT (-1737260522.0)

// Control-word codes returned by is_control.
#define CLI_CONSTRUCT_DEFINE 1
#define CLI_CONSTRUCT_IF 2
#define CLI_CONSTRUCT_ELSE 3
#define CLI_CONSTRUCT_WHILE 4
#define CLI_CONSTRUCT_FOR 5

typedef struct {
    char *line_p;  // text being parsed (caller-owned, never copied)
    short par_pos; // read position: on the character that ended the last token
    short par_sta; // par_pos when the last get_tok began (set par_pos to it to give a token back)
    short tok_len; // length of the last token, 0 for none
    char tok_del;  // character that ended the last token, 0 at end of text or comment
    char token[CLI_MAX_TOK_LEN + 1];
} parse_t;

extern const char delim_set[];
extern const char cmd_delim[];

void init_pars(parse_t *pars_p, char *new_line_p);
short get_tok(parse_t *pars_p, const char *delim_p);
int is_delim(char character, const char *delim_p);
int is_matched(const char *tested_p, const char *definition_p, short minlen);
int is_control(const char *token_p, short *construct_p);

// A number that does not fit 32 bits is "too large" (and conv_int gives the
// not-a-number marker for it): it is refused where it is read, never wrapped.
#define CLI_NUMBER_OK 0
#define CLI_NUMBER_NOT 1
#define CLI_NUMBER_TOO_LARGE 2
int conv_int(const char *token_p, short default_base);
int conv_int_checked(const char *token_p, short default_base, int *value_p);
int conv_flt(const char *token_p, double *value_p);
