// Names, field types, declared SQLite types and value conversions.
#include <cfloat>
#include <cmath>

#include "db/Internal.h"
#include "db/ValueIo.h"
#include "util/Text.h"

namespace su::db::detail {

namespace {

// Shared by CheckName and CheckStoredName, so both report a refused name with the same number and
// wording.
[[noreturn]] void RaiseInvalidName(const std::string& name) {
    Raise(kInvalidName, "'" + name +
                            "' is not a valid name. Make sure that it does not include invalid "
                            "characters or punctuation and that it is not too long.");
}

bool HasControlCharacter(const std::string& name) {
    // The bytes are read as unsigned. As signed char, the bytes of a non-ASCII letter, 0x80 and
    // up, would be negative, count as below 0x20, and every accented or Cyrillic name would be
    // refused.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

}  // namespace

// The strict test, with rules that CheckStoredName leaves out: at most 64 by Utf8Length, no
// leading space, no control characters and none of the five marks below. The order of the tests
// matters: name[0] is looked at only once the name is known not to be empty, and the length is
// taken only of valid UTF-8.
void CheckName(const std::string& name) {
    bool bad = name.empty() || name[0] == ' ' || !IsValidUtf8(name) || Utf8Length(name) > 64 ||
               HasControlCharacter(name);
    // Looking at single bytes is enough here: the five marks are ASCII, and in UTF-8 no byte of a
    // longer character is below 0x80.
    for (char c : name)
        if (c == '.' || c == '!' || c == '`' || c == '[' || c == ']') bad = true;
    if (bad) RaiseInvalidName(name);
}

// A name a file holds, whatever made it: SQLite keeps any bytes but a NUL,
// so control characters and bytes that are no UTF-8 are kept as they are.
void CheckStoredName(const std::string& name) {
    // Looser than CheckName: "a.b", a name with a leading space or one of 100 letters passes here
    // and is refused there.
    if (name.empty() || name.find('\0') != std::string::npos) RaiseInvalidName(name);
}

bool SameName(const std::string& a, const std::string& b) {
    return EqualsNoCase(a, b);
}

// Orders by the upper-case forms first and by the exact bytes only on a tie. "abc" and "ABC" are
// the same to SameName, yet here "ABC" sorts before "abc", so the order stays strict and a sort
// gives the same result whatever order the names came in.
bool NameLess(const std::string& a, const std::string& b) {
    const std::string ua = UpperCase(a), ub = UpperCase(b);
    if (ua != ub) return ua < ub;
    return a < b;
}

// Matches whole names in any letter case. The MSys prefix alone is not enough: "msystables" is a
// system table, "MSysOther" is not.
bool IsSystemTableName(const std::string& name) {
    static const char* const kNames[] = {
        "MSysDatabase",       "MSysTables",  "MSysFields",     "MSysIndexes",  "MSysRelations",
        "MSysRelationFields", "MSysQueries", "MSysProperties", "MSysCounters",
    };
    for (const char* n : kNames)
        if (EqualsNoCase(name, n)) return true;
    return false;
}

namespace {

// The leading word of a declared type in upper case, ended by a blank, a tab, a line feed or an
// opening parenthesis. " varchar(50)" gives "VARCHAR" and "double precision" gives "DOUBLE"; a
// blank declaration gives an empty string.
std::string FirstWord(const std::string& declared) {
    std::string w;
    for (char c : declared) {
        if (c == ' ' || c == '(' || c == '\t' || c == '\n') {
            // Separators before the first letter are skipped; the first one after it ends the
            // word.
            if (w.empty()) continue;
            break;
        }
        w += c;
    }
    return UpperCase(w);
}

// The n of "TYPE(n)" or "TYPE(n, m)"; -1 without one.
int32_t DeclaredSize(const std::string& declared) {
    const size_t p = declared.find('(');
    if (p == std::string::npos) return -1;
    size_t i = p + 1;
    while (i < declared.size() && declared[i] == ' ') ++i;
    int64_t n = 0;
    size_t start = i;
    while (i < declared.size() && declared[i] >= '0' && declared[i] <= '9' && n < 1000000000)
        n = n * 10 + (declared[i++] - '0');
    // No digit follows the parenthesis, as in "VARCHAR(max)" or "VARCHAR()", which counts as
    // having no size.
    if (i == start) return -1;
    return static_cast<int32_t>(n);
}

bool OneOf(const std::string& w, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (w == n) return true;
    return false;
}

}  // namespace

// Works from the exact to the vague: first known words, then types that depend on a size, then a
// search for fragments in the whole text. The order decides the result, as a word may suit several
// steps: "TEXT(50)" is a sized dbText, while plain "TEXT" has size -1, fails the n > 0 test and
// becomes dbMemo.
TypeInfo TypeFromDeclared(const std::string& declared) {
    const std::string w = FirstWord(declared);
    // A column may be declared without a type in SQLite, which then gives it BLOB affinity;
    // dbLongBinary follows that.
    if (w.empty()) return {dbLongBinary, 0, 0};
    if (OneOf(w, {"BIT", "BOOLEAN", "BOOL", "YESNO", "LOGICAL"})) return {dbBoolean, 1, 0};
    if (OneOf(w, {"TINYINT", "BYTE"})) return {dbByte, 1, 0};
    if (OneOf(w, {"SMALLINT", "SHORT", "INT2"})) return {dbInteger, 2, 0};
    if (OneOf(w, {"INTEGER", "INT", "LONG", "MEDIUMINT", "INT4"})) return {dbLong, 4, 0};
    // The same type as INTEGER, told apart only by the attribute. DeclaredType looks at that
    // attribute to write COUNTER back.
    if (OneOf(w, {"COUNTER", "AUTOINCREMENT"})) return {dbLong, 4, dbAutoIncrField};
    if (OneOf(w, {"BIGINT", "INT8"})) return {dbBigInt, 8, 0};
    if (OneOf(w, {"CURRENCY", "MONEY"})) return {dbCurrency, 8, 0};
    if (OneOf(w, {"REAL", "SINGLE", "FLOAT4"})) return {dbSingle, 4, 0};
    if (OneOf(w, {"DOUBLE", "FLOAT", "FLOAT8", "NUMERIC", "DECIMAL", "NUMBER"}))
        return {dbDouble, 8, 0};
    if (OneOf(w, {"DATETIME", "DATE", "TIME", "TIMESTAMP"})) return {dbDate, 8, 0};
    const int32_t n = DeclaredSize(declared);
    if (OneOf(w, {"BINARY", "VARBINARY"}) && n > 0) return {dbBinary, n, 0};
    // A dbText field holds at most 255, so "VARCHAR(255)" stays dbText with size 255 and
    // "VARCHAR(256)" becomes dbMemo with size 0. "VARCHAR" without a size passes this line and the
    // next and is caught as dbMemo by the CHAR fragment further down.
    if (OneOf(w, {"VARCHAR", "CHAR", "TEXT", "NVARCHAR", "NCHAR", "CHARACTER"}) && n > 0)
        return n <= 255 ? TypeInfo{dbText, n, 0} : TypeInfo{dbMemo, 0, 0};
    if (OneOf(w, {"TEXT", "CLOB", "MEMO", "LONGTEXT", "NOTE"})) return {dbMemo, 0, 0};
    if (OneOf(w, {"BLOB", "LONGBINARY", "OLEOBJECT", "IMAGE"})) return {dbLongBinary, 0, 0};
    if (OneOf(w, {"GUID", "UNIQUEIDENTIFIER"})) return {dbGUID, 16, 0};
    // SQLite's affinity rules, on the whole declared type.
    const std::string all = UpperCase(declared);
    // INT is looked for first, as SQLite does, so it wins over the other fragments. "UNSIGNED BIG
    // INT" becomes dbLong, and so does "FLOATING POINT", because of the INT in POINT.
    if (all.find("INT") != std::string::npos) return {dbLong, 4, 0};
    if (all.find("CHAR") != std::string::npos || all.find("CLOB") != std::string::npos ||
        all.find("TEXT") != std::string::npos)
        return {dbMemo, 0, 0};
    if (all.find("BLOB") != std::string::npos) return {dbLongBinary, 0, 0};
    // SQLite tells REAL from NUMERIC affinity at this point; both become dbDouble here.
    return {dbDouble, 8, 0};
}

// The counterpart of TypeFromDeclared: each name written for a known type reads back there as the
// same type, given a size above 0 for BINARY and from 1 to 255 for VARCHAR. Changing a name here
// means checking that it is still read the same way. Only BINARY and VARCHAR carry the size.
std::string DeclaredType(int16_t type, int32_t size, int32_t attributes) {
    switch (type) {
        case dbBoolean:
            return "BOOLEAN";
        case dbByte:
            return "TINYINT";
        case dbInteger:
            return "SMALLINT";
        case dbLong:
            return (attributes & dbAutoIncrField) ? "COUNTER" : "INTEGER";
        case dbCurrency:
            return "CURRENCY";
        case dbSingle:
            return "REAL";
        case dbDouble:
            return "DOUBLE";
        case dbDate:
            return "DATETIME";
        case dbBinary:
            return "BINARY(" + std::to_string(size) + ")";
        case dbText:
            return "VARCHAR(" + std::to_string(size) + ")";
        case dbLongBinary:
            return "BLOB";
        case dbMemo:
            return "TEXT";
        case dbGUID:
            return "GUID";
        case dbBigInt:
            return "BIGINT";
        // A type not listed is declared as BLOB and so reads back as dbLongBinary.
        default:
            return "BLOB";
    }
}

// Gives only names that a SQLite STRICT table accepts; the words of DeclaredType, such as CURRENCY
// or VARCHAR(50), are refused there. Several types share a name, so the field type cannot be told
// from the result.
std::string StrictType(int16_t type) {
    switch (type) {
        case dbBoolean:
        case dbByte:
        case dbInteger:
        case dbLong:
        case dbBigInt:
            return "INTEGER";
        case dbSingle:
        case dbDouble:
            return "REAL";
        case dbText:
        case dbMemo:
            return "TEXT";
        case dbBinary:
        case dbLongBinary:
            return "BLOB";
        // In a STRICT table an ANY column keeps a value without converting it. That suits these
        // types, as PutValue writes a date as text but a currency amount as a floating-point
        // number.
        default:  // currency, dates, GUIDs: stored as the engine writes them
            return "ANY";
    }
}

bool IsTextType(int16_t type) {
    return type == dbText || type == dbMemo;
}

// The range test leans on the numeric order of the constants: a number lying between dbBoolean and
// dbMemo is accepted. dbGUID and dbBigInt are tested on their own, apart from that range.
bool IsValidType(int16_t type) {
    return (type >= dbBoolean && type <= dbMemo) || type == dbGUID || type == dbBigInt;
}

// Bytes of a value of a fixed-length type, the same figures TypeFromDeclared fills in. Zero means
// that the type has no fixed length, as with text, memo and the binary types, or is unknown.
int32_t FixedSize(int16_t type) {
    switch (type) {
        case dbBoolean:
        case dbByte:
            return 1;
        case dbInteger:
            return 2;
        case dbLong:
        case dbSingle:
            return 4;
        case dbCurrency:
        case dbDouble:
        case dbDate:
        case dbBigInt:
            return 8;
        case dbGUID:
            return 16;
        default:
            return 0;
    }
}

// The most a field can add to a record. Text counts two bytes for each unit of size, so a text
// field of size 50 takes 100 and a binary one of size 50 takes 50. Memo and long binary fields
// count a flat 14 however long their values are.
int32_t MaxRecordBytes(int16_t type, int32_t size) {
    switch (type) {
        case dbText:
            return 2 * size;
        case dbBinary:
            return size;
        case dbMemo:
        case dbLongBinary:
            return 14;
        default:
            return FixedSize(type);
    }
}

// Makes sure that a field is marked as fixed or variable. If the caller set either flag, the
// attributes come back untouched, even when the flag does not suit the type. Otherwise one flag is
// added and the others stay: a dbLong with dbAutoIncrField gains dbFixedField.
int32_t NormalAttributes(int16_t type, int32_t attributes) {
    if (attributes & (dbFixedField | dbVariableField)) return attributes;
    const bool variable =
        type == dbText || type == dbMemo || type == dbBinary || type == dbLongBinary;
    return attributes | (variable ? dbVariableField : dbFixedField);
}

namespace {

[[noreturn]] void ConversionError() {
    Raise(kDataTypeConversion);
}

// Turns a value into a whole number from low to high, both included, or raises a conversion error.
// Binary values are refused outright.
int64_t Whole(const Variant& v, int64_t low, int64_t high) {
    int64_t n = 0;
    if (v.GetKind() == Variant::Kind::Bytes) ConversionError();
    if (v.GetKind() == Variant::Kind::Integer) {
        // Integers skip the detour through double, which cannot hold every whole number above 2^53
        // exactly.
        n = v.AsInteger();
    } else {
        const double d = v.AsDouble();
        // The half unit on each side lets in values that may still round into the range, and the
        // test comes before the cast, which is undefined for NaN and infinity.
        if (!std::isfinite(d) || d < static_cast<double>(low) - 0.5 ||
            d > static_cast<double>(high) + 0.5)
            ConversionError();
        // In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives
        // 4.
        n = static_cast<int64_t>(std::nearbyint(d));
    }
    // Catches what rounding pushed out of the range: for a byte field 255.4 becomes 255 and
    // passes, while 255.5 gets through the test above, becomes 256 and is refused here.
    if (n < low || n > high) ConversionError();
    return n;
}

}  // namespace

// Brings a value to the form that a field of the type stores, before BindValue or ResultValue
// writes it. Null passes for every type. Only the type is known here, not the declared size, so a
// text longer than its field is not noticed.
Variant ConvertForField(const Variant& value, int16_t type) {
    if (value.IsNull()) return value;
    using K = Variant::Kind;
    try {
        switch (type) {
            case dbBoolean:
                if (value.GetKind() == K::Bytes) ConversionError();
                return Variant(value.AsBool());
            case dbByte:
                return Variant(Whole(value, 0, 255));
            case dbInteger:
                return Variant(Whole(value, -32768, 32767));
            case dbLong:
                return Variant(Whole(value, INT32_MIN, INT32_MAX));
            case dbBigInt:
                return Variant(Whole(value, INT64_MIN + 1, INT64_MAX - 1));
            case dbCurrency: {
                if (value.GetKind() == K::Bytes) ConversionError();
                if (value.GetKind() != K::Currency) {
                    const double d = value.AsDouble();
                    // Currency counts in ten-thousandths held in 64 bits. The limit times 10000 is
                    // 9223372036854770000, just below the largest 64-bit integer. A value that is
                    // already Currency needs no such test.
                    if (!std::isfinite(d) || std::fabs(d) > 922337203685477.0) ConversionError();
                }
                return Variant(value.AsCurrency());
            }
            case dbSingle: {
                if (value.GetKind() == K::Bytes) ConversionError();
                const double d = value.AsDouble();
                // Tested before the cast, as converting a double outside the range of float is
                // undefined.
                if (!std::isfinite(d) || std::fabs(d) > FLT_MAX) ConversionError();
                // The trip through float drops the digits that a single cannot hold, so the value
                // is the one the field can keep: 0.1 becomes about 0.100000001490116.
                return Variant(static_cast<double>(static_cast<float>(d)));
            }
            case dbDouble: {
                if (value.GetKind() == K::Bytes) ConversionError();
                const double d = value.AsDouble();
                if (!std::isfinite(d)) ConversionError();
                return Variant(d);
            }
            case dbDate: {
                if (value.GetKind() == K::Bytes || value.GetKind() == K::Boolean) ConversionError();
                const DateTime d = value.AsDate();
                if (!std::isfinite(d.Serial) || d.Serial < -657434.0 || d.Serial > 2958465.99999)
                    ConversionError();
                return Variant(d);
            }
            case dbText:
            case dbMemo:
            case dbGUID:
                return Variant(value.AsText());
            case dbBinary:
            case dbLongBinary:
                return Variant(value.AsBytes());
            default:
                return value;
        }
    } catch (const EngineError& e) {
        // The Variant accessors may raise errors of their own. Callers get one number for every
        // failed conversion: an error that already has it goes on as it is, others are replaced.
        if (e.Number() == kDataTypeConversion) throw;
        Raise(kDataTypeConversion);
    }
}

namespace {

// A stored value to read: a column of a statement's row, or an argument of
// an SQL function.
class ColumnSource {
  public:
    // Keeps a reference to the statement and copies nothing, so it must not outlive the statement,
    // and it reads whatever row the statement stands on.
    ColumnSource(const sql::Statement& st, int column) : st_(st), column_(column) {}
    int Storage() const { return st_.ColumnType(column_); }
    int64_t Int() const { return st_.Int(column_); }
    double Double() const { return st_.Double(column_); }
    std::string Text() const { return st_.Text(column_); }
    Bytes Blob() const { return st_.Blob(column_); }

