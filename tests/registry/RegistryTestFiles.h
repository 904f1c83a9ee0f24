#pragma once
// Hive files for the registry tests, in the forms users and Wine write them.

#include <cstdint>
#include <string>

namespace su::test {

// UTF-8 text (characters of the basic plane) as UTF-16LE bytes with the byte order mark.
inline std::string Utf16LeFile(const std::string& utf8) {
    std::string out = "\xFF\xFE";
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        uint32_t cp = c;
        size_t n = 1;
        if (c >= 0xE0) {
            cp = c & 0x0Fu;
            n = 3;
        } else if (c >= 0xC0) {
            cp = c & 0x1Fu;
            n = 2;
        }
        for (size_t k = 1; k < n && i + k < utf8.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
        }
        i += n;
        out += static_cast<char>(cp & 0xFF);
        out += static_cast<char>(cp >> 8);
    }
    return out;
}

// Hex list of the UTF-16LE form of ASCII text with its terminating NUL ("41,00,00,00").
inline std::string Utf16Hex(const std::string& ascii) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i <= ascii.size(); ++i) {
        const auto c = i < ascii.size() ? static_cast<unsigned char>(ascii[i]) : 0;
        if (!out.empty()) out += ',';
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ",00";
    }
    return out;
}

}  // namespace su::test
