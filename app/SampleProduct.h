#pragma once
// The sample product: a template database, three working databases of older
// releases with data, and the TARVIS.INI of the product, built from the
// readable descriptions in the source tree's sample/ folder.

#include <optional>
#include <string>
#include <vector>

namespace su::app {

// The folder of the descriptions: $SU_SAMPLE_DIR when set, otherwise the
// installed share/structupdate/sample beside the executable's bin/ folder
// when it is there, otherwise the sample/ folder of the source tree the
// program was built from.
std::string SampleSourceFolder();

// Writes into the folder (created when missing; files of the same names are
// replaced): SMP_KRX.MDB, TARVIS.INI, and V1/KRX.MDB, V2/KRX.MDB, V3/KRX.MDB
// (or the releases named). Raises std::runtime_error when a description
// cannot be read or a file not written, std::invalid_argument for a
// malformed description, EngineError from the engine.
void MakeSampleProduct(const std::string& folder, const std::string& sourceFolder,
                       const std::vector<std::string>& releases = {"V1", "V2", "V3"});

// The sample product with one older release, made in a private folder of
// $TMPDIR for a run over it: its TARVIS.INI is the one read ($SU_INI_DIR)
// while the object lives. The folder goes with the object.
class SampleRun {
  public:
    SampleRun(const std::string& release, const std::string& sourceFolder);
    ~SampleRun();
    SampleRun(const SampleRun&) = delete;
    SampleRun& operator=(const SampleRun&) = delete;

    const std::string& WorkName() const { return workName_; }
    const std::string& TemplateName() const { return templateName_; }

  private:
    std::string folder_;
    std::string workName_;
    std::string templateName_;
    std::optional<std::string> iniDir_;  // $SU_INI_DIR before
};

}  // namespace su::app
