#pragma once
// The engine's inner objects behind the handles of db/Engine.h. One Connection
// per open database owns the SQLite connection and the catalog cache; the
// catalog objects (tables, fields, indexes, relations, queries, properties)
// are loaded lazily from SQLite's schema and the MSys metadata tables and are
// reloaded in place (same objects, fresh values) when the schema changed.

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/Engine.h"
#include "db/FileLock.h"
#include "db/Sqlite.h"
#include "util/Errors.h"
#include "util/Variant.h"

namespace su::db::detail {

struct Connection;
struct TableDefImpl;
struct RecordsetImpl;

// Further engine numbers used inside the engine.
enum : int32_t {
    kInvalidArgument = 3001,
    kTableExistsSql = 3010,
    kNoCurrentRecord = 3021,
    kUpdateWithoutEdit = 3020,
    kCommitWithoutBegin = 3034,
    kCannotExecuteSelect = 3065,
    kInputTableMissing = 3078,
    kTooFewParameters = 3061,
    kPrimaryKeyExists = 3283,
    kIndexExists = 3284,
    kIndexInRelation = 3281,
    kInRelationship = 3303,
    kNotUpdatable = 3326,
    kAlreadyInCollection = 3367,
    kInvalidFieldType = 3259,
    kCharactersAfterEnd = 3142,
    kDiskIo = 3043,
    kLockedUpdate = 3260,
};

// ---- names, types and values ---------------------------------------------

// 3125 unless Jet would accept the name: for names written in SQL text.
void CheckName(const std::string& name);
// 3125 unless an SQLite file can hold the name and the engine can quote it:
// tables, fields and indexes take their names from a file (the template's or
// the working file's own), so a period, "!", "`", brackets or a leading blank
// that SQLite allows are kept as they are; every statement quotes them.
void CheckStoredName(const std::string& name);
bool SameName(const std::string& a, const std::string& b);  // any letter case
bool NameLess(const std::string& a, const std::string& b);  // collection order
bool IsSystemTableName(const std::string& name);            // the engine's own tables

struct TypeInfo {
    int16_t Type = dbMemo;
    int32_t Size = 0;
    int32_t Attributes = 0;
};
// By the first word of an SQLite declared type (DESIGN table).
TypeInfo TypeFromDeclared(const std::string& declared);
// The declared type the engine writes for a field.
std::string DeclaredType(int16_t type, int32_t size, int32_t attributes);
// The storage type a STRICT table accepts for a field of the type; the
// field's own type stays in the engine's metadata.
std::string StrictType(int16_t type);
bool IsTextType(int16_t type);
bool IsValidType(int16_t type);
int32_t FixedSize(int16_t type);  // Size of fixed-size types; 0 for sized ones
// Bytes the field counts in the 4000-byte record limit at its largest.
int32_t MaxRecordBytes(int16_t type, int32_t size);
int32_t NormalAttributes(int16_t type, int32_t attributes);

// Converts to the field's type; 3421 when it cannot.
Variant ConvertForField(const Variant& value, int16_t type);
// Reads a column as the field's type.
Variant ReadColumn(const sql::Statement& st, int column, int16_t type);
// Binds a value already converted to the field's type.
void BindValue(sql::Statement& st, int index, const Variant& value);

// ---- catalog objects ----------------------------------------------------

struct PropertyImpl {
    std::string Name;
    int16_t Type = dbText;
    Variant Value;
    bool Appended = false;
    bool Deleted = false;
    std::shared_ptr<Connection> conn;  // unused: properties live with their field
    std::weak_ptr<struct FieldImpl> Owner;
};

struct FieldImpl {
    enum class Kind { Table, Index, Relation, Recordset };
    Kind kind = Kind::Table;
    std::shared_ptr<Connection> conn;
    std::weak_ptr<TableDefImpl> table;  // Kind::Table
    bool Appended = false;
    bool Deleted = false;

