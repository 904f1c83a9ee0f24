// Jet statements translated to SQLite and run on an in-memory database; the
// refusals with their numbers; the syntax check of stored queries.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "db/JetExpressions.h"
#include "db/jet/JetSqlCheck.h"
#include "util/Errors.h"

namespace {

using su::EngineError;
namespace jet = su::db::jet;

// Each test runs on its own in-memory database, opened in SetUp and closed in TearDown, so rows
// changed by one test are never seen by another. Within a test the statements share that database,
// and later expectations build on earlier changes.
class SqlDb : public testing::Test {
  protected:
    // The functions are registered on this connection before anything else, since SQLite keeps
    // such functions per connection. The rows are picked for their edges: order 13 names customer
    // 9, who does not exist, Cid has a Null discount, order 11 has a Null note, dates are full
    // "date time" texts, and a true Paid is -1.
    void SetUp() override {
        sqlite3_open(":memory:", &db_);
        jet::RegisterFunctions(db_);
        Exec(R"(
            CREATE TABLE Orders (ID INTEGER PRIMARY KEY, Customer INTEGER, Amount REAL, Note TEXT, Placed TEXT, Paid INTEGER);
            CREATE TABLE Customers (ID INTEGER PRIMARY KEY, Name TEXT, Discount REAL, "Full Name" TEXT);
            INSERT INTO Customers VALUES (1, 'Ann', 0.1, 'Ann A'), (2, 'Борис', 0.2, 'Boris B'), (3, 'Cid', NULL, NULL);
            INSERT INTO Orders VALUES
              (10, 1, 100, 'first', '2001-01-31 00:00:00', 0),
              (11, 1, 50, NULL, '2001-02-15 00:00:00', -1),
              (12, 2, 70, 'x', '2001-03-01 00:00:00', 0),
              (13, 9, 20, 'orphan', '2000-12-31 00:00:00', 0);)");
    }
    // SQLite refuses to close a connection that still has open statements, so whatever prepares
    // one must finalize it before the test ends.
    void TearDown() override { sqlite3_close(db_); }

    // May hold several statements, as in SetUp. ASSERT_EQ leaves only this helper on failure, so
    // the calling test runs on and reports its later mismatches too.
    void Exec(const std::string& sql) {
        char* err = nullptr;
        ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
            << (err ? err : "") << "\n"
            << sql;
    }
    // Translates and runs a Jet statement.
    void Jet(const std::string& jetSql) { Exec(jet::TranslateSql(jetSql)); }

    // Rows as "a|b" texts, Null as NULL; a bound value per ? when given.
    std::vector<std::string> Rows(const std::string& sql,
                                  const std::vector<std::string>& binds = {}) {
        std::vector<std::string> out;
        sqlite3_stmt* st = nullptr;
        // Only the first statement of the text is compiled. On failure SQLite leaves st null, so
        // the early return has nothing to finalize.
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(db_) << "\n" << sql;
            return out;
        }
        // SQLite counts parameters from 1, hence i + 1. The result of binding is not checked, so a
        // value given to a statement without parameters has no effect.
        for (size_t i = 0; i < binds.size(); ++i)
            sqlite3_bind_text(st, static_cast<int>(i + 1), binds[i].c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::string row;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                // SQLite turns every value into text here, and a REAL keeps its decimal point: a
                // sum of 240 reads "240.0" while an integer reads "240". The expected texts
                // therefore also pin down the type of a result. A null pointer means a Null field.
                const auto* t = sqlite3_column_text(st, c);
                row += (c ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "NULL");
            }
            out.push_back(row);
        }
        sqlite3_finalize(st);
        return out;
    }
    // A refused statement throws from the translation before SQLite sees it, which fails the test
    // that called this.
    std::vector<std::string> JetRows(const std::string& jetSql) {
        return Rows(jet::TranslateSql(jetSql));
    }

    using V = std::vector<std::string>;
    sqlite3* db_ = nullptr;
};

