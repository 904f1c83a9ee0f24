// AlterField on a large table against the plain SQL floor: the same change
// written by hand (ADD COLUMN, one UPDATE with the conversion, DROP COLUMN,
// RENAME COLUMN) on a plain SQLite file with the same records. Prints both
// times and their ratio for each case, and beside them the fsync calls and
// megabytes written (through the preloaded su_iocount).
//
//   alterfield_bench [records [case [rounds]]]
//     1000000 records, every case and 5 rounds when not given; case 1, 2 or 3
//     runs that one only. Each round runs the SQL, then the engine; the
//     medians of the times and of the rounds' ratios are printed.

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "db/Engine.h"
#include "sync/FieldOperations.h"
#include "ui/ScriptedUi.h"

namespace {

namespace fs = std::filesystem;
using su::bench::Clock;
using su::bench::Exec;
using su::bench::IoCounts;
using su::bench::OwnIo;
using su::bench::Seconds;

struct Timed {
    double Seconds = 0;
    IoCounts Io;
};

// The records: ID, the value V (as text of a number, or a number), and W.
std::string FillSql(const std::string& table, long records, bool numericValue) {
    const std::string value = numericValue ? "x % 100000" : "CAST(x % 100000 AS TEXT) || 'u'";
    return "INSERT INTO [" + table + "] (ID, V, W) WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL " +
           "SELECT x + 1 FROM c WHERE x < " + std::to_string(records) + ") SELECT x, " + value +
           ", x FROM c";
}

struct Case {
    const char* Label;
    su::db::FieldType WorkingType;  // V in the working database
    int WorkingSize;
    su::db::FieldType TemplateType;
    int TemplateSize;
    const char* SqlOldType;  // the plain file's declared types
    const char* SqlNewType;
    const char* SqlConversion;  // the UPDATE's expression of the old value
    bool NumericValue;
};

Timed RunEngine(const Case& c, const fs::path& dir, long records) {
    using namespace su::db;
    const std::string work = (dir / "WORK.MDB").string();
    const std::string tmpl = (dir / "SMP_WORK.MDB").string();
    fs::remove(work);
    fs::remove(tmpl);
    {
        Database t = DBEngine::CreateDatabase(tmpl, dbLangGeneral);
        TableDef def = t.CreateTableDef("T");
        def.Fields().Append(def.CreateField("ID", dbLong));
        def.Fields().Append(def.CreateField("V", c.TemplateType, c.TemplateSize));
        def.Fields().Append(def.CreateField("W", dbLong));
        t.TableDefs().Append(def);
        t.Close();
    }
    {
        Database w = DBEngine::CreateDatabase(work, dbLangGeneral);
        TableDef def = w.CreateTableDef("T");
        def.Fields().Append(def.CreateField("ID", dbLong));
        def.Fields().Append(def.CreateField("V", c.WorkingType, c.WorkingSize));
        def.Fields().Append(def.CreateField("W", dbLong));
        w.TableDefs().Append(def);
        w.Close();
    }
    {
        // The records go in through SQLite itself: the engine's SQL has no
        // recursive common table expression.
        sqlite3* db = su::bench::OpenPlain(work.c_str());
        Exec(db, FillSql("T", records, c.NumericValue));
        sqlite3_close(db);
    }
    Database t = DBEngine::OpenDatabase(tmpl, true, true);
    Database w = DBEngine::OpenDatabase(work, true, false);
    TableDef table = w.TableDefs()["T"];
    Field field = table.Fields()["V"];
    const Field templateField = t.TableDefs()["T"].Fields()["V"];
    const IoCounts before = OwnIo();
    const auto start = Clock::now();
    const bool changed = su::sync::AlterField(field, templateField, table);
    const Timed timed{Seconds(start), OwnIo() - before};
    if (!changed) throw std::runtime_error("AlterField changed nothing");
    w.Close();
    t.Close();
    return timed;
}

Timed RunPlainSql(const Case& c, const fs::path& dir, long records) {
    const std::string file = (dir / "plain.sqlite").string();
    fs::remove(file);
    sqlite3* db = su::bench::OpenPlain(file.c_str());
    Exec(db, std::string("CREATE TABLE T (ID INTEGER, V ") + c.SqlOldType + ", W INTEGER)");
    Exec(db, FillSql("T", records, c.NumericValue));
    const IoCounts before = OwnIo();
    const auto start = Clock::now();
    Exec(db, "BEGIN");
    Exec(db, std::string("ALTER TABLE T ADD COLUMN NV ") + c.SqlNewType);
    Exec(db, std::string("UPDATE T SET NV = ") + c.SqlConversion);
    Exec(db, "ALTER TABLE T DROP COLUMN V");
    Exec(db, "ALTER TABLE T RENAME COLUMN NV TO V");
    Exec(db, "COMMIT");
    const Timed timed{Seconds(start), OwnIo() - before};
    sqlite3_close(db);
    return timed;
}

}  // namespace