    std::string Name;
    int16_t Type = 0;
    int32_t Size = 0;
    int32_t Attributes = 0;
    bool Required = false;
    bool AllowZeroLength = false;
    std::string DefaultValue;
    std::string ValidationRule;
    std::string ValidationText;
    int16_t OrdinalPosition = 0;
    bool PositionSet = false;
    std::string ForeignName;
    int Cid = 0;             // SQLite's column number (creation order)
    bool NotNull = false;    // a NOT NULL clause in the table's SQL
    std::string Generated;   // see Field::Generated (until appended)
    std::string Definition;  // the column's SQL as written, for its append (SetColumnSql)
    bool HasMeta = false;

    std::vector<std::shared_ptr<PropertyImpl>> Properties;

    // Kind::Recordset
    std::weak_ptr<RecordsetImpl> recordset;
    int Column = 0;
};

struct IndexImpl {
    std::shared_ptr<Connection> conn;
    std::weak_ptr<TableDefImpl> table;
    bool Appended = false;
    bool Deleted = false;
    std::string Name;
    std::string SqlName;  // the SQLite index; empty for the rowid key
    bool Primary = false;
    bool Unique = false;
    bool Required = false;
    bool IgnoreNulls = false;
    bool Foreign = false;
    bool Constraint = false;      // a PRIMARY KEY / UNIQUE of the table's SQL
    bool FromPrimaryKey = false;  // that clause is the PRIMARY KEY
    bool RowidKey = false;        // an INTEGER PRIMARY KEY column
    std::string NativeSql;        // see Index::NativeSql
    std::vector<std::shared_ptr<FieldImpl>> Fields;
};

struct TableDefImpl {
    std::shared_ptr<Connection> conn;
    bool Appended = false;
    bool Deleted = false;
    std::string Name;
    int32_t Attributes = 0;
    std::string ValidationRule;
    std::string ValidationText;
    bool WithoutRowid = false;
    bool Strict = false;  // SQLite takes only its storage types there
    bool HasMeta = false;
    std::string Sql;  // CREATE TABLE text

    bool Loaded = false;  // fields and indexes read from the file
    std::vector<std::shared_ptr<FieldImpl>> Fields;
    std::vector<std::shared_ptr<IndexImpl>> Indexes;
};

struct RelationImpl {
    std::shared_ptr<Connection> conn;
    bool Appended = false;
    bool Deleted = false;
    bool FromSql = false;  // a FOREIGN KEY clause of an ordinary SQLite file
    std::string Name;
    std::string Table;
    std::string ForeignTable;
    int32_t Attributes = 0;
    std::vector<std::shared_ptr<FieldImpl>> Fields;
};

struct QueryDefImpl {
    std::shared_ptr<Connection> conn;
    bool Appended = false;
    bool Deleted = false;
    bool Native = false;  // a view of an ordinary SQLite file: SQLite's own SQL
    std::string Name;
    std::string Sql;
};

// ---- the connection -----------------------------------------------------

struct Connection : std::enable_shared_from_this<Connection> {
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    DatabaseLock Lock;  // released after the SQLite connection closes
    sql::ConnectionHandle handle;
    std::string Name;  // as given to OpenDatabase
    std::string Path;  // the file actually opened
    // The file's identity when it was opened, to tell it is still the one
    // named by Path.
    uint64_t FileDevice = 0;
    uint64_t FileInode = 0;
    bool ReadOnly = false;
    bool Exclusive = false;
    bool Open = false;
    int TransLevel = 0;  // DBEngine transaction levels on this connection
    // Joins no DBEngine transaction: what it writes is committed at once
    // (KRX.REJ's rows before the deletion they keep is).
    bool OwnCommits = false;
    // Opened as it stands (a WAL file in a folder no one here may write):
    // another connection cannot attach it, so its rows are read through this one.
    bool AsItStands = false;
    int OpDepth = 0;  // nesting of engine calls that change the file
    // While the engine changes the file (an operation or a transaction of
    // its own), SQLite's cache holds more changed pages before it spills
    // them: a statement that changes many records spills less often, and
    // each spill syncs the journal first. Back to SQLite's own threshold
    // (what VACUUM INTO takes over) when the outermost ends.
    void BeginWrites() noexcept;
    void EndWrites() noexcept;
    int WriteDepth = 0;
    int64_t ReadSpillPages = 0;
    int32_t RecordsAffected = 0;
    int64_t SchemaVersion = -1;
    int KeysetCounter = 0;
    // The field work under way (FieldWork): its nesting, and the user's
    // triggers it has set aside (their SQL, in their order), if any.
    int FieldWorkDepth = 0;
    // Whether a carry-over notes the values it does not keep (for KRX.REJ):
    // on while a field work says a repair may delete its table's records.
    bool NoteOriginals = false;
    bool TriggersAside = false;
    std::vector<std::string> AsideTriggers;
    // The relation whose records without a partner DeleteUnrelatedRecords
    // has just deleted, with the connection's change count and schema
    // version right after: appended while both are unchanged it need not
    // look for such records again. Dropped with the catalog (a rollback, a
    // failed operation, a structure change: InvalidateAll).
    struct PartnersChecked {
        std::string Table, ForeignTable;
        std::vector<std::pair<std::string, std::string>> Pairs;  // field, foreign field
        int64_t Changes = 0;
        int64_t Schema = 0;
    };
    std::optional<PartnersChecked> Checked;
    // Changes made since the deletion that cannot give a record of its
    // tables a partner or take one away (the deleted records' copies moved
    // into the rejected-records file) keep its mark.
    void ChangedElsewhere(int64_t before) noexcept {
        if (Checked && Checked->Changes == before) Checked->Changes = sqlite3_total_changes64(Db());
    }

