/*
 * Turns description text into database objects and records in two stages. Parse reads the whole
 * text into plain structs without touching a database, and its helpers report bad input through
 * Fail with the line number. ApplyDescription then walks those structs: it creates the structure
 * of all tables before adding rows, then relations, then queries. Row values are kept as raw
 * tokens until the column's type is known, while generated values come from parsed patterns and a
 * generator seeded afresh for each value. BuildDatabaseFile parses once by itself, for the format
 * code and to catch syntax errors, before it creates the file and applies the text.
 */
#include "app/DatabaseDescription.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "util/Text.h"
#include "util/Variant.h"

namespace su::app {
namespace {

// Quoted is set when any part of the token was in quotes. It separates the words null and - from
// the same characters meant as text, and a leading - in an index field from a name that begins
// with a dash.
struct Token {
    std::string Text;
    bool Quoted = false;
};

// The noreturn mark lets value-returning functions such as ToNumber end in a Fail call without a
// return statement.
[[noreturn]] void Fail(int line, const std::string& what) {
    throw std::invalid_argument("description line " + std::to_string(line) + ": " + what);
}

// Splits a line into blank-separated tokens; a quote may also start in the
// middle of a token (key="a b"), and a doubled quote stands for itself.
std::vector<Token> Tokenize(const std::string& s, int line) {
    std::vector<Token> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) ++i;
        if (i >= s.size()) break;
        Token t;
        // The inner loop ends only at a blank outside quotes, so quoted and plain pieces join into
        // one token: desc="a b" becomes the text desc=a b. A bare pair of quotes gives an empty
        // token with Quoted set.
        while (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '\r') {
            const char c = s[i];
            if (c == '"' || c == '\'') {
                t.Quoted = true;
                ++i;
                for (;;) {
                    if (i >= s.size()) Fail(line, "unclosed quote");
                    // Only the quote character that opened the piece can close it or be doubled,
                    // so the other kind passes through as ordinary text: '"N/A"' yields "N/A" with
                    // its double quotes kept.
                    if (s[i] == c) {
                        if (i + 1 < s.size() && s[i + 1] == c) {
                            t.Text += c;
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    t.Text += s[i++];
                }
            } else {
                t.Text += c;
                ++i;
            }
        }
        out.push_back(std::move(t));
    }
    return out;
}

// Base 0 lets stoll pick the base from the prefix, so 0x10 is 16 and 010 is 8. Trailing characters
// count as an error: 12a stops after two characters, which differs from the length of three.
int32_t ToInt(const std::string& s, int line) {
    try {
        size_t used = 0;
        const long long v = std::stoll(s, &used, 0);
        if (used != s.size()) Fail(line, "not a number: " + s);
        return static_cast<int32_t>(v);
    } catch (const std::logic_error&) {
        Fail(line, "not a number: " + s);
    }
}

struct TypeSpec {
    int16_t Type;
    int32_t Size;
};

// The type name is looked up in any letter case, and a name missing from the table must be a
// numeric type code. A size in parentheses replaces the default: text(20) gives size 20, plain
// text gives 50, and a bare numeric code gives 0.
TypeSpec ParseType(const std::string& text, int line) {
    std::string name = text;
    std::optional<int32_t> size;
    if (auto open = text.find('('); open != std::string::npos) {
        if (text.back() != ')') Fail(line, "bad type " + text);
        name = text.substr(0, open);
        // The length leaves out both parentheses: in text(50) the open one is at 4 and the size is
        // 8, so two characters, 50, are taken.
        size = ToInt(text.substr(open + 1, text.size() - open - 2), line);
    }
    static const std::map<std::string, TypeSpec> kTypes = {
        {"boolean", {db::dbBoolean, 1}},
        {"byte", {db::dbByte, 1}},
        {"integer", {db::dbInteger, 2}},
        {"long", {db::dbLong, 4}},
        {"currency", {db::dbCurrency, 8}},
        {"single", {db::dbSingle, 4}},
        {"double", {db::dbDouble, 8}},
        {"date", {db::dbDate, 8}},
        {"binary", {db::dbBinary, 255}},
        {"text", {db::dbText, 50}},
        {"longbinary", {db::dbLongBinary, 0}},
        {"memo", {db::dbMemo, 0}},
        {"guid", {db::dbGUID, 16}},
        {"bigint", {db::dbBigInt, 8}},
    };
    TypeSpec spec{};
    if (auto it = kTypes.find(LowerCase(name)); it != kTypes.end()) {
        spec = it->second;
    } else {
        spec.Type = static_cast<int16_t>(ToInt(name, line));
        spec.Size = 0;
    }
    if (size) spec.Size = *size;
    return spec;
}

// The text after "key=" when the token has that key (any letter case).
std::optional<std::string> KeyValue(const Token& t, const std::string& key) {
    // The equals sign must follow the key directly, so the key rule does not match ruletext=...
    // and the order in which callers test the two does not matter. An empty value, as in default=,
    // still counts as present.
    if (t.Text.size() > key.size() && StartsWithNoCase(t.Text, key) && t.Text[key.size()] == '=')
        return t.Text.substr(key.size() + 1);
    return std::nullopt;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Converts by the column's type where the token fits it. For several types a token that does not
// fit is passed on as text, leaving the engine to accept or refuse it; malformed 0x bytes fail
// here instead.
Variant RowValue(const Token& t, int16_t type, int line) {
    // Only the unquoted word means Null; "null" in quotes continues below and becomes ordinary
    // text in a text field.
    if (!t.Quoted && EqualsNoCase(t.Text, "null")) return Variant();
    switch (type) {
        case db::dbText:
        case db::dbMemo:
        case db::dbGUID:
            return Variant(t.Text);
        case db::dbBoolean:
            if (EqualsNoCase(t.Text, "true") || t.Text == "-1" || t.Text == "1")
                return Variant(true);
            if (EqualsNoCase(t.Text, "false") || t.Text == "0") return Variant(false);
            return Variant(t.Text);
        case db::dbDate:
            if (auto d = ParseDate(t.Text)) return Variant(*d);
            return Variant(t.Text);
        case db::dbBinary:
        case db::dbLongBinary:
            // The prefix is recognised whether or not the token was quoted. 0x0AFF gives the two
            // bytes 0A and FF, and 0x alone gives an empty value. Without the prefix the token's
            // own characters become the bytes.
            if (t.Text.size() >= 2 && t.Text[0] == '0' && (t.Text[1] == 'x' || t.Text[1] == 'X')) {
                // The prefix has two characters, so an odd total length means an odd number of
                // digits. This check also keeps the loop below from reading one past the end for
                // its low digit.
                if (t.Text.size() % 2 != 0) Fail(line, "odd hex digits: " + t.Text);
                Bytes b;
                for (size_t i = 2; i < t.Text.size(); i += 2) {
                    const int hi = HexDigit(t.Text[i]), lo = HexDigit(t.Text[i + 1]);
                    if (hi < 0 || lo < 0) Fail(line, "bad hex: " + t.Text);
                    b.push_back(static_cast<uint8_t>(hi * 16 + lo));
                }
                return Variant(std::move(b));
            }
            return Variant(Bytes(t.Text.begin(), t.Text.end()));
        case db::dbCurrency:
            if (auto n = ParseNumber(t.Text)) return Variant(Currency::FromDouble(*n));
            return Variant(t.Text);
        case db::dbByte:
        case db::dbInteger:
        case db::dbLong:
        case db::dbBigInt:
            if (auto n = ParseNumber(t.Text);
                n && *n == static_cast<double>(static_cast<int64_t>(*n)))
                return Variant(static_cast<int64_t>(*n));
            [[fallthrough]];
        default:
            if (auto n = ParseNumber(t.Text)) return Variant(*n);
            return Variant(t.Text);
    }
}

struct FieldSpec {
    std::string Name;
    TypeSpec Type{};
    int32_t Attributes = 0;
    // Tells attributes that were described, even as attr=0, from attributes never mentioned.
    // MakeField leaves the latter as CreateField set them.
    bool HasAttributes = false;
    bool Required = false;
    bool ZeroLength = false;
    // Needed because zerolength=false must be written to the field, while a field without the flag
    // is left alone.
    bool HasZeroLength = false;
    std::optional<std::string> Default, Rule, RuleText;
    std::optional<int16_t> Position;
    // Named properties in the order given: name, type, value.
    std::vector<std::tuple<std::string, int16_t, Variant>> Properties;
};

struct IndexSpec {
    std::string Name;
    bool Primary = false, Unique = false, Required = false, IgnoreNulls = false;
    // The order of this list is the order in which BuildTable appends the fields to the index.
    std::vector<std::pair<std::string, bool>> Fields;  // name, descending
};

struct RowSpec {
    // A copy of the columns line in force when the row was read, so a later columns line does not
    // change earlier rows.
    std::vector<std::string> Columns;  // empty: the table's described fields
    std::vector<Token> Values;
    int Line = 0;
};

// One field's values of a generate line.
struct Pattern {
    // The kind decides what A and B mean: start and step for Seq, modulus and start for Mod, low
    // and high bounds for Rand, Real and Date (dates as serials), percent of true for Bool, length
    // for Bytes.
    enum class Kind { Seq, Mod, Rand, Real, Date, Bool, Pick, Text, Bytes, Guid, Const, Null };
    Kind What = Kind::Null;
    double A = 0, B = 0;             // the numeric arguments
    std::vector<std::string> Items;  // pick's items, text's template, const's value
    int NullPercent = 0;
};

struct GenerateSpec {
    int64_t Count = 0;
    uint64_t Seed = 1;
    std::vector<std::pair<std::string, Pattern>> Fields;
    // Used in error messages and also mixed into the random state, so moving a generate line to
    // another line number changes the random values it produces.
    int Line = 0;
};

struct TableSpec {
    std::string Name;
    int32_t Attributes = 0;
    std::optional<std::pair<std::string, std::string>> Validation;
    std::vector<FieldSpec> Fields;
    std::vector<IndexSpec> Indexes;
    std::vector<RowSpec> Rows;
    std::vector<GenerateSpec> Generates;
    // Working state of Parse: the latest columns line, copied into each row that follows. AddRows
    // reads the copy in the row, not this list.
    std::vector<std::string> Columns;
};

struct RelationSpec {
    std::string Name, Table, ForeignTable;
    int32_t Attributes = 0;
    std::vector<std::pair<std::string, std::string>> Fields;
};

struct Description {
    // Stays 0 without a format line, and is passed to CreateDatabase as it is. ApplyDescription
    // does not read it, since its database already exists.
    int32_t Format = 0;
    std::vector<TableSpec> Tables;
    std::vector<RelationSpec> Relations;
    std::vector<std::pair<std::string, std::string>> Queries;
};

// Splits "a,b,c" at commas that stand outside parentheses.
std::vector<std::string> SplitArguments(const std::string& s) {
    std::vector<std::string> out;
    std::string current;
    int depth = 0;
    for (char c : s) {
        if (c == ',' && depth == 0) {
            out.push_back(current);
            current.clear();
            continue;
        }
        if (c == '(') ++depth;
        if (c == ')' && depth > 0) --depth;
        current += c;
    }
    out.push_back(current);
    return out;
}

double ToNumber(const std::string& s, int line) {
    if (auto n = ParseNumber(TrimSpace(s))) return *n;
    Fail(line, "not a number: " + s);
}

double ToDateSerial(const std::string& s, int line) {
    if (auto d = ParseDate(TrimSpace(s))) return d->Serial;
    Fail(line, "not a date: " + s);
}

// Works from the outside in: first the ?P suffix is cut off, then the name is parted from the
// arguments, then each kind checks its own argument count and ranges. PatternValue relies on those
// checks, for instance on a modulus of at least 1 and on pick having an item.
Pattern ParsePattern(std::string text, int line) {
    Pattern p;
    // A question mark counts as the suffix only when no closing parenthesis follows it. In
    // text(Why?) it belongs to the template, while seq?10 and date(...)?5 carry a percentage. The
    // suffix must go before the check below that the text ends in a parenthesis.
    if (const size_t q = text.rfind('?');
        q != std::string::npos && text.find(')', q) == std::string::npos) {
        p.NullPercent = ToInt(text.substr(q + 1), line);
        if (p.NullPercent < 0 || p.NullPercent > 100) Fail(line, "null percent out of 0..100");
        text.erase(q);
    }
    std::string name = text;
    std::vector<std::string> args;
    bool hasArgs = false;
    if (const size_t open = text.find('('); open != std::string::npos) {
        if (text.back() != ')') Fail(line, "bad pattern " + text);
        name = text.substr(0, open);
        args = SplitArguments(text.substr(open + 1, text.size() - open - 2));
        hasArgs = true;
    }
    const std::string w = LowerCase(name);
    // Empty parentheses count as one empty argument, because SplitArguments returns one item for
    // an empty string. So guid() is refused while guid is accepted.
    auto need = [&](size_t low, size_t high) {
        const size_t n = hasArgs ? args.size() : 0;
        if (n < low || n > high) Fail(line, "wrong number of arguments in " + text);
    };
    using K = Pattern::Kind;
    if (w == "seq") {
        need(0, 2);
        p.What = K::Seq;
        p.A = hasArgs && !args.empty() ? ToNumber(args[0], line) : 1;
        p.B = args.size() > 1 ? ToNumber(args[1], line) : 1;
    } else if (w == "mod") {
        need(1, 2);
        p.What = K::Mod;
        p.A = ToNumber(args[0], line);
        if (p.A < 1) Fail(line, "mod needs a positive modulus");
        p.B = args.size() > 1 ? ToNumber(args[1], line) : 0;
    } else if (w == "rand" || w == "real") {
        need(2, 2);
        p.What = w == "rand" ? K::Rand : K::Real;
        p.A = ToNumber(args[0], line);
        p.B = ToNumber(args[1], line);
    } else if (w == "date") {
        need(2, 2);
        p.What = K::Date;
        p.A = ToDateSerial(args[0], line);
        p.B = ToDateSerial(args[1], line);
    } else if (w == "bool") {
        need(0, 1);
        p.What = K::Bool;
        p.A = hasArgs && !args.empty() ? ToNumber(args[0], line) : 50;
    } else if (w == "pick") {
        need(1, 1000000);
        p.What = K::Pick;
        // The items keep their blanks, unlike numbers and dates, which are trimmed: pick(a, b)
        // offers "a" and " b".
        p.Items = args;
    } else if (w == "text" || w == "const") {
        if (!hasArgs) Fail(line, name + " needs (...)");
        p.What = w == "text" ? K::Text : K::Const;
        // Takes everything between the outer parentheses rather than the split arguments, so
        // commas survive: for text(a,b) the length is 9 - 4 - 2 = 3, giving a,b as one template.
        p.Items = {text.substr(name.size() + 1, text.size() - name.size() - 2)};
    } else if (w == "bytes") {
        need(1, 1);
        p.What = K::Bytes;
        p.A = ToNumber(args[0], line);
    } else if (w == "guid") {
        need(0, 0);
        p.What = K::Guid;
    } else if (w == "null") {
        need(0, 0);
        p.What = K::Null;
    } else {
        Fail(line, "unknown pattern " + text);
    }
    // Equal bounds are allowed and give a constant. PatternValue passes the bounds of Rand and
    // Date to Random::Between, which needs low not above high.
    if ((p.What == K::Rand || p.What == K::Real || p.What == K::Date) && p.B < p.A)
        Fail(line, "empty range in " + text);
    return p;
}

// Reads the count, then any mix of seed= and Field=PATTERN tokens. A count of 0 is valid and adds
// nothing. The seed key is tested first in any letter case, so it is not available as a field name
// here.
GenerateSpec ParseGenerate(const std::vector<Token>& tk, int line) {
    if (tk.size() < 3) Fail(line, "generate needs a count and field patterns");
    GenerateSpec g;
    g.Line = line;
    g.Count = ToInt(tk[1].Text, line);
    if (g.Count < 0) Fail(line, "negative count");
    for (size_t i = 2; i < tk.size(); ++i) {
        if (auto v = KeyValue(tk[i], "seed")) {
            g.Seed = static_cast<uint64_t>(ToInt(*v, line));
            continue;
        }
        // The first equals sign parts the field from the pattern, so a pattern may contain more of
        // them, as in Code=const(a=b).
        const size_t eq = tk[i].Text.find('=');
        if (eq == std::string::npos || eq == 0) Fail(line, "generate needs Field=PATTERN");
        g.Fields.emplace_back(tk[i].Text.substr(0, eq),
                              ParsePattern(tk[i].Text.substr(eq + 1), line));
    }
    if (g.Fields.empty()) Fail(line, "generate without fields");
    return g;
}

// A stateless mix (splitmix64): the value of a field in a record depends on
// nothing but the seed, the line, the field and the record's number.
uint64_t Mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// A small generator whose state is its last output. Equal starting states give equal sequences, so
// the number and order of draws made for a value are part of its result; changing them changes the
// generated data.
class Random {
  public:
    explicit Random(uint64_t state) : state_(state) {}
    uint64_t Next() { return state_ = Mix(state_); }
    // Uniform in lo..hi, both included.
    int64_t Between(int64_t lo, int64_t hi) {
        // The subtraction gives one less than the count of values, hence the added 1: for 1..100
        // the span is 100 and the remainder 0..99 is shifted by 1. A span of 0 means the range
        // covers all 64-bit values and the count wrapped, so the draw is used whole and a division
        // by zero is avoided. The caller must ensure lo <= hi.
        const auto span = static_cast<uint64_t>(hi - lo) + 1;
        return lo + static_cast<int64_t>(span == 0 ? Next() : Next() % span);
    }
    // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2 to the 53rd, so
    // the result is at least 0 and below 1.
    double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }

  private:
    uint64_t state_;
};

// Copies the template and replaces each {...} in turn, drawing from the value's own generator. For
// n = 23, No{n%10} gives No3. Replaced text is not scanned again, and a closing brace without an
// opening one is copied as it is.
std::string ExpandTemplate(const std::string& t, int64_t n, Random& random, int line) {
    std::string out;
    size_t i = 0;
    while (i < t.size()) {
        if (t[i] != '{') {
            out += t[i++];
            continue;
        }
        const size_t close = t.find('}', i);
        if (close == std::string::npos) Fail(line, "unclosed { in " + t);
        const std::string key = t.substr(i + 1, close - i - 1);
        if (key == "n") {
            out += std::to_string(n);
        } else if (key.rfind("n%", 0) == 0) {
            const int64_t m = ToInt(key.substr(2), line);
            if (m < 1) Fail(line, "bad modulus in " + t);
            out += std::to_string(n % m);
        } else if (key.rfind("rand:", 0) == 0) {
            // The search starts after the five characters of rand: and finds the colon between the
            // bounds. For rand:5:9 it is at 6, so the low bound is 5 and the high bound 9.
            const size_t colon = key.find(':', 5);
            if (colon == std::string::npos) Fail(line, "rand needs LO:HI in " + t);
            const int64_t lo = ToInt(key.substr(5, colon - 5), line);
            const int64_t hi = ToInt(key.substr(colon + 1), line);
            if (hi < lo) Fail(line, "empty range in " + t);
            out += std::to_string(random.Between(lo, hi));
        } else {
            Fail(line, "unknown placeholder {" + key + "}");
        }
        i = close + 1;
    }
    return out;
}

Variant PatternValue(const Pattern& p, int64_t n, Random& random, int line) {
    using K = Pattern::Kind;
    // The draw of 1..100 is Null when it is at most P: with ?5 the values 1 to 5 qualify, and with
    // ?100 every draw does. Without a percentage nothing is drawn, so adding one also shifts the
    // later draws for that field.
    if (p.NullPercent > 0 && random.Between(1, 100) <= p.NullPercent) return Variant();
    switch (p.What) {
        case K::Seq: {
            const double v = p.A + static_cast<double>(n - 1) * p.B;
            // Whole results are passed as integers, others as doubles: seq(0.5,0.5) gives 0.5 for
            // the first record and the integer 1 for the second.
            if (v == std::floor(v)) return Variant(static_cast<int64_t>(v));
            return Variant(v);
        }
        case K::Mod:
            // Subtracting 1 makes the first record get the start value: mod(3,10) gives 10, 11, 12
            // and then 10 again. The modulus cannot be 0 here, because ParsePattern refuses values
            // below 1.
            return Variant(static_cast<int64_t>(p.B) + (n - 1) % static_cast<int64_t>(p.A));
        case K::Rand:
            return Variant(random.Between(static_cast<int64_t>(p.A), static_cast<int64_t>(p.B)));
        case K::Real:
            return Variant(std::round((p.A + (p.B - p.A) * random.Unit()) * 100.0) / 100.0);
        case K::Date:
            return Variant(DateTime{static_cast<double>(
                random.Between(static_cast<int64_t>(p.A), static_cast<int64_t>(p.B)))});
        case K::Bool:
            // Since Unit stays below 1, bool(100) is true for each record and bool(0) for none.
            return Variant(random.Unit() * 100.0 < p.A);
        case K::Pick:
            return Variant(p.Items[static_cast<size_t>(
                random.Between(0, static_cast<int64_t>(p.Items.size()) - 1))]);
        case K::Text:
            return Variant(ExpandTemplate(p.Items[0], n, random, line));
        case K::Bytes: {
            Bytes b(static_cast<size_t>(p.A));
            for (auto& byte : b) byte = static_cast<uint8_t>(random.Next());
            return Variant(std::move(b));
        }
        case K::Guid: {
            static const char* kHex = "0123456789ABCDEF";
            std::string g = "{";
            for (int i = 0; i < 32; ++i) {
                // Dashes go before the digits at 8, 12, 16 and 20, giving groups of 8, 4, 4, 4 and
                // 12 digits.
                if (i == 8 || i == 12 || i == 16 || i == 20) g += '-';
                g += kHex[random.Next() & 15];
            }
            return Variant(g + "}");
        }
        case K::Const:
            return Variant(p.Items[0]);
        case K::Null:
            break;
    }
    return Variant();
}

// Runs inside the transaction and on the open recordset of AddRows, which also handles failures.
// The field objects are fetched once before the loop and reused for all records.
void AddGenerated(db::Recordset& rs, const GenerateSpec& g) {
    std::vector<db::Field> fields;
    fields.reserve(g.Fields.size());
    for (const auto& field : g.Fields) fields.push_back(rs.Fields()[field.first]);
    for (int64_t n = 1; n <= g.Count; ++n) {
        rs.AddNew();
        for (size_t i = 0; i < fields.size(); ++i) {
            // Each value gets its own generator, so how many draws one field needs does not
            // disturb the next. The record number takes the low 32 bits, the field's place on the
            // line starts at bit 32 and the line number at bit 40. Reordering the fields of a
            // generate line therefore changes their random values.
            Random random(Mix(g.Seed * 0x100000001b3ULL ^ (static_cast<uint64_t>(g.Line) << 40) ^
                              (static_cast<uint64_t>(i) << 32) ^ static_cast<uint64_t>(n)));
            Variant v = PatternValue(g.Fields[i].second, n, random, g.Line);
            if (!v.IsNull()) fields[i].SetValue(v);
        }
        rs.Update();
    }
}

// Flags apply from left to right. attr=N replaces the attribute bits gathered so far, while auto,
// fixed and variable add theirs, so auto after attr=N is kept and auto before it is lost unless N
// includes that bit.
FieldSpec ParseField(const std::vector<Token>& tk, int line) {
    if (tk.size() < 3) Fail(line, "field needs a name and a type");
    FieldSpec f;
    f.Name = tk[1].Text;
    f.Type = ParseType(tk[2].Text, line);
    for (size_t i = 3; i < tk.size(); ++i) {
        const Token& t = tk[i];
        const std::string w = LowerCase(t.Text);
        auto addAttr = [&](int32_t bit) {
            f.Attributes |= bit;
            f.HasAttributes = true;
        };
        if (w == "auto")
            addAttr(db::dbAutoIncrField);
        else if (w == "fixed")
            addAttr(db::dbFixedField);
        else if (w == "variable")
            addAttr(db::dbVariableField);
        else if (w == "required")
            f.Required = true;
        else if (w == "zerolength")
            f.ZeroLength = f.HasZeroLength = true;
        else if (w == "unicode")
            f.Properties.emplace_back("UnicodeCompression", db::dbBoolean, true);
        else if (auto v = KeyValue(t, "attr")) {
            f.Attributes = ToInt(*v, line);
            f.HasAttributes = true;
        } else if (auto v = KeyValue(t, "zerolength")) {
            f.ZeroLength = EqualsNoCase(*v, "true");
            f.HasZeroLength = true;
        } else if (auto v = KeyValue(t, "unicode"))
            f.Properties.emplace_back("UnicodeCompression", db::dbBoolean,
                                      EqualsNoCase(*v, "true"));
        else if (auto v = KeyValue(t, "default"))
            f.Default = *v;
        else if (auto v = KeyValue(t, "ruletext"))
            f.RuleText = *v;
        else if (auto v = KeyValue(t, "rule"))
            f.Rule = *v;
        else if (auto v = KeyValue(t, "pos"))
            f.Position = static_cast<int16_t>(ToInt(*v, line));
        else if (auto v = KeyValue(t, "desc"))
            f.Properties.emplace_back("Description", db::dbText, *v);
        else if (StartsWithNoCase(t.Text, "prop:") && t.Text.find('=') != std::string::npos) {
            const size_t eq = t.Text.find('=');
            // The name lies between the five characters of prop: and the first equals sign. In
            // prop:Format=> that sign is at 11, so six characters are taken; further equals signs
            // belong to the value.
            f.Properties.emplace_back(t.Text.substr(5, eq - 5), db::dbText, t.Text.substr(eq + 1));
        } else
            Fail(line, "unknown field flag " + t.Text);
    }
    return f;
}

IndexSpec ParseIndex(const std::vector<Token>& tk, int line) {
    if (tk.size() < 4) Fail(line, "index needs a name, 'on' and fields");
    IndexSpec ix;
    ix.Name = tk[1].Text;
    size_t i = 2;
    // The word on ends the flags. If it is missing, a field name is refused as an unknown flag, or
    // the loop runs to the end and the empty field list is refused below.
    for (; i < tk.size() && !EqualsNoCase(tk[i].Text, "on"); ++i) {
        const std::string w = LowerCase(tk[i].Text);
        if (w == "primary")
            ix.Primary = true;
        else if (w == "unique")
            ix.Unique = true;
        else if (w == "required")
            ix.Required = true;
        else if (w == "ignorenulls")
            ix.IgnoreNulls = true;
        else
            Fail(line, "unknown index flag " + tk[i].Text);
    }
    for (++i; i < tk.size(); ++i) {
        std::string n = tk[i].Text;
        // A lone - is too short to be a direction mark and stays a name, as does a quoted name
        // that starts with a dash.
        const bool desc = !tk[i].Quoted && n.size() > 1 && n[0] == '-';
        if (desc) n.erase(0, 1);
        ix.Fields.emplace_back(n, desc);
    }
    if (ix.Fields.empty()) Fail(line, "index without fields");
    return ix;
}

// Has the same shape as ParseIndex: flags up to the word on, then fields. Here attr=N replaces the
// bits set by earlier flags, and later flags add to it.
RelationSpec ParseRelation(const std::vector<Token>& tk, int line) {
    if (tk.size() < 6) Fail(line, "relation needs name, table, foreign table, 'on' and fields");
    RelationSpec r;
    r.Name = tk[1].Text;
    r.Table = tk[2].Text;
    r.ForeignTable = tk[3].Text;
    size_t i = 4;
    for (; i < tk.size() && !EqualsNoCase(tk[i].Text, "on"); ++i) {
        const std::string w = LowerCase(tk[i].Text);
        if (w == "unique")
            r.Attributes |= db::dbRelationUnique;
        else if (w == "noenforce")
            r.Attributes |= db::dbRelationDontEnforce;
        else if (w == "updatecascade")
            r.Attributes |= db::dbRelationUpdateCascade;
        else if (w == "deletecascade")
            r.Attributes |= db::dbRelationDeleteCascade;
        else if (w == "left")
            r.Attributes |= db::dbRelationLeft;
        else if (w == "right")
            r.Attributes |= db::dbRelationRight;
        else if (auto v = KeyValue(tk[i], "attr"))
            r.Attributes = ToInt(*v, line);
        else
            Fail(line, "unknown relation flag " + tk[i].Text);
    }
    for (++i; i < tk.size(); ++i) {
        const auto eq = tk[i].Text.find('=');
        if (eq == std::string::npos) Fail(line, "relation field needs Primary=Foreign");
        // The left side is the field of Table and the right side the field of ForeignTable;
        // AddRelation depends on this order.
        r.Fields.emplace_back(tk[i].Text.substr(0, eq), tk[i].Text.substr(eq + 1));
    }
    if (r.Fields.empty()) Fail(line, "relation without fields");
    return r;
}

Description Parse(const std::string& text) {
    Description d;
    std::istringstream in(text);
    std::string raw;
    int line = 0;
    // Points to the latest table, which takes the field, index, validation, columns, row and
    // generate lines. Relation and query lines leave it unchanged, so table lines may continue
    // after them.
    TableSpec* table = nullptr;
    while (std::getline(in, raw)) {
        ++line;
        const std::string s = TrimSpace(raw);
        if (s.empty() || s[0] == '#') continue;
        const std::string keyword = LowerCase(s.substr(0, s.find_first_of(" \t")));
        // Handled before Tokenize, because quotes in SQL must stay and an apostrophe could
        // otherwise fail as an unclosed quote. For the same reason quotes have no meaning around
        // the query name, which ends at the first blank.
        if (keyword == "query") {
            // The SQL is the rest of the line, untouched.
            const size_t nameStart = s.find_first_not_of(" \t", 5);
            if (nameStart == std::string::npos) Fail(line, "query needs a name");
            const size_t nameEnd = s.find_first_of(" \t", nameStart);
            if (nameEnd == std::string::npos) Fail(line, "query needs SQL");
            d.Queries.emplace_back(s.substr(nameStart, nameEnd - nameStart),
                                   TrimSpace(s.substr(nameEnd)));
            continue;
        }
        const std::vector<Token> tk = Tokenize(s, line);
        if (keyword == "format") {
            if (tk.size() != 2) Fail(line, "format needs one code");
            d.Format = ToInt(tk[1].Text, line);
        } else if (keyword == "table") {
            if (tk.size() < 2) Fail(line, "table needs a name");
            TableSpec t;
            t.Name = tk[1].Text;
            for (size_t i = 2; i < tk.size(); ++i) {
                if (EqualsNoCase(tk[i].Text, "hidden"))
                    t.Attributes |= db::dbHiddenObject;
                else if (auto v = KeyValue(tk[i], "attr"))
                    t.Attributes = ToInt(*v, line);
                else
                    Fail(line, "unknown table flag " + tk[i].Text);
            }
            d.Tables.push_back(std::move(t));
            // Must be taken again after each push_back, since the vector may move its elements
            // when it grows.
            table = &d.Tables.back();
        } else if (keyword == "relation") {
            d.Relations.push_back(ParseRelation(tk, line));
        } else {
            if (!table) Fail(line, keyword + " outside a table");
            if (keyword == "field") {
                table->Fields.push_back(ParseField(tk, line));
            } else if (keyword == "index") {
                table->Indexes.push_back(ParseIndex(tk, line));
            } else if (keyword == "validation") {
                if (tk.size() != 3) Fail(line, "validation needs a rule and a text");
                table->Validation.emplace(tk[1].Text, tk[2].Text);
            } else if (keyword == "columns") {
                // A columns line with no names empties the list, which returns the following rows
                // to the default columns.
                table->Columns.clear();
                for (size_t i = 1; i < tk.size(); ++i) table->Columns.push_back(tk[i].Text);
            } else if (keyword == "row") {
                table->Rows.push_back(
                    RowSpec{table->Columns, std::vector<Token>(tk.begin() + 1, tk.end()), line});
            } else if (keyword == "generate") {
                table->Generates.push_back(ParseGenerate(tk, line));
            } else {
                Fail(line, "unknown keyword " + keyword);
            }
        }
    }
    return d;
}

// Sets only what the description mentions, leaving the rest as CreateField made it. The field is
// returned unattached, and the caller appends it.
db::Field MakeField(db::TableDef& table, const FieldSpec& f) {
    db::Field field = table.CreateField(f.Name, f.Type.Type, f.Type.Size);
    if (f.HasAttributes) field.SetAttributes(f.Attributes);
    if (f.Position) field.SetOrdinalPosition(*f.Position);
    if (f.Default) field.SetDefaultValue(*f.Default);
    if (f.Required) field.SetRequired(true);
    if (f.HasZeroLength) field.SetAllowZeroLength(f.ZeroLength);
    if (f.Rule) field.SetValidationRule(*f.Rule);
    if (f.RuleText) field.SetValidationText(*f.RuleText);
    return field;
}

void AddProperties(db::Field field, const FieldSpec& f) {
    for (const auto& [name, type, value] : f.Properties)
        field.Properties().Append(field.CreateProperty(name, type, value));
}

// The collection reports a missing name by throwing, so that one error number becomes false. Other
// engine errors pass on, as treating them as a missing table would lead BuildTable to create it.
bool HasTable(const db::Database& db, const std::string& name) {
    try {
        (void)db.TableDefs()[name];
        return true;
    } catch (const EngineError& e) {
        if (e.Number() == kNotFoundInCollection) return false;
        throw;
    }
}

// Either extends an existing table or creates a new one, then adds validation and indexes, which
// come after the fields they may name. A second table line with the same name takes the first
// branch. The table's attributes are used only on creation.
void BuildTable(const db::Database& db, const TableSpec& t) {
    db::TableDef table;
    if (HasTable(db, t.Name)) {
        table = db.TableDefs()[t.Name];
        for (const FieldSpec& f : t.Fields) {
            table.Fields().Append(MakeField(table, f));
            AddProperties(table.Fields()[f.Name], f);
        }
    } else {
        if (t.Fields.empty())
            throw std::invalid_argument("description: table " + t.Name + " has no fields");
        table = db::Database(db).CreateTableDef(t.Name, t.Attributes);
        for (const FieldSpec& f : t.Fields) table.Fields().Append(MakeField(table, f));
        db.TableDefs().Append(table);
        // Fetches the table back from the collection after the append, so that properties,
        // validation and indexes are set on the stored table rather than on the object it was
        // built from.
        table = db.TableDefs()[t.Name];
        for (const FieldSpec& f : t.Fields) AddProperties(table.Fields()[f.Name], f);
    }
    if (t.Validation) {
        table.SetValidationRule(t.Validation->first);
        table.SetValidationText(t.Validation->second);
    }
    for (const IndexSpec& ix : t.Indexes) {
        db::Index index = table.CreateIndex(ix.Name);
        index.SetPrimary(ix.Primary);
        index.SetUnique(ix.Unique);
        index.SetRequired(ix.Required);
        index.SetIgnoreNulls(ix.IgnoreNulls);
        for (const auto& [name, descending] : ix.Fields) {
            db::Field f = index.CreateField(name);
            if (descending) f.SetAttributes(db::dbDescending);
            index.Fields().Append(f);
        }
        table.Indexes().Append(index);
    }
}

// Adds the written rows first and then the generated ones, in one transaction per table. A failure
// undoes this table's records only; tables filled earlier stay committed.
void AddRows(const db::Database& db, const TableSpec& t) {
    // Leaves tables without records alone, with no recordset opened and no transaction begun.
    if (t.Rows.empty() && t.Generates.empty()) return;
    db::TableDef table = db.TableDefs()[t.Name];
    db::Recordset rs = table.OpenRecordset(db::dbOpenTable);
    db::DBEngine::BeginTrans();
    try {
        for (const RowSpec& row : t.Rows) {
            std::vector<std::string> columns = row.Columns;
            if (columns.empty()) {
                // The default columns are the fields described in this table block. A block
                // without field lines, which can only extend an existing table, uses all fields of
                // that table in their collection order.
                if (!t.Fields.empty()) {
                    std::transform(t.Fields.begin(), t.Fields.end(), std::back_inserter(columns),
                                   [](const FieldSpec& f) { return f.Name; });
                } else {
                    const db::Fields fields = table.Fields();
                    for (int i = 0; i < fields.Count(); ++i) columns.push_back(fields[i].Name());
                }
            }
            // A - placeholder counts as a value, so a row must have one token for each column even
            // when some fields stay unset. The check runs inside the try, so a wrong row also
            // rolls back those before it.
            if (row.Values.size() != columns.size())
                Fail(row.Line, "row has " + std::to_string(row.Values.size()) + " values for " +
                                   std::to_string(columns.size()) + " fields");
            rs.AddNew();
            for (size_t i = 0; i < columns.size(); ++i) {
                const Token& v = row.Values[i];
                if (!v.Quoted && v.Text == "-") continue;
                db::Field field = rs.Fields()[columns[i]];
                field.SetValue(RowValue(v, table.Fields()[columns[i]].Type(), row.Line));
            }
            rs.Update();
        }
        for (const GenerateSpec& g : t.Generates) AddGenerated(rs, g);
        db::DBEngine::CommitTrans();
    } catch (...) {
        db::DBEngine::Rollback();
        rs.Close();
        throw;
    }
    rs.Close();
}

void AddRelation(const db::Database& db, const RelationSpec& r) {
    db::Relation rel =
        db::Database(db).CreateRelation(r.Name, r.Table, r.ForeignTable, r.Attributes);
    for (const auto& [primary, foreign] : r.Fields) {
        db::Field f = rel.CreateField(primary);
        // The relation's field carries the name from the primary table and holds its partner in
        // the foreign table as the foreign name.
        f.SetForeignName(foreign);
        rel.Fields().Append(f);
    }
    db.Relations().Append(rel);
}

}  // namespace

void ApplyDescription(const db::Database& db, const std::string& description) {
    const Description d = Parse(description);
    // The first two loops stay separate so that all tables exist before any record is written. No
    // transaction spans the steps, so when one fails, the tables, rows and relations completed
    // before it remain.
    for (const TableSpec& t : d.Tables) BuildTable(db, t);
    for (const TableSpec& t : d.Tables) AddRows(db, t);
    for (const RelationSpec& r : d.Relations) AddRelation(db, r);
    for (const auto& [name, sql] : d.Queries)
        db.QueryDefs().Append(db::Database(db).CreateQueryDef(name, sql));
}

void BuildDatabaseFile(const std::string& fileName, const std::string& description) {
    const Description d = Parse(description);  // fail on syntax before creating a file
    db::Database db = db::DBEngine::CreateDatabase(fileName, db::dbLangGeneral, d.Format);
    // Parses the text a second time; the result above serves only the syntax check and the format
    // code.
    ApplyDescription(db, description);
    db.Close();
}

}  // namespace su::app
