// The update journal, the rejected records and the plan, through the
// executable on the sample product's release 2.0.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <utility>

#include "db/FileLock.h"
#include "tests/e2e/E2eSupport.h"

namespace su::e2e {
namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The lines of a journal block that do not carry a time.
std::vector<std::string> Timeless(const std::vector<std::string>& block) {
    std::vector<std::string> out;
    for (const std::string& line : block)
        if (line.rfind("==== ", 0) != 0) out.push_back(line);
    return out;
}

// Every name under a folder, one a line, in order.
std::string Listing(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        names.insert(fs::relative(e.path(), folder).string());
    std::string text;
    for (const std::string& name : names) text += name + "\n";
    return text;
}

// Files made with plain SQLite: each name with the SQL that fills it.
void MakeFiles(std::initializer_list<std::pair<std::string, const char*>> files) {
    for (const auto& [file, sql] : files) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
}

// One value of an SQL query over the working database with the backup and
// the rejected records attached as "b" and "r".
class Files {
  public:
    Files(const std::string& work, const std::string& backup, const std::string& rejects) {
        EXPECT_EQ(sqlite3_open_v2(work.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        Exec("ATTACH " + Quote(backup) + " AS b; ATTACH " + Quote(rejects) + " AS r");
    }
    ~Files() { sqlite3_close(db_); }
    Files(const Files&) = delete;
    Files& operator=(const Files&) = delete;

    std::vector<std::string> Column(const std::string& sql) const {
        std::vector<std::string> values;
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db_) << "\n"
            << sql;
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(st, 0);
            values.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        }
        sqlite3_finalize(st);
        return values;
    }
    long Number(const std::string& sql) const {
        const auto values = Column(sql);
        return values.empty() ? -1 : std::stol(values[0]);
    }

  private:
    static std::string Quote(const std::string& text) {
        std::string out = "'";
        for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
        return out + "'";
    }
    void Exec(const std::string& sql) const {
        EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db_);
    }
    sqlite3* db_ = nullptr;
};

// Table name -> records deleted, summed over the journal's repair lines.
std::map<std::string, long> RepairCounts(const std::vector<std::string>& lines) {
    static const std::regex repair("^Удалены записи: ([^,]+), ([0-9]+), .*; сохранены в .*$");
    std::map<std::string, long> counts;
    for (const std::string& line : lines) {
        std::smatch m;
        if (std::regex_match(line, m, repair)) counts[m[1]] += std::stol(m[2]);
    }
    return counts;
}

std::vector<std::string> TableNames(const std::string& describe) {
    static const std::regex table("^table \"([^\"]+)\".*$");
    std::vector<std::string> names;
    for (const std::string& line : Lines(describe)) {
        std::smatch m;
        if (std::regex_match(line, m, table)) names.push_back(m[1]);
    }
    return names;
}

