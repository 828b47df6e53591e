// Entry, discovery, selection and the system commands end to end: orvel-test
// against orvel-sim (UDP and pseudo-terminal), with the request bytes the
// simulator logged and the exact lines the tool printed. The firmware update
// goes to a real FTP server (pyftpdlib) on 127.0.0.1:21 in the test's namespace.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <QSerialPortInfo>

#include <gtest/gtest.h>

#include "harness.h"

namespace
{

// A terminal's bytes without carriage returns, to find whole lines in them.
std::string without_cr(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// ---------------------------------------------------------------- entry and selection

TEST(AppEntry, VersionShowsDottedNumberAndBuildStamp)
{
    ToolResult r = run_ok("version\n");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    const std::string head = "Test application version[1.1.2] [";
    ASSERT_EQ(r.out.compare(0, head.size(), head), 0) << r.out;
    EXPECT_EQ(r.err, "");
    // The stamp "Jun  5 2026-10:39:23" by shape: A upper-case, a lower-case,
    // 9 digit, _ digit or blank (the day is blank-padded), others as they are.
    const std::string shape = "Aaa _9 9999-99:99:99]\n";
    const std::string stamp = r.out.substr(head.size());
    ASSERT_EQ(stamp.size(), shape.size()) << r.out;
    for (size_t i = 0; i < shape.size(); i++) {
        const char c = stamp[i];
        switch (shape[i]) {
        case 'A':
            EXPECT_TRUE(isupper((unsigned char)c)) << r.err;
            break;
        case 'a':
            EXPECT_TRUE(islower((unsigned char)c)) << r.err;
            break;
        case '9':
            EXPECT_TRUE(isdigit((unsigned char)c)) << r.err;
            break;
        case '_':
            EXPECT_TRUE(c == ' ' || isdigit((unsigned char)c)) << r.err;
            break;
        default:
            EXPECT_EQ(c, shape[i]) << r.err;
            break;
        }
    }
}

TEST(AppEntry, EveryCommandIsRegisteredInOrderWithoutClash)
{
    ToolResult r = run_ok("help\n");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.out.find("Name clash"), std::string::npos) << r.out;
    static const char *const names[] = {
        "version",     "list",          "select",   "uart_list",       "uart_select",
        "gversion",    "reboot",        "sdate",    "gdate",           "update",
        "glistcam",    "scsicng",       "gcsicng",  "glistsensorinfo", "gsensorinfo",
        "ssensorinfo", "snet",          "snetman",  "snetdhcps",       "gnet",
        "gactvnet",    "sstreamparam",  "gcaminfo", "gchinfo",         "setstream",
        "gstream",     "starts",        "fastenc",  "gfastenc",        "sencqialty",
        "gencqialty",  "sfrmrate",      "gfrmrate", "storage",         "record",
        "muxstat",     "cyclictrigger", "sdatasrc", "gdatasrc",        "format_device",
        "sysinfo",     "temperature",   "sonybrx"};
    std::vector<std::string> rows;
    for (const char *n : names)
        rows.push_back(std::string("\n") + n + " ");
    EXPECT_TRUE(in_order(r.out, rows));
    EXPECT_NE(r.out.find("snetman      - f(27)set manual<net 0=eth0,1=usb0,2=wlan0,3=eth1><\"ip\">"
                         "<\"mask\"><\"gateway\">"),
              std::string::npos);
}

const std::vector<AppCase> kSelectCases = {
    AppCase("SystemCommandsWithoutBoardSendNothing")
        .sim({"--no-announce"})
        .no_select()
        .type("gversion\nreboot\nsdate\ngdate\nupdate \"/tmp/none.bin\"\n")
        .err_is(std::string("stdin:1: ") + NO_BOARD + "stdin:2: " + NO_BOARD +
                "stdin:3: " + NO_BOARD + "stdin:4: " + NO_BOARD + "stdin:5: " + NO_BOARD)
        .exits(1)
        .sends_nothing_else(),
    AppCase("SelectWithoutArgumentDeselects")
        .sim({"--no-announce"})
        .type("gversion\nselect\ngversion\nreboot\ngactvnet\n")
        .out({"Orvel application version[1.0.0.2.03]\n"})
        .err({std::string("stdin:4: ") + NO_BOARD, std::string("stdin:5: ") + NO_BOARD,
              std::string("stdin:6: ") + NO_BOARD})
        .err_count(NO_BOARD, 3)
        .exits(1)
        .sends_count(11, 1)
        .sends_nothing_else(),
    // The simulator serves 127.0.0.9 but announces nothing: selection does not need "list".
    AppCase("UnannouncedAddressIsAccepted")
        .sim({"--address", "127.0.0.9", "--no-announce"})
        .no_select()
        .type("list\nselect \"127.0.0.9\"\ngversion\n")
        .out({"Orvel application version[1.0.0.2.03]\n"})
        .out_lacks({" ip["}),
    // Still the UDP board afterwards, and no "select: [" line.
    AppCase("UartSelectOfEmptyTextChangesNothing")
        .sim({"--no-announce"})
        .type("uart_select \"\"\ngversion\nuart_select\ngversion\n")
        .err_lacks({"select: ["})
        .out_count("Orvel application version[1.0.0.2.03]\n", 2)
        .sends_count(11, 2),
};

class AppSelectTable : public ::testing::TestWithParam<AppCase>
{
};

TEST_P(AppSelectTable, Run)
{
    run_app_case(GetParam());
}

INSTANTIATE_TEST_SUITE_P(AppSelect, AppSelectTable, ::testing::ValuesIn(kSelectCases),
                         case_name<AppCase>);

TEST(AppSelect, UartListReportsEveryPortOnEveryCall)
{
    ToolResult r = run_ok("uart_list\nuart_list\n");
    ASSERT_FALSE(r.timed_out);
    std::string expected;
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (int call = 0; call < 2; call++) {
        for (const QSerialPortInfo &p : ports)
            expected += " \"" + p.portName().toStdString() + "\" \n";
        if (ports.isEmpty()) expected += "No Active Ports Found \n";
    }
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
}

// Two boards announce themselves, 127.0.0.7 first; "list" shows them by address.
TEST(AppSelect, ListShowsAnnouncingBoardsSortedFromIndexZero)
{
    PtyTool tool;
    ASSERT_TRUE(tool.ok());
    tool.read_until(PROMPT);
    SimProcess sim({"--address", "127.0.0.7", "--announce-from", "127.0.0.3"});
    ASSERT_TRUE(sim.ok());
    // The listing is the command's result: on the terminal, not on stderr.
    const std::string both = "0 ip[127.0.0.3]\n1 ip[127.0.0.7]\n";
    bool seen = false;
    for (int i = 0; i < 30 && !seen; i++) {
        tool.send("list\r");
        tool.read_until(PROMPT, 2000);
        seen = without_cr(tool.screen()).find(both) != std::string::npos;
        if (!seen) sleep_ms(200);
    }
    EXPECT_TRUE(seen) << tool.screen();
    // Every listed line is one of the two; nothing else was recorded.
    for (const std::string &l : split_lines(tool.screen())) {
        if (l.find(" ip[") == std::string::npos) continue;
        EXPECT_TRUE(l == "0 ip[127.0.0.3]" || l == "1 ip[127.0.0.7]" || l == "0 ip[127.0.0.7]")
            << l;
    }
    EXPECT_EQ(tool.err(), "");
    tool.send("exit\r");
    EXPECT_EQ(tool.wait_exit(), 0);
    EXPECT_TRUE(no_sanitizer_report(tool.err()));
}

// Something else holds port 30003 (without address reuse) when the tool
// starts: the failed bind is reported, the console works, and once the port
// is free the listener binds it on a later attempt and records boards.
TEST(AppSelect, ListenerRetriesBusyAnnouncementPort)
{
    int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    ASSERT_TRUE(fcntl(holder, F_GETFD) & FD_CLOEXEC);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(30003);
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);

