// What a download reads from outside: the remote data file item of a
// package (sizes, digests, address and local name) and the Content-Range
// value of a server's answer.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"
#include "package/data_file.h"
#include "package/package_connector.h"
#include "platform/machine/http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora;
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) {
    uint64_t start = 0;
    // A value is taken only with its unit.
    if (ParseContentRangeStart(input, start) && UpperAscii(input).find("BYTES ") == std::string::npos)
      __builtin_trap();
    return 0;
  }
  TRemoteItem item;
  if (!ParseRemoteItem(input, item)) return 0;
  if (item.digests.size() != (uint64_t(item.totalSize) - 1) / kRemoteChunkSize + 1) __builtin_trap();
  // A local name that is taken never leaves its folder.
  const size_t last = item.text.rfind(';');
  const std::string local = last == std::string::npos ? item.text : item.text.substr(last + 1);
  if (TRemoteDataFile::IsPlainFileName(local) &&
      (local.find_first_of("\\/:") != std::string::npos || local == ".." || local.empty()))
    __builtin_trap();
  return 0;
}
