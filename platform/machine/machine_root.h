// The machine root: the host folder that holds the Windows machine the
// installer works on (drives, registry database, pipes, journal).
#pragma once

#include <string>

namespace velmora {

// VELMORA_MACHINE_ROOT, else /var/lib/velmora/machine for root, else
// $XDG_DATA_HOME/velmora/machine (~/.local/share/velmora/machine).
// The bare layout is created on first use.
const std::string& MachineRoot();

// Host path of a file or folder directly below the machine root.
std::string MachineRootPath(const std::string& relative);

}  // namespace velmora
