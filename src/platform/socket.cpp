// socket: UDP over POSIX sockets. The only place addresses and ports are
// converted between host and network byte order.
#include "socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "oslite.h"
#include "output.h"

static int m_initialized = 0;

int Socket_Init(void)
{
    // POSIX sockets need no start-up; the flag records that the layer was used.
    if (!m_initialized) m_initialized = 1;
    return 0;
}

static int udp_socket(void)
{
    Socket_Init();
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // 0 is the "no socket" value of this interface, but also a valid
    // descriptor when standard input was closed: move such a socket above the
    // standard descriptors so a real socket never reads as "none".
    if (fd == 0) {
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        close(fd);
        fd = moved;
    }
    return fd;
}

unsigned int Socket_UDPSocket(void)
{
    int fd = udp_socket();
    if (fd < 0) return 0;
    // Large enough for a burst of big requests; the kernel may cap it lower,
    // which is not an error.
    int sndbuf = 8388608;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    return (unsigned int)fd;
}

int Socket_SendTo(unsigned int socket, const void *buff, int bufferLen, unsigned int destaddr,
                  unsigned short dstport)
{
    if (bufferLen <= 0 || !buff) return 0;
    struct sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(destaddr);
    to.sin_port = htons(dstport);

    const char *p = static_cast<const char *>(buff);
    int total = 0;
    while (total < bufferLen) {
        int piece = bufferLen - total;
        if (piece > SOCKET_MAX_DATAGRAM) piece = SOCKET_MAX_DATAGRAM;
        ssize_t sent;
        do {
            sent = sendto((int)socket, p + total, (size_t)piece, MSG_NOSIGNAL,
                          reinterpret_cast<struct sockaddr *>(&to), sizeof to);
        } while (sent < 0 && errno == EINTR);
        // A datagram goes out whole or not at all; anything else ends the send
        // and the caller sees the short count.
        if (sent != piece) break;
        total += piece;
    }
    return total;
}

int Socket_ReceiveFrom(unsigned int socket, void *buff, int bufferLen, unsigned int *srcddr,
                       unsigned short *srcport)
{
    if (!buff || bufferLen < 0) return -1;
    struct sockaddr_in from;
    socklen_t fromlen = sizeof from;
    memset(&from, 0, sizeof from);
    ssize_t n;
    // MSG_TRUNC reports the datagram's real length, so one that did not fit
    // is an error here rather than silently cut short.
    do {
        n = recvfrom((int)socket, buff, (size_t)bufferLen, MSG_TRUNC,
                     reinterpret_cast<struct sockaddr *>(&from), &fromlen);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    if (n > bufferLen) return -1;
    if (srcddr) *srcddr = ntohl(from.sin_addr.s_addr);
    if (srcport) *srcport = ntohs(from.sin_port);
    return (int)n;
}

int Socket_IsRxPacketMS(int socket, int ms)
{
    if (socket <= 0) return -1; // 0 is "no socket"
    // poll rather than select: select cannot watch a descriptor at or above
    // FD_SETSIZE. A signal does not end the wait early; the rest is waited.
    // The time left is taken from the deadline at every pass, so a run of
    // signals never stretches the wait beyond ms either.
    // A negative ms is a look without waiting, like 0: a caller that computed
    // its wait from a deadline already passed gets an answer at once.
    OS_Deadline_t deadline = OS_DeadlineIn(ms > 0 ? (unsigned int)ms : 0);
    for (;;) {
        struct pollfd pfd = {socket, POLLIN, 0};
        int r = poll(&pfd, 1, (int)OS_DeadlineLeft(deadline));
        if (r >= 0) {
            if (r > 0 && (pfd.revents & POLLNVAL)) return -1;
            return r > 0 ? 1 : 0;
        }
        if (errno != EINTR) return -1;
        if (OS_DeadlinePassed(deadline)) return 0;
    }
}

unsigned int Socket_Str2Addr(const char *pc_ip)
{
    if (!pc_ip || !*pc_ip) return 0;
    // inet_addr keeps the classic forms ("10.1" etc.) and gives INADDR_NONE,
    // all ones, for text that does not parse.
    return ntohl(inet_addr(pc_ip));
}

char *Socket_Addr2Str(char *buffer, unsigned int ip)
{
    snprintf(buffer, 16, "%d.%d.%d.%d", (int)((ip >> 24) & 0xFF), (int)((ip >> 16) & 0xFF),
             (int)((ip >> 8) & 0xFF), (int)(ip & 0xFF));
    return buffer;
}

unsigned int Socket_UDPServer(unsigned short localPort, int quiet)
{
    int fd = udp_socket();
    if (fd < 0) return 0;
    int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        close(fd);
        return 0;
    }
    struct sockaddr_in local {
    };
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(localPort);
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&local), sizeof local) != 0) {
        if (!quiet) out_diag("%s.%d addr in use\n", "Socket_UDPServer", __LINE__);
        close(fd);
        return 0;
    }
    // Room for a burst of announcements while the listener is busy; the
    // kernel may cap it lower, which is not an error.
    int rcvbuf = 2097152;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    return (unsigned int)fd;
}

void Socket_Close(unsigned int socket)
{
    if (socket != 0) close((int)socket);
}

// Port 0 makes the system pick an ephemeral port at once, so it is known
// before anything is sent.
static int bind_ephemeral(int fd, unsigned short *port)
{
    struct sockaddr_in local {
    };
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = 0;
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&local), sizeof local) != 0) return -1;
    socklen_t len = sizeof local;
    if (getsockname(fd, reinterpret_cast<struct sockaddr *>(&local), &len) != 0) return -1;
    *port = ntohs(local.sin_port);
    return 0;
}

int Socket_LocalAddr(int socket, unsigned int *addr, unsigned short *port)
{
    *addr = 0;
    *port = 0;
    sockaddr_in local;
    socklen_t size = sizeof local;
    if (socket <= 0 || getsockname(socket, (sockaddr *)&local, &size) != 0 ||
        local.sin_family != AF_INET)
        return -1;
    *addr = ntohl(local.sin_addr.s_addr);
    *port = ntohs(local.sin_port);
    return 0;
}

unsigned int Socket_UDPClient(unsigned short avoid_port, unsigned short *port)
{
    unsigned short got = 0;
    unsigned int fd = Socket_UDPSocket();
    if (fd == 0) return 0;
    if (bind_ephemeral((int)fd, &got) != 0) {
        close((int)fd);
        return 0;
    }
    if (got == avoid_port && avoid_port != 0) {
        // The system may hand out the port just released; while this socket
        // holds it, the next one cannot get it.
        unsigned int again = Socket_UDPClient(0, port);
        close((int)fd);
        return again;
    }
    if (port) *port = got;
    return fd;
}

unsigned int Socket_SourceFor(unsigned int destaddr)
{
    // Connecting a UDP socket sends nothing; it only asks the routing table
    // which local address would be used.
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return 0;
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = htonl(destaddr);
    unsigned int addr = 0;
    unsigned short port = 0;
    if (connect(s, (sockaddr *)&to, sizeof to) == 0) Socket_LocalAddr(s, &addr, &port);
    close(s);
    return addr;
}
