// The engine's text collation against SQLite's NOCASE over 1,000,000 records
// with Cyrillic keys: an index build, the duplicate repair's grouping and the
// relation check, the same SQL with only the collation changed. The target is
// at most 1.3 times NOCASE.

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "db/TextCollation.h"

namespace {

using su::bench::Exec;

// Processor time of this process: the work is in memory on one thread, so the
// time a shared machine's other work takes from it does not count.
double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

constexpr int kRecords = 1000000;
constexpr int kParents = 100000;

// Russian-looking keys: letters of the alphabet in any case, 6 to 12 of them,
// so that records share prefixes as names do.
std::string Key(std::mt19937& random) {
    static const char* const kSyllables[] = {"мос", "ква", "тве", "рь", "нов", "город", "пет",
                                             "ров", "ск",  "ин",  "яр", "ель", "ур",    "ал"};
    std::string key;
    const int parts = 2 + static_cast<int>(random() % 3);
    for (int i = 0; i < parts; ++i) key += kSyllables[random() % 14];
    // Upper-case some letters: Cyrillic lower case is U+0430..U+044F (D0 B0..D1 8F).
    std::string out;
    for (size_t i = 0; i < key.size(); i += 2) {
        unsigned cp = ((static_cast<unsigned char>(key[i]) & 0x1Fu) << 6) |
                      (static_cast<unsigned char>(key[i + 1]) & 0x3Fu);
        if (random() % 4 == 0 && cp >= 0x430 && cp <= 0x44F) cp -= 0x20;
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

void Fill(sqlite3* db, const char* table, int count, unsigned seed) {
    std::mt19937 random(seed);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, (std::string("INSERT INTO ") + table + "(k) VALUES (?1)").c_str(), -1,
                       &insert, nullptr);
    Exec(db, "BEGIN");
    for (int i = 0; i < count; ++i) {
        const std::string k = Key(random);
        sqlite3_bind_text(insert, 1, k.data(), static_cast<int>(k.size()), SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    Exec(db, "COMMIT");
    sqlite3_finalize(insert);
}

struct Times {
    double index = 0, repair = 0, relation = 0;
};

Times Measure(const std::string& collation) {
    sqlite3* db = su::bench::OpenPlain(":memory:");
    Exec(db, "PRAGMA cache_size=-400000");
    const std::string c = " COLLATE " + collation;
    Exec(db, "CREATE TABLE t(k TEXT" + c + "); CREATE TABLE p(k TEXT" + c +
                 "); CREATE TABLE f(k TEXT" + c + ")");
    Fill(db, "t", kRecords, 1);
    Fill(db, "p", kParents, 2);
    Fill(db, "f", kRecords, 2);  // the same keys as p, then more of them
    Times times;
    double start = CpuSeconds();
    Exec(db, "CREATE INDEX t_k ON t(k" + c + ")");
    times.index = CpuSeconds() - start;
    Exec(db, "DROP INDEX t_k");
    // The duplicate repair keeps the first record of every key.
    start = CpuSeconds();
    Exec(db, "DELETE FROM t WHERE rowid NOT IN (SELECT min(rowid) FROM t GROUP BY k" + c + ")");
    times.repair = CpuSeconds() - start;
    Exec(db, "CREATE INDEX p_k ON p(k" + c + ")");
    // The relation check: every foreign record looks for its partner.
    start = CpuSeconds();
    Exec(db, "SELECT count(*) FROM f WHERE NOT EXISTS (SELECT 1 FROM p WHERE p.k = f.k)");
    times.relation = CpuSeconds() - start;
    sqlite3_close(db);
    return times;
}

}  // namespace

int main(int argc, char** argv) {
    // The machine may be shared: the two take turns, and each work's median
    // over the rounds counts (five unless a number is given).
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<Times> nocase, engine;
    for (int round = 0; round < rounds; ++round) {
        nocase.push_back(Measure("NOCASE"));
        engine.push_back(Measure(su::db::kTextCollation));
    }
    auto median = [](const std::vector<Times>& all, double Times::*work) {
        std::vector<double> v(all.size());
        std::transform(all.begin(), all.end(), v.begin(), [&](const Times& t) { return t.*work; });
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    std::printf("%-28s %10s %10s %7s  (median of %d rounds)\n", "work (1,000,000 records)",
                "NOCASE", "UNOCASE", "ratio", rounds);
    auto line = [&](const char* what, double Times::*work) {
        const double a = median(nocase, work), b = median(engine, work);
        std::printf("%-28s %9.3fs %9.3fs %6.2fx\n", what, a, b, b / a);
    };
    line("index build", &Times::index);
    line("duplicate repair (GROUP BY)", &Times::repair);
    line("relation check", &Times::relation);
    return 0;
}
