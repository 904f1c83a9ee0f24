#pragma once
// The update run and its file-level steps.

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "db/Engine.h"
#include "db/ServiceUtilities.h"

namespace su::run {

// True when the run went through to its end (IsComplete tells whether fully).
bool UpdateDatabase(const std::string& workName, const std::string& templateName,
                    std::string& backupName);
// `written` (when given) tells whether this call wrote the backup: after an
// ignored failure an older file of that name may stand there. With `deferred`,
// a copy that would replace an older backup may be left pending there (see
// BackupInWaiting), `written` false until it is placed.
bool BackupWorkDatabase(const std::string& workName, std::string& backupName,
                        bool* written = nullptr, db::PendingCopy* deferred = nullptr);
bool CreateWorkDatabase(const std::string& workName, const std::string& templateName);

// Lies beside the backup while the run that made or kept it is under way. A
// run killed, aborted or stopped half way leaves it behind: the next run then keeps
// that backup (the file as it was before the unfinished run) instead of
// copying the half-updated file over it, whose cut or lost values would be
// gone everywhere.
class UnfinishedRunMark {
  public:
    UnfinishedRunMark() = default;
    UnfinishedRunMark(const UnfinishedRunMark&) = delete;
    UnfinishedRunMark& operator=(const UnfinishedRunMark&) = delete;
    ~UnfinishedRunMark();  // the mark goes if the run went through to its end
    bool Placed() const { return !path_.empty(); }
    void Place(const std::string& workName);
    void Finish() { finished_ = true; }

  private:
    std::string path_;
    bool finished_ = false;
};
// Whether an earlier run of the file left its mark and its backup: the user
// is told that the backup stays as it is.
bool KeepsBackupOfUnfinishedRun(const std::string& workName);

// The run's backup from its copy to its place. A copy that would replace an
// older backup is checked by the first compaction, which reads the same bytes
// anyway (the quick check of a large file costs seconds): it waits here,
// written and synced, until that check (or, where the file changed or another
// step comes first, its own check) decides whether it replaces the older one.
// Only then are the journal line and the unfinished run's mark made, so no
// journal names a backup that never took its place.
class BackupInWaiting {
  public:
    BackupInWaiting(const std::string& workName, std::string& backupName, UnfinishedRunMark& mark)
        : workName_(workName), backupName_(backupName), mark_(mark) {}
    db::PendingCopy& Copy() { return copy_; }
    bool Pending() const { return copy_.Pending(); }
    // What a finished backup step leads to: `backupName` emptied unless the
    // backup was written, the journal line, the mark.
    void Done(bool written);
    // Decides a pending copy by `checked` (a compaction's check of the file,
    // when it read the bytes copied) or by its own check, as the backup step
    // decides, and then Done. False when the user gave up at an error there:
    // the run ends, as after a backup that failed.
    bool Settle(const db::CompactReport* checked = nullptr);

  private:
    const std::string& workName_;
    std::string& backupName_;
    UnfinishedRunMark& mark_;
    db::PendingCopy copy_;
};

bool CheckEngineVersion(const std::string& workName, const std::string& templateName,
                        int32_t& templateFormat);
int32_t GetFormatVersion(const std::string& fileName);
// False, said so and the run marked not complete, when the file holds a
// virtual table whose module this program lacks: the copy could not make it.
bool TransferPossible(const std::string& workName);
bool TransferToNewDatabase(const std::string& workName, int32_t& format);
bool CopyTablesData(const db::Database& source, const db::Database& newDb);

// What a compaction replaced, let go beside the run's next steps: the old
// file's last handles, whose closing frees its blocks (about a quarter of a
// second for 300 MB). Waited for when it goes.
class LetGoBeside {
  public:
    LetGoBeside() = default;
    LetGoBeside(const LetGoBeside&) = delete;
    LetGoBeside& operator=(const LetGoBeside&) = delete;
    ~LetGoBeside();
    void Add(db::WriteHold hold);

  private:
    std::vector<std::jthread> threads_;
};

// A backup `waiting` is settled before the file is replaced or any question
// is asked (a false result when the user gave up there); `letGo` takes the
// replaced file's handles.
bool CompactWorkDatabase(const std::string& fileName, BackupInWaiting* waiting = nullptr,
                         LetGoBeside* letGo = nullptr);
bool RecoverWorkDatabase(const std::string& fileName);
// `done`, when given, says whether the file was compacted (or found unchanged
// since this run's last compaction) rather than passed over after an error.
bool RepairAndCompactFile(const std::string& fileName, int32_t options, bool* done = nullptr,
                          BackupInWaiting* waiting = nullptr, LetGoBeside* letGo = nullptr);
// `error` is the error being handled; acts only on 3201.
int16_t HandleCompactIntegrityError(const EngineError& error);

}  // namespace su::run
