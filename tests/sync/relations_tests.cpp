// Relation synchronisation: what counts as a changed relation in both passes,
// the silent deletion of orphan records and of duplicate keys before the user
// is told, and the errors that end the stage.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "db/ObjectHelpers.h"
#include "sync/HandlerResult.h"
#include "sync/IndexOperations.h"
#include "sync/RelationOperations.h"
#include "tests/support/Fixture.h"
#include "ui/MessageShowing.h"
#include "ui/ScriptedUi.h"
#include "util/RunSettings.h"

namespace su::sync {
namespace {

using test::DatabasePair;
using test::TableRows;
using Rows = std::vector<std::string>;

const std::string kIntegrityMessage =
    "Нарушена ссылочная целостность в отношении между таблицами P и F.\r\n\r\n"
    "По окончании работы программы попробуйте вручную устранить несоответствие и запустите "
    "обновление снова";

// A relation in the fixture's words.
std::string RelationSummary(const db::Relation& r) {
    std::string s = r.Name() + ": " + r.Table() + " " + r.ForeignTable() +
                    " attr=" + std::to_string(r.Attributes()) + " on";
    const db::Fields fields = r.Fields();
    for (int i = 0; i < fields.Count(); ++i)
        s += " " + fields[i].Name() + "=" + fields[i].ForeignName();
    return s;
}

std::vector<std::string> RelationSummaries(const db::Database& db) {
    std::vector<std::string> all;
    const db::Relations relations = db.Relations();
    for (int i = 0; i < relations.Count(); ++i) all.push_back(RelationSummary(relations[i]));
    return all;
}

// A primary table with a two-field key and a foreign table, in both files.
const std::string kTables =
    "table P\n field A long\n field B long\n index PrimaryKey primary unique required on A B\n"
    " row 1 1\n row 2 2\n"
    "table F\n field ID long\n field PA long\n field PB long\n"
    " index PrimaryKey primary unique required on ID\n";

class RelationsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ui::ResetProgress();
        Settings().IsComplete = true;
    }
    void TearDown() override { Settings().IsComplete = true; }
    ui::ScriptedUi ui_;
};

// ---------------------------------------------------------------------------
// Which relations are replaced

struct ChangeCase {
    const char* Label;
    const char* WorkingRelation;  // empty: none
    const char* TemplateRelation;
    int Deleted;
    int Created;
};

class RelationChangeTest : public RelationsTest,
                           public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(RelationChangeTest, BothPassesReplaceOnlyARelationThatDiffers) {
    const ChangeCase& c = GetParam();
    const std::string rows = "table F\n row 1 1 1\n row 2 2 2\n";
    DatabasePair p(kTables + rows + c.WorkingRelation + "\n", kTables + c.TemplateRelation + "\n");

    EXPECT_EQ(DeleteOldRelations(p.Working, p.Template), c.Deleted) << c.Label;
    EXPECT_EQ(SyncRelations(p.Working, p.Template), c.Created) << c.Label;

    p.Reopen();
    EXPECT_EQ(RelationSummaries(p.Working), RelationSummaries(p.Template)) << c.Label;
    EXPECT_EQ(TableRows(p.Working, "F", "ID", "ID"), (Rows{"1", "2"})) << c.Label;
    EXPECT_TRUE(ui_.Messages.empty()) << c.Label;
    EXPECT_TRUE(Settings().IsComplete) << c.Label;
}

const ChangeCase kChangeCases[] = {
    {"equal", "relation PF P F on A=PA B=PB", "relation PF P F on A=PA B=PB", 0, 0},
    {"missing in working", "", "relation PF P F on A=PA B=PB", 0, 1},
    {"pairs reordered", "relation PF P F on B=PB A=PA", "relation PF P F on A=PA B=PB", 1, 1},
    {"cascade flag", "relation PF P F on A=PA B=PB", "relation PF P F deletecascade on A=PA B=PB",
     1, 1},
    // The engine stores a relation's fields as the tables spell them.
    {"field letter case as given", "relation PF P F on a=PA B=pb", "relation PF P F on A=PA B=PB",
     0, 0},
    {"other name, same pairs", "relation Old P F on A=PA B=PB", "relation PF P F on A=PA B=PB", 1,
     1},
};
INSTANTIATE_TEST_SUITE_P(Cases, RelationChangeTest, ::testing::ValuesIn(kChangeCases));

