/*
 * Converts loosely typed values between booleans, integers, currency, doubles, dates, text and
 * bytes, and holds the parsing and printing those conversions rest on. Text becomes a number
 * through ParseNumber and ScanDecimal, or a date through ParseDate, which checks the calendar
 * before MakeDate builds the serial. The way back runs through FormatNumber and FormatIsoDate. The
 * parsers report unreadable text by an empty optional, and the Variant conversions turn that into
 * a type mismatch error. Dates are doubles: the whole part counts days from 1899-12-30, the
 * fraction is the time of day. No state is kept between calls.
 */
#include "util/Variant.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/Errors.h"
#include "util/Text.h"

namespace su {
namespace {

// Days from the civil date (proleptic Gregorian) to 1970-01-01.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so January and February belong to the year before and a leap
    // day falls at its end.
    y -= m <= 2;
    // Division truncates toward zero, so the 399 makes negative years round down to the right
    // 400-year era.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year: (153 * n + 2) / 5 gives the days before month n, with March as
    // 0. January is n = 10, which gives 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days, and 719468 moves the origin to 1970-01-01. For 2000-03-01 the era is
    // 5 and doe is 0: 730485 - 719468 = 11017.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, through the same eras and March-based years. For z = 0 it finds
// yoe 369, doy 306 and mp 10, which is 1970-01-01.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The divisions take out the leap days counted so far, so that 365 divides evenly into years,
    // the last day of a leap year included.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February were counted with the year before, so they get their calendar year back
    // here.
    y = static_cast<int>(yy + (m <= 2));
}

// MakeDate subtracts this and FormatIsoDate adds it; both must use the same value or dates shift
// between writing and reading.
constexpr int64_t kZeroDateDays = -25569;  // 1899-12-30 relative to 1970-01-01

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Keeps years to 100 through 9999, the range FormatIsoDate can write, and knows the Gregorian leap
// rule: 1900-02-29 is refused, 2000-02-29 accepted.
bool ValidDate(int y, int m, int d) {
    if (y < 100 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int max = kDays[m - 1];
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) max = 29;
    return d <= max;
}

// Reads "hh:mm[:ss[.fff]]" from p; returns false on anything else.
bool ParseTime(const char* p, int& h, int& mi, double& s) {
    h = mi = 0;
    s = 0;
    // No time at all counts as midnight, which lets ParseDate pass whatever follows the date, even
    // nothing.
    if (*p == 0) return true;
    int n = 0;
    if (std::sscanf(p, "%2d:%2d%n", &h, &mi, &n) != 2) return false;
    p += n;
    if (*p == ':') {
        const size_t used = ScanDecimal(p + 1, s);
        // ScanDecimal accepts a sign, which has no place in seconds, so "10:20:-5" is refused
        // here.
        if (used == 0 || p[1] == '-' || p[1] == '+') return false;
        p += 1 + used;
    }
    if (*p == 'Z') ++p;
    // The text must end here, so trailing characters make the whole time unreadable.
    return *p == 0 && h >= 0 && h < 24 && mi >= 0 && mi < 60 && s >= 0 && s < 60;
}

}  // namespace

// Currency is held as a whole number of ten-thousandths: 2.5 becomes 25000.
Currency Currency::FromDouble(double d) {
    return Currency{static_cast<int64_t>(std::nearbyint(d * 10000.0))};
}

// Does not check its parts; ParseDate calls ValidDate first.
DateTime MakeDate(int year, int month, int day, int hour, int minute, double second) {
    const int64_t days =
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
        kZeroDateDays;
    // The time is added to the size of the serial, whatever its sign: 06:00 on 1899-12-29 has days
    // = -1 and frac = 0.25, so it becomes -1.25, not -0.75.
    const double frac = (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
    // The platform's serial for dates before the zero date keeps the time positive.
    return DateTime{days >= 0 ? static_cast<double>(days) + frac
                              : static_cast<double>(days) - frac};
}

std::string FormatIsoDate(DateTime d) {
    // Past the years 100 to 9999 no date exists to write (and the day count
    // would overflow its integer).
    if (!(d.Serial > -657435.0 && d.Serial < 2958466.0)) Raise(6, "Overflow");
    double whole = std::trunc(d.Serial);
    // The absolute fraction is the time on both sides of the zero date: -1.25 gives day -1 and
    // 0.25, which is 06:00.
    double frac = std::fabs(d.Serial - whole);
    int64_t secs = static_cast<int64_t>(std::llround(frac * 86400.0));
    int64_t days = static_cast<int64_t>(whole);
    if (secs >= 86400) {
        // Rounded into the next day; the last day has none after it, so its
        // last second stays.
        if (days >= 2958465) {
            // Gives 9999-12-31 23:59:59 rather than a five-digit year.
            secs = 86399;
        } else {
            secs -= 86400;
            days += d.Serial >= 0 ? 1 : -1;
        }
    }
    int y, m, dd;
    CivilFromDays(days + kZeroDateDays, y, m, dd);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, m, dd,
                  static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                  static_cast<int>(secs % 60));
    return buf;
}

