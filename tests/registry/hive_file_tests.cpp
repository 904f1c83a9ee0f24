// The hive parser on each file form, and on files that are broken in the ways
// real files break: cut off, binary, malformed values, enormous lines.

#include <gtest/gtest.h>

#include <string>

#include "registry/HiveFile.h"
#include "tests/registry/RegistryTestFiles.h"

namespace su::registry {
namespace {

// Walks one backslash-separated part at a time and gives null at the first part that is missing.
// With the path A\B, pos goes 0, 2, 4 and the loop ends because 4 is past the length 3. The bound
// includes equality, so an empty path is still looked up once, as a sub-key with an empty name.
const RegKey* Find(const RegKey& root, const std::string& path) {
    const RegKey* key = &root;
    size_t pos = 0;
    while (key != nullptr && pos <= path.size()) {
        size_t next = path.find('\\', pos);
        if (next == std::string::npos) next = path.size();
        key = key->FindSubKey(path.substr(pos, next - pos));
        pos = next + 1;
    }
    return key;
}

// Turns a failed lookup into a marker text, so a missing key or value shows as a readable mismatch
// instead of a null dereference. The value marker is also what a test expects when a value must be
// absent.
std::string Data(const RegKey* key, const std::string& value) {
    if (key == nullptr) return "<no key>";
    const RegValue* v = key->FindValue(value);
    return v == nullptr ? "<no value>" : v->Data;
}

// A missing key and a missing value both give 0xFFFFFFFF, which matches none of the types expected
// below, so the check fails without touching a null pointer.
uint32_t Type(const RegKey* key, const std::string& value) {
    const RegValue* v = key == nullptr ? nullptr : key->FindValue(value);
    return v == nullptr ? 0xFFFFFFFFu : v->Type;
}

// Besides plain values this holds a hex value continued over two lines, a value set and then
// deleted, a key under another root, a shortened root name in lower case, and a key removed after
// it was filled. The truncation test cuts this same text, so a change here moves its cut points
// too.
const char* kVersion5 =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\Velgor\\KRX\\MAIN\\DIR]\r\n"
    "\"Base\"=\"C:\\\\KRX\\\\DATA\"\r\n"
    "@=\"default text\"\r\n"
    "\"Quote\"=\"say \\\"hi\\\"\"\r\n"
    "\"Number\"=dword:0000002a\r\n"
    "\"Minus\"=dword:ffffffff\r\n"
    "\"Bytes\"=hex:01,02,\\\r\n"
    "  03,ff\r\n"
    "\"Expand\"=hex(2):25,00,53,00,25,00,00,00\r\n"
    "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
    "\"Quad\"=hex(b):01,00,00,00,00,00,00,00\r\n"
    "\"Big\"=hex(5):00,00,12,34\r\n"
    "\"Gone\"=\"x\"\r\n"
    "\"Gone\"=-\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n"
    "\"Skipped\"=\"other root\"\r\n"
    "\r\n"
    "[hkcu\\software\\VELGOR\\pz\\MAIN\\DIR]\r\n"
    "\"System\"=\"D:\\\\PZ\"\r\n"
    "[HKEY_CURRENT_USER\\Software\\Removed]\r\n"
    "\"A\"=\"1\"\r\n"
    "[-HKEY_CURRENT_USER\\Software\\Removed]\r\n";

TEST(HiveFile, Version5Export) {
    // Both encodings of the one text must give the same tree, so every expectation below runs
    // twice.
    for (const bool utf16 : {false, true}) {
        const std::string bytes = utf16 ? test::Utf16LeFile(kVersion5) : std::string(kVersion5);
        const auto root = ParseHive(bytes, HiveRoot::CurrentUser);
        // Each part is spelled in another case than in the file, so this fails if key lookup
        // becomes case-sensitive.
        const RegKey* dir = Find(*root, "SOFTWARE\\velgor\\Krx\\main\\dir");
        ASSERT_NE(dir, nullptr) << utf16;
        // String data carries its terminating NUL: 11 characters and the NUL make 12 bytes. The
        // explicit length is needed because a plain literal would be cut at the first NUL when
        // converted.
        EXPECT_EQ(Data(dir, "Base"), std::string("C:\\KRX\\DATA\0", 12));
        EXPECT_EQ(Type(dir, "base"), REG_SZ);
        EXPECT_EQ(Data(dir, ""), std::string("default text\0", 13));
        EXPECT_EQ(Data(dir, "Quote"), std::string("say \"hi\"\0", 9));
        // A dword is written as a number but stored least significant byte first, so 0000002a
        // becomes 2a 00 00 00.
        EXPECT_EQ(Data(dir, "Number"), std::string("\x2a\0\0\0", 4));
        EXPECT_EQ(Data(dir, "Minus"), "\xff\xff\xff\xff");
        EXPECT_EQ(Data(dir, "Bytes"), "\x01\x02\x03\xff");
        EXPECT_EQ(Type(dir, "Bytes"), REG_BINARY);
        // In this format hex(2) holds UTF-16 units. The eight bytes 25,00,53,00,25,00,00,00 are
        // four units and come out as four single-byte characters, the NUL included.
        EXPECT_EQ(Data(dir, "Expand"), std::string("%S%\0", 4));
        EXPECT_EQ(Type(dir, "Expand"), REG_EXPAND_SZ);
        // Ten bytes are five UTF-16 units: a, NUL, b, NUL and the final NUL that closes the list.
        EXPECT_EQ(Data(dir, "Multi"), std::string("a\0b\0\0", 5));
        EXPECT_EQ(Type(dir, "Quad"), REG_QWORD);
        // The bytes of hex(5) stay in file order and are not swapped or converted as text is.
        EXPECT_EQ(Data(dir, "Big"), std::string("\0\0\x12\x34", 4));
        EXPECT_EQ(Data(dir, "Gone"), "<no value>");
        // Only the requested root is kept; a key under another root must not leak into this tree.
        EXPECT_EQ(Find(*root, "Software\\Other"), nullptr);
        EXPECT_EQ(Data(Find(*root, "Software\\Velgor\\PZ\\MAIN\\DIR"), "System"),
                  std::string("D:\\PZ\0", 6));
        EXPECT_EQ(Find(*root, "Software\\Removed"), nullptr);
        // Sub-keys listed by upper-cased name.
        const RegKey* velgor = Find(*root, "Software\\Velgor");
        // The count is asserted first because the two calls below index into the list.
        ASSERT_EQ(velgor->SubKeyCount(), 2u);
        EXPECT_EQ(velgor->SubKeyAt(0)->Name(), "KRX");
        // The order ignores case, but the name keeps the spelling of the file.
        EXPECT_EQ(velgor->SubKeyAt(1)->Name(), "pz");
    }
}

TEST(HiveFile, Regedit4InWindows1251) {
    // "Папка"="Д:\Данные", and a hex(2) text in the ANSI code page.
    const std::string file =
        "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\\xcf\xf0\xee\xe1\xe0]\r\n"
        "\"\xcf\xe0\xef\xea\xe0\"=\"\xc4:\\\\\xc4\xe0\xed\xed\xfb\xe5\"\r\n"
        "\"Expand\"=hex(2):25,c4,25,00\r\n";
    const auto root = ParseHive(file, HiveRoot::CurrentUser);
    // The file spells the last part with only its first letter upper-case, so this needs case
    // folding beyond ASCII.
    const RegKey* key = Find(*root, "Software\\ПРОБА");
    ASSERT_NE(key, nullptr);
    // The result is UTF-8, where each Cyrillic letter takes two bytes: seven letters make 14, the
    // colon, the backslash and the NUL make 17.
    EXPECT_EQ(Data(key, "папка"), std::string("Д:\\Данные\0", 17));
    // Under the REGEDIT4 header hex(2) holds single code page bytes, not UTF-16 units. The four
    // bytes become five because c4 turns into a two-byte letter.
    EXPECT_EQ(Data(key, "Expand"), std::string("%Д%\0", 5));
}

TEST(HiveFile, WineRegistry) {
    // Wine key lines name no root, double their backslashes and end in a time stamp; lines
    // starting with # or ;; must not become values.
    const std::string file =
        "WINE REGISTRY Version 2\n"
        ";; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n"
        "\n"
        "#arch=win32\n"
        "\n"
        "[Software\\\\Velgor\\\\KRX\\\\MAIN\\\\DIR] 1700000000\n"
        "#time=1da2b3c4d5e6f70\n"
        "\"Base\"=\"C:\\\\KRX\\\\DATA\"\n"
        "\"Unicode\"=\"\\x0416\\x0443\\x043a\"\n"
        "\"Lines\"=\"a\\nb\\tc\"\n"
        "\"Path\"=str(2):\"%SystemRoot%\\\\system32\"\n"
        "\"List\"=str(7):\"one\\0two\\0\"\n"
        "\"Flag\"=dword:00000001\n"
        "\"Blob\"=hex:de,ad,\\\n"
        "  be,ef\n"
        "\"Wide\"=hex(2):41,00,00,00\n"
        "\n"
        "[Software\\\\Wine\\\\Fonts] 1700000001\n"
        "#time=1da2b3c4d5e6f71\n"
        "@=\"fonts\"\n";
    const auto root = ParseHive(file, HiveRoot::CurrentUser);
    const RegKey* dir = Find(*root, "Software\\Velgor\\KRX\\MAIN\\DIR");
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(Data(dir, "Base"), std::string("C:\\KRX\\DATA\0", 12));
    // Each \x escape with four digits is one UTF-16 unit: three letters of two bytes each and the
    // NUL make 7.
    EXPECT_EQ(Data(dir, "Unicode"), std::string("Жук\0", 7));
    EXPECT_EQ(Data(dir, "Lines"), std::string("a\nb\tc\0", 6));
    EXPECT_EQ(Type(dir, "Path"), REG_EXPAND_SZ);
    EXPECT_EQ(Data(dir, "Path"), std::string("%SystemRoot%\\system32\0", 22));
    EXPECT_EQ(Type(dir, "List"), REG_MULTI_SZ);
    // The text has a NUL after each item, 8 bytes in all, and the parser adds the one that closes
    // the list.
    EXPECT_EQ(Data(dir, "List"), std::string("one\0two\0\0", 9));
    EXPECT_EQ(Data(dir, "Blob"), "\xde\xad\xbe\xef");
    EXPECT_EQ(Data(dir, "Wide"), std::string("A\0", 2));
    EXPECT_EQ(Data(Find(*root, "Software\\Wine\\Fonts"), ""), std::string("fonts\0", 6));
}

TEST(HiveFile, ClassesRootInTheMachineHive) {
    const std::string file =
        "Windows Registry Editor Version 5.00\n[HKEY_CLASSES_ROOT\\.mdb]\n@=\"Access\"\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Velgor]\n\"A\"=\"1\"\n";
    // HKEY_CLASSES_ROOT has no tree of its own here: its keys land under Software\Classes of the
    // machine hive, beside the ordinary machine keys.
    const auto machine = ParseHive(file, HiveRoot::LocalMachine);
    EXPECT_EQ(Data(Find(*machine, "Software\\Classes\\.MDB"), ""), std::string("Access\0", 7));
    EXPECT_EQ(Data(Find(*machine, "Software\\Velgor"), "A"), std::string("1\0", 2));
    const auto user = ParseHive(file, HiveRoot::CurrentUser);
    // Neither key belongs to the user root, so the same file gives an empty tree.
    EXPECT_EQ(user->SubKeyCount(), 0u);
}

TEST(HiveFile, UnreadablePartsAreLeftOut) {
    const std::string file =
        "Windows Registry Editor Version 5.00\n"
        "[HKEY_CURRENT_USER\\Software\\Good]\n"
        "\"Ok\"=\"fine\"\n"
        "\"BadHex\"=hex:01,zz,02\n"
        "\"BadHex2\"=hex:123\n"
        "\"BadType\"=hex(xyz):01\n"
        "\"BadDword\"=dword:123456789\n"
        "\"BadDword2\"=dword:\n"
        "\"Unterminated\"=\"no end\n"
        "\"NoValue\"\n"
        "\"Unknown\"=qword:01\n"
        "\"Str\"=str(2):\"wine only\"\n"
        "garbage line\n"
        "[HKEY_CURRENT_USER\\Software\\Broken\n"
        "\"InBroken\"=\"lost\"\n"
        "[HKEY_CURRENT_USER\\Software\\Good]\n"
        "\"After\"=\"kept\"\n";
    const auto root = ParseHive(file, HiveRoot::CurrentUser);
    const RegKey* good = Find(*root, "Software\\Good");
    ASSERT_NE(good, nullptr);
    // Exactly two values may survive. A third would mean that a malformed line was accepted, or
    // that the value under the broken key header was credited to the key before it. str(2) is
    // refused here although the Wine format reads it.
    ASSERT_EQ(good->Values().size(), 2u);
    EXPECT_EQ(good->Values()[0].Name, "Ok");
    // Reopening the key after the broken header adds to it, and values keep file order.
    EXPECT_EQ(good->Values()[1].Name, "After");
    EXPECT_EQ(Find(*root, "Software\\Broken"), nullptr);
}

TEST(HiveFile, HostileFilesNeverCrash) {
    EXPECT_EQ(ParseHive("", HiveRoot::CurrentUser)->SubKeyCount(), 0u);
    // The key line is well formed, but without a known first line nothing is read.
    EXPECT_EQ(ParseHive("not a registry file\n[HKCU\\A]\n", HiveRoot::CurrentUser)->SubKeyCount(),
              0u);
    std::string binary;
    // 7919 is odd, so the low byte runs through all 256 values in every 256 steps, and the bytes
    // are the same on each run.
    for (int i = 0; i < 100000; ++i) binary += static_cast<char>((i * 7919) & 0xFF);
    ParseHive(binary, HiveRoot::CurrentUser);
    // The header gets the same bytes past the format check and into the line parser.
    ParseHive("REGEDIT4\n" + binary, HiveRoot::CurrentUser);

    // Cut at every position of a valid file.
    const std::string full = kVersion5;
    // The bound is inclusive, so the empty text and the whole file are parsed as well.
    for (size_t n = 0; n <= full.size(); ++n) ParseHive(full.substr(0, n), HiveRoot::CurrentUser);
    const std::string wide = test::Utf16LeFile(kVersion5);
    // The odd step makes cuts fall both between and inside the two-byte units.
    for (size_t n = 0; n <= wide.size(); n += 7)
        ParseHive(wide.substr(0, n), HiveRoot::CurrentUser);

    // A line of a million characters, and a hex value continued over many lines.
    const std::string longLine =
        "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\L]\n\"Long\"=\"" +
        std::string(1000000, 'x') + "\"\n\"Hex\"=hex:" +
        [] {
            std::string s;
            // Each pass adds two bytes and a continuation: 20000 passes give 40000 bytes, and the
            // closing 03 makes the 40001 expected below.
            for (int i = 0; i < 20000; ++i) s += "01,02,\\\n  ";
            return s;
        }() +
        "03\n";
    const auto root = ParseHive(longLine, HiveRoot::CurrentUser);
    EXPECT_EQ(Data(Find(*root, "L"), "Long").size(), 1000001u);
    EXPECT_EQ(Data(Find(*root, "L"), "Hex").size(), 40001u);
}

// A key nested past the system's 512 levels refuses the whole hive (its keys
// count as absent); 100,000 levels neither overflow the stack while parsing
// nor while the tree is taken apart. 512 levels are read.
TEST(HiveFile, KeysNestedTooDeepRefuseTheHive) {
    // Builds a path of exactly the given number of levels below the root. Software and Product are
    // the first two, so the loop starts at 2. The shallow Product key comes first, so a count of 0
    // proves that the whole hive was refused and not just the deep key.
    auto deep = [](size_t levels) {
        std::string path = "HKEY_CURRENT_USER\\Software\\Product";
        for (size_t i = 2; i < levels; ++i) path += "\\k";
        return "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Product]\n\"Base\"=\"x\"\n[" + path +
               "]\n";
    };
    EXPECT_EQ(ParseHive(deep(100000), HiveRoot::CurrentUser)->SubKeyCount(), 0u);
    EXPECT_EQ(ParseHive(deep(kMaxKeyDepth + 1), HiveRoot::CurrentUser)->SubKeyCount(), 0u);
    const auto root = ParseHive(deep(kMaxKeyDepth), HiveRoot::CurrentUser);
    const RegKey* key = root.get();
    size_t depth = 0;
    // Every key on the path has a single sub-key, so following the first one counts the levels.
    while (key != nullptr && key->SubKeyCount() == 1) {
        key = key->SubKeyAt(0);
        ++depth;
    }
    EXPECT_EQ(depth, kMaxKeyDepth);

    // A tree built deeper by hand is taken apart without recursion.
    auto built = std::make_unique<RegKey>();
    RegKey* at = built.get();
    for (int i = 0; i < 300000; ++i) at = &at->SubKey("k");
    // Destroyed here explicitly, so a stack overflow in the destructor would strike inside this
    // test.
    built.reset();
}

}  // namespace
}  // namespace su::registry
