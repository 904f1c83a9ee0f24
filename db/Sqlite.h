#pragma once
// RAII owners for SQLite handles: the connection, prepared statements and
// savepoints. Failures raise su::EngineError through MapSqliteError.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "util/Errors.h"
#include "util/Variant.h"

namespace su::db::sql {

struct ConnectionCloser {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using ConnectionHandle = std::unique_ptr<sqlite3, ConnectionCloser>;

// The engine's number and description for a failed SQLite call. Trigger
// messages of the form "SU<number> <description>" give their own number.
EngineError MapSqliteError(sqlite3* db, int code, std::string_view context = {});
[[noreturn]] void RaiseSqlite(sqlite3* db, int code, std::string_view context = {});

// Quoting for generated SQL: identifiers in double quotes, texts in single
// quotes, each with its quote character doubled.
std::string Id(std::string_view name);
std::string Str(std::string_view text);

class Statement {
  public:
    Statement() = default;
    // Raises on a syntax or resolution error.
    Statement(sqlite3* db, std::string_view sql);
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) {
        other.stmt_ = nullptr;
    }
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Valid() const { return stmt_ != nullptr; }
    sqlite3_stmt* Get() const { return stmt_; }

    Statement& Bind(int index, std::nullptr_t);
    Statement& Bind(int index, int64_t value);
    Statement& Bind(int index, int value) { return Bind(index, static_cast<int64_t>(value)); }
    Statement& Bind(int index, double value);
    Statement& Bind(int index, std::string_view text);
    Statement& Bind(int index, const char* text) { return Bind(index, std::string_view(text)); }
    Statement& Bind(int index, const std::string& text) {
        return Bind(index, std::string_view(text));
    }
    Statement& BindBlob(int index, const void* data, size_t size);

    // True while a row is available; false when done. Raises on failure.
    bool Step();
    // Runs to the end and resets; raises on failure.
    void Run();
    void Reset() noexcept {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }

    int Columns() const { return sqlite3_column_count(stmt_); }
    int ColumnType(int i) const { return sqlite3_column_type(stmt_, i); }
    bool IsNull(int i) const { return ColumnType(i) == SQLITE_NULL; }
    int64_t Int(int i) const { return sqlite3_column_int64(stmt_, i); }
    double Double(int i) const { return sqlite3_column_double(stmt_, i); }
    std::string Text(int i) const;
    Bytes Blob(int i) const;
    std::string ColumnName(int i) const;

  private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

// A misspelt name in double quotes fails ("no such column") instead of
// becoming a text value: SQLite's double-quoted string fallback off.
void RefuseQuotedTexts(sqlite3* db);

// Runs statements without results; raises on failure.
void Exec(sqlite3* db, const std::string& sql);
// How the main database of a connection stores its texts: "UTF-8",
// "UTF-16le" or "UTF-16be".
std::string TextEncoding(sqlite3* db);

// A savepoint that rolls back in its destructor unless released.
class Savepoint {
  public:
    Savepoint(sqlite3* db, std::string name);
    ~Savepoint();
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;
    void Release();

  private:
    sqlite3* db_;
    std::string name_;
    bool done_ = false;
};

// Switches a connection setting off for a scope (triggers during a table
// rebuild, for example) and back on afterwards.
class ConfigOff {
  public:
    ConfigOff(sqlite3* db, int option);
    ~ConfigOff();
    ConfigOff(const ConfigOff&) = delete;
    ConfigOff& operator=(const ConfigOff&) = delete;

  private:
    sqlite3* db_;
    int option_;
    int previous_ = 0;
};

// A connection's boolean pragma (legacy_alter_table, ignore_check_constraints)
// on for as long as the object lives, off again afterwards.
class PragmaOn {
  public:
    PragmaOn(sqlite3* db, const std::string& pragma);
    ~PragmaOn();
    PragmaOn(const PragmaOn&) = delete;
    PragmaOn& operator=(const PragmaOn&) = delete;

  private:
    sqlite3* db_;
    std::string pragma_;
};

}  // namespace su::db::sql
