/*
 * Answers registry read calls from hive files in text form. Resolve turns a call's handle into a
 * key: a root key loads and parses its file afresh, while another handle is looked up in a
 * process-wide table. Opening walks the path from that key and enters the result in the table with
 * shared ownership of the parsed tree, so a handle sees the same snapshot until it is closed. The
 * query and enumeration functions then copy names and data out in the ANSI code page.
 */
#include "registry/RegistryApi.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "registry/HiveFile.h"
#include "util/Encoding.h"
#include "util/Utilities.h"

namespace su::registry {
namespace {

// Larger files are not read: their keys are absent.
constexpr off_t kHiveFileLimit = off_t{256} << 20;

// The defaults stand for a root without a file: an empty key that may be read. LoadHive's early
// returns keep this empty Root, so Resolve never meets a null one from them.
struct Hive {
    std::unique_ptr<RegKey> Root = std::make_unique<RegKey>();
    bool Readable = true;
    bool Writable = true;
};

// Key points into Owner's tree, or at Resolve's static empty key, so a copy of both keeps the key
// valid even after its handle is closed.
struct OpenKey {
    std::shared_ptr<const Hive> Owner;
    const RegKey* Key = nullptr;
};

// The process's open keys, as the system keeps them.
struct HandleTable {
    std::mutex Lock;
    std::map<HKEY, OpenKey> Keys;
    HKEY Next = 0x100;
};

HandleTable& Handles() {
    static HandleTable table;
    return table;
}

bool IsRootKey(HKEY h) {
    return h == HKEY_CLASSES_ROOT || h == HKEY_CURRENT_USER || h == HKEY_LOCAL_MACHINE ||
           h == HKEY_USERS || h == HKEY_CURRENT_CONFIG || h == HKEY_DYN_DATA;
}

HiveRoot RootOf(HKEY h) {
    switch (h) {
        case HKEY_CLASSES_ROOT:
            return HiveRoot::ClassesRoot;
        case HKEY_CURRENT_USER:
            return HiveRoot::CurrentUser;
        case HKEY_LOCAL_MACHINE:
            return HiveRoot::LocalMachine;
        case HKEY_USERS:
            return HiveRoot::Users;
        case HKEY_CURRENT_CONFIG:
            return HiveRoot::CurrentConfig;
        default:
            return HiveRoot::DynData;
    }
}

std::string EnvOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

// The superuser may write anything; a file marked read-only for everybody
// still counts as read-only for it.
bool MayWrite(const std::string& file, const struct stat& st) {
    if (access(file.c_str(), W_OK) != 0) return false;
    // For user 0 access() succeeds whatever the mode bits, so the three write bits decide: 0444
    // gives false, 0644 true.
    return geteuid() != 0 || (st.st_mode & 0222) != 0;
}

std::shared_ptr<const Hive> LoadHive(HKEY root) {
    auto hive = std::make_shared<Hive>();
    const std::string file = HiveFileName(root);
    if (file.empty()) return hive;
    struct stat st {};
    if (stat(file.c_str(), &st) != 0) {
        // Only a missing file is an empty key; another failure, such as a folder that may not be
        // searched, makes the hive unreadable. A missing file counts as writable when its folder
        // is.
        if (errno == ENOENT) {
            const size_t slash = file.find_last_of('/');
            const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash + 1);
            hive->Writable = access(folder.c_str(), W_OK) == 0;
        } else {
            hive->Readable = false;
        }
        return hive;
    }
    hive->Writable = MayWrite(file, st);
    if (!S_ISREG(st.st_mode)) {
        hive->Readable = false;
        return hive;
    }
    // An oversized file keeps Readable true, so it opens as an empty key instead of refusing with
    // 5.
    if (st.st_size > kHiveFileLimit) return hive;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        hive->Readable = false;
        return hive;
    }
    std::ostringstream bytes;
    // An empty file puts no characters in and sets only the stream's fail bit; ParseHive then gets
    // an empty text, which has no header, and gives an empty tree.
    bytes << in.rdbuf();
    hive->Root = ParseHive(bytes.str(), RootOf(root));
    return hive;
}

