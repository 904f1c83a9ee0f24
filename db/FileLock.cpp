#include "db/FileLock.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "db/Sqlite.h"
#include "util/Errors.h"
#include "util/Utilities.h"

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
    // fd -1: a holder whose locks are another handle's (a WriteHold).
    void Close(dev_t dev, ino_t ino, int fd) noexcept {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = entries_.find({dev, ino});
        if (it == entries_.end()) {
            if (fd >= 0) ::close(fd);
            return;
        }
        if (--it->second.live > 0) {
            if (fd >= 0) it->second.pending.push_back(fd);
            return;
        }
        if (fd >= 0) ::close(fd);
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

// Closes a descriptor opened only for a look at the file. Closing drops this
// process's POSIX locks on the file, so it waits for the last lock of ours
// when another open of this process holds it.
void CloseLookingDescriptor(int fd) {
    struct stat st {};
    if (fstat(fd, &st) == 0) {
        Descriptors().Opened(st.st_dev, st.st_ino);
        Descriptors().Close(st.st_dev, st.st_ino, fd);
    } else {
        ::close(fd);
    }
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

[[noreturn]] void RaiseInUse(const std::string& path) {
    throw EngineError(kDbFileLocked,
                      "Could not use '" + path + "'; file already in use by another program.");
}

uint32_t BigEndian(const unsigned char* p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

ssize_t ReadAt(int fd, unsigned char* buffer, size_t size, off_t offset) {
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::pread(fd, buffer + got, size - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// A varint of the file format at p (at most 9 bytes, none past end); 0 bytes when cut off.
size_t ReadVarint(const unsigned char* p, const unsigned char* end, uint64_t& value) {
    value = 0;
    for (size_t i = 0; i < 9; ++i) {
        if (p + i >= end) return 0;
        if (i == 8) {
            value = (value << 8) | p[i];
            return 9;
        }
        value = (value << 7) | (p[i] & 0x7F);
        if ((p[i] & 0x80) == 0) return i + 1;
    }
    return 0;
}

// The text encoding the first word of a schema record is written in, or 0
// when it is none of the words SQLite writes there.
int SchemaWordEncoding(const unsigned char* text, size_t bytes) {
    for (const char* word : {"table", "index", "view", "trigger"}) {
        const size_t n = std::strlen(word);
        if (bytes == n && std::memcmp(text, word, n) == 0) return 1;
        if (bytes != 2 * n) continue;
        bool le = true, be = true;
        for (size_t i = 0; i < n; ++i) {
            le = le && text[2 * i] == static_cast<unsigned char>(word[i]) && text[2 * i + 1] == 0;
            be = be && text[2 * i] == 0 && text[2 * i + 1] == static_cast<unsigned char>(word[i]);
        }
        if (le) return 2;
        if (be) return 3;
    }
    return 0;
}

// Checks one page of the schema's table tree: its header, that every byte of
// its content area belongs to a cell, a free block or the fragment count (so
// a changed cell count shows), and, on the leaf reached first, that the first
// record's type word is written in the header's encoding. Returns the reason
// it is damaged, or empty; `child` receives an interior page's leftmost child.
std::string CheckSchemaPage(const std::vector<unsigned char>& page, size_t start, uint32_t usable,
                            int encoding, uint32_t& child) {
    child = 0;
    const unsigned char* p = page.data();
    const unsigned char type = p[start];
    if (type != 0x0D && type != 0x05) return "the schema page is of the wrong kind";
    const bool leaf = type == 0x0D;
    const size_t headerSize = leaf ? 8 : 12;
    const uint32_t cells = BigEndian(&p[start + 3], 2);
    uint32_t content = BigEndian(&p[start + 5], 2);
    if (content == 0) content = 65536;
    const size_t pointers = start + headerSize + 2 * static_cast<size_t>(cells);
    if (pointers > content || content > usable) return "the schema page's cell count is wrong";
    uint64_t used = p[start + 7];  // fragmented bytes
    // Free blocks: a chain of ascending offsets inside the content area.
    for (uint32_t block = BigEndian(&p[start + 1], 2), steps = 0; block != 0; ++steps) {
        if (block < content || block + 4 > usable || steps > usable / 4)
            return "the schema page's free space is wrong";
        const uint32_t size = BigEndian(&p[block + 2], 2);
        const uint32_t next = BigEndian(&p[block], 2);
        if (size < 4 || block + size > usable || (next != 0 && next < block + size))
            return "the schema page's free space is wrong";
        used += size;
        block = next;
    }
    const unsigned char* end = p + usable;
    for (uint32_t i = 0; i < cells; ++i) {
        const uint32_t at = BigEndian(&p[start + headerSize + 2 * i], 2);
        if (at < content || at >= usable) return "the schema page's cell count is wrong";
        const unsigned char* cell = p + at;
        uint64_t size = 0;
        if (!leaf) {
            uint64_t key = 0;
            const size_t n = cell + 4 <= end ? ReadVarint(cell + 4, end, key) : 0;
            if (n == 0) return "the schema page's cell count is wrong";
            if (i == 0) child = BigEndian(cell, 4);
            size = 4 + n;
        } else {
            uint64_t payload = 0, rowid = 0;
            const size_t a = ReadVarint(cell, end, payload);
            const size_t b = a ? ReadVarint(cell + a, end, rowid) : 0;
            if (b == 0) return "the schema page's cell count is wrong";
            // The part of the record kept on the page, as the file format computes it.
            const uint64_t maxLocal = usable - 35;
            uint64_t local = payload;
            if (payload > maxLocal) {
                const uint64_t minLocal = (usable - 12) * 32 / 255 - 23;
                local = minLocal + (payload - minLocal) % (usable - 4);
                if (local > maxLocal) local = minLocal;
            }
            size = a + b + local + (local < payload ? 4 : 0);
            if (i == 0) {
                const unsigned char* record = cell + a + b;
                uint64_t recordHeader = 0, serial = 0;
                const size_t h = ReadVarint(record, end, recordHeader);
                const size_t s = h ? ReadVarint(record + h, end, serial) : 0;
                if (s == 0 || serial < 13 || serial % 2 == 0 || recordHeader > local)
                    return "the schema cannot be read";
                const uint64_t bytes = (serial - 13) / 2;
                const unsigned char* text = record + recordHeader;
                if (text + bytes > end) return "the schema cannot be read";
                const int written = SchemaWordEncoding(text, static_cast<size_t>(bytes));
                if (written == 0) return "the schema cannot be read";
                if (written != encoding) return "the text encoding in the header is wrong";
            }
        }
        if (at + size > usable) return "the schema page's cell count is wrong";
        used += size;
    }
    if (used != usable - content) return "the schema page's cell count is wrong";
    if (!leaf && child == 0) child = BigEndian(&p[start + 8], 4);  // no cells: the right child
    return {};
}

// Why the header of a file contradicts the file, or empty. Every check is one
// SQLite would otherwise meet only later, as an empty or unreadable schema
// that a repair would copy as an empty database. Reads page 1 (and the first
// leaf of the schema when page 1 is interior) through fd.
std::string HeaderContradiction(int fd, const unsigned char* header, uint64_t fileSize,
                                const std::string& path) {
    static constexpr char kMagic[] = "SQLite format 3";
    if (std::memcmp(header, kMagic, sizeof kMagic) != 0) return "not an SQLite database file";
    uint32_t pageSize = BigEndian(&header[16], 2);
    if (pageSize == 1) pageSize = 65536;
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0)
        return "invalid page size in the header";
    if (header[18] < 1 || header[18] > 2 || header[19] < 1 || header[19] > 2 || header[21] != 64 ||
        header[22] != 32 || header[23] != 32 || pageSize - header[20] < 480)
        return "invalid header";
    if (fileSize < pageSize) return "the file is truncated";
    const uint32_t schemaFormat = BigEndian(&header[44], 4);
    if (schemaFormat > 4) return "invalid schema format in the header";
    const uint32_t encodingCode = BigEndian(&header[56], 4);
    if (encodingCode > 3) return "invalid text encoding in the header";

    // The page count in the header is valid when its version stamp matches the
    // change counter. A journal or write-ahead log beside the file may still
    // settle the size, so only a file standing alone is judged by its size.
    const uint32_t changeCounter = BigEndian(&header[24], 4);
    const uint32_t pages = BigEndian(&header[28], 4);
    const uint32_t validFor = BigEndian(&header[92], 4);
    struct stat side {};
    const bool alone = ::stat((path + "-journal").c_str(), &side) != 0 &&
                       ::stat((path + "-wal").c_str(), &side) != 0;
    if (alone) {
        if (fileSize % pageSize != 0) return "the file size does not fit its page size";
        // A longer file is sound: a commit that shrinks the file ends its
        // journal before it cuts the tail, and SQLite reads only the pages the
        // header counts (pages referred to beyond them are SQLite's to find).
        if (pages > 0 && validFor == changeCounter &&
            fileSize < static_cast<uint64_t>(pages) * pageSize)
            return "the file is truncated";
    }
    if (!alone) return {};  // page 1 may still change when the journal is played back

    const uint32_t usable = pageSize - header[20];
    // SQLite reads the encoding code 0 as UTF-8.
    const int encoding = encodingCode == 0 ? 1 : static_cast<int>(encodingCode);
    std::vector<unsigned char> page(pageSize);
    if (ReadAt(fd, page.data(), pageSize, 0) != static_cast<ssize_t>(pageSize))
        return "the file is truncated";
    uint32_t child = 0;
    std::string reason = CheckSchemaPage(page, 100, usable, encoding, child);
    // Down the leftmost branch to the first leaf, for its first record's encoding.
    const uint64_t filePages = fileSize / pageSize;
    for (int depth = 0; reason.empty() && child != 0 && depth < 20; ++depth) {
        if (child < 2 || child > filePages) return "the schema points past the end of the file";
        if (ReadAt(fd, page.data(), pageSize, static_cast<off_t>(child - 1) * pageSize) !=
            static_cast<ssize_t>(pageSize))
            return "the file is truncated";
        reason = CheckSchemaPage(page, 0, usable, encoding, child);
    }
    return reason;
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
// Only a regular file is a lock file: a link is never followed (a planted one
// would have its target overwritten) and a FIFO never waited on; `unfit` then
// becomes true.
int OpenGuarded(const std::string& lockPath, bool forWriting, bool* unfit = nullptr) {
    const int flags =
        O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (forWriting ? O_RDWR | O_CREAT : O_RDONLY);
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = ::open(lockPath.c_str(), flags, 0666);
        if (fd < 0) {
            if (unfit && (errno == ELOOP || errno == EISDIR || errno == ENXIO)) *unfit = true;
            return -1;
        }
        struct stat kind {};
        if (fstat(fd, &kind) != 0 || !S_ISREG(kind.st_mode)) {
            ::close(fd);
            if (unfit) *unfit = true;
            return -1;
        }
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
    return SiblingFileName(databasePath, "LDB");
}

std::string SiblingFileName(const std::string& databasePath, const std::string& extension) {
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
    std::string lowered = extension;
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return stem + "." + (lower && !upper ? lowered : extension);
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

    // Non-blocking, so a file that turned into a FIFO after the stat cannot hang the open.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM) RaiseNoPermission(path);
        RaiseNotDatabase(path, std::strerror(errno));
    }
    std::array<unsigned char, 100> header{};
    const ssize_t got = ReadAt(fd, header.data(), header.size(), 0);
    // Page 1 holds the start of the schema; read now, judged with the header below.
    std::string reason;
    if (got == static_cast<ssize_t>(header.size()))
        reason = HeaderContradiction(fd, header.data(), static_cast<uint64_t>(st.st_size), path);
    CloseLookingDescriptor(fd);

    if (st.st_size == 0) RaiseNotDatabase(path, "the file is empty");
    if (got < static_cast<ssize_t>(header.size())) RaiseNotDatabase(path, "the file is too short");
    if (!reason.empty()) RaiseNotDatabase(path, reason);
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
    pid_t owner = getpid();  // a forked child shares none of its parent's locks

    ~State() {
        if (owner != getpid()) return;  // the parent's, copied by a fork: not ours to drop
        LeaveLockFile();
        if (databaseFd >= 0) {
            SetLock(databaseFd, F_UNLCK, kDatabaseLockByte, 1, false);
            Descriptors().Close(dev, ino, databaseFd);
            databaseFd = -1;
        }
    }

    // Raises 3045 when something other than a regular file has the lock
    // file's name; a lock file that cannot be written is passed over.
    void EnterLockFile(char mode) {
        lockPath = LockFileName(path);
        bool unfit = false;
        int fd = OpenGuarded(lockPath, true, &unfit);
        if (unfit)
            throw EngineError(kDbFileLocked,
                              "Could not use '" + lockPath +
                                  "'; file already in use (it is not a regular file).");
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

namespace {

// Every lock of this process, for sharing a kept lock and for leaving the
// lock files when the program ends without unwinding (exit from an error
// report): static destruction still runs then.
class LockRegistry {
  public:
    using StatePtr = std::shared_ptr<DatabaseLock::State>;
    LockRegistry() {
        // Constructed after the descriptor table, so destroyed before it.
        static_cast<void>(Descriptors());
    }
    LockRegistry(const LockRegistry&) = delete;
    LockRegistry& operator=(const LockRegistry&) = delete;
    ~LockRegistry() {
        LeaveLockFiles();
        std::lock_guard<std::mutex> guard(mutex_);
        kept_.clear();
    }
    void LeaveLockFiles() noexcept {
        std::lock_guard<std::mutex> guard(mutex_);
        for (auto& weak : live_)
            if (auto state = weak.lock(); state && state->owner == getpid()) state->LeaveLockFile();
    }
    void Add(const StatePtr& state) {
        std::lock_guard<std::mutex> guard(mutex_);
        std::erase_if(live_,
                      [](const std::weak_ptr<DatabaseLock::State>& w) { return w.expired(); });
        live_.push_back(state);
    }
    // A lock of this process on the file that an open may share: a kept one
    // (or, for `anyLive`, any live one) that is exclusive or asked for shared.
    StatePtr Find(dev_t dev, ino_t ino, bool exclusive, bool anyLive) {
        std::lock_guard<std::mutex> guard(mutex_);
        auto fits = [&](const StatePtr& s) {
            return s && s->owner == getpid() && s->dev == dev && s->ino == ino &&
                   s->databaseFd >= 0 && (s->exclusive || !exclusive);
        };
        for (const auto& s : kept_)
            if (fits(s)) return s;
        if (anyLive)
            for (const auto& w : live_)
                if (auto s = w.lock(); fits(s)) return s;
        return nullptr;
    }
    bool IsKept(const StatePtr& state) {
        std::lock_guard<std::mutex> guard(mutex_);
        return std::find(kept_.begin(), kept_.end(), state) != kept_.end();
    }
    void Keep(const StatePtr& state) {
        std::lock_guard<std::mutex> guard(mutex_);
        kept_.push_back(state);
    }
    void Unkeep(const StatePtr& state) {
        StatePtr last;  // released outside the mutex
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = std::find(kept_.begin(), kept_.end(), state);
        if (it == kept_.end()) return;
        last = std::move(*it);
        kept_.erase(it);
    }

  private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<DatabaseLock::State>> live_;
    std::vector<StatePtr> kept_;
};

LockRegistry& Registry() {
    static LockRegistry registry;
    return registry;
}

// True when another process holds one of SQLite's locks on the range.
bool OthersLock(const std::string& file, off_t start, off_t length) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct flock fl = Range(F_WRLCK, start, length);
    const bool held = fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    CloseLookingDescriptor(fd);
    return held;
}

// SQLite's lock bytes: pending, reserved, then the range readers share.
constexpr off_t kSqlitePendingByte = 0x40000000;
constexpr off_t kSqliteSharedFirst = kSqlitePendingByte + 2;
constexpr off_t kSqliteSharedSize = 510;

// SQLite's pending, reserved and shared bytes of the file, and the WAL index's
// lock bytes (a connection in WAL mode holds the last one while open).
bool OpenInAnotherProgram(const std::string& path) {
    return OthersLock(path, kSqlitePendingByte, 2 + kSqliteSharedSize) ||
           OthersLock(path + "-shm", 120, 9);
}

}  // namespace

DatabaseLock::DatabaseLock() noexcept = default;
DatabaseLock::DatabaseLock(DatabaseLock&& other) noexcept = default;
DatabaseLock& DatabaseLock::operator=(DatabaseLock&& other) noexcept = default;
DatabaseLock::~DatabaseLock() = default;

DatabaseLock DatabaseLock::Acquire(const std::string& path, bool exclusive, bool readOnly) {
    auto state = std::make_shared<State>();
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
    Descriptors().Opened(st.st_dev, st.st_ino);
    if (auto kept = Registry().Find(st.st_dev, st.st_ino, state->exclusive, false)) {
        Descriptors().Close(st.st_dev, st.st_ino, fd);
        state.reset();
        DatabaseLock shared;
        shared.state_ = std::move(kept);
        return shared;
    }
    state->dev = st.st_dev;
    state->ino = st.st_ino;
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
    Registry().Add(lock.state_);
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

KeptDatabaseLock::KeptDatabaseLock() noexcept = default;
KeptDatabaseLock::KeptDatabaseLock(KeptDatabaseLock&& other) noexcept = default;
KeptDatabaseLock& KeptDatabaseLock::operator=(KeptDatabaseLock&& other) noexcept {
    if (this != &other) {
        if (state_) Registry().Unkeep(state_);
        state_ = std::move(other.state_);
    }
    return *this;
}
KeptDatabaseLock::~KeptDatabaseLock() {
    if (state_) Registry().Unkeep(state_);
}

KeptDatabaseLock KeptDatabaseLock::Keep(const std::string& path, bool exclusive) {
    KeptDatabaseLock kept;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        kept.state_ = Registry().Find(st.st_dev, st.st_ino, exclusive, true);
    if (!kept.state_) kept.state_ = DatabaseLock::Acquire(path, exclusive, !exclusive).state_;
    Registry().Keep(kept.state_);
    return kept;
}

bool KeptDatabaseLock::Held() const noexcept {
    return state_ != nullptr;
}

void LeaveLockFiles() noexcept {
    Registry().LeaveLockFiles();
}

namespace {

// File systems other machines share: their programs hold files there unseen.
bool SharedFileSystem(const std::string& path) {
    struct statfs fs {};
    if (::statfs(path.c_str(), &fs) != 0) return true;
    switch (static_cast<uint32_t>(fs.f_type)) {
        case 0x6969:      // NFS
        case 0x517B:      // SMB
        case 0xFF534D42:  // CIFS
        case 0xFE534D42:  // SMB2
        case 0x65735546:  // FUSE (sshfs and the like)
        case 0x01021997:  // 9P
        case 0x00C36400:  // Ceph
        case 0x5346414F:  // AFS
        case 0x01161970:  // GFS2
        case 0x7461636F:  // OCFS2
        case 0x47504653:  // GPFS
        case 0x0BD00BD0:  // Lustre
            return true;
        default:
            return false;
    }
}

// Who may open a file for writing, for the processes whose descriptors the
// run cannot read.
struct WriteAccess {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
    // An access ACL with a mask that lets its named users and groups write
    // (the mask stands in the group bits): anyone may be one of them.
    bool namedWriters = false;

    static WriteAccess Of(const std::string& path, const struct stat& st) {
        WriteAccess access;
        access.owner = st.st_uid;
        access.group = st.st_gid;
        access.mode = st.st_mode;
        access.namedWriters = (st.st_mode & S_IWGRP) != 0 &&
                              ::getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) > 0;
        return access;
    }
    bool Writable(uid_t uid, const std::vector<gid_t>& groups) const {
        if (uid == owner) return (mode & S_IWUSR) != 0;
        if (namedWriters) return true;
        if (std::find(groups.begin(), groups.end(), group) != groups.end())
            return (mode & S_IWGRP) != 0;
        return (mode & S_IWOTH) != 0;
    }
    // Whether some user other than `uid` may write it.
    bool WritableByOthersThan(uid_t uid) const {
        return (owner != uid && (mode & S_IWUSR) != 0) || (mode & (S_IWGRP | S_IWOTH)) != 0;
    }
};

// A process's file-system user and groups and whether it is privileged (its
// user is root or it may write any file), from /proc/PID/status, which any
// user may read. False when it cannot be read.
struct Credentials {
    uid_t uid = 0;
    std::vector<gid_t> groups;
    bool privileged = false;
};

bool ReadCredentials(const std::string& statusPath, Credentials& out) {
    std::ifstream in(statusPath);
    if (!in) return false;
    bool haveUid = false;
    bool haveGid = false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "Uid:" || key == "Gid:") {
            // real, effective, saved, file system: the last decides opens
            unsigned long id = 0;
            for (int i = 0; i < 4 && fields >> id;) ++i;
            if (key == "Uid:") {
                out.uid = static_cast<uid_t>(id);
                haveUid = true;
            } else {
                out.groups.push_back(static_cast<gid_t>(id));
                haveGid = true;
            }
        } else if (key == "Groups:") {
            for (unsigned long id = 0; fields >> id;) out.groups.push_back(static_cast<gid_t>(id));
        } else if (key == "CapEff:") {
            unsigned long long caps = 0;
            fields >> std::hex >> caps;
            constexpr unsigned long long kDacOverride = 1ULL << 1;
            out.privileged = (caps & kDacOverride) != 0;
        }
    }
    if (haveUid && out.uid == 0) out.privileged = true;
    return haveUid && haveGid;
}

// Whether /proc leaves out other users' processes (mounted with hidepid).
bool ProcHidesOthers() {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        // ... mount-point ... - fstype source super-options
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        if (point != "/proc") continue;
        const size_t dash = line.find(" - proc ");
        if (dash == std::string::npos) continue;
        const size_t hide = line.find("hidepid=", dash);
        if (hide == std::string::npos) continue;
        const std::string value = line.substr(hide + 8, line.find_first_of(", ", hide) - hide - 8);
        return value != "0" && value != "off";
    }
    return false;
}

// Whether a process other than this one may have the file open: one /proc
// shows with it open, or another user's, whose descriptors the run cannot
// read, that may open the file for writing. A program that can only read the old file after a
// rename loses nothing (SQLite rolls no journal back into a file it may not write); one that may
// write it would take the new file's journal for its own. Privileged processes are not counted:
// every system runs some, and counting them would have every run write the file twice.
bool OpenElsewhere(dev_t dev, ino_t ino, const WriteAccess& access) {
    using Folder = std::unique_ptr<DIR, int (*)(DIR*)>;
    const Folder proc(::opendir("/proc"), ::closedir);
    if (!proc) return true;
    const uid_t self = ::geteuid();
    if (self != 0 && access.WritableByOthersThan(self) && ProcHidesOthers()) return true;
    const std::string pid = std::to_string(::getpid());
    while (const dirent* e = ::readdir(proc.get())) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9' || pid == e->d_name) continue;
        const std::string folder = std::string("/proc/") + e->d_name;
        const Folder fds(::opendir((folder + "/fd").c_str()), ::closedir);
        if (!fds) {
            if (errno == ENOENT) continue;  // ended meanwhile
            Credentials who;
            if (!ReadCredentials(folder + "/status", who)) {
                if (access.WritableByOthersThan(self)) return true;
                continue;
            }
            // One of the run's own user that hides its descriptors (made
            // itself undumpable, a setgid program) counts like another
            // user's: it may well be the viewer that keeps the old file.
            if (!who.privileged && access.Writable(who.uid, who.groups)) return true;
            continue;
        }
        const int at = ::dirfd(fds.get());
        while (const dirent* f = ::readdir(fds.get())) {
            struct stat st {};
            if (f->d_name[0] != '.' && ::fstatat(at, f->d_name, &st, 0) == 0 && st.st_ino == ino &&
                st.st_dev == dev)
                return true;
        }
    }
    return false;
}

// A rename gives the file the copy's owner and group: only root may give a
// file away, and a user keeps the group only where he is one of it.
bool RenameKeepsOwnership(const struct stat& st) {
    const uid_t self = ::geteuid();
    if (self == 0) return true;
    if (st.st_uid != self) return false;
    if (st.st_gid == ::getegid()) return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = ::getgroups(count, groups.data());
    return got > 0 &&
           std::find(groups.begin(), groups.begin() + got, st.st_gid) != groups.begin() + got;
}

// The second name the old file has while the copy takes its place, so that
// it can come back when a program opened it meanwhile.
std::string HiddenSibling(const std::string& path, const std::string& suffix) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + "." + leaf + suffix;
}

std::string AsideName(const std::string& destination) {
    return HiddenSibling(destination, ".replaced");
}

// The mark beside a file a run has put in rollback-journal mode: a run
// killed (or ended without unwinding) before it put the file back leaves
// it, and the next run puts the file back into WAL mode.
std::string WalMarkName(const std::string& path) {
    return HiddenSibling(path, ".wal");
}

}  // namespace

