// Recordsets. They stream: a table-type or dynaset recordset over a table
// reads pages of records by rowid (or, when sorted, through a keyset of
// rowids kept in a temporary table), so memory does not depend on the number
// of records; a recordset over SQL steps one statement.

#include <algorithm>
#include <map>

#include "db/Internal.h"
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
}  // namespace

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

    // Table source.
    std::string keyset;  // temporary table of rowids when sorted
    sql::Statement page;
    std::vector<Row> rows;
    size_t pos = 0;
    bool eof = true;
    int64_t count = -1;
    std::map<std::string, sql::Statement> writes;

    // SQL source.
    sql::Statement stream;
    bool hasRow = false;

    Mode mode = Mode::None;
    std::vector<Variant> buffer;
    std::vector<char> dirty;

    ~RecordsetImpl() { Close(); }

    void CheckOpen() const {
        if (!open || !conn || !conn->Open) Raise(kObjectInvalid);
    }

    void Close() noexcept {
        if (!open) return;
        open = false;
        page = sql::Statement();
        stream = sql::Statement();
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
        rows.clear();
        pos = 0;
        page.Bind(1, after);
        try {
            while (page.Step()) {
                Row r;
                r.key = page.Int(0);
                r.rowid = page.Int(1);
                r.values.reserve(columns.size());
                for (size_t i = 0; i < columns.size(); ++i)
                    r.values.push_back(
                        ReadColumn(page, static_cast<int>(i) + 2, columns[i].def->Type));
                rows.push_back(std::move(r));
            }
        } catch (...) {
            page.Reset();
            throw;
        }
        page.Reset();
        eof = rows.empty();
    }

    void First() {
        mode = Mode::None;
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
        if (mode != Mode::None) return buffer[column];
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
        buffer = r->values;
        dirty.assign(columns.size(), 0);
        mode = Mode::Edit;
    }

    void AddNew() {
        CheckUpdatable();
        buffer.assign(columns.size(), Variant());
        dirty.assign(columns.size(), 0);
        mode = Mode::Add;
    }

    sql::Statement& WriteStatement(char kind) {
        std::string key(1, kind);
        key.append(dirty.begin(), dirty.end());
        auto it = writes.find(key);
        if (it != writes.end()) return it->second;
        std::string text;
        if (kind == 'U') {
            std::string set;
            int n = 0;
            for (size_t i = 0; i < columns.size(); ++i)
                if (dirty[i])
                    set += (set.empty() ? "" : ", ") + Id(columns[i].name) + " = ?" +
                           std::to_string(++n);
            text = "UPDATE main." + Id(table->Name) + " SET " + set + " WHERE rowid = ?" +
                   std::to_string(n + 1);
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
            text = "DELETE FROM main." + Id(table->Name) + " WHERE rowid = ?1";
        }
        return writes.emplace(key, sql::Statement(conn->Db(), text)).first->second;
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
                if (dirty[i]) r.values[i] = buffer[i];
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

    int32_t RecordCount() {
        CheckOpen();
        if (count < 0) {
            std::string text;
            if (!tableSource)
                text = "SELECT count(*) FROM (" + source + ")";
            else if (!keyset.empty())
                text = "SELECT count(*) FROM temp." + Id(keyset) + " AS k JOIN main." +
                       Id(table->Name) + " AS t ON t.rowid = k.id";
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
        if (fields_.empty() && !rs_->columns.empty()) {
            for (size_t i = 0; i < rs_->columns.size(); ++i) {
                auto f = std::make_shared<FieldImpl>();
                f->kind = FieldImpl::Kind::Recordset;
                f->conn = rs_->conn;
                f->recordset = rs_;
                f->Column = static_cast<int>(i);
                f->Name = rs_->columns[i].name;
                f->Appended = true;
                fields_.push_back(std::move(f));
            }
        }
        return fields_;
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
    std::vector<std::shared_ptr<FieldImpl>> fields_;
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
        text = "SELECT k.k, t.rowid" + cols + " FROM temp." + Id(rs.keyset) + " AS k JOIN main." +
               Id(rs.table->Name) + " AS t ON t.rowid = k.id WHERE k.k > ?1 ORDER BY k.k LIMIT " +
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
    if (table->WithoutRowid) {
        std::string cols;
        for (const auto& f : table->Fields) cols += (cols.empty() ? "" : ", ") + Id(f->Name);
        std::string text = "SELECT " + cols + " FROM main." + Id(table->Name);
        if (!orderBy.empty()) text += " ORDER BY " + orderBy;
        return OpenSqlRecordset(conn, text);
    }
    auto rs = std::make_shared<RecordsetImpl>();
    rs->conn = conn;
    rs->type = type == dbOpenTable ? dbOpenTable : dbOpenDynaset;
    rs->tableSource = true;
    rs->table = table;
    rs->source = table->Name;
    rs->orderBy = orderBy;
    for (const auto& f : table->Fields) rs->columns.push_back({f->Name, f});
    if (!orderBy.empty()) {
        rs->keyset = "su_keys_" + std::to_string(++conn->KeysetCounter);
        Exec(*conn, "CREATE TEMP TABLE " + Id(rs->keyset) +
                        " (k INTEGER PRIMARY KEY, id INTEGER NOT NULL)");
        try {
            Exec(*conn, "INSERT INTO temp." + Id(rs->keyset) + " (id) SELECT rowid FROM main." +
                            Id(table->Name) + " ORDER BY " + orderBy + ", rowid");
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
std::string Recordset::Sort() const {
    return Live(impl_).sort;
}
void Recordset::SetSort(const std::string& sortExpression) {
    Live(impl_).sort = sortExpression;
}

Recordset Recordset::OpenRecordset(int32_t type) {
    detail::RecordsetImpl& rs = Live(impl_);
    const std::string order = rs.sort.empty() ? rs.orderBy : rs.sort;
    if (rs.tableSource)
        return Recordset(detail::OpenTableRecordset(rs.conn, rs.table, type, order));
    std::string text = "SELECT * FROM (" + rs.source + ")";
    if (!order.empty()) text += " ORDER BY " + order;
    return Recordset(detail::OpenSqlRecordset(rs.conn, text));
}

void Recordset::Close() {
    if (!impl_) Raise(kObjectNotSet);
    if (!impl_->open || !impl_->conn || !impl_->conn->Open) Raise(kObjectInvalid);
    impl_->Close();
}

}  // namespace su::db
