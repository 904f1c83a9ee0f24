#pragma once
// Error reports: every error a procedure does not handle itself reaches the
// user through these, so their layouts are the same everywhere.

#include <cstdint>
#include <string>

#include "util/Errors.h"

namespace su::ui {

// Exit status of the program when the user stops it from an error report.
inline constexpr int kExitStoppedByUser = 4;

// Reports the error; returns only when the user chose to go on (Yes), and ends
// the program otherwise (Ui().EndProgram(kExitStoppedByUser)). The user's
// abort (-1) is never shown: it is raised again unchanged.
void ShowError(const EngineError& error, const std::string& context = "");

// Abort/Retry/Ignore for a failed file or engine operation: 3, 4 or 5 (Retry
// is the default). Raises the user's abort (-1) again unchanged.
int16_t AskErrorAction(const EngineError& error);

// What a step does after an Abort/Retry/Ignore answer (or a repair
// handler's 3/4): Retry repeats it, Ignore goes on, anything else leaves.
inline Resume ResumeAfterAnswer(int16_t answer) {
    if (answer == 4) return Resume::Retry;
    if (answer == 5) return Resume::Next;
    return Resume::Leave;
}

// The text for the error: fixed Russian texts for 68, 70, 71, else the description.
std::string ErrorText(const EngineError& error);

}  // namespace su::ui
