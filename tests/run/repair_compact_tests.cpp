// Repair and compaction through "~COMPACT.MDB": the leftover copy, the one
// silent retry of 3049 per call, Abort/Retry/Ignore, the repair of orphan
// records, and the working file that is never replaced by a partial copy.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "db/ObjectHelpers.h"
#include "run/DatabaseOperations.h"
#include "run/UpdateJournal.h"
#include "tests/run/RunTestSupport.h"
#include "ui/MouseOperations.h"
#include "util/RunSettings.h"

namespace su::run {
namespace {

using Rows = std::vector<std::string>;
using test::Exists;
using test::ReadBytes;
using test::RunTest;
using test::WriteBytes;

class RepairCompactTest : public RunTest {};

TEST_F(RepairCompactTest, CompactsInPlaceAndDeletesALeftoverCopy) {
    MakePair("table T\n field ID long\n field Name text(10)\n row 1 a\n row 2 b\n",
             "table T\n field ID long\n");
    test::WriteBytes(dir_.File("~COMPACT.MDB"), "leftover, not a database");

    EXPECT_TRUE(RepairAndCompactFile(work_, 0));
    EXPECT_FALSE(Exists(dir_.File("~COMPACT.MDB")));
    EXPECT_FALSE(Exists(dir_.File("~COMPACT.LDB")));
    db::Database db = db::DBEngine::OpenDatabase(work_, true, true);
    EXPECT_EQ(test::TableRows(db, "T", "ID, Name", "ID"), (Rows{"1|a", "2|b"}));
    EXPECT_TRUE(ui_.Messages.empty());
}

// A file this run compacted and nothing changed since is checked, not copied
// again; after a change, or with a journal beside it, it is compacted.
TEST_F(RepairCompactTest, UnchangedFileIsCheckedButNotCopiedAgain) {
    MakePair("table T\n field ID long\n row 1\n", "table T\n field ID long\n");
    auto inode = [&] {
        struct stat st {};
        return ::stat(work_.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    EXPECT_TRUE(RepairAndCompactFile(work_, 0));
    const auto compacted = inode();
    EXPECT_TRUE(RepairAndCompactFile(work_, 0));
    EXPECT_EQ(inode(), compacted);  // no copy took its place
    {
        db::Database db = db::DBEngine::OpenDatabase(work_, true, true);
        db.Close();  // reading changes nothing
    }
    EXPECT_TRUE(RepairAndCompactFile(work_, 0));
    EXPECT_EQ(inode(), compacted);
    {
        db::Database db = db::DBEngine::OpenDatabase(work_);
        db.Execute("INSERT INTO T (ID) VALUES (2)");
        db.Close();
    }
    EXPECT_TRUE(RepairAndCompactFile(work_, 0));
    EXPECT_NE(inode(), compacted);
    db::Database db = db::DBEngine::OpenDatabase(work_, true, true);
    EXPECT_EQ(test::TableRows(db, "T", "ID", "ID"), (Rows{"1", "2"}));
    EXPECT_TRUE(ui_.Messages.empty());
}

TEST_F(RepairCompactTest, NotADatabaseIsRetriedSilentlyOnceThenAsked) {
    const std::string file = dir_.File("TEXT.MDB");
    const std::string contents = "plain text, no database in here\n";
    struct Case {
        std::vector<ui::Answer> Answers;
        bool Result;
    };
    const std::vector<Case> cases = {
        {{ui::kAbort}, false},
        {{ui::kIgnore}, true},  // passed over: the file stays as it was
        {{ui::kRetry, ui::kAbort}, false},
        {{ui::kRetry, ui::kIgnore}, true},
    };
    for (const Case& c : cases) {
        test::WriteBytes(file, contents);
        test::HookedUi ui;
        for (ui::Answer a : c.Answers) ui.Answer(a);
        EXPECT_EQ(RepairAndCompactFile(file, 0), c.Result);
        ASSERT_EQ(ui.Messages.size(), c.Answers.size());  // the first 3049 asked nothing
        EXPECT_EQ(ui.Messages[0].Text.rfind("Ошибка 3049:\n\n", 0), 0u) << ui.Messages[0].Text;
        EXPECT_EQ(ui.Messages[0].ButtonSet, ui::Buttons::AbortRetryIgnore);
        EXPECT_EQ(ReadBytes(file), contents);
        EXPECT_FALSE(Exists(dir_.File("~COMPACT.MDB")));
    }
}

// Another program writing the file: the box tells it in the words the
// opening uses (not the engine's English), and Retry once the other program
// has committed compacts the file with its record.
TEST_F(RepairCompactTest, AFileAnotherProgramWritesIsToldAsTheOpeningTellsIt) {
    MakePair("table T\n field ID long\n row 1\n", "table T\n field ID long\n");
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(work_.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO T(ID) VALUES(2)", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    test::HookedUi ui;
    ui.BeforeAnswer = [&](const ui::MessageBoxRequest&) {
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    };
    ui.Answer(ui::kRetry);
    EXPECT_TRUE(RepairAndCompactFile(work_, 0));
    sqlite3_close(other);
    ASSERT_EQ(ui.Messages.size(), 1u);
    EXPECT_EQ(ui.Messages[0].Text, "Ошибка 3045:\n\nФайл базы данных " + work_ +
                                       " занят другой программой.\n\nПопытайтесь освободить "
                                       "файл и повторите операцию\n");
    EXPECT_EQ(ui.Messages[0].ButtonSet, ui::Buttons::AbortRetryIgnore);
    db::Database db = db::DBEngine::OpenDatabase(work_, true, true);
    EXPECT_EQ(test::TableRows(db, "T", "ID", "ID"), (Rows{"1", "2"}));
}

TEST_F(RepairCompactTest, CompactWorkDatabaseShowsItsDetailAndNeverRaises) {
    MakePair("table T\n field ID long\n row 1\n", "table T\n field ID long\n");
    EXPECT_TRUE(CompactWorkDatabase(work_));
    EXPECT_EQ(ui_.Details, Rows{"Восстанавливается и сжимается база"});
    EXPECT_EQ(ui::BusyCount(), 0);

    ui_.Answer(ui::kAbort);
    EXPECT_FALSE(CompactWorkDatabase(dir_.File("MISSING.MDB")));
    EXPECT_EQ(ui_.Messages.size(), 1u);
}

// The journal says "выполнено" only when the file was compacted: a failure
// passed over with Ignore lets the run go on, but nothing was done.
TEST_F(RepairCompactTest, JournalSaysWhetherTheCompactionWasMade) {
    MakePair("table T\n field ID long\n row 1\n", "table T\n field ID long\n");
    const std::string damaged = dir_.File("TEXT.MDB");
    struct Case {
        bool Damaged;
        std::vector<ui::Answer> Answers;
        bool Result;
        const char* Line;
    };
    const std::vector<Case> cases = {
        {false, {}, true, "Восстановление и сжатие: выполнено"},
        {false, {}, true, "Восстановление и сжатие: выполнено"},  // unchanged: checked only
        {true, {ui::kIgnore}, true, "Восстановление и сжатие: не выполнено"},
        {true, {ui::kAbort}, false, "Восстановление и сжатие: не выполнено"},
    };
    for (const Case& c : cases) {
        test::WriteBytes(damaged, "plain text, no database in here\n");
        const std::string file = c.Damaged ? damaged : work_;
        UpdateJournal journal(UpdateJournal::Kind::Update, file, template_, false);
        test::HookedUi ui;
        for (ui::Answer a : c.Answers) ui.Answer(a);
        EXPECT_EQ(CompactWorkDatabase(file), c.Result);
        EXPECT_EQ(journal.Block().back(), c.Line) << file;
        journal.Finish("", 0);
    }
}

TEST_F(RepairCompactTest, RecoverWorkDatabaseSetsItsStageAndResetsTheCursor) {
    MakePair("table T\n field ID long\n row 1\n", "table T\n field ID long\n");
    ui::BeginBusy();
    ui::BeginBusy();
    EXPECT_TRUE(RecoverWorkDatabase(work_));
    EXPECT_EQ(ui_.Icons, std::vector<int32_t>{107});
    EXPECT_EQ(ui_.Titles, Rows{"Восстанавливается и сжимается база данных\n" + work_});
    EXPECT_EQ(ui_.Details, Rows{""});
    EXPECT_EQ(ui::BusyCount(), 0);
    EXPECT_FALSE(ui_.Busy);
}

// Triggers of the engine refuse orphan records; another program that drops
// them first is what leaves such data behind.
void InsertOrphansPastTheEngine(const std::string& work) {
    std::vector<std::string> triggers;
    {
        db::Database db = db::DBEngine::OpenDatabase(work, true, true);
        triggers = test::QueryRows(db, "SELECT name FROM sqlite_master WHERE type='trigger'");
    }
    std::string sql = "PRAGMA foreign_keys=OFF;";
    for (const std::string& t : triggers) sql += "DROP TRIGGER \"" + t + "\";";
    sql += "INSERT INTO Orders (OrderID, CustomerID) VALUES (11, 7), (12, 8);";
    test::RawSql(work, sql);
}

const char* const kCustomersAndOrders =
    "table Customers\n field ID long\n index PrimaryKey primary unique required on ID\n"
    "  row 1\n"
    "table Orders\n field OrderID long\n field CustomerID long\n"
    "  row 10 1\n";

// A relation whose foreign table has records without a partner, written by
// another program past the engine's checks.
class OrphanRecordsTest : public RunTest {
  protected:
    void SetUp() override {
        const std::string tables = std::string(kCustomersAndOrders) +
                                   "relation CustomersOrders Customers Orders on ID=CustomerID\n";
        MakePair(tables, tables);
    }
    void DropTriggersAndInsert() { InsertOrphansPastTheEngine(work_); }
};

TEST_F(OrphanRecordsTest, CompactionDeletesOrphanRecordsOnceAndGoesOn) {
    DropTriggersAndInsert();
    EXPECT_TRUE(RepairAndCompactFile(work_, 0));
    db::Database db = db::DBEngine::OpenDatabase(work_, true, true);
    EXPECT_EQ(test::TableRows(db, "Orders", "OrderID", "OrderID"), Rows{"10"});
    EXPECT_TRUE(ui_.Messages.empty());
}

TEST_F(OrphanRecordsTest, HandlerActsOnlyOnIntegrityErrors) {
    EXPECT_EQ(HandleCompactIntegrityError(EngineError(kNotADatabase, "x")), 0);
    // A table that has no foreign-key index: given up without a message.
    EXPECT_EQ(HandleCompactIntegrityError(
                  EngineError(kNoRelatedRecord, "related record required in table 'Customers'")),
              3);
    EXPECT_TRUE(ui_.Messages.empty());
}

// Files made with the sqlite3 shell: a REFERENCES clause is a relation with no
// index of its own, so only the error's text names it. The orphan is repaired
// as in the engine's files, not given up without a word.
TEST_F(RepairCompactTest, OrphansUnderAPlainSqliteForeignKeyAreRepaired) {
    work_ = dir_.File("m.db");
    template_ = dir_.File("mt.db");
    const char* const schema =
        "CREATE TABLE p(id INTEGER PRIMARY KEY, n TEXT);"
        "CREATE TABLE c(id INTEGER PRIMARY KEY, pid INT REFERENCES p(id));";
    for (const std::string& file : {work_, template_}) {
        WriteBytes(file, "");
        test::RawSql(file, schema);
    }
    test::RawSql(work_,
                 "INSERT INTO p VALUES (1, 'Москва'); INSERT INTO c VALUES (1, 1), (2, 99);");
    Settings().WorkName = work_;
    Settings().TemplateName = template_;
    EXPECT_TRUE(RepairAndCompactFile(work_, 0));
    EXPECT_TRUE(ui_.Messages.empty());
    db::Database db = db::DBEngine::OpenDatabase(work_, true, true);
    EXPECT_EQ(test::TableRows(db, "c", "id", "id"), Rows{"1"});
    EXPECT_EQ(test::TableRows(db, "p", "n", "id"), Rows{"Москва"});
}

TEST_F(RepairCompactTest, OrphansOfARelationTheTemplateNoLongerHasAreReported) {
    // No template relation says which records to remove: the user is told,
    // nothing is deleted, and the compaction is given up.
    MakePair(std::string(kCustomersAndOrders) +
                 "relation CustomersOrders Customers Orders on ID=CustomerID\n",
             kCustomersAndOrders);
    InsertOrphansPastTheEngine(work_);
    ui_.Answer(ui::kOK);
    EXPECT_FALSE(RepairAndCompactFile(work_, 0));
    ASSERT_EQ(ui_.Messages.size(), 1u);
    EXPECT_EQ(ui_.Messages[0].Text,
              "Нарушена ссылочная целостность в отношении между таблицами Customers и Orders."
              "\r\n\r\nПо окончании работы программы попробуйте вручную устранить "
              "несоответствие и запустите обновление снова");
    EXPECT_EQ(ui_.Messages[0].IconKind, ui::Icon::Information);
    db::Database db = db::DBEngine::OpenDatabase(work_, true, true);
    EXPECT_EQ(test::TableRows(db, "Orders", "OrderID", "OrderID"), (Rows{"10", "11", "12"}));
}

// A repair that cannot read every record: one data page of table T zeroed, as
// a bad sector leaves it. The copy must not take the file's place unannounced.
class LostRecordsTest : public RunTest {
  protected:
    void SetUp() override {
        MakePair("table T\n field ID long\n", "table T\n field ID long\n field Name text(50)\n");
        test::RawSql(
            work_,
            "CREATE TABLE Plain(ID INTEGER PRIMARY KEY, Name TEXT);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
            " INSERT INTO Plain(Name) SELECT printf('запись %d %.*c', i, 60, 'x') FROM n;");
        damaged_ = ReadBytes(work_);
        const size_t page = 4096;
        const size_t middle = damaged_.size() / page / 2;
        std::fill_n(damaged_.begin() + static_cast<std::ptrdiff_t>(middle * page), page, '\0');
        test::WriteBytes(work_, damaged_);
    }
    std::string damaged_;
};

TEST_F(LostRecordsTest, CopyWithMissingRecordsTakesThePlaceOnlyOnTheUsersWord) {
    struct Case {
        const char* what;
        bool automatic;
        ui::Answer answer;
        bool replaced;
    };
    for (const Case c :
         {Case{"unattended", true, ui::kOK, false}, Case{"user says no", false, ui::kNo, false},
          Case{"user says yes", false, ui::kYes, true}}) {
        SCOPED_TRACE(c.what);
        test::WriteBytes(work_, damaged_);
        std::filesystem::remove(dir_.File("KRX_DAMAGED.MDB"));
        Settings().IsAuto = c.automatic;
        Settings().IsComplete = true;
        ui::ScriptedUi ui;
        ui.Answer(c.answer);
        EXPECT_EQ(RepairAndCompactFile(work_, 0), c.replaced);
        ASSERT_EQ(ui.Messages.size(), 1u);
        const std::string& text = ui.Messages[0].Text;
        EXPECT_EQ(text.rfind("При восстановлении базы данных " + work_ +
                                 " не удалось прочитать записи таблиц:\n\nPlain: ",
                             0),
                  0u)
            << text;
        EXPECT_EQ(ui.Messages[0].ButtonSet, c.automatic ? ui::Buttons::OK : ui::Buttons::YesNo);
        EXPECT_FALSE(Exists(dir_.File("~COMPACT.MDB")));
        if (c.replaced) {
            // The damaged original is kept under its own name, the run not complete.
            EXPECT_EQ(ReadBytes(dir_.File("KRX_DAMAGED.MDB")), damaged_);
            EXPECT_NE(text.find(dir_.File("KRX_DAMAGED.MDB")), std::string::npos);
            EXPECT_FALSE(Settings().IsComplete);
            db::Database db = db::DBEngine::OpenDatabase(work_, true, true);
            const Rows left = test::QueryRows(db, "SELECT count(*) FROM Plain");
            ASSERT_EQ(left.size(), 1u);
            EXPECT_LT(std::stoi(left[0]), 2000);
            EXPECT_GT(std::stoi(left[0]), 1900);
        } else {
            EXPECT_EQ(ReadBytes(work_), damaged_);
            EXPECT_FALSE(Exists(dir_.File("KRX_DAMAGED.MDB")));
            EXPECT_TRUE(Settings().IsComplete);
        }
    }
    // A second damaged original does not overwrite the first one kept.
    test::WriteBytes(work_, damaged_);
    Settings().IsAuto = false;
    ui::ScriptedUi ui;
    ui.Answer(ui::kYes);
    EXPECT_TRUE(RepairAndCompactFile(work_, 0));
    EXPECT_EQ(ReadBytes(dir_.File("KRX_DAMAGED2.MDB")), damaged_);
    EXPECT_TRUE(Exists(dir_.File("KRX_DAMAGED.MDB")));
}

}  // namespace
}  // namespace su::run
