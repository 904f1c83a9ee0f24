#pragma once
// The one value type that crosses the engine's interface: Null, truth value,
// whole number, currency, double, date, text (UTF-8) or bytes.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace su {

// Exact to four decimals: the amount times 10000.
struct Currency {
    int64_t Scaled = 0;
    static Currency FromDouble(double d);
    double ToDouble() const { return static_cast<double>(Scaled) / 10000.0; }
    friend bool operator==(Currency a, Currency b) { return a.Scaled == b.Scaled; }
};

// Days since 1899-12-30 (the zero date); the fraction is the time of day.
struct DateTime {
    double Serial = 0;
    friend bool operator==(DateTime a, DateTime b) { return a.Serial == b.Serial; }
};

using Bytes = std::vector<uint8_t>;

class Variant {
  public:
    enum class Kind { Null, Boolean, Integer, Currency, Double, Date, Text, Bytes };

    Variant() = default;
    Variant(std::nullptr_t) {}
    Variant(bool b) : v_(b) {}
    Variant(int v) : v_(static_cast<int64_t>(v)) {}
    Variant(int64_t v) : v_(v) {}
    Variant(Currency c) : v_(c) {}
    Variant(double d) : v_(d) {}
    Variant(DateTime d) : v_(d) {}
    Variant(std::string s) : v_(std::move(s)) {}
    Variant(const char* s) : v_(std::string(s)) {}
    Variant(Bytes b) : v_(std::move(b)) {}

    Kind GetKind() const { return static_cast<Kind>(v_.index()); }
    bool IsNull() const { return v_.index() == 0; }

    // Loose conversions in the manner of the platform's run time. They throw
    // EngineError(13, type mismatch) where no conversion exists (Null included).
    bool AsBool() const;
    int64_t AsInteger() const;  // rounds halves to even
    double AsDouble() const;
    Currency AsCurrency() const;
    DateTime AsDate() const;
    std::string AsText() const;  // Null gives the empty text
    Bytes AsBytes() const;

    // The stored alternatives, for code that switches on the kind.
    const std::variant<std::monostate, bool, int64_t, Currency, double, DateTime, std::string,
                       Bytes>&
    Raw() const {
        return v_;
    }

    // Same kind and value; numbers of different kinds compare by value, text
    // exactly (letter case respected). Null equals only Null.
    friend bool operator==(const Variant& a, const Variant& b);

  private:
    std::variant<std::monostate, bool, int64_t, Currency, double, DateTime, std::string, Bytes> v_;
};

// Dates as the engine stores them: "yyyy-mm-dd hh:mm:ss".
std::string FormatIsoDate(DateTime d);
// Reads ISO-8601 dates and date-times ("2001-01-31", "2001-01-31 12:30:00",
// "2001-01-31T12:30"), dd.mm.yyyy and dd/mm/yyyy with an optional time.
std::optional<DateTime> ParseDate(const std::string& text);
DateTime MakeDate(int year, int month, int day, int hour = 0, int minute = 0, double second = 0);

// Parses a whole text as a number (blanks around it allowed); nullopt otherwise.
std::optional<double> ParseNumber(const std::string& text);
// Shortest text that reads back as the same double (1.5, 12, 1E+20 style kept simple).
std::string FormatNumber(double d);

// Numbers in the C form whatever the process locale (the Qt windows set it):
// the length of the decimal number at the start of text (optional sign,
// digits, a period, an exponent), 0 when there is none; the value in value.
size_t ScanDecimal(std::string_view text, double& value);
// printf's %.*f (fixed) or %.*g (general) in the C form.
std::string PrintDouble(double d, std::chars_format format, int precision);
// The run time's Val: the leading number of a text. Blanks, tabs and line
// feeds are skipped anywhere, the period is the decimal separator, reading
// stops at the first character that cannot continue the number, and a text
// without a leading number gives 0. With radixPrefixes, "&H1F" and "&O17"
// read as hexadecimal and octal whole numbers (16-bit, or 32-bit with "&").
double LeadingNumber(std::string_view text, bool radixPrefixes = false);

}  // namespace su
