// The machine-readable output's fixed parts: the manual's JSON FIELDS section
// is the stored-results table, word for word; the JUnit writer's XML holds any
// failure text; times are ISO 8601 UTC with milliseconds.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <QFile>
#include <QXmlStreamReader>

#include "app_report.h"
#include "app_results.h"

namespace
{

// The section as the table makes it; the manual must hold exactly this.
std::string json_fields_section()
{
    // Rebuilds the manual's troff section from result_rows: a .TP and .B line per command, then
    // its fields with their kinds.
    std::string text;
    for (int i = 0; i < result_row_count; i++) {
        const result_row_t &row = result_rows[i];
        text += ".TP\n.B " + std::string(row.command) + "\n";
        // A row without fields is shown as an empty object.
        if (row.field_count == 0) {
            text += "{} (nothing read)\n";
            continue;
        }
        std::string fields;
        for (int f = 0; f < row.field_count; f++) {
            if (f > 0) fields += ", ";
            const result_kind_t kind = row.fields[f].kind;
            fields += std::string(row.fields[f].name) + " (" +
                      (kind == RESULT_TEXT    ? "string"
                       : kind == RESULT_FLOAT ? "float"
                                              : "integer") +
                      ")";
        }
        // Listing rows produce an array of objects rather than a single one.
        text += (row.listing ? "an array of objects: " : "") + fields + "\n";
    }
    return text;
}

TEST(AppReport, ManualJsonFieldsAreTheStoredResultsTable)
{
    std::ifstream in(std::string(ORVEL_SRC_DIR) + "/doc/orvel-test.1");
    std::stringstream page;
    page << in.rdbuf();
    const std::string text = page.str();
    // Both markers are troff comment lines (.\"). The compared text lies strictly between them.
    const std::string begin = ".\\\" JSON fields: made from the stored-results table\n";
    const std::string end = ".\\\" end of JSON fields\n";
    const size_t a = text.find(begin);
    const size_t b = text.find(end);
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    // On a mismatch the expected section is printed in full, ready to copy into the manual.
    EXPECT_EQ(text.substr(a + begin.size(), b - a - begin.size()), json_fields_section())
        << "the section as the table makes it:\n"
        << json_fields_section();
}

TEST(AppReport, JunitReportKeepsAnyFailureTextAndCountsItsCases)
{
    const std::string path = ::testing::TempDir() + "/report.xml";
    report_suite_t one;
    one.board = "10.0.0.7";
    one.seconds = 1.5;
    // The second case has failure text with XML-special characters, a control character and
    // non-ASCII letters.
    one.cases = {{"-c 1: gversion", 0.01, false, ""},
                 {"x.orvel:3: sonybrx \"81 01\"", 0.2, true,
                  "x.orvel:3: sonybrx: <reply> & \"quotes\" \x01 ünïcode"}};
    report_suite_t two;
    two.board = "/dev/ttyUSB0";
    two.unfinished = true;
    two.why_unfinished = "never started by Ctrl-C";
    ASSERT_EQ(report_junit_write(path, {one, two}), 0);

    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    std::vector<std::string> seen;
    // Each start element is recorded as its name followed by the values of the listed attributes
    // that it has, in that fixed order.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const auto at = xml.attributes();
        std::string line = xml.name().toString().toStdString();
        for (const char *name : {"name", "tests", "failures", "errors", "message"})
            if (at.hasAttribute(name)) line += " " + at.value(name).toString().toStdString();
        seen.push_back(line);
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    // A control character has no place in XML 1.0: it goes, the rest stays.
    const std::vector<std::string> expected = {
        "testsuites 3 1 1",
        "testsuite 10.0.0.7 2 1 0",
        "testcase -c 1: gversion",
        "testcase x.orvel:3: sonybrx \"81 01\"",
        "failure x.orvel:3: sonybrx: <reply> & \"quotes\"  ünïcode",
        "testsuite /dev/ttyUSB0 1 0 1",
        "testcase unfinished",
        "error never started by Ctrl-C"};
    EXPECT_EQ(seen, expected);

    // A path that cannot be written gives -1.
    EXPECT_EQ(report_junit_write("/nonexistent-dir/report.xml", {one}), -1);
}

TEST(AppReport, TimesAreIsoUtcWithMilliseconds)
{
    EXPECT_EQ(report_iso_time(0), "1970-01-01T00:00:00.000Z");
    // The fraction .0095 s is 9.5 ms, which rounds to .010.
    EXPECT_EQ(report_iso_time(1797163506.0095), "2026-12-13T12:05:06.010Z");
}

} // namespace
