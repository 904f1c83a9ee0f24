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

// Method 2's copy of a table whose SQLite form the engine's own copy (SELECT
// ... INTO) would lose: WITHOUT ROWID, STRICT, AUTOINCREMENT or a collation of
// the file's own. The table is made from its own CREATE TABLE text and gets
// every record with its rowid, the fields' metadata and the counters' state;
// no trigger or rule fires on the copy. False, with nothing done, for a
// table without such a form.
bool CopyTableInItsForm(const Database& source, const Database& target, const std::string& name);

}  // namespace su::db
