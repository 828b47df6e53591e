// The statement recorder behind --json and --junit. A command's record opens
// when the command table runs it and closes with its result; the values come
// from the same calls that store the command's result, so the JSON names and
// types are the stored results' own.
#include "app_report.h"

#include <cstdio>
#include <cstring>

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTimeZone>
#include <QXmlStreamWriter>

#include "app.h"
#include "oslite.h"
#include "osproc.h"
#include "output.h"
#include "socket.h"

namespace
{

struct recorder_t {
    bool json = false;
    bool junit = false;
    bool to_parent = false;
    std::string statement; // the line of the statement running, with its place
    int statements = 0;    // at the prompt, where a statement has no place
    // The command running now; depth counts a command run from inside another.
    int depth = 0;
    std::string command, args, error;
    QJsonValue values;
    double wall_start = 0, start = 0;
    std::vector<report_case_t> cases;
    // A one-board run keeps its report on disk as it goes, marked unfinished
    // until the end, so that Ctrl-C (which ends such a run at once) leaves one.
    std::string junit_path;
    double run_start = 0, last_write = -1;
};

recorder_t &rec()
{
    static recorder_t r;
    return r;
}

int write_own_report(bool unfinished, const std::string &why = std::string());

QJsonValue json_of(const result_value_t &v)
{
    switch (v.kind) {
    case RESULT_INTEGER:
        return v.int_value;
    case RESULT_FLOAT:
        return v.flt_value;
    case RESULT_TEXT:
        break;
    }
    return QString::fromStdString(v.text);
}

QJsonObject record_of(const result_row_t *row, const std::vector<result_value_t> &values)
{
    QJsonObject o;
    if (row == nullptr) return o;
    for (size_t i = 0; i < values.size() && (int)i < row->field_count; i++)
        o.insert(QString::fromLatin1(row->fields[i].name), json_of(values[i]));
    return o;
}

// The arguments as typed after the command word, up to a comment.
std::string args_of(const parse_t *pars_p)
{
    std::string rest = pars_p->line_p + pars_p->par_pos;
    bool quoted = false;
    for (size_t i = 0; i < rest.size(); i++) {
        if (rest[i] == '"') quoted = !quoted;
        if (rest[i] == ';' && !quoted) {
            rest.resize(i);
            break;
        }
    }
    const size_t a = rest.find_first_not_of(" \t,");
    if (a == std::string::npos) return std::string();
    const size_t b = rest.find_last_not_of(" \t\r\n");
    return rest.substr(a, b - a + 1);
}

// XML 1.0 has no place for most control characters, and the writer refuses
// them: a failure text that quotes a board's bytes must not cost the report.
QString xml_text(const std::string &text)
{
    QString out = QString::fromStdString(text);
    out.removeIf([](QChar c) {
        return c.unicode() < 0x20 && c != QLatin1Char('\t') && c != QLatin1Char('\n') &&
               c != QLatin1Char('\r');
    });
    return out;
}

QJsonObject case_json(const report_case_t &c)
{
    QJsonObject o;
    o.insert("name", QString::fromStdString(c.name));
    o.insert("seconds", c.seconds);
    if (c.failed) o.insert("failure", QString::fromStdString(c.failure));
    return o;
}

} // namespace

void report_start(bool json, bool junit, bool to_parent)
{
    // A fleet's worker starts a report for every board it runs: nothing of
    // the board before may reach it.
    recorder_t &r = rec();
    r = recorder_t();
    r.json = json;
    r.junit = junit;
    r.to_parent = to_parent;
}

bool report_json_on(void)
{
    return rec().json;
}

std::string report_iso_time(double wall_seconds)
{
    const qint64 ms = static_cast<qint64>(wall_seconds * 1000.0 + 0.5);
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc())
        .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"))
        .toStdString();
}

std::string report_board_name(void)
{
    if (session().serial) return session().serial_device();
    if (session().address == 0) return std::string();
    char text[16];
    return Socket_Addr2Str(text, session().address);
}

void report_json_line(const QJsonObject &object)
{
    QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact);
    line.append('\n');
    // Written past the output path, which --json closes to everything else.
    fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    fflush(stdout);
}

