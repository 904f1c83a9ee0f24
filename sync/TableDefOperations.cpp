#include "sync/TableDefOperations.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/ObjectHelpers.h"
#include "db/ServiceUtilities.h"
#include "db/SqlText.h"
#include "db/TableForm.h"
#include "db/VirtualTables.h"
#include "sync/CommittedWork.h"
#include "sync/FieldOperations.h"
#include "sync/IndexOperations.h"
#include "sync/QueryDefOperations.h"
#include "sync/RelationOperations.h"
#include "sync/StageRunner.h"
#include "sync/UpdateQueries.h"
#include "ui/ErrorHandle.h"
#include "ui/MessageShowing.h"
#include "util/Journal.h"
#include "util/RunSettings.h"
#include "util/Text.h"

namespace su::sync {
namespace {

constexpr int32_t kTablesIcon = 103;
constexpr const char* kPlaceholderField = "~NEW~";

// The stages' 12-unit range: old relations 1, old tables 1, tables 8,
// relations 1, query definitions 1.
constexpr int16_t kStageUnits = 12;
constexpr int16_t kOldRelationsWeight = 1;
constexpr int16_t kOldTablesWeight = 1;
constexpr int16_t kTablesWeight = 8;
constexpr int16_t kRelationsWeight = 1;
constexpr int16_t kQueryDefsWeight = 1;

// One table's work under the stage's runner. A step that failed may have
// left progress ranges of its own open: they end here, so the stage's
// progress goes on at its own level.
template <typename F>
void TableStep(StepRunner& run, F&& work) {
    const int16_t level = ui::Progress().CurrentLevel;
    if (run.Step(std::forward<F>(work))) return;
    while (ui::Progress().CurrentLevel > level) ui::EndProgressRange();
}

// A new table with all the template's fields in one CREATE TABLE (each
// ADD COLUMN would read SQLite's whole schema again): the columns, their
// metadata and the engine's triggers come out as the field by field way
// makes them. False, with nothing made, where the engine refuses it.
bool MadeWithAllFields(db::Database& working, const db::TableDef& templateTable) {
    StepRunner run(IgnoreErrors);  // the field by field way meets the error again
    return run.Step([&] {
        db::TableDef table =
            working.CreateTableDef(templateTable.Name(), templateTable.Attributes());
        const db::Fields templateFields = templateTable.Fields();
        for (const int16_t i : FieldOrder(templateFields)) {
            const db::Field templateField = templateFields[i];
            db::Field field = table.CreateField(templateField.Name(), templateField.Type(),
                                                static_cast<int16_t>(templateField.Size()));
            CopyFieldDefinition(field, templateField);
            table.Fields().Append(field);
        }
        working.TableDefs().Append(table);
    });
}

// A query of the working file (the user's own view, say) named like a table
// the template brings would keep the table from being made, on every run: it
// moves to a free name while the table is made, and back if it was not.
class QueryMovedAside {
  public:
    QueryMovedAside(const db::Database& working, const db::Database& templateDb, std::string table)
        : working_(working), table_(std::move(table)) {
        if (!db::QueryDefExists(table_, working)) return;
        const auto taken = [&](const std::string& name) {
            return db::TableExists(name, working) || db::QueryDefExists(name, working) ||
                   db::TableExists(name, templateDb) || db::QueryDefExists(name, templateDb);
        };
        std::string aside;
        for (int n = 1; aside.empty() || taken(aside); ++n)
            aside = table_ + "_" + std::to_string(n);
        db::QueryDef query = working.QueryDefs()[table_];
        from_ = query.Name();
        query.SetName(aside);
        to_ = aside;
    }
    // An error that left the making: the query goes back where no table
    // came, and else stays aside (journalled; the error itself is told).
    ~QueryMovedAside() {
        if (to_.empty()) return;
        try {
            if (!db::TableExists(table_, working_))
                working_.QueryDefs()[to_].SetName(from_);
            else
                Journal();
        } catch (...) {  // NOLINT(bugprone-empty-catch): the error that left is the one told
        }
    }
    QueryMovedAside(const QueryMovedAside&) = delete;
    QueryMovedAside& operator=(const QueryMovedAside&) = delete;

