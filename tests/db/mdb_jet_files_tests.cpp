// Legacy Jet files open read-only through mdbtools: a real Jet 3 database
// (the sample Debian ships with fp-units-db) and the Jet 4 and ACE files of
// tests/fixtures/jet read with their structure, queries and every record,
// refuse every change, copy into the engine's format, and a damaged file
// fails with 3049 within the reader's bounds of time and memory, without
// taking the program down or leaving its import behind.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>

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

// Opens Jet and ACE files through DBEngine and checks what comes back, or which error is thrown,
// against fixed expectations. JetSampleTest unpacks a fresh sample for each test and keeps its
// bytes in original_; patched and damaged files are made from those bytes, and the untouched file
// is compared with them. TMPDIR points into the test's own folder, so imports left there can be
// counted. The JetCorpus tests open copies of the fixture files, whole or cut. ErrorOf turns
// exceptions into values, so number 0 means that a call succeeded. The last test builds SQL from
// rows held in memory and opens no file.
const char* const kSample = "/usr/share/doc/fp-units-db/3.2.2/examples/odbc/testodbc.mdb.gz";

// Binary mode keeps every byte as it stands on disk, which the byte-for-byte comparisons need. A
// file that cannot be opened gives an empty string, not an exception.
std::string ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, so it is flushed and closed when the statement ends and the next open
// of the file sees all the bytes. An existing file of that name is replaced whole.
void WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
}

// Runs f and hands back the error it threw as a value, so that a test can check number and text
// together. Only EngineError is caught; another exception passes through and fails the test.
EngineError ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EngineError& e) {
        return e;
    }
    // Number 0 with no text stands for success, which the test that cuts files relies on to tell
    // an opened file from a refused one.
    return EngineError(0, "");
}

// Sets an environment variable for a scope.
class ScopedEnv {
  public:
    // The name is kept as a pointer, so it must outlive the object; the callers pass string
    // literals. old_ stays empty when the variable was not set, and the destructor then unsets it.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before setenv runs, because setenv may invalidate the pointer
        // getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_.empty())
            ::unsetenv(name_);
        else
            ::setenv(name_, old_.c_str(), 1);
    }
    // A copy would put the old value back a second time, at the end of its own scope, so copying
    // is ruled out.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::string old_;
};

// One text per record in order of id, with the fields joined by "|". Index 4 is Pierre Muller, the
// record the patching tests read back; the search for "Muller" minds letter case, so the address
// in the same record stays unchanged.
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
    // GTEST_SKIP returns from SetUp and the test body does not run, so a machine without the
    // sample or without gzip reports a skip, not a failure. original_ can be read only after the
    // unpacking has succeeded.
    void SetUp() override {
        if (!fs::exists(kSample)) GTEST_SKIP() << "the sample Jet file is not installed";
        file_ = dir_.File("TESTODBC.MDB");
        // The shell does the redirection, and the single quotes keep a path with spaces in one
        // piece.
        const std::string command =
            std::string("gzip -dc '") + kSample + "' > '" + file_ + "' 2>/dev/null";
        if (std::system(command.c_str()) != 0) GTEST_SKIP() << "gzip could not unpack the sample";
        original_ = ReadFile(file_);
        // The folder is made before TMPDIR names it, so that it exists by the time a test first
        // opens a database.
        fs::create_directory(dir_.Path() / "tmp");
        tmp_.emplace("TMPDIR", (dir_.Path() / "tmp").string());
    }

    // Counts the entries of the test's temporary folder whose name begins with "su-jet-"; rfind
    // with position 0 is a prefix test. Other entries there do not disturb the count.
    int Imports() const {
        int n = 0;
        for (const auto& e : fs::directory_iterator(dir_.Path() / "tmp"))
            if (e.path().filename().string().rfind("su-jet-", 0) == 0) ++n;
        return n;
    }

    // The sample with a text of it replaced, wherever it stands, by other
    // bytes of the same length.
    std::string Patched(const std::string& from, const std::string& to) const {
        // Works on a copy of original_, so patches do not add up from one call to the next. The
        // search resumes at the place just replaced, so the two texts must differ or the loop
        // would not end; equal lengths keep every offset in the file where it was.
        std::string bytes = original_;
        EXPECT_EQ(from.size(), to.size());
        size_t found = 0;
        for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at)) {
            bytes.replace(at, from.size(), to);
            ++found;
        }
        // A text that is nowhere in the sample would leave the copy unchanged, and the caller
        // would then be testing the plain sample without knowing it.
        EXPECT_GT(found, 0u);
        // Every call writes the same name, so a caller has to be done with one patched file before
        // it asks for the next.
        std::string name = dir_.File("PATCHED.MDB");
        WriteFile(name, bytes);
        return name;
    }

    test::TempDir dir_;
    std::string file_;
    std::string original_;
    // Declared after dir_ and therefore destroyed before it: TMPDIR gets its old value back before
    // the folder it points into goes away. It is optional because SetUp may skip before setting
    // it.
    std::optional<ScopedEnv> tmp_;
};