TEST(Journal, UpdateListsTheChangesAndKeepsEveryDeletedRecord) {
    Folder folder;
    const std::string work = folder.File("KRX.MDB");
    fs::copy_file(SampleFolder() / "V2" / "KRX.MDB", work);
    const std::vector<std::string> before = TableNames(Describe(work));

    const Finished run = RunProgram(UpdateArguments(work, TemplateFile()), "", SampleIni());
    ASSERT_EQ(run.Status, kReleaseUpdateStatus) << run.Output;
    const std::vector<std::string> journal = Lines(Bytes(folder.Path() / "KRX.LOG"));
    ASSERT_FALSE(journal.empty());
    const std::string text = Bytes(folder.Path() / "KRX.LOG");

    // The block: its head, the changes the template implies, its outcome.
    EXPECT_EQ(journal.front().rfind("==== ", 0), 0u);
    EXPECT_NE(text.find("\nРабочая база: " + work + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nШаблон: " + TemplateFile() + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nРезервная копия: " + folder.File("KRX.MD~") + "\n"), std::string::npos);
    for (const std::string& table : TableNames(Describe(TemplateFile()))) {
        if (std::find(before.begin(), before.end(), table) != before.end()) continue;
        EXPECT_NE(text.find("\nТаблица добавлена: " + table + "\n"), std::string::npos) << table;
    }
    for (const char* table : {"Sessions", "OldPrices"})
        EXPECT_NE(text.find(std::string("\nТаблица удалена: ") + table + "\n"), std::string::npos);
    EXPECT_NE(
        text.find("\nПоле изменено: Clients.INN Long -> Text(12), не перенесено значений: 0\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("\nОтношение добавлено: OrdersOrderItems (Orders -> OrderItems)\n"),
              std::string::npos);
    EXPECT_NE(text.find("\nЗапрос заменен: qLargeOrders\n"), std::string::npos);
    EXPECT_NE(text.find("\nЗапрос TARVIS.INI выполнен: UPDATE00, записей: "), std::string::npos);
    EXPECT_NE(text.find("\nЗапрос TARVIS.INI не выполнен: ALARM00: "), std::string::npos);
    EXPECT_NE(text.find("; код завершения 1\n==== "), std::string::npos) << text;

    // The repairs' counts are the records gone, and KRX.REJ holds exactly
    // those: each kept record is one of the backup's, none is still in place.
    const std::map<std::string, long> counts = RepairCounts(journal);
    EXPECT_EQ(counts, (std::map<std::string, long>{
                          {"OrderItems", 2555}, {"Payments", 396}, {"Stock", 51}}));
    const Files files(work, folder.File("KRX.MD~"), folder.File("KRX.REJ"));
    long total = 0;
    for (const auto& [table, count] : counts) {
        total += count;
        const long gone = files.Number("SELECT (SELECT count(*) FROM b.\"" + table +
                                       "\") - (SELECT count(*) FROM main.\"" + table + "\")");
        EXPECT_EQ(gone, count) << table;
        EXPECT_EQ(files.Number("SELECT count(*) FROM r.\"" + table + "\""), count) << table;
        std::string same;
        for (const std::string& column :
             files.Column("SELECT name FROM pragma_table_info('" + table + "', 'r')")) {
            if (column == "RunTime" || column == "Reason") continue;
            same += std::string(same.empty() ? "" : " AND ") + "x.\"" + column + "\" IS k.\"" +
                    column + "\"";
        }
        EXPECT_EQ(files.Number("SELECT count(*) FROM r.\"" + table +
                               "\" k WHERE EXISTS (SELECT 1 FROM b.\"" + table + "\" x WHERE " +
                               same + ")"),
                  count)
            << table;
        EXPECT_EQ(files.Number("SELECT count(*) FROM r.\"" + table +
                               "\" k WHERE EXISTS (SELECT 1 FROM main.\"" + table + "\" x WHERE " +
                               same + ")"),
                  0)
            << table;
        EXPECT_EQ(files.Number("SELECT count(*) FROM r.\"" + table +
                               "\" WHERE RunTime IS NULL OR Reason IS NULL OR length(Reason) = 0"),
                  0);
    }

    // The console's last line says it.
    const std::vector<std::string> output = Lines(run.Output);
    ASSERT_FALSE(output.empty());
    EXPECT_EQ(output.back(), "В файле " + folder.File("KRX.REJ") +
                                 " сохранено удаленных записей: " + std::to_string(total) +
                                 ". Журнал обновления: " + folder.File("KRX.LOG"));

    // A second run deletes nothing: its block is appended and it ends as it always did.
    const Finished again = RunProgram(UpdateArguments(work, TemplateFile()), "", SampleIni());
    ASSERT_EQ(again.Status, 0) << again.Output;
    const std::string both = Bytes(folder.Path() / "KRX.LOG");
    EXPECT_EQ(both.rfind(text, 0), 0u) << "the first block stays as it was";
    EXPECT_EQ(Occurrences(both, " Обновление\n"), 2u);
    EXPECT_EQ(RepairCounts(Lines(both.substr(text.size()))).size(), 0u);
    EXPECT_EQ(again.Output.find("KRX.REJ"), std::string::npos) << again.Output;
    EXPECT_EQ(files.Number("SELECT count(*) FROM r.\"OrderItems\""), 2555);
}

TEST(Journal, PlanPrintsWhatTheUpdateThenDoesAndLeavesTheFolderAsItWas) {
    Folder folder;
    const std::string work = folder.File("KRX.MDB");
    fs::copy_file(SampleFolder() / "V2" / "KRX.MDB", work);
    const std::string original = Bytes(work);
    const auto stamp = fs::last_write_time(work);

    std::vector<std::string> arguments = UpdateArguments(work, TemplateFile());
    arguments.push_back("--plan");
    Child plan(arguments, SampleIni());
    plan.CloseInput();
    const Finished planned = plan.Wait();
    ASSERT_EQ(planned.Status, kReleaseUpdateStatus) << planned.Output;
    EXPECT_EQ(Bytes(work), original);
    EXPECT_EQ(fs::last_write_time(work), stamp);
    std::vector<std::string> entries;
    for (const auto& e : fs::directory_iterator(folder.Path()))
        entries.push_back(e.path().filename().string());
    EXPECT_EQ(entries, std::vector<std::string>{"KRX.MDB"});  // no lock, backup or journal
    EXPECT_NE(planned.Output.find("Будут удалены записи: 3002\n"), std::string::npos)
        << planned.Output;
    // Release 2.0 has tables the template dropped: their records go too.
    EXPECT_NE(planned.Output.find("\nТаблицы и поля, которых нет в шаблоне, будут удалены вместе "
                                  "с их данными.\n"),
              std::string::npos)
        << planned.Output;

    const Finished run = RunProgram(UpdateArguments(work, TemplateFile()), "", SampleIni());
    ASSERT_EQ(run.Status, kReleaseUpdateStatus) << run.Output;
    // The plan's block is the one the update wrote, time lines aside.
    const std::vector<std::string> written = Lines(Bytes(folder.Path() / "KRX.LOG"));
    std::vector<std::string> printed;
    for (const std::string& line : Lines(planned.Output)) {
        if (line.rfind("==== ", 0) == 0 || !printed.empty()) printed.push_back(line);
        if (!printed.empty() && line.find(" Конец") != std::string::npos) break;
    }
    ASSERT_FALSE(printed.empty()) << planned.Output;
    // The update's summary box is journalled with its answer; the plan prints
    // what it would say instead.
    std::vector<std::string> answered;
    for (auto line = written.begin(); line != written.end() - 1; ++line)
        if (line->rfind("Сообщение: Обновление структуры рабочей базы завершено.", 0) != 0)
            answered.push_back(*line);
    EXPECT_EQ(Timeless(printed), Timeless(answered));
}

TEST(Journal, AJournalThatCannotBeWrittenDoesNotStopTheUpdate) {
    Folder folder;
    const std::string work = folder.File("KRX.MDB");
    fs::copy_file(SampleFolder() / "V2" / "KRX.MDB", work);
    fs::create_directory(folder.Path() / "KRX.LOG");  // no file can be written there

    const Finished run = RunProgram(UpdateArguments(work, TemplateFile()), "", SampleIni());
    EXPECT_EQ(run.Status, kReleaseUpdateStatus) << run.Output;
    const std::string log = folder.File("KRX.LOG");
    EXPECT_EQ(Occurrences(run.Output, "Журнал обновления " + log + " записать не удалось\n"), 1u)
        << run.Output;
    EXPECT_EQ(Lines(run.Output).back(),
              "В файле " + folder.File("KRX.REJ") +
                  " сохранено удаленных записей: 3002. Журнал обновления " + log +
                  " записать не удалось.");
    EXPECT_EQ(CountRecords(folder.File("KRX.REJ"), "OrderItems"), 2555);
}

// A journal name that is a link or a FIFO is never written through (nor
// does a FIFO without a reader hold the run): the update goes on without it.
TEST(Journal, AJournalNameThatIsALinkOrAFifoIsNotWrittenThrough) {
    for (const std::string kind : {"link", "dangling link", "fifo"}) {
        SCOPED_TRACE(kind);
        Folder folder;
        const std::string work = folder.File("w.db"), templ = folder.File("t.db");
        const std::string other = folder.File("other.txt"), log = folder.File("w.log");
        MakeFiles(
            {std::pair{work, "CREATE TABLE a(id INTEGER PRIMARY KEY); INSERT INTO a VALUES(1);"},
             std::pair{templ, "CREATE TABLE a(id INTEGER PRIMARY KEY, note TEXT);"}});
        if (kind == "link") std::ofstream(other) << "not a journal\n";
        if (kind == "fifo") {
            ASSERT_EQ(mkfifo(log.c_str(), 0644), 0);
        } else {
            fs::create_symlink(other, log);
        }

        const Finished run = RunProgram(UpdateArguments(work, templ));
        EXPECT_EQ(run.Status, 0) << run.Output;
        EXPECT_EQ(Occurrences(run.Output, "Журнал обновления " + log + " записать не удалось\n"),
                  1u)
            << run.Output;
        if (kind == "link") {
            EXPECT_EQ(Bytes(other), "not a journal\n");
        }
        if (kind == "dangling link") {
            EXPECT_FALSE(fs::exists(other));
        }
        EXPECT_EQ(CountRecords(work, "a"), 1);
    }
}

// A run that No to an error report ends at once (exit 4) still ends its
// journal block with the outcome, leaves no lock file, and under --plan
// prints its block and removes its private folder. The mark of a run that
// stopped half way stays beside its backup, for the next run to keep it.
TEST(Journal, ARunStoppedFromAnErrorReportEndsItsBlockAndLeavesNothingBehind) {
    Folder folder;
    const std::string work = folder.File("w.db");
    const std::string templ = folder.File("t.db");
    const fs::path temporary = folder.Path() / "tmp";
    fs::create_directory(temporary);
    MakeFiles(
        {std::pair{work, "CREATE TABLE a(id INTEGER); INSERT INTO a VALUES(1);"},
         std::pair{templ, "CREATE TABLE a(id INTEGER, note TEXT); CREATE TABLE \"\"(x INT);"}});
    auto entries = [](const fs::path& dir) {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename());
        return names;
    };
    const std::string outcome = "Итог: " + work +
                                " обновить не удалось: выполнение программы остановлено из "
                                "сообщения об ошибке.; код завершения 4";
    std::vector<std::string> arguments = UpdateArguments(work, templ);
    arguments.push_back("--plan");
    // Nobody answers: the error report for the table the engine cannot name takes No.
    const Finished planned = RunProgram(arguments, "", {{"TMPDIR", temporary.string()}});
    EXPECT_EQ(planned.Status, 4) << planned.Output;
    EXPECT_NE(planned.Output.find(outcome + "\n"), std::string::npos) << planned.Output;
    EXPECT_TRUE(entries(temporary).empty());
    EXPECT_EQ(entries(folder.Path()), (std::set<std::string>{"t.db", "tmp", "w.db"}));

    const Finished stopped = RunProgram(UpdateArguments(work, templ));
    EXPECT_EQ(stopped.Status, 4) << stopped.Output;
    const std::vector<std::string> journal = Lines(Bytes(folder.Path() / "w.log"));
    ASSERT_GE(journal.size(), 3u);
    EXPECT_EQ(journal[journal.size() - 3], outcome);
    EXPECT_NE(journal[journal.size() - 2].find(" Конец"), std::string::npos);
    EXPECT_EQ(entries(folder.Path()), (std::set<std::string>{".w.db~.unfinished", "t.db", "tmp",
                                                             "w.db", "w.db~", "w.log"}));
}