// The key a handle stands for: a root key reads its hive now.
int32_t Resolve(HKEY h, OpenKey& out) {
    if (IsRootKey(h)) {
        // Each call with a root key reads the file again, so it sees later changes, while handles
        // already open keep their older tree.
        std::shared_ptr<const Hive> hive = LoadHive(h);
        if (!hive->Readable) return ERROR_ACCESS_DENIED;
        const RegKey* key = hive->Root.get();
        if (h == HKEY_CLASSES_ROOT) {
            const RegKey* software = key->FindSubKey("Software");
            const RegKey* classes = software != nullptr ? software->FindSubKey("Classes") : nullptr;
            // Static because the key returned must outlive this call; the hive still goes along as
            // owner, for its Writable flag.
            static const RegKey kEmpty;
            key = classes != nullptr ? classes : &kEmpty;
        }
        out = OpenKey{std::move(hive), key};
        return ERROR_SUCCESS;
    }
    HandleTable& table = Handles();
    const std::lock_guard<std::mutex> guard(table.Lock);
    const auto it = table.Keys.find(h);
    if (it == table.Keys.end()) return ERROR_INVALID_HANDLE;
    out = it->second;
    return ERROR_SUCCESS;
}

std::string AnsiData(const RegValue& value) {
    return IsTextType(value.Type) ? Utf8ToAnsi(value.Data) : value.Data;
}

// Copies a name with its NUL when it fits the buffer's characters.
int32_t PutName(const std::string& name, char* buffer, uint32_t* length) {
    if (buffer == nullptr || length == nullptr) return ERROR_INVALID_PARAMETER;
    // A name of 4 characters needs *length of at least 5 and sets it to 4. When it does not fit,
    // *length stays as it was, unlike the size in PutData.
    if (name.size() + 1 > *length) return ERROR_MORE_DATA;
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    *length = static_cast<uint32_t>(name.size());
    return ERROR_SUCCESS;
}

int32_t PutData(const std::string& data, uint8_t* buffer, uint32_t* size) {
    if (buffer == nullptr) {
        if (size != nullptr) *size = static_cast<uint32_t>(data.size());
        return ERROR_SUCCESS;
    }
    if (size == nullptr) return ERROR_INVALID_PARAMETER;
    if (data.size() > *size) {
        *size = static_cast<uint32_t>(data.size());
        return ERROR_MORE_DATA;
    }
    // Byte for byte: a text value's data carry their own terminating NUL.
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
    if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
    *size = static_cast<uint32_t>(data.size());
    return ERROR_SUCCESS;
}

}  // namespace

std::string HiveFileName(HKEY root) {
    switch (root) {
        case HKEY_CURRENT_USER:
            return EnvOr("SU_HKCU_FILE", WinePrefix() + "/user.reg");
        case HKEY_LOCAL_MACHINE:
        case HKEY_CLASSES_ROOT:
            return EnvOr("SU_HKLM_FILE", WinePrefix() + "/system.reg");
        default:
            return {};
    }
}

int32_t RegOpenKeyExA(HKEY hKey, const char* lpSubKey, uint32_t /*ulOptions*/, uint32_t samDesired,
                      HKEY* phkResult) {
    if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
    *phkResult = 0;
    OpenKey parent;
    if (const int32_t code = Resolve(hKey, parent); code != ERROR_SUCCESS) return code;
    const std::string path = AnsiToUtf8(lpSubKey != nullptr ? lpSubKey : "");
    const RegKey* key = parent.Key;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t next = path.find('\\', pos);
        if (next == std::string::npos) next = path.size();
        // Empty parts are skipped, so leading, trailing and doubled backslashes change nothing,
        // and an empty path opens the parent itself under a new handle.
        if (next > pos) {
            key = key->FindSubKey(std::string_view(path).substr(pos, next - pos));
            if (key == nullptr) return ERROR_FILE_NOT_FOUND;
        }
        pos = next + 1;
    }
    constexpr uint32_t kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK |
                                      0x00010000u /* DELETE */ | 0x00040000u /* WRITE_DAC */ |
                                      0x00080000u /* WRITE_OWNER */;
    // Checked after the walk: a missing part gives 2 even in a hive that may not be written. A
    // request of 0x3F holds write rights and is refused here; KEY_READ holds none.
    if ((samDesired & kWriteRights) != 0 && !parent.Owner->Writable) return ERROR_ACCESS_DENIED;

    HandleTable& table = Handles();
    const std::lock_guard<std::mutex> guard(table.Lock);
    const HKEY handle = table.Next;
    table.Next += 4;
    table.Keys.emplace(handle, OpenKey{parent.Owner, key});
    *phkResult = handle;
    return ERROR_SUCCESS;
}

