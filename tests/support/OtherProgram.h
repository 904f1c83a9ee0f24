#pragma once
// Another SQLite program's view of an engine file: a plain connection with the
// engine's loadable extension loaded, as sqlite3's ".load" or Python's
// load_extension would do.

#include <sqlite3.h>

#include <string>

namespace su::test {

// The built extension (structupdate.so), for sqlite3 -cmd ".load PATH".
std::string ExtensionPath();
// sqlite3_open_v2 followed by loading the extension; SQLite's result code.
int OpenWithExtension(const std::string& path, sqlite3** db, int flags);

}  // namespace su::test
