/*
 * Keeps the libraries and products of a descriptor and works out which of their parts are
 * installed, selected, to be added or to be removed. Loading first creates and fills the entries,
 * then links them by their sub-product names, refuses cycles and sorts. A plain library answers
 * state questions through its parents; PartAction compares the answers, and InstallSet and
 * RemoveSet gather them into bit sets. ApplyFiles hands those sets to the ILibrarySteps of the
 * owning collection, which does the actual work. Folder questions look at the library's own
 * mapping first and then at the defaults from TBundlePaths.
 */
#include "model/library.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/errors.h"
#include "base/text.h"
#include "model/bundle_paths.h"
#include "model/win_path.h"
#include "model/xml_values.h"

namespace velmora {
namespace {

// A list element that is absent leaves the items as they are, and nodes that are not elements,
// such as comments, are skipped. An item joins the list only after its attributes are read, so one
// whose loading throws is not added.
template <class TItem>
void LoadItems(const pugi::xml_node& list, std::vector<std::unique_ptr<TItem>>& items) {
  if (!list) return;
  for (pugi::xml_node child = list.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    auto item = std::make_unique<TItem>();
    item->LoadFromAttributes(child);
    items.push_back(std::move(item));
  }
}

std::string SatelliteName(const std::string& fileName) { return WinFileBaseName(fileName) + ".resources.dll"; }

}  // namespace

// Bit number `kind` of the mask stands for that kind: a kind with the value 3 is tested against 1
// << 3 = 8. The range is checked before the shift, because shifting by the width of the mask or
// more is undefined.
bool KindInMask(TRegistrationKind kind, TKindMask mask) { return kind <= 7 && ((mask >> kind) & 1u) != 0; }

// The keyword must match exactly, including case. Other text is not an error here: it gives
// rkNone.
TRegistrationKind RegistrationKindOf(const std::string& keyword) {
  static const std::pair<const char*, TRegistrationKind> kKinds[] = {
      {"Assembly", rkAssembly},           {"CustomAssembly", rkCustomAssembly},
      {"Installer", rkInstaller},         {"WizardInstaller", rkWizardInstaller},
      {"GACCOMInterop", rkGACCOMInterop}, {"SLAssembly", rkSLAssembly},
      {"WinRTAssembly", rkWinRTAssembly}};
  for (const auto& [text, kind] : kKinds)
    if (keyword == text) return kind;
  return rkNone;
}

// Only a difference between state and selection leads to work. A part that is installed and still
// selected gives paNone, so it is not installed again.
TPartAction PartActionOf(bool installed, bool selected) {
  if (selected && !installed) return paInstall;
  if (installed && !selected) return paRemove;
  return paNone;
}

void TRegistrationItem::LoadFromAttributes(const pugi::xml_node& node) {
  fileName = AttributeValue(node, "FileName");
  kind = RegistrationKindOf(AttributeValue(node, "RegistrationType"));
  locales = AttributeValue(node, "Locales");
  design = AttributeIsTrue(node, "Design");
  ngen = AttributeValue(node, "Ngen");
}

std::vector<std::string> TRegistrationItem::Cultures() const { return SplitAtEvery(locales, ';'); }

void TMenuEntry::LoadFromAttributes(const pugi::xml_node& node) {
  menuFolder = AttributeValue(node, "MenuFolder");
  target = AttributeValue(node, "Target");
  icon = AttributeValue(node, "Icon");
  arguments = AttributeValue(node, "Arguments");
  displayName = AttributeValue(node, "DisplayName");
}

// The folder name must stand between two backslashes and in this spelling:
// "C:\Velmora\Demos\a.exe" is a demo, while "Demos\a.exe" counts as a core file.
TProductPart TMenuEntry::Part() const { return target.find("\\Demos\\") != std::string::npos ? ppDemos : ppCoreFiles; }

void TCopyItem::LoadFromAttributes(const pugi::xml_node& node) {
  source = AttributeValue(node, "Source");
  destTemplate = AttributeValue(node, "DestTemplate");
  component = AttributeValue(node, "Component");
  isDirectory = AttributeIsTrue(node, "IsDirectory");
}

// --- TLibrary ---------------------------------------------------------------

bool TLibrary::AnyParent(bool (TLibrary::*query)() const) const {
  for (const TLibrary* parent : parents)
    if ((parent->*query)()) return true;
  return false;
}

// In these implementations one parent that says yes is enough, and a library without parents
// answers no. The question climbs from parent to parent, so it ends only because the links have no
// cycle, which RejectCircularSubProducts makes sure of after loading.
bool TLibrary::CoreFilesInstalled() const { return AnyParent(&TLibrary::CoreFilesInstalled); }
bool TLibrary::CoreFilesSelected() const { return AnyParent(&TLibrary::CoreFilesSelected); }
bool TLibrary::SourcesInstalled() const { return AnyParent(&TLibrary::SourcesInstalled); }
bool TLibrary::SourcesSelected() const { return AnyParent(&TLibrary::SourcesSelected); }
bool TLibrary::DemosInstalled() const { return AnyParent(&TLibrary::DemosInstalled); }
bool TLibrary::DemosSelected() const { return AnyParent(&TLibrary::DemosSelected); }
bool TLibrary::SourcesAvailable() const { return AnyParent(&TLibrary::SourcesAvailable); }
bool TLibrary::AcceptsChild(const TLibrary&, bool) const { return true; }

// Follows the first parent at each level. AddChild keeps the parents sorted, so with several
// parents the one with the lowest sort key decides.
TLibrary* TLibrary::RootProduct() { return parents.empty() ? this : parents.front()->RootProduct(); }

bool TLibrary::PartInstalled(TProductPart part) const {
  switch (part) {
    case ppSources:
      return SourcesInstalled();
    case ppCoreFiles:
      return CoreFilesInstalled();
    case ppDemos:
      return DemosInstalled();
    // ppRootCoreFiles ends up here. It is not a part of this library, so WillInstall and
    // WillRemove pass it to the root product before they ask for a PartAction.
    default:
      return false;
  }
}

// Sources and demos come with the core files: a library whose core files go
// cannot keep them (its registry entry, which records them, goes too).
bool TLibrary::PartSelected(TProductPart part) const {
  switch (part) {
    case ppSources:
      return SourcesSelected() && CoreFilesSelected();
    case ppCoreFiles:
      return CoreFilesSelected();
    case ppDemos:
      return DemosSelected() && CoreFilesSelected();
    default:
      return false;
  }
}

// When core files and sources are installed and only the sources stay selected, PartSelected
// denies both, and both give paRemove.
TPartAction TLibrary::PartAction(TProductPart part) const {
  return PartActionOf(PartInstalled(part), PartSelected(part));
}

bool TLibrary::WillInstall(TOperationMode mode, TProductPart part) {
  if (mode != omInstall && mode != omChange) return false;
  if (part == ppRootCoreFiles) return RootProduct()->WillInstall(mode, ppCoreFiles);
  return PartAction(part) == paInstall;
}

// Even in omRemove a part counts only when it is installed and no longer selected, so the
// selection has to be cleared before this is asked.
bool TLibrary::WillRemove(TOperationMode mode, TProductPart part) {
  if (mode != omChange && mode != omRemove) return false;
  if (part == ppRootCoreFiles) return RootProduct()->WillRemove(mode, ppCoreFiles);
  return PartAction(part) == paRemove;
}

// Each part sets the bit of its enum value: a part with the value 2 adds 1 << 2 = 4. The loop
// relies on the parts being numbered without gaps from ppRootCoreFiles to ppDemos; a part outside
// that range would be left out, here and in RemoveSet.
TComponentSet TLibrary::InstallSet(TOperationMode mode) {
  TComponentSet set = 0;
  for (int part = ppRootCoreFiles; part <= ppDemos; ++part)
    if (WillInstall(mode, static_cast<TProductPart>(part))) set |= static_cast<TComponentSet>(1u << part);
  return set;
}

TComponentSet TLibrary::RemoveSet(TOperationMode mode) {
  TComponentSet set = 0;
  for (int part = ppRootCoreFiles; part <= ppDemos; ++part)
    if (WillRemove(mode, static_cast<TProductPart>(part))) set |= static_cast<TComponentSet>(1u << part);
  return set;
}

// Null when the library has no owner or the owner has no steps. The forwarding methods below then
// do nothing and InstallerArguments gives an empty string, so the model can be loaded and queried
// on its own.
ILibrarySteps* TLibrary::Steps() const { return owner_ ? owner_->steps : nullptr; }

void TLibrary::InstallComponents(TBundlePaths& paths, TDataFile& dataFile, TComponentSet set) {
  if (ILibrarySteps* steps = Steps()) steps->InstallComponents(*this, paths, dataFile, set);
}

void TLibrary::UninstallComponents(TBundlePaths& paths, TDataFile& dataFile, TComponentSet set) {
  if (ILibrarySteps* steps = Steps()) steps->UninstallComponents(*this, paths, dataFile, set);
}

std::string TLibrary::InstallerArguments(TBundlePaths& paths, const std::string& file, TStepDirection direction) {
  ILibrarySteps* steps = Steps();
  return steps ? steps->InstallerArguments(*this, paths, file, direction) : std::string();
}

void TLibrary::UpdateAssemblyCache(TBundlePaths& paths, TOperationMode mode) {
  if (ILibrarySteps* steps = Steps()) steps->UpdateAssemblyCache(*this, paths, mode);
}

void TLibrary::ExecuteInstallers(TBundlePaths& paths, TOperationMode mode, TStepDirection direction) {
  if (ILibrarySteps* steps = Steps()) steps->ExecuteInstallers(*this, paths, mode, direction);
}

void TLibrary::UpdateMenuLinks(TBundlePaths& paths, TDataFile& dataFile, TOperationMode mode) {
  if (ILibrarySteps* steps = Steps()) steps->UpdateMenuLinks(*this, paths, dataFile, mode);
}

void TLibrary::RegisterComAssemblies(TBundlePaths& paths, TOperationMode mode, TStepDirection direction) {
  if (ILibrarySteps* steps = Steps()) steps->RegisterComAssemblies(*this, paths, mode, direction);
}

// omChange runs both halves, the installation first. The steps are called even when nothing is to
// be done, so they have to accept a set of 0.
void TLibrary::ApplyFiles(TBundlePaths& paths, TDataFile& dataFile, TOperationMode mode) {
  if (mode != omRemove) InstallComponents(paths, dataFile, InstallSet(mode));
  if (mode != omInstall) UninstallComponents(paths, dataFile, RemoveSet(mode));
}

void TLibrary::CollectToolboxLibraries(std::vector<std::string>& names, TToolboxPhase phase, TOperationMode mode) {
  if (!addToolBoxIcons) return;
  // The install phase lists every library whose core files are selected, not just the newly added
  // ones, because TBundle::UpdateToolbox also writes this list to the settings file. The remove
  // phase lists only those whose core files go away.
  bool wanted = phase == tpInstall ? CoreFilesSelected() : WillRemove(mode, ppCoreFiles);
  if (wanted) names.push_back(name);
}

// Items and sub-product names are appended to what is there, so a library is meant to be loaded
// once.
void TLibrary::LoadFromXML(const pugi::xml_node& node) {
  name = AttributeValue(node, "Name");
  pugi::xml_attribute toolbox = node.attribute("AddToolBoxIcons");
  // The attribute is required: leaving it out stops the loading instead of counting as false.
  if (!toolbox) throw ESetupError("Missing attribute AddToolBoxIcons in element " + NodePath(node));
  addToolBoxIcons = XmlToVariantBool(toolbox.value(), node, "attribute AddToolBoxIcons");
  if (pugi::xml_node subProducts = node.child("SubProducts")) {
    for (pugi::xml_node child = subProducts.first_child(); child; child = child.next_sibling()) {
      if (child.type() != pugi::node_element) continue;
      // Only the name is kept for now, since the sub-product may stand later in the descriptor.
      // ResolveSubProducts turns the names into links once all entries exist.
      std::string childName = AttributeValue(child, "Name");
      if (!childName.empty()) subProductNames.push_back(childName);
    }
  }
  LoadItems(node.child("Registrations"), registrations);
  LoadItems(node.child("Menu"), menu);
  LoadItems(node.child("Mapping"), mapping);
}

// The pointers refer to items owned by this library and stay valid only as long as it keeps them.
std::vector<const TRegistrationItem*> TLibrary::AssembliesOfKinds(TKindMask mask) const {
  std::vector<const TRegistrationItem*> result;
  for (const auto& item : registrations)
    if (KindInMask(item->kind, mask)) result.push_back(item.get());
  return result;
}

// The archive path must equal the item's source exactly, and the first such item decides. Callers
// read an empty result as "not mapped" and fall back to a default folder; a mapping whose template
// resolves to nothing has the same effect.
std::string TLibrary::MappedLocation(const std::string& archivePath, const TBundlePaths& paths) const {
  for (const auto& item : mapping)
    if (item->source == archivePath) return paths.ResolveDestTemplate(*this, item->destTemplate, item->component);
  return {};
}

std::string TLibrary::LibraryFolder(const std::string& baseFolder) const {
  std::string folder = WithTrailingBackslash(baseFolder);
  // In a suite a library "Grid" gets its own folder "Grid\" below the base; otherwise the base is
  // shared.
  if (owner_ && owner_->suite) folder += name + "\\";
  return folder;
}

// The search begins with the children, so a library is not its own descendant. The visited set
// keeps a sub-product that is reached through several parents from being searched again.
bool TLibrary::IsDescendant(const TLibrary& library) const {
  std::unordered_set<const TLibrary*> visited;
  std::vector<const TLibrary*> pending(children.begin(), children.end());
  while (!pending.empty()) {
    const TLibrary* current = pending.back();
    pending.pop_back();
    if (current == &library) return true;
    if (!visited.insert(current).second) continue;
    pending.insert(pending.end(), current->children.begin(), current->children.end());
  }
  return false;
}

bool TLibrary::HasSourceMappings() const {
  std::unordered_set<const TLibrary*> visited;
  // Unlike IsDescendant, this starts with the library itself, so its own mappings count as well as
  // those of everything below it.
  std::vector<const TLibrary*> pending{this};
  while (!pending.empty()) {
    const TLibrary* current = pending.back();
    pending.pop_back();
    if (!visited.insert(current).second) continue;
    for (const auto& item : current->mapping)
      if (item->destTemplate.find("[QXSRC]") != std::string::npos ||
          item->destTemplate.find("[QXSHAREDSRC]") != std::string::npos)
        return true;
    pending.insert(pending.end(), current->children.begin(), current->children.end());
  }
  return false;
}

std::string TLibrary::DefaultAssemblyFolder(const TRegistrationItem& item, const TBundlePaths& paths) const {
  switch (item.kind) {
    case rkAssembly:
      return paths.Framework();
    case rkSLAssembly:
      return paths.Silverlight();
    case rkWinRTAssembly:
      return paths.WinRT();
    default:
      return LibraryFolder(paths.System());
  }
}

std::string TLibrary::AssemblyFolder(const TRegistrationItem& item, const std::string& defaultFolder,
                                     const TBundlePaths& paths) const {
  std::string mapped = MappedLocation(item.fileName, paths);
  if (!mapped.empty()) return WithTrailingBackslash(mapped);
  return WithTrailingBackslash(item.design ? JoinWinPath(defaultFolder, "Design") : defaultFolder);
}

std::string TLibrary::AssemblyFile(const TRegistrationItem& item, const std::string& defaultFolder,
                                   const TBundlePaths& paths) const {
  return JoinWinPath(AssemblyFolder(item, defaultFolder, paths), WinFileName(item.fileName));
}

// For "Grid.dll" with the locales "de;fr" this gives de\Grid.resources.dll and
// fr\Grid.resources.dll below the assembly's folder.
std::vector<std::string> TLibrary::SatelliteFiles(const TRegistrationItem& item, const std::string& defaultFolder,
                                                  const TBundlePaths& paths) const {
  std::string folder = AssemblyFolder(item, defaultFolder, paths);
  std::vector<std::string> files;
  for (const std::string& culture : item.Cultures())
    files.push_back(JoinWinPath(JoinWinPath(folder, culture), SatelliteName(item.fileName)));
  return files;
}

std::vector<TSatelliteExtraction> TLibrary::SatelliteExtractions(const TRegistrationItem& item,
                                                                 const std::string& defaultFolder,
                                                                 const TBundlePaths& paths) const {
  std::string location = AssemblyFolder(item, defaultFolder, paths);
  std::string archiveFolder = WinFolderOf(item.fileName);
  std::vector<TSatelliteExtraction> result;
  for (const std::string& culture : item.Cultures()) {
    TSatelliteExtraction satellite;
    satellite.culture = culture;
    // The culture folder comes between the archive folder and the file: "Net\Grid.dll" with "de"
    // is looked up as "Net\de\Grid.resources.dll", and "Grid.dll" as "de\Grid.resources.dll".
    std::string cultureFolder = archiveFolder.empty() ? culture : JoinWinPath(archiveFolder, culture);
    satellite.archivePath = JoinWinPath(cultureFolder, SatelliteName(item.fileName));
    // An empty destinationFolder tells the caller that the satellite's archive path has a mapping
    // of its own; otherwise the satellite goes to a culture folder next to its assembly.
    if (MappedLocation(satellite.archivePath, paths).empty())
      satellite.destinationFolder = WithTrailingBackslash(JoinWinPath(location, culture));
    result.push_back(std::move(satellite));
  }
  return result;
}

namespace {

// Inserts after the entries with an equal key, keeping the list sorted.
void InsertSorted(std::vector<TLibrary*>& libraries, TLibrary* library) {
  std::string key = library->SortKey();
  // The binary search needs a list that is already in order by the sort keys as they are now,
  // because the keys of the other entries are asked for again on each call.
  auto at = std::upper_bound(libraries.begin(), libraries.end(), key,
                             [](const std::string& k, const TLibrary* other) { return k < other->SortKey(); });
  libraries.insert(at, library);
}

}  // namespace

// Links both directions, since state questions go up through the parents and searches go down
// through the children. The lists do not own the libraries, and cycles are not noticed here but in
// RejectCircularSubProducts.
void TLibrary::AddChild(TLibrary& child) {
  InsertSorted(children, &child);
  InsertSorted(child.parents, this);
}

// --- TProductBase -----------------------------------------------------------

void TProductBase::LoadFromXML(const pugi::xml_node& node) {
  TLibrary::LoadFromXML(node);
  // The owner's language must be set before the entries are loaded, as it is passed on here with
  // the product information. A product without an owner uses 1033, US English.
  productInfo.LoadFromXML(node.child("ProductInformation"), Owner() ? Owner()->language : 1033);
}

std::unique_ptr<TLibrary> TModelLibraryFactory::CreateEntry(TEntryKind kind, TLibraries& owner) {
  if (kind == ekLibrary) return std::make_unique<TLibrary>(&owner);
  return std::make_unique<TProductBase>(&owner, kind == ekSuiteProduct);
}

// Entries with equal keys keep their order relative to each other.
void SortBySortKey(std::vector<TLibrary*>& libraries) {
  std::stable_sort(libraries.begin(), libraries.end(),
                   [](const TLibrary* a, const TLibrary* b) { return a->SortKey() < b->SortKey(); });
}

// --- TLibraries -------------------------------------------------------------

void TLibraries::LoadFromXML(const pugi::xml_node& products, ILibraryFactory& factory) {
  Clear();
  for (pugi::xml_node node = products.first_child(); node; node = node.next_sibling()) {
    if (node.type() != pugi::node_element) continue;
    // The kind must be known before the entry exists, because the factory picks the class by it.
    // An entry without ProductInformation is a plain library.
    TEntryKind kind = ekLibrary;
    if (pugi::xml_node info = node.child("ProductInformation"))
      kind = ChildIsTrue(info, "Suite") ? ekSuiteProduct : ekProduct;
    std::unique_ptr<TLibrary> entry = factory.CreateEntry(kind, *this);
    // The reference is taken before the move empties `entry`. The object itself stays where it is,
    // so the reference remains good for loading it inside the collection.
    TLibrary& added = *entry;
    Add(std::move(entry));
    added.LoadFromXML(node);
  }
  // The order matters: links need the names of all entries, and the cycle check needs all links.
  // Sorting comes last because, among entries with the same name, ResolveSubProducts picks the one
  // that stands first, and sorting earlier could change which one that is.
  ResolveSubProducts();
  RejectCircularSubProducts();
  SortEntries();
}

void TLibraries::ResolveSubProducts() {
  std::unordered_map<std::string, TLibrary*> byName;
  for (const auto& entry : entries_) byName.emplace(entry->name, entry.get());  // the first of a name wins
  for (const auto& entry : entries_) {
    for (const std::string& childName : entry->subProductNames) {
      auto found = byName.find(childName);
      TLibrary* child = found == byName.end() ? nullptr : found->second;
      if (!child) throw EUnknownLibrary(childName, entry->name);
      entry->AddChild(*child);
    }
  }
}

// Parts and selections are answered through parents and children; a cycle
// would make those questions endless, so such a descriptor is refused.
void TLibraries::RejectCircularSubProducts() const {
  // mNew has to stay the first value: marks[...] creates missing entries as zero, which must mean
  // "not seen yet". mOpen means on the current path, mDone means fully searched.
  enum TMark { mNew, mOpen, mDone };
  std::unordered_map<const TLibrary*, TMark> marks;
  for (const auto& start : entries_) {
    if (marks[start.get()] != mNew) continue;
    // Depth-first without recursion: each frame is a library and its next child.
    std::vector<std::pair<const TLibrary*, size_t>> stack{{start.get(), 0}};
    marks[start.get()] = mOpen;
    while (!stack.empty()) {
      // These names refer into the top frame of the stack. The push_back below may move the
      // frames, so neither may be used after it; that is why `next` is advanced before.
      auto& [library, next] = stack.back();
      if (next == library->children.size()) {
        marks[library] = mDone;
        stack.pop_back();
        continue;
      }
      const TLibrary* child = library->children[next++];
      TMark& mark = marks[child];
      // An open child lies on the path that led here, so with A containing B and B containing A
      // the second visit to A throws. A child that is done is no cycle: when B and C both contain
      // D, D is simply passed over the second time.
      if (mark == mOpen)
        throw ESetupError(
            Format("Circular sub-product reference: library \"%s\" contains itself", child->name.c_str()));
      if (mark == mNew) {
        mark = mOpen;
        stack.push_back({child, 0});
      }
    }
  }
}

void TLibraries::SortEntries() {
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const auto& a, const auto& b) { return a->SortKey() < b->SortKey(); });
}

