// The database file lock: lock file names, conflicts between opens in this
// process and in others, holders named in the descriptions, lock files left
// by dead processes, and SQLite's own locks surviving our descriptors.

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "db/Engine.h"
#include "db/FileLock.h"
#include "db/ServiceUtilities.h"
#include "tests/support/Fixture.h"
#include "util/Errors.h"
#include "util/Utilities.h"

namespace su::db {
namespace {

namespace fs = std::filesystem;

void MakeSqliteFile(const std::string& path) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT);", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(db);
}

int32_t NumberOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const EngineError& e) {
        return e.Number();
    }
    return 0;
}

EngineError ErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const EngineError& e) {
        return e;
    }
    return EngineError(0, "");
}

// Counts the records of t, or -1.
int Records(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    int rows = -1;
    sqlite3_exec(
        db, "SELECT count(*) FROM t",
        [](void* out, int, char** values, char**) {
            *static_cast<int*>(out) = std::atoi(values[0]);
            return 0;
        },
        &rows, nullptr);
    sqlite3_close(db);
    return rows;
}

// A child process that takes a lock, reports, and waits to be told to go (or
// to be killed).
class LockingChild {
  public:
    LockingChild(const std::string& path, bool exclusive, bool readOnly) {
        int ready[2];
        int go[2];
        if (pipe(ready) != 0 || pipe(go) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(go[1]);
            char status = 'k';
            DatabaseLock lock;
            try {
                lock = DatabaseLock::Acquire(path, exclusive, readOnly);
            } catch (const EngineError&) {
                status = 'f';
            }
            if (write(ready[1], &status, 1) != 1) _exit(3);
            char c;
            [[maybe_unused]] auto n = read(go[0], &c, 1);
            lock.Release();
            _exit(0);
        }
        close(ready[1]);
        close(go[0]);
        go_ = go[1];
        char status = 0;
        if (read(ready[0], &status, 1) != 1) status = 0;
        close(ready[0]);
        locked_ = status == 'k';
    }
    ~LockingChild() {
        if (pid_ > 0) Finish();
    }
    bool Locked() const { return locked_; }
    void Finish() {
        close(go_);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    void Kill() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        close(go_);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int go_ = -1;
    bool locked_ = false;
};

TEST(FilesLockName, KeepsTheNamesCaseStyle) {
    struct Row {
        const char* database;
        const char* lock;
    } rows[] = {
        {"KRX.MDB", "KRX.LDB"},
        {"/data/krx.mdb", "/data/krx.ldb"},
        {"/data/Krx.Mdb", "/data/Krx.LDB"},
        {"/data/krx", "/data/krx.ldb"},
        {"/Data.Dir/KRX", "/Data.Dir/KRX.LDB"},
        {"C:\\BASE\\~COMPACT.MDB", "C:\\BASE\\~COMPACT.LDB"},
        {"/tmp/база.mdb", "/tmp/база.ldb"},
        {"/tmp/x.tar.db", "/tmp/x.tar.ldb"},
    };
    for (const auto& row : rows) EXPECT_EQ(LockFileName(row.database), row.lock) << row.database;
}

class FilesLock : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = dir_.File("KRX.MDB");
        MakeSqliteFile(path_);
    }
    test::TempDir dir_;
    std::string path_;
};

TEST_F(FilesLock, ConflictsFollowTheModes) {
    // first open (exclusive, read-only), second open (exclusive, read-only), expected number
    struct Row {
        bool ex1, ro1, ex2, ro2;
        int32_t number;
    } rows[] = {
        {false, false, false, false, 0},
        {false, true, false, false, 0},
        {true, true, true, true, 0},  // read-only opens are shared
        {false, false, true, false, kTableLocked},
        {true, true, true, false, kTableLocked},
        {true, false, false, false, kOpenedExclusively},
        {true, false, false, true, kOpenedExclusively},
        {true, false, true, false, kOpenedExclusively},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.ex1 << r.ro1 << r.ex2 << r.ro2);
        // In this process: OFD locks conflict between two opens of one process.
        {
            auto first = DatabaseLock::Acquire(path_, r.ex1, r.ro1);
            EXPECT_EQ(NumberOf([&] { DatabaseLock::Acquire(path_, r.ex2, r.ro2); }), r.number);
        }
        // And from another process.
        {
            LockingChild child(path_, r.ex1, r.ro1);
            ASSERT_TRUE(child.Locked());
            EXPECT_EQ(NumberOf([&] { DatabaseLock::Acquire(path_, r.ex2, r.ro2); }), r.number);
        }
        EXPECT_FALSE(fs::exists(LockFileName(path_)));
    }
}

TEST_F(FilesLock, DescriptionsNameTheHolder) {
    LockingChild child(path_, true, false);
    ASSERT_TRUE(child.Locked());
    EngineError e = ErrorOf([&] { DatabaseLock::Acquire(path_, false, true); });
    ASSERT_EQ(e.Number(), kOpenedExclusively);
    EXPECT_EQ(NameInErrorText(e, "user"), CurrentUserName());
    EXPECT_EQ(NameInErrorText(e, "machine"), CurrentMachineName());
    EXPECT_FALSE(CurrentUserName().empty());
    child.Finish();

    auto shared = DatabaseLock::Acquire(path_, false, false);
    e = ErrorOf([&] { DatabaseLock::Acquire(path_, true, false); });
    ASSERT_EQ(e.Number(), kTableLocked);
    EXPECT_EQ(NameInErrorText(e, "user"), CurrentUserName());
    EXPECT_EQ(NameInErrorText(e, "machine"), CurrentMachineName());
}

