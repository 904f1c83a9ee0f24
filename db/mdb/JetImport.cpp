// Opening a legacy Jet file: its structure and records are imported, through
// the engine's own object model, into a temporary database of the engine's
// format in a private folder; that database is then opened read-only under
// the Jet file's name. Handles opened on the same unchanged file share one
// import, which outlives them while the file stays unchanged (see
// RecentImports) and is removed when the program ends.
//
// Order of the import: tables with their fields and properties, their
// indexes, the relations, then the records (with the engine's rule triggers
// off, so the file's records are taken as Jet stored them, as Jet itself does
// not check records against a rule added later), then the query definitions.

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "db/Internal.h"
#include "db/SqlText.h"
#include "db/mdb/JetFile.h"
#include "db/mdb/JetQueries.h"
#include "db/mdb/MdbReader.h"
#include "util/Text.h"
#include "util/Utilities.h"

namespace su::db::mdb {

namespace fs = std::filesystem;
using detail::Connection;

namespace {

// How long the reader of a Jet file may go without a sign of life: one call
// into mdbtools, never a whole table. A damaged file can make mdbtools go
// round in circles; a sound one never keeps it in one call for long.
constexpr std::chrono::seconds kSilenceLimit(10);

// The address space the reader may take beyond what it inherits: far more
// than any sound file needs (mdbtools keeps a page or two and the catalog),
// far less than a damaged file that makes it grow without end would take
// from the machine.
constexpr uint64_t kReaderMemory = 256ull << 20;
constexpr uint64_t kReaderMemoryPerFileByte = 4;

// The temporary database of one Jet file; removed with its folder.
struct Import {
    std::string Folder;
    std::string File;
    std::string Source;    // the Jet file
    std::string Identity;  // IdentityOf(Source) when it was read
    pid_t Owner = getpid();
    Import() = default;
    Import(const Import&) = delete;
    Import& operator=(const Import&) = delete;
    ~Import() {
        // A child process that ends normally leaves its parent's imports alone.
        std::error_code ec;
        if (!Folder.empty() && Owner == getpid()) fs::remove_all(Folder, ec);
    }
};

// Imports alive at the moment, by the file's identity (device, inode, size,
// modification time) and the code page its texts were read with.
std::map<std::string, std::weak_ptr<Import>>& LiveImports() {
    static std::map<std::string, std::weak_ptr<Import>> imports;
    return imports;
}

std::string IdentityOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {};
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
           std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + ":" + Jet3Charset(0);
}

// ---- types and properties -------------------------------------------------

struct FieldSpec {
    int16_t Type = dbMemo;
    int32_t Size = 0;
    int32_t Attributes = 0;
};

// The engine's field for a Jet column; types without a counterpart take the
// conversions of a field alteration (decimal to Double, replication ID to GUID).
FieldSpec SpecOf(const JetColumn& c) {
    switch (c.Type) {
        case kJetBool:
            return {dbBoolean, 1, 0};
        case kJetByte:
            return {dbByte, 1, 0};
        case kJetInt:
            return {dbInteger, 2, 0};
        case kJetLong:
            return {dbLong, 4, c.AutoNumber ? dbAutoIncrField : 0};
        case kJetComplex:
            return {dbLong, 4, 0};
        case kJetMoney:
            return {dbCurrency, 8, 0};
        case kJetFloat:
            return {dbSingle, 4, 0};
        case kJetDouble:
        case kJetNumeric:
            return {dbDouble, 8, 0};
        case kJetDateTime:
            return {dbDate, 8, 0};
        case kJetText:
            if (c.Size >= 1 && c.Size <= 255) return {dbText, c.Size, 0};
            return {dbMemo, 0, 0};
        case kJetBinary:
            if (c.Size >= 1 && c.Size <= 255) return {dbBinary, c.Size, 0};
            return {dbLongBinary, 0, 0};
        case kJetMemo:
            return {dbMemo, 0, 0};
        case kJetRepId:
            return {dbGUID, 16, c.AutoGuid ? dbAutoIncrField : 0};
        default:
            return {dbLongBinary, 0, 0};
    }
}

std::string TypeName(const FieldSpec& spec) {
    switch (spec.Type) {
        case dbDate:
            return "date";
        case dbSingle:
        case dbDouble:
            return "number";
        default:
            return "value of type " + std::to_string(spec.Type);
    }
}

const std::string* Find(const JetProperties& props, const std::string& name) {
    for (const auto& [key, value] : props)
        if (EqualsNoCase(key, name)) return &value;
    return nullptr;
}

bool Truth(const JetProperties& props, const std::string& name) {
    const std::string* v = Find(props, name);
    return v && EqualsNoCase(*v, "yes");
}

bool IsMemberProperty(const std::string& name) {
    for (const char* member :
         {"Required", "AllowZeroLength", "DefaultValue", "ValidationRule", "ValidationText"})
        if (EqualsNoCase(name, member)) return true;
    return false;
}

// A named property as the engine keeps it: truth values and the designer's
// small numbers by their types, everything else as text.
std::pair<int16_t, Variant> PropertyValue(const std::string& name, const std::string& text) {
    if (EqualsNoCase(text, "yes")) return {dbBoolean, Variant(true)};
    if (EqualsNoCase(text, "no")) return {dbBoolean, Variant(false)};
    for (const char* small : {"DecimalPlaces", "IMEMode", "IMESentenceMode", "TextAlign"})
        if (EqualsNoCase(name, small))
            if (auto n = ParseNumber(text)) return {dbByte, Variant(static_cast<int64_t>(*n))};
    for (const char* whole : {"ColumnWidth", "ColumnOrder", "DisplayControl"})
        if (EqualsNoCase(name, whole))
            if (auto n = ParseNumber(text)) return {dbInteger, Variant(static_cast<int64_t>(*n))};
    return {Utf8Length(text) <= 255 ? dbText : dbMemo, Variant(text)};
}

// ---- the import -------------------------------------------------------------

struct ImportedTable {
    JetTable Jet;
    std::vector<FieldSpec> Specs;
};

class Importer {
  public:
    // `alive` is called often while the import makes progress.
    Importer(const JetReader& reader, const Database& db, std::string& step,
             const std::function<void()>& alive)
        : reader_(reader), db_(db), conn_(db.Impl()->conn), step_(step), alive_(alive) {}

