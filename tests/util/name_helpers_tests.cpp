// The name helpers on their tables of examples, each in the Windows form and,
// where the two differ, in the POSIX form.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/Utilities.h"

namespace su {
namespace {

struct NameCase {
    std::string Input;
    std::string Expected;
};

TEST(AddBackslash, Examples) {
    const std::vector<NameCase> cases = {
        {"C:\\DATA", "C:\\DATA\\"},
        {"C:\\DATA\\", "C:\\DATA\\"},
        {"C:", "C:"},
        {"", ""},
        {"    ", ""},
        {"  C:\\DATA  ", "C:\\DATA\\"},
        {"\\\\SERVER\\SHARE", "\\\\SERVER\\SHARE\\"},
        {"C:DATA", "C:DATA\\"},  // a drive without a separator keeps the Windows form
        {"/home/me/data", "/home/me/data/"},
        {"/home/me/data/", "/home/me/data/"},
        {"/", "/"},
        {"data", "data/"},
        {"  data  ", "data/"},
        {"C:/DATA", "C:/DATA/"},
        {"/mnt/c\\KRX", "/mnt/c\\KRX\\"},  // the last separator used decides
    };
    for (const auto& c : cases)
        EXPECT_EQ(AddBackslash(c.Input), c.Expected) << '"' << c.Input << '"';
}

TEST(GetFolderName, Examples) {
    const std::vector<NameCase> cases = {
        {"C:\\DATA\\BASE.MDB", "C:\\DATA"},
        {"C:\\BASE.MDB", "C:\\"},
        {"\\BASE.MDB", ""},
        {"C:BASE.MDB", "C:"},
        {"BASE.MDB", ""},
        {"\\\\SERVER\\SHARE\\BASE.MDB", "\\\\SERVER\\SHARE"},
        {"C:\\", "C:\\"},
        {"C:\\V1.5\\WORK", "C:\\V1.5"},
        {"", ""},
        {"/home/me/base.mdb", "/home/me"},
        {"/base.mdb", "/"},  // the POSIX root, as C:\ is kept
        {"data/base.mdb", "data"},
        {"C:/DATA/BASE.MDB", "C:/DATA"},
        {"C:/BASE.MDB", "C:/"},
    };
    for (const auto& c : cases) EXPECT_EQ(GetFolderName(c.Input), c.Expected) << c.Input;
}

TEST(GetBaseName, Examples) {
    const std::vector<NameCase> cases = {
        {"C:\\DATA\\BASE.MDB", "BASE"},
        {"C:\\DATA\\BASE.OLD.MDB", "BASE"},
        {"C:\\DATA\\.MDB", ".MDB"},
        {"C:\\DATA\\", ""},
        {"BASE.MDB", "BASE"},
        {"C:BASE.MDB", "BASE"},
        {"C:\\DATA\\BASE", "BASE"},
        {"C:\\V1.5\\work", "work"},
        {"", ""},
        {"/home/me/base.mdb", "base"},
        {"/home/me/base.old.mdb", "base"},
        {"/home/me/.mdb", ".mdb"},
        {"/home/me/", ""},
        {"/v1.5/Work", "Work"},
        {"C:\\DATA\\Рабочая.mdb", "Рабочая"},
    };
    for (const auto& c : cases) EXPECT_EQ(GetBaseName(c.Input), c.Expected) << c.Input;
}

TEST(GetExtension, Examples) {
    const std::vector<NameCase> cases = {
        {"BASE.MDB", "MDB"},
        {"BASE.MD", "MD"},
        {"BASE.HTML", ""},
        {"BASE.", ""},
        {"A.B.C", "C"},
        {"BASE", ""},
        {"", ""},
        {"C:\\A.B\\CD", ""},
        // A dot in the folder is no extension: the backup name is built from it.
        {"C:\\A.B\\C", ""},
        {"/a.b/c", ""},
        {"/home/me/base.mdb", "mdb"},
        {"C:\\DATA\\KRX.MD~", "MD~"},
        {"C:\\DATA\\БАЗА.МДБ", "МДБ"},  // counted in characters, not bytes
        {"C:\\DATA\\БАЗА.ФАЙЛ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(GetExtension(c.Input), c.Expected) << c.Input;
}

}  // namespace
}  // namespace su
