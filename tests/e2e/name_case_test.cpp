// A template and TARVIS.INI that spell the working file's Russian names in
// another letter case: the engine takes them as the same names (as Jet
// does), so the queries, statements, rules and keys work on the file's own
// fields, and a second run finds nothing to do.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/E2eSupport.h"
#include "tests/support/Fixture.h"
#include "tests/support/OtherProgram.h"

namespace su::e2e {
namespace {

// A query's rows as the sqlite3 shell lists them ('|' between values), or
// the error that stopped it; what the query writes is taken back.
std::string Rows(const std::string& file, const std::string& query) {
    sqlite3* db = nullptr;
    su::test::OpenWithExtension(file, &db, SQLITE_OPEN_READWRITE);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);  // what a check writes goes again
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        out = std::string("error: ") + sqlite3_errmsg(db);
    } else {
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                if (i > 0) out += "|";
                const unsigned char* text = sqlite3_column_text(st, i);
                if (text) out += reinterpret_cast<const char*>(text);
            }
            out += "\n";
        }
        if (rc != SQLITE_DONE) out += std::string("error: ") + sqlite3_errmsg(db);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return out;
}

// The journal lines of the last run that say something was changed.
std::vector<std::string> ChangesOfLastRun(const std::string& journal) {
    const std::string text = Bytes(journal);
    const size_t last = text.rfind("==== ", text.rfind("==== ") - 1);
    std::vector<std::string> changes;
    size_t from = last == std::string::npos ? 0 : last;
    for (size_t end = text.find('\n', from); end != std::string::npos;
         from = end + 1, end = text.find('\n', from)) {
        const std::string line = text.substr(from, end - from);
        for (const char* word : {"удален", "добавлен", "изменен", "заменен", "заново"})
            if (line.find(word) != std::string::npos) changes.push_back(line);
    }
    return changes;
}

struct Check {
    const char* Query;
    const char* Rows;
};

struct SpellingCase {
    const char* Name;
    const char* Work;      // SQL that builds the working file
    const char* Template;  // the template: SQL, or a description for the fixture builder
    const char* Ini;       // the [QUERIES WORK] section's entries
    int Status;            // exit status of both runs
    std::vector<Check> Checks;
};

std::ostream& operator<<(std::ostream& out, const SpellingCase& c) {
    return out << c.Name;
}

