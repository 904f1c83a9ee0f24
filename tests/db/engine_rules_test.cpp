// The rules the engine keeps in the file hold for every writer: SQL through
// the engine, recordsets, and another program on a plain SQLite connection.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "db/Engine.h"
#include "db/ObjectHelpers.h"
#include "tests/support/Fixture.h"
#include "tests/support/OtherProgram.h"

namespace su::db {
namespace {

using test::TableRows;

// Runs the same statements against a small shop database by two routes, the engine's Execute and a
// plain SQLite connection, and expects the same error number from both. ErrorOf turns a thrown
// EngineError into its number and PlainError turns a failed sqlite3_exec into the same numbering,
// with 0 for success, so one table of cases serves both routes. Each test's SetUp builds the file
// anew, so the counters start again and no test sees another's records. The later tests cover what
// one statement cannot show: recordsets, counters, rules and indexes added to stored data,
// cascades and record size.
int ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EngineError& e) {
        return e.Number();
    }
    return 0;
}

// The engine's number for a statement run by another program: trigger
// messages carry it, SQLite's own constraints map as the engine maps them.
int PlainError(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    su::test::OpenWithExtension(file, &db, SQLITE_OPEN_READWRITE);
    // Without extended codes a broken unique index would come back as plain SQLITE_CONSTRAINT, and
    // the comparison with SQLITE_CONSTRAINT_UNIQUE below would not match.
    sqlite3_extended_result_codes(db, 1);
    char* msg = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg);
    int number = 0;
    if (rc != SQLITE_OK) {
        const std::string text = msg ? msg : "";
        // The prefix must stand at the very start; the four digits after it are the number, so
        // "SU3047..." gives 3047. Any failure that is neither this nor a unique index comes back
        // as the negated SQLite code, which cannot be mistaken for an engine number or for 0.
        if (text.rfind("SU", 0) == 0)
            number = std::stoi(text.substr(2, 4));
        else if (rc == SQLITE_CONSTRAINT_UNIQUE)
            number = kDuplicateKey;
        else
            number = -rc;
    }
    // The message belongs to the caller of sqlite3_exec; freeing it is harmless when the statement
    // succeeded and it is still null.
    sqlite3_free(msg);
    sqlite3_close(db);
    return number;
}

// Code is required, five characters long and lacks zerolength, so one field can break three
// different rules. Lines starts with one record and without indexes or relations, which the later
// tests add to it.
const char* const kShop = R"(
table Customers
  field ID long auto
  field Code text(5) required
  field Note memo zerolength
  index PrimaryKey primary unique required on ID
  index ByCode unique on Code
table Orders
  field ID long auto
  field CustomerID long
  field Item text(10) zerolength
table Lines
  field OrderID long
  field Qty integer
  row 1 5
relation CustomersOrders Customers Orders on ID=CustomerID
)";

// One statement and the number expected from it by either route; 0 means it is accepted.
struct Case {
    const char* name;
    const char* sql;
    int number;
};

class RulesTest : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        file_ = dir_.File("shop.mdb");
        test::BuildDatabase(file_, kShop);
        Database db = DBEngine::OpenDatabase(file_);
        // The counter gives these customers the IDs 1 and 2. Only customer 1 gets an order, so the
        // cases use 1 for a record with related ones and 2 for a record without.
        db.Execute("INSERT INTO Customers (Code) VALUES ('abc')");
        db.Execute("INSERT INTO Customers (Code) VALUES ('def')");
        db.Execute("INSERT INTO Orders (CustomerID, Item) VALUES (1, 'pen')");
        // Closed here so that each test opens the file by its own route.
        db.Close();
    }
    test::TempDir dir_;
    std::string file_;
};

// Each case runs alone on the records from SetUp, so the order of the rows does not matter. 'ABC'
// collides with the stored 'abc' because the unique index ignores case.
const Case kCases[] = {
    {"new record", "INSERT INTO Customers (Code) VALUES ('xyz')", 0},
    {"duplicate in other case", "INSERT INTO Customers (Code) VALUES ('ABC')", kDuplicateKey},
    {"required", "INSERT INTO Customers (Code) VALUES (NULL)", kRequired},
    {"zero length", "INSERT INTO Customers (Code) VALUES ('')", kZeroLength},
    {"zero length allowed", "INSERT INTO Orders (CustomerID, Item) VALUES (2, '')", 0},
    {"too long", "INSERT INTO Customers (Code) VALUES ('abcdef')", kTextTooLong},
    {"change to too long", "UPDATE Customers SET Code = 'abcdef' WHERE ID = 2", kTextTooLong},
    {"no partner", "INSERT INTO Orders (CustomerID) VALUES (99)", kNoRelatedRecord},
    {"empty key not checked", "INSERT INTO Orders (CustomerID) VALUES (NULL)", 0},
    {"change to no partner", "UPDATE Orders SET CustomerID = 7", kNoRelatedRecord},
    {"delete with related", "DELETE FROM Customers WHERE ID = 1", kRelatedRecords},
    {"delete without related", "DELETE FROM Customers WHERE ID = 2", 0},
    {"key change with related", "UPDATE Customers SET ID = 10 WHERE ID = 1", kRelatedRecords},
    {"key change without related", "UPDATE Customers SET ID = 10 WHERE ID = 2", 0},
    {"empty primary key", "UPDATE Customers SET ID = NULL WHERE ID = 2", kNullKey},
    {"other field of a record", "UPDATE Customers SET Note = 'n' WHERE ID = 1", 0},
};

