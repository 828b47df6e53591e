// The stored-results table: a row for every command in the command table's
// order, every field named in the manual's STORED RESULTS section, and the
// two ways of storing (a record, a listing) as the interpreter then sees them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "app.h"
#include "app_results.h"
#include "interpreter.h"

namespace
{

TEST(AppResults, EveryCommandHasItsRowInTableOrder)
{
    ASSERT_EQ(result_row_count, app_command_count);
    for (int i = 0; i < app_command_count; i++)
        EXPECT_STREQ(result_rows[i].command, app_commands[i].name) << i;
}

TEST(AppResults, ManualListsEveryCommandsFields)
{
    std::ifstream in(std::string(ORVEL_SRC_DIR) + "/doc/orvel-test.1");
    std::stringstream text;
    text << in.rdbuf();
    const std::string page = text.str();
    const size_t start = page.find(".SH \"STORED RESULTS\"");
    ASSERT_NE(start, std::string::npos);
    const std::string section = page.substr(start, page.find("\n.SH ", start + 1) - start);
    for (int i = 0; i < result_row_count; i++) {
        const result_row_t &row = result_rows[i];
        const size_t at = section.find("\n.B " + std::string(row.command) + "\n");
        ASSERT_NE(at, std::string::npos) << row.command;
        const std::string entry = section.substr(at, section.find("\n.TP", at) - at);
        for (int f = 0; f < row.field_count; f++) {
            const std::string kind = row.fields[f].kind == RESULT_TEXT ? "text" : "int";
            EXPECT_NE(entry.find(std::string(row.fields[f].name) + " (" + kind + ")"),
                      std::string::npos)
                << row.command << "." << row.fields[f].name;
        }
    }
}

class AppResultsStore : public ::testing::Test
{
  protected:
    void SetUp() override { cli_init(nullptr, 1500, 16); }
    const symtab_t *var(const std::string &name)
    {
        return look_for(name.c_str(), CLI_TYPE_INTEGER | CLI_TYPE_FLOAT | CLI_TYPE_STRING);
    }
};

TEST_F(AppResultsStore, RecordListingAndSetter)
{
    char name[] = "net";
    EXPECT_EQ(
        store_result(name, "gnet", {"10.0.0.7", "255.0.0.0", "10.0.0.1", "", "", "", 0, 0, 1, 1}),
        0);
    ASSERT_NE(var("net"), nullptr);
    EXPECT_STREQ(var("net")->value.str_val, "10.0.0.7");
    EXPECT_STREQ(var("net.mask")->value.str_val, "255.0.0.0");
    EXPECT_EQ(var("net.mode")->value.int_val, 1);

    char list[] = "cams";
    EXPECT_EQ(store_listing(list, "glistcam", {{0, 0, "IMX219"}, {1, 0, "IMX477"}}), 0);
    EXPECT_EQ(var("cams")->value.int_val, 2);
    EXPECT_STREQ(var("cams.2.camera_name")->value.str_val, "IMX477");
    EXPECT_EQ(var("cams.2.csi")->value.int_val, 1);

    char set[] = "done";
    EXPECT_EQ(store_result(set, "snet", {}), 0);
    EXPECT_EQ(var("done")->value.int_val, 0);

    // Without a variable nothing is made.
    const int before = interpreter().symbols.count;
    char none[] = "";
    EXPECT_EQ(store_result(none, "temperature", {45}), 0);
    EXPECT_EQ(interpreter().symbols.count, before);
}

// A value whose type differs from the table is a fault of the caller: it is
// stored as nothing and said, so a wrong handler cannot hand a script a
// number where the manual promises a text.
TEST_F(AppResultsStore, WrongTypeIsRefused)
{
    char name[] = "tx";
    EXPECT_EQ(store_result(name, "temperature", {"45"}), 1);
    EXPECT_EQ(var("tx"), nullptr);
    EXPECT_EQ(var("tx.temperature"), nullptr);
}

} // namespace
