// The .NET 4 runtime as the installer uses it: the runtime lookup, the legacy
// runtime host the wizard host starts, and the assembly-cache wrapper the
// registration steps use (install an assembly file, remove an assembly by
// name with the cleanup of the folders the cache leaves behind). One object
// per session; the cache is used by the thread that runs the operation.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace velmora {

class TAssemblyStore;
class TMachine;

// The runtime the machine's framework registration names.
struct TRuntimeInfo {
  std::string version;  // "v4.0.30319"
  std::string folder;   // its framework folder, with a trailing backslash
};

// The code the runtime lookup answers when the machine has no .NET 4 runtime.
inline constexpr uint32_t CLR_E_SHIM_RUNTIME = 0x80131700;

class TClrHosting {
 public:
  static constexpr const char* kRuntimeVersion = "v4.0.30319";

  explicit TClrHosting(TMachine& machine);
  ~TClrHosting();
  TClrHosting(const TClrHosting&) = delete;
  TClrHosting& operator=(const TClrHosting&) = delete;

  // The .NET 4 runtime when the machine has it registered (the framework's
  // InstallRoot, its v4.0 policy naming release 30319, and the folder);
  // otherwise none, with the note "ICLRMetaHost.GetRuntime calling failed - %d".
  std::optional<TRuntimeInfo> GetRuntimeInfo();
  // The runtime for the legacy host of the wizard, or none. Success marks the
  // legacy host as started for the rest of the session.
  std::optional<TRuntimeInfo> GetCorRuntimeHost();
  bool LegacyHostStarted() const { return legacyHostStarted_; }

  // The cache is this project's own store of the machine: it always loads.
  bool LoadAssemblyCache();
  void ReleaseAssemblyCache();

  // The store's answer for the file; an assembly that needs a newer runtime
  // is noted ("Failed to istall %s assembly - not supported runtime") and
  // counts as installed (0).
  uint32_t InstallAssembly(const std::string& path);
  // Removes the assembly of that name (with its culture when given, with the
  // processor architecture unless the legacy host runs), deleting the file
  // and the folders the cache leaves and its change notification. 0 for
  // success; a disposition other than uninstalled or already uninstalled is
  // noted ("Failed unistall %s assembly - %d") and gives a non-zero result.
  uint32_t UninstallAssembly(const std::string& name, const std::string& architecture, const std::string& culture);

 private:
  void CleanCacheFolders(const std::string& name, const std::string& culture, const std::string& versionFolder);
  void CleanInterruptedRemovals(const std::string& name, const std::string& culture);
  void RemoveStaleNotifications(const std::string& name, const std::string& culture);

  TMachine& machine_;
  std::unique_ptr<TAssemblyStore> cache_;
  // Set by the wizard host on the main thread, read by the worker.
  std::atomic<bool> legacyHostStarted_{false};
};

}  // namespace velmora
