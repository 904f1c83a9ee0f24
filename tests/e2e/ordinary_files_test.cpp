// The update on files users bring: ordinary SQLite files built with SQL, run
// through the executable unattended, their records checked with SQLite
// afterwards. Each case runs on the untouched file and on one the engine has
// already written (its metadata tables exist, the case's tables have no rows
// there); a second run changes nothing. Add a row per fault to kCases. The
// Sakila schema (tests/e2e/data, BSD licence) is upgraded from an older form.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/E2eSupport.h"

namespace su::e2e {
namespace {

// The rows of a query (which may write) as the sqlite3 shell lists them: values joined by
// '|', NULL as nothing, one row a line.
std::string Rows(const std::string& file, const std::string& query) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return "cannot open " + file;
    }
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        out = std::string("error: ") + sqlite3_errmsg(db);
    } else {
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                if (i > 0) out += "|";
                const unsigned char* text = sqlite3_column_text(st, i);
                if (text) out += reinterpret_cast<const char*>(text);
            }
            out += "\n";
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// Everything a run may change that users see: the SQL of every object
// but the engine's own, and every record of every table, in a fixed order.
std::string State(const std::string& file) {
    std::string out = Rows(file,
                           "SELECT type, name, sql FROM sqlite_schema WHERE name NOT LIKE 'MSys%' "
                           "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY type, name");
    const std::string tables = Rows(file,
                                    "SELECT name FROM sqlite_schema WHERE type='table' AND name "
                                    "NOT LIKE 'MSys%' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
                                    "ORDER BY name");
    size_t from = 0;
    for (size_t end = tables.find('\n'); end != std::string::npos;
         from = end + 1, end = tables.find('\n', from)) {
        const std::string name = tables.substr(from, end - from);
        std::string quoted;
        for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        const std::string rows = Rows(file, "SELECT * FROM \"" + quoted + "\"");
        std::vector<std::string> lines;
        size_t a = 0;
        for (size_t b = rows.find('\n'); b != std::string::npos; a = b + 1, b = rows.find('\n', a))
            lines.push_back(rows.substr(a, b - a));
        std::sort(lines.begin(), lines.end());
        out += "table " + name + "\n";
        for (const auto& line : lines) out += line + "\n";
    }
    return out;
}

struct Check {
    const char* Query;
    const char* Rows;  // as Rows() gives them
};

struct FileCase {
    const char* Name;
    const char* Work;      // SQL that builds the working file
    const char* Template;  // SQL that builds the template
    int Status;            // exit status of the first run
    std::vector<Check> Checks;
    bool SameDescription = false;  // --describe of both files the same afterwards
};

std::ostream& operator<<(std::ostream& out, const FileCase& c) {
    return out << c.Name;
}