    // Catalog cache.
    bool HasMetadata = false;              // every metadata table present and sound
    std::map<std::string, int> MetaState;  // 1 sound, -1 damaged; absent: not there
    int Meta(const std::string& table) const {
        auto it = MetaState.find(table);
        return it == MetaState.end() ? 0 : it->second;
    }
    // The metadata tables' soundness as last read from their columns, and
    // the CREATE texts (name, text of each MSys table) it was read under.
    bool MetaColumnsRead = false;
    std::map<std::string, int> MetaColumnsState;
    std::vector<std::pair<std::string, std::string>> MetaColumnsSchema;
    bool TablesLoaded = false;
    bool RelationsLoaded = false;
    bool QueriesLoaded = false;
    std::vector<std::shared_ptr<TableDefImpl>> Tables;
    std::vector<std::shared_ptr<RelationImpl>> Relations;
    std::vector<std::shared_ptr<QueryDefImpl>> Queries;
    std::vector<std::weak_ptr<RecordsetImpl>> Recordsets;
    RecordsetImpl* Deferred = nullptr;  // the recordset holding unwritten edits
    // Writes the edits a recordset holds back, before anything else uses SQLite.
    void Quiesce();
    std::map<std::string, std::unique_ptr<sql::Statement>> Cache;

    // A legacy Jet file read through its import (db/mdb): the file's own
    // Version, the description of 3027 for every change, and the import,
    // let go after the SQLite connection.
    std::string LegacyVersion;
    std::string ReadOnlyDescription;
    std::shared_ptr<void> LegacyImport;

    sqlite3* Db() const { return handle.get(); }
    void CheckOpen() const;      // 3420 once closed
    void CheckWritable() const;  // 3027 for a read-only open
    void Close() noexcept;
    // Closes what Close() closes but hands the SQLite connection, its lock
    // and its prepared statements to `to` instead of closing them.
    void HandOver(Connection& to) noexcept;
    void LetGoOfObjects() noexcept;  // recordsets closed, catalog objects dropped

    // A prepared statement kept for the connection's lifetime; reset by the
    // caller (StatementUse) after each use.
    sql::Statement& Cached(const std::string& sql);

    // Reloads the catalog when SQLite's schema changed underneath.
    void Refresh();
    void InvalidateAll();
    void NoteSchema();  // remember the current schema version after own changes
    int64_t ReadSchemaVersion();

    std::vector<std::shared_ptr<TableDefImpl>>& TableList();
    std::vector<std::shared_ptr<RelationImpl>>& RelationList();
    std::vector<std::shared_ptr<QueryDefImpl>>& QueryList();
    std::shared_ptr<TableDefImpl> FindTable(const std::string& name);  // null when absent
    std::shared_ptr<QueryDefImpl> FindQuery(const std::string& name);
    std::shared_ptr<RelationImpl> FindRelation(const std::string& name);
    void LoadTable(TableDefImpl& table);
    void EnsureLoaded(TableDefImpl& table) {
        if (!table.Loaded) LoadTable(table);
    }