int32_t RegCloseKey(HKEY hKey) {
    if (IsRootKey(hKey)) return ERROR_SUCCESS;
    HandleTable& table = Handles();
    const std::lock_guard<std::mutex> guard(table.Lock);
    // Erasing the entry drops its share of the tree, which is freed with its last owner. A second
    // close finds nothing and gives 6.
    return table.Keys.erase(hKey) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

int32_t RegQueryValueExA(HKEY hKey, const char* lpValueName, uint32_t* /*lpReserved*/,
                         uint32_t* lpType, uint8_t* lpData, uint32_t* lpcbData) {
    OpenKey open;
    if (const int32_t code = Resolve(hKey, open); code != ERROR_SUCCESS) return code;
    const RegValue* value =
        open.Key->FindValue(AnsiToUtf8(lpValueName != nullptr ? lpValueName : ""));
    if (value == nullptr) return ERROR_FILE_NOT_FOUND;
    // Set before the data are copied, so the caller learns the type even when the result is 234.
    if (lpType != nullptr) *lpType = value->Type;
    return PutData(AnsiData(*value), lpData, lpcbData);
}

int32_t RegEnumKeyExA(HKEY hKey, uint32_t dwIndex, char* lpName, uint32_t* lpcchName,
                      uint32_t* /*lpReserved*/, char* lpClass, uint32_t* lpcchClass,
                      FILETIME* lpftLastWriteTime) {
    OpenKey open;
    if (const int32_t code = Resolve(hKey, open); code != ERROR_SUCCESS) return code;
    // With a root key as hKey the file is parsed anew for each index; a handle from RegOpenKeyExA
    // steps through one fixed tree.
    const RegKey* sub = open.Key->SubKeyAt(dwIndex);
    if (sub == nullptr) return ERROR_NO_MORE_ITEMS;
    if (const int32_t code = PutName(Utf8ToAnsi(sub->Name()), lpName, lpcchName);
        code != ERROR_SUCCESS) {
        return code;
    }
    if (lpClass != nullptr && lpcchClass != nullptr && *lpcchClass > 0) lpClass[0] = '\0';
    if (lpcchClass != nullptr) *lpcchClass = 0;
    if (lpftLastWriteTime != nullptr) *lpftLastWriteTime = FILETIME{};
    return ERROR_SUCCESS;
}

int32_t RegEnumValueA(HKEY hKey, uint32_t dwIndex, char* lpValueName, uint32_t* lpcchValueName,
                      uint32_t* /*lpReserved*/, uint32_t* lpType, uint8_t* lpData,
                      uint32_t* lpcbData) {
    OpenKey open;
    if (const int32_t code = Resolve(hKey, open); code != ERROR_SUCCESS) return code;
    const std::vector<RegValue>& values = open.Key->Values();
    if (dwIndex >= values.size()) return ERROR_NO_MORE_ITEMS;
    const RegValue& value = values[dwIndex];
    // The name goes first: if it does not fit, type and data are left untouched, but data that do
    // not fit leave the name already written.
    if (const int32_t code = PutName(Utf8ToAnsi(value.Name), lpValueName, lpcchValueName);
        code != ERROR_SUCCESS) {
        return code;
    }
    if (lpType != nullptr) *lpType = value.Type;
    return PutData(AnsiData(value), lpData, lpcbData);
}

}  // namespace su::registry
