/*
 * Reads an assembly's identity straight from the bytes of its program image, without loading or
 * running it. ReadIdentity goes through the stages in a fixed order: PE headers, CLI header,
 * metadata root, tables header, Assembly row, then the string and blob heaps. Each stage needs
 * offsets or widths found earlier, and the first failure ends the read with its result code.
 * Stages hand back a TRead, and raw bytes are reached through TBytes, which yields nothing for a
 * range outside the data. The functions at the end turn an identity into a token, store folders
 * and a display name.
 */
#include "platform/cli_metadata.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "platform/machine/digest.h"

namespace velmora {
namespace {

constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kMachineIa64 = 0x0200;
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kMagicPe32Plus = 0x20B;
constexpr uint32_t kCliHeaderDirectory = 14;
constexpr uint32_t kCliHeaderSize = 72;

constexpr uint32_t COMIMAGE_FLAGS_ILONLY = 0x00000001;
constexpr uint32_t COMIMAGE_FLAGS_32BITREQUIRED = 0x00000002;
constexpr uint32_t COMIMAGE_FLAGS_32BITPREFERRED = 0x00020000;

constexpr uint32_t kMetadataSignature = 0x424A5342;  // "BSJB"

// HeapSizes bits of the tables stream.
constexpr uint8_t kWideStrings = 0x01;
constexpr uint8_t kWideGuids = 0x02;
constexpr uint8_t kWideBlobs = 0x04;
constexpr uint8_t kPaddingBit = 0x08;  // columns widened for growth: not written by compilers
constexpr uint8_t kExtraData = 0x40;   // one more 4-byte value after the row counts

// Metadata table numbers (ECMA-335 II.22, plus the pointer and edit-and-continue tables).
enum TTable : uint8_t {
  // The order is part of the format: a value is both the table's bit in the mask of present tables
  // and its index into the row counts. Entries must not be moved or left out.
  tModule = 0x00, tTypeRef, tTypeDef, tFieldPtr, tField, tMethodPtr, tMethodDef, tParamPtr,
  tParam, tInterfaceImpl, tMemberRef, tConstant, tCustomAttribute, tFieldMarshal, tDeclSecurity,
  tClassLayout, tFieldLayout, tStandAloneSig, tEventMap, tEventPtr, tEvent, tPropertyMap,
  tPropertyPtr, tProperty, tMethodSemantics, tMethodImpl, tModuleRef, tTypeSpec, tImplMap,
  tFieldRva, tEncLog, tEncMap, tAssembly, tAssemblyProcessor, tAssemblyOs, tAssemblyRef,
  tAssemblyRefProcessor, tAssemblyRefOs, tFile, tExportedType, tManifestResource, tNestedClass,
  tGenericParam, tMethodSpec, tGenericParamConstraint,
};
// One slot for each bit of the 64-bit mask, because a table that is not named above still has a
// row count to step over.
constexpr int kTableCount = 64;
// Marks an unused tag of a coded index (CustomAttributeType).
constexpr uint8_t kNoTable = 0xFF;

// Bounds-checked little-endian reads from a byte range.
class TBytes {
 public:
  TBytes() = default;
  explicit TBytes(std::string_view data) : data_(data) {}

  // Subtracting instead of adding avoids a wrap with huge offsets. For 10 bytes, at 8 and count 4
  // leave 10 - 8 = 2, which is less than 4, so the answer is false.
  bool Has(uint64_t at, uint64_t count) const { return at <= data_.size() && data_.size() - at >= count; }
  std::optional<uint32_t> U8(uint64_t at) const { return Read(at, 1); }
  std::optional<uint32_t> U16(uint64_t at) const { return Read(at, 2); }
  std::optional<uint32_t> U32(uint64_t at) const { return Read(at, 4); }
  std::optional<uint64_t> U64(uint64_t at) const {
    auto low = U32(at), high = U32(at + 4);
    if (!low || !high) return std::nullopt;
    return uint64_t(*high) << 32 | *low;
  }
  // An index column of 2 or 4 bytes.
  std::optional<uint32_t> Index(uint64_t at, int width) const { return Read(at, width); }
  // The part shares the memory of the whole and has its own offsets starting at 0.
  std::optional<TBytes> Sub(uint64_t at, uint64_t count) const {
    if (!Has(at, count)) return std::nullopt;
    return TBytes(data_.substr(at, count));
  }
  std::string_view View() const { return data_; }
  size_t size() const { return data_.size(); }

