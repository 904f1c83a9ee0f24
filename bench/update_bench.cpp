// A whole unattended update (backup and repair on) of a large working
// database against the floor: the same changes written by hand for SQLite on
// a plain copy of the same file (the backup's file copy, one VACUUM INTO per
// compaction, and the minimal ALTER, UPDATE, DELETE, CREATE INDEX and CREATE
// TABLE statements). The working database is the sample product's release 2.4
// (40 tables) with every generated table scaled so that the largest,
// OrderItems, holds the number of records asked for. The update runs in the
// real executable; its peak memory is the child process's.
//
//   update_bench [--records N] [--rounds R] [--exe PATH] [--base PATH] [--second-run]
//   update_bench --prepare N DIR
//     without --records: 100000 and 1000000 records, to show how time grows;
//     N is at least 60000 (the sample's own size). R rounds per size (5 when
//     not given), the floor and the update alternating which goes first; the
//     medians are printed, with the fsync calls and megabytes written of each
//     side (through the preloaded su_iocount). --base runs a second
//     executable in every round too (another build, side by side in one run)
//     and prints its medians. --second-run starts every side with the backup
//     of an earlier run beside the file (as every run after the first finds
//     it), which the backup then replaces. --prepare writes the files of one size into DIR
//     (template, working database, plain copy, TARVIS.INI) and leaves them,
//     for tracing a run by hand.

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/DatabaseDescription.h"
#include "app/SampleProduct.h"
#include "bench/BenchSupport.h"
#include "util/Errors.h"

namespace {

namespace fs = std::filesystem;
using su::bench::Clock;
using su::bench::Exec;
using su::bench::Seconds;

// Binary mode keeps the bytes as they are in the file. A file that cannot be opened is an
// exception, so a missing sample source ends the run instead of building an empty database.
std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Release 2.4 with every generate count times records / 60000 (OrderItems).
std::string ScaledRelease(const std::string& text, long records) {
    // At 100000 records the scale is 1.667, so a line with "generate 300" becomes "generate 500".
    // The result is rounded and kept at 1 or more, so that no generated table becomes empty.
    const double scale = static_cast<double>(records) / 60000.0;
    std::string out;
    std::istringstream in(text);
    std::string line;
    // Static, so the pattern is compiled once. Its three groups are the text before the count, the
    // count, and the rest of the line; the first and last are put back unchanged, so indentation
    // and anything after the number survive.
    static const std::regex generate(R"(^(\s*generate )(\d+)(.*)$)");
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_match(line, m, generate)) {
            const long n = std::max(1L, std::lround(std::stod(m[2]) * scale));
            line = m[1].str() + std::to_string(n) + m[3].str();
        }
        out += line + "\n";
    }
    return out;
}

sqlite3* Open(const fs::path& file) {
    sqlite3* db = su::bench::OpenPlain(file.c_str());
    return db;
}

// A plain SQLite file with the working database's tables, indexes and data:
// no engine metadata, no triggers, no views.
void MakePlainCopy(const fs::path& work, const fs::path& plain) {
    // VACUUM INTO writes a complete copy to a new file and leaves the working database unchanged;
    // the drops then happen in the copy. The target must not exist yet, or be empty, for SQLite to
    // accept it.
    sqlite3* db = Open(work);
    Exec(db, "VACUUM INTO '" + plain.string() + "'");
    sqlite3_close(db);
    db = Open(plain);
    // The statements are collected first and run after the query is finalized, because SQLite
    // refuses to drop a table while a SELECT is still active on the same connection. IF EXISTS is
    // needed since dropping a table takes its triggers with it, and such a trigger may come later
    // in the list.
    std::vector<std::string> drops;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT type, name FROM sqlite_master WHERE type IN ('trigger', 'view') OR "
                       "(type = 'table' AND name LIKE 'MSys%')",
                       -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
        drops.push_back(
            "DROP " + std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) +
            " IF EXISTS \"" + reinterpret_cast<const char*>(sqlite3_column_text(st, 1)) + "\"");
    sqlite3_finalize(st);
    for (const std::string& d : drops) Exec(db, d);
    // Dropping leaves free pages in the file. Compacting again removes them, so the floor does not
    // copy and read space that held the engine's metadata.
    Exec(db, "VACUUM");
    sqlite3_close(db);
}

