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
// The SQLite side works on a copy of the engine's own file (same declared
// types and collations, so the same comparisons); lines marked "reference"
// show a plain SQLite file and SQLite driven record by record through its C
// API, to tell the engine's own cost from what the work costs in SQLite.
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

#include "bench/BenchSupport.h"
#include "db/Engine.h"
#include "util/Errors.h"

namespace fs = std::filesystem;
using namespace su;
using namespace su::db;
using Clock = std::chrono::steady_clock;

namespace {

// Wall-clock seconds of one call of work, taken from the steady clock so that an adjustment of the
// system time cannot shift the result. An exception from work passes straight through, and no time
// is returned.
double Seconds(const std::function<void()>& work) {
    auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs one or more statements separated by semicolons; SQLite stops at the first that fails, and
// the failure becomes an exception carrying the whole SQL text. The message is copied into a
// string before sqlite3_free, because the buffer is gone after that call.
void SqliteExec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string text = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error("SQLite: " + text + " in " + sql);
    }
}

// Opening and closing belong to the time a caller measures around this, just as the engine's
// functions open and close their database inside the measured call.
void SqliteFile(const std::string& path, const std::string& sql) {
    sqlite3* db = su::bench::OpenPlain(path.c_str());
    try {
        SqliteExec(db, sql);
    } catch (...) {
        // Without this close the connection would stay open, and hold its file, while the
        // exception travels up to main.
        sqlite3_close(db);
        throw;
    }
    sqlite3_close(db);
}

// The recursive counter gives i = 1 to records, and one INSERT takes all rows, so the fill is a
// single transaction. Amount is text on purpose, for the conversions to have something to parse:
// record 12345 gets Code C12345 and Amount 2345.45, from 12345 % 10000 = 2345 and 12345 % 100 =
// 45.
std::string Fill(int64_t records) {
    return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(records) +
           ") INSERT INTO Items(ID, Code, Amount) SELECT i, 'C' || i, "
           "printf('%d.%02d', i % 10000, i % 100) FROM n";
}

