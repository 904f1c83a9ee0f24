// The console interface driven through injected streams.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/support/Fixture.h"
#include "ui/ConsoleUi.h"
#include "ui/ErrorHandle.h"
#include "ui/MessageShowing.h"
#include "ui/Signals.h"
#include "util/RunSettings.h"
#include "util/Text.h"

namespace su::ui {
namespace {

// Runs ConsoleUi on string streams and compares its output and results with expected text. Console
// supplies the typed input and registers its ui with SetUi, so free functions such as
// ShowProgressWindow and ShowError reach it; the destructor body unregisters it while it still
// exists. The ui works on both streams, so they are declared before it. Message boxes come first,
// then the progress line, stop signals and the RunPreface form. Settings, HOME, signal handling
// and the stop request belong to the whole process and can carry over between tests.
struct Console {
    explicit Console(const std::string& input, bool terminal = false)
        : in(input), ui(in, out, terminal) {
        SetUi(&ui);
    }
    ~Console() { SetUi(nullptr); }
    std::istringstream in;
    std::ostringstream out;
    ConsoleUi ui;
};

struct AnswerRow {
    const char* input;
    Buttons buttons;
    // Position of the button that Enter takes, counted from 1: for YesNo, 2 means No.
    int defaultButton;
    Answer expected;
};

class ConsoleAnswerTest : public ::testing::TestWithParam<AnswerRow> {};

TEST_P(ConsoleAnswerTest, ReadsCodesAndNamesInEitherLanguage) {
    const AnswerRow& row = GetParam();
    Console console(row.input);
    const Answer answer =
        console.ui.MessageBox({"Текст", row.buttons, Icon::None, row.defaultButton});
    EXPECT_EQ(answer, row.expected) << "input: " << row.input;
}

// Enter and end of input differ: with YesNo and default button 1, Enter would mean Yes, but an
// input without lines gives kNo. Refused lines are used up one at a time: 4 is a code outside
// YesNo, "maybe" is no button name, and then 7 gives No.
INSTANTIATE_TEST_SUITE_P(
    Rows, ConsoleAnswerTest,
    ::testing::Values(
        AnswerRow{"6\n", Buttons::YesNo, 1, kYes}, AnswerRow{"да\n", Buttons::YesNo, 2, kYes},
        AnswerRow{"ДА\n", Buttons::YesNo, 2, kYes}, AnswerRow{"  no \r\n", Buttons::YesNo, 1, kNo},
        AnswerRow{"Нет\n", Buttons::YesNo, 1, kNo}, AnswerRow{"\n", Buttons::YesNo, 2, kNo},
        AnswerRow{"\n", Buttons::AbortRetryIgnore, 2, kRetry},
        AnswerRow{"пропустить\n", Buttons::AbortRetryIgnore, 2, kIgnore},
        AnswerRow{"ПРЕРВАТЬ\n", Buttons::AbortRetryIgnore, 2, kAbort},
        AnswerRow{"retry\n", Buttons::RetryCancel, 1, kRetry},
        AnswerRow{"отмена\n", Buttons::OKCancel, 1, kCancel},
        AnswerRow{"ok\n", Buttons::OKCancel, 2, kOK},
        AnswerRow{"ОК\n", Buttons::OK, 1, kOK},  // Cyrillic letters
        // Not in the set, then a valid answer.
        AnswerRow{"4\nmaybe\n7\n", Buttons::YesNo, 1, kNo},
        // End of input: the answer that stops.
        AnswerRow{"", Buttons::YesNo, 1, kNo}, AnswerRow{"", Buttons::YesNoCancel, 1, kNo},
        AnswerRow{"", Buttons::OKCancel, 1, kCancel},
        AnswerRow{"", Buttons::RetryCancel, 1, kCancel},
        AnswerRow{"", Buttons::AbortRetryIgnore, 2, kAbort}, AnswerRow{"", Buttons::OK, 1, kOK},
        AnswerRow{"yes", Buttons::YesNo, 2, kYes},  // last line without line end
        // First letters, in either language, where only one button has it.
        AnswerRow{"y\n", Buttons::YesNo, 2, kYes}, AnswerRow{"N\n", Buttons::YesNo, 1, kNo},
        AnswerRow{"д\n", Buttons::YesNo, 2, kYes}, AnswerRow{"Н\n", Buttons::YesNo, 1, kNo},
        AnswerRow{"r\n", Buttons::AbortRetryIgnore, 1, kRetry},
        AnswerRow{"i\n", Buttons::AbortRetryIgnore, 1, kIgnore},
        AnswerRow{"п\nc\n", Buttons::RetryCancel, 2, kRetry},
        AnswerRow{"о\n", Buttons::RetryCancel, 1, kCancel},
        // "п" begins three of Abort/Retry/Ignore in Russian: asked again.
        AnswerRow{"п\nпропустить\n", Buttons::AbortRetryIgnore, 1, kIgnore},
        AnswerRow{"с\nc\n", Buttons::YesNoCancel, 1, kCancel}));

TEST(ConsoleUiTest, MessageBoxShowsTextButtonsAndTheChoice) {
    Console console("\n");
    // The empty line takes button 2, No. Without a terminal no "> " prompt is written, and the
    // icon leaves no trace in the text.
    console.ui.MessageBox({"Прервать обновление?", Buttons::YesNo, Icon::Question, 2});
    EXPECT_EQ(console.out.str(),
              "\nОбновление структур\nПрервать обновление?\n"
              "Ответ: 6 Да (Yes), 7 Нет (No); Enter: Нет\n"
              "Выбрано: Нет (7)\n");
}

TEST(ConsoleUiTest, UnknownAnswerIsToldAndAskedAgain) {
    Console console("x\n\n");
    EXPECT_EQ(console.ui.MessageBox({"?", Buttons::OK, Icon::None, 1}), kOK);
    EXPECT_NE(console.out.str().find("Нет такой кнопки: x\n"), std::string::npos);
}

TEST(ConsoleUiTest, WithoutTerminalOneLinePerTitle) {
    Console console("");
    Settings().WorkName = "W.MDB";
    Settings().TemplateName = "SMP_W.MDB";
    ShowProgressWindow();
    SetTitle("Таблицы");
    SetDetail("Клиенты");
    // Two steps of 50% each. Neither the step nor the repeated title prints a line, so 50% first
    // shows with the next new title. The detail is left out as well.
    BeginProgressRange(2);
    StepProgress();
    SetTitle("Таблицы");
    SetTitle("Связи");
    EndProgressRange();
    CloseProgressWindow();
    EXPECT_EQ(console.out.str(),
              "Объект: W.MDB\nОбразец: SMP_W.MDB\n"
              "0%  Таблицы\n"
              "50%  Связи\n"
              "100%  Связи\n");
}

// A redraw starts with \r, back to the first column, and ESC[K, which erases the rest of the line,
// so a shorter text leaves no remains of a longer one. Before the message box a line feed ends the
// open line; the second one is the box's usual empty line. Closing draws the progress line once
// more and ends it.
TEST(ConsoleUiTest, OnATerminalTheLineIsRedrawnInPlace) {
    Console console("\n", true);
    console.ui.ShowProgressWindow();
    console.ui.SetTitle("Таблицы");
    console.ui.SetDetail("Клиенты");
    console.ui.SetProgress(57.9);
    console.ui.SetTitle("Связи");  // a new stage: the detail of the last one goes
    console.ui.SetDetail("Заказы");
    console.ui.SetProgress(100);
    console.ui.MessageBox({"Вопрос", Buttons::OK, Icon::None, 1});
    console.ui.CloseProgressWindow();
    // The line stays on the screen above a message: 100% before the summary.
    EXPECT_EQ(console.out.str(),
              "\r\x1b[K0%  Таблицы"
              "\r\x1b[K0%  Таблицы: Клиенты"
              "\r\x1b[K57%  Таблицы: Клиенты"
              "\r\x1b[K57%  Связи"
              "\r\x1b[K57%  Связи: Заказы"
              "\r\x1b[K100%  Связи: Заказы"
              "\n\nОбновление структур\nВопрос\nОтвет: 1 ОК (OK); Enter: ОК\n> "
              "Выбрано: ОК (1)\n"
              "\r\x1b[K100%  Связи: Заказы\n");
}

TEST(ConsoleUiTest, LongLineIsCutToTheTerminalWidth) {
    Console console("", true);
    console.ui.ShowProgressWindow();
    console.ui.SetTitle(std::string(200, 'x'));
    const std::string out = console.out.str();
    // Bytes equal characters in this ASCII text: after the control sequence, "0%  " takes 4 of the
    // 79 and the title 75.
    EXPECT_EQ(out.size(), std::string("\r\x1b[K").size() + 79);
    console.ui.CloseProgressWindow();
}

TEST(ConsoleUiTest, NarrowTerminalShortensThePathNotTheWords) {
    Console console("", true);
    console.ui.ShowProgressWindow();
    // The path has 72 characters; with "0%  " and the 11 of the ending the line would have 87, 8
    // too many. The cut is made inside the path, marked by "…", so its start, the file name and
    // the last word stay readable.
    const std::string path =
        "/data/products/krx/releases/2024/branch/office/north/archive/old/KRX.MDB";
    console.ui.SetTitle(path + "  обновлена");
    const std::string out = console.out.str().substr(std::string("\r\x1b[K").size());
    // Counted in characters, since a Cyrillic letter takes two bytes in UTF-8 and "…" three.
    EXPECT_EQ(Utf8Length(out), 79u) << out;
    EXPECT_EQ(out.rfind("0%  /data/pr", 0), 0u) << out;
    EXPECT_NE(out.find("…"), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - std::string("/old/KRX.MDB  обновлена").size()),
              "/old/KRX.MDB  обновлена");
    console.ui.CloseProgressWindow();
}

TEST(ConsoleUiTest, InterruptIsTheCancelButtonWhileTheWindowIsOpen) {
    std::istringstream in;
    std::ostringstream out;
    ConsoleUi ui(in, out, true, true);
    ui.ShowProgressWindow();
    EXPECT_FALSE(ui.IsAbort());
    // A signal sent to one's own process arrives before kill returns, as long as this thread does
    // not block it and no other thread could take it, so IsAbort is read without waiting.
    kill(getpid(), SIGINT);
    EXPECT_TRUE(ui.IsAbort());
    ui.SetIsAbort(false);  // the user's No to the question
    EXPECT_FALSE(ui.IsAbort());
    kill(getpid(), SIGINT);
    EXPECT_TRUE(ui.IsAbort()) << "a later Ctrl+C asks again";
    ui.CloseProgressWindow();
    // With a null new action, sigaction just reads the current one.
    struct sigaction current {};
    sigaction(SIGINT, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL) << "the handler outlived the window";
}

// Nobody at a terminal to answer: Ctrl+C stops as SIGTERM does, with Yes.
TEST(ConsoleUiTest, InterruptWithoutTerminalStops) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A No is waiting in the input, yet the MessageBox call below must give kYes: after a stop
        // signal the stream is not consulted.
        std::istringstream in("н\n");
        std::ostringstream out;
        ConsoleUi ui(in, out, false, true);
        SetUi(&ui);
        ui.ShowProgressWindow();
        EXPECT_NO_THROW(CheckAbort());
        kill(getpid(), signal);
        EXPECT_THROW(CheckAbort(), EngineError) << signal;
        EXPECT_EQ(out.str().find(kAbortQuestion), std::string::npos) << "nobody is asked";
        EXPECT_EQ(ui.MessageBox({kAbortQuestion, Buttons::YesNo, Icon::Question, 2}), kYes);
        ui.CloseProgressWindow();
        SetUi(nullptr);
        // The stop request is kept outside ui. Left standing, it would make the first CheckAbort
        // of the next round throw.
        ClearStopRequest();
    }
}

