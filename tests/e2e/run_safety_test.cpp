// The run and the user's files: another run or another SQLite program holding
// the working database, a hot journal or an unheld write-ahead log, the
// working file's owner and mode, a hidden working file. Through the real
// executable; the other programs are this test process or its children.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>

#include "tests/e2e/E2eSupport.h"
#include "tests/support/OtherProgram.h"

namespace su::e2e {
namespace {

using namespace std::chrono_literals;

std::string CopyRelease(const Folder& folder, const std::string& name = "KRX.MDB") {
    const fs::path target = folder.Path() / name;
    fs::copy_file(SampleFolder() / "V1" / "KRX.MDB", target);
    return target.string();
}

std::string Bytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Another program: a child process with a plain SQLite connection that runs
// the statements and holds what they took until the object goes. (Not this
// process: reading the file here would drop its POSIX locks.)
class OtherProgram {
  public:
    OtherProgram(const std::string& file, const std::string& sql) {
        int ready[2];
        int done[2];
        if (pipe(ready) != 0 || pipe(done) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(done[1]);
            sqlite3* db = nullptr;
            char answer = 'n';
            if (test::OpenWithExtension(file, &db, SQLITE_OPEN_READWRITE) == SQLITE_OK &&
                sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK)
                answer = 'y';
            if (write(ready[1], &answer, 1) != 1) _exit(3);
            char byte = 0;
            while (read(done[0], &byte, 1) > 0) {
            }
            _exit(0);  // dies holding it, as a killed program would
        }
        close(ready[1]);
        close(done[0]);
        done_ = done[1];
        char answer = 0;
        ok_ = read(ready[0], &answer, 1) == 1 && answer == 'y';
        close(ready[0]);
    }
    ~OtherProgram() {
        close(done_);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;
    bool Ok() const { return ok_; }

  private:
    pid_t pid_ = -1;
    int done_ = -1;
    bool ok_ = false;
};

// Runs the statements in a child process that then dies without closing, as
// a program killed in the middle of its work.
void DieAfter(const std::string& file, const std::string& sql) {
    OtherProgram program(file, sql);
    ASSERT_TRUE(program.Ok()) << sql;
}

struct Holder {
    const char* Name;
    const char* Sql;
};

class HeldByAnotherProgram : public ::testing::TestWithParam<Holder> {};

// A writer inside a transaction, or any connection to a file in WAL mode: the
// run gives the lock message at once (Cancel), copies nothing, compacts
// nothing, and the file is as the other program left it.
TEST_P(HeldByAnotherProgram, GetsTheLockMessageAndTouchesNothing) {
    Folder folder;
    const std::string work = CopyRelease(folder);
    if (std::string(GetParam().Name).rfind("Wal", 0) == 0)
        DieAfter(work, "PRAGMA journal_mode=WAL");
    const std::string before = Bytes(work);
    OtherProgram other(work, GetParam().Sql);
    ASSERT_TRUE(other.Ok());

    const Finished f = RunProgram(UpdateArguments(work, TemplateFile()), "2\n", SampleIni());
    EXPECT_EQ(f.Status, 2) << f.Output;
    EXPECT_NE(f.Output.find(" занят другой программой."), std::string::npos) << f.Output;
    EXPECT_NE(f.Output.find("Попытайтесь освободить файл и повторите операцию"), std::string::npos);
    EXPECT_EQ(f.Output.find("Ошибка 3260"), std::string::npos) << f.Output;
    EXPECT_EQ(Bytes(work), before);
    // Nothing but the working file, SQLite's own files of the other program,
    // and the journal telling of the refused run.
    for (const auto& entry : fs::directory_iterator(folder.Path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name.rfind("KRX.MDB", 0) == 0 || name == "KRX.LOG") << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Holders, HeldByAnotherProgram,
    ::testing::Values(Holder{"WriterInATransaction",
                             "BEGIN IMMEDIATE; UPDATE Regions SET Name = Name || '!'"},
                      Holder{"WalIdle", "SELECT count(*) FROM Regions"},
                      Holder{"WalReadTransaction", "BEGIN; SELECT count(*) FROM Regions"},
                      Holder{"WalWriteTransaction",
                             "UPDATE Cities SET Name = Name; BEGIN IMMEDIATE; UPDATE Regions SET "
                             "Name = Name || '!'"}),
    [](const ::testing::TestParamInfo<Holder>& info) { return std::string(info.param.Name); });

// A program died inside a transaction (hot journal), or left committed
// changes in a write-ahead log nobody holds: the backup is the state SQLite
// shows, whole and consistent, and the update goes through.
TEST(HeldByAnotherProgram, BackupOfAHotJournalOrAnUnheldWalIsConsistent) {
    struct Case {
        const char* Sql;
        long ExpectedMarked;  // Regions rows named with '!' in the backup
    };
    for (const Case& c :
         {Case{"PRAGMA cache_size=2; BEGIN; UPDATE Clients SET Name = Name || '!'; "
               "UPDATE Regions SET Name = Name || '!'",
               0},
          Case{"PRAGMA journal_mode=WAL; UPDATE Regions SET Name = Name || '!'", 10}}) {
        Folder folder;
        const std::string work = CopyRelease(folder);
        DieAfter(work, c.Sql);
        ASSERT_TRUE(fs::exists(work + "-journal") || fs::exists(work + "-wal")) << c.Sql;

        const Finished f = RunProgram(UpdateArguments(work, TemplateFile()), "", SampleIni());
        EXPECT_EQ(f.Status, kReleaseUpdateStatus) << f.Output;
        const std::string backup = folder.File("KRX.MD~");
        ASSERT_TRUE(fs::exists(backup)) << f.Output;
        EXPECT_FALSE(fs::exists(backup + "-journal"));
        EXPECT_FALSE(fs::exists(backup + "-wal"));
        EXPECT_EQ(IntegrityReport(backup), "ok") << c.Sql;
        EXPECT_EQ(CountRecords(backup, "Regions", "Name LIKE '*!'"), c.ExpectedMarked) << c.Sql;
        EXPECT_EQ(CountRecords(backup, "Clients", "Name LIKE '*!'"), 0) << c.Sql;
        EXPECT_EQ(CountRecords(backup, "Clients"), 10000) << c.Sql;
        EXPECT_EQ(IntegrityReport(work), "ok") << c.Sql;
    }
}

// The working file of the product's users (another owner, 0660, a name
// beginning with a dot) stays theirs: updated with its records, never taken
// for missing and replaced by the template; the compacted file in its place
// and the backup keep owner, group and mode.
TEST(UsersFiles, HiddenFileOfAnotherOwnerKeepsRecordsOwnerAndMode) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    Folder folder;
    const std::string work = CopyRelease(folder, ".krx.mdb");
    ASSERT_EQ(chown(work.c_str(), 4321, 4322), 0);
    ASSERT_EQ(chmod(work.c_str(), 0660), 0);
    const Snapshot before = ReadSnapshot(work, TemplateFile());
    const Finished f = RunProgram(UpdateArguments(work, TemplateFile()), "", SampleIni());
    ASSERT_EQ(f.Status, kReleaseUpdateStatus) << f.Output;
    EXPECT_EQ(f.Output.find("создана"), std::string::npos) << f.Output;
    EXPECT_EQ(CheckRecords(before, ReadSnapshot(work, TemplateFile()), TemplateFile(), true), "");
    std::vector<std::string> files = {work};
    for (const auto& entry : fs::directory_iterator(folder.Path()))
        if (entry.path().filename().string().find('~') != std::string::npos)
            files.push_back(entry.path().string());
    EXPECT_EQ(files.size(), 2u) << "the backup";
    for (const std::string& file : files) {
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_uid, 4321u) << file;
        EXPECT_EQ(st.st_gid, 4322u) << file;
        EXPECT_EQ(st.st_mode & 07777, 0660u) << file;
    }
}

// Builds an ordinary SQLite file with SQL.
void MakeFile(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << sql;
}

// A working file marked read-only is refused before anything is touched (no
// backup, no lock file, the file as it was), and a read-only backup an
// earlier run left beside it does not block the run once the file is
// writable again: that backup is replaced.
TEST(UsersFiles, ReadOnlyFileIsRefusedAndAnOldReadOnlyBackupIsReplaced) {
    Folder folder;
    const std::string work = folder.File("w.db");
    const std::string templ = folder.File("t.db");
    const std::string backup = folder.File("w.db~");
    MakeFile(work,
             "CREATE TABLE клиенты(id INTEGER PRIMARY KEY, имя TEXT);"
             "INSERT INTO клиенты VALUES(1,'Иван'),(2,'Пётр');");
    MakeFile(templ, "CREATE TABLE клиенты(id INTEGER PRIMARY KEY, имя TEXT, город TEXT);");
    fs::copy_file(work, backup);
    ASSERT_EQ(chmod(backup.c_str(), 0444), 0);
    ASSERT_EQ(chmod(work.c_str(), 0444), 0);
    const std::string before = Bytes(work);

    const Finished refused = RunProgram(UpdateArguments(work, templ));
    EXPECT_EQ(refused.Status, 2) << refused.Output;
    EXPECT_NE(refused.Output.find("w.db защищен от записи"), std::string::npos) << refused.Output;
    EXPECT_EQ(refused.Output.find("Ошибка"), std::string::npos) << refused.Output;
    EXPECT_EQ(Bytes(work), before);
    for (const auto& entry : fs::directory_iterator(folder.Path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "w.db" || name == "t.db" || name == "w.db~" || name == "w.log") << name;
    }

    ASSERT_EQ(chmod(work.c_str(), 0644), 0);
    MakeFile(work, "INSERT INTO клиенты VALUES(3,'Олег');");
    const Finished updated = RunProgram(UpdateArguments(work, templ));
    EXPECT_EQ(updated.Status, 0) << updated.Output;
    EXPECT_EQ(CountRecords(backup, "клиенты"), 3);
    EXPECT_EQ(CountRecords(work, "клиенты", "город IS NULL"), 3);
    const Finished second = RunProgram(UpdateArguments(work, templ));
    EXPECT_EQ(second.Status, 0) << second.Output;
}

// A run stopped by Ctrl+C in its tables stage (its backup made), waiting at
// the abort question.
::testing::AssertionResult HeldAtTheAbortQuestion(Child& run) {
    if (!run.WaitFor("Обновляются таблицы", 60s))
        return ::testing::AssertionFailure() << run.Output();
    run.Signal(SIGINT);
    if (!run.WaitFor("Прервать обновление?", 60s))
        return ::testing::AssertionFailure() << run.Output();
    return ::testing::AssertionSuccess();
}

// A second run started while the first waits at its abort question gets the
// lock message, and the first run's backup stays as the first run wrote it.
TEST(TwoRuns, SecondRunLeavesTheFirstRunsBackupAlone) {
    Folder folder;
    const std::string work = CopyRelease(folder);
    const std::string backup = folder.File("KRX.MD~");
    Child first(UpdateArguments(work, TemplateFile()), SampleIni(), true);
    ASSERT_TRUE(HeldAtTheAbortQuestion(first));
    const std::string firstBackup = Bytes(backup);
    ASSERT_FALSE(firstBackup.empty());

    const Finished second = RunProgram(UpdateArguments(work, TemplateFile()), "2\n", SampleIni());
    EXPECT_EQ(second.Status, 2) << second.Output;
    EXPECT_NE(second.Output.find("заблокирован пользователем"), std::string::npos) << second.Output;
    EXPECT_EQ(second.Output.find("Резервная копия сохранена"), std::string::npos) << second.Output;
    EXPECT_EQ(Bytes(backup), firstBackup);

    first.Write("7\r");  // No: the first run goes on
    ASSERT_TRUE(first.WaitFor("Enter: ОК", 60s)) << first.Output();
    first.Write("\r");  // the summary
    const Finished f = first.Wait();
    EXPECT_EQ(f.Status, kReleaseUpdateStatus) << f.Output;
    EXPECT_EQ(IntegrityReport(work), "ok");
    EXPECT_EQ(CountRecords(backup, "Clients"), 10000);

    // The refused run's journal block stands whole after the lines the first
    // had written by then: none of the first run's lines inside it, and the
    // first run's later lines come under its header again.
    std::ifstream log(folder.File("KRX.LOG"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    std::vector<size_t> starts;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind("==== ", 0) == 0 && lines[i].find(" Конец") == std::string::npos)
            starts.push_back(i);
    ASSERT_EQ(starts.size(), 3U);
    EXPECT_EQ(lines[starts[2]], lines[starts[0]] + " (продолжение)");
    std::string refused;
    for (size_t i = starts[1] + 1; i < lines.size() && lines[i].rfind("==== ", 0) != 0; ++i)
        refused += lines[i] + "\n";
    EXPECT_NE(refused.find("заблокирован"), std::string::npos) << refused;
    EXPECT_NE(refused.find("Итог:"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("Таблица"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("Прервать"), std::string::npos) << refused;
}

// A run killed half way leaves its backup as the only copy of the file as it
// was: the next run keeps that backup instead of copying the half-updated
// file over it (a value the killed run cut would be gone everywhere), says
// so, and the run after a finished one makes a new backup again.
TEST(KilledRun, ItsBackupIsKeptByTheNextRun) {
    Folder folder;
    const std::string work = CopyRelease(folder);
    const std::string backup = folder.File("KRX.MD~");
    {
        Child first(UpdateArguments(work, TemplateFile()), SampleIni(), true);
        ASSERT_TRUE(HeldAtTheAbortQuestion(first));
        first.Signal(SIGKILL);
        (void)first.Wait();
    }
    const std::string before = Bytes(backup);
    ASSERT_FALSE(before.empty());

    const Finished next = RunProgram(UpdateArguments(work, TemplateFile()), "", SampleIni());
    EXPECT_EQ(next.Status, kReleaseUpdateStatus) << next.Output;
    EXPECT_NE(next.Output.find("предыдущее обновление базы данных"), std::string::npos)
        << next.Output;
    EXPECT_EQ(Bytes(backup), before);

    const Finished later = RunProgram(UpdateArguments(work, TemplateFile()), "", SampleIni());
    EXPECT_EQ(later.Status, 0) << later.Output;
    EXPECT_EQ(later.Output.find("предыдущее обновление"), std::string::npos) << later.Output;
    EXPECT_NE(Bytes(backup), before);
    for (const auto& entry : fs::directory_iterator(folder.Path()))
        EXPECT_EQ(entry.path().filename().string().find(".unfinished"), std::string::npos);
}

// A stored INI statement that relies on the engine passing over rows that
// break a key: the template's regions are added over the existing keys, the
// existing ones are skipped, and the run completes.
TEST(IniStatements, InsertOverExistingKeysAddsOnlyTheNewRows) {
    Folder folder;
    const std::string work = CopyRelease(folder);
    std::ofstream(folder.File("TARVIS.INI"))
        << "[QUERIES KRX]\n"
           "UPDATE00=[Regions];[TmpRegions];INSERT INTO [Regions] ([ID], [Name], [Code]) "
           "SELECT [ID], [Name], [Code] FROM [TmpRegions]\n";
    const Finished f = RunProgram(UpdateArguments(work, TemplateFile()), "",
                                  {{"SU_INI_DIR", folder.Path().string()}});
    EXPECT_EQ(f.Status, kReleaseUpdateStatus) << f.Output;
    EXPECT_EQ(CountRecords(work, "Regions"), 20) << f.Output;
    EXPECT_EQ(CountRecords(work, "TmpRegions"), -1);
}

}  // namespace
}  // namespace su::e2e
