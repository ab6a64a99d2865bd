// The marking that full packages apply to some extracted source files: two
// 32-bit words, A and B, carried by the bundle, leave a trace in trailing
// blanks of "AssemblyVersion.cs", in the order of the entries of
// "Descriptions.resx" and in bit 1 of the seconds of every ".cs" file's time.
// Marking never fails an installation: a file that cannot be marked stays as
// it was extracted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

class TMachine;

struct TMarkingWords {
  uint32_t a = 0;
  uint32_t b = 0;
};

// Marks one extracted file (Windows paths). True when the file was changed
// (its text or its time); never throws.
bool MarkExtractedFile(TMachine& machine, const std::string& folder, const std::string& fileName,
                       const TMarkingWords& words);

// The trailing-blank marks of "AssemblyVersion.cs": the text with its marker
// lines marked, every other byte and line break kept.
std::string MarkVersionLines(std::string_view text, const TMarkingWords& words);

// The entries of a "Descriptions.resx" text reordered by word A, or nothing
// when the text is to be left as it is (fewer than 38 named entries, a name
// used twice, or a result whose length differs from the text's).
std::optional<std::string> ReorderDescriptions(std::string_view text, uint32_t a);

// The value bit 1 of the seconds of a ".cs" file's time is made to carry.
bool SourceTimeBit(std::string_view fileName, const TMarkingWords& words);

}  // namespace velmora
