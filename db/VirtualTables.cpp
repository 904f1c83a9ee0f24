/*
 * Finds, creates, copies, redefines and drops the virtual tables of a database, and tells which
 * other tables belong to them. ListVirtualTables builds the VirtualTable records from the schema,
 * and the functions that change a file work from such a record, running its stored SQL text to
 * create the table again. Each of them takes the connection of its database, checks that it is
 * writable, works inside a detail::Operation that takes effect by its Commit, and calls
 * InvalidateAll so that the connection does not go on with what it knew of the old tables.
 */
#include "db/VirtualTables.h"

#include <algorithm>

#include "db/Internal.h"
#include "db/SqlText.h"
#include "util/Text.h"

namespace su::db {

using detail::Connection;
using sql::Id;

namespace detail {
std::shared_ptr<Connection> ConnOf(const std::shared_ptr<DatabaseImpl>& db);

namespace {

// Takes the name after USING: "CREATE VIRTUAL TABLE t USING fts5(a)" gives "fts5". A plain word is
// cut from the SQL as it was written; for other tokens, such as a quoted name, the text of the
// token is used. Empty if no token follows a USING.
std::string ModuleOf(const std::string& sqlText) {
    const auto tk = sqltext::Tokenize(sqlText);
    for (size_t i = 0; i + 1 < tk.size(); ++i)
        if (sqltext::IsWord(tk[i], "USING"))
            return tk[i + 1].kind == sqltext::Token::Word
                       ? sqlText.substr(tk[i + 1].begin, tk[i + 1].end - tk[i + 1].begin)
                       : tk[i + 1].text;
    return {};
}

}  // namespace

std::vector<VirtualTable> ListVirtualTables(Connection& conn) {
    std::vector<VirtualTable> out;
    // The table list tells which tables are virtual, the schema table holds their SQL. Naming main
    // on both sides keeps out temporary tables and those of attached files.
    sql::Statement st(conn.Db(),
                      "SELECT l.name, m.sql FROM pragma_table_list AS l JOIN main.sqlite_schema "
                      "AS m ON m.name = l.name AND m.type = 'table' WHERE l.schema = 'main' AND "
                      "l.type = 'virtual' ORDER BY l.name");
    while (st.Step()) out.push_back({st.Text(0), st.Text(1), ModuleOf(st.Text(1)), false});
    for (auto& v : out) {
        // Only a module that is there can open the table.
        sqlite3_stmt* probe = nullptr;
        // The query is only prepared, never stepped. That is enough, because SQLite has to connect
        // to the module to learn the columns of the table.
        const std::string text = "SELECT 1 FROM main." + Id(v.Name) + " LIMIT 0";
        v.Available = sqlite3_prepare_v2(conn.Db(), text.c_str(), -1, &probe, nullptr) == SQLITE_OK;
        // After a failed prepare the pointer is null, which sqlite3_finalize accepts.
        sqlite3_finalize(probe);
    }
    return out;
}

// Expects the results of ListVirtualTables and ShadowTables for the same file. If the module of
// "docs" is missing, "docs_data" counts as belonging to it, and so does an ordinary table called
// "docs_old".
bool IsVirtualOrShadow(const std::vector<VirtualTable>& virtuals,
                       const std::vector<std::string>& shadows, const std::string& name) {
    for (const auto& v : virtuals) {
        if (EqualsNoCase(v.Name, name)) return true;
        // A missing module cannot tell its shadow tables: every table under
        // its prefix stays as it is.
        if (!v.Available && StartsWithNoCase(name, v.Name + "_")) return true;
    }
    return std::any_of(shadows.begin(), shadows.end(),
                       [&](const std::string& s) { return EqualsNoCase(s, name); });
}

std::vector<std::string> ShadowTables(Connection& conn) {
    std::vector<std::string> out;
    sql::Statement st(conn.Db(),
                      "SELECT name FROM pragma_table_list WHERE schema = 'main' AND type = "
                      "'shadow'");
    while (st.Step()) out.push_back(st.Text(0));
    return out;
}

}  // namespace detail

std::vector<VirtualTable> VirtualTables(const Database& database) {
    const auto conn = detail::ConnOf(database.Impl());
    conn->CheckOpen();
    return detail::ListVirtualTables(*conn);
}

// Creates the table by running the SQL of the record as it stands. The name in the record serves
// only for the check, so it must agree with the one in the SQL.
void MakeVirtualTable(const Database& target, const VirtualTable& table) {
    const auto conn = detail::ConnOf(target.Impl());
    conn->CheckWritable();
    // Tables and queries share one set of names, so a query of that name stops the creation as
    // well.
    if (conn->FindTable(table.Name) || conn->FindQuery(table.Name))
        Raise(detail::kTableExistsSql, "Table '" + table.Name + "' already exists.");
    detail::Operation op(*conn);
    Exec(*conn, table.Sql);
    conn->InvalidateAll();
    op.Commit();
}

namespace {

// The value of a full-text table's content= option as written (a quoted
// name, '' for a table that keeps no text); empty without one.
std::string ContentOption(const VirtualTable& table) {
    if (!StartsWithNoCase(table.Module, "fts")) return {};
    const auto tk = sqltext::Tokenize(table.Sql);
    // Looks for three tokens in a row: content, an equals sign and the value. A column that is
    // merely called content has no equals sign after it and is passed over. The value is cut from
    // the SQL with its quotes, so that '' can be told from a missing option.
    for (size_t i = 0; i + 2 < tk.size(); ++i)
        if (tk[i].kind == sqltext::Token::Word && EqualsNoCase(tk[i].text, "content") &&
            tk[i + 1].text == "=")
            return table.Sql.substr(tk[i + 2].begin, tk[i + 2].end - tk[i + 2].begin);
    return {};
}

// A full-text table over a table of the file's own (content=...): its
// index is built again from that table once it is copied.
bool HasExternalContent(const VirtualTable& table) {
    // content=docs and content='docs' give true; content='' and a table without the option give
    // false.
    const std::string content = ContentOption(table);
    return !content.empty() && content != "''" && content != "\"\"";
}

// A full-text table that keeps no text (content=''): its columns read empty.
bool KeepsNoContent(const VirtualTable& table) {
    const std::string content = ContentOption(table);
    return content == "''" || content == "\"\"";
}

// Hidden columns are left out: full-text tables have some that hold no data of their own, such as
// the one named after the table that takes commands.
std::vector<std::string> ColumnsOf(Connection& conn, const std::string& table) {
    std::vector<std::string> columns;
    sql::Statement st(conn.Db(),
                      "SELECT name FROM pragma_table_xinfo(?1, 'main') WHERE hidden = 0 ORDER BY "
                      "cid");
    st.Bind(1, table);
    while (st.Step()) columns.push_back(st.Text(0));
    return columns;
}

// The where text is joined on directly, so it must be empty or begin with a blank.
bool HoldsAny(Connection& conn, const std::string& table, const std::string& where) {
    sql::Statement st(conn.Db(), "SELECT 1 FROM main." + Id(table) + where + " LIMIT 1");
    return st.Step();
}

}  // namespace

// Lists the triggers whose SQL names the table, except those that sit on a table in goingWith.
std::vector<std::string> TriggersNaming(const Database& database, const std::string& table,
                                        const std::vector<std::string>& goingWith) {
    const auto conn = detail::ConnOf(database.Impl());
    conn->CheckOpen();
    std::vector<std::string> found;
    // The underscore is escaped because LIKE takes it for any character; without that, a trigger
    // called "supply" would be left out along with the su_ ones.
    sql::Statement st(conn->Db(),
                      "SELECT name, tbl_name, sql FROM sqlite_schema WHERE type='trigger' AND sql "
                      "IS NOT NULL AND name NOT LIKE 'su\\_%' ESCAPE '\\' ORDER BY rowid");
    while (st.Step()) {
        const std::string on = st.Text(1);
        if (std::any_of(goingWith.begin(), goingWith.end(),
                        [&](const std::string& t) { return EqualsNoCase(t, on); }))
            continue;
        if (sqltext::NamesName(st.Text(2), table)) found.push_back(st.Text(0));
    }
    return found;
}

void DeleteVirtualTable(const Database& database, const VirtualTable& table) {
    const auto conn = detail::ConnOf(database.Impl());
    conn->CheckWritable();
    detail::Operation op(*conn);
    // Dropping a virtual table makes its module remove the shadow tables too, so they are not
    // dropped one by one.
    Exec(*conn, "DROP TABLE main." + Id(table.Name));
    conn->InvalidateAll();
    op.Commit();
}

// Puts the wanted definition in place of the present one and carries the rows over. The old table
// is renamed, the new one created and filled, and only then is the old one dropped. Returns an
// empty string on success, otherwise the reason, and then Commit is not reached. An EngineError
// inside the try also becomes a reason, while a failed CheckWritable is still thrown.
std::string RedefineVirtualTable(const Database& database, const VirtualTable& have,
                                 const VirtualTable& wanted) {
    const auto conn = detail::ConnOf(database.Impl());
    conn->CheckWritable();
    const std::string old = "su_old_" + have.Name;
    std::string why;
    try {
        detail::Operation op(*conn);
        {
            // The triggers and views that name the table keep its name: the
            // new definition takes it.
            const sql::PragmaOn keepNames(conn->Db(), "legacy_alter_table");
            Exec(*conn, "ALTER TABLE main." + Id(have.Name) + " RENAME TO " + Id(old));
            Exec(*conn, wanted.Sql);
        }
        const std::vector<std::string> before = ColumnsOf(*conn, old);
        const std::vector<std::string> after = ColumnsOf(*conn, wanted.Name);
        // Each shared column is added with a comma before it, so that the list fits after rowid.
        // With columns a, b before and b, c after, it is ", b"; with none shared, rowid alone is
        // copied.
        std::string common;
        for (const auto& column : before) {
            const bool kept = std::any_of(after.begin(), after.end(), [&](const std::string& c) {
                return EqualsNoCase(c, column);
            });
            // A column that is going away stops the change only if it holds a value. With external
            // content the values live in the other table, so nothing is lost.
            if (kept)
                common += ", " + Id(column);
            else if (!HasExternalContent(have) &&
                     HoldsAny(*conn, old, " WHERE " + Id(column) + " IS NOT NULL"))
                why = "в поле " + column + " есть значения, а в определении образца его нет";
        }
        // The command goes into the column named after the table; the module then reads the
        // content table and builds the index anew, so no rows are copied.
        if (why.empty() && HasExternalContent(wanted)) {
            Exec(*conn, "INSERT INTO main." + Id(wanted.Name) + " (" + Id(wanted.Name) +
                            ") VALUES ('rebuild')");
        } else if (why.empty() && KeepsNoContent(have) && HoldsAny(*conn, old, "")) {
            // The columns of such a table read as null, so the check by column above notices
            // nothing. A single row is enough to refuse; without rows the plain copy below runs
            // and copies nothing.
            why = "ее индекс не хранит текстов, из которых его можно построить заново";
        } else if (why.empty()) {
            // The rowid is copied as well, so rows keep the numbers by which other tables may
            // refer to them.
            Exec(*conn, "INSERT INTO main." + Id(wanted.Name) + " (rowid" + common +
                            ") SELECT rowid" + common + " FROM main." + Id(old));
        }
        if (why.empty()) {
            Exec(*conn, "DROP TABLE main." + Id(old));
            op.Commit();
        }
    } catch (const EngineError& e) {
        why = e.Description();
    }
    conn->InvalidateAll();
    return why;
}

// Copies the shadow tables row by row if there are any, which brings the index over as it is, even
// for a table that keeps no text. Without shadow tables the rows are read and written through the
// module.
void CopyVirtualTable(const Database& source, const Database& target, const VirtualTable& table) {
    const auto from = detail::ConnOf(source.Impl());
    const auto to = detail::ConnOf(target.Impl());
    to->CheckWritable();
    std::vector<std::string> shadows;
    for (const auto& s : detail::ShadowTables(*from))
        if (StartsWithNoCase(s, table.Name + "_")) shadows.push_back(s);
    std::string columns;
    {
        sql::Statement st(from->Db(),
                          "SELECT name FROM pragma_table_xinfo(?1, 'main') WHERE hidden = 0 ORDER "
                          "BY cid");
        st.Bind(1, table.Name);
        while (st.Step()) columns += (columns.empty() ? "" : ", ") + Id(st.Text(0));
    }
    // Declared before the operation and so destroyed after it: the operation has ended by the time
    // the source file is let go.
    detail::AttachedFile attached(*to, from->Path, "su_virtual_source");
    detail::Operation op(*to);
    Exec(*to, table.Sql);
    if (!shadows.empty()) {
        for (const auto& s : shadows) {
            // Creating the table may already have put rows into its shadow tables, as fts5 does
            // with its settings. They would collide with the copied ones.
            Exec(*to, "DELETE FROM main." + Id(s));
            Exec(*to, "INSERT INTO main." + Id(s) + " SELECT * FROM su_virtual_source." + Id(s));
        }
        // The rebuild reads the content table in the target file, so that table has to be there
        // with its rows before this call.
        if (HasExternalContent(table))
            Exec(*to, "INSERT INTO main." + Id(table.Name) + " (" + Id(table.Name) +
                          ") VALUES ('rebuild')");
    } else if (!columns.empty()) {
        Exec(*to, "INSERT INTO main." + Id(table.Name) + " (rowid, " + columns +
                      ") SELECT rowid, " + columns + " FROM su_virtual_source." + Id(table.Name));
    }
    to->InvalidateAll();
    op.Commit();
}

}  // namespace su::db
