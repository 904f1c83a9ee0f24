#pragma once
// SQLite's API for code shared by the engine and its loadable extension: the
// extension reaches SQLite through the routines the loading program hands it.

#ifdef SU_SQLITE_EXTENSION
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT3
#else
#include <sqlite3.h>
#endif
