/*
 * Turns Jet rules, defaults, statements and sort orders into SQL text for the engine. The public
 * functions hand the work to the translator in detail and convert its SyntaxFault into an
 * EngineError, so callers need not know the internal type. Rules and defaults quote the offending
 * text under a fixed error number, while statements and sorts keep the number the fault carries.
 */
#include "db/JetExpressions.h"

#include "db/jet/Translator.h"
#include "util/Errors.h"
#include "util/Text.h"

namespace su::db::jet {
namespace {

constexpr int kRuleSyntax = 3320;
constexpr int kExpressionSyntax = 3075;

std::string Rule(const std::string& rule, detail::Mode mode, const std::string& column,
                 const char* where) {
    // A blank rule becomes the constant 1, which SQL takes as true, so it rejects no row.
    if (TrimSpace(rule).empty()) return "1";
    try {
        return detail::TranslateExpression(rule, mode, column);
    } catch (const detail::SyntaxFault& f) {
        throw EngineError(kRuleSyntax, f.What + " in " + where + " '" + rule + "'.");
    }
}

}  // namespace

std::string TranslateFieldRule(const std::string& rule, const std::string& quotedColumn) {
    return Rule(rule, detail::Mode::FieldRule, quotedColumn, "validation rule");
}

std::string TranslateTableRule(const std::string& rule, const std::string& columnPrefix) {
    return Rule(rule, detail::Mode::TableRule, columnPrefix, "table-level validation expression");
}

std::string TranslateDefault(const std::string& defaultValue) {
    // A blank default yields the SQL literal NULL, not an empty string, so the result is still a
    // complete expression.
    if (TrimSpace(defaultValue).empty()) return "NULL";
    try {
        return detail::TranslateExpression(defaultValue, detail::Mode::Default, {});
    } catch (const detail::SyntaxFault& f) {
        throw EngineError(kExpressionSyntax,
                          f.What + " in query expression '" + defaultValue + "'.");
    }
}

Statement TranslateStatement(const std::string& jetSql) {
    try {
        return detail::TranslateStatementText(jetSql);
    } catch (const detail::SyntaxFault& f) {
        // Only the number survives here; the message is looked up from it and f.What is dropped.
        throw EngineError(f.Number, detail::StatementErrorText(f.Number));
    }
}

std::string TranslateSort(const std::string& sort) {
    try {
        return detail::TranslateSortText(sort);
    } catch (const detail::SyntaxFault& f) {
        throw EngineError(f.Number, detail::StatementErrorText(f.Number));
    }
}

std::string TranslateSql(const std::string& jetSql) {
    return TranslateStatement(jetSql).Sql;
}

}  // namespace su::db::jet
