#include "sync/QueryDefOperations.h"

namespace su::sync {

int16_t SyncQueryDefs(const db::Database&, const db::Database&) {
    Raise(kUnexpectedEngine, "not implemented: SyncQueryDefs");
}
void DeleteQueryDefByName(const db::Database&, const std::string&) {
    Raise(kUnexpectedEngine, "not implemented: DeleteQueryDefByName");
}

}  // namespace su::sync
