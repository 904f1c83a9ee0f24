// The table level and the two stages: old tables deleted (system tables left
// alone, hidden ones not), new tables created from their placeholder, both
// databases reopened after every template table, the abort between tables,
// and a working database several template versions behind.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/Describe.h"
#include "db/ObjectHelpers.h"
#include "sync/TableDefOperations.h"
#include "tests/support/Fixture.h"
#include "ui/MessageShowing.h"
#include "ui/ScriptedUi.h"
#include "util/RunSettings.h"

namespace su::sync {
namespace {

using test::DatabasePair;
using test::FieldNames;
using test::FieldSummary;
using test::TableRows;
using Rows = std::vector<std::string>;

// Names of the user tables, in collection order.
std::vector<std::string> UserTables(const db::Database& db) {
    std::vector<std::string> names;
    const db::TableDefs tables = db.TableDefs();
    for (int i = 0; i < tables.Count(); ++i)
        if (db::IsUserTable(tables[i])) names.push_back(tables[i].Name());
    return names;
}

int SystemTableCount(const db::Database& db) {
    int n = 0;
    const db::TableDefs tables = db.TableDefs();
    for (int i = 0; i < tables.Count(); ++i) n += db::IsUserTable(tables[i]) ? 0 : 1;
    return n;
}

class TablesTest : public ::testing::Test {
  protected:
    void SetUp() override { ui::ResetProgress(); }
    ui::ScriptedUi ui_;
};

TEST_F(TablesTest, DeleteOldTablesKeepsSystemTablesAndDeletesHiddenOnes) {
    DatabasePair p(
        "table Both\n field ID long\n field Gone text(5)\n row 1 x\n"
        "table OnlyWork\n field ID long\n row 1\n"
        "table Secret hidden\n field ID long\n",
        "table Both\n field ID long\n");
    const int systemTables = SystemTableCount(p.Working);

    EXPECT_EQ(DeleteOldTables(p.Working, p.Template), 3);  // two deleted, one with a field less

    p.Reopen();
    EXPECT_EQ(UserTables(p.Working), std::vector<std::string>{"Both"});
    EXPECT_EQ(SystemTableCount(p.Working), systemTables);
    EXPECT_EQ(FieldNames(p.Working.TableDefs()["Both"]), "ID");
    EXPECT_EQ(TableRows(p.Working, "Both"), Rows{"1"});
    EXPECT_EQ(ui_.Titles.back(), "Удаляются старые таблицы");
}

TEST_F(TablesTest, SyncTablesCreatesTemplateTablesCompletely) {
    const std::string newTable =
        "table Fresh hidden\n"
        " validation \"[Low] <= [High]\" \"Low above high\"\n"
        " field ID long auto\n"
        " field Name text(40) required desc=\"Имя\"\n"
        " field Low long default=0\n"
        " field High long\n"
        " index PrimaryKey primary unique required on ID\n"
        " index ByName unique on Name -Low\n";
    DatabasePair p("table Old\n field ID long\n row 1\n",
                   "table Old\n field ID long\n field Added text(5)\n" + newTable);

    EXPECT_EQ(SyncTables(p.Working, p.Template), 2);

    p.Reopen();
    const db::TableDef fresh = p.Working.TableDefs()["Fresh"];
    const db::TableDef model = p.Template.TableDefs()["Fresh"];
    EXPECT_EQ(fresh.Attributes() & db::dbHiddenObject, db::dbHiddenObject);
    EXPECT_EQ(fresh.ValidationRule(), model.ValidationRule());
    EXPECT_EQ(fresh.ValidationText(), model.ValidationText());
    EXPECT_EQ(FieldNames(fresh), "ID Name Low High");  // no placeholder left
    for (const char* name : {"ID", "Name", "Low", "High"})
        EXPECT_EQ(FieldSummary(fresh.Fields()[name]), FieldSummary(model.Fields()[name]));
    EXPECT_TRUE(db::IndexExists("PrimaryKey", fresh));
    EXPECT_TRUE(db::IndexExists("ByName", fresh));
    EXPECT_TRUE(TableRows(p.Working, "Fresh").empty());
    EXPECT_EQ(FieldNames(p.Working.TableDefs()["Old"]), "ID Added");
    EXPECT_EQ(TableRows(p.Working, "Old"), Rows{"1|NULL"});
    EXPECT_EQ(ui_.Titles.back(), "Обновляются таблицы");
}

TEST_F(TablesTest, FieldHeldByAnIndexGetsItsIndexBackInTheSameTable) {
    DatabasePair p(
        "table T\n field ID long\n field V text(10)\n index ByV unique on V\n"
        " row 1 b\n row 2 a\n",
        "table T\n field ID long\n field V text(30)\n index ByV unique on V\n");
    SyncTables(p.Working, p.Template);
    p.Reopen();
    const db::TableDef t = p.Working.TableDefs()["T"];
    EXPECT_EQ(t.Fields()["V"].Size(), 30);
    ASSERT_TRUE(db::IndexExists("ByV", t));
    EXPECT_TRUE(t.Indexes()["ByV"].Unique());
    EXPECT_EQ(TableRows(p.Working, "T", "ID, V", "ID"), (Rows{"1|b", "2|a"}));
}

// Both handles are replaced after every template table, system tables
// included; the check for an abort comes after each reopening.
TEST_F(TablesTest, ReopensBothDatabasesAfterEveryTemplateTable) {
    for (const char* templateTables : {"table A\n field X long\ntable B\n field X long\n", ""}) {
        DatabasePair p("table A\n field X long\n", std::string(templateTables));
        const int templateCount = p.Template.TableDefs().Count();
        std::vector<std::shared_ptr<void>> seen;  // kept, so no address is reused
        std::set<const void*> working, templ;
        auto note = [&] {
            if (working.insert(p.Working.Impl().get()).second) seen.push_back(p.Working.Impl());
            if (templ.insert(p.Template.Impl().get()).second) seen.push_back(p.Template.Impl());
        };
        note();
        ui_.OnDoEvents = note;
        const db::Database firstWorking = p.Working;
        SyncTables(p.Working, p.Template);
        ui_.OnDoEvents = nullptr;

        EXPECT_EQ(working.size(), static_cast<size_t>(templateCount) + 1) << templateTables;
        EXPECT_EQ(templ.size(), static_cast<size_t>(templateCount) + 1) << templateTables;
        EXPECT_FALSE(db::IsObjectOpen(firstWorking));  // closed by the first reopening
        EXPECT_TRUE(db::IsObjectOpen(p.Working));
    }
}

TEST_F(TablesTest, AbortBetweenTwoTablesKeepsWhatWasDone) {
    DatabasePair p(
        "table A\n field X long\ntable B\n field X long\n",
        "table A\n field X long\n field Y long\ntable B\n field X long\n field Y long\n");
    // The abort request arrives while the first user table is being finished.
    ui_.OnDoEvents = [&] {
        if (!ui_.Details.empty() && ui_.Details.back() == "A") ui_.SetIsAbort(true);
    };
    ui_.Answer(ui::kYes);  // "Прервать обновление?"
    try {
        SyncTables(p.Working, p.Template);
        FAIL() << "the abort did not stop the stage";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.Number(), kAbort);
    }
    ui_.OnDoEvents = nullptr;
    p.Reopen();
    EXPECT_EQ(FieldNames(p.Working.TableDefs()["A"]), "X Y");
    EXPECT_EQ(FieldNames(p.Working.TableDefs()["B"]), "X");
    EXPECT_EQ(ui_.MessageTexts(), std::vector<std::string>{"Прервать обновление?"});
}

// The working file's own query named like a table the template brings: the
// table is made, the query moves to the first name neither file uses, keeps
// its text, and the user is told (the run is then not complete).
TEST_F(TablesTest, QueryNamedLikeANewTableMovesAsideAndTheTableIsMade) {
    DatabasePair p(
        "table Продажи\n field ID long\n field Сумма double\n row 1 5\n"
        "table Итоги_1\n field ID long\n"
        "query Итоги SELECT Sum(Сумма) AS s FROM Продажи\n",
        "table Продажи\n field ID long\n field Сумма double\n"
        "table Итоги\n field ID long\n field Год long\n"
        "table Итоги_2\n field ID long\n");
    const std::string text = p.Working.QueryDefs()["Итоги"].SQL();
    ui_.Answer(ui::kOK);
    Settings().IsComplete = true;

    SyncTables(p.Working, p.Template);

    p.Reopen();
    EXPECT_EQ(FieldNames(p.Working.TableDefs()["Итоги"]), "ID Год");
    EXPECT_FALSE(db::QueryDefExists("Итоги", p.Working));
    ASSERT_TRUE(db::QueryDefExists("Итоги_3", p.Working));
    EXPECT_EQ(p.Working.QueryDefs()["Итоги_3"].SQL(), text);
    EXPECT_EQ(test::QueryRows(p.Working, "SELECT s FROM [Итоги_3]"), Rows{"5"});
    EXPECT_EQ(ui_.MessageTexts(),
              Rows{"В рабочей базе есть запрос Итоги, а в новой версии базы так называется "
                   "таблица. Запрос переименован в Итоги_3, его текст не изменен; проверьте, что "
                   "на него ссылается."});
    EXPECT_FALSE(Settings().IsComplete);
}

// An error met in one table's fields (here while its second field is being
// added) is reported and ends that table's work alone: the next table is
// still brought in line, the stage's progress stays at its own level, and
// the run is no longer complete.
TEST_F(TablesTest, AnErrorInOneTableEndsThatTableNotTheStage) {
    DatabasePair p("table A\n field X long\ntable B\n field X long\n",
                   "table A\n field X long\n field Y long\n field Z long\n"
                   "table B\n field X long\n field Y long\n");
    bool fired = false;
    ui_.OnDoEvents = [&] {
        if (fired || ui_.Details.empty() || ui_.Details.back() != "A") return;
        fired = true;
        throw EngineError(kInvalidName, "The name is not valid.");
    };
    ui_.Answer(ui::kYes);  // go on after the report
    Settings().IsComplete = true;
    const int16_t level = ui::Progress().CurrentLevel;

    EXPECT_NO_THROW(SyncTables(p.Working, p.Template));
    ui_.OnDoEvents = nullptr;

    EXPECT_EQ(ui::Progress().CurrentLevel, level);
    ASSERT_EQ(ui_.Messages.size(), 1U);
    EXPECT_EQ(ui_.Messages[0].Text.rfind("Ошибка 3125:", 0), 0U) << ui_.Messages[0].Text;
    EXPECT_FALSE(Settings().IsComplete);
    p.Reopen();
    EXPECT_EQ(FieldNames(p.Working.TableDefs()["B"]), "X Y");
}

// A damaged database still leaves the stage at once: the update run's
// recovery decides what comes next.
TEST_F(TablesTest, DamageInOneTableStillEndsTheStage) {
    DatabasePair p("table A\n field X long\ntable B\n field X long\n",
                   "table A\n field X long\n field Y long\ntable B\n field X long\n"
                   " field Y long\n");
    ui_.OnDoEvents = [&] {
        if (!ui_.Details.empty() && ui_.Details.back() == "A")
            throw EngineError(kCannotReadStructure, "damaged");
    };
    try {
        SyncTables(p.Working, p.Template);
        FAIL() << "the damage did not end the stage";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.Number(), kCannotReadStructure);
    }
    ui_.OnDoEvents = nullptr;
    EXPECT_TRUE(ui_.Messages.empty());
}

