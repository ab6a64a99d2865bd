// Bundles: what one descriptor describes — a named, versioned distribution
// with its own data file, folders, registry keys and uninstall entry — and
// the session's lists of them.
#pragma once

#include <cstdint>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "base/cancel_token.h"
#include "engine/file_plan.h"
#include "engine/product.h"
#include "model/bundle_paths.h"
#include "model/custom_tool.h"
#include "model/descriptor.h"
#include "model/product_info.h"

namespace velmora {

class TBundle;
class TClrHosting;
class TCommandQueueThread;
class TDataFile;
class TEngineLibrarySteps;
class TMachine;
class TToolPaths;

// The step kinds the session announces through its status event; the wizard
// turns them into texts.
enum TStatusKind : int {
  skGathering = 0,
  skCopying = 1,
  skExtracting = 2,
  skDeleting = 3,
  skInstaller = 4,
  skMenu = 5,
  skAssemblyCache = 6,
  skToolbox = 7,
  skSetup = 8,
  skCreating = 9,
  skRemoving = 10,
  skTypes = 11,
  skTemplates = 12,
  // The operation is being undone (a cancel or a failure); its text is the
  // argument, as for every kind without a text of its own.
  skRollingBack = 13,
};

// Where a bundle's state came from.
enum TRegistryState : uint8_t {
  rsPackage = 0,        // read from the package
  rsInstalledCopy = 1,  // an installed copy, found through the registry
  rsStandsIn = 2,       // an installed copy that replaces its package bundle
};

// What a bundle and its products ask of the session while it works (besides
// what its transfer plan asks: progress and whether the package is a full
// one). A bundle without a host (tests of one bundle) answers for itself.
class IBundleHost : public IFilePlanHost {
 public:
  virtual void Status(TStatusKind kind, const std::string& text) = 0;
  virtual size_t CurrentBundleCount() const = 0;
  // The session is still being created.
  virtual bool Initializing() const = 0;
  // A .NET Framework folder whose name contains "v4.0" was found.
  virtual bool FrameworkV40Found() const = 0;

  // What the registration steps use: the assembly cache, the tool paths,
  // the native-image queue of the running UpdateAssemblies step (none
  // outside it), the flag that Visual Studio templates changed, and whether
  // the session has been terminated.
  virtual TClrHosting& Clr() = 0;
  virtual const TToolPaths& Tools() const = 0;
  virtual TCommandQueueThread* NativeImageQueue() = 0;
  virtual void SetTemplatesChanged() = 0;
  virtual bool Terminated() const = 0;
};

// The EULA template: the descriptor's Eula text as lines.
class TEulaText {
 public:
  // Takes the localized Eula child of the descriptor root; an empty text is
  // reported ("Cannot load EULA") and fails.
  bool LoadFromXML(const pugi::xml_node& root, int32_t language, ITraceLog& trace);
  // The template with "{ProductName}" and "{Redistributable}" filled from the products.
  std::string ComposeEula(const std::vector<TLibrary*>& products) const;
  // Composes and saves the text as UTF-8 with byte-order mark (Windows path).
  bool WriteEulaFile(TMachine& machine, const std::vector<TLibrary*>& products, const std::string& file) const;

  std::vector<std::string> lines;
};

class TBundle : public TSuiteProduct {
 public:
  // The bundle works on the machine of its data file.
  TBundle(std::unique_ptr<TDataFile> dataFile, std::string selectedLibrary, IBundleHost* host);
  ~TBundle() override;

  const std::string& Name() const { return name; }
  TLibrary* Root() const { return libraries.RootProduct(); }

  // Loads the descriptor's Setup element and the EULA; false when the EULA is
  // missing. Throws ESetupError on a bad descriptor.
  bool LoadDescriptor(const pugi::xml_node& root, const TLanguageChoice& language = {});
  // Names and installation folder (run once the descriptor is loaded).
  void ComputeNamesAndPaths(const std::string& installPathOption, size_t bundleCount,
                            const std::string& setupProgramPath);
  void SetInstallationFolder(const std::string& folder);

  bool IsInstalling() const override;
  // The bundle reads and writes its own keys; the library forms stay reachable.
  using TSuiteProduct::LoadFromRegistry;
  using TSuiteProduct::SaveToRegistry;
  void LoadFromRegistry();
  void SaveToRegistry(TOperationMode mode);
  void DeleteRegistry();
  // The selection changes an operation makes before it is counted (repair:
  // nothing counts as installed; removal: nothing stays selected).
  void PrepareProperties(int repairCode, TOperationMode mode);
  // The bundle's own installed state as the operation starts working.
  void UpdateBundleProperties(TOperationMode mode);
  void ApplyBundleFiles(TOperationMode mode);
  void UpdateBundleMenu(TOperationMode mode);
  // The bundle's part of the toolbox step (toolbox.cpp): the toolbox creator
  // run when Visual Studio was found, and in the install phase the assembly
  // folder registration and the toolbox list file.
  void UpdateToolbox(bool hasVisualStudio, TToolboxPhase phase, TOperationMode mode, bool skipToolbox);

