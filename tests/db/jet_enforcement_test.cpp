// Validation rules and default values hold for every writer: the engine's
// recordsets, its Execute, and a plain SQLite connection to the same file.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <ctime>
#include <string>
#include <vector>

#include "db/Engine.h"
#include "tests/support/Fixture.h"
#include "util/Errors.h"
#include "tests/support/OtherProgram.h"

namespace {

using namespace su::db;
using su::EngineError;
using su::kFieldRule;
using su::kTableRule;
using su::Variant;

// Builds a fresh Items database for each test, writes to it through a table recordset, through
// Execute and through a bare SQLite connection, and checks that the same rules and defaults apply
// on each route. A refused write surfaces as an EngineError, which ErrorOf turns into a number to
// compare, and Rows reads back what was really stored. The helpers share one engine handle, db_.
// PlainSqlite closes it and opens a new one around its own connection, so a Recordset or Field
// must not be carried across that call.
const char* const kItems = R"fx(
table Items
  validation "[Start]<=[End]" "Start after end"
  field ID long
  field Qty long rule=">0" ruletext="Qty must be positive"
  field Code text(10) rule="Is Null Or Like 'A*'"
  field Start long
  field End long
  field Note text(20) default='"N/A"'
  field Made date default="Date()"
  field Flag boolean default=True
  field Price currency default="=2.5"
)fx";

// The local day is used, not UTC, because the result is compared with what the Date() default
// stores. The ten characters and their terminator fit the buffer.
std::string Today() {
    const std::time_t now = std::time(nullptr);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", std::localtime(&now));
    return buf;
}

// The error number a write raised, 0 when it went through.
template <typename F>
int32_t ErrorOf(F&& write, std::string* description = nullptr) {
    // Only EngineError becomes a number; another exception type passes through and fails the test.
    // When the write succeeds, `description` is left untouched, so it may still hold the text of
    // an earlier call.
    try {
        write();
    } catch (const EngineError& e) {
        if (description) *description = e.Description();
        return e.Number();
    }
    return 0;
}

class Enforcement : public testing::Test {
  protected:
    void SetUp() override {
        name_ = dir_.File("ITEMS.MDB");
        su::test::BuildDatabase(name_, kItems);
        db_ = DBEngine::OpenDatabase(name_);
    }
    void TearDown() override {
        // The handle can be empty here if PlainSqlite dropped it and the reopening raised, hence
        // the check before closing.
        if (db_) db_.Close();
    }

    void AddItem(const Variant& qty, const Variant& code, const Variant& start,
                 const Variant& end) {
        Recordset rs = db_.OpenRecordset("Items", dbOpenTable);
        rs.AddNew();
        // The number advances even when Update is refused, so stored IDs can have gaps but still
        // follow the order of the calls.
        rs.Fields()["ID"].SetValue(++lastId_);
        rs.Fields()["Qty"].SetValue(qty);
        rs.Fields()["Code"].SetValue(code);
        rs.Fields()["Start"].SetValue(start);
        rs.Fields()["End"].SetValue(end);
        // A broken rule raises here, which skips the Close below; the recordset then simply goes
        // out of scope.
        rs.Update();
        rs.Close();
    }

    // Runs a statement on a plain SQLite connection; false when SQLite refused it.
    bool PlainSqlite(const std::string& sql) {
        // The engine's handle is given up first so that the two connections do not have the file
        // open at the same time.
        db_.Close();
        db_ = Database();
        sqlite3* raw = nullptr;
        // ASSERT_EQ would need a void function, so a failed opening is recorded and the method
        // runs on.
        EXPECT_EQ(su::test::OpenWithExtension(name_, &raw, SQLITE_OPEN_READWRITE), SQLITE_OK);
        const bool ok = sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(raw);
        // Reopened whether or not the statement passed, so that Rows and TearDown find a working
        // handle.
        db_ = DBEngine::OpenDatabase(name_);
        return ok;
    }

    std::vector<std::string> Rows(const std::string& sql) { return su::test::QueryRows(db_, sql); }

    // Declared before db_, so it is destroyed after it and the directory object outlives the
    // handle.
    su::test::TempDir dir_;
    std::string name_;
    Database db_;
    int lastId_ = 0;
};