// The stages' 12 units: old relations 1, old tables 1, tables 8, relations 1,
// query definitions 1; stage 1 leaves the range open for stage 2.
TEST_F(TablesTest, StagesMoveTheBarByTheirWeights) {
    DatabasePair p("table A\n field X long\ntable Old\n field X long\n",
                   "table A\n field X long\n field Y long\ntable B\n field X long\n");
    ui::ShowProgressWindow();  // the base level: 0 to 100 %
    const double unit = 100.0 / 12;
    const ui::ProgressLevel& stage = ui::Progress().ProgressLevels[1];
    std::vector<double> deleting, updating;  // units done of the stage range, per stage title
    ui_.OnDoEvents = [&] {
        if (ui_.Titles.empty() || ui::Progress().CurrentLevel < 2) return;
        if (ui_.Titles.back() == "Удаляются старые таблицы") deleting.push_back(stage.StepsDone);
        if (ui_.Titles.back() == "Обновляются таблицы") updating.push_back(stage.StepsDone);
    };

    RemoveOldStructure(p.Working, p.Template);
    EXPECT_EQ(ui::Progress().CurrentLevel, 1);  // left open for stage 2
    EXPECT_NEAR(stage.StepSize, unit, 1e-9);
    EXPECT_EQ(stage.StepsDone, 2);
    EXPECT_EQ(stage.StepWeight, 8);
    EXPECT_NEAR(ui::Progress().CurrentProgress, 2 * unit, 1e-9);
    AddNewStructure(p.Working, p.Template);
    ui_.OnDoEvents = nullptr;

    EXPECT_EQ(ui::Progress().CurrentLevel, 0);
    EXPECT_NEAR(ui::Progress().CurrentProgress, 100.0, 1e-9);
    EXPECT_EQ(stage.StepsDone, 11);  // 1 + 1 + 8 + 1 when the last step began
    EXPECT_EQ(stage.StepWeight, 1);
    ASSERT_FALSE(deleting.empty());
    ASSERT_FALSE(updating.empty());
    EXPECT_EQ(deleting.front(), 1);
    EXPECT_EQ(updating.front(), 2);
    for (size_t i = 1; i < ui_.Progress.size(); ++i) {
        EXPECT_GE(ui_.Progress[i] + 1e-9, ui_.Progress[i - 1]) << "the bar went back at " << i;
    }
}

