/*
 * Reads registry values as text, booleans, numbers or bytes and lists the names below a key. A
 * public method works either on a sub-key that WithSubKey opens and closes around the call, or on
 * currentKey_, which OpenCurrentKey must have set. Both ways meet in the same internal operations,
 * which run their bodies inside Guarded, show failures to the user and return a plain result.
 * lGetValue brings a value into a Value holding text or a number, and the conversion functions
 * take it from there. Texts are UTF-8 here and are converted to and from the ANSI code page around
 * the system calls.
 */
#include "registry/clsRegistry.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>

#include "registry/HiveFile.h"
#include "registry/mdlRegistry.h"
#include "ui/MessageShowing.h"
#include "util/Encoding.h"
#include "util/Errors.h"
#include "util/Text.h"
#include "util/Variant.h"

namespace su::registry {
namespace {

// The sizes of the buffers the system functions fill: bytes of value data,
// characters of names.
constexpr uint32_t kBufferSize = 4096;
// Full access but deletion: the key is opened for writing too.
constexpr uint32_t kOpenAccess = 0x3F;

void Tell(const std::string& text) {
    ui::ShowMessage(text, ui::Buttons::OK, ui::Icon::Critical);
}

std::string Number(int64_t n) {
    return std::to_string(n);
}

// "Ошибка №N в функции NAME: description" for an error raised inside an operation.
void TellUnexpected(const std::string& where, const EngineError& e) {
    Tell("Ошибка №" + Number(e.Number()) + " в функции " + where + e.Description());
}

EngineError OutOfMemory() {
    return EngineError(kOutOfMemory, StandardDescription(kOutOfMemory));
}

// Runs an operation's body; an error raised inside is told with the
// operation's name and the operation ends with what it has so far.
template <typename F>
void Guarded(const char* where, F&& body) {
    try {
        try {
            body();
        } catch (const std::bad_alloc&) {
            // Thrown from the inner handler so that the outer one catches it; handlers of one try
            // block do not catch what a sibling throws.
            throw OutOfMemory();
        }
    } catch (const EngineError& e) {
        // Exceptions of other types, and one thrown while the message is shown, pass on to the
        // caller.
        TellUnexpected(where, e);
    }
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The length of the number at the start of s (sign, digits, a decimal
// separator, an exponent); 0 when none. The separator may be "." or ",".
size_t NumberPrefix(std::string_view s, bool& hasDigits) {
    // "-12,5e3x" gives 7: sign, digits, comma, digit and exponent, with the x left over.
    size_t i = 0;
    hasDigits = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    while (i < s.size() && IsDigit(s[i])) {
        ++i;
        hasDigits = true;
    }
    if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
        ++i;
        while (i < s.size() && IsDigit(s[i])) {
            ++i;
            hasDigits = true;
        }
    }
    // Digits on one side of the separator are enough: ".5" and "5." pass, while "+" or "." alone
    // gives 0.
    if (!hasDigits) return 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        // The exponent counts only when a digit follows; for "12e+" i stays at 2, since j alone
        // has moved on.
        if (j < s.size() && IsDigit(s[j])) {
            while (j < s.size() && IsDigit(s[j])) ++j;
            i = j;
        }
    }
    return i;
}

double ReadNumber(std::string_view s) {
    std::string text(s);
    for (char& c : text) {
        if (c == ',') c = '.';
    }
    double value = 0;
    ScanDecimal(text, value);
    return value;
}

std::string_view SkipBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    return s;
}

}  // namespace

clsRegistry::~clsRegistry() {
    // With no key open this does nothing, as lCloseKey takes 0 for already closed. The catch holds
    // back errors from showing a message, which would end the program if they left a destructor.
    try {
        CloseCurrentKey();
    } catch (...) {  // NOLINT(bugprone-empty-catch): a destructor must not throw
    }
}

// --- internal operations ---------------------------------------------------

