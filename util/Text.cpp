/*
 * Trims, compares, cuts and changes the case of UTF-8 text without using a locale. Case mapping
 * takes each character through Decode, a mapping function and Encode. Length, cutting and the
 * validity check step through the text with the same Decode, so they agree on where a character
 * ends. A byte that fits no sequence travels as a number with its top bit set and counts as one
 * character.
 */
#include "util/Text.h"

#include <cstdint>

#include "util/CaseFold.h"

namespace su {
namespace {

// Decodes one code point at i (advancing i); invalid bytes come back as themselves.
uint32_t Decode(std::string_view s, size_t& i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The bounds test comes first, so a sequence cut off by the end of the text is treated as a
    // stray byte.
    auto cont = [&](size_t k) {
        return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    };
    if (c < 0x80) { ++i; return c; }
    if ((c & 0xE0) == 0xC0 && cont(1)) {
        // Bytes D0 96 give (0x10 << 6) | 0x16 = 0x416, the letter Ж.
        uint32_t cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
        i += 2;
        return cp;
    }
    if ((c & 0xF0) == 0xE0 && cont(1) && cont(2)) {
        uint32_t cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                      (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
        i += 3;
        return cp;
    }
    if ((c & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
        uint32_t cp = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12) |
                      ((static_cast<unsigned char>(s[i + 2]) & 0x3Fu) << 6) |
                      (static_cast<unsigned char>(s[i + 3]) & 0x3Fu);
        i += 4;
        return cp;
    }
    // Only this byte is skipped, so the next one is tried afresh as a start.
    ++i;
    return 0x80000000u | c;  // a stray byte, kept as it is
}

void Encode(uint32_t cp, std::string& out) {
    // Tested first: a marked byte exceeds every limit below and would otherwise be written as four
    // bytes.
    if (cp & 0x80000000u) { out += static_cast<char>(cp & 0xFF); return; }
    if (cp < 0x80) { out += static_cast<char>(cp); return; }
    if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
        return;
    }
    if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
        return;
    }
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
}

uint32_t Upper(uint32_t cp) {
    if (cp >= 'a' && cp <= 'z') return cp - 32;
    if (cp >= 0x430 && cp <= 0x44F) return cp - 0x20;
    // This row lies 0x50 from its capitals, not 0x20: ё 0x451 becomes Ё 0x401.
    if (cp >= 0x450 && cp <= 0x45F) return cp - 0x50;
    return cp;
}

uint32_t Lower(uint32_t cp) {
    if (cp >= 'A' && cp <= 'Z') return cp + 32;
    if (cp >= 0x410 && cp <= 0x42F) return cp + 0x20;
    if (cp >= 0x400 && cp <= 0x40F) return cp + 0x50;
    return cp;
}

template <typename F>
std::string Map(std::string_view s, F f) {
    std::string out;
    out.reserve(s.size());
    // Decode always advances i, by at least one byte, so the loop ends.
    for (size_t i = 0; i < s.size();) Encode(f(Decode(s, i)), out);
    return out;
}

std::string TrimChars(std::string_view s, const char* chars) {
    const size_t b = s.find_first_not_of(chars);
    // Empty or wholly trimmed text stops here, since substr would throw on npos.
    if (b == std::string_view::npos) return {};
    const size_t e = s.find_last_not_of(chars);
    return std::string(s.substr(b, e - b + 1));
}

}  // namespace

std::string Trim(std::string_view s) { return TrimChars(s, " "); }
std::string TrimSpace(std::string_view s) { return TrimChars(s, " \t\r\n"); }
std::string UpperCase(std::string_view s) { return Map(s, Upper); }
std::string LowerCase(std::string_view s) { return Map(s, Lower); }

bool EqualsNoCase(std::string_view a, std::string_view b) { return CompareNoCase(a, b) == 0; }

// Both from and the result are byte offsets, not character counts.
size_t FindNoCase(std::string_view text, std::string_view what, size_t from) {
    const std::string t = UpperCase(text), w = UpperCase(what);
    // Upper-casing keeps byte lengths for ASCII and Cyrillic, so positions agree.
    return t.find(w, from);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool IsValidUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        if (Decode(s, i) & 0x80000000u) return false;
    }
    return true;
}

size_t Utf8Length(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++n) Decode(s, i);
    return n;
}

std::string Utf8Left(std::string_view s, size_t n) {
    size_t i = 0;
    // Stops at the end of the text, so a larger n returns all of it.
    for (size_t k = 0; k < n && i < s.size(); ++k) Decode(s, i);
    return std::string(s.substr(0, i));
}

std::string Utf8Right(std::string_view s, size_t n) {
    const size_t length = Utf8Length(s);
    // Keeps length - n below from wrapping round.
    if (n >= length) return std::string(s);
    // For "Жук" and n = 1, two characters (four bytes) are skipped, leaving "к".
    const std::string skipped = Utf8Left(s, length - n);
    return std::string(s.substr(skipped.size()));
}

std::string BracketedName(std::string_view name) {
    std::string out = "[";
    // Going byte by byte is enough, as "]" never occurs inside a multi-byte sequence; a]b becomes
    // [a]]b].
    for (char c : name) {
        out += c;
        if (c == ']') out += ']';
    }
    return out + "]";
}

}  // namespace su
