// The engine's object model: databases, tables, fields, indexes, relations,
// queries, properties and recordsets, as the synchronisation uses them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "db/Describe.h"
#include "db/Engine.h"
#include "db/ObjectHelpers.h"
#include "tests/support/Fixture.h"
#include "util/Text.h"

namespace su::db {
namespace {

using test::TableRows;
using test::TempDir;

// Drives the engine's object model against database files in a temporary folder and checks what is
// stored as well as the error numbers given on refusal. EngineTest hands each test a new, open
// database, and Reopen makes the checks after it read from the file and not from objects in
// memory. Schemas and rows come mostly from short fixture texts, and results are compared as rows
// with their values joined by "|". Refusals go through ErrorOf, which returns the engine error's
// number or 0 when nothing was thrown; an exception of another type passes through it.
// Transactions belong to DBEngine and not to one database, so a test ends the one it began before
// its database is closed.
int ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EngineError& e) {
        return e.Number();
    }
    return 0;
}

class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        file_ = dir_.File("work.mdb");
        db_ = DBEngine::CreateDatabase(file_, dbLangCyrillic);
    }
    // A test may leave db_ closed, as the one on closed objects does, hence the check before
    // Close.
    void TearDown() override {
        if (IsObjectOpen(db_)) db_.Close();
    }
    // Closing invalidates the tables, fields and recordsets taken from the old db_, so a caller
    // must fetch them again afterwards.
    void Reopen() {
        db_.Close();
        db_ = DBEngine::OpenDatabase(file_);
    }
    // Declared first and so destroyed last: the folder outlives the database object that has a
    // file in it.
    TempDir dir_;
    std::string file_;
    Database db_;
};

TEST_F(EngineTest, CreateOpenVersionAndErrors) {
    EXPECT_EQ(db_.Name(), file_);
    EXPECT_EQ(db_.Version(), "4.0");
    // The file exists and is open at this point; creating over it is refused and does not replace
    // it.
    EXPECT_EQ(ErrorOf([&] { DBEngine::CreateDatabase(file_, dbLangGeneral); }), kDatabaseExists);
    struct Row {
        int32_t code;
        const char* version;
    };
    for (Row r : {Row{dbVersion10, "1.0"}, Row{dbVersion11, "1.1"}, Row{dbVersion20, "2.0"},
                  Row{dbVersion30, "3.0"}, Row{dbVersion40, "4.0"}}) {
        const std::string name = dir_.File("v" + std::to_string(r.code) + ".mdb");
        Database d = DBEngine::CreateDatabase(name, dbLangGeneral, r.code);
        d.Close();
        // Opened again, shared and read-only, so that the version comes from the file and not from
        // the call that created it.
        d = DBEngine::OpenDatabase(name, false, true);
        EXPECT_EQ(d.Version(), r.version) << r.code;
        d.Close();
    }
    // A missing file in an existing folder and a missing folder are told apart by their error
    // numbers.
    EXPECT_EQ(ErrorOf([&] { DBEngine::OpenDatabase(dir_.File("missing.mdb")); }), kDbFileNotFound);
    EXPECT_EQ(ErrorOf([&] { DBEngine::OpenDatabase(dir_.File("nofolder/x.mdb")); }), kInvalidPath);
    // The unnamed stream is destroyed at the end of the statement, which writes the text out
    // before the engine opens the file.
    std::ofstream(dir_.File("text.mdb")) << "this is not a database, just some text\n";
    EXPECT_EQ(ErrorOf([&] { DBEngine::OpenDatabase(dir_.File("text.mdb")); }), kNotADatabase);
    // SQLite by itself takes a file of zero length for a new, empty database; the engine must
    // refuse it.
    std::ofstream(dir_.File("empty.mdb")).close();
    EXPECT_EQ(ErrorOf([&] { DBEngine::OpenDatabase(dir_.File("empty.mdb")); }), kNotADatabase);
}

TEST_F(EngineTest, ClosedObjectsAnswer3420) {
    test::ApplyFixture(db_, "table T\n field A long\n");
    TableDef t = db_.TableDefs()["t"];
    Field f = t.Fields()["A"];
    // The table and field handles are taken before this Close, to show that closing the database
    // invalidates the objects reached through it.
    db_.Close();
    EXPECT_FALSE(IsObjectOpen(db_));
    EXPECT_EQ(ErrorOf([&] { (void)db_.Name(); }), kObjectInvalid);
    EXPECT_EQ(ErrorOf([&] { (void)t.Name(); }), kObjectInvalid);
    EXPECT_EQ(ErrorOf([&] { (void)f.Type(); }), kObjectInvalid);
    Database nothing;
    EXPECT_FALSE(IsObjectOpen(nothing));
    // The list may hold a Database that was never opened and one that is already closed; neither
    // raises an error.
    CloseDatabases({nothing, db_});
    db_ = DBEngine::OpenDatabase(file_);
    // A copy refers to the same open database, so closing the copy also closes db_.
    Database second = db_;
    CloseDatabases({Database(), second});
    EXPECT_FALSE(IsObjectOpen(db_));
}

