// TableDef, Field, Index, Relation, QueryDef and Property: their members,
// their collections, and the structure changes they make in the file.

#include <algorithm>

#include "db/Internal.h"
#include "db/JetExpressions.h"
#include "db/NameSpelling.h"
#include "db/SqlText.h"
#include "db/TextCollation.h"
#include "util/Text.h"

namespace su::db {

using detail::Connection;
using detail::FieldImpl;
using detail::IndexImpl;
using detail::Operation;
using detail::PropertyImpl;
using detail::QueryDefImpl;
using detail::RelationImpl;
using detail::TableDefImpl;
using sql::Id;

namespace detail {

[[noreturn]] void NotFound();

namespace {

// The gate the object members pass before they touch an implementation. A null handle raises
// kObjectNotSet, a deleted object kObjectInvalid. The connection is tested before the deletion
// mark, so after a close the closed database is what gets reported. An object that was given no
// connection skips that test.
template <typename Impl>
Impl& Live(const std::shared_ptr<Impl>& p) {
    if (!p) Raise(kObjectNotSet);
    if (p->conn) p->conn->CheckOpen();
    if (p->Deleted) Raise(kObjectInvalid);
    return *p;
}

[[noreturn]] void AfterAppend() {
    Raise(kCannotChangeAfterAppend);
}

std::string ExistsText(const std::string& name) {
    return "Object '" + name + "' already exists.";
}

// A field holds its table weakly, because the table's list already owns the field and a strong
// link back would keep both alive for good. A field that outlives its table raises here instead of
// following a dead pointer.
std::shared_ptr<TableDefImpl> OwnerTable(const FieldImpl& f) {
    auto t = f.table.lock();
    if (!t) Raise(kObjectInvalid);
    return t;
}

// Returns null for a missing name instead of raising, because callers differ: a lookup turns null
// into NotFound, while an append takes a hit as kFieldDefinedTwice. The comparison is the engine's
// SameName, not SQLite's.
std::shared_ptr<FieldImpl> FindIn(const std::vector<std::shared_ptr<FieldImpl>>& fields,
                                  const std::string& name) {
    for (const auto& f : fields)
        if (SameName(f->Name, name)) return f;
    return nullptr;
}

// Checks a new table field and fills in what Jet fills in on append.
void PrepareNewField(FieldImpl& f) {
    CheckStoredName(f.Name);
    if (!IsValidType(f.Type)) Raise(kInvalidFieldType, "Invalid field data type.");
    // Text and binary treat sizes differently. A text size of 0 becomes 50, while -1 and 300 are
    // refused. A binary size of 0 or below becomes 255, and 300 is refused.
    if (f.Type == dbText) {
        if (f.Size == 0) f.Size = 50;
        if (f.Size < 1 || f.Size > 255)
            Raise(kInvalidArgument, "Invalid argument: a text field holds 1 to 255 characters.");
    } else if (f.Type == dbBinary) {
        if (f.Size <= 0) f.Size = 255;
        if (f.Size > 255) Raise(kInvalidArgument, "Invalid argument: field size.");
    } else {
        // For the remaining types a size given by the caller is overwritten, since the type alone
        // decides it.
        f.Size = FixedSize(f.Type);
    }
    if ((f.Attributes & dbAutoIncrField) && f.Type != dbLong && f.Type != dbGUID)
        Raise(kInvalidArgument, "Invalid argument: only Long fields number themselves.");
    f.Attributes = NormalAttributes(f.Type, f.Attributes);
}

// Builds the column text shared by CREATE TABLE, ADD COLUMN and RetypeFields. A Definition taken
// over by SetColumnSql wins and is used word for word, whatever type and size the field has. The
// default is left out, so each caller has to add it in its own way: AppendTable as a DEFAULT
// clause, TableFieldsImpl::Append through ApplyDefault, RetypeFields by editing the table's SQL.
std::string ColumnDefinition(const FieldImpl& f, bool strict = false) {
    if (!f.Definition.empty()) return f.Definition;
    std::string def = Id(f.Name) + " " +
                      (strict ? StrictType(f.Type) : DeclaredType(f.Type, f.Size, f.Attributes));
    if (IsTextType(f.Type)) def += std::string(" COLLATE ") + kTextCollation;
    if (!f.Generated.empty()) def += " " + f.Generated;
    return def;
}

std::string IndexColumn(const TableDefImpl& t, const FieldImpl& indexField) {
    // The column by the spelling the table has: SQLite matches names by ASCII
    // letter case only.
    const auto f = FindIn(t.Fields, indexField.Name);
    std::string s = Id(f ? f->Name : indexField.Name);
    // The collation is named for text columns of the table; a name not found among the fields goes
    // in as given, without one. SQLite's grammar wants COLLATE before DESC, so the order of these
    // two lines matters.
    if (f && IsTextType(f->Type)) s += std::string(" COLLATE ") + kTextCollation;
    if (indexField.Attributes & dbDescending) s += " DESC";
    return s;
}

// True as soon as the query yields a first row. An empty bind text is not bound, so a statement
// with a parameter then compares with Null and finds nothing.
bool Exists(Connection& conn, const std::string& sql, const std::string& bind = {}) {
    sql::Statement st(conn.Db(), sql);
    if (!bind.empty()) st.Bind(1, bind);
    return st.Step();
}

// An SQLite index name no other object of the file has.
std::string FreeSqlName(Connection& conn, const std::string& wanted) {
    std::string name = wanted;
    // Tries the wanted name, then the wanted name with a number. When "Orders.Id" and
    // "Orders.Id~2" are taken the result is "Orders.Id~3". The suffix goes on the wanted name, not
    // on the previous try, and lower() folds ASCII letters just as SQLite does when it compares
    // names.
    for (int n = 2; Exists(conn, "SELECT 1 FROM sqlite_schema WHERE lower(name)=lower(?1)", name);
         ++n)
        name = wanted + "~" + std::to_string(n);
    return name;
}

// Validates the definition against the table and also edits it: field names get the table's
// spelling, and a primary index becomes unique. A caller that may fail afterwards has to remember
// what it wants back, as TableIndexesImpl::Append does with Unique.
void CheckIndexDefinition(TableDefImpl& t, IndexImpl& ix) {
    CheckStoredName(ix.Name);
    if (ix.NativeSql.empty()) {
        if (ix.Fields.empty()) Raise(kNoFields);
        // The index names each field as the table spells it: the SQL made
        // from it is matched by SQLite, which folds ASCII letters only.
        for (const auto& f : ix.Fields) {
            const auto own = FindIn(t.Fields, f->Name);
            if (!own) NotFound();
            f->Name = own->Name;
        }
    } else {
        ix.Primary = ix.Required = ix.IgnoreNulls = false;  // SQLite's text says it all
    }
    for (const auto& other : t.Indexes) {
        // AppendTable checks indexes that are already in the table's list, so an index must not be
        // compared with itself.
        if (other.get() == &ix) continue;
        if (SameName(other->Name, ix.Name)) Raise(kIndexExists, "Index already exists.");
        if (ix.Primary && other->Primary) Raise(kPrimaryKeyExists, "Primary key already exists.");
    }
    if (ix.Primary) ix.Unique = true;
}

// Makes an index the object model cannot describe from its own CREATE INDEX
// text, which must be that one statement and make an index on this table.
void CreateNativeIndex(Connection& conn, TableDefImpl& t, IndexImpl& ix) {
    // CREATE INDEX does not report the name it made. The names present beforehand are kept, and
    // the one that appears afterwards is the new index.
    std::vector<std::string> before;
    {
        sql::Statement st(conn.Db(), "SELECT name FROM sqlite_schema WHERE type='index'");
        while (st.Step()) before.push_back(st.Text(0));
    }
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    // Its columns as this table spells them.
    const std::string text = WithFileSpelling(conn, ix.NativeSql);
    const int prepared =
        sqlite3_prepare_v2(conn.Db(), text.c_str(), static_cast<int>(text.size()), &raw, &tail);
    // Owns the statement from here on, so that the raises below still finalize it.
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> st(raw, sqlite3_finalize);
    if (prepared != SQLITE_OK) sql::RaiseSqlite(conn.Db(), prepared);
    std::string rest = tail ? tail : "";
    // Strips blanks and semicolons after the first statement. "CREATE INDEX a ON t(x); " leaves
    // nothing, while a second statement behind the semicolon leaves its text and is refused. When
    // there is nothing but such characters, find_first_not_of gives npos and the erase takes the
    // whole rest.
    rest.erase(0, rest.find_first_not_of(" \t\r\n;"));
    // The start of the text is enough to tell the kind of statement: "CREATE INDEX" and "CREATE
    // UNIQUE INDEX" both begin with "CREATE " and have " INDEX " within the first 40 characters.
    // This test comes before the step, so another kind of statement is prepared but not run.
    const std::string head = UpperCase(text.substr(0, 40));
    if (!raw || !rest.empty() || head.rfind("CREATE ", 0) != 0 ||
        head.find(" INDEX ") == std::string::npos)
        Raise(kUnexpectedEngine, "The definition of index '" + ix.Name + "' is no CREATE INDEX.");
    const int stepped = sqlite3_step(raw);
    if (stepped != SQLITE_DONE) sql::RaiseSqlite(conn.Db(), stepped);
    // Indexes SQLite makes for itself, for a UNIQUE or PRIMARY KEY clause, have no SQL text and
    // are left out.
    sql::Statement made(conn.Db(),
                        "SELECT name, tbl_name FROM sqlite_schema WHERE type='index' AND sql IS "
                        "NOT NULL");
    while (made.Step()) {
        if (std::find(before.begin(), before.end(), made.Text(0)) != before.end()) continue;
        // The table is known once the index exists, so this raise comes after the change to the
        // file. It relies on the caller's Operation ending without Commit to take the index back.
        if (!SameName(made.Text(1), t.Name))
            Raise(kUnexpectedEngine,
                  "The definition of index '" + ix.Name + "' names another table.");
        ix.SqlName = made.Text(0);
    }
    // Reached without a name when the statement made nothing new, for example CREATE INDEX IF NOT
    // EXISTS on a name the file already has. It works because SqlName is empty before the try;
    // TableIndexesImpl::Append clears it again after a failure.
    if (ix.SqlName.empty()) Raise(kUnexpectedEngine);
    WriteIndexMeta(conn, t.Name, ix);
}

// Creates the SQLite index of an index definition; checks existing records.
void CreateIndexSql(Connection& conn, TableDefImpl& t, IndexImpl& ix) {
    if (!ix.NativeSql.empty()) {
        CreateNativeIndex(conn, t, ix);
        return;
    }
    // SQLite's unique indexes accept records with Null, so Null keys already stored have to be
    // searched for here. For fields A and B the condition is "A IS NULL OR B IS NULL", and a
    // single such record refuses the index.
    if (ix.Primary || ix.Required) {
        std::string anyNull;
        for (const auto& f : ix.Fields)
            anyNull += (anyNull.empty() ? "" : " OR ") + Id(f->Name) + " IS NULL";
        if (Exists(conn, "SELECT 1 FROM main." + Id(t.Name) + " WHERE " + anyNull + " LIMIT 1"))
            Raise(kNullKey);
    }
    // SQLite keeps the index names of a database in one space, while here a name has to be unique
    // within its table. The table's name in front keeps them apart: index Id of tables A and B
    // becomes "A.Id" and "B.Id".
    ix.SqlName = FreeSqlName(conn, t.Name + "." + ix.Name);
    std::string columns, notNull;
    for (const auto& f : ix.Fields) {
        columns += (columns.empty() ? "" : ", ") + IndexColumn(t, *f);
        notNull += (notNull.empty() ? "" : " AND ") + Id(f->Name) + " IS NOT NULL";
    }
    std::string sql = std::string("CREATE ") + (ix.Unique ? "UNIQUE " : "") + "INDEX main." +
                      Id(ix.SqlName) + " ON " + Id(t.Name) + " (" + columns + ")";
    // IgnoreNulls becomes a partial index. A record with Null in one of the fields is left out of
    // it, and so out of the uniqueness check as well. With fields A and B the condition is "A IS
    // NOT NULL AND B IS NOT NULL".
    if (ix.IgnoreNulls) sql += " WHERE " + notNull;
    Exec(conn, sql);
    WriteIndexMeta(conn, t.Name, ix);
}

// Numbers the existing records of a newly appended auto-increment field.
void NumberRecords(Connection& conn, const TableDefImpl& t, const FieldImpl& f) {
    // Records are told apart by their rowid, or by the key of a table without one.
    std::vector<std::string> keys;
    if (t.WithoutRowid) {
        sql::Statement st(
            conn.Db(), "SELECT name FROM pragma_table_info(?1, 'main') WHERE pk > 0 ORDER BY pk");
        st.Bind(1, t.Name);
        while (st.Step()) keys.push_back(Id(st.Text(0)));
    } else {
        keys.emplace_back("rowid");
    }
    // For a key of columns A and B the loop gives the list "A AS r0, B AS r1, " and the match "u.A
    // = n.r0 AND u.B = n.r1". The list keeps its last comma because the row number follows it in
    // the SELECT.
    std::string list, same;
    for (size_t i = 0; i < keys.size(); ++i) {
        const std::string alias = "r" + std::to_string(i);
        list += keys[i] + " AS " + alias + ", ";
        same += (i == 0 ? "" : " AND ") + ("u." + keys[i]) + " = n." + alias;
    }
    if (keys.empty())
        Raise(kUnexpectedEngine, "The records of table '" + t.Name + "' have no key.");
    // Numbers follow the order of the key and have no gaps: records with rowids 3, 7 and 9 get 1,
    // 2 and 3.
    std::string order;
    for (const auto& key : keys) order += (order.empty() ? "" : ", ") + key;
    {
        // The numbering is an UPDATE of the whole table, and triggers on the table would otherwise
        // run for each record of it. The setting covers this block alone.
        sql::ConfigOff noTriggers(conn.Db(), SQLITE_DBCONFIG_ENABLE_TRIGGER);
        Exec(conn, "UPDATE main." + Id(t.Name) + " AS u SET " + Id(f.Name) +
                       " = n.k FROM (SELECT " + list + "row_number() OVER (ORDER BY " + order +
                       ") AS k FROM main." + Id(t.Name) + ") AS n WHERE " + same);
    }
    // The numbers run from 1 without gaps, so the record count is also the highest number given.
    // Three records leave the counter at 3, and an empty table leaves it at 0, the value
    // AppendTable writes for a new one.
    sql::Statement st(
        conn.Db(),
        "INSERT OR REPLACE INTO MSysCounters SELECT ?1, ?2, count(*) FROM main." + Id(t.Name));
    st.Bind(1, t.Name).Bind(2, f.Name).Run();
}

// UpdateField comes here on each change of the default, also when it was emptied, while the append
// of a field skips a blank one.
void ApplyDefault(Connection& conn, TableDefImpl& t, const FieldImpl& f) {
    SetColumnDefault(conn, t, f.Name, SqlDefault(f.DefaultValue));
}

// Sets the flags in memory along with the rows in the file. A rollback takes back the rows but not
// the flags, so the handlers in TableFieldsImpl::Append and AppendTable reset them.
void StoreProperties(Connection& conn, const std::string& table, FieldImpl& f) {
    for (auto& p : f.Properties) {
        WritePropertyMeta(conn, table, f.Name, *p);
        p->Appended = true;
    }
}

// ---- collections over fields, indexes and properties ----------------------

class TableFieldsImpl : public Collection<Field>::Impl {
  public:
    explicit TableFieldsImpl(std::shared_ptr<TableDefImpl> t) : t_(std::move(t)) {}
    // Each access to an appended table refreshes the connection and loads the table if it was
    // marked stale, so the collection shows the file's present structure. A new table has no file
    // side, and its list in memory is the truth. The returned reference is to the table's own
    // list, not to a copy.
    std::vector<std::shared_ptr<FieldImpl>>& List() {
        TableDefImpl& t = Live(t_);
        if (t.Appended) {
            t.conn->Refresh();
            t.conn->EnsureLoaded(t);
        }
        return t.Fields;
    }
    int16_t Count() override { return static_cast<int16_t>(List().size()); }
    // Positions count from 0 to Count() - 1; a negative one is refused before the cast to size_t
    // could turn it into a huge number.
    Field Item(int index) override {
        auto& l = List();
        if (index < 0 || index >= static_cast<int>(l.size())) NotFound();
        return Field(l[static_cast<size_t>(index)]);
    }
    Field Item(const std::string& name) override {
        auto f = FindIn(List(), name);
        if (!f) NotFound();
        return Field(f);
    }
    void Append(const Field& object) override;
    void Delete(const std::string& name) override;
    // Marks the table stale without reading anything; the next List() does the reading. A table
    // not yet appended must not be marked, since its fields exist in memory alone.
    void Refresh() override {
        TableDefImpl& t = Live(t_);
        if (t.Appended) t.Loaded = false;
    }

