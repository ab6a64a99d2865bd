// Commands of velmora-machine. Each takes the arguments after its name and
// returns the process exit code (0 done, 1 failed, 2 bad usage).
#pragma once

#include <string>
#include <vector>

namespace velmora {

class TMachine;

using TArguments = std::vector<std::string>;

int InitCommand(TMachine& machine, const TArguments& args, const std::string& programFolder);
int RegCommand(TMachine& machine, const TArguments& args);

}  // namespace velmora
