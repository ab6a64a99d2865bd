// TTransferToCore: the wizard's queries and the choices it commits.
#include "ui_bridge/transfer_to_core.h"

#include <algorithm>
#include <cstdio>

#include "base/text.h"
#include "base/trace_log.h"
#include "engine/installer.h"
#include "engine/session_facade.h"
#include "platform/machine/files.h"
#include "platform/machine/host.h"
#include "platform/machine/paths.h"
#include "platform/machine/registry.h"
#include "platform/process_runner.h"
#include "platform/shell.h"
#include "platform/utf16.h"
#include "ui_bridge/abi_values.h"

namespace velmora {
namespace {

constexpr char kCombinedCaption[] = "Velmora .NET Installer";
constexpr char kHelpKey[] = "\\SOFTWARE\\Velmora\\Help\\";
constexpr char kVS2010SetupKey[] = "\\SOFTWARE\\Microsoft\\VisualStudio\\10.0\\Setup\\VS";
constexpr char kVS2010ToolboxKey[] =
    "\\SOFTWARE\\Microsoft\\VisualStudio\\10.0\\Packages\\{2c298b35-07da-45f1-96a3-be55d91c8d7a}\\Toolbox";
constexpr char kRudoVEMessage[] = "VS 2010 and higher is required to install ZENTRO HTML JS Framework";
constexpr char kVS2010Message[] =
    "VS 2010 is required to install Silverlight and WPF Components. To install them for VS 2008, use Quillon v2009 "
    "vol 3, which can co-exist with v2010 vol 1.";
// The free disk space below which FewMemory answers true: 6 GiB, or 6442450944 bytes.
constexpr uint64_t kFewMemoryBytes = 6ull << 30;
// Stands in when the free space cannot be found out. At 7 GiB it lies above the limit, so an
// unknown value raises no warning.
constexpr uint64_t kUnknownFreeBytes = 7ull << 30;

// Name and version must both match; any other version of ZENTRO keeps its own name in
// BundleDisplayName.
bool IsZentro131(const TBundleView& bundle) { return bundle.name == "ZENTRO" && bundle.versionNumber == 131; }

// Trailing backslashes go first, so that "C:\Velmora\Help\" and "C:\Velmora\Help" give the same
// parent. The loop stops at three characters to leave a drive root such as "C:\" whole.
std::string ParentFolder(std::string folder) {
  while (folder.size() > 3 && folder.back() == '\\') folder.pop_back();
  return ExtractFileFolder(folder);
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& item) { return SameName(item, name); });
}

// An index of -1 means the product has none; 100000 puts it behind products with ordinary indexes.
int32_t SortIndex(const TProductView& product) { return product.sortIndex == -1 ? 100000 : product.sortIndex; }

// For out-parameters that hold nothing yet: what *out pointed to is overwritten, not freed. Lack
// of memory leaves as the exception of ToBstr, before *out is assigned, so a return is S_OK.
ui::HRESULT PutString(ui::BSTR* out, const std::string& text) {
  *out = ui::ToBstr(text);
  return ui::S_OK;
}

void PutBool(ui::VARIANT_BOOL* out, bool value) { *out = ui::ToVariantBool(value); }

}  // namespace

// The line of progress text for a step, or none when the step should not change the text. Kinds 1
// to 3 are tested before termination, so they stay silent even then: kind 2 gives none, while kind
// 9 gives "Terminating" once the session is stopping. Kinds without a case of their own, such as 4
// or 7, show the argument as it is.
std::optional<std::string> StepNote(int kind, const std::string& argument, bool terminated) {
  if (kind >= 1 && kind <= 3) return std::nullopt;
  if (terminated) return "Terminating";
  switch (kind) {
    case 0:
      return "Setup is gathering information";
    case 5:
      return "Updating the Programs menu";
    case 6:
      return "Updating the Global Assembly Cache for " + argument;
    case 8:
      return "Deleting Setup";
    case 9:
      return "Creating " + argument;
    case 10:
      return "Deleting " + argument;
    case 11:
      return "Updating types registration for " + argument;
    case 12:
      return "Updating Visual Studio Templates";
    default:
      return argument;
  }
}

