// Arbitrary bytes as a .NET assembly: the reader must never read outside the
// input, and an identity it accepts must make a well-formed store folder.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/cli_metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  velmora::TAssemblyIdentity identity;
  velmora::TIdentityResult result = velmora::ReadAssemblyIdentity(bytes, identity);
  velmora::FusionResult(result);
  if (result != velmora::irOk && result != velmora::irUnsigned) {
    if (!identity.name.empty()) __builtin_trap();
    return 0;
  }
  velmora::AssemblyDisplayName(identity, true);
  std::string folder = velmora::GacRelativeFolder(identity);
  if (result == velmora::irUnsigned) {
    if (!folder.empty() || !identity.publicKeyToken.empty()) __builtin_trap();
    return 0;
  }
  // Root, name and version folder: exactly two separators, no way out of the store.
  size_t separators = 0;
  for (char c : folder) separators += c == '\\' || c == '/';
  if (identity.publicKeyToken.size() != 16 || separators != 2 || folder.find("..\\") != std::string::npos)
    __builtin_trap();
  return 0;
}