bool clsRegistry::lOpenKey(HKEY hParent, const std::string& sSubKeyName, HKEY& hKey,
                           bool bShowMissing) {
    // hKey is written only on success, so the caller's variable keeps its value after a failure. A
    // missing key is told only when bShowMissing asks for it; other error codes are told
    // regardless.
    bool result = false;
    Guarded("lOpenKey : ", [&] {
        HKEY opened = 0;
        const int32_t code =
            RegOpenKeyExA(hParent, Utf8ToAnsi(sSubKeyName).c_str(), 0, kOpenAccess, &opened);
        if (code == ERROR_SUCCESS) {
            hKey = opened;
            result = true;
        } else if (code == ERROR_FILE_NOT_FOUND) {
            if (bShowMissing) {
                Tell("Ошибка при подключении к реестру (ключ не существует): hKeyMain=" +
                     HKeyName(hParent) + ", sSubKeyName=" + sSubKeyName);
            }
        } else {
            Tell("Ошибка №" + Number(code) +
                 " при вызове функции RegOpenKeyEx (lOpenKey): hKeyMain=" + HKeyName(hParent) +
                 ", sSubKeyName=" + sSubKeyName);
        }
    });
    return result;
}

bool clsRegistry::lCloseKey(HKEY hKey) {
    // 0 stands for no key, which lets CloseCurrentKey run when nothing is open.
    if (hKey == 0) return true;
    bool result = false;
    Guarded("lCloseKey : ", [&] {
        const int32_t code = RegCloseKey(hKey);
        if (code == ERROR_SUCCESS) {
            result = true;
        } else {
            Tell("Ошибка №" + Number(code) + " при вызове функции RegCloseKey");
        }
    });
    return result;
}

template <typename T, typename F>
T clsRegistry::WithSubKey(HKEY hParent, const std::string& sSubKeyName, T missing, F&& use) {
    HKEY hKey = 0;
    // The missing argument is returned for any failed open, a refused one as well as an absent
    // key.
    if (!lOpenKey(hParent, sSubKeyName, hKey)) return missing;
    // Closes the key after use has produced its result, and also when use throws. Copying is ruled
    // out because a second copy would close the handle twice.
    struct Closer {
        clsRegistry& registry;
        HKEY key;
        Closer(clsRegistry& r, HKEY k) : registry(r), key(k) {}
        Closer(const Closer&) = delete;
        Closer& operator=(const Closer&) = delete;
        ~Closer() {
            try {
                registry.lCloseKey(key);
            } catch (...) {  // NOLINT(bugprone-empty-catch): a destructor must not throw
            }
        }
    } closer(*this, hKey);
    return use(hKey);
}

bool clsRegistry::lKeyValueExists(HKEY hKey, const std::string& sKeyValueName, int32_t* lType) {
    bool result = false;
    if (lType != nullptr) *lType = 0;
    if (hKey == 0) {
        Tell("Ошибка в функции lKeyValueExists: не определен открытый ключ.");
        return false;
    }
    Guarded("lKeyValueExists: ", [&] {
        std::array<uint8_t, kBufferSize> buffer{};
        uint32_t size = kBufferSize;
        uint32_t type = 0;
        const int32_t code = RegQueryValueExA(hKey, Utf8ToAnsi(sKeyValueName).c_str(), nullptr,
                                              &type, buffer.data(), &size);
        // The data are fetched along with the type, so a value of more than 4096 bytes answers
        // 234, which is told and gives false. A plain absence stays silent.
        if (code == ERROR_SUCCESS) {
            result = true;
            if (lType != nullptr) *lType = static_cast<int32_t>(type);
        } else if (code != ERROR_FILE_NOT_FOUND) {
            Tell(
                "Ошибка №" + Number(code) +
                " при вызове функции RegQueryEx (lKeyValueExists): sKeyValueName=" + sKeyValueName);
        }
    });
    return result;
}

int32_t clsRegistry::lGetValueType(HKEY hKey, const std::string& sKeyValueName) {
    if (hKey == 0) {
        Tell("Ошибка в функции lGetValueType: не определен открытый ключ.");
        return 0;
    }
    int32_t result = 0;
    Guarded("lGetValueType: ", [&] {
        std::array<uint8_t, kBufferSize> buffer{};
        uint32_t size = kBufferSize;
        uint32_t type = 0;
        const int32_t code = RegQueryValueExA(hKey, Utf8ToAnsi(sKeyValueName).c_str(), nullptr,
                                              &type, buffer.data(), &size);
        // Unlike in lKeyValueExists, an absent value is told here too. The 0 returned then is also
        // the code of REG_NONE.
        if (code != ERROR_SUCCESS) {
            Tell("Ошибка №" + Number(code) +
                 " при вызове функции RegQueryEx (lGetValueType): sKeyValueName=" + sKeyValueName);
        } else {
            result = static_cast<int32_t>(type);
        }
    });
    return result;
}

