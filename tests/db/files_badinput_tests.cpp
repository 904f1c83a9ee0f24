// Files that are not databases or no longer whole ones: refused with 3049 (or
// 3011 while reading), never a crash, and compaction of them either repairs
// or refuses. SU_LONG_TESTS=1 runs many more damaged files.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "db/Engine.h"
#include "db/FileLock.h"
#include "tests/support/Fixture.h"
#include "util/Errors.h"

namespace su::db {
namespace {

namespace fs = std::filesystem;

bool LongRun() {
    const char* v = std::getenv("SU_LONG_TESTS");
    return v && std::string(v) == "1";
}

EngineError ErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const EngineError& e) {
        return e;
    }
    return EngineError(0, "");
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void MakePlainDatabase(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db,
                 "CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
                 "INSERT INTO t(b) SELECT printf('%.*c', 100, 'z') FROM n;",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// The description of a small database with metadata, relations, a query and
// enough records for several pages per table.
std::string SampleDescription() {
    std::string text =
        "table Customers\n"
        "  field ID long auto\n"
        "  field Name text(50) required desc=\"Имя клиента\"\n"
        "  field Born date\n"
        "  field Note memo\n"
        "  index PrimaryKey primary unique required on ID\n"
        "  index ByName on Name\n";
    for (int i = 1; i <= 200; ++i)
        text += "  row - \"Клиент " + std::to_string(i) + "\" 1970-05-01 \"примечание " +
                std::string(40, 'n') + "\"\n";
    text +=
        "table Orders\n"
        "  field OrderID long auto\n"
        "  field CustomerID long\n"
        "  field Amount currency\n"
        "  index PrimaryKey primary unique required on OrderID\n";
    for (int i = 1; i <= 300; ++i)
        text += "  row - " + std::to_string(i % 200 + 1) + " " + std::to_string(i) + ".25\n";
    text +=
        "relation CustomersOrders Customers Orders on ID=CustomerID\n"
        "query BigOrders SELECT * FROM Orders WHERE Amount > 100\n";
    return text;
}

// Reads everything a caller of the engine can read.
void ReadEverything(const std::string& path) {
    Database db = DBEngine::OpenDatabase(path, true, true);
    TableDefs tables = db.TableDefs();
    for (int t = 0; t < tables.Count(); ++t) {
        TableDef table = tables[t];
        Fields fields = table.Fields();
        for (int f = 0; f < fields.Count(); ++f) {
            fields[f].Name();
            fields[f].Type();
            fields[f].Size();
            fields[f].DefaultValue();
        }
        Indexes indexes = table.Indexes();
        for (int i = 0; i < indexes.Count(); ++i) indexes[i].Fields().Count();
        Recordset rs = table.OpenRecordset(dbOpenTable);
        while (!rs.Eof()) {
            Fields values = rs.Fields();
            for (int f = 0; f < values.Count(); ++f) values[f].Value();
            rs.MoveNext();
        }
        rs.Close();
    }
    Relations relations = db.Relations();
    for (int r = 0; r < relations.Count(); ++r) relations[r].Fields().Count();
    QueryDefs queries = db.QueryDefs();
    for (int q = 0; q < queries.Count(); ++q) queries[q].SQL();
    db.Close();
}

class FilesBadInput : public ::testing::Test {
  protected:
    test::TempDir dir_;
};

TEST_F(FilesBadInput, FilesThatAreNoDatabases) {
    std::string good = dir_.File("GOOD.MDB");
    MakePlainDatabase(good);
    const std::string bytes = ReadAll(good);
    fs::create_directory(dir_.File("FOLDER.MDB"));
    struct Row {
        const char* name;
        std::function<std::string()> content;  // nothing written when null
        int32_t number;
    } rows[] = {
        {"TEXT.MDB", [] { return std::string("[Products]\nProduct1=KRX\n"); }, kNotADatabase},
        {"EMPTY.MDB", [] { return std::string(); }, kNotADatabase},
        {"SHORT.MDB", [&] { return bytes.substr(0, 99); }, kNotADatabase},
        {"HALF.MDB", [&] { return bytes.substr(0, bytes.size() / 2); }, kNotADatabase},
        {"ONEPAGE.MDB", [&] { return bytes.substr(0, 4096); }, kNotADatabase},
        {"MAGIC.MDB", [&] { return "SQLite format 4" + bytes.substr(15); }, kNotADatabase},
        {"PAGESIZE.MDB",
         [&] {
             std::string b = bytes;
             b[16] = 0x03;
             b[17] = static_cast<char>(0xE8);  // 1000: not a power of two
             return b;
         },
         kNotADatabase},
        {"ZEROS.MDB", [&] { return std::string(bytes.size(), '\0'); }, kNotADatabase},
        {"FOLDER.MDB", nullptr, kInvalidPath},
        {"NONE.MDB", nullptr, kDbFileNotFound},
        {"NONE/KRX.MDB", nullptr, kInvalidPath},
        {"GOOD.MDB/KRX.MDB", nullptr, kInvalidPath},
    };
    for (const auto& row : rows) {
        std::string path = dir_.File(row.name);
        if (row.content) WriteAll(path, row.content());
        EngineError checked = ErrorOf([&] { CheckDatabaseFile(path); });
        EXPECT_EQ(checked.Number(), row.number) << row.name;
        EXPECT_NE(checked.Description().find(path), std::string::npos) << checked.Description();
        EngineError opened = ErrorOf([&] { DBEngine::OpenDatabase(path, false, true); });
        EXPECT_EQ(opened.Number(), row.number) << row.name << ": " << opened.Description();
        EXPECT_FALSE(opened.Description().empty());
        EXPECT_FALSE(fs::exists(LockFileName(path))) << row.name;
    }
    CheckDatabaseFile(good);
    // A shrinking commit cut off before its truncation leaves a tail that the
    // header's valid page count leaves out: the file is read as it is.
    const std::string longer = dir_.File("LONGER.MDB");
    const size_t pageSize =
        (static_cast<unsigned char>(bytes[16]) << 8) | static_cast<unsigned char>(bytes[17]);
    WriteAll(longer, bytes + std::string(16 * pageSize, '\0'));
    CheckDatabaseFile(longer);
    ReadEverything(longer);
    // A FIFO is refused before anything opens it: an open would wait for a writer.
    const std::string fifo = dir_.File("PIPE.MDB");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(ErrorOf([&] { DBEngine::OpenDatabase(fifo, false, true); }).Number(), kNotADatabase);
}

// Random bytes changed anywhere in an engine-made file: reading it either
// works or fails with 3049/3011, and compacting it either gives a sound copy
// or fails with 3049 (3201 when a changed byte broke a key).
TEST_F(FilesBadInput, RandomlyDamagedFiles) {
    std::string pristine = dir_.File("PRISTINE.MDB");
    test::BuildDatabase(pristine, SampleDescription());
    const std::string bytes = ReadAll(pristine);
    ASSERT_GT(bytes.size(), 8192u);

    // A fixed seed unless asked otherwise, so a failure can be replayed.
    const int rounds = LongRun() ? 1000 : 60;
    const char* seedText = std::getenv("SU_SEED");
    const unsigned seed = seedText    ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10))
                          : LongRun() ? std::random_device{}()
                                      : 20240601u;
    std::mt19937 random(seed);
    int refused = 0;
    int repaired = 0;
    for (int round = 0; round < rounds; ++round) {
        std::string damaged = bytes;
        std::uniform_int_distribution<int> count(1, 16);
        std::uniform_int_distribution<size_t> at(round % 4 == 0 ? 0 : 100, bytes.size() - 1);
        std::uniform_int_distribution<int> value(0, 255);
        for (int n = count(random); n > 0; --n)
            damaged[at(random)] = static_cast<char>(value(random));
        std::string path = dir_.File("DAMAGED.MDB");
        std::string copy = dir_.File("~COMPACT.MDB");
        fs::remove(path);
        fs::remove(copy);
        WriteAll(path, damaged);
        SCOPED_TRACE(::testing::Message() << "seed " << seed << " round " << round);

        EngineError read = ErrorOf([&] { ReadEverything(path); });
        EXPECT_TRUE(read.Number() == 0 || read.Number() == kNotADatabase ||
                    read.Number() == kCannotReadStructure)
            << read.Number() << " " << read.Description();
        if (read.Number() != 0) {
            ++refused;
            EXPECT_FALSE(read.Description().empty());
        }

        EngineError compacted = ErrorOf([&] { DBEngine::CompactDatabase(path, copy); });
        EXPECT_TRUE(compacted.Number() == 0 || compacted.Number() == kNotADatabase ||
                    compacted.Number() == kNoRelatedRecord)
            << compacted.Number() << " " << compacted.Description();
        if (compacted.Number() == 0) {
            if (read.Number() != 0) ++repaired;
            EngineError again = ErrorOf([&] { ReadEverything(copy); });
            EXPECT_EQ(again.Number(), 0)
                << "the compacted copy reads whole: " << again.Description();
        } else {
            EXPECT_FALSE(fs::exists(copy));
        }
        EXPECT_FALSE(fs::exists(LockFileName(path)));
    }
    std::cout << "[ damaged  ] " << rounds << " files, " << refused << " refused on reading, "
              << repaired << " of those repaired by compaction\n";
}

