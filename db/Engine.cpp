// DBEngine and Database: opening, creating, closing, transactions, and the
// database-level collections (TableDefs, Relations, QueryDefs).

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "db/Internal.h"
#include "db/NameSpelling.h"
#include "db/RejectedOriginals.h"
#include "db/SqlText.h"
#include "db/mdb/JetFile.h"
#include "util/Journal.h"
#include "util/Text.h"
#include "util/Utilities.h"

namespace su::db {

using detail::Connection;
using detail::StatementUse;
using sql::Id;

namespace detail {

[[noreturn]] void NotFound() {
    Raise(kNotFoundInCollection);
}

std::shared_ptr<Connection> ConnOf(const std::shared_ptr<DatabaseImpl>& db) {
    if (!db) Raise(kObjectNotSet);
    if (!db->conn) Raise(kObjectInvalid);
    db->conn->CheckOpen();
    return db->conn;
}

// Appends a table definition built in memory (Objects.cpp).
void AppendTable(const std::shared_ptr<Connection>& conn,
                 const std::shared_ptr<TableDefImpl>& table);
void DeleteTable(const std::shared_ptr<Connection>& conn, const std::string& name);
void AppendRelation(const std::shared_ptr<Connection>& conn,
                    const std::shared_ptr<RelationImpl>& relation);
void DeleteRelation(const std::shared_ptr<Connection>& conn, const std::string& name);
void DeleteUnrelated(const std::shared_ptr<Connection>& conn,
                     const std::shared_ptr<RelationImpl>& relation);
void AppendQuery(const std::shared_ptr<Connection>& conn,
                 const std::shared_ptr<QueryDefImpl>& query);
void DeleteQuery(const std::shared_ptr<Connection>& conn, const std::string& name);

namespace {

int g_transLevel = 0;

// How long one try of an open waits for another program's lock.
constexpr int kOpenBusyMilliseconds = 100;

// The database's three collections differ only in the list they show and the
// operations that change it.
template <typename T, auto List, auto Find, auto AppendTo, auto DeleteFrom>
class DatabaseCollection : public Collection<T>::Impl {
  public:
    explicit DatabaseCollection(std::shared_ptr<Connection> c) : c_(std::move(c)) {}
    int16_t Count() override {
        c_->Refresh();
        return static_cast<int16_t>(((*c_).*List)().size());
    }
    T Item(int index) override {
        c_->Refresh();
        auto& list = ((*c_).*List)();
        if (index < 0 || index >= static_cast<int>(list.size())) NotFound();
        return T(list[static_cast<size_t>(index)]);
    }
    T Item(const std::string& name) override {
        c_->Refresh();
        auto found = ((*c_).*Find)(name);
        if (!found) NotFound();
        return T(found);
    }
    void Append(const T& object) override { AppendTo(c_, object.Impl()); }
    void Delete(const std::string& name) override { DeleteFrom(c_, name); }
    void Refresh() override {
        c_->CheckOpen();
        c_->InvalidateAll();
        c_->NoteSchema();
    }

