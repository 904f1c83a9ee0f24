// The file layer: case-insensitive resolution, drive letters through a Wine
// prefix, FileExists with its wildcards and silent errors, and the copy,
// delete and replace operations with their error numbers.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/util/TestEnv.h"
#include "ui/ScriptedUi.h"
#include "util/Errors.h"
#include "util/Utilities.h"

namespace su {
namespace {

namespace fs = std::filesystem;

using test::ReadFile;
using test::WriteFile;

// Runs the action and hands back the number of the EngineError it throws, or 0 when it returns
// normally. A test that expects an error number other than 0 therefore also fails when nothing is
// thrown. An exception of another type is not caught here and ends the test as a failure.
int32_t ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EngineError& e) {
        return e.Number();
    }
    return 0;
}

// A Wine prefix in a temporary folder: drive C: is drive_c, as Wine lays it out.
class WineDrive : public ::testing::Test {
  protected:
    // The order matters: driveC begins as the path through the dosdevices link, so the folders and
    // the link must stand before the first WriteFile goes through it. Data ends up with four
    // entries: two plain databases, one hidden file and one folder whose name ends in .mdb.
    void SetUp() override {
        fs::create_directories(prefix / "dosdevices");
        fs::create_directories(prefix / "drive_c");
        // The target is relative to the folder that holds the link, so from dosdevices it leads to
        // prefix/drive_c.
        fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
        WriteFile(driveC / "Data" / "Krx.mdb", "working");
        WriteFile(driveC / "Data" / "SMP_KRX.MDB", "template");
        WriteFile(driveC / "Data" / ".hidden.mdb", "hidden");
        fs::create_directories(driveC / "Data" / "folder.mdb");
        // canonical fails on a path that does not exist, so this comes last. Without it the
        // expected strings would still contain dosdevices/c: and differ from the resolved names.
        driveC = fs::canonical(driveC);  // resolved names lead to drive_c itself
    }

    // The order of these members is their order of construction: prefix is built from dir, and
    // driveC and wine from prefix. They are destroyed in reverse, so dir goes last.
    test::ScratchDir dir;
    fs::path prefix = dir.Path() / "prefix";
    fs::path driveC = prefix / "dosdevices" / "c:";
    test::ScopedEnv wine{"WINEPREFIX", prefix.string()};
    ui::ScriptedUi user;  // any message box fails the test
};

TEST_F(WineDrive, DriveLettersAndLetterCaseResolve) {
    // Spelled with the letters on disk, Krx.mdb: the three spellings below must all come back as
    // this one string.
    const std::string krx = (driveC / "Data" / "Krx.mdb").string();
    EXPECT_EQ(ResolvePath("C:\\DATA\\KRX.MDB"), krx);
    EXPECT_EQ(ResolvePath("c:\\data\\krx.mdb"), krx);
    EXPECT_EQ(ResolvePath("C:/Data/Krx.mdb"), krx);
    // What does not exist yet keeps its own letters below the last part that matched.
    EXPECT_EQ(ResolvePath("C:\\DATA\\NEW\\WORK.MDB"),
              (driveC / "Data" / "NEW" / "WORK.MDB").string());
    // Upper-cased POSIX names find their files too.
    std::string upper = krx;
    // The cast to unsigned char is needed because toupper is undefined for negative values. The
    // whole path is raised, temporary folder included, so each part from the root down has to be
    // matched without regard to case.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Compared as paths, element by element, so a doubled separator would not count as a
    // difference.
    EXPECT_EQ(fs::path(ResolvePath(upper)), fs::path(krx)) << upper;

    // The prefix has no q: link, which is a different error from a name that is empty or only
    // blanks.
    EXPECT_EQ(ErrorOf([] { ResolvePath("Q:\\DATA\\KRX.MDB"); }), kDeviceUnavailable);
    EXPECT_EQ(ErrorOf([] { ResolvePath(""); }), kBadFileName);
    EXPECT_EQ(ErrorOf([] { ResolvePath("   "); }), kBadFileName);
}