TEST_F(EngineTest, TablesFieldsAndOrder) {
    TableDef t = db_.CreateTableDef("Orders");
    // The refusal leaves t usable: it is given its fields below and then appended.
    EXPECT_EQ(ErrorOf([&] { db_.TableDefs().Append(t); }), kNoFields);
    t.Fields().Append(t.CreateField("ID", dbLong));
    Field name = t.CreateField("Name", dbText, 40);
    name.SetRequired(true);
    t.Fields().Append(name);
    // Field names are compared without regard to case, so "name" clashes with "Name". The clash is
    // found when the field is appended, and the refused field is not kept.
    EXPECT_EQ(ErrorOf([&] { t.Fields().Append(t.CreateField("name", dbText, 10)); }),
              kFieldDefinedTwice);
    db_.TableDefs().Append(t);
    test::ApplyFixture(db_, "table Alpha\n field X byte\n");

    const TableDefs tables = db_.TableDefs();
    std::vector<std::string> users;
    for (int i = 0; i < tables.Count(); ++i)
        if (IsUserTable(tables[i])) users.push_back(tables[i].Name());
    // The collection lists by name here: Alpha comes first although Orders was created before it.
    // System tables such as MSysFields are in the collection too, which is why the loop filters.
    EXPECT_EQ(users, (std::vector<std::string>{"Alpha", "Orders"}));
    EXPECT_TRUE(TableExists("ORDERS", db_));
    EXPECT_FALSE(IsUserTable(db_.TableDefs()["MSysFields"]));
    EXPECT_EQ(ErrorOf([&] { (void)db_.TableDefs()["Nope"]; }), kNotFoundInCollection);
    // A name that is taken is accepted by CreateTableDef and refused by Append, again without
    // regard to case.
    TableDef again = db_.CreateTableDef("orders");
    again.Fields().Append(again.CreateField("A", dbLong));
    EXPECT_EQ(ErrorOf([&] { db_.TableDefs().Append(again); }), kObjectExists);

    // Appending, renaming and deleting fields of a stored table.
    t = db_.TableDefs()["Orders"];
    Field price = t.CreateField("Price", dbCurrency);
    // Price ties with ID for the first place. ID was created earlier and stays ahead, and Name
    // follows both, giving ID, Price, Name after the file is opened again.
    price.SetOrdinalPosition(0);  // ties keep creation order
    t.Fields().Append(price);
    // Type and size are fixed once a field is appended, whereas SetName below still works on a
    // stored field.
    EXPECT_EQ(ErrorOf([&] { price.SetType(dbDouble); }), kCannotChangeAfterAppend);
    EXPECT_EQ(ErrorOf([&] { price.SetSize(4); }), kCannotChangeAfterAppend);
    Reopen();
    t = db_.TableDefs()["Orders"];
    std::vector<std::string> order;
    for (int i = 0; i < t.Fields().Count(); ++i) order.push_back(t.Fields()[i].Name());
    EXPECT_EQ(order, (std::vector<std::string>{"ID", "Price", "Name"}));
    Field f = t.Fields()["name"];
    EXPECT_EQ(f.Type(), dbText);
    EXPECT_EQ(f.Size(), 40);
    EXPECT_TRUE(f.Required());
    // The rename takes effect in the collection at once, without a refresh, and a rename to
    // another field's name is refused.
    f.SetName("Title");
    EXPECT_EQ(t.Fields()["TITLE"].Name(), "Title");
    EXPECT_EQ(ErrorOf([&] { f.SetName("Price"); }), kFieldDefinedTwice);
    t.Fields().Delete("price");
    EXPECT_EQ(t.Fields().Count(), 2);
    EXPECT_EQ(ErrorOf([&] { t.Fields().Delete("Price"); }), kNotFoundInCollection);
    t.SetName("Sales");
    // Shows that the table's new name, the field's new name and its size 40 were all stored in the
    // file.
    Reopen();
    EXPECT_FALSE(TableExists("Orders", db_));
    EXPECT_EQ(db_.TableDefs()["Sales"].Fields()["Title"].Size(), 40);
    db_.TableDefs().Delete("Sales");
    EXPECT_FALSE(TableExists("Sales", db_));
}

// The second name is built with its length, 5, because a plain literal would end at the zero byte
// and test just "nul". Both names pass CreateTableDef and CreateField and are refused when the
// table is appended.
TEST_F(EngineTest, NamesNoFileCanHoldAreRefused) {
    for (const std::string& bad :
         std::vector<std::string>{std::string(""), std::string("nul\0x", 5)}) {
        TableDef t = db_.CreateTableDef(bad);
        t.Fields().Append(t.CreateField("A", dbLong));
        EXPECT_EQ(ErrorOf([&] { db_.TableDefs().Append(t); }), kInvalidName) << bad;
    }
}

