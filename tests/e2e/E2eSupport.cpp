/*
 * Drives a program as a child process over pipes or a pseudo-terminal and checks the databases it
 * works on. Child starts the process in its constructor, gathers output into one buffer whenever a
 * caller waits, and reaps the process exactly once; RunProgram wraps the write, close, wait
 * sequence, and the sample and describe helpers build on it. ReadSnapshot turns a database into
 * records keyed by the template's primary key, so that an older and an updated file can be matched
 * record by record. CheckRecords works out from the older snapshot and the template which records
 * must, may or must not remain, and reports differences as text. Both read the template through
 * one cache, filled once per path.
 */
#include "tests/e2e/E2eSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "db/Engine.h"
#include "db/ObjectHelpers.h"
#include "tests/support/OtherProgram.h"
#include "util/Text.h"
#include "util/Variant.h"

namespace su::e2e {
namespace {

// Takes the reason from errno, so call it straight after the failing system call, before another
// call can overwrite the value.
[[noreturn]] void Fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

// Both branches leave pid_ at 0 in the child and positive in the parent, and meet again at the
// shared exec step below. In the child, nothing after that step runs.
Child::Child(const std::vector<std::string>& arguments,
             const std::map<std::string, std::string>& environment, bool terminal,
             const std::string& program, const TerminalOptions& options)
    : terminal_(terminal) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    int inPipe[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    if (terminal) {
        int master = -1;
        winsize size{};
        size.ws_row = 24;
        size.ws_col = options.Columns;
        // A null size leaves the terminal's size unset; the 24 rows therefore apply only when
        // Columns is given.
        pid_ = forkpty(&master, nullptr, nullptr, options.Columns != 0 ? &size : nullptr);
        if (pid_ < 0) Fail("forkpty");
        // The master end serves both directions. The destructor compares the two descriptors for
        // this reason, so that it closes the master once.
        if (pid_ > 0) input_ = output_fd_ = master;
        // forkpty has already put the terminal on descriptors 0, 1 and 2, so standard error has to
        // be redirected after it and before the exec.
        if (pid_ == 0 && !options.ErrorFile.empty()) {
            const int fd = open(options.ErrorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) dup2(fd, 2);
        }
    } else {
        // The copies made by dup2 do not inherit O_CLOEXEC, so 0, 1 and 2 survive the exec while
        // the original ends close. Otherwise the child would hold the write end of its own input
        // pipe and never see the end of its input.
        if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0) Fail("pipe");
        pid_ = fork();
        if (pid_ < 0) Fail("fork");
        if (pid_ == 0) {
            dup2(inPipe[0], 0);
            dup2(outPipe[1], 1);
            dup2(outPipe[1], 2);
        } else {
            // The parent gives up the child's ends: while it held the output's write end, reading
            // could never reach the end of the output.
            close(inPipe[0]);
            close(outPipe[1]);
            input_ = inPipe[1];
            output_fd_ = outPipe[0];
        }
    }
    if (pid_ == 0) {
        // The console interface is wanted whatever the test's own display.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        // Set after the two removals, so a test that wants DISPLAY can still pass it in.
        for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
        // execvp wants a null-terminated array of mutable pointers. These point into argv's
        // strings, which must stay unchanged until the call.
        std::vector<char*> raw;
        raw.reserve(argv.size() + 1);
        for (std::string& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        execvp(raw[0], raw.data());
        // Reached only when the exec failed. _exit skips the exit handlers and buffered streams
        // copied from the test process; 127 is the shell's status for a command not found, and it
        // reaches the caller as Finished::Status.
        _exit(127);
    }
    // ReadAvailable reads until nothing is left, which would block on an open but empty descriptor
    // without O_NONBLOCK.
    fcntl(output_fd_, F_SETFL, fcntl(output_fd_, F_GETFL) | O_NONBLOCK);
}

Child::~Child() {
    // Once the child is reaped its pid may belong to another process, so ended_ must guard every
    // kill and waitpid.
    if (pid_ > 0 && !ended_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (input_ >= 0 && input_ != output_fd_) close(input_);
    if (output_fd_ >= 0) close(output_fd_);
}

void Child::Write(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // A write may take only part of the text; done marks where the next one resumes.
        const ssize_t n = write(input_, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // the child has gone; what it read is what counts
        }
        done += static_cast<size_t>(n);
    }
}

void Child::CloseInput() {
    // The terminal has one descriptor for both directions, so closing it would lose the remaining
    // output too. The terminal reads this character as end of input only in line mode and at the
    // start of a line.
    if (terminal_) {
        Write("\x04");  // end of input at a terminal
        return;
    }
    if (input_ >= 0) close(input_);
    // Makes a second call, and the destructor, skip the closed descriptor.
    input_ = -1;
}

// Waits up to timeoutMs for the first output, then takes all that is there without waiting again.
// Zero or a negative count ends the loop alike: end of output, nothing more for now, or an error
// from a terminal whose other side has closed.
void Child::ReadAvailable(int timeoutMs) {
    pollfd p{output_fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(output_fd_, buffer, sizeof buffer);
        if (n <= 0) return;
        output_.append(buffer, static_cast<size_t>(n));
    }
}

bool Child::WaitFor(const std::string& text, std::chrono::milliseconds timeout, size_t from) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Searching before looking at the clock lets text that arrived earlier count, even with a
        // timeout of zero.
        if (output_.find(text, from) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        ReadAvailable(20);
        int status = 0;
        // A child that ends cuts the wait short. Its status can be collected only once, so it is
        // stored here for a later Wait, and the last output is read before the final search.
        if (!ended_ && waitpid(pid_, &status, WNOHANG) == pid_) {
            ended_ = true;
            exitStatus_ = status;
            ReadAvailable(0);
            return output_.find(text, from) != std::string::npos;
        }
    }
}

void Child::Signal(int signal) const {
    if (pid_ > 0 && !ended_) kill(pid_, signal);
}

// Usable after WaitFor has already reaped the child: the stored status is used and only the
// remaining output is read.
Finished Child::Wait(std::chrono::milliseconds timeout) {
    Finished f;
    int status = exitStatus_;
    if (!ended_) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Reading inside the loop matters: a child blocked on a full pipe would never end.
            ReadAvailable(20);
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) break;
            if (std::chrono::steady_clock::now() >= end) {
                // After a timeout the result shows Signal as SIGKILL and Status as -1, with the
                // note in the output to tell it from a kill by the test.
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                output_ += "\n[killed: did not end in time]\n";
                break;
            }
        }
        ended_ = true;
        exitStatus_ = status;
    }
    // Picks up output still in the pipe after the end. It stops at the first round that adds
    // nothing and after 50 at most, rather than waiting for the end of the output, which a
    // surviving descendant holding the pipe could delay.
    for (int i = 0; i < 50; ++i) {
        const size_t before = output_.size();
        ReadAvailable(i == 0 ? 50 : 0);
        if (output_.size() == before) break;
    }
    if (WIFEXITED(status)) f.Status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) f.Signal = WTERMSIG(status);
    f.Output = output_;
    return f;
}