    // The table is made: the query keeps its new name and the user is told.
    void Settle() {
        if (to_.empty()) return;
        Journal();
        const std::string from = from_, to = to_;
        to_.clear();
        // What names it by its old name now reads the new table: named here,
        // so that no report changes its figures unseen.
        std::string users;
        for (const std::string& user : NamingIt(from)) {
            users += (users.empty() ? "" : ", ") + user;
            journal::Line("Запрос ссылается на новую таблицу вместо переименованного: " + user +
                          " (" + from + ")");
        }
        ui::ShowMessage("В рабочей базе есть запрос " + from +
                            ", а в новой версии базы так называется таблица. Запрос переименован "
                            "в " +
                            to + ", его текст не изменен; проверьте, что на него ссылается." +
                            (users.empty() ? std::string()
                                           : "\n\nПо имени " + from +
                                                 " теперь читают новую таблицу: " + users + "."),
                        ui::Buttons::OK, ui::Icon::Exclamation);
    }

  private:
    // The other queries and the triggers whose text names `name`.
    std::vector<std::string> NamingIt(const std::string& name) const {
        std::vector<std::string> found;
        StepRunner run(IgnoreErrors);  // the list is a help: the rename stands
        run.Step([&] {
            const db::QueryDefs queries = working_.QueryDefs();
            for (int16_t i = 0; i < queries.Count(); ++i) {
                const db::QueryDef q = queries[i];
                if (!EqualsNoCase(q.Name(), to_) && db::sqltext::NamesName(q.SQL(), name))
                    found.push_back(q.Name());
            }
            for (const std::string& trigger : db::TriggersNaming(working_, name))
                found.push_back(trigger);
        });
        return found;
    }

    void Journal() {
        journal::Line("Запрос переименован: " + from_ + " -> " + to_ +
                      " (так называется новая таблица)");
        Settings().IsComplete = false;
    }

