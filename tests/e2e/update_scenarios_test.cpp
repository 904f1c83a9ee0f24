// The update as a user runs it: the real executable in the console, answers
// on its standard input, over the sample product's three older releases.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "db/Engine.h"
#include "tests/e2e/E2eSupport.h"
#include "util/Text.h"

namespace su::e2e {
namespace {

using namespace std::chrono_literals;

// The sample's own TARVIS.INI (ALARM and UPDATE entries, version check on).
// A copy of one release's working database in a folder of its own.
std::string CopyRelease(const Folder& folder, const std::string& release) {
    const fs::path target = folder.Path() / "KRX.MDB";
    fs::copy_file(SampleFolder() / release / "KRX.MDB", target);
    return target.string();
}

void ExpectTemplateStructure(const std::string& work) {
    EXPECT_EQ(DescribeComparable(work, TemplateFile()), Describe(TemplateFile()));
}

void ExpectIniStatementsRan(const std::string& work) {
    // UPDATE00 copied the template's Regions and added the missing ones; the
    // copy is gone again. UPDATE01 set the release.
    EXPECT_EQ(CountRecords(work, "Regions"), 20);
    EXPECT_EQ(CountRecords(work, "TmpRegions"), -1);
    EXPECT_EQ(CountRecords(work, "Settings", "Name = 'Version' AND Value = '2.5'"), 1);
}

class ReleaseUpdate : public ::testing::TestWithParam<const char*> {};

// Each older release reaches the template's structure (up to the queries
// that only it had, which the update leaves alone) and keeps every record
// that the new keys and relations do not refuse, with its values converted.
// A second run finds nothing left to do.
TEST_P(ReleaseUpdate, ReachesTheTemplateAndKeepsTheData) {
    Folder folder;
    const std::string work = CopyRelease(folder, GetParam());
    const Snapshot before = ReadSnapshot(work, TemplateFile());

    const Finished run = RunProgram(UpdateArguments(work, TemplateFile()), "", SampleIni());
    ASSERT_EQ(run.Status, kReleaseUpdateStatus) << run.Output;
    // The summary is the one box: no question comes before it.
    EXPECT_EQ(run.Output.find("Выбрано:"), run.Output.find("Выбрано: ОК (1)"))
        << "no question expected:\n"
        << run.Output;
    EXPECT_NE(run.Output.find("обновлена не до конца"), std::string::npos) << run.Output;

    ExpectTemplateStructure(work);
    EXPECT_EQ(IntegrityReport(work), "ok");
    const Snapshot after = ReadSnapshot(work, TemplateFile());
    EXPECT_EQ(CheckRecords(before, after, TemplateFile(), true), "");
    ExpectIniStatementsRan(work);

    // The backup is the release as it was.
    const std::string backup = folder.File("KRX.MD~");
    ASSERT_TRUE(fs::exists(backup));
    EXPECT_EQ(CheckRecords(before, ReadSnapshot(backup, TemplateFile()), TemplateFile(), false),
              "");
    EXPECT_EQ(CountRecords(backup, "Clients"),
              CountRecords(SampleFolder() / GetParam() / "KRX.MDB", "Clients"));

    // Nothing is left behind, and a second run changes nothing.
    for (const char* leftover : {"~COMPACT.MDB", "~NEW.MDB", "KRX.LDB", "~COMPACT.LDB"})
        EXPECT_FALSE(fs::exists(folder.Path() / leftover)) << leftover;
    const Finished again = RunProgram(UpdateArguments(work, TemplateFile()), "", SampleIni());
    ASSERT_EQ(again.Status, 0) << again.Output;
    ExpectTemplateStructure(work);
    EXPECT_EQ(CheckRecords(after, ReadSnapshot(work, TemplateFile()), TemplateFile(), true), "");
}

INSTANTIATE_TEST_SUITE_P(Sample, ReleaseUpdate, ::testing::Values("V1", "V2", "V3"));

// Release 1.0 is in the engine's format 3.0: with CheckDBEngineVersion=1 its
// data move into a new database of the template's format (method 2); with the
// switch off the format stays and the structure is updated all the same.
TEST(FormatCheck, OlderFormatMovesIntoANewDatabaseOnlyWhenTheIniAsks) {
    const std::string old = Describe((SampleFolder() / "V1" / "KRX.MDB").string());
    ASSERT_EQ(old.rfind("database version=3.0\n", 0), 0u) << old.substr(0, 40);

    Folder on;
    const std::string transferred = CopyRelease(on, "V1");
    ASSERT_EQ(RunProgram(UpdateArguments(transferred, TemplateFile()), "", SampleIni()).Status,
              kReleaseUpdateStatus);
    EXPECT_EQ(Describe(transferred).rfind("database version=4.0\n", 0), 0u);

    Folder off;
    const std::string kept = CopyRelease(off, "V1");
    std::ofstream(off.File("TARVIS.INI")) << "[PARAMETERS KRX]\r\nCheckDBEngineVersion=0\r\n";
    ASSERT_EQ(
        RunProgram(UpdateArguments(kept, TemplateFile()), "", {{"SU_INI_DIR", off.Path().string()}})
            .Status,
        kReleaseUpdateStatus);
    const std::string described = DescribeComparable(kept, TemplateFile());
    EXPECT_EQ(described.rfind("database version=3.0\n", 0), 0u);
    std::string expected = Describe(TemplateFile());
    expected.replace(0, expected.find('\n'), "database version=3.0");
    EXPECT_EQ(described, expected);
}

// Method 2 chosen in the preface dialog at a terminal: all data move into a
// new database, then the structure is updated; the summary box is answered.
TEST(Transfer, MethodTwoFromThePrefaceDialog) {
    Folder folder;
    const std::string work = CopyRelease(folder, "V3");
    const Snapshot before = ReadSnapshot(work, TemplateFile());
    Child child({"--console", "--work", work, "--template", TemplateFile()}, SampleIni(), true);
    ASSERT_TRUE(child.WaitFor("способ 2", 20s)) << child.Output();
    ASSERT_TRUE(child.WaitFor("> ", 5s)) << child.Output();
    const size_t mark = child.Output().size();
    child.Write("5\r");
    ASSERT_TRUE(
        child.WaitFor("[x] Восстанавливать рабочую базу перед обновлением - способ 2", 10s, mark))
        << child.Output();
    child.Write("\r");
    ASSERT_TRUE(child.WaitFor("Обновление структуры рабочей базы завершено.", 120s))
        << child.Output();
    child.Write("\r");
    const Finished f = child.Wait();
    EXPECT_EQ(f.Status, kReleaseUpdateStatus) << f.Output;
    EXPECT_NE(f.Output.find("Перенос данных в нов"), std::string::npos) << f.Output;
    ExpectTemplateStructure(work);
    EXPECT_EQ(CheckRecords(before, ReadSnapshot(work, TemplateFile()), TemplateFile(), true), "");
}

// A working database that does not exist is created as a copy of the template.
TEST(Creation, MissingWorkingDatabaseIsCreatedFromTheTemplate) {
    Folder folder;
    const std::string work = folder.File("NEW.MDB");
    const Finished run = RunProgram(UpdateArguments(work, TemplateFile()), "", SampleIni());
    ASSERT_EQ(run.Status, 0) << run.Output;
    EXPECT_NE(run.Output.find("Создание базы данных  " + work), std::string::npos)
        << run.Output;
    EXPECT_EQ(Describe(work), Describe(TemplateFile()));
    EXPECT_EQ(CountRecords(work, "Regions"), 20);
    EXPECT_EQ(IntegrityReport(work), "ok");
}

// A working database with a damaged page: the repair before the update
// copies what can be read, and the update goes through on the repaired file.
TEST(Damage, DamagedWorkingDatabaseIsRepairedAndUpdated) {
    Folder folder;
    const std::string work = CopyRelease(folder, "V3");
    const long clients = CountRecords(work, "Clients");
    // Overwrite one page of an index b-tree (the records stay readable).
    const Finished page = [&] {
        Child q({"-readonly", work,
                 "SELECT rootpage FROM sqlite_master WHERE type = 'index' AND "
                 "tbl_name = 'OrderItems' ORDER BY rootpage DESC LIMIT 1;"},
                {}, false, "sqlite3");
        q.CloseInput();
        return q.Wait();
    }();
    ASSERT_EQ(page.Status, 0) << page.Output;
    const long pageNumber = std::stol(page.Output);
    {
        std::fstream file(work, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp((pageNumber - 1) * 4096 + 100);
        const std::string garbage(2000, '\x5a');
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    ASSERT_NE(IntegrityReport(work), "ok");

    const Finished run = RunProgram(UpdateArguments(work, TemplateFile()), "", SampleIni());
    EXPECT_EQ(run.Status, kReleaseUpdateStatus) << run.Output;
    EXPECT_EQ(IntegrityReport(work), "ok");
    ExpectTemplateStructure(work);
    EXPECT_EQ(CountRecords(work, "Clients"), clients);
}

// A working database held by another process: the lock message names the
// holder; Retry after the holder let it go continues the run.
TEST(Lock, HeldDatabaseGivesTheLockMessageThenRetryGoesOn) {
    Folder folder;
    const std::string work = CopyRelease(folder, "V3");
    db::Database holder = db::DBEngine::OpenDatabase(work, true, false);

    Child child(UpdateArguments(work, TemplateFile()), SampleIni());
    ASSERT_TRUE(child.WaitFor("Попытайтесь освободить файл и повторите операцию", 30s))
        << child.Output();
    EXPECT_NE(child.Output().find("Файл базы данных " + work +
                                  " заблокирован пользователем '"),
              std::string::npos)
        << child.Output();
    holder.Close();
    child.Write("4\n");  // Retry
    child.CloseInput();
    const Finished f = child.Wait();
    EXPECT_EQ(f.Status, kReleaseUpdateStatus) << f.Output;
    ExpectTemplateStructure(work);
}

// Ctrl+C in the middle of the tables: Yes to "Прервать обновление?" stops the
// run as incomplete; the working database opens, lost no record, and a second
// run completes the update.
TEST(Abort, InterruptedRunLeavesAWorkingDatabaseThatASecondRunCompletes) {
    Folder folder;
    const std::string work = CopyRelease(folder, "V1");
    const Snapshot before = ReadSnapshot(work, TemplateFile());

    Child child(UpdateArguments(work, TemplateFile()), SampleIni());
    ASSERT_TRUE(child.WaitFor("Обновляются таблицы", 60s)) << child.Output();
    // Without a terminal nobody could answer the question: Ctrl+C is its Yes;
    // the summary's OK is taken at the end of input.
    child.Signal(SIGINT);
    child.CloseInput();
    const Finished f = child.Wait();
    EXPECT_EQ(f.Status, 1) << f.Output;
    EXPECT_NE(f.Output.find("обновлена не до конца."), std::string::npos) << f.Output;

    EXPECT_EQ(IntegrityReport(work), "ok");
    EXPECT_EQ(CheckRecords(before, ReadSnapshot(work, TemplateFile()), TemplateFile(), false), "");

    const Finished second = RunProgram(UpdateArguments(work, TemplateFile()), "", SampleIni());
    EXPECT_EQ(second.Status, kReleaseUpdateStatus) << second.Output;
    ExpectTemplateStructure(work);
    // The second run starts from what the first left: its own older copy.
    EXPECT_EQ(CheckRecords(before, ReadSnapshot(work, TemplateFile()), TemplateFile(), true), "");
}

// A run killed while a field was being replaced, after the old field was
// deleted and before the replacement took its name: the replacement holds the
// only copy of the values, and the next run keeps them.
TEST(Kill, ReplacementCutOffBeforeItsRenameKeepsTheValues) {
    Folder folder;
    const std::string work = CopyRelease(folder, "V2");
    const Snapshot before = ReadSnapshot(work, TemplateFile());
    {
        db::Database d = db::DBEngine::OpenDatabase(work, true, false);
        db::TableDef clients = d.TableDefs()["Clients"];
        clients.Fields().Append(clients.CreateField("~NEW~Discount", db::dbSingle, 4));
        // SQLite's CAST reads the leading number, as the numeric rule does here.
        d.Execute("UPDATE [Clients] SET [~NEW~Discount] = CAST([Discount] AS REAL)");
        clients.Fields().Delete("Discount");
        d.Close();
    }
    const Finished run = RunProgram(UpdateArguments(work, TemplateFile()), "", SampleIni());
    ASSERT_EQ(run.Status, kReleaseUpdateStatus) << run.Output;
    ExpectTemplateStructure(work);
    EXPECT_EQ(CheckRecords(before, ReadSnapshot(work, TemplateFile()), TemplateFile(), true), "");
}

// A run killed while a new table held only its placeholder field: the next
// run cannot delete a table's only field in stage 1, and completes the table
// in stage 2.
TEST(Kill, TableCutOffInItsCreationIsCompletedByTheNextRun) {
    Folder folder;
    const std::string work = CopyRelease(folder, "V3");
    {
        db::Database d = db::DBEngine::OpenDatabase(work, true, false);
        db::TableDef barcodes = d.CreateTableDef("Barcodes");
        barcodes.Fields().Append(barcodes.CreateField("~NEW~", db::dbInteger));
        d.TableDefs().Append(barcodes);
        d.Close();
    }
    const Finished run = RunProgram(UpdateArguments(work, TemplateFile()), "", SampleIni());
    ASSERT_EQ(run.Status, kReleaseUpdateStatus) << run.Output;
    ExpectTemplateStructure(work);
}

}  // namespace
}  // namespace su::e2e
