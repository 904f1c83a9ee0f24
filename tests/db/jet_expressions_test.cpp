// Rules, defaults and functions of the engine's expression language, translated
// and evaluated for real on an in-memory SQLite connection.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cctype>
#include <ctime>
#include <string>
#include <vector>

#include "db/JetExpressions.h"
#include "util/Errors.h"

namespace {

using su::EngineError;
namespace jet = su::db::jet;

// Translates rules, defaults and function calls into SQLite's SQL and runs the result on an
// in-memory connection, so the tests judge what SQLite makes of the translation and seldom its
// exact text. MemDb reports outcomes as strings: Scalar gives a value or a text starting with
// "error", and Exec gives a message or nothing. Rule conditions are wrapped in coalesce(..., 1),
// which lets Null count as holding, while defaults are placed in a real DEFAULT clause. Refusals
// need no connection, because the translator itself must throw. Each connection is local to its
// test, so no tables carry over.
class MemDb {
  public:
    MemDb() {
        sqlite3_open(":memory:", &db_);
        // SQLite keeps registered functions per connection, so this has to follow the opening and
        // come before any translated SQL that calls them.
        jet::RegisterFunctions(db_);
    }
    ~MemDb() { sqlite3_close(db_); }
    // A copy would hold the same connection and close it a second time.
    MemDb(const MemDb&) = delete;
    MemDb& operator=(const MemDb&) = delete;

    // The first column of the first row as text ("NULL" for Null), or
    // "error: ..." when SQLite refuses the statement.
    std::string Scalar(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        // A failed prepare leaves the statement null, so this early return has nothing to
        // finalize.
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            return "error: " + std::string(sqlite3_errmsg(db_)) + " in " + sql;
        // Stays in place when the statement finishes without a row, which keeps that case apart
        // from Null and from empty text.
        std::string out = "no row";
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) {
            const auto* t = sqlite3_column_text(st, 0);
            // SQLite returns a null pointer for Null. The text is copied into `out` here because
            // finalizing the statement invalidates it.
            out = t ? reinterpret_cast<const char*>(t) : "NULL";
        } else if (rc != SQLITE_DONE) {
            // A failure while running gets the same prefix as one while preparing, so callers can
            // test for "error" alone. The message is read before the finalize.
            out = "error: " + std::string(sqlite3_errmsg(db_));
        }
        sqlite3_finalize(st);
        return out;
    }
    std::string Exec(const std::string& sql) {
        char* err = nullptr;
        // Several statements may be passed at once; SQLite runs them in order and stops at the
        // first that fails.
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK) return {};
        std::string m = err ? err : "?";
        // SQLite allocated the message, so it is released with SQLite's own function, after the
        // copy was made.
        sqlite3_free(err);
        return m;
    }

  private:
    sqlite3* db_ = nullptr;
};

// ---- field rules --------------------------------------------------------------

struct RuleCase {
    const char* Rule;
    // These are pasted into the query unchanged, so text values carry their own quotes.
    std::vector<const char*> Values;  // SQL literals
    const char* Expected;             // '+' the rule holds, '-' it is broken, per value
};

// GoogleTest uses this to print a parameter, so a failing case shows its rule and not the bytes of
// the struct.
std::ostream& operator<<(std::ostream& os, const RuleCase& c) {
    return os << c.Rule;
}

class FieldRule : public testing::TestWithParam<RuleCase> {};

TEST_P(FieldRule, HoldsForEachSample) {
    const RuleCase& c = GetParam();
    // The second argument is the SQL for the field being checked. A rule without a left side, such
    // as >0, is applied to it, and [v] inside a rule means the same field.
    const std::string cond = jet::TranslateFieldRule(c.Rule, "\"v\"");
    MemDb db;
    // Values and marks are paired by position, so unequal counts would either read past the marks
    // or leave some of them untested.
    ASSERT_EQ(c.Values.size(), std::string(c.Expected).size());
    for (size_t i = 0; i < c.Values.size(); ++i) {
        // A Null result means the rule holds, as the engine's triggers read it.
        const std::string q =
            "SELECT coalesce((" + cond + "), 1) <> 0 FROM (SELECT " + c.Values[i] + " AS \"v\")";
        // The query yields 1 or 0 whichever number stands for true. For >0 with NULL the
        // comparison is Null, coalesce makes it 1, and 1 <> 0 gives 1, a plus.
        EXPECT_EQ(db.Scalar(q), c.Expected[i] == '+' ? "1" : "0")
            << c.Rule << " with " << c.Values[i] << "\n"
            << q;
    }
}

