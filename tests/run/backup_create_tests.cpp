// The backup copy (its name, overwriting, Abort/Retry/Ignore) and the
// creation of a missing working database from the template.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "db/Engine.h"
#include "run/DatabaseOperations.h"
#include "tests/run/RunTestSupport.h"
#include "util/RunSettings.h"
#include "util/Utilities.h"

namespace su::run {
namespace {

using test::Exists;
using test::RawSql;
using test::ReadBytes;
using test::RunTest;
using test::WriteBytes;

class BackupTest : public RunTest {};

TEST_F(BackupTest, BackupNameHasTildeInTheLastPlaceOfTheExtension) {
    struct Case {
        std::string Work;
        std::string Backup;
    };
    const std::vector<Case> cases = {
        {"KRX.MDB", "KRX.MD~"},  {"KRX.MD", "KRX.MD~"},
        {"KRX", "KRX.~"},        {"KRX.OLD.MDB", "KRX.MD~"},  // the base name ends at the first dot
        {"LONG.HTML", "LONG.~"},  // an extension past three characters counts as empty
    };
    for (const Case& c : cases) {
        const std::string work = dir_.File(c.Work);
        WriteBytes(work, "contents of " + c.Work);
        std::string backup;
        EXPECT_TRUE(BackupWorkDatabase(work, backup)) << c.Work;
        EXPECT_EQ(backup, dir_.File(c.Backup)) << c.Work;
        EXPECT_EQ(ReadBytes(backup), "contents of " + c.Work) << c.Work;
    }
    EXPECT_TRUE(ui_.Messages.empty());
}

// A backup opened as the working database would be its own backup: the step
// fails (Abort gives the backup up), and after Ignore no backup is counted.
TEST_F(BackupTest, AWorkingFileNamedLikeItsBackupIsNotItsOwnBackup) {
    for (const char* name : {"KRX.MD~", "krx.db~"}) {
        const std::string work = dir_.File(name);
        WriteBytes(work, "the only copy");
        for (ui::Answer answer : {ui::kAbort, ui::kIgnore}) {
            test::HookedUi ui;
            ui.Answer(answer);
            std::string backup;
            bool written = true;
            EXPECT_EQ(BackupWorkDatabase(work, backup, &written), answer == ui::kIgnore) << name;
            EXPECT_FALSE(written) << name;
            ASSERT_EQ(ui.Messages.size(), 1u) << name;
            EXPECT_EQ(ui.Messages[0].Text.rfind("Ошибка 75:", 0), 0u) << ui.Messages[0].Text;
            EXPECT_EQ(ReadBytes(work), "the only copy") << name;
        }
    }
}

TEST_F(BackupTest, SecondBackupOverwritesTheFirstWithoutAsking) {
    const std::string work = dir_.File("KRX.MDB");
    std::string backup;
    WriteBytes(work, "first");
    ASSERT_TRUE(BackupWorkDatabase(work, backup));
    WriteBytes(work, "second, longer than the first");
    ASSERT_TRUE(BackupWorkDatabase(work, backup));
    EXPECT_EQ(ReadBytes(backup), "second, longer than the first");
    EXPECT_TRUE(ui_.Messages.empty());
}

// A copy killed half way leaves its hidden temporary; the next backup
// removes it, but never the temporary of a copy still being written.
TEST_F(BackupTest, LeftoverOfAKilledCopyIsRemovedByTheNextBackup) {
    const std::string work = dir_.File("KRX.MDB");
    WriteBytes(work, "records");
    const std::string leftover = dir_.File(".KRX.MD~.copy-Ab12Cd");
    WriteBytes(leftover, "half a cop");
    std::string live = dir_.File(".KRX.MD~.copy-XXXXXX");
    const int fd = ::mkstemp(live.data());
    ASSERT_GE(fd, 0);
    MarkCopyInProgress(fd);  // as the writer of a copy under way holds it
    const std::string other = dir_.File(".OTHER.MD~.copy-Ab12Cd");
    WriteBytes(other, "another file's");

    std::string backup;
    ASSERT_TRUE(BackupWorkDatabase(work, backup));
    EXPECT_EQ(ReadBytes(backup), "records");
    EXPECT_FALSE(Exists(leftover));
    EXPECT_TRUE(Exists(live));
    EXPECT_TRUE(Exists(other));
    ::close(fd);
    ASSERT_TRUE(BackupWorkDatabase(work, backup));
    EXPECT_FALSE(Exists(live));
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(
        std::count_if(names.begin(), names.end(),
                      [](const std::string& n) { return n.find(".copy-") != std::string::npos; }),
        1);  // the other file's
}

// The backup's name is the program's: an older backup is replaced whatever
// its mode (a read-only one would block every later run), while a link the
// user put there stays, and so does its target.
TEST_F(BackupTest, AReadOnlyOldBackupIsReplacedALinkIsNot) {
    const std::string work = dir_.File("KRX.MDB");
    WriteBytes(work, "records");
    const std::string backup = dir_.File("KRX.MD~");
    WriteBytes(backup, "older backup");
    std::filesystem::permissions(backup, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::group_read |
                                             std::filesystem::perms::others_read);
    std::string name;
    ASSERT_TRUE(BackupWorkDatabase(work, name));
    EXPECT_EQ(ReadBytes(backup), "records");
    EXPECT_TRUE(ui_.Messages.empty());

    std::filesystem::remove(backup);
    const std::string target = dir_.File("USERS.TXT");
    WriteBytes(target, "the user's");
    std::filesystem::create_symlink(target, backup);
    test::HookedUi ui;
    ui.Answer(ui::kAbort);
    EXPECT_FALSE(BackupWorkDatabase(work, name));
    ASSERT_EQ(ui.Messages.size(), 1u);
    EXPECT_EQ(ui.Messages[0].Text.rfind("Ошибка 75:", 0), 0u) << ui.Messages[0].Text;
    EXPECT_TRUE(std::filesystem::is_symlink(backup));
    EXPECT_EQ(ReadBytes(target), "the user's");
}

// A damaged working file never costs the user the last sound backup: the
// earlier one stays, the user is told, the run is not complete. Whether the
// run has the file open (a damaged page) or could not open it (no database).
TEST_F(BackupTest, ADamagedFileNeverReplacesASoundBackup) {
    struct Case {
        const char* Name;
        bool HeaderLost;  // else one page of the records overwritten
        bool OpenByTheRun;
        bool Emptied = false;  // SQLite reads 0 bytes as an empty database
    };
    for (const Case& c : {Case{"page", false, false}, Case{"page, open", false, true},
                          Case{"header", true, false}, Case{"empty", false, false, true}}) {
        const std::string work = dir_.File("KRX.MDB");
        WriteBytes(work, "");
        RawSql(work,
               "CREATE TABLE t(a, b); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
               "FROM n WHERE i < 3000) INSERT INTO t SELECT i, 'запись ' || i FROM n");
        std::string backup;
        ASSERT_TRUE(BackupWorkDatabase(work, backup)) << c.Name;
        const std::string sound = ReadBytes(backup);
        std::string bytes = ReadBytes(work);
        ASSERT_GT(bytes.size(), 8u * 4096) << c.Name;
        if (c.Emptied)
            bytes.clear();
        else if (c.HeaderLost)
            bytes.replace(0, 100, std::string(100, 'x'));
        else
            bytes.replace(4 * 4096, 4096, std::string(4096, '\x55'));
        WriteBytes(work, bytes);

        db::Database held;
        if (c.OpenByTheRun) held = db::DBEngine::OpenDatabase(work, true, false);
        test::HookedUi ui;
        ui.Answer(ui::kOK);
        Settings().IsComplete = true;
        bool written = true;
        EXPECT_TRUE(BackupWorkDatabase(work, backup, &written)) << c.Name;
        EXPECT_FALSE(written) << c.Name;
        EXPECT_TRUE(ReadBytes(backup) == sound) << c.Name;
        ASSERT_EQ(ui.Messages.size(), 1u) << c.Name;
        EXPECT_EQ(ui.Messages[0].Text,
                  "Резервная копия не обновлена: база данных " + work +
                      " повреждена или не является базой данных.\n\nПрежняя резервная копия " +
                      backup + " оставлена без изменений.");
        EXPECT_FALSE(Settings().IsComplete) << c.Name;
        held = db::Database();

        // A backup that is no sound database itself is no loss: replaced.
        WriteBytes(backup, "older damage");
        test::HookedUi quiet;
        EXPECT_TRUE(BackupWorkDatabase(work, backup, &written)) << c.Name;
        EXPECT_TRUE(written) << c.Name;
        EXPECT_TRUE(ReadBytes(backup) == bytes) << c.Name;
        EXPECT_TRUE(quiet.Messages.empty()) << c.Name;
    }
}

// A program killed inside a transaction on the old backup left its journal:
// the first reader of the new backup would take it for the new file's and
// write the old pages into it.
TEST_F(BackupTest, AJournalLeftBesideTheOldBackupIsNotTheNewOnes) {
    const std::string work = dir_.File("KRX.MDB");
    WriteBytes(work, "");
    const std::string fill =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
        "INSERT INTO t SELECT i, 'запись ' || i FROM n;";
    RawSql(work, "CREATE TABLE t(a, b);" + fill);
    std::string backup;
    ASSERT_TRUE(BackupWorkDatabase(work, backup));
    const std::string journal = backup + "-journal";
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(backup.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA cache_size = 1; BEGIN; UPDATE t SET b = b || '!';",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        // The files as the kill leaves them.
        const std::string file = ReadBytes(backup), hot = ReadBytes(journal);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        ASSERT_GT(hot.size(), 512u);
        WriteBytes(backup, file);
        WriteBytes(journal, hot);
    }
    RawSql(work, fill);  // the working file moves on
    test::HookedUi quiet;
    bool written = false;
    EXPECT_TRUE(BackupWorkDatabase(work, backup, &written));
    EXPECT_TRUE(written);
    EXPECT_TRUE(quiet.Messages.empty());
    EXPECT_FALSE(Exists(journal));
    EXPECT_TRUE(ReadBytes(backup) == ReadBytes(work));
}

TEST_F(BackupTest, FailingCopyAsksAbortRetryIgnore) {
    const std::string work = dir_.File("GONE.MDB");  // no such file
    struct Case {
        std::vector<ui::Answer> Answers;
        bool Result;
    };
    const std::vector<Case> cases = {
        {{ui::kAbort}, false},
        {{ui::kIgnore}, true},
        {{ui::kRetry, ui::kAbort}, false},
    };
    for (const Case& c : cases) {
        test::HookedUi ui;
        for (ui::Answer a : c.Answers) ui.Answer(a);
        std::string backup;
        EXPECT_EQ(BackupWorkDatabase(work, backup), c.Result);
        EXPECT_EQ(backup, dir_.File("GONE.MD~"));  // filled before the copy, kept after
        EXPECT_FALSE(Exists(backup));
        ASSERT_EQ(ui.Messages.size(), c.Answers.size());
        EXPECT_EQ(ui.Messages[0].ButtonSet, ui::Buttons::AbortRetryIgnore);
        EXPECT_EQ(ui.Messages[0].IconKind, ui::Icon::Critical);
        EXPECT_EQ(ui.Messages[0].DefaultButton, 2);
        EXPECT_EQ(ui.Messages[0].Text.rfind("Ошибка 53:\n\n", 0), 0u) << ui.Messages[0].Text;
    }
}

// A folder the user may not write: the reason given is the permission, not
// a missing path.
TEST_F(BackupTest, FolderThatCannotBeWrittenIsAPermissionError) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop the superuser";
    MakePair("table T\n field ID long\n row 1\n", "table T\n field ID long\n");
    std::filesystem::permissions(
        dir_.Path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    test::HookedUi ui;
    ui.Answer(ui::kAbort);
    std::string backup;
    const bool result = BackupWorkDatabase(work_, backup);
    std::filesystem::permissions(dir_.Path(), std::filesystem::perms::owner_all);
    EXPECT_FALSE(result);
    ASSERT_EQ(ui.Messages.size(), 1u);
    EXPECT_EQ(ui.Messages[0].Text.rfind("Ошибка 70:\n\n", 0), 0u) << ui.Messages[0].Text;
}

class CreateTest : public RunTest {};

// Whatever stands under the working name (a hidden file the name search
// passes over, a link, a folder) is never replaced by the template.
TEST_F(CreateTest, NeverOverwritesAnExistingName) {
    const std::string templateName = dir_.File("SMP_KRX.MDB");
    WriteBytes(templateName, "template bytes");
    const std::string hidden = dir_.File(".krx.mdb");
    WriteBytes(hidden, "the user's data");
    const std::string link = dir_.File("LINK.MDB");
    std::filesystem::create_symlink(dir_.File("nowhere"), link);
    for (const std::string& work : {hidden, link}) {
        test::HookedUi ui;
        ui.Answer(ui::kNo);
        EXPECT_FALSE(CreateWorkDatabase(work, templateName)) << work;
        ASSERT_EQ(ui.Messages.size(), 1u) << work;
        EXPECT_EQ(ui.Messages[0].Text.rfind("Ошибка 58 при копировании файла ", 0), 0u)
            << ui.Messages[0].Text;
    }
    EXPECT_EQ(ReadBytes(hidden), "the user's data");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_FALSE(Exists(dir_.File("nowhere")));
}

TEST_F(CreateTest, CopiesTheTemplateToTheWorkingName) {
    const std::string templateName = dir_.File("SMP_KRX.MDB");
    const std::string work = dir_.File("KRX.MDB");
    WriteBytes(templateName, "template bytes");
    EXPECT_TRUE(CreateWorkDatabase(work, templateName));
    EXPECT_EQ(ReadBytes(work), "template bytes");
    EXPECT_EQ(ui_.Icons, std::vector<int32_t>{102});
    EXPECT_EQ(ui_.Titles, std::vector<std::string>{"Создание базы данных  " + work});
    EXPECT_TRUE(ui_.Messages.empty());
}

// A template installed read-only (from a disc, a read-only share) makes a
// working database its owner can write; the other bits stay the template's.
TEST_F(CreateTest, AReadOnlyTemplateMakesAWritableWorkingDatabase) {
    const std::string templateName = dir_.File("SMP_KRX.MDB");
    const std::string work = dir_.File("KRX.MDB");
    WriteBytes(templateName, "template bytes");
    std::filesystem::permissions(
        templateName, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    EXPECT_TRUE(CreateWorkDatabase(work, templateName));
    EXPECT_EQ(std::filesystem::status(work).permissions(), std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::owner_write |
                                                               std::filesystem::perms::group_read);
    EXPECT_TRUE(ui_.Messages.empty());
}

// A damaged template (a bad download) would become a working database that
// every later update refuses: none is made of it.
TEST_F(CreateTest, ADamagedTemplateMakesNoWorkingDatabase) {
    const std::string templateName = dir_.File("SMP_KRX.MDB");
    const std::string work = dir_.File("KRX.MDB");
    WriteBytes(templateName, "");
    RawSql(templateName,
           "CREATE TABLE t(a, b); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
           "FROM n WHERE i < 3000) INSERT INTO t SELECT i, 'запись ' || i FROM n");
    std::string bytes = ReadBytes(templateName);
    ASSERT_GT(bytes.size(), 8u * 4096);
    bytes.replace(4 * 4096, 4096, std::string(4096, '\x55'));
    WriteBytes(templateName, bytes);
    ui_.Answer(ui::kNo);
    EXPECT_FALSE(CreateWorkDatabase(work, templateName));
    ASSERT_EQ(ui_.Messages.size(), 1u);
    EXPECT_NE(ui_.Messages[0].Text.find("поврежден"), std::string::npos) << ui_.Messages[0].Text;
    EXPECT_FALSE(Exists(work));
}

TEST_F(CreateTest, MissingFolderAsksToRepeatTheCopy) {
    const std::string templateName = dir_.File("SMP_KRX.MDB");
    const std::string work = dir_.File("NO_SUCH_FOLDER/KRX.MDB");
    WriteBytes(templateName, "template bytes");
    ui_.Answer(ui::kYes).Answer(ui::kNo);
    EXPECT_FALSE(CreateWorkDatabase(work, templateName));

    ASSERT_EQ(ui_.Messages.size(), 2u);
    const ui::MessageBoxRequest& asked = ui_.Messages[0];
    EXPECT_EQ(asked.ButtonSet, ui::Buttons::YesNo);
    EXPECT_EQ(asked.IconKind, ui::Icon::Critical);
    const std::string head = "Ошибка 76 при копировании файла " + templateName + ": \n\n";
    EXPECT_EQ(asked.Text.rfind(head, 0), 0u) << asked.Text;
    // The run time's own description of the error, not a fixed text.
    EXPECT_EQ(asked.Text, head + StandardDescription(kPathNotFound) + ": " + work +
                              "\n\nПовторить копирование?");
    EXPECT_EQ(ui_.Messages[1].Text, asked.Text);
    EXPECT_FALSE(Exists(work));
}

}  // namespace
}  // namespace su::run
