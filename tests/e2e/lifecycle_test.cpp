// The quiet lifecycle of a suite: install, run again, add a product, repair,
// update to a newer build and uninstall from the kept copy.
#include <sys/stat.h>

#include <map>

#include "e2e_fixture.h"
#include "platform/machine/files.h"

namespace velmora::testing {
namespace {

// The "name : value" lines lnkinfo prints for a shortcut.
std::map<std::string, std::string> LnkInfo(const std::string& hostLink) {
  std::map<std::string, std::string> fields;
  // The path goes to the shell in single quotes, so spaces in names such as "Grid Designer.lnk"
  // hold together; a path must not contain a single quote itself. Error output is merged in and
  // goes through the same line parser.
  FILE* pipe = ::popen(("lnkinfo '" + hostLink + "' 2>&1").c_str(), "r");
  if (!pipe) return fields;
  char buffer[1024];
  while (std::fgets(buffer, sizeof buffer, pipe)) {
    std::string line(buffer);
    // The first colon splits the line, so a value keeps the colons of its own: "Local path : C:\X"
    // gives the name "Local path" and the value "C:\X". Lines without a colon are skipped.
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    auto trim = [](const std::string& s) {
      // A string of blanks finds no first character and trims to empty; otherwise both ends are
      // inclusive, hence the + 1 in the length.
      size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
      return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    };
    // A name that is printed twice keeps its last value.
    fields[trim(line.substr(0, colon))] = trim(line.substr(colon + 1));
  }
  ::pclose(pipe);
  return fields;
}

// The text after the working pass started (the counting pass traces the
// same headers before it).
std::string WorkingPass(const std::string& trace) {
  // Cuts at the first operation marker. Without one the result is empty, so a later search for a
  // step fails instead of matching a header of the counting pass.
  size_t at = trace.find("!!! OPERATION=");
  return at == std::string::npos ? std::string() : trace.substr(at);
}

// The filter for a machine where Grids was installed without Charts: files that both products
// share stay expected, files that belong to Charts alone do not.
bool NotChartsOnly(const TPlacedFile& f) { return !BelongsToChartsOnly(f); }

// Each test gets a new fixture object from gtest and so begins with a freshly prepared machine and
// a built package, but nothing installed. A test calls Install itself, which lets some of them
// prepare the machine differently first.
class E2eLifecycleTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    InitMachine();
    package_ = BuildSuite();
  }
  // Runs the package quietly with the licence accepted; the extra arguments come last, so
  // Install({"Grids"}) runs "/Q /EULA=Accept Grids". The ASSERT needs a void function, and its
  // failure leaves this helper, not the calling test.
  void Install(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments = {"/Q", "/EULA=Accept"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    ASSERT_EQ(RunSetup(package_, arguments), 0) << ReadFileBytes(dir_ / "stderr.txt");
  }

  // A path on the host, whereas paths built from kInstallDir are machine paths that need Host()
  // before the file system calls can use them. It holds build 5, version 14.2.5.0.
  std::string package_;
};

// Checks each kind of trace a first installation leaves: files, kept copy, log, shortcuts and
// registry.
TEST_F(E2eLifecycleTest, InstallPlacesFilesKeptCopyLogShortcutsAndRegistry) {
  Install();
  ExpectSuiteFiles("b5", AllFiles);
  std::string eula = Read(kInstallDir + "Support\\eula.txt");
  EXPECT_NE(eula.find("Covers: Velmora Charts\r\nVelmora Grids"), std::string::npos) << eula;

  // The kept setup copy and its log, which begins with the first line of
  // the run and ends with the end of the operation.
  EXPECT_EQ(Read(kInstallDir + kSetupName), ReadFileBytes(package_));
  std::string log = Read(kInstallDir + "setup-suite.log");
  // The log is UTF-8 with a byte order mark. The check also proves that three bytes exist, so the
  // substr(3) below cannot throw, and cutting them leaves the first line as plain text.
  ASSERT_EQ(log.substr(0, 3), "\xEF\xBB\xBF");
  std::vector<std::string> lines = SplitLines(log.substr(3));
  // Must be fatal, because the lines are indexed next.
  ASSERT_GT(lines.size(), 10u);
  EXPECT_NE(lines[0].find("--- "), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("--- Trace started: "), std::string::npos) << lines[1];
  EXPECT_NE(log.find("==[Init active]"), std::string::npos);
  EXPECT_NE(log.find("!!! QUIET MODE: -R=No -U=No"), std::string::npos);
  EXPECT_NE(lines.back().find("==[Install complete]"), std::string::npos) << lines.back();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "setup_trace.log"));  // no /DEBUG: no debug file

  // Shortcuts, one of them read back.
  for (const char* link : {"Grid Designer.lnk", "ChartStudio.lnk", "Demos\\Grid Demo.lnk"})
    EXPECT_TRUE(Exists(kMenuDir + link)) << link;
  // lnkinfo runs on the host and so needs the host path, while the paths stored inside the
  // shortcut are those of the machine.
  auto info = LnkInfo(Host(kMenuDir + "Grid Designer.lnk"));
  EXPECT_EQ(info["Local path"], kInstallDir + "Tools\\GridDesigner.exe");
  EXPECT_EQ(info["Working directory"], kInstallDir + "Tools\\");

  // Uninstall entry with exactly its five values; bundle and product keys.
  std::string copy = kInstallDir + kSetupName;
  // Comparing whole maps makes an additional value fail as well as a missing one. The path in
  // UninstallString is quoted because an argument follows it.
  EXPECT_EQ(Values(kUninstallKey), (std::map<std::string, std::string>{
                                       {"DisplayIcon", copy + ",0"},
                                       {"DisplayName", "Velmora Components 14.2"},
                                       {"DisplayVersion", "14.2.5.0"},
                                       {"Publisher", "Brantwell Inc."},
                                       {"UninstallString", "\"" + copy + "\" /SKIPVERIFY"},
                                   }));
  // Here single values are compared, so others may exist beside them. A missing value reads as an
  // empty string from the map and fails its check.
  auto bundle = Values(kBundleKey);
  EXPECT_EQ(bundle["RootDirectory"], kInstallDir);
  EXPECT_EQ(bundle["Build"], "5");
  EXPECT_EQ(bundle["SetupFilePath"], copy);
  EXPECT_EQ(Values(kBundleKey + "\\Grids"), (std::map<std::string, std::string>{{"SourceCode", "1"}, {"Demos", "1"}}));
  EXPECT_EQ(Values(kBundleKey + "\\Charts"), (std::map<std::string, std::string>{{"SourceCode", "1"}, {"Demos", "0"}}));
  EXPECT_FALSE(KeyExists(kBundleKey + "\\Data"));  // a plain library has no product key
}

