#include "app/UpdatePlan.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "db/Snapshot.h"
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

std::string JoinName(const std::string& folderWithSeparator, const std::string& leaf) {
    return folderWithSeparator == "." ? leaf : folderWithSeparator + leaf;
}

// What the plan takes in its private folder at most: the copy, and beside it
// the update's backup and the compaction's copy (or a journal as large),
// with the template when it is copied too. 0 when the sizes cannot be read.
uintmax_t SpaceNeeded(const std::string& workName, const std::string& templateName) {
    uintmax_t work = 0;
    uintmax_t templ = 0;
    std::error_code ec;
    try {
        const std::string path = ResolvePath(workName);
        for (const char* side : {"", "-wal", "-journal"}) {
            const uintmax_t size = std::filesystem::file_size(path + side, ec);
            if (!ec) work += size;
        }
        const std::string templPath = ResolvePath(templateName);
        if (FolderPart(templPath) == FolderPart(path)) {
            const uintmax_t size = std::filesystem::file_size(templPath, ec);
            if (!ec) templ = size;
        }
    } catch (const EngineError&) {
        return 0;
    }
    return 3 * work + templ;
}

}  // namespace

UpdatePlan::UpdatePlan(RunSettings& settings)
    : settings_(settings),
      workName_(settings.WorkName),
      templateName_(settings.TemplateName),
      folder_(MakePrivateFolder("structupdate-plan-")),
      mirror_(folder_ + "/w") {
    try {
        // The copies take the names as given, so that every name the run
        // derives from them maps back onto the real folder.
        const std::string work = ResolvePath(workName_);
        shownFolder_ = FolderPart(workName_);
        const std::string realFolder = FolderPart(work).empty() ? "." : FolderPart(work);
        const std::string copy = mirror_ + "/" + Leaf(workName_);
        // The private folder stands for the working one as the run would
        // meet it: missing, read-only, the file write-protected, something
        // other than a file under the backup's name. The run then fails
        // there as it would in the real folder, with the same messages.
        // A plan that runs out of room half way would tell of a full disk
        // the update itself never meets.
        const uintmax_t needed = SpaceNeeded(workName_, templateName_);
        std::error_code ec;
        const std::filesystem::space_info space = std::filesystem::space(folder_, ec);
        if (!ec && needed > space.available)
            Raise(kDiskFull, StandardDescription(kDiskFull) + ": " + folder_);
        const bool folderThere = PathIsFolder(realFolder);
        if (folderThere) std::filesystem::create_directory(mirror_);
        if (PathIsFile(work)) {
            // Taken as a reader takes it, so a program writing the file
            // meanwhile cannot tear the copy. A file SQLite cannot read as
            // it lies is copied with a journal a crash left, and a log, as
            // the update would meet them.
            if (!db::CopyCommittedState(work, copy)) {
                CopyFileOver(work, copy);
                for (const char* side : {"-wal", "-journal"})
                    if (PathIsFile(work + side)) CopyFileOver(work + side, copy + side);
            }
            if (IsWriteProtected(work))
                std::filesystem::permissions(copy, std::filesystem::perms::owner_read |
                                                       std::filesystem::perms::group_read |
                                                       std::filesystem::perms::others_read);
            // Names the run writes beside the file: a folder or a link
            // there stops it as it would stop the update.
            for (const std::string& name :
                 {Leaf(BackupNameFor(workName_)), std::string("~COMPACT.MDB"),
                  std::string(".~COMPACT.MDB.compacting"), std::string("~NEW.MDB")}) {
                const std::string real = JoinName(realFolder, name);
                if (!PathExists(real) || PathIsFile(real)) continue;
                if (std::filesystem::is_symlink(ResolvePath(real)))
                    std::filesystem::create_symlink(folder_ + "/none", mirror_ + "/" + name);
                else
                    std::filesystem::create_directory(mirror_ + "/" + name);
            }
        }
        settings_.WorkName = copy;
        const std::string templ = ResolvePath(templateName_);
        if (FolderPart(templ) == FolderPart(work)) {
            settings_.TemplateName = mirror_ + "/" + Leaf(templateName_);
            CopyFileOver(templ, settings_.TemplateName);
        }
        if (folderThere && access(realFolder.c_str(), W_OK | X_OK) != 0) {
            std::filesystem::permissions(mirror_,
                                         std::filesystem::perms::owner_write |
                                             std::filesystem::perms::group_write |
                                             std::filesystem::perms::others_write,
                                         std::filesystem::perm_options::remove);
        }
    } catch (...) {
        Remove();
        throw;
    }
}

UpdatePlan::~UpdatePlan() {
    Remove();
}

void UpdatePlan::Remove() noexcept {
    settings_.WorkName = workName_;
    settings_.TemplateName = templateName_;
    std::error_code ignored;
    std::filesystem::permissions(mirror_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(folder_, ignored);
}

std::string UpdatePlan::CannotStartText(const EngineError& error, const std::string& workName,
                                        const std::string& templateName) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    std::string text = "План обновления составить нельзя: ";
    // Another run, or a program that keeps writing: its state in the middle
    // of that work is nothing the update would meet.
    if (error.Number() == kOpenedExclusively || error.Number() == kTableLocked ||
        error.Number() == kDbFileLocked) {
        return text + "рабочая база " + workName +
               " занята другой программой, и копию ее состояния снять не удалось.\n\n" +
               error.Description() +
               "\n\nЗапустите план, когда другая программа закончит работу с базой. Рабочая "
               "база не изменена.";
    }
    if (error.Number() != kDiskFull) {
        return text + "копию рабочей базы " + workName + " во временной папке " + folder +
               " сделать не удалось.\n\n" + error.Description();
    }
    const uintmax_t needed = SpaceNeeded(workName, templateName);
    std::error_code ec;
    const std::filesystem::space_info space = std::filesystem::space(folder, ec);
    constexpr uintmax_t kMb = 1024 * 1024;
    auto mb = [](uintmax_t bytes) { return std::to_string((bytes + kMb - 1) / kMb); };
    text += "копия рабочей базы " + workName + " не помещается во временной папке " + folder;
    // The update of the copy makes its backup and compacts it beside it.
    if (needed > 0 && !ec)
        text += " вместе с копиями, которые делает обновление (нужно не меньше " + mb(needed) +
                " МБ, свободно " + mb(space.available) + " МБ)";
    return text +
           ".\n\nОсвободите место или укажите в переменной TMPDIR другую папку и запустите "
           "план снова. Рабочая база не изменена.";
}

void UpdatePlan::Attach(run::UpdateJournal& journal) const {
    journal.ShowFolderAs(mirror_ + "/", shownFolder_);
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
