// The data repairs that let a new key or relation be created: duplicate key
// values, empty key values and records without a related record.

#include <optional>
#include <utility>

#include "db/ObjectHelpers.h"
#include "db/Rejected.h"
#include "sync/HandlerResult.h"
#include "sync/IndexOperations.h"
#include "sync/RelationOperations.h"
#include "ui/ErrorHandle.h"
#include "ui/MessageShowing.h"
#include "util/Journal.h"
#include "util/Text.h"

namespace su::sync {
namespace {

constexpr const char* kFixByHand =
    "По окончании работы программы попробуйте вручную устранить несоответствие и запустите "
    "обновление снова";
constexpr const char* kCrLf = "\r\n";

// What a repair deletes from one table: kept in the rejected-records file
// before it goes, and journalled with its count once done. It takes no
// related records with it: a record that others refer to makes the repair
// fail with 3200, a cascade as well.
class KeptRepair {
  public:
    // A rejected-records file that cannot take the records is said so here;
    // the repair then deletes nothing and reports its key or relation.
    KeptRepair(const db::TableDef& table, std::string reason) try
        : table_(table.Name()),
          reason_(std::move(reason)),
          kept_(table, journal::RejectsFile(), journal::RunTime(), reason_),
          alone_(table) {
    } catch (const EngineError& e) {
        if (e.Number() == db::kRejectsUnusable)
            ui::ShowMessage(
                e.Description() + kCrLf + "Записи таблицы " + table.Name() + " не удалены.",
                ui::Buttons::OK, ui::Icon::Exclamation);
    }
    // Inside the deletion's transaction, before its commit. More records
    // kept than the repair deleted: a trigger of the file took others of the
    // table with it (a manager's staff), which the repair must not do.
    void Deleted(int64_t count) {
        const int64_t kept = kept_.Keep();
        if (kept_.Active() && kept > count)
            Raise(kRelatedRecords, "The record cannot be deleted or changed because table '" +
                                       table_ + "' includes related records.");
        // Each record the deletion took was copied on its way out: where the
        // copies are made, their number is what went (fewer where a record
        // could not be found).
        journal::Repair(table_, kept_.Active() ? kept : count, reason_, kept_.Active());
    }

