#include "util/CaseFold.h"

#include <algorithm>
#include <array>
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

// One code point at i (advancing i). A byte that does not start a complete
// sequence stands for itself, above every character.
uint32_t Next(const unsigned char* s, size_t n, size_t& i) {
    const unsigned c = s[i];
    auto cont = [&](size_t k) { return i + k < n && (s[i + k] & 0xC0u) == 0x80u; };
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

}  // namespace

uint32_t FoldCase(uint32_t cp) {
    if (cp < 0x800) return kSmall[cp];
    return FoldSlow(cp);
}

int CompareNoCase(const unsigned char* a, size_t aSize, const unsigned char* b, size_t bSize) {
    size_t i = 0, j = 0;
    for (;;) {
        // Identical bytes need no decoding: keys share long prefixes.
        const size_t runStart = i;
        while (i < aSize && j < bSize && a[i] == b[j]) {
            ++i;
            ++j;
        }
        if (i == aSize || j == bSize) break;
        // Back to the start of the character both sides are in.
        while (i > runStart && (a[i] & 0xC0u) == 0x80u) {
            --i;
            --j;
        }
        uint32_t x = a[i], y = b[j];
        if (x < 0x80 && y < 0x80) {
            ++i;
            ++j;
            x = kSmall[x];
            y = kSmall[y];
        } else {
            // Two-byte characters (Cyrillic among them) without the general decoder.
            if ((x & 0xE0u) == 0xC0u && (y & 0xE0u) == 0xC0u && i + 1 < aSize && j + 1 < bSize &&
                (a[i + 1] & 0xC0u) == 0x80u && (b[j + 1] & 0xC0u) == 0x80u) {
                x = kSmall[((x & 0x1Fu) << 6) | (a[i + 1] & 0x3Fu)];
                y = kSmall[((y & 0x1Fu) << 6) | (b[j + 1] & 0x3Fu)];
                i += 2;
                j += 2;
            } else {
                x = FoldCase(Next(a, aSize, i));
                y = FoldCase(Next(b, bSize, j));
            }
        }
        if (x != y) return x < y ? -1 : 1;
    }
    if (i < aSize) return 1;
    if (j < bSize) return -1;
    return 0;
}

}  // namespace su
