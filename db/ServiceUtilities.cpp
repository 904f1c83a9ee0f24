#include "db/ServiceUtilities.h"

#include "ui/ErrorHandle.h"
#include "ui/MessageShowing.h"
#include "util/Errors.h"
#include "util/RunSettings.h"
#include "util/Text.h"
#include "util/Utilities.h"

namespace su::db {

namespace {

std::string LockMessage(const std::string& fileName, const EngineError& error) {
    const std::string user = NameInErrorText(error, "user");
    // A lock file names the runs of this program; another SQLite program leaves none.
    const std::string who = user.empty() && NameInErrorText(error, "machine").empty()
                                ? " занят другой программой."
                                : " заблокирован пользователем '" + user + "' на машине '" +
                                      NameInErrorText(error, "machine") + "'.";
    return "Файл базы данных " + fileName + who + "\n\n" +
           "Попытайтесь освободить файл и повторите операцию";
}

// What the user is told when a file does not open; Retry only for a lock.
Resume AnswerOpenError(const std::string& fileName, const EngineError& e) {
    switch (e.Number()) {
        case kDbFileNotFound:
        case kInvalidPath:
            ui::ShowMessage("Файл " + fileName + " не найден", ui::Buttons::OK,
                            ui::Icon::Exclamation);
            return Resume::Leave;
        case kNotADatabase:
            ui::ShowMessage("Файл " + fileName + " не является базой данных либо поврежден",
                            ui::Buttons::OK, ui::Icon::Exclamation);
            return Resume::Leave;
        case kTableLocked:
        case kOpenedExclusively:
        case kDbFileLocked:  // the engine's "file already in use" names the holder the same way
            if (ui::ShowMessage(LockMessage(fileName, e), ui::Buttons::RetryCancel,
                                ui::Icon::Exclamation) == ui::kRetry)
                return Resume::Retry;
            return Resume::Leave;
        default:
            ui::ShowError(e);
            return Resume::Leave;
    }
}

bool IsLockError(int32_t number) {
    return number == kTableLocked || number == kOpenedExclusively || number == kDbFileLocked;
}

}  // namespace

Database OpenDatabaseChecked(const std::string& fileName, bool exclusive, bool readOnly,
                             const std::string& connect) {
    Database db;
    StepRunner run([&](const EngineError& e) { return AnswerOpenError(fileName, e); });
    run.Step([&] { db = DBEngine::OpenDatabase(fileName, exclusive, readOnly, connect); });
    return db;
}

Database HoldDatabaseChecked(const std::string& fileName, bool& usable,
                             WriteAheadLogSetAside& wal) {
    Database db;
    usable = true;
    StepRunner run([&](const EngineError& e) {
        // Damage is for the repair to deal with; the file is not in use.
        if (!IsLockError(e.Number()) && e.Number() != kDbFileNotFound && e.Number() != kInvalidPath)
            return Resume::Leave;
        const Resume resume = AnswerOpenError(fileName, e);
        if (resume == Resume::Leave) usable = false;
        return resume;
    });
    if (!wal.Held()) run.Step([&] { wal = WriteAheadLogSetAside::Take(ResolvePath(fileName)); });
    if (run.Leaving()) return db;
    run.Step([&] { db = DBEngine::OpenDatabase(fileName, true, false); });
    return db;
}

EngineError InUseToldAsAtOpen(const EngineError& error) {
    if (error.Number() != kDbFileLocked) return error;
    const std::string file = QuotedNameAfter(error.Description(), "use");
    if (file.empty()) return error;
    return EngineError(error.Number(), LockMessage(file, error), error.SqliteCode());
}

void ReopenDatabases(Database& working, Database& templateDb) {
    // Closing nothing is the run time's "object not set", as for any call on nothing.
    if (working.IsNothing() || templateDb.IsNothing()) Raise(kObjectNotSet);
    // A file this run holds exclusively cannot have changed in between: where
    // nothing else differs either, the handles take the open connections
    // over instead of reading the whole schema again (some milliseconds a
    // table).
    Database newWorking = DBEngine::ReopenInPlace(working, Settings().WorkName);
    Database newTemplate = DBEngine::ReopenInPlace(templateDb, Settings().TemplateName);
    if (newWorking.IsNothing()) working.Close();
    if (newTemplate.IsNothing()) templateDb.Close();
    templateDb = newTemplate.IsNothing() ? OpenDatabaseChecked(Settings().TemplateName, true, true)
                                         : newTemplate;
    // After a Cancel at the template's message the run stops: no second
    // message for the working file.
    if (templateDb.IsNothing() && newWorking.IsNothing()) {
        working = Database();
        return;
    }
    working =
        newWorking.IsNothing() ? OpenDatabaseChecked(Settings().WorkName, true, false) : newWorking;
}

std::string QuotedNameAfter(const std::string& text, const std::string& keyword) {
    const size_t at = FindNoCase(text, keyword);
    if (at == std::string::npos) return {};
    const size_t open = text.find('\'', at + keyword.size());
    if (open == std::string::npos) return {};
    const size_t close = text.find('\'', open + 1);
    const std::string name = close == std::string::npos ? text.substr(open + 1)
                                                        : text.substr(open + 1, close - open - 1);
    return Trim(name);
}

std::string NameInErrorText(const EngineError& error, const std::string& keyword) {
    return QuotedNameAfter(error.Description(), keyword);
}

}  // namespace su::db
