#pragma once
// Opening database files with diagnostics the user can act on, and reading a
// quoted name out of an error description.

#include <string>

#include "db/Engine.h"

namespace su::db {

// Nothing after the user was told why the file did not open (not found, not a
// database, locked with Retry/Cancel).
Database OpenDatabaseChecked(const std::string& fileName, bool exclusive, bool readOnly,
                             const std::string& connect = "");

// Closes both and opens them again from the run settings' names.
void ReopenDatabases(Database& working, Database& templateDb);

// The name quoted after the keyword ("user", "machine", "table"), or empty.
std::string QuotedNameAfter(const std::string& text, const std::string& keyword);
std::string NameInErrorText(const EngineError& error, const std::string& keyword);

}  // namespace su::db