  private:
    std::shared_ptr<TableDefImpl> t_;
};

// The index counterpart of TableFieldsImpl, with the same rule: an appended table is refreshed and
// loaded at each access, a new one is read from memory. Both collections share the table's Loaded
// mark, so refreshing one makes the other read again too.
class TableIndexesImpl : public Collection<Index>::Impl {
  public:
    explicit TableIndexesImpl(std::shared_ptr<TableDefImpl> t) : t_(std::move(t)) {}
    std::vector<std::shared_ptr<IndexImpl>>& List() {
        TableDefImpl& t = Live(t_);
        if (t.Appended) {
            t.conn->Refresh();
            t.conn->EnsureLoaded(t);
        }
        return t.Indexes;
    }
    int16_t Count() override { return static_cast<int16_t>(List().size()); }
    Index Item(int index) override {
        auto& l = List();
        if (index < 0 || index >= static_cast<int>(l.size())) NotFound();
        return Index(l[static_cast<size_t>(index)]);
    }
    Index Item(const std::string& name) override {
        for (auto& ix : List())
            if (SameName(ix->Name, name)) return Index(ix);
        NotFound();
    }
    void Append(const Index& object) override;
    void Delete(const std::string& name) override;
    void Refresh() override {
        TableDefImpl& t = Live(t_);
        if (t.Appended) t.Loaded = false;
    }

  private:
    std::shared_ptr<TableDefImpl> t_;
};

// Fields of an index or a relation: built in memory, fixed once appended.
template <typename Owner>
class KeyFieldsImpl : public Collection<Field>::Impl {
  public:
    explicit KeyFieldsImpl(std::shared_ptr<Owner> o) : o_(std::move(o)) {}
    int16_t Count() override { return static_cast<int16_t>(Live(o_).Fields.size()); }
    Field Item(int index) override {
        auto& l = Live(o_).Fields;
        if (index < 0 || index >= static_cast<int>(l.size())) NotFound();
        return Field(l[static_cast<size_t>(index)]);
    }
    Field Item(const std::string& name) override {
        auto f = FindIn(Live(o_).Fields, name);
        if (!f) NotFound();
        return Field(f);
    }
    void Append(const Field& object) override {
        Owner& o = Live(o_);
        // The owner's flag closes the list. The SQL index or the relation's rows were made from
        // these fields, and a later change here would not reach the file.
        if (o.Appended) AfterAppend();
        const auto& f = object.Impl();
        if (!f) Raise(kObjectNotSet);
        if (FindIn(o.Fields, f->Name)) Raise(kFieldDefinedTwice);
        // On a key field the flag says that it belongs to an owner, not that the file has it.
        // Delete clears it again, while the owner is still unappended.
        f->Appended = true;
        o.Fields.push_back(f);
    }
    void Delete(const std::string& name) override {
        Owner& o = Live(o_);
        if (o.Appended) AfterAppend();
        auto it = std::find_if(o.Fields.begin(), o.Fields.end(),
                               [&](const auto& f) { return SameName(f->Name, name); });
        if (it == o.Fields.end()) NotFound();
        (*it)->Appended = false;
        o.Fields.erase(it);
    }
    void Refresh() override {}

  private:
    std::shared_ptr<Owner> o_;
};

// The properties of a table field. Those of an appended field are loaded with its table, so List()
// goes through the table's refresh first; otherwise they are plain memory. A missing item raises
// kPropertyNotFound instead of the error the other collections use.
class PropertiesImpl : public Collection<Property>::Impl {
  public:
    explicit PropertiesImpl(std::shared_ptr<FieldImpl> f) : f_(std::move(f)) {}
    std::vector<std::shared_ptr<PropertyImpl>>& List() {
        FieldImpl& f = Live(f_);
        if (f.kind == FieldImpl::Kind::Table && f.Appended) {
            auto t = OwnerTable(f);
            t->conn->Refresh();
            t->conn->EnsureLoaded(*t);
        }
        return f.Properties;
    }
    int16_t Count() override { return static_cast<int16_t>(List().size()); }
    Property Item(int index) override {
        auto& l = List();
        if (index < 0 || index >= static_cast<int>(l.size())) Raise(kPropertyNotFound);
        return Property(l[static_cast<size_t>(index)]);
    }
    Property Item(const std::string& name) override {
        for (auto& p : List())
            if (SameName(p->Name, name)) return Property(p);
        Raise(kPropertyNotFound);
    }
    void Append(const Property& object) override {
        const auto& p = object.Impl();
        if (!p) Raise(kObjectNotSet);
        auto& list = List();
        FieldImpl& f = *f_;
        if (p->Appended)
            Raise(kAlreadyInCollection,
                  "Cannot append. An object with that name "
                  "already exists in the collection.");
        if (Trim(p->Name).empty()) Raise(kInvalidName);
        for (auto& q : list)
            if (SameName(q->Name, p->Name))
                Raise(kAlreadyInCollection,
                      "Cannot append. An object with that name already exists in the collection.");
        // Tested after List() and the name checks, and before anything is written: fields of
        // indexes, relations and recordsets have no stored properties.
        if (f.kind != FieldImpl::Kind::Table) Raise(kInvalidArgument);
        // With the field already in the file the property is written at once. Otherwise it waits
        // in the list with its flag unset, and StoreProperties writes it when the field is
        // appended.
        if (f.Appended) {
            auto t = OwnerTable(f);
            Operation op(*t->conn);
            MaterializeTableMeta(*t->conn, *t);
            WritePropertyMeta(*t->conn, t->Name, f.Name, *p);
            op.Commit();
            p->Appended = true;
        }
        p->Owner = f_;
        // The list grows after the commit, so a failed write leaves the collection as it was.
        list.push_back(p);
    }
    void Delete(const std::string& name) override {
        auto& list = List();
        FieldImpl& f = *f_;
        auto it = std::find_if(list.begin(), list.end(),
                               [&](const auto& p) { return SameName(p->Name, name); });
        if (it == list.end()) Raise(kPropertyNotFound);
        // The row goes first and the list entry last. An error while deleting leaves the property
        // in the collection, as it still is in the file.
        if (f.Appended && f.kind == FieldImpl::Kind::Table) {
            auto t = OwnerTable(f);
            Operation op(*t->conn);
            sql::Statement st(t->conn->Db(),
                              "DELETE FROM MSysProperties WHERE TableName=? AND FieldName=? AND "
                              "PropertyName=?");
            st.Bind(1, t->Name).Bind(2, f.Name).Bind(3, (*it)->Name).Run();
            op.Commit();
        }
        (*it)->Appended = false;
        list.erase(it);
    }
    void Refresh() override {}

