// orvel-test: the Orvel console test tool. Everything it does with its
// command line is in app_main.
#include "app_main.h"

int main(int argc, char **argv)
{
    return app_main(argc, argv);
}