TEST_F(WineDrive, ExactMatchIsPreferred) {
    // Two names that differ only in case need a case-sensitive file system. Both are asked for,
    // because a search that took the first match in folder order could get one of them right by
    // luck.
    WriteFile(dir.Path() / "case" / "a.txt", "lower");
    WriteFile(dir.Path() / "case" / "A.txt", "upper");
    EXPECT_EQ(ResolvePath((dir.Path() / "case" / "A.txt").string()),
              (dir.Path() / "case" / "A.txt").string());
    EXPECT_EQ(ResolvePath((dir.Path() / "case" / "a.txt").string()),
              (dir.Path() / "case" / "a.txt").string());
}

TEST_F(WineDrive, FileExistsCases) {
    // The same folder in POSIX form, for the rows at the end of the table that use no drive
    // letter.
    const std::string posix = (driveC / "Data").string() + "/";
    struct Case {
        std::string Name;
        bool Expected;
    };
    const std::vector<Case> cases = {
        {"", false},
        {"    ", false},
        {"C:\\DATA\\KRX.MDB", true},
        {"  C:\\DATA\\KRX.MDB  ", true},
        {"c:\\data\\smp_krx.mdb", true},
        {"C:\\DATA\\*.MDB", true},
        {"C:\\DATA\\SMP_*", true},
        {"C:\\DATA\\?RX.MDB", true},
        {"C:\\DATA\\??RX.MDB", false},
        {"C:\\DATA\\*.XYZ", false},
        {"C:\\DATA\\*.*", true},
        {"C:\\DATA\\FOLDER.MDB", false},   // folders never match
        {"C:\\DATA\\.HIDDEN.MDB", false},  // nor hidden files
        {"C:\\DATA\\", false},
        {"C:\\DATA", false},
        {"C:\\NOWHERE\\KRX.MDB", false},  // folder missing: silent
        {"Q:\\DATA\\KRX.MDB", false},     // drive missing: silent
        {"C:\\DATA\\KRX.MDB\\X", false},
        {posix + "Krx.mdb", true},
        {posix + "KRX.MDB", true},
        {posix + "*.mdb", true},
        {posix + "nothing.mdb", false},
        {posix + "folder.mdb", false},
    };
    for (const auto& c : cases) EXPECT_EQ(FileExists(c.Name), c.Expected) << '"' << c.Name << '"';
    // None of the rows may have asked the user anything, the missing folder and the missing drive
    // included.
    EXPECT_TRUE(user.Messages.empty());
}

TEST_F(WineDrive, FileExistsReportsOtherErrors) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop the superuser";
    const fs::path locked = dir.Path() / "locked";
    WriteFile(locked / "x.mdb", "x");
    // Without permissions the folder cannot be listed, so the wildcard search fails with an error
    // instead of merely finding nothing.
    fs::permissions(locked, fs::perms::none);
    // The answer has to be queued before the call, since a message box without one fails the test.
    user.Answer(ui::kYes);
    EXPECT_FALSE(FileExists((locked / "*.mdb").string()));
    // Given back before the ASSERT below, which leaves the test on failure; a locked folder could
    // not be emptied afterwards.
    fs::permissions(locked, fs::perms::owner_all);
    // ASSERT rather than EXPECT, because the next line reads the first message.
    ASSERT_EQ(user.Messages.size(), 1u);
    EXPECT_NE(user.Messages[0].Text.find("Ошибка 70:"), std::string::npos) << user.Messages[0].Text;
}

