// Names of SQL text written in another letter case than the file spells
// them are given the file's spelling; nothing else in the text changes.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "db/NameSpelling.h"

namespace {

using su::db::sqltext::FileNames;
using su::db::sqltext::WithFileSpelling;

// Feeds SQL texts and a small made-up schema to WithFileSpelling and compares the whole result.
// Names builds that schema: a list of objects and a function that gives an object's columns, empty
// for an object it does not know. Город is both a table and a column of Клиенты, and Двойные has
// two columns that differ only in letter case, so the cases can ask for a choice between meanings
// and for no choice at all.
FileNames Names() {
    static const std::map<std::string, std::vector<std::string>> kColumns = {
        {"Клиенты", {"Код", "ФИО", "Город", "Сумма"}},
        {"Город", {"Код", "Имя"}},
        {"Двойные", {"Сумма", "СУММА"}},
        {"Clients", {"Name"}},
    };
    FileNames names;
    for (const auto& [object, columns] : kColumns) names.objects.push_back(object);
    // The function outlives this call inside the returned value; it can still use kColumns because
    // that map is static.
    names.columnsOf = [](const std::string& object) {
        const auto it = kColumns.find(object);
        return it == kColumns.end() ? std::vector<std::string>() : it->second;
    };
    return names;
}

struct SpellingCase {
    const char* Label;
    const char* Sql;
    const char* Expected;  // nullptr: the text stays as it is
};

class NameSpelling : public ::testing::TestWithParam<SpellingCase> {};

TEST_P(NameSpelling, NamesTakeTheFilesSpellingWhereExactlyOneFits) {
    const SpellingCase& c = GetParam();
    // A case without an expected text is compared with its own input, so any change at all fails
    // it.
    EXPECT_EQ(WithFileSpelling(c.Sql, Names()), c.Expected ? c.Expected : c.Sql) << c.Label;
}

// In the case where the clause decides, ГОРОД after SELECT is the column, after JOIN the table,
// and ГОРОД.КОД becomes Город.Код, though Клиенты has a Код as well.
const SpellingCase kCases[] = {
    {"bare names", "SELECT фио FROM клиенты WHERE сумма > 0",
     "SELECT ФИО FROM Клиенты WHERE Сумма > 0"},
    {"bracketed and quoted names keep their quotes", "UPDATE [КЛИЕНТЫ] SET \"сумма\" = 1",
     "UPDATE [Клиенты] SET \"Сумма\" = 1"},
    {"written as the file has them", "SELECT [ФИО] FROM Клиенты", nullptr},
    {"strings and comments stay",
     "SELECT фио FROM Клиенты WHERE Город = 'клиенты' -- фио\n/* сумма */",
     "SELECT ФИО FROM Клиенты WHERE Город = 'клиенты' -- фио\n/* сумма */"},
    {"ASCII names are SQLite's to match", "SELECT name FROM CLIENTS", nullptr},
    {"qualified by table and by alias",
     "SELECT клиенты.фио, к.сумма FROM Клиенты AS К WHERE К.КОД = 1",
     "SELECT Клиенты.ФИО, К.Сумма FROM Клиенты AS К WHERE К.Код = 1"},
    {"an alias is never rewritten, and wins over a column in another case",
     "SELECT Сумма * 2 AS сумма FROM Клиенты ORDER BY сумма", nullptr},
    {"two spellings in the file: left as written", "SELECT сумма FROM Двойные", nullptr},
    {"a table and a field alike: the clause decides",
     "SELECT ГОРОД FROM Клиенты JOIN город ON Клиенты.код = ГОРОД.КОД",
     "SELECT Город FROM Клиенты JOIN Город ON Клиенты.Код = Город.Код"},
    {"names a statement defines stay", "ALTER TABLE клиенты RENAME COLUMN фио TO ФИо",
     "ALTER TABLE Клиенты RENAME COLUMN ФИО TO ФИо"},
    {"a new table's columns stay and are its names",
     "CREATE TABLE Новая(сумма REAL CHECK (СУММА > 0))",
     "CREATE TABLE Новая(сумма REAL CHECK (сумма > 0))"},
    {"a name nothing in the file fits stays", "SELECT нет FROM клиенты",
     "SELECT нет FROM Клиенты"},
};
INSTANTIATE_TEST_SUITE_P(Cases, NameSpelling, ::testing::ValuesIn(kCases));

// A clause of a table's own definition (a CHECK, a generated column) names
// that table's columns without naming the table.
TEST(NameSpellingOfAClause, ColumnsInScopeAreTheTablesOwn) {
    FileNames names = Names();
    // These columns belong to no listed object, so they can be found only through this list. The
    // quoted 'цена' must stay, as it is a string and not a name.
    names.columns = {"Цена", "Кол"};
    EXPECT_EQ(WithFileSpelling("CHECK (цена >= 0 AND [КОЛ] <> 'цена')", names),
              "CHECK (Цена >= 0 AND [Кол] <> 'цена')");
    EXPECT_EQ(WithFileSpelling("AS (цена * кол) STORED", names), "AS (Цена * Кол) STORED");
}

}  // namespace
