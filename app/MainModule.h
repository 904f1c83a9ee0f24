#pragma once
// The one pass of the program: the command line, the installed product, the
// preface dialog, the creation or update of the working database, and the
// summary.

#include <functional>
#include <optional>
#include <string>

namespace su::app {

// Exit statuses of the program. The No of an error report ends it with
// ui::kExitStoppedByUser (4).
inline constexpr int kExitComplete = 0;    // updated or created completely
inline constexpr int kExitIncomplete = 1;  // updated, but not completely
inline constexpr int kExitFailed = 2;      // creation or update failed
inline constexpr int kExitLeft = 3;        // the user left the preface dialog

// The executable's long options, applied after the argument text: names given
// here replace those of /W and /T, and Auto acts as the word AUTO.
struct LongOptions {
    std::optional<std::string> WorkName;
    std::optional<std::string> TemplateName;
    bool Auto = false;
    // --plan: the update done on a private copy, its journal block printed
    // to standard output; exit 0 (would complete), 1 (would not), 2 (could
    // not start).
    bool Plan = false;
};

// What Main calls; tests put their own steps in. Default() gives the real ones.
struct MainSteps {
    std::function<void()> LocateProductDatabases;
    std::function<void()> LocateGarnelDatabases;
    std::function<bool(std::string&, std::string&)> ShowPreface;
    std::function<bool(const std::string&, const std::string&)> CreateWorkDatabase;
    std::function<bool(const std::string&, const std::string&, std::string&)> UpdateDatabase;

    static MainSteps Default();
};

// Runs the program once over the run settings and returns its exit status.
// Errors of its steps go to ShowError, whose No ends the program.
int Main(const std::string& argumentText, const LongOptions& options = {});
int Main(const std::string& argumentText, const LongOptions& options, const MainSteps& steps);

// Options introduced by "/": W and T followed directly by a file name, and
// the word AUTO. Other elements are ignored.
void ProcessCommandLine(const std::string& argumentText);

// The name followed by "." and the extension when it is not empty and has no
// dot anywhere; otherwise the name unchanged.
std::string AddDefaultExtension(const std::string& fileName, const std::string& extension);

// A name in Windows form: a drive letter or a backslash. Only such names are
// upper-cased; POSIX names are case-sensitive and stay as written.
bool IsWindowsFormName(const std::string& name);
// A name as Main completes it: upper-cased when in Windows form, then
// AddDefaultExtension with "MDB".
std::string CompleteName(const std::string& name);

}  // namespace su::app