    void Run() {
        const auto catalog = reader_.Catalog();
        std::set<std::string> inFile;
        for (const auto& o : catalog)
            if (o.Type == kJetObjectTable) inFile.insert(o.Name);
        for (const auto& o : catalog)
            if (o.Type == kJetObjectTable && !detail::IsSystemTableName(o.Name))
                Table(o.Name, (o.Flags & dbSystemObject) != 0);
        for (auto& t : tables_) Indexes(t);
        if (inFile.count("MSysRelationships")) Relations();
        Records();
        if (inFile.count("MSysObjects") && inFile.count("MSysQueries")) Queries();
    }

  private:
    void Begin(const std::string& step) {
        step_ = step;
        alive_();
    }

    const ImportedTable* Imported(const std::string& name) const {
        for (const auto& t : tables_)
            if (EqualsNoCase(t.Jet.Name, name)) return &t;
        return nullptr;
    }

    // The file's own tables of the Jet engine matter to no one here: one
    // that cannot be read or made is left out.
    void Table(const std::string& name, bool system) {
        Begin("table '" + name + "'");
        ImportedTable t;
        try {
            t.Jet = reader_.ReadTable(name);
        } catch (const EngineError&) {
            if (system) return;
            throw;
        }
        if (t.Jet.Columns.empty()) return;
        TableDef def = db_.CreateTableDef(
            name, t.Jet.System ? dbSystemObject : (t.Jet.Hidden ? dbHiddenObject : 0));
        for (const JetColumn& c : t.Jet.Columns) {
            const FieldSpec spec = SpecOf(c);
            Field f = def.CreateField(c.Name, spec.Type, spec.Size);
            if (spec.Attributes) f.SetAttributes(spec.Attributes);
            f.SetRequired(Truth(c.Properties, "Required"));
            if (spec.Type == dbText || spec.Type == dbMemo)
                f.SetAllowZeroLength(Truth(c.Properties, "AllowZeroLength"));
            for (const auto& [key, value] : c.Properties) {
                if (IsMemberProperty(key)) continue;
                const auto [type, v] = PropertyValue(key, value);
                f.Properties().Append(f.CreateProperty(key, type, v));
            }
            def.Fields().Append(f);
            t.Specs.push_back(spec);
        }
        try {
            db_.TableDefs().Append(def);
        } catch (const EngineError&) {
            if (system) return;
            throw;
        }
        Expressions(t);
        tables_.push_back(std::move(t));
    }

