#include "app/entry/entry.h"

#include <fpu_control.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <thread>

#include "app/controller.h"
#include "app/options.h"
#include "base/errors.h"
#include "base/text.h"
#include "base/trace_log.h"
#include "engine/installer.h"
#include "engine/session_facade.h"
#include "package/signature_policy.h"
#include "platform/machine/files.h"
#include "platform/machine/host.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_lock.h"
#include "platform/machine/transaction.h"
#include "platform/process_runner.h"
#include "platform/shell.h"
#include "ui_bridge/run_ui.h"
#include "ui_bridge/wizard_module.h"
#include "velmora_version.h"

namespace velmora {
namespace {

// Adapts a session to what the entry asks of it.
class TInstallerSession final : public ISetupSession {
 public:
  TInstallerSession(std::unique_ptr<TInstaller> installer, TWizardModule& wizard)
      : installer_(std::move(installer)), wizard_(wizard) {}
  bool InitFailed() const override { return installer_->InitFailed(); }
  size_t BundleCount() const override { return installer_->BundleCount(); }
  bool HasFramework() const override { return installer_->HasFramework(); }
  std::string RequiredFrameworkText() const override { return installer_->RequiredFrameworkText(); }
  bool RegasmFound() const override { return installer_->RegasmFound(); }
  bool IsAdministrator() const override { return velmora::IsAdministrator(installer_->Machine()); }
  bool CheckIncompatibleProducts(std::string& message) const override {
    return installer_->CheckIncompatibleProducts(message);
  }
  bool AnyBundleHasInstalledCopy() const override { return installer_->AnyBundleHasInstalledCopy(); }
  bool AnyBundleInstalled() const override { return installer_->AnyBundleInstalled(); }
  void SelectByNames(const std::vector<std::string>& names) override { installer_->SelectByNames(names); }
  void ApplyDefaultSelection() override { installer_->ApplyDefaultSelection(); }
  bool AnyCoreFilesNewlyInstalled() const override { return installer_->AnyCoreFilesNewlyInstalled(); }
  std::vector<std::string> SelectionProblems(const std::vector<std::string>& names) const override {
    return installer_->SelectionProblems(names);
  }
  std::vector<std::string> DeselectByNames(const std::vector<std::string>& names) override {
    return installer_->DeselectByNames(names);
  }
  bool SelectionChangesAnything() const override { return installer_->SelectionChangesAnything(); }
  bool AnyCoreFilesSelected() const override { return installer_->AnyCoreFilesSelected(); }
  bool CheckNoNewerBuild(std::string& message) const override { return installer_->CheckNoNewerBuild(message); }
  bool CheckPackage() override { return installer_->CheckPackage(); }
  std::vector<std::string> RunningApplications() override { return installer_->RunningApplications(); }
  void RunOperation(int operation, bool counting) override {
    installer_->RunOperation(static_cast<TOperation>(operation), counting);
  }
  bool Terminate() override { return installer_->Terminate(); }
  bool Terminated() const override { return installer_->Terminated(); }
  void SetProgressListener(std::function<void(int32_t, int32_t)> listener) override {
    installer_->OnProgress = std::move(listener);
  }
  void RunInteractive() override {
    TSessionFacade facade(*installer_);
    RunUI(facade, wizard_);
  }

 private:
  std::unique_ptr<TInstaller> installer_;
  TWizardModule& wizard_;
};

// An interactive run starts the wizard module before anything else, so that
// the messages of the start-up checks are boxes; where no display can be
// opened they go to standard error, and the wizard's own start says why.
// A box is the main thread's: a message of another thread (the worker's) is
// shown once the main thread's loop gets to it.
class TWizardBoxes {
 public:
  TWizardBoxes(TTraceLog& trace, TWizardModule& wizard) : trace_(trace), wizard_(wizard) {
    std::string error;
    // The chain stops at the first failure: the wizard is started only once loaded, and asked for
    // its dispatcher only once started. After a failure no hook is set, so Show can rely on
    // dispatcher_.
    if (!wizard.Load(error) || ui::Failed(wizard.Start()) || ui::Failed(wizard.Dispatcher(&dispatcher_))) return;
    trace_.SetMessageBoxHook([this](const std::string& caption, const std::string& text) { Show(caption, text); });
    hooked_ = true;
  }
  // The hook captures `this`, so it has to be cleared before the object goes. After an early
  // return of the constructor there is nothing to clear.
  ~TWizardBoxes() {
    if (hooked_) trace_.SetMessageBoxHook(nullptr);
  }
  TWizardBoxes(const TWizardBoxes&) = delete;
  TWizardBoxes& operator=(const TWizardBoxes&) = delete;

