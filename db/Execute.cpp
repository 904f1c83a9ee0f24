// Database.Execute and the syntax check of query definitions: SQLite's
// dialect with square-bracket names, through the Jet translator, plus the
// Jet forms SELECT ... INTO target [IN "file"] FROM ... and
// INSERT INTO target IN "file" ....

#include <algorithm>
#include <map>
#include <set>

#include "db/Internal.h"
#include "db/NameSpelling.h"
#include "db/SqlText.h"
#include "util/Text.h"
#include "util/Utilities.h"

namespace su::db::detail {

void AppendTable(const std::shared_ptr<Connection>& conn,
                 const std::shared_ptr<TableDefImpl>& table);

namespace {

using sql::Id;
using sqltext::IsName;
using sqltext::IsPunct;
using sqltext::IsWord;
using sqltext::Token;

int32_t SyntaxNumber(const std::string& keyword) {
    if (keyword == "INSERT") return 3134;
    if (keyword == "UPDATE") return 3144;
    if (keyword == "DELETE") return 3130;
    if (keyword == "SELECT" || keyword == "WITH" || keyword == "TRANSFORM" ||
        keyword == "PARAMETERS")
        return 3141;
    return 3129;
}

bool KnownStatement(const std::string& keyword) {
    static const std::set<std::string> kKnown = {"SELECT", "INSERT",    "UPDATE",     "DELETE",
                                                 "WITH",   "TRANSFORM", "PARAMETERS", "CREATE",
                                                 "DROP",   "ALTER",     "VALUES",     "REPLACE"};
    return kKnown.count(keyword) != 0;
}

bool IsSyntaxMessage(const std::string& msg) {
    return msg.find("syntax error") != std::string::npos ||
           msg.find("incomplete input") != std::string::npos ||
           msg.find("unrecognized token") != std::string::npos;
}

[[noreturn]] void RaiseSyntax(const std::string& keyword, const std::string& detail) {
    const int32_t n = SyntaxNumber(keyword);
    std::string text;
    switch (n) {
        case 3129:
            text =
                "Invalid SQL statement; expected 'DELETE', 'INSERT', 'PROCEDURE', 'SELECT', or "
                "'UPDATE'.";
            break;
        case 3130:
            text = "Syntax error in DELETE statement.";
            break;
        case 3134:
            text = "Syntax error in INSERT INTO statement.";
            break;
        case 3144:
            text = "Syntax error in UPDATE statement.";
            break;
        default:
            text =
                "The SELECT statement includes a reserved word or an argument name that is "
                "misspelled or missing, or the punctuation is incorrect.";
    }
    if (!detail.empty()) text += " (" + detail + ")";
    Raise(n, text);
}

std::string FirstKeyword(const std::vector<Token>& tk) {
    for (const auto& t : tk) {
        if (IsPunct(t, '(')) continue;
        return t.kind == Token::Word ? t.text : std::string();
    }
    return {};
}

// A Jet statement split into the engine's own forms.
struct Parsed {
    enum Kind { Plain, SelectInto, InsertIn } kind = Plain;
    std::string target;  // table name
    std::string file;    // IN "file", or empty
    std::string body;    // Jet text: the SELECT without INTO, or INSERT INTO target ...
};

Parsed Parse(const std::string& text) {
    Parsed p;
    p.body = text;
    const auto tk = sqltext::Tokenize(text);
    const std::string first = FirstKeyword(tk);
    auto inClause = [&](size_t& i) {
        // IN "file" or IN 'file' after the target.
        if (i < tk.size() && IsWord(tk[i], "IN") && i + 1 < tk.size() &&
            (tk[i + 1].kind == Token::QuotedName || tk[i + 1].kind == Token::String)) {
            p.file = tk[i + 1].text;
            i += 2;
            return true;
        }
        return false;
    };
    if (first == "SELECT") {
        int depth = 0;
        for (size_t i = 0; i < tk.size(); ++i) {
            if (IsPunct(tk[i], '(')) ++depth;
            if (IsPunct(tk[i], ')')) --depth;
            if (depth != 0) continue;
            if (IsWord(tk[i], "FROM")) break;
            if (IsWord(tk[i], "INTO") && i + 1 < tk.size() && IsName(tk[i + 1])) {
                p.kind = Parsed::SelectInto;
                p.target = sqltext::NameText(text, tk[i + 1]);
                size_t j = i + 2;
                inClause(j);
                const size_t rest = j < tk.size() ? tk[j].begin : text.size();
                p.body = text.substr(0, tk[i].begin) + " " + text.substr(rest);
                return p;
            }
        }
    } else if (first == "INSERT" && tk.size() > 3 && IsWord(tk[1], "INTO") && IsName(tk[2])) {
        size_t j = 3;
        if (inClause(j)) {
            p.kind = Parsed::InsertIn;
            p.target = sqltext::NameText(text, tk[2]);
            const size_t rest = j < tk.size() ? tk[j].begin : text.size();
            p.body = text.substr(0, tk[2].end) + " " + text.substr(rest);
        }
    }
    return p;
}

// Prepares one statement; raises the engine's syntax numbers, or the mapped
// error when the statement does not resolve and `acceptUnresolved` is false.
// Returns false when it did not resolve (and was accepted).
bool Prepare(sqlite3* db, const std::string& text, const std::string& keyword, sql::Statement* out,
             bool acceptUnresolved) {
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, text.c_str(), static_cast<int>(text.size()), &st, &tail);
    if (rc != SQLITE_OK) {
        const std::string msg = sqlite3_errmsg(db);
        if (IsSyntaxMessage(msg)) RaiseSyntax(keyword, msg);
        if (acceptUnresolved) return false;
        sql::RaiseSqlite(db, rc);
    }
    if (!st) RaiseSyntax(keyword, "empty statement");
    if (tail) {
        std::string rest = tail;
        rest.erase(
            std::remove_if(
                rest.begin(), rest.end(),
                [](char c) { return c == ';' || c == ' ' || c == '\n' || c == '\r' || c == '\t'; }),
            rest.end());
        if (!rest.empty()) {
            sqlite3_finalize(st);
            Raise(kCharactersAfterEnd, "Characters found after end of SQL statement.");
        }
    }
    sqlite3_finalize(st);
    if (out) *out = sql::Statement(db, text);
    return true;
}

std::string ResolveFile(const std::string& file) {
    try {
        return ResolvePath(file);
    } catch (const EngineError&) {
        Raise(kInvalidPath, "'" + file + "' is not a valid path.");
    }
}

// The field definition a result column takes over, when it is a whole field.
std::shared_ptr<FieldImpl> SourceField(Connection& source, sqlite3_stmt* st, int i,
                                       const std::string& schema) {
    const char* table = sqlite3_column_table_name(st, i);
    const char* origin = sqlite3_column_origin_name(st, i);
    const char* database = sqlite3_column_database_name(st, i);
    if (!table || !origin || !database || schema != database) return nullptr;
    auto t = source.FindTable(table);
    if (!t) return nullptr;
    source.EnsureLoaded(*t);
    for (const auto& f : t->Fields)
        if (SameName(f->Name, origin)) return f;
    return nullptr;
}

// Creates the target table of SELECT ... INTO from the columns of the select
// and copies the records, with the rules of the new table not applied to
// the records copied (as Jet copies them).
void SelectInto(const std::shared_ptr<Connection>& target, Connection& source,
                const std::string& sourceSchema, const std::string& name,
                const std::string& select) {
    if (target->FindTable(name) || target->FindQuery(name))
        Raise(kTableExistsSql, "Table '" + name + "' already exists.");
    sql::Statement probe;
    Prepare(target->Db(), select, "SELECT", &probe, false);
    sqlite3_stmt* st = probe.Get();
    const int n = sqlite3_column_count(st);
    bool peeked = false, hasRow = false;
    auto table = std::make_shared<TableDefImpl>();
    table->conn = target;
    table->Name = name;
    table->Loaded = true;
    std::set<std::string> used;
    // The source counter of each field copied from an auto-number: the copy
    // goes on from it, so that numbers the source gave once never return.
    std::map<std::string, std::pair<std::string, std::string>> counterOf;
    for (int i = 0; i < n; ++i) {
        auto f = std::make_shared<FieldImpl>();
        f->kind = FieldImpl::Kind::Table;
        f->conn = target;
        std::string column = sqlite3_column_name(st, i) ? sqlite3_column_name(st, i) : "";
        if (column.empty()) column = "Expr" + std::to_string(1000 + i);
        std::string unique = column;
        for (int k = 1; used.count(UpperCase(unique)); ++k) unique = column + std::to_string(k);
        used.insert(UpperCase(unique));
        f->Name = unique;
        if (auto src = SourceField(source, st, i, sourceSchema)) {
            f->Type = src->Type;
            f->Size = src->Size;
            f->Attributes = src->Attributes;
            f->Required = src->Required;
            f->AllowZeroLength = src->AllowZeroLength;
            f->DefaultValue = src->DefaultValue;
            f->ValidationRule = src->ValidationRule;
            f->ValidationText = src->ValidationText;
            if ((src->Attributes & dbAutoIncrField) && sqlite3_column_table_name(st, i))
                counterOf[f->Name] = {sqlite3_column_table_name(st, i), src->Name};
        } else if (const char* decl = sqlite3_column_decltype(st, i)) {
            const TypeInfo ti = TypeFromDeclared(decl);
            f->Type = ti.Type;
            f->Size = ti.Size;
            f->Attributes = ti.Attributes;
            f->AllowZeroLength = true;
        } else {
            if (!peeked) {
                hasRow = probe.Step();
                peeked = true;
            }
            const int storage = hasRow ? sqlite3_column_type(st, i) : SQLITE_NULL;
            f->Type = storage == SQLITE_INTEGER ? dbLong
                      : storage == SQLITE_FLOAT ? dbDouble
                      : storage == SQLITE_BLOB  ? dbLongBinary
                                                : dbMemo;
            if (f->Type == dbLong) {
                const int64_t v = sqlite3_column_int64(st, i);
                if (v < INT32_MIN || v > INT32_MAX) f->Type = dbBigInt;
            }
            f->AllowZeroLength = true;
        }
        f->table = table;
        table->Fields.push_back(f);
    }
    probe.Reset();
    if (table->Fields.empty()) Raise(kNoFields);
    AppendTable(target, table);
    std::string names;
    for (const auto& f : table->Fields) names += (names.empty() ? "" : ", ") + Id(f->Name);
    {
        sql::ConfigOff noTriggers(target->Db(), SQLITE_DBCONFIG_ENABLE_TRIGGER);
        Exec(*target, "INSERT INTO main." + Id(name) + " (" + names + ") " + select);
    }
    target->RecordsAffected = sqlite3_changes(target->Db());
    // Counters go on from the highest number copied, or from the source's
    // counter when that is further on.
    for (const auto& f : table->Fields) {
        if (!(f->Attributes & dbAutoIncrField)) continue;
        int64_t sourceLast = 0;
        if (auto it = counterOf.find(f->Name); it != counterOf.end()) {
            try {
                sql::Statement last(target->Db(), "SELECT LastValue FROM " + Id(sourceSchema) +
                                                      ".MSysCounters WHERE TableName=?1 AND "
                                                      "FieldName=?2");
                last.Bind(1, it->second.first).Bind(2, it->second.second);
                if (last.Step()) sourceLast = sqlite3_column_int64(last.Get(), 0);
            } catch (const EngineError&) {
                // A source without counters of its own: the copied numbers decide.
            }
        }
        sql::Statement up(target->Db(),
                          "UPDATE MSysCounters SET LastValue = max(coalesce((SELECT max(" +
                              Id(f->Name) + ") FROM main." + Id(name) +
                              "), 0), ?3) WHERE TableName=?1 AND FieldName=?2");
        up.Bind(1, name).Bind(2, f->Name).Bind(3, sourceLast).Run();
    }
}

// The target side of IN "file": the database's own connection when it is
// open in this process, else a connection of its own for the statement.
struct TargetDatabase {
    std::shared_ptr<Connection> conn;
    Database owned;
};

TargetDatabase OpenTarget(const std::string& file) {
    const std::string path = ResolveFile(file);
    TargetDatabase t;
    t.conn = FindOpenConnection(path);
    if (!t.conn) {
        t.owned = DBEngine::OpenDatabase(file, false, false);
        t.conn = t.owned.Impl()->conn;
    }
    t.conn->CheckWritable();
    return t;
}

// A source table or view as a temporary table of the target connection:
// its columns with their declared types and collations, and its records.
void CopyAcross(sqlite3* from, sqlite3* to, const std::string& name) {
    std::string columns;
    std::string parameters;
    {
        sql::Statement info(from, "SELECT name FROM pragma_table_info(?1, 'main')");
        info.Bind(1, name);
        while (info.Step()) {
            const std::string column = info.Text(0);
            const char* type = nullptr;
            const char* collation = nullptr;
            if (sqlite3_table_column_metadata(from, "main", name.c_str(), column.c_str(), &type,
                                              &collation, nullptr, nullptr, nullptr) != SQLITE_OK)
                type = collation = nullptr;
            columns += (columns.empty() ? "" : ", ") + Id(column);
            if (type && *type) columns += std::string(" ") + type;
            if (collation && *collation) columns += " COLLATE " + Id(collation);
            parameters += parameters.empty() ? "?" : ", ?";
        }
    }
    sql::Exec(to, "CREATE TEMP TABLE " + Id(name) + " (" + columns + ")");
    sql::Statement rows(from, "SELECT * FROM main." + Id(name));
    sql::Statement insert(to, "INSERT INTO temp." + Id(name) + " VALUES (" + parameters + ")");
    while (rows.Step()) {
        for (int i = 0; i < rows.Columns(); ++i)
            sqlite3_bind_value(insert.Get(), i + 1, sqlite3_column_value(rows.Get(), i));
        insert.Run();
    }
}

// Attaches the source file to the target connection and shadows the target's
// names with temporary views of the source's tables, so that the statement's
// unqualified names read the source. SQLite attaches no file whose texts are
// stored otherwise, nor one only its own connection can read as it stands:
// the tables the statement names are then copied into temporary tables
// instead, read through the source's connection.
class SourceAttached {
  public:
    // Only the names the statement mentions get a view.
    SourceAttached(Connection& target, Connection& source, const std::string& statement)
        : target_(target) {
        std::vector<std::string> mentioned;
        for (const auto& t : sqltext::Tokenize(statement))
            if (IsName(t)) mentioned.push_back(sqltext::NameText(statement, t));
        copied_ =
            source.AsItStands || sql::TextEncoding(target_.Db()) != sql::TextEncoding(source.Db());
        if (!copied_) {
            sql::Statement attach(target_.Db(), "ATTACH DATABASE ?1 AS su_source");
            attach.Bind(1, source.Path).Run();
            attached_ = true;
        }
        std::vector<std::string> names;
        {
            sql::Statement st(copied_ ? source.Db() : target_.Db(),
                              std::string("SELECT name FROM ") + (copied_ ? "main" : "su_source") +
                                  ".sqlite_schema WHERE type IN ('table','view') AND name NOT "
                                  "LIKE 'sqlite\\_%' ESCAPE '\\'");
            while (st.Step()) names.push_back(st.Text(0));
        }
        for (const auto& n : names) {
            // The target's own metadata stays visible under its names.
            if (IsSystemTableName(n)) continue;
            if (std::none_of(mentioned.begin(), mentioned.end(),
                             [&](const std::string& m) { return SameName(m, n); }))
                continue;
            views_.push_back(n);
            if (copied_)
                CopyAcross(source.Db(), target_.Db(), n);
            else
                Exec(target_, "CREATE TEMP VIEW " + Id(n) + " AS SELECT * FROM su_source." + Id(n));
        }
    }
    ~SourceAttached() {
        for (const auto& v : views_)
            sqlite3_exec(
                target_.Db(),
                ((copied_ ? "DROP TABLE IF EXISTS temp." : "DROP VIEW IF EXISTS temp.") + Id(v))
                    .c_str(),
                nullptr, nullptr, nullptr);
        if (attached_)
            sqlite3_exec(target_.Db(), "DETACH DATABASE su_source", nullptr, nullptr, nullptr);
    }
    SourceAttached(const SourceAttached&) = delete;
    SourceAttached& operator=(const SourceAttached&) = delete;

