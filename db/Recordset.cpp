// Recordsets. They stream: a table-type or dynaset recordset over a table
// reads pages of records by rowid (or, when sorted, through a keyset of
// rowids kept in a temporary table), so memory does not depend on the number
// of records; a recordset over SQL steps one statement.
//
// An edit that no rule of the file can refuse (no trigger, unique index,
// foreign key, NOT NULL or CHECK involves the fields changed) is not written
// record by record: such edits of one page go to SQLite as one statement,
// before anything else reads or writes through the connection. That happens
// only inside a transaction (BeginTrans), so every Update outside one is
// durable when it returns. Everything that can refuse a record is written,
// and refused, at its own Update.
//
// CarryValues converts one field into another over the rest of a table in
// one UPDATE (through the su_carry function): the file's triggers check every
// record as they would check its own Update, and the first record refused is
// handed back to the caller's Edit/Update.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "db/Internal.h"
#include "db/JetExpressions.h"
#include "db/RejectedOriginals.h"
#include "db/SqlText.h"
#include "db/ValueIo.h"
#include "util/Text.h"

namespace su::db {

using detail::Connection;
using detail::FieldImpl;
using detail::TableDefImpl;
using sql::Id;

namespace detail {

namespace {
constexpr int kPageSize = 256;
constexpr int32_t kRecordDeleted = 3167;

// One carry-over statement at work (see RecordsetImpl::Carry): the types
// and the conversion, and the last record the statement reached.
struct CarryState {
    int16_t sourceType = 0;
    int16_t targetType = 0;
    const std::function<Variant(const Variant&)>* convert = nullptr;
    int64_t reached = 0;
    bool any = false;
    // With the triggers off the conversion applies the target field's own
    // rules, the only ones that could refuse the record.
    bool ownRules = false;
    bool required = false;
    bool allowZeroLength = true;
    int32_t size = 0;                     // of a text field; 0: no limit
    OriginalValues* originals = nullptr;  // notes what a record held, for KRX.REJ
};

size_t Utf8Characters(const std::string& text) {
    size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Whether the target field's own rules refuse the value (the record then
// goes through the caller's Edit/Update, where the rule says why).
bool RefusedByOwnRules(const CarryState& state, const Variant& value) {
    if (value.IsNull()) return state.required;
    if (value.GetKind() != Variant::Kind::Text) return false;
    const std::string& text = value.AsText();
    if (text.empty() && !state.allowZeroLength) return true;
    return state.size > 0 && Utf8Characters(text) > static_cast<size_t>(state.size);
}
constexpr const char* kCarryPointer = "su_carry_state";

// su_carry(value, rowid, state): the value converted for the target field.
// Usable only by the engine's own statement, which binds the state; a
// conversion that fails makes the statement fail on that record.
void CarryFunction(sqlite3_context* context, int, sqlite3_value** argv) {
    auto* state = static_cast<CarryState*>(sqlite3_value_pointer(argv[2], kCarryPointer));
    if (!state) {
        sqlite3_result_error(context, "su_carry is the engine's own", -1);
        return;
    }
    state->reached = sqlite3_value_int64(argv[1]);
    state->any = true;
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {  // nothing to carry over
        sqlite3_result_null(context);
        return;
    }
    try {
        const Variant read = ReadValue(argv[0], state->sourceType);
        const Variant value = ConvertForField((*state->convert)(read), state->targetType);
        if (state->ownRules && RefusedByOwnRules(*state, value)) {
            sqlite3_result_error(context, "refused by the field's own rules", -1);
            return;
        }
        if (state->originals) state->originals->Note(state->reached, argv[0], read, value);
        ResultValue(context, value);
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(context);
    } catch (...) {
        sqlite3_result_error(context, "the value cannot be carried over", -1);
    }
}

// Registers su_carry on the connection the first time it is needed; a
// registration over an existing one would expire every prepared statement.
void EnsureCarryFunction(sqlite3* db) {
    sqlite3_stmt* probe = nullptr;
    const int rc = sqlite3_prepare_v2(db, "SELECT su_carry(NULL, NULL, NULL)", -1, &probe, nullptr);
    sqlite3_finalize(probe);
    if (rc == SQLITE_OK) return;
    const int made = sqlite3_create_function_v2(db, "su_carry", 3, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                                nullptr, CarryFunction, nullptr, nullptr, nullptr);
    if (made != SQLITE_OK) sql::RaiseSqlite(db, made);
}
// The keyset holds the n-th key column under a name of its own, so that a
// key column called like the keyset's row number (k) cannot clash with it.
std::string KeysetColumn(size_t n) {
    return "key" + std::to_string(n + 1);
}

// How a keyset row (k) finds its record (t): by rowid, or by the key
// columns of a table without rowids.
std::string KeysetJoin(const std::vector<std::string>& keyColumns) {
    if (keyColumns.empty()) return "t.rowid = k.id";
    std::string on;
    for (size_t i = 0; i < keyColumns.size(); ++i)
        on += (on.empty() ? "" : " AND ") + ("t." + Id(keyColumns[i]) + " = k." + KeysetColumn(i));
    return on;
}
}  // namespace

void CarryInPlace(Connection& conn, const std::string& table,
                  const std::vector<InPlaceCarry>& columns) {
    conn.Quiesce();
    EnsureCarryFunction(conn.Db());
    std::vector<CarryState> states(columns.size());
    std::vector<OriginalValues> originals;
    originals.reserve(columns.size());
    std::string set;
    for (size_t i = 0; i < columns.size(); ++i) {
        const InPlaceCarry& c = columns[i];
        CarryState& state = states[i];
        if (conn.NoteOriginals)
            state.originals = &originals.emplace_back(conn.Db(), table, c.column);
        state.sourceType = c.sourceType;
        state.targetType = c.target->Type;
        state.convert = c.convert;
        state.ownRules = true;
        state.required = c.target->Required;
        state.allowZeroLength = !IsTextType(c.target->Type) || c.target->AllowZeroLength;
        state.size = c.target->Type == dbText ? c.target->Size : 0;
        set += (set.empty() ? "" : ", ") + Id(c.column) + " = su_carry(" + Id(c.column) +
               ", rowid, ?" + std::to_string(i + 1) + ")";
    }
    // Every record, also those whose values stay empty: a record written
    // before its column existed would otherwise read the column's new default.
    sql::ConfigOff noTriggers(conn.Db(), SQLITE_DBCONFIG_ENABLE_TRIGGER);
    sql::Statement st(conn.Db(), "UPDATE main." + Id(table) + " SET " + set);
    for (size_t i = 0; i < states.size(); ++i) {
        const int rc = sqlite3_bind_pointer(st.Get(), static_cast<int>(i) + 1, &states[i],
                                            kCarryPointer, nullptr);
        if (rc != SQLITE_OK) sql::RaiseSqlite(conn.Db(), rc);
    }
    st.Run();
}

struct RecordsetImpl : std::enable_shared_from_this<RecordsetImpl> {
    struct Column {
        std::string name;
        std::shared_ptr<FieldImpl> def;  // the table's field, or a description of the column
    };
    struct Row {
        int64_t key = 0;
        int64_t rowid = 0;
        std::vector<Variant> values;
        bool deleted = false;
    };
    enum class Mode { None, Edit, Add };

