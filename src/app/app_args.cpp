// The argument reader shared by every command handler.
#include "app_args.h"

#include "output.h"
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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

// "0=full 1=time_lapse": the values a choice takes, as help and refusals show them.
std::string choices_text(const arg_desc_t &a)
{
    std::string text;
    for (int i = 0; i < a.choice_count; i++) {
        if (i > 0) text += ' ';
        text += std::to_string(a.choices[i].value);
        if (a.choices[i].label != nullptr && a.choices[i].label[0] != '\0') {
            text += '=';
            text += a.choices[i].label;
        }
    }
    return text;
}

bool any_int(const arg_range_t &r)
{
    return r.min == INT_MIN && r.max == INT_MAX;
}

// What a numeric argument takes, for a refusal: " (0 to 255)", " (one of ...)" or "".
std::string allowed_text(const arg_desc_t &a)
{
    if (a.choices != nullptr) return " (one of " + choices_text(a) + ")";
    if (any_int(a.range)) return "";
    return " (" + std::to_string(a.range.min) + " to " + std::to_string(a.range.max) + ")";
}

int refuse(const char *command, const std::string &what, const char *outcome)
{
    out_failure("%s: %s; %s\n", command, what.c_str(), outcome);
    return 1;
}

int read_number(parse_t *pars_p, const char *command, const arg_desc_t &a, const char *outcome,
                int &out)
{
    const std::string named = std::string(a.name) + " " + pars_p->token;
    int value = 0;
    if (token_was_cut(pars_p))
        return refuse(command, named + " is not a number" + allowed_text(a), outcome);
    if (evaluate_integer(pars_p->token, &value, interpreter().number_base) != 0) {
        // A number too large or an overflow says so; anything else is no number.
        if (cli_eval_error() != nullptr)
            return refuse(command, named + ": " + cli_eval_error(), outcome);
        return refuse(command, named + " is not a number" + allowed_text(a), outcome);
    }
    // The value in decimal too, where the typed text (hexadecimal, an
    // expression) does not already show it.
    const std::string decimal = std::to_string(value);
    const std::string shown = decimal == pars_p->token ? named : named + " (" + decimal + ")";
    if (a.choices != nullptr) {
        for (int i = 0; i < a.choice_count; i++) {
            if (a.choices[i].value == value) {
                out = value;
                return 0;
            }
        }
        return refuse(command, shown + " is not one of " + choices_text(a), outcome);
    }
    if (value < a.range.min || value > a.range.max)
        return refuse(command, shown + " is out of range" + allowed_text(a), outcome);
    out = value;
    return 0;
}

int read_text(parse_t *pars_p, const char *command, const arg_desc_t &a, const char *outcome,
              std::string &out)
{
    char text[TEXT_SCRATCH];
    if (token_was_cut(pars_p) || evaluate_string(pars_p->token, text, sizeof text) != 0) {
        // The bytes of a text that is not UTF-8 are not shown back.
        if (cli_eval_error() != nullptr)
            return refuse(command, std::string(a.name) + ": " + cli_eval_error(), outcome);
        return refuse(command,
                      std::string(a.name) + " " + pars_p->token + " is not a text in double quotes",
                      outcome);
    }
    const size_t len = strlen(text);
    if (len + 1 >= sizeof text || len >= (size_t)a.size)
        return refuse(command,
                      std::string(a.name) + " \"" + text + "\" is too long (" +
                          std::to_string(a.size - 1) + " characters at most)",
                      outcome);
    if (a.kind == ARG_ADDRESS && !address_text_ok(text))
        return refuse(command,
                      std::string(a.name) + " \"" + text + "\" is not an IPv4 address (a.b.c.d)",
                      outcome);
    if (a.kind == ARG_HOST && !host_text_ok(text))
        return refuse(command,
                      std::string(a.name) + " \"" + text +
                          (strspn(text, "0123456789.") == len
                               ? "\" is not an IPv4 address (a.b.c.d)"
                               : "\" is not an IPv4 address (a.b.c.d) or a host name"),
                      outcome);
    out.assign(text, len);
    return 0;
}