    // The schema the source's tables are read from on the target connection.
    const char* Schema() const { return copied_ ? "temp" : "su_source"; }

  private:
    Connection& target_;
    bool attached_ = false;
    bool copied_ = false;
    std::vector<std::string> views_;
};

// INSERT INTO name ... with the name taken in the target database itself
// (as that file spells it), where the source's tables of the same names
// stand in front of it.
std::string QualifiedInsert(Connection& target, const std::string& text) {
    const auto tk = sqltext::Tokenize(text);
    if (tk.size() < 3 || !IsWord(tk[0], "INSERT") || !IsWord(tk[1], "INTO") || !IsName(tk[2]))
        return text;
    std::string name = sqltext::NameText(text, tk[2]);
    if (const auto table = target.FindTable(name)) name = table->Name;
    return text.substr(0, tk[2].begin) + "main." + Id(name) + text.substr(tk[2].end);
}

std::string AlteredTable(const std::vector<Token>& tk, const std::string& text) {
    if (tk.size() >= 3 && (IsWord(tk[0], "ALTER") || IsWord(tk[0], "DROP")) &&
        IsWord(tk[1], "TABLE")) {
        size_t i = 2;
        if (i + 2 < tk.size() && IsWord(tk[i], "IF") && IsWord(tk[i + 1], "EXISTS")) i += 2;
        if (i < tk.size() && IsName(tk[i])) return sqltext::NameText(text, tk[i]);
    }
    return {};
}

// Without dbFailOnError the engine goes row by row: a row that breaks a key or
// a rule is passed over and the others are kept, all in one transaction.
// SQLite's OR IGNORE does the same for keys, required fields and checks.
std::string SkippingRows(const std::string& text, int32_t options) {
    if (options & dbFailOnError) return text;
    const auto tk = sqltext::Tokenize(text);
    if (tk.size() < 2 || !(IsWord(tk[0], "INSERT") || IsWord(tk[0], "UPDATE")) ||
        IsWord(tk[1], "OR"))
        return text;
    return text.substr(0, tk[0].end) + " OR IGNORE" + text.substr(tk[0].end);
}

void RunPlain(const std::shared_ptr<Connection>& conn, const std::string& jet, int32_t options) {
    const std::string text = SkippingRows(WithFileSpelling(*conn, ToSqlite(jet)), options);
    const auto tk = sqltext::Tokenize(text);
    const std::string keyword = FirstKeyword(tk);
    if (!KnownStatement(keyword)) RaiseSyntax(keyword, "");
    if (keyword == "SELECT" || keyword == "VALUES" ||
        (keyword == "WITH" && text.find("INSERT") == std::string::npos &&
         text.find("UPDATE") == std::string::npos && text.find("DELETE") == std::string::npos))
        Raise(kCannotExecuteSelect, "Cannot execute a select query.");
    const bool ddl = keyword == "CREATE" || keyword == "DROP" || keyword == "ALTER";
    sql::Statement st;
    Prepare(conn->Db(), text, keyword, &st, false);
    Operation op(*conn);
    if (ddl && conn->HasMetadata) {
        StructureChange sc(*conn);
        const std::string table = AlteredTable(tk, text);
        if (!table.empty() && conn->FindTable(table)) sc.TouchRelated(conn->FindTable(table)->Name);
        st.Run();
        conn->RecordsAffected = 0;
        PruneMetadata(*conn);
        conn->InvalidateAll();
        sc.Finish();
    } else {
        st.Run();
        conn->RecordsAffected = ddl ? 0 : sqlite3_changes(conn->Db());
    }
    op.Commit();
    if (ddl) conn->InvalidateAll();
}

}  // namespace