  // The default selection flags: core files, sources of a full bundle,
  // demos when the root product has them.
  int DefaultFlags() const;
  void ApplyDefaultSelection();
  void SelectByNames(const std::vector<std::string>& names);
  // The products the EULA names: installing ones or selected ones.
  std::vector<TLibrary*> EulaProducts(bool installing) const;
  std::string EulaTextForWizard(bool installing) const;
  void DumpSelection() const;

  // Writes "Deleting directory - ", raises status 3 and removes the folder:
  // what setup installed there goes with the transfer plan (its removal
  // entries, from the archive's file list), and then the folders that are
  // empty. What setup did not put there stays. Inside a plan's batch the
  // empty folders go once the batch has run (PruneRemovedFolders), else at
  // once.
  void RemoveFolder(const std::string& folder);
  // After the removal plan has run: the files setup wrote beside the
  // archive's (the EULA, the toolbox lists) when the installation goes, then
  // the empty folders of every removed folder and of the Support and Lessons
  // folders the products share. When the installation goes, every file left
  // in them is traced as "Kept, not installed by setup: <file>".
  void PruneRemovedFolders(TOperationMode mode);

  TFilePlan& Plan();
  TBundlePaths& Paths() { return *paths; }
  const TBundleAttributes& Attributes() const { return *attributes; }
  TDataFile& DataFile() { return *dataFile; }
  IBundleHost* Host() const { return host_; }
  TMachine& Machine() const;
  ITraceLog& Trace() const;
  // The operation's cancellation token (not owned) for its libraries and
  // data file.
  void SetCancelToken(const TCancelToken* token);

  TLibraries libraries;
  std::unique_ptr<TDataFile> dataFile;
  std::unique_ptr<TFilePlan> plan;
  std::vector<std::unique_ptr<TCustomTool>> customTools;
  std::unique_ptr<TBundleAttributes> attributes;
  std::unique_ptr<TBundlePaths> paths;
  TVersionInfo versionState;
  TEulaText eula;
  bool full = false;
  int32_t fileCount = 0;
  int32_t language = 0;
  std::string selectedLibrary;
  bool installed = false;
  bool newlyInstalled = false;
  TRegistryState registryState = rsPackage;
  // Marking words of full packages; 0 when the bundle carries none.
  uint32_t markA = 0, markB = 0;

 private:
  bool RootWillInstall(TOperationMode mode, TProductPart part) const;
  bool RootWillRemove(TOperationMode mode, TProductPart part) const;
  void WriteUninstallEntry();

  IBundleHost* host_;
  std::unique_ptr<TEngineLibrarySteps> steps_;
  std::vector<std::string> removedFolders_;  // waiting for their plan to run
};

// The session's bundle lists. Owns its bundles; bundles move between lists.
class TBundleList {
 public:
  size_t Count() const { return bundles_.size(); }
  bool Empty() const { return bundles_.empty(); }
  TBundle& Item(size_t index) const { return *bundles_.at(index); }
  TBundle* First() const { return bundles_.empty() ? nullptr : bundles_.front().get(); }
  TBundle* FindByName(const std::string& name) const;  // ignoring case
  void Add(std::unique_ptr<TBundle> bundle) { bundles_.push_back(std::move(bundle)); }
  void Insert(size_t index, std::unique_ptr<TBundle> bundle);
  std::unique_ptr<TBundle> Extract(size_t index);
  std::unique_ptr<TBundle> Extract(const TBundle& bundle);
  void Clear() { bundles_.clear(); }

  // Calls the action for every bundle in order; stops once the operation is
  // cancelled.
  template <typename F>
  void ForEach(F&& action) {
    for (size_t i = 0; i < bundles_.size() && !Cancelled(); ++i) action(*bundles_[i]);
  }
  bool Cancelled() const { return cancel_ && cancel_->Cancelled(); }
  // The operation's cancellation token (not owned).
  void SetCancelToken(const TCancelToken* token) { cancel_ = token; }

  // The same questions as a library collection, asked of every bundle.
  bool AnyCoreFilesSelected() const;
  // The progress the file step reports while it works: per bundle its
  // removal weight + FileCount div 1000 + 1.
  int32_t FileWeight(TOperationMode mode) const;
  TLibrary* FindProduct(const std::string& name) const;
  void CollectProducts(std::vector<TLibrary*>& products, bool installing) const;

 private:
  std::vector<std::unique_ptr<TBundle>> bundles_;
  const TCancelToken* cancel_ = nullptr;
};

}  // namespace velmora
