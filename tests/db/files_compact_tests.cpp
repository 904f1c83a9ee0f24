// Compaction and repair: the copy holds what the source holds, refusals leave
// no file behind, relations with orphan records stop it (3201), and a damaged
// file gives what can still be read.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "db/Engine.h"
#include "db/FileLock.h"
#include "db/ServiceUtilities.h"
#include "tests/support/Fixture.h"
#include "util/Errors.h"

namespace su::db {
namespace {

namespace fs = std::filesystem;

// Each test builds a small source database, often damages it or takes a lock on it, calls the
// engine's compaction and then inspects the result through plain SQLite connections. The helpers
// open and close a connection of their own on every call, so none of them still has the file open
// when compaction starts. Damage is done by writing bytes straight into the closed file, and the
// tests that do so read their expected values from the source beforehand. Failures come back as an
// error object whose number is compared with the expected one.
void Exec(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    // A failed ASSERT returns from this helper only; the calling test records the failure and goes
    // on.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "") << "\n" << sql;
    // sqlite3_exec allocates the message with SQLite's own allocator, so it has to be freed here;
    // a null pointer is accepted.
    sqlite3_free(error);
    sqlite3_close(db);
}

// Every row of a query as text, '|' between values.
std::vector<std::string> Rows(const std::string& path, const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    // Read-only mode keeps a query on a missing path from creating an empty file there, which the
    // checks for leftovers would then find. The result is not tested here: a failed open makes the
    // prepare below fail too.
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                // A NULL column yields a null pointer and is written as the word NULL. The Codes
                // record ('[x]', NULL) becomes "[x]|NULL".
                const unsigned char* t = sqlite3_column_text(stmt, i);
                row += (i ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "NULL");
            }
            rows.push_back(row);
        }
    } else {
        // The message is returned as a row, so a failed query shows up in a mismatch instead of
        // passing for an empty result.
        rows.push_back(std::string("error: ") + sqlite3_errmsg(db));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

// The first row, or an empty string when there is none. Callers that pass it to std::stoll get an
// exception, and so a failed test, when the query gave no number.
std::string One(const std::string& path, const std::string& sql) {
    auto rows = Rows(path, sql);
    return rows.empty() ? "" : rows.front();
}

// Number 0 means that the call threw nothing. Only EngineError is caught; another exception type
// passes through and fails the test.
EngineError ErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const EngineError& e) {
        return e;
    }
    return EngineError(0, "");
}

// Overwrites one page past its first bytes, as a bad sector or a stray write would.
void DamagePage(const std::string& path, int64_t page) {
    // SQLite numbers pages from 1: with 4096-byte pages, page 3 starts at byte 8192. On page 1 the
    // first 100 bytes are the database header; they are skipped so that the file still looks like
    // SQLite's.
    int64_t pageSize = std::stoll(One(path, "PRAGMA page_size"));
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp((page - 1) * pageSize + (page == 1 ? 100 : 0));
    // Half a page from its start covers the b-tree header and the start of the cell pointers, so
    // the page cannot be read even though cells near its end survive.
    std::string junk(static_cast<size_t>(pageSize / 2), '\xA5');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

// Finds the leaf page at position nth, counted from 0, in tree order. It needs an SQLite built
// with the dbstat table and an intact tree, so call it before doing damage. With too few leaves
// the query gives no row and std::stoll throws.
int64_t PageOf(const std::string& path, const std::string& object, int nth) {
    return std::stoll(One(path, "SELECT pageno FROM dbstat WHERE name='" + object +
                                    "' AND pagetype='leaf' ORDER BY path LIMIT 1 OFFSET " +
                                    std::to_string(nth)));
}

// No hidden working copy and no lock file stay behind in the folder.
std::vector<std::string> Leftovers(const fs::path& folder, const std::set<std::string>& expected) {
    std::vector<std::string> extra;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        // Only unexpected names are returned. An expected file that is missing goes unnoticed, so
        // tests check the destination separately.
        if (!expected.count(name)) extra.push_back(name);
    }
    return extra;
}

