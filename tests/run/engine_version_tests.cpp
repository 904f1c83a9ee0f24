// The engine format check (the INI switch, the format codes) and the transfer
// of all data into a new database that takes the working database's place.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/ObjectHelpers.h"
#include "db/ServiceUtilities.h"
#include "run/DatabaseOperations.h"
#include "tests/run/RunTestSupport.h"
#include "util/RunSettings.h"

namespace su::run {
namespace {

using Rows = std::vector<std::string>;
using test::Exists;
using test::ReadBytes;
using test::RunTest;

class EngineVersionTest : public RunTest {
  protected:
    std::string Make(const std::string& name, int32_t format, const std::string& tables = "") {
        const std::string file = dir_.File(name);
        test::BuildDatabase(file, "format " + std::to_string(format) + "\n" + tables);
        return file;
    }
};

TEST_F(EngineVersionTest, FormatCodesFollowTheVersionText) {
    for (int32_t code : {1, 8, 16, 32, 64}) {
        const std::string file = Make("F" + std::to_string(code) + ".MDB", code);
        EXPECT_EQ(GetFormatVersion(file), code);
    }
    // Only asked: the run's own open of the file tells what is wrong, once.
    EXPECT_EQ(GetFormatVersion(dir_.File("MISSING.MDB")), 0);
    EXPECT_TRUE(ui_.Messages.empty());
}

TEST_F(EngineVersionTest, OnlyTheSwitchOneTurnsTheCheckOn) {
    const std::string work = Make("KRX.MDB", 32);
    const std::string templateName = Make("SMP_KRX.MDB", 64);
    const std::string same = Make("SMP_SAME.MDB", 32);
    struct Case {
        std::string Ini;  // empty: no INI file at all
        std::string Template;
        bool Older;
    };
    const std::vector<Case> cases = {
        {"", templateName, false},
        {"[PARAMETERS KRX]\nCheckDBEngineVersion=1\n", templateName, true},
        {"[parameters krx]\ncheckdbengineversion=1\n", templateName, true},
        {"[PARAMETERS KRX]\nCheckDBEngineVersion=1\n", same, false},
        {"[PARAMETERS KRX]\nCheckDBEngineVersion=yes\n", templateName, false},
        {"[PARAMETERS KRX]\nCheckDBEngineVersion=0\n", templateName, false},
        {"[PARAMETERS KRX]\nCheckDBEngineVersion=\n", templateName, false},
        {"[PARAMETERS OTHER]\nCheckDBEngineVersion=1\n", templateName, false},
    };
    for (const Case& c : cases) {
        if (c.Ini.empty())
            std::filesystem::remove(dir_.Path() / "ini" / "TARVIS.INI");
        else
            WriteIni(c.Ini);
        int32_t templateFormat = -5;
        EXPECT_EQ(CheckEngineVersion(work, c.Template, templateFormat), c.Older) << c.Ini;
        // The template's code comes back whether the check is on or not.
        EXPECT_EQ(templateFormat, c.Template == same ? 32 : 64) << c.Ini;
    }
    EXPECT_TRUE(ui_.Messages.empty());
}

TEST_F(EngineVersionTest, WorkingDatabaseThatCannotBeOpenedCountsAsOlder) {
    const std::string templateName = Make("SMP_KRX.MDB", 16);
    WriteIni("[PARAMETERS KRX]\nCheckDBEngineVersion=1\n");
    int32_t templateFormat = 0;
    EXPECT_TRUE(CheckEngineVersion(dir_.File("KRX.MDB"), templateName, templateFormat));
    EXPECT_EQ(templateFormat, 16);
    EXPECT_TRUE(ui_.Messages.empty());
}

TEST_F(EngineVersionTest, TransferKeepsDataAndSkipsOnlyTheEngineTables) {
    const std::string work = Make("KRX.MDB", 32,
                                  "table Customers\n field ID long\n field Name text(20)\n"
                                  "  row 1 Анна\n  row 2 Bob\n"
                                  "table MSYSDATA\n field X long\n row 5\n"
                                  "table msyslog\n field M text(10)\n row 'запись'\n"
                                  "table MSY\n field X long\n row 6\n");
    test::WriteBytes(dir_.File("~NEW.MDB"), "leftover of an earlier transfer");

    int32_t format = 0;
    EXPECT_TRUE(TransferToNewDatabase(work, format));
    EXPECT_EQ(format, 32);  // the working database's own format, handed back
    EXPECT_FALSE(Exists(dir_.File("~NEW.MDB")));
    EXPECT_FALSE(Exists(dir_.File("~NEW.LDB")));

    db::Database db = db::DBEngine::OpenDatabase(work, true, true);
    EXPECT_EQ(db.Version(), "3.0");
    EXPECT_EQ(test::TableRows(db, "Customers", "ID, Name", "ID"), (Rows{"1|Анна", "2|Bob"}));
    // A user's table named like the engine's keeps its records.
    EXPECT_EQ(test::TableRows(db, "MSYSDATA", "X"), Rows{"5"});
    EXPECT_EQ(test::TableRows(db, "msyslog", "M"), Rows{"запись"});
    EXPECT_EQ(test::TableRows(db, "MSY", "X"), Rows{"6"});
    // The engine's own tables are made by the new file, not copied (no error).
    EXPECT_TRUE(ui_.Messages.empty());
}

// The new file stores its texts as the working file does: SQLite copies
// only between files of one encoding (it refused every table before).
TEST_F(EngineVersionTest, TransferKeepsTheWorkingFilesTextEncoding) {
    for (const char* encoding : {"UTF-16le", "UTF-16be", "UTF-8"}) {
        const std::string work = dir_.File(std::string("W") + encoding + ".MDB");
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(work.c_str(), &raw), SQLITE_OK);
        sqlite3_close(raw);
        test::RawSql(work, std::string("PRAGMA encoding='") + encoding +
                               "'; CREATE TABLE Клиенты(Код INTEGER PRIMARY KEY, Имя TEXT);"
                               "INSERT INTO Клиенты VALUES(1,'Ёлкин'),(2,'Щукин');"
                               "CREATE VIEW Итог AS SELECT count(*) AS n FROM Клиенты;");
        int32_t format = 0;
        ASSERT_TRUE(TransferToNewDatabase(work, format)) << encoding;
        db::Database db = db::DBEngine::OpenDatabase(work, true, true);
        EXPECT_EQ(db.TextEncoding(), encoding);
        EXPECT_EQ(test::TableRows(db, "Клиенты", "Код, Имя", "Код"), (Rows{"1|Ёлкин", "2|Щукин"}));
        EXPECT_EQ(test::QueryRows(db, "SELECT n FROM Итог"), Rows{"2"});
        db.Close();
    }
    EXPECT_TRUE(ui_.Messages.empty());
}

// A transfer killed half way leaves its copy with a hot journal: the
// journal goes with the copy, instead of being rolled back into the next
// copy made under that name (which then failed to open, 3049, on every run).
TEST_F(EngineVersionTest, TransferAfterAKilledOneDropsTheLeftoverJournal) {
    namespace fs = std::filesystem;
    const std::string work = Make("KRX.MDB", 32, "table T\n field ID long\n  row 1\n  row 2\n");
    const std::string killed = dir_.File("KILLED.MDB");
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(killed.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw,
                           "CREATE TABLE a(x); INSERT INTO a VALUES (randomblob(200000)); "
                           "PRAGMA cache_size=2; BEGIN; UPDATE a SET x = randomblob(300000);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The pair as a killed process leaves it: the file, partly written since
    // the change outgrew the cache, and its hot journal.
    fs::copy_file(killed, dir_.File("~NEW.MDB"));
    fs::copy_file(killed + "-journal", dir_.File("~NEW.MDB-journal"));
    sqlite3_exec(raw, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(raw);

    int32_t format = 0;
    ASSERT_TRUE(TransferToNewDatabase(work, format));
    EXPECT_FALSE(Exists(dir_.File("~NEW.MDB")));
    EXPECT_FALSE(Exists(dir_.File("~NEW.MDB-journal")));
    db::Database db = db::DBEngine::OpenDatabase(work, true, true);
    EXPECT_EQ(test::TableRows(db, "T", "ID", "ID"), (Rows{"1", "2"}));
    EXPECT_FALSE(db::TableExists("a", db));  // nothing of the killed copy's came back
    EXPECT_TRUE(ui_.Messages.empty());
}

TEST_F(EngineVersionTest, TransferThatCannotReplaceAReadOnlyFileLeavesNoCopy) {
    const std::string work = Make("KRX.MDB", 32, "table T\n field ID long\n  row 1\n");
    std::filesystem::permissions(work, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    int32_t format = 0;
    EXPECT_THROW(TransferToNewDatabase(work, format), EngineError);
    EXPECT_FALSE(Exists(dir_.File("~NEW.MDB")));
    EXPECT_FALSE(Exists(dir_.File("~NEW.LDB")));
    db::Database db = db::DBEngine::OpenDatabase(work, false, true);
    EXPECT_EQ(db.Version(), "3.0");
}

TEST_F(EngineVersionTest, TransferCreatesTheRequestedFormat) {
    const std::string work = Make("KRX.MDB", 32, "table T\n field ID long\n row 1\n");
    int32_t format = 64;
    ASSERT_TRUE(TransferToNewDatabase(work, format));
    EXPECT_EQ(format, 64);
    db::Database db = db::DBEngine::OpenDatabase(work, true, true);
    EXPECT_EQ(db.Version(), "4.0");
    EXPECT_EQ(test::TableRows(db, "T", "ID"), Rows{"1"});
}

// An ordinary SQLite file's own triggers go with its tables into the new
// database, and still fire there.
TEST_F(EngineVersionTest, TransferKeepsTheFilesOwnTriggers) {
    const std::string work = dir_.File("KRX.MDB");
    test::WriteBytes(work, "");
    test::RawSql(work,
                 "CREATE TABLE T(id INTEGER PRIMARY KEY, n TEXT); CREATE TABLE L(m TEXT);"
                 "CREATE TRIGGER t_ins AFTER INSERT ON T BEGIN INSERT INTO L "
                 "VALUES(new.n); END; INSERT INTO T VALUES(1, 'а');");
    int32_t format = 0;
    ASSERT_TRUE(TransferToNewDatabase(work, format));
    db::Database db = db::DBEngine::OpenDatabase(work, false, false);
    db.Execute("INSERT INTO T VALUES (2, 'б')", db::dbFailOnError);
    EXPECT_EQ(test::TableRows(db, "L", "m", "m"), (Rows{"а", "б"}));
    db.Close();
    EXPECT_TRUE(ui_.Messages.empty());
}

// The file's stored queries go with it too, a query over another query and
// an SQLite view among them: the template brings back only its own, so the
// user's would be left in the backup.
TEST_F(EngineVersionTest, TransferKeepsTheFilesOwnQueries) {
    const std::string work = dir_.File("KRX.MDB");
    test::WriteBytes(work, "");
    test::RawSql(work,
                 "CREATE TABLE T(id INTEGER PRIMARY KEY, n TEXT);"
                 "INSERT INTO T VALUES(1, 'а'), (2, 'б');"
                 "CREATE VIEW МойОтчёт AS SELECT n FROM T WHERE id > 1;");
    {
        db::Database db = db::DBEngine::OpenDatabase(work, false, false);
        // Named so that it sorts before the query it reads.
        db.CreateQueryDef("АОтчёт", "SELECT n FROM МойОтчёт");
        db.Close();
    }
    int32_t format = 0;
    ASSERT_TRUE(TransferToNewDatabase(work, format));
    db::Database db = db::DBEngine::OpenDatabase(work, false, false);
    for (const char* query : {"АОтчёт", "МойОтчёт"}) {
        db::Recordset rs = db.OpenRecordset(query);
        ASSERT_FALSE(rs.Eof()) << query;
        EXPECT_EQ(rs.Fields()["n"].Value().AsText(), "б") << query;
    }
    db.Close();
    EXPECT_TRUE(ui_.Messages.empty());
    EXPECT_TRUE(Settings().IsComplete);
}

TEST_F(EngineVersionTest, TransferWorksInAFolderWhoseNameHasAQuote) {
    std::filesystem::create_directory(dir_.Path() / "a\"b");
    const std::string work = (dir_.Path() / "a\"b" / "KRX.MDB").string();
    test::BuildDatabase(work, "table T\n field ID long\n row 1\n");
    int32_t format = 0;
    ASSERT_TRUE(TransferToNewDatabase(work, format));
    db::Database db = db::DBEngine::OpenDatabase(work, true, true);
    EXPECT_EQ(test::TableRows(db, "T", "ID"), Rows{"1"});
    EXPECT_TRUE(ui_.Messages.empty());
}

TEST_F(EngineVersionTest, TableThatDoesNotArriveAsksWhetherToGoOn) {
    const std::string work = Make("KRX.MDB", 64, "table Good\n field ID long\n row 1\n");
    // Another program left a table whose name the engine cannot make (an empty one).
    test::RawSql(work, "CREATE TABLE \"\" (ID INTEGER); INSERT INTO \"\" VALUES (1);");
    const std::string before = ReadBytes(work);

    // Ignore the failed statement, then No to going on: nothing replaced.
    ui_.Answer(ui::kIgnore).Answer(ui::kNo);
    int32_t format = 0;
    EXPECT_FALSE(TransferToNewDatabase(work, format));
    ASSERT_EQ(ui_.Messages.size(), 2u);
    EXPECT_EQ(ui_.Messages[0].ButtonSet, ui::Buttons::AbortRetryIgnore);
    EXPECT_EQ(ui_.Messages[1].Text,
              "Ошибка при переносе данных из таблицы .\r\nПродолжать обработку ?");
    EXPECT_EQ(ui_.Messages[1].ButtonSet, ui::Buttons::YesNo);
    EXPECT_EQ(ui_.Messages[1].IconKind, ui::Icon::Question);
    EXPECT_EQ(ReadBytes(work), before);
    EXPECT_TRUE(Exists(dir_.File("~NEW.MDB")));

    // Abort gives the transfer up at once.
    ui_.Messages.clear();
    ui_.Answer(ui::kAbort);
    EXPECT_FALSE(TransferToNewDatabase(work, format));
    EXPECT_EQ(ui_.Messages.size(), 1u);
    EXPECT_EQ(ReadBytes(work), before);
}

// A table whose SQLite form SELECT ... INTO would lose is carried with its
// own definition: word for word, every record with its rowid, the numbers
// AUTOINCREMENT gave never again, no trigger or rule firing on the copy. A
// second transfer changes nothing.
struct FormCase {
    const char* Name;
    const char* Sql;  // builds the working file (an ordinary SQLite file)
    std::vector<std::pair<const char*, const char*>> Checks;  // query, rows after the transfer
};

std::ostream& operator<<(std::ostream& out, const FormCase& c) {
    return out << c.Name;
}

const FormCase kFormCases[] = {
    {"WithoutRowid",
     "CREATE TABLE b(k TEXT PRIMARY KEY, v INTEGER NOT NULL, CHECK (v > 0)) WITHOUT ROWID;"
     "INSERT INTO b VALUES('ключ',1),('два',2);",
     {{"SELECT k, v FROM b ORDER BY v", "ключ|1\nдва|2\n"}}},
    {"Autoincrement",
     "CREATE TABLE a(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT);"
     "INSERT INTO a(name) VALUES('Анна'),('Борис'),('Вера'); DELETE FROM a WHERE id = 3;",
     {{"SELECT seq FROM sqlite_sequence WHERE name = 'a'", "3\n"},
      {"INSERT INTO a(name) VALUES('Галина') RETURNING id", "4\n"}}},
    {"Collations",
     "CREATE TABLE c(name TEXT COLLATE NOCASE, code TEXT COLLATE RTRIM);"
     "INSERT INTO c(rowid, name, code) VALUES(10,'Anna','x '),(20,'Иван','y');",
     {{"SELECT rowid, name FROM c WHERE name = 'ANNA' AND code = 'x'", "10|Anna\n"},
      {"SELECT rowid FROM c ORDER BY rowid", "10\n20\n"}}},
    {"StrictWithGeneratedColumns",
     "CREATE TABLE s(id INTEGER PRIMARY KEY, n INT, y ANY, g INT AS (n * 2) STORED,"
     " h TEXT AS (y || '!') VIRTUAL) STRICT;"
     "INSERT INTO s(id, n, y) VALUES(1, 5, 'любое'), (2, NULL, 3);",
     {{"SELECT id, n, y, g, h FROM s ORDER BY id", "1|5|любое|10|любое!\n2||3||3!\n"},
      {"INSERT INTO s(n) VALUES('пять') RETURNING id", "error"}}},
    // The file's own trigger does not fire on the copy (it is carried after).
    {"TriggersDoNotFire",
     "CREATE TABLE t(k INTEGER PRIMARY KEY, v TEXT COLLATE NOCASE) WITHOUT ROWID;"
     "CREATE TABLE l(m TEXT COLLATE BINARY);"
     "CREATE TRIGGER t_ins AFTER INSERT ON t BEGIN INSERT INTO l VALUES(new.v); END;"
     "INSERT INTO t VALUES(1,'а'); DELETE FROM l;",
     {{"SELECT count(*) FROM l", "0\n"},
      {"INSERT INTO t VALUES(2,'б') RETURNING k", "2\n"},
      {"SELECT m FROM l", "б\n"}}},
};

// Rows of a query through plain SQLite: values joined by '|', one row a
// line; "error" when the statement fails.
std::string SqlRows(const std::string& file, const std::string& query) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        out = "error";
    } else {
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                if (i > 0) out += "|";
                const unsigned char* text = sqlite3_column_text(st, i);
                if (text) out += reinterpret_cast<const char*>(text);
            }
            out += "\n";
        }
        if (rc != SQLITE_DONE) out = "error";
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// The schema of the file's own objects and every table's records by rowid
// or key.
std::string FileState(const std::string& file) {
    std::string out = SqlRows(file,
                              "SELECT type, name, sql FROM sqlite_schema WHERE tbl_name NOT LIKE "
                              "'MSys%' AND name NOT LIKE 'su\\_%' ESCAPE '\\' ORDER BY name");
    const std::string tables = SqlRows(file,
                                       "SELECT name FROM sqlite_schema WHERE type='table' AND "
                                       "name NOT LIKE 'MSys%'");
    for (size_t from = 0, end; (end = tables.find('\n', from)) != std::string::npos; from = end + 1)
        out +=
            SqlRows(file, "SELECT * FROM \"" + tables.substr(from, end - from) + "\" ORDER BY 1");
    return out;
}

class TransferForm : public RunTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(TransferForm, KeepsTheTablesOwnFormAndEveryRecord) {
    const FormCase& c = GetParam();
    const std::string work = dir_.File("KRX.MDB");
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(work.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, c.Sql, nullptr, nullptr, nullptr), SQLITE_OK) << c.Sql;
    sqlite3_close(raw);
    const std::string before = FileState(work);
    int32_t format = 0;
    ASSERT_TRUE(TransferToNewDatabase(work, format));
    EXPECT_TRUE(ui_.Messages.empty());
    EXPECT_EQ(FileState(work), before);
    EXPECT_EQ(SqlRows(work, "PRAGMA integrity_check"), "ok\n");
    ASSERT_TRUE(TransferToNewDatabase(work, format));
    EXPECT_EQ(FileState(work), before);
    for (const auto& [query, rows] : c.Checks) EXPECT_EQ(SqlRows(work, query), rows) << query;
}

INSTANTIATE_TEST_SUITE_P(Cases, TransferForm, ::testing::ValuesIn(kFormCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A table kept in its own form that refers to a table the engine's copy
// makes: that copy has no key yet, so the reference goes with it (SQLite
// would refuse every write to either table); one between two tables kept in
// their own form stays. Every record arrives and both tables take writes.
TEST_F(RunTest, TransferOfAKeptTableReferringToAPlainCopyDropsOnlyThatReference) {
    const std::string work = dir_.File("KRX.MDB");
    test::WriteBytes(work, "");
    test::RawSql(work,
                 "CREATE TABLE p(id INTEGER PRIMARY KEY, n TEXT);"
                 "CREATE TABLE q(id INTEGER PRIMARY KEY AUTOINCREMENT, n TEXT);"
                 "CREATE TABLE c(id INTEGER PRIMARY KEY AUTOINCREMENT,"
                 " pid INTEGER REFERENCES p(id), qid INTEGER,"
                 " CONSTRAINT toq FOREIGN KEY (qid) REFERENCES q(id));"
                 "INSERT INTO p VALUES(1,'Анна'); INSERT INTO q(n) VALUES('Борис');"
                 "INSERT INTO c(pid, qid) VALUES(1, 1), (1, 1);");
    int32_t format = 0;
    ASSERT_TRUE(TransferToNewDatabase(work, format));
    EXPECT_TRUE(ui_.Messages.empty());
    EXPECT_EQ(SqlRows(work, "SELECT id, pid, qid FROM c ORDER BY id"), "1|1|1\n2|1|1\n");
    EXPECT_EQ(SqlRows(work, "SELECT \"table\" FROM pragma_foreign_key_list('c')"), "q\n");
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(work.c_str(), &raw), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(raw,
                           "PRAGMA foreign_keys=ON; INSERT INTO p VALUES(2,'Вера');"
                           "INSERT INTO c(pid, qid) VALUES(2, 1); DELETE FROM p WHERE id = 2;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(raw);
    sqlite3_close(raw);
    EXPECT_EQ(SqlRows(work, "SELECT count(*) FROM c"), "3\n");
    EXPECT_EQ(SqlRows(work, "PRAGMA integrity_check"), "ok\n");
}

}  // namespace
}  // namespace su::run