// The same table made by the engine (with its metadata) and by plain SQL.
void MakeEngineFile(const std::string& path, int64_t records) {
    // The key is part of the definition before the table is appended, and the records come last,
    // so the index is maintained during the fill. MakeSqliteFile keeps the same order, which makes
    // the two setup times comparable.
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

// Column types, lengths and the unique index follow MakeEngineFile, with NOT NULL standing for the
// required key. The index has to come before the INSERT here too, or this side would build it in
// one pass instead of row by row.
void MakeSqliteFile(const std::string& path, int64_t records) {
    SqliteFile(path,
               "CREATE TABLE Items(ID INTEGER NOT NULL, Code VARCHAR(20), Amount VARCHAR(20));"
               "CREATE UNIQUE INDEX PrimaryKey ON Items(ID);" +
                   Fill(records));
}

// Each conversion adds a column Value and each index run adds ByCode, which can be done once per
// file, so a measured run needs a new copy. The old target is removed first because copy_file
// without options refuses a target that exists; removing a file that is not there is no error.
void Fresh(const std::string& from, const std::string& to) {
    fs::remove(to);
    fs::copy_file(from, to);
}

// The recordset loop: a new Double field filled from the text field.
void EngineConvert(const std::string& path) {
    Database db = DBEngine::OpenDatabase(path, true, false);
    TableDef table = db.TableDefs()["Items"];
    // The field goes in before BeginTrans and before the recordset is opened, so the recordset's
    // fields include Value and the transaction covers the record loop alone.
    table.Fields().Append(table.CreateField("Value", dbDouble));
    // One transaction around the whole loop is the counterpart of the single UPDATE in
    // SqliteConvert, which SQLite also commits once.
    DBEngine::BeginTrans();
    Recordset rs = table.OpenRecordset(dbOpenTable);
    Fields fields = rs.Fields();
    // Both fields are looked up by name once, outside the loop. They stand for the current record,
    // so after MoveNext the same two objects read and write the next one.
    Field source = fields["Amount"];
    Field target = fields["Value"];
    while (!rs.Eof()) {
        rs.Edit();
        // Text is assigned to a Double field as it is: turning "2345.45" into 2345.45 is left to
        // the engine and is part of the measured cost. SqliteConvert does the same step with CAST.
        target.SetValue(source.Value());
        rs.Update();
        rs.MoveNext();
    }
    rs.Close();
    DBEngine::CommitTrans();
    db.Close();
}

// No BEGIN here: the ALTER and the UPDATE each commit by themselves. The path may be a copy of the
// engine's file or of the plain one, since both have the table Items with a text Amount.
void SqliteConvert(const std::string& path) {
    SqliteFile(path,
               "ALTER TABLE Items ADD COLUMN Value DOUBLE;"
               "UPDATE Items SET Value = CAST(Amount AS REAL);");
}

// The recordset's work done by hand: one UPDATE by rowid per record.
void SqliteRowLoop(const std::string& path) {
    sqlite3* db = su::bench::OpenPlain(path.c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    // The transaction begins after the ALTER and stays open until the COMMIT below. Without it
    // each stepped UPDATE would be a transaction of its own, and the loop would mostly measure
    // commits.
    SqliteExec(db, "ALTER TABLE Items ADD COLUMN Value DOUBLE; BEGIN");
    sqlite3_stmt* select = nullptr;
    sqlite3_stmt* update = nullptr;
    // The table is read while it is being updated. That works because the UPDATE changes Value and
    // leaves the rowid alone, so the scan in rowid order meets each record once.
    sqlite3_prepare_v2(db, "SELECT rowid, Amount FROM Items ORDER BY rowid", -1, &select, nullptr);
    sqlite3_prepare_v2(db, "UPDATE Items SET Value = ?1 WHERE rowid = ?2", -1, &update, nullptr);
    while (sqlite3_step(select) == SQLITE_ROW) {
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(select, 1));
        // A NULL Amount comes back as a null pointer and is written as 0. The text belongs to the
        // select statement and is valid until its next step, so it is parsed at once.
        sqlite3_bind_double(update, 1, text ? std::strtod(text, nullptr) : 0.0);
        sqlite3_bind_int64(update, 2, sqlite3_column_int64(select, 0));
        sqlite3_step(update);
        // A statement that has been stepped must be reset before new values can be bound; the
        // bindings themselves survive the reset and are overwritten in the next turn.
        sqlite3_reset(update);
    }
    sqlite3_finalize(select);
    sqlite3_finalize(update);
    SqliteExec(db, "COMMIT");
    sqlite3_close(db);
}

// Code holds C1, C2 and so on without repetition, so the unique index can be built. Its field is
// added before the index is appended to the table, since appending is what hands the finished
// definition over.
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

// Makes the same empty tables twice, in an engine file and in a plain SQLite file. Numbering from
// 1000 gives Table1000 to Table1299 for 300 tables, names of equal length. The plain SQL is
// gathered in one string during the loop and run after the engine's file is closed.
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
        sql += "CREATE TABLE " + name;
        sql +=
            "(ID INTEGER NOT NULL, Name VARCHAR(50), Born DATETIME, Amount CURRENCY, Note TEXT);";
        // Index names share one namespace in a SQLite database, so the table's name goes in front:
        // Table1000_PrimaryKey, Table1001_PrimaryKey. On the engine's side the same index name is
        // given to each table.
        sql += "CREATE UNIQUE INDEX " + name;
        sql += "_PrimaryKey ON " + name;
        sql += "(ID);";
    }
    db.Close();
    SqliteFile(plainPath, sql);
}

// Open, walk and close are all inside the measured call. The walk asks each TableDef for its name;
// the 300 names from MakeManyTables alone add up to 300 * 9 = 2700 characters.
size_t EngineReadTableDefs(const std::string& path) {
    Database db = DBEngine::OpenDatabase(path, false, true);
    TableDefs tables = db.TableDefs();
    size_t names = 0;
    for (int i = 0; i < tables.Count(); ++i) names += tables[i].Name().size();
    db.Close();
    return names;
}

// The counterpart of EngineReadTableDefs, run on the engine's file and on the plain one. SQLite
// has to read and parse the schema before it can prepare the statement, so that work is in the
// time as well.
size_t SqliteReadSchema(const std::string& path) {
    sqlite3* db = su::bench::OpenPlain(path.c_str(), SQLITE_OPEN_READONLY);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT type, name, tbl_name, sql FROM sqlite_schema", -1, &stmt,
                       nullptr);
    size_t names = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) names += sqlite3_column_bytes(stmt, 1);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return names;
}

// Finds the line that starts with key and reads the number after it: "VmRSS:     5120 kB" gives
// 5120, as stoll skips the blanks and stops at the unit. The result is -1 when no line matches or
// the file cannot be opened, which is also the unset value in Peak.
int64_t StatusKb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::stoll(line.substr(std::string(key).size()));
    }
    return -1;
}

struct Peak {
    int64_t before = -1;  // resident KB when the loop starts
    int64_t peak = -1;    // highest resident KB during the loop
};

