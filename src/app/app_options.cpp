// The command line, read with QCommandLineParser. Two options take an optional
// number of seconds, which the parser cannot express: "--list 5" and
// "--list=5" are rewritten into a hidden option before parsing.
#include "app_options.h"

#include <cstdlib>
#include <cstring>

#include <QCommandLineParser>
#include <QStringList>

#include "osproc.h"
#include "output.h"
#include "socket.h"

// Returns 2 so callers can hand the result back as the exit status, for example as "return
// app_usage_error(...)".
int app_usage_error(const std::string &message)
{
    out_failure("orvel-test: %s (try 'orvel-test --help')", message.c_str());
    return 2;
}

// Printed unchanged by app_print_usage. The hidden --list-seconds and --all-seconds options are
// left out on purpose.
static const char usage_text[] =
    "Usage: orvel-test [--board ADDRESS | --serial DEVICE] [--trace] [--pcap FILE]\n"
    "                  [-v | -q] [--log FILE] [--json] [--junit FILE]\n"
    "                  [--timeout SECONDS] [--tries N] [-c STATEMENTS]... [SCRIPT]\n"
    "       orvel-test --all [SECONDS] [--net CIDR]... [--yes] | --board ADDRESS... |\n"
    "                  --serial DEVICE... [--jobs N] (-c STATEMENTS... | SCRIPT)\n"
    "       orvel-test --list [SECONDS] | --ports | --help | --version\n"
    "\n"
    "The Orvel console test tool. Without -c or SCRIPT it reads statements from standard\n"
    "input: at the prompt \"imx > \" on a terminal, as a script otherwise.\n"
    "\n"
    "Options:\n"
    "  --board ADDRESS   select the board at ADDRESS, as select \"ADDRESS\" would;\n"
    "                    a host name is resolved to its IPv4 address;\n"
    "                    repeated: run the statements on each of those boards\n"
    "  --serial DEVICE   select the board on serial DEVICE (115200 8N1), as\n"
    "                    uart_select \"DEVICE\" would; a /dev/serial/by-id name works;\n"
    "                    repeated: run the statements on each of those lines\n"
    "  -c STATEMENTS     run STATEMENTS (newlines separate lines), then exit;\n"
    "                    repeatable, run in order, before SCRIPT\n"
    "  SCRIPT            run the statement lines of the file SCRIPT, then exit\n"
    "  --timeout SECONDS wait SECONDS for each reply (default 1, fractions allowed)\n"
    "  --tries N         wait up to N times for each reply (default 3)\n"
    "  --trace           print every frame sent and received on stderr (also\n"
    "                    ORVEL_TRACE=1)\n"
    "  -v, --verbose     also print the tool's own steps (send confirmations, port\n"
    "                    opening, write time-outs) on stderr\n"
    "  -q, --quiet       print nothing but failures (for the exit status alone)\n"
    "  --log FILE        append every line the run shows, and each statement, to\n"
    "                    FILE, each stamped with its UTC time (ISO 8601)\n"
    "  --pcap FILE       write every frame sent and received, and the FTP control\n"
    "                    lines of an update, into the capture FILE (pcap); in a\n"
    "                    fleet run each board into FILE with its name before the\n"
    "                    extension\n"
    "  --all [SECONDS]   run the statements on every board heard announcing itself\n"
    "                    within SECONDS (default 2); combines with --board\n"
    "  --net CIDR        with --all: only boards announcing from inside the network\n"
    "                    CIDR (e.g. 192.168.1.0/24); repeatable\n"
    "  --yes             an --all run that updates firmware goes ahead without\n"
    "                    asking (needed when standard input is not a terminal)\n"
    "  --jobs N          boards run at once in a fleet run (default 128)\n"
    "  --json            write one JSON object a line on standard output for each\n"
    "                    statement that runs a command, and nothing else there\n"
    "  --junit FILE      write a JUnit XML report of the run to FILE: a testsuite\n"
    "                    per board, a testcase per statement that runs a command\n"
    "  --update-timeout SECONDS  give an update up when the board still reports a\n"
    "                    non-zero status after SECONDS (default 600; also\n"
    "                    ORVEL_UPDATE_TIMEOUT)\n"
    "  --list [SECONDS]  print the boards heard within SECONDS (default 2), then exit\n"
    "  --ports           print the serial ports of this machine, then exit\n"
    "  --version         print \"orvel-test VERSION\" on stdout, then exit\n"
    "  -h, --help        print this text, then exit\n"
    "\n"
    "Results go to standard output; failures and notes to standard error, each\n"
    "failure of a script or -c text after its place (\"FILE:LINE: \" or \"-c N: \").\n"
    "\n"
    "Exit status of runs that are not interactive: 0 when every device command got its\n"
    "answer, 1 when one failed or a statement was not understood (EXIT n gives n),\n"
    "2 for a usage error, 130 when Ctrl-C stopped the run (it ends after the\n"
    "statement it stopped). Fleet runs: 0 when every board is ok, 1 otherwise.\n";

