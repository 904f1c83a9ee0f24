#pragma once
// Registry hive files in text form: the registry editor's exports ("REGEDIT4",
// "Windows Registry Editor Version 5.00", the latter also in UTF-16LE) and
// Wine's user.reg and system.reg ("WINE REGISTRY Version 2").

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace su::registry {

// Value type codes as the system numbers them.
enum ValueType : uint32_t {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_DWORD_BIG_ENDIAN = 5,
    REG_LINK = 6,
    REG_MULTI_SZ = 7,
    REG_QWORD = 11,
};

// True for the types whose data are text (they pass through the ANSI code page).
bool IsTextType(uint32_t type);

struct RegValue {
    std::string Name;  // UTF-8; empty for the key's default value
    uint32_t Type = REG_NONE;
    // Text types: the text in UTF-8, with the NUL characters the data hold
    // (a string value ends with one). Other types: the stored bytes.
    std::string Data;
};

// One key: sub-keys in the order the system lists them (by upper-cased name),
// values in the order they were written. Names match without regard to case.
class RegKey {
  public:
    explicit RegKey(std::string name = {}) : name_(std::move(name)) {}
    // Takes the sub-keys apart one level at a time, so a deep tree cannot
    // overflow the stack.
    ~RegKey();
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;

    const std::string& Name() const { return name_; }
    const RegKey* FindSubKey(std::string_view name) const;
    RegKey* FindSubKey(std::string_view name);
    // The sub-key, created when missing.
    RegKey& SubKey(std::string_view name);
    void RemoveSubKey(std::string_view name);
    // Sub-keys by position in listing order; nullptr past the end.
    const RegKey* SubKeyAt(size_t index) const;
    size_t SubKeyCount() const { return subKeys_.size(); }

    const RegValue* FindValue(std::string_view name) const;
    // Replaces a value of the same name.
    void SetValue(RegValue value);
    void RemoveValue(std::string_view name);
    const std::vector<RegValue>& Values() const { return values_; }

  private:
    std::string name_;
    std::map<std::string, std::unique_ptr<RegKey>> subKeys_;  // by upper-cased name
    mutable std::vector<const RegKey*> order_;                // cache for SubKeyAt
    std::vector<RegValue> values_;
    std::map<std::string, size_t> valueIndex_;  // upper-cased name -> position
};

// The root names that may begin an export's key paths ("HKEY_CURRENT_USER",
// "HKCU", ...) and the root a hive file stands for.
// The deepest key the system allows: a key path of more parts refuses the hive.
inline constexpr size_t kMaxKeyDepth = 512;

enum class HiveRoot { ClassesRoot, CurrentUser, LocalMachine, Users, CurrentConfig, DynData };

// Parses a hive file's bytes into a tree of keys below the hive's root. An
// export's keys that name another root are left out (for the local machine,
// keys below HKEY_CLASSES_ROOT go to Software\Classes). Lines that cannot be
// read (malformed hex, unknown value forms, unterminated texts) are left out;
// a file without a known header gives an empty tree, and so does a file
// naming a key more than 512 levels deep (the system's limit): such a hive
// counts as absent. Never throws but for lack of memory.
std::unique_ptr<RegKey> ParseHive(std::string_view bytes, HiveRoot root);

}  // namespace su::registry