// Formats with two decimals and then swaps the point for the locale's separator: 6442450944 bytes
// give "6.00", or "6,00" where the separator is a comma. Encoding and modifier are cut from the
// locale name first, so "de_DE.UTF-8" is looked up as "de_DE"; an empty name counts as en_US.
std::string GigabytesText(uint64_t bytes, const std::string& localeName) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(bytes) / 1024.0 / 1024.0 / 1024.0);
  // The locale's decimal separator; ICU knows it without the system's locale data.
  std::string locale = localeName.substr(0, localeName.find_first_of(".@"));
  std::string separator = Utf16ToUtf8(LocaleDecimalSeparator(locale.empty() ? "en_US" : locale));
  if (separator.empty()) separator = ".";
  std::string result(text);
  // No point is found when the C library's own locale already wrote another separator; the text
  // then stays as it is.
  if (size_t point = result.find('.'); point != std::string::npos) result.replace(point, 1, separator);
  return result;
}

TTransferToCore::TTransferToCore(TSessionFacade& session, ui::ITransferToUI& ui, TBridgeServices services)
    : session_(session), ui_(ui), services_(std::move(services)) {
  // On a machine with an installed bundle the demo and source choices start from what is there, so
  // the wizard opens with the present state. EulaNames overwrites both later.
  if (session_.AnyBundleInstalled()) {
    demosSelected_ = session_.AnyDemosInstalled();
    sourcesSelected_ = session_.AnySourcesInstalled();
  }
  // The operation in force until SetInstallType picks another. Only a lone bundle with an older
  // version installed starts as an update; a combined package starts as an install even then.
  operation_ = BundleCount() == 1 && session_.OlderVersionInstalled() ? opUpdate : opInstall;
}

// The message goes to the trace behind the method's name, as in "ITransferToCore.GetEula:
// message". The prefix is the same for methods of the other interfaces of this object.
void TTransferToCore::ReportCallError(const char* method, const std::string& message) const {
  session_.Trace().TraceWrite(tkError, Format("ITransferToCore.%s: %s", method, message.c_str()));
}

// One object answers for several interfaces, each with its own method table, so every pointer must
// be cast to the exact interface before it becomes a void*. IUnknown is reachable through each of
// them; handing it out through ITransferToCore each time keeps the object's identity pointer the
// same, which is how COM callers compare objects.
ui::HRESULT TTransferToCore::QueryInterface(const ui::GUID& iid, void** object) {
  if (!object) return ui::E_POINTER;
  if (iid == ui::IID_IUnknown || iid == ui::IID_ITransferToCore) {
    *object = static_cast<ui::ITransferToCore*>(this);
    return ui::S_OK;
  }
  if (iid == ui::IID_IMachineAccess) {
    *object = static_cast<ui::IMachineAccess*>(this);
    return ui::S_OK;
  }
  if (iid == ui::IID_IPublisherInfo) {
    *object = static_cast<ui::IPublisherInfo*>(this);
    return ui::S_OK;
  }
  if (iid == ui::IID_IOperationControl) {
    *object = static_cast<ui::IOperationControl*>(this);
    return ui::S_OK;
  }
  *object = nullptr;
  return ui::E_NOINTERFACE;
}

// ---- session answers --------------------------------------------------------

std::optional<TBundleView> TTransferToCore::MainBundle() const {
  // The main bundle is the first of the session's list. The list is fetched anew on each call, so
  // the answer follows later changes of the selection. With no bundle the result is none, and
  // callers turn that into an empty text, 0 or false.
  std::vector<TBundleView> bundles = session_.Bundles();
  if (bundles.empty()) return std::nullopt;
  return std::move(bundles.front());
}

size_t TTransferToCore::BundleCount() const { return session_.Bundles().size(); }

std::string TTransferToCore::BundleDisplayName(const TBundleView& bundle) const {
  return IsZentro131(bundle) ? "Zentrova" : bundle.name;
}

// The combined caption replaces the bundle's name when the main version is above 130, unless the
// package holds a single bundle with a library already selected. So a lone 131 bundle without a
// selected library gets the combined caption, with one it shows its own name, and a 130 bundle
// shows its own name in either case.
std::string TTransferToCore::Caption() const {
  const std::optional<TBundleView> main = MainBundle();
  if (!main) return {};
  const bool preselected = BundleCount() == 1 && !main->selectedLibrary.empty();
  if (!preselected && main->versionNumber > 130) return kCombinedCaption;
  return BundleDisplayName(*main);
}

// Starts from the main bundle's default folder and corrects it in two steps whose order matters:
// an existing Quillon help path may replace the folder, and a combined package then moves one
// level up, because its bundles lie side by side below the result.
std::string TTransferToCore::Destination() const {
  const std::optional<TBundleView> main = MainBundle();
  if (!main) return {};
  std::string folder = main->defaultFolder;
  if (main->name == "Quillon") {
    TRegistry registry(session_.Machine(), rv32);
    std::string help;
    // A missing key or value leaves `help` empty, and the default folder stays in force.
    if (registry.OpenKeyReadOnly(kHelpKey + main->registryKeyName)) registry.TryReadString("Path", help);
    if (!help.empty()) folder = ParentFolder(help);
  }
  if (BundleCount() > 1) folder = ParentFolder(folder);
  return folder;
}

