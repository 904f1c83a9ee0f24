// Russian keys and names through the executable: letter case is ignored for
// Cyrillic as for Latin in unique keys, relations and object names.

#include <gtest/gtest.h>
#include <locale.h>

#include <map>
#include <string>
#include <vector>

#include "tests/e2e/E2eSupport.h"
#include "tests/support/Fixture.h"
#include "tests/support/OtherProgram.h"

namespace su::e2e {
namespace {

// Rows of a query as another SQLite program with the extension sees them.
std::vector<std::string> Rows(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    std::vector<std::string> rows;
    if (test::OpenWithExtension(file, &db, SQLITE_OPEN_READONLY) != SQLITE_OK) {
        sqlite3_close(db);
        return {"cannot open"};
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        rows.push_back(sqlite3_errmsg(db));
    while (st && sqlite3_step(st) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            const auto* text = sqlite3_column_text(st, i);
            row +=
                (i ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "NULL");
        }
        rows.push_back(row);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

struct Pair {
    Folder folder;
    std::string work = folder.File("WORK.MDB");
    std::string templ = folder.File("TPL.MDB");
    Pair(const std::string& working, const std::string& templateText) {
        test::BuildDatabase(work, working);
        test::BuildDatabase(templ, templateText);
    }
    Finished Run() const { return RunProgram(UpdateArguments(work, templ)); }
};

constexpr const char* kCities = R"(
table Города
  field Код long
  field Имя text(50)
  index PrimaryKey primary unique required on Код
)";
constexpr const char* kCityRows = R"(
  row 1 Москва
  row 2 МОСКВА
  row 3 Тверь
)";

// The template's unique index over names that differ in letter case only:
// the repair compares exactly and deletes nothing, so the second failure is
// reported and the run is incomplete; no record is lost.
TEST(RussianKeys, UniqueIndexOverNamesInAnotherCaseIsReportedNotRepairedAway) {
    Pair pair(std::string(kCities) + kCityRows,
              std::string(kCities) + "  index ПоИмени unique on Имя\n");
    const Finished run = pair.Run();
    EXPECT_EQ(run.Status, 1) << run.Output;
    EXPECT_NE(run.Output.find("содержит дублирующие значения"), std::string::npos) << run.Output;
    EXPECT_EQ(Rows(pair.work, "SELECT Имя FROM Города ORDER BY Код"),
              (std::vector<std::string>{"Москва", "МОСКВА", "Тверь"}));
    EXPECT_EQ(Rows(pair.work, "SELECT count(*) FROM sqlite_schema WHERE name = 'Города.ПоИмени'"),
              (std::vector<std::string>{"0"}));
}

// A file as the engine wrote it before it had its own collation: text
// columns and keys COLLATE NOCASE, which let 'Москва' and 'МОСКВА' share a
// unique index and took 'москва' for an orphan of 'Москва'.
void AsWrittenWithNocase(const std::string& file) {
    sqlite3* db = nullptr;
    ASSERT_EQ(test::OpenWithExtension(file, &db, SQLITE_OPEN_READWRITE), SQLITE_OK);
    const char* sql =
        "PRAGMA writable_schema=ON;"
        "UPDATE sqlite_schema SET sql = replace(sql, ' COLLATE UNOCASE', ' COLLATE NOCASE');"
        "PRAGMA writable_schema=RESET; REINDEX;";
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// The update run's compaction moves such a file to the engine's collation:
// the unique index that no longer holds is appended again and reported (no
// record deleted), the relation keeps its records, nothing is left NOCASE.
TEST(RussianKeys, FileWithNocaseKeysMovesToTheEnginesComparison) {
    const std::string structure = std::string(kCities) + R"(
  index ПоИмени unique on Имя
table Люди
  field Н long
  field Город text(50)
relation ГородаЛюди Города Люди on Имя=Город
)";
    const std::string rows = R"(
table Города
  row 1 Москва
  row 2 Тверь
table Люди
  row 1 москва
  row 2 ТВЕРЬ
)";
    Pair pair(structure + rows, structure);
    AsWrittenWithNocase(pair.work);
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(test::OpenWithExtension(pair.work, &db, SQLITE_OPEN_READWRITE), SQLITE_OK);
        EXPECT_EQ(
            sqlite3_exec(db, "INSERT INTO Города VALUES (3, 'МОСКВА')", nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(db);
    }
    const Finished run = pair.Run();
    EXPECT_EQ(run.Status, 1) << run.Output;
    EXPECT_NE(run.Output.find("содержит дублирующие значения"), std::string::npos) << run.Output;
    EXPECT_EQ(Rows(pair.work, "SELECT Код, Имя FROM Города ORDER BY Код"),
              (std::vector<std::string>{"1|Москва", "2|Тверь", "3|МОСКВА"}));
    EXPECT_EQ(Rows(pair.work, "SELECT Н, Город FROM Люди ORDER BY Н"),
              (std::vector<std::string>{"1|москва", "2|ТВЕРЬ"}));
    EXPECT_EQ(Rows(pair.work, "SELECT count(*) FROM sqlite_schema WHERE sql LIKE '% NOCASE%'"),
              (std::vector<std::string>{"0"}));
    EXPECT_EQ(IntegrityReport(pair.work), "ok");
}

// Foreign values that differ from their primary values in letter case only
// have their partner: the relation repair deletes nothing.
TEST(RussianKeys, RelationOverValuesInAnotherCaseKeepsEveryRecord) {
    const std::string people = R"(
table Города
  field Имя text(50)
  index PrimaryKey primary unique required on Имя
table Люди
  field Н long
  field Город text(50)
)";
    const std::string rows = R"(
table Города
  row Москва
  row Тверь
table Люди
  row 1 москва
  row 2 ТВЕРЬ
  row 3 Тверь
)";
    Pair pair(people + rows, people + "relation ГородаЛюди Города Люди on Имя=Город\n");
    const Finished run = pair.Run();
    EXPECT_EQ(run.Status, 0) << run.Output;
    EXPECT_EQ(Rows(pair.work, "SELECT Н, Город FROM Люди ORDER BY Н"),
              (std::vector<std::string>{"1|москва", "2|ТВЕРЬ", "3|Тверь"}));
    EXPECT_EQ(Rows(pair.work, "SELECT count(*) FROM MSysRelations"),
              (std::vector<std::string>{"1"}));
}

