#pragma once
// The sample product: a template database, three working databases of older
// releases with data, and the TARVIS.INI of the product, built from the
// readable descriptions in the source tree's sample/ folder.

#include <string>

namespace su::app {

// The folder of the descriptions: $SU_SAMPLE_DIR when set, otherwise the
// installed share/structupdate/sample beside the executable's bin/ folder
// when it is there, otherwise the sample/ folder of the source tree the
// program was built from.
std::string SampleSourceFolder();

// Writes into the folder (created when missing; files of the same names are
// replaced): SMP_KRX.MDB, TARVIS.INI, and V1/KRX.MDB, V2/KRX.MDB, V3/KRX.MDB.
// Raises std::runtime_error when a description cannot be read or a file not
// written, std::invalid_argument for a malformed description, EngineError
// from the engine.
void MakeSampleProduct(const std::string& folder, const std::string& sourceFolder);

}  // namespace su::app