// Old and current are told apart only for a single bundle. With two or more, one installed bundle
// is enough for InstalledCurrent, and InstalledOld is not reported.
ui::InstallState TTransferToCore::InstallState() const {
  const size_t count = BundleCount();
  const bool installed = session_.AnyBundleInstalled();
  if (installed && count < 2)
    return session_.OlderVersionInstalled() ? ui::InstallState::InstalledOld : ui::InstallState::InstalledCurrent;
  if (count == 1 || !installed) return ui::InstallState::NotInstalled;
  return ui::InstallState::InstalledCurrent;
}

// More than a query: it commits the wizard's choice to the session and remembers the demo and
// source flags, which GetGetDemosSourcesSelected reports afterwards. Calling it again replaces the
// earlier choice.
std::vector<std::string> TTransferToCore::EulaNames(const std::vector<std::string>& products, bool demos,
                                                    bool sources) {
  std::vector<std::string> names;
  if (products.empty()) {
    session_.SelectMainRoot();
    for (const TBundleView& bundle : session_.Bundles()) names.push_back(BundleDisplayName(bundle));
    // Without a product list everything is chosen, so the caller's `demos` and `sources` are not
    // looked at.
    demosSelected_ = sourcesSelected_ = true;
    return names;
  }
  // The selection must be made before the bundles are read, because the loop below relies on the
  // coreFilesSelected flags that belong to it. Bundles without selected core files need no
  // agreement and are left out.
  session_.SelectProducts(products);
  for (const TBundleView& bundle : session_.Bundles())
    if (bundle.root.coreFilesSelected) names.push_back(BundleDisplayName(bundle));
  demosSelected_ = demos;
  sourcesSelected_ = sources;
  return names;
}

std::string TTransferToCore::EulaText(const std::string& name) const {
  std::string bundle = name;
  const std::optional<TBundleView> main = MainBundle();
  // Undoes BundleDisplayName: the wizard hands back the name it was shown, while the session knows
  // the bundle as ZENTRO. The version test leaves a bundle that is really named Zentrova alone.
  if (name == "Zentrova" && main && main->versionNumber == 131) bundle = "ZENTRO";
  // A modify that installs no product (it removes some, or adds demos or
  // sources) shows the agreement of the selected products.
  std::string text = session_.EulaText(bundle, true);
  return text.empty() ? session_.EulaText(bundle, false) : text;
}

// Ordered by sort index and then by public name, compared in folded form; products equal in both
// keep the session's order. Indexes 5, -1 and 5 give the two fives by name and the product without
// an index last. The result holds the internal names, which the other product queries take as
// their key.
std::vector<std::string> TTransferToCore::ProductNames() const {
  std::vector<TProductView> products = session_.OfferedProducts();
  std::stable_sort(products.begin(), products.end(), [](const TProductView& a, const TProductView& b) {
    if (SortIndex(a) != SortIndex(b)) return SortIndex(a) < SortIndex(b);
    return FoldName(a.publicName) < FoldName(b.publicName);
  });
  std::vector<std::string> names;
  for (const TProductView& product : products) names.push_back(product.name);
  return names;
}

// A product's own warning wins, even when the product is available. Without one, an available
// product gives an empty text, and an unavailable one gets a fixed Visual Studio message, RudoVE
// having its own.
std::string TTransferToCore::DisabledItemMessage(const std::string& name) const {
  const TProductView product = session_.Product(name);
  if (!product.warningText.empty()) return product.warningText;
  if (product.available) return {};
  return name == "RudoVE" ? kRudoVEMessage : kVS2010Message;
}

// Megabytes still to download. Installed bundles and those carried in the package add nothing, and
// a bundle counts once with its full size as soon as one of its products is chosen. Each size is
// rounded down before it is added: two bundles of 1572864 bytes (1.5 MB) give 1 + 1 = "2", not
// "3". No chosen product gives "0".
std::string TTransferToCore::InstallationSizeMb(const std::vector<std::string>& products) const {
  uint64_t megabytes = 0;
  for (const TBundleView& bundle : session_.Bundles()) {
    if (bundle.installed || !bundle.remote) continue;
    const bool chosen = std::any_of(products.begin(), products.end(),
                                    [&](const std::string& product) { return Contains(bundle.products, product); });
    if (chosen) megabytes += bundle.remoteSize / 1048576;
  }
  return std::to_string(megabytes);
}