// A run stopped from an error report late in its work (a copy the INI file
// asks for over a table the file has: 3010, No) leaves the folder as a run
// that ends otherwise: no journal beside the file, a WAL file back in WAL
// mode without its mark, the file sound.
TEST(Journal, AStoppedRunLeavesNoJournalAndPutsAWalFileBack) {
    for (const bool wal : {false, true}) {
        SCOPED_TRACE(wal ? "WAL file" : "rollback-journal file");
        Folder folder;
        const std::string work = folder.File("KRX.MDB");
        fs::copy_file(SampleFolder() / "V2" / "KRX.MDB", work);
        if (wal) MakeFiles({std::pair{work, "PRAGMA journal_mode=WAL"}});
        std::ofstream(folder.File("TARVIS.INI"))
            << "[QUERIES KRX]\nUPDATE00=[Regions];[Clients];SELECT 1\n";
        const Finished stopped = RunProgram(UpdateArguments(work, TemplateFile()), "",
                                            {{"SU_INI_DIR", folder.Path().string()}});
        EXPECT_EQ(stopped.Status, 4) << stopped.Output;
        EXPECT_NE(stopped.Output.find("Ошибка 3010"), std::string::npos) << stopped.Output;
        for (const char* side : {"-journal", "-wal", "-shm"})
            EXPECT_FALSE(fs::exists(work + side)) << side;
        EXPECT_FALSE(fs::exists(folder.File(".KRX.MDB.wal")));
        EXPECT_FALSE(fs::exists(folder.File("KRX.LDB")));
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(work.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &st, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))),
                  wal ? "wal" : "delete");
        sqlite3_finalize(st);
        sqlite3_close(db);
        EXPECT_EQ(IntegrityReport(work), "ok");
    }
}

