#include "ui/ErrorHandle.h"

#include "ui/MessageShowing.h"
#include "ui/UserInterface.h"
#include "util/Journal.h"
#include "util/RunSettings.h"

namespace su::ui {

namespace {

// The user's abort belongs to the update run; a report must not swallow it.
void PassAbortOn(const EngineError& error) {
    if (error.Number() == su::kAbort) throw error;
}

}  // namespace

std::string ErrorText(const EngineError& error) {
    switch (error.Number()) {
        case kPermissionDenied:
            return "Отказано в доступе. Возможно файл занят другой программой.";
        case kDiskNotReady:
            return "Устройство не готово.";
        case kDeviceUnavailable:
            return "Устройство отсутствует.";
        default:
            return error.Description();
    }
}

void ShowError(const EngineError& error, const std::string& context) {
    PassAbortOn(error);
    const std::string prefix = context.empty() ? std::string() : context + " ";
    const std::string text = "Ошибка " + prefix + std::to_string(error.Number()) + ":\n" +
                             ErrorText(error) + "\n\nПродолжать выполнение программы?";
    if (ShowMessage(text, Buttons::YesNo, Icon::Critical, 1) != kYes) {
        journal::ProgramEnds(kExitStoppedByUser);
        Ui().EndProgram(kExitStoppedByUser);
    }
    // Going on after a reported error: whatever failed was not carried out.
    Settings().IsComplete = false;
}

int16_t AskErrorAction(const EngineError& error) {
    PassAbortOn(error);
    const std::string text =
        "Ошибка " + std::to_string(error.Number()) + ":\n\n" + ErrorText(error) + "\n";
    const Answer answer = ShowMessage(text, Buttons::AbortRetryIgnore, Icon::Critical, 2);
    // Ignore passes the failed statement over: that step was not carried out.
    if (answer == kIgnore) Settings().IsComplete = false;
    if (answer == kRetry || answer == kIgnore) return answer;
    return ui::kAbort;
}

}  // namespace su::ui