  private:
    std::shared_ptr<FieldImpl> f_;
};

// Stands in for the properties of fields that are not table fields. Field::Properties can then
// return a collection in each case: loops over it do nothing, and lookups fail with the same
// kPropertyNotFound as a real one.
class EmptyProperties : public Collection<Property>::Impl {
  public:
    int16_t Count() override { return 0; }
    Property Item(int) override { Raise(kPropertyNotFound); }
    Property Item(const std::string&) override { Raise(kPropertyNotFound); }
    void Append(const Property&) override { Raise(kInvalidArgument); }
    void Delete(const std::string&) override { Raise(kPropertyNotFound); }
    void Refresh() override {}
};

// ---- structure changes ----------------------------------------------------

void TableFieldsImpl::Append(const Field& object) {
    TableDefImpl& t = Live(t_);
    const auto& f = object.Impl();
    if (!f) Raise(kObjectNotSet);
    if (f->kind != FieldImpl::Kind::Table) Raise(kInvalidArgument);
    if (f->Appended) Raise(kFieldDefinedTwice);
    // A new table collects its fields in memory. Name and duplicates are checked now, while type
    // and size wait for AppendTable, so they may still be changed until then.
    if (!t.Appended) {
        CheckStoredName(f->Name);
        if (FindIn(t.Fields, f->Name)) Raise(kFieldDefinedTwice);
        f->table = t_;
        t.Fields.push_back(f);
        return;
    }
    Connection& conn = *t.conn;
    conn.EnsureLoaded(t);
    if (FindIn(t.Fields, f->Name)) Raise(kFieldDefinedTwice);
    // Taken before PrepareNewField fills in size and attributes, so that a failed append gives the
    // caller the field as it was handed in.
    FieldImpl before = *f;
    PrepareNewField(*f);
    // A generated column's expression from another file names the columns
    // as this table spells them.
    if (!f->Generated.empty()) f->Generated = WithFileSpelling(conn, f->Generated, t.Name);
    // Positions count from 0, so a field without one goes to the end: in a table of three fields
    // it gets 3.
    if (!f->PositionSet) f->OrdinalPosition = static_cast<int16_t>(t.Fields.size());
    try {
        Operation op(conn);
        StructureChange sc(conn, true);
        MaterializeTableMeta(conn, t);
        sc.Touch(t.Name);
        const bool generated = !f->Generated.empty();
        // SQLite's ADD COLUMN takes virtual generated columns but refuses stored ones, so those go
        // through AddStoredColumn.
        if (generated && sqltext::IsStoredGenerated(f->Generated))
            AddStoredColumn(conn, t.Name, ColumnDefinition(*f, t.Strict));
        else
            Exec(conn, "ALTER TABLE main." + Id(t.Name) + " ADD COLUMN " +
                           ColumnDefinition(*f, t.Strict));
        // The borrowed text has done its work. Left in place it would override type and size if
        // the definition were built again.
        f->Definition.clear();
        f->HasMeta = true;
        WriteFieldMeta(conn, t.Name, *f);
        StoreProperties(conn, t.Name, *f);
        // A generated column's values are its expression's.
        if (!generated && (f->Attributes & dbAutoIncrField)) NumberRecords(conn, t, *f);
        // ColumnDefinition carries no default, so it is set in a step of its own, once the column
        // exists.
        if (!generated && !Trim(f->DefaultValue).empty()) ApplyDefault(conn, t, *f);
        f->table = t_;
        f->Appended = true;
        t.Fields.push_back(f);
        sc.Finish();
        op.Commit();
    } catch (...) {
        // The rollback restores the file; this restores the memory. The copy brings back the
        // field's own values, but the properties are shared pointers that StoreProperties has
        // marked in place, so their flags are cleared one by one.
        t.Fields.erase(std::remove(t.Fields.begin(), t.Fields.end(), f), t.Fields.end());
        const auto props = f->Properties;
        *f = before;
        for (auto& p : props) p->Appended = false;
        throw;
    }
}

void TableFieldsImpl::Delete(const std::string& name) {
    TableDefImpl& t = Live(t_);
    if (!t.Appended) {
        auto it = std::find_if(t.Fields.begin(), t.Fields.end(),
                               [&](const auto& f) { return SameName(f->Name, name); });
        if (it == t.Fields.end()) NotFound();
        t.Fields.erase(it);
        return;
    }
    Connection& conn = *t.conn;
    conn.Refresh();
    conn.EnsureLoaded(t);
    auto f = FindIn(t.Fields, name);
    if (!f) NotFound();
    // Indexes and relations are looked at before an Operation is opened, so these refusals leave
    // the file untouched.
    for (const auto& ix : t.Indexes)
        if (FindIn(ix->Fields, f->Name))
            Raise(kFieldInIndex,
                  "Cannot delete a field that is part of an index or is needed "
                  "by the system.");
    // The table may stand on either side of a relation, and in a relation with itself on both, so
    // the field is compared with each side's own name.
    for (const auto& r : conn.RelationList()) {
        for (const auto& pair : r->Fields) {
            if ((SameName(r->Table, t.Name) && SameName(pair->Name, f->Name)) ||
                (SameName(r->ForeignTable, t.Name) && SameName(pair->ForeignName, f->Name)))
                Raise(kInRelationship,
                      "Cannot delete this field. It is part of one or more relationships.");
        }
    }
    Operation op(conn);
    StructureChange sc(conn);
    MaterializeTableMeta(conn, t);
    sc.Touch(t.Name);
    try {
        // SQLite has its own reasons to refuse, such as a CHECK clause or a trigger that names the
        // column. They are raised again as the engine's error, with SQLite's words in brackets.
        Exec(conn, "ALTER TABLE main." + Id(t.Name) + " DROP COLUMN " + Id(f->Name));
    } catch (const EngineError& e) {
        Raise(kFieldInIndex,
              "Cannot delete a field that is part of an index or is needed by "
              "the system. (" +
                  e.Description() + ")");
    }
    // DROP COLUMN knows nothing of the metadata. Rows left behind would describe a column the
    // table no longer has.
    for (const char* table : {"MSysFields", "MSysProperties", "MSysCounters"}) {
        sql::Statement st(
            conn.Db(), std::string("DELETE FROM ") + table + " WHERE TableName=? AND FieldName=?");
        st.Bind(1, t.Name).Bind(2, f->Name).Run();
    }
    sc.Finish();
    op.Commit();
    // The marks follow the commit, so a failed deletion leaves the field usable. Afterwards Live()
    // refuses handles to it, and the table's list is read again because Loaded is false.
    f->Appended = false;
    f->Deleted = true;
    t.Loaded = false;
}

void TableIndexesImpl::Append(const Index& object) {
    TableDefImpl& t = Live(t_);
    const auto& ix = object.Impl();
    if (!ix) Raise(kObjectNotSet);
    if (ix->Appended) Raise(kIndexExists, "Index already exists.");
    if (!t.Appended) {
        CheckStoredName(ix->Name);
        for (const auto& other : t.Indexes)
            if (SameName(other->Name, ix->Name)) Raise(kIndexExists, "Index already exists.");
        ix->table = t_;
        t.Indexes.push_back(ix);
        return;
    }
    Connection& conn = *t.conn;
    conn.Refresh();
    conn.EnsureLoaded(t);
    // CheckIndexDefinition turns this on for a primary index; the handler below puts the caller's
    // value back.
    const bool unique = ix->Unique;
    CheckIndexDefinition(t, *ix);
    try {
        Operation op(conn);
        StructureChange sc(conn, true);
        MaterializeTableMeta(conn, t);
        CreateIndexSql(conn, t, *ix);
        // SQLite's index refuses duplicates by itself but lets Null in. A primary or required
        // index therefore also counts as a rule of the table, which Touch announces.
        if (ix->Primary || ix->Required) sc.Touch(t.Name);
        ix->table = t_;
        ix->Appended = true;
        t.Indexes.push_back(ix);
        sc.Finish();
        op.Commit();
    } catch (...) {
        // Undoes the memory side of a failed append, so that the caller can correct the index and
        // append it again. SqlName has to be empty for that, because CreateNativeIndex takes a
        // filled one as proof that an index was made.
        t.Indexes.erase(std::remove(t.Indexes.begin(), t.Indexes.end(), ix), t.Indexes.end());
        ix->Appended = false;
        ix->Deleted = false;
        ix->Unique = unique;
        ix->SqlName.clear();
        throw;
    }
}

}  // namespace
// Declared outside the unnamed namespace on purpose: inside it this would be a different function,
// local to this source.
void RebuildWithoutConstraint(Connection& conn, TableDefImpl& t, IndexImpl& ix);
namespace {

void TableIndexesImpl::Delete(const std::string& name) {
    TableDefImpl& t = Live(t_);
    if (!t.Appended) {
        auto it = std::find_if(t.Indexes.begin(), t.Indexes.end(),
                               [&](const auto& ix) { return SameName(ix->Name, name); });
        if (it == t.Indexes.end()) NotFound();
        t.Indexes.erase(it);
        return;
    }
    Connection& conn = *t.conn;
    conn.Refresh();
    conn.EnsureLoaded(t);
    std::shared_ptr<IndexImpl> ix;
    for (auto& i : t.Indexes)
        if (SameName(i->Name, name)) ix = i;
    if (!ix) NotFound();
    // A foreign index is held by the relation of the same name on this table. Once that relation
    // is gone, the index can be deleted like another one.
    if (ix->Foreign)
        for (const auto& r : conn.RelationList())
            if (SameName(r->Name, ix->Name) && SameName(r->ForeignTable, t.Name))
                Raise(kIndexInRelation,
                      "Cannot delete this index or table. It is either the "
                      "current index or is used in a relationship.");
    Operation op(conn);
    // An index that comes from a UNIQUE or PRIMARY KEY clause is part of the table's SQL, and
    // SQLite refuses DROP INDEX for it. The table has to be rebuilt without the clause.
    if (ix->Constraint) {
        RebuildWithoutConstraint(conn, t, *ix);
    } else {
        StructureChange sc(conn, true);
        MaterializeTableMeta(conn, t);
        sc.Touch(t.Name);
        Exec(conn, "DROP INDEX main." + Id(ix->SqlName));
        sql::Statement st(conn.Db(), "DELETE FROM MSysIndexes WHERE TableName=? AND IndexName=?");
        st.Bind(1, t.Name).Bind(2, ix->Name).Run();
        sc.Finish();
    }
    op.Commit();
    ix->Appended = false;
    ix->Deleted = true;
    t.Loaded = false;
}

// Sets a property of an appended field in the file (metadata, and the
// triggers or the column default when the property is a rule or a default).
void UpdateField(const std::shared_ptr<FieldImpl>& fp, const std::function<void(FieldImpl&)>& set,
                 bool rules, bool defaultValue) {
    FieldImpl& f = *fp;
    auto t = OwnerTable(f);
    Connection& conn = *t->conn;
    // The copy holds the value before the change, because set() edits the live object that other
    // handles share.
    FieldImpl before = f;
    try {
        Operation op(conn);
        StructureChange sc(conn, true);
        MaterializeTableMeta(conn, *t);
        if (rules) sc.Touch(t->Name);
        set(f);
        WriteFieldMeta(conn, t->Name, f);
        if (defaultValue) ApplyDefault(conn, *t, f);
        // A field no longer required may still be declared NOT NULL in the table's SQL, and SQLite
        // would go on refusing Null. The clause has to go with the property.
        if (!f.Required && f.NotNull) RemoveNotNullClause(conn, t->Name, f.Name);
        sc.Finish();
        op.Commit();
    } catch (...) {
        // The old values come back, but the field keeps its present list of properties, which this
        // change does not own.
        const auto props = f.Properties;
        f = before;
        f.Properties = props;
        throw;
    }
    t->Loaded = false;
}

void RenameField(const std::shared_ptr<FieldImpl>& fp, const std::string& name) {
    FieldImpl& f = *fp;
    auto t = OwnerTable(f);
    Connection& conn = *t->conn;
    CheckStoredName(name);
    // Compared letter by letter, so a change of case alone, from "id" to "Id", is carried out. The
    // duplicate test below leaves out the field itself for the same reason.
    if (name == f.Name) return;
    conn.EnsureLoaded(*t);
    for (const auto& other : t->Fields)
        if (other.get() != &f && SameName(other->Name, name)) Raise(kFieldDefinedTwice);
    const std::string old = f.Name;
    try {
        Operation op(conn);
        StructureChange sc(conn);
        MaterializeTableMeta(conn, *t);
        sc.TouchRelated(t->Name);
        Exec(conn,
             "ALTER TABLE main." + Id(t->Name) + " RENAME COLUMN " + Id(old) + " TO " + Id(name));
        // The metadata finds a field by its name, so its rows have to move together with the
        // column, in the same Operation.
        for (const char* table : {"MSysFields", "MSysProperties", "MSysCounters"}) {
            sql::Statement st(conn.Db(),
                              std::string("UPDATE ") + table +
                                  " SET FieldName=?1 WHERE TableName=?2 AND FieldName=?3");
            st.Bind(1, name).Bind(2, t->Name).Bind(3, old).Run();
        }
        // Relations keep field names of both tables. This statement covers those where the table
        // is the primary side, the next one those where it is the foreign side; a relation of the
        // table with itself gets both. The numbered parameters let the same bind order serve both
        // texts.
        sql::Statement p(conn.Db(),
                         "UPDATE MSysRelationFields SET FieldName=?1 WHERE FieldName=?3 AND "
                         "RelationName IN (SELECT RelationName FROM MSysRelations WHERE "
                         "TableName=?2)");
        p.Bind(1, name).Bind(2, t->Name).Bind(3, old).Run();
        sql::Statement q(conn.Db(),
                         "UPDATE MSysRelationFields SET ForeignName=?1 WHERE ForeignName=?3 AND "
                         "RelationName IN (SELECT RelationName FROM MSysRelations WHERE "
                         "ForeignTable=?2)");
        q.Bind(1, name).Bind(2, t->Name).Bind(3, old).Run();
        // Set before Finish and Commit, so that the structure change ends with the new name in
        // memory; the handler puts the old one back.
        f.Name = name;
        sc.Finish();
        op.Commit();
    } catch (...) {
        f.Name = old;
        throw;
    }
    t->Loaded = false;
}

}  // namespace

bool RetypeFields(const std::shared_ptr<TableDefImpl>& table, const std::vector<Retype>& fields,
                  const std::vector<std::shared_ptr<FieldImpl>>& laterFields) {
    // Works in two stages. First the conditions are checked and the new CREATE TABLE text is
    // prepared in a string, where a return of false has touched nothing. Then the file is changed
    // inside an Operation, where leaving without Commit undoes the work. The live field objects
    // are not edited: the table is marked stale at the end and read again.
    TableDefImpl& t = Live(table);
    if (!t.Appended || !t.conn || fields.empty()) return false;
    Connection& conn = *t.conn;
    conn.Refresh();
    conn.EnsureLoaded(t);
    // Inside another operation there is no savepoint of its own to take a
    // refused pass back.
    if (t.WithoutRowid || t.Strict || !Trim(t.ValidationRule).empty() || conn.OpDepth != 0)
        return false;
    std::string createSql;
    {
        sql::Statement st(conn.Db(),
                          "SELECT sql FROM sqlite_schema WHERE type='table' AND name=?1");
        st.Bind(1, t.Name);
        if (!st.Step()) return false;
        createSql = st.Text(0);
    }
    // A CHECK clause or a generated column may name the fields in ways not
    // looked at here.
    for (const auto& token : sqltext::Tokenize(createSql))
        if (sqltext::IsWord(token, "CHECK")) return false;
    if (Exists(conn, "SELECT 1 FROM pragma_table_xinfo(?1, 'main') WHERE hidden IN (2, 3)", t.Name))
        return false;
    // The indexes' columns; of an index with a condition or an expression,
    // every name its SQL has.
    std::vector<std::string> indexed;
    {
        // Rows with key set are the index's own columns; the others are what SQLite adds to reach
        // the record. An expression has no name and is handled by the second query.
        sql::Statement st(conn.Db(),
                          "SELECT x.name FROM pragma_index_list(?1, 'main') AS l, "
                          "pragma_index_xinfo(l.name) AS x WHERE x.key AND x.name IS NOT NULL");
        st.Bind(1, t.Name);
        while (st.Step()) indexed.push_back(st.Text(0));
        sql::Statement special(
            conn.Db(),
            "SELECT s.sql FROM pragma_index_list(?1, 'main') AS l JOIN sqlite_schema AS s ON "
            "s.name = l.name WHERE s.sql IS NOT NULL AND (l.partial OR EXISTS (SELECT 1 FROM "
            "pragma_index_xinfo(l.name) WHERE key AND cid = -2))");
        special.Bind(1, t.Name);
        while (special.Step()) {
            const std::string text = special.Text(0);
            for (const auto& token : sqltext::Tokenize(text))
                if (sqltext::IsName(token)) indexed.push_back(sqltext::NameText(text, token));
        }
    }
    for (const auto& ix : t.Indexes)
        for (const auto& k : ix->Fields) indexed.push_back(k->Name);
    // An upper estimate: the fields with their old definitions, the later ones, and further down
    // the new definitions on top. A field going from 100 to 200 bytes counts as 300, so the limit
    // may be met early but not missed.
    int64_t recordBytes = 0;
    for (const auto& f : t.Fields) recordBytes += MaxRecordBytes(f->Type, f->Size);
    for (const auto& f : laterFields) recordBytes += MaxRecordBytes(f->Type, f->Size);

    struct Work {
        std::shared_ptr<FieldImpl> old;
        // A prepared copy, while old stays the live field with its former type and name, both
        // needed for the conversion.
        FieldImpl definition;
    };
    std::vector<Work> work;
    for (const Retype& r : fields) {
        auto old = FindIn(t.Fields, r.name);
        // An auto-increment field has a counter as well as values, so it is left to another way of
        // replacing it.
        if (!old || !r.definition || (old->Attributes & dbAutoIncrField)) return false;
        for (const auto& name : indexed)
            if (SameName(name, old->Name)) return false;
        for (const auto& rel : conn.RelationList())
            for (const auto& pair : rel->Fields)
                if ((SameName(rel->Table, t.Name) && SameName(pair->Name, old->Name)) ||
                    (SameName(rel->ForeignTable, t.Name) && SameName(pair->ForeignName, old->Name)))
                    return false;
        // Works on a copy, so filling in sizes does not alter the caller's field. The name is
        // replaced because the new definition may have been created under a different one. An
        // invalid type or size raises from PrepareNewField instead of answering false.
        FieldImpl def = *r.definition;
        def.Name = old->Name;
        def.kind = FieldImpl::Kind::Table;
        PrepareNewField(def);
        // A column that becomes generated has no values to carry.
        if ((def.Attributes & dbAutoIncrField) || !Trim(def.ValidationRule).empty() ||
            !def.Generated.empty())
            return false;
        recordBytes += MaxRecordBytes(def.Type, def.Size);
        // The column as an appended field's, with the default SQLite keeps.
        if (!sqltext::ReplaceColumnDefinition(createSql, old->Name, ColumnDefinition(def), true))
            return false;
        const std::string sqlDefault =
            Trim(def.DefaultValue).empty() ? "" : SqlDefault(def.DefaultValue);
        if (!sqlDefault.empty() && !sqltext::ReplaceColumnDefault(createSql, old->Name, sqlDefault))
            return false;
        work.push_back({old, std::move(def)});
    }
    if (recordBytes > 4000) return false;  // the record-size check would be on

    Operation op(conn);
    StructureChange sc(conn);
    MaterializeTableMeta(conn, t);
    sc.Touch(t.Name);
    RewriteTableSql(conn, t.Name, createSql);
    // The carries point into work, which no longer grows, so the addresses stay valid. work[i]
    // belongs to fields[i] because the loop above either adds one entry for a field or returns.
    std::vector<InPlaceCarry> carries;
    for (size_t i = 0; i < work.size(); ++i)
        carries.push_back(
            {work[i].old->Name, work[i].old->Type, &work[i].definition, fields[i].convert});
    try {
        CarryInPlace(conn, t.Name, carries);
    } catch (const EngineError&) {
        return false;  // a value refused: the savepoint takes everything back
    }
    // The file's own NOT NULL stays on a column that stays required.
    for (const Work& w : work)
        if (w.old->NotNull && w.definition.Required) AddNotNullClause(conn, t.Name, w.old->Name);
    for (Work& w : work) {
        // The old rows go first, so that properties and counters of the former definition do not
        // survive beside the new ones.
        for (const char* meta : {"MSysFields", "MSysProperties", "MSysCounters"}) {
            sql::Statement st(conn.Db(), std::string("DELETE FROM ") + meta +
                                             " WHERE TableName=? AND FieldName=?");
            st.Bind(1, t.Name).Bind(2, w.old->Name).Run();
        }
        w.definition.HasMeta = true;
        WriteFieldMeta(conn, t.Name, w.definition);
        StoreProperties(conn, t.Name, w.definition);
    }
    sc.Finish();
    op.Commit();
    t.Loaded = false;
    return true;
}

// ---- table, relation and query appends (called from Engine.cpp) ------------

void AppendTable(const std::shared_ptr<Connection>& conn,
                 const std::shared_ptr<TableDefImpl>& table) {
    if (!table) Raise(kObjectNotSet);
    TableDefImpl& t = *table;
    conn->CheckWritable();
    // The table must have been created for this very connection; one that belongs to another is
    // refused with the same error as one already appended.
    if (t.Appended || t.conn != conn) Raise(kObjectExists, ExistsText(t.Name));
    CheckStoredName(t.Name);
    conn->Refresh();
    // Tables and queries share one space of names, as tables and views do in SQLite.
    if (conn->FindTable(t.Name) || conn->FindQuery(t.Name))
        Raise(kObjectExists, ExistsText(t.Name));
    if (t.Fields.empty()) Raise(kNoFields);
    // Preparing the fields and writing them changes the caller's objects, so their values are
    // copied first. The loop also looks for duplicates again, because a field could be renamed
    // after it joined the list.
    std::vector<FieldImpl> before;
    for (size_t i = 0; i < t.Fields.size(); ++i) {
        FieldImpl& f = *t.Fields[i];
        for (size_t j = 0; j < i; ++j)
            if (SameName(t.Fields[j]->Name, f.Name)) Raise(kFieldDefinedTwice);
        before.push_back(f);
    }
    const auto fields = t.Fields;
    const auto indexes = t.Indexes;
    // Brings the memory back after a failure, so the caller may correct the table and append it
    // again. By the time the handler calls this, the Operation has already been destroyed and the
    // file rolled back, so the caches are dropped against the old state. Loaded is set to true
    // because the fields exist in memory alone and must not be read from the file.
    auto restore = [&]() {
        conn->Tables.erase(std::remove(conn->Tables.begin(), conn->Tables.end(), table),
                           conn->Tables.end());
        t.Appended = false;
        t.Deleted = false;
        t.HasMeta = false;
        t.Loaded = true;
        t.Fields = fields;
        t.Indexes = indexes;
        for (size_t i = 0; i < fields.size(); ++i) {
            const auto props = fields[i]->Properties;
            *fields[i] = before[i];
            for (auto& p : props) p->Appended = false;
        }
        for (auto& ix : indexes) {
            ix->Appended = false;
            ix->Deleted = false;
        }
        conn->InvalidateAll();
    };
    try {
        for (size_t i = 0; i < t.Fields.size(); ++i) {
            FieldImpl& f = *t.Fields[i];
            PrepareNewField(f);
            if (!f.PositionSet) f.OrdinalPosition = static_cast<int16_t>(i);
        }
        // Comes after the fields are prepared and before the file is touched, so a wrong index
        // refuses the table early.
        for (auto& ix : t.Indexes) CheckIndexDefinition(t, *ix);
        Operation op(*conn);
        StructureChange sc(*conn, true);
        std::string columns;
        for (const auto& f : t.Fields) {
            columns += (columns.empty() ? "" : ", ") + ColumnDefinition(*f);
            // SQLite does not accept DEFAULT on a generated column, so such a field's default is
            // left out.
            const std::string d = f->Generated.empty() ? SqlDefault(f->DefaultValue) : "";
            if (!d.empty()) columns += " DEFAULT " + d;
        }
        Exec(*conn, "CREATE TABLE main." + Id(t.Name) + " (" + columns + ")");
        t.HasMeta = true;
        WriteTableMeta(*conn, t);
        for (auto& f : t.Fields) {
            f->HasMeta = true;
            WriteFieldMeta(*conn, t.Name, *f);
            StoreProperties(*conn, t.Name, *f);
            if (f->Attributes & dbAutoIncrField) {
                // A new table has no records, so the counter starts at 0; NumberRecords is for
                // fields added to a table that may have some.
                sql::Statement st(conn->Db(), "INSERT OR REPLACE INTO MSysCounters VALUES(?,?,0)");
                st.Bind(1, t.Name).Bind(2, f->Name).Run();
            }
        }
        for (auto& ix : t.Indexes) CreateIndexSql(*conn, t, *ix);
        t.Appended = true;
        for (auto& f : t.Fields) {
            f->Appended = true;
            f->table = table;
        }
        for (auto& ix : t.Indexes) {
            ix->Appended = true;
            ix->table = table;
        }
        // From here on the file is the source: the next access to the collections reads the
        // structure back from it.
        t.Loaded = false;
        conn->Tables.push_back(table);
        sc.Touch(t.Name);
        sc.Finish();
        op.Commit();
    } catch (...) {
        restore();
        throw;
    }
}

void DeleteTable(const std::shared_ptr<Connection>& conn, const std::string& name) {
    conn->CheckWritable();
    conn->Refresh();
    auto t = conn->FindTable(name);
    if (!t) NotFound();
    // Checked for both sides, so a table related to itself cannot be dropped either until that
    // relation is deleted.
    for (const auto& r : conn->RelationList())
        if (SameName(r->Table, t->Name) || SameName(r->ForeignTable, t->Name))
            Raise(kInRelationship,
                  "Cannot delete this table. It is part of one or more relationships.");
    Operation op(*conn);
    StructureChange sc(*conn);
    Exec(*conn, "DROP TABLE main." + Id(t->Name));
    // DROP TABLE takes the table's indexes and triggers with it, but the metadata rows are
    // ordinary records and have to be deleted by name.
    for (const char* table :
         {"MSysTables", "MSysFields", "MSysIndexes", "MSysProperties", "MSysCounters"}) {
        sql::Statement st(conn->Db(), std::string("DELETE FROM ") + table + " WHERE TableName=?");
        st.Bind(1, t->Name).Run();
    }
    sc.Finish();
    op.Commit();
    t->Appended = false;
    t->Deleted = true;
}

namespace {

// Records of the relation's foreign table (F) that have a partner in its
// table (P).
std::string RelatedCondition(const RelationImpl& r) {
    // For a relation from Customers.Id to Orders.CustomerId this gives "EXISTS (SELECT 1 FROM
    // main.Customers AS P WHERE P.Id = F.CustomerId)", with the names passed through Id(). The
    // caller's query has to name the foreign table F.
    std::string match;
    for (const auto& pair : r.Fields)
        match += (match.empty() ? "" : " AND ") + ("P." + Id(pair->Name)) + " = F." +
                 Id(pair->ForeignName);
    return "EXISTS (SELECT 1 FROM main." + Id(r.Table) + " AS P WHERE " + match + ")";
}

// The records of the relation's foreign table (F) without a partner in its
// table (P): every foreign field filled and no record of P with the same
// values. The relation check and the deletion of such records share it, so
// that what one deletes is exactly what the other refuses.
std::string UnrelatedCondition(const RelationImpl& r) {
    // One Null in the key is enough to exempt a record: with fields A and B, a record holding 5
    // and Null is not counted as lacking a partner.
    std::string notNull;
    for (const auto& pair : r.Fields)
        notNull +=
            (notNull.empty() ? "" : " AND ") + ("F." + Id(pair->ForeignName)) + " IS NOT NULL";
    return notNull + " AND NOT " + RelatedCondition(r);
}

// Copies the names as text. The relation's fields are shared objects that AppendRelation renames
// in place, so a copy of pointers would not keep the old names.
std::vector<std::pair<std::string, std::string>> PairsOf(const RelationImpl& r) {
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(r.Fields.size());
    for (const auto& pair : r.Fields) pairs.emplace_back(pair->Name, pair->ForeignName);
    return pairs;
}

// The order of the pairs counts. The sizes are compared first because std::equal with three
// iterators does not look where the second list ends.
bool SamePairs(const std::vector<std::pair<std::string, std::string>>& a,
               const std::vector<std::pair<std::string, std::string>>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](auto& x, auto& y) {
               return SameName(x.first, y.first) && SameName(x.second, y.second);
           });
}

// Whether the connection deleted the relation's records without a partner
// and changed nothing since that could make one again. The mark is used once.
bool PartnersKnown(Connection& conn, const RelationImpl& r) {
    std::optional<Connection::PartnersChecked> checked;
    // The swap takes the mark off the connection before it is judged, so it is used up whatever
    // the answer is.
    checked.swap(conn.Checked);
    return checked && SameName(checked->Table, r.Table) &&
           SameName(checked->ForeignTable, r.ForeignTable) &&
           SamePairs(checked->Pairs, PairsOf(r)) &&
           checked->Changes == sqlite3_total_changes64(conn.Db()) &&
           checked->Schema == conn.ReadSchemaVersion();
}

}  // namespace

