// ctlpipe: drives a quiet setup run over the controller channel and prints
// every message.
//   ctlpipe [--answer-apps] [--cancel-after N] [--pipes OUT;IN] SETUP [ARGS...]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/ctlpipe/controller_client.h"
#include "velmora_version.h"

using namespace velmora;

namespace {

constexpr char kUsage[] =
    "usage: ctlpipe [--answer-apps] [--cancel-after N] [--pipes OUT;IN] SETUP [ARGS...]\n"
    "       ctlpipe --help | --version\n"
    "  starts SETUP with /Q=OUT;IN, prints each message as \"<type name> <text>\",\n"
    "  answers running-application lists (--answer-apps) and sends a cancel byte\n"
    "  after N progress messages (--cancel-after N). Exits with setup's exit code.\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  TControllerOptions options;
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    std::string flag = argv[i];
    if (flag == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (flag == "--version") {
      std::printf("ctlpipe (velmora-setup) %s\n", kProjectVersion);
      return 0;
    } else if (flag == "--answer-apps") {
      options.answerRunningApps = true;
    } else if (flag == "--cancel-after" && i + 1 < argc) {
      options.cancelAfterProgress = std::atoi(argv[++i]);
    } else if (flag == "--pipes" && i + 1 < argc) {
      std::string pipes = argv[++i];
      size_t semicolon = pipes.find(';');
      if (semicolon == std::string::npos) return Usage();
      options.outputPipe = pipes.substr(0, semicolon);
      options.inputPipe = pipes.substr(semicolon + 1);
    } else {
      return Usage();
    }
  }
  if (i >= argc) return Usage();
  options.setupPath = argv[i++];
  options.setupArguments.assign(argv + i, argv + argc);

  TControllerRun run = RunUnderController(options, [](const TControllerMessageRecord& m) {
    std::string text = m.text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::printf("%s %s\n", ControllerMessageName(m.type), text.c_str());
    std::fflush(stdout);
  });
  if (!run.error.empty()) {
    std::fprintf(stderr, "ctlpipe: %s\n", run.error.c_str());
    return 2;
  }
  std::printf("exit %d\n", run.exitCode);
  return run.exitCode;
}
