// The program image at the start of a setup file (or of a nested setup inside
// it): where it ends, which is where its package begins.
#pragma once

#include <cstdint>
#include <string>

namespace velmora {

class TMachine;

enum TImageKind { ikNone, ikPE, ikELF };

const char* ImageKindName(TImageKind kind);

// The kind of image at offset base of the file (a Windows path).
TImageKind ImageKindAt(TMachine& machine, const std::string& path, int64_t base);

// base + the end of the image found at base, or 0 when there is none.
// PE: measured by the last entry of its section table (header fields at fixed
// places within the first 1,024 bytes). ELF (our own setup): the largest end
// of its section table, program header table, sections and segments. An
// image that claims to reach past the end of the file has no package.
int32_t EndOfImage(TMachine& machine, const std::string& path, int64_t base);

}  // namespace velmora
