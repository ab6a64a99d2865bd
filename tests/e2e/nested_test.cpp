// A package that carries the suite as a nested setup: the outer setup
// installs it, keeps the nested setup (carved out of its own file) as the
// setup copy, and that copy maintains the installation afterwards.
#include "e2e_fixture.h"

namespace velmora::testing {
namespace {

bool AllFiles(const TPlacedFile&) { return true; }

class E2eNestedTest : public E2eTest {};

TEST_F(E2eNestedTest, NestedSetupIsInstalledAndKeptAsTheSetupCopy) {
  InitMachine();
  std::string inner = BuildSuite("14.2.5.0", "b5", "inner");
  std::string outer = dir_ / "outer-setup";
  WriteSetupFile(outer, ReadImage(machine_, BuiltProgram("app/setup")), {NestedSetupItem(inner, false)});

  ASSERT_EQ(RunSetup(outer, {"/Q", "/EULA=Accept"}), 0) << ReadFileBytes(dir_ / "stderr.txt");
  ExpectSuiteFiles("b5", AllFiles);
  // The kept copy is the nested setup itself, byte for byte, not the outer file.
  EXPECT_EQ(Read(kInstallDir + kSetupName), ReadFileBytes(inner));
  EXPECT_EQ(Values(kBundleKey)["SetupFilePath"], kInstallDir + kSetupName);

  // The kept nested setup uninstalls what the outer one installed.
  ASSERT_EQ(RunSetup(Host(kInstallDir + kSetupName), {"/Q", "-U"}), 0);
  EXPECT_FALSE(KeyExists(kBundleKey));
  EXPECT_FALSE(Exists(kInstallDir + "Tools"));
}

}  // namespace
}  // namespace velmora::testing
