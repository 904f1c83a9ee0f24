#pragma once
// Text helpers for UTF-8 text: the program's names and messages are Russian,
// so letter case must work for Cyrillic as well as for ASCII.

#include <string>
#include <string_view>

namespace su {

std::string Trim(std::string_view s);       // blanks (spaces) at both ends
std::string TrimSpace(std::string_view s);  // blanks, tabs, CR and LF at both ends
std::string UpperCase(std::string_view s);  // ASCII and Cyrillic letters
std::string LowerCase(std::string_view s);
bool EqualsNoCase(std::string_view a, std::string_view b);
// Case-insensitive search (ASCII and Cyrillic); npos when absent.
size_t FindNoCase(std::string_view text, std::string_view what, size_t from = 0);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
bool IsValidUtf8(std::string_view s);
// Number of characters (code points) of valid UTF-8 text.
size_t Utf8Length(std::string_view s);
// The first n characters of UTF-8 text.
std::string Utf8Left(std::string_view s, size_t n);
// The last n characters (whole UTF-8 sequences).
std::string Utf8Right(std::string_view s, size_t n);
// A name for Jet SQL: in square brackets, a "]" inside doubled, so that no
// name can end its brackets early and change what a statement does.
std::string BracketedName(std::string_view name);

}  // namespace su
