// The .NET half of a suite's lifecycle with the real setup on fresh
// machines: the assembly cache at the fusion paths, the calls of ngen,
// InstallUtil, regasm and the toolbox creator as the machine's journal holds
// them, failures of those tools, a store file in use, refused assemblies and
// the native-image queue.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "e2e_fixture.h"
#include "platform/assembly_cache.h"
#include "platform/machine/files.h"
#include "support/dotnet_suite.h"

namespace velmora::testing {
namespace {

const std::string kFramework = kInstallDir + "Bin\\Framework\\";
const std::string kSystem = kInstallDir + "System\\";
// kInstallDir ends in a backslash. It is dropped here because a backslash right before a closing
// quote would escape that quote on a Windows command line.
const std::string kInstallFolder = kInstallDir.substr(0, kInstallDir.size() - 1);
const std::string kAssemblyFolders =
    "\\SOFTWARE\\Microsoft\\.NETFramework\\v4.0.30319\\AssemblyFoldersEx\\Velmora Components 14.2";

// The calls of one run as the tools received them, in the order the
// documents give: the journal lines the stand-ins write.
std::string Toolbox(const std::string& removal, const std::string& names) {
  // The removal switch brings its own trailing blank: "/REMOVE " gives "/Q /REMOVE /APP:", an
  // empty one "/Q /APP:". The journal shows the arguments after parsing, so quotes enclose a whole
  // argument here, while the trace has them around the path alone.
  const std::string bin = kInstallDir + "Bin\\";
  return "toolboxcreator.exe /Q " + removal + "/APP:" + names + " \"/PATH:" + bin + "Framework\" \"/SLPATH:" + bin +
         "Silverlight\" \"/WINRTPATH:" + bin + "WinRT\" \"/COMPONENTSXML:" + kInstallDir + "Tools\\components.xml\"";
}
std::string Regasm(const std::string& arguments) {
  return "regasm.exe \"" + kSystem + "Grids\\Velmora.Grid.dll\" " + arguments;
}
std::string InstallUtil(const std::string& removal, const std::string& file) {
  return "InstallUtil.exe " + removal + "/LogToConsole=true /LogFile= /ShowCallStack \"/InstallDir=" + kInstallFolder +
         "\" \"/DemosDir=" + kDemosDir.substr(0, kDemosDir.size() - 1) +
         "\" /Version=14.2.5.0 /Component=Grids /DemosName=Grids \"" + kSystem + "Grids\\" + file + "\"";
}
std::vector<std::string> InstallCalls() {
  return {Toolbox("", "Charts;Grids"), Regasm("/codebase"), InstallUtil("", "Velmora.Grids.Install.dll"),
          InstallUtil("", "Velmora.Grids.Templates.dll")};
}
// The steps run in the opposite order to InstallCalls(), with the toolbox last instead of first,
// but the two installers keep their order between themselves.
std::vector<std::string> RemovalCalls() {
  return {InstallUtil("/u ", "Velmora.Grids.Install.dll"), InstallUtil("/u ", "Velmora.Grids.Templates.dll"),
          Regasm("/u /silent"), Toolbox("/REMOVE ", "Charts;Grids")};
}
// A multiset, because native images are generated side by side and their journal lines can come in
// a different order each time, while a missing or doubled call must still show. Either direction
// gives five lines: four assemblies and one "eqi 2". Only the install lines name a queue.
std::multiset<std::string> NativeImageCalls(bool install) {
  auto line = [&](const std::string& file, const char* queue) {
    return install ? "ngen.exe install \"" + kFramework + file +
                         "\" /NoDependencies /Version:v4.0.30319 /queue:" + queue + " /nologo"
                   : "ngen.exe uninstall \"" + kFramework + file + "\" /nologo";
  };
  return {line("Velmora.Data.dll", "3"), line("Velmora.Charts.dll", "1"), line("Velmora.Grids.dll", "1"),
          line("Design\\Velmora.Grid.Design.dll", "2"), "ngen.exe eqi 2"};
}

// The store entries' names of a complete installation.
const std::vector<std::string> kSuiteEntries = {"Velmora.Charts",      "Velmora.Data",    "Velmora.Grid",
                                                "Velmora.Grid.Design", "Velmora.Grids",   "Velmora.Grids.resources",
                                                "Velmora.Large",       "Velmora.Launcher"};

class E2eDotNetTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    InitMachine("--vs VS140");
  }
  // The variables belong to the test process and are inherited by every setup it starts, so one
  // left set would make tools fail or linger in the next test.
  void TearDown() override {
    for (const char* name : {"VELMORA_FAIL_REGASM", "VELMORA_FAIL_INSTALLUTIL", "VELMORA_FAIL_TOOLBOXCREATOR",
                             "VELMORA_FAIL_NGEN", "VELMORA_HOLD_NGEN"})
      ::unsetenv(name);
  }