TEST_F(SqlDb, SelectWithJetLiteralsOperatorsAndFunctions) {
    // Both forms of date literal are used. The slashed one is month first, so #2/1/2001# is 1
    // February; order 12, placed on 1 March itself, is cut off by the strict upper bound.
    EXPECT_EQ(JetRows("SELECT ID FROM Orders WHERE Placed >= #2/1/2001# AND Placed < #2001-03-01# "
                      "ORDER BY ID"),
              V{"11"});
    // True has to become -1 to match the stored value; SQLite's own TRUE is 1 and would find
    // nothing.
    EXPECT_EQ(JetRows("SELECT ID FROM Orders WHERE Paid = True"), V{"11"});
    EXPECT_EQ(JetRows("SELECT ID FROM Orders WHERE Paid = False AND Note Is Not Null ORDER BY ID"),
              (V{"10", "12", "13"}));
    // SQLite's built-in LIKE folds only ASCII letters, so matching "Борис" with a small "б" needs
    // Jet's own comparison. The number joins as "2", without decimals.
    EXPECT_EQ(JetRows("SELECT [Name] & ' (' & [ID] & ')' FROM Customers WHERE [Name] Like 'б*'"),
              V{"Борис (2)"});
    EXPECT_EQ(JetRows("SELECT Name FROM Customers WHERE Name Like \"?nn\""), V{"Ann"});
    // A pattern that changes from record to record.
    EXPECT_EQ(JetRows("SELECT Name FROM Customers WHERE 'ANN A' Like [Name] & '*' OR 'борис' Like "
                      "[Name] ORDER BY ID"),
              (V{"Ann", "Борис"}));
    // Cid's Null discount becomes 0 through Nz and so counts as small; only 0.2 exceeds 0.15.
    EXPECT_EQ(JetRows("SELECT IIf(Nz([Discount],0)>0.15,'big','small') FROM Customers ORDER BY ID"),
              (V{"small", "big", "small"}));
    EXPECT_EQ(
        JetRows("SELECT Format([Placed],'dd.mm.yyyy'), Year([Placed]) FROM Orders WHERE ID = 10"),
        V{"31.01.2001|2001"});
    EXPECT_EQ(JetRows("SELECT [c].[Full Name] FROM [Customers] AS [c] WHERE [c]![ID]=1"),
              V{"Ann A"});
    // Double quotes enclose a text in Jet but a name in standard SQL, so the literal must be
    // rewritten or it would be looked up as a field.
    EXPECT_EQ(JetRows("SELECT \"text\" AS [x y] FROM Customers WHERE ID = 1"), V{"text"});
    EXPECT_EQ(JetRows("SELECT Count(*), Sum(Amount), First(ID), Last(ID) FROM Orders"),
              V{"4|240.0|10|13"});
    // Amounts 100 and 50 lie 25 either side of their mean 75, giving a square sum of 1250. StDev
    // divides by n - 1 = 1, and the root of 1250 is 35.3553; VarP divides by n = 2, giving 625.
    EXPECT_EQ(JetRows("SELECT Round(StDev(Amount), 4), VarP(Amount) FROM Orders WHERE ID < 12"),
              V{"35.3553|625.0"});
}

TEST_F(SqlDb, FieldArithmeticFollowsTheStoredValues) {
    // Dates are texts in the file: day arithmetic, differences in days.
    EXPECT_EQ(
        JetRows(
            "SELECT Placed + 1, Placed - 1.5, #2001-02-01# - Placed, Amount + 1, Amount - Customer "
            "FROM Orders WHERE ID = 10"),
        V{"2001-02-01 00:00:00|2001-01-29 12:00:00|1.0|101.0|99.0"});
    // From 31 January to 1 March 2001 is 29 days. The comparison with today's date is selected as
    // a value, so it shows as -1, not as SQLite's 1.
    EXPECT_EQ(JetRows("SELECT o.Placed - p.Placed, Date() - p.Placed > 365 FROM Orders o, Orders p "
                      "WHERE o.ID = 12 AND p.ID = 10"),
              V{"29.0|-1"});
    // + joins texts, as & does, but Null stays Null.
    EXPECT_EQ(JetRows("SELECT Name + ' ' + [Full Name], Name + [Full Name], Name + Null FROM "
                      "Customers WHERE ID = 1"),
              V{"Ann Ann A|AnnAnn A|NULL"});
}

