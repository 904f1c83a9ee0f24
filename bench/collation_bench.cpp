// The engine's text collation against SQLite's NOCASE over 1,000,000 records
// with Cyrillic keys: an index build, the duplicate repair's grouping and the
// relation check, the same SQL with only the collation changed. The target is
// at most 1.3 times NOCASE.

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "bench/BenchSupport.h"
#include "db/TextCollation.h"

namespace {

using su::bench::Clock;
using su::bench::Exec;
using su::bench::Seconds;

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
    auto start = Clock::now();
    Exec(db, "CREATE INDEX t_k ON t(k" + c + ")");
    times.index = Seconds(start);
    Exec(db, "DROP INDEX t_k");
    // The duplicate repair keeps the first record of every key.
    start = Clock::now();
    Exec(db, "DELETE FROM t WHERE rowid NOT IN (SELECT min(rowid) FROM t GROUP BY k" + c + ")");
    times.repair = Seconds(start);
    Exec(db, "CREATE INDEX p_k ON p(k" + c + ")");
    // The relation check: every foreign record looks for its partner.
    start = Clock::now();
    Exec(db, "SELECT count(*) FROM f WHERE NOT EXISTS (SELECT 1 FROM p WHERE p.k = f.k)");
    times.relation = Seconds(start);
    sqlite3_close(db);
    return times;
}

}  // namespace

int main() {
    // The machine may be shared: the two take turns, and each work's best of
    // three rounds counts.
    Times nocase{1e9, 1e9, 1e9}, engine{1e9, 1e9, 1e9};
    auto best = [](Times& into, const Times& t) {
        into.index = std::min(into.index, t.index);
        into.repair = std::min(into.repair, t.repair);
        into.relation = std::min(into.relation, t.relation);
    };
    for (int round = 0; round < 3; ++round) {
        best(nocase, Measure("NOCASE"));
        best(engine, Measure(su::db::kTextCollation));
    }
    std::printf("%-28s %10s %10s %7s\n", "work (1,000,000 records)", "NOCASE", "UNOCASE", "ratio");
    auto line = [](const char* what, double a, double b) {
        std::printf("%-28s %9.3fs %9.3fs %6.2fx\n", what, a, b, b / a);
    };
    line("index build", nocase.index, engine.index);
    line("duplicate repair (GROUP BY)", nocase.repair, engine.repair);
    line("relation check", nocase.relation, engine.relation);
    return 0;
}
