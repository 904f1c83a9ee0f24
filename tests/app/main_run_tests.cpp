// Main with the real steps on real files, unattended: a missing working
// database is created from the template, an existing one is brought up to
// date, and the exit status tells which.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/MainModule.h"
#include "db/Engine.h"
#include "tests/support/Fixture.h"
#include "tests/util/TestEnv.h"
#include "ui/ScriptedUi.h"
#include "util/RunSettings.h"

namespace su::app {
namespace {

class MainRealRun : public ::testing::Test {
  protected:
    void SetUp() override {
        Settings() = RunSettings{};
        test::BuildDatabase(templateName,
                            "table Clients\n"
                            "  field ID long auto\n"
                            "  field Name text(60)\n"
                            "  field Phone text(20)\n"
                            "  index PrimaryKey primary unique required on ID\n");
        options.WorkName = workName;
        options.TemplateName = templateName;
        options.Auto = true;
    }
    void TearDown() override { Settings() = RunSettings{}; }

    test::TempDir dir;
    std::string workName = dir.File("krx.mdb");
    std::string templateName = dir.File("SMP_KRX.MDB");
    test::ScratchDir ini;  // an empty folder: no TARVIS.INI
    test::ScopedEnv iniDir{"SU_INI_DIR", ini.Path().string()};
    LongOptions options;
    ui::ScriptedUi user;
};

TEST_F(MainRealRun, CreatesThenUpdates) {
    EXPECT_EQ(Main("", options), kExitComplete);
    EXPECT_TRUE(user.Messages.empty()) << ::testing::PrintToString(user.MessageTexts());
    // A POSIX name is used as written.
    ASSERT_TRUE(std::filesystem::exists(dir.File("krx.mdb")));
    ASSERT_FALSE(std::filesystem::exists(dir.File("KRX.MDB")));

    {
        db::Database work = db::DBEngine::OpenDatabase(dir.File("krx.mdb"));
        work.Execute("INSERT INTO Clients (Name) VALUES ('Анна')");
        work.TableDefs()["Clients"].Fields().Delete("Phone");
        work.Close();
    }
    Settings() = RunSettings{};
    EXPECT_EQ(Main("", options), kExitComplete);
    EXPECT_TRUE(user.Messages.empty()) << ::testing::PrintToString(user.MessageTexts());
    db::Database work = db::DBEngine::OpenDatabase(dir.File("krx.mdb"));
    EXPECT_EQ(test::FieldNames(work.TableDefs()["Clients"]), "ID Name Phone");
    EXPECT_EQ(test::TableRows(work, "Clients", "Name"), std::vector<std::string>{"Анна"});
    work.Close();
    EXPECT_TRUE(std::filesystem::exists(dir.File("krx.md~")));  // the backup copy
}

TEST_F(MainRealRun, MissingTemplateFails) {
    std::filesystem::remove(templateName);
    user.Answer(ui::kOK);
    // Told before anything is made, as the dialog would tell it.
    EXPECT_EQ(Main("", options), kExitFailed);
    EXPECT_EQ(user.MessageTexts(), std::vector<std::string>{"Файл не найден: " + templateName});
    EXPECT_FALSE(std::filesystem::exists(dir.File("krx.mdb")));
}

}  // namespace
}  // namespace su::app
