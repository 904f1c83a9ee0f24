#include "db/Sqlite.h"

#include <cstring>

#include "util/Text.h"

namespace su::db::sql {
namespace {

bool Contains(const std::string& text, const char* what) {
    return text.find(what) != std::string::npos;
}

// "SU3201 You cannot add ..." from a trigger: number and description.
bool ParseTriggerMessage(const std::string& msg, int32_t& number, std::string& description) {
    if (msg.size() < 4 || msg[0] != 'S' || msg[1] != 'U') return false;
    // At most six digits are read (indexes 2 to 7), so n stays within 999999 and cannot overflow.
    // A seventh digit stands where the blank is required and the message is refused.
    size_t i = 2;
    int32_t n = 0;
    while (i < msg.size() && msg[i] >= '0' && msg[i] <= '9' && i < 8) n = n * 10 + (msg[i++] - '0');
    if (i == 2 || i >= msg.size() || msg[i] != ' ') return false;
    number = n;
    description = msg.substr(i + 1);
    return true;
}

// Takes all that follows the first occurrence of the prefix, less trailing blanks and newlines:
// "NOT NULL constraint failed: Orders.Total" after "failed: " gives "Orders.Total". Empty when the
// prefix is absent.
std::string QuotedAfter(const std::string& msg, const char* prefix) {
    const size_t p = msg.find(prefix);
    if (p == std::string::npos) return {};
    std::string rest = msg.substr(p + std::strlen(prefix));
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\n')) rest.pop_back();
    return rest;
}

}  // namespace

EngineError MapSqliteError(sqlite3* db, int code, std::string_view context) {
    const std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    // The result code of a call may be the plain one; the connection keeps the detailed one, which
    // tells a UNIQUE failure from a NOT NULL one below.
    const int ext = db ? sqlite3_extended_errcode(db) : code;
    // The low byte is the plain code: SQLITE_CONSTRAINT_UNIQUE is 2067, and 2067 & 0xff is 19,
    // SQLITE_CONSTRAINT.
    const int primary = code & 0xff;
    int32_t number = 0;
    std::string description;
    // This goes ahead of the switch because a trigger's RAISE also arrives as a constraint
    // failure, and the default case there would report it as a duplicate key.
    if (ParseTriggerMessage(msg, number, description)) return EngineError(number, description, ext);

    auto make = [&](int32_t n, std::string d = {}) {
        if (d.empty()) d = StandardDescription(n);
        return EngineError(n, std::move(d), ext);
    };
    switch (primary) {
        case SQLITE_CONSTRAINT:
            switch (ext) {
                case SQLITE_CONSTRAINT_UNIQUE:
                case SQLITE_CONSTRAINT_PRIMARYKEY:
                case SQLITE_CONSTRAINT_ROWID:
                    return make(kDuplicateKey);
                case SQLITE_CONSTRAINT_NOTNULL: {
                    const std::string column = QuotedAfter(msg, "failed: ");
                    return make(kRequired, "The field '" + column +
                                               "' cannot contain a Null value because the Required "
                                               "property for this field is set to True.");
                }
                case SQLITE_CONSTRAINT_FOREIGNKEY:
                    // SQLite reports both directions of a foreign-key failure alike, so the
                    // statement's first word decides. Step supplies it in upper case; a caller
                    // that passes no context gets kNoRelatedRecord.
                    if (context == "DELETE") return make(kRelatedRecords);
                    return make(kNoRelatedRecord);
                case SQLITE_CONSTRAINT_CHECK:
                    return make(kFieldRule);
                default:
                    return make(kDuplicateKey);
            }
        case SQLITE_CORRUPT:
            return make(kCannotReadStructure);
        case SQLITE_NOTADB:
            return make(kNotADatabase);
        case SQLITE_READONLY:
            return make(kReadOnly);
        case SQLITE_FULL:
            return make(3026, "Not enough space on disk.");
        case SQLITE_NOMEM:
            return make(kOutOfMemory);
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return make(3260,
                        "Could not update; currently locked by another session on this machine.");
        case SQLITE_CANTOPEN:
            return make(kDbFileNotFound);
        case SQLITE_MISMATCH:
            return make(kDataTypeConversion);
        case SQLITE_IOERR:
            if (ext == SQLITE_IOERR_NOMEM) return make(kOutOfMemory);
            return make(kUnexpectedEngine, "Disk or network error: " + msg);
        case SQLITE_ERROR:
        default:
            break;
    }
    // Errors of the engine's own SQL functions carry the run time's texts.
    if (primary == SQLITE_ERROR && msg == "Overflow") return make(6, "Overflow");
    // SQLite gives these failures the same general code, so only the message tells them apart. The
    // tests run in order and the first match wins.
    if (Contains(msg, "syntax error") || Contains(msg, "incomplete input") ||
        Contains(msg, "unrecognized token"))
        return make(kSyntaxFirst + 12, "Syntax error in SQL statement: " + msg);
    if (Contains(msg, "no such table") || Contains(msg, "no such view"))
        return make(3078, "The database engine cannot find the input table or query '" +
                              QuotedAfter(msg, ": ") +
                              "'. Make sure it exists and that its name is spelled correctly.");
    if (Contains(msg, "no such column"))
        return make(3061, "Too few parameters. Expected 1. (" + msg + ")");
    if (Contains(msg, "already exists")) return make(3010, "Object already exists: " + msg);
    if (Contains(msg, "malformed")) return make(kCannotReadStructure);
    return make(kUnexpectedEngine, "Unexpected error from the database engine: " + msg);
}

void RaiseSqlite(sqlite3* db, int code, std::string_view context) {
    throw MapSqliteError(db, code, context);
}

std::string Id(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string Str(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
    const char* tail = nullptr;
    // The length is passed, so the text need not end in a null character. Only its first statement
    // is compiled. A text of blanks or comments succeeds with a null stmt_, which Valid() reports.
    const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, &tail);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        RaiseSqlite(db, rc);
    }
}

