#include "platform/command_line.h"

namespace velmora {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

void SkipBlanks(std::string_view text, size_t& pos) {
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
}

// Reads one argument starting at pos (not at a blank).
//   2n backslashes + quote:   n backslashes, the quote opens or closes quoting
//   2n+1 backslashes + quote: n backslashes and a literal quote
//   other backslashes are literal; "" inside quotes is a literal quote.
std::string ReadArgument(std::string_view text, size_t& pos) {
  std::string argument;
  bool quoted = false;
  while (pos < text.size()) {
    char c = text[pos];
    if (!quoted && IsBlank(c)) break;
    if (c == '\\') {
      size_t count = 0;
      while (pos < text.size() && text[pos] == '\\') ++count, ++pos;
      if (pos < text.size() && text[pos] == '"') {
        argument.append(count / 2, '\\');
        if (count % 2 == 1) {
          argument += '"';
          ++pos;
        }
      } else {
        argument.append(count, '\\');
      }
      continue;
    }
    if (c == '"') {
      if (quoted && pos + 1 < text.size() && text[pos + 1] == '"') {
        argument += '"';
        pos += 2;
        continue;
      }
      quoted = !quoted;
      ++pos;
      continue;
    }
    argument += c;
    ++pos;
  }
  return argument;
}

std::string ReadProgram(std::string_view text, size_t& pos) {
  if (pos < text.size() && text[pos] == '"') {
    size_t end = text.find('"', pos + 1);
    if (end == std::string_view::npos) end = text.size();
    std::string program(text.substr(pos + 1, end - pos - 1));
    pos = end < text.size() ? end + 1 : end;
    return program;
  }
  size_t start = pos;
  while (pos < text.size() && !IsBlank(text[pos])) ++pos;
  return std::string(text.substr(start, pos - start));
}

}  // namespace

std::vector<std::string> SplitArguments(std::string_view arguments) {
  std::vector<std::string> result;
  size_t pos = 0;
  for (SkipBlanks(arguments, pos); pos < arguments.size(); SkipBlanks(arguments, pos))
    result.push_back(ReadArgument(arguments, pos));
  return result;
}

std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
  size_t pos = 0;
  SkipBlanks(commandLine, pos);
  if (pos >= commandLine.size()) return {};
  std::vector<std::string> result{ReadProgram(commandLine, pos)};
  std::vector<std::string> rest = SplitArguments(commandLine.substr(pos));
  result.insert(result.end(), rest.begin(), rest.end());
  return result;
}

std::string QuoteArgument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string_view::npos) return std::string(argument);
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  // Backslashes before the closing quote are doubled.
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

}  // namespace velmora