    std::shared_ptr<Connection> conn;
    bool open = true;
    int32_t type = dbOpenDynaset;
    bool tableSource = false;
    std::shared_ptr<TableDefImpl> table;
    std::string source;  // the table's name or the SQL
    std::string sort;
    std::string orderBy;
    std::vector<Column> columns;
    std::vector<std::shared_ptr<FieldImpl>> fieldHandles;  // made on first use

    // Table source.
    std::string keyset;  // temporary table of rowids when sorted
    // A table without rowids: its key columns, whose values the keyset holds
    // in place of rowids (each record is then identified by its keyset row).
    std::vector<std::string> keyColumns;
    sql::Statement page;
    std::vector<Row> rows;
    size_t pos = 0;
    bool eof = true;
    int64_t count = -1;
    std::map<std::string, sql::Statement> writes;
    std::string lastKey;
    sql::Statement* lastWrite = nullptr;

    // SQL source.
    sql::Statement stream;
    bool hasRow = false;

    Mode mode = Mode::None;
    std::vector<Variant> buffer;
    std::vector<char> dirty;

    // Edits waiting to be written together (one signature of fields at a time).
    struct Pending {
        int64_t rowid;
        std::vector<Variant> values;
    };
    std::vector<char> pendingFields;
    std::vector<Pending> pending;
    std::map<std::string, bool> deferrable;
    std::map<std::string, sql::Statement> batches;
    std::vector<std::vector<std::string>> updateTriggers;  // OF lists; empty: any field
    bool triggersRead = false;
    bool checkClause = false;
    int64_t rulesSeen = -1;

    ~RecordsetImpl() { Close(); }

    size_t BatchSize() const {
        size_t k = 0;
        for (char d : pendingFields) k += d ? 1 : 0;
        return std::max<size_t>(1, std::min<size_t>(kPageSize, 30000 / (k + 1)));
    }

    void Flush() {
        if (pending.empty()) return;
        std::vector<Pending> work = std::move(pending);
        pending.clear();
        if (conn->Deferred == this) conn->Deferred = nullptr;
        const size_t size = BatchSize();
        std::string key(pendingFields.begin(), pendingFields.end());
        auto it = batches.find(key);
        if (it == batches.end()) {
            std::string names = "id", set, rowsText;
            int k = 0;
            for (size_t i = 0; i < columns.size(); ++i) {
                if (!pendingFields[i]) continue;
                ++k;
                names += ", v" + std::to_string(k);
                set +=
                    (set.empty() ? "" : ", ") + Id(columns[i].name) + " = v.v" + std::to_string(k);
            }
            std::string one = "(?";
            for (int j = 0; j < k; ++j) one += ", ?";
            one += ")";
            for (size_t r = 0; r < size; ++r) rowsText += (r ? ", " : "") + one;
            const std::string text = "WITH v(" + names + ") AS (VALUES " + rowsText +
                                     ") UPDATE main." + Id(table->Name) + " AS u SET " + set +
                                     " FROM v WHERE u.rowid = v.id";
            it = batches.emplace(key, sql::Statement(conn->Db(), text)).first;
        }
        sql::Statement& st = it->second;
        for (size_t from = 0; from < work.size(); from += size) {
            int n = 0;
            for (size_t r = 0; r < size; ++r) {
                const size_t w = from + r;
                if (w < work.size()) {
                    st.Bind(++n, work[w].rowid);
                    for (const Variant& v : work[w].values) BindValue(st, ++n, v);
                } else {
                    st.Bind(++n, nullptr);
                    for (size_t j = 0; j < work[0].values.size(); ++j) st.Bind(++n, nullptr);
                }
            }
            try {
                st.Run();
            } catch (...) {
                st.Reset();
                throw;
            }
            st.Reset();
        }
    }

