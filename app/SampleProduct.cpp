/*
 * Turns text descriptions into a template and older working databases, and can lend them to one
 * run as a temporary product. SampleRun builds into a private folder, then points SU_INI_DIR at
 * it; its destructor restores the variable and deletes the folder. The variable belongs to the
 * whole process, so overlapping objects must end in reverse order of creation.
 */
#include "app/SampleProduct.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "app/DatabaseDescription.h"
#include "util/Utilities.h"

namespace su::app {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Builds beside the final name and renames, so an interrupted build never
// leaves a half-made database under the product's name.
void Build(const fs::path& description, const fs::path& target) {
    fs::create_directories(target.parent_path());
    const fs::path partial = target.string() + ".partial";
    // Clears what an interrupted build left; a missing file is no error here.
    fs::remove(partial);
    BuildDatabaseFile(partial.string(), ReadText(description));
    fs::rename(partial, target);
}

}  // namespace

std::string SampleSourceFolder() {
    if (const char* dir = std::getenv("SU_SAMPLE_DIR"); dir != nullptr && *dir != '\0') return dir;
    // Installed, the descriptions are in the data folder beside the
    // executable's (bin/../share/structupdate/sample).
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // For /opt/x/bin/prog the two parent steps give /opt/x. An absolute SU_INSTALL_DATADIR
        // replaces that prefix.
        const fs::path installed =
            exe.parent_path().parent_path() / SU_INSTALL_DATADIR / "structupdate" / "sample";
        if (fs::is_regular_file(installed / "SMP_KRX.txt", ec)) return installed.string();
    }
    // In the build tree: this file lives in app/, the descriptions in sample/.
    return (fs::path(__FILE__).parent_path().parent_path() / "sample").string();
}

void MakeSampleProduct(const std::string& folder, const std::string& sourceFolder,
                       const std::vector<std::string>& releases) {
    const fs::path out(folder);
    const fs::path in(sourceFolder);
    fs::create_directories(out);
    Build(in / "SMP_KRX.txt", out / "SMP_KRX.MDB");
    // V2 reads KRX_V2.txt and writes V2/KRX.MDB.
    for (const std::string& version : releases)
        Build(in / ("KRX_" + version + ".txt"), out / version / "KRX.MDB");
    fs::copy_file(in / "TARVIS.INI", out / "TARVIS.INI", fs::copy_options::overwrite_existing);
}

SampleRun::SampleRun(const std::string& release, const std::string& sourceFolder)
    : folder_(MakePrivateFolder("krx-")) {
    // The destructor does not run when a constructor throws, so the folder must be removed here.
    try {
        MakeSampleProduct(folder_, sourceFolder, {release});
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
        throw;
    }
    workName_ = (fs::path(folder_) / release / "KRX.MDB").string();
    templateName_ = (fs::path(folder_) / "SMP_KRX.MDB").string();
    // Saved before it is overwritten. The optional keeps an unset variable apart from an empty
    // one, so each comes back as it was.
    if (const char* dir = std::getenv("SU_INI_DIR")) iniDir_ = dir;
    setenv("SU_INI_DIR", folder_.c_str(), 1);
}

SampleRun::~SampleRun() {
    if (iniDir_) {
        setenv("SU_INI_DIR", iniDir_->c_str(), 1);
    } else {
        unsetenv("SU_INI_DIR");
    }
    // The error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

}  // namespace su::app
