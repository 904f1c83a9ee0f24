// Main with its steps replaced: the outcome table, the summary texts, the
// preface, errors of the steps and the exit status.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/MainModule.h"
#include "tests/util/TestEnv.h"
#include "ui/ErrorHandle.h"
#include "ui/ScriptedUi.h"
#include "util/Errors.h"
#include "util/RunSettings.h"

namespace su::app {
namespace {

const char* kDone = "Обновление структуры рабочей базы завершено.\n\n";

class MainRun : public ::testing::Test {
  protected:
    void SetUp() override {
        Settings() = RunSettings{};
        test::WriteFile(dir.Path() / "work.mdb", "working");
        test::WriteFile(dir.Path() / "smp.mdb", "template");
        steps.LocateProductDatabases = [this] { ++productLookups; };
        steps.LocateGarnelDatabases = [this] { ++garnelLookups; };
        steps.ShowPreface = [this](std::string&, std::string&) {
            ++prefaces;
            return confirmPreface;
        };
        steps.CreateWorkDatabase = [this](const std::string& work, const std::string& tmpl) {
            calls.push_back("create " + work + " " + tmpl);
            return createResult;
        };
        steps.UpdateDatabase = [this](const std::string& work, const std::string& tmpl,
                                      std::string& backup) {
            calls.push_back("update " + work + " " + tmpl);
            backup = backupName;
            if (clearComplete) Settings().IsComplete = false;
            if (updateError != 0) throw EngineError(updateError, "Reserved error");
            return updateResult;
        };
    }
    void TearDown() override { Settings() = RunSettings{}; }

    // The name Main reports for a file of the scratch folder: a POSIX name as written.
    std::string Shown(const std::string& name) const { return dir.File(name); }
    // POSIX names hold "/", so they come as long options.
    LongOptions Names(bool existing) const {
        LongOptions options;
        options.WorkName = dir.File(existing ? "work.mdb" : "new.mdb");
        options.TemplateName = dir.File("smp.mdb");
        return options;
    }

