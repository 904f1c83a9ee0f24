/*
 * Translates root key handles to names and back through two fixed lists; a long name reads back to
 * the same handle, while an abbreviation is accepted as input but never produced.
 */
#include "registry/mdlRegistry.h"

#include "util/Text.h"

namespace su::registry {

std::string HKeyName(HKEY hKey) {
    // A root key added here needs its line in HKeyFromName too, or the name given out would not
    // read back.
    switch (hKey) {
        case HKEY_CLASSES_ROOT:
            return "HKEY_CLASSES_ROOT";
        case HKEY_CURRENT_USER:
            return "HKEY_CURRENT_USER";
        case HKEY_LOCAL_MACHINE:
            return "HKEY_LOCAL_MACHINE";
        case HKEY_USERS:
            return "HKEY_USERS";
        case HKEY_CURRENT_CONFIG:
            return "HKEY_CURRENT_CONFIG";
        case HKEY_DYN_DATA:
            return "HKEY_DYN_DATA";
        default:
            return {};
    }
}

HKEY HKeyFromName(const std::string& name) {
    // Folded once so the comparisons below can be exact: "hkcu" becomes "HKCU" and gives
    // HKEY_CURRENT_USER.
    const std::string upper = UpperCase(name);
    if (upper == "HKCR" || upper == "HKEY_CLASSES_ROOT") return HKEY_CLASSES_ROOT;
    if (upper == "HKCU" || upper == "HKEY_CURRENT_USER") return HKEY_CURRENT_USER;
    if (upper == "HKLM" || upper == "HKEY_LOCAL_MACHINE") return HKEY_LOCAL_MACHINE;
    if (upper == "HKU" || upper == "HKEY_USERS") return HKEY_USERS;
    if (upper == "HKCC" || upper == "HKEY_CURRENT_CONFIG") return HKEY_CURRENT_CONFIG;
    if (upper == "HKDD" || upper == "HKEY_DYN_DATA") return HKEY_DYN_DATA;
    return 0;
}

}  // namespace su::registry