    PtyTool tool;
    ASSERT_TRUE(tool.ok());
    tool.read_until(PROMPT);
    EXPECT_TRUE(tool.wait_err("Socket_UDPServer."));
    EXPECT_TRUE(tool.wait_err(" addr in use\n"));
    tool.send("version\r");
    tool.read_until("Test application version[1.1.2]");
    EXPECT_NE(tool.screen().find("Test application version[1.1.2]"), std::string::npos);
    close(holder);

    SimProcess sim({"--address", "127.0.0.5"});
    ASSERT_TRUE(sim.ok());
    bool seen = false;
    for (int i = 0; i < 40 && !seen; i++) {
        tool.send("list\r");
        tool.read_until(PROMPT, 2000);
        seen = without_cr(tool.screen()).find("0 ip[127.0.0.5]\n") != std::string::npos;
        if (!seen) sleep_ms(250);
    }
    EXPECT_TRUE(seen) << tool.screen();
    tool.send("exit\r");
    EXPECT_EQ(tool.wait_exit(), 0);
    EXPECT_TRUE(no_sanitizer_report(tool.err()));
}

// ---------------------------------------------------------------- system commands

const std::vector<AppCase> kSystemCases = {
    // The simulator answers with a one-byte payload: 5 bytes received.
    AppCase("RebootSendsFixedMessage")
        .sim({"--no-announce"})
        .type("reboot\n")
        .sends(15, {{0x0D, 0x0E, 0x0A, 0x0D}})
        .out({"5 = reboot()\n"}),
    // 10:20:30 on 5 June 2024 (year byte 124), then an ACK that carries no date:
    // no date is shown for it.
    AppCase("GdateDecodesReplyAndReportsAnAckWithoutDate")
        .sim({"--no-announce", "--reply", "10=0A141E05067C,ack"})
        .type("gdate\ngdate\n")
        .out({"10 = cli_getdate: date[5/6/2024] : time[10:20:30] \n"})
        .err({"stdin:3: get_time_and_date.", " the board answered ACK without data\n"})
        .out_count("cli_getdate", 1)
        .exits(1),
    // 100203 as 4 bytes; 1234 as 2 bytes (D2 04); an ACK carries no version.
    AppCase("GversionDecodesFourAndTwoBytePayloads")
        .sim({"--no-announce", "--reply", "11=6B870100,D204,ack"})
        .type("gversion\ngversion\ngversion\n")
        .out({"Orvel application version[1.0.0.2.03]\n", "Orvel application version[1.2.3.4]\n"})
        .err({"stdin:4: get_version.", " the board answered ACK without data\n"})
        .out_count("Orvel application version[", 2)
        .exits(1),
    // Each silent exchange is reported as such, however many come in a row;
    // "update" without a file is refused with its reason alone, before it
    // connects anywhere; the next answered request shows the board's date again.
    AppCase("SilenceIsReportedUpdateWithoutFileSendsNothingReplyRecovers")
        .sim({"--no-announce", "--reply", "10=none,none,none,0A141E05067C", "--reply", "253=none"})
        .type("gdate\ngdate\ngdate\nupdate\ngdate\n")
        .timeout(60000)
        .err({"gdate: no answer from the board\n", "gdate: no answer from the board\n",
              "gdate: no answer from the board\n",
              "update: path missing (a text in double quotes); nothing sent\n"})
        .out({"10 = cli_getdate: date[5/6/2024] : time[10:20:30] \n"})
        .err_count("no answer from the board", 3)
        .out_count("cli_getdate", 1)
        .err_lacks({"Update finish...\n", "Start update...", "connec to FTP failed"})
        .exits(1)
        .sends_count(10, 4)
        .sends(251, {})
        .sends(253, {}),
};