// Tables, fields and indexes take their names from a file, so a name SQLite
// holds and Jet's rule refuses is made, renamed and read through Jet SQL
// (a "]" doubled inside brackets).
TEST_F(EngineTest, NamesJetRefusesAreKeptAsTheFilesHoldThem) {
    for (const std::string& name :
         std::vector<std::string>{"Таблица", "it's", "a\"b", "semi;colon", std::string(64, 'y'),
                                  std::string(70, 'z'), " lead", "Цена, руб.", "a!b", "a`b", "a[b",
                                  "a]b", "[x]", "a]]b", "tab\tname", "line\nbreak",
                                  "\xff\xfe"
                                  "ц"}) {
        SCOPED_TRACE(name);
        TableDef t = db_.CreateTableDef(name);
        // The same name serves for the table, its first field and, with a suffix, the index, so
        // one pass takes it through all three kinds of object.
        t.Fields().Append(t.CreateField(name, dbText, 10));
        t.Fields().Append(t.CreateField("Поле '\"", dbLong));
        db_.TableDefs().Append(t);
        Index ix = db_.TableDefs()[name].CreateIndex(name + ".ix");
        ix.Fields().Append(ix.CreateField(name));
        db_.TableDefs()[name].Indexes().Append(ix);
        Recordset rs = db_.TableDefs()[name].OpenRecordset();
        rs.AddNew();
        // The value holds both kinds of quote and a closing bracket, so it would break a statement
        // it was pasted into unescaped.
        rs.Fields()[0].SetValue("x'\"]");
        rs.Fields()[1].SetValue(Variant(int32_t{1}));
        rs.Update();
        rs.Close();
        // A name such as a]b becomes [a]]b] here; undoubled, the first "]" would end the name
        // early.
        std::string bracketed = "[";
        for (char c : name) bracketed += c == ']' ? std::string("]]") : std::string(1, c);
        bracketed += "]";
        // Uses the name as table, as target and as operand in one statement. The count of 1 and
        // the value ending in "ё" show that all three were read as names and not as text.
        db_.Execute("UPDATE " + bracketed + " SET " + bracketed + " = " + bracketed +
                        " & 'ё' WHERE " + bracketed + " IS NOT NULL",
                    dbFailOnError);
        EXPECT_EQ(db_.RecordsAffected(), 1);
        EXPECT_EQ(TableRows(db_, name), (std::vector<std::string>{"x'\"]ё|1"}));
        // Renames the field away and back, so that the awkward name is both the old and the new
        // name of a rename.
        db_.TableDefs()[name].Fields()[name].SetName("~NEW~" + name);
        db_.TableDefs()[name].Fields()["~NEW~" + name].SetName(name);
        // The table is dropped within the pass, so that the names of one pass cannot clash with
        // those of the next.
        db_.TableDefs().Delete(name);
    }
    // A name a statement makes new follows Jet's rule.
    db_.Execute("CREATE TABLE src (a LONG)", dbFailOnError);
    // Several of these, such as "a[b" and " lead", were accepted above when given through the
    // object model. SELECT INTO is held to the stricter rule, so the two ways of naming a table
    // must not share one check. The closing bracket is added in the statement.
    for (const std::string bad : {"a.b", " lead", "a!b", "a`b", "a[b", "a]]b", "a\tb", "\xff"}) {
        std::string bracketed = "[";
        for (char c : bad) bracketed += c == ']' ? std::string("]]") : std::string(1, c);
        EXPECT_EQ(ErrorOf([&] { db_.Execute("SELECT * INTO " + bracketed + "] FROM src"); }),
                  kInvalidName)
            << bad;
    }
}

TEST_F(EngineTest, PropertiesAndRules) {
    test::ApplyFixture(db_, R"(
table T
  field A text(10) desc="Имя"
  field B long
)");
    Field a = db_.TableDefs()["T"].Fields()["A"];
    EXPECT_TRUE(PropertyExists("description", a));
    EXPECT_FALSE(PropertyExists("UnicodeCompression", a));
    EXPECT_EQ(a.Properties()["Description"].Value().AsText(), "Имя");
    // Changes the stored property in place. A new one has to be made with CreateProperty and then
    // appended, and appending a second Description is refused with 3367.
    a.Properties()["Description"].SetValue("Name");
    Property p = a.CreateProperty("UnicodeCompression", dbBoolean, true);
    a.Properties().Append(p);
    EXPECT_EQ(ErrorOf([&] { a.Properties().Append(a.CreateProperty("Description", dbText, "x")); }),
              3367);
    Reopen();
    a = db_.TableDefs()["T"].Fields()["A"];
    EXPECT_EQ(a.Properties()["Description"].Value().AsText(), "Name");
    EXPECT_EQ(a.Properties()["UnicodeCompression"].Value(), Variant(true));
    EXPECT_EQ(a.Properties()["UnicodeCompression"].Type(), dbBoolean);
    // A missing property has an error number of its own, apart from kNotFoundInCollection for a
    // missing table or field.
    EXPECT_EQ(ErrorOf([&] { (void)a.Properties()["Format"]; }), kPropertyNotFound);
}