const FileCase kCases[] = {
    {"UniqueIndexAndPrimaryKeyOverBadKeysOfAnUntouchedFile",
     "CREATE TABLE t(id INTEGER, name TEXT);"
     "INSERT INTO t VALUES(1,'a'),(1,'b'),(2,'c');"
     "CREATE TABLE u(code TEXT, name TEXT);"
     "INSERT INTO u VALUES('A','x'),(NULL,'y'),('B','z');",
     "CREATE TABLE t(id INTEGER, name TEXT); CREATE UNIQUE INDEX t_id ON t(id);"
     "CREATE TABLE u(code TEXT PRIMARY KEY NOT NULL, name TEXT);",
     0,
     {{"SELECT id, name FROM t ORDER BY id", "1|a\n2|c\n"},
      {"SELECT code, name FROM u ORDER BY code", "A|x\nB|z\n"}}},
    // An error that ends one table's work: the next table is still made and
    // the run says it is not complete.
    {"AnErrorInOneTableLeavesTheOthersAndTheRunIncomplete",
     "CREATE TABLE a(id INTEGER); INSERT INTO a VALUES(1);",
     "CREATE TABLE a(id INTEGER, note TEXT); CREATE TABLE \"\"(x INTEGER);"
     "CREATE TABLE d(y INTEGER);",
     1,
     {{"SELECT id, note FROM a", "1|\n"},
      {"SELECT name FROM sqlite_schema WHERE name IN ('d','')", "d\n"}}},
    // Records whose key has an empty part break no unique index: they stay.
    {"KeysWithAnEmptyPartAreNoDuplicates",
     "CREATE TABLE u(k TEXT, a TEXT, b TEXT);"
     "INSERT INTO u VALUES('x',NULL,'1'),('x',NULL,'1'),('y','1','1'),('y','1','1');",
     "CREATE TABLE u(k TEXT, a TEXT, b TEXT); CREATE UNIQUE INDEX u_ab ON u(a, b);",
     0,
     {{"SELECT k, a, b FROM u ORDER BY k", "x||1\nx||1\ny|1|1\n"}},
     true},
    // Partial and expression indexes stay as SQLite has them, and those the
    // working file lacks come from the template's own SQL.
    {"PartialAndExpressionIndexesAreKeptAndMadeFromTheTemplatesSql",
     "CREATE TABLE t(k TEXT, active INTEGER, name TEXT);"
     "INSERT INTO t VALUES('a',1,'x'),('a',0,'y'),('a',0,'z'),('b',1,'w');"
     "CREATE UNIQUE INDEX t_k ON t(k) WHERE active=1; CREATE INDEX t_lower ON t(lower(name));"
     "CREATE TABLE u(a TEXT, b INTEGER); INSERT INTO u VALUES('p',1),('p',0),('p',0),('q',1);",
     "CREATE TABLE t(k TEXT, active INTEGER, name TEXT);"
     "CREATE UNIQUE INDEX t_k ON t(k) WHERE active=1; CREATE INDEX t_lower ON t(lower(name));"
     "CREATE TABLE u(a TEXT, b INTEGER);"
     "CREATE UNIQUE INDEX u_a ON u(a) WHERE b > 0; CREATE INDEX u_e ON u(a || b);",
     0,
     {{"SELECT count(*) FROM t", "4\n"},
      {"SELECT count(*) FROM u", "4\n"},
      {"SELECT name, sql FROM sqlite_schema WHERE type='index' AND sql IS NOT NULL AND name NOT "
       "LIKE 'MSys%' ORDER BY name",
       "t_k|CREATE UNIQUE INDEX t_k ON t(k) WHERE active=1\n"
       "t_lower|CREATE INDEX t_lower ON t(lower(name))\n"
       "u_a|CREATE UNIQUE INDEX u_a ON u(a) WHERE b > 0\n"
       "u_e|CREATE INDEX u_e ON u(a || b)\n"}},
     true},
    // What a partial unique index refuses is no plain duplicate: nothing is
    // deleted, the index is left out and the run says so.
    {"PartialUniqueIndexTheDataBreakDeletesNothing",
     "CREATE TABLE t(k TEXT, active INTEGER); INSERT INTO t VALUES('a',1),('a',1),('a',0);",
     "CREATE TABLE t(k TEXT, active INTEGER); CREATE UNIQUE INDEX t_k ON t(k) WHERE active=1;",
     1,
     {{"SELECT k, active FROM t ORDER BY active", "a|0\na|1\na|1\n"},
      {"SELECT count(*) FROM sqlite_schema WHERE name='t_k'", "0\n"}}},
    // Defaults in SQLite's own form are kept as SQLite expressions.
    {"DefaultsInSqlitesOwnForm",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT); INSERT INTO t(name) VALUES('a');",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, made TEXT DEFAULT (datetime('now')),"
     " day DATE DEFAULT CURRENT_DATE, stamp TEXT DEFAULT CURRENT_TIMESTAMP);",
     0,
     {{"SELECT id, name FROM t", "1|a\n"},
      {"SELECT dflt_value FROM pragma_table_info('t') WHERE name='made'", "datetime('now')\n"},
      {"INSERT INTO t(name) VALUES('b') RETURNING made IS NOT NULL, day IS NOT NULL, stamp IS "
       "NOT NULL",
       "1|1|1\n"}},
     true},
    // A relation made from the template's declared FOREIGN KEY is described
    // as the template's is; records without a partner go.
    {"RelationFromADeclaredForeignKey",
     "CREATE TABLE p(id INTEGER PRIMARY KEY); INSERT INTO p VALUES(1);"
     "CREATE TABLE c(id INTEGER PRIMARY KEY, pid INTEGER); INSERT INTO c VALUES(1,1),(2,9);",
     "CREATE TABLE p(id INTEGER PRIMARY KEY);"
     "CREATE TABLE c(id INTEGER PRIMARY KEY, pid INTEGER REFERENCES p(id));",
     0,
     {{"SELECT id, pid FROM c", "1|1\n"}},
     true},
    // The records a repair deletes are kept whatever texts they hold: empty
    // ones, and ones longer than the size the file declares.
    {"DeletedRecordsWithEmptyAndOverlongTextsAreKept",
     "CREATE TABLE p(id INTEGER PRIMARY KEY); INSERT INTO p VALUES(1);"
     "CREATE TABLE c(id INTEGER PRIMARY KEY, pid INTEGER, code TEXT, note VARCHAR(5));"
     "INSERT INTO c VALUES(1,1,'a','да'),(2,9,'b',''),(3,9,'c','длинный текст'),(4,1,'a','');",
     "CREATE TABLE p(id INTEGER PRIMARY KEY);"
     "CREATE TABLE c(id INTEGER PRIMARY KEY, pid INTEGER REFERENCES p(id), code TEXT,"
     " note VARCHAR(5)); CREATE UNIQUE INDEX c_code ON c(code);",
     0,
     {{"SELECT id, pid, code, note FROM c", "1|1|a|да\n"}}},
    // A table without rowids: its duplicates are found and deleted by key.
    {"DuplicatesOfATableWithoutRowids",
     "CREATE TABLE k(a TEXT, b INTEGER, v TEXT, PRIMARY KEY(a, b)) WITHOUT ROWID;"
     "INSERT INTO k VALUES('x',1,'p'),('x',2,'p'),('y',1,'q'),('z',1,NULL),('z',2,NULL);",
     "CREATE TABLE k(a TEXT, b INTEGER, v TEXT, PRIMARY KEY(a, b)) WITHOUT ROWID;"
     "CREATE UNIQUE INDEX k_v ON k(v);",
     0,
     {{"SELECT a, b, v FROM k ORDER BY a, b", "x|1|p\ny|1|q\nz|1|\nz|2|\n"}}},
    // Repeats that related records refer to: the repair deletes nothing, the
    // index is reported as not created and the run is incomplete.
    {"RepeatsWithRelatedRecordsStay",
     "CREATE TABLE a(id INTEGER PRIMARY KEY, name TEXT);"
     "CREATE TABLE f(id INTEGER PRIMARY KEY, a_id INTEGER REFERENCES a(id));"
     "INSERT INTO a VALUES(1,'Иванов'),(2,'Иванов'),(3,'Петров'),(4,'Петров');"
     "INSERT INTO f VALUES(1,2),(2,1);",
     "CREATE TABLE a(id INTEGER PRIMARY KEY, name TEXT);"
     "CREATE TABLE f(id INTEGER PRIMARY KEY, a_id INTEGER REFERENCES a(id));"
     "CREATE UNIQUE INDEX a_name ON a(name);",
     1,
     {{"SELECT id, name FROM a ORDER BY id", "1|Иванов\n2|Иванов\n3|Петров\n4|Петров\n"},
      {"SELECT id, a_id FROM f ORDER BY id", "1|2\n2|1\n"}}},
    // Nor do they go where the relation would take their related records
    // with them (a cascade) or empty those records' key.
    {"RepeatsWithCascadingOrNulledRelatedRecordsStay",
     "CREATE TABLE a(id INTEGER PRIMARY KEY, inn TEXT);"
     "CREATE TABLE o(id INTEGER PRIMARY KEY, a_id INTEGER REFERENCES a(id) ON DELETE CASCADE);"
     "CREATE TABLE n(id INTEGER PRIMARY KEY, a_id INTEGER REFERENCES a(id) ON DELETE SET NULL);"
     "INSERT INTO a VALUES(1,'77'),(2,'77'),(3,'78'),(4,'78'),(5,'79'),(6,'79');"
     "INSERT INTO o VALUES(1,1),(2,2),(3,2); INSERT INTO n VALUES(1,4),(2,5);",
     "CREATE TABLE a(id INTEGER PRIMARY KEY, inn TEXT); CREATE UNIQUE INDEX a_inn ON a(inn);"
     "CREATE TABLE o(id INTEGER PRIMARY KEY, a_id INTEGER REFERENCES a(id) ON DELETE CASCADE);"
     "CREATE TABLE n(id INTEGER PRIMARY KEY, a_id INTEGER REFERENCES a(id) ON DELETE SET NULL);",
     1,
     {{"SELECT count(*) FROM a", "6\n"},
      {"SELECT group_concat(a_id) FROM (SELECT a_id FROM o UNION ALL SELECT a_id FROM n)",
       "1,2,2,4,5\n"}}},
    // Records without a partner that others refer to stay as well, under a
    // relation that restricts the deletion and under one that would cascade.
    {"OrphansWithRelatedRecordsStay",
     "CREATE TABLE p(id INTEGER PRIMARY KEY); INSERT INTO p VALUES(1);"
     "CREATE TABLE c(id INTEGER PRIMARY KEY, pid INTEGER); INSERT INTO c VALUES(1,1),(2,9),(3,9);"
     "CREATE TABLE g(id INTEGER PRIMARY KEY, cid INTEGER REFERENCES c(id) ON DELETE CASCADE);"
     "INSERT INTO g VALUES(1,1),(2,2);"
     "CREATE TABLE q(id INTEGER PRIMARY KEY, pid INTEGER); INSERT INTO q VALUES(1,9);"
     "CREATE TABLE r(id INTEGER PRIMARY KEY, qid INTEGER REFERENCES q(id));"
     "INSERT INTO r VALUES(1,1);",
     "CREATE TABLE p(id INTEGER PRIMARY KEY);"
     "CREATE TABLE c(id INTEGER PRIMARY KEY, pid INTEGER REFERENCES p(id));"
     "CREATE TABLE g(id INTEGER PRIMARY KEY, cid INTEGER REFERENCES c(id) ON DELETE CASCADE);"
     "CREATE TABLE q(id INTEGER PRIMARY KEY, pid INTEGER REFERENCES p(id));"
     "CREATE TABLE r(id INTEGER PRIMARY KEY, qid INTEGER REFERENCES q(id));",
     1,
     {{"SELECT (SELECT count(*) FROM c), (SELECT count(*) FROM g), (SELECT count(*) FROM q),"
       " (SELECT count(*) FROM r)",
       "3|2|1|1\n"}}},
    // The first change of a file no engine wrote makes the engine's tables,
    // which sort in among the user's: every old table and field still goes.
    {"OldTablesAndFieldsAllGoFromAFileNoEngineWrote",
     "CREATE TABLE Banks(id INTEGER PRIMARY KEY, a TEXT, old TEXT);"
     "CREATE TABLE T(id INTEGER PRIMARY KEY, a TEXT, old TEXT); INSERT INTO T VALUES(1,'x','y');"
     "CREATE TABLE Клиенты(id INTEGER PRIMARY KEY, a TEXT, old TEXT);"
     "CREATE TABLE OldA(id INTEGER); CREATE TABLE Zeta(id INTEGER); CREATE TABLE Архив(id "
     "INTEGER);",
     "CREATE TABLE Banks(id INTEGER PRIMARY KEY, a TEXT); CREATE TABLE T(id INTEGER PRIMARY KEY, a "
     "TEXT);"
     "CREATE TABLE Клиенты(id INTEGER PRIMARY KEY, a TEXT);",
     0,
     {{"SELECT group_concat(name, ',') FROM (SELECT m.name || '.' || c.name AS name FROM "
       "sqlite_schema AS m, pragma_table_info(m.name) AS c WHERE m.type = 'table' AND m.name NOT "
       "LIKE 'MSys%' ORDER BY 1)",
       "Banks.a,Banks.id,T.a,T.id,Клиенты.a,Клиенты.id\n"},
      {"SELECT * FROM T", "1|x\n"}}},
    // A field that becomes required takes what a new record gets from the
    // default: the time now, not the text CURRENT_TIMESTAMP stands for.
    {"ARequiredFieldFilledFromADefaultExpression",
     "CREATE TABLE r(id INTEGER PRIMARY KEY, created DATETIME, n INT, tok TEXT);"
     "INSERT INTO r VALUES(1, NULL, NULL, NULL), (2, '2020-01-01 10:00:00', 5, NULL);",
     "CREATE TABLE r(id INTEGER PRIMARY KEY, created DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,"
     " n INT NOT NULL DEFAULT (1 + 1), tok TEXT NOT NULL DEFAULT (hex(randomblob(8))));",
     0,
     {{"SELECT id, CAST(substr(created, 1, 4) AS INT) >= 2026, n FROM r ORDER BY id",
       "1|1|2\n2|0|5\n"},
      // Evaluated for each record, as for a new one.
      {"SELECT count(DISTINCT tok), count(tok) FROM r", "2|2\n"}}},
    // In a tree an orphan can be another record's parent: nothing is deleted
    // (the subtree would go run by run), the relation is reported. A tree
    // whose orphans are nobody's parents loses just them.
    {"OrphansOfATreeThatAreParentsStay",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, parent INT, n TEXT); INSERT INTO t VALUES"
     "(1,NULL,'корень'),(2,1,'ветвь'),(3,99,'сирота'),(4,3,'дитя сироты'),(6,98,'одна');"
     "CREATE TABLE u(id INTEGER PRIMARY KEY, parent INT); INSERT INTO u "
     "VALUES(1,NULL),(2,1),(3,97);",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, parent INT REFERENCES t(id), n TEXT);"
     "CREATE TABLE u(id INTEGER PRIMARY KEY, parent INT REFERENCES u(id));",
     1,
     {{"SELECT group_concat(id) FROM t", "1,2,3,4,6\n"},
      {"SELECT group_concat(id) FROM u", "1,2\n"}}},
    // Columns declared without a type hold text as they were given it: it
    // converts as that text.
    {"UntypedColumnsConvertAsTheTextTheyHold",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, yes, day, guid);"
     "INSERT INTO t VALUES(1,'true','03.02.2001','0E984725-C51C-4BF4-9960-E1C80E27ABA0'),"
     "(2,'0','2001-02-03 10:11:12',NULL);",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, yes BOOLEAN, day DATETIME, guid GUID);",
     0,
     {{"SELECT id, yes, day, guid FROM t ORDER BY id",
       "1|-1|2001-02-03 00:00:00|{0E984725-C51C-4BF4-9960-E1C80E27ABA0}\n"
       "2|0|2001-02-03 10:11:12|\n"}}},
    // The template's CHECK constraints and generated columns arrive as the
    // template has them: on new fields (a STORED one computed for the stored
    // records, in a table with rowids and in one without), on fields and a
    // table that lack them where the records keep them, and on a new table.
    {"ChecksAndGeneratedColumnsOfTheTemplateReachTheFile",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, price REAL, qty INTEGER);"
     "INSERT INTO t VALUES(1,'Хлеб',30.5,2),(2,'Молоко',80,1);"
     "CREATE TABLE k(code TEXT PRIMARY KEY, price REAL) WITHOUT ROWID;"
     "INSERT INTO k VALUES('А',10),('Б',20);",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT CHECK (name <> ''), price REAL,"
     " qty INTEGER CONSTRAINT qty_positive CHECK (qty > 0),"
     " total REAL GENERATED ALWAYS AS (price * qty) VIRTUAL,"
     " tax REAL AS (round(price * 0.2, 2)) STORED,"
     " note TEXT CONSTRAINT note_short CHECK (length(note) < 20),"
     " CONSTRAINT price_known CHECK (price IS NOT NULL));"
     "CREATE TABLE k(code TEXT PRIMARY KEY, price REAL,"
     " label TEXT AS (code || ':' || price) STORED) WITHOUT ROWID;"
     "CREATE TABLE n(id INTEGER PRIMARY KEY, a INTEGER, b INTEGER AS (a * 10) STORED,"
     " c INTEGER AS (a + 1), CHECK (a > 0));",
     0,
     {{"SELECT id, name, price, qty, total, tax, note FROM t ORDER BY id",
       "1|Хлеб|30.5|2|61.0|6.1|\n2|Молоко|80.0|1|80.0|16.0|\n"},
      {"SELECT code, label FROM k ORDER BY code", "А|А:10.0\nБ|Б:20.0\n"},
      {"SELECT name, hidden FROM pragma_table_xinfo('t') WHERE hidden > 0 UNION ALL "
       "SELECT name, hidden FROM pragma_table_xinfo('k') WHERE hidden > 0 UNION ALL "
       "SELECT name, hidden FROM pragma_table_xinfo('n') WHERE hidden > 0",
       "total|2\ntax|3\nlabel|3\nb|3\nc|2\n"},
      {"SELECT instr(sql, 'CHECK (name <> '''')') > 0, "
       "instr(sql, 'CONSTRAINT qty_positive CHECK (qty > 0)') > 0, "
       "instr(sql, 'CONSTRAINT note_short CHECK (length(note) < 20)') > 0, "
       "instr(sql, 'CONSTRAINT price_known CHECK (price IS NOT NULL)') > 0 "
       "FROM sqlite_schema WHERE name = 't'",
       "1|1|1|1\n"},
      {"SELECT instr(sql, 'CHECK (a > 0)') > 0 FROM sqlite_schema WHERE name = 'n'", "1\n"},
      {"PRAGMA integrity_check", "ok\n"}},
     true},
    // A CHECK the stored records break is not added, to a field or to the
    // table: every record stays, the user is told, and the run is not
    // complete. A STORED column is still computed for records that break a
    // CHECK the file already had.
    {"ChecksTheRecordsBreakAreLeftOutAndTheRunIsIncomplete",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, qty INTEGER, price REAL CHECK (price >= 0));"
     "PRAGMA ignore_check_constraints = ON;"
     "INSERT INTO t VALUES(1,5,10),(2,-1,-3),(3,NULL,7);",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, qty INTEGER CHECK (qty > 0),"
     " price REAL CHECK (price >= 0), doubled REAL AS (price * 2) STORED,"
     " CONSTRAINT qty_small CHECK (qty < 3));",
     1,
     {{"SELECT id, qty, price, doubled FROM t ORDER BY id",
       "1|5|10.0|20.0\n2|-1|-3.0|-6.0\n3||7.0|14.0\n"},
      {"SELECT instr(sql, 'qty > 0'), instr(sql, 'qty_small') FROM sqlite_schema WHERE name = 't'",
       "0|0\n"}}},
    // A generated column whose expression differs is made again with the
    // template's (no values to carry); one that becomes ordinary keeps the
    // values it showed; an ordinary one that becomes generated computes them.
    {"GeneratedColumnsOfAnotherExpressionAreMadeAgain",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, a INTEGER, s INTEGER AS (a * 2) STORED,"
     " v INTEGER AS (a * 3) VIRTUAL, g INTEGER AS (a + 100), o INTEGER);"
     "INSERT INTO t(id, a, o) VALUES(1, 1, 7),(2, 5, 8);",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, a INTEGER, s INTEGER AS (a * 20) STORED,"
     " v INTEGER AS (a * 3) STORED, g INTEGER, o INTEGER AS (a - 1) VIRTUAL);",
     0,
     {{"SELECT id, a, s, v, g, o FROM t ORDER BY id", "1|1|20|3|101|0\n2|5|100|15|105|4\n"},
      {"SELECT name, hidden FROM pragma_table_xinfo('t') ORDER BY name",
       "a|0\ng|0\nid|0\no|2\ns|3\nv|3\n"}},
     true},
    // The same in a table with no generated column yet, beside a field whose
    // type changes; a new generated column naming a field that comes after
    // it in the template is made once that field is there.
    {"AnOrdinaryColumnBecomesGeneratedBesideATypeChange",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b INTEGER, c TEXT);"
     "INSERT INTO t VALUES(1,'5',7,'Ж'),(2,'12',8,NULL);",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, a INTEGER, b INTEGER AS (a * 2) VIRTUAL,"
     " c TEXT AS (a || 'р.') STORED, d TEXT AS (a || e) VIRTUAL, e TEXT DEFAULT '!');",
     0,
     {{"SELECT id, a, typeof(a), b, c FROM t ORDER BY id",
       "1|5|integer|10|5р.\n2|12|integer|24|12р.\n"},
      {"SELECT name, hidden FROM pragma_table_xinfo('t') ORDER BY cid",
       "id|0\na|0\ne|0\nb|2\nc|3\nd|2\n"}},
     true},
    // A table with no field in common with the template's: SQLite keeps a
    // table's last column, so the old one goes once the new ones are in.
    {"ATableWithNoFieldInCommonTakesTheTemplatesFields",
     "CREATE TABLE t(x TEXT); INSERT INTO t VALUES('а'),('б');"
     "CREATE TABLE v(p TEXT, r TEXT); INSERT INTO v VALUES('1','2');",
     "CREATE TABLE t(y INTEGER); CREATE TABLE v(s TEXT);",
     0,
     {{"SELECT count(*), count(y) FROM t", "2|0\n"},
      {"SELECT name FROM pragma_table_info('t') UNION ALL SELECT name FROM pragma_table_info('v')",
       "y\ns\n"}}},
    // A field the user's own trigger uses stays with the trigger: the run
    // says why and is incomplete; every other change is made.
    {"AFieldATriggerUsesStaysWithTheTrigger",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, old TEXT, gone TEXT); CREATE TABLE l(m TEXT);"
     "CREATE TRIGGER tr AFTER UPDATE ON t BEGIN INSERT INTO l VALUES(new.old); END;"
     "INSERT INTO t VALUES(1,'а','б','в');",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b TEXT); CREATE TABLE l(m TEXT);",
     1,
     {{"SELECT * FROM t", "1|а|б|\n"},
      {"UPDATE t SET a='г' RETURNING a", "г\n"},
      {"SELECT m FROM l", "б\n"}}},
    // A STRICT table takes only SQLite's storage types: fields of other types
    // are declared with those, and read back with their own type and size.
    {"AStrictTableTakesTheEnginesTypes",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, d TEXT, n INTEGER) STRICT;"
     "INSERT INTO t VALUES(1,'2001-02-03',5),(2,'03.02.2001',NULL);",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, d DATETIME, n INTEGER, s VARCHAR(20), b BOOLEAN,"
     " c CURRENCY, g GUID, r DOUBLE, x BLOB);",
     0,
     {{"SELECT id, d, n FROM t ORDER BY id", "1|2001-02-03 00:00:00|5\n2|2001-02-03 00:00:00|\n"},
      {"INSERT INTO t(id, s, b, r) VALUES(3, 'да', 1, 1.5) RETURNING s, b, r", "да|1|1.5\n"},
      {"SELECT instr(sql, 'STRICT') > 0 FROM sqlite_schema WHERE name = 't'", "1\n"}},
     true},
    // A field the file's own generated columns use (one in turn through
    // another, VIRTUAL and STORED) changes type: they are made again around
    // the change. Where one made again would break its own rule with the
    // converted values, or a CHECK of the table names the field, the field
    // keeps its type and values, the run says why and is incomplete.
    {"AFieldGeneratedColumnsUseChangesTypeAndTheyAreMadeAgain",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, a REAL, q INT, g REAL AS (a * q) VIRTUAL,"
     " s TEXT AS ('№' || a) STORED, h AS (g + 1) CHECK (h > 0));"
     "INSERT INTO t(id, a, q) VALUES(1,1.5,1),(2,2.5,2);"
     "CREATE VIEW v AS SELECT id, g, s FROM t;",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, a INTEGER, q INT, g REAL AS (a * q) VIRTUAL,"
     " s TEXT AS ('№' || a) STORED, h AS (g + 1) CHECK (h > 0));",
     0,
     {{"SELECT id, a, typeof(a), q, g, s, h FROM t ORDER BY id",
       "1|2|integer|1|2.0|№2|3.0\n2|2|integer|2|4.0|№2|5.0\n"},
      // As the file had them: a plain SQLite program still reads the view.
      {"SELECT * FROM v ORDER BY id", "1|2.0|№2\n2|4.0|№2\n"},
      {"SELECT count(*) FROM sqlite_schema WHERE name = 't' AND sql LIKE "
       "'%, s TEXT AS (''№'' || a) STORED, h AS (g + 1) CHECK (h > 0))'",
       "1\n"},
      {"PRAGMA integrity_check", "ok\n"}}},
    {"AFieldAGeneratedColumnOrCheckHoldsKeepsItsType",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, g AS (a * 2) CHECK (g IS NOT NULL),"
     " b TEXT, k AS (b || '!'), CHECK (b <> 'x' OR id > 0));"
     "INSERT INTO t(id, a, b) VALUES(1,'5','да'),(2,'99999999999','нет');",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, a INTEGER, g AS (a * 2) CHECK (g IS NOT NULL),"
     " b VARCHAR(10), k AS (b || '!'), m TEXT, CHECK (b <> 'x' OR id > 0));",
     1,
     {{"SELECT id, a, typeof(a), g, b, k, m FROM t ORDER BY id",
       "1|5|text|10|да|да!|\n2|99999999999|text|199999999998|нет|нет!|\n"},
      {"SELECT group_concat(name) FROM pragma_table_xinfo('t')", "id,a,g,b,k,m\n"},
      {"PRAGMA integrity_check", "ok\n"}}},
    // A column's own CHECK goes back after its type changed only where the
    // converted values keep it ('сто' becomes 0); otherwise it is reported
    // and left out, once also where the template has it. SQLite's checks of
    // the file then pass.
    {"ACheckTheConvertedValuesBreakIsNotPutBack",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, имя TEXT, n TEXT CHECK (n <> 0),"
     " m TEXT CHECK (length(m) < 10));"
     "INSERT INTO t VALUES(1,'Анна','12','5'),(2,'Борис','сто','7'),(3,'Вера',NULL,NULL);"
     "CREATE TABLE u(id INTEGER PRIMARY KEY, n TEXT CHECK (n <> 0));"
     "INSERT INTO u VALUES(1,'двадцать'),(2,'3');",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, имя TEXT, n INTEGER, m INTEGER);"
     "CREATE TABLE u(id INTEGER PRIMARY KEY, n INTEGER CHECK (n <> 0));",
     1,
     {{"SELECT id, имя, n, m FROM t ORDER BY id", "1|Анна|12|5\n2|Борис|0|7\n3|Вера||\n"},
      {"SELECT id, n FROM u ORDER BY id", "1|0\n2|3\n"},
      {"SELECT name, instr(sql, 'n <> 0') > 0, instr(sql, 'length(m) < 10') > 0 FROM "
       "sqlite_schema WHERE name IN ('t', 'u') ORDER BY name",
       "t|0|1\nu|0|0\n"},
      {"PRAGMA integrity_check", "ok\n"}}},
    // A table without rowids keeps the engine's rules like any other: a
    // counter numbers later records (also when it is the key, which SQLite
    // refuses empty), and a text longer than its size is refused.
    {"RulesHoldOnTablesWithoutRowids",
     "CREATE TABLE t(k TEXT PRIMARY KEY, name VARCHAR(10)) WITHOUT ROWID;"
     "INSERT INTO t VALUES('б','Иван'),('а','Пётр');"
     "CREATE TABLE c(id COUNTER PRIMARY KEY, v TEXT) WITHOUT ROWID; INSERT INTO c VALUES(5,'x');",
     "CREATE TABLE t(k TEXT PRIMARY KEY, name VARCHAR(10), n COUNTER) WITHOUT ROWID;"
     "CREATE TABLE c(id COUNTER PRIMARY KEY, v TEXT, w VARCHAR(5)) WITHOUT ROWID;",
     0,
     {{"INSERT INTO t(k, name) VALUES('в','Сидор') RETURNING k", "в\n"},
      {"INSERT INTO t(k, name) VALUES('г','Слишком длинное') RETURNING k", ""},
      {"SELECT k, name, n FROM t ORDER BY n", "а|Пётр|1\nб|Иван|2\nв|Сидор|3\n"},
      {"INSERT INTO c(v) VALUES('у'),('ф')", ""},
      {"INSERT INTO c VALUES(10,'х','д')", ""},
      {"INSERT INTO c(v, w) VALUES('ц','шесть!')", ""},
      {"INSERT INTO c(v) VALUES('ч')", ""},
      {"SELECT id, v, w FROM c ORDER BY id", "5|x|\n6|у|\n7|ф|\n10|х|д\n11|ч|\n"}},
     true},
    // A new table keeps the template's SQLite form: the rowid under a name
    // (with AUTOINCREMENT: numbers never come back), no rowids, STRICT with
    // the template's storage types (ANY takes any value, INT refuses text).
    {"ANewTableKeepsTheTemplatesForm",
     "CREATE TABLE keep(id INTEGER PRIMARY KEY, n TEXT); INSERT INTO keep VALUES(1,'Ёж');",
     "CREATE TABLE keep(id INTEGER PRIMARY KEY, n TEXT);"
     "CREATE TABLE a(id INTEGER PRIMARY KEY AUTOINCREMENT, name VARCHAR(20) NOT NULL);"
     "CREATE TABLE b(k TEXT, v INTEGER, PRIMARY KEY(k)) WITHOUT ROWID;"
     "CREATE TABLE c(id INTEGER PRIMARY KEY, d TEXT, s INT, y ANY) STRICT;"
     "CREATE TABLE e(a INT, b INT, n INT, PRIMARY KEY(a, b DESC)) WITHOUT ROWID, STRICT;"
     "CREATE TABLE f(id INTEGER PRIMARY KEY, code VARCHAR(5) DEFAULT 'к', CHECK (id > 0));"
     "CREATE INDEX f_code ON f(code);"
     "CREATE TABLE g(id COUNTER PRIMARY KEY, v TEXT) WITHOUT ROWID;"
     "CREATE TABLE k(id INTEGER PRIMARY KEY DESC, v TEXT);",
     0,
     {{"SELECT name, sql FROM sqlite_schema WHERE type = 'table' AND name IN "
       "('a','b','c','e','f','g') ORDER BY name",
       "a|CREATE TABLE \"a\" (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, \"name\" VARCHAR(20) "
       "COLLATE UNOCASE)\n"
       "b|CREATE TABLE \"b\" (\"k\" TEXT COLLATE UNOCASE, \"v\" INTEGER, PRIMARY KEY (\"k\")) "
       "WITHOUT ROWID\n"
       "c|CREATE TABLE \"c\" (\"id\" INTEGER PRIMARY KEY, \"d\" TEXT COLLATE UNOCASE, \"s\" INT, "
       "\"y\" ANY) STRICT\n"
       "e|CREATE TABLE \"e\" (\"a\" INT, \"b\" INT, \"n\" INT, PRIMARY KEY (\"a\", \"b\" DESC)) "
       "WITHOUT ROWID, STRICT\n"
       "f|CREATE TABLE \"f\" (\"id\" INTEGER PRIMARY KEY, \"code\" VARCHAR(5) COLLATE UNOCASE "
       "DEFAULT ('к'), CHECK (id > 0))\n"
       "g|CREATE TABLE \"g\" (\"id\" COUNTER, \"v\" TEXT COLLATE UNOCASE, PRIMARY KEY (\"id\")) "
       "WITHOUT ROWID\n"},
      {"SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND tbl_name IN "
       "('a','b','c','e','f','g') AND sql IS NOT NULL",
       "1\n"},
      {"INSERT INTO a(name) VALUES('Анна'),('Борис') RETURNING id", "1\n2\n"},
      {"DELETE FROM a WHERE id = 2 RETURNING id", "2\n"},
      {"INSERT INTO a(name) VALUES('Вера') RETURNING id", "3\n"},
      {"INSERT INTO c(d, s, y) VALUES('д', 5, 'любое') RETURNING id, y", "1|любое\n"},
      {"INSERT INTO c(s) VALUES('пять') RETURNING id", ""},
      {"INSERT INTO e VALUES(1,1,1),(1,2,2) RETURNING n", "1\n2\n"},
      {"SELECT group_concat(b) FROM e", "2,1\n"},
      {"INSERT INTO g(v) VALUES('раз'),('два')", ""},
      {"SELECT id, v FROM g ORDER BY id", "1|раз\n2|два\n"},
      // INTEGER PRIMARY KEY DESC is no rowid: an ordinary key, no counter.
      {"SELECT sql FROM sqlite_schema WHERE tbl_name = 'k' AND name NOT LIKE 'su\\_%' ESCAPE "
       "'\\' ORDER BY type DESC",
       "CREATE TABLE \"k\" (\"id\" INTEGER, \"v\" TEXT COLLATE UNOCASE)\n"
       "CREATE UNIQUE INDEX \"k.PrimaryKey\" ON \"k\" (\"id\" DESC)\n"}},
     true},
    // Names SQLite allows and Jet's naming rule does not (a period, "!", "`",
    // brackets, a leading blank) are the files' own: fields change type under
    // them, the template's new fields, tables, indexes, relations and queries
    // keep them, and the relation's check quotes them.
    {"NamesJetRefusesAreKeptAsTheFilesHoldThem",
     "CREATE TABLE \"Товары\"(id INTEGER PRIMARY KEY, \"Цена, руб.\" TEXT, \"a.b\" TEXT,"
     " \" lead\" TEXT, \"x!y\" TEXT, \"f]1\" TEXT, \"н[о]в\" TEXT, \"b`t\" TEXT);"
     "INSERT INTO \"Товары\" "
     "VALUES(1,'12','3','4','5','6','7','8'),(2,'9',NULL,'10','1','2','3','4');"
     "CREATE TABLE \"a]b\"(id INTEGER PRIMARY KEY, n TEXT); INSERT INTO \"a]b\" VALUES(1,'Иван');"
     "CREATE TABLE \"д.т\"(id INTEGER PRIMARY KEY, pid INT);"
     "INSERT INTO \"д.т\" VALUES(1,1),(2,99);",
     "CREATE TABLE \"Товары\"(id INTEGER PRIMARY KEY, \"Цена, руб.\" INT, \"a.b\" INT,"
     " \" lead\" INT, \"x!y\" INT, \"f]1\" INT, \"н[о]в\" INT, \"b`t\" INT, \"кол-во, шт.\" INT);"
     "CREATE INDEX \"ix.a\" ON \"Товары\"(\"a.b\");"
     "CREATE TABLE \"a]b\"(id INTEGER PRIMARY KEY, n TEXT, \"x.z\" REAL);"
     "CREATE TABLE \"д.т\"(id INTEGER PRIMARY KEY, pid INT REFERENCES \"a]b\"(id));"
     "CREATE TABLE \"т.x\"(id INTEGER PRIMARY KEY, \"п.1\" TEXT);"
     "CREATE VIEW \"v.x\" AS SELECT \"f]1\" FROM \"Товары\";",
     0,
     {{"SELECT * FROM \"Товары\" ORDER BY id", "1|12|3|4|5|6|7|8|\n2|9||10|1|2|3|4|\n"},
      {"SELECT group_concat(name || ' ' || type, ', ') FROM pragma_table_info('Товары')",
       "id INTEGER, Цена, руб. INTEGER, a.b INTEGER,  lead INTEGER, x!y INTEGER, f]1 INTEGER, "
       "н[о]в INTEGER, b`t INTEGER, кол-во, шт. INTEGER\n"},
      {"SELECT * FROM \"a]b\"", "1|Иван|\n"},
      {"SELECT * FROM \"д.т\"", "1|1\n"},
      {"SELECT name FROM sqlite_schema WHERE name IN ('т.x', 'Товары.ix.a', 'v.x') ORDER BY name",
       "v.x\nТовары.ix.a\nт.x\n"},
      {"SELECT group_concat(name, ',') FROM pragma_table_info('т.x')", "id,п.1\n"}}},
    // Control characters and bytes that are no UTF-8: names SQLite holds
    // change type, take indexes and come new like any other.
    {"NamesWithControlCharactersOrBytesNoUtf8ChangeTypeLikeAnyOther",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, \"цена\tруб\" TEXT, \"a\nb\" TEXT,"
     " \"\xff\xfe"
     "ц\" TEXT); INSERT INTO t VALUES(1,'12','5','7'),(2,'04',NULL,'8');",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, \"цена\tруб\" INT, \"a\nb\" INT,"
     " \"\xff\xfe"
     "ц\" INT, \"кол\x01во\" INT); CREATE INDEX \"i\tx\" ON t(\"a\nb\");"
     "CREATE TABLE \"т\rx\"(id INTEGER PRIMARY KEY, \"\xc0\" TEXT);",
     0,
     {{"SELECT id, \"цена\tруб\", typeof(\"a\nb\"), \"\xff\xfe"
       "ц\" FROM t ORDER BY id",
       "1|12|integer|7\n2|4|null|8\n"},
      {"SELECT group_concat(name || ' ' || type, ',') FROM pragma_table_info('t')",
       "id INTEGER,цена\tруб INTEGER,a\nb INTEGER,\xff\xfe"
       "ц INTEGER,кол\x01во INTEGER\n"},
      {"SELECT group_concat(name, ',') FROM pragma_table_info('т\rx')", "id,\xc0\n"},
      {"SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND sql LIKE '%a\nb%'", "1\n"}}},
    // The template of another product: no table in common, nothing touched.
    {"TemplateOfAnotherProductTouchesNothing",
     "CREATE TABLE clients(id INTEGER PRIMARY KEY, name TEXT);"
     "INSERT INTO clients VALUES(1,'Анна'),(2,'Борис');",
     "CREATE TABLE invoices(id INTEGER PRIMARY KEY, total REAL);",
     2,
     {{"SELECT id, name FROM clients", "1|Анна\n2|Борис\n"},
      {"SELECT count(*) FROM sqlite_schema WHERE name='invoices'", "0\n"}}},
    // Fields that only an expression or partial index holds change type (or
    // go) with their values; the template's indexes come back from its SQL.
    {"FieldsHeldOnlyByExpressionIndexesChangeType",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, name VARCHAR(10), n INTEGER, old TEXT);"
     "CREATE INDEX t_l ON t(lower(name)); CREATE INDEX t_n ON t(n + 1) WHERE n > 0;"
     "CREATE INDEX t_o ON t(upper(old));"
     "INSERT INTO t VALUES(1,'Иван',1,'x'),(2,'ПЁТР',2,'y');",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, name VARCHAR(50), n TEXT);"
     "CREATE INDEX t_l ON t(lower(name)); CREATE INDEX t_n ON t(n + 1) WHERE n > 0;",
     0,
     {{"SELECT id, name, n FROM t ORDER BY id", "1|Иван|1\n2|ПЁТР|2\n"},
      {"SELECT name, sql FROM sqlite_schema WHERE type='index' AND sql IS NOT NULL AND name NOT "
       "LIKE 'MSys%' ORDER BY name",
       "t_l|CREATE INDEX t_l ON t(lower(name))\n"
       "t_n|CREATE INDEX t_n ON t(n + 1) WHERE n > 0\n"}},
     true},
};

