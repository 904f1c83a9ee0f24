#pragma once
// Letter case for comparisons: every cased letter folds to one partner (the
// simple case folding of Unicode), so "Москва", "МОСКВА" and "москва" compare
// equal while texts that differ in anything else stay different. Shared by the
// object model's name matching and the engine's SQLite collation.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace su {

uint32_t FoldCase(uint32_t codePoint);
// Orders UTF-8 texts by their folded code points (bytes that are not UTF-8
// order after every character, by their value); 0 when equal but for case.
int CompareNoCase(const unsigned char* a, size_t aSize, const unsigned char* b, size_t bSize);
inline int CompareNoCase(std::string_view a, std::string_view b) {
    return CompareNoCase(reinterpret_cast<const unsigned char*>(a.data()), a.size(),
                         reinterpret_cast<const unsigned char*>(b.data()), b.size());
}

}  // namespace su
