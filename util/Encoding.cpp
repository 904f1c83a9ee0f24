/*
 * Converts text between UTF-8, Windows-1251 and UTF-16LE, one character at a time through its code
 * point. Both Windows-1251 directions share one table, built from iconv on first use and constant
 * afterwards. DecodeFileText picks the decoder from the leading bytes and then from whether the
 * text is valid UTF-8. Input that cannot be converted yields a replacement character rather than
 * an error, so callers get no failure signal.
 */
#include "util/Encoding.h"

#include <iconv.h>

#include <array>
#include <cstdint>
#include <map>

#include "util/Text.h"

namespace su {

void AppendUtf8(uint32_t cp, std::string& out) {
    // Beyond the last Unicode code point the replacement character is written, which also keeps
    // the four-byte lead below in range.
    if (cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // The lead byte takes the bits above the low six: U+0416 gives 0xD0 (0xC0 | 0x10), then
        // 0x96 (0x80 | 0x16).
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

namespace {

// Decodes one UTF-8 sequence at i; false (i unchanged) when the bytes there are not UTF-8.
bool NextUtf8(std::string_view s, size_t& i, uint32_t& cp) {
    // Offsets count from i, so the caller must ensure i is inside the text before b(0) is read.
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    size_t n = 0;
    if (c < 0x80) {
        cp = c;
        n = 1;
    } else if ((c & 0xE0) == 0xC0) {
        cp = c & 0x1Fu;
        n = 2;
    } else if ((c & 0xF0) == 0xE0) {
        cp = c & 0x0Fu;
        n = 3;
    } else if ((c & 0xF8) == 0xF0) {
        cp = c & 0x07u;
        n = 4;
    } else {
        return false;
    }
    // Checked before the loop, so a sequence cut off by the end of the text fails without reading
    // past it.
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (b(k) & 0x3Fu);
    }
    i += n;
    return true;
}

// The upper half of Windows-1251, taken from the system's converter once.
struct AnsiTable {
    std::array<uint32_t, 128> ToUnicode{};
    // The reverse of ToUnicode, holding only the upper half; callers handle codes below 0x80
    // themselves.
    std::map<uint32_t, unsigned char> FromUnicode;

    AnsiTable() {
        // iconv_open's documented failure value is (iconv_t)-1.
        const auto failed = reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)
        // If the converter cannot be opened, the loop still fills both maps, with every byte
        // standing for its own code.
        iconv_t cd = iconv_open("UTF-32LE", "CP1251");
        for (unsigned b = 0x80; b < 0x100; ++b) {
            uint32_t cp = b;  // undefined bytes keep their own code (a C1 control)
            if (cd != failed) {
                char in = static_cast<char>(b);
                std::array<unsigned char, 8> out{};
                char* inPtr = &in;
                size_t inLeft = 1;
                char* outPtr = reinterpret_cast<char*>(out.data());
                size_t outLeft = out.size();
                // Only a conversion that wrote exactly one four-byte unit counts; otherwise cp
                // keeps the byte's own code.
                if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) &&
                    out.size() - outLeft == 4) {
                    // Assembled byte by byte from the low end, so the result does not depend on
                    // the machine's byte order.
                    cp = static_cast<uint32_t>(out[0]) | (static_cast<uint32_t>(out[1]) << 8) |
                         (static_cast<uint32_t>(out[2]) << 16) |
                         (static_cast<uint32_t>(out[3]) << 24);
                }
                // Returns the converter to its initial state, so a byte that failed cannot affect
                // the next one.
                iconv(cd, nullptr, nullptr, nullptr, nullptr);
            }
            ToUnicode[b - 0x80] = cp;
            // emplace keeps the first entry, so if two bytes shared a code point the lower byte
            // would win.
            FromUnicode.emplace(cp, static_cast<unsigned char>(b));
        }
        if (cd != failed) iconv_close(cd);
    }
};

const AnsiTable& Table() {
    static const AnsiTable table;
    return table;
}

}  // namespace

std::string AnsiToUtf8(std::string_view ansi) {
    const AnsiTable& t = Table();
    std::string out;
    out.reserve(ansi.size() * 2);
    for (const char ch : ansi) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            AppendUtf8(t.ToUnicode[c - 0x80], out);
        }
    }
    return out;
}

std::string Utf8ToAnsi(std::string_view utf8) {
    const AnsiTable& t = Table();
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        uint32_t cp = 0;
        if (!NextUtf8(utf8, i, cp)) {
            out += '?';
            // Moves on by one byte only, so a three-byte character cut after two bytes gives two
            // question marks, and decoding resumes at the next valid lead byte.
            ++i;
            continue;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
            continue;
        }
        const auto it = t.FromUnicode.find(cp);
        out += it == t.FromUnicode.end() ? '?' : static_cast<char>(it->second);
    }
    return out;
}

std::string Utf16LeToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const size_t units = bytes.size() / 2;
    auto unit = [&](size_t k) {
        return static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 * k])) |
               (static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 * k + 1])) << 8);
    };
    for (size_t k = 0; k < units; ++k) {
        const uint32_t u = unit(k);
        if (u >= 0xD800 && u < 0xDC00 && k + 1 < units) {
            const uint32_t low = unit(k + 1);
            if (low >= 0xDC00 && low < 0xE000) {
                // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
                // The extra ++k then skips the low half.
                AppendUtf8(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), out);
                ++k;
                continue;
            }
        }
        // A high surrogate without its partner uses up only its own unit; the unit after it is
        // decoded separately.
        AppendUtf8(u >= 0xD800 && u < 0xE000 ? 0xFFFD : u, out);
    }
    if (bytes.size() % 2 != 0) AppendUtf8(0xFFFD, out);
    return out;
}

std::string DecodeFileText(std::string_view bytes) {
    // Tested first because FF and FE never occur in UTF-8, so these bytes would otherwise send the
    // text to the Windows-1251 branch.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        return Utf16LeToUtf8(bytes.substr(2));
    }
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    // Must precede the Windows-1251 reading, which accepts any bytes and would turn valid UTF-8
    // letters into pairs of wrong ones. Plain ASCII comes out the same either way.
    if (IsValidUtf8(bytes)) return std::string(bytes);
    return AnsiToUtf8(bytes);
}

}  // namespace su
