// link observer: hands the frames the link moves, and an upload's
// FTP control lines, to whoever watches them (the capture file).
#include <cstring>

#include "link_internal.h"
#include "socket.h"

static link_frame_fn g_frame_observer = nullptr;

void link_set_frame_observer(link_frame_fn fn)
{
    g_frame_observer = fn;
}

void link_observe(const ControlInit_t *c, char direction, unsigned int addr, int port,
                  const unsigned char *bytes, int len, const char *skipped)
{
    if (!g_frame_observer) return;
    link_frame_t f = {};
    f.sent = direction == '>';
    f.serial = c->uart_dev != nullptr;
    f.device = c->uart_dev;
    f.peer_addr = addr;
    f.peer_port = (unsigned short)port;
    // The local side is wherever the socket that moved the frame is bound.
    if (!f.serial) Socket_LocalAddr(c->socket, &f.local_addr, &f.local_port);
    f.bytes = bytes;
    f.len = len;
    f.skipped = skipped;
    g_frame_observer(&f);
}

void link_observe_ftp(unsigned int server, int sent, const char *line)
{
    if (!g_frame_observer) return;
    link_frame_t f = {};
    f.sent = sent;
    f.ftp = 1;
    f.peer_addr = server;
    f.peer_port = 21;
    f.bytes = reinterpret_cast<const unsigned char *>(line);
    f.len = (int)strlen(line);
    g_frame_observer(&f);
}
