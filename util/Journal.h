#pragma once
// The update journal as the procedures see it: one call per change made, per
// repair and per message, handed to the journal of the run in progress
// (RunSettings::Journal). Without one (tests of single procedures) every call
// does nothing.

#include <cstdint>
#include <string>

namespace su {

class RunJournal {
  public:
    virtual ~RunJournal() = default;
    // One change made, as a line a person reads ("Таблица добавлена: X").
    virtual void Line(const std::string& text) = 0;
    // A repair: `count` records of `table` deleted for `reason`, kept in the
    // rejected-records file when `kept`.
    virtual void Repair(const std::string& table, int64_t count, const std::string& reason,
                        bool kept) = 0;
    // A message box shown and the caption of the button that answered it;
    // `isError` for the boxes that report a failure.
    virtual void Message(const std::string& text, const std::string& answer, bool isError) = 0;
    // Where repairs keep the records they delete; empty: nowhere.
    virtual std::string RejectsFile() const = 0;
    // The run's start time, "YYYY-MM-DD HH:MM:SS" (local time).
    virtual std::string RunTime() const = 0;
    // The program ends at once with this status (No to an error report):
    // the outcome line, then whatever the run wants done at its end.
    virtual void ProgramEnds(int exitStatus) = 0;
    // The run now holds the working database: no other run writes its
    // block at the same time from here on.
    virtual void DatabaseHeld() {}
    // The engine began a transaction at `level` (1 the outermost) or ended
    // it, committed or undone: what was journalled inside it happened only
    // if it was committed.
    virtual void TransactionBegins(int /*level*/) {}
    virtual void TransactionEnds(int /*level*/, bool /*committed*/) {}
    // A text with the names as the user gave them (the plan works on copies).
    virtual std::string Shown(const std::string& text) const { return text; }
    // A message box is about to be shown: its answer may end the program at
    // once, so work held back for one commit is committed first.
    virtual void BeforeQuestion() {}
};

namespace journal {

void Line(const std::string& text);
void Repair(const std::string& table, int64_t count, const std::string& reason, bool kept);
void Message(const std::string& text, const std::string& answer, bool isError);
std::string RejectsFile();
std::string RunTime();
void ProgramEnds(int exitStatus);
void DatabaseHeld();
void TransactionBegins(int level);
void TransactionEnds(int level, bool committed);
void BeforeQuestion();
std::string Shown(const std::string& text);
// A field's type and size as journal lines show them: "Text(50)", "Long".
std::string FieldType(int16_t type, int32_t size);

}  // namespace journal
}  // namespace su