TEST_F(SqlDb, TextComparisonsIgnoreLetterCase) {
    EXPECT_EQ(JetRows("SELECT ID FROM Customers WHERE Name = 'ANN'"), V{"1"});
    EXPECT_EQ(JetRows("SELECT ID FROM Customers WHERE Name In ('cid', 'x')"), V{"3"});
    // Compared byte by byte, "Ann" would sort before "a" and be missed. Without regard to case it
    // falls between "a" and "b", while "Cid" and the Cyrillic name come after "b".
    EXPECT_EQ(JetRows("SELECT ID FROM Customers WHERE Name Between 'a' And 'b'"), V{"1"});
    // The other side of the same rule: a case-sensitive comparison would keep Ann as well and
    // return three records.
    EXPECT_EQ(JetRows("SELECT ID FROM Customers WHERE Name <> 'ann' ORDER BY ID"), (V{"2", "3"}));
}

TEST_F(SqlDb, TopAndDistinctRow) {
    // The limit applies after sorting: amounts 100 and 70 belong to orders 10 and 12.
    EXPECT_EQ(JetRows("SELECT TOP 2 ID FROM Orders ORDER BY Amount DESC"), (V{"10", "12"}));
    EXPECT_EQ(JetRows("SELECT DISTINCTROW TOP 50 PERCENT ID FROM Orders ORDER BY ID"),
              (V{"10", "11"}));
    // One percent of four records is 0.04, which rounds up to one record, not down to none.
    EXPECT_EQ(JetRows("SELECT TOP 1 PERCENT ID FROM Orders ORDER BY ID"), V{"10"});
    // DISTINCTROW does not remove equal values as DISTINCT would: customer 1 has two orders and
    // appears twice.
    EXPECT_EQ(JetRows("SELECT DISTINCTROW Customer FROM Orders WHERE Customer = 1"), (V{"1", "1"}));
    // Each SELECT of the union keeps its own TOP. A LIMIT in SQLite belongs to the whole compound,
    // so it cannot just be appended to each part.
    EXPECT_EQ(JetRows("SELECT TOP 1 ID FROM Orders WHERE Customer = 1 UNION SELECT TOP 1 ID FROM "
                      "Orders WHERE "
                      "Customer = 2"),
              (V{"10", "12"}));
}

TEST_F(SqlDb, UpdateOverAJoinSetsTheTargetsFields) {
    Jet("UPDATE Orders INNER JOIN Customers ON Orders.Customer = Customers.ID "
        "SET Orders.Amount = Orders.Amount * (1 - Customers.Discount), Orders.Note = "
        "Customers.Name & '!' "
        "WHERE Customers.Discount > 0.15");
    // Only order 12 passes the discount condition: 70 * (1 - 0.2) = 56. Orders 10 and 11 have a
    // discount of 0.1, and order 13 has no partner in the inner join.
    EXPECT_EQ(Rows("SELECT ID, Amount, Note FROM Orders ORDER BY ID"),
              (V{"10|100.0|first", "11|50.0|NULL", "12|56.0|Борис!", "13|20.0|orphan"}));
    // With aliases, the target being the second table.
    Jet("UPDATE Orders AS o INNER JOIN Customers AS c ON o.Customer = c.ID SET c.Discount = 0 "
        "WHERE o.Amount = 50");
    // The amount 50 is order 11, which the first update left alone; it leads to customer 1, whose
    // discount alone becomes 0.
    EXPECT_EQ(Rows("SELECT ID, Discount FROM Customers ORDER BY ID"),
              (V{"1|0.0", "2|0.2", "3|NULL"}));
    // A left join sets the unmatched records too, from Null.
    Jet("UPDATE Orders LEFT JOIN Customers ON Orders.Customer = Customers.ID SET Orders.Note = "
        "Customers.Name");
    EXPECT_EQ(Rows("SELECT ID, Note FROM Orders ORDER BY ID"),
              (V{"10|Ann", "11|Ann", "12|Борис", "13|NULL"}));
}

