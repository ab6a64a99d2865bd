// Quiet runs of the real setup that must never look like a success they are
// not: what they say on standard error (a file here, as a script would
// capture it), the trace files, unknown options, product names that install
// or remove nothing, installation folders the machine cannot hold, and an
// older build run over a newer installation.
#include <cstdlib>

#include "e2e_fixture.h"

namespace velmora::testing {
namespace {

// Unlike a fixture with the suite in place, this one only prepares an empty machine. Each test
// builds its own package and runs it, then compares exit code, standard error and often a snapshot
// of the machine taken before the run.
class E2eQuietReportsTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    InitMachine();
  }
  // Holds the output of the latest run only, so a test has to check it before it calls RunSetup
  // again.
  std::string Stderr() { return ReadFileBytes(dir_ / "stderr.txt"); }
  std::string Stdout() { return ReadFileBytes(dir_ / "stdout.txt"); }
};

// Leaves out just the files that Charts alone brings. Files of the library Data stay in, since
// Grids contains it too.
bool GridsAndShared(const TPlacedFile& f) { return !BelongsToChartsOnly(f); }

TEST_F(E2eQuietReportsTest, RecordedErrorsReachStandardErrorWhenItIsAFile) {
  std::string package = BuildSuite();
  // A file in place of the demos folder: the demo files cannot be written.
  WriteFileBytes(Host("C:\\Users\\Public\\Documents\\Velmora Demos 14.2"), "in the way");
  EXPECT_EQ(RunSetup(package, {"/Q", "/EULA=Accept"}), 1);
  // The summary that follows the single errors: the two demo files are the ones that could not be
  // written.
  const std::string error = "Error: Cannot extract 2 file(s) from the data file\n";
  EXPECT_TRUE(Stderr().starts_with("Error: Cannot create folder C:\\Users\\Public\\Documents\\Velmora Demos 14.2"))
      << Stderr();
  // This check has to come with the next one: if the text were missing, find and rfind would both
  // give npos and compare equal.
  EXPECT_NE(Stderr().find(error), std::string::npos) << Stderr();
  EXPECT_EQ(Stderr().find(error), Stderr().rfind(error)) << Stderr();  // once
  EXPECT_EQ(Stderr().find('\r'), std::string::npos) << Stderr();       // no progress line on a file
}

TEST_F(E2eQuietReportsTest, WithoutTheAgreementTheRunSaysWhatToAddAndChangesNothing) {
  std::string package = BuildSuite();
  const std::string before = MachineSnapshot();
  // Naming a product does not stand in for the agreement. Code 5 is kept apart from 1 for failed
  // work and 6 for a refused value or build.
  EXPECT_EQ(RunSetup(package, {"/Q", "Grids"}), 5);
  EXPECT_EQ(Stderr(),
            "Error: The license agreement was not accepted: add /EULA=Accept to the command line to accept it and "
            "install. Nothing was installed.\n");
  EXPECT_EQ(MachineSnapshot(), before);
}

TEST_F(E2eQuietReportsTest, LogWritesTheWholeTraceToItsFileFromTheFirstLine) {
  std::string package = BuildSuite();
  // The folder has to exist first: setup does not create it for the log, as the run with
  // /LOG=missing/run.log in the next test shows.
  std::filesystem::create_directories(dir_ / "logs");
  // Between them the two cases cover both separators (= and :), both letter cases, and a relative
  // as well as a full path.
  struct Case {
    std::string option;
    std::string file;  // host path
  } cases[] = {
      {"/LOG=logs/install.log", dir_ / "logs/install.log"},  // relative to the current folder
      {"/log:" + (dir_ / "logs/repair.log"), dir_ / "logs/repair.log"},
  };
  EXPECT_EQ(RunSetup(package, {"/Q", "/EULA=Accept", cases[0].option}), 0) << Stderr();
  // The repair needs the installation made by the run before it, so the two runs cannot change
  // places. It needs no /EULA.
  EXPECT_EQ(RunSetup(package, {"/Q", "-R", cases[1].option}), 0) << Stderr();
  for (const Case& c : cases) {
    const std::string trace = ReadFileBytes(c.file);
    // Guards the substr(3) below, which throws when the text is shorter than the three bytes of
    // the UTF-8 mark. The later ASSERT does the same for lines[1].
    ASSERT_GE(trace.size(), 3u) << c.option;
    EXPECT_EQ(trace.substr(0, 3), "\xEF\xBB\xBF") << c.option;
    std::vector<std::string> lines = SplitLines(trace.substr(3));
    ASSERT_GT(lines.size(), 3u) << c.option;
    EXPECT_NE(lines[1].find("--- Trace started: "), std::string::npos) << c.option;
    EXPECT_NE(trace.find("==[Install complete]"), std::string::npos) << c.option;
  }
  // /LOG replaces the default trace file and does not write a second one.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "setup_trace.log"));
  EXPECT_EQ(Stderr(), "");
}