TEST_F(EngineTest, RecordsetsReadWriteAndConvert) {
    test::ApplyFixture(db_, R"(
table T
  field ID long
  field Name text(5)
  field Born date
  field Flag boolean
  field Amount currency
)");
    Recordset rs = db_.TableDefs()["T"].OpenRecordset(dbOpenTable);
    EXPECT_TRUE(rs.Eof());
    EXPECT_EQ(rs.RecordCount(), 0);
    for (int i = 1; i <= 600; ++i) {
        rs.AddNew();
        rs.Fields()["ID"].SetValue(i);
        rs.Fields()["Name"].SetValue(std::to_string(i % 7));
        // Text is converted to the field's type on assignment, so the date reads back with a time
        // of 00:00:00.
        rs.Fields()["Born"].SetValue("2001-02-03");
        rs.Fields()["Flag"].SetValue(i % 2 == 0);
        // A currency field keeps four decimals: 1.23456 is stored as 1.2346.
        rs.Fields()["Amount"].SetValue(1.23456);
        rs.Update();
    }
    EXPECT_EQ(rs.RecordCount(), 600);
    // After Update no record is being edited, and setting a value without AddNew or Edit gives
    // 3020.
    EXPECT_EQ(ErrorOf([&] { rs.Fields()["ID"].SetValue(1); }), 3020);
    // This new record is never updated. Closing the recordset drops it, and the walk below still
    // counts 600.
    rs.AddNew();
    EXPECT_EQ(ErrorOf([&] { rs.Fields()["ID"].SetValue("abc"); }), kDataTypeConversion);
    EXPECT_EQ(ErrorOf([&] { rs.Fields()["Born"].SetValue("not a date"); }), kDataTypeConversion);
    rs.Close();
    EXPECT_EQ(ErrorOf([&] { rs.MoveNext(); }), kObjectInvalid);

    rs = db_.TableDefs()["T"].OpenRecordset(dbOpenTable);
    int n = 0;
    rs.MoveFirst();
    while (!rs.Eof()) {
        ++n;
        // 200 records are multiples of 3 and are edited. Of the 120 multiples of 5, 40 are also
        // multiples of 3, so 80 are deleted and 520 remain.
        if (n % 3 == 0) {
            rs.Edit();
            rs.Fields()["Name"].SetValue("e");
            rs.Update();
        } else if (n % 5 == 0) {
            rs.Delete();
        }
        // Needed after Delete as well: a deletion does not itself move to the next record. The
        // count of 600 shows that neither edits nor deletions make the walk skip or repeat a
        // record.
        rs.MoveNext();
    }
    EXPECT_EQ(n, 600);
    rs.Close();
    EXPECT_EQ(TableRows(db_, "T", "count(*)"), (std::vector<std::string>{"520"}));
    EXPECT_EQ(TableRows(db_, "T", "count(*)", "1 LIMIT 1").size(), 1u);
    auto rows = TableRows(db_, "T", "ID, Name, Born, Flag, Amount", "ID LIMIT 3");
    EXPECT_EQ(rows, (std::vector<std::string>{"1|1|2001-02-03 00:00:00|False|1.2346",
                                              "2|2|2001-02-03 00:00:00|True|1.2346",
                                              "3|e|2001-02-03 00:00:00|False|1.2346"}));
    // Sorted dynaset from a dynaset, with deletes while walking it.
    Recordset all = db_.TableDefs()["T"].OpenRecordset(dbOpenDynaset);
    // The sort applies to a recordset opened from this one, not to the rows of this one.
    // Descending by name, "e" sorts ahead of the digits, so the edited records come first.
    all.SetSort("Name DESC, ID");
    Recordset sorted = all.OpenRecordset(dbOpenDynaset);
    // The sorted recordset must go on working after the one it was opened from is closed.
    all.Close();
    EXPECT_EQ(sorted.Fields()["Name"].Value().AsText(), "e");
    int deleted = 0;
    while (!sorted.Eof()) {
        if (sorted.Fields()["Name"].Value().AsText() == "e") {
            sorted.Delete();
            ++deleted;
        }
        sorted.MoveNext();
    }
    sorted.Close();
    // All 200 edited records are found although the walk deletes them as it goes, which leaves 520
    // - 200 = 320.
    EXPECT_EQ(deleted, 200);
    EXPECT_EQ(TableRows(db_, "T", "count(*)"), (std::vector<std::string>{"320"}));
}

