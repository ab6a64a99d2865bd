// Libraries: the units the engine installs, with their registrations, menu
// entries and copy rules; the collection that owns them; registration kinds,
// kind masks, product parts and component sets.
//
// Products, suite products and bundles (engine/) derive from these classes.
// The collection creates its entries through an ILibraryFactory so that the
// engine's classes are the ones built from a descriptor; the step behaviour
// that belongs to the engine (file groups, assembly registration, menu links)
// is reached through the collection's ILibrarySteps.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "base/cancel_token.h"
#include "base/errors.h"
#include "model/product_info.h"

namespace velmora {

// A sub-product name that names no entry. The message is the fixed
// "Unknown library"; the names travel with it for the trace.
class EUnknownLibrary : public ESetupError {
 public:
  EUnknownLibrary(std::string name, std::string parent)
      : ESetupError("Unknown library"), name(std::move(name)), parent(std::move(parent)) {}
  std::string name;
  std::string parent;
};

class TBundlePaths;
class TDataFile;
class TLibraries;
class TRegistry;

enum TRegistrationKind : uint8_t {
  rkNone = 0,
  rkAssembly = 1,
  rkInstaller = 2,
  rkWizardInstaller = 3,
  rkGACCOMInterop = 4,
  rkCustomAssembly = 5,
  rkSLAssembly = 6,
  rkWinRTAssembly = 7,
};

// Bit k selects kind k; kinds above 7 are never selected.
using TKindMask = uint32_t;
constexpr TKindMask kmFramework = 2;     // Assembly
constexpr TKindMask kmSilverlight = 64;  // SLAssembly
constexpr TKindMask kmWinRT = 128;       // WinRTAssembly
constexpr TKindMask kmSystem = 60;       // Installer, WizardInstaller, GACCOMInterop, CustomAssembly
constexpr TKindMask kmSystemGac = 48;    // GACCOMInterop, CustomAssembly
constexpr TKindMask kmInstallers = 12;   // Installer, WizardInstaller
constexpr TKindMask kmComInterop = 16;   // GACCOMInterop

bool KindInMask(TRegistrationKind kind, TKindMask mask);
// The exact, case-sensitive keyword; anything else is rkNone.
TRegistrationKind RegistrationKindOf(const std::string& keyword);

// Product parts; part 0 stands for the root product's core files.
enum TProductPart : int { ppRootCoreFiles = 0, ppSources = 1, ppCoreFiles = 2, ppDemos = 3 };
enum TPartAction { paNone, paInstall, paRemove };
TPartAction PartActionOf(bool installed, bool selected);

// Operation modes handed to every library step.
enum TOperationMode : int { omInstall = 0, omChange = 1, omRemove = 2 };

// File groups handled in one operation: bit p for part p.
using TComponentSet = uint8_t;
constexpr TComponentSet csCoreAssemblies = 1;
constexpr TComponentSet csSources = 2;
constexpr TComponentSet csCoreFiles = 4;
constexpr TComponentSet csDemoData = 8;

enum TToolboxPhase { tpRemove, tpInstall };

// The direction of the component installer and COM registration steps.
enum TStepDirection : int { sdInstall = 0, sdUninstall = 1 };

struct TRegistrationItem {
  std::string fileName;  // archive path
  std::string locales;   // ";"-separated culture names
  std::string ngen;      // native-image queue priority, empty for none
  TRegistrationKind kind = rkNone;
  bool design = false;
  void LoadFromAttributes(const pugi::xml_node& node);
  // The cultures of the satellite assemblies: every ";"-separated piece
  // counts, an empty text gives none.
  std::vector<std::string> Cultures() const;
};

struct TMenuEntry {
  std::string menuFolder, target, icon, arguments, displayName;
  void LoadFromAttributes(const pugi::xml_node& node);
  // A target under a "\Demos\" folder belongs to the Demos part.
  TProductPart Part() const;
};

struct TCopyItem {
  std::string source, component, destTemplate;
  bool isDirectory = false;
  void LoadFromAttributes(const pugi::xml_node& node);
};

class TLibrary;

// The engine's step behaviour of a library (assembly registration, file
// groups and menu links). The base operations of TLibrary forward to it; a
// collection without steps does nothing in these operations.
class ILibrarySteps {
 public:
  virtual ~ILibrarySteps() = default;
  virtual void InstallComponents(TLibrary& library, TBundlePaths& paths, TDataFile& dataFile, TComponentSet set) = 0;
  virtual void UninstallComponents(TLibrary& library, TBundlePaths& paths, TDataFile& dataFile, TComponentSet set) = 0;
  virtual std::string InstallerArguments(TLibrary& library, TBundlePaths& paths, const std::string& file,
                                         TStepDirection direction) = 0;
  virtual void UpdateAssemblyCache(TLibrary& library, TBundlePaths& paths,
                                   TOperationMode mode) = 0;
  virtual void ExecuteInstallers(TLibrary& library, TBundlePaths& paths, TOperationMode mode,
                                 TStepDirection direction) = 0;
  virtual void UpdateMenuLinks(TLibrary& library, TBundlePaths& paths, TDataFile& dataFile, TOperationMode mode) = 0;
  virtual void RegisterComAssemblies(TLibrary& library, TBundlePaths& paths, TOperationMode mode,
                                     TStepDirection direction) = 0;
};

// One entry of a satellite assembly to extract.
struct TSatelliteExtraction {
  std::string culture;
  std::string archivePath;        // the satellite inside the archive
  std::string destinationFolder;  // empty when a copy item maps the archive path
};

class TLibrary {
 public:
  explicit TLibrary(TLibraries* owner) : owner_(owner) {}
  virtual ~TLibrary() = default;
  TLibrary(const TLibrary&) = delete;
  TLibrary& operator=(const TLibrary&) = delete;