    // Defaults and rules are kept as the file's texts: a read-only database
    // never evaluates them, and a copy made from it translates them anew.
    void Expressions(const ImportedTable& t) {
        TableDef def = db_.TableDefs()[t.Jet.Name];
        bool changed = false;
        for (const JetColumn& c : t.Jet.Columns) {
            const std::string* d = Find(c.Properties, "DefaultValue");
            const std::string* r = Find(c.Properties, "ValidationRule");
            const std::string* x = Find(c.Properties, "ValidationText");
            if (!d && !r && !x) continue;
            const auto f = def.Fields()[c.Name].Impl();
            if (d) f->DefaultValue = *d;
            if (r) f->ValidationRule = *r;
            if (x) f->ValidationText = *x;
            detail::WriteFieldMeta(*conn_, def.Name(), *f);
            changed = true;
        }
        const std::string* r = Find(t.Jet.Properties, "ValidationRule");
        const std::string* x = Find(t.Jet.Properties, "ValidationText");
        if (r || x) {
            const auto& impl = def.Impl();
            if (r) impl->ValidationRule = *r;
            if (x) impl->ValidationText = *x;
            detail::WriteTableMeta(*conn_, *impl);
            changed = true;
        }
        if (changed) conn_->InvalidateAll();
    }

    void Indexes(const ImportedTable& t) {
        TableDef def = db_.TableDefs()[t.Jet.Name];
        for (const JetIndex& jx : t.Jet.Indexes) {
            // A relation's index is made again when the relation is appended.
            if (jx.Foreign || jx.Keys.empty()) continue;
            Begin("index '" + jx.Name + "' of table '" + t.Jet.Name + "'");
            Index ix = def.CreateIndex(jx.Name);
            ix.SetPrimary(jx.Primary);
            ix.SetUnique(jx.Unique || jx.Primary);
            ix.SetRequired(jx.Required || jx.Primary);
            ix.SetIgnoreNulls(jx.IgnoreNulls);
            for (const JetIndexKey& k : jx.Keys) {
                Field f = ix.CreateField(t.Jet.Columns[static_cast<size_t>(k.Column)].Name);
                if (k.Descending) f.SetAttributes(dbDescending);
                ix.Fields().Append(f);
            }
            try {
                def.Indexes().Append(ix);
            } catch (const EngineError&) {
                if (t.Jet.System) continue;
                throw;
            }
        }
    }