 private:
  struct TBox {
    // Refers to the module rather than to the TWizardBoxes, so a posted box does not need that
    // object when it is finally shown.
    TWizardModule& wizard;
    std::string caption, text;
  };

  void Show(const std::string& caption, const std::string& text) {
    if (std::this_thread::get_id() == mainThread_) {
      wizard_.MessageBox(caption, text);
      return;
    }
    // The context is a raw pointer, so ownership is handed over by hand: the callback's unique_ptr
    // frees the box, even if MessageBox throws, and after a failed Post it is deleted here.
    auto* box = new TBox{wizard_, caption, text};
    auto show = [](void* context) {
      std::unique_ptr<TBox> box(static_cast<TBox*>(context));
      box->wizard.MessageBox(box->caption, box->text);
    };
    if (ui::Failed(dispatcher_->Post(show, box))) delete box;
  }

  TTraceLog& trace_;
  TWizardModule& wizard_;
  ui::IUIDispatcher* dispatcher_ = nullptr;
  // Taken at construction, so the object has to be created on the thread that runs the wizard's
  // loop.
  const std::thread::id mainThread_ = std::this_thread::get_id();
  bool hooked_ = false;
};

// All six x87 exceptions masked, 64-bit precision, round to nearest.
void SetFloatingPointControlWord() {
  // The low bits 0x3F are the six exception masks, 0x300 selects the precision, and the rounding
  // bits 0xC00 are zero, which means nearest.
  fpu_control_t word = 0x133F;
  _FPU_SETCW(word);
}

// Keeps a listener registered with the trace log while it lives.
class TListening {
 public:
  // A null listener is accepted and registers nothing, so a run without a controller needs no
  // separate path.
  TListening(TTraceLog& trace, ITraceListener* listener) : trace_(trace), listener_(listener) {
    if (listener_) trace_.AddListener(listener_);
  }
  ~TListening() {
    if (listener_) trace_.RemoveListener(listener_);
  }
  TListening(const TListening&) = delete;
  TListening& operator=(const TListening&) = delete;

 private:
  TTraceLog& trace_;
  ITraceListener* listener_;
};

// A quiet run ends with its recorded errors on standard error, whatever it
// is (a terminal, a file, a pipe): whoever started it sees why it failed
// without a trace file.
void ShowRecordedErrors(const ITraceLog& trace) {
  for (const std::string& error : trace.RecordedErrors())
    std::fprintf(stderr, "Error: %s\n", EscapeControlCharacters(error).c_str());
}

// A setup or a machine command that died with its transaction open left
// the journal: its changes are undone before this run changes anything.
void RecoverUnfinishedTransaction(TMachine& machine, ITraceLog& trace) {
  TRollbackResult result;
  const TProgramRunner runner = [&machine](const std::string& program, const std::string& arguments) {
    return ExecuteApp(machine, program, arguments);
  };
  if (!RecoverTransaction(machine, runner, result)) return;
  for (const std::string& left : result.left) trace.TraceWrite(tkError, "Not undone by the recovery: " + left);
}

// A trace file that cannot be written is said on standard error once; the
// trace stays in memory.
class TTraceFileProblem {
 public:
  explicit TTraceFileProblem(const TTraceLog& trace) : trace_(trace) {}
  void ShowIfNew() {
    std::string problem = trace_.FileProblem();
    if (problem.empty() || shown_) return;
    shown_ = true;
    std::fprintf(stderr, "setup: %s; the trace stays in memory\n", EscapeControlCharacters(problem).c_str());
  }