const SpellingCase kCases[] = {
    // Stored queries in Jet SQL (bare, bracketed, qualified, an alias, a
    // query over a query) get their views; texts stay as written.
    {"StoredQueriesSpellingTablesAndFieldsInAnotherCase",
     "CREATE TABLE Клиенты(ID INTEGER PRIMARY KEY, ФИО TEXT, Город TEXT, Баланс DOUBLE);"
     "INSERT INTO Клиенты VALUES(1,'Анна','Москва',-5),(2,'Борис','Тверь',10),"
     "(3,'Вера','Мурманск',-1);",
     "table Клиенты\n field ID long\n field ФИО text(50)\n field Город text(30)\n"
     " field Баланс double\n index PrimaryKey primary unique required on ID\n"
     "query qМосква SELECT фио, город FROM клиенты WHERE город LIKE 'М*' ORDER BY фио\n"
     "query qДолг SELECT [фио], [БАЛАНС] FROM [КЛИЕНТЫ] WHERE [Баланс] < 0 ORDER BY [id]\n"
     "query qИмена SELECT к.фио AS имя FROM Клиенты AS К WHERE К.город <> 'клиенты' ORDER BY "
     "ИМЯ\n"
     "query qПоДолгу SELECT * FROM qдолг WHERE баланс < -2\n",
     "",
     0,
     {{"SELECT * FROM \"qМосква\"", "Анна|Москва\nВера|Мурманск\n"},
      {"SELECT * FROM \"qДолг\"", "Анна|-5.0\nВера|-1.0\n"},
      {"SELECT * FROM \"qИмена\"", "Анна\nБорис\nВера\n"},
      {"SELECT * FROM \"qПоДолгу\"", "Анна|-5.0\n"},
      {"SELECT SQL FROM MSysQueries WHERE QueryName = 'qДолг'",
       "SELECT [фио], [БАЛАНС] FROM [КЛИЕНТЫ] WHERE [Баланс] < 0 ORDER BY [id]\n"}}},
    // TARVIS.INI statements, also one with a copy of a template table named
    // in another case; a string that looks like a name stays a string.
    {"IniStatementsSpellingTablesAndFieldsInAnotherCase",
     "CREATE TABLE Клиенты(Код INTEGER PRIMARY KEY, Имя TEXT, Сумма REAL);"
     "INSERT INTO Клиенты VALUES(1,'Иванов',10.5),(2,'Петров',20);"
     "CREATE TABLE Регионы(Код INTEGER PRIMARY KEY, Имя TEXT);"
     "INSERT INTO Регионы VALUES(1,'Москва');",
     "table Клиенты\n field Код long\n field Имя text(50)\n field Сумма double\n"
     " index PrimaryKey primary unique required on Код\n"
     "table Регионы\n field Код long\n field Имя text(50)\n"
     " index PrimaryKey primary unique required on Код\n row 1 Москва\n row 2 Тверь\n",
     "ALARM00=UPDATE [КЛИЕНТЫ] SET [СУММА] = 1 WHERE [код] = 1\n"
     "ALARM01=UPDATE клиенты SET имя = 'сумма' WHERE КОД = 2\n"
     "UPDATE00=[РЕГИОНЫ];[Тмп];INSERT INTO [регионы] ([код], имя) SELECT [КОД], [ИМЯ] FROM "
     "[тмп] WHERE [код] NOT IN (SELECT [КОД] FROM [РЕГИОНЫ])\n",
     0,
     {{"SELECT Код, Имя, Сумма FROM Клиенты ORDER BY Код", "1|Иванов|1.0\n2|сумма|20.0\n"},
      {"SELECT Код, Имя FROM Регионы ORDER BY Код", "1|Москва\n2|Тверь\n"},
      {"SELECT count(*) FROM sqlite_schema WHERE name = 'Тмп'", "0\n"}}},
    // A key and a relation over fields the template spells otherwise stay
    // as they are.
    {"KeyAndRelationOverFieldsSpelledInAnotherCase",
     "CREATE TABLE T(Ид INTEGER PRIMARY KEY, Имя TEXT);"
     "CREATE TABLE C(id INTEGER PRIMARY KEY, тид INTEGER REFERENCES T(Ид));"
     "INSERT INTO T VALUES(1,'а'),(2,'б'); INSERT INTO C VALUES(1,2);",
     "table T\n field ид long\n field Имя text(10)\n"
     " index PrimaryKey primary unique required on ид\n"
     "table C\n field id long\n field ТИД long\n index PrimaryKey primary unique required on id\n"
     "relation TC T C on ид=ТИД\n",
     "",
     0,
     {{"SELECT Ид, Имя FROM T ORDER BY Ид", "1|а\n2|б\n"},
      {"SELECT count(*) FROM MSysRelations", "1\n"}}},
    // A template's CHECK clauses, generated column and partial index over
    // fields it spells otherwise hold on the file's fields.
    {"ChecksGeneratedColumnAndIndexOverFieldsSpelledInAnotherCase",
     "CREATE TABLE T(Ид INTEGER PRIMARY KEY, Цена REAL, Кол INTEGER);"
     "INSERT INTO T VALUES(1,10,2),(2,5,3);",
     "CREATE TABLE T(Ид INTEGER PRIMARY KEY, цена REAL CHECK (цена >= 0), кол INTEGER,"
     " Итого REAL AS (цена * кол), CHECK (кол >= 0)); CREATE INDEX ix ON T(цена) WHERE кол > 0;",
     "",
     0,
     {{"SELECT Ид, Цена, Кол, Итого FROM T ORDER BY Ид", "1|10.0|2|20.0\n2|5.0|3|15.0\n"},
      {"SELECT count(*) FROM sqlite_schema WHERE name = 'ix'", "1\n"},
      {"INSERT INTO T(Ид, Цена, Кол) VALUES(3, -1, 1)",
       "error: CHECK constraint failed: Цена >= 0"},
      {"INSERT INTO T(Ид, Цена, Кол) VALUES(3, 1, -1)",
       "error: CHECK constraint failed: Кол >= 0"}}},
    // The engine's validation rules over fields spelled otherwise.
    {"ValidationRulesOverFieldsSpelledInAnotherCase",
     "CREATE TABLE Период(Код INTEGER PRIMARY KEY, Начало INTEGER, Конец INTEGER, Цена REAL);"
     "INSERT INTO Период VALUES(1, 1, 2, 5);",
     "table Период\n validation \"[начало] <= [КОНЕЦ]\" \"Начало после конца\"\n field Код long "
     "auto\n"
     " field начало long\n field конец long\n field цена double rule=\">= 0\"\n"
     " index PrimaryKey primary unique required on Код\n",
     "",
     0,
     {{"SELECT * FROM Период", "1|1|2|5.0\n"},
      {"INSERT INTO Период VALUES(2, 3, 4, 1) RETURNING Код", "2\n"},
      {"INSERT INTO Период VALUES(3, 5, 4, 1)", "error: SU3316 Начало после конца"},
      {"INSERT INTO Период VALUES(4, 1, 4, -1)",
       "error: SU3317 One or more values are prohibited by the validation rule '>= 0' set for "
       "'Период.Цена'. Enter a value that the expression for this field can accept."}}},
};

