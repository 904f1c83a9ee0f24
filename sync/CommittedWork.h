#pragma once
// A transaction of the engine that is committed when it ends, also when an
// error leaves it: what the steps before the error did stays, as their own
// commits kept it, and the error is reported after that commit. Work of
// several steps then costs one durable commit; a run killed meanwhile
// leaves none of it.

#include "db/Engine.h"

namespace su::sync {

class CommittedWork {
  public:
    CommittedWork() { transaction_.Begin(); }
    ~CommittedWork() {
        if (!transaction_.Active()) return;
        try {
            transaction_.Commit();
        } catch (...) {  // NOLINT(bugprone-empty-catch): the error that leaves is reported
        }
    }
    CommittedWork(const CommittedWork&) = delete;
    CommittedWork& operator=(const CommittedWork&) = delete;
    void Commit() { transaction_.Commit(); }
    // Commits what was done so far and goes on in a new transaction: before
    // a message, whose answer may end the program at once.
    void CommitAndGoOn() {
        transaction_.Commit();
        transaction_.Begin();
    }

  private:
    db::DBEngine::Transaction transaction_;
};

}  // namespace su::sync