  private:
    std::shared_ptr<Connection> c_;
};

using TableDefsImpl = DatabaseCollection<TableDef, &Connection::TableList, &Connection::FindTable,
                                         &AppendTable, &DeleteTable>;
using RelationsImpl =
    DatabaseCollection<Relation, &Connection::RelationList, &Connection::FindRelation,
                       &AppendRelation, &DeleteRelation>;
using QueryDefsImpl = DatabaseCollection<QueryDef, &Connection::QueryList, &Connection::FindQuery,
                                         &AppendQuery, &DeleteQuery>;

std::string ResolveName(const std::string& name) {
    try {
        return ResolvePath(name);
    } catch (const EngineError&) {
        Raise(kInvalidPath, "'" + name +
                                "' is not a valid path. Make sure that the path name "
                                "is spelled correctly and that you are connected to "
                                "the server on which the file resides.");
    }
}

void RollBackHotJournal(const std::string& path) {
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_EXRESCODE, nullptr);
    sql::ConnectionHandle db(raw);
    if (rc != SQLITE_OK) sql::RaiseSqlite(raw, rc);
    sql::Exec(db.get(), "SELECT count(*) FROM sqlite_schema");
}

[[noreturn]] void RaiseNotADatabase(const std::string& name) {
    Raise(kNotADatabase, "Cannot open database '" + name +
                             "'. It may not be a database that your application "
                             "recognizes, or the file may be corrupt.");
}

// A WAL file SQLite can read only beside a -shm it may create: in a folder
// no one here may write (a template installed on read-only media or in
// another user's folder) with no -wal beside it, nothing can change the
// file, and it is read as it stands. The name then goes as a URI.
std::string ReadableAsItStands(const std::string& path) {
    unsigned char header[20] = {};
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    const bool whole = std::fread(header, 1, sizeof header, f) == sizeof header;
    std::fclose(f);
    if (!whole || header[18] != 2 || header[19] != 2) return {};
    struct stat st {};
    if (lstat((path + "-wal").c_str(), &st) == 0) return {};
    const std::string folder = std::filesystem::path(path).parent_path().string();
    if (access(folder.empty() ? "." : folder.c_str(), W_OK) == 0) return {};
    std::string uri = "file:";
    for (const char c : path) {
        if (c == '%' || c == '?' || c == '#') {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            uri += escaped;
        } else {
            uri += c;
        }
    }
    return uri + "?immutable=1";
}

// Opens the SQLite connection of `conn` and takes the locks an exclusive open
// keeps. False, with nothing left open, when another program holds the file
// at this moment; raises for every other failure.
bool ConnectSqlite(Connection& conn, const std::string& name, const std::string& path,
                   bool exclusive, bool readOnly) {
    sqlite3* raw = nullptr;
    // A link is never written through; read through it is harmless (a template
    // installed elsewhere and linked beside the program).
    // A file this user may not write opens read-only in SQLite whatever is asked.
    const std::string asItStands =
        readOnly || access(path.c_str(), W_OK) != 0 ? ReadableAsItStands(path) : std::string();
    const int flags =
        (readOnly || !asItStands.empty() ? SQLITE_OPEN_READONLY
                                         : SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW) |
        SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_NOMUTEX | (asItStands.empty() ? 0 : SQLITE_OPEN_URI);
    const int rc = sqlite3_open_v2(asItStands.empty() ? path.c_str() : asItStands.c_str(), &raw,
                                   flags, nullptr);
    conn.handle.reset(raw);
    conn.AsItStands = !asItStands.empty();
    if (rc != SQLITE_OK) {
        const int primary = rc & 0xff;
        if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) RaiseNotADatabase(name);
        const EngineError e = sql::MapSqliteError(raw, rc);
        conn.handle.reset();
        if (primary == SQLITE_CANTOPEN || primary == SQLITE_PERM)
            Raise(3051, "The database engine cannot open or write to the file '" + name +
                            "'. It is already opened exclusively by another user, or you need "
                            "permission to view and write its data.");
        throw e;
    }
    try {
        detail::ConfigureConnection(conn.Db());
        sqlite3_busy_timeout(conn.Db(), kOpenBusyMilliseconds);
        if (exclusive) sql::Exec(conn.Db(), "PRAGMA locking_mode=EXCLUSIVE");
        // Reading the schema proves the file is a database.
        try {
            sql::Exec(conn.Db(), "SELECT count(*) FROM sqlite_schema");
        } catch (const EngineError& e) {
            if (!readOnly || (e.SqliteCode() & 0xff) != SQLITE_READONLY) throw;
            // A journal left by a process that died must be rolled back
            // before anyone can read; a read-only connection cannot do that.
            RollBackHotJournal(path);
            sql::Exec(conn.Db(), "SELECT count(*) FROM sqlite_schema");
        }
        if (exclusive && !readOnly) sql::Exec(conn.Db(), "BEGIN EXCLUSIVE; COMMIT;");
        detail::ConfigureBusyTimeout(conn.Db());
    } catch (const EngineError& e) {
        conn.handle.reset();
        if (e.Number() == kNotADatabase || e.Number() == kCannotReadStructure)
            RaiseNotADatabase(name);
        const int primary = e.SqliteCode() & 0xff;
        if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return false;
        throw;
    }
    return true;
}

std::shared_ptr<Connection> OpenConnection(const std::string& name, const std::string& path,
                                           bool exclusive, bool readOnly) {
    auto conn = std::make_shared<Connection>();
    conn->Name = name;
    conn->Path = path;
    conn->ReadOnly = readOnly;
    conn->Exclusive = exclusive;
    conn->Lock = DatabaseLock::Acquire(path, exclusive, readOnly);
    // Another program's commit holds the file for milliseconds: waited out,
    // so only a lock that stays is told. Each try starts afresh, because a
    // connection in exclusive mode keeps the read lock it took, and a writer
    // whose commit waits for that read lock to go would wait for it as long
    // as this connection waited for the writer.
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kMomentaryLockMilliseconds);
    try {
        while (!ConnectSqlite(*conn, name, path, exclusive, readOnly)) {
            if (std::chrono::steady_clock::now() >= until)
                Raise(kDbFileLocked,
                      "Could not use '" + name + "'; file already in use by another program.");
            std::this_thread::sleep_for(std::chrono::milliseconds(kLockPollMilliseconds));
        }
    } catch (...) {
        conn->handle.reset();
        conn->Lock.Release();
        throw;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        conn->FileDevice = static_cast<uint64_t>(st.st_dev);
        conn->FileInode = static_cast<uint64_t>(st.st_ino);
    }
    conn->Open = true;
    conn->NoteSchema();
    detail::RegisterConnection(conn);
    return conn;
}