TEST_F(WineDrive, CopyFileOverWritesWholeFilesOnly) {
    // The destination exists as Krx.mdb and is overwritten under that spelling; the new COPY.MDB
    // below takes its letters from the call.
    CopyFileOver("C:\\DATA\\SMP_KRX.MDB", "C:\\DATA\\KRX.MDB");
    EXPECT_EQ(ReadFile(driveC / "Data" / "Krx.mdb"), "template");
    CopyFileOver("C:\\DATA\\SMP_KRX.MDB", "C:\\DATA\\COPY.MDB");
    EXPECT_EQ(ReadFile(driveC / "Data" / "COPY.MDB"), "template");
    // No temporary file is left beside the destination.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(driveC / "Data"))
        names.push_back(e.path().filename().string());
    // The four entries made by SetUp plus COPY.MDB. The iterator also lists hidden files, so a
    // leftover temporary file would be counted whatever its name.
    EXPECT_EQ(names.size(), 5u) << ::testing::PrintToString(names);

    struct Case {
        std::string Source, Destination;
        int32_t Number;
    };
    // A missing folder is told apart by side: in the source it counts as a file not found, in the
    // destination as a path not found. A folder in place of a file gives the access error on
    // either side.
    const std::vector<Case> cases = {
        {"C:\\DATA\\MISSING.MDB", "C:\\DATA\\X.MDB", kFileNotFound},
        {"C:\\NOWHERE\\A.MDB", "C:\\DATA\\X.MDB", kFileNotFound},
        {"C:\\DATA\\KRX.MDB", "C:\\NOWHERE\\X.MDB", kPathNotFound},
        {"C:\\DATA\\FOLDER.MDB", "C:\\DATA\\X.MDB", kPathFileAccess},
        {"C:\\DATA\\KRX.MDB", "C:\\DATA\\FOLDER.MDB", kPathFileAccess},
        {"Q:\\KRX.MDB", "C:\\DATA\\X.MDB", kDeviceUnavailable},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorOf([&] { CopyFileOver(c.Source, c.Destination); }), c.Number)
            << c.Source << " -> " << c.Destination;
    }
    // Four of the rows name this destination, and none of the failed copies may leave it behind.
    EXPECT_FALSE(fs::exists(driveC / "Data" / "X.MDB"));
}

TEST_F(WineDrive, CopyFileOverLeavesAReadOnlyDestination) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop the superuser";
    const fs::path target = driveC / "Data" / "Krx.mdb";
    // This sets the whole mode to 0400 but leaves the folder writable. The system would still let
    // a finished copy be renamed over the file, so the refusal has to come from the file's own
    // mode.
    fs::permissions(target, fs::perms::owner_read);
    EXPECT_EQ(ErrorOf([] { CopyFileOver("C:\\DATA\\SMP_KRX.MDB", "C:\\DATA\\KRX.MDB"); }),
              kPathFileAccess);
    EXPECT_EQ(ReadFile(target), "working");
}

TEST_F(WineDrive, DeleteAndReplace) {
    DeleteFile("C:\\DATA\\KRX.MDB");
    EXPECT_FALSE(fs::exists(driveC / "Data" / "Krx.mdb"));
    // Depends on the deletion above: the same name is now missing. A missing folder gives the same
    // number, not the path error.
    EXPECT_EQ(ErrorOf([] { DeleteFile("C:\\DATA\\KRX.MDB"); }), kFileNotFound);
    EXPECT_EQ(ErrorOf([] { DeleteFile("C:\\NOWHERE\\KRX.MDB"); }), kFileNotFound);
    EXPECT_EQ(ErrorOf([] { DeleteFile("C:\\DATA\\FOLDER.MDB"); }), kPathFileAccess);

    WriteFile(driveC / "Data" / "~NEW.MDB", "new");
    // The new file comes first and the one to replace second. It is a move, so the source name is
    // gone afterwards.
    ReplaceFile("C:\\DATA\\~NEW.MDB", "C:\\DATA\\SMP_KRX.MDB");
    EXPECT_EQ(ReadFile(driveC / "Data" / "SMP_KRX.MDB"), "new");
    EXPECT_FALSE(fs::exists(driveC / "Data" / "~NEW.MDB"));
    // The source was used up by the first call. A failed replacement must leave the destination as
    // it was, which the last line checks.
    EXPECT_EQ(ErrorOf([] { ReplaceFile("C:\\DATA\\~NEW.MDB", "C:\\DATA\\SMP_KRX.MDB"); }),
              kFileNotFound);
    EXPECT_EQ(ReadFile(driveC / "Data" / "SMP_KRX.MDB"), "new");
}