void DeleteUnrelated(const std::shared_ptr<Connection>& conn,
                     const std::shared_ptr<RelationImpl>& relation) {
    const RelationImpl& r = Live(relation);
    conn->CheckWritable();
    conn->Refresh();
    conn->RecordsAffected = 0;
    // An earlier mark ends here, before the checks, so a refusal below does not leave it standing.
    conn->Checked.reset();
    auto primary = conn->FindTable(r.Table);
    auto foreign = conn->FindTable(r.ForeignTable);
    if (!primary || !foreign) NotFound();
    if (r.Fields.empty()) Raise(kNoFields);
    conn->EnsureLoaded(*primary);
    conn->EnsureLoaded(*foreign);
    // The tables and fields as the file spells them (SQLite folds ASCII
    // letters only); the caller's relation is left as it is.
    RelationImpl names = r;
    names.Table = primary->Name;
    names.ForeignTable = foreign->Name;
    for (auto& pair : names.Fields) {
        const auto field = FindIn(primary->Fields, pair->Name);
        const auto foreignField = FindIn(foreign->Fields, pair->ForeignName);
        if (!field || !foreignField) NotFound();
        // The copied relation still shares its field objects with the caller's. Each is cloned
        // before its names are changed, otherwise the caller's relation would be respelt as well.
        pair = std::make_shared<FieldImpl>(*pair);
        pair->Name = field->Name;
        pair->ForeignName = foreignField->Name;
    }
    const bool itself = SameName(names.Table, names.ForeignTable);
    if (itself) {
        // In a tree an orphan may be another record's parent: deleting it
        // would make that one an orphan too, so nothing is deleted.
        std::string referred;
        for (const auto& pair : names.Fields)
            referred += (referred.empty() ? "" : " AND ") + ("G." + Id(pair->ForeignName)) +
                        " = F." + Id(pair->Name);
        // Example: record 5 refers to a missing 9, and record 7 refers to 5. Record 5 has no
        // partner but is one itself, so the deletion is refused.
        if (Exists(*conn, "SELECT 1 FROM main." + Id(names.ForeignTable) + " AS F WHERE " +
                              UnrelatedCondition(names) + " AND EXISTS (SELECT 1 FROM main." +
                              Id(names.ForeignTable) + " AS G WHERE " + referred + ")"))
            Raise(kRelatedRecords, "The record cannot be deleted or changed because table '" +
                                       names.ForeignTable + "' includes related records.");
    }
    // Not one record with a partner: the relation does not fit these data (a
    // lookup table still empty, a key every record got from a default), and
    // the repair would empty the table. Nothing is deleted.
    const std::string foreignTable = "main." + Id(names.ForeignTable) + " AS F";
    // Both tests are needed. If the foreign keys are all Null, no record has a partner but none
    // lacks one either, and the deletion simply finds nothing to do.
    if (!Exists(*conn, "SELECT 1 FROM " + foreignTable + " WHERE " + RelatedCondition(names)) &&
        Exists(*conn, "SELECT 1 FROM " + foreignTable + " WHERE " + UnrelatedCondition(names)))
        Raise(kRelatedRecords, "No record of '" + names.ForeignTable +
                                   "' has a related record in '" + names.Table +
                                   "': none is deleted.");
    Operation op(*conn);
    sql::Statement st(conn->Db(), "DELETE FROM main." + Id(names.ForeignTable) + " AS F WHERE " +
                                      UnrelatedCondition(names));
    st.Run();
    // sqlite3_changes counts the records the DELETE removed itself, not those that triggers or
    // cascades removed.
    conn->RecordsAffected = sqlite3_changes(conn->Db());
    // What the deletion leaves is known to have a partner for every record
    // unless it could make records without one: a relation of a table with
    // itself (a deleted record was another's partner), or a trigger of the
    // user's that a deletion from the foreign table fires (its text names
    // the event; a text naming it elsewhere only costs the search).
    const bool alone =
        !itself &&
        !Exists(*conn,
                "SELECT 1 FROM (SELECT name, tbl_name, sql FROM sqlite_schema WHERE type = "
                "'trigger' UNION ALL SELECT name, tbl_name, sql FROM sqlite_temp_schema WHERE type "
                "= 'trigger') WHERE tbl_name = ?1 COLLATE NOCASE AND name NOT LIKE 'su\\_%' "
                "ESCAPE '\\' AND sql LIKE '%DELETE%'",
                names.ForeignTable);
    op.Commit();
    // Made after the commit, so that the change count and schema version include the deletion.
    // They are the values PartnersKnown has to find again when the relation is appended, and a
    // later write on the connection makes them differ.
    if (alone)
        conn->Checked = Connection::PartnersChecked{names.Table, names.ForeignTable, PairsOf(names),
                                                    sqlite3_total_changes64(conn->Db()),
                                                    conn->ReadSchemaVersion()};
}

