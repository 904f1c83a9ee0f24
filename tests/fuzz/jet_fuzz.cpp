// Fuzz target over the Jet translator: whatever the input, translation either
// refuses with an EngineError or gives one SQLite expression or statement that
// SQLite can parse, and running it does no harm.

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "db/JetExpressions.h"
#include "db/jet/JetSqlCheck.h"
#include "db/jet/Lexer.h"
#include "util/Errors.h"

namespace {

namespace jet = su::db::jet;

bool IsSyntaxError(sqlite3* db) {
    const std::string m = sqlite3_errmsg(db);
    return m.find("syntax error") != std::string::npos ||
           m.find("incomplete input") != std::string::npos ||
           m.find("unrecognized token") != std::string::npos;
}

// Prepares (and runs a little of) the text; false when SQLite cannot parse it.
bool Run(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st, &tail);
    if (rc != SQLITE_OK) return !IsSyntaxError(db);
    // One statement only: nothing may follow it.
    if (tail && std::string(tail).find_first_not_of(" \t\r\n;") != std::string::npos) std::abort();
    for (int i = 0; i < 8 && sqlite3_step(st) == SQLITE_ROW; ++i) {
    }
    sqlite3_finalize(st);
    return true;
}

int Abort(void*) {
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int mode = data[0] % 5;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    jet::RegisterFunctions(db);
    sqlite3_exec(db,
                 "CREATE TABLE t (v, a, b, \"Start\", \"End\"); INSERT INTO t VALUES (1, 'x', 2.5, "
                 "NULL, '2001-01-31 00:00:00');",
                 nullptr, nullptr, nullptr);
    sqlite3_progress_handler(db, 10000, Abort, nullptr);  // no endless statement
    try {
        switch (mode) {
            case 0: {
                const std::string e = jet::TranslateFieldRule(text, "\"v\"");
                if (!Run(db, "SELECT (" + e + ") FROM t")) std::abort();
                break;
            }
            case 1: {
                const std::string e = jet::TranslateTableRule(text, "t.");
                if (!Run(db, "SELECT (" + e + ") FROM t")) std::abort();
                break;
            }
            case 2: {
                const std::string e = jet::TranslateDefault(text);
                if (!Run(db, "CREATE TABLE d (x DEFAULT (" + e + "))")) std::abort();
                break;
            }
            case 3: {
                const jet::Statement st = jet::TranslateStatement(text);
                // Outside CREATE and the like, a statement stays one statement.
                if (st.StatementKind != jet::Statement::Kind::Other) {
                    for (const auto& tok :
                         su::db::jet::detail::Tokenize(st.Sql, su::db::jet::detail::LexMode::Sql))
                        if (tok.Kind == su::db::jet::detail::Tok::Op && tok.Value == ";")
                            std::abort();
                }
                Run(db, st.Sql);
                break;
            }
            default:
                jet::CheckQuerySyntax(text);
                break;
        }
    } catch (const su::EngineError&) {
    }
    sqlite3_close(db);
    return 0;
}
