// The registry store of one machine: the connection to <root>/registry.db,
// its prepared statements and the lock that serialises this process's
// threads (a batch holds it for its whole life). Internal to the machine
// layer; TRegistry and TRegistryBatch are the way in.
#pragma once

#include <sqlite3.h>

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class ITraceLog;
class TMachine;

class TRegistryStore {
 public:
  TRegistryStore(std::string path, ITraceLog& trace);
  ~TRegistryStore();
  TRegistryStore(const TRegistryStore&) = delete;
  TRegistryStore& operator=(const TRegistryStore&) = delete;

  std::recursive_mutex mutex;
  int batchDepth = 0;

  // Null when the store cannot be opened (said once in the trace, recorded).
  sqlite3* Db();
  bool Writable();
  std::string NotWritableText() const;
  const std::string& Path() const { return path_; }

  sqlite3_stmt* Statement(const char* sql);
  void Exec(const char* sql);
  // Throws ERegistryError naming the store, SQLite's message and the statement.
  [[noreturn]] void Fail(std::string_view what);
  // Traces and records a failure once per kind of failure of this store.
  void Report(const std::string& text);
  void Close();

 private:
  void Open();
  bool TryOpen(int flags);
  bool TryPrepareWritable();
  void Discard();

  std::string path_;
  ITraceLog& trace_;
  bool opened_ = false;
  std::string openError_;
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
