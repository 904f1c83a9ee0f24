#pragma once
// The update run and its file-level steps.

#include <cstdint>
#include <string>

#include "db/Engine.h"

namespace su::run {

// True when the run went through to its end (IsComplete tells whether fully).
bool UpdateDatabase(const std::string& workName, const std::string& templateName,
                    std::string& backupName);
// `written` (when given) tells whether this call wrote the backup: after an
// ignored failure an older file of that name may stand there.
bool BackupWorkDatabase(const std::string& workName, std::string& backupName,
                        bool* written = nullptr);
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

bool CheckEngineVersion(const std::string& workName, const std::string& templateName,
                        int32_t& templateFormat);
int32_t GetFormatVersion(const std::string& fileName);
// False, said so and the run marked not complete, when the file holds a
// virtual table whose module this program lacks: the copy could not make it.
bool TransferPossible(const std::string& workName);
bool TransferToNewDatabase(const std::string& workName, int32_t& format);
bool CopyTablesData(const db::Database& source, const db::Database& newDb);

bool CompactWorkDatabase(const std::string& fileName);
bool RecoverWorkDatabase(const std::string& fileName);
// `done`, when given, says whether the file was compacted (or found unchanged
// since this run's last compaction) rather than passed over after an error.
bool RepairAndCompactFile(const std::string& fileName, int32_t options, bool* done = nullptr);
// `error` is the error being handled; acts only on 3201.
int16_t HandleCompactIntegrityError(const EngineError& error);

}  // namespace su::run
