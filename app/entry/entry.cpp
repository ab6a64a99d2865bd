#include "app/entry/entry.h"

#include <fpu_control.h>
#include <memory>
#include <unistd.h>

#include "app/controller.h"
#include "app/errors.h"
#include "app/options.h"
#include "app/trace.h"
#include "engine/installer.h"
#include "platform/machine/pipe.h"
#include "platform/shell.h"

namespace velmora {
namespace {

// Adapts the process-wide session to what the entry asks of it.
class TInstallerSession final : public ISetupSession {
 public:
  explicit TInstallerSession(TInstaller& installer) : installer_(installer) {}
  bool InitFailed() const override { return installer_.InitFailed(); }
  size_t BundleCount() const override { return installer_.BundleCount(); }
  bool HasFramework() const override { return installer_.HasFramework(); }
  std::string RequiredFrameworkText() const override { return installer_.RequiredFrameworkText(); }
  bool RegasmFound() const override { return installer_.RegasmFound(); }
  bool IsAdministrator() const override { return velmora::IsAdministrator(); }
  bool CheckIncompatibleProducts(std::string& message) const override {
    return installer_.CheckIncompatibleProducts(message);
  }
  bool AnyBundleHasInstalledCopy() const override { return installer_.AnyBundleHasInstalledCopy(); }
  void SelectByNames(const std::vector<std::string>& names) override { installer_.SelectByNames(names); }
  void ApplyDefaultSelection() override { installer_.ApplyDefaultSelection(); }
  bool AnyCoreFilesNewlyInstalled() const override { return installer_.AnyCoreFilesNewlyInstalled(); }
  std::vector<std::string> RunningApplications() override { return installer_.RunningApplications(); }
  void RunOperation(int operation, bool counting) override {
    installer_.RunOperation(static_cast<TOperation>(operation), counting);
  }
  bool Terminate() override { return installer_.Terminate(); }
  bool Terminated() const override { return installer_.Terminated(); }
  void SetProgressListener(std::function<void(int32_t, int32_t)> listener) override {
    installer_.OnProgress = std::move(listener);
  }

 private:
  TInstaller& installer_;
};

ISetupSession& ProcessSession() {
  static auto* session = new TInstallerSession(TInstaller::Instance());
  return *session;
}

// All six x87 exceptions masked, 64-bit precision, round to nearest.
void SetFloatingPointControlWord() {
  fpu_control_t word = 0x133F;
  _FPU_SETCW(word);
}

bool OpenControllerChannel(const std::string& pipeNames) {
  std::string outputName, inputName, error;
  if (!SplitControllerPipeNames(pipeNames, outputName, inputName)) return false;
  int outputFd = ConnectPipe(outputName, error);
  if (outputFd < 0) {
    TraceError("Cannot open the controller channel: " + error, efShow | efRecord);
    return false;
  }
  int inputFd = ConnectPipe(inputName, error);
  if (inputFd < 0) {
    ::close(outputFd);
    TraceError("Cannot open the controller channel: " + error, efShow | efRecord);
    return false;
  }
  SetControllerChannel(std::make_unique<TControllerChannel>(outputFd, inputFd));
  return true;
}

}  // namespace

bool StartupChecks(ISetupSession& session) {
  std::string message;
  if (session.InitFailed())
    message.clear();  // the session has reported why
  else if (!session.HasFramework())
    message = "This setup requires .NET Framework " + session.RequiredFrameworkText() +
              ", which is not installed on this machine.";
  else if (!session.RegasmFound())
    message = "System file not found: regasm.exe";
  else if (!session.IsAdministrator())
    message = "You don't have Administrative privileges on this machine.";
  else if (session.CheckIncompatibleProducts(message))
    return true;
  if (!message.empty()) TraceError(message, efShow);
  session.Terminate();
  return false;
}

int ProgramEntry(TSessionFactory sessionFactory) {
  SetFloatingPointControlWord();
  try {
    ISetupSession& session = sessionFactory();
    if (!StartupChecks(session)) return exCannotInitialize;
    if (SetupOptions().quiet) {
      if (session.BundleCount() < 2) return RunQuiet(session);
      TraceWrite(tkError, "Quiet mode not supported");
      return exQuietNotSupported;
    }
    // The wizard arrives with the UI issues; without it the run ends here.
    TraceError("The wizard is not available in this build; run setup with /Q", efShow | efRecord);
    return exCannotInitialize;
  } catch (const ESetupError& e) {
    TraceError(std::string("Cannot initialize setup - ") + e.what(), efShow | efRecord);
    return exCannotInitialize;
  }
}

int RunSetup(const std::vector<std::string>& parameters) {
  InitSetupOptions(parameters);
  TraceInitialize();
  const TSetupOptions& options = SetupOptions();
  if (!options.badValue.empty()) {
    TraceError(options.badValue, efShow | efRecord);
    return exCannotInitialize;
  }
  if (options.quiet && !options.controllerPipeNames.empty() && !OpenControllerChannel(options.controllerPipeNames))
    return exCannotInitialize;
  return ProgramEntry(&ProcessSession);
}

}  // namespace velmora