// Values carried over in sets: each record that a rule refuses, or whose
// value cannot be converted, stops the set with that record current and
// unchanged, where its own Update meets the refusal; records whose source is
// empty are left alone; the walk crosses pages.
TEST_F(EngineTest, CarryValuesStopsOnEachRefusedRecord) {
    // A allows zero-length text and B does not, so the empty value of record 256 can be stored in
    // A and is refused in B.
    test::ApplyFixture(db_,
                       "table T\n field ID long\n field A text(10) zerolength\n"
                       " field B text(3) rule=\"<> 'BAD'\"\n");
    auto source = [](int i) -> Variant {
        switch (i) {
            case 2:
            case 599:
                return Variant("bad");  // the rule refuses "BAD"
            case 256:
                return Variant("");  // no zero-length text in B
            case 300:
                return Variant("throw");  // the conversion fails
            // Multiples of 97, such as 97 and 194, have no value in A. They must neither stop the
            // set nor get a value in B.
            default:
                return i % 97 == 0 ? Variant() : Variant("v" + std::to_string(i));
        }
    };
    // Record number to the error its own Update gives. Record 300 is listed with 0 because the
    // loop below turns a failed conversion into 0.
    const std::map<int, int> refusals{{2, 3317}, {256, 3315}, {300, 0}, {599, 3317}};
    // Keeps the first three characters in upper case: "v123" becomes "V12", and "bad" becomes
    // "BAD", which the rule on B refuses.
    const auto convert = [](const Variant& v) {
        if (v.AsText() == "throw") throw EngineError(kDataTypeConversion, "no");
        return Variant(UpperCase(v.AsText().substr(0, 3)));
    };
    DBEngine::BeginTrans();
    Recordset rs = db_.TableDefs()["T"].OpenRecordset();
    for (int i = 1; i <= 600; ++i) {
        rs.AddNew();
        rs.Fields()["ID"].SetValue(i);
        rs.Fields()["A"].SetValue(source(i));
        rs.Update();
    }
    rs.Close();
    DBEngine::CommitTrans();

    DBEngine::BeginTrans();
    rs = db_.TableDefs()["T"].OpenRecordset();
    const Field a = rs.Fields()["A"];
    Field b = rs.Fields()["B"];
    std::map<int, int> stops;
    // True means that the walk stopped on a refused record, which is now current; false means that
    // it reached the end. The body deals with the one record and the next call carries on from
    // there.
    while (!rs.Eof() && rs.CarryValues(a, b, convert)) {
        const auto id = static_cast<int>(rs.Fields()["ID"].Value().AsInteger());
        EXPECT_TRUE(b.Value().IsNull()) << id;
        rs.Edit();
        int error = 0;
        try {
            // Repeats by hand what the set could not do, to learn the error number that the record
            // itself gives.
            b.SetValue(convert(a.Value()));
            rs.Update();
        } catch (const EngineError& e) {
            error = e.Number() == kDataTypeConversion ? 0 : e.Number();
        }
        stops[id] = error;
        // The refused record has to be stepped over, or the next call would stop on it again.
        rs.MoveNext();
    }
    EXPECT_TRUE(rs.Eof());
    EXPECT_EQ(stops, refusals);
    // With no current record left, a further call is an error, 3021, and not a plain false.
    EXPECT_EQ(ErrorOf([&] { rs.CarryValues(a, b, convert); }), 3021);
    rs.Close();
    DBEngine::CommitTrans();

    std::vector<std::string> expected;
    for (int i = 1; i <= 600; ++i) {
        const Variant v = source(i);
        // B is filled where A has a value and the record was not refused; the rest must read NULL.
        const bool kept = !v.IsNull() && refusals.count(i) == 0;
        expected.push_back(std::to_string(i) + "|" + (kept ? convert(v).AsText() : "NULL"));
    }
    EXPECT_EQ(TableRows(db_, "T", "ID, B", "ID"), expected);

    // A sorted walk goes one record at a time; fields must be the recordset's own.
    Recordset all = db_.TableDefs()["T"].OpenRecordset(dbOpenDynaset);
    all.SetSort("ID DESC");
    Recordset sorted = all.OpenRecordset(dbOpenDynaset);
    // The target here is the numeric ID. Record 600 comes first in the descending order and its
    // "v600" converts to "V60", which is no number, so the call stops there at once.
    EXPECT_TRUE(sorted.CarryValues(sorted.Fields()["A"], sorted.Fields()["ID"], convert));
    EXPECT_EQ(sorted.Fields()["ID"].Value(), Variant(int64_t{600}));
    // The field a came from a recordset closed earlier, not from this one, and is refused with
    // 3001.
    EXPECT_EQ(ErrorOf([&] { sorted.CarryValues(a, sorted.Fields()["B"], convert); }), 3001);
    sorted.Close();
    all.Close();
    // A recordset opened from SQL text is refused as well, with 3326. The comparison below shows
    // that none of these three calls changed a row.
    Recordset query = db_.OpenRecordset("SELECT * FROM [T]");
    EXPECT_EQ(
        ErrorOf([&] { query.CarryValues(query.Fields()["A"], query.Fields()["B"], convert); }),
        3326);
    query.Close();
    EXPECT_EQ(TableRows(db_, "T", "ID, B", "ID"), expected);
}

TEST_F(EngineTest, EditsInATransactionAreSeenAndRefusedInPlace) {
    test::ApplyFixture(db_,
                       "table T\n field A long\n field N double\n field S text(3)\n"
                       " row 1 - -\n row 2 - -\n row 3 - -\n");
    DBEngine::BeginTrans();
    Recordset rs = db_.TableDefs()["T"].OpenRecordset();
    rs.Edit();
    rs.Fields()["N"].SetValue(1.5);
    rs.Update();
    // Every other reader sees the edit at once.
    EXPECT_EQ(TableRows(db_, "T", "N", "A"), (std::vector<std::string>{"1.5", "NULL", "NULL"}));
    rs.MoveNext();
    rs.Edit();
    rs.Fields()["N"].SetValue(2.5);
    rs.Update();
    // Edits a second time the record that was just updated in the same transaction; the value 2.5
    // must survive it.
    rs.Edit();
    rs.Fields()["S"].SetValue("long");
    // Four characters do not fit text(3), and the error comes from Update, not from SetValue. The
    // edit stays open after it, so the value can be corrected and Update called again without
    // another Edit.
    EXPECT_EQ(ErrorOf([&] { rs.Update(); }), kTextTooLong);
    rs.Fields()["S"].SetValue("ok");
    rs.Update();
    rs.MoveNext();
    rs.Edit();
    rs.Fields()["N"].SetValue(3.5);
    rs.Update();
    rs.Close();
    DBEngine::CommitTrans();
    EXPECT_EQ(TableRows(db_, "T", "N, S", "A"),
              (std::vector<std::string>{"1.5|NULL", "2.5|ok", "3.5|NULL"}));
    DBEngine::BeginTrans();
    rs = db_.TableDefs()["T"].OpenRecordset();
    rs.Edit();
    rs.Fields()["N"].SetValue(9);
    rs.Update();
    rs.Close();
    // Takes back the 9 although Update had accepted it and the recordset was closed, so the first
    // record reads 1.5 again.
    DBEngine::Rollback();
    EXPECT_EQ(TableRows(db_, "T", "N", "A"), (std::vector<std::string>{"1.5", "2.5", "3.5"}));
}

