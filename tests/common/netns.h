// A private network namespace for a test executable: tests bind the fixed ports 3100, 30003
// and 21 and must never meet the host's network or each other.
#pragma once

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace netns
{

// Moves the process into a new network namespace with only its loopback up. unshare moves
// only the calling thread, so this must run before any other thread exists. On failure it
// says why on stderr, prefixed by who, and returns false.
inline bool enter_private(const char *who)
{
    if (unshare(CLONE_NEWNET) != 0) {
        fprintf(stderr,
                "%s: cannot create a private network namespace (unshare CLONE_NEWNET: %s).\n"
                "%s: these tests bind fixed ports and must run as root (or with CAP_SYS_ADMIN,\n"
                "%s: e.g. under unshare -rn); see the README's test notes.\n",
                who, strerror(errno), who, who);
        return false;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int rc = -1;
    if (fd >= 0) {
        struct ifreq ifr {
        };
        strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
        rc = ioctl(fd, SIOCGIFFLAGS, &ifr);
        if (rc == 0) {
            ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
            rc = ioctl(fd, SIOCSIFFLAGS, &ifr);
        }
    }
    if (rc != 0) {
        fprintf(stderr, "%s: cannot bring up the loopback interface in the new namespace: %s\n",
                who, strerror(errno));
        if (fd >= 0) close(fd);
        return false;
    }
    close(fd);
    return true;
}

} // namespace netns
