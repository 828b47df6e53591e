// Camera, CSI and sensor commands end to end: orvel-test against orvel-sim,
// request bytes as the simulator logged them and the exact lines printed.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace
{

// A get_camera_config reply: CSI and camera number, then the name in a 20-byte field.
std::string camera_type(int csi, int cam, const std::string &name)
{
    Bytes p = {(unsigned char)csi, (unsigned char)cam};
    for (size_t i = 0; i < 20; i++)
        p.push_back(i < name.size() ? (unsigned char)name[i] : 0);
    return hx(p);
}

// A get_camera_info reply: byte 0 unused, then the record in wire order.
std::string camera_record(int id, int type, int index, int mch, int state, int mode, int fps,
                          int devid, int format, int width, int height, const Bytes &ip, int port)
{
    Bytes p = {(unsigned char)id,           (unsigned char)type,
               (unsigned char)index,        (unsigned char)mch,
               (unsigned char)state,        (unsigned char)mode,
               (unsigned char)fps,          (unsigned char)devid,
               (unsigned char)format,       (unsigned char)(width & 0xff),
               (unsigned char)(width >> 8), (unsigned char)(height & 0xff),
               (unsigned char)(height >> 8)};
    // Appended byte by byte: GCC 12 warns (wrongly) about the range insert once this is inlined.
    for (unsigned char b : ip)
        p.push_back(b);
    p.push_back((unsigned char)(port & 0xff));
    p.push_back((unsigned char)(port >> 8));
    return hx(p);
}

// "22=" and one record per channel from 0 to count - 1, each naming its channel.
std::string every_channel(int count)
{
    std::string list = "22=";
    for (int id = 0; id < count; id++)
        list += (id ? "," : "") +
                camera_record(id, 1, 0, 0, 0, 1, 30, 0, 0, 1920, 1080, {0, 0, 0, 0}, 0);
    return list;
}

// Two active sensors: sensor 0 on CSI-1 with two modes (the second selected),
// sensor 1 with no logical device and five modes. For the first mode of
// sensor 1 the board echoes mode id 3, so the listing goes on with mode 4.
const char SENSOR_COUNT[] = "185=02";
const char SENSOR_INFO[] = "186=0002010100,010500FF00";
const std::string SENSOR_MODES = std::string("188=") + "000000800738041E00000000," +
                                 "0001010005D0023C00000000," +
                                 "0103000005D0023C00000000,"
                                 // 1, 4, 1, 1920 (80 07), 1080 (38 04), 30
                                 + "010401800738041E00000000";

const std::vector<AppCase> kCases = {
    AppCase("NoBoardSelectedSendsNothing")
        .no_select()
        .type("glistcam\nscsicng 1 1\ngcsicng\nglistsensorinfo\ngsensorinfo\nssensorinfo 1 4\n"
              "gcaminfo 1\ngchinfo\n")
        .err_count(NO_BOARD, 7)
        .err_count("No board selected \n", 1)
        .exits(1)
        .sends_nothing_else()
        .out_lacks({"CSI_", "-1 - None"}),
    AppCase("GlistcamListsBothPorts")
        .sim({"--reply", "18=" + camera_type(0, 0, "IMX219") + "," + camera_type(0, 1, "IMX477") +
                             ",nak," + camera_type(1, 0, "OV5640") + ",nak"})
        .type("glistcam\n")
        .out(
            {"CSI_0 (0) - IMX219\n", "CSI_0 (1) - IMX477\n", "CSI_1 (0) - OV5640\n", "-1 - None\n"})
        .out_count("CSI_", 3)
        .sends(18, {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}}),
    AppCase("GlistcamOnBoardThatRefusesAtOnce")
        .sim({"--reply", "18=nak"})
        .type("glistcam\n")
        .out({"-1 - None\n"})
        .out_lacks({"CSI_"})
        .sends(18, {{0, 0}, {1, 0}}),
    // 255 on a port means "no camera"; 2 FF is sent as typed (hexadecimal).
    // The terminal turns each line feed into CR LF.
    AppCase("CsiConfigSetAndItsFourDisplays")
        .sim({"--reply", "17=FFFF,FF01,02FF,0201"})
        .type("scsicng 2 ff\ngcsicng\ngcsicng\ngcsicng\ngcsicng\n")
        .sends(16, {{2, 0xff}})
        .sends_count(17, 4)
        .out({"csi0: [None]\ncsi1: [None]\n", "csi0: [None]\ncsi1: [1]\n",
              "csi0: [2]\ncsi1: [None]\n", "csi0: [2]\ncsi1: [1]\n"}),
    // No canned replies: the simulated board keeps what was set.
    AppCase("SettingsReadBackFromTheBoard")
        .type("scsicng 1 ff\ngcsicng\nssensorinfo 0 4\ngsensorinfo\n")
        .out({"csi0: [1]\ncsi1: [None]\n", "dev-0 :", "(005) "}),
    AppCase("SensorModeSetSendsModeIndexTwice").type("ssensorinfo 1 4\n").sends(187, {{1, 4, 4}}),
    AppCase("GsensorinfoShowsSelectedModesOnly")
        .sim({"--reply", SENSOR_COUNT, "--reply", SENSOR_INFO, "--reply", SENSOR_MODES})
        .type("gsensorinfo\n")
        .sends_count(188, 4)
        .out({"dev-0 :CSI-1:\n", "(002) 1280x720 fps:60 \n", "(005) 1920x1080 fps:30 \n"})
        .out_lacks({"(001)", "(004)", "dev-1"}),
    // Logical devices 2 and 5: USB-0 and USB-3 in the full listing, USB and
    // (outside the short table) unknown in the selected-mode listing.
    // Replies run on across both commands, so each list is given twice.
    AppCase("SensorNamesOfTheTwoListings")
        .sim({"--reply", "185=02", "--reply", "186=0001000200,0101000500,0001000200,0101000500",
              "--reply",
              "188=000001800738041E00000000,010001800738041E00000000,000001800738041E00000000,"
              "010001800738041E00000000"})
        .type("glistsensorinfo\ngsensorinfo\n")
        .out({"dev-0 :USB-0:\n", "dev-1 :USB-3:\n", "dev-0 :USB:\n", "dev-1 :unknown:\n"}),
    AppCase("GlistsensorinfoWithNoActiveSensorPrintsNothing")
        .sim({"--reply", "185=00"})
        .type("glistsensorinfo\n")
        .sends_count(185, 1)
        .sends(186, {})
        .sends(188, {})
        .out_lacks({"dev-", "fps:"}),
    // Three active sensors, but the board answers every sensor request as
    // device 0 and then echoes device 9 for the first mode: three sensor
    // requests (0, 1, 1), one mode request, and nothing read past the lists.
    AppCase("SensorNumbersEchoedOutOfStepStayInsideTheLists")
        .sim({"--reply", "185=03", "--reply", "186=0002000000", "--reply",
              "188=090001800738041E00000000"})
        .type("glistsensorinfo\n")
        .sends(186, {{0}, {1}, {1}})
        .sends_count(188, 1)
        .out({"dev-0 :CSI-0:\n", "(001) 1920x1080 fps:30 \n"})
        .out_count("fps:", 1),
    AppCase("GcaminfoDecodesNetworkCamera")
        .sim({"--reply", "22=" + camera_record(3, 1, 2, 1, 1, 3, 30, 5, 6, 1920, 1080,
                                               {192, 168, 0, 50}, 8080)})
        .type("gcaminfo 3\n")
        .sends(22, {{3}})
        .out({"Camera info:\nid: 3\ndev_type: 1\ndev_index: 2\nmch: 1\nvstate: 1\nvmode: 3\nfps: "
              "30\n"
              "devid: 5\nformat: 6\nwidth: 1920\nheight: 1080\neth_ip: 192.168.0.50\neth_port: "
              "8080\n"}),
    // The board answers for channel 99, the one id that is sent.
    AppCase("ChannelIdsOutsideTheCacheAreRefused")
        .sim({"--reply",
              "22=" + camera_record(99, 1, 0, 0, 0, 1, 30, 0, 0, 1920, 1080, {0, 0, 0, 0}, 0)})
        .type("gcaminfo 64\ngcaminfo -1\ngcaminfo +99\n")
        .exits(1)
        .err({"gcaminfo: id 64 (100) is out of range (0 to 99); nothing sent\n",
              "gcaminfo: id -1 is out of range (0 to 99); nothing sent\n"})
        .sends(22, {{99}})
        .out_count("Camera info:", 1),
    AppCase("GchinfoWithNoChannels")
        .sim({"--reply", "21=00"})
        .type("gchinfo\n")
        .sends_count(21, 1)
        .sends(22, {})
        .out({"show 0 channels \n"})
        .out_lacks({"cam_idx"}),
    AppCase("GchinfoListsEveryChannel")
        .sim({"--reply", "21=02", "--reply",
              "22=" + camera_record(0, 1, 0, 0, 0, 1, 30, 0, 0, 1920, 1080, {0, 0, 0, 0}, 0) + "," +
                  camera_record(1, 2, 1, 1, 0, 2, 25, 0, 1, 1280, 720, {192, 168, 0, 10}, 560)})
        .type("gchinfo\n")
        .sends(22, {{0}, {1}})
        .out({"show 2 channels \n",
              "cam_idx:(0),dev_type: (1), linux_dev_index: (0), multi channel: (0), device_status: "
              "(0), mode: (1), fps: (30), dev_id: (0) \n width: (1920), height: (1080), eth_ip: "
              "(0.0.0.0), eth_port: 0 \n",
              "cam_idx:(1),dev_type: (2), linux_dev_index: (1), multi channel: (1), device_status: "
              "(0), mode: (2), fps: (25), dev_id: (0) \n width: (1280), height: (720), eth_ip: "
              "(192.168.0.10), eth_port: 560 \n"}),
    // A count of 101: channels 0 to 99 are listed, channel 100 is refused.
    AppCase("GchinfoCountBeyondTheCacheStopsAtItsEnd")
        .sim({"--reply", "21=65", "--reply", every_channel(100)})
        .type("gchinfo\n")
        .sends_count(22, 100)
        .out({"show 101 channels \n", "cam_idx:(99)"})
        .out_count("cam_idx:(", 100)
        .err({"channels 100 to 100 refused: channel ids are 0 to 99\n"})
        .exits(1),
};

