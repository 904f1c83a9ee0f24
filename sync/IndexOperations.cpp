#include "sync/IndexOperations.h"

namespace su::sync {

void SyncIndexes(const db::Database&, db::TableDef&, const db::TableDef&) {
    Raise(kUnexpectedEngine, "not implemented: SyncIndexes");
}
int16_t DeleteChangedIndexes(db::TableDef&, const db::TableDef&) {
    Raise(kUnexpectedEngine, "not implemented: DeleteChangedIndexes");
}
bool IndexesEqual(const db::Index&, const db::Index&) {
    Raise(kUnexpectedEngine, "not implemented: IndexesEqual");
}
int16_t AddNewIndexes(const db::Database&, db::TableDef&, const db::TableDef&) {
    Raise(kUnexpectedEngine, "not implemented: AddNewIndexes");
}
void CopyIndexDefinition(db::Index&, const db::Index&) {
    Raise(kUnexpectedEngine, "not implemented: CopyIndexDefinition");
}
int16_t HandleDuplicateKeys(const EngineError&, const db::TableDef&, const db::Index&, bool&) {
    Raise(kUnexpectedEngine, "not implemented: HandleDuplicateKeys");
}
int16_t HandleDuplicateKeys(const EngineError&, const db::Database&, const db::Relation&, bool&) {
    Raise(kUnexpectedEngine, "not implemented: HandleDuplicateKeys");
}
int16_t HandleNullKeys(const EngineError&, const db::Database&, const db::TableDef&,
                       const db::Index&, bool&) {
    Raise(kUnexpectedEngine, "not implemented: HandleNullKeys");
}
void RemoveDuplicateKeys(const db::TableDef&, const db::Fields&, bool) {
    Raise(kUnexpectedEngine, "not implemented: RemoveDuplicateKeys");
}
void StoreKeyValues(const db::Recordset&, std::vector<Variant>&, const db::Fields&, bool) {
    Raise(kUnexpectedEngine, "not implemented: StoreKeyValues");
}
bool KeyEqualsStored(const db::Recordset&, const std::vector<Variant>&, const db::Fields&, bool) {
    Raise(kUnexpectedEngine, "not implemented: KeyEqualsStored");
}
std::string FieldList(const db::Fields&, bool, bool) {
    Raise(kUnexpectedEngine, "not implemented: FieldList");
}

}  // namespace su::sync