// A bare value means equality, so 5 accepts only 5, and 'A' Or 'B' tests the field against both.
// In >5 Xor <10 exactly one side must hold: 3 and 12 pass, 7 satisfies both and fails. True is -1,
// so 1 is neither True nor False. In Like, # stands for a digit and [! ] excludes characters,
// while % is an ordinary character. Letter case is ignored for Cyrillic too, and Len counts
// characters, so four Cyrillic letters exceed 3.
INSTANTIATE_TEST_SUITE_P(
    Jet, FieldRule,
    testing::Values(
        RuleCase{">0", {"5", "0", "-1", "NULL"}, "+--+"},
        RuleCase{"Is Null Or >=0", {"NULL", "0", "-1"}, "++-"},
        RuleCase{"Between 1 And 100", {"1", "100", "0", "101"}, "++--"},
        RuleCase{"Not Between 1 And 100", {"1", "0"}, "-+"},
        RuleCase{"In ('A','B')", {"'A'", "'b'", "'C'"}, "++-"},
        RuleCase{"<>'x'", {"'X'", "'y'"}, "-+"}, RuleCase{"Not In (1, 2)", {"1", "3"}, "-+"},
        RuleCase{"Like 'A*'", {"'Abc'", "'abc'", "'bA'"}, "++-"},
        RuleCase{"Like 'Б*'", {"'Борис'", "'борис'", "'Вера'"}, "++-"},
        RuleCase{"Like '##-?'", {"'12-x'", "'1a-x'", "'12-xy'"}, "+--"},
        RuleCase{"Like '[A-C]*'", {"'Bob'", "'bob'", "'Dan'"}, "++-"},
        RuleCase{"Like '[!0-9]*'", {"'a1'", "'1a'"}, "+-"},
        RuleCase{"Like '100%'", {"'100%'", "'1000'"}, "+-"},
        RuleCase{"Not Like '*x*'", {"'abc'", "'axc'"}, "+-"}, RuleCase{"<>''", {"'x'", "''"}, "+-"},
        RuleCase{"Not Is Null", {"1", "NULL"}, "+-"}, RuleCase{"Is Not Null", {"1", "NULL"}, "+-"},
        RuleCase{"5", {"5", "6"}, "+-"}, RuleCase{"'A' Or 'B'", {"'A'", "'C'"}, "+-"},
        RuleCase{"=5", {"5", "6"}, "+-"}, RuleCase{">0 And <10", {"5", "10"}, "+-"},
        RuleCase{">5 Xor <10", {"3", "7", "12"}, "+-+"},
        RuleCase{"=True Or =False", {"-1", "0", "1"}, "++-"},
        RuleCase{">=#2001-01-31#", {"'2001-01-31 00:00:00'", "'2001-01-30 23:59:59'"}, "+-"},
        RuleCase{"<#1/31/2001#", {"'2001-01-30 00:00:00'", "'2001-01-31 00:00:00'"}, "+-"},
        RuleCase{"<=Date()", {"'2000-01-01 00:00:00'", "'2999-01-01 00:00:00'"}, "+-"},
        RuleCase{"<Now", {"'2000-01-01 00:00:00'", "'2999-01-01 00:00:00'"}, "+-"},
        RuleCase{"Len([v])<=3", {"'abc'", "'абвг'"}, "+-"},
        RuleCase{"Left([v],1)='A'", {"'Ab'", "'b'"}, "+-"},
        RuleCase{"[v] Mod 2 = 0", {"4", "3"}, "+-"},
        RuleCase{"UCase([v])=[v]", {"'ABC'", "'Abc'"}, "+-"},
        RuleCase{"Year([v])>=2000", {"'2001-05-01 00:00:00'", "'1999-05-01 00:00:00'"}, "+-"},
        RuleCase{">=-1 And <=1", {"-1", "2"}, "+-"}, RuleCase{"Not (>0)", {"-1", "1"}, "+-"}));

