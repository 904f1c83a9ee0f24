#include "util/Variant.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/Errors.h"

namespace su {
namespace {

// Days from the civil date (proleptic Gregorian) to 1970-01-01.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

constexpr int64_t kZeroDateDays = -25569;  // 1899-12-30 relative to 1970-01-01

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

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
    if (*p == 0) return true;
    int n = 0;
    if (std::sscanf(p, "%2d:%2d%n", &h, &mi, &n) != 2) return false;
    p += n;
    if (*p == ':') {
        char* end = nullptr;
        s = std::strtod(p + 1, &end);
        if (end == p + 1) return false;
        p = end;
    }
    if (*p == 'Z') ++p;
    return *p == 0 && h >= 0 && h < 24 && mi >= 0 && mi < 60 && s >= 0 && s < 60;
}

}  // namespace

Currency Currency::FromDouble(double d) {
    return Currency{static_cast<int64_t>(std::nearbyint(d * 10000.0))};
}

DateTime MakeDate(int year, int month, int day, int hour, int minute, double second) {
    const int64_t days = DaysFromCivil(year, static_cast<unsigned>(month),
                                       static_cast<unsigned>(day)) - kZeroDateDays;
    const double frac = (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
    // The platform's serial for dates before the zero date keeps the time positive.
    return DateTime{days >= 0 ? static_cast<double>(days) + frac
                              : static_cast<double>(days) - frac};
}

std::string FormatIsoDate(DateTime d) {
    double whole = std::trunc(d.Serial);
    double frac = std::fabs(d.Serial - whole);
    int64_t secs = static_cast<int64_t>(std::llround(frac * 86400.0));
    int64_t days = static_cast<int64_t>(whole);
    if (secs >= 86400) {
        secs -= 86400;
        days += d.Serial >= 0 ? 1 : -1;
    }
    int y, m, dd;
    CivilFromDays(days + kZeroDateDays, y, m, dd);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, m, dd,
                  static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                  static_cast<int>(secs % 60));
    return buf;
}

std::optional<DateTime> ParseDate(const std::string& input) {
    const std::string t = Trim(input);
    int y = 0, m = 0, d = 0, n = 0;
    const char* s = t.c_str();
    char sep = 0;
    if (std::sscanf(s, "%4d-%2d-%2d%n", &y, &m, &d, &n) == 3 && n >= 8) {
        // ISO form
    } else if (std::sscanf(s, "%2d%c%2d%*c%n", &d, &sep, &m, &n) == 3 &&
               (sep == '.' || sep == '/') && n > 0 && s[n - 1] == sep &&
               std::sscanf(s + n, "%4d", &y) == 1) {
        // dd.mm.yyyy or dd/mm/yyyy: skip the year's digits
        while (s[n] >= '0' && s[n] <= '9') ++n;
    } else {
        return std::nullopt;
    }
    if (!ValidDate(y, m, d)) return std::nullopt;
    const char* rest = s + n;
    if (*rest == 'T' || *rest == ' ') ++rest;
    while (*rest == ' ') ++rest;
    int h, mi;
    double sec;
    if (!ParseTime(rest, h, mi, sec)) return std::nullopt;
    return MakeDate(y, m, d, h, mi, sec);
}

std::optional<double> ParseNumber(const std::string& text) {
    const std::string t = Trim(text);
    if (t.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size()) return std::nullopt;
    if (t.find_first_of("xXnNiI") != std::string::npos) return std::nullopt;  // hex, nan, inf
    return v;
}

std::string FormatNumber(double d) {
    if (d == std::trunc(d) && std::fabs(d) < 1e15) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.0f", d);
        return buf;
    }
    char buf[40];
    for (int prec = 7; prec <= 17; ++prec) {
        std::snprintf(buf, sizeof buf, "%.*g", prec, d);
        if (std::strtod(buf, nullptr) == d) break;
    }
    return buf;
}

bool Variant::AsBool() const {
    switch (GetKind()) {
    case Kind::Boolean: return std::get<bool>(v_);
    case Kind::Text: {
        const std::string t = Trim(std::get<std::string>(v_));
        if (t == "True" || t == "true" || t == "TRUE") return true;
        if (t == "False" || t == "false" || t == "FALSE") return false;
        auto n = ParseNumber(t);
        if (!n) Raise(kTypeMismatch);
        return *n != 0;
    }
    case Kind::Null:
    case Kind::Bytes: Raise(kTypeMismatch);
    default: return AsDouble() != 0;
    }
}

double Variant::AsDouble() const {
    switch (GetKind()) {
    case Kind::Boolean: return std::get<bool>(v_) ? -1.0 : 0.0;
    case Kind::Integer: return static_cast<double>(std::get<int64_t>(v_));
    case Kind::Currency: return std::get<Currency>(v_).ToDouble();
    case Kind::Double: return std::get<double>(v_);
    case Kind::Date: return std::get<DateTime>(v_).Serial;
    case Kind::Text: {
        auto n = ParseNumber(std::get<std::string>(v_));
        if (!n) Raise(kTypeMismatch);
        return *n;
    }
    default: Raise(kTypeMismatch);
    }
}

int64_t Variant::AsInteger() const {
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
    case Kind::Date: return std::get<DateTime>(v_);
    case Kind::Text: {
        auto d = ParseDate(std::get<std::string>(v_));
        if (d) return *d;
        auto n = ParseNumber(std::get<std::string>(v_));
        if (!n) Raise(kTypeMismatch);
        return DateTime{*n};
    }
    default: return DateTime{AsDouble()};
    }
}

std::string Variant::AsText() const {
    switch (GetKind()) {
    case Kind::Null: return {};
    case Kind::Boolean: return std::get<bool>(v_) ? "True" : "False";
    case Kind::Integer: return std::to_string(std::get<int64_t>(v_));
    case Kind::Currency: return FormatNumber(std::get<Currency>(v_).ToDouble());
    case Kind::Double: return FormatNumber(std::get<double>(v_));
    case Kind::Date: return FormatIsoDate(std::get<DateTime>(v_));
    case Kind::Text: return std::get<std::string>(v_);
    case Kind::Bytes: {
        const Bytes& b = std::get<Bytes>(v_);
        return std::string(b.begin(), b.end());
    }
    }
    return {};
}

Bytes Variant::AsBytes() const {
    if (GetKind() == Kind::Bytes) return std::get<Bytes>(v_);
    if (IsNull()) Raise(kTypeMismatch);
    const std::string t = AsText();
    return Bytes(t.begin(), t.end());
}

bool operator==(const Variant& a, const Variant& b) {
    using K = Variant::Kind;
    const K ka = a.GetKind(), kb = b.GetKind();
    if (ka == K::Null || kb == K::Null) return ka == kb;
    if (ka == K::Text || kb == K::Text || ka == K::Bytes || kb == K::Bytes) {
        if (ka != kb) return false;
        return a.Raw() == b.Raw();
    }
    if (ka == K::Integer && kb == K::Integer) return a.AsInteger() == b.AsInteger();
    return a.AsDouble() == b.AsDouble();
}

}  // namespace su