TEST_F(SqlDb, UpdateOfOneTableTakesQualifiedNames) {
    // SQLite takes no table prefix on the left side of SET, so "o.[Note]" must lose its alias
    // there yet keep it in the expression and the condition. Order 10 lies exactly on the date and
    // is left out by "<", leaving order 13.
    Jet("UPDATE DISTINCTROW [Orders] AS o SET o.[Note] = 'n' & o.ID, Paid = True WHERE o.Placed < "
        "#2001-01-31#");
    EXPECT_EQ(Rows("SELECT Note, Paid FROM Orders WHERE ID = 13"), V{"n13|-1"});
}

TEST_F(SqlDb, DeleteForms) {
    // The join only selects; records go from Orders alone. The next deletion relies on this, as it
    // still looks up order 12's customer.
    Jet("DELETE Orders.* FROM Orders INNER JOIN Customers ON Orders.Customer = Customers.ID WHERE "
        "Customers.Name = 'Ann'");
    EXPECT_EQ(Rows("SELECT ID FROM Orders ORDER BY ID"), (V{"12", "13"}));
    // The system's own orphan deletion.
    Jet("DELETE FROM [Orders] AS FT WHERE FT.[Customer] Is Not Null AND NOT EXISTS (SELECT * FROM "
        "[Customers] AS MT "
        "WHERE MT.[ID] = FT.[Customer])");
    EXPECT_EQ(Rows("SELECT ID FROM Orders"), V{"12"});
    // Equality works on the stored text because the literal becomes the same full form,
    // "2001-03-01 00:00:00".
    Jet("DELETE * FROM Orders WHERE Placed = #3/1/2001#");
    EXPECT_TRUE(Rows("SELECT ID FROM Orders").empty());
}

TEST_F(SqlDb, InsertWithJetValues) {
    Jet("INSERT INTO Orders (ID, Customer, Amount, Placed, Paid) VALUES (20, 3, 2^3, #12/31/1999 "
        "11:30 PM#, True)");
    // Only Cid matches, so ID 3 gives the new record 103. Fields not in the list stay Null.
    Jet("INSERT INTO [Orders] ( [ID], [Customer], [Note] ) SELECT [ID] + 100, [ID], \"copy\" FROM "
        "Customers WHERE "
        "Name Like 'C*'");
    EXPECT_EQ(Rows("SELECT ID, Amount, Placed, Paid, Note FROM Orders WHERE ID >= 20 ORDER BY ID"),
              (V{"20|8.0|1999-12-31 23:30:00|-1|NULL", "103|NULL|NULL|NULL|copy"}));
}

TEST_F(SqlDb, ParametersBecomeNumberedSqliteParameters) {
    const jet::Statement st = jet::TranslateStatement(
        "PARAMETERS [From Date] DateTime, Who Text ( 255 );\n"
        "SELECT ID FROM Orders WHERE Placed >= [From Date] AND Customer = [Who] ORDER BY ID");
    // The names come back without brackets, in the order in which the values are bound below.
    // [Who] in the text and Who in the declaration are one parameter.
    EXPECT_EQ(st.Parameters, (V{"From Date", "Who"}));
    EXPECT_EQ(Rows(st.Sql, {"2001-02-01 00:00:00", "1"}), V{"11"});
}

