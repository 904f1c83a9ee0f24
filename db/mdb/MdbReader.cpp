// Reading a Jet file through mdbtools. The library gives the catalog, the
// table definitions and the raw rows of each data page; values are decoded
// here from the page bytes (exact numbers and dates, long values followed
// page by page), and every offset and page number the file gives is checked
// before it is read. A damaged file (a page gone, a record cut short, fewer
// records than the table's definition counts) fails with 3049 instead of
// reading past a buffer or opening with records silently missing.

#include "db/mdb/MdbReader.h"

// glib first: mdbtools.h expects its types.
#include <glib.h>
#include <iconv.h>
#include <mdbtools.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "util/Errors.h"

namespace su::db::mdb {

namespace {

constexpr int kOffsetMask = 0x1fff;
constexpr int kDeletedRow = 0x4000;
constexpr size_t kLongValueHeader = 12;
constexpr guint32 kHiddenObject = 0x8;  // MSysObjects.Flags

struct TableCloser {
    void operator()(MdbTableDef* t) const noexcept { mdb_free_tabledef(t); }
};
using TablePtr = std::unique_ptr<MdbTableDef, TableCloser>;

uint16_t U16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t U32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t U64(const unsigned char* p) {
    return static_cast<uint64_t>(U32(p)) | (static_cast<uint64_t>(U32(p + 4)) << 32);
}

std::string GuidText(const unsigned char* p) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(U32(p)), static_cast<unsigned>(U16(p + 4)),
                  static_cast<unsigned>(U16(p + 6)), p[8], p[9], p[10], p[11], p[12], p[13], p[14],
                  p[15]);
    return text;
}

// iconv_open's failure value is (iconv_t)-1.
bool Failed(iconv_t converter) {
    return converter == reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)
}

void CopyProperties(const MdbProperties* props, JetProperties& out) {
    if (!props || !props->hash) return;
    GHashTableIter it;
    gpointer key = nullptr;
    gpointer value = nullptr;
    g_hash_table_iter_init(&it, props->hash);
    while (g_hash_table_iter_next(&it, &key, &value))
        if (key && value) out.emplace_back(static_cast<char*>(key), static_cast<char*>(value));
    std::sort(out.begin(), out.end());
}

}  // namespace

struct JetReader::State {
    MdbHandle* mdb = nullptr;
    std::string name;
    size_t pages = 0;  // pages in the file: no page number the file gives may pass it

    ~State() {
        if (mdb) mdb_close(mdb);
    }

    [[noreturn]] void Unreadable(const std::string& what) const {
        Raise(kNotADatabase, "Cannot open database '" + name +
                                 "'. It may not be a database that your application "
                                 "recognizes, or the file may be corrupt. (" +
                                 what + ")");
    }

    [[noreturn]] void BadValue(const MdbColumn& col, const std::string& table) const {
        Unreadable("a value of field '" + std::string(col.name) + "' in table '" + table +
                   "' cannot be read");
    }

    size_t PageSize() const { return static_cast<size_t>(mdb->fmt->pg_size); }

    MdbCatalogEntry* Entry(const std::string& table) const {
        for (unsigned i = 0; i < mdb->num_catalog; ++i) {
            auto* e = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
            if (e->object_type == MDB_TABLE && table == e->object_name) return e;
        }
        Unreadable("table '" + table + "' is not in the catalog");
    }

    TablePtr Open(const std::string& table) const {
        TablePtr t(mdb_read_table(Entry(table)));
        if (!t || !mdb_read_columns(t.get()) || t->num_cols != t->columns->len)
            Unreadable("the definition of table '" + table + "' cannot be read");
        return t;
    }

    // The definition's first page keeps the next auto-number after the
    // record count (Jet 3 at 16, later formats at 20). Read last: it moves
    // the page buffer that reading the definition works in.
    int64_t NextAutoNumber(const MdbTableDef& t) const {
        const unsigned long page = t.entry->table_pg;
        if (page == 0 || page >= pages ||
            mdb_read_pg(mdb, page) != static_cast<ssize_t>(PageSize()))
            return 0;
        return static_cast<int32_t>(U32(mdb->pg_buf + (IS_JET3(mdb) ? 16 : 20)));
    }

    MdbColumn* Column(MdbTableDef* t, unsigned i) const {
        return static_cast<MdbColumn*>(g_ptr_array_index(t->columns, i));
    }