namespace {

bool IsDigitChar(char c) {
    return c >= '0' && c <= '9';
}

// Up to `most` digits at i; their count (0 when none) and value.
size_t ReadDigits(const std::string& t, size_t& i, size_t most, int& value) {
    // The loop takes one digit more than `most`, so a count of most + 1 tells the caller that the
    // run is too long. With most = 4, "36892" returns 5 and ParseDate refuses it.
    size_t n = 0;
    value = 0;
    while (i < t.size() && IsDigitChar(t[i]) && n < most + 1) {
        value = value * 10 + (t[i++] - '0');
        ++n;
    }
    return n;
}

// Month names as dates are written under Russian and English settings: full
// (nominative or genitive) or cut to at least three letters ("янв", "Sept").
int MonthOfName(const std::string& word) {
    static const char* const kNames[12][3] = {{"январь", "января", "january"},
                                              {"февраль", "февраля", "february"},
                                              {"март", "марта", "march"},
                                              {"апрель", "апреля", "april"},
                                              {"май", "мая", "may"},
                                              {"июнь", "июня", "june"},
                                              {"июль", "июля", "july"},
                                              {"август", "августа", "august"},
                                              {"сентябрь", "сентября", "september"},
                                              {"октябрь", "октября", "october"},
                                              {"ноябрь", "ноября", "november"},
                                              {"декабрь", "декабря", "december"}};
    const std::string w = LowerCase(word);
    // Counted in letters, not bytes, since a Cyrillic letter takes two bytes in UTF-8. Three
    // letters are enough to tell the names apart, such as "июн" from "июл".
    if (Utf8Length(w) < 3) return 0;
    for (int m = 0; m < 12; ++m)
        for (const char* name : kNames[m]) {
            const std::string_view full(name);
            // The word may be the beginning of a name, never longer than it: "sept" gives 9,
            // "septem1" gives 0.
            if (full == w || (full.substr(0, w.size()) == w)) return m + 1;
        }
    return 0;
}

// Two-digit years as the run time reads them: 00-29 are 2000-2029, 30-99 1930-1999.
int FullYear(int year, size_t digits) {
    // Goes by the digits written, not the value: "0029" stays 29, which ValidDate then refuses,
    // while "29" becomes 2029.
    if (digits > 2) return year;
    return year < 30 ? 2000 + year : 1900 + year;
}

}  // namespace

