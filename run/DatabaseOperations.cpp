// The update run: its stages in order over one 20-unit progress range, the
// user's abort, and the recovery after a damaged-database error.

#include "run/DatabaseOperations.h"

#include <utility>
#include <vector>

#include "db/FileLock.h"
#include "db/ObjectHelpers.h"
#include "db/ServiceUtilities.h"
#include "db/mdb/JetFile.h"
#include "sync/QueryDefOperations.h"
#include "sync/TableDefOperations.h"
#include "ui/ErrorHandle.h"
#include "ui/MessageShowing.h"
#include "ui/MouseOperations.h"
#include "ui/Signals.h"
#include "ui/UserInterface.h"
#include "util/Journal.h"
#include "util/RunSettings.h"
#include "util/Utilities.h"

namespace su::run {

namespace {

// Where the run goes after its handler has answered.
enum class After { GoOn, Closing, Restart };

// The two questions after a damaged-database error. True when the database
// was repaired and the user wants the run started again. A run is started
// again once at most: damage that comes back after a repair and a fresh
// start is not cured by another, so the second time only the repair is
// offered and the run ends incomplete.
bool RecoverAndAskRestart(const EngineError& error, const std::string& workName,
                          db::Database& working, db::Database& templateDb, bool mayRestart) {
    const std::string question = "Обновление прервано:\n\n" + error.Description() + "\n\n" +
                                 "Вероятно, повреждена рабочая база данных " + workName + ".\n" +
                                 "Восстановить базу данных сейчас?";
    if (ui::ShowMessage(question, ui::Buttons::YesNo, ui::Icon::Exclamation) != ui::kYes)
        return false;
    bool repaired = false;
    try {
        db::CloseDatabases({working, templateDb});
        repaired = RecoverWorkDatabase(workName);
    } catch (const EngineError& e) {
        // A failure of the repair itself counts as a failed repair.
        if (e.Number() == kAbort)
            Settings().IsComplete = false;
        else
            ui::ShowError(e);
        return false;
    }
    if (!repaired || !mayRestart) return false;
    if (ui::ShowMessage("База данных восстановлена.\nПовторить обновление?", ui::Buttons::YesNo,
                        ui::Icon::Information) != ui::kYes)
        return false;
    Settings().IsBackup = false;
    Settings().IsRepair = false;
    ui::ResetProgress();
    return true;
}

// Whether the update may start with this template. A template that has none
// of the working database's user tables is most likely another product's:
// the update would delete every table of the working database. An unattended
// run then stops; an interactive one asks, No being the default. A working
// database without user tables has nothing to lose. A file that cannot be
// read here is left to the steps that open it and report it.
bool TemplateFits(const db::Database& held, const std::string& workName,
                  const std::string& templateName) {
    db::Database working = held;
    db::Database templateDb;
    bool any = false;
    bool common = false;
    try {
        if (working.IsNothing()) working = db::DBEngine::OpenDatabase(workName, false, true);
        templateDb = db::DBEngine::OpenDatabase(templateName, false, true);
        const db::TableDefs tables = working.TableDefs();
        for (int i = 0; i < tables.Count() && !common; ++i) {
            const db::TableDef table = tables[i];
            if (!db::IsUserTable(table)) continue;
            any = true;
            common = db::TableExists(table.Name(), templateDb);
        }
    } catch (const EngineError& e) {
        if (e.Number() == kAbort) throw;
        common = true;
    }
    if (!templateDb.IsNothing()) db::CloseDatabases({templateDb});
    if (held.IsNothing() && !working.IsNothing()) db::CloseDatabases({working});
    if (common || !any) return true;
    const std::string text = "Образец " + templateName +
                             " не содержит ни одной таблицы рабочей базы данных " + workName +
                             ".\nВероятно, это образец другой программы: обновление удалило бы "
                             "все таблицы рабочей базы.";
    if (Settings().IsAuto) {
        ui::ShowMessage(text + "\n\nОбновление не выполнено, рабочая база не изменена.",
                        ui::Buttons::OK, ui::Icon::Critical);
        return false;
    }
    return ui::ShowMessage(text + "\n\nВсё равно обновить рабочую базу данных?", ui::Buttons::YesNo,
                           ui::Icon::Exclamation, 2) == ui::kYes;
}

// A file marked read-only cannot be updated: said before anything is copied
// or opened for writing (its backup would be read-only as well, and every
// change would fail on its own).
bool WorkFileWritable(const std::string& workName) {
    if (!IsWriteProtected(ResolvePath(workName))) return true;
    ui::ShowMessage("Файл базы данных " + workName +
                        " защищен от записи (только для чтения), изменить его нельзя.\n\n"
                        "Снимите с файла защиту от записи и запустите обновление снова",
                    ui::Buttons::OK, ui::Icon::Exclamation);
    return false;
}

}  // namespace

bool UpdateDatabase(const std::string& workName, const std::string& templateName,
                    std::string& backupName) {
    RunSettings& s = Settings();
    bool result = false;
    const std::string title = "Обновление базы данных  " + workName;
    bool versionAnswer = false;
    int32_t templateFormat = 0;
    // Declared first, so the file goes back into WAL mode only after every
    // handle and lock of the run has let it go.
    db::WriteAheadLogSetAside walSetAside;
    // The compactions' replaced files, let go beside the run (and before the
    // file goes back into WAL mode).
    LetGoBeside letGo;
    // Let go only when the run ends, also through a restart.
    UnfinishedRunMark unfinished;
    BackupInWaiting backup(workName, backupName, unfinished);
    db::Database working;
    db::Database templateDb;
    // Held from the first opening to the end, through every closing and
    // reopening and the compactions' replacing of the file, so no other run
    // can take the databases in between.
    db::KeptDatabaseLock keptWorking;
    db::KeptDatabaseLock keptTemplate;
    After after = After::GoOn;
    bool restarted = false;
    bool templateChecked = false;  // once per run, a restart does not ask again

    auto handler = [&](const EngineError& e) {
        // The backup is decided before anything is asked or told.
        if (!backup.Settle()) {
            s.IsComplete = false;
            result = false;
            after = After::Closing;
            return Resume::Leave;
        }
        switch (e.Number()) {
            case kAbort:
                s.IsComplete = false;
                after = After::Closing;
                return Resume::Leave;
            case kUnexpectedEngine:
            case kCannotReadStructure:
                if (RecoverAndAskRestart(e, workName, working, templateDb, !restarted)) {
                    restarted = true;
                    after = After::Restart;
                } else {
                    s.IsComplete = false;
                    result = false;
                    after = After::Closing;
                }
                return Resume::Leave;
            default:
                ui::ShowError(e);
                return Resume::Next;
        }
    };

    // One attempt of the run, from its step 1 to its end or to where it leaves.
    auto attempt = [&](StepRunner& run) {
        auto step = [&run](auto&& statement) {
            run.Step(statement);
            return !run.Leaving();
        };
        // A backup left to the first compaction's check is decided first
        // where something else could be asked or change the file.
        auto settle = [&] {
            if (!backup.Pending()) return true;
            bool settled = false;
            if (!step([&] { settled = backup.Settle(); })) return false;
            if (!settled) result = false;
            return settled;
        };
        auto checkAbort = [&] {
            if ((ui::StopRequested() || ui::Ui().IsAbort()) && !settle()) return false;
            return step([] { ui::CheckAbort(); });
        };
        if (!step([&] { ui::SetStageIcon(102); })) return;
        if (!step([&] { ui::SetTitle(title); })) return;
        if (!step([] { ui::BeginProgressRange(20); })) return;

        bool writable = true;
        if (!step([&] { writable = WorkFileWritable(workName); })) return;
        if (!writable) {
            result = false;
            return;
        }

        // A legacy Jet working database cannot be changed in place: its data
        // move into a new database of the engine's format (the transfer),
        // and the backup copy keeps the original file, which nothing could
        // write back.
        bool legacy = false;
        if (!step([&] { legacy = db::mdb::IsLegacyJetFile(workName); })) return;

        // Nothing is copied or replaced before the run holds the working
        // database itself: a file another run or program has in use is told
        // with the lock message and left alone.
        if (!legacy) {
            bool usable = true;
            if (!step([&] { working = db::HoldDatabaseChecked(workName, usable, walSetAside); }))
                return;
            if (!usable) {
                result = false;
                return;
            }
            if (!keptWorking.Held() && !step([&] {
                    keptWorking = db::KeptDatabaseLock::Keep(ResolvePath(workName), true);
                }))
                return;
        }
        journal::DatabaseHeld();
        if (!templateChecked) {
            bool fits = true;
            if (!step([&] { fits = TemplateFits(working, workName, templateName); })) return;
            if (!fits) {
                result = false;
                return;
            }
            templateChecked = true;
        }
        if (s.IsBackup || legacy) {
            if (!step([] { ui::SetDetail("Создается резервная копия базы"); })) return;
            if (!step([] { ui::BeginBusy(); })) return;
            bool written = false;
            bool kept = false;
            if (!unfinished.Placed() && !step([&] { kept = KeepsBackupOfUnfinishedRun(workName); }))
                return;
            // The first compaction checks the file as copied.
            db::PendingCopy* deferred =
                s.IsRepair && !s.IsRefresh && !legacy ? &backup.Copy() : nullptr;
            if (kept) {
                result = true;
            } else if (!step([&] {
                           result = BackupWorkDatabase(workName, backupName, &written, deferred);
                       })) {
                return;
            }
            if (!result) {
                backupName.clear();
                return;
            }
            if (!backup.Pending() && !step([&] { backup.Done(written); })) return;
            if (!step([] { ui::EndBusy(); })) return;
            if (!checkAbort()) return;
        }
        if (!step([&] { db::CloseDatabases({working}); })) return;
        if (!step([] { ui::StepProgress(); })) return;  // 5 %

        if (!step([&] {
                versionAnswer = CheckEngineVersion(workName, templateName, templateFormat);
            }))
            return;
        if (s.IsRefresh || s.IsRepair || versionAnswer || legacy) {
            if (!step([&] {
                    ui::SetDetail(s.IsRefresh ? "Перенос данных в новую базу"
                                              : "Корректируется версия базы");
                }))
                return;
            if (!step([] { ui::BeginBusy(); })) return;
            if (s.IsRefresh || versionAnswer || legacy) {
                if (!settle()) return;
                if (!step([&] {
                        int32_t format = versionAnswer || legacy ? templateFormat : 0;
                        if (!legacy && !TransferPossible(workName)) {
                            // The file stays as it is; the update goes on over it.
                            journal::Line("Перенос в новую базу: не выполнен");
                            result = true;
                            return;
                        }
                        result = TransferToNewDatabase(workName, format);
                        journal::Line(result ? "Перенос в новую базу: выполнен"
                                             : "Перенос в новую базу: не выполнен");
                    }))
                    return;
            } else {
                result = true;
            }
            if (!result) return;
            if (!step([] { ui::EndBusy(); })) return;
            if (!checkAbort()) return;
        }
        if (!step([] { ui::StepProgress(); })) return;  // 10 %

        if (s.IsRepair) {
            if (!step([&] { result = CompactWorkDatabase(workName, &backup, &letGo); })) return;
        } else {
            result = true;
        }
        if (!settle()) return;
        if (!result) return;
        if (!step([] { ui::CheckAbort(); })) return;
        if (!step([] { ui::StepProgress(16); })) return;  // 15 %, then 16 units to 95 %

        if (!step([&] {
                templateDb = db::Database();
                templateDb = db::OpenDatabaseChecked(templateName, true, true);
            }))
            return;
        result = !templateDb.IsNothing();
        if (!result) return;
        if (!keptTemplate.Held() && !step([&] {
                keptTemplate = db::KeptDatabaseLock::Keep(ResolvePath(templateName), false);
            }))
            return;
        if (!step([&] {
                working = db::Database();
                working = db::OpenDatabaseChecked(workName, true, false);
            }))
            return;
        result = !working.IsNothing();
        if (!result) return;

        std::vector<std::string> views;  // the file's views, to tell those the changes take
        if (!step([&] { views = db::ViewNames(working); })) return;
        if (!step([&] { sync::RemoveOldStructure(working, templateDb); })) return;
        if (s.IsRepair || s.IsRefresh) {
            if (!step([&] { db::CloseDatabases({working}); })) return;
            // Abort at this compaction's error box ends the run as at the
            // other two; the changes of stage 1 stay.
            if (!step([&] { result = CompactWorkDatabase(workName, nullptr, &letGo); })) return;
            if (!result) return;
            if (!step([&] {
                    working = db::Database();
                    working = db::OpenDatabaseChecked(workName, true, false);
                }))
                return;
            if (working.IsNothing()) {
                result = false;
                return;
            }
        }
        if (!step([&] { sync::AddNewStructure(working, templateDb); })) return;
        // A reopening between two tables that the user cancelled at its lock
        // message: the tables done so far are kept, the update is not done.
        if (working.IsNothing() || templateDb.IsNothing()) {
            result = false;
            return;
        }
        if (!step([&] { sync::ReportLostViews(working, views); })) return;
        if (!step([&] { db::CloseDatabases({working, templateDb}); })) return;
        if (!step([] { ui::StepProgress(); })) return;  // 95 %

        if (s.IsRepair || s.IsRefresh) {
            if (!step([&] { result = CompactWorkDatabase(workName, nullptr, &letGo); })) return;
        }
        if (!step([] { ui::CheckAbort(); })) return;
        if (!step([] { ui::SetStageIcon(102); })) return;
        unfinished.Finish();
        if (!step([&] { ui::SetTitle(workName + "  обновлена"); })) return;
        if (!step([] { ui::SetDetail(""); })) return;
        step([] { ui::EndProgressRange(); });  // 100 %
    };

    for (;;) {
        after = After::GoOn;
        {
            StepRunner run(handler, StepRunner::CatchAbort);
            attempt(run);
        }
        if (after == After::Restart) continue;

        // The closing section, started again while its own errors send the
        // run back here.
        for (;;) {
            after = After::GoOn;
            StepRunner closing(handler, StepRunner::CatchAbort);
            closing.Step([&] {
                if (!backup.Settle()) result = false;
            });
            closing.Step([] { ui::ResetBusy(); });
            closing.Step([&] {
                // The handles are let go even when closing fails, so a second
                // pass has nothing left that could fail the same way.
                db::Database w = std::exchange(working, db::Database());
                db::Database t = std::exchange(templateDb, db::Database());
                db::CloseDatabases({w, t});
            });
            if (after == After::GoOn) return result;
            if (after == After::Restart) break;
        }
    }
}

}  // namespace su::run