std::string TTransferToCore::GetStartedLink() const {
  const std::vector<TBundleView> bundles = session_.Bundles();
  // The product pages apply only to a package with exactly one bundle; a combined one gets the
  // general page.
  if (bundles.size() != 1) return kGetStartedLink;
  if (bundles[0].name == "Korvane") return kKorvaneGetStartedLink;
  if (bundles[0].name == "Zentrova") return kZentrovaGetStartedLink;
  if (bundles[0].name == "Trailmark") return kTrailmarkGetStartedLink;
  return kGetStartedLink;
}

// A plain item needs only its own core files. A suite also needs those of each child that is
// available here; an unavailable child is passed over, since it could not be installed and would
// otherwise keep the suite from ever counting as installed.
bool TTransferToCore::ItemInstalled(const std::string& name) const {
  const TProductView item = session_.Product(name);
  if (!item.coreFilesInstalled) return false;
  if (!item.suite) return true;
  for (const std::string& childName : item.children) {
    const TProductView child = session_.Product(childName);
    if (child.available && !child.coreFilesInstalled) return false;
  }
  return true;
}

// True when three things hold together: some product brings toolbox items, the Visual Studio 2010
// program named in the registry exists on disk, and its toolbox has no "Default Items" value. If
// either of the first two fails there is no toolbox to worry about, and the answer is false.
bool TTransferToCore::ToolboxProblems() const {
  bool toolboxItems = false;
  for (const TBundleView& bundle : session_.Bundles())
    for (const std::string& name : bundle.products) toolboxItems = toolboxItems || session_.Product(name).toolboxItems;
  if (!toolboxItems) return false;
  TMachine& machine = session_.Machine();
  TRegistry registry(machine, rv32);
  std::string environment;
  if (!registry.OpenKeyReadOnly(kVS2010SetupKey) || !registry.TryReadString("EnvironmentPath", environment))
    return false;
  if (environment.empty() || !FileExists(machine, environment)) return false;
  // The same registry object moves on to the toolbox key. A missing key counts as a problem just
  // as a missing value does.
  return !registry.OpenKeyReadOnly(kVS2010ToolboxKey) || !registry.ValueExists("Default Items");
}

// Despite the name this is about free disk space, not RAM. The installation folder usually does
// not exist yet, so the space is asked for at its nearest existing parent: for "D:\A\B" on a drive
// without those folders, at the drive's root. `gBytes` is filled whatever the answer is.
bool TTransferToCore::FewMemory(std::string& gBytes) const {
  const std::optional<TBundleView> main = MainBundle();
  TMachine& machine = session_.Machine();
  std::string folder = main ? main->installFolder : std::string();
  while (!folder.empty() && !FolderExists(machine, folder)) {
    const std::string parent = ParentFolder(folder);
    // A parent that is no shorter means the top was reached without finding a folder. Emptying the
    // path ends the loop, which would otherwise go on for ever at the root of a missing drive.
    folder = parent.size() < folder.size() ? parent : std::string();
  }
  uint64_t free = kUnknownFreeBytes;
  // Set again here so that the result does not depend on what a failed call left in `free`.
  if (folder.empty() || !FreeBytesAvailable(machine, folder, free)) free = kUnknownFreeBytes;
  gBytes = GigabytesText(free, UserLocaleName());
  // Exactly 6 GiB free is still enough.
  return free < kFewMemoryBytes;
}

// Appends to both lists in step, so names[i] belongs to paths[i]. A bundle adds at most one entry,
// and none when its bin folder is not on the machine.
void TTransferToCore::Demos(std::vector<std::string>& names, std::vector<std::string>& paths) const {
  TMachine& machine = session_.Machine();
  for (const TBundleView& bundle : session_.Bundles()) {
    if (!FolderExists(machine, bundle.binFolder)) continue;
    for (const std::string& target : bundle.root.menuTargets) {
      if (target.find("\\Demos\\") == std::string::npos || ExtractFileExt(target) != ".exe") continue;
      names.push_back(BundleDisplayName(bundle));
      // Only the file name of the menu target is used; the program is taken from the bundle's bin
      // folder, wherever the target itself points.
      paths.push_back(JoinPath(bundle.binFolder, ExtractFileName(target)));
      // The first demo program stands for the whole bundle.
      break;
    }
  }
}

// ---- ITransferToCore: queries -------------------------------------------------

