#include "db/ObjectHelpers.h"

#include "db/Internal.h"
#include "util/Text.h"

namespace su::db {

void CloseDatabases(std::initializer_list<Database> databases) {
    for (const Database& element : databases) {
        Database copy = element;
        CloseObject(copy);
    }
}

bool IsUserTable(const TableDef& table) {
    return (table.Attributes() & dbSystemObject) == 0;
}

bool IdentifiesRecords(const TableDef& table, const std::string& fieldName) {
    const auto& t = table.Impl();
    if (!t || !t->WithoutRowid) return false;
    const Indexes indexes = table.Indexes();
    for (int i = 0; i < indexes.Count(); ++i) {
        const Index index = indexes[i];
        if (!index.Primary()) continue;
        const db::Fields fields = index.Fields();
        for (int j = 0; j < fields.Count(); ++j)
            if (detail::SameName(fields[j].Name(), fieldName)) return true;
    }
    return false;
}

}  // namespace su::db
