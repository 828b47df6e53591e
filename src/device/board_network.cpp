// Board network side: writing and reading one interface's configuration,
// and its live state (up or down, MAC address, current address).
#include "board_codec.h"
#include "link_channel.h"

Result<Done> Board::set_network(int net, const NetParams &n)
{
    board_exchange x(Fn::SetNetworkInterface);
    x.put8(0, net);
    encode_network(x, n);
    return send(x);
}

Result<NetParams> Board::get_network(int net)
{
    board_exchange x(Fn::GetNetworkInterface);
    x.put8(0, net);
    return ask<NetParams>(x, decode_network);
}

Result<ActiveNet> Board::get_actvnet(int net)
{
    board_exchange x(Fn::GetActiveNetworkInterface);
    x.put8(0, net);
    return ask<ActiveNet>(x, decode_active_net);
}
