// Network commands end to end: orvel-test against orvel-sim, the set_network
// records on the wire, the lines of "gnet" and "gactvnet", the settings cache
// across a board that stops answering, and the refusals of the setters.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace
{

// A set_network payload: interface, USB role, enable, mode, then six
// addresses as 8 hex digits each ("" for 0.0.0.0).
Bytes net_record(int net, int usb_type, int enabled, int mode, const std::vector<std::string> &addr)
{
    Bytes p = {(unsigned char)net, (unsigned char)usb_type, (unsigned char)enabled,
               (unsigned char)mode};
    for (size_t i = 0; i < 6; i++) {
        Bytes a = i < addr.size() && !addr[i].empty() ? bytes(addr[i].c_str()) : Bytes(4, 0);
        p.insert(p.end(), a.begin(), a.end());
    }
    return p;
}

// "gnet" output for one interface: header lines, then the six addresses.
std::string gnet_block(const std::string &head, const std::vector<std::string> &addr)
{
    static const char *const label[] = {"IP",     "Mask",      "Gateway",
                                        "Subnet", "Range Min", "Range Max"};
    std::string s = "Network interface: " + head;
    for (int i = 0; i < 6; i++)
        s += std::string(label[i]) + ": " + (i < (int)addr.size() ? addr[i] : "0.0.0.0") + "\n";
    return s;
}

const std::vector<std::string> ZERO_ADDR(6, "0.0.0.0");

// Each setter refreshes its interface (function 28) and sends the whole record
// back (function 27): the board's current fields plus the command's own.
// The simulated board starts with eth0 enabled as DHCP client, usb0 enabled as
// DHCP server 192.168.7.1/24 handing out .10 to .20, eth1 disabled with manual
// address 10.0.0.2/8 via 10.0.0.1.
AppCase setter(const char *name, const std::string &command, int net, const Bytes &record)
{
    return AppCase(name)
        .sim({"--no-announce"})
        .type(command + "\n")
        .sends(28, {{(unsigned char)net}})
        .sends(27, {record})
        .err_lacks({"nothing sent"});
}

// The board answers the first read of eth0, then falls silent: the two "gnet"
// show no block, and the second "snet" sends nothing, as it could not read the
// settings it would write back.
const char REPORTED_ETH0[] = "00000101"
                             "0A010101"
                             "FFFF0000"
                             "0A0101FE"
                             "0A010100"
                             "0A010164"
                             "0A0101C8";
const std::vector<std::string> REPORTED_ETH0_ADDR = {"0A010101", "FFFF0000", "0A0101FE",
                                                     "0A010100", "0A010164", "0A0101C8"};

const std::vector<std::string> USB0_ADDR = {"192.168.7.1", "255.255.255.0", "0.0.0.0",
                                            "192.168.7.0", "192.168.7.10",  "192.168.7.20"};

const std::vector<AppCase> kCases = {
    // Without a board every command fails, and an assignment says so.
    AppCase("CommandsWithoutBoardSendNothing")
        .sim({"--no-announce"})
        .no_select()
        .type("snet\nsnetman 0 \"1.2.3.4\"\nsnetdhcps 1\ngnet\ngactvnet 2\nx = snet 0 1\n")
        .err_is(std::string("stdin:1: ") + NO_BOARD + "stdin:2: " + NO_BOARD +
                "stdin:3: " + NO_BOARD + "stdin:4: " + NO_BOARD + "stdin:5: " + NO_BOARD +
                "stdin:6: " + NO_BOARD + "stdin:6: Assignment of \"x\" failed\n")
        .out_lacks({"Assignment of"})
        .exits(1)
        .sends_nothing_else(),
    setter("SnetmanEth0", "snetman 0 \"192.168.1.10\" \"255.255.255.0\" \"192.168.1.1\"", 0,
           net_record(0, 0, 1, 1, {"C0A8010A", "FFFFFF00", "C0A80101"})),
    // The DHCP-server fields the board reported travel back unchanged.
    setter("SnetmanUsb0KeepsDhcpServerFields",
           "snetman 1 \"192.168.7.2\" \"255.255.255.0\" \"192.168.7.254\"", 1,
           net_record(1, 0, 1, 1,
                      {"C0A80702", "FFFFFF00", "C0A807FE", "C0A80700", "C0A8070A", "C0A80714"})),
    setter("SnetdhcpsUsb0", "snetdhcps 1", 1, net_record(1, 0, 1, 2, {"C0A80701", "FFFFFF00", ""})),
    setter("SnetdhcpsEth1WithRange", "snetdhcps 3 \"10.0.0.0\" \"10.0.0.100\" \"10.0.0.200\"", 3,
           net_record(3, 0, 0, 2,
                      {"0A000002", "FF000000", "0A000001", "0A000000", "0A000064", "0A0000C8"})),
    setter("SnetDefaults", "snet", 0, net_record(0, 0, 0, 0, {})),
    // Arguments: interface, enable, mode, USB role; the record has the role first.
    setter("SnetRoleGoesFirstInTheRecord", "snet 3 1 2 1", 3,
           net_record(3, 1, 1, 2, {"0A000002", "FF000000", "0A000001"})),
    // An address that does not parse is refused before the settings are read.
    AppCase("SnetmanUnparsableAddress")
        .sim({"--no-announce"})
        .type("snetman 0 \"abc\"\n")
        .err_is("stdin:2: snetman: ip \"abc\" is not an IPv4 address (a.b.c.d); nothing sent\n")
        .exits(1)
        .sends_nothing_else(),
    // 19 characters fit a field but do not parse as an address.
    AppCase("SnetmanNineteenCharacters")
        .sim({"--no-announce"})
        .type("snetman 0 \"192.168.100.100.123\"\n")
        .err_is("stdin:2: snetman: ip \"192.168.100.100.123\" is not an IPv4 address (a.b.c.d); "
                "nothing sent\n")
        .exits(1)
        .sends_nothing_else(),
    AppCase("SuccessfulSetIsReportedAsZeroStatus")
        .sim({"--no-announce"})
        .type("x = snet 0 1\n")
        .out_lacks({"Assignment of"})
        .sends(27, {net_record(0, 0, 1, 0, {})}),
    // There is no interface 7: the tool refuses it, and no block is shown.
    AppCase("GnetShowsEveryInterface")
        .sim({"--no-announce"})
        .type("gnet 0\ngnet 1\nsnet 1 1 2 1\ngnet 1\ngnet 2\ngnet 3\ngnet 7\n")
        .out({gnet_block("eth0\nNet Mode: DHCP\n", ZERO_ADDR),
              gnet_block("usb0\nUSB Type:CDC Client\nNet Mode: DHCP Server\n", USB0_ADDR),
              gnet_block("usb0\nUSB Type:CDC OST\nNet Mode: DHCP Server\n", USB0_ADDR),
              gnet_block("wlan0\nNet Mode: DHCP\n", ZERO_ADDR),
              gnet_block("eth1\nNet Mode: Manual\n",
                         {"10.0.0.2", "255.0.0.0", "10.0.0.1", "0.0.0.0", "0.0.0.0", "0.0.0.0"})})
        .out_count("Network interface:", 5)
        .err({"gnet: net 7 is not one of 0=eth0 1=usb0 2=wlan0 3=eth1; nothing sent\n"})
        .err_lacks({"the board answered"})
        .sends_count(28, 6)
        .exits(1),
    AppCase("GnetShowsNothingForAnAck")
        .sim({"--no-announce", "--reply", "28=ack"})
        .type("gnet 3\n")
        .out_lacks({"Network interface:"})
        .err({"get_network.", " the board answered ACK without data\n"})
        .err_count("the board answered", 1)
        .exits(1),
    AppCase("GactvnetDecodesStateMacAndAddress")
        .sim({"--no-announce", "--reply", "55=0301001A2B3C4D5E0A000007"})
        .type("gactvnet 3\n")
        .out({"net_id(3) is_actv(1) mac(00:1A:2B:3C:4D:5E) ip(10.0.0.7) \n"})
        .sends(55, {{3}}),
    AppCase("FailedRefreshSendsNothing")
        .sim({"--no-announce", "--reply", std::string("28=") + REPORTED_ETH0 + ",none"})
        .type("snet 0 1 1 0\ngnet 0\ngnet 0\nsnet 0 0 2 0\n")
        .timeout(60000)
        .out_lacks({"Network interface:"})
        .err({"gnet: no answer from the board\n", "gnet: no answer from the board\n",
              "snet: the settings of interface 0 could not be read from the board; nothing "
              "sent\n"})
        .err_count("no answer from the board", 2)
        .exits(1)
        .sends_count(28, 4)
        .sends(27, {net_record(0, 0, 1, 1, REPORTED_ETH0_ADDR)}),
};

class AppNetworkTable : public ::testing::TestWithParam<AppCase>
{
};

TEST_P(AppNetworkTable, Run)
{
    run_app_case(GetParam());
}

INSTANTIATE_TEST_SUITE_P(AppNetwork, AppNetworkTable, ::testing::ValuesIn(kCases),
                         case_name<AppCase>);

// Refused before anything is sent; the non-zero status shows in an assignment.
TEST(AppNetwork, SettersRefuseUnknownInterfaceAndOverlongAddress)
{
    struct Refusal {
        const char *command;
        const char *message;
    };
    const Refusal cases[] = {
        {"x = snet 4 1", "snet: net 4 is not one of 0=eth0 1=usb0 2=wlan0 3=eth1; nothing sent\n"},
        {"x = snetman -1 \"1.2.3.4\"",
         "snetman: net -1 is not one of 0=eth0 1=usb0 2=wlan0 3=eth1; nothing sent\n"},
        {"x = snetdhcps 7",
         "snetdhcps: net 7 is not one of 0=eth0 1=usb0 2=wlan0 3=eth1; nothing sent\n"},
        {"x = snetman 0 \"1.2.3.4\" \"255.255.255.255.0000\"",
         "snetman: mask \"255.255.255.255.0000\" is too long (19 characters at most); nothing "
         "sent\n"},
        {"x = snetdhcps 0 \"192.168.100.100.1234\"",
         "snetdhcps: subnet \"192.168.100.100.1234\" is too long (19 characters at most); nothing "
         "sent\n"},
    };
    SimProcess sim({"--no-announce"});
    ASSERT_TRUE(sim.ok());
    std::string script = SELECT;
    for (const Refusal &c : cases)
        script += std::string(c.command) + "\n";
    ToolResult r = run_expect(script, 1);
    ASSERT_FALSE(r.timed_out);
    // Each refusal, then the failed assignment, both after the statement's place.
    std::string expected;
    int line = 1;
    for (const Refusal &c : cases) {
        const std::string place = "stdin:" + std::to_string(++line) + ": ";
        expected += place + c.message + place + "Assignment of \"x\" failed\n";
    }
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(r.out, "");
    sim.stop();
    EXPECT_TRUE(sim.requests().empty());
}

} // namespace