TEST_P(RulesTest, ThroughTheEngine) {
    Database db = DBEngine::OpenDatabase(file_);
    EXPECT_EQ(ErrorOf([&] { db.Execute(GetParam().sql, dbFailOnError); }), GetParam().number);
    db.Close();
}

// The engine has no Database open at this point, so the refusals come from the triggers and
// constraints kept in the file.
TEST_P(RulesTest, ThroughAnotherProgram) {
    EXPECT_EQ(PlainError(file_, GetParam().sql), GetParam().number);
}

INSTANTIATE_TEST_SUITE_P(Shop, RulesTest, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string n = info.param.name;
    // GoogleTest allows only letters, digits and underscores in these names: "delete with related"
    // becomes "delete_with_related". Names of cases must still differ after the replacement.
    for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
});

// Keeps the engine's connection open during the test, so a PlainError call here writes to a file
// the engine is using. Customers and Orders start empty, unlike in RulesTest.
class RulesEngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        file_ = dir_.File("shop.mdb");
        test::BuildDatabase(file_, kShop);
        db_ = DBEngine::OpenDatabase(file_);
    }
    void TearDown() override {
        if (IsObjectOpen(db_)) db_.Close();
    }
    // Declared before db_ and so destroyed after it: the folder outlives the handle on the file in
    // it.
    test::TempDir dir_;
    std::string file_;
    Database db_;
};

TEST_F(RulesEngineTest, RecordsetWritesMeetTheSameRules) {
    Recordset rs = db_.TableDefs()["Customers"].OpenRecordset();
    rs.AddNew();
    rs.Fields()["Code"].SetValue("abc");
    rs.Update();
    rs.AddNew();
    rs.Fields()["Code"].SetValue("ABC");
    EXPECT_EQ(ErrorOf([&] { rs.Update(); }), kDuplicateKey);
    // The refused record stays pending; corrected, it goes in.
    rs.Fields()["Code"].SetValue("abd");
    rs.Update();
    rs.Close();
    // The refused attempt costs no counter number: the corrected record is stored as 2, not 3.
    EXPECT_EQ(TableRows(db_, "Customers", "ID, Code", "ID"),
              (std::vector<std::string>{"1|abc", "2|abd"}));
}

TEST_F(RulesEngineTest, CountersNumberEveryWriterAndAppendedFields) {
    db_.Execute("INSERT INTO Customers (Code) VALUES ('a')");
    ASSERT_EQ(PlainError(file_, "INSERT INTO Customers (Code) VALUES ('b')"), 0);
    // An ID given explicitly moves the counter on, so the next record gets 11 and not 3.
    db_.Execute("INSERT INTO Customers (ID, Code) VALUES (10, 'c')");
    db_.Execute("INSERT INTO Customers (Code) VALUES ('d')");
    EXPECT_EQ(TableRows(db_, "Customers", "ID, Code", "ID"),
              (std::vector<std::string>{"1|a", "2|b", "10|c", "11|d"}));
    // A counter appended to a table with records numbers them.
    TableDef lines = db_.TableDefs()["Lines"];
    db_.Execute("INSERT INTO Lines (OrderID, Qty) VALUES (2, 7)");
    Field n = lines.CreateField("N", dbLong);
    // Set before the append, so the field arrives as a counter: the two stored records get 1 and
    // 2, and the next insert gets 3.
    n.SetAttributes(dbAutoIncrField);
    lines.Fields().Append(n);
    db_.Execute("INSERT INTO Lines (OrderID) VALUES (3)");
    EXPECT_EQ(TableRows(db_, "Lines", "OrderID, N", "N"),
              (std::vector<std::string>{"1|1", "2|2", "3|3"}));
}

