// Query definitions: created or replaced when the text differs in any way,
// working-only queries kept, a faulty template query reported once, and the
// bounded answer to a name that is taken.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/ObjectHelpers.h"
#include "sync/QueryDefOperations.h"
#include "tests/support/Fixture.h"
#include "ui/MessageShowing.h"
#include "ui/ScriptedUi.h"
#include "util/RunSettings.h"

namespace su::sync {
namespace {

using test::DatabasePair;
using Rows = std::vector<std::string>;

// Name and text of every query, in collection order.
Rows Queries(const db::Database& db) {
    Rows all;
    const db::QueryDefs queries = db.QueryDefs();
    for (int i = 0; i < queries.Count(); ++i)
        all.push_back(queries[i].Name() + ": " + queries[i].SQL());
    return all;
}

// Both scripts start with this table, so the queries that select from T find the same fields on
// either side.
const std::string kTable = "table T\n field ID long\n field Name text(10)\n row 1 a\n";

// Puts the progress state and the completion flag back around each test, since a reported query
// leaves the flag false for whatever runs next.
class QueriesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ui::ResetProgress();
        Settings().IsComplete = true;
    }
    void TearDown() override { Settings().IsComplete = true; }
    ui::ScriptedUi ui_;
};

TEST_F(QueriesTest, CreatesMissingReplacesChangedAndKeepsTheRest) {
    DatabasePair p(kTable +
                       "query Same SELECT ID FROM T\n"
                       "query Cased select ID from T\n"
                       "query Spaced SELECT ID  FROM T\n"
                       "query OwnOnly SELECT Name FROM T\n",
                   kTable +
                       "query Same SELECT ID FROM T\n"
                       "query Cased SELECT ID FROM T\n"
                       "query Spaced SELECT ID FROM T\n"
                       "query Added SELECT Name FROM T WHERE ID = 1\n");

    // Three queries count: Added is missing, Cased differs only in letter case and Spaced only by
    // one blank. Same is equal, and OwnOnly is unknown to the template.
    EXPECT_EQ(SyncQueryDefs(p.Working, p.Template), 3);

    EXPECT_TRUE(ui_.Messages.empty());
    EXPECT_TRUE(Settings().IsComplete);
    EXPECT_EQ(ui_.Titles, Rows{"Обновляются запросы в базе данных"});
    EXPECT_EQ(ui_.Icons, std::vector<int32_t>{105});
    // Each name after its query was handled, between two empty details.
    EXPECT_EQ(ui_.Details, (Rows{"", "Added", "Cased", "Same", "Spaced", ""}));
    p.Reopen();
    EXPECT_EQ(Queries(p.Working), (Rows{"Added: SELECT Name FROM T WHERE ID = 1",
                                        "Cased: SELECT ID FROM T", "OwnOnly: SELECT Name FROM T",
                                        "Same: SELECT ID FROM T", "Spaced: SELECT ID FROM T"}));
}

TEST_F(QueriesTest, EmptyTemplateChangesNothing) {
    DatabasePair p(kTable + "query Own SELECT ID FROM T\n", kTable);
    // Taken before the call, because the stage must leave the progress level as it found it even
    // when there is nothing to do.
    const int16_t level = ui::Progress().CurrentLevel;

    EXPECT_EQ(SyncQueryDefs(p.Working, p.Template), 0);

    EXPECT_EQ(ui::Progress().CurrentLevel, level);
    EXPECT_EQ(ui_.Details, (Rows{"", ""}));
    EXPECT_EQ(Queries(p.Working), Rows{"Own: SELECT ID FROM T"});
}

