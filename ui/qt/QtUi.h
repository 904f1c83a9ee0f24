#pragma once
// The interface as Qt windows: message boxes, the override cursor, the
// progress window and the preface dialog. Needs a QApplication.

#include <memory>

#include "ui/UserInterface.h"

class QApplication;
class QMessageBox;
class QString;

namespace su::ui::qt {

// Qt's own Russian texts (file dialog, standard buttons) from Qt's
// translations folder; without them Qt speaks English. True when loaded.
bool InstallTranslations(QApplication& application);

// The width a message box needs for its title bar, and the spacer that gives
// the box that width.
int TitleRoom(const QString& title);
void GiveRoomForTitle(QMessageBox& box);

class FMessage;

class QtUi : public UserInterface {
  public:
    QtUi();
    ~QtUi() override;
    QtUi(const QtUi&) = delete;
    QtUi& operator=(const QtUi&) = delete;

    Answer MessageBox(const MessageBoxRequest& request) override;
    void SetBusyCursor(bool busy) override;
    void DoEvents() override;
    void ShowProgressWindow() override;
    void CloseProgressWindow() override;
    void SetGeneralTitle(const std::string& text) override;
    void SetStageIcon(int32_t iconNumber) override;
    void SetTitle(const std::string& text) override;
    void SetDetail(const std::string& text) override;
    void SetProgress(double percent) override;
    bool IsAbort() const override;
    void SetIsAbort(bool value) override;
    void RunPreface(PrefaceData& data) override;
    [[noreturn]] void EndProgram(int exitStatus) override;

    // The progress window while it is open, else nullptr.
    FMessage* ProgressWindow() const { return progress_.get(); }

  private:
    std::unique_ptr<FMessage> progress_;
    bool busy_ = false;
    bool abortWithoutWindow_ = false;
};

}  // namespace su::ui::qt
