// Changes SQLite cannot make in place: removing a PRIMARY KEY or UNIQUE clause
// (SQLite's table rebuild), and removing a FOREIGN KEY or NOT NULL clause or
// changing a DEFAULT (SQLite's writable_schema procedure). Neither fires a
// trigger or a cascade on the records.

#include "db/Internal.h"
#include "db/NameSpelling.h"
#include "db/SqlText.h"

namespace su::db::detail {

using sql::Id;

std::string TableSql(Connection& conn, const std::string& table) {
    StatementUse st(conn.Cached("SELECT sql FROM sqlite_schema WHERE type='table' AND name=?"));
    st->Bind(1, table);
    if (!st->Step()) Raise(kNotFoundInCollection);
    return st->Text(0);
}

namespace {

// SQLite reads a schema row only when the file is opened again: a text it
// refuses would leave a file that no longer opens. The text makes a
// temporary table first, which fails where SQLite would refuse it.
void CheckTableSql(Connection& conn, const std::string& createSql) {
    const std::string probe = "temp." + Id("su_schema_probe");
    Exec(conn, "DROP TABLE IF EXISTS " + probe);
    Exec(conn, sqltext::WithTableName(createSql, probe));
    Exec(conn, "DROP TABLE " + probe);
}

std::string FreeName(Connection& conn, const std::string& wanted) {
    std::string name = wanted;
    for (int n = 2;; ++n) {
        sql::Statement st(conn.Db(), "SELECT 1 FROM sqlite_schema WHERE lower(name)=lower(?1)");
        st.Bind(1, name);
        if (!st.Step()) return name;
        name = wanted + std::to_string(n);
    }
}

}  // namespace

void RewriteTableSql(Connection& conn, const std::string& table, const std::string& createSql) {
    CheckTableSql(conn, createSql);
    const int64_t version = conn.ReadSchemaVersion();
    Exec(conn, "PRAGMA writable_schema=ON");
    try {
        sql::Statement up(conn.Db(),
                          "UPDATE sqlite_schema SET sql=? WHERE type='table' AND name=?");
        up.Bind(1, createSql).Bind(2, table).Run();
        Exec(conn, "PRAGMA schema_version=" + std::to_string(version + 1));
    } catch (...) {
        sqlite3_exec(conn.Db(), "PRAGMA writable_schema=OFF", nullptr, nullptr, nullptr);
        throw;
    }
    Exec(conn, "PRAGMA writable_schema=OFF");
    conn.InvalidateAll();
}

namespace {

// The records that may have been written before the column existed: those
// that read the column's current default. Empty (every record) when the
// default is no plain literal.
std::string MayReadTheDefault(Connection& conn, const std::string& table,
                              const std::string& column) {
    sql::Statement st(conn.Db(),
                      "SELECT dflt_value FROM pragma_table_info(?1, 'main') WHERE name = ?2");
    st.Bind(1, table).Bind(2, column);
    if (!st.Step()) return {};
    if (st.IsNull(0)) return " WHERE " + Id(column) + " IS NULL";
    const std::string text = st.Text(0);
    auto tk = sqltext::Tokenize(text);
    size_t first = 0, last = tk.size();
    while (last - first >= 2 && sqltext::IsPunct(tk[first], '(') &&
           sqltext::MatchingParen(tk, first) == last - 1) {
        ++first;
        --last;
    }
    if (last - first == 2 && (sqltext::IsPunct(tk[first], '-') || sqltext::IsPunct(tk[first], '+')))
        ++first;
    if (last - first != 1) return {};
    const auto& t = tk[first];
    const bool literal = t.kind == sqltext::Token::Number || t.kind == sqltext::Token::String ||
                         sqltext::IsWord(t, "NULL") || sqltext::IsWord(t, "TRUE") ||
                         sqltext::IsWord(t, "FALSE");
    if (!literal) return {};
    return " WHERE " + Id(column) + " IS (" + text + ")";
}

}  // namespace

void SetColumnDefault(Connection& conn, TableDefImpl& table, const std::string& column,
                      const std::string& sqlDefault) {
    std::string createSql = TableSql(conn, table.Name);
    if (!sqltext::ReplaceColumnDefault(createSql, column, sqlDefault)) Raise(kUnexpectedEngine);
    // Records written before the column existed read the schema's default:
    // they get their value explicitly before the default changes. Only a
    // record that reads the current default can be one of them.
    sql::Statement any(conn.Db(), "SELECT 1 FROM main." + Id(table.Name) + " LIMIT 1");
    if (any.Step()) {
        any.Reset();
        const std::string where = MayReadTheDefault(conn, table.Name, column);
        sql::ConfigOff noTriggers(conn.Db(), SQLITE_DBCONFIG_ENABLE_TRIGGER);
        Exec(conn,
             "UPDATE main." + Id(table.Name) + " SET " + Id(column) + " = " + Id(column) + where);
    }
    RewriteTableSql(conn, table.Name, createSql);
}

void AddStoredColumn(Connection& conn, const std::string& table, const std::string& definition) {
    std::string createSql = TableSql(conn, table);
    if (!sqltext::AppendColumnDefinition(createSql, definition)) Raise(kUnexpectedEngine);
    // The column comes last among the stored ones, as ADD COLUMN puts it: a
    // record written before it reads Null there until it is written again.
    RewriteTableSql(conn, table, createSql);
    std::string column;
    {
        sql::Statement st(conn.Db(),
                          "SELECT name FROM pragma_table_xinfo(?1,'main') WHERE hidden=0 ORDER "
                          "BY cid LIMIT 1");
        st.Bind(1, table);
        if (st.Step()) column = st.Text(0);
    }
    // Writing every record again computes the column; the values stay, and
    // no trigger, cascade or rule of the other columns takes part.
    sql::ConfigOff noForeignKeys(conn.Db(), SQLITE_DBCONFIG_ENABLE_FKEY);
    sql::ConfigOff noTriggers(conn.Db(), SQLITE_DBCONFIG_ENABLE_TRIGGER);
    const sql::PragmaOn asStored(conn.Db(), "ignore_check_constraints");
    Exec(conn, "UPDATE main." + Id(table) + " SET " + Id(column) + " = " + Id(column));
}

void AddCheckClause(Connection& conn, const std::string& table, const std::string& column,
                    const std::string& given) {
    // A clause from another file may spell the columns in another letter
    // case: it names them as this table does.
    const std::string clause = WithFileSpelling(conn, given, table);
    const std::string condition = sqltext::CheckCondition(clause);
    if (condition.empty()) Raise(kInvalidArgument, "Invalid argument: not a CHECK clause.");
    // Only a rule the records already keep: a CHECK that stored records
    // break makes SQLite's own checks of the file fail.
    int64_t breaking = 0;
    {
        sql::Statement st(
            conn.Db(), "SELECT count(*) FROM main." + Id(table) + " WHERE NOT (" + condition + ")");
        if (st.Step()) breaking = st.Int(0);
    }
    const std::string owner = column.empty() ? table : table + "." + column;
    if (breaking > 0)
        Raise(column.empty() ? kTableRule : kFieldRule,
              "One or more values are prohibited by the validation rule '" + clause +
                  "' set for '" + owner + "'. Records: " + std::to_string(breaking) + ".");
    std::string createSql = TableSql(conn, table);
    const bool placed = column.empty() ? sqltext::AppendTableConstraint(createSql, clause)
                                       : sqltext::AppendToColumn(createSql, column, " " + clause);
    if (!placed) Raise(kNotFoundInCollection);
    RewriteTableSql(conn, table, createSql);
}

void RemoveNotNullClause(Connection& conn, const std::string& table, const std::string& column) {
    std::string createSql = TableSql(conn, table);
    if (sqltext::RemoveNotNull(createSql, column)) RewriteTableSql(conn, table, createSql);
}

bool AddNotNullClause(Connection& conn, const std::string& table, const std::string& column) {
    {
        // A rule stored records break makes SQLite's own checks of the file fail.
        sql::Statement st(conn.Db(), "SELECT 1 FROM main." + Id(table) + " WHERE " + Id(column) +
                                         " IS NULL LIMIT 1");
        if (st.Step()) return false;
    }
    std::string createSql = TableSql(conn, table);
    if (!sqltext::AppendToColumn(createSql, column, " NOT NULL")) return false;
    RewriteTableSql(conn, table, createSql);
    return true;
}

bool DeclaredNotNull(Connection& conn, const std::string& table, const std::string& column) {
    sql::Statement st(conn.Db(),
                      "SELECT \"notnull\" FROM pragma_table_info(?1, 'main') WHERE name = ?2");
    st.Bind(1, table).Bind(2, column);
    return st.Step() && st.Int(0) != 0;
}

void RemoveForeignKeyClause(Connection& conn, RelationImpl& r) {
    std::vector<std::string> columns;
    for (const auto& f : r.Fields) columns.push_back(f->ForeignName);
    std::string createSql = TableSql(conn, r.ForeignTable);
    if (!sqltext::RemoveForeignKey(createSql, columns))
        Raise(kUnexpectedEngine, "The FOREIGN KEY clause of relation '" + r.Name +
                                     "' was not found in the definition of table '" +
                                     r.ForeignTable + "'.");
    conn.EnsureMetadata();
    RewriteTableSql(conn, r.ForeignTable, createSql);
}

void RebuildWithoutConstraint(Connection& conn, TableDefImpl& t, IndexImpl& ix) {
    StructureChange sc(conn);
    MaterializeTableMeta(conn, t);
    sc.TouchRelated(t.Name);
    std::vector<std::string> keyColumns;
    for (const auto& f : ix.Fields) keyColumns.push_back(f->Name);
    std::string createSql = TableSql(conn, t.Name);
    if (!sqltext::RemoveKeyClause(createSql, ix.FromPrimaryKey, keyColumns))
        Raise(kUnexpectedEngine, "The key clause of index '" + ix.Name +
                                     "' was not found in the definition of table '" + t.Name +
                                     "'.");
    // What goes with the old table and must be made again.
    std::vector<std::string> again;
    {
        sql::Statement st(conn.Db(),
                          "SELECT sql FROM sqlite_schema WHERE type IN ('index','trigger') AND "
                          "tbl_name=? AND sql IS NOT NULL ORDER BY type='trigger', rowid");
        st.Bind(1, t.Name);
        while (st.Step()) again.push_back(st.Text(0));
    }
    std::string columns;
    {
        sql::Statement st(conn.Db(),
                          "SELECT name FROM pragma_table_xinfo(?1,'main') WHERE hidden=0 ORDER "
                          "BY cid");
        st.Bind(1, t.Name);
        while (st.Step()) columns += (columns.empty() ? "" : ", ") + Id(st.Text(0));
    }
    const std::string rowid = t.WithoutRowid ? "" : "rowid, ";
    {
        // SQLite's documented rebuild, with foreign keys and triggers off for
        // its statements: dropping the old table must not run the implicit
        // DELETE's cascades into the tables that refer to it.
        sql::ConfigOff noForeignKeys(conn.Db(), SQLITE_DBCONFIG_ENABLE_FKEY);
        sql::ConfigOff noTriggers(conn.Db(), SQLITE_DBCONFIG_ENABLE_TRIGGER);
        const sql::PragmaOn legacy(conn.Db(), "legacy_alter_table");
        const std::string fresh = FreeName(conn, "su_rebuild");
        Exec(conn, sqltext::WithTableName(createSql, "main." + Id(fresh)));
        Exec(conn, "INSERT INTO main." + Id(fresh) + " (" + rowid + columns + ") SELECT " + rowid +
                       columns + " FROM main." + Id(t.Name));
        Exec(conn, "DROP TABLE main." + Id(t.Name));
        Exec(conn, "ALTER TABLE main." + Id(fresh) + " RENAME TO " + Id(t.Name));
    }
    for (const auto& s : again) Exec(conn, s);
    sql::Statement drop(conn.Db(),
                        "DELETE FROM MSysIndexes WHERE TableName=? AND (SqlName='' OR SqlName "
                        "LIKE 'sqlite\\_autoindex\\_%' ESCAPE '\\')");
    drop.Bind(1, t.Name).Run();
    conn.InvalidateAll();
    if (auto table = conn.FindTable(t.Name)) MaterializeTableMeta(conn, *table);
    sc.Finish();
}

}  // namespace su::db::detail
