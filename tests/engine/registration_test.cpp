// The registration steps: what a library plans for the assembly cache, its
// native images, component installers and COM registration, and sessions
// over the .NET suite on machines provisioned by velmora-machine, with the
// .NET tool stand-ins noting every call in the machine's journal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "engine/installer.h"
#include "engine/registration_plan.h"
#include "platform/assembly_cache.h"
#include "platform/machine/files.h"
#include "platform/machine/registry.h"
#include "platform/netfx_detection.h"
#include "session_fixture.h"
#include "support/bundle_fixture.h"
#include "support/dotnet_suite.h"

namespace velmora {
namespace {

using testing::kInstallDir;

// These folders end in a backslash because the tests append file names straight to them; where a
// command line names the folder itself, the test cuts the last character off.
const std::string kFramework = kInstallDir + "Bin\\Framework\\";
const std::string kSystem = kInstallDir + "System\\";
const std::string kTools = kInstallDir + "Tools\\";
// It has no trailing backslash, unlike the folders above, because it goes unchanged between the
// quotes of /DemosDir="...".
const std::string kDemosDir = "C:\\Users\\Public\\Documents\\Velmora Demos 14.2\\Components";

// ---- plans ------------------------------------------------------------------

class RegistrationPlanTest : public testing::MachineTest {
 protected:
  // The planners take their folders from bundle_->Paths(), so the names and paths are computed
  // here before any test asks for a plan. A failed assertion ends SetUp, and gtest then skips the
  // test body, so no test sees a null bundle.
  void SetUp() override {
    bundle_ = testing::LoadBundle(machine_, testing::DotNetSuiteDescriptor("14.2.5.0"));
    ASSERT_NE(bundle_, nullptr);
    bundle_->ComputeNamesAndPaths("", 1, "C:\\Downloads\\setup.exe");
  }
  // The result is dereferenced at once, so the name must be one that the suite descriptor
  // contains.
  TLibrary& Library(const char* name) { return *bundle_->libraries.FindByName(name); }
  void SelectGrids() { testing::ProductNamed(*bundle_, "Grids").SetDefaultSelection(true, sfCoreFiles); }
  // Installed but no longer selected is the state from which a removal is planned. The selection
  // is cleared explicitly because a test may have called SelectGrids on the same bundle before.
  void InstalledGridsBeingRemoved() {
    TProduct& grids = testing::ProductNamed(*bundle_, "Grids");
    grids.SetCoreFilesInstalled(true);
    grids.SetCoreFilesSelected(false);
  }