Finished RunProgram(const std::vector<std::string>& arguments, const std::string& input,
                    const std::map<std::string, std::string>& environment) {
    Child child(arguments, environment);
    child.Write(input);
    // Must come before the wait: a program that reads its input to the end would otherwise not
    // finish until the timeout.
    child.CloseInput();
    return child.Wait();
}

Folder::Folder() {
    // mkdtemp overwrites the six X characters in place and creates the folder, so the string must
    // be mutable and holds the real name afterwards.
    std::string pattern = (fs::temp_directory_path() / "su-e2e-XXXXXX").string();
    if (!mkdtemp(pattern.data())) Fail("mkdtemp");
    path_ = pattern;
}

Folder::~Folder() {
    // The error_code form reports failure without throwing, as a destructor must not throw.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

const fs::path& SampleFolder() {
    // The static runs the build once, on first use. If the build throws, the unique_ptr removes
    // the half-made folder and the next call tries again.
    static const std::unique_ptr<Folder> folder = [] {
        auto f = std::make_unique<Folder>();
        const Finished made = RunProgram({"--make-sample", f->File("sample")});
        if (made.Status != 0) throw std::runtime_error("--make-sample failed:\n" + made.Output);
        return f;
    }();
    static const fs::path path = folder->Path() / "sample";
    return path;
}

std::string TemplateFile() {
    return (SampleFolder() / "SMP_KRX.MDB").string();
}

std::map<std::string, std::string> SampleIni() {
    return {{"SU_INI_DIR", SampleFolder().string()}};
}

std::string Bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> UpdateArguments(const std::string& work, const std::string& templ) {
    return {"--console", "--auto", "--work", work, "--template", templ};
}

std::string Describe(const std::string& file) {
    const Finished f = RunProgram({"--describe", file});
    // Failure comes back as text, so a comparison of descriptions shows the cause.
    if (f.Status != 0) return "describe failed: " + f.Output;
    return f.Output;
}

std::string DescribeComparable(const std::string& file, const std::string& templateFile) {
    // Holds each template query's line up to " sql=". For "query A sql=SELECT 1" that is "query
    // A", so a query is recognised by name even when its SQL differs.
    std::set<std::string> templateQueries;
    {
        std::istringstream in(Describe(templateFile));
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("query ", 0) == 0)
                templateQueries.insert(line.substr(0, line.find(" sql=")));
    }
    std::istringstream in(Describe(file));
    std::string out;
    std::string line;
    while (std::getline(in, line)) {
        // Drops only queries whose name the template lacks. A query present in both keeps its
        // whole line, so a difference in its SQL still shows.
        if (line.rfind("query ", 0) == 0 &&
            templateQueries.count(line.substr(0, line.find(" sql="))) == 0)
            continue;
        out += line + "\n";
    }
    return out;
}

