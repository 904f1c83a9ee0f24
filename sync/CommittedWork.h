#pragma once
// A transaction of the engine that is committed when it ends, also when an
// error leaves it: what the steps before the error did stays, as their own
// commits kept it, and the error is reported after that commit. Work of
// several steps then costs one durable commit; a run killed meanwhile
// leaves none of it (and the run's journal, which writes what is done inside
// a transaction at its commit, names none of it). Before every message box
// (whose answer may end the program at once) what was done is committed, and
// the work goes on in a new transaction.

#include <cstdint>
#include <string>

#include "db/Engine.h"
#include "util/Journal.h"

namespace su::sync {

class CommittedWork {
  public:
    CommittedWork();
    ~CommittedWork();
    CommittedWork(const CommittedWork&) = delete;
    CommittedWork& operator=(const CommittedWork&) = delete;
    void Commit();
    // Commits what was done so far and goes on in a new transaction.
    void CommitAndGoOn();
    // Commits what was done so far; until Resume the steps commit on their
    // own (a repair attaches the rejected-records file, which SQLite refuses
    // inside a transaction).
    void Pause();
    void Resume();

  private:
    // The run's journal as the work's steps see it: everything passes on,
    // and a question first commits the work.
    class WorkJournal final : public RunJournal {
      public:
        WorkJournal(CommittedWork& work, RunJournal* next) : work_(work), next_(next) {}
        void Line(const std::string& text) override;
        void Repair(const std::string& table, int64_t count, const std::string& reason,
                    bool kept) override;
        void Message(const std::string& text, const std::string& answer, bool isError) override;
        std::string RejectsFile() const override;
        std::string RunTime() const override;
        void ProgramEnds(int exitStatus) override;
        void DatabaseHeld() override;
        void TransactionBegins(int level) override;
        void TransactionEnds(int level, bool committed) override;
        std::string Shown(const std::string& text) const override;
        void BeforeQuestion() override;

      private:
        CommittedWork& work_;
        RunJournal* next_;
    };

    void Begin();
    void BeforeQuestion();

    RunJournal* previous_;
    int level_ = 0;  // the engine's transaction level of this work
    WorkJournal journal_;
    db::DBEngine::Transaction transaction_;
};

// A work paused while it lives (none: nothing to pause).
class PausedWork {
  public:
    explicit PausedWork(CommittedWork* work) : work_(work) {
        if (work_) work_->Pause();
    }
    ~PausedWork() {
        if (!work_) return;
        try {
            work_->Resume();
        } catch (...) {  // NOLINT(bugprone-empty-catch): the steps then commit on their own
        }
    }
    PausedWork(const PausedWork&) = delete;
    PausedWork& operator=(const PausedWork&) = delete;

  private:
    CommittedWork* work_;
};

}  // namespace su::sync
