/*
 * Carries a setup bundle from its descriptor to the registry and the disk, and manages the list
 * that owns such bundles. LoadDescriptor fills the product data and the libraries, and
 * ComputeNamesAndPaths builds the attributes and paths on top of them; registry, file and menu
 * steps dereference both, so they come later. The root library decides whether the bundle-wide
 * part of a step runs, while the libraries handle their own parts. Extractions and deletions go to
 * the file plan, and folders removed while the plan is being updated are collected until
 * PruneRemovedFolders takes them.
 */
#include "engine/bundle.h"

#include <unistd.h>

#include <algorithm>
#include <set>

#include "base/text.h"
#include "base/trace_log.h"
#include "engine/file_plan.h"
#include "engine/identity.h"
#include "engine/library_steps.h"
#include "model/descriptor.h"
#include "model/xml_values.h"
#include "package/data_file.h"
#include "platform/machine/files.h"
#include "platform/machine/machine.h"
#include "platform/machine/paths.h"
#include "platform/machine/registry.h"
#include "platform/netfx_detection.h"
#include "platform/shell.h"

namespace velmora {
namespace {

// A folder without its trailing backslash, a drive root ("C:\\") as it is.
std::string WithoutTrailingBackslash(std::string folder) {
  // Three characters are a drive root, and "C:" without its backslash would mean the current
  // folder of that drive. "C:\Apps\" becomes "C:\Apps"; a single backslash goes, not a run of
  // them.
  if (folder.size() > 3 && folder.back() == '\\') folder.pop_back();
  return folder;
}

// Sorted ignoring case, joined with CR LF, without trailing line breaks.
std::string SortedLines(std::vector<std::string> lines) {
  // The stable sort leaves names that differ only in case in the order they came.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const std::string& a, const std::string& b) { return LowerAscii(a) < LowerAscii(b); });
  // An entry may itself end in a line break: "b\r\n" and "a" join to "a\r\nb\r\n" and are cut to
  // "a\r\nb", so that the template alone decides what follows the list.
  std::string text = Join(lines, "\r\n");
  while (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
  return text;
}

// Replaces every occurrence of the token, ignoring case.
std::string ReplaceIgnoringCase(const std::string& text, const std::string& token, const std::string& value) {
  // The search runs on lowered copies while the pieces are cut from the original text, which keeps
  // its case. This relies on lowering leaving the length alone, so that positions agree in both.
  // The token must not be empty, since the search would then find the same place forever.
  std::string lowerText = LowerAscii(text), lowerToken = LowerAscii(token), out;
  // Moves past each token in the source text, not in the output, so an inserted value that
  // contains the token is not replaced again.
  size_t from = 0;
  for (size_t at; (at = lowerText.find(lowerToken, from)) != std::string::npos; from = at + token.size())
    out += text.substr(from, at - from) + value;
  return out + text.substr(from);
}

}  // namespace

// ---- TEulaText --------------------------------------------------------------

bool TEulaText::LoadFromXML(const pugi::xml_node& root, int32_t language, ITraceLog& trace) {
  return LoadEulaTemplate(root, language, lines, trace);
}

// Names are compared exactly here, so two spellings that differ in case are both listed. The
// redistributables are replaced in the text that already holds the product names, so the order of
// the two replacements matters if a name contains the second token. Without products both tokens
// become empty text.
std::string TEulaText::ComposeEula(const std::vector<TLibrary*>& products) const {
  std::vector<std::string> names, redistributables;
  for (TLibrary* product : products) {
    std::string name = product->EulaProductName();
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  for (TLibrary* product : products) product->AddRedistributables(redistributables);
  std::string text = Join(lines, "\r\n");
  text = ReplaceIgnoringCase(text, "{ProductName}", SortedLines(names));
  return ReplaceIgnoringCase(text, "{Redistributable}", SortedLines(redistributables));
}

// Creates the folder first and returns false when either the folder or the file fails. The three
// leading bytes are the UTF-8 byte order mark, which tells editors how to read the text.
bool TEulaText::WriteEulaFile(TMachine& machine, const std::vector<TLibrary*>& products,
                              const std::string& file) const {
  if (!ForceFolder(machine, ExtractFileFolder(file))) return false;
  return WriteMachineFile(machine, file, "\xEF\xBB\xBF" + ComposeEula(products));
}

// ---- TBundle ----------------------------------------------------------------

TBundle::TBundle(std::unique_ptr<TDataFile> file, std::string selected, IBundleHost* host)
    : TSuiteProduct(nullptr, nullptr),
      dataFile(std::move(file)),
      selectedLibrary(std::move(selected)),
      host_(host),
      steps_(std::make_unique<TEngineLibrarySteps>(*this)) {
  // The libraries get a plain pointer, while the bundle owns the steps object. The plan is built
  // on the data file, so a bundle needs a data file that is not null; the parameter has been moved
  // from by now, hence the member.
  libraries.steps = steps_.get();
  plan = std::make_unique<TFilePlan>(*dataFile, host);
}

TMachine& TBundle::Machine() const { return dataFile->Machine(); }

ITraceLog& TBundle::Trace() const { return Machine().Trace(); }

// The libraries and the data file get the same token, so one cancel reaches both.
void TBundle::SetCancelToken(const TCancelToken* token) {
  libraries.cancel = token;
  dataFile->SetCancelToken(token);
}

// Defined here, where the types held by the unique pointers are complete, as their deletion
// requires.
TBundle::~TBundle() = default;

TFilePlan& TBundle::Plan() { return *plan; }

// The descriptor and the factory live only for this call, so the values needed later are moved or
// copied into the bundle. The result is that of loading the agreement template alone.
bool TBundle::LoadDescriptor(const pugi::xml_node& root, const TLanguageChoice& languageChoice) {
  TSetupDescriptor descriptor;
  TEngineLibraryFactory factory(*this);
  LoadSetupDescriptor(root, languageChoice, descriptor, productInfo, libraries, factory, Trace());
  customTools = std::move(descriptor.customTools);
  full = descriptor.full;
  fileCount = descriptor.fileCount;
  language = descriptor.language;
  name = productInfo.publicName;
  plan->SetMarkingWords(markA, markB);
  return eula.LoadFromXML(root, language, Trace());
}

// Needs the product data from LoadDescriptor. The attributes come first because the paths are
// built from them, and the install folder comes last because the paths object itself works out its
// initial value from the option and the number of bundles.
void TBundle::ComputeNamesAndPaths(const std::string& installPathOption, size_t bundleCount,
                                   const std::string& setupProgramPath) {
  attributes = std::make_unique<TBundleAttributes>(productInfo);
  attributes->LogState(Trace());
  paths = std::make_unique<TBundlePaths>(*attributes, TShellFolders::OfMachine());
  paths->SetSetupPath(setupProgramPath);
  paths->SetInstallDir(paths->InitialInstallDir(installPathOption, bundleCount));
}

// With one bundle the chosen folder is used as it is; with two or more it is a common parent and
// this bundle takes its own folder below it. Without a host the count is taken as one.
void TBundle::SetInstallationFolder(const std::string& folder) {
  size_t count = host_ ? host_->CurrentBundleCount() : 1;
  paths->SetInstallDir(count < 2 ? folder : paths->FolderBelow(folder));
}

// A bundle without a root library answers false, here and in RootWillRemove, so its bundle-wide
// steps are skipped.
bool TBundle::RootWillInstall(TOperationMode mode, TProductPart part) const {
  TLibrary* root = Root();
  return root && root->WillInstall(mode, part);
}

bool TBundle::RootWillRemove(TOperationMode mode, TProductPart part) const {
  TLibrary* root = Root();
  return root && root->WillRemove(mode, part);
}

bool TBundle::IsInstalling() const {
  for (size_t i = 0; i < libraries.Count(); ++i)
    if (libraries.Item(i).IsInstalling()) return true;
  return false;
}

// Reads through the same registry view that SaveToRegistry writes. Without the bundle key the
// libraries and the computed install folder stay untouched; with it, a recorded root folder
// replaces the computed one, so this must follow ComputeNamesAndPaths.
void TBundle::LoadFromRegistry() {
  TRegistry registry(Machine(), rv32);
  std::string key = attributes->BundleKey();
  installed = registry.KeyExists(key);
  if (!installed) return;
  versionState.ReadState(registry, key);
  if (!versionState.rootDirectory.empty()) paths->SetInstallDir(versionState.rootDirectory);
  libraries.ForEach([&](TLibrary& library) { library.LoadFromRegistry(registry, key); });
}

// The batch spans the whole save. A mode other than omInstall and omRemove passes both kinds of
// test below, so the root library's answers then decide between writing and deleting.
void TBundle::SaveToRegistry(TOperationMode mode) {
  TRegistryBatch batch(Machine());
  TRegistry registry(Machine(), rv32);
  std::string key = attributes->BundleKey();
  if (mode != omRemove && RootWillInstall(mode, ppCoreFiles))
    versionState.WriteState(registry, Trace(), key, productInfo.incompatibleProducts, productInfo.build,
                            paths->SetupCopy(), paths->InstallDir());
  libraries.ForEach([&](TLibrary& library) { library.SaveToRegistry(registry, key, mode); });
  if (mode != omRemove && RootWillInstall(mode, ppCoreFiles)) WriteUninstallEntry();
  // Deletion comes last: it takes the bundle key away, and a library saving after it could write
  // below that key again.
  if (mode != omInstall && RootWillRemove(mode, ppCoreFiles)) DeleteRegistry();
}

void TBundle::WriteUninstallEntry() {
  TRegistry registry(Machine(), rv32);
  // A key that cannot be opened is traced and costs only the uninstall entry; the rest of the save
  // goes on.
  if (!registry.OpenKey(attributes->UninstallKey(), true)) {
    Trace().TraceError(Format("Cannot write %s to the system registry", attributes->BundleKey().c_str()), 0);
    return;
  }
  std::string setupCopy = paths->SetupCopy();
  // The number after the comma picks the first icon in the setup copy.
  registry.WriteString("DisplayIcon", setupCopy + ",0");
  registry.WriteString("DisplayName", attributes->DisplayTitle());
  registry.WriteString("DisplayVersion", productInfo.fullVersion);
  registry.WriteString("Publisher", kPublisher);
  // Quoted: a path with blanks left bare is run as its first word by a command line.
  registry.WriteString("UninstallString", "\"" + setupCopy + "\" /SKIPVERIFY");
  registry.CloseKey();
}

void TBundle::DeleteRegistry() {
  TRegistryBatch batch(Machine());
  TRegistry registry(Machine(), rv32);
  if (!productInfo.suppressAsmReg) {
    TNet4Platform platform(Machine(), productInfo.VSRegistrationText());
    platform.UnregisterAssemblyFolder(registry, attributes->DisplayTitle());
  }
  registry.DeleteKey(attributes->UninstallKey());
  registry.DeleteKey(attributes->BundleKey());
  // The product root key can hold the keys of other bundles, so it goes only when no subkey is
  // left. With two versions below it, removing the first leaves the key and removing the second
  // deletes it. The key is closed before the deletion.
  if (registry.OpenKeyReadOnly(attributes->ProductRootKey())) {
    bool empty = registry.GetKeyNames().empty();
    registry.CloseKey();
    if (empty) registry.DeleteKey(attributes->ProductRootKey());
  }
}

void TBundle::PrepareProperties(int repairCode, TOperationMode mode) {
  libraries.ForEach([&](TLibrary& library) { library.UpdateProperties(repairCode, mode); });
}

void TBundle::UpdateBundleProperties(TOperationMode mode) {
  if (mode == omInstall && RootWillInstall(omInstall, ppCoreFiles)) {
    // Tested before installed is set, since afterwards a first installation could not be told from
    // a repeated one. A second call leaves newlyInstalled as it was.
    if (!installed) newlyInstalled = true;
    installed = true;
  }
}

// Extractions are queued first, then the libraries add their files, and the bundle's own folders
// are taken last. Core files and demos are decided separately, so the demos can go while the tools
// and sources stay.
void TBundle::ApplyBundleFiles(TOperationMode mode) {
  TBundlePaths& p = *paths;
  if (mode != omRemove && RootWillInstall(mode, ppCoreFiles)) {
    plan->AddExtractFolder("Common\\Tools", p.Tools());
    plan->AddExtractFolder("Common\\Sources", p.Sources());
  }
  if (mode != omRemove && RootWillInstall(mode, ppDemos)) plan->AddExtractFolder("Common\\SamplesData", p.DemosData());
  libraries.ForEach([&](TLibrary& library) { library.ApplyFiles(p, *dataFile, mode); });
  // The bundle's own folders go as they came: what the archive placed there.
  if (mode != omInstall && RootWillRemove(mode, ppDemos)) {
    plan->AddDeleteFolder("Common\\SamplesData", p.DemosData());
    RemoveFolder(p.DemosData());
    // This one name and version keeps its demos folder; only the sample data below Common is
    // taken.
    bool webTesting141 = name == "Trailmark" && attributes->versionNumber == 141;
    if (!webTesting141) RemoveFolder(p.DemosDir());
  }
  if (mode != omInstall && RootWillRemove(mode, ppCoreFiles)) {
    plan->AddDeleteFolder("Common\\Tools", p.Tools());
    plan->AddDeleteFolder("Common\\Sources", p.Sources());
    for (const std::string& folder :
         {p.Lessons(), p.Sources(), p.Bin(), p.ASPnetClient(), p.Tools(), p.System(), p.Support()})
      RemoveFolder(folder);
  }
}

void TBundle::UpdateBundleMenu(TOperationMode mode) {
  if (mode != omInstall && RootWillRemove(mode, ppCoreFiles)) {
    std::string menu = paths->ProgramsMenu();
    // Version 132 and later lose the menu folder only when it is already empty; 131 and earlier go
    // through RemoveFolder, which may put the work off.
    if (attributes->versionNumber > 131)
      DeleteFolderIfEmpty(Machine(), menu);
    else
      RemoveFolder(menu);
  }
  libraries.ForEach([&](TLibrary& library) { library.UpdateMenuLinks(*paths, *dataFile, mode); });
}

// Reports the folder at once but may prune it later. While the plan is being updated its queued
// deletions may still be outstanding and the folder still full, so it is noted for
// PruneRemovedFolders; otherwise it is pruned right away.
void TBundle::RemoveFolder(const std::string& folder) {
  Trace().TraceWrite(tkValue, "Deleting directory - " + folder);
  if (host_) host_->Status(skDeleting, folder);
  if (plan && plan->UpdateLevel() > 0)
    removedFolders_.push_back(folder);
  else
    RemoveEmptyFolders(Machine(), WithoutTrailingBackslash(folder));
}

void TBundle::PruneRemovedFolders(TOperationMode mode) {
  // True only when the root's core files go; a partial removal still prunes the noted folders but
  // neither deletes setup's own files nor reports leftovers.
  const bool installationGoes = mode != omInstall && RootWillRemove(mode, ppCoreFiles);
  TMachine& machine = Machine();
  // These files go before the pruning, because one of them left behind would keep its folder from
  // being empty. A failed deletion is traced and does not stop the rest.
  if (installationGoes) {
    // What setup wrote there itself: the agreement, the toolbox creator's
    // list of libraries and the list it keeps of its items.
    for (const std::string& file :
         {paths->EulaFile(), paths->Tools() + paths->ToolboxSettingsName(), paths->Tools() + "components.xml"})
      if (FileExists(machine, file) && !DeleteMachineFile(machine, file))
        Trace().TraceError("Cannot delete " + file + ": " + MachineLastErrorText(), 0);
  }
  // The clear after the move leaves the member surely empty, so a second call does not prune the
  // same folders again.
  std::vector<std::string> folders = std::move(removedFolders_);
  removedFolders_.clear();
  // These two are added in every mode, whether or not they were noted; a duplicate drops out
  // below.
  folders.push_back(paths->Support());
  folders.push_back(paths->Lessons());
  for (std::string& folder : folders) folder = WithoutTrailingBackslash(folder);
  // Each tree once: a folder inside another listed one is pruned with it.
  // Sorted by the folded names, a folder's subfolders follow it.
  auto key = [](const std::string& folder) { return FoldName(folder) + '\\'; };
  std::sort(folders.begin(), folders.end(),
            [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
  // Each folder is compared with the last one kept, so "C:\App\Bin" and "C:\App\Bin\X" both fall
  // to "C:\App". The backslash the key adds keeps "C:\Apps" from counting as a subfolder of
  // "C:\App".
  folders.erase(std::unique(folders.begin(), folders.end(),
                            [&](const std::string& outer, const std::string& inner) {
                              return key(inner).starts_with(key(outer));
                            }),
                folders.end());
  // A set, so the leftovers are reported in sorted order and each once.
  std::set<std::string> kept;
  for (const std::string& folder : folders) {
    RemoveEmptyFolders(machine, folder);
    // Leftovers matter only when the whole installation goes, and a folder that pruning took away
    // has none to list.
    if (!installationGoes || !FolderExists(machine, folder)) continue;
    std::vector<std::string> files;
    ListFolder(machine, folder, files, lmFiles, true, true);
    kept.insert(files.begin(), files.end());
  }
  for (const std::string& file : kept) Trace().TraceWrite(tkNote, "Kept, not installed by setup: " + file);
}

// Sources are chosen only for a full bundle, and demos only when the root library has some.
int TBundle::DefaultFlags() const {
  int flags = sfCoreFiles;
  if (full) flags |= sfSources;
  TLibrary* root = Root();
  if (root && root->HasDemos()) flags |= sfDemos;
  return flags;
}

void TBundle::ApplyDefaultSelection() {
  if (TLibrary* root = Root()) root->SetDefaultSelection(true, DefaultFlags());
}

// Names without a matching library are passed over silently.
void TBundle::SelectByNames(const std::vector<std::string>& names) {
  for (const std::string& product : names)
    if (TLibrary* found = libraries.FindProduct(product)) found->SetDefaultSelection(true, DefaultFlags());
}

std::vector<TLibrary*> TBundle::EulaProducts(bool installing) const {
  std::vector<TLibrary*> products;
  libraries.CollectProducts(products, installing);
  return products;
}

// Installing with nothing chosen gives empty text instead of an agreement with blank lists. A
// removal composes the text even without products.
std::string TBundle::EulaTextForWizard(bool installing) const {
  std::vector<TLibrary*> products = EulaProducts(installing);
  if (installing && products.empty()) return {};
  return eula.ComposeEula(products);
}

// Each pair reads installed, then selected. Names are filled with dots to 30 characters so that
// the columns line up: a name of 4 gets 26 dots, a longer one is not cut.
void TBundle::DumpSelection() const {
  ITraceLog& trace = Trace();
  trace.TraceWrite(tkValue, "Bundle:" + productInfo.publicName);
  for (size_t i = 0; i < libraries.Count(); ++i) {
    const TLibrary& library = libraries.Item(i);
    std::string padded = library.name;
    if (padded.size() < 30) padded.append(30 - padded.size(), '.');
    trace.TraceWriteF(tkValue, "%s CoreFiles:[%s|%s]  Sources:[%s|%s] Demos:[%s|%s]", padded.c_str(),
                      BoolToYesNo(library.CoreFilesInstalled()), BoolToYesNo(library.CoreFilesSelected()),
                      BoolToYesNo(library.SourcesInstalled()), BoolToYesNo(library.SourcesSelected()),
                      BoolToYesNo(library.DemosInstalled()), BoolToYesNo(library.DemosSelected()));
  }
}

// ---- TBundleList ------------------------------------------------------------

TBundle* TBundleList::FindByName(const std::string& name) const {
  // The first match in list order wins. The list keeps ownership, so the pointer is good only
  // while the bundle stays in it.
  for (const auto& bundle : bundles_)
    if (SameTextAscii(bundle->Name(), name)) return bundle.get();
  return nullptr;
}

void TBundleList::Insert(size_t index, std::unique_ptr<TBundle> bundle) {
  // An index past the end appends: 9 in a list of 3 becomes 3.
  bundles_.insert(bundles_.begin() + static_cast<std::ptrdiff_t>(std::min(index, bundles_.size())), std::move(bundle));
}

std::unique_ptr<TBundle> TBundleList::Extract(size_t index) {
  // A bad index throws here, before anything has moved. The erase then removes the emptied slot,
  // so later bundles move down by one and the caller owns the result.
  std::unique_ptr<TBundle> bundle = std::move(bundles_.at(index));
  bundles_.erase(bundles_.begin() + static_cast<std::ptrdiff_t>(index));
  return bundle;
}

// Looks for this very object, not for an equal name, and returns null when the list does not hold
// it.
std::unique_ptr<TBundle> TBundleList::Extract(const TBundle& bundle) {
  for (size_t i = 0; i < bundles_.size(); ++i)
    if (bundles_[i].get() == &bundle) return Extract(i);
  return nullptr;
}

bool TBundleList::AnyCoreFilesSelected() const {
  for (const auto& bundle : bundles_)
    if (bundle->libraries.AnyCoreFilesSelected()) return true;
  return false;
}

int32_t TBundleList::FileWeight(TOperationMode mode) const {
  // The division drops the remainder and the added one lets even a small bundle count: 2500 files
  // give 2 + 1 = 3, and 400 files give 1, plus the libraries' removal weight.
  int32_t weight = 0;
  for (const auto& bundle : bundles_)
    weight += bundle->libraries.RemovalWeight(true, mode) + bundle->fileCount / 1000 + 1;
  return weight;
}

TLibrary* TBundleList::FindProduct(const std::string& name) const {
  // Bundles are asked in list order, so the first one that knows the name supplies the library.
  for (const auto& bundle : bundles_)
    if (TLibrary* product = bundle->libraries.FindProduct(name)) return product;
  return nullptr;
}

void TBundleList::CollectProducts(std::vector<TLibrary*>& products, bool installing) const {
  for (const auto& bundle : bundles_) bundle->libraries.CollectProducts(products, installing);
}

}  // namespace velmora
