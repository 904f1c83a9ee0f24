// An ordinary SQLite file made by another program opens with its schema read
// as the object model, and the changes SQLite cannot make in place keep the
// records and never cascade.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "db/Describe.h"
#include "db/Engine.h"
#include "db/ObjectHelpers.h"
#include "db/SqlText.h"
#include "tests/support/Fixture.h"

namespace su::db {
namespace {

using test::TableRows;

void Plain(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* msg = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg);
    EXPECT_EQ(rc, SQLITE_OK) << (msg ? msg : "") << " in " << sql;
    sqlite3_free(msg);
    sqlite3_close(db);
}

int ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EngineError& e) {
        return e.Number();
    }
    return 0;
}

// The CREATE TABLE text SQLite holds for a table.
std::string TableSqlOf(const std::string& file, const std::string& table) {
    sqlite3* db = nullptr;
    std::string sql;
    if (sqlite3_open(file.c_str(), &db) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_schema WHERE name = ?1", -1, &st, nullptr);
        sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW)
            sql = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return sql;
}

const char* const kSchema = R"sql(
CREATE TABLE Customers(id INTEGER PRIMARY KEY, code VARCHAR(10) NOT NULL UNIQUE,
  name TEXT DEFAULT 'x', born DATE, active BOOLEAN, price MONEY, data BLOB, other,
  big VARCHAR(300), count BIGINT, weird FOOBAR);
CREATE TABLE Orders(oid INTEGER, cust INTEGER REFERENCES Customers(id) ON DELETE CASCADE,
  qty SMALLINT, PRIMARY KEY(oid), UNIQUE(oid, qty));
CREATE TABLE Items(a, b, c NUMERIC, FOREIGN KEY (a, b) REFERENCES Orders(oid, qty));
CREATE INDEX ItemsByC ON Items(c DESC);
CREATE VIEW BigOrders AS SELECT * FROM Orders WHERE qty > 10;
CREATE VIEW Dangling AS SELECT * FROM Nowhere;
INSERT INTO Customers(id, code, born, active) VALUES (1, 'a', '2001-02-03', 1), (2, 'b', NULL, 0);
INSERT INTO Orders VALUES (10, 1, 5), (11, 1, 50), (12, 2, 7);
)sql";

class PlainFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        file_ = dir_.File("plain.db");
        Plain(file_, kSchema);
    }
    test::TempDir dir_;
    std::string file_;
};

TEST_F(PlainFileTest, SchemaReadsAsTheObjectModel) {
    Database db = DBEngine::OpenDatabase(file_, false, true);
    EXPECT_EQ(db.TableDefs().Count(), 3);
    struct Row {
        const char* name;
        int16_t type;
        int32_t size;
        bool autoIncrement;
        bool required;
    };
    const Row rows[] = {
        {"id", dbLong, 4, true, false},          {"code", dbText, 10, false, true},
        {"name", dbMemo, 0, false, false},       {"born", dbDate, 8, false, false},
        {"active", dbBoolean, 1, false, false},  {"price", dbCurrency, 8, false, false},
        {"data", dbLongBinary, 0, false, false}, {"other", dbLongBinary, 0, false, false},
        {"big", dbMemo, 0, false, false},        {"count", dbBigInt, 8, false, false},
        {"weird", dbDouble, 8, false, false},
    };
    Fields fields = db.TableDefs()["customers"].Fields();
    ASSERT_EQ(fields.Count(), 11);
    for (size_t i = 0; i < std::size(rows); ++i) {
        Field f = fields[static_cast<int>(i)];
        EXPECT_EQ(f.Name(), rows[i].name);
        EXPECT_EQ(f.Type(), rows[i].type) << rows[i].name;
        EXPECT_EQ(f.Size(), rows[i].size) << rows[i].name;
        EXPECT_EQ((f.Attributes() & dbAutoIncrField) != 0, rows[i].autoIncrement) << rows[i].name;
        EXPECT_EQ(f.Required(), rows[i].required) << rows[i].name;
    }
    EXPECT_EQ(fields["name"].DefaultValue(), "\"x\"");
    Index pk = db.TableDefs()["Customers"].Indexes()["PrimaryKey"];
    EXPECT_TRUE(pk.Primary() && pk.Unique() && pk.Required());
    EXPECT_EQ(pk.Fields()[0].Name(), "id");
    EXPECT_EQ(db.TableDefs()["Customers"].Indexes().Count(), 2);
    EXPECT_EQ(db.TableDefs()["Orders"].Indexes().Count(), 2);
    Index byC = db.TableDefs()["Items"].Indexes()["ItemsByC"];
    EXPECT_EQ(byC.Fields()[0].Attributes(), dbDescending);

    Relation co = db.Relations()["CustomersOrders"];
    EXPECT_EQ(co.Table(), "Customers");
    EXPECT_EQ(co.ForeignTable(), "Orders");
    EXPECT_EQ(co.Attributes(), dbRelationDeleteCascade);
    EXPECT_EQ(co.Fields()[0].Name(), "id");
    EXPECT_EQ(co.Fields()[0].ForeignName(), "cust");
    Relation oi = db.Relations()["OrdersItems"];
    ASSERT_EQ(oi.Fields().Count(), 2);
    EXPECT_EQ(oi.Fields()[1].Name(), "qty");
    EXPECT_EQ(oi.Fields()[1].ForeignName(), "b");

    EXPECT_EQ(db.QueryDefs()["BigOrders"].SQL(), "SELECT * FROM Orders WHERE qty > 10");
    EXPECT_EQ(db.QueryDefs()["Dangling"].SQL(), "SELECT * FROM Nowhere");
    EXPECT_EQ(TableRows(db, "Customers", "id, born, active", "id"),
              (std::vector<std::string>{"1|2001-02-03 00:00:00|True", "2|NULL|False"}));
    EXPECT_FALSE(DescribeDatabase(db).empty());
    EXPECT_EQ(ErrorOf([&] { db.Execute("DELETE FROM Orders"); }), kReadOnly);
    db.Close();
}