  std::string BuildDotNetSuite(const std::string& version, const std::string& buildMark,
                               const std::string& registrations = "") {
    std::string content = dir_ / ("net-" + buildMark);
    WriteDotNetSuiteContent(content, buildMark);
    std::filesystem::create_directories(dir_ / buildMark);
    return BuildPackage(buildMark + "/" + kSetupName, {{DotNetSuiteDescriptor(version, registrations), content}});
  }

  // The journal from line `from` on, once the native images started by the
  // run (which it does not wait for) have written theirs: the calls of the
  // other tools in order, the native images apart.
  struct TCalls {
    std::vector<std::string> tools;
    std::multiset<std::string> nativeImages;
  };
  // Reads the journal up to 300 times, 20 ms apart, so it waits about 6 seconds at most. It does
  // not fail when too few native images turn up: it returns what is there, and the caller's
  // comparison shows the gap. A count of 0 returns after the first reading.
  TCalls CallsSince(size_t from, size_t nativeImages) {
    TCalls calls;
    for (int i = 0; i < 300; ++i) {
      // Each pass reads again from the same line, so the calls of the pass before must go or they
      // would be counted twice.
      calls = {};
      std::vector<std::string> lines = JournalLines(machine_.Root());
      for (size_t n = from; n < lines.size(); ++n) {
        if (lines[n].starts_with("ngen.exe "))
          calls.nativeImages.insert(lines[n]);
        else
          calls.tools.push_back(lines[n]);
      }
      if (calls.nativeImages.size() >= nativeImages) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return calls;
  }
  size_t JournalSize() { return JournalLines(machine_.Root()).size(); }

  // Installed store entries: name -> bytes.
  std::map<std::string, std::string> Store() {
    // The map sorts by name, which is why kSuiteEntries has to be in alphabetical order to match
    // StoreNames(). Entries that are not installed are left out.
    std::map<std::string, std::string> entries;
    for (const TStoreEntry& entry : TAssemblyStore(machine_).Entries())
      if (entry.Installed()) entries[entry.name] = ReadMachineFile(machine_, entry.file);
    return entries;
  }
  std::vector<std::string> StoreNames() {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : Store()) names.push_back(name);
    return names;
  }

  // Every store entry of the suite has the bytes the package carried.
  void ExpectStoreHolds(const std::string& buildMark) {
    std::map<std::string, std::string> store = Store();
    EXPECT_EQ(StoreNames(), kSuiteEntries);
    for (const TSuiteFile& file : DotNetSuiteFiles(buildMark)) {
      // Takes the file name without folder and last extension: in "Bin\Framework\Velmora.Data.dll"
      // the backslash is at 13 and the dot at 26, which leaves the 12 characters of
      // "Velmora.Data". Using the last dot keeps names such as "Velmora.Grids.resources" whole.
      // Without a backslash, npos + 1 wraps to 0 and the name starts at the beginning.
      size_t slash = file.installedName.rfind('\\'), dot = file.installedName.rfind('.');
      std::string name = file.installedName.substr(slash + 1, dot - slash - 1);
      // Files of the suite that have no store entry are passed over. An entry that should be there
      // but is missing has already failed the comparison of names above.
      if (!store.count(name)) continue;
      EXPECT_EQ(store[name], file.bytes) << name;
      EXPECT_EQ(Read(kInstallDir + file.installedName), file.bytes) << file.installedName;
    }
    EXPECT_EQ(store["Velmora.Grids"], BuiltSampleAssembly("Grids/Velmora.Grids.dll", buildMark));
  }

