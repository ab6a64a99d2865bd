// The parsed command line of setup.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

struct TSetupOptions {
  std::vector<std::string> plainArguments;
  bool quiet = false;
  bool uninstall = false;
  bool repair = false;
  std::string installPath;
  std::string controllerPipeNames;
  bool debug = false;
  bool writeConfigurationFiles = false;
  bool skipToolbox = false;
  bool skipVerify = false;
  bool eulaAccepted = false;
  int32_t locale = 0;
  // Set when a value could not be read; start-up stops with this message.
  std::string badValue;
};

// Parses the parameters (without the program's own path). Never throws: an
// unreadable value is described in `badValue`.
TSetupOptions ParseSetupOptions(const std::vector<std::string>& parameters);

// The process-wide options. `InitSetupOptions` is called once by the program
// entry before anything traces; without it the options are the defaults.
void InitSetupOptions(const std::vector<std::string>& parameters);
const TSetupOptions& SetupOptions();

// Splits the /Q value into the output and the input pipe name; false unless
// exactly two non-empty names are given.
bool SplitControllerPipeNames(const std::string& value, std::string& outputPipe, std::string& inputPipe);

}  // namespace velmora