std::string IntegrityReport(const std::string& file) {
    try {
        // Opening for writing comes first because SQLite cannot play back a leftover journal
        // through the read-only connection used below.
        db::Database d = db::DBEngine::OpenDatabase(file, true, false);
        d.Close();
    } catch (const EngineError& e) {
        return "does not open: " + e.Description() + " (" + std::to_string(e.Number()) + ")";
    }
    // SQLite's own check, by SQLite's own program: what any other reader sees.
    Child check({"-readonly", "-cmd", ".load " + su::test::ExtensionPath(), file,
                 "PRAGMA integrity_check;"},
                {}, false, "sqlite3");
    check.CloseInput();
    const Finished f = check.Wait();
    // The shell ends its answer with a newline, hence the trim. Anything other than a lone "ok" is
    // returned as the finding.
    if (f.Status != 0 || TrimSpace(f.Output) != "ok") return "integrity check: " + f.Output;
    return "ok";
}

// Ignores case, so a field whose name changed only in case is still matched between files. Callers
// must test for -1 before using the result as an index.
int TableData::FieldIndex(const std::string& name) const {
    for (size_t i = 0; i < Fields.size(); ++i)
        if (EqualsNoCase(Fields[i], name)) return static_cast<int>(i);
    return -1;
}

namespace {

struct IndexInfo {
    bool Primary = false, Unique = false, Required = false, IgnoreNulls = false;
    std::vector<std::string> Fields;
};

struct RelationInfo {
    std::string Table, ForeignTable;
    int32_t Attributes = 0;
    std::vector<std::pair<std::string, std::string>> Pairs;
};

// Plain copies of the template's structure, so they stay usable after the database is closed.
struct TemplateInfo {
    std::map<std::string, TableData> Tables;  // fields and types, no records
    // Key fields in index order. A table without a primary key has no entry, and ReadSnapshot then
    // numbers its records.
    std::map<std::string, std::vector<std::string>> PrimaryKey;
    std::map<std::string, std::vector<IndexInfo>> Indexes;
    std::map<std::string, std::map<std::string, bool>> Required;
    std::vector<RelationInfo> Relations;  // in collection order
};

TableData::FieldType TypeOf(const db::Field& f) {
    return {f.Type(), f.Size(), (f.Attributes() & db::dbAutoIncrField) != 0};
}

const TemplateInfo& ReadTemplate(const std::string& file) {
    // Entries are never refreshed, so a template must not change at the same path during a test
    // program. The returned references stay valid because inserting into a std::map does not move
    // its elements.
    static std::map<std::string, TemplateInfo> cache;
    if (auto it = cache.find(file); it != cache.end()) return it->second;
    TemplateInfo info;
    db::Database d = db::DBEngine::OpenDatabase(file, false, true);
    const db::TableDefs tables = d.TableDefs();
    for (int i = 0; i < tables.Count(); ++i) {
        const db::TableDef t = tables[i];
        if (!db::IsUserTable(t)) continue;
        TableData& data = info.Tables[t.Name()];
        const db::Fields fields = t.Fields();
        for (int j = 0; j < fields.Count(); ++j) {
            data.Fields.push_back(fields[j].Name());
            data.Types.push_back(TypeOf(fields[j]));
            info.Required[t.Name()][fields[j].Name()] = fields[j].Required();
        }
        const db::Indexes indexes = t.Indexes();
        for (int j = 0; j < indexes.Count(); ++j) {
            const db::Index ix = indexes[j];
            // Foreign indexes are left out of the duplicate and null checks; CheckRecords handles
            // relations from the Relations list instead.
            if (ix.Foreign()) continue;
            IndexInfo x{ix.Primary(), ix.Unique(), ix.Required(), ix.IgnoreNulls(), {}};
            const db::Fields keys = ix.Fields();
            for (int k = 0; k < keys.Count(); ++k) x.Fields.push_back(keys[k].Name());
            // Copies the fields before the next line moves x away.
            if (x.Primary) info.PrimaryKey[t.Name()] = x.Fields;
            info.Indexes[t.Name()].push_back(std::move(x));
        }
    }
    const db::Relations relations = d.Relations();
    for (int i = 0; i < relations.Count(); ++i) {
        const db::Relation r = relations[i];
        RelationInfo x{r.Table(), r.ForeignTable(), r.Attributes(), {}};
        const db::Fields pairs = r.Fields();
        for (int k = 0; k < pairs.Count(); ++k)
            x.Pairs.emplace_back(pairs[k].Name(), pairs[k].ForeignName());
        info.Relations.push_back(std::move(x));
    }
    d.Close();
    return cache.emplace(file, std::move(info)).first->second;
}

// A null and the text "NULL" look the same here, which is why KeyOf reports nulls separately.
std::string Text(const Variant& v) {
    return v.IsNull() ? "NULL" : v.AsText();
}

bool IsNumber(const Variant& v) {
    switch (v.GetKind()) {
        case Variant::Kind::Boolean:
        case Variant::Kind::Integer:
        case Variant::Kind::Currency:
        case Variant::Kind::Double:
            return true;
        default:
            return false;
    }
}

// Null equals only null. Kinds that differ and are not both numeric are compared as text.
bool SameValue(const Variant& a, const Variant& b) {
    if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
    if (IsNumber(a) && IsNumber(b)) {
        const double x = a.AsDouble(), y = b.AsDouble();
        // The tolerance is relative above 1 and absolute below: 1e-6 for 0.5, but 0.001 for 1000.
        return std::fabs(x - y) <= 1e-6 * std::max(1.0, std::fabs(x));
    }
    if (a.GetKind() == Variant::Kind::Date && b.GetKind() == Variant::Kind::Date)
        return std::fabs(a.AsDate().Serial - b.AsDate().Serial) < 1e-6;
    return Text(a) == Text(b);
}

// The text's leading number: blanks skipped, '.' the decimal separator.
double LeadingNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    size_t j = i;
    if (j < text.size() && (text[j] == '-' || text[j] == '+')) ++j;
    while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '.'))
        ++j;
    // strtod settles what the scan let through: "1.2.3" gives 1.2, and an empty piece, from text
    // with no leading number, gives 0. Exponents are not scanned, so "1e3" gives 1.
    return std::strtod(text.substr(i, j - i).c_str(), nullptr);
}

