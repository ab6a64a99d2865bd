// Sessions over real packages built with the package builder, on fresh
// machines provisioned by velmora-machine.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/installer.h"
#include "package/sevenzip.h"
#include "platform/machine/paths.h"
#include "platform/machine/registry.h"
#include "support/test_machine.h"
#include "tools/velmora-pack/pack_builder.h"

namespace velmora::testing {

inline const std::string kInstallDir = "C:\\Program Files (x86)\\Velmora 14.2\\Components\\";
inline const std::string kBundleKey = "\\SOFTWARE\\Velmora\\Components\\v14.2\\";

inline std::string SampleDescriptor() {
  return ReadFileBytes(std::string(VELMORA_SOURCE_DIR) + "/examples/components/suite.xml");
}
// The sample suite's content tree with its assemblies, as the build makes it.
inline std::string SampleContent() { return std::string(VELMORA_BUILD_DIR) + "/examples/components/content"; }

class SessionTest : public testing::MachineTest {
 protected:
  void SetUp() override {
    std::string init = "VELMORA_MACHINE_ROOT='" + machine_.Root() + "' '" + BuiltProgram("tools/bin/velmora-machine") +
                       "' init >/dev/null";
    ASSERT_EQ(std::system(init.c_str()), 0);
    sevenzip::RegisterPlugin(sevenzip::HostPluginImage);
    options_.quiet = true;
  }

  bool TraceHas(const std::string& text) const { return test_.TraceHas(text); }
  bool KeyExists(const std::string& key) {
    TRegistry registry(machine_, rv32);
    return registry.KeyExists(key);
  }

  // Builds a setup file from bundles of (descriptor, content folder).
  std::string BuildSetup(const std::vector<std::pair<std::string, std::string>>& bundles,
                         const std::string& name = "setup-suite") {
    std::vector<TPackageItemData> items;
    for (const auto& [descriptor, content] : bundles) {
      TBundleItems built = BuildBundleItems(machine_, TBundleInput{descriptor, content, ""});
      items.insert(items.end(), built.items.begin(), built.items.end());
    }
    std::string path = dir_ / name;
    WriteSetupFile(path, ReadImage(machine_, "/proc/self/exe"), items);
    return path;
  }

  // A session of the setup file; with a verdict, as if its signature had
  // been checked before.
  TInstaller& NewSession(const std::string& setupFile, std::optional<TSignatureVerdict> signature = std::nullopt) {
    session_.reset();
    session_ = std::make_unique<TInstaller>(machine_, options_, ToWindowsPath(machine_, setupFile), signature);
    return *session_;
  }

  // Both passes of an operation; the working pass's progress is recorded.
  void Run(TInstaller& session, TOperation operation) {
    session.RunOperation(operation, true);
    session.RunOperation(operation, false);
  }

  TSetupOptions options_;
  std::unique_ptr<TInstaller> session_;
};

}  // namespace velmora::testing
