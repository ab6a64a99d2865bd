// Small PE images built in memory for the version-resource tests: a DOS
// header, the PE headers (PE32 or PE32+) and one ".rsrc" section holding a
// VS_VERSIONINFO resource made from the given string tables.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velmora::testing {

// A growing byte string for binary layouts. Numbers are appended lowest byte first, and the calls
// return the blob itself so that a structure can be written as one chain in field order.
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
  // Pads to a multiple of four counted from the start of this blob: 6 bytes get 2 more, 8 get none
  // because of the outer remainder. A nested blob stays aligned only if it is itself placed at
  // such an offset.
  TBlob& Align4() { return Zeros((4 - data.size() % 4) % 4); }
  // Overwrites two bytes that must already exist; it never extends the data.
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

// UTF-16LE of an ASCII text, with the terminating zero.
inline std::string WideZ(const std::string& ascii) {
  // Adding a zero byte to each character is right for ASCII only. "AB" becomes 41 00 42 00 and
  // then 00 00.
  std::string out;
  for (char c : ascii) out += c, out += '\0';
  return out + std::string(2, '\0');
}

// One VS_VERSIONINFO node: wLength, wValueLength, wType, key, value, children.
inline std::string VersionNode(const std::string& key, const std::string& value, bool text,
                               const std::vector<std::string>& children) {
  TBlob b;
  // The length is not known yet and starts as 0. A text value is counted in 16-bit units with its
  // terminator, so "AB" counts 3, while a binary value is counted in bytes.
  b.U16(0).U16(uint16_t(text ? value.size() / 2 : value.size())).U16(text ? 1 : 0).Bytes(WideZ(key)).Align4();
  b.Bytes(value);
  // Padding goes in front of each child and not behind the last, so the node's length does not
  // include trailing padding.
  for (const std::string& child : children) b.Align4().Bytes(child);
  // The length field has 16 bits, so a node must stay below 65536 bytes for it to be right.
  b.SetU16(0, uint16_t(b.data.size()));
  return b.data;
}

struct TStringTable {
  uint16_t language, codePage;
  std::vector<std::pair<std::string, std::string>> strings;
};

inline std::string VersionInfo(const std::vector<TStringTable>& tables, uint16_t language, uint16_t codePage) {
  TBlob fixed;
  // 4 + 4 + 44 bytes make up the 52 bytes of the fixed version structure; apart from signature and
  // structure version it is all zero.
  fixed.U32(0xFEEF04BD).U32(0x00010000).Zeros(44);
  std::vector<std::string> stringTables;
  for (const TStringTable& table : tables) {
    std::vector<std::string> strings;
    for (const auto& [name, value] : table.strings) strings.push_back(VersionNode(name, WideZ(value), true, {}));
    char key[9];
    // Language and code page become eight hexadecimal digits: 0x409 and 1200 give 040904b0. The
    // ninth byte is for the terminator.
    std::snprintf(key, sizeof key, "%04x%04x", table.language, table.codePage);
    stringTables.push_back(VersionNode(key, "", true, strings));
  }
  // The translation comes from its own parameters, so a test can make it differ from the string
  // tables that are present.
  TBlob translation;
  translation.U16(language).U16(codePage);
  std::string varFileInfo = VersionNode("VarFileInfo", "", true, {VersionNode("Translation", translation.data, false, {})});
  return VersionNode("VS_VERSION_INFO", fixed.data, false,
                     {VersionNode("StringFileInfo", "", true, stringTables), varFileInfo});
}

// A PE image whose only section holds the resource tree with the version
// block (none when versionInfo is empty).
inline std::string PeImage(const std::string& versionInfo, bool pe32Plus = false) {
  constexpr uint32_t kSectionRva = 0x1000, kSectionFileOffset = 0x200;
  TBlob rsrc;
  if (!versionInfo.empty()) {
    // A directory with one entry takes 16 + 8 = 24 bytes, so the three levels start at 0, 0x18 and
    // 0x30. The high bit marks an offset that leads to another directory; the last level lacks it
    // and leads to the data entry at 0x48.
    rsrc.U32(0).U32(0).U16(0).U16(0).U16(0).U16(1).U32(16).U32(0x80000000u | 0x18);   // type 16
    rsrc.U32(0).U32(0).U16(0).U16(0).U16(0).U16(1).U32(1).U32(0x80000000u | 0x30);    // name 1
    rsrc.U32(0).U32(0).U16(0).U16(0).U16(0).U16(1).U32(0x409).U32(0x48);              // language
    // The data entry is 16 bytes long, so the version block begins at 0x58. Its address counts
    // from the image base, unlike the offsets above, which count from the start of the section.
    rsrc.U32(kSectionRva + 0x58).U32(uint32_t(versionInfo.size())).U32(0).U32(0);     // data entry
    rsrc.Bytes(versionInfo);
  }
  uint16_t optionalSize = pe32Plus ? 240 : 224;
  TBlob image;
  // 2 + 0x3A bytes reach offset 0x3C, where the DOS header stores the position of the PE header,
  // 0x40.
  image.Bytes("MZ").Zeros(0x3A).U32(0x40);
  image.Bytes(std::string("PE\0\0", 4)).U16(pe32Plus ? 0x8664 : 0x14C).U16(1).U32(0).U32(0).U32(0);
  image.U16(optionalSize).U16(0x2102);
  size_t optional = image.data.size();
  image.U16(pe32Plus ? 0x20B : 0x10B).Zeros(optionalSize - 2);
  // The directory count stands at offset 92 of the optional header, or at 108 in PE32+ with its
  // wider fields. It is set to 16, and the directories follow it directly.
  size_t directories = optional + (pe32Plus ? 108 : 92);
  image.data.replace(directories, 4, std::string("\x10\0\0\0", 4));
  if (!versionInfo.empty()) {
    TBlob entry;
    entry.U32(kSectionRva).U32(uint32_t(rsrc.data.size()));
    // Skips the 4-byte count and two entries of 8 bytes to reach the third, the resource
    // directory. Replacing 8 bytes by 8 keeps all later offsets in place.
    image.data.replace(directories + 4 + 2 * 8, 8, entry.data);
  }
  // Rounds up to whole blocks of 0x200: 0x201 bytes take 0x400, and an empty section takes none.
  uint32_t rawSize = uint32_t((rsrc.data.size() + 0x1FF) & ~size_t(0x1FF));
  image.Bytes(std::string(".rsrc\0\0\0", 8)).U32(uint32_t(rsrc.data.size())).U32(kSectionRva);
  image.U32(rawSize).U32(kSectionFileOffset).Zeros(16);
  // The headers end at 352 bytes, or 368 for PE32+, so the padding up to 0x200 can't become
  // negative.
  image.Zeros(kSectionFileOffset - image.data.size()).Bytes(rsrc.data).Zeros(rawSize - rsrc.data.size());
  return image.data;
}

}  // namespace velmora::testing