// A file put in the working file's place, and a copy of it, keep its owner,
// group and mode: a database of the product's users stays theirs and private.
TEST_F(WineDrive, ReplaceAndCopyKeepOwnerAndMode) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    const fs::path work = driveC / "Data" / "Krx.mdb";
    ASSERT_EQ(chown(work.c_str(), 4321, 4322), 0);
    ASSERT_EQ(chmod(work.c_str(), 0660), 0);
    // Copied while the working file already has the foreign owner and mode and before it is
    // replaced, so the copy has to take them from its source.
    CopyFileOver("C:\\DATA\\KRX.MDB", "C:\\DATA\\KRX.MD~");
    WriteFile(driveC / "Data" / "~NEW.MDB", "new");  // root's, 0644 by the umask
    ReplaceFile("C:\\DATA\\~NEW.MDB", "C:\\DATA\\KRX.MDB");
    // The replaced file must have the attributes of the file it displaced, not those of ~NEW.MDB;
    // the copy must have those of the file it was made from.
    for (const fs::path& file : {work, driveC / "Data" / "KRX.MD~"}) {
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_uid, 4321u) << file;
        EXPECT_EQ(st.st_gid, 4322u) << file;
        // st_mode also holds the file type; the mask keeps the permission, set-id and sticky bits
        // only.
        EXPECT_EQ(st.st_mode & 07777, 0660u) << file;
    }
    EXPECT_EQ(ReadFile(work), "new");
}

// A working file kept as a link to the real database elsewhere: putting the
// compacted copy in its place would leave the real database old and the link lost.
TEST_F(WineDrive, ReplaceFileKeepsALinkAndItsTarget) {
    const fs::path data = driveC / "Data";
    WriteFile(data / "REAL.MDB", "real");
    fs::create_symlink(data / "REAL.MDB", data / "LINKED.MDB");
    WriteFile(data / "~NEW.MDB", "new");
    EXPECT_EQ(ErrorOf([] { ReplaceFile("C:\\DATA\\~NEW.MDB", "C:\\DATA\\LINKED.MDB"); }),
              kPathFileAccess);
    // is_symlink looks at the name itself without following it, so a regular file put in the
    // link's place would be noticed.
    EXPECT_TRUE(fs::is_symlink(data / "LINKED.MDB"));
    EXPECT_EQ(ReadFile(data / "REAL.MDB"), "real");
}

TEST_F(WineDrive, CopyFileNewRefusesAnyExistingName) {
    const fs::path data = driveC / "Data";
    WriteFile(data / ".hidden.mdb", "hidden");
    fs::create_symlink(data / "missing", data / "DANGLING.MDB");
    // FileExists answers false for hidden files and folders, so the refusal cannot rest on it.
    // KRX.MDB is taken as well, by Krx.mdb in other letters.
    for (const char* name : {"C:\\DATA\\.hidden.mdb", "C:\\DATA\\DANGLING.MDB", "C:\\DATA\\KRX.MDB",
                             "C:\\DATA\\FOLDER.MDB"})
        EXPECT_EQ(ErrorOf([&] { CopyFileNew("C:\\DATA\\SMP_KRX.MDB", name); }), kFileAlreadyExists)
            << name;
    EXPECT_EQ(ReadFile(data / ".hidden.mdb"), "hidden");
    // Opening the dangling link to create a file would make its target, outside the name that was
    // asked for.
    EXPECT_FALSE(fs::exists(data / "missing"));
    CopyFileNew("C:\\DATA\\SMP_KRX.MDB", "C:\\DATA\\NEW.MDB");
    EXPECT_EQ(ReadFile(data / "NEW.MDB"), ReadFile(data / "SMP_KRX.MDB"));
}

// A FIFO as the file to copy (a template, a working database) is refused at
// once instead of waiting for a writer that never comes.
TEST_F(WineDrive, CopiesRefuseAFifoWithoutWaiting) {
    const fs::path fifo = driveC / "Data" / "PIPE.MDB";
    // Nothing ever opens the other end, so a plain blocking open for reading would hang the test
    // here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(ErrorOf([] { CopyFileOver("C:\\DATA\\PIPE.MDB", "C:\\DATA\\COPY.MDB"); }),
              kPathFileAccess);
    EXPECT_EQ(ErrorOf([] { CopyFileNew("C:\\DATA\\PIPE.MDB", "C:\\DATA\\COPY.MDB"); }),
              kPathFileAccess);
    // Checked once for both calls: neither may create the destination before it has refused the
    // source.
    EXPECT_FALSE(fs::exists(driveC / "Data" / "COPY.MDB"));
}