// Returns true both when a value was read and when none was found; the second case shows in lType
// 0 and an untouched vValue. False means no open key, a failed read or a type without a text or
// number form here.
bool clsRegistry::lGetValue(HKEY hKey, const std::string& sKeyValueName, Value& vValue,
                            int32_t& lType) {
    if (hKey == 0) {
        Tell("Ошибка в функции lGetValue: не определен открытый ключ.");
        return false;
    }
    bool result = false;
    Guarded("lGetValue: ", [&] {
        int32_t type = 0;
        if (!lKeyValueExists(hKey, sKeyValueName, &type)) {
            lType = 0;
            result = true;  // the caller's default stands
            return;
        }
        lType = type;
        const std::string name = Utf8ToAnsi(sKeyValueName);
        switch (type) {
            case REG_SZ:
            case REG_EXPAND_SZ:
            case REG_BINARY: {
                std::array<char, kBufferSize> buffer{};
                uint32_t size = kBufferSize;
                const int32_t code =
                    RegQueryValueExA(hKey, name.c_str(), nullptr, nullptr,
                                     reinterpret_cast<uint8_t*>(buffer.data()), &size);
                if (code != ERROR_SUCCESS) {
                    Tell("Ошибка №" + Number(code) +
                         " при вызове функции RegQueryStringValue (lGetValue): sKeyValueName = " +
                         sKeyValueName);
                    return;
                }
                // Binary data travel as text as well; lTrimBuffer keeps their NUL bytes, whereas
                // strings are cut at the first one.
                vValue = Value{false, AnsiToUtf8(lTrimBuffer(buffer.data(), size, type)), 0};
                result = true;
                return;
            }
            case REG_DWORD:
            case REG_DWORD_BIG_ENDIAN: {
                std::array<uint8_t, 4> bytes{};
                // A stored value of more than 4 bytes fails with 234; a shorter one leaves the
                // missing high bytes at 0 from the initialisation.
                uint32_t size = 4;
                const int32_t code =
                    RegQueryValueExA(hKey, name.c_str(), nullptr, nullptr, bytes.data(), &size);
                if (code != ERROR_SUCCESS) {
                    Tell("Ошибка №" + Number(code) +
                         " при вызове функции RegQueryNumericValue (lGetValue): sKeyValueName = " +
                         sKeyValueName);
                    return;
                }
                // Low byte first, for the big-endian type as well.
                const uint32_t raw = static_cast<uint32_t>(bytes[0]) |
                                     (static_cast<uint32_t>(bytes[1]) << 8) |
                                     (static_cast<uint32_t>(bytes[2]) << 16) |
                                     (static_cast<uint32_t>(bytes[3]) << 24);
                // The bytes 2C 01 00 00 give 300, and FF FF FF FF gives -1, as the result is
                // signed.
                vValue = Value{true, {}, static_cast<int32_t>(raw)};
                result = true;
                return;
            }
            // REG_NONE, REG_LINK, REG_MULTI_SZ, REG_QWORD and unknown codes end here with false;
            // lType has already received the code.
            default:
                Tell("Ошибка несоответствия типов при чтении из реестра: sKeyValueName = " +
                     sKeyValueName);
        }
    });
    return result;
}

bool clsRegistry::lGetSubKeyValue(HKEY hParent, const std::string& sSubKeyName,
                                  const std::string& sKeyValueName, Value& vValue, int32_t& lType) {
    // A sub-key that cannot be opened counts as read with nothing found, so the default in vValue
    // stands. lType is not written then, so callers must start it at 0.
    return WithSubKey(hParent, sSubKeyName, true,
                      [&](HKEY hKey) { return lGetValue(hKey, sKeyValueName, vValue, lType); });
}