  // Virtual operations in slot order.
  virtual void Prepare() {}
  virtual bool CoreFilesInstalled() const;
  virtual bool CoreFilesSelected() const;
  virtual void SetCoreFilesInstalled(bool) {}
  virtual void SetCoreFilesSelected(bool) {}
  virtual bool SourcesInstalled() const;
  virtual bool SourcesSelected() const;
  virtual void SetSourcesInstalled(bool) {}
  virtual void SetSourcesSelected(bool) {}
  virtual bool DemosInstalled() const;
  virtual bool DemosSelected() const;
  virtual void SetDemosInstalled(bool) {}
  virtual void SetDemosSelected(bool) {}
  virtual bool AcceptsChild(const TLibrary& child, bool value) const;
  virtual bool SourcesAvailable() const;
  virtual std::string SortKey() const { return name; }
  virtual bool HasDemos() const { return false; }
  virtual TLibrary* RootProduct();
  virtual bool WillInstall(TOperationMode mode, TProductPart part);
  virtual bool WillRemove(TOperationMode mode, TProductPart part);
  virtual bool IsInstalling() const { return false; }
  virtual std::string EulaProductName() const { return {}; }
  virtual void AddRedistributables(std::vector<std::string>&) const {}
  virtual bool IsAvailable() const { return true; }
  virtual void InstallComponents(TBundlePaths& paths, TDataFile& dataFile, TComponentSet set);
  virtual void UninstallComponents(TBundlePaths& paths, TDataFile& dataFile, TComponentSet set);
  virtual std::string InstallerArguments(TBundlePaths& paths, const std::string& file, TStepDirection direction);
  virtual void SetDefaultSelection(bool, int) {}
  virtual void LoadFromRegistry(TRegistry&, const std::string&) {}
  virtual void SaveToRegistry(TRegistry&, const std::string&, TOperationMode) {}
  virtual void LoadFromXML(const pugi::xml_node& node);
  virtual void UpdateAssemblyCache(TBundlePaths& paths, TOperationMode mode);
  virtual void UpdateProperties(int, TOperationMode) {}
  virtual void ApplyFiles(TBundlePaths& paths, TDataFile& dataFile, TOperationMode mode);
  virtual void ExecuteInstallers(TBundlePaths& paths, TOperationMode mode, TStepDirection direction);
  virtual void UpdateMenuLinks(TBundlePaths& paths, TDataFile& dataFile, TOperationMode mode);
  virtual void CollectToolboxLibraries(std::vector<std::string>& names, TToolboxPhase phase, TOperationMode mode);
  virtual void RegisterComAssemblies(TBundlePaths& paths, TOperationMode mode, TStepDirection direction);

  // Entries with a ProductInformation element answer true.
  virtual bool IsProduct() const { return false; }
  virtual bool IsSuite() const { return false; }
  virtual const TProductInfo* ProductInfo() const { return nullptr; }

  TLibraries* Owner() const { return owner_; }

  // Part queries: Installed and Selected of part 1 to 3, and its action.
  bool PartInstalled(TProductPart part) const;
  bool PartSelected(TProductPart part) const;
  TPartAction PartAction(TProductPart part) const;
  TComponentSet InstallSet(TOperationMode mode);
  TComponentSet RemoveSet(TOperationMode mode);

  // Registrations whose kind is in the mask, in document order.
  std::vector<const TRegistrationItem*> AssembliesOfKinds(TKindMask mask) const;
  // The resolved destination folder of the first copy item whose Source
  // equals the archive path exactly; empty when none maps it.
  std::string MappedLocation(const std::string& archivePath, const TBundlePaths& paths) const;
  // The base folder with a trailing backslash, followed by Name and a
  // backslash in a suite bundle.
  std::string LibraryFolder(const std::string& baseFolder) const;
  bool IsDescendant(const TLibrary& library) const;
  bool HasSourceMappings() const;