 private:
  std::optional<uint32_t> Read(uint64_t at, int count) const {
    if (!Has(at, count)) return std::nullopt;
    uint32_t value = 0;
    // Runs from the highest byte down, so the bytes 34 12 (hex) give 0x1234. The unsigned cast
    // keeps bytes from 0x80 up from being sign-extended.
    for (int i = count - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(data_[at + i]);
    return value;
  }
  // Not owned: the image must outlive each TBytes cut from it. Texts meant for the identity are
  // copied into strings.
  std::string_view data_;
};

// A failure found while reading: the result to hand back.
struct TFailure {
  TIdentityResult result;
};
// Holds either a value or the reason there is none. Check ok() before using * or ->, which would
// otherwise access an empty optional; failure() means something only when ok() is false.
template <class T>
class TRead {
 public:
  TRead(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose, like std::expected
  TRead(TFailure failure) : failure_(failure.result) {}
  bool ok() const { return value_.has_value(); }
  TIdentityResult failure() const { return failure_; }
  T& operator*() { return *value_; }
  T* operator->() { return &*value_; }

 private:
  std::optional<T> value_;
  TIdentityResult failure_ = irOk;
};

constexpr TFailure kDamaged{irDamaged};

struct TSection {
  uint32_t virtualAddress, virtualSize, rawOffset, rawSize;
};

struct TPeImage {
  uint16_t machine = 0;
  bool pe32Plus = false;
  uint32_t cliRva = 0, cliSize = 0;
  std::vector<TSection> sections;
};

TRead<TPeImage> ReadPeHeaders(TBytes image) {
  // The size check also guarantees the 4 bytes at 0x3C, so the next read can be dereferenced
  // untested.
  if (image.size() < 0x40 || image.View().substr(0, 2) != "MZ") return TFailure{irNotPortableExecutable};
  uint32_t pe = *image.U32(0x3C);
  // 24 bytes are the 4-byte signature and the 20-byte COFF header, which covers the fixed reads
  // below up to the optional header.
  if (!image.Has(pe, 24) || image.View().substr(pe, 4) != std::string_view("PE\0\0", 4))
    return TFailure{irNotPortableExecutable};
  TPeImage result;
  uint64_t coff = uint64_t(pe) + 4;
  result.machine = static_cast<uint16_t>(*image.U16(coff));
  uint32_t sectionCount = *image.U16(coff + 2);
  uint32_t optionalSize = *image.U16(coff + 16);
  uint64_t optional = coff + 20;
  auto magic = image.U16(optional);
  // The whole declared optional header must be in the file; the directory reads below depend on
  // this.
  if (!magic || (*magic != kMagicPe32 && *magic != kMagicPe32Plus) || !image.Has(optional, optionalSize))
    return kDamaged;
  result.pe32Plus = *magic == kMagicPe32Plus;
  // The fields before the directory count take 16 bytes more in PE32+. The CLI directory therefore
  // starts at 92 + 4 + 8 * 14 = 208 in PE32 and at 224 in PE32+.
  uint64_t directoryCountAt = optional + (result.pe32Plus ? 108 : 92);
  uint64_t cliDirectory = directoryCountAt + 4 + 8 * kCliHeaderDirectory;
  auto directoryCount = image.U32(directoryCountAt);
  // An optional header too short for this directory is reported as having no CLI header, not as
  // damage: an ordinary native program may look like this.
  if (!directoryCount || cliDirectory + 8 > optional + optionalSize) return TFailure{irNoCliHeader};
  if (*directoryCount <= kCliHeaderDirectory) return TFailure{irNoCliHeader};
  result.cliRva = *image.U32(cliDirectory);
  result.cliSize = *image.U32(cliDirectory + 4);
  if (result.cliRva == 0) return TFailure{irNoCliHeader};

  uint64_t table = optional + optionalSize;
  if (!image.Has(table, uint64_t(sectionCount) * 40)) return kDamaged;
  for (uint32_t i = 0; i < sectionCount; ++i) {
    uint64_t at = table + uint64_t(i) * 40;
    // The reads are out of file order because TSection begins with the virtual address, while the
    // file has the size first in both pairs.
    TSection s{*image.U32(at + 12), *image.U32(at + 8), *image.U32(at + 20), *image.U32(at + 16)};
    // A section whose raw data lies past the end of the file: the image was cut short.
    if (s.rawSize != 0 && !image.Has(s.rawOffset, s.rawSize)) return kDamaged;
    result.sections.push_back(s);
  }
  return result;
}

// The bytes at [rva, rva + size), when they lie in the raw data of one section.
std::optional<TBytes> AtRva(TBytes image, const TPeImage& pe, uint32_t rva, uint32_t size) {
  for (const TSection& s : pe.sections) {
    // Only bytes that are both mapped and present in the file count; a virtual size of 0 falls
    // back to the raw size.
    uint32_t extent = s.virtualSize != 0 ? std::min(s.virtualSize, s.rawSize) : s.rawSize;
    if (rva < s.virtualAddress || rva - s.virtualAddress >= extent) continue;
    // For a section at 0x2000 with raw offset 0x200, rva 0x2050 gives delta 0x50 and file offset
    // 0x250.
    uint32_t delta = rva - s.virtualAddress;
    // A range that starts in this section but runs past its end fails; it is not continued in the
    // next section.
    if (extent - delta < size) return std::nullopt;
    return image.Sub(uint64_t(s.rawOffset) + delta, size);
  }
  return std::nullopt;
}

struct TCliHeader {
  uint32_t metadataRva, metadataSize, flags;
};

TRead<TCliHeader> ReadCliHeader(TBytes image, const TPeImage& pe) {
  if (pe.cliSize < kCliHeaderSize) return kDamaged;
  auto header = AtRva(image, pe, pe.cliRva, kCliHeaderSize);
  // The directory entry and the header's own size field must both reach 72 bytes; the three reads
  // below then lie within the range.
  if (!header || *header->U32(0) < kCliHeaderSize) return kDamaged;
  return TCliHeader{*header->U32(8), *header->U32(12), *header->U32(16)};
}

// The processor architecture the way fusion derives it from the machine type
// and the CLI flags: IL-only code that does not require 32 bits (or merely
// prefers them) runs anywhere; other 32-bit images are x86.
std::optional<TProcessorArchitecture> ArchitectureOf(const TPeImage& pe, uint32_t cliFlags) {
  bool ilOnly = cliFlags & COMIMAGE_FLAGS_ILONLY;
  bool requires32 = cliFlags & COMIMAGE_FLAGS_32BITREQUIRED;
  bool prefers32 = cliFlags & COMIMAGE_FLAGS_32BITPREFERRED;
  if (pe.machine == kMachineI386 && !pe.pe32Plus) {
    // Flags 0x1 (IL only) give MSIL, 0x3 (32 bits required as well) gives x86, and 0x20003 (merely
    // preferred) gives MSIL again. Without the IL-only bit the answer is x86.
    return ilOnly && (!requires32 || prefers32) ? arMsil : arX86;
  }
  // 64-bit images get their own architecture even when they are IL only. A 64-bit image that
  // requires 32 bits, or one for another machine type, ends as unsupported.
  if (pe.pe32Plus && !requires32) {
    if (pe.machine == kMachineAmd64) return arAmd64;
    if (pe.machine == kMachineIa64) return arIa64;
  }
  return std::nullopt;
}

struct TStreams {
  std::string runtimeVersion;
  std::optional<TBytes> tables, strings, blobs;
};

// The metadata root: signature, version string and the stream headers.
TRead<TStreams> ReadMetadataRoot(TBytes metadata) {
  // A missing value compares unequal, so metadata too short for the signature fails here as well.
  if (metadata.U32(0) != kMetadataSignature) return kDamaged;
  auto versionLength = metadata.U32(12);
  if (!versionLength || *versionLength > 255 || !metadata.Has(16, *versionLength)) return kDamaged;
  TStreams streams;
  std::string_view version = metadata.View().substr(16, *versionLength);
  // The stored length may include zero padding; the text is cut at the first zero, if there is
  // one.
  streams.runtimeVersion = std::string(version.substr(0, version.find('\0')));
  uint64_t at = 16 + uint64_t(*versionLength);
  // The stream count follows a 2-byte field after the version text; the stream headers begin right
  // behind it.
  auto count = metadata.U16(at + 2);
  if (!count) return kDamaged;
  at += 4;
  for (uint32_t i = 0; i < *count; ++i) {
    auto offset = metadata.U32(at), size = metadata.U32(at + 4);
    if (!offset || !size) return kDamaged;
    // The name: up to 32 bytes with its terminating zero, padded to 4 bytes.
    std::string_view rest = metadata.View().substr(std::min<uint64_t>(at + 8, metadata.size()), 32);
    size_t end = rest.find('\0');
    if (end == std::string_view::npos) return kDamaged;
    std::string_view name = rest.substr(0, end);
    // Stream offsets count from the start of the metadata, not of the file.
    auto stream = metadata.Sub(*offset, *size);
    if (!stream) return kDamaged;
    if (name == "#~" || name == "#-") {
      // A second tables stream is refused, while for a repeated string or blob heap the last one
      // counts.
      if (streams.tables) return kDamaged;
      streams.tables = stream;
    } else if (name == "#Strings") {
      streams.strings = stream;
    } else if (name == "#Blob") {
      streams.blobs = stream;
    }
    // Steps over the two 4-byte fields and the padded name. "#~" with its zero takes (2 + 4) / 4 *
    // 4 = 4 bytes, "#Strings" takes (8 + 4) / 4 * 4 = 12.
    at += 8 + (end + 4) / 4 * 4;
  }
  // Missing heaps are not an error yet; HeapString and HeapBlob report them when a value is
  // needed.
  if (!streams.tables) return kDamaged;
  return streams;
}

// Row counts and index widths of the tables stream.
class TTableSchema {
 public:
  // Tables that are not present keep 0 rows, so they add nothing to offsets and do not widen an
  // index.
  std::array<uint32_t, kTableCount> rows{};
  int stringWidth = 2, guidWidth = 2, blobWidth = 2;

