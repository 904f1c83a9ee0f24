// Field alterations on ordinary SQLite files, through the executable: each
// case builds a working file and a template with SQL, runs an unattended
// update, reads the records back with SQL, and runs again to see that the
// second run changes nothing.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "tests/e2e/E2eSupport.h"

namespace su::e2e {
namespace {

// The rows of a query, each as its values joined by '|' (NULL for Null).
std::vector<std::string> Query(const std::string& file, const std::string& sql) {
    // Failures come back as rows too, so a query that cannot run fails the caller's comparison and
    // shows its reason there.
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return {"cannot open"};
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        rows.push_back(std::string("error: ") + sqlite3_errmsg(db));
    } else {
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const auto* text = sqlite3_column_text(st, i);
                // The separator goes before each value but the first, so 'a' and Null give
                // "a|NULL". SQLite converts numbers to text here, the real 1 becoming "1.0". The
                // text belongs to the statement and is valid only until the next step, hence the
                // copy into a string at once. A stored text 'NULL' would look the same as Null,
                // and some queries select typeof() to tell such values apart.
                row += (i ? "|" : "") +
                       std::string(text ? reinterpret_cast<const char*>(text) : "NULL");
            }
            rows.push_back(row);
        }
    }
    // Finalizing comes first because sqlite3_close refuses a connection that still has statements.
    // After a failed prepare the statement is null, and finalizing null does nothing, so both
    // branches can end here.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