  void ExpectStoreEmpty() {
    // Looks at all entries, not just the installed ones that Store() returns, so a half-removed
    // entry fails as well. The folder on disk and the notification values are checked apart from
    // the store's own listing.
    EXPECT_TRUE(TAssemblyStore(machine_).Entries().empty());
    EXPECT_FALSE(Exists("C:\\Windows\\Microsoft.NET\\assembly\\GAC_MSIL\\Velmora.Grids"));
    TRegistry registry(machine_, rv64);
    ASSERT_TRUE(registry.OpenKeyReadOnly(TAssemblyStore::kNotificationKey));
    EXPECT_TRUE(registry.GetValueNames().empty());
  }

  size_t RecordedErrorCount() {
    std::string trace = DebugTrace();
    size_t count = 0;
    // Moving one character past each hit keeps the search from finding the same one again; npos
    // ends the loop.
    for (size_t at = 0; (at = trace.find("[Error]", at)) != std::string::npos; ++at) ++count;
    return count;
  }
};

TEST_F(E2eDotNetTest, InstallRepairAndUninstallKeepTheStoreInStepWithThePackage) {
  std::string package = BuildDotNetSuite("14.2.5.0", "b5");
  ASSERT_EQ(RunSetup(package, {"/Q", "/EULA=Accept", "/DEBUG"}), 0) << DebugTrace();
  ExpectStoreHolds("b5");
  TCalls install = CallsSince(0, 5);
  EXPECT_EQ(install.tools, InstallCalls());
  EXPECT_EQ(install.nativeImages, NativeImageCalls(true));
  // The exact command lines as the installer wrote them: two blanks where
  // the removal switch is left out.
  std::string trace = DebugTrace();
  EXPECT_NE(trace.find("ExecuteApp: " + kInstallDir + "Tools\\toolboxcreator.exe /Q  /APP:Charts;Grids /PATH:\"" +
                       kFramework.substr(0, kFramework.size() - 1) + "\""),
            std::string::npos);
  EXPECT_NE(trace.find(">>>>>>>>>>>>> Update VSTemplates"), std::string::npos);
  EXPECT_EQ(Read(kInstallDir + "Tools\\toolboxcreator.ini"), "Charts;Grids\r\n");
  EXPECT_EQ(Values(kAssemblyFolders)[""], kFramework);

  // The journal still holds the install's calls, so the repair's are counted from here.
  size_t mark = JournalSize();
  ASSERT_EQ(RunSetup(package, {"/Q", "-R", "/DEBUG"}), 0) << DebugTrace();
  ExpectStoreHolds("b5");
  TCalls repair = CallsSince(mark, 5);
  EXPECT_EQ(repair.tools, InstallCalls());
  EXPECT_EQ(repair.nativeImages, NativeImageCalls(true));

  mark = JournalSize();
  // Uninstalls through the copy of setup kept in the installation folder, not through the package
  // it came from.
  ASSERT_EQ(RunSetup(Host(kInstallDir + kSetupName), {"/Q", "-U", "/DEBUG"}), 0) << DebugTrace();
  ExpectStoreEmpty();
  TCalls removal = CallsSince(mark, 5);
  EXPECT_EQ(removal.tools, RemovalCalls());
  EXPECT_EQ(removal.nativeImages, NativeImageCalls(false));
  EXPECT_FALSE(KeyExists(kAssemblyFolders));
}

TEST_F(E2eDotNetTest, AnUpdateReplacesTheStoreEntriesWithTheNewBuild) {
  ASSERT_EQ(RunSetup(BuildDotNetSuite("14.2.5.0", "b5"), {"/Q", "/EULA=Accept"}), 0);
  size_t mark = JournalSize();
  ASSERT_EQ(RunSetup(BuildDotNetSuite("14.2.6.0", "b6"), {"/Q", "/DEBUG"}), 0) << DebugTrace();
  ExpectStoreHolds("b6");
  // The older build leaves first (its installers, COM types, toolbox items
  // and native images), then the new one registers.
  TCalls update = CallsSince(mark, 10);
  std::vector<std::string> expected = RemovalCalls();
  for (std::string call : InstallCalls()) {
    size_t version = call.find("/Version=14.2.5.0");
    // The text replaced is 17 characters long, 9 for "/Version=" and 8 for the number. Only the
    // install calls are changed, since the old build's installers are removed under their own
    // version 14.2.5.0.
    if (version != std::string::npos) call.replace(version, 17, "/Version=14.2.6.0");
    expected.push_back(call);
  }
  EXPECT_EQ(update.tools, expected);
  std::multiset<std::string> nativeImages = NativeImageCalls(false);
  for (const std::string& call : NativeImageCalls(true)) nativeImages.insert(call);
  EXPECT_EQ(update.nativeImages, nativeImages);
}