class SpelledOtherwise : public ::testing::TestWithParam<SpellingCase> {};

TEST_P(SpelledOtherwise, WorksOnTheFilesOwnNamesAndASecondRunChangesNothing) {
    const SpellingCase& c = GetParam();
    Folder folder;
    const std::string work = folder.File("WORK.DB");
    const std::string templ = folder.File("TEMPLATE.DB");
    RunSql(work, c.Work);
    if (std::string(c.Template).rfind("CREATE", 0) == 0)
        RunSql(templ, c.Template);
    else
        su::test::BuildDatabase(templ, c.Template);
    std::ofstream(folder.Path() / "TARVIS.INI") << "[QUERIES WORK]\n" << c.Ini;
    const std::map<std::string, std::string> ini = {{"SU_INI_DIR", folder.Path().string()}};

    const Finished first = RunProgram(UpdateArguments(work, templ), "", ini);
    EXPECT_EQ(first.Status, c.Status) << first.Output;
    const std::string journal = Bytes(folder.Path() / "WORK.LOG");
    EXPECT_EQ(journal.find("не выполн"), std::string::npos) << journal;
    for (const Check& check : c.Checks)
        EXPECT_EQ(Rows(work, check.Query), check.Rows) << check.Query << "\n" << journal;

    const Finished second = RunProgram(UpdateArguments(work, templ), "", ini);
    EXPECT_EQ(second.Status, c.Status) << second.Output;
    EXPECT_EQ(ChangesOfLastRun(folder.File("WORK.LOG")), std::vector<std::string>())
        << Bytes(folder.Path() / "WORK.LOG");
    for (const Check& check : c.Checks)
        EXPECT_EQ(Rows(work, check.Query), check.Rows) << check.Query;
}

INSTANTIATE_TEST_SUITE_P(Cases, SpelledOtherwise, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Where two of the file's names fit (SQLite holds "Имя" and "ИМЯ" as two
// columns), the query is left as written; it runs in the template but not
// here, which the journal says, and the run is not complete.
TEST(SpelledOtherwiseAmbiguously, QueryLeftAsWrittenIsReportedAndTheRunIncomplete) {
    Folder folder;
    const std::string work = folder.File("WORK.DB");
    const std::string templ = folder.File("TEMPLATE.DB");
    RunSql(work,
           "CREATE TABLE Город(Код INTEGER PRIMARY KEY, Имя TEXT, ИМЯ TEXT); INSERT INTO Город "
           "VALUES(1,'Тверь','Твер');");
    su::test::BuildDatabase(templ,
                            "table Город\n field Код long auto\n field Имя memo\n"
                            " index PrimaryKey primary unique required on Код\n"
                            "query qГорода SELECT имя FROM город\n");
    const std::map<std::string, std::string> ini = {{"SU_INI_DIR", folder.Path().string()}};

    const Finished run = RunProgram(UpdateArguments(work, templ), "", ini);
    EXPECT_EQ(run.Status, 1) << run.Output;
    const std::string journal = Bytes(folder.Path() / "WORK.LOG");
    EXPECT_NE(journal.find("Запрос не выполняется: qГорода: no such column: имя"),
              std::string::npos)
        << journal;
    EXPECT_EQ(Rows(work, "SELECT SQL FROM MSysQueries WHERE QueryName = 'qГорода'"),
              "SELECT имя FROM город\n");
    EXPECT_EQ(Rows(work, "SELECT * FROM Город"), "1|Тверь|Твер\n");
}

}  // namespace
}  // namespace su::e2e