  std::unique_ptr<TBundle> bundle_;
};

// Turns each action into one line so that a single comparison checks content and order together.
// Culture and arguments appear only when set: a cache removal of Velmora.Grids.resources for de
// reads "cache- Velmora.Grids.resources [de]". The wizardInstaller flag is not part of the line
// and needs its own check.
std::vector<std::string> Describe(const TRegistrationPlan& plan) {
  // The lookup uses at(), which throws for a kind that is not listed, so a new action kind needs
  // an entry here before a plan containing it can be described.
  static const std::map<TRegistrationActionKind, const char*> kNames = {
      {raCacheInstall, "cache+"}, {raCacheRemove, "cache-"}, {raNativeImage, "ngen"},
      {raInstaller, "installer"}, {raComRegister, "com+"},   {raComUnregister, "com-"}};
  std::vector<std::string> lines;
  for (const TRegistrationAction& action : plan) {
    std::string line = std::string(kNames.at(action.kind)) + " " + action.target;
    if (!action.culture.empty()) line += " [" + action.culture + "]";
    if (!action.arguments.empty()) line += " | " + action.arguments;
    lines.push_back(line);
  }
  return lines;
}

// Each native image command directly follows the cache installation of its own assembly, and the
// satellite gets none. The main assembly is queued with /queue:1 and the design assembly with
// /queue:2, so both order and priority are pinned by the expected text.
TEST_F(RegistrationPlanTest, InstallingPutsAssembliesSatellitesAndDesignFilesInWithNativeImagesAfterThem) {
  SelectGrids();
  const std::string grids = kFramework + "Velmora.Grids.dll", design = kFramework + "Design\\Velmora.Grid.Design.dll";
  EXPECT_EQ(Describe(PlanCacheRound(Library("Grids"), bundle_->Paths(), omInstall, kCacheRounds[0], true)),
            (std::vector<std::string>{
                "cache+ " + grids,
                "ngen " + grids + " | install \"" + grids + "\" /NoDependencies /Version:v4.0.30319 /queue:1 /nologo",
                "cache+ " + kFramework + "de\\Velmora.Grids.resources.dll [de]",
                "cache+ " + design,
                "ngen " + design + " | install \"" + design + "\" /NoDependencies /Version:v4.0.30319 /queue:2 /nologo",
            }));
  // The System folder round: COM interop assemblies, never a Design folder,
  // and no native image without an Ngen attribute.
  EXPECT_EQ(Describe(PlanCacheRound(Library("Grids"), bundle_->Paths(), omInstall, kCacheRounds[1], true)),
            (std::vector<std::string>{"cache+ " + kSystem + "Grids\\Velmora.Grid.dll"}));
  // Without ngen on the machine no command is queued.
  for (const TRegistrationAction& action :
       PlanCacheRound(Library("Grids"), bundle_->Paths(), omInstall, kCacheRounds[0], false))
    EXPECT_NE(action.kind, raNativeImage) << action.target;
}

TEST_F(RegistrationPlanTest, RemovingQueuesTheNativeImageRemovalBeforeTheAssemblyLeavesTheCache) {
  InstalledGridsBeingRemoved();
  const std::string grids = kFramework + "Velmora.Grids.dll", design = kFramework + "Design\\Velmora.Grid.Design.dll";
  EXPECT_EQ(Describe(PlanCacheRound(Library("Grids"), bundle_->Paths(), omRemove, kCacheRounds[0], true)),
            (std::vector<std::string>{
                "ngen " + grids + " | uninstall \"" + grids + "\" /nologo",
                "cache- " + grids,
                "cache- " + kFramework + "de\\Velmora.Grids.resources.dll [de]",
                "ngen " + design + " | uninstall \"" + design + "\" /nologo",
                "cache- " + design,
            }));
  // The installed file names the entry that leaves (its identity is read from it).
  EXPECT_EQ(Describe(PlanCacheRound(Library("Grids"), bundle_->Paths(), omRemove, kCacheRounds[1], true)),
            (std::vector<std::string>{"cache- " + kSystem + "Grids\\Velmora.Grid.dll"}));
  // Nothing to install in a removal, nothing to remove in an installation.
  EXPECT_TRUE(PlanCacheRound(Library("Grids"), bundle_->Paths(), omInstall, kCacheRounds[0], true).empty());
}

// The mode and the direction are separate arguments. A library that is being installed yields
// commands only for sdInstall, and after the switch to removal the same bundle yields the /u forms
// for sdUninstall.
TEST_F(RegistrationPlanTest, InstallersAndComRegistrationHaveTheirCommandLinesPerDirection) {
  SelectGrids();
  const std::string installer = kSystem + "Grids\\Velmora.Grids.Install.dll";
  const std::string templates = kSystem + "Grids\\Velmora.Grids.Templates.dll";
  // /InstallDir gets the folder without its last backslash, which would otherwise stand right
  // before the closing quote and escape it under the usual Windows argument rules. The text ends
  // in a space, so the quoted assembly can follow directly and "/u " can be put in front.
  const std::string common = "/LogToConsole=true /LogFile= /ShowCallStack /InstallDir=\"" +
                             kInstallDir.substr(0, kInstallDir.size() - 1) + "\" /DemosDir=\"" + kDemosDir +
                             "\" /Version=\"14.2.5.0\" /Component=\"Grids\" /DemosName=\"Grids\" ";
  TRegistrationPlan install = PlanInstallers(Library("Grids"), bundle_->Paths(), omInstall, sdInstall);
  EXPECT_EQ(Describe(install),
            (std::vector<std::string>{"installer " + installer + " | " + common + "\"" + installer + "\"",
                                      "installer " + templates + " | " + common + "\"" + templates + "\""}));
  ASSERT_EQ(install.size(), 2u);
  // Both installers have command lines of the same shape, so only this flag tells the template
  // installer from the ordinary one. The sessions below depend on that difference for their
  // template step.
  EXPECT_FALSE(install[0].wizardInstaller);
  EXPECT_TRUE(install[1].wizardInstaller);
  EXPECT_EQ(Describe(PlanComRegistration(Library("Grids"), bundle_->Paths(), omInstall, sdInstall)),
            (std::vector<std::string>{"com+ " + kSystem + "Grids\\Velmora.Grid.dll | \"" + kSystem +
                                      "Grids\\Velmora.Grid.dll\" /codebase"}));
  // Installing: nothing runs in the uninstall direction.
  EXPECT_TRUE(PlanInstallers(Library("Grids"), bundle_->Paths(), omInstall, sdUninstall).empty());

  // Reuses the bundle that was planned for installation above; this call replaces its selection,
  // so the plans from here on are removals.
  InstalledGridsBeingRemoved();
  EXPECT_EQ(Describe(PlanInstallers(Library("Grids"), bundle_->Paths(), omRemove, sdUninstall)).front(),
            "installer " + installer + " | /u " + common + "\"" + installer + "\"");
  // Registration passes /codebase and removal passes /u /silent, each after the quoted assembly,
  // whereas the installers take /u before all their other options.
  EXPECT_EQ(Describe(PlanComRegistration(Library("Grids"), bundle_->Paths(), omRemove, sdUninstall)),
            (std::vector<std::string>{"com- " + kSystem + "Grids\\Velmora.Grid.dll | \"" + kSystem +
                                      "Grids\\Velmora.Grid.dll\" /u /silent"}));
}

// ---- sessions ---------------------------------------------------------------

class RegistrationSessionTest : public testing::SessionTest {
 protected:
  // The base class provisions the machine first. The content is written with the tag "b5", and a
  // test that compares file bytes must ask DotNetSuiteFiles for the same tag.
  void SetUp() override {
    SessionTest::SetUp();
    testing::WriteDotNetSuiteContent(dir_ / "content", "b5");
    setup_ = BuildSetup({{testing::DotNetSuiteDescriptor("14.2.5.0"), dir_ / "content"}});
  }
  // Environment variables belong to the whole test process, so a failure switched on by one test
  // would reach the tools started by the next if it were not cleared here.
  void TearDown() override {
    for (const char* name : {"VELMORA_FAIL_DEVENV", "VELMORA_FAIL_WDEXPRESS", "VELMORA_FAIL_INSTALLUTIL"})
      ::unsetenv(name);
  }

