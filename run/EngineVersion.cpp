// The engine format check and the transfer of all data into a new database.

#include <string>
#include <utility>
#include <vector>

#include "db/FileLock.h"
#include "db/ObjectHelpers.h"
#include "db/ServiceUtilities.h"
#include "db/TableForm.h"
#include "db/VirtualTables.h"
#include "run/DatabaseOperations.h"
#include "ui/ErrorHandle.h"
#include "ui/MessageShowing.h"
#include "util/Journal.h"
#include "util/RunSettings.h"
#include "util/Text.h"
#include "util/Utilities.h"

namespace su::run {

namespace {

int32_t FormatCodeOf(const std::string& version) {
    if (version == "1.0") return db::dbVersion10;
    if (version == "1.1") return db::dbVersion11;
    if (version == "2.0" || version == "2.5") return db::dbVersion20;
    if (version == "3.0" || version == "3.5") return db::dbVersion30;
    return db::dbVersion40;
}

// The statement quotes the table in [...] with a "]" doubled and the file in
// "..." with a quote doubled: no name can change what it does.
std::string CopyStatement(const std::string& table, const std::string& newFile) {
    const std::string name = BracketedName(table);
    std::string file;
    for (char c : newFile) file += c == '"' ? std::string("\"\"") : std::string(1, c);
    return "SELECT * INTO " + name + " IN \"" + file + "\" FROM " + name;
}

// Every stored query of the source, in the new database under its name and
// text; those the new database refuses come back by name. A query over
// another query may come before it: each round makes what it can until a
// round makes nothing more.
std::vector<std::string> CopyQueryDefs(const db::Database& source, db::Database& newDb) {
    struct Query {
        std::string Name, Sql;
        bool Native;
    };
    std::vector<Query> left;
    const db::QueryDefs queries = source.QueryDefs();
    const int16_t count = queries.Count();
    for (int16_t i = 0; i < count; ++i) {
        const db::QueryDef q = queries[i];
        left.push_back({q.Name(), q.SQL(), q.Native()});
    }
    for (size_t before = left.size() + 1; !left.empty() && left.size() < before;) {
        before = left.size();
        std::vector<Query> refused;
        for (const Query& q : left) {
            try {
                newDb.CreateQueryDef(q.Name, q.Sql, q.Native);
            } catch (const EngineError& e) {
                if (e.Number() == kAbort) throw;
                refused.push_back(q);
            }
        }
        left = std::move(refused);
    }
    std::vector<std::string> names;
    names.reserve(left.size());
    for (const Query& q : left) names.push_back(q.Name);
    return names;
}

// The file's enforced relations, which the copy of its tables leaves out.
std::vector<FormerReference> FormerReferences(const db::Database& source) {
    std::vector<FormerReference> found;
    StepRunner run(IgnoreErrors);  // a guard only: the template's relations decide
    run.Step([&] {
        const db::Relations relations = source.Relations();
        for (int16_t i = 0; i < relations.Count(); ++i) {
            const db::Relation r = relations[i];
            if (r.Attributes() & db::dbRelationDontEnforce) continue;
            FormerReference ref{r.Table(), r.ForeignTable(), {}};
            const db::Fields fields = r.Fields();
            for (int16_t f = 0; f < fields.Count(); ++f)
                ref.Fields.emplace_back(fields[f].Name(), fields[f].ForeignName());
            found.push_back(std::move(ref));
        }
    });
    return found;
}

}  // namespace

bool CheckEngineVersion(const std::string& workName, const std::string& templateName,
                        int32_t& templateFormat) {
    bool result = false;
    bool checkOn = false;
    std::string iniName;
    std::string section;
    templateFormat = 0;
    StepRunner run(IgnoreErrors);
    run.Step([&] {
        iniName = TarvisIniName();
        section = "PARAMETERS " + UpperCase(GetBaseName(workName));
    });
    run.Step(
        [&] { checkOn = ReadIniString("CheckDBEngineVersion", "0", section, iniName) == "1"; });
    run.Step([&] { templateFormat = GetFormatVersion(templateName); });
    if (!checkOn) return false;
    run.Step([&] { result = GetFormatVersion(workName) < templateFormat; });
    return result;
}

int32_t GetFormatVersion(const std::string& fileName) {
    db::Database database;
    StepRunner run(IgnoreErrors);
    // Only asked, never told: a file that does not open is reported by the
    // run's own open of it, once.
    run.Step([&] { database = db::DBEngine::OpenDatabase(fileName, false, true); });
    if (database.IsNothing()) return 0;
    int32_t code = db::dbVersion40;  // a version that cannot be read counts as a newer one
    run.Step([&] { code = FormatCodeOf(database.Version()); });
    run.Step([&] { db::CloseObject(database); });
    return code;
}

bool TransferPossible(const std::string& workName) {
    db::Database source = db::OpenDatabaseChecked(workName, false, true);
    if (source.IsNothing()) return true;  // the transfer reports what fails
    std::vector<db::VirtualTable> virtuals;
    try {
        virtuals = db::VirtualTables(source);
    } catch (const EngineError&) {
        db::CloseObject(source);
        throw;
    }
    db::CloseObject(source);
    bool possible = true;
    for (const auto& v : virtuals) {
        if (v.Available) continue;
        ui::ShowMessage("Перенос данных в новую базу не выполнен: виртуальная таблица " + v.Name +
                            " использует модуль " + v.Module +
                            ", недоступный программе. База данных оставлена в прежнем виде.",
                        ui::Buttons::OK, ui::Icon::Exclamation);
        Settings().IsComplete = false;
        possible = false;
    }
    return possible;
}

bool TransferToNewDatabase(const std::string& workName, int32_t& format) {
    Settings().FormerReferences.clear();
    const std::string folder = AddBackslash(GetFolderName(workName));
    db::Database source = db::OpenDatabaseChecked(workName, false, false);
    if (source.IsNothing()) return false;
    // Other programs' commits are kept out from the copy to the rename: one
    // falling between them would be lost with the old file.
    db::WriteHold hold;
    try {
        hold = db::WriteHold::Take(ResolvePath(workName));
    } catch (const EngineError&) {
        db::CloseObject(source);
        throw;
    }
    const std::string newName = folder + "~NEW.MDB";
    const std::string newLockName = folder + "~NEW.LDB";
    // A killed transfer's copy goes with its journal, which would otherwise
    // be rolled back into the next copy made under that name.
    for (const std::string& leftover : {newName, newName + "-journal"})
        if (FileExists(leftover)) DeleteFile(leftover);
    if (format == 0) format = GetFormatVersion(workName);
    // In the working file's text encoding: SQLite copies only between files of one.
    db::Database newDb =
        db::DBEngine::CreateDatabase(newName, db::dbLangCyrillic, format, source.TextEncoding());
    if (newDb.IsNothing()) {
        db::CloseObject(source);
        return false;
    }
    const bool result = CopyTablesData(source, newDb);
    if (result) Settings().FormerReferences = FormerReferences(source);
    // An ordinary file's own triggers go with its tables; the copy of a
    // table carries none.
    if (result)
        for (const std::string& name : db::CopyUserTriggers(source, newDb))
            journal::Line("Триггер не перенесен в новую базу: " + name);
    // So do its stored queries: the template brings back only its own, and
    // the user's reports saved in the file would be left in the backup.
    if (result)
        for (const std::string& name : CopyQueryDefs(source, newDb)) {
            journal::Line("Запрос не перенесен в новую базу: " + name);
            Settings().IsComplete = false;
        }
    db::CloseDatabases({source, newDb});
    if (FileExists(newLockName)) DeleteFile(newLockName);
    if (result && FileExists(newName)) {
        // The new file is complete and closed; one rename puts it in the
        // working database's place, so no half-copied file can stand there.
        try {
            db::ReplaceDatabaseFile(ResolvePath(newName), ResolvePath(workName), hold);
        } catch (const EngineError&) {
            // The working file stays as it was (read-only, held): the copy
            // goes, so the folder is left as it was found.
            DeleteFile(newName);
            throw;
        }
        return true;
    }
    return result;
}

bool CopyTablesData(const db::Database& source, const db::Database& newDb) {
    bool goOn = true;
    StepRunner run([&](const EngineError& e) {
        const Resume resume = ui::ResumeAfterAnswer(ui::AskErrorAction(db::InUseToldAsAtOpen(e)));
        if (resume == Resume::Leave) goOn = false;
        return resume;
    });
    int16_t count = 0;
    run.Step([&] { count = source.TableDefs().Count(); });
    for (int16_t i = 0; i < count && !run.Leaving(); ++i) {
        std::string name;
        bool system = false;
        run.Step([&] {
            const db::TableDef table = source.TableDefs()[i];
            name = table.Name();
            // The engine's tables and a Jet file's own (MSys..., and the
            // attachment data of a newer Access under names of their own)
            // carry the system mark. A user's table may be named MSys...
            // too: unmarked, it goes with its records like any other.
            system = !db::IsUserTable(table);
        });
        if (system) continue;
        run.Step([&] {
            // A table whose SQLite form the statement would lose is copied
            // with its own definition.
            if (!db::CopyTableInItsForm(source, newDb, name))
                db::Database(source).Execute(CopyStatement(name, newDb.Name()), db::dbFailOnError);
        });
        run.Step([&] { newDb.TableDefs().Refresh(); });
        // The copy makes a plain table; a hidden one stays hidden.
        run.Step([&] {
            const int32_t hidden = source.TableDefs()[name].Attributes() & db::dbHiddenObject;
            if (hidden && db::ItemExists(name, newDb.TableDefs())) {
                db::TableDef copy = newDb.TableDefs()[name];
                copy.SetAttributes(copy.Attributes() | hidden);
            }
        });
        run.Step([&] {
            if (!db::ItemExists(name, newDb.TableDefs()))
                goOn = ui::ShowMessage("Ошибка при переносе данных из таблицы " + name + "." +
                                           "\r\n" + "Продолжать обработку ?",
                                       ui::Buttons::YesNo, ui::Icon::Question) == ui::kYes;
        });
        if (!goOn) break;
    }
    // Virtual tables last: a full-text index over a table of the file's own
    // is built again from the copied records.
    std::vector<db::VirtualTable> virtuals;
    if (goOn) run.Step([&] { virtuals = db::VirtualTables(source); });
    for (const auto& v : virtuals) {
        if (!goOn || run.Leaving()) break;
        run.Step([&] { db::CopyVirtualTable(source, newDb, v); });
        run.Step([&] { newDb.TableDefs().Refresh(); });
        bool copied = false;
        run.Step([&] {
            for (const auto& made : db::VirtualTables(newDb))
                copied = copied || EqualsNoCase(made.Name, v.Name);
        });
        if (!copied)
            goOn = ui::ShowMessage("Ошибка при переносе данных из таблицы " + v.Name + "." +
                                       "\r\n" + "Продолжать обработку ?",
                                   ui::Buttons::YesNo, ui::Icon::Question) == ui::kYes;
    }
    return goOn;
}

}  // namespace su::run
