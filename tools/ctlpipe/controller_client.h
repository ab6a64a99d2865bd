// A controlling process for quiet runs of setup: creates the two pipes,
// starts setup with /Q=OUT;IN, prints every message it receives, answers
// running-application lists and can cancel after a number of progress messages.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace velmora {

struct TControllerMessageRecord {
  int type = 0;
  std::string text;
};

struct TControllerOptions {
  std::string setupPath;
  std::vector<std::string> setupArguments;  // after /Q=OUT;IN
  std::string outputPipe = "velmora-ctl-out";
  std::string inputPipe = "velmora-ctl-in";
  bool answerRunningApps = false;
  int cancelAfterProgress = -1;  // -1: never
};

struct TControllerRun {
  int exitCode = -1;
  std::vector<TControllerMessageRecord> messages;
  std::string error;  // set when the run could not be driven
};

const char* ControllerMessageName(int type);

// Receives one message of setup on the connected output pipe socket: the
// type byte and the text. False when the pipe was closed or failed. `buffer`
// is reused between calls; a message longer than it is cut to its size.
bool ReceiveControllerMessage(int fd, std::vector<char>& buffer, TControllerMessageRecord& message);

// Runs setup under control; `onMessage` sees each message as it arrives.
TControllerRun RunUnderController(const TControllerOptions& options,
                                  const std::function<void(const TControllerMessageRecord&)>& onMessage = {});

}  // namespace velmora
