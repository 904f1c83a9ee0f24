#include "db/ObjectHelpers.h"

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

}  // namespace su::db
