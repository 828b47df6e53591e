// Runs a command (the pytest suite of the Python module) in a private network
// namespace with only its loopback up, as the end-to-end tests run: the
// simulator it starts binds the fixed ports 3100, 30003 and 21.
#include <unistd.h>

#include <cstdio>

#include "netns.h"

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    if (!netns::enter_private("orvel-netns-run")) return 1;
    execv(argv[1], argv + 1);
    perror(argv[1]);
    return 127;
}
