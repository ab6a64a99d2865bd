// Runs that must not harm the machine: setups started together, damaged
// packages and programs.
#include <fcntl.h>

#include <chrono>
#include <thread>

#include "e2e_fixture.h"
#include "package/sevenzip.h"
#include "platform/machine/machine_lock.h"

namespace velmora::testing {
namespace {

// Runs the real setup program as child processes against a test machine and judges it by three
// things: the exit code, the text in its debug trace and what is left on the machine. Where a run
// must be refused, a snapshot taken beforehand is compared with one taken afterwards, so a stray
// file or key shows even if no check names it. The helpers supply what the plain fixture runs
// lack: waiting for a spawned process, seeing the machine lock taken, and making a damaged copy of
// a good package.
class E2eReliabilityTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    InitMachine();
  }

  // Blocks until the child ends. A child killed by a signal has no exit code and gives -1, so a
  // crash cannot pass for an expected code such as 0.
  static int WaitFor(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Waits until some program holds the machine lock.
  void AwaitLockHolder() {
    for (int i = 0; i < 400; ++i) {
      // A zero timeout makes this a probe. If it gets the lock itself, the temporary gives it up
      // at the end of the condition, before the sleep, so the awaited program can take it. 400
      // probes 5 ms apart give up after about two seconds.
      if (!TMachineLock(machine_, std::chrono::milliseconds(0)).Held()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FAIL() << "no program took the machine lock";
  }

  // The setup file with one byte flipped inside the packed data of its data
  // archive (the descriptor stays readable).
  std::string Damaged(const std::string& hostSetup, const std::string& name) {
    std::string bytes = ReadFileBytes(hostSetup);
    // The search starts behind the program image, so the same signature bytes inside the program
    // cannot be mistaken for the data archive.
    const size_t archive = bytes.find("7z\xBC\xAF\x27\x1C", ReadImage(machine_, hostSetup).size());
    EXPECT_NE(archive, std::string::npos);
    // A 7z file starts with a 32-byte header, so offset 64 lies 32 bytes into what follows it. XOR
    // with a nonzero value changes the byte whatever it was.
    bytes[archive + 64] ^= 0x20;
    std::string output = dir_ / name;
    WriteFileBytes(output, bytes);
    // The copy is run as a program, so it needs the execute permission.
    std::filesystem::permissions(output, std::filesystem::perms::owner_all);
    return output;
  }
};

TEST_F(E2eReliabilityTest, AnInstallStartedDuringAnUninstallWaitsForIt) {
  std::string package = BuildSuite();
  ASSERT_EQ(RunSetup(package, {"/Q", "/EULA=Accept"}), 0);
  pid_t uninstall = SpawnQuietly({Host(kInstallDir + kSetupName), "/Q", "-U"});
  // The order matters: if the install were spawned before the uninstall held the lock, it could go
  // first, and the uninstall would then remove its files.
  AwaitLockHolder();
  pid_t install = SpawnQuietly({package, "/Q", "/EULA=Accept"});
  EXPECT_EQ(WaitFor(uninstall), 0);
  EXPECT_EQ(WaitFor(install), 0);
  // The install came second and found nothing installed.
  ExpectSuiteFiles("b5", AllFiles);
  EXPECT_EQ(Values(kBundleKey)["Build"], "5");
}

TEST_F(E2eReliabilityTest, WhileTheLockIsHeldSetupAndMachineChangesAreRefused) {
  std::string package = BuildSuite();
  std::string before = MachineSnapshot();
  {
    // The test process holds the lock itself, so the child processes meet a foreign holder. The
    // inner block ends the hold before the last run.
    TMachineLock held(machine_, std::chrono::milliseconds(0));
    ASSERT_TRUE(held.Held());
    EXPECT_EQ(RunSetup(package, {"/Q", "/EULA=Accept", "/DEBUG"}), 6);
    EXPECT_NE(DebugTrace().find("Another setup is running on this machine. Run setup again when it has finished."),
              std::string::npos)
        << DebugTrace();
    EXPECT_EQ(Machine("reg add HKLM\\SOFTWARE\\Probe /v Value /d 1"), 1);
    EXPECT_NE(MachineOutput().find("another program is changing the machine"), std::string::npos) << MachineOutput();
    EXPECT_EQ(Machine("reg export"), 0) << MachineOutput();  // reading needs no lock
  }
  EXPECT_EQ(MachineSnapshot(), before);
  // The same package now installs, so the refusal came from the lock alone and left nothing in the
  // way.
  EXPECT_EQ(RunSetup(package, {"/Q", "/EULA=Accept"}), 0);
}

TEST_F(E2eReliabilityTest, ADamagedPackageIsRefusedAndChangesNothing) {
  std::string package = BuildSuite();
  std::string damaged = Damaged(package, "damaged-setup");
  std::string before = MachineSnapshot();
  const std::string corrupt = "The installations self check detected that the installation file was corrupt.";
  EXPECT_EQ(RunSetup(damaged, {"/Q", "/EULA=Accept", "/DEBUG"}), 6);
  EXPECT_NE(DebugTrace().find(corrupt), std::string::npos) << DebugTrace();
  EXPECT_EQ(MachineSnapshot(), before);

  // An update from a damaged newer build leaves the installed one alone.
  ASSERT_EQ(RunSetup(package, {"/Q", "/EULA=Accept"}), 0);
  std::string newer = BuildSuite("14.2.6.0", "b6", "pkg6");
  std::string damagedNewer = Damaged(newer, "damaged-newer");
  // Taken again because the install above changed the machine: from here on, unchanged means the
  // older build is still fully in place.
  before = MachineSnapshot();
  // Both ways into the damaged file are tried, a plain run over the installed build and a repair.
  for (const char* operation : {"/EULA=Accept", "-R"}) {
    EXPECT_EQ(RunSetup(damagedNewer, {"/Q", operation}), 6) << operation;
    EXPECT_EQ(MachineSnapshot(), before) << operation;
  }
  ExpectSuiteFiles("b5", AllFiles);
}

TEST_F(E2eReliabilityTest, ADataFileWhoseFileListCannotBeReadIsFoundBeforeAnythingChanges) {
  std::string content = WriteContent("content", "b5");
  // The descriptor and the archive are sound here. Only the file list is bad: an entry is a name,
  // a comma and a size, and "12x" is no number.
  const std::string stored = StoredDescriptorGathering(SuiteDescriptor("Components", "14.2.5.0"), 36);
  std::string package =
      WritePackage("pkg/" + kSetupName, ItemsWithStoredDescriptor(stored, content, "Bin\\Velmora.Grids.dll,12x\n"));
  std::string before = MachineSnapshot();
  EXPECT_EQ(RunSetup(package, {"/Q", "/EULA=Accept", "/DEBUG"}), 6);
  EXPECT_NE(DebugTrace().find("'12x' is not a valid integer value"), std::string::npos) << DebugTrace();
  EXPECT_EQ(MachineSnapshot(), before);
}

TEST_F(E2eReliabilityTest, ASetupWhosePlugInIsDamagedStopsAtStartUp) {
  std::string package = BuildSuite();
  std::string bytes = ReadFileBytes(package);
  const TLibraryImage image = sevenzip::HostPluginImage();
  const std::string plugin = ReadFileBytes(image.hostPath).substr(image.offset, image.size);
  // Finds the plug-in inside the package by its first 4096 bytes, which also cover the range
  // overwritten below.
  const size_t at = bytes.find(plugin.substr(0, 4096));
  ASSERT_NE(at, std::string::npos);
  // The first 0x40 bytes, the size of a 64-bit ELF header, stay intact, so the plug-in still looks
  // like a library. The 448 bytes after it are overwritten, room for eight program headers of 56
  // bytes.
  for (size_t i = 0x40; i < 0x200; ++i) bytes[at + i] = '\xEE';  // its program headers
  std::string damaged = dir_ / "damaged-program";
  WriteFileBytes(damaged, bytes);
  std::filesystem::permissions(damaged, std::filesystem::perms::owner_all);
  std::string before = MachineSnapshot();
  EXPECT_EQ(RunSetup(damaged, {"/Q", "/EULA=Accept", "/DEBUG"}), 6);
  EXPECT_NE(DebugTrace().find("the setup program is damaged: its archive plug-in cannot be loaded"), std::string::npos)
      << DebugTrace();
  EXPECT_EQ(MachineSnapshot(), before);
}

TEST_F(E2eReliabilityTest, DriveRootsAndSystemFoldersCannotHoldAnInstallation) {
  std::string package = BuildSuite();
  std::string before = MachineSnapshot();
  const struct {
    const char* folder;
    // A part of the expected message. Entries that begin with a space leave open how the trace
    // spells the folder; the lower-case entry shows that case does not matter and that the path is
    // reported as it was typed.
    const char* why;
  } refusals[] = {
      {"C:\\", "C:\\ is the root of a drive and cannot hold an installation: choose a folder below it."},
      {"C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319", " is a system folder and cannot hold an installation"},
      {"C:\\Program Files (x86)", " is a system folder and cannot hold an installation"},
      {"c:\\users\\public", "c:\\users\\public is a system folder and cannot hold an installation"},
      {"C:\\Windows", "C:\\Windows is a system folder and cannot hold an installation: choose a folder of its own."},
  };
  for (const auto& [folder, why] : refusals) {
    EXPECT_EQ(RunSetup(package, {"/Q", "/EULA=Accept", std::string("/INSTALLPATH=") + folder, "/DEBUG"}), 6) << folder;
    EXPECT_NE(DebugTrace().find(why), std::string::npos) << DebugTrace();
    EXPECT_EQ(MachineSnapshot(), before) << folder;
  }
}

TEST_F(E2eReliabilityTest, UninstallKeepsWhatItDidNotInstallInASharedFolder) {
  std::string package = BuildSuite();
  const std::string shared = "C:\\Tools\\";
  // Both files are there before the install, one beside the suite's files and one in a subfolder
  // the suite does not own.
  WriteFileBytes(Host(shared + "notes.txt"), "mine");
  WriteFileBytes(Host(shared + "Notes\\todo.txt"), "not from the suite");
  ASSERT_EQ(RunSetup(package, {"/Q", "/EULA=Accept", "/INSTALLPATH=" + shared}), 0);
  ASSERT_TRUE(Exists(shared + "Tools\\GridDesigner.exe"));
  ASSERT_TRUE(Exists(shared + kSetupName));

  // No install path is given, so the uninstall has to find the shared folder from what the
  // installation left on the machine.
  ASSERT_EQ(RunSetup(package, {"/Q", "-U", "/DEBUG"}), 0) << DebugTrace();
  EXPECT_EQ(Read(shared + "notes.txt"), "mine");
  EXPECT_EQ(Read(shared + "Notes\\todo.txt"), "not from the suite");
  EXPECT_NE(DebugTrace().find("Kept, not installed by setup: " + shared + "notes.txt"), std::string::npos);
  std::vector<std::string> left;
  // Folders are listed as well as files, so an empty folder left behind would fail the comparison.
  for (const auto& e : std::filesystem::recursive_directory_iterator(Host(shared)))
    left.push_back(std::filesystem::relative(e.path(), Host(shared)).string());
  // Directory iteration has no fixed order. Sorted by bytes, "Notes" comes before "notes.txt", as
  // the expected list has it.
  std::sort(left.begin(), left.end());
  // The installation's own folders (Bin, Tools, Sources, ...) are gone.
  EXPECT_EQ(left, (std::vector<std::string>{"Notes", "Notes/todo.txt", "notes.txt"}));
  EXPECT_FALSE(KeyExists(kUninstallKey));
}

TEST_F(E2eReliabilityTest, LogFilesReplaceLinksInsteadOfWritingThroughThem) {
  std::string package = BuildSuite();
  WriteFileBytes(dir_ / "victim.txt", "untouched");
  std::filesystem::create_symlink(dir_ / "victim.txt", dir_ / "setup_trace.log");
  const std::string keptLog = Host(kInstallDir + "setup-suite.log");
  // The link has to be in place before the first install, so the installation folder is made by
  // hand.
  std::filesystem::create_directories(std::filesystem::path(keptLog).parent_path());
  std::filesystem::create_symlink(dir_ / "victim.txt", keptLog);

  ASSERT_EQ(RunSetup(package, {"/Q", "/EULA=Accept"}), 0);  // writes the kept copy's log
  ASSERT_EQ(RunSetup(package, {"/Q", "-R", "/DEBUG"}), 0);
  EXPECT_EQ(ReadFileBytes(dir_ / "victim.txt"), "untouched");
  // An untouched victim would also be seen if no log had been written, so both paths must now be
  // ordinary files that hold a trace.
  for (const std::string& log : {std::string(dir_ / "setup_trace.log"), keptLog}) {
    EXPECT_FALSE(std::filesystem::is_symlink(log)) << log;
    EXPECT_NE(ReadFileBytes(log).find("Trace started"), std::string::npos) << log;
  }
}

TEST_F(E2eReliabilityTest, AnArgumentCannotForgeTraceLines) {
  std::string package = BuildSuite();
  // The name is no product of the package: a recorded error, nothing installed.
  ASSERT_EQ(RunSetup(package, {"/Q", "/EULA=Accept", "/DEBUG", "Grids\r\n12/15/26 12:00:00 ==[Install complete]"}), 1);
  EXPECT_EQ(ReadFileBytes(dir_ / "stderr.txt"),
            "Error: Product \"Grids\\r\\n12/15/26 12:00:00 ==[Install complete]\" is not in this package\n");
  std::string trace = DebugTrace();
  // The leading line break matters: the text may appear within a line, but must not start one.
  EXPECT_EQ(trace.find("\n12/15/26 12:00:00 ==[Install complete]"), std::string::npos) << trace;
  // Shows that the argument did reach the trace, with its line break written out as visible
  // characters.
  EXPECT_NE(trace.find("Grids\\r\\n12/15/26 12:00:00"), std::string::npos) << trace;
}

}  // namespace
}  // namespace velmora::testing
