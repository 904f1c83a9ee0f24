// DBEngine::CompactDatabase: a checked, defragmented copy of a closed database,
// or, for a damaged file, a copy of whatever can still be read.
//
// The copy is written under a hidden name beside the destination, checked,
// and only then renamed to the destination, so the destination appears whole
// or not at all and a refused compaction (3201) leaves nothing behind.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "db/Engine.h"
#include "db/FileLock.h"
#include "db/Internal.h"
#include "db/JetExpressions.h"
#include "db/ServiceUtilities.h"
#include "db/Sqlite.h"
#include "db/TextCollation.h"
#include "util/Errors.h"
#include "util/Utilities.h"

namespace su::db {
namespace {

// The working copy's own advisory byte: one beside the database lock byte, so
// the engine's lock on the copy (when it reads its relations) does not meet it.
constexpr off_t kCopyLockByte = 0x50000001;

constexpr int32_t kDiskFullEngine = 3026;
constexpr int32_t kFileInUse = kDbFileLocked;

struct ConnectionCloser {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

struct StatementFinalizer {
    void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Failures that say nothing about the file: out of memory or disk, the file
// in use, no permission, the device failing. Everything else that stops a
// reading of the whole file (a definition naming an unknown collation, say)
// is damage to repair.
bool IsCircumstance(int rc) {
    switch (rc & 0xFF) {
        case SQLITE_NOMEM:
        case SQLITE_FULL:
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_READONLY:
        case SQLITE_IOERR:
        case SQLITE_INTERRUPT:
            return true;
        default:
            return false;
    }
}

[[noreturn]] void RaiseDamaged(const std::string& file, const std::string& detail) {
    throw EngineError(kNotADatabase,
                      "Cannot open database '" + file +
                          "'. It may not be a database that your application recognizes, or "
                          "the file may be corrupt (" +
                          detail + ").",
                      SQLITE_CORRUPT);
}

[[noreturn]] void RaiseSqlite(sqlite3* db, int rc, const std::string& file) {
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    switch (rc & 0xFF) {
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            RaiseDamaged(file, message);
        case SQLITE_FULL:
            throw EngineError(kDiskFullEngine, "Not enough space on disk.", rc);
        case SQLITE_NOMEM:
            throw EngineError(kOutOfMemory, StandardDescription(kOutOfMemory), rc);
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            throw EngineError(kFileInUse, "Could not use '" + file + "'; file already in use.", rc);
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_READONLY:
            throw EngineError(3051, "The database engine cannot open the file '" + file + "'.", rc);
        default:
            throw EngineError(kUnexpectedEngine,
                              "Unexpected engine failure on '" + file + "': " + message + ".", rc);
    }
}

// SQLite reads a name beginning with "file:" as a URI (options and all); a
// file name is only ever a file name here.
std::string PlainName(const std::string& path) {
    return path.rfind("file:", 0) == 0 ? "./" + path : path;
}

Connection Open(const std::string& path, int flags) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(PlainName(path).c_str(), &raw, flags, nullptr);
    Connection db(raw);
    if (rc != SQLITE_OK) RaiseSqlite(db.get(), rc, path);
    sqlite3_extended_result_codes(db.get(), 1);
    sql::RefuseQuotedTexts(db.get());
    // Rules, indexes and views of the file may call the engine's functions.
    jet::RegisterFunctions(db.get());
    return db;
}

Statement Prepare(sqlite3* db, const std::string& sql, int* rcOut = nullptr) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr);
    if (rcOut) *rcOut = rc;
    return Statement(raw);
}

// Runs a statement that must succeed; raises through RaiseSqlite.
void Exec(sqlite3* db, const std::string& sql, const std::string& file) {
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) RaiseSqlite(db, rc, file);
}