void app_print_usage(FILE *out)
{
    fputs(usage_text, out);
}

// A number of seconds: a non-negative decimal number, fractions allowed.
static bool parse_seconds(const QString &text, double &seconds)
{
    bool ok = false;
    double value = text.toDouble(&ok);
    // The range runs from 0 to a day inclusive: "1.5" passes, while "-1" and "90000" are refused.
    if (!ok || value < 0 || value > 86400) return false;
    seconds = value;
    return true;
}

// "a.b.c.d/len" or a lone address (len 32); the address is kept masked.
static bool parse_net(const std::string &text, unsigned int &address, unsigned int &mask)
{
    // Without a slash, substr(0, npos) takes the whole text as the host.
    const size_t slash = text.find('/');
    const std::string host = text.substr(0, slash);
    int bits = 32;
    if (slash != std::string::npos) {
        const std::string len = text.substr(slash + 1);
        // Only one or two digits are allowed: "/08" gives 8, while "/024", "/" and "/2x" are
        // refused.
        if (len.empty() || len.size() > 2 || len.find_first_not_of("0123456789") != len.npos)
            return false;
        // stoi cannot throw here, because the text is one or two digits.
        bits = std::stoi(len);
        if (bits > 32) return false;
    }
    // Four dotted decimal numbers and nothing else.
    int dots = 0;
    // Only digits and dots may appear in the host. An empty host passes this loop but fails the
    // dot count below.
    for (char c : host) {
        if (c == '.')
            dots++;
        else if (c < '0' || c > '9')
            return false;
    }
    address = Socket_Str2Addr(host.c_str());
    // "1.2.3" fails on its two dots. An all-ones result is taken as a refusal unless the text
    // really is that address.
    if (dots != 3 || (address == 0xFFFFFFFFu && host != "255.255.255.255")) return false;
    // Bits 0 is handled apart, since shifting a 32-bit value by 32 is undefined. For /24,
    // 0xFFFFFFFF << 8 gives 0xFFFFFF00.
    mask = bits == 0 ? 0 : 0xFFFFFFFFu << (32 - bits);
    address &= mask;
    return true;
}

static bool looks_like_seconds(const char *text)
{
    double ignored;
    // The leading digit keeps the next argument from being swallowed when it is "-c", "--ports" or
    // a script name. "-1" and ".5" are left as arguments too.
    return text != nullptr && text[0] >= '0' && text[0] <= '9' &&
           parse_seconds(QString::fromLocal8Bit(text), ignored);
}

static void add_unique(std::vector<std::string> &list, const std::string &item)
{
    // A linear scan: the first occurrence keeps its place and later duplicates are dropped.
    for (const std::string &present : list)
        if (present == item) return;
    list.push_back(item);
}

