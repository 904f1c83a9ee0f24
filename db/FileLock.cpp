#include "db/FileLock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "util/Errors.h"

namespace su::db {
namespace {

// One byte of the database file for the advisory lock, away from SQLite's
// lock bytes (0x40000000 to 0x400001FF) so the two never conflict.
constexpr off_t kDatabaseLockByte = 0x50000000;

// The lock file: fixed slots of one text line each; a slot is live while its
// holder keeps an OFD write lock on its bytes. The guard byte serialises
// changes to the slots and the decision to remove the file.
constexpr off_t kSlotSize = 128;
constexpr int kMaxSlots = 4096;
constexpr off_t kGuardByte = 0x40000000;

constexpr int32_t kNoPermission = 3051;

struct flock Range(short type, off_t start, off_t length) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    fl.l_pid = 0;
    return fl;
}

bool SetLock(int fd, short type, off_t start, off_t length, bool wait) {
    struct flock fl = Range(type, start, length);
    for (;;) {
        if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// The type of a lock another open file description holds over the range
// that would conflict with `type`, or F_UNLCK.
short ConflictingLock(int fd, short type, off_t start, off_t length) {
    struct flock fl = Range(type, start, length);
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return F_UNLCK;
    return fl.l_type;
}

// Descriptors on a database file may not be closed while another lock of this
// process is on the same file: closing any descriptor drops every POSIX lock
// the process holds there, SQLite's included. Closing waits for the last one.
class DescriptorTable {
  public:
    void Opened(dev_t dev, ino_t ino) {
        std::lock_guard<std::mutex> guard(mutex_);
        ++entries_[{dev, ino}].live;
    }
    void Close(dev_t dev, ino_t ino, int fd) noexcept {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = entries_.find({dev, ino});
        if (it == entries_.end()) {
            ::close(fd);
            return;
        }
        if (--it->second.live > 0) {
            it->second.pending.push_back(fd);
            return;
        }
        ::close(fd);
        for (int waiting : it->second.pending) ::close(waiting);
        entries_.erase(it);
    }

  private:
    struct Entry {
        int live = 0;
        std::vector<int> pending;
    };
    std::mutex mutex_;
    std::map<std::pair<dev_t, ino_t>, Entry> entries_;
};

DescriptorTable& Descriptors() {
    static DescriptorTable table;
    return table;
}

std::string CleanName(const std::string& raw, size_t limit) {
    std::string out;
    for (char c : raw) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '\'' || c == '\t') continue;
        out += c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    while (!out.empty() && out.front() == ' ') out.erase(out.begin());
    if (out.size() > limit) {
        size_t cut = limit;
        // Never cut inside a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    return out;
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

[[noreturn]] void RaiseNotDatabase(const std::string& path, const std::string& reason) {
    throw EngineError(kNotADatabase, "Cannot open database '" + path +
                                         "'. It may not be a database that your application "
                                         "recognizes, or the file may be corrupt (" +
                                         reason + ").");
}

[[noreturn]] void RaiseNoPermission(const std::string& path) {
    throw EngineError(kNoPermission, "The database engine cannot open the file '" + path +
                                         "'. You need permission to view its data.");
}

[[noreturn]] void RaiseInvalidPath(const std::string& path) {
    throw EngineError(kInvalidPath, "'" + path + "' is not a valid path.");
}

[[noreturn]] void RaiseMissing(const std::string& path) {
    throw EngineError(kDbFileNotFound, "Could not find file '" + path + "'.");
}

uint32_t BigEndian(const unsigned char* p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

std::string SlotText(char mode, const std::string& machine, const std::string& user) {
    std::string line;
    line += mode;
    line += '\t';
    line += std::to_string(static_cast<long long>(getpid()));
    line += '\t';
    line += machine;
    line += '\t';
    line += user;
    line.resize(kSlotSize - 1, ' ');
    line += '\n';
    return line;
}

bool ParseSlot(const std::string& text, LockHolder& holder) {
    std::array<std::string, 4> parts;
    size_t part = 0;
    for (char c : text) {
        if (c == '\t') {
            if (++part == parts.size()) break;
            continue;
        }
        if (c == '\n' || c == '\0') break;
        parts[part] += c;
    }
    if (part < 3 || parts[0].size() != 1) return false;
    while (!parts[3].empty() && parts[3].back() == ' ') parts[3].pop_back();
    holder.mode = parts[0][0];
    holder.pid = std::strtoll(parts[1].c_str(), nullptr, 10);
    holder.machine = parts[2];
    holder.user = parts[3];
    return true;
}

// Opens the lock file with its guard byte locked (write guard to change it,
// read guard to read it); -1 when it does not exist or cannot be opened. A
// file removed or replaced while we waited for the guard is opened again.
int OpenGuarded(const std::string& lockPath, bool forWriting) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = forWriting ? ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)
                            : ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return -1;
        if (!SetLock(fd, forWriting ? F_WRLCK : F_RDLCK, kGuardByte, 1, true)) {
            ::close(fd);
            return -1;
        }
        struct stat opened {
        }, named{};
        if (fstat(fd, &opened) == 0 && ::stat(lockPath.c_str(), &named) == 0 &&
            opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
            return fd;
        ::close(fd);
        if (!forWriting) return -1;
    }
    return -1;
}

bool SlotLive(int fd, int slot) {
    return ConflictingLock(fd, F_WRLCK, slot * kSlotSize, kSlotSize) != F_UNLCK;
}

int SlotCount(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return 0;
    auto count = static_cast<int>((st.st_size + kSlotSize - 1) / kSlotSize);
    return count > kMaxSlots ? kMaxSlots : count;
}

std::string QuoteHolder(const std::vector<LockHolder>& holders, bool preferExclusive) {
    const LockHolder* chosen = nullptr;
    for (const auto& h : holders) {
        if (preferExclusive && h.mode == 'X') {
            chosen = &h;
            break;
        }
        if (!chosen) chosen = &h;
    }
    std::string user = chosen ? chosen->user : "";
    std::string machine = chosen ? chosen->machine : "";
    return "user '" + user + "' on machine '" + machine + "'";
}

// The holders, waiting briefly for one that has taken its advisory lock but
// not yet written its slot.
std::vector<LockHolder> HoldersSoon(const std::string& path) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        auto holders = LockHolders(path);
        if (!holders.empty()) return holders;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
}

}  // namespace

std::string LockFileName(const std::string& databasePath) {
    size_t sep = databasePath.find_last_of("/\\");
    size_t baseStart = sep == std::string::npos ? 0 : sep + 1;
    size_t dot = databasePath.find_last_of('.');
    std::string stem = databasePath;
    std::string caseSource;
    if (dot != std::string::npos && dot > baseStart) {
        stem = databasePath.substr(0, dot);
        caseSource = databasePath.substr(dot + 1);
    }
    if (caseSource.empty()) caseSource = databasePath.substr(baseStart);
    bool lower = false, upper = false;
    for (char c : caseSource) {
        lower = lower || (c >= 'a' && c <= 'z');
        upper = upper || (c >= 'A' && c <= 'Z');
    }
    return stem + (lower && !upper ? ".ldb" : ".LDB");
}

void CheckDatabaseFile(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) RaiseInvalidPath(path);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        int err = errno;
        if (err == ENOENT) {
            struct stat folder {};
            if (::stat(FolderOf(path).c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
                RaiseInvalidPath(path);
            RaiseMissing(path);
        }
        if (err == EACCES) RaiseNoPermission(path);
        RaiseInvalidPath(path);  // ENOTDIR, ENAMETOOLONG, ELOOP
    }
    if (S_ISDIR(st.st_mode)) RaiseInvalidPath(path);
    if (!S_ISREG(st.st_mode)) RaiseNotDatabase(path, "not a regular file");

    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM) RaiseNoPermission(path);
        RaiseNotDatabase(path, std::strerror(errno));
    }
    std::array<unsigned char, 100> header{};
    ssize_t got = 0;
    while (got < static_cast<ssize_t>(header.size())) {
        ssize_t n = ::pread(fd, header.data() + got, header.size() - got, got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    // Closing drops this process's POSIX locks on the file: wait for the last
    // lock of ours when another open of this process holds it.
    struct stat opened {};
    if (fstat(fd, &opened) == 0) {
        Descriptors().Opened(opened.st_dev, opened.st_ino);
        Descriptors().Close(opened.st_dev, opened.st_ino, fd);
    } else {
        ::close(fd);
    }

    if (st.st_size == 0) RaiseNotDatabase(path, "the file is empty");
    if (got < static_cast<ssize_t>(header.size())) RaiseNotDatabase(path, "the file is too short");
    static constexpr char kMagic[] = "SQLite format 3";
    if (std::memcmp(header.data(), kMagic, sizeof kMagic) != 0)
        RaiseNotDatabase(path, "not an SQLite database file");
    uint32_t pageSize = BigEndian(&header[16], 2);
    if (pageSize == 1) pageSize = 65536;
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0)
        RaiseNotDatabase(path, "invalid page size in the header");
    if (header[18] < 1 || header[18] > 2 || header[19] < 1 || header[19] > 2 || header[21] != 64 ||
        header[22] != 32 || header[23] != 32 || pageSize - header[20] < 480)
        RaiseNotDatabase(path, "invalid header");
    if (static_cast<uint64_t>(st.st_size) < pageSize)
        RaiseNotDatabase(path, "the file is truncated");

    // The page count in the header is valid when its version stamp matches the
    // change counter. A journal or write-ahead log beside the file may still
    // settle the size, so only a file standing alone is judged by it.
    uint32_t changeCounter = BigEndian(&header[24], 4);
    uint32_t pages = BigEndian(&header[28], 4);
    uint32_t validFor = BigEndian(&header[92], 4);
    struct stat side {};
    bool alone = ::stat((path + "-journal").c_str(), &side) != 0 &&
                 ::stat((path + "-wal").c_str(), &side) != 0;
    if (alone && pages > 0 && validFor == changeCounter &&
        static_cast<uint64_t>(st.st_size) < static_cast<uint64_t>(pages) * pageSize)
        RaiseNotDatabase(path, "the file is truncated");
}