// The replacement of a column by hand: add, fill with the conversion, drop,
// rename.
std::string Replace(const std::string& table, const std::string& column, const std::string& type,
                    const std::string& conversion) {
    // The temporary name, such as "~NEW~Phone", is quoted because of the tildes. The new column is
    // added at the end of the table and stays there after the rename, so the column order changes.
    // SQLite refuses to drop a column that an index uses, so this suits unindexed columns; a NOT
    // NULL type needs a default other than NULL for the ADD COLUMN.
    const std::string temp = "\"~NEW~" + column + "\"";
    return "ALTER TABLE " + table + " ADD COLUMN " + temp + " " + type + "; UPDATE " + table +
           " SET " + temp + " = " + conversion + "; ALTER TABLE " + table + " DROP COLUMN " +
           column + "; ALTER TABLE " + table + " RENAME COLUMN " + temp + " TO " + column + ";";
}

// The same changes as the update, by hand, with the file work the update does.
struct FloorTimes {
    // Copy and Compactions are parts of Total, and main takes what is left over as the time of the
    // statements. Compactions sums three runs, while Steps lists each one in its place.
    double Total = 0, Copy = 0, Compactions = 0;
    // copy, compaction, stage 1, compaction, stage 2, compaction
    std::vector<double> Steps;
};

// Changes the file it is given and leaves PLAIN.MD~ beside it, so each round needs a new copy. The
// order is backup, compaction, stage 1, compaction, stage 2, compaction, and each step appends its
// time to Steps in that order.
FloorTimes RunFloor(const fs::path& plain) {
    const fs::path dir = plain.parent_path();
    FloorTimes times;
    const auto start = Clock::now();
    // Overwriting is allowed because with --second-run an earlier PLAIN.MD~ is already there.
    fs::copy_file(plain, dir / "PLAIN.MD~", fs::copy_options::overwrite_existing);  // backup
    times.Copy = Seconds(start);
    times.Steps.push_back(times.Copy);
    // Writes a compacted copy beside the file and renames it over the original. A leftover of the
    // temporary file is removed first, because VACUUM INTO does not write into an existing file
    // with content.
    auto compact = [&] {
        const auto begun = Clock::now();
        sqlite3* db = Open(plain);
        fs::remove(dir / "~PLAIN.MDB");
        Exec(db, "VACUUM INTO '" + (dir / "~PLAIN.MDB").string() + "'");
        // The connection is closed before the rename, so none stays attached to the file being
        // replaced; the next Open finds the compacted one under the old name.
        sqlite3_close(db);
        fs::rename(dir / "~PLAIN.MDB", plain);
        times.Compactions += Seconds(begun);
        times.Steps.push_back(Seconds(begun));
    };
    compact();  // before the update
    auto stage = Clock::now();
    // Opening, the single transaction and closing are all in the stage's time. The compaction that
    // follows opens the file itself, so this connection has to be closed before it.
    sqlite3* db = Open(plain);
    // Stage 1: old relations (none to delete by hand), old table and field.
    Exec(db, "BEGIN; DROP TABLE OldPrices; ALTER TABLE Clients DROP COLUMN Fax; COMMIT;");
    sqlite3_close(db);
    times.Steps.push_back(Seconds(stage));
    compact();  // between the stages
    // The order inside the stage's transaction matters. Repeated Articles must go before the
    // unique index on them can be created; empty ones stay, since a SQLite unique index allows
    // several NULLs. The OrderItems delete comes after that, so that it also takes items whose
    // product was just removed as a duplicate.
    stage = Clock::now();
    // The Status conversion looks at the first character: '3' becomes 3, while 'new' or an empty
    // text becomes 0. A NULL fails the GLOB test as well and falls to the ELSE, giving 0.
    db = Open(plain);
    // Stage 2: fields, keys, new tables, relations' checks and indexes.
    Exec(db, "BEGIN;" + Replace("Clients", "Phone", "VARCHAR(20)", "substr(Phone, 1, 20)") +
                 Replace("Orders", "Status", "SMALLINT",
                         "CASE WHEN Status GLOB '[0-9]*' THEN CAST(Status AS INTEGER) ELSE 0 END") +
                 Replace("Payments", "Amount", "CURRENCY NOT NULL DEFAULT 0", "round(Amount, 4)") +
                 "DELETE FROM Products WHERE Article IS NOT NULL AND rowid NOT IN "
                 "(SELECT min(rowid) FROM Products WHERE Article IS NOT NULL GROUP BY Article);"
                 "CREATE UNIQUE INDEX \"Products.ByArticle\" ON Products (Article);"
                 "DROP INDEX \"Orders.ByPlaced\"; CREATE INDEX \"Orders.ByPlaced\" ON Orders "
                 "(Placed DESC);"
                 "CREATE TABLE Barcodes (Code VARCHAR(13) NOT NULL PRIMARY KEY, ProductID INTEGER);"
                 "CREATE TABLE Holidays (Day DATETIME NOT NULL PRIMARY KEY, Name VARCHAR(80));"
                 "CREATE TABLE Journal (ID INTEGER NOT NULL PRIMARY KEY, Created DATETIME, Text "
                 "TEXT);"
                 "DELETE FROM OrderItems WHERE ProductID IS NOT NULL AND ProductID NOT IN "
                 "(SELECT ID FROM Products);"
                 "CREATE INDEX \"OrderItems.ProductsOrderItems\" ON OrderItems (ProductID);"
                 "SELECT count(*) FROM Orders WHERE ClientID IS NOT NULL AND ClientID NOT IN "
                 "(SELECT ID FROM Clients);"
                 "INSERT INTO Regions (ID, Name, Code) VALUES (16, 'a', '74'), (17, 'b', '55'), "
                 "(18, 'c', '24'), (19, 'd', '64'), (20, 'e', '72');"
                 "UPDATE Settings SET Value = '2.5' WHERE Name = 'Version'; COMMIT;");
    sqlite3_close(db);
    times.Steps.push_back(Seconds(stage));
    compact();  // the final one
    times.Total = Seconds(start);
    return times;
}

