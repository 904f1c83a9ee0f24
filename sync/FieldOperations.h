#pragma once
// Fields: synchronisation in place, and alteration through a replacement field.

#include <cstdint>
#include <string>

#include "db/Engine.h"

namespace su::sync {

int16_t SyncFields(db::TableDef& workingTable, const db::TableDef& templateTable);
void CopyFieldDefinition(db::Field& newField, const db::Field& templateField);
void CopyFieldExtraProperties(db::Field& field, const db::Field& templateField);
void CopyFieldProperty(db::Field& field, const db::Field& templateField, const std::string& name);
bool UpdateFieldProperties(db::Field& workingField, const db::Field& templateField);
bool SyncFieldProperty(db::Field& workingField, const db::Field& templateField,
                       const std::string& name);

// After a replacement the reference holds the new field.
bool AlterField(db::Field& workingField, const db::Field& templateField,
                db::TableDef& workingTable);
// True when the working field's type, size or auto-increment setting differs
// from the template field's: AlterField then replaces it.
bool NeedsReplacement(const db::Field& workingField, const db::Field& templateField);
Variant ConvertValue(const Variant& value, int16_t type, int16_t size, bool required);
void FillRequiredField(db::Field& field, db::TableDef& workingTable);
int16_t DeleteOldFields(db::TableDef& workingTable, const db::TableDef& templateTable);
void DeleteFieldIndexes(db::TableDef& table, const std::string& fieldName);

}  // namespace su::sync
