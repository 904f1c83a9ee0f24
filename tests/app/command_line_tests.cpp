// The system's own command line and the completion of names with MDB.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/MainModule.h"
#include "ui/ScriptedUi.h"
#include "util/RunSettings.h"

namespace su::app {
namespace {

// Work, Template and Auto are the values expected in Settings() after Text is processed, empty or
// false where no element sets them.
struct CommandLineCase {
    std::string Text;
    std::string Work, Template;
    bool Auto;
};

// The letter after the slash picks the name in either case, and the rest is kept as written. A
// bare /W or /T sets nothing, a repeated element overrides the earlier one, and AUTO must match as
// a whole word, so /AUTOMATIC is ignored.
TEST(ProcessCommandLine, Elements) {
    const std::vector<CommandLineCase> cases = {
        {"/WC:\\DATA\\WORK /TC:\\DATA\\SMP_WORK /AUTO", "C:\\DATA\\WORK", "C:\\DATA\\SMP_WORK",
         true},
        {"/wc:\\data\\work.mdb", "c:\\data\\work.mdb", "", false},
        {"/auto", "", "", true},
        {"  /  AuTo  ", "", "", true},
        {"WORK.MDB", "ORK.MDB", "", false},  // the text before the first "/" is an element too
        {"TEMPLATE", "", "EMPLATE", false},
        {"/AUTOMATIC /A /X", "", "", false},
        {"/W /T", "", "", false},
        {"/WFIRST /WSECOND /TONE /TTWO", "SECOND", "TWO", false},
        {"/W\"C:\\My Data\\Work\"", "\"C:\\My Data\\Work\"", "",
         false},  // quotes are part of the name
        {"/WC:\\MY DATA\\WORK", "C:\\MY DATA\\WORK", "", false},
        {"", "", "", false},
        {"///", "", "", false},
        {"nonsense words", "", "", false},
        {"/Wжурнал /Tобразец", "журнал", "образец", false},
    };
    ui::ScriptedUi user;
    for (const auto& c : cases) {
        // Settings() is shared state: without this reset the name from the second row would still
        // be there when "/auto" expects an empty one.
        Settings() = RunSettings{};
        // The three options start opposite to what AUTO gives them, so a row shows both a change
        // and the lack of one: "/auto" turns false, false, true into true, true, false, while "/W
        // /T" leaves them alone.
        Settings().IsBackup = false;
        Settings().IsRepair = false;
        Settings().IsRefresh = true;
        ProcessCommandLine(c.Text);
        EXPECT_EQ(Settings().WorkName, c.Work) << c.Text;
        EXPECT_EQ(Settings().TemplateName, c.Template) << c.Text;
        EXPECT_EQ(Settings().IsAuto, c.Auto) << c.Text;
        // AUTO sets the options of an unattended run; otherwise they stay.
        EXPECT_EQ(Settings().IsBackup, c.Auto) << c.Text;
        EXPECT_EQ(Settings().IsRepair, c.Auto) << c.Text;
        EXPECT_EQ(Settings().IsRefresh, !c.Auto) << c.Text;
    }
    EXPECT_TRUE(user.Messages.empty());
    // Later tests in the same process start from default settings again.
    Settings() = RunSettings{};
}

// Only a non-empty name without a dot gets the extension, so the final dot of "WORK." is enough to
// keep it off.
TEST(AddDefaultExtension, Examples) {
    struct Case {
        std::string Name, Expected;
    };
    const std::vector<Case> cases = {
        {"C:\\DATA\\WORK", "C:\\DATA\\WORK.MDB"},
        {"C:\\DATA\\WORK.MDB", "C:\\DATA\\WORK.MDB"},
        {"C:\\V1.5\\WORK", "C:\\V1.5\\WORK"},  // a dot anywhere counts
        {"WORK.", "WORK."},
        {"", ""},
        {"/home/me/work", "/home/me/work.MDB"},
        {"/home/me.d/work", "/home/me.d/work"},
    };
    for (const auto& c : cases) EXPECT_EQ(AddDefaultExtension(c.Name, "MDB"), c.Expected) << c.Name;
}

// A backslash or a drive letter alone marks the Windows form: "data\work.mdb" and "d:work" are
// upper-cased, while "new.mdb" has neither and keeps its case. A name ending in a separator gets
// no extension in either form.
TEST(CompleteName, OnlyWindowsFormIsUpperCased) {
    struct Case {
        std::string Name, Expected;
    };
    const std::vector<Case> cases = {
        {"c:\\data\\work", "C:\\DATA\\WORK.MDB"},
        {"data\\work.mdb", "DATA\\WORK.MDB"},
        {"d:work", "D:WORK.MDB"},
        {"/data/v2/krx.mdb", "/data/v2/krx.mdb"},
        {"new.mdb", "new.mdb"},
        {"/data/Работа/krx", "/data/Работа/krx.MDB"},
        {"/data/Работа/", "/data/Работа/"},  // a folder: no hidden .MDB in it
        {"c:\\data\\", "C:\\DATA\\"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(CompleteName(c.Name), c.Expected) << c.Name;
}

}  // namespace
}  // namespace su::app
