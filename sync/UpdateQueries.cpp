#include "sync/UpdateQueries.h"

#include "util/Errors.h"

namespace su::sync {

void RunAlarmQueries(const db::Database&) {
    su::Raise(su::kUnexpectedEngine, "not implemented: RunAlarmQueries");
}

void RunUpdateQueries(const db::Database&, const db::Database&) {
    su::Raise(su::kUnexpectedEngine, "not implemented: RunUpdateQueries");
}

bool CopyTemplateTable(const db::Database&, const db::Database&, const UpdateQueryEntry&) {
    su::Raise(su::kUnexpectedEngine, "not implemented: CopyTemplateTable");
}

bool DeleteCopiedTable(const db::Database&, const UpdateQueryEntry&) {
    su::Raise(su::kUnexpectedEngine, "not implemented: DeleteCopiedTable");
}

std::string GetDelimitedItem(const std::string&, int16_t, const std::string&) {
    su::Raise(su::kUnexpectedEngine, "not implemented: GetDelimitedItem");
}

int32_t FindDelimitedItem(const std::string&, int16_t, const std::string&) {
    su::Raise(su::kUnexpectedEngine, "not implemented: FindDelimitedItem");
}

}  // namespace su::sync
