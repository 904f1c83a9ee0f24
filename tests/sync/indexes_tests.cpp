// Index synchronisation: what counts as a changed index, foreign-key indexes
// left to the relations, and the one silent repair of duplicate and empty key
// values before the user is told.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "db/ObjectHelpers.h"
#include "sync/HandlerResult.h"
#include "sync/IndexOperations.h"
#include "tests/support/Fixture.h"
#include "ui/MessageShowing.h"
#include "ui/ScriptedUi.h"
#include "util/RunSettings.h"

namespace su::sync {
namespace {

using test::DatabasePair;
using test::TableRows;
using Rows = std::vector<std::string>;

// Closing part shared by the duplicate-key and empty-key messages. The tests compare whole message
// texts, so the leading blank line and the wording have to match what the handlers show, character
// for character.
constexpr const char* kFixByHand =
    "\r\n\r\nПо окончании работы программы попробуйте вручную устранить несоответствие и "
    "запустите обновление снова";

// An index in the fixture's words: flags, then the fields ('-' descending).
std::string IndexSummary(const db::Index& index) {
    // The flags are appended in a fixed order whatever the script's order was, so equal indexes
    // give equal strings. For example "ByCode on Code -Name" in a script becomes "ByCode: on Code
    // -Name" here.
    std::string s = index.Name() + ":";
    if (index.Primary()) s += " primary";
    if (index.Unique()) s += " unique";
    if (index.Required()) s += " required";
    if (index.IgnoreNulls()) s += " ignorenulls";
    if (index.Foreign()) s += " foreign";
    s += " on";
    const db::Fields fields = index.Fields();
    // The fields stay in index order and are not sorted, because "Code Name" and "Name Code" are
    // different indexes and must give different summaries.
    for (int i = 0; i < fields.Count(); ++i)
        s += std::string(" ") + ((fields[i].Attributes() & db::dbDescending) ? "-" : "") +
             fields[i].Name();
    return s;
}

std::vector<std::string> IndexSummaries(const db::TableDef& table) {
    std::vector<std::string> all;
    const db::Indexes indexes = table.Indexes();
    for (int i = 0; i < indexes.Count(); ++i) all.push_back(IndexSummary(indexes[i]));
    // Sorting takes the collection order out of the comparison: an index that was deleted and
    // appended again may stand at another position without counting as a difference.
    std::sort(all.begin(), all.end());
    return all;
}

// Common ground of the index tests. The progress state and the run settings outlive a single test,
// so both are put back around each one, while the scripted UI is a member and starts empty with
// every test object.
class IndexesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ui::ResetProgress();
        // Every test has to start from true: a reported failure turns the flag false, and a
        // leftover false would make the checks for an unfinished run pass for the wrong reason.
        Settings().IsComplete = true;
    }
    void TearDown() override { Settings().IsComplete = true; }

    // Compares all recorded texts in order, then the icon and the button set of each message. A
    // failed ASSERT leaves only this helper, not the calling test, so the checks after the call
    // still run.
    void ExpectMessages(const std::vector<std::string>& texts, ui::Icon icon) {
        ASSERT_EQ(ui_.MessageTexts(), texts);
        for (const ui::MessageBoxRequest& m : ui_.Messages) {
            EXPECT_EQ(m.IconKind, icon) << m.Text;
            EXPECT_EQ(m.ButtonSet, ui::Buttons::OK) << m.Text;
        }
    }

    ui::ScriptedUi ui_;
};

// ---------------------------------------------------------------------------
// Which indexes are replaced

struct ChangeCase {
    const char* Label;
    // Both index texts are put behind " index " in the fixture script, so they hold a name,
    // optional flags, "on" and the fields.
    const char* WorkingIndex;
    const char* TemplateIndex;
    // Expected result of the deletion as well as of the creation, since a changed index is dropped
    // and then built anew: 1 for a pair that differs, 0 for an equal pair.
    int Replaced;
};

class IndexChangeTest : public IndexesTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(IndexChangeTest, ReplacesOnlyAnIndexThatDiffers) {
    const ChangeCase& c = GetParam();
    const std::string fields =
        "table T\n field ID long\n field Code text(10)\n field Name text(10)\n";
    // The rows go into the working database only. Their values are distinct and not empty in every
    // field, so each variant, even the unique and primary ones, can be built without a repair.
    DatabasePair p(fields + " index " + c.WorkingIndex + "\n row 1 a x\n row 2 b y\n",
                   fields + " index " + c.TemplateIndex + "\n");
    db::TableDef working = p.Working.TableDefs()["T"];
    const db::TableDef model = p.Template.TableDefs()["T"];