namespace
{

// "--list 5" and "--list=5" (likewise --all) become "--list --list-seconds=5":
// the parser cannot express an option whose value may be left out.
QStringList with_seconds_split(int argc, char **argv)
{
    QStringList args;
    // argv[0] is replaced by a fixed name, since the parser skips the first entry anyway.
    args << QStringLiteral("orvel-test");
    for (int i = 1; i < argc; i++) {
        QString arg = QString::fromLocal8Bit(argv[i]);
        // Only the exact spellings count here; the "=" forms are handled below.
        bool is_list = arg == QLatin1String("--list");
        bool is_all = arg == QLatin1String("--all");
        if (is_list || is_all) {
            args << arg;
            // The next argument is consumed only when it looks like seconds. "--list 5" becomes
            // "--list --list-seconds=5", while "--list --ports" stays as it is.
            if (i + 1 < argc && looks_like_seconds(argv[i + 1])) {
                args << QStringLiteral("--%1-seconds=%2")
                            .arg(is_list ? "list" : "all", QString::fromLocal8Bit(argv[++i]));
            }
            continue;
        }
        if (arg.startsWith(QLatin1String("--list=")) || arg.startsWith(QLatin1String("--all="))) {
            int eq = arg.indexOf(QLatin1Char('='));
            // For "--all=3", eq is 5, giving "--all" and "--all-seconds=3". "--list=" gives an
            // empty value, which read_outputs then refuses.
            args << arg.left(eq) << arg.left(eq) + QStringLiteral("-seconds") + arg.mid(eq);
            continue;
        }
        args << arg;
    }
    return args;
}

QCommandLineOption flag(const char *name, const char *short_name = nullptr)
{
    // Both spellings name the same option, so isSet answers for either one.
    return short_name ? QCommandLineOption(QStringList{short_name, name})
                      : QCommandLineOption(QStringList{name});
}

QCommandLineOption valued(const char *name, const char *value_name)
{
    // The description stays empty, because --help prints usage_text rather than text built by the
    // parser.
    return QCommandLineOption(QStringList{name}, QString(), QString::fromLatin1(value_name));
}

// Every option the parser knows, the hidden --list-seconds and --all-seconds included.
struct known_options_t {
    QCommandLineOption board = valued("board", "ADDRESS");
    QCommandLineOption serial = valued("serial", "DEVICE");
    QCommandLineOption command = valued("c", "STATEMENTS");
    QCommandLineOption trace = flag("trace");
    QCommandLineOption verbose = flag("verbose", "v");
    QCommandLineOption quiet = flag("quiet", "q");
    QCommandLineOption log = valued("log", "FILE");
    QCommandLineOption pcap = valued("pcap", "FILE");
    QCommandLineOption help = flag("help", "h");
    QCommandLineOption version = flag("version");
    QCommandLineOption ports = flag("ports");
    QCommandLineOption list = flag("list");
    // Filled by with_seconds_split; the parser also accepts it when typed directly.
    QCommandLineOption list_seconds = valued("list-seconds", "S");
    QCommandLineOption all = flag("all");
    QCommandLineOption all_seconds = valued("all-seconds", "S");
    QCommandLineOption jobs = valued("jobs", "N");
    QCommandLineOption net = valued("net", "CIDR");
    QCommandLineOption yes = flag("yes");
    QCommandLineOption update_timeout = valued("update-timeout", "SECONDS");
    QCommandLineOption timeout = valued("timeout", "SECONDS");
    QCommandLineOption tries = valued("tries", "N");
    QCommandLineOption json = flag("json");
    QCommandLineOption junit = valued("junit", "FILE");

