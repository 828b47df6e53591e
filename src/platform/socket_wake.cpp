// A wait on a socket that another thread can end at once, so that a thread
// blocked on a quiet socket needs no time-out to notice it is to stop.
#include "socket.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

int Socket_WakeCreate(void)
{
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd >= 0 ? fd : -1;
}

void Socket_Wake(int wake)
{
    uint64_t one = 1;
    if (wake >= 0) {
        ssize_t ignored = write(wake, &one, sizeof one);
        (void)ignored;
    }
}

int Socket_WaitRxOrWake(int socket, int wake)
{
    if (socket <= 0) return -1;
    for (;;) {
        struct pollfd pfd[2] = {{socket, POLLIN, 0}, {wake, POLLIN, 0}};
        int r = poll(pfd, wake >= 0 ? 2 : 1, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (wake >= 0 && pfd[1].revents) return 0;
        if (pfd[0].revents & POLLNVAL) return -1;
        if (pfd[0].revents) return 1;
    }
}