int main(int argc, char** argv) {
    su::bench::PreloadIoCounting(argv);
    const long records = argc > 1 ? std::atol(argv[1]) : 1000000;
    const int only = argc > 2 ? std::atoi(argv[2]) : 0;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    su::ui::ScriptedUi ui;  // no message is expected; one would end the run
    const Case cases[] = {
        {"text(20) -> long (numeric rule)", su::db::dbText, 20, su::db::dbLong, 4, "VARCHAR(20)",
         "INTEGER", "CAST(V AS INTEGER)", false},
        {"text(20) -> text(40) (enlarged)", su::db::dbText, 20, su::db::dbText, 40, "VARCHAR(20)",
         "VARCHAR(40)", "substr(V, 1, 40)", false},
        {"long -> double", su::db::dbLong, 4, su::db::dbDouble, 8, "INTEGER", "DOUBLE",
         "CAST(V AS REAL)", true},
    };
    const fs::path dir =
        fs::temp_directory_path() / ("alterfield_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    int status = 0;
    try {
        std::printf("AlterField vs plain SQL, %ld records, medians of %d alternating rounds\n",
                    records, rounds);
        std::printf("%-36s %10s %10s %7s %16s %16s\n", "case", "engine s", "SQL s", "ratio",
                    "engine fsync/MB", "SQL fsync/MB");
        int number = 0;
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        for (const Case& c : cases) {
            if (only != 0 && ++number != only) continue;
            std::vector<double> sql, engine, ratio;
            std::vector<double> sqlSyncs, sqlBytes, engineSyncs, engineBytes;
            for (int r = 0; r < rounds; ++r) {
                const Timed s = RunPlainSql(c, dir, records);
                const Timed e = RunEngine(c, dir, records);
                sql.push_back(s.Seconds);
                engine.push_back(e.Seconds);
                ratio.push_back(e.Seconds / s.Seconds);
                sqlSyncs.push_back(static_cast<double>(s.Io.Syncs));
                sqlBytes.push_back(static_cast<double>(s.Io.Bytes));
                engineSyncs.push_back(static_cast<double>(e.Io.Syncs));
                engineBytes.push_back(static_cast<double>(e.Io.Bytes));
            }
            auto io = [&](const std::vector<double>& syncs, const std::vector<double>& bytes) {
                return su::bench::IoText({static_cast<unsigned long long>(median(syncs)),
                                          static_cast<unsigned long long>(median(bytes))});
            };
            std::printf("%-36s %10.3f %10.3f %7.2f %16s %16s\n", c.Label, median(engine),
                        median(sql), median(ratio), io(engineSyncs, engineBytes).c_str(),
                        io(sqlSyncs, sqlBytes).c_str());
            std::fflush(stdout);
        }
    } catch (const su::EngineError& e) {
        std::fprintf(stderr, "engine error %d: %s\n", e.Number(), e.Description().c_str());
        status = 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        status = 1;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