// Names are stored from index 1 and the count returned is the last valid index: three sub-keys
// give a vector of 4. With none, sNames is not touched and may hold older names, so go by the
// count.
int16_t clsRegistry::lEnumSubKeys(HKEY hKey, std::vector<std::string>& sNames) {
    if (hKey == 0) {
        Tell("Ошибка в функции lEnumSubKeys: не определен открытый ключ.");
        return 0;
    }
    int16_t count = 0;
    Guarded("lEnumSubKeys: ", [&] {
        for (uint32_t index = 0;; ++index) {
            std::array<char, kBufferSize> name{};
            std::array<char, kBufferSize> keyClass{};
            // Both lengths are set anew in each round, because the call overwrites them with the
            // lengths of what it returned.
            uint32_t nameLength = kBufferSize;
            uint32_t classLength = kBufferSize;
            FILETIME lastWrite;
            const int32_t code = RegEnumKeyExA(hKey, index, name.data(), &nameLength, nullptr,
                                               keyClass.data(), &classLength, &lastWrite);
            if (code == ERROR_NO_MORE_ITEMS) break;
            if (code != ERROR_SUCCESS) {
                Tell("Ошибка №" + Number(code) + " при вызове функции RegEnumKeyEx (lEnumSubKeys)");
                break;
            }
            // The count has 16 bits. Past 32767 names the error ends the loop, Guarded tells it,
            // and the names so far are kept.
            if (count == std::numeric_limits<int16_t>::max()) Raise(6, "Overflow");
            ++count;
            sNames.resize(static_cast<size_t>(count) + 1);
            sNames[static_cast<size_t>(count)] =
                AnsiToUtf8(lTrimBuffer(name.data(), nameLength, REG_SZ));
        }
    });
    return count;
}

// Lays the names out from index 1 as lEnumSubKeys does. The key's default value, when set, takes a
// place with an empty name.
int16_t clsRegistry::lEnumValues(HKEY hKey, std::vector<std::string>& sNames) {
    if (hKey == 0) {
        Tell("Ошибка в функции lEnumValues: не определен открытый ключ.");
        return 0;
    }
    int16_t count = 0;
    Guarded("lEnumValues: ", [&] {
        for (uint32_t index = 0;; ++index) {
            std::array<char, kBufferSize> name{};
            std::array<uint8_t, kBufferSize> data{};
            uint32_t nameLength = kBufferSize;
            uint32_t dataSize = kBufferSize;
            uint32_t type = 0;
            // The data are fetched with the name, so a value of more than 4096 bytes ends the
            // listing with a message, as any code but the end of the list does.
            const int32_t code = RegEnumValueA(hKey, index, name.data(), &nameLength, nullptr,
                                               &type, data.data(), &dataSize);
            if (code != ERROR_SUCCESS) {
                if (code != ERROR_NO_MORE_ITEMS) {
                    Tell("Ошибка №" + Number(code) +
                         " при вызове функции RegEnumValue (lEnumValues)");
                }
                break;
            }
            if (count == std::numeric_limits<int16_t>::max()) Raise(6, "Overflow");
            ++count;
            sNames.resize(static_cast<size_t>(count) + 1);
            sNames[static_cast<size_t>(count)] =
                AnsiToUtf8(lTrimBuffer(name.data(), nameLength, REG_SZ));
        }
    });
    return count;
}

std::string clsRegistry::lTrimBuffer(const char* sBuffer, uint32_t lSize, int32_t lType) {
    std::string text(sBuffer, std::min(lSize, kBufferSize));
    // The stored terminator is dropped: "abc" with its NUL arrives as 4 bytes and leaves as 3.
    // Other types keep their bytes, zeros included.
    if (lType == REG_SZ || lType == REG_EXPAND_SZ) {
        const size_t nul = text.find('\0');
        if (nul != std::string::npos) text.resize(nul);
    }
    return text;
}