// Runs a statement whose failure only costs the object it makes.
bool TryExec(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::string Id(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string Str(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

std::string ColumnText(sqlite3_stmt* stmt, int i) {
    const unsigned char* text = sqlite3_column_text(stmt, i);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<size_t>(sqlite3_column_bytes(stmt, i)))
                : std::string();
}

int64_t PragmaNumber(sqlite3* db, const std::string& name, int64_t fallback) {
    Statement stmt = Prepare(db, "PRAGMA " + name);
    if (!stmt || sqlite3_step(stmt.get()) != SQLITE_ROW) return fallback;
    return sqlite3_column_int64(stmt.get(), 0);
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void SyncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The hidden working copy beside the destination. Only one compaction writes
// a given destination at a time (an advisory byte says who); a copy left by a
// process that died is taken over and started afresh. Removed unless moved.
class WorkingCopy {
  public:
    explicit WorkingCopy(const std::string& destination)
        : destination_(destination),
          path_(FolderOf(destination) + "/." + BaseOf(destination) + ".compacting") {
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd_ < 0 && (errno == EACCES || errno == EPERM)) TakeOverForeignLeftover();
        if (fd_ < 0) {
            if (errno == ENOSPC) throw EngineError(kDiskFullEngine, "Not enough space on disk.");
            throw EngineError(3051,
                              "The database engine cannot create the file '" + destination + "'.");
        }
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = kCopyLockByte;
        fl.l_len = 1;
        if (fcntl(fd_, F_OFD_SETLK, &fl) != 0 && (errno == EAGAIN || errno == EACCES)) {
            ::close(fd_);
            fd_ = -1;
            throw EngineError(kFileInUse,
                              "Could not use '" + destination + "'; file already in use.");
        }
        owned_ = true;
        // A journal of an abandoned copy would be played back into the new one.
        ::unlink((path_ + "-journal").c_str());
        ::unlink((path_ + "-wal").c_str());
        ::unlink((path_ + "-shm").c_str());
        // Only a leftover is emptied: a file truncated once is flushed by
        // ext4 at its next close (SQLite's, at the end of VACUUM INTO), on
        // this thread, instead of by the sync beside the copy's checks.
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || (st.st_size > 0 && ::ftruncate(fd_, 0) != 0)) {
            ::unlink(path_.c_str());
            ::close(fd_);
            throw EngineError(kUnexpectedEngine, "Cannot write '" + destination + "'.");
        }
    }
    WorkingCopy(const WorkingCopy&) = delete;
    WorkingCopy& operator=(const WorkingCopy&) = delete;
    ~WorkingCopy() {
        if (owned_) {
            ::unlink(path_.c_str());
            ::unlink((path_ + "-journal").c_str());
            ::unlink(LockFileName(path_).c_str());
        }
        if (fd_ >= 0) ::close(fd_);
    }

    const std::string& Path() const { return path_; }

    // Back to an empty file, for a second way of writing it.
    void Empty() {
        ::unlink((path_ + "-journal").c_str());
        if (::ftruncate(fd_, 0) != 0)
            throw EngineError(kUnexpectedEngine, "Cannot write '" + destination_ + "'.");
    }

    void Sync() {
        if (::fsync(fd_) != 0) {
            if (errno == ENOSPC) throw EngineError(kDiskFullEngine, "Not enough space on disk.");
            throw EngineError(kUnexpectedEngine, "Cannot write '" + destination_ + "'.");
        }
    }

    // Puts the copy under the destination name, never over an existing file.
    void MoveToDestination() {
        int rc =
            ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, destination_.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            rc = ::link(path_.c_str(), destination_.c_str());
            if (rc == 0) ::unlink(path_.c_str());
        }
        if (rc != 0) {
            if (errno == EEXIST) Raise(kDatabaseExists);
            throw EngineError(kUnexpectedEngine, "Cannot create '" + destination_ +
                                                     "': " + std::strerror(errno) + ".");
        }
        owned_ = false;
        SyncFolder(FolderOf(destination_));
    }

  private:
    // A copy another user's run left that this user may not write: removed
    // when no run is writing it and the folder allows, else named as the
    // file that stands in the way.
    void TakeOverForeignLeftover() {
        struct stat st {};
        if (::lstat(path_.c_str(), &st) != 0) return;
        const int err = errno;
        bool inUse = false;
        const int probe = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (probe >= 0) {
            struct flock fl {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            fl.l_start = kCopyLockByte;
            fl.l_len = 1;
            inUse = fcntl(probe, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
            ::close(probe);
        }
        if (inUse)
            throw EngineError(kFileInUse,
                              "Could not use '" + destination_ + "'; file already in use.");
        if (::unlink(path_.c_str()) == 0) {
            fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
            return;
        }
        throw EngineError(3051, "The file '" + path_ +
                                    "' left by an earlier compaction cannot be removed: " +
                                    std::strerror(errno == 0 ? err : errno) + ".");
    }

    std::string destination_;
    std::string path_;
    int fd_ = -1;
    bool owned_ = false;
};

// The source's own lock for the time of the compaction: exclusive, so no
// other open can change it underneath; a file we may not write can only be
// held shared, which still keeps every writer out.
DatabaseLock LockSource(const std::string& source) {
    try {
        return DatabaseLock::Acquire(source, true, false);
    } catch (const EngineError& e) {
        if (e.Number() != 3051) throw;
    }
    return DatabaseLock::Acquire(source, true, true);
}

Connection OpenSource(const std::string& source) {
    // Read-write when we may, so a journal left by a crash is played back.
    if (::access(source.c_str(), W_OK) == 0)
        return Open(source, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    return Open(source, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
}

// True when SQLite finds nothing wrong with the file. A file whose schema
// cannot even be read counts as damaged, for the repair to try. The quick
// check reads every page but skips comparing indexes with their tables: that
// is what a compaction wants, since VACUUM INTO builds every index anew from
// the records (and falls back to the repair when a page cannot be read); the
// full check costs three times the copy on a large file.
enum class Check { Quick, Full };
bool Intact(sqlite3* db, Check how) {
    int rc = 0;
    Statement check = Prepare(
        db, how == Check::Quick ? "PRAGMA quick_check(1)" : "PRAGMA integrity_check(1)", &rc);
    if (rc != SQLITE_OK) {
        if (!IsCircumstance(rc)) return false;
        RaiseSqlite(db, rc, sqlite3_db_filename(db, "main"));
    }
    rc = sqlite3_step(check.get());
    if (rc == SQLITE_ROW) return ColumnText(check.get(), 0) == "ok";
    if (!IsCircumstance(rc)) return false;
    RaiseSqlite(db, rc, sqlite3_db_filename(db, "main"));
}

struct SchemaItem {
    std::string type, name, table, sql;
};

// What sqlite_schema still gives, in its own order; raises 3049 when nothing.
// `complete` is false when the reading stopped at damage.
std::vector<SchemaItem> ReadSchema(sqlite3* src, const std::string& file, bool& complete) {
    // Tolerates schema entries that do not parse, as a dump of a damaged file does.
    TryExec(src, "PRAGMA writable_schema=ON");
    std::vector<SchemaItem> items;
    int rc = 0;
    Statement stmt =
        Prepare(src, "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY rowid", &rc);
    if (rc != SQLITE_OK) RaiseDamaged(file, "the structure cannot be read");
    int64_t budget = (PragmaNumber(src, "page_count", 0) + 1) * 1024;  // see CopyRows
    while (budget-- > 0 && (rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        items.push_back({ColumnText(stmt.get(), 0), ColumnText(stmt.get(), 1),
                         ColumnText(stmt.get(), 2), ColumnText(stmt.get(), 3)});
    }
    if (rc != SQLITE_DONE && items.empty()) RaiseDamaged(file, "the structure cannot be read");
    complete = rc == SQLITE_DONE;
    return items;
}

bool IsInternal(const std::string& name) {
    return name.size() >= 7 && sqlite3_strnicmp(name.c_str(), "sqlite_", 7) == 0;
}

struct CopyCounts {
    int64_t rows = 0;
    int64_t lost = 0;      // rows that could not be read or not be stored
    bool atLeast = false;  // a stretch of unknown length could not be read
};

// Copies the records of one table, skipping what cannot be read: after a
// failure the scan starts again past the bad record, or, when even the
// record's key cannot be read, past ever larger stretches of keys.
void CopyRows(sqlite3* src, sqlite3* dst, const std::string& table, CopyCounts& counts) {
    std::vector<std::string> columns;
    {
        Statement info = Prepare(src, "SELECT name, hidden FROM pragma_table_xinfo(?1)");
        if (!info) return;
        sqlite3_bind_text(info.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(info.get()) == SQLITE_ROW)
            if (sqlite3_column_int(info.get(), 1) == 0)
                columns.push_back(ColumnText(info.get(), 0));
    }
    if (columns.empty()) return;

    // The rowid under a name no column shadows; WITHOUT ROWID tables have none.
    std::string rowid;
    for (const char* candidate : {"rowid", "_rowid_", "oid"}) {
        bool shadowed = false;
        for (const auto& c : columns)
            shadowed = shadowed || sqlite3_stricmp(c.c_str(), candidate) == 0;
        if (shadowed) continue;
        Statement probe = Prepare(src, "SELECT " + std::string(candidate) + " FROM " + Id(table));
        if (probe) rowid = candidate;
        break;
    }

    std::string list;
    std::string marks;
    for (size_t i = 0; i < columns.size(); ++i) {
        list += (i ? ", " : "") + Id(columns[i]);
        marks += (i ? ", ?" : "?") + std::to_string(i + (rowid.empty() ? 1 : 2));
    }
    std::string insertSql = "INSERT INTO main." + Id(table) + "(" +
                            (rowid.empty() ? "" : rowid + ", ") + list + ") VALUES(" +
                            (rowid.empty() ? "" : "?1, ") + marks + ")";
    Statement insert = Prepare(dst, insertSql);
    if (!insert) return;
    const int offset = rowid.empty() ? 0 : 1;
    const int width = static_cast<int>(columns.size()) + offset;

    auto store = [&](sqlite3_stmt* row) {
        for (int i = 0; i < width; ++i)
            sqlite3_bind_value(insert.get(), i + 1, sqlite3_column_value(row, i));
        int rc = sqlite3_step(insert.get());
        sqlite3_reset(insert.get());
        if (rc == SQLITE_DONE) {
            ++counts.rows;
        } else if ((rc & 0xFF) == SQLITE_CONSTRAINT) {
            ++counts.lost;  // a damaged file can hold what its own constraints refuse
        } else {
            RaiseSqlite(dst, rc, sqlite3_db_filename(dst, "main"));
        }
    };

    // A damaged tree can lead a scan in circles: no table holds more records
    // than its file has room for cells.
    int64_t budget = (PragmaNumber(src, "page_count", 0) + 1) * 1024;

    if (rowid.empty()) {
        Statement scan = Prepare(src, "SELECT " + list + " FROM " + Id(table));
        if (!scan) return;
        int rc = 0;
        while (budget-- > 0 && (rc = sqlite3_step(scan.get())) == SQLITE_ROW) store(scan.get());
        if (rc != SQLITE_DONE) {
            ++counts.lost;  // the rest of the table after the damage is out of reach
            counts.atLeast = true;
        }
        return;
    }

    Statement scan = Prepare(src, "SELECT " + rowid + ", " + list + " FROM " + Id(table) +
                                      " WHERE " + rowid + " >= ?1 ORDER BY " + rowid);
    Statement keyOnly = Prepare(src, "SELECT " + rowid + " FROM " + Id(table) + " WHERE " + rowid +
                                         " >= ?1 ORDER BY " + rowid + " LIMIT 1");
    if (!scan) return;
    int64_t next = std::numeric_limits<int64_t>::min();
    uint64_t jump = 1;
    while (budget-- > 0) {
        sqlite3_reset(scan.get());
        sqlite3_bind_int64(scan.get(), 1, next);
        int rc = 0;
        bool done = false;
        while (budget-- > 0 && (rc = sqlite3_step(scan.get())) == SQLITE_ROW) {
            int64_t id = sqlite3_column_int64(scan.get(), 0);
            if (id < next) {  // keys out of order: the tree is damaged here
                rc = SQLITE_CORRUPT;
                break;
            }
            store(scan.get());
            jump = 1;
            if (id == std::numeric_limits<int64_t>::max()) {
                done = true;
                break;
            }
            next = id + 1;
        }
        if (done || rc == SQLITE_DONE) break;
        if (IsCircumstance(rc)) RaiseSqlite(src, rc, sqlite3_db_filename(src, "main"));
        if (budget <= 0) counts.atLeast = true;
        // The bad record's key, when its page still gives it, is passed over
        // alone: one record lost.
        if (keyOnly) {
            sqlite3_reset(keyOnly.get());
            sqlite3_bind_int64(keyOnly.get(), 1, next);
            if (sqlite3_step(keyOnly.get()) == SQLITE_ROW) {
                int64_t bad = sqlite3_column_int64(keyOnly.get(), 0);
                ++counts.lost;
                if (bad == std::numeric_limits<int64_t>::max()) break;
                if (bad >= next) {
                    next = bad + 1;
                    continue;
                }
            }
        }
        // From here on a stretch of keys is passed over: how many records it
        // held cannot be told.
        counts.atLeast = true;
        if (next < 0) {  // keys are rarely negative: look from 0 on first
            next = 0;
            continue;
        }
        if (jump > (uint64_t{1} << 62) ||
            static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - next) < jump)
            break;
        next += static_cast<int64_t>(jump);
        jump *= 2;
    }
}

// A table's columns with their declared types and nothing else, for a
// definition SQLite can still read but no longer carry out (a damaged
// collation name, say): the records survive, the constraints are lost. Empty
// when the columns cannot be read either.
std::string PlainDefinition(sqlite3* src, const std::string& table) {
    Statement info = Prepare(src, "SELECT name, type FROM pragma_table_xinfo(?1) WHERE hidden = 0");
    if (!info) return {};
    sqlite3_bind_text(info.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
    std::string columns;
    while (sqlite3_step(info.get()) == SQLITE_ROW) {
        if (!columns.empty()) columns += ", ";
        columns += Id(ColumnText(info.get(), 0));
        std::string type = ColumnText(info.get(), 1);
        // A declared type is words and a size; anything else is left out.
        bool plain = type.find_first_not_of(
                         "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 (),") ==
                     std::string::npos;
        if (!type.empty() && plain) columns += " " + type;
    }
    if (columns.empty()) return {};
    return "CREATE TABLE main." + Id(table) + "(" + columns + ")";
}

// The records of a table of the source, or -1 when they cannot be counted.
int64_t CountRows(sqlite3* src, const std::string& table) {
    Statement count = Prepare(src, "SELECT count(*) FROM " + Id(table));
    if (!count || sqlite3_step(count.get()) != SQLITE_ROW) return -1;
    return sqlite3_column_int64(count.get(), 0);
}

// Tables the engine's own catalogue of the source names but the schema read
// does not hold: their definitions were on a page that could not be read.
std::vector<std::string> CataloguedButMissing(sqlite3* src, const std::vector<SchemaItem>& schema) {
    std::vector<std::string> missing;
    Statement list = Prepare(src, "SELECT TableName FROM MSysTables");
    if (!list) return missing;
    int64_t budget = (PragmaNumber(src, "page_count", 0) + 1) * 1024;  // see CopyRows
    while (budget-- > 0 && sqlite3_step(list.get()) == SQLITE_ROW) {
        const std::string name = ColumnText(list.get(), 0);
        bool found = false;
        for (const auto& item : schema)
            found = found ||
                    (item.type == "table" && sqlite3_stricmp(item.name.c_str(), name.c_str()) == 0);
        if (!found && !name.empty()) missing.push_back(name);
    }
    return missing;
}

// Writes what can be read of a damaged source into the empty working copy,
// and what could not be read into the losses.
void RepairInto(sqlite3* src, const std::string& source, const std::string& copyPath,
                std::vector<CompactLoss>& losses) {
    bool schemaComplete = true;
    std::vector<SchemaItem> schema = ReadSchema(src, source, schemaComplete);
    Connection dst = Open(copyPath, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    sqlite3* out = dst.get();
    Exec(out,
         "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA foreign_keys=OFF; "
         "PRAGMA ignore_check_constraints=ON; PRAGMA page_size=" +
             std::to_string(PragmaNumber(src, "page_size", 4096)) +
             "; PRAGMA auto_vacuum=" + std::to_string(PragmaNumber(src, "auto_vacuum", 0)),
         copyPath);
    {
        Statement enc = Prepare(src, "PRAGMA encoding");
        if (enc && sqlite3_step(enc.get()) == SQLITE_ROW)
            TryExec(out, "PRAGMA encoding=" + Str(ColumnText(enc.get(), 0)));
    }
    Exec(out, "BEGIN", copyPath);

    bool hasSequence = false;
    for (const auto& item : schema) {
        if (item.type != "table") continue;
        if (sqlite3_stricmp(item.name.c_str(), "sqlite_sequence") == 0) hasSequence = true;
        if (IsInternal(item.name)) continue;
        if (item.sql.empty() ||
            (!TryExec(out, item.sql) && !TryExec(out, PlainDefinition(src, item.name)))) {
            // Not even the columns can be read: every record of the table is lost.
            const int64_t records = CountRows(src, item.name);
            losses.push_back({item.name, records < 0 ? 0 : records, records <= 0});
            continue;
        }
        CopyCounts counts;
        CopyRows(src, out, item.name, counts);
        // A seek past damaged cells finds the next readable key without an
        // error, so the records in between go unnoticed by the copy; the
        // table's own count of its cells still has them.
        const int64_t cells = CountRows(src, item.name);
        if (cells > counts.rows + counts.lost) counts.lost = cells - counts.rows;
        if (counts.lost > 0 || counts.atLeast)
            losses.push_back({item.name, counts.lost, counts.atLeast});
    }
    for (const auto& name : CataloguedButMissing(src, schema)) losses.push_back({name, 0, true});
    if (!schemaComplete) losses.push_back({"", 0, true});
    if (hasSequence && TryExec(out, "DELETE FROM sqlite_sequence")) {
        Statement read = Prepare(src, "SELECT name, seq FROM sqlite_sequence");
        Statement write = Prepare(out, "INSERT INTO sqlite_sequence(name, seq) VALUES(?1, ?2)");
        if (read && write) {
            int64_t budget = (PragmaNumber(src, "page_count", 0) + 1) * 1024;  // see CopyRows
            while (budget-- > 0 && sqlite3_step(read.get()) == SQLITE_ROW) {
                sqlite3_bind_value(write.get(), 1, sqlite3_column_value(read.get(), 0));
                sqlite3_bind_value(write.get(), 2, sqlite3_column_value(read.get(), 1));
                sqlite3_step(write.get());
                sqlite3_reset(write.get());
            }
        }
    }
    // Indexes, views and triggers after the records, so no trigger fires on the
    // copy; an index the surviving records cannot satisfy is left out rather
    // than records dropped (the structure update appends it again and repairs
    // the keys as it does for any working database).
    for (const char* kind : {"index", "view", "trigger"}) {
        for (const auto& item : schema)
            if (item.type == kind && !item.sql.empty() && !IsInternal(item.name))
                TryExec(out, item.sql);
    }
    Exec(out,
         "PRAGMA user_version=" + std::to_string(PragmaNumber(src, "user_version", 0)) +
             "; PRAGMA application_id=" + std::to_string(PragmaNumber(src, "application_id", 0)),
         copyPath);
    Exec(out, "COMMIT", copyPath);
}

// False when the file turned out unfit for a plain copy after all.
bool VacuumInto(sqlite3* src, const std::string& copyPath) {
    int rc = 0;
    Statement vacuum = Prepare(src, "VACUUM INTO ?1", &rc);
    if (rc == SQLITE_OK) {
        sqlite3_bind_text(vacuum.get(), 1, PlainName(copyPath).c_str(), -1, SQLITE_TRANSIENT);
        rc = sqlite3_step(vacuum.get());
        if (rc == SQLITE_DONE) return true;
    }
    if (!IsCircumstance(rc)) return false;
    RaiseSqlite(src, rc, sqlite3_db_filename(src, "main"));
}

void VerifyCopy(const std::string& copyPath, const std::string& source) {
    Connection copy = Open(copyPath, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    if (!Intact(copy.get(), Check::Full))
        RaiseDamaged(source, "the readable records could not be saved");
}

// Files written before the engine had a collation of its own declare their
// text columns and keys " COLLATE NOCASE" (ASCII letters only). The copy moves
// them to the engine's collation, a table at a time with its indexes rebuilt.
// A unique index whose keys now coincide ('Москва', 'МОСКВА') is left out:
// the structure update appends it again and repairs or reports its keys as it
// does for any working database. A table whose own UNIQUE or PRIMARY KEY
// clause would no longer hold keeps the old comparison. Ordinary files (no
// engine metadata) keep the collations their maker chose.
constexpr const char* kOldCollation = " COLLATE NOCASE";

// The tables whose definitions still say the old collation; `complete` is
// false when the list could not be read to its end.
std::vector<std::string> TablesWithOldCollation(sqlite3* db, bool* complete = nullptr) {
    std::vector<std::string> tables;
    if (complete) *complete = false;
    Statement list = Prepare(db,
                             "SELECT DISTINCT tbl_name FROM sqlite_schema WHERE type IN "
                             "('table', 'index', 'view') AND instr(sql, ?1) > 0 AND "
                             "EXISTS (SELECT 1 FROM sqlite_schema WHERE type = 'table' AND "
                             "name = 'MSysDatabase')");
    if (!list) return tables;
    sqlite3_bind_text(list.get(), 1, kOldCollation, -1, SQLITE_STATIC);
    int rc = 0;
    while ((rc = sqlite3_step(list.get())) == SQLITE_ROW)
        tables.push_back(ColumnText(list.get(), 0));
    if (complete) *complete = rc == SQLITE_DONE;
    return tables;
}

// Whether a plain copy of `src` may have a collation to move (when in doubt, yes).
bool MayHaveOldCollation(sqlite3* src) {
    bool complete = false;
    return !TablesWithOldCollation(src, &complete).empty() || !complete;
}

void MoveToTextCollation(const std::string& copyPath) {
    Connection db = Open(copyPath, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    sqlite3* out = db.get();
    const std::string old = kOldCollation;
    const std::string now = std::string(" COLLATE ") + kTextCollation;
    const std::vector<std::string> tables = TablesWithOldCollation(out);
    if (tables.empty()) return;
    Exec(out, "BEGIN", copyPath);
    for (const auto& table : tables) {
        if (IsInternal(table) || sqlite3_strnicmp(table.c_str(), "MSys", 4) == 0) continue;
        Exec(out, "SAVEPOINT collation", copyPath);
        {
            sql::ConfigOff defensive(out, SQLITE_DBCONFIG_DEFENSIVE);
            Exec(out, "PRAGMA writable_schema=ON", copyPath);
            Exec(out,
                 "UPDATE sqlite_schema SET sql = replace(sql, " + Str(old) + ", " + Str(now) +
                     ") WHERE tbl_name = " + Str(table) + " AND type IN ('table', 'index', 'view')",
                 copyPath);
            Exec(out,
                 "PRAGMA schema_version=" +
                     std::to_string(PragmaNumber(out, "schema_version", 0) + 1),
                 copyPath);
            Exec(out, "PRAGMA writable_schema=RESET", copyPath);
        }
        std::vector<std::pair<std::string, bool>> indexes;  // name, made by CREATE INDEX
        {
            Statement list =
                Prepare(out,
                        "SELECT name, sql IS NOT NULL FROM sqlite_schema WHERE type = 'index' AND "
                        "tbl_name = ?1");
            sqlite3_bind_text(list.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
            while (sqlite3_step(list.get()) == SQLITE_ROW)
                indexes.emplace_back(ColumnText(list.get(), 0),
                                     sqlite3_column_int(list.get(), 1) != 0);
        }
        bool keep = true;
        for (const auto& [index, created] : indexes) {
            const int rc =
                sqlite3_exec(out, ("REINDEX " + Id(index)).c_str(), nullptr, nullptr, nullptr);
            if (rc == SQLITE_OK) continue;
            if ((rc & 0xff) != SQLITE_CONSTRAINT) RaiseSqlite(out, rc, copyPath);
            if (!created) {
                keep = false;
                break;
            }
            Exec(out, "DROP INDEX " + Id(index), copyPath);
            TryExec(out, "DELETE FROM MSysIndexes WHERE SqlName = " + Str(index));
        }
        if (!keep) Exec(out, "ROLLBACK TO collation", copyPath);
        Exec(out, "RELEASE collation", copyPath);
    }
    Exec(out, "COMMIT", copyPath);
}

bool IsTextValue(sqlite3_value* value) {
    return sqlite3_value_type(value) == SQLITE_TEXT;
}

}  // namespace

namespace {

// Reads the whole structure of the copy as the object model sees it (no
// records), so a copy the engine could not use is never put in place.
void ReadStructure(const Database& db) {
    TableDefs tables = db.TableDefs();
    for (int t = 0; t < tables.Count(); ++t) {
        TableDef table = tables[t];
        Fields fields = table.Fields();
        for (int f = 0; f < fields.Count(); ++f) fields[f].Properties().Count();
        Indexes indexes = table.Indexes();
        for (int i = 0; i < indexes.Count(); ++i) indexes[i].Fields().Count();
    }
    QueryDefs queries = db.QueryDefs();
    for (int q = 0; q < queries.Count(); ++q) queries[q].SQL();
}

// Numbers by which the engine says its own structure in the file is broken.
bool StructureBroken(int32_t number) {
    switch (number) {
        case kUnexpectedEngine:
        case kCannotReadStructure:
        case kNotADatabase:
        case kNotFoundInCollection:
        case 3061:  // a metadata column is missing
        case 3078:  // a metadata table is missing
            return true;
        default:
            return false;
    }
}

std::vector<RelationKeys> EnforcedRelationsOf(const Database& db) {
    std::vector<RelationKeys> list;
    Relations relations = db.Relations();
    for (int i = 0; i < relations.Count(); ++i) {
        Relation relation = relations[i];
        if (relation.Attributes() & dbRelationDontEnforce) continue;
        RelationKeys keys;
        keys.name = relation.Name();
        keys.table = relation.Table();
        keys.foreignTable = relation.ForeignTable();
        keys.attributes = relation.Attributes();
        Fields fields = relation.Fields();
        for (int j = 0; j < fields.Count(); ++j)
            keys.fields.emplace_back(fields[j].Name(), fields[j].ForeignName());
        list.push_back(std::move(keys));
    }
    return list;
}

// The structure and the enforced relations through one open of the copy.
std::vector<RelationKeys> CheckedRelations(const std::string& copyPath, const std::string& source) {
    try {
        Database db = DBEngine::OpenDatabase(copyPath, true, true);
        ReadStructure(db);
        std::vector<RelationKeys> relations = EnforcedRelationsOf(db);
        db.Close();
        return relations;
    } catch (const EngineError& e) {
        if (!StructureBroken(e.Number())) throw;
        RaiseDamaged(source, "its structure cannot be read: " + e.Description());
    }
}

}  // namespace

std::vector<RelationKeys> EnforcedRelations(const std::string& path) {
    Database db = DBEngine::OpenDatabase(path, true, true);
    std::vector<RelationKeys> list = EnforcedRelationsOf(db);
    db.Close();
    return list;
}

std::unique_ptr<RelationKeys> FindOrphanRelation(const std::string& path,
                                                 const std::vector<RelationKeys>& relations) {
    Connection db = Open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    for (const auto& relation : relations) {
        if (relation.fields.empty()) continue;
        std::string keys, complete, match, probe;
        for (size_t i = 0; i < relation.fields.size(); ++i) {
            const auto& [primary, foreign] = relation.fields[i];
            std::string n = std::to_string(i + 1);
            keys += (i ? ", f." : "f.") + Id(foreign);
            complete += (i ? " AND f." : "f.") + Id(foreign) + " IS NOT NULL";
            match += (i ? " AND p." : "p.") + Id(primary) + " = f." + Id(foreign);
            probe += (i ? " AND " : "") + Id(primary) + " = ?" + n + " COLLATE " + kTextCollation;
        }
        // Candidates by SQLite's own comparison (which can use the primary
        // key's index); each confirmed without regard to letter case, as the
        // engine matches text keys.
        std::string search = "SELECT " + keys;
        search += " FROM " + Id(relation.foreignTable);
        search += " AS f WHERE " + complete;
        search += " AND NOT EXISTS (SELECT 1 FROM " + Id(relation.table);
        search += " AS p WHERE " + match + ")";
        Statement candidates = Prepare(db.get(), search);
        Statement confirm = Prepare(
            db.get(), "SELECT 1 FROM " + Id(relation.table) + " WHERE " + probe + " LIMIT 1");
        if (!candidates || !confirm) continue;  // a relation over missing objects checks nothing
        int rc = 0;
        while ((rc = sqlite3_step(candidates.get())) == SQLITE_ROW) {
            bool anyText = false;
            for (int i = 0; i < static_cast<int>(relation.fields.size()); ++i) {
                sqlite3_value* v = sqlite3_column_value(candidates.get(), i);
                anyText = anyText || IsTextValue(v);
                sqlite3_bind_value(confirm.get(), i + 1, v);
            }
            bool partner = anyText && sqlite3_step(confirm.get()) == SQLITE_ROW;
            sqlite3_reset(confirm.get());
            if (!partner) return std::make_unique<RelationKeys>(relation);
        }
        if (rc != SQLITE_DONE) RaiseSqlite(db.get(), rc, path);
    }
    return nullptr;
}

namespace {

// 3201 for an enforced relation whose foreign records lack a partner.
[[noreturn]] void RaiseOrphan(const RelationKeys& orphan) {
    throw EngineError(kNoRelatedRecord, "The records of table '" + orphan.foreignTable +
                                            "' need a related record in table '" + orphan.table +
                                            "' (relation '" + orphan.name + "').");
}

// The source's checks, made on connections of their own in a second thread
// while this one writes the copy (the copy takes one core; the machine has
// more). Their verdicts are the ones the same checks made before the copy, or
// on the copy, would give:
//  - the quick check reads the file the copy is read from; its verdict and
//    failure are taken exactly as when it ran first;
//  - the related-record check reads the same records as the copy only when no
//    commit came between (the source's data_version the same after both as
//    before) and its relations are the copy's; the copy's collation change
//    cannot change its verdict (a partner is always confirmed by the engine's
//    own comparison). Otherwise, or when it failed, the copy is checked after.
struct SourceChecks {
    bool intact = false;
    std::exception_ptr checkFailure;
    std::optional<std::vector<RelationKeys>> relations;  // read before the copy
    bool orphansChecked = false;
    std::unique_ptr<RelationKeys> orphan;
    // Set once the copy is written: the related records are then searched in
    // the copy, beside its sync, rather than kept waiting for here.
    std::atomic<bool> copyDone{false};

    void Quick(const std::string& source) {
        try {
            Connection db = Open(source, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
            intact = Intact(db.get(), Check::Quick);
        } catch (...) {
            checkFailure = std::current_exception();
        }
    }

    void Run(const std::string& source) {
        Quick(source);
        if (checkFailure || !intact || !relations || copyDone) return;
        try {
            orphan = FindOrphanRelation(source, *relations);
            orphansChecked = true;
        } catch (...) {
            orphansChecked = false;  // checked again on the copy, as always before
        }
    }
};

// Runs `side` in a second thread while `here` runs in this one, and returns
// when both are done; one after the other when no thread can be started.
// `side` may not raise; what `here` raises comes back, to be raised once the
// caller has looked at the side's outcome.
template <class Side, class Here>
std::exception_ptr Beside(Side&& side, Here&& here) {
    std::jthread thread;
    try {
        thread = std::jthread(side);
    } catch (const std::system_error&) {
        side();
    }
    try {
        here();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// The enforced relations of the source, or nothing when they cannot be read
// (the copy's are then read and checked, and say what is wrong).
std::optional<std::vector<RelationKeys>> SourceRelations(const std::string& source) {
    try {
        return EnforcedRelations(source);
    } catch (const EngineError&) {
        return std::nullopt;
    }
}

// The quick check of the source beside the copy. True when the file was whole
// and the copy made; false for the repair. `checks` keeps the source's
// related-record verdict.
bool CheckAndCopy(sqlite3* src, const std::string& source, const std::string& copyPath,
                  SourceChecks& checks, CompactReport* report) {
    const int64_t version = PragmaNumber(src, "data_version", -1);
    const std::string before = report ? detail::ContentStamp(src, source) : std::string();
    // VACUUM INTO syncs its copy as this connection syncs the source, journal
    // and folder included, before it returns: the copy is synced once instead,
    // beside its checks, before it takes any name.
    TryExec(src, "PRAGMA main.synchronous=OFF");
    bool copied = false;
    const std::exception_ptr copyFailure = Beside([&] { checks.Run(source); },
                                                  [&] {
                                                      struct Done {
                                                          std::atomic<bool>& flag;
                                                          ~Done() { flag = true; }
                                                      } done{checks.copyDone};
                                                      copied = VacuumInto(src, copyPath);
                                                  });
    if (checks.checkFailure) std::rethrow_exception(checks.checkFailure);
    // The check's verdict, for a copy of the same bytes made earlier.
    if (!before.empty() && detail::ContentStamp(src, source) == before) {
        report->CheckedStamp = before;
        report->CheckedIntact = checks.intact;
    }
    if (!checks.intact) return false;  // the copy is never used
    if (copyFailure) std::rethrow_exception(copyFailure);
    if (version < 0 || PragmaNumber(src, "data_version", -2) != version)
        checks.orphansChecked = false;
    return copied;
}

}  // namespace

void DBEngine::CompactDatabase(const std::string& sourceName, const std::string& destinationName,
                               const std::string& locale, int32_t options, CompactReport* report) {
    // The copy keeps the source's locale and format; neither argument changes them.
    static_cast<void>(locale);
    static_cast<void>(options);

    // Names as the user gives them (Windows forms, other letter case), found
    // the way OpenDatabase finds them.
    auto resolve = [](const std::string& name) {
        try {
            return ResolvePath(name);
        } catch (const EngineError&) {
            throw EngineError(kInvalidPath, "'" + name + "' is not a valid path.");
        }
    };
    const std::string source = resolve(sourceName);
    const std::string destination = resolve(destinationName);
    struct stat st {};
    if (::lstat(destination.c_str(), &st) == 0) Raise(kDatabaseExists);
    struct stat folder {};
    if (::stat(FolderOf(destination).c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
        throw EngineError(kInvalidPath, "'" + destination + "' is not a valid path.");
    CheckDatabaseFile(source);

    SourceChecks checks;
    // Read before the source's lock, which an engine open of the file would
    // meet; compared with the copy's below.
    checks.relations = SourceRelations(source);
    DatabaseLock sourceLock = LockSource(source);
    WorkingCopy copy(destination);
    bool intact = false;
    bool oldCollation = true;
    std::vector<CompactLoss> losses;
    {
        Connection src = OpenSource(source);
        // The first read plays back a journal a crash left, before a
        // read-only connection meets it; a file that cannot even be read so
        // far takes the checks one after the other.
        if (TryExec(src.get(), "SELECT count(*) FROM sqlite_schema"))
            intact = CheckAndCopy(src.get(), source, copy.Path(), checks, report);
        else
            intact = Intact(src.get(), Check::Quick) && VacuumInto(src.get(), copy.Path());
        if (!intact) {
            copy.Empty();
            RepairInto(src.get(), source, copy.Path(), losses);
        }
        // VACUUM INTO carries the definitions' texts over as they are: the
        // source tells whether the copy has any collation to move.
        oldCollation = !intact || MayHaveOldCollation(src.get());
    }  // the connection closes before the source's lock goes
    if (!intact) VerifyCopy(copy.Path(), source);
    if (oldCollation) MoveToTextCollation(copy.Path());

    // The copy's checks read what is written; the sync only makes it durable.
    // The two go side by side; the copy takes the name only after both, and a
    // failed sync is told before what the checks found, as when it came first.
    std::exception_ptr syncFailure;
    const std::exception_ptr checkFailure = Beside(
        [&] {
            try {
                copy.Sync();
            } catch (...) {
                syncFailure = std::current_exception();
            }
        },
        [&] {
            const std::vector<RelationKeys> relations = CheckedRelations(copy.Path(), source);
            if (intact && checks.orphansChecked && checks.relations == relations) {
                if (checks.orphan) RaiseOrphan(*checks.orphan);
            } else if (auto orphan = FindOrphanRelation(copy.Path(), relations)) {
                RaiseOrphan(*orphan);
            }
        });
    if (syncFailure) std::rethrow_exception(syncFailure);
    if (checkFailure) std::rethrow_exception(checkFailure);
    copy.MoveToDestination();
    if (report) {
        report->Repaired = !intact;
        report->Losses = std::move(losses);
    }
}

bool DBEngine::CheckCompacted(const std::string& name) {
    std::string source;
    try {
        source = ResolvePath(name);
    } catch (const EngineError&) {
        throw EngineError(kInvalidPath, "'" + name + "' is not a valid path.");
    }
    CheckDatabaseFile(source);
    // The relations are read before the source's lock, which an engine open
    // of the file would meet; a failure to read them counts only for a file
    // the quick check passes, as when they were read after it.
    std::vector<RelationKeys> relations;
    std::exception_ptr relationFailure;
    try {
        relations = CheckedRelations(source, source);
    } catch (const EngineError&) {
        relationFailure = std::current_exception();
    }
    SourceChecks checks;
    bool orphansChecked = false;
    std::unique_ptr<RelationKeys> orphan;
    {
        DatabaseLock sourceLock = LockSource(source);
        Connection src = OpenSource(source);
        if (!relationFailure && TryExec(src.get(), "SELECT count(*) FROM sqlite_schema")) {
            // The quick check in a second thread, the related records here.
            const std::exception_ptr orphanFailure =
                Beside([&] { checks.Quick(source); },
                       [&] { orphan = FindOrphanRelation(source, relations); });
            if (checks.checkFailure) std::rethrow_exception(checks.checkFailure);
            if (!checks.intact) return false;
            if (orphanFailure) std::rethrow_exception(orphanFailure);
            orphansChecked = true;
        } else if (!Intact(src.get(), Check::Quick)) {
            return false;
        }
    }
    if (relationFailure) std::rethrow_exception(relationFailure);
    if (!orphansChecked) orphan = FindOrphanRelation(source, relations);
    if (orphan) RaiseOrphan(*orphan);
    return true;
}

}  // namespace su::db

namespace su::db {

void SettleSideFiles(const std::string& path) {
    const std::string sides[] = {path + "-journal", path + "-wal", path + "-shm"};
    struct stat st {};
    if (std::none_of(std::begin(sides), std::end(sides),
                     [&](const std::string& side) { return ::lstat(side.c_str(), &st) == 0; }))
        return;
    try {
        // Reading plays a killed program's journal back; the last connection
        // to close folds a log into the file.
        Connection db =
            Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX);
        sql::Exec(db.get(), "SELECT count(*) FROM sqlite_schema");
    } catch (const EngineError&) {
        // Not a database SQLite can settle: what lies beside it is no help.
    }
    for (const std::string& side : sides)
        if (::lstat(side.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(side.c_str());
}

bool PassesQuickCheck(const std::string& path) {
    try {
        // What the run's own open refuses (an empty file SQLite would read
        // as a new database, a header that contradicts the file) is no sound
        // copy either.
        CheckDatabaseFile(path);
        Connection db =
            Open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX);
        return Intact(db.get(), Check::Quick);
    } catch (const EngineError& e) {
        // A file that cannot be read at all is no sound copy; only a moment's
        // obstacle is told as itself.
        switch (e.SqliteCode() & 0xFF) {
            case SQLITE_NOMEM:
            case SQLITE_BUSY:
            case SQLITE_LOCKED:
            case SQLITE_INTERRUPT:
                throw;
            default:
                return false;
        }
    }
}

}  // namespace su::db