// ---- table rules --------------------------------------------------------------

TEST(TableRule, ReadsTheRecordsFields) {
    struct Row {
        const char* Rule;
        const char* Record;  // a SELECT list naming the fields
        bool Holds;
    };
    // A comparison with Null holds, but joining two Nulls with & gives empty text, so the Name and
    // Code rule is really broken. IIf makes the Qty condition count only for kind X. A quote
    // inside a bracketed name is legal and has to be doubled when written as an SQL identifier.
    const Row rows[] = {
        {"[Start]<=[End]", "1 AS Start, 2 AS \"End\"", true},
        {"[Start]<=[End]", "3 AS Start, 2 AS \"End\"", false},
        {"[Start]<=[End]", "NULL AS Start, 2 AS \"End\"", true},
        {"Start <= [End] Or [End] Is Null", "5 AS Start, NULL AS \"End\"", true},
        {"[A]+[B]=[C]", "1 AS A, 2 AS B, 3 AS C", true},
        {"[A]+[B]=[C]", "1 AS A, 2 AS B, 4 AS C", false},
        {"IIf([Kind]='X',[Qty]>0,True)", "'X' AS Kind, 0 AS Qty", false},
        {"IIf([Kind]='X',[Qty]>0,True)", "'Y' AS Kind, 0 AS Qty", true},
        {"Nz([A],0)<10", "NULL AS A", true},
        {"[Name] & [Code] <> ''", "NULL AS Name, NULL AS Code", false},
        {"[Field with \"quote\"] > 0", "1 AS \"Field with \"\"quote\"\"\"", true},
    };
    MemDb db;
    for (const Row& r : rows) {
        // No prefix is passed, so the names resolve against the columns of the inner SELECT.
        const std::string cond = jet::TranslateTableRule(r.Rule);
        EXPECT_EQ(
            db.Scalar("SELECT coalesce((" + cond + "), 1) <> 0 FROM (SELECT " + r.Record + ")"),
            r.Holds ? "1" : "0")
            << r.Rule << " over " << r.Record << " -> " << cond;
    }
}

TEST(TableRule, PrefixQualifiesEveryField) {
    // The one check of exact output: the prefix goes in front of each bracketed name and the whole
    // condition is put in parentheses.
    EXPECT_EQ(jet::TranslateTableRule("[Start]<=[End]", "NEW."), "(NEW.[Start] <= NEW.[End])");
    MemDb db;
    // A trigger can read the incoming record only through NEW, which is what the prefix is for. A
    // Null condition becomes 1 and NOT turns that into 0, so the trigger stays quiet; 3 <= 2 gives
    // 0, so it fires and aborts the insert.
    ASSERT_EQ(db.Exec("CREATE TABLE t (Start, \"End\");"
                      "CREATE TRIGGER r BEFORE INSERT ON t WHEN NOT coalesce((" +
                      jet::TranslateTableRule("[Start]<=[End]", "NEW.") +
                      "), 1) BEGIN SELECT RAISE(ABORT, 'SU3316'); END;"),
              "");
    EXPECT_EQ(db.Exec("INSERT INTO t VALUES (1, 2)"), "");
    // The message is exactly the text given to RAISE, which lets the calling code recognise the
    // broken rule by it.
    EXPECT_EQ(db.Exec("INSERT INTO t VALUES (3, 2)"), "SU3316");
}

