/*
 * Stands in for the user: calls that show something are recorded in public members, and message
 * boxes are answered from a queue, first in, first out. The recorded lists grow over the object's
 * whole life, so a second progress window adds to the first one's titles and percents.
 */
#include "ui/ScriptedUi.h"

#include <algorithm>
#include <iterator>

namespace su::ui {

ScriptedUi::ScriptedUi() : previous_(InstalledUi()) {
    SetUi(this);
}

ScriptedUi::~ScriptedUi() {
    // Instances must end in the reverse order of their creation, or an interface already destroyed
    // could be put back in use.
    SetUi(previous_);
}

ScriptedUi& ScriptedUi::Answer(ui::Answer answer) {
    answers_.push_back(answer);
    return *this;
}

std::vector<std::string> ScriptedUi::MessageTexts() const {
    std::vector<std::string> texts;
    texts.reserve(Messages.size());
    std::transform(Messages.begin(), Messages.end(), std::back_inserter(texts),
                   [](const MessageBoxRequest& m) { return m.Text; });
    return texts;
}

ui::Answer ScriptedUi::MessageBox(const MessageBoxRequest& request) {
    Messages.push_back(request);
    // The request is recorded before this throw, so the unexpected box can still be found in
    // Messages.
    if (answers_.empty()) throw UnexpectedMessage("unexpected message box: " + request.Text);
    const ui::Answer answer = answers_.front();
    answers_.pop_front();
    return answer;
}

void ScriptedUi::SetBusyCursor(bool busy) {
    Busy = busy;
    ++BusyChanges;
}

void ScriptedUi::DoEvents() {
    if (OnDoEvents) OnDoEvents();
}

void ScriptedUi::ShowProgressWindow() {
    ProgressWindowOpen = true;
    abort_ = false;
}

void ScriptedUi::CloseProgressWindow() {
    ProgressWindowOpen = false;
}

void ScriptedUi::SetGeneralTitle(const std::string& text) {
    GeneralTitle = text;
}

void ScriptedUi::SetStageIcon(int32_t iconNumber) {
    Icons.push_back(iconNumber);
}

void ScriptedUi::SetTitle(const std::string& text) {
    Titles.push_back(text);
}

void ScriptedUi::SetDetail(const std::string& text) {
    Details.push_back(text);
}

void ScriptedUi::SetProgress(double percent) {
    Progress.push_back(percent);
}

void ScriptedUi::RunPreface(PrefaceData& data) {
    // Cleared first, so the dialog counts as cancelled unless OnPreface sets IsOK itself.
    data.IsOK = false;
    if (OnPreface) OnPreface(data);
}

void ScriptedUi::EndProgram(int exitStatus) {
    throw ProgramEnded{exitStatus};
}

}  // namespace su::ui