    void add_to(QCommandLineParser &parser) const
    {
        // An option left out of this list is refused by parse as unknown.
        parser.addOptions({board,       serial, command, trace, verbose,        quiet,        log,
                           pcap,        help,   version, ports, list,           list_seconds, all,
                           all_seconds, jobs,   net,     yes,   update_timeout, timeout,      tries,
                           json,        junit});
    }
};

// An option naming a file: an empty name is refused. 0, or 2 after the usage line.
int read_file_name(const QCommandLineParser &parser, const QCommandLineOption &option,
                   const char *name, std::string &file)
{
    // When unset, file keeps its default, the empty string that means no file.
    if (!parser.isSet(option)) return 0;
    file = parser.value(option).toStdString();
    // "--log=" and "--log ''" reach this point and are refused.
    if (file.empty()) return app_usage_error(std::string(name) + " needs a file name");
    return 0;
}

// A whole number from min to max.
int read_count(const QCommandLineParser &parser, const QCommandLineOption &option, const char *name,
               int min, int max, int &count)
{
    if (!parser.isSet(option)) return 0;
    bool ok = false;
    // toInt refuses "4.5" and "x". An out-of-range value gives, for example, "--jobs needs a
    // number from 1 to 1024, not '0'".
    int n = parser.value(option).toInt(&ok);
    if (!ok || n < min || n > max)
        return app_usage_error(std::string(name) + " needs a number from " + std::to_string(min) +
                               " to " + std::to_string(max) + ", not '" +
                               parser.value(option).toStdString() + "'");
    count = n;
    return 0;
}

// The switches, the output files and the discovery waits.
int read_outputs(const QCommandLineParser &parser, const known_options_t &k, app_options_t &o)
{
    o.trace = parser.isSet(k.trace);
    o.verbose = parser.isSet(k.verbose);
    o.quiet = parser.isSet(k.quiet);
    // Checked at once, before any file name is read.
    if (o.verbose && o.quiet) return app_usage_error("--verbose and --quiet exclude each other");
    if (read_file_name(parser, k.log, "--log", o.log)) return 2;
    if (read_file_name(parser, k.pcap, "--pcap", o.pcap)) return 2;
    o.ports = parser.isSet(k.ports);
    o.json = parser.isSet(k.json);
    if (read_file_name(parser, k.junit, "--junit", o.junit)) return 2;
    o.list = parser.isSet(k.list);
    o.all = parser.isSet(k.all);
    // Without the hidden option, list_seconds stays at its default of 2.
    if (parser.isSet(k.list_seconds) &&
        !parse_seconds(parser.value(k.list_seconds), o.list_seconds))
        return app_usage_error("--list needs a number of seconds");
    if (parser.isSet(k.all_seconds) && !parse_seconds(parser.value(k.all_seconds), o.all_seconds))
        return app_usage_error("--all needs a number of seconds");
    return 0;
}

// --update-timeout, or ORVEL_UPDATE_TIMEOUT when the option is not given.
int read_update_timeout(const QCommandLineParser &parser, const known_options_t &k,
                        app_options_t &o)
{
    // The option wins; the variable is read only when the option is absent. With neither,
    // update_timeout stays -1.
    if (parser.isSet(k.update_timeout)) {
        if (!parse_seconds(parser.value(k.update_timeout), o.update_timeout))
            return app_usage_error("--update-timeout needs a number of seconds, not '" +
                                   parser.value(k.update_timeout).toStdString() + "'");
    } else if (const char *env = getenv("ORVEL_UPDATE_TIMEOUT")) {
        if (!parse_seconds(QString::fromLocal8Bit(env), o.update_timeout))
            return app_usage_error(std::string("ORVEL_UPDATE_TIMEOUT needs a number of seconds, "
                                               "not '") +
                                   env + "'");
    }
    return 0;
}

// How a run goes: jobs, networks, waits and tries.
int read_limits(const QCommandLineParser &parser, const known_options_t &k, app_options_t &o)
{
    if (read_count(parser, k.jobs, "--jobs", 1, 1024, o.jobs)) return 2;
    // Every --net is kept in order, including duplicates, unlike boards and serials.
    for (const QString &value : parser.values(k.net)) {
        unsigned int address = 0, mask = 0;
        if (!parse_net(value.toStdString(), address, mask))
            return app_usage_error("--net needs a network such as 192.168.1.0/24, not '" +
                                   value.toStdString() + "'");
        // The stored pair is (masked address, mask) as parse_net returned them.
        o.nets.emplace_back(address, mask);
    }
    o.yes = parser.isSet(k.yes);
    if (read_update_timeout(parser, k, o)) return 2;
    if (parser.isSet(k.timeout)) {
        // At least a millisecond: a wait of 0 would never take an answer.
        if (!parse_seconds(parser.value(k.timeout), o.timeout_seconds) ||
            o.timeout_seconds < 0.001 || o.timeout_seconds > 3600)
            return app_usage_error("--timeout needs seconds from 0.001 to 3600, not '" +
                                   parser.value(k.timeout).toStdString() + "'");
    }
    // From 1 to 100 tries. When --tries is unset this returns 0 and tries stays 0.
    return read_count(parser, k.tries, "--tries", 1, 100, o.tries);
}

// One --board: a dotted address as given, or a host name resolved now, so that
// one that does not resolve stops the run before anything is sent.
int add_board(const std::string &address, bool several, app_options_t &o)
{
    unsigned int ip = Socket_Str2Addr(address.c_str());
    char dotted[16];
    if (strspn(address.c_str(), "0123456789.") == address.size()) {
        if (ip == 0 || ip == 0xFFFFFFFFu)
            return app_usage_error("--board needs an IPv4 address or a host name, not '" + address +
                                   "'");
        // Stored in the form Socket_Addr2Str writes, so two spellings that give the same number
        // count once in add_unique.
        add_unique(o.boards, Socket_Addr2Str(dotted, ip));
        return 0;
    }
    unsigned int found[1];
    char why[128];
    // A negative return is a failure, and why then holds its reason. Only the first address found
    // is kept.
    if (Socket_Resolve(address.c_str(), found, 1, why, sizeof why) < 0)
        return app_usage_error("--board " + address + ": " + why);
    // A fleet names its boards by address; one board keeps its name to show.
    // (a name too long for the selection's text goes by its address).
    add_unique(o.boards, several || address.size() >= 40
                             ? std::string(Socket_Addr2Str(dotted, found[0]))
                             : address);
    return 0;
}

// Where the statements go and what they are: boards, serial lines, -c texts, SCRIPT.
int read_targets(const QCommandLineParser &parser, const known_options_t &k, app_options_t &o)
{
    // Counts the --board values before duplicates are dropped, so "--board h --board h" stores h
    // by its address although one board remains.
    const bool several = parser.values(k.board).size() > 1 || o.all;
    for (const QString &value : parser.values(k.board))
        if (add_board(value.toStdString(), several, o)) return 2;
    for (const QString &value : parser.values(k.serial)) {
        std::string device = value.toStdString();
        // An empty device is refused. Any other name is kept as typed; whether it exists is not
        // checked here.
        if (device.empty()) return app_usage_error("--serial needs a device name");
        add_unique(o.serials, device);
    }
    // Every -c text is kept in order, duplicates included, to run one after another.
    for (const QString &value : parser.values(k.command))
        o.commands.push_back(value.toStdString());

    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1)
        return app_usage_error("only one SCRIPT may be given, not '" +
                               positional.at(1).toStdString() + "'");
    if (!positional.isEmpty()) {
        o.script = positional.at(0).toStdString();
        // Checked now so that a script that cannot be read stops the run before any board is
        // contacted.
        if (o.script.empty() || !OS_CanRead(o.script.c_str()))
            return app_usage_error("cannot read the script '" + o.script + "'");
    }
    return 0;
}

