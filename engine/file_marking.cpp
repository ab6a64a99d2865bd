/*
 * Writes the bits of two 32-bit words into extracted source files and reads none of them back.
 * MarkExtractedFile picks the marks by file name. The two text marks read the write time and the
 * bytes, decode them, pass the text through MarkVersionLines or ReorderDescriptions and encode it
 * as it was found. Changed text replaces the file through a temporary one, and the write time is
 * set last because replacing the contents would disturb it. The three public text and name
 * functions touch no files, so they can be run on strings alone.
 */
#include "engine/file_marking.h"

#include <algorithm>
#include <bit>
#include <exception>
#include <map>
#include <vector>

#include "base/text.h"
#include "platform/machine/files.h"
#include "platform/machine/paths.h"
#include "platform/shell.h"
#include "platform/utf16.h"

namespace velmora {

namespace {

// 32 positions for the bits of word A and 6 more for the number of its set bits, which runs from 0
// to 32 and so needs six bits.
constexpr size_t kReorderedEntries = 38;
constexpr std::string_view kDataStart = "<data name=\"";
constexpr std::string_view kDataEnd = "</data>";
constexpr std::string_view kRootEnd = "</root>";

// The marked names, spelled in pieces as the marking defines them.
std::string VersionFileName() { return "Assembly" + std::string("VersionInfo").substr(0, 7) + ".cs"; }
// Letters 0 and 2 of the word are S and R, so the marker is "SRAssembly". MarkVersionLines looks
// for it with exact case.
std::string VersionMarker() {
  const std::string word = "STRING";
  return std::string{word[0], word[2]} + "Assembly";
}

// An index of 32 or more reads as a clear bit. The test comes first because shifting a 32-bit
// value that far is undefined.
bool Bit(uint32_t word, unsigned index) { return index < 32 && ((word >> index) & 1u) != 0; }

// ---- files through the machine layer ----

bool ReadAll(TMachine& machine, const std::string& path, std::string& bytes) {
  TMachineFile file;
  return file.Open(machine, path, omRead) && file.ReadAll(bytes);
}

bool GetWriteTime(TMachine& machine, const std::string& path, TFileTime& time) {
  TMachineFile file;
  return file.Open(machine, path, omRead) && file.GetWriteTime(time);
}

// Replaces the file's bytes through a temporary file in the same folder, so
// that a failed write leaves the extracted file as it was.
bool ReplaceContents(TMachine& machine, const std::string& path, std::string_view bytes) {
  const std::string temporary = path + ".vmtmp";
  if (!WriteMachineFile(machine, temporary, bytes)) {
    DeleteMachineFile(machine, temporary);
    return false;
  }
  // Until this move the file at path still holds its extracted bytes, so every failure before it
  // needs only the temporary file removed.
  if (MoveItem(machine, temporary, path, true)) return true;
  DeleteMachineFile(machine, temporary);
  return false;
}

// ---- text in the encoding it was read with ----

enum TTextEncoding { teBytes, teUtf8Bom, teUtf16Le, teUtf16Be };

struct TDecodedText {
  TTextEncoding encoding = teBytes;
  std::string text;  // UTF-8 (or the file's own 8-bit bytes)
};

// The inverse of DecodeText, byte-order mark included. The letter A (0x0041) becomes 41 00 in
// little-endian and 00 41 in big-endian order.
std::string EncodeText(const std::string& text, TTextEncoding encoding) {
  switch (encoding) {
    case teBytes:
      return text;
    case teUtf8Bom:
      return "\xEF\xBB\xBF" + text;
    case teUtf16Le:
    case teUtf16Be: {
      std::string out = encoding == teUtf16Le ? "\xFF\xFE" : "\xFE\xFF";
      for (char16_t unit : Utf8ToUtf16(text)) {
        char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
        out += encoding == teUtf16Le ? std::string{low, high} : std::string{high, low};
      }
      return out;
    }
  }
  return text;
}

// Detects the encoding from the byte-order mark. Text that would not come
// back byte for byte (broken UTF-16) is not decoded.
std::optional<TDecodedText> DecodeText(const std::string& bytes) {
  TDecodedText decoded;
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    decoded.encoding = teUtf8Bom;
    decoded.text = bytes.substr(3);
  } else if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    decoded.encoding = bytes[0] == '\xFF' ? teUtf16Le : teUtf16Be;
    // UTF-16 units take two bytes each, so an odd length cannot be restored exactly.
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::u16string units;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      auto first = static_cast<unsigned char>(bytes[i]), second = static_cast<unsigned char>(bytes[i + 1]);
      units += decoded.encoding == teUtf16Le ? char16_t(first | second << 8) : char16_t(second | first << 8);
    }
    decoded.text = Utf16ToUtf8(units);
  } else {
    decoded.text = bytes;
  }
  // Only UTF-16 can fail here; the other two encodings carry their bytes through unchanged. An
  // unpaired surrogate, for example, may not survive the trip through UTF-8.
  if (EncodeText(decoded.text, decoded.encoding) != bytes) return std::nullopt;
  return decoded;
}

