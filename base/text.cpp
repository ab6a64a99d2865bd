/*
 * Formats, converts, splits, joins and checks short texts for the rest of the program. The
 * functions keep no state of their own and work on bytes: case changes go through the C library
 * one byte at a time, and the path checks look only at the text and never at a disk. Two pairs
 * mirror each other, hex writing with hex reading and delimited joining with delimited splitting.
 * Input that cannot be used gives an empty or shortened result or false.
 */
#include "base/text.h"

#include <cctype>
#include <cstdio>

namespace velmora {

std::string FormatV(const char* format, va_list args) {
  va_list copy;
  // Measuring uses up a va_list, so the first pass runs on a copy and the caller's list stays
  // fresh for the second.
  va_copy(copy, args);
  int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // Zero is an empty result and a negative size a formatting error; both come back as an empty
  // string.
  if (size <= 0) return {};
  std::string out(static_cast<size_t>(size), '\0');
  // The extra byte is the terminating NUL, which lands on the string's own terminator.
  std::vsnprintf(out.data(), out.size() + 1, format, args);
  return out;
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = FormatV(format, args);
  va_end(args);
  return out;
}

std::string HexText(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    text.push_back(kDigits[c >> 4]);
    text.push_back(kDigits[c & 15]);
  }
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string BytesOfHex(std::string_view hex) {
  std::string bytes;
  // Needs two digits per step, so an odd last digit is dropped: "0AF" gives the single byte 0x0A.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) break;
    bytes += char(high * 16 + low);
  }
  return bytes;
}

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  // Without the unsigned cast, a byte from 0x80 up could reach toupper as a negative int, which is
  // undefined.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool StartsWithTextAscii(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameTextAscii(text.substr(0, prefix.size()), prefix);
}

std::string EscapeControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable; 0x1B falls through to the
    // last branch and becomes "\x1b".
    if (byte >= 0x20 && byte != 0x7F) {
      out += c;
    } else if (c == '\t') {
      out += c;
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += Format("\\x%02x", byte);
    }
  }
  return out;
}

std::vector<std::string> SplitAtEvery(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  // Ends only when no separator is left, so a trailing one yields a last empty item: "a;b;" gives
  // "a", "b" and "".
  for (size_t start = 0;;) {
    size_t end = text.find(separator, start);
    pieces.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

// Each round reads one item, then skips blanks and at most one separator. With ';', "a b;;c" gives
// "a", "b", "" and "c", while a trailing separator adds no empty item.
std::vector<std::string> SplitDelimited(std::string_view text, char separator) {
  std::vector<std::string> items;
  size_t i = 0;
  auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  while (i < text.size()) {
    while (i < text.size() && isBlank(text[i])) ++i;
    if (i >= text.size()) break;
    std::string item;
    if (text[i] == '"') {
      ++i;
      while (i < text.size()) {
        if (text[i] == '"') {
          // A doubled quote must be tested before a closing one, or an item would end at its first
          // inner quote. A missing closing quote lets the item run to the end of the text.
          if (i + 1 < text.size() && text[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          // Text directly after the closing quote still belongs to the item: "a b"c reads as a bc.
          ++i;
          break;
        }
        item += text[i++];
      }
      while (i < text.size() && text[i] != separator && !isBlank(text[i])) item += text[i++];
    } else {
      while (i < text.size() && text[i] != separator && !isBlank(text[i])) item += text[i++];
    }
    items.push_back(item);
    while (i < text.size() && isBlank(text[i])) ++i;
    if (i < text.size() && text[i] == separator) ++i;
  }
  return items;
}

std::string JoinDelimited(const std::vector<std::string>& items, char separator) {
  std::string out;
  for (size_t n = 0; n < items.size(); ++n) {
    const std::string& item = items[n];
    bool quote = false;
    for (char c : item)
      if (c == ' ' || static_cast<unsigned char>(c) < 0x20 || c == separator || c == '"') quote = true;
    if (n) out += separator;
    if (!quote) {
      out += item;
      continue;
    }
    out += '"';
    for (char c : item) {
      // Doubles inner quotes in the form SplitDelimited reads back: a"b is written as "a""b".
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

std::string Join(const std::vector<std::string>& items, std::string_view glue) {
  std::string out;
  for (size_t n = 0; n < items.size(); ++n) {
    if (n) out += glue;
    out += items[n];
  }
  return out;
}

std::vector<std::string> SplitTextLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    // CR LF counts as one break; stepping by one there would add an empty line between the two
    // characters.
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  return lines;
}

bool StaysBelowItsFolder(std::string_view path) {
  if (!path.empty() && (path.front() == '\\' || path.front() == '/')) return false;
  // The explicit length keeps the NUL in the search set; a plain literal would end before it.
  if (path.find_first_of(std::string_view(":\0", 2)) != std::string_view::npos) return false;
  size_t start = 0;
  for (;;) {
    size_t end = path.find_first_of("\\/", start);
    // Compares whole steps, so a name like "..a" passes, while "a\..\b" is refused even though it
    // would end up below the folder.
    if (path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool IsPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("\\/:\0", 4)) == std::string_view::npos;
}

std::string DurationText(std::chrono::milliseconds duration) {
  const long long ms = duration.count();
  // 2000 gives "2 s" and 1500 gives "1500 ms", so nothing is rounded away.
  return ms % 1000 == 0 ? Format("%lld s", ms / 1000) : Format("%lld ms", ms);
}

}  // namespace velmora
