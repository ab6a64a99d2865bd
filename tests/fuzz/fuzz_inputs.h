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

// ---- file list ----

// A file list input: a byte that chooses the size of the pieces in which the
// contents are written, the list's length (u32), the list text, the contents.
struct TFileListInput {
  size_t piece = 1;
  std::string_view list;
  std::string_view contents;
};

inline TFileListInput SplitFileListInput(std::string_view data) {
  TFileListInput input;
  if (data.size() < 5) return input;
  input.piece = size_t(uint8_t(data[0])) * 16 + 1;
  uint32_t length;
  std::memcpy(&length, data.data() + 1, 4);
  data.remove_prefix(5);
  input.list = data.substr(0, length);
  input.contents = data.substr(input.list.size());
  return input;
}

inline std::string MakeFileListInput(uint8_t piece, std::string_view list, std::string_view contents) {
  const auto length = uint32_t(list.size());
  std::string input(1, char(piece));
  input.append(reinterpret_cast<const char*>(&length), 4);
  input += list;
  input += contents;
  return input;
}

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
