// TInstaller: the installation session. It reads the package of a setup
// file and the descriptors of its bundles, finds earlier installations, and
// runs one of four operations as a table of steps, counting progress in two
// passes over the same table.
//
// A session is made with the machine it works on (which carries the trace
// log) and the run's settings; it owns its package connector. Several
// sessions may live in one process.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/cancel_token.h"
#include "engine/bundle.h"
#include "engine/operation_steps.h"
#include "engine/product.h"
#include "engine/setup_options.h"
#include "package/download.h"
#include "platform/machine/transaction.h"
#include "package/setup_signature.h"

namespace velmora {

class ITraceLog;
class TClrHosting;
class TCommandQueueThread;
class TKeyPrefetch;
class TVerifyThread;
class TMachine;
class TPackageConnector;
class TPlatform;
class TToolPaths;

enum TOperation : uint8_t { opInstall = 0, opRepair = 1, opUpdate = 2, opUninstall = 3 };

class TInstaller final : public IBundleHost, public IDownloadHost {
 public:
  // The session of a setup file (a Windows path of the machine). The
  // verdict of its signature, when it was checked before
  // (CheckSetupSignature), begins the trace and names the publisher. A
  // failed initialisation is reported and InitFailed tells; a file that
  // carries no package throws ESetupError.
  TInstaller(TMachine& machine, const TSetupOptions& options, std::string setupProgramPath,
             std::optional<TSignatureVerdict> signature = std::nullopt);
  ~TInstaller() override;
  TInstaller(const TInstaller&) = delete;
  TInstaller& operator=(const TInstaller&) = delete;

  // Events, raised on the thread that runs the pass.
  std::function<void(TStatusKind kind, const std::string& text)> OnStatus;
  std::function<void(int32_t maximum, int32_t position)> OnProgress;
  // Raised on the download thread.
  std::function<void(int32_t total, int32_t done)> OnDownloadProgress;
  // Asked on the download thread after ten failed attempts in a row; unset
  // (a quiet run, nobody to ask) the answer is no and the download fails.
  std::function<bool()> OnRetryQuestion;
  std::function<bool()> OnTerminate;

  bool InitFailed() const { return initFailed_; }
  size_t BundleCount() const { return current_->Count(); }
  const TBundleList& Bundles() const { return *current_; }
  // Installed builds of the package's bundles that stay apart from them.
  const TBundleList& InstalledBundles() const { return installedBundles_; }
  TBundle* MainBundle() const { return mainBundle_; }
  TPackageConnector& Connector() { return *connector_; }
  // The session's CLR hosting (the runtime, and the legacy host of the wizard).
  const TToolPaths& ToolPaths() const { return *toolPaths_; }
  const std::string& SetupProgramPath() const { return setupProgramPath_; }
  // The verified publisher of the setup file; empty when it is unsigned,
  // its publisher unknown, or its signature was not checked.
  std::string VerifiedPublisher() const { return signature_ ? signature_->VerifiedPublisher() : std::string(); }
  const TSetupOptions& Options() const { return options_; }
  TMachine& Machine() const { return machine_; }
  ITraceLog& Trace() const;

  // Before the first change of a run: the file list of every data file on
  // the machine is checked on this thread; false, with the reason recorded,
  // when the package cannot be used. The digest of the running setup file's
  // package (unless /SKIPVERIFY) is checked on a thread of its own beside the
  // operation that follows, which waits for it before it commits: a corrupt
  // package is rolled back with everything it placed.
  bool CheckPackage();
  // The second half of CheckPackage, for runs whose digest was checked
  // apart (the wizard's background self check).
  bool DataFilesReadable();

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
  // Why products cannot be installed, one message per product naming it: a
  // name that is no product of the package, a product whose prerequisite is
  // missing. Without names: the root products that the default selection
  // cannot install.
  std::vector<std::string> SelectionProblems(const std::vector<std::string>& names) const;
  // Deselects every part of the named installed products as the selection
  // rules allow (a suite: each of its products). Returns a message per name
  // that removes nothing: not in the package, not installed, or kept by a
  // product that contains it.
  std::vector<std::string> DeselectByNames(const std::vector<std::string>& names);
  // Some part of some product would be installed or removed.
  bool SelectionChangesAnything() const;
  bool AnyCoreFilesSelected() const { return current_->AnyCoreFilesSelected(); }
  // An installed copy of a bundle is a newer build than the package's own
  // (an older setup run over a newer installation): false with the message
  // then, since an update goes only toward a newer build.
  bool CheckNoNewerBuild(std::string& message) const;
  void SetInstallationFolder(const std::string& folder);
  // Why the folder cannot hold an installation, in words: a drive root or a
  // system folder, whose removal would delete what it finds there. Empty
  // when it can.
  std::string InstallationFolderProblem(const std::string& folder) const;
  std::vector<std::string> RunningApplications();
  // Drops the bundles that have nothing to do (the wizard, before it
  // installs a combined package).
  void DropIdleBundles();

  // One pass of an operation. The counting pass first prepares the
  // operation (its explicit first step: the bundles it works on and the
  // selection changes it makes), then adds up the weights of its steps and
  // changes nothing else; the working pass runs the steps.
  void RunOperation(TOperation operation, bool counting);

  // May be called from any thread: cancels the operation, whose steps and
  // archive callbacks stop at their next check.
  bool Terminate();
  bool Terminated() const override { return cancel_.Cancelled(); }
  const TCancelToken& CancelToken() const { return cancel_; }