// Options that are each valid but not together.
int check_combination(const app_options_t &o)
{
    // Runs after every reader, since these rules need the finished lists.
    if (!o.serials.empty() && (!o.boards.empty() || o.all))
        return app_usage_error("--serial cannot be combined with --board or --all");
    if (o.list && (o.all || !o.boards.empty() || !o.serials.empty() || o.has_statements()))
        return app_usage_error("--list takes no board and no statements");
    if (!o.nets.empty() && !o.all) return app_usage_error("--net applies only to --all");
    // Counts boards and serials after duplicates are dropped, so the same --board given twice is
    // not a fleet.
    bool fleet = o.all || o.boards.size() > 1 || o.serials.size() > 1;
    if (fleet && !o.has_statements())
        return app_usage_error("a run on more than one board needs -c STATEMENTS or SCRIPT");
    return 0;
}

} // namespace

int app_parse_options(int argc, char **argv, app_options_t &o)
{
    QCommandLineParser parser;
    // "-vq" reads as -v and -q.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    const known_options_t known;
    known.add_to(parser);
    // The rewritten list is parsed, not argv itself.
    if (!parser.parse(with_seconds_split(argc, argv)))
        return app_usage_error(parser.errorText().toStdString());

    o.help = parser.isSet(known.help);
    o.version = parser.isSet(known.version);
    // Help and version return before any other check, so "--help -v -q" is not refused.
    if (o.help || o.version) return 0;
    // The first refusal is the one reported.
    if (read_outputs(parser, known, o) || read_limits(parser, known, o) ||
        read_targets(parser, known, o))
        return 2;
    return check_combination(o);
}