    // Whether no rule of the file can refuse an edit of these fields.
    bool CanDefer() {
        if (rulesSeen != conn->SchemaVersion) {  // the file's rules changed meanwhile
            rulesSeen = conn->SchemaVersion;
            deferrable.clear();
            updateTriggers.clear();
            triggersRead = false;
            checkClause = false;
        }
        std::string key(dirty.begin(), dirty.end());
        auto it = deferrable.find(key);
        if (it != deferrable.end()) return it->second;
        if (!triggersRead) {
            triggersRead = true;
            sql::Statement st(conn->Db(),
                              "SELECT sql FROM sqlite_schema WHERE type='trigger' AND tbl_name=?");
            st.Bind(1, table->Name);
            while (st.Step()) {
                const std::string text = st.Text(0);
                const auto tk = sqltext::Tokenize(text);
                for (size_t i = 0; i + 1 < tk.size(); ++i) {
                    if (sqltext::IsWord(tk[i], "ON")) break;
                    if (!sqltext::IsWord(tk[i], "UPDATE")) continue;
                    std::vector<std::string> of;
                    if (sqltext::IsWord(tk[i + 1], "OF"))
                        for (size_t j = i + 2; j < tk.size() && !sqltext::IsWord(tk[j], "ON"); ++j)
                            if (sqltext::IsName(tk[j]))
                                of.push_back(sqltext::NameText(text, tk[j]));
                    updateTriggers.push_back(std::move(of));
                    break;
                }
            }
            for (const auto& t : sqltext::Tokenize(table->Sql))
                if (sqltext::IsWord(t, "CHECK")) checkClause = true;
        }
        bool ok = !table->WithoutRowid && !checkClause;
        for (size_t i = 0; ok && i < columns.size(); ++i) {
            if (!dirty[i]) continue;
            const std::string& c = columns[i].name;
            if (columns[i].def->NotNull) ok = false;
            for (const auto& ix : table->Indexes)
                for (const auto& f : ix->Fields)
                    if ((ix->Unique || ix->RowidKey) && SameName(f->Name, c)) ok = false;
            for (const auto& r : conn->RelationList())
                for (const auto& pair : r->Fields)
                    if ((SameName(r->Table, table->Name) && SameName(pair->Name, c)) ||
                        (SameName(r->ForeignTable, table->Name) && SameName(pair->ForeignName, c)))
                        ok = false;
            for (const auto& of : updateTriggers) {
                if (of.empty()) ok = false;
                for (const auto& name : of)
                    if (SameName(name, c)) ok = false;
            }
        }
        deferrable[key] = ok;
        return ok;
    }

    // Queues the edit of the current record; false when it must be written now.
    bool Defer() {
        // Outside a transaction every Update is durable when it returns.
        if (conn->TransLevel == 0 || !CanDefer()) return false;
        if (conn->Deferred && conn->Deferred != this) conn->Quiesce();
        if (!pending.empty() && pendingFields != dirty) Flush();
        const int64_t rowid = rows[pos].rowid;
        if (!pending.empty() && pending.back().rowid == rowid) {
            Flush();  // the same record edited twice: keep the order of the writes
        }
        pendingFields = dirty;
        Pending p{rowid, {}};
        for (size_t i = 0; i < columns.size(); ++i)
            if (dirty[i]) p.values.push_back(buffer[i]);
        pending.push_back(std::move(p));
        conn->Deferred = this;
        if (pending.size() >= BatchSize()) Flush();
        return true;
    }

    void CheckOpen() const {
        if (!open || !conn || !conn->Open) Raise(kObjectInvalid);
    }

    void Close() noexcept {
        if (!open) return;
        try {
            Flush();
        } catch (const EngineError&) {
            // A write that no rule could refuse failed on the disk: the
            // transaction of the caller decides what is kept.
        }
        if (conn && conn->Deferred == this) conn->Deferred = nullptr;
        open = false;
        page = sql::Statement();
        stream = sql::Statement();
        lastWrite = nullptr;
        writes.clear();
        rows.clear();
        if (!keyset.empty() && conn && conn->Open)
            sqlite3_exec(conn->Db(), ("DROP TABLE IF EXISTS temp." + Id(keyset)).c_str(), nullptr,
                         nullptr, nullptr);
    }

    const Row* Current() const {
        if (eof || pos >= rows.size()) return nullptr;
        return &rows[pos];
    }

    void FetchPage(int64_t after) {
        conn->Quiesce();
        pos = 0;
        size_t n = 0;
        page.Bind(1, after);
        try {
            while (page.Step()) {
                // Rows of the last page are reused: no allocation per record.
                if (n == rows.size()) rows.emplace_back();
                Row& r = rows[n++];
                r.key = page.Int(0);
                r.rowid = page.Int(1);
                r.deleted = false;
                r.values.resize(columns.size());
                for (size_t i = 0; i < columns.size(); ++i)
                    r.values[i] = ReadColumn(page, static_cast<int>(i) + 2, columns[i].def->Type);
            }
        } catch (...) {
            page.Reset();
            rows.clear();
            throw;
        }
        page.Reset();
        rows.resize(n);
        eof = rows.empty();
    }

    void First() {
        mode = Mode::None;
        conn->Quiesce();
        if (tableSource) {
            FetchPage(INT64_MIN);
        } else {
            stream.Reset();
            hasRow = stream.Step();
            if (!hasRow) stream.Reset();
            eof = !hasRow;
        }
    }

    void Next() {
        CheckOpen();
        if (eof) Raise(detail::kNoCurrentRecord, "No current record.");
        mode = Mode::None;
        if (!tableSource) {
            hasRow = stream.Step();
            if (!hasRow) stream.Reset();
            eof = !hasRow;
            return;
        }
        ++pos;
        if (pos >= rows.size()) {
            const int64_t last = rows.empty() ? INT64_MIN : rows.back().key;
            if (static_cast<int>(rows.size()) < kPageSize) {
                eof = true;
                rows.clear();
                return;
            }
            FetchPage(last);
        }
    }

    Variant Value(size_t column) const {
        CheckOpen();
        if (column >= columns.size()) Raise(kObjectInvalid);
        if (mode == Mode::Add || (mode == Mode::Edit && dirty[column])) return buffer[column];
        if (!tableSource) {
            if (!hasRow) Raise(detail::kNoCurrentRecord, "No current record.");
            return ReadColumn(stream, static_cast<int>(column), columns[column].def->Type);
        }
        const Row* r = Current();
        if (!r) Raise(detail::kNoCurrentRecord, "No current record.");
        if (r->deleted) Raise(kRecordDeleted, "Record is deleted.");
        return r->values[column];
    }

