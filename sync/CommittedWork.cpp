#include "sync/CommittedWork.h"

#include "util/RunSettings.h"

namespace su::sync {

CommittedWork::CommittedWork()
    : previous_(Settings().Journal), journal_(*this, Settings().Journal) {
    Begin();
    Settings().Journal = &journal_;
}

CommittedWork::~CommittedWork() {
    if (transaction_.Active()) {
        try {
            transaction_.Commit();
        } catch (...) {  // NOLINT(bugprone-empty-catch): the error that leaves is reported
        }
    }
    Settings().Journal = previous_;
}

void CommittedWork::Commit() {
    if (transaction_.Active()) transaction_.Commit();
}

void CommittedWork::CommitAndGoOn() {
    transaction_.Commit();
    Begin();
}

void CommittedWork::Begin() {
    transaction_.Begin();
    level_ = db::DBEngine::TransactionLevel();
}

void CommittedWork::Pause() {
    if (transaction_.Active()) transaction_.Commit();
}

void CommittedWork::Resume() {
    if (!transaction_.Active()) Begin();
}

void CommittedWork::BeforeQuestion() {
    // A transaction of the engine's inside this one (a field's work with the
    // user's triggers set aside, a loop of record changes) is not cut: the
    // question then comes inside it, as it would without this work.
    const bool commit = transaction_.Active() && db::DBEngine::TransactionLevel() == level_;
    if (commit) transaction_.Commit();
    // An outer work commits too: only then is anything durable.
    if (previous_) previous_->BeforeQuestion();
    if (commit) Begin();
}

void CommittedWork::WorkJournal::Line(const std::string& text) {
    if (next_) next_->Line(text);
}

void CommittedWork::WorkJournal::Repair(const std::string& table, int64_t count,
                                        const std::string& reason, bool kept) {
    if (next_) next_->Repair(table, count, reason, kept);
}

void CommittedWork::WorkJournal::Message(const std::string& text, const std::string& answer,
                                         bool isError) {
    if (next_) next_->Message(text, answer, isError);
}

std::string CommittedWork::WorkJournal::RejectsFile() const {
    return next_ ? next_->RejectsFile() : std::string();
}

std::string CommittedWork::WorkJournal::RunTime() const {
    return next_ ? next_->RunTime() : std::string();
}

void CommittedWork::WorkJournal::ProgramEnds(int exitStatus) {
    if (next_) next_->ProgramEnds(exitStatus);
}

void CommittedWork::WorkJournal::DatabaseHeld() {
    if (next_) next_->DatabaseHeld();
}

void CommittedWork::WorkJournal::TransactionBegins(int level) {
    if (next_) next_->TransactionBegins(level);
}

void CommittedWork::WorkJournal::TransactionEnds(int level, bool committed) {
    if (next_) next_->TransactionEnds(level, committed);
}

std::string CommittedWork::WorkJournal::Shown(const std::string& text) const {
    return next_ ? next_->Shown(text) : text;
}

void CommittedWork::WorkJournal::BeforeQuestion() {
    work_.BeforeQuestion();
}

}  // namespace su::sync
