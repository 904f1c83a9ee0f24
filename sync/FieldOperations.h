#pragma once
// Fields: synchronisation in place, and alteration through a replacement field.

#include <cstdint>
#include <string>
#include <vector>

#include "db/Engine.h"

namespace su::sync {

// relationFields: the fields of the table that the template's relations use
// (RelationFields); one of them whose conversion would make distinct values
// equal or change a value is left as it is, with a message.
int16_t SyncFields(db::TableDef& workingTable, const db::TableDef& templateTable,
                   const std::vector<std::string>& relationFields = {});
// The fields of the template's table of that name that its relations use,
// on either side.
std::vector<std::string> RelationFields(const db::Database& templateDb, const std::string& table);
// The template's fields in the order a table gets them.
std::vector<int16_t> FieldOrder(const db::Fields& templateFields);
// A field just appended: journalled, with the template field's other
// properties; the working table's field is returned.
db::Field FieldAdded(const db::TableDef& workingTable, const db::Field& templateField);
// What SyncFields does after each field's append, for a table made with
// all the template's fields at once.
void FinishMadeFields(db::TableDef& workingTable, const db::TableDef& templateTable);
// The CHECK clauses the template has on a field (fieldName given) or on
// the table (fieldName empty) and the working table lacks, added where the
// stored records keep them; where they do not, the records stay, the user is
// told and the run is not complete. The number added.
int16_t AddMissingChecks(const db::TableDef& workingTable, const db::TableDef& templateTable,
                         const std::string& fieldName);
void CopyFieldDefinition(db::Field& newField, const db::Field& templateField);
void CopyFieldExtraProperties(db::Field& field, const db::Field& templateField);
void CopyFieldProperty(db::Field& field, const db::Field& templateField, const std::string& name);
bool UpdateFieldProperties(db::Field& workingField, const db::Field& templateField);
bool SyncFieldProperty(db::Field& workingField, const db::Field& templateField,
                       const std::string& name);

// After a replacement the reference holds the new field.
bool AlterField(db::Field& workingField, const db::Field& templateField,
                db::TableDef& workingTable);
// True when the working field's type, size, auto-increment setting or
// generated column's expression differs from the template field's:
// AlterField then replaces it.
bool NeedsReplacement(const db::Field& workingField, const db::Field& templateField);
Variant ConvertValue(const Variant& value, int16_t type, int16_t size, bool required);
// How much of a value its conversion kept, for the journal: a conversion
// that failed (its value empty, or false, or 0 for a required field) lost
// it; a text or bytes cut to the field's size, or a date whose text form has
// no fraction of a second, kept part of it.
enum class Carried { Whole, Shortened, Lost };
Variant ConvertValue(const Variant& value, int16_t type, int16_t size, bool required,
                     Carried& carried);
// With the template table, a fill that would make records repeat under one
// of its unique keys is not made: the field stays not required.
void FillRequiredField(db::Field& field, db::TableDef& workingTable,
                       const db::TableDef* templateTable = nullptr);
int16_t DeleteOldFields(db::TableDef& workingTable, const db::TableDef& templateTable);
void DeleteFieldIndexes(db::TableDef& table, const std::string& fieldName);

}  // namespace su::sync