std::string CurrentUserName() {
    std::string name;
    for (const char* var : {"USER", "LOGNAME"}) {
        if (const char* v = std::getenv(var); v && *v) {
            name = CleanName(v, 60);
            if (!name.empty()) return name;
        }
    }
    std::array<char, 4096> buffer{};
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found)
        name = CleanName(found->pw_name, 60);
    if (name.empty()) name = "uid " + std::to_string(static_cast<unsigned long>(geteuid()));
    return name;
}

std::string CurrentMachineName() {
    std::array<char, 256> host{};
    std::string name;
    if (gethostname(host.data(), host.size() - 1) == 0) name = CleanName(host.data(), 60);
    return name.empty() ? "localhost" : name;
}

std::vector<LockHolder> LockHolders(const std::string& databasePath) {
    std::vector<LockHolder> holders;
    int fd = OpenGuarded(LockFileName(databasePath), false);
    if (fd < 0) return holders;
    int slots = SlotCount(fd);
    for (int i = 0; i < slots; ++i) {
        if (!SlotLive(fd, i)) continue;
        std::string text(kSlotSize, '\0');
        if (::pread(fd, text.data(), text.size(), i * kSlotSize) <= 0) continue;
        LockHolder holder;
        if (ParseSlot(text, holder)) holders.push_back(holder);
    }
    ::close(fd);
    return holders;
}

