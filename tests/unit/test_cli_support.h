// Shared fixture of the interpreter tests: a fresh interpreter (base 16, 1600
// symbols, HELP only) whose terminal is a scripted byte source and a captured
// byte sink.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "interpreter.h"
#include "terminal.h"

namespace cli_test
{

// Byte source: each int is a byte, kCtrlC an interrupted read; after the last
// one the input has ended.
constexpr int kCtrlC = -1;
inline std::vector<int> &input()
{
    static std::vector<int> v;
    return v;
}
inline size_t &input_pos()
{
    static size_t p;
    return p;
}
inline std::string &output()
{
    static std::string s;
    return s;
}

inline int read_byte(unsigned char *c)
{
    if (input_pos() >= input().size()) return 0;
    int b = input()[input_pos()++];
    if (b == kCtrlC) return -1;
    *c = (unsigned char)b;
    return 1;
}

inline void write_bytes(const void *buf, unsigned len)
{
    output().append(static_cast<const char *>(buf), len);
}

inline void set_input(const std::string &bytes)
{
    input().assign(bytes.begin(), bytes.end());
    for (int &b : input())
        b &= 0xff;
    input_pos() = 0;
}

class CliFixture : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        interpreter().reset();
        line_editor().reset();
        cli_set_io_hooks(read_byte, write_bytes);
        cli_init(nullptr, 1500, 16);
        interpreter().prompt = "imx > ";
        output().clear();
        set_input("");
    }
    void TearDown() override { cli_set_io_hooks(nullptr, nullptr); }

    // Runs the prompt loop on these keystrokes until EXIT or their end; returns
    // what the terminal received.
    std::string run(const std::string &keys)
    {
        cli_set_io_hooks(read_byte, write_bytes);
        set_input(keys);
        output().clear();
        cli_run("imx > ", nullptr);
        return output();
    }
    // Output of print/console_write_text calls made by f, nothing else.
    template <typename F> std::string captured(F f)
    {
        output().clear();
        f();
        return output();
    }
};

} // namespace cli_test
