// Detection against machines provisioned by "velmora-machine init".
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/netfx_detection.h"
#include "support/test_machine.h"

namespace velmora {
namespace {

// Ends with a backslash like the folders found by the detection, so it can be compared with them
// and extended by a file name.
const std::string kFramework32 = "C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319\\";

class NetfxMachineTest : public testing::MachineTest {
 protected:
  void SetUp() override {
    tool_ = testing::BuiltProgram("tools/bin/velmora-machine");
    // A skip in SetUp also keeps the test body from running, so these tests are reported as
    // skipped, not failed, where the tool was not built.
    if (!std::filesystem::exists(tool_)) GTEST_SKIP() << "velmora-machine is not built: " << tool_;
  }
  // The arguments go to the shell unquoted, which splits them into options. Normal output is
  // dropped, but error messages still reach the test log.
  void Init(const std::string& arguments) {
    std::string command =
        "VELMORA_MACHINE_ROOT='" + machine_.Root() + "' '" + tool_ + "' init " + arguments + " > /dev/null";
    int status = std::system(command.c_str());
    // A failure here leaves only Init; the calling test continues and will show further failures
    // on the unprepared machine.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  }
  std::string tool_;
};

TEST_F(NetfxMachineTest, ProvisionedFrameworkToolsAndEditions) {
  Init("--vs VS140 --express VS140");
  TNet4Platform platform(machine_, "VS100;VS110;VS120;VS140;");
  TToolPaths paths(machine_);
  paths.Init(platform);
  EXPECT_TRUE(paths.HasFramework());
  // The tool also provisions a 64-bit framework, which must not show up in this list.
  EXPECT_EQ(paths.frameworkFolders, std::vector<std::string>{kFramework32});  // the 32-bit framework
  EXPECT_EQ(paths.regAsm, kFramework32 + "regasm.exe");
  EXPECT_EQ(paths.installUtil, kFramework32 + "InstallUtil.exe");
  EXPECT_EQ(paths.ngen, kFramework32 + "ngen.exe");  // 4.5.2 by default
  const std::string ide = "C:\\Program Files (x86)\\Microsoft Visual Studio 14.0\\Common7\\IDE\\";
  // One --express VS140 stands for three editions. They share the IDE folder with devenv.exe and
  // follow it in table order.
  EXPECT_EQ(paths.installedVS, (std::vector<std::string>{ide + "devenv.exe", ide + "VWDExpress.exe",
                                                         ide + "WDExpress.exe", ide + "VSWinExpress.exe"}));
}

// A version starting with 4.6 fails the check for 4.5, so the path of ngen stays empty while the
// framework itself is accepted.
TEST_F(NetfxMachineTest, NewerFrameworkHasNoNativeImages) {
  Init("--netfx-version 4.6.2");
  TNet4Platform platform(machine_, "VS140");
  TToolPaths paths(machine_);
  paths.Init(platform);
  EXPECT_TRUE(paths.HasFramework());
  EXPECT_EQ(paths.ngen, "");
  EXPECT_TRUE(paths.installedVS.empty());
}

TEST_F(NetfxMachineTest, MachineWithoutFramework) {
  Init("--no-netfx");
  TNet4Platform platform(machine_, "VS140");
  TToolPaths paths(machine_);
  paths.Init(platform);
  EXPECT_FALSE(paths.HasFramework());
  // The required version comes from the platform and not from the search, so a message can name it
  // even when nothing was found.
  EXPECT_EQ(paths.RequiredFrameworkText(), "v4.0");
  EXPECT_EQ(paths.regAsm, "");
}

}  // namespace
}  // namespace velmora
