// Arbitrary Windows paths through the mapping: a path is refused or lands on
// its drive's folder, never above it, and normalisation is stable.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/machine/machine_root.h"
#include "platform/machine/paths.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static char pattern[] = "/tmp/velmora-fuzz-machine-XXXXXX";
  if (::mkdtemp(pattern)) {
    ::setenv("VELMORA_MACHINE_ROOT", pattern, 1);
    std::atexit([] { std::filesystem::remove_all(pattern); });
  }
  velmora::MachineRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path(reinterpret_cast<const char*>(data), size);
  std::string host, error;
  if (!velmora::TryToHostPath(path, host, error)) return 0;
  std::string normalized = velmora::NormalizeWindowsPath(path);
  if (velmora::NormalizeWindowsPath(normalized) != normalized) std::abort();
  if (normalized[0] == 'C') {
    std::string drive = velmora::MachineRootPath("drive_c");
    if (host.compare(0, drive.size(), drive) != 0) std::abort();
    if (host.find("/../") != std::string::npos || host.ends_with("/..")) std::abort();
  }
  return 0;
}