// The engine gives a relation its tables' own names, so a table name that
// differs in case comes from the working table itself: made again, the
// relation would be the same, so it stays (a second run changes nothing).
TEST_F(RelationsTest, TableNameDifferingInCaseIsTheSameRelation) {
    std::string lower = kTables;
    lower.replace(lower.find("table P\n"), 8, "table p\n");
    DatabasePair p(lower + "relation PF p F on A=PA B=PB\n",
                   kTables + "relation PF P F on A=PA B=PB\n");
    ASSERT_EQ(p.Working.Relations()["PF"].Table(), "p");

    EXPECT_EQ(DeleteOldRelations(p.Working, p.Template), 0);
    EXPECT_EQ(SyncRelations(p.Working, p.Template), 0);

    p.Reopen();
    ASSERT_TRUE(db::RelationExists("PF", p.Working));
    EXPECT_EQ(p.Working.Relations()["PF"].Fields().Count(), 2);
    EXPECT_TRUE(ui_.Messages.empty());
}

TEST_F(RelationsTest, EmptyTemplateDeletesOldRelationsAndCreatesNothing) {
    DatabasePair p(kTables + "relation PF P F on A=PA B=PB\n", kTables);
    const int16_t level = ui::Progress().CurrentLevel;

    EXPECT_EQ(DeleteOldRelations(p.Working, p.Template), 1);  // both tables stay
    EXPECT_EQ(SyncRelations(p.Working, p.Template), 0);

    EXPECT_EQ(ui::Progress().CurrentLevel, level);
    EXPECT_EQ(ui_.Titles, (Rows{"Удаляются старые отношения между таблицами",
                                "Обновляются отношения между таблицами"}));
    EXPECT_EQ(ui_.Icons, (std::vector<int32_t>{104, 104}));
    p.Reopen();
    EXPECT_EQ(p.Working.Relations().Count(), 0);
    EXPECT_TRUE(db::TableExists("F", p.Working));
}

// ---------------------------------------------------------------------------
// Orphan records

TEST_F(RelationsTest, OrphansAreDeletedOnceWithoutAQuestionAndEmptyKeysStay) {
    DatabasePair p(kTables +
                       "table F\n row 1 1 1\n row 2 1 2\n row 3 9 null\n row 4 null null\n"
                       " row 5 2 2\n row 6 9 9\n",
                   kTables + "relation PF P F on A=PA B=PB\n");

    EXPECT_EQ(SyncRelations(p.Working, p.Template), 1);

    EXPECT_TRUE(ui_.Messages.empty());
    EXPECT_TRUE(Settings().IsComplete);
    p.Reopen();
    EXPECT_EQ(RelationSummaries(p.Working), RelationSummaries(p.Template));
    EXPECT_EQ(TableRows(p.Working, "F", "ID", "ID"), (Rows{"1", "3", "4", "5"}));
}

TEST_F(RelationsTest, DeleteOrphanRecordsWithOneFieldPair) {
    DatabasePair p(
        "table P\n field ID long\n index PrimaryKey primary unique required on ID\n row 1\n"
        "table F\n field ID long\n field PID long\n row 1 1\n row 2 5\n row 3 null\n",
        "table P\n field ID long\n index PrimaryKey primary unique required on ID\n"
        "table F\n field ID long\n field PID long\n"
        "relation PF P F on ID=PID\n");

    EXPECT_TRUE(DeleteOrphanRecords(p.Working, p.Template, "PF"));
    EXPECT_EQ(TableRows(p.Working, "F", "ID", "ID"), (Rows{"1", "3"}));
    EXPECT_FALSE(DeleteOrphanRecords(p.Working, p.Template, "PF"));
    EXPECT_TRUE(ui_.Messages.empty());
}

