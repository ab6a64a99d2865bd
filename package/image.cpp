/*
 * Measures how far a PE or ELF image reaches from its headers. ImageKindAt and EndOfImage each
 * open the file and load a probe of 1,024 bytes at base, whose first bytes choose the format.
 * PeEnd works from the probe alone, while ElfEnd goes back to the open file for its tables. Both
 * count from base and give 0 for an image they cannot measure.
 */
#include "package/image.h"

#include <cstring>
#include <vector>

#include "package/package_file.h"

namespace velmora {
namespace {

constexpr size_t kProbeSize = 1024;

template <class T>
T Load(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// Accepts 32-bit (1) and 64-bit (2) classes, little-endian only. The literal is split because the
// E would otherwise be read as part of the hex escape.
bool IsElf(const uint8_t* probe) {
  return std::memcmp(probe,
                     "\x7f"
                     "ELF",
                     4) == 0 &&
         (probe[4] == 1 || probe[4] == 2) && probe[5] == 1;
}

// The end is the last section's raw size plus its raw file offset, summed in 64 bits so that it
// cannot wrap. With e = 128 and 5 sections, the last entry is at 128 + 248 + 160 = 536, well
// inside the probe.
int64_t PeEnd(const uint8_t* probe) {
  const int64_t e = Load<uint16_t>(probe + 60);
  if (e + 512 > int64_t(kProbeSize)) return 0;
  const int64_t sections = Load<uint16_t>(probe + e + 6);
  // The fixed 248 bytes of PE signature, file header and 32-bit optional header.
  const int64_t last = e + 248 + (sections - 1) * 40;
  if (last + 256 > int64_t(kProbeSize) || last < 0) return 0;
  return int64_t(Load<uint32_t>(probe + last + 16)) + Load<uint32_t>(probe + last + 20);
}

// Reads a table of count entries of entrySize bytes at offset (relative to
// base); false when it does not lie wholly inside the file.
bool ReadTable(TPackageFile& file, int64_t base, uint64_t offset, uint64_t count, uint64_t entrySize,
               std::vector<uint8_t>& table) {
  const uint64_t bytes = count * entrySize;
  const uint64_t available = uint64_t(file.Size() - base);
  // Compares by subtraction, because offset + bytes could wrap for a huge 64-bit offset.
  if (offset > available || bytes > available - offset) return false;
  table.resize(bytes);
  return file.ReadAt(base + int64_t(offset), table.data(), bytes) == bytes;
}

int64_t ElfEnd(TPackageFile& file, int64_t base, const uint8_t* probe) {
  const bool wide = probe[4] == 2;
  const uint64_t headerSize = Load<uint16_t>(probe + (wide ? 52 : 40));
  const uint64_t phOffset = wide ? Load<uint64_t>(probe + 32) : Load<uint32_t>(probe + 28);
  const uint64_t shOffset = wide ? Load<uint64_t>(probe + 40) : Load<uint32_t>(probe + 32);
  const uint64_t phEntry = Load<uint16_t>(probe + (wide ? 54 : 42));
  const uint64_t phCount = Load<uint16_t>(probe + (wide ? 56 : 44));
  const uint64_t shEntry = Load<uint16_t>(probe + (wide ? 58 : 46));
  const uint64_t shCount = Load<uint16_t>(probe + (wide ? 60 : 48));
  // Entries may be larger than the standard structure, as the size serves as the stride, but
  // smaller ones would let the field loads run past the table.
  if ((phCount && phEntry < (wide ? 56u : 32u)) || (shCount && shEntry < (wide ? 64u : 40u))) return 0;

  const uint64_t available = uint64_t(file.Size() - base);
  uint64_t end = headerSize;
  // Every extent must lie inside the file; one that does not is no image of ours.
  auto extend = [&](uint64_t offset, uint64_t size) {
    if (offset > available || size > available - offset) return false;
    end = std::max(end, offset + size);
    return true;
  };
  std::vector<uint8_t> table;
  if (phCount) {
    if (!ReadTable(file, base, phOffset, phCount, phEntry, table) || !extend(phOffset, phCount * phEntry)) return 0;
    for (uint64_t i = 0; i < phCount; ++i) {
      const uint8_t* entry = table.data() + i * phEntry;
      uint64_t offset = wide ? Load<uint64_t>(entry + 8) : Load<uint32_t>(entry + 4);
      // The size in the file, not in memory, which can be larger.
      uint64_t size = wide ? Load<uint64_t>(entry + 32) : Load<uint32_t>(entry + 16);
      if (size && !extend(offset, size)) return 0;
    }
  }
  if (shCount) {
    if (!ReadTable(file, base, shOffset, shCount, shEntry, table) || !extend(shOffset, shCount * shEntry)) return 0;
    // Sections of this type, such as .bss, occupy no file bytes; counting their size would push
    // the end too far.
    constexpr uint32_t kNoBits = 8;
    for (uint64_t i = 0; i < shCount; ++i) {
      const uint8_t* entry = table.data() + i * shEntry;
      if (Load<uint32_t>(entry + 4) == kNoBits) continue;
      uint64_t offset = wide ? Load<uint64_t>(entry + 24) : Load<uint32_t>(entry + 16);
      uint64_t size = wide ? Load<uint64_t>(entry + 32) : Load<uint32_t>(entry + 20);
      if (size && !extend(offset, size)) return 0;
    }
  }
  return int64_t(end);
}

// Leaves the file open for ElfEnd. Fewer than 1,024 bytes after base counts as no image.
bool ReadProbe(TMachine& machine, TPackageFile& file, const std::string& path, int64_t base, uint8_t* probe) {
  return base >= 0 && file.Open(machine, path) && file.ReadAt(base, probe, kProbeSize) == kProbeSize;
}

}  // namespace

const char* ImageKindName(TImageKind kind) {
  switch (kind) {
    case ikPE:
      return "PE";
    case ikELF:
      return "ELF";
    default:
      return "none";
  }
}

// The two letters MZ are enough for ikPE here, so EndOfImage may still return 0 for such a file.
TImageKind ImageKindAt(TMachine& machine, const std::string& path, int64_t base) {
  TPackageFile file;
  uint8_t probe[kProbeSize];
  if (!ReadProbe(machine, file, path, base, probe)) return ikNone;
  if (probe[0] == 'M' && probe[1] == 'Z') return ikPE;
  return IsElf(probe) ? ikELF : ikNone;
}

int32_t EndOfImage(TMachine& machine, const std::string& path, int64_t base) {
  TPackageFile file;
  uint8_t probe[kProbeSize];
  if (!ReadProbe(machine, file, path, base, probe)) return 0;
  int64_t end = 0;
  if (probe[0] == 'M' && probe[1] == 'Z')
    end = PeEnd(probe);
  else if (IsElf(probe))
    end = ElfEnd(file, base, probe);
  // The sum is checked in 64 bits before it is narrowed to the 32-bit result.
  if (end <= 0 || base + end > INT32_MAX) return 0;
  return int32_t(base + end);
}

}  // namespace velmora
