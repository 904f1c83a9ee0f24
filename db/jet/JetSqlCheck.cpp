/*
 * Checks a query's text by translating it and letting SQLite compile the result on an empty
 * in-memory database, without running it. Faults in the Jet forms surface from TranslateStatement;
 * what remains is judged by SQLite's own error message. The statement kind then selects the Jet
 * error number and its description.
 */
#include "db/jet/JetSqlCheck.h"

#include <sqlite3.h>

#include <memory>

#include "db/JetExpressions.h"
#include "util/Errors.h"
#include "util/Text.h"

namespace su::db::jet {
namespace {

struct CloseDb {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct FinalizeStmt {
    void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};

// The kind comes from the translated statement, so a fault SQLite finds in an UPDATE is reported
// as 3144. Other leaves the switch and shares 3129 with blank text.
int NumberFor(Statement::Kind kind) {
    switch (kind) {
        case Statement::Kind::Select:
        case Statement::Kind::SelectInto:
            return 3141;
        case Statement::Kind::Insert:
            return 3134;
        case Statement::Kind::Update:
            return 3144;
        case Statement::Kind::Delete:
            return 3130;
        case Statement::Kind::Other:
            break;
    }
    return 3129;
}

std::string Description(int number) {
    switch (number) {
        case 3130:
            return "Syntax error in DELETE statement.";
        case 3134:
            return "Syntax error in INSERT INTO statement.";
        case 3141:
            return "The SELECT statement includes a reserved word or an argument name that is "
                   "misspelled or missing, or the punctuation is incorrect.";
        case 3144:
            return "Syntax error in UPDATE statement.";
        default:
            return "Invalid SQL statement; expected 'DELETE', 'INSERT', 'PROCEDURE', 'SELECT', or "
                   "'UPDATE'.";
    }
}

}  // namespace

void CheckQuerySyntax(const std::string& jetSql) {
    if (TrimSpace(jetSql).empty()) Raise(3129, Description(3129));
    const Statement st = TranslateStatement(jetSql);  // raises for the Jet forms
    // What SQLite would run: the engine's own forms without their target clause.
    std::string text = st.Sql;
    // The pieces are rejoined without the INTO target, leaving a plain SELECT that SQLite can
    // parse.
    if (st.StatementKind == Statement::Kind::SelectInto)
        text = st.TargetHead + st.TargetTail;
    else if (!st.ExternalFile.empty())
        text = st.TargetHead + "\"t\"" + st.TargetTail;

    // SQLite parses the whole statement before it resolves a name, so on an
    // empty database a syntax error is reported as such and an unknown name
    // as "no such ...".
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) !=
        SQLITE_OK) {
        // A failed open can still hand back a connection, which has to be closed; sqlite3_close
        // accepts null.
        sqlite3_close(raw);
        Raise(kOutOfMemory);
    }
    std::unique_ptr<sqlite3, CloseDb> db(raw);
    RegisterFunctions(db.get());
    sqlite3_stmt* stmt = nullptr;
    const int rc =
        sqlite3_prepare_v2(db.get(), text.c_str(), static_cast<int>(text.size()), &stmt, nullptr);
    // Declared after db and so destroyed first: the statement must be finalized before its
    // connection can close.
    std::unique_ptr<sqlite3_stmt, FinalizeStmt> guard(stmt);
    if (rc == SQLITE_OK) return;
    const std::string message = sqlite3_errmsg(db.get());
    // SQLite reports bad syntax and unknown names under the same general error code, so the
    // message text has to tell them apart. A message such as "no such table: x" matches none of
    // these and the function returns normally.
    if (message.find("syntax error") != std::string::npos ||
        message.find("incomplete input") != std::string::npos ||
        message.find("unrecognized token") != std::string::npos) {
        const int number = NumberFor(st.StatementKind);
        Raise(number, Description(number));
    }
}

}  // namespace su::db::jet