// "Recognised as a date": yyyy-mm-dd and yyyy/mm/dd (the engine's own form,
// also with "T"), d.m.y, d/m/y and d-m-y with a two- or four-digit year, a
// day, a month name and a year ("31 января 2001", "31 Jan 2001"), each with an
// optional time (hh:nn or hh:nn:ss); a time alone is on the zero date.
std::optional<DateTime> ParseDate(const std::string& input) {
    const std::string t = Trim(input);
    int h = 0, mi = 0;
    double sec = 0;
    if (t.find(':') != std::string::npos && t.find_first_of(".-/ ") == std::string::npos &&
        ParseTime(t.c_str(), h, mi, sec))
        return MakeDate(1899, 12, 30, h, mi, sec);
    size_t i = 0;
    int a = 0, b = 0, c = 0;
    const size_t aDigits = ReadDigits(t, i, 4, a);
    // A bare number is no date, so Variant::AsDate can go on to read it as a serial.
    if (aDigits == 0 || aDigits > 4 || i >= t.size()) return std::nullopt;
    int y = 0, m = 0, d = 0;
    const char sep = t[i];
    const size_t afterFirst = i;
    if (aDigits <= 2 && (sep == ' ' || sep == '-' || sep == '.' || sep == '/')) {
        // A month name: the letters up to the next blank, separator or digit.
        size_t j = i;
        while (j < t.size() && (t[j] == ' ' || t[j] == sep)) ++j;
        // Stays at j when a digit follows the separator, as in "31.01.2001"; m is then still 0 and
        // the numeric forms below are tried.
        size_t k = j;
        while (k < t.size() && !IsDigitChar(t[k]) && t[k] != ' ' && t[k] != '.' && t[k] != '-' &&
               t[k] != '/' && t[k] != ',')
            ++k;
        if (k > j) {
            m = MonthOfName(t.substr(j, k - j));
            // Letters that name no month end the search, as no numeric form could match them.
            if (m == 0) return std::nullopt;
            // The period of a cut name, as in "31 Jan. 2001".
            if (k < t.size() && t[k] == '.') ++k;
            while (k < t.size() && (t[k] == ' ' || t[k] == sep || t[k] == ',')) ++k;
            const size_t yDigits = ReadDigits(t, k, 4, c);
            if (yDigits != 2 && yDigits != 4) return std::nullopt;
            d = a;
            y = FullYear(c, yDigits);
            i = k;
        }
    }
    if (m == 0) {
        i = afterFirst;
        if (sep != '.' && sep != '/' && sep != '-') return std::nullopt;
        ++i;
        const size_t bDigits = ReadDigits(t, i, 2, b);
        // Both separators must be the same, so "1.2/2003" is refused. So is "1.25", which ends
        // after the second group and is left for AsDate to read as a number.
        if (bDigits == 0 || bDigits > 2 || i >= t.size() || t[i] != sep) return std::nullopt;
        ++i;
        const size_t cDigits = ReadDigits(t, i, 4, c);
        if (aDigits == 4) {
            // Year-first dates take only "-" or "/" and a day of one or two digits.
            if (sep == '.' || cDigits == 0 || cDigits > 2) return std::nullopt;
            y = a;
            m = b;
            d = c;
        } else {
            if (aDigits > 2 || (cDigits != 2 && cDigits != 4)) return std::nullopt;
            d = a;
            m = b;
            y = FullYear(c, cDigits);
        }
    }
    // The forms above check only digit counts; this refuses such dates as 31.02.2001 before
    // MakeDate sees them.
    if (!ValidDate(y, m, d)) return std::nullopt;
    const char* rest = t.c_str() + i;
    if (*rest == 'T' || *rest == ' ') ++rest;
    while (*rest == ' ') ++rest;
    if (!ParseTime(rest, h, mi, sec)) return std::nullopt;
    return MakeDate(y, m, d, h, mi, sec);
}

std::optional<double> ParseNumber(const std::string& text) {
    const std::string t = Trim(text);
    if (t.empty()) return std::nullopt;
    double v = 0;
    // The whole trimmed text must be the number: for "12abc" ScanDecimal uses 2 of 5 characters,
    // so there is no result. A decimal comma fails in the same way.
    if (ScanDecimal(t, v) != t.size()) return std::nullopt;
    return v;
}

// Whole numbers below 1e15 print without exponent or period. Others get the fewest digits, from 7
// up, that read back as the same double: 0.1 stays "0.1", while 0.1 + 0.2 needs all 17.
std::string FormatNumber(double d) {
    if (d == std::trunc(d) && std::fabs(d) < 1e15)
        return PrintDouble(d, std::chars_format::fixed, 0);
    std::string shortest;
    for (int prec = 7; prec <= 17; ++prec) {
        shortest = PrintDouble(d, std::chars_format::general, prec);
        double back = 0;
        const char* const end = shortest.data() + shortest.size();
        if (std::from_chars(shortest.data(), end, back).ptr == end && back == d) break;
    }
    return shortest;
}

