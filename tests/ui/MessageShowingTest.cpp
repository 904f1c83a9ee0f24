// The progress state: ranges, redraw rule, abort question.

#include <gtest/gtest.h>

#include <utility>

#include "ui/MessageShowing.h"
#include "ui/ScriptedUi.h"
#include "util/Errors.h"
#include "util/RunSettings.h"

namespace su::ui {
namespace {

// Follows the progress value through nested ranges and checks when it is redrawn and when the user
// is asked about stopping. BeginProgressRange opens a level inside the current step of its parent,
// StepProgress completes a step, and EndProgressRange goes to the end of the range and back to the
// parent. This state is reached through Progress() and outlives a test, so the fixture resets it
// by showing the window. The ScriptedUi records what is drawn and asked, and CheckAbort reads the
// request set on it.
class MessageShowingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Settings().WorkName = "C:\\DATA\\WORK.MDB";
        Settings().TemplateName = "C:\\DATA\\SMP_WORK.MDB";
        ShowProgressWindow();
        // Opening the window has already recorded a 0; dropping it lets the tests count just their
        // own redraws.
        user.Progress.clear();
    }
    void TearDown() override { CloseProgressWindow(); }

    ScriptedUi user;
};

TEST_F(MessageShowingTest, ShowingResetsStateAndWritesTheGeneralTitle) {
    BeginProgressRange(4);
    StepProgress();
    ShowProgressWindow();
    EXPECT_EQ(Progress().CurrentLevel, 0);
    EXPECT_EQ(Progress().CurrentProgress, 0);
    const ProgressLevel& base = Progress().ProgressLevels[0];
    EXPECT_EQ(base.StartValue, 0);
    EXPECT_EQ(base.EndValue, 100);
    EXPECT_EQ(base.StepSize, 100);
    EXPECT_EQ(base.StepsDone, 0);
    EXPECT_EQ(base.StepWeight, 1);
    EXPECT_TRUE(user.ProgressWindowOpen);
    EXPECT_EQ(user.GeneralTitle, "Объект: C:\\DATA\\WORK.MDB\r\nОбразец: C:\\DATA\\SMP_WORK.MDB");
    ASSERT_FALSE(user.Progress.empty());
    EXPECT_EQ(user.Progress.back(), 0);
}

// The update run and its first structure stage, as they nest.
TEST_F(MessageShowingTest, WorkedExampleOfTheUpdateRun) {
    BeginProgressRange(20);
    StepProgress();
    StepProgress();
    // The argument is the weight of the step now beginning, not of the one just done. Units are
    // 100 / 20 = 5 wide, so three single steps give 15, and the next step will cover 16 * 5 = 80.
    StepProgress(16);
    EXPECT_DOUBLE_EQ(Progress().CurrentProgress, 15);

    BeginProgressRange(12);
    const ProgressLevel& stage = Progress().ProgressLevels[2];
    EXPECT_DOUBLE_EQ(stage.StartValue, 15);
    EXPECT_DOUBLE_EQ(stage.EndValue, 95);  // the parent's step of weight 16
    EXPECT_NEAR(stage.StepSize, 80.0 / 12, 1e-12);

    // Twelve units share 80, about 6.67 each. The weight 8 passed with the second step takes
    // effect at the third: 28.33 + 8 * 6.67 = 81.67.
    const struct {
        int16_t nextWeight;
        double expected;
    } steps[] = {{1, 21.67}, {8, 28.33}, {1, 81.67}, {1, 88.33}};
    for (const auto& step : steps) {
        StepProgress(step.nextWeight);
        EXPECT_NEAR(Progress().CurrentProgress, step.expected, 0.005);
        EXPECT_NEAR(user.Progress.back(), step.expected, 0.005);
    }
    EndProgressRange();
    EXPECT_DOUBLE_EQ(Progress().CurrentProgress, 95);
    EXPECT_EQ(Progress().CurrentLevel, 1);

    // The inner range has already filled this step, up to 15 + 80 = 95, so completing it moves
    // nothing. Ending the outer range then goes to 100, although 19 of its 20 units are done.
    StepProgress();
    EXPECT_DOUBLE_EQ(Progress().CurrentProgress, 95);
    EndProgressRange();
    EXPECT_DOUBLE_EQ(Progress().CurrentProgress, 100);
    EXPECT_DOUBLE_EQ(user.Progress.back(), 100);
    EXPECT_EQ(Progress().CurrentLevel, 0);
}

TEST_F(MessageShowingTest, RangeOfNoUnitsIsOneUnit) {
    BeginProgressRange(10);
    // Counted as one unit, which avoids dividing by zero: the parent's step is 100 / 10 = 10 wide,
    // and the single inner step takes it whole.
    BeginProgressRange(0);
    EXPECT_DOUBLE_EQ(Progress().ProgressLevels[2].StepSize, 10);
    StepProgress();
    EXPECT_DOUBLE_EQ(Progress().CurrentProgress, 10);
}