// The plan meets the working folder as the update would: it ends with the
// same outcome and status where the folder is missing, the file is
// write-protected or something other than a file stands under the backup's
// name, and leaves the folder as it was.
TEST(Journal, PlanEndsAsTheUpdateWhereTheFolderStopsIt) {
    struct Case {
        const char* Name;
        std::function<std::string(const Folder&)> Prepare;  // gives the working file's name
    };
    const std::vector<Case> cases = {
        {"missing folder", [](const Folder& f) { return f.File("нет/KRX.MDB"); }},
        {"write-protected file",
         [](const Folder& f) {
             fs::copy_file(SampleFolder() / "V2" / "KRX.MDB", f.File("KRX.MDB"));
             fs::permissions(f.File("KRX.MDB"), fs::perms::owner_read | fs::perms::group_read);
             return f.File("KRX.MDB");
         }},
        {"folder under the backup's name",
         [](const Folder& f) {
             fs::copy_file(SampleFolder() / "V2" / "KRX.MDB", f.File("KRX.MDB"));
             fs::create_directories(f.Path() / "KRX.MD~" / "in the way");
             return f.File("KRX.MDB");
         }},
        {"folder under the compaction's hidden name",
         [](const Folder& f) {
             fs::copy_file(SampleFolder() / "V2" / "KRX.MDB", f.File("KRX.MDB"));
             fs::create_directories(f.Path() / ".~COMPACT.MDB.compacting");
             return f.File("KRX.MDB");
         }},
    };
    for (const Case& c : cases) {
        Folder folder;
        const std::string work = c.Prepare(folder);
        const fs::path temporary = folder.Path() / "tmp";
        fs::create_directory(temporary);
        const std::map<std::string, std::string> env = {{"TMPDIR", temporary.string()},
                                                        {"SU_INI_DIR", "/nonexistent"}};
        std::vector<std::string> arguments = UpdateArguments(work, TemplateFile());
        arguments.push_back("--plan");
        const std::string before = Listing(folder.Path());
        const Finished plan = RunProgram(arguments, "", env);
        EXPECT_EQ(Listing(folder.Path()), before) << c.Name;
        EXPECT_EQ(plan.Output.find(temporary.string()), std::string::npos) << plan.Output;
        const Finished real = RunProgram(UpdateArguments(work, TemplateFile()), "", env);
        EXPECT_EQ(real.Status, 2) << c.Name << real.Output;
        EXPECT_EQ(plan.Status, real.Status) << c.Name << plan.Output;
        for (const char* said : {"создать не удалось", "обновить не удалось", "защищен от записи",
                                 "Ошибка 75", "Ошибка 76", "Ошибка 3051"})
            EXPECT_EQ(plan.Output.find(said) == std::string::npos,
                      real.Output.find(said) == std::string::npos)
                << c.Name << ": " << said << "\n"
                << plan.Output;
    }
}

