// Marking of source texts on arbitrary input: a reordered "Descriptions.resx"
// holds exactly the lines it was made from, and the marks of
// "AssemblyVersion.cs" only change trailing blanks.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/file_marking.h"

namespace {

// Splits at CR, LF or CRLF and sorts, so texts with the same lines in another order compare equal:
// "b\r\na" gives a, b. Repeated lines stay repeated.
std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    // CRLF is one break and skips two characters; otherwise it would add an empty line.
    start = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string WithoutBlanks(std::string text) {
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; }), text.end());
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora;
  // The first 8 bytes fill the two marking words, the rest is the text.
  if (size < 8) return 0;
  TMarkingWords words;
  std::memcpy(&words.a, data, 4);
  std::memcpy(&words.b, data + 4, 4);
  const std::string text(reinterpret_cast<const char*>(data + 8), size - 8);

  if (std::optional<std::string> reordered = ReorderDescriptions(text, words.a)) {
    // SortedLines drops the line breaks, so the size comparison catches breaks lost or added.
    if (reordered->size() != text.size() || SortedLines(*reordered) != SortedLines(text)) std::abort();
  }
  if (WithoutBlanks(MarkVersionLines(text, words)) != WithoutBlanks(text)) std::abort();
  // The result is not checked; the call only has to survive the input.
  SourceTimeBit(text, words);
  return 0;
}