// What the update makes of an old value when the field's type, size or
// numbering changed: the numeric rule, texts cut to size, dates only when
// recognised; nothing survives into a field of another kind or a new counter.
Variant Converted(const Variant& v, const TableData::FieldType& to, bool required) {
    // An old null stays null even for a required field; the zero at the end replaces only values
    // lost in conversion.
    if (v.IsNull() || to.AutoIncrement) return Variant();
    Variant r;
    // Text that ParseNumber reads as a whole gives that number; otherwise its leading part counts,
    // as with 5 from "5%".
    auto number = [&]() {
        if (v.GetKind() == Variant::Kind::Text) {
            if (auto n = ParseNumber(v.AsText())) return *n;
            return LeadingNumber(v.AsText());
        }
        return v.AsDouble();
    };
    auto whole = [&](double lo, double hi) {
        // Halves round to the even neighbour in the default rounding mode: 2.5 gives 2 and 3.5
        // gives 4. The range is tested after rounding, so for a byte 255.4 is kept as 255 while
        // 255.5 becomes 256 and yields null.
        const double x = std::nearbyint(number());
        return x >= lo && x <= hi ? Variant(static_cast<int64_t>(x)) : Variant();
    };
    switch (to.Type) {
        case db::dbBoolean:
            try {
                r = Variant(v.AsBool());
            } catch (const EngineError&) {
                r = Variant(false);
            }
            break;
        case db::dbByte:
            r = whole(0, 255);
            break;
        case db::dbInteger:
            r = whole(-32768, 32767);
            break;
        case db::dbLong:
            r = whole(-2147483648.0, 2147483647.0);
            break;
        case db::dbBigInt:
            // These bounds lie just inside the 64-bit range, about 9.22e18, which keeps the cast
            // in whole defined.
            r = whole(-9.2e18, 9.2e18);
            break;
        case db::dbSingle:
            // The detour through float gives the value the precision a single field can hold.
            r = Variant(static_cast<double>(static_cast<float>(number())));
            break;
        case db::dbDouble:
            r = Variant(number());
            break;
        case db::dbCurrency:
            if (v.GetKind() == Variant::Kind::Text) {
                // Unlike the other numeric types there is no fallback to the leading number: text
                // that ParseNumber rejects stays null.
                if (auto n = ParseNumber(v.AsText())) r = Variant(Currency::FromDouble(*n));
            } else {
                r = Variant(Currency::FromDouble(v.AsDouble()));
            }
            break;
        case db::dbDate:
            if (v.GetKind() == Variant::Kind::Date) r = v;
            if (v.GetKind() == Variant::Kind::Text)
                if (auto d = ParseDate(v.AsText())) r = Variant(*d);
            break;
        case db::dbText:
            r = Variant(Utf8Left(v.AsText(), static_cast<size_t>(to.Size)));
            break;
        case db::dbMemo:
            r = Variant(v.AsText());
            break;
        default:
            break;
    }
    // For instance, 300 going into a required byte field is out of range, becomes null in whole,
    // and ends up as 0 here. Types not listed stay null.
    if (r.IsNull() && required) {
        switch (to.Type) {
            case db::dbByte:
            case db::dbInteger:
            case db::dbLong:
            case db::dbBigInt:
            case db::dbSingle:
            case db::dbDouble:
                r = Variant(int64_t{0});
                break;
            case db::dbDate:
                r = Variant(DateTime{0});
                break;
            default:
                break;
        }
    }
    return r;
}

