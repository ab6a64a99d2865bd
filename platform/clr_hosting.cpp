/*
 * Looks up the .NET 4 runtime and installs or removes assemblies through a store object that
 * LoadAssemblyCache creates. Until that call, and again after ReleaseAssemblyCache, installing and
 * uninstalling answer kHrUnexpected. An uninstall first finds the assembly's file and folder, then
 * calls the store, then clears leftover folders and the matching registry notification. If no
 * folder was found, it searches the store roots for remains of an earlier removal. Having obtained
 * the legacy host changes the display names used for removal.
 */
#include "platform/clr_hosting.h"

#include "base/text.h"
#include "base/trace_log.h"
#include "platform/assembly_cache.h"
#include "platform/machine/files.h"
#include "platform/machine/machine.h"
#include "platform/machine/registry.h"
#include "platform/shell.h"

namespace velmora {
namespace {

constexpr size_t kPathBufferCharacters = 260;
// "_" + the 16 digits of the token and the "_" before it: what follows the
// version in a version folder's name besides the culture.
constexpr size_t kTokenPartLength = 18;

// The code is printed as a signed number, so 0x80131700 appears in the trace as -2146232576.
void CallingFailed(TMachine& machine, const char* call, uint32_t code) {
  machine.Trace().TraceWriteF(tkValue, "%s calling failed - %d", call, static_cast<int32_t>(code));
}

// Stripping the backslash lets the next ExtractFileFolder or ExtractFileName work on the folder's
// own name. A drive root such as "C:\" has three characters and keeps its backslash.
std::string WithoutTrailingBackslash(std::string folder) {
  while (folder.size() > 3 && folder.back() == '\\') folder.pop_back();
  return folder;
}

// The version in a version folder's name: without the culture and token
// part, then without everything up to and including the first "_".
std::string VersionOfFolder(const std::string& folderName, const std::string& culture) {
  size_t cut = culture.size() + kTokenPartLength;
  if (folderName.size() < cut) return {};
  std::string rest = folderName.substr(0, folderName.size() - cut);
  size_t underscore = rest.find('_');
  return underscore == std::string::npos ? std::string() : rest.substr(underscore + 1);
}

// The comma belongs to the suffix, so an unknown root adds nothing at all to the value name.
std::string RootSuffix(const std::string& rootName) {
  if (rootName == "GAC_MSIL") return ",msil";
  if (rootName == "GAC_32") return ",x86";
  if (rootName == "GAC_64") return ",x64";
  return {};
}

}  // namespace

TClrHosting::TClrHosting(TMachine& machine) : machine_(machine) {}

TClrHosting::~TClrHosting() = default;

std::optional<TRuntimeInfo> TClrHosting::GetRuntimeInfo() {
  TRegistry registry(machine_, rv32);
  std::string installRoot;
  bool registered = registry.OpenKeyReadOnly("\\SOFTWARE\\Microsoft\\.NETFramework") &&
                    registry.TryReadString("InstallRoot", installRoot) && !installRoot.empty() &&
                    registry.OpenKeyReadOnly("\\SOFTWARE\\Microsoft\\.NETFramework\\Policy\\v4.0") &&
                    registry.ValueExists("30319");
  // Computed even when the lookup failed, but used only if registered is true, which requires a
  // non-empty InstallRoot.
  std::string folder = JoinPath(installRoot, kRuntimeVersion) + "\\";
  if (!registered || !FolderExists(machine_, folder)) {
    CallingFailed(machine_, "ICLRMetaHost.GetRuntime", CLR_E_SHIM_RUNTIME);
    return std::nullopt;
  }
  return TRuntimeInfo{kRuntimeVersion, folder};
}

std::optional<TRuntimeInfo> TClrHosting::GetCorRuntimeHost() {
  std::optional<TRuntimeInfo> runtime = GetRuntimeInfo();
  if (runtime) legacyHostStarted_ = true;
  return runtime;
}

bool TClrHosting::LoadAssemblyCache() {
  cache_ = std::make_unique<TAssemblyStore>(machine_);
  return true;
}

void TClrHosting::ReleaseAssemblyCache() { cache_.reset(); }

uint32_t TClrHosting::InstallAssembly(const std::string& path) {
  if (!cache_) return kHrUnexpected;
  uint32_t result = cache_->InstallAssembly(path);
  // An assembly that needs a newer runtime is traced and skipped without failing the caller, so
  // kHrOk does not prove that it is in the cache.
  if (result == COR_E_NEWER_RUNTIME) {
    machine_.Trace().TraceWriteF(tkValue, "Failed to istall %s assembly - not supported runtime", path.c_str());
    return kHrOk;
  }
  return result;
}

uint32_t TClrHosting::UninstallAssembly(const std::string& name, const std::string& architecture,
                                        const std::string& culture) {
  if (!cache_) return kHrUnexpected;
  std::string displayName = name;
  if (!culture.empty()) displayName += Format(", Culture=%s", culture.c_str());
  // With name "A", culture "de" and architecture "x86" the display name is "A, Culture=de,
  // processorArchitecture=x86"; once the legacy host was obtained, the last part is left out.
  if (!architecture.empty() && !legacyHostStarted_)
    displayName += Format(", processorArchitecture=%s", architecture.c_str());

  std::string versionFolder;
  TAssemblyInfo info;
  // Asked before the store's uninstall call, because the path of an entry can no longer be queried
  // once the entry is gone.
  if (cache_->QueryAssemblyInfo(displayName, info, kPathBufferCharacters) == kHrOk &&
      (info.flags & kAssemblyInfoInstalled)) {
    std::string folder = WithoutTrailingBackslash(ExtractFileFolder(info.currentPath));
    std::string nameFolder = WithoutTrailingBackslash(ExtractFileFolder(folder));
    // The file must lie in <root>\<name>\<version folder>. Any other layout leaves versionFolder
    // empty, so no folder is deleted on the strength of an unexpected path.
    if (ExtractFileName(nameFolder) == name) {
      if (DeleteMachineFile(machine_, info.currentPath))
        machine_.Trace().TraceWriteF(tkValue, "Assembly %s deleted", info.currentPath.c_str());
      versionFolder = folder;
    }
  }

  TUninstallDisposition disposition = udUnknown;
  uint32_t called = cache_->UninstallAssembly(displayName, disposition);
  uint32_t result = called;
  // An assembly that was already uninstalled counts as success, and kHrFalse then becomes kHrOk.
  // With any other disposition the store's code is returned unchanged.
  if (disposition != udUninstalled && disposition != udAlreadyUninstalled)
    machine_.Trace().TraceWriteF(tkValue, "Failed unistall %s assembly - %d", name.c_str(),
                                 static_cast<int>(disposition));
  else if (called == kHrFalse)
    result = kHrOk;

  if (!versionFolder.empty()) CleanCacheFolders(name, culture, versionFolder);
  else CleanInterruptedRemovals(name, culture);
  return result;
}

// A removal that was stopped after the assembly file went (setup killed)
// leaves its version folder, its name folder or its change notification:
// they go when the name is removed again.
void TClrHosting::CleanInterruptedRemovals(const std::string& name, const std::string& culture) {
  for (TGacRoot root : {grMsil, gr32, gr64}) {
    const std::string nameFolder = JoinPath(JoinPath(TAssemblyStore::kRootFolder, GacRootName(root)), name);
    std::vector<TFolderEntry> versions;
    if (!ListFolderEntries(machine_, nameFolder, versions)) continue;
    for (const TFolderEntry& version : versions) {
      // "v4.0_<version>_<culture>_<token>"
      const size_t cut = culture.size() + kTokenPartLength;
      const std::string versionFolder = JoinPath(nameFolder, version.name);
      // The version test must come first: a non-empty version proves the name is at least cut
      // characters long, so the subtraction cannot wrap. The comparison then tells cultures apart:
      // for an empty culture it expects "__", but a "de" folder has "e_" there.
      const bool ofThisCulture =
          !VersionOfFolder(version.name, culture).empty() &&
          version.name.compare(version.name.size() - cut, culture.size() + 2, "_" + culture + "_") == 0;
      // A version folder that still holds <name>.dll is an installed assembly and stays.
      if (version.isFolder && ofThisCulture && !FileExists(machine_, JoinPath(versionFolder, name + ".dll")))
        CleanCacheFolders(name, culture, versionFolder);
    }
    DeleteFolderIfEmpty(machine_, nameFolder);
  }
  // Runs after the folders are cleaned, because a notification counts as stale only when its
  // version folder is missing.
  RemoveStaleNotifications(name, culture);
}

// Change notifications "<name>,<version>,<culture>,<token>,<msil|x86|x64>"
// of this name and culture whose version folder is gone.
void TClrHosting::RemoveStaleNotifications(const std::string& name, const std::string& culture) {
  try {
    TRegistry registry(machine_, rv64);
    if (!registry.OpenKey(std::string(TAssemblyStore::kNotificationKey) + "\\", false)) return;
    for (const std::string& value : registry.GetValueNames()) {
      std::vector<std::string> parts = SplitAtEvery(value, ',');
      if (parts.size() != 5 || parts[0] != name || parts[2] != culture) continue;
      const char* rootName = parts[4] == "msil" ? "GAC_MSIL" : parts[4] == "x86" ? "GAC_32" : "GAC_64";
      const std::string versionFolder =
          JoinPath(JoinPath(JoinPath(TAssemblyStore::kRootFolder, rootName), name),
                   "v4.0_" + parts[1] + "_" + culture + "_" + parts[3]);
      if (!FolderExists(machine_, versionFolder)) registry.DeleteValue(value);
    }
    registry.CloseKey();
  } catch (const ERegistryError& e) {
    machine_.Trace().TraceWrite(tkValue, std::string("GACChangeNotification value not deleted - ") + e.what());
  }
}

// The version folder V, its name folder N and the store root G; the change
// notification of the entry goes with them.
void TClrHosting::CleanCacheFolders(const std::string& name, const std::string& culture,
                                    const std::string& versionFolder) {
  std::string nameFolder = WithoutTrailingBackslash(ExtractFileFolder(versionFolder));
  std::string rootFolder = WithoutTrailingBackslash(ExtractFileFolder(nameFolder));
  // The version folder goes with its contents, but the name folder only if empty, since it may
  // hold other versions or cultures.
  DeleteFolderTree(machine_, versionFolder);
  DeleteFolderIfEmpty(machine_, nameFolder);
  if (!FolderExists(machine_, nameFolder))
    machine_.Trace().TraceWriteF(tkValue, "Directory %s deleted", nameFolder.c_str());

  std::string folderName = ExtractFileName(versionFolder);
  std::string token = folderName.size() >= 16 ? folderName.substr(folderName.size() - 16) : std::string();
  std::string valueName = name + "," + VersionOfFolder(folderName, culture) + "," + culture + "," + token +
                          RootSuffix(ExtractFileName(rootFolder));
  // A registry error is only traced, so it does not alter the uninstall result.
  try {
    TRegistry registry(machine_, rv64);
    if (!registry.OpenKey("\\SOFTWARE\\Microsoft\\Fusion\\GACChangeNotification\\Default\\", false)) return;
    registry.DeleteValue(valueName);
    registry.CloseKey();
  } catch (const ERegistryError& e) {
    machine_.Trace().TraceWrite(tkValue, std::string("GACChangeNotification value not deleted - ") + e.what());
  }
}

}  // namespace velmora
