// Bundles: what one descriptor describes — a named, versioned distribution
// with its own data file, folders, registry keys and uninstall entry — and
// the session's lists of them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "engine/file_plan.h"
#include "engine/product.h"
#include "model/bundle_paths.h"
#include "model/custom_tool.h"
#include "model/product_info.h"

namespace velmora {

class TBundle;
class TDataFile;

// What a bundle asks of the session while it works (besides what its
// transfer plan asks: progress and whether the package is a full one).
class IBundleHost : public IFilePlanHost {
 public:
  virtual void Status(int kind, const std::string& text) = 0;
  virtual size_t CurrentBundleCount() const = 0;
};

// The libraries of one bundle; products find their bundle through it.
class TBundleLibraries : public TLibraries {
 public:
  TBundle* bundle = nullptr;
};

// The EULA template: the descriptor's Eula text as lines.
class TEulaText {
 public:
  // Takes the localized Eula child of the descriptor root; an empty text is
  // reported ("Cannot load EULA") and fails.
  bool LoadFromXML(const pugi::xml_node& root, int32_t language);
  // The template with "{ProductName}" and "{Redistributable}" filled from the products.
  std::string ComposeEula(const std::vector<TLibrary*>& products) const;
  // Composes and saves the text as UTF-8 with byte-order mark (Windows path).
  bool WriteEulaFile(const std::vector<TLibrary*>& products, const std::string& file) const;

  std::vector<std::string> lines;
};

class TBundle : public TSuiteProduct {
 public:
  TBundle(std::unique_ptr<TDataFile> dataFile, std::string selectedLibrary, IBundleHost* host);
  ~TBundle() override;

  const std::string& Name() const { return name; }
  TLibrary* Root() const { return libraries.RootProduct(); }

  // Loads the descriptor's Setup element and the EULA; false when the EULA is
  // missing. Throws ESetupError on a bad descriptor.
  bool LoadDescriptor(const pugi::xml_node& root);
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
  void UpdateBundleProperties(int repairCode, TOperationMode mode, bool counting);
  void ApplyBundleFiles(TOperationMode mode);
  void UpdateBundleMenu(TOperationMode mode);
  void Abort() override;

  // The default selection flags: core files, sources of a full bundle,
  // demos when the root product has them.
  int DefaultFlags() const;
  void ApplyDefaultSelection();
  void SelectByNames(const std::vector<std::string>& names);
  // The products the EULA names: installing ones or selected ones.
  std::vector<TLibrary*> EulaProducts(bool installing) const;
  std::string EulaTextForWizard(bool installing) const;
  void DumpSelection() const;

  // Writes "Deleting directory - ", raises status 3 and deletes the folder tree.
  void RemoveFolder(const std::string& folder);

  TFilePlan& Plan();
  TBundlePaths& Paths() { return *paths; }
  const TBundleAttributes& Attributes() const { return *attributes; }
  TDataFile& DataFile() { return *dataFile; }
  IBundleHost* Host() const { return host_; }

  TBundleLibraries libraries;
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
  // 0 read from the package, 1 an installed copy from the registry, 2 an
  // installed copy that replaces its package bundle.
  uint8_t registryState = 0;
  // Marking words of full packages; 0 when the bundle carries none.
  uint32_t markA = 0, markB = 0;

 private:
  bool RootWillInstall(TOperationMode mode, TProductPart part) const;
  bool RootWillRemove(TOperationMode mode, TProductPart part) const;
  void WriteUninstallEntry();

  IBundleHost* host_;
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

  // Calls the action for every bundle in order; stops once aborted.
  template <typename F>
  void ForEach(F&& action) {
    for (size_t i = 0; i < bundles_.size() && !aborted_; ++i) action(*bundles_[i]);
  }
  void Abort();
  bool Aborted() const { return aborted_; }

  // The same questions as a library collection, asked of every bundle.
  bool AnyCoreFilesSelected() const;
  // The file weight of UpdateFiles: 1 in the working pass; in the counting
  // pass 1 plus, per bundle, its removal weight + FileCount div 1000 + 1.
  int32_t FileWeight(bool counting, TOperationMode mode);
  TLibrary* FindProduct(const std::string& name) const;
  void CollectProducts(std::vector<TLibrary*>& products, bool installing) const;

 private:
  std::vector<std::unique_ptr<TBundle>> bundles_;
  bool aborted_ = false;
};

}  // namespace velmora
