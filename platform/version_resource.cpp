/*
 * Finds the version block in a PE image held in memory and reads values out of it by key.
 * FindVersionResource goes from the headers to the section table and down three resource directory
 * levels to the data. QueryVersionValue then walks the block's nested nodes, and VersionString
 * calls it twice, because the translation value it reads first names the string table to look in.
 * The parsed views point into the caller's bytes and must not outlive them. The file functions at
 * the end turn failure to open, read or find into an empty string.
 */
#include "platform/version_resource.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/text.h"
#include "platform/machine/files.h"
#include "platform/machine/machine.h"
#include "platform/utf16.h"

namespace velmora {
namespace {

constexpr uint32_t kResourceTypeVersion = 16;
constexpr uint32_t kVersionInfoId = 1;

// Bounds-checked little-endian reads: out of range reads give nullopt.
class TReader {
 public:
  explicit TReader(std::string_view data) : data_(data) {}
  std::optional<uint16_t> U16(size_t at) const {
    // Comparing the remaining size rather than at + 2 keeps a huge offset from wrapping around and
    // passing.
    if (at > data_.size() || data_.size() - at < 2) return std::nullopt;
    return static_cast<uint16_t>(Byte(at) | Byte(at + 1) << 8);
  }
  std::optional<uint32_t> U32(size_t at) const {
    if (at > data_.size() || data_.size() - at < 4) return std::nullopt;
    return static_cast<uint32_t>(Byte(at) | Byte(at + 1) << 8 | Byte(at + 2) << 16 | uint32_t(Byte(at + 3)) << 24);
  }
  size_t size() const { return data_.size(); }

 private:
  uint32_t Byte(size_t at) const { return static_cast<unsigned char>(data_[at]); }
  std::string_view data_;
};

struct TSection {
  uint32_t virtualAddress, virtualSize, rawOffset, rawSize;
};

// The section table of a PE image and the resource directory's address.
struct TPeImage {
  std::vector<TSection> sections;
  // Zero means the image has no resource directory, and FindVersionResource stops there.
  uint32_t resourceRva = 0;