// Whether the connection holds nothing that a close would end: no
// transaction, no statement outside the engine's cache, no temporary
// object but the notes of what records held before the run (kept for a
// later repair), no attached file.
bool HoldsNothingOfItsOwn(Connection& conn) {
    sqlite3* db = conn.Db();
    if (db == nullptr || conn.TransLevel != 0 || conn.OpDepth != 0 || conn.FieldWorkDepth != 0 ||
        conn.TriggersAside || conn.Deferred != nullptr || !sqlite3_get_autocommit(db))
        return false;
    for (const auto& w : conn.Recordsets)
        if (!w.expired()) return false;
    size_t cached = 0;
    for (const auto& [text, st] : conn.Cache) {
        (void)text;
        if (st && st->Get() != nullptr) ++cached;
    }
    size_t statements = 0;
    for (sqlite3_stmt* st = sqlite3_next_stmt(db, nullptr); st; st = sqlite3_next_stmt(db, st))
        ++statements;
    if (statements != cached) return false;
    sql::Statement own(db,
                       "SELECT (SELECT count(*) FROM temp.sqlite_schema WHERE tbl_name NOT IN (?1, "
                       "?2)) + (SELECT count(*) FROM pragma_database_list WHERE name NOT IN "
                       "('main', 'temp'))");
    own.Bind(1, std::string(kOriginals)).Bind(2, std::string(kOriginalSets));
    return own.Step() && own.Int(0) == 0;
}

// An exclusive connection keeps its journal after a commit, with its header
// zeroed, where a close removes it. Removed here as a close would (no sync:
// nothing in it can be played back), keeping the connection: the file's
// lock goes for a moment, as between a close and an open, and is taken again
// at once. False when the journal stays or another program wrote the file
// meanwhile (a close and an open then show the file as it is).
bool DropOwnJournal(Connection& conn, const std::string& journal) {
    sqlite3* db = conn.Db();
    auto version = [db] {
        sql::Statement v(db, "PRAGMA main.data_version");
        return v.Step() ? v.Int(0) : -1;
    };
    const int64_t before = version();
    sql::Exec(db, "PRAGMA locking_mode=NORMAL; SELECT count(*) FROM main.sqlite_schema");
    struct stat st {};
    const bool gone = lstat(journal.c_str(), &st) != 0;
    sql::Exec(db, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT");
    return gone && version() == before;
}

std::string VersionText(int64_t code) {
    switch (code) {
        case dbVersion10:
            return "1.0";
        case dbVersion11:
            return "1.1";
        case dbVersion20:
            return "2.0";
        case dbVersion30:
            return "3.0";
        default:
            return "4.0";
    }
}

int32_t FormatFromOptions(int32_t options) {
    for (int32_t code : {dbVersion40, dbVersion30, dbVersion20, dbVersion11, dbVersion10})
        if (options & code) return code;
    return dbVersion40;
}

}  // namespace
}  // namespace detail

