// Legacy Jet files open read-only through mdbtools: a real Jet 3 database
// (the sample Debian ships with fp-units-db) reads with its structure and
// every record, refuses every change, copies into the engine's format, and a
// damaged file fails with 3049 without taking the program down or leaving
// its import behind.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "db/Describe.h"
#include "db/Engine.h"
#include "db/ObjectHelpers.h"
#include "db/mdb/JetFile.h"
#include "db/mdb/JetQueries.h"
#include "tests/support/Fixture.h"

namespace su::db {
namespace {

namespace fs = std::filesystem;
using test::TableRows;

const char* const kSample = "/usr/share/doc/fp-units-db/3.2.2/examples/odbc/testodbc.mdb.gz";

std::string ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
}

EngineError ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EngineError& e) {
        return e;
    }
    return EngineError(0, "");
}

// Sets an environment variable for a scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_.empty())
            ::unsetenv(name_);
        else
            ::setenv(name_, old_.c_str(), 1);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::string old_;
};

const std::vector<std::string> kSampleRows = {
    "1|Michael Van Canneyt|Michael@tfdec1.fys.kuleuven.ac.be",
    "2|Florian Klaempfl|ba2395@fen.baynet.de",
    "3|Carl-Eric Codere|codc01@gel.usherb.ca",
    "4|Daniel Mantione|d.s.p.mantione@twi.tudelft.nl",
    "5|Pierre Muller|muller@europe.u-strasbg.fr",
    "6|Jonas Maebe|jmaebe@mail.dma.be",
    "7|Peter Vreman|pfv@worldonline.nl",
    "8|Gerry Dubois|gerry@webworks.ml.org",
};

// The sample unpacked into a fresh folder, and the system's temporary folder
// pointed at a folder of the test so that imports left behind show.
class JetSampleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(kSample)) GTEST_SKIP() << "the sample Jet file is not installed";
        file_ = dir_.File("TESTODBC.MDB");
        const std::string command =
            std::string("gzip -dc '") + kSample + "' > '" + file_ + "' 2>/dev/null";
        if (std::system(command.c_str()) != 0) GTEST_SKIP() << "gzip could not unpack the sample";
        original_ = ReadFile(file_);
        fs::create_directory(dir_.Path() / "tmp");
        tmp_.emplace("TMPDIR", (dir_.Path() / "tmp").string());
    }

    int Imports() const {
        int n = 0;
        for (const auto& e : fs::directory_iterator(dir_.Path() / "tmp"))
            if (e.path().filename().string().rfind("su-jet-", 0) == 0) ++n;
        return n;
    }

    // The sample with a text of it replaced, wherever it stands, by other
    // bytes of the same length.
    std::string Patched(const std::string& from, const std::string& to) const {
        std::string bytes = original_;
        EXPECT_EQ(from.size(), to.size());
        size_t found = 0;
        for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at)) {
            bytes.replace(at, from.size(), to);
            ++found;
        }
        EXPECT_GT(found, 0u);
        std::string name = dir_.File("PATCHED.MDB");
        WriteFile(name, bytes);
        return name;
    }

    test::TempDir dir_;
    std::string file_;
    std::string original_;
    std::optional<ScopedEnv> tmp_;
};

TEST_F(JetSampleTest, DescribesTheFileAsJetHoldsIt) {
    const Database db = DBEngine::OpenDatabase(file_, false, true);
    EXPECT_EQ(db.Version(), "3.0");
    EXPECT_EQ(db.Name(), file_);
    EXPECT_EQ(DescribeDatabase(db),
              "database version=3.0\n"
              "table \"FPdev\" attributes=0 rule=\"\" ruletext=\"\"\n"
              "  field \"id\" type=4 size=4 attributes=1 required=true zerolength=false "
              "default=\"\" rule=\"\" ruletext=\"\" position=0\n"
              "  field \"UserName\" type=10 size=255 attributes=2 required=false zerolength=false "
              "default=\"\" rule=\"\" ruletext=\"\" position=1\n"
              "  field \"InstEmail\" type=10 size=255 attributes=2 required=false "
              "zerolength=false default=\"\" rule=\"\" ruletext=\"\" position=2\n"
              "  index \"PK_FPDEV\" primary=true unique=true required=true ignorenulls=false "
              "foreign=false fields=+\"id\"\n");
    EXPECT_EQ(TableRows(db, "FPdev", "*", "id"), kSampleRows);
    EXPECT_EQ(db.TableDefs()["FPdev"].OpenRecordset().RecordCount(), 8);

    // Jet's own tables are there as system tables; the engine's metadata
    // table of the same name as one of them is listed once.
    for (const char* name : {"MSysObjects", "MSysACEs", "MSysRelationships", "MSysQueries"}) {
        ASSERT_TRUE(TableExists(name, db)) << name;
        EXPECT_EQ(db.TableDefs()[name].Attributes(), dbSystemObject) << name;
        EXPECT_FALSE(IsUserTable(db.TableDefs()[name])) << name;
    }
    int queries = 0;
    for (int i = 0; i < db.TableDefs().Count(); ++i)
        if (db.TableDefs()[i].Name() == "MSysQueries") ++queries;
    EXPECT_EQ(queries, 1);
    EXPECT_EQ(db.QueryDefs().Count(), 0);
    EXPECT_EQ(db.Relations().Count(), 0);
    EXPECT_EQ(TableRows(db, "MSysObjects", "count(*)").front(), "19");
}