    // The deletion has to come first: the changed index has the same name on both sides, and a
    // table cannot hold two indexes of one name.
    EXPECT_EQ(DeleteChangedIndexes(working, model), c.Replaced) << c.Label;
    EXPECT_EQ(AddNewIndexes(p.Working, working, model), c.Replaced) << c.Label;

    p.Reopen();
    // Compared after the reopen and through fresh table objects, so the check does not lean on the
    // `working` object that the two calls were given.
    EXPECT_EQ(IndexSummaries(p.Working.TableDefs()["T"]),
              IndexSummaries(p.Template.TableDefs()["T"]))
        << c.Label;
    // Rebuilding an index must not cost records. A lost row or a message here would mean that a
    // repair ran although the data gave no cause for one.
    EXPECT_EQ(TableRows(p.Working, "T", "ID", "ID"), (Rows{"1", "2"})) << c.Label;
    EXPECT_TRUE(ui_.Messages.empty()) << c.Label;
    EXPECT_TRUE(Settings().IsComplete) << c.Label;
}

// The two equal pairs guard against needless rebuilding. Each of the others differs in a single
// property, so a failing label names the property that the comparison overlooks.
const ChangeCase kChangeCases[] = {
    {"equal", "ByCode unique on Code Name", "ByCode unique on Code Name", 0},
    {"equal, descending field", "ByCode on Code -Name", "ByCode on Code -Name", 0},
    {"field order", "ByCode on Code Name", "ByCode on Name Code", 1},
    {"descending flag", "ByCode on Code Name", "ByCode on Code -Name", 1},
    {"unique flag", "ByCode on Code", "ByCode unique on Code", 1},
    {"required flag", "ByCode on Code", "ByCode required on Code", 1},
    {"ignorenulls flag", "ByCode ignorenulls on Code", "ByCode on Code", 1},
    {"primary flag", "PrimaryKey unique required on ID", "PrimaryKey primary unique required on ID",
     1},
    {"one field more", "ByCode on Code", "ByCode on Code Name", 1},
    {"other field", "ByCode on Code", "ByCode on Name", 1},
};
INSTANTIATE_TEST_SUITE_P(Cases, IndexChangeTest, ::testing::ValuesIn(kChangeCases));

TEST_F(IndexesTest, DeletesIndexesTheTemplateLacksButNeverForeignKeyIndexes) {
    const std::string tables =
        "table P\n field ID long\n index PrimaryKey primary unique required on ID\n row 1\n"
        "table A\n field ID long\n field PID long\n row 1 1\n"
        "table B\n field ID long\n field PID long\n row 1 1\n";
    // The second "table A" section adds the index Extra to the table declared above it. The
    // relations differ on purpose: PA exists only in the working database, PB only in the
    // template.
    DatabasePair p(tables + "table A\n index Extra on ID\nrelation PA P A on ID=PID\n",
                   tables + "relation PB P B on ID=PID\n");
    // These two checks secure the premise that a relation brings a foreign index of its own name.
    // Without such indexes the expectations below would hold without testing anything.
    ASSERT_TRUE(p.Working.TableDefs()["A"].Indexes()["PA"].Foreign());
    ASSERT_TRUE(p.Template.TableDefs()["B"].Indexes()["PB"].Foreign());

    db::TableDef a = p.Working.TableDefs()["A"];
    // The template's A has neither Extra nor PA. Extra goes, while PA stays because it is a
    // foreign index, although the template lacks it just as much.
    SyncIndexes(p.Working, a, p.Template.TableDefs()["A"]);
    db::TableDef b = p.Working.TableDefs()["B"];
    // The opposite direction: PB is a foreign index in the template, so it is neither created nor
    // counted, and B ends without an index.
    EXPECT_EQ(AddNewIndexes(p.Working, b, p.Template.TableDefs()["B"]), 0);

    p.Reopen();
    EXPECT_EQ(IndexSummaries(p.Working.TableDefs()["A"]), Rows{"PA: foreign on PID"});
    EXPECT_EQ(p.Working.TableDefs()["B"].Indexes().Count(), 0);
}

// ---------------------------------------------------------------------------
// Duplicate key values