 private:
  const TTraceLog& trace_;
  bool shown_ = false;
};

int ReportCannotInitialize(ITraceLog& trace, const std::string& message) {
  trace.TraceError("Cannot initialize setup - " + message, efShow | efRecord);
  return exCannotInitialize;
}

}  // namespace

bool StartupChecks(ISetupSession& session, ITraceLog& trace) {
  std::string message;
  if (session.InitFailed())
    message.clear();  // the session has reported why
  else if (!session.HasFramework())
    message = "This setup requires .NET Framework " + session.RequiredFrameworkText() +
              ", which is not installed on this machine. velmora-machine init provisions it.";
  else if (!session.RegasmFound())
    message = "System file not found: regasm.exe";
  else if (!session.IsAdministrator())
    message = "You don't have Administrative privileges on this machine.";
  else if (session.CheckIncompatibleProducts(message) && session.CheckNoNewerBuild(message))
    return true;
  if (!message.empty()) trace.TraceError(message, efShow);
  session.Terminate();
  return false;
}

int ProgramEntry(TRunContext& run, const TSessionFactory& factory) {
  SetFloatingPointControlWord();
  try {
    ISetupSession& session = factory();
    if (!StartupChecks(session, run.trace)) return exCannotInitialize;
    if (run.options.quiet) {
      if (session.BundleCount() < 2) return RunQuiet(session, run);
      run.trace.TraceWrite(tkError, "Quiet mode not supported");
      return exQuietNotSupported;
    }
    session.RunInteractive();
    return exSuccess;
  } catch (const EDamagedData&) {
    return exCannotInitialize;  // recorded where the damage was found
  } catch (const std::exception& e) {
    return ReportCannotInitialize(run.trace, e.what());
  } catch (...) {
    return ReportCannotInitialize(run.trace, "unknown error");
  }
}

namespace {

constexpr std::chrono::seconds kMachineLockWait{3};

// Parameters that match no option are said in the trace and on standard
// error, and the run goes on without them.
void ReportUnknownOptions(const TSetupOptions& options, ITraceLog& trace) {
  for (const std::string& parameter : options.unknownOptions) {
    const std::string text = "Unknown option " + parameter + " ignored";
    trace.TraceWrite(tkNote, text);
    std::fprintf(stderr, "setup: %s\n", EscapeControlCharacters(text).c_str());
  }
}

int RunSetupWith(const TSetupOptions& options, TTraceLog& trace, TTraceFileProblem& fileProblem) {
  try {
    TMachine machine(TMachine::DefaultRoot(), trace);
    TMachineTraceFiles traceFiles(machine);
    const std::string traceFile = options.logFile.empty() ? JoinPath(CurrentFolderPath(machine), "setup_trace.log")
                                                          : TraceFilePath(machine, options.logFile);
    trace.SetFiles(&traceFiles, traceFile);
    fileProblem.ShowIfNew();
    ReportUnknownOptions(options, trace);
    if (!options.badValue.empty()) {
      trace.TraceError(options.badValue, efShow | efRecord);
      return exCannotInitialize;
    }
    // Checked before anything is decided: a folder the machine cannot hold
    // would only fail once the installation has begun.
    if (std::string problem = InstallPathProblem(machine, options.installPath); !problem.empty()) {
      trace.TraceError(problem, efShow | efRecord);
      return exCannotInitialize;
    }
    std::unique_ptr<TControllerChannel> controller;
    if (options.quiet && !options.controllerPipeNames.empty()) {
      std::string error;
      controller = OpenControllerChannel(machine, options.controllerPipeNames, error);
      if (!controller) {
        trace.TraceError("Cannot open the controller channel: " + error, efShow | efRecord);
        return exCannotInitialize;
      }
    }
    TListening listening(trace, controller.get());
    // Held to the end of the run: another setup on this machine waits for it
    // a little, then refuses.
    TMachineLock lock(machine, kMachineLockWait);
    if (!lock.Held()) {
      trace.TraceError(lock.Busy() ? "Another setup is running on this machine. Run setup again when it has finished."
                                   : "Setup cannot change the machine " + machine.Root() + ": " + lock.Error(),
                       efShow | efRecord);
      return exCannotInitialize;
    }
    // Before anything reads the package, or the resources of the program
    // (the wizard module, the archive plug-in): a refused file runs none of
    // the code it carries. /SKIPVERIFY does not skip it.
    const std::string setupPath = RunningProgramPath(machine);
    TSignatureVerdict signature;
    if (!CheckSetupSignature(machine, setupPath, signature)) return exCannotInitialize;
    RecoverUnfinishedTransaction(machine, trace);
    TRunContext run{options, trace, controller.get()};
    TWizardModule wizard;
    std::unique_ptr<TWizardBoxes> boxes;
    if (!options.quiet) boxes = std::make_unique<TWizardBoxes>(trace, wizard);
    std::unique_ptr<TInstallerSession> session;
    return ProgramEntry(run, [&]() -> ISetupSession& {
      session = std::make_unique<TInstallerSession>(
          std::make_unique<TInstaller>(machine, options, setupPath, std::move(signature)), wizard);
      return *session;
    });
  } catch (const std::exception& e) {
    return ReportCannotInitialize(trace, e.what());
  }
}

}  // namespace

int RunSetup(const std::vector<std::string>& parameters) {
  switch (FindInformationRequest(parameters)) {
    case irHelp:
      std::fputs(SetupHelpText().c_str(), stdout);
      return exSuccess;
    case irVersion:
      std::printf("setup (velmora-setup) %s\n", kProjectVersion);
      return exSuccess;
    case irNone:
      break;
  }
  const TSetupOptions options = ParseSetupOptions(parameters);
  TTraceLog trace(TTraceSettings{options.debug || !options.logFile.empty(), options.quiet});
  TTraceFileProblem fileProblem(trace);
  const int code = RunSetupWith(options, trace, fileProblem);
  fileProblem.ShowIfNew();
  if (options.quiet) ShowRecordedErrors(trace);
  return code;
}

}  // namespace velmora