    std::string Text(const unsigned char* src, size_t size) const {
        if (size == 0) return {};
        // Each source byte gives at most three bytes of UTF-8 (a Jet 3 code
        // page byte, or a byte of compressed Jet 4 text).
        std::string out(3 * size + 16, '\0');
        const int n = mdb_unicode2ascii(mdb, reinterpret_cast<const char*>(src), size, out.data(),
                                        out.size());
        out.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return out;
    }

    // One row of a long-value page: false when the file's pointer is bad.
    bool LongValueRow(uint32_t pgRow, const unsigned char*& data, size_t& size) const {
        const uint32_t page = pgRow >> 8;
        if (page == 0 || page >= pages) return false;
        void* buf = nullptr;
        int start = 0;
        size_t len = 0;
        if (mdb_find_pg_row(mdb, static_cast<int>(pgRow), &buf, &start, &len) != 0 || !buf)
            return false;
        const size_t offset = static_cast<size_t>(start & kOffsetMask);
        if (offset + len > PageSize()) return false;
        data = static_cast<const unsigned char*>(buf) + offset;
        size = len;
        return true;
    }

    // A memo or OLE value: inline, on one long-value page, or a chain of them.
    bool LongValue(const unsigned char* header, size_t size, Bytes& out) const {
        out.clear();
        if (size < kLongValueHeader) return true;
        const uint32_t word = U32(header);
        const uint32_t total = word & 0x3fffffff;
        if (word & 0x80000000u) {
            out.assign(header + kLongValueHeader, header + size);
            return true;
        }
        uint32_t pgRow = U32(header + 4);
        const unsigned char* data = nullptr;
        size_t len = 0;
        if (word & 0x40000000u) {
            if (!LongValueRow(pgRow, data, len)) return false;
            out.assign(data, data + len);
            return true;
        }
        // A chain: each row starts with the pointer to the next one.
        if (total > pages * PageSize()) return false;
        for (size_t hops = 0; pgRow != 0 && out.size() < total; ++hops) {
            if (hops > pages || !LongValueRow(pgRow, data, len) || len < 4) return false;
            pgRow = U32(data);
            out.insert(out.end(), data + 4, data + len);
        }
        if (out.size() > total) out.resize(total);
        return true;
    }

    // A value of the current row. A value the row cannot hold (an offset
    // past the page, a fixed-size value cut short, a long value whose pages
    // are gone) means damage: reading on would lose it without a word.
    Variant Decode(const MdbColumn& col, const MdbField& f, const std::string& table) const {
        if (col.col_type == MDB_BOOL) return Variant(f.is_null == 0);
        if (f.is_null) return {};
        if (f.start < 0 || f.siz < 0 ||
            static_cast<size_t>(f.start) + static_cast<size_t>(f.siz) > PageSize())
            BadValue(col, table);
        const unsigned char* p = mdb->pg_buf + f.start;
        const auto n = static_cast<size_t>(f.siz);
        auto needs = [&](size_t bytes) {
            if (n < bytes) BadValue(col, table);
        };
        switch (col.col_type) {
            case MDB_BYTE:
                needs(1);
                return Variant(static_cast<int64_t>(p[0]));
            case MDB_INT:
                needs(2);
                return Variant(static_cast<int64_t>(static_cast<int16_t>(U16(p))));
            case MDB_LONGINT:
            case MDB_COMPLEX:
                needs(4);
                return Variant(static_cast<int64_t>(static_cast<int32_t>(U32(p))));
            case MDB_MONEY:
                needs(8);
                return Variant(Currency{static_cast<int64_t>(U64(p))});
            case MDB_FLOAT: {
                needs(4);
                const uint32_t bits = U32(p);
                float v = 0;
                std::memcpy(&v, &bits, sizeof v);
                return Variant(static_cast<double>(v));
            }
            case MDB_DOUBLE:
            case MDB_DATETIME: {
                needs(8);
                const uint64_t bits = U64(p);
                double v = 0;
                std::memcpy(&v, &bits, sizeof v);
                if (col.col_type == MDB_DATETIME) return Variant(DateTime{v});
                return Variant(v);
            }
            case MDB_TEXT:
                return Variant(Text(p, n));
            case MDB_MEMO:
            case MDB_OLE: {
                Bytes bytes;
                if (!LongValue(p, n, bytes)) BadValue(col, table);
                if (col.col_type == MDB_OLE) return Variant(std::move(bytes));
                return Variant(Text(bytes.data(), bytes.size()));
            }
            case MDB_REPID:
                needs(16);
                return Variant(GuidText(p));
            case MDB_NUMERIC: {
                needs(17);
                char* text = mdb_numeric_to_string(mdb, f.start, col.col_scale, col.col_prec);
                if (!text) BadValue(col, table);
                double v = 0;
                const char* end = text + std::strlen(text);
                const auto r = std::from_chars(text, end, v);
                const bool ok = r.ec == std::errc() && r.ptr == end;
                g_free(text);
                if (!ok) BadValue(col, table);
                return Variant(v);
            }
            default:
                return Variant(Bytes(p, p + n));
        }
    }
};

