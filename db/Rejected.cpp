#include "db/Rejected.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "db/FileLock.h"
#include "db/Internal.h"
#include "db/RejectedOriginals.h"
#include "util/RunSettings.h"
#include "util/Utilities.h"

namespace su::db {
namespace {

constexpr const char* kSchema = "su_rejected";
constexpr const char* kTrigger = "su_keep_rejected";

struct Column {
    std::string Name;
    int16_t Type;
    int32_t Size;
};

// The rejected-records database, open and exclusive, with the table of
// `table` made or widened for its fields. A new file stores its texts as the
// working file does (`encoding`).
Database PrepareTable(const std::string& rejectsFile, const std::string& table,
                      const std::vector<Column>& columns, const std::string& runTimeName,
                      const std::string& reasonName, const std::string& encoding) {
    const auto unusable = [&](const std::string& what) {
        Raise(kRejectsUnusable, "Файл отклоненных записей " + rejectsFile + " " + what +
                                    ": удаляемые записи некуда сохранить.");
    };
    // Never written through a link, nor into a folder or a special file.
    std::string path;
    try {
        path = ResolvePath(rejectsFile);
    } catch (const EngineError& e) {
        unusable("недоступен (" + e.Description() + ")");
    }
    struct stat st {};
    const bool present = lstat(path.c_str(), &st) == 0;
    if (present && S_ISLNK(st.st_mode)) unusable("является ссылкой");
    if (present && S_ISDIR(st.st_mode)) unusable("является папкой");
    if (present && !S_ISREG(st.st_mode)) unusable("не является обычным файлом");
    // An empty file holds no records yet: it is what `sqlite3 KRX.REJ` leaves
    // where there was none, and the engine refuses to open it (3049).
    if (present && st.st_size == 0) DeleteFile(rejectsFile);
    const bool existing = present && st.st_size > 0;
    // Records kept safe from change (write-protected, or another user's).
    if (existing && access(path.c_str(), W_OK) != 0) unusable("доступен только для чтения");
    Database rejects;
    try {
        if (existing) {
            // A program showing the records of an earlier run reads the file:
            // its read is waited out as the working file's are.
            WaitForReaders(path, std::chrono::steady_clock::now() +
                                     std::chrono::milliseconds(kReadersMilliseconds));
            rejects = DBEngine::OpenDatabase(rejectsFile, true, false);
        } else {
            rejects = DBEngine::CreateDatabase(rejectsFile, dbLangGeneral, 0, encoding);
            // The deleted records are the working file's users' to restore.
            ShareLike(path, Settings().WorkName);
        }
        // A damaged file may open and fail at its first read.
        (void)rejects.TableDefs().Count();
    } catch (const EngineError& e) {
        if (e.Number() == kAbort) throw;
        unusable("не удается открыть (" + e.Description() + ")");
    }
    // Another program's database under the name is not this program's to
    // change: one it made has the engine's tables (or holds nothing at all).
    if (existing && !rejects.Impl()->conn->HasMetadata) {
        sql::Statement objects(rejects.Impl()->conn->Db(), "SELECT count(*) FROM sqlite_schema");
        if (objects.Step() && objects.Int(0) > 0) {
            rejects.Close();
            unusable(
                "создан другой программой (в нем нет служебных таблиц) и оставлен без изменений");
        }
    }
    TableDefs tables = rejects.TableDefs();
    TableDef kept;
    bool exists = false;
    for (int i = 0; i < tables.Count(); ++i)
        if (detail::SameName(tables[i].Name(), table)) {
            kept = tables[i];
            exists = true;
        }
    if (!exists) kept = rejects.CreateTableDef(table);
    std::vector<Column> wanted = columns;
    wanted.push_back({runTimeName, dbText, 19});
    wanted.push_back({reasonName, dbText, 255});
    for (const Column& c : wanted) {
        bool present = false;
        if (exists) {
            const Fields have = kept.Fields();
            for (int i = 0; i < have.Count() && !present; ++i)
                present = detail::SameName(have[i].Name(), c.Name);
        }
        if (present) {
            // A table an earlier run made: it must take empty texts too.
            Field f = kept.Fields()[c.Name];
            if (detail::IsTextType(f.Type()) && !f.AllowZeroLength()) f.SetAllowZeroLength(true);
            continue;
        }
        // No rule of the engine may refuse a copy: a source without the
        // engine's rules holds empty texts and texts longer than their
        // declared size, and the two added fields make the record larger.
        // So texts and bytes are kept without a size, empty texts allowed.
        const int16_t type = c.Type == dbText     ? int16_t{dbMemo}
                             : c.Type == dbBinary ? int16_t{dbLongBinary}
                                                  : c.Type;
        Field f = kept.CreateField(c.Name, type);
        if (detail::IsTextType(type)) f.SetAllowZeroLength(true);
        kept.Fields().Append(f);
    }
    if (!exists) rejects.TableDefs().Append(kept);
    return rejects;
}

constexpr const char* kRows = "su_kept_rows";

// The name of one of the file's own fields beside a table's: a table may
// have a field named so itself (a return's Reason), which then keeps its name.
std::string OwnFieldName(const std::string& wanted, const std::vector<Column>& columns) {
    const auto taken = [&](const std::string& name) {
        return std::any_of(columns.begin(), columns.end(),
                           [&](const Column& c) { return detail::SameName(c.Name, name); });
    };
    std::string name = wanted;
    for (int n = 1; taken(name); ++n) name = wanted + "_" + std::to_string(n);
    return name;
}

}  // namespace

namespace detail {
namespace {

// Whether the value a record gets is what it held: the same value, or a
// number or date whose stored text it was (a text '12' read as 12). Any
// other change is noted; noting one too many costs only its row.
bool KeepsValue(const Variant& read, const Variant& kept) {
    using K = Variant::Kind;
    if (read == kept) return true;
    const K r = read.GetKind(), k = kept.GetKind();
    if (r == K::Text && k == K::Integer) return read.AsText() == std::to_string(kept.AsInteger());
    if (r == K::Integer && k == K::Text) return kept.AsText() == std::to_string(read.AsInteger());
    if (r == K::Text && k == K::Date) return read.AsText() == FormatIsoDate(kept.AsDate());
    return false;
}

}  // namespace

OriginalValues::OriginalValues(sqlite3* db, const std::string& table, const std::string& column) {
    sql::Exec(db, "CREATE TEMP TABLE IF NOT EXISTS " + std::string(kOriginalSets) +
                      " (id INTEGER PRIMARY KEY, tbl TEXT, col TEXT, UNIQUE (tbl, col)); CREATE "
                      "TEMP TABLE IF NOT EXISTS " +
                      kOriginals +
                      " (id INTEGER, rid INTEGER, value, PRIMARY KEY (id, rid)) "
                      "WITHOUT ROWID");
    sql::Statement set(db, "INSERT INTO temp." + std::string(kOriginalSets) +
                               " (tbl, col) VALUES (?1, ?2) ON CONFLICT DO UPDATE SET tbl = tbl "
                               "RETURNING id");
    set.Bind(1, table).Bind(2, column);
    if (set.Step()) set_ = set.Int(0);
    set.Reset();
    // The first note of a record is what it held before the run.
    insert_ = sql::Statement(
        db, "INSERT OR IGNORE INTO temp." + std::string(kOriginals) + " VALUES (?1, ?2, ?3)");
}

void OriginalValues::Note(int64_t rowid, sqlite3_value* original, const Variant& read,
                          const Variant& kept) noexcept {
    try {
        if (KeepsValue(read, kept)) return;
        insert_.Bind(1, set_).Bind(2, rowid);
        sqlite3_bind_value(insert_.Get(), 3, original);
        insert_.Run();
    } catch (...) {  // NOLINT(bugprone-empty-catch): the record keeps what it has then
        sqlite3_reset(insert_.Get());
    }
}

std::vector<std::pair<std::string, int64_t>> NotedColumns(sqlite3* db, const std::string& table) {
    std::vector<std::pair<std::string, int64_t>> found;
    {
        sql::Statement present(db, "SELECT 1 FROM temp.sqlite_schema WHERE name = ?1");
        present.Bind(1, kOriginals);
        if (!present.Step()) return found;
    }
    sql::Statement noted(db, "SELECT s.col, s.id FROM temp." + std::string(kOriginalSets) +
                                 " AS s WHERE s.tbl = ?1 AND EXISTS (SELECT 1 FROM temp." +
                                 kOriginals + " AS v WHERE v.id = s.id)");
    noted.Bind(1, table);
    while (noted.Step()) found.emplace_back(noted.Text(0), noted.Int(1));
    return found;
}

std::string OriginalOf(int64_t set, const std::string& column) {
    // A note never holds an empty value: an empty value has nothing to carry.
    return "coalesce((SELECT value FROM temp." + std::string(kOriginals) +
           " WHERE id = " + std::to_string(set) + " AND rid = OLD.rowid), OLD." + sql::Id(column) +
           ")";
}

}  // namespace detail

KeptDeletions::KeptDeletions(const TableDef& source, const std::string& rejectsFile,
                             const std::string& runTime, const std::string& reason) {
    if (rejectsFile.empty() || source.IsNothing()) return;
    std::vector<Column> columns;
    const Fields fields = source.Fields();
    columns.reserve(static_cast<size_t>(fields.Count()));
    for (int i = 0; i < fields.Count(); ++i)
        columns.push_back({fields[i].Name(), fields[i].Type(), fields[i].Size()});
    const std::string runTimeName = OwnFieldName(kRejectedRunTime, columns);
    const std::string reasonName = OwnFieldName(kRejectedReason, columns);
    table_ = source.Name();
    detail::Connection& conn = *source.Impl()->conn;
    conn.CheckOpen();
    sqlite3* db = conn.Db();
    try {
        rejects_ = PrepareTable(rejectsFile, table_, columns, runTimeName, reasonName,
                                sql::TextEncoding(db));
    } catch (const EngineError& e) {
        if (e.Number() == kAbort || e.Number() == kRejectsUnusable) throw;
        Raise(kRejectsUnusable, "Файл отклоненных записей " + rejectsFile +
                                    " не удается использовать (" + e.Description() +
                                    "): удаляемые записи некуда сохранить.");
    }

    source_ = source;
    conn.Quiesce();
    // SQLite attaches no file whose texts are stored otherwise (a file made
    // before the working file was, or by an earlier version): the records
    // then go through the file's own connection.
    const bool attachable = sql::TextEncoding(rejects_.Impl()->conn->Db()) == sql::TextEncoding(db);
    if (attachable) {
        rejects_.Close();
        rejects_ = Database();
        sql::Statement attach(db, "ATTACH DATABASE ?1 AS " + std::string(kSchema));
        attach.Bind(1, ResolvePath(rejectsFile)).Run();
    } else {
        // The deletion's transaction must not hold these rows back: were
        // they committed after it, a kill between would keep them nowhere.
        rejects_.Impl()->conn->OwnCommits = true;
    }
    active_ = true;
    try {
        // What the run's field changes made of a record's values is not
        // kept: its values from before them are, where they were noted.
        std::vector<std::pair<std::string, int64_t>> noted;
        if (!source.Impl()->WithoutRowid) noted = detail::NotedColumns(db, table_);
        std::string names;
        std::string values;
        std::string parameters;
        for (const Column& c : columns) {
            names += (names.empty() ? "" : ", ") + sql::Id(c.Name);
            parameters += (parameters.empty() ? "?" : ", ?");
            const auto original = std::find_if(noted.begin(), noted.end(),
                                               [&](const auto& n) { return n.first == c.Name; });
            values += (values.empty() ? "" : ", ") +
                      (original != noted.end() ? detail::OriginalOf(original->second, c.Name)
                                               : "OLD." + sql::Id(c.Name));
        }
        // A trigger may write only to a table of its own search path, so the
        // copies wait in a temporary table until Keep() moves them.
        sql::Exec(db, "DROP TRIGGER IF EXISTS temp." + std::string(kTrigger) +
                          "; DROP TABLE IF EXISTS temp." + kRows + "; CREATE TEMP TABLE " + kRows +
                          " (" + names + "); CREATE TEMP TRIGGER " + kTrigger +
                          " BEFORE DELETE ON main." + sql::Id(table_) + " BEGIN INSERT INTO " +
                          kRows + " VALUES (" + values + "); END");
        const std::string added = ", " + sql::Id(runTimeName) + ", " + sql::Id(reasonName) + ")";
        const std::string stamp = ", " + sql::Str(runTime) + ", " + sql::Str(reason);
        if (attachable)
            moveStatement_ = "INSERT INTO " + std::string(kSchema) + "." + sql::Id(table_) + " (" +
                             names + added + " SELECT " + names + stamp + " FROM temp." + kRows +
                             "; DELETE FROM temp." + kRows;
        else
            moveStatement_ = "INSERT INTO main." + sql::Id(table_) + " (" + names + added +
                             " VALUES (" + parameters + stamp + ")";
    } catch (...) {
        Release();
        throw;
    }
}

KeptDeletions::~KeptDeletions() {
    Release();
}

void KeptDeletions::Release() noexcept {
    if (!active_) return;
    active_ = false;
    const auto& conn = source_.Impl()->conn;
    if (!conn || !conn->Open) return;
    sqlite3* db = conn->Db();
    // Best effort: a connection that cannot let go of them now drops both when it closes.
    sqlite3_exec(db,
                 ("DROP TRIGGER IF EXISTS temp." + std::string(kTrigger) +
                  "; DROP TABLE IF EXISTS temp." + kRows)
                     .c_str(),
                 nullptr, nullptr, nullptr);
    if (rejects_.IsNothing())
        sqlite3_exec(db, ("DETACH DATABASE " + std::string(kSchema)).c_str(), nullptr, nullptr,
                     nullptr);
    rejects_ = Database();
}

int64_t KeptDeletions::Keep() {
    if (!active_) return 0;
    sqlite3* db = source_.Impl()->conn->Db();
    int64_t count = 0;
    {
        sql::Statement rows(db, "SELECT count(*) FROM temp." + std::string(kRows));
        if (rows.Step()) count = rows.Int(0);
    }
    if (count > 0 && rejects_.IsNothing()) {
        const int64_t before = sqlite3_total_changes64(db);
        sql::Exec(db, moveStatement_);
        source_.Impl()->conn->ChangedElsewhere(before);
    } else if (count > 0) {
        // Committed there before the deletion is here: a deletion undone
        // after it leaves a record in both files, never in neither.
        sqlite3* to = rejects_.Impl()->conn->Db();
        sql::Statement rows(db, "SELECT * FROM temp." + std::string(kRows));
        sql::Statement insert(to, moveStatement_);
        sql::Savepoint all(to, "su_kept");
        while (rows.Step()) {
            for (int i = 0; i < rows.Columns(); ++i)
                sqlite3_bind_value(insert.Get(), i + 1, sqlite3_column_value(rows.Get(), i));
            insert.Run();
        }
        all.Release();
        sql::Exec(db, "DELETE FROM temp." + std::string(kRows));
    }
    return count;
}

namespace {

// A transfer into a new database leaves the file's relations out; until the
// template's are made, a record one of them protected is kept all the same:
// its deletion fails as under the relation.
void GuardFormerReferences(detail::Connection& conn, const std::string& name,
                           std::vector<std::string>& triggers) {
    const auto hasColumn = [&](const std::string& table, const std::string& column) {
        sql::Statement st(conn.Db(),
                          "SELECT 1 FROM pragma_table_info(?1, 'main') WHERE name = ?2 COLLATE "
                          "NOCASE");
        st.Bind(1, table);
        st.Bind(2, column);
        return st.Step();
    };
    for (const FormerReference& r : Settings().FormerReferences) {
        if (!detail::SameName(r.Table, name) || detail::SameName(r.ForeignTable, name) ||
            r.Fields.empty())
            continue;
        std::string match;
        bool present = true;
        for (const auto& [key, foreign] : r.Fields) {
            present = present && hasColumn(name, key) && hasColumn(r.ForeignTable, foreign);
            if (!match.empty()) match += " AND ";
            match += "f." + sql::Id(foreign) + " = old." + sql::Id(key);
        }
        if (!present) continue;
        const std::string trigger = "su_stays_" + std::to_string(triggers.size());
        sql::Exec(conn.Db(),
                  "DROP TRIGGER IF EXISTS temp." + trigger + "; CREATE TEMP TRIGGER " + trigger +
                      " BEFORE DELETE ON main." + sql::Id(name) +
                      " WHEN EXISTS (SELECT 1 FROM main." + sql::Id(r.ForeignTable) +
                      " AS f WHERE " + match + ") BEGIN SELECT RAISE(ABORT, " +
                      sql::Str("SU3200 The record cannot be deleted or changed because table '" +
                               r.ForeignTable + "' includes related records.") +
                      "); END");
        triggers.push_back(trigger);
    }
}

}  // namespace

DeletionStaysInTable::DeletionStaysInTable(const TableDef& table) {
    if (table.IsNothing()) return;
    detail::Connection& conn = *table.Impl()->conn;
    conn.CheckOpen();
    const std::string name = table.Name();
    std::vector<std::string> related;
    for (const auto& r : conn.RelationList()) {
        if (r->Deleted || (r->Attributes & dbRelationDontEnforce) ||
            !detail::SameName(r->Table, name) || detail::SameName(r->ForeignTable, name))
            continue;
        if (std::none_of(related.begin(), related.end(), [&](const std::string& t) {
                return detail::SameName(t, r->ForeignTable);
            }))
            related.push_back(r->ForeignTable);
    }
    // The file's own triggers on the table fire on the deletion: a cascade
    // they write into another table (records deleted or changed there) would
    // go unkept, so it fails as under a relation. A log they add to loses
    // nothing; virtual tables (a full-text index the trigger keeps in step)
    // and their shadow tables take the write as before.
    if (!detail::UserTriggers(conn, name).empty()) {
        sql::Statement st(conn.Db(),
                          "SELECT name FROM pragma_table_list WHERE schema = 'main' AND type = "
                          "'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND name NOT LIKE "
                          "'MSys%'");
        while (st.Step()) {
            std::string other = st.Text(0);
            if (!detail::SameName(other, name) &&
                std::none_of(related.begin(), related.end(),
                             [&](const std::string& t) { return detail::SameName(t, other); }))
                related.push_back(std::move(other));
        }
    }
    table_ = table;
    try {
        GuardFormerReferences(conn, name, triggers_);
        for (const std::string& foreign : related) {
            const std::string raise =
                " BEGIN SELECT RAISE(ABORT, " +
                sql::Str("SU3200 The record cannot be deleted or changed because table '" +
                         foreign + "' includes related records.") +
                "); END";
            // Before an update too: a relation of SQLite's own may set the
            // related records' key to Null instead of deleting them.
            for (const char* event : {" BEFORE DELETE ON main.", " BEFORE UPDATE ON main."}) {
                const std::string trigger = "su_stays_" + std::to_string(triggers_.size());
                sql::Exec(conn.Db(), "DROP TRIGGER IF EXISTS temp." + trigger +
                                         "; CREATE TEMP TRIGGER " + trigger + event +
                                         sql::Id(foreign) + raise);
                triggers_.push_back(trigger);
            }
        }
    } catch (...) {
        Release();
        throw;
    }
}

DeletionStaysInTable::~DeletionStaysInTable() {
    Release();
}

void DeletionStaysInTable::Release() noexcept {
    if (triggers_.empty()) return;
    const auto& conn = table_.Impl()->conn;
    if (conn && conn->Open) {
        std::string drop;
        for (const std::string& trigger : triggers_)
            drop += "DROP TRIGGER IF EXISTS temp." + trigger + ";";
        // Best effort: a connection that cannot drop them now drops them when it closes.
        sqlite3_exec(conn->Db(), drop.c_str(), nullptr, nullptr, nullptr);
    }
    triggers_.clear();
}

}  // namespace su::db