TEST_F(FilesLock, LockFileLivesWhileAnyHolderDoes) {
    std::string ldb = LockFileName(path_);
    auto a = DatabaseLock::Acquire(path_, false, false);
    ASSERT_TRUE(fs::exists(ldb));
    {
        auto b = DatabaseLock::Acquire(path_, false, true);
        auto holders = LockHolders(path_);
        ASSERT_EQ(holders.size(), 2u);
        EXPECT_EQ(holders[0].mode, 'S');
        EXPECT_EQ(holders[1].mode, 'R');
        EXPECT_EQ(holders[0].pid, getpid());
    }
    EXPECT_TRUE(fs::exists(ldb));
    EXPECT_EQ(LockHolders(path_).size(), 1u);
    DatabaseLock moved = std::move(a);
    EXPECT_FALSE(a.Held());  // NOLINT(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
    EXPECT_TRUE(moved.Held());
    moved.Release();
    EXPECT_FALSE(fs::exists(ldb));
    // Now an exclusive open is free.
    EXPECT_TRUE(DatabaseLock::Acquire(path_, true, false).Exclusive());
}

TEST_F(FilesLock, DeadHolderNeverBlocks) {
    std::string ldb = LockFileName(path_);
    {
        LockingChild child(path_, true, false);
        ASSERT_TRUE(child.Locked());
        child.Kill();
    }
    ASSERT_TRUE(fs::exists(ldb)) << "a killed holder leaves its lock file";
    EXPECT_TRUE(LockHolders(path_).empty());
    {
        auto lock = DatabaseLock::Acquire(path_, true, false);
        auto holders = LockHolders(path_);
        ASSERT_EQ(holders.size(), 1u);
        EXPECT_EQ(holders[0].pid, getpid());
    }
    EXPECT_FALSE(fs::exists(ldb));

    // A lock file with foreign content is written over, not trusted.
    std::ofstream(ldb) << "garbage that is not a slot\nX\t1\tghost\tnobody\n";
    {
        auto lock = DatabaseLock::Acquire(path_, true, false);
        EXPECT_EQ(LockHolders(path_).size(), 1u);
    }
    EXPECT_FALSE(fs::exists(ldb));
}

TEST_F(FilesLock, MissingOrUnreadableFile) {
    EXPECT_EQ(NumberOf([&] { DatabaseLock::Acquire(dir_.File("NONE.MDB"), false, false); }),
              kDbFileNotFound);
    EXPECT_EQ(NumberOf([&] { DatabaseLock::Acquire(dir_.File("no/NONE.MDB"), false, false); }),
              kDbFileNotFound);
    if (geteuid() != 0) {
        fs::permissions(path_, fs::perms::owner_read);
        EXPECT_EQ(NumberOf([&] { DatabaseLock::Acquire(path_, true, false); }), 3051);
        EXPECT_EQ(NumberOf([&] { DatabaseLock::Acquire(path_, true, true); }), 0);
    }
}

