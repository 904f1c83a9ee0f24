#pragma once
// What every implementation needs to know about a message box's buttons:
// which buttons a set has, their names, the default and the answer that stops.

#include <string>
#include <vector>

#include "ui/UserInterface.h"

namespace su::ui {

// The application's title, on every message box and window.
inline constexpr const char* kApplicationTitle = "Обновление структур";

// The buttons of a set, in the order they are shown.
std::vector<Answer> ButtonsOf(Buttons buttons);
// The button's caption in Russian ("Да") and its English name ("Yes").
std::string ButtonCaption(Answer answer);
std::string ButtonEnglishName(Answer answer);
// The button that Enter chooses: the request's default (1 to 3), the first
// button when that number is not in the set.
Answer DefaultAnswer(const MessageBoxRequest& request);
// The answer of a user who cannot answer: No, Cancel or Abort, OK where it
// is the only button.
Answer StoppingAnswer(Buttons buttons);

}  // namespace su::ui
