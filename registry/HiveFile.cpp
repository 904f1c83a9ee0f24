/*
 * Turns the text of a registry file, in either editor format or Wine's, into a tree of keys and
 * values in memory. ParseHive decodes the bytes, takes the format from the first non-blank line,
 * joins continued lines, then passes headers to ParseKeyLine and values to ParseValueLine, which
 * fills the key the last header gave. Lookups ignore case because the maps are keyed by the
 * upper-cased name, while the objects keep the spelling they were given. A line that cannot be
 * read is skipped without a report.
 */
#include "registry/HiveFile.h"

#include <array>

#include "util/Encoding.h"
#include "util/Text.h"

namespace su::registry {

bool IsTextType(uint32_t type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Takes the tree apart with a work list, since the default destruction would recurse once per
// level and a deep tree could exhaust the stack.
RegKey::~RegKey() {
    std::vector<std::unique_ptr<RegKey>> pending;
    for (auto& [upper, key] : subKeys_) pending.push_back(std::move(key));
    subKeys_.clear();
    while (!pending.empty()) {
        std::unique_ptr<RegKey> key = std::move(pending.back());
        pending.pop_back();
        for (auto& [upper, sub] : key->subKeys_) pending.push_back(std::move(sub));
        key->subKeys_.clear();
    }  // each key dies with no sub-keys left
}

const RegKey* RegKey::FindSubKey(std::string_view name) const {
    const auto it = subKeys_.find(UpperCase(name));
    return it == subKeys_.end() ? nullptr : it->second.get();
}

RegKey* RegKey::FindSubKey(std::string_view name) {
    const auto it = subKeys_.find(UpperCase(name));
    return it == subKeys_.end() ? nullptr : it->second.get();
}

// Finds or creates. An existing key keeps the spelling it was first created with.
RegKey& RegKey::SubKey(std::string_view name) {
    std::string upper = UpperCase(name);
    auto it = subKeys_.find(upper);
    if (it == subKeys_.end()) {
        order_.clear();
        it = subKeys_.emplace(std::move(upper), std::make_unique<RegKey>(std::string(name))).first;
    }
    return *it->second;
}

void RegKey::RemoveSubKey(std::string_view name) {
    // SubKeyAt notices a stale list only by its size. Removing one key and adding another leaves
    // the size equal, so without this clear the list would still hold a pointer to the destroyed
    // key.
    order_.clear();
    subKeys_.erase(UpperCase(name));
}

// Positions follow the iteration order of subKeys_, not the order in the file. The list is rebuilt
// on the first call after a change, so even this const method writes to the object. Past the end
// the result is nullptr.
const RegKey* RegKey::SubKeyAt(size_t index) const {
    if (order_.size() != subKeys_.size()) {
        order_.clear();
        for (const auto& [upper, key] : subKeys_) order_.push_back(key.get());
    }
    return index < order_.size() ? order_[index] : nullptr;
}

const RegValue* RegKey::FindValue(std::string_view name) const {
    const auto it = valueIndex_.find(UpperCase(name));
    return it == valueIndex_.end() ? nullptr : &values_[it->second];
}

// A value that exists already is replaced in its old position, a new one goes to the end. The
// index maps the upper-cased name to that position.
void RegKey::SetValue(RegValue value) {
    std::string upper = UpperCase(value.Name);
    if (const auto it = valueIndex_.find(upper); it != valueIndex_.end()) {
        values_[it->second] = std::move(value);
        return;
    }
    valueIndex_.emplace(std::move(upper), values_.size());
    values_.push_back(std::move(value));
}

void RegKey::RemoveValue(std::string_view name) {
    const auto it = valueIndex_.find(UpperCase(name));
    if (it == valueIndex_.end()) return;
    values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(it->second));
    // Erasing shifts every later value down by one (removing position 1 of 4 moves 2 and 3 to 1
    // and 2), so the stored positions are built anew. Pointers from FindValue must not be kept
    // across this call.
    valueIndex_.clear();
    for (size_t i = 0; i < values_.size(); ++i) valueIndex_.emplace(UpperCase(values_[i].Name), i);
}

namespace {

enum class Format { Unknown, Regedit4, Version5, Wine };

struct RootName {
    const char* Long;
    const char* Short;
    HiveRoot Root;
};
constexpr std::array<RootName, 6> kRootNames = {{
    {"HKEY_CLASSES_ROOT", "HKCR", HiveRoot::ClassesRoot},
    {"HKEY_CURRENT_USER", "HKCU", HiveRoot::CurrentUser},
    {"HKEY_LOCAL_MACHINE", "HKLM", HiveRoot::LocalMachine},
    {"HKEY_USERS", "HKU", HiveRoot::Users},
    {"HKEY_CURRENT_CONFIG", "HKCC", HiveRoot::CurrentConfig},
    {"HKEY_DYN_DATA", "HKDD", HiveRoot::DynData},
}};

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The carriage return counts as a blank because ParseHive splits at the line feed only. Left in
// place, it would hide a backslash at the end of a line.
std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (IsBlank(s.front()) || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// One escape of Wine's files after the backslash at s[pos - 1]; pos moves past it.
void WineEscape(std::string_view s, size_t& pos, std::string& out) {
    // Read without a check: the caller makes sure that a character follows the backslash.
    const char e = s[pos++];
    switch (e) {
        case 'n':
            out += '\n';
            return;
        case 'r':
            out += '\r';
            return;
        case 't':
            out += '\t';
            return;
        case 'a':
            out += '\a';
            return;
        case 'b':
            out += '\b';
            return;
        case 'f':
            out += '\f';
            return;
        case 'v':
            out += '\v';
            return;
        case 'e':
            out += '\x1b';
            return;
        case 'x': {
            uint32_t cp = 0;
            int digits = 0;
            // At most four digits belong to the escape: \x00e91 is U+00E9 followed by the digit 1.
            while (digits < 4 && pos < s.size() && HexDigit(s[pos]) >= 0) {
                cp = cp * 16 + static_cast<uint32_t>(HexDigit(s[pos++]));
                ++digits;
            }
            if (digits == 0) {
                out += 'x';
            } else {
                AppendUtf8(cp, out);
            }
            return;
        }
        default:
            if (e >= '0' && e <= '7') {
                // Up to three octal digits: \101 gives 1, then 8, then 65, the letter A. The
                // highest, \777, is 511 and does not fit a byte, hence the UTF-8 output.
                uint32_t cp = static_cast<uint32_t>(e - '0');
                for (int k = 0; k < 2 && pos < s.size() && s[pos] >= '0' && s[pos] <= '7'; ++k) {
                    cp = cp * 8 + static_cast<uint32_t>(s[pos++] - '0');
                }
                AppendUtf8(cp, out);
                return;
            }
            out += e;  // \\ and \" and any other character stand for themselves
    }
}

// A quoted text beginning at s[pos] == '"'; pos moves past the closing quote.
// False when the text is not terminated.
bool ParseQuoted(std::string_view s, size_t& pos, Format format, std::string& out) {
    ++pos;
    while (pos < s.size()) {
        const char c = s[pos++];
        if (c == '"') return true;
        // A backslash with nothing after it is kept as it is; the loop then ends and the text
        // counts as not terminated.
        if (c != '\\' || pos >= s.size()) {
            out += c;
            continue;
        }
        if (format == Format::Wine) {
            WineEscape(s, pos, out);
        } else if (s[pos] == '\\' || s[pos] == '"') {
            out += s[pos++];
        } else {
            out += c;  // the editor writes no other escapes: keep the backslash
        }
    }
    return false;
}

// Byte values separated by commas, blanks allowed, a trailing comma allowed.
bool ParseHexList(std::string_view s, std::string& bytes) {
    // "0a, ff," gives the bytes 10 and 255, and a single digit is a byte too. "abc" fails, as a
    // third digit stands where a comma must be. An empty list succeeds, so "hex:" makes an empty
    // binary value.
    size_t i = 0;
    auto skip = [&] {
        while (i < s.size() && IsBlank(s[i])) ++i;
    };
    skip();
    while (i < s.size()) {
        int value = 0;
        int digits = 0;
        while (i < s.size() && digits < 2 && HexDigit(s[i]) >= 0) {
            value = value * 16 + HexDigit(s[i++]);
            ++digits;
        }
        if (digits == 0) return false;
        bytes += static_cast<char>(value);
        skip();
        if (i == s.size()) break;
        if (s[i] != ',') return false;
        ++i;
        skip();
    }
    return true;
}

// A hexadecimal number of one to eight digits, the whole text.
bool ParseHexNumber(std::string_view s, uint32_t& value) {
    // Eight digits fill 32 bits exactly, so the sum below cannot overflow.
    if (s.empty() || s.size() > 8) return false;
    value = 0;
    for (const char c : s) {
        const int d = HexDigit(c);
        if (d < 0) return false;
        value = value * 16 + static_cast<uint32_t>(d);
    }
    return true;
}

// "(N):" after a form's name; pos moves past the colon.
bool ParseTypeSuffix(std::string_view s, size_t& pos, uint32_t& type) {
    // For "hex(7):" with pos at 3 the type becomes 7 and pos 7. On failure pos stays where it was.
    if (pos >= s.size() || s[pos] != '(') return false;
    const size_t close = s.find(')', pos);
    if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':') {
        return false;
    }
    if (!ParseHexNumber(s.substr(pos + 1, close - pos - 1), type)) return false;
    pos = close + 2;
    return true;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// Expects a non-empty line. The value is built apart and stored only at the end, so a malformed
// line leaves the key as it was.
void ParseValueLine(std::string_view line, Format format, RegKey& key) {
    size_t pos = 0;
    RegValue value;
    if (line[0] == '@') {
        // The name stays empty, which is how the key's default value is stored.
        pos = 1;
    } else if (!ParseQuoted(line, pos, format, value.Name)) {
        return;
    }
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    if (pos >= line.size() || line[pos] != '=') return;
    const std::string_view data = TrimBlanks(line.substr(pos + 1));
    if (data.empty()) return;

    if (data[0] == '"') {
        size_t p = 0;
        if (!ParseQuoted(data, p, format, value.Data)) return;
        value.Type = REG_SZ;
        // The quoted form carries no terminator, so one is added. Text given as hex gets none
        // here: its bytes are converted as they stand.
        value.Data += '\0';
    } else if (data == "-") {
        // Only the editor formats use "-" to delete a value; in a Wine file the line has no
        // effect.
        if (format != Format::Wine) key.RemoveValue(value.Name);
        return;
    } else if (StartsWith(data, "dword:")) {
        uint32_t number = 0;
        if (!ParseHexNumber(data.substr(6), number)) return;
        value.Type = REG_DWORD;
        // Lowest byte first: dword:0000012c is stored as 2c 01 00 00.
        for (int k = 0; k < 4; ++k) value.Data += static_cast<char>((number >> (8 * k)) & 0xFF);
    } else if (StartsWith(data, "hex:")) {
        if (!ParseHexList(data.substr(4), value.Data)) return;
        value.Type = REG_BINARY;
    } else if (StartsWith(data, "hex(")) {
        size_t p = 3;
        std::string bytes;
        if (!ParseTypeSuffix(data, p, value.Type) || !ParseHexList(data.substr(p), bytes)) return;
        if (IsTextType(value.Type)) {
            // REGEDIT4 writes text data in the ANSI code page, the others in UTF-16LE.
            value.Data = format == Format::Regedit4 ? AnsiToUtf8(bytes) : Utf16LeToUtf8(bytes);
        } else {
            value.Data = std::move(bytes);
        }
    } else if (format == Format::Wine && StartsWith(data, "str(")) {
        size_t p = 3;
        if (!ParseTypeSuffix(data, p, value.Type) || p >= data.size() || data[p] != '"') return;
        if (!ParseQuoted(data, p, format, value.Data)) return;
        value.Data += '\0';
    } else {
        return;  // a form this reader does not know
    }
    key.SetValue(std::move(value));
}

std::vector<std::string> SplitPath(std::string_view path) {
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t next = path.find('\\', pos);
        if (next == std::string_view::npos) next = path.size();
        if (next > pos) parts.emplace_back(path.substr(pos, next - pos));
        pos = next + 1;
    }
    return parts;
}

// The key a header line names, created when missing; nullptr when the key is
// removed, belongs to another root or cannot be read. `tooDeep` becomes true
// for a path past the system's depth limit.
RegKey* ParseKeyLine(std::string_view line, Format format, HiveRoot root, RegKey& tree,
                     bool& tooDeep) {
    // The last bracket closes the header, since a key name may contain one itself. Whatever
    // follows it is ignored.
    const size_t close = line.rfind(']');
    if (close == std::string_view::npos || close < 1) return nullptr;
    std::string_view raw = line.substr(1, close - 1);
    bool remove = false;
    if (format != Format::Wine && !raw.empty() && raw[0] == '-') {
        remove = true;
        raw.remove_prefix(1);
    }
    std::string path;
    // Escapes are resolved before the path is split, because Wine writes the separator itself as a
    // doubled backslash.
    if (format == Format::Wine) {
        for (size_t pos = 0; pos < raw.size();) {
            const char c = raw[pos++];
            if (c == '\\' && pos < raw.size()) {
                WineEscape(raw, pos, path);
            } else {
                path += c;
            }
        }
    } else {
        path = std::string(raw);
    }
    std::vector<std::string> parts = SplitPath(path);
    if (!parts.empty()) {
        // A path without a root name is taken as relative to the tree. With the tree's own root
        // the name is dropped. Classes are also accepted in a local machine tree, where
        // [HKCR\.txt] becomes Software\Classes\.txt. Other roots are refused.
        for (const RootName& name : kRootNames) {
            if (!EqualsNoCase(parts[0], name.Long) && !EqualsNoCase(parts[0], name.Short)) continue;
            if (name.Root == root) {
                parts.erase(parts.begin());
            } else if (root == HiveRoot::LocalMachine && name.Root == HiveRoot::ClassesRoot) {
                parts[0] = "Classes";
                parts.insert(parts.begin(), "Software");
            } else {
                return nullptr;
            }
            break;
        }
    }
    // Counted after the root name is dropped or replaced, so the limit applies to the depth within
    // the tree.
    if (parts.size() > kMaxKeyDepth) {
        tooDeep = true;
        return nullptr;
    }
    RegKey* key = &tree;
    if (remove) {
        if (parts.empty()) return nullptr;
        // Walks with FindSubKey rather than SubKey, so that removing a missing key does not create
        // its parents.
        for (size_t i = 0; i + 1 < parts.size() && key != nullptr; ++i) {
            key = key->FindSubKey(parts[i]);
        }
        if (key != nullptr) key->RemoveSubKey(parts.back());
        return nullptr;
    }
    // Creates each missing level on the way. With no parts left the result is the tree's root
    // itself.
    for (const std::string& part : parts) key = &key->SubKey(part);
    return key;
}

Format HeaderFormat(std::string_view line) {
    line = TrimBlanks(line);
    if (line == "REGEDIT4") return Format::Regedit4;
    if (line == "Windows Registry Editor Version 5.00") return Format::Version5;
    if (StartsWith(line, "WINE REGISTRY Version ")) return Format::Wine;
    return Format::Unknown;
}

}  // namespace

// The result is never null: an unknown header or a path that is too deep gives an empty root key.
std::unique_ptr<RegKey> ParseHive(std::string_view bytes, HiveRoot root) {
    auto tree = std::make_unique<RegKey>();
    const std::string text = DecodeFileText(bytes);
    const std::string_view all(text);

    Format format = Format::Unknown;
    RegKey* current = nullptr;
    std::string logical;
    bool continued = false;
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find('\n', pos);
        if (end == std::string_view::npos) end = all.size();
        const std::string_view line = TrimBlanks(all.substr(pos, end - pos));
        pos = end + 1;

        if (format == Format::Unknown) {
            if (line.empty()) continue;
            format = HeaderFormat(line);
            if (format == Format::Unknown) return tree;
            continue;
        }
        if (continued) {
            logical += line;
        } else {
            logical.assign(line);
        }
        continued = false;
        if (logical.empty()) continue;
        const char first = logical[0];
        if ((first == '"' || first == '@') && logical.back() == '\\') {
            logical.pop_back();  // the value goes on in the next line
            continued = true;
            continue;
        }
        if (first == '[') {
            bool tooDeep = false;
            // The assignment matters for nullptr too: a removal may have destroyed the key current
            // pointed to, and the values under a refused header must not land in the key before
            // it.
            current = ParseKeyLine(logical, format, root, *tree, tooDeep);
            // One path past the limit discards the whole file, including the keys already read.
            if (tooDeep) return std::make_unique<RegKey>();
        } else if ((first == '"' || first == '@') && current != nullptr) {
            ParseValueLine(logical, format, *current);
        }
        // Comments (;), Wine's #time=, #class= and #arch= lines and anything else are skipped.
    }
    // The text ended right after a continuation, so the value is read from what has been gathered.
    // A hex list cut after its comma still parses.
    if (continued && current != nullptr && !logical.empty())
        ParseValueLine(logical, format, *current);
    return tree;
}

}  // namespace su::registry