// The old records of one table as the update should leave their values:
// field by field of the template table.
std::map<std::string, std::vector<Variant>> ExpectedValues(const TableData& old,
                                                           const TableData& templ,
                                                           const std::map<std::string, bool>& req) {
    // For each template field its position in the old table, or -1 when the field is new. New
    // fields stay null in the row and CheckRecords does not compare them.
    std::vector<int> from(templ.Fields.size(), -1);
    for (size_t i = 0; i < templ.Fields.size(); ++i) from[i] = old.FieldIndex(templ.Fields[i]);
    std::map<std::string, std::vector<Variant>> out;
    for (const auto& [key, values] : old.Records) {
        std::vector<Variant> row(templ.Fields.size());
        for (size_t i = 0; i < templ.Fields.size(); ++i) {
            if (from[i] < 0) continue;
            const auto& ot = old.Types[static_cast<size_t>(from[i])];
            const auto& nt = templ.Types[i];
            const Variant& v = values[static_cast<size_t>(from[i])];
            // Only a change in one of these three properties triggers conversion; otherwise the
            // old value is expected back as it was.
            const bool same =
                ot.Type == nt.Type && ot.Size == nt.Size && ot.AutoIncrement == nt.AutoIncrement;
            row[i] = same ? v : Converted(v, nt, req.at(templ.Fields[i]));
        }
        // The row keeps its key from the old snapshot, the one CheckRecords looks up in the
        // result.
        out.emplace(key, std::move(row));
    }
    return out;
}

