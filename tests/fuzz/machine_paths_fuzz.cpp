// Arbitrary Windows paths through the mapping: a path is refused or lands on
// its drive's folder, never above it, and normalisation is stable.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_machine.h"
#include "platform/machine/paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora;
  fuzz::TFuzzMachine m;
  std::string path(reinterpret_cast<const char*>(data), size);
  std::string host, error;
  if (!TryToHostPath(m.machine, path, host, error)) return 0;
  std::string normalized = NormalizeWindowsPath(path);
  if (NormalizeWindowsPath(normalized) != normalized) std::abort();
  if (normalized[0] == 'C') {
    std::string drive = m.machine.RootPath("drive_c");
    if (host.compare(0, drive.size(), drive) != 0) std::abort();
    if (host.find("/../") != std::string::npos || host.ends_with("/..")) std::abort();
  }
  return 0;
}
