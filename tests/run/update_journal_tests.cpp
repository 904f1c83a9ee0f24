// The journal against the engine's transactions, and two runs appending to
// one journal file.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "db/Engine.h"
#include "run/UpdateJournal.h"
#include "tests/run/RunTestSupport.h"
#include "util/Journal.h"

namespace su::run {
namespace {

using test::ReadBytes;
using Rows = std::vector<std::string>;

class JournalTest : public test::RunTest {
  protected:
    JournalTest() { MakePair("table T\n field ID long\n", "table T\n field ID long\n"); }

    // The block's lines after its six header lines.
    static Rows Changes(const UpdateJournal& journal) {
        return {journal.Block().begin() + 6, journal.Block().end()};
    }
};

// A change journalled inside a transaction happened only if the transaction
// was committed: its line waits for the outermost commit, and one undone
// (rolled back, or left open when the program ends) says so. A message was
// shown all the same.
TEST_F(JournalTest, LinesOfAnUndoneTransactionSaySo) {
    db::Database working = db::DBEngine::OpenDatabase(work_, true, false);
    UpdateJournal journal(UpdateJournal::Kind::Update, work_, template_);
    journal.DatabaseHeld();
    {
        db::DBEngine::Transaction outer;
        outer.Begin();
        journal::Line("Поле изменено: T.A Long -> Text(5), не перенесено значений: 0");
        journal::Repair("T", 2, "повторяющееся значение", true);
        journal::Message("Ошибка", "Да", true);
        // Not in the file before the commit: a kill now would leave no line
        // of a change SQLite then rolls back.
        EXPECT_EQ(ReadBytes(journal.FileName()).find("T.A"), std::string::npos);
        {
            db::DBEngine::Transaction inner;
            inner.Begin();
            journal::Line("Индекс добавлен: T.ByA");
            inner.Commit();
        }
        outer.Rollback();
    }
    {
        db::DBEngine::Transaction kept;
        kept.Begin();
        journal::Line("Поле изменено: T.B Long -> Double, не перенесено значений: 0");
        kept.Commit();
    }
    db::DBEngine::Transaction open;
    open.Begin();
    journal::Line("Поле изменено: T.C Long -> Byte, не перенесено значений: 0");
    journal.Finish("остановлено", 4);
    open.Rollback();

    const Rows changes = Changes(journal);
    ASSERT_GE(changes.size(), 6u);
    EXPECT_EQ(Rows(changes.begin(), changes.begin() + 6),
              (Rows{"Отменено: Поле изменено: T.A Long -> Text(5), не перенесено значений: 0",
                    "Отменено: Удалены записи: T, 2, повторяющееся значение; сохранены в " +
                        dir_.File("KRX.REJ"),
                    "Сообщение: Ошибка / Ответ: Да", "Отменено: Индекс добавлен: T.ByA",
                    "Поле изменено: T.B Long -> Double, не перенесено значений: 0",
                    "Отменено: Поле изменено: T.C Long -> Byte, не перенесено значений: 0"}));
    EXPECT_EQ(journal.DeletedCount(), 0);
    EXPECT_TRUE(journal.Repairs().empty());
    EXPECT_FALSE(journal.DropsData());
    const std::string file = ReadBytes(journal.FileName());
    EXPECT_NE(file.find("\nОтменено: Поле изменено: T.A"), std::string::npos) << file;
    EXPECT_NE(file.find("\nПоле изменено: T.B"), std::string::npos) << file;
    EXPECT_NE(file.find("\nОтменено: Поле изменено: T.C"), std::string::npos) << file;
    working.Close();
}

// A run refused at the lock writes its block in one append while the other
// run's block is open: the other run's later lines come under its header
// again, so no block holds another run's lines.
TEST_F(JournalTest, LinesAfterAnotherRunsBlockComeUnderTheHeaderAgain) {
    UpdateJournal first(UpdateJournal::Kind::Update, work_, template_);
    first.DatabaseHeld();
    first.Line("Резервная копия: " + dir_.File("KRX.MD~"));
    {
        UpdateJournal refused(UpdateJournal::Kind::Update, work_, template_);
        refused.Finish("обновить не удалось.", 2);
    }
    first.Line("Таблица удалена: Old");
    first.Finish("успешно обновлена.", 0);

    Rows lines;
    const std::string file = ReadBytes(first.FileName());
    for (size_t at = 0; at < file.size();) {
        const size_t end = file.find('\n', at);
        lines.push_back(file.substr(at, end - at));
        at = end + 1;
    }
    Rows starts;
    for (const std::string& line : lines)
        if (line.rfind("==== ", 0) == 0) starts.push_back(line.substr(25));
    EXPECT_EQ(starts,
              (Rows{"Обновление", "Обновление", "Конец", "Обновление (продолжение)", "Конец"}));
    const std::string header = first.Block().front();
    EXPECT_EQ(lines[0], header);
    EXPECT_NE(std::find(lines.begin(), lines.end(), header + " (продолжение)"), lines.end());
    const size_t resumed =
        std::find(lines.begin(), lines.end(), header + " (продолжение)") - lines.begin();
    ASSERT_LT(resumed + 1, lines.size());
    EXPECT_EQ(lines[resumed + 1], "Таблица удалена: Old");
    EXPECT_EQ(lines.back(), "");
}

}  // namespace
}  // namespace su::run
