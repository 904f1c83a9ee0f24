#pragma once
// A scripted user for tests: records every message box and window text, and
// answers from a queue. A message box with no queued answer throws
// UnexpectedMessage with its text, which fails the test.

#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/UserInterface.h"

namespace su::ui {

class UnexpectedMessage : public std::logic_error {
  public:
    using std::logic_error::logic_error;
};

// What EndProgram throws under the scripted user, so a test sees the stop.
struct ProgramEnded {
    int ExitStatus;
};

class ScriptedUi : public UserInterface {
  public:
    // Installs itself as the interface in use; the destructor puts back the previous one.
    ScriptedUi();
    ~ScriptedUi() override;
    ScriptedUi(const ScriptedUi&) = delete;
    ScriptedUi& operator=(const ScriptedUi&) = delete;

    // Queues the answer for the next message box.
    ScriptedUi& Answer(ui::Answer answer);

    // Everything shown, in order.
    std::vector<MessageBoxRequest> Messages;
    std::vector<std::string> Titles;   // SetTitle texts
    std::vector<std::string> Details;  // SetDetail texts
    std::vector<int32_t> Icons;        // SetStageIcon numbers
    std::vector<double> Progress;      // SetProgress values
    std::string GeneralTitle;
    bool ProgressWindowOpen = false;
    bool Busy = false;
    int BusyChanges = 0;

    // Called on every DoEvents; a test may request an abort here.
    std::function<void()> OnDoEvents;
    // Plays the user at the preface dialog (leaves it when not set).
    std::function<void(PrefaceData&)> OnPreface;

    // Texts of all message boxes, for short assertions.
    std::vector<std::string> MessageTexts() const;

    ui::Answer MessageBox(const MessageBoxRequest& request) override;
    void SetBusyCursor(bool busy) override;
    void DoEvents() override;
    void ShowProgressWindow() override;
    void CloseProgressWindow() override;
    void SetGeneralTitle(const std::string& text) override;
    void SetStageIcon(int32_t iconNumber) override;
    void SetTitle(const std::string& text) override;
    void SetDetail(const std::string& text) override;
    void SetProgress(double percent) override;
    bool IsAbort() const override { return abort_; }
    void SetIsAbort(bool value) override { abort_ = value; }
    void RunPreface(PrefaceData& data) override;
    [[noreturn]] void EndProgram(int exitStatus) override;

  private:
    std::deque<ui::Answer> answers_;
    bool abort_ = false;
    UserInterface* previous_ = nullptr;
};

}  // namespace su::ui
