// Product statements written with the Jet forms, run through the engine's
// Execute, and stored queries that keep their Jet text while SQLite sees the
// translation.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "db/Engine.h"
#include "tests/support/Fixture.h"
#include "util/Errors.h"

namespace {

using namespace su::db;
using su::EngineError;
using Rows = std::vector<std::string>;

// Runs Jet-dialect SQL against a small shop database rebuilt for each test, and checks the number
// of records affected as well as what is stored afterwards. Run executes a statement with
// dbFailOnError and returns the count, while Query reads the result back through the same handle.
// Statements within a test build on one another, so their order is part of the expected values.
// Stored queries are read back as text, queried through the engine and, in one case, opened from a
// separate SQLite connection.
const char* const kShop = R"fx(
table Customers
  field ID long
  field Name text(50)
  field Discount double
  index PrimaryKey primary unique required on ID
  row 1 "Ann" 0.1
  row 2 "Борис" 0.2
  row 3 "Cid" null
table Orders
  field ID long
  field Customer long
  field Amount double
  field Placed date
  field Paid boolean
  field Note text(50)
  index PrimaryKey primary unique required on ID
  row 10 1 100 2001-01-31 false null
  row 11 1 50 2001-02-15 true null
  row 12 2 70 2001-03-01 false null
  row 13 9 20 2000-12-31 false null
)fx";

class JetExecute : public testing::Test {
  protected:
    void SetUp() override {
        name_ = dir_.File("SHOP.MDB");
        su::test::BuildDatabase(name_, kShop);
        db_ = DBEngine::OpenDatabase(name_);
    }
    void TearDown() override {
        if (db_) db_.Close();
    }
    // The count comes from the same handle straight after the statement, before another Execute
    // can replace it. An EngineError is not caught here, so callers that expect one must handle
    // it.
    int32_t Run(const std::string& sql) {
        db_.Execute(sql, dbFailOnError);
        return db_.RecordsAffected();
    }
    Rows Query(const std::string& sql) { return su::test::QueryRows(db_, sql); }

    su::test::TempDir dir_;
    std::string name_;
    Database db_;
};

TEST_F(JetExecute, ProductStatementsWithJetFormsRun) {
    // Only order 12 belongs to a customer whose name starts with Б. Its amount becomes 70 * (1 -
    // 0.2) = 56. The star in the Like pattern is a wildcard, while the one joined with & is stored
    // as plain text.
    EXPECT_EQ(Run("UPDATE Orders INNER JOIN Customers ON Orders.Customer = Customers.ID "
                  "SET Orders.Amount = Orders.Amount * (1 - Customers.Discount), Orders.Note = "
                  "Customers.Name & '*' "
                  "WHERE Customers.Name Like 'Б*'"),
              1);
    // Order 13 names customer 9, who has no record, so the left join gives it a Null ID and it is
    // the one deleted.
    EXPECT_EQ(
        Run("DELETE Orders.* FROM Orders LEFT JOIN Customers ON Orders.Customer = Customers.ID "
            "WHERE Customers.ID Is Null"),
        1);
    // The literal is month first, 1 February 2001, which selects order 10 of 31 January. Read day
    // first it would select nothing. Order 13 is also earlier, so the count is 1 only because the
    // delete ran before.
    EXPECT_EQ(Run("UPDATE Orders SET Paid = True, Note = IIf(IsNull([Note]), 'early', [Note]) "
                  "WHERE Placed < #2/1/2001#"),
              1);
    EXPECT_EQ(Run("INSERT INTO Orders (ID, Customer, Amount, Placed, Paid) VALUES (30, 3, 2^3, "
                  "#12/31/2001#, False)"),
              1);
    EXPECT_EQ(
        Query("SELECT ID, Amount, Placed, Paid, Note FROM Orders ORDER BY ID"),
        (Rows{"10|100|2001-01-31 00:00:00|True|early", "11|50|2001-02-15 00:00:00|True|NULL",
              "12|56|2001-03-01 00:00:00|False|Борис*", "30|8|2001-12-31 00:00:00|False|NULL"}));
    // Orders 10 and 11 are the paid ones by now, order 10 through the update above.
    EXPECT_EQ(Query("SELECT DISTINCTROW TOP 2 ID FROM Orders WHERE Paid = True ORDER BY ID DESC"),
              (Rows{"11", "10"}));
}

