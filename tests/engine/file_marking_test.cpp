// Marking of extracted source files with the words A and B.
#include "engine/file_marking.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/machine/paths.h"
#include "support/test_machine.h"

namespace velmora {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

// Checks how the bits of two 32-bit words, A and B, end up in extracted source files: as blanks at
// the ends of marker lines, as one bit of a file's modification time, and as the order of the
// entries in a resource file. Some tests call the text and bit functions directly; the others
// place a file with a chosen time on the test machine, run MarkExtractedFile on it and read back
// its bytes and time. Input and expected resource texts come from the same helpers and differ only
// in the order of the entry numbers.
constexpr const char* kFolder = "C:\\Velmora\\Src";

class FileMarkingTest : public testing::MachineTest {
 protected:
  std::string HostOf(const std::string& name) { return ToHostPath(machine_, std::string(kFolder) + "\\" + name); }

  // The time is set after the bytes, because writing a file moves its modification time. Access
  // and modification time get the same value.
  void Place(const std::string& name, const std::string& bytes, timespec time) {
    WriteFileBytes(HostOf(name), bytes);
    const timespec times[2] = {time, time};
    ASSERT_EQ(::utimensat(AT_FDCWD, HostOf(name).c_str(), times, 0), 0);
  }

  timespec TimeOf(const std::string& name) {
    struct stat info {};
    EXPECT_EQ(::stat(HostOf(name).c_str(), &info), 0);
    return info.st_mtim;
  }
};

// A whole minute (UTC), plus seconds and nanoseconds.
timespec At(int seconds, long nanoseconds = 0) { return {1797330000 + seconds, nanoseconds}; }

// ---- AssemblyVersion.cs ----

TEST(MarkVersionLines, MarkerLinesGetBlanksFromTheBitsOfAAndB) {
  // The "using" and AssemblyVersion lines lack the word SRAssembly and end in blanks: they must
  // keep those blanks and use up no bit. The marker lines end in CRLF, in a bare LF and in no
  // break at all, and each ending must survive.
  const std::string text =
      "using System;  \r\n"
      "[assembly: SRAssemblyTitle(\"Grid\")]\t \r\n"
      "[assembly: AssemblyVersion(\"14.2\")]  \r\n"
      "[assembly: SRAssemblyProduct(\"Suite\")]\r\n"
      "[assembly: SRAssemblyCompany(\"Velmora\")]   \n"
      "// SRAssembly last";
  struct Case {
    TMarkingWords words;
    std::vector<std::string> tails;  // after the trimmed marker lines 0, 1, 2, 3
  };
  const Case cases[] = {
      {{0, 0}, {"", "", "", ""}},
      {{0b0101, 0b0110}, {" ", "  ", "   ", ""}},
      {{0b1000, 0b1000}, {"", "", "", "   "}},
      {{0xFFFFFFF0, 0xFFFFFFF0}, {"", "", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Format("A=%x B=%x", c.words.a, c.words.b));
    const std::string expected =
        "using System;  \r\n"
        "[assembly: SRAssemblyTitle(\"Grid\")]" +
        c.tails[0] +
        "\r\n"
        "[assembly: AssemblyVersion(\"14.2\")]  \r\n"
        "[assembly: SRAssemblyProduct(\"Suite\")]" +
        c.tails[1] +
        "\r\n"
        "[assembly: SRAssemblyCompany(\"Velmora\")]" +
        c.tails[2] +
        "\n"
        "// SRAssembly last" +
        c.tails[3];
    EXPECT_EQ(MarkVersionLines(text, c.words), expected);
  }
}

TEST_F(FileMarkingTest, VersionFileIsMarkedWithItsTimeKeptAtTwoSeconds) {
  const std::string text = "[assembly: SRAssemblyTitle(\"Grid\")]\r\n";
  Place("assemblyversion.cs", text, At(7, 300000000));
  // The name is recognised in lower case too. Bit 0 of A alone gives the single marker line one
  // blank.
  EXPECT_TRUE(MarkExtractedFile(machine_, kFolder, "assemblyversion.cs", {1, 0}));
  EXPECT_EQ(ReadFileBytes(HostOf("assemblyversion.cs")), "[assembly: SRAssemblyTitle(\"Grid\")] \r\n");
  // 7.3 s is kept as 6 s; then the ".cs" mark: the name's units sum to
  // 1898, 1898 mod 64 = 42, bit 10 of A is 0, so bit 1 of 6 is cleared.
  timespec time = TimeOf("assemblyversion.cs");
  EXPECT_EQ(time.tv_sec, At(4).tv_sec);
  // Going from 7.3 s to 6 s drops the fraction, and the time mark then turns a zero fraction into
  // 252 ms.
  EXPECT_EQ(time.tv_nsec, 252000000);
}

// ---- the ".cs" time mark ----

TEST(SourceTimeBit, ComesFromANameSumOfUtf16Units) {
  // "a.cs": 97 + 46 + 99 + 115 = 357, 357 mod 64 = 37: bit 5 of A.
  EXPECT_TRUE(SourceTimeBit("a.cs", {1u << 5, 0}));
  // With every bit set except the chosen one, the result shows that no other bit is read.
  EXPECT_FALSE(SourceTimeBit("a.cs", {~(1u << 5), 0xFFFFFFFF}));
  // "b.cs": 358 mod 64 = 38: bit 6 of A.
  EXPECT_TRUE(SourceTimeBit("b.cs", {1u << 6, 0}));
  // "Ab.cs": 65 + 98 + 46 + 99 + 115 = 423, mod 64 = 39; "é.cs": 233 + 260 = 493, mod 64 = 45.
  EXPECT_TRUE(SourceTimeBit("Ab.cs", {1u << 7, 0}));
  // The two UTF-8 bytes must count as the one unit 233. Summed as bytes they would give 195 + 169
  // + 260 = 624, mod 64 = 48, which is bit 16 of A instead of bit 13.
  EXPECT_TRUE(SourceTimeBit("\xC3\xA9.cs", {1u << 13, 0}));
  // "M.cs": 77 + 260 = 337, mod 64 = 17: bit 17 of B.
  EXPECT_TRUE(SourceTimeBit("M.cs", {0, 1u << 17}));
  EXPECT_FALSE(SourceTimeBit("M.cs", {0xFFFFFFFF, ~(1u << 17)}));
}

// The bit is stored in bit 1 of the seconds, so it survives storage in steps of two seconds. Since
// 60 is a multiple of 4, flipping that bit cannot leave the minute: second 0 with the bit set
// becomes 2, and second 59 with it clear becomes 57.
TEST_F(FileMarkingTest, SourceTimeCarriesTheBitAndItsSecondsStayInTheMinute) {
  for (bool bit : {false, true}) {
    const TMarkingWords words{bit ? 1u << 5 : 0u, 0};  // "a.cs" takes bit 5 of A
    for (int second = 0; second < 60; ++second) {
      SCOPED_TRACE(Format("bit %d second %d", bit, second));
      // Every third second has a fraction of 5 ms, which must be kept; the others have none and
      // must get 252 ms.
      const long nanoseconds = second % 3 ? 0 : 5000000;
      // The file is placed anew in each round, because marking has changed the time left by the
      // round before.
      Place("a.cs", "class A {}", At(second, nanoseconds));
      MarkExtractedFile(machine_, kFolder, "a.cs", words);
      timespec time = TimeOf("a.cs");
      const long marked = time.tv_sec - At(0).tv_sec;
      ASSERT_GE(marked, 0);
      ASSERT_LE(marked, 59);
      // At(0) is a whole minute, so the difference is the second within the minute, and halving it
      // moves bit 1 to the lowest place.
      EXPECT_EQ((marked / 2) % 2 != 0, bit);
      EXPECT_LE(std::abs(marked - second), 2);
      EXPECT_EQ(time.tv_nsec, nanoseconds ? nanoseconds : 252000000);
    }
  }
}

TEST_F(FileMarkingTest, OnlyTheExactExtensionCsIsTimeMarked) {
  // All bits of both words are set, so a time mark would also turn the zero nanoseconds into 252
  // ms, even where the seconds happened to stay the same.
  for (const char* name : {"a.CS", "a.cs.txt", "a.csx"}) {
    Place(name, "x", At(1));
    EXPECT_FALSE(MarkExtractedFile(machine_, kFolder, name, {0xFFFFFFFF, 0xFFFFFFFF})) << name;
    EXPECT_EQ(TimeOf(name).tv_sec, At(1).tv_sec) << name;
    EXPECT_EQ(TimeOf(name).tv_nsec, 0) << name;
  }
}

TEST_F(FileMarkingTest, MissingFileIsNotMarkedAndNothingThrows) {
  EXPECT_FALSE(MarkExtractedFile(machine_, kFolder, "AssemblyVersion.cs", {1, 1}));
  EXPECT_FALSE(MarkExtractedFile(machine_, kFolder, "Descriptions.resx", {1, 1}));
}

// ---- Descriptions.resx ----

const char* const kHeader[] = {
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>",
    "<root>",
    "  <!-- an example:",
    "  <data name=\"Commented\" xml:space=\"preserve\">",
    "  </data> -->",
    "  <resheader name=\"resmimetype\">",
    "    <value>text/microsoft-resx</value>",
    "  </resheader>",
};

// The lines of the named entry; entry 3 has a comment before it, which
// travels with it.
std::vector<std::string> EntryLines(int index, const std::string& name) {
  // The value carries the entry's number, so a body that parted from its name in the reordering
  // would show up in the comparison.
  std::vector<std::string> lines;
  if (index == 3) lines.push_back("  <!-- the third -->");
  lines.push_back("  <data name=\"" + name + "\" xml:space=\"preserve\">");
  lines.push_back(Format("    <value>Description %02d</value>", index));
  lines.push_back("  </data>");
  return lines;
}

// Names "Key00".."KeyNN" (some spelled in lower case), given in reverse order.
std::string ResxText(const std::vector<int>& order, const std::string& lineBreak = "\r\n") {
  // The header holds a data element inside an XML comment. It must not count as an entry: with it,
  // the text of 37 entries below would reach 38 and be rewritten.
  std::vector<std::string> lines(std::begin(kHeader), std::end(kHeader));
  // Every fifth name is in lower case, so the expected orders hold only if names are sorted
  // without regard to case: key05 belongs between Key04 and Key06.
  auto name = [](int i) { return Format(i % 5 == 0 ? "key%02d" : "Key%02d", i); };
  for (int i : order) {
    std::vector<std::string> entry = EntryLines(i, name(i));
    lines.insert(lines.end(), entry.begin(), entry.end());
  }
  lines.push_back("</root>");
  return Join(lines, lineBreak);
}

std::vector<int> Reversed(int count) {
  std::vector<int> order;
  for (int i = count - 1; i >= 0; --i) order.push_back(i);
  return order;
}

// Both ends are included; the result is empty when from is above to.
std::vector<int> Range(int from, int to) {
  std::vector<int> order;
  for (int i = from; i <= to; ++i) order.push_back(i);
  return order;
}

std::vector<int> Concat(std::vector<std::vector<int>> parts) {
  std::vector<int> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Counts from the higher number down to the lower, both included.
std::vector<int> Down(int from, int to) {
  std::vector<int> order = Range(to, from);
  std::reverse(order.begin(), order.end());
  return order;
}

TEST(ReorderDescriptions, EntriesAreWrittenInTheOrderWordAGives) {
  struct Case {
    uint32_t a;
    int count;
    std::vector<int> expected;
  };
  // Positions whose bit is 1 keep their name, and those whose bit is 0 take theirs in reverse. The
  // middle is exchanged with the last name only when the number of zero bits is odd, so 32 or 6
  // zeros cause no exchange while 5 or 29 do.
  const Case cases[] = {
      // A = 0: positions 0..31 reversed, then 32..37 reversed (count of ones 0).
      {0, 38, Concat({Down(31, 0), Down(37, 32)})},
      // All ones: 0..31 in place; 32 ones = 100000b, zero bits 0..4 give
      // 32..36, reversed with the middle (34) exchanged with the last name.
      {0xFFFFFFFF, 40, Concat({Range(0, 31), {36, 35, 39, 33, 32, 37, 38, 34}})},
      // 111b: zeros at 3..31 reversed with the middle 17 exchanged with the
      // last name; 3 ones = 011b: zeros at 34..37 reversed.
      {7, 38, Concat({Range(0, 2), Down(31, 18), {37}, Down(16, 3), {32, 33, 17, 36, 35, 34}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Format("A=%x count=%d", c.a, c.count));
    std::optional<std::string> result = ReorderDescriptions(ResxText(Reversed(c.count)), c.a);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, ResxText(c.expected));
  }
}

TEST(ReorderDescriptions, TextsThatAreLeftAlone) {
  struct Case {
    const char* what;
    std::string text;
    uint32_t a;
  };
  // The least count is 38: 32 positions for the bits of A and six for its count of ones, which can
  // be 32 = 100000b.
  const Case cases[] = {
      {"37 entries", ResxText(Reversed(37)), 0},
      {"ends with a line break", ResxText(Reversed(38)) + "\r\n", 0},
      {"LF line breaks", ResxText(Reversed(38), "\n"), 0},
      // A = 1: the middle exchanges would write one entry twice and lose
      // another; such a text is not rewritten.
      {"exchange would repeat an entry", ResxText(Reversed(38)), 1},
  };
  for (const Case& c : cases) EXPECT_FALSE(ReorderDescriptions(c.text, c.a).has_value()) << c.what;
}

TEST(ReorderDescriptions, NameUsedTwiceLeavesTheTextAlone) {
  std::string text = ResxText(Reversed(40));
  const std::string second = "name=\"Key01\"";
  // Both names have the same length, so the size of the new one also fits the old. Forty entries
  // and A = 0 would otherwise be rewritten, which leaves the repeated name as the only reason to
  // refuse.
  text.replace(text.find("name=\"Key02\""), second.size(), second);
  EXPECT_FALSE(ReorderDescriptions(text, 0).has_value());
}

TEST_F(FileMarkingTest, DescriptionsFileIsRewrittenInItsEncodingWithItsTime) {
  const std::string text = ResxText(Reversed(38));
  const std::string expected = ResxText(Concat({Down(31, 0), Down(37, 32)}));
  struct Case {
    const char* what;
    std::string bom;
  };
  for (const Case& c : {Case{"UTF-8 with BOM", "\xEF\xBB\xBF"}, Case{"plain", ""}}) {
    SCOPED_TRACE(c.what);
    Place("Descriptions.resx", c.bom + text, At(13, 400000000));
    EXPECT_TRUE(MarkExtractedFile(machine_, kFolder, "descriptions.RESX", {0, 0}));
    EXPECT_EQ(ReadFileBytes(HostOf("Descriptions.resx")), c.bom + expected);
    // Unlike the version file, this one gets its time back exactly, with odd second and fraction.
    EXPECT_EQ(TimeOf("Descriptions.resx").tv_sec, At(13).tv_sec);
    EXPECT_EQ(TimeOf("Descriptions.resx").tv_nsec, 400000000);
  }
}

TEST_F(FileMarkingTest, Utf16DescriptionsFileKeepsItsEncoding) {
  auto utf16 = [](const std::string& text) {
    std::string bytes = "\xFF\xFE";
    // A zero after each character makes UTF-16LE for ASCII text only. The braces build a string of
    // two characters; parentheses would mean c copies of the zero.
    for (char c : text) bytes += std::string{c, '\0'};
    return bytes;
  };
  Place("Descriptions.resx", utf16(ResxText(Reversed(38))), At(0));
  EXPECT_TRUE(MarkExtractedFile(machine_, kFolder, "Descriptions.resx", {0, 0}));
  EXPECT_EQ(ReadFileBytes(HostOf("Descriptions.resx")), utf16(ResxText(Concat({Down(31, 0), Down(37, 32)}))));
}

TEST_F(FileMarkingTest, DescriptionsFileWithFewEntriesIsNotTouched) {
  const std::string text = ResxText(Reversed(37));
  Place("Descriptions.resx", text, At(13, 400000000));
  EXPECT_FALSE(MarkExtractedFile(machine_, kFolder, "Descriptions.resx", {0, 0}));
  EXPECT_EQ(ReadFileBytes(HostOf("Descriptions.resx")), text);
  EXPECT_EQ(TimeOf("Descriptions.resx").tv_nsec, 400000000);
}

}  // namespace
}  // namespace velmora
