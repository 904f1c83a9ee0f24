// SyncFields: new fields with the template's definition, and in-place updates
// of exactly the properties that are compared.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "sync/FieldOperations.h"
#include "tests/support/Fixture.h"
#include "ui/MessageShowing.h"
#include "ui/ScriptedUi.h"
#include "util/RunSettings.h"

namespace su::sync {
namespace {

using test::DatabasePair;
using test::FieldSummary;
using test::TableRows;

std::string Table(const std::string& fieldLines, const std::string& rows = "") {
    return "table T\n field ID long\n" + fieldLines + rows;
}

class SyncFieldsTest : public ::testing::Test {
  protected:
    void SetUp() override { ui::ResetProgress(); }
    ui::ScriptedUi ui_;
};

TEST_F(SyncFieldsTest, NewFieldsTakeTheTemplateDefinitionAndNamedProperties) {
    DatabasePair p(Table("", " row 1\n row 2\n"),
                   Table(" field Code text(10) required zerolength default='\"A\"' rule=\"<>'X'\""
                         " ruletext=\"no X\" desc=\"Код\" unicode\n"
                         " field Counter long auto\n"
                         " field Amount currency desc=\"Сумма\" prop:Format=\"0.00\"\n"
                         " field Flag boolean unicode=false\n"
                         " field Other text(5) required\n"));
    db::TableDef working = p.Working.TableDefs()["T"];
    const db::TableDef templateTable = p.Template.TableDefs()["T"];

    EXPECT_EQ(SyncFields(working, templateTable), 5);

    for (const char* name : {"ID", "Code", "Counter", "Flag", "Other"})
        EXPECT_EQ(FieldSummary(working.Fields()[name]), FieldSummary(templateTable.Fields()[name]));
    // Only "Description" and "UnicodeCompression" are copied.
    std::string amount = FieldSummary(templateTable.Fields()["Amount"]);
    amount.erase(amount.find(" Format="));
    EXPECT_EQ(FieldSummary(working.Fields()["Amount"]), amount);
    // The required field with a default is filled; the one without stays empty.
    EXPECT_EQ(TableRows(p.Working, "T", "ID, Code, Other", "ID"),
              (std::vector<std::string>{"1|A|NULL", "2|A|NULL"}));
    EXPECT_TRUE(ui_.Messages.empty());
}

struct InPlaceCase {
    const char* Label;
    const char* WorkingField;
    const char* TemplateField;
    bool Changed;  // counted, and the working field equals the template's afterwards
};

void PrintTo(const InPlaceCase& c, std::ostream* os) {
    *os << c.Label;
}

class InPlaceTest : public SyncFieldsTest, public ::testing::WithParamInterface<InPlaceCase> {};

TEST_P(InPlaceTest, ComparesOnlyTheListedProperties) {
    const InPlaceCase& c = GetParam();
    DatabasePair p(Table(std::string(" field V ") + c.WorkingField + "\n", " row 1 -\n"),
                   Table(std::string(" field V ") + c.TemplateField + "\n"));
    db::TableDef working = p.Working.TableDefs()["T"];
    const db::TableDef templateTable = p.Template.TableDefs()["T"];
    const std::string before = FieldSummary(working.Fields()["V"]);

    EXPECT_EQ(SyncFields(working, templateTable), c.Changed ? 1 : 0) << c.Label;

    p.Reopen();  // what is in the file, not in the handle
    const std::string after = FieldSummary(p.Working.TableDefs()["T"].Fields()["V"]);
    if (c.Changed)
        EXPECT_EQ(after, FieldSummary(p.Template.TableDefs()["T"].Fields()["V"])) << c.Label;
    else
        EXPECT_EQ(after, before) << c.Label;
}

const InPlaceCase kInPlace[] = {
    {"description differs", "text(10) desc=old", "text(10) desc=new", true},
    {"description only in template", "text(10)", "text(10) desc=new", true},
    {"description only in working stays", "text(10) desc=mine", "text(10)", false},
    {"display format is not compared", "long prop:Format=0", "long prop:Format=0.00", false},
    {"numeric zero length ignored", "long", "long zerolength", false},
    {"numeric unicode compression ignored", "long unicode=false", "long unicode", false},
    {"text zero length compared", "text(10)", "text(10) zerolength", true},
    {"text unicode compression compared", "text(10) unicode=false", "text(10) unicode", true},
    {"memo zero length compared", "memo", "memo zerolength", true},
    {"default value", "long default=0", "long default=1", true},
    {"validation rule, exact text", "long rule=\">0\"", "long rule=\"> 0\"", true},
    {"validation text, exact text", "long ruletext=a", "long ruletext=A", true},
    {"required without default fills nothing", "text(10)", "text(10) required", true},
    {"position", "long pos=1", "long pos=4", true},
    {"nothing differs", "text(10) desc=same unicode", "text(10) desc=same unicode", false},
};

INSTANTIATE_TEST_SUITE_P(Rows, InPlaceTest, ::testing::ValuesIn(kInPlace));

TEST_F(SyncFieldsTest, NewlyRequiredFieldIsFilledWithItsQuotedDefault) {
    struct Case {
        const char* TemplateField;
        std::vector<std::string> Expected;
    };
    const Case cases[] = {
        {"text(10) required default='\"N/A\"'", {"1|a", "2|N/A", "3|N/A"}},
        {"text(20) required default='\"N/A\"'", {"1|a", "2|N/A", "3|N/A"}},  // replaced first
        {"text(10) required", {"1|a", "2|NULL", "3|NULL"}},
        {"long required default=5", {"1|0", "2|5", "3|5"}},  // "a" has no leading number
        // What a new record gets: an expression's value, a literal's own quotes.
        {"long required default=2*3", {"1|0", "2|6", "3|6"}},
        {"text(10) required default='\"say \"\"hi\"\"\"'", {"1|a", "2|say \"hi\"", "3|say \"hi\""}},
    };
    for (const Case& c : cases) {
        DatabasePair p(Table(" field V text(10)\n", " row 1 a\n row 2 null\n row 3 null\n"),
                       Table(std::string(" field V ") + c.TemplateField + "\n"));
        db::TableDef working = p.Working.TableDefs()["T"];
        SyncFields(working, p.Template.TableDefs()["T"]);
        EXPECT_EQ(TableRows(p.Working, "T", "ID, V", "ID"), c.Expected) << c.TemplateField;
    }
    EXPECT_TRUE(ui_.Messages.empty());
}

TEST_F(SyncFieldsTest, AlreadyRequiredFieldIsNotFilled) {
    // Setting Required leaves the stored empty value as it is.
    DatabasePair p(Table(" field V text(10)\n", " row 1 null\n"),
                   Table(" field V text(10) required default='\"N/A\"'\n"));
    db::TableDef working = p.Working.TableDefs()["T"];
    working.Fields()["V"].SetRequired(true);
    EXPECT_EQ(SyncFields(working, p.Template.TableDefs()["T"]), 1);  // the default changed
    EXPECT_EQ(TableRows(p.Working, "T", "ID, V", "ID"), std::vector<std::string>{"1|NULL"});
}

// A filled value that a rule of the table refuses (the file's relation, a
// unique index, a validation rule, the size, the type): the fill is undone
// whole, the field stays not required with its empty values, the user is
// told once and the run goes on, not complete.
TEST_F(SyncFieldsTest, AFillTheTablesRulesRefuseLeavesTheFieldNotRequired) {
    struct Case {
        const char* Label;
        const char* WorkingField;
        const char* TemplateField;
        const char* Extra;  // more of the working file
        const char* Refusal;
        const char* TemplateExtra = "";  // more of the template
    };
    const Case cases[] = {
        {"relation", "long", "long required default=0",
         "table P\n field ID long\n index PrimaryKey primary unique required on ID\n row 7\n"
         "relation PT P T on ID=V\n",
         "related record is required"},
        {"unique index", "long", "long required default=5", "table T\n index U unique on V\n",
         "duplicate"},
        {"validation rule", "long rule=\"<>5 Or Is Null\"",
         "long required default=5 rule=\"<>5 Or Is Null\"", "", "validation rule"},
        {"size", "text(3)", "text(3) required default='\"долгий\"'", "", "too small"},
        {"type", "long", "long required default='\"N/A\"'", "", "conversion"},
        // The key comes with the template, after the fill: its repair would
        // delete the filled records but one.
        {"the template's unique index", "long", "long required default=5", "",
         "в индексе U шаблона", "table T\n index U unique on V\n"},
        {"the template's primary key", "text(10)", "text(10) required default='\"нет\"'", "",
         "в индексе PK шаблона", "table T\n index PK primary unique required on V\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        DatabasePair p(Table(std::string(" field V ") + c.WorkingField + "\n",
                             " row 1 7\n row 2 null\n row 3 null\n") +
                           c.Extra,
                       Table(std::string(" field V ") + c.TemplateField + "\n") + c.TemplateExtra);
        db::TableDef working = p.Working.TableDefs()["T"];
        Settings().IsComplete = true;
        ui_.Messages.clear();
        ui_.Answer(ui::kOK);
        SyncFields(working, p.Template.TableDefs()["T"]);
        ASSERT_EQ(ui_.Messages.size(), 1u);
        const std::string& text = ui_.Messages[0].Text;
        EXPECT_EQ(text.rfind("Не удается установить условие 'Не пустое' у поля T.V: значение по "
                             "умолчанию ",
                             0),
                  0u)
            << text;
        EXPECT_NE(text.find(c.Refusal), std::string::npos) << text;
        EXPECT_NE(text.find("Поле оставлено необязательным"), std::string::npos) << text;
        EXPECT_EQ(ui_.Messages[0].IconKind, ui::Icon::Exclamation);
        EXPECT_FALSE(Settings().IsComplete);
        p.Reopen();
        EXPECT_FALSE(p.Working.TableDefs()["T"].Fields()["V"].Required());
        EXPECT_EQ(TableRows(p.Working, "T", "ID, V", "ID"),
                  (std::vector<std::string>{"1|7", "2|NULL", "3|NULL"}));
    }
    Settings().IsComplete = true;
}

// Where the template's key still tells the filled records apart (another
// field of it differs), or the key has no field the fill writes, the fill
// is made.
TEST_F(SyncFieldsTest, AFillUnderAKeyThatStillTellsRecordsApartIsMade) {
    for (const char* key : {"index U unique on V ID\n", "index U unique on ID\n"}) {
        SCOPED_TRACE(key);
        DatabasePair p(Table(" field V long\n", " row 1 7\n row 2 null\n row 3 null\n"),
                       Table(" field V long required default=5\n") + "table T\n " + key);
        db::TableDef working = p.Working.TableDefs()["T"];
        Settings().IsComplete = true;
        ui_.Messages.clear();
        SyncFields(working, p.Template.TableDefs()["T"]);
        EXPECT_TRUE(ui_.Messages.empty());
        EXPECT_TRUE(Settings().IsComplete);
        p.Reopen();
        EXPECT_TRUE(p.Working.TableDefs()["T"].Fields()["V"].Required());
        EXPECT_EQ(TableRows(p.Working, "T", "ID, V", "ID"),
                  (std::vector<std::string>{"1|7", "2|5", "3|5"}));
    }
}

}  // namespace
}  // namespace su::sync
