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

// Asks the controller about each set of blocking programs until none is
// left, looking again only after the interval (a controller that answers at
// once is not flooded with questions).
void WaitForRunningApplications(ISetupSession& session, TControllerChannel& controller, const TSleeper& sleep) {
  for (bool asked = false; !session.Terminated(); asked = true) {
    if (asked) sleep(kRunningAppsInterval);
    std::vector<std::string> names = session.RunningApplications();
    if (names.empty()) return;
    controller.Send(cmRunningApps, JoinDelimited(names, ';'));
    if (!controller.ReadAnswer()) return;
  }
}

void RecordAll(ITraceLog& trace, const std::vector<std::string>& problems) {
  for (const std::string& problem : problems) trace.TraceError(problem, efRecord);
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

void SleepFor(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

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
  if (operation == 3 && !options.plainArguments.empty()) {
    // -U with product names removes those products only: a modify that
    // deselects them, or the uninstall when nothing else stays.
    RecordAll(run.trace, session.DeselectByNames(options.plainArguments));
    if (!session.SelectionChangesAnything()) return run.trace.HasErrors() ? exErrorsRecorded : exSuccess;
    operation = session.AnyCoreFilesSelected() ? 0 : 3;
    run.trace.TraceWriteF(tkValue, "!!! REMOVE PRODUCTS: %s by %s", Join(options.plainArguments, ",").c_str(),
                          operation == 0 ? "modify" : "uninstall");
  } else if (operation == 0) {
    if (!options.plainArguments.empty())
      session.SelectByNames(options.plainArguments);
    else
      session.ApplyDefaultSelection();
    // A name that installs nothing is an error of the run; when nothing is
    // left to do, nothing is changed.
    std::vector<std::string> problems = session.SelectionProblems(options.plainArguments);
    RecordAll(run.trace, problems);
    if (!problems.empty() && !session.SelectionChangesAnything()) return exErrorsRecorded;
    if (session.AnyCoreFilesNewlyInstalled() && !options.eulaAccepted) {
      run.trace.TraceWrite(tkNote, "EULA not accepted (/EULA=Accept): nothing installed");
      run.trace.TraceError(
          "The license agreement was not accepted: add /EULA=Accept to the command line to accept it and install. "
          "Nothing was installed.",
          efRecord);
      return exEulaNotAccepted;
    }
  }
  // The file lists are read before the first change, and the package digest
  // is checked beside the operation (an uninstall reads only the installed
  // copy's list).
  if (operation != 3 && !session.CheckPackage()) return exCannotInitialize;
  std::unique_ptr<TCancelListener> listener;
  if (run.controller) {
    listener = std::make_unique<TCancelListener>(session, *run.controller);
    WaitForRunningApplications(session, *run.controller, run.sleep);
  }
  ReportProgress(session, run.controller);
  session.RunOperation(operation, true);
  session.RunOperation(operation, false);
  if (StandardErrorIsTerminal()) std::fputc('\n', stderr);
  return run.trace.HasErrors() ? exErrorsRecorded : exSuccess;
}

}  // namespace velmora