// ---- DBEngine -----------------------------------------------------------------

Database DBEngine::OpenDatabase(const std::string& name, bool exclusive, bool readOnly,
                                const std::string& connect) {
    (void)connect;
    detail::PrepareSqlite();
    const std::string path = detail::ResolveName(name);
    try {
        CheckDatabaseFile(path);
    } catch (const EngineError& e) {
        // A legacy Jet file is read through an import of it (db/mdb).
        if (e.Number() == kNotADatabase && !mdb::JetFileVersion(path).empty())
            return mdb::OpenJetDatabase(name, path, exclusive, readOnly);
        throw;
    }
    auto impl = std::make_shared<detail::DatabaseImpl>();
    // A file marked read-only opens read-only whatever was asked: its
    // changes then fail with 3027, as the engine treats such a file.
    impl->conn = detail::OpenConnection(name, path, exclusive, readOnly || IsWriteProtected(path));
    return Database(impl);
}

Database DBEngine::ReopenInPlace(const Database& db, const std::string& name) {
    if (db.IsNothing() || !db.Impl()->conn || !db.Impl()->conn->Open) return {};
    const std::shared_ptr<Connection> old = db.Impl()->conn;
    if (!old->Exclusive || old->LegacyImport || detail::g_transLevel != 0) return {};
    std::string path;
    try {
        path = ResolvePath(name);
    } catch (const EngineError&) {
        return {};
    }
    struct stat st {};
    if (path != old->Path || stat(path.c_str(), &st) != 0 ||
        static_cast<uint64_t>(st.st_dev) != old->FileDevice ||
        static_cast<uint64_t>(st.st_ino) != old->FileInode)
        return {};
    if (!old->ReadOnly && IsWriteProtected(path)) return {};
    // No journal stays beside the file, as after a close (a program that ends
    // at once leaves the folder as it was).
    const std::string journalName = path + "-journal";
    struct stat journal {};
    const bool journalled = lstat(journalName.c_str(), &journal) == 0;
    if (journalled && (old->ReadOnly || !S_ISREG(journal.st_mode))) return {};
    try {
        if (!detail::HoldsNothingOfItsOwn(*old)) return {};
        if (journalled && !detail::DropOwnJournal(*old, journalName)) return {};
        // The settings an open makes, in case a failed call left one changed.
        sql::Exec(old->Db(),
                  "PRAGMA foreign_keys=ON; PRAGMA recursive_triggers=ON; PRAGMA "
                  "writable_schema=OFF; PRAGMA ignore_check_constraints=OFF; PRAGMA "
                  "legacy_alter_table=OFF; PRAGMA defer_foreign_keys=OFF");
    } catch (const EngineError&) {
        return {};
    }
    auto conn = std::make_shared<Connection>();
    conn->Name = name;
    conn->Path = old->Path;
    conn->FileDevice = old->FileDevice;
    conn->FileInode = old->FileInode;
    conn->ReadOnly = old->ReadOnly;
    conn->Exclusive = old->Exclusive;
    conn->AsItStands = old->AsItStands;
    old->HandOver(*conn);
    conn->Open = true;
    conn->NoteSchema();
    detail::RegisterConnection(conn);
    auto impl = std::make_shared<detail::DatabaseImpl>();
    impl->conn = std::move(conn);
    return Database(impl);
}