// Joins the chosen values, so 7 and null give "7|NULL|". Each entry of fields must be a valid
// position in the row.
std::string KeyOf(const std::vector<Variant>& row, const std::vector<int>& fields, bool& hasNull) {
    std::string k;
    hasNull = false;
    for (int f : fields) {
        const Variant& v = row[static_cast<size_t>(f)];
        hasNull = hasNull || v.IsNull();
        k += Text(v) + "|";
    }
    return k;
}

}  // namespace

Snapshot ReadSnapshot(const std::string& file, const std::string& templateFile) {
    const TemplateInfo& info = ReadTemplate(templateFile);
    Snapshot snapshot;
    db::Database d = db::DBEngine::OpenDatabase(file, false, true);
    const db::TableDefs tables = d.TableDefs();
    for (int i = 0; i < tables.Count(); ++i) {
        db::TableDef t = tables[i];
        if (!db::IsUserTable(t)) continue;
        TableData& data = snapshot[t.Name()];
        const db::Fields fields = t.Fields();
        for (int j = 0; j < fields.Count(); ++j) {
            data.Fields.push_back(fields[j].Name());
            data.Types.push_back(TypeOf(fields[j]));
        }
        std::vector<int> key;
        // The key comes from the template even when the file's own key differs, so that old and
        // updated snapshots use the same keys. A key field the file lacks is stored as -1 and
        // shows as "?" in the key.
        if (auto pk = info.PrimaryKey.find(t.Name()); pk != info.PrimaryKey.end())
            for (const std::string& f : pk->second) key.push_back(data.FieldIndex(f));
        db::Recordset rs = t.OpenRecordset(db::dbOpenTable);
        const db::Fields values = rs.Fields();
        long number = 0;
        while (!rs.Eof()) {
            std::vector<Variant> row;
            row.reserve(data.Fields.size());
            for (int j = 0; j < values.Count(); ++j) row.push_back(values[j].Value());
            std::string k;
            for (int f : key)
                k += (f < 0 ? std::string("?") : Text(row[static_cast<size_t>(f)])) + "|";
            // Without a primary key, records are told apart only by reading order: "#1", "#2" and
            // so on, counted per table.
            if (key.empty()) k = "#" + std::to_string(++number);
            std::string unique = k;
            // An older file may hold duplicates under the template's key. Three records with key
            // "5|" are stored as "5|", "5|#2" and "5|#3", so none is lost.
            for (int n = 2; data.Records.count(unique) != 0; ++n)
                unique = k + "#" + std::to_string(n);
            data.Records.emplace(std::move(unique), std::move(row));
            rs.MoveNext();
        }
        rs.Close();
    }
    d.Close();
    return snapshot;
}

