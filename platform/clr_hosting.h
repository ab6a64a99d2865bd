// The .NET 4 runtime as the installer uses it: the runtime lookup, the legacy
// runtime host the wizard host starts, and the assembly-cache wrapper the
// registration steps use (install an assembly file, remove the entry an
// installed file put there, with the cleanup of the folders the cache leaves
// behind). One object
// per session; the cache is used by the thread that runs the operation.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/cli_metadata.h"

namespace velmora {

class TAssemblyStore;
struct TStoreEntry;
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
  // Reads and keeps the identity of an installed assembly file that is about
  // to be deleted: a modify removes a product's files before its assemblies
  // leave the cache, and the entry to remove is the one this file put there.
  void RememberAssemblyFile(const std::string& file);

  // Removes the cache entry that the assembly file installed: exactly its
  // identity (name, version, culture, public key token and processor
  // architecture), read from the file's own metadata or remembered before the
  // file went. Another product's version of the same name is never touched.
  // Deletes the entry's file, then the folders the cache leaves and the
  // change notification, which stay with an entry that stays (a file in
  // use). 0 for success, also when the entry is gone already; a disposition
  // other than uninstalled or already uninstalled is noted ("Failed unistall
  // %s assembly - %d") and gives a non-zero result. A file whose identity is
  // unknown (gone and never remembered, or no assembly) removes nothing.
  uint32_t UninstallAssembly(const std::string& file);

 private:
  std::optional<TAssemblyIdentity> IdentityOf(const std::string& file);
  void CleanEntryFolders(const TStoreEntry& entry);

  TMachine& machine_;
  std::unique_ptr<TAssemblyStore> cache_;
  // Identities of files remembered before their deletion, by upper-cased path.
  std::map<std::string, TAssemblyIdentity> remembered_;
  // Set by the wizard host on the main thread, read by the worker.
  std::atomic<bool> legacyHostStarted_{false};
};

}  // namespace velmora
