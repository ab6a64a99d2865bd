// The machine's registry: <root>/registry.db (SQLite, WAL journal, busy
// timeout), shared safely by every process that uses the same machine.
//
// Key names are case-insensitive and case-preserving. Every write is its own
// transaction unless a TRegistryBatch is active on the calling thread, which
// groups all writes until it ends into one transaction.
//
// Views: as on 64-bit Windows, the 32-bit view (the installer's normal view)
// stores HKLM\SOFTWARE\... under HKLM\SOFTWARE\Wow6432Node\...; the 64-bit
// view sees keys as written.
//
// Enumeration order: subkeys sorted by name ignoring case (as Windows
// returns them); values in creation order (rewriting a value keeps its place).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"

namespace velmora {

class TMachine;
class TRegistryStore;

class ERegistryError : public ESetupError {
 public:
  using ESetupError::ESetupError;
};

// Windows value type codes.
enum TRegDataType : uint32_t {
  rdNone = 0,
  rdString = 1,        // REG_SZ
  rdExpandString = 2,  // REG_EXPAND_SZ
  rdBinary = 3,        // REG_BINARY
  rdDword = 4,         // REG_DWORD
  rdMultiString = 7,   // REG_MULTI_SZ
  rdQword = 11,        // REG_QWORD
};

// "REG_SZ", "REG_DWORD", ... ("REG_NONE" for unknown codes).
const char* RegDataTypeName(TRegDataType type);

enum TRegView { rv32, rv64 };

// Canonical hive names; "HKLM" and "HKCU" are accepted as abbreviations.
inline constexpr const char* kHKLM = "HKEY_LOCAL_MACHINE";
inline constexpr const char* kHKCU = "HKEY_CURRENT_USER";

struct TRegValueInfo {
  std::string name;  // empty: the default value
  TRegDataType type = rdNone;
};

// A registry handle in the manner of a small TRegistry: a root key (hive),
// a view and a current key. Key arguments starting with "\" are relative to
// the root key, others to the current key (the root key when none is open).
// Several objects may be used on several threads; one object is not shared
// between threads.
//
// Errors: reads (OpenKeyReadOnly, KeyExists, the enumerations, the TryRead*
// forms) never throw; a store that fails is reported once in the machine's
// trace and the read finds nothing. Writes throw ERegistryError.
class TRegistry {
 public:
  explicit TRegistry(TMachine& machine, TRegView view = rv32, std::string_view rootKey = kHKLM);

  // Opens the key, creating it (and its parents) when `canCreate`. False
  // when it does not exist and may not be created.
  bool OpenKey(std::string_view key, bool canCreate);
  bool OpenKeyReadOnly(std::string_view key);
  void CloseKey();
  bool HasCurrentKey() const { return open_; }
  // The open key's path below the root key as written by the caller,
  // without view redirection ("SOFTWARE\Foo").
  const std::string& CurrentPath() const { return currentPath_; }

  bool KeyExists(std::string_view key);
  // Deletes the key with all its subkeys and values. False when it is missing.
  bool DeleteKey(std::string_view key);
  bool CreateKey(std::string_view key);

  // Values of the current key (the root key when none is open). Writing to a
  // key that was deleted meanwhile throws ERegistryError.
  bool ValueExists(std::string_view name);
  TRegDataType GetDataType(std::string_view name);  // rdNone when missing
  bool DeleteValue(std::string_view name);

  // Reading. The Read* forms return "" / 0 / empty when the value is missing
  // and throw ERegistryError when it has another type; the TryRead* forms
  // return false for both and never throw.
  std::string ReadString(std::string_view name);  // REG_SZ or REG_EXPAND_SZ
  uint32_t ReadDword(std::string_view name);
  uint64_t ReadQword(std::string_view name);
  std::string ReadBinary(std::string_view name);  // bytes
  std::vector<std::string> ReadMultiString(std::string_view name);
  bool TryReadString(std::string_view name, std::string& value);
  bool TryReadDword(std::string_view name, uint32_t& value);
  bool TryReadQword(std::string_view name, uint64_t& value);
  bool TryReadBinary(std::string_view name, std::string& value);
  bool TryReadMultiString(std::string_view name, std::vector<std::string>& value);
  // Raw bytes and type of any value (strings stored as UTF-8).
  bool ReadRaw(std::string_view name, TRegDataType& type, std::string& data);

