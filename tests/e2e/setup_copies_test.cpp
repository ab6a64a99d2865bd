// What the installation keeps of setup and what it leaves behind: setup
// files named after their version ("setup-components-14.2.5", no program
// extension), the log next to the kept copy, an update that replaces the
// older build's copy, and an uninstall from the kept copy that leaves
// nothing, not even a temporary copy waiting for a restart.
#include "e2e_fixture.h"
#include "platform/machine/files.h"

namespace velmora::testing {
namespace {

class E2eSetupCopiesTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    InitMachine();
  }
  // A package of the suite at version 14.2.<build> in a file named after it.
  std::string Package(int build) {
    const std::string mark = "b" + std::to_string(build);
    std::filesystem::create_directories(dir_ / mark);
    return BuildPackage(mark + "/setup-components-14.2." + std::to_string(build),
                        {{SuiteDescriptor("Components", "14.2." + std::to_string(build) + ".0"),
                          WriteContent("content-" + mark, mark)}});
  }
  // The file names directly in the installation folder.
  std::vector<std::string> InstallFolderFiles() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Host(kInstallDir)))
      if (e.is_regular_file()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> TemporaryCopies() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Host("C:\\Windows\\Temp")))
      if (e.path().filename().string().starts_with("QX")) names.push_back(e.path().filename().string());
    return names;
  }
  std::string Stderr() { return ReadFileBytes(dir_ / "stderr.txt"); }
};

TEST_F(E2eSetupCopiesTest, AnUpdateReplacesTheOlderBuildsCopyAndLogAndTheUninstallLeavesNothing) {
  const std::string older = Package(5), newer = Package(6);
  ASSERT_EQ(RunSetup(older, {"/Q", "/EULA=Accept"}), 0) << Stderr();
  // The log keeps the version's last number: only a program extension is replaced.
  EXPECT_EQ(InstallFolderFiles(), (std::vector<std::string>{"setup-components-14.2.5", "setup-components-14.2.5.log"}));
  EXPECT_NE(Read(kInstallDir + "setup-components-14.2.5.log").find("==[Install complete]"), std::string::npos);

  ASSERT_EQ(RunSetup(newer, {"/Q", "/EULA=Accept"}), 0) << Stderr();
  EXPECT_EQ(InstallFolderFiles(), (std::vector<std::string>{"setup-components-14.2.6", "setup-components-14.2.6.log"}));
  EXPECT_EQ(Values(kBundleKey)["SetupFilePath"], kInstallDir + "setup-components-14.2.6");
  EXPECT_EQ(Values(kBundleKey)["Build"], "6");
  ExpectSuiteFiles("b6", AllFiles);
  const std::string log = Read(kInstallDir + "setup-components-14.2.6.log");
  EXPECT_NE(log.find("--- Replaced build's setup copy: " + kInstallDir + "setup-components-14.2.5\r\n"),
            std::string::npos)
      << log;

  // The uninstall entry runs the kept copy, which removes itself and its log
  // as it ends: nothing waits in the temporary folder for a restart.
  ASSERT_EQ(Machine("uninstall \"Velmora Components 14.2\" /Q -U"), 0) << MachineOutput();
  EXPECT_FALSE(Exists(kInstallDir));
  EXPECT_FALSE(Exists("C:\\Program Files (x86)\\Velmora 14.2"));
  EXPECT_EQ(TemporaryCopies(), std::vector<std::string>());
  EXPECT_TRUE(PendingFileRenameOperations(machine_).empty());
  EXPECT_FALSE(KeyExists(kBundleKey));
}

TEST_F(E2eSetupCopiesTest, AFailedUpdateKeepsTheOlderBuildsCopy) {
  const std::string older = Package(5);
  ASSERT_EQ(RunSetup(older, {"/Q", "/EULA=Accept"}), 0) << Stderr();
  // The newer build's file list names a file its archive does not hold.
  std::string content = WriteContent("content-b6", "b6");
  const std::string fileList = CollectBundleContent(content).fileList + "Components\\Support\\late.txt,100\r\n";
  std::filesystem::create_directories(dir_ / "broken");
  std::string broken =
      WritePackage("broken/setup-components-14.2.6",
                   ItemsWithStoredDescriptor(StoredDescriptorGathering(SuiteDescriptor("Components", "14.2.6.0"), 36),
                                             content, fileList));
  // The damaged newer build is rolled back: the older build stays as it was.
  EXPECT_EQ(RunSetup(broken, {"/Q"}), 6);
  EXPECT_EQ(Values(kBundleKey)["SetupFilePath"], kInstallDir + "setup-components-14.2.5");
  EXPECT_TRUE(Exists(kInstallDir + "setup-components-14.2.5"));
}

TEST_F(E2eSetupCopiesTest, AFileTheUserPutInTheInstallationFolderKeepsItAndNothingElse) {
  const std::string package = Package(5);
  ASSERT_EQ(RunSetup(package, {"/Q", "/EULA=Accept"}), 0) << Stderr();
  WriteFileBytes(Host(kInstallDir + "my notes.txt"), "mine");
  ASSERT_EQ(Machine("uninstall \"Velmora Components 14.2\" /Q -U"), 0) << MachineOutput();
  EXPECT_EQ(InstallFolderFiles(), std::vector<std::string>{"my notes.txt"});
  EXPECT_EQ(TemporaryCopies(), std::vector<std::string>());
  EXPECT_TRUE(PendingFileRenameOperations(machine_).empty());
}

}  // namespace
}  // namespace velmora::testing
