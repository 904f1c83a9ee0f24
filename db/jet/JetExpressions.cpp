// First version: keeps the callers linking while the translator is built out.
#include "db/JetExpressions.h"

#include "util/Errors.h"

namespace su::db::jet {

std::string TranslateFieldRule(const std::string& rule, const std::string& quotedColumn) {
    (void)quotedColumn;
    if (rule.empty()) return "1";
    Raise(3320);
}

std::string TranslateTableRule(const std::string& rule) {
    if (rule.empty()) return "1";
    Raise(3320);
}

std::string TranslateDefault(const std::string& defaultValue) {
    if (defaultValue.empty()) return "NULL";
    Raise(3075);
}

std::string TranslateSql(const std::string& jetSql) { return jetSql; }

void RegisterFunctions(sqlite3* db) { (void)db; }

}  // namespace su::db::jet
