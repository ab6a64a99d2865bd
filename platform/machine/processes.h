// Processes of the host seen as programs of the machine (from /proc), the
// administrator check and temporary names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class TMachine;

// Process ids whose image is the given program (same file: device and
// inode), this process included.
std::vector<int> FindProgramInstances(TMachine& machine, std::string_view windowsProgramPath);

struct TProcessUse {
  int pid = 0;
  std::string imagePath;  // Windows path of the process's image
};
// Processes (this one excluded) whose image or any mapped file lies below
// the folder, each once, ordered by process id.
std::vector<TProcessUse> ProcessesUsingMachineFolder(TMachine& machine, std::string_view windowsFolder);

// True unless proven otherwise: false only when this process cannot write
// the machine's registry or drive C.
bool MachineAdministrator(const TMachine& machine);

// Creates a new empty file "<prefix><hex number>.tmp" in the folder (the
// temporary folder when empty) and returns its Windows path; "" on failure.
// The prefix is cut to three characters as Windows does.
std::string CreateTempFileName(TMachine& machine, std::string_view windowsFolder = {}, std::string_view prefix = "QX");

}  // namespace velmora
