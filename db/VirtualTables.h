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

// Method 2's copy: the table made from its text in `target`, then its
// module's state copied row for row (its shadow tables), or, for a module
// without any, its rows through the table itself; a full-text index over a
// table of the file's own is built again over the copied records.
void CopyVirtualTable(const Database& source, const Database& target, const VirtualTable& table);

}  // namespace su::db