// The records of each table as SQLite reads them straight from the file;
// tables that cannot be read are left out.
std::map<std::string, int64_t> RecordCounts(const std::string& path) {
    std::map<std::string, int64_t> counts;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* tables = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT "
                           "LIKE 'sqlite%'",
                           -1, &tables, nullptr);
        while (tables && sqlite3_step(tables) == SQLITE_ROW) {
            const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(tables, 0));
            sqlite3_stmt* count = nullptr;
            sqlite3_prepare_v2(db, ("SELECT count(*) FROM \"" + name + "\"").c_str(), -1, &count,
                               nullptr);
            if (count && sqlite3_step(count) == SQLITE_ROW)
                counts[name] = sqlite3_column_int64(count, 0);
            sqlite3_finalize(count);
        }
        sqlite3_finalize(tables);
    }
    sqlite3_close(db);
    return counts;
}

// Every byte of the headers set to a few values (every value with
// SU_LONG_TESTS=1): the compaction refuses the file (3049), or copies every
// record, or names the tables whose records it lost. A copy with fewer
// records and no word of it is the fault this guards against.
TEST_F(FilesBadInput, DamagedHeaderBytesAreRefusedRepairedOrReported) {
    std::string pristine = dir_.File("PRISTINE.MDB");
    test::BuildDatabase(pristine, SampleDescription());
    const std::string bytes = ReadAll(pristine);
    const std::map<std::string, int64_t> expected = RecordCounts(pristine);
    ASSERT_EQ(expected.at("Orders"), 300);
    int refused = 0, whole = 0, reported = 0;
    // The 100 bytes of the file header and the header of page 1's tree.
    for (size_t at = 0; at < 112; ++at) {
        const auto original = static_cast<unsigned char>(bytes[at]);
        std::vector<int> values = {0x00, 0xFF, (original + 1) & 0xFF};
        if (LongRun()) {
            values.clear();
            for (int v = 0; v < 256; ++v) values.push_back(v);
        }
        for (int value : values) {
            if (original == value) continue;
            std::string damaged = bytes;
            damaged[at] = static_cast<char>(value);
            std::string path = dir_.File("DAMAGED.MDB");
            std::string copy = dir_.File("~COMPACT.MDB");
            fs::remove(path);
            fs::remove(copy);
            WriteAll(path, damaged);
            SCOPED_TRACE(::testing::Message() << "byte " << at << " = " << value);
            CompactReport report;
            EngineError e = ErrorOf([&] { DBEngine::CompactDatabase(path, copy, "", 0, &report); });
            if (e.Number() != 0) {
                EXPECT_EQ(e.Number(), kNotADatabase) << e.Description();
                EXPECT_FALSE(fs::exists(copy));
                ++refused;
                continue;
            }
            if (!report.Losses.empty()) {
                ++reported;
                continue;
            }
            ++whole;
            EXPECT_EQ(RecordCounts(copy), expected);
        }
    }
    std::cout << "[ header   ] " << refused << " refused, " << whole << " copied whole, "
              << reported << " copied with the losses reported\n";
}

