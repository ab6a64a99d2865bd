// Sessions over real packages built with the package builder, on fresh
// machine roots provisioned by velmora-machine.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/trace_log.h"
#include "engine/installer.h"
#include "package/sevenzip.h"
#include "platform/machine/files.h"
#include "platform/machine/paths.h"
#include "platform/machine/registry.h"
#include "session_fixture.h"

namespace velmora {
namespace {

using testing::BuiltProgram;
using testing::ReadFileBytes;
using testing::TempDir;

using testing::kBundleKey;
using testing::kInstallDir;
using testing::SampleContent;
using testing::SampleDescriptor;
using testing::SessionTest;

// Two sessions from one setup file share the machine: the first installs the default selection,
// the second takes up that state and changes a single product. What has to disappear and what has
// to stay are both checked, because Grids and Charts share a library.
TEST_F(SessionTest, InstallThenModifyByDeselectingAProduct) {
  std::string setup = BuildSetup({{SampleDescriptor(), SampleContent()}});
  TInstaller& first = NewSession(setup);
  ASSERT_FALSE(first.InitFailed());
  first.ApplyDefaultSelection();
  Run(first, opInstall);
  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
  EXPECT_TRUE(TraceHas("!!! OPERATION=0"));
  for (const char* file :
       {"Bin\\Framework\\Velmora.Grids.dll", "Bin\\Framework\\Velmora.Charts.dll", "Bin\\Framework\\Velmora.Data.xml",
        "Tools\\Charts\\ChartStudio.exe", "Tools\\Grids\\GridDesigner.exe", "setup-suite"})
    EXPECT_TRUE(FileExists(machine_, kInstallDir + file)) << file;
  EXPECT_TRUE(KeyExists(kBundleKey + "Charts"));
  EXPECT_TRUE(KeyExists(kBundleKey + "Grids"));

  // As the wizard does: the second session deselects Charts and modifies.
  TInstaller& second = NewSession(setup);
  // Without an installed copy the deselection below would run against nothing, and the checks that
  // Charts is gone would pass for the wrong reason.
  ASSERT_TRUE(second.AnyBundleInstalled());
  TBundle* bundle = second.MainBundle();
  ASSERT_NE(bundle, nullptr);
  // ApplyDefaultSelection is not called on this session, so Grids has to stay selected through its
  // installed state. Charts is the one change the test makes itself.
  bundle->libraries.FindByName("Charts")->SetCoreFilesSelected(false);
  Run(second, opInstall);
  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
  // The folder is checked, not just ChartStudio.exe, so a removal that leaves an empty
  // Tools\Charts behind fails here.
  EXPECT_FALSE(FolderExists(machine_, kInstallDir + "Tools\\Charts"));
  EXPECT_FALSE(
      FileExists(machine_, "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Velmora 14.2\\ChartStudio.lnk"));
  EXPECT_FALSE(KeyExists(kBundleKey + "Charts"));
  // Grids keeps its files and the library it shares with Charts.
  EXPECT_TRUE(FileExists(machine_, kInstallDir + "Tools\\Grids\\GridDesigner.exe"));
  EXPECT_TRUE(FileExists(machine_, kInstallDir + "Bin\\Framework\\Velmora.Data.xml"));
  EXPECT_TRUE(KeyExists(kBundleKey + "Grids"));
}

// Progress is collected during the run and judged afterwards, when the counted maximum is read
// back from the session.
TEST_F(SessionTest, WorkingPassReachesExactlyTheCountedMaximum) {
  TInstaller& session = NewSession(BuildSetup({{SampleDescriptor(), SampleContent()}}));
  session.ApplyDefaultSelection();
  std::vector<std::pair<int32_t, int32_t>> reports;
  session.OnProgress = [&](int32_t maximum, int32_t position) { reports.emplace_back(maximum, position); };
  Run(session, opInstall);
  ASSERT_FALSE(reports.empty());
  int32_t maximum = session.ProgressMaximum();
  EXPECT_GT(maximum, 0);
  // The last report has to land on the maximum. With a maximum of 40, a run that ends at 38
  // counted work it never did and fails here, while a step to 41 fails the upper bound in the
  // loop.
  EXPECT_EQ(reports.back(), std::make_pair(maximum, maximum));
  for (const auto& [reportedMaximum, position] : reports) {
    // One maximum holds for the whole run, so counting has to be finished before the first report
    // goes out.
    EXPECT_EQ(reportedMaximum, maximum);
    EXPECT_LE(position, maximum);
  }
}

// Terminate is called in the middle of extraction, and the trace then shows which steps still ran
// after it.
TEST_F(SessionTest, TerminationFromAnotherThreadSkipsTheLaterSteps) {
  TInstaller& session = NewSession(BuildSetup({{SampleDescriptor(), SampleContent()}}));
  session.ApplyDefaultSelection();
  std::atomic<bool> terminated{false};
  session.OnStatus = [&](TStatusKind kind, const std::string&) {
    // exchange returns the old value, so the first extracting status starts a thread and later
    // ones do not. The join makes Terminate return before the callback does, which fixes the
    // moment of termination. It also means that Terminate must not wait for the thread that
    // reports the status, or both would hang.
    if (kind == skExtracting && !terminated.exchange(true)) std::thread([&] { session.Terminate(); }).join();
  };
  Run(session, opInstall);
  // If no extracting status ever came, Terminate was never called and the trace checks below would
  // mean nothing.
  EXPECT_TRUE(terminated);
  EXPECT_TRUE(TraceHas("==[Terminate]"));
  std::vector<std::string> lines = trace_.TraceLines();
  // Ends as the index of the last Terminate line. Lines before it may mention any step, since the
  // session was still free to work then. If no such line exists it stays 0 and the whole trace is
  // searched.
  size_t terminateAt = 0;
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find("==[Terminate]") != std::string::npos) terminateAt = i;
  for (size_t i = terminateAt; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].find(">>>>>>>>>>>>> UpdateMenu"), std::string::npos) << lines[i];
    EXPECT_EQ(lines[i].find("Install complete"), std::string::npos) << lines[i];
  }
  // A terminated installation must not be registered, or a later session would take the bundle for
  // installed.
  EXPECT_FALSE(KeyExists(kBundleKey));
}

