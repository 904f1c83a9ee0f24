#pragma once
// What the benchmark programs share: a clock, seconds since a moment, and
// plain SQL run on a SQLite connection for the hand-written side.

#include <sqlite3.h>

#include <chrono>
#include <stdexcept>
#include <string>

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

}  // namespace su::bench
