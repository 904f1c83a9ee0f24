// The engine format check (the INI switch, the format codes) and the transfer
// of all data into a new database that takes the working database's place.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/ObjectHelpers.h"
#include "db/ServiceUtilities.h"
#include "run/DatabaseOperations.h"
#include "tests/run/RunTestSupport.h"

namespace su::run {
namespace {

using Rows = std::vector<std::string>;
using test::Exists;
using test::ReadBytes;
using test::RunTest;

class EngineVersionTest : public RunTest {
  protected:
    std::string Make(const std::string& name, int32_t format, const std::string& tables = "") {
        const std::string file = dir_.File(name);
        test::BuildDatabase(file, "format " + std::to_string(format) + "\n" + tables);
        return file;
    }
};

TEST_F(EngineVersionTest, FormatCodesFollowTheVersionText) {
    for (int32_t code : {1, 8, 16, 32, 64}) {
        const std::string file = Make("F" + std::to_string(code) + ".MDB", code);
        EXPECT_EQ(GetFormatVersion(file), code);
    }
    ui_.Answer(ui::kOK);
    EXPECT_EQ(GetFormatVersion(dir_.File("MISSING.MDB")), 0);
    ASSERT_EQ(ui_.Messages.size(), 1u);
    EXPECT_EQ(ui_.Messages[0].Text, "Файл " + dir_.File("MISSING.MDB") + " не найден");
}

TEST_F(EngineVersionTest, OnlyTheSwitchOneTurnsTheCheckOn) {
    const std::string work = Make("KRX.MDB", 32);
    const std::string templateName = Make("SMP_KRX.MDB", 64);
    const std::string same = Make("SMP_SAME.MDB", 32);
    struct Case {
        std::string Ini;  // empty: no INI file at all
        std::string Template;
        bool Older;
    };
    const std::vector<Case> cases = {
        {"", templateName, false},
        {"[PARAMETERS KRX]\nCheckDBEngineVersion=1\n", templateName, true},
        {"[parameters krx]\ncheckdbengineversion=1\n", templateName, true},
        {"[PARAMETERS KRX]\nCheckDBEngineVersion=1\n", same, false},
        {"[PARAMETERS KRX]\nCheckDBEngineVersion=yes\n", templateName, false},
        {"[PARAMETERS KRX]\nCheckDBEngineVersion=0\n", templateName, false},
        {"[PARAMETERS KRX]\nCheckDBEngineVersion=\n", templateName, false},
        {"[PARAMETERS OTHER]\nCheckDBEngineVersion=1\n", templateName, false},
    };
    for (const Case& c : cases) {
        if (c.Ini.empty())
            std::filesystem::remove(dir_.Path() / "ini" / "TARVIS.INI");
        else
            WriteIni(c.Ini);
        int32_t templateFormat = -5;
        EXPECT_EQ(CheckEngineVersion(work, c.Template, templateFormat), c.Older) << c.Ini;
        // The template's code comes back whether the check is on or not.
        EXPECT_EQ(templateFormat, c.Template == same ? 32 : 64) << c.Ini;
    }
    EXPECT_TRUE(ui_.Messages.empty());
}

TEST_F(EngineVersionTest, WorkingDatabaseThatCannotBeOpenedCountsAsOlder) {
    const std::string templateName = Make("SMP_KRX.MDB", 16);
    WriteIni("[PARAMETERS KRX]\nCheckDBEngineVersion=1\n");
    ui_.Answer(ui::kOK);
    int32_t templateFormat = 0;
    EXPECT_TRUE(CheckEngineVersion(dir_.File("KRX.MDB"), templateName, templateFormat));
    EXPECT_EQ(templateFormat, 16);
    EXPECT_EQ(ui_.MessageTexts(), Rows{"Файл " + dir_.File("KRX.MDB") + " не найден"});
}

TEST_F(EngineVersionTest, TransferKeepsDataAndSkipsEngineTables) {
    const std::string work = Make("KRX.MDB", 32,
                                  "table Customers\n field ID long\n field Name text(20)\n"
                                  "  row 1 Анна\n  row 2 Bob\n"
                                  "table MSYSDATA\n field X long\n row 5\n"
                                  "table MSY\n field X long\n row 6\n");
    test::WriteBytes(dir_.File("~NEW.MDB"), "leftover of an earlier transfer");

    int32_t format = 0;
    EXPECT_TRUE(TransferToNewDatabase(work, format));
    EXPECT_EQ(format, 32);  // the working database's own format, handed back
    EXPECT_FALSE(Exists(dir_.File("~NEW.MDB")));
    EXPECT_FALSE(Exists(dir_.File("~NEW.LDB")));

    db::Database db = db::DBEngine::OpenDatabase(work, true, true);
    EXPECT_EQ(db.Version(), "3.0");
    EXPECT_EQ(test::TableRows(db, "Customers", "ID, Name", "ID"), (Rows{"1|Анна", "2|Bob"}));
    EXPECT_FALSE(db::TableExists("MSYSDATA", db));
    EXPECT_EQ(test::TableRows(db, "MSY", "X"), Rows{"6"});  // three letters are never skipped
    EXPECT_TRUE(ui_.Messages.empty());
}

TEST_F(EngineVersionTest, TransferThatCannotReplaceAReadOnlyFileLeavesNoCopy) {
    const std::string work = Make("KRX.MDB", 32, "table T\n field ID long\n  row 1\n");
    std::filesystem::permissions(work, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    int32_t format = 0;
    EXPECT_THROW(TransferToNewDatabase(work, format), EngineError);
    EXPECT_FALSE(Exists(dir_.File("~NEW.MDB")));
    EXPECT_FALSE(Exists(dir_.File("~NEW.LDB")));
    db::Database db = db::DBEngine::OpenDatabase(work, false, true);
    EXPECT_EQ(db.Version(), "3.0");
}

TEST_F(EngineVersionTest, TransferCreatesTheRequestedFormat) {
    const std::string work = Make("KRX.MDB", 32, "table T\n field ID long\n row 1\n");
    int32_t format = 64;
    ASSERT_TRUE(TransferToNewDatabase(work, format));
    EXPECT_EQ(format, 64);
    db::Database db = db::DBEngine::OpenDatabase(work, true, true);
    EXPECT_EQ(db.Version(), "4.0");
    EXPECT_EQ(test::TableRows(db, "T", "ID"), Rows{"1"});
}

// An ordinary SQLite file's own triggers go with its tables into the new
// database, and still fire there.
TEST_F(EngineVersionTest, TransferKeepsTheFilesOwnTriggers) {
    const std::string work = dir_.File("KRX.MDB");
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(work.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw,
                           "CREATE TABLE T(id INTEGER PRIMARY KEY, n TEXT); CREATE TABLE L(m TEXT);"
                           "CREATE TRIGGER t_ins AFTER INSERT ON T BEGIN INSERT INTO L "
                           "VALUES(new.n); END; INSERT INTO T VALUES(1, 'а');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
    int32_t format = 0;
    ASSERT_TRUE(TransferToNewDatabase(work, format));
    db::Database db = db::DBEngine::OpenDatabase(work, false, false);
    db.Execute("INSERT INTO T VALUES (2, 'б')", db::dbFailOnError);
    EXPECT_EQ(test::TableRows(db, "L", "m", "m"), (Rows{"а", "б"}));
    db.Close();
    EXPECT_TRUE(ui_.Messages.empty());
}

TEST_F(EngineVersionTest, TransferWorksInAFolderWhoseNameHasAQuote) {
    std::filesystem::create_directory(dir_.Path() / "a\"b");
    const std::string work = (dir_.Path() / "a\"b" / "KRX.MDB").string();
    test::BuildDatabase(work, "table T\n field ID long\n row 1\n");
    int32_t format = 0;
    ASSERT_TRUE(TransferToNewDatabase(work, format));
    db::Database db = db::DBEngine::OpenDatabase(work, true, true);
    EXPECT_EQ(test::TableRows(db, "T", "ID"), Rows{"1"});
    EXPECT_TRUE(ui_.Messages.empty());
}

TEST_F(EngineVersionTest, TableThatDoesNotArriveAsksWhetherToGoOn) {
    const std::string work = Make("KRX.MDB", 64, "table Good\n field ID long\n row 1\n");
    // Another program left a table whose name the copy statement cannot quote.
    test::RawSql(work,
                 "CREATE TABLE \"Bad]Name\" (ID INTEGER); INSERT INTO \"Bad]Name\" VALUES (1);");
    const std::string before = ReadBytes(work);

    // Ignore the failed statement, then No to going on: nothing replaced.
    ui_.Answer(ui::kIgnore).Answer(ui::kNo);
    int32_t format = 0;
    EXPECT_FALSE(TransferToNewDatabase(work, format));
    ASSERT_EQ(ui_.Messages.size(), 2u);
    EXPECT_EQ(ui_.Messages[0].ButtonSet, ui::Buttons::AbortRetryIgnore);
    EXPECT_EQ(ui_.Messages[1].Text,
              "Ошибка при переносе данных из таблицы Bad]Name.\r\nПродолжать обработку ?");
    EXPECT_EQ(ui_.Messages[1].ButtonSet, ui::Buttons::YesNo);
    EXPECT_EQ(ui_.Messages[1].IconKind, ui::Icon::Question);
    EXPECT_EQ(ReadBytes(work), before);
    EXPECT_TRUE(Exists(dir_.File("~NEW.MDB")));

    // Abort gives the transfer up at once.
    ui_.Messages.clear();
    ui_.Answer(ui::kAbort);
    EXPECT_FALSE(TransferToNewDatabase(work, format));
    EXPECT_EQ(ui_.Messages.size(), 1u);
    EXPECT_EQ(ReadBytes(work), before);
}

}  // namespace
}  // namespace su::run
