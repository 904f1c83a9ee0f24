#include "sync/FieldOperations.h"

namespace su::sync {

int16_t SyncFields(db::TableDef&, const db::TableDef&) {
    Raise(kUnexpectedEngine, "not implemented: SyncFields");
}
void CopyFieldDefinition(db::Field&, const db::Field&) {
    Raise(kUnexpectedEngine, "not implemented: CopyFieldDefinition");
}
void CopyFieldExtraProperties(db::Field&, const db::Field&) {
    Raise(kUnexpectedEngine, "not implemented: CopyFieldExtraProperties");
}
void CopyFieldProperty(db::Field&, const db::Field&, const std::string&) {
    Raise(kUnexpectedEngine, "not implemented: CopyFieldProperty");
}
bool UpdateFieldProperties(db::Field&, const db::Field&) {
    Raise(kUnexpectedEngine, "not implemented: UpdateFieldProperties");
}
bool SyncFieldProperty(db::Field&, const db::Field&, const std::string&) {
    Raise(kUnexpectedEngine, "not implemented: SyncFieldProperty");
}
bool AlterField(db::Field&, const db::Field&, db::TableDef&) {
    Raise(kUnexpectedEngine, "not implemented: AlterField");
}
Variant ConvertValue(const Variant&, int16_t, int16_t, bool) {
    Raise(kUnexpectedEngine, "not implemented: ConvertValue");
}
void FillRequiredField(db::Field&, db::TableDef&) {
    Raise(kUnexpectedEngine, "not implemented: FillRequiredField");
}
int16_t DeleteOldFields(db::TableDef&, const db::TableDef&) {
    Raise(kUnexpectedEngine, "not implemented: DeleteOldFields");
}
void DeleteFieldIndexes(db::TableDef&, const std::string&) {
    Raise(kUnexpectedEngine, "not implemented: DeleteFieldIndexes");
}

}  // namespace su::sync