TEST(TableRule, LongAndDeepExpressionsTranslate) {
    // Long runs come out flat (SQLite's parser stack is about a hundred deep),
    // and the work grows with the text, not with the nesting.
    std::string ors = "[A] = 0", joined = "[B]", nested = "[A]";
    // With the starting term each run has 151 terms. Only the last comparison matches A = 150, so
    // a run cut short would give 0.
    for (int i = 1; i <= 150; ++i) {
        ors += " Or [A] = " + std::to_string(i);
        joined += " & [B]";
    }
    // Each level contains the previous text once, so the input grows evenly. A translation that
    // repeated its operand at every level would double twelve times, to 4096 copies.
    for (int i = 0; i < 12; ++i) nested = "(" + nested + " + 1 & [B] - #2001-01-01#)";
    MemDb db;
    const std::string row = " FROM (SELECT 150 AS A, 'x' AS B)";
    EXPECT_EQ(db.Scalar("SELECT " + jet::TranslateTableRule(ors) + row), "1");
    // B is one character long, so joining 151 of them must give length 151; a lost term would
    // show.
    EXPECT_EQ(db.Scalar("SELECT " + jet::TranslateTableRule("Len(" + joined + ") = 151") + row),
              "1");
    // Only acceptance matters here, not the value. Searching backwards from position 0 finds
    // "error" just at the very start, so the result is 0 for a failure and something else
    // otherwise.
    EXPECT_NE(db.Scalar("SELECT " + jet::TranslateTableRule(nested + " Is Not Null") + row)
                  .rfind("error", 0),
              0u);
}

// ---- defaults -----------------------------------------------------------------

TEST(Default, GivesTheValueInDefaultClausesAndInserts) {
    struct Row {
        const char* Default;
        const char* Stored;
    };
    // True and Yes are stored as -1. A time without a day falls on 1899-12-30, the engine's day
    // zero, and 1:30 PM becomes 13:30. Doubled quotes inside a literal stand for one quote, so the
    // last sample is stored as harmless text, the DROP included. Numbers written as expressions
    // are calculated: 1+2*3 gives 7.
    const Row rows[] = {
        {"0", "0"},
        {"\"N/A\"", "N/A"},
        {"'x'", "x"},
        {"True", "-1"},
        {"Yes", "-1"},
        {"No", "0"},
        {"Off", "0"},
        {"=5", "5"},
        {"-1.5", "-1.5"},
        {"1+2*3", "7"},
        {"'It''s'", "It's"},
        {"\"a\"\"b\"", "a\"b"},
        {"'a' & 'b'", "ab"},
        {"#2001-01-31#", "2001-01-31 00:00:00"},
        {"#1/31/2001 1:30 PM#", "2001-01-31 13:30:00"},
        {"#12:30#", "1899-12-30 12:30:00"},
        {"Null", "NULL"},
        {"&H10", "16"},
        {"'x''); DROP TABLE t; --'", "x'); DROP TABLE t; --"},
    };
    MemDb db;
    for (const Row& r : rows) {
        const std::string sql = jet::TranslateDefault(r.Default);
        // The default is fixed when the table is created, so each sample needs a new table. The
        // column has no type, which keeps SQLite from converting the value, and the insert names
        // only id so that the default is used. The parentheses let the clause hold an expression.
        ASSERT_EQ(db.Exec("DROP TABLE IF EXISTS t; CREATE TABLE t (id INTEGER, v DEFAULT (" + sql +
                          ")); INSERT INTO t (id) VALUES (1);"),
                  "")
            << r.Default << " -> " << sql;
        EXPECT_EQ(db.Scalar("SELECT v FROM t"), r.Stored) << r.Default << " -> " << sql;
    }
}

// "yyyy-mm-dd hh:mm:ss"
bool IsoShaped(const std::string& s) {
    // The letter d stands for a digit and other characters must match themselves. Only the shape
    // is tested, so 9999-99-99 99:99:99 would pass.
    const std::string shape = "dddd-dd-dd dd:dd:dd";
    // Equal lengths are required first, because the loop uses one index for both strings.
    if (s.size() != shape.size()) return false;
    // The cast inside matters because isdigit is undefined for negative values, which a plain char
    // can hold.
    for (size_t i = 0; i < s.size(); ++i)
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != shape[i])
            return false;
    return true;
}

