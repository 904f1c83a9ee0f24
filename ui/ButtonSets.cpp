/*
 * Maps a message box's button set to its ordered answers, and each answer to its Russian and
 * English text. The default and stopping answers are both picked from that ordered list, so they
 * can only be buttons the box shows.
 */
#include "ui/ButtonSets.h"

#include <algorithm>

namespace su::ui {

std::vector<Answer> ButtonsOf(Buttons buttons) {
    switch (buttons) {
        case Buttons::OK:
            return {kOK};
        case Buttons::OKCancel:
            return {kOK, kCancel};
        case Buttons::AbortRetryIgnore:
            return {kAbort, kRetry, kIgnore};
        case Buttons::YesNoCancel:
            return {kYes, kNo, kCancel};
        case Buttons::YesNo:
            return {kYes, kNo};
        case Buttons::RetryCancel:
            return {kRetry, kCancel};
    }
    // Reached only by a value outside the cases; keeps the list non-empty, which front() below
    // relies on.
    return {kOK};
}

// The console also matches typed input against these, so first letters matter: "П" begins all
// three Abort/Retry/Ignore captions and selects none.
std::string ButtonCaption(Answer answer) {
    switch (answer) {
        case kOK:
            return "ОК";
        case kCancel:
            return "Отмена";
        case kAbort:
            return "Прервать";
        case kRetry:
            return "Повторить";
        case kIgnore:
            return "Пропустить";
        case kYes:
            return "Да";
        case kNo:
            return "Нет";
    }
    return "?";
}

std::string ButtonEnglishName(Answer answer) {
    switch (answer) {
        case kOK:
            return "OK";
        case kCancel:
            return "Cancel";
        case kAbort:
            return "Abort";
        case kRetry:
            return "Retry";
        case kIgnore:
            return "Ignore";
        case kYes:
            return "Yes";
        case kNo:
            return "No";
    }
    return "?";
}

Answer DefaultAnswer(const MessageBoxRequest& request) {
    const std::vector<Answer> set = ButtonsOf(request.ButtonSet);
    // From 1-based to an index: for YesNo, 2 gives No, while 3 falls back to Yes.
    const int index = request.DefaultButton - 1;
    if (index >= 0 && index < static_cast<int>(set.size())) return set[static_cast<size_t>(index)];
    return set.front();
}

Answer StoppingAnswer(Buttons buttons) {
    const std::vector<Answer> set = ButtonsOf(buttons);
    // Order is priority: YesNoCancel yields No, not Cancel.
    for (Answer stop : {kNo, kCancel, kAbort}) {
        if (std::find(set.begin(), set.end(), stop) != set.end()) return stop;
    }
    return set.front();
}

}  // namespace su::ui
