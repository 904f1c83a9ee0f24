// Changes SQLite cannot make in place: removing a PRIMARY KEY or UNIQUE
// clause (a table rebuild) and removing a FOREIGN KEY clause (writable_schema).

#include "db/Internal.h"

namespace su::db::detail {

void RebuildWithoutConstraint(Connection& conn, TableDefImpl& t, IndexImpl& ix) {
    (void)conn;
    (void)t;
    Raise(kFieldInIndex, "The index '" + ix.Name + "' is part of the table's definition.");
}

void RemoveForeignKeyClause(Connection& conn, RelationImpl& r) {
    (void)conn;
    Raise(kInRelationship, "The relation '" + r.Name + "' is part of the table's definition.");
}

}  // namespace su::db::detail