TEST_F(EngineTest, TransactionsCommitAndRollBack) {
    test::ApplyFixture(db_, "table T\n field A long\n");
    // Opens and closes its own recordset on each call, so the transaction has to hold the change
    // after the recordset is gone.
    auto add = [&](int v) {
        Recordset rs = db_.TableDefs()["T"].OpenRecordset();
        rs.AddNew();
        rs.Fields()["A"].SetValue(v);
        rs.Update();
        rs.Close();
    };
    DBEngine::BeginTrans();
    add(1);
    DBEngine::Rollback();
    DBEngine::BeginTrans();
    add(2);
    DBEngine::CommitTrans();
    // The transaction has already ended, so a second commit has nothing to act on and gives 3034.
    EXPECT_EQ(ErrorOf([] { DBEngine::CommitTrans(); }), 3034);
    EXPECT_EQ(TableRows(db_, "T"), (std::vector<std::string>{"2"}));
    DBEngine::Idle(1);
}

TEST_F(EngineTest, QueryDefsKeepTextAndCheckSyntax) {
    test::ApplyFixture(db_, "table T\n field A long\n row 1\n row 2\n");
    // The line break, tab, semicolon and trailing blanks are there to show that the text is stored
    // unchanged.
    const std::string text = "SELECT A\r\nFROM [T]\tWHERE A > 1;  ";
    db_.CreateQueryDef("Big", text);
    db_.CreateQueryDef("Later", "SELECT * FROM NotYet");  // does not resolve yet: accepted
    // Queries and tables share one set of names, compared without regard to case: "big" clashes
    // with the query Big, and "T" with the table.
    EXPECT_EQ(ErrorOf([&] { db_.CreateQueryDef("big", "SELECT 1"); }), kObjectExists);
    EXPECT_EQ(ErrorOf([&] { db_.CreateQueryDef("T", "SELECT 1"); }), kObjectExists);
    // A syntax error may carry one of several numbers, so the range is checked. Text that does not
    // begin as a statement has a fixed one, 3129.
    const int syntax = ErrorOf([&] { db_.CreateQueryDef("Bad", "SELECT FROM WHERE ((("); });
    EXPECT_GE(syntax, kSyntaxFirst);
    EXPECT_LE(syntax, kSyntaxLast);
    EXPECT_EQ(ErrorOf([&] { db_.CreateQueryDef("Bad2", "HELLO WORLD"); }), 3129);
    EXPECT_FALSE(QueryDefExists("Bad", db_));
    Reopen();
    EXPECT_EQ(db_.QueryDefs()["BIG"].SQL(), text);
    EXPECT_EQ(test::QueryRows(db_, "SELECT * FROM Big"), (std::vector<std::string>{"2"}));
    // Later was stored while its table was missing; it is resolved when it runs, so it works as
    // soon as the table exists.
    test::ApplyFixture(db_, "table NotYet\n field Z long\n row 5\n");
    EXPECT_EQ(test::QueryRows(db_, "SELECT * FROM Later"), (std::vector<std::string>{"5"}));
    db_.QueryDefs().Delete("big");
    EXPECT_FALSE(QueryDefExists("Big", db_));
    EXPECT_EQ(db_.QueryDefs().Count(), 1);
}

// SQLite's own text (a view another SQLite program made) is kept and run as
// it is, also after a rename; a text set through SQL is Jet's again.
TEST_F(EngineTest, NativeQueryDefsAreNotReadAsJetSql) {
    test::ApplyFixture(db_, "table T\n field N text(10)\n row 'Иванов'\n row 'Анна'\n");
    // The last argument marks the text as SQLite's own. There "%" is the wildcard and "N" in
    // double quotes names the column. In Jet's SQL "*" is the wildcard and the double quotes make
    // a string, so the second query matches the same single row but returns the letter N.
    db_.CreateQueryDef("Own", "SELECT \"N\" FROM T WHERE N LIKE '%ов'", true);
    db_.CreateQueryDef("Jet", "SELECT \"N\" FROM T WHERE N LIKE '*ов'");
    Reopen();
    EXPECT_TRUE(db_.QueryDefs()["Own"].Native());
    EXPECT_FALSE(db_.QueryDefs()["Jet"].Native());
    EXPECT_EQ(test::QueryRows(db_, "SELECT * FROM Own"), (std::vector<std::string>{"Иванов"}));
    EXPECT_EQ(test::QueryRows(db_, "SELECT * FROM Jet"), (std::vector<std::string>{"N"}));
    db_.QueryDefs()["Own"].SetName("Renamed");
    Reopen();
    EXPECT_TRUE(db_.QueryDefs()["Renamed"].Native());
    EXPECT_EQ(test::QueryRows(db_, "SELECT * FROM Renamed"), (std::vector<std::string>{"Иванов"}));
    db_.QueryDefs()["Renamed"].SetSQL("SELECT \"N\" FROM T");
    EXPECT_FALSE(db_.QueryDefs()["Renamed"].Native());
}