// The whole structure is compared as one text, so an extra field, index or property fails the test
// just as a missing one does.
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
    // The count is asked for right after opening, with no move to the last record first.
    EXPECT_EQ(db.TableDefs()["FPdev"].OpenRecordset().RecordCount(), 8);

    // Jet's own tables are there as system tables; the engine's metadata
    // table of the same name as one of them is listed once.
    for (const char* name : {"MSysObjects", "MSysACEs", "MSysRelationships", "MSysQueries"}) {
        // An ASSERT, because the lines below look the table up by name and make no sense without
        // it.
        ASSERT_TRUE(TableExists(name, db)) << name;
        EXPECT_EQ(db.TableDefs()[name].Attributes(), dbSystemObject) << name;
        EXPECT_FALSE(IsUserTable(db.TableDefs()[name])) << name;
    }
    // Walks the collection and counts by hand, since a lookup by name would find a table listed
    // twice without showing it.
    int queries = 0;
    for (int i = 0; i < db.TableDefs().Count(); ++i)
        if (db.TableDefs()[i].Name() == "MSysQueries") ++queries;
    EXPECT_EQ(queries, 1);
    EXPECT_EQ(db.QueryDefs().Count(), 0);
    EXPECT_EQ(db.Relations().Count(), 0);
    EXPECT_EQ(TableRows(db, "MSysObjects", "count(*)").front(), "19");
}

// The database is opened with the read-only argument false, so the refusals come from the kind of
// file and not from how it was opened.
TEST_F(JetSampleTest, EveryChangeIsRefusedNamingTheFile) {
    Database db = DBEngine::OpenDatabase(file_, false, false);
    const std::string engineFile = dir_.File("ENGINE.MDB");
    // A file in the engine's own format, from which the last change tries to copy into the Jet
    // file.
    test::BuildDatabase(engineFile, "table FPdev\n  field id long\n");
    // Each change is a closure that may take several calls, and the test does not fix which of
    // them refuses: editing a record may fail at Edit or at Update. DELETE runs without
    // dbFailOnError and UPDATE with it, so the refusal must not depend on that option.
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
             // Here the open database is a writable one and the Jet file appears only as the
             // target after IN. The error must name the Jet file all the same, not the database
             // that runs the statement.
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
    // The records are read through the connection that was refused, which shows it is still
    // usable. The bytes are compared after Close, so that anything written on closing would show
    // too.
    EXPECT_EQ(TableRows(db, "FPdev", "*", "id"), kSampleRows);
    db.Close();
    EXPECT_EQ(ReadFile(file_), original_);
}

TEST_F(JetSampleTest, SelectIntoCopiesFieldsAndRecordsIntoAnEngineDatabase) {
    const std::string target = dir_.File("NEW.MDB");
    // The target stays open while the Jet connection writes into it by path. It is then closed and
    // opened anew, so the checks read what reached the disk.
    Database created = DBEngine::CreateDatabase(target, dbLangCyrillic, dbVersion40);
    {
        Database jet = DBEngine::OpenDatabase(file_, false, false);
        jet.Execute("SELECT * INTO [FPdev] IN \"" + target + "\" FROM [FPdev]", dbFailOnError);
        // The count is kept by the connection that ran the statement, although the records went
        // into another file.
        EXPECT_EQ(jet.RecordsAffected(), 8);
    }
    created.Close();
    const Database copy = DBEngine::OpenDatabase(target);
    // The copy has the version its database was created with, 4.0, and not the 3.0 of the file the
    // records came from.
    EXPECT_EQ(copy.Version(), "4.0");
    const TableDef t = copy.TableDefs()["FPdev"];
    // Type, size, attributes, position and the required mark must survive the copy, not just the
    // field names.
    EXPECT_EQ(test::FieldSummary(t.Fields()["id"]), "id 4(4) attr=1 pos=0 required");
    EXPECT_EQ(test::FieldSummary(t.Fields()["UserName"]), "UserName 10(255) attr=2 pos=1");
    EXPECT_EQ(TableRows(copy, "FPdev", "*", "id"), kSampleRows);
}

