// Main with the real steps on real files, unattended: a missing working
// database is created from the template, an existing one is brought up to
// date, and the exit status tells which.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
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

// A TARVIS.INI that is there but cannot be read is no missing one: the user
// is told its statements were left out, and the run is not complete.
TEST_F(MainRealRun, UnreadableIniIsToldAndTheRunIsNotComplete) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    ASSERT_EQ(Main("", options), kExitComplete);  // created
    const std::string iniName = (ini.Path() / "TARVIS.INI").string();
    test::WriteFile(iniName, "[QUERIES KRX]\nALARM00=DELETE FROM Clients\n");
    std::filesystem::permissions(iniName, std::filesystem::perms::none);
    Settings() = RunSettings{};
    user.Answer(ui::kOK).Answer(ui::kOK);  // the INI's message, then the summary
    EXPECT_EQ(Main("", options), kExitIncomplete);
    ASSERT_FALSE(user.Messages.empty());
    EXPECT_EQ(
        user.Messages[0].Text.rfind("Файл " + iniName +
                                        " прочитать нельзя (нет права на "
                                        "чтение): его запросы и параметры в этом обновлении не "
                                        "выполняются.",
                                    0),
        0u)
        << user.Messages[0].Text;
}

TEST_F(MainRealRun, MissingTemplateFails) {
    std::filesystem::remove(templateName);
    user.Answer(ui::kOK);
    // Told before anything is made, as the dialog would tell it.
    EXPECT_EQ(Main("", options), kExitFailed);
    EXPECT_EQ(user.MessageTexts(), std::vector<std::string>{"Файл не найден: " + templateName});
    EXPECT_FALSE(std::filesystem::exists(dir.File("krx.mdb")));
}

// A working database name under which something other than a file stands is
// never taken for a missing database: no template copy takes its place, the
// user reads what stands there, and the run fails.
TEST_F(MainRealRun, NameThatIsNoFileIsReportedAndNothingIsCreated) {
    namespace fs = std::filesystem;
    const std::string absent = dir.File("share/KRX.MDB");
    struct Row {
        const char* what;
        std::function<void()> plant;
        std::string message;
    } rows[] = {
        {"dangling link", [&] { fs::create_symlink(absent, workName); },
         "Файл " + workName + " является символической ссылкой на отсутствующий файл " + absent +
             ".\n\nПроверьте, доступен ли этот файл (например, подключен ли сетевой диск), и "
             "запустите обновление снова"},
        {"link loop", [&] { fs::create_symlink(workName, workName); },
         "Файл " + workName +
             " является символической ссылкой, которая через другие ссылки ведет сама на себя и "
             "не указывает ни на какой файл"},
        {"folder", [&] { fs::create_directory(workName); },
         "Файл " + workName + " не является базой данных либо поврежден"},
        {"fifo", [&] { ASSERT_EQ(::mkfifo(workName.c_str(), 0600), 0); },
         "Файл " + workName + " не является базой данных либо поврежден"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Settings() = RunSettings{};
        fs::remove_all(workName);
        row.plant();
        const fs::file_status before = fs::symlink_status(workName);
        ui::ScriptedUi ui;
        ui.Answer(ui::kOK).Answer(ui::kOK);
        EXPECT_EQ(Main("", options), kExitFailed);
        const std::vector<std::string> texts = ui.MessageTexts();
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[0], row.message);
        EXPECT_NE(texts[1].find("обновить не удалось."), std::string::npos) << texts[1];
        EXPECT_EQ(fs::symlink_status(workName).type(), before.type());
        EXPECT_FALSE(fs::exists(absent));
    }
}

// A working name that is a link to a database is refused before anything is
// touched: the compaction's rename would replace the link, not the file.
TEST_F(MainRealRun, WorkingNameThatIsALinkIsRefusedBeforeAnythingIsTouched) {
    namespace fs = std::filesystem;
    const std::string real = dir.File("Настоящая.mdb");
    fs::copy_file(templateName, real);
    fs::remove(workName);
    fs::create_symlink(real, workName);
    const auto before = fs::directory_iterator(dir.Path());
    std::set<std::string> names;
    for (const auto& e : before) names.insert(e.path().filename().string());
    ui::ScriptedUi ui;
    ui.Answer(ui::kOK).Answer(ui::kOK);
    EXPECT_EQ(Main("", options), kExitFailed);
    const std::vector<std::string> texts = ui.MessageTexts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], "Файл " + workName + " является символической ссылкой на файл " + real +
                            ".\n\nУкажите для обновления имя самого файла базы данных и "
                            "запустите обновление снова");
    EXPECT_TRUE(fs::is_symlink(workName));
    std::set<std::string> after;
    for (const auto& e : fs::directory_iterator(dir.Path()))
        if (e.path().extension() != ".log" && e.path().extension() != ".LOG")
            after.insert(e.path().filename().string());
    EXPECT_EQ(after, names);
}

}  // namespace
}  // namespace su::app