void report_raw_line(const std::string &line)
{
    const std::string whole = line + "\n";
    fwrite(whole.data(), 1, whole.size(), stdout);
    fflush(stdout);
}

void report_statement(const char *line)
{
    recorder_t &r = rec();
    r.statements++;
    std::string place = cli_place();
    // "FILE:LINE: " names the line; at the prompt the statement's number does.
    while (!place.empty() && (place.back() == ' ' || place.back() == ':'))
        place.pop_back();
    if (place.empty()) place = std::to_string(r.statements);
    // A body's lines are indented as the script has them; the name is the statement.
    std::string text = line;
    const size_t a = text.find_first_not_of(" \t");
    text.erase(0, a == std::string::npos ? text.size() : a);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    r.statement = place + ": " + text;
}

void report_command_begin(const char *command, const parse_t *pars_p)
{
    recorder_t &r = rec();
    // A command a macro's body runs is its own statement; one run from a
    // handler (none today) would be part of its caller's.
    if (r.depth++ > 0) return;
    r.command = command;
    r.args = args_of(pars_p);
    r.error.clear();
    r.values = QJsonObject();
    r.wall_start = OS_WallClock();
    r.start = OS_Seconds();
}

void report_failure(const std::string &text)
{
    recorder_t &r = rec();
    if (r.depth > 0 && r.error.empty()) r.error = text;
}

void report_values(const char *command, const std::vector<result_value_t> &values)
{
    recorder_t &r = rec();
    if (r.depth == 0 || r.command != command) return;
    r.values = record_of(result_row_of(command), values);
}

void report_listing(const char *command, const std::vector<std::vector<result_value_t>> &entries)
{
    recorder_t &r = rec();
    if (r.depth == 0 || r.command != command) return;
    QJsonArray list;
    for (const auto &entry : entries)
        list.append(record_of(result_row_of(command), entry));
    r.values = list;
}

void report_command_end(int rc)
{
    recorder_t &r = rec();
    if (r.depth == 0 || --r.depth > 0) return;
    const double seconds = OS_Seconds() - r.start;
    const bool ok = rc == 0;
    // A failure whose line the recorder did not see still has a text.
    if (!ok && r.error.empty()) r.error = r.command + ": failed";
    if (r.json) {
        QJsonObject o;
        o.insert("board", QString::fromStdString(report_board_name()));
        o.insert("command", QString::fromStdString(r.command));
        o.insert("args", QString::fromStdString(r.args));
        o.insert("ok", ok);
        o.insert("values", ok ? r.values : QJsonValue(QJsonObject()));
        o.insert("error", ok ? QJsonValue() : QJsonValue(QString::fromStdString(r.error)));
        o.insert("time", QString::fromStdString(report_iso_time(r.wall_start)));
        o.insert("elapsed_ms", static_cast<qint64>(seconds * 1000.0 + 0.5));
        report_json_line(o);
    }
    if (!r.junit) return;
    report_case_t c;
    c.name = r.statement.empty() ? r.command : r.statement;
    c.seconds = seconds;
    c.failed = !ok;
    if (!ok) c.failure = r.error;
    if (r.to_parent) {
        QByteArray line = "t " + QJsonDocument(case_json(c)).toJson(QJsonDocument::Compact) + "\n";
        OS_ReportToParent(line.constData());
    } else {
        r.cases.push_back(c);
        // After every statement of a short run; a long one rewrites it at most
        // five times a second, so that it does not spend its time on the file
        // (a stop then loses at most a moment's statements).
        if (!r.junit_path.empty() && (r.cases.size() < 100 || OS_Seconds() - r.last_write >= 0.2))
            write_own_report(true);
    }
}

int report_print(const std::vector<cli_print_value_t> &values)
{
    if (!rec().json) return 0;
    QJsonArray list;
    for (const cli_print_value_t &v : values) {
        switch (v.kind) {
        case cli_print_value_t::INTEGER:
            list.append(v.integer);
            break;
        case cli_print_value_t::FLOAT:
            list.append(v.number);
            break;
        case cli_print_value_t::TEXT:
            list.append(QString::fromStdString(v.text));
            break;
        }
    }
    QJsonObject o;
    o.insert("print", list);
    report_json_line(o);
    return 1;
}

