#include "engine/installer.h"

#include <algorithm>
#include <filesystem>

#include "base/errors.h"
#include "base/text.h"
#include "base/trace_log.h"
#include "engine/file_plan.h"
#include "engine/identity.h"
#include "model/descriptor.h"
#include "model/language.h"
#include "package/data_file.h"
#include "package/key_prefetch.h"
#include "package/package_connector.h"
#include "package/self_check.h"
#include "package/signature_policy.h"
#include "package/sevenzip.h"
#include "platform/clr_hosting.h"
#include "platform/machine/files.h"
#include "platform/machine/host.h"
#include "platform/machine/machine.h"
#include "platform/machine/paths.h"
#include "platform/machine/registry.h"
#include "platform/netfx_detection.h"
#include "platform/shell.h"
#include "platform/version_resource.h"

namespace velmora {
namespace {

// The descriptor text saved with /CONFIGFILE next to the setup program.
void SaveConfigurationFile(TMachine& machine, const TBundle& bundle, const std::string& text,
                           const std::string& setupProgramPath) {
  // The parts make a name such as "5.1.20.3.Grid_config.xml" for version 5.1, build 20, revision 3
  // and bundle Grid. The three bytes before the text are the UTF-8 byte order mark. A failed write
  // is traced and does not stop setup.
  const TProductInfo& info = bundle.productInfo;
  std::string file = ExtractFileFolder(setupProgramPath) + Format("%s.%d.%d.%s_config.xml", info.majorMinor.c_str(),
                                                                  info.build, info.revision, bundle.Name().c_str());
  if (!WriteMachineFile(machine, file, "\xEF\xBB\xBF" + text)) machine.Trace().TraceError("Cannot write " + file, 0);
}

}  // namespace

TInstaller::TInstaller(TMachine& machine, const TSetupOptions& options, std::string setupProgramPath,
                       std::optional<TSignatureVerdict> signature)
    : machine_(machine),
      options_(options),
      setupProgramPath_(std::move(setupProgramPath)),
      signature_(std::move(signature)),
      connector_(std::make_unique<TPackageConnector>(machine, options.skipVerify)),
      toolPaths_(std::make_unique<TToolPaths>(machine)),
      clr_(std::make_unique<TClrHosting>(machine)) {
  ITraceLog& trace = Trace();
  trace.TraceWrite(tkNote, "");
  trace.TraceWrite(tkNote, "Trace started: " + TraceTimeStamp());
  trace.TraceWrite(tkNote, "");
  if (signature_) TraceSignatureVerdict(trace, setupProgramPath_, *signature_);
  // Every operation reads the archives: a program whose plug-in cannot be
  // loaded is damaged and stops here, before anything changes.
  if (!sevenzip::EnsurePluginLoaded(trace)) {
    const std::string failure = sevenzip::PluginLoadFailure();
    throw ESetupError(failure.empty() ? "the setup program is damaged: its archive plug-in cannot be loaded"
                                      : "its archive plug-in cannot be loaded: " + failure);
  }
  Initialize();
  if (!clr_->LoadAssemblyCache()) {
    initFailed_ = true;
    trace.TraceError("Cannot load .NET Framework library DLL", efShow);
  }
  initializing_ = false;
}

TInstaller::~TInstaller() = default;

ITraceLog& TInstaller::Trace() const { return machine_.Trace(); }

TLanguageChoice TInstaller::LanguageChoice() const {
  return TLanguageChoice{options_.locale, LanguageIdOfLocale(UserLocaleName())};
}

// Opens a setup file and wraps each data file found in a bundle. It serves both the running
// package and the setup copies that FindInstalledVersions opens. The status callback refers to
// this installer and must not be called once it is gone.
void TInstaller::ConnectBundles(const std::string& setupPath, TBundleList& into, TPackageConnector& connector) {
  std::vector<TPackageBundle> found;
  TProgressCallback status = [this](const std::string& text, bool deleting) {
    Status(deleting ? skDeleting : skExtracting, text);
  };
  connector.ConnectPackage(setupPath, found, {}, 0, 0, status);
  for (TPackageBundle& item : found) {
    auto bundle = std::make_unique<TBundle>(std::move(item.dataFile), item.selectedLibrary, this);
    // The bundles share one token, so a single Cancel in Terminate reaches them all.
    bundle->SetCancelToken(&cancel_);
    into.Add(std::move(bundle));
  }
}

void TInstaller::Initialize() {
  ITraceLog& trace = Trace();
  TRegistryReadBatch reads(machine_);
  ConnectBundles(setupProgramPath_, packageBundles_, Connector());
  if (Connector().Refused()) {  // said why; nothing of it may be used
    initFailed_ = true;
    trace.TraceWrite(tkHeader, "Init aborted");
    return;
  }
  PrefetchPackageKey();
  trace.TraceWrite(tkHeader, "Init active");
  // Without its registry the machine's state is unknown: nothing may be
  // decided from an empty one (the store has said why).
  initFailed_ = !RegistryStoreAvailable(machine_) || !LoadConfiguration(*current_);
  if (initFailed_) {
    trace.TraceWrite(tkHeader, "Init aborted");
    return;
  }
  trace.TraceWrite(tkPhaseBegin, "initialization");
  mainBundle_ = current_->First();
  if (!mainBundle_) throw ESetupError("the setup file carries no package");
  if (!platform_) {
    platform_ = std::make_unique<TNet4Platform>(machine_, mainBundle_->productInfo.VSRegistrationText());
    toolPaths_->Init(*platform_);
  }
  std::string installPath = options_.installPath;
  current_->ForEach(
      [&](TBundle& bundle) { bundle.ComputeNamesAndPaths(installPath, current_->Count(), setupProgramPath_); });
  FindInstalledVersions(installedBundles_);
  ConnectInstalledBundles();
  trace.TraceWrite(tkPhaseEnd, "initialization");
  LoadFromRegistry();
  if (!AnyBundleHasInstalledCopy()) LinkDependencies();
  current_->ForEach([&](TBundle& bundle) {
    std::string problem = bundle.installed ? std::string() : InstallationFolderProblem(bundle.Paths().InstallDir());
    if (!problem.empty()) throw ESetupError(problem);
  });
  trace.TraceWrite(tkHeader, "Init complete");
}

bool TInstaller::LoadConfiguration(TBundleList& bundles) {
  Trace().TraceWrite(tkPhaseBegin, "Load configuration");
  // Stops at the first bundle that fails; the bundles after it are not loaded.
  for (size_t i = 0; i < bundles.Count(); ++i)
    if (!LoadBundleConfiguration(bundles.Item(i))) return false;
  Trace().TraceWrite(tkPhaseEnd, "Load configuration");
  return true;
}

// Turns errors into false, which lets the callers react differently: Initialize gives up when one
// of the package's own bundles fails, while FindInstalledVersions passes over a bad setup copy.
bool TInstaller::LoadBundleConfiguration(TBundle& bundle) {
  try {
    std::string text = bundle.DataFile().GetDescriptorXml();
    if (text.empty()) {
      Trace().TraceError("Internal error - installation corrupted", efShow);
      return false;
    }
    pugi::xml_document document;
    ParseDescriptorXml(text, document);
    if (options_.writeConfigurationFiles) {
      bool loaded = bundle.LoadDescriptor(document.document_element(), LanguageChoice());
      // Saved after loading, since the file name is made from the bundle's product information,
      // and saved even when loading returned false.
      SaveConfigurationFile(machine_, bundle, text, setupProgramPath_);
      return loaded;
    }
    return bundle.LoadDescriptor(document.document_element(), LanguageChoice());
  } catch (const std::exception& e) {
    Trace().TraceError(std::string("Cannot initialize setup - ") + e.what(), 0);
    return false;
  }
}

// Reads the registry state of the bundles in all three lists, then derives the folder and the
// first selection from what is installed.
void TInstaller::LoadFromRegistry() {
  if (initFailed_) return;
  Trace().TraceWrite(tkPhaseBegin, "LoadFromRegistry");
  for (TBundleList* list : {current_, &installedBundles_, &setAsideBundles_})
    list->ForEach([](TBundle& bundle) { bundle.LoadFromRegistry(); });
  TBundle* firstInstalled = nullptr;
  current_->ForEach([&](TBundle& bundle) {
    if (!firstInstalled && bundle.installed) firstInstalled = &bundle;
  });
  // In a package of several bundles, new ones go beside the first installed one: if that is in
  // "D:\Suite\Grid\", the common folder becomes "D:\Suite\". The trailing backslash has to go
  // first, or ExtractFileFolder would give back the same folder.
  if (firstInstalled && current_->Count() > 1) {
    std::string folder = firstInstalled->Paths().InstallDir();
    if (!folder.empty() && folder.back() == '\\') folder.pop_back();
    SetInstallationFolder(ExtractFileFolder(folder));
  }
  // A default is chosen just for a first installation of a single bundle with a user present. A
  // quiet run gets no selection here.
  if (!firstInstalled && !options_.quiet && current_->Count() == 1) ApplyDefaultSelection();
  Trace().TraceWrite(tkPhaseEnd, "LoadFromRegistry");
}

// Hangs each product named in a bundle's dependences below that bundle's root, looking for it in
// every current bundle. A name found nowhere is passed over.
void TInstaller::LinkDependencies() {
  current_->ForEach([&](TBundle& a) {
    TLibrary* root = a.Root();
    if (!root) return;
    for (const std::string& dependency : a.productInfo.dependences)
      current_->ForEach([&](TBundle& b) {
        // A product that is the root itself or is already a child is left alone, so naming a
        // dependency twice adds it once.
        TLibrary* product = b.libraries.FindProduct(dependency);
        if (!product || product == root ||
            std::find(root->children.begin(), root->children.end(), product) != root->children.end())
          return;
        // Parts and selections are answered through children: a cycle between
        // bundles is refused like a circular sub-product.
        if (product->IsDescendant(*root))
          throw ESetupError(Format("Circular sub-product reference: library \"%s\" of %s contains itself through %s",
                                   root->name.c_str(), a.Name().c_str(), b.Name().c_str()));
        root->AddChild(*product);
      });
  });
}

bool TInstaller::HasFramework() const { return toolPaths_->HasFramework(); }
std::string TInstaller::RequiredFrameworkText() const { return toolPaths_->RequiredFrameworkText(); }
bool TInstaller::RegasmFound() const { return !toolPaths_->regAsm.empty(); }

bool TInstaller::FrameworkV40Found() const {
  return std::any_of(toolPaths_->frameworkFolders.begin(), toolPaths_->frameworkFolders.end(),
                     [](const std::string& folder) { return folder.find("v4.0") != std::string::npos; });
}

// Without a main bundle, as after a failed start, the answer is false.
bool TInstaller::FullPackage() const { return mainBundle_ && mainBundle_->full; }

std::string TInstaller::InstallationFolderProblem(const std::string& folder) const {
  if (!IsSystemFolder(machine_, folder)) return {};
  std::string shown = folder;
  while (shown.size() > 3 && shown.back() == '\\') shown.pop_back();
  const bool driveRoot = shown.size() <= 3 && shown.size() >= 2 && shown[1] == ':';
  return Format(driveRoot ? "%s is the root of a drive and cannot hold an installation: choose a folder below it."
                          : "%s is a system folder and cannot hold an installation: choose a folder of its own.",
                shown.c_str());
}

// A quiet run of a one-bundle package, other than an uninstall, reads the
// package before it changes anything. The wizard, an uninstall or a package
// of several bundles (refused in quiet mode) may never read it, and waiting
// at the end for a key nobody used would only make them slower.
void TInstaller::PrefetchPackageKey() {
  if (!options_.quiet || options_.uninstall || packageBundles_.Count() != 1) return;
  TBundle* first = packageBundles_.First();
  // For other kinds of data file keyPrefetch_ stays null, and CheckPackage has nothing to wait
  // for.
  if (first->DataFile().Kind() == dkPackage) keyPrefetch_ = std::make_unique<TKeyPrefetch>(first->DataFile());
}

bool TInstaller::CheckPackage() {
  if (!options_.skipVerify) StartPackageCheck();
  if (keyPrefetch_) keyPrefetch_->Wait();
  if (DataFilesReadable()) return true;
  // A list that does not read may come of a damaged file: its digest says.
  if (PackageCorrupt()) Trace().TraceError(kCorruptSetupMessage, 0);
  return false;
}

void TInstaller::StartPackageCheck() {
  checkedFile_ = std::make_unique<TDataFile>(machine_);
  checkedFile_->SetPath(setupProgramPath_);
  checkedFile_->SetCancelToken(&cancel_);
  packageCheck_ = std::make_unique<TVerifyThread>(*checkedFile_, connector_->ImageEnd(), connector_->PackageEnd(),
                                                  nullptr, false);
  packageCheck_->Start();
  // The package's data files name a corrupt package as the cause of the
  // damage it leads to.
  current_->ForEach([this](TBundle& bundle) {
    if (bundle.DataFile().Kind() != dkRemote) bundle.DataFile().SetPackageVerdict([this] { return PackageCorrupt(); });
  });
}

bool TInstaller::PackageCorrupt() {
  if (!packageCheck_) return false;
  packageCheck_->Wait();
  return checkedFile_->corrupt;
}

// CheckFileList stands before the flag in the condition, so the remaining bundles are checked, and
// can report their own errors, after one has failed.
bool TInstaller::DataFilesReadable() {
  bool readable = true;
  current_->ForEach([&](TBundle& bundle) {
    // A remote data file is checked chunk by chunk as it arrives.
    if (bundle.DataFile().Kind() != dkRemote) readable = bundle.DataFile().CheckFileList() && readable;
  });
  return readable;
}

bool TInstaller::CheckIncompatibleProducts(std::string& message) const {
  bool ok = true;
  if (current_->Count() == 1 && mainBundle_ && !mainBundle_->selectedLibrary.empty()) {
    TLibrary* selected = mainBundle_->libraries.FindProduct(mainBundle_->selectedLibrary);
    if (selected && !selected->IsAvailable()) {
      ok = false;
      const TProductInfo* info = selected->ProductInfo();
      message = info ? info->MissingPrerequisiteWarning(machine_) : std::string();
      if (message.empty()) message = "Platform not supported";
    }
  }
  if (!mainBundle_ || mainBundle_->productInfo.incompatibleProducts.empty()) return ok;
  std::vector<std::string> tags = SplitDelimited(mainBundle_->productInfo.incompatibleProducts, ';');
  TRegistry registry(machine_, rv32);
  if (!registry.OpenKeyReadOnly(kMakerKey)) return ok;
  std::vector<std::string> makers = registry.GetKeyNames();
  registry.CloseKey();
  const std::string& ownName = mainBundle_->Attributes().PublishedName();
  for (const std::string& maker : makers) {
    if (maker == ownName) continue;
    std::string key = std::string(kMakerKey) + maker + "\\" + mainBundle_->Attributes().displayVersion;
    if (!registry.OpenKeyReadOnly(key)) continue;
    std::string value;
    registry.TryReadString("IncompatibleProducts", value);
    registry.CloseKey();
    if (value.empty()) continue;
    for (const std::string& tag : tags)
      if ((";" + value + ";").find(";" + tag + ";") != std::string::npos) {
        message = Format(
            "Setup has detected an incompatible product version: %s.\n\rPlease uninstall it and then run "
            "this setup again.",
            maker.c_str());
        return false;
      }
  }
  return ok;
}

bool TInstaller::AnyBundleInstalled() const {
  for (size_t i = 0; i < current_->Count(); ++i)
    if (current_->Item(i).installed) return true;
  return false;
}

bool TInstaller::AnyBundleHasInstalledCopy() const {
  for (size_t i = 0; i < current_->Count(); ++i)
    if (installedBundles_.FindByName(current_->Item(i).Name())) return true;
  return false;
}

bool TInstaller::AnyCoreFilesNewlyInstalled() const {
  // Any product of any bundle, not only the roots: adding a product to an
  // installed suite puts files under its agreement too.
  for (size_t i = 0; i < current_->Count(); ++i)
    if (current_->Item(i).IsInstalling()) return true;
  return false;
}

void TInstaller::SelectByNames(const std::vector<std::string>& names) {
  current_->ForEach([&](TBundle& bundle) { bundle.SelectByNames(names); });
}

// A preselected product is looked for in all bundles by name. Without one, each bundle applies its
// own default.
void TInstaller::ApplyDefaultSelection() {
  if (mainBundle_ && !mainBundle_->selectedLibrary.empty()) {
    std::vector<std::string> names{mainBundle_->selectedLibrary};
    current_->ForEach([&](TBundle& bundle) { bundle.SelectByNames(names); });
    return;
  }
  current_->ForEach([](TBundle& bundle) { bundle.ApplyDefaultSelection(); });
}

// An installed bundle keeps its folder, since its files are already there.
void TInstaller::SetInstallationFolder(const std::string& folder) {
  current_->ForEach([&](TBundle& bundle) {
    if (!bundle.installed) bundle.SetInstallationFolder(folder);
  });
}

// Gathers display names from two sources: the development environments found on the machine, and
// the processes using a bundle's installation or demo folder. Each name appears once, however many
// processes share it.
std::vector<std::string> TInstaller::RunningApplications() {
  std::vector<std::string> names;
  auto add = [&](const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  };
  for (const std::string& exe : toolPaths_->installedVS) {
    int count = CountRunningInstances(machine_, exe);
    if (count <= 0) continue;
    std::string name = FileDescription(machine_, exe);
    if (name.empty()) name = "Microsoft Visual Studio";
    // Three instances add " (3 instances)" to the name; a single one is listed without a count.
    if (count > 1) name += Format(" (%d instances)", count);
    add(name);
  }
  std::vector<std::string> paths;
  current_->ForEach([&](TBundle& bundle) {
    TLibrary* root = bundle.Root();
    // A bundle neither installed nor selected will not have its files touched, so programs in its
    // folders do not matter.
    if (!root || !(root->CoreFilesSelected() || root->CoreFilesInstalled())) return;
    ProcessesUsingFolder(machine_, bundle.Paths().InstallDir(), paths);
    ProcessesUsingFolder(machine_, bundle.Paths().DemosDir(), paths);
  });
  for (const std::string& path : paths) {
    std::string name = FileDescription(machine_, path);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(name.begin());
    // A description that is empty after the spaces are trimmed gives way to the file name, so no
    // blank line reaches the list.
    add(name.empty() ? ExtractFileName(path) : name);
  }
  return names;
}

// Takes out the bundles this run has nothing to do for. The loop goes backwards so that an
// extraction does not shift the bundles still to be looked at.
void TInstaller::DropIdleBundles() {
  for (size_t i = current_->Count(); i-- > 0;) {
    TBundle& bundle = current_->Item(i);
    TLibrary* root = bundle.Root();
    // An installed bundle is idle when each product is selected exactly as it is installed.
    // Deselecting one installed product is enough to keep the bundle in the run.
    bool unchanged = bundle.installed;
    for (size_t j = 0; unchanged && j < bundle.libraries.Count(); ++j) {
      TLibrary& library = bundle.libraries.Item(j);
      if (library.IsProduct() && library.CoreFilesSelected() != library.CoreFilesInstalled()) unchanged = false;
    }
    // The other idle case: the root is neither installed nor wanted, or there is no root at all.
    bool untouched = !root || (!root->CoreFilesSelected() && !root->CoreFilesInstalled());
    if (!unchanged && !untouched) continue;
    // The replaced bundle of the same name goes too, so it does not stay behind without its
    // partner.
    if (TBundle* namesake = setAsideBundles_.FindByName(bundle.Name())) setAsideBundles_.Extract(*namesake);
    current_->Extract(i);
  }
  // May become null when every bundle was idle; FullPackage and CheckIncompatibleProducts test for
  // that.
  mainBundle_ = current_->First();
  installedBundles_.Clear();
}

// Cancels before asking the callback, so running work is told to stop whatever the callback
// answers. Without a callback the answer is true.
bool TInstaller::Terminate() {
  Trace().TraceWrite(tkHeader, "Terminate");
  cancel_.Cancel();
  return OnTerminate ? OnTerminate() : true;
}

// The name is not used here; the weight moves the position, and the callback gets the maximum
// along with the new position.
void TInstaller::AddProgress(const std::string&, int weight) {
  progressPosition_ += weight;
  if (OnProgress) OnProgress(progressMaximum_, progressPosition_);
}

void TInstaller::AddDownloadBlock() {
  // The value of this very increment is kept and reported, rather than reading the counter a
  // second time.
  const int32_t done = ++downloadDone_;
  if (OnDownloadProgress) OnDownloadProgress(downloadTotal_, done);
}

void TInstaller::Status(TStatusKind kind, const std::string& text) {
  if (OnStatus) OnStatus(kind, text);
}

}  // namespace velmora
