// A process killed at any moment of a long engine call leaves a file that
// opens, passes SQLite's integrity check and holds the state from either
// before or after the call. A child process runs the call and is killed with
// SIGKILL at random points; SU_LONG_TESTS=1 uses more records and more kills.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "db/Describe.h"
#include "db/Engine.h"
#include "db/FileLock.h"
#include "db/Rejected.h"
#include "tests/support/Fixture.h"
#include "tests/support/OtherProgram.h"
#include "util/Errors.h"
#include "util/Utilities.h"

namespace su::db {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool LongRun() {
    const char* v = std::getenv("SU_LONG_TESTS");
    return v && std::string(v) == "1";
}

std::string IntegrityOf(const std::string& path) {
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    if (su::test::OpenWithExtension(path, &db, SQLITE_OPEN_READONLY) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK) {
            result.clear();
            while (sqlite3_step(stmt) == SQLITE_ROW)
                result += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return result;
}

// The structure as the object model sees it and every record of the table.
std::string Snapshot(const std::string& path) {
    Database db = DBEngine::OpenDatabase(path, false, true);
    std::string text = DescribeDatabase(db);
    for (const auto& row : test::TableRows(db, "Items", "*", "ID")) text += row + "\n";
    db.Close();
    return text;
}

struct Operation {
    const char* name;
    std::function<void(Database&)> run;
};

const Operation kOperations[] = {
    {"unique index appended over every record",
     [](Database& db) {
         TableDef table = db.TableDefs()["Items"];
         Index index = table.CreateIndex("ByCode");
         index.SetUnique(true);
         index.Fields().Append(index.CreateField("Code"));
         table.Indexes().Append(index);
     }},
    {"auto-increment field appended to a large table",
     [](Database& db) {
         TableDef table = db.TableDefs()["Items"];
         Field field = table.CreateField("Counter", dbLong);
         field.SetAttributes(dbFixedField | dbAutoIncrField);
         table.Fields().Append(field);
     }},
    {"Edit/Update of every record inside one transaction",
     [](Database& db) {
         DBEngine::BeginTrans();
         Recordset rs = db.TableDefs()["Items"].OpenRecordset(dbOpenTable);
         while (!rs.Eof()) {
             rs.Edit();
             Field qty = rs.Fields()["Qty"];
             qty.SetValue(Variant(qty.Value().AsDouble() + 1));
             rs.Update();
             rs.MoveNext();
         }
         rs.Close();
         DBEngine::CommitTrans();
     }},
};

// Runs the operation on the file in a child process; kills it after the delay
// (never when the delay is negative). Returns true when the child was killed
// before it finished.
bool RunInChild(const std::string& path, const Operation& op, Clock::duration delay,
                int* exitCode) {
    pid_t pid = fork();
    if (pid == 0) {
        int code = 0;
        try {
            Database db = DBEngine::OpenDatabase(path, true, false);
            op.run(db);
            db.Close();
        } catch (const std::exception& e) {
            std::cerr << "child: " << e.what() << "\n";
            code = 1;
        }
        _exit(code);
    }
    if (delay >= Clock::duration::zero()) {
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(delay).count();
        timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        while (nanosleep(&ts, &ts) != 0) {
        }
        kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

class FilesCrash : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        records_ = LongRun() ? 300000 : 20000;
        kills_ = LongRun() ? 150 : 12;
        pristine_ = dir_.File("PRISTINE.MDB");
        work_ = dir_.File("KRX.MDB");
        test::BuildDatabase(pristine_,
                            "table Items\n"
                            "  field ID long\n"
                            "  field Code text(20)\n"
                            "  field Qty double\n"
                            "  index PrimaryKey primary unique required on ID\n");
        Database db = DBEngine::OpenDatabase(pristine_, true, false);
        db.Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                   std::to_string(records_) +
                   ") INSERT INTO Items(ID, Code, Qty) SELECT i, 'C' || i, i % 100 FROM n");
        db.Close();
    }

    void FreshCopy() {
        fs::remove(work_);
        fs::remove(work_ + "-journal");
        fs::remove(LockFileName(work_));
        fs::copy_file(pristine_, work_);
    }

    test::TempDir dir_;
    std::string pristine_;
    std::string work_;
    int records_ = 0;
    int kills_ = 0;
};

TEST_P(FilesCrash, KilledCallLeavesBeforeOrAfter) {
    const Operation& op = kOperations[GetParam()];
    SCOPED_TRACE(op.name);
    const std::string before = Snapshot(pristine_);

    FreshCopy();
    int code = 0;
    auto started = Clock::now();
    ASSERT_FALSE(RunInChild(work_, op, Clock::duration(-1), &code));
    const auto duration = Clock::now() - started;
    ASSERT_EQ(code, 0) << "the operation itself fails";
    const std::string after = Snapshot(work_);
    ASSERT_NE(before, after);

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int64_t> at(0, duration.count() * 11 / 10);
    int killedBefore = 0, killedAfter = 0, finished = 0;
    for (int k = 0; k < kills_; ++k) {
        FreshCopy();
        Clock::duration delay(at(random));
        bool killed = RunInChild(work_, op, delay, &code);
        if (!killed) {
            ASSERT_EQ(code, 0);
            ++finished;
        }
        // Opened as the update run opens it: writable, so a journal left by the
        // killed call is played back. The killed holder's lock file must not block.
        ASSERT_NO_THROW(DBEngine::OpenDatabase(work_, true, false).Close())
            << "killed at " << delay.count() << " ns";
        ASSERT_EQ(IntegrityOf(work_), "ok") << "killed at " << delay.count() << " ns";
        std::string state;
        ASSERT_NO_THROW(state = Snapshot(work_));
        ASSERT_TRUE(state == before || state == after)
            << "killed at " << delay.count() << " ns: neither before nor after the call";
        if (killed) ++(state == before ? killedBefore : killedAfter);
    }
    std::cout << "[ killed   ] " << op.name << ": "
              << std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()
              << " ms per call, " << killedBefore << " killed before, " << killedAfter
              << " killed after, " << finished << " finished\n";
}

// A creation killed half way leaves its hidden temporary; the next creation
// of that name removes it, but never the temporary of one still under way.
TEST(FilesCrashLeftover, KilledCreationsTemporaryIsRemovedByTheNextCreation) {
    test::TempDir dir;
    const std::string leftover = dir.File(".~NEW.MDB.new-Ab12Cd");
    { std::ofstream(leftover) << "half a database"; }
    std::ofstream(leftover + "-journal") << "its journal";
    std::string live = dir.File(".~NEW.MDB.new-XXXXXX");
    const int fd = ::mkstemp(live.data());
    ASSERT_GE(fd, 0);
    MarkCopyInProgress(fd);  // as a creation under way holds it
    const std::string other = dir.File(".OTHER.MDB.new-Ab12Cd");
    { std::ofstream(other) << "another name's"; }

    DBEngine::CreateDatabase(dir.File("~NEW.MDB"), dbLangGeneral).Close();
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_FALSE(fs::exists(leftover + "-journal"));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(other));
    ::close(fd);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.Path()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".OTHER.MDB.new-Ab12Cd",
                                               fs::path(live).filename().string(), "~NEW.MDB"}));
}