  // Progress of the working pass.
  void AddProgress(const std::string& name, int weight) override;
  // IDownloadHost (any thread).
  void AddDownloadBlock() override;
  bool DownloadRetryQuestion() override { return OnRetryQuestion ? OnRetryQuestion() : false; }
  int32_t ProgressMaximum() const { return progressMaximum_; }
  int32_t ProgressPosition() const { return progressPosition_; }
  TOperation Operation() const { return operation_; }

  // IBundleHost.
  void Status(TStatusKind kind, const std::string& text) override;
  bool FullPackage() const override;
  size_t CurrentBundleCount() const override { return current_->Count(); }
  bool Initializing() const override { return initializing_; }
  bool FrameworkV40Found() const override;
  TClrHosting& Clr() override { return *clr_; }
  const TToolPaths& Tools() const override { return *toolPaths_; }
  TCommandQueueThread* NativeImageQueue() override { return nativeImages_; }
  void SetTemplatesChanged() override { templatesChanged_ = true; }
  bool TemplatesChanged() const { return templatesChanged_; }

 private:
  void Initialize();
  bool LoadConfiguration(TBundleList& bundles);
  bool LoadBundleConfiguration(TBundle& bundle);
  void ConnectBundles(const std::string& setupPath, TBundleList& into, TPackageConnector& connector);
  void LoadFromRegistry();
  void LinkDependencies();
  TLanguageChoice LanguageChoice() const;

  // Operations and their steps (operations.cpp).
  void PrepareOperation(TOperation operation);
  void PrepareInstall(TBundleList& bundles, bool repair);
  void PrepareUninstall(TBundleList& bundles, bool keep);
  int32_t CountSteps();
  void RunSteps();
  void UseBundles(TBundleList& bundles);
  void TraceStateDump();
  void ReportStart();
  void UpdateProperties(TOperationMode mode);
  void UpdateToolbox(TOperationMode mode, TToolboxPhase phase);
  void UpdateInstallers(TOperationMode mode, TToolboxPhase phase);
  int32_t InstallersWeight(TBundleList& bundles, TOperationMode mode, TToolboxPhase phase);
  void UpdateComInterop(TOperationMode mode, TToolboxPhase phase);
  void UpdateFiles(TOperationMode mode, bool keep);
  std::string OperationWords() const;
  static const char* RefusalWords(TMachineRefusal refusal);
  bool RollBackOperation(TMachineTransaction& transaction);
  void RememberLeavingAssemblies(TOperationMode mode);
  void UpdateAssemblies(TOperationMode mode);
  int32_t AssembliesWeight(TBundleList& bundles, TOperationMode mode);
  void UpdateVSTemplates();
  void RunCustomTools();
  int32_t CustomToolsWeight(TBundleList& bundles);
  int32_t DownloadWeight(TBundleList& bundles, TOperationMode mode);
  void UpdateMenu(TOperationMode mode);
  void SaveToRegistry(TOperationMode mode);
  void DeleteRegistry();
  template <typename F>
  void ForEachCustomTool(TBundleList& bundles, F&& action);

  void PrefetchPackageKey();

  // Installed copies and setup copies (installed_copies.cpp).
  void FindInstalledVersions(TBundleList& target);
  void ConnectInstalledBundles();
  void PlaceSetupCopies(bool copyNow);
  void RemoveInstallationFolders();
  void RemoveEmptyParentsBelowProgramFiles(const std::string& folder);
  // After an update: the older build's setup copy and log, when the newer
  // build keeps its copy under another name.
  void RemoveReplacedSetupCopies();
  void MoveAsideForRestart(const std::string& file, std::vector<std::string>& aside);
  void DeleteAsideFiles(const std::vector<std::string>& aside);
  bool IsInstallationLeftover(TBundle& bundle, const std::string& file) const;

  TMachine& machine_;
  const TSetupOptions& options_;
  std::string setupProgramPath_;
  std::optional<TSignatureVerdict> signature_;
  TCancelToken cancel_;
  std::unique_ptr<TPackageConnector> connector_;
  std::unique_ptr<TToolPaths> toolPaths_;
  std::unique_ptr<TPlatform> platform_;
  std::unique_ptr<TClrHosting> clr_;
  TCommandQueueThread* nativeImages_ = nullptr;  // while UpdateAssemblies runs
  TBundleList packageBundles_;
  TBundleList installedBundles_;
  TBundleList setAsideBundles_;
  TBundleList droppedBundles_;  // package bundles an update leaves out
  TBundleList* current_ = &packageBundles_;
  TBundle* mainBundle_ = nullptr;
  bool initFailed_ = false;
  bool initializing_ = true;
  TOperation operation_ = opInstall;
  TStepTable steps_;
  int32_t progressMaximum_ = 0;
  int32_t progressPosition_ = 0;
  int32_t downloadTotal_ = 0;
  std::atomic<int32_t> downloadDone_{0};
  bool templatesChanged_ = false;
  bool setupCopiesPlaced_ = false;
  // The main bundle's package key, derived while the session starts (a
  // quiet run that will read the package); waited for by CheckPackage.
  std::unique_ptr<TKeyPrefetch> keyPrefetch_;
  // The digest check CheckPackage started, and the file it reads.
  std::unique_ptr<TDataFile> checkedFile_;
  std::unique_ptr<TVerifyThread> packageCheck_;
  void StartPackageCheck();
  // Waits for the digest check; true when the package is corrupt.
  bool PackageCorrupt();
};

}  // namespace velmora
