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
int ProgramsCommand(TMachine& machine, const TArguments& args);
// add CERT.pem, remove CERT.pem|THUMBPRINT, list: the trusted root certificates.
int TrustCommand(TMachine& machine, const TArguments& args);
// Returns the exit code of the uninstall program; 1 when it cannot be run.
// Takes the machine lock itself, and only while it reads the entry.
int UninstallCommand(TMachine& machine, const TArguments& args);

}  // namespace velmora
