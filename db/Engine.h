#pragma once
// The database engine's object model: DBEngine, Database, TableDef, Field,
// Index, Relation, QueryDef, Recordset, Property and their collections, on
// SQLite. Objects are handles: copies refer to the same engine object, and an
// object whose database was closed raises 3420. Every failure raises
// su::EngineError with the engine's number and a Jet-style description.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "util/Errors.h"
#include "util/Variant.h"

namespace su::db {

// Field type codes.
enum FieldType : int16_t {
    dbBoolean = 1,
    dbByte = 2,
    dbInteger = 3,
    dbLong = 4,
    dbCurrency = 5,
    dbSingle = 6,
    dbDouble = 7,
    dbDate = 8,
    dbBinary = 9,
    dbText = 10,
    dbLongBinary = 11,
    dbMemo = 12,
    dbGUID = 15,
    dbBigInt = 16,
};

// Attribute bits and options.
inline constexpr int32_t dbSystemObject = static_cast<int32_t>(0x80000002u);
inline constexpr int32_t dbHiddenObject = 1;
inline constexpr int32_t dbFixedField = 1;
inline constexpr int32_t dbVariableField = 2;
inline constexpr int32_t dbAutoIncrField = 16;
inline constexpr int32_t dbUpdatableField = 32;
inline constexpr int32_t dbDescending = 1;
inline constexpr int32_t dbRelationUnique = 1;
inline constexpr int32_t dbRelationDontEnforce = 2;
inline constexpr int32_t dbRelationUpdateCascade = 256;
inline constexpr int32_t dbRelationDeleteCascade = 4096;
inline constexpr int32_t dbRelationLeft = 16777216;
inline constexpr int32_t dbRelationRight = 33554432;
inline constexpr int32_t dbOpenTable = 1;
inline constexpr int32_t dbOpenDynaset = 2;
inline constexpr int32_t dbFailOnError = 128;
inline constexpr int32_t dbVersion10 = 1, dbVersion11 = 8, dbVersion20 = 16, dbVersion30 = 32,
                         dbVersion40 = 64;
inline constexpr const char* dbLangCyrillic = ";LANGID=0x0419;CP=1251;COUNTRY=0";
inline constexpr const char* dbLangGeneral = ";LANGID=0x0409;CP=1252;COUNTRY=0";

namespace detail {
struct DatabaseImpl;
struct TableDefImpl;
struct FieldImpl;
struct IndexImpl;
struct RelationImpl;
struct QueryDefImpl;
struct RecordsetImpl;
struct PropertyImpl;
struct Connection;
}  // namespace detail

// A collection: Count, item by position (from 0) or by name (case-insensitive;
// 3265 when absent, 3270 for properties), Append, Delete by name, Refresh.
template <typename T>
class Collection {
  public:
    struct Impl {
        virtual ~Impl() = default;
        virtual int16_t Count() = 0;
        virtual T Item(int index) = 0;
        virtual T Item(const std::string& name) = 0;
        virtual void Append(const T& object) = 0;
        virtual void Delete(const std::string& name) = 0;
        virtual void Refresh() = 0;
    };

    explicit Collection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    int16_t Count() const { return impl_->Count(); }
    T operator[](int index) const { return impl_->Item(index); }
    T operator[](const std::string& name) const { return impl_->Item(name); }
    T operator[](const char* name) const { return impl_->Item(std::string(name)); }
    void Append(const T& object) const { impl_->Append(object); }
    void Delete(const std::string& name) const { impl_->Delete(name); }
    void Refresh() const { impl_->Refresh(); }

  private:
    std::shared_ptr<Impl> impl_;
};

class Property {
  public:
    Property() = default;
    explicit Property(std::shared_ptr<detail::PropertyImpl> impl) : impl_(std::move(impl)) {}
    std::string Name() const;
    int16_t Type() const;
    Variant Value() const;
    void SetValue(const Variant& value);
    bool IsNothing() const { return !impl_; }
    const std::shared_ptr<detail::PropertyImpl>& Impl() const { return impl_; }