// Only a regular file serves as the lock file: a planted link (to another
// file of the user, dangling, or a loop), a FIFO or a folder under its name is
// refused with the file-in-use error, never written through or waited on.
TEST_F(FilesLock, LockFileNameHeldByAnythingButAFileIsRefused) {
    const std::string lockName = LockFileName(path_);
    const std::string victim = dir_.File("VICTIM.TXT");
    struct Row {
        const char* what;
        std::function<void()> plant;
    } rows[] = {
        {"link to a file", [&] { fs::create_symlink(victim, lockName); }},
        {"dangling link", [&] { fs::create_symlink(dir_.File("NONE.TXT"), lockName); }},
        {"link loop", [&] { fs::create_symlink(lockName, lockName); }},
        {"fifo", [&] { ASSERT_EQ(::mkfifo(lockName.c_str(), 0600), 0); }},
        {"folder", [&] { fs::create_directory(lockName); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        { std::ofstream(victim) << "keep me"; }
        fs::remove_all(lockName);
        row.plant();
        for (bool exclusive : {true, false}) {
            EngineError e = ErrorOf([&] { DBEngine::OpenDatabase(path_, exclusive, false); });
            EXPECT_EQ(e.Number(), kDbFileLocked) << e.Description();
            EXPECT_NE(e.Description().find(lockName), std::string::npos) << e.Description();
        }
        EXPECT_TRUE(LockHolders(path_).empty());
        std::ifstream in(victim);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
        EXPECT_FALSE(fs::exists(dir_.File("NONE.TXT")));
    }
    fs::remove_all(lockName);
    DBEngine::OpenDatabase(path_, true, false).Close();
}

// A file marked read-only opens read-only even when asked writable (for the
// superuser too): its changes fail with 3027, and it is never replaced.
TEST_F(FilesLock, ReadOnlyFileOpensReadOnly) {
    fs::permissions(path_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string before = [&] {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    {
        Database db = DBEngine::OpenDatabase(path_, true, false);
        EXPECT_EQ(NumberOf([&] { db.Execute("CREATE TABLE added(a INTEGER)"); }), kReadOnly);
        db.Close();
    }
    const std::string other = dir_.File("OTHER.MDB");
    MakeSqliteFile(other);
    EXPECT_EQ(NumberOf([&] { ReplaceFile(other, path_); }), kPathFileAccess);
    std::ifstream in(path_, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
}

TEST_F(FilesLock, ReadOnlyFolderStillLocks) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes everywhere";
    fs::permissions(dir_.Path(), fs::perms::owner_read | fs::perms::owner_exec);
    {
        auto lock = DatabaseLock::Acquire(path_, false, true);
        EXPECT_FALSE(fs::exists(LockFileName(path_)));
        EXPECT_EQ(NumberOf([&] { DatabaseLock::Acquire(path_, true, false); }), kTableLocked);
    }
    fs::permissions(dir_.Path(), fs::perms::owner_all);
}

// SQLite's POSIX locks belong to the process and die with ANY close of the
// file; our descriptors must not close while another open here uses the file.
TEST_F(FilesLock, ReleasingKeepsSqliteLocksOfAnotherOpen) {
    // The writer is forked first: a child forked later would inherit SQLite's
    // in-process lock table and refuse for that reason alone.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(go[1]);
        char c;
        if (read(go[0], &c, 1) != 1) _exit(2);
        sqlite3* other = nullptr;
        sqlite3_open(path_.c_str(), &other);
        int rc = sqlite3_exec(other, "INSERT INTO t(b) VALUES('y');", nullptr, nullptr, nullptr);
        _exit(rc == SQLITE_BUSY ? 0 : 1);
    }
    close(go[0]);

    auto holder = DatabaseLock::Acquire(path_, false, false);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE; INSERT INTO t(b) VALUES('x');", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    // A second open and close of the lock, a refused exclusive one, and a check.
    DatabaseLock::Acquire(path_, false, true).Release();
    EXPECT_EQ(NumberOf([&] { DatabaseLock::Acquire(path_, true, false); }), kTableLocked);
    CheckDatabaseFile(path_);

    ASSERT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "another process wrote into a file under an exclusive SQLite transaction";
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// Through the engine: an exclusive open keeps other SQLite programs out
// (writable: entirely; read-only: no writers), and a second open meets the
// lock with the holder named.
TEST_F(FilesLock, EngineOpensKeepOthersOut) {
    struct Row {
        bool exclusive, readOnly;
        int readRc, writeRc;
    } rows[] = {
        {true, false, SQLITE_BUSY, SQLITE_BUSY},
        {true, true, SQLITE_OK, SQLITE_BUSY},
        {false, false, SQLITE_OK, SQLITE_OK},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.exclusive << row.readOnly);
        // The other program is forked before the engine opens anything.
        int go[2], result[2];
        ASSERT_EQ(pipe(go), 0);
        ASSERT_EQ(pipe(result), 0);
        pid_t pid = fork();
        if (pid == 0) {
            char c;
            if (read(go[0], &c, 1) != 1) _exit(2);
            sqlite3* other = nullptr;
            sqlite3_open(path_.c_str(), &other);
            int rcs[2] = {
                sqlite3_exec(other, "SELECT count(*) FROM t;", nullptr, nullptr, nullptr),
                sqlite3_exec(other, "INSERT INTO t(b) VALUES('y');", nullptr, nullptr, nullptr)};
            sqlite3_close(other);
            _exit(write(result[1], rcs, sizeof rcs) == sizeof rcs ? 0 : 1);
        }
        Database db = DBEngine::OpenDatabase(path_, row.exclusive, row.readOnly);
        if (row.exclusive && !row.readOnly) {
            EngineError e = ErrorOf([&] { DBEngine::OpenDatabase(path_, false, true); });
            EXPECT_EQ(e.Number(), kOpenedExclusively);
            EXPECT_EQ(NameInErrorText(e, "machine"), CurrentMachineName());
        }
        ASSERT_EQ(write(go[1], "g", 1), 1);
        int rcs[2] = {-1, -1};
        ASSERT_EQ(read(result[0], rcs, sizeof rcs), static_cast<ssize_t>(sizeof rcs));
        waitpid(pid, nullptr, 0);
        for (int fd : {go[0], go[1], result[0], result[1]}) close(fd);
        EXPECT_EQ(rcs[0], row.readRc);
        EXPECT_EQ(rcs[1], row.writeRc);
        db.Close();
        EXPECT_FALSE(fs::exists(LockFileName(path_)));
    }
}

// The backup copy taken through the run's exclusive open reads the file
// through a descriptor of its own: closing it must not drop SQLite's locks,
// so other programs are still kept out afterwards, and the copy holds what
// the engine wrote.
TEST_F(FilesLock, BackupThroughAnOpenKeepsOthersOut) {
    int go[2], result[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(result), 0);
    pid_t pid = fork();
    if (pid == 0) {
        char c;
        if (read(go[0], &c, 1) != 1) _exit(2);
        sqlite3* other = nullptr;
        sqlite3_open(path_.c_str(), &other);
        int rc = sqlite3_exec(other, "INSERT INTO t(b) VALUES('y');", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        _exit(write(result[1], &rc, sizeof rc) == sizeof rc ? 0 : 1);
    }
    const std::string backup = dir_.File("KRX.MD~");
    Database db = DBEngine::OpenDatabase(path_, true, false);
    db.Execute("INSERT INTO t(b) VALUES('x')");
    CopyDatabaseFile(path_, backup);
    ASSERT_EQ(write(go[1], "g", 1), 1);
    int rc = -1;
    ASSERT_EQ(read(result[0], &rc, sizeof rc), static_cast<ssize_t>(sizeof rc));
    waitpid(pid, nullptr, 0);
    for (int fd : {go[0], go[1], result[0], result[1]}) close(fd);
    EXPECT_EQ(rc, SQLITE_BUSY) << "another program wrote into the open file after the backup";
    db.Close();

    sqlite3* copy = nullptr;
    ASSERT_EQ(sqlite3_open_v2(backup.c_str(), &copy, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(copy, "SELECT group_concat(b) FROM t", -1, &stmt, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "x");
    sqlite3_finalize(stmt);
    sqlite3_close(copy);
}

}  // namespace
}  // namespace su::db

namespace su::db {
namespace {

// A kept lock outlives the closing of the database and its replacement by a
// compacted copy: another process cannot take the file in between, the lock
// file keeps this process's slot, and the file is free once the lock goes.
TEST_F(FilesLock, KeptLockLastsThroughReopeningAndReplacing) {
    Database db = DBEngine::OpenDatabase(path_, true, false);
    KeptDatabaseLock kept = KeptDatabaseLock::Keep(path_, true);
    db.Close();
    EXPECT_FALSE(LockingChild(path_, true, false).Locked());
    EXPECT_FALSE(LockingChild(path_, false, true).Locked());
    ASSERT_EQ(LockHolders(path_).size(), 1u);
    EXPECT_EQ(LockHolders(path_)[0].mode, 'X');

    // This process opens it again as often as it needs.
    DBEngine::OpenDatabase(path_, true, false).Close();
    DBEngine::OpenDatabase(path_, false, true).Close();

    const std::string copy = dir_.File("~COMPACT.MDB");
    MakeSqliteFile(copy);
    WriteHold none;
    ReplaceDatabaseFile(copy, path_, none);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_FALSE(LockingChild(path_, true, false).Locked()) << "the new file is held too";
    EXPECT_EQ(LockHolders(path_).size(), 1u);

    kept = KeptDatabaseLock();
    EXPECT_FALSE(fs::exists(LockFileName(path_)));
    EXPECT_TRUE(LockingChild(path_, true, false).Locked());
}

// Another SQLite program with the file open in WAL mode (or inside a
// transaction): the file is not replaced, whatever else it holds.
TEST_F(FilesLock, ReplacingRefusesAFileAnotherProgramHasOpen) {
    for (const char* sql : {"PRAGMA journal_mode=WAL; SELECT count(*) FROM t",
                            "BEGIN IMMEDIATE; INSERT INTO t(b) VALUES('x')"}) {
        int ready[2];
        int go[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(go), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            close(ready[0]);
            close(go[1]);
            sqlite3* db = nullptr;
            char ok = sqlite3_open(path_.c_str(), &db) == SQLITE_OK &&
                              sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK
                          ? 'y'
                          : 'n';
            if (write(ready[1], &ok, 1) != 1) _exit(3);
            char c;
            [[maybe_unused]] auto n = read(go[0], &c, 1);
            _exit(0);
        }
        close(ready[1]);
        close(go[0]);
        char ok = 0;
        ASSERT_EQ(read(ready[0], &ok, 1), 1);
        close(ready[0]);
        EXPECT_EQ(ok, 'y') << sql;
        const std::string copy = dir_.File("~COMPACT.MDB");
        MakeSqliteFile(copy);
        WriteHold none;
        EXPECT_EQ(NumberOf([&] { ReplaceDatabaseFile(copy, path_, none); }), kDbFileLocked) << sql;
        EXPECT_TRUE(fs::exists(copy)) << sql;
        fs::remove(copy);
        close(go[1]);
        waitpid(pid, nullptr, 0);
    }
}

// Another program's connection, opened before a compaction: it inserts a row
// on each request and answers with SQLite's primary result code.
class InsertingChild {
  public:
    explicit InsertingChild(const std::string& path) {
        if (pipe(ask_) != 0 || pipe(answer_) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            close(ask_[1]);
            close(answer_[0]);
            sqlite3* db = nullptr;
            sqlite3_open(path.c_str(), &db);
            sqlite3_exec(db, "SELECT count(*) FROM t", nullptr, nullptr, nullptr);
            char wait = 0;
            while (read(ask_[0], &wait, 1) == 1) {
                sqlite3_busy_timeout(db, wait);
                const char rc = static_cast<char>(
                    sqlite3_exec(db, "INSERT INTO t(b) VALUES('другая программа')", nullptr,
                                 nullptr, nullptr) &
                    0xff);
                if (write(answer_[1], &rc, 1) != 1) _exit(3);
            }
            _exit(0);
        }
        close(ask_[0]);
        close(answer_[1]);
    }
    ~InsertingChild() {
        close(ask_[1]);
        close(answer_[0]);
        waitpid(pid_, nullptr, 0);
    }
    InsertingChild(const InsertingChild&) = delete;
    InsertingChild& operator=(const InsertingChild&) = delete;
    // waitMs up to 127
    int Insert(char waitMs) {
        char rc = -1;
        if (write(ask_[1], &waitMs, 1) != 1 || read(answer_[0], &rc, 1) != 1) return -1;
        return rc;
    }

  private:
    int ask_[2]{};
    int answer_[2]{};
    pid_t pid_ = -1;
};

// From the copy until it is in place no other program commits; one that
// opened the file before keeps writing into the file itself (the copy is
// written into it, not renamed over it), so no commit of it is lost.
TEST_F(FilesLock, WriteHoldLosesNoCommitOfAnotherProgram) {
    InsertingChild other(path_);
    ASSERT_EQ(other.Insert(0), SQLITE_OK);
    const std::string copy = dir_.File("~COMPACT.MDB");
    struct stat before {};
    ASSERT_EQ(::stat(path_.c_str(), &before), 0);
    {
        WriteHold hold = WriteHold::Take(path_);
        ASSERT_TRUE(hold.Held());
        EXPECT_EQ(other.Insert(0), SQLITE_BUSY);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(
            sqlite3_exec(db, ("VACUUM INTO '" + copy + "'").c_str(), nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(db);
        ReplaceDatabaseFile(copy, path_, hold);
        EXPECT_FALSE(fs::exists(copy));
    }
    struct stat after {};
    ASSERT_EQ(::stat(path_.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "written into the file the other program has";
    EXPECT_EQ(other.Insert(100), SQLITE_OK);

    EXPECT_EQ(Records(path_), 2) << "the row committed before the hold and the one after the copy";
    InsertingChild later(path_);
    EXPECT_EQ(later.Insert(0), SQLITE_OK) << "the new file takes writers again";
}

// A user for a child process of a test run by root: its user, its group
// and one more group; none means the test's own.
struct User {
    uid_t uid = 0;
    gid_t gid = 0;
    gid_t extraGroup = 0;
};

// In a child process: becomes the user (and stays inspectable by that
// user's other processes, as a program started by him is). Ends the child
// when it cannot.
void Become(const User& user) {
    if (user.uid == 0) return;
    const gid_t groups[] = {user.gid, user.extraGroup == 0 ? user.gid : user.extraGroup};
    if (setgroups(2, groups) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0) _exit(4);
    prctl(PR_SET_DUMPABLE, 1);
}

// A child process running SQL on its own connection of the file, one
// statement per request; it answers with SQLite's primary result code.
class SqlChild {
  public:
    SqlChild(const std::string& path, const std::string& first, const User& as = {}) {
        if (pipe(ask_) != 0 || pipe(answer_) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            close(ask_[1]);
            close(answer_[0]);
            Become(as);
            sqlite3* db = nullptr;
            sqlite3_open(path.c_str(), &db);
            std::string sql = first;
            for (;;) {
                const char rc =
                    static_cast<char>(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr));
                if (write(answer_[1], &rc, 1) != 1) _exit(3);
                char size = 0;
                if (read(ask_[0], &size, 1) != 1) _exit(0);
                sql.assign(static_cast<size_t>(size), ' ');
                if (read(ask_[0], sql.data(), sql.size()) != static_cast<ssize_t>(sql.size()))
                    _exit(3);
            }
        }
        close(ask_[0]);
        close(answer_[1]);
        Answer();
    }
    ~SqlChild() {
        close(ask_[1]);
        close(answer_[0]);
        Kill();
    }
    SqlChild(const SqlChild&) = delete;
    SqlChild& operator=(const SqlChild&) = delete;
    int Run(const std::string& sql) {
        const char size = static_cast<char>(sql.size());
        if (write(ask_[1], &size, 1) != 1 || write(ask_[1], sql.data(), sql.size()) < 0) return -1;
        return Answer();
    }
    int Answer() {
        char rc = -1;
        return read(answer_[0], &rc, 1) == 1 ? rc : -1;
    }
    void Kill() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    int ask_[2]{};
    int answer_[2]{};
    pid_t pid_ = -1;
};

// 3000 records of 200 bytes: a transaction changing them all spills.
void FillRecords(const std::string& path) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE "
                           "i < 3000) INSERT INTO t SELECT i, printf('%.200c', 'x') FROM n",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
}

// Holds the file, copies it and puts the copy in its place, as a
// compaction does, in a child process of the user when one is given.
// Whether it was done.
bool Compact(const std::string& path, const User& as = {}) {
    const std::string copy = path.substr(0, path.find_last_of('/') + 1) + "~COMPACT.MDB";
    auto compact = [&] {
        WriteHold hold = WriteHold::Take(path);
        if (!hold.Held()) return false;
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        const int rc =
            sqlite3_exec(db, ("VACUUM INTO '" + copy + "'").c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(db);
        if (rc != SQLITE_OK) return false;
        try {
            ReplaceDatabaseFile(copy, path, hold);
        } catch (const EngineError&) {
            return false;
        }
        return true;
    };
    if (as.uid == 0) return compact();
    const pid_t child = fork();
    if (child == 0) {
        Become(as);
        _exit(compact() ? 0 : 1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The run's next transaction, big enough to spill (its journal is hot), is
// killed while a viewer that opened the file before the compaction reads:
// the quick check, the records changed and the records, as root finds them.
std::string AfterAKillBesideTheViewer(const std::string& path, SqlChild& viewer,
                                      const User& run = {}) {
    SqlChild writer(path,
                    "PRAGMA locking_mode=EXCLUSIVE; PRAGMA cache_size=10; BEGIN; "
                    "UPDATE t SET b = 'changed' || a",
                    run);
    const std::string journal = path + "-journal";
    EXPECT_TRUE(fs::exists(journal));
    viewer.Run("SELECT count(*) FROM t");
    EXPECT_TRUE(fs::exists(journal)) << "the viewer took the run's journal";
    writer.Kill();
    viewer.Run("SELECT count(*) FROM t");

    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    std::string verdict;
    sqlite3_exec(
        db,
        "SELECT (SELECT group_concat(quick_check) FROM pragma_quick_check) || ' ' || "
        "(SELECT count(*) FROM t WHERE b LIKE 'changed%') || ' ' || (SELECT count(*) FROM t)",
        [](void* out, int, char** values, char**) {
            *static_cast<std::string*>(out) = values[0] ? values[0] : "";
            return 0;
        },
        &verdict, nullptr);
    sqlite3_close(db);
    return verdict;
}

// A program that opened the file before a compaction and reads after it
// (a viewer left open) must not take the next transaction's journal for one
// of its own file: it would play it into the file it holds and delete it, and
// a kill would leave the new file half changed. The file comes back whole.
TEST_F(FilesLock, AProgramKeepingTheFileOpenCannotTakeTheNextJournal) {
    FillRecords(path_);
    SqlChild viewer(path_, "SELECT count(*) FROM t");
    ASSERT_TRUE(Compact(path_));
    EXPECT_EQ(AfterAKillBesideTheViewer(path_, viewer), "ok 0 3000")
        << "quick check, changed records, records";
}

// Another user's programs are out of the run's sight: their descriptors
// cannot be read. One that may write the file could take the next journal
// for its own as above, so the copy is written into the file; one that may
// only read it cannot (SQLite plays no journal back into a file it may not
// write), and the rename stays. A file of another owner is written into as
// well, so it stays his.
struct UnseenViewerCase {
    const char* name;
    mode_t mode;
    bool viewerInGroup;
    bool viewerOwnsFile;
    bool inPlace;
};

class FilesLockUnseenViewer : public FilesLock,
                              public ::testing::WithParamInterface<UnseenViewerCase> {};

TEST_P(FilesLockUnseenViewer, MayWriteTheFileMeansWrittenInto) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run processes of two other users";
    const UnseenViewerCase& c = GetParam();
    constexpr gid_t kShared = 61000;
    const User run{61001, 61001, kShared};
    const User viewerUser{61002, 61002, c.viewerInGroup ? kShared : 61002};
    FillRecords(path_);
    // A shared folder: its files (the journal too) get the shared group.
    ASSERT_EQ(chown(dir_.Path().c_str(), 0, kShared), 0);
    ASSERT_EQ(chmod(dir_.Path().c_str(), 02777), 0);
    ASSERT_EQ(chown(path_.c_str(), c.viewerOwnsFile ? viewerUser.uid : run.uid, kShared), 0);
    ASSERT_EQ(chmod(path_.c_str(), c.mode), 0);
    struct stat before {};
    ASSERT_EQ(stat(path_.c_str(), &before), 0);

    SqlChild viewer(path_, "SELECT count(*) FROM t", viewerUser);
    ASSERT_TRUE(Compact(path_, run));
    struct stat after {};
    ASSERT_EQ(stat(path_.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino == before.st_ino, c.inPlace) << "written into the file itself";
    EXPECT_EQ(after.st_uid, before.st_uid) << "owner";
    EXPECT_EQ(after.st_gid, kShared) << "group";
    EXPECT_EQ(after.st_mode & 07777, c.mode) << "mode";
    EXPECT_EQ(AfterAKillBesideTheViewer(path_, viewer, run), "ok 0 3000")
        << "quick check, changed records, records";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilesLockUnseenViewer,
    ::testing::Values(UnseenViewerCase{"GroupMayWrite", 0664, true, false, true},
                      UnseenViewerCase{"GroupMayOnlyRead", 0644, true, false, false},
                      UnseenViewerCase{"AnyoneMayWrite", 0666, false, false, true},
                      UnseenViewerCase{"TheViewersOwnFile", 0664, true, true, true}),
    [](const ::testing::TestParamInfo<UnseenViewerCase>& info) { return info.param.name; });

// Where nobody else has the file open the copy takes its place by a rename
// (nothing written again).
TEST_F(FilesLock, ACopyNobodyElseHoldsIsRenamedIn) {
    struct stat before {};
    ASSERT_EQ(::stat(path_.c_str(), &before), 0);
    const std::string copy = dir_.File("~COMPACT.MDB");
    MakeSqliteFile(copy);
    struct stat made {};
    ASSERT_EQ(::stat(copy.c_str(), &made), 0);
    WriteHold hold = WriteHold::Take(path_);
    ASSERT_TRUE(hold.Held());
    ReplaceDatabaseFile(copy, path_, hold);
    struct stat after {};
    ASSERT_EQ(::stat(path_.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, made.st_ino);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.Path()), fs::directory_iterator()), 1)
        << "nothing left beside the file";
}

// The copy is written into a file a viewer has open. The viewer's long read
// (a report) is waited out, not told as a file in use, and a program waiting
// meanwhile to commit commits after the copy is in: nothing of it is lost.
class FilesLockLongRead : public FilesLock, public ::testing::WithParamInterface<int> {};

TEST_P(FilesLockLongRead, IsWaitedOutAndAWaitingWriterKeepsItsRecord) {
    SqlChild viewer(path_, "BEGIN; SELECT count(*) FROM t");
    SqlChild writer(path_, "PRAGMA busy_timeout=20000");
    const std::string copy = dir_.File("~COMPACT.MDB");
    WriteHold hold = WriteHold::Take(path_);
    ASSERT_TRUE(hold.Held());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, ("VACUUM INTO '" + copy + "'").c_str(), nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    int written = -1;
    std::thread waiting([&] { written = writer.Run("INSERT INTO t(b) VALUES('ждал')"); });
    std::thread report([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(GetParam()));
        viewer.Run("COMMIT");
    });
    EXPECT_EQ(NumberOf([&] { ReplaceDatabaseFile(copy, path_, hold); }), 0);
    report.join();
    waiting.join();
    EXPECT_EQ(written, SQLITE_OK);
    EXPECT_EQ(Records(path_), 1) << "the waiting program's record";
}

// A read of more than a second, and one longer than three.
INSTANTIATE_TEST_SUITE_P(Milliseconds, FilesLockLongRead, ::testing::Values(1300, 3200));

// A read that outlasts the wait: the file is told in use, nothing is
// written, other programs read on and the hold stands, so none commits
// before a later try writes the copy in (after the read) or the hold goes
// (Cancel: the file as it was). The program that waited commits after either.
class FilesLockReadOutlastingTheWait : public FilesLock,
                                       public ::testing::WithParamInterface<bool> {};

TEST_P(FilesLockReadOutlastingTheWait, LeavesTheHoldStanding) {
    const bool retried = GetParam();
    SqlChild viewer(path_, "BEGIN; SELECT count(*) FROM t");
    SqlChild writer(path_, "PRAGMA busy_timeout=20000");
    SqlChild other(path_, "SELECT count(*) FROM t");
    const std::string copy = dir_.File("~COMPACT.MDB");
    auto hold = std::make_unique<WriteHold>(WriteHold::Take(path_));
    ASSERT_TRUE(hold->Held());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, ("VACUUM INTO '" + copy + "'").c_str(), nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    ASSERT_EQ(sqlite3_open(copy.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "INSERT INTO t(b) VALUES('копия')", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    int written = -1;
    std::thread waiting([&] { written = writer.Run("INSERT INTO t(b) VALUES('ждал')"); });

    EXPECT_EQ(NumberOf([&] { hold->WriteInto(copy, path_, 300); }), kDbFileLocked);
    EXPECT_TRUE(hold->Held());
    EXPECT_EQ(other.Run("SELECT count(*) FROM t"), SQLITE_OK) << "others read on";
    EXPECT_EQ(other.Run("INSERT INTO t(b) VALUES('не ждал')"), SQLITE_BUSY) << "writers kept out";
    EXPECT_EQ(Records(path_), 0);
    EXPECT_EQ(viewer.Run("COMMIT"), SQLITE_OK);
    if (retried)
        EXPECT_EQ(NumberOf([&] { hold->WriteInto(copy, path_, 300); }), 0);
    else
        hold.reset();
    waiting.join();
    EXPECT_EQ(written, SQLITE_OK);
    EXPECT_EQ(Records(path_), retried ? 2 : 1) << "the copy's record and the waiting one's";
}

INSTANTIATE_TEST_SUITE_P(RetriedOrCancelled, FilesLockReadOutlastingTheWait, ::testing::Bool());

// The journal mode SQLite reports for the file.
std::string JournalModeOf(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    std::string out;
    sqlite3_exec(
        db, "PRAGMA journal_mode",
        [](void* o, int, char** v, char**) {
            *static_cast<std::string*>(o) = v[0];
            return 0;
        },
        &out, nullptr);
    sqlite3_close(db);
    return out;
}

// A hold on a file that is not replaced leaves it as it was.
TEST_F(FilesLock, WriteHoldOfAFileNotReplacedChangesNothing) {
    InsertingChild other(path_);
    { WriteHold hold = WriteHold::Take(path_); }
    EXPECT_EQ(other.Insert(0), SQLITE_OK);
}

// A file in WAL mode is put in rollback-journal mode for the run, where the
// write hold keeps other programs' commits out, and back into WAL mode at its
// end; one another program has open in WAL mode is not taken (3045), and the
// other program's writes go on.
TEST_F(FilesLock, WalFileIsSetAsideForTheRunOnlyWhenNobodyHasItOpen) {
    auto mode = [&] { return JournalModeOf(path_); };
    {
        WriteAheadLogSetAside plain = WriteAheadLogSetAside::Take(path_);
        EXPECT_FALSE(plain.Held());
    }
    EXPECT_EQ(mode(), "delete");

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    {
        WriteAheadLogSetAside wal = WriteAheadLogSetAside::Take(path_);
        EXPECT_TRUE(wal.Held());
        EXPECT_EQ(mode(), "delete");
        InsertingChild other(path_);
        {
            WriteHold hold = WriteHold::Take(path_);
            EXPECT_EQ(other.Insert(0), SQLITE_BUSY) << "held out as any rollback-journal writer";
        }
        EXPECT_EQ(other.Insert(0), SQLITE_OK);
    }
    EXPECT_EQ(mode(), "wal");

    InsertingChild other(path_);  // keeps the file open in WAL mode
    ASSERT_EQ(other.Insert(0), SQLITE_OK);
    EXPECT_EQ(NumberOf([&] { WriteAheadLogSetAside::Take(path_); }), kDbFileLocked);
    EXPECT_EQ(mode(), "wal");
    EXPECT_EQ(other.Insert(0), SQLITE_OK);
}

// A run that ends without putting the file back into WAL mode (killed, or
// stopped from an error report) leaves the mark: the next run puts it back.
TEST_F(FilesLock, AWalFileAKilledRunLeftIsPutBackByTheNext) {
    auto mode = [&] { return JournalModeOf(path_); };
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    const pid_t run = fork();
    if (run == 0) {
        WriteAheadLogSetAside wal = WriteAheadLogSetAside::Take(path_);
        _exit(wal.Held() ? 0 : 1);  // at once, as a kill
    }
    int status = -1;
    waitpid(run, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(mode(), "delete");
    const std::string mark = dir_.File(".KRX.MDB.wal");
    EXPECT_TRUE(fs::exists(mark));
    {
        WriteAheadLogSetAside next = WriteAheadLogSetAside::Take(path_);
        EXPECT_TRUE(next.Held());
        EXPECT_EQ(mode(), "delete");
    }
    EXPECT_EQ(mode(), "wal");
    EXPECT_FALSE(fs::exists(mark));
    {
        WriteAheadLogSetAside again = WriteAheadLogSetAside::Take(path_);
        EXPECT_TRUE(again.Held());
        EXPECT_TRUE(fs::exists(mark));
    }
    EXPECT_EQ(mode(), "wal");
    EXPECT_FALSE(fs::exists(mark)) << "nothing left after a run that ends as it should";
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    {
        WriteAheadLogSetAside plain = WriteAheadLogSetAside::Take(path_);
        EXPECT_FALSE(plain.Held()) << "a rollback-journal file without the mark is left alone";
    }
    EXPECT_EQ(mode(), "delete");
}

// Another program in the middle of a commit: SQLite's write lock for a few
// hundred milliseconds, or a writer whose commit waits for the read lock the
// exclusive open has just taken (each would wait for the other). The exclusive
// open, the read-only one and the write hold wait it out, and the writer's
// row is kept.
TEST_F(FilesLock, AWritersMomentaryLockIsWaitedOut) {
    struct Row {
        const char* what;
        const char* begin;
        int holdMs;
        std::function<void()> call;
    } rows[] = {
        {"exclusive open, commit in progress", "BEGIN EXCLUSIVE", 400,
         [&] { DBEngine::OpenDatabase(path_, true, false).Close(); }},
        {"exclusive open, commit waits for its read lock", "BEGIN IMMEDIATE", 50,
         [&] { DBEngine::OpenDatabase(path_, true, false).Close(); }},
        {"exclusive read-only open, commit in progress", "BEGIN EXCLUSIVE", 400,
         [&] { DBEngine::OpenDatabase(path_, true, true).Close(); }},
        {"write hold, commit in progress", "BEGIN EXCLUSIVE", 400,
         [&] { WriteHold hold = WriteHold::Take(path_); }},
    };
    int written = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            close(ready[0]);
            sqlite3* db = nullptr;
            sqlite3_open(path_.c_str(), &db);
            sqlite3_busy_timeout(db, 5000);
            const std::string sql = std::string(row.begin) + "; INSERT INTO t(b) VALUES('writer')";
            char state =
                sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK ? 'y' : 'n';
            if (write(ready[1], &state, 1) != 1) _exit(3);
            usleep(static_cast<useconds_t>(row.holdMs) * 1000);
            state = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK ? 'c' : 'x';
            if (write(ready[1], &state, 1) != 1) _exit(3);
            _exit(0);
        }
        close(ready[1]);
        char state = 0;
        ASSERT_EQ(read(ready[0], &state, 1), 1);
        ASSERT_EQ(state, 'y');
        EXPECT_EQ(NumberOf(row.call), 0);
        EXPECT_EQ(read(ready[0], &state, 1), 1);
        EXPECT_EQ(state, 'c') << "the writer's commit";
        close(ready[0]);
        waitpid(pid, nullptr, 0);
        ++written;
    }
    const Database db = DBEngine::OpenDatabase(path_, false, true);
    EXPECT_EQ(test::QueryRows(db, "SELECT count(*) FROM t WHERE b = 'writer'"),
              std::vector<std::string>{std::to_string(written)});
}

// The program ended from an error report (exit without unwinding) leaves no
// lock file behind.
TEST_F(FilesLock, ExitWithoutUnwindingRemovesTheLockFiles) {
    const pid_t pid = fork();
    if (pid == 0) {
        static DatabaseLock* leaked = new DatabaseLock(DatabaseLock::Acquire(path_, true, false));
        static_cast<void>(leaked);
        std::exit(fs::exists(LockFileName(path_)) ? 4 : 9);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4);
    EXPECT_FALSE(fs::exists(LockFileName(path_)));
}

}  // namespace
}  // namespace su::db