TEST_F(IndexesTest, DuplicatesAreRemovedOnceSilentlyKeepingTheFirstOfEachKey) {
    // Equal keys are deliberately not neighbours: b stands in rows 1, 3 and 6, a in rows 2 and 5.
    // Rows 3, 5 and 6 have to go, and the Note field shows which record of each key survived.
    DatabasePair p(
        "table T\n field ID long\n field Code text(10)\n field Note text(10)\n"
        " row 1 b first-b\n row 2 a first-a\n row 3 b second-b\n row 4 c only-c\n"
        " row 5 a second-a\n row 6 b third-b\n",
        "table T\n field ID long\n field Code text(10)\n field Note text(10)\n"
        " index ByCode unique on Code\n");
    db::TableDef t = p.Working.TableDefs()["T"];

    // The result counts indexes created, not attempts: the first append fails on the duplicates,
    // the repair runs, the second append succeeds, and that makes 1.
    EXPECT_EQ(AddNewIndexes(p.Working, t, p.Template.TableDefs()["T"]), 1);

    p.Reopen();
    EXPECT_EQ(IndexSummaries(p.Working.TableDefs()["T"]), Rows{"ByCode: unique on Code"});
    EXPECT_EQ(TableRows(p.Working, "T", "Code, Note", "Code"),
              (Rows{"a|first-a", "b|first-b", "c|only-c"}));
    EXPECT_TRUE(ui_.Messages.empty());
    EXPECT_TRUE(Settings().IsComplete);
}

// The engine's unique index ignores letter case while the repair does not, so
// the repair removes nothing, the append fails again and the user is told;
// the next index is still created.
TEST_F(IndexesTest, CaseDifferentKeysAreKeptAndTheSecondFailureIsReported) {
    DatabasePair p(
        "table T\n field ID long\n field Code text(10)\n"
        " row 1 abc\n row 2 ABC\n row 3 x\n",
        "table T\n field ID long\n field Code text(10)\n"
        " index ByCode unique on Code\n index ById unique on ID\n");
    db::TableDef t = p.Working.TableDefs()["T"];
    ui_.Answer(ui::kOK);

    // Two indexes are asked for and 1 is returned: ByCode is given up after its second failure,
    // and only ById counts.
    EXPECT_EQ(AddNewIndexes(p.Working, t, p.Template.TableDefs()["T"]), 1);

    ExpectMessages(
        {std::string("Невозможно создать индекс, так как поле (Code) в таблице T содержит "
                     "дублирующие значения.") +
         kFixByHand},
        ui::Icon::Exclamation);
    EXPECT_FALSE(Settings().IsComplete);
    p.Reopen();
    EXPECT_EQ(IndexSummaries(p.Working.TableDefs()["T"]), Rows{"ById: unique on ID"});
    EXPECT_EQ(TableRows(p.Working, "T", "ID", "ID"), (Rows{"1", "2", "3"}));
}

// A key with an empty part breaks no unique index, so such records all stay.
TEST_F(IndexesTest, RemoveDuplicateKeysComparesValuesExactlyAndLeavesKeysWithAnEmptyPart) {
    // Only row 2 may go, as it repeats a|1 from row 1. Row 3 differs in letter case, rows 4 to 7
    // have an empty part, and rows 8 and 9 differ from row 1 in one field each, so eight records
    // remain.
    DatabasePair p(
        "table T\n field ID long\n field A text(10)\n field B long\n"
        " row 1 a 1\n row 2 a 1\n row 3 A 1\n row 4 null 1\n row 5 null 1\n"
        " row 6 a null\n row 7 a null\n row 8 a 2\n row 9 b 1\n",
        "");
    const db::TableDef t = p.Working.TableDefs()["T"];
    // The key is built but not appended to the table. It only carries the field list A, B for the
    // call, and the engine enforces nothing for it.
    db::Index key = db::TableDef(t).CreateIndex("Key");
    for (const char* name : {"A", "B"}) key.Fields().Append(key.CreateField(name));

    RemoveDuplicateKeys(t, key.Fields());

    std::vector<std::string> kept = TableRows(p.Working, "T", "A, B", "ID");
    // The strings are sorted by byte value, which puts "A|1" and "NULL|1" before "a|1"; the
    // expected list follows that order, not the order of the IDs.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (Rows{"A|1", "NULL|1", "NULL|1", "a|1", "a|2", "a|NULL", "a|NULL", "b|1"}));
}

