#include "app/UpdatePlan.h"

#include <filesystem>
#include <system_error>

#include "util/Errors.h"
#include "util/Utilities.h"

namespace su::app {
namespace {

// A name in Windows form separates its folders with "\".
std::string Leaf(const std::string& path) {
    const size_t sep = path.find_last_of("/\\");
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

// The folder part with its separator, empty for a bare name.
std::string FolderPart(const std::string& path) {
    const size_t sep = path.find_last_of("/\\");
    return sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
}

}  // namespace

UpdatePlan::UpdatePlan(RunSettings& settings)
    : settings_(settings),
      workName_(settings.WorkName),
      templateName_(settings.TemplateName),
      folder_(MakePrivateFolder("structupdate-plan-")) {
    try {
        // The copies take the names as given, so that every name the run
        // derives from them maps back onto the real folder.
        const std::string work = ResolvePath(workName_);
        shownFolder_ = FolderPart(workName_);
        const std::string copy = folder_ + "/" + Leaf(workName_);
        if (PathIsFile(work)) CopyFileOver(work, copy);
        // Committed pages still in a write-ahead log, and a journal a crash
        // left, belong to the file as SQLite shows it: the copy takes them.
        for (const char* side : {"-wal", "-journal"})
            if (PathIsFile(work + side)) CopyFileOver(work + side, copy + side);
        settings_.WorkName = copy;
        const std::string templ = ResolvePath(templateName_);
        if (FolderPart(templ) == FolderPart(work)) {
            settings_.TemplateName = folder_ + "/" + Leaf(templateName_);
            CopyFileOver(templ, settings_.TemplateName);
        }
    } catch (...) {
        settings_.WorkName = workName_;
        settings_.TemplateName = templateName_;
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        throw;
    }
}

UpdatePlan::~UpdatePlan() {
    settings_.WorkName = workName_;
    settings_.TemplateName = templateName_;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void UpdatePlan::Attach(run::UpdateJournal& journal) const {
    journal.ShowFolderAs(folder_ + "/", shownFolder_);
    journal.SetRejectsFile(run::BesideDatabase(settings_.WorkName, "REJ"));
}

void UpdatePlan::Print(std::ostream& out, const run::UpdateJournal& journal) {
    for (const std::string& line : journal.Block()) out << line << '\n';
    const bool dropsData = journal.DropsData();
    const int64_t iniRecords = journal.IniRecords();
    out << '\n';
    // What the template no longer has goes with its records: no repair's
    // count would say so.
    if (dropsData)
        out << "Таблицы и поля, которых нет в шаблоне, будут удалены вместе с их данными.\n";
    // Nor would it count what the INI statements delete or change.
    if (iniRecords > 0)
        out << "Запросы TARVIS.INI изменят или удалят записи: " << iniRecords << ".\n";
    if (journal.Repairs().empty()) {
        out << (dropsData || iniRecords > 0 ? "Исправления данных записей не удалят.\n"
                                            : "Записи удалены не будут.\n");
        return;
    }
    out << "Будут удалены записи: " << journal.DeletedCount() << '\n';
    for (const std::string& line : journal.Repairs()) out << "  " << line << '\n';
}

}  // namespace su::app
