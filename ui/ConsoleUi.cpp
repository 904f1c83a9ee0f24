#include "ui/ConsoleUi.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "ui/ButtonSets.h"
#include "ui/MessageShowing.h"
#include "ui/Preface.h"
#include "util/Text.h"

namespace su::ui {

namespace {

// Set by the SIGINT handler; read as part of IsAbort.
volatile std::sig_atomic_t interruptRequested = 0;

extern "C" void OnInterrupt(int) {
    interruptRequested = 1;
}

bool StandardStreamsAreTerminal() {
    return isatty(STDIN_FILENO) != 0 && isatty(STDERR_FILENO) != 0;
}

std::string ButtonList(const MessageBoxRequest& request) {
    std::string text;
    for (Answer button : ButtonsOf(request.ButtonSet)) {
        if (!text.empty()) text += ", ";
        text += std::to_string(button) + " " + ButtonCaption(button) + " (" +
                ButtonEnglishName(button) + ")";
    }
    const Answer byDefault = DefaultAnswer(request);
    return "Ответ: " + text + "; Enter: " + ButtonCaption(byDefault);
}

// The button that the typed text names, or 0 when it names none of the set.
int ParseAnswer(const std::string& typed, Buttons buttons) {
    for (Answer button : ButtonsOf(buttons)) {
        if (typed == std::to_string(button) || EqualsNoCase(typed, ButtonCaption(button)) ||
            EqualsNoCase(typed, ButtonEnglishName(button))) {
            return button;
        }
    }
    return 0;
}

bool IsOneOf(const std::string& typed, std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](const char* word) { return EqualsNoCase(typed, word); });
}

std::string Mark(bool ticked) {
    return ticked ? "[x]" : "[ ]";
}

}  // namespace

ConsoleUi::ConsoleUi()
    : in_(std::cin),
      out_(std::cerr),
      terminal_(StandardStreamsAreTerminal()),
      catchInterrupt_(true),
      ownStreams_(true) {}

ConsoleUi::ConsoleUi(std::istream& in, std::ostream& out, bool terminal, bool catchInterrupt)
    : in_(in),
      out_(out),
      terminal_(terminal),
      catchInterrupt_(catchInterrupt),
      ownStreams_(false) {}

ConsoleUi::~ConsoleUi() {
    RestoreInterruptHandler();
}

