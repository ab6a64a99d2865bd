/*
 * Checks which framework folders, tools and Visual Studio editions are found on a machine made of
 * registry keys and files. A TNet4Platform turns a registration string into the tables of what to
 * look for, and TToolPaths::Init then looks for it on the machine and fills in the paths. The
 * detection tests therefore write their keys and files first and call Init afterwards. Keys are
 * written through the 32-bit view, and the trace log shared by a fixture shows why a folder was
 * taken or refused.
 */
#include "platform/netfx_detection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/trace_log.h"
#include "platform/machine/files.h"
#include "platform/machine/host.h"
#include "platform/machine/registry.h"
#include "support/test_machine.h"

namespace velmora {
namespace {

// The closing backslash matters, as the tests append folder names to it directly.
const std::string kInstallRoot = "C:\\Windows\\Microsoft.NET\\Framework\\";

// Joins registry key and program name into one text for each edition, so a single comparison
// checks both, together with the number and order of the editions.
std::vector<std::string> SubKeys(const std::vector<std::unique_ptr<TVSEdition>>& editions) {
  std::vector<std::string> keys;
  for (const auto& edition : editions) keys.push_back(edition->subKey + "|" + edition->exeName);
  return keys;
}

using Net4Platform = testing::MachineTest;

TEST_F(Net4Platform, EditionTable) {
  // The semicolon after the last name adds no further edition.
  TNet4Platform all(machine_, "VS100;VS110;VS120;VS140;");
  EXPECT_EQ(SubKeys(all.fullEditions),
            (std::vector<std::string>{"10.0|devenv.exe", "11.0|devenv.exe", "12.0|devenv.exe", "14.0|devenv.exe"}));
  // VS100 brings four Express editions and each later version three, so the list has 4 + 3 + 3 + 3
  // = 13 entries, grouped by version in rising order.
  EXPECT_EQ(
      SubKeys(all.expressEditions),
      (std::vector<std::string>{
          "VBExpress\\10.0|VBExpress.exe", "VCSExpress\\10.0|VCSExpress.exe", "VJSExpress\\10.0|VJSExpress.exe",
          "VWDExpress\\10.0|VWDExpress.exe", "VWDExpress\\11.0|VWDExpress.exe", "WDExpress\\11.0|WDExpress.exe",
          "VSWinExpress\\11.0|VSWinExpress.exe", "VWDExpress\\12.0|VWDExpress.exe", "WDExpress\\12.0|WDExpress.exe",
          "VSWinExpress\\12.0|VSWinExpress.exe", "VWDExpress\\14.0|VWDExpress.exe", "WDExpress\\14.0|WDExpress.exe",
          "VSWinExpress\\14.0|VSWinExpress.exe"}));
  for (const auto& edition : all.fullEditions) {
    EXPECT_EQ(edition->displayName, "Microsoft Visual Studio .NET");
    EXPECT_FALSE(edition->templateTarget);
  }
  for (const auto& edition : all.expressEditions) {
    EXPECT_EQ(edition->displayName, "");
    EXPECT_FALSE(edition->templateTarget);
  }
  EXPECT_EQ(all.frameworkVersions, std::vector<std::string>{"v4.0"});
  // This key ends with a backslash because the title of a registration is appended to it as it is.
  EXPECT_EQ(all.assemblyFoldersKey, "\\SOFTWARE\\Microsoft\\.NETFramework\\v4.0.30319\\AssemblyFoldersEx\\");
  EXPECT_TRUE(all.isWow64);
  EXPECT_EQ(all.ProcessorArchitecture(), "msil");
  EXPECT_TRUE(all.SupportsVSTemplates());

  // Names without a table entry, such as VS90, add nothing. The text xVS100x still gives the one
  // full and four Express editions of VS100, so a name is found anywhere in the registration and
  // not only between semicolons.
  struct Case {
    const char* registration;
    size_t full, express;
  } cases[] = {{"VS70;VS71", 0, 0}, {"", 0, 0}, {"VS90;VS120", 1, 3}, {"xVS100x", 1, 4}, {"VS110", 1, 3}};
  for (const Case& c : cases) {
    TNet4Platform platform(machine_, c.registration);
    EXPECT_EQ(platform.fullEditions.size(), c.full) << c.registration;
    EXPECT_EQ(platform.expressEditions.size(), c.express) << c.registration;
  }
}

// The helpers write to the 32-bit view, where the detection looks. An ASSERT inside one of them
// leaves only that helper, so the test goes on after such a failure.
class NetfxTest : public testing::MachineTest {
 protected:
  void WriteString(const std::string& key, const std::string& name, const std::string& value) {
    TRegistry registry(machine_, rv32, kHKLM);
    ASSERT_TRUE(registry.OpenKey(key, true));
    registry.WriteString(name, value);
  }
  void WriteDword(const std::string& key, const std::string& name, uint32_t value) {
    TRegistry registry(machine_, rv32, kHKLM);
    ASSERT_TRUE(registry.OpenKey(key, true));
    registry.WriteDword(name, value);
  }
  void CreateFile(const std::string& path) {
    // Everything before the last backslash is created as folders. The file itself stays empty,
    // since these tests depend on its presence and not on its content.
    size_t slash = path.find_last_of('\\');
    ASSERT_TRUE(CreateFolders(machine_, path.substr(0, slash)));
    ASSERT_TRUE(WriteMachineFile(machine_, path, "")) << path;
  }
  bool TraceHas(const std::string& fragment) { return test_.TraceHas(fragment); }
  // Framework folders named by the policy values, in this order.
  void ProvisionFramework(const std::vector<std::string>& releases) {
    // Writes only registry values. A test decides by itself which of the named folders exist,
    // which lets it tell a missing folder from an unsuitable one. The name of a policy value
    // supplies the last part of the folder: 30319 leads to v4.0.30319.
    WriteString("\\SOFTWARE\\Microsoft\\.NETFramework", "InstallRoot", kInstallRoot);
    for (const std::string& release : releases)
      WriteString("\\SOFTWARE\\Microsoft\\.NETFramework\\Policy\\v4.0", release, "3");
  }
};

TEST_F(NetfxTest, PolicyCandidatesAndAcceptedFrameworkFolders) {
  ProvisionFramework({"30319", "20000", "30319.1"});
  ASSERT_TRUE(CreateFolders(machine_, kInstallRoot + "v4.0.30319"));
  ASSERT_TRUE(CreateFolders(machine_, kInstallRoot + "v4.0.20000"));  // exists, but not a 4.0.30319 folder
  TNet4Platform platform(machine_, "VS140");
  TToolPaths paths(machine_);
  paths.Init(platform);
  // Of three candidates one is left: 20000 has a folder with the wrong number, and 30319.1 has a
  // fitting number but no folder. The accepted path has gained a closing backslash.
  EXPECT_EQ(paths.frameworkFolders, std::vector<std::string>{kInstallRoot + "v4.0.30319\\"});
  EXPECT_TRUE(paths.HasFramework());
  EXPECT_EQ(paths.RequiredFrameworkText(), "v4.0");
  EXPECT_TRUE(TraceHas(">>> Framework versions:"));
  EXPECT_TRUE(TraceHas("::: " + kInstallRoot + "v4.0.30319\\ - Yes"));
  EXPECT_TRUE(TraceHas("::: " + kInstallRoot + "v4.0.20000\\ - No"));
  EXPECT_TRUE(TraceHas("::: " + kInstallRoot + "v4.0.30319.1\\ - No"));  // missing folder
}

// The framework folder exists here, but neither the install root nor a policy value names it, so
// it must not be found. Tools that are not found are empty strings.
TEST_F(NetfxTest, NoFrameworkWithoutItsKeys) {
  ASSERT_TRUE(CreateFolders(machine_, kInstallRoot + "v4.0.30319"));
  TNet4Platform platform(machine_, "VS140");
  TToolPaths paths(machine_);
  paths.Init(platform);
  EXPECT_FALSE(paths.HasFramework());
  EXPECT_EQ(paths.regAsm, "");
  EXPECT_EQ(paths.installUtil, "");
  EXPECT_EQ(paths.ngen, "");
  EXPECT_TRUE(paths.installedVS.empty());
}

TEST_F(NetfxTest, ToolsFromTheLastFrameworkFolderThatHasThem) {
  ProvisionFramework({"30319", "30319.2"});
  const std::string first = kInstallRoot + "v4.0.30319\\";
  const std::string second = kInstallRoot + "v4.0.30319.2\\";
  // Creating the file also creates its folder, so both folders pass the check, the one with the
  // suffix .2 included.
  CreateFile(first + "regasm.exe");
  CreateFile(second + "regasm.exe");
  CreateFile(first + "InstallUtil.exe");
  TNet4Platform platform(machine_, "");
  TToolPaths paths(machine_);
  paths.Init(platform);
  ASSERT_EQ(paths.frameworkFolders, (std::vector<std::string>{first, second}));
  // Both folders have regasm.exe and the later one wins. InstallUtil.exe is only in the first, and
  // the later folder without it must not wipe out that find.
  EXPECT_EQ(paths.regAsm, second + "regasm.exe");
  EXPECT_EQ(paths.installUtil, first + "InstallUtil.exe");
}

TEST_F(NetfxTest, NGenNeedsInstallOneAndVersion45) {
  const std::string key = "\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full";
  // The version has to begin with 4.5: plain 4.5 is enough, 4.6 is refused although it is newer,
  // and 14.5 shows that a match further inside does not count. Install must be exactly 1, so 2
  // fails just as 0 does.
  struct Case {
    uint32_t install;
    const char* version;
    const char* expected;
  } cases[] = {
      {1, "4.5.51209", "C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319\\ngen.exe"},
      {1, "4.5", "C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319\\ngen.exe"},
      {1, "4.6.01590", ""},
      {1, "14.5", ""},
      {0, "4.5.51209", ""},
      {2, "4.5.51209", ""},
  };
  // The values of the previous case are overwritten, and fresh objects make sure that no earlier
  // result is carried over.
  for (const Case& c : cases) {
    WriteDword(key, "Install", c.install);
    WriteString(key, "Version", c.version);
    WriteString(key, "InstallPath", kInstallRoot + "v4.0.30319\\");
    TNet4Platform platform(machine_, "");
    TToolPaths paths(machine_);
    paths.Init(platform);
    // No ngen.exe is created in this test, so the path is put together from InstallPath without
    // asking whether the file exists.
    EXPECT_EQ(paths.ngen, c.expected) << c.install << " " << c.version;
  }
  // Version and InstallPath still hold the acceptable values of the last case, so only the changed
  // type of Install can empty the result.
  WriteString(key, "Install", "1");  // another value type counts as missing
  TNet4Platform platform(machine_, "");
  TToolPaths paths(machine_);
  paths.Init(platform);
  EXPECT_EQ(paths.ngen, "");
}

TEST_F(NetfxTest, InstalledEditions) {
  WriteString("\\SOFTWARE\\Microsoft\\VisualStudio\\14.0", "InstallDir", "C:\\VS14\\Common7\\IDE\\");
  CreateFile("C:\\VS14\\Common7\\IDE\\devenv.exe");
  // This folder has no closing backslash, unlike the one above. The expected paths show that one
  // is added only where it is missing.
  WriteString("\\SOFTWARE\\Microsoft\\VisualStudio\\12.0", "InstallDir", "C:\\VS12\\IDE");
  CreateFile("C:\\VS12\\IDE\\devenv.exe");
  WriteString("\\SOFTWARE\\Microsoft\\WDExpress\\14.0", "InstallDir", "C:\\Express\\IDE\\");
  ASSERT_TRUE(CreateFolders(machine_, "C:\\Express\\IDE"));  // the key's folder lacks the executable
  WriteString("\\SOFTWARE\\Microsoft\\VSWinExpress\\14.0", "InstallDir", "C:\\Win\\IDE\\");
  CreateFile("C:\\Win\\IDE\\VSWinExpress.exe");
  CreateFile("C:\\VS10\\devenv.exe");  // no key: not found

  TNet4Platform platform(machine_, "VS100;VS110;VS120;VS140;");
  TToolPaths paths(machine_);
  paths.Init(platform);
  // The order follows the edition tables, not the order of writing: full editions by version, so
  // 12 comes before 14, and then the Express editions.
  EXPECT_EQ(paths.installedVS,
            (std::vector<std::string>{"C:\\VS12\\IDE\\devenv.exe", "C:\\VS14\\Common7\\IDE\\devenv.exe",
                                      "C:\\Win\\IDE\\VSWinExpress.exe"}));
  EXPECT_EQ(paths.FindInstalledEditions(false), paths.installedVS);
  EXPECT_TRUE(paths.FindInstalledEditions(true).empty());  // no edition is a template target

  // The same machine still has its editions, but a registration without known names leaves nothing
  // to look for.
  TNet4Platform older(machine_, "VS70;VS71");
  TToolPaths none(machine_);
  none.Init(older);
  EXPECT_TRUE(none.installedVS.empty());

  // Each installed edition gets a trace line of its own. The tool lines are written even though no
  // framework was set up, so only their labels are checked.
  paths.LogState();
  EXPECT_TRUE(TraceHas(">>> Paths state:"));
  EXPECT_TRUE(TraceHas("::: installutil="));
  EXPECT_TRUE(TraceHas("::: regasm="));
  EXPECT_TRUE(TraceHas("::: Installed VS=C:\\VS12\\IDE\\devenv.exe"));
  EXPECT_TRUE(TraceHas("::: Installed VS=C:\\Win\\IDE\\VSWinExpress.exe"));
}

TEST_F(NetfxTest, AssemblyFolderRegistration) {
  TNet4Platform platform(machine_, "VS140");
  TRegistry registry(machine_, rv32, kHKLM);
  const std::string title = "Velmora Components 14.2";
  const std::string framework = "C:\\App\\Bin\\Framework\\";
  platform.RegisterAssemblyFolder(registry, title, framework);
  EXPECT_FALSE(registry.KeyExists(platform.assemblyFoldersKey + title));  // only below an existing key

  // Registration depends on this parent key as the sign that the framework's assembly folders are
  // in use; it is not created on the way.
  ASSERT_TRUE(registry.CreateKey(platform.assemblyFoldersKey));
  platform.RegisterAssemblyFolder(registry, title, framework);
  TRegistry reader(machine_, rv32, kHKLM);
  ASSERT_TRUE(reader.OpenKeyReadOnly(platform.assemblyFoldersKey + title));
  // The empty name reads the default value of the key, which is where the folder is stored.
  EXPECT_EQ(reader.ReadString(""), framework);
  reader.CloseKey();
  // From the 64-bit view the same key appears under Wow6432Node, which proves that the
  // registration went to the 32-bit part.
  TRegistry native(machine_, rv64, kHKLM);
  EXPECT_TRUE(
      native.KeyExists("\\SOFTWARE\\Wow6432Node\\Microsoft\\.NETFramework\\v4.0.30319\\AssemblyFoldersEx\\" + title));

  // The extra subkey makes sure that removal takes the whole tree below the title, while the
  // parent key remains for other entries.
  ASSERT_TRUE(registry.CreateKey(platform.assemblyFoldersKey + title + "\\Sub"));
  platform.UnregisterAssemblyFolder(registry, title);
  EXPECT_FALSE(registry.KeyExists(platform.assemblyFoldersKey + title));
  EXPECT_TRUE(registry.KeyExists(platform.assemblyFoldersKey));
}

TEST_F(Net4Platform, RunningProgramAsWindowsPath) {
  std::string path = RunningProgramPath(machine_);
  // Host files outside the machine's own drives appear under Z:, so the path of the test program
  // has to begin there.
  EXPECT_EQ(path.rfind("Z:\\", 0), 0u) << path;
  // The name of the built test program is part of the check, so renaming the build target breaks
  // it.
  EXPECT_TRUE(path.ends_with("\\test_platform_netfx_detection_test")) << path;
}

}  // namespace
}  // namespace velmora
