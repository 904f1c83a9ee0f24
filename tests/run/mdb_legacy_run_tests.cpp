// The update run with a legacy Jet file on either side, on the Jet 3 sample
// Debian ships with fp-units-db: a Jet working database is moved into the
// engine's format (the original kept as the backup copy) and then updated in
// the same unattended run; an engine working database is updated from a Jet
// template.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "db/ObjectHelpers.h"
#include "db/mdb/JetFile.h"
#include "run/DatabaseOperations.h"
#include "tests/run/RunTestSupport.h"
#include "util/RunSettings.h"
#include "util/Text.h"

namespace su::run {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::string>;
using test::ReadBytes;
using test::TableRows;

const char* const kSample = "/usr/share/doc/fp-units-db/3.2.2/examples/odbc/testodbc.mdb.gz";

const Rows kSampleRows = {
    "1|Michael Van Canneyt|Michael@tfdec1.fys.kuleuven.ac.be",
    "2|Florian Klaempfl|ba2395@fen.baynet.de",
    "3|Carl-Eric Codere|codc01@gel.usherb.ca",
    "4|Daniel Mantione|d.s.p.mantione@twi.tudelft.nl",
    "5|Pierre Muller|muller@europe.u-strasbg.fr",
    "6|Jonas Maebe|jmaebe@mail.dma.be",
    "7|Peter Vreman|pfv@worldonline.nl",
    "8|Gerry Dubois|gerry@webworks.ml.org",
};

// KRX.MDB and its template SMP_KRX.MDB in the test's folder, and an
// unattended run: backup and repair on, no refresh asked for.
class UnattendedRunTest : public test::RunTest {
  protected:
    void Unattended() {
        work_ = dir_.File("KRX.MDB");
        template_ = dir_.File("SMP_KRX.MDB");
        Settings().WorkName = work_;
        Settings().TemplateName = template_;
        Settings().IsAuto = true;
        Settings().IsBackup = true;
        Settings().IsRepair = true;
        Settings().IsRefresh = false;
        Settings().IsComplete = true;
    }
};

class LegacyRunTest : public UnattendedRunTest {
  protected:
    void SetUp() override {
        if (!fs::exists(kSample)) GTEST_SKIP() << "the sample Jet file is not installed";
        Unattended();
    }
    // The sample unpacked under the given name; false when gzip cannot.
    static bool Unpack(const std::string& name) {
        const std::string command =
            std::string("gzip -dc '") + kSample + "' > '" + name + "' 2>/dev/null";
        return std::system(command.c_str()) == 0;
    }
    bool Run() { return UpdateDatabase(work_, template_, backup_); }
    bool HasDetail(const std::string& text) const {
        return std::find(ui_.Details.begin(), ui_.Details.end(), text) != ui_.Details.end();
    }

