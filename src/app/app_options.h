// app_options: the command line of orvel-test.
//   app_options_t        what the command line asks for
//   app_parse_options    reads argv into it; usage errors are reported here
//   app_print_usage      the --help text
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

struct app_options_t {
    std::vector<std::string> boards;   // --board, each once, in the order given
    std::vector<std::string> serials;  // --serial, each once, in the order given
    std::vector<std::string> commands; // -c texts, in order
    std::string script;                // SCRIPT, empty when none
    bool trace = false;
    bool verbose = false; // -v: the tool's own steps too
    bool quiet = false;   // -q: failures only
    std::string log;      // --log FILE, empty when none
    std::string pcap;     // --pcap FILE, empty when none
    bool help = false;
    bool version = false;
    bool ports = false;
    bool list = false; // --list [SECONDS]
    double list_seconds = 2.0;
    bool all = false; // --all [SECONDS]
    double all_seconds = 2.0;
    int jobs = 128;
    // --net: only announcers inside these networks join an --all run (address, mask).
    std::vector<std::pair<unsigned int, unsigned int>> nets;
    bool yes = false;           // --yes: no question before an --all run updates firmware
    double update_timeout = -1; // --update-timeout or ORVEL_UPDATE_TIMEOUT; -1: the default
    double timeout_seconds = 0; // --timeout: the reply wait of every exchange; 0 for the default
    int tries = 0;              // --tries: waits per exchange; 0 for the default
    bool json = false;          // --json: one JSON object a line on stdout, nothing else there
    std::string junit;          // --junit FILE, empty when none
    bool worker = false; // set for each board of a fleet run: no listener, result on descriptor 3

    bool has_statements() const { return !commands.empty() || !script.empty(); }
};

// 0 when argv is a valid command line; 2 after writing one line on stderr
// that says what is wrong with it.
int app_parse_options(int argc, char **argv, app_options_t &options);

void app_print_usage(FILE *out);

// One line on stderr, "orvel-test: <message> (try 'orvel-test --help')"; returns 2.
int app_usage_error(const std::string &message);
