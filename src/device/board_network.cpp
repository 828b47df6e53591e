// Board network side: writing and reading one interface's configuration,
// and its live state (up or down, MAC address, current address).
#include <cstdio>
#include <cstring>

#include "board.h"
#include "board_exchange.h"
#include "link_channel.h"
#include "socket.h"

int Board::set_network(int net, int usb_type, int enabled, int mode, const char *ip,
                       const char *mask, const char *gateway, const char *subnet,
                       const char *min_subnet, const char *max_subnet)
{
    board_exchange x(KEMO_SET_NETWORK_INTERFACE);
    x.put8(0, net);
    x.put8(1, usb_type);
    x.put8(2, enabled);
    x.put8(3, mode);
    // Empty texts travel as 0.0.0.0, unparsable ones as 255.255.255.255.
    x.put_addr(4, Socket_Str2Addr(ip));
    x.put_addr(8, Socket_Str2Addr(mask));
    x.put_addr(12, Socket_Str2Addr(gateway));
    x.put_addr(16, Socket_Str2Addr(subnet));
    x.put_addr(20, Socket_Str2Addr(min_subnet));
    x.put_addr(24, Socket_Str2Addr(max_subnet));
    request(x);
    return finish(x);
}

int Board::get_network(int type, int &usb_type, int &enabled, int &mode, char *ip, char *mask,
                       char *gateway, char *subnet, char *min_subnet, char *max_subnet)
{
    board_exchange x(KEMO_GET_NETWORK_INTERFACE);
    x.put8(0, type);
    // Same layout as the set request; byte 0 echoes the interface.
    if (request(x)) {
        usb_type = x.get8(1);
        enabled = x.get8(2);
        mode = x.get8(3);
        x.get_addr_text(4, ip);
        x.get_addr_text(8, mask);
        x.get_addr_text(12, gateway);
        x.get_addr_text(16, subnet);
        x.get_addr_text(20, min_subnet);
        x.get_addr_text(24, max_subnet);
    }
    return finish(x);
}

int Board::get_actvnet(int net_id, int &is_active, char *mac, char *ip)
{
    board_exchange x(KEMO_GET_ACTIVE_NETWORK_INTERFACE);
    x.put8(0, net_id);
    if (request(x)) {
        is_active = x.get8(1);
        char text[40];
        snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", x.get8(2), x.get8(3),
                 x.get8(4), x.get8(5), x.get8(6), x.get8(7));
        if (mac) memcpy(mac, text, strlen(text) + 1); // 17 characters and the zero
        x.get_addr_text(8, ip);
    }
    return finish(x);
}