TEST_F(Enforcement, FieldAndTableRulesHoldForRecordsets) {
    std::string text;
    EXPECT_EQ(ErrorOf([&] { AddItem(0, "A1", 1, 2); }, &text), kFieldRule);
    EXPECT_EQ(text, "Qty must be positive");
    // Without a validation text the engine's own text names the rule.
    EXPECT_EQ(ErrorOf([&] { AddItem(1, "B1", 1, 2); }, &text), kFieldRule);
    EXPECT_NE(text.find("Like 'A*'"), std::string::npos) << text;
    // Qty and Code are both acceptable here, which leaves 3 <= 2 as the one rule that can fail.
    EXPECT_EQ(ErrorOf([&] { AddItem(1, "A1", 3, 2); }, &text), kTableRule);
    EXPECT_EQ(text, "Start after end");
    // Null passes a rule that does not forbid it.
    EXPECT_EQ(ErrorOf([&] { AddItem(1, nullptr, nullptr, 2); }), 0);
    EXPECT_EQ(ErrorOf([&] { AddItem(5, "a2", 1, 1); }), 0);  // Like ignores letter case
    // Five calls were made and three were refused, so the records have IDs 4 and 5. The code keeps
    // its lower case: the rule compares without case but does not change the value.
    EXPECT_EQ(Rows("SELECT Qty, Code FROM Items ORDER BY ID"),
              (std::vector<std::string>{"1|NULL", "5|a2"}));

    // An edit is checked as well.
    Recordset rs = db_.OpenRecordset("Items", dbOpenTable);
    rs.MoveFirst();
    rs.Edit();
    rs.Fields()["Qty"].SetValue(-3);
    // The check belongs to Update, not to SetValue: the assignment above is outside ErrorOf, so
    // raising there would fail the test.
    EXPECT_EQ(ErrorOf([&] { rs.Update(); }), kFieldRule);
    rs.Close();
}

TEST_F(Enforcement, RulesHoldForExecute) {
    EXPECT_EQ(
        ErrorOf([&] { db_.Execute("INSERT INTO Items (ID, Qty) VALUES (1, 0)", dbFailOnError); }),
        kFieldRule);
    EXPECT_EQ(ErrorOf([&] {
                  db_.Execute("INSERT INTO Items (ID, Qty, Start, [End]) VALUES (1, 1, 5, 4)",
                              dbFailOnError);
              }),
              kTableRule);
    // The update below needs a record to work on; over an empty table it would change nothing and
    // raise nothing.
    db_.Execute("INSERT INTO Items (ID, Qty, Code) VALUES (1, 2, 'Abc')", dbFailOnError);
    EXPECT_EQ(
        ErrorOf([&] { db_.Execute("UPDATE Items SET Code = 'Xyz' WHERE ID = 1", dbFailOnError); }),
        kFieldRule);
    EXPECT_EQ(Rows("SELECT Code FROM Items"), std::vector<std::string>{"Abc"});
}

TEST_F(Enforcement, RulesHoldForPlainSqlite) {
    EXPECT_FALSE(PlainSqlite("INSERT INTO Items (ID, Qty) VALUES (1, 0)"));
    EXPECT_FALSE(PlainSqlite("INSERT INTO Items (ID, Qty, Start, \"End\") VALUES (1, 1, 5, 4)"));
    EXPECT_TRUE(PlainSqlite("INSERT INTO Items (ID, Qty, Code) VALUES (1, 3, 'A7')"));
    // The record inserted just before is what makes this fail, since rules are checked per record
    // written.
    EXPECT_FALSE(PlainSqlite("UPDATE Items SET Qty = -1"));
    EXPECT_EQ(Rows("SELECT Qty FROM Items"), std::vector<std::string>{"3"});
}

TEST_F(Enforcement, DefaultsFillNewRecordsFromEveryWriter) {
    const std::string expected = "N/A|" + Today() + " 00:00:00|True|2.5";
    // AddItem does not set Note, Made, Flag or Price, so whatever those fields hold comes from
    // their defaults.
    AddItem(1, nullptr, nullptr, nullptr);
    db_.Execute("INSERT INTO Items (ID, Qty) VALUES (2, 1)", dbFailOnError);
    EXPECT_TRUE(PlainSqlite("INSERT INTO Items (ID, Qty) VALUES (3, 1)"));
    const auto rows = Rows("SELECT Note, Made, Flag, Price FROM Items ORDER BY ID");
    // Checked first because the loop below would pass without comparing anything if no rows came
    // back.
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& r : rows) EXPECT_EQ(r, expected);
}

