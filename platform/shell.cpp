#include "platform/shell.h"

#include <unistd.h>

#include "platform/machine/machine_root.h"

namespace velmora {

bool IsAdministrator() {
  std::string registry = MachineRootPath("registry.db");
  bool registryWritable = ::access(registry.c_str(), F_OK) != 0 ? ::access(MachineRoot().c_str(), W_OK) == 0
                                                                  : ::access(registry.c_str(), W_OK) == 0;
  return registryWritable && ::access(MachineRootPath("drive_c").c_str(), W_OK) == 0;
}

}  // namespace velmora
