#include "db/TableForm.h"

#include <algorithm>

#include "db/Internal.h"
#include "db/SqlText.h"
#include "db/TextCollation.h"
#include "util/Text.h"

namespace su::db {

using detail::Connection;
using detail::IndexImpl;
using detail::SameName;
using detail::TableDefImpl;
using sql::Id;

namespace detail {
std::shared_ptr<Connection> ConnOf(const std::shared_ptr<DatabaseImpl>& db);
}  // namespace detail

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
    for (const auto& ix : t.Indexes)
        if (ix->Constraint && ix->FromPrimaryKey) form.key = ix.get();
    // The rowid has a name of its own only where SQLite keeps no index for
    // the key (INTEGER PRIMARY KEY DESC, for one, is an ordinary key).
    if (!t.WithoutRowid) {
        sql::Statement st(t.conn->Db(),
                          "SELECT name FROM pragma_table_info(?1, 'main') WHERE pk > 0 AND "
                          "upper(type) = 'INTEGER' AND (SELECT count(*) FROM "
                          "pragma_table_info(?1, 'main') WHERE pk > 0) = 1 AND NOT EXISTS "
                          "(SELECT 1 FROM pragma_index_list(?1, 'main') WHERE origin = 'pk')");
        st.Bind(1, t.Name);
        if (st.Step()) {
            form.rowidColumn = st.Text(0);
            form.autoIncrement = sqltext::HasWord(t.Sql, "AUTOINCREMENT");
        }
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

namespace {

// A form that the engine's own copy of the table would not keep.
bool HasOwnForm(const TableDefImpl& t) {
    if (t.WithoutRowid || t.Strict) return true;
    const auto tk = sqltext::Tokenize(t.Sql);
    for (size_t i = 0; i < tk.size(); ++i) {
        if (sqltext::IsWord(tk[i], "AUTOINCREMENT")) return true;
        if (sqltext::IsWord(tk[i], "COLLATE") && i + 1 < tk.size() &&
            !EqualsNoCase(tk[i + 1].text, kTextCollation))
            return true;
    }
    return false;
}

}  // namespace

bool CopyTableInItsForm(const Database& source, const Database& target, const std::string& name) {
    const auto from = detail::ConnOf(source.Impl());
    const auto to = detail::ConnOf(target.Impl());
    const auto t = from->FindTable(name);
    if (!t) return false;
    from->EnsureLoaded(*t);
    if (!HasOwnForm(*t)) return false;
    to->CheckWritable();
    if (to->FindTable(name) || to->FindQuery(name))
        Raise(detail::kTableExistsSql, "Table '" + name + "' already exists.");
    std::string columns;
    {
        sql::Statement st(from->Db(),
                          "SELECT name FROM pragma_table_xinfo(?1, 'main') WHERE hidden = 0 ORDER "
                          "BY cid");
        st.Bind(1, t->Name);
        while (st.Step()) columns += (columns.empty() ? "" : ", ") + Id(st.Text(0));
    }
    const std::string rowid = t->WithoutRowid ? "" : "rowid, ";
    const std::string table = Id(t->Name);
    detail::AttachedFile attached(*to, from->Path, "su_form_source");
    detail::Operation op(*to);
    detail::StructureChange sc(*to, true);
    // The text as the source's schema holds it (never qualified): the table
    // is made in the new file's main database, word for word, except a
    // foreign key to a table the engine's copy makes: that copy has no keys
    // (they come from the template), so SQLite would refuse every later
    // write to either table ("foreign key mismatch"). Such a relation goes
    // as it goes with the engine's copy of the child.
    std::string createSql = t->Sql;
    sqltext::RemoveForeignKeysUnless(createSql, [&](const std::string& parent) {
        if (EqualsNoCase(parent, t->Name)) return true;
        const auto p = from->FindTable(parent);
        if (!p) return false;
        from->EnsureLoaded(*p);
        return HasOwnForm(*p);
    });
    Exec(*to, createSql);
    TableDefImpl meta;
    meta.Name = t->Name;
    detail::WriteTableMeta(*to, meta);
    for (const auto& f : t->Fields) detail::WriteFieldMeta(*to, t->Name, *f);
    {
        sql::ConfigOff noForeignKeys(to->Db(), SQLITE_DBCONFIG_ENABLE_FKEY);
        sql::ConfigOff noTriggers(to->Db(), SQLITE_DBCONFIG_ENABLE_TRIGGER);
        const sql::PragmaOn asStored(to->Db(), "ignore_check_constraints");
        Exec(*to, "INSERT INTO main." + table + " (" + rowid + columns + ") SELECT " + rowid +
                      columns + " FROM su_form_source." + table);
    }
    to->RecordsAffected = sqlite3_changes(to->Db());
    // Numbers given once never return: AUTOINCREMENT's and the counters'.
    if (sqltext::HasWord(t->Sql, "AUTOINCREMENT")) {
        // sqlite_sequence has no key: one row per table, set here.
        const std::string last =
            "coalesce((SELECT max(seq) FROM su_form_source.sqlite_sequence "
            "WHERE name = ?1), 0), coalesce((SELECT max(rowid) FROM main." +
            table + "), 0)";
        sql::Statement drop(to->Db(), "DELETE FROM main.sqlite_sequence WHERE name = ?1");
        drop.Bind(1, t->Name).Run();
        sql::Statement seq(
            to->Db(), "INSERT INTO main.sqlite_sequence(name, seq) SELECT ?1, max(" + last + ")");
        seq.Bind(1, t->Name).Run();
    }
    for (const auto& f : t->Fields) {
        if (!(f->Attributes & dbAutoIncrField)) continue;
        int64_t last = 0;
        try {
            sql::Statement st(from->Db(),
                              "SELECT LastValue FROM MSysCounters WHERE TableName=?1 AND "
                              "FieldName=?2");
            st.Bind(1, t->Name).Bind(2, f->Name);
            if (st.Step()) last = st.Int(0);
        } catch (const EngineError&) {
            // A file without the engine's counters: the copied numbers decide.
        }
        sql::Statement up(to->Db(),
                          "INSERT OR REPLACE INTO MSysCounters SELECT ?1, ?2, max(?3, "
                          "coalesce((SELECT max(" +
                              Id(f->Name) + ") FROM main." + table + "), 0))");
        up.Bind(1, t->Name).Bind(2, f->Name).Bind(3, last).Run();
    }
    sc.Touch(t->Name);
    sc.Finish();
    op.Commit();
    return true;
}

}  // namespace su::db
