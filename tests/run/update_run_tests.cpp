// The update run on real files: the 20-unit progress layout, backup, format
// check and transfer, repair, the user's abort, failures that end the run,
// and the recovery with a fresh start after a damaged-database error.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/ObjectHelpers.h"
#include "run/DatabaseOperations.h"
#include "tests/run/RunTestSupport.h"
#include "ui/MessageShowing.h"
#include "ui/MouseOperations.h"
#include "util/RunSettings.h"

namespace su::run {
namespace {

using Rows = std::vector<std::string>;
using test::Exists;
using test::ReadBytes;
using test::RunTest;

const char* const kWorking =
    "table Customers\n field ID long\n field Name text(20)\n field Old text(5)\n"
    "  index PrimaryKey primary unique required on ID\n"
    "  row 1 Анна x\n  row 2 Bob y\n"
    "table Leftover\n field ID long\n";
const char* const kTemplate =
    "table Customers\n field ID long\n field Name text(20)\n field Phone text(12)\n"
    "  index PrimaryKey primary unique required on ID\n"
    "table Added\n field ID long\n";

std::string Joined(const std::vector<double>& values) {
    std::string text;
    for (double v : values) text += std::to_string(v) + " ";
    return text;
}

class UpdateRunTest : public RunTest {
  protected:
    void SetUp() override {
        MakePair(kWorking, kTemplate);
        Settings().IsBackup = false;
        Settings().IsRepair = false;
        Settings().IsRefresh = false;
    }
    bool Run() { return UpdateDatabase(work_, template_, backup_); }

    // Both databases are closed again: an exclusive open succeeds.
    void ExpectClosed() {
        EXPECT_NO_THROW(db::DBEngine::OpenDatabase(work_, true, false).Close());
        EXPECT_NO_THROW(db::DBEngine::OpenDatabase(template_, true, false).Close());
    }
    // The structure of the template arrived and the data stayed.
    void ExpectUpdated() {
        db::Database db = db::DBEngine::OpenDatabase(work_, true, true);
        EXPECT_TRUE(db::TableExists("Added", db));
        EXPECT_FALSE(db::TableExists("Leftover", db));
        EXPECT_TRUE(db::FieldExists("Phone", db.TableDefs()["Customers"]));
        EXPECT_FALSE(db::FieldExists("Old", db.TableDefs()["Customers"]));
        EXPECT_EQ(test::TableRows(db, "Customers", "ID, Name", "ID"), (Rows{"1|Анна", "2|Bob"}));
    }
    bool HasDetail(const std::string& text) const {
        return std::find(ui_.Details.begin(), ui_.Details.end(), text) != ui_.Details.end();
    }