// One session runs the three operations in turn on a machine without the bundle. Each must end
// before its main step is traced, and a failure prints the operation's number.
TEST_F(SessionTest, MaintenanceOperationsDoNothingWhenNothingIsInstalled) {
  TInstaller& session = NewSession(BuildSetup({{SampleDescriptor(), SampleContent()}}));
  for (TOperation operation : {opRepair, opUpdate, opUninstall}) {
    Run(session, operation);
    EXPECT_FALSE(TraceHas("==[Install]")) << operation;
    EXPECT_FALSE(TraceHas("==[Uninstall]")) << operation;
    EXPECT_FALSE(TraceHas("==[Update]")) << operation;
  }
  EXPECT_FALSE(FolderExists(machine_, kInstallDir));
}

TEST_F(SessionTest, UninstallLeavesNoKeyOfTheBundle) {
  std::string setup = BuildSetup({{SampleDescriptor(), SampleContent()}});
  TInstaller& first = NewSession(setup);
  first.ApplyDefaultSelection();
  Run(first, opInstall);
  // The key has to exist first, otherwise its absence after the uninstall would prove nothing.
  ASSERT_TRUE(KeyExists(kBundleKey));
  TInstaller& second = NewSession(setup);
  Run(second, opUninstall);
  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
  // This is the bundle's key above its version key such as v14.2, so removing the version key
  // alone is not enough.
  EXPECT_FALSE(KeyExists("\\SOFTWARE\\Velmora\\Components"));
  // The entry through which Windows lists the program among the installed ones has to go as well,
  // or it would point to a removed setup.
  EXPECT_FALSE(KeyExists("\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velmora Components 14.2"));
  EXPECT_FALSE(FileExists(machine_, kInstallDir + "Bin\\Framework\\Velmora.Grids.dll"));
}