// Gives each test its own folder with a populated source and a destination path at which nothing
// exists yet.
class FilesCompact : public ::testing::Test {
  protected:
    void SetUp() override {
        source_ = dir_.File("KRX.MDB");
        destination_ = dir_.File("~COMPACT.MDB");
        // Later tests rely on these numbers. IDs 1 to 3000 are inserted and the trigger logs each
        // one; deleting every third leaves 2000 records, with 2999 the highest ID and the
        // AUTOINCREMENT counter still at 3000. Each name ends in its own ID and each note has 60
        // characters, so a kept record can be checked without the source.
        Exec(source_,
             "CREATE TABLE People(ID INTEGER PRIMARY KEY AUTOINCREMENT, Name VARCHAR(50), "
             "Note TEXT);"
             "CREATE INDEX ByName ON People(Name);"
             "CREATE VIEW Named AS SELECT Name FROM People WHERE Name IS NOT NULL;"
             "CREATE TABLE Log(Event TEXT);"
             "CREATE TRIGGER Logged AFTER INSERT ON People BEGIN INSERT INTO Log VALUES "
             "('added ' || new.Name); END;"
             "CREATE TABLE Codes(Code TEXT PRIMARY KEY, Value REAL) WITHOUT ROWID;"
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
             "INSERT INTO People(Name, Note) SELECT 'Имя ' || i, printf('%.*c', 60, 'x') FROM n;"
             "INSERT INTO Codes VALUES ('a''b', 1.5), ('[x]', NULL);"
             "DELETE FROM People WHERE ID % 3 = 0;"
             "PRAGMA user_version = 7;");
    }

    test::TempDir dir_;
    std::string source_;
    std::string destination_;
};

TEST_F(FilesCompact, CopyHoldsEverythingAndIsSmaller) {
    auto before = Rows(source_, "SELECT * FROM People ORDER BY ID");
    // Taken before the call because it serves twice: the copy must be smaller, and the source must
    // still have exactly this size.
    uintmax_t sourceSize = fs::file_size(source_);
    DBEngine::CompactDatabase(source_, destination_);

    EXPECT_EQ(Rows(destination_, "SELECT * FROM People ORDER BY ID"), before);
    EXPECT_EQ(Rows(destination_, "SELECT * FROM Codes ORDER BY Code"),
              Rows(source_, "SELECT * FROM Codes ORDER BY Code"));
    // The root page numbers are left out of the comparison, since a compacted copy may place its
    // trees on other pages.
    EXPECT_EQ(Rows(destination_, "SELECT type, name, sql FROM sqlite_schema ORDER BY name"),
              Rows(source_, "SELECT type, name, sql FROM sqlite_schema ORDER BY name"));
    EXPECT_EQ(One(destination_, "PRAGMA user_version"), "7");
    EXPECT_EQ(One(destination_, "PRAGMA integrity_check"), "ok");
    EXPECT_LT(fs::file_size(destination_), sourceSize);
    EXPECT_EQ(fs::file_size(source_), sourceSize) << "the source stays as it was";
    EXPECT_TRUE(Leftovers(dir_.Path(), {"KRX.MDB", "~COMPACT.MDB"}).empty());
}

TEST_F(FilesCompact, RefusalsLeaveNoFileBehind) {
    // The temporary streams close at the end of each statement, so both files are complete on disk
    // before the first call.
    std::ofstream(dir_.File("TEXT.MDB")) << "just some text\n";
    std::ofstream(dir_.File("TAKEN.MDB")) << "keep me";
    // A missing source file in an existing folder and a missing folder give different numbers.
    // Naming the source as its own destination counts as a destination that already exists.
    struct Row {
        std::string source, destination;
        int32_t number;
    } rows[] = {
        {source_, dir_.File("TAKEN.MDB"), kDatabaseExists},
        {source_, source_, kDatabaseExists},
        {source_, dir_.File("none/~COMPACT.MDB"), kInvalidPath},
        {source_, "", kInvalidPath},
        {dir_.File("NONE.MDB"), destination_, kDbFileNotFound},
        {dir_.File("none/NONE.MDB"), destination_, kInvalidPath},
        {dir_.File("TEXT.MDB"), destination_, kNotADatabase},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ErrorOf([&] { DBEngine::CompactDatabase(row.source, row.destination); }).Number(),
                  row.number)
            << row.source << " -> " << row.destination;
    }
    std::ifstream taken(dir_.File("TAKEN.MDB"));
    std::string text((std::istreambuf_iterator<char>(taken)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "keep me");
    // The destination is not in the expected set, so a partial copy left by any of the refusals
    // would be reported here.
    EXPECT_TRUE(Leftovers(dir_.Path(), {"KRX.MDB", "TEXT.MDB", "TAKEN.MDB"}).empty());
}

