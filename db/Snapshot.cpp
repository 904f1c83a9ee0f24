#include "db/Snapshot.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "db/FileLock.h"
#include "db/Internal.h"
#include "util/Utilities.h"

namespace su::db {
namespace {

[[noreturn]] void RaiseInUse(const std::string& path) {
    Raise(kDbFileLocked, "Could not use '" + path + "'; file already in use by another program.");
}

[[noreturn]] void RaiseFile(int32_t number, const std::string& name) {
    Raise(number, StandardDescription(number) + ": " + name);
}

bool Busy(int code) {
    return (code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED;
}

void CopyPages(sqlite3* source, const std::string& copy) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(
        copy.c_str(), &raw,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_EXRESCODE,
        nullptr);
    sql::ConnectionHandle target(raw);
    if (rc != SQLITE_OK) sql::RaiseSqlite(raw, rc, copy);
    sqlite3_backup* backup = sqlite3_backup_init(target.get(), "main", source, "main");
    if (backup == nullptr) sql::RaiseSqlite(target.get(), sqlite3_errcode(target.get()), copy);
    rc = sqlite3_backup_step(backup, -1);
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) sql::RaiseSqlite(target.get(), rc, copy);
    if (finished != SQLITE_OK) sql::RaiseSqlite(target.get(), finished, copy);
}

void CopyBytes(const std::string& path, const std::string& copy) {
    const int fd =
        ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) RaiseFile(FileErrorNumber(errno, kPathNotFound), copy);
    const bool copied = CopyDatabaseBytes(path, fd) && ::fsync(fd) == 0;
    const int err = errno;
    ::close(fd);
    if (!copied) RaiseFile(err == ENOSPC ? kDiskFull : kPathFileAccess, copy);
}

}  // namespace

bool CopyCommittedState(const std::string& path, const std::string& copy) {
    detail::PrepareSqlite();
    // A run holding the file is in the middle of its work: what it has
    // committed so far is no state to plan from.
    const DatabaseLock lock = DatabaseLock::Acquire(path, false, true);
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(
        path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_NOMUTEX,
        nullptr);
    const sql::ConnectionHandle source(raw);
    if (opened != SQLITE_OK) return false;
    // A writer's commit is waited out; one that holds the file longer is told.
    sqlite3_busy_timeout(raw, kMomentaryLockMilliseconds);
    const int read =
        sqlite3_exec(raw, "BEGIN; SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
    if (read != SQLITE_OK) {
        const int code = sqlite3_extended_errcode(raw);
        if (sqlite3_get_autocommit(raw) == 0)
            sqlite3_exec(raw, "ROLLBACK", nullptr, nullptr, nullptr);
        if (Busy(code)) RaiseInUse(path);
        return false;
    }
    bool wal = false;
    {
        sql::Statement mode(raw, "PRAGMA main.journal_mode");
        wal = mode.Step() && sqlite3_stricmp(mode.Text(0).c_str(), "wal") == 0;
    }
    // The read transaction keeps every commit out of the file (and, in WAL
    // mode, out of the pages this connection sees) until the copy is made.
    if (wal)
        CopyPages(raw, copy);
    else
        CopyBytes(path, copy);
    sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
    return true;
}

}  // namespace su::db