TEST_F(E2eDotNetTest, AddingAProductRegistersWhatItBrings) {
  std::string package = BuildDotNetSuite("14.2.5.0", "b5");
  ASSERT_EQ(RunSetup(package, {"/Q", "/EULA=Accept", "Grids"}), 0);
  // The Framework assemblies come with the suite; Charts' own is missing.
  std::vector<std::string> withoutCharts = kSuiteEntries;
  withoutCharts.erase(std::find(withoutCharts.begin(), withoutCharts.end(), "Velmora.Launcher"));
  EXPECT_EQ(StoreNames(), withoutCharts);
  EXPECT_EQ(CallsSince(0, 5).tools, (std::vector<std::string>{Toolbox("", "Grids"), Regasm("/codebase"),
                                                              InstallUtil("", "Velmora.Grids.Install.dll"),
                                                              InstallUtil("", "Velmora.Grids.Templates.dll")}));

  size_t mark = JournalSize();
  ASSERT_EQ(RunSetup(package, {"/Q", "/EULA=Accept", "/DEBUG", "Charts"}), 0) << DebugTrace();
  EXPECT_EQ(StoreNames(), kSuiteEntries);
  // Grids is registered already: only the toolbox hears of both.
  TCalls modify = CallsSince(mark, 0);
  EXPECT_EQ(modify.tools, std::vector<std::string>{Toolbox("", "Charts;Grids")});
  EXPECT_TRUE(modify.nativeImages.empty());
}

TEST_F(E2eDotNetTest, InjectedToolFailuresAreRecordedWhileTheRunGoesOn) {
  std::string package = BuildDotNetSuite("14.2.5.0", "b5");
  ::setenv("VELMORA_FAIL_REGASM", "1", 1);
  ::setenv("VELMORA_FAIL_INSTALLUTIL", "2", 1);
  ::setenv("VELMORA_FAIL_TOOLBOXCREATOR", "3", 1);
  ::setenv("VELMORA_FAIL_NGEN", "4", 1);
  // The failures leave the installation complete but turn the exit code to 1.
  ASSERT_EQ(RunSetup(package, {"/Q", "/EULA=Accept", "/DEBUG"}), 1) << DebugTrace();
  std::string trace = DebugTrace();
  for (const char* error : {"Cannot register toolbox items", "Cannot register types for Grids assembly",
                            "Exec C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319\\InstallUtil.exe"})
    EXPECT_NE(trace.find(error), std::string::npos) << error;
  EXPECT_EQ(RecordedErrorCount(), 4u) << trace;  // the toolbox, regasm and two installers
  EXPECT_NE(trace.find("Grids installer failed"), std::string::npos);
  EXPECT_NE(trace.find("==[Install complete]"), std::string::npos);
  // The full list is expected although every tool failed: one failure must not keep the later
  // calls from being made.
  EXPECT_EQ(CallsSince(0, 5).tools, InstallCalls());
  ExpectStoreHolds("b5");
  EXPECT_TRUE(KeyExists(kBundleKey));

  // The failure variables are still set, so the removal meets the same four failures, and must
  // still empty the store and delete the bundle key.
  ASSERT_EQ(RunSetup(package, {"/Q", "-U", "/DEBUG"}), 1) << DebugTrace();
  trace = DebugTrace();
  for (const char* error :
       {"Cannot unregister types for Grids assembly. Note that this error is not critical for the installation "
        "process in most cases.",
        "Minor warning: Cannot unregister toolbox icons when removing the previous version", "Grids installer failed"})
    EXPECT_NE(trace.find(error), std::string::npos) << error;
  EXPECT_EQ(RecordedErrorCount(), 4u) << trace;
  ExpectStoreEmpty();
  EXPECT_FALSE(KeyExists(kBundleKey));
}

