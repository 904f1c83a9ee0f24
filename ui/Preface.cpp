#include "ui/Preface.h"

#include <cstdio>

#include "ui/ButtonSets.h"
#include "ui/MessageShowing.h"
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

bool CheckFileExists(const std::string& fileName) {
    const bool exists = FileExists(fileName);
    if (!exists) ShowMessage("Файл не найден: " + fileName, Buttons::OK, Icon::Exclamation);
    return exists;
}

bool PrefaceUpdateClicked(PrefaceData& data) {
    data.WorkName = Trim(data.WorkName);
    data.TemplateName = Trim(data.TemplateName);
    if (!CheckFileExists(data.TemplateName)) return false;
    if (EqualsNoCase(data.WorkName, data.TemplateName)) {
        ShowMessage("Обновляемая база и образец не должны совпадать", Buttons::OK,
                    Icon::Exclamation);
        return false;
    }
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
