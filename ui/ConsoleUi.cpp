#include "ui/ConsoleUi.h"

#include <poll.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "ui/ButtonSets.h"
#include "ui/MessageShowing.h"
#include "ui/Preface.h"
#include "ui/Signals.h"
#include "util/Text.h"
#include "util/Utilities.h"

namespace su::ui {

namespace {

// How often a wait for an answer looks at the signal flags.
constexpr int kPollMs = 100;

bool StandardStreamsAreTerminal() {
    return isatty(STDIN_FILENO) != 0 && isatty(STDERR_FILENO) != 0;
}

// Standard error redirected, a terminal on standard input: the questions go
// to the terminal itself, or nobody would see them.
bool QuestionsGoToTheTerminal() {
    return isatty(STDIN_FILENO) != 0 && isatty(STDERR_FILENO) == 0;
}

// A name as a shell would take it from what was typed or pasted (terminals
// paste a dropped file in quotes): one pair of enclosing quotes goes, and an
// unquoted leading "~/" is the home folder. A name that is there as typed
// stays as typed.
std::string TypedFileName(const std::string& typed) {
    std::string name = TrimSpace(typed);
    if (name.empty() || PathExists(name)) return name;
    if (name.size() >= 2 && (name.front() == '\'' || name.front() == '"') &&
        name.back() == name.front())
        return name.substr(1, name.size() - 2);
    if (name.rfind("~/", 0) == 0) {
        const char* home = std::getenv("HOME");
        std::string folder = home != nullptr ? home : "";
        if (folder.empty())
            if (const passwd* user = getpwuid(getuid()); user != nullptr && user->pw_dir != nullptr)
                folder = user->pw_dir;
        if (!folder.empty()) return folder + name.substr(1);
    }
    return name;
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

// The button that the typed text names, or 0 when it names none of the set:
// its code, its name in either language, or the first letter of a name when
// no other button of the set begins with that letter (y/n, д/н, r, ...).
int ParseAnswer(const std::string& typed, Buttons buttons) {
    const std::vector<Answer> set = ButtonsOf(buttons);
    for (Answer button : set) {
        if (typed == std::to_string(button) || EqualsNoCase(typed, ButtonCaption(button)) ||
            EqualsNoCase(typed, ButtonEnglishName(button))) {
            return button;
        }
    }
    if (Utf8Length(typed) != 1) return 0;
    int found = 0;
    for (Answer button : set) {
        if (EqualsNoCase(typed, Utf8Left(ButtonCaption(button), 1)) ||
            EqualsNoCase(typed, Utf8Left(ButtonEnglishName(button), 1))) {
            if (found != 0) return 0;  // two buttons begin so
            found = button;
        }
    }
    return found;
}

bool IsOneOf(const std::string& typed, std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](const char* word) { return EqualsNoCase(typed, word); });
}

std::string Mark(bool ticked) {
    return ticked ? "[x]" : "[ ]";
}

bool IsPathCharacter(char c) {
    return c != ' ';
}

// The line within width characters: the longest path in it (a word holding
// "/" or "\") loses its middle to "…" first, so the words around it stay.
std::string FitLine(const std::string& line, size_t width) {
    const size_t length = Utf8Length(line);
    if (length <= width) return line;
    size_t bestStart = 0;
    size_t bestLength = 0;
    for (size_t i = 0; i < line.size();) {
        if (!IsPathCharacter(line[i])) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < line.size() && IsPathCharacter(line[j])) ++j;
        const std::string_view word(line.data() + i, j - i);
        if (word.find_first_of("/\\") != std::string_view::npos && j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j;
    }
    std::string fitted = line;
    if (bestLength > 0) {
        const std::string path = line.substr(bestStart, bestLength);
        const size_t pathChars = Utf8Length(path);
        const size_t excess = length - width;
        constexpr size_t kShortest = 9;  // a few letters at each end and the "…"
        const size_t keep = pathChars > excess + kShortest ? pathChars - excess - 1 : kShortest - 1;
        if (keep + 1 < pathChars) {
            const size_t head = keep / 3;
            const std::string tail = Utf8Right(path, keep - head);
            fitted = line.substr(0, bestStart) + Utf8Left(path, head) + "…" + tail +
                     line.substr(bestStart + bestLength);
        }
    }
    return Utf8Left(fitted, width);
}

}  // namespace

ConsoleUi::ConsoleUi()
    : in_(std::cin),
      out_(std::cerr),
      ask_(&std::cerr),
      terminal_(StandardStreamsAreTerminal()),
      redraw_(terminal_),
      catchInterrupt_(true),
      ownStreams_(true) {
    if (QuestionsGoToTheTerminal()) {
        tty_.open("/dev/tty");
        if (tty_.is_open()) {
            ask_ = &tty_;
            terminal_ = true;
        }
    }
    EraseWholeCharacters();
}

