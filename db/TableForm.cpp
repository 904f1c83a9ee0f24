#include "db/TableForm.h"

#include <algorithm>

#include "db/Internal.h"
#include "db/SqlText.h"
#include "util/Text.h"

namespace su::db {

using detail::Connection;
using detail::IndexImpl;
using detail::SameName;
using detail::TableDefImpl;
using sql::Id;

namespace {

// The form a template table has that the engine's own tables lack.
struct Form {
    bool withoutRowid = false;
    bool strict = false;
    std::string rowidColumn;  // an INTEGER PRIMARY KEY column
    bool autoIncrement = false;
    const IndexImpl* key = nullptr;  // the table's PRIMARY KEY (the rowid's too)

    bool Any() const { return withoutRowid || strict || !rowidColumn.empty(); }
};

Form FormOf(TableDefImpl& t) {
    Form form;
    if (!t.conn || !t.Appended) return form;
    t.conn->EnsureLoaded(t);
    form.withoutRowid = t.WithoutRowid;
    form.strict = t.Strict;
    for (const auto& ix : t.Indexes) {
        if (ix->RowidKey && ix->Fields.size() == 1) {
            form.rowidColumn = ix->Fields[0]->Name;
            form.autoIncrement = sqltext::HasWord(t.Sql, "AUTOINCREMENT");
        }
        if (ix->Constraint && ix->FromPrimaryKey) form.key = ix.get();
    }
    if (form.withoutRowid && !form.key) form.withoutRowid = false;
    return form;
}

const IndexImpl* FindIndex(const TableDefImpl& t, const std::string& name) {
    for (const auto& ix : t.Indexes)
        if (SameName(ix->Name, name)) return ix.get();
    return nullptr;
}

}  // namespace

bool TakeTableForm(const TableDef& table, const TableDef& templateTable) {
    const auto& tp = templateTable.Impl();
    const auto& wp = table.Impl();
    if (!tp || !wp || !wp->conn || !wp->Appended) return false;
    const Form form = FormOf(*tp);
    TableDefImpl& w = *wp;
    Connection& conn = *w.conn;
    conn.CheckWritable();
    conn.EnsureLoaded(w);
    const Form now = FormOf(w);
    const bool rowidDiffers =
        !form.rowidColumn.empty() && !SameName(form.rowidColumn, now.rowidColumn);
    if (!form.Any() ||
        (form.withoutRowid == now.withoutRowid && form.strict == now.strict && !rowidDiffers))
        return false;
    {
        sql::Statement any(conn.Db(), "SELECT 1 FROM main." + Id(w.Name) + " LIMIT 1");
        if (any.Step()) return false;
    }
    // The engine's own index that the table's key takes over.
    const IndexImpl* engineKey = form.key ? FindIndex(w, form.key->Name) : nullptr;
    if (form.withoutRowid && (!engineKey || engineKey->Constraint)) return false;
    if (engineKey && engineKey->Constraint) engineKey = nullptr;
    const std::string engineKeySql = engineKey ? engineKey->SqlName : std::string();

    // A STRICT template's columns are declared with types SQLite accepts
    // there: the same column takes the same one (ANY stays ANY).
    std::vector<std::pair<std::string, std::string>> templateTypes;
    if (form.strict) {
        sql::Statement st(tp->conn->Db(),
                          "SELECT name, type FROM pragma_table_xinfo(?1, 'main') WHERE type <> ''");
        st.Bind(1, tp->Name);
        while (st.Step()) templateTypes.emplace_back(st.Text(0), st.Text(1));
    }
    auto strictType = [&](const detail::FieldImpl& f) {
        for (const auto& [name, type] : templateTypes)
            if (SameName(name, f.Name)) return type;
        return detail::StrictType(f.Type);
    };
    std::string createSql = detail::TableSql(conn, w.Name);
    for (const auto& f : w.Fields) {
        const bool rowid = !form.rowidColumn.empty() && SameName(f->Name, form.rowidColumn);
        if (rowid) {
            if (!sqltext::ReplaceColumnType(createSql, f->Name, "INTEGER") ||
                !sqltext::AppendToColumn(
                    createSql, f->Name,
                    form.autoIncrement ? " PRIMARY KEY AUTOINCREMENT" : " PRIMARY KEY"))
                return false;
        } else if (form.strict) {
            if (!sqltext::ReplaceColumnType(createSql, f->Name, strictType(*f))) return false;
        }
    }
    if (form.withoutRowid) {
        std::string columns;
        for (const auto& k : form.key->Fields)
            columns += (columns.empty() ? "" : ", ") + Id(k->Name) +
                       ((k->Attributes & dbDescending) ? " DESC" : "");
        if (!sqltext::AppendTableConstraint(createSql, "PRIMARY KEY (" + columns + ")"))
            return false;
    }
    std::string options = form.withoutRowid ? "WITHOUT ROWID" : "";
    if (form.strict) options += (options.empty() ? "" : ", ") + std::string("STRICT");
    if (!sqltext::ReplaceTableOptions(createSql, options)) return false;

    detail::Operation op(conn);
    detail::StructureChange sc(conn, true);
    detail::MaterializeTableMeta(conn, w);
    sc.Touch(w.Name);
    // The table is empty: it is made again in its new form, with its other
    // indexes; the engine's triggers come back in Finish.
    std::vector<std::string> indexes;
    {
        sql::Statement st(conn.Db(),
                          "SELECT name, sql FROM sqlite_schema WHERE type='index' AND tbl_name=? "
                          "AND sql IS NOT NULL ORDER BY rowid");
        st.Bind(1, w.Name);
        while (st.Step())
            if (st.Text(0) != engineKeySql) indexes.push_back(st.Text(1));
    }
    {
        sql::ConfigOff noForeignKeys(conn.Db(), SQLITE_DBCONFIG_ENABLE_FKEY);
        Exec(conn, "DROP TABLE main." + Id(w.Name));
        Exec(conn, sqltext::WithTableName(createSql, "main." + Id(w.Name)));
    }
    for (const auto& sqlText : indexes) Exec(conn, sqlText);
    if (engineKey) {
        // The key's metadata now names SQLite's own index of the key (none
        // for the rowid).
        std::string keySql;
        if (form.withoutRowid) {
            sql::Statement st(conn.Db(),
                              "SELECT name FROM pragma_index_list(?1, 'main') WHERE origin='pk'");
            st.Bind(1, w.Name);
            if (st.Step()) keySql = st.Text(0);
        }
        sql::Statement up(conn.Db(),
                          "UPDATE MSysIndexes SET SqlName=?3 WHERE TableName=?1 AND SqlName=?2");
        up.Bind(1, w.Name).Bind(2, engineKeySql).Bind(3, keySql).Run();
    }
    conn.InvalidateAll();
    sc.Finish();
    op.Commit();
    return true;
}

}  // namespace su::db