    // MSysRelationships: one record per field pair of a relation.
    void Relations() {
        Begin("the relations");
        struct Pair {
            int64_t position;
            std::string primary, foreign;
        };
        struct Rel {
            std::string table, foreignTable;
            int32_t attributes = 0;
            std::vector<Pair> fields;
        };
        std::map<std::string, Rel> rels;
        std::vector<std::string> order;
        const JetTable def = reader_.ReadTable("MSysRelationships");
        auto column = [&](const char* name) {
            for (size_t i = 0; i < def.Columns.size(); ++i)
                if (EqualsNoCase(def.Columns[i].Name, name)) return static_cast<int>(i);
            return -1;
        };
        const int cName = column("szRelationship"), cGrbit = column("grbit"),
                  cIndex = column("icolumn"), cForeign = column("szObject"),
                  cForeignField = column("szColumn"), cPrimary = column("szReferencedObject"),
                  cPrimaryField = column("szReferencedColumn");
        if (std::min({cName, cGrbit, cIndex, cForeign, cForeignField, cPrimary, cPrimaryField}) < 0)
            return;
        reader_.ReadRecords("MSysRelationships", [&](const std::vector<Variant>& v) {
            auto text = [&](int c) { return v[static_cast<size_t>(c)].AsText(); };
            const std::string name = text(cName);
            if (name.empty()) return;
            if (!rels.count(name)) order.push_back(name);
            Rel& r = rels[name];
            r.table = text(cPrimary);
            r.foreignTable = text(cForeign);
            const Variant& g = v[static_cast<size_t>(cGrbit)];
            r.attributes = g.IsNull() ? 0 : static_cast<int32_t>(g.AsInteger());
            const Variant& i = v[static_cast<size_t>(cIndex)];
            r.fields.push_back(
                Pair{i.IsNull() ? 0 : i.AsInteger(), text(cPrimaryField), text(cForeignField)});
        });
        for (const std::string& name : order) {
            Rel& r = rels[name];
            // Relations to tables the import does not hold (linked ones) stay
            // out, and so do those among Jet's own tables (the navigation
            // pane's of newer Access versions): system objects, as their
            // tables are, which no template's structure carries over.
            const ImportedTable* primary = Imported(r.table);
            const ImportedTable* foreign = Imported(r.foreignTable);
            if (!primary || !foreign || primary->Jet.System || foreign->Jet.System) continue;
            Begin("relation '" + name + "'");
            std::stable_sort(r.fields.begin(), r.fields.end(),
                             [](const Pair& a, const Pair& b) { return a.position < b.position; });
            Relation rel = db_.CreateRelation(name, r.table, r.foreignTable, r.attributes);
            for (const Pair& p : r.fields) {
                Field f = rel.CreateField(p.primary);
                f.SetForeignName(p.foreign);
                rel.Fields().Append(f);
            }
            db_.Relations().Append(rel);
        }
    }

    void Records() {
        sqlite3* db = conn_->Db();
        sql::ConfigOff noTriggers(db, SQLITE_DBCONFIG_ENABLE_TRIGGER);
        sql::Exec(db, "BEGIN");
        for (const ImportedTable& t : tables_) {
            Begin("the records of table '" + t.Jet.Name + "'");
            std::string columns, values;
            for (size_t i = 0; i < t.Jet.Columns.size(); ++i) {
                columns += (i ? ", " : "") + sql::Id(t.Jet.Columns[i].Name);
                values += i ? ", ?" : "?";
            }
            sql::Statement insert(db, "INSERT INTO main." + sql::Id(t.Jet.Name) + " (" + columns +
                                          ") VALUES (" + values + ")");
            auto copy = [&](const std::vector<Variant>& record) {
                alive_();
                for (size_t i = 0; i < t.Specs.size(); ++i) {
                    Variant value;
                    try {
                        value = detail::ConvertForField(record[i], t.Specs[i].Type);
                    } catch (const EngineError&) {
                        // A value no field of its type holds (a date out of any
                        // range, say) is damage, in a table of the user's.
                        if (!t.Jet.System)
                            Raise(kNotADatabase, "a value of field '" + t.Jet.Columns[i].Name +
                                                     "' is not a valid " + TypeName(t.Specs[i]));
                    }
                    detail::BindValue(insert, static_cast<int>(i) + 1, value);
                }
                insert.Run();
            };
            try {
                reader_.ReadRecords(t.Jet.Name, copy);
            } catch (const EngineError&) {
                if (!t.Jet.System) throw;
            }
            Counters(t);
        }
        sql::Exec(db, "COMMIT");
        conn_->InvalidateAll();
    }

    // An auto-number goes on from the file's own next value: Jet does not
    // give again the numbers of records deleted at the end of the table.
    void Counters(const ImportedTable& t) {
        for (size_t i = 0; i < t.Specs.size(); ++i) {
            if (!(t.Specs[i].Attributes & dbAutoIncrField) || t.Specs[i].Type != dbLong) continue;
            const std::string& field = t.Jet.Columns[i].Name;
            sql::Statement up(conn_->Db(),
                              "UPDATE MSysCounters SET LastValue = max(coalesce((SELECT max(" +
                                  sql::Id(field) + ") FROM main." + sql::Id(t.Jet.Name) +
                                  "), 0), ?3 - 1) WHERE TableName=?1 AND FieldName=?2");
            up.Bind(1, t.Jet.Name).Bind(2, field).Bind(3, t.Jet.NextAutoNumber).Run();
        }
    }