    void SetValue(size_t column, const Variant& value) {
        CheckOpen();
        if (mode == Mode::None)
            Raise(detail::kUpdateWithoutEdit, "Update or CancelUpdate without AddNew or Edit.");
        if (column >= columns.size()) Raise(kObjectInvalid);
        buffer[column] = ConvertForField(value, columns[column].def->Type);
        dirty[column] = 1;
    }

    void CheckUpdatable() const {
        CheckOpen();
        if (!tableSource) Raise(detail::kNotUpdatable, "This Recordset is not updateable.");
        conn->CheckWritable();
    }

    void Edit() {
        CheckUpdatable();
        const Row* r = Current();
        if (!r) Raise(detail::kNoCurrentRecord, "No current record.");
        if (r->deleted) Raise(kRecordDeleted, "Record is deleted.");
        // Only the values set are held; the others read from the record.
        buffer.resize(columns.size());
        dirty.assign(columns.size(), 0);
        mode = Mode::Edit;
    }

    void AddNew() {
        CheckUpdatable();
        buffer.assign(columns.size(), Variant());
        dirty.assign(columns.size(), 0);
        mode = Mode::Add;
    }

    // The condition that names one record by the parameter ?n: its rowid, or
    // the key values its keyset row holds.
    std::string RecordMatch(int n) const {
        const std::string p = "?" + std::to_string(n);
        if (keyColumns.empty()) return "rowid = " + p;
        std::string cols, kept;
        for (size_t i = 0; i < keyColumns.size(); ++i) {
            cols += (cols.empty() ? "" : ", ") + Id(keyColumns[i]);
            kept += (kept.empty() ? "" : ", ") + KeysetColumn(i);
        }
        return "(" + cols + ") = (SELECT " + kept + " FROM temp." + Id(keyset) + " WHERE k = " + p +
               ")";
    }

    // After an edit of a key column the keyset row follows the record.
    void FollowKey(const Row& r) {
        if (keyColumns.empty()) return;
        std::string set;
        std::vector<size_t> changed;
        for (size_t i = 0; i < columns.size(); ++i) {
            if (!dirty[i]) continue;
            for (size_t c = 0; c < keyColumns.size(); ++c)
                if (SameName(keyColumns[c], columns[i].name)) {
                    set += (set.empty() ? "" : ", ") + KeysetColumn(c) + " = ?" +
                           std::to_string(changed.size() + 1);
                    changed.push_back(i);
                }
        }
        if (changed.empty()) return;
        sql::Statement st(conn->Db(), "UPDATE temp." + Id(keyset) + " SET " + set + " WHERE k = ?" +
                                          std::to_string(changed.size() + 1));
        int n = 0;
        for (size_t i : changed) BindValue(st, ++n, r.values[i]);
        st.Bind(n + 1, r.rowid).Run();
    }

    sql::Statement& WriteStatement(char kind) {
        std::string key(1, kind);
        key.append(dirty.begin(), dirty.end());
        if (lastWrite && key == lastKey) return *lastWrite;
        lastKey = key;
        auto it = writes.find(key);
        if (it != writes.end()) return *(lastWrite = &it->second);
        std::string text;
        if (kind == 'U') {
            std::string set;
            int n = 0;
            for (size_t i = 0; i < columns.size(); ++i)
                if (dirty[i])
                    set += (set.empty() ? "" : ", ") + Id(columns[i].name) + " = ?" +
                           std::to_string(++n);
            text =
                "UPDATE main." + Id(table->Name) + " SET " + set + " WHERE " + RecordMatch(n + 1);
        } else if (kind == 'I') {
            std::string names, values;
            int n = 0;
            for (size_t i = 0; i < columns.size(); ++i) {
                if (!dirty[i]) continue;
                names += (names.empty() ? "" : ", ") + Id(columns[i].name);
                values += (values.empty() ? "?" : ", ?") + std::to_string(++n);
            }
            text = "INSERT INTO main." + Id(table->Name) +
                   (names.empty() ? " DEFAULT VALUES" : " (" + names + ") VALUES (" + values + ")");
        } else {
            text = "DELETE FROM main." + Id(table->Name) + " WHERE " + RecordMatch(1);
        }
        lastWrite = &writes.emplace(key, sql::Statement(conn->Db(), text)).first->second;
        return *lastWrite;
    }

    void Update() {
        CheckOpen();
        if (mode == Mode::None)
            Raise(detail::kUpdateWithoutEdit, "Update or CancelUpdate without AddNew or Edit.");
        conn->CheckWritable();
        if (mode == Mode::Edit && std::find(dirty.begin(), dirty.end(), 1) == dirty.end()) {
            mode = Mode::None;
            return;
        }
        if (mode == Mode::Edit && Defer()) {
            Row& r = rows[pos];
            for (size_t i = 0; i < columns.size(); ++i)
                if (dirty[i]) r.values[i] = std::move(buffer[i]);
            mode = Mode::None;
            return;
        }
        conn->Quiesce();
        sql::Statement& st = WriteStatement(mode == Mode::Edit ? 'U' : 'I');
        int n = 0;
        for (size_t i = 0; i < columns.size(); ++i)
            if (dirty[i]) BindValue(st, ++n, buffer[i]);
        if (mode == Mode::Edit) st.Bind(n + 1, rows[pos].rowid);
        try {
            st.Run();
        } catch (...) {
            st.Reset();
            throw;  // the edit stays pending, as the platform leaves it
        }
        st.Reset();
        if (mode == Mode::Edit) {
            Row& r = rows[pos];
            for (size_t i = 0; i < columns.size(); ++i)
                if (dirty[i]) r.values[i] = std::move(buffer[i]);
            FollowKey(r);
        } else if (count >= 0) {
            ++count;
        }
        mode = Mode::None;
    }

