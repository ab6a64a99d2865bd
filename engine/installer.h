// TInstaller: the installation session, one per process. This is the frame
// the program entry drives: initialisation, the start-up queries, the quiet
// operation passes and termination. The package, the product model and the
// steps fill it in.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

enum TOperation : uint8_t { opInstall = 0, opRepair = 1, opUpdate = 2, opUninstall = 3 };

class TInstaller {
 public:
  // The session, created (and initialised) on first call.
  static TInstaller& Instance();

  bool InitFailed() const { return initFailed_; }
  size_t BundleCount() const { return bundleCount_; }

  // Start-up requirements.
  bool HasFramework() const;
  std::string RequiredFrameworkText() const;
  bool RegasmFound() const;
  // The incompatible-product check; false with the message when it fails.
  bool CheckIncompatibleProducts(std::string& message) const;

  // Quiet runner queries and selection.
  bool AnyBundleHasInstalledCopy() const;
  void SelectByNames(const std::vector<std::string>& names);
  void ApplyDefaultSelection();
  bool AnyCoreFilesNewlyInstalled() const;
  std::vector<std::string> RunningApplications();

  void RunOperation(TOperation operation, bool counting);

  // May be called from any thread: sets the flag every step polls.
  bool Terminate();
  bool Terminated() const { return terminated_; }

 private:
  TInstaller();
  void Initialize();

  bool initFailed_ = false;
  size_t bundleCount_ = 0;
  std::atomic<bool> terminated_{false};
};

}  // namespace velmora