TEST(Default, DateAndNowAreTheLocalDayAndTime) {
    MemDb db;
    // One insert fills both columns, so the two defaults are evaluated by the same statement.
    ASSERT_EQ(db.Exec("CREATE TABLE t (id, d DEFAULT (" + jet::TranslateDefault("Date()") +
                      "), n DEFAULT (" + jet::TranslateDefault("Now()") +
                      "));INSERT INTO t (id) VALUES (1);"),
              "");
    const std::string d = db.Scalar("SELECT d FROM t");
    const std::string n = db.Scalar("SELECT n FROM t");
    // The day takes the first ten characters, so the rest must be midnight exactly; Now() is
    // checked only for its shape.
    EXPECT_TRUE(IsoShaped(d) && d.substr(10) == " 00:00:00") << d;
    EXPECT_TRUE(IsoShaped(n)) << n;
    const std::time_t now = std::time(nullptr);
    char today[16];
    // SQLite's own current date is in UTC, so comparing with the local day catches a translation
    // that forgets to convert.
    std::strftime(today, sizeof today, "%Y-%m-%d", std::localtime(&now));
    EXPECT_EQ(d.substr(0, 10), today);
    EXPECT_EQ(n.substr(0, 10), today);
}

// ---- refusals -------------------------------------------------------------------

TEST(Refusal, AnythingOutsideTheLanguageIsASyntaxError) {
    // The kind selects the translator to call and the error number to expect.
    enum Kind { Field, Table, Dflt };
    // Declared outside the table because its row keeps only a pointer into this string. The parser
    // must stop with an ordinary error before such nesting exhausts the stack.
    const std::string deep(5000, '(');  // nesting past any sane depth
    struct Row {
        Kind K;
        const char* Text;
    };
    // A field rule may name only its own field, so [Other] is refused, as are totals such as Sum.
    // A table rule takes plain field names without a table in front, and a default may read no
    // field at all. Month 13 makes a date literal invalid. Comments, semicolons and the ?
    // placeholder mean something to SQLite but are not part of this language, and neither is 0x10,
    // whose accepted form is &H10.
    const Row rows[] = {
        {Field, "'); DROP TABLE t; --"},
        {Field, ">0); DROP TABLE t; --"},
        {Field, ">0; DROP TABLE t"},
        {Field, "(>0"},
        {Field, ">0)"},
        {Field, "[Other]>0"},
        {Field, ">"},
        {Field, "Like"},
        {Field, "Between 1"},
        {Field, "Between 1 Or 2"},
        {Field, "In ()"},
        {Field, "Foo(1)"},
        {Field, "Sum([v])>0"},
        {Field, ">#2001-13-45#"},
        {Field, ">#2001-01-01"},
        {Field, "'abc"},
        {Field, "[v"},
        {Field, "> SELECT 1"},
        {Field, ">0 /* x */"},
        {Field, ">?"},
        {Field, "Left([v])='a'"},
        {Field, deep.c_str()},
        {Table, "[A]<=[B]) OR (1=1"},
        {Table, "[t].[A]>0"},
        {Table, "A B"},
        {Table, "[A] > 0 --"},
        {Table, "[A]]"},
        {Dflt, "'); DROP TABLE t; --"},
        {Dflt, "[Field]"},
        {Dflt, "Field"},
        {Dflt, "1 2"},
        {Dflt, "Foo()"},
        {Dflt, "="},
        {Dflt, "\"unterminated"},
        {Dflt, "1) , (2"},
        {Dflt, "0x10"},
    };
    for (const Row& r : rows) {
        const std::string text = r.Text;
        try {
            std::string out = r.K == Field   ? jet::TranslateFieldRule(text, "\"v\"")
                              : r.K == Table ? jet::TranslateTableRule(text)
                                             : jet::TranslateDefault(text);
            // Shortened because one sample is 5000 characters long. Recording the failure does not
            // throw, so the remaining rows are still tried.
            ADD_FAILURE() << text.substr(0, 60) << " was accepted as " << out;
        } catch (const EngineError& e) {
            // Field and table rules share one number, and defaults have another.
            EXPECT_EQ(e.Number(), r.K == Dflt ? 3075 : 3320) << text.substr(0, 60);
            // The message must contain the refused text in full, even the very long one.
            EXPECT_NE(e.Description().find(text), std::string::npos) << e.Description();
        }
    }
}