class AppSystemTable : public ::testing::TestWithParam<AppCase>
{
};

TEST_P(AppSystemTable, Run)
{
    run_app_case(GetParam());
}

INSTANTIATE_TEST_SUITE_P(AppSystem, AppSystemTable, ::testing::ValuesIn(kSystemCases),
                         case_name<AppCase>);

TEST(AppSystem, SdateSendsLocalTimeAndPrintsTwoDigitYear)
{
    SimProcess sim({"--no-announce"});
    ASSERT_TRUE(sim.ok());
    const time_t before = time(nullptr);
    ToolResult r = run_ok(std::string(SELECT) + "sdate\n");
    const time_t after = time(nullptr);
    ASSERT_FALSE(r.timed_out);
    sim.stop();
    ASSERT_EQ(sim.requests(9).size(), 1u);
    const Bytes msg = sim.requests(9)[0];
    ASSERT_EQ(msg.size(), 10u);
    EXPECT_EQ(msg[3], 6);
    EXPECT_TRUE(checksum_ok(msg));
    const Bytes p = payload_of(msg);
    struct tm sent {
    };
    sent.tm_hour = p[0];
    sent.tm_min = p[1];
    sent.tm_sec = p[2];
    sent.tm_mday = p[3];
    sent.tm_mon = p[4] - 1;
    sent.tm_year = p[5] + 100;
    sent.tm_isdst = -1;
    const time_t sent_time = mktime(&sent);
    EXPECT_GE(sent_time, before - 1);
    EXPECT_LE(sent_time, after + 1);
    char line[128];
    snprintf(line, sizeof line, "5 = cli_setdate: date[%d/%d/%d] : time[%d:%d:%d] \n", p[3], p[4],
             p[5], p[0], p[1], p[2]);
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
}

