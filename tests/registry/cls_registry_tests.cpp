// clsRegistry over hive files written by the tests, with the scripted user
// checking every message box.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "registry/RegistryApi.h"
#include "registry/clsRegistry.h"
#include "registry/mdlRegistry.h"
#include "tests/registry/RegistryTestFiles.h"
#include "tests/util/TestEnv.h"
#include "ui/ScriptedUi.h"

namespace su::registry {
namespace {

// Checks how clsRegistry reads, converts and lists registry values when the registry is a text
// hive in a scratch folder. The fixture writes one shared hive for each case and points
// SU_HKCU_FILE at it, so the cases differ only in the calls they make and the results they expect.
// Message boxes go to a scripted user: a case queues its OK answers first, makes the calls, then
// compares the texts, while silent paths are pinned by an empty message list. The last cases swap
// the fixture's hive for Wine files and check the mapping between root key names and handles.
const char* kKey = "Software\\Velgor\\Test";

// Builds the hive as UTF-8 text, with each value chosen for one conversion edge. The order of the
// values matters: "Long" comes tenth, so a listing of this key stops after nine names, and a value
// inserted before it changes the count expected in CurrentKey. "Fits" and "Long" stand on either
// side of the buffer limit: 4095 characters and the closing NUL make exactly 4096 bytes, while
// 4096 characters make 4097. "Beta" is written before "alpha" so that the listing has something to
// sort.
std::string UserHive() {
    return "Windows Registry Editor Version 5.00\r\n\r\n"
           "[HKEY_CURRENT_USER\\Software\\Velgor\\Test]\r\n"
           "\"Text\"=\"C:\\\\KRX\\\\DATA\"\r\n"
           "\"Minus\"=dword:ffffffff\r\n"
           "\"N1234\"=dword:00001234\r\n"
           "\"NABC\"=dword:00000abc\r\n"
           "\"Zero\"=dword:00000000\r\n"
           "\"Big\"=hex(5):2a,00,00,00\r\n"
           "\"Expand\"=hex(2):" +
           test::Utf16Hex("%SystemRoot%\\x") +
           "\r\n"
           "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
           "\"Quad\"=hex(b):01,00,00,00,00,00,00,00\r\n"
           "\"Long\"=\"" +
           std::string(4096, 'L') +
           "\"\r\n"
           "\"Fits\"=\"" +
           std::string(4095, 'F') +
           "\"\r\n"
           "\"Letters\"=\"abc\"\r\n"
           "\"Empty\"=\"\"\r\n"
           "\"Spaced\"=\" 42 \"\r\n"
           "\"Fraction\"=\"-7.5\"\r\n"
           "\"Exponent\"=\"1e3\"\r\n"
           "\"Huge\"=\"99999999999\"\r\n"
           "\"AB\"=\"AB\"\r\n"
           "\"Ya\"=\"Я\"\r\n"
           "\"Bytes\"=hex:01,00,ff\r\n"
           "\"RuYes\"=\"да \"\r\n"
           "\"Two\"=\"2\"\r\n"
           "\"TrueWord\"=\"TRUE\"\r\n"
           "\"RuNo\"=\"нет\"\r\n"
           "\"On\"=\"on\"\r\n"
           "\"TwoAndText\"=\"2 apples\"\r\n"
           "\"Comma\"=\"0,5\"\r\n"
           "\"Hex\"=\"&h10\"\r\n"
           "\"Half\"=\"0.5\"\r\n"
           "@=\"default value\"\r\n"
           "\r\n"
           "[HKEY_CURRENT_USER\\Software\\Velgor\\Test\\Beta]\r\n"
           "[HKEY_CURRENT_USER\\Software\\Velgor\\Test\\alpha]\r\n"
           "\"V1\"=\"1\"\r\n"
           "\"V2\"=\"2\"\r\n"
           "[HKEY_CURRENT_USER\\Software\\Velgor\\Empty]\r\n"
           "[HKEY_CURRENT_USER\\Software\\Velgor\\LongValue]\r\n"
           "\"A\"=\"1\"\r\n"
           "\"B\"=\"" +
           std::string(5000, 'b') +
           "\"\r\n"
           "\"C\"=\"3\"\r\n";
}

// The members depend on their declaration order: hive takes its path from dir, and hkcu takes its
// value from hive. They are destroyed in reverse, so reg goes first, while the scripted user, the
// environment variable and the folder still exist.
class Registry : public ::testing::Test {
  protected:
    // Runs after the members are built, so the variable already names the file before the file
    // exists. The text goes out as UTF-16LE with a byte order mark, which lets the Cyrillic values
    // be stored directly as characters.
    void SetUp() override { test::WriteFile(hive, test::Utf16LeFile(UserHive())); }

