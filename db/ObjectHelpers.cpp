/*
 * Answers questions about a table's clauses, keys and views and makes a few definition changes
 * that work on the SQL the file holds. A handle is unwrapped through Impl(), its table or
 * connection is checked, and the work goes to the detail and sqltext functions. CheckClauses and
 * the record tests answer an unusable handle with an empty or default result, while the changes
 * raise an error. The two single-clause changes run inside a detail::Operation and count once its
 * Commit is reached.
 */
#include "db/ObjectHelpers.h"

#include "db/Internal.h"
#include "db/NameSpelling.h"
#include "db/SqlText.h"
#include "util/Text.h"

namespace su::db {

void CloseDatabases(std::initializer_list<Database> databases) {
    for (const Database& element : databases) {
        // Elements of an initializer_list are const, and CloseObject resets the reference it is
        // given, so it works on a copy of the handle.
        Database copy = element;
        CloseObject(copy);
    }
}

bool IsUserTable(const TableDef& table) {
    return (table.Attributes() & dbSystemObject) == 0;
}

std::vector<std::string> CheckClauses(const TableDef& table, const std::string& fieldName) {
    const auto& t = table.Impl();
    if (!t || !t->conn || !t->Appended) return {};
    const std::string sql = detail::TableSql(*t->conn, t->Name);
    return fieldName.empty() ? sqltext::TableChecks(sql) : sqltext::ColumnCheckList(sql, fieldName);
}

std::vector<std::string> CheckClauses(const Field& field) {
    const auto& f = field.Impl();
    if (!f || f->kind != detail::FieldImpl::Kind::Table) return {};
    // A field refers to its table weakly, so lock() gives null once the table object is gone.
    const auto t = f->table.lock();
    if (!t || !t->conn || !t->Appended) return {};
    return sqltext::ColumnCheckList(detail::TableSql(*t->conn, t->Name), f->Name);
}

void SetColumnSql(Field& field, const TableDef& table) {
    const auto& f = field.Impl();
    const auto& t = table.Impl();
    if (!f || !t || !t->conn) Raise(kObjectNotSet);
    if (f->Appended) Raise(kCannotChangeAfterAppend);
    // The text stays on the field until its append, where ColumnDefinition prefers it to one built
    // from type and size. An empty text means the table has no such column to copy.
    f->Definition = sqltext::ColumnDefinitionText(detail::TableSql(*t->conn, t->Name), f->Name);
    if (f->Definition.empty()) Raise(kNotFoundInCollection);
}

namespace {

detail::Connection& OpenConnection(const Database& db) {
    const auto& d = db.Impl();
    if (!d) Raise(kObjectNotSet);
    if (!d->conn) Raise(kObjectInvalid);
    d->conn->CheckOpen();
    return *d->conn;
}

}  // namespace

std::vector<std::string> ViewNames(const Database& db) {
    detail::Connection& conn = OpenConnection(db);
    std::vector<std::string> names;
    sql::Statement st(conn.Db(), "SELECT name FROM sqlite_schema WHERE type='view' ORDER BY name");
    while (st.Step()) names.push_back(st.Text(0));
    return names;
}

ViewRefused WhyNoView(const Database& db, const std::string& queryName) {
    detail::Connection& conn = OpenConnection(db);
    conn.TableList();  // what the file's metadata tables are
    if (conn.Meta("MSysQueries") != 1) return {};
    detail::QueryDefImpl query;
    {
        sql::Statement st(conn.Db(),
                          "SELECT QueryName, SQL, Native FROM MSysQueries WHERE "
                          "QueryName = ?");
        st.Bind(1, queryName);
        if (!st.Step()) return {};
        query.Name = st.Text(0);
        query.Sql = st.Text(1);
        query.Native = st.Int(2) != 0;
    }
    ViewRefused refused;
    refused.FilesOwn = query.Native;
    const std::string select = detail::ViewSelect(conn, query);
    if (select.empty()) return refused;
    sqlite3_stmt* probe = nullptr;
    // Preparing resolves every name in the select without running it, which is enough to learn why
    // no view can be made.
    if (sqlite3_prepare_v2(conn.Db(), select.c_str(), static_cast<int>(select.size()), &probe,
                           nullptr) != SQLITE_OK)
        refused.Reason = sqlite3_errmsg(conn.Db());
    // Finalizing comes after the message is read, since errmsg speaks of the latest call; a null
    // statement is allowed here.
    sqlite3_finalize(probe);
    return refused;
}

void AddCheckClause(const TableDef& table, const std::string& fieldName,
                    const std::string& clause) {
    const auto& t = table.Impl();
    if (!t || !t->conn) Raise(kObjectNotSet);
    detail::Operation op(*t->conn);
    detail::AddCheckClause(*t->conn, t->Name, fieldName, clause);
    op.Commit();
}

bool DeclaredNotNull(const TableDef& table, const std::string& fieldName) {
    const auto& t = table.Impl();
    if (!t || !t->conn) Raise(kObjectNotSet);
    return detail::DeclaredNotNull(*t->conn, t->Name, fieldName);
}

bool DeclareNotNull(const TableDef& table, const std::string& fieldName) {
    const auto& t = table.Impl();
    if (!t || !t->conn) Raise(kObjectNotSet);
    detail::Operation op(*t->conn);
    const bool declared = detail::AddNotNullClause(*t->conn, t->Name, fieldName);
    op.Commit();
    return declared;
}

bool SameClause(const std::string& clause, const std::string& other) {
    return sqltext::SameTokens(clause, other);
}

bool SameCheckCondition(const std::string& check, const std::string& other) {
    return sqltext::SameCondition(check, other);
}

bool RetypeFields(TableDef& table, const std::vector<FieldRetype>& fields,
                  const std::vector<Field>& laterFields) {
    std::vector<detail::Retype> list;
    for (const auto& f : fields) {
        if (!f.Definition.Impl()) Raise(kObjectNotSet);
        list.push_back({f.Name, f.Definition.Impl(), &f.Convert});
    }
    std::vector<std::shared_ptr<detail::FieldImpl>> later;
    for (const auto& f : laterFields)
        if (f.Impl()) later.push_back(f.Impl());
    return detail::RetypeFields(table.Impl(), list, later);
}

bool IdentifiesRecords(const TableDef& table, const std::string& fieldName) {
    const auto& t = table.Impl();
    // With rowids the rowid identifies the records, so no column is needed for that and the answer
    // is false.
    if (!t || !t->WithoutRowid) return false;
    const Indexes indexes = table.Indexes();
    for (int i = 0; i < indexes.Count(); ++i) {
        const Index index = indexes[i];
        if (!index.Primary()) continue;
        const db::Fields fields = index.Fields();
        for (int j = 0; j < fields.Count(); ++j)
            if (detail::SameName(fields[j].Name(), fieldName)) return true;
    }
    return false;
}

bool RecordsAddressable(const TableDef& table) {
    const auto& t = table.Impl();
    if (!t || t->WithoutRowid) return true;
    // Each of the three names reaches the rowid unless a column has taken it, and one free name is
    // enough. With columns rowid and oid the table is still addressable through _rowid_.
    for (const char* name : {"rowid", "oid", "_rowid_"})
        if (!FieldExists(name, table)) return true;
    return false;
}

}  // namespace su::db