TEST_F(RelationsTest, HandleIntegrityViolationRepairsOnceThenTells) {
    DatabasePair p(kTables + "table F\n row 1 9 9\n row 2 9 9\n row 3 1 1\n",
                   kTables + "relation PF P F on A=PA B=PB\n");
    const EngineError integrity(kNoRelatedRecord, "no related record");
    bool mark = true;

    EXPECT_EQ(HandleIntegrityViolation(EngineError(kDuplicateKey, "dup"), p.Working, p.Template,
                                       "PF", mark),
              kNotMine);
    EXPECT_TRUE(mark);
    EXPECT_EQ(HandleIntegrityViolation(integrity, p.Working, p.Template, "PF", mark), kRepaired);
    EXPECT_FALSE(mark);
    EXPECT_EQ(TableRows(p.Working, "F", "ID"), Rows{"3"});

    // Used up, and fresh but with nothing to delete: the message both times.
    for (bool fresh : {false, true}) {
        mark = fresh;
        ui_.Answer(ui::kOK);
        EXPECT_EQ(HandleIntegrityViolation(integrity, p.Working, p.Template, "PF", mark), kGiveUp);
        EXPECT_FALSE(mark);
    }
    ASSERT_EQ(ui_.MessageTexts(), (Rows{kIntegrityMessage, kIntegrityMessage}));
    for (const ui::MessageBoxRequest& m : ui_.Messages) {
        EXPECT_EQ(m.IconKind, ui::Icon::Information);
        EXPECT_EQ(m.ButtonSet, ui::Buttons::OK);
    }
}

// Not one record with a partner (a lookup table still empty, a key every
// record got from a default): the repair would empty the table, so it
// deletes nothing and the relation is told.
TEST_F(RelationsTest, ARepairThatWouldEmptyTheTableDeletesNothing) {
    DatabasePair p(kTables + "table F\n row 1 9 9\n row 2 0 0\n row 3 null null\n",
                   kTables + "relation PF P F on A=PA B=PB\n");
    bool mark = true;
    ui_.Answer(ui::kOK);
    EXPECT_EQ(HandleIntegrityViolation(EngineError(kNoRelatedRecord, "no related record"),
                                       p.Working, p.Template, "PF", mark),
              kGiveUp);
    EXPECT_EQ(TableRows(p.Working, "F", "ID", "ID"), (Rows{"1", "2", "3"}));
    EXPECT_EQ(ui_.MessageTexts(), Rows{kIntegrityMessage});
}

// After the orphans' deletion the relation is appended without looking for
// orphans again only where the deletion cannot have made new ones: a
// relation of a table with itself (a deleted record was another's partner)
// and a trigger of the user's on the foreign table are checked again, and
// their new orphans are reported as before.
struct RecheckCase {
    const char* Label;
    std::string Working;
    std::string Template;
    const char* UserSql;  // run on the working file before the stage
    const char* Table;
    Rows Kept;
    bool Appended;
};

class OrphanRecheckTest : public RelationsTest,
                          public ::testing::WithParamInterface<RecheckCase> {};

