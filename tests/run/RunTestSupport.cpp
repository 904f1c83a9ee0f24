/*
 * Puts every update-run test into a known state and gives it direct access to the files a run
 * leaves behind. The fixture resets the shared settings and progress state and redirects the INI
 * folder, then MakePair builds the two databases and names them in the settings. The raw helpers
 * go to the file system or SQLite directly, so they can make and inspect states without the
 * engine. LockHolder instead opens through the engine in a forked child, steered by one pipe in
 * each direction.
 */
#include "tests/run/RunTestSupport.h"

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "db/Engine.h"
#include "ui/MessageShowing.h"
#include "ui/MouseOperations.h"
#include "util/RunSettings.h"

namespace su::test {

RunTest::RunTest() {
    // The settings outlive a single test, so values left by an earlier one must be wiped.
    Settings() = RunSettings{};
    // The run works inside an open progress window at its base level.
    ui::ShowProgressWindow();
    ui::ResetBusy();
    // Forgets what the setup calls above reported, so a test sees only progress made after this
    // point.
    ui_.Progress.clear();
    std::filesystem::create_directory(dir_.Path() / "ini");
    ::setenv("SU_INI_DIR", (dir_.Path() / "ini").c_str(), 1);
}

RunTest::~RunTest() {
    ::unsetenv("SU_INI_DIR");
}

void RunTest::WriteIni(const std::string& text) const {
    WriteBytes((dir_.Path() / "ini" / "TARVIS.INI").string(), text);
}

void RunTest::MakePair(const std::string& workingDescription,
                       const std::string& templateDescription, const std::string& workName,
                       const std::string& templateName) {
    work_ = dir_.File(workName);
    template_ = dir_.File(templateName);
    BuildDatabase(work_, workingDescription);
    BuildDatabase(template_, templateDescription);
    Settings().WorkName = work_;
    Settings().TemplateName = template_;
}

std::string ReadBytes(const std::string& fileName) {
    // A file that cannot be opened reads as an empty string, so a test that must tell the two
    // apart also needs Exists.
    std::ifstream in(fileName, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& fileName, const std::string& bytes) {
    std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool Exists(const std::string& fileName) {
    return std::filesystem::exists(fileName);
}

void RawSql(const std::string& fileName, const std::string& sql) {
    sqlite3* db = nullptr;
    // Without the create flag a missing file is an error and not a new empty database.
    if (sqlite3_open_v2(fileName.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        // SQLite can hand out a handle even when opening fails, and it still has to be closed.
        sqlite3_close_v2(db);
        throw std::runtime_error("cannot open " + fileName);
    }
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    // Copied before the buffer is freed, because the exception is thrown only after the clean-up.
    const std::string text = message ? message : "";
    sqlite3_free(message);
    sqlite3_close_v2(db);
    if (rc != SQLITE_OK) throw std::runtime_error("raw SQL failed: " + text);
}

std::string Contents(const std::string& fileName) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(fileName.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        throw std::runtime_error("cannot open " + fileName);
    }
    std::string out;
    // Writes a row as its columns, each followed by a bar, so 1 and a null become 1|NULL| on a
    // line of their own. Returning 0 tells SQLite to go on with the next row.
    auto add = [](void* text, int columns, char** values, char**) {
        auto& s = *static_cast<std::string*>(text);
        for (int i = 0; i < columns; ++i) s += (values[i] ? values[i] : "NULL") + std::string("|");
        s += "\n";
        return 0;
    };
    std::vector<std::string> tables;
    sqlite3_exec(
        db, "SELECT name, sql FROM sqlite_schema ORDER BY type, name",
        [](void* list, int, char** values, char**) {
            static_cast<std::vector<std::string>*>(list)->push_back(values[0] ? values[0] : "");
            return 0;
        },
        &tables, nullptr);
    sqlite3_exec(db, "SELECT type, name, sql FROM sqlite_schema ORDER BY type, name", add, &out,
                 nullptr);
    for (const auto& table : tables) {
        std::string quoted = "\"";
        // Doubles quotes inside a name, so a"b becomes "a""b" and stays one identifier.
        for (char c : table) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        quoted += "\"";
        sqlite3_exec(db, ("SELECT * FROM " + quoted).c_str(), add, &out, nullptr);
    }
    sqlite3_close_v2(db);
    return out;
}

LockHolder::LockHolder(const std::string& fileName) {
    int toChild[2];
    int fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) throw std::runtime_error("pipe");
    child_ = ::fork();
    if (child_ < 0) throw std::runtime_error("fork");
    // The child drops the pipe ends it does not use. Its read then also ends if the parent dies,
    // since no other write end stays open. It leaves by _exit, so it never returns into the test
    // program.
    if (child_ == 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        // Stays n until the database is open, so a failed open reports n to the parent.
        char ready = 'n';
        try {
            db::Database held = db::DBEngine::OpenDatabase(fileName, true, false);
            ready = 'y';
            (void)::write(fromChild[1], &ready, 1);
            char go = 0;
            (void)::read(toChild[0], &go, 1);
            held.Close();
        } catch (...) {
            (void)::write(fromChild[1], &ready, 1);
        }
        ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    toChild_ = toChild[1];
    char ready = 0;
    // Blocks until the child reports. With the parent's own write end closed, a child that died
    // silently gives 0 bytes instead of a hang.
    const ssize_t got = ::read(fromChild[0], &ready, 1);
    ::close(fromChild[0]);
    if (got != 1 || ready != 'y') {
        // The destructor does not run when a constructor throws, so the child must be collected
        // here.
        Release();
        throw std::runtime_error("the second process could not open " + fileName);
    }
}

LockHolder::~LockHolder() {
    Release();
}

// Waits for the child to exit, so its hold on the file is gone on return. Setting child_ to -1
// makes a second call, such as the destructor's, do nothing.
void LockHolder::Release() {
    if (child_ <= 0) return;
    const char go = 'g';
    (void)::write(toChild_, &go, 1);
    ::close(toChild_);
    int status = 0;
    ::waitpid(child_, &status, 0);
    child_ = -1;
}

}  // namespace su::test