TEST_F(RulesEngineTest, ExistingDataIsCheckedOnlyByIndexesAndRelations) {
    db_.Execute("INSERT INTO Lines (OrderID, Qty) VALUES (1, NULL)");
    TableDef lines = db_.TableDefs()["Lines"];
    // Rules set later leave stored records alone.
    Field qty = lines.Fields()["Qty"];
    qty.SetRequired(true);
    qty.SetDefaultValue("3");
    // Ordered by rowid because both records have OrderID 1.
    EXPECT_EQ(TableRows(db_, "Lines", "OrderID, Qty", "rowid"),
              (std::vector<std::string>{"1|5", "1|NULL"}));
    // The omitted Qty takes the default 3 and so meets the required rule; the explicit NULL
    // further down is not replaced by the default and is refused.
    db_.Execute("INSERT INTO Lines (OrderID) VALUES (2)");
    EXPECT_EQ(TableRows(db_, "Lines", "Qty", "rowid"),
              (std::vector<std::string>{"5", "NULL", "3"}));
    EXPECT_EQ(ErrorOf([&] { db_.Execute("INSERT INTO Lines (OrderID, Qty) VALUES (4, NULL)"); }),
              kRequired);

    // Appended indexes check what is stored.
    auto append = [&](const char* name, bool unique, bool primary, const char* field) {
        TableDef t = db_.TableDefs()["Lines"];
        Index ix = t.CreateIndex(name);
        ix.SetUnique(unique);
        ix.SetPrimary(primary);
        ix.Fields().Append(ix.CreateField(field));
        t.Indexes().Append(ix);
    };
    // At this point OrderID holds 1, 1, 2 and Qty holds 5, NULL, 3, so the first index meets a
    // duplicate and the second an empty key. A refused append must leave no index behind.
    EXPECT_EQ(ErrorOf([&] { append("ByOrder", true, false, "OrderID"); }), kDuplicateKey);
    EXPECT_EQ(ErrorOf([&] { append("PrimaryKey", false, true, "Qty"); }), kNullKey);
    EXPECT_FALSE(IndexExists("ByOrder", db_.TableDefs()["Lines"]));
    db_.Execute("DELETE FROM Lines WHERE Qty IS NULL");
    append("PrimaryKey", false, true, "Qty");
    // The index was appended with unique set to false; being primary makes it unique all the same.
    EXPECT_TRUE(db_.TableDefs()["Lines"].Indexes()["PrimaryKey"].Unique());

    // An appended relation checks the foreign records, leaving empty keys alone.
    db_.Execute("INSERT INTO Orders (CustomerID) VALUES (NULL)");
    auto relate = [&] {
        Relation r = db_.CreateRelation("OrdersLines", "Orders", "Lines");
        Field f = r.CreateField("ID");
        f.SetForeignName("OrderID");
        r.Fields().Append(f);
        db_.Relations().Append(r);
    };
    // Lines refers to orders 1 and 2 but only order 1 exists, so the relation is refused until the
    // next insert creates order 2.
    EXPECT_EQ(ErrorOf(relate), kNoRelatedRecord);
    db_.Execute("INSERT INTO Orders (CustomerID) VALUES (NULL)");
    relate();
    // The relation brings its own index on the foreign table, under the relation's name. While it
    // stands, the index, its field and the primary table cannot be deleted; deleting the relation
    // removes the index and frees OrderID.
    Index foreign = db_.TableDefs()["Lines"].Indexes()["OrdersLines"];
    EXPECT_TRUE(foreign.Foreign());
    EXPECT_FALSE(foreign.Unique());
    EXPECT_EQ(ErrorOf([&] { db_.TableDefs()["Lines"].Indexes().Delete("OrdersLines"); }), 3281);
    EXPECT_EQ(ErrorOf([&] { db_.TableDefs()["Lines"].Fields().Delete("OrderID"); }), kFieldInIndex);
    EXPECT_EQ(ErrorOf([&] { db_.TableDefs().Delete("Orders"); }), 3303);
    db_.Relations().Delete("OrdersLines");
    EXPECT_FALSE(IndexExists("OrdersLines", db_.TableDefs()["Lines"]));
    db_.TableDefs()["Lines"].Fields().Delete("OrderID");
}