  // Runs velmora-machine init again with more options.
  void Provision(const std::string& options) {
    // The root and the program are quoted for the shell, but the options go in as they are, so
    // that one string can hold several. A value with a backslash needs its own quotes, as in
    // --express 'WDExpress\14.0'.
    std::string init = "VELMORA_MACHINE_ROOT='" + machine_.Root() + "' '" +
                       testing::BuiltProgram("tools/bin/velmora-machine") + "' init " + options + " >/dev/null";
    // A fatal assertion leaves only this helper, not the test that called it; the failure is still
    // reported, but the calling test goes on.
    ASSERT_EQ(std::system(init.c_str()), 0);
  }

  // NewSession destroys the previous installer, so a reference from an earlier call is dead once
  // this one returns. The recorded statuses are kept, which means that a second session adds to
  // those of the first.
  TInstaller& Session() {
    TInstaller& session = NewSession(setup_);
    session.OnStatus = [this](TStatusKind kind, const std::string& text) { statuses_.emplace_back(kind, text); };
    return session;
  }

  // Journal lines of one tool, in order.
  std::vector<std::string> Calls(const std::string& tool) {
    // The space after the tool name makes the match cover the whole name, and only the arguments
    // are returned. The journal belongs to the machine, not to the session, so counts include the
    // calls of earlier sessions in the same test.
    std::vector<std::string> calls;
    for (const std::string& line : testing::JournalLines(machine_.Root()))
      if (line.starts_with(tool + " ")) calls.push_back(line.substr(tool.size() + 1));
    return calls;
  }