  private:
    const sql::Statement& st_;
    int column_;
};

// Offers the same five methods as ColumnSource, which is all that ReadAs asks of a source. A
// method added to one is needed in the other as soon as ReadAs uses it.
class ValueSource {
  public:
    explicit ValueSource(sqlite3_value* v) : v_(v) {}
    int Storage() const { return sqlite3_value_type(v_); }
    int64_t Int() const { return sqlite3_value_int64(v_); }
    double Double() const { return sqlite3_value_double(v_); }
    std::string Text() const {
        // The text must be fetched before its length: sqlite3_value_text may convert the value to
        // UTF-8, and sqlite3_value_bytes then gives the length of the result. Using that length
        // also keeps any NUL inside the text.
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v_));
        if (!p) return {};
        return std::string(p, static_cast<size_t>(sqlite3_value_bytes(v_)));
    }
    Bytes Blob() const {
        const auto* p = static_cast<const uint8_t*>(sqlite3_value_blob(v_));
        const int n = sqlite3_value_bytes(v_);
        // SQLite gives a null pointer for a blob of zero length, which becomes empty Bytes.
        if (!p || n <= 0) return {};
        return Bytes(p, p + n);
    }

  private:
    sqlite3_value* v_;
};

// Reads a stored value as a field of the type. SQLite may hold any storage class in a column, so
// what does not suit the type comes back as it is stored, without an error: 'abc' in a dbLong
// column reads as text. Ranges are not checked either, so 300 in a dbByte column reads as 300.
template <class Source>
Variant ReadAs(const Source& s, int16_t type) {
    // Asked once, before anything is fetched: after SQLite has converted a value to another type,
    // the type it reports is no longer defined.
    const int storage = s.Storage();
    if (storage == SQLITE_NULL) return {};
    // The fallback: the value in its own storage class, whatever the field type.
    auto raw = [&]() -> Variant {
        switch (storage) {
            case SQLITE_INTEGER:
                return Variant(s.Int());
            case SQLITE_FLOAT:
                return Variant(s.Double());
            case SQLITE_BLOB:
                return Variant(s.Blob());
            default:
                return Variant(s.Text());
        }
    };
    const bool numeric = storage == SQLITE_INTEGER || storage == SQLITE_FLOAT;
    switch (type) {
        case dbBoolean:
            // Any number but zero is true, so the -1 that PutValue writes and a 1 written by
            // another program read alike.
            if (numeric) return Variant(s.Double() != 0);
            return raw();
        case dbByte:
        case dbInteger:
        case dbLong:
        case dbBigInt:
            if (storage == SQLITE_INTEGER) return Variant(s.Int());
            if (storage == SQLITE_FLOAT) {
                const double d = s.Double();
                // A whole number stored as floating point becomes an integer again: 3.0 reads as
                // 3, while 3.5 stays a double. The limit of 9e18 keeps the cast within 64 bits.
                if (d == std::trunc(d) && std::fabs(d) < 9e18)
                    return Variant(static_cast<int64_t>(d));
                return Variant(d);
            }
            return raw();
        case dbCurrency:
            if (storage == SQLITE_INTEGER) return Variant(Currency{s.Int() * 10000});
            if (storage == SQLITE_FLOAT) return Variant(Currency::FromDouble(s.Double()));
            return raw();
        case dbSingle:
        case dbDouble:
            if (numeric) return Variant(s.Double());
            return raw();
        case dbDate:
            // Dates are written as text by PutValue, but a number is taken too, as the serial
            // itself. Text that ParseDate cannot read is returned as text.
            if (storage == SQLITE_TEXT) {
                if (auto d = ParseDate(s.Text())) return Variant(*d);
                return raw();
            }
            if (numeric) return Variant(DateTime{s.Double()});
            return raw();
        case dbText:
        case dbMemo:
        case dbGUID:
            // Bytes are not taken for text, while a number is turned into text by SQLite: 12 in a
            // text field reads as "12".
            if (storage == SQLITE_BLOB) return raw();
            return Variant(s.Text());
        case dbBinary:
        case dbLongBinary:
            if (storage == SQLITE_BLOB) return Variant(s.Blob());
            if (storage == SQLITE_TEXT) {
                const std::string t = s.Text();
                // The bytes of the text are taken over one by one, without any decoding.
                return Variant(Bytes(t.begin(), t.end()));
            }
            return raw();
        default:
            return raw();
    }
}

// Where a value goes: a statement's parameter, or an SQL function's result.
class ParameterSink {
  public:
    ParameterSink(sql::Statement& st, int index) : st_(st), index_(index) {}
    void Null() { st_.Bind(index_, nullptr); }
    void Int(int64_t v) { st_.Bind(index_, v); }
    void Double(double v) { st_.Bind(index_, v); }
    void Text(const std::string& v) { st_.Bind(index_, v); }
    void Blob(const Bytes& v) { st_.BindBlob(index_, v.data(), v.size()); }

