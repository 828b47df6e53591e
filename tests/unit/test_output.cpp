// The output path: which stream each kind of line reaches under --quiet,
// --verbose and a disabled standard output; line ends; places; observers.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "output.h"

namespace
{

// Standard output and standard error go to two files while a test runs.
class OutputFixture : public ::testing::Test
{
  protected:
    // Each test starts from out_reset's state and then points descriptors 1 and 2 at fresh
    // temporary files, so each test reads back only what it wrote itself.
    void SetUp() override
    {
        out_reset();
        // Flushing before the redirect keeps text that earlier code left in the stdio buffers out
        // of this test's files.
        fflush(stdout);
        fflush(stderr);
        // These copies of the real descriptors are what TearDown puts back.
        saved_[0] = dup(STDOUT_FILENO);
        saved_[1] = dup(STDERR_FILENO);
        for (int i = 0; i < 2; i++) {
            char name[] = "/tmp/orvel_output_XXXXXX";
            files_[i] = mkstemp(name);
            // The name is unlinked at once, so the file lives only through its open descriptor and
            // disappears when that descriptor is closed.
            unlink(name);
            // files_[0] becomes standard output and files_[1] standard error, which is the index
            // that content() takes.
            dup2(files_[i], i == 0 ? STDOUT_FILENO : STDERR_FILENO);
        }
    }
    void TearDown() override
    {
        // The saved descriptors go back before all four are closed, so the runner gets its own
        // output again and the temporary files are released.
        dup2(saved_[0], STDOUT_FILENO);
        dup2(saved_[1], STDERR_FILENO);
        for (int fd : {saved_[0], saved_[1], files_[0], files_[1]})
            close(fd);
        // Reset again so that quiet, verbose, places or observers set by one test do not carry
        // into a later one.
        out_reset();
    }
    // pread from offset 0 leaves the shared file position of descriptor 1 or 2 where it is, so
    // writes made after a read still append. The loop stops at end of file or on an error, when n
    // <= 0.
    std::string content(int which) const
    {
        std::string text;
        char buf[4096];
        ssize_t n;
        off_t at = 0;
        while ((n = pread(files_[which], buf, sizeof buf, at)) > 0) {
            text.append(buf, (size_t)n);
            at += n;
        }
        return text;
    }
    std::string out() const { return content(0); }
    std::string err() const { return content(1); }