TEST_F(JetSampleTest, EveryChangeIsRefusedNamingTheFile) {
    Database db = DBEngine::OpenDatabase(file_, false, false);
    const std::string engineFile = dir_.File("ENGINE.MDB");
    test::BuildDatabase(engineFile, "table FPdev\n  field id long\n");
    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"DELETE", [&] { db.Execute("DELETE FROM FPdev"); }},
        {"UPDATE", [&] { db.Execute("UPDATE FPdev SET UserName = 'x'", dbFailOnError); }},
        {"CREATE TABLE", [&] { db.Execute("CREATE TABLE T (a INTEGER)"); }},
        {"SELECT INTO", [&] { db.Execute("SELECT * INTO Copy FROM FPdev"); }},
        {"append a table",
         [&] {
             TableDef t = db.CreateTableDef("New");
             t.Fields().Append(t.CreateField("a", dbLong));
             db.TableDefs().Append(t);
         }},
        {"delete a table", [&] { db.TableDefs().Delete("FPdev"); }},
        {"append a field",
         [&] {
             TableDef t = db.TableDefs()["FPdev"];
             t.Fields().Append(t.CreateField("More", dbText, 10));
         }},
        {"append an index",
         [&] {
             TableDef t = db.TableDefs()["FPdev"];
             Index ix = t.CreateIndex("ByName");
             ix.Fields().Append(ix.CreateField("UserName"));
             t.Indexes().Append(ix);
         }},
        {"append a relation",
         [&] {
             Relation r = db.CreateRelation("Self", "FPdev", "FPdev");
             Field f = r.CreateField("id");
             f.SetForeignName("id");
             r.Fields().Append(f);
             db.Relations().Append(r);
         }},
        {"create a query", [&] { db.CreateQueryDef("Q", "SELECT * FROM FPdev"); }},
        {"edit a record",
         [&] {
             Recordset rs = db.TableDefs()["FPdev"].OpenRecordset(dbOpenDynaset);
             rs.Edit();
             rs.Fields()["UserName"].SetValue(Variant("x"));
             rs.Update();
         }},
        {"add a record",
         [&] {
             Recordset rs = db.OpenRecordset("FPdev");
             rs.AddNew();
             rs.Fields()["id"].SetValue(Variant(99));
             rs.Update();
         }},
        {"delete a record",
         [&] {
             Recordset rs = db.OpenRecordset("FPdev");
             rs.Delete();
         }},
        {"change a field", [&] { db.TableDefs()["FPdev"].Fields()["id"].SetRequired(false); }},
        {"copy into the Jet file",
         [&] {
             Database engine = DBEngine::OpenDatabase(engineFile);
             engine.Execute("SELECT * INTO [Copy] IN \"" + file_ + "\" FROM [FPdev]");
         }},
    };
    for (const auto& [what, change] : changes) {
        const EngineError e = ErrorOf(change);
        EXPECT_EQ(e.Number(), kReadOnly) << what << ": " << e.Description();
        EXPECT_NE(e.Description().find(file_), std::string::npos)
            << what << ": " << e.Description();
        EXPECT_NE(e.Description().find("can only read"), std::string::npos) << what;
    }
    EXPECT_EQ(TableRows(db, "FPdev", "*", "id"), kSampleRows);
    db.Close();
    EXPECT_EQ(ReadFile(file_), original_);
}