// Goes up from the bench's own path, so it does not depend on the current directory:
// build/bench/update_bench leads to build/app/structupdate. Option --exe replaces it.
fs::path DefaultExecutable() {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    return self.parent_path().parent_path() / "app" / "structupdate";
}

// Status is the child's exit code, or -1 when it did not end by a normal exit, for instance after
// a signal. Stages begins with "start", the time before the first line of output.
struct UpdateResult {
    double Seconds = 0;
    double PeakMegabytes = 0;
    int Status = -1;
    su::bench::IoCounts Io;
    // Seconds spent under each progress title, in the order met.
    std::vector<std::pair<std::string, double>> Stages;
};

// The child's counts, which the preloaded library appends when it exits.
su::bench::IoCounts ReadIoCounts(const fs::path& file) {
    // Each line holds a pair, syncs then bytes, and the pairs are summed because more than one
    // process may append its own. A file that is missing gives zeros, and reading ends at the
    // first incomplete pair.
    su::bench::IoCounts total;
    std::ifstream in(file);
    unsigned long long syncs = 0, bytes = 0;
    while (in >> syncs >> bytes) {
        total.Syncs += syncs;
        total.Bytes += bytes;
    }
    return total;
}

UpdateResult RunUpdate(const fs::path& exe, const fs::path& work, const fs::path& templ,
                       const fs::path& iniDir) {
    const fs::path counts = work.parent_path() / "io.counts";
    // The counts are appended to the file, so lines left by an earlier run would be added to this
    // one's.
    fs::remove(counts);
    int pipeFds[2];
    if (pipe(pipeFds) != 0) throw std::runtime_error("pipe");
    // The clock starts before the fork, so starting the executable is part of the update's time.
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        // Set in the child after the fork, so the bench's own environment stays as it was and each
        // run gets its own folder and counts file.
        setenv("SU_INI_DIR", iniDir.c_str(), 1);
        setenv("SU_IO_COUNTS", counts.c_str(), 1);
        // With empty input a question on the console gets end of file instead of waiting for
        // someone at the terminal. The codes 126 here and 127 after execl tell a failed start from
        // the executable's own status.
        if (std::freopen("/dev/null", "r", stdin) == nullptr) _exit(126);
        // Only the standard error stream goes into the pipe; the child's standard output stays
        // that of the bench. The two original descriptors are closed afterwards, so the pipe ends
        // when the child's copy does.
        dup2(pipeFds[1], 2);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execl(exe.c_str(), exe.c_str(), "--console", "--auto", "--work", work.c_str(), "--template",
              templ.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit leaves the handlers and stdio buffers inherited from
        // the bench alone.
        _exit(127);
    }
    // As long as the parent held a write end itself, fgets would never see the end of the output,
    // and the loop below would not finish.
    close(pipeFds[1]);
    // The console prints one line per progress title: the time between two
    // lines is the time of the first one's stage.
    UpdateResult r;
    std::ofstream log(work.parent_path() / "update.log");
    FILE* in = fdopen(pipeFds[0], "r");
    // A line of more than 4095 characters would arrive in pieces and be taken for several titles.
    char buffer[4096];
    auto last = Clock::now();
    // An arriving line closes the stage of the title before it. If A comes at 0.2 s, B at 1.5 s
    // and the output ends at 2.0 s, the result is start 0.2, A 1.3, B 0.5.
    std::string title = "start";
    while (in != nullptr && std::fgets(buffer, sizeof buffer, in) != nullptr) {
        log << buffer;
        r.Stages.emplace_back(title, Seconds(last));
        last = Clock::now();
        title = buffer;
        while (!title.empty() && (title.back() == '\n' || title.back() == '\r')) title.pop_back();
    }
    // No line follows the last title, so its stage is closed by the end of the output.
    r.Stages.emplace_back(title, Seconds(last));
    if (in != nullptr) std::fclose(in);
    int status = 0;
    rusage usage{};
    // wait4 returns the resource use of this one child, whereas the total over all children would
    // keep the largest peak of earlier runs. On Linux ru_maxrss is in KB, so 51200 becomes 50 MB.
    wait4(pid, &status, 0, &usage);
    r.Seconds = Seconds(start);
    r.PeakMegabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;
    r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Must come after the wait: the counts are written when the child exits.
    r.Io = ReadIoCounts(counts);
    return r;
}

