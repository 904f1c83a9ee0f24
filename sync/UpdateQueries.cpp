#include "sync/UpdateQueries.h"

#include <optional>

#include "sync/CommittedWork.h"
#include "ui/ErrorHandle.h"
#include "ui/MessageShowing.h"
#include "ui/UserInterface.h"
#include "util/Errors.h"
#include "util/Journal.h"
#include "util/Text.h"
#include "util/Utilities.h"

namespace su::sync {

namespace {

std::string TwoDigits(int number) {
    return (number < 10 ? "0" : "") + std::to_string(number);
}

// Both lists live in one section named after the working database.
std::string QueriesSection(const db::Database& working) {
    return "QUERIES " + UpperCase(GetBaseName(working.Name()));
}

// A file name inside "..." of an IN clause, its quotes doubled so that the
// name cannot end the literal early.
std::string QuotedFileName(const std::string& fileName) {
    std::string quoted = "\"";
    for (char c : fileName) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// The copy name may carry the brackets it needs in SQL; the collection knows
// the table by its bare name.
std::string BareTableName(const std::string& name) {
    std::string trimmed = Trim(name);
    if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']')
        return trimmed.substr(1, trimmed.size() - 2);
    return trimmed;
}

// A value longer than the INI reader's limit comes cut: the cut text is not
// the statement that was written, and could still run and change other
// records, so the entry is journalled and passed over.
void JournalCutEntry(const std::string& key) {
    journal::Line("Запрос TARVIS.INI не выполнен: " + key + ": запись длиннее " +
                  std::to_string(kIniValueLimit) + " знаков");
}

// Runs one statement of the INI file and journals what it did or why not;
// the error still goes on to the caller's handling.
void ExecuteJournalled(const db::Database& working, const std::string& key,
                       const std::string& statement) {
    db::Database target = working;  // a handle to the same database
    // A long statement answers Ctrl+C (or a stop signal) at once: it is
    // stopped, SQLite undoes its work, and the abort question comes. A No
    // runs it again from the start, which is running it once.
    for (;;) {
        bool stopped = false;
        try {
            db::StatementStop stop(target, [] { return ui::Ui().IsAbort(); });
            try {
                target.Execute(statement);
            } catch (const EngineError&) {
                stopped = stop.Stopped();
                if (!stopped) throw;
            }
        } catch (const EngineError& e) {
            journal::Line("Запрос TARVIS.INI не выполнен: " + key + ": " + e.Description());
            throw;
        }
        if (!stopped) break;
        try {
            ui::CheckAbort();
        } catch (const EngineError&) {
            journal::Line("Запрос TARVIS.INI не выполнен: " + key +
                          ": прерван по просьбе пользователя, его изменения отменены");
            throw;
        }
    }
    journal::Line("Запрос TARVIS.INI выполнен: " + key +
                  ", записей: " + std::to_string(working.RecordsAffected()));
}

}  // namespace

void RunAlarmQueries(const db::Database& working) {
    StepRunner run(IgnoreErrors);
    std::string iniName;
    std::string section;
    run.Step([&] {
        iniName = TarvisIniName();
        section = QueriesSection(working);
    });
    for (int number = 0; number <= 99; ++number) {
        const std::string key = "ALARM" + TwoDigits(number);
        std::string statement;
        bool cut = false;
        run.Step([&] { statement = ReadIniString(key, "", section, iniName, &cut); });
        if (statement.empty()) break;
        if (cut) {
            JournalCutEntry(key);
            continue;
        }
        run.Step([&] { ExecuteJournalled(working, key, statement); });
    }
    run.Step([] { db::DBEngine::Idle(1); });
}

void RunUpdateQueries(const db::Database& working, const db::Database& templateDb) {
    StepRunner run(IgnoreErrors);
    std::string iniName;
    std::string section;
    run.Step([&] {
        iniName = TarvisIniName();
        section = QueriesSection(working);
    });
    for (int number = 0; number <= 99; ++number) {
        const std::string key = "UPDATE" + TwoDigits(number);
        std::string value;
        bool cut = false;
        run.Step([&] { value = ReadIniString(key, "", section, iniName, &cut); });
        if (value.empty()) break;
        if (cut) {
            JournalCutEntry(key);
            continue;
        }
        UpdateQueryEntry entry;
        run.Step([&] { entry.SourceTable = Trim(GetDelimitedItem(value, 1, ";")); });
        run.Step([&] { entry.CopyTable = Trim(GetDelimitedItem(value, 2, ";")); });
        run.Step([&] { entry.Statement = Trim(GetDelimitedItem(value, 3, ";")); });
        run.Step([&] { entry.TemplateFile = templateDb.Name(); });
        if (entry.Statement.empty()) {
            // The list ends here; an entry whose separators swallowed its
            // statement (";;UPDATE ...") says so instead of passing unseen.
            journal::Line("Запрос TARVIS.INI не выполнен: UPDATE" + TwoDigits(number) +
                          ": в записи нет запроса (третьей части после двух \";\"); записи "
                          "UPDATE с этого номера не выполняются");
            break;
        }
        bool copied = false;
        run.Step([&] { copied = CopyTemplateTable(working, templateDb, entry); });
        // The statement and the copy's deletion are one commit (the copy
        // attaches the template, which SQLite refuses inside a transaction,
        // so it commits on its own before), unless the statement itself
        // attaches a file. A failure that undoes the transaction undoes no
        // more than the statement, which comes first in it.
        std::optional<CommittedWork> work;
        if (copied && !db::ExecuteAttachesFile(entry.Statement)) work.emplace();
        run.Step([&] {
            try {
                ExecuteJournalled(working, key, entry.Statement);
            } catch (const EngineError& e) {
                // A statement stopped by the user leaves no copy behind
                // (one inside the transaction is never stopped).
                if (e.Number() == kAbort && copied && !work) DeleteCopiedTable(working, entry);
                throw;
            }
        });
        if (copied) run.Step([&] { DeleteCopiedTable(working, entry); });
        if (work) run.Step([&] { work->Commit(); });
    }
    run.Step([] { db::DBEngine::Idle(1); });
}

bool CopyTemplateTable(const db::Database& working, const db::Database& templateDb,
                       const UpdateQueryEntry& entry) {
    if (Trim(entry.SourceTable).empty() || Trim(entry.TemplateFile).empty() ||
        Trim(entry.CopyTable).empty())
        return false;
    StepRunner run([](const EngineError& e) {
        ui::ShowError(e);
        return Resume::Leave;
    });
    run.Step([&] {
        db::Database(templateDb)
            .Execute("select * into " + entry.CopyTable + " in " + QuotedFileName(working.Name()) +
                     " from " + entry.SourceTable);
    });
    run.Step([&] { working.TableDefs().Refresh(); });
    return !run.Leaving();
}

bool DeleteCopiedTable(const db::Database& working, const UpdateQueryEntry& entry) {
    StepRunner run([](const EngineError& e) {
        ui::ShowError(e);
        return Resume::Leave;
    });
    run.Step([&] { working.TableDefs().Delete(BareTableName(entry.CopyTable)); });
    return !run.Leaving();
}

int32_t FindDelimitedItem(const std::string& text, int16_t item, const std::string& separator) {
    if (item <= 0) return -1;
    // An empty separator would match everywhere; the whole text is then one item.
    if (separator.empty()) return item == 1 ? 1 : static_cast<int32_t>(text.size()) + 1;
    // The recursive definition, unrolled: `offset` is what the outer calls add.
    size_t offset = 0;
    size_t rest = 0;  // where the text of the current call starts
    for (;;) {
        if (text.compare(rest, separator.size(), separator) == 0) {
            offset += separator.size();
            rest += separator.size();
            continue;
        }
        if (item == 1) return static_cast<int32_t>(offset + 1);
        const size_t found = text.find(separator, rest);
        if (found == std::string::npos)
            return static_cast<int32_t>(offset + (text.size() - rest) + 1);
        offset += found - rest + separator.size();
        rest = found + separator.size();
        --item;
    }
}

std::string GetDelimitedItem(const std::string& text, int16_t item, const std::string& separator) {
    std::string result;
    StepRunner run([](const EngineError& e) {
        ui::ShowError(e);
        return Resume::Next;
    });
    run.Step([&] {
        if (item <= 0) return;
        const int32_t position = FindDelimitedItem(text, item, separator);
        if (position < 1 || static_cast<size_t>(position) > text.size()) return;
        const size_t start = static_cast<size_t>(position) - 1;
        const size_t end = separator.empty() ? std::string::npos : text.find(separator, start);
        result = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    });
    return result;
}

}  // namespace su::sync