TEST_F(E2eDotNetTest, AStoreFileARunningProgramMapsStaysAtUninstallWithDisposition2) {
  std::string package = BuildDotNetSuite("14.2.5.0", "b5");
  ASSERT_EQ(RunSetup(package, {"/Q", "/EULA=Accept"}), 0);
  TStoreEntry held;
  for (const TStoreEntry& entry : TAssemblyStore(machine_).Entries())
    if (entry.name == "Velmora.Grids") held = entry;
  const std::string storeFile = held.file;
  // The file name stays empty if no entry matched, and the wait below would then watch nothing.
  ASSERT_FALSE(storeFile.empty());

  // A program of the machine that loaded the assembly and keeps running.
  ASSERT_TRUE(CreateFolders(machine_, "C:\\Apps"));
  ASSERT_TRUE(CopyMachineFile(machine_, ToWindowsPath(machine_, BuiltProgram("tools/bin/velmora-netfx-standin")),
                              "C:\\Apps\\GridViewer.exe"));
  std::string viewer = Host("C:\\Apps\\GridViewer.exe");
  // The child sets the variables after the fork, so they reach the viewer alone and not the setup
  // started later by the parent. The _exit(127) is reached only if the program cannot be started.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("VELMORA_MAP_GRIDVIEWER", storeFile.c_str(), 1);
    ::setenv("VELMORA_HOLD_GRIDVIEWER", "60000", 1);
    ::execl(viewer.c_str(), viewer.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The viewer needs time to start and map the file, so this polls for up to 5 seconds; an
  // uninstall begun earlier could delete the file before it is in use.
  for (int i = 0; i < 250 && !IsFileInUse(machine_, storeFile); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The result is kept and asserted only after the viewer has been killed and reaped, because a
  // failed ASSERT returns at once and would leave it running. The -1 stands for an uninstall that
  // was not tried.
  bool inUse = IsFileInUse(machine_, storeFile);
  int code = inUse ? RunSetup(package, {"/Q", "-U", "/DEBUG"}) : -1;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(inUse);

  EXPECT_EQ(code, 1);
  std::string trace = DebugTrace();
  EXPECT_NE(trace.find("Failed unistall Velmora.Grids assembly - 2"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Cannot modify the Global Assembly Cache for Velmora.Grids - 1"), std::string::npos) << trace;
  // The entry in use stays, with its change notification; everything else
  // of the uninstall was done.
  EXPECT_EQ(StoreNames(), std::vector<std::string>{"Velmora.Grids"});
  EXPECT_TRUE(Exists(storeFile));
  TRegistry notifications(machine_, rv64);
  ASSERT_TRUE(notifications.OpenKeyReadOnly(TAssemblyStore::kNotificationKey));
  // Exactly one value may remain, that of the held entry: the notifications of all removed entries
  // must be gone.
  EXPECT_EQ(notifications.GetValueNames(), std::vector<std::string>{held.NotificationValueName()});
  EXPECT_FALSE(KeyExists(kBundleKey));
  EXPECT_FALSE(Exists(kInstallDir + "Bin\\Framework\\Velmora.Charts.dll"));
}

TEST_F(E2eDotNetTest, UnsignedAndDamagedAssembliesAreRefusedAndNothingElseBreaks) {
  std::string package = BuildDotNetSuite("14.2.5.0", "b5", kRefusedRegistrations);
  ASSERT_EQ(RunSetup(package, {"/Q", "/EULA=Accept", "/DEBUG"}), 1) << DebugTrace();
  std::string trace = DebugTrace();
  // The codes are signed decimals of 32-bit results: -2146234300 is 0x80131044 and -2147024885 is
  // 0x8007000B. The two assemblies are thus refused for different reasons.
  EXPECT_NE(trace.find("Cannot modify the Global Assembly Cache for Velmora.Private.dll - -2146234300"),
            std::string::npos);
  EXPECT_NE(trace.find("Cannot modify the Global Assembly Cache for Velmora.Broken.dll - -2147024885"),
            std::string::npos);
  EXPECT_EQ(RecordedErrorCount(), 2u) << trace;
  ExpectStoreHolds("b5");
  // Refusal concerns the store alone; the file itself is still installed in its folder.
  EXPECT_TRUE(Exists(kFramework + "Velmora.Private.dll"));
  EXPECT_EQ(CallsSince(0, 5).tools, InstallCalls());

  // Ends with 0, unlike the install: assemblies that never entered the store must not count as
  // errors when they are removed.
  ASSERT_EQ(RunSetup(package, {"/Q", "-U", "/DEBUG"}), 0) << DebugTrace();
  ExpectStoreEmpty();
}

TEST_F(E2eDotNetTest, NineNativeImagesRunAtMostEightAtATime) {
  // Nine assemblies with native images, each ngen run held for a while.
  std::string registrations, content = dir_ / "nine";
  // Six files here and three built samples below make nine, one more than may run at once, so that
  // the last has to wait. FileCount in the descriptor has to match that number.
  const char* files[] = {assemblies::kGrid,  assemblies::kGridDesign, assemblies::kLauncher,
                         assemblies::kLarge, assemblies::kNative32,   assemblies::kNative64};
  for (const char* file : files) {
    std::string name = file;
    name = name.substr(name.rfind('/') + 1);
    WriteFileBytes(content + "/Nine/" + name, ReadFileBytes(file));
    registrations += "<Registration FileName=\"Nine\\" + name + "\" RegistrationType=\"Assembly\" Ngen=\"1\" />";
  }
  for (const char* sample : {"Grids/Velmora.Grids.dll", "Charts/Velmora.Charts.dll", "Data/Velmora.Data.dll"}) {
    std::string name = std::string(sample).substr(std::string(sample).find('/') + 1);
    WriteFileBytes(content + "/Nine/" + name, BuiltSampleAssembly(sample));
    registrations += "<Registration FileName=\"Nine\\" + name + "\" RegistrationType=\"Assembly\" Ngen=\"1\" />";
  }
  std::string descriptor = R"(<Setup Full="false" FileCount="9">
  <ProductInformation><PublicName>Components</PublicName><Version>14.2.5.0</Version></ProductInformation>
  <Eula>TEST LICENSE</Eula>
  <Products>
    <Product Name="Nine" AddToolBoxIcons="false">
      <ProductInformation><PublicName>Velmora Nine</PublicName><Version>14.2.5.0</Version></ProductInformation>
      <Registrations>)" + registrations +
                           R"(</Registrations>
    </Product>
  </Products>
</Setup>)";
  std::string package = BuildPackage("nine/" + kSetupName, {{descriptor, content}});
  ::setenv("VELMORA_HOLD_NGEN", "1500", 1);
  ASSERT_EQ(RunSetup(package, {"/Q", "/EULA=Accept", "/DEBUG"}), 0) << DebugTrace();

  std::vector<TStandinRun> runs;
  // Setup does not wait for its native images, so the test does, for up to 15 seconds. Ten runs
  // are complete: nine installs and the single "eqi 2".
  for (int i = 0; i < 300 && runs.size() < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    runs = StandinRuns(machine_.Root());
  }
  std::vector<TStandinRun> images;
  // The "eqi 2" call is left out, since it would otherwise count towards the number running at
  // once.
  std::copy_if(runs.begin(), runs.end(), std::back_inserter(images),
               [](const TStandinRun& run) { return run.tool == "ngen.exe" && run.arguments.starts_with("install "); });
  ASSERT_EQ(images.size(), 9u);
  // Exactly 8 is expected: 9 would mean that the limit does not hold, and fewer that the queue
  // does not use all its places.
  EXPECT_EQ(MostRunningAtOnce(images), 8u);
  // The queued work is started by one call for the whole run, not one per assembly.
  EXPECT_EQ(std::count_if(runs.begin(), runs.end(), [](const TStandinRun& run) { return run.arguments == "eqi 2"; }),
            1);
}

}  // namespace
}  // namespace velmora::testing