// A Cyrillic field name spelt in another case in the template: the index is
// on the column (not on the constant text 'ИМЯ'), and a second run changes
// nothing.
TEST(RussianNames, IndexOnAFieldSpeltInAnotherCaseIsOnTheColumn) {
    Pair pair(std::string(kCities) + kCityRows, R"(
table Города
  field Код long
  field ИМЯ text(50)
  index PrimaryKey primary unique required on Код
  index ПоИмени on ИМЯ
)");
    const Finished run = pair.Run();
    EXPECT_EQ(run.Status, 0) << run.Output;
    EXPECT_EQ(Rows(pair.work, "SELECT name FROM pragma_index_xinfo('Города.ПоИмени') WHERE key"),
              (std::vector<std::string>{"Имя"}));
    const std::string before = Describe(pair.work);
    EXPECT_EQ(pair.Run().Status, 0);
    EXPECT_EQ(Describe(pair.work), before);
}

}  // namespace
}  // namespace su::e2e

namespace su::e2e {
namespace {

Finished Sqlite3(const std::vector<std::string>& arguments) {
    Child shell(arguments, {}, false, "sqlite3");
    shell.CloseInput();
    return shell.Wait();
}

// sqlite3 itself on an engine file: with the extension loaded the engine's
// rules hold (a duplicate in another letter case is refused, the engine's
// functions answer); without it the records still read, and what needs the
// comparison fails with SQLite's "no such collation sequence", changing nothing.
TEST(OtherPrograms, Sqlite3WithAndWithoutTheExtension) {
    Folder folder;
    const std::string file = folder.File("KEYS.MDB");
    test::BuildDatabase(file, std::string(kCities) +
                                  "  index ПоИмени unique on Имя\n  row 1 Москва\n  row 3 Тверь\n"
                                  "query Большие SELECT UCase(Имя) AS Б FROM Города\n");
    const std::string load = ".load " + test::ExtensionPath();
    Finished with = Sqlite3({"-cmd", load, file, "INSERT INTO Города VALUES (4, 'тверь');"});
    EXPECT_NE(with.Status, 0);
    EXPECT_NE(with.Output.find("UNIQUE constraint failed"), std::string::npos) << with.Output;
    with = Sqlite3({"-cmd", load, file,
                    "INSERT INTO Города VALUES (5, 'Псков'); SELECT Б FROM Большие ORDER BY 1;"});
    EXPECT_EQ(with.Status, 0) << with.Output;
    EXPECT_EQ(with.Output, "МОСКВА\nПСКОВ\nТВЕРЬ\n");

    const Finished read = Sqlite3({file, "SELECT Код, Имя FROM Города ORDER BY Код;"});
    EXPECT_EQ(read.Status, 0) << read.Output;
    EXPECT_EQ(read.Output, "1|Москва\n3|Тверь\n5|Псков\n");
    const Finished write = Sqlite3({file, "INSERT INTO Города VALUES (6, 'Орёл');"});
    EXPECT_NE(write.Status, 0);
    EXPECT_NE(write.Output.find("no such collation sequence: UNOCASE"), std::string::npos)
        << write.Output;
    EXPECT_EQ(Sqlite3({file, "SELECT count(*) FROM Города;"}).Output, "3\n");
}

}  // namespace
}  // namespace su::e2e

