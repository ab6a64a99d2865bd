// Writes a bundle's data archive: a 7z archive with the two items "0" (the
// file list) and "1" (the long-range coded contents), compressed (LZMA2 in
// independent blocks by default, or Deflate, or stored) and encrypted with
// AES-256 from the package key; the headers stay plain so the archive opens
// without a password. The 7-Zip plug-in does the work through its
// output-archive interface.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "package/sevenzip_password.h"

namespace velmora {

class ITraceLog;

struct TDataArchiveItems {
  std::string_view fileList;  // item "0"
  std::string_view contents;  // item "1"
};

enum TCompressionMethod { cmLzma2, cmDeflate, cmCopy };

// "lzma2", "deflate" or "copy"; false for any other name.
bool ParseCompressionMethod(std::string_view name, TCompressionMethod& method);

// The LZMA2 block the builder writes: the unit the plug-in decodes on one
// thread, so it sizes what each decoding thread holds.
inline constexpr uint32_t kLzma2BlockMiB = 2;
// Larger blocks would let one decoding thread take a large part of setup's
// decoder memory (see kDecoderMemoryBudget).
inline constexpr uint32_t kLargestLzma2BlockMiB = 64;

struct TDataArchiveOptions {
  uint32_t level = 5;  // 0..9
  TCompressionMethod method = cmLzma2;
  // LZMA2 starts afresh every block, so that readers decode the blocks on
  // every core. The archive's bytes do not depend on how many cores wrote it.
  uint32_t lzma2BlockMiB = kLzma2BlockMiB;
};

// Told how many input bytes the plug-in has compressed of how many, as it
// goes (on a thread of the plug-in).
using TArchiveProgress = std::function<void(uint64_t done, uint64_t total)>;

// Returns the archive bytes. Throws ESetupError when the plug-in is not
// available or reports an error.
// Errors of the plug-in's callbacks are recorded in the trace.
std::string WriteDataArchive(const TDataArchiveItems& items, const TPasswordUnits& key, ITraceLog& trace,
                             const TDataArchiveOptions& options = {}, const TArchiveProgress& progress = {});

// The same, written to a host file (created or replaced).
void WriteDataArchiveFile(const TDataArchiveItems& items, const TPasswordUnits& key, const std::string& hostPath,
                          ITraceLog& trace, const TDataArchiveOptions& options = {});

}  // namespace velmora
