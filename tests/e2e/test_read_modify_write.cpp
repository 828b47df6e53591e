// Read-modify-write never writes what it did not read: the network setters
// and the stream set-up commands first read the board's record; when that
// read gets no record (silence, NAK, ACK, a wrong reply) they send nothing,
// say so, and fail.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace
{

struct RmwCase {
    const char *name;
    const char *command;
    int read_fn;  // the read that must come first
    int write_fn; // the write that must then not come
    const char *reply;
    const char *line;
};

void PrintTo(const RmwCase &c, std::ostream *os)
{
    *os << c.name;
}

class ReadFails : public ::testing::TestWithParam<RmwCase>
{
};

TEST_P(ReadFails, NothingWrittenAndTheCommandFails)
{
    const RmwCase &c = GetParam();
    SimProcess sim({"--no-announce", "--reply", std::to_string(c.read_fn) + "=" + c.reply});
    ASSERT_TRUE(sim.ok());
    ToolResult r = run_tool(std::string(SELECT) + "x = " + c.command + "\n");
    ASSERT_FALSE(r.timed_out);
    EXPECT_TRUE(no_sanitizer_report(r.err));
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Assignment of \"x\" failed"), std::string::npos) << r.err;
    sim.stop();
    EXPECT_FALSE(sim.requests(c.read_fn).empty());
    EXPECT_TRUE(sim.requests(c.write_fn).empty()) << hex(sim.requests(c.write_fn)[0]);
}

const RmwCase cases[] = {
    {"snet_silent", "snet 0 1 1 0", 28, 27, "none",
     "snet: the settings of interface 0 could not be read from the board; nothing sent\n"},
    {"snet_nak", "snet 1 1 2 0", 28, 27, "nak",
     "snet: the settings of interface 1 could not be read from the board; nothing sent\n"},
    {"snetman_ack", "snetman 0 \"10.0.0.5\" \"255.0.0.0\" \"10.0.0.1\"", 28, 27, "ack",
     "snetman: the settings of interface 0 could not be read from the board; nothing sent\n"},
    {"snetdhcps_nak", "snetdhcps 3 \"10.0.0.0\"", 28, 27, "nak",
     "snetdhcps: the settings of interface 3 could not be read from the board; nothing sent\n"},
    {"sstreamparam_silent", "sstreamparam 1 0 0 1 \"10.0.0.9\" +5004", 42, 41, "none",
     "sstreamparam: the stream set-up of mux 1 could not be read from the board; nothing "
     "sent\n"},
    {"sstreamparam_nak", "sstreamparam 2", 42, 41, "nak",
     "sstreamparam: the stream set-up of mux 2 could not be read from the board; nothing "
     "sent\n"},
    {"setstream_ack", "setstream 0 \"10.0.0.9\" +5004", 42, 41, "ack",
     "setstream: the stream set-up of mux 0 could not be read from the board; nothing sent\n"},
};

std::string case_name(const ::testing::TestParamInfo<RmwCase> &p)
{
    return p.param.name;
}

INSTANTIATE_TEST_SUITE_P(Truth, ReadFails, ::testing::ValuesIn(cases), case_name);

// Once the board answers again the same command sends the record it read:
// the refused attempt left nothing behind in the cache.
TEST(TruthRmw, AfterAFailedReadTheNextCommandSendsTheRecordItRead)
{
    // Interface 0: USB role 0, enabled, manual, 10.0.0.2/8 via 10.0.0.1, no DHCP range.
    const std::string record = "0000010"
                               "1"
                               "0A000002"
                               "FF000000"
                               "0A000001" +
                               std::string(24, '0');
    SimProcess sim({"--no-announce", "--reply", "28=nak," + record});
    ASSERT_TRUE(sim.ok());
    ToolResult r = run_tool(std::string(SELECT) + "snet 0 1 1 0\nsnet 0 1 2 0\n");
    ASSERT_FALSE(r.timed_out);
    ASSERT_TRUE(sim.wait_requests(1, 3000, 27));
    sim.stop();
    EXPECT_EQ(sim.requests(28).size(), 2u);
    ASSERT_EQ(sim.requests(27).size(), 1u);
    EXPECT_EQ(hex(payload_of(sim.requests(27)[0])), hex(bytes(("00000102"
                                                               "0A000002"
                                                               "FF000000"
                                                               "0A000001" +
                                                               std::string(24, '0'))
                                                                  .c_str())));
}

} // namespace