// Takes its own copy, so sorting does not disturb the caller's order of rounds. For an even number
// it gives the upper of the two middle values, 3 for 1, 2, 3, 4. An empty list gives 0, which is
// what the base columns get without --base.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The medians of a size's rounds.
struct Row {
    long Records = 0;
    long long FileBytes = 0;
    double Update = 0, Floor = 0, Ratio = 0, PeakMegabytes = 0;
    double FloorCopy = 0, FloorCompactions = 0;
    std::vector<double> FloorSteps;
    double UpdateSyncs = 0, UpdateBytes = 0, FloorSyncs = 0, FloorBytes = 0;
    double Base = 0, BaseRatio = 0, BaseSyncs = 0;
    int Status = 0;
    std::vector<std::pair<std::string, double>> Stages;
};

// Builds the template and both pristine files once, then gives every round fresh copies, because
// each side changes its files. The folder dir is deleted at the start and at the end, so it must
// hold nothing worth keeping.
Row Measure(const fs::path& exe, const fs::path& dir, long records, int rounds,
            const fs::path& base, bool secondRun) {
    const fs::path source = su::app::SampleSourceFolder();
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path templ = dir / "SMP_KRX.MDB";
    const fs::path pristine = dir / "KRX.pristine";
    const fs::path plainPristine = dir / "PLAIN.pristine";
    su::app::BuildDatabaseFile(templ.string(), ReadText(source / "SMP_KRX.txt"));
    const auto built = Clock::now();
    // Only the working database is scaled; the template above is built from its text as it stands.
    su::app::BuildDatabaseFile(pristine.string(),
                               ScaledRelease(ReadText(source / "KRX_V3.txt"), records));
    std::fprintf(stderr, "  %ld records: working database built in %.1f s\n", records,
                 Seconds(built));
    MakePlainCopy(pristine, plainPristine);
    Row row;
    row.Records = records;
    row.FileBytes = static_cast<long long>(fs::file_size(pristine));
    std::vector<double> update, floor, ratio, peak, copy, compactions;
    std::vector<double> updateSyncs, updateBytes, floorSyncs, floorBytes;
    std::vector<std::vector<double>> stageSeconds;
    std::vector<double> baseTimes, baseRatio, baseSyncs;
    std::vector<std::vector<double>> floorSteps;
    for (int round = 0; round < rounds; ++round) {
        // Each side starts from a fresh copy; the order alternates.
        const fs::path run = dir / "run";
        // Removing the whole folder clears the backups, logs and temporary files of the round
        // before, and copy_file needs its targets to be absent.
        fs::remove_all(run);
        fs::create_directories(run);
        fs::copy_file(source / "TARVIS.INI", run / "TARVIS.INI");
        fs::copy_file(templ, run / "SMP_KRX.MDB");
        fs::copy_file(pristine, run / "KRX.MDB");
        fs::copy_file(plainPristine, run / "PLAIN.MDB");
        if (secondRun) {
            fs::copy_file(pristine, run / "KRX.MD~");
            fs::copy_file(plainPristine, run / "PLAIN.MD~");
        }
        // The base executable gets a folder of its own, because RunUpdate puts io.counts and
        // update.log beside the working database and the two runs would otherwise overwrite each
        // other's.
        if (!base.empty()) {
            fs::create_directories(run / "b");
            fs::copy_file(source / "TARVIS.INI", run / "b" / "TARVIS.INI");
            fs::copy_file(templ, run / "b" / "SMP_KRX.MDB");
            fs::copy_file(pristine, run / "b" / "KRX.MDB");
            if (secondRun) fs::copy_file(pristine, run / "b" / "KRX.MD~");
        }
        UpdateResult b;
        auto runBase = [&] {
            if (!base.empty())
                b = RunUpdate(base, run / "b" / "KRX.MDB", run / "b" / "SMP_KRX.MDB", run / "b");
        };
        FloorTimes f;
        su::bench::IoCounts floorIo;
        UpdateResult u;
        auto runFloor = [&] {
            // The floor runs inside this process, so its I/O is the difference of the process's
            // own counters before and after. The update's counts come from the file its child
            // writes.
            const su::bench::IoCounts before = su::bench::OwnIo();
            f = RunFloor(run / "PLAIN.MDB");
            floorIo = su::bench::OwnIo() - before;
        };
        auto runUpdate = [&] { u = RunUpdate(exe, run / "KRX.MDB", run / "SMP_KRX.MDB", run); };
        // Even rounds run floor, update, base and odd rounds the reverse, so that neither the
        // floor nor the base always finds the caches as the others left them. The update stays in
        // the middle.
        if (round % 2 == 0) {
            runFloor();
            runUpdate();
            runBase();
        } else {
            runBase();
            runUpdate();
            runFloor();
        }
        if (!base.empty()) {
            baseTimes.push_back(b.Seconds);
            // Compared with the floor of the same round, which ran under nearly the same
            // conditions of the machine.
            baseRatio.push_back(b.Seconds / f.Total);
            baseSyncs.push_back(static_cast<double>(b.Io.Syncs));
            std::fprintf(stderr, "  round %d: base %.2f s (status %d)\n", round + 1, b.Seconds,
                         b.Status);
        }
        // A failed round prints its log at once, since the folder is removed with the next round.
        // Its times still enter the medians, but the status is kept in the row, is not cleared by
        // later good rounds, and makes main return 1.
        if (u.Status != 0) {
            std::fprintf(stderr, "  update ended with status %d; log:\n", u.Status);
            std::ifstream log(run / "update.log");
            std::string line;
            while (std::getline(log, line)) std::fprintf(stderr, "    %s\n", line.c_str());
            row.Status = u.Status;
        }
        std::fprintf(stderr, "  round %d: update %.2f s, floor %.2f s\n", round + 1, u.Seconds,
                     f.Total);
        update.push_back(u.Seconds);
        floor.push_back(f.Total);
        ratio.push_back(u.Seconds / f.Total);
        peak.push_back(u.PeakMegabytes);
        copy.push_back(f.Copy);
        compactions.push_back(f.Compactions);
        // Turns the rounds' lists round: floorSteps[i] collects step i of each round, so that a
        // median can be taken per step.
        floorSteps.resize(f.Steps.size());
        for (size_t i = 0; i < f.Steps.size(); ++i) floorSteps[i].push_back(f.Steps[i]);
        updateSyncs.push_back(static_cast<double>(u.Io.Syncs));
        updateBytes.push_back(static_cast<double>(u.Io.Bytes));
        floorSyncs.push_back(static_cast<double>(floorIo.Syncs));
        floorBytes.push_back(static_cast<double>(floorIo.Bytes));
        // The first round supplies the titles. Stages are matched by position, so a round with a
        // different number of lines is left out; its seconds would otherwise be booked under the
        // wrong titles.
        if (row.Stages.empty()) row.Stages = u.Stages;
        if (u.Stages.size() == row.Stages.size()) {
            stageSeconds.resize(u.Stages.size());
            for (size_t i = 0; i < u.Stages.size(); ++i)
                stageSeconds[i].push_back(u.Stages[i].second);
        }
    }
    row.Update = Median(update);
    row.Floor = Median(floor);
    // The median of the rounds' ratios, not the ratio of the medians. Rounds of 10 to 5, 12 to 4
    // and 20 to 10 seconds give 2, 3 and 2, so 2.00, while the medians 12 and 5 would give 2.40.
    row.Ratio = Median(ratio);
    row.Base = Median(baseTimes);
    row.BaseRatio = Median(baseRatio);
    row.BaseSyncs = Median(baseSyncs);
    // The peak is the largest of the rounds and not a median, so a single round that needed more
    // memory shows.
    row.PeakMegabytes = *std::max_element(peak.begin(), peak.end());
    row.FloorCopy = Median(copy);
    row.FloorCompactions = Median(compactions);
    for (const auto& step : floorSteps) row.FloorSteps.push_back(Median(step));
    row.UpdateSyncs = Median(updateSyncs);
    row.UpdateBytes = Median(updateBytes);
    row.FloorSyncs = Median(floorSyncs);
    row.FloorBytes = Median(floorBytes);
    for (size_t i = 0; i < row.Stages.size() && i < stageSeconds.size(); ++i)
        row.Stages[i].second = Median(stageSeconds[i]);
    fs::remove_all(dir);
    return row;
}

}  // namespace