TEST_F(SqlDb, PlainSqliteKeepsItsMeaning) {
    // Forms whose meaning differs between the two dialects are kept out: the division is 7 / 2.0
    // because Jet's 7 / 2 is 3.5 and SQLite's is 3, and the == comparisons stand in conditions,
    // not among the results.
    const char* statements[] = {
        "SELECT substr(Name, 1, 2) || '.' FROM Customers WHERE Discount IS NOT NULL ORDER BY ID "
        "LIMIT 1 OFFSET 1",
        "SELECT ID, row_number() OVER (ORDER BY ID DESC) FROM Customers ORDER BY ID",
        "SELECT CASE WHEN Amount > 60 THEN 'hi' ELSE 'lo' END, CAST(Amount AS INTEGER) FROM Orders "
        "WHERE ID = 10",
        "SELECT count(DISTINCT Customer), group_concat(ID, ',') FROM Orders",
        "SELECT o.ID FROM Orders o JOIN Customers c USING (ID)",
        "SELECT ID FROM Orders WHERE Customer IN (SELECT ID FROM Customers) AND Note LIKE 'f%' "
        "ESCAPE '\\'",
        "SELECT ID FROM Customers WHERE Name GLOB 'A*' OR Name = 'Cid' COLLATE NOCASE",
        "SELECT 7 / 2.0, 7 % 3, -ID, ~1, 1 << 2 FROM Customers WHERE ID == 1 AND ID != 2",
        "SELECT [Full Name], `Name` FROM Customers WHERE ID BETWEEN 1 AND 2 ORDER BY 1 DESC",
        "SELECT x'41', ?1 FROM Customers WHERE ID = 1",
    };
    for (const char* s : statements) {
        const std::string translated = jet::TranslateSql(s);
        // Both texts run on the same data and must give equal rows. "p" serves the one statement
        // with ?1 and is ignored by the others. Two statements that both fail to compile do not
        // pass as equal, since Rows reports each failure.
        EXPECT_EQ(Rows(translated, {"p"}), Rows(s, {"p"})) << s << "\n-> " << translated;
    }
    // A truth value as a value is Jet's -1, so that it stores as a Boolean field's True.
    EXPECT_EQ(JetRows("SELECT ID == 1, ID != 1, 7 / 2 FROM Customers WHERE ID = 1"), V{"-1|0|3.5"});
    // Statements without Jet forms of their own pass with their literals rewritten.
    Jet("CREATE TABLE Extra (a TEXT(50) DEFAULT True, d DATETIME DEFAULT #2001-01-01#)");
    // Leaves out d, so that the rewritten date default fills it and can be read back below.
    Jet("INSERT OR REPLACE INTO Extra (a) VALUES ('x')");
    Jet("CREATE INDEX ExtraA ON Extra (a)");
    // SQLite stores a view's SELECT and runs it later, so TOP and & must be translated at
    // creation; to SQLite, & is a bitwise operator.
    Jet("CREATE VIEW V AS SELECT TOP 1 a & '!' AS b FROM Extra");
    EXPECT_EQ(Rows("SELECT b, (SELECT d FROM Extra) FROM V"), V{"x!|2001-01-01 00:00:00"});
}

// SQLite can take an unknown name in double quotes for a text, which would turn a typing error
// into a constant. The translated names must therefore be written so that compiling fails.
TEST_F(SqlDb, MisspeltNameFailsInsteadOfBecomingAText) {
    for (const char* s :
         {"SELECT Nmae FROM Customers", "SELECT ID FROM Customers WHERE [Nmae] = 'Ann'"}) {
        sqlite3_stmt* st = nullptr;
        // Compiling is enough, as names are resolved there and no record needs to be read.
        EXPECT_NE(sqlite3_prepare_v2(db_, jet::TranslateSql(s).c_str(), -1, &st, nullptr),
                  SQLITE_OK)
            << s;
        sqlite3_finalize(st);
    }
}

