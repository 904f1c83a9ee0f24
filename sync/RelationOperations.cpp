#include "sync/RelationOperations.h"

#include "db/ObjectHelpers.h"
#include "sync/FieldOperations.h"
#include "sync/HandlerResult.h"
#include "sync/IndexOperations.h"
#include "sync/StageRunner.h"
#include "ui/ErrorHandle.h"
#include "ui/MessageShowing.h"
#include "util/Journal.h"
#include "util/RunSettings.h"
#include "util/Text.h"

namespace su::sync {
namespace {

constexpr int32_t kRelationsIcon = 104;

// Whether stage 1 or the field synchronisation takes the field away: the
// template's table lacks it, or AlterField replaces it. A table the template
// lacks goes whole, with its relations.
bool FieldChanges(const db::Database& working, const db::Database& templateDb,
                  const std::string& table, const std::string& field) {
    if (!db::TableExists(table, templateDb)) return false;
    const db::TableDef templateTable = templateDb.TableDefs()[table];
    if (!db::FieldExists(field, templateTable)) return true;
    // A relation of the file may name a table it lacks (SQLite lets a foreign
    // key do so): nothing of it is there to change, the table comes in stage 2.
    if (!db::TableExists(table, working)) return false;
    const db::TableDef workingTable = working.TableDefs()[table];
    if (!db::FieldExists(field, workingTable)) return false;
    return NeedsReplacement(workingTable.Fields()[field], templateTable.Fields()[field]);
}

// A relation holding a field that is deleted or replaced would refuse that
// change (3303); it goes first, and the relation stage makes the template's
// again once the fields are in place.
bool HoldsChangingField(const db::Database& working, const db::Database& templateDb,
                        const db::Relation& relation) {
    const db::Fields fields = relation.Fields();
    for (int i = 0; i < fields.Count(); ++i) {
        const db::Field pair = fields[i];
        if (FieldChanges(working, templateDb, relation.Table(), pair.Name()) ||
            FieldChanges(working, templateDb, relation.ForeignTable(), pair.ForeignName()))
            return true;
    }
    return false;
}

}  // namespace

int16_t DeleteOldRelations(const db::Database& working, const db::Database& templateDb) {
    int16_t count = 0;
    const db::Relations relations = working.Relations();
    const int16_t total = relations.Count();
    ui::SetStageIcon(kRelationsIcon);
    ui::SetTitle("Удаляются старые отношения между таблицами");
    ui::SetDetail("");
    ui::BeginProgressRange(total);
    // An error with one relation ends the work on that relation only.
    StepRunner run = ObjectRunner();
    // Last first, so a deletion does not move the relations still to visit.
    for (int i = total - 1; i >= 0; --i) {
        run.Step([&] {
            const db::Relation relation = relations[i];
            const std::string name = relation.Name();
            // One naming a table the file lacks (a foreign key SQLite let
            // the file keep) goes too: it would hold every record that
            // refers to it as an orphan once the table comes, unrepaired;
            // the template's comes back with the relations' repair.
            if (!db::RelationExists(name, templateDb) ||
                !RelationsEqual(templateDb.Relations()[name], relation) ||
                !db::TableExists(relation.Table(), working) ||
                HoldsChangingField(working, templateDb, relation)) {
                relations.Delete(name);
                journal::Line("Отношение удалено: " + name);
                ++count;
            }
        });
        ui::StepProgress();
        ui::CheckAbort();
    }
    ui::EndProgressRange();
    return count;
}

int16_t SyncRelations(const db::Database& working, const db::Database& templateDb) {
    int16_t count = 0;
    bool integrityMark = true;
    bool duplicateMark = true;
    db::Relation templateRelation;
    db::Relation newRelation;
    std::string name;

    // Each mark allows one repair of its kind per relation, so a relation is
    // appended at most three times.
    auto byResult = [](int16_t result) {
        if (result == kRepaired) return Resume::Retry;  // data corrected: append again
        Settings().IsComplete = false;
        return Resume::Next;
    };
    StepRunner run([&](const EngineError& e) {
        switch (e.Number()) {
            case kDuplicateKey:
                return byResult(HandleDuplicateKeys(e, working, newRelation, duplicateMark));
            case kNoRelatedRecord:
                return byResult(
                    HandleIntegrityViolation(e, working, templateDb, name, integrityMark));
            case kCannotReadStructure:
                return Resume::Raise;  // the update run's recovery decides
            default:
                ui::ShowError(e, "");
                return Resume::Next;
        }
    });

    const int16_t total = templateDb.Relations().Count();
    ui::SetStageIcon(kRelationsIcon);
    ui::SetTitle("Обновляются отношения между таблицами");
    ui::SetDetail("");
    ui::BeginProgressRange(total);
    // A failed step ends the work on this relation (a relation half copied
    // must not be appended); the loop goes on at its progress step.
    auto syncRelation = [&](int position) {
        bool equal = false;
        if (!run.Step([&] {
                templateRelation = templateDb.Relations()[position];
                name = templateRelation.Name();
            }))
            return;
        if (!run.Step([&] {
                if (!db::RelationExists(name, working)) return;
                if (RelationsEqual(working.Relations()[name], templateRelation)) {
                    equal = true;
                    return;
                }
                working.Relations().Delete(name);
                journal::Line("Отношение удалено: " + name);
            }))
            return;
        if (equal) return;
        if (!run.Step([&] { newRelation = db::Database(working).CreateRelation(name); })) return;
        if (!run.Step([&] { CopyRelationDefinition(newRelation, templateRelation); })) return;
        run.Step([&] {
            working.Relations().Append(newRelation);
            journal::Line("Отношение добавлено: " + name + " (" + templateRelation.Table() +
                          " -> " + templateRelation.ForeignTable() + ")");
            ++count;
        });
    };
    for (int i = 0; i < total; ++i) {
        integrityMark = true;
        duplicateMark = true;
        name.clear();
        newRelation = db::Relation();
        syncRelation(i);
        run.Step([&] {
            ui::StepProgress();
            ui::CheckAbort();
        });
    }
    ui::EndProgressRange();
    return count;
}

bool RelationsEqual(const db::Relation& first, const db::Relation& second) {
    // Names as the engine matches them, in any letter case: a relation made
    // again takes the file's spelling of its tables and fields, so a template
    // spelling them otherwise would have it replaced on every run. Pairs by
    // position, not by name.
    if (!EqualsNoCase(first.Table(), second.Table())) return false;
    if (!EqualsNoCase(first.ForeignTable(), second.ForeignTable())) return false;
    if (first.Attributes() != second.Attributes()) return false;
    const db::Fields firstFields = first.Fields();
    const db::Fields secondFields = second.Fields();
    const int16_t count = firstFields.Count();
    if (count != secondFields.Count()) return false;
    for (int i = 0; i < count; ++i) {
        const db::Field a = firstFields[i];
        const db::Field b = secondFields[i];
        if (!EqualsNoCase(a.Name(), b.Name()) || !EqualsNoCase(a.ForeignName(), b.ForeignName()))
            return false;
    }
    return true;
}

void CopyRelationDefinition(db::Relation& newRelation, const db::Relation& templateRelation) {
    const db::Fields templateFields = templateRelation.Fields();
    const db::Fields newFields = newRelation.Fields();
    const int16_t count = templateFields.Count();
    for (int i = 0; i < count; ++i) {
        const db::Field templateField = templateFields[i];
        db::Field field = newRelation.CreateField(templateField.Name());
        field.SetForeignName(templateField.ForeignName());
        newFields.Append(field);
    }
    newRelation.SetTable(templateRelation.Table());
    newRelation.SetForeignTable(templateRelation.ForeignTable());
    newRelation.SetAttributes(templateRelation.Attributes());
}

}  // namespace su::sync
