// An installed product found without names on the command line: setup.ini
// beside the program, the product's registry key in a Wine prefix's user.reg
// naming C:\KRX\DATA, and the working database below the prefix's drive_c.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "db/Engine.h"
#include "db/ObjectHelpers.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/support/Fixture.h"

namespace su::e2e {
namespace {

void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// The prefix, the program's folder with setup.ini and the template, and the
// registry naming the working database's folder C:\KRX\DATA.
struct InstalledKrx {
    Folder dir;
    fs::path prefix = dir.Path() / "wine";
    fs::path program = dir.Path() / "program";
    fs::path work = prefix / "drive_c" / "KRX" / "DATA" / "KRX.MDB";

    InstalledKrx() {
        fs::create_directories(prefix / "dosdevices");
        fs::create_directories(program);
        fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
        fs::create_directories(work.parent_path());
        test::BuildDatabase(work.string(),
                            "table Clients\n"
                            "  field ID long\n"
                            "  field Old text(10)\n"
                            "  row 1 'a'\n"
                            "  row 2 'b'\n");
        test::BuildDatabase((program / "SMP_KRX.MDB").string(),
                            "table Clients\n"
                            "  field ID long\n"
                            "  field Name text(20)\n"
                            "  index PrimaryKey primary unique required on ID\n"
                            "table Regions\n"
                            "  field Code text(5)\n");
        Write(program / "setup.ini", "[Products]\r\nProduct1=KRX\r\n");
        Write(prefix / "user.reg",
              "WINE REGISTRY Version 2\n\n[Software\\\\Velgor\\\\KRX\\\\MAIN\\\\DIR] 1700000000\n"
              "#time=1d9\n\"Base\"=\"C:\\\\KRX\\\\DATA\"\n");
    }
    std::map<std::string, std::string> Environment() const {
        return {{"WINEPREFIX", prefix.string()},
                {"SU_PROGRAM_DIR", program.string()},
                {"SU_INI_DIR", program.string()}};
    }
};

TEST(InstalledProduct, FoundUnderWineAndUpdatedUnattended) {
    const InstalledKrx installed;
    const fs::path& work = installed.work;
    const Finished run = RunProgram({"--console", "--auto"}, "", installed.Environment());
    ASSERT_EQ(run.Status, 0) << run.Output;

    // Updated in place, with the backup beside it.
    EXPECT_TRUE(fs::exists(work.parent_path() / "KRX.MD~"));
    db::Database db = db::DBEngine::OpenDatabase(work.string(), false, true);
    EXPECT_TRUE(db::TableExists("Regions", db));
    db::TableDef clients = db.TableDefs()["Clients"];
    EXPECT_TRUE(db::FieldExists("Name", clients));
    EXPECT_FALSE(db::FieldExists("Old", clients));
    EXPECT_TRUE(db::IndexExists("PrimaryKey", clients));
    EXPECT_EQ(test::TableRows(db, "Clients", "ID", "ID"), (std::vector<std::string>{"1", "2"}));
}

// The plan of the installed product takes the Windows name the registry gives
// (its folders separated by "\"), and shows the names under it.
TEST(InstalledProduct, PlanOfAWindowsNameShowsItsNamesAndTouchesNothing) {
    const InstalledKrx installed;
    const fs::path folder = installed.work.parent_path();
    const Finished plan =
        RunProgram({"--console", "--auto", "--plan"}, "", installed.Environment());
    ASSERT_EQ(plan.Status, 0) << plan.Output;
    EXPECT_NE(plan.Output.find("Резервная копия: C:\\KRX\\DATA\\KRX.MD~\n"), std::string::npos)
        << plan.Output;
    EXPECT_NE(plan.Output.find("Таблица добавлена: Regions\n"), std::string::npos) << plan.Output;
    std::vector<std::string> entries;
    for (const auto& e : fs::directory_iterator(folder)) entries.push_back(e.path().filename());
    EXPECT_EQ(entries, std::vector<std::string>{"KRX.MDB"});
}

}  // namespace
}  // namespace su::e2e
