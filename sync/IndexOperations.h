/*
 * Brings a table's indexes in line with the template's and declares the key repairs that go with
 * them. SyncTable calls SyncIndexes once fields and validation are in place, handing over its open
 * transaction, and before a new table takes the template's SQLite form. SyncRelations shares the
 * duplicate repair when appending a relation fails.
 */
#pragma once
// Indexes, and the repairs of duplicate and empty key values.

#include <cstdint>
#include <string>
#include <vector>

#include "db/Engine.h"

namespace su::sync {

class CommittedWork;

// `work`: the table's transaction, paused while a repair runs.
void SyncIndexes(const db::Database& working, db::TableDef& workingTable,
                 const db::TableDef& templateTable, CommittedWork* work = nullptr);
int16_t DeleteChangedIndexes(db::TableDef& workingTable, const db::TableDef& templateTable);
bool IndexesEqual(const db::Index& workingIndex, const db::Index& templateIndex);
int16_t AddNewIndexes(const db::Database& working, db::TableDef& workingTable,
                      const db::TableDef& templateTable, CommittedWork* work = nullptr);
void CopyIndexDefinition(db::Index& newIndex, const db::Index& templateIndex);

// Handler results of HandlerResult.h; `error` is the error being handled.
int16_t HandleDuplicateKeys(const EngineError& error, const db::TableDef& owner,
                            const db::Index& index, bool& mark);
// SyncRelations sets `mark` to true before each relation and passes the same variable on every
// retry. kRepaired makes it append the relation again; another result marks the run incomplete and
// leaves that relation.
int16_t HandleDuplicateKeys(const EngineError& error, const db::Database& owner,
                            const db::Relation& relation, bool& mark);
int16_t HandleNullKeys(const EngineError& error, const db::Database& working,
                       const db::TableDef& workingTable, const db::Index& index, bool& mark);

// A relation's field carries two names, Name() for its Table() and ForeignName() for its
// ForeignTable(), so the field list alone does not tell which table's columns are meant.
void RemoveDuplicateKeys(const db::TableDef& table, const db::Fields& keyFields,
                         bool useForeignNames = false);
void StoreKeyValues(const db::Recordset& sorted, std::vector<Variant>& stored,
                    const db::Fields& keyFields, bool useForeignNames = false);
bool KeyEqualsStored(const db::Recordset& sorted, const std::vector<Variant>& stored,
                     const db::Fields& keyFields, bool useForeignNames = false);
std::string FieldList(const db::Fields& fields, bool parentheses = false,
                      bool useForeignNames = false);

}  // namespace su::sync
