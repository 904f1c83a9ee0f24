#pragma once
// Name lookups in engine collections, the liveness test and the releases of
// engine objects, and the test that keeps the engine's own tables out.

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "db/Engine.h"
#include "ui/ErrorHandle.h"

namespace su::db {

// True when the collection has an item of that name (engine's matching, any
// letter case). 3265/3270 answer false silently; any other error goes to
// ShowError and answers true.
template <typename T>
bool ItemExists(const std::string& name, const Collection<T>& collection) {
    try {
        (void)collection[name];
        return true;
    } catch (const EngineError& e) {
        if (e.Number() == kNotFoundInCollection || e.Number() == kPropertyNotFound) return false;
        if (e.Number() == kAbort) throw;
        ui::ShowError(e);
        return true;
    }
}

inline bool TableExists(const std::string& name, const Database& db) {
    return ItemExists(name, db.TableDefs());
}
inline bool RelationExists(const std::string& name, const Database& db) {
    return ItemExists(name, db.Relations());
}
inline bool QueryDefExists(const std::string& name, const Database& db) {
    return ItemExists(name, db.QueryDefs());
}
// Works on anything with Fields: a table definition, an index, a relation.
template <typename WithFields>
bool FieldExists(const std::string& name, const WithFields& object) {
    return ItemExists(name, object.Fields());
}
inline bool IndexExists(const std::string& name, const TableDef& table) {
    return ItemExists(name, table.Indexes());
}
inline bool PropertyExists(const std::string& name, const Field& field) {
    return ItemExists(name, field.Properties());
}

// Nothing, or a closed object (3420 on reading its name), is not open.
template <typename Object>
bool IsObjectOpen(const Object& object) {
    if (object.IsNothing()) return false;
    try {
        (void)object.Name();
        return true;
    } catch (const EngineError& e) {
        if (e.Number() == kObjectNotSet || e.Number() == kObjectInvalid || e.Number() == 40011)
            return false;
        if (e.Number() == kNoSuchMember) return true;
        if (e.Number() == kAbort) throw;
        ui::ShowError(e);
        return true;
    }
}

// Closes the object when open; the reference is nothing afterwards.
template <typename Object>
void CloseObject(Object& object) {
    if (IsObjectOpen(object)) object.Close();
    object = Object();
}

// Closes every database of the list that is open; the caller's references
// stay and refer to closed databases.
void CloseDatabases(std::initializer_list<Database> databases);

// True when the field is part of the key that identifies the records of a
// table without rowids (SQLite's WITHOUT ROWID): such a column cannot be
// dropped.
bool IdentifiesRecords(const TableDef& table, const std::string& fieldName);
// False for a table with rowids whose every name for them (rowid, oid,
// _rowid_) is a column of its own: SQL cannot tell its records apart.
bool RecordsAddressable(const TableDef& table);

// A field of a table taking a new definition (type, size and the rest) with
// its values converted, for RetypeFields.
struct FieldRetype {
    std::string Name;  // the field as the table has it
    Field Definition;  // made by CreateField with the new definition; not appended
    std::function<Variant(const Variant&)> Convert;  // a non-empty old value to the new field's
};

// Gives the fields their new definitions in one pass of the table: the
// declared types changed in place and one UPDATE with the conversions, the
// triggers off. Only where nothing but each new field's own rules (required,
// zero length, size) could refuse a value: no index, relation, validation or
// table rule, CHECK clause, generated column, counter or record-size check is
// involved (laterFields, which the table may get afterwards, count for the
// record size). False, with nothing changed, when that does not hold or a
// value is refused; the fields keep their positions.
bool RetypeFields(TableDef& table, const std::vector<FieldRetype>& fields,
                  const std::vector<Field>& laterFields);

// The CHECK clauses of a column's own definition (fieldName given) or the
// table's own (fieldName empty), as SQLite holds them; and the addition of
// one, made only when every stored record keeps it (3317 for a column, 3316
// for the table otherwise, with nothing changed).
std::vector<std::string> CheckClauses(const TableDef& table, const std::string& fieldName);
std::vector<std::string> CheckClauses(const Field& field);  // an appended field's own
void AddCheckClause(const TableDef& table, const std::string& fieldName, const std::string& clause);

// Whether the table's SQL declares the column NOT NULL; and the declaration,
// made only where no stored record holds Null there (false otherwise, with
// nothing changed): a replaced field keeps the NOT NULL the file had.
bool DeclaredNotNull(const TableDef& table, const std::string& fieldName);
bool DeclareNotNull(const TableDef& table, const std::string& fieldName);

// A field not yet appended takes, for its append, the SQL of the table's
// column of its name as written there (type, collation, generated clause;
// not its CHECK clauses): a column made again as the file had it.
void SetColumnSql(Field& field, const TableDef& table);

// The views SQLite holds in the file now (the file's own and those made from
// query definitions that resolve), and why the query definition of a name
// makes none now, in SQLite's words (empty when it does or is no SELECT);
// FilesOwn: a view another program made, not a query of the engine's.
std::vector<std::string> ViewNames(const Database& db);
struct ViewRefused {
    std::string Reason;
    bool FilesOwn = false;
};
ViewRefused WhyNoView(const Database& db, const std::string& queryName);

// True when two such clauses say the same: SQLite's tokens alike (names in
// any letter case); for CHECK clauses, the same condition under any name.
bool SameClause(const std::string& clause, const std::string& other);
bool SameCheckCondition(const std::string& check, const std::string& other);

// False for the engine's system tables (attributes AND 0x80000002 not 0).
bool IsUserTable(const TableDef& table);

}  // namespace su::db
