/*
 * Gives the whole process a single machine root, worked out and laid out on the first call and
 * returned by reference from then on. Path building goes through the same call, so asking for any
 * path below the root also creates the folders.
 */
#include "platform/machine/machine_root.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <unistd.h>

namespace velmora {
namespace {

std::string DefaultRoot() {
  // A variable that is set but empty counts as unset.
  if (const char* env = std::getenv("VELMORA_MACHINE_ROOT"); env && *env) return env;
  if (::geteuid() == 0) return "/var/lib/velmora/machine";
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/velmora/machine";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "/tmp") + "/.local/share/velmora/machine";
}

void CreateBareLayout(const std::string& root) {
  std::error_code ec;
  // The drive, the pipe folder and the folders every Windows machine has.
  for (const char* sub : {"", "/drive_c", "/pipe", "/drive_c/Program Files (x86)", "/drive_c/Program Files",
                          "/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs",
                          "/drive_c/Users/Public/Documents", "/drive_c/Windows/System32", "/drive_c/Windows/Temp"})
    std::filesystem::create_directories(root + sub, ec);
}

}  // namespace

const std::string& MachineRoot() {
  // A function-local static is initialised once even when threads race to the first call; changing
  // the environment afterwards has no effect.
  static const std::string root = [] {
    // Absolute, so that host paths read from /proc map back onto the drives.
    std::error_code ec;
    std::string r = std::filesystem::absolute(DefaultRoot(), ec).lexically_normal().string();
    // If no absolute path can be formed, the root is used as configured, less its trailing
    // slashes.
    if (ec) r = DefaultRoot();
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    CreateBareLayout(r);
    return r;
  }();
  return root;
}

std::string MachineRootPath(const std::string& relative) { return MachineRoot() + "/" + relative; }

}  // namespace velmora
