// Finding the installed product's databases: setup.ini and garnel.ini beside
// the executable (SU_PROGRAM_DIR), the product's key in a hive file
// (SU_HKCU_FILE), and Windows folder names mapped through a Wine prefix.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/MainModule.h"
#include "app/ProductDiscovery.h"
#include "tests/util/TestEnv.h"
#include "ui/ScriptedUi.h"
#include "util/RunSettings.h"
#include "util/Utilities.h"

namespace su::app {
namespace {

// Runs the lookups of the installed product's databases against files written into a scratch
// folder, and checks the working and template names they leave in Settings(). Those settings are
// shared by the whole process, so they are reset before and after each test. The two table tests
// write the product's files, preset both names, call the lookups and compare the names; the Wine
// test passes the same lookups to Main and follows the found name down to a file on disk.
class Discovery : public ::testing::Test {
  protected:
    void SetUp() override { Settings() = RunSettings{}; }
    void TearDown() override { Settings() = RunSettings{}; }

    // An empty product writes no setup.ini but does not delete one left by an earlier call, so a
    // caller that wants none must remove it first. The key is given apart from the product because
    // a case may need them to differ, as with product "krx" and key "KRX".
    void Install(const std::optional<std::string>& product, const std::string& registryValues,
                 const std::string& registryKey = "KRX") {
        if (product)
            test::WriteFile(dir.Path() / "setup.ini",
                            "[Products]\r\nProduct1=" + *product + "\r\n");
        test::WriteFile(hive,
                        "Windows Registry Editor Version 5.00\r\n\r\n"
                        "[HKEY_CURRENT_USER\\Software\\Velgor\\" +
                            registryKey + "\\MAIN\\DIR]\r\n" + registryValues);
    }
    std::string Beside(const std::string& file) const { return program + "/" + file; }

