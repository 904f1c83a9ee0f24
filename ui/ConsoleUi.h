#pragma once
// The console form of the interface: message boxes as text answered on a line
// of standard input, the progress as one line on standard error, the preface
// dialog as a short text form. While the progress window is open Ctrl+C is the
// Cancel button, and SIGTERM and SIGHUP are Cancel answered with Yes.

#include <fstream>
#include <iosfwd>
#include <string>

#include "ui/UserInterface.h"

namespace su::ui {

class ConsoleUi : public UserInterface {
  public:
    // Standard input and standard error. With standard error redirected and a
    // terminal on standard input, questions go to the terminal (/dev/tty) and
    // the progress, texts and answers to standard error.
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
    enum class Read { Line, End, Stop, Interrupt };
    // One line of input without its line end. Stop when a stop signal came
    // while waiting, Interrupt when a Ctrl+C came and interruptAnswers is set.
    // interruptsSince >= 0: a Ctrl+C counted after that count answers the read.
    Read ReadLine(std::string& line, int interruptsSince = -1);
    Read ReadOwnInput(std::string& line, int interruptsSince);
    void DrawProgressLine();
    void ClearProgressLine();
    void EndProgressLine();
    void LogProgress();
    std::string ProgressLine() const;
    size_t LineWidth() const;
    // Backspace at the terminal erases a whole UTF-8 character (the terminal's
    // IUTF8) while we read from it; its own setting comes back at the end.
    void EraseWholeCharacters();
    void RestoreTerminal();

    std::istream& in_;
    std::ostream& out_;
    std::ofstream tty_;  // the terminal, when standard error is not one
    std::ostream* ask_;  // where questions go: out_ or tty_
    bool terminal_;      // someone at a terminal can answer
    bool redraw_;        // out_ is a terminal: the progress line is redrawn
    bool catchInterrupt_;
    bool ownStreams_;         // the process's own descriptors: polled, their width asked
    std::string pending_;     // input read but not yet taken as a line
    bool utf8Erase_ = false;  // IUTF8 was switched on by us

    bool windowOpen_ = false;
    bool abort_ = false;
    bool lineShown_ = false;  // a progress line stands on the terminal
    std::string title_;
    std::string detail_;
    int percent_ = 0;
    std::string logged_;         // the last line written without a terminal
    int handledInterrupts_ = 0;  // Ctrl+Cs already answered
    int answeredAt_ = -1;        // Ctrl+Cs when the last question was answered
};

}  // namespace su::ui