int32_t clsRegistry::lToNumber(const Value& vValue) {
    if (vValue.IsNumber) return vValue.Number;
    // The whole text must be a number, blanks around it allowed.
    std::string_view text = SkipBlanks(vValue.Text);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    bool hasDigits = false;
    const size_t length = NumberPrefix(text, hasDigits);
    // Text after the number spoils it: "12 kg" has a prefix of 2 out of 5 characters and gives 0,
    // as an empty text does.
    if (length == 0 || length != text.size()) return 0;
    // Rounds down, not toward zero: "2,9" gives 2 and "-2,5" gives -3.
    const double number = std::floor(ReadNumber(text));
    // Tested after rounding, so "2147483647.5" still passes. The negated form also turns away a
    // NaN, for which both comparisons fail.
    if (!(number >= std::numeric_limits<int32_t>::min() &&
          number <= std::numeric_limits<int32_t>::max())) {
        return 0;
    }
    return static_cast<int32_t>(number);
}

// Expects trimmed upper-case text, which the callers prepare. Text that is neither a listed word
// nor starts with a number gives false, "TRUE" included; "2" gives true.
bool clsRegistry::lToBoolean(const std::string& sText) {
    if (sText == "ДА" || sText == "YES" || sText == "ON") return true;
    if (sText == "НЕТ" || sText == "NO" || sText == "OFF" || sText.empty()) return false;
    // Read as a number from its start the way the run time's Val reads it
    // (period decimal, &H hexadecimal); no number reads as 0.
    return LeadingNumber(sText, true) != 0;
}

bool clsRegistry::lToBinary(const Value& vValue, int32_t lType, std::vector<uint8_t>& bBytes) {
    switch (lType) {
        case REG_SZ:
        case REG_EXPAND_SZ:
        case REG_BINARY: {
            // Undoes lGetValue's conversion to UTF-8 to get ANSI bytes back; a 0 is added at the
            // end, so "AB" gives 41 42 00.
            const std::string bytes =
                vValue.IsNumber ? Number(vValue.Number) : Utf8ToAnsi(vValue.Text);
            bBytes.assign(bytes.begin(), bytes.end());
            bBytes.push_back(0);
            return true;
        }
        case REG_DWORD:
        case REG_DWORD_BIG_ENDIAN: {
            static constexpr char kDigits[] = "0123456789ABCDEF";
            auto raw = static_cast<uint32_t>(vValue.IsNumber ? vValue.Number : 0);
            std::string hex;
            do {
                hex.insert(hex.begin(), kDigits[raw & 0xF]);
                raw >>= 4;
            } while (raw != 0);
            if (hex.size() % 2 != 0) hex.insert(hex.begin(), '0');
            const size_t pairs = hex.size() / 2;
            // 300 is "12C", padded to "012C"; its two pairs are stored in reverse as 2C 01, and
            // the extra element leaves a 0 behind them. High zero bytes are not kept, so the
            // length varies from 2 to 5.
            bBytes.assign(pairs + 1, 0);
            for (size_t i = 0; i < pairs; ++i) {
                const auto byte =
                    static_cast<uint8_t>(std::strtoul(hex.substr(2 * i, 2).c_str(), nullptr, 16));
                bBytes[pairs - 1 - i] = byte;  // the last pair is the lowest byte
            }
            return true;
        }
        // Type 0 of a value that was not found comes here, which turns its absence into false with
        // bBytes unchanged.
        default:
            return false;
    }
}

std::string clsRegistry::ReadText(HKEY hKey, bool bCurrent, const std::string& sSubKeyName,
                                  const std::string& sKeyValueName,
                                  const std::string& sDefKeyValue) {
    // The default is loaded first, so it comes back when lGetValue succeeds without finding
    // anything. With bCurrent set, hKey and sSubKeyName are ignored.
    Value value{false, sDefKeyValue, 0};
    int32_t type = 0;
    const bool read = bCurrent ? lGetValue(currentKey_, sKeyValueName, value, type)
                               : lGetSubKeyValue(hKey, sSubKeyName, sKeyValueName, value, type);
    if (!read) return sDefKeyValue;
    // Numbers are written as signed decimals: a stored FFFFFFFF reads "-1".
    return value.IsNumber ? Number(value.Number) : value.Text;
}

// --- public methods ----------------------------------------------------------
// Each catches whatever its operations raise and gives its default result.

