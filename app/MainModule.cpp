#include "app/MainModule.h"

#include <iostream>
#include <memory>

#include "app/ProductDiscovery.h"
#include "app/UpdatePlan.h"
#include "db/Engine.h"
#include "db/FileLock.h"
#include "run/DatabaseOperations.h"
#include "run/UpdateJournal.h"
#include "ui/ErrorHandle.h"
#include "ui/MessageShowing.h"
#include "ui/Preface.h"
#include "util/Errors.h"
#include "util/RunSettings.h"
#include "util/Text.h"
#include "util/Utilities.h"

namespace su::app {
namespace {

void SetAuto(RunSettings& settings) {
    settings.IsAuto = true;
    settings.IsBackup = true;
    settings.IsRepair = true;
    settings.IsRefresh = false;
}

// The summary's lines joined into one, for the journal and the console's last line.
std::string OneLineReport(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c != '\n') {
            out += c;
        } else if (!out.empty() && out.back() != ' ') {
            out += ' ';
        }
    }
    return out;
}

}  // namespace

bool IsWindowsFormName(const std::string& name) {
    const bool drive = name.size() >= 2 && name[1] == ':' &&
                       ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
    return drive || name.find('\\') != std::string::npos;
}

std::string CompleteName(const std::string& name) {
    // A name ending in a separator names a folder: with the extension it
    // would name a hidden file ".MDB" in it, which the run would create.
    std::string shown = IsWindowsFormName(name) ? UpperCase(name) : name;
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) return shown;
    return AddDefaultExtension(shown, "MDB");
}

MainSteps MainSteps::Default() {
    MainSteps steps;
    steps.LocateProductDatabases = app::LocateProductDatabases;
    steps.LocateGarnelDatabases = app::LocateGarnelDatabases;
    steps.ShowPreface = ui::ShowPreface;
    steps.CreateWorkDatabase = run::CreateWorkDatabase;
    steps.UpdateDatabase = run::UpdateDatabase;
    return steps;
}

void ProcessCommandLine(const std::string& argumentText) {
    RunSettings& settings = Settings();
    size_t pos = 0;
    for (;;) {
        const size_t slash = argumentText.find('/', pos);
        const std::string piece =
            argumentText.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        // Each element has its own handler: an error skips the rest of that element.
        StepRunner run([](const EngineError& e) {
            ui::ShowError(e, "ProcessCommandLine");
            return Resume::Leave;
        });
        std::string element;
        std::string letter;
        run.Step([&] {
            element = Trim(piece);
            letter = UpperCase(Utf8Left(element, 1));
        });
        run.Step([&] {
            if (letter == "W") {
                settings.WorkName = element.substr(1);
            } else if (letter == "T") {
                settings.TemplateName = element.substr(1);
            } else if (UpperCase(element) == "AUTO") {
                SetAuto(settings);
            }
        });
        if (slash == std::string::npos) break;
        pos = slash + 1;
    }
}

std::string AddDefaultExtension(const std::string& fileName, const std::string& extension) {
    if (!fileName.empty() && fileName.find('.') == std::string::npos) {
        return fileName + "." + extension;
    }
    return fileName;
}

int Main(const std::string& argumentText, const LongOptions& options) {
    return Main(argumentText, options, MainSteps::Default());
}

