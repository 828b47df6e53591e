// prompt: a program that only prints the console's prompt and leaves on the
// first line typed; the yardstick for orvel-test's start-up and exit.
#include <unistd.h>

int main()
{
    static const char text[] = "imx > ";
    if (write(1, text, sizeof text - 1) != (ssize_t)(sizeof text - 1)) return 1;
    char c;
    while (read(0, &c, 1) == 1 && c != '\n') {
    }
    return 0;
}