    std::string backup_;
};

TEST_F(UpdateRunTest, WithEveryOptionOffTheBarStillMovesThroughEachStep) {
    EXPECT_TRUE(Run());
    EXPECT_TRUE(Settings().IsComplete);
    ExpectUpdated();
    ExpectClosed();
    EXPECT_TRUE(backup_.empty());
    EXPECT_TRUE(ui_.Messages.empty());

    const std::vector<double>& bar = ui_.Progress;
    ASSERT_GE(bar.size(), 5u);
    EXPECT_EQ(std::vector<double>(bar.begin(), bar.begin() + 3), (std::vector<double>{5, 10, 15}));
    EXPECT_DOUBLE_EQ(bar[bar.size() - 2], 95);
    EXPECT_DOUBLE_EQ(bar.back(), 100);
    for (size_t i = 1; i < bar.size(); ++i)
        EXPECT_GE(bar[i], bar[i - 1] - 1e-9) << "the bar went back: " << Joined(bar);
    EXPECT_EQ(ui::Progress().CurrentLevel, 0);

    EXPECT_EQ(ui_.Titles.front(), "Обновление базы данных  " + work_);
    EXPECT_EQ(ui_.Titles.back(), work_ + "  обновлена");
    EXPECT_EQ(ui_.Icons.front(), 102);
    EXPECT_EQ(ui_.Icons.back(), 102);
    EXPECT_EQ(ui_.Details.back(), "");
    EXPECT_FALSE(HasDetail("Корректируется версия базы"));
    EXPECT_FALSE(HasDetail("Восстанавливается и сжимается база"));
}

TEST_F(UpdateRunTest, BackupAndRepairRunBeforeAndAfterTheStages) {
    Settings().IsBackup = true;
    Settings().IsRepair = true;
    const std::string original = test::Contents(work_);

    EXPECT_TRUE(Run());
    ExpectUpdated();
    ExpectClosed();
    EXPECT_EQ(backup_, dir_.File("KRX.MD~"));
    EXPECT_EQ(test::Contents(backup_), original);
    EXPECT_EQ(ui_.Details.front(), "Создается резервная копия базы");
    // With only the repair option the version step shows its text and transfers nothing.
    EXPECT_TRUE(HasDetail("Корректируется версия базы"));
    EXPECT_EQ(
        std::count(ui_.Details.begin(), ui_.Details.end(), "Восстанавливается и сжимается база"),
        3);  // before, between and after the stages
    EXPECT_FALSE(Exists(dir_.File("~NEW.MDB")));
    EXPECT_FALSE(Exists(dir_.File("~COMPACT.MDB")));
    EXPECT_EQ(ui::BusyCount(), 0);
    EXPECT_FALSE(ui_.Busy);
    EXPECT_TRUE(ui_.Messages.empty());
}

TEST_F(UpdateRunTest, OlderFormatIsTransferredWhenTheIniAsks) {
    std::filesystem::remove(work_);
    test::BuildDatabase(work_, std::string("format 32\n") + kWorking);
    WriteIni("[PARAMETERS KRX]\nCheckDBEngineVersion=1\n");

    EXPECT_TRUE(Run());
    EXPECT_TRUE(HasDetail("Корректируется версия базы"));
    db::Database db = db::DBEngine::OpenDatabase(work_, true, true);
    EXPECT_EQ(db.Version(), "4.0");
    db.Close();
    ExpectUpdated();
    EXPECT_TRUE(ui_.Messages.empty());
}

TEST_F(UpdateRunTest, RefreshMovesTheDataIntoANewFile) {
    Settings().IsRefresh = true;
    EXPECT_TRUE(Run());
    EXPECT_EQ(ui_.Details.front(), "Перенос данных в новую базу");
    ExpectUpdated();
    ExpectClosed();
    EXPECT_FALSE(Exists(dir_.File("~NEW.MDB")));
    EXPECT_TRUE(ui_.Messages.empty());
}

// The transfer leaves the file's relations out until the template's come
// back: its repairs still keep a customer that orders refer to, as a run
// without the transfer does (the index is reported instead).
class ReferredRecordsTest : public UpdateRunTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ReferredRecordsTest, StayWithOrWithoutTheTransfer) {
    const auto orders = [](const std::string& rows) {
        return "table Orders\n field ID long\n field CID long\n"
               "  index PrimaryKey primary unique required on ID\n" +
               rows + "relation CO Customers Orders on ID=CID\n";
    };
    const std::string customers =
        "table Customers\n field ID long\n field Mail text(20)\n"
        "  index PrimaryKey primary unique required on ID\n";
    std::filesystem::remove(work_);
    std::filesystem::remove(template_);
    MakePair(customers + "  row 1 a@x\n  row 2 a@x\n" + orders("  row 1 2\n"),
             customers + "  index ByMail unique on Mail\n" + orders(""));
    Settings().IsRepair = true;
    Settings().IsRefresh = GetParam();
    ui_.Answer(ui::kOK);

