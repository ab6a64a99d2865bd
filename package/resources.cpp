/*
 * Writes and reads a block of resources kept in an ELF section. BuildResourceSection lays out
 * header, index and bytes. For reading, the TResourceFile constructor gets the section's range
 * from FindElfSection, checks the index and turns its offsets into file positions, which Locate
 * and Read then use. The free functions at the end share one static TResourceFile for the running
 * program.
 */
#include "package/resources.h"

#include <cstring>
#include <string_view>

#include "platform/machine/files.h"
#include "platform/machine/host.h"

namespace velmora {

namespace {

constexpr char kMagic[8] = {'V', 'L', 'M', 'R', 'E', 'S', '0', '1'};
constexpr size_t kEntrySize = 24;
constexpr size_t kHeaderSize = 12;

// Assembles the value byte by byte, so host byte order and the alignment of data do not matter: 0C
// 00 00 00 gives 12. The inner cast to uint8_t stops bytes from 0x80 up being sign-extended.
template <class T>
T ReadLe(const char* data) {
  T value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<uint8_t>(data[i])) << (8 * i);
  return value;
}

template <class T>
void AppendLe(std::string& out, T value) {
  for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A short read counts as failure, so callers never parse a partly filled buffer.
bool ReadAt(TMachineFile& in, uint64_t offset, char* data, size_t size) {
  return in.ReadAt(static_cast<int64_t>(offset), data, size) == size;
}

uint64_t FileSize(const TMachineFile& in) {
  // A negative size becomes 0; cast to unsigned, it would be a huge limit that lets bad ranges
  // pass.
  int64_t size = in.Size();
  return size < 0 ? 0 : static_cast<uint64_t>(size);
}

bool OpenForReading(TMachineFile& file, const std::string& hostPath) { return file.OpenHost(hostPath, omRead); }

}  // namespace

std::string BuildResourceSection(const std::vector<TResource>& resources) {
  // kMagic has no terminating zero, so its length is passed explicitly.
  std::string out(kMagic, sizeof kMagic);
  AppendLe<uint32_t>(out, static_cast<uint32_t>(resources.size()));
  // The bytes start behind the header and the whole index: two resources give 12 + 2 * 24 = 60,
  // and if the first has 5 bytes the second starts at 65.
  uint64_t offset = kHeaderSize + kEntrySize * resources.size();
  for (const TResource& resource : resources) {
    AppendLe<uint32_t>(out, resource.type);
    AppendLe<uint32_t>(out, resource.id);
    AppendLe<uint64_t>(out, offset);
    AppendLe<uint64_t>(out, resource.bytes.size());
    offset += resource.bytes.size();
  }
  // Must run in the same order as the index loop, which summed the offsets in that order.
  for (const TResource& resource : resources) out += resource.bytes;
  return out;
}

std::optional<TSectionRange> FindElfSection(const std::string& hostPath, const std::string& name) {
  TMachineFile in;
  if (!OpenForReading(in, hostPath)) return std::nullopt;
  uint64_t fileSize = FileSize(in);
  char header[64];
  if (!ReadAt(in, 0, header, sizeof header)) return std::nullopt;
  // ELF64, little-endian.
  if (std::memcmp(header,
                  "\x7f"
                  "ELF",
                  4) != 0 ||
      header[4] != 2 || header[5] != 1)
    return std::nullopt;
  uint64_t shoff = ReadLe<uint64_t>(header + 0x28);
  uint16_t shentsize = ReadLe<uint16_t>(header + 0x3A);
  uint16_t shnum = ReadLe<uint16_t>(header + 0x3C);
  uint16_t shstrndx = ReadLe<uint16_t>(header + 0x3E);
  // An ELF64 section header takes 64 bytes. A larger entry size is fine because section() steps by
  // shentsize.
  if (shentsize < 64 || shnum == 0 || shstrndx >= shnum) return std::nullopt;
  // Testing shoff first and then subtracting avoids a sum that could wrap around for a huge shoff.
  if (shoff > fileSize || uint64_t{shentsize} * shnum > fileSize - shoff) return std::nullopt;

  std::string table(static_cast<size_t>(shentsize) * shnum, '\0');
  if (!ReadAt(in, shoff, table.data(), table.size())) return std::nullopt;
  auto section = [&](size_t index) { return table.data() + index * shentsize; };
  // 0x18 and 0x20 are the file offset and size fields of an ELF64 section header.
  uint64_t namesOffset = ReadLe<uint64_t>(section(shstrndx) + 0x18);
  uint64_t namesSize = ReadLe<uint64_t>(section(shstrndx) + 0x20);
  if (namesOffset > fileSize || namesSize > fileSize - namesOffset) return std::nullopt;
  std::string names(namesSize, '\0');
  if (!ReadAt(in, namesOffset, names.data(), names.size())) return std::nullopt;

  for (size_t i = 0; i < shnum; ++i) {
    uint32_t nameIndex = ReadLe<uint32_t>(section(i));
    if (nameIndex >= names.size()) continue;
    // The string's own terminating zero bounds the last name even if the table lacks one.
    if (std::string_view(names.c_str() + nameIndex) != name) continue;
    TSectionRange range{ReadLe<uint64_t>(section(i) + 0x18), ReadLe<uint64_t>(section(i) + 0x20)};
    // The first section with the name decides; a range outside the file ends the search.
    if (range.offset > fileSize || range.size > fileSize - range.offset) return std::nullopt;
    return range;
  }
  return std::nullopt;
}

TResourceFile::TResourceFile(std::string hostPath) : path_(std::move(hostPath)) {
  auto range = FindElfSection(path_, kResourceSectionName);
  if (!range || range->size < kHeaderSize) return;
  TMachineFile in;
  if (!OpenForReading(in, path_)) return;
  char header[kHeaderSize];
  if (!ReadAt(in, range->offset, header, sizeof header) || std::memcmp(header, kMagic, sizeof kMagic) != 0) return;
  uint64_t count = ReadLe<uint32_t>(header + 8);
  // Dividing the available room bounds the index allocation below: a 60-byte section holds at most
  // (60 - 12) / 24 = 2 entries.
  if (count > (range->size - kHeaderSize) / kEntrySize) return;
  std::string index(count * kEntrySize, '\0');
  if (!ReadAt(in, range->offset + kHeaderSize, index.data(), index.size())) return;
  for (size_t i = 0; i < count; ++i) {
    const char* entry = index.data() + i * kEntrySize;
    TEntry parsed{ReadLe<uint32_t>(entry), ReadLe<uint32_t>(entry + 4), ReadLe<uint64_t>(entry + 8),
                  ReadLe<uint64_t>(entry + 16)};
    // An entry must lie inside the section.
    if (parsed.offset > range->size || parsed.size > range->size - parsed.offset) return;
    // Done after the range check, which needs the offset relative to the section.
    parsed.offset += range->offset;
    entries_.push_back(parsed);
  }
  valid_ = true;
}

// Opens the file again on each call, since only the path and index are kept. A failed read gives
// the same empty string as an absent resource.
std::string TResourceFile::Read(uint32_t type, uint32_t id) const {
  std::optional<TResourceLocation> location = Locate(type, id);
  if (!location) return {};
  TMachineFile in;
  std::string bytes(location->size, '\0');
  if (!OpenForReading(in, path_) || !ReadAt(in, location->offset, bytes.data(), bytes.size())) return {};
  return bytes;
}

std::optional<TResourceLocation> TResourceFile::Locate(uint32_t type, uint32_t id) const {
  // With duplicate type and id pairs, the first entry wins.
  for (const TEntry& entry : entries_)
    if (entry.type == type && entry.id == id) return TResourceLocation{path_, entry.offset, entry.size};
  return std::nullopt;
}

std::vector<TResource> TResourceFile::Index() const {
  std::vector<TResource> result;
  for (const TEntry& entry : entries_) result.push_back(TResource{entry.type, entry.id, {}});
  return result;
}

namespace {

const TResourceFile& OwnResources() {
  // Built on the first call, so the index is parsed once per process.
  static const TResourceFile resources(RunningProgramHostPath());
  return resources;
}

}  // namespace

std::string LoadResourceBytes(uint32_t type, uint32_t id) { return OwnResources().Read(type, id); }

std::optional<TResourceLocation> LocateResource(uint32_t type, uint32_t id) {
  return OwnResources().Locate(type, id);
}

std::string LoadResourceString(uint32_t id) { return LoadResourceBytes(rtString, id); }

}  // namespace velmora
