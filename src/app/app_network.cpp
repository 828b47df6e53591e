// Network commands: "snet", "snetman", "snetdhcps", "gnet", "gactvnet", and
// the cache of interface settings the three setters edit.
#include <cstdio>
#include <cstring>

#include "app.h"
#include "clilib.h"
#include "kemo_imp.h"

net_params_t *net_params = nullptr;

// Room for the longest text the interpreter can hand over (one 80-character
// token), so an over-long address is seen and refused instead of being cut
// into a different address.
static const short text_arg_size = 81;

static void copy_text(char (&field)[20], const char *text)
{
    snprintf(field, sizeof field, "%s", text);
}

void get_kemo_net_params(int net_id)
{
    int usb_type = 0, enabled = 0, mode = 0;
    char ip[20] = "", mask[20] = "", gateway[20] = "";
    char subnet[20] = "", min_subnet[20] = "", max_subnet[20] = "";

    if (net_params == nullptr) net_params = new net_params_t[INTERFACE_COUNT]();
    if (net_id < 0 || net_id >= INTERFACE_COUNT) return;
    const int ret = p_kemo_imp->get_network(net_id, usb_type, enabled, mode, ip, mask, gateway,
                                            subnet, min_subnet, max_subnet);
    // Only a board that stopped answering (-1) keeps the old entry; a silent
    // exchange before that stores the zero values above.
    if (ret == -1) return;
    net_params_t &entry = net_params[net_id];
    entry.enable = enabled;
    entry.mode = mode;
    entry.usb_type = usb_type;
    copy_text(entry.ip, ip);
    copy_text(entry.mask, mask);
    copy_text(entry.gateway, gateway);
    copy_text(entry.subnet, subnet);
    copy_text(entry.range_min, min_subnet);
    copy_text(entry.range_max, max_subnet);
}

int set_network_params(int net_id)
{
    if (net_params == nullptr || net_id < 0 || net_id >= INTERFACE_COUNT) return -1;
    const net_params_t &entry = net_params[net_id];
    // The operation takes the USB role before the enable flag.
    return p_kemo_imp->set_network(net_id, entry.usb_type, entry.enable, entry.mode, entry.ip,
                                   entry.mask, entry.gateway, entry.subnet, entry.range_min,
                                   entry.range_max);
}

// The setters refuse an interface the cache has no entry for, rather than
// send a record nobody asked for; non-zero makes an assignment or macro see it.
static int bad_interface(const char *command, int net_id)
{
    if (net_id >= 0 && net_id < INTERFACE_COUNT) return 0;
    fprintf(stderr, "%s: no interface %d (0=eth0 1=usb0 2=wlan0 3=eth1); nothing sent\n\r", command,
            net_id);
    return 1;
}

// An address field holds 19 characters; a longer text is refused whole.
static int bad_text(const char *command, const char *text)
{
    if (strlen(text) < sizeof(net_params_t::ip)) return 0;
    fprintf(stderr, "%s: address \"%s\" is too long (19 characters at most); nothing sent\n\r",
            command, text);
    return 1;
}

int cli_snet(parse_t *pars_p, char * /*result_p*/)
{
    if (no_board()) return 0;
    Init();
    int net_id = 0, enabled = 0, mode = 0, usb_type = 0;
    cget_integer(pars_p, 0, &net_id);
    cget_integer(pars_p, 0, &enabled);
    cget_integer(pars_p, 0, &mode);
    cget_integer(pars_p, 0, &usb_type);
    if (bad_interface("snet", net_id)) return 1;
    get_kemo_net_params(net_id);
    net_params_t &entry = net_params[net_id];
    entry.enable = enabled;
    entry.mode = mode;
    entry.usb_type = usb_type;
    return set_network_params(net_id);
}

// Shared by "snetman" and "snetdhcps": reads an interface and three address
// texts, refreshes the entry, sets mode and the three fields, sends it back.
static int set_three_texts(parse_t *pars_p, const char *command, int mode,
                           char (net_params_t::*first)[20], char (net_params_t::*second)[20],
                           char (net_params_t::*third)[20])
{
    if (no_board()) return 0;
    Init();
    int net_id = 0;
    char text[3][text_arg_size] = {"", "", ""};
    cget_integer(pars_p, 0, &net_id);
    for (auto &t : text)
        cget_string(pars_p, "", t, text_arg_size);
    if (bad_interface(command, net_id)) return 1;
    for (const auto &t : text)
        if (bad_text(command, t)) return 1;
    get_kemo_net_params(net_id);
    net_params_t &entry = net_params[net_id];
    entry.mode = mode;
    copy_text(entry.*first, text[0]);
    copy_text(entry.*second, text[1]);
    copy_text(entry.*third, text[2]);
    return set_network_params(net_id);
}

int cli_snetmanual(parse_t *pars_p, char * /*result_p*/)
{
    return set_three_texts(pars_p, "snetman", 1, &net_params_t::ip, &net_params_t::mask,
                           &net_params_t::gateway);
}

int cli_snetdhcpserver(parse_t *pars_p, char * /*result_p*/)
{
    return set_three_texts(pars_p, "snetdhcps", 2, &net_params_t::subnet, &net_params_t::range_min,
                           &net_params_t::range_max);
}

int cli_gnet(parse_t *pars_p, char * /*result_p*/)
{
    if (no_board()) return 0;
    Init();
    int net_type = 0;
    cget_integer(pars_p, 0, &net_type);
    int usb_type = 0, enabled = 0, mode = 0;
    char ip[20] = "", mask[20] = "", gateway[20] = "";
    char subnet[20] = "", min_subnet[20] = "", max_subnet[20] = "";
    // Printed whatever the result: a failed read shows zeros and empty texts.
    p_kemo_imp->get_network(net_type, usb_type, enabled, mode, ip, mask, gateway, subnet,
                            min_subnet, max_subnet);

    printf("Network interface: ");
    switch (net_type) {
    case INTERFACE_ETH0:
        printf("eth0\n");
        break;
    case INTERFACE_USB0:
        printf("usb0\nUSB Type:");
        printf(usb_type == 0 ? "CDC Client\n" : "CDC OST\n");
        break;
    case INTERFACE_WLAN0:
        printf("wlan0\n");
        break;
    case INTERFACE_ETH1:
        printf("eth1\n");
        break;
    default:
        break;
    }
    printf("Net Mode: ");
    switch (mode) {
    case 0:
        printf("DHCP\n");
        break;
    case 1:
        printf("Manual\n");
        break;
    case 2:
        printf("DHCP Server\n");
        break;
    default:
        break;
    }
    printf("IP: %s\nMask: %s\nGateway: %s\nSubnet: %s\nRange Min: %s\nRange Max: %s\n", ip, mask,
           gateway, subnet, min_subnet, max_subnet);
    // Standard output may be a pipe: flush so the lines keep their place
    // among the prompt and the other channels.
    fflush(stdout);
    return 0;
}

int cli_gactvnet(parse_t *pars_p, char * /*result_p*/)
{
    if (no_board()) return 0;
    int net_type = 0;
    cget_integer(pars_p, 0, &net_type);
    int is_active = 0;
    char mac[20] = "", ip[20] = "";
    p_kemo_imp->get_actvnet(net_type, is_active, mac, ip);
    printf("net_id(%d) is_actv(%d) mac(%s) ip(%s) \n\r", net_type, is_active, mac, ip);
    fflush(stdout);
    return 0;
}
