// The program entry, the start-up checks and the quiet runner.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/setup_options.h"

namespace velmora {

class ITraceLog;
class TControllerChannel;

enum TExitCode : int {
  exSuccess = 0,
  exErrorsRecorded = 1,
  exEulaNotAccepted = 5,
  exCannotInitialize = 6,
  exQuietNotSupported = 7,
};

// What the entry needs from the installation session; TInstaller provides it.
class ISetupSession {
 public:
  virtual ~ISetupSession() = default;
  virtual bool InitFailed() const = 0;
  virtual size_t BundleCount() const = 0;
  virtual bool HasFramework() const = 0;
  virtual std::string RequiredFrameworkText() const = 0;
  virtual bool RegasmFound() const = 0;
  virtual bool IsAdministrator() const = 0;
  virtual bool CheckIncompatibleProducts(std::string& message) const = 0;
  virtual bool AnyBundleHasInstalledCopy() const = 0;
  virtual bool AnyBundleInstalled() const = 0;
  virtual void SelectByNames(const std::vector<std::string>& names) = 0;
  virtual void ApplyDefaultSelection() = 0;
  virtual bool AnyCoreFilesNewlyInstalled() const = 0;
  // Why named products (none named: the default selection) cannot be
  // installed, one message each.
  virtual std::vector<std::string> SelectionProblems(const std::vector<std::string>& names) const = 0;
  // Deselects the named installed products; a message per name that
  // removes nothing.
  virtual std::vector<std::string> DeselectByNames(const std::vector<std::string>& names) = 0;
  virtual bool SelectionChangesAnything() const = 0;
  virtual bool AnyCoreFilesSelected() const = 0;
  // False with the message when a newer build is installed than the package holds.
  virtual bool CheckNoNewerBuild(std::string& message) const = 0;
  // The package can be used: its digest matches and its data files can be
  // read (reported when not).
  virtual bool CheckPackage() = 0;
  virtual std::vector<std::string> RunningApplications() = 0;
  virtual void RunOperation(int operation, bool counting) = 0;
  virtual bool Terminate() = 0;
  virtual bool Terminated() const = 0;
  // The interactive run with the wizard; returns when the wizard has ended
  // it. Throws when the wizard cannot be shown.
  virtual void RunInteractive() = 0;
  // Progress of the working pass (maximum, position); none by default.
  virtual void SetProgressListener(std::function<void(int32_t, int32_t)>) {}
};

// The least time between two questions to the controller about running
// programs, as the wizard waits between two looks.
constexpr std::chrono::milliseconds kRunningAppsInterval{700};
// Waits for a while (tests count instead of waiting).
using TSleeper = std::function<void(std::chrono::milliseconds)>;
void SleepFor(std::chrono::milliseconds duration);

// What one run of the program works with: its settings, its trace log and,
// in a quiet run with pipes, the controller channel.
struct TRunContext {
  const TSetupOptions& options;
  ITraceLog& trace;
  TControllerChannel* controller = nullptr;
  TSleeper sleep = SleepFor;
};

// The whole program: parses the parameters (without the program path), makes
// the trace log and the machine, opens the controller channel, runs the
// entry and returns the exit code.
int RunSetup(const std::vector<std::string>& parameters);

// The entry after start-up: checks, then the quiet runner or the wizard. The
// session factory is called once and keeps what it makes; any exception it
// or the run raises ends the program with exit code 6 and the message
// recorded.
using TSessionFactory = std::function<ISetupSession&()>;
int ProgramEntry(TRunContext& run, const TSessionFactory& factory);

// The start-up checks in their order; false when one failed (already reported).
bool StartupChecks(ISetupSession& session, ITraceLog& trace);

// The quiet runner: returns 0, 1 or 5.
int RunQuiet(ISetupSession& session, TRunContext& run);

}  // namespace velmora
