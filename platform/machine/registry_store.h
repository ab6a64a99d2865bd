// The registry store of one machine: the connection to <root>/registry.db,
// its prepared statements and the lock that serialises this process's
// threads (a batch holds it for its whole life). Internal to the machine
// layer; TRegistry and TRegistryBatch are the way in.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class ITraceLog;
class TMachine;

// How long a statement waits for the store's write lock that another
// process holds before it fails (the wait is traced).
inline constexpr int kRegistryLockWaitMs = 10000;

class TRegistryStore {
 public:
  TRegistryStore(std::string path, ITraceLog& trace);
  ~TRegistryStore();
  TRegistryStore(const TRegistryStore&) = delete;
  TRegistryStore& operator=(const TRegistryStore&) = delete;

  std::recursive_mutex mutex;
  int batchDepth = 0;
  int readBatchDepth = 0;
  bool readSnapshotOpen = false;  // a read batch's transaction is open
  std::chrono::milliseconds lockWait{kRegistryLockWaitMs};

  // Null when the store cannot be opened (said once in the trace, recorded).
  sqlite3* Db();
  bool Writable();
  std::string NotWritableText() const;
  const std::string& Path() const { return path_; }

  sqlite3_stmt* Statement(const char* sql);
  void Exec(const char* sql);
  // Throws ERegistryError naming the store, SQLite's message and the
  // statement (or the lock, when another program holds it).
  [[noreturn]] void Fail(std::string_view what);
  // The busy handler: sleeps a little while the lock is held, traces the
  // wait once, and gives up after kRegistryLockWaitMs.
  int WaitForLock(int attempt);
  // Traces and records a failure once per kind of failure of this store.
  void Report(const std::string& text);
  // Ends a read batch's shared snapshot before a write (under the mutex).
  void EndReadSnapshot();
  void Close();

 private:
  void Open();
  bool TryOpen(int flags);
  bool TryPrepareWritable();
  // The store and its journal files are no symbolic links (false with the
  // reason in openError_).
  bool NoLinks();
  // PRAGMA quick_check passes (false with SQLite's finding in openError_).
  bool Sound();
  std::string LockText() const;
  void Discard();

  std::string path_;
  ITraceLog& trace_;
  bool opened_ = false;
  std::string openError_;
  bool busy_ = false;  // the last failure was the lock another program holds
  std::chrono::steady_clock::time_point waitingSince_;
  sqlite3* db_ = nullptr;
  bool writable_ = false;
  std::map<const char*, sqlite3_stmt*> statements_;
  std::map<std::string, bool> reported_;
};

// The undo of the registry's journal entries (the fields after the entry's
// kind, journal.h); a rollback makes them, and they are not journaled.
void UndoRegistryKey(TMachine& machine, const std::string& storedKey);
void UndoRegistryValue(TMachine& machine, const std::vector<std::string>& entry);
void UndoRegistryTree(TMachine& machine, const std::vector<std::string>& entry);

}  // namespace velmora
