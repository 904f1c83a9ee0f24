// The engine against SQLite doing the same work directly, side by side in one
// run. Prints each pair of times and their ratio with its target:
//   1. a field appended to a large table and a converted value carried into it
//      through a table-type recordset (Edit/Update per record, one transaction)
//      vs ALTER TABLE ADD COLUMN + UPDATE                          (<= 3x)
//   2. a unique index appended vs CREATE UNIQUE INDEX                (<= 1.2x)
//   3. opening a database of 300 tables and reading its TableDefs
//      vs opening it with SQLite and reading sqlite_schema         (< 5x)
//   4. peak memory of the recordset loop of 1 over N records vs over 1,000
//                                                                 (within 20 MB)
// Usage: engine_bench [--records N] [--folder DIR]

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "db/Engine.h"
#include "util/Errors.h"

namespace fs = std::filesystem;
using namespace su;
using namespace su::db;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(const std::function<void()>& work) {
    auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void SqliteExec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string text = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error("SQLite: " + text + " in " + sql);
    }
}

void SqliteFile(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open " + path);
    try {
        SqliteExec(db, sql);
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    sqlite3_close(db);
}

std::string Fill(int64_t records) {
    return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(records) +
           ") INSERT INTO Items(ID, Code, Amount) SELECT i, 'C' || i, "
           "printf('%d.%02d', i % 10000, i % 100) FROM n";
}

// The same table made by the engine (with its metadata) and by plain SQL.
void MakeEngineFile(const std::string& path, int64_t records) {
    Database db = DBEngine::CreateDatabase(path, dbLangGeneral);
    TableDef table = db.CreateTableDef("Items");
    table.Fields().Append(table.CreateField("ID", dbLong));
    table.Fields().Append(table.CreateField("Code", dbText, 20));
    table.Fields().Append(table.CreateField("Amount", dbText, 20));
    Index key = table.CreateIndex("PrimaryKey");
    key.SetPrimary(true);
    key.SetUnique(true);
    key.SetRequired(true);
    key.Fields().Append(key.CreateField("ID"));
    table.Indexes().Append(key);
    db.TableDefs().Append(table);
    db.Execute(Fill(records));
    db.Close();
}

void MakeSqliteFile(const std::string& path, int64_t records) {
    SqliteFile(path,
               "CREATE TABLE Items(ID INTEGER NOT NULL, Code VARCHAR(20), Amount VARCHAR(20));"
               "CREATE UNIQUE INDEX PrimaryKey ON Items(ID);" +
                   Fill(records));
}

void Fresh(const std::string& from, const std::string& to) {
    fs::remove(to);
    fs::copy_file(from, to);
}

// The recordset loop: a new Double field filled from the text field.
void EngineConvert(const std::string& path) {
    Database db = DBEngine::OpenDatabase(path, true, false);
    TableDef table = db.TableDefs()["Items"];
    table.Fields().Append(table.CreateField("Value", dbDouble));
    DBEngine::BeginTrans();
    Recordset rs = table.OpenRecordset(dbOpenTable);
    Fields fields = rs.Fields();
    Field source = fields["Amount"];
    Field target = fields["Value"];
    while (!rs.Eof()) {
        rs.Edit();
        target.SetValue(source.Value());
        rs.Update();
        rs.MoveNext();
    }
    rs.Close();
    DBEngine::CommitTrans();
    db.Close();
}

void SqliteConvert(const std::string& path) {
    SqliteFile(path,
               "ALTER TABLE Items ADD COLUMN Value DOUBLE;"
               "UPDATE Items SET Value = CAST(Amount AS REAL);");
}

void EngineUniqueIndex(const std::string& path) {
    Database db = DBEngine::OpenDatabase(path, true, false);
    TableDef table = db.TableDefs()["Items"];
    Index index = table.CreateIndex("ByCode");
    index.SetUnique(true);
    index.Fields().Append(index.CreateField("Code"));
    table.Indexes().Append(index);
    db.Close();
}

void SqliteUniqueIndex(const std::string& path) {
    SqliteFile(path, "CREATE UNIQUE INDEX ByCode ON Items(Code);");
}

void MakeManyTables(const std::string& path, const std::string& plainPath, int tables) {
    Database db = DBEngine::CreateDatabase(path, dbLangGeneral);
    std::string sql;
    for (int t = 0; t < tables; ++t) {
        std::string name = "Table" + std::to_string(1000 + t);
        TableDef table = db.CreateTableDef(name);
        table.Fields().Append(table.CreateField("ID", dbLong));
        table.Fields().Append(table.CreateField("Name", dbText, 50));
        table.Fields().Append(table.CreateField("Born", dbDate));
        table.Fields().Append(table.CreateField("Amount", dbCurrency));
        table.Fields().Append(table.CreateField("Note", dbMemo));
        Index key = table.CreateIndex("PrimaryKey");
        key.SetPrimary(true);
        key.SetUnique(true);
        key.Fields().Append(key.CreateField("ID"));
        table.Indexes().Append(key);
        db.TableDefs().Append(table);
        sql += "CREATE TABLE " + name +
               "(ID INTEGER NOT NULL, Name VARCHAR(50), Born DATETIME, Amount CURRENCY, Note "
               "TEXT); CREATE UNIQUE INDEX " +
               name + "_PrimaryKey ON " + name + "(ID);";
    }
    db.Close();
    SqliteFile(plainPath, sql);
}

size_t EngineReadTableDefs(const std::string& path) {
    Database db = DBEngine::OpenDatabase(path, false, true);
    TableDefs tables = db.TableDefs();
    size_t names = 0;
    for (int i = 0; i < tables.Count(); ++i) names += tables[i].Name().size();
    db.Close();
    return names;
}

size_t SqliteReadSchema(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT type, name, tbl_name, sql FROM sqlite_schema", -1, &stmt,
                       nullptr);
    size_t names = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) names += sqlite3_column_bytes(stmt, 1);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return names;
}