namespace su::e2e {
namespace {

// The environment of a Russian desktop: ru_RU.UTF-8, generated with localedef
// into a folder of its own (LOCPATH) when the system lacks it. Empty when the
// locale cannot be had.
std::map<std::string, std::string> RussianEnvironment() {
    static const std::map<std::string, std::string> environment = [] {
        std::map<std::string, std::string> env{{"LC_ALL", "ru_RU.UTF-8"}, {"LANG", "ru_RU.UTF-8"}};
        if (locale_t have = newlocale(LC_ALL_MASK, "ru_RU.UTF-8", nullptr)) {
            freelocale(have);
            return env;
        }
        static Folder folder;
        const std::string target = folder.File("ru_RU.UTF-8");
        const Finished made = [&] {
            Child def({"-i", "ru_RU", "-f", "UTF-8", target}, {}, false, "localedef");
            def.CloseInput();
            return def.Wait();
        }();
        if (!fs::exists(fs::path(target) / "LC_NUMERIC"))
            return std::map<std::string, std::string>{};
        env["LOCPATH"] = folder.Path().string();
        return env;
    }();
    return environment;
}

// Numbers carried into other types under ru_RU.UTF-8 come out as in the C
// locale, in the windows as in the console: "1.5" a Double 1.5, "3.75" a
// Currency 3.75, the Double 2.25 the text "2.25", and "1,5" 1 for Double and
// Currency alike (the period is the decimal separator).
class LocaleRun : public ::testing::TestWithParam<bool> {};

TEST_P(LocaleRun, NumbersAreTheSameUnderRussianSettings) {
    std::map<std::string, std::string> env = RussianEnvironment();
    if (env.empty()) GTEST_SKIP() << "ru_RU.UTF-8 cannot be generated here";
    const bool windows = GetParam();
    std::vector<std::string> arguments{"--auto"};
    if (windows) {
        env["DISPLAY"] = ":0";
        env["QT_QPA_PLATFORM"] = "offscreen";
    } else {
        arguments.push_back("--console");
    }
    // "1,5" keeps only its leading number, which the journal counts: that run
    // is not complete, and its summary box would wait for a user in the
    // windows. There the period alone tells a locale's reading apart.
    const std::string partly = windows ? "" : "  field D text(20)\n  field E text(20)\n";
    const std::string partlyTemplate = windows ? "" : "  field D double\n  field E currency\n";
    Pair pair(
        "table Числа\n  field Н long\n  field A text(20)\n  field B text(20)\n"
        "  field C double\n" +
            partly + "  index PrimaryKey primary unique required on Н\n  row 1 1.5 3.75 2.25" +
            (windows ? "" : " \"1,5\" \"1,5\"") + "\n",
        "table Числа\n  field Н long\n  field A double\n  field B currency\n"
        "  field C text(20)\n" +
            partlyTemplate + "  index PrimaryKey primary unique required on Н\n");
    for (const char* name : {"--work", pair.work.c_str(), "--template", pair.templ.c_str()})
        arguments.emplace_back(name);
    const Finished run = RunProgram(arguments, "", env);
    EXPECT_EQ(run.Status, windows ? 0 : 1) << run.Output;
    EXPECT_EQ(
        Rows(pair.work, windows ? "SELECT A, B, C FROM Числа" : "SELECT A, B, C, D, E FROM Числа"),
        (std::vector<std::string>{windows ? "1.5|3.75|2.25" : "1.5|3.75|2.25|1.0|1"}));
}

INSTANTIATE_TEST_SUITE_P(Interfaces, LocaleRun, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Windows" : "Console"; });

}  // namespace
}  // namespace su::e2e