struct DatabaseLock::State {
    std::string path;
    std::string lockPath;
    bool exclusive = false;
    int databaseFd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    int lockFd = -1;
    int slot = -1;

    ~State() {
        LeaveLockFile();
        if (databaseFd >= 0) {
            SetLock(databaseFd, F_UNLCK, kDatabaseLockByte, 1, false);
            Descriptors().Close(dev, ino, databaseFd);
            databaseFd = -1;
        }
    }

    void EnterLockFile(char mode) {
        lockPath = LockFileName(path);
        int fd = OpenGuarded(lockPath, true);
        if (fd < 0) return;
        int free = -1;
        for (int i = 0; i < kMaxSlots; ++i) {
            if (!SlotLive(fd, i)) {
                free = i;
                break;
            }
        }
        std::string text = SlotText(mode, CurrentMachineName(), CurrentUserName());
        if (free < 0 || !SetLock(fd, F_WRLCK, free * kSlotSize, kSlotSize, false) ||
            ::pwrite(fd, text.data(), text.size(), free * kSlotSize) !=
                static_cast<ssize_t>(text.size())) {
            ::close(fd);  // releases whatever this descriptor locked
            return;
        }
        SetLock(fd, F_UNLCK, kGuardByte, 1, false);
        lockFd = fd;
        slot = free;
    }

