#include "util/Utilities.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "ui/ErrorHandle.h"
#include "util/Encoding.h"
#include "util/Errors.h"
#include "util/Text.h"

namespace su {
namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// "C:" at the start of a name.
bool HasDrive(const std::string& name) {
    return name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == ':';
}

[[noreturn]] void RaiseFileError(int32_t number, const std::string& name) {
    throw EngineError(number, StandardDescription(number) + ": " + name);
}

[[noreturn]] void RaiseErrno(int err, int32_t whenMissing, const std::string& name) {
    RaiseFileError(FileErrorNumber(err, whenMissing), name);
}

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        return pw->pw_dir;
    }
    return "/";
}

}  // namespace

// The run time's file error for a failed system call.
int32_t FileErrorNumber(int err, int32_t whenMissing) {
    switch (err) {
        case ENOENT:
            return whenMissing;
        case ENOTDIR:
            return kPathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
        case EBUSY:
        case ETXTBSY:
            return kPermissionDenied;
        case ENOSPC:
        case EDQUOT:
            return kDiskFull;
        case EEXIST:
            return kFileAlreadyExists;
        case ENAMETOOLONG:
        case EILSEQ:
            return kBadFileName;
        case ENXIO:
        case ENODEV:
            return kDeviceUnavailable;
        default:
            return kPathFileAccess;
    }
}

std::string WinePrefix() {
    if (const char* prefix = std::getenv("WINEPREFIX"); prefix != nullptr && *prefix != '\0') {
        return prefix;
    }
    return HomeFolder() + "/.wine";
}

namespace {

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The entry of the folder whose name equals the part without regard to case; empty when none.
std::string FindEntryNoCase(const std::string& folder, const std::string& part) {
    DirHandle dir(opendir(folder.empty() ? "." : folder.c_str()));
    if (!dir) return {};
    while (const dirent* e = readdir(dir.get())) {
        if (EqualsNoCase(e->d_name, part)) return e->d_name;
    }
    return {};
}

std::string JoinPath(const std::string& folder, const std::string& part) {
    if (folder.empty()) return part;
    if (folder.back() == '/') return folder + part;
    return folder + "/" + part;
}

// Resolves each part below the start folder, exact match first, then without
// regard to case; the first part that matches nothing ends the lookup and the
// rest is kept as given.
std::string ResolveParts(std::string resolved, const std::string& rest) {
    bool searching = true;
    size_t pos = 0;
    while (pos <= rest.size()) {
        size_t next = rest.find('/', pos);
        if (next == std::string::npos) next = rest.size();
        const std::string part = rest.substr(pos, next - pos);
        pos = next + 1;
        if (part.empty()) continue;
        std::string candidate = JoinPath(resolved, part);
        if (searching && !Exists(candidate)) {
            const std::string found = FindEntryNoCase(resolved, part);
            if (found.empty()) {
                searching = false;
            } else {
                candidate = JoinPath(resolved, found);
            }
        }
        resolved = std::move(candidate);
    }
    return resolved;
}

// A resolved name with its folder given as the real folder (symbolic links
// followed) and its last part as it was: a file keeps one name whichever way
// it was reached (the engine's locks and open databases compare names, and
// the engine's SQLite opens refuse a link anywhere in the name). A folder
// that does not exist yet keeps its name.
std::string WithRealFolder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return path;
    const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    std::unique_ptr<char, decltype(&std::free)> real(realpath(folder.c_str(), nullptr), &std::free);
    if (!real) return path;
    return JoinPath(real.get(), path.substr(slash + 1));
}