    EXPECT_TRUE(Run());
    EXPECT_FALSE(Settings().IsComplete);
    db::Database db = db::DBEngine::OpenDatabase(work_, true, true);
    EXPECT_EQ(test::TableRows(db, "Customers", "ID", "ID"), (Rows{"1", "2"}));
    EXPECT_EQ(test::TableRows(db, "Orders", "CID", "ID"), (Rows{"2"}));
    db.Close();
    ASSERT_FALSE(ui_.Messages.empty());
    EXPECT_EQ(ui_.Messages[0].Text.rfind("Невозможно создать индекс", 0), 0U)
        << ui_.Messages[0].Text;
}

INSTANTIATE_TEST_SUITE_P(Transfer, ReferredRecordsTest, ::testing::Bool());

TEST_F(UpdateRunTest, AbortInStageOneEndsTheRunIncomplete) {
    ui_.OnDoEvents = [&] {
        if (!ui_.Titles.empty() && ui_.Titles.back() == "Удаляются старые таблицы")
            ui_.SetIsAbort(true);
    };
    ui_.Answer(ui::kYes);

    EXPECT_TRUE(Run());
    EXPECT_FALSE(Settings().IsComplete);
    EXPECT_EQ(ui_.MessageTexts(), Rows{"Прервать обновление?"});
    EXPECT_EQ(ui_.Messages[0].DefaultButton, 2);
    ExpectClosed();
    EXPECT_EQ(ui::BusyCount(), 0);
}

// Another program holding SQLite's pending lock of a file (no one else can
// start reading it) for the given time, from a child process.
class PendingLock {
  public:
    PendingLock(const std::string& fileName, int milliseconds) {
        int ready[2];
        if (::pipe(ready) != 0) throw std::runtime_error("pipe");
        child_ = ::fork();
        if (child_ < 0) throw std::runtime_error("fork");
        if (child_ == 0) {
            ::close(ready[0]);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            lock.l_start = 0x40000000;  // SQLite's pending byte
            lock.l_len = 1;
            const int fd = ::open(fileName.c_str(), O_RDWR);
            const char state = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
            (void)::write(ready[1], &state, 1);
            ::usleep(static_cast<useconds_t>(milliseconds) * 1000);
            ::_exit(0);
        }
        ::close(ready[1]);
        char state = 0;
        const bool ok = ::read(ready[0], &state, 1) == 1 && state == 'y';
        ::close(ready[0]);
        if (!ok) throw std::runtime_error("the pending lock was not taken");
    }
    ~PendingLock() {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
    }
    PendingLock(const PendingLock&) = delete;
    PendingLock& operator=(const PendingLock&) = delete;

