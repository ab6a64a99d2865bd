// TMachine: the Windows machine the installer works on, as a host folder
// (the machine root) holding its drives, registry database, pipes and
// journal. It carries the layer's state for that machine (path caches, the
// registry store, the files-in-use cache) and the trace log the layer writes
// its messages to. Every function of the machine layer takes the machine it
// works on; several machines may live in one process.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

namespace velmora {

class ITraceLog;
class TPathCache;
class TRegistryStore;
class TInUseCache;
class TJournal;

class TMachine {
 public:
  // Uses the folder (made absolute) as the machine root and creates its bare
  // layout when it is missing.
  TMachine(std::string root, ITraceLog& trace);
  ~TMachine();
  TMachine(const TMachine&) = delete;
  TMachine& operator=(const TMachine&) = delete;

  // VELMORA_MACHINE_ROOT, else /var/lib/velmora/machine for root, else
  // $XDG_DATA_HOME/velmora/machine (~/.local/share/velmora/machine).
  static std::string DefaultRoot();
  // DefaultRoot for the programs' --help texts.
  static constexpr char kRootHelpText[] =
      "The machine is VELMORA_MACHINE_ROOT (default: /var/lib/velmora/machine for root,\n"
      "$XDG_DATA_HOME/velmora/machine or ~/.local/share/velmora/machine otherwise).\n";

  const std::string& Root() const { return root_; }
  // The root with its symbolic links resolved.
  const std::string& RealRoot() const { return realRoot_; }
  // Host path of a file or folder directly below the machine root.
  std::string RootPath(std::string_view relative) const;
  ITraceLog& Trace() const { return trace_; }

  // The layer's own state (opaque outside platform/machine).
  TPathCache& PathCache() { return *pathCache_; }
  TRegistryStore& RegistryStore() { return *registryStore_; }
  TInUseCache& InUseCache() { return *inUseCache_; }
  // The journal of the open transaction (transaction.h); null when none is open.
  TJournal* Journal() const { return journal_.load(); }
  void SetJournal(TJournal* journal) { journal_.store(journal); }

 private:
  std::string root_;
  std::string realRoot_;
  ITraceLog& trace_;
  std::unique_ptr<TPathCache> pathCache_;
  std::unique_ptr<TRegistryStore> registryStore_;
  std::unique_ptr<TInUseCache> inUseCache_;
  std::atomic<TJournal*> journal_{nullptr};
};

}  // namespace velmora