JetReader::JetReader(const std::string& path, const std::string& displayName,
                     const std::string& jet3Charset)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.name = displayName;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) s.Unreadable("the file cannot be read");
    s.mdb = mdb_open(path.c_str(), MDB_NOFLAGS);
    if (!s.mdb || !s.mdb->fmt || s.mdb->fmt->pg_size <= 0)
        s.Unreadable("not a Jet database mdbtools can read");
    s.pages = static_cast<size_t>(st.st_size) / s.PageSize();
    // Texts arrive as UTF-8: Jet 3 from its code page, later formats from
    // UTF-16 (surrogate pairs included).
    const char* source = IS_JET3(s.mdb) ? jet3Charset.c_str() : "UTF-16LE";
    iconv_t in = iconv_open("UTF-8", source);
    iconv_t out = iconv_open(source, "UTF-8");
    if (Failed(in) || Failed(out)) {
        if (!Failed(in)) iconv_close(in);
        if (!Failed(out)) iconv_close(out);
        Raise(3001, "Cannot open database '" + displayName + "': the code page '" + jet3Charset +
                        "' for the texts of Jet 3 files (SU_JET3_CHARSET) is not known.");
    }
    mdb_iconv_close(s.mdb);
    s.mdb->iconv_in = in;
    s.mdb->iconv_out = out;
    if (!mdb_read_catalog(s.mdb, MDB_ANY)) s.Unreadable("the catalog cannot be read");
    // The catalog is read from MSysObjects, whose definition counts its records.
    const TablePtr objects(mdb_read_table(s.Entry("MSysObjects")));
    if (!objects || s.mdb->num_catalog < objects->num_rows)
        s.Unreadable("the catalog is incomplete");
}

JetReader::~JetReader() = default;

int JetReader::Version() const {
    return static_cast<int>(state_->mdb->f->jet_version);
}

uint16_t JetReader::CodePage() const {
    return state_->mdb->f->code_page;
}

uint16_t JetReader::LanguageId() const {
    return state_->mdb->f->lang_id;
}

std::vector<JetObject> JetReader::Catalog() const {
    std::vector<JetObject> out;
    MdbHandle* mdb = state_->mdb;
    for (unsigned i = 0; i < mdb->num_catalog; ++i) {
        auto* e = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
        out.push_back(JetObject{e->object_name, e->object_type, static_cast<int32_t>(e->flags)});
    }
    return out;
}

JetTable JetReader::ReadTable(const std::string& name) const {
    const State& s = *state_;
    TablePtr t = s.Open(name);
    JetTable table;
    table.Name = name;
    table.System = (t->entry->flags & 0x80000002) != 0;
    table.Hidden = (t->entry->flags & kHiddenObject) != 0;
    CopyProperties(t->props, table.Properties);
    const bool jet3 = IS_JET3(s.mdb);
    for (unsigned i = 0; i < t->num_cols; ++i) {
        const MdbColumn* col = s.Column(t.get(), i);
        JetColumn c;
        c.Name = col->name;
        c.Type = col->col_type;
        // Jet 4 and later keep text sizes in bytes of UTF-16.
        c.Size = col->col_type == MDB_TEXT && !jet3 ? col->col_size / 2 : col->col_size;
        c.AutoNumber = col->is_long_auto != 0;
        c.AutoGuid = col->is_uuid_auto != 0;
        CopyProperties(col->props, c.Properties);
        table.Columns.push_back(std::move(c));
    }
    mdb_read_indices(t.get());  // fills t->indices; its result says nothing
    if (!t->indices) {
        table.NextAutoNumber = s.NextAutoNumber(*t);
        return table;
    }
    for (unsigned i = 0; i < t->num_idxs && i < t->indices->len; ++i) {
        const auto* ix = static_cast<const MdbIndex*>(g_ptr_array_index(t->indices, i));
        JetIndex index;
        index.Name = ix->name;
        index.Primary = ix->index_type == 1;
        index.Foreign = ix->index_type == 2;
        index.Unique = (ix->flags & MDB_IDX_UNIQUE) != 0;
        index.IgnoreNulls = (ix->flags & MDB_IDX_IGNORENULLS) != 0;
        index.Required = (ix->flags & MDB_IDX_REQUIRED) != 0;
        for (unsigned k = 0; k < ix->num_keys && k < MDB_MAX_IDX_COLS; ++k) {
            const int column = ix->key_col_num[k] - 1;
            if (column < 0 || column >= static_cast<int>(t->num_cols))
                s.Unreadable("index '" + index.Name + "' of table '" + name +
                             "' names a field the table does not have");
            index.Keys.push_back(JetIndexKey{column, ix->key_col_order[k] == MDB_DESC});
        }
        table.Indexes.push_back(std::move(index));
    }
    table.NextAutoNumber = s.NextAutoNumber(*t);
    return table;
}

