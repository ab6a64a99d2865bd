#include "engine/product.h"

#include <algorithm>

#include "base/trace_log.h"
#include "engine/bundle.h"
#include "engine/file_plan.h"
#include "model/bundle_paths.h"
#include "platform/machine/registry.h"
#include "platform/shell.h"

namespace velmora {
namespace {

// A missing value gives the fallback, and any number other than 0 reads as true.
bool ReadBool(TRegistry& registry, const char* name, bool fallback) {
  uint32_t value = 0;
  return registry.TryReadDword(name, value) ? value != 0 : fallback;
}

}  // namespace

TProduct::TProduct(TLibraries* owner, TBundle* bundle, bool suite) : TProductBase(owner, suite), bundle_(bundle) {
  // Each state learns its part here, which is how the change handlers below know which setter to
  // call on children and parents.
  for (auto [state, part] : {std::pair{&coreFiles, ppCoreFiles}, {&sources, ppSources}, {&demos, ppDemos}}) {
    state->owner = this;
    state->part = part;
  }
}

TSelectionState& TProduct::State(TProductPart part) {
  return part == ppSources ? sources : part == ppDemos ? demos : coreFiles;
}

const TSelectionState& TProduct::State(TProductPart part) const {
  return part == ppSources ? sources : part == ppDemos ? demos : coreFiles;
}

IBundleHost* TProduct::Host() const { return bundle_ ? bundle_->Host() : nullptr; }

void TProduct::SetInstalled(TSelectionState& state, bool value) {
  if (state.installed == value) return;
  state.installed = value;
  InstalledChanged(state, value);
}

// The new value is stored before the children are told, so a child that looks back at its parents
// already sees it. Selecting is not refused here; deselecting is, while a parent needs the part.
void TProduct::SetSelected(TSelectionState& state, bool value) {
  if (state.selected == value) return;
  if (!value && PartRequiredByParent(state)) return;
  state.selected = value;
  SelectedChanged(state, value);
}

// Calls the setter of the same part on a library.
static void SetPartSelected(TLibrary& library, TProductPart part, bool value) {
  switch (part) {
    case ppSources:
      library.SetSourcesSelected(value);
      break;
    case ppDemos:
      library.SetDemosSelected(value);
      break;
    default:
      library.SetCoreFilesSelected(value);
      break;
  }
}

static void SetPartInstalled(TLibrary& library, TProductPart part, bool value) {
  switch (part) {
    case ppSources:
      library.SetSourcesInstalled(value);
      break;
    case ppDemos:
      library.SetDemosInstalled(value);
      break;
    default:
      library.SetCoreFilesInstalled(value);
      break;
  }
}

// Suites do not count: if a product sits under a selected suite and a selected product, only the
// product holds its part.
bool TProduct::PartRequiredByParent(const TSelectionState& state) const {
  return std::any_of(parents.begin(), parents.end(),
                     [&](TLibrary* parent) { return !parent->IsSuite() && parent->PartSelected(state.part); });
}

// Goes to every child, products included, unlike a deselection, which AcceptsChild filters.
void TProduct::InstalledChanged(const TSelectionState& state, bool value) {
  for (TLibrary* child : children) SetPartInstalled(*child, state.part, value);
}

void TProduct::SelectedChanged(const TSelectionState& state, bool value) {
  for (TLibrary* child : children)
    if (AcceptsChild(*child, value)) SetPartSelected(*child, state.part, value);
}

// Clears without asking the parents and then deselects the same part in them, since a parent must
// not stay selected without a part it needs. Suites are left alone, and the children are not told.
void TProduct::ClearPart(TSelectionState& state) {
  state.selected = false;
  for (TLibrary* parent : parents)
    if (!parent->IsSuite()) SetPartSelected(*parent, state.part, false);
}

// Selecting reaches all children, while deselecting stops at children that are products
// themselves: these keep their own selection.
bool TProduct::AcceptsChild(const TLibrary& child, bool value) const { return value || !child.IsProduct(); }

// The host's answer wins when there is one; the bundle's own flag decides only for a bundle
// without a host.
bool TProduct::SourcesAvailable() const {
  if (!HasSourceMappings()) return false;
  if (IBundleHost* host = Host()) return host->FullPackage();
  return bundle_ && bundle_->full;
}

bool TProduct::IsInstalling() const { return PartActionOf(coreFiles.installed, coreFiles.selected) == paInstall; }

std::string TProduct::EulaProductName() const {
  if (!productInfo.eula || productInfo.eula->productName.empty()) return {};
  std::string name = productInfo.eula->productName;
  if (productInfo.beta) name += " (Beta)";
  return name;
}

// The caller's list collects lines across products, so a line already in it is skipped and the
// first occurrence sets the order.
void TProduct::AddRedistributables(std::vector<std::string>& list) const {
  if (!productInfo.eula) return;
  for (const std::string& line : productInfo.eula->redistributable)
    if (std::find(list.begin(), list.end(), line) == list.end()) list.push_back(line);
}

// Without a host, or while it is still initializing, the prerequisites are not checked and the
// product counts as available. A host implies a bundle, so bundle_ can be used below.
bool TProduct::IsAvailable() const {
  IBundleHost* host = Host();
  if (!host || host->Initializing()) return true;
  return host->FrameworkV40Found() && productInfo.PrerequisitesPresent(bundle_->Machine());
}

std::string TProduct::DemosFolder(const TBundlePaths& paths) const {
  std::string folder = paths.DemosDir();
  if (Owner() && Owner()->suite) folder = JoinPath(folder, productInfo.demosName) + "\\";
  return folder;
}

std::string TProduct::ArchiveFolder(const char* part) const { return name + "\\" + part; }

void TProduct::InstallComponents(TBundlePaths& paths, TDataFile& dataFile, TComponentSet set) {
  TBundle* bundle = Bundle();
  if (bundle && (set & csCoreFiles)) {
    bundle->Plan().AddExtractFolder(ArchiveFolder("Support"), paths.Support());
    bundle->Plan().AddExtractFolder(ArchiveFolder("Lessons"), paths.Lessons());
  }
  if (bundle && (set & csDemoData)) bundle->Plan().AddExtractFolder(ArchiveFolder("Demos"), DemosFolder(paths));
  TLibrary::InstallComponents(paths, dataFile, set);
}

void TProduct::UninstallComponents(TBundlePaths& paths, TDataFile& dataFile, TComponentSet set) {
  TLibrary::UninstallComponents(paths, dataFile, set);
  TBundle* bundle = Bundle();
  if (!bundle) return;
  // Support and Lessons are shared by the bundle's products: only what this
  // product placed there goes (the folders themselves go once they are empty).
  if (set & csCoreFiles) {
    bundle->Plan().AddDeleteFolder(ArchiveFolder("Lessons"), paths.Lessons());
    bundle->Plan().AddDeleteFolder(ArchiveFolder("Support"), paths.Support());
  }
  if (!(set & csDemoData)) return;
  // Products of one demos name share their folder: while another keeps its
  // demos, the folder and what lies in it stay.
  bool sharedDemosKept = false;
  for (size_t i = 0; i < Owner()->Count() && !productInfo.demosName.empty(); ++i) {
    TLibrary& other = Owner()->Item(i);
    const TProductInfo* info = other.ProductInfo();
    if (&other != this && info && info->demosName == productInfo.demosName && other.DemosSelected())
      sharedDemosKept = true;
  }
  bool webTesting141 = name == "Trailmark" && productInfo.VersionNumber() == 141;
  if (sharedDemosKept || webTesting141) return;
  // What this product's demos placed goes, file by file.
  bundle->Plan().AddDeleteFolder(ArchiveFolder("Demos"), DemosFolder(paths));
  if (!productInfo.demosName.empty()) bundle->RemoveFolder(DemosFolder(paths));
}

// An unavailable product is cleared even when asked to be selected. Parts not named in flags stay
// untouched: core files plus demos leaves the sources as they are.
void TProduct::SetDefaultSelection(bool value, int flags) {
  if (!IsAvailable()) value = false;
  if (value) {
    if (flags & sfCoreFiles) SetCoreFilesSelected(true);
    if (flags & sfSources) SetSourcesSelected(true);
    if ((flags & sfDemos) && HasDemos()) SetDemosSelected(true);
    return;
  }
  if (flags & sfCoreFiles) ClearPart(coreFiles);
  if (flags & sfSources) ClearPart(sources);
  if (flags & sfDemos) ClearPart(demos);
}

void TProduct::LoadFromRegistry(TRegistry& registry, const std::string& bundleKey) {
  // The key's existence alone marks the product as installed; without it the flags stay as they
  // were.
  if (!registry.OpenKeyReadOnly(bundleKey + name)) return;
  TBundle* bundle = Bundle();
  if (bundle && Host() && Host()->CurrentBundleCount() == 1 && !bundle->selectedLibrary.empty() &&
      bundle->selectedLibrary != name) {
    TLibrary* selected = bundle->libraries.FindByName(bundle->selectedLibrary);
    if (!selected || !selected->IsDescendant(*this)) bundle->selectedLibrary.clear();
  }
  SetCoreFilesInstalled(true);
  SetCoreFilesSelected(true);
  // The fallbacks differ: a key without values means no sources but demos present. Installed and
  // selected are given the same value, so a loaded product starts without a pending change unless
  // a parent holds a part.
  bool withSources = ReadBool(registry, "SourceCode", false);
  SetSourcesInstalled(withSources);
  SetSourcesSelected(withSources);
  bool withDemos = ReadBool(registry, "Demos", true);
  SetDemosInstalled(withDemos);
  SetDemosSelected(withDemos);
  registry.CloseKey();
}

void TProduct::SaveToRegistry(TRegistry& registry, const std::string& bundleKey, TOperationMode) {
  // With an empty bundleKey the key would be the bare product name, and the DeleteKey below would
  // act on that.
  if (bundleKey.empty()) {
    if (bundle_) bundle_->Trace().TraceError("Registration failed for" + name, 0);
    return;
  }
  std::string key = bundleKey + name;
  // Deleting first drops old values, and a product whose core files are deselected ends up without
  // a key, which LoadFromRegistry reads as not installed.
  registry.DeleteKey(key);
  if (!CoreFilesSelected() || !registry.OpenKey(key, true)) return;
  registry.WriteDword("SourceCode", SourcesSelected() ? 1 : 0);
  registry.WriteDword("Demos", DemosSelected() ? 1 : 0);
  registry.CloseKey();
}

// Code 1 clears only the installed flags, so the selected parts count as new and are installed
// again. Code 3 in a removal clears the selection directly, past the parent check. Other
// combinations change nothing.
void TProduct::UpdateProperties(int repairCode, TOperationMode mode) {
  if (repairCode == 1) {
    SetCoreFilesInstalled(false);
    SetSourcesInstalled(false);
    SetDemosInstalled(false);
  } else if (repairCode == 3 && mode == omRemove) {
    coreFiles.selected = sources.selected = demos.selected = false;
  }
}

bool TSuiteProduct::AnyChild(bool (TLibrary::*query)() const) const {
  return std::any_of(children.begin(), children.end(), [&](TLibrary* child) { return (child->*query)(); });
}

bool TSuiteProduct::HasDemos() const { return AnyChild(&TLibrary::HasDemos); }

// The suite's name is used only if its products are covered by it. One available product left
// unselected, one with its own EULA name or a nested suite gives an empty result; an unavailable
// product does not count as left out.
std::string TSuiteProduct::EulaProductName() const {
  for (TLibrary* child : children) {
    if (!child->IsProduct()) continue;
    if (child->IsSuite()) return {};
    if (child->IsAvailable() && !child->CoreFilesSelected()) return {};
    const TProductInfo* info = child->ProductInfo();
    if (info && info->eula && !info->eula->productName.empty()) return {};
  }
  return productInfo.eula ? productInfo.eula->productName : std::string();
}

// Each child applies its own availability, so one call can select some children and clear others.
void TSuiteProduct::SetDefaultSelection(bool value, int flags) {
  for (TLibrary* child : children) child->SetDefaultSelection(value, flags);
}

std::unique_ptr<TLibrary> TEngineLibraryFactory::CreateEntry(TEntryKind kind, TLibraries& owner) {
  switch (kind) {
    case ekSuiteProduct:
      return std::make_unique<TSuiteProduct>(&owner, &bundle_);
    case ekProduct:
      return std::make_unique<TProduct>(&owner, &bundle_);
    case ekLibrary:
      break;
  }
  // Also reached by a kind outside the enumeration, so the result is never null.
  return std::make_unique<TLibrary>(&owner);
}

}  // namespace velmora