    test::ScratchDir dir;
    ui::ScriptedUi user;
    MainSteps steps;
    int productLookups = 0, garnelLookups = 0, prefaces = 0;
    bool confirmPreface = true, createResult = true, updateResult = true, clearComplete = false;
    int32_t updateError = 0;
    std::string backupName;
    std::vector<std::string> calls;
};

TEST_F(MainRun, OutcomeTable) {
    struct Case {
        bool Create;  // the working file is missing
        bool Result, ClearComplete, Auto;
        std::string Backup;
        int Status;
        std::string Outcome;  // the summary after the name; empty: no box
    };
    const std::vector<Case> cases = {
        {true, true, false, true, "", 0, ""},
        {true, true, false, false, "", 0, "создана"},
        {true, false, false, true, "", 2, "создать не удалось"},
        {false, true, false, true, "B.MD~", 0, ""},
        {false, true, false, false, "B.MD~", 0,
         "успешно обновлена.\n\nРезервная копия сохранена под именем\nB.MD~"},
        {false, true, false, false, "", 0, "успешно обновлена."},
        {false, true, true, true, "B.MD~", 1,
         "обновлена не до конца.\n\nРезервная копия сохранена под именем\nB.MD~"},
        {false, false, true, true, "B.MD~", 2,
         "обновить не удалось.\n\nРезервная копия сохранена под именем\nB.MD~"},
        {false, false, false, false, "", 2, "обновить не удалось."},
    };
    for (const auto& c : cases) {
        Settings() = RunSettings{};
        user.Messages.clear();
        createResult = updateResult = c.Result;
        clearComplete = c.ClearComplete;
        backupName = c.Backup;
        if (!c.Outcome.empty()) user.Answer(ui::kOK);
        const std::string text =
            std::string(c.Create ? "create" : "update") + (c.Auto ? " /AUTO" : "");
        EXPECT_EQ(Main(c.Auto ? "/AUTO" : "", Names(!c.Create), steps), c.Status) << text;
        const std::string work = Shown(c.Create ? "new.mdb" : "work.mdb");
        if (c.Outcome.empty()) {
            EXPECT_TRUE(user.Messages.empty()) << text;
        } else {
            EXPECT_EQ(user.Messages.size(), 1u) << text;
            for (const auto& m : user.Messages) {
                EXPECT_EQ(m.Text, kDone + work + "\n" + c.Outcome);
                EXPECT_EQ(m.ButtonSet, ui::Buttons::OK);
                EXPECT_EQ(m.IconKind, ui::Icon::Information);
            }
        }
        EXPECT_EQ(Settings().IsComplete, c.Status == 0) << text;
        EXPECT_FALSE(user.ProgressWindowOpen);
        EXPECT_EQ(prefaces, 0 + (c.Auto ? 0 : 1)) << text;
        prefaces = 0;
    }
    // The steps got the completed names.
    EXPECT_EQ(calls.front(), "create " + Shown("new.mdb") + " " + Shown("smp.mdb"));
}

TEST_F(MainRun, NamesAreCompletedAndOptionsApplied) {
    steps.ShowPreface = [this](std::string& work, std::string& tmpl) {
        EXPECT_EQ(work, Shown("work") + ".MDB");
        EXPECT_EQ(tmpl, Shown("smp_work") + ".MDB");
        work = dir.File("work.mdb");  // the dialog's names are used as it gives them
        return true;
    };
    user.Answer(ui::kOK);
    LongOptions options;
    options.WorkName = dir.File("work");
    options.TemplateName = dir.File("smp_work");
    EXPECT_EQ(Main("/WC:\\IGNORED /TC:\\IGNORED", options, steps), 0);
    EXPECT_EQ(calls, std::vector<std::string>{"update " + dir.File("work.mdb") + " " +
                                              Shown("smp_work") + ".MDB"});
    EXPECT_EQ(productLookups, 0);
    EXPECT_EQ(garnelLookups, 0);
}

TEST_F(MainRun, LongAutoOptionAndDiscovery) {
    LongOptions options;
    options.WorkName = dir.File("work.mdb");
    options.Auto = true;
    user.Answer(ui::kOK);
    EXPECT_EQ(Main("", options, steps), kExitFailed);
    // The template was missing: both discoveries were asked, in order, and
    // the unattended run stopped at the dialog's check before anything began.
    EXPECT_EQ(productLookups, 1);
    EXPECT_EQ(garnelLookups, 1);
    EXPECT_TRUE(Settings().IsAuto);
    EXPECT_EQ(user.MessageTexts(), std::vector<std::string>{"Файл не найден: "});
    EXPECT_TRUE(calls.empty());
    user.Messages.clear();

    // A discovery that finds the names stops the next one.
    calls.clear();
    Settings() = RunSettings{};
    steps.LocateProductDatabases = [this] {
        ++productLookups;
        Settings().WorkName = dir.File("work.mdb");
        Settings().TemplateName = dir.File("smp.mdb");
    };
    EXPECT_EQ(Main("/WC:\\OWN.MDB /AUTO", {}, steps), 0);
    EXPECT_EQ(garnelLookups, 1);
    EXPECT_EQ(calls,
              std::vector<std::string>{"update " + Shown("work.mdb") + " " + Shown("smp.mdb")});
}

TEST_F(MainRun, UnattendedRunChecksNamesFirst) {
    // The dialog's checks, without the dialog: nothing is called when refused.
    auto longName = [&](size_t bytes) {
        std::string name = dir.Path().string() + "/";
        while (name.size() + 4 < bytes) name += "ш";
        while (name.size() + 4 < bytes) name += "x";
        return name + ".mdb";
    };
    const std::string longWork = longName(481);
    const std::string longTemplate = longName(505);
    struct Case {
        std::string Work, Template, Message;
    };
    const std::vector<Case> cases = {
        {Shown("work.mdb"), Shown("WORK.MDB"), "Обновляемая база и образец не должны совпадать"},
        {Shown("work.mdb"), dir.Path().string() + "/./work.mdb",
         "Обновляемая база и образец не должны совпадать"},
        {Shown("work.mdb"), Shown("none.mdb"), "Файл не найден: " + Shown("none.mdb")},
        {Shown("a\x01"
               "b.mdb"),
         Shown("smp.mdb"), "Имя файла содержит управляющий символ (код 1): " + Shown("a^Ab.mdb")},
        // SQLite opens no name longer than 504 bytes; the working file's folder
        // also holds the run's longer temporary names.
        {longWork, Shown("smp.mdb"),
         "Слишком длинное имя файла (" + std::to_string(longWork.size()) +
             " байт; база данных открывается по имени не длиннее 480 байт): " + longWork},
        {Shown("work.mdb"), longTemplate,
         "Слишком длинное имя файла (" + std::to_string(longTemplate.size()) +
             " байт; база данных открывается по имени не длиннее 504 байт): " + longTemplate},
    };
    for (const Case& c : cases) {
        Settings() = RunSettings{};
        user.Messages.clear();
        user.Answer(ui::kOK);
        LongOptions options;
        options.WorkName = c.Work;
        options.TemplateName = c.Template;
        options.Auto = true;
        EXPECT_EQ(Main("", options, steps), kExitFailed) << c.Template;
        EXPECT_EQ(user.MessageTexts(), std::vector<std::string>{c.Message}) << c.Template;
    }
    EXPECT_TRUE(calls.empty());
}

TEST_F(MainRun, LeavingThePrefaceEndsAtOnce) {
    confirmPreface = false;
    EXPECT_EQ(Main("", Names(true), steps), kExitLeft);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(user.Messages.empty());
    EXPECT_FALSE(user.ProgressWindowOpen);
    EXPECT_TRUE(user.GeneralTitle.empty());  // the progress window was never opened

    // An error in the dialog is reported and ends the program the same way.
    steps.ShowPreface = [](std::string&, std::string&) -> bool { Raise(kOutOfMemory); };
    user.Answer(ui::kYes);
    EXPECT_EQ(Main("", Names(true), steps), kExitLeft);
    ASSERT_EQ(user.Messages.size(), 1u);
    EXPECT_EQ(user.Messages[0].Text,
              "Ошибка 7:\nOut of memory\n\nПродолжать выполнение программы?");
    EXPECT_TRUE(calls.empty());
}

TEST_F(MainRun, ErrorsEscapingTheRun) {
    // An unexpected error is reported, then counts as a failed update.
    updateError = kUnexpectedEngine;
    user.Answer(ui::kYes).Answer(ui::kOK);
    EXPECT_EQ(Main("/AUTO", Names(true), steps), kExitFailed);
    ASSERT_EQ(user.Messages.size(), 2u);
    EXPECT_EQ(user.Messages[0].Text.rfind("Ошибка 3000:\n", 0), 0u) << user.Messages[0].Text;
    // The error reported brings the last paragraph: nothing deleted, and the journal.
    EXPECT_EQ(user.Messages[1].Text.rfind(kDone + Shown("work.mdb") +
                                              "\nобновить не удалось.\n\nЗаписи не удалялись.\n"
                                              "Журнал обновления: ",
                                          0),
              0u)
        << user.Messages[1].Text;

    // The user's abort is never reported as an error.
    Settings() = RunSettings{};
    user.Messages.clear();
    updateError = kAbort;
    user.Answer(ui::kOK);
    EXPECT_EQ(Main("/AUTO", Names(true), steps), kExitFailed);
    ASSERT_EQ(user.Messages.size(), 1u);
    EXPECT_EQ(user.Messages[0].Text, kDone + Shown("work.mdb") + "\nобновить не удалось.");

    // No in the error report ends the program with its own status.
    Settings() = RunSettings{};
    updateError = kUnexpectedEngine;
    user.Answer(ui::kNo);
    try {
        Main("/AUTO", Names(true), steps);
        ADD_FAILURE() << "the program went on";
    } catch (const ui::ProgramEnded& e) {
        EXPECT_EQ(e.ExitStatus, ui::kExitStoppedByUser);
    }
}

}  // namespace
}  // namespace su::app
