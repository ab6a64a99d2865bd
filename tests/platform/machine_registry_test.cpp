/*
 * Checks the machine's registry, which lives in the SQLite file registry.db below the machine
 * root, through TRegistry objects, batches and the calls on the store itself. Objects on one
 * machine share that store, so many tests write through one object and verify through another,
 * often in a different letter case or registry view. CloseRegistryStore is called where the next
 * access has to open the file anew, for instance before its bytes are damaged. The failure tests
 * spoil the store with a folder, junk bytes, a lock, a link or a zeroed page and expect one
 * recorded error. The last tests fork children to check sharing between processes and survival of
 * a kill.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "machine_test_helpers.h"
#include "platform/machine/registry.h"

namespace velmora {
namespace {

class MachineRegistryTest : public testing::MachineTest {
 protected:
};

TEST_F(MachineRegistryTest, ValuesOfEveryTypeRoundTrip) {
  TRegistry reg(machine_);
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Velmora\\Types", true));
  reg.WriteString("Text", "Grüße");
  reg.WriteExpandString("Expand", "%WINDIR%\\x");
  reg.WriteDword("Dword", 0xFFFFFFFEu);
  reg.WriteQword("Qword", 0x0123456789ABCDEFull);
  // The length 3 is needed: built from the literal alone, the string would end at the leading zero
  // byte and be empty.
  reg.WriteBinary("Binary", std::string("\x00\x01\xFF", 3));
  // The empty string in the middle is the hard case: a reader that takes the first empty entry for
  // the end of the list would lose "c".
  reg.WriteMultiString("Multi", {"a", "", "c"});
  reg.WriteString("", "default");

  TRegistry fresh(machine_);
  // Opens in another letter case and read-only, so each read below also depends on names being
  // matched without regard to case.
  ASSERT_TRUE(fresh.OpenKeyReadOnly("\\software\\VELMORA\\types"));
  EXPECT_EQ(fresh.ReadString("text"), "Grüße");
  EXPECT_EQ(fresh.ReadString("Expand"), "%WINDIR%\\x");
  EXPECT_EQ(fresh.GetDataType("Expand"), rdExpandString);
  EXPECT_EQ(fresh.ReadDword("DWORD"), 0xFFFFFFFEu);
  EXPECT_EQ(fresh.ReadQword("Qword"), 0x0123456789ABCDEFull);
  EXPECT_EQ(fresh.ReadBinary("Binary"), std::string("\x00\x01\xFF", 3));
  EXPECT_EQ(fresh.ReadMultiString("Multi"), (std::vector<std::string>{"a", "", "c"}));
  EXPECT_EQ(fresh.ReadString(""), "default");
  EXPECT_EQ(fresh.GetDataType("Missing"), rdNone);
  // An absent value reads as empty or zero, while a value that exists with another type throws, as
  // the two EXPECT_THROW lines below show. Callers can thus tell a wrong type from a missing
  // value.
  EXPECT_EQ(fresh.ReadString("Missing"), "");
  EXPECT_EQ(fresh.ReadDword("Missing"), 0u);
  EXPECT_THROW(fresh.ReadDword("Text"), ERegistryError);
  EXPECT_THROW(fresh.ReadString("Dword"), ERegistryError);
  // The 7 is a marker: TryReadDword must return false without touching its output when the type
  // does not fit.
  uint32_t dword = 7;
  EXPECT_FALSE(fresh.TryReadDword("Text", dword));
  EXPECT_EQ(dword, 7u);

  reg.WriteDword("Text", 5);  // a rewrite may change the type
  // The object was opened before the rewrite and still sees 5, so an open key may not serve values
  // remembered from earlier reads.
  EXPECT_EQ(fresh.ReadDword("text"), 5u);
  EXPECT_TRUE(reg.DeleteValue("TEXT"));
  EXPECT_FALSE(reg.ValueExists("Text"));
  // A second deletion finds nothing and answers false instead of throwing.
  EXPECT_FALSE(reg.DeleteValue("Text"));
}

TEST_F(MachineRegistryTest, KeysAreCaseInsensitiveAndCasePreserving) {
  TRegistry reg(machine_, rv64);
  ASSERT_TRUE(reg.OpenKey("\\SYSTEM\\MixedCase\\Child", true));
  EXPECT_TRUE(reg.KeyExists("\\system\\MIXEDCASE\\child"));
  EXPECT_TRUE(reg.OpenKey("\\SYSTEM\\MIXEDCASE", true));
  // Enumeration gives the spelling used at creation, "Child", although the parent was just opened
  // in capitals.
  EXPECT_EQ(reg.GetKeyNames(), std::vector<std::string>{"Child"});
  // CurrentPath differs from enumeration: it repeats the caller's spelling, without the leading
  // backslash, and not the spelling the key was created with.
  EXPECT_EQ(reg.CurrentPath(), "SYSTEM\\MIXEDCASE");
  // Relative keys open below the current key.
  EXPECT_TRUE(reg.OpenKey("child", false));
  EXPECT_EQ(reg.CurrentPath(), "SYSTEM\\MIXEDCASE\\child");
  // A failed open must leave the current key alone; otherwise later relative opens and writes
  // would land in the wrong place.
  EXPECT_FALSE(reg.OpenKey("\\SYSTEM\\Missing", false));
  EXPECT_EQ(reg.CurrentPath(), "SYSTEM\\MIXEDCASE\\child");
  ASSERT_TRUE(reg.OpenKey("\\SYSTEM\\Ärger", true));
  reg.WriteString("Größe", "1");
  // Folding case has to reach beyond ASCII: Ä and ä name the same key here, and ö matches Ö in the
  // value names below.
  EXPECT_TRUE(reg.KeyExists("\\SYSTEM\\äRGER"));
  EXPECT_EQ(reg.ReadString("GRÖSSE"), "");  // no simple upper case maps ß to SS
  EXPECT_EQ(reg.ReadString("GRÖßE"), "1");
}

TEST_F(MachineRegistryTest, ThirtyTwoBitViewIsRedirectedBelowWow6432Node) {
  // Both views sit on one store, so what one writes can be looked up at its real path through the
  // other.
  TRegistry reg32(machine_, rv32), reg64(machine_, rv64);
  ASSERT_TRUE(reg32.OpenKey("\\SOFTWARE\\Microsoft\\.NETFramework\\", true));
  reg32.WriteString("InstallRoot", "C:\\Windows\\Microsoft.NET\\Framework\\");
  // The 64-bit view does not find the key at the path the 32-bit writer used; the next lines find
  // it one level lower, below Wow6432Node.
  EXPECT_FALSE(reg64.KeyExists("\\SOFTWARE\\Microsoft\\.NETFramework"));
  ASSERT_TRUE(reg64.OpenKeyReadOnly("\\SOFTWARE\\Wow6432Node\\Microsoft\\.NETFramework"));
  EXPECT_EQ(reg64.ReadString("InstallRoot"), "C:\\Windows\\Microsoft.NET\\Framework\\");
  // An explicit Wow6432Node path is not redirected twice; SYSTEM is shared.
  EXPECT_TRUE(reg32.KeyExists("\\SOFTWARE\\Wow6432Node\\Microsoft\\.NETFramework"));
  ASSERT_TRUE(reg64.OpenKey("\\SYSTEM\\Shared", true));
  EXPECT_TRUE(reg32.KeyExists("\\SYSTEM\\Shared"));
  // The node goes in directly after the first component, the caller's "software" keeps its
  // spelling, and the short hive name is expanded. The next line covers SOFTWARE itself with
  // nothing after it, and the last one a hive where the 32-bit view changes nothing.
  EXPECT_EQ(RedirectRegistryPath("HKLM", "software\\X", rv32), "HKEY_LOCAL_MACHINE\\software\\Wow6432Node\\X");
  EXPECT_EQ(RedirectRegistryPath("HKLM", "SOFTWARE", rv32), "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node");
  EXPECT_EQ(RedirectRegistryPath("HKLM", "SOFTWARE\\X", rv64), "HKEY_LOCAL_MACHINE\\SOFTWARE\\X");
  EXPECT_EQ(RedirectRegistryPath("HKCU", "Software\\X", rv32), "HKEY_CURRENT_USER\\Software\\X");
}

TEST_F(MachineRegistryTest, DeleteKeyRemovesTheWholeSubtreeOnly) {
  TRegistry reg(machine_, rv64);
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Tree\\Branch\\Leaf", true));
  reg.WriteString("v", "1");
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Tree\\Branch", false));
  reg.WriteString("w", "2");
  // BranchTwo begins with the text "Branch", so a deletion that compared plain prefixes, without
  // the separating backslash, would take it along.
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Tree\\BranchTwo", true));
  reg.WriteString("kept", "3");

  EXPECT_TRUE(reg.DeleteKey("\\software\\tree\\branch"));
  EXPECT_FALSE(reg.KeyExists("\\SOFTWARE\\Tree\\Branch"));
  EXPECT_FALSE(reg.KeyExists("\\SOFTWARE\\Tree\\Branch\\Leaf"));
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\SOFTWARE\\Tree"));
  EXPECT_EQ(reg.GetKeyNames(), std::vector<std::string>{"BranchTwo"});
  ASSERT_TRUE(reg.OpenKeyReadOnly("BranchTwo"));
  EXPECT_EQ(reg.ReadString("kept"), "3");
  // Deleting a key that is already gone reports false.
  EXPECT_FALSE(reg.DeleteKey("\\SOFTWARE\\Tree\\Branch"));
  // Re-creating the key finds none of the old values.
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Tree\\Branch\\Leaf", true));
  EXPECT_TRUE(reg.GetValueNames().empty());
}

TEST_F(MachineRegistryTest, EnumerationOrder) {
  TRegistry reg(machine_, rv64);
  // Created out of order on purpose, since keys are listed sorted and not by creation.
  for (const char* key : {"b", "A", "c", "_under", "B2"})
    ASSERT_TRUE(reg.CreateKey(std::string("\\SOFTWARE\\Order\\") + key));
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Order", false));
  // The order is that of upper-cased names. The underscore (0x5F) therefore follows every capital
  // letter (0x41 to 0x5A) and "_under" comes last; compared in lower case, where letters start at
  // 0x61, it would come first.
  EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"A", "b", "B2", "c", "_under"}));
  reg.WriteString("zeta", "1");
  reg.WriteString("alpha", "2");
  reg.WriteString("", "default");
  reg.WriteString("ZETA", "rewritten");  // keeps its place and its spelling
  // Values, unlike keys, come in the order they were first written, and the default value is
  // listed under its empty name.
  EXPECT_EQ(reg.GetValueNames(), (std::vector<std::string>{"zeta", "alpha", ""}));
  EXPECT_EQ(reg.ReadString("zeta"), "rewritten");
}

TEST_F(MachineRegistryTest, WritesToAMissingKeyFail) {
  TRegistry reg(machine_, rv64);
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Gone", true));
  TRegistry other(machine_, rv64);
  // The key disappears through a second object while the first still has it open.
  ASSERT_TRUE(other.DeleteKey("\\SOFTWARE\\Gone"));
  // Writing must not quietly bring the key back: the value write throws, and the lookup after it
  // merely answers false.
  EXPECT_THROW(reg.WriteString("x", "y"), ERegistryError);
  EXPECT_FALSE(reg.ValueExists("x"));
  EXPECT_THROW(TRegistry(machine_, rv32, "HKEY_NOWHERE"), ERegistryError);
  std::string hive, path;
  // Splitting also normalises: HKLM becomes the full hive name, the doubled backslash collapses
  // and the trailing one is dropped. An unknown hive gives false here, whereas the TRegistry
  // constructor above throws for one.
  EXPECT_TRUE(SplitRegistryPath("HKLM\\SOFTWARE\\\\X\\", hive, path));
  EXPECT_EQ(hive, "HKEY_LOCAL_MACHINE");
  EXPECT_EQ(path, "SOFTWARE\\X");
  EXPECT_FALSE(SplitRegistryPath("HKXX\\SOFTWARE", hive, path));
}

TEST_F(MachineRegistryTest, BatchGroupsWritesAndNests) {
  TRegistry reg(machine_, rv64);
  {
    TRegistryBatch batch(machine_);
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Batch", true));
    for (int i = 0; i < 500; ++i) reg.WriteDword("v" + std::to_string(i), uint32_t(i));
    {
      // The inner batch ends while the outer one is still open, so its end must neither close the
      // outer batch nor lose the write.
      TRegistryBatch inner(machine_);
      reg.WriteString("inner", "yes");
    }
    EXPECT_EQ(reg.ReadString("inner"), "yes");
  }
  CloseRegistryStore(machine_);  // everything must have been committed
  TRegistry check(machine_, rv64);
  ASSERT_TRUE(check.OpenKeyReadOnly("\\SOFTWARE\\Batch"));
  // 500 numbered values and the one from the inner batch.
  EXPECT_EQ(check.GetValueNames().size(), 501u);
  EXPECT_EQ(check.ReadDword("v499"), 499u);
}

TEST_F(MachineRegistryTest, AStoreThatCannotBeOpenedIsReportedOnceReadsEmptyAndRefusesWrites) {
  std::filesystem::create_directories(machine_.RootPath("registry.db"));  // in the way of the database
  EXPECT_FALSE(RegistryStoreAvailable(machine_));
  TRegistry reg(machine_, rv64);
  EXPECT_FALSE(reg.KeyExists("\\SOFTWARE"));
  EXPECT_FALSE(reg.OpenKeyReadOnly("\\SOFTWARE\\X"));
  EXPECT_TRUE(reg.GetKeyNames().empty());
  EXPECT_EQ(reg.ReadString("x"), "");
  // Caught by hand and not with EXPECT_THROW, because the message has to name the store file as
  // the reason.
  try {
    reg.OpenKey("\\SOFTWARE\\X", true);
    ADD_FAILURE() << "the write succeeded";
  } catch (const ERegistryError& e) {
    EXPECT_NE(std::string(e.what()).find("registry.db cannot be written"), std::string::npos) << e.what();
  }
  // A batch announces writing, so it fails at construction and not at the first write inside it.
  EXPECT_THROW(TRegistryBatch{machine_}, ERegistryError);
  std::vector<std::string> errors = trace_.RecordedErrors();
  // One error, although the store was asked for several times above by reads, a write and a batch:
  // the failure is reported once and not on each access.
  ASSERT_EQ(errors.size(), 1u);
  // rfind with position 0 tests for a prefix; the text after it, the detailed reason, is left
  // open.
  EXPECT_EQ(errors[0].rfind("Cannot open the registry store " + machine_.RootPath("registry.db"), 0), 0u) << errors[0];
}

TEST_F(MachineRegistryTest, ADamagedStoreIsReportedAndNotMistakenForAnEmptyMachine) {
  // 8192 bytes of 'x' lack the header every SQLite file starts with, so SQLite itself supplies the
  // "file is not a database" checked below.
  testing::WriteFileBytes(machine_.RootPath("registry.db"), std::string(8192, 'x'));
  EXPECT_FALSE(RegistryStoreAvailable(machine_));
  TRegistry reg(machine_, rv32);
  EXPECT_FALSE(reg.KeyExists("\\SOFTWARE"));
  ASSERT_EQ(trace_.RecordedErrors().size(), 1u);
  EXPECT_NE(trace_.RecordedErrors()[0].find("file is not a database"), std::string::npos) << trace_.RecordedErrors()[0];
}

// Another program's connection that holds the store's write lock.
class TLockHolder {
 public:
  // The checks are EXPECT and not ASSERT, because a fatal assertion returns from the function,
  // which a constructor does not allow.
  explicit TLockHolder(const std::string& store) {
    EXPECT_EQ(sqlite3_open(store.c_str(), &db_), SQLITE_OK);
    // IMMEDIATE takes the write lock at once; a plain BEGIN would put that off until the first
    // write and hold nothing.
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  ~TLockHolder() { Release(); }
  // May be called early and again by the destructor: db_ becomes null the first time, and the
  // second call returns at once.
  void Release() {
    if (!db_) return;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
};

TEST_F(MachineRegistryTest, AWriteWaitsABoundedTimeForALockAnotherProgramHoldsThenSaysSo) {
  TRegistry reg(machine_, rv64);
  // Done before the lock is taken, since creating the key is itself a write.
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Locked", true));
  // Keeps the test short and fixes the figure that the expected message repeats, "within 300 ms".
  SetRegistryLockWait(machine_, std::chrono::milliseconds(300));
  TLockHolder holder(machine_.RootPath("registry.db"));
  try {
    reg.WriteString("value", "1");
    ADD_FAILURE() << "the write succeeded";
  } catch (const ERegistryError& e) {
    EXPECT_EQ(std::string(e.what()), "The registry store " + machine_.RootPath("registry.db") +
                                         " is locked: another program holds its write lock and did not release it "
                                         "within 300 ms");
  }
  EXPECT_TRUE(test_.TraceHas("Registry store busy, waiting for its write lock: " + machine_.RootPath("registry.db")));
  EXPECT_TRUE(test_.TraceHas("Registry store still locked after "));
  // Reads go on meanwhile, and writes once the lock is released.
  EXPECT_TRUE(reg.KeyExists("\\SOFTWARE\\Locked"));
  holder.Release();
  // The same object works again without reopening its key, so a timed-out write leaves it usable.
  reg.WriteString("value", "2");
  EXPECT_EQ(reg.ReadString("value"), "2");
}

TEST_F(MachineRegistryTest, AStoreLockedWhenItIsOpenedIsReportedWithItsLockAndNotUsed) {
  {
    TRegistry reg(machine_, rv64);
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Earlier", true));
  }
  // Forces the availability check below to open the store again, this time while the holder has
  // the lock.
  CloseRegistryStore(machine_);
  SetRegistryLockWait(machine_, std::chrono::milliseconds(200));
  TLockHolder holder(machine_.RootPath("registry.db"));
  EXPECT_FALSE(RegistryStoreAvailable(machine_));
  ASSERT_EQ(trace_.RecordedErrors().size(), 1u) << trace_.GetErrorsText();
  EXPECT_NE(trace_.RecordedErrors()[0].find("is locked: another program holds its write lock"), std::string::npos)
      << trace_.RecordedErrors()[0];
}

// A store that is a link to another machine's store would change that
// machine: it is refused, and the other store stays as it was.
TEST_F(MachineRegistryTest, AStoreThatIsALinkIsRefusedAndNothingIsWrittenThroughIt) {
  testing::TTestMachine other;
  {
    TRegistry reg(other.machine, rv64);
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Other", true));
    reg.WriteString("owner", "the other machine");
  }
  // Closed first, so that the bytes read next are those of a store at rest and can be compared at
  // the end.
  CloseRegistryStore(other.machine);
  const std::string otherStore = other.machine.RootPath("registry.db");
  const std::string before = testing::ReadFileBytes(otherStore);
  struct TCase {
    // A suffix added to registry.db: the empty one links the database itself, "-wal" the
    // write-ahead log SQLite keeps beside it. A link in either place would lead writes into the
    // other machine.
    const char* linked;  // which file of the store is the link
  } cases[] = {{""}, {"-wal"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.linked);
    testing::TTestMachine test;
    // Creating a link does not need its target to exist, so the log case works even when the other
    // store has no log file at this moment.
    std::filesystem::create_symlink(otherStore + c.linked,
                                    test.machine.RootPath(std::string("registry.db") + c.linked));
    EXPECT_FALSE(RegistryStoreAvailable(test.machine));
    TRegistry reg(test.machine, rv64);
    EXPECT_FALSE(reg.KeyExists("\\SOFTWARE\\Other"));
    EXPECT_THROW(reg.OpenKey("\\SOFTWARE\\Written", true), ERegistryError);
    // The refusal too is recorded once for all the accesses above.
    ASSERT_EQ(test.trace.RecordedErrors().size(), 1u);
    EXPECT_EQ(test.trace.RecordedErrors()[0],
              "The registry store " + test.machine.RootPath("registry.db") +
                  " is refused: " + test.machine.RootPath(std::string("registry.db") + c.linked) +
                  " is a symbolic link, and the store is never written through one");
  }
  EXPECT_EQ(testing::ReadFileBytes(otherStore), before);
}

// A page of the store zeroed (a disk that lost it): reported as damaged, and
// not taken for a machine where nothing is installed.
TEST_F(MachineRegistryTest, AStoreWithADamagedPageIsReportedAsDamaged) {
  {
    TRegistry reg(machine_, rv64);
    for (int i = 0; i < 400; ++i) {
      ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Many\\Key" + std::to_string(i), true));
      // 400 values of 200 bytes are 80000 bytes of data, enough to spread the store over many
      // pages.
      reg.WriteString("value", std::string(200, char('a' + i % 26)));
    }
  }
  CloseRegistryStore(machine_);
  std::string bytes = testing::ReadFileBytes(machine_.RootPath("registry.db"));
  // Makes sure that the range zeroed next lies well inside the file.
  ASSERT_GT(bytes.size(), 8u * 4096);
  // Clears bytes 16384 to 20479. The start of the file keeps its header, so it still looks like a
  // database and the damage has to be found by checking its contents.
  std::fill(bytes.begin() + 4 * 4096, bytes.begin() + 5 * 4096, '\0');
  testing::WriteFileBytes(machine_.RootPath("registry.db"), bytes);
  EXPECT_FALSE(RegistryStoreAvailable(machine_));
  ASSERT_EQ(trace_.RecordedErrors().size(), 1u) << trace_.GetErrorsText();
  EXPECT_EQ(
      trace_.RecordedErrors()[0].rfind("The registry store " + machine_.RootPath("registry.db") + " is damaged: ", 0),
      0u)
      << trace_.RecordedErrors()[0];
}

// Runs `work` in a forked child; the child's exit code is 0 when it succeeded.
template <typename F>
pid_t Child(F work) {
  // The child leaves through _exit, so it runs none of the parent's destructors and does not go on
  // with the remaining tests; an exception from the work counts as failure.
  pid_t pid = ::fork();
  if (pid == 0) {
    int code = 1;
    try {
      code = work() ? 0 : 1;
    } catch (...) {
    }
    ::_exit(code);
  }
  return pid;
}

int ExitCodeOf(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal has no exit code and gives -1, which the kill test below relies on.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(MachineRegistryTest, TwoProcessesWriteConcurrentlyWithoutLoss) {
  // An SQLite connection must not be carried across a fork, so it is closed here and each child
  // opens its own.
  CloseRegistryStore(machine_);
  // Two levels of lambda: the outer one binds the writer's number, the inner one takes no
  // arguments, as Child expects.
  auto writer = [this](int id) {
    return [this, id] {
      TRegistry reg(machine_, rv64);
      for (int i = 0; i < 100; ++i) {
        if (!reg.OpenKey("\\SOFTWARE\\Concurrent\\P" + std::to_string(id), true)) return false;
        reg.WriteDword("v" + std::to_string(i), uint32_t(i));
        // A read-modify-write of a shared counter, as a batch.
        TRegistryBatch batch(machine_);
        // The batch has to cover both the read and the write. Without it both processes could read
        // 41 and both write 42, and one increment would be lost.
        TRegistry shared(machine_, rv64);
        shared.OpenKey("\\SOFTWARE\\Concurrent", true);
        shared.WriteDword("counter", shared.ReadDword("counter") + 1);
      }
      return true;
    };
  };
  pid_t a = Child(writer(1));
  pid_t b = Child(writer(2));
  EXPECT_EQ(ExitCodeOf(a), 0);
  EXPECT_EQ(ExitCodeOf(b), 0);
  TRegistry reg(machine_, rv64);
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\SOFTWARE\\Concurrent"));
  // Two writers with 100 increments each; a smaller number means a lost update.
  EXPECT_EQ(reg.ReadDword("counter"), 200u);
  EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"P1", "P2"}));
  for (const char* key : {"P1", "P2"}) {
    ASSERT_TRUE(reg.OpenKeyReadOnly(std::string("\\SOFTWARE\\Concurrent\\") + key));
    EXPECT_EQ(reg.GetValueNames().size(), 100u) << key;
  }
}

TEST_F(MachineRegistryTest, AReadBatchReadsOneSnapshotUntilItsOwnWrite) {
  TRegistry reg(machine_, rv64);
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Snapshot", true));
  reg.WriteDword("x", 1);
  {
    TRegistryReadBatch reads(machine_);
    EXPECT_EQ(reg.ReadDword("x"), 1u);
    pid_t writer = Child([this] {
      TRegistry other(machine_, rv64);
      if (!other.OpenKey("\\SOFTWARE\\Snapshot", true)) return false;
      other.WriteDword("x", 2);
      return true;
    });
    // The child commits its write while the read batch is open, so a reading batch does not hold
    // up writers in other processes.
    ASSERT_EQ(ExitCodeOf(writer), 0);
    EXPECT_EQ(reg.ReadDword("x"), 1u);  // the batch's snapshot
    reg.WriteDword("y", 3);             // ends it
    // With the snapshot ended by the write, the other process's value 2 appears at once, still
    // inside the batch's scope.
    EXPECT_EQ(reg.ReadDword("x"), 2u);
    EXPECT_EQ(reg.ReadDword("y"), 3u);
  }
  // Reopening shows that both values reached the store and were not just visible to this
  // connection.
  CloseRegistryStore(machine_);
  TRegistry check(machine_, rv64);
  ASSERT_TRUE(check.OpenKeyReadOnly("\\SOFTWARE\\Snapshot"));
  EXPECT_EQ(check.ReadDword("x"), 2u);
  EXPECT_EQ(check.ReadDword("y"), 3u);
}

TEST_F(MachineRegistryTest, AKilledWriterLosesNoCommittedWrite) {
  CloseRegistryStore(machine_);
  pid_t pid = Child([this] {
    TRegistry reg(machine_, rv64);
    reg.OpenKey("\\SOFTWARE\\Crash", true);
    reg.WriteString("first", "1");
    reg.WriteString("second", "2");
    ::kill(::getpid(), SIGKILL);  // no close, no checkpoint
    return true;
  });
  // Confirms that the child died by the signal; an ordinary exit would make the two reads below
  // prove nothing about a crash.
  EXPECT_EQ(ExitCodeOf(pid), -1);
  TRegistry reg(machine_, rv64);
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\SOFTWARE\\Crash"));
  // Each write was made outside a batch and so was committed when its call returned, which is why
  // both must survive.
  EXPECT_EQ(reg.ReadString("first"), "1");
  EXPECT_EQ(reg.ReadString("second"), "2");
}

}  // namespace
}  // namespace velmora
