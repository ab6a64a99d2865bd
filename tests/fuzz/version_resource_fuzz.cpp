// Arbitrary bytes as a PE image and as a VS_VERSIONINFO block: the reader
// must never read outside the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/version_resource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (auto block = velmora::FindVersionResource(bytes)) velmora::VersionString(*block, "FileDescription");
  velmora::VersionString(bytes, "ProductVersion", "\\\\");
  velmora::QueryVersionValue(bytes, "\\StringFileInfo\\040904b0\\CompanyName");
  return 0;
}
