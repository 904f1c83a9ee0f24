// The two data repairs on large tables against the plain SQL floor, each on
// the same records side by side:
//  - RemoveDuplicateKeys over a key with 10% duplicates, against one DELETE
//    of every row but the first of each key (a window function);
//  - DeleteOrphanRecords of a relation over its foreign records, 10% of them
//    orphans, against one NOT EXISTS delete.
// Prints both times and their ratio.
//
//   repairs_bench [records]   (1000000 when not given)

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string>

#include "bench/BenchSupport.h"
#include "db/Engine.h"
#include "sync/IndexOperations.h"
#include "sync/RelationOperations.h"
#include "ui/ScriptedUi.h"

namespace {

namespace fs = std::filesystem;
using su::bench::Clock;
using su::bench::Exec;
using su::bench::Seconds;
using namespace su::db;

// COUNT(*) without GROUP BY returns exactly one row, even for an empty table, so one step is
// enough. The table name is pasted into the SQL and must be a plain identifier.
long Count(sqlite3* db, const std::string& table) {
    sqlite3_stmt* statement = nullptr;
    const std::string sql = "SELECT COUNT(*) FROM " + table;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(sql);
    sqlite3_step(statement);
    const long n = static_cast<long>(sqlite3_column_int64(statement, 0));
    sqlite3_finalize(statement);
    return n;
}

// The opening WITH clause for the fills: the caller puts its INSERT before it and a SELECT from c
// after it. x runs from 1 to records; the first row comes before the test, so there is at least
// one row even for 0.
std::string Numbers(long records) {
    return "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
           std::to_string(records) + ") ";
}

// Every tenth record repeats the key of the one before it.
std::string DuplicatesFill(long records) {
    // For 20 records K runs 1 to 9, 9, 11 to 19, 19: records 10 and 20 repeat a key, and 18
    // records remain after the repair.
    return "INSERT INTO T (ID, K, Pad) " + Numbers(records) +
           "SELECT x, CASE WHEN x % 10 = 0 THEN x - 1 ELSE x END, 'pad ' || x FROM c";
}

// Half as many primary records; every tenth foreign record has no partner,
// and every hundredth an empty key (which is never an orphan).
std::string PrimaryFill(long records) {
    return "INSERT INTO P (ID) " + Numbers(records / 2) + "SELECT x FROM c";
}
// The test for 100 must come first, because a multiple of 100 is also a multiple of 10. With 1000
// records P holds 1 to 500: record 7 points to 7 % 500 + 1 = 8, record 10 to 1010, which P lacks,
// and record 100 to nothing. That makes 90 orphans and 10 empty keys, so 910 records remain.
std::string ForeignFill(long records) {
    return "INSERT INTO F (ID, PID) " + Numbers(records) +
           "SELECT x, CASE WHEN x % 100 = 0 THEN NULL WHEN x % 10 = 0 THEN x + " +
           std::to_string(records) + " ELSE x % " + std::to_string(records / 2) + " + 1 END FROM c";
}

// The records go in through SQLite itself: the engine's own statement
// language is not what is measured here.
void FillPlain(const std::string& file, std::initializer_list<std::string> statements) {
    // Writes into the engine's file behind its back, so the callers close their Database first and
    // open it again afterwards. Each statement commits by itself.
    sqlite3* db = su::bench::OpenPlain(file.c_str());
    for (const std::string& sql : statements) Exec(db, sql);
    sqlite3_close(db);
}

// Size matters for text fields; the Long fields here leave it at 0.
void AddField(TableDef& def, const char* name, int16_t type, int32_t size = 0) {
    def.Fields().Append(def.CreateField(name, type, size));
}

// Called after AddField has created the field it names and before the definition is appended to
// the database, so the table is created with its key in place.
void AddPrimaryKey(TableDef& def, const char* field) {
    Index key = def.CreateIndex("PrimaryKey");
    key.Fields().Append(key.CreateField(field));
    key.SetPrimary(true);
    key.SetUnique(true);
    key.SetRequired(true);
    def.Indexes().Append(key);
}

// ---------------------------------------------------------------------------

double EngineDuplicates(const fs::path& dir, long records, long& left) {
    // The table is created by the engine, filled through SQLite, then opened by the engine again.
    // It has no index on K, since a unique one would refuse the repeated keys the repair is there
    // to remove.
    const std::string work = (dir / "DUP.MDB").string();
    fs::remove(work);
    {
        Database w = DBEngine::CreateDatabase(work, dbLangGeneral);
        TableDef def = w.CreateTableDef("T");
        AddField(def, "ID", dbLong);
        AddField(def, "K", dbLong);
        AddField(def, "Pad", dbText, 20);
        w.TableDefs().Append(def);
        w.Close();
    }
    FillPlain(work, {DuplicatesFill(records)});
    Database w = DBEngine::OpenDatabase(work, true, false);
    TableDef table = w.TableDefs()["T"];
    Index key = table.CreateIndex("ByK");  // the index that failed, never appended
    key.Fields().Append(key.CreateField("K"));
    // The clock covers the repair alone; creating, filling, opening and the final count stay
    // outside, as they do in PlainDuplicates.
    const auto start = Clock::now();
    su::sync::RemoveDuplicateKeys(table, key.Fields());
    const double seconds = Seconds(start);
    Recordset rs = w.OpenRecordset("SELECT COUNT(*) AS N FROM T");
    left = static_cast<long>(rs.Fields()["N"].Value().AsInteger());
    rs.Close();
    w.Close();
    return seconds;
}

double PlainDuplicates(const fs::path& dir, long records, long& left) {
    const std::string file = (dir / "dup.sqlite").string();
    fs::remove(file);
    sqlite3* db = su::bench::OpenPlain(file.c_str());
    Exec(db, "CREATE TABLE T (ID INTEGER, K INTEGER, Pad VARCHAR(20))");
    Exec(db, DuplicatesFill(records));
    const auto start = Clock::now();
    // Rows with the same K are numbered in rowid order and all but number 1 are deleted. Rows 9
    // and 10 both have K = 9 and get numbers 1 and 2, so row 10 goes.
    Exec(db,
         "DELETE FROM T WHERE rowid IN (SELECT r FROM (SELECT rowid AS r, ROW_NUMBER() OVER "
         "(PARTITION BY K ORDER BY rowid) AS n FROM T) WHERE n > 1)");
    const double seconds = Seconds(start);
    left = Count(db, "T");
    sqlite3_close(db);
    return seconds;
}

double EngineOrphans(const fs::path& dir, long records, long& left) {
    const std::string work = (dir / "ORPHAN.MDB").string();
    const std::string tmpl = (dir / "SMP_ORPHAN.MDB").string();
    fs::remove(work);
    fs::remove(tmpl);
    // Both files get the same two tables, but the relation PF is defined in the template alone.
    // The working file therefore accepts the orphans during the fill, and the repair takes the
    // relation's definition from the template.
    for (const std::string& name : {work, tmpl}) {
        Database d = DBEngine::CreateDatabase(name, dbLangGeneral);
        TableDef p = d.CreateTableDef("P");
        AddField(p, "ID", dbLong);
        AddPrimaryKey(p, "ID");
        d.TableDefs().Append(p);
        TableDef f = d.CreateTableDef("F");
        AddField(f, "ID", dbLong);
        AddField(f, "PID", dbLong);
        d.TableDefs().Append(f);
        if (name == tmpl) {
            Relation r = d.CreateRelation("PF", "P", "F");
            // A relation's field carries the primary table's name for the column, and the foreign
            // name is set beside it: P.ID is matched with F.PID.
            Field pair = r.CreateField("ID");
            pair.SetForeignName("PID");
            r.Fields().Append(pair);
            d.Relations().Append(r);
        }
        d.Close();
    }
    FillPlain(work, {PrimaryFill(records), ForeignFill(records)});
    Database t = DBEngine::OpenDatabase(tmpl, true, true);
    Database w = DBEngine::OpenDatabase(work, true, false);
    const auto start = Clock::now();
    const bool deleted = su::sync::DeleteOrphanRecords(w, t, "PF");
    const double seconds = Seconds(start);
    // From 10 records on the data holds at least one orphan, so a false result means that the
    // repair did not do the work being timed, and its time would be worthless.
    if (!deleted) throw std::runtime_error("DeleteOrphanRecords deleted nothing");
    Recordset rs = w.OpenRecordset("SELECT COUNT(*) AS N FROM F");
    left = static_cast<long>(rs.Fields()["N"].Value().AsInteger());
    rs.Close();
    w.Close();
    t.Close();
    return seconds;
}

double PlainOrphans(const fs::path& dir, long records, long& left) {
    const std::string file = (dir / "orphan.sqlite").string();
    fs::remove(file);
    sqlite3* db = su::bench::OpenPlain(file.c_str());
    // A single INTEGER primary key is the rowid itself in SQLite, so each partner lookup below
    // goes straight into the table's own tree without a separate index.
    Exec(db, "CREATE TABLE P (ID INTEGER NOT NULL, CONSTRAINT PrimaryKey PRIMARY KEY (ID))");
    Exec(db, "CREATE TABLE F (ID INTEGER, PID INTEGER)");
    Exec(db, PrimaryFill(records));
    Exec(db, ForeignFill(records));
    const auto start = Clock::now();
    // The NULL test is needed: P.ID = NULL is never true, so NOT EXISTS would hold for an empty
    // key and the delete would take those records as well.
    Exec(db,
         "DELETE FROM F WHERE PID IS NOT NULL AND NOT EXISTS (SELECT 1 FROM P WHERE P.ID = "
         "F.PID)");
    const double seconds = Seconds(start);
    left = Count(db, "F");
    sqlite3_close(db);
    return seconds;
}

// Equal counts show that both sides removed the same number of records, without which the ratio
// would compare different work. A difference is printed beside the row and does not change the
// exit status.
void Row(const char* label, double engine, double sql, long engineLeft, long sqlLeft) {
    std::printf("%-34s %10.3f %10.3f %7.2f %s\n", label, engine, sql, engine / sql,
                engineLeft == sqlLeft ? "" : "(different records left!)");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const long records = argc > 1 ? std::atol(argv[1]) : 1000000;
    su::ui::ScriptedUi ui;  // no message is expected; one would end the run
    const fs::path dir =
        fs::temp_directory_path() / ("repairs_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    int status = 0;
    try {
        std::printf("Data repairs vs plain SQL, %ld records\n", records);
        std::printf("%-34s %10s %10s %7s\n", "case", "engine s", "SQL s", "ratio");
        long engineLeft = 0;
        long sqlLeft = 0;
        // Each function returns its time and hands back the number of records left through the
        // last argument, which Row then compares. The two variables are reused, so a case must be
        // printed before the next one starts.
        double sql = PlainDuplicates(dir, records, sqlLeft);
        double engine = EngineDuplicates(dir, records, engineLeft);
        Row("RemoveDuplicateKeys, 10% repeated", engine, sql, engineLeft, sqlLeft);
        sql = PlainOrphans(dir, records, sqlLeft);
        engine = EngineOrphans(dir, records, engineLeft);
        Row("DeleteOrphanRecords, 10% orphans", engine, sql, engineLeft, sqlLeft);
    } catch (const su::EngineError& e) {
        std::fprintf(stderr, "engine error %d: %s\n", e.Number(), e.Description().c_str());
        status = 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        status = 1;
    }
    fs::remove_all(dir);
    return status;
}