// Without trailing blanks (spaces and tabs).
std::string TrimRight(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return std::string(text.substr(0, end));
}

// ---- Descriptions.resx ----

// The first line that starts a named data entry outside an XML comment.
size_t FirstDataLine(const std::vector<std::string>& lines) {
  // Carried from line to line, since a comment may span many. The usual .resx header comment
  // contains sample data entries, which must not be taken for real ones.
  bool inComment = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    size_t at = 0;
    while (at <= line.size()) {
      if (inComment) {
        size_t close = line.find("-->", at);
        if (close == std::string_view::npos) break;
        inComment = false;
        at = close + 3;
        continue;
      }
      size_t open = line.find("<!--", at);
      size_t data = line.find(kDataStart, at);
      // When the line opens no comment, open is npos, the largest value, so the comparison still
      // holds.
      if (data != std::string_view::npos && data < open) return i;
      if (open == std::string_view::npos) break;
      inComment = true;
      at = open + 4;
    }
  }
  return lines.size();
}

// The non-empty name of the first line of the block that starts a data entry.
std::string BlockName(const std::vector<std::string>& block) {
  for (const std::string& line : block) {
    size_t at = line.find(kDataStart);
    if (at == std::string::npos) continue;
    at += kDataStart.size();
    size_t end = line.find('"', at);
    if (end != std::string::npos && end > at) return line.substr(at, end - at);
  }
  return {};
}

// Names that differ only in case fall back to an exact comparison, so "ABC" comes before "abc".
// Without it their order would be left to std::sort, and the marked order would not be fixed by
// the names.
bool LessIgnoringCase(const std::string& x, const std::string& y) {
  std::string a = LowerAscii(x), b = LowerAscii(y);
  return a != b ? a < b : x < y;
}

// The order of the sorted names the entries are written in.
std::vector<size_t> MarkedOrder(size_t count, uint32_t a) {
  // Needs at least 38 names; ReorderDescriptions checks this before the call. A set bit i of the
  // word leaves sorted name i at position i, and a clear bit puts another name there.
  std::vector<size_t> names(count);
  for (size_t i = 0; i < count; ++i) names[i] = i;
  std::vector<size_t> zeros, countZeros;
  for (unsigned i = 0; i < 32; ++i)
    if (!Bit(a, i)) zeros.push_back(i);
  // The count of set bits is encoded like the word itself, in positions 32 to 37.
  const auto ones = static_cast<uint32_t>(std::popcount(a));
  for (unsigned j = 0; j < 6; ++j)
    if (!Bit(ones, j)) countZeros.push_back(32 + j);
  std::vector<size_t> order;
  auto place = [&](size_t p, const std::vector<size_t>& list) {
    auto found = std::find(list.begin(), list.end(), p);
    if (found == list.end()) {
      order.push_back(names[p]);
      return;
    }
    size_t rank = static_cast<size_t>(found - list.begin());
    // The positions of clear bits exchange names end for end. With clear bits 1, 4 and 9, position
    // 1 takes name 9 and position 9 takes name 1.
    size_t q = list[list.size() - 1 - rank];
    // The middle of an odd list mirrors onto itself and would look like a set bit, so it trades
    // with the last name. With 40 names, position 4 in the example above takes name 39, and name 4
    // moves to the end.
    if (q == p) std::swap(names[p], names.back());
    order.push_back(names[q]);
  };
  for (size_t p = 0; p < 32; ++p) place(p, zeros);
  for (size_t p = 32; p < kReorderedEntries; ++p) place(p, countZeros);
  // Reads names rather than the plain index, because a swap above may have changed the last one.
  for (size_t i = kReorderedEntries; i < count; ++i) order.push_back(names[i]);
  return order;
}