Statement& Statement::operator=(Statement&& other) noexcept {
    // Without this test, assigning a statement to itself would finalize it and leave it null.
    if (this != &other) {
        sqlite3_finalize(stmt_);
        db_ = other.db_;
        stmt_ = other.stmt_;
        other.stmt_ = nullptr;
    }
    return *this;
}

// Parameter indexes start at 1, while the column indexes of Text, Blob and ColumnName start at 0.
Statement& Statement::Bind(int index, std::nullptr_t) {
    sqlite3_bind_null(stmt_, index);
    return *this;
}
Statement& Statement::Bind(int index, int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
}
Statement& Statement::Bind(int index, double value) {
    sqlite3_bind_double(stmt_, index, value);
    return *this;
}
Statement& Statement::Bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so the caller's buffer may go away
    // before Step.
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}
Statement& Statement::BindBlob(int index, const void* data, size_t size) {
    // A null pointer would bind NULL, so an empty blob passes a non-null pointer with length 0.
    sqlite3_bind_blob(stmt_, index, size ? data : "", static_cast<int>(size), SQLITE_TRANSIENT);
    return *this;
}

bool Statement::Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    const char* sql = sqlite3_sql(stmt_);
    std::string keyword;
    if (sql) {
        const char* p = sql;
        while (*p == ' ' || *p == '\n' || *p == '\t') ++p;
        while (*p && *p != ' ' && *p != '\n') keyword += *p++;
    }
    // The error is built before the reset, while the connection still describes the failed step.
    // For "delete from T" the context is "DELETE".
    const EngineError e = MapSqliteError(db_, rc, UpperCase(keyword));
    sqlite3_reset(stmt_);
    throw e;
}

void Statement::Run() {
    while (Step()) {
    }
    // The reset keeps the bound values, so a later Run uses them again unless they are rebound;
    // Reset() clears them.
    sqlite3_reset(stmt_);
}

std::string Statement::Text(int i) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    if (!p) return {};
    // The byte count is asked for after the text, so that it measures the UTF-8 form. Using it
    // keeps embedded null characters.
    return std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, i)));
}

Bytes Statement::Blob(int i) const {
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, i));
    const int n = sqlite3_column_bytes(stmt_, i);
    // NULL and a zero-length blob both come back empty; IsNull tells them apart.
    if (!p || n <= 0) return {};
    return Bytes(p, p + n);
}

std::string Statement::ColumnName(int i) const {
    const char* p = sqlite3_column_name(stmt_, i);
    return p ? p : "";
}

void RefuseQuotedTexts(sqlite3* db) {
    // Schema statements and ordinary queries have separate switches, so both are turned off.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
}

std::string TextEncoding(sqlite3* db) {
    Statement st(db, "PRAGMA main.encoding");
    return st.Step() ? st.Text(0) : std::string("UTF-8");
}

// Each statement runs before the next is compiled, so a later one can use a table an earlier one
// created. After a failure the earlier ones keep their effect unless an enclosing transaction or
// savepoint undoes them.
void Exec(sqlite3* db, const std::string& sql) {
    const char* p = sql.c_str();
    const char* end = p + sql.size();
    while (p < end) {
        sqlite3_stmt* st = nullptr;
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v2(db, p, static_cast<int>(end - p), &st, &tail);
        if (rc != SQLITE_OK) RaiseSqlite(db, rc);
        if (!st) break;  // only blanks or comments left
        do {
            rc = sqlite3_step(st);
        } while (rc == SQLITE_ROW);
        if (rc != SQLITE_DONE) {
            const EngineError e = MapSqliteError(db, rc);
            sqlite3_finalize(st);
            throw e;
        }
        sqlite3_finalize(st);
        p = tail;
    }
}

Savepoint::Savepoint(sqlite3* db, std::string name) : db_(db), name_(std::move(name)) {
    Exec(db_, "SAVEPOINT " + Id(name_));
}

Savepoint::~Savepoint() {
    // ROLLBACK TO undoes the changes but leaves the savepoint open, hence the RELEASE after it.
    // The result is ignored because an exception leaving a destructor would end the program.
    if (done_) return;
    // After an I/O or full-disk error SQLite may have rolled back already.
    const std::string rollback = "ROLLBACK TO " + Id(name_) + "; RELEASE " + Id(name_);
    sqlite3_exec(db_, rollback.c_str(), nullptr, nullptr, nullptr);
}

void Savepoint::Release() {
    Exec(db_, "RELEASE " + Id(name_));
    // Set only once RELEASE has succeeded; if it raises, the destructor still rolls back.
    done_ = true;
}

ConfigOff::ConfigOff(sqlite3* db, int option) : db_(db), option_(option) {
    // The value -1 reads the setting without changing it. The destructor puts that value back, so
    // a setting that was already off stays off.
    sqlite3_db_config(db_, option_, -1, &previous_);
    sqlite3_db_config(db_, option_, 0, nullptr);
}

ConfigOff::~ConfigOff() {
    sqlite3_db_config(db_, option_, previous_, nullptr);
}

PragmaOn::PragmaOn(sqlite3* db, const std::string& pragma) : db_(db), pragma_(pragma) {
    Exec(db_, "PRAGMA " + pragma_ + "=ON");
}

PragmaOn::~PragmaOn() {
    sqlite3_exec(db_, ("PRAGMA " + pragma_ + "=OFF").c_str(), nullptr, nullptr, nullptr);
}

}  // namespace su::db::sql
