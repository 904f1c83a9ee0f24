#pragma once
// The two structure stages and the table level. Working database first,
// template second; handles by reference come back replaced after reopening.

#include <cstdint>

#include "db/Engine.h"

namespace su::sync {

void RemoveOldStructure(db::Database& working, db::Database& templateDb);
void AddNewStructure(db::Database& working, db::Database& templateDb);
int16_t DeleteOldTables(const db::Database& working, const db::Database& templateDb);
int16_t SyncTables(db::Database& working, db::Database& templateDb);
void AddTableFields(db::TableDef& workingTable, const db::TableDef& templateTable);
void CopyTableValidation(db::TableDef& workingTable, const db::TableDef& templateTable);

}  // namespace su::sync
