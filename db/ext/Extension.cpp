// The loadable SQLite extension: the engine's collation and SQL functions for
// other SQLite programs (sqlite3 ".load", Python's load_extension, DB Browser),
// so the rules of an engine file hold there too.

#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

#include "db/JetExpressions.h"

extern "C" __attribute__((visibility("default"))) int sqlite3_structupdate_init(
    sqlite3* db, char** error, const sqlite3_api_routines* api) {
    SQLITE_EXTENSION_INIT2(api);
    (void)error;
    return su::db::jet::RegisterFunctions(db);
}