ui::HRESULT TTransferToCore::GetInstallationCaption(ui::BSTR* result) {
  // The order used by the text queries below: refuse a null pointer, clear the result, then do the
  // work. If the work throws, the caller finds null and not a stray pointer it would try to free.
  if (!result) return ui::E_POINTER;
  *result = nullptr;
  return Guarded("GetInstallationCaption", [&] { return PutString(result, Caption()); });
}

ui::HRESULT TTransferToCore::GetInstallationAnnotation(ui::BSTR* result) {
  if (!result) return ui::E_POINTER;
  *result = nullptr;
  return Guarded("GetInstallationAnnotation", [&] {
    const std::optional<TBundleView> main = MainBundle();
    return PutString(result, main ? main->comments : std::string());
  });
}

ui::HRESULT TTransferToCore::GetVersion(ui::BSTR* result) {
  if (!result) return ui::E_POINTER;
  *result = nullptr;
  return Guarded("GetVersion", [&] {
    const std::optional<TBundleView> main = MainBundle();
    return PutString(result, main ? main->fullVersion : std::string());
  });
}

ui::HRESULT TTransferToCore::GetWhatsNewLink(ui::BSTR* result) {
  if (!result) return ui::E_POINTER;
  *result = nullptr;
  return Guarded("GetWhatsNewLink", [&] { return PutString(result, kWhatsNewLink); });
}

ui::HRESULT TTransferToCore::GetLocale(int32_t* result) {
  if (!result) return ui::E_POINTER;
  return Guarded("GetLocale", [&] {
    const std::optional<TBundleView> main = MainBundle();
    *result = main ? main->language : 0;
    return ui::S_OK;
  });
}

ui::HRESULT TTransferToCore::GetLocaleResources(int32_t locale, ui::SAFEARRAY** result) {
  if (!result) return ui::E_POINTER;
  *result = nullptr;
  return Guarded("GetLocaleResources", [&] {
    // The locale serves directly as the resource id, so it must be positive: -1 would turn into
    // 4294967295 in the cast. A package without bundles reports locale 0 from GetLocale and ends
    // here too. No resource is a valid answer, given as S_OK with a null array.
    if (locale <= 0 || !services_.resource) return ui::S_OK;
    const std::string bytes = services_.resource(static_cast<uint32_t>(locale));
    if (!bytes.empty()) *result = ui::ToByteArray(bytes);
    return ui::S_OK;
  });
}

ui::HRESULT TTransferToCore::IsRemoveInstallator(ui::VARIANT_BOOL* result) {
  if (!result) return ui::E_POINTER;
  return Guarded("IsRemoveInstallator", [&] {
    // A single bundle answers false even when the uninstall was requested.
    PutBool(result, BundleCount() > 1 && session_.UninstallRequested());
    return ui::S_OK;
  });
}

ui::HRESULT TTransferToCore::GetDestination(ui::BSTR* result) {
  if (!result) return ui::E_POINTER;
  *result = nullptr;
  return Guarded("GetDestination", [&] { return PutString(result, Destination()); });
}

ui::HRESULT TTransferToCore::GetInstallState(ui::InstallState* result) {
  if (!result) return ui::E_POINTER;
  return Guarded("GetInstallState", [&] {
    *result = InstallState();
    return ui::S_OK;
  });
}

ui::HRESULT TTransferToCore::GetEula(ui::BSTR eulaName, ui::BSTR* result) {
  if (!result) return ui::E_POINTER;
  *result = nullptr;
  return Guarded("GetEula", [&] { return PutString(result, EulaText(ui::FromBstr(eulaName))); });
}

ui::HRESULT TTransferToCore::GetInstallAvailability(ui::SAFEARRAY** resultInfo, ui::InstallAvailability* result) {
  if (!resultInfo || !result) return ui::E_POINTER;
  return Guarded("GetInstallAvailability", [&] {
    const std::vector<std::string> programs = session_.RunningApplications();
    // resultInfo is a ref array that may already hold something. The new array is made before the
    // old one is destroyed, so that running out of memory leaves the caller's array untouched.
    ui::SAFEARRAY* names = ui::ToStringArray(programs);
    ui::SafeArrayDestroy(*resultInfo);
    *resultInfo = names;
    *result = programs.empty() ? ui::InstallAvailability::Available : ui::InstallAvailability::PreventProcesses;
    return ui::S_OK;
  });
}

