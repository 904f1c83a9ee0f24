#include "db/ServiceUtilities.h"

#include "util/Errors.h"

namespace su::db {

Database OpenDatabaseChecked(const std::string&, bool, bool, const std::string&) {
    su::Raise(su::kUnexpectedEngine, "not implemented: OpenDatabaseChecked");
}

void ReopenDatabases(Database&, Database&) {
    su::Raise(su::kUnexpectedEngine, "not implemented: ReopenDatabases");
}

std::string QuotedNameAfter(const std::string&, const std::string&) {
    su::Raise(su::kUnexpectedEngine, "not implemented: QuotedNameAfter");
}

std::string NameInErrorText(const EngineError&, const std::string&) {
    su::Raise(su::kUnexpectedEngine, "not implemented: NameInErrorText");
}

}  // namespace su::db
