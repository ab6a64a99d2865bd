// Quiet runs that must leave the machine as it was: the EULA gate, repair
// and uninstall with nothing installed, failed start-up checks and packages
// of two bundles.
#include "e2e_fixture.h"

namespace velmora::testing {
namespace {

// Each test provisions a machine, prepares a setup package, runs it with /Q and judges the run by
// its exit code, then by the debug trace, the terminal output or the state of the machine. Most
// tests take a MachineSnapshot and expect the same text after the run, so a test's own changes to
// the machine must come before that snapshot. Exit code 5 stands for a EULA that was not accepted,
// 6 for a failed start, 7 for a package that cannot run quietly and 1 for a run that reports a
// problem of its own.
class E2eGatesTest : public E2eTest {};

TEST_F(E2eGatesTest, QuietInstallWithoutEulaExitsFiveAndChangesNothing) {
  InitMachine();
  std::string package = BuildSuite();
  std::string before = MachineSnapshot();
  EXPECT_EQ(RunSetup(package, {"/Q"}), 5);
  // An explicit Decline counts the same as no answer, and naming a product does not get round the
  // gate.
  EXPECT_EQ(RunSetup(package, {"/Q", "/EULA=Decline", "Grids"}), 5);
  EXPECT_EQ(MachineSnapshot(), before);
  // Equal snapshots would also result if the folder or key had been there from the start; these
  // two checks rule that out.
  EXPECT_FALSE(Exists(kInstallDir));
  EXPECT_FALSE(KeyExists(kProductRootKey));
}

TEST_F(E2eGatesTest, AddingAProductToAnInstalledSuiteNeedsTheEulaToo) {
  InitMachine();
  std::string package = BuildSuite();
  // This must succeed, or the next run would be a first install and its exit code 5 would say
  // nothing about adding a product.
  ASSERT_EQ(RunSetup(package, {"/Q", "/EULA=Accept", "Grids"}), 0) << ReadFileBytes(dir_ / "stderr.txt");
  // Taken with Grids installed, so the comparison also shows that the refused run took nothing
  // away from the existing installation.
  std::string before = MachineSnapshot();
  EXPECT_EQ(RunSetup(package, {"/Q", "Charts"}), 5);
  EXPECT_EQ(MachineSnapshot(), before);
  EXPECT_FALSE(KeyExists(kBundleKey + "\\Charts"));
}

TEST_F(E2eGatesTest, RepairAndUninstallWithNothingInstalledDoNothing) {
  InitMachine();
  std::string package = BuildSuite();
  std::string before = MachineSnapshot();
  // A repair says there is nothing to repair; an uninstall of nothing is done.
  EXPECT_EQ(RunSetup(package, {"/Q", "-R", "/DEBUG"}), 1);
  // The trace has to be read here, because the uninstall below empties the file when it starts.
  EXPECT_NE(DebugTrace().find("nothing is installed to repair"), std::string::npos) << DebugTrace();
  EXPECT_EQ(MachineSnapshot(), before);
  EXPECT_EQ(RunSetup(package, {"/Q", "-U", "/DEBUG"}), 0);
  std::string trace = DebugTrace();
  // Finding this mark shows that the trace was written; without it, the missing "[Error]" below
  // could merely mean an empty trace.
  EXPECT_NE(trace.find("!!! OPERATION="), std::string::npos);
  EXPECT_EQ(trace.find("[Error]"), std::string::npos) << trace;
  EXPECT_EQ(MachineSnapshot(), before);
}

TEST_F(E2eGatesTest, MachineWithoutNetFrameworkFailsTheStartUpCheck) {
  InitMachine("--no-netfx");
  std::string package = BuildSuite();
  std::string before = MachineSnapshot();
  EXPECT_EQ(RunSetup(package, {"/Q", "/EULA=Accept", "/DEBUG"}), 6);
  std::string trace = DebugTrace();
  EXPECT_NE(trace.find("[Error]****"), std::string::npos) << trace;
  // The message names the command that provisions the machine.
  EXPECT_NE(trace.find("\nThis setup requires .NET Framework v4.0, which is not installed on this machine. "
                       "velmora-machine init provisions it.\r\n"),
            std::string::npos)
      << trace;
  EXPECT_EQ(trace.find("==[Install]"), std::string::npos);
  EXPECT_EQ(MachineSnapshot(), before);
}

TEST_F(E2eGatesTest, MachineWithoutRegasmFailsTheStartUpCheck) {
  InitMachine();
  size_t removed = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(Host("C:\\Windows\\Microsoft.NET")))
    if (e.is_regular_file() && SameTextAscii(e.path().filename().string(), "regasm.exe")) {
      std::filesystem::remove(e.path());
      ++removed;
    }
  // If no file matched, the machine would still be complete and the test would not exercise the
  // check at all.
  ASSERT_GT(removed, 0u);
  std::string package = BuildSuite();
  // Taken after the removal, so that the missing regasm.exe is part of the expected state.
  std::string before = MachineSnapshot();
  EXPECT_EQ(RunSetup(package, {"/Q", "/EULA=Accept", "/DEBUG"}), 6);
  std::string trace = DebugTrace();
  EXPECT_NE(trace.find("[Error]****"), std::string::npos) << trace;
  EXPECT_NE(trace.find("\nSystem file not found: regasm.exe\r\n"), std::string::npos) << trace;
  // The framework itself is still present, so only the message about the file may appear.
  EXPECT_EQ(trace.find("This setup requires .NET Framework"), std::string::npos);
  EXPECT_EQ(MachineSnapshot(), before);
}

TEST_F(E2eGatesTest, AFailedQuietRunTellsATerminalAndAFileWhyOnce) {
  InitMachine("--no-netfx");
  std::string package = BuildSuite();
  const std::string why = "Error: This setup requires .NET Framework v4.0, which is not installed on this machine.";
  std::string shown;
  EXPECT_EQ(RunSetupOnTerminal(package, {"/Q", "/EULA=Accept"}, shown), 6);
  EXPECT_NE(shown.find(why), std::string::npos) << shown;
  EXPECT_EQ(shown.find(why), shown.rfind(why)) << shown;  // once

  // Standard error redirected to a file gets the same line once.
  EXPECT_EQ(RunSetup(package, {"/Q", "/EULA=Accept", "/DEBUG"}), 6);
  EXPECT_EQ(ReadFileBytes(dir_ / "stderr.txt"), why + " velmora-machine init provisions it.\n");
  std::string trace = DebugTrace();
  const std::string traced = "This setup requires .NET Framework v4.0";
  EXPECT_EQ(trace.find(traced), trace.rfind(traced)) << trace;  // traced once
}

TEST_F(E2eGatesTest, AQuietRunWithRecordedErrorsListsThemOnATerminal) {
  InitMachine();
  std::string package = BuildSuite();
  // A file in place of the demos folder: the demo files cannot be written.
  WriteFileBytes(Host("C:\\Users\\Public\\Documents\\Velmora Demos 14.2"), "in the way");
  std::string shown;
  // The folder fails during the installation and not at the start, so the run ends with 1 and not
  // 6.
  EXPECT_EQ(RunSetupOnTerminal(package, {"/Q", "/EULA=Accept"}, shown), 1);
  EXPECT_NE(shown.find("Error: Cannot create folder C:\\Users\\Public\\Documents\\Velmora Demos 14.2"),
            std::string::npos)
      << shown;
}

TEST_F(E2eGatesTest, ADamagedRegistryIsReportedAndNothingIsInstalled) {
  InitMachine();
  std::string package = BuildSuite();
  // The test's own registry store is closed before its files are replaced underneath it.
  CloseRegistryStore(machine_);
  std::string store = machine_.RootPath("registry.db");
  // These are SQLite's side files. A write-ahead log left behind could still supply valid pages
  // and hide the damage; removing a file that does not exist is no error.
  for (const char* extra : {"-wal", "-shm"}) std::filesystem::remove(store + extra);
  WriteFileBytes(store, std::string(8192, 'x'));
  EXPECT_EQ(RunSetup(package, {"/Q", "/EULA=Accept", "/DEBUG"}), 6);
  std::string trace = DebugTrace();
  EXPECT_NE(trace.find("\nCannot open the registry store " + store + ": file is not a database\r\n"), std::string::npos)
      << trace;
  EXPECT_NE(trace.find("==[Init aborted]"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("==[Install]"), std::string::npos) << trace;
  // This looks at the folder instead of comparing snapshots, since a snapshot needs a registry
  // export and the store is no longer readable.
  EXPECT_FALSE(Exists(kInstallDir));
}

TEST_F(E2eGatesTest, PackageOfTwoBundlesCannotRunQuietly) {
  InitMachine();
  std::string grids = WriteContent("content-a", "a");
  std::string reports = WriteContent("content-b", "b");
  std::string package = BuildPackage(kSetupName, {{SuiteDescriptor("Components", "14.2.5.0"), grids},
                                                  {SuiteDescriptor("Reports", "14.2.5.0"), reports}});
  std::string before = MachineSnapshot();
  // Loading succeeds and only the quiet mode is turned down, hence 7 and not the 6 of a failed
  // start.
  EXPECT_EQ(RunSetup(package, {"/Q", "/EULA=Accept", "/DEBUG"}), 7);
  std::string trace = DebugTrace();
  EXPECT_NE(trace.find("Quiet mode not supported"), std::string::npos) << trace;
  EXPECT_NE(trace.find("==[Init complete]"), std::string::npos) << trace;  // both bundles loaded
  EXPECT_EQ(trace.find("!!! QUIET MODE"), std::string::npos);
  EXPECT_EQ(MachineSnapshot(), before);
}

TEST_F(E2eGatesTest, BundlesThatDependOnEachOtherAreRefused) {
  InitMachine();
  // Inserts the dependence in front of VSRegistration in its own copy of the descriptor. That tag
  // must exist, as insert throws when find returns npos. Both bundles get the same line, so
  // Components names itself and Reports names Components, which is the loop the message below
  // reports.
  auto dependingOnComponents = [](std::string descriptor) {
    const std::string at = "<VSRegistration>";
    descriptor.insert(descriptor.find(at), "<Dependences>Components</Dependences>\n    ");
    return descriptor;
  };
  std::string package = BuildPackage(
      kSetupName, {{dependingOnComponents(SuiteDescriptor("Components", "14.2.5.0")), WriteContent("a", "a")},
                   {dependingOnComponents(SuiteDescriptor("Reports", "14.2.5.0")), WriteContent("b", "b")}});
  std::string before = MachineSnapshot();
  EXPECT_EQ(RunSetup(package, {"/Q", "/EULA=Accept", "/DEBUG"}), 6);
  EXPECT_NE(DebugTrace().find("Circular sub-product reference: library \"Components\" of Reports contains itself"),
            std::string::npos)
      << DebugTrace();
  EXPECT_EQ(MachineSnapshot(), before);
}

}  // namespace
}  // namespace velmora::testing
