#include <thread>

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
  session.RunOperation(operation, true);
  session.RunOperation(operation, false);
  return HasErrors() ? exErrorsRecorded : exSuccess;
}

}  // namespace velmora