// ---- the three marks ----

bool MarkVersionFile(TMachine& machine, const std::string& path, const TMarkingWords& words) {
  TFileTime time;
  std::string bytes;
  if (!GetWriteTime(machine, path, time) || !ReadAll(machine, path, bytes)) return false;
  std::optional<TDecodedText> decoded = DecodeText(bytes);
  if (!decoded) return false;
  std::string marked = EncodeText(MarkVersionLines(decoded->text, words), decoded->encoding);
  // Text that already carries the marks is not rewritten, but its time is still set below, and
  // that counts as a change.
  if (marked != bytes && !ReplaceContents(machine, path, marked)) return false;
  // The time is kept at the two-second resolution of file dates.
  time.seconds -= time.seconds % 2;
  time.nanoseconds = 0;
  return SetFileWriteTime(machine, path, time);
}

bool MarkDescriptionsFile(TMachine& machine, const std::string& path, uint32_t a) {
  TFileTime time;
  std::string bytes;
  if (!GetWriteTime(machine, path, time) || !ReadAll(machine, path, bytes)) return false;
  std::optional<TDecodedText> decoded = DecodeText(bytes);
  if (!decoded) return false;
  std::optional<std::string> reordered = ReorderDescriptions(decoded->text, a);
  // An order that already matches leaves both the file and its time untouched.
  if (!reordered || *reordered == decoded->text) return false;
  if (!ReplaceContents(machine, path, EncodeText(*reordered, decoded->encoding))) return false;
  // The result is ignored: the text has changed by now, so the file counts as changed either way.
  SetFileWriteTime(machine, path, time);
  return true;
}

bool MarkSourceTime(TMachine& machine, const std::string& path, bool bit) {
  TFileTime time;
  if (!GetWriteTime(machine, path, time)) return false;
  // Tests bit 1 of the seconds within the minute. Second 37 gives 18, which is even, so the bit is
  // clear; to set it the time moves to 39.
  const bool secondsBit = (time.seconds % 60 / 2) % 2 != 0;
  // Bit 1 is clear only for seconds 4n and 4n+1 (moved up, at most to 59)
  // and set only for 4n+2 and 4n+3 (moved down): the minute never changes.
  if (secondsBit != bit) time.seconds += bit ? 2 : -2;
  // A fraction below one millisecond is replaced by 252 milliseconds; a larger one is kept.
  if (time.nanoseconds < 1000000) time.nanoseconds = 252000000;
  return SetFileWriteTime(machine, path, time);
}

}  // namespace

// Bit k of each word belongs to the k-th line holding the marker, counted from 0. Marker lines
// after the 32nd only lose their trailing blanks.
std::string MarkVersionLines(std::string_view text, const TMarkingWords& words) {
  const std::string marker = VersionMarker();
  std::string out;
  out.reserve(text.size() + 64);
  unsigned k = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    size_t next = end;
    // Steps over CR LF as one break and over a lone CR or LF as one character. The last line may
    // have no break at all.
    if (next < text.size()) next += text[next] == '\r' && next + 1 < text.size() && text[next + 1] == '\n' ? 2 : 1;
    std::string_view line = text.substr(start, end - start);
    if (line.find(marker) != std::string_view::npos) {
      // Old trailing blanks go first, so the count left on the line comes from the words alone and
      // marking twice gives the same text.
      out += TrimRight(line);
      // Word A adds one blank and word B two, so 0 to 3 blanks tell all four combinations apart.
      // Three blanks mean both bits are set.
      if (Bit(words.a, k)) out += ' ';
      if (Bit(words.b, k)) out += "  ";
      ++k;
    } else {
      out += line;
    }
    out += text.substr(end, next - end);
    start = next;
  }
  return out;
}

