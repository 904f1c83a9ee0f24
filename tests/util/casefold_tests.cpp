// The comparison of text keys and names: letter case ignored for every cased
// letter, anything else kept apart, one consistent order.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "util/CaseFold.h"
#include "util/Text.h"

namespace su {
namespace {

struct CompareCase {
    const char* A;
    const char* B;
    int Sign;  // -1, 0 or 1
};

void PrintTo(const CompareCase& c, std::ostream* os) {
    *os << testing::PrintToString(std::string(c.A)) << " / "
        << testing::PrintToString(std::string(c.B));
}

class CompareNoCaseTest : public ::testing::TestWithParam<CompareCase> {};

int Sign(int v) {
    return (v > 0) - (v < 0);
}

TEST_P(CompareNoCaseTest, OrdersByFoldedLetters) {
    const CompareCase& c = GetParam();
    EXPECT_EQ(Sign(CompareNoCase(c.A, c.B)), c.Sign) << c.A << " / " << c.B;
    EXPECT_EQ(Sign(CompareNoCase(c.B, c.A)), -c.Sign) << c.B << " / " << c.A;
    EXPECT_EQ(EqualsNoCase(c.A, c.B), c.Sign == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompareNoCaseTest,
    ::testing::Values(
        CompareCase{"Москва", "МОСКВА", 0}, CompareCase{"тверь", "ТВЕРЬ", 0},
        CompareCase{"ёлка", "ЁЛКА", 0}, CompareCase{"Єва Її", "єВА їЇ", 0},
        CompareCase{"Ωμέγα", "ΩΜΈΓΑ", 0}, CompareCase{"Łódź", "ŁÓDŹ", 0},
        CompareCase{"\xE2\x84\xAA", "k", 0},  // KELVIN SIGN
        CompareCase{"Abc", "aBC", 0}, CompareCase{"", "", 0},
        // Different letters stay different, in the folded order.
        CompareCase{"Москва", "Москвa", 1},  // the last a is Latin
        CompareCase{"абв", "абвг", -1}, CompareCase{"Б", "а", 1}, CompareCase{"я", "Ё", -1},
        CompareCase{"_", "A", -1}, CompareCase{"Straße", "STRASSE", 1},
        CompareCase{"a", "\xFF", -1},
        // Long shared prefixes, the difference in case or in a letter
        // at every distance from the start.
        CompareCase{"Новгородская областная", "НОВГОРОДСКАЯ ОБЛАСТНАЯ", 0},
        CompareCase{"Новгородская областная", "Новгородская областнаЯ", 0},
        CompareCase{"Новгородская областная", "Новгородская областнаю", 1},
        CompareCase{"abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYz", 0},
        CompareCase{"abcdefghijklmnopqrstuvwxy", "abcdefghijklmnopqrstuvwxyz", -1},
        CompareCase{"Рязань", "рязань", 0},  // lead bytes D0 / D1
        CompareCase{"Пермь", "пЕРМЬ", 0}, CompareCase{"Р", "п", 1},
        // Folding that changes the length in bytes: KELVIN SIGN (3 bytes)
        // and ANGSTROM SIGN (3) fold to one- and two-byte letters.
        CompareCase{"x\xE2\x84\xAAy", "XKY", 0}, CompareCase{"\xE2\x84\xABz", "åZ", 0},
        CompareCase{"\xE2\x84\xAA\x61", "kb", -1},             // KELVIN SIGN, a
        CompareCase{"Ǆ", "ǆ", 0}, CompareCase{"Ꭰ", "ꭰ", 0},  // Cherokee folds up
        CompareCase{"𐐀", "𐐨", 0},                              // four bytes
        CompareCase{"Москва Moscow Μόσχα", "москва MOSCOW μόσχα", 0},
        // Bytes that are not UTF-8 stand for themselves, after every
        // character, wherever the sequence breaks off.
        CompareCase{"\xC3", "\xC3\xA9", 1}, CompareCase{"\xC3", "а", 1},
        CompareCase{"\xC3\xA9", "а", -1}, CompareCase{"\xC3\x41", "\xC3\xA9", 1},    // C3 A / é
        CompareCase{"\xD0", "\xD0\xB0", 1}, CompareCase{"\xD0\x61", "\xD0\x41", 0},  // D0 a / D0 A
        CompareCase{"\xE2\x84", "\xE2\x84\xAA", 1}, CompareCase{"\x80", "\x81", -1},
        CompareCase{"\xBF", "\xC0", -1},
        CompareCase{"a\x80\x80\x80\x80\x62", "A\x80\x80\x80\x80\x42", 0},
        // A character that runs on past eight identical bytes.
        CompareCase{"aaaaaaa\xD0\x58", "aaaaaaa\xD0\xB0", 1},  // ...D0 X / ...а
        // Eight bytes at a time: the bounds of the ASCII letters, and
        // folded letters that differ only in their high byte.
        CompareCase{"@AZ[`az{", "@az[`AZ{", 0}, CompareCase{"ZZZZZZZZ", "[[[[[[[[", 1},
        CompareCase{"@@@@@@@@", "````````", -1}, CompareCase{"аааа", "İяаа", 1},
        CompareCase{"\xF0\x90\x90\x80", "\xF0\x90\x90", -1}));

// The order by definition: every complete sequence is its folded code point,
// every other byte stands for itself above all of them; texts compare as the
// sequences of those values.
std::vector<uint32_t> FoldedValues(const std::string& s) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t length = c < 0x80                ? 1
                              : c >= 0xC0 && c < 0xE0 ? 2
                              : c >= 0xE0 && c < 0xF0 ? 3
                              : c >= 0xF0 && c < 0xF8 ? 4
                                                      : 0;
        uint32_t cp = length == 1   ? c
                      : length == 2 ? c & 0x1Fu
                      : length == 3 ? c & 0x0Fu
                                    : c & 0x07u;
        bool complete = length > 0 && i + length <= s.size();
        for (size_t k = 1; complete && k < length; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            complete = (t & 0xC0u) == 0x80u;
            cp = (cp << 6) | (t & 0x3Fu);
        }
        out.push_back(complete ? FoldCase(cp) : 0x80000000u | c);
        i += complete ? length : 1;
    }
    return out;
}

// Random texts built from pieces that matter (Cyrillic in both cases, the
// folds that change the length, the bounds of ASCII's letters, broken
// sequences), each with a relative in other letter case and one with a piece
// changed, so that comparisons run deep; every pair must order as the
// definition says.
TEST(CompareNoCaseOrder, AgreesWithTheDefinitionOnRandomTexts) {
    struct Piece {
        const char* Lower;
        const char* Upper;
    };
    // Cyrillic first.
    static const Piece kPieces[] = {{"а", "А"},
                                    {"я", "Я"},
                                    {"р", "Р"},
                                    {"п", "П"},
                                    {"ё", "Ё"},
                                    {"ъ", "Ъ"},
                                    {"a", "A"},
                                    {"z", "Z"},
                                    {"k", "\xE2\x84\xAA"},
                                    {"å", "\xE2\x84\xAB"},
                                    {"ß", "ß"},
                                    {"ω", "Ω"},
                                    {"ǆ", "ǅ"},
                                    {"𐐨", "𐐀"},
                                    {"@", "@"},
                                    {"[", "["},
                                    {"`", "`"},
                                    {"{", "{"},
                                    {" ", " "},
                                    {"\xC3", "\xC3"},
                                    {"\xD0", "\xD0"},
                                    {"\xE2\x84", "\xE2\x84"},
                                    {"\xF0\x90", "\xF0\x90"},
                                    {"\x80", "\x80"},
                                    {"\xBF", "\xBF"},
                                    {"\xFF", "\xFF"}};
    constexpr size_t kPieceCount = std::size(kPieces);
    std::mt19937 random(15);
    auto spell = [&](const std::vector<size_t>& pieces) {
        std::string s;
        for (size_t k : pieces) s += random() % 2 ? kPieces[k].Lower : kPieces[k].Upper;
        return s;
    };
    std::vector<std::string> texts;
    for (int n = 0; n < 200; ++n) {
        std::vector<size_t> pieces(random() % 24);
        for (size_t& k : pieces) k = random() % 2 ? random() % 6 : random() % kPieceCount;
        texts.push_back(spell(pieces));
        texts.push_back(spell(pieces));
        if (!pieces.empty()) pieces[random() % pieces.size()] = random() % kPieceCount;
        if (random() % 2) pieces.push_back(random() % kPieceCount);
        texts.push_back(spell(pieces));
    }
    std::vector<std::vector<uint32_t>> values(texts.size());
    std::transform(texts.begin(), texts.end(), values.begin(), FoldedValues);
    for (size_t x = 0; x < texts.size(); ++x)
        for (size_t y = 0; y < texts.size(); ++y) {
            const int expected = values[x] < values[y] ? -1 : values[y] < values[x] ? 1 : 0;
            ASSERT_EQ(Sign(CompareNoCase(texts[x], texts[y])), expected)
                << testing::PrintToString(texts[x]) << " / " << testing::PrintToString(texts[y]);
        }
}

}  // namespace
}  // namespace su