  // Writing (creates or replaces the value).
  void WriteString(std::string_view name, std::string_view value);
  void WriteExpandString(std::string_view name, std::string_view value);
  void WriteDword(std::string_view name, uint32_t value);
  void WriteQword(std::string_view name, uint64_t value);
  void WriteBinary(std::string_view name, std::string_view bytes);
  void WriteMultiString(std::string_view name, const std::vector<std::string>& value);
  void WriteRaw(std::string_view name, TRegDataType type, std::string_view data);

  // Enumeration of the current key (order: see the top of this file).
  std::vector<std::string> GetKeyNames();
  std::vector<std::string> GetValueNames();
  std::vector<TRegValueInfo> GetValues();

  TRegView View() const { return view_; }
  const std::string& RootKey() const { return root_; }

 private:
  std::string Absolute(std::string_view key) const;
  std::string CurrentStorePath() const;

  TMachine& machine_;
  TRegistryStore& store_;
  TRegView view_;
  std::string root_;
  std::string currentPath_;
  bool open_ = false;
};

// Groups the registry writes of the calling thread into one transaction
// until the object ends (batches nest; the outermost one commits). Other
// threads' registry access waits meanwhile; other processes read the state
// before the batch. Writes made before an exception leaves the scope are
// committed, as single writes would have been. A commit that fails is rolled
// back and reported (traced and recorded) in the machine's trace.
class TRegistryBatch {
 public:
  explicit TRegistryBatch(TMachine& machine);
  ~TRegistryBatch();
  TRegistryBatch(const TRegistryBatch&) = delete;
  TRegistryBatch& operator=(const TRegistryBatch&) = delete;

 private:
  TRegistryStore& store_;
};

// Reads of the store share one snapshot until the object ends (read batches
// nest), instead of each statement taking and releasing the store's read
// lock: a start-up that reads hundreds of values pays for the lock once.
// The snapshot is the store as the batch's first read found it: another
// process's write meanwhile is seen once the batch ends or writes itself (a
// write ends the snapshot; later reads take a new one). For code that holds
// the machine lock, under which no other setup writes. Other threads' reads
// meanwhile use the snapshot too.
class TRegistryReadBatch {
 public:
  explicit TRegistryReadBatch(TMachine& machine);
  ~TRegistryReadBatch();
  TRegistryReadBatch(const TRegistryReadBatch&) = delete;
  TRegistryReadBatch& operator=(const TRegistryReadBatch&) = delete;

 private:
  TRegistryStore& store_;
};

// For the life of one operation: each commit reaches the store's write-ahead
// log without a disk flush of its own (a killed process loses none of them,
// only a power cut could), and the end flushes the store once.
class TRegistryDeferredSync {
 public:
  explicit TRegistryDeferredSync(TMachine& machine);
  ~TRegistryDeferredSync();
  TRegistryDeferredSync(const TRegistryDeferredSync&) = delete;
  TRegistryDeferredSync& operator=(const TRegistryDeferredSync&) = delete;

 private:
  TRegistryStore& store_;
  bool deferred_ = false;
};

// Splits "HKLM\SOFTWARE\X" / "HKEY_LOCAL_MACHINE\SOFTWARE\X" into the
// canonical hive name and the rest. False for an unknown hive.
bool SplitRegistryPath(std::string_view fullKey, std::string& hive, std::string& path);

// The stored key path of a key in a view (Wow6432Node redirection of
// HKLM\SOFTWARE in the 32-bit view). `path` is below the hive.
std::string RedirectRegistryPath(std::string_view hive, std::string_view path, TRegView view);

// Closes this process's connection to the store (tests; before fork without exec).
void CloseRegistryStore(TMachine& machine);

// False when the machine's registry store cannot be opened at all (already
// reported once in the machine's trace): the machine's state is unknown.
bool RegistryStoreAvailable(TMachine& machine);

// How long a write waits for the store's write lock that another program
// holds (kRegistryLockWaitMs, 10 s, unless set; tests shorten it).
void SetRegistryLockWait(TMachine& machine, std::chrono::milliseconds wait);

}  // namespace velmora
