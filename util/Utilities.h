#pragma once
// Name, file and INI helpers. Names may come in Windows form (C:\DATA\KRX.MDB)
// or POSIX form; both "\" and "/" separate folders.

#include <cstdint>
#include <string>

namespace su {

// Name helpers: work on the text alone, never fail.
std::string AddBackslash(const std::string& folder);
std::string GetFolderName(const std::string& fileName);
std::string GetBaseName(const std::string& fileName);
std::string GetExtension(const std::string& fileName);
// The backup copy's name: the extension with "~" in its last place
// (KRX.MDB -> KRX.MD~, KRX -> KRX.~).
std::string BackupNameFor(const std::string& workName);

// Directory search with * and ?; regular, non-hidden files only (a name
// beginning with a dot is hidden), letter case ignored. Silent for the file
// errors 52, 68, 71, 76; any other error goes to ShowError, then false.
bool FileExists(const std::string& fileName);

// The longest INI value in characters: the reader's 2048-character buffer
// less its terminator.
constexpr size_t kIniValueLimit = 2047;

// The system INI reader's rules: sections and keys match without regard to
// case, blanks around keys and values go, a value in matching quotes loses
// them, the first match wins (sections of the same name are read in order),
// values and the default are cut to 2047 characters, the default loses its
// trailing blanks. A missing or unreadable file, section or key gives the
// default; a line without "=" and a line beginning with ";" are skipped. A
// file that is not UTF-8 is read as Windows-1251. Never raises. `cut`, when
// given, tells whether the file's value was longer than the limit.
std::string ReadIniString(const std::string& key, const std::string& defaultText,
                          const std::string& section, const std::string& iniFileName,
                          bool* cut = nullptr);

// The file layer. Names are resolved as the platform resolves them: each path
// part matched without regard to letter case when there is no exact match, and
// drive letters mapped through $WINEPREFIX/dosdevices. Failures raise
// EngineError with the run time's file error numbers (53, 70, 75, 76, ...).
// "\" becomes "/"; a drive letter becomes the drive's folder. Parts that
// match nothing are kept as given, so a file to be created resolves too.
// An existing folder comes out as its real folder (symbolic links followed),
// the last part as it is, so a file has one name however it was reached.
// Raises 52 for an empty name, 68 for a drive letter with no mapping.
std::string ResolvePath(const std::string& name);

// The run time's file error (53, 70, 61, ...) for a failed system call's errno;
// `whenMissing` for ENOENT.
int32_t FileErrorNumber(int err, int32_t whenMissing);
bool PathIsFile(const std::string& name);  // no error: false when absent
bool PathExists(const std::string& name);  // anything of that name, a link included
// True for an existing file this process may not write, or that is marked
// read-only for everybody (which binds the superuser too). A resolved path.
bool IsWriteProtected(const std::string& path);
// True for an existing file this process may not read. A name as the user
// gives it; never raises.
bool IsReadProtected(const std::string& name);
// What stands under a name: nothing, a regular file (through links), a
// folder, a symbolic link whose target is missing (its target text given) or
// whose links loop, or something else (a FIFO, a device). Never raises.
enum class NameKind { Missing, File, Folder, BrokenLink, LinkLoop, Other };
NameKind KindOfName(const std::string& name, std::string* linkTarget = nullptr);
bool PathIsFolder(const std::string& name);
// Copies with overwriting; the destination appears whole or not at all
// (written to a temporary name in its folder, synced, then renamed). Raises 53
// (source missing), 76 (destination folder missing), 75 (a folder, or a
// read-only destination), 70, 61 (disk full), 68 (unknown drive).
void CopyFileOver(const std::string& source, const std::string& destination);
// The same over a file of the program's own (a backup): a read-only file
// there is replaced too (a rename in a writable folder), a link there is
// refused (75) and stays, as does its target.
void CopyFileOverOwn(const std::string& source, const std::string& destination);
// The same, but never over an existing name of any kind: 58 when one is there.
void CopyFileNew(const std::string& source, const std::string& destination);
// Keeps the file under a second name as it is now (a hard link, or a copy
// where the file system has none); never replaces an existing file (58).
void KeepFileAs(const std::string& source, const std::string& destination);
// Copies are written under a hidden name beside their destination,
// "." + name + ".copy-XXXXXX" (a new database: ".new-XXXXXX"), whose writer
// holds a lock on it. A name of that form nobody holds is what a killed copy
// or creation left: RemoveLeftoverCopies deletes those of the destination (a
// resolved path). Neither raises.
void MarkCopyInProgress(int fd);
void RemoveLeftoverCopies(const std::string& destinationPath);
// The mode an ordinary new file gets: 0666 less the process's umask.
unsigned NewFileMode();
// A file the run made beside another (the rejected records beside the
// working database) takes that one's owner and group where permitted, and
// its read and write bits, so whoever may use the one may use the other.
// Never raises: the file stays as it is where it cannot be changed.
void ShareLike(const std::string& file, const std::string& model) noexcept;
// Raises 53 when missing, 75 for a folder, 70 when not permitted.
void DeleteFile(const std::string& name);
// Atomically puts source in the place of destination (same folder); 53 when
// the source is missing, 76 when the destination's folder is. The source takes
// the destination's owner, group and mode first. Copies take their source's.
void ReplaceFile(const std::string& source, const std::string& destination);

// The folder of the executable, without a trailing separator unless a root;
// $SU_PROGRAM_DIR stands for it when set (tests, installations elsewhere).
std::string ProgramFolder();
// The Wine prefix that drive letters are mapped through: $WINEPREFIX, else ~/.wine.
std::string WinePrefix();
// Where TARVIS.INI is read: $SU_INI_DIR when set, else the program's folder.
std::string TarvisIniName();
// Why a file that is there as a regular file cannot be read ("нет права на
// чтение"); empty when it reads, or when nothing readable
// stands under the name (absent, a folder, a FIFO), which counts as absent.
std::string FileUnreadableReason(const std::string& name);
// A new folder only this user may enter, in $TMPDIR (else /tmp), named the
// prefix and six random characters. Raises 76 when it cannot be made.
std::string MakePrivateFolder(const std::string& prefix);

}  // namespace su