// The same package run a second time must recognise the installation and leave files and uninstall
// entry in place.
TEST_F(E2eLifecycleTest, RunAgainConnectsTheInstalledCopy) {
  Install();
  ASSERT_EQ(RunSetup(package_, {"/Q", "/EULA=Accept", "/DEBUG"}), 0);
  std::string trace = DebugTrace();
  size_t connect = trace.find("::: CONNECT_INFO:");
  // Fatal because the position is the start of the next search, which thereby also proves that the
  // bundle is reported after the CONNECT_INFO header.
  ASSERT_NE(connect, std::string::npos) << trace;
  EXPECT_NE(trace.find("::: Bundle Components connected to: " + kInstallDir + kSetupName, connect), std::string::npos)
      << trace;
  // The first word in the brackets is the installed state and the second the wanted one, so an
  // installed product that stays reads [Yes|Yes]. The dots are part of the match.
  EXPECT_NE(trace.find("Grids......................... CoreFiles:[Yes|Yes]"), std::string::npos);
  EXPECT_EQ(trace.find("[Error]"), std::string::npos) << trace;
  ExpectSuiteFiles("b5", AllFiles);
  EXPECT_TRUE(KeyExists(kUninstallKey));
}

// Naming a product in a later run adds it to what is installed; it does not replace the earlier
// choice.
TEST_F(E2eLifecycleTest, SecondRunNamingAnotherProductAddsIt) {
  Install({"Grids"});
  ExpectSuiteFiles("b5", NotChartsOnly);
  EXPECT_TRUE(KeyExists(kBundleKey + "\\Grids"));
  EXPECT_FALSE(KeyExists(kBundleKey + "\\Charts"));
  EXPECT_FALSE(Exists(kMenuDir + "ChartStudio.lnk"));

  // Grids is not named here, yet its files, key and shortcut must all survive the run.
  ASSERT_EQ(RunSetup(package_, {"/Q", "/EULA=Accept", "/DEBUG", "Charts"}), 0);
  // A modification: Grids is installed, Charts is being added.
  std::string trace = DebugTrace();
  EXPECT_NE(trace.find("Grids......................... CoreFiles:[Yes|Yes]"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Charts........................ CoreFiles:[No|Yes]"), std::string::npos) << trace;
  // From here on the trace is cut to the working pass, so the completion line has to come from the
  // real work.
  trace = WorkingPass(trace);
  // Adding a product runs under operation 0; the repair test expects 1 and the update tests expect
  // 2.
  EXPECT_NE(trace.find("!!! OPERATION=0"), std::string::npos);
  EXPECT_NE(trace.find("==[Install complete]"), std::string::npos);
  ExpectSuiteFiles("b5", AllFiles);
  EXPECT_TRUE(KeyExists(kBundleKey + "\\Grids"));
  EXPECT_TRUE(KeyExists(kBundleKey + "\\Charts"));
  EXPECT_TRUE(Exists(kMenuDir + "ChartStudio.lnk"));
  EXPECT_TRUE(Exists(kMenuDir + "Grid Designer.lnk"));
}

// A matching copy must be left alone, and one that differs must be written anew. The first half
// starts with only the copy on disk and without registry entries from an earlier install.
TEST_F(E2eLifecycleTest, AnInstallFindingItsCopyInPlaceDoesNotWriteItAgain) {
  // As after an install killed once its copy was written.
  std::filesystem::create_directories(Host(kInstallDir));
  std::filesystem::copy_file(package_, Host(kInstallDir + kSetupName));
  struct stat before {};
  ASSERT_EQ(::stat(Host(kInstallDir + kSetupName).c_str(), &before), 0);
  ASSERT_EQ(RunSetup(package_, {"/Q", "/EULA=Accept", "/DEBUG"}), 0);
  EXPECT_NE(DebugTrace().find("Setup copy unchanged: " + kInstallDir + kSetupName), std::string::npos);
  struct stat after {};
  ASSERT_EQ(::stat(Host(kInstallDir + kSetupName).c_str(), &after), 0);
  // The bytes would be equal even after a rewrite, so the file's identity is compared instead: a
  // new inode would mean the file was replaced, a new modification time that it was written in
  // place. Nanoseconds matter because the whole test may fit in one second.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  ExpectSuiteFiles("b5", AllFiles);

  // A copy with other bytes is replaced.
  std::filesystem::resize_file(Host(kInstallDir + kSetupName), 100);
  // The cut to 100 bytes makes the copy differ from the package, and the repair has to restore it
  // in full.
  ASSERT_EQ(RunSetup(package_, {"/Q", "-R", "/DEBUG"}), 0);
  EXPECT_EQ(Read(kInstallDir + kSetupName), ReadFileBytes(package_));
}

TEST_F(E2eLifecycleTest, RepairPlacesDeletedFilesAgain) {
  Install();
  const std::vector<TPlacedFile> files = SuiteFiles("b5");
  // remove returns false for a file that was not there, so the ASSERT proves that the repair
  // really has something to do. The indexes need a list of at least six files.
  for (size_t i : {0, 3, 5}) ASSERT_TRUE(std::filesystem::remove(Host(files[i].installedPath)));
  ASSERT_TRUE(std::filesystem::remove(Host(kMenuDir + "Grid Designer.lnk")));

  ASSERT_EQ(RunSetup(package_, {"/Q", "-R", "/DEBUG"}), 0);
  // -R selects operation 1. The search is limited to the working pass, while the system version
  // below may stand anywhere in the trace.
  EXPECT_NE(WorkingPass(DebugTrace()).find("!!! OPERATION=1"), std::string::npos);
  EXPECT_NE(DebugTrace().find("OS Version=10.0.19041.1\r\n"), std::string::npos);  // the machine's kernel32.dll
  ExpectSuiteFiles("b5", AllFiles);
  EXPECT_TRUE(Exists(kMenuDir + "Grid Designer.lnk"));
  EXPECT_EQ(Values(kBundleKey)["Build"], "5");
}

// An update is an uninstall followed by an install within one run, and what must survive in
// between is checked on the trace.
TEST_F(E2eLifecycleTest, NewerBuildOfTheSameVersionUpdatesQuietly) {
  Install();
  std::string newer = BuildSuite("14.2.6.0", "b6", "pkg6");

  // No operation is named: the newer build number alone turns this run into an update.
  ASSERT_EQ(RunSetup(newer, {"/Q", "/DEBUG"}), 0) << DebugTrace();
  std::string trace = WorkingPass(DebugTrace());
  EXPECT_NE(trace.find("!!! OPERATION=2"), std::string::npos) << DebugTrace();
  // Each search starts where the previous one matched, so finding all four proves their order. A
  // failed search yields npos, from which the following ones fail too, and the first ASSERT to
  // fail names the missing step. The closing bracket keeps "==[Install]" from matching "==[Install
  // complete]".
  size_t update = trace.find("==[Update]");
  size_t uninstall = trace.find("==[Uninstall]", update);
  size_t install = trace.find("==[Install]", uninstall);
  size_t complete = trace.find("==[Install complete]", install);
  ASSERT_NE(update, std::string::npos) << trace;
  ASSERT_NE(uninstall, std::string::npos) << trace;
  ASSERT_NE(install, std::string::npos) << trace;
  ASSERT_NE(complete, std::string::npos) << trace;
  EXPECT_EQ(trace.find("[Error]"), std::string::npos) << trace;
  // The first half keeps the installation folder and the registry entries.
  std::string firstHalf = trace.substr(uninstall, install - uninstall);
  // The slice runs from the uninstall header up to the install header, so deletions traced
  // elsewhere in the run do not count.
  EXPECT_EQ(firstHalf.find("Try to del: "), std::string::npos) << firstHalf;
  EXPECT_EQ(firstHalf.find("DelInstDir"), std::string::npos) << firstHalf;

  ExpectSuiteFiles("b6", AllFiles);
  // The copy keeps its path but takes the bytes of the newer package, which is why SetupFilePath
  // stays as it was.
  EXPECT_EQ(Read(kInstallDir + kSetupName), ReadFileBytes(newer));
  EXPECT_EQ(Values(kBundleKey)["Build"], "6");
  EXPECT_EQ(Values(kBundleKey)["SetupFilePath"], kInstallDir + kSetupName);
  EXPECT_EQ(Values(kUninstallKey)["DisplayVersion"], "14.2.6.0");
  EXPECT_TRUE(KeyExists(kBundleKey + "\\Grids"));
  EXPECT_TRUE(KeyExists(kBundleKey + "\\Charts"));
  EXPECT_TRUE(Exists(kMenuDir + "Grid Designer.lnk"));
}

// An update must also work when the new package's descriptor gathers fewer key bytes than the
// installed one's.
TEST_F(E2eLifecycleTest, UpdateToABuildWhoseDescriptorGathersAShorterKey) {
  Install();
  std::string content6 = WriteContent("content-b6", "b6");
  std::string stored = StoredDescriptorGathering(SuiteDescriptor("Components", "14.2.6.0"), 36);
  uint8_t key[kArchiveKeySize] = {};
  size_t gathered = 0;
  // Checks the prepared data before the run: the stored form must decode to the same descriptor
  // and gather 36 bytes, or the update below would not exercise the shorter case.
  ASSERT_EQ(DecodeDescriptorInto(stored, key, true, &gathered), SuiteDescriptor("Components", "14.2.6.0"));
  ASSERT_EQ(gathered, 36u);  // the installed build's descriptor gathered all 112
  std::string newer = WritePackage("short/" + kSetupName, ItemsWithStoredDescriptor(stored, content6));

  ASSERT_EQ(RunSetup(newer, {"/Q", "/DEBUG"}), 0) << DebugTrace();
  EXPECT_NE(WorkingPass(DebugTrace()).find("!!! OPERATION=2"), std::string::npos);
  ExpectSuiteFiles("b6", AllFiles);
  EXPECT_EQ(Values(kBundleKey)["Build"], "6");
}

TEST_F(E2eLifecycleTest, AnUpdateWhoseNewFilesDoNotArriveRestoresTheInstalledBuild) {
  Install();
  // The newer build's file list promises a file its contents never hold:
  // the package reads, but the extraction ends short.
  std::string content6 = WriteContent("content-b6", "b6");
  const std::string fileList = CollectBundleContent(content6).fileList + "Components\\Support\\late.txt,100\r\n";
  std::vector<TPackageItemData> items = ItemsWithStoredDescriptor(
      StoredDescriptorGathering(SuiteDescriptor("Components", "14.2.6.0"), 36), content6, fileList);
  std::string broken = WritePackage("broken/" + kSetupName, items);

  const std::string before = MachineSnapshot();
  EXPECT_EQ(RunSetup(broken, {"/Q", "/DEBUG"}), 6);
  std::string trace = WorkingPass(DebugTrace());
  EXPECT_NE(trace.find("!!! OPERATION=2"), std::string::npos) << trace;
  EXPECT_NE(trace.find("[Error]*********************\r\nThe data file is damaged: it ended before 1 listed file(s)\r\n"),
            std::string::npos)
      << trace;
  // The older build was removed and the newer one half placed: both undone.
  EXPECT_EQ(MachineSnapshot(), before);
  ExpectSuiteFiles("b5", AllFiles);
  EXPECT_EQ(Values(kBundleKey)["Build"], "5");
  EXPECT_EQ(Values(kUninstallKey)["DisplayVersion"], "14.2.5.0");
}

TEST_F(E2eLifecycleTest, UninstallFromTheKeptCopyRemovesEverythingAndMovesItselfAside) {
  Install();
  std::string kept = Host(kInstallDir + kSetupName);
  const std::string log = dir_ / "uninstall.log";
  ASSERT_EQ(RunSetup(kept, {"/Q", "-U", "/LOG=" + log}), 0) << kept << ReadFileBytes(dir_ / "stderr.txt");

  EXPECT_FALSE(Exists(kInstallDir));
  EXPECT_FALSE(Exists(kDemosDir));
  EXPECT_FALSE(Exists(kMenuDir));
  EXPECT_FALSE(KeyExists(kUninstallKey));
  EXPECT_FALSE(KeyExists(kBundleKey));
  EXPECT_FALSE(KeyExists(kProductRootKey));

  // The files of the running copy's folder (the copy and its log) were moved
  // to "QX" temporary files, as Windows needs to remove the folder, and,
  // since on this host a running program may delete its own file, deleted as
  // the run ended: nothing waits for a restart.
  for (const auto& e : std::filesystem::directory_iterator(Host("C:\\Windows\\Temp")))
    EXPECT_FALSE(e.path().filename().string().starts_with("QX")) << e.path();
  EXPECT_TRUE(PendingFileRenameOperations(machine_).empty());
  const std::string trace = ReadFileBytes(log);
  size_t markedThenDeleted = 0;
  for (const std::string& line : SplitLines(trace)) {
    size_t at = line.find("--- MarkForDeleting: C:\\Windows\\Temp\\QX");
    if (at == std::string::npos) continue;
    const std::string file = line.substr(at + std::string("--- MarkForDeleting: ").size());
    EXPECT_NE(trace.find("--- Deleted now: " + file), std::string::npos) << trace;
    ++markedThenDeleted;
  }
  EXPECT_EQ(markedThenDeleted, 2u) << trace;  // the copy and its log
  // Nothing is left of the installation, the "Velmora 14.2" folder above it included.
  EXPECT_FALSE(Exists("C:\\Program Files (x86)\\Velmora 14.2"));
}

}  // namespace
}  // namespace velmora::testing