    // Query definitions: the names from MSysObjects (type 5), their parts
    // from MSysQueries, put together into SQL text.
    void Queries() {
        Begin("the query definitions");
        struct Named {
            std::string name;
            int32_t flags = 0;
        };
        std::map<int64_t, Named> names;
        ReadColumns(
            "MSysObjects", {"Id", "Name", "Type", "Flags"}, [&](const std::vector<Variant>& v) {
                if (v[0].IsNull() || v[2].IsNull()) return;
                if (v[2].AsInteger() != kJetObjectQuery) return;
                names[v[0].AsInteger()] = Named{
                    v[1].AsText(), v[3].IsNull() ? 0 : static_cast<int32_t>(v[3].AsInteger())};
            });
        std::map<int64_t, std::vector<JetQueryRow>> parts;
        ReadColumns("MSysQueries",
                    {"ObjectId", "Attribute", "Name1", "Name2", "Expression", "Flag", "Order"},
                    [&](const std::vector<Variant>& v) {
                        if (v[0].IsNull() || v[1].IsNull()) return;
                        JetQueryRow row;
                        row.Attribute = static_cast<int>(v[1].AsInteger());
                        row.Name1 = v[2].AsText();
                        row.Name2 = v[3].AsText();
                        row.Expression = v[4].AsText();
                        row.Flag = v[5].IsNull() ? 0 : static_cast<int>(v[5].AsInteger());
                        if (v[6].GetKind() == Variant::Kind::Bytes) {
                            const Bytes& b = std::get<Bytes>(v[6].Raw());
                            row.Order.assign(b.begin(), b.end());
                        }
                        parts[v[0].AsInteger()].push_back(std::move(row));
                    });
        for (auto& [id, named] : names) {
            const std::string& name = named.name;
            if (name.empty()) continue;
            const std::string sql = JetQuerySql(parts[id], named.flags);
            if (sql.empty()) continue;
            Begin("query '" + name + "'");
            try {
                db_.CreateQueryDef(name, sql);
            } catch (const EngineError& e) {
                if (e.Number() < kSyntaxFirst || e.Number() > kSyntaxLast) throw;
                // Jet SQL the engine's syntax check does not know is kept as
                // the file holds it, as Jet keeps it.
                sql::Statement st(conn_->Db(),
                                  "INSERT INTO MSysQueries(QueryName, SQL, Native) VALUES(?,?,0)");
                st.Bind(1, name).Bind(2, sql).Run();
                conn_->InvalidateAll();
            }
        }
    }

    // The records of a table reduced to the named columns (Null where the
    // table lacks one).
    void ReadColumns(const std::string& table, const std::vector<std::string>& wanted,
                     const std::function<void(const std::vector<Variant>&)>& record) {
        const JetTable def = reader_.ReadTable(table);
        std::vector<int> at;
        for (const auto& w : wanted) {
            int found = -1;
            for (size_t i = 0; i < def.Columns.size(); ++i)
                if (EqualsNoCase(def.Columns[i].Name, w)) found = static_cast<int>(i);
            at.push_back(found);
        }
        std::vector<Variant> picked(wanted.size());
        reader_.ReadRecords(table, [&](const std::vector<Variant>& v) {
            for (size_t i = 0; i < at.size(); ++i)
                picked[i] = at[i] < 0 ? Variant() : v[static_cast<size_t>(at[i])];
            record(picked);
        });
    }

