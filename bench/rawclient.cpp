// rawclient: the smallest possible client of the board protocol, the yardstick
// for orvel-test's exchange latency. It sends the 4-byte time-and-date request
// (A5 0A AF 00) and waits for the whole reply, n times in a row, and prints the
// total time in seconds. No pacing, no classification beyond the byte count.
//
//   rawclient udp ADDR N        request to ADDR:3100, reply taken from any datagram
//   rawclient udpfresh ADDR N   the same, each exchange on a socket of its own (bound to
//                               a fresh ephemeral port, closed after the reply), as the tool does
//   rawclient serial PATH N     request written to the tty, 10 reply bytes read back
//   rawclient sleep MS N        n sleeps of MS ms: what a fixed pause really costs here
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static double now_s()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

static const unsigned char request[] = {0xA5, 0x0A, 0xAF, 0x00};
static const int reply_len = 10; // 4 header bytes and the 6-byte date

static int fresh_socket()
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    socklen_t len = sizeof local;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&local), &len) != 0) {
        perror("rawclient: socket");
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

static int udp_run(const char *addr, int n, bool fresh)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(3100);
    if (fd < 0 || inet_pton(AF_INET, addr, &to.sin_addr) != 1) {
        fprintf(stderr, "rawclient: bad address %s\n", addr);
        return 1;
    }
    unsigned char buf[4096];
    for (int i = 0; i < n; i++) {
        if (fresh) {
            close(fd);
            if ((fd = fresh_socket()) < 0) return 1;
        }
        if (sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) !=
            (ssize_t)sizeof request) {
            perror("rawclient: sendto");
            return 1;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) != 1 || recv(fd, buf, sizeof buf, 0) != reply_len) {
            fprintf(stderr, "rawclient: no reply to request %d\n", i);
            return 1;
        }
    }
    close(fd);
    return 0;
}

static int serial_run(const char *path, int n)
{
    int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        perror("rawclient: open");
        return 1;
    }
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    cfsetspeed(&t, B115200);
    tcsetattr(fd, TCSANOW, &t);
    tcflush(fd, TCIOFLUSH);
    unsigned char buf[64];
    for (int i = 0; i < n; i++) {
        if (write(fd, request, sizeof request) != (ssize_t)sizeof request) {
            perror("rawclient: write");
            return 1;
        }
        int got = 0;
        while (got < reply_len) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 2000) != 1) {
                fprintf(stderr, "rawclient: no reply to request %d\n", i);
                return 1;
            }
            ssize_t k = read(fd, buf + got, sizeof buf - got);
            if (k <= 0 && errno != EINTR) {
                perror("rawclient: read");
                return 1;
            }
            if (k > 0) got += (int)k;
        }
    }
    close(fd);
    return 0;
}

static int sleep_run(int ms, int n)
{
    for (int i = 0; i < n; i++) {
        timespec ts{ms / 1000, (ms % 1000) * 1000000L};
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: rawclient udp|udpfresh ADDR N | serial PATH N | sleep MS N\n");
        return 2;
    }
    const int n = atoi(argv[3]);
    const double t0 = now_s();
    int rc;
    if (strcmp(argv[1], "udp") == 0)
        rc = udp_run(argv[2], n, false);
    else if (strcmp(argv[1], "udpfresh") == 0)
        rc = udp_run(argv[2], n, true);
    else if (strcmp(argv[1], "serial") == 0)
        rc = serial_run(argv[2], n);
    else if (strcmp(argv[1], "sleep") == 0)
        rc = sleep_run(atoi(argv[2]), n);
    else
        rc = 2;
    if (rc == 0) printf("%.6f\n", now_s() - t0);
    return rc;
}
