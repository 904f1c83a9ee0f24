// Repair and compaction of a closed database file through a temporary copy,
// and the repair of orphan records that stop a compaction.

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "db/FileLock.h"
#include "db/ObjectHelpers.h"
#include "db/ServiceUtilities.h"
#include "run/DatabaseOperations.h"
#include "sync/HandlerResult.h"
#include "sync/RelationOperations.h"
#include "ui/ErrorHandle.h"
#include "ui/MessageShowing.h"
#include "ui/MouseOperations.h"
#include "util/Journal.h"
#include "util/RunSettings.h"
#include "util/Utilities.h"

namespace su::run {

namespace {

// The name the damaged original keeps when a repaired copy with records
// missing takes its place: KRX.MDB -> KRX_DAMAGED.MDB (KRX_DAMAGED2.MDB, ...
// when taken), so no later backup or repair overwrites it.
std::string DamagedName(const std::string& fileName) {
    const std::string folder = AddBackslash(GetFolderName(fileName));
    const std::string extension = GetExtension(fileName);
    for (int n = 1; n < 100; ++n) {
        std::string name = folder + GetBaseName(fileName) + "_DAMAGED" +
                           (n > 1 ? std::to_string(n) : "") +
                           (extension.empty() ? "" : "." + extension);
        if (!PathExists(name)) return name;
    }
    Raise(kFileAlreadyExists);
}

std::string LossLines(const std::vector<db::CompactLoss>& losses) {
    std::string lines;
    for (const auto& loss : losses) {
        std::string line = loss.Table.empty() ? "описания таблиц" : loss.Table;
        line += ": ";
        if (loss.Records == 0 && loss.AtLeast)
            line += "число записей неизвестно";
        else
            line += (loss.AtLeast ? "не менее " : "") + std::to_string(loss.Records);
        lines += line + "\n";
    }
    return lines;
}

// Whether a repaired copy that lost records may take the file's place: never
// in an unattended run, else on the user's word, the damaged original then
// kept under its own name. Raises what keeping the original raises.
bool AcceptLosses(const std::string& fileName, const std::vector<db::CompactLoss>& losses) {
    const std::string text = "При восстановлении базы данных " + fileName +
                             " не удалось прочитать записи таблиц:\n\n" + LossLines(losses);
    if (Settings().IsAuto) {
        ui::ShowMessage(text +
                            "\nБаза данных оставлена без изменений. Восстановите ее, "
                            "запустив обновление не в автоматическом режиме.",
                        ui::Buttons::OK, ui::Icon::Exclamation);
        return false;
    }
    const std::string keptName = DamagedName(fileName);
    if (ui::ShowMessage(text +
                            "\nЗаменить базу данных восстановленной копией? Поврежденный "
                            "файл будет сохранен под именем " +
                            keptName + ".",
                        ui::Buttons::YesNo, ui::Icon::Exclamation, 2) != ui::kYes)
        return false;
    KeepFileAs(fileName, keptName);
    // Done, but with records missing: the run is not complete.
    Settings().IsComplete = false;
    return true;
}

// What shows that a file is unchanged: its path, inode, size and the change
// counter of its header, which every committed write of a rollback-journal
// file raises. Empty (never equal) for a file in WAL mode, one with a journal
// beside it, or one that cannot be read.
std::string FileStamp(const std::string& fileName) {
    std::string path;
    try {
        path = ResolvePath(fileName);
    } catch (const EngineError&) {
        return {};
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    struct stat journal {};
    if (::stat((path + "-journal").c_str(), &journal) == 0 ||
        ::stat((path + "-wal").c_str(), &journal) == 0)
        return {};
    std::ifstream in(path, std::ios::binary);
    unsigned char header[28] = {};
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return {};
    if (header[18] != 1 || header[19] != 1) return {};  // not a rollback-journal file
    const uint32_t counter = (uint32_t{header[24]} << 24) | (uint32_t{header[25]} << 16) |
                             (uint32_t{header[26]} << 8) | uint32_t{header[27]};
    return path + "|" + std::to_string(st.st_ino) + "|" + std::to_string(st.st_size) + "|" +
           std::to_string(counter);
}

}  // namespace

LetGoBeside::~LetGoBeside() = default;

void LetGoBeside::Add(db::WriteHold hold) {
    try {
        threads_.emplace_back([h = std::move(hold)]() mutable { h = db::WriteHold(); });
    } catch (const std::system_error&) {
        // No second thread: the hold went with the lambda, here and now.
    }
}

bool RepairAndCompactFile(const std::string& fileName, int32_t options, bool* done,
                          BackupInWaiting* waiting, LetGoBeside* letGo) {
    bool result = true;
    if (done) *done = false;
    bool retried3049 = false;  // the one silent retry of this call
    StepRunner run([&](const EngineError& e) {
        int16_t answer = 0;
        if (e.Number() == kNotADatabase && !retried3049) {
            retried3049 = true;
            return Resume::Retry;
        }
        if (e.Number() == kNoRelatedRecord)
            answer = HandleCompactIntegrityError(e);
        else
            answer = ui::AskErrorAction(db::InUseToldAsAtOpen(e));
        const Resume resume = ui::ResumeAfterAnswer(answer);
        if (resume == Resume::Leave) result = false;
        return resume;
    });

    std::string tempName;
    std::string lockName;
    db::CompactReport report;
    run.Step([&] {
        const std::string folder = AddBackslash(GetFolderName(fileName));
        tempName = folder + "~COMPACT.MDB";
        lockName = folder + "~COMPACT.LDB";
    });
    run.Step([&] {
        if (FileExists(tempName)) DeleteFile(tempName);
    });
    // The copy never outlives the call, also when a failed step leaves it
    // (a refused rename, losses not accepted): it is a second copy of the data.
    struct CopyRemoval {
        const std::string& name;
        explicit CopyRemoval(const std::string& copy) : name(copy) {}
        CopyRemoval(const CopyRemoval&) = delete;
        CopyRemoval& operator=(const CopyRemoval&) = delete;
        ~CopyRemoval() {
            try {
                if (!name.empty() && FileExists(name)) DeleteFile(name);
            } catch (const EngineError&) {  // NOLINT(bugprone-empty-catch): nothing more to do
            }
        }
    } removal(tempName);
    // A file this run compacted and nothing wrote since gets the checks of a
    // compaction but no copy: the copy would be the same file again.
    // (A repair of orphans between two tries changes the file: it is
    // compared again on every try.)
    // A backup waiting for this compaction's check of the file is settled
    // before any question and before the file is replaced.
    bool backupGivenUp = false;
    auto settle = [&](const db::CompactReport* checked) {
        if (waiting && !waiting->Settle(checked)) backupGivenUp = true;
    };
    bool unchanged = false;
    if (!Settings().CompactedStamp.empty()) {
        settle(nullptr);
        if (backupGivenUp) return false;
        run.Step([&] {
            unchanged = FileStamp(fileName) == Settings().CompactedStamp &&
                        db::DBEngine::CheckCompacted(fileName);
        });
        if (unchanged && !run.Leaving() && done) *done = true;
        if (run.Leaving() || unchanged) return result;
    }
    // Other programs' commits are kept out from the copy to the rename: one
    // falling between them would be lost with the old file.
    db::WriteHold hold;
    const bool compacted = run.Step([&] {
        // Let go before a failure's handler runs: it may open the file itself.
        db::WriteHold taken;
        try {
            // A failed attempt may have left part of a copy behind; the engine
            // refuses an existing destination.
            if (FileExists(tempName)) DeleteFile(tempName);
            report = db::CompactReport();
            taken = db::WriteHold::Take(ResolvePath(fileName));
            db::DBEngine::CompactDatabase(fileName, tempName, "", options, &report);
        } catch (const EngineError&) {
            taken = db::WriteHold();
            settle(&report);
            throw;
        }
        settle(&report);
        if (!backupGivenUp) hold = std::move(taken);
    });
    if (backupGivenUp) return false;
    run.Step([&] {
        if (FileExists(lockName)) DeleteFile(lockName);
    });
    if (run.Leaving()) return result;
    if (!compacted) {
        // Passed over: whatever the failed compaction wrote is no database to
        // put in the file's place. The file stays as it was.
        run.Step([&] {
            if (FileExists(tempName)) DeleteFile(tempName);
        });
        return result;
    }
    if (!FileExists(tempName)) return result;
    // A copy that lost records never takes the file's place unannounced.
    bool accepted = report.Losses.empty();
    if (!accepted) run.Step([&] { accepted = AcceptLosses(fileName, report.Losses); });
    if (run.Leaving()) return result;
    if (!accepted) {
        run.Step([&] {
            if (FileExists(tempName)) DeleteFile(tempName);
        });
        return false;
    }
    // The complete, closed copy takes the file's place in one rename, so the
    // file is never half written.
    struct stat held {};
    const bool heldKnown = ::stat(ResolvePath(fileName).c_str(), &held) == 0;
    bool renamed = false;
    if (run.Step(
            [&] { db::ReplaceDatabaseFile(ResolvePath(tempName), ResolvePath(fileName), hold); })) {
        Settings().CompactedStamp = FileStamp(fileName);
        if (done) *done = true;
        struct stat now {};
        renamed = heldKnown && ::stat(ResolvePath(fileName).c_str(), &now) == 0 &&
                  (now.st_ino != held.st_ino || now.st_dev != held.st_dev);
    }
    // The hold is the old file's last handle once the copy took its name:
    // what frees its blocks need not be waited for.
    if (renamed && letGo)
        letGo->Add(std::move(hold));
    else
        hold = db::WriteHold();
    run.Step([&] {
        if (FileExists(tempName)) DeleteFile(tempName);
    });
    return result;
}

int16_t HandleCompactIntegrityError(const EngineError& error) {
    if (error.Number() != kNoRelatedRecord) return sync::kNotMine;
    const std::string tableName = db::NameInErrorText(error, "table");
    int16_t result = sync::kNotMine;
    db::Database templateDb = db::OpenDatabaseChecked(Settings().TemplateName, false, true);
    db::Database working;
    if (!templateDb.IsNothing())
        working = db::OpenDatabaseChecked(Settings().WorkName, true, false);
    if (!templateDb.IsNothing() && !working.IsNothing()) {
        std::string relationName;
        bool found = false;
        const db::Indexes indexes = working.TableDefs()[tableName].Indexes();
        const int16_t count = indexes.Count();
        for (int16_t i = 0; i < count && !found; ++i) {
            const db::Index index = indexes[i];
            if (index.Foreign()) {
                // The engine names a relation's foreign-key index after the relation.
                relationName = working.Relations()[index.Name()].Name();
                found = true;
            }
        }
        if (!found) {
            // A relation of a plain SQLite file (a REFERENCES clause) has no
            // index of its own: the error names it.
            relationName = db::NameInErrorText(error, "relation");
            found = !relationName.empty();
        }
        if (!found) {
            result = sync::kGiveUp;
        } else {
            bool mark = true;
            try {
                result =
                    sync::HandleIntegrityViolation(error, working, templateDb, relationName, mark);
            } catch (const EngineError& e) {
                if (e.Number() != kNotFoundInCollection) throw;
                // The template no longer has the relation, so no definition of it
                // says which records to remove; left to itself the 3265 would end
                // the compaction, and the run, without a word to the user.
                const db::Relation relation = working.Relations()[relationName];
                ui::ShowMessage("Нарушена ссылочная целостность в отношении между таблицами " +
                                    relation.Table() + " и " + relation.ForeignTable() +
                                    ".\r\n\r\nПо окончании работы программы попробуйте "
                                    "вручную устранить несоответствие и запустите обновление "
                                    "снова",
                                ui::Buttons::OK, ui::Icon::Information);
                result = sync::kGiveUp;
            }
        }
    }
    db::CloseDatabases({working, templateDb});
    return result;
}

bool CompactWorkDatabase(const std::string& fileName, BackupInWaiting* waiting,
                         LetGoBeside* letGo) {
    bool result = false;
    bool done = false;
    StepRunner run(IgnoreErrors);
    run.Step([] { ui::SetDetail("Восстанавливается и сжимается база"); });
    run.Step([] { ui::BeginBusy(); });
    run.Step([&] { result = RepairAndCompactFile(fileName, 0, &done, waiting, letGo); });
    // An error passed over before the compaction got that far.
    if (waiting && waiting->Pending()) run.Step([&] { result = waiting->Settle() && result; });
    // A compaction passed over (Ignore) lets the run go on, but was not made.
    journal::Line(done ? "Восстановление и сжатие: выполнено"
                       : "Восстановление и сжатие: не выполнено");
    run.Step([] { ui::EndBusy(); });
    return result;
}

bool RecoverWorkDatabase(const std::string& fileName) {
    ui::SetStageIcon(107);
    ui::SetTitle("Восстанавливается и сжимается база данных\n" + fileName);
    ui::SetDetail("");
    ui::BeginBusy();
    const bool result = RepairAndCompactFile(fileName, 0);
    journal::Line(result ? "Восстановление после повреждения: выполнено"
                         : "Восстановление после повреждения: не выполнено");
    ui::ResetBusy();
    return result;
}

}  // namespace su::run