// Reads a number at the start of the text and returns the characters used, sign included; 0 means
// no number, with value set to 0. "-.5kg" gives -0.5 and 3. Callers compare the count with the
// length to demand a full match.
size_t ScanDecimal(std::string_view text, double& value) {
    value = 0;
    size_t i = 0;
    // from_chars takes no leading "+", so the sign is read here and applied at the end.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // Digits or a period and a digit: never "inf", "nan" or a second sign.
    const bool digit = i < text.size() && text[i] >= '0' && text[i] <= '9';
    const bool point =
        i + 1 < text.size() && text[i] == '.' && text[i + 1] >= '0' && text[i + 1] <= '9';
    if (!digit && !point) return 0;
    double magnitude = 0;
    const std::string_view rest = text.substr(i);
    const auto read = std::from_chars(rest.data(), rest.data() + rest.size(), magnitude,
                                      std::chars_format::general);
    const size_t used = static_cast<size_t>(read.ptr - rest.data());
    if (used == 0) return 0;
    if (read.ec == std::errc::result_out_of_range) {
        // As strtod: too large is infinite, too small is 0.
        const std::string_view number = rest.substr(0, used);
        const size_t e = number.find_first_of("eE");
        // from_chars reports too large and too small by the same code and leaves magnitude unset,
        // so the text decides: a negative exponent, or without an exponent a zero whole part,
        // means too small. "1e-400" gives 0, "1e400" infinity.
        const bool tiny = e != std::string_view::npos
                              ? e + 1 < number.size() && number[e + 1] == '-'
                              : number.find_first_not_of("0.") == std::string_view::npos ||
                                    number.substr(0, number.find('.')).find_first_not_of('0') ==
                                        std::string_view::npos;
        magnitude = tiny ? 0.0 : HUGE_VAL;
    }
    value = i > 0 && text[0] == '-' ? -magnitude : magnitude;
    return i + used;
}

// Writes a period whatever the locale, so ScanDecimal can read the result back. Empty when the
// text does not fit the buffer.
std::string PrintDouble(double d, std::chars_format format, int precision) {
    char buf[400];  // %.*f of the largest double
    const auto [end, error] = std::to_chars(buf, buf + sizeof buf, d, format, precision);
    if (error != std::errc()) return {};
    return std::string(buf, end);
}

// Takes the number the text begins with and ignores the rest; 0 when there is none. Blanks, tabs
// and line feeds go first, even between digits, so "1 2 3x" is 123.
double LeadingNumber(std::string_view text, bool radixPrefixes) {
    std::string s;
    s.reserve(text.size());
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n') s += c;
    if (radixPrefixes && s.size() > 2 && s[0] == '&' &&
        (s[1] == 'H' || s[1] == 'h' || s[1] == 'O' || s[1] == 'o')) {
        const int base = s[1] == 'H' || s[1] == 'h' ? 16 : 8;
        uint64_t v = 0;
        const char* from = s.data() + 2;
        const auto [end, error] = std::from_chars(from, s.data() + s.size(), v, base);
        // No valid digit after the prefix, or a value past 32 bits, counts as 0.
        if (end == from || error != std::errc() || v > 0xFFFFFFFFu) return 0;
        // The run time's literals: up to four hex digits are an Integer, "&" at
        // the end or more digits a Long; both read in two's complement.
        if (v <= 0xFFFF && !(end < s.data() + s.size() && *end == '&'))
            return static_cast<double>(static_cast<int16_t>(static_cast<uint16_t>(v)));
        // "&HFFFF" is -1 by the branch above, "&HFFFF&" is 65535 here, and "&HFFFFFFFF" is -1
        // again.
        return static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(v)));
    }
    // Val reads "D" as an exponent mark too.
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i < s.size() && s[i] == '.') ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    // Only a "D" directly after the number is changed, so "1D3" reads as 1000.
    if (i < s.size() && (s[i] == 'd' || s[i] == 'D')) s[i] = 'e';
    double value = 0;
    // The count is not needed: ScanDecimal leaves value at 0 when it finds no number.
    ScanDecimal(s, value);
    return value;
}

bool Variant::AsBool() const {
    switch (GetKind()) {
        case Kind::Boolean:
            return std::get<bool>(v_);
        case Kind::Text: {
            const std::string t = Trim(std::get<std::string>(v_));
            if (t == "True" || t == "true" || t == "TRUE") return true;
            if (t == "False" || t == "false" || t == "FALSE") return false;
            // Other text counts by its number: "0" is false, "2" is true, and empty text raises a
            // type mismatch.
            auto n = ParseNumber(t);
            if (!n) Raise(kTypeMismatch);
            return *n != 0;
        }
        case Kind::Null:
        case Kind::Bytes:
            Raise(kTypeMismatch);
        default:
            return AsDouble() != 0;
    }
}