    // Creates the MSys tables (and carries an ordinary file's views into
    // them) before the first change the engine makes.
    void EnsureMetadata();
};

// What a Database handle holds: the last handle to go closes the database.
struct DatabaseImpl {
    std::shared_ptr<Connection> conn;
    ~DatabaseImpl() {
        if (conn) conn->Close();
    }
};

// Resets a cached statement at the end of a scope.
class StatementUse {
  public:
    explicit StatementUse(sql::Statement& st) : st_(st) {}
    ~StatementUse() { st_.Reset(); }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;
    sql::Statement* operator->() { return &st_; }
    sql::Statement& operator*() { return st_; }

  private:
    sql::Statement& st_;
};

// Another database file attached to a connection under `schema` for as
// long as the object lives (a copy between two files in one statement).
class AttachedFile {
  public:
    AttachedFile(Connection& target, const std::string& path, std::string schema);
    ~AttachedFile();
    AttachedFile(const AttachedFile&) = delete;
    AttachedFile& operator=(const AttachedFile&) = delete;

  private:
    Connection& target_;
    std::string schema_;
};

// One engine call that changes the file: atomic (a savepoint), with the
// catalog reloaded afterwards. Nested operations join the outer one.
class Operation {
  public:
    explicit Operation(Connection& conn);
    ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;
    void Commit();

  private:
    Connection& conn_;
    std::optional<sql::Savepoint> savepoint_;
    bool committed_ = false;
};

// Views go away while SQLite's schema changes (SQLite refuses RENAME and DROP
// COLUMN while any view does not resolve) and come back, as far as they
// resolve, when the change is done. Also regenerates the engine's triggers of
// the tables named.
class StructureChange {
  public:
    // keepViews: the change cannot break a view (adding), so views stay.
    explicit StructureChange(Connection& conn, bool keepViews = false);
    ~StructureChange() = default;
    StructureChange(const StructureChange&) = delete;
    StructureChange& operator=(const StructureChange&) = delete;
    // Drops the engine's triggers of these tables now and makes them again
    // in Finish (from the catalog as it then is).
    void Touch(const std::string& table);
    void TouchRelated(const std::string& table);  // the table and its relations' tables
    void Renamed(const std::string& from, const std::string& to);
    void Finish();

