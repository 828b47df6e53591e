// Host names to IPv4 addresses, through the system's resolver.
#include "socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

// Asks the system resolver for IPv4 datagram entries of name, walks the list in its order, skips
// repeats and stores each new address in host order until addrs holds max_addrs. The count goes on
// past that limit, so the return can be larger than what was stored.
int Socket_Resolve(const char *name, unsigned int *addrs, int max_addrs, char *why, unsigned size)
{
    if (why && size) why[0] = '\0';
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET; // the link and the board speak IPv4 only
    hints.ai_socktype = SOCK_DGRAM;
    struct addrinfo *list = nullptr;
    int rc = getaddrinfo(name, nullptr, &hints, &list);
    // With EAI_SYSTEM the resolver's reason is in errno, not in gai_strerror.
    if (rc != 0) {
        if (why && size)
            snprintf(why, size, "%s", rc == EAI_SYSTEM ? strerror(errno) : gai_strerror(rc));
        return -1;
    }
    int count = 0;
    for (struct addrinfo *a = list; a; a = a->ai_next) {
        if (a->ai_family != AF_INET) continue;
        unsigned int ip =
            ntohl(reinterpret_cast<struct sockaddr_in *>(a->ai_addr)->sin_addr.s_addr);
        bool seen = false;
        // Repeats are looked for only among the addresses already stored.
        for (int i = 0; i < count && i < max_addrs; i++)
            seen = seen || addrs[i] == ip;
        if (seen) continue;
        if (count < max_addrs) addrs[count] = ip;
        count++;
    }
    freeaddrinfo(list);
    // The lookup worked but gave no IPv4 entry: that is still a failure, -1 with a reason.
    if (count == 0 && why && size) snprintf(why, size, "no IPv4 address");
    return count > 0 ? count : -1;
}
