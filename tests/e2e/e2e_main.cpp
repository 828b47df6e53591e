// Entry of every end-to-end test executable: moves the process into a private network
// namespace with only its own loopback up, then runs the tests. CTest starts each test case
// as its own process, so every case has its own ports 3100, 30003 and 21, and parallel
// cases never meet each other or the host's network.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

static int bring_loopback_up()
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct ifreq ifr {
    };
    strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    int rc = ioctl(fd, SIOCGIFFLAGS, &ifr);
    if (rc == 0) {
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
        rc = ioctl(fd, SIOCSIFFLAGS, &ifr);
    }
    int saved = errno;
    close(fd);
    errno = saved;
    return rc;
}

int main(int argc, char **argv)
{
    if (unshare(CLONE_NEWNET) != 0) {
        fprintf(stderr,
                "e2e: cannot create a private network namespace (unshare CLONE_NEWNET: %s).\n"
                "e2e: these tests bind fixed ports and must run as root (or with CAP_SYS_ADMIN).\n",
                strerror(errno));
        return 2;
    }
    if (bring_loopback_up() != 0) {
        fprintf(stderr, "e2e: cannot bring up the loopback interface in the new namespace: %s\n",
                strerror(errno));
        return 2;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
