#pragma once
// A copy of a database file as SQLite shows it at one moment, taken beside
// programs that are writing it: the plan works on such a copy.

#include <string>

namespace su::db {

// Copies the committed state of the database file `path` into `copy` (made
// or overwritten): the file's bytes under a read transaction, or page by page
// through SQLite's backup interface for a file in WAL mode, so no writer's
// commit falls into the middle of the copy. A file this process or another
// run holds is refused as the engine refuses an open (3356, 3186), one a
// writer does not let go of soon with 3045; 61 when the copy does not fit.
// False, nothing copied, when SQLite cannot read the file as it is (damage,
// a journal a crashed program left): the caller copies its bytes as they lie.
bool CopyCommittedState(const std::string& path, const std::string& copy);

}  // namespace su::db
