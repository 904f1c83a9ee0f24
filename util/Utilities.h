#pragma once
// Name, file and INI helpers. Names may come in Windows form (C:\DATA\KRX.MDB)
// or POSIX form; both "\" and "/" separate folders.

#include <cstdint>
#include <string>

namespace su {

// Name helpers: work on the text alone, never fail.
std::string AddBackslash(const std::string& folder);
std::string GetFolderName(const std::string& fileName);
std::string GetBaseName(const std::string& fileName);
std::string GetExtension(const std::string& fileName);

// Directory search with * and ?; regular, non-hidden files only. Silent for
// the file errors 52, 68, 71, 76; any other error goes to ShowError.
bool FileExists(const std::string& fileName);

// The system INI reader's rules; a missing file, section or key gives the default.
std::string ReadIniString(const std::string& key, const std::string& defaultText,
                          const std::string& section, const std::string& iniFileName);

// The file layer. Names are resolved as the platform resolves them: each path
// part matched without regard to letter case when there is no exact match, and
// drive letters mapped through $WINEPREFIX/dosdevices. Failures raise
// EngineError with the run time's file error numbers (53, 70, 75, 76, ...).
std::string ResolvePath(const std::string& name);
bool PathIsFile(const std::string& name);  // no error: false when absent
bool PathIsFolder(const std::string& name);
// Copies with overwriting; the destination appears whole or not at all
// (written to a temporary name in its folder, then renamed).
void CopyFileOver(const std::string& source, const std::string& destination);
void DeleteFile(const std::string& name);
// Atomically puts source in the place of destination (same folder).
void ReplaceFile(const std::string& source, const std::string& destination);

// The folder of the executable, without a trailing separator unless a root;
// $SU_PROGRAM_DIR stands for it when set (tests, installations elsewhere).
std::string ProgramFolder();
// The Wine prefix that drive letters are mapped through: $WINEPREFIX, else ~/.wine.
std::string WinePrefix();
// Where TARVIS.INI is read: $SU_INI_DIR when set, else the program's folder.
std::string TarvisIniName();

}  // namespace su
