// The settings of one run of setup, as its command line gave them. The
// command line is parsed by the program (app/); the session and the steps
// read the result.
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
  // /LOG: the file that receives the trace from the first line (as /DEBUG
  // does with "setup_trace.log"); empty when not given.
  std::string logFile;
  // Parameters beginning with "/" or "-" that match no option; ignored.
  std::vector<std::string> unknownOptions;
  // Set when a value could not be read; start-up stops with this message.
  std::string badValue;
};

}  // namespace velmora
