// The argument reader shared by every command handler.
#include "app_args.h"

#include <cctype>
#include <cstdio>
#include <cstring>

int read_args(parse_t *pars_p, const char * /*command*/, std::initializer_list<app_arg_t> args,
              const char * /*outcome*/)
{
    for (const app_arg_t &a : args) {
        if (a.kind == ARG_NUMBER)
            cget_integer(pars_p, a.def, a.value);
        else
            cget_string(pars_p, a.def_text, a.text, (short)a.size);
    }
    return 0;
}

bool address_text_ok(const char *text)
{
    if (text[0] == '\0') return true;
    const char *p = text;
    for (int part = 0; part < 4; part++) {
        if (part > 0 && *p++ != '.') return false;
        int digits = 0, value = 0;
        while (isdigit((unsigned char)*p) && digits < 4) {
            value = value * 10 + (*p++ - '0');
            digits++;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
    }
    return *p == '\0';
}
