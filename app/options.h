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

}  // namespace velmora