ui::HRESULT TTransferToCore::IsDownloadFromWeb(ui::VARIANT_BOOL* result) {
  if (!result) return ui::E_POINTER;
  return Guarded("IsDownloadFromWeb", [&] {
    // Any bundle's data file, not only the main one's: a combined package
    // may carry one bundle and download another.
    const std::vector<TBundleView> bundles = session_.Bundles();
    PutBool(result, std::any_of(bundles.begin(), bundles.end(), [](const TBundleView& b) { return b.remote; }));
    return ui::S_OK;
  });
}

ui::HRESULT TTransferToCore::IsCombinedInstallation(ui::VARIANT_BOOL* result) {
  if (!result) return ui::E_POINTER;
  return Guarded("IsCombinedInstallation", [&] {
    PutBool(result, BundleCount() > 1);
    return ui::S_OK;
  });
}

ui::HRESULT TTransferToCore::GetOfflineInstallerLink(ui::BSTR* result) {
  if (!result) return ui::E_POINTER;
  *result = nullptr;
  return Guarded("GetOfflineInstallerLink", [&] {
    return PutString(result, session_.EditionMark() ? kEditionOfflineInstallerLink : kOfflineInstallerLink);
  });
}

ui::HRESULT TTransferToCore::GetDemos(ui::SAFEARRAY** names, ui::SAFEARRAY** paths) {
  if (!names || !paths) return ui::E_POINTER;
  return Guarded("GetDemos", [&] {
    std::vector<std::string> demoNames, demoPaths;
    Demos(demoNames, demoPaths);
    // The owners keep both new arrays until both exist. If the second cannot be made, the first is
    // freed and the caller's arrays are unchanged; from here on nothing throws, so the two are
    // replaced together or not at all.
    ui::TSafeArray newNames(demoNames), newPaths(demoPaths);
    ui::SafeArrayDestroy(*names);
    ui::SafeArrayDestroy(*paths);
    *names = newNames.release();
    *paths = newPaths.release();
    return ui::S_OK;
  });
}

ui::HRESULT TTransferToCore::GetProcessErrors(ui::BSTR* result) {
  if (!result) return ui::E_POINTER;
  *result = nullptr;
  return Guarded("GetProcessErrors", [&] {
    ITraceLog& trace = session_.Trace();
    return PutString(result, trace.HasErrors() ? trace.GetErrorsText() : std::string());
  });
}

ui::HRESULT TTransferToCore::IsIDEToolsInstallation(ui::VARIANT_BOOL* result) {
  if (!result) return ui::E_POINTER;
  return Guarded("IsIDEToolsInstallation", [&] {
    const std::vector<TBundleView> bundles = session_.Bundles();
    PutBool(result, bundles.size() == 1 && bundles[0].name == "Korvane");
    return ui::S_OK;
  });
}

ui::HRESULT TTransferToCore::HasToolboxProblems(ui::VARIANT_BOOL* result) {
  if (!result) return ui::E_POINTER;
  return Guarded("HasToolboxProblems", [&] {
    PutBool(result, ToolboxProblems());
    return ui::S_OK;
  });
}

ui::HRESULT TTransferToCore::IsFewMemory(ui::BSTR* gBytes, ui::VARIANT_BOOL* result) {
  if (!gBytes || !result) return ui::E_POINTER;
  return Guarded("IsFewMemory", [&] {
    std::string text;
    const bool few = FewMemory(text);
    // Here too the new string comes before the old one is freed, because gBytes is a ref string
    // the caller still owns if the allocation throws.
    ui::BSTR value = ui::ToBstr(text);
    ui::SysFreeString(*gBytes);
    *gBytes = value;
    PutBool(result, few);
    return ui::S_OK;
  });
}

ui::HRESULT TTransferToCore::GetProductNames(ui::SAFEARRAY** result) {
  if (!result) return ui::E_POINTER;
  *result = nullptr;
  return Guarded("GetProductNames", [&] {
    *result = ui::ToStringArray(ProductNames());
    return ui::S_OK;
  });
}

ui::HRESULT TTransferToCore::GetProduct(ui::BSTR productName, ui::VARIANT_BOOL* isDisabled) {
  if (!isDisabled) return ui::E_POINTER;
  return Guarded("GetProduct", [&] {
    // The sense is turned round: the session knows whether a product is available, the wizard asks
    // whether it is disabled.
    PutBool(isDisabled, !session_.Product(ui::FromBstr(productName)).available);
    return ui::S_OK;
  });
}

ui::HRESULT TTransferToCore::GetDisabledItemMessage(ui::BSTR name, ui::BSTR* result) {
  if (!result) return ui::E_POINTER;
  *result = nullptr;
  return Guarded("GetDisabledItemMessage", [&] { return PutString(result, DisabledItemMessage(ui::FromBstr(name))); });
}