void ConsoleUi::EraseWholeCharacters() {
    termios modes{};
    if (isatty(STDIN_FILENO) == 0 || tcgetattr(STDIN_FILENO, &modes) != 0) return;
    if ((modes.c_iflag & IUTF8) != 0) return;
    modes.c_iflag |= IUTF8;
    utf8Erase_ = tcsetattr(STDIN_FILENO, TCSANOW, &modes) == 0;
}

void ConsoleUi::RestoreTerminal() {
    if (!utf8Erase_) return;
    termios modes{};
    if (tcgetattr(STDIN_FILENO, &modes) == 0) {
        modes.c_iflag &= ~static_cast<tcflag_t>(IUTF8);
        tcsetattr(STDIN_FILENO, TCSANOW, &modes);
    }
    utf8Erase_ = false;
}

ConsoleUi::ConsoleUi(std::istream& in, std::ostream& out, bool terminal, bool catchInterrupt)
    : in_(in),
      out_(out),
      ask_(&out),
      terminal_(terminal),
      redraw_(terminal),
      catchInterrupt_(catchInterrupt),
      ownStreams_(false) {}

ConsoleUi::~ConsoleUi() {
    if (catchInterrupt_) RestoreStopHandlers();
    RestoreTerminal();
}

ConsoleUi::Read ConsoleUi::ReadOwnInput(std::string& line, int interruptsSince) {
    for (;;) {
        if (const size_t end = pending_.find('\n'); end != std::string::npos) {
            line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return Read::Line;
        }
        if (StopRequested()) return Read::Stop;
        if (interruptsSince >= 0 && InterruptCount() != interruptsSince) return Read::Interrupt;
        pollfd p{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&p, 1, kPollMs);
        if (ready < 0 && errno != EINTR) return Read::End;
        if (ready <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            if (pending_.empty()) return Read::End;
            line = std::move(pending_);  // the last line without a line end
            pending_.clear();
            return Read::Line;
        }
        pending_.append(buffer, static_cast<size_t>(n));
    }
}

ConsoleUi::Read ConsoleUi::ReadLine(std::string& line, int interruptsSince) {
    Read result = Read::Line;
    if (ownStreams_) {
        result = ReadOwnInput(line, interruptsSince);
    } else if (!std::getline(in_, line)) {
        in_.clear(in_.rdstate() & ~std::ios::failbit);
        result = Read::End;
    }
    if (result == Read::Line && !line.empty() && line.back() == '\r') line.pop_back();
    return result;
}