// A duplicate that another relation holds stops the repair: the error leaves
// the index synchronisation for the update run, and no record is lost.
TEST_F(IndexesTest, RepairStoppedHalfWayDeletesNothing) {
    // Rows 2 and 4 are the second records of K = 1 and K = 2, and G holds row 4. Row 2 is free to
    // go, yet it has to be there at the end as well: the deletions of one repair take effect
    // together or not at all.
    DatabasePair p(
        "table T\n field ID long\n field K long\n index PrimaryKey primary unique required on ID\n"
        " row 1 1\n row 2 1\n row 3 2\n row 4 2\n"
        "table G\n field TID long\n row 4\n"
        "relation TG T G on ID=TID\n",
        "table T\n field ID long\n field K long\n index PrimaryKey primary unique required on ID\n"
        " index ByK unique on K\n");
    db::TableDef t = p.Working.TableDefs()["T"];
    Settings().IsComplete = true;
    // The refused deletion undoes the repair; the key is reported as after a
    // second failure and the synchronisation goes on.
    ui_.Answer(ui::kOK);
    AddNewIndexes(p.Working, t, p.Template.TableDefs()["T"]);
    ASSERT_EQ(ui_.Messages.size(), 1u);
    EXPECT_NE(ui_.Messages[0].Text.find("содержит дублирующие значения"), std::string::npos);
    EXPECT_FALSE(Settings().IsComplete);
    p.Reopen();
    EXPECT_EQ(TableRows(p.Working, "T", "ID", "ID"), (Rows{"1", "2", "3", "4"}));
    EXPECT_FALSE(db::IndexExists("ByK", p.Working.TableDefs()["T"]));
}

TEST_F(IndexesTest, RelationDuplicatesAreLookedForInTheForeignTableUnderForeignNames) {
    // The key fields are called A and B in P but PA and PB in F, so a search under the primary
    // side's names would find no such fields in F. Rows 1 and 2 of F share the pair 1, 1; row 3
    // has 1, 2.
    DatabasePair p(
        "table P\n field A long\n field B long\n index PrimaryKey primary unique required on A B\n"
        " row 1 1\n"
        "table F\n field ID long\n field PA long\n field PB long\n"
        " row 1 1 1\n row 2 1 1\n row 3 1 2\n",
        "table P\n field A long\n field B long\n index PrimaryKey primary unique required on A B\n"
        "table F\n field ID long\n field PA long\n field PB long\n"
        "relation PF P F unique on A=PA B=PB\n");
    // The relation is taken from the template because the working database does not have it yet;
    // the records searched are those of the working database.
    const db::Relation relation = p.Template.Relations()["PF"];
    // The error is made by hand, so the handler is called directly, as if an append had just
    // failed with it.
    const EngineError duplicate(kDuplicateKey, "duplicate");
    // Permission for one repair, passed by reference: true lets the handler delete records, and
    // the handler sets it to false once it has done so.
    bool mark = true;

    // An error of another kind is handed back untouched. The mark has to survive, or a later
    // duplicate error would lose its only repair.
    EXPECT_EQ(HandleDuplicateKeys(EngineError(kNullKey, "null"), p.Working, relation, mark),
              kNotMine);
    EXPECT_TRUE(mark);
    EXPECT_EQ(HandleDuplicateKeys(duplicate, p.Working, relation, mark), kRepaired);
    EXPECT_FALSE(mark);
    EXPECT_EQ(TableRows(p.Working, "F", "ID", "ID"), (Rows{"1", "3"}));

    ui_.Answer(ui::kOK);
    // With the mark spent the handler does not search again but reports at once, even though no
    // duplicates are left in F by now.
    EXPECT_EQ(HandleDuplicateKeys(duplicate, p.Working, relation, mark), kGiveUp);
    ExpectMessages({std::string("Невозможно создать индекс, так как поле (PA, PB) в таблице F "
                                "содержит дублирующие значения.") +
                    kFixByHand},
                   ui::Icon::Exclamation);
    EXPECT_EQ(TableRows(p.Working, "F", "ID", "ID"), (Rows{"1", "3"}));
}

// ---------------------------------------------------------------------------
// Empty key values

