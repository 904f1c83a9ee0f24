// An installed product found without names on the command line: setup.ini
// beside the program, the product's registry key in a Wine prefix's user.reg
// naming C:\KRX\DATA, and the working database below the prefix's drive_c.

#include <gtest/gtest.h>

#include <fstream>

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

TEST(InstalledProduct, FoundUnderWineAndUpdatedUnattended) {
    Folder dir;
    const fs::path prefix = dir.Path() / "wine";
    const fs::path program = dir.Path() / "program";
    fs::create_directories(prefix / "dosdevices");
    fs::create_directories(program);
    fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
    const fs::path work = prefix / "drive_c" / "KRX" / "DATA" / "KRX.MDB";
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

    const Finished run = RunProgram({"--console", "--auto"}, "",
                                    {{"WINEPREFIX", prefix.string()},
                                     {"SU_PROGRAM_DIR", program.string()},
                                     {"SU_INI_DIR", program.string()}});
    ASSERT_EQ(run.Status, 0) << run.Output;

    // Updated in place, with the backup beside it.
    EXPECT_TRUE(fs::exists(work.parent_path() / "KRX.MD~"));
    db::Database db = db::DBEngine::OpenDatabase(work.string(), false, true);
    EXPECT_TRUE(db::TableExists("Regions", db));
    db::TableDef clients = db.TableDefs()["Clients"];
    EXPECT_TRUE(db::FieldExists("Name", clients));
    EXPECT_FALSE(db::FieldExists("Old", clients));
    EXPECT_TRUE(db::IndexExists("PrimaryKey", clients));
    EXPECT_EQ(test::TableRows(db, "Clients", "ID", "ID"),
              (std::vector<std::string>{"1", "2"}));
}

}  // namespace
}  // namespace su::e2e
