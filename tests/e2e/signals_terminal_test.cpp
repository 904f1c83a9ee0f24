// How a run is stopped and where it talks: signals during a long run, a
// display that cannot be opened, standard error redirected at a terminal, a
// narrow terminal.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>

#include "tests/e2e/E2eSupport.h"
#include "util/Text.h"

namespace su::e2e {
namespace {

using namespace std::chrono_literals;

// What the folder holds besides the run's journal and rejected records.
std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name == "KRX.LOG" || name == "KRX.REJ") continue;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct StopCase {
    int Signal;
    const char* During;  // the progress line after which it is sent
};

void PrintTo(const StopCase& c, std::ostream* out) {
    *out << strsignal(c.Signal);
}

class StopSignal : public ::testing::TestWithParam<StopCase> {};

// Nobody at a terminal: SIGTERM, SIGHUP and SIGINT end the run at its next
// check as the Cancel button with Yes does; the file is whole, the folder
// holds only the database and its backup, and the status says "not complete".
TEST_P(StopSignal, EndsTheRunCleanlyWithoutATerminal) {
    Folder folder;
    const std::string work = folder.File("KRX.MDB");
    fs::copy_file(SampleFolder() / "V1" / "KRX.MDB", work);
    Child child(UpdateArguments(work, TemplateFile()), SampleIni());
    child.CloseInput();
    ASSERT_TRUE(child.WaitFor(GetParam().During, 60s)) << child.Output();
    child.Signal(GetParam().Signal);
    const Finished run = child.Wait();
    EXPECT_EQ(run.Signal, 0) << run.Output;
    EXPECT_EQ(run.Status, 1) << run.Output;
    EXPECT_NE(run.Output.find("обновлена не до конца."), std::string::npos) << run.Output;
    EXPECT_EQ(run.Output.find("Прервать обновление?"), std::string::npos) << run.Output;
    // The mark of a run that did not go through stays: the next run keeps this backup.
    EXPECT_EQ(Entries(folder.Path()),
              (std::vector<std::string>{".KRX.MD~.unfinished", "KRX.MDB", "KRX.MD~"}));
    EXPECT_EQ(IntegrityReport(work), "ok");
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal,
                         ::testing::Values(StopCase{SIGTERM, "Обновление базы данных"},
                                           StopCase{SIGHUP, "Обновляются таблицы"},
                                           StopCase{SIGINT, "Удаляются старые таблицы"}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                             return std::string(sigabbrev_np(info.param.Signal));
                         });

// Surroundings that would kill the program at its next write: a reader of
// its output that has gone away, a file-size limit below the database's size.
// The run goes on (the write fails), and ends with its own status: updated
// with nobody reading, refused at the backup under the limit, the file whole.
TEST(HostileSurroundings, AGoneReaderOrAFileSizeLimitDoesNotKillTheRun) {
    struct Case {
        const char* What;
        const char* Shell;  // runs "$@" and writes its status into "$STATUS"
        int Status;
    };
    const Case cases[] = {
        {"reader gone", "{ \"$@\"; echo $? > \"$STATUS\"; } 2>&1 | head -c 1 > /dev/null", 0},
        {"file-size limit", "ulimit -f 16; \"$@\" > /dev/null 2>&1; echo $? > \"$STATUS\"", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Folder folder;
        const std::string work = folder.File("w.db");
        const std::string templ = folder.File("t.db");
        for (const auto& [file, sql] :
             {std::pair{work,
                        "CREATE TABLE a(id INTEGER PRIMARY KEY, n TEXT);"
                        "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c "
                        "WHERE i < 2000) INSERT INTO a SELECT i, 'запись ' || i FROM c;"},
              std::pair{templ, "CREATE TABLE a(id INTEGER PRIMARY KEY, n TEXT, m TEXT);"}}) {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
            EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        }
        const std::string before = ReadFile(work);
        ASSERT_GT(before.size(), 16u * 1024);
        const std::string status = folder.File("status");
        std::vector<std::string> arguments = {"-c", c.Shell, "sh", SU_EXECUTABLE};
        for (const std::string& a : UpdateArguments(work, templ)) arguments.push_back(a);
        Child child(arguments, {{"STATUS", status}}, false, "/bin/sh");
        child.CloseInput();
        const Finished shell = child.Wait();
        ASSERT_EQ(shell.Status, 0) << shell.Output;
        EXPECT_EQ(ReadFile(status), std::to_string(c.Status) + "\n");
        EXPECT_EQ(IntegrityReport(work), "ok");
        EXPECT_EQ(CountRecords(work, "a"), 2000);
        if (c.Status != 0) {
            EXPECT_EQ(ReadFile(work), before);
        }
        for (const auto& e : fs::directory_iterator(folder.Path())) {
            const std::string name = e.path().filename().string();
            EXPECT_TRUE(name == "w.db" || name == "t.db" || name == "status" || name == "w.log" ||
                        name == "w.db~")
                << name;
        }
    }
}

// At a terminal Ctrl+C asks; a short "н" goes on, and a second Ctrl+C at the
// question is the Yes.
TEST(Interrupt, AtATerminalAsksAndASecondCtrlCIsYes) {
    Folder folder;
    const std::string work = folder.File("KRX.MDB");
    fs::copy_file(SampleFolder() / "V1" / "KRX.MDB", work);
    Child child(UpdateArguments(work, TemplateFile()), SampleIni(), true);
    ASSERT_TRUE(child.WaitFor("Удаляются старые таблицы", 60s)) << child.Output();
    child.Signal(SIGINT);
    ASSERT_TRUE(child.WaitFor("Enter: Нет\r\n> ", 60s)) << child.Output();
    size_t from = child.Output().size();
    child.Write("н\n");
    ASSERT_TRUE(child.WaitFor("Выбрано: Нет (7)", 10s, from)) << child.Output();
    // The next Ctrl+C only once the run has gone on (its progress is drawn
    // again): one that comes while the question is still closing is its Yes.
    from = child.Output().size();
    ASSERT_TRUE(child.WaitFor("\r\x1b[K", 30s, from)) << child.Output();
    from = child.Output().size();
    child.Signal(SIGINT);
    ASSERT_TRUE(child.WaitFor("Enter: Нет\r\n> ", 60s, from)) << child.Output();
    from = child.Output().size();
    child.Signal(SIGINT);
    ASSERT_TRUE(child.WaitFor("Выбрано: Да (6)", 10s, from)) << child.Output();
    ASSERT_TRUE(child.WaitFor("Enter: ОК", 30s, from)) << child.Output();
    child.Write("\n");
    const Finished run = child.Wait();
    EXPECT_EQ(run.Status, 1) << run.Output;
    EXPECT_EQ(Entries(folder.Path()),
              (std::vector<std::string>{".KRX.MD~.unfinished", "KRX.MDB", "KRX.MD~"}));
    EXPECT_EQ(IntegrityReport(work), "ok");
}

// A long TARVIS.INI statement answers Ctrl+C at once: it is stopped (its
// work undone) and the abort question comes; a No runs it again from the
// start, and a SIGTERM then stops it and the run, the records as before.
TEST(Interrupt, ALongIniStatementIsStoppedAndItsWorkUndone) {
    Folder folder;
    const std::string work = folder.File("База.mdb");
    const std::string templ = folder.File("SMP.mdb");
    for (const auto& [file, sql] :
         {std::pair{work,
                    "CREATE TABLE Клиенты(Код INTEGER PRIMARY KEY, Сумма REAL); WITH RECURSIVE "
                    "c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 30000) INSERT "
                    "INTO Клиенты SELECT i, i FROM c"},
          std::pair{templ,
                    "CREATE TABLE Клиенты(Код INTEGER PRIMARY KEY, Сумма REAL, Флаг INTEGER)"}}) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    // Quadratic: about a minute, far longer than the test waits.
    std::ofstream(folder.File("TARVIS.INI"))
        << "[QUERIES БАЗА]\nALARM00=UPDATE [Клиенты] SET [Сумма] = (SELECT COUNT(*) FROM "
           "[Клиенты] AS [k] WHERE [k].[Сумма] < [Клиенты].[Сумма])\n";
    Child child(UpdateArguments(work, templ), {{"SU_INI_DIR", folder.Path().string()}}, true);
    ASSERT_TRUE(child.WaitFor("15%", 60s)) << child.Output();  // the stages begin
    std::this_thread::sleep_for(500ms);
    size_t from = child.Output().size();
    child.Signal(SIGINT);
    ASSERT_TRUE(child.WaitFor("Прервать обновление?", 15s, from)) << child.Output();
    ASSERT_TRUE(child.WaitFor("Enter: Нет\r\n> ", 5s, from)) << child.Output();
    from = child.Output().size();
    child.Write("н\n");
    ASSERT_TRUE(child.WaitFor("Выбрано: Нет (7)", 10s, from)) << child.Output();
    std::this_thread::sleep_for(500ms);  // the statement runs again
    child.Signal(SIGTERM);  // its summary then takes OK by itself
    const Finished run = child.Wait(30s);
    EXPECT_EQ(run.Signal, 0) << run.Output;
    EXPECT_EQ(run.Status, 1) << run.Output;
    const std::string journal = ReadFile(folder.File("База.log"));
    EXPECT_NE(journal.find("Запрос TARVIS.INI не выполнен: ALARM00: прерван по просьбе "
                           "пользователя, его изменения отменены\n"),
              std::string::npos)
        << journal;
    EXPECT_EQ(journal.find("Запрос TARVIS.INI выполнен: ALARM00"), std::string::npos) << journal;
    EXPECT_EQ(CountRecords(work, "Клиенты", "Сумма = Код"), 30000);
    EXPECT_EQ(IntegrityReport(work), "ok");
}

// At a terminal Ctrl+C at a box other than the abort question is that box's
// answer that stops: Cancel at the lock message (not kept as a Cancel of the
// progress window for later), OK at the summary, which then ends the program.
TEST(Interrupt, AtAnotherBoxIsItsAnswerThatStops) {
    Folder folder;
    const std::string work = folder.File("KRX.MDB");
    fs::copy_file(SampleFolder() / "V1" / "KRX.MDB", work);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(work.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    Child child(UpdateArguments(work, TemplateFile()), SampleIni(), true);
    ASSERT_TRUE(child.WaitFor("Enter: Повторить\r\n> ", 60s)) << child.Output();
    size_t from = child.Output().size();
    child.Signal(SIGINT);
    ASSERT_TRUE(child.WaitFor("Выбрано: Отмена (2)", 10s, from)) << child.Output();
    ASSERT_TRUE(child.WaitFor("Enter: ОК\r\n> ", 30s, from)) << child.Output();
    from = child.Output().size();
    child.Signal(SIGINT);
    const Finished run = child.Wait(30s);
    sqlite3_close(holder);
    EXPECT_EQ(run.Signal, 0) << run.Output;
    EXPECT_EQ(run.Status, 2) << run.Output;
    EXPECT_NE(run.Output.find("Выбрано: ОК (1)", from), std::string::npos) << run.Output;
    EXPECT_EQ(run.Output.find("Прервать обновление?"), std::string::npos) << run.Output;
}

// A display that cannot be opened: one line, then the console does the work.
TEST(Display, StaleDisplayFallsBackToTheConsole) {
    Folder folder;
    const std::string work = folder.File("new.mdb");
    const Finished run =
        RunProgram({"--auto", "--work", work, "--template", TemplateFile()}, "",
                   {{"DISPLAY", ":97"}, {"QT_QPA_PLATFORM", ""}, {"SU_INI_DIR", "/nonexistent"}});
    EXPECT_EQ(run.Signal, 0) << run.Output;
    EXPECT_EQ(run.Status, 0) << run.Output;
    EXPECT_EQ(run.Output.rfind("structupdate: дисплей :97 не открывается, работа в консоли\n", 0),
              0u)
        << run.Output;
    EXPECT_TRUE(fs::exists(work));
}

// Standard error into a file, a terminal on standard input: the dialog and the
// questions come to the terminal; the file keeps the progress, the texts and
// the answers, with the 100% line before the summary.
TEST(Terminal, QuestionsGoToTheTerminalWhenStandardErrorIsAFile) {
    Folder folder;
    const std::string work = folder.File("KRX.MDB");
    fs::copy_file(SampleFolder() / "V3" / "KRX.MDB", work);
    const std::string log = folder.File("log.txt");
    Child child({"--console", "--work", work, "--template", TemplateFile()}, SampleIni(), true,
                SU_EXECUTABLE, {log, 0});
    ASSERT_TRUE(child.WaitFor("В - выход", 30s)) << child.Output();
    child.Write("\n");
    ASSERT_TRUE(child.WaitFor("Enter: ОК", 60s)) << child.Output();
    child.Write("\n");
    const Finished run = child.Wait();
    EXPECT_EQ(run.Status, kReleaseUpdateStatus) << run.Output << ReadFile(log);
    EXPECT_NE(run.Output.find("обновлена не до конца."), std::string::npos) << run.Output;
    const std::string written = ReadFile(log);
    EXPECT_EQ(written.find("Номер пункта"), std::string::npos) << written;
    const size_t full = written.find("\n100%  ");
    const size_t summary = written.find("Обновление структуры рабочей базы завершено.");
    ASSERT_NE(full, std::string::npos) << written;
    ASSERT_NE(summary, std::string::npos) << written;
    EXPECT_LT(full, summary) << written;
    EXPECT_NE(written.find("Выбрано: ОК (1)"), std::string::npos) << written;
    fs::remove(log);
}

// At 60 columns the path gives way, not the words after it.
// A Russian name typed at the terminal and corrected with Backspace loses
// the whole letter, not one of its two bytes.
TEST(Terminal, BackspaceErasesAWholeRussianLetter) {
    Folder folder;
    const std::string work = folder.File("w.db");
    const std::string templ = folder.File("t.db");
    Child child({"--console", "--work", work, "--template", templ}, {}, true);
    ASSERT_TRUE(child.WaitFor("> ", 20s)) << child.Output();
    size_t mark = child.Output().size();
    child.Write("1\r");
    ASSERT_TRUE(child.WaitFor("оставить как есть", 10s, mark)) << child.Output();
    mark = child.Output().size();
    child.Write(folder.File("новаяя\x7f.db") + "\r");
    ASSERT_TRUE(child.WaitFor("> ", 10s, mark)) << child.Output();
    EXPECT_NE(child.Output().find("1  Рабочая база: " + folder.File("новая.db"), mark),
              std::string::npos)
        << child.Output().substr(mark);
    child.Write("в\r");
    EXPECT_EQ(child.Wait().Status, 3);
}

TEST(Terminal, NarrowTerminalShortensThePath) {
    Folder folder;
    const fs::path deep = folder.Path() / "a-folder-with-a-rather-long-name" / "and-another-one";
    fs::create_directories(deep);
    const std::string work = (deep / "KRX.MDB").string();
    fs::copy_file(SampleFolder() / "V3" / "KRX.MDB", work);
    Child child(UpdateArguments(work, TemplateFile()), SampleIni(), true, SU_EXECUTABLE, {"", 60});
    ASSERT_TRUE(child.WaitFor("Enter: ОК", 60s)) << child.Output();
    child.Write("\r");  // the summary
    const Finished run = child.Wait();
    ASSERT_EQ(run.Status, kReleaseUpdateStatus) << run.Output;
    const size_t last = run.Output.rfind("\r\x1b[K");
    ASSERT_NE(last, std::string::npos) << run.Output;
    const std::string rest = run.Output.substr(last + 4);
    const std::string line = TrimSpace(rest.substr(0, rest.find('\n')));
    EXPECT_EQ(line.rfind("100%  ", 0), 0u) << line;
    EXPECT_NE(line.find("…"), std::string::npos) << line;
    EXPECT_NE(line.find("KRX.MDB  обновлена"), std::string::npos) << line;
    EXPECT_LE(Utf8Length(line), 59u) << line;
}

}  // namespace
}  // namespace su::e2e