struct WriteHold::State {
    sql::ConnectionHandle db;
    sqlite3_file* file = nullptr;  // the connection's own, locked behind its back
    dev_t dev = 0;
    ino_t ino = 0;
    // Whether another process had the file open when the hold was taken:
    // looked up beside the copy, which takes far longer.
    std::future<bool> openElsewhere;
    bool elsewhere = false;  // its answer, once asked
    bool writing = false;    // WriteInto has locked the connection in exclusive mode

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        if (openElsewhere.valid()) openElsewhere.wait();
        // A connection that wrote into the file ends its journal itself
        // before it lets the file go: let go earlier, another program could
        // be writing its own journal by then, and have it deleted.
        if (file != nullptr && !writing) file->pMethods->xUnlock(file, SQLITE_LOCK_NONE);
        db.reset();
        Descriptors().Close(dev, ino, -1);
    }
};

WriteHold::WriteHold() noexcept = default;
WriteHold::WriteHold(WriteHold&& other) noexcept = default;
WriteHold& WriteHold::operator=(WriteHold&& other) noexcept = default;
WriteHold::~WriteHold() = default;

WriteHold WriteHold::Take(const std::string& path) {
    WriteHold hold;
    if (::access(path.c_str(), W_OK) != 0) return hold;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) RaiseMissing(path);
    auto state = std::make_unique<State>();
    state->dev = st.st_dev;
    state->ino = st.st_ino;
    // Counted as a lock of this process on the file from here on, so no
    // descriptor of ours on it is closed (which would drop SQLite's locks).
    Descriptors().Opened(st.st_dev, st.st_ino);
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(
        path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX,
        nullptr);
    state->db.reset(raw);
    // A writer's commit in progress is waited out (this connection takes no
    // lock a writer would wait for in turn).
    if (rc == SQLITE_OK) sqlite3_busy_timeout(raw, kMomentaryLockMilliseconds);
    // Reading once plays back a journal a crashed program left, which the
    // copy could no longer do while this lock stands.
    if (rc != SQLITE_OK || sqlite3_exec(raw, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr,
                                        nullptr) != SQLITE_OK) {
        const int code = sqlite3_errcode(raw) & 0xff;
        if (code == SQLITE_BUSY || code == SQLITE_LOCKED) RaiseInUse(path);
        return hold;  // the copy meets whatever is wrong with the file itself
    }
    // A file in WAL mode keeps writers out by the log's index, not by these
    // bytes; such files are refused before any copy is made.
    // (The statement ends before the lock is taken: ending it later would
    // let the connection's own read lock go, and ours with it.)
    if (sql::Statement mode(raw, "PRAGMA journal_mode");
        mode.Step() && sqlite3_stricmp(mode.Text(0).c_str(), "wal") == 0)
        return hold;
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(raw, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr)
        return hold;
    bool locked = false;
    for (int tries = 0; tries < 200 && !locked; ++tries) {
        locked = file->pMethods->xLock(file, SQLITE_LOCK_SHARED) == SQLITE_OK &&
                 file->pMethods->xLock(file, SQLITE_LOCK_RESERVED) == SQLITE_OK;
        if (!locked) {
            file->pMethods->xUnlock(file, SQLITE_LOCK_NONE);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (!locked) RaiseInUse(path);
    state->file = file;
    const WriteAccess access = WriteAccess::Of(path, st);
    try {
        state->openElsewhere =
            std::async(std::launch::async, OpenElsewhere, st.st_dev, st.st_ino, access);
    } catch (const std::system_error&) {
        state->openElsewhere =
            std::async(std::launch::deferred, OpenElsewhere, st.st_dev, st.st_ino, access);
    }
    hold.state_ = std::move(state);
    return hold;
}

namespace {

// The journal mode SQLite reports for the file after `pragma`; empty when
// the file cannot be read so far.
std::string JournalMode(sqlite3* db, const char* pragma) {
    try {
        sql::Statement mode(db, pragma);
        return mode.Step() ? mode.Text(0) : std::string();
    } catch (const EngineError& e) {
        const int code = e.SqliteCode() & 0xff;
        if (code == SQLITE_BUSY || code == SQLITE_LOCKED) return "busy";
        return {};
    }
}

sql::ConnectionHandle OpenForJournalMode(const std::string& path) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(
        path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX,
        nullptr);
    sql::ConnectionHandle db(raw);
    if (rc != SQLITE_OK) db.reset();
    if (db) sqlite3_busy_timeout(db.get(), 10);
    return db;
}

// Sets the journal mode, trying again for a while: SQLite changes it from or
// to WAL only at a moment no other connection has the file open, which a
// program that opens the file for each commit leaves. False when it could not.
bool SwitchJournalMode(sqlite3* db, const char* mode) {
    const std::string pragma = std::string("PRAGMA journal_mode=") + mode;
    for (int tries = 0; tries < 300; ++tries) {
        if (sqlite3_stricmp(JournalMode(db, pragma.c_str()).c_str(), mode) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

WriteAheadLogSetAside WriteAheadLogSetAside::Take(const std::string& path) {
    sql::ConnectionHandle db = OpenForJournalMode(path);
    if (!db) return {};
    // A writer's commit makes the mode unreadable for a moment; a file taken
    // for one in rollback mode then would be held with its log in use.
    std::string mode = JournalMode(db.get(), "PRAGMA journal_mode");
    for (int waited = 0; mode == "busy" && waited < kMomentaryLockMilliseconds;
         waited += kLockPollMilliseconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kLockPollMilliseconds));
        mode = JournalMode(db.get(), "PRAGMA journal_mode");
    }
    const std::string mark = WalMarkName(path);
    if (sqlite3_stricmp(mode.c_str(), "wal") != 0) {
        // Left in rollback-journal mode by a run that did not end as it
        // should; not one that holds the file now.
        struct stat st {};
        const bool marked = !mode.empty() && mode != "busy" && ::lstat(mark.c_str(), &st) == 0 &&
                            S_ISREG(st.st_mode);
        if (!marked) return {};
        for (const LockHolder& holder : LockHolders(path))
            if (holder.pid != ::getpid()) return {};
        return WriteAheadLogSetAside(path);
    }
    const int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
    if (!SwitchJournalMode(db.get(), "delete")) {
        ::unlink(mark.c_str());
        RaiseInUse(path);
    }
    return WriteAheadLogSetAside(path);
}

WriteAheadLogSetAside& WriteAheadLogSetAside::operator=(WriteAheadLogSetAside&& other) noexcept {
    if (this != &other) {
        Return();
        path_ = std::exchange(other.path_, std::string());
    }
    return *this;
}

WriteAheadLogSetAside::~WriteAheadLogSetAside() {
    Return();
}

void WriteAheadLogSetAside::PutBack(const std::string& path) noexcept {
    try {
        struct stat st {};
        if (::lstat(WalMarkName(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
        for (const LockHolder& holder : LockHolders(path))
            if (holder.pid != ::getpid()) return;
        WriteAheadLogSetAside(path).Return();
    } catch (...) {
        // Left for the next run, which puts it back.
    }
}

void WriteAheadLogSetAside::Return() noexcept {
    if (path_.empty()) return;
    const std::string path = std::exchange(path_, std::string());
    try {
        if (sql::ConnectionHandle db = OpenForJournalMode(path);
            db && SwitchJournalMode(db.get(), "wal"))
            ::unlink(WalMarkName(path).c_str());
    } catch (...) {
        // Left in rollback-journal mode: every record is there either way.
    }
}

bool WriteHold::Held() const noexcept {
    return state_ != nullptr;
}

bool WriteHold::OpenElsewhereWhenTaken() {
    if (!state_) return false;
    if (state_->openElsewhere.valid()) state_->elsewhere = state_->openElsewhere.get();
    return state_->elsewhere;
}

bool CopyDatabaseBytes(const std::string& path, int out) {
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return false;
    struct stat st {};
    bool ok = fstat(in, &st) == 0;
    bool inKernel = true;
    std::array<char, 1 << 16> buffer{};
    for (off_t left = st.st_size; ok && left > 0;) {
        ssize_t n = 0;
        if (inKernel) {
            n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(left), 0);
            // Across file systems, or on one without it: through a buffer.
            if (n < 0 && errno != EINTR && errno != ENOSPC && errno != EIO) {
                inKernel = false;
                continue;
            }
        } else {
            n = ::read(in, buffer.data(), std::min(buffer.size(), static_cast<size_t>(left)));
            for (ssize_t done = 0; n > 0 && done < n;) {
                const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) {
                    n = -1;
                    break;
                }
                done += w;
            }
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;  // shorter than it was: no writer was to be in
        ok = n > 0;
        left -= n;
    }
    const int err = errno;
    CloseLookingDescriptor(in);
    errno = err;
    return ok;
}

bool WaitForReaders(const std::string& path, std::chrono::steady_clock::time_point until) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return true;  // the write meets what is wrong
    bool ended = false;
    for (;;) {
        struct flock fl = Range(F_WRLCK, kSqliteSharedFirst, kSqliteSharedSize);
        ended = fcntl(fd, F_GETLK, &fl) != 0 || fl.l_type == F_UNLCK;
        if (ended || std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kLockPollMilliseconds));
    }
    CloseLookingDescriptor(fd);
    return ended;
}

void WriteHold::WriteInto(const std::string& source, const std::string& destination,
                          int readersMilliseconds) {
    sqlite3* held = state_->db.get();
    // Asked again after a refusal, the copy goes into the file again.
    state_->elsewhere = true;
    sqlite3* raw = nullptr;
    int rc =
        sqlite3_open_v2(source.c_str(), &raw,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX, nullptr);
    sql::ConnectionHandle from(raw);
    if (rc != SQLITE_OK) RaiseMissing(source);
    // Every lock the connection takes stays until it closes: a try that
    // readers refuse would otherwise let the hold go with it, and a program
    // waiting to commit would commit just before the copy is written over it.
    sqlite3_exec(held, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr);
    state_->writing = true;
    // The pages stay in memory until the commit: a spill would sync the
    // journal once more each time.
    sqlite3_exec(held, "PRAGMA cache_size=-65536", nullptr, nullptr, nullptr);
    // The write takes the file at once: readers are waited out first without
    // keeping new reads out, and one that starts just then is given a moment.
    sqlite3_busy_timeout(held, kMomentaryLockMilliseconds);
    sqlite3_backup* backup = sqlite3_backup_init(held, "main", from.get(), "main");
    if (backup == nullptr) sql::RaiseSqlite(held, sqlite3_errcode(held), destination);
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(readersMilliseconds);
    do {
        if (!WaitForReaders(destination, until)) {
            rc = SQLITE_BUSY;  // given up before any lock that keeps readers out
            break;
        }
        rc = sqlite3_backup_step(backup, -1);
    } while ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) &&
             std::chrono::steady_clock::now() < until);
    const int finished = sqlite3_backup_finish(backup);
    // Refused, the hold stands (nothing was written): a later try, or its end.
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) RaiseInUse(destination);
    if (rc != SQLITE_DONE) sql::RaiseSqlite(held, rc, destination);
    if (finished != SQLITE_OK) sql::RaiseSqlite(held, finished, destination);
    state_.reset();
    from.reset();
    ::unlink(source.c_str());
}