enum class Start { Untouched, Written };
std::ostream& operator<<(std::ostream& out, Start s) {
    return out << (s == Start::Untouched ? "untouched" : "written");
}

class OrdinaryFile : public ::testing::TestWithParam<std::tuple<FileCase, Start>> {};

TEST_P(OrdinaryFile, KeepsWhatTheRulesAllowAndASecondRunChangesNothing) {
    const auto& [c, start] = GetParam();
    Folder folder;
    const std::string work = folder.File("WORK.DB");
    const std::string templ = folder.File("TEMPLATE.DB");
    const std::map<std::string, std::string> noIni = {{"SU_INI_DIR", folder.Path().string()}};
    const std::string answers(40, '\n');  // Enter: the default answer of every question
    RunSql(work, c.Work);
    RunSql(templ, c.Template);
    if (start == Start::Written) {
        // A first update against the file's own structure plus a table has
        // the engine write its metadata tables into the file.
        const std::string earlier = folder.File("EARLIER.DB");
        RunSql(earlier, std::string(c.Work) + "CREATE TABLE su_earlier(x INTEGER);");
        const Finished made = RunProgram(UpdateArguments(work, earlier), answers, noIni);
        ASSERT_EQ(Rows(work, "SELECT count(*) FROM sqlite_schema WHERE name='MSysFields'"), "1\n")
            << made.Output;
    }

    const Finished first = RunProgram(UpdateArguments(work, templ), answers, noIni);
    EXPECT_EQ(first.Status, c.Status) << first.Output;
    for (const Check& check : c.Checks)
        EXPECT_EQ(Rows(work, check.Query), check.Rows) << check.Query << "\n" << first.Output;
    if (c.SameDescription) {
        EXPECT_EQ(Describe(work), Describe(templ));
    }
    const std::string after = State(work);

    const Finished second = RunProgram(UpdateArguments(work, templ), answers, noIni);
    EXPECT_EQ(second.Status, c.Status) << second.Output;
    EXPECT_EQ(State(work), after) << second.Output;
}

INSTANTIATE_TEST_SUITE_P(Cases, OrdinaryFile,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(Start::Untouched, Start::Written)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).Name) +
                                    (std::get<1>(info.param) == Start::Untouched ? "_Untouched"
                                                                                 : "_Written");
                         });

// An empty KRX.REJ (what `sqlite3 KRX.REJ .tables` leaves where there was
// none) is taken as no file yet, not as a damaged database.
TEST(RejectedRecords, AnEmptyFileUnderTheirNameIsTakenAsNone) {
    Folder folder;
    const std::string work = folder.File("WORK.DB");
    const std::string templ = folder.File("TEMPLATE.DB");
    RunSql(work,
           "CREATE TABLE p(id INTEGER PRIMARY KEY); INSERT INTO p VALUES(1);"
           "CREATE TABLE c(id INTEGER PRIMARY KEY, pid INTEGER); INSERT INTO c VALUES(1,1),(2,9);");
    RunSql(templ,
           "CREATE TABLE p(id INTEGER PRIMARY KEY);"
           "CREATE TABLE c(id INTEGER PRIMARY KEY, pid INTEGER REFERENCES p(id));");
    { std::ofstream empty(folder.File("WORK.REJ")); }
    const Finished run =
        RunProgram(UpdateArguments(work, templ), "", {{"SU_INI_DIR", folder.Path().string()}});
    EXPECT_EQ(run.Status, 0) << run.Output;
    EXPECT_EQ(Rows(work, "SELECT id, pid FROM c"), "1|1\n");
    EXPECT_EQ(Rows(folder.File("WORK.REJ"), "SELECT id, pid, Reason IS NOT NULL FROM c"),
              "2|9|1\n");
}

