// socket: UDP sockets and dotted-address conversions over POSIX sockets.
// Addresses cross this interface in host byte order (192.168.1.10 is
// 0xC0A8010A), ports as host-order 16-bit values; only this module converts
// to network order. A socket is an int descriptor; 0 means "no socket".
//
//   Socket_Init          - one-time set-up of the layer; always 0
//   Socket_UDPSocket     - unbound UDP socket with an 8 MiB send buffer; 0 on failure
//   Socket_UDPClient     - UDP socket bound by the system to a fresh ephemeral port, other
//                          than avoid_port; reports the port; 0 on failure
//   Socket_UDPServer     - UDP socket bound to all addresses at a port; 0 on failure
//   Socket_SendTo        - sends a buffer as datagrams of at most 32768 bytes; bytes sent whole
//   Socket_ReceiveFrom   - receives one datagram and its sender; count, or negative on error
//   Socket_IsRxPacketMS  - waits up to ms for a datagram: 1 ready, 0 time-out, -1 error
//   Socket_WakeCreate/Socket_Wake - a descriptor that ends Socket_WaitRxOrWake
//   Socket_WaitRxOrWake  - waits without limit for a datagram or the wake
//   Socket_Str2Addr      - dotted text to address; 0 for null/empty, 0xFFFFFFFF when unparsable
//   Socket_Addr2Str      - address to "a.b.c.d" in a buffer of at least 16 bytes
//   Socket_Resolve       - a host name's IPv4 addresses (getaddrinfo), or the resolver's reason
//   Socket_Close         - closes a socket made here (the tool keeps its sockets; tests close them)
//   Socket_LocalAddr     - the address and port a socket is bound to; 0, or -1 when unknown
//   Socket_SourceFor     - the local address the system would send from to an address; 0 if none
#pragma once

// Largest piece Socket_SendTo puts in one datagram.
#define SOCKET_MAX_DATAGRAM 32768

int Socket_Init(void);
unsigned int Socket_UDPSocket(void);
unsigned int Socket_UDPClient(unsigned short avoid_port, unsigned short *port);
// quiet: a failed bind prints nothing (for callers that retry on their own).
unsigned int Socket_UDPServer(unsigned short localPort, int quiet = 0);
int Socket_SendTo(unsigned int socket, const void *buff, int bufferLen, unsigned int destaddr,
                  unsigned short dstport);
int Socket_ReceiveFrom(unsigned int socket, void *buff, int bufferLen, unsigned int *srcddr,
                       unsigned short *srcport);
int Socket_IsRxPacketMS(int socket, int ms);
// A wake descriptor (-1 on failure); once woken it stays readable.
int Socket_WakeCreate(void);
void Socket_Wake(int wake);
// 1 once a datagram waits on socket, 0 once wake was woken, -1 on error. No
// time-out: an idle listener sleeps until something arrives.
int Socket_WaitRxOrWake(int socket, int wake);
unsigned int Socket_Str2Addr(const char *pc_ip);
char *Socket_Addr2Str(char *buffer, unsigned int ip);
void Socket_Close(unsigned int socket);
int Socket_LocalAddr(int socket, unsigned int *addr, unsigned short *port);
unsigned int Socket_SourceFor(unsigned int destaddr);
// Resolves name to its IPv4 addresses, each once, in the resolver's order, and
// stores up to max_addrs of them (host order) in addrs. Returns how many there
// are (above 0), or -1 with the resolver's reason in why (size bytes).
int Socket_Resolve(const char *name, unsigned int *addrs, int max_addrs, char *why, unsigned size);