  private:
    pid_t child_ = -1;
};

// Another program locks the template between two tables of stage 2 (a copy
// put in its place, so the reopening opens the file again). A lock that goes
// within a moment is waited out; one that stays is told once, and Cancel
// there ends the run as failed with the tables done so far kept, and no
// error on a handle that is nothing.
class LockAtReopeningTest : public UpdateRunTest {
  protected:
    void LockTemplateInStageTwo(int milliseconds) {
        ui_.OnDoEvents = [this, milliseconds] {
            if (lock_ || ui_.Titles.empty() || ui_.Titles.back() != "Обновляются таблицы") return;
            const std::string copy = dir_.File("COPY.MDB");
            test::BuildDatabase(copy, kTemplate);
            std::filesystem::rename(copy, template_);
            lock_ = std::make_unique<PendingLock>(template_, milliseconds);
        };
    }
    std::unique_ptr<PendingLock> lock_;
};

TEST_F(LockAtReopeningTest, AMomentaryLockIsWaitedOut) {
    LockTemplateInStageTwo(300);
    EXPECT_TRUE(Run());
    EXPECT_TRUE(Settings().IsComplete);
    EXPECT_TRUE(lock_ != nullptr);
    EXPECT_EQ(ui_.MessageTexts(), Rows{});
    lock_.reset();
    ExpectUpdated();
    ExpectClosed();
}

TEST_F(LockAtReopeningTest, CancelAtALastingLockEndsTheRunWithoutAFollowOnError) {
    LockTemplateInStageTwo(30000);
    ui_.Answer(ui::kCancel);
    EXPECT_FALSE(Run());
    ASSERT_EQ(ui_.Messages.size(), 1u) << ui_.MessageTexts().back();
    EXPECT_EQ(ui_.Messages[0].ButtonSet, ui::Buttons::RetryCancel);
    EXPECT_NE(ui_.Messages[0].Text.find(template_ + " занят другой программой."), std::string::npos)
        << ui_.Messages[0].Text;
    lock_.reset();
    ExpectClosed();
    const db::Database db = db::DBEngine::OpenDatabase(work_, true, true);
    EXPECT_FALSE(db::TableExists("Leftover", db));  // stage 1 is kept
    EXPECT_EQ(test::TableRows(db, "Customers", "ID, Name", "ID"), (Rows{"1|Анна", "2|Bob"}));
    EXPECT_EQ(ui::BusyCount(), 0);
}

TEST_F(UpdateRunTest, FailedBackupEndsTheRunAndNamesNoBackup) {
    Settings().IsBackup = true;
    std::filesystem::create_directories(dir_.Path() / "KRX.MD~" / "in the way");
    const std::string original = ReadBytes(work_);
    ui_.Answer(ui::kAbort);

    EXPECT_FALSE(Run());
    EXPECT_TRUE(backup_.empty());
    EXPECT_EQ(ui_.Messages.size(), 1u);
    EXPECT_EQ(ui_.Messages[0].ButtonSet, ui::Buttons::AbortRetryIgnore);
    EXPECT_EQ(ReadBytes(work_), original);
    EXPECT_EQ(ui::BusyCount(), 0);
}

TEST_F(UpdateRunTest, IgnoredBackupFailureGoesOnButNamesNoBackup) {
    Settings().IsBackup = true;
    std::filesystem::create_directories(dir_.Path() / "KRX.MD~" / "in the way");
    ui_.Answer(ui::kIgnore);

    EXPECT_TRUE(Run());
    ExpectUpdated();
    // No copy was made, so the summary must not claim one.
    EXPECT_TRUE(backup_.empty());
    EXPECT_EQ(ui_.Messages.size(), 1u);
}

TEST_F(UpdateRunTest, BackupStaysNamedWhenALaterStepFails) {
    Settings().IsBackup = true;
    const std::string original = test::Contents(work_);
    std::filesystem::remove(template_);
    ui_.Answer(ui::kOK);  // by the opening; the format check only asks

    EXPECT_FALSE(Run());
    EXPECT_EQ(ui_.MessageTexts(), (Rows{"Файл " + template_ + " не найден"}));
    EXPECT_EQ(backup_, dir_.File("KRX.MD~"));
    EXPECT_EQ(test::Contents(backup_), original);
    EXPECT_NO_THROW(db::DBEngine::OpenDatabase(work_, true, false).Close());
}

// After Ignore on a failed backup copy, a file under the backup name is an
// older run's: the summary must not name it as this run's backup.
TEST_F(UpdateRunTest, IgnoredBackupFailureNamesNoOlderBackup) {
    Settings().IsBackup = true;
    const std::string stale = dir_.File("KRX.MD~");
    std::filesystem::create_directory(stale);  // the copy fails: a folder stands there
    test::HookedUi ui;
    ui.BeforeAnswer = [&](const ui::MessageBoxRequest&) {
        // By the time the user answers, an older backup file is in its place.
        std::filesystem::remove(stale);
        test::WriteBytes(stale, "an older backup");
    };
    ui.Answer(ui::kIgnore);
    EXPECT_TRUE(Run());
    ASSERT_EQ(ui.Messages.size(), 1u);
    EXPECT_EQ(ui.Messages[0].ButtonSet, ui::Buttons::AbortRetryIgnore);
    EXPECT_EQ(backup_, "");
    EXPECT_EQ(ReadBytes(stale), "an older backup");
}

TEST_F(UpdateRunTest, WorkingDatabaseHeldElsewhereEndsTheRunOnCancel) {
    test::LockHolder holder(work_);
    ui_.Answer(ui::kCancel);
    EXPECT_FALSE(Run());
    ASSERT_EQ(ui_.Messages.size(), 1u);
    EXPECT_EQ(ui_.Messages[0].ButtonSet, ui::Buttons::RetryCancel);
    EXPECT_EQ(ui_.Messages[0].Text.rfind("Файл базы данных " + work_ + " заблокирован", 0), 0u);
    // The template that was already open is closed again.
    EXPECT_NO_THROW(db::DBEngine::OpenDatabase(template_, true, false).Close());
    holder.Release();
    ExpectClosed();
}

// The template of another product shares no user table with the working
// database: the update would delete them all. Unattended, the run stops
// before anything is touched; interactive, it asks with No as the default,
// and only Yes goes on.
class WrongTemplateTest : public UpdateRunTest, public ::testing::WithParamInterface<int> {};

TEST_P(WrongTemplateTest, NoTableInCommonStopsUnlessTheUserConfirms) {
    enum { Unattended, InteractiveNo, InteractiveYes };
    MakePair(kWorking, "table Invoices\n field ID long\n", "OTHER.MDB", "SMP_OTHER.MDB");
    Settings().IsBackup = true;
    Settings().IsAuto = GetParam() == Unattended;
    if (GetParam() == Unattended) ui_.Answer(ui::kOK);
    if (GetParam() == InteractiveNo) ui_.Answer(ui::kNo);
    if (GetParam() == InteractiveYes) ui_.Answer(ui::kYes);
    const std::string before = ReadBytes(work_);

    const bool result = Run();
    Settings().IsAuto = false;

    ASSERT_GE(ui_.Messages.size(), 1u);
    const ui::MessageBoxRequest& m = ui_.Messages[0];
    EXPECT_EQ(m.Text.rfind("Образец " + template_ +
                               " не содержит ни одной таблицы рабочей базы "
                               "данных " +
                               work_ + ".",
                           0),
              0u)
        << m.Text;
    if (GetParam() == InteractiveYes) {
        EXPECT_TRUE(result);
        db::Database db = db::DBEngine::OpenDatabase(work_, true, true);
        EXPECT_TRUE(db::TableExists("Invoices", db));
        EXPECT_FALSE(db::TableExists("Customers", db));
        return;
    }
    EXPECT_FALSE(result);
    EXPECT_EQ(ui_.Messages.size(), 1u);
    if (GetParam() == Unattended) {
        EXPECT_EQ(m.ButtonSet, ui::Buttons::OK);
    } else {
        EXPECT_EQ(m.ButtonSet, ui::Buttons::YesNo);
        EXPECT_EQ(m.DefaultButton, 2);
    }
    EXPECT_EQ(ReadBytes(work_), before);
    EXPECT_FALSE(Exists(backup_)) << backup_;
    ExpectClosed();
}
INSTANTIATE_TEST_SUITE_P(Answers, WrongTemplateTest, ::testing::Values(0, 1, 2));

// A working database without user tables has nothing to lose: no question.
TEST_F(UpdateRunTest, EmptyWorkingDatabaseTakesAnyTemplateWithoutAQuestion) {
    MakePair("", "table Invoices\n field ID long\n", "EMPTY.MDB", "SMP_OTHER.MDB");
    EXPECT_TRUE(Run());
    EXPECT_TRUE(ui_.Messages.empty());
}

class FailedCompactionTest : public UpdateRunTest {
  protected:
    // From `at` on (progress) the compaction's temporary name is taken by a
    // folder, and its error box is answered Abort.
    void FailCompactionFrom(double at) {
        Settings().IsRepair = true;
        bool placed = false;
        ui_.OnDoEvents = [&] {
            if (!placed && ui::Progress().CurrentProgress >= at) {
                std::filesystem::create_directories(dir_.Path() / "~COMPACT.MDB" / "in the way");
                placed = true;
            }
        };
        ui_.Answer(ui::kAbort);
        EXPECT_FALSE(Run());
        EXPECT_TRUE(placed);
        ASSERT_EQ(ui_.Messages.size(), 1u);
        EXPECT_EQ(ui_.Messages[0].ButtonSet, ui::Buttons::AbortRetryIgnore);
        ExpectClosed();
    }
};

// The outcome follows the answer at the compaction between the stages as at
// the final one: Abort ends the run as failed.
TEST_F(FailedCompactionTest, AbortBetweenTheStagesEndsTheRunThere) {
    FailCompactionFrom(15);
    db::Database db = db::DBEngine::OpenDatabase(work_, true, true);
    EXPECT_FALSE(db::TableExists("Leftover", db));  // stage 1 stays done
    EXPECT_FALSE(db::TableExists("Added", db));
}

TEST_F(FailedCompactionTest, AbortAtTheFinalCompactionMakesTheRunFail) {
    FailCompactionFrom(94.9);
    ExpectUpdated();  // the structure was updated all the same
}

// Overwrites the first page of a table in the file itself, the way a failing
// disk would. The page is looked up in a copy, since the run holds the file.
void DamageTablePage(const std::string& file, const std::string& table) {
    const std::string probe = file + ".probe";
    std::filesystem::copy_file(file, probe, std::filesystem::copy_options::overwrite_existing);
    std::vector<std::string> root;
    {
        db::Database db = db::DBEngine::OpenDatabase(probe, true, true);
        root = test::QueryRows(db,
                               "SELECT rootpage FROM sqlite_master WHERE type='table' AND "
                               "name='" +
                                   table + "'");
    }
    std::filesystem::remove(probe);
    ASSERT_EQ(root.size(), 1u);
    std::string bytes = ReadBytes(file);
    const size_t pageSize =
        (static_cast<unsigned char>(bytes[16]) << 8) | static_cast<unsigned char>(bytes[17]);
    const size_t at = (std::stoul(root[0]) - 1) * (pageSize == 1 ? 65536 : pageSize);
    ASSERT_LT(at + 64, bytes.size());
    for (size_t i = 0; i < 64; ++i) bytes[at + i] = static_cast<char>(0xFF);
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(at));
    out.write(bytes.data() + at, 64);
}