TEST_F(SqlDb, SelectIntoAndExternalTargetsAreReportedForTheEngine) {
    jet::Statement st = jet::TranslateStatement(
        "select * into [T_TMP] in \"C:\\DATA\\KRX.MDB\" from T_SRC WHERE a = #1/2/2003#");
    EXPECT_EQ(st.StatementKind, jet::Statement::Kind::SelectInto);
    EXPECT_EQ(st.Target, "T_TMP");
    EXPECT_EQ(st.ExternalFile, "C:\\DATA\\KRX.MDB");
    EXPECT_NE(st.Sql.find("INTO [T_TMP] IN \"C:\\DATA\\KRX.MDB\""), std::string::npos) << st.Sql;
    // Head and tail put together give the plain SELECT without its INTO and IN parts, which SQLite
    // can run. The slashed date is month first: 2 January.
    EXPECT_EQ(st.TargetHead + st.TargetTail,
              "SELECT * FROM [T_SRC] WHERE ([a] = '2003-01-02 00:00:00')");

    st = jet::TranslateStatement("SELECT Name INTO Copy FROM Customers");
    EXPECT_EQ(st.Target, "Copy");
    EXPECT_TRUE(st.ExternalFile.empty());
    // The joined text ends where a further clause can follow. The Cyrillic name sorts after the
    // Latin ones.
    EXPECT_EQ(Rows(st.TargetHead + st.TargetTail + " ORDER BY 1"), (V{"Ann", "Cid", "Борис"}));

    st = jet::TranslateStatement("INSERT INTO Archive IN 'old.mdb' (a) SELECT ID FROM Orders");
    EXPECT_EQ(st.StatementKind, jet::Statement::Kind::Insert);
    EXPECT_EQ(st.Target, "Archive");
    EXPECT_EQ(st.ExternalFile, "old.mdb");
    // For an insert the gap between head and tail is where the table's name goes, so the caller
    // can put in one from another attached database.
    EXPECT_EQ(st.TargetHead + "[aux].[Archive]" + st.TargetTail,
              "INSERT INTO [aux].[Archive] ([a]) SELECT [ID] FROM [Orders]");
}

// A recordset's sort is Jet text: a doubled "]" inside brackets is one, which
// SQLite's own brackets cannot hold; anything after the terms is refused.
TEST_F(SqlDb, RecordsetSortNamesAnyFieldAndTakesNothingElse) {
    Exec(R"(CREATE TABLE S (id INTEGER, "Код [а]" TEXT, "x""y" INTEGER);
            INSERT INTO S VALUES (1, 'б', 2), (2, 'а', 2), (3, 'в', 1);)");
    // x"y sorts first and puts record 3, with 1, ahead of the two with 2. Their tie is settled by
    // the second field, descending, so "б" (record 1) precedes "а" (record 2).
    EXPECT_EQ(Rows("SELECT id FROM S ORDER BY " + jet::TranslateSort("[x\"y], [Код [а]]] DESC")),
              (std::vector<std::string>{"3", "1", "2"}));
    // In "[a]] DESC" the doubled bracket counts as part of the name, so the name never ends. Each
    // of these gives 3138, the number a bad ORDER BY clause has in a whole statement.
    for (const char* bad : {"", "[a]] DESC", "id; DROP TABLE S", "id DESC x", "id) --"}) {
        try {
            const std::string out = jet::TranslateSort(bad);
            ADD_FAILURE() << bad << " was accepted as " << out;
        } catch (const EngineError& e) {
            EXPECT_EQ(e.Number(), 3138) << bad << ": " << e.Description();
        }
    }
}