  // File offset of an address inside a section's raw data.
  std::optional<size_t> Offset(uint32_t rva, size_t fileSize) const {
    for (const TSection& s : sections) {
      // Either size can be the larger one, so the section is matched by both and the raw size is
      // tested separately below.
      uint32_t extent = std::max(s.virtualSize, s.rawSize);
      if (rva < s.virtualAddress || rva - s.virtualAddress >= extent) continue;
      uint64_t delta = rva - s.virtualAddress;
      // An address past the raw data exists only in memory, so no file byte belongs to it.
      if (delta >= s.rawSize) return std::nullopt;
      // Added in 64 bits so that the sum cannot wrap. With virtualAddress 0x1000 and rawOffset
      // 0x200, address 0x1058 gives delta 0x58 and file offset 0x258.
      uint64_t offset = uint64_t(s.rawOffset) + delta;
      if (offset >= fileSize) return std::nullopt;
      return static_cast<size_t>(offset);
    }
    return std::nullopt;
  }
};

// Fails on a wrong signature or a cut-off section table. A missing resource directory is no
// failure and leaves resourceRva at 0.
std::optional<TPeImage> ReadPeHeaders(std::string_view image) {
  TReader r(image);
  if (image.size() < 0x40 || image[0] != 'M' || image[1] != 'Z') return std::nullopt;
  uint32_t pe = r.U32(0x3C).value_or(UINT32_MAX);
  // The 24 bytes are the signature (4) and the COFF header (20), which is why the two reads below
  // are dereferenced without a test.
  if (pe > image.size() || image.size() - pe < 24 || image.substr(pe, 4) != std::string_view("PE\0\0", 4))
    return std::nullopt;
  size_t coff = pe + 4;
  uint16_t sectionCount = *r.U16(coff + 2);
  uint16_t optionalSize = *r.U16(coff + 16);
  size_t optional = coff + 20;
  auto magic = r.U16(optional);
  if (!magic || (*magic != 0x10B && *magic != 0x20B)) return std::nullopt;
  size_t directoryCountAt = optional + (*magic == 0x10B ? 92 : 108);
  auto directoryCount = r.U32(directoryCountAt);
  TPeImage result;
  // Directory 2 is the resource directory, so the count must exceed 2. Entries take 8 bytes and
  // follow the 4-byte count: in PE32 its address is at 92 + 4 + 16 = 112 within the optional
  // header.
  if (directoryCount && *directoryCount > 2) result.resourceRva = r.U32(directoryCountAt + 4 + 2 * 8).value_or(0);
  size_t table = optional + optionalSize;
  for (uint16_t i = 0; i < sectionCount; ++i) {
    size_t at = table + size_t(i) * 40;
    auto virtualSize = r.U32(at + 8), virtualAddress = r.U32(at + 12), rawSize = r.U32(at + 16),
         rawOffset = r.U32(at + 20);
    // This is the last of the four fields, so when it is in range the other three are too.
    if (!rawOffset) return std::nullopt;
    result.sections.push_back({*virtualAddress, *virtualSize, *rawOffset, *rawSize});
  }
  return result;
}

// One level of the resource tree: the entry with `id`, else the first entry
// when `id` is 0. Returns the entry's data word.
std::optional<uint32_t> FindResourceEntry(const TReader& r, size_t directory, uint32_t id, bool firstIfMissing) {
  auto named = r.U16(directory + 12), ids = r.U16(directory + 14);
  if (!named || !ids) return std::nullopt;
  size_t count = size_t(*named) + *ids;
  if (count == 0) return std::nullopt;
  for (size_t i = 0; i < count; ++i) {
    size_t entry = directory + 16 + i * 8;
    auto name = r.U32(entry), data = r.U32(entry + 4);
    if (!name || !data) return std::nullopt;
    // A set high bit marks an entry named by a string, which cannot match a numeric id.
    if (!(*name & 0x80000000u) && *name == id) return data;
  }
  // Entries start after the 16-byte directory header, and the data word is the second half of an
  // entry.
  if (firstIfMissing) return r.U32(directory + 16 + 4);
  return std::nullopt;
}

// One node of a VS_VERSIONINFO tree.
struct TVersionNode {
  std::u16string key;
  bool isText = false;
  std::string_view value;     // raw value bytes
  std::string_view children;  // bytes holding the child nodes
  size_t length = 0;          // whole node, before padding
};

// Rounds up to a multiple of 4: 30 becomes 32, and 32 stays.
size_t Align4(size_t offset) { return (offset + 3) & ~size_t(3); }

std::optional<TVersionNode> ReadNode(std::string_view data) {
  TReader r(data);
  auto length = r.U16(0), valueLength = r.U16(2), type = r.U16(4);
  // The lower bound also makes the other two header words readable and lets FindChild move forward
  // on each pass.
  if (!length || *length < 6 || *length > data.size()) return std::nullopt;
  data = data.substr(0, *length);
  TVersionNode node;
  node.length = *length;
  node.isText = *type == 1;
  size_t at = 6;
  for (;;) {
    auto unit = TReader(data).U16(at);
    if (!unit) return std::nullopt;
    at += 2;
    if (*unit == 0) break;
    node.key += static_cast<char16_t>(*unit);
  }
  // Offsets count from the node's start. For the key "Translation" the loop ends at 6 + 24 = 30,
  // the value starts at 32, and with 4 value bytes the children would start at 36.
  size_t valueStart = std::min(Align4(at), data.size());
  // Text lengths count 16-bit units and binary lengths count bytes; both are cut at the node's
  // end.
  size_t valueBytes = std::min<size_t>(node.isText ? size_t(*valueLength) * 2 : *valueLength, data.size() - valueStart);
  node.value = data.substr(valueStart, valueBytes);
  size_t childStart = std::min(Align4(valueStart + valueBytes), data.size());
  node.children = data.substr(childStart);
  return node;
}

std::optional<TVersionNode> FindChild(const TVersionNode& parent, std::u16string_view key) {
  std::string_view rest = parent.children;
  while (rest.size() >= 6) {
    auto child = ReadNode(rest);
    // Without a valid length the next sibling cannot be located, so the search ends.
    if (!child) return std::nullopt;
    if (SameTextAscii(Utf16ToUtf8(child->key), Utf16ToUtf8(key))) return child;
    // The last child may lack its padding, hence the limit.
    rest.remove_prefix(std::min(rest.size(), Align4(child->length)));
  }
  return std::nullopt;
}

std::string TextValue(std::string_view bytes) {
  std::u16string text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char16_t unit =
        static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (unit == 0) break;
    text += unit;
  }
  return Utf16ToUtf8(text);
}

std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    // Dropping empty parts makes leading and repeated backslashes harmless; a path of backslashes
    // alone gives no keys and so selects the root node.
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

std::optional<std::string_view> FindVersionResource(std::string_view image) {
  auto pe = ReadPeHeaders(image);
  if (!pe || pe->resourceRva == 0) return std::nullopt;
  auto rootOffset = pe->Offset(pe->resourceRva, image.size());
  if (!rootOffset) return std::nullopt;
  TReader r(image.substr(*rootOffset));
  // Type RT_VERSION, then name 1 (else the first), then the first language.
  auto names = FindResourceEntry(r, 0, kResourceTypeVersion, false);
  // The high bit marks a subdirectory, whose offset counts from the root of the tree. The language
  // level below must have it clear, as it leads to the data entry.
  if (!names || !(*names & 0x80000000u)) return std::nullopt;
  auto languages = FindResourceEntry(r, *names & 0x7FFFFFFFu, kVersionInfoId, true);
  if (!languages || !(*languages & 0x80000000u)) return std::nullopt;
  auto entry = FindResourceEntry(r, *languages & 0x7FFFFFFFu, 0, true);
  if (!entry || (*entry & 0x80000000u)) return std::nullopt;
  // Unlike the directory offsets, this is an image address and has to go through the section table
  // again.
  auto dataRva = r.U32(*entry), dataSize = r.U32(*entry + 4);
  if (!dataRva || !dataSize) return std::nullopt;
  auto dataOffset = pe->Offset(*dataRva, image.size());
  if (!dataOffset) return std::nullopt;
  return image.substr(*dataOffset, std::min<size_t>(*dataSize, image.size() - *dataOffset));
}

std::optional<std::string> QueryVersionValue(std::string_view versionInfo, std::string_view subBlock) {
  auto node = ReadNode(versionInfo);
  if (!node) return std::nullopt;
  std::vector<std::string> keys = SplitPath(subBlock);
  for (const std::string& key : keys) {
    // Replacing the node is fine while its children are searched, since its views refer to
    // versionInfo and not to the node itself.
    node = FindChild(*node, Utf8ToUtf16(key));
    if (!node) return std::nullopt;
  }
  if (node->isText) return TextValue(node->value);
  return std::string(node->value);
}

std::string VersionString(std::string_view versionInfo, const std::string& name, const std::string& prefix) {
  auto translation = QueryVersionValue(versionInfo, prefix + "VarFileInfo\\Translation");
  // Four bytes hold one language and code page pair, so both reads below succeed. Bytes 09 04 B0
  // 04 select the table "040904b0".
  if (!translation || translation->size() < 4) return "";
  TReader r(*translation);
  std::string query =
      Format("%sStringFileInfo\\%.4x%.4x\\%s", prefix.c_str(), unsigned(*r.U16(0)), unsigned(*r.U16(2)), name.c_str());
  return QueryVersionValue(versionInfo, query).value_or("");
}

namespace {

// Maps the file read-only and returns the string of its version resource.
std::string ReadVersionString(TMachine& machine, const std::string& path, const std::string& name,
                              const std::string& prefix) {
  TMachineFile file;
  std::string image;
  if (!file.Open(machine, path, omRead) || !file.IsRegularFile() || !file.ReadAll(image)) return "";
  // The block is a view into image, which must live until the string has been copied out.
  auto block = FindVersionResource(image);
  return block ? VersionString(*block, name, prefix) : "";
}

}  // namespace

std::string FileDescription(TMachine& machine, const std::string& path) {
  return ReadVersionString(machine, path, "FileDescription", "\\");
}

std::string FileProductVersion(TMachine& machine, const std::string& path) {
  return ReadVersionString(machine, path, "ProductVersion", "\\\\");
}

}  // namespace velmora
