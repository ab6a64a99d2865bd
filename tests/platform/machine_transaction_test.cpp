// Transactions of the machine: every change the layer makes while one is
// open is undone by a rollback, by the destructor of a transaction that was
// never finished, and by the recovery after the process died; a commit keeps
// the changes and leaves nothing in the transaction area. Each case is a
// change made, then undone, then compared with the state before.
#include "platform/machine/transaction.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "platform/machine/files.h"
#include "platform/machine/paths.h"
#include "platform/machine/registry.h"
#include "platform/shell.h"
#include "support/test_machine.h"

namespace velmora {
namespace {

using testing::ReadFileBytes;

// One row of the change table. The name is what SCOPED_TRACE prints when a case fails.
struct TChange {
  const char* name;
  // Takes the machine as a parameter, so one change can run on the fixture's machine, on a fresh
  // machine or in a forked child on the same root.
  std::function<void(TMachine&)> make;
};

// Starts each test from the state Prepare makes and compares states as text through Snapshot, so a
// failed comparison shows which file, key or value differs.
class MachineTransactionTest : public testing::MachineTest {
 protected:
  void SetUp() override { Prepare(machine_); }

  // What the machine holds before: files, folders, keys and values.
  static void Prepare(TMachine& machine) {
    ASSERT_TRUE(CreateFolders(machine, "C:\\App\\Bin"));
    ASSERT_TRUE(CreateFolders(machine, "C:\\App\\Empty"));
    ASSERT_TRUE(WriteMachineFile(machine, "C:\\App\\Bin\\old.dll", "old library"));
    ASSERT_TRUE(WriteMachineFile(machine, "C:\\App\\readme.txt", "read me"));
    ASSERT_TRUE(WriteMachineFile(machine, "C:\\App\\setup.exe", "MZ setup"));
    // Written through the 32-bit view, so the keys lie below Wow6432Node. DumpKey reads with the
    // 64-bit view and shows them at that real place.
    TRegistry registry(machine, rv32);
    ASSERT_TRUE(registry.OpenKey("\\SOFTWARE\\Velmora\\App\\v1", true));
    registry.WriteString("A", "first");
    registry.WriteDword("B", 2);
    registry.WriteBinary("C", std::string("\x00\x01\xFF", 3));
    ASSERT_TRUE(registry.OpenKey("\\SOFTWARE\\Velmora\\App\\v1\\Parts\\Core", true));
    registry.WriteMultiString("List", {"x", "y"});
  }

  // Every file and folder below the machine root with its mode (a file's
  // with its bytes, and its time if asked), and every
  // key and value of the registry in enumeration order, but the layer's own
  // files (the registry store, the lock) and the transaction area.
  std::string Snapshot(bool times = false) { return Snapshot(machine_, times); }
  // Builds one line per file or folder, sorts these lines, then appends the registry. Times are
  // optional because two machines filled one after the other differ in them even when all else
  // agrees.
  static std::string Snapshot(TMachine& machine, bool times = false) {
    std::string state;
    std::vector<std::string> lines;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(machine.Root())) {
      const std::string relative = entry.path().string().substr(machine.Root().size());
      // A prefix and not an exact name, which also covers the files SQLite puts beside the store,
      // such as registry.db-wal.
      if (relative.starts_with("/registry.db") || relative == "/installer.lock" ||
          relative.starts_with("/transaction"))
        continue;
      // lstat describes a link itself and does not follow it to its target.
      struct stat st;
      ::lstat(entry.path().c_str(), &st);
      // The mask keeps the permission bits with setuid, setgid and sticky and drops the file type.
      // The number is printed in decimal: mode 0644 appears as 420.
      std::string line = relative + " " + std::to_string(st.st_mode & 07777);
      if (entry.is_regular_file()) line += " [" + ReadFileBytes(entry.path().string()) + "]";
      if (entry.is_regular_file() && times)
        line += " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
      lines.push_back(line);
    }
    // Directory iteration has no defined order, so without sorting two equal trees could give
    // different text.
    std::sort(lines.begin(), lines.end());
    for (const std::string& line : lines) state += line + "\n";
    // The registry part stays unsorted on purpose: a value that a rollback restored at the end
    // instead of in its old place has to show as a difference.
    DumpKey(machine, state, "\\");
    return state;
  }
  // Appends a key, its values and then its subkeys, depth first. A key that cannot be opened adds
  // nothing, and that also ends the recursion there.
  static void DumpKey(TMachine& machine, std::string& state, const std::string& key) {
    TRegistry registry(machine, rv64);
    if (!registry.OpenKeyReadOnly(key)) return;
    state += "[" + key + "]\n";
    for (const TRegValueInfo& value : registry.GetValues()) {
      TRegDataType type;
      std::string data;
      // Takes the stored type and the raw data, so a value that came back with another type is
      // noticed even if its bytes are the same.
      registry.ReadRaw(value.name, type, data);
      state += "  " + value.name + "=" + std::to_string(type) + ":" + data + "\n";
    }
    // The root is a lone backslash; joining it like other keys would give "\\SOFTWARE" with two
    // backslashes in place of one.
    for (const std::string& name : registry.GetKeyNames())
      DumpKey(machine, state, key == "\\" ? "\\" + name : key + "\\" + name);
  }
  // Stricter than its name: the folder itself must be gone, and one that is present but empty
  // gives false.
  bool AreaEmpty() { return !std::filesystem::exists(machine_.RootPath("transaction")); }