TEST_F(EngineTest, ExecuteAndRecordsAffected) {
    test::ApplyFixture(db_,
                       "table T\n field A long\n field B text(10)\n row 1 x\n row 2 y\n row 3 z\n");
    // RecordsAffected speaks of the last statement: 2 rows for this update, then 1 for the
    // deletion.
    db_.Execute("UPDATE [T] SET B = 'w' WHERE A >= 2", dbFailOnError);
    EXPECT_EQ(db_.RecordsAffected(), 2);
    db_.Execute("DELETE FROM [T] AS X WHERE X.A = 1", dbFailOnError);
    EXPECT_EQ(db_.RecordsAffected(), 1);
    // Execute is for statements that change something; a SELECT that just returns rows is refused
    // with 3065.
    EXPECT_EQ(ErrorOf([&] { db_.Execute("SELECT * FROM T"); }), 3065);
    // Creates the table as well as filling it, taking over the type and size of the fields. Run
    // again, it fails with 3010 because the table exists and is not overwritten.
    db_.Execute("SELECT * INTO [Copy] FROM [T]", dbFailOnError);
    EXPECT_EQ(db_.RecordsAffected(), 2);
    Field b = db_.TableDefs()["Copy"].Fields()["B"];
    EXPECT_EQ(b.Type(), dbText);
    EXPECT_EQ(b.Size(), 10);
    EXPECT_EQ(TableRows(db_, "Copy", "*", "A"), (std::vector<std::string>{"2|w", "3|w"}));
    EXPECT_EQ(ErrorOf([&] { db_.Execute("SELECT * INTO [Copy] FROM [T]"); }), 3010);
}

TEST_F(EngineTest, SelectIntoAnotherFile) {
    test::ApplyFixture(
        db_, "table T\n field ID long auto\n field B text(10) required\n row - a\n row - b\n");
    const std::string other = dir_.File("new.mdb");
    Database target = DBEngine::CreateDatabase(other, dbLangCyrillic);
    // The target file is open through another object at this time, and the statement must be able
    // to write to it all the same.
    db_.Execute("SELECT * INTO [T] IN \"" + target.Name() + "\" FROM [T]", dbFailOnError);
    EXPECT_EQ(db_.RecordsAffected(), 2);
    // The table was made through db_, so the target's collection is read again before it is
    // searched.
    target.TableDefs().Refresh();
    ASSERT_TRUE(TableExists("T", target));
    Field id = target.TableDefs()["T"].Fields()["ID"];
    // The new table takes over the automatic numbering and the required flag, not just the values.
    EXPECT_EQ(id.Attributes() & dbAutoIncrField, dbAutoIncrField);
    EXPECT_TRUE(target.TableDefs()["T"].Fields()["B"].Required());
    EXPECT_EQ(TableRows(target, "T", "*", "ID"), (std::vector<std::string>{"1|a", "2|b"}));
    target.Close();
    // Into a closed file.
    db_.Execute("SELECT B INTO [Only] IN '" + other + "' FROM [T] WHERE ID = 2", dbFailOnError);
    target = DBEngine::OpenDatabase(other);
    EXPECT_EQ(TableRows(target, "Only"), (std::vector<std::string>{"b"}));
    target.Close();
}

TEST_F(EngineTest, InsertIntoAnotherFileAndValuesKeptByteForByte) {
    test::ApplyFixture(db_, "table T\n field A text(20)\n field B memo\n field C longbinary\n");
    // The length of 7 is given because the value holds a zero byte, at which a plain literal would
    // be cut to "a".
    const std::string nul("a\0b'\"[]", 7);
    Recordset rs = db_.TableDefs()["T"].OpenRecordset();
    rs.AddNew();
    rs.Fields()["A"].SetValue("Ёлка'\"]");
    rs.Fields()["B"].SetValue(nul);
    rs.Fields()["C"].SetValue(Bytes{0, 1, 0, 255});
    rs.Update();
    rs.Close();
    rs = db_.TableDefs()["T"].OpenRecordset();
    EXPECT_EQ(rs.Fields()["A"].Value(), Variant("Ёлка'\"]"));
    EXPECT_EQ(rs.Fields()["B"].Value(), Variant(nul));
    EXPECT_EQ(rs.Fields()["C"].Value(), Variant(Bytes{0, 1, 0, 255}));
    rs.Close();

    const std::string other = dir_.File("other.mdb");
    Database target = DBEngine::CreateDatabase(other, dbLangGeneral);
    // INSERT INTO needs the table to exist in the other file, unlike SELECT INTO, which creates
    // it. The target is then closed, so the statement has to open the file by its name.
    test::ApplyFixture(target, "table T\n field A text(20)\n field B memo\n field C longbinary\n");
    target.Close();
    db_.Execute("INSERT INTO [T] IN \"" + other + "\" SELECT * FROM [T]", dbFailOnError);
    EXPECT_EQ(db_.RecordsAffected(), 1);
    target = DBEngine::OpenDatabase(other);
    EXPECT_EQ(TableRows(target, "T", "A"), (std::vector<std::string>{"Ёлка'\"]"}));
    target.Close();
}

