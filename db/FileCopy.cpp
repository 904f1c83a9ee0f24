// The backup copy of a database file: taken from this process's own open of
// the file, so it is the state SQLite shows (a hot journal rolled back, a
// write-ahead log included) and no writer can be in the middle of a
// transaction while it is read. Where the file itself holds that state (a
// rollback journal, no transaction of ours open) its bytes are copied under a
// read transaction; otherwise SQLite's backup interface writes it page by page.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "db/FileLock.h"
#include "db/Internal.h"
#include "db/ServiceUtilities.h"
#include "db/mdb/JetFile.h"
#include "util/Utilities.h"

namespace su::db {
namespace {

[[noreturn]] void RaiseCopy(int32_t number, const std::string& name) {
    throw EngineError(number, StandardDescription(number) + ": " + name);
}

std::string FolderPart(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string LeafPart(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Writes the open database into `temporary` page by page.
void BackUpInto(sqlite3* source, const std::string& temporary, const std::string& shownName) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(temporary.c_str(), &raw,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_EXRESCODE,
                             nullptr);
    sql::ConnectionHandle copy(raw);
    if (rc != SQLITE_OK) sql::RaiseSqlite(raw, rc, shownName);
    sqlite3_backup* backup = sqlite3_backup_init(copy.get(), "main", source, "main");
    if (!backup) sql::RaiseSqlite(copy.get(), sqlite3_errcode(copy.get()), shownName);
    rc = sqlite3_backup_step(backup, -1);
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) sql::RaiseSqlite(copy.get(), rc, shownName);
    if (finished != SQLITE_OK) sql::RaiseSqlite(copy.get(), finished, shownName);
}

// True when the file's bytes were copied into `fd`: the connection has no
// transaction open and keeps no committed pages outside the file (a
// write-ahead log), and a read transaction of its own keeps every writer out
// while they are read. False, `fd` empty again, when the copy must go page by
// page instead.
bool CopyFileBytes(sqlite3* source, const std::string& path, int fd, const std::string& shownName) {
    if (sqlite3_get_autocommit(source) == 0) return false;
    try {
        sql::Statement mode(source, "PRAGMA main.journal_mode");
        if (!mode.Step() || sqlite3_stricmp(mode.Text(0).c_str(), "wal") == 0) return false;
    } catch (const EngineError&) {
        return false;
    }
    if (sqlite3_exec(source, "BEGIN; SELECT count(*) FROM main.sqlite_schema", nullptr, nullptr,
                     nullptr) != SQLITE_OK) {
        if (sqlite3_get_autocommit(source) == 0)
            sqlite3_exec(source, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    const bool copied = CopyDatabaseBytes(path, fd);
    const int err = errno;
    sqlite3_exec(source, "COMMIT", nullptr, nullptr, nullptr);
    if (copied) return true;
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
        RaiseCopy(err == ENOSPC ? kDiskFull : kPathFileAccess, shownName);
    return false;
}

// An earlier copy that is itself no sound database loses nothing when a
// damaged one replaces it.
bool WorthKeeping(const std::string& copy) {
    return mdb::IsLegacyJetFile(copy) || PassesQuickCheck(copy);
}

}  // namespace

bool CopyDatabaseFile(const std::string& sourceName, const std::string& destinationName) {
    const std::string source = ResolvePath(sourceName);
    const std::string destination = ResolvePath(destinationName);
    // An earlier copy is the only good one left when the file is damaged:
    // a copy that fails SQLite's check never takes the place of a sound one.
    // (Checked only when there is one: the check reads every page.)
    struct stat existing {};
    const bool present = ::lstat(destination.c_str(), &existing) == 0;
    const bool replacing = present && S_ISREG(existing.st_mode);
    if (replacing) SettleSideFiles(destination);
    const auto conn = detail::FindOpenConnection(source);
    if (!conn || !conn->Open || conn->TransLevel > 0 || ::access(source.c_str(), F_OK) != 0) {
        // Not open here (a damaged file, a legacy Jet file): a plain copy, while
        // the file's lock keeps other runs from changing it.
        DatabaseLock lock;
        if (::access(source.c_str(), F_OK) == 0) lock = DatabaseLock::Acquire(source, false, true);
        if (replacing && !mdb::IsLegacyJetFile(source) && !PassesQuickCheck(source) &&
            WorthKeeping(destination))
            return false;
        CopyFileOverOwn(sourceName, destinationName);
        return true;
    }
    // The backup's name is the program's: an older backup there is replaced
    // whatever its mode (one of a read-only file would otherwise block every
    // later run); a link or anything but a file there is the user's and stays.
    if (present && !replacing) RaiseCopy(kPathFileAccess, destinationName);
    struct stat like {};
    if (::stat(source.c_str(), &like) != 0) RaiseCopy(kFileNotFound, sourceName);

    // Written under a hidden name and renamed, so the backup appears whole or
    // not at all; the name is the one the file layer's copies use, so a
    // leftover is recognised the same way.
    const std::string folder = FolderPart(destination);
    RemoveLeftoverCopies(destination);
    std::string temporary = folder + "/." + LeafPart(destination) + ".copy-XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) RaiseCopy(FileErrorNumber(errno, kPathNotFound), destinationName);
    MarkCopyInProgress(fd);
    struct Cleanup {
        std::string file;
        ~Cleanup() {
            if (file.empty()) return;
            ::unlink(file.c_str());
            ::unlink((file + "-journal").c_str());
        }
    } cleanup{temporary};
    conn->Quiesce();
    try {
        if (!CopyFileBytes(conn->Db(), source, fd, destinationName))
            BackUpInto(conn->Db(), temporary, destinationName);
    } catch (...) {
        ::close(fd);
        throw;
    }
    bool ok = ::fchown(fd, like.st_uid, like.st_gid) == 0 || errno == EPERM;
    ok = ok && ::fchmod(fd, like.st_mode & 07777) == 0;
    // The check reads the copy as written; the sync only makes it durable:
    // the two go side by side, and the copy takes the name only after both.
    std::optional<bool> sound;
    std::exception_ptr checkFailure;
    auto check = [&] {
        try {
            sound = PassesQuickCheck(temporary);
        } catch (...) {
            checkFailure = std::current_exception();
        }
    };
    int err = 0;
    {
        std::jthread checker;
        if (ok && replacing) {
            try {
                checker = std::jthread(check);
            } catch (const std::system_error&) {  // NOLINT(bugprone-empty-catch): checked below
            }
        }
        ok = ok && ::fsync(fd) == 0;
        err = errno;
    }
    ok = ::close(fd) == 0 && ok;
    if (!ok) RaiseCopy(err == ENOSPC ? kDiskFull : kPathFileAccess, destinationName);
    if (replacing) {
        if (!sound && !checkFailure) check();  // no second thread could be started
        if (checkFailure) std::rethrow_exception(checkFailure);
        if (!*sound && WorthKeeping(destination)) return false;
    }
    if (::rename(temporary.c_str(), destination.c_str()) != 0)
        RaiseCopy(kPathFileAccess, destinationName);
    cleanup.file.clear();
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace su::db