TEST_F(JetSampleTest, OneImportServesTheFileUntilItChanges) {
    // Starting from none makes the later counts speak of this test's imports alone.
    EXPECT_EQ(Imports(), 0);
    {
        // Two connections to one file are open at the same time and must share a single import.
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
        // The file was overwritten under its old name, so the name alone cannot decide whether an
        // import still fits. Row 4 now reads Miller, and the count below stays at 1 because the
        // earlier import was dropped.
        EXPECT_EQ(TableRows(db, "FPdev", "UserName", "id")[4], "Pierre Miller");
        EXPECT_EQ(Imports(), 1);
    }
    // Opened exclusively it is held like any database.
    const Database only = DBEngine::OpenDatabase(file_, true, false);
    // The exclusive connection is held in a variable up to the end of the test; if it were closed
    // earlier, this second open would find nothing in its way.
    const EngineError e = ErrorOf([&] { DBEngine::OpenDatabase(file_, false, true); });
    EXPECT_EQ(e.Number(), kOpenedExclusively) << e.Description();
}

// The sample's pages are 2048 bytes long, so 12288 keeps 6 whole pages and 77824 keeps 38, while
// 60000 ends 608 bytes into the page after the 29th. A length of 100 does not even fill the header
// page.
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
             // Starts at 2048 to leave the header page whole, so the file still presents itself as
             // Jet and the damage is met further in. Every seventh byte gets the low byte of i *
             // 31: offset 2048 gives 0x00 and offset 2055 gives 0xD9. The pattern is fixed, so a
             // failure can be repeated.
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
        // A failed open has to remove what it had begun to import. The count is taken in every
        // round, so a leftover is blamed on the damage that caused it.
        EXPECT_EQ(Imports(), 0) << d.what;
    }
}

// The header is stored scrambled by a fixed key stream: XOR with the plain
// values' difference changes the code page the header names.
std::string WithHeaderCodePage(std::string bytes, uint16_t from, uint16_t to) {
    // From 1252 (0x04E4) to 1251 (0x04E3) the flip is 0x0007, so only the low byte at 0x3c
    // changes. From 1252 to 0 it is 0x04E4 and both bytes change. The result is right only if the
    // header names the code page given as from; equal values leave the bytes as they were.
    const uint16_t flip = from ^ to;
    bytes[0x3c] = static_cast<char>(bytes[0x3c] ^ (flip & 0xff));
    bytes[0x3d] = static_cast<char>(bytes[0x3d] ^ (flip >> 8));
    return bytes;
}

