// The backup copy of a database file: taken from this process's own open of
// the file, so it is the state SQLite shows (a hot journal rolled back, a
// write-ahead log included) and no writer can be in the middle of a
// transaction while it is read. Where the file itself holds that state (a
// rollback journal, no transaction of ours open) its bytes are copied under a
// read transaction; otherwise SQLite's backup interface writes it page by page.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "db/FileLock.h"
#include "db/Internal.h"
#include "db/ServiceUtilities.h"
#include "db/mdb/JetFile.h"
#include "util/Utilities.h"

namespace su::db {

std::string detail::ContentStamp(sqlite3* db, const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    struct stat side {};
    if (::stat((path + "-journal").c_str(), &side) == 0 ||
        ::stat((path + "-wal").c_str(), &side) == 0)
        return {};
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr)
        return {};
    std::array<unsigned char, 28> header{};
    // Not a rollback-journal file: its commits need not touch these bytes.
    if (file->pMethods->xRead(file, header.data(), static_cast<int>(header.size()), 0) !=
            SQLITE_OK ||
        header[18] != 1 || header[19] != 1)
        return {};
    const uint32_t counter = (uint32_t{header[24]} << 24) | (uint32_t{header[25]} << 16) |
                             (uint32_t{header[26]} << 8) | uint32_t{header[27]};
    return std::to_string(st.st_dev) + "|" + std::to_string(st.st_ino) + "|" +
           std::to_string(st.st_size) + "|" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + "|" + std::to_string(st.st_ctim.tv_sec) + "." +
           std::to_string(st.st_ctim.tv_nsec) + "|" + std::to_string(counter);
}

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
bool CopyFileBytes(sqlite3* source, const std::string& path, int fd, const std::string& shownName,
                   std::string& stamp) {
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
    // Under the read transaction no commit can come between the stamps and
    // the bytes; stamps that differ all the same say nothing about them.
    const std::string before = detail::ContentStamp(source, path);
    const bool copied = CopyDatabaseBytes(path, fd);
    const int err = errno;
    stamp = copied && detail::ContentStamp(source, path) == before ? before : std::string();
    sqlite3_exec(source, "COMMIT", nullptr, nullptr, nullptr);
    if (copied) return true;
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
        RaiseCopy(err == ENOSPC ? kDiskFull : kPathFileAccess, shownName);
    return false;
}

void SyncFolderOf(const std::string& path) {
    const int dir = ::open(FolderPart(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// An earlier copy that is itself no sound database loses nothing when a
// damaged one replaces it.
bool WorthKeeping(const std::string& copy) {
    return mdb::IsLegacyJetFile(copy) || PassesQuickCheck(copy);
}

}  // namespace

PendingCopy::PendingCopy(PendingCopy&& other) noexcept
    : temporary_(std::move(other.temporary_)),
      destination_(std::move(other.destination_)),
      shownName_(std::move(other.shownName_)),
      stamp_(std::move(other.stamp_)),
      fd_(std::exchange(other.fd_, -1)) {}

PendingCopy& PendingCopy::operator=(PendingCopy&& other) noexcept {
    if (this != &other) {
        Remove();
        temporary_ = std::move(other.temporary_);
        destination_ = std::move(other.destination_);
        shownName_ = std::move(other.shownName_);
        stamp_ = std::move(other.stamp_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

PendingCopy::~PendingCopy() {
    Remove();
}

void PendingCopy::Remove() noexcept {
    if (fd_ < 0) return;
    ::unlink(temporary_.c_str());
    ::close(std::exchange(fd_, -1));
}

bool PendingCopy::Place(std::optional<bool> sound) {
    if (!Pending()) return false;
    if (!sound) sound = PassesQuickCheck(temporary_);
    if (!*sound && WorthKeeping(destination_)) {
        Remove();
        return false;
    }
    if (::rename(temporary_.c_str(), destination_.c_str()) != 0)
        RaiseCopy(kPathFileAccess, shownName_);
    ::close(std::exchange(fd_, -1));
    SyncFolderOf(destination_);
    return true;
}

bool CopyDatabaseFile(const std::string& sourceName, const std::string& destinationName) {
    return CopyDatabaseFile(sourceName, destinationName, nullptr);
}

bool CopyDatabaseFile(const std::string& sourceName, const std::string& destinationName,
                      PendingCopy* deferred) {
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
    std::string stamp;
    try {
        if (!CopyFileBytes(conn->Db(), source, fd, destinationName, stamp))
            BackUpInto(conn->Db(), temporary, destinationName);
    } catch (...) {
        ::close(fd);
        throw;
    }
    bool ok = ::fchown(fd, like.st_uid, like.st_gid) == 0 || errno == EPERM;
    ok = ok && ::fchmod(fd, like.st_mode & 07777) == 0;
    // Left to a later check of the same bytes: only a copy of the file's own
    // bytes is known to be them.
    if (deferred && replacing && !stamp.empty()) {
        const int err = ok && ::fsync(fd) == 0 ? 0 : errno;
        if (!ok || err != 0) {
            ::close(fd);
            RaiseCopy(err == ENOSPC ? kDiskFull : kPathFileAccess, destinationName);
        }
        *deferred = PendingCopy();
        deferred->temporary_ = temporary;
        deferred->destination_ = destination;
        deferred->shownName_ = destinationName;
        deferred->stamp_ = stamp;
        deferred->fd_ = fd;
        cleanup.file.clear();
        return true;
    }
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
    SyncFolderOf(destination);
    return true;
}

}  // namespace su::db