// The engine's own metadata tables with a damaged definition (one letter of
// the table's or a column's name changed in the file, as a bad sector would):
// the engine says its structure cannot be read, and compaction refuses or
// gives a usable copy.
TEST_F(FilesBadInput, DamagedMetadataDefinitions) {
    std::string pristine = dir_.File("PRISTINE.MDB");
    test::BuildDatabase(pristine, SampleDescription());
    const std::string bytes = ReadAll(pristine);
    struct Damage {
        std::string what;
        size_t at;
    };
    std::vector<Damage> damages;
    {
        sqlite3* db = nullptr;
        sqlite3_open_v2(pristine.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* tables = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT name, sql FROM sqlite_schema WHERE name LIKE 'MSys%' AND "
                           "type = 'table' AND sql IS NOT NULL",
                           -1, &tables, nullptr);
        while (sqlite3_step(tables) == SQLITE_ROW) {
            std::string table = reinterpret_cast<const char*>(sqlite3_column_text(tables, 0));
            std::string sql = reinterpret_cast<const char*>(sqlite3_column_text(tables, 1));
            size_t base = bytes.find(sql);
            if (base == std::string::npos) continue;
            damages.push_back({table, base + sql.find(table) + 1});
            sqlite3_stmt* columns = nullptr;
            sqlite3_prepare_v2(db, "SELECT name FROM pragma_table_info(?1)", -1, &columns, nullptr);
            sqlite3_bind_text(columns, 1, table.c_str(), -1, SQLITE_TRANSIENT);
            while (sqlite3_step(columns) == SQLITE_ROW) {
                std::string column = reinterpret_cast<const char*>(sqlite3_column_text(columns, 0));
                for (const char* before : {"(", ", ", " "}) {
                    size_t found = sql.find(before + column + " ");
                    if (found == std::string::npos) continue;
                    std::string what = table;
                    what += "." + column;
                    damages.push_back({what, base + found + std::strlen(before) + 1});
                    break;
                }
            }
            sqlite3_finalize(columns);
        }
        sqlite3_finalize(tables);
        sqlite3_close(db);
    }
    ASSERT_GT(damages.size(), 10u);
    for (const auto& damage : damages) {
        std::string damaged = bytes;
        damaged[damage.at] = damaged[damage.at] == 'q' ? 'z' : 'q';
        std::string path = dir_.File("DAMAGED.MDB");
        std::string copy = dir_.File("~COMPACT.MDB");
        fs::remove(path);
        fs::remove(copy);
        WriteAll(path, damaged);
        SCOPED_TRACE(damage.what);

        EngineError read = ErrorOf([&] { ReadEverything(path); });
        EXPECT_TRUE(read.Number() == 0 || read.Number() == kNotADatabase ||
                    read.Number() == kCannotReadStructure)
            << read.Number() << " " << read.Description();
        EngineError compacted = ErrorOf([&] { DBEngine::CompactDatabase(path, copy); });
        EXPECT_TRUE(compacted.Number() == 0 || compacted.Number() == kNotADatabase)
            << compacted.Number() << " " << compacted.Description();
        if (compacted.Number() == 0) {
            EXPECT_EQ(ErrorOf([&] { ReadEverything(copy); }).Number(), 0);
        }
    }
}