TEST_F(IndexesTest, PrimaryKeyOverEmptyValuesDeletesThoseRecordsAndIsCreated) {
    // One empty part is enough to lose a record here: both 1|null and null|2 go. A primary key
    // demands a value in each of its fields, unlike the merely unique key, which tolerates empty
    // parts.
    DatabasePair p(
        "table T\n field A long\n field B long\n field Note text(10)\n"
        " row 1 1 keep\n row 1 null gone\n row null 2 gone\n row 2 2 keep\n",
        "table T\n field A long\n field B long\n field Note text(10)\n"
        " index PrimaryKey primary unique required on A B\n");
    db::TableDef t = p.Working.TableDefs()["T"];

    EXPECT_EQ(AddNewIndexes(p.Working, t, p.Template.TableDefs()["T"]), 1);

    EXPECT_TRUE(ui_.Messages.empty());
    EXPECT_TRUE(Settings().IsComplete);
    p.Reopen();
    EXPECT_EQ(IndexSummaries(p.Working.TableDefs()["T"]),
              Rows{"PrimaryKey: primary unique required on A B"});
    EXPECT_EQ(TableRows(p.Working, "T", "A, B, Note", "A"), (Rows{"1|1|keep", "2|2|keep"}));
}

// Each kind of repair runs once for the same index: empty values, then
// duplicates, then the third append succeeds.
TEST_F(IndexesTest, BothRepairsForOneIndexLetTheThirdAppendSucceed) {
    // One key suffers from both faults: a record without an ID, and ID 1 twice. The two repairs
    // need separate permissions; with a shared one the duplicates would end in a message.
    DatabasePair p(
        "table T\n field ID long\n field Note text(10)\n"
        " row 1 first\n row null gone\n row 1 second\n row 2 only\n",
        "table T\n field ID long\n field Note text(10)\n"
        " index PrimaryKey primary unique required on ID\n index ByNote on Note\n");
    db::TableDef t = p.Working.TableDefs()["T"];

    // The primary key counts once despite its three appends, and ByNote makes the second.
    EXPECT_EQ(AddNewIndexes(p.Working, t, p.Template.TableDefs()["T"]), 2);

    EXPECT_TRUE(ui_.Messages.empty());
    EXPECT_TRUE(Settings().IsComplete);
    p.Reopen();
    EXPECT_EQ(IndexSummaries(p.Working.TableDefs()["T"]).size(), 2U);
    EXPECT_EQ(TableRows(p.Working, "T", "ID, Note", "ID"), (Rows{"1|first", "2|only"}));
}

// Names people give fields with units or codes in brackets, quotes and
// blanks: both repairs name the key field in their statements.
class KeyNameRepairTest : public IndexesTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(KeyNameRepairTest, BothRepairsWorkWhateverTheKeyFieldIsCalled) {
    const std::string name = GetParam();
    std::string quoted;  // for the fixture: a doubled quote stands for itself
    // Only the quote is doubled, so к"л reaches the script as к""л; brackets and blanks pass
    // unchanged, protected by the quotes put around the name below.
    for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    const std::string field = " field \"" + quoted + "\" text(10)\n";
    // Row 2 calls for the empty-value repair and row 3, which repeats А-1, for the duplicate
    // repair, so rows 1 and 4 are left.
    DatabasePair p(
        "table T\n field ID long\n" + field + " row 1 А-1\n row 2 null\n row 3 А-1\n row 4 Б-2\n",
        "table T\n field ID long\n" + field + " index PrimaryKey primary unique required on \"" +
            quoted + "\"\n");
    db::TableDef t = p.Working.TableDefs()["T"];

    EXPECT_EQ(AddNewIndexes(p.Working, t, p.Template.TableDefs()["T"]), 1);

    // Comparing the texts instead of testing for emptiness makes a failure print the message that
    // was shown.
    EXPECT_EQ(ui_.MessageTexts(), Rows{});
    EXPECT_TRUE(Settings().IsComplete);
    p.Reopen();
    EXPECT_EQ(IndexSummaries(p.Working.TableDefs()["T"]),
              Rows{"PrimaryKey: primary unique required on " + name});
    EXPECT_EQ(TableRows(p.Working, "T", "ID", "ID"), (Rows{"1", "4"}));
}

// Closing, doubled and unmatched brackets, a quote and a blank. A "]" pasted unescaped into a
// bracketed name would end it too early.
INSTANTIATE_TEST_SUITE_P(Names, KeyNameRepairTest,
                         ::testing::Values("Артикул [код]", "Цена]]", "]", "[к", "к\"л",
                                           "Код товара"));