  int TableIndex(TTable table) const { return rows[table] > 0xFFFF ? 4 : 2; }
  // A coded index holds a tag that selects the table in its low bits and the row number above it.
  // The length of the list sets the tag size: 3 tables need 2 bits, which leaves 14, so the column
  // is 2 bytes wide while the largest table has fewer than 16384 rows. The 22 tables of
  // hasCustomAttribute need 5 bits and lower that limit to 2048.
  int CodedIndex(std::initializer_list<uint8_t> tables) const {
    int tagBits = 0;
    while ((size_t(1) << tagBits) < tables.size()) ++tagBits;
    uint32_t largest = 0;
    for (uint8_t t : tables)
      if (t != kNoTable) largest = std::max(largest, rows[t]);
    return largest < (uint32_t(1) << (16 - tagBits)) ? 2 : 4;
  }

  // Bytes in one row of each table that may precede the Assembly table.
  int RowSize(TTable table) const {
    // A wrong width for a single column shifts the computed start of the Assembly table, because
    // ReadAssemblyRow adds up the sizes of the tables before it.
    const int s = stringWidth, g = guidWidth, b = blobWidth;
    const int typeDefOrRef = CodedIndex({tTypeDef, tTypeRef, tTypeSpec});
    const int hasConstant = CodedIndex({tField, tParam, tProperty});
    const int hasCustomAttribute = CodedIndex(
        {tMethodDef, tField, tTypeRef, tTypeDef, tParam, tInterfaceImpl, tMemberRef, tModule, tDeclSecurity,
         tProperty, tEvent, tStandAloneSig, tModuleRef, tTypeSpec, tAssembly, tAssemblyRef, tFile, tExportedType,
         tManifestResource, tGenericParam, tGenericParamConstraint, tMethodSpec});
    const int hasFieldMarshal = CodedIndex({tField, tParam});
    const int hasDeclSecurity = CodedIndex({tTypeDef, tMethodDef, tAssembly});
    const int memberRefParent = CodedIndex({tTypeDef, tTypeRef, tModuleRef, tMethodDef, tTypeSpec});
    const int hasSemantics = CodedIndex({tEvent, tProperty});
    const int methodDefOrRef = CodedIndex({tMethodDef, tMemberRef});
    const int memberForwarded = CodedIndex({tField, tMethodDef});
    // The unused tags must stay in the list: five entries give 3 tag bits, while the two real
    // tables alone would give 1 and allow a 2-byte column for too many rows.
    const int customAttributeType = CodedIndex({kNoTable, kNoTable, tMethodDef, tMemberRef, kNoTable});
    const int resolutionScope = CodedIndex({tModule, tModuleRef, tAssemblyRef, tTypeRef});
    switch (table) {
      case tModule: return 2 + s + 3 * g;
      case tTypeRef: return resolutionScope + 2 * s;
      // With narrow indexes this is 4 + 2 * 2 + 2 + 2 + 2 = 14 bytes.
      case tTypeDef: return 4 + 2 * s + typeDefOrRef + TableIndex(tField) + TableIndex(tMethodDef);
      case tFieldPtr: return TableIndex(tField);
      case tField: return 2 + s + b;
      case tMethodPtr: return TableIndex(tMethodDef);
      case tMethodDef: return 4 + 2 + 2 + s + b + TableIndex(tParam);
      case tParamPtr: return TableIndex(tParam);
      case tParam: return 2 + 2 + s;
      case tInterfaceImpl: return TableIndex(tTypeDef) + typeDefOrRef;
      case tMemberRef: return memberRefParent + s + b;
      case tConstant: return 2 + hasConstant + b;
      case tCustomAttribute: return hasCustomAttribute + customAttributeType + b;
      case tFieldMarshal: return hasFieldMarshal + b;
      case tDeclSecurity: return 2 + hasDeclSecurity + b;
      case tClassLayout: return 2 + 4 + TableIndex(tTypeDef);
      case tFieldLayout: return 4 + TableIndex(tField);
      case tStandAloneSig: return b;
      case tEventMap: return TableIndex(tTypeDef) + TableIndex(tEvent);
      case tEventPtr: return TableIndex(tEvent);
      case tEvent: return 2 + s + typeDefOrRef;
      case tPropertyMap: return TableIndex(tTypeDef) + TableIndex(tProperty);
      case tPropertyPtr: return TableIndex(tProperty);
      case tProperty: return 2 + s + b;
      case tMethodSemantics: return 2 + TableIndex(tMethodDef) + hasSemantics;
      case tMethodImpl: return TableIndex(tTypeDef) + 2 * methodDefOrRef;
      case tModuleRef: return s;
      case tTypeSpec: return b;
      case tImplMap: return 2 + memberForwarded + s + TableIndex(tModuleRef);
      case tFieldRva: return 4 + TableIndex(tField);
      case tEncLog: return 8;
      case tEncMap: return 4;
      case tAssembly: return 4 + 4 * 2 + 4 + b + 2 * s;
      // Reached only for tables numbered after Assembly. Their size is not known here, so RowSize
      // cannot be used to step past them.
      default: return 0;
    }
  }
};

struct TTablesStream {
  TTableSchema schema;
  uint64_t firstRow = 0;  // offset of the first table's rows in the stream
};

TRead<TTablesStream> ReadTablesHeader(TBytes tables) {
  auto heapSizes = tables.U8(6);
  auto valid = tables.U64(8);
  // With the padding bit set, column widths would no longer follow from row counts and heap flags,
  // as the schema assumes.
  if (!heapSizes || !valid || (*heapSizes & kPaddingBit)) return kDamaged;
  TTablesStream result;
  result.schema.stringWidth = *heapSizes & kWideStrings ? 4 : 2;
  result.schema.guidWidth = *heapSizes & kWideGuids ? 4 : 2;
  result.schema.blobWidth = *heapSizes & kWideBlobs ? 4 : 2;
  // The row counts start after a fixed header of 24 bytes.
  uint64_t at = 24;
  for (int t = 0; t < kTableCount; ++t) {
    // Only present tables have a count. With bits 0, 2 and 32 set, the counts lie at 24, 28 and
    // 32, and the rows start at 36.
    if (!(*valid >> t & 1)) continue;
    auto rows = tables.U32(at);
    if (!rows) return kDamaged;
    result.schema.rows[t] = *rows;
    at += 4;
  }
  if (*heapSizes & kExtraData) at += 4;
  result.firstRow = at;
  return result;
}

// Gives nothing for a missing heap, an index outside it or a text without a terminating zero.
// Unlike in HeapBlob, index 0 needs an existing heap.
std::optional<std::string> HeapString(const std::optional<TBytes>& heap, uint32_t index) {
  if (!heap || index >= heap->size()) return std::nullopt;
  std::string_view rest = heap->View().substr(index);
  size_t end = rest.find('\0');
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(rest.substr(0, end));
}

// A blob: its compressed length (1, 2 or 4 bytes, ECMA-335 II.24.2.4), then the bytes.
std::optional<std::string> HeapBlob(const std::optional<TBytes>& heap, uint32_t index) {
  // Index 0 stands for an empty blob and is valid even without a blob heap; an assembly without a
  // public key comes through here.
  if (index == 0) return std::string();
  if (!heap) return std::nullopt;
  auto first = heap->U8(index);
  if (!first) return std::nullopt;
  uint64_t length, start;
  // The top bits of the first byte select the form: 0x20 alone means 32 bytes, 80 A0 (hex) means
  // 160, and C0 00 40 00 means 16384. A first byte with its top three bits set is refused.
  if ((*first & 0x80) == 0) {
    length = *first, start = index + uint64_t(1);
  } else if ((*first & 0xC0) == 0x80) {
    auto second = heap->U8(index + uint64_t(1));
    if (!second) return std::nullopt;
    length = (*first & 0x3F) << 8 | *second, start = index + uint64_t(2);
  } else if ((*first & 0xE0) == 0xC0) {
    auto rest = heap->Sub(index + uint64_t(1), 3);
    if (!rest) return std::nullopt;
    length = uint64_t(*first & 0x1F) << 24 | *rest->U8(0) << 16 | *rest->U8(1) << 8 | *rest->U8(2);
    start = index + uint64_t(4);
  } else {
    return std::nullopt;
  }
  // The length comes from the file unchecked; Sub refuses one that runs past the heap.
  auto bytes = heap->Sub(start, length);
  if (!bytes) return std::nullopt;
  return std::string(bytes->View());
}

bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char c = text[i];
    // The lead byte tells how many continuation bytes follow; -1 marks a byte that cannot start a
    // character.
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0 || text.size() - i <= size_t(extra)) return false;
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for 1, 2 or 3
    // continuation bytes. C3 A9 (hex) gives 3, then 3 << 6 | 0x29 = 0xE9.
    uint32_t code = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      unsigned char next = text[i + k];
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    static constexpr uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, surrogates and values above the Unicode range. C0 80 decodes to 0,
    // which is below the 0x80 that a two-byte form must reach.
    if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// Names become folder names of the store: nothing that a Windows file name
// cannot hold, nothing that walks out of the folder.
bool IsUsableFolderName(std::string_view name) {
  // A name made up only of dots, such as "..", would lead to another folder.
  if (name.empty() || name.find_first_not_of('.') == std::string_view::npos || !IsValidUtf8(name)) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || std::string_view("\\/:*?\"<>|").find(char(c)) != std::string_view::npos) return false;
  }
  // Windows drops trailing spaces and dots from file names, so such a name would end up in a
  // differently named folder.
  return name.back() != ' ' && name.back() != '.';
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += kDigits[c >> 4], out += kDigits[c & 0xF];
  return out;
}

struct TAssemblyRow {
  uint32_t hashAlgorithm, flags;
  std::array<uint32_t, 4> version;
  // These are offsets into the blob and string heaps, not the values themselves.
  uint32_t publicKey, name, culture;
};

TRead<TAssemblyRow> ReadAssemblyRow(TBytes tables, const TTablesStream& stream) {
  const TTableSchema& schema = stream.schema;
  if (schema.rows[tAssembly] == 0) return TFailure{irNoAssemblyManifest};
  // The format allows one Assembly row at most.
  if (schema.rows[tAssembly] > 1) return kDamaged;
  uint64_t at = stream.firstRow;
  // Rows lie back to back in table order with no directory, so the start is found by adding up
  // what comes before. With narrow indexes, one Module row (10 bytes) and one TypeDef row (14
  // bytes) put Assembly 24 bytes after the first row. The 64-bit product keeps large row counts
  // from wrapping.
  for (int t = 0; t < tAssembly; ++t) at += uint64_t(schema.rows[t]) * schema.RowSize(TTable(t));
  auto row = tables.Sub(at, schema.RowSize(tAssembly));
  if (!row) return kDamaged;
  const int s = schema.stringWidth, b = schema.blobWidth;
  // The fields are passed in struct order, so the flags at 12 come before the version at 4. With
  // narrow indexes the key is at 16, the name at 18 and the culture at 20, in a row of 22 bytes.
  return TAssemblyRow{*row->U32(0),
                      *row->U32(12),
                      {*row->U16(4), *row->U16(6), *row->U16(8), *row->U16(10)},
                      *row->Index(16, b),
                      *row->Index(16 + b, s),
                      *row->Index(16 + b + s, s)};
}

TIdentityResult ReadIdentity(TBytes image, TAssemblyIdentity& identity) {
  auto pe = ReadPeHeaders(image);
  if (!pe.ok()) return pe.failure();
  auto cli = ReadCliHeader(image, *pe);
  if (!cli.ok()) return cli.failure();
  auto architecture = ArchitectureOf(*pe, cli->flags);
  if (!architecture) return irUnsupportedPlatform;
  auto metadata = AtRva(image, *pe, cli->metadataRva, cli->metadataSize);
  if (!metadata) return irDamaged;
  auto streams = ReadMetadataRoot(*metadata);
  if (!streams.ok()) return streams.failure();
  auto tables = ReadTablesHeader(*streams->tables);
  if (!tables.ok()) return tables.failure();
  auto row = ReadAssemblyRow(*streams->tables, *tables);
  if (!row.ok()) return row.failure();

  auto name = HeapString(streams->strings, row->name);
  auto culture = HeapString(streams->strings, row->culture);
  auto publicKey = HeapBlob(streams->blobs, row->publicKey);
  // A key that cannot be read counts as damage, unlike an absent key, which yields an empty text
  // and leads to irUnsigned.
  if (!name || !culture || !publicKey) return irDamaged;
  // Name and culture both become part of a store path, so they are checked before the identity is
  // filled. An empty culture is valid and means neutral.
  if (!IsUsableFolderName(*name) || (!culture->empty() && !IsUsableFolderName(*culture))) return irInvalidName;

  identity.name = *name;
  identity.version = std::to_string(row->version[0]) + "." + std::to_string(row->version[1]) + "." +
                     std::to_string(row->version[2]) + "." + std::to_string(row->version[3]);
  identity.culture = culture->empty() ? "neutral" : *culture;
  identity.publicKey = *publicKey;
  identity.publicKeyToken = PublicKeyToken(*publicKey);
  identity.hashAlgorithm = row->hashAlgorithm;
  identity.assemblyFlags = row->flags;
  identity.cliFlags = cli->flags;
  identity.runtimeVersion = streams->runtimeVersion;
  identity.architecture = *architecture;
  // AMD64 and IA64 share the 64-bit root, so the root alone does not tell them apart.
  identity.root = *architecture == arMsil ? grMsil : *architecture == arX86 ? gr32 : gr64;
  // An unsigned assembly still gets a filled identity, so a caller can describe what was refused.
  return identity.publicKeyToken.empty() ? irUnsigned : irOk;
}

// Display names escape the characters that separate their parts.
std::string EscapeDisplayText(std::string_view text) {
  std::string out;
  for (char c : text) {
    // The name "A,B" becomes "A\,B", which DisplayNameParts in the store turns back into one part.
    // Backslashes and double quotes need no handling for names read here, because
    // IsUsableFolderName refuses them.
    if (c == ',' || c == '=' || c == '\'') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

TIdentityResult ReadAssemblyIdentity(std::string_view image, TAssemblyIdentity& identity) {
  TAssemblyIdentity read;
  TIdentityResult result = ReadIdentity(TBytes(image), read);
  // Results other than irOk and irUnsigned clear the caller's identity, so nothing from an earlier
  // call is left in it.
  identity = result == irOk || result == irUnsigned ? std::move(read) : TAssemblyIdentity{};
  return result;
}

uint32_t FusionResult(TIdentityResult result) {
  switch (result) {
    case irOk: return 0;
    case irUnsigned: return FUSION_E_PRIVATE_ASM_DISALLOWED;
    case irNotPortableExecutable:
    case irNoCliHeader:
    case irNoAssemblyManifest: return COR_E_ASSEMBLYEXPECTED;
    case irInvalidName: return FUSION_E_INVALID_NAME;
    case irDamaged:
    case irUnsupportedPlatform: break;
  }
  // Damaged images and unsupported platforms leave the switch and end here, as would a value
  // outside the enum.
  return COR_E_BADIMAGEFORMAT;
}

const char* DescribeIdentityResult(TIdentityResult result) {
  switch (result) {
    case irOk: return "strong-named assembly";
    case irUnsigned: return "assembly without a strong name";
    case irNotPortableExecutable: return "not a program image";
    case irNoCliHeader: return "not a .NET assembly";
    case irNoAssemblyManifest: return "module without an assembly manifest";
    case irDamaged: return "damaged .NET image";
    case irUnsupportedPlatform: return "unsupported processor architecture";
    case irInvalidName: return "assembly name or culture not usable as a folder name";
  }
  return "unknown result";
}

// The token is the last 8 bytes of the key's SHA-1 digest in reverse order, as 16 lowercase hex
// digits: a digest ending in 01 02 03 04 05 06 07 08 gives "0807060504030201".
std::string PublicKeyToken(std::string_view publicKey) {
  if (publicKey.empty()) return "";
  const std::string digest = ComputeDigest(dkSha1, publicKey);
  // An empty token means unsigned to ReadIdentity, so a digest that is too short makes the
  // assembly count as unsigned.
  if (digest.size() < 8) return "";
  std::string token(digest.rbegin(), digest.rbegin() + 8);
  return Hex(token);
}

// The store lists these same folders when it searches, so changing a name hides the entries
// already installed under it.
const char* GacRootName(TGacRoot root) {
  switch (root) {
    case grMsil: return "GAC_MSIL";
    case gr32: return "GAC_32";
    case gr64: return "GAC_64";
  }
  return "";
}

const char* ArchitectureName(TProcessorArchitecture arch) {
  switch (arch) {
    case arMsil: return "MSIL";
    case arX86: return "x86";
    case arAmd64: return "AMD64";
    case arIa64: return "IA64";
  }
  return "";
}

std::string VersionFolderName(const TAssemblyIdentity& identity) {
  return "v4.0_" + identity.version + "_" + (identity.IsNeutral() ? "" : identity.culture) + "_" +
         identity.publicKeyToken;
}

std::string GacRelativeFolder(const TAssemblyIdentity& identity) {
  // Without a token or a name there is no store folder. A caller has to test for the empty result
  // before appending it to a root, or it would address the root itself.
  if (!identity.IsSigned() || identity.name.empty()) return "";
  return std::string(GacRootName(identity.root)) + "\\" + identity.name + "\\" + VersionFolderName(identity);
}

std::string AssemblyDisplayName(const TAssemblyIdentity& identity, bool withArchitecture) {
  std::string text = EscapeDisplayText(identity.name) + ", Version=" + identity.version +
                     ", Culture=" + EscapeDisplayText(identity.culture) +
                     ", PublicKeyToken=" + (identity.IsSigned() ? identity.publicKeyToken : "null");
  if (withArchitecture) text += std::string(", processorArchitecture=") + ArchitectureName(identity.architecture);
  return text;
}

}  // namespace velmora