bool ConsoleUi::ReadLine(std::string& line) {
    if (!std::getline(in_, line)) {
        in_.clear(in_.rdstate() & ~std::ios::failbit);
        return false;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

Answer ConsoleUi::MessageBox(const MessageBoxRequest& request) {
    ClearProgressLine();
    out_ << "\n" << kApplicationTitle << "\n" << request.Text << "\n";
    Answer answer = StoppingAnswer(request.ButtonSet);
    for (;;) {
        out_ << ButtonList(request) << "\n";
        if (terminal_) out_ << "> ";
        out_.flush();
        std::string line;
        if (!ReadLine(line)) {
            if (terminal_) out_ << "\n";
            break;  // nobody to answer: the answer that stops
        }
        const std::string typed = TrimSpace(line);
        if (typed.empty()) {
            answer = DefaultAnswer(request);
            break;
        }
        if (const int parsed = ParseAnswer(typed, request.ButtonSet); parsed != 0) {
            answer = static_cast<Answer>(parsed);
            break;
        }
        out_ << "Нет такой кнопки: " << typed << "\n";
    }
    out_ << "Выбрано: " << ButtonCaption(answer) << " (" << answer << ")\n";
    out_.flush();
    if (windowOpen_) DrawProgressLine();
    return answer;
}

void ConsoleUi::SetBusyCursor(bool) {}

void ConsoleUi::DoEvents() {}

void ConsoleUi::ShowProgressWindow() {
    windowOpen_ = true;
    abort_ = false;
    interruptRequested = 0;
    title_.clear();
    detail_.clear();
    percent_ = 0;
    if (catchInterrupt_) InstallInterruptHandler();
}

void ConsoleUi::CloseProgressWindow() {
    if (lineShown_) {
        out_ << "\n";
        lineShown_ = false;
    }
    out_.flush();
    windowOpen_ = false;
    RestoreInterruptHandler();
}

void ConsoleUi::SetGeneralTitle(const std::string& text) {
    ClearProgressLine();
    std::string lines;
    for (char c : text) {
        if (c != '\r') lines += c;
    }
    out_ << lines << "\n";
    out_.flush();
}

void ConsoleUi::SetStageIcon(int32_t) {}

void ConsoleUi::SetTitle(const std::string& text) {
    const bool changed = text != title_;
    title_ = text;
    if (terminal_) {
        DrawProgressLine();
    } else if (changed) {
        // A log keeps the stages; details change too often to be worth a line.
        out_ << std::to_string(percent_) << "%  " << title_ << "\n";
        out_.flush();
    }
}

void ConsoleUi::SetDetail(const std::string& text) {
    detail_ = text;
    if (terminal_) DrawProgressLine();
}

void ConsoleUi::SetProgress(double percent) {
    percent_ = ProgressPercent(percent);
    if (terminal_) DrawProgressLine();
}

bool ConsoleUi::IsAbort() const {
    return abort_ || interruptRequested != 0;
}

void ConsoleUi::SetIsAbort(bool value) {
    abort_ = value;
    interruptRequested = 0;
}

std::string ConsoleUi::ProgressLine() const {
    std::string line = std::to_string(percent_) + "%";
    if (!title_.empty()) line += "  " + title_;
    if (!detail_.empty()) line += ": " + detail_;
    return line;
}

size_t ConsoleUi::LineWidth() const {
    if (ownStreams_) {
        winsize size{};
        if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col;
    }
    return 80;
}

void ConsoleUi::DrawProgressLine() {
    if (!terminal_ || !windowOpen_) return;
    // A line longer than the terminal would wrap, and \r could not redraw it.
    out_ << "\r\x1b[K" << Utf8Left(ProgressLine(), LineWidth() - 1);
    out_.flush();
    lineShown_ = true;
}

void ConsoleUi::ClearProgressLine() {
    if (!lineShown_) return;
    out_ << "\r\x1b[K";
    lineShown_ = false;
}

void ConsoleUi::InstallInterruptHandler() {
    if (handlerInstalled_) return;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // a prompt being read goes on being read
    if (sigaction(SIGINT, &action, &previousAction_) == 0) handlerInstalled_ = true;
}

void ConsoleUi::RestoreInterruptHandler() {
    if (!handlerInstalled_) return;
    sigaction(SIGINT, &previousAction_, nullptr);
    handlerInstalled_ = false;
}

void ConsoleUi::RunPreface(PrefaceData& data) {
    data.IsOK = false;
    if (!terminal_) {
        out_ << PrefaceCaption()
             << ": нет терминала для диалога (для работы без диалога: --auto)\n";
        out_.flush();
        return;
    }
    PrefaceData form = data;
    for (;;) {
        out_ << "\n"
             << PrefaceCaption() << "\n"
             << "  1  Рабочая база: " << form.WorkName << "\n"
             << "  2  Образец:      " << form.TemplateName << "\n"
             << "  3  " << Mark(form.IsBackup) << " Создавать резервную копию рабочей базы\n"
             << "  4  " << Mark(form.IsRepair)
             << " Восстанавливать рабочую базу перед обновлением\n"
             << "  5  " << Mark(form.IsRefresh)
             << " Восстанавливать рабочую базу перед обновлением - способ 2\n"
             << "Номер пункта - изменить; О - обновить (Enter); В - выход\n> ";
        out_.flush();
        std::string line;
        if (!ReadLine(line)) {
            out_ << "\n";
            return;  // end of input leaves the dialog, as Exit does
        }
        const std::string command = TrimSpace(line);
        if (command.empty() || IsOneOf(command, {"о", "обновить", "u", "update"})) {
            if (PrefaceUpdateClicked(form)) {
                data = form;
                return;
            }
        } else if (IsOneOf(command, {"в", "выход", "x", "exit", "q"})) {
            return;
        } else if (command == "1" || command == "2") {
            out_ << (command == "1" ? "Рабочая база" : "Образец")
                 << " (Enter - оставить как есть): ";
            out_.flush();
            std::string typed;
            if (!ReadLine(typed)) {
                out_ << "\n";
                return;
            }
            if (!TrimSpace(typed).empty()) {
                (command == "1" ? form.WorkName : form.TemplateName) = typed;
            }
        } else if (command == "3") {
            form.IsBackup = !form.IsBackup;
        } else if (command == "4") {
            form.IsRepair = !form.IsRepair;
        } else if (command == "5") {
            form.IsRefresh = !form.IsRefresh;
        } else {
            out_ << "Нет такого пункта: " << command << "\n";
        }
    }
}

void ConsoleUi::EndProgram(int exitStatus) {
    ClearProgressLine();
    out_.flush();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // At once: no destructor of a half-done step may run (the engine's files
    // are left as after a crash, which they survive).
    std::_Exit(exitStatus);
}

}  // namespace su::ui