// A metadata table whose definition another program changes while the file
// is open (a column renamed) is read as damaged from then on, as at an open:
// what the engine keeps of the metadata tables' columns follows their
// definitions, not their names.
TEST_F(FilesBadInput, MetadataDefinitionChangedWhileOpenIsReadAgain) {
    const std::string path = dir_.File("WORK.MDB");
    DBEngine::CreateDatabase(path, dbLangCyrillic).Close();
    Database db = DBEngine::OpenDatabase(path);
    auto addTable = [&](const std::string& name) {
        TableDef t = db.CreateTableDef(name);
        t.Fields().Append(t.CreateField("ID", dbLong));
        db.TableDefs().Append(t);
    };
    addTable("First");
    ASSERT_EQ(db.TableDefs()["First"].Fields().Count(), 1);
    {
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
        EXPECT_EQ(
            sqlite3_exec(other, "ALTER TABLE MSysTables RENAME COLUMN ValidationText TO Other",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
            << sqlite3_errmsg(other);
        sqlite3_close(other);
    }
    EXPECT_EQ(ErrorOf([&] { addTable("Second"); }).Number(), kCannotReadStructure);
    db.Close();
}

}  // namespace
// A file SQLite keeps in WAL mode, in a folder the reader may not write (a
// template installed read-only): read as it stands, since no one can change
// it there, instead of failing for the -shm SQLite cannot make.
TEST(FilesReadOnlyFolder, AWalFileThereIsRead) {
    test::TempDir dir;
    const std::filesystem::path folder = dir.Path() / "образец ?#%";
    std::filesystem::create_directory(folder);
    const std::string file = (folder / "SMP.DB").string();
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw,
                           "PRAGMA journal_mode=WAL; CREATE TABLE t(n TEXT); INSERT INTO t "
                           "VALUES('образец');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
    ASSERT_FALSE(std::filesystem::exists(file + "-wal"));
    // The copy of one of its tables into a working file (a TARVIS.INI entry)
    // reads it through its own connection too.
    const std::filesystem::path writable = dir.Path() / "work";
    std::filesystem::create_directory(writable);
    const std::string work = (writable / "WORK.DB").string();
    DBEngine::CreateDatabase(work, dbLangGeneral).Close();
    ::chmod(writable.c_str(), 0777);
    ::chmod(work.c_str(), 0666);
    ::chmod(dir.Path().c_str(), 0755);
    ::chmod(folder.c_str(), 0555);
    ::chmod(file.c_str(), 0644);
    // Root may write anywhere: the reader is another user then.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        try {
            Database db = DBEngine::OpenDatabase(file, false, false);
            bool read = false;
            {
                Recordset rs = db.OpenRecordset("SELECT n FROM t");
                read = !rs.Eof() && rs.Fields()[0].Value().AsText() == "образец";
            }
            db.Execute("SELECT * INTO [Копия] IN \"" + work + "\" FROM t", dbFailOnError);
            Database copy = DBEngine::OpenDatabase(work, false, true);
            Recordset rs = copy.OpenRecordset("SELECT n FROM [Копия]");
            ::_exit(read && !rs.Eof() && rs.Fields()[0].Value().AsText() == "образец" ? 0 : 1);
        } catch (...) {
            ::_exit(2);
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::chmod(folder.c_str(), 0755);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace su::db