bool clsRegistry::OpenCurrentKey(HKEY hKeyMain, const std::string& sSubKeyName,
                                 bool ErrorMessageIfNotExists) {
    try {
        // The former key is closed before the new one is tried, so after a failed open no key is
        // current.
        CloseCurrentKey();
        HKEY hKey = 0;
        const bool opened = lOpenKey(hKeyMain, sSubKeyName, hKey, ErrorMessageIfNotExists);
        if (opened) currentKey_ = hKey;
        return opened;
    } catch (const EngineError&) {
        return false;
    }
}

bool clsRegistry::CloseCurrentKey() {
    bool closed = false;
    try {
        closed = lCloseKey(currentKey_);
    } catch (const EngineError&) {
        closed = false;
    }
    // Forgotten even when closing failed, so a bad handle is neither used nor closed again.
    currentKey_ = 0;
    return closed;
}

bool clsRegistry::SubKeyExists(HKEY hKeyMain, const std::string& sSubKeyName) {
    try {
        // Existing means opening with kOpenAccess, which asks for write rights: a key in a hive
        // the user may not write gives false after a message.
        return WithSubKey(hKeyMain, sSubKeyName, false, [](HKEY) { return true; });
    } catch (const EngineError&) {
        return false;
    }
}

bool clsRegistry::CurrentSubKeyExists(const std::string& sSubKeyName) {
    // With no current key the parent is 0, which the open refuses with code 6; the user is told
    // and the result is false.
    return SubKeyExists(currentKey_, sSubKeyName);
}

std::string clsRegistry::GetValueAsString(HKEY hKeyMain, const std::string& sSubKeyName,
                                          const std::string& sKeyValueName,
                                          const std::string& sDefKeyValue) {
    try {
        return ReadText(hKeyMain, false, sSubKeyName, sKeyValueName, sDefKeyValue);
    } catch (const EngineError&) {
        return sDefKeyValue;
    }
}

std::string clsRegistry::GetCurrentValueAsString(const std::string& sKeyValueName,
                                                 const std::string& sDefKeyValue) {
    try {
        return ReadText(0, true, {}, sKeyValueName, sDefKeyValue);
    } catch (const EngineError&) {
        return sDefKeyValue;
    }
}

bool clsRegistry::GetValueAsBoolean(HKEY hKeyMain, const std::string& sSubKeyName,
                                    const std::string& sKeyValueName, bool bDefKeyValue) {
    try {
        // The default travels as "1" or "0" through the same conversion, so an absent value comes
        // out as bDefKeyValue. A stored empty text gives false whatever the default.
        const std::string text =
            ReadText(hKeyMain, false, sSubKeyName, sKeyValueName, bDefKeyValue ? "1" : "0");
        return lToBoolean(Trim(UpperCase(text)));
    } catch (const EngineError&) {
        return bDefKeyValue;
    }
}

bool clsRegistry::GetCurrentValueAsBoolean(const std::string& sKeyValueName, bool bDefKeyValue) {
    try {
        const std::string text = ReadText(0, true, {}, sKeyValueName, bDefKeyValue ? "1" : "0");
        // Upper-casing and trimming let " yes " match the "YES" that lToBoolean compares with.
        return lToBoolean(Trim(UpperCase(text)));
    } catch (const EngineError&) {
        return bDefKeyValue;
    }
}

int32_t clsRegistry::GetValueAsNumber(HKEY hKeyMain, const std::string& sSubKeyName,
                                      const std::string& sKeyValueName, int32_t lDefKeyValue) {
    try {
        // The default goes in as a number, which lToNumber hands back unchanged when nothing was
        // found. A stored text that is no number gives 0, not the default.
        Value value{true, {}, lDefKeyValue};
        int32_t type = 0;
        if (!lGetSubKeyValue(hKeyMain, sSubKeyName, sKeyValueName, value, type)) {
            return lDefKeyValue;
        }
        return lToNumber(value);
    } catch (const EngineError&) {
        return lDefKeyValue;
    }
}

int32_t clsRegistry::GetCurrentValueAsNumber(const std::string& sKeyValueName,
                                             int32_t lDefKeyValue) {
    try {
        Value value{true, {}, lDefKeyValue};
        int32_t type = 0;
        if (!lGetValue(currentKey_, sKeyValueName, value, type)) return lDefKeyValue;
        return lToNumber(value);
    } catch (const EngineError&) {
        return lDefKeyValue;
    }
}