TEST_F(E2eQuietReportsTest, ATraceFileThatCannotBeWrittenIsSaidAndTheRunGoesOn) {
  std::string package = BuildSuite();
  std::filesystem::create_directories(dir_ / "setup_trace.log");  // a folder where the file should be
  // A lost trace is not a failed install, so the code stays 0. The message therefore starts with
  // "setup:" and not with "Error:", which the runs with a nonzero code use.
  EXPECT_EQ(RunSetup(package, {"/Q", "/EULA=Accept", "/DEBUG"}), 0);
  EXPECT_EQ(Stderr(), "setup: Cannot write the trace file " + ToWindowsPath(machine_, dir_ / "setup_trace.log") +
                          ": Is a directory; the trace stays in memory\n");
  ExpectSuiteFiles("b5", AllFiles);

  // The second way to fail: the folder of the file is missing. The repair still ends with 0.
  EXPECT_EQ(RunSetup(package, {"/Q", "-R", "/LOG=missing/run.log"}), 0);
  EXPECT_EQ(Stderr(), "setup: Cannot write the trace file " + ToWindowsPath(machine_, dir_ / "missing/run.log") +
                          ": No such file or directory; the trace stays in memory\n");
}

TEST_F(E2eQuietReportsTest, UnknownOptionsAreSaidInTheTraceAndOnStandardErrorAndIgnored) {
  std::string package = BuildSuite();
  EXPECT_EQ(RunSetup(package, {"/Q", "/EULA=Accept", "/DEBUG", "/BOGUS", "--verbose", "/SKIPTOOLBX"}), 0);
  // One line for each option, in the order of the command line, and nothing else.
  EXPECT_EQ(Stderr(),
            "setup: Unknown option /BOGUS ignored\nsetup: Unknown option --verbose ignored\n"
            "setup: Unknown option /SKIPTOOLBX ignored\n");
  const std::string trace = DebugTrace();
  // The same notes in the trace end with CR LF, while standard error has plain LF.
  for (const char* option : {"/BOGUS", "--verbose", "/SKIPTOOLBX"})
    EXPECT_NE(trace.find(std::string(" --- Unknown option ") + option + " ignored\r\n"), std::string::npos) << trace;
  ExpectSuiteFiles("b5", AllFiles);
}

TEST_F(E2eQuietReportsTest, HelpIsPrintedWithoutADisplayAndTouchesNothing) {
  std::string package = BuildSuite();
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  const std::string before = MachineSnapshot();
  // None of the requests carries /Q, so without a display a run that tried to open its window
  // could not pass.
  for (const char* request : {"-h", "/?", "--help"}) {
    EXPECT_EQ(RunSetup(package, {request}), 0) << request << Stderr();
    EXPECT_TRUE(Stdout().starts_with("usage: setup [/Q[=OUT;IN]]")) << request << Stdout();
    EXPECT_NE(Stdout().find("/LOG=FILE"), std::string::npos) << request;
  }
  EXPECT_EQ(MachineSnapshot(), before);
}

