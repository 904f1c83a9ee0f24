#pragma once
// What the benchmark programs share: a clock, seconds since a moment, and
// plain SQL run on a SQLite connection for the hand-written side.

#include <sqlite3.h>

#include <chrono>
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

}  // namespace su::bench
