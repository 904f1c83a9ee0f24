// Error reports: layouts, fixed texts, buttons and what each answer does.

#include <gtest/gtest.h>

#include "ui/ErrorHandle.h"
#include "ui/ScriptedUi.h"
#include "util/RunSettings.h"

namespace su::ui {
namespace {

// Checks how an EngineError becomes text and a message box, and what the answers lead to.
// ScriptedUi stands in for the user: answers are queued before the call and given out in order,
// and the requests are kept in Messages. ShowError returns after Yes and throws ProgramEnded after
// No, while AskErrorAction hands the chosen button back to its caller. Settings().IsComplete is
// shared by the process, so tests that check it set it to true before and after.
TEST(ErrorTextTest, FixedTextsForDeviceErrorsElseTheDescription) {
    const struct {
        int32_t number;
        const char* text;
    } rows[] = {
        {70, "Отказано в доступе. Возможно файл занят другой программой."},
        {71, "Устройство не готово."},
        {68, "Устройство отсутствует."},
        {3022, "engine text"},
        {0, "engine text"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ErrorText(EngineError(row.number, "engine text")), row.text) << row.number;
    }
}

TEST(ShowErrorTest, LayoutWithAndWithoutContext) {
    // The context goes between the word and the number, as in "Ошибка ProcessCommandLine 13:", and
    // an empty one adds no second blank. Number 70 has a fixed text, so "duplicate" does not
    // appear in that row.
    const struct {
        int32_t number;
        const char* context;
        const char* expected;
    } rows[] = {
        {3022, "", "Ошибка 3022:\nduplicate\n\nПродолжать выполнение программы?"},
        {13, "ProcessCommandLine",
         "Ошибка ProcessCommandLine 13:\nduplicate\n\nПродолжать выполнение программы?"},
        {70, "",
         "Ошибка 70:\nОтказано в доступе. Возможно файл занят другой программой.\n\n"
         "Продолжать выполнение программы?"},
    };
    for (const auto& row : rows) {
        ScriptedUi user;
        user.Answer(kYes);
        ShowError(EngineError(row.number, "duplicate"), row.context);
        // ASSERT, because Messages[0] is read next and must exist.
        ASSERT_EQ(user.Messages.size(), 1u);
        const MessageBoxRequest& box = user.Messages[0];
        EXPECT_EQ(box.Text, row.expected);
        EXPECT_EQ(box.ButtonSet, Buttons::YesNo);
        EXPECT_EQ(box.IconKind, Icon::Critical);
        EXPECT_EQ(box.DefaultButton, 1) << "Enter must go on (Yes)";
    }
}

TEST(ShowErrorTest, NoEndsTheProgram) {
    ScriptedUi user;
    user.Answer(kNo);
    try {
        ShowError(EngineError(3000, "boom"));
        FAIL() << "ShowError returned after No";
    } catch (const ProgramEnded& ended) {
        EXPECT_EQ(ended.ExitStatus, kExitStoppedByUser);
    }
}

// Going on after a report leaves the run incomplete: what failed was not done.
TEST(ShowErrorTest, YesGoesOnAndTheRunIsNoLongerComplete) {
    ScriptedUi user;
    user.Answer(kYes);
    Settings().IsComplete = true;
    ShowError(EngineError(3075, "Syntax error"));
    EXPECT_FALSE(Settings().IsComplete);
    Settings().IsComplete = true;
}

// Ignore passes a failed statement over, so the run is no longer complete;
// Retry runs it again and says nothing yet.
TEST(AskErrorActionTest, IgnoreLeavesTheRunIncompleteRetryDoesNot) {
    ScriptedUi user;
    user.Answer(kRetry).Answer(kIgnore);
    Settings().IsComplete = true;
    EXPECT_EQ(AskErrorAction(EngineError(70, "denied")), kRetry);
    EXPECT_TRUE(Settings().IsComplete);
    EXPECT_EQ(AskErrorAction(EngineError(70, "denied")), kIgnore);
    EXPECT_FALSE(Settings().IsComplete);
    Settings().IsComplete = true;
}

TEST(ErrorReportsTest, UserAbortIsPassedOnNeverShown) {
    ScriptedUi user;
    // The unary plus turns each lambda into a function pointer; the two lambdas have different
    // types and could not share one braced list otherwise.
    for (auto report : {+[](const EngineError& e) { ShowError(e); },
                        +[](const EngineError& e) { AskErrorAction(e); }}) {
        try {
            // su::kAbort is the error number of a user abort. A bare kAbort in this namespace is
            // the answer of the Abort button, 3.
            report(EngineError(su::kAbort, "abort"));
            FAIL() << "the abort was swallowed";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.Number(), su::kAbort);
        }
    }
    EXPECT_TRUE(user.Messages.empty());
}

// Abort is returned like the other two answers, so stopping is left to the caller. Unlike the text
// of ShowError, this one has an empty line after the number and no closing question.
TEST(AskErrorActionTest, LayoutAndAnswers) {
    ScriptedUi user;
    user.Answer(kAbort).Answer(kRetry).Answer(kIgnore);
    const EngineError error(71, "not ready");
    EXPECT_EQ(AskErrorAction(error), 3);
    EXPECT_EQ(AskErrorAction(error), 4);
    EXPECT_EQ(AskErrorAction(error), 5);
    ASSERT_EQ(user.Messages.size(), 3u);
    const MessageBoxRequest& box = user.Messages[0];
    EXPECT_EQ(box.Text, "Ошибка 71:\n\nУстройство не готово.\n");
    EXPECT_EQ(box.ButtonSet, Buttons::AbortRetryIgnore);
    EXPECT_EQ(box.IconKind, Icon::Critical);
    EXPECT_EQ(box.DefaultButton, 2) << "Enter must retry";

    user.Answer(kRetry);
    AskErrorAction(EngineError(3045, "Could not use 'x'; file already in use."));
    EXPECT_EQ(user.Messages.back().Text,
              "Ошибка 3045:\n\nCould not use 'x'; file already in use.\n");
}

}  // namespace
}  // namespace su::ui
