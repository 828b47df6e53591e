// announcer: many boards announcing themselves at once. Binds one UDP socket
// to each of COUNT loopback addresses (127.20.0.1, 127.20.0.2, ... 250 per
// third byte) and sends one datagram from each to 127.0.0.1:30003 every
// PERIOD ms, the sends spread evenly over the period, for SECONDS seconds.
// Prints the number of datagrams sent.
//
//   announcer COUNT PERIOD_MS SECONDS
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

static long long now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static void sleep_until(long long t_ns)
{
    timespec ts{(time_t)(t_ns / 1000000000LL), (long)(t_ns % 1000000000LL)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
    }
}

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: announcer COUNT PERIOD_MS SECONDS\n");
        return 2;
    }
    const int count = atoi(argv[1]);
    const long long period_ns = atoll(argv[2]) * 1000000LL;
    const long long end = now_ns() + atoll(argv[3]) * 1000000000LL;
    if (count < 1 || count > 250 * 250 || period_ns <= 0) return 2;

    // One descriptor per board: lift the soft limit as far as allowed.
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    std::vector<int> fds;
    for (int i = 0; i < count; i++) {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr =
            htonl((127u << 24) | (20u << 16) | (unsigned)(i / 250) << 8 | (unsigned)(i % 250 + 1));
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            perror("announcer: socket/bind");
            return 1;
        }
        fds.push_back(fd);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(30003);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    static const char text[] = "orvel board";
    long long sent = 0;
    long long next = now_ns();
    const long long step = period_ns / count;
    for (size_t i = 0; next < end; i = (i + 1) % fds.size(), next += step) {
        sleep_until(next);
        if (sendto(fds[i], text, sizeof text - 1, 0, reinterpret_cast<sockaddr *>(&to),
                   sizeof to) == (ssize_t)(sizeof text - 1))
            sent++;
    }
    printf("%lld\n", sent);
    return 0;
}
