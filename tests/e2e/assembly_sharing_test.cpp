// Two products on one machine that ship assemblies of the same names in
// other versions, with the real setup: removing one product takes exactly
// the assembly-cache entries its own files put there, under every cache root,
// in a quiet run as in the wizard, and a removal stopped half-way is finished
// without touching the other product's entries.
#include <map>

#include "e2e_fixture.h"
#include "platform/assembly_cache.h"
#include "platform/machine/files.h"
#include "support/test_assemblies.h"

namespace velmora::testing {
namespace {

// A product of one library that registers the shared library (Framework
// folder), the shared x86 program (System folder) and, when given, more.
std::string ProductDescriptor(const std::string& bundle, const std::string& version,
                              const std::string& extraRegistrations = "") {
  return Format(R"(<?xml version="1.0" encoding="utf-8"?>
<Setup Full="false" FileCount="4">
  <ProductInformation><PublicName>%s</PublicName><Version>%s</Version></ProductInformation>
  <Eula>TEST LICENSE</Eula>
  <Products>
    <Product Name="Core" AddToolBoxIcons="false">
      <ProductInformation><PublicName>%s Core</PublicName><Version>%s</Version></ProductInformation>
      <Registrations>
        <Registration FileName="Core\Velmora.Shared.dll" RegistrationType="Assembly" />
        <Registration FileName="Core\Velmora.Tool.exe" RegistrationType="CustomAssembly" />%s
      </Registrations>
    </Product>
  </Products>
</Setup>
)",
                bundle.c_str(), version.c_str(), bundle.c_str(), version.c_str(), extraRegistrations.c_str());
}

const std::string kNativeRegistrations = R"(
        <Registration FileName="Core\Velmora.Native32.dll" RegistrationType="Assembly" />
        <Registration FileName="Core\Velmora.Native64.dll" RegistrationType="Assembly" />)";

class E2eAssemblySharingTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    InitMachine();
  }

  // Product A (13.2) with version 1 of both shared names; product B (14.2)
  // with version 2 and, in `withNative`, assemblies under GAC_32 and GAC_64.
  std::string BuildProduct(const std::string& bundle, const std::string& version, bool second, bool withNative) {
    const std::string content = dir_ / ("content-" + bundle);
    WriteFileBytes(content + "/Core/Velmora.Shared.dll",
                   ReadFileBytes(second ? assemblies::kShared2 : assemblies::kShared1));
    WriteFileBytes(content + "/Core/Velmora.Tool.exe", ReadFileBytes(second ? assemblies::kTool2 : assemblies::kTool1));
    if (withNative) {
      WriteFileBytes(content + "/Core/Velmora.Native32.dll", ReadFileBytes(assemblies::kNative32));
      WriteFileBytes(content + "/Core/Velmora.Native64.dll", ReadFileBytes(assemblies::kNative64));
    }
    std::filesystem::create_directories(dir_ / bundle);
    return BuildPackage(bundle + "/setup-" + bundle + ".exe",
                        {{ProductDescriptor(bundle, version, withNative ? kNativeRegistrations : ""), content}});
  }

  // Installed store entries by "<root>\<name>\<version folder>" -> bytes.
  std::map<std::string, std::string> Store() {
    std::map<std::string, std::string> entries;
    for (const TStoreEntry& entry : TAssemblyStore(machine_).Entries()) {
      std::string key = entry.folder.substr(std::string(TAssemblyStore::kRootFolder).size() + 1);
      entries[key] = entry.Installed() ? ReadMachineFile(machine_, entry.file) : "<no file>";
    }
    return entries;
  }
  std::vector<std::string> Notifications() {
    TRegistry registry(machine_, rv64);
    if (!registry.OpenKeyReadOnly(TAssemblyStore::kNotificationKey)) return {};
    std::vector<std::string> names = registry.GetValueNames();
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(E2eAssemblySharingTest, UninstallingOneProductKeepsTheOtherProductsVersionsInTheCache) {
  const std::string productA = BuildProduct("Inkwell", "13.2.1.0", false, false);
  ASSERT_EQ(RunSetup(productA, {"/Q", "/EULA=Accept"}), 0) << ReadFileBytes(dir_ / "stderr.txt");
  const std::map<std::string, std::string> storeOfA = Store();
  const std::vector<std::string> notificationsOfA = Notifications();
  ASSERT_EQ(storeOfA.size(), 2u);

  // B also has entries under GAC_32 and GAC_64; its quiet removal takes all
  // of B's entries, and only those.
  const std::string productB = BuildProduct("Components", "14.2.5.0", true, true);
  ASSERT_EQ(RunSetup(productB, {"/Q", "/EULA=Accept"}), 0);
  ASSERT_EQ(Store().size(), 6u);
  ASSERT_EQ(RunSetup(productB, {"/Q", "-U", "/DEBUG"}), 0) << DebugTrace();
  EXPECT_EQ(Store(), storeOfA);
  EXPECT_EQ(Notifications(), notificationsOfA);
  EXPECT_EQ(DebugTrace().find("v4.0_1.0.0.0"), std::string::npos) << DebugTrace();
  EXPECT_EQ(Machine("programs"), 0);
  EXPECT_NE(MachineOutput().find("Inkwell"), std::string::npos) << MachineOutput();

  ASSERT_EQ(RunSetup(productA, {"/Q", "-U"}), 0);
  EXPECT_TRUE(Store().empty());
  EXPECT_TRUE(Notifications().empty());
}

TEST_F(E2eAssemblySharingTest, FinishingAStoppedRemovalLeavesTheOtherVersionsFolder) {
  ASSERT_EQ(RunSetup(BuildProduct("Inkwell", "13.2.1.0", false, false), {"/Q", "/EULA=Accept"}), 0);
  const std::string productB = BuildProduct("Components", "14.2.5.0", true, false);
  ASSERT_EQ(RunSetup(productB, {"/Q", "/EULA=Accept"}), 0);
  // An earlier removal of B was stopped after the program left its folder;
  // A's program folder happens to have lost its file as well.
  for (const TStoreEntry& entry : TAssemblyStore(machine_).Entries()) {
    if (entry.name != "Velmora.Tool") continue;
    ASSERT_TRUE(DeleteMachineFile(machine_, entry.file));
  }
  const std::map<std::string, std::string> stopped = Store();

  ASSERT_EQ(RunSetup(productB, {"/Q", "-U", "/DEBUG"}), 0) << DebugTrace();
  std::map<std::string, std::string> expected;
  for (const auto& [folder, bytes] : stopped)
    if (folder.find("_2.0.0.0_") == std::string::npos) expected[folder] = bytes;
  EXPECT_EQ(Store(), expected);
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_EQ(DebugTrace().find("Directory C:\\Windows\\Microsoft.NET\\assembly\\GAC_32\\Velmora.Tool deleted"),
            std::string::npos);
}

}  // namespace
}  // namespace velmora::testing
