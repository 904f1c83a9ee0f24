#pragma once
// What the end-to-end scenarios share: the real executable run as a child
// process (answers on its standard input, its report read from standard
// error), the sample product built once per test program, and checks of a
// working database against its older release and the template.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "util/Variant.h"

namespace su::e2e {

namespace fs = std::filesystem;

struct Finished {
    int Status = -1;     // exit status, or -1 when ended by a signal
    int Signal = 0;      // the signal that ended it
    std::string Output;  // standard output and standard error together
};

// The executable with the given arguments and extra environment variables.
// Standard input and output are pipes, or one pseudo-terminal when asked,
// so the console interface behaves as at a terminal. At a terminal, standard
// error may go to a file instead, and the terminal may be given a width.
struct TerminalOptions {
    std::string ErrorFile;
    unsigned short Columns = 0;
};

class Child {
  public:
    Child(const std::vector<std::string>& arguments,
          const std::map<std::string, std::string>& environment = {}, bool terminal = false,
          const std::string& program = SU_EXECUTABLE, const TerminalOptions& options = {});
    ~Child();  // kills a child still running
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void Write(const std::string& text);
    void CloseInput();
    // Reads until the output holds the text (after `from`) or the time is up.
    bool WaitFor(const std::string& text, std::chrono::milliseconds timeout, size_t from = 0);
    void Signal(int signal) const;
    Finished Wait(std::chrono::milliseconds timeout = std::chrono::minutes(3));
    const std::string& Output() const { return output_; }
    pid_t Pid() const { return pid_; }

  private:
    void ReadAvailable(int timeoutMs);

    pid_t pid_ = -1;
    bool ended_ = false;  // waited for; exitStatus_ holds how
    int exitStatus_ = 0;
    int input_ = -1;
    int output_fd_ = -1;
    bool terminal_ = false;
    std::string output_;
};

// Runs the executable to the end with the input given at once.
Finished RunProgram(const std::vector<std::string>& arguments, const std::string& input = "",
                    const std::map<std::string, std::string>& environment = {});

// The folder of the sample product (SMP_KRX.MDB, TARVIS.INI, V1..V3/KRX.MDB),
// built through the executable on first use and removed at exit.
const fs::path& SampleFolder();
// The sample's template, and the environment that makes runs read its TARVIS.INI.
std::string TemplateFile();
std::map<std::string, std::string> SampleIni();
// Every release of the sample has texts the numeric rule reads only in part
// or not at all ('5%', 'нет', 'новый'): the journal counts them, so a
// release's update is not complete (its summary box is shown).
constexpr int kReleaseUpdateStatus = 1;

// A file's bytes, for comparing a file before and after a run.
std::string Bytes(const fs::path& file);

// A fresh folder, removed with its contents when the object goes.
class Folder {
  public:
    Folder();
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const fs::path& Path() const { return path_; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

  private:
    fs::path path_;
};

// The arguments of an unattended console update.
std::vector<std::string> UpdateArguments(const std::string& work, const std::string& templ);

// --describe's text of a file.
std::string Describe(const std::string& file);

// The describe text without the lines the update does not bring in line:
// query definitions that only the working database has (the template's
// queries are listed, so others are left out by name).
std::string DescribeComparable(const std::string& file, const std::string& templateFile);

// "ok" when the file opens writable (a journal left by a killed process is
// played back) and SQLite's integrity check passes; otherwise what failed.
std::string IntegrityReport(const std::string& file);

// Every record of every user table, keyed by the values of the template
// table's primary key fields joined by '|' (a key met twice gets "#2", ...).
struct TableData {
    struct FieldType {
        int16_t Type = 0;
        int32_t Size = 0;
        bool AutoIncrement = false;
    };
    std::vector<std::string> Fields;
    std::vector<FieldType> Types;
    std::map<std::string, std::vector<Variant>> Records;
    int FieldIndex(const std::string& name) const;  // -1 when absent
};
using Snapshot = std::map<std::string, TableData>;
Snapshot ReadSnapshot(const std::string& file, const std::string& templateFile);

// Failures as text, empty when the result keeps every record of the older
// release that the template's new keys and relations do not refuse. With
// `complete` (after a full update) it also keeps no other record, exactly one
// of each group of duplicate keys, and every value converted as the update
// converts it. Without it (after a kill or an abort) the records the rules
// may still delete need not be there. Tables that the INI statements change
// (Regions, Settings) are checked by the scenarios themselves.
std::string CheckRecords(const Snapshot& old, const Snapshot& result,
                         const std::string& templateFile, bool complete);

// The number of records of a table (that meet the condition), -1 when it
// cannot be read.
long CountRecords(const std::string& file, const std::string& table, const std::string& where = "");

// Runs SQL on a file (created when missing) as the sqlite3 shell would;
// fails the test on an error.
void RunSql(const std::string& file, const std::string& sql);

}  // namespace su::e2e