ui::HRESULT TTransferToCore::GetInstallationSizeMb(ui::SAFEARRAY* products, ui::BSTR* result) {
  if (!result) return ui::E_POINTER;
  *result = nullptr;
  return Guarded("GetInstallationSizeMb",
                 [&] { return PutString(result, InstallationSizeMb(ui::FromStringArray(products))); });
}

ui::HRESULT TTransferToCore::GetProductDescription(ui::BSTR productName, ui::BSTR* result) {
  if (!result) return ui::E_POINTER;
  *result = nullptr;
  return Guarded("GetProductDescription",
                 [&] { return PutString(result, session_.Product(ui::FromBstr(productName)).comments); });
}

ui::HRESULT TTransferToCore::GetGetStartedLink(ui::BSTR* result) {
  if (!result) return ui::E_POINTER;
  *result = nullptr;
  return Guarded("GetGetStartedLink", [&] { return PutString(result, GetStartedLink()); });
}

// The parts a product consists of have no source in the descriptor yet, so
// the list is empty and the wizard shows no "includes" heading.
ui::HRESULT TTransferToCore::GetProductIncludes(ui::BSTR, ui::SAFEARRAY** result) {
  if (!result) return ui::E_POINTER;
  *result = nullptr;
  return Guarded("GetProductIncludes", [&] {
    *result = ui::ToStringArray({});
    return ui::S_OK;
  });
}

ui::HRESULT TTransferToCore::IsInstalled(ui::BSTR itemName, ui::VARIANT_BOOL* result) {
  if (!result) return ui::E_POINTER;
  return Guarded("IsInstalled", [&] {
    PutBool(result, ItemInstalled(ui::FromBstr(itemName)));
    return ui::S_OK;
  });
}

ui::HRESULT TTransferToCore::GetGetDemosSourcesSelected(ui::VARIANT_BOOL* demos, ui::VARIANT_BOOL* sources) {
  if (!demos || !sources) return ui::E_POINTER;
  // Plain member reads that cannot throw, so no guard is needed. The values come from the
  // constructor until EulaNames stores the wizard's choice.
  PutBool(demos, demosSelected_);
  PutBool(sources, sourcesSelected_);
  return ui::S_OK;
}

ui::HRESULT TTransferToCore::Trailmark(ui::VARIANT_BOOL* result) {
  if (!result) return ui::E_POINTER;
  return Guarded("Trailmark", [&] {
    const std::optional<TBundleView> main = MainBundle();
    PutBool(result, main && main->name == "Trailmark");
    return ui::S_OK;
  });
}

// ---- ITransferToCore: choices -------------------------------------------------

ui::HRESULT TTransferToCore::SetInstallType(ui::InstallType type) {
  switch (type) {
    case ui::InstallType::Modify:
      // Modify is carried out as an install over the changed selection. Unlike Install below, it
      // also replaces an update the constructor had chosen.
      operation_ = opInstall;
      return ui::S_OK;
    case ui::InstallType::Repair:
      operation_ = opRepair;
      return ui::S_OK;
    case ui::InstallType::Update:
      operation_ = opUpdate;
      return ui::S_OK;
    case ui::InstallType::Remove:
      operation_ = opUninstall;
      return ui::S_OK;
    // Keeps the operation already set, so a lone bundle with an older version installed is still
    // updated when the wizard merely says Install.
    case ui::InstallType::Install:
      return ui::S_OK;
  }
  // The value comes from another module as a plain 32-bit number and may match no enumerator. It
  // is refused, and the operation set before stays.
  return ui::E_INVALIDARG;
}

ui::HRESULT TTransferToCore::SetDestination(ui::BSTR destination) {
  return Guarded("SetDestination",
                 [&] { return session_.SetDestination(ui::FromBstr(destination)) ? ui::S_OK : ui::E_INVALIDARG; });
}

ui::HRESULT TTransferToCore::GetEulasNames(ui::SAFEARRAY* products, ui::VARIANT_BOOL demos, ui::VARIANT_BOOL sources,
                                           ui::SAFEARRAY** result) {
  if (!result) return ui::E_POINTER;
  *result = nullptr;
  // A null product array is read as an empty list, which EulaNames takes as the choice of
  // everything.
  return Guarded("GetEulasNames", [&] {
    *result = ui::ToStringArray(
        EulaNames(ui::FromStringArray(products), ui::FromVariantBool(demos), ui::FromVariantBool(sources)));
    return ui::S_OK;
  });
}