    void Delete() {
        CheckUpdatable();
        mode = Mode::None;
        const Row* r = Current();
        if (!r) Raise(detail::kNoCurrentRecord, "No current record.");
        if (r->deleted) Raise(kRecordDeleted, "Record is deleted.");
        conn->Quiesce();
        dirty.assign(columns.size(), 0);
        sql::Statement& st = WriteStatement('D');
        st.Bind(1, r->rowid);
        try {
            st.Run();
        } catch (...) {
            st.Reset();
            throw;
        }
        st.Reset();
        rows[pos].deleted = true;
        if (count >= 0) --count;
    }

    // Carry-over in sets (Recordset::CarryValues): the statement, prepared
    // with or without the file's triggers.
    sql::Statement carry;
    std::pair<size_t, size_t> carryColumns{SIZE_MAX, SIZE_MAX};
    bool carryQuiet = false;

    // Whether nothing but the target field's own rules (required, zero
    // length, size) can refuse a carried value: no trigger of another's
    // making on the table, no validation rule of the field or the table, no
    // record-size check, and the field in no index or relation. The carry
    // then runs with the triggers off and the conversion applies those rules.
    bool OnlyOwnRules(size_t to) {
        const FieldImpl& f = *columns[to].def;
        if (table->WithoutRowid || !Trim(f.ValidationRule).empty() ||
            !Trim(table->ValidationRule).empty())
            return false;
        for (const auto& ix : table->Indexes)
            for (const auto& k : ix->Fields)
                if (SameName(k->Name, f.Name)) return false;
        for (const auto& r : conn->RelationList())
            for (const auto& pair : r->Fields)
                if ((SameName(r->Table, table->Name) && SameName(pair->Name, f.Name)) ||
                    (SameName(r->ForeignTable, table->Name) && SameName(pair->ForeignName, f.Name)))
                    return false;
        sql::Statement st(conn->Db(),
                          "SELECT name, sql FROM sqlite_schema WHERE type='trigger' AND "
                          "tbl_name=?1");
        st.Bind(1, table->Name);
        while (st.Step()) {
            const std::string name = st.Text(0);
            const bool own = name.rfind("su_", 0) == 0 && name.rfind("su_rule:", 0) != 0;
            if (!own || st.Text(1).find("SU3047") != std::string::npos) return false;
        }
        return true;
    }

    // Runs the carry-over over the records with rowids first..last; the
    // error when the statement was refused (it then changed nothing).
    std::optional<EngineError> CarryRange(CarryState& state, int64_t first, int64_t last,
                                          const std::function<void(bool)>& settled) {
        state.any = false;
        carry.Bind(1, first).Bind(2, last);
        const int rc = sqlite3_bind_pointer(carry.Get(), 3, &state, kCarryPointer, nullptr);
        if (rc != SQLITE_OK) sql::RaiseSqlite(conn->Db(), rc);
        std::optional<EngineError> refusal;
        try {
            carry.Run();
        } catch (const EngineError& e) {
            refusal = e;
        }
        carry.Reset();  // the state's address goes with the bindings
        if (settled) settled(!refusal);
        return refusal;
    }

    // One UPDATE over the rest of the table in rowid order, the order the
    // recordset walks it. A record that the file's triggers refuse, or whose
    // conversion fails, aborts the statement; the records before it are then
    // written again without it, and it is left current for the caller's own
    // Edit/Update, which meets the same refusal. Had the failing record been
    // misjudged, the caller's write of it is still right and the next call
    // goes on after it: only the speed depends on finding it.
    bool Carry(size_t from, size_t to, const std::function<Variant(const Variant&)>& convert,
               const std::function<void(bool)>& settled) {
        CheckUpdatable();
        const Row* r = Current();
        if (!r) Raise(detail::kNoCurrentRecord, "No current record.");
        if (r->deleted) Raise(kRecordDeleted, "Record is deleted.");
        mode = Mode::None;
        if (!keyset.empty()) return true;  // a sorted walk goes one record at a time
        const int64_t first = r->rowid;
        Flush();
        conn->Quiesce();
        std::optional<OriginalValues> originals;
        if (conn->NoteOriginals) originals.emplace(conn->Db(), table->Name, columns[from].name);
        const bool quiet = OnlyOwnRules(to);
        // Triggers are left out of the statement as SQLite prepares it.
        std::optional<sql::ConfigOff> noTriggers;
        if (quiet) noTriggers.emplace(conn->Db(), SQLITE_DBCONFIG_ENABLE_TRIGGER);
        if (carryColumns != std::make_pair(from, to) || !carry.Valid() || carryQuiet != quiet) {
            EnsureCarryFunction(conn->Db());
            const std::string source = Id(columns[from].name);
            carry =
                sql::Statement(conn->Db(), "UPDATE main." + Id(table->Name) + " SET " +
                                               Id(columns[to].name) + " = su_carry(" + source +
                                               ", rowid, ?3) WHERE rowid BETWEEN ?1 AND ?2 AND " +
                                               source + " IS NOT NULL");
            carryColumns = {from, to};
            carryQuiet = quiet;
        }
        CarryState state;
        state.originals = originals ? &*originals : nullptr;
        state.sourceType = columns[from].def->Type;
        state.targetType = columns[to].def->Type;
        state.convert = &convert;
        const FieldImpl& target = *columns[to].def;
        state.ownRules = quiet;
        state.required = target.Required;
        state.allowZeroLength = !IsTextType(target.Type) || target.AllowZeroLength;
        state.size = target.Type == dbText ? target.Size : 0;
        auto refusal = CarryRange(state, first, INT64_MAX, settled);
        if (!refusal) {
            rows.clear();
            pos = 0;
            eof = true;
            return false;
        }
        if (!state.any) throw *refusal;  // no record reached: not a record's refusal
        int64_t stop = state.reached;
        if (stop < first) stop = first;
        if (stop > first && CarryRange(state, first, stop - 1, settled)) stop = first;
        FetchPage(stop == INT64_MIN ? stop : stop - 1);  // the page from the stopping record on
        return !eof;
    }

