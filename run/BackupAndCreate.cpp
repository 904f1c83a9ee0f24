// Whole-file steps: the backup copy before the update (through the run's open
// of the file, see CopyDatabaseFile), and the creation of a missing working
// database from the template.

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <optional>
#include <string>

#include "db/ServiceUtilities.h"
#include "db/mdb/JetFile.h"
#include "run/DatabaseOperations.h"
#include "ui/ErrorHandle.h"
#include "ui/MessageShowing.h"
#include "ui/MouseOperations.h"
#include "util/Journal.h"
#include "util/RunSettings.h"
#include "util/Text.h"
#include "util/Utilities.h"

namespace su::run {

namespace {

void DeleteFileQuietly(const std::string& name) noexcept {
    try {
        if (FileExists(name)) DeleteFile(name);
    } catch (const EngineError&) {
        // What the caller reports matters more than a copy left behind.
    }
}

std::string UnfinishedMarkFor(const std::string& workName) {
    const std::string backup = ResolvePath(BackupNameFor(workName));
    const size_t slash = backup.rfind('/');
    return backup.substr(0, slash + 1) + "." + backup.substr(slash + 1) + ".unfinished";
}

bool HasSqliteHeader(const std::string& name) {
    std::ifstream file(name, std::ios::binary);
    std::array<char, 16> magic{};
    // "SQLite format 3" and its terminating zero.
    static constexpr std::array<char, 16> kMagic{'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                                 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    return file.read(magic.data(), magic.size()) && magic == kMagic;
}

}  // namespace

UnfinishedRunMark::~UnfinishedRunMark() {
    if (finished_ && !path_.empty()) ::unlink(path_.c_str());
}

void UnfinishedRunMark::Place(const std::string& workName) {
    if (Placed()) return;
    const std::string path = UnfinishedMarkFor(workName);
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return;  // the run goes on; only the next run's protection is missing
    ::close(fd);
    path_ = path;
}

bool KeepsBackupOfUnfinishedRun(const std::string& workName) {
    const std::string backupName = BackupNameFor(workName);
    if (!PathIsFile(UnfinishedMarkFor(workName)) || !PathIsFile(backupName)) return false;
    ui::ShowMessage("Резервная копия не обновлена: предыдущее обновление базы данных " + workName +
                        " не было завершено.\n\nРезервная копия " + backupName +
                        ", сделанная перед ним, оставлена без изменений. Значения, которые то "
                        "обновление успело изменить или удалить, есть только в ней.",
                    ui::Buttons::OK, ui::Icon::Exclamation);
    // What the unfinished run cut or converted is in the file now as if it
    // were the user's: this run cannot tell it is complete.
    Settings().IsComplete = false;
    return true;
}

namespace {

// A failed step of the backup: Abort ends it with the result false.
StepRunner::Handler BackupErrors(bool& result) {
    return [&result](const EngineError& e) {
        const Resume resume = ui::ResumeAfterAnswer(ui::AskErrorAction(db::InUseToldAsAtOpen(e)));
        if (resume == Resume::Leave) result = false;
        return resume;
    };
}

// The damaged file would have cost the user the earlier backup too.
void TellBackupKept(const std::string& workName, const std::string& backupName) {
    ui::ShowMessage("Резервная копия не обновлена: база данных " + workName +
                        " повреждена или не является базой данных.\n\nПрежняя резервная "
                        "копия " +
                        backupName + " оставлена без изменений.",
                    ui::Buttons::OK, ui::Icon::Exclamation);
    Settings().IsComplete = false;
}

}  // namespace

void BackupInWaiting::Done(bool written) {
    // After an ignored failure a file of that name is an older backup,
    // not this run's: the summary must not name it.
    if (!written) backupName_.clear();
    journal::Line("Резервная копия: " + (backupName_.empty() ? "не сделана" : backupName_));
    mark_.Place(workName_);
}

bool BackupInWaiting::Settle(const db::CompactReport* checked) {
    if (!copy_.Pending()) return true;
    std::optional<bool> sound;
    if (checked && !checked->CheckedStamp.empty() && checked->CheckedStamp == copy_.Stamp())
        sound = checked->CheckedIntact;
    bool result = true;
    bool written = false;
    StepRunner run(BackupErrors(result));
    run.Step([&] {
        written = copy_.Place(sound);
        if (!written) TellBackupKept(workName_, backupName_);
    });
    copy_ = db::PendingCopy();  // settled either way: one not placed goes
    if (!result) {
        backupName_.clear();
        return false;
    }
    Done(written);
    return true;
}

bool BackupWorkDatabase(const std::string& workName, std::string& backupName, bool* written,
                        db::PendingCopy* deferred) {
    bool result = true;
    if (written) *written = false;
    StepRunner run(BackupErrors(result));
    run.Step([&] { backupName = BackupNameFor(workName); });
    run.Step([] { ui::BeginBusy(); });
    // The copy appears whole under the backup name or not at all, and is
    // taken through the run's own open of the file when it has one.
    run.Step([&] {
        // A working file whose extension already ends in "~" (a backup opened
        // as the working database) would be its own backup: none would exist.
        if (ResolvePath(backupName) == ResolvePath(workName))
            Raise(kPathFileAccess, "The backup copy of " + workName +
                                       " cannot be made: its name would be that of the file "
                                       "itself.");
        if (db::CopyDatabaseFile(workName, backupName, deferred)) {
            if (written) *written = !deferred || !deferred->Pending();
            return;
        }
        TellBackupKept(workName, backupName);
    });
    run.Step([] { ui::EndBusy(); });
    return result;
}

bool CreateWorkDatabase(const std::string& workName, const std::string& templateName) {
    bool result = false;
    StepRunner run([&](const EngineError& e) {
        const std::string text = "Ошибка " + std::to_string(e.Number()) +
                                 " при копировании файла " + templateName + ": " + "\n\n" +
                                 e.Description() + "\n\n" + "Повторить копирование?";
        if (ui::ShowMessage(text, ui::Buttons::YesNo, ui::Icon::Critical) == ui::kYes)
            return Resume::Retry;
        result = false;
        return Resume::Leave;
    });
    run.Step([] { ui::SetStageIcon(102); });
    run.Step([&] { ui::SetTitle("Создание базы данных  " + workName); });
    // Never over an existing file: one the name search passed over (a hidden
    // one, say) or one that appeared meanwhile is the user's, not ours to replace.
    run.Step([&] {
        // A damaged template (a bad download, a scratched disc) would become
        // a working database that every later update refuses.
        if (HasSqliteHeader(templateName) && !db::PassesQuickCheck(templateName))
            Raise(kNotADatabase, "Образец " + templateName +
                                     " поврежден: рабочую базу данных из него создать нельзя.");
        CopyFileNew(templateName, workName);
        // A Jet template's copy would be a file the engine can only read:
        // its data move into a database of the engine's format, as in the
        // transfer. A copy that could not be moved is not left behind.
        if (db::mdb::IsLegacyJetFile(workName)) {
            int32_t format = 0;
            bool moved = false;
            try {
                moved = TransferToNewDatabase(workName, format);
            } catch (const EngineError&) {
                DeleteFileQuietly(workName);
                throw;
            }
            if (!moved || db::mdb::IsLegacyJetFile(workName)) {
                DeleteFileQuietly(workName);
                Raise(kNotADatabase, "The data of the Jet file " + templateName +
                                         " could not be moved into a database of the engine's "
                                         "format.");
            }
        }
        result = true;
        journal::Line("База создана из шаблона");
    });
    return result;
}

}  // namespace su::run