TEST_F(IndexesTest, HandleNullKeysTellsTheUserWhenNothingCanBeDeleted) {
    DatabasePair p("table T\n field A long\n field B long\n row 1 1\n row null 2\n", "");
    const db::TableDef t = p.Working.TableDefs()["T"];
    db::Index key = db::TableDef(t).CreateIndex("Key");
    key.Fields().Append(key.CreateField("A"));
    const db::Index noFields = db::TableDef(t).CreateIndex("Empty");
    const EngineError nullKey(kNullKey, "null key");
    const std::string found =
        "В таблице T обнаружены записи, содержащие пустые значения в ключевых полях.";

    // The steps below share this variable and build on each other, so their order matters: it
    // stays true through the first two calls, is used up by the third, and is set again by hand
    // before the last.
    bool mark = true;
    EXPECT_EQ(HandleNullKeys(EngineError(kDuplicateKey, "dup"), p.Working, t, key, mark), kNotMine);
    EXPECT_TRUE(mark);

    // No fields: the extra line names the key, and the mark is kept.
    ui_.Answer(ui::kOK);
    EXPECT_EQ(HandleNullKeys(nullKey, p.Working, t, noFields, mark), kGiveUp);
    // Without fields no deletion was attempted, so the permission is still there for the next
    // call.
    EXPECT_TRUE(mark);

    // First time: the record with the empty value goes, silently.
    EXPECT_EQ(HandleNullKeys(nullKey, p.Working, t, key, mark), kRepaired);
    EXPECT_FALSE(mark);
    EXPECT_EQ(TableRows(p.Working, "T", "A, B"), Rows{"1|1"});

    // Mark used up: the message at once.
    ui_.Answer(ui::kOK);
    EXPECT_EQ(HandleNullKeys(nullKey, p.Working, t, key, mark), kGiveUp);

    // Mark fresh but nothing to delete: the message as well.
    mark = true;
    ui_.Answer(ui::kOK);
    EXPECT_EQ(HandleNullKeys(nullKey, p.Working, t, key, mark), kGiveUp);
    // An attempt that finds nothing to delete uses up the mark too. That bounds the retries: a
    // caller repeating the append cannot be sent round again and again.
    EXPECT_FALSE(mark);

    // Three messages for five calls, in call order: no fields, mark used up, nothing to delete.
    // The foreign error and the successful repair show none.
    ExpectMessages({found + "\r\nСписок полей ключа Empty составить не удалось." + kFixByHand,
                    found + kFixByHand, found + kFixByHand},
                   ui::Icon::Exclamation);
    EXPECT_EQ(TableRows(p.Working, "T", "A, B"), Rows{"1|1"});
}

// The record with the empty key is held by a relation on another field, so
// the deletion is refused: reported with its context, no structure message.
TEST_F(IndexesTest, HandleNullKeysReportsAFailedDeletionWithItsContext) {
    // The relation joins on B, whose unique index ByB it needs on T's side, while the key under
    // test is on A. So the record null|5 is an offender for A and at the same time held by the 5
    // in G.
    DatabasePair p(
        "table T\n field A long\n field B long\n index ByB unique on B\n row null 5\n"
        "table G\n field BID long\n row 5\n"
        "relation TG T G on B=BID\n",
        "");
    const db::TableDef t = p.Working.TableDefs()["T"];
    db::Index key = db::TableDef(t).CreateIndex("Key");
    key.Fields().Append(key.CreateField("A"));
    bool mark = true;
    ui_.Answer(ui::kYes);

    EXPECT_EQ(HandleNullKeys(EngineError(kNullKey, "null key"), p.Working, t, key, mark), kGiveUp);

    // The mark is spent although the deletion failed, so the same refused repair is not tried a
    // second time.
    EXPECT_FALSE(mark);
    ASSERT_EQ(ui_.Messages.size(), 1U);
    // rfind with position 0 tests for a prefix: only the context and the error number are fixed,
    // and the text behind them is left open.
    EXPECT_EQ(ui_.Messages[0].Text.rfind(
                  "Ошибка при обработке пустых значений в ключевых полях 3200:", 0),
              0U)
        << ui_.Messages[0].Text;
    EXPECT_EQ(ui_.Messages[0].IconKind, ui::Icon::Critical);
    EXPECT_EQ(TableRows(p.Working, "T", "A, B"), Rows{"NULL|5"});
}

}  // namespace
}  // namespace su::sync