  // The installed entries of the assembly cache by name.
  std::vector<std::string> CacheNames() {
    // Entries that are present but not installed are left out, so an empty result does not prove
    // that the store is empty.
    std::vector<std::string> names;
    for (const TStoreEntry& entry : TAssemblyStore(machine_).Entries())
      if (entry.Installed()) names.push_back(entry.name);
    return names;
  }

  // The installed entries' store files by name.
  std::map<std::string, std::string> CacheFiles() {
    // Entries are keyed by name alone; should two installed entries share a name, the later one
    // would replace the earlier in the map.
    std::map<std::string, std::string> files;
    for (const TStoreEntry& entry : TAssemblyStore(machine_).Entries())
      if (entry.Installed()) files[entry.name] = entry.file;
    return files;
  }

  // Looks through all statuses since the test began, whichever session sent them, and the text
  // must match exactly.
  bool StatusSeen(TStatusKind kind, const std::string& text) {
    for (const auto& [k, t] : statuses_)
      if (k == kind && t == text) return true;
    return false;
  }

  // Builds the text as the trace shows it, with the quotes after the colon, while the journal
  // shows each argument with spaces quoted as a whole. The phase brings its own trailing space, so
  // "/REMOVE " gives two spaces before /APP, and so does an empty phase after /Q.
  std::string ToolboxArguments(const std::string& phase, const std::string& names) {
    std::string bin = kInstallDir + "Bin\\";
    return "/Q " + phase + " /APP:" + names + " /PATH:\"" + bin + "Framework\" /SLPATH:\"" + bin +
           "Silverlight\" /WINRTPATH:\"" + bin + "WinRT\" /COMPONENTSXML:\"" + kTools + "components.xml\"";
  }

  // The suite with one attribute of its descriptor changed everywhere.
  void RebuildWith(const std::string& from, const std::string& to) {
    // The search resumes behind each replacement, so a new text that contains the old one is not
    // replaced again. At least one hit is required, because an unchanged descriptor would let the
    // test pass without testing anything. Call it before Session(), which opens whatever setup_
    // names at that moment.
    std::string descriptor = testing::DotNetSuiteDescriptor("14.2.5.0");
    size_t replaced = 0;
    for (size_t at = 0; (at = descriptor.find(from, at)) != std::string::npos; at += to.size(), ++replaced)
      descriptor.replace(at, from.size(), to);
    ASSERT_GT(replaced, 0u) << from;
    setup_ = BuildSetup({{descriptor, dir_ / "content"}}, "setup-changed");
  }

