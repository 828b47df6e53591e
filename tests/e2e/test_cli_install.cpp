// The install tree, the manual pages and the Debian package, made from this build.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "cli_run.h"
#include "harness.h"

namespace
{

// Runs a shell command line; its status, and its stdout and stderr together.
int shell(const std::string &command, std::string &output)
{
    output.clear();
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        output.append(buf, n);
    int st = pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool executable(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

TEST(CliInstall, TreeHoldsBothProgramsAndTheirPages)
{
    TempDir prefix;
    std::string out;
    ASSERT_EQ(shell("cmake --install " ORVEL_BIN_DIR " --prefix " + prefix.path, out), 0) << out;
    EXPECT_TRUE(executable(prefix.path + "/bin/orvel-test"));
    EXPECT_TRUE(executable(prefix.path + "/bin/orvel-sim"));
    for (const char *page : {"orvel-test.1.gz", "orvel-sim.1.gz"}) {
        std::string path = prefix.path + "/share/man/man1/" + page;
        // Rendered at two widths: every warning of groff fails the test.
        for (const char *width : {"80", "60"}) {
            ASSERT_EQ(shell(std::string("MANWIDTH=") + width + " man --warnings=all -l " + path +
                                " >/dev/null",
                            out),
                      0)
                << out;
            EXPECT_EQ(out, "") << page << " at width " << width;
        }
    }
    // The installed program is whole: it runs from there.
    ToolResult r = cli({"--help"}, {}, "", 10000);
    EXPECT_EQ(r.status, 0);
    // The Python module, where this build makes it, imports from the installed tree
    // alone, and its pytest plugin is registered there. Outside /usr it goes where
    // Debian's python3 looks for local packages (lib/python3.X/dist-packages).
    if (access(ORVEL_BIN_DIR "/python/orvel", F_OK) == 0) {
        ASSERT_EQ(
            shell("/usr/bin/python3 -c 'import sys; print(\"%d.%d\" % sys.version_info[:2])'", out),
            0);
        const std::string packages =
            prefix.path + "/lib/python" + split_lines(out).at(0) + "/dist-packages";
        ASSERT_EQ(shell("cd / && PYTHONPATH=" + packages +
                            " /usr/bin/python3 -c 'import orvel, importlib.metadata as m; "
                            "print(orvel.__file__); print([e.value for e in "
                            "m.entry_points(group=\"pytest11\")])'",
                        out),
                  0)
            << out;
        EXPECT_NE(out.find(packages + "/orvel/__init__.py"), std::string::npos) << out;
        EXPECT_NE(out.find("orvel.pytest_plugin"), std::string::npos) << out;
    }
}

TEST(CliInstall, ManualNamesEveryCommandOptionAndVariable)
{
    std::string out;
    ASSERT_EQ(shell("MANWIDTH=200 man -l " ORVEL_SRC_DIR "/doc/orvel-test.1", out), 0);
    ToolResult help = cli({"-c", "help"});
    // Every command the interpreter's help lists is in the manual page.
    size_t commands = 0;
    for (const std::string &line : split_lines(help.out + help.err)) {
        size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        std::string name = line.substr(start, line.find_first_of(" \t", start) - start);
        if (name.empty() ||
            name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") != std::string::npos)
            continue;
        commands++;
        EXPECT_NE(out.find(name), std::string::npos) << name;
    }
    EXPECT_GE(commands, 43u) << help.out << help.err;
    for (const char *word : {"--board", "--serial", "--trace", "--pcap", "--list", "--ports",
                             "--all", "--jobs", "ORVEL_TRACE", "ORVEL_FTP_PASSWORD",
                             "XDG_STATE_HOME", "EXIT STATUS", "hexadecimal", "FLEET RUNS"})
        EXPECT_NE(out.find(word), std::string::npos) << word;
}

TEST(CliInstall, DebianPackageHoldsTheInstallTreeAndItsDependencies)
{
    TempDir dir;
    std::string out;
    ASSERT_EQ(shell("cd " + dir.path +
                        " && cpack -G DEB --config " ORVEL_BIN_DIR "/CPackConfig.cmake -B " +
                        dir.path,
                    out),
              0)
        << out;
    std::string deb;
    ASSERT_EQ(shell("ls " + dir.path + "/*.deb", deb), 0) << deb;
    deb = split_lines(deb).at(0);
    ASSERT_EQ(shell("dpkg-deb -c " + deb, out), 0) << out;
    for (const char *file :
         {"./usr/bin/orvel-test", "./usr/bin/orvel-sim", "./usr/share/man/man1/orvel-test.1.gz",
          "./usr/share/man/man1/orvel-sim.1.gz", "./usr/share/doc/orvel/copyright",
          "./usr/share/doc/orvel/changelog.gz", "./usr/share/orvel-test/wireshark/orvel.lua"})
        EXPECT_NE(out.find(file), std::string::npos) << file << "\n" << out;
    // Nothing of the tests, benchmarks or fuzzing goes in.
    EXPECT_EQ(out.find("test_"), std::string::npos) << out;
    EXPECT_EQ(out.find("/tests"), std::string::npos) << out;
    ASSERT_EQ(shell("dpkg-deb -f " + deb + " Depends", out), 0) << out;
    for (const char *dep : {"libqt6core6", "libqt6serialport6", "libftp4", "libpcap0.8"})
        EXPECT_NE(out.find(dep), std::string::npos) << dep << ": " << out;
    // Debian's own checker: stripped programs, compressed pages, copyright, changelog and a
    // maintainer that can be written to. Its warnings count as much as its errors.
    EXPECT_EQ(shell("lintian --fail-on error,warning " + deb, out), 0) << out;

    // The Python module's package, where this build makes it: the module and its
    // plugin, depending on the tool's package of the same version.
    if (access(ORVEL_BIN_DIR "/python/orvel", F_OK) != 0) return;
    std::string py;
    ASSERT_EQ(shell("ls " + dir.path + "/python3-orvel_*.deb", py), 0) << py;
    py = split_lines(py).at(0);
    ASSERT_EQ(shell("dpkg-deb -c " + py, out), 0) << out;
    for (const char *file : {"./usr/lib/python3/dist-packages/orvel/__init__.py",
                             "./usr/lib/python3/dist-packages/orvel/pytest_plugin.py",
                             "entry_points.txt", "./usr/share/doc/python3-orvel/copyright"})
        EXPECT_NE(out.find(file), std::string::npos) << file << "\n" << out;
    ASSERT_EQ(shell("dpkg-deb -f " + py + " Depends", out), 0) << out;
    EXPECT_NE(out.find("orvel (= "), std::string::npos) << out;
    EXPECT_EQ(shell("lintian --fail-on error,warning " + py, out), 0) << out;
}

} // namespace
