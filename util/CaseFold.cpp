#include "util/CaseFold.h"

#include <algorithm>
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
    if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp + 32 : cp;
    // Russian letters without the table: the common case of the product's data.
    if (cp >= 0x410 && cp <= 0x42F) return cp + 32;
    if (cp >= 0x430 && cp <= 0x45F) return cp;
    if (cp >= 0x400 && cp <= 0x40F) return cp + 80;
    return FoldSlow(cp);
}

int CompareNoCase(const unsigned char* a, size_t aSize, const unsigned char* b, size_t bSize) {
    size_t i = 0, j = 0;
    while (i < aSize && j < bSize) {
        uint32_t x = a[i], y = b[j];
        if (x < 0x80 && y < 0x80) {
            ++i;
            ++j;
        } else {
            x = Next(a, aSize, i);
            y = Next(b, bSize, j);
        }
        if (x != y) {
            x = FoldCase(x);
            y = FoldCase(y);
            if (x != y) return x < y ? -1 : 1;
        }
    }
    if (i < aSize) return 1;
    if (j < bSize) return -1;
    return 0;
}

}  // namespace su
