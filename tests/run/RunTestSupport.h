#pragma once
// Shared pieces of the update-run tests: a fresh folder with the INI folder
// pointed at it, the scripted user, file contents, and a second process that
// holds a database open exclusively.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>

#include "tests/support/Fixture.h"
#include "ui/ScriptedUi.h"

namespace su::test {

// Settings back to their defaults, progress at its base level, TARVIS.INI
// looked for in the test's own folder (SU_INI_DIR).
class RunTest : public ::testing::Test {
  protected:
    RunTest();
    ~RunTest() override;

    // Writes TARVIS.INI into the INI folder.
    void WriteIni(const std::string& text) const;
    // The working and template files in the test folder, named by the settings.
    void MakePair(const std::string& workingDescription, const std::string& templateDescription,
                  const std::string& workName = "KRX.MDB",
                  const std::string& templateName = "SMP_KRX.MDB");

    ui::ScriptedUi ui_;
    TempDir dir_;
    std::string work_;
    std::string template_;
};

std::string ReadBytes(const std::string& fileName);
void WriteBytes(const std::string& fileName, const std::string& bytes);
bool Exists(const std::string& fileName);

// Runs SQL on a database file straight through SQLite, the way another
// program would write it (no engine rules apply).
void RawSql(const std::string& fileName, const std::string& sql);

// The schema and every record of a database file, as text: equal for two
// files that hold the same data whatever their pages look like.
std::string Contents(const std::string& fileName);

// A second process that opens the database exclusively through the engine
// and holds it until Release (or the destructor).
class LockHolder {
  public:
    explicit LockHolder(const std::string& fileName);
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    // The child closes the database and ends; returns when it has.
    void Release();

  private:
    pid_t child_ = -1;
    int toChild_ = -1;
};

// A scripted user that runs a hook just before each message box is answered.
class HookedUi : public ui::ScriptedUi {
  public:
    std::function<void(const ui::MessageBoxRequest&)> BeforeAnswer;
    ui::Answer MessageBox(const ui::MessageBoxRequest& request) override {
        if (BeforeAnswer) BeforeAnswer(request);
        return ScriptedUi::MessageBox(request);
    }
};

}  // namespace su::test
