// AlterField through SyncFields: the replacement field, the values carried over
// as the conversion table says, indexes that hold the field, leftovers of an
// interrupted run, records that grow past the record size; DeleteOldFields.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "db/ObjectHelpers.h"
#include "sync/FieldOperations.h"
#include "tests/support/Fixture.h"
#include "ui/MessageShowing.h"
#include "ui/ScriptedUi.h"

namespace su::sync {
namespace {

using test::DatabasePair;
using test::FieldNames;
using test::FieldSummary;
using test::TableRows;
using Rows = std::vector<std::string>;

class AlterFieldTest : public ::testing::Test {
  protected:
    void SetUp() override { ui::ResetProgress(); }
    ui::ScriptedUi ui_;
};

struct ReplaceCase {
    const char* Label;
    const char* WorkingField;
    const char* TemplateField;
    std::vector<std::string> Values;  // row tokens for V, IDs 1, 2, ...
    Rows Expected;                    // "ID|V" after the run
};

void PrintTo(const ReplaceCase& c, std::ostream* os) {
    *os << c.Label;
}

class ReplaceTest : public AlterFieldTest, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(ReplaceTest, CarriesValuesOverByTheConversionTable) {
    const ReplaceCase& c = GetParam();
    std::string rows;
    for (size_t i = 0; i < c.Values.size(); ++i)
        rows += " row " + std::to_string(i + 1) + " " + c.Values[i] + " -\n";
    DatabasePair p("table T\n field ID long\n field V " + std::string(c.WorkingField) +
                       "\n field W text(5)\n" + rows,
                   "table T\n field ID long\n field V " + std::string(c.TemplateField) +
                       "\n field W text(5)\n");
    db::TableDef working = p.Working.TableDefs()["T"];
    const db::TableDef templateTable = p.Template.TableDefs()["T"];

    EXPECT_EQ(SyncFields(working, templateTable), 1) << c.Label;

