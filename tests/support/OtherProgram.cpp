/*
 * Opens a SQLite connection and loads the extension, with loading switched on only around that
 * call.
 */
#include "tests/support/OtherProgram.h"

namespace su::test {

std::string ExtensionPath() {
    return SU_SQLITE_EXT_PATH;
}

// The caller closes *db, even after a failing result code.
int OpenWithExtension(const std::string& path, sqlite3** db, int flags) {
    int rc = sqlite3_open_v2(path.c_str(), db, flags, nullptr);
    if (rc != SQLITE_OK) return rc;
    sqlite3_db_config(*db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr);
    rc = sqlite3_load_extension(*db, SU_SQLITE_EXT_PATH, nullptr, nullptr);
    sqlite3_db_config(*db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    return rc;
}

}  // namespace su::test