    // Gives an auto-increment column the values of another where those can
    // serve as its numbers; see Recordset::CarryCounter.
    int64_t CarryCounter(size_t from, size_t to) {
        CheckUpdatable();
        Flush();
        conn->Quiesce();
        mode = Mode::None;
        const std::string T = "main." + Id(table->Name);
        const std::string src = Id(columns[from].name), dst = Id(columns[to].name);
        const std::string whole = "CASE WHEN typeof(" + src + ") IN ('integer','real') AND " + src +
                                  " = CAST(" + src + " AS INTEGER) THEN CAST(" + src +
                                  " AS INTEGER) WHEN typeof(" + src + ") = 'text' AND CAST(CAST(" +
                                  src + " AS INTEGER) AS TEXT) = trim(" + src + ") THEN CAST(" +
                                  src + " AS INTEGER) END";
        // In the counter's range, or none.
        const std::string number =
            "CASE WHEN (" + whole + ") BETWEEN -2147483648 AND 2147483647 THEN " + whole + " END";
        bool distinct = false;
        {
            sql::Statement check(
                conn->Db(),
                "SELECT count(*) = count(n) AND count(n) = count(DISTINCT n) FROM (SELECT " +
                    number + " AS n FROM " + T + " WHERE " + src + " IS NOT NULL)");
            distinct = check.Step() && check.Int(0) != 0;
        }
        std::string order, picked, match;
        if (keyColumns.empty()) {
            order = "rowid";
            picked = ", rowid";
            match = "u.rowid = n.rowid";
        } else {
            for (size_t i = 0; i < keyColumns.size(); ++i) {
                order += (order.empty() ? "" : ", ") + Id(keyColumns[i]);
                picked += ", " + Id(keyColumns[i]) + " AS " + KeysetColumn(i);
                match += (match.empty() ? "" : " AND ") +
                         ("u." + Id(keyColumns[i]) + " = n." + KeysetColumn(i));
            }
        }
        int64_t renumbered = 0;
        {
            // The engine's own move of existing values: no trigger fires.
            sql::ConfigOff noTriggers(conn->Db(), SQLITE_DBCONFIG_ENABLE_TRIGGER);
            Exec(*conn, "UPDATE " + T + " SET " + dst + " = " + number);
            if (!distinct) {
                // A number typed twice stays with its first record; the later
                // ones, like values that are no whole number in range, are
                // numbered after the largest and counted as not carried over.
                Exec(*conn, "UPDATE " + T + " AS u SET " + dst +
                                " = NULL FROM (SELECT row_number() OVER (PARTITION BY " + dst +
                                " ORDER BY " + order + ") AS r" + picked + " FROM " + T +
                                " WHERE " + dst + " IS NOT NULL) AS n WHERE n.r > 1 AND " + match);
                sql::Statement lost(conn->Db(), "SELECT count(*) FROM " + T + " WHERE " + src +
                                                    " IS NOT NULL AND " + dst + " IS NULL");
                if (lost.Step()) renumbered = lost.Int(0);
            }
            Exec(*conn, "UPDATE " + T + " AS u SET " + dst + " = n.k + (SELECT coalesce(max(" +
                            dst + "), 0) FROM " + T +
                            ") FROM (SELECT row_number() OVER (ORDER BY " + order + ") AS k" +
                            picked + " FROM " + T + " WHERE " + dst + " IS NULL) AS n WHERE " +
                            match);
        }
        sql::Statement counter(
            conn->Db(), "INSERT OR REPLACE INTO MSysCounters SELECT ?1, ?2, coalesce(max(" + dst +
                            "), 0) FROM " + T);
        counter.Bind(1, table->Name).Bind(2, columns[to].name).Run();
        First();
        return renumbered;
    }

    int32_t RecordCount() {
        CheckOpen();
        if (count < 0) {
            conn->Quiesce();
            std::string text;
            if (!tableSource)
                text = "SELECT count(*) FROM (" + source + ")";
            else if (!keyset.empty())
                text = "SELECT count(*) FROM temp." + Id(keyset) + " AS k JOIN main." +
                       Id(table->Name) + " AS t ON " + KeysetJoin(keyColumns);
            else
                text = "SELECT count(*) FROM main." + Id(table->Name);
            sql::Statement st(conn->Db(), text);
            count = st.Step() ? st.Int(0) : 0;
        }
        return static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
    }
};

namespace {

class RecordsetFieldsImpl : public Collection<Field>::Impl {
  public:
    explicit RecordsetFieldsImpl(std::shared_ptr<RecordsetImpl> rs) : rs_(std::move(rs)) {}
    std::vector<std::shared_ptr<FieldImpl>>& List() {
        rs_->CheckOpen();
        auto& fields = rs_->fieldHandles;
        if (fields.empty() && !rs_->columns.empty()) {
            for (size_t i = 0; i < rs_->columns.size(); ++i) {
                auto f = std::make_shared<FieldImpl>();
                f->kind = FieldImpl::Kind::Recordset;
                f->conn = rs_->conn;
                f->recordset = rs_;
                f->Column = static_cast<int>(i);
                f->Name = rs_->columns[i].name;
                f->Appended = true;
                fields.push_back(std::move(f));
            }
        }
        return fields;
    }
    int16_t Count() override { return static_cast<int16_t>(List().size()); }
    Field Item(int index) override {
        auto& l = List();
        if (index < 0 || index >= static_cast<int>(l.size())) Raise(kNotFoundInCollection);
        return Field(l[static_cast<size_t>(index)]);
    }
    Field Item(const std::string& name) override {
        for (auto& f : List())
            if (SameName(f->Name, name)) return Field(f);
        Raise(kNotFoundInCollection);
    }
    void Append(const Field&) override { Raise(kCannotChangeAfterAppend); }
    void Delete(const std::string&) override { Raise(kCannotChangeAfterAppend); }
    void Refresh() override {}

