#pragma once
// The engine's expression language (validation rules, default values) and the
// Jet forms of SQL, translated into SQLite SQL. Refusals raise EngineError with
// a syntax error number: 3320 for validation rules, 3075 for defaults, 3129..3145
// for statements (3131 FROM, 3134 INSERT, 3144 UPDATE, 3145 WHERE, ...).
//
// The translation never pastes input text into its output: literals are
// re-emitted and names quoted ([name], or "..." with doubled quotes for a name
// holding "]"), so an expression cannot leave its place. Brackets keep SQLite
// from reading a misspelt name as a text.

#include <string>
#include <vector>

struct sqlite3;

namespace su::db::jet {

// A field rule (">0", "Is Null Or >=0", "Between 1 And 100", "In ('A','B')")
// as a SQLite boolean expression whose left operand is the given (already
// quoted) column, e.g. NEW.[Qty]. A rule that is a bare value means "= value".
// A Null result means the rule holds, as in Jet. A rule may name its own field
// but no other. Raises EngineError 3320 for anything outside the language.
std::string TranslateFieldRule(const std::string& rule, const std::string& quotedColumn);
// A table rule over field names ("[Start]<=[End]"); every field reference is
// written as columnPrefix + "name" (pass "NEW." inside a trigger). Raises 3320.
std::string TranslateTableRule(const std::string& rule, const std::string& columnPrefix = "");
// A default value ("0", "\"N/A\"", "Date()", "=5") as a SQLite expression
// usable in DEFAULT (...) and in INSERT; uses only SQLite's own functions for
// the common forms. Field references are refused. Raises 3075.
std::string TranslateDefault(const std::string& defaultValue);

// One translated statement, with what the engine needs for the Jet forms it
// carries out itself.
struct Statement {
    enum class Kind { Select, SelectInto, Insert, Update, Delete, Other };
    Kind StatementKind = Kind::Other;
    // The SQLite text. SELECT ... INTO target [IN "file"] and INSERT INTO t
    // IN "file" keep those clauses as written; everything else is SQLite's.
    std::string Sql;
    std::string Target;        // SELECT INTO / INSERT INTO target table, as a plain name
    std::string ExternalFile;  // the IN "file" of that target, as a plain text; empty if none
    // Sql split around the target clause with its IN part removed: TargetHead +
    // quoted (possibly schema-qualified) target + TargetTail is runnable SQLite.
    // For SELECT INTO, TargetHead + TargetTail is the plain SELECT.
    std::string TargetHead;
    std::string TargetTail;
    // Names declared by PARAMETERS, in order; their references became ?1, ?2, ...
    std::vector<std::string> Parameters;
};

// A Jet statement (#dates#, &, True/False, DISTINCTROW, TOP n [PERCENT], Like
// wildcards, IIf/Nz and the other functions, UPDATE ... INNER JOIN ... SET,
// DELETE t.* FROM, PARAMETERS) as SQLite SQL. Plain SQLite SQL keeps its
// meaning, except where Jet's differs: "..." in an expression is a text, a
// comparison used as a value gives -1 for True, 7 / 2 is 3.5, & and + join
// texts, + and - on stored dates count days, a comparison with a text literal
// ignores ASCII letter case. Statements other than SELECT/INSERT/UPDATE/DELETE
// (CREATE, DROP, ...) get the literal rewrites only (a CREATE VIEW's SELECT is
// translated). Raises 3129..3145 for malformed text (3142 for a second
// statement after ";").
Statement TranslateStatement(const std::string& jetSql);
// TranslateStatement(jetSql).Sql.
std::string TranslateSql(const std::string& jetSql);

// A recordset's sort ("[Name] DESC, ID") as the terms of a SQLite ORDER BY.
// Raises 3138 for malformed text.
std::string TranslateSort(const std::string& sort);

// Registers the functions SQLite lacks (JetLike, JetRound, JetFormat, UCase,
// Nz, Mid, CInt, ... and the aggregates First, Last, StDev, Var) on a connection.
// Also registers the engine's text collation; SQLite's result code.
int RegisterFunctions(sqlite3* db);

}  // namespace su::db::jet
