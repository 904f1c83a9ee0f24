#pragma once
// The parser and emitter behind db/JetExpressions.h: Jet expressions and
// statements parsed into a small tree and written out as SQLite SQL.

#include <string>
#include <string_view>

#include "db/JetExpressions.h"

namespace su::db::jet::detail {

// A fault in the text: what is wrong, in Jet's words ("Syntax error in
// string"), and the error number of the clause it was found in.
struct SyntaxFault {
    std::string What;
    int Number = 0;
};

enum class Mode { FieldRule, TableRule, Default, Sql };

// Rules and defaults; throws SyntaxFault.
std::string TranslateExpression(std::string_view text, Mode mode, const std::string& column);
// Statements; throws SyntaxFault.
Statement TranslateStatementText(std::string_view text);
// A recordset's sort (the terms of an ORDER BY); throws SyntaxFault.
std::string TranslateSortText(std::string_view text);

// The Jet description of a statement syntax error number (3129..3145).
std::string StatementErrorText(int number);

}  // namespace su::db::jet::detail
