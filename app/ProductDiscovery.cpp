/*
 * Finds the product named in setup.ini and turns its folders into the run's two database names.
 * Both entry points compare the same Product1 code, so for one setup.ini at most one of them
 * changes the settings. Nothing is returned: the result lies in the shared run settings, which
 * stay as they were when the code does not match or a folder is missing.
 */
#include "app/ProductDiscovery.h"

#include <string>

#include "registry/clsRegistry.h"
#include "ui/ErrorHandle.h"
#include "util/Errors.h"
#include "util/RunSettings.h"
#include "util/Utilities.h"

namespace su::app {
namespace {

struct Product {
    const char* Code;
    const char* TemplateFolderValue;  // nullptr: the executable's folder
    const char* WorkFile;
    const char* TemplateFile;
};

// KRX and PZ share file names and differ in folders: for PZ the template is SMP_KRX.MDB in the
// folder that its own key holds under System.
constexpr Product kProducts[] = {
    {"KRX", nullptr, "KRX.MDB", "SMP_KRX.MDB"},
    {"PZ", "System", "KRX.MDB", "SMP_KRX.MDB"},
    {"NOL", "NOLSystem", "NOL.MDB", "SMP_NOL.MDB"},
};

// After a reported error the next step still runs, and the failed one leaves its variable at its
// initial value.
StepRunner ReportingRunner() {
    return StepRunner([](const EngineError& e) {
        ui::ShowError(e);
        return Resume::Next;
    });
}

std::string InstalledProduct(StepRunner& run, const std::string& programFolder) {
    std::string product;
    run.Step([&] {
        product =
            ReadIniString("Product1", "", "Products", AddBackslash(programFolder) + "setup.ini");
    });
    return product;
}

}  // namespace

void LocateProductDatabases() {
    StepRunner run = ReportingRunner();
    const std::string programFolder = ProgramFolder();
    const std::string code = InstalledProduct(run, programFolder);
    const Product* product = nullptr;
    for (const Product& p : kProducts) {
        if (code == p.Code) product = &p;  // letter case counts
    }
    if (product == nullptr) return;

    const std::string key = std::string("Software\\Velgor\\") + product->Code + "\\MAIN\\DIR";
    registry::clsRegistry reg;
    std::string workFolder;
    std::string templateFolder;
    run.Step(
        [&] { workFolder = reg.GetValueAsString(registry::HKEY_CURRENT_USER, key, "Base", ""); });
    run.Step([&] {
        templateFolder = product->TemplateFolderValue == nullptr
                             ? programFolder
                             : reg.GetValueAsString(registry::HKEY_CURRENT_USER, key,
                                                    product->TemplateFolderValue, "");
    });
    // Also reached after a failed registry read, which leaves the folder empty. Going on would
    // give a bare file name.
    if (workFolder.empty() || templateFolder.empty()) return;
    RunSettings& settings = Settings();
    // Both names are replaced as a pair, even when the command line gave one of them.
    run.Step([&] {
        settings.WorkName = AddBackslash(workFolder) + product->WorkFile;
        settings.TemplateName = AddBackslash(templateFolder) + product->TemplateFile;
    });
}

void LocateGarnelDatabases() {
    StepRunner run = ReportingRunner();
    const std::string programFolder = ProgramFolder();
    const std::string folder = AddBackslash(programFolder);
    if (InstalledProduct(run, programFolder) != "GARN_EL") return;
    bool haveIni = false;
    run.Step([&] { haveIni = FileExists(folder + "garnel.ini"); });
    if (!haveIni) return;
    std::string archive;
    run.Step([&] {
        // Without ArcDir the executable's folder serves. The separator is added here because the
        // file name is appended directly.
        archive = AddBackslash(ReadIniString("ArcDir", programFolder, "DB", folder + "garnel.ini"));
    });
    RunSettings& settings = Settings();
    run.Step([&] {
        settings.WorkName = archive + "GARNEL.MDB";
        settings.TemplateName = folder + "SMP_GARNEL.MDB";
    });
}

}  // namespace su::app
