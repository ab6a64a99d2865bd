// Small text helpers shared by every subsystem: printf-style formatting,
// ASCII case handling and delimited lists.
#pragma once

#include <chrono>
#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// printf-style formatting into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* format, va_list args);

// A time for messages: "10 s" for whole seconds, else "250 ms".
std::string DurationText(std::chrono::milliseconds duration);

std::string UpperAscii(std::string_view text);
std::string LowerAscii(std::string_view text);
bool SameTextAscii(std::string_view a, std::string_view b);
bool StartsWithTextAscii(std::string_view text, std::string_view prefix);

// Splits a delimited list: the separator and blanks separate items, an item
// may be enclosed in double quotes (a doubled quote inside stands for one).
std::vector<std::string> SplitDelimited(std::string_view text, char separator);
// Splits at every separator and nothing else: blanks and quotes stay in the
// items, empty items are kept; an empty text has no items.
std::vector<std::string> SplitAtEvery(std::string_view text, char separator);
// Joins items with the separator; an item holding a blank, a control
// character, the separator or a double quote is quoted, inner quotes doubled.
std::string JoinDelimited(const std::vector<std::string>& items, char separator);

std::string Join(const std::vector<std::string>& items, std::string_view glue);

// Bytes as upper-case hexadecimal text, two digits a byte ("0AFF").
std::string HexText(std::string_view bytes);
// The value of a hexadecimal digit (either case), -1 for another character.
int HexDigit(char c);
// The bytes of hexadecimal text (either case), up to its first pair that is not hexadecimal.
std::string BytesOfHex(std::string_view hex);

// The text with its control characters written as escapes ("\r", "\n",
// "\x1b", ...; a tab stays), so that text from outside cannot start a line of
// its own in a log or reach a terminal as a control sequence.
std::string EscapeControlCharacters(std::string_view text);

// Lines split at CR LF, LF or CR; a final line break makes no empty line.
std::vector<std::string> SplitTextLines(std::string_view text);

// A relative Windows path (backslash or slash separated) that stays below
// the folder it is joined to: no drive or stream colon, no leading
// separator, no ".." step, no NUL. The empty path stays too.
bool StaysBelowItsFolder(std::string_view path);
// One name of a folder entry: not empty, no separator, no colon, not "." or "..".
bool IsPlainFileName(std::string_view name);

}  // namespace velmora
