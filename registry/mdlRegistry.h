#pragma once
// Names of the predefined root keys.

#include <string>

#include "registry/RegistryApi.h"

namespace su::registry {

// "HKEY_CURRENT_USER" and the like for a root key; empty for any other handle.
std::string HKeyName(HKEY hKey);
// The root key for its name or abbreviation in any letter case ("hkcu",
// "HKEY_LOCAL_MACHINE"); 0 for anything else, blanks around a name included.
HKEY HKeyFromName(const std::string& name);

}  // namespace su::registry
