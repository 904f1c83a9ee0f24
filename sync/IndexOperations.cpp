#include "sync/IndexOperations.h"

#include "db/ObjectHelpers.h"
#include "sync/CommittedWork.h"
#include "sync/HandlerResult.h"
#include "ui/ErrorHandle.h"
#include "util/Journal.h"
#include "util/RunSettings.h"
#include "util/Text.h"

namespace su::sync {

void SyncIndexes(const db::Database& working, db::TableDef& workingTable,
                 const db::TableDef& templateTable, CommittedWork* work) {
    DeleteChangedIndexes(workingTable, templateTable);
    AddNewIndexes(working, workingTable, templateTable, work);
}

// cppcheck-suppress constParameter ; the declared signature, shared with callers
int16_t DeleteChangedIndexes(db::TableDef& workingTable, const db::TableDef& templateTable) {
    int16_t count = 0;
    const db::Indexes indexes = workingTable.Indexes();
    // Last first, so a deletion does not move the indexes still to visit.
    for (int i = indexes.Count() - 1; i >= 0; --i) {
        const db::Index index = indexes[i];
        if (index.Foreign()) continue;  // belongs to a relation
        const std::string name = index.Name();
        if (!db::IndexExists(name, templateTable) ||
            !IndexesEqual(index, templateTable.Indexes()[name])) {
            indexes.Delete(name);
            journal::Line("Индекс удален: " + workingTable.Name() + "." + name);
            ++count;
        }
    }
    return count;
}

namespace {

// An SQL text with every run of blanks made one blank, for comparing two
// definitions written apart.
std::string SqueezedSql(const std::string& text) {
    std::string out;
    bool blank = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

}  // namespace

bool IndexesEqual(const db::Index& workingIndex, const db::Index& templateIndex) {
    // An index the object model cannot describe is what its SQL says.
    const std::string workingSql = workingIndex.NativeSql();
    const std::string templateSql = templateIndex.NativeSql();
    if (!workingSql.empty() || !templateSql.empty())
        return (SqueezedSql(workingSql) == SqueezedSql(templateSql) ||
                db::SameClause(workingSql, templateSql)) &&
               workingIndex.Unique() == templateIndex.Unique();
    if (workingIndex.Unique() != templateIndex.Unique()) return false;
    if (workingIndex.Primary() != templateIndex.Primary()) return false;
    if (workingIndex.Required() != templateIndex.Required()) return false;
    if (workingIndex.IgnoreNulls() != templateIndex.IgnoreNulls()) return false;
    const db::Fields workingFields = workingIndex.Fields();
    const db::Fields templateFields = templateIndex.Fields();
    const int16_t count = workingFields.Count();
    if (count != templateFields.Count()) return false;
    for (int i = 0; i < count; ++i) {
        const db::Field w = workingFields[i];
        const db::Field t = templateFields[i];
        // Names as the engine matches them: a field the template spells in
        // another letter case is the same field, and the index made again
        // would take the file's spelling anyway.
        if (!EqualsNoCase(w.Name(), t.Name())) return false;
        if (w.Attributes() != t.Attributes()) return false;
    }
    return true;
}

int16_t AddNewIndexes(const db::Database& working, db::TableDef& workingTable,
                      const db::TableDef& templateTable, CommittedWork* work) {
    int16_t count = 0;
    bool duplicateMark = true;
    bool nullMark = true;
    db::Index templateIndex;
    db::Index newIndex;

    auto byResult = [](int16_t result) {
        if (result == kRepaired) return Resume::Retry;  // data corrected: run the step again
        if (result == kGiveUp) Settings().IsComplete = false;
        return Resume::Next;
    };
    StepRunner run([&](const EngineError& e) {
        switch (e.Number()) {
            case kDuplicateKey: {
                const PausedWork paused(work);
                return byResult(HandleDuplicateKeys(e, workingTable, newIndex, duplicateMark));
            }
            case kNullKey: {
                const PausedWork paused(work);
                return byResult(HandleNullKeys(e, working, workingTable, newIndex, nullMark));
            }
            default:
                ui::ShowError(e, "");
                return Resume::Next;
        }
    });

    const int16_t total = templateTable.Indexes().Count();
    for (int i = 0; i < total; ++i) {
        duplicateMark = true;
        nullMark = true;
        newIndex = db::Index();  // a failed step never repairs for an earlier index
        bool handled = false;
        // A step that fails ends the work on this index: an index half
        // defined must not be appended in place of the template's.
        if (!run.Step([&] {
                templateIndex = templateTable.Indexes()[i];
                handled =
                    templateIndex.Foreign() || db::IndexExists(templateIndex.Name(), workingTable);
            }))
            continue;
        if (handled) continue;
        if (!run.Step([&] { newIndex = workingTable.CreateIndex(templateIndex.Name()); })) continue;
        if (!run.Step([&] { CopyIndexDefinition(newIndex, templateIndex); })) continue;
        run.Step([&] {
            workingTable.Indexes().Append(newIndex);
            journal::Line("Индекс добавлен: " + workingTable.Name() + "." + newIndex.Name());
            ++count;
        });
    }
    return count;
}

void CopyIndexDefinition(db::Index& newIndex, const db::Index& templateIndex) {
    // Made from the template's own SQL, never flattened into fields and flags.
    if (const std::string sql = templateIndex.NativeSql(); !sql.empty()) {
        newIndex.SetNativeSql(sql);
        return;
    }
    const db::Fields templateFields = templateIndex.Fields();
    const db::Fields newFields = newIndex.Fields();
    const int16_t count = templateFields.Count();
    for (int i = 0; i < count; ++i) {
        const db::Field templateField = templateFields[i];
        db::Field field = newIndex.CreateField(templateField.Name());
        field.SetAttributes(templateField.Attributes());
        newFields.Append(field);
    }
    newIndex.SetPrimary(templateIndex.Primary());
    newIndex.SetRequired(templateIndex.Required());
    newIndex.SetIgnoreNulls(templateIndex.IgnoreNulls());
    newIndex.SetUnique(templateIndex.Unique());
}

std::string FieldList(const db::Fields& fields, bool parentheses, bool useForeignNames) {
    std::string list;
    const int16_t count = fields.Count();
    for (int i = 0; i < count; ++i) {
        if (i > 0) list += ", ";
        list += useForeignNames ? fields[i].ForeignName() : fields[i].Name();
    }
    return parentheses ? "(" + list + ")" : list;
}

}  // namespace su::sync
