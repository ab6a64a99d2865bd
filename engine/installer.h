// TInstaller: the installation session, one per process. It reads the
// package of the running setup file and the descriptors of its bundles,
// finds earlier installations, and runs one of four operations as a fixed
// sequence of steps, counting progress in two passes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/bundle.h"
#include "engine/product.h"

namespace velmora {

class TPackageConnector;
class TPlatform;
class TToolPaths;

enum TOperation : uint8_t { opInstall = 0, opRepair = 1, opUpdate = 2, opUninstall = 3 };

class TInstaller final : public IBundleHost, public IProductContext {
 public:
  // The session of the running program, created (and initialised) on first call.
  static TInstaller& Instance();
  // Creates the session for a setup file given as a host path (tests and
  // tools); later Instance() calls return it.
  static TInstaller& CreateFor(const std::string& setupHostPath);
  // The session when one exists.
  static TInstaller* Current();
  // Ends the session, so that tests and tools can run several in one process.
  static void Discard();

  ~TInstaller() override;

  // Events, raised on the thread that runs the pass.
  std::function<void(int kind, const std::string& text)> OnStatus;
  std::function<void(int32_t maximum, int32_t position)> OnProgress;
  std::function<void(int32_t total, int32_t done)> OnDownloadProgress;
  std::function<bool()> OnRetryQuestion;
  std::function<bool()> OnTerminate;

  bool InitFailed() const { return initFailed_; }
  size_t BundleCount() const { return current_->Count(); }
  TBundleList& CurrentBundles() { return *current_; }
  TBundleList& PackageBundles() { return packageBundles_; }
  TBundleList& InstalledBundles() { return installedBundles_; }
  TBundleList& SetAsideBundles() { return setAsideBundles_; }
  TBundle* MainBundle() const { return mainBundle_; }
  TPackageConnector& Connector();
  TToolPaths& ToolPaths() { return *toolPaths_; }
  const std::string& SetupProgramPath() const { return setupProgramPath_; }

  // Start-up requirements.
  bool HasFramework() const;
  std::string RequiredFrameworkText() const;
  bool RegasmFound() const;
  // Fails with the message when a product on the machine excludes this one
  // or the preselected library cannot be installed here.
  bool CheckIncompatibleProducts(std::string& message) const;

  // Queries of the quiet runner and the wizard.
  bool AnyBundleInstalled() const;
  bool AnyBundleHasInstalledCopy() const;
  bool AnyCoreFilesNewlyInstalled() const;
  void SelectByNames(const std::vector<std::string>& names);
  void ApplyDefaultSelection();
  void SetInstallationFolder(const std::string& folder);
  std::vector<std::string> RunningApplications();
  void DropIdleBundles();

  // One pass of an operation; the program runs the counting pass first.
  void RunOperation(TOperation operation, bool counting);

  // May be called from any thread: sets the flags every step polls.
  bool Terminate();
  bool Terminated() const { return terminated_; }

  // Progress entry for every step.
  void AddProgress(const std::string& name, int weight) override;
  void AddDownloadBlock();
  int32_t ProgressMaximum() const { return progressMaximum_; }
  int32_t ProgressPosition() const { return progressPosition_; }
  bool Counting() const { return counting_; }
  TOperation Operation() const { return operation_; }

  // IBundleHost and IProductContext.
  void Status(int kind, const std::string& text) override;
  bool FullPackage() const override;
  size_t CurrentBundleCount() const override { return current_->Count(); }
  bool Initializing() const override { return initializing_; }
  bool FrameworkV40Found() const override;
  bool MainBundleFull() const override { return mainBundle_ && mainBundle_->full; }

 private:
  explicit TInstaller(std::string setupProgramPath);
  void Initialize();
  bool LoadConfiguration(TBundleList& bundles);
  bool LoadBundleConfiguration(TBundle& bundle);
  void ConnectBundles(const std::string& setupPath, TBundleList& into, TPackageConnector& connector);
  void LoadFromRegistry();
  void LinkDependencies();
  bool LoadAssemblyCacheLibrary();

  // Operations and steps (operations.cpp).
  void Install(bool repair);
  void Uninstall(bool keep);
  void Update();
  void UpdateProperties(int repairCode, TOperationMode mode);
  void UpdateToolbox(TOperationMode mode, int phase);
  void UpdateInstallers(TOperationMode mode, int phase);
  void UpdateComInterop(TOperationMode mode, int phase);
  void UpdateFiles(TOperationMode mode, bool keep);
  void UpdateAssemblies(TOperationMode mode);
  void UpdateVSTemplates();
  void RunCustomTools();
  void UpdateMenu(TOperationMode mode, bool keep);
  void SaveToRegistry(TOperationMode mode);
  void DeleteRegistry();
  void TraceStateDump();
  // Step begin/end lines around an action, unless terminated before.
  template <typename F>
  void Step(const char* name, F&& action);

  // Installed copies and setup copies (installed_copies.cpp).
  void FindInstalledVersions(TBundleList& target);
  void ConnectInstalledBundles();
  void PlaceSetupCopies(bool copyNow);
  void RemoveInstallationFolders();

  std::string setupProgramPath_;
  std::unique_ptr<TPackageConnector> connector_;
  std::unique_ptr<TToolPaths> toolPaths_;
  std::unique_ptr<TPlatform> platform_;
  TBundleList packageBundles_;
  TBundleList installedBundles_;
  TBundleList setAsideBundles_;
  TBundleList* current_ = &packageBundles_;
  TBundle* mainBundle_ = nullptr;
  bool initFailed_ = false;
  bool initializing_ = true;
  std::atomic<bool> terminated_{false};
  bool counting_ = false;
  TOperation operation_ = opInstall;
  int32_t progressMaximum_ = 0;
  int32_t progressPosition_ = 0;
  int32_t downloadTotal_ = 0;
  int32_t downloadDone_ = 0;
  bool templatesChanged_ = false;
  bool setupCopiesPlaced_ = false;
};

}  // namespace velmora