  private:
    std::string table_;
    std::string reason_;
    db::KeptDeletions kept_;
    db::DeletionStaysInTable alone_;
};

std::string KeyName(const db::Field& field, bool useForeignNames) {
    return useForeignNames ? field.ForeignName() : field.Name();
}

// Every key field ascending, in key order. The names are bracketed so that
// names with blanks sort as well.
std::string SortExpression(const db::Fields& keyFields, bool useForeignNames) {
    std::string sort;
    const int16_t count = keyFields.Count();
    for (int i = 0; i < count; ++i) {
        if (i > 0) sort += ", ";
        sort += BracketedName(KeyName(keyFields[i], useForeignNames));
    }
    return sort;
}

bool KeyHasEmptyPart(const db::Recordset& sorted, const db::Fields& keyFields,
                     bool useForeignNames) {
    const db::Fields values = sorted.Fields();
    const int16_t count = keyFields.Count();
    for (int i = 0; i < count; ++i)
        if (values[KeyName(keyFields[i], useForeignNames)].Value().IsNull()) return true;
    return false;
}

// Both forms of HandleDuplicateKeys once the table and its key are chosen.
// An index with a condition or an expression of its own (`native`) is never
// used to delete records: what it refuses is not a plain repeat of its fields.
int16_t RepairDuplicates(const db::TableDef& table, const db::Fields& keyFields,
                         bool useForeignNames, bool& mark, bool native = false) {
    const std::string keyList = FieldList(keyFields, true, useForeignNames);
    // The repeats are deleted one by one by their rowid: with no name left
    // for it, a deletion would take other records or none.
    const bool addressable = db::RecordsAddressable(table);
    if (mark && !native && !addressable) mark = false;
    if (mark && !native) {
        mark = false;
        // A repeat that related records still refer to cannot go: the repair
        // is undone whole and the key reported, instead of the run ending at
        // an error that names neither table nor key.
        StepRunner run([](const EngineError& e) {
            return e.Number() == kRelatedRecords || e.Number() == db::kRejectsUnusable
                       ? Resume::Next
                       : Resume::Raise;
        });
        if (run.Step([&] { RemoveDuplicateKeys(table, keyFields, useForeignNames); }))
            return kRepaired;
    }
    ui::ShowMessage("Невозможно создать индекс, так как поле " + keyList + " в таблице " +
                        table.Name() + " содержит дублирующие значения." +
                        (addressable ? std::string()
                                     : std::string(kCrLf) +
                                           "Повторяющиеся записи не удалены: имена rowid, oid "
                                           "и _rowid_ заняты полями таблицы, и ее записи нельзя "
                                           "различить.") +
                        kCrLf + kCrLf + kFixByHand,
                    ui::Buttons::OK, ui::Icon::Exclamation);
    return kGiveUp;
}

}  // namespace

int16_t HandleDuplicateKeys(const EngineError& error, const db::TableDef& owner,
                            const db::Index& index, bool& mark) {
    if (error.Number() != kDuplicateKey) return kNotMine;
    return RepairDuplicates(owner, index.Fields(), false, mark, !index.NativeSql().empty());
}

int16_t HandleDuplicateKeys(const EngineError& error, const db::Database& owner,
                            const db::Relation& relation, bool& mark) {
    if (error.Number() != kDuplicateKey) return kNotMine;
    // A relation's duplicates lie in its foreign table, under the foreign names.
    const db::TableDef table = owner.TableDefs()[relation.ForeignTable()];
    return RepairDuplicates(table, relation.Fields(), true, mark);
}

int16_t HandleNullKeys(const EngineError& error, const db::Database& working,
                       const db::TableDef& workingTable, const db::Index& index, bool& mark) {
    if (error.Number() != kNullKey) return kNotMine;
    int16_t result = kGiveUp;
    std::string message;
    try {
        std::string conditions;
        const db::Fields fields = index.Fields();
        const int16_t count = fields.Count();
        for (int i = 0; i < count; ++i) {
            if (i > 0) conditions += " OR ";
            conditions += BracketedName(fields[i].Name()) + " IS NULL";
        }
        const std::string tableName = workingTable.Name();
        message = "В таблице " + tableName +
                  " обнаружены записи, содержащие пустые значения в ключевых полях.";
        if (conditions.empty()) {
            message += kCrLf;
            message += "Список полей ключа " + index.Name() + " составить не удалось.";
        } else if (mark) {
            mark = false;
            db::Database target = working;  // a handle to the same database
            KeptRepair kept(workingTable, "пустые значения в полях ключа " + index.Name());
            db::DBEngine::Transaction transaction;
            transaction.Begin();
            target.Execute("DELETE FROM " + BracketedName(tableName) + " WHERE " + conditions,
                           db::dbFailOnError);
            kept.Deleted(working.RecordsAffected());
            transaction.Commit();
            if (working.RecordsAffected() > 0) result = kRepaired;
        }
        if (result == kGiveUp)
            ui::ShowMessage(message + kCrLf + kCrLf + kFixByHand, ui::Buttons::OK,
                            ui::Icon::Exclamation);
    } catch (const EngineError& e) {
        if (e.Number() == kAbort) throw;
        if (e.Number() == db::kRejectsUnusable) {
            ui::ShowMessage(message + kCrLf + kCrLf + kFixByHand, ui::Buttons::OK,
                            ui::Icon::Exclamation);
            return kGiveUp;
        }
        ui::ShowError(e, "при обработке пустых значений в ключевых полях");
        return kGiveUp;
    }
    return result;
}

void RemoveDuplicateKeys(const db::TableDef& table, const db::Fields& keyFields,
                         bool useForeignNames) {
    if (keyFields.Count() == 0) return;  // no key, so no two records share one
    const std::string sort = SortExpression(keyFields, useForeignNames);
    KeptRepair kept(
        table, "повторяющиеся значения в полях " + FieldList(keyFields, true, useForeignNames));
    int64_t deleted = 0;
    db::TableDef source = table;
    db::Recordset unsorted = source.OpenRecordset(db::dbOpenDynaset);
    unsorted.SetSort(sort);
    db::Recordset sorted = unsorted.OpenRecordset(db::dbOpenDynaset);
    unsorted.Close();

    // Of each run of equal keys the first record met stays.
    std::vector<Variant> stored;  // no key yet: the first record never equals it
    // One commit instead of one per record; undone whole when an error leaves.
    db::DBEngine::Transaction transaction;
    transaction.Begin();
    while (!sorted.Eof()) {
        // A key with an empty part breaks no unique index here, so such a
        // record is no duplicate of another (as for the orphan repair).
        if (KeyHasEmptyPart(sorted, keyFields, useForeignNames)) {
            // stays, and is not remembered either
        } else if (KeyEqualsStored(sorted, stored, keyFields, useForeignNames)) {
            sorted.Delete();
            ++deleted;
        } else {
            StoreKeyValues(sorted, stored, keyFields, useForeignNames);
        }
        sorted.MoveNext();
    }
    kept.Deleted(deleted);
    transaction.Commit();
    sorted.Close();
}

void StoreKeyValues(const db::Recordset& sorted, std::vector<Variant>& stored,
                    const db::Fields& keyFields, bool useForeignNames) {
    const int16_t count = keyFields.Count();
    const db::Fields values = sorted.Fields();
    stored.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        stored[static_cast<size_t>(i)] = values[KeyName(keyFields[i], useForeignNames)].Value();
}

bool KeyEqualsStored(const db::Recordset& sorted, const std::vector<Variant>& stored,
                     const db::Fields& keyFields, bool useForeignNames) {
    const int16_t count = keyFields.Count();
    // Nothing remembered yet, or no key to compare: never equal, so nothing is deleted.
    if (count == 0 || stored.size() != static_cast<size_t>(count)) return false;
    const db::Fields values = sorted.Fields();
    for (int i = 0; i < count; ++i) {
        const Variant current = values[KeyName(keyFields[i], useForeignNames)].Value();
        // Null equals only Null; text compares exactly, letter case included.
        if (!(current == stored[static_cast<size_t>(i)])) return false;
    }
    return true;
}

int16_t HandleIntegrityViolation(const EngineError& error, const db::Database& working,
                                 const db::Database& templateDb, const std::string& relationName,
                                 bool& mark) {
    if (error.Number() != kNoRelatedRecord) return kNotMine;
    const db::Relation relation = templateDb.Relations()[relationName];
    const std::string primaryTable = relation.Table();
    const std::string foreignTable = relation.ForeignTable();
    int16_t result = kGiveUp;
    if (mark) {
        mark = false;
        if (DeleteOrphanRecords(working, templateDb, relationName)) result = kRepaired;
    }
    if (result == kGiveUp)
        ui::ShowMessage("Нарушена ссылочная целостность в отношении между таблицами " +
                            primaryTable + " и " + foreignTable + "." + kCrLf + kCrLf + kFixByHand,
                        ui::Buttons::OK, ui::Icon::Information);
    return result;
}

bool DeleteOrphanRecords(const db::Database& working, const db::Database& templateDb,
                         const std::string& relationName) {
    db::Relation relation;
    StepRunner run([](const EngineError& e) {
        // Records that others still refer to stay, all of them: the caller
        // reports the relation instead of an error naming neither table.
        if (e.Number() == kRelatedRecords || e.Number() == db::kRejectsUnusable)
            return Resume::Leave;
        ui::ShowError(e, "");
        return Resume::Next;
    });
    // Each step needs the one before; and a deletion that did not run has
    // deleted nothing, whatever an earlier statement left in RecordsAffected.
    if (!run.Step([&] { relation = templateDb.Relations()[relationName]; })) return false;
    db::Database target = working;  // a handle to the same database
    std::optional<KeptRepair> kept;
    if (!run.Step([&] {
            kept.emplace(working.TableDefs()[relation.ForeignTable()],
                         "нет связанной записи в таблице " + relation.Table() + " (отношение " +
                             relationName + ")");
        }))
        return false;
    // The deletion and the kept copies are committed together or not at all.
    // A key with an empty field is never checked by the engine, so such
    // records are no orphans and stay.
    db::DBEngine::Transaction transaction;
    if (!run.Step([&] { transaction.Begin(); })) return false;
    if (!run.Step([&] { target.DeleteUnrelatedRecords(relation); })) return false;
    if (!run.Step([&] {
            kept->Deleted(working.RecordsAffected());
            transaction.Commit();
        }))
        return false;
    bool deleted = false;
    run.Step([&] { deleted = working.RecordsAffected() > 0; });
    return deleted;
}

}  // namespace su::sync