void AppendRelation(const std::shared_ptr<Connection>& conn,
                    const std::shared_ptr<RelationImpl>& relation) {
    if (!relation) Raise(kObjectNotSet);
    RelationImpl& r = *relation;
    conn->CheckWritable();
    if (r.Appended) Raise(kObjectExists, ExistsText(r.Name));
    CheckStoredName(r.Name);
    conn->Refresh();
    if (conn->FindRelation(r.Name)) Raise(kObjectExists, ExistsText(r.Name));
    auto primary = conn->FindTable(r.Table);
    auto foreign = conn->FindTable(r.ForeignTable);
    if (!primary || !foreign) NotFound();
    if (r.Fields.empty()) Raise(kNoFields);
    conn->EnsureLoaded(*primary);
    conn->EnsureLoaded(*foreign);
    // Collected before the relation is altered, so a missing field raises while the caller's
    // object is still as given.
    std::vector<std::pair<std::string, std::string>> ownNames;
    for (const auto& pair : r.Fields) {
        const auto field = FindIn(primary->Fields, pair->Name);
        const auto foreignField = FindIn(foreign->Fields, pair->ForeignName);
        if (!field || !foreignField) NotFound();
        ownNames.emplace_back(field->Name, foreignField->Name);
    }
    // A relation that is not enforced is merely recorded: existing records are not checked and no
    // index is made. An enforced one gets an index of its own name on the foreign table, hence the
    // name test below.
    const bool enforced = !(r.Attributes & dbRelationDontEnforce);
    if (enforced)
        for (const auto& ix : foreign->Indexes)
            if (SameName(ix->Name, r.Name)) Raise(kIndexExists, "Index already exists.");
    const std::string table = r.Table, foreignTable = r.ForeignTable;
    const auto givenNames = PairsOf(r);
    // Asked before the Operation, because the writes there could move the change count it
    // compares. A true answer saves the search for records without a partner, which can be long in
    // a large table.
    const bool partnersKnown = enforced && PartnersKnown(*conn, r);
    // The fields as the tables spell them, as for the tables' own names.
    auto setNames = [&r](const std::vector<std::pair<std::string, std::string>>& names) {
        for (size_t i = 0; i < names.size(); ++i) {
            r.Fields[i]->Name = names[i].first;
            r.Fields[i]->ForeignName = names[i].second;
        }
    };
    try {
        setNames(ownNames);
        Operation op(*conn);
        StructureChange sc(*conn, true);
        MaterializeTableMeta(*conn, *primary);
        MaterializeTableMeta(*conn, *foreign);
        r.Table = primary->Name;
        r.ForeignTable = foreign->Name;
        if (enforced) {
            if (!partnersKnown &&
                Exists(*conn, "SELECT 1 FROM main." + Id(r.ForeignTable) + " AS F WHERE " +
                                  UnrelatedCondition(r) + " LIMIT 1"))
                Raise(kNoRelatedRecord,
                      "You cannot add or change a record because a related record is required "
                      "in table '" +
                          r.Table + "'.");
            // A passing object: CreateIndexSql makes the SQLite index and its metadata row from
            // it, and the table's list is not given it. Unique is what makes the relation one to
            // one.
            IndexImpl ix;
            ix.Name = r.Name;
            ix.Unique = (r.Attributes & dbRelationUnique) != 0;
            ix.Foreign = true;
            for (const auto& pair : r.Fields) {
                auto kf = std::make_shared<FieldImpl>();
                kf->kind = FieldImpl::Kind::Index;
                kf->Name = pair->ForeignName;
                ix.Fields.push_back(kf);
            }
            CreateIndexSql(*conn, *foreign, ix);
        }
        sql::Statement st(conn->Db(), "INSERT INTO MSysRelations VALUES(?,?,?,?)");
        st.Bind(1, r.Name).Bind(2, r.Table).Bind(3, r.ForeignTable);
        st.Bind(4, static_cast<int64_t>(r.Attributes)).Run();
        // The position is stored with each pair, so that a key of several fields can be read back
        // in the order it was given.
        for (size_t i = 0; i < r.Fields.size(); ++i) {
            sql::Statement f(conn->Db(), "INSERT INTO MSysRelationFields VALUES(?,?,?,?)");
            f.Bind(1, r.Name).Bind(2, static_cast<int64_t>(i)).Bind(3, r.Fields[i]->Name);
            f.Bind(4, r.Fields[i]->ForeignName).Run();
        }
        r.Appended = true;
        conn->Relations.push_back(relation);
        sc.Touch(primary->Name);
        sc.Touch(foreign->Name);
        sc.Finish();
        op.Commit();
    } catch (...) {
        // Returns both the connection's list and the caller's relation to their former state, with
        // table and field names in the spelling the caller gave.
        conn->Relations.erase(std::remove(conn->Relations.begin(), conn->Relations.end(), relation),
                              conn->Relations.end());
        r.Appended = false;
        r.Deleted = false;
        r.Table = table;
        r.ForeignTable = foreignTable;
        setNames(givenNames);
        conn->InvalidateAll();
        throw;
    }
}