TEST_F(JetSampleTest, Jet3TextsComeFromTheHeadersCodePage) {
    // The sample is a Western file: its header names code page 1252.
    EXPECT_EQ(mdb::JetHeaderCodePage(original_.substr(0, 128)), 1252);
    EXPECT_EQ(mdb::JetHeaderCodePage(WithHeaderCodePage(original_, 1252, 1251)), 1251);
    // 40 bytes end before offset 0x3c, where the code page stands, and the answer is then 0, the
    // same value that stands for no code page named.
    EXPECT_EQ(mdb::JetHeaderCodePage(original_.substr(0, 40)), 0);
    EXPECT_EQ(mdb::Jet3Charset(1252), "CP1252");
    // With no code page named, the Cyrillic one is the default; the third case below follows this
    // path through a whole file.
    EXPECT_EQ(mdb::Jet3Charset(0), "CP1251");

    struct Case {
        const char* what;
        // Written into the header by WithHeaderCodePage; 1252 leaves the sample's header as it is.
        uint16_t headerCodePage;
        // Must be exactly six bytes long, or Patched reports the mismatch.
        std::string bytes;    // in place of "Muller"
        const char* charset;  // SU_JET3_CHARSET, or none
        const char* expected;
    };
    // The last three cases store the same six bytes. Code page 1251 reads them as Мюллер, whether
    // the header names it or names none, and KOI8-R reads them as лЧККЕП although the header says
    // 1252, so the variable comes before the header.
    const std::vector<Case> cases = {
        {"Western header", 1252, "M\xFCller", nullptr, "Pierre Müller"},
        {"Cyrillic header", 1251, "\xCC\xFE\xEB\xEB\xE5\xF0", nullptr, "Pierre Мюллер"},
        {"no code page named", 0, "\xCC\xFE\xEB\xEB\xE5\xF0", nullptr, "Pierre Мюллер"},
        {"the variable overrides", 1252, "\xCC\xFE\xEB\xEB\xE5\xF0", "KOI8-R", "Pierre лЧККЕП"},
    };
    for (const auto& c : cases) {
        const std::string name = Patched("Muller", c.bytes);
        // Patched always starts from the original, so the header it wrote names 1252 and that is
        // the right value to flip from.
        WriteFile(name, WithHeaderCodePage(ReadFile(name), 1252, c.headerCodePage));
        // Set before the file is opened, since opening reads the texts, and put back at the end of
        // each round, so that a charset does not leak into the next case.
        std::optional<ScopedEnv> charset;
        if (c.charset) charset.emplace("SU_JET3_CHARSET", c.charset);
        const Database db = DBEngine::OpenDatabase(name, false, true);
        EXPECT_EQ(TableRows(db, "FPdev", "UserName", "id")[4], c.expected) << c.what;
    }
    // None of the cases above wrote these bytes, so no earlier import fits them and the file has
    // to be read with the bad charset.
    const std::string name = Patched("Muller", "Miller");
    ScopedEnv charset("SU_JET3_CHARSET", "NO-SUCH-CODE-PAGE");
    const EngineError e = ErrorOf([&] { DBEngine::OpenDatabase(name, false, true); });
    // A wrong setting is told apart from a damaged file, which gives 3049, and the message must
    // name the variable to be corrected.
    EXPECT_EQ(e.Number(), 3001);
    EXPECT_NE(e.Description().find("SU_JET3_CHARSET"), std::string::npos) << e.Description();
}

// The engine's own file also ends in .MDB and must not count as legacy, so the name decides
// nothing. A missing file gives false, not an exception.
TEST_F(JetSampleTest, LegacyFilesAreKnownByTheirHeader) {
    EXPECT_TRUE(mdb::IsLegacyJetFile(file_));
    EXPECT_FALSE(mdb::IsLegacyJetFile(dir_.File("MISSING.MDB")));
    const std::string engineFile = dir_.File("ENGINE.MDB");
    test::BuildDatabase(engineFile, "table T\n  field a long\n");
    EXPECT_FALSE(mdb::IsLegacyJetFile(engineFile));

    struct Header {
        std::string signature;
        // The raw value of the byte and not a digit, which is why the failure message converts it
        // to int before printing.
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
        // Each signature is 15 characters long, the last one padded with a space, so the
        // replacement covers offsets 4 to 18 and shifts nothing. The version byte follows at
        // offset 20; a signature that is not known gives an empty version.
        bytes.replace(4, 15, h.signature);
        bytes[20] = h.version;
        const std::string name = dir_.File("HEADER.MDB");
        WriteFile(name, bytes);
        EXPECT_EQ(mdb::JetFileVersion(name), h.expected) << h.signature << int(h.version);
    }
}

// ---- real files of other makers ------------------------------------------

std::string Fixture(const std::string& name) {
    return std::string(SU_SOURCE_DIR) + "/tests/fixtures/jet/" + name;
}

// What mdbtools' own query lister names, or nothing when it is not installed.
std::optional<std::vector<std::string>> MdbQueries(const std::string& file) {
    // nullopt means there is nothing to compare with, whether the tool is missing or fails on the
    // file. It differs from an empty list, which says that the tool ran and found no queries.
    if (std::system("command -v mdb-queries >/dev/null 2>&1") != 0) return std::nullopt;
    // The listing is written next to the database, so the file must lie in a folder that may be
    // written to; the caller passes its temporary copy.
    const std::string list = file + ".queries";
    if (std::system(("mdb-queries -1 '" + file + "' > '" + list + "' 2>/dev/null").c_str()) != 0)
        return std::nullopt;
    std::vector<std::string> names;
    std::ifstream in(list);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) names.push_back(line);
    std::sort(names.begin(), names.end());
    return names;
}

struct CorpusFile {
    const char* file;
    const char* version;
    // The order is that of std::string, byte by byte, so names beginning with "~" come after those
    // beginning with a letter.
    std::vector<std::string> queries;  // sorted
};

