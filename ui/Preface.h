#pragma once
// The preface dialog: the two database names and the three options of the run,
// shown before anything is done. The dialog itself belongs to the interface in
// use (Ui().RunPreface); what its buttons do is here, shared by every form.

#include <string>

#include "ui/UserInterface.h"

namespace su::ui {

// Shows the dialog and waits until it is left. True when the user confirmed:
// both names and the run settings' IsBackup, IsRepair and IsRefresh are then
// the dialog's. Otherwise names and options stay as they were (the options at
// true, true, false). Errors of the interface pass to the caller.
bool ShowPreface(std::string& workName, std::string& templateName);

// FileExists, telling the user "Файл не найден: " + name when it is false,
// or what stands under the name instead of a file (NameIsNoFileMessage).
bool CheckFileExists(const std::string& fileName);

// The message for a name that stands for no file (a dangling link, a link
// loop, a folder, a FIFO or a device), or empty when the name is free or a
// file. Never opens what it names.
std::string NameIsNoFileMessage(const std::string& name);

// The Update button, after the form has put its boxes and check boxes into
// data: removes the blanks around both names, tests the template and that the
// names differ (without regard to case), telling the user why not. True and
// IsOK set when the dialog may close; false leaves it open.
bool PrefaceUpdateClicked(PrefaceData& data);

// What the Update button checks, for an unattended run too: neither name holds
// a control character, the template exists, and the two names are not the
// same file (equal without regard to case, or one file reached two ways).
// Tells the user why not; true when the run may start.
bool CheckRunNames(const std::string& workName, const std::string& templateName);

// The name with each control character shown as ^A, ^B, ... (for messages).
std::string VisibleName(const std::string& name);

// The dialog's caption with the version: "Обновление структур  (версия 2.05)".
std::string PrefaceCaption();
std::string PrefaceCaption(int major, int minor);

// Titles of the file dialog for box 0 (the working database) and 1 (the template).
std::string BrowseTitle(int index);
// The file dialog's filter as the platform writes it, and its default extension.
inline constexpr const char* kBrowseFilter = "Базы данных(*.mdb)|*.mdb|Все файлы(*.*)|*.*";
inline constexpr const char* kBrowseDefaultExtension = "MDB";

}  // namespace su::ui