// A folder reached through a symbolic link: the file opens and is the same
// database as under its real name (one lock, one open connection).
TEST_F(EngineTest, FolderThroughASymbolicLink) {
    namespace fs = std::filesystem;
    fs::create_directory(dir_.Path() / "real");
    fs::create_directory_symlink(dir_.Path() / "real", dir_.Path() / "link");
    const std::string viaLink = dir_.File("link/W.MDB");
    const std::string real = dir_.File("real/W.MDB");
    Database w = DBEngine::CreateDatabase(viaLink, dbLangGeneral);
    test::ApplyFixture(w, "table T\n field A long\n row 1\n");
    w.Close();
    EXPECT_TRUE(fs::is_regular_file(real));
    for (bool exclusive : {false, true}) {
        w = DBEngine::OpenDatabase(viaLink, exclusive, false);
        // The database reports the name it was opened by, not the real path behind the link.
        EXPECT_EQ(w.Name(), viaLink);
        EXPECT_EQ(TableRows(w, "T"), (std::vector<std::string>{"1"}));
        // The second open uses the real path and is still refused, so the lock belongs to the file
        // and not to its name. The number tells how the first one was opened: kOpenedExclusively
        // if exclusively, kTableLocked if shared.
        const int expected = exclusive ? kOpenedExclusively : kTableLocked;
        EXPECT_EQ(ErrorOf([&] { DBEngine::OpenDatabase(real, true, false); }), expected)
            << exclusive;
        w.Close();
    }
    // A statement naming the file by the other name writes through the open database.
    w = DBEngine::OpenDatabase(real, true, false);
    db_.Execute("CREATE TABLE [S] (B INTEGER)");
    db_.Execute("INSERT INTO [S] VALUES (7)");
    db_.Execute("SELECT * INTO [S] IN \"" + viaLink + "\" FROM [S]", dbFailOnError);
    // The table was written through db_, so w has to read its collection again to find it.
    w.TableDefs().Refresh();
    EXPECT_EQ(TableRows(w, "S"), (std::vector<std::string>{"7"}));
    w.Close();
}

// A file that is itself a link (a template linked from where it is installed)
// opens for reading; it is never opened for writing through the link.
TEST_F(EngineTest, FileThatIsALinkOpensOnlyForReading) {
    namespace fs = std::filesystem;
    const std::string real = dir_.File("REAL.MDB");
    const std::string link = dir_.File("LINK.MDB");
    Database w = DBEngine::CreateDatabase(real, dbLangGeneral);
    test::ApplyFixture(w, "table T\n field A long\n row 1\n");
    w.Close();
    fs::create_symlink(real, link);
    // Reading works through the link in both modes; what is refused is opening it for writing,
    // with 3051.
    for (bool exclusive : {false, true}) {
        w = DBEngine::OpenDatabase(link, exclusive, true);
        EXPECT_EQ(TableRows(w, "T"), (std::vector<std::string>{"1"}));
        w.Close();
    }
    EXPECT_EQ(ErrorOf([&] { DBEngine::OpenDatabase(link, true, false); }), 3051);
    // The refused open must leave the link itself in place and not put a file where it was.
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(EngineTest, IndexesOfATableBeforeItIsAppended) {
    TableDef t = db_.CreateTableDef("K");
    t.Fields().Append(t.CreateField("A", dbText, 10));
    t.Fields().Append(t.CreateField("B", dbLong));
    Index ix = t.CreateIndex("ByAB");
    ix.SetUnique(true);
    Field a = ix.CreateField("A");
    ix.Fields().Append(a);
    Field b = ix.CreateField("B");
    // The direction belongs to the index's own field object and is set before that field is
    // appended; the table's field B is not affected.
    b.SetAttributes(dbDescending);
    ix.Fields().Append(b);
    // The index joins a table that is not stored yet, so appending the table has to create both.
    // Reopening then shows that the unique flag and the descending order reached the file.
    t.Indexes().Append(ix);
    db_.TableDefs().Append(t);
    Reopen();
    Index stored = db_.TableDefs()["K"].Indexes()["byab"];
    EXPECT_TRUE(stored.Unique());
    ASSERT_EQ(stored.Fields().Count(), 2);
    EXPECT_EQ(stored.Fields()[1].Name(), "B");
    EXPECT_EQ(stored.Fields()[1].Attributes(), dbDescending);
    EXPECT_EQ(ErrorOf([&] { stored.SetUnique(false); }), kCannotChangeAfterAppend);
    db_.Execute("INSERT INTO K VALUES ('x', 1)");
    // Text in a key is compared without regard to case: ('X', 1) repeats ('x', 1) and is refused.
    EXPECT_EQ(ErrorOf([&] { db_.Execute("INSERT INTO K VALUES ('X', 1)", dbFailOnError); }),
              kDuplicateKey);
    // With the index gone, the row that was just refused can be inserted.
    db_.TableDefs()["K"].Indexes().Delete("ByAB");
    db_.Execute("INSERT INTO K VALUES ('X', 1)");
}

TEST_F(EngineTest, DescribeIsStable) {
    test::ApplyFixture(db_, R"(
table Customers
  field ID long auto
  field Name text(50) required default='"N/A"' desc="Имя"
  index PrimaryKey primary unique required on ID
table Orders
  field ID long
  field CustomerID long
relation CustomersOrders Customers Orders on ID=CustomerID
query ByName SELECT * FROM Customers ORDER BY Name
)");
    const std::string text = DescribeDatabase(db_);
    Reopen();
    // The description must not depend on the state of objects in memory: the same database read
    // afresh from its file has to give exactly the same text.
    EXPECT_EQ(DescribeDatabase(db_), text);
    EXPECT_NE(text.find("table \"Customers\" attributes=0"), std::string::npos) << text;
    EXPECT_EQ(text.find("index \"CustomersOrders\""), std::string::npos)
        << "a relation's index restates its relation line\n"
        << text;
    EXPECT_NE(text.find("relation \"CustomersOrders\" table=\"Customers\" foreign=\"Orders\" "
                        "attributes=0 fields=\"ID\"=\"CustomerID\""),
              std::string::npos)
        << text;
    // System tables are left out of the description, so it shows just what the user defined.
    EXPECT_EQ(text.find("MSys"), std::string::npos) << text;
}

}  // namespace
}  // namespace su::db