    const JetReader& reader_;
    Database db_;
    std::shared_ptr<Connection> conn_;
    std::string& step_;
    const std::function<void()>& alive_;
    std::vector<ImportedTable> tables_;
};

std::string LocaleOf(const JetReader& reader) {
    if (reader.LanguageId() == 0 || reader.CodePage() == 0) return dbLangCyrillic;
    char text[64];
    std::snprintf(text, sizeof text, ";LANGID=0x%04X;CP=%u;COUNTRY=0",
                  static_cast<unsigned>(reader.LanguageId()),
                  static_cast<unsigned>(reader.CodePage()));
    return text;
}

bool KeepsItsNumber(int32_t number) {
    // Failures of the machine, not of the file.
    return number == kNotADatabase || number == 3001 || number == kOutOfMemory || number == 3026 ||
           number == 3043;
}

uint16_t FileCodePage(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string header(0x80, '\0');
    in.read(header.data(), static_cast<std::streamsize>(header.size()));
    header.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return JetHeaderCodePage(header);
}

// The whole import into `file`, in this process.
void ImportFile(const std::string& path, const std::string& name, const std::string& file,
                const std::function<void()>& alive) {
    const JetReader reader(path, name, Jet3Charset(FileCodePage(path)));
    std::string step = "the database";
    try {
        Database db = DBEngine::CreateDatabase(file, LocaleOf(reader),
                                               reader.Version() == 0 ? dbVersion30 : dbVersion40);
        // A temporary file: a crash loses nothing, so nothing waits for the disk.
        sql::Exec(db.Impl()->conn->Db(), "PRAGMA synchronous=OFF; PRAGMA journal_mode=MEMORY");
        Importer(reader, db, step, alive).Run();
        db.Close();
    } catch (const EngineError& e) {
        if (KeepsItsNumber(e.Number())) throw;
        Raise(kNotADatabase, "Cannot open database '" + name +
                                 "'. It may not be a database that your application recognizes, "
                                 "or the file may be corrupt. (Reading " +
                                 step + ": " + e.Description() + ")");
    }
}

// The reader's bounds: what the process has now (the child starts with the
// parent's mappings) plus the reader's own share, for its address space and
// for its writable private memory. The second is what holds where the first
// cannot: an allocator that reserved its address space at start (as the
// sanitizers' do) grows inside it. No bound where the sizes cannot be read.
struct ReaderBounds {
    rlim_t AddressSpace = RLIM_INFINITY;
    rlim_t Data = RLIM_INFINITY;
};

ReaderBounds ReaderMemoryLimits(const std::string& path) {
    struct stat st {};
    const uint64_t fileSize = stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    const uint64_t share = kReaderMemory + kReaderMemoryPerFileByte * fileSize;
    ReaderBounds bounds;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        rlim_t* bound = line.rfind("VmSize:", 0) == 0   ? &bounds.AddressSpace
                        : line.rfind("VmData:", 0) == 0 ? &bounds.Data
                                                        : nullptr;
        if (!bound) continue;
        const uint64_t kb = std::strtoull(line.c_str() + 7, nullptr, 10);
        if (kb > 0) *bound = static_cast<rlim_t>(kb * 1024 + share);
    }
    return bounds;
}

void WriteAll(int fd, const std::string& text) noexcept {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// mdbtools is a C library that trusts the file: a damaged one can make it
// read outside its buffers or go round in circles. The import therefore runs
// in a child process, so that such a file costs the open (3049), not the
// program: a child that dies, or that shows no sign of life for a long time,
// fails the open. The child sends "." now and then while it works and "!"
// followed by "number\ndescription" for an engine error, and ends without
// running any destructor of the parent's state.
void ImportIsolated(const std::string& path, const std::string& name, const std::string& file) {
    using Clock = std::chrono::steady_clock;
    const std::function<void()> nothing = [] {};
    const ReaderBounds bounds = ReaderMemoryLimits(path);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return ImportFile(path, name, file, nothing);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return ImportFile(path, name, file, nothing);
    }
    if (pid == 0) {
        close(fds[0]);
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the program
        if (getppid() != parent) _exit(2);
        for (const auto& [resource, limit] :
             {std::pair{RLIMIT_AS, bounds.AddressSpace}, std::pair{RLIMIT_DATA, bounds.Data}}) {
            if (limit == RLIM_INFINITY) continue;
            const rlimit bound{limit, limit};
            setrlimit(resource, &bound);
        }
        // mdbtools' warnings and dumps of a damaged file would cut into the
        // console's progress line; what matters comes through the pipe.
        const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (quiet >= 0) {
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
        }
        auto last = Clock::now();
        const std::function<void()> alive = [&] {
            const auto now = Clock::now();
            if (now - last < std::chrono::seconds(1)) return;
            last = now;
            WriteAll(fds[1], ".");
        };
        int code = 0;
        try {
            ImportFile(path, name, file, alive);
        } catch (const EngineError& e) {
            WriteAll(fds[1], "!" + std::to_string(e.Number()) + "\n" + e.Description());
            code = 1;
        } catch (...) {
            code = 2;
        }
        _exit(code);
    }
    close(fds[1]);
    std::string report;
    bool reporting = false;
    bool silent = false;
    auto last = Clock::now();
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, 1000);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0) {
            char buf[4096];
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i) {
                if (reporting)
                    report += buf[i];
                else if (buf[i] == '!')
                    reporting = true;
            }
            last = Clock::now();
        } else if (Clock::now() - last > kSilenceLimit) {
            silent = true;
            kill(pid, SIGKILL);
            break;
        }
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!silent && WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    const size_t line = report.find('\n');
    if (!silent && WIFEXITED(status) && WEXITSTATUS(status) == 1 && line != std::string::npos)
        Raise(static_cast<int32_t>(std::strtol(report.c_str(), nullptr, 10)),
              report.substr(line + 1));
    Raise(kNotADatabase, "Cannot open database '" + name +
                             "'. It may not be a database that your application recognizes, or "
                             "the file may be corrupt. (The Jet file reader " +
                             (silent ? "stopped making progress on it.)" : "stopped on it.)"));
}