// The loop's peak resident memory, measured in a child process so that
// nothing else of this run counts: the peak is reset just before the loop.
Peak LoopPeak(const std::string& path) {
    int pipeFd[2];
    if (pipe(pipeFd) != 0) return Peak();
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeFd[0]);
        Peak result;
        // Exceptions are caught inside the child, so it cannot unwind into main and go on with the
        // parent's work. After an exception in the loop peak is still -1, and the result is sent
        // all the same.
        try {
            Database db = DBEngine::OpenDatabase(path, true, false);
            TableDef table = db.TableDefs()["Items"];
            table.Fields().Append(table.CreateField("Value", dbDouble));
            std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak (VmHWM)
            // Read after the reset and before the recordset exists, so that the memory of opening
            // the database and adding the field counts as the start and not as the loop's growth.
            result.before = StatusKb("VmRSS:");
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
            // Taken after the commit, so memory needed for committing counts, and before the
            // database is closed.
            result.peak = StatusKb("VmHWM:");
            db.Close();
        } catch (const std::exception& e) {
            std::cerr << "loop: " << e.what() << "\n";
        }
        // Peak is two plain 64-bit numbers, and both ends are the same program, so its bytes can
        // go through the pipe as they are. At 16 bytes it fits in one write and one read.
        [[maybe_unused]] auto n = write(pipeFd[1], &result, sizeof result);
        // _exit skips the exit handlers and the flushing of stdio buffers inherited from the
        // parent, which could otherwise print the parent's pending output a second time.
        _exit(0);
    }
    // The parent has to give up its own write end: if the child died without writing, read would
    // wait forever on a pipe that still has a writer. With it closed read returns 0, and the short
    // read becomes an empty Peak.
    close(pipeFd[1]);
    Peak result;
    if (read(pipeFd[0], &result, sizeof result) != sizeof result) result = Peak();
    close(pipeFd[0]);
    // Waiting reaps the child and also makes sure it is done with the work file before main
    // replaces that file with the next copy.
    waitpid(pid, nullptr, 0);
    return result;
}

// "<=" accepts a ratio equal to the target; another relation is taken as strictly less. So 1.5 s
// against 0.5 s, ratio 3.00, meets "<=" 3.0 but would miss "<" 3.0. A missed target is printed and
// does not change the exit status.
void Report(const std::string& what, double engine, double sqlite, double target,
            const char* relation) {
    double ratio = sqlite > 0 ? engine / sqlite : 0;
    bool met = std::string(relation) == "<=" ? ratio <= target : ratio < target;
    std::printf("%-62s engine %8.3f s  SQLite %8.3f s  ratio %5.2f  (target %s %.1f) %s\n",
                what.c_str(), engine, sqlite, ratio, relation, target, met ? "met" : "MISSED");
    std::fflush(stdout);
}

// A line for understanding, without a target: two times and their ratio.
void Reference(const std::string& what, double first, double second) {
    std::printf("  %-60s %8.3f s  vs %8.3f s  ratio %5.2f\n", what.c_str(), first, second,
                second > 0 ? first / second : 0);
    std::fflush(stdout);
}

