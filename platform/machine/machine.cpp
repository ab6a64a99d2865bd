/*
 * Sets up one machine for the rest of the layer: the root is made absolute first, then the caches
 * and the registry store are built on it, then the folders are created and the links in the root
 * resolved. The registry store's path comes from RootPath during construction, so root_ has to
 * stay declared ahead of registryStore_.
 */
#include "platform/machine/machine.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/machine/machine_state.h"

namespace velmora {
namespace {

void CreateBareLayout(const std::string& root) {
  // Errors land in ec and are dropped, so a folder that cannot be made does not stop the next
  // ones; existing folders are left as they are.
  std::error_code ec;
  // The drive, the pipe folder and the folders every Windows machine has.
  for (const char* sub : {"", "/drive_c", "/pipe", "/drive_c/Program Files (x86)", "/drive_c/Program Files",
                          "/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs",
                          "/drive_c/Users/Public/Documents", "/drive_c/Windows/System32", "/drive_c/Windows/Temp"})
    std::filesystem::create_directories(root + sub, ec);
}

// Absolute, so that host paths read from /proc map back onto the drives.
std::string AbsoluteRoot(const std::string& root) {
  std::error_code ec;
  // Purely textual: "/srv/a/../m/" becomes "/srv/m/", and the loop below cuts it to "/srv/m".
  std::string r = std::filesystem::absolute(root, ec).lexically_normal().string();
  if (ec) r = root;
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return r;
}

}  // namespace

std::string TMachine::DefaultRoot() {
  if (const char* env = std::getenv("VELMORA_MACHINE_ROOT"); env && *env) return env;
  if (::geteuid() == 0) return "/var/lib/velmora/machine";
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/velmora/machine";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "/tmp") + "/.local/share/velmora/machine";
}

TMachine::TMachine(std::string root, ITraceLog& trace)
    : root_(AbsoluteRoot(root)),
      trace_(trace),
      pathCache_(std::make_unique<TPathCache>()),
      registryStore_(std::make_unique<TRegistryStore>(RootPath("registry.db"), trace)),
      inUseCache_(std::make_unique<TInUseCache>()) {
  CreateBareLayout(root_);
  char real[PATH_MAX];
  // realpath fails on a missing path, hence after the layout is created; on failure the unresolved
  // root serves.
  realRoot_ = ::realpath(root_.c_str(), real) ? std::string(real) : root_;
}

TMachine::~TMachine() = default;

std::string TMachine::RootPath(std::string_view relative) const { return root_ + "/" + std::string(relative); }

}  // namespace velmora