  // Stands in for starting programs: it notes the command line in runs_ and reports success. It
  // captures this, so the fixture must outlive a transaction that holds it.
  TProgramRunner Runner() {
    return [this](const std::string& program, const std::string& arguments) {
      runs_.push_back(program + " " + arguments);
      return true;
    };
  }

  // Command lines in the order they were asked for, which the test of compensations compares.
  std::vector<std::string> runs_;
};

// Each change works on the state SetUp makes; in this order they also work
// one after the other.
const TChange kChanges[] = {
    {"a new file in a new folder",
     [](TMachine& m) {
       ASSERT_TRUE(CreateFolders(m, "C:\\App\\Docs\\Guide"));
       ASSERT_TRUE(WriteMachineFile(m, "C:\\App\\Docs\\Guide\\intro.txt", "intro"));
     }},
    {"a file replaced twice",
     [](TMachine& m) {
       ASSERT_TRUE(WriteMachineFile(m, "C:\\App\\Bin\\old.dll", "new library"));
       // Another spelling of the same file. After this second replacement a rollback must still
       // bring back "old library" and not the "new library" in between.
       ASSERT_TRUE(WriteMachineFile(m, "C:\\App\\Bin\\OLD.dll", "newer library"));
     }},
    {"a file written in place",
     [](TMachine& m) {
       TMachineFile file;
       ASSERT_TRUE(file.Open(m, "C:\\App\\Bin\\old.dll", omOpenExisting));
       // Turns "old library" into "old XYZrary", and the truncation to 9 bytes leaves "old XYZra".
       // The file changes where it stands, so its former bytes must have been kept before the
       // first write.
       ASSERT_TRUE(file.WriteAt(4, "XYZ"));
       ASSERT_TRUE(file.Truncate(9));
       ASSERT_TRUE(file.Close());
       TMachineFile created;
       // part.bin does not exist yet, so this open creates it, and a rollback has to remove it and
       // not restore anything. It is closed when the object goes out of scope.
       ASSERT_TRUE(created.Open(m, "C:\\App\\Bin\\part.bin", omOpenAlways));
       ASSERT_TRUE(created.WriteAt(0, "part"));
     }},
    {"a file's time and mode",
     [](TMachine& m) {
       // Seconds and nanoseconds; the 5 makes a time that was kept to whole seconds show in a
       // snapshot with times.
       ASSERT_TRUE(SetFileWriteTime(m, "C:\\App\\readme.txt", {1000000000, 5}));
       ASSERT_TRUE(WriteMachineFile(m, "C:\\App\\tool.txt", "tool"));
       ApplyExecuteBitRule(m, "C:\\App\\setup.exe");
     }},
    {"a new file's time, then another file moved into its place and its time set",
     [](TMachine& m) {
       ASSERT_TRUE(WriteMachineFile(m, "C:\\App\\fresh.txt", "fresh"));
       ASSERT_TRUE(SetFileWriteTime(m, "C:\\App\\fresh.txt", {1100000000, 0}));
       ASSERT_TRUE(DeleteMachineFile(m, "C:\\App\\fresh.txt"));
       // From here the name fresh.txt stands for the old readme.txt. An undo that went by name
       // alone could take it for the file created above, and either drop it or leave its time
       // wrong.
       ASSERT_TRUE(MoveItem(m, "C:\\App\\readme.txt", "C:\\App\\fresh.txt", false));
       ASSERT_TRUE(SetFileWriteTime(m, "C:\\App\\fresh.txt", {1200000000, 0}));
     }},
    {"a new file's folder moved away, an old folder moved to its place and a file of it given a time",
     [](TMachine& m) {
       ASSERT_TRUE(CreateFolders(m, "C:\\App\\New"));
       ASSERT_TRUE(WriteMachineFile(m, "C:\\App\\New\\old.dll", "created"));
       ASSERT_TRUE(MoveItem(m, "C:\\App\\New", "C:\\App\\Moved", false));
       ASSERT_TRUE(MoveItem(m, "C:\\App\\Bin", "C:\\App\\New", false));
       // By now New\\old.dll is the old library that came with Bin, while the file created under
       // that name lies in Moved. The time set here belongs to an old file and must be undone,
       // although the path was first used by a new one.
       ASSERT_TRUE(SetFileWriteTime(m, "C:\\App\\New\\old.dll", {1300000000, 0}));
       // Moves the folder back, so that the later changes in the table still find Bin.
       ASSERT_TRUE(MoveItem(m, "C:\\App\\New", "C:\\App\\Bin", false));
     }},
    {"a file copied over another",
     [](TMachine& m) { ASSERT_TRUE(CopyMachineFile(m, "C:\\App\\setup.exe", "C:\\App\\readme.txt")); }},
    {"a file deleted", [](TMachine& m) { ASSERT_TRUE(DeleteMachineFile(m, "C:\\App\\readme.txt")); }},
    {"more files deleted than one thread deletes at the commit",
     [](TMachine& m) {
       ASSERT_TRUE(CreateFolders(m, "C:\\App\\Many"));
       for (int i = 0; i < 1100; ++i) {
         const std::string file = "C:\\App\\Many\\file" + std::to_string(i) + ".txt";
         ASSERT_TRUE(WriteMachineFile(m, file, "many"));
         // Each file is made and deleted inside the transaction. The folder Many is left empty,
         // and its presence is what the snapshot shows as changed.
         ASSERT_TRUE(DeleteMachineFile(m, file));
       }
     }},
    {"a file moved onto another",
     [](TMachine& m) { ASSERT_TRUE(MoveItem(m, "C:\\App\\setup.exe", "C:\\App\\Bin\\old.dll", true)); }},
    {"a folder moved", [](TMachine& m) { ASSERT_TRUE(MoveItem(m, "C:\\App\\Bin", "C:\\App\\Lib", false)); }},
    {"an empty folder removed", [](TMachine& m) { ASSERT_TRUE(RemoveEmptyFolder(m, "C:\\App\\Empty")); }},
    {"registry keys and values made, changed and deleted",
     [](TMachine& m) {
       TRegistry registry(m, rv32);
       // Opened without creating, so the assertion also confirms that the key from Prepare is
       // there.
       ASSERT_TRUE(registry.OpenKey("\\SOFTWARE\\Velmora\\App\\v1", false));
       registry.WriteString("A", "changed");
       ASSERT_TRUE(registry.DeleteValue("B"));  // in the middle: it comes back in its place
       registry.WriteString("New", "value");
       // Creates Other, Deep and Key in one call; a rollback has to remove all three levels and
       // not just the last.
       ASSERT_TRUE(registry.OpenKey("\\SOFTWARE\\Velmora\\Other\\Deep\\Key", true));
       registry.WriteQword("Q", 7);
     }},
    {"a deletion at restart queued",
     [](TMachine& m) { ASSERT_TRUE(QueueDeletionAtRestart(m, "C:\\App\\setup.exe")); }},
    {"a registry tree deleted",
     [](TMachine& m) {
       TRegistry registry(m, rv32);
       // Takes v1 and the nested Parts\\Core with their values; the order of the values must
       // return as well as their data.
       ASSERT_TRUE(registry.DeleteKey("\\SOFTWARE\\Velmora\\App"));
     }},
    {"a folder tree deleted", [](TMachine& m) { DeleteFolderTree(m, "C:\\App"); }},
};

// All changes run on the same machine, one transaction each, so a rollback that leaves something
// behind would also disturb the cases after it.
TEST_F(MachineTransactionTest, RollBackUndoesEveryKindOfChange) {
  for (const TChange& change : kChanges) {
    SCOPED_TRACE(change.name);
    const std::string before = Snapshot(true);
    TMachineTransaction transaction(machine_, "Test", Runner());
    change.make(machine_);
    // Guards the case itself: a change that did nothing would pass the comparison after the
    // rollback without proving anything.
    ASSERT_NE(Snapshot(true), before);
    const TRollbackResult result = transaction.RollBack();
    // The message calls front(), which is evaluated only when the expectation fails and the list
    // therefore has an entry.
    EXPECT_TRUE(result.left.empty()) << result.left.front();
    EXPECT_GT(result.undone, 0u);
    EXPECT_EQ(Snapshot(true), before);
    EXPECT_TRUE(AreaEmpty());
  }
}

// Runs each change on two fresh machines, one with and one without a transaction, so the plain
// result is the measure and no expected state needs writing down.
TEST_F(MachineTransactionTest, CommitKeepsTheChangesAsTheyAreWithoutATransaction) {
  for (const TChange& change : kChanges) {
    SCOPED_TRACE(change.name);
    testing::TTestMachine plain, transacted;
    Prepare(plain.machine);
    Prepare(transacted.machine);
    change.make(plain.machine);
    {
      TMachineTransaction transaction(transacted.machine, "Test", Runner());
      change.make(transacted.machine);
      transaction.Commit();
    }
    // Compared without times, since the two machines were written at different moments.
    EXPECT_EQ(Snapshot(transacted.machine), Snapshot(plain.machine));
    EXPECT_FALSE(std::filesystem::exists(transacted.machine.RootPath("transaction")));
  }
}

TEST_F(MachineTransactionTest, ATransactionNeverFinishedRollsBackWhenItEnds) {
  const std::string before = Snapshot();
  {
    TMachineTransaction transaction(machine_, "Test", Runner());
    // All changes share one transaction, so they pile up on the same files and keys and can be
    // undone correctly just in reverse order.
    for (const TChange& change : kChanges) change.make(machine_);
  }
  EXPECT_EQ(Snapshot(), before);
  EXPECT_TRUE(AreaEmpty());
}

TEST_F(MachineTransactionTest, AProcessThatDiedIsRolledBackByTheNextOne) {
  const std::string before = Snapshot();
  // With the 16 changes of the table the child stops after 1, 8 and 16 of them.
  for (size_t killAfter : {size_t(1), std::size(kChanges) / 2, std::size(kChanges)}) {
    SCOPED_TRACE(killAfter);
    pid_t child = ::fork();
    if (child == 0) {
      TTraceLog trace;
      // The child works through its own machine object on the same root, as a separate program
      // would, and not through the parent's.
      TMachine machine(machine_.Root(), trace);
      TMachineTransaction transaction(machine, "Killed", {});
      for (size_t i = 0; i < killAfter; ++i) kChanges[i].make(machine);
      ::_exit(0);  // dies with the transaction open
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(TransactionWaiting(machine_));
    // An unfinished transaction blocks a new one until it is recovered; otherwise the new changes
    // would be mixed with the old ones.
    EXPECT_THROW(TMachineTransaction(machine_, "Blocked", Runner()), ESetupError);

    // The layer's caches of this process are stale after the other one.
    ClearPathCache(machine_);
    TRollbackResult result;
    // Run by the parent, which never saw the changes: all that is needed for the undo must come
    // from the transaction area on disk.
    ASSERT_TRUE(RecoverTransaction(machine_, Runner(), result));
    EXPECT_TRUE(result.left.empty());
    EXPECT_FALSE(TransactionWaiting(machine_));
    EXPECT_EQ(Snapshot(), before);
    // A second recovery finds nothing to do and says so. The state is then back at the start for
    // the next round of the loop.
    EXPECT_FALSE(RecoverTransaction(machine_, Runner(), result));
  }
}

TEST_F(MachineTransactionTest, AnAreaLeftBeforeItsJournalWasWrittenIsRemovedByRecovery) {
  // A process killed between making the area and creating its journal.
  std::filesystem::create_directories(machine_.RootPath("transaction/aside"));
  TRollbackResult result;
  // False because no transaction was rolled back, even though the leftover folder was removed.
  EXPECT_FALSE(RecoverTransaction(machine_, Runner(), result));
  EXPECT_FALSE(std::filesystem::exists(machine_.RootPath("transaction")));
}

TEST_F(MachineTransactionTest, ARollbackThatIsStoppedGoesOnWhereItStopped) {
  const std::string before = Snapshot();
  pid_t child = ::fork();
  if (child == 0) {
    TTraceLog trace;
    TMachine machine(machine_.Root(), trace);
    TMachineTransaction transaction(machine, "Stopped", {});
    for (const TChange& change : kChanges) change.make(machine);
    // The rollback dies half-way.
    size_t undone = 0;
    transaction.RollBack([&](size_t done, size_t total) {
      undone = done;
      // With 40 steps in total the child ends after step 20. Exit code 0 therefore means the
      // half-way point was reached, while a rollback that runs to its end gives 1.
      if (done == total / 2) ::_exit(0);
    });
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ClearPathCache(machine_);
  TRollbackResult result;
  // Recovery has to cope with the steps already undone: the final state must equal the one before,
  // and nothing may be reported as left.
  ASSERT_TRUE(RecoverTransaction(machine_, Runner(), result));
  EXPECT_TRUE(result.left.empty());
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(MachineTransactionTest, AFileDiscardedUnderATransactionNeverReachesItsPlace) {
  TMachineTransaction transaction(machine_, "Test", Runner());
  TMachineFile file;
  // omCreateAlways replaces the whole file, unlike the in-place change above, so the new content
  // can wait elsewhere until the file is finished.
  ASSERT_TRUE(file.Open(machine_, "C:\\App\\readme.txt", omCreateAlways));
  ASSERT_TRUE(file.WriteAll("half"));
  EXPECT_EQ(ReadMachineFile(machine_, "C:\\App\\readme.txt"), "read me");  // written beside it
  file.Discard();
  EXPECT_EQ(ReadMachineFile(machine_, "C:\\App\\readme.txt"), "read me");
  std::vector<TFolderEntry> entries;
  ASSERT_TRUE(ListFolderEntries(machine_, "C:\\App", entries));
  EXPECT_EQ(entries.size(), 4u);  // Bin, Empty, readme.txt, setup.exe: no file beside
  // The commit comes after the discard and must not bring the dropped content into place.
  transaction.Commit();
  EXPECT_EQ(ReadMachineFile(machine_, "C:\\App\\readme.txt"), "read me");
}

TEST_F(MachineTransactionTest, ProgramsAreUndoneByTheirCompensationInReverseOrder) {
  TMachineTransaction transaction(machine_, "Test", Runner());
  // Made before regasm is recorded. As the undo runs backwards, grid.dll is still there when the
  // program that unregisters it is called, and is deleted afterwards.
  ASSERT_TRUE(WriteMachineFile(machine_, "C:\\App\\Bin\\grid.dll", "grid"));
  // Records a run and how to undo it; the three kinds of compensation have different results. Run
  // is carried out at the rollback, NotNeeded is passed over silently, and None ends up in the
  // list of what is left.
  ASSERT_TRUE(JournalProgramRun(machine_, "C:\\regasm.exe", "\"grid.dll\" /codebase",
                                TCompensation::Run("C:\\regasm.exe", "\"grid.dll\" /u /silent")));
  ASSERT_TRUE(JournalProgramRun(machine_, "C:\\ngen.exe", "eqi 2", TCompensation::NotNeeded("runs queued work")));
  ASSERT_TRUE(JournalProgramRun(machine_, "C:\\tool.exe", "/update", TCompensation::None("a custom tool")));
  ASSERT_TRUE(JournalProgramRun(machine_, "C:\\InstallUtil.exe", "x.dll",
                                TCompensation::Run("C:\\InstallUtil.exe", "/u x.dll")));
  const TRollbackResult result = transaction.RollBack();
  // InstallUtil was recorded last and is undone first. ngen and tool.exe are missing here because
  // they have no command to run.
  EXPECT_EQ(runs_, (std::vector<std::string>{"C:\\InstallUtil.exe /u x.dll", "C:\\regasm.exe \"grid.dll\" /u /silent"}));
  ASSERT_EQ(result.left.size(), 1u);
  EXPECT_NE(result.left[0].find("C:\\tool.exe /update was run and has no inverse (a custom tool)"), std::string::npos);
  EXPECT_FALSE(FileExists(machine_, "C:\\App\\Bin\\grid.dll"));
}

TEST_F(MachineTransactionTest, WhatCannotBeUndoneIsReportedWithItsPlace) {
  const std::string outside = dir_ / "outside.txt";
  TMachineTransaction transaction(machine_, "Test", Runner());
  ASSERT_TRUE(CreateFolders(machine_, "C:\\App\\New"));
  // Something setup did not write lands in the new folder.
  testing::WriteFileBytes(ToHostPath(machine_, "C:\\App\\New\\user.txt"), "the user's");
  const TRollbackResult result = transaction.RollBack();
  // The rollback keeps the folder and the foreign file and reports them, because deleting what
  // setup did not write would destroy the user's data.
  ASSERT_EQ(result.left.size(), 1u);
  EXPECT_EQ(result.left[0], "folder C:\\App\\New stays: it holds what setup did not put there (user.txt)");
  EXPECT_EQ(ReadMachineFile(machine_, "C:\\App\\New\\user.txt"), "the user's");
}

TEST_F(MachineTransactionTest, AWriteTheDiskCannotTakeIsNotedAsTheRefusal) {
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process when a write passes the size limit; ignored, it lets the
  // write fail with an error that the layer can note.
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  TMachineTransaction transaction(machine_, "Test", Runner());
  EXPECT_EQ(transaction.Refusal(), mrNone);
  struct rlimit limited = saved;
  // Lowers just the soft limit. The hard limit stays, so the old value can be set again without
  // privileges.
  limited.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // The result is kept for later, so that the limit and the signal handler are restored before any
  // expectation can print or write. 10000 bytes cannot fit below 4096.
  const bool written = WriteMachineFile(machine_, "C:\\App\\big.bin", std::string(10000, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(written);
  EXPECT_EQ(MachineLastError(), kErrorFileTooLarge);
  // The transaction remembers the reason and the path of the refusal by itself, apart from the
  // last error of the layer.
  EXPECT_EQ(transaction.Refusal(), mrFileTooLarge);
  EXPECT_EQ(transaction.RefusedPath(), "C:\\App\\big.bin");
  transaction.RollBack();
  EXPECT_FALSE(FileExists(machine_, "C:\\App\\big.bin"));
  EXPECT_TRUE(std::filesystem::is_empty(ToHostPath(machine_, "C:\\App\\Empty")));
}

}  // namespace
}  // namespace velmora