class AppCameraTable : public ::testing::TestWithParam<AppCase>
{
};

TEST_P(AppCameraTable, Run)
{
    run_app_case(GetParam());
}

INSTANTIATE_TEST_SUITE_P(AppCamera, AppCameraTable, ::testing::ValuesIn(kCases),
                         case_name<AppCase>);

TEST(AppCamera, GlistsensorinfoListsEveryMode)
{
    SimProcess sim({"--reply", SENSOR_COUNT, "--reply", SENSOR_INFO, "--reply", SENSOR_MODES});
    ASSERT_TRUE(sim.ok());
    ToolResult r = run_ok(std::string(SELECT) + "glistsensorinfo\n");
    ASSERT_FALSE(r.timed_out);
    ASSERT_TRUE(sim.wait_requests(4, 2000, 188));
    EXPECT_TRUE(
        in_order(r.out, {"dev-0 :CSI-1:\n", "(001) 1920x1080 fps:30 \n", "(002) 1280x720 fps:60 \n",
                         "(004) 1280x720 fps:60 \n", "(005) 1920x1080 fps:30 \n"}));
    EXPECT_EQ(r.out.find("dev-1"), std::string::npos)
        << "a sensor without logical device gets no dev- line";
    EXPECT_EQ(count_of(r.out, " fps:"), 4u);

    EXPECT_EQ(sim.requests(185).size(), 1u);
    std::vector<Bytes> info = payloads(sim, 186);
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(hex(info[0]), "00");
    EXPECT_EQ(hex(info[1]), "01");
    std::vector<Bytes> modes = payloads(sim, 188);
    ASSERT_EQ(modes.size(), 4u);
    EXPECT_EQ(hex(modes[0]), "00 00 00");
    EXPECT_EQ(hex(modes[1]), "00 00 01");
    EXPECT_EQ(hex(modes[2]), "01 01 00");
    EXPECT_EQ(hex(modes[3]), "01 01 04"); // the device index twice, then the mode

    // All sensor-info requests go out before the first mode request.
    std::vector<Bytes> all = sim.requests();
    size_t last_info = 0, first_mode = all.size();
    for (size_t i = 0; i < all.size(); i++) {
        if (all[i].size() > 1 && all[i][1] == 186) last_info = i;
        if (all[i].size() > 1 && all[i][1] == 188 && i < first_mode) first_mode = i;
    }
    EXPECT_LT(last_info, first_mode);
}

} // namespace