int64_t StatusKb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::stoll(line.substr(std::string(key).size()));
    }
    return -1;
}

// The peak resident memory the loop adds, in KB, measured in a child process
// so that nothing else of this run counts: the peak is reset just before it.
int64_t LoopPeakKb(const std::string& path) {
    int pipeFd[2];
    if (pipe(pipeFd) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeFd[0]);
        int64_t added = -1;
        try {
            Database db = DBEngine::OpenDatabase(path, true, false);
            TableDef table = db.TableDefs()["Items"];
            table.Fields().Append(table.CreateField("Value", dbDouble));
            std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak (VmHWM)
            int64_t base = StatusKb("VmRSS:");
            DBEngine::BeginTrans();
            Recordset rs = table.OpenRecordset(dbOpenTable);
            Fields fields = rs.Fields();
            Field source = fields["Amount"];
            Field target = fields["Value"];
            while (!rs.Eof()) {
                rs.Edit();
                target.SetValue(source.Value());
                rs.Update();
                rs.MoveNext();
            }
            rs.Close();
            DBEngine::CommitTrans();
            added = StatusKb("VmHWM:") - base;
            db.Close();
        } catch (const std::exception& e) {
            std::cerr << "loop: " << e.what() << "\n";
        }
        [[maybe_unused]] auto n = write(pipeFd[1], &added, sizeof added);
        _exit(0);
    }
    close(pipeFd[1]);
    int64_t added = -1;
    if (read(pipeFd[0], &added, sizeof added) != sizeof added) added = -1;
    close(pipeFd[0]);
    waitpid(pid, nullptr, 0);
    return added;
}

void Report(const std::string& what, double engine, double sqlite, double target,
            const char* relation) {
    double ratio = sqlite > 0 ? engine / sqlite : 0;
    bool met = std::string(relation) == "<=" ? ratio <= target : ratio < target;
    std::printf("%-58s engine %8.3f s  SQLite %8.3f s  ratio %5.2f  (target %s %.1f) %s\n",
                what.c_str(), engine, sqlite, ratio, relation, target, met ? "met" : "MISSED");
    std::fflush(stdout);
}

