// The command line and the names as a user types them: POSIX names used as
// written, bare paths refused, the dialog's checks in an unattended run.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/e2e/E2eSupport.h"

namespace su::e2e {
namespace {

// Sorted because directory_iterator gives no fixed order, while the tests compare the whole list.
// The order is by bytes: "KRX.MDB" comes before "krx.log", and "krx.mdb" before "krx.md~". An
// exact list also catches files that should not have been made.
std::vector<std::string> Entries(const Folder& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder.Path())) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The search resumes one character past the start of the last hit, so overlapping matches count:
// "aa" occurs twice in "aaa".
size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(Names, PosixNamesAreUsedAsWrittenBesideACaseDifferentFile) {
    Folder folder;
    // The two files come from different releases, so updating the wrong one would show in the
    // checks below. Such a pair can exist only on a case-sensitive file system.
    fs::copy_file(SampleFolder() / "V2" / "KRX.MDB", folder.Path() / "krx.mdb");
    fs::copy_file(SampleFolder() / "V1" / "KRX.MDB", folder.Path() / "KRX.MDB");
    const std::string other = Bytes(folder.Path() / "KRX.MDB");

    const Finished run =
        RunProgram(UpdateArguments(folder.File("krx.mdb"), TemplateFile()), "", SampleIni());
    ASSERT_EQ(run.Status, kReleaseUpdateStatus) << run.Output;
    EXPECT_NE(run.Output.find("Объект: " + folder.File("krx.mdb")), std::string::npos)
        << run.Output;
    // The file named was updated; the other one is untouched.
    EXPECT_EQ(DescribeComparable(folder.File("krx.mdb"), TemplateFile()), Describe(TemplateFile()));
    // Compared byte for byte, so even a rewrite that left the records equal would be noticed.
    EXPECT_EQ(Bytes(folder.Path() / "KRX.MDB"), other);
    // The journal and the rejected records follow the name as written too.
    EXPECT_EQ(Entries(folder),
              (std::vector<std::string>{"KRX.MDB", "krx.log", "krx.mdb", "krx.md~", "krx.rej"}));

    // A new working database takes the name as written.
    const Finished created =
        RunProgram(UpdateArguments(folder.File("new.mdb"), TemplateFile()), "", SampleIni());
    // new.mdb did not exist before this run, so no older release's values are carried over and the
    // status is plain 0, not kReleaseUpdateStatus.
    ASSERT_EQ(created.Status, 0) << created.Output;
    EXPECT_TRUE(fs::exists(folder.Path() / "new.mdb"));
    EXPECT_FALSE(fs::exists(folder.Path() / "NEW.MDB"));
}

// A name that matches its file only without regard to case: the journal and
// the rejected records lie beside it under the file's own name, and the
// summary's last line names them so.
TEST(Names, AFileFoundWithoutRegardToCaseNamesItsJournalAsOnDisk) {
    Folder folder;
    fs::copy_file(SampleFolder() / "V2" / "KRX.MDB", folder.Path() / "krx.mdb");
    const Finished run =
        RunProgram(UpdateArguments(folder.File("KRX.MDB"), TemplateFile()), "", SampleIni());
    ASSERT_EQ(run.Status, kReleaseUpdateStatus) << run.Output;
    // The backup keeps the spelling typed, KRX.MD~, while the journal and the rejected records
    // follow the file on disk. The list also shows that no second database was made under the
    // typed name.
    EXPECT_EQ(Entries(folder),
              (std::vector<std::string>{"KRX.MD~", "krx.log", "krx.mdb", "krx.rej"}));
    EXPECT_NE(
        run.Output.find("В файле " + folder.File("krx.rej") + " сохранено удаленных записей: "),
        std::string::npos)
        << run.Output;
    // The closing line break is part of the text sought, so nothing may follow the name on its
    // line.
    EXPECT_NE(run.Output.find("Журнал обновления: " + folder.File("krx.log") + "\n"),
              std::string::npos)
        << run.Output;
}

// Words the "/" grammar would misread are refused before anything is made.
TEST(CommandLine, BarePathsAndUnknownOptionsAreRefused) {
    Folder folder;
    fs::copy_file(SampleFolder() / "V2" / "KRX.MDB", folder.Path() / "work.mdb");
    const std::string existing = folder.File("work.mdb");
    // The folder sub does not exist, so the listing at the end also shows that refusing this path
    // did not create it.
    const std::string missing = folder.File("sub/new.mdb");
    struct Case {
        std::vector<std::string> Arguments;
        std::string Message;
    };
    // The hint for a bare path depends on what it names: an existing file brings up --template, a
    // missing one --work, though the template is already given in both cases. A relative path and
    // a folder get the general wording. With --wrok the misspelled option is reported, not the
    // path after it, and a closing --work has no word left to take as its name.
    const std::vector<Case> cases = {
        {{"--console", "--auto", "--template", TemplateFile(), existing}, "--template ФАЙЛ"},
        {{"--console", "--auto", "--template", TemplateFile(), missing}, "--work ФАЙЛ"},
        {{"--console", "/AUTO", "/T" + TemplateFile(), "./work.mdb"}, "путь к файлу"},
        {{"--console", "--auto", "--template", TemplateFile(), folder.Path().string()},
         "путь к файлу"},
        {{"--console", "--auto", "--wrok", existing}, "неизвестный параметр --wrok"},
        {{"--console", "-x"}, "неизвестный параметр -x"},
        {{"--console", "--auto", "--work"}, "после --work нужно имя"},
    };
    for (const Case& c : cases) {
        const Finished run = RunProgram(c.Arguments, "", SampleIni());
        EXPECT_EQ(run.Status, 2) << run.Output;
        EXPECT_NE(run.Output.find(c.Message), std::string::npos) << run.Output;
        EXPECT_NE(run.Output.find("structupdate --help"), std::string::npos) << run.Output;
        // A run that goes on to update prints this word, as the first test shows, so its absence
        // means the refusal came earlier.
        EXPECT_EQ(run.Output.find("Объект:"), std::string::npos) << run.Output;
    }
    // The cases share one folder, so a single listing after the loop catches a file left by any of
    // them.
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"work.mdb"});

    for (const char* help : {"-h", "--help"}) {
        const Finished run = RunProgram({help});
        EXPECT_EQ(run.Status, 0) << run.Output;
        EXPECT_NE(run.Output.find("Запуск: structupdate"), std::string::npos) << run.Output;
        EXPECT_NE(run.Output.find("--template ФАЙЛ       база-образец"), std::string::npos);
    }
}

