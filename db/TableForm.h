#pragma once
// A table's SQLite form, which the object model does not describe: WITHOUT
// ROWID, STRICT, and an INTEGER PRIMARY KEY column (the rowid under a name
// of its own, with AUTOINCREMENT or without).

#include "db/Engine.h"

namespace su::db {

// Gives a table just made from a template table (empty, with the
// template's fields and indexes) the template's SQLite form where the
// engine's own differs. The fields keep their metadata; a STRICT table
// declares them with the storage types SQLite accepts there. False when
// nothing was to change (or the table holds records: nothing is changed).
bool TakeTableForm(const TableDef& table, const TableDef& templateTable);

}  // namespace su::db