  std::string setup_;
  std::vector<std::pair<TStatusKind, std::string>> statuses_;
};

// One test covers both directions on the same machine, since the uninstallation can only show that
// everything leaves if the installation has put everything in.
TEST_F(RegistrationSessionTest, InstallRegistersEveryKindAndCountsItsProgress) {
  TInstaller& session = Session();
  session.ApplyDefaultSelection();
  std::vector<std::pair<int32_t, int32_t>> progress;
  session.OnProgress = [&](int32_t maximum, int32_t position) { progress.emplace_back(maximum, position); };
  Run(session, opInstall);
  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
  ASSERT_FALSE(progress.empty());
  // The last report must have position equal to maximum, so a step that is counted in the maximum
  // but never advanced, or the reverse, fails here.
  EXPECT_EQ(progress.back(), std::make_pair(session.ProgressMaximum(), session.ProgressMaximum()));

  EXPECT_EQ(CacheNames(), (std::vector<std::string>{"Velmora.Charts", "Velmora.Data", "Velmora.Grid",
                                                    "Velmora.Grid.Design", "Velmora.Grids", "Velmora.Grids.resources",
                                                    "Velmora.Large", "Velmora.Launcher"}));
  // The suite has one COM interop assembly and two installer assemblies, the ordinary one and the
  // template one, and each is run once.
  EXPECT_EQ(Calls("regasm.exe").size(), 1u);
  EXPECT_EQ(Calls("InstallUtil.exe").size(), 2u);
  for (const auto& [kind, text] :
       std::vector<std::pair<TStatusKind, std::string>>{{skInstaller, "Installing Grids"},
                                                        {skAssemblyCache, "Velmora.Grids.resources.dll"},
                                                        {skTypes, "Velmora.Grid.dll"},
                                                        {skToolbox, "Updating Toolbox items"},
                                                        {skTemplates, ""}})
    EXPECT_TRUE(StatusSeen(kind, text)) << kind << " " << text;
  // The template installer ran: the step shows, though no edition of the
  // table is a template target.
  EXPECT_TRUE(session.TemplatesChanged());
  EXPECT_TRUE(TraceHas(">>>>>>>>>>>>> Update VSTemplates"));
  EXPECT_TRUE(Calls("devenv.exe").empty());
  // No Visual Studio: no toolbox creator, but the list and the folder registration.
  EXPECT_TRUE(Calls("toolboxcreator.exe").empty());
  // The list names the toolbox products joined by semicolons and ends with a line break. It is
  // written even though no creator was started to read it.
  EXPECT_EQ(ReadMachineFile(machine_, kTools + "toolboxcreator.ini"), "Charts;Grids\r\n");
  TRegistry registry(machine_, rv32);
  ASSERT_TRUE(registry.OpenKeyReadOnly(
      "\\SOFTWARE\\Microsoft\\.NETFramework\\v4.0.30319\\AssemblyFoldersEx\\Velmora Components 14.2"));
  EXPECT_EQ(registry.ReadString(""), kFramework);
  registry.CloseKey();

  // Both callbacks append to the same vector, so it is emptied first; otherwise back() could still
  // show the final report of the installation.
  progress.clear();
  TInstaller& uninstall = Session();
  uninstall.OnProgress = [&](int32_t maximum, int32_t position) { progress.emplace_back(maximum, position); };
  Run(uninstall, opUninstall);
  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
  EXPECT_EQ(progress.back(), std::make_pair(uninstall.ProgressMaximum(), uninstall.ProgressMaximum()));
  EXPECT_TRUE(CacheNames().empty());
  // Stronger than the check before it: no entry may remain in the store, not even one that no
  // longer counts as installed.
  EXPECT_TRUE(TAssemblyStore(machine_).Entries().empty());
  // The journal still holds the registration from the first session, so the unregistration is
  // looked for as the last call.
  EXPECT_EQ(Calls("regasm.exe").back(), "\"" + kSystem + "Grids\\Velmora.Grid.dll\" /u /silent");
  EXPECT_TRUE(StatusSeen(skInstaller, "Uninstalling Grids"));
  EXPECT_FALSE(registry.KeyExists(
      "\\SOFTWARE\\Microsoft\\.NETFramework\\v4.0.30319\\AssemblyFoldersEx\\Velmora Components 14.2"));
}

TEST_F(RegistrationSessionTest, RemovingAProductUnregistersItsOwnAssembliesAndKeepsTheSharedOnes) {
  // A Visual Studio edition is needed here because the toolbox creator is not started on a machine
  // without one.
  Provision("--vs VS140");
  TInstaller& first = Session();
  first.ApplyDefaultSelection();
  Run(first, opInstall);
  ASSERT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
  // The names and store files are noted before the second session so that what stays can be
  // compared with what was there, not just with what should exist.
  std::vector<std::string> installed = CacheNames();
  std::map<std::string, std::string> files = CacheFiles();
  ASSERT_EQ(Calls("toolboxcreator.exe"),
            (std::vector<std::string>{"/Q /APP:Charts;Grids \"/PATH:" + kFramework.substr(0, kFramework.size() - 1) +
                                      "\" \"/SLPATH:" + kInstallDir +
                                      "Bin\\Silverlight\" "
                                      "\"/WINRTPATH:" +
                                      kInstallDir +
                                      "Bin\\WinRT\" "
                                      "\"/COMPONENTSXML:" +
                                      kTools + "components.xml\""}));

  TInstaller& second = Session();
  // This session starts from what is installed, so no default selection is applied; clearing
  // Charts alone leaves Grids selected. An ordinary install operation then removes the deselected
  // product.
  second.MainBundle()->libraries.FindByName("Charts")->SetCoreFilesSelected(false);
  Run(second, opInstall);
  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
  // Charts' own System assembly leaves; the Framework assemblies of the
  // suite and the library Grids still uses stay.
  std::vector<std::string> expected = installed;
  // Only one of the eight names is dropped and the order of the others is kept, so the comparison
  // also fails if a shared assembly goes missing.
  expected.erase(std::find(expected.begin(), expected.end(), "Velmora.Launcher"));
  EXPECT_EQ(CacheNames(), expected);
  // Data, which both products bring, keeps its store file and its bytes.
  const std::vector<testing::TSuiteFile> suite = testing::DotNetSuiteFiles("b5");
  for (const auto& [name, installedName] :
       std::map<std::string, std::string>{{"Velmora.Data", "Bin\\Framework\\Velmora.Data.dll"},
                                          {"Velmora.Large", "System\\Data\\Velmora.Large.dll"}}) {
    // The same store file name shows that the entry was left in place, and the bytes checked next
    // show that its file was not emptied or replaced.
    EXPECT_EQ(CacheFiles()[name], files[name]);
    EXPECT_EQ(ReadMachineFile(machine_, files[name]), testing::SuiteFileNamed(suite, installedName).bytes) << name;
  }
  // The toolbox loses Charts before the files go, and gets the rest again after.
  EXPECT_TRUE(TraceHas("ExecuteApp: " + kTools + "toolboxcreator.exe " + ToolboxArguments("/REMOVE ", "Charts")));
  EXPECT_TRUE(TraceHas("ExecuteApp: " + kTools + "toolboxcreator.exe " + ToolboxArguments("", "Grids")));
  std::vector<std::string> toolbox = Calls("toolboxcreator.exe");
  // The journal holds the installation's call at index 0, the removal of Charts at 1 and the
  // renewed list at 2. The count is asserted first because the next lines index into the vector.
  ASSERT_EQ(toolbox.size(), 3u);
  EXPECT_TRUE(toolbox[1].starts_with("/Q /REMOVE /APP:Charts ")) << toolbox[1];
  EXPECT_TRUE(toolbox[2].starts_with("/Q /APP:Grids ")) << toolbox[2];
  EXPECT_EQ(ReadMachineFile(machine_, kTools + "toolboxcreator.ini"), "Grids\r\n");
  // Grids' installers and COM registration are not run again.
  EXPECT_EQ(Calls("InstallUtil.exe").size(), 2u);
  EXPECT_EQ(Calls("regasm.exe").size(), 1u);
}

TEST_F(RegistrationSessionTest, RemovingAProductTakesItsOwnVersionOfANameAnotherProductAlsoShips) {
  // Another bundle on the machine ships version 1 of Velmora.Shared; Charts
  // ships version 2. A modify deletes Charts' files before its assemblies
  // leave the cache.
  const std::string other = dir_ / "other";
  testing::WriteFileBytes(other + "/Core/Velmora.Shared.dll", testing::ReadFileBytes(testing::assemblies::kShared1));
  const std::string otherSetup = BuildSetup({{R"(<Setup FileCount="1">
  <ProductInformation><PublicName>Inkwell</PublicName><Version>13.2.1.0</Version></ProductInformation>
  <Eula>TEST LICENSE</Eula>
  <Products>
    <Product Name="Core" AddToolBoxIcons="false">
      <ProductInformation><PublicName>Inkwell Core</PublicName><Version>13.2.1.0</Version></ProductInformation>
      <Registrations><Registration FileName="Core\Velmora.Shared.dll" RegistrationType="CustomAssembly" /></Registrations>
    </Product>
  </Products>
</Setup>)", other}}, "setup-inkwell");
  TInstaller& inkwell = NewSession(otherSetup);
  inkwell.ApplyDefaultSelection();
  Run(inkwell, opInstall);
  ASSERT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
  const std::map<std::string, std::string> before = CacheFiles();
  ASSERT_EQ(before.count("Velmora.Shared"), 1u);

  testing::WriteFileBytes(dir_ / "content/Charts/Velmora.Shared.dll", testing::ReadFileBytes(testing::assemblies::kShared2));
  RebuildWith(R"(<Registration FileName="Charts\Velmora.Launcher.exe" RegistrationType="CustomAssembly" />)",
              R"(<Registration FileName="Charts\Velmora.Launcher.exe" RegistrationType="CustomAssembly" />
        <Registration FileName="Charts\Velmora.Shared.dll" RegistrationType="CustomAssembly" />)");
  TInstaller& suite = Session();
  suite.ApplyDefaultSelection();
  Run(suite, opInstall);
  ASSERT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
  size_t versions = 0;
  for (const TStoreEntry& entry : TAssemblyStore(machine_).Entries()) versions += entry.name == "Velmora.Shared";
  ASSERT_EQ(versions, 2u);

  TInstaller& modify = Session();
  modify.MainBundle()->libraries.FindByName("Charts")->SetCoreFilesSelected(false);
  Run(modify, opInstall);
  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
  EXPECT_FALSE(FileExists(machine_, kSystem + "Charts\\Velmora.Shared.dll"));
  std::vector<TStoreEntry> shared;
  for (const TStoreEntry& entry : TAssemblyStore(machine_).Entries())
    if (entry.name == "Velmora.Shared") shared.push_back(entry);
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0].file, before.at("Velmora.Shared"));
  EXPECT_EQ(ReadMachineFile(machine_, shared[0].file), testing::ReadFileBytes(testing::assemblies::kShared1));
}

TEST_F(RegistrationSessionTest, SkipToolboxSuppressesTheCreatorButNotTheListNorTheFolder) {
  Provision("--vs VS140");
  // Set before Session(), because the installer is constructed from options_ there.
  options_.skipToolbox = true;
  TInstaller& session = Session();
  session.ApplyDefaultSelection();
  Run(session, opInstall);
  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
  EXPECT_TRUE(Calls("toolboxcreator.exe").empty());
  EXPECT_EQ(ReadMachineFile(machine_, kTools + "toolboxcreator.ini"), "Charts;Grids\r\n");
  EXPECT_TRUE(
      KeyExists("\\SOFTWARE\\Microsoft\\.NETFramework\\v4.0.30319\\AssemblyFoldersEx\\Velmora Components 14.2"));
}

TEST_F(RegistrationSessionTest, TemplateTargetsRebuildTheirTemplatesAndEachFailureIsRecorded) {
  // Two editions are provisioned so that one can fail while the other succeeds.
  Provision("--vs VS140 --express 'WDExpress\\14.0'");
  ::setenv("VELMORA_FAIL_WDEXPRESS", "1", 1);
  TInstaller& session = Session();
  // The edition table marks no edition as a template target; this test does.
  TPlatform& platform = *session.ToolPaths().platform;
  // The full and the express editions are kept in separate lists, so both are searched for the two
  // that were provisioned.
  for (auto* editions : {&platform.fullEditions, &platform.expressEditions})
    for (auto& edition : *editions)
      if (edition->subKey == "14.0" || edition->subKey == "WDExpress\\14.0") edition->templateTarget = true;
  session.ApplyDefaultSelection();
  Run(session, opInstall);
  // One error for two started tools: devenv succeeded and only WDExpress failed. The calls checked
  // next show that each was started once.
  EXPECT_EQ(trace_.RecordedErrors(), std::vector<std::string>{"Cannot install Visual Studio templates"});
  EXPECT_EQ(Calls("devenv.exe"), std::vector<std::string>{"/InstallVSTemplates"});
  EXPECT_EQ(Calls("WDExpress.exe"), std::vector<std::string>{"/InstallVSTemplates"});
  EXPECT_TRUE(StatusSeen(skTemplates, ""));
}

TEST_F(RegistrationSessionTest, WithoutATemplateInstallerTheTemplateStepLeavesNoTrace) {
  // Turns the template installer into an ordinary one, so InstallUtil still runs twice but nothing
  // marks the templates as changed.
  RebuildWith("RegistrationType=\"WizardInstaller\"", "RegistrationType=\"Installer\"");
  TInstaller& session = Session();
  session.ApplyDefaultSelection();
  Run(session, opInstall);
  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
  EXPECT_EQ(Calls("InstallUtil.exe").size(), 2u);
  EXPECT_FALSE(session.TemplatesChanged());
  EXPECT_FALSE(TraceHas("Update VSTemplates"));
  EXPECT_FALSE(StatusSeen(skTemplates, ""));
}

TEST_F(RegistrationSessionTest, FailingInstallersAreRecordedAndTheTemplateInstallerStillCounts) {
  ::setenv("VELMORA_FAIL_INSTALLUTIL", "3", 1);
  TInstaller& session = Session();
  session.ApplyDefaultSelection();
  Run(session, opInstall);
  // The two entries are identical because the message names the product and not the assembly; one
  // comes from each failed InstallUtil call.
  EXPECT_EQ(trace_.RecordedErrors(), (std::vector<std::string>{"Grids installer failed", "Grids installer failed"}));
  EXPECT_EQ(Calls("InstallUtil.exe").size(), 2u);
  // The failed template installer may have left templates behind all the same.
  EXPECT_TRUE(session.TemplatesChanged());
  EXPECT_TRUE(TraceHas(">>>>>>>>>>>>> Update VSTemplates"));
  EXPECT_TRUE(StatusSeen(skTemplates, ""));
  // The steps after the installers went on.
  EXPECT_EQ(Calls("regasm.exe").size(), 1u);
  // The same eight assemblies as after a flawless installation, so the failures cost the cache
  // nothing.
  EXPECT_EQ(CacheNames().size(), 8u);
}

TEST_F(RegistrationSessionTest, ASuiteWithoutToolboxLibrariesStartsNoCreatorAndWritesNoList) {
  Provision("--vs VS140");
  // With the attribute off, no library asks for toolbox icons. The step still announces itself
  // with its status, but it has no names to pass on or write down.
  RebuildWith("AddToolBoxIcons=\"true\"", "AddToolBoxIcons=\"false\"");
  TInstaller& session = Session();
  session.ApplyDefaultSelection();
  Run(session, opInstall);
  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
  EXPECT_TRUE(StatusSeen(skToolbox, "Updating Toolbox items"));
  EXPECT_TRUE(Calls("toolboxcreator.exe").empty());
  EXPECT_FALSE(FileExists(machine_, kTools + "toolboxcreator.ini"));
  // The assembly folder does not depend on the toolbox.
  EXPECT_TRUE(
      KeyExists("\\SOFTWARE\\Microsoft\\.NETFramework\\v4.0.30319\\AssemblyFoldersEx\\Velmora Components 14.2"));

  // The removal side is checked too: with no toolbox libraries there is nothing to take out, so
  // the creator stays unused even though Visual Studio is present.
  TInstaller& uninstall = Session();
  Run(uninstall, opUninstall);
  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
  EXPECT_TRUE(Calls("toolboxcreator.exe").empty());
}

}  // namespace
}  // namespace velmora