    std::string backup_;
};

TEST_F(LegacyRunTest, JetWorkingDatabaseIsTransferredThenUpdated) {
    if (!Unpack(work_)) GTEST_SKIP() << "gzip could not unpack the sample";
    test::BuildDatabase(template_,
                        "table FPdev\n"
                        "  field id long required\n"
                        "  field UserName text(100)\n"
                        "  field InstEmail text(255)\n"
                        "  field Joined date\n"
                        "  index PrimaryKey primary unique required on id\n"
                        "  index ByName on UserName\n"
                        "table Projects\n"
                        "  field Code text(10) required\n"
                        "  field Lead long\n"
                        "relation FPdevProjects FPdev Projects on id=Lead\n"
                        "query Members SELECT UserName FROM FPdev ORDER BY UserName\n");
    const std::string original = ReadBytes(work_);
    // Without a backup asked for, the original is still kept: the transfer
    // replaces a file that nothing could write back.
    Settings().IsBackup = false;

    EXPECT_TRUE(Run());
    EXPECT_TRUE(Settings().IsComplete);
    EXPECT_TRUE(ui_.Messages.empty());
    EXPECT_TRUE(HasDetail("Создается резервная копия базы"));
    EXPECT_TRUE(HasDetail("Корректируется версия базы"));
    EXPECT_EQ(backup_, dir_.File("KRX.MD~"));
    EXPECT_EQ(ReadBytes(backup_), original);
    EXPECT_FALSE(fs::exists(dir_.File("~NEW.MDB")));

    EXPECT_EQ(ReadBytes(work_).substr(0, 15), "SQLite format 3");
    EXPECT_FALSE(db::mdb::IsLegacyJetFile(work_));
    const db::Database db = db::DBEngine::OpenDatabase(work_, true, true);
    EXPECT_EQ(db.Version(), "4.0");
    EXPECT_EQ(TableRows(db, "FPdev", "id, UserName, InstEmail", "id"), kSampleRows);
    const db::TableDef people = db.TableDefs()["FPdev"];
    EXPECT_EQ(test::FieldSummary(people.Fields()["UserName"]), "UserName 10(100) attr=2 pos=1");
    EXPECT_TRUE(db::FieldExists("Joined", people));
    EXPECT_TRUE(db::IndexExists("PrimaryKey", people));
    EXPECT_TRUE(db::IndexExists("ByName", people));
    EXPECT_TRUE(db::TableExists("Projects", db));
    EXPECT_TRUE(db::RelationExists("FPdevProjects", db));
    EXPECT_TRUE(db::QueryDefExists("Members", db));
    EXPECT_EQ(TableRows(db, "Members").front(), "Carl-Eric Codere");
}

TEST_F(LegacyRunTest, BackupAskedForIsTheOneCopyOfTheOriginal) {
    if (!Unpack(work_)) GTEST_SKIP() << "gzip could not unpack the sample";
    test::BuildDatabase(template_, "table FPdev\n  field id long\n  field Extra text(5)\n");
    const std::string original = ReadBytes(work_);

    EXPECT_TRUE(Run());
    EXPECT_TRUE(Settings().IsComplete);
    EXPECT_EQ(std::count(ui_.Details.begin(), ui_.Details.end(), "Создается резервная копия базы"),
              1);
    EXPECT_EQ(ReadBytes(backup_), original);
    const db::Database db = db::DBEngine::OpenDatabase(work_, true, true);
    EXPECT_EQ(TableRows(db, "FPdev", "id, Extra", "id").size(), kSampleRows.size());
}

TEST_F(LegacyRunTest, EngineWorkingDatabaseIsUpdatedFromJetTemplate) {
    if (!Unpack(template_)) GTEST_SKIP() << "gzip could not unpack the sample";
    test::BuildDatabase(work_,
                        "table FPdev\n"
                        "  field id long\n"
                        "  field UserName text(50)\n"
                        "  field Obsolete text(10)\n"
                        "  row 1 Анна x\n"
                        "  row 2 Bob y\n"
                        "table Leftover\n"
                        "  field id long\n");
    const std::string templateBytes = ReadBytes(template_);

    EXPECT_TRUE(Run());
    EXPECT_TRUE(Settings().IsComplete);
    EXPECT_TRUE(ui_.Messages.empty());
    EXPECT_EQ(backup_, dir_.File("KRX.MD~"));
    EXPECT_EQ(ReadBytes(template_), templateBytes);
    EXPECT_FALSE(fs::exists(dir_.File("SMP_KRX.LDB")));

    const db::Database db = db::DBEngine::OpenDatabase(work_, true, true);
    EXPECT_FALSE(db::TableExists("Leftover", db));
    const db::TableDef people = db.TableDefs()["FPdev"];
    EXPECT_EQ(test::FieldNames(people), "id UserName InstEmail");
    EXPECT_EQ(test::FieldSummary(people.Fields()["id"]), "id 4(4) attr=1 pos=0 required");
    EXPECT_EQ(test::FieldSummary(people.Fields()["UserName"]), "UserName 10(255) attr=2 pos=1");
    EXPECT_TRUE(db::IndexExists("PK_FPDEV", people));
    EXPECT_EQ(TableRows(db, "FPdev", "*", "id"), (Rows{"1|Анна|NULL", "2|Bob|NULL"}));
}

// ---- the Jet 4 and ACE files of other makers --------------------------------

std::string Fixture(const std::string& name) {
    return std::string(SU_SOURCE_DIR) + "/tests/fixtures/jet/" + name;
}

std::vector<std::string> LockFiles(const fs::path& folder) {
    std::vector<std::string> locks;
    for (const auto& e : fs::directory_iterator(folder))
        if (EqualsNoCase(e.path().extension().string(), ".LDB"))
            locks.push_back(e.path().filename().string());
    return locks;
}

struct CorpusRun {
    const char* file;
    const char* table;  // the user table it holds
    int64_t records;
    int queries;
};

class CorpusRunTest : public UnattendedRunTest, public ::testing::WithParamInterface<CorpusRun> {
  protected:
    void SetUp() override {
        Unattended();
        fs::copy_file(Fixture(GetParam().file), template_);
    }
    void ExpectTheTemplatesContent() const {
        const db::Database db = db::DBEngine::OpenDatabase(work_, true, true);
        db::TableDef t = db.TableDefs()[GetParam().table];
        EXPECT_EQ(t.OpenRecordset().RecordCount(), GetParam().records);
        EXPECT_EQ(db.QueryDefs().Count(), GetParam().queries);
    }
    std::string backup_;
};

// Created from a Jet template, the working database is one of the engine's
// own format, which the next run updates from the same template in place.
TEST_P(CorpusRunTest, JetTemplateMakesAndUpdatesAnEngineWorkingDatabase) {
    ASSERT_TRUE(CreateWorkDatabase(work_, template_));
    EXPECT_TRUE(ui_.Messages.empty());
    EXPECT_EQ(ReadBytes(work_).substr(0, 16), std::string("SQLite format 3\0", 16));
    EXPECT_FALSE(db::mdb::IsLegacyJetFile(work_));
    EXPECT_FALSE(fs::exists(dir_.File("~NEW.MDB")));
    const std::string templateBytes = ReadBytes(template_);

    EXPECT_TRUE(UpdateDatabase(work_, template_, backup_));
    EXPECT_TRUE(Settings().IsComplete);
    EXPECT_TRUE(ui_.Messages.empty());
    EXPECT_EQ(ReadBytes(template_), templateBytes);
    EXPECT_EQ(LockFiles(dir_.Path()), std::vector<std::string>{});
    ExpectTheTemplatesContent();
}

// A Jet working database of a newer Access (relations among its hidden
// system tables) goes through the unattended run with its template.
TEST_P(CorpusRunTest, JetWorkingDatabaseIsTransferredAndUpdatedUnattended) {
    fs::copy_file(template_, work_);
    EXPECT_TRUE(UpdateDatabase(work_, template_, backup_));
    EXPECT_TRUE(Settings().IsComplete);
    EXPECT_TRUE(ui_.Messages.empty());
    EXPECT_FALSE(db::mdb::IsLegacyJetFile(work_));
    EXPECT_EQ(LockFiles(dir_.Path()), std::vector<std::string>{});
    ExpectTheTemplatesContent();
}

// Method 2 on a Jet working database brings its user tables only: a newer
// Access's hidden system tables (attachment data under a name of their own)
// stay behind with the MSys ones.
TEST_P(CorpusRunTest, TransferBringsNoSystemTableOfTheJetFile) {
    fs::copy_file(template_, work_);
    int32_t format = 0;
    ASSERT_TRUE(TransferToNewDatabase(work_, format));
    EXPECT_TRUE(ui_.Messages.empty());
    const db::Database db = db::DBEngine::OpenDatabase(work_, true, true);
    std::vector<std::string> tables;
    const db::TableDefs defs = db.TableDefs();
    for (int i = 0; i < defs.Count(); ++i)
        if (!StartsWithNoCase(defs[i].Name(), "MSys")) tables.push_back(defs[i].Name());
    EXPECT_EQ(tables, std::vector<std::string>{GetParam().table});
    EXPECT_EQ(db.TableDefs()[GetParam().table].OpenRecordset().RecordCount(), GetParam().records);
}

INSTANTIATE_TEST_SUITE_P(
    Files, CorpusRunTest,
    ::testing::Values(CorpusRun{"DateTestDatabase.mdb", "DateTest", 6, 0},
                      CorpusRun{"ASampleDatabase.accdb", "Asset Items", 65, 6}),
    [](const auto& info) { return fs::path(info.param.file).stem().string(); });

// The transfer keeps what SELECT INTO alone would lose: a hidden table stays
// hidden, and a counter goes on from where the source's stood, not from the
// largest number left (the last records were deleted).
using TransferTest = test::RunTest;

TEST_F(TransferTest, KeepsHiddenTablesAndCounters) {
    const std::string work = dir_.File("KRX.MDB");
    {
        db::Database db = db::DBEngine::CreateDatabase(work, db::dbLangCyrillic, db::dbVersion40);
        db::TableDef t = db.CreateTableDef("Secret", db::dbHiddenObject);
        db::Field id = t.CreateField("id", db::dbLong);
        id.SetAttributes(db::dbAutoIncrField);
        t.Fields().Append(id);
        t.Fields().Append(t.CreateField("name", db::dbText, 20));
        db.TableDefs().Append(t);
        db.Execute("INSERT INTO Secret(name) VALUES('a')", db::dbFailOnError);
        db.Execute("INSERT INTO Secret(name) VALUES('b')", db::dbFailOnError);
        db.Execute("INSERT INTO Secret(name) VALUES('c')", db::dbFailOnError);
        db.Execute("DELETE FROM Secret WHERE name = 'c'", db::dbFailOnError);
    }
    int32_t format = 0;
    ASSERT_TRUE(TransferToNewDatabase(work, format));
    db::Database db = db::DBEngine::OpenDatabase(work);
    EXPECT_EQ(db.TableDefs()["Secret"].Attributes() & db::dbHiddenObject, db::dbHiddenObject);
    db.Execute("INSERT INTO Secret(name) VALUES('d')", db::dbFailOnError);
    EXPECT_EQ(TableRows(db, "Secret", "id, name", "id"), (Rows{"1|a", "2|b", "4|d"}));
}

}  // namespace
}  // namespace su::run
