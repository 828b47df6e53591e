// Symbol table: registration order and clashes, abbreviation lookup with the
// shortest-name rule, name rules, type clashes, scopes and deletion, the full
// table and its warning.
#include <string>

#include "test_cli_support.h"

using cli_test::CliFixture;
using cli_test::output;

namespace
{

// Stands in for a command handler: it ignores its arguments and returns 0, since these tests only
// need something to register.
int nop(parse_t *, char *)
{
    return 0;
}

class SymtabTest : public CliFixture
{
};

TEST_F(SymtabTest, RegistrationOrderDecidesAbbreviationClashes)
{
    EXPECT_EQ(register_command("snet", nop, "a"), 0);
    EXPECT_EQ(register_command("snetman", nop, "b"), 0);
    EXPECT_EQ(register_command("snetdhcps", nop, "c"), 0);

    // Initialize again, so the second half starts over from the table cli_init builds and the
    // earlier "snet" entries do not take part.
    cli_init(nullptr, 1500, 16);
    EXPECT_EQ(register_command("snetman", nop, "b"), 0);
    // Once "snetman" exists, registering "snet" prints the clash message and returns 1, while the
    // other order succeeds.
    std::string out = captured([] { EXPECT_EQ(register_command("snet", nop, "a"), 1); });
    EXPECT_EQ(out, "Name clash when registering command \"snet\"\r\n");
}

TEST_F(SymtabTest, ShortestNameWins)
{
    register_command("gdate", nop, "");
    register_command("gdatasrc", nop, "");
    // "gd", "gda" and "gdat" begin both names, and the lookup picks the shorter "gdate". "GDATE"
    // shows that case is ignored.
    for (const char *abbrev : {"gd", "gda", "gdat", "GDATE"}) {
        symtab_t *e = look_for(abbrev, CLI_TYPE_COMMAND);
        ASSERT_NE(e, nullptr) << abbrev;
        EXPECT_STREQ(e->name_p, "gdate") << abbrev;
    }
    ASSERT_NE(look_for("gdatas", CLI_TYPE_COMMAND), nullptr);
    EXPECT_STREQ(look_for("gdatas", CLI_TYPE_COMMAND)->name_p, "gdatasrc");
    // One letter is too short to match either name, and the right letters with the wrong type find
    // nothing.
    EXPECT_EQ(look_for("g", CLI_TYPE_COMMAND), nullptr);
    EXPECT_EQ(look_for("gd", CLI_TYPE_INTEGER), nullptr);
}

TEST_F(SymtabTest, EqualLengthsGoToTheNewestEntry)
{
    interpreter().macro_depth = 1;
    ASSERT_EQ(assign_value("abc", 1, 0), 0);
    interpreter().macro_depth = 2;
    ASSERT_EQ(create_value("abd", 2, 0), 0);
    // "ab" begins both "abc" and "abd", which have equal lengths, so the entry made later at depth
    // 2 wins and gives 2.
    EXPECT_EQ(look_for("ab", CLI_TYPE_INTEGER)->value.int_val, 2);
    // Drops the depth-2 entry and goes back to the depth that SetUp leaves.
    purge_symbols(1);
    interpreter().macro_depth = 1;
}

TEST_F(SymtabTest, HelpIsTheFirstEntryAtDepthZero)
{
    // After SetUp the table holds only the fixed HELP command at depth 0. User symbols start at
    // macro_depth 1, and the capacity is 1600 although cli_init was given 1500.
    ASSERT_EQ(interpreter().symbols.count, 1);
    EXPECT_STREQ(interpreter().symbols.entries[0]->name_p, "HELP");
    EXPECT_EQ(interpreter().symbols.entries[0]->depth, 0);
    EXPECT_EQ(interpreter().symbols.entries[0]->fixed, 1);
    EXPECT_EQ(interpreter().symbols.capacity, 1600);
    EXPECT_EQ(interpreter().macro_depth, 1);
}

TEST_F(SymtabTest, NameRules)
{
    // A name must begin with a letter and may contain only letters, digits and '_'. Each refusal
    // prints the message and returns nullptr.
    for (const char *bad : {"1abc", "_a", "a-b", ""}) {
        std::string out = captured([&] { EXPECT_EQ(insert_symbol(bad, 1), nullptr) << bad; });
        EXPECT_EQ(out, "Cannot insert \"" + std::string(bad) +
                           "\" in symbol table - invalid symbol name\r\n");
    }
    EXPECT_NE(insert_symbol("a_1", 1), nullptr);
    EXPECT_NE(insert_symbol("Z9", 1), nullptr);
}

TEST_F(SymtabTest, VariableKeepsItsTypeAndDescription)
{
    ASSERT_EQ(assign_value("x", 5, 0), 0);
    symtab_t *x = look_for("x", CLI_TYPE_ANY);
    ASSERT_NE(x, nullptr);
    EXPECT_STREQ(x->info_p, "integer variable");
    EXPECT_EQ(x->depth, 1);
    // An integer name cannot take a string in the same scope. The call returns 1, prints the clash
    // message, and leaves the stored 5 alone.
    std::string out = captured([] { EXPECT_EQ(assign_value("x", "a", 0), 1); });
    EXPECT_EQ(out, "Cannot insert \"x\" in symbol table - name clash within current scope\r\n");
    EXPECT_EQ(x->value.int_val, 5);

    const struct {
        short type;
        int constant;
        const char *info;
    } infos[] = {{1, 1, "integer constant"},
                 {2, 0, "floating point variable"},
                 {2, 1, "floating point constant"},
                 {4, 0, "string variable"},
                 {4, 1, "string constant"}};
    int n = 0;
    for (const auto &c : infos) {
        std::string name = "v" + std::to_string(n++);
        // Type codes here are 1 for integer, 2 for float and 4 for string. The literal's type
        // selects the assign_value overload, and the constant flag decides whether the description
        // says "constant".
        int rc = c.type == 1   ? assign_value(name.c_str(), 1, c.constant)
                 : c.type == 2 ? assign_value(name.c_str(), 1.0, c.constant)
                               : assign_value(name.c_str(), "s", c.constant);
        ASSERT_EQ(rc, 0);
        EXPECT_STREQ(look_for(name.c_str(), c.type)->info_p, c.info);
    }
}

TEST_F(SymtabTest, AssignUpdatesAbbreviatedNameAndRefusesConstants)
{
    assign_value("count", 1, 0);
    // "co" is an abbreviation of "count", so the existing variable is updated and no new one is
    // made.
    EXPECT_EQ(assign_value("co", 7, 0), 0);
    EXPECT_EQ(look_for("count", 1)->value.int_val, 7);
    assign_value("k", 3, 1);
    // A constant refuses a new value with 1 and keeps 3.
    EXPECT_EQ(assign_value("k", 4, 0), 1);
    EXPECT_EQ(look_for("k", 1)->value.int_val, 3);
    EXPECT_EQ(assign_value("", 4, 0), 0); // no result variable: dropped
}

TEST_F(SymtabTest, LongStringValueIsCut)
{
    std::string text(120, 's');
    ASSERT_EQ(assign_value("s", text.c_str(), 0), 0);
    // A 120-character value is kept as its first 79 characters.
    EXPECT_EQ(std::string(look_for("s", 4)->value.str_val), std::string(79, 's'));
}

TEST_F(SymtabTest, DeleteRefusals)
{
    register_command("cmd", nop, "");
    assign_value("c0", 1, 1);
    assign_value("v", 1, 0);
    // Commands, constants and unknown names cannot be deleted, and each returns 1.
    EXPECT_EQ(delete_symbol("cmd"), 1);
    EXPECT_EQ(delete_symbol("c0"), 1);
    EXPECT_EQ(delete_symbol("nosuch"), 1);
    interpreter().macro_depth = 2;
    // From depth 2, a variable made at depth 1 cannot be deleted.
    EXPECT_EQ(delete_symbol("v"), 1);
    interpreter().macro_depth = 1;
    int before = interpreter().symbols.count;
    EXPECT_EQ(delete_symbol("v"), 0);
    EXPECT_EQ(look_for("v", CLI_TYPE_ANY), nullptr);
    EXPECT_EQ(interpreter().symbols.count, before); // the slot stays in use
    // The name is free again in this scope.
    EXPECT_EQ(assign_value("v", "x", 0), 0);
}

TEST_F(SymtabTest, ScopesShadowAndPurge)
{
    assign_value("x", 1, 0);
    int outer = interpreter().symbols.count;
    interpreter().macro_depth = 2;
    EXPECT_EQ(create_value("x", "inner", 0), 0); // deeper scope may reuse a name
    EXPECT_EQ(create_value("y", 2, 0), 0);
    EXPECT_NE(create_value("y", 3, 0), 0); // but not twice in one scope
    register_command("deep", nop, "");
    // Three new entries come from the inner "x", "y" and the command "deep". The refused second
    // "y" adds none.
    EXPECT_EQ(interpreter().symbols.count, outer + 3);
    // Removes every entry made at depth 2, commands included, and the outer "x" with its value 1
    // becomes visible again.
    purge_symbols(1);
    interpreter().macro_depth = 1;
    EXPECT_EQ(interpreter().symbols.count, outer);
    EXPECT_EQ(look_for("y", CLI_TYPE_ANY), nullptr);
    EXPECT_EQ(look_for("deep", CLI_TYPE_ANY), nullptr);
    EXPECT_EQ(look_for("x", CLI_TYPE_ANY)->value.int_val, 1);
}

TEST_F(SymtabTest, NearlyFullWarningAndFullTable)
{
    // HELP holds slot 0; fill up to 1589 entries silently.
    std::string out = captured([] {
        // i runs from 1 to 1588, which gives 1588 variables. Together with HELP that makes 1589
        // entries, the last count that gives no warning.
        for (int i = 1; i < 1589; i++)
            ASSERT_EQ(assign_value(("v" + std::to_string(i)).c_str(), i, 0), 0);
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(interpreter().symbols.count, 1589);
    // The 1590th entry prints the warning with the new count, and every later insertion repeats
    // it.
    out = captured([] { EXPECT_EQ(assign_value("w1590", 0, 0), 0); });
    EXPECT_EQ(out, "Warning: Symbol table nearly full - (1590 of 1600 entries)\r\n");
    out = captured([] {
        for (int i = 1591; i <= 1599; i++)
            EXPECT_EQ(assign_value(("w" + std::to_string(i)).c_str(), 0, 0), 0);
    });
    EXPECT_NE(out.find("(1599 of 1600 entries)"), std::string::npos);
    EXPECT_EQ(interpreter().symbols.count, 1599);
    // With 1599 entries the next insertion fails with "table is full!", so the table never fills
    // its 1600th slot.
    out = captured([] { EXPECT_EQ(assign_value("w1600", 0, 0), 1); });
    EXPECT_EQ(out, "Cannot insert \"w1600\" in symbol table - table is full!\r\n");
    EXPECT_EQ(interpreter().symbols.count, 1599);
}

TEST_F(SymtabTest, TableWithoutRoomRefusesInsteadOfCrashing)
{
    // A table sized 0 refuses the first insertion with a message instead of writing past its end.
    init_sym_table(0);
    std::string out = captured([] { EXPECT_EQ(register_command("x", nop, ""), 1); });
    EXPECT_EQ(out, "Cannot insert \"x\" in symbol table - table is full!\r\n");
    EXPECT_EQ(look_for("x", CLI_TYPE_ANY), nullptr);
}

} // namespace

namespace
{

TEST_F(SymtabTest, TruncateGoesBackToAnEarlierTable)
{
    const int base = interpreter().symbols.count;
    assign_value("kept_at_depth_one", 1, 0);
    const int after_first = interpreter().symbols.count;
    assign_value("s", "text", 0);
    assign_value("f", 1.5, 0);
    // Cuts the table back to its first after_first entries. Later entries of any type are dropped,
    // and earlier ones keep their values.
    cli_truncate_symbols(after_first);
    EXPECT_EQ(interpreter().symbols.count, after_first);
    EXPECT_NE(look_for("kept_at_depth_one", CLI_TYPE_INTEGER), nullptr);
    EXPECT_EQ(look_for("s", CLI_TYPE_ANY), nullptr);
    // The freed slots are used again.
    EXPECT_EQ(assign_value("s", 2, 0), 0);
    cli_truncate_symbols(base);
    EXPECT_EQ(interpreter().symbols.count, base);
    // Truncating to the count SetUp left still keeps HELP.
    EXPECT_NE(look_for("HELP", CLI_TYPE_COMMAND), nullptr);
}

} // namespace