    db::Database working_;
    std::string table_;
    std::string from_;
    std::string to_;
};

void SyncTable(db::Database& working, const db::Database& templateDb,
               const db::TableDef& templateTable, int16_t& changed) {
    const std::string name = templateTable.Name();
    db::TableDef workingTable;
    bool made = false;
    // A table's work is one transaction: one durable commit instead of one
    // per step (fields, checks, validation, each index), paused while a
    // repair runs; a run killed meanwhile leaves none of it (a new table:
    // the next run makes it whole).
    CommittedWork work;
    if (db::TableExists(name, working)) {
        workingTable = working.TableDefs()[name];
        // A table's only field cannot go in stage 1: the placeholder of a
        // table whose creation was cut off, or an old field the template
        // lacks. It goes once the template's fields are in.
        const std::string onlyField =
            workingTable.Fields().Count() == 1 ? workingTable.Fields()[0].Name() : "";
        const int16_t fields =
            SyncFields(workingTable, templateTable, RelationFields(templateDb, name));
        if (fields + AddMissingChecks(workingTable, templateTable, "") > 0) ++changed;
        if (db::FieldExists(kPlaceholderField, workingTable) &&
            !db::FieldExists(kPlaceholderField, templateTable)) {
            workingTable.Fields().Delete(kPlaceholderField);
        } else if (!onlyField.empty() && !db::FieldExists(onlyField, templateTable) &&
                   DeleteOldFields(workingTable, templateTable) > 0) {
            ++changed;
        }
    } else {
        QueryMovedAside aside(working, templateDb, name);
        if (MadeWithAllFields(working, templateTable)) {
            journal::Line("Таблица добавлена: " + name);
            workingTable = working.TableDefs()[name];
            FinishMadeFields(workingTable, templateTable);
            AddMissingChecks(workingTable, templateTable, "");
        } else {
            // Field by field, so that the field SQLite refuses is the one
            // reported, after the others.
            workingTable = working.CreateTableDef(name, templateTable.Attributes());
            workingTable.Fields().Append(
                workingTable.CreateField(kPlaceholderField, db::dbInteger));
            working.TableDefs().Append(workingTable);
            journal::Line("Таблица добавлена: " + name);
            workingTable = working.TableDefs()[name];
            AddTableFields(workingTable, templateTable);
            AddMissingChecks(workingTable, templateTable, "");
            workingTable.Fields().Delete(kPlaceholderField);
        }
        aside.Settle();
        ++changed;
        made = true;
    }
    CopyTableValidation(workingTable, templateTable);
    SyncIndexes(working, workingTable, templateTable, &work);
    // Once its key is there, a new table takes the template's SQLite form
    // (without rowids, STRICT, an INTEGER PRIMARY KEY).
    if (made) db::TakeTableForm(workingTable, templateTable);
    work.Commit();
}

// Both files' virtual tables; false when they could not be read (reported).
bool ReadVirtualTables(StepRunner& run, const db::Database& working, const db::Database& templateDb,
                       std::vector<db::VirtualTable>& have, std::vector<db::VirtualTable>& wanted) {
    return run.Step([&] {
        have = db::VirtualTables(working);
        wanted = db::VirtualTables(templateDb);
    });
}

// The template's virtual tables that the working file lacks are made from
// their own text; one whose module this program lacks is left as it is (or
// not made) and said so: the run is then not complete.
void SyncVirtualTables(const db::Database& working, const db::Database& templateDb) {
    StepRunner run = ObjectRunner();
    std::vector<db::VirtualTable> have;
    std::vector<db::VirtualTable> wanted;
    if (!ReadVirtualTables(run, working, templateDb, have, wanted)) return;
    const auto missingModule = [](const db::VirtualTable& v, const std::string& what) {
        ui::ShowMessage("Виртуальная таблица " + v.Name + " " + what + ": модуль " + v.Module +
                            " недоступен программе.",
                        ui::Buttons::OK, ui::Icon::Exclamation);
        Settings().IsComplete = false;
    };
    for (const auto& v : have)
        if (!v.Available) missingModule(v, "оставлена без изменений");
    for (const auto& v : wanted) {
        const auto h = std::find_if(have.begin(), have.end(), [&](const db::VirtualTable& t) {
            return EqualsNoCase(t.Name, v.Name);
        });
        if (h != have.end()) {
            // Another definition: the template's, where the records can be
            // carried over; otherwise the file's stays, and the run says why.
            if (db::SameClause(h->Sql, v.Sql) || !h->Available) continue;
            if (!v.Available) {
                missingModule(v, "оставлена без изменений");
                continue;
            }
            run.Step([&] {
                const std::string why = db::RedefineVirtualTable(working, *h, v);
                if (why.empty()) {
                    journal::Line("Таблица изменена: " + v.Name + " (определение образца)");
                    return;
                }
                ui::ShowMessage("Виртуальная таблица " + v.Name +
                                    " оставлена без изменений: ее нельзя сделать по определению "
                                    "образца, не потеряв записей (" +
                                    why + ").",
                                ui::Buttons::OK, ui::Icon::Exclamation);
                journal::Line("Таблица не изменена: " + v.Name + ": " + why);
                Settings().IsComplete = false;
            });
            continue;
        }
        if (!v.Available) {
            missingModule(v, "не добавлена");
            continue;
        }
        run.Step([&] {
            db::MakeVirtualTable(working, v);
            journal::Line("Таблица добавлена: " + v.Name);
        });
    }
}

// A table the template lacks that a trigger of another, remaining table
// names stays: the trigger would fail on every write once it is gone.
void KeptForTrigger(const std::string& table, const std::string& trigger) {
    ui::ShowMessage("Таблица " + table + " не удалена: ее использует триггер " + trigger +
                        ". Измените или удалите триггер, и таблица будет удалена "
                        "при следующем обновлении.",
                    ui::Buttons::OK, ui::Icon::Exclamation);
    Settings().IsComplete = false;
}

// The plain tables the template lacks that stay for a trigger, with the
// trigger's name. A trigger on a table deleted too goes with it; one on a
// table kept for this reason keeps the tables it names in turn.
std::map<std::string, std::string> KeptForTriggers(StepRunner& run, const db::Database& working,
                                                   const db::Database& templateDb) {
    std::map<std::string, std::string> kept;
    run.Step([&] {
        std::vector<std::string> going;
        const db::TableDefs tables = working.TableDefs();
        for (int16_t i = 0; i < tables.Count(); ++i) {
            const db::TableDef t = tables[i];
            if (db::IsUserTable(t) && !db::TableExists(t.Name(), templateDb))
                going.push_back(t.Name());
        }
        for (bool more = true; more;) {
            more = false;
            for (auto t = going.begin(); t != going.end(); ++t) {
                const std::vector<std::string> triggers = db::TriggersNaming(working, *t, going);
                if (triggers.empty()) continue;
                kept.emplace(*t, triggers.front());
                going.erase(t);
                more = true;
                break;
            }
        }
    });
    return kept;
}

}  // namespace

// Virtual tables the template lacks go as any table it lacks, but for one
// the file's own triggers write to: they would fail on every write after it.
void DeleteOldVirtualTables(const db::Database& working, const db::Database& templateDb) {
    StepRunner run = ObjectRunner();
    std::vector<db::VirtualTable> have;
    std::vector<db::VirtualTable> wanted;
    if (!ReadVirtualTables(run, working, templateDb, have, wanted)) return;
    for (const auto& v : have) {
        // One whose module is missing cannot be deleted; stage 2 says so.
        if (!v.Available ||
            std::any_of(wanted.begin(), wanted.end(),
                        [&](const db::VirtualTable& t) { return EqualsNoCase(t.Name, v.Name); }))
            continue;
        run.Step([&] {
            // A plain table of the template's under that name is left to the tables stage.
            if (db::TableExists(v.Name, templateDb)) return;
            const std::vector<std::string> triggers = db::TriggersNaming(working, v.Name);
            if (!triggers.empty()) {
                KeptForTrigger(v.Name, triggers.front());
                return;
            }
            db::DeleteVirtualTable(working, v);
            journal::Line("Таблица удалена: " + v.Name);
        });
    }
}

// Both by reference like stage 2, whose reopening replaces them.
// cppcheck-suppress constParameter
void RemoveOldStructure(db::Database& working, db::Database& templateDb) {
    ui::BeginProgressRange(kStageUnits, kOldRelationsWeight);
    RunAlarmQueries(working);
    {
        // The old relations, tables and fields go in one commit (see
        // CommittedWork): a run stopped in the middle keeps what went
        // before its question, a killed one none of the stage.
        CommittedWork work;
        DeleteOldRelations(working, templateDb);
        ui::StepProgress(kOldTablesWeight);
        DeleteOldTables(working, templateDb);
        DeleteOldVirtualTables(working, templateDb);
        work.Commit();
    }
    ui::StepProgress(kTablesWeight);  // the range stays open for stage 2
}

void AddNewStructure(db::Database& working, db::Database& templateDb) {
    // The tables the template brings come with the template's own triggers
    // on them (SQLite's, which the object model does not describe): a user
    // expects a new table to behave as it does in the template.
    std::vector<std::string> brought;
    {
        StepRunner run(IgnoreErrors);
        run.Step([&] {
            const db::TableDefs tables = templateDb.TableDefs();
            for (int16_t i = 0; i < tables.Count(); ++i) {
                const db::TableDef t = tables[i];
                if (db::IsUserTable(t) && !db::TableExists(t.Name(), working))
                    brought.push_back(t.Name());
            }
        });
    }
    SyncTables(working, templateDb);
    if (working.IsNothing() || templateDb.IsNothing()) return;
    for (const std::string& table : brought) {
        StepRunner run = ObjectRunner();
        run.Step([&] {
            if (!db::TableExists(table, working)) return;
            std::vector<std::string> refused;
            for (const std::string& name :
                 db::CopyTableTriggers(templateDb, working, table, refused))
                journal::Line("Триггер добавлен: " + table + "." + name);
            for (const std::string& name : refused) {
                ui::ShowMessage("Триггер " + name + " образца не добавлен к таблице " + table +
                                    ": SQLite не принимает его в рабочей базе.",
                                ui::Buttons::OK, ui::Icon::Exclamation);
                Settings().IsComplete = false;
            }
        });
    }
    SyncVirtualTables(working, templateDb);
    ui::StepProgress(kRelationsWeight);
    SyncRelations(working, templateDb);
    ui::StepProgress(kQueryDefsWeight);
    SyncQueryDefs(working, templateDb);
    ui::EndProgressRange();  // the range that stage 1 opened
    RunUpdateQueries(working, templateDb);
}

int16_t DeleteOldTables(const db::Database& working, const db::Database& templateDb) {
    ui::SetStageIcon(kTablesIcon);
    ui::SetTitle("Удаляются старые таблицы");
    ui::SetDetail("");
    const db::TableDefs tables = working.TableDefs();
    const int16_t count = tables.Count();
    // The names as they stand now: the first change of a file no engine wrote
    // makes the engine's own tables, which sort in among the user's and would
    // move positions not yet visited.
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(count));
    for (int16_t i = 0; i < count; ++i) names.push_back(tables[i].Name());
    int16_t changed = 0;
    ui::BeginProgressRange(count);
    StepRunner run = ObjectRunner();
    const std::map<std::string, std::string> kept = KeptForTriggers(run, working, templateDb);
    for (auto at = names.rbegin(); at != names.rend(); ++at) {
        TableStep(run, [&] {
            db::TableDef table = tables[*at];
            const std::string name = table.Name();
            if (!db::IsUserTable(table)) return;
            const bool inTemplate = db::TableExists(name, templateDb);
            ui::SetDetail(name);
            if (inTemplate) {
                const db::TableDef templateTable = templateDb.TableDefs()[name];
                if (DeleteOldFields(table, templateTable) > 0) ++changed;
            } else if (const auto k = kept.find(name); k != kept.end()) {
                KeptForTrigger(name, k->second);
            } else {
                tables.Delete(name);
                journal::Line("Таблица удалена: " + name);
                ++changed;
            }
        });
        ui::StepProgress();
        ui::CheckAbort();
    }
    ui::EndProgressRange();
    return changed;
}

