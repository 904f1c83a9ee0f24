#pragma once
// Text encodings of files written for the original platform: Windows-1251
// (its ANSI code page) and UTF-16LE, converted to and from the program's UTF-8.

#include <cstdint>
#include <string>
#include <string_view>

namespace su {

// Appends the character's UTF-8 bytes.
void AppendUtf8(uint32_t codePoint, std::string& out);

// Every byte maps to one character (the few bytes Windows-1251 leaves undefined
// map to the C1 control of the same code), so Utf8ToAnsi gives the bytes back.
std::string AnsiToUtf8(std::string_view ansi);
// Characters without a Windows-1251 code, and bytes that are not UTF-8, become "?".
std::string Utf8ToAnsi(std::string_view utf8);
// Little-endian UTF-16 (no byte order mark expected); unpaired surrogates and a
// trailing odd byte become U+FFFD.
std::string Utf16LeToUtf8(std::string_view bytes);
// File text as UTF-8: a UTF-8 or UTF-16LE byte order mark is honoured and
// removed; text that is not valid UTF-8 is read as Windows-1251.
std::string DecodeFileText(std::string_view bytes);

}  // namespace su