  private:
    std::shared_ptr<detail::PropertyImpl> impl_;
};
using Properties = Collection<Property>;

// A field of a table definition, of an index (Name, Attributes), of a relation
// (Name, ForeignName), or of a recordset (Value of the current record).
class Field {
  public:
    Field() = default;
    explicit Field(std::shared_ptr<detail::FieldImpl> impl) : impl_(std::move(impl)) {}

    std::string Name() const;
    void SetName(const std::string& name);
    int16_t Type() const;
    void SetType(int16_t type);  // 3219 once appended
    int32_t Size() const;
    void SetSize(int32_t size);  // 3219 once appended
    int32_t Attributes() const;
    void SetAttributes(int32_t attributes);
    bool Required() const;
    void SetRequired(bool value);
    bool AllowZeroLength() const;
    void SetAllowZeroLength(bool value);
    std::string DefaultValue() const;  // the expression's text; empty when none
    void SetDefaultValue(const std::string& expression);
    // What a new record of the field's table gets from the default (an
    // expression evaluated, a literal unquoted); Null when there is none or
    // it cannot be evaluated on its own.
    Variant NewRecordDefault() const;
    std::string ValidationRule() const;
    void SetValidationRule(const std::string& rule);
    std::string ValidationText() const;
    void SetValidationText(const std::string& text);
    int16_t OrdinalPosition() const;
    void SetOrdinalPosition(int16_t position);
    // A column SQLite computes (which the object model cannot describe): its
    // clause as written, [GENERATED ALWAYS] AS (expression) [VIRTUAL |
    // STORED]; empty for every other field. Set before the field is appended.
    std::string Generated() const;
    void SetGenerated(const std::string& clause);
    std::string ForeignName() const;
    void SetForeignName(const std::string& name);
    Variant Value() const;
    void SetValue(const Variant& value);  // converts to the field's type (3421)

    db::Properties Properties() const;
    Property CreateProperty(const std::string& name, int16_t type, const Variant& value);

    bool IsNothing() const { return !impl_; }
    const std::shared_ptr<detail::FieldImpl>& Impl() const { return impl_; }

  private:
    std::shared_ptr<detail::FieldImpl> impl_;
};
using Fields = Collection<Field>;

class Index {
  public:
    Index() = default;
    explicit Index(std::shared_ptr<detail::IndexImpl> impl) : impl_(std::move(impl)) {}

    std::string Name() const;
    void SetName(const std::string& name);
    bool Primary() const;
    void SetPrimary(bool value);
    bool Unique() const;
    void SetUnique(bool value);
    bool Required() const;
    void SetRequired(bool value);
    bool IgnoreNulls() const;
    void SetIgnoreNulls(bool value);
    bool Foreign() const;  // an index the engine made for a relation
    // An index the object model cannot describe (a partial index with a
    // condition of its own, an index on an expression): SQLite's CREATE INDEX
    // text, which makes it again; empty for every other index.
    std::string NativeSql() const;
    void SetNativeSql(const std::string& sql);
    db::Fields Fields() const;
    Field CreateField(const std::string& name = "");

    bool IsNothing() const { return !impl_; }
    const std::shared_ptr<detail::IndexImpl>& Impl() const { return impl_; }

  private:
    std::shared_ptr<detail::IndexImpl> impl_;
};
using Indexes = Collection<Index>;

class Recordset {
  public:
    Recordset() = default;
    explicit Recordset(std::shared_ptr<detail::RecordsetImpl> impl) : impl_(std::move(impl)) {}