void ExecuteJet(const std::shared_ptr<Connection>& conn, const std::string& text, int32_t options) {
    // With dbFailOnError a statement is all or nothing; without it, rows that
    // break a key or a rule are passed over (SkippingRows).
    conn->CheckOpen();
    conn->Refresh();
    conn->RecordsAffected = 0;
    const Parsed p = Parse(text);
    if (p.kind == Parsed::Plain) {
        conn->CheckWritable();
        return RunPlain(conn, text, options);
    }
    // A table copied into another file under the name it has here keeps that
    // name; a name the statement makes new follows Jet's rule.
    if (!p.file.empty() && conn->FindTable(p.target))
        CheckStoredName(p.target);
    else
        CheckName(p.target);
    // The statement reads this database: its names are this file's.
    const std::string body = WithFileSpelling(*conn, ToSqlite(p.body));
    if (p.kind == Parsed::SelectInto && p.file.empty()) {
        conn->CheckWritable();
        Operation op(*conn);
        SelectInto(conn, *conn, "main", p.target, body);
        op.Commit();
        return;
    }
    TargetDatabase target = p.file.empty() ? TargetDatabase{conn, Database()} : OpenTarget(p.file);
    const bool sameFile = target.conn == conn;
    std::optional<SourceAttached> attached;
    if (!sameFile) attached.emplace(*target.conn, *conn, body);
    int32_t affected = 0;
    {
        Operation op(*target.conn);
        target.conn->Refresh();
        if (p.kind == Parsed::SelectInto) {
            SelectInto(target.conn, *conn, sameFile ? "main" : attached->Schema(), p.target, body);
            affected = target.conn->RecordsAffected;
        } else {
            sql::Statement st;
            Prepare(target.conn->Db(), SkippingRows(QualifiedInsert(*target.conn, body), options),
                    "INSERT", &st, false);
            st.Run();
            affected = sqlite3_changes(target.conn->Db());
        }
        op.Commit();
    }
    attached.reset();
    target.conn->InvalidateAll();
    conn->RecordsAffected = affected;
}

bool AttachesFile(const std::string& jetSql) {
    try {
        const Parsed p = Parse(jetSql);
        return p.kind != Parsed::Plain && !p.file.empty();
    } catch (const EngineError&) {
        return false;  // refused before anything is attached
    }
}

void CheckQuerySyntax(Connection& conn, const std::string& jetSql) {
    conn.CheckOpen();
    const Parsed p = Parse(jetSql);
    std::string text;
    try {
        text = ToSqlite(p.body);
    } catch (const EngineError& e) {
        if (e.Number() >= kSyntaxFirst && e.Number() <= kSyntaxLast) throw;
        RaiseSyntax("SELECT", e.Description());
    }
    const auto tk = sqltext::Tokenize(text);
    const std::string keyword = FirstKeyword(tk);
    if (!KnownStatement(keyword)) RaiseSyntax(keyword, "");
    Prepare(conn.Db(), text, keyword, nullptr, true);
}

}  // namespace su::db::detail
