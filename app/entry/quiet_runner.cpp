#include <cstdio>
#include <thread>

#include "app/controller.h"
#include "app/entry/entry.h"
#include "base/text.h"
#include "base/trace_log.h"
#include "platform/machine/host.h"

namespace velmora {
namespace {

int ChooseOperation(ISetupSession& session, const TSetupOptions& options) {
  if (session.AnyBundleHasInstalledCopy()) return 2;
  if (options.repair) return 1;
  if (options.uninstall) return 3;
  return 0;
}

// Asks the controller about each set of blocking programs until none is left.
void WaitForRunningApplications(ISetupSession& session, TControllerChannel& controller) {
  while (!session.Terminated()) {
    std::vector<std::string> names = session.RunningApplications();
    if (names.empty()) return;
    controller.Send(cmRunningApps, JoinDelimited(names, ';'));
    if (!controller.ReadAnswer()) return;
  }
}

// Progress goes to the controller, and as a line to a person watching a
// terminal (never on a pipe or in the trace).
void ReportProgress(ISetupSession& session, TControllerChannel* controller) {
  bool terminal = StandardErrorIsTerminal();
  if (!controller && !terminal) return;
  session.SetProgressListener([controller, terminal](int32_t maximum, int32_t position) {
    if (controller) controller->SendProgress(position, maximum);
    if (!terminal) return;
    int percent = maximum > 0 ? static_cast<int>(int64_t{position} * 100 / maximum) : 0;
    std::fprintf(stderr, "\rsetup: %3d%% (%d/%d)", percent, position, maximum);
    std::fflush(stderr);
  });
}

// Waits for a byte on the controller input pipe, then terminates the
// session; ends without effect when the pipe closes or the run is over.
class TCancelListener {
 public:
  TCancelListener(ISetupSession& session, TControllerChannel& controller) : controller_(controller) {
    thread_ = std::thread([&session, &controller] {
      if (controller.WaitForCancel()) session.Terminate();
    });
  }
  ~TCancelListener() {
    controller_.StopWaiting();
    thread_.join();
  }
  TCancelListener(const TCancelListener&) = delete;
  TCancelListener& operator=(const TCancelListener&) = delete;

 private:
  TControllerChannel& controller_;
  std::thread thread_;
};

}  // namespace

int RunQuiet(ISetupSession& session, TRunContext& run) {
  const TSetupOptions& options = run.options;
  run.trace.TraceWriteF(tkValue, "!!! QUIET MODE: -R=%s -U=%s %s", BoolToYesNo(options.repair),
                        BoolToYesNo(options.uninstall), Join(options.plainArguments, ",").c_str());
  int operation = ChooseOperation(session, options);
  // A repair without a record of an installation would change nothing and
  // look like success (an install killed before its registry writes).
  if (operation == 1 && !session.AnyBundleInstalled()) {
    run.trace.TraceError("Repair stopped: nothing is installed to repair", 0);
    return exErrorsRecorded;
  }
  if (operation == 0) {
    if (!options.plainArguments.empty())
      session.SelectByNames(options.plainArguments);
    else
      session.ApplyDefaultSelection();
    if (session.AnyCoreFilesNewlyInstalled() && !options.eulaAccepted) {
      run.trace.TraceWrite(tkNote, "EULA not accepted (/EULA=Accept): nothing installed");
      return exEulaNotAccepted;
    }
  }
  // A quiet run has no self check running beside it: the package is checked
  // before the first change (an uninstall reads only the installed copy's list).
  if (operation != 3 && !session.CheckPackage()) return exCannotInitialize;
  std::unique_ptr<TCancelListener> listener;
  if (run.controller) {
    listener = std::make_unique<TCancelListener>(session, *run.controller);
    WaitForRunningApplications(session, *run.controller);
  }
  ReportProgress(session, run.controller);
  session.RunOperation(operation, true);
  session.RunOperation(operation, false);
  if (StandardErrorIsTerminal()) std::fputc('\n', stderr);
  return run.trace.HasErrors() ? exErrorsRecorded : exSuccess;
}

}  // namespace velmora
