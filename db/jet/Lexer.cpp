/*
 * Splits Jet expressions or SQL text into tokens and rewrites literals on the way, so that dates
 * arrive in one ISO form and quoted text without its quotes. Tokenize makes one pass with a shared
 * index; a branch that does not match falls through to the next, so their order matters.
 * ParseJetDate and RealLiteral supply the text of date and real tokens. A complete scan ends with
 * Tok::End, while the first error adds a single Tok::Bad and stops. LexMode::Sql enables comments,
 * blobs, parameters and 0x numbers, and disables &H and &O literals.
 */
#include "db/jet/Lexer.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <limits>

namespace su::db::jet::detail {
namespace {

// Bytes from 0x80 up count as letters, which keeps multi-byte UTF-8 names in one word.
bool IsWordStart(unsigned char c) {
    return std::isalpha(c) || c == '_' || c >= 0x80;
}
bool IsWordChar(unsigned char c) {
    return IsWordStart(c) || std::isdigit(c);
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool LeapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The year must lie in 100 to 9999. The month is tested before it indexes kDays, and February
// gains a day in leap years: 2000-02-29 passes, 1900-02-29 does not.
bool ValidDay(int y, int m, int d) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 100 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    return d <= kDays[m - 1] + (m == 2 && LeapYear(y) ? 1 : 0);
}

// Reads an unsigned decimal of at most maxDigits digits; -1 when there is none.
int ReadNumber(std::string_view s, size_t& i, size_t maxDigits, size_t* digits = nullptr) {
    // Digits beyond maxDigits stay unread, so the caller fails on them when it expects a separator
    // or the end. The callers ask for at most four digits, which keeps value far from overflowing.
    size_t start = i;
    int value = 0;
    while (i < s.size() && IsDigit(s[i]) && i - start < maxDigits)
        value = value * 10 + (s[i++] - '0');
    if (digits) *digits = i - start;
    return i == start ? -1 : value;
}

void SkipBlanks(std::string_view s, size_t& i) {
    while (i < s.size() && s[i] == ' ') ++i;
}

// Reads h:mm with optional seconds and an optional AM or PM, moving i past what it accepts. On
// false, i and the outputs may be partly updated, so the caller must discard them. Text after the
// time is left for the caller to refuse.
bool ParseTimePart(std::string_view s, size_t& i, int& h, int& mi, int& sec) {
    h = ReadNumber(s, i, 2);
    if (h < 0 || i >= s.size() || s[i] != ':') return false;
    ++i;
    mi = ReadNumber(s, i, 2);
    if (mi < 0) return false;
    sec = 0;
    if (i < s.size() && s[i] == ':') {
        ++i;
        sec = ReadNumber(s, i, 2);
        if (sec < 0) return false;
    }
    SkipBlanks(s, i);
    if (i < s.size()) {
        char a = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
        if ((a == 'A' || a == 'P') && i + 1 < s.size() &&
            std::toupper(static_cast<unsigned char>(s[i + 1])) == 'M') {
            // With a marker the hour must be 1 to 12: 12 AM becomes 0, 12 PM stays 12 and 3 PM
            // becomes 15. Without one, the range test at the end allows 0 to 23.
            if (h < 1 || h > 12) return false;
            if (a == 'A' && h == 12) h = 0;
            if (a == 'P' && h != 12) h += 12;
            i += 2;
        }
    }
    return h < 24 && mi < 60 && sec < 60;
}

}  // namespace

// Returns "YYYY-MM-DD hh:mm:ss", or an empty string when the text is no valid date or time. The
// whole text must be used up, apart from blanks at either end.
std::string ParseJetDate(std::string_view text) {
    size_t i = 0;
    SkipBlanks(text, i);
    // A time alone keeps this date, the zero day of Jet dates: "3:05 PM" gives "1899-12-30
    // 15:05:00".
    int y = 1899, m = 12, d = 30, h = 0, mi = 0, sec = 0;
    size_t save = i;
    size_t firstDigits = 0;
    int a = ReadNumber(text, i, 4, &firstDigits);
    if (a < 0) return {};
    if (i < text.size() && text[i] == ':') {
        // The first number was read as if it began a date; go back so that ParseTimePart reads it
        // as the hour.
        i = save;  // a time alone
        if (!ParseTimePart(text, i, h, mi, sec)) return {};
    } else {
        if (i >= text.size() || (text[i] != '-' && text[i] != '/' && text[i] != '.')) return {};
        // Both separators must be the same character, so "1/2-2003" is refused.
        const char sep = text[i++];
        int b = ReadNumber(text, i, 2);
        if (b < 0 || i >= text.size() || text[i] != sep) return {};
        ++i;
        size_t lastDigits = 0;
        int c = ReadNumber(text, i, 4, &lastDigits);
        if (c < 0) return {};
        // Four leading digits mean year, month, day. Otherwise the year comes last and the month
        // is tried first.
        if (firstDigits == 4) {
            y = a, m = b, d = c;
        } else {
            // Two-digit years split at 30: 29 becomes 2029 and 30 becomes 1930. Years of one or
            // three digits are refused.
            if (lastDigits == 2)
                c += c < 30 ? 2000 : 1900;
            else if (lastDigits != 4)
                return {};
            y = c, m = a, d = b;
            // Jet reads the day first when the month-first reading cannot be a date.
            if (!ValidDay(y, m, d) && ValidDay(y, b, a)) m = b, d = a;
        }
        if (!ValidDay(y, m, d)) return {};
        if (i < text.size() && (text[i] == ' ' || text[i] == 'T')) {
            ++i;
            SkipBlanks(text, i);
            // Nothing but blanks after the date is accepted, and the time stays 00:00:00.
            if (i < text.size() && !ParseTimePart(text, i, h, mi, sec)) return {};
        }
    }
    SkipBlanks(text, i);
    if (i != text.size()) return {};
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, h, mi, sec);
    return buf;
}

