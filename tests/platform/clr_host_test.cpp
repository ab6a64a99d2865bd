// The .NET 4 runtime as the machine registers it, and the legacy host that
// carries the wizard.
#include "platform/clr_host.h"

#include <gtest/gtest.h>

#include "platform/machine/files.h"
#include "platform/machine/registry.h"
#include "support/test_machine.h"

namespace velmora {
namespace {

// The framework's registration as velmora-machine provisions it, in parts.
void Register(TMachine& machine, bool policy, bool folder) {
  TRegistry registry(machine, rv32);
  registry.OpenKey("\\SOFTWARE\\Microsoft\\.NETFramework", true);
  registry.WriteString("InstallRoot", "C:\\Windows\\Microsoft.NET\\Framework\\");
  if (policy) {
    registry.OpenKey("\\SOFTWARE\\Microsoft\\.NETFramework\\Policy\\v4.0", true);
    registry.WriteString("30319", "30319-30319");
  }
  if (folder) {
    ASSERT_TRUE(CreateFolders(machine, "C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319"));
  }
}

TEST(ClrHost, TheRuntimeIsThereWhenRegisteredWithItsFolder) {
  struct Case {
    bool policy, folder, present;
  } cases[] = {{false, false, false}, {true, false, false}, {false, true, false}, {true, true, true}};
  for (const Case& c : cases) {
    testing::TTestMachine test;  // each case on a machine of its own
    Register(test.machine, c.policy, c.folder);
    TClrHost host(test.machine);
    std::optional<TClrRuntimeInfo> runtime = host.GetRuntimeInfo();
    EXPECT_EQ(runtime.has_value(), c.present) << c.policy << c.folder;
    if (runtime) {
      EXPECT_EQ(runtime->version, "v4.0.30319");
      EXPECT_EQ(runtime->folder, "C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319\\");
    } else {
      EXPECT_TRUE(test.TraceHas("ICLRMetaHost.GetRuntime calling failed - -2146232576"));  // CLR_E_SHIM_RUNTIME
    }
    EXPECT_FALSE(host.LegacyHostStarted());  // asking for the runtime is not starting the host
  }
}

TEST(ClrHost, HandingOutTheLegacyHostMarksItStarted) {
  testing::TTestMachine test;
  TClrHost host(test.machine);
  EXPECT_FALSE(host.GetCorRuntimeHost().has_value());
  EXPECT_FALSE(host.LegacyHostStarted());
  Register(test.machine, true, true);
  EXPECT_TRUE(host.GetCorRuntimeHost().has_value());
  EXPECT_TRUE(host.LegacyHostStarted());
  // Per session: another host on the same machine has not started.
  EXPECT_FALSE(TClrHost(test.machine).LegacyHostStarted());
}

}  // namespace
}  // namespace velmora