TEST(JetSql, MalformedStatementsAreRefusedWithTheClausesNumber) {
    struct Row {
        const char* Sql;
        int Number;
    };
    // The number tells which clause failed, not what was wrong: a missing condition, an open text
    // and month 13 all give 3145 because they stand in WHERE. Well-formed text is refused too
    // where it asks too much, such as an UPDATE setting fields of both joined tables or a second
    // statement after the semicolon.
    const Row rows[] = {
        {"", 3129},
        {"(", 3141},
        {"SELECT * FROM", 3131},
        {"SELECT a FROM t WHERE", 3145},
        {"SELECT a FROM t WHERE a = 'x", 3145},
        {"SELECT a FROM t WHERE a = #2001-13-01#", 3145},
        {"SELECT a, FROM t", 3141},
        {"SELECT TOP x a FROM t", 3141},
        {"SELECT a FROM t GROUP BY", 3132},
        {"SELECT a FROM t GROUP BY a HAVING", 3133},
        {"SELECT a FROM t ORDER BY", 3138},
        {"SELECT a FROM t INNER JOIN ON x = 1", 3135},
        {"SELECT a FROM t LEFT u ON x = 1", 3135},
        {"SELECT a FROM (t", 3131},
        {"INSERT INTO t (a VALUES (1)", 3134},
        {"INSERT t VALUES (1)", 3134},
        {"INSERT INTO t VALUES (1", 3134},
        {"UPDATE t SET", 3144},
        {"UPDATE t SET a = 1 WHERE (", 3145},
        {"UPDATE a INNER JOIN b ON a.id = b.id SET a.x = 1, b.y = 2", 3144},
        {"DELETE t.* WHERE a = 1", 3130},
        {"DELETE a.*, b.* FROM a INNER JOIN b ON a.i = b.i", 3130},
        {"PARAMETERS p; SELECT p", 3139},
        {"PARAMETERS [p] Long SELECT [p]", 3139},
        {"SELECT 1; DROP TABLE t", 3142},
        {"SELECT 1 FROM t WHERE a = 1); DROP TABLE t; --", 3142},
        {"TRANSFORM Sum(a) SELECT b FROM t GROUP BY b PIVOT c", 3143},
        {"SELECT Left('a') FROM t", 3141},
    };
    for (const Row& r : rows) {
        try {
            // Reaching the next line means nothing was thrown, which is itself the failure. Only
            // EngineError is caught, so an exception of another type also fails the test.
            const std::string out = jet::TranslateSql(r.Sql);
            ADD_FAILURE() << r.Sql << " was accepted as " << out;
        } catch (const EngineError& e) {
            EXPECT_EQ(e.Number(), r.Number) << r.Sql << ": " << e.Description();
        }
    }
}

// The check gets only the text and no database, so a query may be stored before its tables or
// functions exist.
TEST(JetSql, QuerySyntaxCheckAcceptsUnresolvedNames) {
    const char* accepted[] = {
        "SELECT * FROM NoSuchTable",
        "SELECT NoSuchFunction(a) FROM t",
        "SELECT [x y] FROM [q r] WHERE [z] Like 'a*' ORDER BY [x y]",
        "PARAMETERS [p] Text(255); SELECT * FROM t WHERE a = [p]",
        "SELECT * INTO t2 FROM t",
        "INSERT INTO t IN 'other.mdb' SELECT * FROM s",
        "UPDATE t INNER JOIN u ON t.id = u.id SET t.a = u.b",
        "DELETE FROM t WHERE a IS NULL",
        "CREATE TABLE x (a INTEGER)",
        "SELECT a FROM t;",
    };
    for (const char* s : accepted) EXPECT_NO_THROW(jet::CheckQuerySyntax(s)) << s;

    struct Row {
        const char* Sql;
        int Number;
    };
    // A statement that cannot be recognised, even a blank one, gives 3129. A UNION with nothing
    // after it gives 3141, the number of a faulty SELECT list.
    const Row refused[] = {
        {"SELECT * FROM t WHERE", 3145},  {"CREATE TABLE (a)", 3129}, {"DROP x", 3129},
        {"SELECT * FROM t UNION", 3141},  {"FOO BAR", 3129},          {"   ", 3129},
        {"SELECT a FROM t WINDOW", 3142},
    };
    for (const Row& r : refused) {
        try {
            jet::CheckQuerySyntax(r.Sql);
            ADD_FAILURE() << r.Sql << " was accepted";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.Number(), r.Number) << r.Sql << ": " << e.Description();
        }
    }
}

}  // namespace