// The deleted records are the working file's users' to restore, and its
// journal theirs to read and write: KRX.REJ and KRX.LOG take the working
// file's mode (0600 and the umask's before), and its owner and group where
// the run may give them.
TEST(RejectedRecords, TakeTheWorkingFilesMode) {
    Folder folder;
    const std::string work = folder.File("WORK.DB");
    const std::string templ = folder.File("TEMPLATE.DB");
    RunSql(
        work,
        "CREATE TABLE r(id INTEGER PRIMARY KEY, k TEXT); INSERT INTO r VALUES(1, 'a'), (2, 'a');");
    RunSql(templ,
           "CREATE TABLE r(id INTEGER PRIMARY KEY, k TEXT); CREATE UNIQUE INDEX rk ON r(k);");
    ASSERT_EQ(::chmod(work.c_str(), 0664), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(work.c_str(), 12345, 12346), 0);
    }
    const Finished run =
        RunProgram(UpdateArguments(work, templ), "", {{"SU_INI_DIR", folder.Path().string()}});
    EXPECT_EQ(run.Status, 0) << run.Output;
    for (const char* made : {"WORK.REJ", "WORK.LOG"}) {
        struct stat st {};
        ASSERT_EQ(::stat(folder.File(made).c_str(), &st), 0) << made;
        EXPECT_EQ(st.st_mode & 07777, 0664u) << made;
        if (root) {
            EXPECT_EQ(st.st_uid, 12345u) << made;
            EXPECT_EQ(st.st_gid, 12346u) << made;
        }
    }
}

// A run killed after its type change cut values: the next run finds them cut
// as if they were the user's, so it keeps the backup made before the killed
// run (which holds them whole) and is not complete, though it cut nothing.
TEST(RejectedRecords, TheRunAfterAnUnfinishedOneIsNotComplete) {
    Folder folder;
    const std::string work = folder.File("w.db");
    const std::string templ = folder.File("t.db");
    RunSql(folder.File("w.db~"),
           "CREATE TABLE g(id INTEGER PRIMARY KEY, art VARCHAR(10));"
           "INSERT INTO g VALUES(1,'ABCD-1'),(2,'ABCD-2');");
    RunSql(work,
           "CREATE TABLE g(id INTEGER PRIMARY KEY, art VARCHAR(4));"
           "INSERT INTO g VALUES(1,'ABCD'),(2,'ABCD');");
    RunSql(templ,
           "CREATE TABLE g(id INTEGER PRIMARY KEY, art VARCHAR(4));"
           "CREATE UNIQUE INDEX ua ON g(art);");
    std::ofstream(folder.File(".w.db~.unfinished")).close();
    const std::string before = Bytes(folder.File("w.db~"));
    const Finished run =
        RunProgram(UpdateArguments(work, templ), "", {{"SU_INI_DIR", folder.Path().string()}});
    EXPECT_EQ(run.Status, 1) << run.Output;
    EXPECT_NE(run.Output.find("не было завершено"), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("обновлена не до конца"), std::string::npos) << run.Output;
    EXPECT_EQ(Bytes(folder.File("w.db~")), before);
    EXPECT_EQ(Rows(work, "SELECT id, art FROM g"), "1|ABCD\n");
    EXPECT_FALSE(fs::exists(folder.File(".w.db~.unfinished")));
}

// A table with fields named as KRX.REJ's own (a return's Reason): they keep
// their values and names there, the file's own come under other names.
TEST(RejectedRecords, FieldsNamedAsTheFilesOwnAreKept) {
    Folder folder;
    const std::string work = folder.File("WORK.DB");
    const std::string templ = folder.File("TEMPLATE.DB");
    RunSql(work,
           "CREATE TABLE r(id INTEGER PRIMARY KEY, Reason TEXT, runtime TEXT, k TEXT);"
           "INSERT INTO r VALUES(1, 'брак', 'утро', 'a'), (2, 'возврат', 'вечер', 'a');");
    RunSql(templ,
           "CREATE TABLE r(id INTEGER PRIMARY KEY, Reason TEXT, runtime TEXT, k TEXT);"
           "CREATE UNIQUE INDEX rk ON r(k);");
    const Finished run =
        RunProgram(UpdateArguments(work, templ), "", {{"SU_INI_DIR", folder.Path().string()}});
    EXPECT_EQ(run.Status, 0) << run.Output;
    EXPECT_EQ(Rows(work, "SELECT id, Reason FROM r"), "1|брак\n");
    EXPECT_EQ(Rows(folder.File("WORK.REJ"),
                   "SELECT id, Reason, runtime, k, Reason_1 IS NOT NULL, RunTime_1 IS NOT NULL "
                   "FROM r"),
              "2|возврат|вечер|a|1|1\n");
}

// A record a repair deletes after this run's field change made it a
// duplicate or an empty key is kept with the values it had before the run:
// a text cut to its size, a number read from a text, a date that did not
// convert. The record that stays keeps the changed value.
struct BeforeTheRun {
    const char* Name;
    const char* Work;
    const char* Template;
    const char* Kept;      // query of WORK.REJ
    const char* KeptRows;  // its rows
    const char* Stays;     // query of the working file
    const char* StaysRows;
};

const BeforeTheRun kBeforeTheRun[] = {
    {"ATextCutToItsSize",
     "CREATE TABLE g(id INTEGER PRIMARY KEY, art VARCHAR(20), n TEXT);"
     "INSERT INTO g VALUES(1,'АБВ-0001-красный','к'),(2,'АБВ-0001-синий','с'),(3,'ГД','г');",
     "CREATE TABLE g(id INTEGER PRIMARY KEY, art VARCHAR(8), n TEXT);"
     "CREATE UNIQUE INDEX ua ON g(art);",
     "SELECT id, art, n FROM g", "2|АБВ-0001-синий|с\n", "SELECT id, art FROM g ORDER BY id",
     "1|АБВ-0001\n3|ГД\n"},
    // One record at a time (a table CHECK), not in one pass.
    {"ATextCutUnderATableCheck",
     "CREATE TABLE g(id INTEGER PRIMARY KEY, art VARCHAR(20), CHECK (id > 0));"
     "INSERT INTO g VALUES(1,'АБВ-0001-красный'),(2,'АБВ-0001-синий');",
     "CREATE TABLE g(id INTEGER PRIMARY KEY, art VARCHAR(8), CHECK (id > 0));"
     "CREATE UNIQUE INDEX ua ON g(art);",
     "SELECT id, art FROM g", "2|АБВ-0001-синий\n", "SELECT id, art FROM g", "1|АБВ-0001\n"},
    {"NumbersReadFromTexts",
     "CREATE TABLE g(id INTEGER PRIMARY KEY, code TEXT);"
     "INSERT INTO g VALUES(1,'12'),(2,'12abc'),(3,'abc'),(4,'xyz'),(5,'7');",
     "CREATE TABLE g(id INTEGER PRIMARY KEY, code INT); CREATE UNIQUE INDEX u ON g(code);",
     "SELECT id, typeof(code), code FROM g ORDER BY id", "2|text|12abc\n4|text|xyz\n",
     "SELECT id, code FROM g ORDER BY id", "1|12\n3|0\n5|7\n"},
    {"DatesThatDoNotConvertUnderAKey",
     "CREATE TABLE d(day TEXT, shop TEXT, s DOUBLE);"
     "INSERT INTO d VALUES('2020-01-01','A',1),('вчера','A',3),('2020-13-01','B',4);",
     "CREATE TABLE d(day DATETIME, shop VARCHAR(10), s DOUBLE, PRIMARY KEY(day, shop));",
     "SELECT day, shop, s FROM d ORDER BY s", "вчера|A|3.0\n2020-13-01|B|4.0\n",
     "SELECT day, shop FROM d", "2020-01-01 00:00:00|A\n"},
    // Deleted by the relations stage, after the tables stage's reopenings.
    {"OrphansOfANewRelation",
     "CREATE TABLE c(id INTEGER PRIMARY KEY, name TEXT); INSERT INTO c VALUES(1,'Иванов');"
     "CREATE TABLE o(id INTEGER PRIMARY KEY, client TEXT, note TEXT);"
     "INSERT INTO o VALUES(1,'1','доставить до 10 утра'),(2,'7','оплачен наличными'),"
     "(3,'К-3','оплата по счёту 17/2020');",
     "CREATE TABLE c(id INTEGER PRIMARY KEY, name TEXT);"
     "CREATE TABLE o(id INTEGER PRIMARY KEY, client INT REFERENCES c(id), note VARCHAR(9));",
     "SELECT id, typeof(client), client, note FROM o ORDER BY id",
     // 'К-3' holds no number: the relation's field keeps its type.
     "2|text|7|оплачен наличными\n3|text|К-3|оплата по счёту 17/2020\n",
     "SELECT id, client, note FROM o", "1|1|доставить\n"},
    // The key the file has is made again over the changed field.
    {"CodesWithoutANumberUnderTheFilesOwnKey",
     "CREATE TABLE k(код TEXT PRIMARY KEY, фио TEXT);"
     "INSERT INTO k VALUES('К-1','Иванов'),('К-2','Петров'),('15','Сидоров');",
     "CREATE TABLE k(код INT PRIMARY KEY, фио TEXT);", "SELECT код, фио FROM k", "К-2|Петров\n",
     "SELECT код, фио FROM k ORDER BY код", "0|Иванов\n15|Сидоров\n"},
};

void PrintTo(const BeforeTheRun& c, std::ostream* os) {
    *os << c.Name;
}

class RejectedBeforeTheRun : public ::testing::TestWithParam<BeforeTheRun> {};

TEST_P(RejectedBeforeTheRun, KeepTheValuesTheRecordHad) {
    const BeforeTheRun& c = GetParam();
    Folder folder;
    const std::string work = folder.File("WORK.DB");
    const std::string templ = folder.File("TEMPLATE.DB");
    RunSql(work, c.Work);
    RunSql(templ, c.Template);
    const Finished run =
        RunProgram(UpdateArguments(work, templ), "", {{"SU_INI_DIR", folder.Path().string()}});
    // Each changed value is counted: the run is not complete.
    EXPECT_EQ(run.Status, 1) << run.Output;
    EXPECT_EQ(Rows(folder.File("WORK.REJ"), c.Kept), c.KeptRows) << run.Output;
    EXPECT_EQ(Rows(work, c.Stays), c.StaysRows) << run.Output;
}

INSTANTIATE_TEST_SUITE_P(Changes, RejectedBeforeTheRun, ::testing::ValuesIn(kBeforeTheRun),
                         [](const auto& info) { return std::string(info.param.Name); });

// KRX.REJ as an earlier run on another file left it (a repair kept there),
// copied to `store`.
void EarlierRunsRejects(const std::string& work, const std::string& templ,
                        const std::string& store) {
    Folder earlier;
    RunSql(earlier.File("WORK.DB"), work);
    RunSql(earlier.File("TEMPLATE.DB"), templ);
    const Finished first =
        RunProgram(UpdateArguments(earlier.File("WORK.DB"), earlier.File("TEMPLATE.DB")), "",
                   {{"SU_INI_DIR", earlier.Path().string()}});
    ASSERT_EQ(first.Status, 0) << first.Output;
    fs::copy_file(earlier.File("WORK.REJ"), store);
}

// A KRX.REJ that cannot take records: each repair that would delete is left
// out and reported under its key or relation (status 1), the message names
// the file, nothing is deleted and nothing written to or through the file.
struct UnusableStore {
    const char* Name;
    const char* Work;      // SQL of the working file
    const char* Template;  // SQL of the template
    const char* Table;     // the table whose records a repair would delete
    const char* Store;     // damaged, folder, fifo, dangling, link
    const char* What;      // part of the message
};

const UnusableStore kStores[] = {
    {"OrphanDamaged",
     "CREATE TABLE p(id INTEGER PRIMARY KEY); INSERT INTO p VALUES(1);"
     "CREATE TABLE c(id INTEGER PRIMARY KEY, pid INT, n TEXT);"
     "INSERT INTO c VALUES(1,1,'а'),(2,5,'сирота');",
     "CREATE TABLE p(id INTEGER PRIMARY KEY);"
     "CREATE TABLE c(id INTEGER PRIMARY KEY, pid INT REFERENCES p(id), n TEXT);",
     "c", "damaged", "не удается открыть"},
    {"OrphanFolder",
     "CREATE TABLE p(id INTEGER PRIMARY KEY); INSERT INTO p VALUES(1);"
     "CREATE TABLE c(id INTEGER PRIMARY KEY, pid INT, n TEXT);"
     "INSERT INTO c VALUES(1,1,'а'),(2,5,'сирота');",
     "CREATE TABLE p(id INTEGER PRIMARY KEY);"
     "CREATE TABLE c(id INTEGER PRIMARY KEY, pid INT REFERENCES p(id), n TEXT);",
     "c", "folder", "является папкой"},
    {"OrphanFifo",
     "CREATE TABLE p(id INTEGER PRIMARY KEY); INSERT INTO p VALUES(1);"
     "CREATE TABLE c(id INTEGER PRIMARY KEY, pid INT, n TEXT);"
     "INSERT INTO c VALUES(1,1,'а'),(2,5,'сирота');",
     "CREATE TABLE p(id INTEGER PRIMARY KEY);"
     "CREATE TABLE c(id INTEGER PRIMARY KEY, pid INT REFERENCES p(id), n TEXT);",
     "c", "fifo", "не является обычным файлом"},
    {"OrphanDanglingLink",
     "CREATE TABLE p(id INTEGER PRIMARY KEY); INSERT INTO p VALUES(1);"
     "CREATE TABLE c(id INTEGER PRIMARY KEY, pid INT, n TEXT);"
     "INSERT INTO c VALUES(1,1,'а'),(2,5,'сирота');",
     "CREATE TABLE p(id INTEGER PRIMARY KEY);"
     "CREATE TABLE c(id INTEGER PRIMARY KEY, pid INT REFERENCES p(id), n TEXT);",
     "c", "dangling", "является ссылкой"},
    {"DuplicatesLinkToAnotherFile",
     "CREATE TABLE c(id INTEGER PRIMARY KEY, n TEXT); INSERT INTO c VALUES(1,'а'),(2,'а'),(3,'б');",
     "CREATE TABLE c(id INTEGER PRIMARY KEY, n TEXT); CREATE UNIQUE INDEX ix_n ON c(n);", "c",
     "link", "является ссылкой"},
    {"EmptyKeyDamaged",
     "CREATE TABLE c(code TEXT, n TEXT); INSERT INTO c VALUES('к1','а'),(NULL,'пусто');",
     "CREATE TABLE c(code TEXT PRIMARY KEY, n TEXT);", "c", "damaged", "не удается открыть"},
    // Another program's database under the name, with a table of the same
    // name that could never take the records.
    {"DuplicatesForeignFile",
     "CREATE TABLE c(id INTEGER PRIMARY KEY, n TEXT); INSERT INTO c VALUES(1,'а'),(2,'а'),(3,'б');",
     "CREATE TABLE c(id INTEGER PRIMARY KEY, n TEXT); CREATE UNIQUE INDEX ix_n ON c(n);", "c",
     "foreign", "создан другой программой"},
    // Rejected records an earlier run kept, write-protected since.
    {"OrphanReadOnly",
     "CREATE TABLE p(id INTEGER PRIMARY KEY); INSERT INTO p VALUES(1);"
     "CREATE TABLE c(id INTEGER PRIMARY KEY, pid INT, n TEXT);"
     "INSERT INTO c VALUES(1,1,'а'),(2,5,'сирота');",
     "CREATE TABLE p(id INTEGER PRIMARY KEY);"
     "CREATE TABLE c(id INTEGER PRIMARY KEY, pid INT REFERENCES p(id), n TEXT);",
     "c", "readonly", "доступен только для чтения"},
};

void PrintTo(const UnusableStore& c, std::ostream* os) {
    *os << c.Name;
}

class RejectedStore : public ::testing::TestWithParam<UnusableStore> {};

