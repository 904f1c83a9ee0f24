#pragma once
// Names in SQL text spelt as the file spells them. SQLite matches names by
// ASCII letter case only, the engine (as Jet) by every letter: "КЛИЕНТЫ" in a
// statement is the file's table "Клиенты". Names are rewritten only where
// exactly one name of the file fits; strings, comments and the names a text
// defines (aliases, new tables and columns) stay as written.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace su::db {
namespace sqltext {

struct FileNames {
    std::vector<std::string> objects;  // tables and views
    std::vector<std::string> columns;  // columns in scope whatever the text names
    // The columns of one object, given as the file spells it.
    std::function<std::vector<std::string>(const std::string&)> columnsOf;
};

// SQLite text (after any Jet translation) with its names in the file's spelling.
std::string WithFileSpelling(std::string_view sql, const FileNames& names);

}  // namespace sqltext

namespace detail {

struct Connection;

// The same over the names of the connection's main database; `table`, when
// given, puts that table's columns in scope (a clause of its own definition).
std::string WithFileSpelling(Connection& conn, const std::string& sql,
                             const std::string& table = {});

}  // namespace detail
}  // namespace su::db