// Writes a double as SQL text that reads back as the same value. NaN has no literal and becomes
// NULL; 9e999 is too large for a double, so SQLite reads it as infinity.
std::string RealLiteral(double value) {
    if (value != value) return "NULL";
    if (value == std::numeric_limits<double>::infinity()) return "9e999";
    if (value == -std::numeric_limits<double>::infinity()) return "-9e999";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    std::string s(buf, ec == std::errc() ? end : buf);
    // A whole value such as 5 would print as "5" and be read as an integer; the added ".0" keeps
    // it real.
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
}

std::vector<Token> Tokenize(std::string_view src, LexMode mode) {
    std::vector<Token> out;
    const bool sql = mode == LexMode::Sql;
    size_t i = 0;
    // Raw is cut from start up to i, so i must already stand past the token when push is called.
    auto push = [&](Tok kind, std::string value, size_t start) {
        Token t;
        t.Kind = kind;
        t.Value = std::move(value);
        t.Raw = src.substr(start, i - start);
        t.Offset = start;
        out.push_back(std::move(t));
    };
    // The message travels in Value, and Raw covers the rest of the source from start. Callers
    // return straight after it, so no End token follows a Bad one.
    auto bad = [&](const char* what, size_t start) {
        i = src.size();
        push(Tok::Bad, what, start);
    };
    while (i < src.size()) {
        // Held as unsigned because the ctype functions must not be given negative values, which
        // bytes from 0x80 up could otherwise be.
        const unsigned char c = static_cast<unsigned char>(src[i]);
        const size_t start = i;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
            ++i;
            continue;
        }
        if (c == 0) return bad("Syntax error (missing operator)", start), out;
        // Comments must be caught before the operators, or "--" would come out as two minus signs,
        // as it does outside Sql mode.
        if (sql && c == '-' && i + 1 < src.size() && src[i + 1] == '-') {
            while (i < src.size() && src[i] != '\n') ++i;
            continue;
        }
        if (sql && c == '/' && i + 1 < src.size() && src[i + 1] == '*') {
            size_t e = src.find("*/", i + 2);
            // A block comment that is never closed runs to the end of the source and is no error.
            i = e == std::string_view::npos ? src.size() : e + 2;
            continue;
        }
        if (c == '\'' || c == '"') {
            std::string value;
            ++i;
            bool closed = false;
            while (i < src.size()) {
                if (src[i] == static_cast<char>(c)) {
                    // A doubled quote stands for one: 'it''s' gives it's. The other kind of quote
                    // needs no doubling inside.
                    if (i + 1 < src.size() && src[i + 1] == static_cast<char>(c)) {
                        value += static_cast<char>(c);
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                if (src[i] == 0) break;
                value += src[i++];
            }
            if (!closed) return bad("Syntax error in string", start), out;
            // The token kind records which quote was used, since Value no longer shows it.
            push(c == '\'' ? Tok::String : Tok::DQuote, std::move(value), start);
            continue;
        }
        if (c == '[' || c == '`') {
            // Inside brackets a doubled "]" stands for one: names the files
            // hold may have "]" or "[", and "]]" after a name was never valid.
            const char close = c == '[' ? ']' : '`';
            std::string name;
            size_t e = i + 1;
            for (; e < src.size(); ++e) {
                if (src[e] == close) {
                    if (close != ']' || e + 1 >= src.size() || src[e + 1] != ']') break;
                    ++e;
                }
                name += src[e];
            }
            if (e >= src.size()) return bad("Missing ), ], or Item", start), out;
            i = e + 1;
            // An empty name or one holding a NUL is refused, and a backquoted name may not contain
            // "[".
            if (name.empty() || name.find('\0') != std::string::npos ||
                (close == '`' && name.find('[') != std::string::npos))
                return bad("Invalid bracketing of name", start), out;
            push(Tok::Bracket, std::move(name), start);
            continue;
        }
        if (c == '#') {
            size_t e = src.find('#', i + 1);
            if (e == std::string_view::npos) return bad("Syntax error in date", start), out;
            std::string iso = ParseJetDate(src.substr(i + 1, e - i - 1));
            i = e + 1;
            if (iso.empty()) return bad("Syntax error in date", start), out;
            push(Tok::Date, std::move(iso), start);
            continue;
        }
        if (!sql && c == '&' && i + 2 < src.size() &&
            (src[i + 1] == 'H' || src[i + 1] == 'h' || src[i + 1] == 'O' || src[i + 1] == 'o')) {
            const bool hex = src[i + 1] == 'H' || src[i + 1] == 'h';
            size_t j = i + 2;
            uint64_t v = 0;
            size_t digits = 0;
            while (j < src.size()) {
                const char d = src[j];
                int dv = -1;
                if (IsDigit(d) && (hex || d < '8'))
                    dv = d - '0';
                else if (hex && std::isxdigit(static_cast<unsigned char>(d)))
                    dv = std::toupper(static_cast<unsigned char>(d)) - 'A' + 10;
                if (dv < 0) break;
                v = v * (hex ? 16 : 8) + static_cast<uint64_t>(dv);
                ++j;
                // Stops one digit past the longest 32-bit form, so v holds at most 36 bits and
                // cannot overflow before the range test below.
                if (++digits > (hex ? 8u : 11u)) break;
            }
            // With no digits, or with a word character right after them, this is no number and "&"
            // falls through to the operators. In "&Hello" the "e" passes as a hex digit but the
            // "l" after it does not, so the result is "&" and the word Hello.
            if (digits > 0 && !(j < src.size() && IsWordChar(static_cast<unsigned char>(src[j])))) {
                // The digit count matters as well as the value: &HFFFF has four digits and gives
                // -1, while &H0FFFF has five and gives 65535.
                if (v > 0xFFFFFFFFu) return bad("Overflow", start), out;
                // Short literals are 16-bit integers, longer ones 32-bit, both signed.
                const int64_t value = (v <= 0xFFFF && digits <= (hex ? 4u : 6u))
                                          ? static_cast<int16_t>(v)
                                          : static_cast<int32_t>(static_cast<uint32_t>(v));
                i = j;
                push(Tok::Number, std::to_string(value), start);
                continue;
            }
        }
        if (IsDigit(static_cast<char>(c)) ||
            (c == '.' && i + 1 < src.size() && IsDigit(src[i + 1]))) {
            if (sql && c == '0' && i + 1 < src.size() && (src[i + 1] == 'x' || src[i + 1] == 'X')) {
                size_t j = i + 2;
                while (j < src.size() && std::isxdigit(static_cast<unsigned char>(src[j]))) ++j;
                // At most 16 hex digits, the width of a 64-bit integer. The token keeps the source
                // spelling and is not converted to decimal.
                if (j == i + 2 || j - i - 2 > 16)
                    return bad("Syntax error (missing operator)", start), out;
                i = j;
                push(Tok::Number, std::string(src.substr(start, i - start)), start);
                continue;
            }
            size_t j = i;
            bool real = false;
            while (j < src.size() && IsDigit(src[j])) ++j;
            if (j < src.size() && src[j] == '.') {
                real = true;
                ++j;
                while (j < src.size() && IsDigit(src[j])) ++j;
            }
            if (j < src.size() && (src[j] == 'e' || src[j] == 'E')) {
                size_t k = j + 1;
                if (k < src.size() && (src[k] == '+' || src[k] == '-')) ++k;
                // The exponent is taken only when a digit follows it. In "1e" the "e" is left
                // over, and the check below refuses it as a letter touching a number.
                if (k < src.size() && IsDigit(src[k])) {
                    real = true;
                    j = k;
                    while (j < src.size() && IsDigit(src[j])) ++j;
                }
            }
            if (j < src.size() && (IsWordChar(static_cast<unsigned char>(src[j])) || src[j] == '.'))
                return bad("Syntax error (missing operator)", start), out;
            std::string_view digits = src.substr(i, j - i);
            i = j;
            if (!real) {
                // Whole numbers are rewritten in plain decimal, so 007 becomes 7. One too large
                // for 64 bits fails here and is read again below as a real.
                int64_t v = 0;
                auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
                if (r.ec == std::errc() && r.ptr == digits.data() + digits.size()) {
                    push(Tok::Number, std::to_string(v), start);
                    continue;
                }
            }
            double d = 0;
            std::string text(digits);
            if (text[0] == '.') text.insert(text.begin(), '0');
            auto r = std::from_chars(text.data(), text.data() + text.size(), d);
            if (r.ec != std::errc() && r.ec != std::errc::result_out_of_range)
                return bad("Syntax error (missing operator)", start), out;
            if (r.ec == std::errc::result_out_of_range) {
                // Too large overflows to infinity, too small underflows to zero.
                const size_t e = text.find_first_of("eE");
                d = (e != std::string::npos && text[e + 1] == '-')
                        ? 0.0
                        : std::numeric_limits<double>::infinity();
            }
            push(Tok::Number, RealLiteral(d), start);
            continue;
        }
        if (IsWordStart(c)) {
            // Has to come before the word scan, which would take the x as a name. Value holds only
            // the hex digits, and their count must be even because two of them make a byte.
            if (sql && (c == 'x' || c == 'X') && i + 1 < src.size() && src[i + 1] == '\'') {
                size_t e = src.find('\'', i + 2);
                if (e == std::string_view::npos) return bad("Syntax error in string", start), out;
                std::string_view hex = src.substr(i + 2, e - i - 2);
                for (char h : hex)
                    if (!std::isxdigit(static_cast<unsigned char>(h)))
                        return bad("Syntax error (missing operator)", start), out;
                if (hex.size() % 2) return bad("Syntax error (missing operator)", start), out;
                i = e + 1;
                push(Tok::Blob, std::string(hex), start);
                continue;
            }
            while (i < src.size() && IsWordChar(static_cast<unsigned char>(src[i]))) ++i;
            push(Tok::Word, std::string(src.substr(start, i - start)), start);
            continue;
        }
        if (sql && (c == '?' || c == ':' || c == '@' || c == '$')) {
            size_t j = i + 1;
            while (j < src.size() && IsWordChar(static_cast<unsigned char>(src[j]))) ++j;
            // A lone "?" is a parameter, but ":", "@" and "$" need a name after them. Without one
            // they match no operator either and end in the error at the bottom of the loop.
            if (c == '?' || j > i + 1) {
                i = j;
                push(Tok::Param, std::string(src.substr(start, i - start)), start);
                continue;
            }
        }
        // The first match wins, so "->>" must stand before "->", and the whole table is tried
        // before the single characters; otherwise "<=" would split into "<" and "=".
        static const char* const kOps[] = {
            "->>", "<=", ">=", "<>", "!=", "==", "||", "->", "<<", ">>"};
        bool matched = false;
        for (const char* op : kOps) {
            std::string_view o(op);
            if (src.substr(i, o.size()) == o) {
                i += o.size();
                push(Tok::Op, std::string(o), start);
                matched = true;
                break;
            }
        }
        if (matched) continue;
        static const std::string_view kSingle = "+-*/\\^&=<>(),.;!%|~";
        if (kSingle.find(static_cast<char>(c)) != std::string_view::npos) {
            ++i;
            push(Tok::Op, std::string(1, static_cast<char>(c)), start);
            continue;
        }
        return bad("Syntax error (missing operator)", start), out;
    }
    // Its empty Value and Raw mark the end, so a reader of the list can stop on the kind instead
    // of checking the size.
    push(Tok::End, {}, src.size());
    return out;
}

}  // namespace su::db::jet::detail
