#pragma once
// The console form of the interface: message boxes as text answered on a line
// of standard input, the progress as one line on standard error, the preface
// dialog as a short text form. Ctrl+C while the progress window is open is the
// Cancel button.

#include <csignal>
#include <iosfwd>
#include <string>

#include "ui/UserInterface.h"

namespace su::ui {

class ConsoleUi : public UserInterface {
  public:
    // Standard input and standard error; a terminal when both are one. Ctrl+C
    // becomes the abort request while the progress window is open.
    ConsoleUi();
    // Injected streams. On a terminal the progress line is redrawn in place and
    // the preface form is offered; otherwise one line per title and the preface
    // is left at once. catchInterrupt installs the SIGINT handler as above.
    ConsoleUi(std::istream& in, std::ostream& out, bool terminal, bool catchInterrupt = false);
    ~ConsoleUi() override;
    ConsoleUi(const ConsoleUi&) = delete;
    ConsoleUi& operator=(const ConsoleUi&) = delete;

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
    // Flushes the streams and ends the process at once with the status.
    [[noreturn]] void EndProgram(int exitStatus) override;

  private:
    // One line of input without its line end; false at end of input.
    bool ReadLine(std::string& line);
    void DrawProgressLine();
    void ClearProgressLine();
    std::string ProgressLine() const;
    size_t LineWidth() const;
    void InstallInterruptHandler();
    void RestoreInterruptHandler();

    std::istream& in_;
    std::ostream& out_;
    bool terminal_;
    bool catchInterrupt_;
    bool ownStreams_;  // the process's own terminal: its width can be asked

    bool windowOpen_ = false;
    bool abort_ = false;
    bool lineShown_ = false;  // a progress line stands on the terminal
    std::string title_;
    std::string detail_;
    int percent_ = 0;
    bool handlerInstalled_ = false;
    struct sigaction previousAction_ {};
};

}  // namespace su::ui
