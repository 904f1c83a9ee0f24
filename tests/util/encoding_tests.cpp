// Conversions between the program's UTF-8 and the files' Windows-1251 and UTF-16LE.

#include <gtest/gtest.h>

#include <string>

#include "util/Encoding.h"

namespace su {
namespace {

TEST(Encoding, Windows1251BothWays) {
    EXPECT_EQ(AnsiToUtf8("\xcf\xf0\xe8\xe2\xe5\xf2, \xa8\xb8 \x88"), "Привет, Ёё €");
    EXPECT_EQ(Utf8ToAnsi("Привет, Ёё €"), "\xcf\xf0\xe8\xe2\xe5\xf2, \xa8\xb8 \x88");
    EXPECT_EQ(Utf8ToAnsi("日本 ok"), "?? ok");
    EXPECT_EQ(Utf8ToAnsi("a\xff"
                         "b"),
              "a?b");
    // Every byte survives the round trip, the one that Windows-1251 leaves undefined too.
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(all)), all);
}

TEST(Encoding, Utf16) {
    EXPECT_EQ(Utf16LeToUtf8(std::string("A\0\x36\x04=\0", 6)), "Aж=");
    EXPECT_EQ(Utf16LeToUtf8(std::string("\x3d\xd8\x00\xde", 4)),
              "\xF0\x9F\x98\x80");  // a surrogate pair
    EXPECT_EQ(Utf16LeToUtf8(std::string("\x3d\xd8"
                                        "A\0",
                                        4)),
              "\xEF\xBF\xBD"
              "A");  // unpaired
    EXPECT_EQ(Utf16LeToUtf8(std::string("A\0B", 3)), "A\xEF\xBF\xBD");
}

TEST(Encoding, FileText) {
    EXPECT_EQ(DecodeFileText("plain"), "plain");
    EXPECT_EQ(DecodeFileText("\xEF\xBB\xBFжук"), "жук");
    EXPECT_EQ(DecodeFileText("\xe6\xf3\xea"), "жук");
    EXPECT_EQ(DecodeFileText(std::string("\xFF\xFE\x36\x04", 4)), "ж");
    EXPECT_EQ(DecodeFileText(""), "");
}

}  // namespace
}  // namespace su
