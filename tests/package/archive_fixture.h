// Helpers of the archive tests: a small content tree, its file list, a coded
// item 1, a descriptor that yields a package key, and data archives written
// with the archive writer and placed inside a larger file.
#pragma once

#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "base/trace_log.h"
#include "package/archive_writer.h"
#include "package/data_file.h"
#include "package/descriptor.h"
#include "package/sevenzip.h"
#include "platform/machine/paths.h"
#include "support/test_machine.h"

namespace velmora::testing {

struct TTreeFile {
  std::string name;  // "\\" separators
  std::string bytes;
};

inline std::string FileListOf(const std::vector<TTreeFile>& files) {
  std::string list;
  for (const TTreeFile& file : files) list += file.name + "," + std::to_string(file.bytes.size()) + "\r\n";
  return list;
}

inline std::string ContentsOf(const std::vector<TTreeFile>& files) {
  std::string contents;
  for (const TTreeFile& file : files) contents += file.bytes;
  return contents;
}

inline void AppendU32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// The long-range coded form without repeats: the 16-byte stream header, then
// blocks of literals only.
inline std::string LiteralCoded(const std::string& contents, size_t blockSize = 1 << 20) {
  std::string out;
  AppendU32(out, 0x26351817);
  AppendU32(out, 0);
  AppendU32(out, 0);
  AppendU32(out, 64);  // u16 minimum match at offset 12, then two unused bytes
  for (size_t at = 0; at < contents.size(); at += blockSize) {
    std::string block = contents.substr(at, blockSize);
    AppendU32(out, static_cast<uint32_t>(block.size()));  // literal size
    AppendU32(out, static_cast<uint32_t>(block.size()));  // decoded size
    AppendU32(out, 0);                                    // no match table
    out.append(16, '\0');
    out += block;
  }
  return out;
}

// A stored descriptor whose back-references stand at indexes divisible by
// four, so that decoding with gathering yields `characters` key characters.
// Different variants give different keys.
inline std::string KeyDescriptor(size_t characters, size_t variant = 0) {
  std::string stored = "xabc";
  size_t produced = 3;
  for (size_t i = 0; i < characters; ++i) {
    size_t length = produced < 95 ? produced : 95 - ((i + variant) % 7);
    stored += '`';
    stored += static_cast<char>(32 + length);
    stored += static_cast<char>(32 + length / 96);
    stored += static_cast<char>(32 + length % 96);
    produced += length;
  }
  return stored;
}

inline TPasswordUnits KeyOf(const std::string& storedDescriptor) {
  uint8_t bytes[kArchiveKeySize] = {};
  DecodeDescriptorInto(storedDescriptor, std::span<uint8_t>(bytes, sizeof bytes), true);
  return PasswordUnitsFromBytes(bytes, sizeof bytes);
}

inline std::string ArchiveFor(ITraceLog& trace, const std::string& fileList, const std::string& coded,
                              const std::string& descriptor) {
  return WriteDataArchive({fileList, coded}, KeyOf(descriptor), trace, {.level = 1});
}

// Lets the archive code map the build host's plug-in (test programs carry no
// resources).
inline void UseHostPlugin() { sevenzip::RegisterPlugin(sevenzip::HostPluginImage); }

inline bool AnyRecordedErrorContains(const ITraceLog& trace, const std::string& text) {
  for (const std::string& error : trace.RecordedErrors())
    if (error.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace velmora::testing