TLibrary* TLibraries::FindByName(const std::string& name) const {
  for (const auto& entry : entries_)
    if (entry->name == name) return entry.get();
  return nullptr;
}

// Cancellation is looked at before each entry, so an action that has begun is finished. The caller
// gets no sign that the remaining entries were left out.
void TLibraries::ForEach(const std::function<void(TLibrary&)>& action) {
  for (const auto& entry : entries_) {
    if (Cancelled()) return;
    action(*entry);
  }
}

bool TLibraries::AnyCoreFilesSelected() const {
  for (const auto& entry : entries_)
    if (entry->CoreFilesSelected()) return true;
  return false;
}

// Each entry with at least one part to remove counts 2, however many parts go: two such entries
// among five give 4.
int32_t TLibraries::RemovalWeight(bool counting, TOperationMode mode) {
  if (!counting) return 0;
  int32_t weight = 0;
  for (const auto& entry : entries_)
    if (entry->RemoveSet(mode) != 0) weight += 2;
  return weight;
}

// Takes the first product, in sorted order after loading, that has no parent in this collection. A
// parent owned by another collection does not count against it. The result is null when there is
// no such product.
TLibrary* TLibraries::RootProduct() const {
  for (const auto& entry : entries_) {
    if (!entry->IsProduct()) continue;
    bool parentInCollection = std::any_of(entry->parents.begin(), entry->parents.end(),
                                          [this](const TLibrary* parent) { return parent->Owner() == this; });
    if (!parentInCollection) return entry.get();
  }
  return nullptr;
}

// Passes over plain libraries, so one with the same name does not hide a product.
TLibrary* TLibraries::FindProduct(const std::string& name) const {
  for (const auto& entry : entries_)
    if (entry->IsProduct() && SameTextAscii(entry->name, name)) return entry.get();
  return nullptr;
}

// Adds to the list without clearing it. With `installing` only products that report IsInstalling()
// are taken; otherwise all whose core files are selected, including those installed before.
void TLibraries::CollectProducts(std::vector<TLibrary*>& products, bool installing) const {
  for (const auto& entry : entries_) {
    if (!entry->IsProduct()) continue;
    if (installing ? entry->IsInstalling() : entry->CoreFilesSelected()) products.push_back(entry.get());
  }
}

// Goes through ForEach, so the list can be incomplete once the run is cancelled.
void TLibraries::CollectToolboxLibraries(std::vector<std::string>& names, TToolboxPhase phase, TOperationMode mode) {
  ForEach([&](TLibrary& entry) { entry.CollectToolboxLibraries(names, phase, mode); });
}

}  // namespace velmora