int16_t SyncTables(db::Database& working, db::Database& templateDb) {
    ui::SetStageIcon(kTablesIcon);
    ui::SetTitle("Обновляются таблицы");
    ui::SetDetail("");
    const int16_t count = templateDb.TableDefs().Count();
    int16_t changed = 0;
    ui::BeginProgressRange(count);
    StepRunner run = ObjectRunner();
    for (int16_t i = 0; i < count; ++i) {
        // Table objects of this pass die before the reopening below.
        TableStep(run, [&] {
            const db::TableDef templateTable = templateDb.TableDefs()[i];
            if (!db::IsUserTable(templateTable)) return;
            ui::SetDetail(templateTable.Name());
            SyncTable(working, templateDb, templateTable, changed);
        });
        db::ReopenDatabases(working, templateDb);
        // A file that did not open again was told with its own message, and
        // the user's Cancel there ends the stage.
        if (working.IsNothing() || templateDb.IsNothing()) break;
        ui::StepProgress();
        ui::CheckAbort();
    }
    ui::EndProgressRange();
    return changed;
}

void AddTableFields(db::TableDef& workingTable, const db::TableDef& templateTable) {
    (void)SyncFields(workingTable, templateTable);
}

void CopyTableValidation(db::TableDef& workingTable, const db::TableDef& templateTable) {
    workingTable.SetValidationRule(templateTable.ValidationRule());
    workingTable.SetValidationText(templateTable.ValidationText());
}

}  // namespace su::sync
