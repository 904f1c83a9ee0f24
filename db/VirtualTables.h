#pragma once
// Virtual tables (FTS5, R*Tree, any module) and the shadow tables their
// modules keep: not tables of the object model. They are made from their
// own CREATE VIRTUAL TABLE text and their state is the module's business.

#include <string>
#include <vector>

#include "db/Engine.h"

namespace su::db {

struct VirtualTable {
    std::string Name;
    std::string Sql;         // CREATE VIRTUAL TABLE ...
    std::string Module;      // as written after USING
    bool Available = false;  // the module is there in this program
};

// The file's virtual tables, by name.
std::vector<VirtualTable> VirtualTables(const Database& database);

// Makes the virtual table in `target` from its text (the module makes its
// shadow tables). Raises when the module is missing or a name is taken.
void MakeVirtualTable(const Database& target, const VirtualTable& table);

// The file's own triggers whose text names the table (one that keeps a
// full-text index of another table, say, or writes a log): they would fail
// once it is gone. Triggers on the tables of `goingWith` go with those
// tables and are not counted.
std::vector<std::string> TriggersNaming(const Database& database, const std::string& table,
                                        const std::vector<std::string>& goingWith = {});

// Deletes the virtual table; its module deletes its shadow tables.
void DeleteVirtualTable(const Database& database, const VirtualTable& table);

// The template's definition in place of the file's, with the file's records
// carried over: a full-text index over a table of the file's own is built
// again from that table, any other table gets its rows (rowid and the
// columns of the same names) through itself. Nothing changes, and the reason
// comes back, where a record would lose a value (a column the new definition
// lacks holds values, or a full-text index keeps no text of its own) or the
// module refuses; empty when done.
std::string RedefineVirtualTable(const Database& database, const VirtualTable& have,
                                 const VirtualTable& wanted);

// Method 2's copy: the table made from its text in `target`, then its
// module's state copied row for row (its shadow tables), or, for a module
// without any, its rows through the table itself; a full-text index over a
// table of the file's own is built again over the copied records.
void CopyVirtualTable(const Database& source, const Database& target, const VirtualTable& table);

}  // namespace su::db