double Variant::AsDouble() const {
    switch (GetKind()) {
        case Kind::Boolean:
            // True is -1, so it equals the integer -1 in operator== and not 1.
            return std::get<bool>(v_) ? -1.0 : 0.0;
        case Kind::Integer:
            return static_cast<double>(std::get<int64_t>(v_));
        case Kind::Currency:
            return std::get<Currency>(v_).ToDouble();
        case Kind::Double:
            return std::get<double>(v_);
        case Kind::Date:
            return std::get<DateTime>(v_).Serial;
        case Kind::Text: {
            auto n = ParseNumber(std::get<std::string>(v_));
            if (!n) Raise(kTypeMismatch);
            return *n;
        }
        default:
            // Null and bytes have no numeric value; AsInteger, AsCurrency and AsDate reach this
            // error through here.
            Raise(kTypeMismatch);
    }
}

int64_t Variant::AsInteger() const {
    // Returned directly, because a double cannot hold every integer beyond 2^53 exactly.
    if (GetKind() == Kind::Integer) return std::get<int64_t>(v_);
    const double d = AsDouble();
    if (!(d > -9.3e18 && d < 9.3e18)) Raise(6, "Overflow");
    return static_cast<int64_t>(std::nearbyint(d));  // default rounding mode: halves to even
}

Currency Variant::AsCurrency() const {
    if (GetKind() == Kind::Currency) return std::get<Currency>(v_);
    return Currency::FromDouble(AsDouble());
}

DateTime Variant::AsDate() const {
    switch (GetKind()) {
        case Kind::Date:
            return std::get<DateTime>(v_);
        case Kind::Text: {
            auto d = ParseDate(std::get<std::string>(v_));
            if (d) return *d;
            // Text that is no date may still be a serial: "36892" becomes 2001-01-01.
            auto n = ParseNumber(std::get<std::string>(v_));
            if (!n) Raise(kTypeMismatch);
            return DateTime{*n};
        }
        default:
            return DateTime{AsDouble()};
    }
}

std::string Variant::AsText() const {
    switch (GetKind()) {
        case Kind::Null:
            return {};
        case Kind::Boolean:
            return std::get<bool>(v_) ? "True" : "False";
        case Kind::Integer:
            return std::to_string(std::get<int64_t>(v_));
        case Kind::Currency:
            return FormatNumber(std::get<Currency>(v_).ToDouble());
        case Kind::Double:
            return FormatNumber(std::get<double>(v_));
        case Kind::Date:
            // Written in a form ParseDate reads back, to the second; raises Overflow outside the
            // years 100 to 9999.
            return FormatIsoDate(std::get<DateTime>(v_));
        case Kind::Text:
            return std::get<std::string>(v_);
        case Kind::Bytes: {
            const Bytes& b = std::get<Bytes>(v_);
            return std::string(b.begin(), b.end());
        }
    }
    return {};
}

Bytes Variant::AsBytes() const {
    if (GetKind() == Kind::Bytes) return std::get<Bytes>(v_);
    // Null raises here, although AsText would turn it into empty text.
    if (IsNull()) Raise(kTypeMismatch);
    const std::string t = AsText();
    return Bytes(t.begin(), t.end());
}

bool operator==(const Variant& a, const Variant& b) {
    using K = Variant::Kind;
    const K ka = a.GetKind(), kb = b.GetKind();
    // Null equals Null and nothing else.
    if (ka == K::Null || kb == K::Null) return ka == kb;
    if (ka == K::Text || kb == K::Text || ka == K::Bytes || kb == K::Bytes) {
        // Text and bytes are never converted for a comparison, so the text "1" does not equal the
        // number 1. This also keeps AsDouble below from raising.
        if (ka != kb) return false;
        return a.Raw() == b.Raw();
    }
    // Compared as integers, since 9007199254740992 and 9007199254740993 would be the same double.
    if (ka == K::Integer && kb == K::Integer) return a.AsInteger() == b.AsInteger();
    return a.AsDouble() == b.AsDouble();
}

}  // namespace su
