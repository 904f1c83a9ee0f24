#pragma once
// The file-level side of opening a database: the checks made before SQLite
// sees a file, and the lock that keeps a database open in one place only.
//
// While a database is open the engine holds a DatabaseLock on it:
//  - an advisory OFD lock (fcntl F_OFD_SETLK) on one byte of the database file
//    far from SQLite's own lock bytes: shared for a shared open and for every
//    read-only open, exclusive for an exclusive writable open. OFD locks belong
//    to the open file description, so two opens inside one process conflict
//    just as two processes do, and the kernel drops them when a process dies;
//  - a lock file beside the database (KRX.MDB -> KRX.LDB, see LockFileName)
//    with one slot per holder naming its user and machine. A slot counts only
//    while its holder keeps an OFD lock on it, so a lock file left by a dead
//    process never blocks and its slots are reused. The last holder to release
//    removes the file.
//
// How the engine uses it (DBEngine::OpenDatabase / Database::Close):
//  1. CheckDatabaseFile(path)   -- 3044, 3024, 3049 before SQLite opens it.
//  2. DatabaseLock::Acquire(path, exclusive, readOnly) -- 3356, 3186.
//  3. sqlite3_open_v2(path, ...). For an exclusive open also set
//     "PRAGMA locking_mode=EXCLUSIVE" and then run "BEGIN EXCLUSIVE; COMMIT;"
//     (writable) or read sqlite_schema once (read-only): SQLite then holds its
//     own file lock until the connection closes, which keeps other SQLite
//     programs out (writable exclusive: out entirely; read-only: no writers).
//  4. On close: close the sqlite3 connection FIRST, then let the lock go.
//     Declare the DatabaseLock member before the connection member so the
//     destructor order is right. Closing the lock's descriptor while SQLite
//     still has the file open would drop the POSIX locks SQLite holds on it
//     (POSIX locks are per process and die with any close of the file).
//     The lock defers closing its descriptors while another DatabaseLock of
//     this process is on the same file, for the same reason.
//
// Paths are POSIX paths as the file layer resolved them (su::ResolvePath).

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace su::db {

// Another program's commit holds SQLite's locks on a file for milliseconds:
// the engine tries again for this long, every kLockPollMilliseconds, before it
// tells of a file in use.
inline constexpr int kMomentaryLockMilliseconds = 1000;
inline constexpr int kLockPollMilliseconds = 20;
// A read of another program (a report of the product's own application) is
// waited out for this long before the copy of a compaction is written into
// the file it reads.
inline constexpr int kReadersMilliseconds = 30000;

// Waits, until `until`, for other programs' reads of the database file to
// end (their SQLite shared locks), taking no lock that would keep new reads
// out. False when one still reads.
bool WaitForReaders(const std::string& path, std::chrono::steady_clock::time_point until);

// The lock file of a database: the base name with extension LDB, lower case
// when the name's extension (or, without one, the base name) is lower case:
// "KRX.MDB" -> "KRX.LDB", "krx.mdb" -> "krx.ldb", "/a/b/Krx" -> "/a/b/Krx.LDB".
std::string LockFileName(const std::string& databasePath);
// The same rule for another (upper-case) extension: the journal KRX.LOG and
// the rejected records KRX.REJ beside KRX.MDB.
std::string SiblingFileName(const std::string& databasePath, const std::string& extension);

// Checks a file before SQLite opens it. Raises 3044 (empty name, folder
// missing, a path part not a folder, the name is a folder), 3024 (no such
// file), 3051 (no permission to read it), 3049 (empty, not an SQLite file,
// a header SQLite would refuse, or shorter than its header says).
void CheckDatabaseFile(const std::string& path);

// The names this process writes into lock files: the user from $USER or
// $LOGNAME, else the password database; the machine from gethostname. Quotes
// and control characters are left out so descriptions can quote them.
std::string CurrentUserName();
std::string CurrentMachineName();

struct LockHolder {
    std::string user;
    std::string machine;
    char mode = 'S';  // 'X' exclusive, 'S' shared, 'R' read-only
    int64_t pid = 0;
};

// The live holders named in the lock file of a database (empty when none or
// when the lock file cannot be read). Never raises.
std::vector<LockHolder> LockHolders(const std::string& databasePath);

// Holds a database file open in one place, or nothing. Move-only.
class DatabaseLock {
  public:
    DatabaseLock() noexcept;
    DatabaseLock(DatabaseLock&& other) noexcept;
    DatabaseLock& operator=(DatabaseLock&& other) noexcept;
    DatabaseLock(const DatabaseLock&) = delete;
    DatabaseLock& operator=(const DatabaseLock&) = delete;
    ~DatabaseLock();

    // Takes the advisory lock and registers in the lock file. A read-only
    // open is always shared. Raises 3024 (file missing), 3051 (the file
    // cannot be opened for the lock: permission), 3356 when another holder has
    // it exclusively ("... opened exclusively by user 'NAME' on machine
    // 'HOST' ..."), 3186 when an exclusive open meets shared holders
    // ("... currently locked by user 'NAME' on machine 'HOST'."). A lock file
    // that cannot be written is passed over: the advisory lock is what counts.
    static DatabaseLock Acquire(const std::string& path, bool exclusive, bool readOnly);

    // Leaves the lock file slot (removing the file when no holder is left)
    // and drops the advisory lock. Never raises; also done by the destructor.
    void Release() noexcept;

    bool Held() const noexcept;
    bool Exclusive() const noexcept;
    const std::string& Path() const noexcept;

    struct State;

  private:
    friend class KeptDatabaseLock;
    std::shared_ptr<State> state_;
};

// Keeps this process's lock on a database (its advisory lock and its lock
// file slot) while the database is closed and opened again, or replaced by
// ReplaceDatabaseFile: the engine's opens of the file in this process share
// the kept lock, so no other run can come in between. Move-only.
class KeptDatabaseLock {
  public:
    KeptDatabaseLock() noexcept;
    KeptDatabaseLock(KeptDatabaseLock&& other) noexcept;
    KeptDatabaseLock& operator=(KeptDatabaseLock&& other) noexcept;
    KeptDatabaseLock(const KeptDatabaseLock&) = delete;
    KeptDatabaseLock& operator=(const KeptDatabaseLock&) = delete;
    ~KeptDatabaseLock();

    // The lock an open of this process holds on the file, or a new one taken
    // as DatabaseLock::Acquire takes it (and raises).
    static KeptDatabaseLock Keep(const std::string& path, bool exclusive);
    bool Held() const noexcept;

  private:
    std::shared_ptr<DatabaseLock::State> state_;
};

// Leaves every lock file slot this process holds (a lock file nobody else
// holds goes), for a program that ends at once without unwinding; the
// advisory locks go with the process. Never raises.
void LeaveLockFiles() noexcept;

// A file in WAL mode takes other programs' commits into its log, where no
// write lock of the file keeps them out and where a copy that takes the
// file's place would leave them behind. For a run such a file is put in
// rollback-journal mode while nobody else has it open (3045 when someone
// does) and back into WAL mode when the run ends. A hidden mark beside it
// (.KRX.MDB.wal) stands meanwhile: a file a killed run left in rollback-journal
// mode is taken as set aside by the next run, which puts it back. Move-only.
class WriteAheadLogSetAside {
  public:
    WriteAheadLogSetAside() noexcept = default;
    // Nothing is set aside for a file not in WAL mode or one SQLite cannot
    // read (the open meets what is wrong with it).
    static WriteAheadLogSetAside Take(const std::string& path);
    WriteAheadLogSetAside(WriteAheadLogSetAside&& other) noexcept
        : path_(std::exchange(other.path_, std::string())) {}
    WriteAheadLogSetAside& operator=(WriteAheadLogSetAside&& other) noexcept;
    WriteAheadLogSetAside(const WriteAheadLogSetAside&) = delete;
    WriteAheadLogSetAside& operator=(const WriteAheadLogSetAside&) = delete;
    // Back into WAL mode; a file another program holds at that moment stays
    // in rollback-journal mode (nothing of it is lost).
    ~WriteAheadLogSetAside();
    // The same for a program that ends without unwinding: a file whose mark
    // stands goes back into WAL mode unless another run holds it. Never raises.
    static void PutBack(const std::string& path) noexcept;
    bool Held() const noexcept { return !path_.empty(); }

  private:
    explicit WriteAheadLogSetAside(std::string path) : path_(std::move(path)) {}
    void Return() noexcept;
    std::string path_;
};

// Keeps every other program's commits out of a database file from before a
// copy of it is made until the copy has taken its place (SQLite's own write
// lock, taken behind a connection of its own; readers still read), so no
// commit falls between the copy and the rename. A program that opened the
// old file before the rename is refused by SQLite itself afterwards (the
// file was moved). A file this process may not write is not held: it is
// never replaced. Move-only.
class WriteHold {
  public:
    WriteHold() noexcept;
    WriteHold(WriteHold&& other) noexcept;
    WriteHold& operator=(WriteHold&& other) noexcept;
    WriteHold(const WriteHold&) = delete;
    WriteHold& operator=(const WriteHold&) = delete;
    ~WriteHold();

    // Raises 3045 when another program is writing and does not finish soon.
    static WriteHold Take(const std::string& path);
    bool Held() const noexcept;
    // Whether another process may have had the held file open when the hold
    // was taken: one /proc shows with it open, or one whose descriptors this
    // process cannot read that may write the file (looked up in a second
    // thread meanwhile); true once WriteInto was tried.
    bool OpenElsewhereWhenTaken();
    // Writes the closed database `source` into the held file itself, through
    // the file's own journal (a kill leaves it whole: as it was, or as
    // `source`), deletes `source` and lets the hold go. Other programs'
    // reads of the file are waited out first (new ones may start meanwhile),
    // up to `readersMilliseconds`; then raises 3045, nothing changed and the
    // hold standing, so that a later call may try again.
    void WriteInto(const std::string& source, const std::string& destination,
                   int readersMilliseconds = kReadersMilliseconds);

    struct State;

  private:
    std::unique_ptr<State> state_;
};

// Puts `source` (a closed database file beside it) in the place of the
// database `destination`: never by a rename while another program has the
// destination open (SQLite's lock bytes, a WAL index in use: 3045 where it
// is not held), a write-ahead log
// nobody holds goes with the old file, and a kept lock moves to the new file
// before its name is taken. Owner, group and mode as su::ReplaceFile gives
// them. Paths resolved as DatabaseLock's. `hold` holds the destination.
// A program that keeps the old file open after a rename would take the new
// file's journal for its own (see WriteInto): where another process may have
// the file open (OpenElsewhereWhenTaken), on a file system other machines
// share, where the rename would give the file another owner or group, or
// where the file cannot be given a second name for the moment of the rename,
// `source` is written into the file itself instead (WriteInto; `hold` is
// spent). `source` is gone either way.
void ReplaceDatabaseFile(const std::string& source, const std::string& destination,
                         WriteHold& hold);

// Appends the bytes of the database file `path` to `out`, read through a
// descriptor that is closed only when no other lock of this process is on
// the file (closing it would drop SQLite's). The caller keeps writers out
// (a read transaction). False, with errno, when it cannot be read or written.
bool CopyDatabaseBytes(const std::string& path, int out);

// A relation as the compaction checks it: field pairs (primary, foreign).
struct RelationKeys {
    std::string name;
    std::string table;         // primary table
    std::string foreignTable;  // table whose records need a partner
    int32_t attributes = 0;
    std::vector<std::pair<std::string, std::string>> fields;

    bool operator==(const RelationKeys&) const = default;
};

// The enforced relations of a closed database file, read through the
// engine's public object model (opened exclusive, read-only). Raises what
// DBEngine::OpenDatabase raises.
std::vector<RelationKeys> EnforcedRelations(const std::string& path);

// The first relation of the list whose foreign table holds a record with a
// complete key that has no partner in the primary table (text keys compare
// without regard to letter case), or nothing. Reads the file directly.
// Raises 3049 when the file cannot be read.
std::unique_ptr<RelationKeys> FindOrphanRelation(const std::string& path,
                                                 const std::vector<RelationKeys>& relations);

}  // namespace su::db