TEST_F(SessionTest, IncompatibleProductsMatchWholeEntriesOnly) {
  {
    // A registry key with one value is enough to play the installed product Reports; no files of
    // it are needed. The block ends the registry object before the first session is made.
    TRegistry registry(machine_, rv32);
    ASSERT_TRUE(registry.OpenKey("\\SOFTWARE\\Velmora\\Reports\\v14.2", true));
    registry.WriteString("IncompatibleProducts", "AB;C");
  }
  // The installed value "AB;C" holds the entries AB and C. A and B are mere parts of AB and must
  // pass, C equals an entry and must not. For "X;AB" one matching tag out of two is enough to
  // refuse, and an empty list matches nothing.
  struct Case {
    std::string tags;
    bool passes;
  } cases[] = {{"A", true}, {"B", true}, {"C", false}, {"X;AB", false}, {"", true}};
  for (const Case& c : cases) {
    std::string descriptor = SampleDescriptor();
    // Replacing zero characters inserts the element before Comments. Should the sample lose that
    // tag, find returns npos and replace throws, so the case cannot run on an unchanged
    // descriptor.
    descriptor.replace(descriptor.find("<Comments>"), 0, "<IncompatibleProducts>" + c.tags + "</IncompatibleProducts>");
    TInstaller& session = NewSession(BuildSetup({{descriptor, SampleContent()}}));
    std::string message;
    EXPECT_EQ(session.CheckIncompatibleProducts(message), c.passes) << c.tags;
    if (!c.passes) {
      // The text is compared exactly, line feed before carriage return included. Reports is the
      // product found in the registry, not the bundle being set up, which is called Components.
      EXPECT_EQ(message,
                "Setup has detected an incompatible product version: Reports.\n\rPlease uninstall it and then run this "
                "setup again.");
    }
  }
}

TEST_F(SessionTest, TwoBundlesGoBelowTheInstallPathInTheirOwnFolders) {
  // Has to be set before the session is made, since the bundle paths are checked before anything
  // runs.
  options_.installPath = "C:\\Dev";
  std::string second = SampleDescriptor();
  // 35 is the length of the replaced element: 12 for the opening tag, 10 for Components and 13 for
  // the closing tag.
  second.replace(second.find("<PublicName>Components</PublicName>"), 35, "<PublicName>Reports</PublicName>");
  TInstaller& session = NewSession(BuildSetup({{SampleDescriptor(), SampleContent()}, {second, SampleContent()}}));
  ASSERT_EQ(session.BundleCount(), 2u);
  EXPECT_EQ(session.Bundles().Item(0).Paths().InstallDir(), "C:\\Dev\\Components\\");
  EXPECT_EQ(session.Bundles().Item(1).Paths().InstallDir(), "C:\\Dev\\Reports\\");
  session.ApplyDefaultSelection();
  Run(session, opInstall);
  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
  // Both bundles carry the same content, so a shared folder would let one overwrite the other.
  // Each needs its own copy.
  EXPECT_TRUE(FileExists(machine_, "C:\\Dev\\Components\\Bin\\Framework\\Velmora.Grids.dll"));
  EXPECT_TRUE(FileExists(machine_, "C:\\Dev\\Reports\\Bin\\Framework\\Velmora.Grids.dll"));
}