void RemoveForeignKeyClause(Connection& conn, RelationImpl& r);

void DeleteRelation(const std::shared_ptr<Connection>& conn, const std::string& name) {
    conn->CheckWritable();
    conn->Refresh();
    auto r = conn->FindRelation(name);
    if (!r) NotFound();
    Operation op(*conn);
    // A relation read from a FOREIGN KEY clause lives in the table's SQL, and the clause has to be
    // removed there. The others consist of metadata rows and, when enforced, an index.
    if (r->FromSql) {
        RemoveForeignKeyClause(*conn, *r);
    } else {
        StructureChange sc(*conn, true);
        sc.Touch(r->Table);
        sc.Touch(r->ForeignTable);
        if (auto foreign = conn->FindTable(r->ForeignTable)) {
            conn->EnsureLoaded(*foreign);
            for (const auto& ix : foreign->Indexes) {
                // The Foreign mark is tested besides the name, so an ordinary index that happens
                // to share the relation's name is kept.
                if (!ix->Foreign || !SameName(ix->Name, r->Name) || ix->SqlName.empty()) continue;
                Exec(*conn, "DROP INDEX main." + Id(ix->SqlName));
                sql::Statement st(conn->Db(),
                                  "DELETE FROM MSysIndexes WHERE TableName=? AND IndexName=?");
                st.Bind(1, foreign->Name).Bind(2, ix->Name).Run();
            }
        }
        for (const char* table : {"MSysRelations", "MSysRelationFields"}) {
            sql::Statement st(conn->Db(),
                              std::string("DELETE FROM ") + table + " WHERE RelationName=?");
            st.Bind(1, r->Name).Run();
        }
        sc.Finish();
    }
    op.Commit();
    r->Appended = false;
    r->Deleted = true;
}

void AppendQuery(const std::shared_ptr<Connection>& conn,
                 const std::shared_ptr<QueryDefImpl>& query) {
    if (!query) Raise(kObjectNotSet);
    QueryDefImpl& q = *query;
    conn->CheckWritable();
    conn->Refresh();
    if (q.Appended) {
        // CreateQueryDef stored it already; appending the same object again is harmless.
        if (q.conn == conn && conn->FindQuery(q.Name) == query) return;
        Raise(kObjectExists, ExistsText(q.Name));
    }
    CheckStoredName(q.Name);
    if (conn->FindTable(q.Name) || conn->FindQuery(q.Name))
        Raise(kObjectExists, ExistsText(q.Name));
    // SQLite's own text is SQLite's to check: its view is made where it resolves.
    if (!q.Native) CheckQuerySyntax(*conn, q.Sql);
    Operation op(*conn);
    conn->EnsureMetadata();
    sql::Statement st(conn->Db(), "INSERT INTO MSysQueries(QueryName, SQL, Native) VALUES(?,?,?)");
    st.Bind(1, q.Name).Bind(2, q.Sql).Bind(3, q.Native ? 1 : 0).Run();
    // Runs for the connection's queries and not just this one, since a stored query may name the
    // new one and resolve now.
    CreateResolvingViews(*conn);
    op.Commit();
    q.Appended = true;
    q.conn = conn;
    conn->QueryList().push_back(query);
    conn->QueriesLoaded = false;
}

void DeleteQuery(const std::shared_ptr<Connection>& conn, const std::string& name) {
    conn->CheckWritable();
    conn->Refresh();
    auto q = conn->FindQuery(name);
    if (!q) NotFound();
    Operation op(*conn);
    conn->EnsureMetadata();
    sql::Statement st(conn->Db(), "DELETE FROM MSysQueries WHERE QueryName=?");
    st.Bind(1, q->Name).Run();
    // A query whose text does not resolve has no view, and DROP VIEW on a missing one would fail.
    if (Exists(*conn, "SELECT 1 FROM sqlite_schema WHERE type='view' AND name=?", q->Name))
        Exec(*conn, "DROP VIEW main." + Id(q->Name));
    op.Commit();
    q->Appended = false;
    q->Deleted = true;
    conn->QueriesLoaded = false;
}

namespace {

// Serves both renaming and new text, as the view has to be made again in either case. The object
// in memory is changed after the commit, so a failure leaves it in step with the file.
void UpdateQuery(const std::shared_ptr<QueryDefImpl>& query, const std::string& name,
                 const std::string& text, bool native) {
    QueryDefImpl& q = *query;
    Connection& conn = *q.conn;
    conn.Refresh();
    CheckStoredName(name);
    // SameName lets a query take its own name in another letter case without meeting itself as a
    // conflict.
    if (!SameName(name, q.Name) && (conn.FindTable(name) || conn.FindQuery(name)))
        Raise(kObjectExists, ExistsText(name));
    if (!native) CheckQuerySyntax(conn, text);
    Operation op(conn);
    conn.EnsureMetadata();
    if (Exists(conn, "SELECT 1 FROM sqlite_schema WHERE type='view' AND name=?", q.Name))
        Exec(conn, "DROP VIEW main." + Id(q.Name));
    sql::Statement st(conn.Db(),
                      "INSERT OR REPLACE INTO MSysQueries(QueryName, SQL, Native) VALUES(?,?,?)");
    st.Bind(1, name).Bind(2, text).Bind(3, native ? 1 : 0).Run();
    // The row was stored under the new name, so after a rename the old one is still there. With
    // the name unchanged, the REPLACE has done the work.
    if (name != q.Name) {
        sql::Statement del(conn.Db(), "DELETE FROM MSysQueries WHERE QueryName=?");
        del.Bind(1, q.Name).Run();
    }
    CreateResolvingViews(conn);
    op.Commit();
    q.Name = name;
    q.Sql = text;
    q.Native = native;
    conn.QueriesLoaded = false;
}

void RenameTable(const std::shared_ptr<TableDefImpl>& table, const std::string& name) {
    TableDefImpl& t = *table;
    Connection& conn = *t.conn;
    CheckStoredName(name);
    if (name == t.Name) return;
    conn.Refresh();
    // The table itself is told apart by its pointer, so changing the case of its own name is
    // allowed.
    for (const auto& other : conn.TableList())
        if (other != table && SameName(other->Name, name)) Raise(kObjectExists, ExistsText(name));
    if (conn.FindQuery(name)) Raise(kObjectExists, ExistsText(name));
    const std::string old = t.Name;
    try {
        Operation op(conn);
        StructureChange sc(conn);
        MaterializeTableMeta(conn, t);
        // Announced under the old name, before the ALTER TABLE. Relations link the table to
        // others, whose rules may mention its name too.
        sc.TouchRelated(old);
        Exec(conn, "ALTER TABLE main." + Id(old) + " RENAME TO " + Id(name));
        for (const char* meta :
             {"MSysTables", "MSysFields", "MSysIndexes", "MSysProperties", "MSysCounters"}) {
            sql::Statement st(
                conn.Db(), std::string("UPDATE ") + meta + " SET TableName=?1 WHERE TableName=?2");
            st.Bind(1, name).Bind(2, old).Run();
        }
        // The table can be the primary side of some relations and the foreign side of others, so
        // both columns are updated separately.
        sql::Statement p(conn.Db(), "UPDATE MSysRelations SET TableName=?1 WHERE TableName=?2");
        p.Bind(1, name).Bind(2, old).Run();
        sql::Statement f(conn.Db(),
                         "UPDATE MSysRelations SET ForeignTable=?1 WHERE ForeignTable=?2");
        f.Bind(1, name).Bind(2, old).Run();
        t.Name = name;
        sc.Renamed(old, name);
        sc.Finish();
        op.Commit();
    } catch (...) {
        t.Name = old;
        throw;
    }
}

void UpdateTableMeta(const std::shared_ptr<TableDefImpl>& table,
                     const std::function<void(TableDefImpl&)>& set, bool rules) {
    TableDefImpl& t = *table;
    Connection& conn = *t.conn;
    // The three members that the callers' set functions may change. They are saved here because
    // set() works on the live object, and the handler writes them back.
    const int32_t attributes = t.Attributes;
    const std::string rule = t.ValidationRule, text = t.ValidationText;
    try {
        Operation op(conn);
        StructureChange sc(conn, true);
        MaterializeTableMeta(conn, t);
        if (rules) sc.Touch(t.Name);
        set(t);
        WriteTableMeta(conn, t);
        sc.Finish();
        op.Commit();
    } catch (...) {
        t.Attributes = attributes;
        t.ValidationRule = rule;
        t.ValidationText = text;
        throw;
    }
}

// Decides for the Field setters whether a change goes to the file or stays in memory. Fields of
// indexes and relations answer false even when their Appended flag is set.
bool AppendedTableField(const FieldImpl& f) {
    return f.kind == FieldImpl::Kind::Table && f.Appended;
}

}  // namespace
}  // namespace detail