TEST_P(RejectedStore, ThatCannotTakeRecordsLeavesTheRepairOutAndSaysSo) {
    const UnusableStore& c = GetParam();
    Folder folder;
    const std::string work = folder.File("WORK.DB");
    const std::string templ = folder.File("TEMPLATE.DB");
    const std::string store = folder.File("WORK.REJ");
    const std::string other = folder.File("OTHER.DB");
    RunSql(work, c.Work);
    RunSql(templ, c.Template);
    const std::string kind = c.Store;
    const bool root = geteuid() == 0;
    if (kind == "readonly" && root && !fs::exists("/usr/sbin/runuser"))
        GTEST_SKIP() << "no runuser to be nobody";
    if (kind == "readonly") {
        // An earlier run's file: one repair kept there.
        ASSERT_NO_FATAL_FAILURE(EarlierRunsRejects(c.Work, c.Template, store));
        fs::permissions(store,
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        fs::permissions(folder.Path(), fs::perms::all);
        fs::permissions(work, fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read | fs::perms::group_write |
                                  fs::perms::others_read | fs::perms::others_write);
    } else if (kind == "foreign") {
        RunSql(store,
               "CREATE TABLE c(x TEXT NOT NULL, y BLOB); INSERT INTO c VALUES('мои', x'00');");
    } else if (kind == "damaged") {
        std::string junk(5000, '\0');
        for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 7919) % 251);
        std::ofstream(store, std::ios::binary) << junk;
    } else if (kind == "folder") {
        fs::create_directory(store);
    } else if (kind == "fifo") {
        ASSERT_EQ(mkfifo(store.c_str(), 0600), 0);
    } else if (kind == "dangling") {
        fs::create_symlink(folder.File("NOWHERE.DB"), store);
    } else {
        RunSql(other, "CREATE TABLE z(a TEXT); INSERT INTO z VALUES('чужое');");
        fs::create_symlink(other, store);
    }
    const std::string records = "SELECT * FROM " + std::string(c.Table) + " ORDER BY rowid";
    const std::string before = Rows(work, records);
    const bool file = kind == "damaged" || kind == "foreign" || kind == "readonly";
    const std::string storeBefore = file ? Bytes(store) : "";
    // Write-protection binds no root: such a run is another user's.
    std::vector<std::string> arguments = UpdateArguments(work, templ);
    std::string program = SU_EXECUTABLE;
    if (kind == "readonly" && root) {
        arguments.insert(arguments.begin(), {"-u", "nobody", "--", SU_EXECUTABLE});
        program = "/usr/sbin/runuser";
    }
    Child child(arguments, {{"SU_INI_DIR", folder.Path().string()}}, false, program);
    child.CloseInput();
    const Finished run = child.Wait();
    EXPECT_EQ(run.Status, 1) << run.Output;
    EXPECT_NE(run.Output.find("Файл отклоненных записей " + store + " " + c.What),
              std::string::npos)
        << run.Output;
    EXPECT_EQ(run.Output.find("Ошибка"), std::string::npos) << run.Output;
    EXPECT_EQ(Rows(work, records), before);
    if (file) {
        EXPECT_EQ(Bytes(store), storeBefore);
    }
    if (kind == "link") {
        EXPECT_EQ(Rows(other, "SELECT name FROM sqlite_schema"), "z\n");
    }
    if (kind == "dangling") {
        EXPECT_FALSE(fs::exists(folder.File("NOWHERE.DB")));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RejectedStore, ::testing::ValuesIn(kStores),
                         [](const auto& info) { return std::string(info.param.Name); });

// Files that store their texts in UTF-16 (what programs made with SQLite's
// UTF-16 interface get): the rejected records, the template's table the INI
// copies and the records themselves meet across encodings.
struct EncodingCase {
    const char* Name;
    const char* Work;      // the working file's encoding
    const char* Template;  // the template's
    bool OlderStore;       // KRX.REJ from an earlier run on a UTF-8 file
};

const EncodingCase kEncodings[] = {
    {"Utf16leWork", "UTF-16le", "UTF-8", false},
    {"Utf16beWork", "UTF-16be", "UTF-8", false},
    {"Utf16leWorkOlderStore", "UTF-16le", "UTF-8", true},
    {"Utf16beTemplate", "UTF-8", "UTF-16be", false},
    {"Utf16leBoth", "UTF-16le", "UTF-16le", true},
};

void PrintTo(const EncodingCase& c, std::ostream* os) {
    *os << c.Name;
}

class TextEncodings : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(TextEncodings, RepairsAndTheIniCopyKeepEveryRecord) {
    const EncodingCase& c = GetParam();
    Folder folder;
    const std::string work = folder.File("WORK.DB");
    const std::string templ = folder.File("TEMPLATE.DB");
    const std::string store = folder.File("WORK.REJ");
    const std::string tables =
        "CREATE TABLE Клиенты(Код INTEGER PRIMARY KEY, ИНН TEXT, Имя TEXT);"
        "CREATE TABLE Справка(Код INTEGER PRIMARY KEY, Имя TEXT);";
    RunSql(work, std::string("PRAGMA encoding='") + c.Work + "';" + tables +
                     "INSERT INTO Клиенты VALUES(1,'77','Иван'),(2,'77','Пётр'),(3,'78','Ёлка');"
                     "INSERT INTO Справка VALUES(1,'старое');");
    RunSql(templ, std::string("PRAGMA encoding='") + c.Template + "';" + tables +
                      "CREATE UNIQUE INDEX ByINN ON Клиенты(ИНН);"
                      "INSERT INTO Справка VALUES(1,'новое'),(2,'Щука');");
    std::ofstream(folder.File("TARVIS.INI"))
        << "[QUERIES WORK]\nUPDATE00=[Справка];[ТмпСправка];INSERT INTO Справка SELECT * FROM "
           "ТмпСправка WHERE Код NOT IN (SELECT Код FROM Справка)\n";
    if (c.OlderStore) {
        ASSERT_NO_FATAL_FAILURE(
            EarlierRunsRejects("CREATE TABLE Клиенты(Код INTEGER PRIMARY KEY, ИНН TEXT, Имя TEXT);"
                               "INSERT INTO Клиенты VALUES(7,'5','Старый'),(8,'5','Прежний');",
                               "CREATE TABLE Клиенты(Код INTEGER PRIMARY KEY, ИНН TEXT, Имя TEXT);"
                               "CREATE UNIQUE INDEX ByINN ON Клиенты(ИНН);",
                               store));
    }

    const Finished run =
        RunProgram(UpdateArguments(work, templ), "", {{"SU_INI_DIR", folder.Path().string()}});

    EXPECT_EQ(run.Status, 0) << run.Output;
    EXPECT_EQ(Rows(work, "PRAGMA encoding"), std::string(c.Work) + "\n");
    EXPECT_EQ(Rows(work, "SELECT Код, Имя FROM Клиенты ORDER BY Код"), "1|Иван\n3|Ёлка\n");
    EXPECT_EQ(Rows(work, "SELECT Код, Имя FROM Справка ORDER BY Код"), "1|старое\n2|Щука\n");
    // An older file stays as it was made, and takes the new records too.
    EXPECT_EQ(Rows(store, "PRAGMA encoding"), std::string(c.OlderStore ? "UTF-8" : c.Work) + "\n");
    EXPECT_EQ(Rows(store, "SELECT Код, Имя, Reason FROM Клиенты ORDER BY Код"),
              std::string("2|Пётр|повторяющиеся значения в полях (ИНН)\n") +
                  (c.OlderStore ? "8|Прежний|повторяющиеся значения в полях (ИНН)\n" : ""));
}

INSTANTIATE_TEST_SUITE_P(Cases, TextEncodings, ::testing::ValuesIn(kEncodings),
                         [](const auto& info) { return std::string(info.param.Name); });

// A program showing KRX.REJ (a read of it under way) is waited out as the
// working file's readers are: the repair keeps its records there.
TEST(RejectedRecords, AReaderOfTheFileIsWaitedOut) {
    Folder folder;
    const std::string work = folder.File("WORK.DB");
    const std::string templ = folder.File("TEMPLATE.DB");
    const std::string store = folder.File("WORK.REJ");
    RunSql(templ,
           "CREATE TABLE r(id INTEGER PRIMARY KEY, k TEXT); CREATE UNIQUE INDEX rk ON r(k);");
    for (const char* rows : {"(1,'а'),(2,'а')", "(3,'б'),(4,'б')"}) {
        fs::remove(work);
        RunSql(work, std::string("CREATE TABLE r(id INTEGER PRIMARY KEY, k TEXT); INSERT INTO r "
                                 "VALUES") +
                         rows + ";");
        if (!fs::exists(store)) {
            const Finished first = RunProgram(UpdateArguments(work, templ), "",
                                              {{"SU_INI_DIR", folder.Path().string()}});
            ASSERT_EQ(first.Status, 0) << first.Output;
        }
    }
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(store.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM r;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    Child child(UpdateArguments(work, templ), {{"SU_INI_DIR", folder.Path().string()}});
    child.CloseInput();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
    const Finished run = child.Wait();
    EXPECT_EQ(run.Status, 0) << run.Output;
    EXPECT_EQ(Rows(work, "SELECT id FROM r ORDER BY id"), "3\n");
    EXPECT_EQ(Rows(store, "SELECT id FROM r ORDER BY id"), "2\n4\n");
}

// A working name that is a link: nothing is written through it, and the
// compaction's copy of the data does not stay beside it.
TEST(LinkedWorkingFile, IsNotWrittenThroughAndLeavesNoCopyBeside) {
    Folder folder;
    const std::string real = folder.File("REAL.DB"), work = folder.File("WORK.DB");
    const std::string templ = folder.File("TEMPLATE.DB");
    RunSql(real, "CREATE TABLE t(id INTEGER PRIMARY KEY, a INT); INSERT INTO t VALUES(1, 2);");
    RunSql(templ, "CREATE TABLE t(id INTEGER PRIMARY KEY, a REAL, b TEXT);");
    fs::create_symlink(real, work);
    const std::string before = Bytes(real);
    const Finished run = RunProgram(UpdateArguments(work, templ));
    EXPECT_EQ(run.Status, 2) << run.Output;
    EXPECT_EQ(Bytes(real), before);
    EXPECT_FALSE(fs::exists(folder.File("~COMPACT.MDB")));
}

// Virtual tables stay virtual tables: made from their own text, their
// shadow tables left to the module, searchable afterwards; a module this
// program lacks leaves the table as it is (status 1). A second run changes
// nothing.
const char* const kVirtualTables =
    "CREATE VIRTUAL TABLE docs USING fts5(title, body);"
    "INSERT INTO docs VALUES('Привет','мир текст'),('Второй','документ');"
    "CREATE VIRTUAL TABLE geo USING rtree(id, x0, x1); INSERT INTO geo VALUES(1, 10, 20);"
    "CREATE TABLE art(id INTEGER PRIMARY KEY, body TEXT); INSERT INTO art VALUES(5,'текст статьи');"
    "CREATE VIRTUAL TABLE art_fts USING fts5(body, content='art', content_rowid='id');"
    "INSERT INTO art_fts(art_fts) VALUES('rebuild');";
const char* const kVirtualFound =
    "SELECT rowid, title FROM docs WHERE docs MATCH 'мир' UNION ALL SELECT id, x1 FROM geo "
    "UNION ALL SELECT rowid, body FROM art_fts WHERE art_fts MATCH 'статьи'";
const char* const kPlainTables =
    "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_schema WHERE type = 'table' "
    "AND sql LIKE 'CREATE VIRTUAL%' ORDER BY name)";

struct VirtualCase {
    const char* Name;
    const char* Work;
    const char* Template;
    bool MethodTwo;
    int Status;
    const char* Found;    // kVirtualFound's rows afterwards ("" when not asked)
    const char* Message;  // in the output
};

const VirtualCase kVirtualCases[] = {
    {"MethodTwoKeepsThem", kVirtualTables, kVirtualTables, true, 0,
     "1|Привет\n1|20.0\n5|текст статьи\n", "Перенос данных в нов"},
    {"TemplateBringsThem", "CREATE TABLE art(id INTEGER PRIMARY KEY, body TEXT);", kVirtualTables,
     false, 0, "", ""},
    {"BothHaveThem", kVirtualTables, kVirtualTables, false, 0, "1|Привет\n1|20.0\n5|текст статьи\n",
     ""},
};

class VirtualTables : public ::testing::TestWithParam<VirtualCase> {};

void PrintTo(const VirtualCase& c, std::ostream* os) {
    *os << c.Name;
}

Finished RunMethodTwo(const std::string& work, const std::string& templ, const Folder& folder) {
    Child child({"--console", "--work", work, "--template", templ},
                {{"SU_INI_DIR", folder.Path().string()}}, true);
    EXPECT_TRUE(child.WaitFor("способ 2", std::chrono::seconds(20))) << child.Output();
    EXPECT_TRUE(child.WaitFor("> ", std::chrono::seconds(5))) << child.Output();
    child.Write("5\r");
    EXPECT_TRUE(child.WaitFor("[x] Восстанавливать", std::chrono::seconds(10))) << child.Output();
    child.Write("\r");
    EXPECT_TRUE(
        child.WaitFor("Обновление структуры рабочей базы завершено.", std::chrono::seconds(60)))
        << child.Output();
    child.Write("\r");
    return child.Wait();
}

TEST_P(VirtualTables, StayVirtualAndSearchable) {
    const VirtualCase& c = GetParam();
    Folder folder;
    const std::string work = folder.File("WORK.DB");
    const std::string templ = folder.File("TEMPLATE.DB");
    RunSql(work, c.Work);
    RunSql(templ, c.Template);
    const Finished run = c.MethodTwo ? RunMethodTwo(work, templ, folder)
                                     : RunProgram(UpdateArguments(work, templ), "",
                                                  {{"SU_INI_DIR", folder.Path().string()}});
    EXPECT_EQ(run.Status, c.Status) << run.Output;
    EXPECT_NE(run.Output.find(c.Message), std::string::npos) << run.Output;
    EXPECT_EQ(Rows(work, kPlainTables), "art_fts docs geo\n");
    if (*c.Found) {
        EXPECT_EQ(Rows(work, kVirtualFound), c.Found);
    }
    // Searchable and whole: new records are found, the modules find no fault.
    RunSql(work,
           "INSERT INTO docs VALUES('Новый','поиск'); INSERT INTO art VALUES(6,'ещё');"
           "INSERT INTO art_fts(rowid, body) VALUES(6,'ещё');"
           "INSERT INTO docs(docs) VALUES('integrity-check');"
           "INSERT INTO art_fts(art_fts) VALUES('integrity-check');");
    EXPECT_EQ(Rows(work, "SELECT count(*) FROM docs WHERE docs MATCH 'поиск'"), "1\n");
    EXPECT_EQ(Rows(work, "SELECT rtreecheck('geo')"), "ok\n");
    // No engine trigger on a virtual table or a shadow table.
    EXPECT_EQ(Rows(work,
                   "SELECT count(*) FROM sqlite_schema WHERE type = 'trigger' AND "
                   "(tbl_name LIKE 'docs%' OR tbl_name LIKE 'geo%' OR tbl_name LIKE "
                   "'art_fts%')"),
              "0\n");
    const std::string schema =
        Rows(work, "SELECT type, name, sql FROM sqlite_schema ORDER BY name");
    const Finished second =
        RunProgram(UpdateArguments(work, templ), "", {{"SU_INI_DIR", folder.Path().string()}});
    EXPECT_EQ(second.Status, 0) << second.Output;
    EXPECT_EQ(Rows(work, "SELECT type, name, sql FROM sqlite_schema ORDER BY name"), schema);
}

INSTANTIATE_TEST_SUITE_P(Cases, VirtualTables, ::testing::ValuesIn(kVirtualCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A module this program lacks: the table and everything under its name stay
// as they are.
TEST(VirtualTablesMissingModule, AreLeftAsTheyAreAndTheRunSaysSo) {
    Folder folder;
    const std::string work = folder.File("WORK.DB");
    const std::string templ = folder.File("TEMPLATE.DB");
    RunSql(work,
           "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT); INSERT INTO t VALUES(1,'запись');"
           "CREATE TABLE vv_data(k, v); INSERT INTO vv_data VALUES(1,'вектор');"
           "PRAGMA writable_schema=ON; INSERT INTO sqlite_schema VALUES('table','vv','vv',0,"
           "'CREATE VIRTUAL TABLE vv USING vec0(a)'); PRAGMA writable_schema=OFF;");
    RunSql(templ, "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT);");
    const std::string schema =
        "SELECT name FROM sqlite_schema WHERE name NOT LIKE 'MSys%' AND "
        "type = 'table' ORDER BY name";
    const Finished run =
        RunProgram(UpdateArguments(work, templ), "", {{"SU_INI_DIR", folder.Path().string()}});
    EXPECT_EQ(run.Status, 1) << run.Output;
    EXPECT_NE(run.Output.find("Виртуальная таблица vv оставлена без изменений: модуль vec0"),
              std::string::npos)
        << run.Output;
    EXPECT_EQ(Rows(work, schema), "t\nvv\nvv_data\n");
    EXPECT_EQ(Rows(work, "SELECT k, v FROM vv_data"), "1|вектор\n");
}

std::string ReadFile(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the first `from` after `after` by `to`; fails when it is not there.
std::string ReplacedOnce(std::string text, const std::string& after, const std::string& from,
                         const std::string& to) {
    const size_t start = text.find(after);
    const size_t at = start == std::string::npos ? start : text.find(from, start);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// A few hundred records of our own, with the stamp every table's last_update
// keeps unless one of the schema's triggers fires. Three rentals repeat the
// key of the template's new unique index.
const char* const kSakilaRecords = R"sql(
INSERT INTO language VALUES (1, 'Русский', '2001-02-03 04:05:06'), (2, 'English',
  '2001-02-03 04:05:06'), (3, 'Deutsch', '2001-02-03 04:05:06');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150)
INSERT INTO category SELECT i, 'Жанр ' || i, '2001-02-03 04:05:06' FROM n WHERE i <= 5;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150)
INSERT INTO country SELECT i, 'Страна ' || i, '2001-02-03 04:05:06' FROM n WHERE i <= 5;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150)
INSERT INTO city SELECT i, 'Город ' || i, i % 5 + 1, '2001-02-03 04:05:06' FROM n WHERE i <= 10;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150)
INSERT INTO address SELECT i, 'ул. Ленина, ' || i, NULL, 'Центральный', i % 10 + 1,
  '1010' || i, '+7 495 ' || (1000 + i), '2001-02-03 04:05:06' FROM n WHERE i <= 20;
INSERT INTO store VALUES (1, 1, 1, '2001-02-03 04:05:06'), (2, 2, 2, '2001-02-03 04:05:06');
INSERT INTO staff VALUES (1, 'Мария', 'Иванова', 3, NULL, 'm@example.org', 1, 1, 'maria', NULL,
  '2001-02-03 04:05:06'), (2, 'Олег', 'Петров', 4, NULL, NULL, 2, 1, 'oleg', NULL,
  '2001-02-03 04:05:06');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150)
