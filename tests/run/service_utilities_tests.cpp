// Opening with diagnostics (missing file, missing folder, not a database, a
// file held by another process with Retry and Cancel), the quoted names of
// error descriptions, and the reopening of both databases.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/ObjectHelpers.h"
#include "db/ServiceUtilities.h"
#include "tests/run/RunTestSupport.h"
#include "util/RunSettings.h"

namespace su::db {
namespace {

using test::RunTest;

struct QuotedCase {
    std::string Text;
    std::string Keyword;
    std::string Expected;
};

TEST(QuotedNameAfter, ReadsTheNameQuotedAfterTheKeyword) {
    const std::string lock =
        "Could not use 'K.MDB'; file already in use by user 'Admin' on "
        "machine 'PC-7'.";
    const std::vector<QuotedCase> cases = {
        {lock, "user", "Admin"},
        {lock, "machine", "PC-7"},
        {lock, "USER", "Admin"},                                 // any letter case
        {"related record in table 'Orders", "table", "Orders"},  // never closed
        {"table '  Orders  ' needs", "table", "Orders"},         // blanks trimmed
        {"table Orders", "table", ""},                           // no quote after it
        {"'Orders' is a table", "table", ""},                    // quote only before it
        {"nothing here", "user", ""},
        {"", "user", ""},
    };
    for (const QuotedCase& c : cases)
        EXPECT_EQ(QuotedNameAfter(c.Text, c.Keyword), c.Expected) << c.Text << " / " << c.Keyword;
    EXPECT_EQ(NameInErrorText(EngineError(kTableLocked, lock), "machine"), "PC-7");
}

class OpenDatabaseCheckedTest : public RunTest {};

TEST_F(OpenDatabaseCheckedTest, RefusalsAreExplainedAndGiveNothing) {
    test::WriteBytes(dir_.File("TEXT.MDB"), "this is a plain text file, not a database\n");
    struct Case {
        std::string Name;
        std::string Message;
    };
    const std::vector<Case> cases = {
        {dir_.File("MISSING.MDB"), "Файл " + dir_.File("MISSING.MDB") + " не найден"},
        {dir_.File("NO_FOLDER/K.MDB"), "Файл " + dir_.File("NO_FOLDER/K.MDB") + " не найден"},
        {dir_.File("TEXT.MDB"),
         "Файл " + dir_.File("TEXT.MDB") + " не является базой данных либо поврежден"},
    };
    for (const Case& c : cases) {
        ui_.Answer(ui::kOK);
        EXPECT_TRUE(OpenDatabaseChecked(c.Name, false, true).IsNothing()) << c.Name;
        ASSERT_FALSE(ui_.Messages.empty());
        EXPECT_EQ(ui_.Messages.back().Text, c.Message);
        EXPECT_EQ(ui_.Messages.back().ButtonSet, ui::Buttons::OK);
        EXPECT_EQ(ui_.Messages.back().IconKind, ui::Icon::Exclamation);
    }
    EXPECT_EQ(ui_.Messages.size(), cases.size());
}

TEST_F(OpenDatabaseCheckedTest, FileHeldByAnotherProcessAsksRetryOrCancel) {
    const std::string name = dir_.File("HELD.MDB");
    test::BuildDatabase(name, "table T\n field ID long\n row 1\n");
    test::HookedUi ui;
    test::LockHolder holder(name);

    // Cancel gives nothing; Retry while still held asks again.
    ui.Answer(ui::kRetry).Answer(ui::kCancel);
    EXPECT_TRUE(OpenDatabaseChecked(name, true, false).IsNothing());
    ASSERT_EQ(ui.Messages.size(), 2u);
    const ui::MessageBoxRequest& asked = ui.Messages[0];
    EXPECT_EQ(asked.ButtonSet, ui::Buttons::RetryCancel);
    EXPECT_EQ(asked.IconKind, ui::Icon::Exclamation);
    const std::string head = "Файл базы данных " + name + " заблокирован пользователем '";
    const std::string tail = "'.\n\nПопытайтесь освободить файл и повторите операцию";
    EXPECT_EQ(asked.Text.rfind(head, 0), 0u) << asked.Text;
    ASSERT_GE(asked.Text.size(), tail.size());
    EXPECT_EQ(asked.Text.substr(asked.Text.size() - tail.size()), tail);
    EXPECT_NE(asked.Text.find("' на машине '"), std::string::npos);

    // Retry once the other process has let the file go opens it.
    ui.BeforeAnswer = [&](const ui::MessageBoxRequest&) { holder.Release(); };
    ui.Answer(ui::kRetry);
    Database db = OpenDatabaseChecked(name, true, false);
    ASSERT_FALSE(db.IsNothing());
    EXPECT_EQ(ui.Messages.size(), 3u);
    EXPECT_EQ(test::TableRows(db, "T"), std::vector<std::string>{"1"});
}

TEST_F(OpenDatabaseCheckedTest, ReopenDatabasesReplacesBothFromTheSettings) {
    MakePair("table W\n field ID long\n", "table T\n field ID long\n");
    Database working = OpenDatabaseChecked(work_, true, false);
    Database templateDb = OpenDatabaseChecked(template_, true, true);
    Database oldWorking = working;
    Database oldTemplate = templateDb;

    ReopenDatabases(working, templateDb);

    EXPECT_FALSE(IsObjectOpen(oldWorking));
    EXPECT_FALSE(IsObjectOpen(oldTemplate));
    ASSERT_TRUE(IsObjectOpen(working));
    ASSERT_TRUE(IsObjectOpen(templateDb));
    EXPECT_TRUE(TableExists("W", working));
    EXPECT_TRUE(TableExists("T", templateDb));
    // The template came back read-only: a change to it is refused.
    EXPECT_THROW(Database(templateDb).Execute("DELETE FROM [T]"), EngineError);
    EXPECT_TRUE(ui_.Messages.empty());
}

// A reopening between two tables is as a closing and an opening whatever the
// connection went through: after writes no journal stays beside the file, a
// recordset of the old handle is closed, a file put in the name's place or
// made read-only meanwhile is what the new handle sees.
TEST_F(OpenDatabaseCheckedTest, ReopeningShowsTheFileAsAnOpeningWould) {
    namespace fs = std::filesystem;
    MakePair("table W\n field ID long\n row 1\n", "table T\n field ID long\n");
    Database working = OpenDatabaseChecked(work_, true, false);
    Database templateDb = OpenDatabaseChecked(template_, true, true);

    ReopenDatabases(working, templateDb);  // nothing done in between
    working.Execute("INSERT INTO [W] (ID) VALUES (2)", dbFailOnError);
    ReopenDatabases(working, templateDb);
    EXPECT_FALSE(fs::exists(work_ + "-journal"));
    EXPECT_EQ(test::TableRows(working, "W"), (std::vector<std::string>{"1", "2"}));

    Recordset open = working.OpenRecordset("W");
    ReopenDatabases(working, templateDb);
    EXPECT_THROW((void)open.Eof(), EngineError);
    EXPECT_EQ(test::TableRows(working, "W"), (std::vector<std::string>{"1", "2"}));

    // Another file renamed into the working database's place.
    const std::string other = dir_.File("OTHER.MDB");
    fs::copy_file(template_, other);
    fs::rename(other, work_);
    ReopenDatabases(working, templateDb);
    EXPECT_TRUE(TableExists("T", working));
    EXPECT_FALSE(TableExists("W", working));

    fs::permissions(work_,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    ReopenDatabases(working, templateDb);
    EXPECT_THROW(working.Execute("INSERT INTO [T] (ID) VALUES (1)", dbFailOnError), EngineError);
    EXPECT_TRUE(ui_.Messages.empty());
}

}  // namespace
}  // namespace su::db
