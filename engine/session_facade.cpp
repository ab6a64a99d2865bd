#include "engine/session_facade.h"

#include <algorithm>

#include "base/text.h"
#include "base/trace_log.h"
#include "engine/identity.h"
#include "engine/installer.h"
#include "package/data_file.h"
#include "package/package_connector.h"
#include "platform/clr_hosting.h"

namespace velmora {
namespace {

// The bundle key without the maker key in front and without its last backslash.
std::string RegistryKeyName(std::string key) {
  // A key that does not start with the maker key keeps its full path; only the one trailing
  // backslash is still removed.
  if (key.starts_with(kMakerKey)) key.erase(0, std::string(kMakerKey).size());
  // A key that was nothing but the prefix is empty by now, and back() on an empty string is
  // undefined.
  if (!key.empty() && key.back() == '\\') key.pop_back();
  return key;
}

// Stops at the first product that answers true and skips libraries that are not products. The call
// through the member pointer is still virtual, so a suite answers from its children.
bool AnyProduct(const TBundleList& bundles, bool (TLibrary::*query)() const) {
  for (size_t i = 0; i < bundles.Count(); ++i) {
    const TLibraries& libraries = bundles.Item(i).libraries;
    for (size_t j = 0; j < libraries.Count(); ++j)
      if (libraries.Item(j).IsProduct() && (libraries.Item(j).*query)()) return true;
  }
  return false;
}

}  // namespace

TProductView TSessionFacade::ViewOf(const TLibrary& product, const TBundle& bundle) {
  TProductView view;
  view.name = product.name;
  view.bundle = bundle.Name();
  view.suite = product.IsSuite();
  view.available = product.IsAvailable();
  view.coreFilesInstalled = product.CoreFilesInstalled();
  view.coreFilesSelected = product.CoreFilesSelected();
  view.sourcesSelected = product.SourcesSelected();
  view.demosSelected = product.DemosSelected();
  view.toolboxItems = product.addToolBoxIcons;
  // Without product info the view keeps its defaults: empty texts and a sortIndex of -1.
  if (const TProductInfo* info = product.ProductInfo()) {
    view.publicName = info->publicName;
    view.comments = info->comments;
    view.sortIndex = info->sortIndex;
    // The loop does not stop at the first hit, so a later missing prerequisite overwrites the
    // text: if the first and third of three are missing, the third one's text is shown.
    for (const auto& prerequisite : info->prerequisites)
      if (!prerequisite->IsPresent(bundle.Machine())) view.warningText = prerequisite->warningText;
  }
  // Only direct children are listed, and those that are not products are left out.
  if (view.suite)
    for (const TLibrary* child : product.Children())
      if (child->IsProduct()) view.children.push_back(child->name);
  for (const auto& entry : product.menu) view.menuTargets.push_back(entry->target);
  return view;
}

std::vector<TBundleView> TSessionFacade::Bundles() const {
  std::vector<TBundleView> views;
  const TBundleList& bundles = session_.Bundles();
  for (size_t i = 0; i < bundles.Count(); ++i) {
    TBundle& bundle = bundles.Item(i);
    TBundleView view;
    view.name = bundle.Name();
    view.comments = bundle.productInfo.comments;
    view.fullVersion = bundle.productInfo.fullVersion;
    view.versionNumber = bundle.productInfo.VersionNumber();
    view.language = bundle.language;
    view.installed = bundle.installed;
    view.remote = bundle.DataFile().Kind() == dkRemote;
    // The downcast relies on the dkRemote test; for any other kind of data file remoteSize stays
    // 0.
    if (view.remote) view.remoteSize = static_cast<TRemoteDataFile&>(bundle.DataFile()).TotalSize();
    view.installFolder = bundle.Paths().InstallDir();
    view.defaultFolder = bundle.Paths().DefaultInstallDir();
    view.binFolder = bundle.Paths().Bin();
    view.selectedLibrary = bundle.selectedLibrary;
    // A bundle without a root keeps the default view, which a caller recognizes by its empty name.
    if (const TLibrary* root = bundle.Root()) view.root = ViewOf(*root, bundle);
    view.registryKeyName = RegistryKeyName(bundle.Attributes().BundleKey());
    for (size_t j = 0; j < bundle.libraries.Count(); ++j)
      if (bundle.libraries.Item(j).IsProduct()) view.products.push_back(bundle.libraries.Item(j).name);
    views.push_back(std::move(view));
  }
  return views;
}

// A bundle without a root offers nothing. With a plain root A in one bundle and a suite holding B
// and C in the next, the result is A, B, C; the suite itself is not listed. Only one level is
// opened.
std::vector<TProductView> TSessionFacade::OfferedProducts() const {
  std::vector<TProductView> views;
  const TBundleList& bundles = session_.Bundles();
  for (size_t i = 0; i < bundles.Count(); ++i) {
    TBundle& bundle = bundles.Item(i);
    TLibrary* root = bundle.Root();
    if (!root) continue;
    if (!root->IsSuite()) {
      views.push_back(ViewOf(*root, bundle));
      continue;
    }
    for (const TLibrary* child : root->Children())
      if (child->IsProduct()) views.push_back(ViewOf(*child, bundle));
  }
  return views;
}

// The first bundle that knows the name wins. SelectProducts differs: it selects the name in every
// bundle that has it.
TProductView TSessionFacade::Product(const std::string& name) const {
  const TBundleList& bundles = session_.Bundles();
  for (size_t i = 0; i < bundles.Count(); ++i)
    if (TLibrary* product = bundles.Item(i).libraries.FindProduct(name)) return ViewOf(*product, bundles.Item(i));
  return {};
}

bool TSessionFacade::AnyBundleInstalled() const { return session_.AnyBundleInstalled(); }

bool TSessionFacade::OlderVersionInstalled() const { return session_.AnyBundleHasInstalledCopy(); }

bool TSessionFacade::AnyDemosInstalled() const { return AnyProduct(session_.Bundles(), &TLibrary::DemosInstalled); }

bool TSessionFacade::AnySourcesInstalled() const { return AnyProduct(session_.Bundles(), &TLibrary::SourcesInstalled); }

// An unknown bundle name gives an empty text, not an error.
std::string TSessionFacade::EulaText(const std::string& bundleName, bool installing) const {
  TBundle* bundle = FindBundle(bundleName);
  return bundle ? bundle->EulaTextForWizard(installing) : std::string();
}

std::vector<std::string> TSessionFacade::RunningApplications() const { return session_.RunningApplications(); }

void TSessionFacade::SelectProducts(const std::vector<std::string>& names) {
  const TBundleList& bundles = session_.Bundles();
  for (size_t i = 0; i < bundles.Count(); ++i) {
    TBundle& bundle = bundles.Item(i);
    // The root is cleared before the names are applied; the other way round, a root that is itself
    // named would lose its selection again. An empty list therefore leaves the roots deselected,
    // and names a bundle does not have are skipped.
    if (TLibrary* root = bundle.Root()) root->SetDefaultSelection(false, sfCoreFiles);
    for (const std::string& name : names)
      if (TLibrary* product = bundle.libraries.FindProduct(name)) product->SetDefaultSelection(true, sfCoreFiles);
  }
}

// Adds to the current selection without clearing other bundles, and does nothing when there is no
// main bundle or it has no root.
void TSessionFacade::SelectMainRoot() {
  if (TBundle* main = session_.MainBundle())
    if (TLibrary* root = main->Root()) root->SetDefaultSelection(true, sfCoreFiles);
}

void TSessionFacade::ApplyOptionalParts(bool demos, bool sources) {
  const TBundleList& bundles = session_.Bundles();
  for (size_t i = 0; i < bundles.Count(); ++i) {
    TLibraries& libraries = bundles.Item(i).libraries;
    for (size_t j = 0; j < libraries.Count(); ++j) {
      TLibrary& library = libraries.Item(j);
      // A suite has no parts of its own to set: it reports what its children have, and those are
      // visited in this same loop.
      if (!library.IsProduct() || library.IsSuite()) continue;
      if (library.CoreFilesSelected()) {
        // Both choices are written even when false, so an earlier selection is withdrawn. With
        // demos true and sources false, a selected product gains its demos and loses its sources.
        library.SetDefaultSelection(sources, sfSources);
        library.SetDefaultSelection(demos, sfDemos);
      } else {
        library.SetDefaultSelection(false, sfSources | sfDemos);
      }
    }
  }
}

std::string TSessionFacade::DestinationProblem(const std::string& folder) const {
  return session_.AnyBundleInstalled() ? std::string() : session_.InstallationFolderProblem(folder);
}

bool TSessionFacade::SetDestination(const std::string& folder) {
  if (session_.AnyBundleInstalled()) return true;
  const std::string problem = session_.InstallationFolderProblem(folder);
  if (!problem.empty()) {
    session_.Trace().TraceWrite(tkNote, problem);
    return false;
  }
  session_.SetInstallationFolder(folder);
  return true;
}

bool TSessionFacade::DataFilesReadable() { return session_.DataFilesReadable(); }

void TSessionFacade::DropIdleBundles() { session_.DropIdleBundles(); }

// The optional keeps "no such copy" apart from a build number of 0.
std::optional<int32_t> TSessionFacade::OlderInstalledBuild() const {
  const TBundle* first = session_.InstalledBundles().First();
  if (!first) return std::nullopt;
  return first->productInfo.build;
}

bool TSessionFacade::UninstallRequested() const { return session_.Options().uninstall; }

bool TSessionFacade::EditionMark() const { return session_.Connector().EditionMark(); }

std::string TSessionFacade::VerifiedPublisher() const { return session_.VerifiedPublisher(); }

std::string TSessionFacade::RequiredFrameworkText() const { return session_.RequiredFrameworkText(); }

bool TSessionFacade::Terminated() const { return session_.Terminated(); }

TMachine& TSessionFacade::Machine() const { return session_.Machine(); }

ITraceLog& TSessionFacade::Trace() const { return session_.Trace(); }

// All four handlers are replaced together, so a field left empty disconnects that event; the stop
// handler is separate and stays. Assigning a std::function while another thread calls it is a data
// race, so do this before the operation starts or after it has ended.
void TSessionFacade::SetEvents(TSessionEvents events) {
  // An empty function stays empty when it changes its signature.
  session_.OnStatus = std::move(events.status);
  session_.OnProgress = std::move(events.progress);
  session_.OnDownloadProgress = std::move(events.downloadProgress);
  session_.OnRetryQuestion = std::move(events.retryQuestion);
}

void TSessionFacade::SetStopHandler(std::function<bool()> handler) { session_.OnTerminate = std::move(handler); }

void TSessionFacade::RunOperation(TOperation operation, bool counting) { session_.RunOperation(operation, counting); }

bool TSessionFacade::Terminate() { return session_.Terminate(); }

bool TSessionFacade::StartVerification(std::function<void(bool corrupt)> onDone) {
  TBundle* main = session_.MainBundle();
  // Without a main bundle the connector receives a null data file. The callback is moved on to it,
  // so nothing here calls or keeps it.
  return session_.Connector().StartVerification(main ? &main->DataFile() : nullptr, std::move(onDone));
}

void TSessionFacade::WaitForVerification() { session_.Connector().WaitForVerification(); }

// Only whether a host was obtained is reported; the host itself is not kept here.
bool TSessionFacade::StartLegacyRuntimeHost() { return session_.Clr().GetCorRuntimeHost().has_value(); }

// Null when no bundle has this name, so callers must test the result, as EulaText does.
TBundle* TSessionFacade::FindBundle(const std::string& name) const { return session_.Bundles().FindByName(name); }

}  // namespace velmora
