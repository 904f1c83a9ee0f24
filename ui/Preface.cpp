#include "ui/Preface.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "ui/ButtonSets.h"
#include "ui/MessageShowing.h"
#include "util/Errors.h"
#include "util/RunSettings.h"
#include "util/Text.h"
#include "util/Utilities.h"

namespace su::ui {

bool ShowPreface(std::string& workName, std::string& templateName) {
    RunSettings& settings = Settings();
    settings.IsBackup = true;
    settings.IsRepair = true;
    settings.IsRefresh = false;

    PrefaceData data;
    data.WorkName = workName;
    data.TemplateName = templateName;
    data.IsBackup = settings.IsBackup;
    data.IsRepair = settings.IsRepair;
    data.IsRefresh = settings.IsRefresh;
    data.IsOK = false;
    Ui().RunPreface(data);

    if (data.IsOK) {
        workName = data.WorkName;
        templateName = data.TemplateName;
        settings.IsBackup = data.IsBackup;
        settings.IsRepair = data.IsRepair;
        settings.IsRefresh = data.IsRefresh;
    }
    return data.IsOK;
}

std::string NameIsNoFileMessage(const std::string& name) {
    std::string target;
    switch (KindOfName(name, &target)) {
        case NameKind::BrokenLink:
            return "Файл " + name + " является символической ссылкой на отсутствующий файл " +
                   target +
                   ".\n\nПроверьте, доступен ли этот файл (например, подключен ли сетевой "
                   "диск), и запустите обновление снова";
        case NameKind::LinkLoop:
            return "Файл " + name +
                   " является символической ссылкой, которая через другие ссылки ведет сама на "
                   "себя и не указывает ни на какой файл";
        case NameKind::Folder:
        case NameKind::Other:
            return "Файл " + name + " не является базой данных либо поврежден";
        default:
            return {};
    }
}

bool CheckFileExists(const std::string& fileName) {
    const bool exists = FileExists(fileName);
    if (exists) return true;
    // A FIFO, a folder or a dangling link is there, only no database file.
    const std::string what = NameIsNoFileMessage(fileName);
    ShowMessage(what.empty() ? "Файл не найден: " + fileName : what, Buttons::OK,
                Icon::Exclamation);
    return false;
}

namespace {

bool IsControl(char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

// A file reached by two names (a relative and a full name, a link) is one file.
bool SameExistingFile(const std::string& a, const std::string& b) {
    try {
        struct stat sa {};
        struct stat sb {};
        return stat(ResolvePath(a).c_str(), &sa) == 0 && stat(ResolvePath(b).c_str(), &sb) == 0 &&
               sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    } catch (const EngineError&) {
        return false;  // a name that cannot be resolved names no file
    }
}

bool RefuseControlCharacters(const std::string& name) {
    const auto bad = std::find_if(name.begin(), name.end(), IsControl);
    if (bad == name.end()) return false;
    ShowMessage("Имя файла содержит управляющий символ (код " +
                    std::to_string(static_cast<unsigned char>(*bad)) + "): " + VisibleName(name),
                Buttons::OK, Icon::Exclamation);
    return true;
}

// SQLite opens no database whose full name leaves no room for "-journal" in
// its 512 bytes, and the run's temporaries beside the working database (the
// backup's copy, the compaction's) have names up to 24 bytes longer than the
// working file's.
constexpr size_t kLongestDatabaseName = 504;
constexpr size_t kTemporaryNameExtra = 24;

bool RefuseLongName(const std::string& name, size_t extra) {
    std::string full;
    try {
        full = std::filesystem::absolute(ResolvePath(name)).string();
    } catch (const std::exception&) {
        return false;  // a name that cannot be resolved is reported where it is used
    }
    const size_t limit = kLongestDatabaseName - extra;
    if (full.size() <= limit) return false;
    ShowMessage("Слишком длинное имя файла (" + std::to_string(full.size()) +
                    " байт; база данных открывается по имени не длиннее " + std::to_string(limit) +
                    " байт): " + VisibleName(name),
                Buttons::OK, Icon::Exclamation);
    return true;
}

// The compaction replaces the working file by a rename, which would put the
// new file in the link's place and leave the file it points to old: a link is
// refused before anything is touched, and named with its target.
bool RefuseLink(const std::string& name) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(name, ec)) return false;
    const std::string target = std::filesystem::read_symlink(name, ec).string();
    ShowMessage("Файл " + VisibleName(name) + " является символической ссылкой на файл " +
                    VisibleName(target) +
                    ".\n\nУкажите для обновления имя самого файла базы данных и запустите "
                    "обновление снова",
                Buttons::OK, Icon::Exclamation);
    return true;
}

}  // namespace

std::string VisibleName(const std::string& name) {
    std::string shown;
    for (char c : name) {
        if (!IsControl(c)) {
            shown += c;
        } else {
            shown += '^';
            shown += c == 0x7f ? '?' : static_cast<char>(c + 0x40);
        }
    }
    return shown;
}

bool CheckRunNames(const std::string& workName, const std::string& templateName) {
    if (RefuseControlCharacters(workName) || RefuseControlCharacters(templateName)) return false;
    if (RefuseLongName(workName, kTemporaryNameExtra) || RefuseLongName(templateName, 0))
        return false;
    if (!CheckFileExists(templateName)) return false;
    if (FileExists(workName) && RefuseLink(workName)) return false;
    // The engine's own word for it (3051) would come only later, as an error.
    if (IsReadProtected(templateName)) {
        ShowMessage("Файл образца " + templateName +
                        " нельзя прочитать: нет прав на чтение этого файла.\n\nДайте право на "
                        "чтение пользователю, от имени которого запускается обновление, и "
                        "запустите обновление снова",
                    Buttons::OK, Icon::Exclamation);
        return false;
    }
    if (EqualsNoCase(workName, templateName) || SameExistingFile(workName, templateName)) {
        ShowMessage("Обновляемая база и образец не должны совпадать", Buttons::OK,
                    Icon::Exclamation);
        return false;
    }
    // The run writes these names itself: a template there would be lost.
    const std::string folder = AddBackslash(GetFolderName(workName));
    for (const std::string& own :
         {BackupNameFor(workName), folder + "~NEW.MDB", folder + "~COMPACT.MDB"}) {
        if (EqualsNoCase(own, templateName) || SameExistingFile(own, templateName)) {
            ShowMessage(
                "Образец " + templateName +
                    " лежит под именем, которое обновление дает резервной копии или "
                    "временному файлу обновляемой базы, и был бы затерт.\n\nПереименуйте "
                    "образец или перенесите его в другую папку и запустите обновление снова",
                Buttons::OK, Icon::Exclamation);
            return false;
        }
    }
    return true;
}

bool PrefaceUpdateClicked(PrefaceData& data) {
    data.WorkName = Trim(data.WorkName);
    data.TemplateName = Trim(data.TemplateName);
    if (!CheckRunNames(data.WorkName, data.TemplateName)) return false;
    data.IsOK = true;
    return true;
}

std::string PrefaceCaption(int major, int minor) {
    char minorText[16];
    std::snprintf(minorText, sizeof minorText, "%02d", minor);
    return std::string(kApplicationTitle) + "  (версия " + std::to_string(major) + "." + minorText +
           ")";
}

std::string PrefaceCaption() {
    return PrefaceCaption(SU_VERSION_MAJOR, SU_VERSION_MINOR);
}

std::string BrowseTitle(int index) {
    return index == 0 ? "Выбрать базу для обновления" : "Выбрать базу-образец";
}

}  // namespace su::ui
