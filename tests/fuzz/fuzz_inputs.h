// The input layouts of the fuzz targets that cut their input into several
// parts, shared by the targets and the seed generator so that the seeds fit.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::fuzz {

// ---- package walk ----

// Flags in the first byte of a package walk input. kBehindSmallImage: the
// rest is a package behind SmallPeImage(); without it the rest is the whole
// setup file. kOpenArchives: each data file's archive is opened and its file
// list walked too (slow: the plug-in derives the archive key every time).
// kExtractContents: with kOpenArchives, the archive's contents are decoded and
// cut into the listed files as an installation does, with nothing written.
inline constexpr uint8_t kBehindSmallImage = 1;
inline constexpr uint8_t kOpenArchives = 2;
inline constexpr uint8_t kExtractContents = 4;

// A 1,024-byte PE image whose only section ends at the end of the image.
inline std::string SmallPeImage() {
  std::string image(1024, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  const uint16_t e = 128, sections = 1;
  std::memcpy(&image[60], &e, 2);
  std::memcpy(&image[e], "PE\0\0", 4);
  std::memcpy(&image[e + 6], &sections, 2);
  const uint32_t rawSize = 512, rawOffset = 512;
  std::memcpy(&image[e + 248 + 16], &rawSize, 4);
  std::memcpy(&image[e + 248 + 20], &rawOffset, 4);
  return image;
}

// ---- inputs of two parts ----

// A flag byte, the length (u32) of the first part, the first part, then the
// second part up to the end.
struct TTwoPartInput {
  uint8_t flags = 0;
  std::string_view first;
  std::string_view second;
};

inline TTwoPartInput SplitTwoPartInput(std::string_view data) {
  TTwoPartInput input;
  if (data.size() < 5) return input;
  input.flags = uint8_t(data[0]);
  uint32_t length;
  std::memcpy(&length, data.data() + 1, 4);
  data.remove_prefix(5);
  input.first = data.substr(0, length);
  input.second = data.substr(input.first.size());
  return input;
}

inline std::string MakeTwoPartInput(uint8_t flags, std::string_view first, std::string_view second) {
  const auto length = uint32_t(first.size());
  std::string input(1, char(flags));
  input.append(reinterpret_cast<const char*>(&length), 4);
  input += first;
  input += second;
  return input;
}

// ---- file list ----

// A file list input (two parts): a flag byte that chooses the size of the
// pieces in which the contents are written, the list text, the contents.
struct TFileListInput {
  size_t piece = 1;
  std::string_view list;
  std::string_view contents;
};

inline TFileListInput SplitFileListInput(std::string_view data) {
  const TTwoPartInput parts = SplitTwoPartInput(data);
  if (data.size() < 5) return {};
  return {size_t(parts.flags) * 16 + 1, parts.first, parts.second};
}

inline std::string MakeFileListInput(uint8_t piece, std::string_view list, std::string_view contents) {
  return MakeTwoPartInput(piece, list, contents);
}

// ---- setup signature ----

// A signature check input (two parts): a flag byte (kBehindSmallImage: the
// setup file is SmallPeImage() and the rest), a certificate (DER) the check
// trusts (none when empty), then the setup file or the package behind the
// small image.

// ---- controller channel ----

// One exchange over the controller channel: a message the setup sends (its
// first payload byte is the type), or a message the controller writes to the
// setup: an answer on the output pipe or a cancel request on the input pipe.
enum TControllerRecordKind : uint8_t { crSetupMessage, crAnswer, crCancel };
inline constexpr uint8_t kControllerRecordKinds = 3;

struct TControllerRecord {
  TControllerRecordKind kind = crSetupMessage;
  std::string_view payload;
};

// Records: a kind byte (taken modulo the number of kinds), a length byte and
// that many payload bytes (fewer at the end of the input).
inline std::vector<TControllerRecord> SplitControllerRecords(std::string_view data) {
  std::vector<TControllerRecord> records;
  while (data.size() >= 2) {
    TControllerRecord record;
    record.kind = TControllerRecordKind(uint8_t(data[0]) % kControllerRecordKinds);
    const size_t length = uint8_t(data[1]);
    data.remove_prefix(2);
    record.payload = data.substr(0, length);
    data.remove_prefix(record.payload.size());
    records.push_back(record);
  }
  return records;
}

inline std::string ControllerRecord(TControllerRecordKind kind, std::string_view payload) {
  std::string record{char(kind), char(uint8_t(payload.size()))};
  record += payload.substr(0, 255);
  return record;
}

}  // namespace velmora::fuzz
