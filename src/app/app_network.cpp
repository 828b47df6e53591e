// Network commands: "snet", "snetman", "snetdhcps", "gnet", "gactvnet", and
// the cache of interface settings the three setters edit.
#include <cstdio>
#include <cstring>

#include "app.h"
#include "app_args.h"
#include "app_results.h"
#include "board.h"
#include "interpreter.h"
#include "output.h"
#include <string>

net_params_t *net_params = nullptr;

bool fetch_net_params(int net_id)
{
    if (net_params == nullptr) net_params = new net_params_t[INTERFACE_COUNT]();
    if (net_id < 0 || net_id >= INTERFACE_COUNT) return false;
    net_params_t rec{};
    p_board->get_network(net_id, rec.usb_type, rec.enable, rec.mode, rec.ip, rec.mask, rec.gateway,
                         rec.subnet, rec.range_min, rec.range_max);
    // The entry only ever holds what the board said.
    if (!p_board->answered()) return false;
    net_params[net_id] = rec;
    return true;
}

// The setters send back the board's whole record with their own fields
// changed: without the board's current record they would write values
// nobody read, so they send nothing.
static int refresh_failed(const char *command, int net_id)
{
    if (fetch_net_params(net_id)) return 0;
    out_failure("%s: the settings of interface %d could not be read from the board; nothing "
                "sent\n",
                command, net_id);
    return 1;
}

int set_network_params(int net_id)
{
    if (net_params == nullptr || net_id < 0 || net_id >= INTERFACE_COUNT) return -1;
    const net_params_t &entry = net_params[net_id];
    // The operation takes the USB role before the enable flag.
    return p_board->set_network(net_id, entry.usb_type, entry.enable, entry.mode, entry.ip,
                                entry.mask, entry.gateway, entry.subnet, entry.range_min,
                                entry.range_max);
}

int cli_snet(parse_t *pars_p, char *result_p)
{
    int net_id = 0, enabled = 0, mode = 0, usb_type = 0;
    if (read_command_args(pars_p, "snet", {net_id, enabled, mode, usb_type})) return 1;
    if (refresh_failed("snet", net_id)) return 1;
    net_params_t &entry = net_params[net_id];
    entry.enable = enabled;
    entry.mode = mode;
    entry.usb_type = usb_type;
    set_network_params(net_id);
    if (board_failed("snet")) return 1;
    return store_result(result_p, "snet", {});
}

// Shared by "snetman" and "snetdhcps": reads an interface and three address
// texts, refreshes the entry, sets mode and the three fields, sends it back.
static int set_three_texts(parse_t *pars_p, char *result_p, const char *command, int mode,
                           char (net_params_t::*first)[20], char (net_params_t::*second)[20],
                           char (net_params_t::*third)[20])
{
    int net_id = 0;
    char text[3][sizeof(net_params_t::ip)] = {"", "", ""};
    if (read_command_args(pars_p, command, {net_id, text[0], text[1], text[2]})) return 1;
    if (refresh_failed(command, net_id)) return 1;
    net_params_t &entry = net_params[net_id];
    entry.mode = mode;
    snprintf(entry.*first, sizeof(entry.*first), "%s", text[0]);
    snprintf(entry.*second, sizeof(entry.*second), "%s", text[1]);
    snprintf(entry.*third, sizeof(entry.*third), "%s", text[2]);
    set_network_params(net_id);
    if (board_failed(command)) return 1;
    return store_result(result_p, command, {});
}

int cli_snetmanual(parse_t *pars_p, char *result_p)
{
    return set_three_texts(pars_p, result_p, "snetman", 1, &net_params_t::ip, &net_params_t::mask,
                           &net_params_t::gateway);
}

int cli_snetdhcpserver(parse_t *pars_p, char *result_p)
{
    return set_three_texts(pars_p, result_p, "snetdhcps", 2, &net_params_t::subnet,
                           &net_params_t::range_min, &net_params_t::range_max);
}

int cli_gnet(parse_t *pars_p, char *result_p)
{
    int net_type = 0;
    if (read_command_args(pars_p, "gnet", {net_type})) return 1;
    int usb_type = 0, enabled = 0, mode = 0;
    char ip[20] = "", mask[20] = "", gateway[20] = "";
    char subnet[20] = "", min_subnet[20] = "", max_subnet[20] = "";
    p_board->get_network(net_type, usb_type, enabled, mode, ip, mask, gateway, subnet, min_subnet,
                         max_subnet);
    if (board_failed("gnet")) return 1;

    // Built whole: an interface or mode the board names without a text leaves
    // its label on the line with the next one, as the board's tool shows it.
    std::string text = "Network interface: ";
    switch (net_type) {
    case INTERFACE_ETH0:
        text += "eth0\n";
        break;
    case INTERFACE_USB0:
        text += "usb0\nUSB Type:";
        text += usb_type == 0 ? "CDC Client\n" : "CDC OST\n";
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
    switch (mode) {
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
    out_result("IP: %s\nMask: %s\nGateway: %s\nSubnet: %s\nRange Min: %s\nRange Max: %s\n", ip,
               mask, gateway, subnet, min_subnet, max_subnet);
    return store_result(
        result_p, "gnet",
        {ip, mask, gateway, subnet, min_subnet, max_subnet, net_type, usb_type, enabled, mode});
}

int cli_gactvnet(parse_t *pars_p, char *result_p)
{
    int net_type = 0;
    if (read_command_args(pars_p, "gactvnet", {net_type})) return 1;
    int is_active = 0;
    char mac[20] = "", ip[20] = "";
    p_board->get_actvnet(net_type, is_active, mac, ip);
    if (board_failed("gactvnet")) return 1;
    out_result("net_id(%d) is_actv(%d) mac(%s) ip(%s) \n", net_type, is_active, mac, ip);
    return store_result(result_p, "gactvnet", {is_active, mac, ip, net_type});
}