TEST_F(RulesEngineTest, CascadesFollowTheRelationsAttributes) {
    // The fixture's relation has no cascades, so it gives way to one of the same name that has
    // both.
    db_.Relations().Delete("CustomersOrders");
    Relation r = db_.CreateRelation("CustomersOrders", "Customers", "Orders",
                                    dbRelationUpdateCascade | dbRelationDeleteCascade);
    Field f = r.CreateField("ID");
    f.SetForeignName("CustomerID");
    r.Fields().Append(f);
    db_.Relations().Append(r);
    db_.Execute("INSERT INTO Customers (Code) VALUES ('a')");
    db_.Execute("INSERT INTO Customers (Code) VALUES ('b')");
    db_.Execute("INSERT INTO Orders (CustomerID, Item) VALUES (1, 'x')");
    db_.Execute("INSERT INTO Orders (CustomerID, Item) VALUES (2, 'y')");
    db_.Execute("UPDATE Customers SET ID = 20 WHERE ID = 2");
    EXPECT_EQ(TableRows(db_, "Orders", "CustomerID, Item", "Item"),
              (std::vector<std::string>{"1|x", "20|y"}));
    // The cascade must also work for a writer outside the engine: order 'x' goes with customer 1.
    EXPECT_EQ(PlainError(file_, "DELETE FROM Customers WHERE ID = 1"), 0);
    EXPECT_EQ(TableRows(db_, "Orders", "CustomerID, Item", "Item"),
              (std::vector<std::string>{"20|y"}));
}

TEST_F(RulesEngineTest, RecordSizeIsCheckedOnlyWhereItCanPassTheLimit) {
    std::string fields = "table Wide\n";
    for (int i = 0; i < 9; ++i)
        fields += "  field T" + std::to_string(i) + " text(255) zerolength\n";
    fields += "table Narrow\n  field A text(255)\n  field B memo\n";
    test::ApplyFixture(db_, fields);
    // Each value fits its own text(255), so only the sum can be refused: nine fields make 2250
    // characters, while the two fields inserted later make 500 and pass.
    const std::string half(250, 'x');
    std::string insert = "INSERT INTO Wide VALUES (";
    for (int i = 0; i < 9; ++i) insert += std::string(i ? ", " : "") + "'" + half + "'";
    insert += ")";
    EXPECT_EQ(ErrorOf([&] { db_.Execute(insert); }), kRecordTooLarge);
    EXPECT_EQ(PlainError(file_, insert), kRecordTooLarge);
    EXPECT_EQ(ErrorOf([&] {
                  db_.Execute("INSERT INTO Wide (T0, T1) VALUES ('" + half + "', '" + half + "')");
              }),
              0);
    sqlite3* plain = nullptr;
    su::test::OpenWithExtension(file_, &plain, SQLITE_OPEN_READONLY);
    sqlite3_stmt* st = nullptr;
    // Narrow has one text(255) and a memo, which cannot reach the limit, so none of its triggers
    // may carry the size check's message.
    sqlite3_prepare_v2(plain,
                       "SELECT count(*) FROM sqlite_schema WHERE type='trigger' AND "
                       "tbl_name='Narrow' AND sql LIKE '%SU3047%'",
                       -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 0);
    sqlite3_finalize(st);
    sqlite3_close(plain);
}

// Tables wider than the engine makes, as ordinary files have them: where the
// fixed part alone passes the limit no record could be written under the
// check, so there is none, and a field's change makes its triggers anew.
TEST_F(RulesEngineTest, TablesWhoseFixedPartPassesTheLimitHaveNoSizeCheck) {
    std::string memos = "table Memos\n  field ID long\n";
    std::string numbers = "table Numbers\n  field T text(10)\n";
    for (int i = 0; i < 290; ++i) memos += "  field M" + std::to_string(i) + " memo\n";
    for (int i = 0; i < 520; ++i) numbers += "  field N" + std::to_string(i) + " double\n";
    ASSERT_NO_THROW(test::ApplyFixture(db_, memos + numbers));
    // Appending a required field to the wide table makes its triggers anew; the refused NULL below
    // shows that they still enforce the other rules.
    Field f = db_.TableDefs()["Memos"].CreateField("Extra", dbLong, 4);
    f.SetRequired(true);
    ASSERT_NO_THROW(db_.TableDefs()["Memos"].Fields().Append(f));
    EXPECT_EQ(PlainError(file_, "INSERT INTO Memos (ID, M0, Extra) VALUES (1, 'а', 2)"), 0);
    // Needs the record inserted just before, since row triggers do not fire on an empty table.
    EXPECT_EQ(PlainError(file_, "UPDATE Memos SET M289 = 'б', Extra = 3"), 0);
    EXPECT_EQ(PlainError(file_, "UPDATE Memos SET Extra = NULL"), kRequired);
    EXPECT_EQ(PlainError(file_, "INSERT INTO Numbers (T, N0) VALUES ('абв', 1)"), 0);
    EXPECT_EQ(PlainError(file_, "UPDATE Numbers SET T = 'где', N519 = 2"), 0);
    // Eleven characters for a text(10): the length rule holds although the table has no size
    // check.
    EXPECT_EQ(PlainError(file_, "UPDATE Numbers SET T = '01234567890'"), kTextTooLong);
}

}  // namespace
}  // namespace su::db
