#include "sync/RelationOperations.h"

namespace su::sync {

int16_t DeleteOldRelations(const db::Database&, const db::Database&) {
    Raise(kUnexpectedEngine, "not implemented: DeleteOldRelations");
}
int16_t SyncRelations(const db::Database&, const db::Database&) {
    Raise(kUnexpectedEngine, "not implemented: SyncRelations");
}
bool RelationsEqual(const db::Relation&, const db::Relation&) {
    Raise(kUnexpectedEngine, "not implemented: RelationsEqual");
}
void CopyRelationDefinition(db::Relation&, const db::Relation&) {
    Raise(kUnexpectedEngine, "not implemented: CopyRelationDefinition");
}
int16_t HandleIntegrityViolation(const EngineError&, const db::Database&, const db::Database&,
                                 const std::string&, bool&) {
    Raise(kUnexpectedEngine, "not implemented: HandleIntegrityViolation");
}
bool DeleteOrphanRecords(const db::Database&, const db::Database&, const std::string&) {
    Raise(kUnexpectedEngine, "not implemented: DeleteOrphanRecords");
}

}  // namespace su::sync