TEST_F(FilesCompact, SourceMustBeClosed) {
    for (bool exclusive : {false, true}) {
        // The lock is held by this same process and still conflicts. It is released at the end of
        // each pass, which is why the compaction after the loop succeeds.
        auto held = DatabaseLock::Acquire(source_, exclusive, false);
        EngineError e = ErrorOf([&] { DBEngine::CompactDatabase(source_, destination_); });
        EXPECT_EQ(e.Number(), exclusive ? kOpenedExclusively : kTableLocked);
        EXPECT_EQ(NameInErrorText(e, "user"), CurrentUserName());
        EXPECT_FALSE(fs::exists(destination_));
    }
    DBEngine::CompactDatabase(source_, destination_);
    EXPECT_FALSE(fs::exists(LockFileName(source_)));
}

TEST_F(FilesCompact, LeftoverOfAKilledCompactionIsTakenOver) {
    // A compaction killed half way leaves its hidden copy and maybe a journal.
    std::string hidden = dir_.File(".~COMPACT.MDB.compacting");
    // The hidden name is built from the destination's name, so this leftover lies exactly where
    // the new working copy goes. SQLite would take the file with the "-journal" suffix for that
    // copy's own rollback journal, so it must not survive either.
    std::ofstream(hidden) << "half a database";
    std::ofstream(hidden + "-journal") << "stale journal";
    DBEngine::CompactDatabase(source_, destination_);
    EXPECT_EQ(One(destination_, "PRAGMA integrity_check"), "ok");
    EXPECT_TRUE(Leftovers(dir_.Path(), {"KRX.MDB", "~COMPACT.MDB"}).empty());
}

TEST_F(FilesCompact, OrphanRecordsStopItNamingTheForeignTable) {
    Exec(source_,
         "CREATE TABLE Customers(ID INTEGER PRIMARY KEY, Code TEXT);"
         "CREATE TABLE Orders(OrderID INTEGER PRIMARY KEY, CustomerID INTEGER "
         "REFERENCES Customers(ID));"
         "INSERT INTO Customers VALUES (1, 'a'), (2, 'b');"
         "INSERT INTO Orders VALUES (10, 1), (11, NULL), (12, 2);");
    DBEngine::CompactDatabase(source_, destination_);
    // An existing destination is refused with an error of its own, which would hide the one
    // expected below.
    fs::remove(destination_);

    // SQLite enforces foreign keys only on connections that ask for it, so this plain one can
    // normally store customer 99, who does not exist. Order 11 above, with a NULL customer, was no
    // orphan.
    Exec(source_, "INSERT INTO Orders VALUES (13, 99);");
    EngineError e = ErrorOf([&] { DBEngine::CompactDatabase(source_, destination_); });
    EXPECT_EQ(e.Number(), kNoRelatedRecord);
    EXPECT_EQ(NameInErrorText(e, "table"), "Orders") << e.Description();
    EXPECT_TRUE(Leftovers(dir_.Path(), {"KRX.MDB"}).empty());
}