  // Where an assembly lies after extraction: the mapped folder, else the
  // default folder of the step (with "Design" for design-time assemblies);
  // the folder ends with a backslash.
  std::string AssemblyFolder(const TRegistrationItem& item, const std::string& defaultFolder,
                             const TBundlePaths& paths) const;
  std::string AssemblyFile(const TRegistrationItem& item, const std::string& defaultFolder,
                           const TBundlePaths& paths) const;
  // The installed satellite resource assemblies, one per culture.
  std::vector<std::string> SatelliteFiles(const TRegistrationItem& item, const std::string& defaultFolder,
                                          const TBundlePaths& paths) const;
  // The satellites as archive paths with their extraction folders.
  std::vector<TSatelliteExtraction> SatelliteExtractions(const TRegistrationItem& item,
                                                         const std::string& defaultFolder,
                                                         const TBundlePaths& paths) const;
  // The default folder of a registration's kind: Framework for Assembly,
  // Silverlight and WinRT for theirs, the library's System folder otherwise.
  std::string DefaultAssemblyFolder(const TRegistrationItem& item, const TBundlePaths& paths) const;

  // Sub-product links, set by the collection after loading.
  void AddChild(TLibrary& child);
  const std::vector<TLibrary*>& Parents() const { return parents; }
  const std::vector<TLibrary*>& Children() const { return children; }

  std::string name;
  bool addToolBoxIcons = false;
  std::vector<std::unique_ptr<TRegistrationItem>> registrations;
  std::vector<std::unique_ptr<TMenuEntry>> menu;
  std::vector<std::unique_ptr<TCopyItem>> mapping;
  std::vector<std::string> subProductNames;
  std::vector<TLibrary*> parents;   // weak, sorted by sort key
  std::vector<TLibrary*> children;  // weak, sorted by sort key

 protected:
  ILibrarySteps* Steps() const;

 private:
  bool AnyParent(bool (TLibrary::*query)() const) const;

  TLibraries* owner_;
};

// A library with its own product information: the base of the engine's
// TProduct and TSuiteProduct. Its sort key is the PublicName.
class TProductBase : public TLibrary {
 public:
  TProductBase(TLibraries* owner, bool suite) : TLibrary(owner), suite_(suite) {}

  std::string SortKey() const override { return productInfo.publicName; }
  bool HasDemos() const override { return !productInfo.demosName.empty(); }
  // Loads the library, then the ProductInformation child with the bundle's language.
  void LoadFromXML(const pugi::xml_node& node) override;
  bool IsProduct() const override { return true; }
  bool IsSuite() const override { return suite_; }
  const TProductInfo* ProductInfo() const override { return &productInfo; }

  TProductInfo productInfo;

 private:
  bool suite_;
};

enum TEntryKind { ekLibrary, ekProduct, ekSuiteProduct };

// Creates the entries of a collection while a descriptor is read.
class ILibraryFactory {
 public:
  virtual ~ILibraryFactory() = default;
  virtual std::unique_ptr<TLibrary> CreateEntry(TEntryKind kind, TLibraries& owner) = 0;
};

// The model's own entries: TLibrary and TProductBase.
class TModelLibraryFactory : public ILibraryFactory {
 public:
  std::unique_ptr<TLibrary> CreateEntry(TEntryKind kind, TLibraries& owner) override;
};

// Orders libraries by sort key, ordinally and case-sensitively.
void SortBySortKey(std::vector<TLibrary*>& libraries);

class TLibraries {
 public:
  TLibraries() = default;
  virtual ~TLibraries() = default;
  TLibraries(const TLibraries&) = delete;
  TLibraries& operator=(const TLibraries&) = delete;

  // Reads the Products element: creates one entry per child element, loads
  // it, resolves sub-products and sorts by sort key. Throws ESetupError on bad
  // input ("Unknown library", conversion errors, circular sub-products).
  void LoadFromXML(const pugi::xml_node& products, ILibraryFactory& factory);

  size_t Count() const { return entries_.size(); }
  TLibrary& Item(size_t index) const { return *entries_.at(index); }
  // The first entry whose Name equals the name exactly.
  TLibrary* FindByName(const std::string& name) const;
  void Clear() { entries_.clear(); }
  void Add(std::unique_ptr<TLibrary> entry) { entries_.push_back(std::move(entry)); }
  // Calls the action for every entry in order; stops once the operation is
  // cancelled.
  void ForEach(const std::function<void(TLibrary&)>& action);
  bool Cancelled() const { return cancel && cancel->Cancelled(); }

  // Virtual operations in slot order.
  virtual bool AnyCoreFilesSelected() const;
  virtual int32_t RemovalWeight(bool counting, TOperationMode mode);
  virtual TLibrary* RootProduct() const;
  virtual TLibrary* FindProduct(const std::string& name) const;
  virtual void CollectProducts(std::vector<TLibrary*>& products, bool installing) const;
  virtual void CollectToolboxLibraries(std::vector<std::string>& names, TToolboxPhase phase, TOperationMode mode);

  // Copied from the bundle's product information: libraries of a suite get
  // their own subfolders.
  bool suite = false;
  // The language of localized texts, set before loading.
  int32_t language = 1033;
  ILibrarySteps* steps = nullptr;
  // The operation's cancellation token (not owned); none in tests.
  const TCancelToken* cancel = nullptr;

 private:
  void ResolveSubProducts();
  void RejectCircularSubProducts() const;
  void SortEntries();

  std::vector<std::unique_ptr<TLibrary>> entries_;
};

}  // namespace velmora