  private:
    Connection& conn_;
    std::vector<std::string> tables_;
};

// Triggers (Triggers.cpp).
void DropTriggers(Connection& conn, const std::string& table);
void CreateTriggers(Connection& conn, const std::string& table);
// The user's own triggers of the file (not the engine's): dropped, with
// their SQL in their order; and made again from it.
// Name and SQL of the user's triggers, of every table or of `table` only.
std::vector<std::pair<std::string, std::string>> UserTriggers(Connection& conn,
                                                              const std::string& table = {});
std::vector<std::string> DropUserTriggers(Connection& conn);
void RestoreTriggers(Connection& conn, const std::vector<std::string>& triggers);
// The SQL statement of a view for a query, its names as the file spells
// them, or empty when it is not a select.
std::string ViewSelect(Connection& conn, const QueryDefImpl& query);
void DropAllViews(Connection& conn);
void CreateResolvingViews(Connection& conn);

// Metadata writers (Catalog.cpp).
void WriteFieldMeta(Connection& conn, const std::string& table, const FieldImpl& field);
void WriteTableMeta(Connection& conn, const TableDefImpl& table);
void WriteIndexMeta(Connection& conn, const std::string& table, const IndexImpl& index);
void WritePropertyMeta(Connection& conn, const std::string& table, const std::string& field,
                       const PropertyImpl& property);
// Writes metadata for every column and index of a table that has none yet, so
// that the engine's later changes keep what SQLite's schema implied.
void MaterializeTableMeta(Connection& conn, TableDefImpl& table);
void PruneMetadata(Connection& conn);
// Edits of the table's SQL through writable_schema (Rebuild.cpp).
void RewriteTableSql(Connection& conn, const std::string& table, const std::string& createSql);
void RemoveNotNullClause(Connection& conn, const std::string& table, const std::string& column);
// NOT NULL on the column where no record holds Null in it; false (nothing
// changed) otherwise.
bool AddNotNullClause(Connection& conn, const std::string& table, const std::string& column);
bool DeclaredNotNull(Connection& conn, const std::string& table, const std::string& column);
std::string TableSql(Connection& conn, const std::string& table);
// A STORED generated column (which ADD COLUMN refuses), computed for the
// records already stored.
void AddStoredColumn(Connection& conn, const std::string& table, const std::string& definition);
// A CHECK clause on the table (no column) or on one of its columns, when
// every stored record keeps it; 3316 or 3317 otherwise, and nothing changed.
void AddCheckClause(Connection& conn, const std::string& table, const std::string& column,
                    const std::string& clause);
// Sets a column's DEFAULT in the table's SQL.
void SetColumnDefault(Connection& conn, TableDefImpl& table, const std::string& column,
                      const std::string& sqlDefault);
std::string SqlDefault(const std::string& jetDefault);  // "" when none

// A field's change of definition in one pass (RetypeFields, Objects.cpp),
// and the pass itself (Recordset.cpp): every record's values converted by
// one UPDATE with the triggers off; an EngineError when one is refused.
struct Retype {
    std::string name;
    std::shared_ptr<FieldImpl> definition;
    const std::function<Variant(const Variant&)>* convert;
};
bool RetypeFields(const std::shared_ptr<TableDefImpl>& table, const std::vector<Retype>& fields,
                  const std::vector<std::shared_ptr<FieldImpl>>& laterFields);
struct InPlaceCarry {
    std::string column;
    int16_t sourceType;
    const FieldImpl* target;
    const std::function<Variant(const Variant&)>* convert;
};
void CarryInPlace(Connection& conn, const std::string& table,
                  const std::vector<InPlaceCarry>& columns);

// The registry of open databases (for transactions and IN "file").
std::vector<std::shared_ptr<Connection>> OpenConnections();
std::shared_ptr<Connection> FindOpenConnection(const std::string& path);
// What shows that the bytes of `path`, which `db` has open, are as they were:
// device, inode, size, modification and change times and the change counter
// SQLite raises at every commit (read through the connection's own file, as
// closing a descriptor of ours would drop its locks). Empty, never equal, for
// a file with a journal or a log beside it, in WAL mode, or unreadable.
std::string ContentStamp(sqlite3* db, const std::string& path);
void RegisterConnection(const std::shared_ptr<Connection>& conn);
// Process-wide SQLite settings, before the first connection.
void PrepareSqlite();
// Sets up a fresh SQLite connection the engine's way (functions, pragmas).
void ConfigureConnection(sqlite3* db);
// The wait for another connection's lock once a connection is open.
void ConfigureBusyTimeout(sqlite3* db);

// Prepares a statement the engine generated; a statement that does not
// resolve means damage (3011).
sql::Statement InternalStatement(sqlite3* db, const std::string& text);

// Runs a statement of SQL text the engine generated; raises mapped errors.
void Exec(Connection& conn, const std::string& sql);

// Jet SQL to SQLite SQL through the expression translator; keeps going with
// the text itself where the translator refuses a form SQLite reads anyway.
std::string ToSqlite(const std::string& jetSql);

// Recordsets (Recordset.cpp).
std::shared_ptr<RecordsetImpl> OpenTableRecordset(const std::shared_ptr<Connection>& conn,
                                                  const std::shared_ptr<TableDefImpl>& table,
                                                  int32_t type);
std::shared_ptr<RecordsetImpl> OpenSqlRecordset(const std::shared_ptr<Connection>& conn,
                                                const std::string& sqliteSql);
void CloseRecordset(RecordsetImpl& rs) noexcept;
void FlushRecordset(RecordsetImpl& rs);

// SQL (Execute.cpp).
void ExecuteJet(const std::shared_ptr<Connection>& conn, const std::string& text, int32_t options);
// 3129..3145 for a syntax error; names that do not resolve are accepted.
void CheckQuerySyntax(Connection& conn, const std::string& jetSql);
bool AttachesFile(const std::string& jetSql);

}  // namespace su::db::detail
