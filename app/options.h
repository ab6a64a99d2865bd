// The command line of setup, parsed into its settings.
#pragma once

#include <string>
#include <vector>

#include "engine/setup_options.h"

namespace velmora {

class TMachine;

// Parses the parameters (without the program's own path). Never throws: an
// unreadable value is described in `badValue`.
TSetupOptions ParseSetupOptions(const std::vector<std::string>& parameters);

// Splits the /Q value into the output and the input pipe name; false unless
// exactly two non-empty names are given.
bool SplitControllerPipeNames(const std::string& value, std::string& outputPipe, std::string& inputPipe);

// Why an /INSTALLPATH value cannot name an installation folder of the
// machine: a host path, a relative path, a drive the machine does not have,
// ".." above the drive root. Empty when it can.
std::string InstallPathProblem(const TMachine& machine, const std::string& value);

// Where /LOG's file is: a Windows path as given, a host path (absolute, or
// relative to the current folder) as the machine sees it.
std::string TraceFilePath(TMachine& machine, const std::string& value);

// "--help" (also "-h", "/?") and "--version" begin with "-" or "/" and match
// no option: a command line holding either asks for the text instead of a run.
enum TInformationRequest { irNone, irHelp, irVersion };
TInformationRequest FindInformationRequest(const std::vector<std::string>& parameters);

// The command line summary that --help prints.
std::string SetupHelpText();

}  // namespace velmora