INSERT INTO actor(actor_id, first_name, middle_name, last_name, last_update)
  SELECT i, 'Имя ' || i, 'Отчество ' || i, 'Фамилия ' || (i % 20), '2001-02-03 04:05:06'
  FROM n WHERE i <= 60;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150)
INSERT INTO film SELECT i, 'Фильм ' || i, 'Описание фильма ' || i, '2006', i % 3 + 1, NULL, 3,
  4.99, CAST(80 + i AS TEXT), 19.99, 'PG', 'Trailers', '2001-02-03 04:05:06'
  FROM n WHERE i <= 50;
INSERT INTO film_text SELECT film_id, title, description FROM film;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150)
INSERT INTO film_actor SELECT i % 60 + 1, (i * 7) % 50 + 1, '2001-02-03 04:05:06' FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150)
INSERT INTO film_category SELECT i, i % 5 + 1, '2001-02-03 04:05:06' FROM n WHERE i <= 50;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150)
INSERT INTO customer SELECT i, i % 2 + 1, 'Клиент ' || i, 'Фамилия ' || i, NULL, i % 20 + 1,
  'Y', '2004-01-01 00:00:00', '2001-02-03 04:05:06' FROM n WHERE i <= 40;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150)
INSERT INTO inventory SELECT i, i % 50 + 1, i % 2 + 1, '2001-02-03 04:05:06' FROM n WHERE i <= 80;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150)
INSERT INTO rental SELECT i, datetime('2005-05-01', '+' || (i % 100) || ' hours'), i % 80 + 1,
  i % 40 + 1, NULL, i % 2 + 1, '2001-02-03 04:05:06' FROM n WHERE i <= 120;
INSERT INTO rental SELECT rental_id + 120, rental_date, inventory_id, customer_id, NULL, staff_id,
  last_update FROM rental WHERE rental_id <= 3;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150)
INSERT INTO payment SELECT i, i % 40 + 1, i % 2 + 1, i, 2.99, '2005-06-01 00:00:00',
  '2001-02-03 04:05:06' FROM n WHERE i <= 100;
)sql";

// A real schema with 30 user triggers, upgraded from an older form of it: a
// column the template dropped, a type change of a field under its table's
// triggers, a new unique key over data that repeat it. Every record stays
// but the repeats, no trigger fires on the engine's moves, the triggers stay,
// and a second run changes nothing.
TEST(Sakila, OlderFormIsUpgradedKeepingRecordsAndTriggers) {
    Folder folder;
    const std::string work = folder.File("SAKILA.DB");
    const std::string templ = folder.File("SMP_SAKILA.DB");
    const std::map<std::string, std::string> noIni = {{"SU_INI_DIR", folder.Path().string()}};
    const std::string schema =
        ReadFile(std::string(SU_SOURCE_DIR) + "/tests/e2e/data/sakila-schema.sql");
    ASSERT_FALSE(schema.empty());
    std::string older =
        ReplacedOnce(schema, "CREATE TABLE actor", "  last_name VARCHAR(45) NOT NULL,",
                     "  middle_name VARCHAR(45),\n  last_name VARCHAR(45) NOT NULL,");
    older = ReplacedOnce(older, "CREATE TABLE film", "  length SMALLINT DEFAULT NULL,",
                         "  length VARCHAR(10) DEFAULT NULL,");
    older = ReplacedOnce(older, "CREATE TABLE rental",
                         "CREATE UNIQUE INDEX   idx_rental_uq  ON rental "
                         "(rental_date,inventory_id,customer_id)",
                         "SELECT 1");
    RunSql(templ, schema);
    {
        // The records go in with the triggers off, so that their stamps stay.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(work.c_str(), &db), SQLITE_OK);
        sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
        char* error = nullptr;
        const int rc = sqlite3_exec(db, (older + kSakilaRecords).c_str(), nullptr, nullptr, &error);
        const std::string message = error ? error : "";
        sqlite3_free(error);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK) << message;
    }
    const std::string answers(40, '\n');
    const Finished first = RunProgram(UpdateArguments(work, templ), answers, noIni);
    EXPECT_EQ(first.Status, 0) << first.Output;

    const std::string counts =
        "SELECT (SELECT count(*) FROM actor), (SELECT count(*) FROM film), (SELECT count(*) FROM "
        "film_actor), (SELECT count(*) FROM customer), (SELECT count(*) FROM inventory), (SELECT "
        "count(*) FROM rental), (SELECT count(*) FROM payment), (SELECT count(*) FROM address)";
    EXPECT_EQ(Rows(work, counts), "60|50|150|40|80|120|100|20\n") << first.Output;
    EXPECT_EQ(Rows(work, "SELECT count(*) FROM rental WHERE rental_id > 120"), "0\n");
    EXPECT_EQ(Rows(work,
                   "SELECT count(*) FROM pragma_table_info('actor') WHERE name = "
                   "'middle_name'"),
              "0\n");
    EXPECT_EQ(Rows(work, "SELECT min(length), max(length), typeof(length) FROM film GROUP BY 3"),
              "81|130|integer\n");
    for (const char* table : {"actor", "film", "rental", "payment", "customer"})
        EXPECT_EQ(Rows(work, std::string("SELECT count(*) FROM ") + table +
                                 " WHERE last_update IS NOT '2001-02-03 04:05:06'"),
                  "0\n")
            << table << ": a user trigger fired on the engine's own moves";
    EXPECT_EQ(Rows(work,
                   "SELECT count(*) FROM sqlite_schema WHERE type = 'trigger' AND name LIKE "
                   "'%\\_trigger\\_a_' ESCAPE '\\'"),
              "30\n");
    EXPECT_EQ(Rows(work,
                   "SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND sql LIKE "
                   "'%UNIQUE%' AND tbl_name = 'rental'"),
              "1\n");
    EXPECT_EQ(Rows(work, "PRAGMA integrity_check"), "ok\n");
    const std::string after = State(work);

    const Finished second = RunProgram(UpdateArguments(work, templ), answers, noIni);
    EXPECT_EQ(second.Status, 0) << second.Output;
    EXPECT_EQ(State(work), after) << second.Output;
}

// What a run says where it did otherwise than the template asks or the file
// had: each line once in the journal, with the exit status and the records.
struct SaidCase {
    const char* Name;
    const char* Work;
    const char* Template;
    const char* Ini;  // TARVIS.INI's text, or empty
    int Status;
    std::vector<std::string> Said;  // each exactly once in the journal
    std::vector<Check> Checks;
};

std::ostream& operator<<(std::ostream& out, const SaidCase& c) {
    return out << c.Name;
}