TEST_F(E2eQuietReportsTest, ProductNamesThatInstallNothingAreErrorsNamingThem) {
  std::string package = BuildSuite();
  const std::string before = MachineSnapshot();
  // Without a single product left to install the run must fail; a quiet 0 would look like an
  // install.
  EXPECT_EQ(RunSetup(package, {"/Q", "/EULA=Accept", "Papers"}), 1);
  EXPECT_EQ(Stderr(), "Error: Product \"Papers\" is not in this package\n");
  EXPECT_EQ(RunSetup(package, {"/Q", "/EULA=Accept", "Data"}), 1);
  EXPECT_EQ(Stderr(),
            "Error: \"Data\" is a library, not a product: it comes and goes with the products that contain it\n");
  // One snapshot covers both refused runs, since neither may leave anything behind.
  EXPECT_EQ(MachineSnapshot(), before);

  // With a name that installs something, the others are still errors.
  EXPECT_EQ(RunSetup(package, {"/Q", "/EULA=Accept", "Papers", "Grids"}), 1);
  EXPECT_EQ(Stderr(), "Error: Product \"Papers\" is not in this package\n");
  ExpectSuiteFiles("b5", [](const TPlacedFile& f) { return !BelongsToChartsOnly(f); });
}

TEST_F(E2eQuietReportsTest, AProductWhosePrerequisiteIsMissingIsAnErrorAndInstallsWhenItIsThere) {
  std::string descriptor = SuiteDescriptor("Components", "14.2.5.0");
  const std::string charts = "<PublicName>Velmora Charts</PublicName>";
  // The prerequisite is inserted right behind the public name of Charts. If that text ever changes
  // in the descriptor, find gives npos and replace throws, so the test cannot go on without a
  // prerequisite.
  descriptor.replace(descriptor.find(charts), charts.size(),
                     charts +
                         "<Prerequisites><Prerequisite><RegistryKey>HKEY_LOCAL_MACHINE\\SOFTWARE\\ChartEngine"
                         "</RegistryKey><WarningText>Charts needs the Chart Engine</WarningText></Prerequisite>"
                         "</Prerequisites>");
  std::filesystem::create_directories(dir_ / "pkg");
  std::string package = BuildPackage("pkg/" + kSetupName, {{descriptor, WriteContent("content", "b5")}});
  const std::string before = MachineSnapshot();
  EXPECT_EQ(RunSetup(package, {"/Q", "/EULA=Accept", "Charts"}), 1);
  // The reason after the colon is the WarningText of the descriptor, word for word.
  EXPECT_EQ(Stderr(), "Error: Product \"Charts\" cannot be installed: Charts needs the Chart Engine\n");
  EXPECT_EQ(MachineSnapshot(), before);

  // The key is written to the 32-bit view, and setup has to find it there. Nothing else changes
  // between the refused run and the one that succeeds.
  ASSERT_EQ(Machine("reg add 'HKLM\\SOFTWARE\\ChartEngine' /f /reg:32"), 0) << MachineOutput();
  EXPECT_EQ(RunSetup(package, {"/Q", "/EULA=Accept", "Charts"}), 0) << Stderr();
  EXPECT_TRUE(KeyExists(kBundleKey + "\\Charts"));
}

TEST_F(E2eQuietReportsTest, AnInstallationFolderTheMachineCannotHoldIsRefusedBeforeAnything) {
  std::string package = BuildSuite();
  const std::string before = MachineSnapshot();
  // Three ways to be wrong: a path of the host, a drive the machine lacks, and a name without a
  // drive. For the host path the message also gives its Windows form, Z:\opt\x.
  struct Case {
    std::string folder;
    std::string error;
  } cases[] = {
      {"/opt/x",
       "Invalid /INSTALLPATH value \"/opt/x\": a Windows folder of the machine is expected, such as "
       "C:\\Program Files (x86)\\Velmora (the host's /opt/x is Z:\\opt\\x)"},
      {"Q:\\Foo", "Invalid /INSTALLPATH value \"Q:\\Foo\": the machine has no drive Q:"},
      {"Velmora",
       "Invalid /INSTALLPATH value \"Velmora\": a Windows folder of the machine with its drive is "
       "expected, such as C:\\Program Files (x86)\\Velmora"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunSetup(package, {"/Q", "/EULA=Accept", "/INSTALLPATH=" + c.folder}), 6) << c.folder;
    EXPECT_EQ(Stderr(), "Error: " + c.error + "\n") << c.folder;
  }
  EXPECT_EQ(MachineSnapshot(), before);  // no program entry, no folder

  // A drive the machine has is taken.
  std::filesystem::create_directories(machine_.Root() + "/drive_d");
  EXPECT_EQ(RunSetup(package, {"/Q", "/EULA=Accept", "/INSTALLPATH=D:\\Velmora"}), 0) << Stderr();
  // The value was given without a backslash at the end; the registry holds it with one.
  EXPECT_EQ(Values(kBundleKey)["RootDirectory"], "D:\\Velmora\\");
  EXPECT_TRUE(Exists("D:\\Velmora\\" + kSetupName));
}