// The shortest time is kept, since other work on the machine can lengthen a run but not shorten
// it. The start value of 1e100 gives way to the first real time.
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
            // Fewer than 1000 records are raised to 1000, the size of the small table in the
            // memory comparison. Text that is not a number reads as 0 and so becomes 1000 too.
            records = std::max<int64_t>(1000, std::atoll(argv[++i]));
        } else if (arg == "--folder" && i + 1 < argc) {
            folder = argv[++i];
        } else {
            std::cerr << "usage: engine_bench [--records N] [--folder DIR]\n";
            return 2;
        }
    }
    // The process id keeps simultaneous runs apart, and the subfolder means that the removal at
    // the end does not touch other contents of the folder given by the user.
    folder /= "engine_bench_" + std::to_string(getpid());
    fs::create_directories(folder);
    auto file = [&](const char* name) { return (folder / name).string(); };

    int status = 0;
    try {
        std::printf("records: %lld, files in %s\n", static_cast<long long>(records),
                    folder.c_str());
        const std::string engineBase = file("ENGINE.MDB");
        const std::string plainBase = file("PLAIN.db");
        const std::string engineWork = file("WORK.MDB");
        const std::string sqliteWork = file("WORK.db");
        double made = Seconds([&] { MakeEngineFile(engineBase, records); });
        double plainMade = Seconds([&] { MakeSqliteFile(plainBase, records); });
        std::printf("%-62s engine %8.3f s  SQLite %8.3f s\n", "(setup) table filled by SQL", made,
                    plainMade);

        // Alternate the sides so neither gets a warmer cache; best of the runs.
        const int runs = records >= 500000 ? 2 : 3;
        double engineConvert = 1e100, sqliteConvert = 1e100, rowLoop = 1e100, plainConvert = 1e100;
        double engineIndex = 1e100, sqliteIndex = 1e100, plainIndex = 1e100;
        auto best = [](double& slot, double value) { slot = std::min(slot, value); };
        for (int r = 0; r < runs; ++r) {
            // Each work gets its copy immediately before it and outside Seconds, so copying is not
            // in the times. Copies from engineBase feed the compared pair; those from plainBase
            // feed the reference lines.
            Fresh(engineBase, sqliteWork);
            best(sqliteConvert, Seconds([&] { SqliteConvert(sqliteWork); }));
            Fresh(engineBase, engineWork);
            best(engineConvert, Seconds([&] { EngineConvert(engineWork); }));
            Fresh(engineBase, sqliteWork);
            best(rowLoop, Seconds([&] { SqliteRowLoop(sqliteWork); }));
            Fresh(plainBase, sqliteWork);
            best(plainConvert, Seconds([&] { SqliteConvert(sqliteWork); }));
            Fresh(engineBase, sqliteWork);
            best(sqliteIndex, Seconds([&] { SqliteUniqueIndex(sqliteWork); }));
            Fresh(engineBase, engineWork);
            best(engineIndex, Seconds([&] { EngineUniqueIndex(engineWork); }));
            Fresh(plainBase, sqliteWork);
            best(plainIndex, Seconds([&] { SqliteUniqueIndex(sqliteWork); }));
        }
        Report("field appended + converted value: recordset vs ADD+UPDATE", engineConvert,
               sqliteConvert, 3.0, "<=");
        Reference("reference: SQLite record by record vs ADD+UPDATE", rowLoop, sqliteConvert);
        Reference("reference: recordset vs SQLite record by record", engineConvert, rowLoop);
        Reference("reference: recordset vs ADD+UPDATE on a plain SQLite file", engineConvert,
                  plainConvert);
        Report("unique index appended vs CREATE UNIQUE INDEX", engineIndex, sqliteIndex, 1.2, "<=");
        Reference("reference: vs CREATE UNIQUE INDEX on a plain SQLite file", engineIndex,
                  plainIndex);

        const std::string many = file("MANY.MDB");
        const std::string manyPlain = file("MANY.db");
        MakeManyTables(many, manyPlain, 300);
        const int reads = 20;
        // These runs only read, so one pair of files serves all 20 repetitions and no new copies
        // are needed.
        double engineOpen =
            Best(reads, [&] { return Seconds([&] { EngineReadTableDefs(many); }); });
        double sqliteOpen = Best(reads, [&] { return Seconds([&] { SqliteReadSchema(many); }); });
        double plainOpen =
            Best(reads, [&] { return Seconds([&] { SqliteReadSchema(manyPlain); }); });
        Report("open 300 tables + TableDefs vs open + sqlite_schema", engineOpen, sqliteOpen, 5.0,
               "<");
        Reference("reference: vs sqlite_schema of a plain SQLite file", engineOpen, plainOpen);

        const std::string small = file("SMALL.MDB");
        MakeEngineFile(small, 1000);
        // LoopPeak adds the field Value to the file it is given, so it works on a copy, as the
        // timed conversions do.
        Fresh(small, engineWork);
        Peak smallLoop = LoopPeak(engineWork);
        Fresh(engineBase, engineWork);
        Peak largeLoop = LoopPeak(engineWork);
        // A peak of -1 means the child delivered no measurement; the line then says MISSED
        // whatever the difference of the two numbers happens to be.
        bool measured = smallLoop.peak >= 0 && largeLoop.peak >= 0;
        // Both peaks are in KB: 52480 against 40960 is 11520 KB, or 11.25 MB, within the 20 MB
        // allowed.
        double difference = (largeLoop.peak - smallLoop.peak) / 1024.0;
        std::printf(
            "%-62s %lld records %6.1f MB (%6.1f at start)  1000 records %6.1f MB (%6.1f at "
            "start)  difference %5.1f MB (target <= 20) %s\n",
            "peak memory of the recordset loop", static_cast<long long>(records),
            largeLoop.peak / 1024.0, largeLoop.before / 1024.0, smallLoop.peak / 1024.0,
            smallLoop.before / 1024.0, difference, measured && difference <= 20 ? "met" : "MISSED");
    } catch (const EngineError& e) {
        std::cerr << "engine error " << e.Number() << ": " << e.Description() << "\n";
        status = 1;
    } catch (const std::exception& e) {
        std::cerr << "failed: " << e.what() << "\n";
        status = 1;
    }
    // The error_code form does not throw, which matters outside the try block: a folder that
    // cannot be removed leaves the status as it is. This also runs after a failure.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return status;
}
