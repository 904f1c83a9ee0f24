#pragma once
// A reader for the registry: one current key to read from repeatedly, or any
// key in a single call that opens and closes it. Failures other than a missing
// key or value are told to the user in an error box naming the internal
// operation and the system's code; no method raises an error to its caller.
// The instance closes its current key when it goes.

#include <cstdint>
#include <string>
#include <vector>

#include "registry/RegistryApi.h"

namespace su::registry {

// NOLINTNEXTLINE(readability-identifier-naming): the class's given name
class clsRegistry {
  public:
    clsRegistry() = default;
    ~clsRegistry();
    clsRegistry(const clsRegistry&) = delete;
    clsRegistry& operator=(const clsRegistry&) = delete;

    // Closes the current key, then opens this one as the current key. A
    // missing key is told only when ErrorMessageIfNotExists is true.
    bool OpenCurrentKey(HKEY hKeyMain, const std::string& sSubKeyName,
                        bool ErrorMessageIfNotExists = false);
    // True when closed or when no key was open; the current key is 0 afterwards.
    bool CloseCurrentKey();
    bool SubKeyExists(HKEY hKeyMain, const std::string& sSubKeyName);
    bool CurrentSubKeyExists(const std::string& sSubKeyName);

    // The value as text (a number as its decimal digits); the default when the
    // key or value is missing or cannot be read.
    std::string GetValueAsString(HKEY hKeyMain, const std::string& sSubKeyName,
                                 const std::string& sKeyValueName, const std::string& sDefKeyValue);
    std::string GetCurrentValueAsString(const std::string& sKeyValueName,
                                        const std::string& sDefKeyValue);
    // "ДА", "YES", "ON" and a number other than 0 are true; the default when missing.
    bool GetValueAsBoolean(HKEY hKeyMain, const std::string& sSubKeyName,
                           const std::string& sKeyValueName, bool bDefKeyValue);
    bool GetCurrentValueAsBoolean(const std::string& sKeyValueName, bool bDefKeyValue);
    // A number, or a text that is wholly a number, rounded down; 0 for any
    // other text and for numbers outside 32 bits; the default when missing.
    int32_t GetValueAsNumber(HKEY hKeyMain, const std::string& sSubKeyName,
                             const std::string& sKeyValueName, int32_t lDefKeyValue);
    int32_t GetCurrentValueAsNumber(const std::string& sKeyValueName, int32_t lDefKeyValue);
    // Fills the array with the value's bytes and a final 0; untouched and false
    // when there is no value to read.
    bool GetValueAsBinary(HKEY hKeyMain, const std::string& sSubKeyName,
                          const std::string& sKeyValueName, std::vector<uint8_t>& bKeyValue);
    bool GetCurrentValueAsBinary(const std::string& sKeyValueName, std::vector<uint8_t>& bKeyValue);
    // KeyValueType receives the type, 0 when the value is missing; it stays
    // untouched when the key cannot be opened.
    bool KeyValueExists(HKEY hKeyMain, const std::string& sSubKeyName,
                        const std::string& sKeyValueName, int32_t* KeyValueType = nullptr);
    bool CurrentKeyValueExists(const std::string& sKeyValueName, int32_t* KeyValueType = nullptr);
    // The type code; 0 (with a message) when the value is missing.
    int32_t GetValueType(HKEY hKeyMain, const std::string& sSubKeyName,
                         const std::string& sKeyValueName);
    int32_t GetCurrentValueType(const std::string& sKeyValueName);
    // The names at indices 1 to N (index 0 empty) and N; the array is left as
    // it was when there are none.
    int16_t EnumSubKeys(HKEY hKeyMain, const std::string& sSubKeyName,
                        std::vector<std::string>& sKeyNames);
    int16_t EnumCurrentSubKeys(std::vector<std::string>& sKeyNames);
    int16_t EnumValues(HKEY hKeyMain, const std::string& sSubKeyName,
                       std::vector<std::string>& sValueNames);
    int16_t EnumCurrentValues(std::vector<std::string>& sValueNames);

    HKEY CurrentKey() const { return currentKey_; }

  private:
    // A value as read, or the caller's default: text (UTF-8) or a 32-bit number.
    struct Value {
        bool IsNumber = false;
        std::string Text;
        int32_t Number = 0;
    };

    bool lOpenKey(HKEY hParent, const std::string& sSubKeyName, HKEY& hKey,
                  bool bShowMissing = false);
    bool lCloseKey(HKEY hKey);
    // Opens a sub key for one operation and closes it after, whatever the
    // operation does; `missing` when the key cannot be opened.
    template <typename T, typename F>
    T WithSubKey(HKEY hParent, const std::string& sSubKeyName, T missing, F&& use);
    bool lKeyValueExists(HKEY hKey, const std::string& sKeyValueName, int32_t* lType = nullptr);
    int32_t lGetValueType(HKEY hKey, const std::string& sKeyValueName);
    bool lGetValue(HKEY hKey, const std::string& sKeyValueName, Value& vValue, int32_t& lType);
    bool lGetSubKeyValue(HKEY hParent, const std::string& sSubKeyName,
                         const std::string& sKeyValueName, Value& vValue, int32_t& lType);
    int16_t lEnumSubKeys(HKEY hKey, std::vector<std::string>& sNames);
    int16_t lEnumValues(HKEY hKey, std::vector<std::string>& sNames);
    static std::string lTrimBuffer(const char* sBuffer, uint32_t lSize, int32_t lType);
    static int32_t lToNumber(const Value& vValue);
    static bool lToBoolean(const std::string& sText);
    static bool lToBinary(const Value& vValue, int32_t lType, std::vector<uint8_t>& bBytes);

    // Reads as text with the default, as GetValueAsString does.
    std::string ReadText(HKEY hKey, bool bCurrent, const std::string& sSubKeyName,
                         const std::string& sKeyValueName, const std::string& sDefKeyValue);

    HKEY currentKey_ = 0;
};

}  // namespace su::registry