// One row of the table below. The two scripts build separate files, and the query is run on the
// working file only, after the update.
struct Case {
    const char* name;
    const char* work;
    const char* templ;
    const char* query;
    // Rows in the form Query gives, in the order the query returns them, so a query over several
    // records needs an ORDER BY where their order is not otherwise settled.
    std::vector<std::string> expected;
    // The cases expect 1 where a value is cut, lost or replaced, or where a field keeps its old
    // type. It also decides whether the test goes on to a second run.
    int status;  // of the first run
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failing case would be shown as the raw bytes of the structure instead of its name.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Holds no state of its own; each case builds its files in a fresh Folder.
class FieldAlterationFiles : public ::testing::TestWithParam<Case> {};

TEST_P(FieldAlterationFiles, KeepsTheValuesAndASecondRunChangesNothing) {
    const Case& c = GetParam();
    Folder f;
    const std::string work = f.File("WORK.MDB"), templ = f.File("TEMPLATE.MDB");
    RunSql(work, c.work);
    RunSql(templ, c.templ);
    // Unlike the tests on the sample databases, this run is given no SampleIni, so the result
    // rests on the two files just built.
    const Finished first = RunProgram(UpdateArguments(work, templ));
    EXPECT_EQ(first.Status, c.status) << first.Output;
    EXPECT_EQ(Query(work, c.query), c.expected);
    EXPECT_EQ(Query(work,
                    "SELECT name FROM pragma_table_info((SELECT name FROM sqlite_schema "
                    "WHERE type='table' AND name NOT LIKE 'MSys%' LIMIT 1)) WHERE name "
                    "LIKE '~NEW~%'"),
              std::vector<std::string>{});
    EXPECT_EQ(IntegrityReport(work), "ok");
    // Where the first run is expected to be incomplete, the case ends here; a second run with
    // status 0 is asked only of complete updates.
    if (c.status != 0) return;
    // Taken from the updated file, not from the template, since the two may rightly differ: user
    // triggers stay, and a field keeps its old spelling.
    const std::string described = Describe(work);
    const Finished second = RunProgram(UpdateArguments(work, templ));
    EXPECT_EQ(second.Status, 0) << second.Output;
    // This covers more than the records. In the first case the counter must still read 11, so the
    // second run may not number anything again.
    EXPECT_EQ(Query(work, c.query), c.expected);
    EXPECT_EQ(Describe(work), described);
}

// Some expected values worked out. Becoming auto-increment, ids 10, Null and 5 give 10, 11 and 5:
// the Null takes the number after the highest, and the counter stands at 11. VARBINARY(2) cuts
// 'abc' to 'ab', hex 6162. Changing to INTEGER, '12' stays 12, '7.6' rounds to 8 and 'x' becomes
// 0, while a Null in a field now required takes its default 'zz'. With the triggers, an empty log
// and stamps still 'old' show that neither fired while v changed its type.
const Case kCases[] = {
    {"becoming auto-increment keeps distinct whole numbers",
     "CREATE TABLE p(id INTEGER, name TEXT); INSERT INTO p VALUES(10,'a'),(NULL,'b'),(5,'c');"
     "CREATE TABLE c(n INTEGER PRIMARY KEY, pid INTEGER); INSERT INTO c VALUES(1,10),(2,5);",
     "CREATE TABLE p(id INTEGER PRIMARY KEY, name TEXT);"
     "CREATE TABLE c(n INTEGER PRIMARY KEY, pid INTEGER REFERENCES p(id));",
     "SELECT * FROM (SELECT name, id FROM p ORDER BY name) UNION ALL SELECT 'child', count(*) FROM "
     "c "
     "UNION ALL SELECT FieldName, LastValue FROM MSysCounters WHERE TableName='p'",
     {"a|10", "b|11", "c|5", "child|2", "id|11"},
     0},
    {"binary, no type and GUID fields keep the values",
     "CREATE TABLE b(x TEXT, y TEXT, z TEXT, g TEXT);"
     "INSERT INTO b VALUES('Привет', 12, 'abc', '{0E984725-C51C-4BF4-9960-E1C80E27ABA0}'),"
     "(NULL, x'00ff', 'z', 'not a guid');",
     "CREATE TABLE b(x BLOB, y, z VARBINARY(2), g GUID);",
     "SELECT typeof(x), hex(x), hex(y), hex(z), g FROM b ORDER BY rowid",
     {"blob|D09FD180D0B8D0B2D0B5D182|3132|6162|{0E984725-C51C-4BF4-9960-E1C80E27ABA0}",
      "null||00FF|7A|NULL"},
     1},  // 'abc' cut, 'not a guid' lost: not complete
    {"a key held by a relation changes its type",
     "CREATE TABLE c(id SMALLINT PRIMARY KEY, name TEXT);"
     "CREATE TABLE o(n INTEGER PRIMARY KEY, cid SMALLINT REFERENCES c(id));"
     "INSERT INTO c VALUES(1,'a'),(2,'b'); INSERT INTO o VALUES(1,1),(2,2),(3,1);",
     "CREATE TABLE c(id INTEGER NOT NULL, name TEXT); CREATE UNIQUE INDEX cpk ON c(id);"
     "CREATE TABLE o(n INTEGER PRIMARY KEY, cid INTEGER REFERENCES c(id));",
     "SELECT * FROM (SELECT o.n, c.name, typeof(c.id) FROM o JOIN c ON c.id = o.cid ORDER BY "
     "o.n) UNION ALL SELECT RelationName, ForeignTable, '' FROM MSysRelations",
     {"1|a|integer", "2|b|integer", "3|a|integer", "co|o|"},
     0},
    {"a field held by a relation is deleted",
     "CREATE TABLE c(id INTEGER PRIMARY KEY, name TEXT);"
     "CREATE TABLE o(n INTEGER PRIMARY KEY, cid INTEGER REFERENCES c(id), v TEXT);"
     "INSERT INTO c VALUES(1,'a'); INSERT INTO o VALUES(1,1,'x');",
     "CREATE TABLE c(id INTEGER PRIMARY KEY, name TEXT);"
     "CREATE TABLE o(n INTEGER PRIMARY KEY, v TEXT);",
     "SELECT * FROM o UNION ALL SELECT count(*), 'relations' FROM MSysRelations",
     {"1|x", "0|relations"},
     0},
    {"the user's triggers fire on no carried value and stay",
     "CREATE TABLE log(what TEXT);"
     "CREATE TABLE a(id INTEGER PRIMARY KEY, v VARCHAR(10), stamp TEXT);"
     "INSERT INTO a VALUES(1,'x','old'),(2,'y','old');"
     "CREATE TRIGGER a_au AFTER UPDATE ON a BEGIN INSERT INTO log VALUES('upd ' || new.id); END;"
     "CREATE TRIGGER a_self AFTER UPDATE ON a BEGIN UPDATE a SET stamp = 'new' WHERE id = new.id;"
     " END;",
     "CREATE TABLE log(what TEXT);"
     "CREATE TABLE a(id INTEGER PRIMARY KEY, v VARCHAR(20), stamp TEXT NOT NULL DEFAULT 'd');",
     "SELECT id, v, stamp FROM a UNION ALL SELECT count(*), 'log', '' FROM log "
     "UNION ALL SELECT name, tbl_name, '' FROM sqlite_schema WHERE type='trigger' AND name LIKE "
     "'a\\_%' ESCAPE '\\'",
     {"1|x|old", "2|y|old", "0|log|", "a_au|a|", "a_self|a|"},
     0},
    {"WITHOUT ROWID: a type change and a required field with a default",
     "CREATE TABLE k(id INTEGER NOT NULL PRIMARY KEY, v TEXT, r TEXT) WITHOUT ROWID;"
     "INSERT INTO k VALUES(1,'12','a'),(2,'x',NULL),(3,'7.6','c');",
     "CREATE TABLE k(id INTEGER NOT NULL PRIMARY KEY, v INTEGER, r TEXT NOT NULL DEFAULT 'zz')"
     " WITHOUT ROWID;",
     "SELECT id, v, r FROM k ORDER BY id",
     {"1|12|a", "2|0|zz", "3|8|c"},
     1},  // 'x' holds no number: counted
    {"WITHOUT ROWID: key columns named like the engine's own keyset row",
     "CREATE TABLE kv(k TEXT, K2 INTEGER, v INT, PRIMARY KEY(K2, k)) WITHOUT ROWID;"
     "INSERT INTO kv VALUES('a',1,1),('b',2,'2.5'),('c',3,NULL);",
     "CREATE TABLE kv(k TEXT, K2 INTEGER, v DOUBLE, PRIMARY KEY(K2, k)) WITHOUT ROWID;",
     "SELECT k, K2, typeof(v), v FROM kv ORDER BY k",
     {"a|1|real|1.0", "b|2|real|2.5", "c|3|null|NULL"},
     0},
    {"WITHOUT ROWID: the key column keeps its type and says so",
     "CREATE TABLE k(id TEXT NOT NULL PRIMARY KEY, v TEXT) WITHOUT ROWID;"
     "INSERT INTO k VALUES('1','a'),('30','c');",
     "CREATE TABLE k(id INTEGER NOT NULL PRIMARY KEY, v TEXT) WITHOUT ROWID;",
     "SELECT id, typeof(id), v FROM k ORDER BY id",
     {"1|text|a", "30|text|c"},
     1},
    {"the replacement keeps the old name's spelling",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, Цена TEXT); INSERT INTO t VALUES(1,'5');",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, цена INTEGER);",
     "SELECT name, type FROM pragma_table_info('t') ORDER BY cid",
     {"id|INTEGER", "Цена|INTEGER"},
     0},
    {"a column's CHECK survives its type change",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT CONSTRAINT short CHECK (length(v) < 3));"
     "INSERT INTO t VALUES(1,'12');",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, v INTEGER);",
     "SELECT v, typeof(v), (SELECT instr(sql, 'CONSTRAINT short CHECK (length(v) < 3)') > 0 "
     "FROM sqlite_schema WHERE name = 't') FROM t",
     {"12|integer|1"},
     0},
};

// Makes one test per element, numbered by its position in kCases, so a case inserted in the middle
// shifts the numbers of those after it. Adding one at the end keeps existing test filters valid.
INSTANTIATE_TEST_SUITE_P(Cases, FieldAlterationFiles, ::testing::ValuesIn(kCases));

}  // namespace
}  // namespace su::e2e