const SaidCase kSaid[] = {
    // Client codes with no number in them would all become 0: the key's repair
    // would take one client out and his orders, converted the same way, would
    // be another client's. Both fields keep their type; every order keeps its
    // client.
    {"RelatedCodesThatWouldBecomeOneNumberKeepTheirType",
     "CREATE TABLE Клиенты(код TEXT PRIMARY KEY, фио TEXT);"
     "INSERT INTO Клиенты VALUES('К-1','Иванов'),('К-2','Петров'),('15','Сидоров');"
     "CREATE TABLE Заказы(id INTEGER PRIMARY KEY, клиент TEXT, сумма REAL);"
     "INSERT INTO Заказы VALUES(1,'К-1',100),(2,'К-2',200),(3,'15',300);",
     "CREATE TABLE Клиенты(код INT PRIMARY KEY, фио TEXT);"
     "CREATE TABLE Заказы(id INTEGER PRIMARY KEY, клиент INT REFERENCES Клиенты(код), сумма REAL);",
     "",
     1,
     {"Поле не изменено: Клиенты.код (значения связывают записи)",
      "Поле не изменено: Заказы.клиент (значения связывают записи)"},
     {{"SELECT z.id, k.фио FROM Заказы z LEFT JOIN Клиенты k ON k.код = z.клиент ORDER BY z.id",
       "1|Иванов\n2|Петров\n3|Сидоров\n"},
      {"SELECT count(*) FROM Клиенты", "3\n"}}},
    // Codes that are numbers as a whole convert, and so does the relation.
    {"RelatedCodesThatAreNumbersConvert",
     "CREATE TABLE Клиенты(код TEXT PRIMARY KEY, фио TEXT);"
     "INSERT INTO Клиенты VALUES('1','Иванов'),('2','Петров'),('15','Сидоров');"
     "CREATE TABLE Заказы(id INTEGER PRIMARY KEY, клиент TEXT, сумма REAL);"
     "INSERT INTO Заказы VALUES(1,'1',100),(2,'2',200),(3,'15',300);",
     "CREATE TABLE Клиенты(код INT PRIMARY KEY, фио TEXT);"
     "CREATE TABLE Заказы(id INTEGER PRIMARY KEY, клиент INT REFERENCES Клиенты(код), сумма REAL);",
     "",
     0,
     {"Поле изменено: Клиенты.код Memo -> Long, не перенесено значений: 0",
      "Поле изменено: Заказы.клиент Memo -> Long, не перенесено значений: 0"},
     {{"SELECT z.id, typeof(z.клиент), k.фио FROM Заказы z JOIN Клиенты k ON k.код = z.клиент "
       "ORDER BY z.id",
       "1|integer|Иванов\n2|integer|Петров\n3|integer|Сидоров\n"}}},
    // Left out once each, also where the template has the same CHECK.
    {"ACheckTheConvertedValuesBreak",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, n TEXT CHECK (n <> 0));"
     "INSERT INTO t VALUES(1,'сто'),(2,'5');"
     "CREATE TABLE u(id INTEGER PRIMARY KEY, n TEXT CHECK (n <> 0)); INSERT INTO u "
     "VALUES(1,'пять');",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, n INTEGER);"
     "CREATE TABLE u(id INTEGER PRIMARY KEY, n INTEGER CHECK (n <> 0));",
     "",
     1,
     {"Поле изменено: t.n Memo -> Long, не перенесено значений: 1",
      "Условие не добавлено: t.n CHECK (n <> 0)",
      "Условие проверки CHECK (n <> 0) не восстановлено в поле t.n после изменения его типа",
      "Условие не добавлено: u.n CHECK (n <> 0)",
      "Условие проверки CHECK (n <> 0) не добавлено в поле u.n"},
     {{"SELECT n FROM t ORDER BY id", "0\n5\n"}, {"PRAGMA integrity_check", "ok\n"}}},
    // Values the conversion rules cut (a text to its size, a date's text to
    // whole seconds) or fail on (no truth value: No) are counted, one record
    // at a time (a table CHECK) and in one pass alike.
    {"ValuesTheConversionCutsOrLoses",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, d DATETIME, b TEXT, CHECK (id > 0));"
     "INSERT INTO t VALUES(1,'абвгд','2001-02-03T10:11:12.345Z','да'),"
     "(2,'аб','2001-02-03 10:11:12','True'),(3,NULL,NULL,NULL);"
     "CREATE TABLE u(id INTEGER PRIMARY KEY, a TEXT, d DATETIME, b TEXT);"
     "INSERT INTO u SELECT id, a, d, b FROM t;",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, a VARCHAR(3), d VARCHAR(30), b BOOLEAN,"
     " CHECK (id > 0));"
     "CREATE TABLE u(id INTEGER PRIMARY KEY, a VARCHAR(3), d VARCHAR(30), b BOOLEAN);",
     "",
     1,
     {"Поле изменено: t.a Memo -> Text(3), не перенесено значений: 0, сокращено значений: 1\n",
      "Поле изменено: t.d Date -> Text(30), не перенесено значений: 0, сокращено значений: 1\n",
      "Поле изменено: t.b Memo -> Boolean, не перенесено значений: 1\n",
      "Поле изменено: u.a Memo -> Text(3), не перенесено значений: 0, сокращено значений: 1\n",
      "Поле изменено: u.d Date -> Text(30), не перенесено значений: 0, сокращено значений: 1\n",
      "Поле изменено: u.b Memo -> Boolean, не перенесено значений: 1\n"},
     {{"SELECT * FROM t ORDER BY id",
       "1|абв|2001-02-03 10:11:12|0\n2|аб|2001-02-03 10:11:12|-1\n3|||\n"},
      {"SELECT * FROM u ORDER BY id",
       "1|абв|2001-02-03 10:11:12|0\n2|аб|2001-02-03 10:11:12|-1\n3|||\n"}}},
    // A replaced field keeps the file's own NOT NULL while it stays required
    // and no value became empty, one record at a time (a table CHECK) and in
    // one pass alike; a record the new field refuses is counted once.
    {"AReplacedFieldKeepsTheFilesNotNull",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT NOT NULL, b TEXT NOT NULL, c TEXT NOT NULL,"
     " CHECK (id > 0));"
     "INSERT INTO t VALUES(1,'5','x','{0E984725-C51C-4BF4-9960-E1C80E27ABA0}'),(2,'6','y','нет'),"
     "(3,'7','z','0E984725-C51C-4BF4-9960-E1C80E27ABA1');"
     "CREATE TABLE u(id INTEGER PRIMARY KEY, a TEXT NOT NULL, b TEXT NOT NULL, c TEXT NOT NULL);"
     "INSERT INTO u SELECT * FROM t;",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, a INTEGER NOT NULL, b INTEGER, c GUID NOT NULL,"
     " CHECK (id > 0));"
     "CREATE TABLE u(id INTEGER PRIMARY KEY, a INTEGER NOT NULL, b INTEGER, c GUID NOT NULL);",
     "",
     1,
     {"Поле изменено: t.c Memo -> GUID, не перенесено значений: 1\n",
      "Поле изменено: u.c Memo -> GUID, не перенесено значений: 1\n"},
     {{"SELECT group_concat(name || ' ' || \"notnull\", ',') FROM pragma_table_info('t')",
       "id 0,a 1,b 0,c 0\n"},
      {"SELECT group_concat(name || ' ' || \"notnull\", ',') FROM pragma_table_info('u')",
       "id 0,a 1,b 0,c 0\n"},
      {"SELECT id, a, b, c FROM t ORDER BY id",
       "1|5|0|{0E984725-C51C-4BF4-9960-E1C80E27ABA0}\n2|6|0|\n"
       "3|7|0|{0E984725-C51C-4BF4-9960-E1C80E27ABA1}\n"},
      {"PRAGMA integrity_check", "ok\n"}}},
    // Virtual tables: one the template lacks goes, unless a trigger of the
    // file writes to it; one it defines otherwise takes its definition with
    // the records (an external content's index built again, rows through
    // the table), unless a record would lose its text.
    {"VirtualTablesTheTemplateLacksOrDefinesOtherwise",
     "CREATE TABLE docs(id INTEGER PRIMARY KEY, body TEXT);"
     "INSERT INTO docs VALUES(1,'Привет мир'),(2,'второй документ');"
     "CREATE VIRTUAL TABLE f USING fts5(body, content='docs', content_rowid='id');"
     "INSERT INTO f(f) VALUES('rebuild');"
     "CREATE VIRTUAL TABLE g USING fts5(title, body); INSERT INTO g VALUES('Заголовок','текст');"
     "CREATE VIRTUAL TABLE old USING fts5(x); INSERT INTO old VALUES('старое');"
     "CREATE VIRTUAL TABLE kept USING fts5(x); CREATE TRIGGER docs_ai AFTER INSERT ON docs BEGIN "
     "INSERT INTO kept(rowid, x) VALUES (new.id, new.body); END;"
     "CREATE VIRTUAL TABLE r USING rtree(id, minx, maxx); INSERT INTO r VALUES(1, 0, 5);"
     "CREATE VIRTUAL TABLE nc USING fts5(x, content=''); INSERT INTO nc(rowid, x) VALUES(1, 'а');",
     "CREATE TABLE docs(id INTEGER PRIMARY KEY, body TEXT);"
     "CREATE VIRTUAL TABLE f USING fts5(body, content='docs', content_rowid='id',"
     " tokenize='unicode61 remove_diacritics 2');"
     "CREATE VIRTUAL TABLE g USING fts5(title, body, tags);"
     "CREATE VIRTUAL TABLE r USING rtree(id, minx, maxx, miny, maxy);"
     "CREATE VIRTUAL TABLE nc USING fts5(x, y, content='');",
     "",
     1,
     {"Таблица удалена: old\n", "Таблица изменена: f (определение образца)\n",
      "Таблица изменена: g (определение образца)\n", "Таблица изменена: r (определение образца)\n",
      "Таблица kept не удалена: ее использует триггер docs_ai.",
      "Таблица не изменена: nc: ее индекс не хранит текстов"},
     {{"SELECT name FROM sqlite_schema WHERE name IN ('old', 'kept') ORDER BY name", "kept\n"},
      {"SELECT rowid FROM f WHERE f MATCH 'мир'", "1\n"},
      {"SELECT rowid, title, body, tags IS NULL FROM g WHERE g MATCH 'текст'",
       "1|Заголовок|текст|1\n"},
      {"SELECT * FROM r", "1|0.0|5.0|0.0|0.0\n"},
      {"SELECT sql FROM sqlite_schema WHERE name = 'nc'",
       "CREATE VIRTUAL TABLE nc USING fts5(x, content='')\n"},
      {"SELECT rowid FROM f WHERE f MATCH 'документ'", "2\n"},
      {"PRAGMA integrity_check", "ok\n"}}},
    // A plain table the template lacks stays while a trigger of a remaining
    // table writes to it (every delete of a client would fail after it), and
    // so does one that a trigger of such a kept table writes to; a trigger
    // on a table deleted too goes with it.
    {"ATableATriggerOfTheFileWritesToStays",
     "CREATE TABLE Клиенты(Код INTEGER PRIMARY KEY, ФИО TEXT);"
     "CREATE TABLE Журнал(id INTEGER PRIMARY KEY, что TEXT);"
     "CREATE TABLE Архив(id INTEGER PRIMARY KEY, что TEXT);"
     "CREATE TABLE Старая(id INTEGER PRIMARY KEY); CREATE TABLE СтарыйЖурнал(id INTEGER);"
     "CREATE TRIGGER кл_уд AFTER DELETE ON Клиенты BEGIN INSERT INTO Журнал(что) VALUES("
     "'удалён ' || old.ФИО); END;"
     "CREATE TRIGGER жр_вст AFTER INSERT ON Журнал BEGIN INSERT INTO Архив(что) VALUES(new.что);"
     " END;"
     "CREATE TRIGGER ст_вст AFTER INSERT ON Старая BEGIN INSERT INTO СтарыйЖурнал VALUES(1); END;"
     "INSERT INTO Клиенты VALUES(1,'Иванов'),(2,'Петров');",
     "CREATE TABLE Клиенты(Код INTEGER PRIMARY KEY, ФИО VARCHAR(50));",
     "",
     1,
     {"Таблица Журнал не удалена: ее использует триггер кл_уд.",
      "Таблица Архив не удалена: ее использует триггер жр_вст.", "Таблица удалена: Старая\n",
      "Таблица удалена: СтарыйЖурнал\n"},
     {{"SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_schema WHERE type = 'table'"
       " AND name IN ('Журнал', 'Архив', 'Старая', 'СтарыйЖурнал') ORDER BY name)",
       "Архив,Журнал\n"},
      {"DELETE FROM Клиенты WHERE Код = 2", ""},
      {"SELECT что FROM Архив", "удалён Петров\n"}}},
    // The file's own triggers fire on a repair's deletions: one that would
    // take other records with it (a cascade written as a trigger, into
    // another table or the same) leaves the repair undone and the index
    // reported; one that keeps a
    // full-text index in step does not stop it.
    {"ARepairTakesNoRecordsWithItThroughTheFilesTriggers",
     "CREATE TABLE Клиенты(Код INTEGER PRIMARY KEY, ИНН TEXT, ФИО TEXT);"
     "CREATE TABLE Контакты(id INTEGER PRIMARY KEY, клиент INT, тел TEXT);"
     "CREATE TRIGGER кл_уд AFTER DELETE ON Клиенты BEGIN DELETE FROM Контакты WHERE клиент ="
     " old.Код; END;"
     "INSERT INTO Клиенты VALUES(1,'7701','Иванов'),(2,'7701','Иванов И.');"
     "INSERT INTO Контакты VALUES(1,1,'111'),(2,2,'222');"
     "CREATE TABLE Товары(id INTEGER PRIMARY KEY, арт TEXT, имя TEXT);"
     "CREATE VIRTUAL TABLE поиск USING fts5(имя, content='Товары', content_rowid='id');"
     "CREATE TRIGGER тв_уд AFTER DELETE ON Товары BEGIN INSERT INTO поиск(поиск, rowid, имя)"
     " VALUES('delete', old.id, old.имя); END;"
     "INSERT INTO Товары VALUES(1,'А1','стол дубовый'),(2,'А1','стол сосновый');"
     "INSERT INTO поиск(поиск) VALUES('rebuild');"
     "CREATE TABLE Сотрудники(Код INTEGER PRIMARY KEY, ИНН TEXT, Начальник INT);"
     "CREATE TRIGGER ст_уд AFTER DELETE ON Сотрудники BEGIN DELETE FROM Сотрудники WHERE"
     " Начальник = old.Код; END;"
     "INSERT INTO Сотрудники VALUES(1,'7701',NULL),(2,'7701',NULL),(3,'7703',2);",
     "CREATE TABLE Клиенты(Код INTEGER PRIMARY KEY, ИНН VARCHAR(12), ФИО VARCHAR(50));"
     "CREATE UNIQUE INDEX uИНН ON Клиенты(ИНН);"
     "CREATE TABLE Контакты(id INTEGER PRIMARY KEY, клиент INT, тел TEXT);"
     "CREATE TABLE Товары(id INTEGER PRIMARY KEY, арт VARCHAR(10), имя VARCHAR(50));"
     "CREATE UNIQUE INDEX uАрт ON Товары(арт);"
     "CREATE VIRTUAL TABLE поиск USING fts5(имя, content='Товары', content_rowid='id');"
     "CREATE TABLE Сотрудники(Код INTEGER PRIMARY KEY, ИНН VARCHAR(12), Начальник INT);"
     "CREATE UNIQUE INDEX uСтИНН ON Сотрудники(ИНН);",
     "",
     1,
     {"Невозможно создать индекс, так как поле (ИНН) в таблице Клиенты содержит дублирующие "
      "значения.",
      "Удалены записи: Товары, 1, повторяющиеся значения в полях (арт)",
      "Невозможно создать индекс, так как поле (ИНН) в таблице Сотрудники содержит дублирующие "
      "значения."},
     {{"SELECT count(*) FROM Клиенты", "2\n"},
      {"SELECT group_concat(Код, ',') FROM Сотрудники", "1,2,3\n"},
      {"SELECT group_concat(id, ',') FROM Контакты", "1,2\n"},
      {"SELECT group_concat(id, ',') FROM Товары", "1\n"},
      {"SELECT count(*) FROM поиск WHERE поиск MATCH 'сосновый'", "0\n"}}},
    // A table the template brings comes with the template's own triggers on
    // it; a table both have keeps the file's (none added).
    {"TheTemplatesTriggersComeWithATableItBrings",
     "CREATE TABLE a(id INTEGER PRIMARY KEY, n TEXT);",
     "CREATE TABLE a(id INTEGER PRIMARY KEY, n TEXT);"
     "CREATE TABLE b(id INTEGER PRIMARY KEY, n TEXT, stamp TEXT);"
     "CREATE TRIGGER b_stamp AFTER INSERT ON b BEGIN UPDATE b SET stamp = 'сейчас' WHERE rowid = "
     "new.rowid; END;"
     "CREATE TRIGGER a_t AFTER INSERT ON a BEGIN SELECT 1; END;",
     "",
     0,
     {"Таблица добавлена: b\n", "Триггер добавлен: b.b_stamp\n"},
     {{"SELECT name FROM sqlite_schema WHERE type = 'trigger' AND name NOT LIKE 'su\\_%' ESCAPE "
       "'\\'",
       "b_stamp\n"},
      {"INSERT INTO b(n) VALUES('x') RETURNING id", "1\n"},
      {"SELECT n, stamp FROM b", "x|сейчас\n"}}},
    // The line says what changed: the counter, a generated expression.
    {"AnAutoIncrementAndAGeneratedExpressionChange",
     "CREATE TABLE t(id INTEGER, имя TEXT); INSERT INTO t VALUES(1,'Анна'),(2,'Борис');"
     "CREATE TABLE g(id INTEGER PRIMARY KEY, a REAL, b REAL AS (a * 2));"
     "INSERT INTO g(id, a) VALUES(1, 1.5);",
     "CREATE TABLE t(id COUNTER, имя TEXT);"
     "CREATE TABLE g(id INTEGER PRIMARY KEY, a REAL, b REAL AS (a * 3));",
     "",
     0,
     {"Поле изменено: t.id Long -> Long (счетчик), не перенесено значений: 0",
      "Поле изменено: g.b Single AS (a * 2) -> Single AS (a * 3), не перенесено значений: 0"},
     {{"SELECT id, имя FROM t ORDER BY id", "1|Анна\n2|Борис\n"}, {"SELECT b FROM g", "4.5\n"}}},
    // A number typed twice stays with its first record; the later one, like a
    // fraction or a text, is numbered after the largest and counted.
    {"AKeyWithARepeatedNumberBecomesACounter",
     "CREATE TABLE o(id INT, who TEXT); INSERT INTO o VALUES(2,'Иванов'),(3,'Петров'),"
     "(3,'Сидоров'),(5,'Смирнова'),(8,'Кузнецов'),(5.5,'Дробь'),(NULL,'Пусто'),('x','Текст');",
     "CREATE TABLE o(id INTEGER PRIMARY KEY AUTOINCREMENT, who TEXT);",
     "",
     1,
     {"Поле изменено: o.id Long -> Long (счетчик), не перенесено значений: 3\n"},
     {{"SELECT id, who FROM o ORDER BY id",
       "2|Иванов\n3|Петров\n5|Смирнова\n8|Кузнецов\n9|Сидоров\n10|Дробь\n11|Пусто\n12|Текст\n"}}},
    {"AGeneratedColumnMadeAgain",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, g AS (a || '!'));"
     "INSERT INTO t(id, a) VALUES(1, 'Анна');",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, a VARCHAR(2), g AS (a || '!'));",
     "",
     1,
     {"Поле изменено: t.a Memo -> Text(2), не перенесено значений: 0",
      "Вычисляемое поле сделано заново: t.g (его выражение использует поле a)"},
     {{"SELECT a, g FROM t", "Ан|Ан!\n"}}},
    // One that would break its own rule with the converted values keeps the
    // field as it was, and the message names it.
    {"AGeneratedColumnThatCannotBeMadeAgain",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, g AS (a * 2) CHECK (g IS NOT NULL));"
     "INSERT INTO t(id, a) VALUES(1, '5'), (2, '99999999999');",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, a INTEGER, g AS (a * 2) CHECK (g IS NOT NULL));",
     "",
     1,
     {"Поле t.a не изменено: использующее его вычисляемое поле t.g нельзя сделать заново с "
      "преобразованными значениями"},
     {{"SELECT a, typeof(a), g FROM t ORDER BY id", "5|text|10\n99999999999|text|199999999998\n"}}},
    // A template's views made with SQLite's own means keep their meaning:
    // "n" is the column, LIKE's % a wildcard, SQLite's functions its own.
    {"TheTemplatesSqliteViewsKeepTheirMeaning",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, n TEXT, d TEXT);"
     "INSERT INTO t VALUES(1,'Иванов','2020-01-02'),(2,'Петров','2021-03-04'),(3,'Анна','2021');",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, n TEXT, d TEXT);"
     "CREATE VIEW v_quoted AS SELECT \"n\" AS name FROM t;"
     "CREATE VIEW v_like AS SELECT id FROM t WHERE n LIKE '%ов' AND d LIKE '2021%';"
     "CREATE VIEW v_own AS SELECT id, strftime('%Y', d) || '/' || substr(n, 1, 1) AS k FROM t "
     "WHERE d GLOB '[0-9][0-9][0-9][0-9]-*';",
     "",
     0,
     {"Запрос добавлен: v_quoted\n", "Запрос добавлен: v_like\n", "Запрос добавлен: v_own\n"},
     {{"SELECT * FROM v_quoted", "Иванов\nПетров\nАнна\n"},
      {"SELECT * FROM v_like", "2\n"},
      {"SELECT * FROM v_own", "1|2020/И\n2|2021/П\n"},
      {"SELECT group_concat(QueryName || ' ' || Native, ',') FROM (SELECT * FROM MSysQueries "
       "ORDER BY QueryName)",
       "v_like 1,v_own 1,v_quoted 1\n"}}},
    // A view of the file over a field the template dropped goes from SQLite
    // (its text stays a query): the run says so and is incomplete. A view
    // that still resolves stays.
    {"AViewOverADeletedField",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b TEXT); INSERT INTO t VALUES(1,'Анна','x');"
     "CREATE VIEW v AS SELECT id, b FROM t; CREATE VIEW w AS SELECT id, a FROM t;",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT);",
     "",
     1,
     {"Поле удалено: t.b",
      "Представление v удалено из файла базы: оно ссылается на то, чего в базе больше нет (no "
      "such column: b)",
      "Представление удалено: v: no such column: b; текст сохранен как запрос"},
     {{"SELECT name FROM sqlite_schema WHERE type = 'view'", "w\n"},
      {"SELECT QueryName, SQL FROM MSysQueries ORDER BY 1",
       "v|SELECT id, b FROM t\nw|SELECT id, a FROM t\n"}}},
    // A key field named with a unit in brackets: the duplicate repair names
    // it as any other.
    {"AKeyFieldWithABracketInItsName",
     "CREATE TABLE Товары(id INTEGER PRIMARY KEY, \"Артикул [код]\" TEXT, \"Цена [руб.]\" REAL);"
     "INSERT INTO Товары VALUES(1,'А-1',10),(2,'А-1',12),(3,'Б-2',7);",
     "CREATE TABLE Товары(id INTEGER PRIMARY KEY, \"Артикул [код]\" VARCHAR(10), \"Цена [руб.]\" "
     "REAL); CREATE UNIQUE INDEX uАрт ON Товары(\"Артикул [код]\");",
     "",
     0,
     {"Удалены записи: Товары, 1, повторяющиеся значения в полях (Артикул [код]); сохранены в ",
      "Индекс добавлен: Товары.uАрт"},
     {{"SELECT id FROM Товары ORDER BY id", "1\n3\n"}}},
    // The file's foreign key names a table it lacks (SQLite allows it); the
    // template brings that table.
    {"AForeignKeyToATableTheFileLacks",
     "CREATE TABLE c(id INTEGER PRIMARY KEY, sid INTEGER REFERENCES s(id), имя TEXT);"
     "INSERT INTO c VALUES(1, NULL, 'Анна');",
     "CREATE TABLE s(id INTEGER PRIMARY KEY, адрес TEXT);"
     "CREATE TABLE c(id INTEGER PRIMARY KEY, sid INTEGER REFERENCES s(id), имя TEXT, n TEXT);",
     "",
     0,
     {"Таблица добавлена: s", "Поле добавлено: c.n"},
     {{"SELECT id, sid, имя, n FROM c", "1||Анна|\n"}}},
    // Records refer to that missing table: the file's foreign key goes
    // before the stages (it would hold them all as orphans, unrepaired),
    // the duplicate repair works, and the template's relation is reported
    // where not one record fits the new, empty table.
    {"RecordsReferToATableTheFileLacks",
     "CREATE TABLE c(id INTEGER PRIMARY KEY, sid INTEGER REFERENCES s(id), арт TEXT);"
     "INSERT INTO c VALUES(1, 5, 'А'),(2, 5, 'А');",
     "CREATE TABLE s(id INTEGER PRIMARY KEY, адрес TEXT);"
     "CREATE TABLE c(id INTEGER PRIMARY KEY, sid INTEGER REFERENCES s(id), арт VARCHAR(10));"
     "CREATE UNIQUE INDEX uарт ON c(арт);",
     "",
     1,
     {"Таблица добавлена: s", "Удалены записи: c, 1, повторяющиеся значения в полях (арт)",
      "Нарушена ссылочная целостность в отношении между таблицами s и c."},
     {{"SELECT id, sid, арт FROM c", "1|5|А\n"}}},
    // The file's own view named like a table the template brings moves aside
    // with its text; the table is made and the run says so, naming the views
    // that now read the table instead (not one that holds the name as text).
    {"AViewNamedLikeANewTable",
     "CREATE TABLE Продажи(id INTEGER PRIMARY KEY, сумма REAL); INSERT INTO Продажи VALUES(1,5);"
     "CREATE VIEW Итоги AS SELECT sum(сумма) AS s FROM Продажи;"
     "CREATE VIEW Отчёт AS SELECT 'Итого: ' || s AS строка FROM Итоги;"
     "CREATE VIEW Прочее AS SELECT 'Итоги' AS слово FROM Продажи;",
     "CREATE TABLE Продажи(id INTEGER PRIMARY KEY, сумма REAL);"
     "CREATE TABLE Итоги(id INTEGER PRIMARY KEY, год INTEGER); CREATE TABLE Новая(id INTEGER);",
     "",
     1,
     {"Запрос переименован: Итоги -> Итоги_1 (так называется новая таблица)",
      "Таблица добавлена: Новая",
      "Запрос ссылается на новую таблицу вместо переименованного: Отчёт (Итоги)\n",
      "По имени Итоги теперь читают новую таблицу: Отчёт."},
     {{"SELECT type, name FROM sqlite_schema WHERE name LIKE 'Итоги%' ORDER BY 2",
       "table|Итоги\nview|Итоги_1\n"},
      {"SELECT s FROM Итоги_1", "5.0\n"}}},
    // Two separators with no blank between them swallow the statement: the
    // list ends there, as the INI's rules say, and the journal says so.
    {"AnIniEntryWithoutAStatement",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, имя TEXT); INSERT INTO t VALUES(1,'Анна');",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, имя TEXT);",
     "[QUERIES WORK]\nUPDATE00=;;UPDATE t SET имя = 'Борис'\n"
     "UPDATE01= ; ;UPDATE t SET имя = 'Вера'\n",
     0,
     {"Запрос TARVIS.INI не выполнен: UPDATE00: в записи нет запроса"},
     {{"SELECT имя FROM t", "Анна\n"}}},
};