    test::ScratchDir dir;
    // Members are initialised in the order they are declared: program and hive are built from dir,
    // and the two environment variables below from program and hive, so this order must stay.
    std::string program = dir.Path().string();
    std::string hive = dir.File("user.reg");
    test::ScopedEnv programDir{"SU_PROGRAM_DIR", program};
    test::ScopedEnv hkcu{"SU_HKCU_FILE", hive};
    ui::ScriptedUi user;  // discovery shows nothing of its own
};

// An expected name that begins with "@" stands for a file in the program folder, since that
// folder's path is known only at run time.
struct ProductCase {
    std::optional<std::string> Product;
    std::string Key;             // the product's key below Software\Velgor
    std::string Values;          // registry values of MAIN\DIR
    std::string Work, Template;  // "-": both names untouched
};

TEST_F(Discovery, Products) {
    // Base "C:\KRX\DATA" gives the same name with or without its trailing backslash, while "D:"
    // gets no separator and gives "D:KRX.MDB", and "/srv/krx" is joined with "/". The names change
    // together or not at all: PZ with a Base but no System keeps both. NOL takes its template
    // folder from NOLSystem, and System does not serve in its place.
    const std::vector<ProductCase> cases = {
        {"KRX", "KRX", "\"Base\"=\"C:\\\\KRX\\\\DATA\"\r\n", "C:\\KRX\\DATA\\KRX.MDB",
         "@SMP_KRX.MDB"},
        {"KRX", "KRX", "\"Base\"=\"C:\\\\KRX\\\\DATA\\\\\"\r\n", "C:\\KRX\\DATA\\KRX.MDB",
         "@SMP_KRX.MDB"},
        {"KRX", "KRX", "\"Base\"=\"D:\"\r\n", "D:KRX.MDB", "@SMP_KRX.MDB"},
        {"KRX", "KRX", "\"Base\"=\"/srv/krx\"\r\n", "/srv/krx/KRX.MDB", "@SMP_KRX.MDB"},
        {"KRX", "KRX", "\"Base\"=\"\"\r\n", "-", "-"},
        {"KRX", "KRX", "", "-", "-"},
        {"krx", "KRX", "\"Base\"=\"C:\\\\KRX\"\r\n", "-", "-"},  // codes compare exactly
        {"PZ", "PZ", "\"Base\"=\"C:\\\\KRX\"\r\n", "-", "-"},    // PZ needs System
        {"PZ", "PZ", "\"Base\"=\"C:\\\\PZ\\\\BASE\"\r\n\"System\"=\"C:\\\\PZ\\\\SYS\"\r\n",
         "C:\\PZ\\BASE\\KRX.MDB", "C:\\PZ\\SYS\\SMP_KRX.MDB"},
        {"NOL", "NOL", "\"Base\"=\"C:\\\\NOL\"\r\n\"NOLSystem\"=\"E:\\\\\"\r\n", "C:\\NOL\\NOL.MDB",
         "E:\\SMP_NOL.MDB"},
        {"NOL", "NOL", "\"Base\"=\"C:\\\\NOL\"\r\n\"System\"=\"E:\\\\\"\r\n", "-", "-"},
        {"GARN_EL", "GARN_EL", "\"Base\"=\"C:\\\\G\"\r\n", "-", "-"},
        {"", "KRX", "\"Base\"=\"C:\\\\KRX\"\r\n", "-", "-"},
        {std::nullopt, "KRX", "\"Base\"=\"C:\\\\KRX\"\r\n", "-", "-"},
    };
    for (const auto& c : cases) {
        // Install leaves an existing setup.ini alone when the case has no product, so the previous
        // case's file would answer for it. Removing a file that is not there is no error, which
        // the first case relies on.
        std::filesystem::remove(dir.Path() / "setup.ini");
        Install(c.Product, c.Values, c.Key);
        // Preset names that no lookup produces, so a "-" case shows that neither was written.
        Settings().WorkName = "CMD.MDB";
        Settings().TemplateName = "";
        LocateProductDatabases();
        const std::string label = c.Product.value_or("<no setup.ini>") + " " + c.Values;
        if (c.Work == "-") {
            EXPECT_EQ(Settings().WorkName, "CMD.MDB") << label;
            EXPECT_EQ(Settings().TemplateName, "") << label;
            continue;
        }
        auto expand = [&](const std::string& s) { return s[0] == '@' ? Beside(s.substr(1)) : s; };
        EXPECT_EQ(Settings().WorkName, expand(c.Work)) << label;
        EXPECT_EQ(Settings().TemplateName, expand(c.Template)) << label;
    }
    EXPECT_TRUE(user.Messages.empty());
}

// ArcDir has three outcomes: a folder is put before GARNEL.MDB, an empty value gives the bare
// name, and a missing key gives the program folder. Without garnel.ini, or with another product in
// setup.ini, both names stay.
TEST_F(Discovery, Garnel) {
    struct Case {
        std::string Product;
        std::optional<std::string> GarnelIni;
        std::string Work, Template;
    };
    const std::vector<Case> cases = {
        {"GARN_EL", "[DB]\r\nArcDir=C:\\GARNEL\\ARC\r\n", "C:\\GARNEL\\ARC\\GARNEL.MDB",
         "@SMP_GARNEL.MDB"},
        {"GARN_EL", "[DB]\r\nArcDir=\r\n", "GARNEL.MDB", "@SMP_GARNEL.MDB"},
        {"GARN_EL", "[DB]\r\n", "@GARNEL.MDB", "@SMP_GARNEL.MDB"},
        {"GARN_EL", std::nullopt, "-", "-"},
        {"KRX", "[DB]\r\nArcDir=C:\\GARNEL\\ARC\r\n", "-", "-"},
    };
    for (const auto& c : cases) {
        Install(c.Product, "\"Base\"=\"C:\\\\KRX\"\r\n");
        std::filesystem::remove(dir.Path() / "garnel.ini");
        if (c.GarnelIni) test::WriteFile(dir.Path() / "GARNEL.INI", *c.GarnelIni);
        Settings().WorkName = "CMD.MDB";
        Settings().TemplateName = "CMD2.MDB";
        // Skipped for KRX, because the hive written above holds a valid Base for it and the
        // product lookup would replace the preset names before the Garnel lookup is tried.
        if (c.Product == "GARN_EL") {
            LocateProductDatabases();  // not its product
            EXPECT_EQ(Settings().WorkName, "CMD.MDB");
        }
        LocateGarnelDatabases();
        // Removed before the checks because the "-" branch leaves the loop body early, and the
        // case without the file must not find this one.
        std::filesystem::remove(dir.Path() / "GARNEL.INI");
        if (c.Work == "-") {
            EXPECT_EQ(Settings().WorkName, "CMD.MDB") << c.Product;
            EXPECT_EQ(Settings().TemplateName, "CMD2.MDB") << c.Product;
            continue;
        }
        auto expand = [&](const std::string& s) { return s[0] == '@' ? Beside(s.substr(1)) : s; };
        EXPECT_EQ(Settings().WorkName, expand(c.Work)) << c.GarnelIni.value_or("");
        EXPECT_EQ(Settings().TemplateName, expand(c.Template));
    }
    EXPECT_TRUE(user.Messages.empty());
}

TEST_F(Discovery, InstalledUnderWine) {
    // A KRX installed in a Wine prefix: the registry names C:\KRX\DATA, which
    // the file layer finds below drive_c whatever the letters' case.
    const std::filesystem::path prefix = dir.Path() / "wine";
    std::filesystem::create_directories(prefix / "dosdevices");
    // The link's target is relative to dosdevices, so it leads to drive_c in the prefix. It may be
    // made before drive_c exists.
    std::filesystem::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
    test::WriteFile(prefix / "drive_c" / "krx" / "data" / "krx.mdb", "working");
    // Wine's own hive format: the section name carries no root key and doubles its backslashes,
    // unlike the exported form that Install writes.
    test::WriteFile(
        prefix / "user.reg",
        "WINE REGISTRY Version 2\n\n[Software\\\\Velgor\\\\KRX\\\\MAIN\\\\DIR] 1700000000\n"
        "#time=1d9\n\"Base\"=\"C:\\\\KRX\\\\DATA\"\n");
    test::WriteFile(dir.Path() / "setup.ini", "[Products]\nProduct1=KRX\n");
    test::WriteFile(dir.Path() / "SMP_KRX.MDB", "template");
    // The fixture has pointed this variable at its own hive; it is overridden here so that the key
    // comes from the prefix's user.reg.
    test::ScopedEnv noFile("SU_HKCU_FILE", std::nullopt);
    test::ScopedEnv wine("WINEPREFIX", prefix.string());

    // Only the working name on the command line: the installed product replaces it.
    MainSteps steps;
    steps.LocateProductDatabases = LocateProductDatabases;
    steps.LocateGarnelDatabases = LocateGarnelDatabases;
    std::string updated;
    steps.UpdateDatabase = [&](const std::string& work, const std::string&, std::string&) {
        updated = work;
        return true;
    };
    // Fails on purpose: if Main took the working file for missing, it would come here and not end
    // with kExitComplete. ShowPreface can stay unset because an unattended run does not call it.
    steps.CreateWorkDatabase = [](const std::string&, const std::string&) { return false; };
    EXPECT_EQ(Main("/WC:\\MY\\OWN.MDB /AUTO", {}, steps), kExitComplete);
    // The step receives the Windows name as the registry gave it; the mapping to the lower-case
    // file on disk happens in ResolvePath.
    EXPECT_EQ(updated, "C:\\KRX\\DATA\\KRX.MDB");
    EXPECT_EQ(
        ResolvePath(updated),
        (std::filesystem::canonical(prefix / "drive_c") / "krx" / "data" / "krx.mdb").string());
    EXPECT_TRUE(user.Messages.empty());
}

}  // namespace
}  // namespace su::app
