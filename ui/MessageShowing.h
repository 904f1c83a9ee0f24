#pragma once
// The progress window's state: nested progress ranges, stage icon, title,
// detail line, and the abort question.

#include <array>
#include <cstdint>
#include <string>

#include "ui/UserInterface.h"

namespace su::ui {

struct ProgressLevel {
    double StartValue = 0;
    double EndValue = 0;
    double StepSize = 0;
    int16_t StepsDone = 0;
    int16_t StepWeight = 0;
};

// Module state, readable for tests.
struct ProgressState {
    double CurrentProgress = 0;
    int16_t CurrentLevel = 0;
    std::array<ProgressLevel, 11> ProgressLevels{};
};
const ProgressState& Progress();

void ShowProgressWindow();
void CloseProgressWindow();
void SetStageIcon(int32_t iconNumber);
void SetTitle(const std::string& text);
void SetDetail(const std::string& text);
// Raises error 9 (out of range) when ten ranges are open already.
void BeginProgressRange(int16_t count, int16_t weight = 1);
void StepProgress(int16_t weight = 1);
void EndProgressRange();
void ResetProgress();
// Always false when it returns; raises -1 when the user confirms the abort,
// or at once when a stop signal came (ui/Signals.h).
bool CheckAbort();
inline constexpr const char* kAbortQuestion = "Прервать обновление?";

// The whole percent that the window draws for a progress value: rounded down,
// kept within 0 to 100.
int16_t ProgressPercent(double progressValue);

// A message box through the interface in use.
Answer ShowMessage(const std::string& text, Buttons buttons, Icon icon, int defaultButton = 1);

}  // namespace su::ui
