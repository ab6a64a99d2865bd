// Faults of the machine setup runs on, and what a crash leaves: a registry
// store whose write lock another program holds, a store that is a link to
// another machine's, a store with a damaged page, a read-only machine, a
// file-size limit, and a core dump taken while setup holds the package key.
// Each ends with a message that says what happened, in words.
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <thread>

#include "e2e_fixture.h"
#include "package/descriptor_encoder.h"

namespace velmora::testing {
namespace {

class E2eMachineFaultsTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    InitMachine();
  }
  void TearDown() override { WriteFileBytes(dir_ / "release-tool", "go"); }  // a held tool never outlives the test

  std::string Store() const { return machine_.RootPath("registry.db"); }
  bool Traced(const std::string& text) { return DebugTrace().find(text) != std::string::npos; }
};

TEST_F(E2eMachineFaultsTest, ARegistryStoreLockedByAnotherProgramEndsWithAMessageNamingTheLock) {
  const std::string package = BuildSuite();
  CloseRegistryStore(machine_);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(Store().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const auto start = std::chrono::steady_clock::now();
  const int code = RunSetup(package, {"/Q", "/EULA=Accept", "/DEBUG"});
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  std::printf("registry lock held: setup ended after %.1f s\n", waited);
  EXPECT_EQ(code, 6) << DebugTrace();
  EXPECT_TRUE(Traced("Registry store busy, waiting for its write lock: " + Store())) << DebugTrace();
  EXPECT_TRUE(Traced("The registry store " + Store() +
                     " is locked: another program holds its write lock and did not release it within 10 s"))
      << DebugTrace();
  EXPECT_FALSE(Traced("==[Install]"));
  EXPECT_FALSE(Exists(kInstallDir));
  // Once the lock is gone, the same setup installs.
  EXPECT_EQ(RunSetup(package, {"/Q", "/EULA=Accept"}), 0) << ReadFileBytes(dir_ / "stderr.txt");
}

TEST_F(E2eMachineFaultsTest, ARegistryStoreThatIsALinkToAnotherMachinesIsRefused) {
  const std::string package = BuildSuite();
  TTestMachine other;
  {
    TRegistry registry(other.machine, rv64);
    ASSERT_TRUE(registry.OpenKey("\\SOFTWARE\\Other", true));
    registry.WriteString("owner", "another machine");
  }
  CloseRegistryStore(other.machine);
  const std::string otherStore = other.machine.RootPath("registry.db");
  const std::string otherBytes = ReadFileBytes(otherStore);
  CloseRegistryStore(machine_);
  for (const char* extra : {"", "-wal", "-shm"}) std::filesystem::remove(Store() + extra);
  std::filesystem::create_symlink(otherStore, Store());

  EXPECT_EQ(RunSetup(package, {"/Q", "/EULA=Accept", "/DEBUG"}), 6) << DebugTrace();
  EXPECT_TRUE(Traced("The registry store " + Store() + " is refused: " + Store() +
                     " is a symbolic link, and the store is never written through one"))
      << DebugTrace();
  EXPECT_EQ(ReadFileBytes(otherStore), otherBytes);
  EXPECT_FALSE(Exists(kInstallDir));
}

TEST_F(E2eMachineFaultsTest, ARegistryStoreWithADamagedPageIsSaidToBeDamaged) {
  const std::string package = BuildSuite();
  CloseRegistryStore(machine_);
  // Checkpointed into the store file, then one of its pages lost.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(Store().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  std::string bytes = ReadFileBytes(Store());
  ASSERT_GE(bytes.size(), 4u * 4096) << "a store of a few pages";
  std::fill(bytes.begin() + 2 * 4096, bytes.begin() + 3 * 4096, '\0');
  WriteFileBytes(Store(), bytes);

  EXPECT_EQ(RunSetup(package, {"/Q", "/EULA=Accept", "/DEBUG"}), 6) << DebugTrace();
  EXPECT_TRUE(Traced("The registry store " + Store() + " is damaged: ")) << DebugTrace();
  EXPECT_FALSE(Traced("is not installed on this machine")) << DebugTrace();
  EXPECT_FALSE(Exists(kInstallDir));
}

// A machine folder on a read-only mount (a mount namespace of the test's
// own, so nothing else sees it).
TEST_F(E2eMachineFaultsTest, AReadOnlyMachineSaysItCannotBeChanged) {
  const std::string package = BuildSuite();
  const std::string root = machine_.Root();
  const std::string namespaceOptions = ::geteuid() == 0 ? "--mount" : "--map-root-user --mount";
  auto readOnly = [&](const std::string& command) {
    return Shell("unshare " + namespaceOptions + " sh -c \"mount --bind '" + root + "' '" + root +
                 "' && mount -o remount,bind,ro '" + root + "' && cd '" + dir_.path() + "' && " + command + "\" >'" +
                 (dir_ / "ro-out.txt") + "' 2>&1");
  };
  if (readOnly("true") != 0) GTEST_SKIP() << "no mount namespace here: " << ReadFileBytes(dir_ / "ro-out.txt");

  EXPECT_EQ(readOnly("'" + package + "' /Q /EULA=Accept /DEBUG"), 6);
  EXPECT_TRUE(Traced("Setup cannot change the machine " + root + ": its lock file " + root +
                     "/installer.lock cannot be opened: Read-only file system"))
      << DebugTrace();
  EXPECT_FALSE(Traced("Another setup is running")) << DebugTrace();

  EXPECT_EQ(readOnly("'" + BuiltProgram("tools/bin/velmora-machine") + "' reg add 'HKLM\\SOFTWARE\\X'"), 1);
  const std::string said = ReadFileBytes(dir_ / "ro-out.txt");
  EXPECT_NE(said.find("velmora-machine: the machine " + root + " cannot be changed: its lock file " + root +
                      "/installer.lock cannot be opened: Read-only file system"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("another program is changing the machine"), std::string::npos) << said;
}

// File-size limits (ulimit -f, in blocks of 512 bytes) that the writes of
// setup pass: each write beyond the limit fails with its message, in words,
// and setup ends with its exit code instead of being killed by SIGXFSZ.
TEST_F(E2eMachineFaultsTest, AFileSizeLimitIsAWriteErrorWithItsMessage) {
  const std::string package = BuildSuite();
  struct TCase {
    int blocks;
    int exitCode;
    const char* message;
  } cases[] = {
      // 1 MiB: not even the archive plug-in fits into its memory file.
      {2048, 6,
       "Cannot initialize setup - its archive plug-in cannot be loaded: cannot copy /proc/self/exe into a memory "
       "file: File too large (the file-size limit of this process, ulimit -f, is below its "},
      // 4 MiB: the plug-in loads, the kept setup copy is larger: the
      // operation is rolled back.
      {8192, 6,
       "The installation could not be completed: a file is larger than the file-size limit of this process allows ("},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.blocks);
    const int code = RunSetup("/bin/sh", {"-c", "ulimit -f " + std::to_string(c.blocks) + " && exec \"$0\" \"$@\"",
                                          package, "/Q", "/EULA=Accept", "/DEBUG"});
    EXPECT_EQ(code, c.exitCode) << DebugTrace();
    EXPECT_TRUE(Traced(c.message)) << DebugTrace();
    EXPECT_TRUE(Traced("File too large")) << DebugTrace();
  }
}

// A suite whose custom tool is held until the test releases it: setup waits
// in it after extracting the files, holding the package key.
class E2eCoreDumpTest : public E2eMachineFaultsTest {
 protected:
  std::string HeldSuite(std::string& stored) {
    const std::string descriptor = WithHeldTool(SuiteDescriptor("Components", "14.2.5.0"));
    TBundleItems items = BuildBundleItems(machine_, TBundleInput{descriptor, WriteContent("content", "b5"), ""});
    for (const TPackageItemData& item : items.items)
      if (item.id == 5) stored = item.data;
    return WritePackage("pkg/" + kSetupName, items.items);
  }

  // Starts a program in dir_ with core dumps allowed and the environment
  // given; returns its process id.
  pid_t StartWithCoreDumps(const std::vector<std::string>& argv, const std::string& variable = "",
                           const std::string& value = "") {
    pid_t pid = ::fork();
    if (pid == 0) {
      rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
      ::setrlimit(RLIMIT_CORE, &unlimited);
      if (!variable.empty()) ::setenv(variable.c_str(), value.c_str(), 1);
      std::vector<char*> pointers;
      for (const std::string& a : argv) pointers.push_back(const_cast<char*>(a.c_str()));
      pointers.push_back(nullptr);
      if (::chdir(dir_.path().c_str()) == 0) ::execv(argv[0].c_str(), pointers.data());
      ::_exit(127);
    }
    return pid;
  }

  // Ends the process with SIGABRT; true when the kernel wrote its core.
  static bool AbortAndDumped(pid_t pid) {
    ::kill(pid, SIGABRT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
    return WIFSIGNALED(status) && WCOREDUMP(status);
  }

  std::vector<std::string> CoreFiles() {
    std::vector<std::string> cores;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      if (entry.path().filename().string().starts_with("core")) cores.push_back(entry.path());
    return cores;
  }
};

TEST_F(E2eCoreDumpTest, NoCoreDumpIsWrittenWhileSetupHoldsThePackageKey) {
  // Core dumps are written here at all: a program that holds no secret
  // leaves one.
  pid_t control = StartWithCoreDumps({"/bin/sleep", "60"});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!AbortAndDumped(control)) GTEST_SKIP() << "this system writes no core dumps (kernel.core_pattern)";
  for (const std::string& core : CoreFiles()) std::filesystem::remove(core);

  std::string stored;
  const std::string package = HeldSuite(stored);
  pid_t setup =
      StartWithCoreDumps({package, "/Q", "/EULA=Accept", "/DEBUG"}, "VELMORA_HOLD_HOLDTOOL", dir_ / "release-tool");
  bool held = false;
  for (int i = 0; i < 1500 && !held; ++i) {
    held = HeldToolStarted();
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!held) ::kill(setup, SIGKILL);
  ASSERT_TRUE(held) << DebugTrace();
  ASSERT_TRUE(Exists(kInstallDir + "Tools\\GridDesigner.exe"));  // the files were extracted with the key

  EXPECT_FALSE(AbortAndDumped(setup));
  const std::vector<std::string> cores = CoreFiles();
  EXPECT_TRUE(cores.empty());
  // Should a system write one anyway, it holds no key: neither as the
  // 16-bit units the plug-in is given nor as bytes.
  const auto key = DescriptorArchiveKey(stored);
  std::string bytes, units;
  for (size_t i = 0; i < 24; ++i) {
    bytes += char(key[2 * i]);
    units += std::string(reinterpret_cast<const char*>(&key[2 * i]), 2);
  }
  for (const std::string& core : cores) {
    const std::string dump = ReadFileBytes(core);
    EXPECT_EQ(dump.find(units), std::string::npos) << core;
    EXPECT_EQ(dump.find(bytes), std::string::npos) << core;
  }
}

}  // namespace
}  // namespace velmora::testing