TEST_F(FilesCompact, OrphanSearchFollowsTheEnginesKeyRules) {
    Exec(source_,
         "CREATE TABLE P(A TEXT, B INTEGER, PRIMARY KEY(A, B));"
         "CREATE TABLE F(X TEXT, Y INTEGER, Z TEXT);"
         "INSERT INTO P VALUES ('Key', 1), ('Ключ', 2);");
    // F.X refers to P.A and F.Y to P.B; Z takes no part in the relation.
    RelationKeys relation{"PF", "P", "F", 0, {{"A", "X"}, {"B", "Y"}}};
    // Both fields must match within one record: ('Key', 2) is an orphan although 'Key' and 2 each
    // occur in P. The text '1' matches because the INTEGER column Y stores it as a number.
    struct Row {
        const char* insert;
        bool orphan;
    } rows[] = {
        {"('Key', 1, '')", false},
        {"('KEY', 1, '')", false},  // text keys match without
                                    // regard to case
        {"('key', '1', '')", false},
        {"(NULL, 5, '')", false},  // a key with an empty field is
                                   // never checked
        {"('Other', NULL, '')", false},
        {"('Key', 2, '')", true},
        {"('Ключ', 2, '')", false},
        {"('Keys', 1, '')", true},
    };
    for (const auto& row : rows) {
        // Emptying F first leaves exactly one record to judge in each case.
        Exec(source_, std::string("DELETE FROM F; INSERT INTO F VALUES ") + row.insert);
        auto found = FindOrphanRelation(source_, {relation});
        EXPECT_EQ(found != nullptr, row.orphan) << row.insert;
        if (found) {
            EXPECT_EQ(found->foreignTable, "F");
        }
    }
    // Relations over missing tables or fields check nothing.
    RelationKeys missing{"Q", "Nowhere", "F", 0, {{"A", "X"}}};
    RelationKeys badField{"R", "P", "F", 0, {{"A", "NoSuchField"}}};
    EXPECT_EQ(FindOrphanRelation(source_, {missing, badField}), nullptr);
}

TEST_F(FilesCompact, DamagedTablePagesGiveTheReadableRecords) {
    int64_t total = std::stoll(One(source_, "SELECT count(*) FROM People"));
    // The eleventh leaf lies inside the table, so there are readable records on both sides of the
    // damage.
    DamagePage(source_, PageOf(source_, "People", 10));
    // Guards the test itself: without real damage the checks below would prove nothing about
    // repair.
    ASSERT_NE(One(source_, "PRAGMA integrity_check"), "ok");

    DBEngine::CompactDatabase(source_, destination_);
    EXPECT_EQ(One(destination_, "PRAGMA integrity_check"), "ok");
    int64_t kept = std::stoll(One(destination_, "SELECT count(*) FROM People"));
    EXPECT_LT(kept, total);
    // Each record holds at least 68 bytes of text, so a 4096-byte page has room for at most 60 of
    // them; 200 is a loose bound for one lost leaf.
    EXPECT_GT(kept, total - 200) << "only the records of the damaged page are lost";
    // What was kept is the original data, past the damaged stretch too.
    EXPECT_EQ(One(destination_,
                  "SELECT count(*) FROM People WHERE Name <> 'Имя ' || ID OR length(Note) <> 60"),
              "0");
    // ID 3000 was deleted in SetUp, so 2999 is the last record. Finding it shows that copying went
    // on to the end of the table.
    EXPECT_EQ(One(destination_, "SELECT max(ID) FROM People"), "2999");
    EXPECT_EQ(One(destination_, "SELECT count(*) FROM sqlite_schema"),
              One(source_, "SELECT count(*) FROM sqlite_schema"));
    // The counter stays above the highest remaining ID, so the copy will not hand out the deleted
    // 3000 again.
    EXPECT_EQ(One(destination_, "SELECT seq FROM sqlite_sequence WHERE name = 'People'"), "3000");
    EXPECT_EQ(One(destination_, "SELECT count(*) FROM Codes"), "2");
    EXPECT_EQ(One(destination_, "PRAGMA user_version"), "7");
    // The trigger came along but did not fire while the records were copied.
    EXPECT_EQ(One(destination_, "SELECT count(*) FROM Log"), "3000");
}