  private:
    std::shared_ptr<RecordsetImpl> rs_;
};

std::shared_ptr<RecordsetImpl> Registered(std::shared_ptr<RecordsetImpl> rs) {
    auto& list = rs->conn->Recordsets;
    list.erase(std::remove_if(list.begin(), list.end(), [](const auto& w) { return w.expired(); }),
               list.end());
    list.push_back(rs);
    return rs;
}

// Describes a result column of SQL: the field it comes from when it names one.
std::shared_ptr<FieldImpl> DescribeColumn(Connection& conn, sqlite3_stmt* st, int i) {
    const char* table = sqlite3_column_table_name(st, i);
    const char* origin = sqlite3_column_origin_name(st, i);
    const char* database = sqlite3_column_database_name(st, i);
    if (table && origin && database && std::string(database) == "main") {
        if (auto t = conn.FindTable(table)) {
            conn.EnsureLoaded(*t);
            for (const auto& f : t->Fields)
                if (SameName(f->Name, origin)) return f;
        }
    }
    auto d = std::make_shared<FieldImpl>();
    d->kind = FieldImpl::Kind::Table;
    d->Name = sqlite3_column_name(st, i) ? sqlite3_column_name(st, i) : "";
    const char* decl = sqlite3_column_decltype(st, i);
    if (decl) {
        const TypeInfo ti = TypeFromDeclared(decl);
        d->Type = ti.Type;
        d->Size = ti.Type == dbText || ti.Type == dbBinary ? ti.Size : FixedSize(ti.Type);
        d->Attributes = NormalAttributes(ti.Type, ti.Attributes);
    }
    return d;
}

void PrepareTablePaging(RecordsetImpl& rs) {
    std::string cols;
    for (const auto& c : rs.columns) cols += ", t." + Id(c.name);
    std::string text;
    if (rs.keyset.empty()) {
        text = "SELECT t.rowid, t.rowid" + cols + " FROM main." + Id(rs.table->Name) +
               " AS t WHERE t.rowid > ?1 ORDER BY t.rowid LIMIT " + std::to_string(kPageSize);
    } else {
        text = "SELECT k.k, " + std::string(rs.keyColumns.empty() ? "t.rowid" : "k.k") + cols +
               " FROM temp." + Id(rs.keyset) + " AS k JOIN main." + Id(rs.table->Name) +
               " AS t ON " + KeysetJoin(rs.keyColumns) + " WHERE k.k > ?1 ORDER BY k.k LIMIT " +
               std::to_string(kPageSize);
    }
    rs.page = InternalStatement(rs.conn->Db(), text);
}

}  // namespace

std::shared_ptr<RecordsetImpl> OpenTableRecordset(const std::shared_ptr<Connection>& conn,
                                                  const std::shared_ptr<TableDefImpl>& table,
                                                  int32_t type, const std::string& orderBy) {
    conn->CheckOpen();
    conn->Refresh();
    conn->EnsureLoaded(*table);
    auto rs = std::make_shared<RecordsetImpl>();
    rs->conn = conn;
    rs->type = type == dbOpenTable ? dbOpenTable : dbOpenDynaset;
    rs->tableSource = true;
    rs->table = table;
    rs->source = table->Name;
    rs->orderBy = orderBy;
    for (const auto& f : table->Fields) rs->columns.push_back({f->Name, f});
    if (table->WithoutRowid) {
        sql::Statement pk(conn->Db(),
                          "SELECT name FROM pragma_table_info(?1,'main') WHERE pk > 0 ORDER BY pk");
        pk.Bind(1, table->Name);
        while (pk.Step()) rs->keyColumns.push_back(pk.Text(0));
        if (rs->keyColumns.empty()) Raise(kNotUpdatable, "This Recordset is not updateable.");
    }
    if (!orderBy.empty() || !rs->keyColumns.empty()) {
        std::string keys = "id", cols = "rowid", order = orderBy.empty() ? "" : orderBy + ", ";
        if (rs->keyColumns.empty()) {
            order += "rowid";
        } else {
            keys.clear();
            cols.clear();
            for (size_t i = 0; i < rs->keyColumns.size(); ++i) {
                keys += (keys.empty() ? "" : ", ") + KeysetColumn(i);
                cols += (cols.empty() ? "" : ", ") + Id(rs->keyColumns[i]);
            }
            order += cols;
        }
        rs->keyset = "su_keys_" + std::to_string(++conn->KeysetCounter);
        Exec(*conn, "CREATE TEMP TABLE " + Id(rs->keyset) + " (k INTEGER PRIMARY KEY, " + keys +
                        (rs->keyColumns.empty() ? " INTEGER NOT NULL" : "") + ")");
        try {
            Exec(*conn, "INSERT INTO temp." + Id(rs->keyset) + " (" + keys + ") SELECT " + cols +
                            " FROM main." + Id(table->Name) + " ORDER BY " + order);
        } catch (...) {
            sqlite3_exec(conn->Db(), ("DROP TABLE IF EXISTS temp." + Id(rs->keyset)).c_str(),
                         nullptr, nullptr, nullptr);
            rs->keyset.clear();
            rs->open = false;
            throw;
        }
    }
    PrepareTablePaging(*rs);
    rs->First();
    return Registered(rs);
}

std::shared_ptr<RecordsetImpl> OpenTableRecordset(const std::shared_ptr<Connection>& conn,
                                                  const std::shared_ptr<TableDefImpl>& table,
                                                  int32_t type) {
    return OpenTableRecordset(conn, table, type, "");
}

std::shared_ptr<RecordsetImpl> OpenSqlRecordset(const std::shared_ptr<Connection>& conn,
                                                const std::string& sqliteSql) {
    conn->CheckOpen();
    conn->Quiesce();
    auto rs = std::make_shared<RecordsetImpl>();
    rs->conn = conn;
    rs->type = dbOpenDynaset;
    rs->source = sqliteSql;
    while (!rs->source.empty() && (rs->source.back() == ';' || rs->source.back() == ' ' ||
                                   rs->source.back() == '\n' || rs->source.back() == '\r'))
        rs->source.pop_back();
    rs->stream = sql::Statement(conn->Db(), rs->source);
    const int n = sqlite3_column_count(rs->stream.Get());
    if (n == 0) Raise(kNotUpdatable, "The statement returns no records.");
    for (int i = 0; i < n; ++i) {
        auto def = DescribeColumn(*conn, rs->stream.Get(), i);
        const char* name = sqlite3_column_name(rs->stream.Get(), i);
        rs->columns.push_back({name ? name : "", def});
    }
    rs->First();
    return Registered(rs);
}

void CloseRecordset(RecordsetImpl& rs) noexcept {
    rs.Close();
}

void FlushRecordset(RecordsetImpl& rs) {
    rs.Flush();
}

// Recordset fields, for Objects.cpp.
namespace {
std::shared_ptr<RecordsetImpl> OwnerOf(const FieldImpl& f) {
    auto rs = f.recordset.lock();
    if (!rs) Raise(kObjectInvalid);
    rs->CheckOpen();
    return rs;
}
}  // namespace

std::string RecordsetFieldName(const FieldImpl& f) {
    return OwnerOf(f)->columns[static_cast<size_t>(f.Column)].name;
}

const FieldImpl* RecordsetFieldDefinition(const FieldImpl& f) {
    return OwnerOf(f)->columns[static_cast<size_t>(f.Column)].def.get();
}

Variant RecordsetFieldValue(const FieldImpl& f) {
    return OwnerOf(f)->Value(static_cast<size_t>(f.Column));
}

void SetRecordsetFieldValue(const FieldImpl& f, const Variant& value) {
    OwnerOf(f)->SetValue(static_cast<size_t>(f.Column), value);
}

}  // namespace detail

namespace {
detail::RecordsetImpl& Live(const std::shared_ptr<detail::RecordsetImpl>& p) {
    if (!p) Raise(kObjectNotSet);
    p->CheckOpen();
    return *p;
}

// The column of a field of this recordset; 3001 for any other field.
size_t RecordsetColumn(const std::shared_ptr<detail::RecordsetImpl>& rs, const Field& f) {
    const auto& fi = f.Impl();
    if (!fi || fi->kind != detail::FieldImpl::Kind::Recordset || fi->recordset.lock() != rs)
        Raise(detail::kInvalidArgument, "Invalid argument.");
    return static_cast<size_t>(fi->Column);
}
}  // namespace

std::string Recordset::Name() const {
    return Live(impl_).source;
}

Fields Recordset::Fields() const {
    Live(impl_);
    return db::Fields(std::make_shared<detail::RecordsetFieldsImpl>(impl_));
}

bool Recordset::Eof() const {
    return Live(impl_).eof;
}
int32_t Recordset::RecordCount() const {
    return Live(impl_).RecordCount();
}
void Recordset::MoveFirst() {
    Live(impl_).First();
}
void Recordset::MoveNext() {
    Live(impl_).Next();
}
void Recordset::AddNew() {
    Live(impl_).AddNew();
}
void Recordset::Edit() {
    Live(impl_).Edit();
}
void Recordset::Update() {
    Live(impl_).Update();
}
void Recordset::Delete() {
    Live(impl_).Delete();
}
bool Recordset::CarryValues(const Field& source, const Field& target,
                            const std::function<Variant(const Variant&)>& convert,
                            const std::function<void(bool)>& settled) {
    detail::RecordsetImpl& rs = Live(impl_);
    return rs.Carry(RecordsetColumn(impl_, source), RecordsetColumn(impl_, target), convert,
                    settled);
}

int64_t Recordset::CarryCounter(const Field& source, const Field& target) {
    detail::RecordsetImpl& rs = Live(impl_);
    return rs.CarryCounter(RecordsetColumn(impl_, source), RecordsetColumn(impl_, target));
}

std::string Recordset::Sort() const {
    return Live(impl_).sort;
}
void Recordset::SetSort(const std::string& sortExpression) {
    Live(impl_).sort = sortExpression;
}

Recordset Recordset::OpenRecordset(int32_t type) {
    detail::RecordsetImpl& rs = Live(impl_);
    // The sort is Jet's: "[a]]b]" names the field a]b, which SQLite's brackets cannot.
    const std::string order = rs.sort.empty() ? rs.orderBy : jet::TranslateSort(rs.sort);
    if (rs.tableSource)
        return Recordset(detail::OpenTableRecordset(rs.conn, rs.table, type, order));
    std::string text = "SELECT * FROM (" + rs.source + ")";
    if (!order.empty()) text += " ORDER BY " + order;
    return Recordset(detail::OpenSqlRecordset(rs.conn, text));
}

void Recordset::Close() {
    if (!impl_) Raise(kObjectNotSet);
    if (!impl_->open || !impl_->conn || !impl_->conn->Open) Raise(kObjectInvalid);
    impl_->Flush();
    impl_->Close();
}

}  // namespace su::db