// What stands under a name, links not followed past their end.
TEST_F(WineDrive, KindOfName) {
    const fs::path data = driveC / "Data";
    fs::create_symlink(data / "missing", data / "DANGLING.MDB");
    // A link to itself, which no amount of following can resolve; it must be reported apart from a
    // link whose target is merely missing.
    fs::create_symlink(data / "LOOP.MDB", data / "LOOP.MDB");
    fs::create_symlink(data / "Krx.mdb", data / "LINKED.MDB");
    ASSERT_EQ(::mkfifo((data / "PIPE.MDB").c_str(), 0600), 0);
    std::string target;
    EXPECT_EQ(KindOfName("C:\\DATA\\DANGLING.MDB", &target), NameKind::BrokenLink);
    // The target comes back as the path the link holds, although nothing exists there.
    EXPECT_EQ(target, (data / "missing").string());
    EXPECT_EQ(KindOfName("C:\\DATA\\LOOP.MDB"), NameKind::LinkLoop);
    EXPECT_EQ(KindOfName("C:\\DATA\\LINKED.MDB"), NameKind::File);
    EXPECT_EQ(KindOfName("C:\\DATA\\KRX.MDB"), NameKind::File);
    EXPECT_EQ(KindOfName("C:\\DATA\\FOLDER.MDB"), NameKind::Folder);
    EXPECT_EQ(KindOfName("C:\\DATA\\PIPE.MDB"), NameKind::Other);
    EXPECT_EQ(KindOfName("C:\\DATA\\NONE.MDB"), NameKind::Missing);
    // A missing drive is simply a missing name here, whereas ResolvePath throws for it.
    EXPECT_EQ(KindOfName("Q:\\NONE.MDB"), NameKind::Missing);
}

TEST_F(WineDrive, PathTests) {
    EXPECT_TRUE(PathIsFile("C:\\DATA\\KRX.MDB"));
    EXPECT_FALSE(PathIsFile("C:\\DATA\\FOLDER.MDB"));
    // The missing drive gives false, not an exception.
    EXPECT_FALSE(PathIsFile("Q:\\KRX.MDB"));
    EXPECT_TRUE(PathIsFolder("C:\\DATA"));
    EXPECT_TRUE(PathIsFolder("C:\\"));
    EXPECT_FALSE(PathIsFolder("C:\\DATA\\KRX.MDB"));
}

// Each case has a block of its own, so its ScopedEnv objects are destroyed before the next case
// sets the same variables.
TEST(ProgramFolder, ExecutableFolderAndOverrides) {
    {
        test::ScopedEnv program("SU_PROGRAM_DIR", std::nullopt);
        test::ScopedEnv ini("SU_INI_DIR", std::nullopt);
        // On Linux this link leads to the running executable, here the test program, whose folder
        // is the default when no variable is set.
        const std::string self = fs::read_symlink("/proc/self/exe").parent_path().string();
        EXPECT_EQ(ProgramFolder(), self);
        EXPECT_EQ(TarvisIniName(), self + "/TARVIS.INI");
    }
    {
        test::ScopedEnv program("SU_PROGRAM_DIR", "/opt/krx/");
        test::ScopedEnv ini("SU_INI_DIR", std::nullopt);
        // The trailing separator is dropped, and the INI file follows the program folder as long
        // as SU_INI_DIR is not set.
        EXPECT_EQ(ProgramFolder(), "/opt/krx");
        EXPECT_EQ(TarvisIniName(), "/opt/krx/TARVIS.INI");
    }
    {
        test::ScopedEnv program("SU_PROGRAM_DIR", "C:\\KRX\\");
        test::ScopedEnv ini("SU_INI_DIR", "/etc/structupdate");
        EXPECT_EQ(ProgramFolder(), "C:\\KRX");
        // SU_INI_DIR moves only the INI file; the program folder above still comes from its own
        // variable.
        EXPECT_EQ(TarvisIniName(), "/etc/structupdate/TARVIS.INI");
    }
    {
        test::ScopedEnv program("SU_PROGRAM_DIR", "C:\\");
        // Without its backslash, C: would mean the current folder of the drive and no longer its
        // root.
        EXPECT_EQ(ProgramFolder(), "C:\\");  // a drive's root keeps its backslash
    }
}

}  // namespace
}  // namespace su