double Best(int runs, const std::function<double()>& once) {
    double best = 1e100;
    for (int i = 0; i < runs; ++i) best = std::min(best, once());
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    int64_t records = 1000000;
    fs::path folder = fs::temp_directory_path();
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--records" && i + 1 < argc) {
            records = std::max<int64_t>(1000, std::atoll(argv[++i]));
        } else if (arg == "--folder" && i + 1 < argc) {
            folder = argv[++i];
        } else {
            std::cerr << "usage: engine_bench [--records N] [--folder DIR]\n";
            return 2;
        }
    }
    folder /= "engine_bench_" + std::to_string(getpid());
    fs::create_directories(folder);
    auto file = [&](const char* name) { return (folder / name).string(); };

    int status = 0;
    try {
        std::printf("records: %lld, files in %s\n", static_cast<long long>(records),
                    folder.c_str());
        const std::string engineBase = file("ENGINE.MDB");
        const std::string sqliteBase = file("PLAIN.db");
        const std::string engineWork = file("WORK.MDB");
        const std::string sqliteWork = file("WORK.db");
        double made = Seconds([&] { MakeEngineFile(engineBase, records); });
        double plainMade = Seconds([&] { MakeSqliteFile(sqliteBase, records); });
        std::printf("%-58s engine %8.3f s  SQLite %8.3f s\n", "(setup) table filled by SQL", made,
                    plainMade);

        // Alternate the two sides so neither gets a warmer cache.
        const int runs = records >= 500000 ? 2 : 3;
        double engineConvert = 1e100, sqliteConvert = 1e100;
        double engineIndex = 1e100, sqliteIndex = 1e100;
        for (int r = 0; r < runs; ++r) {
            Fresh(sqliteBase, sqliteWork);
            sqliteConvert = std::min(sqliteConvert, Seconds([&] { SqliteConvert(sqliteWork); }));
            Fresh(engineBase, engineWork);
            engineConvert = std::min(engineConvert, Seconds([&] { EngineConvert(engineWork); }));
            Fresh(sqliteBase, sqliteWork);
            sqliteIndex = std::min(sqliteIndex, Seconds([&] { SqliteUniqueIndex(sqliteWork); }));
            Fresh(engineBase, engineWork);
            engineIndex = std::min(engineIndex, Seconds([&] { EngineUniqueIndex(engineWork); }));
        }
        Report("field appended + converted value (recordset vs UPDATE)", engineConvert,
               sqliteConvert, 3.0, "<=");
        Report("unique index appended vs CREATE UNIQUE INDEX", engineIndex, sqliteIndex, 1.2, "<=");

        const std::string many = file("MANY.MDB");
        const std::string manyPlain = file("MANY.db");
        MakeManyTables(many, manyPlain, 300);
        const int reads = 20;
        double engineOpen =
            Best(reads, [&] { return Seconds([&] { EngineReadTableDefs(many); }); });
        double sqliteOpen =
            Best(reads, [&] { return Seconds([&] { SqliteReadSchema(manyPlain); }); });
        double sqliteOpenSame =
            Best(reads, [&] { return Seconds([&] { SqliteReadSchema(many); }); });
        Report("open 300 tables + TableDefs vs sqlite_schema", engineOpen, sqliteOpen, 5.0, "<");
        Report("  (the same file's sqlite_schema, metadata tables included)", engineOpen,
               sqliteOpenSame, 5.0, "<");

        const std::string small = file("SMALL.MDB");
        MakeEngineFile(small, 1000);
        Fresh(small, engineWork);
        int64_t smallPeak = LoopPeakKb(engineWork);
        Fresh(engineBase, engineWork);
        int64_t largePeak = LoopPeakKb(engineWork);
        int64_t difference = largePeak - smallPeak;
        std::printf(
            "%-58s %lld records %8.1f MB  1000 records %8.1f MB  difference %6.1f MB "
            "(target <= 20) %s\n",
            "peak memory added by the recordset loop", static_cast<long long>(records),
            largePeak / 1024.0, smallPeak / 1024.0, difference / 1024.0,
            largePeak >= 0 && smallPeak >= 0 && difference <= 20 * 1024 ? "met" : "MISSED");
    } catch (const EngineError& e) {
        std::cerr << "engine error " << e.Number() << ": " << e.Description() << "\n";
        status = 1;
    } catch (const std::exception& e) {
        std::cerr << "failed: " << e.what() << "\n";
        status = 1;
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return status;
}
