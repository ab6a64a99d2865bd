// velmora-machine programs and uninstall on a machine with the suite
// installed by the real setup: the list of installed programs of both
// registry views, and removing a product by its name through the entry's
// UninstallString.
#include <chrono>
#include <nlohmann/json.hpp>

#include "e2e_fixture.h"
#include "engine/identity.h"
#include "platform/machine/machine_lock.h"

namespace velmora::testing {
namespace {

// The suite's display name and its entry's key name are this same text, as the first listing test
// shows. The JSON of the second test spells it out again, so a change here needs one there too.
const std::string kEntryName = "Velmora Components 14.2";
// Ends with a backslash because AddEntry64 appends the key name directly.
const std::string kUninstallList = "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Each test starts on a new machine with the whole suite installed by a quiet run. The suite's own
// entry is in the 32-bit view, so entries added by AddEntry64 stand beside it and never replace
// it. When the install in SetUp fails, the ASSERT there keeps the test body from running.
class ProgramsTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    InitMachine();
    setup_ = BuildSuite();
    ASSERT_EQ(RunSetup(setup_, {"/Q", "/EULA=Accept"}), 0) << ReadFileBytes(dir_ / "stderr.txt");
  }

  // An entry of the 64-bit view written as another installer would.
  void AddEntry64(const std::string& key, const std::vector<std::pair<std::string, std::string>>& values,
                  bool systemComponent = false) {
    TRegistry registry(machine_, rv64);
    // A failed ASSERT leaves only this helper. The calling test goes on and then fails at its own
    // checks.
    ASSERT_TRUE(registry.OpenKey(kUninstallList + key, true));
    for (const auto& [name, value] : values) registry.WriteString(name, value);
    if (systemComponent) registry.WriteDword("SystemComponent", 1);
  }

  std::string setup_;
};

TEST_F(ProgramsTest, ListsTheUninstallEntriesOfBothViews) {
  AddEntry64("OtherTool", {{"DisplayName", "Other Tool"},
                           {"DisplayVersion", "3.1"},
                           {"Publisher", "Someone Else"},
                           {"InstallLocation", "C:\\Program Files\\Other Tool\\"},
                           {"UninstallString", "\"C:\\Program Files\\Other Tool\\remove.exe\""}});
  // It has a name, so only the SystemComponent value can keep it out of the list.
  AddEntry64("Hidden Runtime", {{"DisplayName", "Hidden Runtime"}}, /*systemComponent=*/true);
  // The opposite case: it can be uninstalled but has no DisplayName to list.
  AddEntry64("{NoName}", {{"UninstallString", "C:\\x.exe"}});

  ASSERT_EQ(Machine("programs"), 0) << MachineOutput();
  // The whole text is compared, so order, indentation and count are all fixed. Of the four entries
  // on the machine (the suite and three added ones) two are listed, hence the 2 in the last line.
  EXPECT_EQ(MachineOutput(), kEntryName + "\n" +
                                 "    version    14.2.5.0\n"
                                 "    publisher  " +
                                 kPublisher + "\n" + "    folder     " + kInstallDir + "\n" +
                                 "    entry      32-bit view, " + kEntryName + "\n" +
                                 "Other Tool\n"
                                 "    version    3.1\n"
                                 "    publisher  Someone Else\n"
                                 "    folder     C:\\Program Files\\Other Tool\\\n"
                                 "    entry      64-bit view, OtherTool\n"
                                 "Number of programs = 2\n");
}

TEST_F(ProgramsTest, ProgramsAndTheAssemblyCacheAsJsonForScripts) {
  // The quotes inside the name must come out escaped, or the parse below fails. Publisher and
  // UninstallString are left out on purpose: the JSON has to give them as empty strings, not drop
  // the fields.
  AddEntry64("OtherTool", {{"DisplayName", "Other Tool \"2\""},
                           {"DisplayVersion", "3.1"},
                           {"InstallLocation", "C:\\Program Files\\Other Tool\\"}});
  ASSERT_EQ(Machine("programs --json"), 0) << MachineOutput();
  const auto programs = nlohmann::json::parse(MachineOutput());
  // Both sides are parsed before they are compared, so spacing and field order do not matter, but
  // the order of the programs does.
  const auto expected = nlohmann::json::parse(R"({"programs": [
      {"name": "Velmora Components 14.2", "version": "14.2.5.0", "publisher": "Brantwell Inc.",
       "folder": "C:\\Program Files (x86)\\Velmora 14.2\\Components\\", "view": "32-bit",
       "entry": "Velmora Components 14.2",
       "uninstallString": "\"C:\\Program Files (x86)\\Velmora 14.2\\Components\\setup-suite.exe\" /SKIPVERIFY"},
      {"name": "Other Tool \"2\"", "version": "3.1", "publisher": "",
       "folder": "C:\\Program Files\\Other Tool\\", "view": "64-bit", "entry": "OtherTool",
       "uninstallString": ""}]})");
  EXPECT_EQ(programs, expected) << MachineOutput();

  ASSERT_EQ(Machine("gac list --json"), 0) << MachineOutput();
  const auto gac = nlohmann::json::parse(MachineOutput());
  ASSERT_TRUE(gac.contains("assemblies")) << MachineOutput();
  // Name and culture together tell the German resources from the neutral assembly. A set ignores
  // order but also swallows duplicates; the count of 4 in the text form below would show one
  // there.
  std::set<std::string> names;
  for (const auto& assembly : gac["assemblies"]) {
    names.insert(assembly["name"].get<std::string>() + " " + assembly["culture"].get<std::string>());
    EXPECT_EQ(assembly["root"], "GAC_MSIL") << assembly;
    // A public key token is 8 bytes, written as 16 hex digits.
    EXPECT_EQ(assembly["publicKeyToken"].get<std::string>().size(), 16u) << assembly;
    const std::string file = assembly["file"].get<std::string>();
    EXPECT_TRUE(file.starts_with("C:\\Windows\\Microsoft.NET\\assembly\\GAC_MSIL\\")) << file;
    EXPECT_TRUE(Exists(file)) << file;
    EXPECT_TRUE(
        assembly["displayName"].get<std::string>().starts_with(assembly["name"].get<std::string>() + ", Version="));
  }
  EXPECT_EQ(names, (std::set<std::string>{"Velmora.Charts neutral", "Velmora.Data neutral", "Velmora.Grids neutral",
                                          "Velmora.Grids.resources de"}))
      << MachineOutput();
  // The text form counts the same assemblies.
  ASSERT_EQ(Machine("gac list"), 0);
  EXPECT_NE(MachineOutput().find("Number of items = 4\n"), std::string::npos) << MachineOutput();
  // A misspelt option is a usage error with code 2, the same code as a missing NAME, and does not
  // fall back to the text form.
  EXPECT_EQ(Machine("programs --jsn"), 2);
}