void ReplaceDatabaseFile(const std::string& source, const std::string& destination,
                         WriteHold& hold) {
    struct stat old {};
    const bool exists = ::stat(destination.c_str(), &old) == 0;
    const bool held = exists && hold.Held() && !IsWriteProtected(destination);
    // A writer waiting on a WriteHold touches SQLite's lock bytes for a moment
    // at each try: only a lock that stays counts. (A held file another
    // program reads gets the copy written into it once the reads end.)
    for (int tries = 0; !held && OpenInAnotherProgram(destination); ++tries) {
        if (tries == 50) RaiseInUse(destination);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A program that keeps the old file open would take the new file's
    // journal (the same name) for a journal of its own file, play it into the
    // old one and delete it: a kill would then leave the new file torn. Such
    // a file gets the copy written into itself, through its own journal, and
    // so does one the rename would give to another owner or group.
    // The rename is kept where nobody else has the file: it writes nothing.
    const std::string aside = AsideName(destination);
    bool asideMade = false;
    WriteAccess access;
    if (held) {
        ::unlink(aside.c_str());  // a killed run's
        access = WriteAccess::Of(destination, old);
        if (SharedFileSystem(destination) || !RenameKeepsOwnership(old) ||
            hold.OpenElsewhereWhenTaken() || OpenInAnotherProgram(destination) ||
            ::link(destination.c_str(), aside.c_str()) != 0) {
            hold.WriteInto(source, destination);
            return;
        }
        asideMade = true;
    }
    struct AsideRemoval {
        const std::string& name;
        bool made;
        AsideRemoval(const std::string& file, bool linked) : name(file), made(linked) {}
        AsideRemoval(const AsideRemoval&) = delete;
        AsideRemoval& operator=(const AsideRemoval&) = delete;
        ~AsideRemoval() {
            if (made) ::unlink(name.c_str());
        }
    } asideRemoval{aside, asideMade};
    LockRegistry::StatePtr kept;
    if (exists) kept = Registry().Find(old.st_dev, old.st_ino, false, false);
    int fd = -1;
    struct stat fresh {};
    if (kept) {
        // The new file is locked before its name is taken, so the lock never lapses.
        fd = ::open(source.c_str(), (kept->exclusive ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0 || fstat(fd, &fresh) != 0) RaiseMissing(source);
        Descriptors().Opened(fresh.st_dev, fresh.st_ino);
        SetLock(fd, kept->exclusive ? F_WRLCK : F_RDLCK, kDatabaseLockByte, 1, false);
    }
    try {
        // A log nobody holds belongs to the old file; left, SQLite would play
        // it into the new one.
        ::unlink((destination + "-wal").c_str());
        ::unlink((destination + "-shm").c_str());
        ReplaceFile(source, destination);
    } catch (...) {
        if (fd >= 0) Descriptors().Close(fresh.st_dev, fresh.st_ino, fd);
        throw;
    }
    // Nobody can open the old file by its name any more, so one that holds it
    // now opened it just before the rename: the old file comes back in place
    // and the copy is written into it.
    if (asideMade && OpenElsewhere(old.st_dev, old.st_ino, access) &&
        ::link(destination.c_str(), source.c_str()) == 0) {
        if (::rename(aside.c_str(), destination.c_str()) == 0) {
            asideRemoval.made = false;
            if (fd >= 0) Descriptors().Close(fresh.st_dev, fresh.st_ino, fd);
            hold.WriteInto(source, destination);
            return;
        }
        ::unlink(source.c_str());
    }
    if (!kept) return;
    const int oldFd = kept->databaseFd;
    const dev_t oldDev = kept->dev;
    const ino_t oldIno = kept->ino;
    kept->databaseFd = fd;
    kept->dev = fresh.st_dev;
    kept->ino = fresh.st_ino;
    Descriptors().Close(oldDev, oldIno, oldFd);
}

}  // namespace su::db