  private:
    int saved_[2] = {-1, -1};
    int files_[2] = {-1, -1};
};

// One row per combination of the three output switches; name becomes the suffix of the test's
// name.
struct StreamCase {
    const char *name;
    bool quiet, verbose, stdout_enabled;
    // What reaches standard output and standard error after one line of each kind.
    const char *out, *err;
};

class OutputStreams : public OutputFixture, public ::testing::WithParamInterface<StreamCase>
{
};

// One line of each kind is written in a fixed order, so the expected texts also pin down the order
// of lines on standard error.
TEST_P(OutputStreams, EachKindReachesItsStream)
{
    const StreamCase &c = GetParam();
    out_set_quiet(c.quiet);
    out_set_verbose(c.verbose);
    out_set_stdout_enabled(c.stdout_enabled);
    out_result("result");
    out_failure("failure");
    out_diag("diagnostic");
    out_verbose("verbose");
    EXPECT_EQ(out(), c.out);
    EXPECT_EQ(err(), c.err);
}

// The rows show the routing. Results go to standard output, and everything else goes to standard
// error. Quiet drops results, diagnostics and verbose lines, and keeps only failures, even with
// verbose set. A disabled standard output drops results without moving them to standard error.
INSTANTIATE_TEST_SUITE_P(
    Output, OutputStreams,
    ::testing::Values(
        StreamCase{"Plain", false, false, true, "result\n", "failure\ndiagnostic\n"},
        StreamCase{"Verbose", false, true, true, "result\n", "failure\ndiagnostic\nverbose\n"},
        StreamCase{"Quiet", true, false, true, "", "failure\n"},
        StreamCase{"QuietWinsOverVerbose", true, true, true, "", "failure\n"},
        StreamCase{"StdoutDisabled", false, false, false, "", "failure\ndiagnostic\n"}),
    [](const ::testing::TestParamInfo<StreamCase> &row) { return std::string(row.param.name); });

// text is what out_text receives; written is the exact text expected on standard output.
struct TextCase {
    const char *name;
    const char *text;
    const char *written;
};

class OutputText : public OutputFixture, public ::testing::WithParamInterface<TextCase>
{
};

// Texts carried over from a console that ended lines in "\n\r" or began them
// with "\r" reach a pipe or a file as plain lines.
TEST_P(OutputText, LinesEndInOneNewlineWithoutCarriageReturns)
{
    out_text(OutKind::Result, GetParam().text);
    EXPECT_EQ(out(), GetParam().written);
}

// A missing final newline is added ("a" becomes "a\n"). A carriage return after the newline or at
// the start of a line is dropped. A blank line in the middle survives. Empty text writes nothing,
// not even a blank line.
INSTANTIATE_TEST_SUITE_P(Output, OutputText,
                         ::testing::Values(TextCase{"NoLineEnd", "a", "a\n"},
                                           TextCase{"LineEnd", "a\n", "a\n"},
                                           TextCase{"OldConsoleEnd", "a \n\r", "a \n"},
                                           TextCase{"LeadingReturn", "\rb\n", "b\n"},
                                           TextCase{"SeveralLines", "x: 1\ny: 2\n", "x: 1\ny: 2\n"},
                                           TextCase{"EmptyLineKept", "a\n\nb\n", "a\n\nb\n"},
                                           TextCase{"Nothing", "", ""}),
                         [](const ::testing::TestParamInfo<TextCase> &row) {
                             return std::string(row.param.name);
                         });

// Every line of a failure gets the place, even two lines from one call. out_text with true as its
// third argument already carries its place, so it is not prefixed twice. Results and diagnostics
// get no prefix at all.
TEST_F(OutputFixture, FailureLinesStartWithThePlaceResultLinesDoNot)
{
    out_set_place_provider([] { return std::string("check.txt:3: "); });
    out_failure("No board selected\n\r");
    out_failure("first\nsecond");
    out_text(OutKind::Failure, "check.txt:3: fail\n", true);
    out_result("get_temperature.134 temperature(45)");
    out_diag("Start update...");
    EXPECT_EQ(err(), "check.txt:3: No board selected\ncheck.txt:3: first\ncheck.txt:3: second\n"
                     "check.txt:3: fail\nStart update...\n");
    EXPECT_EQ(out(), "get_temperature.134 temperature(45)\n");
}

// An empty place leaves the line bare, with no separator added.
TEST_F(OutputFixture, NoPlaceAtThePrompt)
{
    out_set_place_provider([] { return std::string(); });
    out_failure("No board selected");
    EXPECT_EQ(err(), "No board selected\n");
}

// Observers get lines before the quiet and standard-output switches act. Each line arrives
// separately, stripped of line ends, with the place already on failures. A verbose line reaches
// them only after verbose is set, and quiet does not stop it.
TEST_F(OutputFixture, ObserversSeeLinesWithoutLineEndsWhateverIsShown)
{
    std::vector<std::pair<OutKind, std::string>> seen;
    const int id = out_add_observer(
        [&](OutKind kind, const std::string &line) { seen.emplace_back(kind, line); });
    out_set_place_provider([] { return std::string("-c 2: "); });
    out_set_quiet(true);
    out_set_stdout_enabled(false);
    out_result("a\n\rb\n\r");
    out_failure("gone");
    out_verbose("step"); // not asked for: nobody sees it
    out_set_verbose(true);
    out_verbose("asked");
    const std::vector<std::pair<OutKind, std::string>> expected = {{OutKind::Result, "a"},
                                                                   {OutKind::Result, "b"},
                                                                   {OutKind::Failure, "-c 2: gone"},
                                                                   {OutKind::Verbose, "asked"}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(out(), "");

    // Once removed, the observer gets nothing more, so the count stays at four.
    out_remove_observer(id);
    out_result("after");
    EXPECT_EQ(seen.size(), expected.size());
}

TEST_F(OutputFixture, AnObserverMayRemoveItselfAndWriteALine)
{
    // id is captured by reference, so the lambda sees the value that is assigned after
    // out_add_observer returns.
    int id = 0, calls = 0;
    id = out_add_observer([&](OutKind kind, const std::string &) {
        calls++;
        out_remove_observer(id);
        // out_result has to cope with an observer that removes itself and writes a new line from
        // inside its notification. The diagnostic and the second result do not reach the observer,
        // so calls stays 1.
        if (kind == OutKind::Result) out_diag("log: cannot write");
    });
    out_result("one");
    out_result("two");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(err(), "log: cannot write\n");
}

// The serial reader thread writes beside the main thread: each call's lines
// stay whole and together.
TEST_F(OutputFixture, LinesOfTwoThreadsDoNotInterleave)
{
    // Each call writes two 300-byte lines. Two threads times 200 calls times 2 lines gives the 800
    // lines expected.
    const std::string a(300, 'a'), b(300, 'b');
    auto writer = [](const std::string &text) {
        for (int i = 0; i < 200; i++)
            out_result("%s\n%s", text.c_str(), text.c_str());
    };
    std::thread t1(writer, a), t2(writer, b);
    t1.join();
    t2.join();
    const std::string text = out();
    size_t pos = 0, lines = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        ASSERT_NE(nl, std::string::npos);
        const std::string line = text.substr(pos, nl - pos);
        ASSERT_TRUE(line == a || line == b) << line.substr(0, 20);
        // Each odd-numbered line is the second line of one call. It must equal the line just
        // before it (300 characters plus the newline back), so both halves of a call stay
        // adjacent.
        if (lines % 2 == 1) {
            EXPECT_EQ(line, text.substr(pos - a.size() - 1, a.size()));
        }
        lines++;
        pos = nl + 1;
    }
    EXPECT_EQ(lines, 800u);
}

} // namespace