// ---- Property -------------------------------------------------------------------

std::string Property::Name() const {
    return detail::Live(impl_).Name;
}
int16_t Property::Type() const {
    return detail::Live(impl_).Type;
}
Variant Property::Value() const {
    return detail::Live(impl_).Value;
}

void Property::SetValue(const Variant& value) {
    PropertyImpl& p = detail::Live(impl_);
    // Converted before anything is written, so a value that does not suit the type raises with the
    // property unchanged.
    const Variant converted = detail::ConvertForField(value, p.Type);
    auto owner = p.Owner.lock();
    if (p.Appended && owner && owner->kind == FieldImpl::Kind::Table && owner->Appended) {
        auto t = detail::OwnerTable(*owner);
        Operation op(*t->conn);
        // The write goes through a copy, and the live property takes the value after the commit. A
        // failed write therefore leaves the old value readable.
        PropertyImpl copy = p;
        copy.Value = converted;
        detail::WritePropertyMeta(*t->conn, t->Name, owner->Name, copy);
        op.Commit();
    }
    p.Value = converted;
}

// ---- Field ------------------------------------------------------------------------

namespace detail {
// Recordset field access (Recordset.cpp).
std::string RecordsetFieldName(const FieldImpl& f);
const FieldImpl* RecordsetFieldDefinition(const FieldImpl& f);
Variant RecordsetFieldValue(const FieldImpl& f);
void SetRecordsetFieldValue(const FieldImpl& f, const Variant& value);
}  // namespace detail

namespace {

// Lets the getters serve both kinds of field: a recordset's field answers with the definition
// behind it, others with their own. A recordset column without a definition raises kObjectInvalid.
const FieldImpl& Definition(const FieldImpl& f) {
    if (f.kind == FieldImpl::Kind::Recordset) {
        const FieldImpl* d = detail::RecordsetFieldDefinition(f);
        if (!d) Raise(kObjectInvalid);
        return *d;
    }
    return f;
}

FieldImpl& Editable(const std::shared_ptr<FieldImpl>& p) {
    FieldImpl& f = detail::Live(p);
    if (f.kind == FieldImpl::Kind::Recordset) Raise(kCannotChangeAfterAppend);
    if (f.kind != FieldImpl::Kind::Table && f.Appended) {
        // An appended index's or relation's fields are fixed with their owner.
    }
    return f;
}

// The common path of the property setters. In memory the member is simply assigned. For an
// appended table field an equal value returns at once, which spares the file a structure change,
// and a new one goes through UpdateField. The two flags say whether the table's rules or the
// column's default have to follow.
template <typename T>
void SetFieldValue(const std::shared_ptr<FieldImpl>& p, T FieldImpl::*member, const T& value,
                   bool rules, bool defaultValue = false) {
    FieldImpl& f = Editable(p);
    if (!detail::AppendedTableField(f)) {
        f.*member = value;
        return;
    }
    if (f.*member == value) return;
    detail::UpdateField(
        p, [&](FieldImpl& x) { x.*member = value; }, rules, defaultValue);
}

}  // namespace

std::string Field::Name() const {
    const FieldImpl& f = detail::Live(impl_);
    if (f.kind == FieldImpl::Kind::Recordset) return detail::RecordsetFieldName(f);
    return f.Name;
}

void Field::SetName(const std::string& name) {
    FieldImpl& f = Editable(impl_);
    if (detail::AppendedTableField(f)) return detail::RenameField(impl_, name);
    f.Name = name;
}

int16_t Field::Type() const {
    return Definition(detail::Live(impl_)).Type;
}

void Field::SetType(int16_t type) {
    FieldImpl& f = Editable(impl_);
    if (f.Appended && f.kind == FieldImpl::Kind::Table) detail::AfterAppend();
    f.Type = type;
}

int32_t Field::Size() const {
    const FieldImpl& f = Definition(detail::Live(impl_));
    // Before the append, a size left at 0 is shown as the type's fixed size; PrepareNewField fills
    // in the stored one later.
    if (f.kind == FieldImpl::Kind::Table && !f.Appended && f.Size == 0)
        return detail::FixedSize(f.Type);
    return f.Size;
}

void Field::SetSize(int32_t size) {
    FieldImpl& f = Editable(impl_);
    if (f.Appended && f.kind == FieldImpl::Kind::Table) detail::AfterAppend();
    f.Size = size;
}

int32_t Field::Attributes() const {
    const FieldImpl& f = detail::Live(impl_);
    if (f.kind == FieldImpl::Kind::Recordset) {
        const FieldImpl* d = detail::RecordsetFieldDefinition(f);
        // A recordset column without a definition still has attributes, unlike the other getters,
        // which raise through Definition().
        return d ? d->Attributes | dbUpdatableField : dbUpdatableField;
    }
    return f.Attributes;
}

void Field::SetAttributes(int32_t attributes) {
    FieldImpl& f = Editable(impl_);
    if (detail::AppendedTableField(f)) {
        // The exclusive or leaves the bits that differ. Switching automatic numbering on or off
        // would need the records numbered or the counter dropped, so it is refused after the
        // append; other attributes may change.
        if ((f.Attributes ^ attributes) & dbAutoIncrField) detail::AfterAppend();
        return SetFieldValue(impl_, &FieldImpl::Attributes,
                             detail::NormalAttributes(f.Type, attributes), false);
    }
    f.Attributes = attributes;
}

bool Field::Required() const {
    return Definition(detail::Live(impl_)).Required;
}
void Field::SetRequired(bool value) {
    SetFieldValue(impl_, &FieldImpl::Required, value, true);
}

bool Field::AllowZeroLength() const {
    return Definition(detail::Live(impl_)).AllowZeroLength;
}
void Field::SetAllowZeroLength(bool value) {
    SetFieldValue(impl_, &FieldImpl::AllowZeroLength, value, true);
}

std::string Field::DefaultValue() const {
    return Definition(detail::Live(impl_)).DefaultValue;
}
void Field::SetDefaultValue(const std::string& expression) {
    // A default is no rule that stored records must meet, so the table is not touched; the last
    // flag has the column's DEFAULT set again.
    SetFieldValue(impl_, &FieldImpl::DefaultValue, expression, false, true);
}

Variant Field::NewRecordDefault() const {
    const FieldImpl& f = detail::Live(impl_);
    const FieldImpl& def = Definition(f);
    const auto t = detail::OwnerTable(f);
    try {
        const std::string expression = detail::SqlDefault(def.DefaultValue);
        if (expression.empty()) return {};
        // SQLite itself works out the expression, without a record, and the result is read as the
        // field's type. No default gives an empty value, the same as an expression that fails.
        sql::Statement st(t->conn->Db(), "SELECT " + expression);
        return st.Step() ? detail::ReadColumn(st, 0, def.Type) : Variant();
    } catch (const EngineError&) {
        return {};  // names something only a record has
    }
}

std::string Field::ValidationRule() const {
    return Definition(detail::Live(impl_)).ValidationRule;
}
void Field::SetValidationRule(const std::string& rule) {
    SetFieldValue(impl_, &FieldImpl::ValidationRule, rule, true);
}

std::string Field::ValidationText() const {
    return Definition(detail::Live(impl_)).ValidationText;
}
void Field::SetValidationText(const std::string& text) {
    SetFieldValue(impl_, &FieldImpl::ValidationText, text, true);
}

std::string Field::Generated() const {
    const FieldImpl& f = detail::Live(impl_);
    // For a field in the file the clause is taken from the table's SQL at each call, not from
    // memory.
    if (!detail::AppendedTableField(f)) return f.Generated;
    const auto t = detail::OwnerTable(f);
    return sqltext::ColumnGenerated(detail::TableSql(*t->conn, t->Name), f.Name);
}

void Field::SetGenerated(const std::string& clause) {
    FieldImpl& f = Editable(impl_);
    if (f.Appended && f.kind == FieldImpl::Kind::Table) detail::AfterAppend();
    f.Generated = clause;
}

int16_t Field::OrdinalPosition() const {
    return Definition(detail::Live(impl_)).OrdinalPosition;
}

void Field::SetOrdinalPosition(int16_t position) {
    FieldImpl& f = Editable(impl_);
    // Remembers that a position was given, because 0 is a valid one and could not be told from an
    // unset value at the append.
    f.PositionSet = true;
    SetFieldValue(impl_, &FieldImpl::OrdinalPosition, position, false);
}

std::string Field::ForeignName() const {
    return detail::Live(impl_).ForeignName;
}

void Field::SetForeignName(const std::string& name) {
    FieldImpl& f = Editable(impl_);
    // Relation fields are let through even though KeyFieldsImpl marks them appended when they join
    // the list.
    if (f.Appended && f.kind != FieldImpl::Kind::Relation) detail::AfterAppend();
    f.ForeignName = name;
}

Variant Field::Value() const {
    const FieldImpl& f = detail::Live(impl_);
    if (f.kind != FieldImpl::Kind::Recordset) Raise(kCannotChangeAfterAppend, "Invalid operation.");
    return detail::RecordsetFieldValue(f);
}

void Field::SetValue(const Variant& value) {
    const FieldImpl& f = detail::Live(impl_);
    if (f.kind != FieldImpl::Kind::Recordset) Raise(kCannotChangeAfterAppend, "Invalid operation.");
    detail::SetRecordsetFieldValue(f, value);
}

