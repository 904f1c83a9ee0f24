/*
 * Passes events of the run to the journal held in the run settings, and does nothing when none is
 * set, so callers need no check of their own. The pointer is fetched anew on each call, so a
 * journal set or cleared during the run takes effect at the next one. FieldType stands apart and
 * needs no journal.
 */
#include "util/Journal.h"

#include <iterator>

#include "util/RunSettings.h"

namespace su::journal {

void Line(const std::string& text) {
    if (RunJournal* j = Settings().Journal) j->Line(text);
}

void Repair(const std::string& table, int64_t count, const std::string& reason, bool kept) {
    if (RunJournal* j = Settings().Journal) j->Repair(table, count, reason, kept);
}

void Message(const std::string& text, const std::string& answer, bool isError) {
    if (RunJournal* j = Settings().Journal) j->Message(text, answer, isError);
}

std::string RejectsFile() {
    const RunJournal* j = Settings().Journal;
    // An empty string tells the caller that there is no journal.
    return j ? j->RejectsFile() : std::string();
}

std::string RunTime() {
    const RunJournal* j = Settings().Journal;
    return j ? j->RunTime() : std::string();
}

void ProgramEnds(int exitStatus) {
    if (RunJournal* j = Settings().Journal) j->ProgramEnds(exitStatus);
}

void DatabaseHeld() {
    if (RunJournal* j = Settings().Journal) j->DatabaseHeld();
}

void TransactionBegins(int level) {
    if (RunJournal* j = Settings().Journal) j->TransactionBegins(level);
}

void TransactionEnds(int level, bool committed) {
    if (RunJournal* j = Settings().Journal) j->TransactionEnds(level, committed);
}

void BeforeQuestion() {
    if (RunJournal* j = Settings().Journal) j->BeforeQuestion();
}

std::string Shown(const std::string& text) {
    const RunJournal* j = Settings().Journal;
    // Without a journal the text comes back unchanged, so the result can be used either way.
    return j ? j->Shown(text) : text;
}

std::string FieldType(int16_t type, int32_t size) {
    // The position is the type number, so the empty entries at 0, 13 and 14 must stay to keep GUID
    // at 15 and BigInt at 16.
    static const char* const kNames[] = {"",         "Boolean",    "Byte",   "Integer", "Long",
                                         "Currency", "Single",     "Double", "Date",    "Binary",
                                         "Text",     "LongBinary", "Memo",   "",        "",
                                         "GUID",     "BigInt"};
    // The range is tested before the name is read, so negative or too large numbers never index
    // the array.
    const bool known =
        type > 0 && type < static_cast<int16_t>(std::size(kNames)) && *kNames[type] != '\0';
    const std::string name = known ? kNames[type] : "тип " + std::to_string(type);
    // Only Binary (9) and Text (10) show their size: type 10 with size 50 gives "Text(50)", type 4
    // just "Long", and type 13 "тип 13".
    return type == 10 || type == 9 ? name + "(" + std::to_string(size) + ")" : name;
}

}  // namespace su::journal
