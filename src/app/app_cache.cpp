// app_cache: the refusal line the caches print.
#include "app_cache.h"

#include "output.h"

void say_not_read(const char *command, const char *what, int index)
{
    out_failure("%s: the %s %d could not be read from the board; nothing sent\n", command, what,
                index);
}