Database DBEngine::CreateDatabase(const std::string& name, const std::string& locale,
                                  int32_t options, const std::string& textEncoding) {
    if (!textEncoding.empty() && textEncoding != "UTF-8" && textEncoding != "UTF-16le" &&
        textEncoding != "UTF-16be")
        Raise(detail::kInvalidArgument, "Invalid argument.");
    namespace fs = std::filesystem;
    detail::PrepareSqlite();
    const std::string path = detail::ResolveName(name);
    const fs::path target(path);
    std::error_code ec;
    if (fs::exists(target, ec)) Raise(kDatabaseExists);
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    if (!fs::is_directory(folder, ec)) Raise(kInvalidPath, "'" + name + "' is not a valid path.");
    // Built under a temporary name and moved into place whole, so that a
    // crash never leaves a half-made database under the user's name.
    // The temporary is marked as a copy under way while it is made, so a
    // killed creation's leftover is told from a live one and removed.
    RemoveLeftoverCopies(path);
    std::string temporary = (folder / ("." + target.filename().string() + ".new-XXXXXX")).string();
    const int fd = mkstemp(temporary.data());
    if (fd < 0) Raise(3051, "The database engine cannot create the file '" + name + "'.");
    MarkCopyInProgress(fd);
    struct Cleanup {
        std::string file;
        int mark;
        // Only once SQLite has closed the file: closing another descriptor of
        // it would drop SQLite's locks.
        void CloseMark() {
            if (mark >= 0) close(mark);
            mark = -1;
        }
        ~Cleanup() {
            CloseMark();
            if (!file.empty()) {
                std::remove(file.c_str());
                std::remove((file + "-journal").c_str());
            }
        }
    } cleanup{temporary, fd};
    {
        sqlite3* raw = nullptr;
        const int rc = sqlite3_open_v2(temporary.c_str(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_EXRESCODE, nullptr);
        sql::ConnectionHandle db(raw);
        if (rc != SQLITE_OK) sql::RaiseSqlite(raw, rc);
        detail::ConfigureConnection(db.get());
        // Before the first table, or SQLite keeps its UTF-8.
        if (!textEncoding.empty())
            sql::Exec(db.get(), "PRAGMA encoding = " + sql::Str(textEncoding));
        sql::Exec(db.get(), "BEGIN");
        auto conn = std::make_shared<Connection>();
        conn->handle.reset(db.release());
        conn->Open = true;
        conn->EnsureMetadata();
        sql::Statement st(
            conn->Db(), "INSERT OR REPLACE INTO MSysDatabase VALUES('Format', ?1), ('Locale', ?2)");
        st.Bind(1, static_cast<int64_t>(detail::FormatFromOptions(options))).Bind(2, locale).Run();
        sql::Exec(conn->Db(), "COMMIT");
        conn->Close();
    }
    // The temporary's own mode is mkstemp's 0600: the database gets an
    // ordinary new file's.
    (void)fchmod(fd, static_cast<mode_t>(NewFileMode()));
    // Link and unlink: fails instead of replacing a file that appeared meanwhile.
    if (link(temporary.c_str(), path.c_str()) != 0) {
        if (errno == EEXIST) Raise(kDatabaseExists);
        Raise(3051, "The database engine cannot create the file '" + name + "'.");
    }
    cleanup.CloseMark();
    return OpenDatabase(name, false, false);
}

void DBEngine::BeginTrans() {
    const int level = detail::g_transLevel + 1;
    for (auto& c : detail::OpenConnections()) {
        if (c->ReadOnly || c->OwnCommits) continue;
        c->Quiesce();
        sql::Exec(c->Db(), "SAVEPOINT " + Id("su_trans" + std::to_string(level)));
        c->TransLevel = level;
        c->BeginWrites();
    }
    detail::g_transLevel = level;
    journal::TransactionBegins(level);
}

int DBEngine::TransactionLevel() {
    return detail::g_transLevel;
}

void DBEngine::CommitTrans() {
    if (detail::g_transLevel == 0)
        Raise(detail::kCommitWithoutBegin,
              "You tried to commit or roll back a transaction without first beginning a "
              "transaction.");
    const int level = detail::g_transLevel;
    detail::g_transLevel = level - 1;
    // The journal learns whether the work stays, also when a release fails.
    struct Told {
        int level;
        bool committed = false;
        ~Told() { journal::TransactionEnds(level, committed); }
    } told{level};
    bool undone = false;
    for (auto& c : detail::OpenConnections()) {
        if (c->TransLevel != level) continue;
        c->Quiesce();
        c->TransLevel = level - 1;
        c->EndWrites();
        if (sqlite3_get_autocommit(c->Db())) {  // SQLite rolled back after a failure
            c->Checked.reset();
            undone = true;
            continue;
        }
        sql::Exec(c->Db(), "RELEASE " + Id("su_trans" + std::to_string(level)));
        c->NoteSchema();
    }
    told.committed = !undone;
}

void DBEngine::Rollback() {
    if (detail::g_transLevel == 0)
        Raise(detail::kCommitWithoutBegin,
              "You tried to commit or roll back a transaction without first beginning a "
              "transaction.");
    const int level = detail::g_transLevel;
    detail::g_transLevel = level - 1;
    journal::TransactionEnds(level, false);
    for (auto& c : detail::OpenConnections()) {
        if (c->TransLevel != level) continue;
        c->TransLevel = level - 1;
        c->EndWrites();
        try {
            c->Quiesce();  // written, then rolled back with the rest
        } catch (const EngineError&) {
        }
        c->InvalidateAll();
        if (sqlite3_get_autocommit(c->Db())) continue;
        const std::string name = Id("su_trans" + std::to_string(level));
        sql::Exec(c->Db(), "ROLLBACK TO " + name + "; RELEASE " + name);
    }
}

StatementStop::StatementStop(const Database& db, std::function<bool()> stop)
    : stop_(std::move(stop)) {
    if (db.IsNothing() || !db.Impl()->conn || !db.Impl()->conn->Open) return;
    sqlite3* handle = db.Impl()->conn->Db();
    if (handle == nullptr || sqlite3_get_autocommit(handle) == 0) return;
    conn_ = db.Impl()->conn;
    constexpr int kStepsBetweenChecks = 4000;
    sqlite3_progress_handler(handle, kStepsBetweenChecks, &StatementStop::Check, this);
}

StatementStop::~StatementStop() {
    if (conn_ && conn_->Db() != nullptr) sqlite3_progress_handler(conn_->Db(), 0, nullptr, nullptr);
}

int StatementStop::Check(void* self) {
    auto* watch = static_cast<StatementStop*>(self);
    if (watch->stopped_ || !watch->stop_()) return 0;
    watch->stopped_ = true;
    return 1;
}

void LeaveOpenDatabases() noexcept {
    try {
        for (const auto& c : detail::OpenConnections()) {
            sqlite3* db = c->Db();
            if (db == nullptr) continue;
            for (sqlite3_stmt* st = sqlite3_next_stmt(db, nullptr); st != nullptr;
                 st = sqlite3_next_stmt(db, st))
                sqlite3_reset(st);
            if (sqlite3_get_autocommit(db) == 0)
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            c->InvalidateAll();
            // Out of exclusive mode, the read's end deletes the journal that
            // mode kept and lets the file's locks go.
            if (c->Exclusive)
                sqlite3_exec(db, "PRAGMA locking_mode=NORMAL; SELECT count(*) FROM sqlite_schema",
                             nullptr, nullptr, nullptr);
        }
    } catch (...) {
        // What is left is what a crash leaves: SQLite undoes it at the next open.
    }
}

void DBEngine::Idle(int32_t action) {
    (void)action;
    for (auto& c : detail::OpenConnections()) sqlite3_db_release_memory(c->Db());
}

// ---- Database -------------------------------------------------------------------

std::string Database::Name() const {
    return detail::ConnOf(impl_)->Name;
}

std::string Database::Version() const {
    auto c = detail::ConnOf(impl_);
    if (!c->LegacyVersion.empty()) return c->LegacyVersion;
    c->TableList();
    if (c->Meta("MSysDatabase") != 1) return "4.0";
    StatementUse st(c->Cached("SELECT Value FROM MSysDatabase WHERE Property='Format'"));
    if (!st->Step()) return "4.0";
    return detail::VersionText(st->Int(0));
}

std::string Database::TextEncoding() const {
    return sql::TextEncoding(detail::ConnOf(impl_)->Db());
}

TableDefs Database::TableDefs() const {
    return db::TableDefs(std::make_shared<detail::TableDefsImpl>(detail::ConnOf(impl_)));
}

Relations RelationsOf(const TableDef& table) {
    if (!table.Impl() || !table.Impl()->conn) Raise(kObjectInvalid);
    table.Impl()->conn->CheckOpen();
    return db::Relations(std::make_shared<detail::RelationsImpl>(table.Impl()->conn));
}

bool ExecuteAttachesFile(const std::string& jetSql) {
    return detail::AttachesFile(jetSql);
}

Relations Database::Relations() const {
    return db::Relations(std::make_shared<detail::RelationsImpl>(detail::ConnOf(impl_)));
}

QueryDefs Database::QueryDefs() const {
    return db::QueryDefs(std::make_shared<detail::QueryDefsImpl>(detail::ConnOf(impl_)));
}

TableDef Database::CreateTableDef(const std::string& name, int32_t attributes) {
    auto t = std::make_shared<detail::TableDefImpl>();
    t->conn = detail::ConnOf(impl_);
    t->Name = name;
    t->Attributes = attributes;
    t->Loaded = true;
    return TableDef(t);
}

Relation Database::CreateRelation(const std::string& name, const std::string& table,
                                  const std::string& foreignTable, int32_t attributes) {
    auto r = std::make_shared<detail::RelationImpl>();
    r->conn = detail::ConnOf(impl_);
    r->Name = name;
    r->Table = table;
    r->ForeignTable = foreignTable;
    r->Attributes = attributes;
    return Relation(r);
}

QueryDef Database::CreateQueryDef(const std::string& name, const std::string& sql, bool native) {
    auto c = detail::ConnOf(impl_);
    auto q = std::make_shared<detail::QueryDefImpl>();
    q->conn = c;
    q->Name = name;
    q->Sql = sql;
    q->Native = native;
    // A named definition is stored at once; an unnamed one stays temporary.
    if (!name.empty())
        detail::AppendQuery(c, q);
    else if (!native)
        detail::CheckQuerySyntax(*c, sql);
    return QueryDef(q);
}

void Database::Execute(const std::string& sql, int32_t options) {
    detail::ExecuteJet(detail::ConnOf(impl_), sql, options);
}

int32_t Database::RecordsAffected() const {
    return detail::ConnOf(impl_)->RecordsAffected;
}

void Database::DeleteUnrelatedRecords(const Relation& relation) {
    detail::DeleteUnrelated(detail::ConnOf(impl_), relation.Impl());
}

Recordset Database::OpenRecordset(const std::string& source, int32_t type) {
    auto c = detail::ConnOf(impl_);
    c->Refresh();
    if (auto t = c->FindTable(source)) return Recordset(detail::OpenTableRecordset(c, t, type));
    std::string text;
    if (auto q = c->FindQuery(source)) {
        text = detail::ViewSelect(*c, *q);
        if (text.empty())
            Raise(detail::kNotUpdatable, "Cannot open an action query as a recordset.");
    } else {
        text = detail::WithFileSpelling(*c, detail::ToSqlite(source));
    }
    return Recordset(detail::OpenSqlRecordset(c, text));
}

std::vector<std::string> CopyUserTriggers(const Database& source, const Database& target) {
    const auto from = detail::ConnOf(source.Impl());
    const auto to = detail::ConnOf(target.Impl());
    std::vector<std::string> refused;
    for (const auto& [name, text] : detail::UserTriggers(*from))
        if (sqlite3_exec(to->Db(), text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            refused.push_back(name);
    return refused;
}

std::vector<std::string> CopyTableTriggers(const Database& source, const Database& target,
                                           const std::string& table,
                                           std::vector<std::string>& refused) {
    const auto from = detail::ConnOf(source.Impl());
    const auto to = detail::ConnOf(target.Impl());
    to->CheckWritable();
    std::vector<std::string> made;
    for (const auto& [name, text] : detail::UserTriggers(*from, table)) {
        sql::Statement taken(to->Db(), "SELECT 1 FROM sqlite_schema WHERE lower(name)=lower(?1)");
        taken.Bind(1, name);
        if (taken.Step()) continue;
        if (sqlite3_exec(to->Db(), text.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK)
            made.push_back(name);
        else
            refused.push_back(name);
    }
    to->InvalidateAll();
    return made;
}

void Database::Close() {
    if (!impl_) Raise(kObjectNotSet);
    if (!impl_->conn || !impl_->conn->Open) Raise(kObjectInvalid);
    impl_->conn->Close();
}

}  // namespace su::db