// The folder that stands for a drive letter under Wine, or empty.
std::string DriveFolder(char letter) {
    const std::string devices = WinePrefix() + "/dosdevices";
    const std::string drive{static_cast<char>(letter | 0x20), ':'};
    std::string entry = JoinPath(devices, drive);
    if (!Exists(entry)) {
        const std::string found = FindEntryNoCase(devices, drive);
        if (found.empty()) return {};
        entry = JoinPath(devices, found);
    }
    if (!IsFolder(entry)) return {};
    // The drive's own folder rather than the dosdevices link, so a file has
    // one name whichever way it was reached (the engine's locks compare them).
    std::unique_ptr<char, decltype(&std::free)> real(realpath(entry.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : entry;
}

// The upper-cased characters of a name, each one's UTF-8 bytes packed into one
// number: enough to compare characters.
std::vector<uint32_t> CodePoints(const std::string& text) {
    std::vector<uint32_t> out;
    const std::string upper = UpperCase(text);
    for (size_t i = 0; i < upper.size();) {
        const size_t start = i;
        const std::string one = Utf8Left(std::string_view(upper).substr(i), 1);
        i += one.empty() ? 1 : one.size();
        uint32_t cp = 0;
        for (size_t k = start; k < i; ++k) cp = (cp << 8) | static_cast<unsigned char>(upper[k]);
        out.push_back(cp);
    }
    return out;
}

// Windows wildcards over whole names: * any run, ? one character; letter case ignored.
bool WildcardMatch(const std::string& name, const std::string& pattern) {
    const std::vector<uint32_t> n = CodePoints(name);
    const std::vector<uint32_t> p = CodePoints(pattern == "*.*" ? "*" : pattern);
    size_t i = 0, j = 0, star = std::string::npos, mark = 0;
    while (i < n.size()) {
        if (j < p.size() && (p[j] == '?' || p[j] == n[i])) {
            ++i;
            ++j;
        } else if (j < p.size() && p[j] == '*') {
            star = j++;
            mark = i;
        } else if (star != std::string::npos) {
            j = star + 1;
            i = ++mark;
        } else {
            return false;
        }
    }
    while (j < p.size() && p[j] == '*') ++j;
    return j == p.size();
}

bool IsVisibleRegularFile(const std::string& folder, const std::string& entry) {
    if (entry.empty() || entry[0] == '.') return false;
    struct stat st {};
    return stat(JoinPath(folder, entry).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool SearchFolder(const std::string& folderName, const std::string& pattern) {
    const std::string folder = folderName.empty() ? std::string(".") : ResolvePath(folderName);
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) {
        if (errno == EACCES) RaiseFileError(kPermissionDenied, folderName);
        RaiseFileError(kPathNotFound, folderName);
    }
    if (!S_ISDIR(st.st_mode)) RaiseFileError(kPathNotFound, folderName);
    if (pattern.find_first_of("*?") == std::string::npos) {
        if (IsVisibleRegularFile(folder, pattern)) return true;
        const std::string found = FindEntryNoCase(folder, pattern);
        return !found.empty() && IsVisibleRegularFile(folder, found);
    }
    DirHandle dir(opendir(folder.c_str()));
    if (!dir) RaiseErrno(errno, kPathNotFound, folderName);
    while (const dirent* e = readdir(dir.get())) {
        if (e->d_name[0] == '.') continue;
        if (WildcardMatch(e->d_name, pattern) && IsVisibleRegularFile(folder, e->d_name)) {
            return true;
        }
    }
    return false;
}

bool ReadWholeFile(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    bytes = std::move(buffer).str();
    return !in.bad();
}

// A value in matching quotes loses them.
std::string Unquote(std::string value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return fd_; }
    // Closes now and reports the outcome (close may report a late write error).
    int Close() {
        const int r = close(fd_);
        fd_ = -1;
        return r;
    }

  private:
    int fd_;
};

std::string ParentOf(const std::string& path) {
    const size_t p = path.find_last_of('/');
    if (p == std::string::npos) return ".";
    if (p == 0) return "/";
    return path.substr(0, p);
}

std::string LeafOf(const std::string& path) {
    const size_t p = path.find_last_of('/');
    return p == std::string::npos ? path : path.substr(p + 1);
}

// Makes a rename in the folder durable.
void SyncFolder(const std::string& folder) {
    const FileDescriptor fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() >= 0) fsync(fd.Get());
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string AddBackslash(const std::string& folder) {
    std::string f = Trim(folder);
    if (f.empty() || IsSeparator(f.back()) || f.back() == ':') return f;
    const size_t last = f.find_last_of("\\/");
    char separator = '/';
    if (last != std::string::npos) {
        separator = f[last];
    } else if (HasDrive(f)) {
        separator = '\\';  // "C:DATA", a folder on a drive's current folder
    }
    return f + separator;
}

std::string GetFolderName(const std::string& fileName) {
    const size_t last = fileName.find_last_of("\\/");
    if (last != std::string::npos) {
        if (last > 0 && fileName[last - 1] == ':') return fileName.substr(0, last + 1);
        // The POSIX root is a folder of its own, as "C:\" is.
        if (last == 0 && fileName[0] == '/') return "/";
        return fileName.substr(0, last);
    }
    const size_t colon = fileName.find(':');
    if (colon != std::string::npos) return fileName.substr(0, colon + 1);
    return {};
}

std::string GetBaseName(const std::string& fileName) {
    size_t start = 0;
    const size_t last = fileName.find_last_of("\\/");
    if (last != std::string::npos) {
        start = last + 1;
    } else if (const size_t colon = fileName.find(':'); colon != std::string::npos) {
        start = colon + 1;
    }
    if (start >= fileName.size()) return {};
    const size_t dot = fileName.find('.', start + 1);
    return fileName.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
}

std::string BackupNameFor(const std::string& workName) {
    const std::string extension = GetExtension(workName);
    const std::string backupExtension =
        Utf8Length(extension) == 3 ? Utf8Left(extension, 2) + "~" : extension + "~";
    return AddBackslash(GetFolderName(workName)) + GetBaseName(workName) + "." + backupExtension;
}

std::string GetExtension(const std::string& fileName) {
    // The last four characters, counted as UTF-8 characters.
    size_t from = fileName.size();
    for (int count = 0; count < 4 && from > 0; ++count) {
        do {
            --from;
        } while (from > 0 && (static_cast<unsigned char>(fileName[from]) & 0xC0) == 0x80);
    }
    const std::string tail = fileName.substr(from);
    const size_t dot = tail.rfind('.');
    if (dot == std::string::npos) return {};
    std::string extension = tail.substr(dot + 1);
    // A dot in a folder name ("C:\A.B\C") does not start an extension.
    if (extension.find_first_of("\\/") != std::string::npos) return {};
    return extension;
}

bool FileExists(const std::string& fileName) {
    const std::string name = Trim(fileName);
    if (name.empty()) return false;
    try {
        std::string folder;
        std::string pattern = name;
        const size_t last = name.find_last_of("\\/");
        if (last != std::string::npos) {
            folder = name.substr(0, last + 1);
            pattern = name.substr(last + 1);
        } else if (HasDrive(name)) {
            folder = name.substr(0, 2);
            pattern = name.substr(2);
        }
        if (pattern.empty()) return false;
        return SearchFolder(folder, pattern);
    } catch (const EngineError& e) {
        switch (e.Number()) {
            case kBadFileName:
            case kDeviceUnavailable:
            case kDiskNotReady:
            case kPathNotFound:
                return false;
            default:
                ui::ShowError(e);
                return false;
        }
    }
}

std::string ReadIniString(const std::string& key, const std::string& defaultText,
                          const std::string& section, const std::string& iniFileName, bool* cut) {
    if (cut != nullptr) *cut = false;
    // The system reader strips the default's trailing blanks and fills the same buffer.
    std::string fallback = defaultText;
    while (!fallback.empty() && fallback.back() == ' ') fallback.pop_back();
    fallback = Utf8Left(fallback, kIniValueLimit);

    std::string bytes;
    try {
        const std::string path = ResolvePath(iniFileName);
        struct stat st {};
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fallback;
        if (!ReadWholeFile(path, bytes)) return fallback;
    } catch (const EngineError&) {
        return fallback;
    }
    const std::string text = DecodeFileText(bytes);
    const std::string wantedSection = TrimSpace(section);
    const std::string wantedKey = TrimSpace(key);
    if (wantedKey.empty()) return fallback;

    bool inSection = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = TrimSpace(std::string_view(text).substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            const std::string name = TrimSpace(
                line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            inSection = EqualsNoCase(name, wantedSection);
            continue;
        }
        if (!inSection) continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        if (!EqualsNoCase(TrimSpace(line.substr(0, eq)), wantedKey)) continue;
        const std::string value = Unquote(TrimSpace(line.substr(eq + 1)));
        std::string kept = Utf8Left(value, kIniValueLimit);
        if (cut != nullptr) *cut = kept.size() < value.size();
        return kept;
    }
    return fallback;
}

std::string ResolvePath(const std::string& name) {
    if (TrimSpace(name).empty()) RaiseFileError(kBadFileName, name);
    if (name.find('\0') != std::string::npos) RaiseFileError(kBadFileName, name);
    std::string path = name;
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    if (HasDrive(path)) {
        const std::string root = DriveFolder(path[0]);
        if (root.empty()) RaiseFileError(kDeviceUnavailable, name);
        return WithRealFolder(ResolveParts(root, path.substr(2)));
    }
    if (path.size() > 2 && path[0] == '/' && path[1] == '/' && path[2] != '/') {
        // A network name \\SERVER\SHARE\... as Wine maps it.
        const std::string unc = WinePrefix() + "/dosdevices/unc";
        if (IsFolder(unc)) return WithRealFolder(ResolveParts(unc, path.substr(2)));
    }
    if (path[0] == '/') return WithRealFolder(ResolveParts("/", path.substr(1)));
    return WithRealFolder(ResolveParts("", path));
}

bool PathIsFile(const std::string& name) {
    try {
        struct stat st {};
        return stat(ResolvePath(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    } catch (const EngineError&) {
        return false;
    }
}

bool PathExists(const std::string& name) {
    try {
        return Exists(ResolvePath(name));
    } catch (const EngineError&) {
        return false;
    }
}

NameKind KindOfName(const std::string& name, std::string* linkTarget) {
    std::string path;
    try {
        path = ResolvePath(name);
    } catch (const EngineError&) {
        return NameKind::Missing;
    }
    struct stat own {};
    if (lstat(path.c_str(), &own) != 0) return NameKind::Missing;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISREG(st.st_mode)) return NameKind::File;
        return S_ISDIR(st.st_mode) ? NameKind::Folder : NameKind::Other;
    }
    if (errno == ELOOP) return NameKind::LinkLoop;
    if (!S_ISLNK(own.st_mode)) return NameKind::Other;
    if (linkTarget) {
        std::array<char, 4096> buffer{};
        const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size() - 1);
        *linkTarget = n > 0 ? std::string(buffer.data(), static_cast<size_t>(n)) : std::string();
    }
    return NameKind::BrokenLink;
}

bool IsWriteProtected(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    return (st.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0;
}

bool IsReadProtected(const std::string& name) {
    try {
        const std::string path = ResolvePath(name);
        struct stat st {};
        return stat(path.c_str(), &st) == 0 && access(path.c_str(), R_OK) != 0;
    } catch (const EngineError&) {
        return false;
    }
}

bool PathIsFolder(const std::string& name) {
    try {
        return IsFolder(ResolvePath(name));
    } catch (const EngineError&) {
        return false;
    }
}

namespace {

// The copy's owner and mode are those of the file it stands for, so putting it
// in place never takes the file from its users nor opens it to others. Only
// root may give a file away; anyone else keeps the group at least when allowed.
int TakeOwnerAndMode(int fd, const struct stat& like) {
    if (fchown(fd, like.st_uid, like.st_gid) != 0 &&
        fchown(fd, static_cast<uid_t>(-1), like.st_gid) != 0 && errno != EPERM)
        return -1;
    return fchmod(fd, like.st_mode & 07777);
}

// Far from SQLite's lock bytes, since a copy may be written through SQLite.
constexpr off_t kCopyMarkByte = 0x60000000;

bool LockCopyMark(int fd) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kCopyMarkByte;
    fl.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

enum class Existing { Replace, ReplaceOwn, Refuse };

void CopyFile(const std::string& source, const std::string& destination, Existing existingFile) {
    const std::string from = ResolvePath(source);
    const std::string to = ResolvePath(destination);

    // Non-blocking, so a FIFO under the name cannot hang the open; anything
    // but a regular file is refused before a byte is read.
    FileDescriptor in(open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (in.Get() < 0) RaiseErrno(errno, kFileNotFound, source);
    struct stat st {};
    if (fstat(in.Get(), &st) != 0) RaiseErrno(errno, kFileNotFound, source);
    if (!S_ISREG(st.st_mode)) RaiseFileError(kPathFileAccess, source);

    struct stat existing {};
    if (existingFile == Existing::Refuse && lstat(to.c_str(), &existing) == 0)
        RaiseFileError(kFileAlreadyExists, destination);
    if (existingFile == Existing::ReplaceOwn && lstat(to.c_str(), &existing) == 0 &&
        S_ISLNK(existing.st_mode))
        RaiseFileError(kPathFileAccess, destination);
    if (stat(to.c_str(), &existing) == 0) {
        if (!S_ISREG(existing.st_mode)) RaiseFileError(kPathFileAccess, destination);
        // A read-only destination is not overwritten, as the platform refuses
        // it, unless it is one of the program's own files.
        if (existingFile != Existing::ReplaceOwn && access(to.c_str(), W_OK) != 0)
            RaiseFileError(kPathFileAccess, destination);
    }
    const std::string folder = ParentOf(to);
    if (!IsFolder(folder)) RaiseFileError(kPathNotFound, destination);

    RemoveLeftoverCopies(to);
    std::string temporary = JoinPath(folder, "." + LeafOf(to) + ".copy-XXXXXX");
    FileDescriptor out(mkstemp(temporary.data()));
    if (out.Get() < 0) RaiseErrno(errno, kPathNotFound, destination);
    MarkCopyInProgress(out.Get());
    auto fail = [&](int err) {
        unlink(temporary.c_str());
        RaiseErrno(err, kPathFileAccess, destination);
    };
    std::array<char, 1 << 16> buffer{};
    for (;;) {
        const ssize_t n = read(in.Get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        if (n == 0) break;
        if (!WriteAll(out.Get(), buffer.data(), static_cast<size_t>(n))) fail(errno);
    }
    // A new file is its owner's to write: a source installed read-only (from
    // a disc, a read-only share) makes no read-only database.
    struct stat like = st;
    if (existingFile == Existing::Refuse) like.st_mode |= S_IWUSR;
    if (TakeOwnerAndMode(out.Get(), like) != 0) fail(errno);
    if (fsync(out.Get()) != 0) fail(errno);
    if (out.Close() != 0) fail(errno);
    if (existingFile == Existing::Refuse) {
        // A link fails instead of replacing whatever appeared under the name.
        if (link(temporary.c_str(), to.c_str()) != 0) fail(errno);
        unlink(temporary.c_str());
    } else if (rename(temporary.c_str(), to.c_str()) != 0) {
        fail(errno);
    }
    SyncFolder(folder);
}

}  // namespace

void CopyFileOver(const std::string& source, const std::string& destination) {
    CopyFile(source, destination, Existing::Replace);
}

void CopyFileOverOwn(const std::string& source, const std::string& destination) {
    CopyFile(source, destination, Existing::ReplaceOwn);
}

void CopyFileNew(const std::string& source, const std::string& destination) {
    CopyFile(source, destination, Existing::Refuse);
}

void MarkCopyInProgress(int fd) {
    LockCopyMark(fd);
}

void RemoveLeftoverCopies(const std::string& destinationPath) {
    const std::string folder = ParentOf(destinationPath);
    const std::string leaf = "." + LeafOf(destinationPath);
    DirHandle dir(opendir(folder.c_str()));
    if (!dir) return;
    std::vector<std::string> leftovers;
    while (const dirent* e = readdir(dir.get())) {
        const std::string name = e->d_name;
        for (const std::string& prefix : {leaf + ".copy-", leaf + ".new-"})
            if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
                leftovers.push_back(JoinPath(folder, name));
    }
    for (const std::string& path : leftovers) {
        const FileDescriptor fd(open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        struct stat st {};
        if (fd.Get() < 0 || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // A copy under way holds its mark; only an abandoned one can be locked.
        if (!LockCopyMark(fd.Get())) continue;
        unlink(path.c_str());
        unlink((path + "-journal").c_str());
    }
}

void KeepFileAs(const std::string& source, const std::string& destination) {
    const std::string from = ResolvePath(source);
    const std::string to = ResolvePath(destination);
    struct stat st {};
    if (lstat(from.c_str(), &st) != 0) RaiseErrno(errno, kFileNotFound, source);
    if (!S_ISREG(st.st_mode)) RaiseFileError(kPathFileAccess, source);
    // A second name for the same file costs nothing; a copy where the file
    // system has no such names. Neither replaces an existing file.
    if (link(from.c_str(), to.c_str()) == 0) {
        SyncFolder(ParentOf(to));
        return;
    }
    const int err = errno;
    if (err == EEXIST) RaiseFileError(kFileAlreadyExists, destination);
    if (err != EPERM && err != EXDEV && err != EMLINK && err != ENOTSUP)
        RaiseErrno(err, kPathNotFound, destination);
    CopyFileNew(source, destination);
}

unsigned NewFileMode() {
    // Read, not set and restored: umask() would change it for every thread
    // for a moment.
    unsigned mask = 022;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Umask:", 0) == 0) {
            mask = static_cast<unsigned>(std::strtoul(line.c_str() + 6, nullptr, 8));
            break;
        }
    return 0666U & ~mask;
}

void ShareLike(const std::string& file, const std::string& model) noexcept {
    struct stat like {};
    if (model.empty() || ::stat(model.c_str(), &like) != 0) return;
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    like.st_mode &= 0666;  // read and write bits only
    (void)TakeOwnerAndMode(fd.Get(), like);
}

void DeleteFile(const std::string& name) {
    const std::string path = ResolvePath(name);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) RaiseErrno(errno, kFileNotFound, name);
    if (S_ISDIR(st.st_mode)) RaiseFileError(kPathFileAccess, name);
    if (unlink(path.c_str()) != 0) RaiseErrno(errno, kFileNotFound, name);
}

void ReplaceFile(const std::string& source, const std::string& destination) {
    const std::string from = ResolvePath(source);
    const std::string to = ResolvePath(destination);
    {
        // The new content must be on the disk before its name replaces the old file.
        const FileDescriptor fd(open(from.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.Get() < 0) RaiseErrno(errno, kFileNotFound, source);
        fsync(fd.Get());
    }
    if (IsFolder(to)) RaiseFileError(kPathFileAccess, destination);
    // A link the user keeps in place of the file (to the real database
    // elsewhere) is never replaced by a file: its target would stay old and the
    // link be lost.
    struct stat entry {};
    if (lstat(to.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode))
        RaiseFileError(kPathFileAccess, destination);
    struct stat existing {};
    if (stat(to.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        // A read-only file is not replaced, as the platform refuses it (the
        // folder's permission alone would let the rename through).
        if (IsWriteProtected(to)) RaiseFileError(kPathFileAccess, destination);
        const FileDescriptor fd(open(from.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.Get() < 0 || TakeOwnerAndMode(fd.Get(), existing) != 0)
            RaiseErrno(errno, kFileNotFound, source);
    }
    if (rename(from.c_str(), to.c_str()) != 0) {
        const int err = errno;
        if (err == EXDEV) {
            CopyFileOver(source, destination);
            DeleteFile(source);
            return;
        }
        if (err == ENOENT && !IsFolder(ParentOf(to))) RaiseFileError(kPathNotFound, destination);
        RaiseErrno(err, kFileNotFound, source);
    }
    SyncFolder(ParentOf(to));
}

std::string ProgramFolder() {
    std::string folder;
    if (const char* dir = std::getenv("SU_PROGRAM_DIR"); dir != nullptr && *dir != '\0') {
        folder = dir;
    } else {
        std::array<char, 4096> buffer{};
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
        if (n <= 0) return ".";
        folder = ParentOf(std::string(buffer.data(), static_cast<size_t>(n)));
    }
    while (folder.size() > 1 && IsSeparator(folder.back()) &&
           !(folder.size() == 3 && folder[1] == ':')) {
        folder.pop_back();
    }
    return folder;
}

std::string FileUnreadableReason(const std::string& name) {
    if (!PathIsFile(name)) return {};
    const FileDescriptor fd(open(ResolvePath(name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    char byte = 0;
    if (fd.Get() >= 0 && read(fd.Get(), &byte, 1) >= 0) return {};
    const int err = errno;
    if (err == EACCES || err == EPERM) return "нет права на чтение";
    if (err == EIO) return "ошибка ввода-вывода";
    return std::strerror(err);
}

std::string TarvisIniName() {
    if (const char* dir = std::getenv("SU_INI_DIR"); dir != nullptr && *dir != '\0') {
        return AddBackslash(dir) + "TARVIS.INI";
    }
    return AddBackslash(ProgramFolder()) + "TARVIS.INI";
}

std::string MakePrivateFolder(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string pattern =
        (tmp && *tmp ? std::string(tmp) : std::string("/tmp")) + "/" + prefix + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()))
        throw EngineError(kPathNotFound, "Не удалось создать временную папку " + pattern);
    return name.data();
}

}  // namespace su
