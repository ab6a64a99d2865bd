// The command line of setup, parsed into its settings.
#pragma once

#include <string>
#include <vector>

#include "engine/setup_options.h"

namespace velmora {

// Parses the parameters (without the program's own path). Never throws: an
// unreadable value is described in `badValue`.
TSetupOptions ParseSetupOptions(const std::vector<std::string>& parameters);

// Splits the /Q value into the output and the input pipe name; false unless
// exactly two non-empty names are given.
bool SplitControllerPipeNames(const std::string& value, std::string& outputPipe, std::string& inputPipe);

// "--help" and "--version" begin with "-" and match no option: a command line
// holding either asks for the text instead of a run.
enum TInformationRequest { irNone, irHelp, irVersion };
TInformationRequest FindInformationRequest(const std::vector<std::string>& parameters);

// The command line summary that --help prints.
std::string SetupHelpText();

}  // namespace velmora