// A working database several template versions behind ends with the
// template's tables and fields, and its values carried over.
TEST_F(TablesTest, BothStagesBringAnOldDatabaseUpToDate) {
    DatabasePair p(
        "table Customers\n"
        " field ID long\n"
        " field Name text(20) desc=\"Имя\"\n"
        " field Phone text(10)\n"
        " field Born text(20)\n"
        " field Score text(10)\n"
        " field Fax text(10)\n"
        " index PrimaryKey primary unique required on ID\n"
        " row 1 'Анна Петрова' 12345 1970-05-01 17 f\n"
        " row 2 'Bob' null garbage 12abc null\n"
        "table Retired\n field ID long\n row 1\n",
        "table Customers\n"
        " field ID long\n"
        " field Name text(50) desc=\"Имя клиента\"\n"
        " field Phone text(4)\n"
        " field Born date\n"
        " field Score integer required\n"
        " field Status text(10) required default='\"N/A\"'\n"
        " index PrimaryKey primary unique required on ID\n"
        "table Orders\n field ID long auto\n field Customer long\n"
        " index PrimaryKey primary unique required on ID\n");
    RemoveOldStructure(p.Working, p.Template);
    AddNewStructure(p.Working, p.Template);
    EXPECT_EQ(ui::Progress().CurrentLevel, 0);  // stage 2 closed the range stage 1 opened

    p.Reopen();
    EXPECT_EQ(UserTables(p.Working), UserTables(p.Template));
    for (const std::string& table : UserTables(p.Template)) {
        const db::TableDef w = p.Working.TableDefs()[table];
        const db::TableDef t = p.Template.TableDefs()[table];
        ASSERT_EQ(FieldNames(w), FieldNames(t)) << table;
        for (int i = 0; i < t.Fields().Count(); ++i)
            EXPECT_EQ(FieldSummary(w.Fields()[i]), FieldSummary(t.Fields()[i])) << table;
    }
    EXPECT_EQ(TableRows(p.Working, "Customers", "*", "ID"),
              (Rows{"1|Анна Петрова|1234|1970-05-01 00:00:00|17|N/A", "2|Bob|NULL|NULL|12|N/A"}));
    EXPECT_EQ(db::DescribeDatabase(p.Working), db::DescribeDatabase(p.Template));
    EXPECT_TRUE(ui_.Messages.empty());
}

}  // namespace
}  // namespace su::sync