Answer ConsoleUi::MessageBox(const MessageBoxRequest& request) {
    // Counted before the question shows, so a Ctrl+C the moment it appears
    // still answers it.
    const int interruptsBefore = InterruptCount();
    EndProgressLine();
    std::ostream& ask = *ask_;
    const std::string text = "\n" + std::string(kApplicationTitle) + "\n" + request.Text + "\n";
    ask << text;
    if (ask_ != &out_) out_ << text;  // the log keeps the question too
    // At the abort question a stop signal or another Ctrl+C is the Yes; at
    // any other box a Ctrl+C while it waits is its answer that stops (No,
    // Cancel, Abort, or the only button), not a Cancel kept for later.
    const bool abortQuestion = request.Text == kAbortQuestion;
    const bool interruptAnswers = catchInterrupt_ && windowOpen_;
    bool interrupted = false;
    Answer answer = StoppingAnswer(request.ButtonSet);
    for (;;) {
        if (StopRequested() && windowOpen_) {
            if (abortQuestion) answer = kYes;
            break;
        }
        ask << ButtonList(request) << "\n";
        if (terminal_) ask << "> ";
        ask.flush();
        std::string line;
        const Read read = ReadLine(line, interruptAnswers ? interruptsBefore : -1);
        if (read == Read::Stop || read == Read::Interrupt) {
            if (terminal_) ask << "\n";
            if (abortQuestion) answer = kYes;
            interrupted = read == Read::Interrupt;
            break;
        }
        if (read == Read::End) {
            if (terminal_) ask << "\n";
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
        ask << "Нет такой кнопки: " << typed << "\n";
    }
    // A Ctrl+C from now on is a new request, whatever the caller does with
    // this answer. One that answered another box is spent; one pressed
    // before the box came stays a request.
    if (interrupted && !abortQuestion) handledInterrupts_ += InterruptCount() - interruptsBefore;
    answeredAt_ = InterruptCount();
    const std::string chosen =
        "Выбрано: " + ButtonCaption(answer) + " (" + std::to_string(answer) + ")\n";
    ask << chosen;
    ask.flush();
    if (ask_ != &out_) out_ << chosen;
    out_.flush();
    if (windowOpen_) DrawProgressLine();
    return answer;
}

void ConsoleUi::SetBusyCursor(bool) {}

void ConsoleUi::DoEvents() {}

void ConsoleUi::ShowProgressWindow() {
    windowOpen_ = true;
    abort_ = false;
    title_.clear();
    detail_.clear();
    logged_.clear();
    percent_ = 0;
    handledInterrupts_ = 0;
    answeredAt_ = -1;
    if (catchInterrupt_) {
        ClearStopRequest();
        // Without anyone to answer the question, Ctrl+C stops as SIGTERM does.
        InstallStopHandlers(!terminal_);
    }
}

void ConsoleUi::CloseProgressWindow() {
    if (lineShown_) {
        out_ << "\n";
        lineShown_ = false;
    }
    out_.flush();
    windowOpen_ = false;
    if (catchInterrupt_) RestoreStopHandlers();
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
    // A new stage: the detail of the last one does not belong to it.
    if (text != title_) detail_.clear();
    title_ = text;
    if (redraw_) {
        DrawProgressLine();
    } else {
        LogProgress();
    }
}

void ConsoleUi::SetDetail(const std::string& text) {
    detail_ = text;
    if (redraw_) DrawProgressLine();
}

void ConsoleUi::SetProgress(double percent) {
    percent_ = ProgressPercent(percent);
    if (redraw_) {
        DrawProgressLine();
    } else if (percent_ == 100) {
        LogProgress();  // the end of the run is worth its line
    }
}

// Without a terminal: one line per title, and one when the bar is full.
void ConsoleUi::LogProgress() {
    if (!windowOpen_) return;
    std::string line = std::to_string(percent_) + "%";
    if (!title_.empty()) line += "  " + title_;
    const std::string key = (percent_ == 100 ? "100|" : "|") + title_;
    if (key == logged_) return;
    logged_ = key;
    out_ << line << "\n";
    out_.flush();
}

bool ConsoleUi::IsAbort() const {
    return abort_ || InterruptCount() != handledInterrupts_ || StopRequested();
}

void ConsoleUi::SetIsAbort(bool value) {
    abort_ = value;
    handledInterrupts_ = answeredAt_ >= 0 ? answeredAt_ : InterruptCount();
    answeredAt_ = -1;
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
    if (!redraw_ || !windowOpen_) return;
    // A line longer than the terminal would wrap, and \r could not redraw it.
    out_ << "\r\x1b[K" << FitLine(ProgressLine(), LineWidth() - 1);
    out_.flush();
    lineShown_ = true;
}

void ConsoleUi::ClearProgressLine() {
    if (!lineShown_) return;
    out_ << "\r\x1b[K";
    lineShown_ = false;
}

// Before a message: the progress line stays on the screen as it was.
void ConsoleUi::EndProgressLine() {
    if (!lineShown_) return;
    out_ << "\n";
    out_.flush();
    lineShown_ = false;
}

void ConsoleUi::RunPreface(PrefaceData& data) {
    data.IsOK = false;
    std::ostream& ask = *ask_;
    if (!terminal_) {
        ask << PrefaceCaption() << ": нет терминала для диалога (для работы без диалога: --auto)\n";
        ask.flush();
        return;
    }
    PrefaceData form = data;
    for (;;) {
        ask << "\n"
            << PrefaceCaption() << "\n"
            << "  1  Рабочая база: " << form.WorkName << "\n"
            << "  2  Образец:      " << form.TemplateName << "\n"
            << "  3  " << Mark(form.IsBackup) << " Создавать резервную копию рабочей базы\n"
            << "  4  " << Mark(form.IsRepair) << " Восстанавливать рабочую базу перед обновлением\n"
            << "  5  " << Mark(form.IsRefresh)
            << " Восстанавливать рабочую базу перед обновлением - способ 2\n"
            << "Номер пункта - изменить; О - обновить (Enter); В - выход\n> ";
        ask.flush();
        std::string line;
        if (ReadLine(line) != Read::Line) {
            ask << "\n";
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
            ask << (command == "1" ? "Рабочая база" : "Образец")
                << " (Enter - оставить как есть): ";
            ask.flush();
            std::string typed;
            if (ReadLine(typed) != Read::Line) {
                ask << "\n";
                return;
            }
            const std::string name = TypedFileName(typed);
            if (!name.empty()) {
                (command == "1" ? form.WorkName : form.TemplateName) = name;
                // Said at once: a working name that names no file makes a
                // new database, which the user may not have meant (a missing
                // template is told by the Update check).
                if (command == "1" && !FileExists(name) && !PathIsFile(name))
                    ask << "Файл не найден: " << name
                        << "\nПри обновлении рабочая база будет создана из образца.\n";
            }
        } else if (command == "3") {
            form.IsBackup = !form.IsBackup;
        } else if (command == "4") {
            form.IsRepair = !form.IsRepair;
        } else if (command == "5") {
            form.IsRefresh = !form.IsRefresh;
        } else {
            ask << "Нет такого пункта: " << command << "\n";
        }
    }
}

void ConsoleUi::EndProgram(int exitStatus) {
    ClearProgressLine();
    out_.flush();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    RestoreTerminal();
    // At once: no destructor of a half-done step may run (the engine's files
    // are left as after a crash, which they survive).
    std::_Exit(exitStatus);
}

}  // namespace su::ui