  private:
    sql::Statement& st_;
    int index_;
};

class ResultSink {
  public:
    explicit ResultSink(sqlite3_context* context) : context_(context) {}
    void Null() { sqlite3_result_null(context_); }
    void Int(int64_t v) { sqlite3_result_int64(context_, v); }
    void Double(double v) { sqlite3_result_double(context_, v); }
    void Text(const std::string& v) {
        // SQLITE_TRANSIENT makes SQLite take its own copy before the call returns, as the string
        // may be gone by the time the result is used.
        sqlite3_result_text64(context_, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    void Blob(const Bytes& v) {
        sqlite3_result_blob64(context_, v.data(), v.size(), SQLITE_TRANSIENT);
    }

  private:
    sqlite3_context* context_;
};

// Writes by the kind of the variant alone; the field type is not known here. The value therefore
// has to go through ConvertForField first: the text "5" meant for a dbLong field would otherwise
// be sent as text.
template <class Sink>
void PutValue(Sink& sink, const Variant& value) {
    using K = Variant::Kind;
    switch (value.GetKind()) {
        case K::Null:
            sink.Null();
            break;
        case K::Boolean:
            // True is stored as -1, not 1, so SQL that compares a boolean column with 1 does not
            // find it.
            sink.Int(value.AsBool() ? -1 : 0);
            break;
        case K::Integer:
            sink.Int(value.AsInteger());
            break;
        case K::Currency:
            sink.Double(value.AsCurrency().ToDouble());
            break;
        case K::Double:
            sink.Double(value.AsDouble());
            break;
        case K::Date:
            // Written as ISO text, which the dbDate case of ReadAs parses again.
            sink.Text(FormatIsoDate(value.AsDate()));
            break;
        case K::Text:
            sink.Text(std::get<std::string>(value.Raw()));
            break;
        case K::Bytes:
            sink.Blob(std::get<Bytes>(value.Raw()));
            break;
    }
}

}  // namespace

// Columns count from 0, while the parameters of BindValue count from 1, as SQLite numbers them.
Variant ReadColumn(const sql::Statement& st, int column, int16_t type) {
    return ReadAs(ColumnSource(st, column), type);
}

Variant ReadValue(sqlite3_value* value, int16_t type) {
    return ReadAs(ValueSource(value), type);
}

void BindValue(sql::Statement& st, int index, const Variant& value) {
    // PutValue takes its sink by plain reference, so the sink needs a name; a temporary would not
    // compile.
    ParameterSink sink(st, index);
    PutValue(sink, value);
}

void ResultValue(sqlite3_context* context, const Variant& value) {
    ResultSink sink(context);
    PutValue(sink, value);
}

}  // namespace su::db::detail