TEST_F(SessionTest, DropIdleBundlesKeepsOnlyBundlesWithWorkToDo) {
  std::string second = SampleDescriptor();
  second.replace(second.find("<PublicName>Components</PublicName>"), 35, "<PublicName>Reports</PublicName>");
  std::string setup = BuildSetup({{SampleDescriptor(), SampleContent()}, {second, SampleContent()}});
  TInstaller& first = NewSession(setup);
  first.Bundles().Item(0).ApplyDefaultSelection();  // Components only
  // The selection has to be made before this call, because a bundle without chosen work is
  // dropped. Reports has none here.
  first.DropIdleBundles();
  ASSERT_EQ(first.BundleCount(), 1u);
  EXPECT_EQ(first.MainBundle()->Name(), "Components");
  Run(first, opInstall);
  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();

  // Installed and unchanged, Components has nothing to do; Reports is chosen now.
  TInstaller& again = NewSession(setup);
  ASSERT_EQ(again.BundleCount(), 2u);
  again.Bundles().FindByName("Reports")->ApplyDefaultSelection();
  again.DropIdleBundles();
  ASSERT_EQ(again.BundleCount(), 1u);
  // Components came first in the package, so the role of main bundle has to pass to the bundle
  // that is left.
  EXPECT_EQ(again.MainBundle()->Name(), "Reports");
}

TEST_F(SessionTest, AnUpdateLeavesOutEveryBundleWithoutAnInstalledCopy) {
  auto named = [](std::string descriptor, const std::string& name, const std::string& build) {
    descriptor.replace(descriptor.find("<PublicName>Components</PublicName>"), 35,
                       "<PublicName>" + name + "</PublicName>");
    for (size_t at = 0; (at = descriptor.find("14.2.5.0", at)) != std::string::npos; at += 8)
      descriptor.replace(at, 8, "14.2." + build + ".0");
    return descriptor;
  };
  // Build 5 of Reports alone is installed.
  TInstaller& first = NewSession(BuildSetup({{named(SampleDescriptor(), "Reports", "5"), SampleContent()}}, "setup-5"));
  first.ApplyDefaultSelection();
  Run(first, opInstall);
  ASSERT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();

  // Build 6 carries Components first (the main bundle, never installed) and Reports.
  TInstaller& update = NewSession(BuildSetup({{named(SampleDescriptor(), "Components", "6"), SampleContent()},
                                              {named(SampleDescriptor(), "Reports", "6"), SampleContent()}},
                                             "setup-6"));
  // An installed copy of a later bundle counts, although the main bundle has none. The update must
  // not be decided by the main bundle alone.
  ASSERT_TRUE(update.AnyBundleHasInstalledCopy());
  ASSERT_EQ(update.MainBundle()->Name(), "Components");
  Run(update, opUpdate);
  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
  // The test does not call DropIdleBundles, so the update run itself has to remove Components from
  // the session.
  ASSERT_EQ(update.BundleCount(), 1u);
  EXPECT_EQ(update.Bundles().Item(0).Name(), "Reports");
  EXPECT_FALSE(KeyExists("\\SOFTWARE\\Velmora\\Components\\v14.2"));
  TRegistry registry(machine_, rv32);
  ASSERT_TRUE(registry.OpenKeyReadOnly("\\SOFTWARE\\Velmora\\Reports\\v14.2"));
  EXPECT_EQ(registry.ReadDword("Build"), 6u);
}

TEST_F(SessionTest, CustomToolsRunOnlyWhenInstalledAlready) {
  std::string descriptor = SampleDescriptor();
  descriptor.replace(descriptor.find("<Products>"), 0,
                     R"(<CustomTools><Tool Name="Toolbox" File="toolboxcreator.exe" RegistryKey="SOFTWARE\Toolbox"
                        Exe="{File}" Update="/update /log:{Log}" /></CustomTools>)");
  std::string setup = BuildSetup({{descriptor, SampleContent()}});
  // Both texts must stand in one line, because the tool's file name by itself does not show that
  // it was started.
  auto ran = [&] {
    for (const std::string& line : trace_.TraceLines())
      if (line.find("ExecuteApp: ") != std::string::npos && line.find("toolboxcreator.exe") != std::string::npos)
        return true;
    return false;
  };
  TInstaller& first = NewSession(setup);
  first.ApplyDefaultSelection();
  Run(first, opInstall);
  EXPECT_FALSE(ran());  // its registry key does not exist: not installed, not run

  {
    // The key named by the tool's RegistryKey is what marks it as installed, so creating it empty
    // is enough for the next session to run the tool.
    TRegistry registry(machine_, rv32);
    ASSERT_TRUE(registry.CreateKey("\\SOFTWARE\\Toolbox"));
  }
  TInstaller& second = NewSession(setup);
  Run(second, opRepair);
  EXPECT_TRUE(ran());
  // {Log} becomes a file in the Tools folder named after the tool, with its extension changed:
  // toolboxcreator.exe gives toolboxcreator.log.
  EXPECT_TRUE(TraceHas("/update /log:" + kInstallDir + "Tools\\toolboxcreator.log"));
  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
}