TEST_F(E2eQuietReportsTest, UninstallWithProductNamesRemovesOnlyThoseProducts) {
  std::string package = BuildSuite();
  ASSERT_EQ(RunSetup(package, {"/Q", "/EULA=Accept", "Grids", "Charts"}), 0) << Stderr();
  ExpectSuiteFiles("b5", AllFiles);

  // Charts goes; Grids and the library Data (which Grids contains too) stay.
  EXPECT_EQ(RunSetup(package, {"/Q", "-U", "Charts"}), 0) << Stderr();
  ExpectSuiteFiles("b5", GridsAndShared);
  EXPECT_FALSE(KeyExists(kBundleKey + "\\Charts"));
  EXPECT_TRUE(KeyExists(kBundleKey + "\\Grids"));
  EXPECT_TRUE(KeyExists(kUninstallKey));

  // Names that remove nothing are errors, and nothing changes.
  const std::string before = MachineSnapshot();
  // Charts went in the run before, so it is known but not installed, while Papers was never in the
  // package. Each name gets its own error, and both are reported in one run.
  EXPECT_EQ(RunSetup(package, {"/Q", "-U", "Charts", "Papers"}), 1);
  EXPECT_EQ(Stderr(), "Error: Product \"Charts\" is not installed\nError: Product \"Papers\" is not in this package\n");
  EXPECT_EQ(MachineSnapshot(), before);

  // The last product named: the whole uninstall.
  EXPECT_EQ(RunSetup(package, {"/Q", "-U", "grids"}), 0) << Stderr();
  EXPECT_FALSE(Exists(kInstallDir));
  EXPECT_FALSE(KeyExists(kBundleKey));
  EXPECT_FALSE(KeyExists(kUninstallKey));
}

TEST_F(E2eQuietReportsTest, AnOlderBuildIsNeverRunOverANewerInstallation) {
  std::string newer = BuildSuite("14.2.6.0", "b6", "newer");
  std::string older = BuildSuite("14.2.5.0", "b5", "older");
  ASSERT_EQ(RunSetup(newer, {"/Q", "/EULA=Accept"}), 0) << Stderr();
  const std::string before = MachineSnapshot();
  // Install, uninstall and repair are all refused, not just the install. Only the first list names
  // its type; the element type of the loop is deduced from it, and the bare lists convert to it.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"/Q", "/EULA=Accept"}, {"/Q", "-U"}, {"/Q", "-R"}}) {
    EXPECT_EQ(RunSetup(older, arguments), 6) << arguments.back();
    EXPECT_EQ(Stderr(),
              "Error: Setup has detected a newer build of Velmora Components 14.2 on this computer: 14.2.6.0 is "
              "installed, this setup holds 14.2.5.0. An update goes only to a newer build; to install this one, "
              "uninstall the installed build first (velmora-machine uninstall \"Velmora Components 14.2\").\n");
  }
  // Compared once after the three runs: a change by any of them would still show here.
  EXPECT_EQ(MachineSnapshot(), before);
  ExpectSuiteFiles("b6", AllFiles);
}

}  // namespace
}  // namespace velmora::testing