// A few damaged cells in the middle of a page: the copy's seek passes over
// them without an error, yet the losses it reports are the records it lost.
TEST_F(FilesCompact, DamagedCellsAreCountedAmongTheLosses) {
    const int64_t total = std::stoll(One(source_, "SELECT count(*) FROM People"));
    const int64_t pageSize = std::stoll(One(source_, "PRAGMA page_size"));
    {
        std::fstream f(source_, std::ios::in | std::ios::out | std::ios::binary);
        // Writing from the middle of the page leaves its header and the cell pointers at its start
        // intact. SQLite still accepts the page as a leaf, and only the cells under these 100
        // bytes are broken.
        f.seekp((PageOf(source_, "People", 10) - 1) * pageSize + pageSize / 2);
        const std::string junk(100, '\x5A');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    ASSERT_NE(One(source_, "PRAGMA integrity_check"), "ok");

    CompactReport report;
    DBEngine::CompactDatabase(source_, destination_, "", 0, &report);
    const int64_t lost = total - std::stoll(One(destination_, "SELECT count(*) FROM People"));
    ASSERT_GT(lost, 0);
    // An ASSERT rather than an EXPECT, because the lines below index the first entry.
    ASSERT_EQ(report.Losses.size(), 1u);
    EXPECT_EQ(report.Losses[0].Table, "People");
    // With AtLeast set the reported number is a lower bound: if 5 records are gone, a report of 3
    // is right. Without it the number must be exact.
    if (report.Losses[0].AtLeast)
        EXPECT_LE(report.Losses[0].Records, lost);
    else
        EXPECT_EQ(report.Losses[0].Records, lost);
}

TEST_F(FilesCompact, DamagedIndexLosesNothing) {
    auto before = Rows(source_, "SELECT * FROM People ORDER BY ID");
    // Only index entries are hit. They repeat what the table holds, so every record must come
    // across.
    DamagePage(source_, PageOf(source_, "ByName", 2));
    ASSERT_NE(One(source_, "PRAGMA integrity_check"), "ok");
    DBEngine::CompactDatabase(source_, destination_);
    // The integrity check also compares indexes with their tables, so "ok" means that ByName is
    // complete in the copy.
    EXPECT_EQ(One(destination_, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(Rows(destination_, "SELECT * FROM People ORDER BY ID"), before);
    EXPECT_EQ(One(destination_, "SELECT count(*) FROM sqlite_schema WHERE name = 'ByName'"), "1");
}

// A definition SQLite reads but cannot carry out (a damaged collation name):
// the records still come across.
TEST_F(FilesCompact, DamagedDefinitionKeepsTheRecords) {
    Exec(source_,
         "CREATE TABLE Coded(Code TEXT COLLATE NOCASE, N INTEGER);"
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
         "INSERT INTO Coded SELECT 'c' || i, i FROM n;");
    auto before = Rows(source_, "SELECT rowid, Code, N FROM Coded ORDER BY rowid");
    std::string bytes;
    {
        std::ifstream in(source_, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The schema stores the CREATE statement as plain text, so it can be found in the raw bytes.
    // Including the N column ties the match to this table.
    size_t at = bytes.find("COLLATE NOCASE, N INTEGER");
    ASSERT_NE(at, std::string::npos);
    // Offset 11 is the A of NOCASE: "COLLATE " takes 0 to 7 and N, O, C take 8 to 10. Replacing
    // one byte by another keeps the length, so nothing else in the file moves.
    bytes[at + 11] = 'Q';  // NOCQSE
    std::ofstream(source_, std::ios::binary | std::ios::trunc) << bytes;

    DBEngine::CompactDatabase(source_, destination_);
    EXPECT_EQ(One(destination_, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(Rows(destination_, "SELECT rowid, Code, N FROM Coded ORDER BY rowid"), before);
    EXPECT_EQ(Rows(destination_, "SELECT count(*) FROM People"),
              Rows(source_, "SELECT count(*) FROM People"));
}

TEST_F(FilesCompact, UnreadableStructureIsNotRepaired) {
    // Page 1 is the root of the schema table. With its b-tree header overwritten SQLite cannot
    // find any table, so there is nothing to copy from, although the database header is still
    // intact.
    DamagePage(source_, 1);
    EngineError e = ErrorOf([&] { DBEngine::CompactDatabase(source_, destination_); });
    EXPECT_EQ(e.Number(), kNotADatabase) << e.Description();
    EXPECT_TRUE(Leftovers(dir_.Path(), {"KRX.MDB"}).empty());
}

}  // namespace
}  // namespace su::db