// The sample suite keeps demos per product: Grids and Charts each have a
// demo set of their own in the suite's demos folder.
const std::string kDemosDir = "C:\\Users\\Public\\Documents\\Velmora Demos 14.2\\Components\\";
// Ends with a backslash like kDemosDir, because the tests append relative names directly.
const std::string kMenu = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Velmora 14.2\\";

TEST_F(SessionTest, ProductsPlaceTheirOwnDemosAndRemovingOneKeepsTheOther) {
  std::string setup = BuildSetup({{SampleDescriptor(), SampleContent()}});
  TInstaller& first = NewSession(setup);
  first.ApplyDefaultSelection();
  Run(first, opInstall);
  ASSERT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
  EXPECT_TRUE(FileExists(machine_, kDemosDir + "Grids\\GridDemo.exe"));
  EXPECT_TRUE(FileExists(machine_, kDemosDir + "Charts\\ChartDemo.exe"));
  EXPECT_TRUE(FileExists(machine_, kMenu + "Demos\\Grid Demo.lnk"));
  EXPECT_TRUE(FileExists(machine_, kMenu + "Demos\\Chart Demo.lnk"));

  TInstaller& second = NewSession(setup);
  // Clears the demos part of Charts and leaves its core files alone, unlike SetCoreFilesSelected
  // in the first test.
  second.MainBundle()->libraries.FindByName("Charts")->SetDemosSelected(false);
  Run(second, opInstall);
  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
  EXPECT_FALSE(FolderExists(machine_, kDemosDir + "Charts"));
  // Both products put shortcuts into the same Demos menu folder, so removal has to go by shortcut
  // and not by folder.
  EXPECT_FALSE(FileExists(machine_, kMenu + "Demos\\Chart Demo.lnk"));
  EXPECT_TRUE(FileExists(machine_, kDemosDir + "Grids\\GridDemo.exe"));
  EXPECT_TRUE(FileExists(machine_, kMenu + "Demos\\Grid Demo.lnk"));
}

TEST_F(SessionTest, DemoShortcutsBelongToTheDemosPart) {
  TInstaller& session = NewSession(BuildSetup({{SampleDescriptor(), SampleContent()}}));
  session.MainBundle()->Root()->SetDefaultSelection(true, sfCoreFiles);  // no demos
  Run(session, opInstall);
  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
  // Shows that shortcuts were made in this run, so the missing Demos folder below comes from the
  // selection.
  EXPECT_TRUE(FileExists(machine_, kMenu + "Grid Designer.lnk"));
  EXPECT_FALSE(FolderExists(machine_, kMenu + "Demos"));
  EXPECT_FALSE(FolderExists(machine_, kDemosDir));
}