// KRX.REJ in another text encoding than the working file takes the records
// through its own connection: they are committed there before the deletion
// commits here, so a kill in between keeps them in both files, never in
// neither (the deletion's transactions held them back, and a kill between
// the two files' commits lost them).
TEST(FilesCrashRejects, RecordsKeptInAnotherEncodingAreCommittedBeforeTheDeletion) {
    test::TempDir dir;
    const std::string work = dir.File("WORK.DB");
    const std::string store = dir.File("WORK.REJ");
    DBEngine::CreateDatabase(work, dbLangGeneral, 0, "UTF-16le").Close();
    DBEngine::CreateDatabase(store, dbLangGeneral, 0, "UTF-8").Close();
    Database w = DBEngine::OpenDatabase(work, false, false);
    w.Execute("CREATE TABLE r (id LONG, k TEXT(10))", dbFailOnError);
    w.Execute("INSERT INTO r VALUES (1, 'а')", dbFailOnError);
    w.Execute("INSERT INTO r VALUES (2, 'а')", dbFailOnError);
    const auto keptThere = [&] {
        sqlite3* other = nullptr;
        EXPECT_EQ(sqlite3_open_v2(store.c_str(), &other, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        int64_t count = -1;
        if (sqlite3_prepare_v2(other, "SELECT count(*) FROM r", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            count = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        sqlite3_close(other);
        return count;
    };
    {
        KeptDeletions kept(w.TableDefs()["r"], store, "2026-12-25 10:00:00", "повтор");
        DBEngine::Transaction outer;
        outer.Begin();
        DBEngine::Transaction deletion;
        deletion.Begin();
        w.Execute("DELETE FROM r WHERE id = 2", dbFailOnError);
        EXPECT_EQ(kept.Keep(), 1);
        // Undone here after that (as a kill undoes it): the deletion goes,
        // the kept record stays.
        deletion.Rollback();
        outer.Rollback();
    }
    EXPECT_EQ(test::TableRows(w, "r", "id", "id"), (std::vector<std::string>{"1", "2"}));
    w.Close();
    EXPECT_EQ(keptThere(), 1);
}

INSTANTIATE_TEST_SUITE_P(Operations, FilesCrash, ::testing::Values(0, 1, 2));

}  // namespace
}  // namespace su::db