bool clsRegistry::GetValueAsBinary(HKEY hKeyMain, const std::string& sSubKeyName,
                                   const std::string& sKeyValueName,
                                   std::vector<uint8_t>& bKeyValue) {
    try {
        Value value;
        int32_t type = 0;
        // An absent value still passes this test; its type stays 0 and lToBinary then gives false.
        // bKeyValue is filled only on success.
        if (!lGetSubKeyValue(hKeyMain, sSubKeyName, sKeyValueName, value, type)) return false;
        return lToBinary(value, type, bKeyValue);
    } catch (const EngineError&) {
        return false;
    }
}

bool clsRegistry::GetCurrentValueAsBinary(const std::string& sKeyValueName,
                                          std::vector<uint8_t>& bKeyValue) {
    try {
        Value value;
        int32_t type = 0;
        if (!lGetValue(currentKey_, sKeyValueName, value, type)) return false;
        return lToBinary(value, type, bKeyValue);
    } catch (const EngineError&) {
        return false;
    }
}

bool clsRegistry::KeyValueExists(HKEY hKeyMain, const std::string& sSubKeyName,
                                 const std::string& sKeyValueName, int32_t* KeyValueType) {
    try {
        // If the sub-key does not open, *KeyValueType is not written; otherwise lKeyValueExists
        // sets it, to 0 for an absent value.
        return WithSubKey(hKeyMain, sSubKeyName, false, [&](HKEY hKey) {
            return lKeyValueExists(hKey, sKeyValueName, KeyValueType);
        });
    } catch (const EngineError&) {
        return false;
    }
}

bool clsRegistry::CurrentKeyValueExists(const std::string& sKeyValueName, int32_t* KeyValueType) {
    try {
        return lKeyValueExists(currentKey_, sKeyValueName, KeyValueType);
    } catch (const EngineError&) {
        return false;
    }
}

int32_t clsRegistry::GetValueType(HKEY hKeyMain, const std::string& sSubKeyName,
                                  const std::string& sKeyValueName) {
    try {
        // The 0 must be an int32_t: WithSubKey takes its return type from this argument.
        return WithSubKey(hKeyMain, sSubKeyName, int32_t{0},
                          [&](HKEY hKey) { return lGetValueType(hKey, sKeyValueName); });
    } catch (const EngineError&) {
        return 0;
    }
}

int32_t clsRegistry::GetCurrentValueType(const std::string& sKeyValueName) {
    try {
        return lGetValueType(currentKey_, sKeyValueName);
    } catch (const EngineError&) {
        return 0;
    }
}

int16_t clsRegistry::EnumSubKeys(HKEY hKeyMain, const std::string& sSubKeyName,
                                 std::vector<std::string>& sKeyNames) {
    try {
        // 0 is returned both for a key without sub-keys and for one that does not open; sKeyNames
        // is unchanged in both cases.
        return WithSubKey(hKeyMain, sSubKeyName, int16_t{0},
                          [&](HKEY hKey) { return lEnumSubKeys(hKey, sKeyNames); });
    } catch (const EngineError&) {
        return 0;
    }
}

int16_t clsRegistry::EnumCurrentSubKeys(std::vector<std::string>& sKeyNames) {
    try {
        return lEnumSubKeys(currentKey_, sKeyNames);
    } catch (const EngineError&) {
        return 0;
    }
}

int16_t clsRegistry::EnumValues(HKEY hKeyMain, const std::string& sSubKeyName,
                                std::vector<std::string>& sValueNames) {
    try {
        // Entries start at index 1 here too, so a loop over the result runs from 1 to the count
        // inclusive.
        return WithSubKey(hKeyMain, sSubKeyName, int16_t{0},
                          [&](HKEY hKey) { return lEnumValues(hKey, sValueNames); });
    } catch (const EngineError&) {
        return 0;
    }
}

int16_t clsRegistry::EnumCurrentValues(std::vector<std::string>& sValueNames) {
    try {
        // Without a current key a message is shown and 0 returned, with sValueNames left as it
        // was.
        return lEnumValues(currentKey_, sValueNames);
    } catch (const EngineError&) {
        return 0;
    }
}

}  // namespace su::registry