TEST(Refusal, EmptyRuleHoldsAndEmptyDefaultIsNull) {
    // A text of spaces counts as empty. The constant 1 is a condition that holds for any value, so
    // callers can use it in a trigger or query without a special case.
    EXPECT_EQ(jet::TranslateFieldRule("  ", "\"v\""), "1");
    EXPECT_EQ(jet::TranslateTableRule(""), "1");
    // An SQL NULL in a DEFAULT clause behaves like having no default.
    EXPECT_EQ(jet::TranslateDefault(""), "NULL");
}

// ---- functions --------------------------------------------------------------------

struct FnCase {
    const char* Expression;
    const char* Result;  // as SQLite gives it as text; "error" for a refused call
};

std::ostream& operator<<(std::ostream& os, const FnCase& c) {
    return os << c.Expression;
}

class Function : public testing::TestWithParam<FnCase> {};

TEST_P(Function, GivesTheRunTimesResult) {
    const FnCase& c = GetParam();
    // The sample is translated as part of a whole statement, a different entry point from the rule
    // and default translators used above.
    const std::string sql = jet::TranslateSql(std::string("SELECT ") + c.Expression);
    MemDb db;
    const std::string got = db.Scalar(sql);
    // Only the prefix is compared, since the wording after it is SQLite's. The refusal must come
    // from preparing or running the SQL; an exception from the translation would fail the test.
    if (std::string(c.Result) == "error")
        EXPECT_EQ(got.rfind("error", 0), 0u) << sql << " gave " << got;
    else
        EXPECT_EQ(got, c.Result) << sql;
}