TEST_F(PlainFileTest, ClausesGoWithoutCascadesOrLostRecords) {
    Database db = DBEngine::OpenDatabase(file_);
    // Removing the UNIQUE clause rebuilds the parent of a cascading foreign key.
    db.TableDefs()["Customers"].Indexes().Delete(
        db.TableDefs()["Customers"].Indexes()[0].Name() == "PrimaryKey"
            ? db.TableDefs()["Customers"].Indexes()[1].Name()
            : db.TableDefs()["Customers"].Indexes()[0].Name());
    EXPECT_EQ(TableRows(db, "Orders", "oid", "oid"), (std::vector<std::string>{"10", "11", "12"}));
    EXPECT_EQ(db.TableDefs()["Customers"].Indexes().Count(), 1);
    db.Execute("INSERT INTO Customers(id, code) VALUES (3, 'a')");  // no longer unique

    // NOT NULL goes with Required.
    db.TableDefs()["Customers"].Fields()["code"].SetRequired(false);
    db.Execute("INSERT INTO Customers(id, code) VALUES (4, NULL)");
    // A changed default applies to new records only.
    db.TableDefs()["Customers"].Fields()["name"].SetDefaultValue("\"y\"");
    db.Execute("INSERT INTO Customers(id, code) VALUES (5, 'e')");
    EXPECT_EQ(TableRows(db, "Customers", "id, name", "id"),
              (std::vector<std::string>{"1|x", "2|x", "3|x", "4|x", "5|y"}));

    // The FOREIGN KEY clause goes with its relation: deletes no longer cascade.
    db.Relations().Delete("CustomersOrders");
    EXPECT_FALSE(RelationExists("CustomersOrders", db));
    db.Execute("DELETE FROM Customers WHERE id = 1");
    EXPECT_EQ(TableRows(db, "Orders", "count(*)"), (std::vector<std::string>{"3"}));

    // The primary key of a rowid table: the records keep their numbers.
    db.TableDefs()["Orders"].Indexes().Delete("PrimaryKey");
    EXPECT_EQ(TableRows(db, "Orders", "rowid, oid", "oid"),
              (std::vector<std::string>{"10|10", "11|11", "12|12"}));
    // A field appended to a table of the other program, then a query that
    // stops resolving when a field is renamed: it stays a query, not a view.
    TableDef orders = db.TableDefs()["Orders"];
    orders.Fields().Append(orders.CreateField("Note", dbText, 20));
    orders.Fields()["qty"].SetName("Quantity");
    EXPECT_TRUE(QueryDefExists("BigOrders", db));
    EXPECT_EQ(ErrorOf([&] { test::QueryRows(db, "SELECT * FROM BigOrders"); }), 3078);
    // The other program's view that never resolved stays a query definition,
    // and a field its view used can go.
    EXPECT_EQ(db.QueryDefs()["Dangling"].SQL(), "SELECT * FROM Nowhere");
    db.CreateQueryDef("Notes", "SELECT Note FROM Orders");
    EXPECT_EQ(test::QueryRows(db, "SELECT count(*) FROM Notes"), (std::vector<std::string>{"3"}));
    orders.Fields().Delete("Note");
    EXPECT_EQ(db.QueryDefs()["Notes"].SQL(), "SELECT Note FROM Orders");
    test::ApplyFixture(db, "table Nowhere\n field Z long\n row 7\n");
    EXPECT_EQ(test::QueryRows(db, "SELECT * FROM Dangling"), (std::vector<std::string>{"7"}));
    db.Close();

    sqlite3* plain = nullptr;
    sqlite3_open(file_.c_str(), &plain);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(plain, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
    sqlite3_finalize(st);
    sqlite3_close(plain);
}

// A table without rowids is walked and written record by record through
// its key; a record whose key changes is still the one written next.
TEST_F(PlainFileTest, TableWithoutRowidsIsUpdatableThroughItsKey) {
    Plain(file_,
          "CREATE TABLE K(a TEXT, b INTEGER, v TEXT, PRIMARY KEY(a, b)) WITHOUT ROWID;"
          "INSERT INTO K VALUES('x', 2, 'one'), ('x', 1, 'two'), ('y', 1, 'three');");
    Database db = DBEngine::OpenDatabase(file_);
    Recordset rs = db.TableDefs()["K"].OpenRecordset(dbOpenTable);
    EXPECT_EQ(rs.RecordCount(), 3);
    std::vector<std::string> seen;
    for (; !rs.Eof(); rs.MoveNext()) {
        const std::string v = rs.Fields()["v"].Value().AsText();
        seen.push_back(v);
        if (v == "two") {
            rs.Edit();
            rs.Fields()["b"].SetValue(Variant(int64_t{5}));
            rs.Update();
            rs.Edit();
            rs.Fields()["v"].SetValue(Variant("two, moved"));
            rs.Update();
        } else if (v == "three") {
            rs.Delete();
        }
    }
    rs.Close();
    EXPECT_EQ(seen, (std::vector<std::string>{"two", "one", "three"}));
    EXPECT_EQ(TableRows(db, "K", "a, b, v", "a, b"),
              (std::vector<std::string>{"x|2|one", "x|5|two, moved"}));
    db.Close();
}

// An auto-increment field appended to a table without rowids numbers the
// existing records in the order of their key, and the counter goes on after.
TEST_F(PlainFileTest, CounterAppendedToATableWithoutRowidsNumbersItsRecords) {
    Plain(file_,
          "CREATE TABLE K(a TEXT, b INTEGER, v TEXT, PRIMARY KEY(a, b)) WITHOUT ROWID;"
          "INSERT INTO K VALUES('y', 1, 'one'), ('x', 2, 'two'), ('x', 1, 'three');");
    Database db = DBEngine::OpenDatabase(file_);
    TableDef k = db.TableDefs()["K"];
    Field counter = k.CreateField("N", dbLong);
    counter.SetAttributes(dbFixedField | dbAutoIncrField);
    k.Fields().Append(counter);
    EXPECT_EQ(TableRows(db, "K", "a, b, N", "N"),
              (std::vector<std::string>{"x|1|1", "x|2|2", "y|1|3"}));
    EXPECT_EQ(test::QueryRows(db, "SELECT LastValue FROM MSysCounters WHERE TableName='K'"),
              (std::vector<std::string>{"3"}));
    db.Close();
}

// Records written before a column was added read its default; they keep
// that value when the default changes, whatever its form.
TEST_F(PlainFileTest, OlderRecordsKeepTheDefaultTheyReadWhenItChanges) {
    Plain(file_,
          "CREATE TABLE Late(id INTEGER); INSERT INTO Late VALUES (1), (2);"
          "ALTER TABLE Late ADD COLUMN n INTEGER DEFAULT -7;"
          "ALTER TABLE Late ADD COLUMN t TEXT DEFAULT ('abc');"
          "ALTER TABLE Late ADD COLUMN r REAL DEFAULT 0.5;"
          "INSERT INTO Late VALUES (3, 3, 'x', 1.5), (4, NULL, NULL, NULL);");
    Database db = DBEngine::OpenDatabase(file_);
    Fields fields = db.TableDefs()["Late"].Fields();
    fields["n"].SetDefaultValue("9");
    fields["t"].SetDefaultValue("\"new\"");
    fields["r"].SetDefaultValue("2");
    db.Execute("INSERT INTO Late (id) VALUES (5)");
    EXPECT_EQ(TableRows(db, "Late", "id, n, t, r", "id"),
              (std::vector<std::string>{"1|-7|abc|0.5", "2|-7|abc|0.5", "3|3|x|1.5",
                                        "4|NULL|NULL|NULL", "5|9|new|2"}));
    db.Close();
}

// A default in SQLite's own form is kept as SQLite's expression; a text that
// would close the DEFAULT clause and add to the table is refused instead.
TEST_F(PlainFileTest, SqliteDefaultsAreKeptAndNothingMoreGetsIn) {
    Database db = DBEngine::OpenDatabase(file_);
    TableDef orders = db.TableDefs()["Orders"];
    Field made = orders.CreateField("Made", dbMemo);
    made.SetDefaultValue("datetime('now')");
    orders.Fields().Append(made);
    EXPECT_NE(test::QueryRows(db, "SELECT sql FROM sqlite_schema WHERE name='Orders'")[0].find(
                  "DEFAULT (datetime('now'))"),
              std::string::npos);
    Field bad = orders.CreateField("Bad", dbMemo);
    bad.SetDefaultValue("1), \"Evil\" TEXT DEFAULT (2");
    EXPECT_NE(ErrorOf([&] { orders.Fields().Append(bad); }), 0);
    db.Close();
    Database again = DBEngine::OpenDatabase(file_);
    EXPECT_FALSE(FieldExists("Evil", again.TableDefs()["Orders"]));
    EXPECT_FALSE(FieldExists("Bad", again.TableDefs()["Orders"]));
    EXPECT_EQ(again.TableDefs()["Orders"].Fields()["Made"].DefaultValue(), "datetime('now')");
}

// A partial index with its own condition and an expression index are read
// as SQLite's text, never as fields and flags; one that ignores empty values
// is the object model's own.
TEST_F(PlainFileTest, IndexesTheObjectModelCannotDescribeKeepTheirSql) {
    Plain(file_,
          "CREATE UNIQUE INDEX OneActive ON Customers(code) WHERE active = 1;"
          "CREATE INDEX ByLowerName ON Customers(lower(name));"
          "CREATE INDEX Priced ON Customers(price) WHERE price IS NOT NULL;");
    Database db = DBEngine::OpenDatabase(file_);
    const Indexes indexes = db.TableDefs()["Customers"].Indexes();
    EXPECT_EQ(indexes["OneActive"].NativeSql(),
              "CREATE UNIQUE INDEX OneActive ON Customers(code) WHERE active = 1");
    EXPECT_TRUE(indexes["OneActive"].Unique());
    EXPECT_FALSE(indexes["OneActive"].IgnoreNulls());
    EXPECT_EQ(indexes["ByLowerName"].NativeSql(),
              "CREATE INDEX ByLowerName ON Customers(lower(name))");
    EXPECT_EQ(indexes["Priced"].NativeSql(), "");
    EXPECT_TRUE(indexes["Priced"].IgnoreNulls());

    // Made again elsewhere from that text alone, refused when it names
    // another table.
    TableDef orders = db.TableDefs()["Orders"];
    Index copy = orders.CreateIndex("Copy");
    copy.SetNativeSql("CREATE INDEX QtyTwice ON Orders(qty * 2)");
    orders.Indexes().Append(copy);
    EXPECT_EQ(db.TableDefs()["Orders"].Indexes()["Copy"].NativeSql(),
              "CREATE INDEX QtyTwice ON Orders(qty * 2)");
    Index stray = orders.CreateIndex("Stray");
    stray.SetNativeSql("CREATE INDEX Stray ON Items(c)");
    EXPECT_NE(ErrorOf([&] { orders.Indexes().Append(stray); }), 0);
    EXPECT_FALSE(IndexExists("Stray", db.TableDefs()["Items"]));
}

// A column's own SQL, read as SQLite holds it: the generated clause and the
// CHECK clauses in the forms SQLite takes, none taken from inside another
// clause's parentheses.
struct ColumnSqlCase {
    const char* Column;  // definition inside CREATE TABLE t(id INTEGER PRIMARY KEY, a, ...)
    const char* Generated;
    std::vector<std::string> Checks;
    const char* WithoutChecks;  // the whole definition, its CHECK clauses taken out
};

class ColumnSql : public ::testing::TestWithParam<ColumnSqlCase> {};

TEST_P(ColumnSql, GeneratedClauseAndChecksAreReadAsWritten) {
    const ColumnSqlCase& c = GetParam();
    test::TempDir dir;
    const std::string file = dir.File("c.db");
    Plain(file, std::string("CREATE TABLE t(id INTEGER PRIMARY KEY, a INTEGER, ") + c.Column +
                    ", CHECK (a <> 0));");
    Database db = DBEngine::OpenDatabase(file, false, true);
    const TableDef t = db.TableDefs()["t"];
    EXPECT_EQ(t.Fields()["x"].Generated(), c.Generated);
    EXPECT_EQ(CheckClauses(t, "X"), c.Checks);
    EXPECT_EQ(sqltext::ColumnDefinitionText(TableSqlOf(file, "t"), "X"), c.WithoutChecks);
    EXPECT_EQ(t.Fields()["a"].Generated(), "");
    EXPECT_EQ(CheckClauses(t, ""), std::vector<std::string>{"CHECK (a <> 0)"});
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ColumnSql,
    ::testing::Values(
        ColumnSqlCase{"x INTEGER GENERATED ALWAYS AS (a * 2) STORED",
                      "GENERATED ALWAYS AS (a * 2) STORED",
                      {},
                      "x INTEGER GENERATED ALWAYS AS (a * 2) STORED"},
        ColumnSqlCase{
            "x AS (a + (1)) VIRTUAL", "AS (a + (1)) VIRTUAL", {}, "x AS (a + (1)) VIRTUAL"},
        ColumnSqlCase{"x TEXT AS (CAST(a AS TEXT))",
                      "AS (CAST(a AS TEXT))",
                      {},
                      "x TEXT AS (CAST(a AS TEXT))"},
        ColumnSqlCase{"x INT CONSTRAINT g GENERATED ALWAYS AS (a) NOT NULL CHECK (x > 0)",
                      "CONSTRAINT g GENERATED ALWAYS AS (a)",
                      {"CHECK (x > 0)"},
                      "x INT CONSTRAINT g GENERATED ALWAYS AS (a) NOT NULL"},
        ColumnSqlCase{"\"x\" TEXT DEFAULT ('a' || 'b') CONSTRAINT \"Длина\" CHECK "
                      "(length(x) < 5) CHECK(CAST(x AS INT) >= 0)",
                      "",
                      {"CONSTRAINT \"Длина\" CHECK (length(x) < 5)", "CHECK(CAST(x AS INT) >= 0)"},
                      "\"x\" TEXT DEFAULT ('a' || 'b')"},
        ColumnSqlCase{"[x] REAL REFERENCES t(id) CHECK (x IN (1, 2))",
                      "",
                      {"CHECK (x IN (1, 2))"},
                      "[x] REAL REFERENCES t(id)"}));

// A CHECK goes on only where every record keeps it; one the records break,
// or one that does not make sense in the table, changes nothing.
TEST_F(PlainFileTest, ChecksGoOnOnlyWhereTheRecordsKeepThem) {
    Database db = DBEngine::OpenDatabase(file_);
    TableDef orders = db.TableDefs()["Orders"];
    const std::string before = TableSqlOf(file_, "Orders");
    EXPECT_EQ(ErrorOf([&] { AddCheckClause(orders, "qty", "CHECK (qty < 10)"); }), kFieldRule);
    EXPECT_EQ(ErrorOf([&] { AddCheckClause(orders, "", "CHECK (qty < 10)"); }), kTableRule);
    EXPECT_NE(ErrorOf([&] { AddCheckClause(orders, "", "CHECK (nowhere > 0)"); }), 0);
    // A condition a query takes but a CHECK does not.
    EXPECT_NE(ErrorOf([&] { AddCheckClause(orders, "", "CHECK ((SELECT 1))"); }), 0);
    EXPECT_EQ(TableSqlOf(file_, "Orders"), before);
    AddCheckClause(orders, "qty", "CONSTRAINT small CHECK (qty < 100)");
    AddCheckClause(orders, "", "CHECK (oid > cust)");
    EXPECT_EQ(CheckClauses(orders, "qty"),
              std::vector<std::string>{"CONSTRAINT small CHECK (qty < 100)"});
    EXPECT_EQ(CheckClauses(orders, ""), std::vector<std::string>{"CHECK (oid > cust)"});
    EXPECT_TRUE(SameCheckCondition("CHECK(OID>cust)", "CONSTRAINT c CHECK (oid > CUST)"));
    EXPECT_EQ(TableRows(db, "Orders", "oid, qty", "oid"),
              (std::vector<std::string>{"10|5", "11|50", "12|7"}));
    db.Close();
}

}  // namespace
}  // namespace su::db
