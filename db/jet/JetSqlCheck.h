#pragma once
// The syntax check of a stored query's text, as CreateQueryDef makes it: a
// malformed statement is refused, names that do not resolve yet are accepted.
// For the engine: call su::db::jet::CheckQuerySyntax(sql) before storing a
// query definition.

#include <string>

namespace su::db::jet {

// Raises EngineError 3129..3145 when the Jet text is no valid statement (3141
// SELECT, 3134 INSERT, 3144 UPDATE, 3130 DELETE, 3131 FROM, 3145 WHERE, ...,
// 3129 for an unknown statement). Unknown tables, fields and functions pass.
void CheckQuerySyntax(const std::string& jetSql);

}  // namespace su::db::jet
