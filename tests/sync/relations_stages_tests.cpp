// Both structure stages over a working database whose data break the
// template's new keys and relation: one pass ends with the template's
// structure, only the offending records gone, and the run marked complete
// exactly when every repair succeeded.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/Describe.h"
#include "sync/TableDefOperations.h"
#include "tests/support/Fixture.h"
#include "ui/MessageShowing.h"
#include "ui/ScriptedUi.h"
#include "util/RunSettings.h"

namespace su::sync {
namespace {

using test::DatabasePair;
using test::TableRows;
using Rows = std::vector<std::string>;

const std::string kCustomers =
    "table Customers\n field ID long\n field Code text(10)\n field Name text(20)\n";
const std::string kOrders = "table Orders\n field ID long\n field CustomerID long\n";

struct Scenario {
    const char* Label;
    const char* ExtraCustomers;  // rows added to the breaking ones
    bool Complete;
    Rows Messages;
    Rows Customers;  // ID|Code after the run
};

class StructureRepairTest : public ::testing::TestWithParam<Scenario> {
  protected:
    void SetUp() override {
        ui::ResetProgress();
        Settings().IsComplete = true;
    }
    void TearDown() override { Settings().IsComplete = true; }
    ui::ScriptedUi ui_;
};

TEST_P(StructureRepairTest, OnePassLeavesTheTemplateStructureAndOnlyOffendersRemoved) {
    const Scenario& s = GetParam();
    DatabasePair p(kCustomers +
                       " row 1 A Ann\n row 2 B Bob\n row 2 B2 'Bob again'\n row null C Nobody\n" +
                       s.ExtraCustomers + kOrders +
                       " row 1 1\n row 2 2\n row 3 99\n row 4 null\n"
                       "query ByName SELECT Name FROM Customers\n",
                   kCustomers +
                       " index PrimaryKey primary unique required on ID\n"
                       " index ByCode unique on Code\n" +
                       kOrders +
                       " index PrimaryKey primary unique required on ID\n"
                       "relation CustomersOrders Customers Orders on ID=CustomerID\n"
                       "query ByName SELECT Name FROM Customers ORDER BY Name\n"
                       "query Recent SELECT * FROM Orders WHERE ID > 2\n");
    for (size_t i = 0; i < s.Messages.size(); ++i) ui_.Answer(ui::kOK);

    RemoveOldStructure(p.Working, p.Template);
    AddNewStructure(p.Working, p.Template);

    EXPECT_EQ(ui_.MessageTexts(), s.Messages) << s.Label;
    EXPECT_EQ(Settings().IsComplete, s.Complete) << s.Label;
    p.Reopen();
    if (s.Complete) {
        EXPECT_EQ(db::DescribeDatabase(p.Working), db::DescribeDatabase(p.Template));
    }
    // Of the two records with ID 2 the first met stays; the one without an ID goes.
    EXPECT_EQ(TableRows(p.Working, "Customers", "ID, Code", "ID, Code"), s.Customers) << s.Label;
    EXPECT_EQ(TableRows(p.Working, "Orders", "ID", "ID"), (Rows{"1", "2", "4"})) << s.Label;
    EXPECT_EQ(p.Working.QueryDefs()["ByName"].SQL(), "SELECT Name FROM Customers ORDER BY Name");
    EXPECT_EQ(p.Working.QueryDefs()["Recent"].SQL(), "SELECT * FROM Orders WHERE ID > 2");
    EXPECT_EQ(p.Working.Relations().Count(), 1) << s.Label;
}

const Scenario kScenarios[] = {
    {"every repair succeeds", "", true, {}, {"1|A", "2|B"}},
    {"codes differing in case cannot be repaired",
     " row 3 a 'Ann too'\n",
     false,
     {"Невозможно создать индекс, так как поле (Code) в таблице Customers содержит дублирующие "
      "значения.\r\n\r\nПо окончании работы программы попробуйте вручную устранить несоответствие "
      "и запустите обновление снова"},
     {"1|A", "2|B", "3|a"}},
};
INSTANTIATE_TEST_SUITE_P(Scenarios, StructureRepairTest, ::testing::ValuesIn(kScenarios));

}  // namespace
}  // namespace su::sync