// A plan whose copies cannot be made says so plainly, also on standard
// output, and ends with status 2 without asking anything: TMPDIR missing, the
// file held by a run (its state in the middle of that run is none the update
// would meet), or the copy with the update's own copies beside it not fitting
// in TMPDIR (a sparse file larger than a third of the free space: refused
// before anything is copied).
TEST(Journal, APlanThatCannotMakeItsCopySaysWhyAndEndsFailed) {
    enum class Why { NoTmpdir, Held, NoRoom };
    for (const Why why : {Why::NoTmpdir, Why::Held, Why::NoRoom}) {
        Folder folder;
        const std::string work = folder.File("KRX.MDB");
        fs::copy_file(SampleFolder() / "V2" / "KRX.MDB", work);
        if (why == Why::NoRoom)
            fs::resize_file(work, fs::space(folder.Path()).available / 2 + (1u << 20));
        std::vector<std::string> arguments = UpdateArguments(work, TemplateFile());
        arguments.push_back("--plan");
        std::optional<db::DatabaseLock> run;
        if (why == Why::Held) run = db::DatabaseLock::Acquire(work, true, false);
        const Finished plan = RunProgram(
            arguments, "",
            {{"TMPDIR", why == Why::NoTmpdir ? folder.File("нет") : folder.Path().string()}});
        run.reset();
        EXPECT_EQ(plan.Status, 2) << plan.Output;
        const std::string said =
            why == Why::NoTmpdir ? "копию рабочей базы " + work + " во временной папке"
            : why == Why::Held
                ? "рабочая база " + work + " занята другой программой"
                : "копия рабочей базы " + work + " не помещается во временной папке " +
                      folder.Path().string() + " вместе с копиями, которые делает обновление";
        EXPECT_NE(plan.Output.find("План обновления составить нельзя: " + said), std::string::npos)
            << plan.Output;
        EXPECT_EQ(plan.Output.find("Продолжать"), std::string::npos) << plan.Output;
        EXPECT_EQ(Listing(folder.Path()), "KRX.MDB\n");
    }
}

