// The registry functions' return codes.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "registry/RegistryApi.h"
#include "tests/util/TestEnv.h"

namespace su::registry {
namespace {

// Each test gets its own hive file, reached through SU_HKCU_FILE. The members depend on their
// order: hive is built from dir and hkcu from hive, and they are destroyed in reverse.
class RegistryApi : public ::testing::Test {
  protected:
    // Runs after the members are built, so the variable already names the file that is written
    // here, before the first registry call.
    void SetUp() override {
        test::WriteFile(hive,
                        "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\A]\n\"Text\"=\"abc\"\n"
                        "\"Num\"=dword:00000010\n[HKEY_CURRENT_USER\\Software\\A\\Sub]\n");
    }
    test::ScratchDir dir;
    std::string hive = dir.File("user.reg");
    test::ScopedEnv hkcu{"SU_HKCU_FILE", hive};
};

TEST_F(RegistryApi, ReturnCodes) {
    HKEY key = 0;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Missing", 0, KEY_READ, &key), 2);
    // Code 6 is an invalid handle: neither 0 nor an arbitrary number is a root or an opened key.
    EXPECT_EQ(RegOpenKeyExA(0, "Software", 0, KEY_READ, &key), 6);
    EXPECT_EQ(RegOpenKeyExA(0x12345678u, "Software", 0, KEY_READ, &key), 6);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, nullptr), 87);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\a", 0, 0x3F, &key), 0);

    std::array<uint8_t, 8> data{};
    // One byte short of abc and its NUL, so the call answers 234, more data, and puts the needed 4
    // into size.
    uint32_t size = 3;
    uint32_t type = 0;
    EXPECT_EQ(RegQueryValueExA(key, "Text", nullptr, &type, data.data(), &size), 234);
    EXPECT_EQ(size, 4u);  // with its terminating NUL
    // size is capacity on the way in and length on the way out, so it is set again before a buffer
    // is filled.
    size = data.size();
    EXPECT_EQ(RegQueryValueExA(key, "text", nullptr, &type, data.data(), &size), 0);
    EXPECT_EQ(type, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data())), "abc");
    EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, &type, data.data(), &size), 2);
    // A null name asks for the default value, which this key does not set.
    EXPECT_EQ(RegQueryValueExA(key, nullptr, nullptr, &type, data.data(), &size), 2);
    size = 0;
    // Without a buffer the call is a size query: it succeeds even though size is 0.
    EXPECT_EQ(RegQueryValueExA(key, "Num", nullptr, &type, nullptr, &size), 0);
    EXPECT_EQ(size, 4u);

    std::array<char, 16> name{};
    // The capacity passed in counts the NUL, the length handed back does not. Hence 3 comes back
    // for Sub, yet 3 passed in is too small.
    uint32_t length = name.size();
    EXPECT_EQ(RegEnumKeyExA(key, 0, name.data(), &length, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(name.data()), "Sub");
    EXPECT_EQ(length, 3u);
    length = 3;
    EXPECT_EQ(RegEnumKeyExA(key, 0, name.data(), &length, nullptr, nullptr, nullptr, nullptr), 234);
    length = name.size();
    // 259, no more items, is how a caller's enumeration loop learns that it has passed the last
    // index.
    EXPECT_EQ(RegEnumKeyExA(key, 1, name.data(), &length, nullptr, nullptr, nullptr, nullptr), 259);
    length = name.size();
    size = data.size();
    // Values are numbered in file order: Text is 0 and Num is 1.
    EXPECT_EQ(RegEnumValueA(key, 1, name.data(), &length, nullptr, &type, data.data(), &size), 0);
    EXPECT_EQ(std::string(name.data()), "Num");
    EXPECT_EQ(type, 4u);
    length = name.size();
    EXPECT_EQ(RegEnumValueA(key, 2, name.data(), &length, nullptr, &type, data.data(), &size), 259);

    EXPECT_EQ(RegCloseKey(key), 0);
    // A closed handle is no longer valid, while closing a predefined root succeeds.
    EXPECT_EQ(RegCloseKey(key), 6);
    EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), 0);
}

TEST_F(RegistryApi, HiveFilesThatCannotBeRead) {
    HKEY key = 0;
    {
        // Each block overrides the variable for its own scope, and the next open must notice the
        // new file without any reload call.
        test::ScopedEnv missing("SU_HKCU_FILE", dir.File("absent.reg"));
        // A missing file counts as an empty hive: the root itself opens, and anything below it
        // gives 2.
        EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "", 0, 0x3F, &key), 0);
        EXPECT_EQ(RegCloseKey(key), 0);
        EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, 0x3F, &key), 2);
    }
    {
        // A folder exists but cannot be read as a file, so the answer is 5, access denied, and not
        // 2.
        test::ScopedEnv folder("SU_HKCU_FILE", dir.Path().string());
        EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key), 5);
    }
    {
        // An enormous file is not read: its keys are absent.
        const std::string huge = dir.File("huge.reg");
        test::WriteFile(huge, "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\A]\n");
        // Grows the file to 300 MiB. The valid key at its start remains, so the 2 below comes from
        // the size and not from the contents.
        std::filesystem::resize_file(huge, std::uintmax_t{300} << 20);  // sparse
        test::ScopedEnv big("SU_HKCU_FILE", huge);
        EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\A", 0, KEY_READ, &key), 2);
    }
    {
        // A key nested past the system's limit refuses the hive: absent, no crash.
        const std::string deep = dir.File("deep.reg");
        std::string path = "HKEY_CURRENT_USER\\Software\\A";
        for (int i = 0; i < 100000; ++i) path += "\\k";
        test::WriteFile(deep, "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\A]\n[" + path + "]\n");
        test::ScopedEnv nested("SU_HKCU_FILE", deep);
        // The shallow key is declared before the deep one and is still absent, since the hive is
        // refused as a whole.
        EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\A", 0, KEY_READ, &key), 2);
    }
    // The other roots without a hive file are empty keys.
    EXPECT_EQ(RegOpenKeyExA(HKEY_USERS, "", 0, KEY_READ, &key), 0);
    EXPECT_EQ(RegCloseKey(key), 0);
    EXPECT_EQ(RegOpenKeyExA(HKEY_USERS, ".DEFAULT", 0, KEY_READ, &key), 2);
}

}  // namespace
}  // namespace su::registry