std::string JournalOf(const Folder& folder) {
    for (const auto& e : fs::directory_iterator(folder.Path()))
        if (e.path().extension() == ".LOG" || e.path().extension() == ".log")
            return ReadFile(e.path().string());
    return {};
}

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Every name of the rowid is a column of the table: SQL cannot tell its
// records apart, so the duplicate repair deletes nothing, says why, and the
// journal claims no deletion.
TEST(RunSaysNothingDeleted, WhereNoNameOfTheRowidIsLeft) {
    Folder folder;
    const std::string work = folder.File("WORK.DB");
    const std::string templ = folder.File("TEMPLATE.DB");
    RunSql(work,
           "CREATE TABLE T(rowid TEXT, oid TEXT, _rowid_ TEXT, n TEXT);"
           "INSERT INTO T VALUES('r1','o1','q1','1'),('r1','o2','q2','1'),('r3','o3','q3','3');");
    RunSql(templ,
           "CREATE TABLE T(rowid TEXT, oid TEXT, _rowid_ TEXT, n INTEGER);"
           "CREATE UNIQUE INDEX I ON T(n);");
    const Finished run =
        RunProgram(UpdateArguments(work, templ), "", {{"SU_INI_DIR", folder.Path().string()}});
    EXPECT_EQ(run.Status, 1) << run.Output;
    const std::string journal = JournalOf(folder);
    EXPECT_EQ(journal.find("Удалены записи"), std::string::npos) << journal;
    EXPECT_NE(journal.find("Повторяющиеся записи не удалены: имена rowid, oid и _rowid_ заняты"),
              std::string::npos)
        << journal;
    EXPECT_EQ(Rows(work, "SELECT rowid, oid, n FROM T ORDER BY oid"),
              "r1|o1|1\nr1|o2|1\nr3|o3|3\n");
}

class RunSays : public ::testing::TestWithParam<SaidCase> {};

TEST_P(RunSays, WhatItDidOtherwiseOnceWithTheStatusAndTheRecords) {
    const SaidCase& c = GetParam();
    Folder folder;
    const std::string work = folder.File("WORK.DB");
    const std::string templ = folder.File("TEMPLATE.DB");
    RunSql(work, c.Work);
    RunSql(templ, c.Template);
    if (*c.Ini) std::ofstream(folder.File("TARVIS.INI")) << c.Ini;
    const Finished run = RunProgram(UpdateArguments(work, templ), std::string(40, '\n'),
                                    {{"SU_INI_DIR", folder.Path().string()}});
    EXPECT_EQ(run.Status, c.Status) << run.Output;
    const std::string journal = JournalOf(folder);
    for (const std::string& line : c.Said)
        EXPECT_EQ(Occurrences(journal, line), 1u) << line << "\n" << journal;
    for (const Check& check : c.Checks)
        EXPECT_EQ(Rows(work, check.Query), check.Rows) << check.Query << "\n" << run.Output;
}

INSTANTIATE_TEST_SUITE_P(Cases, RunSays, ::testing::ValuesIn(kSaid),
                         [](const auto& info) { return std::string(info.param.Name); });

// --describe lists the virtual tables with their text.
TEST(VirtualTables, AreListedByTheDescription) {
    Folder folder;
    const std::string work = folder.File("WORK.DB");
    RunSql(work,
           "CREATE TABLE t(id INTEGER PRIMARY KEY); CREATE VIRTUAL TABLE g USING fts5(title);");
    EXPECT_NE(
        Describe(work).find(
            "virtual \"g\" module=\"fts5\" sql=\"CREATE VIRTUAL TABLE g USING fts5(title)\"\n"),
        std::string::npos)
        << Describe(work);
}

// A view the user made again over the new structure keeps its new text
// through the next runs' structure changes.
TEST(RunSays, AViewMadeAgainAfterItsFieldWentKeepsItsNewText) {
    Folder folder;
    const std::string work = folder.File("WORK.DB");
    const std::string templ = folder.File("TEMPLATE.DB");
    const std::map<std::string, std::string> noIni = {{"SU_INI_DIR", folder.Path().string()}};
    RunSql(work,
           "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b TEXT); INSERT INTO t "
           "VALUES(1,'Анна','x'); CREATE VIEW v AS SELECT id, b FROM t;");
    RunSql(templ, "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT);");
    ASSERT_EQ(RunProgram(UpdateArguments(work, templ), "", noIni).Status, 1);
    RunSql(work, "CREATE VIEW v AS SELECT id, a AS b FROM t; ALTER TABLE t ADD COLUMN d TEXT;");
    const Finished second = RunProgram(UpdateArguments(work, templ), "", noIni);
    EXPECT_EQ(second.Status, 0) << second.Output;
    EXPECT_EQ(Rows(work, "SELECT count(*) FROM pragma_table_info('t') WHERE name = 'd'"), "0\n");
    EXPECT_EQ(Rows(work, "SELECT * FROM v"), "1|Анна\n");
    EXPECT_EQ(Rows(work, "SELECT SQL FROM MSysQueries WHERE QueryName = 'v'"),
              "SELECT id, a AS b FROM t\n");
}

// The plan of an update the file refuses (read-only) ends with the status
// the update would: 2, as its printed block says; the folder stays as it was.
TEST(RunSays, APlanOfAReadOnlyFileEndsWithTheUpdatesStatus) {
    Folder folder;
    const std::string work = folder.File("WORK.DB");
    const std::string templ = folder.File("TEMPLATE.DB");
    RunSql(work,
           "CREATE TABLE t(id INTEGER PRIMARY KEY, имя TEXT); INSERT INTO t VALUES(1,'Анна');");
    RunSql(templ, "CREATE TABLE t(id INTEGER PRIMARY KEY, имя TEXT, n TEXT);");
    fs::permissions(work, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    std::vector<std::string> arguments = UpdateArguments(work, templ);
    arguments.push_back("--plan");
    const Finished plan = RunProgram(arguments, "", {{"SU_INI_DIR", folder.Path().string()}});
    EXPECT_EQ(plan.Status, 2) << plan.Output;
    EXPECT_NE(plan.Output.find("код завершения 2\n"), std::string::npos) << plan.Output;
    std::vector<std::string> entries;
    for (const auto& e : fs::directory_iterator(folder.Path()))
        entries.push_back(e.path().filename().string());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"TEMPLATE.DB", "WORK.DB"}));
}

// A file in WAL mode whose last commits are still in its log (the program
// that wrote them closed without a checkpoint): the plan sees them as the
// update does, the update keeps every record, and the file is in WAL mode
// again afterwards.
TEST(RunSays, AWalFileIsPlannedAndUpdatedWithWhatItsLogHolds) {
    Folder folder;
    const std::string work = folder.File("WORK.DB");
    const std::string templ = folder.File("TEMPLATE.DB");
    RunSql(templ, "CREATE TABLE t(id INTEGER PRIMARY KEY, имя TEXT, a REAL);");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(work.c_str(), &db), SQLITE_OK);
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA journal_mode=WAL; CREATE TABLE t(id INTEGER PRIMARY KEY, имя "
                           "TEXT, a INTEGER); INSERT INTO t VALUES(1,'Анна',5),(2,'Борис',7);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    ASSERT_TRUE(fs::exists(work + "-wal"));
    const std::map<std::string, std::string> env = {{"SU_INI_DIR", folder.Path().string()}};

    std::vector<std::string> arguments = UpdateArguments(work, templ);
    arguments.push_back("--plan");
    const Finished plan = RunProgram(arguments, "", env);
    EXPECT_EQ(plan.Status, 0) << plan.Output;
    EXPECT_NE(plan.Output.find("Поле изменено: t.a Long -> Single"), std::string::npos)
        << plan.Output;
    EXPECT_EQ(plan.Output.find("Таблица добавлена"), std::string::npos) << plan.Output;

    const Finished run = RunProgram(UpdateArguments(work, templ), "", env);
    EXPECT_EQ(run.Status, 0) << run.Output;
    EXPECT_EQ(Rows(work, "SELECT id, имя, typeof(a), a FROM t ORDER BY id"),
              "1|Анна|real|5.0\n2|Борис|real|7.0\n");
    EXPECT_EQ(Rows(work, "PRAGMA journal_mode"), "wal\n");
}

// A template the user may not read is said for what it is before anything
// is touched (not the engine's 3051 through an error report). The superuser
// reads every file: as root the run is made as nobody.
TEST(RunSays, AnUnreadableTemplateIsSaidBeforeAnythingIsTouched) {
    const bool root = geteuid() == 0;
    if (root && !fs::exists("/usr/sbin/runuser")) GTEST_SKIP() << "no runuser to be nobody";
    Folder folder;
    const std::string work = folder.File("WORK.DB");
    const std::string templ = folder.File("TEMPLATE.DB");
    RunSql(work,
           "CREATE TABLE t(id INTEGER PRIMARY KEY, имя TEXT); INSERT INTO t VALUES(1,'Анна');");
    RunSql(templ, "CREATE TABLE t(id INTEGER PRIMARY KEY, имя TEXT, n TEXT);");
    fs::permissions(folder.Path(), fs::perms::all);
    fs::permissions(work, fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec &
                              ~fs::perms::others_exec);
    fs::permissions(templ, fs::perms::none);
    const std::string before = Bytes(work);
    std::vector<std::string> arguments = UpdateArguments(work, templ);
    std::string program = SU_EXECUTABLE;
    if (root) {
        arguments.insert(arguments.begin(), {"-u", "nobody", "--", SU_EXECUTABLE});
        program = "/usr/sbin/runuser";
    }
    Child child(arguments, {{"SU_INI_DIR", folder.Path().string()}}, false, program);
    child.CloseInput();
    const Finished run = child.Wait();
    EXPECT_EQ(run.Status, 2) << run.Output;
    EXPECT_NE(run.Output.find("Файл образца " + templ +
                              " нельзя прочитать: нет прав на чтение этого файла."),
              std::string::npos)
        << run.Output;
    EXPECT_EQ(run.Output.find("3051"), std::string::npos) << run.Output;
    EXPECT_EQ(Bytes(work), before);
    std::vector<std::string> entries;
    for (const auto& e : fs::directory_iterator(folder.Path()))
        entries.push_back(e.path().filename().string());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"TEMPLATE.DB", "WORK.DB"}));
}

}  // namespace
}  // namespace su::e2e