class JetCorpusTest : public ::testing::TestWithParam<CorpusFile> {};

// The copy is called FILE.MDB even when the source is an .accdb, so the version has to come from
// the content. Working on a copy also keeps the query listing out of the source tree.
TEST_P(JetCorpusTest, OpensWithEveryQueryAndNoSystemRelation) {
    const CorpusFile& c = GetParam();
    test::TempDir dir;
    const std::string file = dir.File("FILE.MDB");
    fs::copy_file(Fixture(c.file), file);
    const Database db = DBEngine::OpenDatabase(file, false, true);
    EXPECT_EQ(db.Version(), c.version);
    std::vector<std::string> names;
    for (int i = 0; i < db.QueryDefs().Count(); ++i) {
        names.push_back(db.QueryDefs()[i].Name());
        // Hidden queries, whose names begin with "~sq_", are held to the same rule: a query that
        // is listed but has no SQL is a failure.
        EXPECT_FALSE(db.QueryDefs()[i].SQL().empty()) << names.back();
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.queries);
    // The expected list is part of the test; where the tool is installed, its own listing serves
    // as a second witness.
    if (const auto listed = MdbQueries(file)) {
        EXPECT_EQ(names, *listed);
    }
    // The navigation pane's relations join hidden system tables: left out.
    for (int i = 0; i < db.Relations().Count(); ++i)
        EXPECT_TRUE(IsUserTable(db.TableDefs()[db.Relations()[i].Table()]))
            << db.Relations()[i].Name();
}

// The file's stem becomes the test's suffix, because GoogleTest takes only letters, digits and
// underscores there and the dot of the extension would not pass. The stems must differ from each
// other.
INSTANTIATE_TEST_SUITE_P(
    Files, JetCorpusTest,
    ::testing::Values(CorpusFile{"DateTestDatabase.mdb", "4.0", {}},
                      CorpusFile{
                          "ASampleDatabase.accdb",
                          "12.0",
                          {"qryComputerHardwareInOwnerOrder", "qryCostsSummedByOwner",
                           "qryGSTCalculations", "~sq_ffrmAssetInventory",
                           "~sq_rrptAssetListingInNumberOrder", "~sq_rrptAssetsGroupedByOwners"}}),
    [](const auto& info) { return fs::path(info.param.file).stem().string(); });

// The texts mdb-queries prints, with what it leaves out (column names given
// by AS, GROUP BY, the "*" of a whole-table select) in place, in Jet's layout.
TEST(JetCorpus, QueriesOfAnAceFileReadAsAccessShowsThem) {
    test::TempDir dir;
    const std::string file = dir.File("ASAMPLE.ACCDB");
    fs::copy_file(Fixture("ASampleDatabase.accdb"), file);
    const Database db = DBEngine::OpenDatabase(file, false, true);
    // Compared to the last character, including the line break after the semicolon. Brackets are
    // expected to differ between queries: the first has [Asset Items].[Make] and the third [Asset
    // Items].Make.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"qryComputerHardwareInOwnerOrder",
         "SELECT [Asset Items].[Asset No], [Asset Items].[Owner], [Asset Items].[Asset Category], "
         "[Asset Items].[Make], [Asset Items].[Model], [Asset Items].[Cost]\r\nFROM [Asset "
         "Items]\r\nWHERE ((([Asset Items].[Asset Category])=\"Computer Hardware\"))\r\nORDER BY "
         "[Asset Items].[Owner];\r\n"},
        {"qryCostsSummedByOwner",
         "SELECT [Asset Items].[Owner], [Asset Items].[Asset Category], Sum([Asset Items].[Cost]) "
         "AS SumOfCost\r\nFROM [Asset Items]\r\nGROUP BY [Asset Items].[Owner], [Asset "
         "Items].[Asset Category];\r\n"},
        {"qryGSTCalculations",
         "SELECT [Asset Items].[Asset No], [Asset Items].Make, [Asset Items].Model, [Asset "
         "Items].Acquired, [Asset Items].Cost, [Cost]/1.22 AS [Ex Tax], [Cost]-([Cost]/1.22) AS "
         "GST\r\nFROM [Asset Items];\r\n"},
        {"~sq_ffrmAssetInventory", "SELECT DISTINCTROW *\r\nFROM [Asset Items];\r\n"},
    };
    for (const auto& [name, sql] : expected) EXPECT_EQ(db.QueryDefs()[name].SQL(), sql) << name;
    TableDef items = db.TableDefs()["Asset Items"];
    EXPECT_EQ(items.OpenRecordset().RecordCount(), 65);
}