db::Properties Field::Properties() const {
    // Live() has passed the field before the collection is made, and the collection checks again
    // at each access because it can outlive the field's deletion.
    const FieldImpl& f = detail::Live(impl_);
    if (f.kind != FieldImpl::Kind::Table)
        return db::Properties(std::make_shared<detail::EmptyProperties>());
    return db::Properties(std::make_shared<detail::PropertiesImpl>(impl_));
}

Property Field::CreateProperty(const std::string& name, int16_t type, const Variant& value) {
    detail::Live(impl_);
    auto p = std::make_shared<PropertyImpl>();
    p->Name = name;
    p->Type = type;
    // Converted at once, so a value that does not fit the type raises here. The property is tied
    // to the field but is not in its collection until it is appended there.
    p->Value = detail::ConvertForField(value, type);
    p->Owner = impl_;
    return Property(p);
}

// ---- Index ------------------------------------------------------------------------

namespace {

// An appended index has no setter that reaches the file, so a change raises. To alter an index it
// is deleted and appended again as a new one.
template <typename T>
void SetIndexValue(const std::shared_ptr<IndexImpl>& p, T IndexImpl::*member, const T& value) {
    IndexImpl& ix = detail::Live(p);
    if (ix.Appended) detail::AfterAppend();
    ix.*member = value;
}

}  // namespace

std::string Index::Name() const {
    return detail::Live(impl_).Name;
}
void Index::SetName(const std::string& name) {
    SetIndexValue(impl_, &IndexImpl::Name, name);
}
bool Index::Primary() const {
    return detail::Live(impl_).Primary;
}
void Index::SetPrimary(bool value) {
    SetIndexValue(impl_, &IndexImpl::Primary, value);
}
bool Index::Unique() const {
    return detail::Live(impl_).Unique;
}
void Index::SetUnique(bool value) {
    SetIndexValue(impl_, &IndexImpl::Unique, value);
}
bool Index::Required() const {
    return detail::Live(impl_).Required;
}
void Index::SetRequired(bool value) {
    SetIndexValue(impl_, &IndexImpl::Required, value);
}
bool Index::IgnoreNulls() const {
    return detail::Live(impl_).IgnoreNulls;
}
void Index::SetIgnoreNulls(bool value) {
    SetIndexValue(impl_, &IndexImpl::IgnoreNulls, value);
}
bool Index::Foreign() const {
    return detail::Live(impl_).Foreign;
}
std::string Index::NativeSql() const {
    return detail::Live(impl_).NativeSql;
}
void Index::SetNativeSql(const std::string& sql) {
    SetIndexValue(impl_, &IndexImpl::NativeSql, sql);
}

Fields Index::Fields() const {
    detail::Live(impl_);
    return db::Fields(std::make_shared<detail::KeyFieldsImpl<IndexImpl>>(impl_));
}

// The field carries a name and no type: what is needed of the column is looked up in the table by
// that name. It takes effect once appended to the index's Fields.
Field Index::CreateField(const std::string& name) {
    IndexImpl& ix = detail::Live(impl_);
    auto f = std::make_shared<FieldImpl>();
    f->kind = FieldImpl::Kind::Index;
    f->conn = ix.conn;
    f->Name = name;
    return Field(f);
}

// ---- TableDef ---------------------------------------------------------------------

std::string TableDef::Name() const {
    return detail::Live(impl_).Name;
}

void TableDef::SetName(const std::string& name) {
    TableDefImpl& t = detail::Live(impl_);
    if (t.Appended) return detail::RenameTable(impl_, name);
    t.Name = name;
}

int32_t TableDef::Attributes() const {
    return detail::Live(impl_).Attributes;
}

void TableDef::SetAttributes(int32_t attributes) {
    TableDefImpl& t = detail::Live(impl_);
    // A table still in memory, or an unchanged value, needs no work on the file.
    if (!t.Appended || t.Attributes == attributes) {
        t.Attributes = attributes;
        return;
    }
    detail::UpdateTableMeta(
        impl_, [&](TableDefImpl& x) { x.Attributes = attributes; }, false);
}

std::string TableDef::ValidationRule() const {
    return detail::Live(impl_).ValidationRule;
}

void TableDef::SetValidationRule(const std::string& rule) {
    TableDefImpl& t = detail::Live(impl_);
    if (!t.Appended || t.ValidationRule == rule) {
        t.ValidationRule = rule;
        return;
    }
    detail::UpdateTableMeta(
        impl_, [&](TableDefImpl& x) { x.ValidationRule = rule; }, true);
}

std::string TableDef::ValidationText() const {
    return detail::Live(impl_).ValidationText;
}

void TableDef::SetValidationText(const std::string& text) {
    TableDefImpl& t = detail::Live(impl_);
    if (!t.Appended || t.ValidationText == text) {
        t.ValidationText = text;
        return;
    }
    // The message counts as part of the rule, so the table is touched as it is for the rule
    // itself.
    detail::UpdateTableMeta(
        impl_, [&](TableDefImpl& x) { x.ValidationText = text; }, true);
}

Fields TableDef::Fields() const {
    detail::Live(impl_);
    return db::Fields(std::make_shared<detail::TableFieldsImpl>(impl_));
}

Indexes TableDef::Indexes() const {
    detail::Live(impl_);
    return db::Indexes(std::make_shared<detail::TableIndexesImpl>(impl_));
}

// The new field belongs to no collection yet. It refers to this table weakly and comes into being
// in the file through an append to Fields, or with the table.
Field TableDef::CreateField(const std::string& name, int16_t type, int32_t size) {
    TableDefImpl& t = detail::Live(impl_);
    auto f = std::make_shared<FieldImpl>();
    f->kind = FieldImpl::Kind::Table;
    f->conn = t.conn;
    f->table = impl_;
    f->Name = name;
    f->Type = type;
    f->Size = size;
    return Field(f);
}

Index TableDef::CreateIndex(const std::string& name) {
    TableDefImpl& t = detail::Live(impl_);
    auto ix = std::make_shared<IndexImpl>();
    ix->conn = t.conn;
    ix->table = impl_;
    ix->Name = name;
    return Index(ix);
}

Recordset TableDef::OpenRecordset(int32_t type) {
    TableDefImpl& t = detail::Live(impl_);
    // A table that is not in the file has no records to open.
    if (!t.Appended) Raise(kObjectInvalid);
    return Recordset(detail::OpenTableRecordset(t.conn, impl_, type));
}

// ---- Relation ---------------------------------------------------------------------

namespace {

// Relations follow the rule of indexes: free to change in memory, fixed once appended.
template <typename T>
void SetRelationValue(const std::shared_ptr<RelationImpl>& p, T RelationImpl::*member,
                      const T& value) {
    RelationImpl& r = detail::Live(p);
    if (r.Appended) detail::AfterAppend();
    r.*member = value;
}

}  // namespace

std::string Relation::Name() const {
    return detail::Live(impl_).Name;
}
void Relation::SetName(const std::string& name) {
    SetRelationValue(impl_, &RelationImpl::Name, name);
}
std::string Relation::Table() const {
    return detail::Live(impl_).Table;
}
void Relation::SetTable(const std::string& table) {
    SetRelationValue(impl_, &RelationImpl::Table, table);
}
std::string Relation::ForeignTable() const {
    return detail::Live(impl_).ForeignTable;
}
void Relation::SetForeignTable(const std::string& table) {
    SetRelationValue(impl_, &RelationImpl::ForeignTable, table);
}
int32_t Relation::Attributes() const {
    return detail::Live(impl_).Attributes;
}
void Relation::SetAttributes(int32_t attributes) {
    SetRelationValue(impl_, &RelationImpl::Attributes, attributes);
}

Fields Relation::Fields() const {
    detail::Live(impl_);
    return db::Fields(std::make_shared<detail::KeyFieldsImpl<RelationImpl>>(impl_));
}

Field Relation::CreateField(const std::string& name) {
    RelationImpl& r = detail::Live(impl_);
    auto f = std::make_shared<FieldImpl>();
    f->kind = FieldImpl::Kind::Relation;
    f->conn = r.conn;
    f->Name = name;
    return Field(f);
}

// ---- QueryDef ---------------------------------------------------------------------

std::string QueryDef::Name() const {
    return detail::Live(impl_).Name;
}

void QueryDef::SetName(const std::string& name) {
    QueryDefImpl& q = detail::Live(impl_);
    if (!q.Appended) {
        q.Name = name;
        return;
    }
    detail::UpdateQuery(impl_, name, q.Sql, q.Native);  // renamed, the text means the same
}

std::string QueryDef::SQL() const {
    return detail::Live(impl_).Sql;
}

void QueryDef::SetSQL(const std::string& sql) {
    QueryDefImpl& q = detail::Live(impl_);
    if (!q.Appended) {
        // The text is checked even for a query not yet stored, so a wrong statement is reported
        // where it is set and not at the append.
        detail::CheckQuerySyntax(*q.conn, sql);
        q.Sql = sql;
        return;
    }
    // Text set here is taken as the engine's own and passes its syntax check, so a query marked
    // native loses that mark.
    detail::UpdateQuery(impl_, q.Name, sql, false);
}

bool QueryDef::Native() const {
    return detail::Live(impl_).Native;
}

}  // namespace su::db

namespace su::db {

// Opens a scope over field changes that may be nested on one connection. The outermost one owns
// the transaction; the inner ones just count. The depth is raised after Begin because the
// destructor does not run for a constructor that raised, and the count would then stay too high.
FieldWork::FieldWork(const TableDef& table) {
    const auto& t = table.Impl();
    if (!t || !t->conn) Raise(kObjectInvalid);
    conn_ = t->conn;
    conn_->CheckOpen();
    outer_ = conn_->FieldWorkDepth == 0;
    notedBefore_ = conn_->NoteOriginals;
    if (outer_) transaction_.Begin();
    ++conn_->FieldWorkDepth;
}

FieldWork::~FieldWork() {
    // Reached without Commit when the work was given up or an error passed through. An inner scope
    // puts back its own mark and the depth, and leaves the rest to the outermost one.
    if (ended_) return;
    --conn_->FieldWorkDepth;
    conn_->NoteOriginals = notedBefore_;
    if (!outer_) return;
    // The rollback brings the triggers set aside back with the rest.
    conn_->TriggersAside = false;
    conn_->AsideTriggers.clear();
}

void FieldWork::SetTriggersAside() {
    // The triggers are set aside once per connection. A second call, also from a nested scope,
    // must not replace the saved list with one taken when they are already gone.
    if (conn_->TriggersAside) return;
    detail::Operation op(*conn_);
    conn_->AsideTriggers = detail::DropUserTriggers(*conn_);
    conn_->TriggersAside = true;
    op.Commit();
}

void FieldWork::NoteOriginals() {
    conn_->NoteOriginals = true;
}

void FieldWork::Commit() {
    if (ended_) return;
    conn_->NoteOriginals = notedBefore_;
    // The triggers come back before the transaction commits, so the file is not left without them.
    // An inner Commit leaves them aside, since the outer work may still go on.
    if (outer_ && conn_->TriggersAside) {
        detail::Operation op(*conn_);
        detail::RestoreTriggers(*conn_, conn_->AsideTriggers);
        op.Commit();
        conn_->TriggersAside = false;
        conn_->AsideTriggers.clear();
    }
    if (outer_) transaction_.Commit();
    // Set after the transaction has been committed. If that raises, the destructor still sees
    // unfinished work and cleans up the connection's state.
    ended_ = true;
    --conn_->FieldWorkDepth;
}

}  // namespace su::db