TEST_F(JetSampleTest, SelectIntoCopiesFieldsAndRecordsIntoAnEngineDatabase) {
    const std::string target = dir_.File("NEW.MDB");
    Database created = DBEngine::CreateDatabase(target, dbLangCyrillic, dbVersion40);
    {
        Database jet = DBEngine::OpenDatabase(file_, false, false);
        jet.Execute("SELECT * INTO [FPdev] IN \"" + target + "\" FROM [FPdev]", dbFailOnError);
        EXPECT_EQ(jet.RecordsAffected(), 8);
    }
    created.Close();
    const Database copy = DBEngine::OpenDatabase(target);
    EXPECT_EQ(copy.Version(), "4.0");
    const TableDef t = copy.TableDefs()["FPdev"];
    EXPECT_EQ(test::FieldSummary(t.Fields()["id"]), "id 4(4) attr=1 pos=0 required");
    EXPECT_EQ(test::FieldSummary(t.Fields()["UserName"]), "UserName 10(255) attr=2 pos=1");
    EXPECT_EQ(TableRows(copy, "FPdev", "*", "id"), kSampleRows);
}

TEST_F(JetSampleTest, OneImportServesTheFileUntilItChanges) {
    EXPECT_EQ(Imports(), 0);
    {
        const Database a = DBEngine::OpenDatabase(file_, false, true);
        const Database b = DBEngine::OpenDatabase(file_, false, true);
        EXPECT_EQ(Imports(), 1);
        EXPECT_EQ(TableRows(b, "FPdev", "count(*)").front(), "8");
    }
    // Closed and opened again (as the update run does after every table),
    // the file is not read again.
    DBEngine::OpenDatabase(file_, false, true).Close();
    EXPECT_EQ(Imports(), 1);
    // A changed file is read anew, and the import of its old content goes.
    WriteFile(file_, ReadFile(Patched("Muller", "Miller")));
    {
        const Database db = DBEngine::OpenDatabase(file_, false, true);
        EXPECT_EQ(TableRows(db, "FPdev", "UserName", "id")[4], "Pierre Miller");
        EXPECT_EQ(Imports(), 1);
    }
    // Opened exclusively it is held like any database.
    const Database only = DBEngine::OpenDatabase(file_, true, false);
    const EngineError e = ErrorOf([&] { DBEngine::OpenDatabase(file_, false, true); });
    EXPECT_EQ(e.Number(), kOpenedExclusively) << e.Description();
}

TEST_F(JetSampleTest, DamagedFilesFailWithNotADatabase) {
    struct Damage {
        const char* what;
        std::function<std::string(std::string)> make;
    };
    const std::vector<Damage> damages = {
        {"only the header", [](std::string b) { return b.substr(0, 100); }},
        {"the catalog gone", [](std::string b) { return b.substr(0, 12288); }},
        {"a table definition gone", [](std::string b) { return b.substr(0, 60000); }},
        {"the last data page gone", [](std::string b) { return b.substr(0, 77824); }},
        {"pages overwritten",
         [](std::string b) {
             for (size_t i = 2048; i < b.size(); i += 7)
                 b.replace(i, 1, 1, static_cast<char>(i * 31));
             return b;
         }},
    };
    for (const auto& d : damages) {
        const std::string name = dir_.File("DAMAGED.MDB");
        WriteFile(name, d.make(original_));
        const EngineError e = ErrorOf([&] { DBEngine::OpenDatabase(name, false, true); });
        EXPECT_EQ(e.Number(), kNotADatabase) << d.what << ": " << e.Description();
        EXPECT_EQ(Imports(), 0) << d.what;
    }
}

TEST_F(JetSampleTest, Jet3TextsComeFromTheCodePageSetting) {
    // "Muller" in the sample, replaced by the Windows-1251 bytes of "Мюллер".
    const std::string name = Patched("Muller", "\xCC\xFE\xEB\xEB\xE5\xF0");
    {
        const Database db = DBEngine::OpenDatabase(name, false, true);
        EXPECT_EQ(TableRows(db, "FPdev", "UserName", "id")[4], "Pierre Мюллер");
    }
    {
        ScopedEnv charset("SU_JET3_CHARSET", "KOI8-R");
        const Database db = DBEngine::OpenDatabase(name, false, true);
        EXPECT_EQ(TableRows(db, "FPdev", "UserName", "id")[4], "Pierre лЧККЕП");
    }
    ScopedEnv charset("SU_JET3_CHARSET", "NO-SUCH-CODE-PAGE");
    const EngineError e = ErrorOf([&] { DBEngine::OpenDatabase(name, false, true); });
    EXPECT_EQ(e.Number(), 3001);
    EXPECT_NE(e.Description().find("SU_JET3_CHARSET"), std::string::npos) << e.Description();
}