TEST_P(OrphanRecheckTest, NewOrphansAfterTheDeletionAreStillFound) {
    const RecheckCase& c = GetParam();
    DatabasePair p(c.Working, c.Template);
    if (*c.UserSql != 0) {
        p.Close();
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(p.WorkName.c_str(), &raw), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(raw, c.UserSql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(raw);
        p.Open();
    }
    if (!c.Appended) ui_.Answer(ui::kOK);

    EXPECT_EQ(SyncRelations(p.Working, p.Template), c.Appended ? 1 : 0);

    EXPECT_EQ(Settings().IsComplete, c.Appended);
    EXPECT_EQ(ui_.Messages.size(), c.Appended ? 0U : 1U);
    p.Reopen();
    EXPECT_EQ(db::RelationExists("R", p.Working), c.Appended);
    EXPECT_EQ(TableRows(p.Working, c.Table, "ID", "ID"), c.Kept);
}

const std::string kSelf =
    "table E\n field ID long\n field Boss long\n index PrimaryKey primary unique required on ID\n";
const std::string kSelfRows = kSelf + " row 1 null\n row 2 9\n row 3 2\n row 4 1\n";
const std::string kPF =
    "table P\n field ID long\n index PrimaryKey primary unique required on ID\n row 1\n"
    "table F\n field ID long\n field PID long\n";
const std::string kPFRows = kPF + " row 1 1\n row 2 5\n row 3 null\n";

const RecheckCase kRecheckCases[] = {
    {"Plain", kPFRows, kPF + "relation R P F on ID=PID\n", "", "F", Rows{"1", "3"}, true},
    // 2 has no boss but is 3's: deleting it would make 3 an orphan, so
    // nothing is deleted and the relation is reported.
    {"TableWithItself", kSelfRows, kSelf + "relation R E E on ID=Boss\n", "", "E",
     Rows{"1", "2", "3", "4"}, false},
    {"UsersTriggerMakesAnOrphan", kPFRows, kPF + "relation R P F on ID=PID\n",
     "CREATE TRIGGER again AFTER DELETE ON F BEGIN INSERT INTO F VALUES (OLD.ID + 10, 7); END", "F",
     Rows{"1", "3", "12"}, false},
    {"UsersTriggerChangesNothing", kPFRows, kPF + "relation R P F on ID=PID\n",
     "CREATE TABLE L (x); CREATE TRIGGER note AFTER DELETE ON F BEGIN INSERT INTO L VALUES (1); "
     "END",
     "F", Rows{"1", "3"}, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, OrphanRecheckTest, ::testing::ValuesIn(kRecheckCases),
                         [](const auto& info) { return std::string(info.param.Label); });

// The deletion's mark lets only the very next append of the same relation
// pass without the search, and only while nothing changed records since.
struct MarkCase {
    const char* Label;
    const char* Between;  // Jet SQL run between the deletion and the append; "rollback"
    bool Appended;
};

class UnrelatedMarkTest : public RelationsTest, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(UnrelatedMarkTest, AChangeOrARollbackAfterTheDeletionBringsTheSearchBack) {
    const MarkCase& c = GetParam();
    DatabasePair p(kPFRows, kPF + "relation R P F on ID=PID\n");
    const db::Relation definition = p.Template.Relations()["R"];
    const std::string between = c.Between;
    {
        db::DBEngine::Transaction transaction;
        transaction.Begin();
        p.Working.DeleteUnrelatedRecords(definition);
        EXPECT_EQ(p.Working.RecordsAffected(), 1);
        if (between == "rollback") {
            transaction.Rollback();
        } else {
            transaction.Commit();
            if (!between.empty()) p.Working.Execute(between, db::dbFailOnError);
        }
    }
    db::Relation r = p.Working.CreateRelation("R", "P", "F");
    db::Field pair = r.CreateField("ID");
    pair.SetForeignName("PID");
    r.Fields().Append(pair);
    if (c.Appended) {
        EXPECT_NO_THROW(p.Working.Relations().Append(r));
    } else {
        try {
            p.Working.Relations().Append(r);
            ADD_FAILURE() << "appended";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.Number(), kNoRelatedRecord);
        }
    }
    EXPECT_EQ(db::RelationExists("R", p.Working), c.Appended);
}

const MarkCase kMarkCases[] = {
    {"NothingBetween", "", true},
    {"RolledBack", "rollback", false},
    {"AnOrphanAdded", "INSERT INTO F (ID, PID) VALUES (7, 7)", false},
    {"AKeyChanged", "UPDATE F SET PID = 8 WHERE ID = 1", false},
    {"ThePartnerDeleted", "DELETE FROM P", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, UnrelatedMarkTest, ::testing::ValuesIn(kMarkCases),
                         [](const auto& info) { return std::string(info.param.Label); });

// The orphans cannot be deleted (another relation holds them): the failure is
// reported, the relation is left out, the run is marked incomplete and the
// next relation is still created.
TEST_F(RelationsTest, UnrepairableRelationIsReportedAndTheNextOneStillCreated) {
    const std::string tables =
        kTables +
        "table G\n field ID long\n field FID long\n"
        "table Q\n field ID long\n index PrimaryKey primary unique required on ID\n row 1\n"
        "table R\n field QID long\n";
    DatabasePair p(tables +
                       "table F\n row 1 9 9\ntable G\n row 1 1\ntable R\n row 1\n"
                       "relation FG F G on ID=FID\n",
                   tables +
                       "relation FG F G on ID=FID\nrelation PF P F on A=PA B=PB\n"
                       "relation QR Q R on ID=QID\n");
    ui_.Answer(ui::kOK);  // the integrity message

    EXPECT_EQ(SyncRelations(p.Working, p.Template), 1);

    // The refused deletion is the relation's report, not an error of its own.
    ASSERT_EQ(ui_.Messages.size(), 1U);
    EXPECT_EQ(ui_.Messages[0].Text, kIntegrityMessage);
    EXPECT_EQ(ui_.Messages[0].IconKind, ui::Icon::Information);
    EXPECT_FALSE(Settings().IsComplete);
    p.Reopen();
    EXPECT_TRUE(db::RelationExists("FG", p.Working));
    EXPECT_FALSE(db::RelationExists("PF", p.Working));
    EXPECT_TRUE(db::RelationExists("QR", p.Working));
    EXPECT_EQ(TableRows(p.Working, "F", "ID"), Rows{"1"});
}

// A one-to-one relation over a foreign table with orphans and repeated keys
// gets both repairs, whichever the engine meets first, and the third append.
TEST_F(RelationsTest, OrphansAndDuplicatesGetBothRepairsAndAThirdAppend) {
    DatabasePair p(kTables + "table F\n row 1 1 1\n row 2 1 1\n row 3 9 9\n row 4 2 2\n",
                   kTables + "relation PF P F unique on A=PA B=PB\n");

    EXPECT_EQ(SyncRelations(p.Working, p.Template), 1);

    EXPECT_TRUE(ui_.Messages.empty());
    EXPECT_TRUE(Settings().IsComplete);
    p.Reopen();
    EXPECT_EQ(RelationSummaries(p.Working), RelationSummaries(p.Template));
    EXPECT_EQ(TableRows(p.Working, "F", "ID", "ID"), (Rows{"1", "4"}));
}

// An error deleting one old relation (here a trigger of the user's refuses
// it) is reported and ends that relation only: the next one is still
// deleted, and the run is no longer complete.
TEST_F(RelationsTest, AnErrorDeletingOneOldRelationEndsThatRelationOnly) {
    const std::string tables =
        kTables + "table G\n field ID long\n field PA long\n field PB long\n";
    DatabasePair p(tables + "relation Old1 P F on A=PA\nrelation Old2 P G on A=PA\n", tables);
    p.Close();
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(p.WorkName.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw,
                           "CREATE TRIGGER keep BEFORE DELETE ON MSysRelations "
                           "WHEN old.RelationName='Old2' BEGIN SELECT RAISE(ABORT, 'kept'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
    p.Open();
    ui_.Answer(ui::kYes);  // go on after the report

    EXPECT_EQ(DeleteOldRelations(p.Working, p.Template), 1);

    ASSERT_EQ(ui_.Messages.size(), 1U);
    EXPECT_EQ(ui_.Messages[0].Text.rfind("Ошибка ", 0), 0U) << ui_.Messages[0].Text;
    EXPECT_FALSE(Settings().IsComplete);
    EXPECT_EQ(ui::Progress().CurrentLevel, 0);
    p.Reopen();
    EXPECT_TRUE(db::RelationExists("Old2", p.Working));
    EXPECT_FALSE(db::RelationExists("Old1", p.Working));
}

// ---------------------------------------------------------------------------
// Errors that end the stage

class RelationStopTest : public RelationsTest, public ::testing::WithParamInterface<int32_t> {};

// The error arrives while the first relation's progress step lets window
// events run: in stage 2 the first relation is kept and the second not made.
TEST_P(RelationStopTest, AbortAndDamagePassThroughBetweenTwoRelations) {
    const int32_t number = GetParam();
    const std::string two = "relation PF P F on A=PA B=PB\nrelation PG P G on A=PA B=PB\n";
    const std::string tables =
        kTables + "table G\n field ID long\n field PA long\n field PB long\n";
    DatabasePair p(tables + "relation Old1 P F on A=PA\nrelation Old2 P G on A=PA\n", tables + two);
    bool fired = false;
    ui_.OnDoEvents = [&] {
        if (fired) return;
        fired = true;
        if (number == kAbort)
            ui_.SetIsAbort(true);
        else
            throw EngineError(number, "damaged");
    };

    for (int pass = 0; pass < 2; ++pass) {
        fired = false;
        if (number == kAbort) ui_.Answer(ui::kYes);  // "Прервать обновление?"
        try {
            if (pass == 0)
                DeleteOldRelations(p.Working, p.Template);
            else
                SyncRelations(p.Working, p.Template);
            ADD_FAILURE() << "pass " << pass << " went on after " << number;
        } catch (const EngineError& e) {
            EXPECT_EQ(e.Number(), number) << "pass " << pass;
        }
        ui::ResetProgress();
    }
    ui_.OnDoEvents = nullptr;

    EXPECT_TRUE(Settings().IsComplete);
    p.Reopen();
    // Stage 1 deleted the last relation, then stopped; stage 2 made the first.
    EXPECT_EQ(RelationSummaries(p.Working).size(), 2U);
    EXPECT_TRUE(db::RelationExists("Old1", p.Working));
    EXPECT_TRUE(db::RelationExists("PF", p.Working));
    for (const std::string& text : ui_.MessageTexts()) EXPECT_EQ(text, "Прервать обновление?");
}
INSTANTIATE_TEST_SUITE_P(Numbers, RelationStopTest,
                         ::testing::Values(int32_t{kAbort}, int32_t{kCannotReadStructure}));

TEST_F(RelationsTest, AnyOtherErrorIsReportedAndTheNextRelationFollows) {
    const std::string tables =
        kTables + "table G\n field ID long\n field PA long\n field PB long\n";
    DatabasePair p(tables, tables + "relation PF P F on A=PA B=PB\nrelation PG P G on A=PA B=PB\n");
    bool fired = false;
    ui_.OnDoEvents = [&] {
        if (fired) return;
        fired = true;
        throw EngineError(kUnexpectedEngine, "unexpected");
    };
    ui_.Answer(ui::kYes);

    EXPECT_EQ(SyncRelations(p.Working, p.Template), 2);
    ui_.OnDoEvents = nullptr;

    ASSERT_EQ(ui_.Messages.size(), 1U);
    EXPECT_EQ(ui_.Messages[0].Text.rfind("Ошибка 3000:", 0), 0U) << ui_.Messages[0].Text;
    EXPECT_FALSE(Settings().IsComplete);  // a reported error is no complete run
    EXPECT_EQ(ui::Progress().CurrentLevel, 0);
}

// ---------------------------------------------------------------------------
// Key fields spelled in another letter case by the template

struct SpellingCase {
    const char* Label;
    const char* WorkingKey;   // the key fields of P, as the working file spells them
    const char* TemplateKey;  // the same fields, as the template spells them
};

class KeySpellingTest : public RelationsTest, public ::testing::WithParamInterface<SpellingCase> {
  protected:
    // P keyed on its fields, F related to the key by fields of the same names.
    static std::string Tables(const std::string& key) {
        std::string fields, on, foreign, pairs;
        size_t start = 0;
        while (start < key.size()) {
            const size_t end = std::min(key.find(' ', start), key.size());
            const std::string name = key.substr(start, end - start);
            fields += " field " + name + " long\n";
            foreign += " field Ф" + name + " long\n";
            on += " " + name;
            pairs += " " + name + "=Ф" + name;
            start = end + 1;
        }
        return "table P\n" + fields + " field Имя text(10)\n index PrimaryKey primary unique " +
               "required on" + on + "\ntable F\n field ID long\n" + foreign +
               " index PrimaryKey primary unique required on ID\nrelation PF P F on" + pairs + "\n";
    }
};

// The engine matches the fields whatever their letter case, SQLite folds
// ASCII letters only: the key and the relation stay under the working
// file's own spelling, never lost nor made again, and the records stay.
TEST_P(KeySpellingTest, KeyAndRelationStayUnderTheFilesOwnSpelling) {
    const SpellingCase& c = GetParam();
    const std::string key = c.WorkingKey;
    const bool two = key.find(' ') != std::string::npos;
    const std::string rows = two ? "table P\n row 1 1 а\n row 2 2 б\ntable F\n row 7 2 2\n"
                                 : "table P\n row 1 а\n row 2 б\ntable F\n row 7 2\n";
    DatabasePair p(Tables(c.WorkingKey) + rows, Tables(c.TemplateKey));
    const std::vector<std::string> indexesBefore = [&] {
        std::vector<std::string> all;
        const db::Indexes ix = p.Working.TableDefs()["P"].Indexes();
        for (int i = 0; i < ix.Count(); ++i) all.push_back(ix[i].Name());
        return all;
    }();
    const std::vector<std::string> relationsBefore = RelationSummaries(p.Working);

    EXPECT_EQ(DeleteOldRelations(p.Working, p.Template), 0) << c.Label;
    for (const char* name : {"P", "F"}) {
        db::TableDef working = p.Working.TableDefs()[name];
        const db::TableDef model = p.Template.TableDefs()[name];
        EXPECT_EQ(DeleteChangedIndexes(working, model), 0) << c.Label << " " << name;
        EXPECT_EQ(AddNewIndexes(p.Working, working, model), 0) << c.Label << " " << name;
    }
    EXPECT_EQ(SyncRelations(p.Working, p.Template), 0) << c.Label;

    EXPECT_TRUE(ui_.Messages.empty()) << c.Label << ": " << ui_.MessageTexts().front();
    EXPECT_TRUE(Settings().IsComplete) << c.Label;
    p.Reopen();
    EXPECT_EQ(RelationSummaries(p.Working), relationsBefore) << c.Label;
    const db::Index primary = p.Working.TableDefs()["P"].Indexes()["PrimaryKey"];
    EXPECT_TRUE(primary.Primary()) << c.Label;
    std::string fields;
    for (int i = 0; i < primary.Fields().Count(); ++i)
        fields += (fields.empty() ? "" : " ") + primary.Fields()[i].Name();
    EXPECT_EQ(fields, key) << c.Label;
    EXPECT_EQ(TableRows(p.Working, "P", "Имя", "Имя"), (Rows{"а", "б"})) << c.Label;
    EXPECT_EQ(TableRows(p.Working, "F", "ID", "ID"), (Rows{"7"})) << c.Label;
    // The key holds again: a second record with a key in use is refused.
    db::Recordset rs = p.Working.OpenRecordset("P", db::dbOpenDynaset);
    rs.AddNew();
    for (int i = 0; i < primary.Fields().Count(); ++i)
        rs.Fields()[primary.Fields()[i].Name()].SetValue(Variant(int32_t{1}));
    EXPECT_THROW(rs.Update(), EngineError) << c.Label;
}

const SpellingCase kSpellingCases[] = {
    {"Cyrillic, one field", "Ид", "ид"},
    {"Cyrillic, template capitalised", "код", "КОД"},
    {"Cyrillic, two fields", "Год Номер", "год номер"},
    {"Latin, one field", "Id", "ID"},
    {"Latin and Cyrillic, two fields", "Kod Номер", "KOD НОМЕР"},
};
INSTANTIATE_TEST_SUITE_P(Cases, KeySpellingTest, ::testing::ValuesIn(kSpellingCases));

}  // namespace
}  // namespace su::sync
