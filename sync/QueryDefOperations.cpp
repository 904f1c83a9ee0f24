#include "sync/QueryDefOperations.h"

#include <algorithm>

#include "db/ObjectHelpers.h"
#include "sync/CommittedWork.h"
#include "ui/ErrorHandle.h"
#include "ui/MessageShowing.h"
#include "util/Journal.h"
#include "util/RunSettings.h"
#include "util/Text.h"

namespace su::sync {
namespace {

constexpr int32_t kQueriesIcon = 105;

// 3012 is answered by deleting the working queries of that name and creating
// again once per query: a second 3012 means the name belongs to something that
// is not a query (a table, say), which no retry can change.
constexpr int kObjectExistsRetries = 1;

bool IsSyntaxError(int32_t number) {
    return number >= kSyntaxFirst && number <= kSyntaxLast;
}

}  // namespace

int16_t SyncQueryDefs(const db::Database& working, const db::Database& templateDb) {
    int16_t count = 0;
    std::string name;
    std::string sql;
    bool native = false;  // SQLite's own text, as another SQLite program made the view
    int retries = 0;

    // The stage's changes are one transaction, committed before every
    // message (see CommittedWork).
    CommittedWork work;
    StepRunner run([&](const EngineError& e) {
        work.CommitAndGoOn();
        if (IsSyntaxError(e.Number())) {
            ui::ShowMessage("Запрос '" + name +
                                "' в базе-образце содержит синтаксическую ошибку и не может быть "
                                "скопирован в рабочую базу",
                            ui::Buttons::OK, ui::Icon::Exclamation);
            Settings().IsComplete = false;
            return Resume::Next;
        }
        if (e.Number() == kObjectExists && retries < kObjectExistsRetries) {
            ++retries;
            DeleteQueryDefByName(working, name);
            return Resume::Retry;
        }
        ui::ShowError(e, "");
        // A query that could not be created leaves the working database short of it.
        if (e.Number() == kObjectExists) Settings().IsComplete = false;
        return Resume::Next;
    });

    const int16_t total = templateDb.QueryDefs().Count();
    ui::SetStageIcon(kQueriesIcon);
    ui::SetTitle("Обновляются запросы в базе данных");
    ui::SetDetail("");
    ui::BeginProgressRange(total);
    // A failed step ends the work on this query; the loop goes on at its
    // progress step.
    auto syncQuery = [&](int position) {
        bool same = false;
        bool replacing = false;
        if (!run.Step([&] {
                const db::QueryDef templateQuery = templateDb.QueryDefs()[position];
                name = templateQuery.Name();
                sql = templateQuery.SQL();
                native = templateQuery.Native();
            }))
            return;
        if (!run.Step([&] {
                if (!db::QueryDefExists(name, working)) return;
                // Exact: letter case, blanks and line breaks all count, and
                // the same text read as Jet SQL means something else.
                const db::QueryDef workingQuery = working.QueryDefs()[name];
                if (workingQuery.SQL() == sql && workingQuery.Native() == native) {
                    same = true;
                    return;
                }
                working.QueryDefs().Delete(name);
                replacing = true;
            }))
            return;
        if (same) return;
        run.Step([&] {
            db::Database target = working;  // a handle to the same database
            target.CreateQueryDef(name, sql, native);
            journal::Line((replacing ? "Запрос заменен: " : "Запрос добавлен: ") + name);
            ++count;
        });
    };
    for (int i = 0; i < total; ++i) {
        retries = 0;
        name.clear();
        syncQuery(i);
        run.Step([&] {
            ui::SetDetail(name);
            ui::StepProgress();
            ui::CheckAbort();
        });
    }
    work.Commit();
    // A template query that runs in the template but makes no view here does
    // not run in the working file: say so, the update is not complete.
    std::vector<std::string> templateViews, workingViews;
    if (total > 0 && run.Step([&] {
            templateViews = db::ViewNames(templateDb);
            workingViews = db::ViewNames(working);
        })) {
        for (const std::string& view : templateViews) {
            if (std::find(workingViews.begin(), workingViews.end(), view) != workingViews.end())
                continue;
            run.Step([&] {
                if (!db::QueryDefExists(view, working)) return;
                const db::ViewRefused refused = db::WhyNoView(working, view);
                if (refused.Reason.empty()) return;
                journal::Line("Запрос не выполняется: " + view + ": " + refused.Reason);
                Settings().IsComplete = false;
            });
        }
    }
    ui::SetDetail("");
    ui::EndProgressRange();
    return count;
}

void DeleteQueryDefByName(const db::Database& working, const std::string& name) {
    const std::string wanted = UpperCase(name);
    const db::QueryDefs queries = working.QueryDefs();
    // Last first, so a deletion does not move the queries still to visit.
    for (int i = queries.Count() - 1; i >= 0; --i) {
        const std::string own = queries[i].Name();
        if (UpperCase(own) == wanted) {
            queries.Delete(own);
            journal::Line("Запрос удален: " + own);
        }
    }
}

void ReportLostViews(const db::Database& working, const std::vector<std::string>& before) {
    if (before.empty()) return;
    const std::vector<std::string> now = db::ViewNames(working);
    for (const std::string& name : before) {
        if (std::find(now.begin(), now.end(), name) != now.end()) continue;
        // Moved aside for a new table of its name: it is a view under its new name.
        if (!db::QueryDefExists(name, working)) continue;
        const db::ViewRefused refused = db::WhyNoView(working, name);
        const std::string why = refused.Reason.empty() ? std::string() : ": " + refused.Reason;
        if (!refused.FilesOwn) {
            // A query definition of the engine's stays one, as in Jet, and
            // fails when it is run; only its mirror for SQLite programs went.
            journal::Line("Запрос не выполняется: " + name + why);
            continue;
        }
        ui::ShowMessage("Представление " + name +
                            " удалено из файла базы: оно ссылается на то, чего в базе больше нет" +
                            (refused.Reason.empty() ? std::string() : " (" + refused.Reason + ")") +
                            ". Его прежний текст сохранен как запрос базы; создайте "
                            "представление заново по новой структуре.",
                        ui::Buttons::OK, ui::Icon::Exclamation);
        journal::Line("Представление удалено: " + name + why + "; текст сохранен как запрос");
        Settings().IsComplete = false;
    }
}

}  // namespace su::sync