// Imports are named after the process that made them; those of a process
// that is gone (killed during its run) are removed by the next import.
void RemoveOrphanedImports(const fs::path& temporary) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(temporary, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("su-jet-", 0) != 0) continue;
        const long pid = std::strtol(name.c_str() + 7, nullptr, 10);
        if (pid <= 0 || (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH))
            fs::remove_all(entry.path(), ec);
    }
}

std::shared_ptr<Import> BuildImport(const std::string& path, const std::string& name) {
    const fs::path temporary = fs::temp_directory_path();
    RemoveOrphanedImports(temporary);
    auto import = std::make_shared<Import>();
    std::string folder = (temporary / ("su-jet-" + std::to_string(getpid()) + "-XXXXXX")).string();
    if (!mkdtemp(folder.data()))
        Raise(3043, "Cannot open database '" + name + "': no temporary folder for reading it.");
    import->Folder = folder;
    import->File = folder + "/import.mdb";
    ImportIsolated(path, name, import->File);
    // Nothing writes the import again; its readers may not either.
    chmod(import->File.c_str(), S_IRUSR);
    return import;
}

// The last imports made or used stay after their databases close, for as
// long as their files do not change: the update run closes and opens the
// template again after every table, and each open would read it anew. They
// are removed when the program ends (or by the next program, when it was
// killed).
std::vector<std::shared_ptr<Import>>& RecentImports() {
    static std::vector<std::shared_ptr<Import>> recent;
    return recent;
}
constexpr size_t kRecentImports = 2;

std::shared_ptr<Import> SharedImport(const std::string& path, const std::string& name) {
    auto& recent = RecentImports();
    recent.erase(std::remove_if(recent.begin(), recent.end(),
                                [](const auto& i) { return IdentityOf(i->Source) != i->Identity; }),
                 recent.end());
    auto& live = LiveImports();
    for (auto it = live.begin(); it != live.end();)
        it = it->second.expired() ? live.erase(it) : std::next(it);
    const std::string identity = IdentityOf(path);
    std::shared_ptr<Import> import;
    if (auto it = live.find(identity); !identity.empty() && it != live.end())
        import = it->second.lock();
    if (!import) {
        import = BuildImport(path, name);
        import->Source = path;
        import->Identity = identity;
        // A file changed while it was read is read again by the next open.
        if (identity.empty() || IdentityOf(path) != identity) return import;
        live[identity] = import;
    }
    recent.erase(std::remove(recent.begin(), recent.end(), import), recent.end());
    recent.insert(recent.begin(), import);
    if (recent.size() > kRecentImports) recent.resize(kRecentImports);
    return import;
}

}  // namespace

