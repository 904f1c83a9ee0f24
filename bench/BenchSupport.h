#pragma once
// What the benchmark programs share: a clock, seconds since a moment, and
// plain SQL run on a SQLite connection for the hand-written side.

#include <dlfcn.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "db/JetExpressions.h"

namespace su::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Runs the statements; a failure names the start of the SQL and SQLite's text.
inline void Exec(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : "?";
        sqlite3_free(message);
        throw std::runtime_error(sql.substr(0, 120) + ": " + text);
    }
}

// Opens a file the engine made for plain SQL: with the engine's text
// collation and functions, which its columns and keys name.
inline sqlite3* OpenPlain(const std::string& path,
                          int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK ||
        su::db::jet::RegisterFunctions(db) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("open " + path);
    }
    return db;
}

// What a process asked of the disk so far (the preloaded su_iocount):
// fsync/fdatasync calls and bytes written to files.
struct IoCounts {
    unsigned long long Syncs = 0;
    unsigned long long Bytes = 0;
};

inline IoCounts operator-(const IoCounts& a, const IoCounts& b) {
    return {a.Syncs - b.Syncs, a.Bytes - b.Bytes};
}

using IoCountsFunction = void (*)(unsigned long long*, unsigned long long*);

inline IoCountsFunction IoCounter() {
    return reinterpret_cast<IoCountsFunction>(dlsym(RTLD_DEFAULT, "su_io_counts"));
}

// Starts the program again with the counting library preloaded (once);
// without it the counts are reported as unknown.
inline void PreloadIoCounting(char** argv) {
    if (IoCounter() != nullptr || std::getenv("SU_IOCOUNT_STARTED") != nullptr) return;
    std::string preload = SU_IOCOUNT_LIBRARY;
    if (access(preload.c_str(), R_OK) != 0) return;
    if (const char* old = std::getenv("LD_PRELOAD")) preload += std::string(":") + old;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    setenv("SU_IOCOUNT_STARTED", "1", 1);
    execv("/proc/self/exe", argv);
}

inline bool IoCountsKnown() {
    return IoCounter() != nullptr;
}

inline IoCounts OwnIo() {
    IoCounts c;
    if (auto f = IoCounter()) f(&c.Syncs, &c.Bytes);
    return c;
}

// "fsyncs MB" for a table cell.
inline std::string IoText(const IoCounts& c) {
    if (!IoCountsKnown()) return "n/a";
    char text[64];
    std::snprintf(text, sizeof text, "%llu/%.1f", c.Syncs,
                  static_cast<double>(c.Bytes) / 1048576.0);
    return text;
}

}  // namespace su::bench