// A missing argument without a default: named, with what it takes.
int refuse_missing(const char *command, const arg_desc_t &a, const char *outcome)
{
    std::string what = std::string(a.name) + " missing";
    if (a.kind == ARG_NUMBER)
        what += allowed_text(a);
    else
        what += " (a text in double quotes)";
    return refuse(command, what, outcome);
}

} // namespace

int read_args(parse_t *pars_p, const char *command, const arg_list_t &args,
              std::initializer_list<arg_dest_t> dests, const char *outcome)
{
    // Values are kept aside until every argument has been read, so that a
    // refusal changes nothing.
    const int count = args.count < (int)dests.size() ? args.count : (int)dests.size();
    std::vector<int> numbers((size_t)count, 0);
    std::vector<std::string> texts((size_t)count);
    for (int i = 0; i < count; i++) {
        const arg_desc_t &a = args.args[i];
        const arg_dest_t &d = dests.begin()[i];
        if (get_tok(pars_p, delim_set) == 0) {
            if (a.required) return refuse_missing(command, a, outcome);
            if (a.kind == ARG_NUMBER)
                numbers[(size_t)i] = a.def;
            else
                texts[(size_t)i] = a.def_text != nullptr       ? a.def_text
                                   : d.text_default != nullptr ? d.text_default
                                                               : "";
            continue;
        }
        const int refused = a.kind == ARG_NUMBER
                                ? read_number(pars_p, command, a, outcome, numbers[(size_t)i])
                                : read_text(pars_p, command, a, outcome, texts[(size_t)i]);
        if (refused) return 1;
    }
    for (int i = 0; i < count; i++) {
        const arg_desc_t &a = args.args[i];
        const arg_dest_t &d = dests.begin()[i];
        if (a.kind == ARG_NUMBER) {
            if (d.value != nullptr) *d.value = numbers[(size_t)i];
        } else if (d.text != nullptr && a.size > 0) {
            snprintf(d.text, (size_t)a.size, "%s", texts[(size_t)i].c_str());
        }
    }
    return 0;
}

int count_args(const parse_t *pars_p)
{
    parse_t pars = *pars_p;
    int seen = 0, given = 0;
    for (;;) {
        const int len = get_tok(&pars, delim_set);
        if (len == 0 && pars.tok_del == 0) break;
        seen++;
        if (len > 0) given = seen;
    }
    return given;
}

std::string arg_help(const arg_list_t &args, const char *indent)
{
    std::string help;
    for (int i = 0; i < args.count; i++) {
        const arg_desc_t &a = args.args[i];
        help += indent;
        help += a.name;
        help += ": ";
        if (a.kind == ARG_ADDRESS) {
            help += "IPv4 address a.b.c.d in double quotes";
        } else if (a.kind == ARG_HOST) {
            help += "IPv4 address a.b.c.d or host name in double quotes";
        } else if (a.kind == ARG_TEXT) {
            help += "text in double quotes, up to " + std::to_string(a.size - 1) + " characters";
        } else if (a.choices != nullptr) {
            help += choices_text(a);
        } else if (any_int(a.range)) {
            help += "a number";
        } else {
            help += std::to_string(a.range.min) + " to " + std::to_string(a.range.max);
        }
        if (a.unit[0] != '\0') {
            help += ' ';
            help += a.unit;
        }
        if (a.required)
            help += " (required)";
        else if (a.kind == ARG_NUMBER)
            help += " (default " + std::to_string(a.def) + ")";
        else if (a.def_text != nullptr && a.def_text[0] != '\0')
            help += std::string(" (default \"") + a.def_text + "\")";
        else if (a.kind == ARG_ADDRESS || a.kind == ARG_HOST)
            help += " (default \"\", 0.0.0.0)";
        else if (a.def_text == nullptr)
            help += " (default: the one held now)";
        help += '\n';
    }
    return help;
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

bool host_text_ok(const char *text)
{
    const size_t len = strlen(text);
    if (strspn(text, "0123456789.") == len) return address_text_ok(text);
    if (text[0] == '-' || text[0] == '.') return false;
    for (const char *p = text; *p != '\0'; p++)
        if (!isalnum((unsigned char)*p) && *p != '-' && *p != '.') return false;
    return true;
}