ui::HRESULT TTransferToCore::SaveLog(ui::BSTR path) {
  return Guarded("SaveLog", [&] { return session_.Trace().TraceSaveTo(ui::FromBstr(path)) ? ui::S_OK : ui::E_FAIL; });
}

ui::HRESULT TTransferToCore::LogError(ui::BSTR p) {
  return Guarded("LogError", [&] {
    // The prefix tells errors of the wizard apart from the engine's own in the trace.
    session_.Trace().TraceError("UI Exception " + ui::FromBstr(p), efRecord);
    return ui::S_OK;
  });
}

ui::HRESULT TTransferToCore::RunTrailmark(ui::VARIANT_BOOL run) {
  // The wizard passes on the user's choice even when it is no, and then there is nothing to do.
  if (!ui::FromVariantBool(run)) return ui::S_OK;
  return Guarded("RunTrailmark", [&] {
    const std::optional<TBundleView> main = MainBundle();
    // The result of the start is not looked at, so S_OK does not tell whether the program is
    // running.
    if (main) ShellOpen(session_.Machine(), JoinPath(JoinPath(main->installFolder, "Tools"), "Trailmark.exe"));
    return ui::S_OK;
  });
}

// ---- IMachineAccess -------------------------------------------------------------

ui::HRESULT TTransferToCore::GetLogicalDrives(ui::SAFEARRAY** roots) {
  if (!roots) return ui::E_POINTER;
  *roots = nullptr;
  return Guarded("GetLogicalDrives", [&] {
    // C: is listed first and without a check, and the loop skips it so that it does not appear
    // twice. The others follow by letter when a host folder stands behind them: with A, C and Z
    // the list is "C:\", "A:\", "Z:\".
    std::vector<std::string> drives{"C:\\"};
    for (char letter = 'A'; letter <= 'Z'; ++letter)
      if (letter != 'C' && !DriveHostFolder(session_.Machine(), letter).empty())
        drives.push_back(std::string{letter, ':', '\\'});
    *roots = ui::ToStringArray(drives);
    return ui::S_OK;
  });
}

ui::HRESULT TTransferToCore::ToHostPath(ui::BSTR machinePath, ui::BSTR* hostPath) {
  if (!hostPath) return ui::E_POINTER;
  *hostPath = nullptr;
  return Guarded("ToHostPath", [&] {
    std::string host, error;
    // The reason in `error` goes no further; the wizard learns only that the path was refused.
    if (!TryToHostPath(session_.Machine(), ui::FromBstr(machinePath), host, error)) return ui::E_INVALIDARG;
    return PutString(hostPath, host);
  });
}

ui::HRESULT TTransferToCore::FromHostPath(ui::BSTR hostPath, ui::BSTR* machinePath) {
  if (!machinePath) return ui::E_POINTER;
  *machinePath = nullptr;
  return Guarded("FromHostPath", [&] {
    const std::string host = ui::FromBstr(hostPath);
    // An empty host path names no place, so it is refused before the conversion is tried.
    if (host.empty()) return ui::E_INVALIDARG;
    return PutString(machinePath, ToWindowsPath(session_.Machine(), host));
  });
}

ui::HRESULT TTransferToCore::StartProgram(ui::BSTR machinePath) {
  return Guarded("StartProgram", [&] {
    const TProcessHandle process = StartApp(session_.Machine(), ui::FromBstr(machinePath), "");
    if (process == kInvalidProcessHandle) return ui::E_FAIL;
    // Nobody waits for the program or reads its exit code, so its handle is given back at once.
    CloseProcessHandle(process);
    return ui::S_OK;
  });
}

ui::HRESULT TTransferToCore::GetDestinationProblem(ui::BSTR machineFolder, ui::BSTR* problem) {
  // A folder that cannot be used is an answer, not a failure: the call succeeds and the reason is
  // in the text. A failure code means that the check itself could not be made.
  if (!problem) return ui::E_POINTER;
  *problem = nullptr;
  return Guarded("GetDestinationProblem",
                 [&] { return PutString(problem, session_.DestinationProblem(ui::FromBstr(machineFolder))); });
}

// ---- IPublisherInfo ---------------------------------------------------------------

ui::HRESULT TTransferToCore::GetVerifiedPublisher(ui::BSTR* name) {
  if (!name) return ui::E_POINTER;
  *name = nullptr;
  // An unknown publisher comes back as an empty string with S_OK, so the result code tells it
  // apart from a call that failed.
  return Guarded("GetVerifiedPublisher", [&] { return PutString(name, session_.VerifiedPublisher()); });
}

}  // namespace velmora