// With an older backup beside the file, the new copy is decided by the first
// compaction's check of the same bytes: a damaged file keeps the older backup
// (told before the compaction's own question), one damaged only after the copy
// (its bytes no longer those copied) has its sound copy put in place, and a
// compaction refused before any check still decides the backup first.
TEST_F(UpdateRunTest, TheNewBackupIsDecidedByTheFirstCompactionsCheck) {
    struct Case {
        const char* Name;
        bool DamagedBefore;      // a page of the records lost before the run
        bool DamagedAfter;       // ... after the copy, before the compaction
        bool CompactionStopped;  // its temporary name taken: Abort at its box
        bool Placed;
    };
    const Case cases[] = {
        {"sound", false, false, false, true},
        {"damaged", true, false, false, false},
        {"damaged after the copy", false, true, false, true},
        {"compaction stopped", false, false, true, true},
    };
    const std::string older = dir_.File("older.mdb");
    test::BuildDatabase(older, std::string(kWorking) + "  row 7\n");
    const std::string pristine = dir_.File("pristine.mdb");
    std::filesystem::copy_file(work_, pristine);
    for (const Case& c : cases) {
        std::filesystem::copy_file(pristine, work_,
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(older, dir_.File("KRX.MD~"),
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove_all(dir_.Path() / "~COMPACT.MDB");
        std::filesystem::remove(dir_.File(".KRX.MD~.unfinished"));
        if (c.DamagedBefore) DamageTablePage(work_, "Customers");
        if (c.CompactionStopped)
            std::filesystem::create_directories(dir_.Path() / "~COMPACT.MDB" / "in the way");
        const std::string original = ReadBytes(work_);
        Settings().IsBackup = true;
        Settings().IsRepair = true;
        Settings().IsComplete = true;
        Settings().CompactedStamp.clear();  // a run of its own each
        backup_.clear();
        ui::ResetProgress();
        test::HookedUi ui;
        bool damagedAfter = false;
        ui.OnDoEvents = [&] {
            const double at = ui::Progress().CurrentProgress;
            if (!c.DamagedAfter || damagedAfter || at < 5 || at >= 15) return;
            DamageTablePage(work_, "Customers");
            // As any commit: the change counter moves.
            std::fstream file(work_, std::ios::in | std::ios::out | std::ios::binary);
            file.seekg(27);
            const char counter = static_cast<char>(file.get() + 1);
            file.seekp(27);
            file.put(counter);
            damagedAfter = true;
        };
        ui.Answer(c.DamagedBefore ? ui::kOK : ui::kAbort).Answer(ui::kNo);

        const bool sound = !c.DamagedBefore && !c.DamagedAfter && !c.CompactionStopped;
        EXPECT_EQ(Run(), sound) << c.Name;
        EXPECT_EQ(damagedAfter, c.DamagedAfter) << c.Name;
        const std::string backup = dir_.File("KRX.MD~");
        EXPECT_EQ(backup_, c.Placed ? backup : "") << c.Name;
        EXPECT_TRUE(ReadBytes(backup) == (c.Placed ? original : ReadBytes(older))) << c.Name;
        // Only the older backup kept makes the run incomplete by itself.
        EXPECT_EQ(Settings().IsComplete, !c.DamagedBefore) << c.Name;
        std::vector<std::string> texts = ui.MessageTexts();
        if (c.DamagedBefore) {
            ASSERT_EQ(texts.size(), 2u) << c.Name;
            EXPECT_EQ(texts[0], "Резервная копия не обновлена: база данных " + work_ +
                                    " повреждена или не является базой данных.\n\nПрежняя "
                                    "резервная копия " +
                                    backup + " оставлена без изменений.");
        } else {
            EXPECT_EQ(texts.size(), sound ? 0u : 1u) << c.Name;
        }
        if (!sound && !texts.empty()) {
            // The compaction's own question or box comes last.
            EXPECT_EQ(texts.back().find("Резервная копия"), std::string::npos) << c.Name;
        }
        // Nothing of the copy is left beside the backup.
        for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
            EXPECT_EQ(entry.path().filename().string().find(".copy-"), std::string::npos) << c.Name;
        ExpectClosed();
    }
}

// A pair whose stage 2 appends a relation over Orders; once the tables of
// stage 2 are done, the page of Orders goes bad, so that relation cannot read it.
class DamagedRunTest : public UpdateRunTest {
  protected:
    void SetUp() override {
        UpdateRunTest::SetUp();
        std::filesystem::remove(work_);
        std::filesystem::remove(template_);
        const std::string orders =
            "table Orders\n field OrderID long\n field CustomerID long\n"
            "  index PrimaryKey primary unique required on OrderID\n";
        test::BuildDatabase(work_, std::string(kWorking) + orders + "  row 10 1\n  row 11 2\n");
        test::BuildDatabase(template_, std::string(kTemplate) + orders +
                                           "relation CustomersOrders Customers Orders on "
                                           "ID=CustomerID\n");
        ui_.OnDoEvents = [this] {
            if (!damaged_ && ui::Progress().CurrentProgress >= 81.6) {
                DamageTablePage(work_, "Orders");
                damaged_ = true;
            }
        };
    }
    bool damaged_ = false;
};

TEST_F(DamagedRunTest, RepairedAndStartedAgainWithoutBackupAndRepair) {
    Settings().IsBackup = true;
    Settings().IsRepair = true;
    ui_.Answer(ui::kYes).Answer(ui::kYes).Answer(ui::kYes);

    EXPECT_TRUE(Run());
    EXPECT_TRUE(damaged_);
    // The repair could not read the damaged page's records: the user was
    // told and agreed, and the run is not complete.
    EXPECT_FALSE(Settings().IsComplete);
    ASSERT_EQ(ui_.Messages.size(), 3u);
    const ui::MessageBoxRequest& first = ui_.Messages[0];
    const std::string head = "Обновление прервано:\n\n";
    const std::string tail = "\n\nВероятно, повреждена рабочая база данных " + work_ +
                             ".\nВосстановить базу данных сейчас?";
    EXPECT_EQ(first.Text.rfind(head, 0), 0u) << first.Text;
    ASSERT_GT(first.Text.size(), head.size() + tail.size());
    EXPECT_EQ(first.Text.substr(first.Text.size() - tail.size()), tail);
    EXPECT_EQ(first.ButtonSet, ui::Buttons::YesNo);
    EXPECT_EQ(first.IconKind, ui::Icon::Exclamation);
    EXPECT_EQ(ui_.Messages[1].Text.rfind("При восстановлении базы данных " + work_ +
                                             " не удалось прочитать записи таблиц:\n\nOrders: ",
                                         0),
              0u)
        << ui_.Messages[1].Text;
    EXPECT_TRUE(Exists(dir_.File("KRX_DAMAGED.MDB")));
    EXPECT_EQ(ui_.Messages[2].Text, "База данных восстановлена.\nПовторить обновление?");
    EXPECT_EQ(ui_.Messages[2].IconKind, ui::Icon::Information);

    // One backup, from the first attempt; the restart ran without backup and
    // without the repairs, and the summary still has the backup's name.
    EXPECT_EQ(std::count(ui_.Details.begin(), ui_.Details.end(), "Создается резервная копия базы"),
              1);
    EXPECT_EQ(
        std::count(ui_.Details.begin(), ui_.Details.end(), "Восстанавливается и сжимается база"),
        2);  // before and between the stages of the first attempt
    EXPECT_FALSE(Settings().IsBackup);
    EXPECT_FALSE(Settings().IsRepair);
    EXPECT_EQ(backup_, dir_.File("KRX.MD~"));
    EXPECT_TRUE(Exists(backup_));
    EXPECT_NE(std::find(ui_.Icons.begin(), ui_.Icons.end(), 107), ui_.Icons.end());
    EXPECT_NE(std::find(ui_.Progress.begin(), ui_.Progress.end(), 0.0), ui_.Progress.end());
    EXPECT_DOUBLE_EQ(ui_.Progress.back(), 100);

    ExpectClosed();
    db::Database db = db::DBEngine::OpenDatabase(work_, true, true);
    EXPECT_TRUE(db::RelationExists("CustomersOrders", db));
    EXPECT_TRUE(db::TableExists("Added", db));
}

TEST_F(DamagedRunTest, DeclinedRepairOrRestartEndsTheRunAsFailed) {
    const std::vector<std::vector<ui::Answer>> answers = {{ui::kNo}, {ui::kYes, ui::kNo}};
    for (const auto& script : answers) {
        damaged_ = false;
        test::HookedUi ui;
        ui.OnDoEvents = ui_.OnDoEvents;
        for (ui::Answer a : script) ui.Answer(a);
        EXPECT_FALSE(Run());
        EXPECT_TRUE(damaged_);
        EXPECT_EQ(ui.Messages.size(), script.size());
        ExpectClosed();
    }
}

// Damage that comes back after the restart: the repair is offered again, the
// run is not started a second time, and it ends incomplete.
TEST_F(DamagedRunTest, DamageAfterTheRestartEndsTheRunWithoutAnotherRestart) {
    bool armed = true;  // each attempt damages the file once
    ui_.OnDoEvents = [&] {
        const double at = ui::Progress().CurrentProgress;
        if (at < 10) armed = true;
        if (armed && at >= 81.6) {
            DamageTablePage(work_, "Orders");
            armed = false;
            damaged_ = true;
        }
    };
    // Yes to each repair and to its copy with the damaged page's records
    // missing, and to the one restart.
    for (int i = 0; i < 5; ++i) ui_.Answer(ui::kYes);
    EXPECT_FALSE(Run());
    const std::vector<std::string> texts = ui_.MessageTexts();
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[1].rfind("При восстановлении базы данных ", 0), 0u) << texts[1];
    EXPECT_EQ(texts[2], "База данных восстановлена.\nПовторить обновление?");
    EXPECT_EQ(texts[3].rfind("Обновление прервано:", 0), 0u) << texts[3];
    EXPECT_EQ(texts[4].rfind("При восстановлении базы данных ", 0), 0u) << texts[4];
    EXPECT_FALSE(Settings().IsComplete);
    ExpectClosed();
}

}  // namespace
}  // namespace su::run