std::optional<std::string> ReorderDescriptions(std::string_view text, uint32_t a) {
  const std::vector<std::string> lines = SplitTextLines(text);
  const size_t start = FirstDataLine(lines);
  std::vector<std::string> kept(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(start));
  std::map<std::string, std::vector<std::string>> blocks;
  size_t at = start;
  while (at < lines.size()) {
    size_t end = at;
    while (end < lines.size() && lines[end].find(kDataEnd) == std::string::npos) ++end;
    // An entry that is never closed ends the scan; its lines stay in place as part of the tail
    // kept below.
    if (end == lines.size()) break;
    std::vector<std::string> block(lines.begin() + static_cast<std::ptrdiff_t>(at),
                                   lines.begin() + static_cast<std::ptrdiff_t>(end) + 1);
    std::string name = BlockName(block);
    if (name.empty()) {
      // Blocks without a name cannot be sorted, so they stay in their original order ahead of the
      // named ones.
      kept.insert(kept.end(), block.begin(), block.end());
    } else if (!blocks.emplace(name, std::move(block)).second) {
      return std::nullopt;  // a name used twice: the entries cannot be told apart
    }
    at = end + 1;
  }
  kept.insert(kept.end(), lines.begin() + static_cast<std::ptrdiff_t>(at), lines.end());
  // The closing root line is taken off here and put back after the entries, which must stay inside
  // the root element.
  const bool rootEnd = !kept.empty() && kept.back() == kRootEnd;
  if (rootEnd) kept.pop_back();
  if (blocks.size() < kReorderedEntries) return std::nullopt;

  std::vector<std::string> names;
  for (const auto& entry : blocks) names.push_back(entry.first);
  std::sort(names.begin(), names.end(), LessIgnoringCase);
  const std::vector<size_t> order = MarkedOrder(names.size(), a);
  // Every entry is written exactly once, or the file is left alone.
  std::vector<bool> written(names.size(), false);
  for (size_t index : order) {
    // This can happen with exactly 38 entries, where the last name also belongs to position 37: it
    // may already be written when the middle of the second list trades with it.
    if (written[index]) return std::nullopt;
    written[index] = true;
    const std::vector<std::string>& block = blocks[names[index]];
    kept.insert(kept.end(), block.begin(), block.end());
  }
  if (rootEnd) kept.emplace_back(kRootEnd);
  std::string result = Join(kept, "\r\n");
  // Moving whole lines cannot change the length. A difference means the line breaks were not
  // restored as they were, for instance where they were not CR LF.
  if (result.size() != text.size()) return std::nullopt;
  return result;
}

// The name alone decides which bit a file carries. "A.cs" sums to 325, and 325 mod 64 is 5, so it
// carries bit 5 of word B; "a.cs" gives 37 and carries bit 5 of word A.
bool SourceTimeBit(std::string_view fileName, const TMarkingWords& words) {
  unsigned sum = 0;
  for (char16_t unit : Utf8ToUtf16(fileName)) sum += unit;
  const unsigned s = sum % 64;
  return s >= 32 ? Bit(words.a, s - 32) : Bit(words.b, s);
}

bool MarkExtractedFile(TMachine& machine, const std::string& folder, const std::string& fileName,
                       const TMarkingWords& words) {
  // An exception from any step ends here as false, even if an earlier mark on the same file had
  // already been written.
  try {
    const std::string path = JoinPath(folder, fileName);
    bool changed = false;
    if (SameTextAscii(fileName, VersionFileName()))
      changed = MarkVersionFile(machine, path, words) || changed;
    else if (SameTextAscii(fileName, "Descriptions.resx"))
      changed = MarkDescriptionsFile(machine, path, words.a) || changed;
    // Runs after the text marks because it adjusts the time they leave. The version file arrives
    // with a zero fraction of a second and so gets the 252 milliseconds.
    if (ExtractFileExt(fileName) == ".cs")
      changed = MarkSourceTime(machine, path, SourceTimeBit(fileName, words)) || changed;
    return changed;
  } catch (...) {
    return false;
  }
}

}  // namespace velmora
