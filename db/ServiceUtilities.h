#pragma once
// Opening database files with diagnostics the user can act on, and reading a
// quoted name out of an error description.

#include <optional>
#include <string>

#include "db/Engine.h"
#include "db/FileLock.h"

namespace su::db {

// Nothing after the user was told why the file did not open (not found, not a
// database, locked with Retry/Cancel).
Database OpenDatabaseChecked(const std::string& fileName, bool exclusive, bool readOnly,
                             const std::string& connect = "");

// The run's first hold on the working database, before anything copies or
// replaces it: exclusive and writable, so no other run and no other SQLite
// program inside a transaction or in WAL mode has it. A lock or a missing file
// is told as OpenDatabaseChecked tells it and makes `usable` false; a file that
// does not open for other reasons (damage, a legacy format) gives nothing with
// `usable` true, for the steps that repair or convert it. A file in WAL mode
// is first put in rollback-journal mode for the run (`wal` keeps it set aside
// until the run ends; another program that has it open is a lock).
Database HoldDatabaseChecked(const std::string& fileName, bool& usable, WriteAheadLogSetAside& wal);

// A consistent copy of a database file over `destinationName` (whole or not at
// all, with the source's owner and mode): through SQLite's backup interface
// when this process has the file open, else a plain copy under a shared lock.
// False, and the existing file of that name kept as it is, when the copy
// fails SQLite's check (PassesQuickCheck) and the existing one passes it (or
// is a legacy Jet file): a damaged file never takes the place of a sound
// earlier copy. A legacy Jet file is copied unchecked.
bool CopyDatabaseFile(const std::string& sourceName, const std::string& destinationName);

// A copy made and synced under a hidden name beside the name it is to take,
// whose check is left to a later one of the same bytes (a compaction's of the
// source, see CompactReport). Removed unless placed.
class PendingCopy {
  public:
    PendingCopy() = default;
    PendingCopy(PendingCopy&& other) noexcept;
    PendingCopy& operator=(PendingCopy&& other) noexcept;
    PendingCopy(const PendingCopy&) = delete;
    PendingCopy& operator=(const PendingCopy&) = delete;
    ~PendingCopy();

    bool Pending() const noexcept { return fd_ >= 0; }
    // The source's bytes as copied (see CompactReport::CheckedStamp).
    const std::string& Stamp() const noexcept { return stamp_; }
    // Takes the name as CopyDatabaseFile would: false, the copy removed and
    // the file of that name kept, when the copy is damaged and that one is
    // not. `sound` is a check of the same bytes made elsewhere; without one
    // the copy is checked here. Raises as CopyDatabaseFile raises.
    bool Place(std::optional<bool> sound);

  private:
    friend bool CopyDatabaseFile(const std::string&, const std::string&, PendingCopy*);
    void Remove() noexcept;
    std::string temporary_;
    std::string destination_;
    std::string shownName_;
    std::string stamp_;
    int fd_ = -1;  // kept open: its mark keeps the copy from being taken for a leftover
};

// As above; with `deferred`, a copy that would replace an earlier one is made
// and synced but not checked nor put in place: `deferred` keeps it pending
// (true is returned). Copies taken page by page are never deferred.
bool CopyDatabaseFile(const std::string& sourceName, const std::string& destinationName,
                      PendingCopy* deferred);

// Plays back a journal a killed program left beside the file (and folds in a
// log), then removes what is left beside it: side files of a file about to be
// replaced would be taken for the new file's by its first reader.
void SettleSideFiles(const std::string& path);

// True when SQLite opens the file read-only, reads its schema and finds
// nothing wrong in its quick check (every page read, indexes not compared).
// Raises only for circumstances (the file busy, out of memory).
bool PassesQuickCheck(const std::string& path);

// The error as an Abort/Retry/Ignore box tells it: a file another program
// holds (3045, which names the file) in the words the opening uses for it;
// any other error as it is.
EngineError InUseToldAsAtOpen(const EngineError& error);

// Closes both and opens them again from the run settings' names. A file that
// does not open is told as OpenDatabaseChecked tells it and comes back as
// nothing (the working file is then not tried after the template).
void ReopenDatabases(Database& working, Database& templateDb);

// The name quoted after the keyword ("user", "machine", "table"), or empty.
std::string QuotedNameAfter(const std::string& text, const std::string& keyword);
std::string NameInErrorText(const EngineError& error, const std::string& keyword);

}  // namespace su::db
