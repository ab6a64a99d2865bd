// Arbitrary Windows paths through the mapping: a path is refused or lands on
// its drive's folder, never above it, and normalisation is stable.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/trace_log.h"
#include "platform/machine/machine.h"
#include "platform/machine/paths.h"

namespace {

// The machine of the fuzzing process, made once.
char g_root[] = "/tmp/velmora-fuzz-machine-XXXXXX";

const char* MakeRoot() {
  if (!::mkdtemp(g_root)) std::abort();
  std::atexit([] { std::filesystem::remove_all(g_root); });
  return g_root;
}

velmora::TMachine& Machine() {
  static velmora::TTraceLog trace;
  static velmora::TMachine machine(MakeRoot(), trace);
  return machine;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Machine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path(reinterpret_cast<const char*>(data), size);
  std::string host, error;
  if (!velmora::TryToHostPath(Machine(), path, host, error)) return 0;
  std::string normalized = velmora::NormalizeWindowsPath(path);
  if (velmora::NormalizeWindowsPath(normalized) != normalized) std::abort();
  if (normalized[0] == 'C') {
    std::string drive = Machine().RootPath("drive_c");
    if (host.compare(0, drive.size(), drive) != 0) std::abort();
    if (host.find("/../") != std::string::npos || host.ends_with("/..")) std::abort();
  }
  return 0;
}