    p.Reopen();
    const db::TableDef after = p.Working.TableDefs()["T"];
    EXPECT_EQ(FieldNames(after), "ID V W") << c.Label;  // name and position kept
    EXPECT_EQ(FieldSummary(after.Fields()["V"]),
              FieldSummary(p.Template.TableDefs()["T"].Fields()["V"]))
        << c.Label;
    EXPECT_EQ(TableRows(p.Working, "T", "ID, V", "ID"), c.Expected) << c.Label;
    EXPECT_TRUE(ui_.Messages.empty()) << c.Label;
}

const ReplaceCase kReplace[] = {
    {"text enlarged",
     "text(50)",
     "text(100)",
     {"abc", "'a b'", "null"},
     {"1|abc", "2|a b", "3|NULL"}},
    {"text shortened",
     "text(100)",
     "text(20)",
     {"abcdefghijklmnopqrstuvwxyz", "short"},
     {"1|abcdefghijklmnopqrst", "2|short"}},
    {"text to long",
     "text(20)",
     "long",
     {"12", "12abc", "abc", "99999999999", "null"},
     {"1|12", "2|12", "3|0", "4|NULL", "5|NULL"}},
    {"text to required long",
     "text(20)",
     "long required",
     {"12", "12abc", "abc", "99999999999", "null"},
     {"1|12", "2|12", "3|0", "4|0", "5|NULL"}},
    {"text to date",
     "text(20)",
     "date",
     {"2001-01-31", "31.01.2001", "xyz"},
     {"1|2001-01-31 00:00:00", "2|2001-01-31 00:00:00", "3|NULL"}},
    {"text to required date",
     "text(20)",
     "date required",
     {"xyz", "2001-01-31T10:15"},
     {"1|1899-12-30 00:00:00", "2|2001-01-31 10:15:00"}},
    {"text to currency", "text(20)", "currency", {"12.34", "12abc"}, {"1|12.34", "2|12"}},
    {"text to truth value", "text(20)", "boolean", {"True", "abc"}, {"1|True", "2|False"}},
    {"double to integer", "double", "integer", {"2.5", "3.5", "40000"}, {"1|2", "2|4", "3|NULL"}},
    {"long to text", "long", "text(3)", {"12", "12345"}, {"1|12", "2|123"}},
    {"memo to short text", "memo", "text(4)", {"'длинный текст'"}, {"1|длин"}},
    {"fixed binary resized", "binary(8)", "binary(16)", {"0x0102"}, {"1|\x01\x02"}},
    {"text to long binary", "text(10)", "longbinary", {"ab"}, {"1|ab"}},
    // Distinct whole numbers stay; a record without one is numbered after the largest.
    {"becomes auto-increment", "long", "long auto", {"7", "null", "9"}, {"1|7", "2|10", "3|9"}},
    // A number typed twice stays with its first record only.
    {"becomes auto-increment over duplicates", "long", "long auto", {"7", "7"}, {"1|7", "2|8"}},
    {"becomes auto-increment over fractions", "double", "long auto", {"7.5"}, {"1|1"}},
};

INSTANTIATE_TEST_SUITE_P(Rows, ReplaceTest, ::testing::ValuesIn(kReplace));

TEST_F(AlterFieldTest, ReplacesAFieldHeldByAnIndex) {
    DatabasePair p(
        "table T\n field ID long\n field V text(10)\n index ByV on V\n"
        " index PrimaryKey primary unique required on ID\n row 1 b\n row 2 a\n",
        "table T\n field ID long\n field V text(20)\n index ByV on V\n"
        " index PrimaryKey primary unique required on ID\n");
    db::TableDef working = p.Working.TableDefs()["T"];
    db::Field field = working.Fields()["V"];
    EXPECT_TRUE(AlterField(field, p.Template.TableDefs()["T"].Fields()["V"], working));
    EXPECT_EQ(field.Size(), 20);
    // The index that held V went with the old field; the index step brings it back.
    EXPECT_FALSE(db::IndexExists("ByV", working));
    EXPECT_TRUE(db::IndexExists("PrimaryKey", working));
    EXPECT_EQ(TableRows(p.Working, "T", "ID, V", "ID"), (Rows{"1|b", "2|a"}));
    EXPECT_TRUE(ui_.Messages.empty());
}

// The field's indexes are looked for under the working field's own name, so a
// template that spells it in another letter case still frees it.
TEST_F(AlterFieldTest, IndexedFieldNamedInAnotherLetterCaseIsReplaced) {
    DatabasePair p(
        "table T\n field ID long\n field price long\n index ByPrice on price\n"
        " row 1 5\n",
        "table T\n field ID long\n field Price double\n index ByPrice on Price\n");
    db::TableDef working = p.Working.TableDefs()["T"];
    db::Field field = working.Fields()["price"];
    EXPECT_TRUE(AlterField(field, p.Template.TableDefs()["T"].Fields()["Price"], working));
    EXPECT_EQ(field.Name(), "price");  // the old name's spelling stays
    EXPECT_EQ(field.Type(), db::dbDouble);
    EXPECT_EQ(TableRows(p.Working, "T", "ID, Price", "ID"), Rows{"1|5"});
    EXPECT_TRUE(ui_.Messages.empty());
}

TEST_F(AlterFieldTest, TemporaryFieldLeftByAnInterruptedRunIsReplaced) {
    DatabasePair p(
        "table T\n field ID long\n field V text(10)\n field ~NEW~V text(20)\n"
        " row 1 a stale\n",
        "table T\n field ID long\n field V text(20)\n");
    db::TableDef working = p.Working.TableDefs()["T"];
    db::Field field = working.Fields()["V"];
    EXPECT_TRUE(AlterField(field, p.Template.TableDefs()["T"].Fields()["V"], working));
    p.Reopen();
    EXPECT_EQ(FieldNames(p.Working.TableDefs()["T"]), "ID V");
    EXPECT_EQ(TableRows(p.Working, "T", "ID, V", "ID"), Rows{"1|a"});
    EXPECT_TRUE(ui_.Messages.empty());
}

// Seven full text(255) fields take 3570 of the 4000 bytes a record may hold
// (two bytes a character); V's old value and its copy must fit beside them.
std::string WideTable(const std::string& vField, const std::string& rows) {
    std::string t = "table T\n field ID long\n";
    for (int i = 1; i <= 7; ++i) t += " field F" + std::to_string(i) + " text(255)\n";
    return t + " field V " + vField + "\n" + rows;
}

std::string WideRow(int id, const std::string& v) {
    std::string row = " row " + std::to_string(id);
    for (int i = 1; i <= 7; ++i) row += " " + std::string(255, 'f');
    return row + " " + v + "\n";
}

TEST_F(AlterFieldTest, RecordPastTheRecordSizeIsSavedWithTheOldValueEmptied) {
    // 4 + 3570 + 400 bytes fit; the 400-byte copy beside the old value does not.
    const std::string v(200, 'a');
    DatabasePair p(WideTable("text(200)", WideRow(1, v) + WideRow(2, "small") + WideRow(3, v)),
                   WideTable("text(255)", ""));
    db::TableDef working = p.Working.TableDefs()["T"];
    db::Field field = working.Fields()["V"];
    EXPECT_TRUE(AlterField(field, p.Template.TableDefs()["T"].Fields()["V"], working));
    EXPECT_TRUE(ui_.Messages.empty());  // every record that hit the limit had its own retry
    EXPECT_EQ(TableRows(p.Working, "T", "ID, V", "ID"), (Rows{"1|" + v, "2|small", "3|" + v}));
}

TEST_F(AlterFieldTest, RecordThatCannotHoldTheCopyIsWarnedAndLosesTheValue) {
    // A memo counts as a 14-byte pointer, so emptying it frees too little room
    // for a 440-byte copy: 4 + 3570 + 440 passes 4000 with or without it.
    const std::string big(220, 'b');
    DatabasePair p(WideTable("memo", WideRow(1, big) + WideRow(2, "small") + WideRow(3, big)),
                   WideTable("text(255)", ""));
    db::TableDef working = p.Working.TableDefs()["T"];
    db::Field field = working.Fields()["V"];
    ui_.Answer(ui::kOK).Answer(ui::kOK);
    EXPECT_TRUE(AlterField(field, p.Template.TableDefs()["T"].Fields()["V"], working));

    const std::string warning =
        "Не удается корректно увеличить размер поля из-за ограничения на "
        "длину содержащихся в записи данных.\n\nВ поле [V] значение '" +
        big + "' не будет сохранено.";
    ASSERT_EQ(ui_.Messages.size(), 2u);
    for (const auto& m : ui_.Messages) {
        EXPECT_EQ(m.Text, warning);
        EXPECT_EQ(m.IconKind, ui::Icon::Exclamation);
        EXPECT_EQ(m.ButtonSet, ui::Buttons::OK);
    }
    EXPECT_EQ(TableRows(p.Working, "T", "ID, V", "ID"), (Rows{"1|NULL", "2|small", "3|NULL"}));
}

TEST_F(AlterFieldTest, RequiredOldFieldGetsNoRetry) {
    const std::string v(200, 'a');
    DatabasePair p(WideTable("text(200) required", WideRow(1, v)), WideTable("text(255)", ""));
    db::TableDef working = p.Working.TableDefs()["T"];
    db::Field field = working.Fields()["V"];
    ui_.Answer(ui::kOK);
    EXPECT_TRUE(AlterField(field, p.Template.TableDefs()["T"].Fields()["V"], working));
    ASSERT_EQ(ui_.Messages.size(), 1u);
    EXPECT_NE(ui_.Messages[0].Text.find("значение '" + v + "'"), std::string::npos);
    EXPECT_EQ(TableRows(p.Working, "T", "ID, V", "ID"), Rows{"1|NULL"});
}

// Among many records carried over together, each one the new field's rule
// refuses is reported on its own and loses its value; the others keep theirs.
TEST_F(AlterFieldTest, RefusedRecordsAreReportedOneByOneAmongMany) {
    const std::vector<int> refused{1, 256, 257, 599};
    std::string rows;
    Rows expected;
    for (int i = 1; i <= 600; ++i) {
        const bool bad = std::find(refused.begin(), refused.end(), i) != refused.end();
        const std::string v = i % 50 == 0 ? "null" : bad ? "13" : std::to_string(i + 1000);
        rows += " row " + std::to_string(i) + " " + v + "\n";
        expected.push_back(std::to_string(i) + "|" + (v == "null" || bad ? "NULL" : v));
    }
    DatabasePair p("table T\n field ID long\n field V text(20)\n" + rows,
                   "table T\n field ID long\n field V long rule=\"<> 13\" ruletext=\"not 13\"\n");
    db::TableDef working = p.Working.TableDefs()["T"];
    db::Field field = working.Fields()["V"];
    for (size_t i = 0; i < refused.size(); ++i) ui_.Answer(ui::kYes);
    EXPECT_TRUE(AlterField(field, p.Template.TableDefs()["T"].Fields()["V"], working));
    ASSERT_EQ(ui_.Messages.size(), refused.size());
    for (const auto& m : ui_.Messages)
        EXPECT_NE(m.Text.find("not 13"), std::string::npos) << m.Text;
    EXPECT_EQ(TableRows(p.Working, "T", "ID, V", "ID"), expected);
}

// A value the new field's own rule refuses ('' where no zero length is
// allowed) is reported record by record, as any other refused update, and
// the report names the field as the user knows it, not the replacement's
// temporary name.
TEST_F(AlterFieldTest, ARefusedValueIsReportedUnderTheFieldsOwnName) {
    DatabasePair p(
        "table T\n field ID long\n field Марка memo zerolength\n row 1 ''\n row 2 "
        "Лада\n row 3 ''\n",
        "table T\n field ID long\n field Марка text(10)\n");
    db::TableDef working = p.Working.TableDefs()["T"];
    db::Field field = working.Fields()["Марка"];
    ui_.Answer(ui::kYes).Answer(ui::kYes);
    EXPECT_TRUE(AlterField(field, p.Template.TableDefs()["T"].Fields()["Марка"], working));
    ASSERT_EQ(ui_.Messages.size(), 2u);
    for (const auto& m : ui_.Messages)
        EXPECT_EQ(m.Text,
                  "Ошибка 3315:\nField 'T.Марка' cannot be a zero-length string.\n\n"
                  "Продолжать выполнение программы?");
    EXPECT_EQ(TableRows(p.Working, "T", "ID, Марка", "ID"), (Rows{"1|NULL", "2|Лада", "3|NULL"}));
}

TEST_F(AlterFieldTest, UnchangedDefinitionIsUpdatedInPlace) {
    DatabasePair p("table T\n field ID long\n field V text(10) desc=a\n row 1 x\n",
                   "table T\n field ID long\n field V text(10) desc=b\n");
    db::TableDef working = p.Working.TableDefs()["T"];
    db::Field field = working.Fields()["V"];
    const db::Field before = field;
    EXPECT_TRUE(AlterField(field, p.Template.TableDefs()["T"].Fields()["V"], working));
    EXPECT_EQ(field.Impl(), before.Impl());  // the same field, not a replacement
    EXPECT_EQ(FieldNames(working), "ID V");
}

TEST_F(AlterFieldTest, DeleteOldFieldsRemovesFieldsAndTheIndexesHoldingThem) {
    DatabasePair p(
        "table T\n field ID long\n field Old text(5)\n field Both long\n"
        " field Held long\n index ByHeld on Held ID\n index ByID on ID\n row 1 a 2 3\n",
        "table T\n field ID long\n field Both long\n");
    db::TableDef working = p.Working.TableDefs()["T"];
    EXPECT_EQ(DeleteOldFields(working, p.Template.TableDefs()["T"]), 2);
    p.Reopen();
    const db::TableDef after = p.Working.TableDefs()["T"];
    EXPECT_EQ(FieldNames(after), "ID Both");
    EXPECT_FALSE(db::IndexExists("ByHeld", after));
    EXPECT_TRUE(db::IndexExists("ByID", after));
    EXPECT_EQ(TableRows(p.Working, "T", "*", "ID"), Rows{"1|2"});
    EXPECT_TRUE(ui_.Messages.empty());
}

TEST_F(AlterFieldTest, DeleteFieldIndexesMatchesTheNameExactly) {
    DatabasePair p(
        "table T\n field ID long\n field V long\n index A on V\n index B on ID V\n"
        " index C on ID\n",
        "table T\n field ID long\n");
    db::TableDef working = p.Working.TableDefs()["T"];
    DeleteFieldIndexes(working, "v");
    EXPECT_EQ(working.Indexes().Count(), 3);
    DeleteFieldIndexes(working, "V");
    EXPECT_EQ(working.Indexes().Count(), 1);
    EXPECT_TRUE(db::IndexExists("C", working));
}

// Several replacements in one table: together in one pass of the table where
// nothing can refuse a value (the fields keep their places in SQLite's
// column order), one by one otherwise (a replaced field then moves to the
// end), with the same values and messages either way.
struct OnePassCase {
    const char* Label;
    const char* Working;   // table T's description with its rows
    const char* Template;  // table T in the template
    int Answers;           // messages expected (each answered Yes)
    Rows Expected;         // SELECT * FROM T ORDER BY ID
};

void PrintTo(const OnePassCase& c, std::ostream* os) {
    *os << c.Label;
}

class OnePassTest : public AlterFieldTest, public ::testing::WithParamInterface<OnePassCase> {};

TEST_P(OnePassTest, ReplacesTheFieldsOfATableWithTheSameOutcome) {
    const OnePassCase& c = GetParam();
    DatabasePair p(c.Working, c.Template);
    db::TableDef working = p.Working.TableDefs()["T"];
    for (int i = 0; i < c.Answers; ++i) ui_.Answer(ui::kYes);
    SyncFields(working, p.Template.TableDefs()["T"]);
    EXPECT_EQ(ui_.Messages.size(), static_cast<size_t>(c.Answers)) << c.Label;
    p.Reopen();
    const db::TableDef after = p.Working.TableDefs()["T"];
    const db::TableDef templateTable = p.Template.TableDefs()["T"];
    for (int i = 0; i < templateTable.Fields().Count(); ++i) {
        const std::string name = templateTable.Fields()[i].Name();
        EXPECT_EQ(FieldSummary(after.Fields()[name]), FieldSummary(templateTable.Fields()[name]))
            << c.Label;
    }
    EXPECT_EQ(TableRows(p.Working, "T", "*", "ID"), c.Expected) << c.Label;
    // A second run finds nothing to change.
    db::TableDef again = p.Working.TableDefs()["T"];
    EXPECT_EQ(SyncFields(again, p.Template.TableDefs()["T"]), 0) << c.Label;
}

constexpr const char* kThreeFields =
    "table T\n field ID long\n field A text(20)\n field B text(20)\n field C double\n"
    " field W text(5)\n"
    " row 1 12abc 'строка x' 2.5 w\n row 2 null y null v\n";

const OnePassCase kOnePass[] = {
    {"three fields together",
     kThreeFields,
     "table T\n field ID long\n field A long\n field B text(40)\n field C currency\n"
     " field W text(5)\n field N text(5)\n",
     0,
     {"1|12|строка x|2.5|w|NULL", "2|NULL|y|NULL|v|NULL"}},
    {"a value refused: the fields one by one, the refusing one moves to the end",
     "table T\n field ID long\n field A text(20)\n field B text(20)\n field C text(30) zerolength\n"
     " field W text(5)\n row 1 12abc x '' w\n row 2 null y null v\n",
     "table T\n field ID long\n field A long\n field B text(40)\n field C text(20)\n"
     " field W text(5)\n field N text(5)\n",
     1,
     {"1|12|x|w|NULL|NULL", "2|NULL|y|v|NULL|NULL"}},
    {"a field held by an index: one by one",
     "table T\n field ID long\n field A text(20)\n field B text(20)\n field C double\n"
     " field W text(5)\n index ByA on A\n row 1 12abc 'строка x' 2.5 w\n row 2 null y null v\n",
     "table T\n field ID long\n field A long\n field B text(40)\n field C currency\n"
     " field W text(5)\n field N text(5)\n",
     0,
     {"1|строка x|2.5|w|12|NULL", "2|y|NULL|v|NULL|NULL"}},
    {"an index with a condition on another field: together",
     "table T\n field ID long\n field A text(20)\n field B text(20)\n field C double\n"
     " field W text(5)\n index ByW unique ignorenulls on W\n"
     " row 1 12abc 'строка x' 2.5 w\n row 2 null y null v\n",
     "table T\n field ID long\n field A long\n field B text(40)\n field C currency\n"
     " field W text(5)\n field N text(5)\n",
     0,
     {"1|12|строка x|2.5|w|NULL", "2|NULL|y|NULL|v|NULL"}},
    {"a table rule: one by one, each to the end",
     "table T\n validation \"[ID] > 0\" \"positive\"\n field ID long\n field A text(20)\n"
     " field B text(20)\n field C double\n field W text(5)\n"
     " row 1 12abc 'строка x' 2.5 w\n row 2 null y null v\n",
     "table T\n field ID long\n field A long\n field B text(40)\n field C currency\n"
     " field W text(5)\n field N text(5)\n",
     0,
     {"1|w|12|строка x|2.5|NULL", "2|v|NULL|y|NULL|NULL"}},
    // Records older than the field read an empty value, not its new default.
    {"a field added after its records gets a default",
     "table T\n field ID long\n row 1\n row 2\ntable T\n field A text(20)\n",
     "table T\n field ID long\n field A long default=5\n",
     0,
     {"1|NULL", "2|NULL"}},
};

INSTANTIATE_TEST_SUITE_P(Tables, OnePassTest, ::testing::ValuesIn(kOnePass));

}  // namespace
}  // namespace su::sync
