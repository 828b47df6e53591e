// The editing keys of a Linux terminal on a real pseudo-terminal: Backspace
// (DEL) before the cursor, Home and Delete, and Ctrl-D on an empty line
// leaving like EXIT with the terminal given back.
#include <termios.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "harness.h"

namespace
{

TEST(ConsoleKeys, BackspaceHomeDeleteAndCtrlD)
{
    PtyTool t;
    ASSERT_TRUE(t.ok());
    t.read_until(PROMPT);

    // "vxersion", cursor back behind the x, Backspace: "version" runs.
    std::string left6;
    for (int i = 0; i < 6; i++)
        left6 += "\x1b[D";
    t.send("vxersion" + left6 + "\x7f\r");
    EXPECT_TRUE(t.wait_err("Test application version[1.1.2] [")) << t.screen();
    t.read_until(PROMPT);

    // "xversion", Home, Delete: "version" runs again.
    t.send("xversion\x1b[H\x1b[3~\r");
    for (int i = 0; i < 50 && count_of(t.err(), "Test application version") < 2; i++)
        sleep_ms(20);
    EXPECT_EQ(count_of(t.err(), "Test application version"), 2u) << t.screen();
    t.read_until(PROMPT);

    t.send("\x04");
    EXPECT_EQ(t.wait_exit(5000), 0);
    EXPECT_TRUE(no_sanitizer_report(t.err()));
    termios after{};
    ASSERT_EQ(tcgetattr(t.master_fd(), &after), 0);
    const termios &before = t.original_termios();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
}

} // namespace