    void LeaveLockFile() noexcept {
        if (lockFd < 0) return;
        SetLock(lockFd, F_WRLCK, kGuardByte, 1, true);
        std::string blank(kSlotSize - 1, ' ');
        blank += '\n';
        [[maybe_unused]] ssize_t written =
            ::pwrite(lockFd, blank.data(), blank.size(), slot * kSlotSize);
        SetLock(lockFd, F_UNLCK, slot * kSlotSize, kSlotSize, false);
        bool anyLive = false;
        int slots = SlotCount(lockFd);
        for (int i = 0; i < slots && !anyLive; ++i) anyLive = SlotLive(lockFd, i);
        if (!anyLive) {
            struct stat opened {
            }, named{};
            if (fstat(lockFd, &opened) == 0 && ::stat(lockPath.c_str(), &named) == 0 &&
                opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
                ::unlink(lockPath.c_str());
        }
        ::close(lockFd);
        lockFd = -1;
        slot = -1;
    }
};

DatabaseLock::DatabaseLock() noexcept = default;
DatabaseLock::DatabaseLock(DatabaseLock&& other) noexcept = default;
DatabaseLock& DatabaseLock::operator=(DatabaseLock&& other) noexcept = default;
DatabaseLock::~DatabaseLock() = default;

DatabaseLock DatabaseLock::Acquire(const std::string& path, bool exclusive, bool readOnly) {
    auto state = std::make_unique<State>();
    state->path = path;
    state->exclusive = exclusive && !readOnly;
    int fd = ::open(path.c_str(), (state->exclusive ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        if (err == ENOENT) RaiseMissing(path);
        if (err == ENOTDIR || err == EISDIR || err == ENAMETOOLONG) RaiseInvalidPath(path);
        RaiseNoPermission(path);
    }
    struct stat st {};
    fstat(fd, &st);
    state->dev = st.st_dev;
    state->ino = st.st_ino;
    Descriptors().Opened(st.st_dev, st.st_ino);
    state->databaseFd = fd;

    short type = state->exclusive ? F_WRLCK : F_RDLCK;
    if (!SetLock(fd, type, kDatabaseLockByte, 1, false)) {
        if (errno == EAGAIN || errno == EACCES) {
            bool heldExclusively = ConflictingLock(fd, F_RDLCK, kDatabaseLockByte, 1) != F_UNLCK;
            std::string holder = QuoteHolder(HoldersSoon(path), heldExclusively);
            state.reset();
            if (heldExclusively)
                throw EngineError(kOpenedExclusively,
                                  "You attempted to open a database that is already opened "
                                  "exclusively by " +
                                      holder + ". Try again when the database is available.");
            throw EngineError(
                kTableLocked,
                "Could not open the database exclusively; currently locked by " + holder + ".");
        }
        // A file system without record locks: SQLite's own locking still applies.
    }
    state->EnterLockFile(state->exclusive ? 'X' : (readOnly ? 'R' : 'S'));

    DatabaseLock lock;
    lock.state_ = std::move(state);
    return lock;
}

void DatabaseLock::Release() noexcept {
    state_.reset();
}

bool DatabaseLock::Held() const noexcept {
    return state_ != nullptr;
}

bool DatabaseLock::Exclusive() const noexcept {
    return state_ && state_->exclusive;
}

const std::string& DatabaseLock::Path() const noexcept {
    static const std::string kNone;
    return state_ ? state_->path : kNone;
}

}  // namespace su::db
