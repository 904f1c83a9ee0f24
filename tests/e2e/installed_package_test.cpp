// The program as a Debian user gets it: installed into a scratch root
// (DESTDIR), the executable run from there with a clean environment and in
// another working folder, so that nothing of the build or source tree is
// found by name; then the package built by CPack and its file list checked.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/e2e/E2eSupport.h"
#include "tests/support/Fixture.h"

namespace su::e2e {
namespace {

namespace fs = std::filesystem;

bool Have(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs the shell command; its output goes to `log`. The exit status.
int Shell(const std::string& command, const std::string& log) {
    const int status = std::system(("(" + command + ") > '" + log + "' 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadText(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

class InstalledTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!Have("cmake")) GTEST_SKIP() << "cmake is not installed";
        root_ = dir_.File("root");
        log_ = dir_.File("log.txt");
        ASSERT_EQ(
            Shell("DESTDIR='" + root_ + "' cmake --install '" + SU_BINARY_DIR + "' --prefix /usr",
                  log_),
            0)
            << ReadText(log_);
        exe_ = root_ + "/usr/bin/structupdate";
        fs::create_directory(dir_.File("elsewhere"));
    }

    // The installed executable with a clean environment (and `variables`,
    // NAME=value words), in another folder.
    int Installed(const std::string& arguments, const std::string& variables = "") const {
        return Shell("cd '" + dir_.File("elsewhere") + "' && env -i PATH=/usr/bin:/bin HOME='" +
                         dir_.Path().string() + "' LANG=C.UTF-8 " + variables + " '" + exe_ + "' " +
                         arguments,
                     log_);
    }

    // The installed extension, found under any library folder.
    std::string Extension() const {
        for (const auto& e : fs::recursive_directory_iterator(root_ + "/usr"))
            if (e.path().filename() == "structupdate.so") return e.path().string();
        return {};
    }

    test::TempDir dir_;
    std::string root_;
    std::string log_;
    std::string exe_;
};

TEST_F(InstalledTest, RunsFromItsInstalledPlaces) {
    ASSERT_TRUE(fs::is_regular_file(exe_));
    EXPECT_EQ(Installed("--version"), 0);
    EXPECT_EQ(ReadText(log_), std::string("structupdate ") + SU_VERSION_TEXT + "\n");

    // The sample descriptions come from share/structupdate/sample.
    ASSERT_EQ(Installed("--make-sample s"), 0) << ReadText(log_);
    const std::string sample = dir_.File("elsewhere") + "/s";
    for (const char* file : {"SMP_KRX.MDB", "TARVIS.INI", "V1/KRX.MDB", "V2/KRX.MDB", "V3/KRX.MDB"})
        EXPECT_TRUE(fs::is_regular_file(sample + "/" + file)) << file;
    EXPECT_EQ(Installed("--console --auto --work s/V2/KRX.MDB --template s/SMP_KRX.MDB"),
              kReleaseUpdateStatus)
        << ReadText(log_);
    EXPECT_NE(ReadText(log_).find("обновлена"), std::string::npos) << ReadText(log_);
    // SU_SAMPLE_DIR still decides where it is set.
    EXPECT_NE(Installed("--make-sample t", "SU_SAMPLE_DIR=/nonexistent"), 0);

    EXPECT_TRUE(fs::is_regular_file(root_ + "/usr/share/man/man1/structupdate.1.gz"));
    EXPECT_TRUE(fs::is_regular_file(root_ + "/usr/share/doc/structupdate/README.md"));

    // The extension loads into the sqlite3 shell and reads the updated file,
    // whose text keys need its collation.
    const std::string extension = Extension();
    ASSERT_FALSE(extension.empty());
    EXPECT_EQ(fs::path(extension).parent_path().filename(), "structupdate");
    if (!Have("sqlite3")) return;
    const std::string load = extension.substr(0, extension.size() - 3);
    EXPECT_EQ(Shell("sqlite3 -cmd \".load '" + load + "'\" '" + sample +
                        "/V2/KRX.MDB' 'PRAGMA integrity_check'",
                    log_),
              0);
    EXPECT_EQ(ReadText(log_), "ok\n");
}

TEST_F(InstalledTest, PackageHoldsTheInstallSetAndNothingElse) {
    if (!Have("cpack") || !Have("dpkg-deb") || !Have("dpkg-shlibdeps"))
        GTEST_SKIP() << "the Debian packaging tools are not installed";
    const std::string out = dir_.File("package");
    ASSERT_EQ(Shell("cpack -G DEB --config '" + std::string(SU_BINARY_DIR) +
                        "/CPackConfig.cmake' -B '" + out + "'",
                    log_),
              0)
        << ReadText(log_);
    std::string deb;
    for (const auto& e : fs::directory_iterator(out))
        if (e.path().extension() == ".deb") deb = e.path().string();
    ASSERT_FALSE(deb.empty());
    EXPECT_EQ(fs::path(deb).filename().string().rfind(
                  std::string("structupdate_") + SU_VERSION_TEXT + "_", 0),
              0u)
        << deb;

    ASSERT_EQ(Shell("dpkg-deb -c '" + deb + "' | awk '{print $6}'", log_), 0);
    const std::vector<std::string> files = Lines(ReadText(log_));
    auto holds = [&](const std::string& suffix) {
        for (const auto& f : files)
            if (f.size() >= suffix.size() &&
                f.compare(f.size() - suffix.size(), suffix.size(), suffix) == 0)
                return true;
        return false;
    };
    for (const char* f :
         {"./usr/bin/structupdate", "./usr/share/structupdate/sample/SMP_KRX.txt",
          "./usr/share/structupdate/sample/TARVIS.INI", "./usr/share/man/man1/structupdate.1.gz",
          "./usr/share/doc/structupdate/README.md", "/structupdate/structupdate.so"})
        EXPECT_TRUE(holds(f)) << f;
    for (const auto& f : files) EXPECT_EQ(f.rfind("./usr/", 0), 0u) << f;

    ASSERT_EQ(Shell("dpkg-deb -f '" + deb + "' Section Depends", log_), 0);
    const std::string fields = ReadText(log_);
    EXPECT_NE(fields.find("Section: database"), std::string::npos) << fields;
    EXPECT_NE(fields.find("libsqlite3"), std::string::npos) << fields;
    EXPECT_NE(fields.find("libc6"), std::string::npos) << fields;
}

}  // namespace
}  // namespace su::e2e