int main(int argc, char** argv) {
    su::bench::PreloadIoCounting(argv);
    int rounds = 5;
    // Kept in rising order: the report takes the last row as the largest size and compares the
    // first with the last for the growth line.
    std::vector<long> sizes = {100000, 1000000};
    fs::path exe = DefaultExecutable();
    fs::path baseExe;
    fs::path prepareDir;
    bool secondRun = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--records" && i + 1 < argc) {
            sizes = {std::atol(argv[++i])};
            // The sample's references hold only while no table shrinks.
            if (sizes[0] < 60000) {
                std::fprintf(stderr, "update_bench: --records takes 60000 or more\n");
                return 2;
            }
        } else if (a == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--prepare" && i + 2 < argc) {
            sizes = {std::atol(argv[++i])};
            prepareDir = argv[++i];
        } else if (a == "--base" && i + 1 < argc) {
            baseExe = argv[++i];
        } else if (a == "--exe" && i + 1 < argc) {
            exe = argv[++i];
        } else if (a == "--second-run") {
            secondRun = true;
        } else {
            std::fprintf(stderr,
                         "usage: update_bench [--records N] [--rounds R] [--exe PATH] [--base "
                         "PATH] [--second-run] | --prepare N DIR\n");
            return 2;
        }
    }
    const fs::path dir = fs::temp_directory_path() / ("update_bench_" + std::to_string(::getpid()));
    int status = 0;
    try {
        // This mode measures nothing and returns before the clean-up below. The temporary folder
        // is not created here, so there is nothing to remove, and the prepared files stay.
        if (!prepareDir.empty()) {
            const fs::path source = su::app::SampleSourceFolder();
            fs::create_directories(prepareDir);
            su::app::BuildDatabaseFile((prepareDir / "SMP_KRX.MDB").string(),
                                       ReadText(source / "SMP_KRX.txt"));
            su::app::BuildDatabaseFile((prepareDir / "KRX.pristine").string(),
                                       ScaledRelease(ReadText(source / "KRX_V3.txt"), sizes[0]));
            MakePlainCopy(prepareDir / "KRX.pristine", prepareDir / "PLAIN.pristine");
            fs::copy_file(source / "TARVIS.INI", prepareDir / "TARVIS.INI",
                          fs::copy_options::overwrite_existing);
            return 0;
        }
        std::vector<Row> rows;
        // One folder serves all sizes, as Measure empties it before it builds and removes it when
        // done.
        for (long n : sizes) rows.push_back(Measure(exe, dir, n, rounds, baseExe, secondRun));
        std::printf(
            "Whole unattended update (backup and repair on) vs the hand-written SQLite floor, "
            "medians of %d alternating rounds%s\n",
            rounds, secondRun ? ", an earlier backup beside the file" : "");
        std::printf("%10s %9s %10s %9s %7s %9s %12s %16s %16s\n", "records", "file MB", "update s",
                    "floor s", "ratio", "peak MB", "us/record", "update fsync/MB",
                    "floor fsync/MB");
        // The medians are kept as doubles, while the counts that IoText formats are whole numbers.
        auto io = [](double syncs, double bytes) {
            return su::bench::IoText(
                {static_cast<unsigned long long>(syncs), static_cast<unsigned long long>(bytes)});
        };
        for (const Row& r : rows)
            std::printf("%10ld %9.1f %10.2f %9.2f %7.2f %9.1f %12.2f %16s %16s\n", r.Records,
                        static_cast<double>(r.FileBytes) / 1048576.0, r.Update, r.Floor, r.Ratio,
                        r.PeakMegabytes, r.Update * 1e6 / static_cast<double>(r.Records),
                        io(r.UpdateSyncs, r.UpdateBytes).c_str(),
                        io(r.FloorSyncs, r.FloorBytes).c_str());
        for (const Row& r : rows)
            if (!baseExe.empty())
                std::printf("%10ld base: %.2f s, ratio %.2f, %.0f fsync\n", r.Records, r.Base,
                            r.BaseRatio, r.BaseSyncs);
        // There is at least one row, because sizes starts with two entries and an option replaces
        // them with exactly one.
        const Row& largest = rows.back();
        std::printf(
            "the floor (%ld records): %.2f s file copy, %.2f s three VACUUM INTO, %.2f s "
            "statements\n",
            largest.Records, largest.FloorCopy, largest.FloorCompactions,
            largest.Floor - largest.FloorCopy - largest.FloorCompactions);
        if (largest.FloorSteps.size() == 6)
            std::printf(
                "the floor's steps: %.2f s copy, %.2f s compaction, %.2f s stage 1, %.2f s "
                "compaction, %.2f s stage 2, %.2f s compaction\n",
                largest.FloorSteps[0], largest.FloorSteps[1], largest.FloorSteps[2],
                largest.FloorSteps[3], largest.FloorSteps[4], largest.FloorSteps[5]);
        std::printf("where the update's time goes (%ld records, medians):\n", largest.Records);
        for (const auto& [title, seconds] : largest.Stages)
            if (seconds >= 0.01) std::printf("  %8.2f s  %s\n", seconds, title.c_str());
        // Needs two sizes, so it is skipped with --records. From 100000 to 1000000 records is
        // 10.0x; if the update goes from 2 s to 22 s the line says 11.00x, a little more than
        // linear.
        if (rows.size() > 1) {
            const Row& a = rows.front();
            const Row& b = rows.back();
            std::printf("growth: %.1fx the records took %.2fx the time (linear: %.1fx)\n",
                        static_cast<double>(b.Records) / static_cast<double>(a.Records),
                        b.Update / a.Update,
                        static_cast<double>(b.Records) / static_cast<double>(a.Records));
        }
        for (const Row& r : rows)
            if (r.Status != 0) status = 1;
    } catch (const su::EngineError& e) {
        std::fprintf(stderr, "engine error %d: %s\n", e.Number(), e.Description().c_str());
        status = 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        status = 1;
    }
    // The folder still exists if Measure ended with an exception. A folder that is already gone is
    // no error, and with the error code a failed removal cannot throw or change the status.
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