bool report_case_from_json(const std::string &text, report_case_t &c)
{
    QJsonParseError error;
    QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return false;
    QJsonObject o = doc.object();
    c.name = o.value("name").toString().toStdString();
    c.seconds = o.value("seconds").toDouble();
    c.failed = o.contains("failure");
    c.failure = o.value("failure").toString().toStdString();
    return true;
}

namespace
{
int failed_cases(const report_suite_t &s)
{
    int failed = 0;
    for (const report_case_t &c : s.cases)
        failed += c.failed ? 1 : 0;
    return failed;
}

// One board's suite: a case per statement, and one for what it did not finish.
void write_suite(QXmlStreamWriter &xml, const report_suite_t &s)
{
    const QString board = xml_text(s.board);
    xml.writeStartElement("testsuite");
    xml.writeAttribute("name", board);
    xml.writeAttribute("hostname", board);
    xml.writeAttribute("tests", QString::number(s.cases.size() + (s.unfinished ? 1 : 0)));
    xml.writeAttribute("failures", QString::number(failed_cases(s)));
    xml.writeAttribute("errors", QString::number(s.unfinished ? 1 : 0));
    xml.writeAttribute("time", QString::number(s.seconds, 'f', 3));
    for (const report_case_t &c : s.cases) {
        xml.writeStartElement("testcase");
        xml.writeAttribute("name", xml_text(c.name));
        xml.writeAttribute("classname", board);
        xml.writeAttribute("time", QString::number(c.seconds, 'f', 3));
        if (c.failed) {
            xml.writeStartElement("failure");
            xml.writeAttribute("message", xml_text(c.failure));
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    // A board the run did not finish: its remaining statements never ran.
    if (s.unfinished) {
        xml.writeStartElement("testcase");
        xml.writeAttribute("name", "unfinished");
        xml.writeAttribute("classname", board);
        xml.writeAttribute("time", "0.000");
        xml.writeStartElement("error");
        xml.writeAttribute("message", xml_text(s.why_unfinished));
        xml.writeEndElement();
        xml.writeEndElement();
    }
    xml.writeEndElement();
}
} // namespace

int report_junit_write(const std::string &path, const std::vector<report_suite_t> &suites)
{
    // Written aside and renamed into place: a reader never sees half a report.
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly)) {
        out_failure("orvel-test: cannot write the JUnit report '%s': %s", path.c_str(),
                    file.errorString().toStdString().c_str());
        return -1;
    }
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement("testsuites");
    int tests = 0, failures = 0, errors = 0;
    for (const report_suite_t &s : suites) {
        tests += static_cast<int>(s.cases.size()) + (s.unfinished ? 1 : 0);
        failures += failed_cases(s);
        errors += s.unfinished ? 1 : 0;
    }
    xml.writeAttribute("tests", QString::number(tests));
    xml.writeAttribute("failures", QString::number(failures));
    xml.writeAttribute("errors", QString::number(errors));
    for (const report_suite_t &s : suites)
        write_suite(xml, s);
    xml.writeEndElement();
    xml.writeEndDocument();
    if (xml.hasError() || !file.commit()) {
        out_failure("orvel-test: cannot write the JUnit report '%s'", path.c_str());
        return -1;
    }
    return 0;
}

namespace
{

int write_own_report(bool unfinished, const std::string &why)
{
    recorder_t &r = rec();
    report_suite_t s;
    s.board = report_board_name();
    s.cases = r.cases;
    s.seconds = OS_Seconds() - r.run_start;
    s.unfinished = unfinished;
    if (unfinished) s.why_unfinished = why.empty() ? "stopped before the statements ended" : why;
    r.last_write = OS_Seconds();
    return report_junit_write(r.junit_path, {s});
}

} // namespace

int report_keep(const std::string &path)
{
    recorder_t &r = rec();
    r.junit_path = path;
    r.run_start = OS_Seconds();
    return write_own_report(true);
}

int report_finish(bool stopped)
{
    if (!stopped) return write_own_report(false);
    const std::string &statement = rec().statement;
    return write_own_report(true, statement.empty() ? "stopped by Ctrl-C"
                                                    : "stopped by Ctrl-C at " + statement);
}