// With nobody to answer, an error report takes No and ends the program at once.
TEST(ConsoleUiDeathTest, ErrorReportWithoutAnAnswerEndsTheProgram) {
    // The block runs in a child process, so its exit does not end the tests. At end of input the
    // YesNo box gives No, and the process itself must exit with this status; an exception leaving
    // the block would fail the test.
    EXPECT_EXIT(
        {
            Console console("");
            ShowError(EngineError(3000, "boom"));
        },
        ::testing::ExitedWithCode(kExitStoppedByUser), "");
}

// Prepares a form that can be started: the template file exists, the working file is named but not
// created. googletest builds a new fixture for each test, so edits to data do not carry over.
class ConsolePrefaceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        templateName = dir.File("SMP_WORK.MDB");
        std::ofstream(templateName) << "x";
        data.WorkName = dir.File("WORK.MDB");
        data.TemplateName = templateName;
    }
    test::TempDir dir;
    std::string templateName;
    PrefaceData data;
};

TEST_F(ConsolePrefaceTest, WithoutTerminalTheDialogIsLeft) {
    Console console("\n");
    console.ui.RunPreface(data);
    EXPECT_FALSE(data.IsOK);
}

TEST_F(ConsolePrefaceTest, EditsNamesAndOptionsThenUpdates) {
    const std::string newWork = dir.File("OTHER.MDB");
    // 1 asks for the working name, which follows between blanks; 3 and 5 switch options, and the
    // empty line starts the update. That OTHER.MDB does not exist does not stop it.
    Console console("1\n  " + newWork + "  \n3\n5\n\n", true);
    console.ui.RunPreface(data);
    EXPECT_TRUE(data.IsOK);
    EXPECT_EQ(data.WorkName, newWork) << "blanks are removed";
    EXPECT_EQ(data.TemplateName, templateName);
    EXPECT_FALSE(data.IsBackup);
    EXPECT_TRUE(data.IsRepair);
    EXPECT_TRUE(data.IsRefresh);
}

