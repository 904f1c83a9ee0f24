// The copy of a file's committed state taken beside a program that writes
// it: a writer in the middle of its commit is waited out, one that keeps the
// file is told, and the copy alone is a sound database of one moment.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "db/FileLock.h"
#include "db/Snapshot.h"
#include "tests/support/Fixture.h"
#include "util/Errors.h"

namespace su::db {
namespace {

namespace fs = std::filesystem;

void Exec(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// The copy opened alone: its integrity check, then "records:distinct values".
std::string Look(const std::string& copy) {
    sqlite3* db = nullptr;
    std::string seen;
    if (sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        for (const char* sql :
             {"PRAGMA integrity_check", "SELECT count(*) || ':' || count(DISTINCT b) FROM t"}) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW)
                seen +=
                    std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) + " ";
            else
                seen += std::string(sqlite3_errmsg(db)) + " ";
            sqlite3_finalize(st);
        }
    }
    sqlite3_close(db);
    return seen;
}

// A child whose transaction rewrites every record (its changed pages spill
// into the file, under SQLite's write lock) and commits after `holdMs`.
pid_t Writer(const std::string& path, int holdMs, int ready) {
    const pid_t pid = fork();
    if (pid == 0) {
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        const char* sql =
            "PRAGMA cache_size=5; BEGIN; UPDATE t SET b = printf('%.200c', 'y') WHERE a % 2 = 0; "
            "UPDATE t SET b = printf('%.200c', 'y')";
        char state = sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK ? 'y' : 'n';
        if (write(ready, &state, 1) != 1) _exit(3);
        usleep(static_cast<useconds_t>(holdMs) * 1000);
        _exit(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 5);
    }
    return pid;
}

struct Case {
    const char* Name;
    const char* Mode;  // the file's journal mode
    int HoldMs;        // how long the writer keeps its transaction
    int32_t Number;    // what the copy raises, 0 none
    const char* Seen;  // the copy alone
};

class FilesSnapshot : public ::testing::TestWithParam<Case> {};

TEST_P(FilesSnapshot, AWriterNeverTearsTheCopy) {
    const Case& c = GetParam();
    test::TempDir dir;
    const std::string path = dir.File("KRX.MDB");
    const std::string copy = dir.File("copy.db");
    Exec(path,
         "CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION "
         "ALL SELECT i + 1 FROM n WHERE i < 3000) INSERT INTO t SELECT i, printf('%.200c', 'x') "
         "FROM n");
    Exec(path, (std::string("PRAGMA journal_mode=") + c.Mode).c_str());
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t writer = Writer(path, c.HoldMs, ready[1]);
    close(ready[1]);
    char state = 0;
    ASSERT_EQ(read(ready[0], &state, 1), 1);
    close(ready[0]);
    ASSERT_EQ(state, 'y');
    int32_t number = 0;
    try {
        EXPECT_TRUE(CopyCommittedState(path, copy));
    } catch (const EngineError& e) {
        number = e.Number();
    }
    int status = -1;
    waitpid(writer, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the writer's commit";
    EXPECT_EQ(number, c.Number);
    if (c.Number == 0) {
        EXPECT_FALSE(fs::exists(copy + "-journal"));
        EXPECT_FALSE(fs::exists(copy + "-wal"));
        EXPECT_EQ(Look(copy), c.Seen);
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, FilesSnapshot,
                         ::testing::Values(
                             // Waited out: the copy is the file after the commit.
                             Case{"CommitInProgress", "delete", 300, 0, "ok 3000:1 "},
                             // Never waited for: the copy is the file before it.
                             Case{"CommitInProgressWal", "wal", 300, 0, "ok 3000:1 "},
                             Case{"WriterKeepsTheFile", "delete", 1600, kDbFileLocked, ""}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.Name);
                         });

// A run holding the file is told as the engine tells it; a file SQLite
// cannot read as it lies (a journal a crashed writer left) is left to the
// caller, nothing copied.
TEST(FilesSnapshotRefused, ARunsHoldAndACrashedWritersJournal) {
    test::TempDir dir;
    const std::string path = dir.File("KRX.MDB");
    const std::string copy = dir.File("copy.db");
    Exec(path, "CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT); INSERT INTO t VALUES(1, 'x')");
    {
        const DatabaseLock run = DatabaseLock::Acquire(path, true, false);
        int32_t number = 0;
        try {
            CopyCommittedState(path, copy);
        } catch (const EngineError& e) {
            number = e.Number();
        }
        EXPECT_EQ(number, kOpenedExclusively);
    }
    const pid_t crashed = fork();
    if (crashed == 0) {
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db,
                     "PRAGMA cache_size=1; BEGIN; WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL "
                     "SELECT i + 1 FROM n WHERE i < 2000) INSERT INTO t SELECT i, "
                     "printf('%.300c', 'z') FROM n",
                     nullptr, nullptr, nullptr);
        _exit(0);  // the journal stays hot
    }
    waitpid(crashed, nullptr, 0);
    ASSERT_TRUE(fs::exists(path + "-journal"));
    EXPECT_FALSE(CopyCommittedState(path, copy));
    EXPECT_TRUE(fs::exists(path + "-journal")) << "the file is left as it lies";
}

}  // namespace
}  // namespace su::db
