// ConvertValue: one row per rule of the conversion table, with its failures.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "db/Engine.h"
#include "sync/FieldOperations.h"

namespace su::sync {
namespace {

// One row of kCases: the four arguments of ConvertValue in the order it takes them, then the value
// it must return. The rows are brace lists filled by position, so the member order must match
// them. Type and Size share the type int16_t, and swapping those two members would still compile
// while giving every row the wrong arguments.
struct ConvertCase {
    // Names the row both in gtest's parameter output and in the failure messages. It points at a
    // string literal, so nothing is owned or freed.
    const char* Label;
    // Rows write plain literals here and rely on Variant's implicit constructors, so the literal's
    // C++ type picks the kind of input: "5" would be a text, 5 a number, Bytes{1, 2} binary data.
    Variant Input;
    // Selects the rule that applies. The same text "abc" gives false as dbBoolean, 0 as dbLong,
    // Null as dbGUID when it is no GUID, and its three bytes as dbBinary.
    int16_t Type;
    // Counted in characters for dbText and in bytes for dbBinary: "абвгд" with 3 gives "абв",
    // although that is six bytes of UTF-8. The memo and long binary rows pass 0 and still expect
    // the whole value back.
    int16_t Size;
    // Matters only where the conversion fails: "99999999999" to a long is Null when false and 0
    // when true. It does not replace a Null input, and an out-of-range currency or a value that is
    // no GUID stays Null even when it is true.
    bool Required;
    // A default-constructed Variant() stands for Null, the expected result of a failed conversion
    // that has no substitute value.
    Variant Expected;
};

// Puts the kind's enumerator number before the text, so that a failure message tells apart values
// that read the same, such as the number 12 and the text "12".
std::string KindText(const Variant& v) {
    return std::to_string(static_cast<int>(v.GetKind())) + ":" + v.AsText();
}

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ConvertCase. Without it a failing row would be shown as a dump of the struct's raw bytes.
void PrintTo(const ConvertCase& c, std::ostream* os) {
    *os << c.Label;
}

class ConvertValueTest : public ::testing::TestWithParam<ConvertCase> {};

// Runs once for each row of kCases. Both checks are EXPECT, so a row that fails the first still
// reports the second.
TEST_P(ConvertValueTest, FollowsTheTable) {
    const ConvertCase& c = GetParam();
    const Variant got = ConvertValue(c.Input, c.Type, c.Size, c.Required);
    // Being Null is checked apart from equality, so this part of the result does not depend on how
    // Variant's == treats Null.
    EXPECT_EQ(got.GetKind() == Variant::Kind::Null, c.Expected.IsNull())
        << c.Label << ": got " << KindText(got);
    EXPECT_TRUE(got == c.Expected)
        << c.Label << ": got " << KindText(got) << ", expected " << KindText(c.Expected);
}

using namespace db;
// What a required date field gets when its text holds no date, as in the "tomorrow" row. It must
// be defined before kCases, because objects of one source file are initialised in the order they
// are written.
const DateTime kZeroDate{0};

// Builds dates with a fraction of a second, which the whole-second MakeDate calls in the tables do
// not give. Serial counts days, so 345 ms adds 345 / 86,400,000, about 0.000004.
DateTime WithMilliseconds(DateTime date, int milliseconds) {
    // The divisor has to be a floating-point number: with integer division anything shorter than a
    // day would add 0.
    return DateTime{date.Serial + milliseconds / 86400000.0};
}

// Copies the characters as they are, without a terminating zero. It serves the rows where a binary
// value holds readable text and must convert as that text would.
Bytes TextBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

const ConvertCase kCases[] = {
    // Null in, Null out, whatever the type and the required flag.
    {"null to long", Variant(), dbLong, 4, false, Variant()},
    {"null to required long", Variant(), dbLong, 4, true, Variant()},
    {"null to text", Variant(), dbText, 10, false, Variant()},
    // Yes/No: failure gives false.
    {"text True", "True", dbBoolean, 1, false, true},
    {"text 0", "0", dbBoolean, 1, false, false},
    {"number 5", 5, dbBoolean, 1, false, true},
    {"text abc", "abc", dbBoolean, 1, false, false},
    // Numeric rule: whole text, then the leading number, then range and rounding.
    {"text 12 to long", "12", dbLong, 4, false, int64_t{12}},
    {"text 12abc to long", "12abc", dbLong, 4, false, int64_t{12}},
    {"text abc to long", "abc", dbLong, 4, false, int64_t{0}},
    {"blanks inside the leading number", " 1 2x", dbLong, 4, false, int64_t{12}},
    {"leading number with exponent", "1e3kg", dbLong, 4, false, int64_t{1000}},
    {"exponent without digits is not part of it", "7e+", dbLong, 4, false, int64_t{7}},
    {"sign and fraction", "-.5e1 m", dbDouble, 8, false, -5.0},
    {"too large for long", "99999999999", dbLong, 4, false, Variant()},
    {"too large for long, required", "99999999999", dbLong, 4, true, int64_t{0}},
    {"half to even, down", "2.5", dbInteger, 2, false, int64_t{2}},
    {"half to even, up", "3.5", dbInteger, 2, false, int64_t{4}},
    {"integer lower bound", "-32768", dbInteger, 2, false, int64_t{-32768}},
    {"integer past upper bound", 32768, dbInteger, 2, false, Variant()},
    {"byte rounds into range", 254.5, dbByte, 1, false, int64_t{254}},
    {"byte rounds out of range", 255.5, dbByte, 1, false, Variant()},
    {"byte negative", -1, dbByte, 1, false, Variant()},
    {"byte negative, required", -1, dbByte, 1, true, int64_t{0}},
    {"truth value to integer", true, dbInteger, 2, false, int64_t{-1}},
    {"single", "1.5", dbSingle, 4, false, 1.5},
    {"single out of range", "1e39", dbSingle, 4, false, Variant()},
    {"single out of range, required", "1e39", dbSingle, 4, true, 0.0},
    {"double out of range", "1e999", dbDouble, 8, false, Variant()},
    // Currency: the same numeric rule, so "1,5" is 1 as for a Double.
    {"currency from text", "12.34", dbCurrency, 8, false, Currency{123400}},
    {"currency from 12abc", "12abc", dbCurrency, 8, false, Currency{120000}},
    {"currency with a decimal comma", "1,5", dbCurrency, 8, false, Currency{10000}},
    {"double with a decimal comma", "1,5", dbDouble, 8, false, 1.0},
    {"currency out of range stays empty when required", "1e20", dbCurrency, 8, true, Variant()},
    {"currency from number", 5, dbCurrency, 8, false, Currency{50000}},
    // Dates: only what is recognised as a date.
    {"ISO date", "2001-01-31", dbDate, 8, false, MakeDate(2001, 1, 31)},
    {"ISO date-time", "2001-01-31 12:30:00", dbDate, 8, false, MakeDate(2001, 1, 31, 12, 30)},
    {"ISO with T", "2001-01-31T12:30", dbDate, 8, false, MakeDate(2001, 1, 31, 12, 30)},
    {"dotted date with time", "31.01.2001 12:30", dbDate, 8, false, MakeDate(2001, 1, 31, 12, 30)},
    {"slashed date", "31/01/2001", dbDate, 8, false, MakeDate(2001, 1, 31)},
    {"dashed date", "31-01-2001", dbDate, 8, false, MakeDate(2001, 1, 31)},
    {"two-digit year 01", "31.01.01", dbDate, 8, false, MakeDate(2001, 1, 31)},
    {"two-digit year 75", "15.06.75", dbDate, 8, false, MakeDate(1975, 6, 15)},
    {"two-digit year 29", "1/2/29", dbDate, 8, false, MakeDate(2029, 2, 1)},
    {"two-digit year 30", "01-02-30 08:05", dbDate, 8, false, MakeDate(1930, 2, 1, 8, 5)},
    {"year first with slashes", "2001/01/31", dbDate, 8, false, MakeDate(2001, 1, 31)},
    {"with seconds", "31.01.2001 12:30:15", dbDate, 8, false, MakeDate(2001, 1, 31, 12, 30, 15)},
    {"time alone", "12:30", dbDate, 8, false, MakeDate(1899, 12, 30, 12, 30)},
    {"Russian month name", "31 января 2001", dbDate, 8, false, MakeDate(2001, 1, 31)},
    {"Russian month, capital, short", "5 Мар 1999 10:00", dbDate, 8, false,
     MakeDate(1999, 3, 5, 10, 0)},
    {"English month name", "31 Jan 2001", dbDate, 8, false, MakeDate(2001, 1, 31)},
    {"English month in full", "1 September 75", dbDate, 8, false, MakeDate(1975, 9, 1)},
    {"unknown month name", "31 Москва 2001", dbDate, 8, false, Variant()},
    {"three-digit year", "31.01.001", dbDate, 8, false, Variant()},
    {"a decimal number is no date", "1.5", dbDate, 8, false, Variant()},
    {"not a date", "tomorrow", dbDate, 8, false, Variant()},
    {"not a date, required", "tomorrow", dbDate, 8, true, kZeroDate},
    {"impossible day", "31.02.2001", dbDate, 8, false, Variant()},
    {"a number is not a date", 36922, dbDate, 8, false, Variant()},
    // A date column holding a number past the years 100 to 9999 (a Unix time).
    {"date past the last year to text", DateTime{981158400}, dbMemo, 0, false, "981158400"},
    {"date before the first year to text", DateTime{-700000.5}, dbText, 20, false, "-700000.5"},
    {"date past the last year to long", DateTime{981158400}, dbLong, 4, false, int64_t{981158400}},
    {"a date stays", MakeDate(1999, 12, 31), dbDate, 8, false, MakeDate(1999, 12, 31)},
    // A date's text form has whole seconds; the last one of the last day
    // stays on that day.
    {"date with milliseconds to text", WithMilliseconds(MakeDate(2001, 2, 3, 10, 11, 12), 345),
     dbText, 30, false, "2001-02-03 10:11:12"},
    {"the last day's last second to text",
     WithMilliseconds(MakeDate(9999, 12, 31, 23, 59, 59), 999), dbMemo, 0, false,
     "9999-12-31 23:59:59"},
    // Text: cut to the size in characters, not bytes.
    {"text cut", "abcdef", dbText, 3, false, "abc"},
    {"Cyrillic cut by characters", "абвгд", dbText, 3, false, "абв"},
    {"number to text", 12, dbText, 10, false, "12"},
    {"memo keeps everything", std::string(1000, 'x'), dbMemo, 0, false, std::string(1000, 'x')},
    // Binary: bytes as they are, text as its UTF-8 bytes, cut to the size.
    {"text to binary", "abc", dbBinary, 16, false, Bytes{'a', 'b', 'c'}},
    {"binary cut to its size", Bytes{1, 2, 3}, dbBinary, 2, false, Bytes{1, 2}},
    {"Cyrillic to long binary", "я", dbLongBinary, 0, false, Bytes{0xD1, 0x8F}},
    {"long binary keeps bytes", Bytes{1, 2}, dbLongBinary, 0, false, Bytes{1, 2}},
    {"number to long binary", 12, dbLongBinary, 0, false, Bytes{'1', '2'}},
    // GUID: only a text that is one.
    {"GUID", "{00000000-0000-0000-0000-00000000000a}", dbGUID, 16, false,
     "{00000000-0000-0000-0000-00000000000a}"},
    {"GUID without braces", "0E984725-C51C-4BF4-9960-E1C80E27ABA0", dbGUID, 16, false,
     "{0E984725-C51C-4BF4-9960-E1C80E27ABA0}"},
    {"not a GUID", "0E984725-C51C-4BF4-9960-E1C80E27ABAZ", dbGUID, 16, false, Variant()},
    {"number is not a GUID", 12, dbGUID, 16, true, Variant()},
    // Bytes (an untyped column's text) convert as the text they hold.
    {"text bytes to yes/no", TextBytes("true"), dbBoolean, 1, false, true},
    {"text bytes 12 to yes/no", TextBytes("12"), dbBoolean, 1, false, true},
    {"text bytes to date", TextBytes("03.02.2001"), dbDate, 8, false, MakeDate(2001, 2, 3)},
    {"binary bytes are no date", Bytes{0, 1, 2}, dbDate, 8, false, Variant()},
    {"text bytes to GUID", TextBytes("0E984725-C51C-4BF4-9960-E1C80E27ABA0"), dbGUID, 16, false,
     "{0E984725-C51C-4BF4-9960-E1C80E27ABA0}"},
    // 64-bit whole numbers go over exactly, not through a double.
    {"64-bit id to BigInt", int64_t{1465000000000000001}, db::dbBigInt, 8, false,
     int64_t{1465000000000000001}},
    {"text of a 64-bit id to BigInt", " -9007199254740993 ", db::dbBigInt, 8, false,
     int64_t{-9007199254740993}},
    {"the largest whole number is kept out of BigInt", INT64_MAX, db::dbBigInt, 8, false,
     Variant()},
    {"text past 64 bits to BigInt by the numeric rule", "99999999999999999999", db::dbBigInt, 8,
     false, Variant()},
    {"text with a leading number to BigInt", "12abc", db::dbBigInt, 8, false, int64_t{12}},
};

// Tests are numbered by row index from 0, so inserting a row shifts the names of those after it.
// Find a row by its Label rather than by its number.
INSTANTIATE_TEST_SUITE_P(Rows, ConvertValueTest, ::testing::ValuesIn(kCases));

// What the journal counts: values the conversion failed on (lost), and
// values of which it kept only part (shortened).
struct CarriedCase {
    const char* Label;
    Variant Input;
    int16_t Type;
    int16_t Size;
    // A required field's substitute does not hide the failure: "99999999999" to a required long
    // yields 0 and still counts as Lost.
    bool Required;
    // Describes how much of the input survived, not the converted value. For a long, "1 234" is
    // Whole, "12abc" is Shortened because only 12 was read, and "abc" is Lost although the result
    // is 0.
    Carried Expected;
};

void PrintTo(const CarriedCase& c, std::ostream* os) {
    *os << c.Label;
}

// A separate fixture is needed because TestWithParam binds a suite to one parameter type, and
// these rows are CarriedCase.
class ConvertValueCarries : public ::testing::TestWithParam<CarriedCase> {};

// Calls the overload with the extra output argument, then checks that asking for the report does
// not change the value.
TEST_P(ConvertValueCarries, TellsWhatTheConversionKept) {
    const CarriedCase& c = GetParam();
    // Starts as Whole, so a row expecting Shortened or Lost passes only if the call writes to it.
    Carried carried = Carried::Whole;
    const Variant got = ConvertValue(c.Input, c.Type, c.Size, c.Required, carried);
    // Compared as integers, so a failure prints the two enumerator numbers.
    EXPECT_EQ(static_cast<int>(carried), static_cast<int>(c.Expected)) << c.Label;
    // The rows hold no expected value, so the result is compared with that of the four-argument
    // call, whose values kCases covers.
    EXPECT_TRUE(got == ConvertValue(c.Input, c.Type, c.Size, c.Required)) << c.Label;
}

// Pairs of rows show that the target type decides the outcome, not the input alone: a date with
// milliseconds is Shortened as text, whose form has whole seconds, but Whole as a date. Equal
// results can also differ here: "да" and 0 both become false, yet the first is Lost and the second
// Whole. "12,7" to a double stops at the comma, keeps 12 and is Shortened.
const CarriedCase kCarried[] = {
    {"null", Variant(), dbText, 3, false, Carried::Whole},
    {"text that fits", "абв", dbText, 3, false, Carried::Whole},
    {"text cut to its size", "абвг", dbText, 3, false, Carried::Shortened},
    {"a long memo into Text(255)", std::string(300, 'x'), dbText, 255, false, Carried::Shortened},
    {"number cut to its size", 12345, dbText, 3, false, Carried::Shortened},
    {"memo keeps every character", std::string(300, 'x'), dbMemo, 0, false, Carried::Whole},
    {"date with milliseconds to text", WithMilliseconds(MakeDate(2001, 2, 3, 10, 11, 12), 345),
     dbText, 30, false, Carried::Shortened},
    {"date with milliseconds to memo", WithMilliseconds(MakeDate(2001, 2, 3, 10, 11, 12), 1),
     dbMemo, 0, false, Carried::Shortened},
    {"date of whole seconds to text", MakeDate(2001, 2, 3, 10, 11, 12), dbText, 30, false,
     Carried::Whole},
    {"date with milliseconds stays a date", WithMilliseconds(MakeDate(2001, 2, 3), 5), dbDate, 8,
     false, Carried::Whole},
    {"bytes cut to the binary's size", Bytes{1, 2, 3}, dbBinary, 2, false, Carried::Shortened},
    {"bytes that fit", Bytes{1, 2}, dbBinary, 2, false, Carried::Whole},
    {"no date in the text", "завтра", dbDate, 8, false, Carried::Lost},
    {"no date in the text, required: the zero date", "завтра", dbDate, 8, true, Carried::Lost},
    {"too large, required: 0", "99999999999", dbLong, 4, true, Carried::Lost},
    {"no number in the text is 0 by the rule: none of it kept", "abc", dbLong, 4, false,
     Carried::Lost},
    {"a code without a leading number", "К-1", dbLong, 4, false, Carried::Lost},
    {"only the leading number read", "12abc", dbLong, 4, false, Carried::Shortened},
    {"a fraction after a comma left out", "12,7", dbDouble, 8, false, Carried::Shortened},
    {"a percent sign left out of a currency", "5%", dbCurrency, 8, false, Carried::Shortened},
    {"a big number's tail left out", "12abc", dbBigInt, 8, false, Carried::Shortened},
    {"blanks between digits read as one number", "1 234", dbLong, 4, false, Carried::Whole},
    {"a text that is a number", " 12.5 ", dbDouble, 8, false, Carried::Whole},
    {"no truth value: false", "да", dbBoolean, 1, false, Carried::Lost},
    {"a truth value", "True", dbBoolean, 1, false, Carried::Whole},
    {"a number as a truth value", 0, dbBoolean, 1, false, Carried::Whole},
    {"no GUID in the text", "x", dbGUID, 16, false, Carried::Lost},
};

// The prefix Rows can be used again because gtest needs it to be unique only within one suite.
INSTANTIATE_TEST_SUITE_P(Rows, ConvertValueCarries, ::testing::ValuesIn(kCarried));

}  // namespace
}  // namespace su::sync
