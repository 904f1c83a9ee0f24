// The connection, the catalog cache and the engine's metadata in the file.
//
// Metadata layout (tables in the database file itself; SQLite's schema stays
// the truth for what exists, these rows hold what SQLite cannot):
//
//   MSysDatabase(Property TEXT PRIMARY KEY, Value)
//       'Format' -> format code (1, 8, 16, 32, 64); 'Locale' -> locale text;
//       'Layout' -> 1 (version of this layout).
//   MSysTables(TableName TEXT PRIMARY KEY, Attributes INTEGER,
//              ValidationRule TEXT, ValidationText TEXT)
//   MSysFields(TableName, FieldName, Type, Size, Attributes, Required,
//              AllowZeroLength, DefaultValue, ValidationRule, ValidationText,
//              OrdinalPosition; PRIMARY KEY(TableName, FieldName))
//       Type/Size/Attributes are the object model's codes; DefaultValue and
//       the rules are the engine's expression texts as given.
//   MSysIndexes(TableName, IndexName, SqlName, IsPrimary, IsUnique,
//               IsRequired, IgnoreNulls, IsForeign;
//               PRIMARY KEY(TableName, IndexName))
//       SqlName is the SQLite index ("Table.Index" for indexes the engine
//       makes; an autoindex for a PRIMARY KEY/UNIQUE clause; '' for an
//       INTEGER PRIMARY KEY column). Index columns and their order come from
//       SQLite's index itself.
//   MSysRelations(RelationName TEXT PRIMARY KEY, TableName, ForeignTable,
//                 Attributes)
//   MSysRelationFields(RelationName, Position, FieldName, ForeignName;
//                      PRIMARY KEY(RelationName, Position))
//   MSysQueries(QueryName TEXT PRIMARY KEY, SQL TEXT, Native INTEGER)
//       SQL byte for byte as given; Native 1 for an ordinary file's view whose
//       text is SQLite's own. A select query is also a view of that name
//       while it resolves.
//   MSysProperties(TableName, FieldName, PropertyName, Type, Value, Position;
//                  PRIMARY KEY(TableName, FieldName, PropertyName))
//   MSysCounters(TableName, FieldName, LastValue;
//                PRIMARY KEY(TableName, FieldName))
//       The last number given by an auto-increment field.
//
// All names are stored exactly as SQLite's schema has them; the engine
// matches them without regard to letter case. Rules live in triggers named
// "su_<kind>:<table>" whose RAISE messages read "SU<number> <description>".
// A table, field or index without metadata rows is described from SQLite's
// schema (declared types, PRIMARY KEY, UNIQUE, FOREIGN KEY, views), which is
// how an ordinary SQLite file opens.

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "db/Internal.h"
#include "db/JetExpressions.h"
#include "db/SqlText.h"
#include "db/VirtualTables.h"
#include "util/Text.h"

