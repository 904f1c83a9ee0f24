#include "ui/UserInterface.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "ui/ButtonSets.h"

namespace su::ui {

namespace {

// In use until Main installs an interface: nobody can answer yet, so every
// message box is written to standard error and takes the answer that stops.
// It stays free of the console's preface form, so a program linking this
// library alone needs nothing else.
class UnattendedUi : public UserInterface {
  public:
    Answer MessageBox(const MessageBoxRequest& request) override {
        const Answer answer = StoppingAnswer(request.ButtonSet);
        std::cerr << kApplicationTitle << "\n"
                  << request.Text << "\n"
                  << "Выбрано: " << ButtonCaption(answer) << " (" << answer << ")\n";
        return answer;
    }
    void SetBusyCursor(bool) override {}
    void DoEvents() override {}
    void ShowProgressWindow() override { abort_ = false; }
    void CloseProgressWindow() override {}
    void SetGeneralTitle(const std::string&) override {}
    void SetStageIcon(int32_t) override {}
    void SetTitle(const std::string&) override {}
    void SetDetail(const std::string&) override {}
    void SetProgress(double) override {}
    bool IsAbort() const override { return abort_; }
    void SetIsAbort(bool value) override { abort_ = value; }
    void RunPreface(PrefaceData& data) override { data.IsOK = false; }
    [[noreturn]] void EndProgram(int exitStatus) override {
        std::cerr.flush();
        std::fflush(nullptr);
        std::_Exit(exitStatus);
    }

  private:
    bool abort_ = false;
};

UserInterface* installed = nullptr;

}  // namespace

UserInterface& Ui() {
    static UnattendedUi unattended;
    if (installed != nullptr) return *installed;
    return unattended;
}

void SetUi(UserInterface* ui) {
    installed = ui;
}

UserInterface* InstalledUi() {
    return installed;
}

}  // namespace su::ui