// The kinds of page a Jet file holds, by the first page of each kind: the
// page type in its first byte, long-value pages told apart from other data
// pages by their "LVAL" mark.
std::map<std::string, std::vector<size_t>> PagesByKind(const std::string& bytes, size_t pageSize) {
    std::map<std::string, std::vector<size_t>> kinds;
    // Counts only whole pages: 5000 bytes with pages of 2048 give pages 0 and 1, and the 904 bytes
    // left over are passed by.
    for (size_t page = 0; (page + 1) * pageSize <= bytes.size(); ++page) {
        const char* p = bytes.data() + page * pageSize;
        std::string kind = "type " + std::to_string(static_cast<unsigned char>(p[0]));
        if (p[0] == 1 && std::string(p + 4, 4) == "LVAL") kind = "long values";
        // Pages are added in rising order, so front and back of each list are the first and last
        // page of the kind, which the cutting test relies on.
        kinds[kind].push_back(page);
    }
    return kinds;
}

// The records of each user table, by name.
std::map<std::string, int64_t> RecordCounts(const Database& db) {
    std::map<std::string, int64_t> counts;
    for (int i = 0; i < db.TableDefs().Count(); ++i) {
        TableDef t = db.TableDefs()[i];
        if (IsUserTable(t)) counts[t.Name()] = t.OpenRecordset().RecordCount();
    }
    return counts;
}

// A file cut inside a page of every kind, the first and the last of it,
// fails with 3049 within seconds, or opens with nothing of the user's lost
// (a cut in a free page or in the last page of one of Jet's own tables), and
// the reader never takes more memory than its bound (what it inherits plus a
// few hundred MB and a multiple of the file).
TEST(JetCorpus, FilesCutInsideEveryKindOfPageFailWithinTheReadersBounds) {
    test::TempDir dir;
    // Each file is paired with its page size, which decides both how pages are told apart and
    // where the cuts fall.
    std::vector<std::pair<std::string, size_t>> files = {{Fixture("DateTestDatabase.mdb"), 4096},
                                                         {Fixture("ASampleDatabase.accdb"), 4096}};
    // The sample is an extra here: without it the test goes on with the two fixtures instead of
    // skipping.
    if (fs::exists(kSample)) {
        const std::string sample = dir.File("TESTODBC.MDB");
        const std::string command =
            std::string("gzip -dc '") + kSample + "' > '" + sample + "' 2>/dev/null";
        if (std::system(command.c_str()) == 0) files.emplace_back(sample, 2048);
    }
    rusage self{};
    // Taken before the test opens its first database, because a child process begins with what
    // this process holds and the bound has to allow for that.
    getrusage(RUSAGE_SELF, &self);
    size_t largest = 0;
    int cuts = 0;
    int failed = 0;
    for (const auto& [source, pageSize] : files) {
        const std::string bytes = ReadFile(source);
        largest = std::max(largest, bytes.size());
        const std::string whole = dir.File("WHOLE.MDB");
        WriteFile(whole, bytes);
        // The uncut file gives the measure: a cut file that still opens must show the same user
        // tables with the same counts.
        const auto counts = RecordCounts(DBEngine::OpenDatabase(whole, false, true));
        auto kinds = PagesByKind(bytes, pageSize);
        // This cut makes mdbtools' catalog reading grow by about 100 MB a
        // second until its bound stops it.
        if (source == Fixture("ASampleDatabase.accdb")) kinds["growing"] = {107};
        for (const auto& [kind, pages] : kinds) {
            // The set folds first and last into one when a kind has a single page, so the same cut
            // is not made twice.
            for (const size_t page : std::set<size_t>{pages.front(), pages.back()}) {
                if (page == 0 && kind != "type 0") continue;
                const std::string name = dir.File("CUT.MDB");
                // Keeps all pages before the chosen one and half of that page: page 107 of 4096
                // bytes gives 107 * 4096 + 2048 = 440320 bytes.
                WriteFile(name, bytes.substr(0, page * pageSize + pageSize / 2));
                const auto start = std::chrono::steady_clock::now();
                std::map<std::string, int64_t> opened;
                // Opening and counting both run inside ErrorOf, so damage that shows only when
                // records are read is judged like a refusal to open, and the time covers both.
                const EngineError e = ErrorOf(
                    [&] { opened = RecordCounts(DBEngine::OpenDatabase(name, false, true)); });
                const auto took = std::chrono::steady_clock::now() - start;
                const std::string what = source + ", " + kind + ", page " + std::to_string(page);
                // Opening is accepted only with every count intact; fewer tables or records
                // without an error would be a silent loss.
                if (e.Number() == 0)
                    EXPECT_EQ(opened, counts) << what;
                else
                    EXPECT_EQ(e.Number(), kNotADatabase) << what << ": " << e.Description();
                failed += e.Number() != 0;
                EXPECT_LT(took, std::chrono::seconds(20)) << what;
                ++cuts;
            }
        }
    }
    // Guards the test itself: if most cuts did no harm, the checks above would pass while hardly
    // touching the failure path.
    EXPECT_GT(failed, cuts / 2);
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    // The reader's share (256 MB and four times the file) with room for the
    // sanitizers' shadow of it; unbounded, the growing cut takes about 1 GB
    // before the reader is stopped for making no progress.
    const long boundKb = self.ru_maxrss + 320 * 1024 + static_cast<long>(4 * largest / 1024);
    // For children that have ended, ru_maxrss is the peak of the largest one and not a sum, so one
    // check covers all the cuts and the bound uses the largest file. On Linux the unit is kB: 320
    // * 1024 stands for 320 MB, and a largest file of 1 MB would add 4096.
    EXPECT_LE(children.ru_maxrss, boundKb) << "peak of the reader in kB";
}