TEST_F(JetSampleTest, LegacyFilesAreKnownByTheirHeader) {
    EXPECT_TRUE(mdb::IsLegacyJetFile(file_));
    EXPECT_FALSE(mdb::IsLegacyJetFile(dir_.File("MISSING.MDB")));
    const std::string engineFile = dir_.File("ENGINE.MDB");
    test::BuildDatabase(engineFile, "table T\n  field a long\n");
    EXPECT_FALSE(mdb::IsLegacyJetFile(engineFile));

    struct Header {
        std::string signature;
        char version;
        const char* expected;
    };
    const std::vector<Header> headers = {
        {"Standard Jet DB", 0, "3.0"},  {"Standard Jet DB", 1, "4.0"},
        {"Standard ACE DB", 2, "12.0"}, {"Standard ACE DB", 3, "14.0"},
        {"Standard ACE DB", 5, "16.0"}, {"Standard Other ", 0, ""},
    };
    for (const auto& h : headers) {
        std::string bytes = original_;
        bytes.replace(4, 15, h.signature);
        bytes[20] = h.version;
        const std::string name = dir_.File("HEADER.MDB");
        WriteFile(name, bytes);
        EXPECT_EQ(mdb::JetFileVersion(name), h.expected) << h.signature << int(h.version);
    }
}

// ---- query definitions from MSysQueries rows -------------------------------

struct QueryCase {
    const char* name;
    std::vector<mdb::JetQueryRow> rows;
    const char* sql;
};

std::vector<QueryCase> QueryCases() {
    using R = mdb::JetQueryRow;
    return {
        {"select with join, condition and order",
         {R{0, "", "", "", 1, ""}, R{5, "Orders", "", "", 0, "a"},
          R{5, "Customers", "C", "", 0, "b"}, R{6, "", "", "C.Name", 0, "a"},
          R{6, "Total", "", "Sum(Orders.Qty)", 0, "b"},
          R{7, "Orders", "C", "Orders.CustomerID = C.ID", 2, ""},
          R{8, "", "", "(Orders.Qty > 0)", 0, ""}, R{9, "", "", "C.Name", 0, ""},
          R{11, "D", "", "C.Name", 0, ""}},
         "SELECT C.Name, Sum(Orders.Qty) AS Total\r\nFROM [Orders] LEFT JOIN [Customers] AS C ON "
         "Orders.CustomerID = C.ID\r\nWHERE (Orders.Qty > 0)\r\nGROUP BY C.Name\r\nORDER BY "
         "C.Name DESC;\r\n"},
        {"distinct star with a parameter",
         {R{0, "", "", "", 1, ""}, R{2, "Since", "", "", 8, ""}, R{3, "", "", "", 3, ""},
          R{5, "Customers", "", "", 0, ""}, R{8, "", "", "Born > [Since]", 0, ""}},
         "PARAMETERS Since DateTime;\r\nSELECT DISTINCT *\r\nFROM [Customers]\r\nWHERE Born > "
         "[Since];\r\n"},
        {"append",
         {R{0, "Archive", "", "", 3, ""}, R{5, "Orders", "", "", 0, ""},
          R{6, "", "ID", "Orders.ID", 0, "a"}, R{6, "", "Qty", "Orders.Qty", 0, "b"}},
         "INSERT INTO [Archive] ( [ID], [Qty] )\r\nSELECT Orders.ID, Orders.Qty\r\nFROM "
         "[Orders];\r\n"},
        {"update",
         {R{0, "", "", "", 4, ""}, R{5, "Orders", "", "", 0, ""}, R{6, "", "Qty", "0", 0, ""},
          R{8, "", "", "Qty < 0", 0, ""}},
         "UPDATE [Orders] SET Qty = 0\r\nWHERE Qty < 0;\r\n"},
        {"delete",
         {R{0, "", "", "", 5, ""}, R{5, "Orders", "", "", 0, ""}, R{6, "", "", "Orders.*", 0, ""},
          R{8, "", "", "Qty = 0", 0, ""}},
         "DELETE Orders.* FROM [Orders]\r\nWHERE Qty = 0;\r\n"},
        {"make table",
         {R{0, "Copy", "", "", 2, ""}, R{3, "", "", "", 1, ""}, R{5, "Orders", "", "", 0, ""}},
         "SELECT * INTO [Copy]\r\nFROM [Orders];\r\n"},
        {"union",
         {R{0, "", "", "", 9, ""}, R{3, "", "", "", 2, ""}, R{5, "", "", "SELECT a FROM X", 0, "a"},
          R{5, "", "", "SELECT a FROM Y", 0, "b"}},
         "SELECT a FROM X\r\nUNION ALL SELECT a FROM Y;\r\n"},
        {"crosstab is not put together", {R{0, "", "", "", 6, ""}}, ""},
        {"no type row", {R{5, "Orders", "", "", 0, ""}}, ""},
    };
}

TEST(JetQueries, PartsMakeTheStatement) {
    for (const auto& c : QueryCases()) EXPECT_EQ(mdb::JetQuerySql(c.rows), c.sql) << c.name;
}

}  // namespace
}  // namespace su::db