    std::string Name() const;  // the source: a table's name or the SQL; 3420 once closed
    db::Fields Fields() const;
    bool Eof() const;  // the platform's EOF
    int32_t RecordCount() const;
    void MoveFirst();
    void MoveNext();
    void AddNew();
    void Edit();
    void Update();  // 3022, 3058, 3201, 3314, 3315, 3163, 3047, ... on a refused write
    void Delete();
    // Sets `target` to convert(value of `source`) in the records from the
    // current one to the last, leaving those whose source value is Null as
    // they are, in as few statements as the file's rules allow: a record that
    // a rule refuses (or whose converted value the field cannot take, 3421)
    // stops it. That record is left unchanged and current, and the result is
    // true: the caller writes it with Edit/Update, where it meets its error.
    // False when every record is done (EOF). A sorted recordset stops on
    // every record. Both fields are this recordset's; convert may raise (the
    // record is then refused). Raises 3021 without a current record, 3326
    // over SQL, 3027 read-only, 3001 for fields of another recordset, and the
    // engine's own failures.
    // `settled`, when given, is told after each statement that converted
    // values whether its writes stay (true) or were taken back (false: its
    // conversions count for nothing; some of them come again).
    bool CarryValues(const Field& source, const Field& target,
                     const std::function<Variant(const Variant&)>& convert,
                     const std::function<void(bool)>& settled = {});
    // Gives the auto-increment field `target` the values of `source` that are
    // whole numbers of its range, each number to its first record in key
    // order; records without one (empty, another value, a number taken
    // already) are numbered on after the largest, in order, and the counter
    // goes on after the last. Returns how many records had a value that was
    // not kept. Walks from the first record again; fires no trigger.
    int64_t CarryCounter(const Field& source, const Field& target);
    std::string Sort() const;
    void SetSort(const std::string& sortExpression);
    Recordset OpenRecordset(int32_t type = dbOpenDynaset);
    void Close();

    bool IsNothing() const { return !impl_; }
    const std::shared_ptr<detail::RecordsetImpl>& Impl() const { return impl_; }

  private:
    std::shared_ptr<detail::RecordsetImpl> impl_;
};

class TableDef {
  public:
    TableDef() = default;
    explicit TableDef(std::shared_ptr<detail::TableDefImpl> impl) : impl_(std::move(impl)) {}

    std::string Name() const;
    void SetName(const std::string& name);
    int32_t Attributes() const;
    void SetAttributes(int32_t attributes);
    std::string ValidationRule() const;
    void SetValidationRule(const std::string& rule);
    std::string ValidationText() const;
    void SetValidationText(const std::string& text);
    db::Fields Fields() const;
    db::Indexes Indexes() const;
    Field CreateField(const std::string& name = "", int16_t type = 0, int32_t size = 0);
    Index CreateIndex(const std::string& name = "");
    Recordset OpenRecordset(int32_t type = dbOpenTable);

    bool IsNothing() const { return !impl_; }
    const std::shared_ptr<detail::TableDefImpl>& Impl() const { return impl_; }

  private:
    std::shared_ptr<detail::TableDefImpl> impl_;
};
using TableDefs = Collection<TableDef>;

class Relation {
  public:
    Relation() = default;
    explicit Relation(std::shared_ptr<detail::RelationImpl> impl) : impl_(std::move(impl)) {}

    std::string Name() const;
    void SetName(const std::string& name);
    std::string Table() const;  // the primary (referenced) table
    void SetTable(const std::string& table);
    std::string ForeignTable() const;
    void SetForeignTable(const std::string& table);
    int32_t Attributes() const;
    void SetAttributes(int32_t attributes);
    db::Fields Fields() const;  // Name in Table, ForeignName in ForeignTable
    Field CreateField(const std::string& name = "");

    bool IsNothing() const { return !impl_; }
    const std::shared_ptr<detail::RelationImpl>& Impl() const { return impl_; }

  private:
    std::shared_ptr<detail::RelationImpl> impl_;
};
using Relations = Collection<Relation>;

// The relations of the database the table belongs to.
Relations RelationsOf(const TableDef& table);

// Whether Execute of the Jet statement reads or writes another file (an IN
// clause): it attaches that file, which SQLite refuses inside a transaction.
bool ExecuteAttachesFile(const std::string& jetSql);

class QueryDef {
  public:
    QueryDef() = default;
    explicit QueryDef(std::shared_ptr<detail::QueryDefImpl> impl) : impl_(std::move(impl)) {}

    std::string Name() const;
    void SetName(const std::string& name);
    std::string SQL() const;              // byte for byte as stored
    void SetSQL(const std::string& sql);  // Jet SQL
    // The text is SQLite's own (a view made by another SQLite program), not
    // Jet SQL: it is never translated.
    bool Native() const;

    bool IsNothing() const { return !impl_; }
    const std::shared_ptr<detail::QueryDefImpl>& Impl() const { return impl_; }

