#include "util/CaseFold.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iterator>

namespace su {
namespace {

struct Run {
    uint32_t First;
    uint32_t Last;
    uint32_t Step;
    int32_t Offset;
};

constexpr Run kRuns[] = {
#include "util/CaseFoldTable.inc"
};

uint32_t FoldSlow(uint32_t cp) {
    const Run* run = std::upper_bound(std::begin(kRuns), std::end(kRuns), cp,
                                      [](uint32_t c, const Run& r) { return c < r.First; });
    if (run == std::begin(kRuns)) return cp;
    --run;
    if (cp > run->Last) return cp;
    if (run->Step > 1 && (cp - run->First) % run->Step != 0) return cp;
    return static_cast<uint32_t>(static_cast<int32_t>(cp) + run->Offset);
}

// The folding of every one- and two-byte character, looked up without branches.
constexpr std::array<uint16_t, 0x800> MakeSmallTable() {
    std::array<uint16_t, 0x800> table{};
    for (uint32_t cp = 0; cp < 0x800; ++cp) table[cp] = static_cast<uint16_t>(cp);
    for (const Run& run : kRuns) {
        if (run.First >= 0x800) break;
        const uint32_t step = run.Step == 0 ? 1 : run.Step;
        for (uint32_t cp = run.First; cp <= run.Last && cp < 0x800; cp += step)
            table[cp] = static_cast<uint16_t>(static_cast<int32_t>(cp) + run.Offset);
    }
    for (uint32_t cp = 'A'; cp <= 'Z'; ++cp) table[cp] = static_cast<uint16_t>(cp + 32);
    return table;
}

constexpr std::array<uint16_t, 0x800> kSmall = MakeSmallTable();

bool IsContinuation(unsigned c) {
    return (c & 0xC0u) == 0x80u;
}

// One code point at i (advancing i). A byte that does not start a complete
// sequence stands for itself, above every character.
uint32_t Next(const unsigned char* s, size_t n, size_t& i) {
    const unsigned c = s[i];
    auto cont = [&](size_t k) { return i + k < n && IsContinuation(s[i + k]); };
    if (c < 0x80) {
        ++i;
        return c;
    }
    if ((c & 0xE0u) == 0xC0u && cont(1)) {
        const uint32_t cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
        i += 2;
        return cp;
    }
    if ((c & 0xF0u) == 0xE0u && cont(1) && cont(2)) {
        const uint32_t cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
        i += 3;
        return cp;
    }
    if ((c & 0xF8u) == 0xF0u && cont(1) && cont(2) && cont(3)) {
        const uint32_t cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) |
                            ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
        i += 4;
        return cp;
    }
    ++i;
    return 0x80000000u | c;
}

// The folded character at i (advancing i) beyond the two fast cases below.
[[gnu::noinline]] uint32_t NextFoldedSlow(const unsigned char* s, size_t n, size_t& i) {
    const uint32_t cp = Next(s, n, i);
    return (cp & 0x80000000u) ? cp : FoldCase(cp);
}

// The folded character at i (advancing i): ASCII and two-byte characters
// (Cyrillic among them) straight from the small table.
inline uint32_t NextFolded(const unsigned char* s, size_t n, size_t& i) {
    const unsigned c = s[i];
    if (c < 0x80u) {
        ++i;
        return kSmall[c];
    }
    if ((c & 0xE0u) == 0xC0u && i + 1 < n && IsContinuation(s[i + 1])) {
        const uint32_t cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
        i += 2;
        return kSmall[cp];
    }
    return NextFoldedSlow(s, n, i);
}

constexpr uint64_t kEveryByte = 0x0101010101010101u;

// Eight ASCII bytes with A..Z made lower case.
uint64_t FoldAscii(uint64_t w) {
    const uint64_t fromA = w + kEveryByte * (0x80 - 'A');
    const uint64_t pastZ = w + kEveryByte * (0x80 - 'Z' - 1);
    return w | (((fromA & ~pastZ) & (kEveryByte * 0x80)) >> 2);
}

// Eight bytes (in memory order from the low byte) that are four complete
// two-byte characters.
bool FourTwoByte(uint64_t w) {
    return (w & 0xC0E0C0E0C0E0C0E0u) == 0x80C080C080C080C0u;
}

// Orders two words of four two-byte characters each by their folded
// letters; 0 when they fold equal.
int CompareFourTwoByte(uint64_t x, uint64_t y) {
    // Every 16-bit lane becomes its character's folded code point.
    auto fold = [](uint64_t w) {
        const uint64_t cps = ((w & 0x001F001F001F001Fu) << 6) | ((w >> 8) & 0x003F003F003F003Fu);
        return uint64_t{kSmall[cps & 0xFFFFu]} | (uint64_t{kSmall[(cps >> 16) & 0xFFFFu]} << 16) |
               (uint64_t{kSmall[(cps >> 32) & 0xFFFFu]} << 32) |
               (uint64_t{kSmall[cps >> 48]} << 48);
    };
    x = fold(x);
    y = fold(y);
    if (x == y) return 0;
    const int shift = std::countr_zero(x ^ y) & ~15;
    return ((x >> shift) & 0xFFFFu) < ((y >> shift) & 0xFFFFu) ? -1 : 1;
}

}  // namespace

uint32_t FoldCase(uint32_t cp) {
    if (cp < 0x800) return kSmall[cp];
    return FoldSlow(cp);
}

int CompareNoCase(const unsigned char* a, size_t aSize, const unsigned char* b, size_t bSize) {
    size_t i = 0, j = 0;
    for (;;) {
        // Eight bytes at a time: identical bytes need no decoding (keys share
        // long prefixes), and where both sides are ASCII or both are two-byte
        // characters (Cyrillic) they fold without decoding.
        if constexpr (std::endian::native == std::endian::little) {
            while (i + 8 <= aSize && j + 8 <= bSize) {
                uint64_t x = 0, y = 0;
                std::memcpy(&x, a + i, 8);
                std::memcpy(&y, b + j, 8);
                if (x == y) {
                    // Unless a character runs on past the eight bytes.
                    if ((i + 8 < aSize && IsContinuation(a[i + 8])) ||
                        (j + 8 < bSize && IsContinuation(b[j + 8])))
                        break;
                } else if (((x | y) & (kEveryByte * 0x80)) == 0) {
                    x = FoldAscii(x);
                    y = FoldAscii(y);
                    if (x != y) {
                        const int shift = std::countr_zero(x ^ y) & ~7;
                        return ((x >> shift) & 0xFFu) < ((y >> shift) & 0xFFu) ? -1 : 1;
                    }
                } else if (FourTwoByte(x) && FourTwoByte(y)) {
                    if (const int order = CompareFourTwoByte(x, y)) return order;
                } else {
                    break;
                }
                i += 8;
                j += 8;
            }
        }
        // Then one character.
        if (i == aSize) return j == bSize ? 0 : -1;
        if (j == bSize) return 1;
        const uint32_t cx = NextFolded(a, aSize, i);
        const uint32_t cy = NextFolded(b, bSize, j);
        if (cx != cy) return cx < cy ? -1 : 1;
    }
}

}  // namespace su