TEST(AppSystem, UpdateUploadsFileThenPollsUntilStatusZero)
{
    // A blank in the file name: the upload keeps the name whole.
    const std::string content = random_text(3 * 1024 * 1024 + 17, 7);
    UploadScene scene(content, "fw image.bin");
    ASSERT_TRUE(scene.ok);

    FtpServer ftp(scene.served);
    ASSERT_TRUE(ftp.ready());
    SimProcess sim({"--no-announce", "--update-status", "1,1,0"});
    ASSERT_TRUE(sim.ok());
    const long long start = now_ms();
    ToolResult r = run_ok(std::string(SELECT) + "update \"" + scene.image + "\"\n", 60000);
    const long long took = now_ms() - start;
    ASSERT_FALSE(r.timed_out);
    // The start is a note on stderr; the finished update is the result.
    EXPECT_NE(r.err.find("Start update...\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "Update finish...\n");
    EXPECT_EQ(file_content(scene.stored), content);
    sim.stop();
    EXPECT_EQ(sim.requests(251).size(), 1u);
    EXPECT_EQ(sim.requests(253).size(), 3u);
    // Two pauses of a second between the three polls.
    EXPECT_GE(took, 2000);
}

TEST(AppSystem, CtrlCStopsUpdatePollingAndPromptStaysUsable)
{
    // The upload is stored; the board then keeps reporting status 1.
    UploadScene scene(std::string(1000, 'u'));
    ASSERT_TRUE(scene.ok);
    FtpServer ftp(scene.served);
    ASSERT_TRUE(ftp.ready());
    SimProcess sim({"--no-announce", "--update-status", "1"});
    ASSERT_TRUE(sim.ok());
    PtyTool tool;
    ASSERT_TRUE(tool.ok());
    tool.select_board();
    tool.send("update \"" + scene.image + "\"\r");
    ASSERT_TRUE(sim.wait_requests(2, 5000, 253));
    // Ctrl-C lands in the one-second pause after the answered second poll.
    // (Cut off in the middle of an exchange, the board's reply would stay
    // queued on the link and be read by the next request: a matter of the
    // link, not of this command.)
    sleep_ms(300);
    tool.send("\x03");
    EXPECT_TRUE(tool.wait_err("Update failed: the wait for the board was interrupted\n"))
        << tool.err();
    tool.read_until(PROMPT);
    const size_t polls = sim.requests(253).size();
    tool.send("gversion\r");
    EXPECT_NE(tool.read_until("Orvel application version[1.0.0.2.03]\r\n")
                  .find("Orvel application version[1.0.0.2.03]\r\n"),
              std::string::npos)
        << tool.screen();
    EXPECT_EQ(sim.requests(253).size(), polls);
    EXPECT_EQ(tool.screen().find("Update finish"), std::string::npos);
    tool.send("exit\r");
    EXPECT_EQ(tool.wait_exit(), 0) << tool.screen();
    EXPECT_TRUE(no_sanitizer_report(tool.err()));
}

// ---------------------------------------------------------------- serial carrier

TEST(AppSerial, CommandsGoDownThePseudoTerminal)
{
    SimProcess sim({"--serial", "--no-announce"});
    ASSERT_TRUE(sim.ok());
    const std::string path = sim.first_line;
    ASSERT_FALSE(path.empty());
    ToolResult r = run_ok("uart_select \"" + path + "\"\ngversion\nreboot\ngdate\n");
    ASSERT_FALSE(r.timed_out);
    // Over the serial line an application reply counts resp_size + 4 bytes.
    EXPECT_TRUE(in_order(r.out, {"Orvel application version[1.0.0.2.03]\n", "5 = reboot()\n",
                                 "10 = cli_getdate: date["}));
    EXPECT_EQ(r.err, ""); // "select: [DEVICE]" only with --verbose
    sim.stop();
    ASSERT_EQ(sim.requests(15).size(), 1u);
    EXPECT_EQ(hex(payload_of(sim.requests(15)[0])), "0D 0E 0A 0D");
}

} // namespace