// A step is compared with the value before it, not with what was drawn last.
TEST_F(MessageShowingTest, SmallStepsDoNotRedrawUntilTheRangeEnds) {
    BeginProgressRange(1000);  // 0.1 % a step
    for (int i = 0; i < 999; ++i) StepProgress();
    EXPECT_TRUE(user.Progress.empty());
    EXPECT_NEAR(Progress().CurrentProgress, 99.9, 1e-9);
    // Ending draws even though 99.9 to 100 is no bigger a move than the steps before it.
    EndProgressRange();
    ASSERT_EQ(user.Progress.size(), 1u);
    EXPECT_DOUBLE_EQ(user.Progress.back(), 100);
}

TEST_F(MessageShowingTest, StepsRunPendingEventsOpeningARangeDoesNot) {
    int events = 0;
    user.OnDoEvents = [&] { ++events; };
    BeginProgressRange(3);
    EXPECT_EQ(events, 0);
    StepProgress();
    EndProgressRange();
    EXPECT_EQ(events, 2);
}

TEST_F(MessageShowingTest, EleventhRangeIsRefusedWithOutOfRange) {
    // Level 0 is the base, so ten ranges fill levels 1 to 10. The refused call must leave the
    // level as it was, or the ten ends below would not lead back to 0.
    for (int i = 0; i < 10; ++i) BeginProgressRange(2);
    EXPECT_EQ(Progress().CurrentLevel, 10);
    try {
        BeginProgressRange(2);
        FAIL() << "the eleventh range was opened";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.Number(), kOutOfRange);
    }
    EXPECT_EQ(Progress().CurrentLevel, 10);
    for (int i = 0; i < 10; ++i) EndProgressRange();
    EXPECT_DOUBLE_EQ(Progress().CurrentProgress, 100);
    EXPECT_EQ(Progress().CurrentLevel, 0);
}

TEST_F(MessageShowingTest, ResetGoesBackToTheBase) {
    BeginProgressRange(4);
    BeginProgressRange(4);
    StepProgress();
    ResetProgress();
    EXPECT_EQ(Progress().CurrentLevel, 0);
    EXPECT_EQ(Progress().CurrentProgress, 0);
    EXPECT_EQ(user.Progress.back(), 0);
    EXPECT_EQ(Progress().ProgressLevels[0].EndValue, 100);
}

TEST(ProgressPercentTest, WholePercentWithinTheBar) {
    const struct {
        // Fractions are cut, not rounded, so 99.99 gives 99 and a full bar is not shown early.
        // Values outside 0 to 100 are brought to the nearer end.
        double value;
        int16_t drawn;
    } rows[] = {{100.7, 100}, {-3, 0}, {57.9, 57}, {0, 0}, {100, 100}, {-0.2, 0}, {99.99, 99}};
    for (const auto& row : rows) EXPECT_EQ(ProgressPercent(row.value), row.drawn) << row.value;
}

TEST_F(MessageShowingTest, CheckAbortAsksOnlyAfterARequest) {
    EXPECT_FALSE(CheckAbort());
    EXPECT_TRUE(user.Messages.empty());

    user.SetIsAbort(true);
    user.Answer(kNo);
    EXPECT_FALSE(CheckAbort());
    ASSERT_EQ(user.Messages.size(), 1u);
    const MessageBoxRequest& question = user.Messages[0];
    EXPECT_EQ(question.Text, "Прервать обновление?");
    EXPECT_EQ(question.ButtonSet, Buttons::YesNo);
    EXPECT_EQ(question.IconKind, Icon::Question);
    EXPECT_EQ(question.DefaultButton, 2);
    EXPECT_FALSE(user.IsAbort());
    EXPECT_FALSE(CheckAbort());  // No cleared the request

    user.SetIsAbort(true);  // a later Cancel asks again
    user.Answer(kYes);
    try {
        CheckAbort();
        FAIL() << "a confirmed abort returned";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.Number(), su::kAbort);
    }
    EXPECT_EQ(user.Messages.size(), 2u);
    // After Yes the request stays set, whereas No cleared it.
    EXPECT_TRUE(user.IsAbort());
}

// A console Ctrl+C that comes right after the No is answered (before the
// check returns) leaves the request standing: it is asked about again, never
// taken as a Yes nobody gave.
TEST_F(MessageShowingTest, ACancelRightAfterTheNoIsAskedAboutAgain) {
    struct CancelAgainAfterNo : ScriptedUi {
        bool pressAgain = true;
        void SetIsAbort(bool value) override {
            // When the first No stores false, exchange yields true and uses up pressAgain, so the
            // request stands as if Ctrl+C had come at that moment. After the second No it yields
            // false and the request is really cleared.
            ScriptedUi::SetIsAbort(value || std::exchange(pressAgain, false));
        }
    } late;
    late.ScriptedUi::SetIsAbort(true);
    late.Answer(kNo).Answer(kNo);
    EXPECT_FALSE(CheckAbort());
    EXPECT_FALSE(CheckAbort());  // the second press, asked about
    EXPECT_EQ(late.Messages.size(), 2u);
    EXPECT_FALSE(late.IsAbort());
}

TEST_F(MessageShowingTest, LabelsAndIconGoToTheWindow) {
    SetStageIcon(103);
    SetTitle("Таблицы");
    SetDetail("Клиенты");
    EXPECT_EQ(user.Icons, std::vector<int32_t>{103});
    EXPECT_EQ(user.Titles, std::vector<std::string>{"Таблицы"});
    EXPECT_EQ(user.Details, std::vector<std::string>{"Клиенты"});
}

}  // namespace
}  // namespace su::ui