// The engine refuses faulty text when a definition is created, so the
// template's faulty query is written into its catalogue directly. The old
// working definition is already gone when the new one is refused.
TEST_F(QueriesTest, FaultyTemplateQueryIsReportedOnceAndTheOthersAreDone) {
    DatabasePair p(kTable + "query Broken SELECT ID FROM T\nquery Own SELECT ID FROM T\n",
                   kTable + "query Broken SELECT ID FROM T\nquery Fine SELECT Name FROM T\n");
    // The template file is changed through a connection of its own, opened exclusively, so the
    // pair has to let go of it first. The block closes that connection's scope before the pair
    // opens again.
    p.Close();
    {
        db::Database t = db::DBEngine::OpenDatabase(p.TemplateName, true, false);
        t.Execute(
            "UPDATE MSysQueries SET SQL = 'SELECT ID FROM T WHERE (' WHERE QueryName = 'Broken'");
    }
    p.Open();
    // Secures the premise: if the direct write had not taken effect, the stage would copy a sound
    // query and the test would prove nothing about faulty ones.
    ASSERT_EQ(p.Template.QueryDefs()["Broken"].SQL(), "SELECT ID FROM T WHERE (");
    ui_.Answer(ui::kOK);

    // Only Fine counts. Broken is refused, and the stage goes on to the next query instead of
    // stopping.
    EXPECT_EQ(SyncQueryDefs(p.Working, p.Template), 1);

    ASSERT_EQ(ui_.MessageTexts(),
              Rows{"Запрос 'Broken' в базе-образце содержит синтаксическую ошибку и не может быть "
                   "скопирован в рабочую базу"});
    EXPECT_EQ(ui_.Messages[0].IconKind, ui::Icon::Exclamation);
    EXPECT_EQ(ui_.Messages[0].ButtonSet, ui::Buttons::OK);
    EXPECT_FALSE(Settings().IsComplete);
    EXPECT_EQ(ui_.Details, (Rows{"", "Broken", "Fine", ""}));
    p.Reopen();
    EXPECT_EQ(Queries(p.Working), (Rows{"Fine: SELECT Name FROM T", "Own: SELECT ID FROM T"}));
}

TEST_F(QueriesTest, NameTakenByATableIsTriedOnceMoreThenReported) {
    // Tables and queries share one set of names in the engine, so the query Taken cannot be
    // created beside the table Taken.
    DatabasePair p(kTable + "table Taken\n field X long\n", kTable +
                                                                "query Taken SELECT ID FROM T\n"
                                                                "query Next SELECT Name FROM T\n");
    ui_.Answer(ui::kYes);  // the report of the second refusal: go on

    EXPECT_EQ(SyncQueryDefs(p.Working, p.Template), 1);

    // A single message for two refusals: the first leads silently to another try, and only the
    // second is reported.
    ASSERT_EQ(ui_.Messages.size(), 1U);
    EXPECT_EQ(ui_.Messages[0].Text.rfind("Ошибка 3012:", 0), 0U) << ui_.Messages[0].Text;
    EXPECT_FALSE(Settings().IsComplete);
    EXPECT_EQ(Queries(p.Working), Rows{"Next: SELECT Name FROM T"});
    // Freeing the name must not cost the user a table: the retry may remove a query called Taken,
    // but never the table.
    EXPECT_TRUE(db::TableExists("Taken", p.Working));
}

TEST_F(QueriesTest, DeleteQueryDefByNameIgnoresLetterCase) {
    // The names differ in the case of Cyrillic letters, ё among them, so folding only the Latin
    // letters would not find the query.
    DatabasePair p(kTable + "query Отчёт SELECT ID FROM T\nquery Other SELECT ID FROM T\n", "");

    DeleteQueryDefByName(p.Working, "ОТЧЁТ");

    EXPECT_EQ(Queries(p.Working), Rows{"Other: SELECT ID FROM T"});
}

TEST_F(QueriesTest, AbortPassesThroughAfterTheFirstQuery) {
    DatabasePair p(kTable, kTable + "query A SELECT ID FROM T\nquery B SELECT ID FROM T\n");
    // The hook asks for the abort once "A" is the latest detail. A detail is shown after its query
    // was handled, so A is already written and B has not been started.
    ui_.OnDoEvents = [&] {
        if (!ui_.Details.empty() && ui_.Details.back() == "A") ui_.SetIsAbort(true);
    };
    ui_.Answer(ui::kYes);  // "Прервать обновление?"
    try {
        SyncQueryDefs(p.Working, p.Template);
        // Reached only if the call returns normally; the stage must let the abort error through
        // instead of reporting it like a failed query.
        FAIL() << "the abort did not stop the stage";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.Number(), kAbort);
    }
    // The hook is removed once the stage is over, so event handling during the remaining steps
    // cannot ask for another abort.
    ui_.OnDoEvents = nullptr;
    // The abort does not take back finished work: A stays in the working database, and B was never
    // created.
    EXPECT_EQ(Queries(p.Working), Rows{"A: SELECT ID FROM T"});
}

}  // namespace
}  // namespace su::sync
