// Writes a bundle's data archive: a 7z archive with the two items "0" (the
// file list) and "1" (the long-range coded contents), compressed with LZMA2
// and encrypted with AES-256 from the package key; the headers stay plain so
// the archive opens without a password. The 7-Zip plug-in does the work
// through its output-archive interface.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "package/sevenzip_password.h"

namespace velmora {

class ITraceLog;

struct TDataArchiveItems {
  std::string_view fileList;  // item "0"
  std::string_view contents;  // item "1"
};

struct TDataArchiveOptions {
  uint32_t level = 5;  // LZMA2 level, 0..9
};

// Returns the archive bytes. Throws ESetupError when the plug-in is not
// available or reports an error.
// Errors of the plug-in's callbacks are recorded in the trace.
std::string WriteDataArchive(const TDataArchiveItems& items, const TPasswordUnits& key, ITraceLog& trace,
                             const TDataArchiveOptions& options = {});

// The same, written to a host file (created or replaced).
void WriteDataArchiveFile(const TDataArchiveItems& items, const TPasswordUnits& key, const std::string& hostPath,
                          ITraceLog& trace, const TDataArchiveOptions& options = {});

}  // namespace velmora
