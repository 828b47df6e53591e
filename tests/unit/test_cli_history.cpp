// The history ring kept in a file: saved oldest first with mode 0600 in a
// directory made as needed, loaded back so that Up recalls the newest line,
// and every file that is not a history of ours ignored with one line.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "test_cli_support.h"

using cli_test::CliFixture;

namespace
{

const std::string kUp = "\x1b[A";

class HistoryTest : public CliFixture
{
  protected:
    void SetUp() override
    {
        CliFixture::SetUp();
        // mkdtemp creates a fresh directory per test; TearDown removes it with rm -rf, with the
        // path quoted.
        char dir_template[] = "/tmp/orvel-history-XXXXXX";
        ASSERT_NE(mkdtemp(dir_template), nullptr);
        dir_ = dir_template;
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
        CliFixture::TearDown();
    }
    std::string line(const std::string &keys)
    {
        cli_test::set_input(keys);
        char buf[256];
        int rc = line_editor_read("> ", buf, 255);
        return rc < 0 ? std::string("<end>") : std::string(buf);
    }
    static std::string content(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        // Reads the whole file as raw bytes; a missing file gives an empty string.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void write(const std::string &path, const std::string &text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }
    std::string dir_;
};

TEST_F(HistoryTest, SavedOldestFirstPrivatelyAndLoadedBack)
{
    for (int i = 0; i < 23; i++)
        line("line" + std::to_string(i) + "\r");
    // Neither "state" nor "orvel-test" exists yet, so saving has to create both.
    const std::string path = dir_ + "/state/orvel-test/history";
    ASSERT_EQ(cli_history_save(path.c_str()), 0);
    std::string expected;
    // 23 lines in a ring of 20 leave line3..line22, saved oldest first.
    for (int i = 3; i < 23; i++)
        expected += "line" + std::to_string(i) + "\n";
    EXPECT_EQ(content(path), expected);
    struct stat st {
    };
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    line_editor().history.clear();
    ASSERT_EQ(cli_history_load(path.c_str()), 0);
    EXPECT_EQ(line(kUp + "\r"), "line22");
    // The recalled "line22" was entered again, so three Ups pass two copies of it and reach
    // line21.
    EXPECT_EQ(line(kUp + kUp + kUp + "\r"), "line21");
}

TEST_F(HistoryTest, ShortFileFillsTheRingFromItsStart)
{
    const std::string path = dir_ + "/history";
    // The last line has no LF and still loads; the two lines fill the ring from its start.
    write(path, "one\ntwo");
    ASSERT_EQ(cli_history_load(path.c_str()), 0);
    EXPECT_EQ(line(kUp + "\r"), "two");
    EXPECT_EQ(line(kUp + kUp + kUp + "\r"), "one");
    ASSERT_EQ(cli_history_save(path.c_str()), 0);
    // The two recalled lines were entered again, so four lines are saved.
    EXPECT_EQ(content(path), "one\ntwo\ntwo\none\n");
}

TEST_F(HistoryTest, MissingFileIsQuietlyAnEmptyHistory)
{
    line("kept\r");
    testing::internal::CaptureStderr();
    // A missing file returns 1, prints nothing, and keeps the history already in memory.
    EXPECT_EQ(cli_history_load((dir_ + "/none").c_str()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(line(kUp + "\r"), "kept");
}

TEST_F(HistoryTest, FilesThatAreNotOurHistoryAreIgnoredWithOneLine)
{
    const struct {
        const char *name;
        std::string text;
        const char *why;
    } cases[] = {
        {"binary", std::string("ab\0cd\n", 6), "it is not a text of history lines"},
        {"control", "ab\x1b[2Jcd\n", "it is not a text of history lines"},
        {"long line", std::string(80, 'x') + "\n", "a line is too long"},
        {"many lines", std::string(21 * 2, 'x').replace(0, 42, 42, '\n'), "it is too long"},
        {"big", std::string(5000, 'x'), "it is too long"},
    };
    for (const auto &c : cases) {
        line_editor().history.clear();
        line("kept\r");
        const std::string path = dir_ + "/h";
        write(path, c.text);
        testing::internal::CaptureStderr();
        // Each rejected file returns -1, prints exactly one line naming the path and the reason,
        // and leaves the history untouched.
        EXPECT_EQ(cli_history_load(path.c_str()), -1) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "History file " + path + " ignored: " + c.why + "\n")
            << c.name;
        EXPECT_EQ(line(kUp + "\r"), "kept") << c.name;
    }
    // A directory where the file should be cannot be read.
    testing::internal::CaptureStderr();
    EXPECT_EQ(cli_history_load(dir_.c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "History file " + dir_ + " ignored: it cannot be read\n");
}

TEST_F(HistoryTest, SaveThatCannotWriteSaysSoAndLeavesNoTrace)
{
    line("x\r");
    const std::string blocker = dir_ + "/file";
    write(blocker, "");
    // A path below a regular file cannot be created.
    const std::string path = blocker + "/history"; // a directory that is a file
    testing::internal::CaptureStderr();
    EXPECT_EQ(cli_history_save(path.c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "History not saved to " + path + "\n");
    // The failed save leaves the blocking file empty.
    EXPECT_EQ(content(blocker), "");
}

} // namespace
