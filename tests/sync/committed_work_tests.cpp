// Several steps in one commit: every message box comes after a commit of
// what was done (its answer may end the program at once), but never in the
// middle of a transaction of the engine's own; the journal sees everything.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/ObjectHelpers.h"
#include "sync/CommittedWork.h"
#include "sync/TableDefOperations.h"
#include "tests/support/Fixture.h"
#include "ui/MessageShowing.h"
#include "ui/ScriptedUi.h"
#include "util/Journal.h"
#include "util/RunSettings.h"

namespace su::sync {
namespace {

using test::DatabasePair;
using test::TableRows;
using Rows = std::vector<std::string>;

// The journal's entries in the order they reach it.
class RecordingJournal : public RunJournal {
  public:
    RecordingJournal() : previous_(Settings().Journal) { Settings().Journal = this; }
    ~RecordingJournal() override { Settings().Journal = previous_; }
    RecordingJournal(const RecordingJournal&) = delete;
    RecordingJournal& operator=(const RecordingJournal&) = delete;

    void Line(const std::string& text) override { Entries.push_back(text); }
    void Repair(const std::string& table, int64_t count, const std::string&, bool) override {
        Entries.push_back("repair " + table + " " + std::to_string(count));
    }
    void Message(const std::string& text, const std::string&, bool) override {
        Entries.push_back("box " + text);
    }
    std::string RejectsFile() const override { return {}; }
    std::string RunTime() const override { return {}; }
    void ProgramEnds(int) override { Entries.push_back("end"); }

    std::vector<std::string> Entries;

  private:
    RunJournal* previous_;
};

// At each message box, the records of table A as the file holds them then:
// what a program ended at the box leaves.
class FileAtBoxUi : public ui::ScriptedUi {
  public:
    ui::Answer MessageBox(const ui::MessageBoxRequest& request) override {
        if (!File.empty()) {
            const std::string copy = File + ".atbox";
            std::filesystem::copy_file(File, copy,
                                       std::filesystem::copy_options::overwrite_existing);
            db::Database d = db::DBEngine::OpenDatabase(copy, false, true);
            Seen.push_back(test::TableRows(d, Table, "*", ""));
            d.Close();
        }
        return ScriptedUi::MessageBox(request);
    }
    std::string File;
    std::string Table = "A";
    std::vector<Rows> Seen;
};

class CommittedWorkTest : public ::testing::Test {
  protected:
    void SetUp() override { ui::ResetProgress(); }
    FileAtBoxUi ui_;
    RecordingJournal journal_;
};

TEST_F(CommittedWorkTest, ABoxComesAfterACommitExceptInsideAnEngineTransaction) {
    DatabasePair p("table A\n field X long\n", "table A\n field X long\n");
    ui_.File = p.WorkName;
    {
        CommittedWork work;
        db::Database(p.Working).Execute("INSERT INTO A (X) VALUES (1)");
        journal::Line("one");
        journal::Repair("A", 2, "why", false);
        ui_.Answer(ui::kOK);
        ui::ShowMessage("first", ui::Buttons::OK, ui::Icon::Information);
        // Inside a transaction of the engine's own the box waits its turn.
        {
            db::DBEngine::Transaction inner;
            inner.Begin();
            db::Database(p.Working).Execute("INSERT INTO A (X) VALUES (2)");
            journal::Line("two");
            ui_.Answer(ui::kOK);
            ui::ShowMessage("second", ui::Buttons::OK, ui::Icon::Information);
            inner.Commit();
        }
        journal::Line("three");
        work.Commit();
        journal::Line("after");
    }
    EXPECT_EQ(ui_.Seen, (std::vector<Rows>{{"1"}, {"1"}}));
    EXPECT_EQ(journal_.Entries, (std::vector<std::string>{"one", "repair A 2", "box first", "two",
                                                          "box second", "three", "after"}));
    EXPECT_EQ(db::DBEngine::TransactionLevel(), 0);
    p.Reopen();
    EXPECT_EQ(TableRows(p.Working, "A", "X", "X"), (Rows{"1", "2"}));
}

// Work nested in another: a box commits both, and the lines come in order.
TEST_F(CommittedWorkTest, ABoxInsideNestedWorkCommitsBoth) {
    DatabasePair p("table A\n field X long\n", "table A\n field X long\n");
    ui_.File = p.WorkName;
    {
        CommittedWork outer;
        db::Database(p.Working).Execute("INSERT INTO A (X) VALUES (1)");
        journal::Line("outer");
        {
            CommittedWork inner;
            db::Database(p.Working).Execute("INSERT INTO A (X) VALUES (2)");
            journal::Line("inner");
            ui_.Answer(ui::kOK);
            ui::ShowMessage("box", ui::Buttons::OK, ui::Icon::Information);
            EXPECT_EQ(db::DBEngine::TransactionLevel(), 2);
        }
        EXPECT_EQ(db::DBEngine::TransactionLevel(), 1);
    }
    EXPECT_EQ(ui_.Seen, (std::vector<Rows>{{"1", "2"}}));
    EXPECT_EQ(journal_.Entries, (std::vector<std::string>{"outer", "inner", "box box"}));
}

// Stage 1 is one commit, but an abort keeps what went before its question,
// and the journal names exactly that.
TEST_F(CommittedWorkTest, AbortInTheOldTablesKeepsTheTablesDeletedBeforeIt) {
    DatabasePair p(
        "table Keep\n field X long\ntable OldA\n field X long\ntable OldB\n field X long\n",
        "table Keep\n field X long\n");
    ui_.File = p.WorkName;
    ui_.Table = "Keep";
    // Last first: OldB goes, then the question comes while OldA is visited.
    ui_.OnDoEvents = [&] {
        if (!ui_.Details.empty() && ui_.Details.back() == "OldA") ui_.SetIsAbort(true);
    };
    ui_.Answer(ui::kYes);  // "Прервать обновление?"
    try {
        RemoveOldStructure(p.Working, p.Template);
        FAIL() << "the abort did not stop the stage";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.Number(), kAbort);
    }
    ui_.OnDoEvents = nullptr;
    EXPECT_EQ(ui_.Seen.size(), 1U);
    EXPECT_EQ(journal_.Entries,
              (std::vector<std::string>{"Таблица удалена: OldB", "Таблица удалена: OldA",
                                        std::string("box ") + ui::kAbortQuestion}));
    p.Reopen();
    EXPECT_TRUE(db::TableExists("Keep", p.Working));
    EXPECT_FALSE(db::TableExists("OldA", p.Working));
    EXPECT_FALSE(db::TableExists("OldB", p.Working));
}

}  // namespace
}  // namespace su::sync
