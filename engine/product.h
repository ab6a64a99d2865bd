// Products: libraries the user selects, with three parts (core files,
// sources, demos) that are each installed and selected; and suite products,
// which only group other products.
#pragma once

#include <string>
#include <vector>

#include "model/library.h"

namespace velmora {

class TProduct;
class TBundle;

// Selection flags for choosing several parts at once.
enum TSelectionFlag : int { sfSources = 2, sfCoreFiles = 4, sfDemos = 8 };

// The state of one product part.
struct TSelectionState {
  TProduct* owner = nullptr;
  TProductPart part = ppCoreFiles;
  bool installed = false;
  bool selected = false;
};

class IBundleHost;

// A product asks its bundle's session (IBundleHost) what it needs to know;
// without a session (tests of a single bundle) it answers from its bundle.
class TProduct : public TProductBase {
 public:
  // The bundle is the one whose libraries hold the product; none for a
  // bundle itself.
  TProduct(TLibraries* owner, TBundle* bundle, bool suite = false);

  bool CoreFilesInstalled() const override { return coreFiles.installed; }
  bool CoreFilesSelected() const override { return coreFiles.selected; }
  void SetCoreFilesInstalled(bool value) override { SetInstalled(coreFiles, value); }
  void SetCoreFilesSelected(bool value) override { SetSelected(coreFiles, value); }
  bool SourcesInstalled() const override { return sources.installed; }
  bool SourcesSelected() const override { return sources.selected; }
  void SetSourcesInstalled(bool value) override { SetInstalled(sources, value); }
  void SetSourcesSelected(bool value) override { SetSelected(sources, value); }
  bool DemosInstalled() const override { return demos.installed; }
  bool DemosSelected() const override { return demos.selected; }
  void SetDemosInstalled(bool value) override { SetInstalled(demos, value); }
  void SetDemosSelected(bool value) override { SetSelected(demos, value); }

  bool AcceptsChild(const TLibrary& child, bool value) const override;
  bool SourcesAvailable() const override;
  bool IsInstalling() const override;
  std::string EulaProductName() const override;
  void AddRedistributables(std::vector<std::string>& list) const override;
  bool IsAvailable() const override;
  void InstallComponents(TBundlePaths& paths, TDataFile& dataFile, TComponentSet set) override;
  void UninstallComponents(TBundlePaths& paths, TDataFile& dataFile, TComponentSet set) override;
  void SetDefaultSelection(bool value, int flags) override;
  void LoadFromRegistry(TRegistry& registry, const std::string& bundleKey) override;
  void SaveToRegistry(TRegistry& registry, const std::string& bundleKey, TOperationMode mode) override;
  void UpdateProperties(int repairCode, TOperationMode mode) override;

  virtual bool PartRequiredByParent(const TSelectionState& state) const;
  virtual void InstalledChanged(const TSelectionState& state, bool value);
  virtual void SelectedChanged(const TSelectionState& state, bool value);

  // Sets Selected to false without refusal, then deselects the same part of
  // every parent that is not a suite through its setter.
  void ClearPart(TSelectionState& state);

  TSelectionState& State(TProductPart part);
  const TSelectionState& State(TProductPart part) const;

  // The bundle whose libraries hold this product (none for a bundle itself).
  TBundle* Bundle() const { return bundle_; }

  TSelectionState coreFiles;
  TSelectionState sources;
  TSelectionState demos;

 protected:
  IBundleHost* Host() const;
  void SetInstalled(TSelectionState& state, bool value);
  void SetSelected(TSelectionState& state, bool value);
  // The demos folder of this product: the bundle's demos folder, followed by
  // the DemosName in a suite bundle.
  std::string DemosFolder(const TBundlePaths& paths) const;
  // The product's own archive folder of a part: "<Name>\Support", "<Name>\Demos".
  std::string ArchiveFolder(const char* part) const;

 private:
  TBundle* bundle_;
};

class TSuiteProduct : public TProduct {
 public:
  TSuiteProduct(TLibraries* owner, TBundle* bundle) : TProduct(owner, bundle, true) {}

  bool CoreFilesInstalled() const override { return AnyChild(&TLibrary::CoreFilesInstalled); }
  bool CoreFilesSelected() const override { return AnyChild(&TLibrary::CoreFilesSelected); }
  void SetCoreFilesInstalled(bool) override {}
  void SetCoreFilesSelected(bool) override {}
  bool SourcesInstalled() const override { return AnyChild(&TLibrary::SourcesInstalled); }
  bool SourcesSelected() const override { return AnyChild(&TLibrary::SourcesSelected); }
  void SetSourcesInstalled(bool) override {}
  void SetSourcesSelected(bool) override {}
  bool DemosInstalled() const override { return AnyChild(&TLibrary::DemosInstalled); }
  bool DemosSelected() const override { return AnyChild(&TLibrary::DemosSelected); }
  void SetDemosInstalled(bool) override {}
  void SetDemosSelected(bool) override {}

  bool HasDemos() const override;
  bool IsInstalling() const override { return false; }
  std::string EulaProductName() const override;
  void AddRedistributables(std::vector<std::string>&) const override {}
  void SetDefaultSelection(bool value, int flags) override;
  void LoadFromRegistry(TRegistry&, const std::string&) override {}
  void SaveToRegistry(TRegistry&, const std::string&, TOperationMode) override {}
  void InstalledChanged(const TSelectionState&, bool) override {}
  void SelectedChanged(const TSelectionState&, bool) override {}

 private:
  bool AnyChild(bool (TLibrary::*query)() const) const;
};

// Creates the engine's products of one bundle while its descriptor is read.
class TEngineLibraryFactory : public ILibraryFactory {
 public:
  explicit TEngineLibraryFactory(TBundle& bundle) : bundle_(bundle) {}
  std::unique_ptr<TLibrary> CreateEntry(TEntryKind kind, TLibraries& owner) override;

 private:
  TBundle& bundle_;
};

}  // namespace velmora