TEST_F(ConsolePrefaceTest, FailedCheckKeepsTheFormOpen) {
    // Template missing: told, then the form again; the user leaves.
    data.TemplateName = dir.File("MISSING.MDB");
    Console console("о\n\nв\n", true);
    const PrefaceData before = data;
    console.ui.RunPreface(data);
    EXPECT_FALSE(data.IsOK);
    EXPECT_EQ(data.TemplateName, before.TemplateName);
    EXPECT_NE(console.out.str().find("Файл не найден: " + before.TemplateName), std::string::npos);
}

// A name typed as a shell user types it, or as a terminal pastes a dropped
// file: one pair of quotes goes, a leading "~/" is the home folder, a name
// that is there as typed stays so; a working name that still names no file
// is told at once (the update would create it).
TEST_F(ConsolePrefaceTest, TypedNamesAreTakenAsAShellTakesThem) {
    const std::string spaced = dir.File("w w.db");
    std::ofstream(spaced) << "x";
    // These quotes are part of the file name; the typed path starts with the folder, so no pair
    // encloses it.
    const std::string quoted = dir.File("'q.db'");
    std::ofstream(quoted) << "x";
    const char* home = std::getenv("HOME");
    // Copied because setenv may change the text getenv points to. Later, home just tells an unset
    // variable from an empty one.
    const std::string savedHome = home != nullptr ? home : "";
    setenv("HOME", dir.Path().c_str(), 1);
    struct Row {
        std::string typed;
        std::string taken;
        bool toldMissing;
    };
    const std::vector<Row> rows = {
        {"'" + spaced + "'", spaced, false},
        {"\"" + spaced + "\"", spaced, false},
        {"  '" + spaced + "'  ", spaced, false},
        {"~/w w.db", spaced, false},
        {quoted, quoted, false},                           // there as typed
        {"'" + spaced + "\"", "'" + spaced + "\"", true},  // quotes that do not match
        {"'~/w w.db'", "~/w w.db", true},                  // quoted: no home folder
        {"'" + dir.File("нет.db") + "'", dir.File("нет.db"), true},
    };
    // The checks in this loop are EXPECT, not ASSERT, because a failed row must not return before
    // HOME is put back.
    for (const Row& row : rows) {
        // A single empty line starts the update even after the notice of a missing file, so that
        // notice takes no answer.
        Console console("1\n" + row.typed + "\n\n", true);
        PrefaceData copy = data;
        console.ui.RunPreface(copy);
        EXPECT_TRUE(copy.IsOK) << row.typed;
        EXPECT_EQ(copy.WorkName, row.taken) << row.typed;
        EXPECT_EQ(console.out.str().find("Файл не найден: " + row.taken +
                                         "\nПри обновлении рабочая база будет создана из "
                                         "образца.") != std::string::npos,
                  row.toldMissing)
            << row.typed << "\n"
            << console.out.str();
    }
    if (home != nullptr)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");
}

TEST_F(ConsolePrefaceTest, EndOfInputLeaves) {
    // Input ends at the form, at the question for a name, and after an option was switched. None
    // of these may count as the empty line that starts the update.
    for (const char* input : {"", "1\n", "3\n"}) {
        Console console(input, true);
        PrefaceData copy = data;
        console.ui.RunPreface(copy);
        EXPECT_FALSE(copy.IsOK) << input;
    }
}

}  // namespace
}  // namespace su::ui