// The dialog's checks hold without the dialog, before backup or compaction.
TEST(CommandLine, UnattendedRunRefusesTheSameFileAndAMissingTemplate) {
    Folder folder;
    fs::copy_file(SampleFolder() / "V2" / "KRX.MDB", folder.Path() / "KRX.MDB");
    const std::string work = folder.File("KRX.MDB");
    // Taken before the first case, so the comparison at the end covers all the runs together.
    const std::string before = Bytes(work);
    struct Case {
        std::vector<std::string> Arguments;
        std::string Message;
    };
    // The second pair names one file in two ways, through "/./" and in another case, so comparing
    // the two strings would not be enough. In the last case the literal is split because "\x01b"
    // would be read as the single character 0x1B. The name is then a, code 1, b; the message shows
    // the control character as ^A and the name with .MDB added.
    const std::vector<Case> cases = {
        {UpdateArguments(work, work), "Обновляемая база и образец не должны совпадать"},
        {UpdateArguments(work, folder.Path().string() + "/./krx.mdb"),
         "Обновляемая база и образец не должны совпадать"},
        {{"--console", "/AUTO", "--work", work, "--template", folder.File("SMP_NONE.MDB")},
         "Файл не найден: " + folder.File("SMP_NONE.MDB")},
        {{"--console", "--auto", "--template", TemplateFile(), std::string("/Wa\x01") + "b"},
         "Имя файла содержит управляющий символ (код 1): a^Ab.MDB"},
    };
    for (const Case& c : cases) {
        const Finished run = RunProgram(c.Arguments, "", SampleIni());
        EXPECT_EQ(run.Status, 2) << run.Output;
        // Exactly once: a message that is missing fails, and so does one that is printed twice.
        EXPECT_EQ(Occurrences(run.Output, c.Message), 1u) << run.Output;
        EXPECT_EQ(run.Output.find("Объект:"), std::string::npos) << run.Output;
        // Naming one file as both databases must be reported as that, not as a file found locked.
        EXPECT_EQ(run.Output.find("заблокирован"), std::string::npos) << run.Output;
    }
    // No KRX.MD~ and no journal: the refusal leaves nothing beside the database.
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"KRX.MDB"});
    EXPECT_EQ(Bytes(work), before);
}

}  // namespace
}  // namespace su::e2e