    // Queues OK for the messages the case expects and returns their texts.
    void ExpectMessages(int count) {
        // The answers have to be in the queue before the call that shows the box, so this comes
        // ahead of the reads in a case.
        for (int i = 0; i < count; ++i) user.Answer(ui::kOK);
    }
    // Cases compare this whole list, so an additional box, a lacking one or a changed order fails
    // them.
    std::vector<std::string> Texts() const { return user.MessageTexts(); }

    test::ScratchDir dir;
    std::string hive = dir.File("user.reg");
    test::ScopedEnv hkcu{"SU_HKCU_FILE", hive};
    ui::ScriptedUi user;
    clsRegistry reg;
};

TEST_F(Registry, ReadsAsText) {
    EXPECT_EQ(reg.GetValueAsString(HKEY_CURRENT_USER, kKey, "Text", "def"), "C:\\KRX\\DATA");
    // Key path and value name are both matched without regard to case.
    EXPECT_EQ(reg.GetValueAsString(HKEY_CURRENT_USER, "SOFTWARE\\VELGOR\\TEST", "TEXT", "def"),
              "C:\\KRX\\DATA");
    EXPECT_EQ(reg.GetValueAsString(HKEY_CURRENT_USER, kKey, "Minus", "def"), "-1");
    // "Big" has type 5, yet its bytes 2a,00,00,00 are expected as 42, that is, low byte first.
    // Read high byte first they would give 704643072.
    EXPECT_EQ(reg.GetValueAsString(HKEY_CURRENT_USER, kKey, "Big", "def"), "42");
    // The %SystemRoot% reference comes back as written; the read does not expand it.
    EXPECT_EQ(reg.GetValueAsString(HKEY_CURRENT_USER, kKey, "Expand", "def"), "%SystemRoot%\\x");
    // An empty value name addresses the key's default value, the "@" line of the hive.
    EXPECT_EQ(reg.GetValueAsString(HKEY_CURRENT_USER, kKey, "", "def"), "default value");
    EXPECT_EQ(reg.GetValueAsString(HKEY_CURRENT_USER, kKey, "Fits", "def"), std::string(4095, 'F'));
    EXPECT_EQ(reg.GetValueAsString(HKEY_CURRENT_USER, kKey, "Ya", "def"), "Я");
    // A value or key that is absent gives the default silently; the empty message list below pins
    // this.
    EXPECT_EQ(reg.GetValueAsString(HKEY_CURRENT_USER, kKey, "Missing", "def"), "def");
    EXPECT_EQ(reg.GetValueAsString(HKEY_CURRENT_USER, "Software\\Nothing", "Text", "def"), "def");
    EXPECT_TRUE(user.Messages.empty());
}

// A value that exists but cannot be delivered is reported, unlike an absent one. "Multi" and
// "Quad" fail on their type, "Long" on its size: 4097 bytes against a 4096-byte buffer, which
// Windows reports as error 234, more data is available.
TEST_F(Registry, RefusedValuesGiveTheDefaultWithTheirMessage) {
    ExpectMessages(3);
    EXPECT_EQ(reg.GetValueAsString(HKEY_CURRENT_USER, kKey, "Multi", "def"), "def");
    EXPECT_EQ(reg.GetValueAsString(HKEY_CURRENT_USER, kKey, "Quad", "def"), "def");
    EXPECT_EQ(reg.GetValueAsString(HKEY_CURRENT_USER, kKey, "Long", "def"), "def");
    EXPECT_EQ(Texts(),
              (std::vector<std::string>{
                  "Ошибка несоответствия типов при чтении из реестра: sKeyValueName = Multi",
                  "Ошибка несоответствия типов при чтении из реестра: sKeyValueName = Quad",
                  "Ошибка №234 при вызове функции RegQueryEx (lKeyValueExists): "
                  "sKeyValueName=Long",
              }));
    for (const auto& m : user.Messages) {
        EXPECT_EQ(m.ButtonSet, ui::Buttons::OK);
        EXPECT_EQ(m.IconKind, ui::Icon::Critical);
    }
}

TEST_F(Registry, TypesAndExistence) {
    // -5 is no registry type, so it shows whether the call wrote to the output at all. A value
    // missing from an existing key sets it to 0, while a key that does not open leaves it alone.
    int32_t type = -5;
    EXPECT_TRUE(reg.KeyValueExists(HKEY_CURRENT_USER, kKey, "Text", &type));
    EXPECT_EQ(type, 1);
    EXPECT_FALSE(reg.KeyValueExists(HKEY_CURRENT_USER, kKey, "Missing", &type));
    EXPECT_EQ(type, 0);
    type = -5;
    EXPECT_FALSE(reg.KeyValueExists(HKEY_CURRENT_USER, "Software\\Nothing", "Text", &type));
    EXPECT_EQ(type, -5);  // the key did not open: untouched
    EXPECT_EQ(reg.GetValueType(HKEY_CURRENT_USER, kKey, "Expand"), 2);
    EXPECT_EQ(reg.GetValueType(HKEY_CURRENT_USER, kKey, "Bytes"), 3);
    EXPECT_EQ(reg.GetValueType(HKEY_CURRENT_USER, kKey, "Minus"), 4);
    EXPECT_EQ(reg.GetValueType(HKEY_CURRENT_USER, kKey, "Multi"), 7);
    EXPECT_EQ(reg.GetValueType(HKEY_CURRENT_USER, "Software\\Nothing", "Text"), 0);
    EXPECT_TRUE(user.Messages.empty());

    // GetValueType returns 0 both for a missing key and for a missing value, but only the missing
    // value raises a message. KeyValueExists stayed silent for the same name above.
    ExpectMessages(1);
    EXPECT_EQ(reg.GetValueType(HKEY_CURRENT_USER, kKey, "Missing"), 0);
    EXPECT_EQ(Texts(),
              std::vector<std::string>{"Ошибка №2 при вызове функции RegQueryEx (lGetValueType): "
                                       "sKeyValueName=Missing"});
    EXPECT_TRUE(reg.SubKeyExists(HKEY_CURRENT_USER, "software\\velgor"));
    EXPECT_FALSE(reg.SubKeyExists(HKEY_CURRENT_USER, "Software\\Nothing"));
}

// The default 77 is used only when the value or its key is absent. Text that is present but is not
// a number as a whole gives 0: "abc", the empty string and "2 apples" alike. "99999999999" exceeds
// the 32-bit maximum of 2147483647 and gives 0 as well. "-7.5" is rounded to -8, not cut to -7.
TEST_F(Registry, Numbers) {
    struct Case {
        const char* Name;
        int32_t Expected;
    };
    const std::vector<Case> cases = {
        {"Letters", 0}, {"Empty", 0},  {"Spaced", 42},    {"Fraction", -8}, {"Exponent", 1000},
        {"Huge", 0},    {"Minus", -1}, {"N1234", 0x1234}, {"Missing", 77},  {"TwoAndText", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reg.GetValueAsNumber(HKEY_CURRENT_USER, kKey, c.Name, 77), c.Expected) << c.Name;
    }
    EXPECT_EQ(reg.GetValueAsNumber(HKEY_CURRENT_USER, "Software\\Nothing", "X", 77), 77);
    EXPECT_TRUE(user.Messages.empty());
}

// Apart from "Missing", each case passes the opposite of the result it expects as the default, so
// falling back to the default cannot pass unnoticed. The word "TRUE" counts as false, whereas "on"
// and "да " with its trailing space count as true. "2 apples" is true here although
// GetValueAsNumber gives 0 for it: the leading 2 is enough. "0.5" is true because it is not zero,
// without rounding, and "0,5" is false because reading ends at the comma after 0.
TEST_F(Registry, TruthValues) {
    struct Case {
        const char* Name;
        bool Default;
        bool Expected;
    };
    const std::vector<Case> cases = {
        {"RuYes", false, true},   {"Two", false, true},        {"TrueWord", true, false},
        {"RuNo", true, false},    {"On", false, true},         {"Empty", true, false},
        {"Letters", true, false}, {"TwoAndText", false, true}, {"Zero", true, false},
        {"Minus", false, true},   {"Missing", true, true},     {"Missing", false, false},
        // The run time's number reading: period decimal, &H hexadecimal.
        {"Comma", true, false},   {"Hex", false, true},        {"Half", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reg.GetValueAsBoolean(HKEY_CURRENT_USER, kKey, c.Name, c.Default), c.Expected)
            << c.Name;
    }
    EXPECT_TRUE(user.Messages.empty());
}

// Each result ends with one added zero byte, even for data that is already binary: 01 00 ff
// becomes 01 00 ff 00. A DWORD is given low byte first without its high zero bytes, so 0x1234
// becomes 34 12 and then the added 00. Zero still keeps one byte of its own, which makes 00 00.
TEST_F(Registry, Bytes) {
    struct Case {
        const char* Name;
        std::vector<uint8_t> Expected;
    };
    const std::vector<Case> cases = {
        {"N1234", {0x34, 0x12, 0x00}},
        {"NABC", {0xBC, 0x0A, 0x00}},
        {"Zero", {0x00, 0x00}},
        {"Minus", {0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
        {"AB", {0x41, 0x42, 0x00}},
        {"Ya", {0xDF, 0x00}},  // the letter's code in Windows-1251
        {"Bytes", {0x01, 0x00, 0xFF, 0x00}},
    };
    for (const auto& c : cases) {
        // Seven filler bytes are more than any expected result holds, so the comparison also
        // proves that the old content and length are replaced.
        std::vector<uint8_t> bytes{9, 9, 9, 9, 9, 9, 9};
        EXPECT_TRUE(reg.GetValueAsBinary(HKEY_CURRENT_USER, kKey, c.Name, bytes)) << c.Name;
        EXPECT_EQ(bytes, c.Expected) << c.Name;
    }
    // On failure the caller's buffer keeps its content, and no message is shown.
    std::vector<uint8_t> untouched{7};
    EXPECT_FALSE(reg.GetValueAsBinary(HKEY_CURRENT_USER, kKey, "Missing", untouched));
    EXPECT_FALSE(reg.GetValueAsBinary(HKEY_CURRENT_USER, "Software\\Nothing", "X", untouched));
    EXPECT_EQ(untouched, std::vector<uint8_t>{7});
    EXPECT_TRUE(user.Messages.empty());
}

TEST_F(Registry, Listings) {
    // When there is nothing to list, because the key is empty or absent, the caller's vector is
    // not even cleared.
    std::vector<std::string> names{"kept"};
    EXPECT_EQ(reg.EnumSubKeys(HKEY_CURRENT_USER, "Software\\Velgor\\Empty", names), 0);
    EXPECT_EQ(names, std::vector<std::string>{"kept"});
    EXPECT_EQ(reg.EnumValues(HKEY_CURRENT_USER, "Software\\Velgor\\Empty", names), 0);
    EXPECT_EQ(reg.EnumSubKeys(HKEY_CURRENT_USER, "Software\\Nothing", names), 0);
    EXPECT_EQ(names, std::vector<std::string>{"kept"});

    std::vector<std::string> subKeys;
    EXPECT_EQ(reg.EnumSubKeys(HKEY_CURRENT_USER, kKey, subKeys), 2);
    // Element 0 is an empty filler and the names start at index 1, so the returned count is the
    // last valid index and size() is one more. The subkeys come sorted without regard to case:
    // both the file order and a plain byte comparison would put "Beta" before "alpha".
    EXPECT_EQ(subKeys, (std::vector<std::string>{"", "alpha", "Beta"}));
    std::vector<std::string> values;
    EXPECT_EQ(reg.EnumValues(HKEY_CURRENT_USER, "Software\\Velgor\\Test\\alpha", values), 2);
    EXPECT_EQ(values, (std::vector<std::string>{"", "V1", "V2"}));
    EXPECT_TRUE(user.Messages.empty());

    // A value past the 4096-byte buffer ends the listing with its message.
    ExpectMessages(1);
    values.clear();
    // The names collected before the failure are kept and counted. "B" holds 5000 characters, so
    // only "A" is returned, and "C" is never reached although it would fit.
    EXPECT_EQ(reg.EnumValues(HKEY_CURRENT_USER, "Software\\Velgor\\LongValue", values), 1);
    EXPECT_EQ(values, (std::vector<std::string>{"", "A"}));
    EXPECT_EQ(Texts(), std::vector<std::string>{
                           "Ошибка №234 при вызове функции RegEnumValue (lEnumValues)"});
}

TEST_F(Registry, CurrentKey) {
    // A key that does not exist fails silently unless the third argument is true, which asks for
    // the message.
    EXPECT_FALSE(reg.OpenCurrentKey(HKEY_CURRENT_USER, "Software\\Nothing"));
    EXPECT_TRUE(user.Messages.empty());
    ExpectMessages(1);
    EXPECT_FALSE(reg.OpenCurrentKey(HKEY_CURRENT_USER, "Software\\Nothing", true));
    EXPECT_EQ(Texts(), std::vector<std::string>{
                           "Ошибка при подключении к реестру (ключ не существует): "
                           "hKeyMain=HKEY_CURRENT_USER, sSubKeyName=Software\\Nothing"});

    ASSERT_TRUE(reg.OpenCurrentKey(HKEY_CURRENT_USER, kKey));
    EXPECT_EQ(reg.GetCurrentValueAsString("Text", ""), "C:\\KRX\\DATA");
    EXPECT_EQ(reg.GetCurrentValueAsNumber("Spaced", 0), 42);
    EXPECT_TRUE(reg.GetCurrentValueAsBoolean("RuYes", false));
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(reg.GetCurrentValueAsBinary("AB", bytes));
    int32_t type = 0;
    EXPECT_TRUE(reg.CurrentKeyValueExists("Minus", &type));
    EXPECT_EQ(type, 4);
    EXPECT_EQ(reg.GetCurrentValueType("Expand"), 2);
    EXPECT_TRUE(reg.CurrentSubKeyExists("ALPHA"));
    std::vector<std::string> names;
    EXPECT_EQ(reg.EnumCurrentSubKeys(names), 2);
    // The listing stops at "Long", whose data do not fit the buffer.
    ExpectMessages(1);
    // The nine names are those from "Text" to "Quad" in the order of the hive file; unlike
    // subkeys, values are not sorted.
    EXPECT_EQ(reg.EnumCurrentValues(names), 9);
    EXPECT_EQ(names.back(), "Quad");

    // The instance closes its key when it goes.
    HKEY handle = 0;
    {
        clsRegistry other;
        ASSERT_TRUE(other.OpenCurrentKey(HKEY_CURRENT_USER, kKey));
        // The handle is copied out so that it can be tried after the instance is destroyed.
        // Closing it again must then fail as invalid, which shows that the destructor has released
        // it.
        handle = other.CurrentKey();
        EXPECT_NE(handle, 0u);
    }
    EXPECT_EQ(RegCloseKey(handle), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(reg.CloseCurrentKey());
    EXPECT_EQ(reg.CurrentKey(), 0u);
}

// Closing with no key open succeeds silently, but each of the eight reads reports one message and
// leaves the caller's vectors unchanged. The expected texts follow the order of the calls.
TEST_F(Registry, NoCurrentKey) {
    EXPECT_TRUE(reg.CloseCurrentKey());
    EXPECT_TRUE(user.Messages.empty());
    ExpectMessages(8);
    std::vector<std::string> names{"kept"};
    std::vector<uint8_t> bytes{1};
    int32_t type = -5;
    EXPECT_EQ(reg.GetCurrentValueAsString("Text", "def"), "def");
    EXPECT_EQ(reg.GetCurrentValueAsNumber("Text", 5), 5);
    EXPECT_FALSE(reg.GetCurrentValueAsBinary("Text", bytes));
    EXPECT_FALSE(reg.CurrentKeyValueExists("Text", &type));
    EXPECT_EQ(reg.GetCurrentValueType("Text"), 0);
    EXPECT_EQ(reg.EnumCurrentSubKeys(names), 0);
    EXPECT_EQ(reg.EnumCurrentValues(names), 0);
    // This call takes another path than the rest: it tries to open the subkey under handle 0 and
    // gets error 6, invalid handle. The root name in its message is empty because HKeyName(0)
    // gives an empty string.
    EXPECT_FALSE(reg.CurrentSubKeyExists("Beta"));
    EXPECT_EQ(names, std::vector<std::string>{"kept"});
    EXPECT_EQ(bytes, std::vector<uint8_t>{1});
    EXPECT_EQ(Texts(), (std::vector<std::string>{
                           "Ошибка в функции lGetValue: не определен открытый ключ.",
                           "Ошибка в функции lGetValue: не определен открытый ключ.",
                           "Ошибка в функции lGetValue: не определен открытый ключ.",
                           "Ошибка в функции lKeyValueExists: не определен открытый ключ.",
                           "Ошибка в функции lGetValueType: не определен открытый ключ.",
                           "Ошибка в функции lEnumSubKeys: не определен открытый ключ.",
                           "Ошибка в функции lEnumValues: не определен открытый ключ.",
                           "Ошибка №6 при вызове функции RegOpenKeyEx (lOpenKey): hKeyMain=, "
                           "sSubKeyName=Beta",
                       }));
}

// OpenCurrentKey and GetValueAsString both fail with error 5, access denied, on a file without
// write permission, so clsRegistry asks for more than read access even when it only reads. That is
// why two identical messages are expected.
TEST_F(Registry, ReadOnlyHiveCannotBeOpenedForWriting) {
    chmod(hive.c_str(), 0444);
    ExpectMessages(2);
    EXPECT_FALSE(reg.OpenCurrentKey(HKEY_CURRENT_USER, kKey));
    EXPECT_EQ(reg.GetValueAsString(HKEY_CURRENT_USER, kKey, "Text", "def"), "def");
    const std::string text =
        "Ошибка №5 при вызове функции RegOpenKeyEx (lOpenKey): hKeyMain=HKEY_CURRENT_USER, "
        "sSubKeyName=Software\\Velgor\\Test";
    EXPECT_EQ(Texts(), (std::vector<std::string>{text, text}));
    // Reading alone is allowed.
    HKEY handle = 0;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &handle), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(handle), ERROR_SUCCESS);
}

TEST_F(Registry, WineUserHiveFromThePrefix) {
    // Removes the fixture's setting so that the hive is looked up through WINEPREFIX. reg was
    // built before this change, so the case also relies on the environment being consulted at
    // access time and not in the constructor.
    test::ScopedEnv noFile("SU_HKCU_FILE", std::nullopt);
    test::ScopedEnv prefix("WINEPREFIX", (dir.Path() / "wine").string());
    // Windows-1251 text in a Wine file is unusual but must not be lost.
    test::WriteFile(dir.Path() / "wine" / "user.reg",
                    "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21\n\n"
                    "[Software\\\\Velgor\\\\KRX\\\\MAIN\\\\DIR] 1700000000\n#time=1d9\n"
                    "\"Base\"=\"C:\\\\KRX\\\\\\x0414\\x0410\\x041d\\x041d\\x042b\\x0415\"\n");
    test::WriteFile(
        dir.Path() / "wine" / "system.reg",
        "WINE REGISTRY Version 2\n\n[Software\\\\Velgor] 1700000000\n\"Machine\"=\"yes\"\n");
    EXPECT_EQ(
        reg.GetValueAsString(HKEY_CURRENT_USER, "Software\\Velgor\\KRX\\MAIN\\DIR", "Base", ""),
        "C:\\KRX\\ДАННЫЕ");
    EXPECT_EQ(reg.GetValueAsString(HKEY_LOCAL_MACHINE, "Software\\Velgor", "Machine", ""), "yes");
    EXPECT_TRUE(user.Messages.empty());
}

// Short and long names are accepted in any case, but they are not trimmed: a space on either side
// gives 0, the same result as for an unknown name.
TEST(RootKeyNames, BothWays) {
    struct Case {
        std::string Name;
        HKEY Expected;
    };
    const std::vector<Case> cases = {
        {"HKCR", HKEY_CLASSES_ROOT},
        {"hkey_classes_root", HKEY_CLASSES_ROOT},
        {"hkcu", HKEY_CURRENT_USER},
        {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {"HkLm", HKEY_LOCAL_MACHINE},
        {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
        {"HKU", HKEY_USERS},
        {"HKEY_USERS", HKEY_USERS},
        {"hkcc", HKEY_CURRENT_CONFIG},
        {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
        {"HKDD", HKEY_DYN_DATA},
        {"HKEY_DYN_DATA", HKEY_DYN_DATA},
        {" HKCU", 0},
        {"HKCU ", 0},
        {"", 0},
        {"HKEY_PERFORMANCE_DATA", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(HKeyFromName(c.Name), c.Expected) << '"' << c.Name << '"';
    for (const HKEY root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS,
                            HKEY_CURRENT_CONFIG, HKEY_DYN_DATA}) {
        // The round trip holds whichever form HKeyName returns, since HKeyFromName accepts both.
        EXPECT_EQ(HKeyFromName(HKeyName(root)), root);
    }
    EXPECT_EQ(HKeyName(0), "");
    // This number lies inside the range of the predefined Windows roots, where it is
    // HKEY_PERFORMANCE_DATA. It has no name here, matching the 0 that its name gives above.
    EXPECT_EQ(HKeyName(0x80000004u), "");
    EXPECT_EQ(HKeyName(0x1234), "");
}

}  // namespace
}  // namespace su::registry
