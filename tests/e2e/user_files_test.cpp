// Files the user made in the folders of an installation: an uninstall, an
// update and a repair remove or replace only what setup installed, in every
// tree they touch (the installation folder, Tools, Lessons, Support,
// Sources, Bin, the demos folders); the user's files stay where they are,
// and an uninstall names each one it kept.
#include "e2e_fixture.h"

namespace velmora::testing {
namespace {

enum TMaintenance { mnUninstall, mnUpdate, mnRepair };

struct TUserFilesCase {
  const char* name;
  TMaintenance operation;
};

// A file of the user's in each tree, some in folders the user made there.
struct TUserFile {
  std::string path;
  std::string bytes;
};

std::vector<TUserFile> UserFiles() {
  return {
      {kInstallDir + "my-readme.txt", "root"},
      {kInstallDir + "Tools\\Grids\\user-settings.ini", "[grid]\nrows=40\n"},
      {kInstallDir + "Tools\\my-tool.cmd", "echo mine"},
      {kInstallDir + "Lessons\\my-notes.txt", "lesson notes"},
      {kInstallDir + "Support\\my-ticket.txt", "ticket 42"},
      {kInstallDir + "Sources\\Grids\\GridViewPatch.cs", "class Patch {}"},
      {kInstallDir + "Bin\\Framework\\Plugins\\my-plugin.dll", "MZ plug-in"},
      {kDemosDir + "Grids\\MyProject\\p.cs", "class P {}"},
      {kDemosDir + "Data\\my-orders.xml", "<mine/>"},
  };
}

class E2eUserFilesTest : public E2eTest, public ::testing::WithParamInterface<TUserFilesCase> {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    InitMachine();
  }
};

TEST_P(E2eUserFilesTest, KeepsEveryFileTheUserMadeInTheInstallationsFolders) {
  const std::string package = BuildSuite("14.2.5.0", "b5", "pkg5");
  ASSERT_EQ(RunSetup(package, {"/Q", "/EULA=Accept"}), 0) << ReadFileBytes(dir_ / "stderr.txt");
  for (const TUserFile& file : UserFiles()) WriteFileBytes(Host(file.path), file.bytes);

  std::string builds = "b5";
  switch (GetParam().operation) {
    case mnUninstall:
      ASSERT_EQ(RunSetup(Host(kInstallDir + kSetupName), {"/Q", "-U", "/DEBUG"}), 0) << DebugTrace();
      break;
    case mnUpdate:
      ASSERT_EQ(RunSetup(BuildSuite("14.2.6.0", "b6", "pkg6"), {"/Q", "/DEBUG"}), 0) << DebugTrace();
      builds = "b6";
      break;
    case mnRepair:
      ASSERT_EQ(RunSetup(package, {"/Q", "-R", "/DEBUG"}), 0) << DebugTrace();
      break;
  }
  const std::string trace = DebugTrace();
  for (const TUserFile& file : UserFiles()) {
    EXPECT_EQ(Read(file.path), file.bytes) << file.path;
    if (GetParam().operation == mnUninstall) {
      EXPECT_NE(trace.find("Kept, not installed by setup: " + file.path + "\r\n"), std::string::npos) << file.path;
    }
  }
  if (GetParam().operation == mnUninstall) {
    // Everything of setup is gone, and the folders that held only that.
    for (const TPlacedFile& f : SuiteFiles("b5")) EXPECT_FALSE(Exists(f.installedPath)) << f.installedPath;
    EXPECT_FALSE(Exists(kInstallDir + kSetupName));
    EXPECT_FALSE(Exists(kInstallDir + "Support\\eula.txt"));
    EXPECT_FALSE(Exists(kInstallDir + "Bin\\Framework\\de"));
    EXPECT_FALSE(KeyExists(kBundleKey));
    EXPECT_FALSE(KeyExists(kUninstallKey));
  } else {
    ExpectSuiteFiles(builds, AllFiles);
    EXPECT_TRUE(KeyExists(kBundleKey));
  }
}

void PrintTo(const TUserFilesCase& c, std::ostream* out) { *out << c.name; }

INSTANTIATE_TEST_SUITE_P(Operations, E2eUserFilesTest,
                         ::testing::Values(TUserFilesCase{"Uninstall", mnUninstall}, TUserFilesCase{"Update", mnUpdate},
                                           TUserFilesCase{"Repair", mnRepair}),
                         [](const ::testing::TestParamInfo<TUserFilesCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace velmora::testing