// Round and CInt take an exact half to the even neighbour: 2.5 gives 2 and 3.5 gives 4. They work
// on the decimal digits, so Round(2.675,2) is 2.68 although the double lies slightly below. Int
// goes down and Fix towards zero, so -2.5 gives -3 and -2. DateAdd shortens 31 January plus a
// month to 28 February, while DateSerial carries over, month 13 becoming next January. DateDiff
// counts boundaries crossed, so 31 December to 1 January is one year. In -2^2 the power comes
// first. After hours, mm means minutes.
INSTANTIATE_TEST_SUITE_P(
    Jet, Function,
    testing::Values(
        FnCase{"IIf(1>2,'a','b')", "b"}, FnCase{"IIf(Null,'a','b')", "b"},
        FnCase{"Nz(Null,'z')", "z"}, FnCase{"Nz(Null)", ""}, FnCase{"Nz(0,5)", "0"},
        FnCase{"Left('abcdef',3)", "abc"}, FnCase{"Left('абвгд',2)", "аб"},
        FnCase{"Right('abcdef',2)", "ef"}, FnCase{"Right('ab',5)", "ab"},
        FnCase{"Right('абв',1)", "в"}, FnCase{"Right('abc',0)", ""},
        FnCase{"Mid('abcdef',2)", "bcdef"}, FnCase{"Mid('abcdef',2,2)", "bc"},
        FnCase{"UCase('abcабвё')", "ABCАБВЁ"}, FnCase{"LCase('ABCАБВ')", "abcабв"},
        FnCase{"Len('абв')", "3"}, FnCase{"Len(Null)", "NULL"},
        FnCase{"'[' & Trim('  a  ') & ']'", "[a]"}, FnCase{"LTrim('  a ') & '|'", "a |"},
        FnCase{"RTrim(' a  ') & '|'", " a|"}, FnCase{"Int(-2.5)", "-3"}, FnCase{"Fix(-2.5)", "-2"},
        FnCase{"Int(2.7)", "2"}, FnCase{"Int('3.9')", "3"}, FnCase{"Round(2.5)", "2"},
        FnCase{"Round(3.5)", "4"}, FnCase{"Round(-2.5)", "-2"}, FnCase{"Round(2.675,2)", "2.68"},
        FnCase{"Round(0.125,2)", "0.12"}, FnCase{"Round(1.2345,3)", "1.234"},
        FnCase{"Round(Null)", "NULL"}, FnCase{"Val('12abc')", "12"}, FnCase{"Val(' 1 2 ')", "12"},
        FnCase{"Val('abc')", "0"}, FnCase{"Val('&H1F')", "31"}, FnCase{"Val('-1.5e2')", "-150"},
        FnCase{"Str(5)", " 5"}, FnCase{"Str(-5)", "-5"}, FnCase{"Str(0.5)", " .5"},
        FnCase{"CStr(1.5)", "1.5"}, FnCase{"CStr(10)", "10"}, FnCase{"CInt(2.5)", "2"},
        FnCase{"CInt('3.5')", "4"}, FnCase{"CInt(40000)", "error"},
        FnCase{"CLng(2147483648)", "error"}, FnCase{"CLng(-2147483648)", "-2147483648"},
        FnCase{"CDbl('1.25')", "1.25"}, FnCase{"CDbl('x')", "error"},
        FnCase{"CDate('31.01.2001')", "2001-01-31 00:00:00"},
        FnCase{"CDate('1/31/2001')", "2001-01-31 00:00:00"},
        FnCase{"CDate(36922.5)", "2001-01-31 12:00:00"}, FnCase{"CDate('nonsense')", "error"},
        FnCase{"Year(#2001-02-03#)", "2001"}, FnCase{"Month(#2001-02-03#)", "2"},
        FnCase{"Day(#2001-02-03#)", "3"}, FnCase{"Year('31.01.2001')", "2001"},
        FnCase{"Hour(#13:45:10#)", "13"}, FnCase{"Minute(#13:45:10#)", "45"},
        FnCase{"Second(#13:45:10#)", "10"}, FnCase{"Weekday(#2001-01-31#)", "4"},
        FnCase{"DateSerial(2001,13,1)", "2002-01-01 00:00:00"},
        FnCase{"DateSerial(2001,3,0)", "2001-02-28 00:00:00"},
        FnCase{"DateSerial(99,1,1)", "1999-01-01 00:00:00"},
        FnCase{"DateAdd('m',1,#2001-01-31#)", "2001-02-28 00:00:00"},
        FnCase{"DateAdd('d',-1,#2001-03-01#)", "2001-02-28 00:00:00"},
        FnCase{"DateAdd('h',25,#2001-03-01#)", "2001-03-02 01:00:00"},
        FnCase{"DateDiff('d',#2001-01-01#,#2001-03-01#)", "59"},
        FnCase{"DateDiff('yyyy',#2000-12-31#,#2001-01-01#)", "1"},
        FnCase{"DateDiff('m',#2001-01-31#,#2001-02-01#)", "1"},
        FnCase{"Format(1234.5,'#,##0.00')", "1,234.50"}, FnCase{"Format(0.5,'0%')", "50%"},
        FnCase{"Format(5,'000')", "005"}, FnCase{"Format(1.5,'Fixed')", "1.50"},
        FnCase{"Format(-3,'0;(0)')", "(3)"}, FnCase{"Format(0,'0;(0);\"zero\"')", "zero"},
        FnCase{"Format(1234567,'Standard')", "1,234,567.00"},
        FnCase{"Format(12345.678,'0.0')", "12345.7"}, FnCase{"Format(-12.5,'0.00')", "-12.50"},
        FnCase{"Format(3.1,'#.##')", "3.1"}, FnCase{"Format(12345,'0.00E+00')", "1.23E+04"},
        FnCase{"Format(#2001-01-31 13:05:09#,'yyyy-mm-dd hh:nn:ss')", "2001-01-31 13:05:09"},
        FnCase{"Format(#2001-01-31#,'dd.mm.yyyy')", "31.01.2001"},
        FnCase{"Format(#2001-01-31#,'d mmmm yyyy')", "31 Январь 2001"},
        FnCase{"Format(#2001-01-31#,'Short Date')", "31.01.2001"},
        FnCase{"Format(#13:05:00#,'Short Time')", "13:05"},
        FnCase{"Format(#2001-01-31 13:05#,'hh:mm')", "13:05"},
        FnCase{"Format(#2001-01-31 13:05#,'h:nn AM/PM')", "1:05 PM"},
        FnCase{"Format(#2001-01-31#,'dddd')", "среда"},
        FnCase{"Format(#2001-01-31 10:00#)", "31.01.2001 10:00:00"},
        FnCase{"Format(1,'Yes/No')", "Yes"}, FnCase{"Format(0,'True/False')", "False"},
        FnCase{"Format('abc')", "abc"}, FnCase{"Format(Null,'0')", "NULL"},
        FnCase{"InStr('abcabc','C')", "3"}, FnCase{"InStr(4,'abcabc','c')", "6"},
        FnCase{"InStr('abc','z')", "0"}, FnCase{"InStr('Привет','В')", "4"},
        FnCase{"'[' & Space(3) & ']'", "[   ]"}, FnCase{"Space(100000000)", "error"},
        FnCase{"Chr(65)", "A"}, FnCase{"Asc('A')", "65"}, FnCase{"Sgn(-3)", "-1"},
        FnCase{"Abs(-2)", "2"}, FnCase{"Sqr(16)", "4.0"}, FnCase{"Sqr(-1)", "error"},
        FnCase{"IsNull(Null)", "-1"}, FnCase{"IsNumeric('1.5')", "-1"},
        FnCase{"IsNumeric('x')", "0"}, FnCase{"5 Mod 3", "2"}, FnCase{"7 \\ 2", "3"},
        FnCase{"2^10", "1024"}, FnCase{"-2^2", "-4"}, FnCase{"'a' & Null & 'b'", "ab"},
        FnCase{"1 & 2", "12"}, FnCase{"True", "-1"}, FnCase{"False", "0"}, FnCase{"1 > 0", "-1"},
        FnCase{"Not 0", "-1"}, FnCase{"Not True", "0"}, FnCase{"(1 > 0) = True", "-1"},
        FnCase{"#2001-01-31# + 1", "2001-02-01 00:00:00"},
        FnCase{"#2001-01-31# - 0.5", "2001-01-30 12:00:00"},
        FnCase{"#2001-01-31 10:00# + 1/24", "2001-01-31 11:00:00"},
        FnCase{"#2001-03-01# - #2001-02-01#", "28.0"}, FnCase{"Date() - 1 < Date()", "-1"},
        FnCase{"'Абв' Like 'аб?'", "-1"}, FnCase{"'abc' Like 'a[!b]c'", "0"},
        FnCase{"'5' Like '#'", "-1"}, FnCase{"'a*c' Like 'a[*]c'", "-1"},
        FnCase{"'axc' Like 'a[*]c'", "0"}, FnCase{"'abc' Like 'a[b'", "error"},
        FnCase{"'a_c' Like 'a_c'", "-1"}, FnCase{"'abc' Like 'a_c'", "0"},
        FnCase{"Null Like 'a'", "NULL"}, FnCase{"'x' Like Null", "NULL"},
        FnCase{"'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaab' Like '*a*a*a*a*a*a*a*a*c'", "0"},
        FnCase{"1 Xor 0", "-1"}, FnCase{"1 Eqv 0", "0"}, FnCase{"0 Imp 0", "-1"}));

TEST(Function, HexLiteralsAreTheRunTimesIntegers) {
    // &H is Jet's, and only in expressions: in SQL "&" stays the text operator.
    MemDb db;
    // Four hex digits are read as a signed 16-bit integer, so all bits set gives -1.
    EXPECT_EQ(db.Scalar("SELECT " + jet::TranslateDefault("&HFFFF")), "-1");
    // A fifth digit no longer fits 16 bits, so the value is read as a wider integer and stays
    // positive.
    EXPECT_EQ(db.Scalar("SELECT " + jet::TranslateDefault("&H10000")), "65536");
    // The letter O marks octal: 1 * 8 + 7 = 15.
    EXPECT_EQ(db.Scalar("SELECT " + jet::TranslateDefault("&O17")), "15");
}

}  // namespace
