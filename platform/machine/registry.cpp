#include "platform/machine/registry.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "base/trace_log.h"
#include "platform/machine/files.h"
#include "platform/machine/journal.h"
#include "platform/machine/machine.h"
#include "platform/machine/paths.h"
#include "platform/machine/registry_store.h"

namespace velmora {
namespace {

// A key's parent is the id of another row, or 0 for a hive. The UNIQUE pairs rest on the folded
// name, which makes names case-insensitive, while `name` keeps the spelling of the first write.
// WriteRaw's ON CONFLICT clause needs UNIQUE(key, fold). No foreign key ties values to keys, so
// whoever deletes keys must delete their values too.
const char* kSchema =
    "CREATE TABLE IF NOT EXISTS reg_keys("
    " id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL,"
    " UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS reg_values("
    " id INTEGER PRIMARY KEY, key INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL,"
    " type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, fold));";

// Empty parts are dropped, so leading, trailing and doubled backslashes do not matter: "\A\\B\"
// gives "A" and "B". The parts are views into `path`, which must outlive them.
std::vector<std::string_view> SplitKeyPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Runs one step past the last character so that the final part, which no backslash ends, is also
  // taken.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '\\') {
      if (i > start) parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

std::string JoinKeyPath(const std::vector<std::string_view>& parts) {
  std::string result;
  for (auto part : parts) {
    if (!result.empty()) result += '\\';
    result += part;
  }
  return result;
}

// Binds, steps and resets one cached statement.
class TQuery {
 public:
  // The statement is shared through the store's cache, so the caller holds the store's mutex and
  // keeps no second TQuery alive for the same SQL.
  TQuery(TRegistryStore& store, const char* sql) : store_(store), stmt_(store.Statement(sql)) {}
  ~TQuery() {
    // Reset ends the statement's read or write, which would otherwise stay open and get in the way
    // of later commits. Clearing the bindings frees the copied text and blobs. It also runs when
    // Step throws, so a failed statement can be used again.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  TQuery& Bind(int index, int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  TQuery& Bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary such as the result of FoldName
    // may be passed.
    sqlite3_bind_text(stmt_, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  TQuery& BindBlob(int index, std::string_view bytes) {
    sqlite3_bind_blob(stmt_, index, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // True while there is a row to read, false once the statement has finished; any other result
  // throws. A write does its work in a single call, which returns false on success.
  bool Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) store_.Fail(sqlite3_sql(stmt_));
    return false;
  }
  int64_t Int(int column) { return sqlite3_column_int64(stmt_, column); }
  std::string Text(int column) {
    // Read as bytes with an explicit size, so text and blobs with embedded NULs come back whole.
    // SQLite gives a null pointer for an empty blob, which becomes an empty string.
    const void* data = sqlite3_column_blob(stmt_, column);
    int size = sqlite3_column_bytes(stmt_, column);
    return data ? std::string(static_cast<const char*>(data), size_t(size)) : std::string();
  }

 private:
  TRegistryStore& store_;
  sqlite3_stmt* stmt_;
};

// Runs a write as one transaction, or as a savepoint inside the batch.
template <typename F>
auto WriteTransaction(TRegistryStore& store, F&& work) {
  std::lock_guard lock(store.mutex);
  if (!store.Writable()) throw ERegistryError(store.NotWritableText());
  bool inBatch = store.batchDepth > 0;
  if (!inBatch) store.EndReadSnapshot();
  store.Exec(inBatch ? "SAVEPOINT reg_write" : "BEGIN IMMEDIATE");
  try {
    auto result = work();
    store.Exec(inBatch ? "RELEASE reg_write" : "COMMIT");
    return result;
  } catch (...) {
    sqlite3_exec(store.Db(), inBatch ? "ROLLBACK TO reg_write; RELEASE reg_write" : "ROLLBACK", nullptr, nullptr,
                 nullptr);
    throw;
  }
}

// Writes an entry to the open transaction's journal before the change it
// describes; a journal that cannot take it stops the write.
void Journal(TJournal* journal, const std::vector<std::string>& fields) {
  if (journal && !journal->Append(fields)) throw ERegistryError(MachineLastErrorText());
}

// Key id of a stored path ("HKEY_LOCAL_MACHINE\SOFTWARE\X"), 0 when missing;
// with `create` the missing keys are made (each journaled when a journal is
// given).
int64_t FindKey(TRegistryStore& store, std::string_view storePath, bool create, TJournal* journal = nullptr) {
  if (!store.Db()) return 0;
  int64_t id = 0;
  std::string walked;
  for (std::string_view part : SplitKeyPath(storePath)) {
    std::string fold = FoldName(part);
    if (!walked.empty()) walked += '\\';
    walked += part;
    int64_t next = 0;
    {
      TQuery find(store, "SELECT id FROM reg_keys WHERE parent=?1 AND fold=?2");
      find.Bind(1, id).Bind(2, fold);
      if (find.Step()) next = find.Int(0);
    }
    if (!next) {
      if (!create) return 0;
      Journal(journal, {"regkey", walked});
      TQuery insert(store, "INSERT INTO reg_keys(parent, name, fold) VALUES(?1, ?2, ?3)");
      insert.Bind(1, id).Bind(2, part).Bind(3, fold).Step();
      next = sqlite3_last_insert_rowid(store.Db());
    }
    id = next;
  }
  return id;
}

// The key's path as stored, every name in its stored spelling.
std::string StoredPathOf(TRegistryStore& store, int64_t id) {
  std::vector<std::string> names;
  while (id) {
    TQuery query(store, "SELECT parent, name FROM reg_keys WHERE id=?1");
    query.Bind(1, id);
    if (!query.Step()) break;
    names.push_back(query.Text(1));
    id = query.Int(0);
  }
  std::string path;
  for (size_t i = names.size(); i-- > 0;) path += (path.empty() ? "" : "\\") + names[i];
  return path;
}

// The value's state before a change: its name, type, data and row (the row
// keeps its place among the key's values when it comes back).
void JournalValue(TRegistryStore& store, TJournal* journal, int64_t key, std::string_view name) {
  if (!journal) return;
  std::vector<std::string> fields{"regvalue", StoredPathOf(store, key)};
  {
    TQuery query(store, "SELECT id, name, type, data FROM reg_values WHERE key=?1 AND fold=?2");
    query.Bind(1, key).Bind(2, FoldName(name));
    if (query.Step())
      fields.insert(fields.end(), {query.Text(1), std::to_string(query.Int(2)), HexOf(query.Text(3)),
                                   std::to_string(query.Int(0))});
    else
      fields.insert(fields.end(), {std::string(name), "none", "", "0"});
  }
  Journal(journal, fields);
}

// A key with everything below it, keys before their subkeys.
void JournalTree(TRegistryStore& store, TJournal* journal, int64_t id) {
  if (!journal) return;
  std::vector<std::string> fields{"regtree", StoredPathOf(store, id)};
  std::vector<std::pair<int64_t, std::string>> keys{{id, ""}};
  for (size_t i = 0; i < keys.size(); ++i) {
    TQuery children(store, "SELECT id, name FROM reg_keys WHERE parent=?1 ORDER BY id");
    children.Bind(1, keys[i].first);
    while (children.Step()) {
      std::string path = keys[i].second.empty() ? children.Text(1) : keys[i].second + "\\" + children.Text(1);
      fields.insert(fields.end(), {"key", path});
      keys.emplace_back(children.Int(0), path);
    }
  }
  for (const auto& [key, path] : keys) {
    TQuery values(store, "SELECT id, name, type, data FROM reg_values WHERE key=?1 ORDER BY id");
    values.Bind(1, key);
    while (values.Step())
      fields.insert(fields.end(), {"value", path, values.Text(1), std::to_string(values.Int(2)), HexOf(values.Text(3)),
                                   std::to_string(values.Int(0))});
  }
  Journal(journal, fields);
}

void DeleteTreeRows(TRegistryStore& store, int64_t id) {
  const char* subtree =
      "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM reg_keys k JOIN sub ON k.parent = sub.id) ";
  static const std::string deleteValues = std::string(subtree) + "DELETE FROM reg_values WHERE key IN sub";
  static const std::string deleteKeys = std::string(subtree) + "DELETE FROM reg_keys WHERE id IN sub";
  TQuery(store, deleteValues.c_str()).Bind(1, id).Step();
  TQuery(store, deleteKeys.c_str()).Bind(1, id).Step();
}

// Puts a value back as it was, in its old row when that is free.
void RestoreValueRow(TRegistryStore& store, int64_t key, const std::string& name, int64_t type,
                     const std::string& data, int64_t row) {
  int64_t existing = 0;
  {
    TQuery find(store, "SELECT id FROM reg_values WHERE key=?1 AND fold=?2");
    find.Bind(1, key).Bind(2, FoldName(name));
    if (find.Step()) existing = find.Int(0);
  }
  if (existing) {
    TQuery update(store, "UPDATE reg_values SET name=?2, type=?3, data=?4 WHERE id=?1");
    update.Bind(1, existing).Bind(2, name).Bind(3, type).BindBlob(4, data).Step();
    return;
  }
  bool rowFree = row > 0;
  if (rowFree) {
    TQuery taken(store, "SELECT 1 FROM reg_values WHERE id=?1");
    taken.Bind(1, row);
    rowFree = !taken.Step();
  }
  if (rowFree) {
    TQuery insert(store, "INSERT INTO reg_values(id, key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    insert.Bind(1, row).Bind(2, key).Bind(3, name).Bind(4, FoldName(name)).Bind(5, type).BindBlob(6, data).Step();
  } else {
    TQuery insert(store, "INSERT INTO reg_values(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)");
    insert.Bind(1, key).Bind(2, name).Bind(3, FoldName(name)).Bind(4, type).BindBlob(5, data).Step();
  }
}

int64_t Number(const std::string& text) {
  try {
    return std::stoll(text);
  } catch (const std::exception&) {
    return 0;
  }
}

// The empty result means an unknown hive; callers test for it.
std::string CanonicalHive(std::string_view hive) {
  if (SameTextAscii(hive, "HKLM") || SameTextAscii(hive, kHKLM)) return kHKLM;
  if (SameTextAscii(hive, "HKCU") || SameTextAscii(hive, kHKCU)) return kHKCU;
  return {};
}

// Lowest byte first whatever the host's byte order: 0x12345678 in 4 bytes becomes 78 56 34 12.
std::string LittleEndian(uint64_t value, int bytes) {
  std::string data(size_t(bytes), '\0');
  for (int i = 0; i < bytes; ++i) data[size_t(i)] = char((value >> (8 * i)) & 0xff);
  return data;
}

uint64_t FromLittleEndian(const std::string& data) {
  uint64_t value = 0;
  // Starts at the last, most significant byte and shifts it up. The cast to unsigned char keeps
  // bytes from 0x80 up from being sign-extended over the higher bits.
  for (size_t i = data.size(); i-- > 0;) value = (value << 8) | static_cast<unsigned char>(data[i]);
  return value;
}

}  // namespace

const char* RegDataTypeName(TRegDataType type) {
  switch (type) {
    case rdString:
      return "REG_SZ";
    case rdExpandString:
      return "REG_EXPAND_SZ";
    case rdBinary:
      return "REG_BINARY";
    case rdDword:
      return "REG_DWORD";
    case rdMultiString:
      return "REG_MULTI_SZ";
    case rdQword:
      return "REG_QWORD";
    default:
      return "REG_NONE";
  }
}

bool SplitRegistryPath(std::string_view fullKey, std::string& hive, std::string& path) {
  while (!fullKey.empty() && fullKey.front() == '\\') fullKey.remove_prefix(1);
  // Without a backslash `slash` is npos, and substr then takes the whole text as the hive, leaving
  // an empty path. On failure `hive` has been emptied and `path` is left as it was.
  size_t slash = fullKey.find('\\');
  hive = CanonicalHive(fullKey.substr(0, slash));
  if (hive.empty()) return false;
  path = slash == std::string_view::npos ? std::string() : JoinKeyPath(SplitKeyPath(fullKey.substr(slash + 1)));
  return true;
}

std::string RedirectRegistryPath(std::string_view hive, std::string_view path, TRegView view) {
  auto parts = SplitKeyPath(path);
  std::string canonical = CanonicalHive(hive);
  // Only HKLM\SOFTWARE itself and what lies below it move: in rv32 "Software\Foo" becomes
  // "HKEY_LOCAL_MACHINE\Software\Wow6432Node\Foo". A path that already names Wow6432Node is kept,
  // so redirecting twice does no harm. HKCU is the same in both views.
  if (view == rv32 && canonical == kHKLM && !parts.empty() && SameTextAscii(parts[0], "SOFTWARE") &&
      !(parts.size() > 1 && SameTextAscii(parts[1], "Wow6432Node")))
    parts.insert(parts.begin() + 1, "Wow6432Node");
  // A hive that is not recognised is passed on as given.
  std::string result = canonical.empty() ? std::string(hive) : canonical;
  for (auto part : parts) result += "\\" + std::string(part);
  return result;
}

// ---- TRegistryStore ---------------------------------------------------------

TRegistryStore::TRegistryStore(std::string path, ITraceLog& trace) : path_(std::move(path)), trace_(trace) {}

TRegistryStore::~TRegistryStore() { Close(); }

std::string TRegistryStore::NotWritableText() const {
  return "registry store " + path_ + " cannot be written" + (openError_.empty() ? "" : ": " + openError_);
}

// Opens the store on the first call. After a failed open it returns null without another attempt
// until Close clears `opened_`. Call it with the mutex held.
sqlite3* TRegistryStore::Db() {
  if (!opened_) Open();
  return db_;
}

bool TRegistryStore::Writable() {
  Db();
  return writable_;
}

sqlite3_stmt* TRegistryStore::Statement(const char* sql) {
  sqlite3_stmt*& stmt = statements_[sql];
  if (!stmt) {
    if (!Db()) Fail("open");
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) Fail("prepare");
  }
  // Inside a read batch, outside any write, the statement runs in the
  // batch's snapshot.
  if (readBatchDepth > 0 && !readSnapshotOpen && batchDepth == 0 && sqlite3_get_autocommit(db_))
    readSnapshotOpen = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  return stmt;
}

void TRegistryStore::Exec(const char* sql) {
  if (!Db() || sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql);
}

void TRegistryStore::Fail(std::string_view what) {
  if (db_ && (sqlite3_errcode(db_) == SQLITE_BUSY || sqlite3_errcode(db_) == SQLITE_LOCKED))
    throw ERegistryError(LockText());
  std::string message = db_ ? sqlite3_errmsg(db_) : "cannot open it: " + openError_;
  throw ERegistryError(
      Format("registry store %s failed: %s (%s)", path_.c_str(), message.c_str(), std::string(what).c_str()));
}

std::string TRegistryStore::LockText() const {
  return Format(
      "The registry store %s is locked: another program holds its write lock and did not release it "
      "within %s",
      path_.c_str(), DurationText(lockWait).c_str());
}

int TRegistryStore::WaitForLock(int attempt) {
  using TClock = std::chrono::steady_clock;
  if (attempt == 0) {
    waitingSince_ = TClock::now();
    trace_.TraceWrite(tkValue, "Registry store busy, waiting for its write lock: " + path_);
  }
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - waitingSince_);
  if (waited >= lockWait) {
    trace_.TraceWriteF(tkValue, "Registry store still locked after %lld ms: %s", static_cast<long long>(waited.count()),
                       path_.c_str());
    return 0;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(attempt < 10 ? 2 : 20));
  return 1;
}

void TRegistryStore::Report(const std::string& text) {
  // The exact text is the key, and it outlives Close, so the same failure is traced once even if
  // the store is opened again.
  if (reported_[text]) return;
  reported_[text] = true;
  trace_.TraceError(text, 0);
}

void TRegistryStore::Close() {
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  statements_.clear();
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
  opened_ = false;
  writable_ = false;
  readSnapshotOpen = false;
}

// Read-write when possible, else read-only (a machine this user may only
// read). A store that cannot be used at all is reported once, and then
// reads find nothing and writes fail with the reason: a store that is a
// link (it would be written through, into another machine), one whose lock
// another program holds beyond the wait, and a damaged one.
void TRegistryStore::Open() {
  opened_ = true;
  busy_ = false;
  if (!NoLinks()) {
    Report("The registry store " + path_ + " is refused: " + openError_);
    return;
  }
  if (TryOpen(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) && TryPrepareWritable() && Sound()) {
    writable_ = true;
    return;
  }
  if (busy_ || !openError_.empty()) {
    const std::string finding = openError_;
    Discard();
    Report(busy_ ? LockText() : "The registry store " + path_ + " is damaged: " + finding);
    return;
  }
  Discard();
  if (TryOpen(SQLITE_OPEN_READONLY) &&
      sqlite3_exec(db_, "SELECT 1 FROM reg_keys LIMIT 0", nullptr, nullptr, nullptr) == SQLITE_OK && Sound())
    return;
  if (!openError_.empty()) {
    const std::string finding = openError_;
    Discard();
    Report("The registry store " + path_ + " is damaged: " + finding);
    return;
  }
  Discard();
  Report("Cannot open the registry store " + path_ + ": " + openError_);
}

bool TRegistryStore::NoLinks() {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat st;
    const std::string file = path_ + suffix;
    if (::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      openError_ = file + " is a symbolic link, and the store is never written through one";
      return false;
    }
  }
  return true;
}

bool TRegistryStore::Sound() {
  std::string finding;
  auto collect = [](void* out, int columns, char** values, char**) {
    if (columns > 0 && values[0]) *static_cast<std::string*>(out) += values[0];
    return 0;
  };
  const int rc = sqlite3_exec(db_, "PRAGMA quick_check(1)", collect, &finding, nullptr);
  if (rc == SQLITE_OK && finding == "ok") return true;
  openError_ = rc == SQLITE_OK ? finding : sqlite3_errmsg(db_);
  return false;
}

bool TRegistryStore::TryOpen(int flags) {
  openError_.clear();
  if (sqlite3_open_v2(path_.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK)
    return false;
  sqlite3_busy_handler(
      db_, [](void* store, int attempt) { return static_cast<TRegistryStore*>(store)->WaitForLock(attempt); }, this);
  return true;
}

bool TRegistryStore::TryPrepareWritable() {
  // Switching a new store to WAL can answer "busy" at once, without the
  // busy handler, while another process sets the same store up: wait for
  // it, as long as the busy handler would.
  using TClock = std::chrono::steady_clock;
  const auto deadline = TClock::now() + lockWait;
  auto exec = [&](const char* sql) {
    for (;;) {
      int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
      if (rc == SQLITE_OK) return true;
      if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) {
        // A damaged database (a file that is none at all cannot be opened).
        if (rc == SQLITE_CORRUPT) openError_ = sqlite3_errmsg(db_);
        return false;
      }
      if (TClock::now() >= deadline) {
        busy_ = true;
        return false;
      }
      ::usleep(10000);
    }
  };
  if (!exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=FULL") || !exec("BEGIN IMMEDIATE")) return false;
  if (!exec(kSchema) || !exec("COMMIT")) {
    exec("ROLLBACK");
    return false;
  }
  return true;
}

void TRegistryStore::Discard() {
  // SQLite hands out a handle even when opening fails, and it carries the message, so the message
  // is read before closing. Only when memory for the handle runs out is there none.
  if (db_) {
    openError_ = sqlite3_errmsg(db_);
    sqlite3_close(db_);
  } else {
    openError_ = "out of memory";
  }
  db_ = nullptr;
}

void CloseRegistryStore(TMachine& machine) {
  TRegistryStore& store = machine.RegistryStore();
  std::lock_guard lock(store.mutex);
  store.Close();
}

// ---- TRegistry --------------------------------------------------------------

namespace {

// A read of the store. A store that fails while reading is reported once and
// the read finds nothing: reads never throw for the store's sake.
template <typename T, typename F>
T Reading(TRegistryStore& store, T nothing, F&& work) {
  // `nothing` is the answer when the store fails. Only ERegistryError is caught; other exceptions
  // pass through. The lock covers the whole read, so this process's other threads change nothing
  // between the key lookup and the value query.
  std::lock_guard lock(store.mutex);
  try {
    return work();
  } catch (const ERegistryError& e) {
    store.Report(e.what());
    return nothing;
  }
}

}  // namespace

TRegistry::TRegistry(TMachine& machine, TRegView view, std::string_view rootKey)
    : machine_(machine), store_(machine.RegistryStore()), view_(view), root_(CanonicalHive(rootKey)) {
  if (root_.empty()) throw ERegistryError("unknown registry root key " + std::string(rootKey));
}

std::string TRegistry::Absolute(std::string_view key) const {
  // With "SOFTWARE\Foo" open, "Bar" gives "SOFTWARE\Foo\Bar", "\Bar" gives "Bar" and an empty key
  // gives the open key itself. The result has no leading, trailing or doubled backslashes.
  if (!key.empty() && key.front() == '\\') return JoinKeyPath(SplitKeyPath(key));
  std::string joined = currentPath_;
  if (!joined.empty() && !key.empty()) joined += '\\';
  joined += key;
  return JoinKeyPath(SplitKeyPath(joined));
}

std::string TRegistry::CurrentStorePath() const { return RedirectRegistryPath(root_, currentPath_, view_); }

bool TRegistry::OpenKey(std::string_view key, bool canCreate) {
  std::string path = Absolute(key);
  std::string stored = RedirectRegistryPath(root_, path, view_);
  bool found = canCreate ? WriteTransaction(store_, [&] { return FindKey(store_, stored, true, ActiveJournal(machine_)); }) != 0
                         : Reading(store_, int64_t{0}, [&] { return FindKey(store_, stored, false); }) != 0;
  if (!found) return false;
  currentPath_ = path;
  open_ = true;
  return true;
}

bool TRegistry::OpenKeyReadOnly(std::string_view key) { return OpenKey(key, false); }

void TRegistry::CloseKey() {
  currentPath_.clear();
  open_ = false;
}

bool TRegistry::KeyExists(std::string_view key) {
  std::string stored = RedirectRegistryPath(root_, Absolute(key), view_);
  return Reading(store_, int64_t{0}, [&] { return FindKey(store_, stored, false); }) != 0;
}

bool TRegistry::CreateKey(std::string_view key) {
  std::string stored = RedirectRegistryPath(root_, Absolute(key), view_);
  return WriteTransaction(store_, [&] { return FindKey(store_, stored, true, ActiveJournal(machine_)); }) != 0;
}

bool TRegistry::DeleteKey(std::string_view key) {
  std::string path = Absolute(key);
  if (path.empty()) return false;  // the hive itself stays
  std::string stored = RedirectRegistryPath(root_, path, view_);
  return WriteTransaction(store_, [&] {
    int64_t id = FindKey(store_, stored, false);
    if (!id) return false;
    JournalTree(store_, ActiveJournal(machine_), id);
    DeleteTreeRows(store_, id);
    return true;
  });
}

// `type` and `data` are set only when the value is found. The TryRead* methods and GetDataType
// build on this one lookup.
bool TRegistry::ReadRaw(std::string_view name, TRegDataType& type, std::string& data) {
  std::string stored = CurrentStorePath();
  return Reading(store_, false, [&] {
    int64_t key = FindKey(store_, stored, false);
    if (!key) return false;
    TQuery query(store_, "SELECT type, data FROM reg_values WHERE key=?1 AND fold=?2");
    query.Bind(1, key).Bind(2, FoldName(name));
    if (!query.Step()) return false;
    type = TRegDataType(query.Int(0));
    data = query.Text(1);
    return true;
  });
}

void TRegistry::WriteRaw(std::string_view name, TRegDataType type, std::string_view data) {
  std::string stored = CurrentStorePath();
  WriteTransaction(store_, [&] {
    int64_t key = FindKey(store_, stored, false);
    if (!key) throw ERegistryError("registry key " + stored + " does not exist");
    JournalValue(store_, ActiveJournal(machine_), key, name);
    TQuery upsert(store_,
                  "INSERT INTO reg_values(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
                  "ON CONFLICT(key, fold) DO UPDATE SET type=excluded.type, data=excluded.data");
    upsert.Bind(1, key).Bind(2, name).Bind(3, FoldName(name)).Bind(4, int64_t(type)).BindBlob(5, data).Step();
    return true;
  });
}

// rdNone doubles as the sign for "missing", so a value stored with that type counts as absent.
bool TRegistry::ValueExists(std::string_view name) { return GetDataType(name) != rdNone; }

TRegDataType TRegistry::GetDataType(std::string_view name) {
  TRegDataType type = rdNone;
  std::string data;
  return ReadRaw(name, type, data) ? type : rdNone;
}

bool TRegistry::DeleteValue(std::string_view name) {
  std::string stored = CurrentStorePath();
  return WriteTransaction(store_, [&] {
    int64_t key = FindKey(store_, stored, false);
    if (!key) return false;
    if (TJournal* journal = ActiveJournal(machine_)) {
      TQuery exists(store_, "SELECT 1 FROM reg_values WHERE key=?1 AND fold=?2");
      exists.Bind(1, key).Bind(2, FoldName(name));
      if (!exists.Step()) return false;
      JournalValue(store_, journal, key, name);
    }
    TQuery erase(store_, "DELETE FROM reg_values WHERE key=?1 AND fold=?2");
    erase.Bind(1, key).Bind(2, FoldName(name)).Step();
    return sqlite3_changes(store_.Db()) > 0;
  });
}

bool TRegistry::TryReadString(std::string_view name, std::string& value) {
  TRegDataType type;
  std::string data;
  if (!ReadRaw(name, type, data) || (type != rdString && type != rdExpandString)) return false;
  value = data;
  return true;
}

bool TRegistry::TryReadDword(std::string_view name, uint32_t& value) {
  TRegDataType type;
  std::string data;
  // The size is checked too, because WriteRaw stores any bytes under any type. On false `value` is
  // untouched.
  if (!ReadRaw(name, type, data) || type != rdDword || data.size() != 4) return false;
  value = uint32_t(FromLittleEndian(data));
  return true;
}

bool TRegistry::TryReadQword(std::string_view name, uint64_t& value) {
  TRegDataType type;
  std::string data;
  if (!ReadRaw(name, type, data) || type != rdQword || data.size() != 8) return false;
  value = FromLittleEndian(data);
  return true;
}

bool TRegistry::TryReadBinary(std::string_view name, std::string& value) {
  TRegDataType type;
  std::string data;
  if (!ReadRaw(name, type, data) || type != rdBinary) return false;
  value = data;
  return true;
}

bool TRegistry::TryReadMultiString(std::string_view name, std::vector<std::string>& value) {
  TRegDataType type;
  std::string data;
  if (!ReadRaw(name, type, data) || type != rdMultiString) return false;
  value.clear();
  size_t start = 0;
  // Each item ends at a NUL: "a\0b\0" gives "a" and "b" and stops at start 4, the size. A last
  // item without its NUL is still taken, an empty item between NULs is kept, and empty data gives
  // an empty list.
  while (start < data.size()) {
    size_t end = data.find('\0', start);
    if (end == std::string::npos) end = data.size();
    value.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

namespace {

// Read* semantics: missing gives the empty value, another type throws.
template <typename T, typename TryRead>
T ReadOrDefault(TRegistry& registry, std::string_view name, TRegDataType expected, TryRead tryRead) {
  // Tries the typed read first and asks for the type only if that fails, to tell a missing value
  // from one of another type. A store that fails in the second lookup also looks like a missing
  // value.
  T value{};
  if (tryRead(value)) return value;
  TRegDataType actual = registry.GetDataType(name);
  if (actual == rdNone) return T{};
  // ReadString accepts both string types, so REG_EXPAND_SZ is no mismatch for it.
  bool stringPair = expected == rdString && actual == rdExpandString;
  if (stringPair) return T{};
  throw ERegistryError(Format("registry value \"%s\" of %s has type %s, not %s", std::string(name).c_str(),
                              registry.CurrentPath().c_str(), RegDataTypeName(actual), RegDataTypeName(expected)));
}

}  // namespace

std::string TRegistry::ReadString(std::string_view name) {
  return ReadOrDefault<std::string>(*this, name, rdString, [&](std::string& v) { return TryReadString(name, v); });
}
uint32_t TRegistry::ReadDword(std::string_view name) {
  return ReadOrDefault<uint32_t>(*this, name, rdDword, [&](uint32_t& v) { return TryReadDword(name, v); });
}
uint64_t TRegistry::ReadQword(std::string_view name) {
  return ReadOrDefault<uint64_t>(*this, name, rdQword, [&](uint64_t& v) { return TryReadQword(name, v); });
}
std::string TRegistry::ReadBinary(std::string_view name) {
  return ReadOrDefault<std::string>(*this, name, rdBinary, [&](std::string& v) { return TryReadBinary(name, v); });
}
std::vector<std::string> TRegistry::ReadMultiString(std::string_view name) {
  return ReadOrDefault<std::vector<std::string>>(
      *this, name, rdMultiString, [&](std::vector<std::string>& v) { return TryReadMultiString(name, v); });
}

void TRegistry::WriteString(std::string_view name, std::string_view value) { WriteRaw(name, rdString, value); }
void TRegistry::WriteExpandString(std::string_view name, std::string_view value) {
  WriteRaw(name, rdExpandString, value);
}
void TRegistry::WriteDword(std::string_view name, uint32_t value) { WriteRaw(name, rdDword, LittleEndian(value, 4)); }
void TRegistry::WriteQword(std::string_view name, uint64_t value) { WriteRaw(name, rdQword, LittleEndian(value, 8)); }
void TRegistry::WriteBinary(std::string_view name, std::string_view bytes) { WriteRaw(name, rdBinary, bytes); }
void TRegistry::WriteMultiString(std::string_view name, const std::vector<std::string>& value) {
  std::string data;
  for (const auto& item : value) {
    // NUL separates the items in storage, so an item containing one would be read back as two. The
    // check throws before anything is written.
    if (item.find('\0') != std::string::npos) throw ERegistryError("a multi-string item contains a NUL character");
    data += item;
    // {"a", "b"} is stored as the four bytes a, NUL, b, NUL, with no further NUL to close the
    // list.
    data += '\0';
  }
  WriteRaw(name, rdMultiString, data);
}

std::vector<std::string> TRegistry::GetKeyNames() {
  std::string stored = CurrentStorePath();
  return Reading(store_, std::vector<std::string>(), [&] {
    std::vector<std::string> names;
    int64_t key = FindKey(store_, stored, false);
    if (!key) return names;
    // Sorted by the folded name, while the name returned keeps its stored case.
    TQuery query(store_, "SELECT name FROM reg_keys WHERE parent=?1 ORDER BY fold");
    query.Bind(1, key);
    while (query.Step()) names.push_back(query.Text(0));
    return names;
  });
}

std::vector<TRegValueInfo> TRegistry::GetValues() {
  std::string stored = CurrentStorePath();
  return Reading(store_, std::vector<TRegValueInfo>(), [&] {
    std::vector<TRegValueInfo> values;
    int64_t key = FindKey(store_, stored, false);
    if (!key) return values;
    TQuery query(store_, "SELECT name, type FROM reg_values WHERE key=?1 ORDER BY id");
    query.Bind(1, key);
    while (query.Step()) values.push_back({query.Text(0), TRegDataType(query.Int(1))});
    return values;
  });
}

std::vector<std::string> TRegistry::GetValueNames() {
  std::vector<std::string> names;
  for (auto& value : GetValues()) names.push_back(value.name);
  return names;
}

// ---- TRegistryBatch ---------------------------------------------------------

TRegistryBatch::TRegistryBatch(TMachine& machine) : store_(machine.RegistryStore()) {
  store_.mutex.lock();
  try {
    if (store_.batchDepth == 0) {
      if (!store_.Writable()) throw ERegistryError(store_.NotWritableText());
      store_.EndReadSnapshot();
      store_.Exec("BEGIN IMMEDIATE");
    }
  } catch (...) {
    store_.mutex.unlock();
    throw;
  }
  ++store_.batchDepth;
}

TRegistryBatch::~TRegistryBatch() {
  // Only the outermost batch, which brings the count back to 0, commits. sqlite3_exec is used
  // instead of Exec because a destructor must not throw.
  if (--store_.batchDepth == 0 && sqlite3_exec(store_.Db(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    // Copied before the ROLLBACK, which would replace SQLite's message.
    std::string reason = sqlite3_errmsg(store_.Db());
    sqlite3_exec(store_.Db(), "ROLLBACK", nullptr, nullptr, nullptr);
    store_.Report("Cannot commit the registry changes to " + store_.Path() + ": " + reason);
  }
  store_.mutex.unlock();
}

// ---- TRegistryReadBatch -----------------------------------------------------

// The snapshot is taken by the first statement (TRegistryStore::Statement),
// so that a batch over code that never reads opens nothing.
TRegistryReadBatch::TRegistryReadBatch(TMachine& machine) : store_(machine.RegistryStore()) {
  std::lock_guard lock(store_.mutex);
  ++store_.readBatchDepth;
}

TRegistryReadBatch::~TRegistryReadBatch() {
  std::lock_guard lock(store_.mutex);
  if (--store_.readBatchDepth == 0) store_.EndReadSnapshot();
}

void TRegistryStore::EndReadSnapshot() {
  if (!readSnapshotOpen) return;
  readSnapshotOpen = false;
  sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
}

// ---- TRegistryDeferredSync --------------------------------------------------

TRegistryDeferredSync::TRegistryDeferredSync(TMachine& machine) : store_(machine.RegistryStore()) {
  std::lock_guard lock(store_.mutex);
  // The setting belongs to the connection, so it covers the writes of all threads here, while the
  // lock is held only for the change. SQLite refuses to change it inside a transaction: within a
  // batch `deferred_` stays false and the destructor does nothing.
  deferred_ = store_.Writable() &&
              sqlite3_exec(store_.Db(), "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) == SQLITE_OK;
}

TRegistryDeferredSync::~TRegistryDeferredSync() {
  if (!deferred_) return;
  std::lock_guard lock(store_.mutex);
  // The checkpoint flushes the log, copies it into the store and flushes that.
  if (sqlite3_exec(store_.Db(), "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_wal_checkpoint_v2(store_.Db(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) != SQLITE_OK)
    store_.Report("Cannot flush the registry changes to " + store_.Path() + ": " + sqlite3_errmsg(store_.Db()));
}

void SetRegistryLockWait(TMachine& machine, std::chrono::milliseconds wait) {
  TRegistryStore& store = machine.RegistryStore();
  std::lock_guard lock(store.mutex);
  store.lockWait = wait;
}

bool RegistryStoreAvailable(TMachine& machine) {
  TRegistryStore& store = machine.RegistryStore();
  std::lock_guard lock(store.mutex);
  // Opens the store if that has not happened yet. A store that can only be read counts as
  // available.
  return store.Db() != nullptr;
}

// ---- undo (transactions) ---------------------------------------------------

void UndoRegistryKey(TMachine& machine, const std::string& storedKey) {
  TRegistryStore& store = machine.RegistryStore();
  WriteTransaction(store, [&] {
    if (int64_t id = FindKey(store, storedKey, false)) DeleteTreeRows(store, id);
    return true;
  });
}

void UndoRegistryValue(TMachine& machine, const std::vector<std::string>& entry) {
  if (entry.size() < 5) return;
  TRegistryStore& store = machine.RegistryStore();
  const std::string &key = entry[0], &name = entry[1], &type = entry[2];
  WriteTransaction(store, [&] {
    if (type == "none") {
      if (int64_t id = FindKey(store, key, false)) {
        TQuery erase(store, "DELETE FROM reg_values WHERE key=?1 AND fold=?2");
        erase.Bind(1, id).Bind(2, FoldName(name)).Step();
      }
      return true;
    }
    RestoreValueRow(store, FindKey(store, key, true), name, Number(type), BytesOfHex(entry[3]), Number(entry[4]));
    return true;
  });
}

void UndoRegistryTree(TMachine& machine, const std::vector<std::string>& entry) {
  if (entry.empty()) return;
  TRegistryStore& store = machine.RegistryStore();
  const std::string& root = entry[0];
  WriteTransaction(store, [&] {
    std::map<std::string, int64_t> keys{{"", FindKey(store, root, true)}};
    auto keyOf = [&](const std::string& relative) {
      auto found = keys.find(relative);
      if (found != keys.end()) return found->second;
      return keys[relative] = FindKey(store, relative.empty() ? root : root + "\\" + relative, true);
    };
    for (size_t i = 1; i < entry.size();) {
      if (entry[i] == "key" && i + 1 < entry.size()) {
        keyOf(entry[i + 1]);
        i += 2;
      } else if (entry[i] == "value" && i + 5 < entry.size()) {
        RestoreValueRow(store, keyOf(entry[i + 1]), entry[i + 2], Number(entry[i + 3]), BytesOfHex(entry[i + 4]),
                        Number(entry[i + 5]));
        i += 6;
      } else {
        break;
      }
    }
    return true;
  });
}

}  // namespace velmora