// Without dbFailOnError, as the INI statements run: rows that break a key or a
// required field are passed over and the others kept, and RecordsAffected
// counts what was done. With it the statement is all or nothing.
TEST_F(JetExecute, WithoutFailOnErrorRowsBreakingARuleAreSkipped) {
    // More starts with the three customers, so after the two inserts below it holds five records,
    // three of which repeat keys already in Customers.
    db_.Execute("SELECT * INTO [More] FROM Customers", dbFailOnError);
    Run("INSERT INTO [More] (ID, Name) VALUES (4, 'Dan')");
    Run("INSERT INTO [More] (ID, Name) VALUES (5, 'Eve')");
    const char* insertAll = "INSERT INTO Customers SELECT * FROM [More]";
    // The repeated keys make the whole statement fail, so Dan and Eve are not added either and the
    // count stays at 3.
    EXPECT_THROW(db_.Execute(insertAll, dbFailOnError), EngineError);
    EXPECT_EQ(Query("SELECT Count(*) FROM Customers"), Rows{"3"});

    // The same statement without the flag passes over IDs 1 to 3 and adds 4 and 5.
    db_.Execute(insertAll);
    EXPECT_EQ(db_.RecordsAffected(), 2);
    EXPECT_EQ(Query("SELECT ID, Name FROM Customers ORDER BY ID"),
              (Rows{"1|Ann", "2|Борис", "3|Cid", "4|Dan", "5|Eve"}));

    // A key change that would collide is passed over for that row only.
    db_.Execute("UPDATE Customers SET ID = ID + 1 WHERE ID >= 4");
    // Moving 4 to 5 collides with Eve and is passed over, then 5 moves to the free 6. This relies
    // on 4 being tried first: in the opposite order both changes would succeed and the count would
    // be 2.
    EXPECT_EQ(db_.RecordsAffected(), 1);
    EXPECT_EQ(Query("SELECT ID, Name FROM Customers WHERE ID >= 4 ORDER BY ID"),
              (Rows{"4|Dan", "6|Eve"}));
    // ID 1 belongs to Ann. With the flag the collision is raised, and record 2 keeps its key.
    EXPECT_THROW(db_.Execute("UPDATE Customers SET ID = 1 WHERE ID = 2", dbFailOnError),
                 EngineError);
    EXPECT_EQ(Query("SELECT Name FROM Customers WHERE ID = 2"), Rows{"Борис"});
}

TEST_F(JetExecute, StoredQueryKeepsItsTextAndRunsTranslated) {
    const std::string text =
        "SELECT TOP 1 ID, [Name] & '!' AS Shout\r\nFROM Customers WHERE Discount > 0.15 ORDER BY "
        "ID;";
    db_.CreateQueryDef("Big", text);
    // The text comes back character for character, with its line break, brackets and closing
    // semicolon.
    EXPECT_EQ(db_.QueryDefs()["Big"].SQL(), text);
    // A discount of 0.2 passes the condition, 0.1 does not, and Cid's Null compares as unknown and
    // is left out.
    EXPECT_EQ(Query("SELECT Shout FROM Big"), Rows{"Борис!"});
    db_.Close();
    // Emptied because an ASSERT below can end the test early, and TearDown must then not close the
    // same handle again.
    db_ = Database();

    // Other programs see the query as a view of the same name.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(name_.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT Shout FROM Big", -1, &st, nullptr), SQLITE_OK)
        << sqlite3_errmsg(raw);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    // The text belongs to the statement, so it has to be compared before the finalize below
    // releases it.
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "Борис!");
    sqlite3_finalize(st);
    sqlite3_close(raw);
    db_ = DBEngine::OpenDatabase(name_);
}

TEST_F(JetExecute, QueryWithFaultySqlIsRefusedAndUnresolvedNamesAreAccepted) {
    // These leave out the condition, leave a comma dangling, leave SET empty, and append a second
    // statement.
    for (const char* bad : {"SELECT * FROM Orders WHERE", "SELECT Amount, FROM Orders",
                            "UPDATE Orders SET", "SELECT 1; DROP TABLE Orders"}) {
        try {
            db_.CreateQueryDef("Bad", bad);
            // This records a failure without throwing, so the handler below does not see it and
            // the loop goes on to the next text.
            ADD_FAILURE() << bad << " was stored";
        } catch (const EngineError& e) {
            // The whole range of syntax errors is accepted, since the faults need not share one
            // number.
            EXPECT_GE(e.Number(), su::kSyntaxFirst) << bad;
            EXPECT_LE(e.Number(), su::kSyntaxLast) << bad;
        }
    }
    // Storing a query checks its grammar only. The table does not exist and the query is not run
    // in this test.
    EXPECT_NO_THROW(db_.CreateQueryDef("Later", "SELECT * FROM NotYetThere WHERE [x] Like 'a*'"));
    EXPECT_EQ(db_.QueryDefs()["Later"].SQL(), "SELECT * FROM NotYetThere WHERE [x] Like 'a*'");
    EXPECT_EQ(Query("SELECT ID FROM Orders").size(), 4u);  // nothing was dropped
}

}  // namespace

namespace {

// Date parts, DateAdd and DateDiff of serials past the engine's years (100 to
// 9999), infinity included, are the overflow error, never a wrapped value.
TEST_F(JetExecute, DatePartsOfOutOfRangeSerialsOverflow) {
    // 1e308 is still a finite double, whereas 1e999 becomes infinity when read. 3e6 is a modest
    // number, but it lies past 2958465, the last serial the engine accepts.
    for (const char* call :
         {"Year(1e308)", "Month(-1e308)", "Day(9e300)", "Hour(1e999)", "Minute(-1e999)",
          "Second(3e6)", "DateAdd('d', 1, 1e308)", "DateDiff('d', 0, 1e308)"}) {
        SCOPED_TRACE(call);
        // Reset for each call, so a statement that goes through shows up as 0 instead of the
        // previous call's error.
        int32_t number = 0;
        try {
            // The WHERE clause picks an existing order, so the expression really is evaluated.
            Run(std::string("UPDATE Orders SET Note = ") + call + " WHERE ID = 10");
        } catch (const EngineError& e) {
            number = e.Number();
        }
        EXPECT_EQ(number, 6);
    }
    // Both end serials themselves are still valid and give the years 9999 and 100.
    EXPECT_EQ(Query("SELECT Year(2958465), Year(-657434) FROM Orders WHERE ID = 10"),
              Rows{"9999|100"});
    // Note was Null in the fixture, so this shows that no failing update stored a value.
    EXPECT_EQ(Query("SELECT Note FROM Orders WHERE ID = 10"), Rows{"NULL"});
}

}  // namespace