  private:
    std::shared_ptr<detail::QueryDefImpl> impl_;
};
using QueryDefs = Collection<QueryDef>;

// An open database, or nothing. The last handle to let it go closes it.
class Database {
  public:
    Database() = default;
    explicit Database(std::shared_ptr<detail::DatabaseImpl> impl) : impl_(std::move(impl)) {}

    std::string Name() const;     // the file name as opened
    std::string Version() const;  // "1.0", "1.1", "2.0", "3.0", "4.0"
    // How the file stores its texts: "UTF-8", "UTF-16le" or "UTF-16be". SQLite
    // attaches no file of another encoding to it.
    std::string TextEncoding() const;
    db::TableDefs TableDefs() const;
    db::Relations Relations() const;
    db::QueryDefs QueryDefs() const;
    TableDef CreateTableDef(const std::string& name = "", int32_t attributes = 0);
    Relation CreateRelation(const std::string& name = "", const std::string& table = "",
                            const std::string& foreignTable = "", int32_t attributes = 0);
    // `native`: the SQL is SQLite's own, kept as it is (see QueryDef::Native).
    QueryDef CreateQueryDef(const std::string& name, const std::string& sql, bool native = false);
    void Execute(const std::string& sql, int32_t options = 0);
    int32_t RecordsAffected() const;
    // Deletes the records of the relation's foreign table that it would
    // refuse: every foreign field filled and no record of its table with the
    // same values. RecordsAffected says how many; an append of the same
    // relation right after it does not look for such records again.
    void DeleteUnrelatedRecords(const Relation& relation);
    Recordset OpenRecordset(const std::string& source, int32_t type = dbOpenDynaset);
    void Close();

    bool IsNothing() const { return !impl_; }
    explicit operator bool() const { return impl_ != nullptr; }
    const std::shared_ptr<detail::DatabaseImpl>& Impl() const { return impl_; }

  private:
    std::shared_ptr<detail::DatabaseImpl> impl_;
};

// What a compaction of a damaged file could not carry into its copy: the
// records of one table (an empty name: definitions of tables that could not
// be read at all), and whether more may be missing than counted.
struct CompactLoss {
    std::string Table;
    int64_t Records = 0;
    bool AtLeast = false;  // a stretch of the table could not be read: the count is a floor
};
struct CompactReport {
    bool Repaired = false;            // the file was damaged; the copy holds what was readable
    std::vector<CompactLoss> Losses;  // empty when nothing was lost
    // The source's quick check and the file's ContentStamp while it read it,
    // from before and after the check alike (empty when they differ or the
    // check did not run through): its verdict holds for any copy of those bytes.
    std::string CheckedStamp;
    bool CheckedIntact = false;
};

// The one engine of the process.
namespace DBEngine {
// 3024 file missing, 3044 invalid path, 3049 not a database or damaged,
// 3356/3045/3186 held by another user (user '...' on machine '...').
Database OpenDatabase(const std::string& name, bool exclusive = false, bool readOnly = false,
                      const std::string& connect = "");
// 3204 when the file exists. Options: a format code (64 when 0). The texts
// are stored in `textEncoding` (as TextEncoding() names it), UTF-8 when empty.
Database CreateDatabase(const std::string& name, const std::string& locale, int32_t options = 0,
                        const std::string& textEncoding = "");
// Source closed, destination absent (3204); 3049 damage it cannot repair;
// 3201 orphan records of an enforced relation (table '...'). A report, when
// given, says what a repair of a damaged source could not copy.
void CompactDatabase(const std::string& source, const std::string& destination,
                     const std::string& locale = "", int32_t options = 0,
                     CompactReport* report = nullptr);
// The checks of CompactDatabase without the copy, for a file that a
// compaction wrote and nothing changed since: false when SQLite's quick check
// finds damage (compacting then repairs it); 3201 as CompactDatabase.
bool CheckCompacted(const std::string& name);
// `db` opened again under `name` without closing the file, where that is
// the same as a close and an open: the handle is an exclusive open of the
// file `name` still names, writable only if the file still is, in no
// transaction, and its connection holds nothing of its own (no temporary
// object but the notes of values before the run, no attached file, no
// statement but the engine's cache). The journal its commits left is
// removed as a close removes it. The new handle then takes the connection
// over and `db` is closed (3420 on use).
// Otherwise nothing is returned and `db` is left as it was.
Database ReopenInPlace(const Database& db, const std::string& name);
void BeginTrans();
void CommitTrans();
void Rollback();
// How many transactions are open, the innermost last (0: none).
int TransactionLevel();
void Idle(int32_t action = 1);

// A transaction of the engine that rolls back unless committed, so an error
// leaving a loop of record changes leaves them undone. Begin/Commit/Rollback
// raise as BeginTrans/CommitTrans/Rollback; the destructor never throws.
class Transaction {
  public:
    Transaction() = default;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction() {
        if (!active_) return;
        try {
            DBEngine::Rollback();
        } catch (...) {  // NOLINT(bugprone-empty-catch): nothing more can be done while unwinding
        }
    }
    void Begin() {
        DBEngine::BeginTrans();
        active_ = true;
    }
    void Commit() {
        DBEngine::CommitTrans();
        active_ = false;
    }
    void Rollback() {
        active_ = false;
        DBEngine::Rollback();
    }
    bool Active() const { return active_; }