namespace su::db::detail {

// db/VirtualTables.cpp
std::vector<VirtualTable> ListVirtualTables(Connection& conn);
std::vector<std::string> ShadowTables(Connection& conn);
bool IsVirtualOrShadow(const std::vector<VirtualTable>& virtuals,
                       const std::vector<std::string>& shadows, const std::string& name);

using sql::Id;

namespace {

// A damaged table is told from a sound one by comparing its column names, joined with commas, with
// the columns text. The ddl and the columns text must therefore change together: if only the ddl
// gained a column, the table it creates would be read as damaged.
struct MetaTable {
    const char* name;
    const char* columns;  // as pragma table_info lists them
    const char* ddl;
};

// TableList sets HasMetadata only when every table in this array is present with its exact
// columns, and EnsureMetadata creates whichever are absent. A new entry here therefore makes
// existing files count as incomplete until their next structure change adds the table.
const MetaTable kMetaTables[] = {
    {"MSysDatabase", "Property,Value",
     "CREATE TABLE MSysDatabase(Property TEXT PRIMARY KEY, Value)"},
    {"MSysTables", "TableName,Attributes,ValidationRule,ValidationText",
     "CREATE TABLE MSysTables(TableName TEXT PRIMARY KEY, Attributes INTEGER NOT NULL DEFAULT 0, "
     "ValidationRule TEXT, ValidationText TEXT)"},
    {"MSysFields",
     "TableName,FieldName,Type,Size,Attributes,Required,AllowZeroLength,DefaultValue,"
     "ValidationRule,ValidationText,OrdinalPosition",
     "CREATE TABLE MSysFields(TableName TEXT NOT NULL, FieldName TEXT NOT NULL, Type INTEGER, "
     "Size INTEGER, Attributes INTEGER, Required INTEGER, AllowZeroLength INTEGER, "
     "DefaultValue TEXT, ValidationRule TEXT, ValidationText TEXT, OrdinalPosition INTEGER, "
     "PRIMARY KEY(TableName, FieldName))"},
    {"MSysIndexes",
     "TableName,IndexName,SqlName,IsPrimary,IsUnique,IsRequired,IgnoreNulls,IsForeign",
     "CREATE TABLE MSysIndexes(TableName TEXT NOT NULL, IndexName TEXT NOT NULL, SqlName TEXT, "
     "IsPrimary INTEGER, IsUnique INTEGER, IsRequired INTEGER, IgnoreNulls INTEGER, "
     "IsForeign INTEGER, PRIMARY KEY(TableName, IndexName))"},
    {"MSysRelations", "RelationName,TableName,ForeignTable,Attributes",
     "CREATE TABLE MSysRelations(RelationName TEXT PRIMARY KEY, TableName TEXT, "
     "ForeignTable TEXT, Attributes INTEGER)"},
    {"MSysRelationFields", "RelationName,Position,FieldName,ForeignName",
     "CREATE TABLE MSysRelationFields(RelationName TEXT NOT NULL, Position INTEGER NOT NULL, "
     "FieldName TEXT, ForeignName TEXT, PRIMARY KEY(RelationName, Position))"},
    {"MSysQueries", "QueryName,SQL,Native",
     "CREATE TABLE MSysQueries(QueryName TEXT PRIMARY KEY, SQL TEXT, Native INTEGER DEFAULT 0)"},
    {"MSysProperties", "TableName,FieldName,PropertyName,Type,Value,Position",
     "CREATE TABLE MSysProperties(TableName TEXT NOT NULL, FieldName TEXT NOT NULL, "
     "PropertyName TEXT NOT NULL, Type INTEGER, Value, Position INTEGER, "
     "PRIMARY KEY(TableName, FieldName, PropertyName))"},
    {"MSysCounters", "TableName,FieldName,LastValue",
     "CREATE TABLE MSysCounters(TableName TEXT NOT NULL, FieldName TEXT NOT NULL, "
     "LastValue INTEGER, PRIMARY KEY(TableName, FieldName))"},
};

// The list holds weak pointers, so being registered does not keep a connection alive. Expired and
// closed entries stay until OpenConnections sweeps them out.
std::vector<std::weak_ptr<Connection>>& Registry() {
    static std::vector<std::weak_ptr<Connection>> registry;
    return registry;
}

// Rereading a list reuses the objects it already had, so a caller that holds a table, field,
// index, relation or query sees it updated instead of holding a stale twin. The match is moved out
// and leaves a null slot, so it cannot be taken twice, and what remains in the list afterwards is
// exactly what MarkGone has to mark.
template <typename T>
std::shared_ptr<T> TakeOld(std::vector<std::shared_ptr<T>>& old, const std::string& name) {
    for (auto& p : old) {
        if (p && SameName(p->Name, name)) {
            std::shared_ptr<T> found = std::move(p);
            p.reset();
            return found;
        }
    }
    return nullptr;
}

// Run this after every name of the new reading has passed through TakeOld. Objects still in the
// list no longer exist in the file, and whoever holds one learns it from Deleted. Objects that
// were not Appended keep their flags.
template <typename T>
void MarkGone(std::vector<std::shared_ptr<T>>& old) {
    for (auto& p : old) {
        if (p && p->Appended) {
            p->Appended = false;
            p->Deleted = true;
        }
    }
}

// What follows the column list's closing parenthesis, in capitals (only that
// part is read: the table's options).
std::string OptionsText(const std::string& createSql) {
    // Searching from the end skips the parentheses of types, checks and defaults. For CREATE TABLE
    // t(a TEXT(5)) strict the result is ") STRICT".
    const size_t close = createSql.rfind(')');
    return close == std::string::npos ? std::string() : UpperCase(createSql.substr(close));
}

bool HasTableOption(const std::string& createSql, const char* option) {
    return OptionsText(createSql).find(option) != std::string::npos;
}

// The two words are looked for separately, so any blanks or line breaks between them do not
// matter.
bool HasWithoutRowid(const std::string& createSql) {
    const std::string tail = OptionsText(createSql);
    return tail.find("WITHOUT") != std::string::npos && tail.find("ROWID") != std::string::npos;
}

// Whether `text` holds `lowerWord` in any letter case of ASCII (the keywords
// of SQL); a name or text that holds it as well only makes a caller look
// closer.
bool MentionsWord(const std::string& text, std::string_view lowerWord) {
    // Only the characters of the text are lowered, so the word itself must be passed in lower case
    // or it cannot match.
    const auto it =
        std::search(text.begin(), text.end(), lowerWord.begin(), lowerWord.end(),
                    [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
    return it != text.end();
}

// A DEFAULT as SQLite's schema gives it, in the engine's expression form.
// True when a partial index's condition is the one an index that ignores
// empty values has: every key column IS NOT NULL, joined by AND (in any
// spelling of the names and blanks).
bool IgnoreNullsCondition(const std::string& sql,
                          const std::vector<std::pair<std::string, bool>>& columns) {
    // Reduces text to a form in which spelling differences vanish: blanks and identifier quotes
    // are dropped and ASCII letters lowered. WHERE "City" IS NOT NULL AND [Zip] IS NOT NULL
    // becomes wherecityisnotnullandzipisnotnull.
    auto squeeze = [](const std::string& text) {
        std::string out;
        for (char c : text) {
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '[' ||
                c == ']' || c == '`')
                continue;
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        return out;
    };
    // An index made up only of expressions has no named columns; without this test the expected
    // condition would be the bare word "where".
    if (columns.empty()) return false;
    // The expected condition is built in key order. One that names the same columns in another
    // order does not match, and LoadTable then keeps the index by its SQL text.
    std::string condition = "where";
    for (size_t i = 0; i < columns.size(); ++i)
        condition += (i ? "and" : "") + squeeze(columns[i].first) + "isnotnull";
    // WHERE is the last clause of a CREATE INDEX, so comparing the end of the text is enough and
    // the index name and column list need no parsing.
    const std::string text = squeeze(sql);
    return text.size() >= condition.size() &&
           text.compare(text.size() - condition.size(), condition.size(), condition) == 0;
}

// Gives a column default read from SQLite's schema as an engine expression. NULL means the same as
// no default and gives an empty text, the three CURRENT_ keywords become function calls, a quoted
// text changes its quotes, and anything else, such as 0 or -1.5, passes unchanged.
std::string JetDefaultFromSql(const std::string& d) {
    if (d.empty()) return {};
    const std::string up = UpperCase(d);
    if (up == "NULL") return {};
    if (up == "CURRENT_TIMESTAMP") return "Now()";
    if (up == "CURRENT_DATE") return "Date()";
    if (up == "CURRENT_TIME") return "Time()";
    if (d.size() >= 2 && d.front() == '\'' && d.back() == '\'') {
        std::string inner;
        for (size_t i = 1; i + 1 < d.size(); ++i) {
            // A doubled single quote stands for one, and the size test keeps the closing quote
            // from being taken as half of a pair. Double quotes are doubled for the new
            // delimiters, so 'it''s "x"' becomes "it's ""x""".
            if (d[i] == '\'' && i + 2 < d.size() && d[i + 1] == '\'') ++i;
            if (d[i] == '"') inner += '"';
            inner += d[i];
        }
        return "\"" + inner + "\"";
    }
    return d;
}

}  // namespace

// ---- registry -------------------------------------------------------------

std::vector<std::shared_ptr<Connection>> OpenConnections() {
    // The result holds shared pointers, so the connections listed stay alive while the caller
    // walks them, even if their last other owner lets go meanwhile.
    std::vector<std::shared_ptr<Connection>> out;
    auto& reg = Registry();
    reg.erase(std::remove_if(reg.begin(), reg.end(),
                             [](const std::weak_ptr<Connection>& w) {
                                 auto c = w.lock();
                                 return !c || !c->Open;
                             }),
              reg.end());
    for (auto& w : reg)
        if (auto c = w.lock()) out.push_back(std::move(c));
    return out;
}

// Paths are compared byte for byte, so the caller must pass the path in the same form in which the
// connection stored it.
std::shared_ptr<Connection> FindOpenConnection(const std::string& path) {
    for (auto& c : OpenConnections())
        if (c->Path == path) return c;
    return nullptr;
}

void RegisterConnection(const std::shared_ptr<Connection>& conn) {
    Registry().push_back(conn);
}

// The static runs the call once per process, however often this function is entered. A refusal by
// SQLite is not an error, as only the memory statistics then stay on.
void PrepareSqlite() {
    // Memory statistics cost a global mutex on every allocation; the engine
    // does not read them. Takes effect only before SQLite's first use.
    static const bool kQuietMemory = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    (void)kQuietMemory;
}

// The time is in milliseconds: a lock held by someone else is waited for about two seconds before
// SQLite reports busy.
void ConfigureBusyTimeout(sqlite3* db) {
    sqlite3_busy_timeout(db, 2000);
}

void ConfigureConnection(sqlite3* db) {
    sqlite3_extended_result_codes(db, 1);
    ConfigureBusyTimeout(db);
    sql::RefuseQuotedTexts(db);
    sql::Exec(db, "PRAGMA foreign_keys=ON; PRAGMA recursive_triggers=ON;");
    jet::RegisterFunctions(db);
}

// Changes a recordset still holds back are written first, so the text runs against the file as the
// program believes it to be.
void Exec(Connection& conn, const std::string& text) {
    conn.Quiesce();
    sql::Exec(conn.Db(), text);
}

std::string ToSqlite(const std::string& jetSql) {
    return jet::TranslateSql(jetSql);
}

sql::Statement InternalStatement(sqlite3* db, const std::string& text) {
    try {
        return sql::Statement(db, text);
    } catch (const EngineError& e) {
        // The engine's own statements fail to resolve only when the file's
        // structure is not what the engine wrote.
        if ((e.SqliteCode() & 0xff) == SQLITE_ERROR)
            Raise(kCannotReadStructure,
                  StandardDescription(kCannotReadStructure) + " (" + e.Description() + ")");
        throw;
    }
}

// ---- connection -------------------------------------------------------------

Connection::Connection() = default;

// Close returns at once when Open is false, so destroying a connection that was closed or handed
// over does nothing more.
Connection::~Connection() {
    Close();
}

void Connection::CheckOpen() const {
    if (!Open) Raise(kObjectInvalid);
}

// A stored description, when there is one, replaces the standard text and can tell the user why
// this file is read-only.
void Connection::CheckWritable() const {
    CheckOpen();
    if (ReadOnly && !ReadOnlyDescription.empty()) Raise(kReadOnly, ReadOnlyDescription);
    if (ReadOnly) Raise(kReadOnly);
}

namespace {

// Whether the journal beside the file holds nothing that could be played
// back: none, or one whose header its connection's last commit zeroed.
bool JournalIsCold(const std::string& path) {
    static constexpr unsigned char kMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
    std::ifstream in(path + "-journal", std::ios::binary);
    // When the journal cannot be opened it counts as absent.
    if (!in) return true;
    unsigned char head[sizeof kMagic] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    // A file shorter than the header mark, such as one cut to zero length, holds no complete
    // header and counts as cold too.
    return in.gcount() != static_cast<std::streamsize>(sizeof head) ||
           std::memcmp(head, kMagic, sizeof head) != 0;
}

}  // namespace

// The order matters. Recordsets are flushed while the handle still works, cached statements are
// finalized before the handle they belong to closes, and the lock goes only after the handle, so
// it covers the whole time the file is open. A second call does nothing.
void Connection::Close() noexcept {
    if (!Open) return;
    LetGoOfObjects();
    Cache.clear();
    // SQLite syncs the journal before it removes it at a close; outside a
    // transaction, with the header zeroed, that sync guards nothing.
    if (sqlite3* db = Db(); db && !ReadOnly && sqlite3_get_autocommit(db) && JournalIsCold(Path))
        sqlite3_exec(db, "PRAGMA main.synchronous=OFF", nullptr, nullptr, nullptr);
    handle.reset();
    Lock.Release();
    LegacyImport.reset();
    Open = false;
}

// Shared by Close and HandOver. It must run while the handle is still in place, because flushing
// and closing recordsets may need the database.
void Connection::LetGoOfObjects() noexcept {
    try {
        // The caller cannot throw, so an error from the last flush ends here and the teardown goes
        // on.
        Quiesce();
    } catch (const EngineError&) {
    }
    // Cleared even when the flush failed, so that a later Quiesce does not try the same recordset
    // again.
    Deferred = nullptr;
    for (auto& w : Recordsets)
        if (auto rs = w.lock()) CloseRecordset(*rs);
    Recordsets.clear();
    // Break the cycles between the catalog objects and the connection.
    for (auto& t : Tables) {
        if (!t) continue;
        t->Fields.clear();
        t->Indexes.clear();
    }
    Tables.clear();
    Relations.clear();
    Queries.clear();
}

// Moves the open database to another connection object. Cached statements may move along because
// they belong to the SQLite handle, which moves too; catalog objects and recordsets are let go of
// instead. The Open, Path and SchemaVersion of the receiver are not set here.
void Connection::HandOver(Connection& to) noexcept {
    if (!Open) return;
    LetGoOfObjects();
    to.Cache = std::move(Cache);
    // A map that was moved from has no defined content, so it is emptied explicitly.
    Cache.clear();
    // Read from the CREATE texts it names, so as true for the new handle.
    to.MetaColumnsRead = MetaColumnsRead;
    to.MetaColumnsState = std::move(MetaColumnsState);
    to.MetaColumnsSchema = std::move(MetaColumnsSchema);
    MetaColumnsRead = false;
    to.handle = std::move(handle);
    to.Lock = std::move(Lock);
    // With Open false, Close and the destructor return early and leave alone the handle that now
    // belongs to the other connection.
    Open = false;
}

// Deferred names the one recordset whose changes are not yet written. Cached and Exec call this
// first; code that prepares a statement directly on Db() has to see to it itself.
void Connection::Quiesce() {
    if (Deferred) FlushRecordset(*Deferred);
}

// The key is the exact SQL text. Values and table names should be bound rather than written into
// the text, or each of them adds another entry that stays until the connection closes.
sql::Statement& Connection::Cached(const std::string& text) {
    Quiesce();
    auto it = Cache.find(text);
    if (it != Cache.end()) return *it->second;
    auto st = std::make_unique<sql::Statement>(InternalStatement(Db(), text));
    auto& ref = *st;
    Cache.emplace(text, std::move(st));
    return ref;
}

// SQLite changes this number with each change of the schema, whichever connection made it, so
// comparing it is a cheap test for changes from outside.
int64_t Connection::ReadSchemaVersion() {
    StatementUse st(Cached("PRAGMA schema_version"));
    return st->Step() ? st->Int(0) : 0;
}

// Called after the engine's own change is committed, so that the next Refresh does not take that
// change for a foreign one and reread the whole catalog.
void Connection::NoteSchema() {
    SchemaVersion = ReadSchemaVersion();
}

// Only flags are reset. The lists keep their objects so that the next reading can reuse them
// through TakeOld, and nothing is read until someone asks.
void Connection::InvalidateAll() {
    Checked.reset();
    TablesLoaded = false;
    RelationsLoaded = false;
    QueriesLoaded = false;
    for (auto& t : Tables)
        if (t) t->Loaded = false;
}

void Connection::Refresh() {
    CheckOpen();
    const int64_t v = ReadSchemaVersion();
    if (v != SchemaVersion) {
        InvalidateAll();
        SchemaVersion = v;
    }
}

// Returns the live list, not a copy. After InvalidateAll the next call rebuilds the vector, so a
// loop over it must not do anything that invalidates and rereads the catalog.
std::vector<std::shared_ptr<TableDefImpl>>& Connection::TableList() {
    CheckOpen();
    if (TablesLoaded) return Tables;
    std::vector<std::pair<std::string, std::string>> rows;  // name, CREATE text
    {
        // The underscore is escaped because LIKE takes it as any one character: without the
        // escape, an ordinary table named sqlitedata would be left out as well.
        StatementUse st(
            Cached("SELECT name, sql FROM sqlite_schema WHERE type='table' AND name NOT LIKE "
                   "'sqlite\\_%' ESCAPE '\\'"));
        while (st->Step()) rows.emplace_back(st->Text(0), st->Text(1));
    }
    // Metadata tables count only with the columns the engine gave them, so
    // that a damaged one is read as absent rather than failing every read.
    // The columns follow from the tables' CREATE texts: read again only when
    // one of those changed.
    std::vector<std::pair<std::string, std::string>> metaSchema;
    for (const auto& row : rows)
        if (StartsWithNoCase(row.first, "MSys")) metaSchema.push_back(row);
    // Names and CREATE texts are compared together. An unchanged set skips the query over the
    // columns of every metadata table, which would otherwise run at each reread.
    if (!MetaColumnsRead || metaSchema != MetaColumnsSchema) {
        StatementUse st(Cached(
            "SELECT m.name, group_concat(p.name, ',') FROM sqlite_schema m JOIN "
            "pragma_table_info(m.name) p WHERE m.type='table' AND m.name LIKE 'MSys%' GROUP BY "
            "m.name"));
        MetaColumnsState.clear();
        while (st->Step()) {
            const std::string name = st->Text(0);
            // An entry of 1 means the columns are as expected and -1 that they differ: an
            // MSysQueries with only QueryName and SQL gives -1. A table that is absent gets no
            // entry.
            for (const MetaTable& m : kMetaTables)
                if (name == m.name) MetaColumnsState[name] = st->Text(1) == m.columns ? 1 : -1;
        }
        MetaColumnsSchema = std::move(metaSchema);
        MetaColumnsRead = true;
    }
    // A working copy, because EnsureMetadata marks tables in MetaState as it creates them. If that
    // work is rolled back, the next reading starts again from the state that matches the CREATE
    // texts.
    MetaState = MetaColumnsState;
    HasMetadata = true;
    for (const MetaTable& m : kMetaTables)
        if (Meta(m.name) != 1) HasMetadata = false;
    struct TableMeta {
        int32_t attributes;
        std::string rule, text;
    };
    std::map<std::string, TableMeta> meta;
    if (Meta("MSysTables") == 1) {
        StatementUse st(
            Cached("SELECT TableName, Attributes, ValidationRule, ValidationText FROM MSysTables"));
        while (st->Step())
            meta[st->Text(0)] =
                TableMeta{static_cast<int32_t>(st->Int(1)), st->Text(2), st->Text(3)};
    }
    // Virtual tables and their modules' shadow tables are no tables of the
    // model: nothing of the engine's structure work may touch them.
    // A file none of whose tables is virtual has no shadow tables either.
    std::vector<VirtualTable> virtuals;
    std::vector<std::string> shadows;
    const bool anyVirtual = std::any_of(rows.begin(), rows.end(), [](const auto& row) {
        return MentionsWord(row.second, "virtual");
    });
    if (anyVirtual) {
        try {
            virtuals = ListVirtualTables(*this);
            shadows = ShadowTables(*this);
        } catch (const EngineError&) {
            // SQLite without the table list: no virtual tables are told apart.
        }
    }
    // The old objects step aside here and come back one by one through TakeOld. Their Fields and
    // Indexes stay filled, so LoadTable can reuse those objects in the same way.
    std::vector<std::shared_ptr<TableDefImpl>> old = std::move(Tables);
    Tables.clear();
    for (auto& [name, createSql] : rows) {
        if (IsVirtualOrShadow(virtuals, shadows, name)) continue;
        auto t = TakeOld(old, name);
        if (!t) {
            t = std::make_shared<TableDefImpl>();
            t->conn = shared_from_this();
        }
        t->Name = name;
        t->Appended = true;
        t->Deleted = false;
        // The table may have kept its name but changed its columns, so its fields and indexes have
        // to be read again before use.
        t->Loaded = false;
        t->Sql = std::move(createSql);
        t->WithoutRowid = HasWithoutRowid(t->Sql);
        t->Strict = HasTableOption(t->Sql, "STRICT");
        auto m = meta.find(name);
        t->HasMeta = m != meta.end();
        if (t->HasMeta) {
            t->Attributes = m->second.attributes;
            t->ValidationRule = m->second.rule;
            t->ValidationText = m->second.text;
        } else {
            // Without a metadata row only the name can tell a system table from a user's table.
            t->Attributes = IsSystemTableName(name) ? dbSystemObject : 0;
            t->ValidationRule.clear();
            t->ValidationText.clear();
        }
        Tables.push_back(std::move(t));
    }
    MarkGone(old);
    std::sort(Tables.begin(), Tables.end(),
              [](const auto& a, const auto& b) { return NameLess(a->Name, b->Name); });
    // Set last: if a statement above throws, the flag is still false and the next call reads
    // again.
    TablesLoaded = true;
    return Tables;
}

// The search goes through TableList, so after an invalidation this call rereads the list. An
// unknown name gives null.
std::shared_ptr<TableDefImpl> Connection::FindTable(const std::string& name) {
    for (auto& t : TableList())
        if (SameName(t->Name, name)) return t;
    return nullptr;
}

void Connection::LoadTable(TableDefImpl& table) {
    CheckOpen();
    // The metadata tables may have come or gone since the list was read (a
    // failed operation rolls back the ones it created): read them again first.
    if (!TablesLoaded) TableList();
    auto self = shared_from_this();
    // The objects need a shared pointer to their table, but only a reference was passed. If the
    // list was reread and no longer holds this table, the pointer stays null.
    std::shared_ptr<TableDefImpl> tableRef;
    for (auto& t : Tables)
        if (t.get() == &table) tableRef = t;

    // Fields: SQLite's columns with the metadata rows over them.
    std::map<std::string, FieldImpl> metaFields;
    // Keyed by field name and filled in Position order. Entries whose key matches no column are
    // not attached to anything.
    std::map<std::string, std::vector<std::shared_ptr<PropertyImpl>>> props;
    if (Meta("MSysFields") == 1) {
        StatementUse m(Cached(
            "SELECT FieldName, Type, Size, Attributes, Required, AllowZeroLength, DefaultValue, "
            "ValidationRule, ValidationText, OrdinalPosition FROM MSysFields WHERE TableName=?"));
        m->Bind(1, table.Name);
        while (m->Step()) {
            FieldImpl f;
            f.Name = m->Text(0);
            f.Type = static_cast<int16_t>(m->Int(1));
            f.Size = static_cast<int32_t>(m->Int(2));
            f.Attributes = static_cast<int32_t>(m->Int(3));
            f.Required = m->Int(4) != 0;
            f.AllowZeroLength = m->Int(5) != 0;
            f.DefaultValue = m->Text(6);
            f.ValidationRule = m->Text(7);
            f.ValidationText = m->Text(8);
            f.OrdinalPosition = static_cast<int16_t>(m->Int(9));
            metaFields.emplace(f.Name, std::move(f));
        }
    }
    if (Meta("MSysProperties") == 1) {
        StatementUse p(Cached(
            "SELECT FieldName, PropertyName, Type, Value FROM MSysProperties WHERE TableName=? "
            "ORDER BY Position"));
        p->Bind(1, table.Name);
        while (p->Step()) {
            auto prop = std::make_shared<PropertyImpl>();
            prop->Name = p->Text(1);
            prop->Type = static_cast<int16_t>(p->Int(2));
            // Type is set first because it decides how the stored value is read back.
            prop->Value = ReadColumn(*p, 3, prop->Type);
            prop->Appended = true;
            props[p->Text(0)].push_back(std::move(prop));
        }
    }

    std::vector<std::shared_ptr<FieldImpl>> oldFields = std::move(table.Fields);
    table.Fields.clear();
    // pkName and pkType keep the last key column seen, so they mean something only when exactly
    // one is counted.
    int pkColumns = 0;
    std::string pkName, pkType;
    {
        // The hidden values 2 and 3 are generated columns, virtual and stored, which plain
        // table_info would leave out.
        StatementUse st(
            Cached("SELECT cid, name, type, \"notnull\", dflt_value, pk FROM "
                   "pragma_table_xinfo(?1,'main') "
                   "WHERE hidden IN (0,2,3) ORDER BY cid"));
        st->Bind(1, table.Name);
        while (st->Step()) {
            const std::string name = st->Text(1);
            auto f = TakeOld(oldFields, name);
            if (!f) {
                f = std::make_shared<FieldImpl>();
                f->conn = self;
            }
            f->kind = FieldImpl::Kind::Table;
            f->table = tableRef;
            f->Name = name;
            f->Cid = static_cast<int>(st->Int(0));
            f->Appended = true;
            f->Deleted = false;
            f->NotNull = st->Int(3) != 0;
            // SQLite gives the place of the column within the primary key counted from 1, and 0
            // for a column outside it.
            if (st->Int(5) > 0) {
                ++pkColumns;
                pkName = name;
                pkType = UpperCase(st->Text(2));
            }
            auto m = metaFields.find(name);
            f->HasMeta = m != metaFields.end();
            if (f->HasMeta) {
                // The metadata row wins over the declared type, because it holds what SQLite's
                // schema cannot express.
                const FieldImpl& src = m->second;
                f->Type = src.Type;
                f->Size = src.Size;
                f->Attributes = src.Attributes;
                f->Required = src.Required;
                f->AllowZeroLength = src.AllowZeroLength;
                f->DefaultValue = src.DefaultValue;
                f->ValidationRule = src.ValidationRule;
                f->ValidationText = src.ValidationText;
                f->OrdinalPosition = src.OrdinalPosition;
            } else {
                const TypeInfo ti = TypeFromDeclared(st->Text(2));
                f->Type = ti.Type;
                // Only text and binary columns take their size from the declaration; for other
                // types the size follows from the type.
                f->Size = ti.Type == dbText || ti.Type == dbBinary ? ti.Size : FixedSize(ti.Type);
                f->Attributes = NormalAttributes(ti.Type, ti.Attributes);
                f->Required = st->Int(3) != 0;
                f->AllowZeroLength = IsTextType(ti.Type);
                f->DefaultValue = JetDefaultFromSql(st->IsNull(4) ? "" : st->Text(4));
                f->ValidationRule.clear();
                f->ValidationText.clear();
                // SQLite's own column number stands in for the missing position, which puts a
                // column added outside the engine near the end.
                f->OrdinalPosition = static_cast<int16_t>(f->Cid);
            }
            f->Properties.clear();
            auto pp = props.find(name);
            if (pp != props.end()) {
                for (auto& prop : pp->second) {
                    prop->Owner = f;
                    f->Properties.push_back(prop);
                }
            }
            table.Fields.push_back(std::move(f));
        }
    }
    MarkGone(oldFields);
    // Positions can collide. If A has position 2 from its metadata and B, without a row, falls
    // back to column number 2, the lower column number comes first, so the order is the same at
    // each load.
    std::stable_sort(table.Fields.begin(), table.Fields.end(), [](const auto& a, const auto& b) {
        if (a->OrdinalPosition != b->OrdinalPosition)
            return a->OrdinalPosition < b->OrdinalPosition;
        return a->Cid < b->Cid;
    });
    auto fieldByName = [&](const std::string& n) -> FieldImpl* {
        for (auto& f : table.Fields)
            if (SameName(f->Name, n)) return f.get();
        return nullptr;
    };
    // An INTEGER PRIMARY KEY column numbers itself, unless SQLite keeps an
    // index for the key (INTEGER PRIMARY KEY DESC is an ordinary key).
    bool keyIndexed = false;
    // The type must be exactly INTEGER: a key declared INT is an ordinary column with an index of
    // its own. The index list is asked only when the other conditions already hold.
    if (pkColumns == 1 && pkType == "INTEGER" && !table.WithoutRowid) {
        StatementUse st(Cached("SELECT 1 FROM pragma_index_list(?1, 'main') WHERE origin = 'pk'"));
        st->Bind(1, table.Name);
        keyIndexed = st->Step();
    }
    const bool rowidKey =
        pkColumns == 1 && pkType == "INTEGER" && !table.WithoutRowid && !keyIndexed;
    if (rowidKey) {
        // A field with a metadata row keeps the attributes stored there, so the rowid rule fills
        // in only for columns the engine has not described.
        if (FieldImpl* f = fieldByName(pkName); f && !f->HasMeta) {
            f->Attributes |= dbAutoIncrField;
            f->Required = false;
        }
    }

    // Indexes.
    struct IndexMeta {
        std::string name;
        bool primary, unique, required, ignoreNulls, foreign;
    };
    std::map<std::string, IndexMeta> metaIndexes;  // by SqlName
    if (Meta("MSysIndexes") == 1) {
        StatementUse m(Cached(
            "SELECT IndexName, SqlName, IsPrimary, IsUnique, IsRequired, IgnoreNulls, IsForeign "
            "FROM MSysIndexes WHERE TableName=?"));
        m->Bind(1, table.Name);
        while (m->Step())
            metaIndexes[m->Text(1)] = IndexMeta{m->Text(0),     m->Int(2) != 0, m->Int(3) != 0,
                                                m->Int(4) != 0, m->Int(5) != 0, m->Int(6) != 0};
    }
    std::vector<std::shared_ptr<IndexImpl>> oldIndexes = std::move(table.Indexes);
    table.Indexes.clear();
    // Adds one index. The engine's name comes from the metadata row found by SQLite's index name,
    // or else from the default given, and the flags follow the same choice: stored ones if there
    // is a row, otherwise those that SQLite's schema implies.
    auto addIndex = [&](const std::string& sqlName, const std::string& defaultName, bool unique,
                        bool primaryDefault, bool constraint, bool partial,
                        std::vector<std::pair<std::string, bool>> columns) {
        auto m = metaIndexes.find(sqlName);
        const std::string name = m != metaIndexes.end() ? m->second.name : defaultName;
        auto ix = TakeOld(oldIndexes, name);
        if (!ix) {
            ix = std::make_shared<IndexImpl>();
            ix->conn = self;
        }
        ix->table = tableRef;
        ix->Name = name;
        ix->SqlName = sqlName;
        ix->Appended = true;
        ix->Deleted = false;
        ix->Constraint = constraint;
        // An empty SQLite name marks the key that is the rowid itself, for which no index exists.
        ix->RowidKey = sqlName.empty();
        ix->FromPrimaryKey = primaryDefault;
        if (m != metaIndexes.end()) {
            ix->Primary = m->second.primary;
            ix->Unique = m->second.unique;
            ix->Required = m->second.required;
            ix->IgnoreNulls = m->second.ignoreNulls;
            ix->Foreign = m->second.foreign;
        } else {
            ix->Primary = primaryDefault;
            ix->Unique = unique || primaryDefault;
            ix->Required = primaryDefault;
            ix->IgnoreNulls = partial;
            ix->Foreign = false;
        }
        // Unlike the fields of a table, the fields of an index are made anew at each load, so a
        // pointer to one does not follow a reread.
        ix->Fields.clear();
        for (auto& [col, desc] : columns) {
            auto f = std::make_shared<FieldImpl>();
            f->kind = FieldImpl::Kind::Index;
            f->conn = self;
            f->Name = col;
            f->Attributes = desc ? dbDescending : 0;
            f->Appended = true;
            ix->Fields.push_back(std::move(f));
        }
        table.Indexes.push_back(std::move(ix));
    };
    // SQLite lists no index for a rowid key, so it is added by hand. Its empty name also finds the
    // metadata row stored with an empty SqlName.
    if (rowidKey) addIndex("", "PrimaryKey", true, true, true, false, {{pkName, false}});
    {
        std::vector<std::tuple<std::string, bool, std::string, bool>> list;
        {
            StatementUse st(Cached(
                "SELECT name, \"unique\", origin, partial FROM pragma_index_list(?1,'main')"));
            st->Bind(1, table.Name);
            while (st->Step())
                list.emplace_back(st->Text(0), st->Int(1) != 0, st->Text(2), st->Int(3) != 0);
        }
        for (auto& [sqlName, unique, origin, partial] : list) {
            std::vector<std::pair<std::string, bool>> columns;
            bool expression = false;
            // The filter key=1 leaves out the columns SQLite appends to each index entry to find
            // the row, which are not part of the index as defined.
            StatementUse st(
                Cached("SELECT name, \"desc\", cid FROM pragma_index_xinfo(?1,'main') WHERE key=1 "
                       "ORDER BY seqno"));
            st->Bind(1, sqlName);
            while (st->Step()) {
                if (st->Int(2) == -2) {
                    expression = true;  // no column to name
                    continue;
                }
                columns.emplace_back(st->Text(0), st->Int(1) != 0);
            }
            std::string nativeSql;
            // Only indexes made by CREATE INDEX have a text; those behind a PRIMARY KEY or UNIQUE
            // clause have none. A partial index with just the IS NOT NULL condition becomes an
            // IgnoreNulls index, while one with WHERE Qty > 0 or an expression keeps its SQL text.
            if (origin == "c" && (expression || partial)) {
                StatementUse text(Cached("SELECT sql FROM sqlite_schema WHERE name=?1"));
                text->Bind(1, sqlName);
                const std::string sql = text->Step() ? text->Text(0) : std::string();
                if (expression || !IgnoreNullsCondition(sql, columns)) nativeSql = sql;
            }
            // The engine's own indexes carry the table name in front: Orders.ByDate on the table
            // Orders is shown as ByDate. The size test keeps a name that is only the prefix from
            // becoming empty.
            std::string name = sqlName;
            const std::string prefix = table.Name + ".";
            if (origin == "pk")
                name = "PrimaryKey";
            else if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0)
                name = name.substr(prefix.size());
            addIndex(sqlName, name, unique, origin == "pk", origin != "c",
                     partial && nativeSql.empty(), std::move(columns));
            // The new index is the last element only until the sort below, so its remaining
            // members must be set here.
            table.Indexes.back()->NativeSql = nativeSql;
            if (!nativeSql.empty()) {
                // SQLite's text holds the whole definition; no flag adds to it.
                table.Indexes.back()->Primary = false;
                table.Indexes.back()->Required = false;
                table.Indexes.back()->IgnoreNulls = false;
                table.Indexes.back()->Unique = unique;
            }
        }
    }
    MarkGone(oldIndexes);
    std::sort(table.Indexes.begin(), table.Indexes.end(),
              [](const auto& a, const auto& b) { return NameLess(a->Name, b->Name); });
    table.Loaded = true;
}

// Relations come from two sources: the engine's metadata rows first, then the FOREIGN KEY clauses
// of the tables, marked FromSql. The metadata must come first because names for the clauses are
// chosen around the names already taken.
std::vector<std::shared_ptr<RelationImpl>>& Connection::RelationList() {
    CheckOpen();
    if (RelationsLoaded) return Relations;
    if (!TablesLoaded) TableList();
    auto self = shared_from_this();
    std::vector<std::shared_ptr<RelationImpl>> old = std::move(Relations);
    Relations.clear();
    // Name is the column on the referenced side, in Table, and ForeignName the column on the
    // referencing side, in ForeignTable.
    auto fieldPair = [&](const std::string& name, const std::string& foreign) {
        auto f = std::make_shared<FieldImpl>();
        f->kind = FieldImpl::Kind::Relation;
        f->conn = self;
        f->Name = name;
        f->ForeignName = foreign;
        f->Appended = true;
        return f;
    };
    // Both tables must be sound, since a relation without its field pairs could not be described.
    if (Meta("MSysRelations") == 1 && Meta("MSysRelationFields") == 1) {
        std::map<std::string, std::vector<std::shared_ptr<FieldImpl>>> fields;
        {
            StatementUse st(Cached(
                "SELECT RelationName, FieldName, ForeignName FROM MSysRelationFields ORDER BY "
                "RelationName, Position"));
            while (st->Step()) fields[st->Text(0)].push_back(fieldPair(st->Text(1), st->Text(2)));
        }
        StatementUse st(
            Cached("SELECT RelationName, TableName, ForeignTable, Attributes FROM MSysRelations"));
        while (st->Step()) {
            const std::string name = st->Text(0);
            auto r = TakeOld(old, name);
            if (!r) {
                r = std::make_shared<RelationImpl>();
                r->conn = self;
            }
            r->Name = name;
            r->Table = st->Text(1);
            r->ForeignTable = st->Text(2);
            r->Attributes = static_cast<int32_t>(st->Int(3));
            r->Appended = true;
            r->Deleted = false;
            r->FromSql = false;
            // A relation that has no field rows gets an empty list here.
            r->Fields = fields[name];
            Relations.push_back(std::move(r));
        }
    }
    // FOREIGN KEY clauses (only a table whose text names REFERENCES has one).
    {
        struct Fk {
            std::string child, parent;
            int id;
            std::vector<std::pair<std::string, std::string>> cols;  // parent col, child col
            std::string onUpdate, onDelete;
        };
        std::vector<Fk> fks;
        StatementUse st(Cached(
            "SELECT m.name, f.id, f.\"table\", f.\"from\", f.\"to\", f.on_update, f.on_delete "
            "FROM sqlite_schema m, pragma_foreign_key_list(m.name) f WHERE m.type='table' "
            "AND m.sql LIKE '%references%' ORDER BY m.name, f.id, f.seq"));
        while (st->Step()) {
            const std::string child = st->Text(0);
            const int id = static_cast<int>(st->Int(1));
            // Rows arrive sorted by table, clause number and column order, so a change of table or
            // number starts a new clause. A key of two columns gives two rows with the same number
            // and ends up as one entry with two pairs.
            if (fks.empty() || fks.back().child != child || fks.back().id != id)
                fks.push_back(Fk{child, st->Text(2), id, {}, st->Text(5), st->Text(6)});
            fks.back().cols.emplace_back(st->IsNull(4) ? "" : st->Text(4), st->Text(3));
        }
        for (Fk& fk : fks) {
            // A clause without parent columns names the parent's primary key.
            if (std::any_of(fk.cols.begin(), fk.cols.end(),
                            [](const auto& c) { return c.first.empty(); })) {
                StatementUse pk(
                    Cached("SELECT name FROM pragma_table_info(?1) WHERE pk>0 ORDER BY pk"));
                pk->Bind(1, fk.parent);
                // Key columns are matched by position, first with first, and the loop stops at the
                // shorter of the two lists.
                size_t i = 0;
                while (pk->Step() && i < fk.cols.size()) fk.cols[i++].first = pk->Text(0);
            }
            // Clauses carry no name here, so one is made of both tables: Customers and Orders give
            // CustomersOrders, and further ones CustomersOrders1 and CustomersOrders2. The sorted
            // query keeps these names the same while the schema stays the same, so TakeOld finds
            // the same objects again.
            std::string name = fk.parent + fk.child;
            for (int n = 1; std::any_of(Relations.begin(), Relations.end(),
                                        [&](const auto& r) { return SameName(r->Name, name); });
                 ++n)
                name = fk.parent + fk.child + std::to_string(n);
            auto r = TakeOld(old, name);
            if (!r) {
                r = std::make_shared<RelationImpl>();
                r->conn = self;
            }
            r->Name = name;
            // A clause may spell the parent in other letter case, so the name from the table list
            // is preferred. SQLite also accepts a clause whose parent does not exist, and then the
            // clause's own text stays.
            if (auto p = FindTable(fk.parent))
                r->Table = p->Name;
            else
                r->Table = fk.parent;
            r->ForeignTable = fk.child;
            // Only CASCADE has a flag. SET NULL, SET DEFAULT, RESTRICT and NO ACTION all leave the
            // bit at 0.
            r->Attributes = (UpperCase(fk.onUpdate) == "CASCADE" ? dbRelationUpdateCascade : 0) |
                            (UpperCase(fk.onDelete) == "CASCADE" ? dbRelationDeleteCascade : 0);
            r->Appended = true;
            r->Deleted = false;
            r->FromSql = true;
            r->Fields.clear();
            for (auto& [p, c] : fk.cols) r->Fields.push_back(fieldPair(p, c));
            Relations.push_back(std::move(r));
        }
    }
    MarkGone(old);
    std::sort(Relations.begin(), Relations.end(),
              [](const auto& a, const auto& b) { return NameLess(a->Name, b->Name); });
    RelationsLoaded = true;
    return Relations;
}

std::shared_ptr<RelationImpl> Connection::FindRelation(const std::string& name) {
    for (auto& r : RelationList())
        if (SameName(r->Name, name)) return r;
    return nullptr;
}

// Stored queries are read first and views second, so a query that is also a view appears once,
// with the text as it was given. Views without a row are added as native ones.
std::vector<std::shared_ptr<QueryDefImpl>>& Connection::QueryList() {
    CheckOpen();
    if (QueriesLoaded) return Queries;
    if (!TablesLoaded) TableList();
    auto self = shared_from_this();
    std::vector<std::shared_ptr<QueryDefImpl>> old = std::move(Queries);
    Queries.clear();
    // The name and text are taken over even when the object is an old one, so a holder sees a
    // changed query text after the next reading.
    auto add = [&](const std::string& name, std::string text, bool native) {
        auto q = TakeOld(old, name);
        if (!q) {
            q = std::make_shared<QueryDefImpl>();
            q->conn = self;
        }
        q->Name = name;
        q->Sql = std::move(text);
        q->Native = native;
        q->Appended = true;
        q->Deleted = false;
        Queries.push_back(std::move(q));
    };
    if (Meta("MSysQueries") == 1) {
        StatementUse st(Cached("SELECT QueryName, SQL, Native FROM MSysQueries"));
        while (st->Step()) add(st->Text(0), st->Text(1), st->Int(2) != 0);
    }
    {
        StatementUse st(Cached("SELECT name, sql FROM sqlite_schema WHERE type='view'"));
        while (st->Step()) {
            const std::string name = st->Text(0);
            if (std::any_of(Queries.begin(), Queries.end(),
                            [&](const auto& q) { return SameName(q->Name, name); }))
                continue;
            add(name, sqltext::ViewSelectText(st->Text(1)), true);
        }
    }
    MarkGone(old);
    std::sort(Queries.begin(), Queries.end(),
              [](const auto& a, const auto& b) { return NameLess(a->Name, b->Name); });
    QueriesLoaded = true;
    return Queries;
}

std::shared_ptr<QueryDefImpl> Connection::FindQuery(const std::string& name) {
    for (auto& q : QueryList())
        if (SameName(q->Name, name)) return q;
    return nullptr;
}

// Makes the metadata tables complete before the engine writes to them. When they already are, it
// returns without touching the file, so callers may call it freely.
void Connection::EnsureMetadata() {
    CheckWritable();
    if (!TablesLoaded) TableList();
    if (HasMetadata) return;
    // Every table is checked before any is created, so an error here leaves the file as it was.
    for (const MetaTable& m : kMetaTables)
        if (Meta(m.name) == -1)
            Raise(kCannotReadStructure, StandardDescription(kCannotReadStructure) +
                                            " (the engine's table " + m.name + " is damaged)");
    // Has to be decided before the loop below, which creates MSysFields itself. A file that has
    // that table but lacks others only gets the missing ones, and its views are not taken in
    // again.
    const bool fresh = Meta("MSysFields") == 0;
    for (const MetaTable& m : kMetaTables) {
        if (Meta(m.name) == 1) continue;
        Exec(*this, m.ddl);
        // Noted at once so that the calls of Meta later in this operation see the new table
        // without rereading the list.
        MetaState[m.name] = 1;
    }
    if (!fresh) {
        HasMetadata = true;
        InvalidateAll();
        return;
    }
    // OR IGNORE keeps the values of an MSysDatabase that was there already.
    Exec(*this, "INSERT OR IGNORE INTO MSysDatabase VALUES('Layout', 1), ('Format', 64)");
    // Views of an ordinary file become query definitions of their own text.
    Exec(*this,
         "INSERT INTO MSysQueries(QueryName, SQL, Native) SELECT name, sql, 1 FROM sqlite_schema "
         "WHERE type='view'");
    {
        // The CREATE VIEW texts were copied whole, but a query stores only its SELECT. Cutting it
        // out is done in C++, so the rows are collected first and written back afterwards, not
        // changed while they are being read.
        std::vector<std::pair<std::string, std::string>> views;
        StatementUse st(Cached("SELECT QueryName, SQL FROM MSysQueries"));
        while (st->Step()) views.emplace_back(st->Text(0), st->Text(1));
        for (auto& [name, text] : views) {
            sql::Statement up(Db(), "UPDATE MSysQueries SET SQL=? WHERE QueryName=?");
            up.Bind(1, sqltext::ViewSelectText(text)).Bind(2, name).Run();
        }
    }
    HasMetadata = true;
    // The catalog in memory still describes the file without these tables and rows, so everything
    // is read again at the next use.
    InvalidateAll();
}

// ---- operations -------------------------------------------------------------

AttachedFile::AttachedFile(Connection& target, const std::string& path, std::string schema)
    : target_(target), schema_(std::move(schema)) {
    // The path is bound and may hold any character, but the schema name goes into the SQL text and
    // must be a plain identifier. If the attach throws, the destructor does not run and nothing is
    // detached.
    sql::Statement attach(target_.Db(), "ATTACH DATABASE ?1 AS " + schema_);
    attach.Bind(1, path).Run();
}

AttachedFile::~AttachedFile() {
    // A destructor must not throw, so the result is ignored. The target connection has to outlive
    // this object.
    sqlite3_exec(target_.Db(), ("DETACH DATABASE " + schema_).c_str(), nullptr, nullptr, nullptr);
}

namespace {

// How many changed pages the cache may hold while the engine writes before
// it spills them (16 MB of 4 KB pages), and no more: reads and sorts keep
// SQLite's cache size, so the memory the program needs stays small.
constexpr int64_t kWriteSpillPages = 4096;

}  // namespace

// Calls nest and must be paired with EndWrites. The depth is counted even when the rest is
// skipped, so the pairs stay balanced, and only the outermost call changes the setting.
void Connection::BeginWrites() noexcept {
    if (WriteDepth++ > 0 || !Open || ReadOnly) return;
    // Zero means that there is nothing to put back; it stays so when the current threshold cannot
    // be read.
    ReadSpillPages = 0;
    try {
        sql::Statement st(Db(), "PRAGMA main.cache_spill");
        if (st.Step()) ReadSpillPages = st.Int(0);
    } catch (const EngineError&) {
        return;  // SQLite's own threshold stays
    }
    // A threshold that is switched off or already high enough is left alone. One of 500 pages is
    // raised to 4096 here and set back to 500 by EndWrites.
    if (ReadSpillPages <= 0 || ReadSpillPages >= kWriteSpillPages) {
        ReadSpillPages = 0;
        return;
    }
    sqlite3_exec(Db(), ("PRAGMA main.cache_spill=" + std::to_string(kWriteSpillPages)).c_str(),
                 nullptr, nullptr, nullptr);
}

// Only the call that brings the depth back to zero restores the threshold, and a call without a
// matching BeginWrites does nothing.
void Connection::EndWrites() noexcept {
    if (WriteDepth == 0 || --WriteDepth > 0 || !Open || ReadOnly || ReadSpillPages == 0) return;
    sqlite3_exec(Db(), ("PRAGMA main.cache_spill=" + std::to_string(ReadSpillPages)).c_str(),
                 nullptr, nullptr, nullptr);
    ReadSpillPages = 0;
}

// Operations nest, but only the outermost opens a savepoint. An inner one that ends without Commit
// undoes nothing by itself: its changes go or stay with the outer one.
Operation::Operation(Connection& conn) : conn_(conn) {
    conn_.CheckWritable();
    // Held-back recordset changes are written before the savepoint opens, so a rollback of this
    // operation does not take them along.
    conn_.Quiesce();
    if (conn_.OpDepth == 0) savepoint_.emplace(conn_.Db(), "su_op");
    // Raised only after the savepoint is open. If opening it throws, the destructor does not run,
    // and the depth must not have been changed.
    ++conn_.OpDepth;
    conn_.BeginWrites();
}

// Reaching this without Commit means failure. Dropping the savepoint takes the changes back, and
// the catalog is invalidated because it may already describe structure that no longer exists.
Operation::~Operation() {
    if (committed_) return;
    --conn_.OpDepth;
    savepoint_.reset();
    conn_.EndWrites();
    conn_.InvalidateAll();
}

void Operation::Commit() {
    --conn_.OpDepth;
    // Set before the release, so the destructor does not lower the depth a second time. The catch
    // block below therefore has to do the rollback and the invalidation itself.
    committed_ = true;
    conn_.EndWrites();
    if (savepoint_) {
        try {
            savepoint_->Release();
        } catch (...) {
            savepoint_.reset();
            conn_.InvalidateAll();
            throw;
        }
    }
    // Inner operations skip this, so the schema number is read once, after everything is released.
    if (conn_.OpDepth == 0 && conn_.Open) conn_.NoteSchema();
}

// Frames a change of structure: construct it, Touch the tables affected, make the change, then
// call Finish. Triggers and views taken away on the way are put back only by Finish, so the whole
// belongs inside an Operation that can roll back.
StructureChange::StructureChange(Connection& conn, bool keepViews) : conn_(conn) {
    conn_.EnsureMetadata();
    if (!keepViews) DropAllViews(conn_);
}

// Finish looks tables up by the names remembered here. Without this call a renamed table would not
// be found and would be left without its triggers.
void StructureChange::Renamed(const std::string& from, const std::string& to) {
    for (auto& t : tables_)
        if (t == from) t = to;
}

// The triggers of a table are dropped once, at the first mention, and the table is remembered so
// that Finish can make them again.
void StructureChange::Touch(const std::string& table) {
    for (const auto& t : tables_)
        if (t == table) return;
    tables_.push_back(table);
    DropTriggers(conn_, table);
}

// The rules of a relation concern both of its tables, so each partner is touched as well. A
// relation of a table to itself adds nothing, because Touch skips a name it has.
void StructureChange::TouchRelated(const std::string& table) {
    Touch(table);
    for (auto& r : conn_.RelationList()) {
        if (SameName(r->Table, table)) Touch(r->ForeignTable);
        if (SameName(r->ForeignTable, table)) Touch(r->Table);
    }
}

void StructureChange::Finish() {
    // Triggers must be built from the changed structure, not from the catalog read before it. A
    // touched table that was dropped in the meantime is not found and is skipped.
    conn_.InvalidateAll();
    for (const auto& t : tables_)
        if (conn_.FindTable(t)) CreateTriggers(conn_, t);
    CreateResolvingViews(conn_);
    // The views just created changed the schema again, so what was read while building the
    // triggers is dropped too.
    conn_.InvalidateAll();
}

// ---- metadata writers ---------------------------------------------------------

void WriteTableMeta(Connection& conn, const TableDefImpl& table) {
    // The values go in without column names, so their order has to follow the ddl in kMetaTables
    // here and in the writers below. OR REPLACE makes the same call serve for a new row and a
    // changed one.
    StatementUse st(conn.Cached("INSERT OR REPLACE INTO MSysTables VALUES(?,?,?,?)"));
    st->Bind(1, table.Name).Bind(2, static_cast<int64_t>(table.Attributes));
    st->Bind(3, table.ValidationRule).Bind(4, table.ValidationText);
    st->Run();
}

void WriteFieldMeta(Connection& conn, const std::string& table, const FieldImpl& f) {
    StatementUse st(conn.Cached("INSERT OR REPLACE INTO MSysFields VALUES(?,?,?,?,?,?,?,?,?,?,?)"));
    st->Bind(1, table).Bind(2, f.Name).Bind(3, static_cast<int64_t>(f.Type));
    st->Bind(4, static_cast<int64_t>(f.Size)).Bind(5, static_cast<int64_t>(f.Attributes));
    st->Bind(6, static_cast<int64_t>(f.Required)).Bind(7, static_cast<int64_t>(f.AllowZeroLength));
    st->Bind(8, f.DefaultValue).Bind(9, f.ValidationRule).Bind(10, f.ValidationText);
    st->Bind(11, static_cast<int64_t>(f.OrdinalPosition));
    st->Run();
}

void WriteIndexMeta(Connection& conn, const std::string& table, const IndexImpl& ix) {
    StatementUse st(conn.Cached("INSERT OR REPLACE INTO MSysIndexes VALUES(?,?,?,?,?,?,?,?)"));
    st->Bind(1, table).Bind(2, ix.Name).Bind(3, ix.SqlName);
    st->Bind(4, static_cast<int64_t>(ix.Primary)).Bind(5, static_cast<int64_t>(ix.Unique));
    st->Bind(6, static_cast<int64_t>(ix.Required)).Bind(7, static_cast<int64_t>(ix.IgnoreNulls));
    st->Bind(8, static_cast<int64_t>(ix.Foreign));
    st->Run();
}

void WritePropertyMeta(Connection& conn, const std::string& table, const std::string& field,
                       const PropertyImpl& p) {
    // A property that exists keeps its position and a new one goes to the end of its field: with
    // positions 1, 2 and 3 taken, a fourth gets 4 while rewriting the second leaves it at 2. The
    // first property of a field gets 1.
    StatementUse st(conn.Cached(
        "INSERT OR REPLACE INTO MSysProperties VALUES(?1,?2,?3,?4,?5,coalesce((SELECT Position "
        "FROM MSysProperties WHERE TableName=?1 AND FieldName=?2 AND PropertyName=?3),(SELECT "
        "coalesce(max(Position),0)+1 FROM MSysProperties WHERE TableName=?1 AND FieldName=?2)))"));
    st->Bind(1, table).Bind(2, field).Bind(3, p.Name).Bind(4, static_cast<int64_t>(p.Type));
    BindValue(*st, 5, p.Value);
    st->Run();
}

// Writes down as metadata what was so far derived from SQLite's schema, so that it can be changed
// from then on. EnsureMetadata comes first because it may invalidate the catalog, and the table is
// then loaded afresh. Rows that exist are not overwritten.
void MaterializeTableMeta(Connection& conn, TableDefImpl& table) {
    conn.EnsureMetadata();
    conn.EnsureLoaded(table);
    if (!table.HasMeta) {
        WriteTableMeta(conn, table);
        table.HasMeta = true;
    }
    for (auto& f : table.Fields) {
        if (f->HasMeta) continue;
        WriteFieldMeta(conn, table.Name, *f);
        if (f->Attributes & dbAutoIncrField) {
            // The counter starts at the highest number in use: ids 3 and 8 give 8, and an empty
            // table gives 0 because max is NULL there. OR IGNORE keeps a counter that exists. The
            // names are part of the SQL text, so the statement is not put in the cache.
            sql::Statement st(conn.Db(),
                              "INSERT OR IGNORE INTO MSysCounters SELECT ?1, ?2, coalesce(max(" +
                                  Id(f->Name) + "),0) FROM main." + Id(table.Name));
            st.Bind(1, table.Name).Bind(2, f->Name).Run();
        }
        f->HasMeta = true;
    }
    std::map<std::string, bool> known;
    {
        StatementUse st(conn.Cached("SELECT SqlName FROM MSysIndexes WHERE TableName=?"));
        st->Bind(1, table.Name);
        while (st->Step()) known[st->Text(0)] = true;
    }
    // Compared by SQLite's index name, so a rowid key with its empty name is also recognised when
    // its row exists.
    for (auto& ix : table.Indexes)
        if (!known.count(ix->SqlName)) WriteIndexMeta(conn, table.Name, *ix);
}

void PruneMetadata(Connection& conn) {
    if (!conn.HasMetadata) return;
    // Removes rows whose table, column or index no longer exists. Index rows with an empty SqlName
    // are spared while their table exists, as a rowid key has no index to look for. Relation
    // fields come last because they are judged by the relations that remain.
    Exec(conn, R"sql(
DELETE FROM MSysTables WHERE TableName NOT IN (SELECT name FROM sqlite_schema WHERE type='table');
DELETE FROM MSysFields WHERE NOT EXISTS (SELECT 1 FROM pragma_table_xinfo(MSysFields.TableName, 'main') p
  WHERE p.name = MSysFields.FieldName);
DELETE FROM MSysProperties WHERE NOT EXISTS (SELECT 1 FROM pragma_table_xinfo(MSysProperties.TableName, 'main') p
  WHERE p.name = MSysProperties.FieldName);
DELETE FROM MSysCounters WHERE NOT EXISTS (SELECT 1 FROM pragma_table_xinfo(MSysCounters.TableName, 'main') p
  WHERE p.name = MSysCounters.FieldName);
DELETE FROM MSysIndexes WHERE TableName NOT IN (SELECT name FROM sqlite_schema WHERE type='table')
  OR (SqlName <> '' AND SqlName NOT IN (SELECT name FROM sqlite_schema WHERE type='index'));
DELETE FROM MSysRelations WHERE TableName NOT IN (SELECT name FROM sqlite_schema WHERE type='table')
  OR ForeignTable NOT IN (SELECT name FROM sqlite_schema WHERE type='table');
DELETE FROM MSysRelationFields WHERE RelationName NOT IN (SELECT RelationName FROM MSysRelations);
)sql");
}

namespace {

// True when the text is one expression that SQLite itself takes as a column
// default, and nothing more: a text that closed the DEFAULT clause and went
// on would give another column list, or another default text.
bool IsSqliteDefault(const std::string& text) {
    // The test runs in a database in memory, so the open file is neither read nor changed by it.
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE, nullptr);
    // SQLite can return a handle even when opening fails, so it is given an owner before the
    // result is checked.
    const sql::ConnectionHandle check(raw);
    if (opened != SQLITE_OK) return false;
    const std::string create = "CREATE TABLE d(x DEFAULT (" + text + "))";
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(raw, create.c_str(), static_cast<int>(create.size()), &st, &tail) !=
        SQLITE_OK) {
        sqlite3_finalize(st);
        return false;
    }
    // Anything left after the first statement means that the text ended the CREATE TABLE and
    // started something else.
    const bool whole = tail != nullptr && TrimSpace(tail).empty();
    const bool made = whole && sqlite3_step(st) == SQLITE_DONE;
    sqlite3_finalize(st);
    if (!made) return false;
    // Declared after the handle's owner and therefore destroyed before it, so the statement is
    // finalized while the database is still open.
    sql::Statement columns(raw, "SELECT dflt_value FROM pragma_table_info('d')");
    int count = 0;
    std::string stored;
    while (columns.Step()) {
        ++count;
        stored = columns.IsNull(0) ? std::string() : columns.Text(0);
    }
    // The text "1), y DEFAULT (2" makes two columns and fails the count. The text "1) DEFAULT (2"
    // makes one column whose stored default is 2, which differs from the text given.
    return count == 1 && stored == TrimSpace(text);
}

}  // namespace

// Turns an engine default into what follows DEFAULT in a CREATE TABLE, the way back from
// JetDefaultFromSql. An empty result means no default clause. The parentheses are needed because
// SQLite takes an expression that is not a plain literal only inside them.
std::string SqlDefault(const std::string& jetDefault) {
    if (Trim(jetDefault).empty()) return {};
    try {
        return "(" + jet::TranslateDefault(jetDefault) + ")";
    } catch (const EngineError&) {
        // A default in SQLite's own form (an ordinary file's datetime('now'))
        // is no engine expression: it stays as SQLite has it.
        if (IsSqliteDefault(jetDefault)) return "(" + TrimSpace(jetDefault) + ")";
        // When neither reading fits, the caller gets the error from the engine's translation,
        // which is about the expression as the user wrote it.
        throw;
    }
}

}  // namespace su::db::detail
