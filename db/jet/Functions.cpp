// The functions of the engine's expression language that SQLite lacks, as
// SQLite functions. They follow the platform's run time: Null in gives Null
// out, halves round to even, texts compare without regard to ASCII and
// Cyrillic letter case, dates are the engine's ISO texts.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/JetExpressions.h"
#include "db/SqliteApi.h"
#include "db/TextCollation.h"
#include "db/jet/Lexer.h"
#include "util/CaseFold.h"
#include "util/Text.h"
#include "util/Variant.h"

namespace su::db::jet {
namespace {

// ---- values -------------------------------------------------------------------

bool IsNull(sqlite3_value* v) {
    // A stored type test; callers run it before NumberOf or DateOf, which answer nullopt for Null
    // as well as for unreadable input, so that Null in gives Null out instead of an error.
    return sqlite3_value_type(v) == SQLITE_NULL;
}

// The text is asked for before the byte count, because the first call may convert the value and
// the count must belong to the converted text. The explicit length keeps zero bytes inside the
// text. A null pointer becomes an empty string.
std::string TextOf(sqlite3_value* v) {
    const auto* p = sqlite3_value_text(v);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<size_t>(sqlite3_value_bytes(v)))
             : std::string();
}

// Numbers come as they are, text through ParseNumber and then the words True (-1) and False (0).
// Null and blobs end in nullopt, which most callers report as an error.
std::optional<double> NumberOf(sqlite3_value* v) {
    switch (sqlite3_value_type(v)) {
        case SQLITE_INTEGER:
            return static_cast<double>(sqlite3_value_int64(v));
        case SQLITE_FLOAT:
            return sqlite3_value_double(v);
        case SQLITE_TEXT: {
            const std::string t = TextOf(v);
            if (auto n = ParseNumber(t)) return n;
            if (EqualsNoCase(Trim(t), "True")) return -1.0;
            if (EqualsNoCase(Trim(t), "False")) return 0.0;
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

// A number is taken as the date serial itself with no range check, so callers must test
// InDateRange before they ask for parts. Text is tried with ParseDate first and then as a Jet
// date, which is turned into ISO text and read again.
std::optional<DateTime> DateOf(sqlite3_value* v) {
    switch (sqlite3_value_type(v)) {
        case SQLITE_INTEGER:
        case SQLITE_FLOAT:
            return DateTime{sqlite3_value_double(v)};
        case SQLITE_TEXT: {
            const std::string t = TextOf(v);
            if (auto d = ParseDate(t)) return d;
            const std::string iso = detail::ParseJetDate(t);
            if (!iso.empty()) return ParseDate(iso);
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

// Filled by PartsOf. JetDatePart picks one member through a pointer to member, so the members must
// stay plain ints.
struct Parts {
    int Year, Month, Day, Hour, Minute, Second;
};

// The engine's dates run from 100-01-01 to 9999-12-31; a serial outside has
// no date parts (Year(1e308) is an overflow, not a wrapped year).
bool InDateRange(DateTime d) {
    // Both limits are exclusive: 2958465.75, the evening of 9999-12-31, is inside and 2958466 is
    // not. NaN fails both comparisons and so counts as outside.
    return d.Serial > -657435.0 && d.Serial < 2958466.0;
}

// For a date in range only (see InDateRange).
Parts PartsOf(DateTime d) {
    // Zeroed first, so that parts sscanf does not reach stay 0, as for a text that holds a date
    // and no time.
    Parts p{};
    const std::string iso = FormatIsoDate(d);
    std::sscanf(iso.c_str(), "%d-%d-%d %d:%d:%d", &p.Year, &p.Month, &p.Day, &p.Hour, &p.Minute,
                &p.Second);
    return p;
}

// The -1 lets SQLite measure the message up to its terminating zero. Returning void lets callers
// leave with "return ResultError(...)" in one statement.
void ResultError(sqlite3_context* ctx, const char* what) {
    sqlite3_result_error(ctx, what, -1);
}

// SQLITE_TRANSIENT makes SQLite take its own copy at once; the string is often a temporary that is
// gone when the caller returns.
void ResultText(sqlite3_context* ctx, const std::string& s) {
    sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// Shared exit for numeric results. Infinity and NaN become an Overflow error here, so callers need
// not test for them.
void ResultNumber(sqlite3_context* ctx, double d) {
    if (std::isnan(d) || std::isinf(d)) return ResultError(ctx, "Overflow");
    // Whole values leave as INTEGER, so 3.0 becomes 3 while 2.5 stays REAL. The limit lies just
    // below 2^63, beyond which the cast to int64_t would be undefined.
    if (d == std::trunc(d) && std::fabs(d) < 9.2e18)
        sqlite3_result_int64(ctx, static_cast<int64_t>(d));
    else
        sqlite3_result_double(ctx, d);
}

// The range is tested before the text is made, as FormatIsoDate is meant for dates in range. Every
// computed date leaves through here, so arithmetic may overshoot and still end in Overflow.
void ResultDate(sqlite3_context* ctx, DateTime d) {
    if (!InDateRange(d)) return ResultError(ctx, "Overflow");
    ResultText(ctx, FormatIsoDate(d));
}

// Halves go to the even neighbour; a value within rounding noise of a half
// counts as the half it was written as.
double RoundHalfEven(double x, int decimals) {
    // With 0 decimals 2.5 has floor 2, which is even, and gives 2; 3.5 has floor 3, which is odd,
    // and gives 4; -2.5 has floor -3 and gives -2.
    const double scale = std::pow(10.0, decimals);
    const double y = x * scale;
    // If scaling overflows, x is too large to have decimals worth rounding and is returned
    // unchanged.
    if (!std::isfinite(y)) return x;
    const double f = std::floor(y);
    const double diff = y - f;
    double r;
    // The tolerance grows with the value. 1.015 to 2 decimals scales to about 101.49999999999999;
    // that counts as 101.5, the floor 101 is odd, and the result is 1.02 where plain rounding
    // would give 1.01.
    if (std::fabs(diff - 0.5) < 1e-9 * std::max(1.0, std::fabs(y)))
        r = std::fmod(f, 2.0) == 0 ? f : f + 1;
    else
        r = std::nearbyint(y);
    return r / scale;
}

// The run time's text for a number: up to 15 significant digits.
std::string NumberText(double d) {
    // Whole numbers below 1e15 are printed with neither point nor exponent; all others go through
    // the 15-digit form below.
    if (d == std::trunc(d) && std::fabs(d) < 1e15)
        return PrintDouble(d, std::chars_format::fixed, 0);
    // Fifteen digits hide binary noise: 0.1 + 0.2 comes out as 0.3.
    std::string s = PrintDouble(d, std::chars_format::general, 15);
    for (char& c : s) c = c == 'e' ? 'E' : c;
    // Drop trailing zeros of the mantissa: 1.50000000000000E+20 -> 1.5E+20.
    size_t e = s.find('E');
    // Mantissa and exponent are trimmed apart, since zeros at the end of the exponent carry value.
    std::string mant = s.substr(0, e), exp = e == std::string::npos ? "" : s.substr(e);
    // Zeros are dropped only behind a point; without this test a whole mantissa of 10 would shrink
    // to 1.
    if (mant.find('.') != std::string::npos) {
        while (!mant.empty() && mant.back() == '0') mant.pop_back();
        // A point left without digits goes too, so 2. becomes 2.
        if (!mant.empty() && mant.back() == '.') mant.pop_back();
    }
    // The exponent text is the letter, a sign and the digits, which is why the sign is cut at
    // position 1 and the digits from position 2.
    if (!exp.empty()) {
        // E+020 style is not the run time's: two digits at least.
        std::string sign = exp.substr(1, 1), digits = exp.substr(2);
        while (digits.size() > 2 && digits[0] == '0') digits.erase(0, 1);
        exp = "E" + sign + digits;
    }
    return mant + exp;
}

// ---- texts ----------------------------------------------------------------------

std::vector<char32_t> Decode(std::string_view s) {
    // Turns UTF-8 into code points so that positions and lengths count characters, not bytes. It
    // has no failure: a byte that starts no valid sequence is taken as a code point of its own
    // value.
    std::vector<char32_t> out;
    // Each pass uses at least one byte for one code point, so the byte count is enough room.
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The high bits of the lead byte give the length. A stray continuation byte gives 0, and a
        // sequence cut off by the end of the text is treated the same way below.
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + static_cast<size_t>(len) > s.size()) {
            out.push_back(c);
            ++i;
            continue;
        }
        // The mask strips the length bits from the lead byte. For D0 AF: D0 & 1F is 10, then (10
        // << 6) | 2F is 42F, the letter Я.
        char32_t cp = len == 1 ? c : c & (0x7F >> len);
        bool ok = true;
        for (int k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            if ((cc & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Only the lead byte is consumed, so reading resumes at the very next byte and a valid
        // character there is not lost.
        if (!ok) {
            out.push_back(c);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += static_cast<size_t>(len);
    }
    return out;
}

// Maps a-z, а-я and the 0x450-0x45F row (ё among them) to capitals. It is one code point to one,
// so texts can be compared position by position; letters outside these ranges compare exactly.
char32_t Fold(char32_t c) {
    if (c >= 'a' && c <= 'z') return c - 32;
    if (c >= 0x430 && c <= 0x44F) return c - 0x20;
    if (c >= 0x450 && c <= 0x45F) return c - 0x50;
    return c;
}

// ASCII digits alone, so # in a pattern does not accept the digits of other scripts.
bool IsDigitCp(char32_t c) {
    return c >= '0' && c <= '9';
}

// One element of a Jet pattern.
struct PatternItem {
    // Any is *, One is ?, Digit is #. Literal uses Ch; Class uses Ranges and Negated.
    enum Kind { Literal, Any, One, Digit, Class } K;
    char32_t Ch = 0;
    bool Negated = false;
    // Inclusive pairs of first and last character; a single character is stored as a pair with
    // itself.
    std::vector<std::pair<char32_t, char32_t>> Ranges;

    explicit PatternItem(Kind k, char32_t ch = 0) : K(k), Ch(ch) {}

    // Tests one character against one element. How many characters a star takes is decided in
    // MatchPattern, not here.
    bool Matches(char32_t c) const {
        switch (K) {
            case Literal:
                return Fold(c) == Fold(Ch);
            case One:
                return true;
            case Digit:
                return IsDigitCp(c);
            case Class: {
                // A character is in a range either as written or with both sides folded, so [a-z]
                // accepts Q. The unfolded test still matters for a range such as [Z-a], which
                // includes _ as written but is empty once folded.
                bool in = false;
                for (auto [lo, hi] : Ranges)
                    if ((c >= lo && c <= hi) || (Fold(c) >= Fold(lo) && Fold(c) <= Fold(hi)))
                        in = true;
                // Inverts the answer for [!...]; with no ranges at all, a negated class accepts
                // every character.
                return in != Negated;
            }
            // MatchPattern handles stars before it calls this, so the case is here to complete the
            // switch.
            case Any:
                return true;
        }
        return false;
    }
};

// Reads a Jet pattern: * ? # [abc] [!a-z]; false when a [ is not closed.
bool ParsePattern(const std::vector<char32_t>& p, std::vector<PatternItem>& out) {
    for (size_t i = 0; i < p.size(); ++i) {
        const char32_t c = p[i];
        if (c == '*') {
            // A run of stars means the same as one, so a**b becomes a*b and the matcher has fewer
            // elements to go through.
            if (out.empty() || out.back().K != PatternItem::Any) out.emplace_back(PatternItem::Any);
        } else if (c == '?') {
            out.emplace_back(PatternItem::One);
        } else if (c == '#') {
            out.emplace_back(PatternItem::Digit);
        } else if (c == '[') {
            // Inside brackets *, ? and # lose their special meaning, so [*] matches a star itself.
            PatternItem item(PatternItem::Class);
            size_t j = i + 1;
            // The exclamation mark negates only directly after the bracket; further on it is an
            // ordinary member.
            if (j < p.size() && p[j] == '!') item.Negated = true, ++j;
            while (j < p.size() && p[j] != ']') {
                char32_t lo = p[j];
                // A hyphen makes a range only with a character on both sides. [a-cx] gives a-c and
                // x, while [a-] gives the two characters a and -.
                if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
                    item.Ranges.emplace_back(lo, p[j + 2]);
                    j += 3;
                } else {
                    item.Ranges.emplace_back(lo, lo);
                    ++j;
                }
            }
            // The end came before a closing bracket, so the whole pattern is refused and JetLike
            // raises an error.
            if (j >= p.size()) return false;
            // Leaves i on the closing bracket; the loop's own step then moves past it.
            i = j;
            // [!] is also without ranges but is kept, as an element that takes any one character.
            if (item.Ranges.empty() && !item.Negated) continue;  // [] stands for no character
            out.push_back(std::move(item));
        } else {
            out.emplace_back(PatternItem::Literal, c);
        }
    }
    return true;
}

// Greedy matching with one backtrack point per star: linear in practice and
// never worse than text length times pattern length.
bool MatchPattern(const std::vector<char32_t>& t, const std::vector<PatternItem>& p) {
    // starP is the last star met, npos while there is none, and starT the text position where that
    // star's share currently ends. For abcbd against *bd the star takes a, ab, then abc, after
    // which b and d match.
    size_t ti = 0, pi = 0, starP = std::string::npos, starT = 0;
    while (ti < t.size()) {
        // Stars are excluded here because Matches answers true for them, which would make a star
        // take exactly one character.
        if (pi < p.size() && p[pi].K != PatternItem::Any && p[pi].Matches(t[ti])) {
            ++ti, ++pi;
        } else if (pi < p.size() && p[pi].K == PatternItem::Any) {
            // The star first takes nothing; matching goes on with the element after it at the same
            // text position.
            starP = pi++;
            starT = ti;
        } else if (starP != std::string::npos) {
            // On a mismatch the last star takes one character more and the rest of the pattern
            // starts over. Earlier stars need no retry: the last one can absorb whatever a
            // different split would have left.
            pi = starP + 1;
            ti = ++starT;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi].K == PatternItem::Any) ++pi;
    // Stars left over match the empty rest and were skipped above. Any other element still waiting
    // for a character means no match, so empty text matches only an empty pattern or a star.
    return pi == p.size();
}

// SQLite calls this when it drops the kept pattern. The cast must name the very type that JetLike
// stores.
void FreePattern(void* p) {
    delete static_cast<std::vector<PatternItem>*>(p);
}

// Argument 0 is the text and argument 1 the pattern. The answer is 1 or 0, SQLite's own truth
// values, not the -1 that CBool and IsNumeric use.
void JetLike(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (IsNull(argv[0]) || IsNull(argv[1])) return sqlite3_result_null(ctx);
    // A constant pattern is read once per statement, not once per record.
    const auto text = Decode(TextOf(argv[0]));
    // SQLite may drop kept data at any time and returns null then, so the path below must be able
    // to parse again on any call.
    if (const auto* kept =
            static_cast<const std::vector<PatternItem>*>(sqlite3_get_auxdata(ctx, 1)))
        return sqlite3_result_int(ctx, MatchPattern(text, *kept) ? 1 : 0);
    // The unique_ptr frees the pattern on the error path; ownership moves only at release().
    auto parsed = std::make_unique<std::vector<PatternItem>>();
    if (!ParsePattern(Decode(TextOf(argv[1])), *parsed))
        return ResultError(ctx, "Invalid pattern string");
    // Matching comes before the hand-over, because sqlite3_set_auxdata may free the data at once
    // and the pattern must not be read after that.
    const bool match = MatchPattern(text, *parsed);
    sqlite3_set_auxdata(ctx, 1, parsed.release(), FreePattern);  // SQLite owns it from here
    sqlite3_result_int(ctx, match ? 1 : 0);
}

// Writes count code points starting at from as UTF-8, the reverse of Decode. Running past the end
// is harmless: the loop stops there, and a from at the end gives empty text.
std::string Encode(const std::vector<char32_t>& cps, size_t from, size_t count) {
    std::string out;
    for (size_t i = from; i < cps.size() && i < from + count; ++i) {
        char32_t c = cps[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            // For 42F the two bytes are C0 | 10 = D0 and 80 | 2F = AF.
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Text results longer than this are refused (Space(1e9) would exhaust memory).
constexpr double kMaxTextLength = 1e6;

void JetRight(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (IsNull(argv[0])) return sqlite3_result_null(ctx);
    auto n = NumberOf(argv[1]);
    // A Null or unreadable count is an error, unlike a Null text, which gives Null.
    if (!n || *n < 0) return ResultError(ctx, "Invalid procedure call or argument");
    const auto cps = Decode(TextOf(argv[0]));
    // The count is capped at the text's length, so the subtraction below cannot wrap below zero.
    // Right("abc", 2.5) rounds to 2 and gives bc; a count of 5 gives the whole text.
    const size_t count =
        static_cast<size_t>(std::min(RoundHalfEven(*n, 0), static_cast<double>(cps.size())));
    ResultText(ctx, Encode(cps, cps.size() - count, count));
}

void JetUCase(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (IsNull(argv[0])) return sqlite3_result_null(ctx);
    ResultText(ctx, UpperCase(TextOf(argv[0])));
}

void JetLCase(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (IsNull(argv[0])) return sqlite3_result_null(ctx);
    ResultText(ctx, LowerCase(TextOf(argv[0])));
}

void JetSpace(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (IsNull(argv[0])) return sqlite3_result_null(ctx);
    auto n = NumberOf(argv[0]);
    // Tested before the string is built, so an oversized request costs no memory.
    if (!n || *n < 0 || *n > kMaxTextLength)
        return ResultError(ctx, "Invalid procedure call or argument");
    ResultText(ctx, std::string(static_cast<size_t>(RoundHalfEven(*n, 0)), ' '));
}

// InStr([start,] text, sought): the 1-based position, compared without regard to case.
void JetInStr(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    // The start defaults to the first character. With three arguments it comes first, and a moves
    // the two texts along by one.
    size_t start = 1;
    int a = 0;
    if (argc == 3) {
        auto s = NumberOf(argv[0]);
        // The upper limit keeps the cast below in range. This runs before the Null test of the
        // texts, so a bad start is an error even when a text is Null.
        if (!s || *s < 1 || *s > 2e9) return ResultError(ctx, "Invalid procedure call or argument");
        start = static_cast<size_t>(RoundHalfEven(*s, 0));
        a = 1;
    }
    if (IsNull(argv[a]) || IsNull(argv[a + 1])) return sqlite3_result_null(ctx);
    auto text = Decode(TextOf(argv[a]));
    auto sought = Decode(TextOf(argv[a + 1]));
    // Comes before the empty search text is considered, so searching in an empty text gives 0
    // whatever is sought.
    if (start > text.size()) return sqlite3_result_int(ctx, 0);
    // An empty search text is found right where the search starts.
    if (sought.empty()) return sqlite3_result_int64(ctx, static_cast<int64_t>(start));
    // Written as a sum because text.size() - sought.size() would wrap when the sought text is the
    // longer one. InStr("Банан", "АН") gives 2: characters are counted, and both sides are folded.
    for (size_t i = start - 1; i + sought.size() <= text.size(); ++i) {
        bool same = true;
        for (size_t k = 0; k < sought.size() && same; ++k)
            same = Fold(text[i + k]) == Fold(sought[k]);
        if (same) return sqlite3_result_int64(ctx, static_cast<int64_t>(i + 1));
    }
    sqlite3_result_int(ctx, 0);
}

// ---- numbers --------------------------------------------------------------------

template <double (*F)(double)>
void NumberFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // The function is a template argument, so each instance is an ordinary function pointer that
    // fits the registration table. Null, type and overflow handling is thereby the same for all of
    // them.
    if (IsNull(argv[0])) return sqlite3_result_null(ctx);
    auto n = NumberOf(argv[0]);
    if (!n) return ResultError(ctx, "Type mismatch");
    ResultNumber(ctx, F(*n));
}

double IntOf(double d) {
    // Rounds toward minus infinity: Int(-2.5) is -3, where Fix gives -2.
    return std::floor(d);
}
double FixOf(double d) {
    // Cuts toward zero, so it differs from Int for negative fractions.
    return std::trunc(d);
}
double SgnOf(double d) {
    return d > 0 ? 1 : d < 0 ? -1 : 0;
}
double CDblOf(double d) {
    return d;
}
double CCurOf(double d) {
    // Four decimals, halves to even: 1.00005 scales to 10000.5 and comes out as 1.
    return RoundHalfEven(d, 4);
}
double CBoolOf(double d) {
    // True is -1 in this language, not SQLite's 1.
    return d != 0 ? -1 : 0;
}

void JetSqr(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (IsNull(argv[0])) return sqlite3_result_null(ctx);
    auto n = NumberOf(argv[0]);
    if (!n) return ResultError(ctx, "Type mismatch");
    if (*n < 0) return ResultError(ctx, "Invalid procedure call or argument");
    // Set directly rather than through ResultNumber, so the root of 9 stays REAL 3.0.
    sqlite3_result_double(ctx, std::sqrt(*n));
}

void JetPower(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (IsNull(argv[0]) || IsNull(argv[1])) return sqlite3_result_null(ctx);
    auto a = NumberOf(argv[0]), b = NumberOf(argv[1]);
    if (!a || !b) return ResultError(ctx, "Type mismatch");
    const double r = std::pow(*a, *b);
    // NaN comes from a negative base with a fractional exponent and is reported as a bad argument.
    // An infinite result passes on to ResultNumber and becomes Overflow.
    if (std::isnan(r)) return ResultError(ctx, "Invalid procedure call or argument");
    ResultNumber(ctx, r);
}

void JetRound(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (IsNull(argv[0])) return sqlite3_result_null(ctx);
    auto n = NumberOf(argv[0]);
    if (!n) return ResultError(ctx, "Type mismatch");
    int decimals = 0;
    if (argc > 1) {
        auto d = NumberOf(argv[1]);
        // A second argument that is given but Null is an error here, not a Null result.
        if (!d || *d < 0 || *d > 22) return ResultError(ctx, "Invalid procedure call or argument");
        decimals = static_cast<int>(*d);
    }
    const double r = RoundHalfEven(*n, decimals);
    // Without decimals the result becomes INTEGER where it fits; with one decimal or more it stays
    // REAL even when whole, so Round(2, 1) is 2.0.
    if (decimals == 0)
        ResultNumber(ctx, r);
    else
        sqlite3_result_double(ctx, r);
}

// The limits are template arguments, so CInt and CLng share this body.
template <int64_t Low, int64_t High>
void JetWhole(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (IsNull(argv[0])) return sqlite3_result_null(ctx);
    auto n = NumberOf(argv[0]);
    if (!n) return ResultError(ctx, "Type mismatch");
    // Rounding comes before the range test. With CInt's limits 32767.4 becomes 32767 and passes,
    // while 32767.5 goes to the even 32768 and is an Overflow.
    const double r = RoundHalfEven(*n, 0);
    if (r < static_cast<double>(Low) || r > static_cast<double>(High))
        return ResultError(ctx, "Overflow");
    sqlite3_result_int64(ctx, static_cast<int64_t>(r));
}

void JetCDbl(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    // Ends in ResultNumber, so a whole value comes back as INTEGER, for instance 3 for CDbl("3").
    NumberFunction<CDblOf>(ctx, argc, argv);
}

// Val: the number at the start of a text, blanks ignored; 0 when there is none.
void JetVal(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (IsNull(argv[0])) return sqlite3_result_null(ctx);
    // Numbers are passed through with their type unchanged, not by way of their text.
    if (sqlite3_value_type(argv[0]) == SQLITE_INTEGER ||
        sqlite3_value_type(argv[0]) == SQLITE_FLOAT)
        return sqlite3_result_value(ctx, argv[0]);
    std::string s;
    // Blanks go everywhere, not just at the front, so "1 2 3" reads as 123.
    for (char c : TextOf(argv[0]))
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') s += c;
    // Hexadecimal after &H, octal after &O. At least one more character is required; a bare &H
    // drops to the decimal reading and gives 0.
    if (s.size() > 2 && s[0] == '&' && (s[1] == 'H' || s[1] == 'h' || s[1] == 'O' || s[1] == 'o')) {
        const bool hex = s[1] == 'H' || s[1] == 'h';
        int64_t v = 0;
        // Takes at most 16 digits. &H1F gives 1, then 1 * 16 + 15 = 31.
        for (size_t i = 2; i < s.size() && i < 18; ++i) {
            const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
            int d = c >= '0' && c <= '9'          ? c - '0'
                    : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                  : -1;
            // The first character that is no digit of the base ends the number: &O18 gives 1,
            // since 8 is not octal.
            if (d < 0 || (!hex && d > 7)) break;
            v = v * (hex ? 16 : 8) + d;
        }
        return sqlite3_result_int64(ctx, v);
    }
    // The scan finds how long the numeric start of the text is; i ends just behind it, and only
    // that part is converted. "12abc" thus gives 12.
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const size_t digitsFrom = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    }
    // No digit was seen, only a sign, a point or nothing, so the answer is 0.
    if (i == digitsFrom || (i == digitsFrom + 1 && s[digitsFrom] == '.'))
        return sqlite3_result_int(ctx, 0);
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E' || s[i] == 'd' || s[i] == 'D')) {
        size_t k = i + 1;
        if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
        // An exponent counts only with a digit behind it; otherwise i stays before the letter, and
        // "12east" is 12.
        if (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) {
            // D is also accepted as an exponent mark and is rewritten to the e that the decimal
            // scan reads: 1D3 is 1000.
            s[i] = 'e';
            i = k;
            while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        }
    }
    double v = 0;
    ScanDecimal(std::string_view(s).substr(0, i), v);
    ResultNumber(ctx, v);
}

void JetStr(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (IsNull(argv[0])) return sqlite3_result_null(ctx);
    auto n = NumberOf(argv[0]);
    if (!n) return ResultError(ctx, "Type mismatch");
    std::string s = NumberText(*n);
    // The zero before the point is dropped: 0.5 becomes .5 and -0.5 becomes -.5.
    if (s.rfind("0.", 0) == 0)
        s.erase(0, 1);
    else if (s.rfind("-0.", 0) == 0)
        s.erase(1, 1);
    // A number that is not negative gets a blank in the place of the sign, so Str(5) is " 5".
    ResultText(ctx, *n >= 0 ? " " + s : s);
}

// Numbers use the same text as Str but without the leading blank and with the zero before the
// point kept.
void JetCStr(sqlite3_context* ctx, int, sqlite3_value** argv) {
    switch (sqlite3_value_type(argv[0])) {
        case SQLITE_NULL:
            return sqlite3_result_null(ctx);
        case SQLITE_INTEGER:
        case SQLITE_FLOAT:
            return ResultText(ctx, NumberText(sqlite3_value_double(argv[0])));
        default:
            return ResultText(ctx, TextOf(argv[0]));
    }
}

// Null answers 0 here instead of Null. Text is tested with ParseNumber alone, so the words True
// and False get none of the special treatment NumberOf gives them.
void JetIsNumeric(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const int t = sqlite3_value_type(argv[0]);
    bool numeric = t == SQLITE_INTEGER || t == SQLITE_FLOAT ||
                   (t == SQLITE_TEXT && ParseNumber(TextOf(argv[0])).has_value());
    sqlite3_result_int(ctx, numeric ? -1 : 0);
}

// ---- dates ------------------------------------------------------------------------

void JetCDate(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (IsNull(argv[0])) return sqlite3_result_null(ctx);
    auto d = DateOf(argv[0]);
    // Text that reads as no date may still be a serial written as digits; the date readings go
    // first.
    if (!d && sqlite3_value_type(argv[0]) == SQLITE_TEXT) {
        if (auto n = ParseNumber(TextOf(argv[0]))) d = DateTime{*n};
    }
    if (!d) return ResultError(ctx, "Type mismatch");
    ResultDate(ctx, *d);
}

// The member pointer is a template argument, so one body serves year, month, day, hour, minute and
// second.
template <int Parts::*Member>
void JetDatePart(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (IsNull(argv[0])) return sqlite3_result_null(ctx);
    auto d = DateOf(argv[0]);
    if (!d) return ResultError(ctx, "Type mismatch");
    // Must come before PartsOf, which is meant for dates in range only.
    if (!InDateRange(*d)) return ResultError(ctx, "Overflow");
    sqlite3_result_int(ctx, PartsOf(*d).*Member);
}

void JetWeekday(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (IsNull(argv[0])) return sqlite3_result_null(ctx);
    auto d = DateOf(argv[0]);
    if (!d) return ResultError(ctx, "Type mismatch");
    // The zero date, 1899-12-30, was a Saturday (7); Sunday is 1.
    const auto days = static_cast<int64_t>(std::floor(d->Serial));
    // % keeps the sign of the left side, so 7 is added and taken again for days before the zero
    // date. Day 0 gives 7, day 1 gives 1, and day -8, 1899-12-22, gives 6, a Friday.
    sqlite3_result_int64(ctx, ((days + 6) % 7 + 7) % 7 + 1);
}

int WindowYear(int y) {
    // Two-digit years split at 30: 29 is 2029 and 30 is 1930. Years from 100 on stay as they are.
    return y < 30 ? 2000 + y : y < 100 ? 1900 + y : y;
}

// Months past 12 or before 1 carry into the year, days into the month.
std::optional<DateTime> Serial(double y, double m, double d) {
    // These bounds keep the int casts and the sums below in range; anything beyond them would fall
    // outside the engine's dates anyway.
    if (std::fabs(y) > 10000 || std::fabs(m) > 120000 || std::fabs(d) > 4e6) return std::nullopt;
    int year = WindowYear(static_cast<int>(y));
    int month0 = static_cast<int>(m) - 1;
    // Integer division cuts toward zero, so negative months need their own form to round down.
    // Month 0 gives month0 = -1, which takes one year off and becomes December; month 14 adds a
    // year and becomes February.
    year += month0 >= 0 ? month0 / 12 : -((11 - month0) / 12);
    month0 = ((month0 % 12) + 12) % 12;
    // Checked after the months have carried over and before MakeDate. The day shift may still
    // leave the range, which ResultDate catches.
    if (year < 100 || year > 9999) return std::nullopt;
    DateTime first = MakeDate(year, month0 + 1, 1);
    // Days count from the first of the month, so day 0 is the last day of the month before: 2024,
    // 3, 0 gives 2024-02-29.
    return DateTime{first.Serial + std::trunc(d) - 1};
}

void JetDateSerial(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (IsNull(argv[0]) || IsNull(argv[1]) || IsNull(argv[2])) return sqlite3_result_null(ctx);
    auto y = NumberOf(argv[0]), m = NumberOf(argv[1]), d = NumberOf(argv[2]);
    if (!y || !m || !d) return ResultError(ctx, "Type mismatch");
    // Rounds to whole numbers first, halves to even; Serial then only cuts values that are already
    // whole.
    auto r = Serial(RoundHalfEven(*y, 0), RoundHalfEven(*m, 0), RoundHalfEven(*d, 0));
    if (!r) return ResultError(ctx, "Overflow");
    ResultDate(ctx, *r);
}

// m must be 1 to 12, as it indexes the table. The leap rule gives 29 days in February 2000 and 28
// in February 1900.
int DaysInMonth(int y, int m) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return kDays[m - 1] + (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0) ? 1 : 0);
}

void JetDateAdd(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (IsNull(argv[0]) || IsNull(argv[1]) || IsNull(argv[2])) return sqlite3_result_null(ctx);
    const std::string interval = LowerCase(TextOf(argv[0]));
    auto n = NumberOf(argv[1]);
    auto d = DateOf(argv[2]);
    if (!n || !d) return ResultError(ctx, "Type mismatch");
    // The count is cut, not rounded: 1.9 months adds one.
    const double k = std::trunc(*n);
    // The limit on the count keeps the month arithmetic within int even at twelve months a unit.
    if (std::fabs(k) > 4e6 || !InDateRange(*d)) return ResultError(ctx, "Overflow");
    double serial = d->Serial;
    // Years, quarters and months follow the calendar, as they have no fixed length in days. The
    // other intervals are added to the serial.
    if (interval == "yyyy" || interval == "q" || interval == "m") {
        const double months = interval == "yyyy" ? k * 12 : interval == "q" ? k * 3 : k;
        Parts p = PartsOf(*d);
        // Counts months from year 0 with January as 0. 2024-01-31 plus one month gives 24289,
        // which divides into year 2024 and month 2.
        int total = p.Year * 12 + (p.Month - 1) + static_cast<int>(months);
        int y = total / 12, m = total % 12 + 1;
        // Must come before DaysInMonth: a negative total could yield a month below 1, and this
        // test stops it first.
        if (y < 100 || y > 9999) return ResultError(ctx, "Overflow");
        // The day is held to the length of the target month, so January 31 plus one month is
        // February 29 in 2024. The time of day is kept.
        DateTime r = MakeDate(y, m, std::min(p.Day, DaysInMonth(y, m)), p.Hour, p.Minute, p.Second);
        return ResultDate(ctx, r);
    }
    // d, y and w each add single days; whole weeks are ww.
    if (interval == "d" || interval == "y" || interval == "w")
        serial += k;
    else if (interval == "ww")
        serial += 7 * k;
    else if (interval == "h")
        serial += k / 24.0;
    else if (interval == "n")
        serial += k / 1440.0;
    else if (interval == "s")
        serial += k / 86400.0;
    else
        return ResultError(ctx, "Invalid procedure call or argument");
    ResultDate(ctx, DateTime{serial});
}

// The result is second date minus first, and for calendar units it counts boundaries crossed
// rather than elapsed time: from 2023-12-31 to 2024-01-01 is one year.
void JetDateDiff(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (IsNull(argv[0]) || IsNull(argv[1]) || IsNull(argv[2])) return sqlite3_result_null(ctx);
    const std::string interval = LowerCase(TextOf(argv[0]));
    auto a = DateOf(argv[1]), b = DateOf(argv[2]);
    if (!a || !b) return ResultError(ctx, "Type mismatch");
    if (!InDateRange(*a) || !InDateRange(*b)) return ResultError(ctx, "Overflow");
    const Parts pa = PartsOf(*a), pb = PartsOf(*b);
    // Whole-second serials, so that boundaries are counted on the stored times.
    auto secs = [](const Parts& p, DateTime d) {
        // The day number comes from the serial but the time from the formatted parts, so noise in
        // the serial's fraction does not move a time across an hour or minute boundary.
        return std::floor(d.Serial) * 86400.0 + p.Hour * 3600.0 + p.Minute * 60.0 + p.Second;
    };
    const double sa = secs(pa, *a), sb = secs(pb, *b);
    // w counts full spans of seven days, while ww counts the Sundays passed. From Saturday, day 0,
    // to Sunday, day 1, w gives 0 and ww gives 7 / 7 - 6 / 7 = 1 with both quotients rounded down.
    double r;
    if (interval == "yyyy")
        r = pb.Year - pa.Year;
    else if (interval == "q") {
        // Whole quarters: the month's quarter is meant to be truncated.
        const int quarterA = pa.Year * 4 + (pa.Month - 1) / 3;
        // December 2023 is quarter 2023 * 4 + 3 = 8095 and January 2024 is 8096, so the two differ
        // by 1.
        const int quarterB = pb.Year * 4 + (pb.Month - 1) / 3;
        r = quarterB - quarterA;
    } else if (interval == "m")
        r = (pb.Year * 12 + pb.Month) - (pa.Year * 12 + pa.Month);
    else if (interval == "d" || interval == "y")
        r = std::floor(sb / 86400) - std::floor(sa / 86400);
    else if (interval == "w")
        r = std::trunc((std::floor(sb / 86400) - std::floor(sa / 86400)) / 7);
    else if (interval == "ww")
        r = std::floor((std::floor(sb / 86400) + 6) / 7) -
            std::floor((std::floor(sa / 86400) + 6) / 7);
    else if (interval == "h")
        r = std::floor(sb / 3600) - std::floor(sa / 3600);
    else if (interval == "n")
        r = std::floor(sb / 60) - std::floor(sa / 60);
    else if (interval == "s")
        r = sb - sa;
    else
        return ResultError(ctx, "Invalid procedure call or argument");
    ResultNumber(ctx, r);
}

// ---- Format -------------------------------------------------------------------------

const char* const kMonthNames[] = {"Январь", "Февраль", "Март",     "Апрель",  "Май",    "Июнь",
                                   "Июль",   "Август",  "Сентябрь", "Октябрь", "Ноябрь", "Декабрь"};
// Indexed by month minus 1, like the full names.
const char* const kMonthShort[] = {"янв", "фев", "мар", "апр", "май", "июн",
                                   "июл", "авг", "сен", "окт", "ноя", "дек"};
// Starts with Sunday, to match the 0-based weekday that FormatDate computes.
const char* const kDayNames[] = {"воскресенье", "понедельник", "вторник", "среда",
                                 "четверг",     "пятница",     "суббота"};
const char* const kDayShort[] = {"Вс", "Пн", "Вт", "Ср", "Чт", "Пт", "Сб"};

// Pads to two digits; a longer number is not cut.
std::string Two(int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

// Decides whether a format treats a plain number as a date. The first character that settles it
// wins: a 0 or # means a number format, a date letter a date format, so 0.00 is false and dd.mm is
// true.
bool IsDateFormat(std::string_view f) {
    bool quoted = false;
    for (size_t i = 0; i < f.size(); ++i) {
        const char c = f[i];
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == '\\') {
            // An escaped character is literal text and must not settle the question.
            ++i;
            continue;
        }
        if (c == '0' || c == '#') return false;
        const char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (l == 'y' || l == 'm' || l == 'd' || l == 'h' || l == 'n' || l == 's' || l == 'q' ||
            l == 'w')
            return true;
    }
    return false;
}

// d must be in range (see InDateRange). The format is read in runs of one letter, and the length
// of a run selects the form, such as d, dd, ddd or dddd.
std::string FormatDate(DateTime d, std::string_view f) {
    const Parts p = PartsOf(d);
    const auto days = static_cast<int64_t>(std::floor(d.Serial));
    // The same calculation as in JetWeekday, without the final 1, so that it can index the day
    // names.
    const int weekday = static_cast<int>(((days + 6) % 7 + 7) % 7);  // 0 Sunday
    std::string out;
    bool afterHour = false;
    for (size_t i = 0; i < f.size();) {
        const char c = f[i];
        auto run = [&](char ch) {
            size_t n = 0;
            while (i + n < f.size() && std::tolower(static_cast<unsigned char>(f[i + n])) == ch)
                ++n;
            return n;
        };
        const char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (c == '"') {
            // A quote that is not closed takes the rest of the format as literal text.
            size_t e = f.find('"', i + 1);
            if (e == std::string_view::npos) e = f.size();
            out += f.substr(i + 1, e - i - 1);
            i = e + 1;
            continue;
        }
        // A backslash at the very end has nothing to escape and is copied as it stands.
        if (c == '\\' && i + 1 < f.size()) {
            out += f[i + 1];
            i += 2;
            continue;
        }
        // Tested before the single letters, or the M in it would be read as a month.
        if (f.substr(i, 5) == "AM/PM" || f.substr(i, 5) == "am/pm") {
            const bool upper = c == 'A';
            out += p.Hour < 12 ? (upper ? "AM" : "am") : (upper ? "PM" : "pm");
            i += 5;
            continue;
        }
        const size_t n = run(l);
        if (l == 'y') {
            if (n >= 4)
                out += std::to_string(p.Year);
            else if (n >= 2)
                out += Two(p.Year % 100);
            else {
                // A single y is the day of the year: 2024-02-01 lies 31 days after January 1 and
                // gives 32.
                const DateTime jan1 = MakeDate(p.Year, 1, 1);
                out += std::to_string(static_cast<int64_t>(std::floor(d.Serial) - jan1.Serial) + 1);
            }
        } else if (l == 'm') {
            // m right after an hour means minutes.
            if (afterHour && n <= 2)
                out += n == 2 ? Two(p.Minute) : std::to_string(p.Minute);
            else if (n >= 4)
                out += kMonthNames[p.Month - 1];
            else if (n == 3)
                out += kMonthShort[p.Month - 1];
            else
                out += n == 2 ? Two(p.Month) : std::to_string(p.Month);
        } else if (l == 'd') {
            if (n >= 4)
                out += kDayNames[weekday];
            else if (n == 3)
                out += kDayShort[weekday];
            else
                out += n == 2 ? Two(p.Day) : std::to_string(p.Day);
        } else if (l == 'h') {
            int h = p.Hour;
            // The marker may stand anywhere in the format, so the whole of it is searched. Hour 0
            // and hour 12 both show as 12, and 13 as 1.
            if (FindNoCase(f, "AM/PM") != std::string::npos) h = h % 12 == 0 ? 12 : h % 12;
            out += n >= 2 ? Two(h) : std::to_string(h);
        } else if (l == 'n') {
            out += n >= 2 ? Two(p.Minute) : std::to_string(p.Minute);
        } else if (l == 's') {
            out += n >= 2 ? Two(p.Second) : std::to_string(p.Second);
        } else if (l == 'q') {
            out += std::to_string((p.Month - 1) / 3 + 1);
        } else if (l == 'w') {
            out += std::to_string(weekday + 1);
        } else {
            // Other characters are copied and skip the update of afterHour below, so the colon in
            // hh:mm does not stop mm from meaning minutes.
            out += c;
            i += 1;
            continue;
        }
        // h sets the flag, and y, d, m and s clear it. Thus in "hh:mm dd.mm" the first mm is
        // minutes and the second is the month.
        afterHour = l == 'h' || (afterHour && l != 'y' && l != 'd' && l != 's' && l != 'm');
        if (l == 'm' || l == 's') afterHour = false;
        i += n;
    }
    return out;
}

// Expects digits without a sign, as a sign would be counted as a digit. In 1234567 commas fall
// where 6 and 3 digits remain, giving 1,234,567.
std::string Group(const std::string& digits) {
    std::string out;
    const size_t n = digits.size();
    for (size_t i = 0; i < n; ++i) {
        if (i && (n - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// One section of a number format: 0 and # placeholders, '.', ',' for
// thousands, '%', E+00, literals in quotes or after a backslash.
std::string FormatNumberSection(double v, std::string_view f) {
    // The format is read once into counts, flags and literal text, and the number is built from
    // these afterwards. Literals before the first placeholder go to prefix, later ones to suffix,
    // even if they stand between digits.
    std::string prefix, suffix;
    int intZeros = 0, intDigits = 0, fracZeros = 0, fracDigits = 0, expDigits = 0;
    bool point = false, thousands = false, percent = false, exp = false, expPlus = false,
         seenDigit = false;
    std::string* lit = &prefix;
    for (size_t i = 0; i < f.size(); ++i) {
        const char c = f[i];
        if (c == '"') {
            size_t e = f.find('"', i + 1);
            if (e == std::string_view::npos) e = f.size();
            *lit += f.substr(i + 1, e - i - 1);
            i = e;
        } else if (c == '\\' && i + 1 < f.size()) {
            *lit += f[++i];
        } else if ((c == 'E' || c == 'e') && seenDigit && i + 1 < f.size() &&
                   (f[i + 1] == '+' || f[i + 1] == '-')) {
            // Reached only after a placeholder and with a sign behind the letter; any other E is
            // literal text.
            exp = true;
            expPlus = f[i + 1] == '+';
            i += 2;
            while (i < f.size() && (f[i] == '0' || f[i] == '#')) ++expDigits, ++i;
            // The inner loop stopped on the first character after the exponent; stepping back lets
            // the outer loop read it.
            --i;
            lit = &suffix;
        } else if ((c == '0' || c == '#') && !exp) {
            seenDigit = true;
            lit = &suffix;
            if (point) {
                ++fracDigits;
                // Holds the position of the last 0, which is the least number of decimals shown:
                // 0.0# has fracDigits 2 and fracZeros 1.
                if (c == '0') fracZeros = fracDigits;
            } else {
                ++intDigits;
                if (c == '0') ++intZeros;
            }
        } else if (c == '.' && !point && !exp) {
            point = true;
            lit = &suffix;
        } else if (c == ',' && seenDigit && !point) {
            // One comma among the whole-number places turns grouping on for all of them and is not
            // copied. A comma before any digit, or after the point, is literal.
            thousands = true;
        } else {
            // The percent sign scales the value and is also copied as text; in quotes or after a
            // backslash it is just text.
            if (c == '%') percent = true;
            *lit += c;
        }
    }
    // Done after the scan, since the sign usually stands behind the digits: 0.5 with 0% gives 50%.
    if (percent) v *= 100;
    std::string body;
    if (exp) {
        int e = 0;
        double m = std::fabs(v);
        // Zero has no logarithm, so it keeps exponent 0.
        if (m != 0) {
            // The exponent is lowered so that the mantissa fills the whole-number places. 12345
            // with 0.00E+00 gives 1.23E+04, and with 00.0E+00 gives 12.3E+03.
            e = static_cast<int>(std::floor(std::log10(m))) - (std::max(intDigits, 1) - 1);
            m /= std::pow(10.0, e);
        }
        body = PrintDouble(m, std::chars_format::fixed, fracDigits);
        std::string es = std::to_string(std::abs(e));
        while (static_cast<int>(es.size()) < std::max(expDigits, 1)) es.insert(es.begin(), '0');
        // E+ shows the sign of either direction, E- only a minus.
        body += std::string("E") + (e < 0 ? "-" : expPlus ? "+" : "") + es;
    } else {
        // Works on the size alone; FormatNumberValue puts the minus sign in front.
        std::string s = PrintDouble(std::fabs(v) + 0.0, std::chars_format::fixed, fracDigits);
        std::string ip = s.substr(0, s.find('.'));
        std::string fp = s.find('.') == std::string::npos ? "" : s.substr(s.find('.') + 1);
        // Without a 0 before the point, the lone zero is left out: 0.5 with #.00 is .50.
        if (ip == "0" && intZeros == 0) ip.clear();
        while (static_cast<int>(ip.size()) < intZeros) ip.insert(ip.begin(), '0');
        // Drops zeros that only # asked for, down to the decimals required: 1.5 with 0.0# goes
        // from 1.50 to 1.5.
        while (static_cast<int>(fp.size()) > fracZeros && !fp.empty() && fp.back() == '0')
            fp.pop_back();
        body = thousands ? Group(ip) : ip;
        if (point && (!fp.empty() || fracZeros > 0 || fracDigits == 0)) body += "." + fp;
        // The point stays even when all optional decimals are gone, so 5 with 0.## gives "5." with
        // its point.
        if (point && fp.empty() && fracZeros == 0 && fracDigits > 0) body += ".";
    }
    return prefix + body + suffix;
}

// Splits at semicolons outside quotes and escapes. The last part is added without a test, so there
// is at least one section. The parts are views into f, which must outlive them.
std::vector<std::string_view> Sections(std::string_view f) {
    std::vector<std::string_view> out;
    bool quoted = false;
    size_t from = 0;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] == '"')
            quoted = !quoted;
        else if (f[i] == '\\')
            ++i;
        else if (f[i] == ';' && !quoted) {
            out.push_back(f.substr(from, i - from));
            from = i + 1;
        }
    }
    out.push_back(f.substr(from));
    return out;
}

std::string FormatNumberValue(double v, std::string_view f) {
    auto sections = Sections(f);
    // The negative section gets the value without its sign, because it shows negativity in its own
    // way: -5 with 0;(0) gives (5). An empty section falls back to the first.
    if (v < 0 && sections.size() > 1 && !sections[1].empty())
        return FormatNumberSection(-v, sections[1]);
    if (v == 0 && sections.size() > 2 && !sections[2].empty())
        return FormatNumberSection(v, sections[2]);
    std::string s = FormatNumberSection(v, sections[0]);
    // No minus for a value that was rounded away: -0.001 with 0.00 shows as 0.00. Otherwise the
    // sign goes before any literal prefix.
    if (v < 0 && s.find_first_of("123456789") != std::string::npos) s.insert(s.begin(), '-');
    return s;
}

// A name that is not in the table is returned as it is and serves as a custom format.
std::string NamedFormat(std::string_view name) {
    struct Named {
        std::string_view Name;
        std::string_view Format;  // cppcheck-suppress unusedStructMember
    };
    static const Named kNamed[] = {
        {"General Number", ""},       {"Currency", "#,##0.00"},       {"Fixed", "0.00"},
        {"Standard", "#,##0.00"},     {"Percent", "0.00%"},           {"Scientific", "0.00E+00"},
        {"Short Date", "dd.mm.yyyy"}, {"Medium Date", "dd-mmm-yy"},   {"Long Date", "d mmmm yyyy"},
        {"Short Time", "hh:nn"},      {"Medium Time", "hh:nn AM/PM"}, {"Long Time", "hh:nn:ss"},
    };
    const auto* n = std::find_if(std::begin(kNamed), std::end(kNamed),
                                 [&](const Named& k) { return EqualsNoCase(k.Name, name); });
    return std::string(n == std::end(kNamed) ? name : n->Format);
}

// The cases are tried in order: general form, yes/no pairs, dates, numbers. Whatever fits none of
// them returns as its own text.
void JetFormat(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (IsNull(argv[0])) return sqlite3_result_null(ctx);
    const std::string fmt = argc > 1 && !IsNull(argv[1]) ? TextOf(argv[1]) : std::string();
    const int type = sqlite3_value_type(argv[0]);
    // Text that reads as a number counts as one, and a date is tried only if it does not.
    const bool number = type == SQLITE_INTEGER || type == SQLITE_FLOAT ||
                        (type == SQLITE_TEXT && ParseNumber(TextOf(argv[0])).has_value());
    std::optional<DateTime> date;
    if (!number) date = DateOf(argv[0]);
    if (fmt.empty() || EqualsNoCase(fmt, "General Number") || EqualsNoCase(fmt, "General Date")) {
        if (date) {
            const Parts p = PartsOf(*date);
            std::string s = FormatDate(*date, "dd.mm.yyyy");
            // Day zero stands for a bare time, so its date is left out and just the time is shown.
            if (std::floor(date->Serial) == 0) s.clear();
            // Midnight counts as a date without a time.
            if (p.Hour || p.Minute || p.Second)
                s += (s.empty() ? "" : " ") + FormatDate(*date, "hh:nn:ss");
            return ResultText(ctx, s);
        }
        if (number) return ResultText(ctx, NumberText(*NumberOf(argv[0])));
        return ResultText(ctx, TextOf(argv[0]));
    }
    if (EqualsNoCase(fmt, "Yes/No") || EqualsNoCase(fmt, "True/False") ||
        EqualsNoCase(fmt, "On/Off")) {
        auto n = NumberOf(argv[0]);
        if (!n) return ResultText(ctx, TextOf(argv[0]));
        const size_t slash = fmt.find('/');
        // Both words are cut from the caller's format, so its letter case is kept.
        return ResultText(ctx, *n != 0 ? fmt.substr(0, slash) : fmt.substr(slash + 1));
    }
    // Names are resolved before IsDateFormat looks at the text; the letters of "Standard" or
    // "Fixed" would otherwise pass for date letters.
    const std::string f = NamedFormat(fmt);
    if (date || (IsDateFormat(f) && number)) {
        const DateTime d = date ? *date : DateTime{*NumberOf(argv[0])};
        // The same limits as InDateRange; FormatDate must not see a serial outside them, so the
        // value is returned unformatted.
        if (!(d.Serial > -657435.0 && d.Serial < 2958466.0))
            return ResultText(ctx, TextOf(argv[0]));
        return ResultText(ctx, FormatDate(d, f));
    }
    if (number) {
        const double v = *NumberOf(argv[0]);
        // Such values go out with an exponent instead of some three hundred digits.
        if (std::fabs(v) > 1e300) return ResultText(ctx, NumberText(v));
        return ResultText(ctx, FormatNumberValue(v, f));
    }
    ResultText(ctx, TextOf(argv[0]));
}

// The value passes through with its type. For Null the second argument takes its place, or a text
// of length zero if there is none.
void Nz(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (!IsNull(argv[0])) return sqlite3_result_value(ctx, argv[0]);
    if (argc > 1) return sqlite3_result_value(ctx, argv[1]);
    sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
}

void Mid(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (IsNull(argv[0])) return sqlite3_result_null(ctx);
    auto start = NumberOf(argv[1]);
    if (!start || *start < 1) return ResultError(ctx, "Invalid procedure call or argument");
    const auto cps = Decode(TextOf(argv[0]));
    // Without a length, the whole text's size is asked for and Encode stops at the end.
    size_t count = cps.size();
    if (argc > 2) {
        auto n = NumberOf(argv[2]);
        if (!n || *n < 0) return ResultError(ctx, "Invalid procedure call or argument");
        count = static_cast<size_t>(std::min(*n, static_cast<double>(cps.size())));
    }
    // Capped in floating point before the cast, so a huge start lands just past the end and gives
    // empty text. Fractions are cut here, where InStr rounds. Mid("abcdef", 2, 3) takes 3
    // characters from index 1: bcd.
    const size_t from =
        static_cast<size_t>(std::min(*start, static_cast<double>(cps.size()) + 1)) - 1;
    ResultText(ctx, Encode(cps, from, count));
}

// ---- aggregates -------------------------------------------------------------------------

struct Kept {
    // A copy owned by the aggregate. SQLite hands out the structure filled with zeros and runs no
    // constructor, so it must stay a plain type whose zero state means nothing kept.
    sqlite3_value* Value;
    // Tells "no record yet" from "the first record's value", which may itself be Null and is kept
    // like any other.
    bool Seen;
};

template <bool KeepLast>
void KeepStep(sqlite3_context* ctx, int, sqlite3_value** argv) {
    auto* k = static_cast<Kept*>(sqlite3_aggregate_context(ctx, sizeof(Kept)));
    if (!k) return sqlite3_result_error_nomem(ctx);
    // The first value stays once it is set; the KeepLast version replaces it on each record. Which
    // record is first or last depends on the order in which SQLite delivers them.
    if (k->Seen && !KeepLast) return;
    // The argument is valid only during this call, so it has to be duplicated.
    sqlite3_value* copy = sqlite3_value_dup(argv[0]);
    if (!copy) return sqlite3_result_error_nomem(ctx);
    // The old copy goes only after the new one exists. Freeing null on the first record does
    // nothing.
    sqlite3_value_free(k->Value);
    k->Value = copy;
    k->Seen = true;
}

void KeepFinal(sqlite3_context* ctx) {
    // Size 0 asks for the existing state without making one, so a group without records gives null
    // here and a Null result.
    auto* k = static_cast<Kept*>(sqlite3_aggregate_context(ctx, 0));
    if (!k || !k->Value) return sqlite3_result_null(ctx);
    // SQLite copies the value into the result, so the kept copy can be freed on the next line but
    // not before.
    sqlite3_result_value(ctx, k->Value);
    sqlite3_value_free(k->Value);
    k->Value = nullptr;
}

struct Moments {
    // N counts the numbers used, Mean is their running mean and M2 the sum of squared distances
    // from it. All start at 0 from SQLite's zeroed memory.
    int64_t N;
    double Mean, M2;
};

void MomentStep(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // Null and values that are no number are skipped before the state is touched, so they do not
    // count in N.
    if (IsNull(argv[0])) return;
    auto n = NumberOf(argv[0]);
    if (!n) return;
    auto* m = static_cast<Moments*>(sqlite3_aggregate_context(ctx, sizeof(Moments)));
    if (!m) return sqlite3_result_error_nomem(ctx);
    ++m->N;
    // The distance is taken from the old mean and multiplied below by the distance from the new
    // one, so the order of these lines matters. For 2 and 4 the mean goes 2, 3 and M2 goes 0, 2.
    const double delta = *n - m->Mean;
    m->Mean += delta / static_cast<double>(m->N);
    m->M2 += delta * (*n - m->Mean);
}

template <bool Sample, bool Root>
void MomentFinal(sqlite3_context* ctx) {
    auto* m = static_cast<Moments*>(sqlite3_aggregate_context(ctx, 0));
    // A sample needs two values because it divides by N - 1; with fewer the result is Null.
    const int64_t minimum = Sample ? 2 : 1;
    if (!m || m->N < minimum) return sqlite3_result_null(ctx);
    // For 2 and 4, M2 is 2: the sample variance is 2 / 1 = 2 and the population variance 2 / 2 =
    // 1.
    const double var = m->M2 / static_cast<double>(Sample ? m->N - 1 : m->N);
    sqlite3_result_double(ctx, Root ? std::sqrt(var) : var);
}

using Scalar = void (*)(sqlite3_context*, int, sqlite3_value**);

struct ScalarDef {
    const char* Name;
    // Part of a function's identity in SQLite: one name can be registered with several counts, as
    // JetInStr is with 2 and 3.
    int Args;
    Scalar Fn;
    const char* Alias;  // the Jet name, where SQLite has no function of that name
};

// SQLite passes lengths in bytes and texts without a guaranteed terminating zero, so the sizes
// must go along to the comparison.
int TextCollation(void*, int aSize, const void* a, int bSize, const void* b) {
    return CompareNoCase(static_cast<const unsigned char*>(a), static_cast<size_t>(aSize),
                         static_cast<const unsigned char*>(b), static_cast<size_t>(bSize));
}

}  // namespace

// Adds the collation and functions to one connection and returns an SQLite result code. After the
// first failure the remaining registrations are skipped and that code is returned; what was
// already added stays.
int RegisterFunctions(sqlite3* db) {
    if (!db) return SQLITE_MISUSE;
    int rc = sqlite3_create_collation_v2(db, kTextCollation, SQLITE_UTF8, nullptr, TextCollation,
                                         nullptr);
    static const ScalarDef kScalars[] = {
        {"JetLike", 2, JetLike, nullptr},
        {"JetRight", 2, JetRight, nullptr},
        {"JetUCase", 1, JetUCase, "UCase"},
        {"JetLCase", 1, JetLCase, "LCase"},
        {"JetSpace", 1, JetSpace, "Space"},
        {"JetInStr", 2, JetInStr, "InStr"},
        {"JetInStr", 3, JetInStr, "InStr"},
        {"JetInt", 1, NumberFunction<IntOf>, "Int"},
        {"JetFix", 1, NumberFunction<FixOf>, "Fix"},
        {"JetSgn", 1, NumberFunction<SgnOf>, "Sgn"},
        {"JetSqr", 1, JetSqr, "Sqr"},
        {"JetPower", 2, JetPower, nullptr},
        {"JetRound", 1, JetRound, nullptr},
        {"JetRound", 2, JetRound, nullptr},
        {"JetVal", 1, JetVal, "Val"},
        {"JetStr", 1, JetStr, "Str"},
        {"JetCStr", 1, JetCStr, "CStr"},
        {"JetCInt", 1, JetWhole<-32768, 32767>, "CInt"},
        {"JetCLng", 1, JetWhole<-2147483648LL, 2147483647LL>, "CLng"},
        {"JetCDbl", 1, JetCDbl, "CDbl"},
        {"JetCCur", 1, NumberFunction<CCurOf>, "CCur"},
        {"JetCBool", 1, NumberFunction<CBoolOf>, "CBool"},
        {"JetCDate", 1, JetCDate, "CDate"},
        {"JetIsNumeric", 1, JetIsNumeric, "IsNumeric"},
        {"JetYear", 1, JetDatePart<&Parts::Year>, "Year"},
        {"JetMonth", 1, JetDatePart<&Parts::Month>, "Month"},
        {"JetDay", 1, JetDatePart<&Parts::Day>, "Day"},
        {"JetHour", 1, JetDatePart<&Parts::Hour>, "Hour"},
        {"JetMinute", 1, JetDatePart<&Parts::Minute>, "Minute"},
        {"JetSecond", 1, JetDatePart<&Parts::Second>, "Second"},
        {"JetWeekday", 1, JetWeekday, "Weekday"},
        {"JetDateSerial", 3, JetDateSerial, "DateSerial"},
        {"JetDateAdd", 3, JetDateAdd, "DateAdd"},
        {"JetDateDiff", 3, JetDateDiff, "DateDiff"},
        {"JetFormat", 1, JetFormat, nullptr},
        {"JetFormat", 2, JetFormat, nullptr},
        {"Nz", 1, Nz, nullptr},
        {"Nz", 2, Nz, nullptr},
        {"Mid", 2, Mid, nullptr},
        {"Mid", 3, Mid, nullptr},
    };
    // The results depend on the arguments alone, which is what SQLITE_DETERMINISTIC promises. A
    // function that read a clock or kept state between calls must not be given this flag.
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    for (const auto& f : kScalars) {
        if (rc == SQLITE_OK)
            rc =
                sqlite3_create_function(db, f.Name, f.Args, flags, nullptr, f.Fn, nullptr, nullptr);
        // The alias gets the same function and argument count, so both names behave alike.
        if (rc == SQLITE_OK && f.Alias)
            rc = sqlite3_create_function(db, f.Alias, f.Args, flags, nullptr, f.Fn, nullptr,
                                         nullptr);
    }
    using Step = void (*)(sqlite3_context*, int, sqlite3_value**);
    using Final = void (*)(sqlite3_context*);
    // First and last share KeepFinal, and the four statistics share MomentStep; they differ only
    // in template arguments.
    const struct {
        const char* Name;
        Step StepFn;
        Final FinalFn;
    } kAggregates[] = {
        {"JetFirst", KeepStep<false>, KeepFinal},
        {"JetLast", KeepStep<true>, KeepFinal},
        {"JetStDev", MomentStep, MomentFinal<true, true>},
        {"JetStDevP", MomentStep, MomentFinal<false, true>},
        {"JetVar", MomentStep, MomentFinal<true, false>},
        {"JetVarP", MomentStep, MomentFinal<false, false>},
    };
    for (const auto& a : kAggregates) {
        // A null scalar function together with a step and a final function is what makes SQLite
        // treat the entry as an aggregate.
        if (rc == SQLITE_OK)
            rc = sqlite3_create_function(db, a.Name, 1, SQLITE_UTF8, nullptr, nullptr, a.StepFn,
                                         a.FinalFn);
    }
    return rc;
}

}  // namespace su::db::jet
