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