TEST_F(ProgramsTest, UninstallRunsTheKeptCopyAndRemovesTheProduct) {
  // Any letter case; the arguments after the name go to the uninstall program.
  ASSERT_EQ(Machine("uninstall 'velmora components 14.2' /Q -U"), 0) << MachineOutput();
  // A predicate that is false for every file expects none of the suite's files to be left.
  ExpectSuiteFiles("b5", [](const TPlacedFile&) { return false; });
  EXPECT_FALSE(KeyExists(kUninstallKey));
  EXPECT_FALSE(KeyExists(kBundleKey));
  ASSERT_EQ(Machine("programs"), 0);
  EXPECT_EQ(MachineOutput(), "Number of programs = 0\n");
}

TEST_F(ProgramsTest, UninstallReturnsTheExitCodeOfTheProgram) {
  // The kept setup refuses a bad value with exit code 6; it runs in the
  // current folder of velmora-machine, where /DEBUG puts its trace.
  EXPECT_EQ(Shell("cd '" + dir_.path() + "' && '" + BuiltProgram("tools/bin/velmora-machine") + "' uninstall '" +
                  kEntryName + "' /Q /LOCALE=german /DEBUG >/dev/null 2>&1"),
            6);
  EXPECT_NE(DebugTrace().find("Invalid /LOCALE value \"german\""), std::string::npos);
  EXPECT_TRUE(KeyExists(kUninstallKey));
  EXPECT_TRUE(Exists(kInstallDir + kSetupName));
}

TEST_F(ProgramsTest, UninstallThatCannotRunSaysWhyAndChangesNothing) {
  const std::string keptCopy = kInstallDir + kSetupName;
  AddEntry64("Relative Tool", {{"DisplayName", "Relative Tool"}, {"UninstallString", "remove.exe /x"}});
  // The last case deletes the kept copy and nothing puts it back, so a case that needs the copy
  // has to stand before it.
  struct Case {
    std::string arguments;
    bool removeKeptCopy;
    int exitCode;
    std::string message;
  } cases[] = {
      {"uninstall 'Velmora Nothing 1.0' /Q -U", false, 1,
       "no installed program is named \"Velmora Nothing 1.0\" (velmora-machine programs lists them)"},
      {"uninstall", false, 2, "NAME is missing"},
      {"uninstall 'Relative Tool' /Q", false, 1,
       "the uninstall program of \"Relative Tool\" is not a full path on the machine: remove.exe"},
      {"uninstall '" + kEntryName + "' /Q -U", true, 1,
       "the uninstall program of \"" + kEntryName + "\" is missing: " + keptCopy},
  };
  for (const Case& c : cases) {
    if (c.removeKeptCopy) std::filesystem::remove(Host(keptCopy));
    // Taken after the copy is removed, so that the test's own deletion does not count as a change
    // made by the uninstall.
    const std::string before = MachineSnapshot();
    EXPECT_EQ(Machine(c.arguments), c.exitCode) << c.arguments;
    EXPECT_NE(MachineOutput().find(c.message), std::string::npos) << c.arguments << "\n" << MachineOutput();
    EXPECT_EQ(MachineSnapshot(), before) << c.arguments;
  }
}

TEST_F(ProgramsTest, UninstallWaitsForTheMachineLock) {
  // Declared for the whole test, so the lock is still held while velmora-machine runs. The zero
  // wait is enough because no other program uses this machine yet.
  TMachineLock held(machine_, std::chrono::milliseconds(0));
  ASSERT_TRUE(held.Held());
  EXPECT_EQ(Machine("uninstall '" + kEntryName + "' /Q -U"), 1);
  EXPECT_NE(MachineOutput().find("another program is changing the machine"), std::string::npos) << MachineOutput();
  EXPECT_TRUE(Exists(kInstallDir + kSetupName));
}

// One entry name in both views: the name alone does not say which to run.
TEST_F(ProgramsTest, AmbiguousNameIsRefused) {
  // The same key name can exist twice because the suite's entry is in the 32-bit view and this one
  // goes to the 64-bit view.
  AddEntry64(kEntryName, {{"DisplayName", kEntryName}, {"UninstallString", "\"C:\\Windows\\other.exe\""}});
  EXPECT_EQ(Machine("uninstall '" + kEntryName + "' /Q -U"), 1);
  EXPECT_NE(MachineOutput().find("several installed programs are named"), std::string::npos) << MachineOutput();
  // The kept copy is still there, so the suite's entry was not simply picked as the first match.
  EXPECT_TRUE(Exists(kInstallDir + kSetupName));
}

}  // namespace
}  // namespace velmora::testing