// Works in three stages: apply the template's indexes to the old records, then its relations, then
// compare what is left with the result. The first two stages shrink expected when complete is set;
// otherwise they mostly gather candidates, records whose absence is tolerated.
std::string CheckRecords(const Snapshot& old, const Snapshot& result,
                         const std::string& templateFile, bool complete) {
    const TemplateInfo& info = ReadTemplate(templateFile);
    std::ostringstream failures;
    int reported = 0;
    auto fail = [&](const std::string& line) {
        // Every failure is counted but only the first 20 are written; the count also feeds the
        // closing line.
        if (++reported <= 20) failures << line << "\n";
    };

    // The values each kept record should have, and which records the new
    // keys may remove.
    std::map<std::string, std::map<std::string, std::vector<Variant>>> expected;
    std::map<std::string, std::set<std::string>> candidates;  // may be deleted
    for (const auto& [name, templ] : info.Tables) {
        auto o = old.find(name);
        if (o == old.end()) continue;
        auto& rows = expected[name] = ExpectedValues(o->second, templ, info.Required.at(name));
        auto resultTable = result.find(name);
        // Indexes are applied in collection order, and a record dropped by one no longer takes
        // part in the duplicate groups of the next.
        for (const IndexInfo& ix :
             info.Indexes.count(name) ? info.Indexes.at(name) : std::vector<IndexInfo>{}) {
            std::vector<int> fields;
            for (const std::string& f : ix.Fields) fields.push_back(templ.FieldIndex(f));
            std::map<std::string, std::vector<std::string>> groups;
            for (auto it = rows.begin(); it != rows.end();) {
                bool hasNull = false;
                const std::string k = KeyOf(it->second, fields, hasNull);
                if (hasNull && (ix.Primary || ix.Required)) {
                    it = rows.erase(it);  // refused by a key that admits no empty value
                    continue;
                }
                // Nulls count as equal here unless the index ignores them, so two records with a
                // null in a unique field can form a duplicate group.
                if ((ix.Unique || ix.Primary) && !(hasNull && ix.IgnoreNulls))
                    groups[k].push_back(it->first);
                ++it;
            }
            for (const auto& [k, members] : groups) {
                if (members.size() < 2) continue;
                std::vector<std::string> stayed;
                // Which duplicate survives is not predicted but read from the result; only the
                // number, exactly one, is checked.
                if (complete && resultTable != result.end())
                    for (const std::string& m : members)
                        if (resultTable->second.Records.count(m)) stayed.push_back(m);
                if (complete && stayed.size() != 1)
                    fail(name + ": " + std::to_string(stayed.size()) +
                         " records of duplicate key " + k + " stayed, one should");
                for (const std::string& m : members) {
                    if (complete && stayed.size() == 1 && stayed[0] == m) continue;
                    // After a full update, all members but the lone survivor leave the expected
                    // set, so finding one in the result is a failure. After an interrupted run any
                    // member may be gone, so all become candidates.
                    if (complete) {
                        rows.erase(m);
                    } else {
                        candidates[name].insert(m);
                    }
                }
            }
        }
    }
    // Orphans, relation by relation in the order the update creates them.
    for (const RelationInfo& r : info.Relations) {
        if ((r.Attributes & db::dbRelationDontEnforce) != 0) continue;
        if (!expected.count(r.Table) || !expected.count(r.ForeignTable)) continue;
        const TableData& pt = info.Tables.at(r.Table);
        const TableData& ft = info.Tables.at(r.ForeignTable);
        std::vector<int> pf, ff;
        for (const auto& [p, f] : r.Pairs) {
            pf.push_back(pt.FieldIndex(p));
            ff.push_back(ft.FieldIndex(f));
        }
        std::set<std::string> partners;
        for (const auto& [key, row] : expected[r.Table]) {
            // After an interrupted run this partner may have been deleted, so records depending on
            // it alone must become candidates as well.
            if (candidates[r.Table].count(key)) continue;  // may be gone
            bool hasNull = false;
            partners.insert(KeyOf(row, pf, hasNull));
        }
        auto& rows = expected[r.ForeignTable];
        for (auto it = rows.begin(); it != rows.end(); ++it) {
            bool hasNull = false;
            const std::string k = KeyOf(it->second, ff, hasNull);
            // A null in the foreign key means the record refers to nothing, so it is not an
            // orphan.
            if (hasNull || partners.count(k)) continue;
            candidates[r.ForeignTable].insert(it->first);
        }
        // Erasing waits until the loop has ended, since removing the current element inside it
        // would invalidate the iterator.
        if (complete)
            for (const std::string& k : candidates[r.ForeignTable]) rows.erase(k);
    }

    for (const auto& [name, rows] : expected) {
        if (name == "Regions" || name == "Settings") continue;
        auto rt = result.find(name);
        if (rt == result.end()) {
            fail(name + ": table missing");
            continue;
        }
        const TableData& got = rt->second;
        const std::set<std::string>& maybe = candidates[name];
        for (const auto& [key, values] : rows) {
            auto g = got.Records.find(key);
            if (g == got.Records.end()) {
                // A missing record is a failure unless the rules allowed its deletion.
                if (!maybe.count(key)) fail(name + ": record " + key + " lost");
                continue;
            }
            // An interrupted run may leave values old or converted, so only presence is checked
            // then.
            if (!complete) continue;
            const TableData& templ = info.Tables.at(name);
            for (size_t i = 0; i < templ.Fields.size(); ++i) {
                // Expected values follow the template's field order, while the result has its own,
                // so the position is looked up by name.
                const int at = got.FieldIndex(templ.Fields[i]);
                if (at < 0 || old.at(name).FieldIndex(templ.Fields[i]) < 0) continue;
                const Variant& v = g->second[static_cast<size_t>(at)];
                if (!SameValue(values[i], v))
                    fail(name + "." + templ.Fields[i] + " of record " + key + ": " +
                         Text(values[i]) + " expected, " + Text(v) + " found");
            }
        }
        for (const auto& [key, values] : got.Records) {
            (void)values;
            if (rows.count(key)) continue;
            // An interrupted run may still hold old records that the new keys refuse; only a
            // record the old release never had is wrong then.
            if (complete || !old.at(name).Records.count(key))
                fail(name + ": record " + key + " should not be there");
        }
    }
    if (complete) {
        for (const auto& [name, templ] : info.Tables) {
            (void)templ;
            // Tables that exist only in the template must come out empty, except Regions.
            if (old.count(name) || name == "Regions") continue;
            auto rt = result.find(name);
            if (rt != result.end() && !rt->second.Records.empty())
                fail(name + ": a new table holds " + std::to_string(rt->second.Records.size()) +
                     " records");
        }
    }
    // With 23 failures, 20 lines are written, followed by "... 3 more".
    if (reported > 20) failures << "... " << reported - 20 << " more\n";
    return failures.str();
}

long CountRecords(const std::string& file, const std::string& table, const std::string& where) {
    try {
        db::Database d = db::DBEngine::OpenDatabase(file, false, true);
        // Brackets allow table names with spaces or reserved words; the condition is inserted as
        // written.
        db::Recordset rs = d.OpenRecordset("SELECT Count(*) AS N FROM [" + table + "]" +
                                           (where.empty() ? "" : " WHERE " + where));
        const long n = static_cast<long>(rs.Fields()[0].Value().AsDouble());
        rs.Close();
        d.Close();
        return n;
    } catch (const EngineError&) {
        // Keeps an unreadable file or table distinct from an empty one, which gives 0.
        return -1;
    }
}

void RunSql(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK) << file;
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    // The message is copied before its buffer is freed, and the database is closed before the
    // check below, because a failing ASSERT returns from the function at once. It does not stop
    // the calling test by itself.
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message << "\n" << sql;
}

}  // namespace su::e2e
