#include "sync/TableDefOperations.h"

namespace su::sync {

void RemoveOldStructure(db::Database&, db::Database&) {
    Raise(kUnexpectedEngine, "not implemented: RemoveOldStructure");
}
void AddNewStructure(db::Database&, db::Database&) {
    Raise(kUnexpectedEngine, "not implemented: AddNewStructure");
}
int16_t DeleteOldTables(const db::Database&, const db::Database&) {
    Raise(kUnexpectedEngine, "not implemented: DeleteOldTables");
}
int16_t SyncTables(db::Database&, db::Database&) {
    Raise(kUnexpectedEngine, "not implemented: SyncTables");
}
void AddTableFields(db::TableDef&, const db::TableDef&) {
    Raise(kUnexpectedEngine, "not implemented: AddTableFields");
}
void CopyTableValidation(db::TableDef&, const db::TableDef&) {
    Raise(kUnexpectedEngine, "not implemented: CopyTableValidation");
}

}  // namespace su::sync