std::string JetFileVersion(const std::string& path) {
    // Only a regular file is read: opening a FIFO would wait for a writer.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    std::ifstream in(path, std::ios::binary);
    unsigned char header[24] = {};
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return {};
    if (header[0] != 0 || header[1] != 1 || header[2] != 0 || header[3] != 0) return {};
    const std::string signature(reinterpret_cast<const char*>(header + 4), 16);
    const bool jet = signature == std::string("Standard Jet DB\0", 16);
    const bool ace = signature == std::string("Standard ACE DB\0", 16);
    if (!jet && !ace) return {};
    switch (header[20]) {
        case 0:
            return "3.0";
        case 1:
            return "4.0";
        case 2:
            return "12.0";
        case 3:
            return "14.0";
        case 4:
            return "15.0";
        case 5:
            return "16.0";
        case 6:
            return "17.0";
        default:
            return ace ? "12.0" : "4.0";
    }
}

bool IsLegacyJetFile(const std::string& name) {
    try {
        const std::string path = ResolvePath(name);
        // A database this process has open is the engine's own; reading its
        // header here would drop SQLite's locks on it when the file closes.
        if (detail::FindOpenConnection(path)) return false;
        return PathIsFile(path) && !JetFileVersion(path).empty();
    } catch (const EngineError&) {
        return false;
    }
}

uint16_t JetHeaderCodePage(std::string_view header) {
    // The header from offset 0x18 is scrambled with RC4 under a key every
    // Jet file shares: 126 bytes in Jet 3, 128 in later formats.
    constexpr size_t kStart = 0x18;
    constexpr size_t kCodePage = 0x3c;
    if (header.size() < kCodePage + 2 || header.size() <= 0x14) return 0;
    const size_t length = header[0x14] == 0 ? 126 : 128;
    const unsigned char key[4] = {0xc7, 0xda, 0x39, 0x6b};
    unsigned char box[256];
    for (int i = 0; i < 256; ++i) box[i] = static_cast<unsigned char>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + box[i] + key[i % 4]) & 0xff;
        std::swap(box[i], box[j]);
    }
    unsigned char plain[2] = {};
    for (size_t n = 0, i = 0, j = 0; n < length && kStart + n < kCodePage + 2; ++n) {
        i = (i + 1) & 0xff;
        j = (j + box[i]) & 0xff;
        std::swap(box[i], box[j]);
        const auto stream = box[(box[i] + box[j]) & 0xff];
        if (kStart + n >= kCodePage)
            plain[kStart + n - kCodePage] =
                static_cast<unsigned char>(static_cast<unsigned char>(header[kStart + n]) ^ stream);
    }
    return static_cast<uint16_t>(plain[0] | (plain[1] << 8));
}

std::string Jet3Charset(uint16_t headerCodePage) {
    const char* value = std::getenv("SU_JET3_CHARSET");
    std::string charset = value ? Trim(value) : std::string();
    if (!charset.empty()) return charset;
    return headerCodePage ? "CP" + std::to_string(headerCodePage) : "CP1251";
}

Database OpenJetDatabase(const std::string& name, const std::string& path, bool exclusive,
                         bool readOnly) {
    const std::string version = JetFileVersion(path);
    // The file is held as any database is, so that other users see it in use.
    DatabaseLock lock = DatabaseLock::Acquire(path, exclusive, readOnly);
    std::shared_ptr<Import> import = SharedImport(path, name);
    auto conn = std::make_shared<Connection>();
    conn->Name = name;
    conn->Path = import->File;
    conn->ReadOnly = true;
    conn->Exclusive = exclusive;
    conn->Lock = std::move(lock);
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(import->File.c_str(), &raw,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_EXRESCODE, nullptr);
    conn->handle.reset(raw);
    if (rc != SQLITE_OK) sql::RaiseSqlite(raw, rc);
    detail::ConfigureConnection(conn->Db());
    conn->LegacyVersion = version;
    conn->ReadOnlyDescription = "Cannot update. '" + name + "' is a database file of Jet " +
                                version + ", a format that the engine can only read.";
    conn->LegacyImport = import;
    conn->Open = true;
    conn->NoteSchema();
    detail::RegisterConnection(conn);
    auto impl = std::make_shared<detail::DatabaseImpl>();
    impl->conn = conn;
    return Database(impl);
}

}  // namespace su::db::mdb
