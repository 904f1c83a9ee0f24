#pragma once
// The few operations through which the program talks to its user. Three
// implementations: Qt windows (ui/qt), the console, and a scripted user for tests.

#include <cstdint>
#include <string>

namespace su::ui {

// Button sets and icons with the platform's codes.
enum class Buttons : int {
    OK = 0,
    OKCancel = 1,
    AbortRetryIgnore = 2,
    YesNoCancel = 3,
    YesNo = 4,
    RetryCancel = 5
};
enum class Icon : int {
    None = 0,
    Critical = 16,
    Question = 32,
    Exclamation = 48,
    Information = 64
};

// Answers: OK 1, Cancel 2, Abort 3, Retry 4, Ignore 5, Yes 6, No 7.
enum Answer : int16_t {
    kOK = 1,
    kCancel = 2,
    kAbort = 3,
    kRetry = 4,
    kIgnore = 5,
    kYes = 6,
    kNo = 7
};

struct MessageBoxRequest {
    std::string Text;
    Buttons ButtonSet = Buttons::OK;
    Icon IconKind = Icon::None;
    int DefaultButton = 1;  // 1, 2 or 3: which of the set's buttons Enter chooses
};

// The preface dialog's inputs and answers (the dialog's properties).
struct PrefaceData {
    std::string WorkName;
    std::string TemplateName;
    bool IsBackup = true;
    bool IsRepair = true;
    bool IsRefresh = false;
    bool IsOK = false;
};

class UserInterface {
  public:
    virtual ~UserInterface() = default;

    // A modal message box with the application's title; returns the pressed button.
    virtual Answer MessageBox(const MessageBoxRequest& request) = 0;

    // The application-wide busy (hourglass) pointer.
    virtual void SetBusyCursor(bool busy) = 0;

    // Lets pending window events run (clicks on Cancel, close requests).
    virtual void DoEvents() = 0;

    // The progress window.
    virtual void ShowProgressWindow() = 0;  // load: IsAbort false, bar at 0 %
    virtual void CloseProgressWindow() = 0;
    virtual void SetGeneralTitle(const std::string& text) = 0;
    virtual void SetStageIcon(int32_t iconNumber) = 0;
    virtual void SetTitle(const std::string& text) = 0;
    virtual void SetDetail(const std::string& text) = 0;
    virtual void SetProgress(double percent) = 0;  // SetProgress of the window
    virtual bool IsAbort() const = 0;
    virtual void SetIsAbort(bool value) = 0;

    // Shows the preface dialog and waits until it is left; fills IsOK and the rest.
    virtual void RunPreface(PrefaceData& data) = 0;

    // Ends the program at once (the No of an error report). Never returns.
    [[noreturn]] virtual void EndProgram(int exitStatus) = 0;
};

// The interface in use. Main installs one; tests install a scripted one.
// Until one is installed (or after SetUi(nullptr)) an unattended interface
// answers: message boxes go to standard error and take the answer that stops.
UserInterface& Ui();
void SetUi(UserInterface* ui);
// The installed interface, or nullptr when the default is in use.
UserInterface* InstalledUi();

}  // namespace su::ui
