// Writes small PE images with a version resource: the stand-in system DLLs of
// a provisioned machine carry their version this way, as Windows files do.
#include <cstdio>

#include "platform/utf16.h"
#include "platform/version_resource.h"

namespace velmora {
namespace {

// A growing byte buffer, written low byte first. The writing methods return the blob so that calls
// can be chained in file order.
class TBlob {
 public:
  TBlob& U16(uint16_t v) { return Put(v, 2); }
  TBlob& U32(uint32_t v) { return Put(v, 4); }
  TBlob& Bytes(const std::string& b) {
    data += b;
    return *this;
  }
  TBlob& Zeros(size_t n) {
    data.append(n, '\0');
    return *this;
  }
  // Pads relative to the blob's own start, so a nested node stays aligned only when it is placed
  // at a multiple of 4. Size 30 gets 2 zeros; the outer remainder makes size 32 get none.
  TBlob& Align4() { return Zeros((4 - data.size() % 4) % 4); }
  // Overwrites two bytes in place, so they must already have been written.
  void SetU16(size_t at, uint16_t v) {
    data[at] = char(v & 0xFF);
    data[at + 1] = char(v >> 8);
  }
  std::string data;

 private:
  TBlob& Put(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) data += char((v >> (8 * i)) & 0xFF);
    return *this;
  }
};

// UTF-16LE with the terminating zero unit.
std::string WideZ(const std::string& text) { return Utf16LeBytes(Utf8ToUtf16(text)) + std::string(2, '\0'); }

// One node: wLength, wValueLength (units for text, bytes for binary), wType,
// the key, the value and the children, each aligned to 4 bytes.
std::string VersionNode(const std::string& key, const std::string& value, bool text,
                        const std::vector<std::string>& children) {
  TBlob b;
  // The leading 0 holds the place of the length, which is known only once the children are in. A
  // text value arrives with its terminator, which is counted: "1.0" is 8 bytes, so 4 units.
  b.U16(0).U16(uint16_t(text ? value.size() / 2 : value.size())).U16(text ? 1 : 0).Bytes(WideZ(key)).Align4();
  b.Bytes(value);
  for (const std::string& child : children) b.Align4().Bytes(child);
  // Set before any trailing padding; the parent aligns ahead of the next child, and ReadNode's
  // caller skips that gap.
  b.SetU16(0, uint16_t(b.data.size()));
  return b.data;
}

}  // namespace

std::string BuildVersionInfo(const std::vector<TVersionStrings>& tables, uint16_t language, uint16_t codePage) {
  TBlob fixed;
  // 4 + 4 + 44 makes the 52 bytes of a VS_FIXEDFILEINFO.
  fixed.U32(0xFEEF04BD).U32(0x00010000).Zeros(44);
  std::vector<std::string> stringTables;
  for (const TVersionStrings& table : tables) {
    std::vector<std::string> strings;
    for (const auto& [name, value] : table.strings) strings.push_back(VersionNode(name, WideZ(value), true, {}));
    // Eight hex digits and the terminator, the same spelling VersionString builds for its query.
    char key[9];
    std::snprintf(key, sizeof key, "%04x%04x", table.language, table.codePage);
    stringTables.push_back(VersionNode(key, "", true, strings));
  }
  TBlob translation;
  translation.U16(language).U16(codePage);
  std::string varFileInfo =
      VersionNode("VarFileInfo", "", true, {VersionNode("Translation", translation.data, false, {})});
  return VersionNode("VS_VERSION_INFO", fixed.data, false,
                     {VersionNode("StringFileInfo", "", true, stringTables), varFileInfo});
}

std::string BuildVersionedPeImage(const std::string& versionInfo, bool pe32Plus) {
  constexpr uint32_t kSectionRva = 0x1000, kSectionFileOffset = 0x200;
  // Resource tree: type 16 -> name 1 -> language 0x409 -> data entry.
  TBlob rsrc;
  if (!versionInfo.empty()) {
    // Each directory is a 16-byte header and one 8-byte entry, so they lie at 0, 0x18 and 0x30.
    // The data entry follows at 0x48 and the version block at 0x58; changing one size moves all
    // later offsets.
    rsrc.U32(0).U32(0).U16(0).U16(0).U16(0).U16(1).U32(16).U32(0x80000000u | 0x18);
    rsrc.U32(0).U32(0).U16(0).U16(0).U16(0).U16(1).U32(1).U32(0x80000000u | 0x30);
    rsrc.U32(0).U32(0).U16(0).U16(0).U16(0).U16(1).U32(0x409).U32(0x48);
    rsrc.U32(kSectionRva + 0x58).U32(uint32_t(versionInfo.size())).U32(0).U32(0);
    rsrc.Bytes(versionInfo);
  }
  // Both sizes leave room for 16 directories of 8 bytes: 112 + 128 or 96 + 128.
  const uint16_t optionalSize = pe32Plus ? 240 : 224;
  TBlob image;
  image.Bytes("MZ").Zeros(0x3A).U32(0x40);
  image.Bytes(std::string("PE\0\0", 4)).U16(pe32Plus ? 0x8664 : 0x14C).U16(1).U32(0).U32(0).U32(0);
  image.U16(optionalSize).U16(0x2102);
  const size_t optional = image.data.size();
  image.U16(pe32Plus ? 0x20B : 0x10B).Zeros(optionalSize - 2);
  const size_t directories = optional + (pe32Plus ? 108 : 92);
  image.data.replace(directories, 4, std::string("\x10\0\0\0", 4));  // 16 data directories
  // With an empty block the directory entry stays zero, which FindVersionResource takes as no
  // resources.
  if (!versionInfo.empty()) {
    TBlob entry;
    entry.U32(kSectionRva).U32(uint32_t(rsrc.data.size()));
    image.data.replace(directories + 4 + 2 * 8, 8, entry.data);  // directory 2: resources
  }
  // Rounds up to a multiple of 0x200: 0x158 becomes 0x200, and 0 stays 0.
  const uint32_t rawSize = uint32_t((rsrc.data.size() + 0x1FF) & ~size_t(0x1FF));
  image.Bytes(std::string(".rsrc\0\0\0", 8)).U32(uint32_t(rsrc.data.size())).U32(kSectionRva);
  image.U32(rawSize).U32(kSectionFileOffset).Zeros(16);
  // The headers end at 0x170 at most, so the subtraction stays positive.
  image.Zeros(kSectionFileOffset - image.data.size()).Bytes(rsrc.data).Zeros(rawSize - rsrc.data.size());
  return image.data;
}

}  // namespace velmora
