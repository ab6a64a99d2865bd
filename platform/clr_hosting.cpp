/*
 * Finds the registered .NET 4 runtime, and puts assemblies into the assembly store or takes them
 * out again. The store calls need LoadAssemblyCache first; without it, or after
 * ReleaseAssemblyCache, InstallAssembly and UninstallAssembly answer kHrUnexpected. A removal goes
 * from the file to its identity, from there to a display name and a store entry, and ends with the
 * entry's folders and its registry notification. Identities remembered earlier let that path start
 * when the file is already gone.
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
void CallingFailed(TMachine& machine, const char* call, uint32_t code) {
  machine.Trace().TraceWriteF(tkValue, "%s calling failed - %d", call, static_cast<int32_t>(code));
}

std::string WithoutTrailingBackslash(std::string folder) {
  while (folder.size() > 3 && folder.back() == '\\') folder.pop_back();
  return folder;
}

}  // namespace

TClrHosting::TClrHosting(TMachine& machine) : machine_(machine) {}

TClrHosting::~TClrHosting() = default;

std::optional<TRuntimeInfo> TClrHosting::GetRuntimeInfo() {
  TRegistry registry(machine_, rv32);
  std::string installRoot;
  // The chain stops at the first lookup that fails, and its order matters: InstallRoot is read
  // from the first key before the second OpenKeyReadOnly moves on to the policy key.
  bool registered = registry.OpenKeyReadOnly("\\SOFTWARE\\Microsoft\\.NETFramework") &&
                    registry.TryReadString("InstallRoot", installRoot) && !installRoot.empty() &&
                    registry.OpenKeyReadOnly("\\SOFTWARE\\Microsoft\\.NETFramework\\Policy\\v4.0") &&
                    registry.ValueExists("30319");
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
  if (result == COR_E_NEWER_RUNTIME) {
    machine_.Trace().TraceWriteF(tkValue, "Failed to istall %s assembly - not supported runtime", path.c_str());
    return kHrOk;
  }
  return result;
}

void TClrHosting::RememberAssemblyFile(const std::string& file) {
  // A file without a known identity leaves the map as it was. The upper-cased key makes later
  // lookups ignore ASCII case.
  if (std::optional<TAssemblyIdentity> identity = IdentityOf(file)) remembered_[UpperAscii(file)] = *identity;
}

// The identity in the file's metadata while the file is there (the truth),
// else the one remembered before the file went.
std::optional<TAssemblyIdentity> TClrHosting::IdentityOf(const std::string& file) {
  TAssemblyIdentity identity;
  if (FileExists(machine_, file)) {
    TIdentityResult result = ReadAssemblyIdentity(ReadMachineFile(machine_, file), identity);
    // An unsigned assembly has an identity too, and UninstallAssembly sorts it out later. Other
    // results fall through to the remembered identity.
    if (result == irOk || result == irUnsigned) return identity;
  }
  auto remembered = remembered_.find(UpperAscii(file));
  if (remembered == remembered_.end()) return std::nullopt;
  return remembered->second;
}

uint32_t TClrHosting::UninstallAssembly(const std::string& file) {
  if (!cache_) return kHrUnexpected;
  const std::optional<TAssemblyIdentity> identity = IdentityOf(file);
  if (!identity) {
    machine_.Trace().TraceWriteF(tkValue, "Assembly cache entry of %s kept: its identity is unknown", file.c_str());
    return kHrOk;
  }
  // An assembly without a strong name never had an entry.
  if (!identity->IsSigned()) return kHrOk;
  const TStoreEntry entry = cache_->EntryFor(*identity);
  const std::string displayName = AssemblyDisplayName(*identity, true);

  TAssemblyInfo info;
  // The file goes first, by the path the store reports, then the entry by the same display name.
  // When the query or the deletion fails, UninstallAssembly of the store is still called, and its
  // disposition decides.
  if (cache_->QueryAssemblyInfo(displayName, info, kPathBufferCharacters) == kHrOk &&
      (info.flags & kAssemblyInfoInstalled) && DeleteMachineFile(machine_, info.currentPath))
    machine_.Trace().TraceWriteF(tkValue, "Assembly %s deleted", info.currentPath.c_str());

  TUninstallDisposition disposition = udUnknown;
  const uint32_t called = cache_->UninstallAssembly(displayName, disposition);
  // Returning here leaves the folders, the notification and the remembered identity in place, so a
  // later call for the same file can still find its entry.
  if (disposition != udUninstalled && disposition != udAlreadyUninstalled) {
    machine_.Trace().TraceWriteF(tkValue, "Failed unistall %s assembly - %d", identity->name.c_str(),
                                 static_cast<int>(disposition));
    return called;
  }
  // Gone now, or gone before: an earlier removal that was stopped after the
  // file went (setup killed) may have left the folders or the notification.
  CleanEntryFolders(entry);
  remembered_.erase(UpperAscii(file));
  return called == kHrFalse ? kHrOk : called;
}

// The version folder V and the name folder N of one entry, and its change
// notification; nothing while V still holds an assembly file of the name.
void TClrHosting::CleanEntryFolders(const TStoreEntry& entry) {
  if (!cache_->AssemblyFileOf(entry).empty()) return;
  const std::string nameFolder = WithoutTrailingBackslash(ExtractFileFolder(entry.folder));
  if (FolderExists(machine_, entry.folder)) DeleteFolderTree(machine_, entry.folder);
  if (FolderExists(machine_, nameFolder)) {
    // Other versions of the name may share this folder, so it goes only when empty. The second
    // FolderExists ties the trace to what really happened.
    DeleteFolderIfEmpty(machine_, nameFolder);
    if (!FolderExists(machine_, nameFolder))
      machine_.Trace().TraceWriteF(tkValue, "Directory %s deleted", nameFolder.c_str());
  }
  // A registry error is traced and goes no further, so a notification that cannot be deleted does
  // not change the result of UninstallAssembly.
  try {
    TRegistry registry(machine_, rv64);
    if (!registry.OpenKey(TAssemblyStore::kNotificationKey, false)) return;
    if (registry.ValueExists(entry.NotificationValueName())) registry.DeleteValue(entry.NotificationValueName());
    registry.CloseKey();
  } catch (const ERegistryError& e) {
    machine_.Trace().TraceWrite(tkValue, std::string("GACChangeNotification value not deleted - ") + e.what());
  }
}

}  // namespace velmora