TEST_F(Enforcement, ChangedDefaultAppliesToLaterRecordsOnly) {
    db_.Execute("INSERT INTO Items (ID, Qty) VALUES (1, 1)", dbFailOnError);
    Field note = db_.TableDefs()["Items"].Fields()["Note"];
    note.SetDefaultValue("'none'");
    // The property gives back the expression as written, quotes included, while the record stores
    // the bare text none.
    EXPECT_EQ(note.DefaultValue(), "'none'");
    db_.Execute("INSERT INTO Items (ID, Qty) VALUES (2, 1)", dbFailOnError);
    // The first record keeps N/A because a default is applied when a record is inserted, not when
    // it is read.
    EXPECT_EQ(Rows("SELECT Note FROM Items ORDER BY ID"),
              (std::vector<std::string>{"N/A", "none"}));
}

TEST_F(Enforcement, UnreadableRuleOrDefaultIsRefusedAndTheOldOneStays) {
    Field qty = db_.TableDefs()["Items"].Fields()["Qty"];
    // The samples end the literal and the statement early, close a parenthesis too many, leave one
    // open, and call an unknown function.
    for (const char* bad : {"'); DROP TABLE Items; --", ">0)", "(>0", "Foo(1)"}) {
        std::string text;
        EXPECT_EQ(ErrorOf([&] { qty.SetValidationRule(bad); }, &text), 3320) << bad;
        EXPECT_NE(text.find(bad), std::string::npos) << text;
        EXPECT_EQ(qty.ValidationRule(), ">0");
    }
    TableDef items = db_.TableDefs()["Items"];
    // Pasted between parentheses this text would balance, giving ([Start]<=[End]) OR (1=1), so the
    // rule has to be parsed on its own before it is used.
    EXPECT_EQ(ErrorOf([&] { items.SetValidationRule("[Start]<=[End]) OR (1=1"); }), 3320);
    EXPECT_EQ(items.ValidationRule(), "[Start]<=[End]");
    Field note = items.Fields()["Note"];
    // A bad default has its own error number, different from the one for a bad rule.
    EXPECT_EQ(ErrorOf([&] { note.SetDefaultValue("'x'); DROP TABLE Items; --"); }), 3075);
    EXPECT_EQ(note.DefaultValue(), "\"N/A\"");
    // The old rules still hold.
    EXPECT_EQ(ErrorOf([&] { AddItem(0, "A1", 1, 2); }), kFieldRule);
    EXPECT_EQ(ErrorOf([&] { AddItem(1, "A1", 3, 2); }), kTableRule);
}

TEST_F(Enforcement, SettingARuleLeavesExistingRecordsUnchecked) {
    db_.Execute("INSERT INTO Items (ID, Qty, Start, [End]) VALUES (1, 1, 1, 1)", dbFailOnError);
    TableDef items = db_.TableDefs()["Items"];
    Field start = items.Fields()["Start"];
    // The stored record has Start 1, which breaks the new rule, yet setting the rule succeeds.
    EXPECT_EQ(ErrorOf([&] { start.SetValidationRule(">5"); }), 0);
    EXPECT_EQ(Rows("SELECT Start FROM Items"), std::vector<std::string>{"1"});
    // Start 2 with End 9 satisfies the table rule, so the refusal can only come from the new field
    // rule; 6 with 9 satisfies both.
    EXPECT_EQ(ErrorOf([&] {
                  db_.Execute("INSERT INTO Items (ID, Qty, Start, [End]) VALUES (2, 1, 2, 9)",
                              dbFailOnError);
              }),
              kFieldRule);
    EXPECT_EQ(ErrorOf([&] {
                  db_.Execute("INSERT INTO Items (ID, Qty, Start, [End]) VALUES (2, 1, 6, 9)",
                              dbFailOnError);
              }),
              0);
}

}  // namespace