void JetReader::ReadRecords(const std::string& name,
                            const std::function<void(const std::vector<Variant>&)>& record) const {
    const State& s = *state_;
    MdbHandle* mdb = s.mdb;
    TablePtr t = s.Open(name);
    const size_t pageSize = s.PageSize();
    const long owner = static_cast<long>(t->entry->table_pg);
    std::vector<MdbField> fields(t->num_cols);
    std::vector<Variant> values(t->num_cols);
    size_t count = 0;
    // Jet's own tables are read as far as they can be: their records are of
    // no use to anyone here, and Jet leaves odd ones in them (a permission
    // record whose fields do not fit, a count that is not kept).
    const bool system = (t->entry->flags & 0x80000002) != 0;
    auto damaged = [&](const std::string& what) { s.Unreadable("table '" + name + "': " + what); };
    // Each row of the data page in the page buffer, as mdbtools' own row
    // reader takes it: deleted rows skipped, every other row cracked.
    auto rowsOfPage = [&]() {
        const int rows = mdb_get_int16(mdb->pg_buf, mdb->fmt->row_count_offset);
        for (int r = 0; r < rows; ++r) {
            int start = 0;
            size_t size = 0;
            if (mdb_find_row(mdb, r, &start, &size) != 0) {
                if (system) continue;
                damaged("a record");
            }
            if (start & kDeletedRow || size == 0) continue;
            start &= kOffsetMask;
            if (static_cast<size_t>(start) + size > pageSize ||
                mdb_crack_row(t.get(), start, size, fields.data()) < 0) {
                if (system) continue;
                damaged("a record");
            }
            std::fill(values.begin(), values.end(), Variant());
            for (unsigned i = 0; i < t->num_cols; ++i) {
                const MdbField& f = fields[i];
                if (f.colnum < 0 || static_cast<unsigned>(f.colnum) >= t->num_cols) continue;
                const auto c = static_cast<unsigned>(f.colnum);
                try {
                    values[c] = s.Decode(*s.Column(t.get(), c), f, name);
                } catch (const EngineError&) {
                    if (!system) throw;
                }
            }
            ++count;
            record(values);
        }
    };
    auto isOwnDataPage = [&](guint32 page) {
        if (page >= s.pages || mdb_read_pg(mdb, page) != static_cast<ssize_t>(pageSize))
            damaged("a data page past the end of the file");
        return mdb->pg_buf[0] == MDB_PAGE_DATA && mdb_get_int32(mdb->pg_buf, 4) == owner;
    };
    // The pages the table's usage map names; a map of a kind mdbtools does not
    // know is replaced by a look at every page, as mdbtools does.
    guint32 page = 0;
    for (;;) {
        const gint32 next = t->usage_map ? mdb_map_find_next(mdb, t->usage_map,
                                                             static_cast<unsigned>(t->map_sz), page)
                                         : -1;
        if (next == 0) break;
        if (next < 0) {
            for (guint32 p = page + 1; p < s.pages; ++p)
                if (isOwnDataPage(p)) rowsOfPage();
            break;
        }
        if (static_cast<guint32>(next) <= page) damaged("the page map");
        page = static_cast<guint32>(next);
        if (isOwnDataPage(page)) rowsOfPage();
    }
    // The definition counts the records: fewer found means pages are gone.
    if (!system && count < t->num_rows)
        damaged(std::to_string(t->num_rows - count) + " of " + std::to_string(t->num_rows) +
                " records");
}

}  // namespace su::db::mdb
