#include "ui/MessageShowing.h"

#include <cmath>

#include "ui/ButtonSets.h"
#include "ui/Signals.h"
#include "util/Errors.h"
#include "util/Journal.h"
#include "util/RunSettings.h"

namespace su::ui {

namespace {

constexpr int16_t kDeepestLevel = 10;
// A step must move the bar by more than this to redraw it.
constexpr double kRedrawThreshold = 0.5;

ProgressState state;

}  // namespace

const ProgressState& Progress() {
    return state;
}

void ShowProgressWindow() {
    state.CurrentProgress = 0;
    state.CurrentLevel = 0;
    state.ProgressLevels[0] = ProgressLevel{0, 100, 100, 0, 1};
    Ui().ShowProgressWindow();
    Ui().SetGeneralTitle(journal::Shown("Объект: " + Settings().WorkName + "\r\n" +
                                        "Образец: " + Settings().TemplateName));
    Ui().SetProgress(state.CurrentProgress);
    Ui().DoEvents();
}

void CloseProgressWindow() {
    Ui().CloseProgressWindow();
}

void SetStageIcon(int32_t iconNumber) {
    Ui().SetStageIcon(iconNumber);
}

// The windows name the files as the user gave them (the plan works on copies).
void SetTitle(const std::string& text) {
    Ui().SetTitle(journal::Shown(text));
}

void SetDetail(const std::string& text) {
    Ui().SetDetail(journal::Shown(text));
}

void BeginProgressRange(int16_t count, int16_t weight) {
    // Refused before anything changes, so the open ranges stay consistent.
    if (state.CurrentLevel >= kDeepestLevel) Raise(kOutOfRange);
    ++state.CurrentLevel;
    ProgressLevel& level = state.ProgressLevels[state.CurrentLevel];
    const ProgressLevel& parent = state.ProgressLevels[state.CurrentLevel - 1];
    level.StartValue = state.CurrentProgress;
    level.EndValue = state.CurrentProgress + parent.StepSize * parent.StepWeight;
    level.StepSize = (level.EndValue - level.StartValue) / (count > 0 ? count : 1);
    level.StepsDone = 0;
    level.StepWeight = weight;
}

void StepProgress(int16_t weight) {
    ProgressLevel& level = state.ProgressLevels[state.CurrentLevel];
    const double before = state.CurrentProgress;
    level.StepsDone = static_cast<int16_t>(level.StepsDone + level.StepWeight);
    level.StepWeight = weight;
    state.CurrentProgress = level.StartValue + level.StepSize * level.StepsDone;
    if (std::abs(state.CurrentProgress - before) > kRedrawThreshold) {
        Ui().SetProgress(state.CurrentProgress);
    }
    Ui().DoEvents();
}

void EndProgressRange() {
    state.CurrentProgress = state.ProgressLevels[state.CurrentLevel].EndValue;
    Ui().SetProgress(state.CurrentProgress);
    // An unpaired end must not leave the stack below its base.
    if (state.CurrentLevel > 0) --state.CurrentLevel;
    Ui().DoEvents();
}

void ResetProgress() {
    state.CurrentProgress = 0;
    Ui().SetProgress(0);
    state.CurrentLevel = 0;
}

bool CheckAbort() {
    bool abort = false;
    if (StopRequested()) {
        abort = true;  // Cancel, and Yes to the question
    } else if (Ui().IsAbort()) {
        abort = ShowMessage(kAbortQuestion, Buttons::YesNo, Icon::Question, 2) == kYes;
    } else {
        return false;
    }
    // The answer decides: a Cancel pressed again after a No is a new request,
    // asked about at the next check, not a Yes nobody gave.
    Ui().SetIsAbort(abort);
    if (abort) Raise(su::kAbort);
    return false;
}

int16_t ProgressPercent(double progressValue) {
    if (std::isnan(progressValue)) return 0;
    const double whole = std::floor(progressValue);
    if (whole > 100) return 100;
    if (whole < 0) return 0;
    return static_cast<int16_t>(whole);
}

Answer ShowMessage(const std::string& text, Buttons buttons, Icon icon, int defaultButton) {
    journal::BeforeQuestion();
    const Answer answer =
        Ui().MessageBox(MessageBoxRequest{journal::Shown(text), buttons, icon, defaultButton});
    journal::Message(text, ButtonCaption(answer),
                     icon == Icon::Critical || icon == Icon::Exclamation);
    return answer;
}

}  // namespace su::ui
