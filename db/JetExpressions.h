#pragma once
// The engine's expression language (validation rules, default values) and the
// Jet forms of SQL, translated into SQLite SQL. Refusals raise EngineError with
// a syntax error number (3075/3320 family for expressions, 3129..3145 for SQL).

#include <string>

struct sqlite3;

namespace su::db::jet {

// A field rule (">0", "Is Null Or >=0", "Between 1 And 100") as a SQLite
// boolean expression whose left operand is the given (already quoted) column.
std::string TranslateFieldRule(const std::string& rule, const std::string& quotedColumn);
// A table rule over bracketed field names ("[Start]<=[End]").
std::string TranslateTableRule(const std::string& rule);
// A default value ("0", "\"N/A\"", "Date()", "=5") as a SQLite expression
// usable in DEFAULT (...) and in INSERT.
std::string TranslateDefault(const std::string& defaultValue);
// A Jet statement (#dates#, &, True/False, DISTINCTROW, TOP n, Like wildcards,
// IIf/Nz, UPDATE ... INNER JOIN ... SET, DELETE t.* FROM, PARAMETERS) as SQLite SQL.
std::string TranslateSql(const std::string& jetSql);
// Registers the functions SQLite lacks (IIf, Nz, Left, Mid, Format, JetLike, ...).
void RegisterFunctions(sqlite3* db);

}  // namespace su::db::jet