// The plan's last lines count what the INI statements delete: the repairs'
// "no records deleted" is no promise about them, in the plan or the summary.
TEST(Journal, PlanAndSummaryCountTheRecordsIniStatementsDelete) {
    Folder folder;
    const std::string work = folder.File("w.db");
    const std::string templ = folder.File("t.db");
    MakeFiles({std::pair{work, "CREATE TABLE l(t TEXT); INSERT INTO l VALUES('2001'),('2010');"},
               std::pair{templ, "CREATE TABLE l(t TEXT);"}});
    std::ofstream(folder.File("TARVIS.INI"))
        << "[QUERIES W]\nALARM00=DELETE FROM l WHERE t < '2005'\n";
    std::vector<std::string> arguments = UpdateArguments(work, templ);
    arguments.push_back("--plan");
    const Finished planned = RunProgram(arguments, "", {{"SU_INI_DIR", folder.Path().string()}});
    EXPECT_EQ(planned.Status, 0) << planned.Output;
    EXPECT_NE(planned.Output.find("\nЗапросы TARVIS.INI изменят или удалят записи: 1.\n"
                                  "Исправления данных записей не удалят.\n"),
              std::string::npos)
        << planned.Output;
    EXPECT_EQ(planned.Output.find("Записи удалены не будут."), std::string::npos) << planned.Output;

    // Nor is the summary's, when an error report brings it: a failed copy
    // of an UPDATE entry, gone on from (Enter), then the summary's OK.
    std::ofstream(folder.File("TARVIS.INI"))
        << "[QUERIES W]\nALARM00=DELETE FROM l WHERE t < '2005'\n"
           "UPDATE00=NoSuchTable;Tmp;UPDATE l SET t = t\n";
    const Finished run =
        RunProgram(UpdateArguments(work, templ), "\n\n", {{"SU_INI_DIR", folder.Path().string()}});
    EXPECT_EQ(run.Status, 1) << run.Output;
    EXPECT_NE(run.Output.find("\nИсправления данных записей не удаляли. Журнал обновления: "),
              std::string::npos)
        << run.Output;
    EXPECT_EQ(run.Output.find("Записи не удалялись."), std::string::npos) << run.Output;
}

}  // namespace
}  // namespace su::e2e
