// The statements that TARVIS.INI lists: the item splitting of update entries,
// the contiguous numbering, the copy of a template table for one statement,
// and the section named after the working database.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/ObjectHelpers.h"
#include "db/ServiceUtilities.h"
#include "run/UpdateJournal.h"
#include "sync/UpdateQueries.h"
#include "tests/run/RunTestSupport.h"
#include "util/Utilities.h"

namespace su::sync {
namespace {

using Rows = std::vector<std::string>;
using test::RunTest;

// These tests check how delimited update entries are split into items, and then how the numbered
// statements of an INI section run against real database files. A database test builds a working
// and a template file, writes the INI text, opens both files, and only then runs the lists. The
// outcome is read back from the table rows, from the messages the test UI collected and, in some
// tests, from the journal's block. Rows start at values chosen so that the final numbers show
// which statements ran.
struct ItemCase {
    std::string Text;
    int16_t Item;
    int32_t Position;
    std::string Value;
};

// Positions are 1-based, and a run of separators counts as one: in "T_SRC;;;T_TMP;X" the
// separators fill 6 to 8, so item 2 starts at 9. A missing item gives the length plus one (13
// characters, position 14), while an item number below 1 gives -1. Both have an empty value.
TEST(DelimitedItems, SeparatorRunsAndLeadingSeparatorsMakeNoEmptyItems) {
    const std::vector<ItemCase> cases = {
        {"T_SRC;T_TMP;X", 1, 1, "T_SRC"},
        {"T_SRC;T_TMP;X", 2, 7, "T_TMP"},
        {"T_SRC;T_TMP;X", 3, 13, "X"},
        {"T_SRC;T_TMP;X", 4, 14, ""},  // past the end
        {";;T_SRC;T_TMP;X", 1, 3, "T_SRC"},
        {";;T_SRC;T_TMP;X", 2, 9, "T_TMP"},
        {";;T_SRC;T_TMP;X", 3, 15, "X"},
        {"T_SRC;;;T_TMP;X", 2, 9, "T_TMP"},
        {"T_SRC;;;T_TMP;X", 3, 15, "X"},
        {"T_SRC; ;X", 2, 7, " "},  // blanks count as an item
        {"T_SRC; ;X", 3, 9, "X"},
        {"ONLY", 1, 1, "ONLY"},
        {"ONLY", 2, 5, ""},
        {"A;B;", 3, 5, ""},
        {"", 1, 1, ""},
        {"A;B", 0, -1, ""},
        {"A;B", -2, -1, ""},
        {"Имя;Таблица;SQL", 2, 8, "Таблица"},  // positions count bytes of UTF-8
    };
    for (const ItemCase& c : cases) {
        EXPECT_EQ(FindDelimitedItem(c.Text, c.Item, ";"), c.Position) << c.Text << " #" << c.Item;
        EXPECT_EQ(GetDelimitedItem(c.Text, c.Item, ";"), c.Value) << c.Text << " #" << c.Item;
    }
    // A separator of several characters collapses in the same way: the "::::" before c is two in a
    // row, so c is item 3 and not item 4.
    EXPECT_EQ(GetDelimitedItem("a::b::::c", 3, "::"), "c");
    EXPECT_EQ(GetDelimitedItem("abc", 1, ""), "abc");  // an empty separator splits nothing
    EXPECT_EQ(GetDelimitedItem("abc", 2, ""), "");
}

class UpdateQueriesTest : public RunTest {
  protected:
    // Call this after MakePair, since the files must exist. It has to return void because the
    // ASSERT macros leave the function with a plain return.
    void Open() {
        working_ = db::OpenDatabaseChecked(work_, true, false);
        templateDb_ = db::OpenDatabaseChecked(template_, true, true);
        ASSERT_FALSE(working_.IsNothing());
        ASSERT_FALSE(templateDb_.IsNothing());
    }
    db::Database working_;
    db::Database templateDb_;
};

// The section is found for krx.old.mdb, so its name takes only the part before the first dot, and
// letter case does not matter. ALARM02 is missing, so 03 never runs although it is valid, and the
// 99 of the other section stays out.
TEST_F(UpdateQueriesTest, AlarmListEndsAtTheFirstMissingOrEmptyNumber) {
    MakePair("table Log\n field N long\n", "table Log\n field N long\n", "krx.old.mdb",
             "smp_krx.mdb");
    WriteIni(
        "[QUERIES KRX]\n"
        "ALARM00=INSERT INTO [Log] (N) VALUES (0)\n"
        "ALARM01=INSERT INTO [Log] (N) VALUES (1)\n"
        "ALARM03=INSERT INTO [Log] (N) VALUES (3)\n"
        "[QUERIES OTHER]\n"
        "ALARM00=INSERT INTO [Log] (N) VALUES (99)\n");
    Open();
    RunAlarmQueries(working_);
    EXPECT_EQ(test::TableRows(working_, "Log", "N", "N"), (Rows{"0", "1"}));

    // Had the earlier entries been run again, 0 and 1 would now appear twice. The empty ALARM00
    // stops the list before 7 is inserted.
    WriteIni("[queries krx]\nALARM00=\nALARM01=INSERT INTO [Log] (N) VALUES (7)\n");
    RunAlarmQueries(working_);
    EXPECT_EQ(test::TableRows(working_, "Log", "N", "N"), (Rows{"0", "1"}));
    EXPECT_TRUE(ui_.Messages.empty());
}

// Unlike a gap in the numbering, a statement that fails does not end the list: 02 still runs after
// two failures.
TEST_F(UpdateQueriesTest, FailingStatementsAreSkippedSilently) {
    MakePair("table Log\n field N long\n", "table Log\n field N long\n");
    WriteIni(
        "[QUERIES KRX]\n"
        "ALARM00=INSERT INTO [NoSuchTable] (N) VALUES (0)\n"
        "ALARM01=THIS IS NOT SQL\n"
        "ALARM02=INSERT INTO [Log] (N) VALUES (2)\n");
    Open();
    RunAlarmQueries(working_);
    EXPECT_EQ(test::TableRows(working_, "Log", "N"), Rows{"2"});
    EXPECT_TRUE(ui_.Messages.empty());
}

TEST_F(UpdateQueriesTest, UpdateEntryCopiesTheTemplateTableForItsStatement) {
    MakePair("table A\n field K long\n field B long\n row 1 0\n row 2 0\n row 3 0\n",
             "table A\n field K long\n field B long\n"
             "table T_SRC\n field K long\n row 2\n row 3\n");
    // For K of 2 and 3, B goes 0, 1, 11, 111, and for K of 1 it goes from 0 to 100. T_SRC is only
    // in the template, so 00 and 01 can find their rows only through the copy. If 04 ran, every B
    // would be -1.
    WriteIni(
        "[QUERIES KRX]\n"
        "UPDATE00=T_SRC;T_TMP;UPDATE A SET B=1 WHERE K IN (SELECT K FROM T_TMP)\n"
        "UPDATE01=;;T_SRC;;[T TMP];;UPDATE A SET B=B+10 WHERE K IN (SELECT K FROM [T TMP])"
        ";ignored\n"
        "UPDATE02=T_SRC; ;UPDATE A SET B=B+100\n"
        "UPDATE03=T_SRC;T_TMP\n"
        "UPDATE04=UPDATE A SET B=-1\n");
    Open();
    RunUpdateQueries(working_, templateDb_);

    // 00 and 01 used their copies; 02 ran alone; 03 has no statement and ends the list.
    EXPECT_EQ(test::TableRows(working_, "A", "K, B", "K"), (Rows{"1|100", "2|111", "3|111"}));
    EXPECT_FALSE(db::TableExists("T_TMP", working_));
    // The entry writes this name in brackets, but the table is looked up without them.
    EXPECT_FALSE(db::TableExists("T TMP", working_));
    EXPECT_TRUE(ui_.Messages.empty());
}

// With its copy the statement is one commit (the copy commits before, as its
// attachment needs): a statement that fails still has its copy deleted, and
// each is journalled as alone.
TEST_F(UpdateQueriesTest, StatementsWithACopyKeepTheirOutcomes) {
    MakePair("table A\n field K long\n field B long\n row 1 0\n row 2 0\n",
             "table A\n field K long\n field B long\n"
             "table T_SRC\n field K long\n row 2\n");
    // All three entries use the same copy name, so a T_TMP left behind by the failing 01 would be
    // in the way of 02. The record with K of 2 goes from 0 to 1 and then to 11.
    WriteIni(
        "[QUERIES KRX]\n"
        "UPDATE00=T_SRC;T_TMP;UPDATE A SET B=1 WHERE K IN (SELECT K FROM T_TMP)\n"
        "UPDATE01=T_SRC;T_TMP;UPDATE NO_SUCH SET B=2\n"
        "UPDATE02=T_SRC;T_TMP;UPDATE A SET B=B+10 WHERE K IN (SELECT K FROM T_TMP)\n");
    Open();
    // The journal is not passed to the run, so it must exist before the call for the lines to
    // reach its block.
    run::UpdateJournal journal(run::UpdateJournal::Kind::Update, work_, template_, false);
    RunUpdateQueries(working_, templateDb_);

    EXPECT_EQ(test::TableRows(working_, "A", "K, B", "K"), (Rows{"1|0", "2|11"}));
    EXPECT_FALSE(db::TableExists("T_TMP", working_));
    std::vector<std::string> iniLines;
    // The failed line carries an error text, which is cut off from ": The " on. Where that is not
    // found, substr gets npos and keeps the whole line.
    for (const std::string& line : journal.Block())
        if (line.find("TARVIS.INI") != std::string::npos)
            iniLines.push_back(line.substr(0, line.find(": The ")));
    EXPECT_EQ(iniLines, (Rows{"Запрос TARVIS.INI выполнен: UPDATE00, записей: 1",
                              "Запрос TARVIS.INI не выполнен: UPDATE01",
                              "Запрос TARVIS.INI выполнен: UPDATE02, записей: 1"}));
    EXPECT_TRUE(ui_.Messages.empty());
}

TEST_F(UpdateQueriesTest, AFailedCopyIsReportedAndTheStatementRunsAlone) {
    MakePair("table A\n field B long\n row 0\n", "table A\n field B long\n");
    WriteIni("[QUERIES KRX]\nUPDATE00=NO_SUCH;T_TMP;UPDATE A SET B=5\n");
    Open();
    // The answer is queued before the run because the question comes up during it.
    ui_.Answer(ui::kYes);  // go on after the report
    RunUpdateQueries(working_, templateDb_);

    ASSERT_EQ(ui_.Messages.size(), 1u);
    // Only the start of the text is compared; rfind with position 0 is a prefix test.
    EXPECT_EQ(ui_.Messages[0].Text.rfind("Ошибка ", 0), 0u);
    EXPECT_EQ(ui_.Messages[0].ButtonSet, ui::Buttons::YesNo);
    EXPECT_EQ(test::TableRows(working_, "A", "B"), Rows{"5"});
}

// The INI reader keeps 2047 characters of a value: a longer statement, cut,
// could still run ("K > 10" cut to "K > 1") and change other records.
TEST_F(UpdateQueriesTest, AStatementLongerThanTheIniLimitIsNotRun) {
    MakePair("table A\n field K long\n field B long\n row 1 0\n row 2 0\n row 3 0\n",
             "table A\n field K long\n field B long\n");
    const std::string head = "UPDATE A SET B = 1 WHERE K > 1";  // the cut falls after it
    // One character over the limit: 30 of the head, 2017 blanks and the final 0 make 2048. Run in
    // its cut form, it would set B to 1 for K of 2 and 3.
    const std::string cutAlarm = head + std::string(kIniValueLimit - head.size(), ' ') + "0";
    const std::string fitsHead = "UPDATE A SET B = B + 10 WHERE K > 0";
    const std::string fitsTail = "AND 1 = 1";
    // Exactly at the limit: 35 + 2003 blanks + 9 = 2047. The condition sits at the very end, so
    // losing even the last character would leave invalid SQL and the entry would not count as run.
    const std::string fits =
        fitsHead + std::string(kIniValueLimit - fitsHead.size() - fitsTail.size(), ' ') + fitsTail;
    // The blank items ask for no copy. Cut, this would still be a valid statement adding 100 to
    // the record with K of 3, which would end at 1110 instead of 1010.
    const std::string cutUpdate =
        " ; ;UPDATE A SET B = B + 100 WHERE K > 2" + std::string(kIniValueLimit, ' ') + "0";
    // An entry that is too long is passed over without ending its list, so ALARM01 and UPDATE01
    // still run. The blank second item of UPDATE01 means no copy is tried, so the absent table T
    // raises no message.
    WriteIni("[QUERIES KRX]\nALARM00=" + cutAlarm + "\nALARM01=" + fits +
             "\nUPDATE00=" + cutUpdate + "\nUPDATE01=T; ;UPDATE A SET B = B + 1000 WHERE K = 3\n");
    Open();
    run::UpdateJournal journal(run::UpdateJournal::Kind::Update, work_, template_, false);
    RunAlarmQueries(working_);
    RunUpdateQueries(working_, templateDb_);

    // The cut entries ran nothing; the next ones (one exactly at the limit) ran.
    EXPECT_EQ(test::TableRows(working_, "A", "K, B", "K"), (Rows{"1|10", "2|10", "3|1010"}));
    std::vector<std::string> iniLines;
    for (const std::string& line : journal.Block())
        if (line.find("TARVIS.INI") != std::string::npos) iniLines.push_back(line);
    EXPECT_EQ(iniLines, (Rows{"Запрос TARVIS.INI не выполнен: ALARM00: запись длиннее 2047 знаков",
                              "Запрос TARVIS.INI выполнен: ALARM01, записей: 3",
                              "Запрос TARVIS.INI не выполнен: UPDATE00: запись длиннее 2047 знаков",
                              "Запрос TARVIS.INI выполнен: UPDATE01, записей: 1"}));
    EXPECT_TRUE(ui_.Messages.empty());
}

// WriteIni is deliberately not called here; both lists must then end without a message and leave
// the row at 0.
TEST_F(UpdateQueriesTest, NoIniFileRunsNothing) {
    MakePair("table A\n field B long\n row 0\n", "table A\n field B long\n");
    Open();
    RunAlarmQueries(working_);
    RunUpdateQueries(working_, templateDb_);
    EXPECT_EQ(test::TableRows(working_, "A", "B"), Rows{"0"});
    EXPECT_TRUE(ui_.Messages.empty());
}

}  // namespace
}  // namespace su::sync