// ---- query definitions from MSysQueries rows -------------------------------

struct QueryCase {
    const char* name;
    // By position: the row's attribute, two names, an expression, a flag and a text giving the
    // order among rows of the same attribute.
    std::vector<mdb::JetQueryRow> rows;
    // Empty where no statement can be put together, as for a crosstab or when no row tells the
    // kind.
    const char* sql;
    // Decides the kind when the row of attribute 0 holds 0: 3 gives a select here, 0x50 a
    // make-table query and 0x10 a crosstab.
    int32_t objectFlags = 0;  // MSysObjects.Flags
};

// The expected texts show what each attribute adds: 2 a parameter, 5 a table, or a whole SELECT in
// a union, 6 a column, 7 a join, 8 the condition, 9 the grouping and 11 the order.
std::vector<QueryCase> QueryCases() {
    using R = mdb::JetQueryRow;
    // In the first case the join row's flag 2 gives LEFT JOIN, and the "D" in the order row gives
    // DESC. For attribute 3 in the selects, flag 1 gives *, 3 gives DISTINCT * and 9 gives
    // DISTINCTROW *.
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
        {"Jet 3: the kind in the row of attribute 1",
         {R{0, "", "", "", 0, ""}, R{1, "", "", "", 4, ""}, R{5, "Orders", "", "", 0, ""},
          R{6, "", "Qty", "0", 0, ""}},
         "UPDATE [Orders] SET Qty = 0;\r\n"},
        {"ACE: a select known by its object flags (hidden: 3)",
         {R{0, "", "", "", 0, ""}, R{255, "", "", "", 0, ""}, R{3, "", "", "", 9, ""},
          R{5, "Asset Items", "", "", 0, ""}},
         "SELECT DISTINCTROW *\r\nFROM [Asset Items];\r\n",
         3},
        {"ACE: a make-table query by its object flags",
         {R{0, "Copy", "", "", 0, ""}, R{3, "", "", "", 1, ""}, R{5, "Orders", "", "", 0, ""}},
         "SELECT * INTO [Copy]\r\nFROM [Orders];\r\n",
         0x50},
        {"ACE: a crosstab by its object flags", {R{0, "", "", "", 0, ""}}, "", 0x10},
        {"crosstab is not put together", {R{0, "", "", "", 6, ""}}, ""},
        {"no type row", {R{5, "Orders", "", "", 0, ""}}, ""},
    };
}

// JetQuerySql needs only the rows and the object's flags, so every kind of query can be tried here
// without a file that holds one.
TEST(JetQueries, PartsMakeTheStatement) {
    for (const auto& c : QueryCases())
        EXPECT_EQ(mdb::JetQuerySql(c.rows, c.objectFlags), c.sql) << c.name;
}

}  // namespace
}  // namespace su::db
