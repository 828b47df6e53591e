// Network commands: "snet", "snetman", "snetdhcps", "gnet", "gactvnet", and
// the cache of interface settings the three setters edit.
#include <cstdio>
#include <cstring>

#include "app.h"
#include "app_args.h"
#include "app_cache.h"
#include "app_groups.h"
#include "app_results.h"
#include "board.h"
#include "interpreter.h"
#include "output.h"
#include <string>

namespace
{

// Sends entry net_id back whole.
Result<Done> set_network_params(int net_id)
{
    // The board always receives every field of the cached entry. Each caller therefore calls
    // refresh_failed on the entry before editing it, so the fields that caller leaves alone go out
    // as the refresh left them.
    return p_board->set_network(net_id, session().net_params[net_id]);
}

} // namespace

// Reads interface, enabled flag, mode and USB type, and overwrites only those three fields of the
// cached entry. The address texts go back to the board unchanged.
int cli_snet(parse_t *pars_p, char *result_p)
{
    int net_id = 0, enabled = 0, mode = 0, usb_type = 0;
    // A parse failure returns 1 before the cache or the board is touched.
    if (read_command_args(pars_p, "snet", {net_id, enabled, mode, usb_type})) return 1;
    if (session().net_params.refresh_failed("snet", net_id)) return 1;
    // A reference into the session cache: the edits below stay in the cache even when the send
    // after them fails.
    NetParams &entry = session().net_params[net_id];
    entry.enabled = enabled;
    entry.mode = mode;
    entry.usb_type = usb_type;
    if (board_failed("snet", set_network_params(net_id))) return 1;
    return store_result(result_p, "snet", {});
}

// Shared by "snetman" and "snetdhcps": reads an interface and three address
// texts, refreshes the entry, sets mode and the three fields, sends it back.
static int set_three_texts(parse_t *pars_p, char *result_p, const char *command, int mode,
                           char (NetParams::*first)[20], char (NetParams::*second)[20],
                           char (NetParams::*third)[20])
{
    int net_id = 0;
    // The member pointers fix each field at char[20], and ip is one of them, so each buffer is 20
    // bytes, the same size as the fields it is copied into.
    char text[3][sizeof(NetParams::ip)] = {"", "", ""};
    if (read_command_args(pars_p, command, {net_id, text[0], text[1], text[2]})) return 1;
    if (session().net_params.refresh_failed(command, net_id)) return 1;
    NetParams &entry = session().net_params[net_id];
    // Callers pass 1 for "snetman" and 2 for "snetdhcps", the values cli_gnet prints as "Manual"
    // and "DHCP Server".
    entry.mode = mode;
    // snprintf bounds each copy to the field, so a text too long is cut to 19 characters plus the
    // zero byte.
    snprintf(entry.*first, sizeof(entry.*first), "%s", text[0]);
    snprintf(entry.*second, sizeof(entry.*second), "%s", text[1]);
    snprintf(entry.*third, sizeof(entry.*third), "%s", text[2]);
    if (board_failed(command, set_network_params(net_id))) return 1;
    return store_result(result_p, command, {});
}

int cli_snetmanual(parse_t *pars_p, char *result_p)
{
    // Mode 1, with the texts going to ip, mask and gateway in that order.
    return set_three_texts(pars_p, result_p, "snetman", 1, &NetParams::ip, &NetParams::mask,
                           &NetParams::gateway);
}

int cli_snetdhcpserver(parse_t *pars_p, char *result_p)
{
    // Mode 2, with the texts going to subnet, range_min and range_max in that order.
    return set_three_texts(pars_p, result_p, "snetdhcps", 2, &NetParams::subnet,
                           &NetParams::range_min, &NetParams::range_max);
}

int cli_gnet(parse_t *pars_p, char *result_p)
{
    int net_type = 0;
    if (read_command_args(pars_p, "gnet", {net_type})) return 1;
    // Asks the board directly; the session cache that the setters edit is neither read nor updated
    // here.
    const Result<NetParams> r = p_board->get_network(net_type);
    if (board_failed("gnet", r)) return 1;
    const NetParams &n = *r;

    // Built whole: an interface or mode the board names without a text leaves
    // its label on the line with the next one, as the board's tool shows it.
    std::string text = "Network interface: ";
    switch (net_type) {
    case INTERFACE_ETH0:
        text += "eth0\n";
        break;
    case INTERFACE_USB0:
        text += "usb0\nUSB Type:";
        // A usb_type of 0 reads as "CDC Client", and any other value as "CDC OST".
        text += n.usb_type == 0 ? "CDC Client\n" : "CDC OST\n";
        break;
    case INTERFACE_WLAN0:
        text += "wlan0\n";
        break;
    case INTERFACE_ETH1:
        text += "eth1\n";
        break;
    default:
        break;
    }
    text += "Net Mode: ";
    // 0 is DHCP, and 1 and 2 are the modes the two text setters send.
    switch (n.mode) {
    case 0:
        text += "DHCP\n";
        break;
    case 1:
        text += "Manual\n";
        break;
    case 2:
        text += "DHCP Server\n";
        break;
    default:
        break;
    }
    out_text(OutKind::Result, text);
    // All six address texts are printed whatever the mode, including those a mode does not use.
    out_result("IP: %s\nMask: %s\nGateway: %s\nSubnet: %s\nRange Min: %s\nRange Max: %s\n", n.ip,
               n.mask, n.gateway, n.subnet, n.range_min, n.range_max);
    // Stored order differs from the printed one: the six texts come first, then net_type,
    // usb_type, enabled and mode.
    return store_result(result_p, "gnet",
                        {n.ip, n.mask, n.gateway, n.subnet, n.range_min, n.range_max, net_type,
                         n.usb_type, n.enabled, n.mode});
}

int cli_gactvnet(parse_t *pars_p, char *result_p)
{
    int net_type = 0;
    if (read_command_args(pars_p, "gactvnet", {net_type})) return 1;
    // Reads the interface's live state from the board, apart from the settings cli_gnet reports.
    const Result<ActiveNet> r = p_board->get_actvnet(net_type);
    if (board_failed("gactvnet", r)) return 1;
    out_result("net_id(%d) is_actv(%d) mac(%s) ip(%s) \n", net_type, r->active, r->mac, r->ip);
    // The interface number asked for is stored last, after the board's three answers.
    return store_result(result_p, "gactvnet", {r->active, r->mac, r->ip, net_type});
}