int Main(const std::string& argumentText, const LongOptions& options, const MainSteps& steps) {
    RunSettings& settings = Settings();
    // Every step reports what it raises and the program goes on with the next
    // one; the user's abort is never shown.
    StepRunner run(
        [](const EngineError& e) {
            if (e.Number() != kAbort) ui::ShowError(e);
            return Resume::Next;
        },
        StepRunner::CatchAbort);

    run.Step([&] { ProcessCommandLine(argumentText); });
    run.Step([&] {
        if (options.WorkName) settings.WorkName = *options.WorkName;
        if (options.TemplateName) settings.TemplateName = *options.TemplateName;
        if (options.Auto) SetAuto(settings);
    });
    if (settings.WorkName.empty() || settings.TemplateName.empty()) {
        run.Step(steps.LocateProductDatabases);
    }
    if (settings.WorkName.empty() || settings.TemplateName.empty()) {
        run.Step(steps.LocateGarnelDatabases);
    }
    run.Step([&] { settings.WorkName = CompleteName(settings.WorkName); });
    run.Step([&] { settings.TemplateName = CompleteName(settings.TemplateName); });

    if (!settings.IsAuto) {
        bool confirmed = false;
        // An error in the dialog ends the program as leaving it does.
        run.Step([&] { confirmed = steps.ShowPreface(settings.WorkName, settings.TemplateName); });
        if (!confirmed) return kExitLeft;
    } else {
        // The dialog's checks, before anything is touched.
        bool accepted = false;
        run.Step([&] { accepted = ui::CheckRunNames(settings.WorkName, settings.TemplateName); });
        if (!accepted) return kExitFailed;
    }

    // The plan works on copies; the names shown stay the real ones.
    const std::string workShown = settings.WorkName;
    const std::string templateShown = settings.TemplateName;
    std::unique_ptr<UpdatePlan> plan;
    if (options.Plan) {
        // Nothing to go on with when the copies cannot be made: said plainly,
        // on standard output too, where the plan's reader looks.
        std::string refused;
        run.Step([&] {
            try {
                plan = std::make_unique<UpdatePlan>(settings);
            } catch (const EngineError& e) {
                if (e.Number() == kAbort) throw;
                refused = UpdatePlan::CannotStartText(e, workShown, templateShown);
            }
        });
        if (!refused.empty()) {
            std::cout << OneLineReport(refused) << '\n';
            std::cout.flush();
            run.Step([&] { ui::ShowMessage(refused, ui::Buttons::OK, ui::Icon::Critical); });
        }
        if (!plan) return kExitFailed;
    }

    settings.IsComplete = true;
    std::string report = workShown + "\n";
    bool exists = false;
    // The name search passes over hidden files; a file named exactly is there all the same.
    run.Step([&] { exists = FileExists(settings.WorkName) || PathIsFile(settings.WorkName); });
    run::UpdateJournal journal(
        exists ? run::UpdateJournal::Kind::Update : run::UpdateJournal::Kind::Creation, workShown,
        templateShown, !options.Plan);
    if (plan) plan->Attach(journal);
    // Opened once the journal shows the plan's copies under the real names.
    run.Step([] { ui::ShowProgressWindow(); });
    // An error report's No ends the program at once: the plan still shows
    // its block and its private folder goes, and no lock file stays behind.
    journal.AtProgramEnd([&] {
        // The folder as a run that ends otherwise leaves it: the stopped
        // work undone, no journal beside the file, a WAL file in WAL mode.
        db::LeaveOpenDatabases();
        try {
            db::WriteAheadLogSetAside::PutBack(ResolvePath(settings.WorkName));
        } catch (
            const EngineError&) {  // NOLINT(bugprone-empty-catch): no file, nothing to put back
        }
        if (plan) {
            UpdatePlan::Print(std::cout, journal);
            std::cout.flush();
            plan.reset();
        }
        db::LeaveLockFiles();
    });

    // A name under which something other than a file stands is no missing
    // database: creating one there would put a copy of the template in the
    // place of the user's link (say to a share not mounted now) or fail.
    std::string unusable;
    if (!exists) run.Step([&] { unusable = ui::NameIsNoFileMessage(settings.WorkName); });

    bool done = false;
    if (!unusable.empty()) {
        run.Step([&] { ui::ShowMessage(unusable, ui::Buttons::OK, ui::Icon::Exclamation); });
        settings.IsComplete = false;
        report += "обновить не удалось.";
    } else if (!exists) {
        run.Step(
            [&] { done = steps.CreateWorkDatabase(settings.WorkName, settings.TemplateName); });
        if (done) {
            report += "создана";
        } else {
            report += "создать не удалось";
            settings.IsComplete = false;
        }
    } else {
        // A TARVIS.INI that is there but cannot be read is no missing one: its
        // statements and parameters would be left out without a word.
        std::string iniName;
        std::string unreadable;
        run.Step([&] {
            iniName = TarvisIniName();
            unreadable = FileUnreadableReason(iniName);
        });
        if (!unreadable.empty()) {
            run.Step([&] {
                ui::ShowMessage("Файл " + iniName + " прочитать нельзя (" + unreadable +
                                    "): его запросы и параметры в этом обновлении не "
                                    "выполняются.\n\nДайте программе право читать файл и "
                                    "запустите обновление снова",
                                ui::Buttons::OK, ui::Icon::Exclamation);
            });
            settings.IsComplete = false;
        }
        std::string backupName;
        run.Step([&] {
            done = steps.UpdateDatabase(settings.WorkName, settings.TemplateName, backupName);
        });
        if (!done) {
            settings.IsComplete = false;
            report += "обновить не удалось.";
        } else {
            report += settings.IsComplete ? "успешно обновлена." : "обновлена не до конца.";
        }
        if (!backupName.empty()) {
            report += "\n\nРезервная копия сохранена под именем\n" + backupName;
        }
    }

    const int status = !done ? kExitFailed : settings.IsComplete ? kExitComplete : kExitIncomplete;
    // Said only when something was deleted or went wrong: a complete run
    // that deleted nothing ends as it always has.
    const bool tell =
        journal.DeletedCount() > 0 || journal.ErrorReported() || journal.WriteFailed();
    const std::string paragraph = tell ? journal.SummaryParagraph() : std::string();
    if (!(settings.IsAuto && settings.IsComplete) && !plan) {
        run.Step([&] {
            ui::ShowMessage("Обновление структуры рабочей базы завершено.\n\n" + report +
                                (paragraph.empty() ? "" : "\n\n" + paragraph),
                            ui::Buttons::OK, ui::Icon::Information);
        });
    }
    journal.Finish(OneLineReport(report), status);
    run.Step([] { ui::CloseProgressWindow(); });
    if (plan) {
        UpdatePlan::Print(std::cout, journal);
        return status;  // the status the update itself would end with, as its block says
    }
    if (!paragraph.empty()) std::cerr << OneLineReport(paragraph) << '\n';
    return status;
}

}  // namespace su::app
