/*
 * The two classes undo in their destructors what their constructors did, so a test that ends early
 * by a failed ASSERT or an exception still cleans up. The two file functions pass bytes through in
 * binary mode, so line ends and encodings stay exactly as given.
 */
#pragma once
// Small helpers for tests that work with files and environment variables
// without the database engine: a scratch folder and an environment guard.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

namespace su::test {

// A fresh folder below the system's temporary folder, removed with its contents.
class ScratchDir {
  public:
    ScratchDir() {
        // mkdtemp replaces the six X in place with a unique ending and creates the folder, so it
        // needs a writable buffer; the finished name is then read back from pattern.
        std::string pattern = (std::filesystem::temp_directory_path() / "su-util-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::system_error(errno, std::generic_category());
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        // A test may have taken away write permission on the folder, and then its entries could
        // not be removed. The error code overloads keep the destructor from throwing.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would remove the same folder a second time, while the other object still uses it.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// Creates missing parent folders first and replaces an existing file.
inline void WriteFile(const std::filesystem::path& name, const std::string& bytes) {
    std::filesystem::create_directories(name.parent_path());
    std::ofstream out(name, std::ios::binary);
    out << bytes;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
inline std::string ReadFile(const std::filesystem::path& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class ScopedEnv {
  public:
    // No value means the variable is unset for the scope. The old text is copied before the
    // change, because the pointer from getenv may not survive setenv.
    ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        if (value) {
            setenv(name_.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
    ~ScopedEnv() {
        // An empty old_ means the variable did not exist, which differs from one set to an empty
        // text, so it is removed again. Guards on the same name must end in reverse order, as
        // local objects do.
        if (old_) {
            setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace su::test
