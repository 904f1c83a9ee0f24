#pragma once
// Relations, and the repair of records without a related record.

#include <cstdint>
#include <string>

#include "db/Engine.h"

namespace su::sync {

int16_t DeleteOldRelations(const db::Database& working, const db::Database& templateDb);
int16_t SyncRelations(const db::Database& working, const db::Database& templateDb);
bool RelationsEqual(const db::Relation& first, const db::Relation& second);
void CopyRelationDefinition(db::Relation& newRelation, const db::Relation& templateRelation);
// `error` is the error being handled; acts only on 3201.
int16_t HandleIntegrityViolation(const EngineError& error, const db::Database& working,
                                 const db::Database& templateDb, const std::string& relationName,
                                 bool& mark);
bool DeleteOrphanRecords(const db::Database& working, const db::Database& templateDb,
                         const std::string& relationName);

}  // namespace su::sync
