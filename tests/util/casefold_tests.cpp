// The comparison of text keys and names: letter case ignored for every cased
// letter, anything else kept apart, one consistent order.

#include <gtest/gtest.h>

#include "util/CaseFold.h"
#include "util/Text.h"

namespace su {
namespace {

struct CompareCase {
    const char* A;
    const char* B;
    int Sign;  // -1, 0 or 1
};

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
    ::testing::Values(CompareCase{"Москва", "МОСКВА", 0}, CompareCase{"тверь", "ТВЕРЬ", 0},
                      CompareCase{"ёлка", "ЁЛКА", 0}, CompareCase{"Єва Її", "єВА їЇ", 0},
                      CompareCase{"Ωμέγα", "ΩΜΈΓΑ", 0}, CompareCase{"Łódź", "ŁÓDŹ", 0},
                      CompareCase{"\xE2\x84\xAA", "k", 0},  // KELVIN SIGN
                      CompareCase{"Abc", "aBC", 0}, CompareCase{"", "", 0},
                      // Different letters stay different, in the folded order.
                      CompareCase{"Москва", "Москвa", 1},  // the last a is Latin
                      CompareCase{"абв", "абвг", -1}, CompareCase{"Б", "а", 1},
                      CompareCase{"я", "Ё", -1}, CompareCase{"_", "A", -1},
                      CompareCase{"Straße", "STRASSE", 1}, CompareCase{"a", "\xFF", -1}));

}  // namespace
}  // namespace su