TEST_F(SessionTest, AMenuEntryNoMappingCoversIsSkippedWithARecordedError) {
  std::string descriptor = SampleDescriptor();
  const std::string menu = "<Menu>";
  // The entry goes in right after the opening tag, ahead of the sample's own. Grid Designer's
  // shortcut, checked below, then shows that a skipped entry does not stop those after it.
  descriptor.insert(descriptor.find(menu) + menu.size(),
                    R"(<MenuItem MenuFolder="" Target="Elsewhere\Viewer.exe" DisplayName="Viewer" />)");
  TInstaller& session = NewSession(BuildSetup({{descriptor, SampleContent()}}));
  session.ApplyDefaultSelection();
  Run(session, opInstall);
  EXPECT_FALSE(FileExists(machine_, kMenu + "Viewer.lnk"));
  EXPECT_TRUE(FileExists(machine_, kMenu + "Grid Designer.lnk"));
  EXPECT_NE(trace_.GetErrorsText().find("Shortcut Viewer skipped: no folder mapping covers Elsewhere\\Viewer.exe"),
            std::string::npos)
      << trace_.GetErrorsText();
}

TEST_F(SessionTest, CopyItemsThatLeaveTheInstallationFoldersAreNotPlacedAndReported) {
  std::string descriptor = SampleDescriptor();
  const std::string mapping = "<Mapping>";
  // Three ways out: a known folder left again through parent steps, and two fixed paths that start
  // from no folder variable, one of them on the system drive.
  descriptor.insert(descriptor.find(mapping) + mapping.size(),
                    R"(<CopyItem Source="Grids\Source" DestTemplate="[QXSRC]\..\..\..\Escaped" IsDirectory="true" />
                       <CopyItem Source="Grids\Source" DestTemplate="Z:\Escaped" IsDirectory="true" />
                       <CopyItem Source="Grids\Source" DestTemplate="C:\Escaped" IsDirectory="true" />)");
  TInstaller& session = NewSession(BuildSetup({{descriptor, SampleContent()}}));
  session.ApplyDefaultSelection();
  Run(session, opInstall);
  const std::string errors = trace_.GetErrorsText();
  // The first item is refused for where its path ends, the other two for naming no installation
  // folder at all, so the messages differ.
  EXPECT_NE(errors.find("its destination [QXSRC]\\..\\..\\..\\Escaped leaves the installation folders"),
            std::string::npos)
      << errors;
  EXPECT_NE(errors.find("its destination Z:\\Escaped names no installation folder"), std::string::npos) << errors;
  EXPECT_NE(errors.find("its destination C:\\Escaped names no installation folder"), std::string::npos) << errors;
  EXPECT_FALSE(FolderExists(machine_, "C:\\Program Files (x86)\\Escaped"));
  EXPECT_FALSE(FolderExists(machine_, "C:\\Escaped"));
  // Refused items must not hold up the rest of the installation.
  EXPECT_TRUE(FileExists(machine_, kInstallDir + "Bin\\Framework\\Velmora.Grids.dll"));
}

TEST_F(SessionTest, RemovingAProductKeepsWhatTheOthersPlacedInTheSharedFolders) {
  std::string setup = BuildSetup({{SampleDescriptor(), SampleContent()}});
  TInstaller& first = NewSession(setup);
  first.ApplyDefaultSelection();
  Run(first, opInstall);
  // Both files have to be there first, so that what the second session removes and keeps can be
  // told apart.
  ASSERT_TRUE(FileExists(machine_, kInstallDir + "Lessons\\lesson1.txt"));
  ASSERT_TRUE(FileExists(machine_, kInstallDir + "Support\\charts-support.txt"));

  TInstaller& second = NewSession(setup);
  second.MainBundle()->libraries.FindByName("Grids")->SetCoreFilesSelected(false);
  Run(second, opInstall);
  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
  EXPECT_FALSE(FolderExists(machine_, kInstallDir + "Lessons"));  // Grids' own, now empty
  for (const char* file : {"eula.txt", "support.txt", "charts-support.txt"})
    EXPECT_TRUE(FileExists(machine_, kInstallDir + "Support\\" + file)) << file;

  TInstaller& third = NewSession(setup);
  // Support outlived the removal of Grids, so this run also shows that the files kept then are
  // still known and go with the last product.
  Run(third, opUninstall);
  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
  EXPECT_FALSE(FolderExists(machine_, kInstallDir));
}

}  // namespace
}  // namespace velmora
