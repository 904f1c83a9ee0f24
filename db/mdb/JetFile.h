#pragma once
// Legacy Jet files (.MDB of Jet 3 and Jet 4, and the newer ACE format): known
// by their header, opened read-only. DBEngine::OpenDatabase hands such a file
// to OpenJetDatabase, which imports it into a private temporary database of
// the engine's own format (tables with their fields, properties, indexes and
// records, relations, query definitions) and opens that read-only, under the
// original file's name and with the file's own Version. The import serves
// later opens while the file stays unchanged and goes when the program ends.
//
// Texts of Jet 4 and ACE files are UTF-16 in the file; Jet 3 files keep them
// in the code page their header names. SU_JET3_CHARSET (any name iconv knows)
// overrides it; CP1251 when the header names none.

#include <cstdint>
#include <string>
#include <string_view>

#include "db/Engine.h"

namespace su::db::mdb {

// The Version a Jet file reports ("3.0" Jet 3, "4.0" Jet 4, "12.0", "14.0",
// ... for the ACE formats), read from its header; empty when the file is not
// a Jet file or cannot be read. Never raises. Reading the header closes a
// descriptor of the file, which drops SQLite's POSIX locks on it: only for a
// file no SQLite connection of this process holds.
std::string JetFileVersion(const std::string& path);

// True when the named file (a name as DBEngine::OpenDatabase takes it,
// Windows or POSIX form) is a legacy Jet file; false for a database this
// process has open through the engine. Never raises.
bool IsLegacyJetFile(const std::string& name);

// The Windows code page a Jet file's header names (1252 for a Western file),
// 0 when it names none; `header` holds the file's first bytes, as stored
// (the header is kept scrambled). Never raises.
uint16_t JetHeaderCodePage(std::string_view header);

// The code page of Jet 3 texts: $SU_JET3_CHARSET, else the header's
// ("CP1252" for 1252), else "CP1251".
std::string Jet3Charset(uint16_t headerCodePage);

// Opens the Jet file at `path` (resolved already; `name` as the caller gave
// it). Raises 3356/3186 when another user holds it, 3049 when it cannot be
// read (the description says what could not be read), 3001 when
// SU_JET3_CHARSET names a code page iconv does not know. Every later change
// through the returned database raises 3027, naming the file.
Database OpenJetDatabase(const std::string& name, const std::string& path, bool exclusive,
                         bool readOnly);

}  // namespace su::db::mdb