  private:
    bool active_ = false;
};
}  // namespace DBEngine

// While it stands, a statement run on `db` ends as soon as `stop` says so
// (asked every few thousand of SQLite's steps; for a request the user made
// meanwhile, a Ctrl+C). SQLite then undoes the statement's work. Only where
// no transaction is open when it is made: an interrupted change takes the
// whole transaction back, so inside one nothing is stopped. Move-less.
class StatementStop {
  public:
    StatementStop(const Database& db, std::function<bool()> stop);
    ~StatementStop();
    StatementStop(const StatementStop&) = delete;
    StatementStop& operator=(const StatementStop&) = delete;
    // Whether a statement was stopped while it stood.
    bool Stopped() const noexcept { return stopped_; }

  private:
    static int Check(void* self);
    std::shared_ptr<detail::Connection> conn_;
    std::function<bool()> stop_;
    bool stopped_ = false;
};

// For a program that ends at once (an error report's No): every database
// this process has open gives up its unfinished work (what SQLite would undo
// at the next open after a crash), and an exclusive open lets go of its
// locks and of the journal it keeps beside the file, so no file of the run
// stays behind. The handles stay valid; their transactions are gone. Never
// raises.
void LeaveOpenDatabases() noexcept;

// The user's own triggers of `source` (those the engine did not make), made
// again in `target` in their order, for a copy of its tables (the transfer
// into a new database); returns the names of those `target` refused.
std::vector<std::string> CopyUserTriggers(const Database& source, const Database& target);
// The same for the user's triggers of one table of `source` that `target`
// has no trigger of the name of: returns the names made and, in `refused`,
// those `target` refused.
std::vector<std::string> CopyTableTriggers(const Database& source, const Database& target,
                                           const std::string& table,
                                           std::vector<std::string>& refused);

// One table's field work as one transaction of the engine: an error that
// leaves it, or a crash, leaves the table as it was before. Works begun
// inside another on the same file join it; only the outermost commits.
// SetTriggersAside takes the user's own triggers of the file (those the
// engine did not make) out until the outermost work ends: the engine's
// moves of existing values fire none of them, and none holds a column that
// a replacement drops and renames. Commit puts them back, unchanged and in
// their order; a rollback brings them back with everything else.
class FieldWork {
  public:
    explicit FieldWork(const TableDef& table);
    ~FieldWork();  // rolls back unless committed; never throws
    FieldWork(const FieldWork&) = delete;
    FieldWork& operator=(const FieldWork&) = delete;
    void SetTriggersAside();
    // A repair of this run may delete records of the table afterwards (a
    // new key): its carry-overs note the values they do not keep, so that
    // KRX.REJ gets what the records held before the run.
    void NoteOriginals();
    void Commit();

  private:
    std::shared_ptr<detail::Connection> conn_;
    bool outer_ = false;
    bool notedBefore_ = false;
    bool ended_ = false;
    DBEngine::Transaction transaction_;
};

}  // namespace su::db
