#include <cstdio>
#include <thread>
#include <unistd.h>

#include "app/controller.h"
#include "app/entry/entry.h"
#include "app/options.h"
#include "app/text.h"
#include "app/trace.h"

namespace velmora {
namespace {

// Waits for a byte on the controller input pipe, then terminates the session.
// Detached: nothing waits for it, and a closed pipe ends it without effect.
void StartCancelListener(ISetupSession& session) {
  std::thread([&session] {
    if (TControllerChannel* channel = ControllerChannel(); channel && channel->WaitForCancel()) session.Terminate();
  }).detach();
}

int ChooseOperation(ISetupSession& session, const TSetupOptions& options) {
  if (session.AnyBundleHasInstalledCopy()) return 2;
  if (options.repair) return 1;
  if (options.uninstall) return 3;
  return 0;
}

// Asks the controller about each set of blocking programs until none is left.
void WaitForRunningApplications(ISetupSession& session) {
  TControllerChannel* channel = ControllerChannel();
  while (!session.Terminated()) {
    std::vector<std::string> names = session.RunningApplications();
    if (names.empty()) return;
    SendToController(cmRunningApps, JoinDelimited(names, ';'));
    if (!channel->ReadAnswer()) return;
  }
}

// A progress line for a person watching a terminal; never on a pipe or in the trace.
void ShowProgressOnTerminal(ISetupSession& session) {
  if (!::isatty(STDERR_FILENO)) return;
  session.SetProgressListener([](int32_t maximum, int32_t position) {
    int percent = maximum > 0 ? static_cast<int>(int64_t{position} * 100 / maximum) : 0;
    std::fprintf(stderr, "\rsetup: %3d%% (%d/%d)", percent, position, maximum);
    std::fflush(stderr);
  });
}

}  // namespace

int RunQuiet(ISetupSession& session) {
  const TSetupOptions& options = SetupOptions();
  TraceWriteF(tkValue, "!!! QUIET MODE: -R=%s -U=%s %s", BoolToYesNo(options.repair), BoolToYesNo(options.uninstall),
              Join(options.plainArguments, ",").c_str());
  int operation = ChooseOperation(session, options);
  if (operation == 0) {
    if (!options.plainArguments.empty())
      session.SelectByNames(options.plainArguments);
    else
      session.ApplyDefaultSelection();
    if (session.AnyCoreFilesNewlyInstalled() && !options.eulaAccepted) {
      TraceWrite(tkNote, "EULA not accepted (/EULA=Accept): nothing installed");
      return exEulaNotAccepted;
    }
  }
  if (ControllerOpen()) {
    StartCancelListener(session);
    WaitForRunningApplications(session);
  }
  ShowProgressOnTerminal(session);
  session.RunOperation(operation, true);
  session.RunOperation(operation, false);
  if (::isatty(STDERR_FILENO)) std::fputc('\n', stderr);
  return HasErrors() ? exErrorsRecorded : exSuccess;
}

}  // namespace velmora
