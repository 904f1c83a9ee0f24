#pragma once
// The system's five registry reading functions, in their ANSI forms, over hive
// files in text form (registry/HiveFile.h). Same calling shape and return
// codes as the platform's: 0 success, 2 not found, 5 access denied, 6 invalid
// handle, 87 invalid parameter, 234 more data, 259 no more items. Texts pass
// in the ANSI code page (Windows-1251).
//
// Where the root keys come from:
//   HKEY_CURRENT_USER   $SU_HKCU_FILE, else $WINEPREFIX/user.reg (default ~/.wine)
//   HKEY_LOCAL_MACHINE  $SU_HKLM_FILE, else system.reg in the same Wine prefix
//   HKEY_CLASSES_ROOT   Software\Classes of HKEY_LOCAL_MACHINE
//   the other roots     empty keys
// A missing hive file is an empty key. A hive file that cannot be read
// refuses every open below its root with 5, as does an open with write
// access when the user may not write the file. Hive files are read when a
// root key is opened; handles opened below one share what was read.

#include <cstdint>
#include <string>

namespace su::registry {

using HKEY = uint32_t;
inline constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
inline constexpr HKEY HKEY_USERS = 0x80000003u;
inline constexpr HKEY HKEY_CURRENT_CONFIG = 0x80000005u;
inline constexpr HKEY HKEY_DYN_DATA = 0x80000006u;

inline constexpr int32_t ERROR_SUCCESS = 0;
inline constexpr int32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr int32_t ERROR_ACCESS_DENIED = 5;
inline constexpr int32_t ERROR_INVALID_HANDLE = 6;
inline constexpr int32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr int32_t ERROR_MORE_DATA = 234;
inline constexpr int32_t ERROR_NO_MORE_ITEMS = 259;

// Access rights of RegOpenKeyExA.
inline constexpr uint32_t KEY_QUERY_VALUE = 0x0001;
inline constexpr uint32_t KEY_SET_VALUE = 0x0002;
inline constexpr uint32_t KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr uint32_t KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr uint32_t KEY_NOTIFY = 0x0010;
inline constexpr uint32_t KEY_CREATE_LINK = 0x0020;
inline constexpr uint32_t KEY_READ = 0x20019;

struct FILETIME {
    uint32_t dwLowDateTime = 0;
    uint32_t dwHighDateTime = 0;
};

// phkResult receives the new handle. 2 when a part of the path is missing, 5
// as above, 6 for an unknown parent handle (0 included).
int32_t RegOpenKeyExA(HKEY hKey, const char* lpSubKey, uint32_t ulOptions, uint32_t samDesired,
                      HKEY* phkResult);
// 0 for a handle from RegOpenKeyExA or a root key; 6 otherwise.
int32_t RegCloseKey(HKEY hKey);
// The value's type and data (text types in the ANSI code page, with their
// terminating NUL). A null or empty name is the key's default value. With
// lpData null only the size is given; 234 when *lpcbData is too small (it
// then receives the size needed).
int32_t RegQueryValueExA(HKEY hKey, const char* lpValueName, uint32_t* lpReserved, uint32_t* lpType,
                         uint8_t* lpData, uint32_t* lpcbData);
// The sub-key at the index, in the order the system lists them: names by
// upper-cased text. 259 past the last; 234 when the name does not fit
// *lpcchName characters with its NUL.
int32_t RegEnumKeyExA(HKEY hKey, uint32_t dwIndex, char* lpName, uint32_t* lpcchName,
                      uint32_t* lpReserved, char* lpClass, uint32_t* lpcchClass,
                      FILETIME* lpftLastWriteTime);
// The value at the index, in the order the file gives them; 259 past the last;
// 234 when its name or data do not fit.
int32_t RegEnumValueA(HKEY hKey, uint32_t dwIndex, char* lpValueName, uint32_t* lpcchValueName,
                      uint32_t* lpReserved, uint32_t* lpType, uint8_t* lpData, uint32_t* lpcbData);

// The hive file that stands for a root key, as described above; empty for the
// roots without one.
std::string HiveFileName(HKEY root);

}  // namespace su::registry
