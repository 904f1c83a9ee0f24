// ReadIniString with the system INI reader's rules, on files written by the test.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/util/TestEnv.h"
#include "util/Utilities.h"

namespace su {
namespace {

using test::WriteFile;

// Only the path is prepared; each test writes the contents it needs under it. The folder must be
// declared first, since name is built from it.
class IniFile : public ::testing::Test {
  protected:
    test::ScratchDir dir;
    std::string name = dir.File("TARVIS.INI");
};

TEST_F(IniFile, LookupRules) {
    WriteFile(name,
              "; a comment line\n"
              "Outside=before any section\n"
              "[Products]\n"
              "Product1 = KRX\n"
              "  Spaced Key   =   spaced value   \n"
              "Quoted=\"  in quotes  \"\n"
              "Single='x'\n"
              "Mismatched=\"abc'\n"
              "Inner=a \"b\" c\n"
              "Empty=\n"
              "A line without an equals sign\n"
              "Dup=first\n"
              "Dup=second\n"
              "Eq=a=b\n"
              "[ QUERIES KRX ]\r\n"
              "ALARM00=DELETE FROM [T] WHERE [A]='1'\r\n"
              "[products]\n"
              "Later=from the second section of that name\n"
              "Dup=third\n");
    struct Case {
        std::string Key, Section, Expected;
    };
    // The first match wins, even across sections of the same name: Dup gives "first", not "third",
    // yet Later is found because the search goes on into the second [products]. A line is split at
    // its first equals sign, so Eq gives "a=b". Blanks are trimmed before one matching pair of
    // quotes is removed, which is why those inside Quoted survive.
    const std::vector<Case> cases = {
        {"Product1", "Products", "KRX"},
        {"PRODUCT1", "products", "KRX"},
        {"Spaced Key", "Products", "spaced value"},
        {"Quoted", "Products", "  in quotes  "},
        {"Single", "Products", "x"},
        {"Mismatched", "Products", "\"abc'"},
        {"Inner", "Products", "a \"b\" c"},
        {"Empty", "Products", ""},  // present but empty: not the default
        {"A line without an equals sign", "Products", "DEFAULT"},
        {"Dup", "Products", "first"},
        {"Eq", "Products", "a=b"},
        {"ALARM00", "QUERIES KRX", "DELETE FROM [T] WHERE [A]='1'"},
        {"alarm00", "queries krx", "DELETE FROM [T] WHERE [A]='1'"},
        {"Later", "Products", "from the second section of that name"},
        {"Outside", "", "DEFAULT"},
        {"Missing", "Products", "DEFAULT"},
        {"Product1", "Missing", "DEFAULT"},
        {"", "Products", "DEFAULT"},
    };
    for (const auto& c : cases) {
        // DEFAULT occurs nowhere in the file, so a row that returns it shows that the key was not
        // found, and Empty can be told from a missing key.
        EXPECT_EQ(ReadIniString(c.Key, "DEFAULT", c.Section, name), c.Expected)
            << c.Section << " / " << c.Key;
    }
}

TEST_F(IniFile, MissingOrUnreadableFileGivesTheDefault) {
    EXPECT_EQ(ReadIniString("Product1", "none", "Products", dir.File("absent.ini")), "none");
    // The name of a folder, which exists but cannot be read as a file.
    EXPECT_EQ(ReadIniString("Product1", "none", "Products", dir.Path().string()), "none");
    EXPECT_EQ(ReadIniString("Product1", "none", "Products", ""), "none");
    // ResolvePath throws for a missing drive; here that must end in the default too.
    EXPECT_EQ(ReadIniString("Product1", "none", "Products", "Q:\\NO\\SUCH.INI"), "none");
    // The system reader drops the default's trailing blanks.
    EXPECT_EQ(ReadIniString("Product1", "  none  ", "Products", dir.File("absent.ini")), "  none");
}

TEST_F(IniFile, ValuesAreCutTo2047Characters) {
    const std::string latin(3000, 'x');
    std::string cyrillic;
    // The letter takes two bytes in UTF-8, so the text is built by appending strings, not by
    // repeating a char.
    for (int i = 0; i < 3000; ++i) cyrillic += "ж";
    WriteFile(name, "[S]\nLatin=" + latin + "\nCyrillic=" + cyrillic +
                        "\nExact=" + std::string(2047, 'y') + "\n");
    // 3000 characters are cut to 2047. Exact, at the limit itself, comes back whole.
    EXPECT_EQ(ReadIniString("Latin", "", "S", name), std::string(2047, 'x'));
    const std::string cut = ReadIniString("Cyrillic", "", "S", name);
    // 2047 letters of two bytes each make 4094 bytes; a cut counted in bytes would give about half
    // the text.
    EXPECT_EQ(cut.size(), 2047u * 2);  // characters, not bytes
    EXPECT_EQ(ReadIniString("Exact", "", "S", name), std::string(2047, 'y'));
    // The limit holds for the default as well as for values from the file.
    EXPECT_EQ(ReadIniString("Missing", std::string(5000, 'd'), "S", name), std::string(2047, 'd'));
    // Whoever must not use a cut value can learn that it was cut.
    bool wasCut = false;
    ReadIniString("Cyrillic", "", "S", name, &wasCut);
    EXPECT_TRUE(wasCut);
    // wasCut is still true from the call before, so this passes only if the function also writes
    // false when nothing was cut.
    ReadIniString("Exact", "", "S", name, &wasCut);
    EXPECT_FALSE(wasCut);
    // The default is shortened from 5000 characters here, but the flag is not raised for it.
    ReadIniString("Missing", std::string(5000, 'd'), "S", name, &wasCut);
    EXPECT_FALSE(wasCut);
}

TEST_F(IniFile, EncodingsAndLineEnds) {
    // "[ПАРАМЕТРЫ]\r\nКлюч=Значение\r\n" in Windows-1251.
    WriteFile(name,
              "[\xcf\xc0\xd0\xc0\xcc\xc5\xd2\xd0\xdb]\r\n\xca\xeb\xfe\xf7=\xc7\xed\xe0\xf7\xe5\xed"
              "\xe8\xe5\r\n");
    // The name asked for is lower-case UTF-8 and the file holds upper-case Windows-1251, so the
    // text has to be decoded before names are compared.
    EXPECT_EQ(ReadIniString("ключ", "", "параметры", name), "Значение");

    WriteFile(name, "\xEF\xBB\xBF[Раздел]\rКлюч=Да\rДругой=Нет");  // UTF-8 with a mark, CR only
    // A lone CR must end a line, or the whole file would be one line. The last value has no line
    // end at all.
    EXPECT_EQ(ReadIniString("КЛЮЧ", "", "РАЗДЕЛ", name), "Да");
    EXPECT_EQ(ReadIniString("другой", "", "раздел", name), "Нет");

    std::string utf16 = "\xFF\xFE";
    // Each unit is written low byte first, as the FF FE mark announces: U+0436 becomes 36 04.
    for (const char16_t c : std::u16string(u"[S]\nK=\u0436\n")) {
        utf16 += static_cast<char>(c & 0xFF);
        utf16 += static_cast<char>(c >> 8);
    }
    WriteFile(name, utf16);
    EXPECT_EQ(ReadIniString("K", "", "S", name), "ж");
}

TEST_F(IniFile, NameInAnyLetterCase) {
    WriteFile(name, "[DB]\nArcDir=C:\\GARNEL\\ARC\n");
    // The file on disk is TARVIS.INI. The backslashes of the value come back unchanged, not read
    // as escapes.
    EXPECT_EQ(ReadIniString("ArcDir", "", "DB", dir.File("tarvis.ini")), "C:\\GARNEL\\ARC");
}

}  // namespace
}  // namespace su
