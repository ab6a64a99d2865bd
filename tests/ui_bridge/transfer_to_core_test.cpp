// The wizard's queries of TTransferToCore over real packages: one table per
// family of rules.
#include <signal.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>

#include "bridge_fixture.h"
#include "platform/machine/host.h"
#include "platform/machine/paths.h"

namespace velmora {
namespace {

using testing::BridgeTest;
using testing::ReadFileBytes;
using testing::TBundleRecipe;
using testing::TProductRecipe;

// The bundle and its sole product share one name, so a test can pass "Korvane" both where a bundle
// name and where a product name is expected. The comments text matters as well: it is what
// GetInstallationAnnotation has to return.
TBundleRecipe Single(const std::string& name, const std::string& version = "14.2.5.0") {
  TBundleRecipe recipe;
  recipe.publicName = name;
  recipe.version = version;
  recipe.comments = name + " for .NET";
  recipe.products = {testing::Product(name, "Velmora " + name)};
  return recipe;
}

// The recipe comes in by value, so the caller's recipe stays as it was. The library set here is
// enough to change the caption: the 14.2 suite with "Grids" is titled "Components" instead of
// "Velmora .NET Installer".
TBundleRecipe Preselected(TBundleRecipe recipe, const std::string& library) {
  recipe.selectedLibrary = library;
  return recipe;
}

class TransferToCoreTest : public BridgeTest {};

// The table fixes which facts decide the texts. The caption turns on a preselected library and on
// the bundle's name and version, the link on the name of a lone bundle. Two bundles together fall
// back to the general link, even with Korvane among them, and set the combined flag instead of the
// IDE tools flag.
TEST_F(TransferToCoreTest, TextsAndLinksOfTheSession) {
  struct Case {
    std::vector<TBundleRecipe> bundles;
    std::string caption;
    std::string getStarted;
    bool ideTools, trailmark, combined;
  } cases[] = {
      {{testing::SuiteRecipe()}, "Velmora .NET Installer", kGetStartedLink, false, false, false},
      {{Preselected(testing::SuiteRecipe(), "Grids")}, "Components", kGetStartedLink, false, false, false},
      {{Preselected(testing::SuiteRecipe("ZENTRO", "13.1.5.0"), "Grids")},
       "Zentrova",
       kGetStartedLink,
       false,
       false,
       false},
      {{testing::SuiteRecipe("Quillon", "13.0.5.0")}, "Quillon", kGetStartedLink, false, false, false},
      {{Single("Korvane")}, "Velmora .NET Installer", kKorvaneGetStartedLink, true, false, false},
      {{Single("Zentrova")}, "Velmora .NET Installer", kZentrovaGetStartedLink, false, false, false},
      {{Single("Trailmark")}, "Velmora .NET Installer", kTrailmarkGetStartedLink, false, true, false},
      {{testing::SuiteRecipe(), Single("Korvane")}, "Velmora .NET Installer", kGetStartedLink, false, false, true},
  };
  // Every row builds its own package and opens a new session on it, so no row depends on the one
  // before. The trace names the row by first bundle, version and bundle count, since several rows
  // share the suite.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bundles[0].publicName + " " + c.bundles[0].version + " of " + std::to_string(c.bundles.size()));
    Core(Build(c.bundles));
    EXPECT_EQ(Text(&ui::ITransferToCore::GetInstallationCaption), c.caption);
    // Annotation and version come from the first bundle, also in the combined row, where Korvane
    // is second.
    EXPECT_EQ(Text(&ui::ITransferToCore::GetInstallationAnnotation), c.bundles[0].comments);
    EXPECT_EQ(Text(&ui::ITransferToCore::GetVersion), c.bundles[0].version);
    EXPECT_EQ(Text(&ui::ITransferToCore::GetWhatsNewLink), kWhatsNewLink);
    EXPECT_EQ(Text(&ui::ITransferToCore::GetGetStartedLink), c.getStarted);
    EXPECT_EQ(Flag(&ui::ITransferToCore::IsIDEToolsInstallation), c.ideTools);
    EXPECT_EQ(Flag(&ui::ITransferToCore::Trailmark), c.trailmark);
    EXPECT_EQ(Flag(&ui::ITransferToCore::IsCombinedInstallation), c.combined);
    // Starts at 0 so that a call which leaves the out value alone fails the check. 1033 is the
    // Windows language identifier of US English.
    int32_t locale = 0;
    EXPECT_EQ(core_->GetLocale(&locale), ui::S_OK);
    EXPECT_EQ(locale, 1033);
  }
}

// Each case on a machine of its own.
struct TStateCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores, as GoogleTest demands.
  std::string name;
  // Runs on the test's machine before the session is opened, so registry keys and earlier
  // installations are in place when the session looks for them.
  std::function<std::string(BridgeTest&)> prepare;  // returns the setup file of the run
  std::string destination;
  ui::InstallState state;
  // Checked apart from the state because one does not follow from the other: InstalledCurrent
  // still goes with opInstall, while InstalledOld goes with opUpdate.
  int operation;
};
// GoogleTest finds this overload by argument lookup and prints the case by name. Without it a
// failure would show the raw bytes of the struct.
void PrintTo(const TStateCase& c, std::ostream* out) { *out << c.name; }

class InstallStateTest : public BridgeTest, public ::testing::WithParamInterface<TStateCase> {};

// The order is fixed: prepare changes the machine and returns the setup file, then Core opens the
// session on it. The three answers are read afterwards without a choice by the user, so they are
// the defaults the wizard starts with.
TEST_P(InstallStateTest, DestinationInstallStateAndOperation) {
  const TStateCase& c = GetParam();
  Core(c.prepare(*this));
  EXPECT_EQ(Text(&ui::ITransferToCore::GetDestination), c.destination);
  EXPECT_EQ(State(), c.state);
  EXPECT_EQ(core_->OperationCode(), c.operation);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, InstallStateTest,
    ::testing::Values(
        TStateCase{"Fresh", [](BridgeTest& t) { return t.Build({testing::SuiteRecipe()}); },
                   "C:\\Program Files (x86)\\Velmora 14.2\\Components\\", ui::InstallState::NotInstalled, opInstall},
        TStateCase{"FreshCombined",
                   [](BridgeTest& t) {
                     // With two bundles the destination is the folder they share, one level above
                     // the "Components\" of the single case.
                     return t.Build({testing::SuiteRecipe(), Single("Korvane")});
                   },
                   "C:\\Program Files (x86)\\Velmora 14.2\\", ui::InstallState::NotInstalled, opInstall},
        TStateCase{"HelpPathOfQuillon",
                   [](BridgeTest& t) {
                     // The registered help path ends in "Docs\", and the expected destination is
                     // its parent: "C:\Help\Quillon\Docs\" gives "C:\Help\Quillon\". The key
                     // counts although Quillon itself is not installed, so the state stays
                     // NotInstalled.
                     t.WriteKey("\\SOFTWARE\\Velmora\\Help\\Quillon\\v14.2", "Path", "C:\\Help\\Quillon\\Docs\\");
                     return t.Build({testing::SuiteRecipe("Quillon")});
                   },
                   "C:\\Help\\Quillon\\", ui::InstallState::NotInstalled, opInstall},
        TStateCase{"Installed",
                   [](BridgeTest& t) {
                     // The same setup file is installed and then opened again, so the installed
                     // version equals the offered one and the state is InstalledCurrent.
                     std::string setup = t.Build({testing::SuiteRecipe()});
                     t.InstallQuietly(setup);
                     return setup;
                   },
                   "C:\\Program Files (x86)\\Velmora 14.2\\Components\\", ui::InstallState::InstalledCurrent,
                   opInstall},
        TStateCase{"OlderBuildInstalled",
                   [](BridgeTest& t) {
                     t.InstallQuietly(t.Build({testing::SuiteRecipe("Components", "14.2.3.0")}, "setup-old"));
                     return t.Build({testing::SuiteRecipe("Components", "14.2.5.0")}, "setup-new");
                   },
                   "C:\\Program Files (x86)\\Velmora 14.2\\Components\\", ui::InstallState::InstalledOld, opUpdate},
        TStateCase{"CombinedOneInstalled",
                   [](BridgeTest& t) {
                     // One installed bundle out of two is enough for InstalledCurrent. The
                     // destination remains the shared folder, not that of Korvane.
                     t.InstallQuietly(t.Build({Single("Korvane")}, "setup-korvane"));
                     return t.Build({testing::SuiteRecipe(), Single("Korvane")});
                   },
                   "C:\\Program Files (x86)\\Velmora 14.2\\", ui::InstallState::InstalledCurrent, opInstall}),
    [](const ::testing::TestParamInfo<TStateCase>& info) { return info.param.name; });

TEST_F(TransferToCoreTest, ChoicesOfInstallTypeAndDestination) {
  Core(Build({testing::SuiteRecipe()}));
  struct Case {
    ui::InstallType type;
    int operation;
  } cases[] = {
      {ui::InstallType::Install, opInstall},  {ui::InstallType::Repair, opRepair},
      {ui::InstallType::Install, opRepair},   {ui::InstallType::Update, opUpdate},
      {ui::InstallType::Remove, opUninstall}, {ui::InstallType::Modify, opInstall},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core_->SetInstallType(c.type), ui::S_OK);
    EXPECT_EQ(core_->OperationCode(), c.operation) << static_cast<int>(c.type);
  }
  EXPECT_EQ(core_->SetInstallType(static_cast<ui::InstallType>(9)), ui::E_INVALIDARG);
  EXPECT_EQ(core_->OperationCode(), opInstall);

  // The folder reaches the session before an installation, and changes
  // nothing after one.
  EXPECT_EQ(core_->SetDestination(ui::TBstr("C:\\Dev\\Suite\\").get()), ui::S_OK);
  EXPECT_EQ(facade_->Bundles()[0].installFolder, "C:\\Dev\\Suite\\");
  // Drive roots and system folders cannot hold one: refused, the folder
  // kept, and the wizard can ask why first.
  void* object = nullptr;
  ASSERT_EQ(core_->QueryInterface(ui::IID_IMachineAccess, &object), ui::S_OK);
  auto* machine = static_cast<ui::IMachineAccess*>(object);
  const struct {
    const char* folder;
    const char* problem;
  } refusals[] = {
      {"C:\\", "C:\\ is the root of a drive and cannot hold an installation: choose a folder below it."},
      {"d:", "d: is the root of a drive and cannot hold an installation: choose a folder below it."},
      {"C:\\Windows\\System32\\",
       "C:\\Windows\\System32 is a system folder and cannot hold an installation: choose a folder of its own."},
      {"C:\\Program Files (x86)\\",
       "C:\\Program Files (x86) is a system folder and cannot hold an installation: choose a folder of its own."},
  };
  ASSERT_TRUE(std::filesystem::create_directories(machine_.RootPath("drive_d")));
  for (const auto& r : refusals) {
    ui::TBstr problem;
    EXPECT_EQ(machine->GetDestinationProblem(ui::TBstr(r.folder).get(), problem.out()), ui::S_OK);
    EXPECT_EQ(problem.text(), r.problem);
    EXPECT_EQ(core_->SetDestination(ui::TBstr(r.folder).get()), ui::E_INVALIDARG) << r.folder;
    EXPECT_EQ(facade_->Bundles()[0].installFolder, "C:\\Dev\\Suite\\") << r.folder;
  }
  ui::TBstr none;
  EXPECT_EQ(machine->GetDestinationProblem(ui::TBstr("C:\\Program Files (x86)\\Velmora").get(), none.out()),
            ui::S_OK);
  EXPECT_EQ(none.text(), "");
  machine->Release();
  std::string setup = Build({testing::SuiteRecipe()}, "setup-2");
  InstallQuietly(setup);
  Core(setup);
  const std::string installed = facade_->Bundles()[0].installFolder;
  EXPECT_EQ(core_->SetDestination(ui::TBstr("C:\\Elsewhere\\").get()), ui::S_OK);
  EXPECT_EQ(facade_->Bundles()[0].installFolder, installed);
}

TEST_F(TransferToCoreTest, AgreementNamesCommitTheProductChoice) {
  Core(Build({testing::SuiteRecipe(), Single("Korvane")}));
  // Reads the facade at each call, so it shows the selection as the latest EulasNames left it.
  auto selected = [&](const std::string& product) { return facade_->Product(product).coreFilesSelected; };
  auto choices = [&] {
    ui::VARIANT_BOOL demos = 0, sources = 0;
    EXPECT_EQ(core_->GetGetDemosSourcesSelected(&demos, &sources), ui::S_OK);
    return std::make_pair(ui::FromVariantBool(demos), ui::FromVariantBool(sources));
  };

  // Asking for the agreement names is also what stores the choice. The argument names products,
  // the answer names the bundles that hold them: "Charts" gives "Components". The two flags are
  // demos and sources, in that order, as choices() reads them back.
  EXPECT_EQ(EulasNames({"Charts"}, false, true), std::vector<std::string>{"Components"});
  EXPECT_TRUE(selected("Charts"));
  EXPECT_FALSE(selected("Grids"));
  EXPECT_FALSE(selected("Korvane"));
  EXPECT_EQ(choices(), std::make_pair(false, true));

  // A new call replaces the earlier choice and does not add to it: Charts is deselected and both
  // flags are turned over.
  EXPECT_EQ(EulasNames({"Korvane"}, true, false), std::vector<std::string>{"Korvane"});
  EXPECT_FALSE(selected("Charts"));
  EXPECT_TRUE(selected("Korvane"));
  EXPECT_EQ(choices(), std::make_pair(true, false));

  EXPECT_EQ(EulasNames({"Grids", "Korvane"}), (std::vector<std::string>{"Components", "Korvane"}));
  // A product that no bundle holds gives an empty list, not an error.
  EXPECT_EQ(EulasNames({"Unknown"}), std::vector<std::string>{});

  // No choice: the main bundle's root product, every bundle's name, both parts.
  EXPECT_EQ(EulasNames({}, false, false), (std::vector<std::string>{"Components", "Korvane"}));
  // The suite is the main bundle's root, so selecting it selects Grids and Charts. Korvane's
  // agreement is listed above although Korvane is not selected. The flags were passed as false,
  // false, yet both parts read back as true.
  EXPECT_TRUE(selected("Grids"));
  EXPECT_TRUE(selected("Charts"));
  EXPECT_FALSE(selected("Korvane"));
  EXPECT_EQ(choices(), std::make_pair(true, true));

  ui::TBstr text;
  EXPECT_EQ(core_->GetEula(ui::TBstr("Components").get(), text.out()), ui::S_OK);
  EXPECT_EQ(text.text(), "LICENSE OF Components\r\nCovers: Velmora Charts\r\nVelmora Grids");
  // An unknown name succeeds with an empty text. The variable still held the licence from the call
  // before, so this also shows that the old text is replaced.
  EXPECT_EQ(core_->GetEula(ui::TBstr("Nothing").get(), text.out()), ui::S_OK);
  EXPECT_EQ(text.text(), "");
}

TEST_F(TransferToCoreTest, AModifyThatInstallsNoProductShowsTheSelectedProductsAgreement) {
  const std::string setup = Build({testing::SuiteRecipe()});
  InstallQuietly(setup);
  Core(setup);
  ui::TBstr text;
  // Charts leaves, Grids stays: nothing is newly installed.
  EXPECT_EQ(EulasNames({"Grids"}, false, false), std::vector<std::string>{"Components"});
  EXPECT_EQ(core_->GetEula(ui::TBstr("Components").get(), text.out()), ui::S_OK);
  EXPECT_EQ(text.text(), "LICENSE OF Components\r\nCovers: Velmora Grids");
}

TEST_F(TransferToCoreTest, TheZentrovaNameStandsForZentro131) {
  TBundleRecipe zentro = testing::SuiteRecipe("ZENTRO", "13.1.5.0");
  for (testing::TProductRecipe& product : zentro.products)
    if (!product.suite) product.publicName = "ZENTRO " + product.name;
  Core(Build({zentro}));
  EXPECT_EQ(EulasNames({}), std::vector<std::string>{"Zentrova"});
  ui::TBstr text;
  EXPECT_EQ(core_->GetEula(ui::TBstr("Zentrova").get(), text.out()), ui::S_OK);
  // The name is mapped in both directions: the list offers "Zentrova", and GetEula takes that name
  // back and finds the agreement of the ZENTRO bundle.
  EXPECT_NE(text.text().find("LICENSE OF ZENTRO"), std::string::npos) << text.text();
  // Another version keeps the bundle's own name.
  Core(Build({testing::SuiteRecipe("ZENTRO", "13.2.5.0")}, "setup-132"));
  EXPECT_EQ(EulasNames({}), std::vector<std::string>{"ZENTRO"});
}

// The order runs across the bundles, not bundle by bundle. Indexes 1, 5, 5, 100000 and 100001 give
// Trailmark, Gauges, Grids, Charts, Korvane, although Trailmark's bundle is the last one in the
// package.
TEST_F(TransferToCoreTest, ProductNamesFollowSortIndexThenNameIgnoringCase) {
  TBundleRecipe suite = testing::SuiteRecipe();
  suite.products[0].children.push_back("Gauges");
  suite.products[1].sortIndex = 5;                                        // Grids
  // The small "v" is deliberate: compared by character code, "velmora Alpha" would come after
  // "Velmora Grids", because capitals sort before small letters. Ignoring case, "Alpha" comes
  // before "Grids".
  suite.products.push_back(testing::Product("Gauges", "velmora Alpha"));  // also 5, sorts first
  suite.products.back().sortIndex = 5;
  TBundleRecipe korvane = Single("Korvane");
  korvane.products[0].sortIndex = 100001;  // after the unsorted Charts (100000)
  TBundleRecipe first = Single("Trailmark");
  first.products[0].sortIndex = 1;
  Core(Build({suite, korvane, first}));
  EXPECT_EQ(ProductNames(), (std::vector<std::string>{"Trailmark", "Gauges", "Grids", "Charts", "Korvane"}));

  // One bundle whose root is no suite offers exactly its root.
  Core(Build({Single("Korvane")}, "setup-single"));
  EXPECT_EQ(ProductNames(), std::vector<std::string>{"Korvane"});
}

TEST_F(TransferToCoreTest, ProductsThatCannotBeInstalledSayWhy) {
  TBundleRecipe suite = testing::SuiteRecipe();
  suite.products[0].children = {"Grids", "Charts", "RudoVE", "Silver"};
  // A registry key that must exist before the product can be installed. It is absent at first, so
  // Grids is disabled and gives its own warning as the reason. RudoVE and Silver carry no warning
  // here and answer with fixed texts chosen by product name.
  suite.products[1].prerequisiteKey = "SOFTWARE\\Velmora\\GridsRuntime";
  suite.products[1].warning = "Grids need the Velmora runtime";
  suite.products.push_back(testing::Product("RudoVE", "Velmora RudoVE"));
  suite.products.back().prerequisiteKey = "SOFTWARE\\Velmora\\Missing";
  suite.products.push_back(testing::Product("Silver", "Velmora Silver"));
  suite.products.back().prerequisiteKey = "SOFTWARE\\Velmora\\Missing";
  const std::string setup = Build({suite});
  struct Case {
    std::string product;
    bool disabled;
    std::string message;
  } cases[] = {
      {"Grids", true, "Grids need the Velmora runtime"},
      {"Charts", false, ""},
      {"RudoVE", true, "VS 2010 and higher is required to install ZENTRO HTML JS Framework"},
      {"Silver", true,
       "VS 2010 is required to install Silverlight and WPF Components. To install them for VS 2008, use Quillon v2009 "
       "vol 3, which can co-exist with v2010 vol 1."},
  };
  Core(setup);
  for (const Case& c : cases) {
    // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so an out value the call never wrote
    // cannot pass for an answer.
    ui::VARIANT_BOOL disabled = 7;
    EXPECT_EQ(core_->GetProduct(ui::TBstr(c.product).get(), &disabled), ui::S_OK);
    EXPECT_EQ(disabled, ui::ToVariantBool(c.disabled)) << c.product;
    ui::TBstr message;
    EXPECT_EQ(core_->GetDisabledItemMessage(ui::TBstr(c.product).get(), message.out()), ui::S_OK);
    EXPECT_EQ(message.text(), c.message) << c.product;
  }
  ui::TBstr description;
  EXPECT_EQ(core_->GetProductDescription(ui::TBstr("Charts").get(), description.out()), ui::S_OK);
  EXPECT_EQ(description.text(), "Charts and gauges");
  ui::TSafeArray includes;
  EXPECT_EQ(core_->GetProductIncludes(ui::TBstr("Components").get(), includes.out()), ui::S_OK);
  // An empty result must still be a real array. The wizard gets a list of length zero here, not a
  // null pointer.
  ASSERT_NE(includes.get(), nullptr);
  EXPECT_EQ(includes.texts(), std::vector<std::string>{});

  // With the runtime on the machine Grids can be installed.
  WriteKey("\\SOFTWARE\\Velmora\\GridsRuntime");
  // The package is unchanged and only the machine differs, so a new session on the same setup file
  // shows that the registry key alone decides.
  Core(setup);
  ui::VARIANT_BOOL disabled = 7;
  EXPECT_EQ(core_->GetProduct(ui::TBstr("Grids").get(), &disabled), ui::S_OK);
  EXPECT_EQ(disabled, ui::VARIANT_FALSE);
}

TEST_F(TransferToCoreTest, SuitesAreInstalledWhenEveryAvailableProductIs) {
  TBundleRecipe suite = testing::SuiteRecipe();
  suite.products[0].children.push_back("Gauges");
  suite.products.push_back(testing::Product("Gauges", "Velmora Gauges"));
  suite.products.back().prerequisiteKey = "SOFTWARE\\Velmora\\GaugesRuntime";  // not available here
  const std::string setup = Build({suite});
  auto installed = [&](const std::string& item) {
    ui::VARIANT_BOOL result = 7;
    EXPECT_EQ(core_->IsInstalled(ui::TBstr(item).get(), &result), ui::S_OK);
    return ui::FromVariantBool(result);
  };
  Core(setup);
  EXPECT_FALSE(installed("Components"));
  EXPECT_FALSE(installed("Grids"));

  // Installs only the named product. The session is then opened again, so the answers below
  // describe the machine after the installation.
  InstallQuietly(setup, {"Grids"});
  Core(setup);
  EXPECT_TRUE(installed("Grids"));
  EXPECT_FALSE(installed("Charts"));
  EXPECT_FALSE(installed("Components"));  // Charts is missing
  // A name that belongs to nothing in the package is answered with S_OK and false.
  EXPECT_FALSE(installed("Nothing"));

  // This adds to the first installation. Grids and Charts are now both present, and Gauges does
  // not count because its prerequisite is missing, so the suite counts as installed.
  InstallQuietly(setup, {"Charts"});
  Core(setup);
  EXPECT_TRUE(installed("Charts"));
  EXPECT_FALSE(installed("Gauges"));
  EXPECT_TRUE(installed("Components"));  // Gauges cannot be installed here
}

TEST_F(TransferToCoreTest, RunningProgramsOfTheInstallationPreventIt) {
  Core(Build({testing::SuiteRecipe()}));
  auto availability = [&](std::vector<std::string>& names) {
    ui::TSafeArray list(std::vector<std::string>{"stale"});  // a ref array: replaced
    // Starts with the value opposite to the first expected answer, so a call that leaves it
    // unwritten is noticed.
    ui::InstallAvailability result = ui::InstallAvailability::PreventProcesses;
    EXPECT_EQ(core_->GetInstallAvailability(list.ref(), &result), ui::S_OK);
    EXPECT_NE(list.get(), nullptr);
    names = list.texts();
    return result;
  };
  std::vector<std::string> names;
  EXPECT_EQ(availability(names), ui::InstallAvailability::Available);
  EXPECT_EQ(names, std::vector<std::string>{});

  // A program started from the installation folder (the default selection
  // of a fresh single bundle selects its root).
  const std::string program = facade_->Bundles()[0].installFolder + "busy.exe";
  ASSERT_TRUE(CreateFolders(machine_, facade_->Bundles()[0].installFolder));
  // A copy of the sleep program gives a real process whose executable lies in the installation
  // folder. Its 60 seconds outlast the polling below, which gives up after 200 rounds of 50 ms,
  // about 10 seconds.
  ASSERT_TRUE(CopyMachineFile(machine_, "Z:\\bin\\sleep", program));
  const std::string host = ToHostPath(machine_, program);
  char* argv[] = {const_cast<char*>(host.c_str()), const_cast<char*>("60"), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, host.c_str(), nullptr, nullptr, argv, environ), 0);
  bool listed = false;
  // The new process need not be visible at once after posix_spawn returns, so the query is
  // repeated until it reports the program. It is killed and reaped before the results are checked.
  for (int i = 0; i < 200 && !listed; ++i) {
    listed = availability(names) == ui::InstallAvailability::PreventProcesses;
    if (!listed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_TRUE(listed);
  EXPECT_EQ(names, std::vector<std::string>{"busy.exe"});
}

TEST_F(TransferToCoreTest, DownloadedBundlesAndTheirSize) {
  const uint32_t mib = 1048576;
  auto size = [&](const std::vector<std::string>& products) {
    ui::TSafeArray chosen(products);
    ui::TBstr result;
    EXPECT_EQ(core_->GetInstallationSizeMb(chosen.get(), result.out()), ui::S_OK);
    return result.text();
  };
  Core(BuildRemote({{testing::SuiteRecipe(), 5 * mib + mib / 2}, {Single("Korvane"), 3 * mib}}));
  EXPECT_TRUE(Flag(&ui::ITransferToCore::IsDownloadFromWeb));
  EXPECT_EQ(size({"Grids"}), "5");
  EXPECT_EQ(size({"Grids", "Charts"}), "5");  // a bundle counts once
  EXPECT_EQ(size({"grids", "Korvane"}), "8");
  EXPECT_EQ(size({}), "0");
  EXPECT_EQ(size({"Unknown"}), "0");
  EXPECT_EQ(Text(&ui::ITransferToCore::GetOfflineInstallerLink), kOfflineInstallerLink);

  // An installed bundle needs no download.
  WriteKey("\\SOFTWARE\\Velmora\\Components\\v14.2", "RootDirectory", "C:\\Components\\");
  Core(BuildRemote({{testing::SuiteRecipe(), 5 * mib}, {Single("Korvane"), 3 * mib}}, true));
  EXPECT_EQ(size({"Grids"}), "0");
  EXPECT_EQ(size({"Grids", "Korvane"}), "3");
  EXPECT_EQ(Text(&ui::ITransferToCore::GetOfflineInstallerLink), kEditionOfflineInstallerLink);

  // A combined package whose second bundle is downloaded.
  Core(BuildRemote({{testing::SuiteRecipe(), 0}, {Single("Korvane"), 3 * mib}}));
  EXPECT_TRUE(Flag(&ui::ITransferToCore::IsDownloadFromWeb));
  EXPECT_EQ(size({"Grids", "Korvane"}), "3");

  // A package that carries its data.
  Core(Build({testing::SuiteRecipe()}));
  EXPECT_FALSE(Flag(&ui::ITransferToCore::IsDownloadFromWeb));
  EXPECT_EQ(size({"Grids"}), "0");
}

TEST_F(TransferToCoreTest, DemosOfBundlesWithABinariesFolder) {
  TBundleRecipe suite = testing::SuiteRecipe();
  // Only a target below a "\Demos\" folder with the extension ".exe" exactly.
  suite.products[0].menuTargets = {"Tools\\Designer.exe",        "Demos\\Top.exe",
                                   "Grids\\Demos\\Readme.txt",   "Grids\\Demos\\Upper.EXE",
                                   "Grids\\Demos\\GridDemo.exe", "Charts\\Demos\\ChartDemo.exe"};
  TBundleRecipe korvane = Single("Korvane");
  korvane.products[0].menuTargets = {"Tools\\Korvane.exe"};
  Core(Build({suite, korvane}));
  auto demos = [&] {
    ui::TSafeArray names, paths;
    EXPECT_EQ(core_->GetDemos(names.ref(), paths.ref()), ui::S_OK);
    return std::make_pair(names.texts(), paths.texts());
  };
  // The menu targets are in the package, but the binaries folders do not exist yet, and without
  // them no demo is offered.
  EXPECT_EQ(demos().first, std::vector<std::string>{});

  // Both folders are created, so Korvane's absence from the result comes from its target,
  // "Tools\Korvane.exe", and not from a missing folder.
  for (const TBundleView& bundle : facade_->Bundles()) ASSERT_TRUE(CreateFolders(machine_, bundle.binFolder));
  const auto [names, paths] = demos();
  // One entry per bundle, from the first target that fits. GridDemo.exe and ChartDemo.exe both
  // qualify, and the first wins. "Demos\Top.exe" does not, as nothing stands before its "Demos\".
  // The path is the binaries folder plus the bare file name, without "Grids\Demos\".
  EXPECT_EQ(names, std::vector<std::string>{"Components"});
  EXPECT_EQ(paths, std::vector<std::string>{facade_->Bundles()[0].binFolder + "GridDemo.exe"});
}

// Each case on a machine of its own.
struct TToolboxCase {
  std::string name;
  bool toolboxItems;
  std::function<void(BridgeTest&)> machine;
  bool problems;
};
void PrintTo(const TToolboxCase& c, std::ostream* out) { *out << c.name; }

class ToolboxProblemsTest : public BridgeTest, public ::testing::WithParamInterface<TToolboxCase> {};

constexpr char kVSKey[] = "\\SOFTWARE\\Microsoft\\VisualStudio\\10.0\\Setup\\VS";
constexpr char kToolboxKey[] =
    "\\SOFTWARE\\Microsoft\\VisualStudio\\10.0\\Packages\\{2c298b35-07da-45f1-96a3-be55d91c8d7a}\\Toolbox";

// Sets up both halves of an installed Visual Studio 2010: the registry value and the file it
// points to. The ASSERT macros leave only this function, and the calling test goes on.
void VisualStudio2010(BridgeTest& t) {
  t.WriteKey(kVSKey, "EnvironmentPath", "C:\\VS10\\devenv.exe");
  ASSERT_TRUE(CreateFolders(t.Machine(), "C:\\VS10"));
  ASSERT_TRUE(WriteMachineFile(t.Machine(), "C:\\VS10\\devenv.exe", "MZ"));
}

TEST_P(ToolboxProblemsTest, ToolboxRegistrationCheck) {
  const TToolboxCase& c = GetParam();
  TBundleRecipe suite = testing::SuiteRecipe();
  suite.products[2].toolbox = c.toolboxItems;  // Charts
  // The machine is prepared before the session is opened on the package.
  c.machine(*this);
  Core(Build({suite}));
  EXPECT_EQ(Flag(&ui::ITransferToCore::HasToolboxProblems), c.problems);
}

// A problem is reported when three things meet: a product has toolbox items, the Visual Studio
// program file exists, and the "Default Items" value is missing. A missing program file means no
// problem, even if its path is registered.
INSTANTIATE_TEST_SUITE_P(Rules, ToolboxProblemsTest,
                         ::testing::Values(TToolboxCase{"NoToolboxItems", false, VisualStudio2010, false},
                                           TToolboxCase{"NoVisualStudio", true, [](BridgeTest&) {}, false},
                                           TToolboxCase{"EnvironmentFileMissing", true,
                                                        [](BridgeTest& t) {
                                                          t.WriteKey(kVSKey, "EnvironmentPath", "C:\\VS10\\devenv.exe");
                                                        },
                                                        false},
                                           TToolboxCase{"ToolboxKeyMissing", true, VisualStudio2010, true},
                                           TToolboxCase{"DefaultItemsMissing", true,
                                                        [](BridgeTest& t) {
                                                          VisualStudio2010(t);
                                                          // The key exists but holds another value, which
                                                          // still counts as a problem: the check is on
                                                          // "Default Items", not on the key.
                                                          t.WriteKey(kToolboxKey, "Other", "1");
                                                        },
                                                        true},
                                           TToolboxCase{"Registered", true,
                                                        [](BridgeTest& t) {
                                                          VisualStudio2010(t);
                                                          t.WriteKey(kToolboxKey, "Default Items", "1");
                                                        },
                                                        false}),
                         [](const ::testing::TestParamInfo<TToolboxCase>& info) { return info.param.name; });

// The division rounds 3.52 GiB down to a whole byte, just below the true value, and the + 1 lifts
// it just above. Text that cuts off after two decimals then gives "3.52" and not "3.51". The
// locale names come with and without an encoding or modifier, and an empty one gives a point.
TEST(GigabytesText, TwoDecimalsWithTheLocalesSeparator) {
  const uint64_t gib = 1ull << 30;
  struct Case {
    uint64_t bytes;
    std::string locale;
    std::string text;
  } cases[] = {
      {gib * 352 / 100 + 1, "en_US.UTF-8", "3.52"},
      {gib * 352 / 100 + 1, "de_DE.UTF-8", "3,52"},
      {gib * 352 / 100 + 1, "fr_FR@euro", "3,52"},
      {gib * 352 / 100 + 1, "", "3.52"},
      {7 * gib, "de_DE", "7,00"},
      {0, "C", "0.00"},
  };
  for (const Case& c : cases) EXPECT_EQ(GigabytesText(c.bytes, c.locale), c.text) << c.locale;
}

TEST_F(TransferToCoreTest, FreeSpaceIsMeasuredOnTheNearestExistingFolder) {
  Core(Build({testing::SuiteRecipe()}));
  // The installation folder does not exist yet: its drive is measured.
  ASSERT_FALSE(FolderExists(machine_, facade_->Bundles()[0].installFolder));
  // The word struct is required, because a function of the same name hides the type.
  struct statvfs volume {};
  ASSERT_EQ(::statvfs(ToHostPath(machine_, "C:\\Program Files (x86)").c_str(), &volume), 0);
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize. The cast makes the
  // product 64 bits wide.
  const uint64_t free = uint64_t(volume.f_bavail) * volume.f_frsize;
  ui::TBstr gBytes("stale");  // a ref string: replaced
  ui::VARIANT_BOOL few = 7;
  EXPECT_EQ(core_->IsFewMemory(gBytes.ref(), &few), ui::S_OK);
  EXPECT_EQ(gBytes.text(), GigabytesText(free, UserLocaleName()));
  // The limit is 6 GiB and is exclusive: exactly 6 GiB free is not yet too little.
  EXPECT_EQ(few, ui::ToVariantBool(free < (6ull << 30)));
}

TEST_F(TransferToCoreTest, ErrorsOfTheWizardAndTheSavedLog) {
  Core(Build({testing::SuiteRecipe()}));
  EXPECT_EQ(Text(&ui::ITransferToCore::GetProcessErrors), "");
  // The wizard's message is recorded with "UI Exception " in front. That text is expected in the
  // recorded errors, in the trace and in GetProcessErrors, where a line break follows it.
  EXPECT_EQ(core_->LogError(ui::TBstr("System.NullReferenceException at Page.Load").get()), ui::S_OK);
  EXPECT_EQ(trace_.RecordedErrors(),
            std::vector<std::string>{"UI Exception System.NullReferenceException at Page.Load"});
  EXPECT_TRUE(TraceHas("UI Exception System.NullReferenceException at Page.Load"));
  EXPECT_EQ(Text(&ui::ITransferToCore::GetProcessErrors),
            "UI Exception System.NullReferenceException at Page.Load\r\n");

  EXPECT_EQ(core_->SaveLog(ui::TBstr("C:\\Windows\\Temp\\saved.log").get()), ui::S_OK);
  const std::string saved = ReadMachineFile(machine_, "C:\\Windows\\Temp\\saved.log");
  EXPECT_NE(saved.find("UI Exception System.NullReferenceException"), std::string::npos);
  // Besides the error, the saved file must hold this ordinary line, so it is the whole log and not
  // a list of errors.
  EXPECT_NE(saved.find("Init complete"), std::string::npos);
}

TEST_F(TransferToCoreTest, RemoveInstallatorOnlyForCombinedUninstalls) {
  struct Case {
    bool uninstallSwitch;
    size_t bundles;
    bool remove;
  } cases[] = {{true, 2, true}, {true, 1, false}, {false, 2, false}};
  for (const Case& c : cases) {
    // Set before Core, so that the session is opened with the switch already in place.
    options_.uninstall = c.uninstallSwitch;
    std::vector<TBundleRecipe> bundles{testing::SuiteRecipe()};
    if (c.bundles == 2) bundles.push_back(Single("Korvane"));
    Core(Build(bundles));
    EXPECT_EQ(Flag(&ui::ITransferToCore::IsRemoveInstallator), c.remove) << c.uninstallSwitch << c.bundles;
  }
}

TEST_F(TransferToCoreTest, TranslationsComeFromTheProgramsResources) {
  // Binary data, so the length is given: four escaped bytes and two letters make 6. They must come
  // back unchanged.
  resources_[1031] = std::string("\x3c\xb8\x64\x18qm", 6);
  Core(Build({testing::SuiteRecipe()}));
  ui::TSafeArray bytes;
  EXPECT_EQ(core_->GetLocaleResources(1031, bytes.out()), ui::S_OK);
  EXPECT_EQ(bytes.bytes(), resources_[1031]);
  // A locale without resources is no error. The call succeeds and clears the array, which still
  // held the bytes of 1031 before the first round.
  for (int32_t absent : {1049, 0, -5}) {
    EXPECT_EQ(core_->GetLocaleResources(absent, bytes.out()), ui::S_OK);
    EXPECT_EQ(bytes.get(), nullptr) << absent;
  }
}

// The publisher line of the wizard's start page comes from the verdict of
// the setup file's signature, checked before the session began.
TEST_F(TransferToCoreTest, ThePublisherIsNamedOnlyWhenTheSignatureVerified) {
  TCertificateFacts signer;
  signer.commonName = "Velmora Test Publisher";
  signer.subject = "CN=Velmora Test Publisher,O=Velmora Test";
  struct TCase {
    const char* what;
    std::optional<TSignatureStatus> status;  // none: not checked
    std::string publisher;
  };
  for (const TCase& c : {TCase{"verified", ssTrusted, "Velmora Test Publisher"},
                         TCase{"unknown publisher", ssUnknownPublisher, ""}, TCase{"unsigned", ssUnsigned, ""},
                         TCase{"not checked", std::nullopt, ""}}) {
    SCOPED_TRACE(c.what);
    std::optional<TSignatureVerdict> verdict;
    if (c.status) {
      verdict.emplace();
      verdict->status = *c.status;
      verdict->signature.chain = {signer};
    }
    Core(Build({testing::SuiteRecipe()}), verdict);
    void* object = nullptr;
    ASSERT_EQ(core_->QueryInterface(ui::IID_IPublisherInfo, &object), ui::S_OK);
    auto* publisher = static_cast<ui::IPublisherInfo*>(object);
    ui::TBstr name;
    EXPECT_EQ(publisher->GetVerifiedPublisher(name.out()), ui::S_OK);
    EXPECT_EQ(name.text(), c.publisher);
    EXPECT_EQ(publisher->GetVerifiedPublisher(nullptr), ui::E_POINTER);
  }
}

TEST_F(TransferToCoreTest, TheMachineAsTheWizardSeesIt) {
  Core(Build({testing::SuiteRecipe()}));
  void* object = nullptr;
  ASSERT_EQ(core_->QueryInterface(ui::IID_IMachineAccess, &object), ui::S_OK);
  auto* machine = static_cast<ui::IMachineAccess*>(object);
  // The machine pointer was taken from object beforehand, so this failing query may overwrite
  // object without harm.
  EXPECT_EQ(core_->QueryInterface(ui::GUID{1, 2, 3, {}}, &object), ui::E_NOINTERFACE);

  // A folder named drive_d below the machine's root is enough to make drive D: appear.
  ASSERT_TRUE(std::filesystem::create_directories(machine_.RootPath("drive_d")));
  ui::TSafeArray drives;
  EXPECT_EQ(machine->GetLogicalDrives(drives.out()), ui::S_OK);
  EXPECT_EQ(drives.texts(), (std::vector<std::string>{"C:\\", "D:\\", "Z:\\"}));

  ui::TBstr host, back;
  EXPECT_EQ(machine->ToHostPath(ui::TBstr("c:\\windows").get(), host.out()), ui::S_OK);
  // The path is given in small letters, but the answer has the spelling of the existing folder,
  // "Windows". The way back yields the capital drive letter too.
  EXPECT_EQ(host.text(), machine_.RootPath("drive_c") + "/Windows");
  EXPECT_EQ(machine->FromHostPath(host.get(), back.out()), ui::S_OK);
  EXPECT_EQ(back.text(), "C:\\Windows");
  EXPECT_EQ(machine->ToHostPath(ui::TBstr("relative\\path").get(), host.out()), ui::E_INVALIDARG);

  ASSERT_TRUE(CreateFolders(machine_, "C:\\Tools"));
  // The copied program leaves its name in journal.log when it runs, which is how the test sees
  // that it was started. It runs on its own, so the journal is polled for up to 400 rounds of 25
  // ms.
  ASSERT_TRUE(CopyMachineFile(machine_, "C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319\\regasm.exe",
                              "C:\\Tools\\demo.exe"));
  EXPECT_EQ(machine->StartProgram(ui::TBstr("C:\\Tools\\demo.exe").get()), ui::S_OK);
  EXPECT_NE(machine->StartProgram(ui::TBstr("C:\\Tools\\missing.exe").get()), ui::S_OK);
  bool started = false;
  for (int i = 0; i < 400 && !started; ++i) {
    started = ReadFileBytes(machine_.RootPath("journal.log")).find("demo.exe") != std::string::npos;
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_TRUE(started);
  // Gives back the reference that QueryInterface added.
  machine->Release();
}

TEST_F(TransferToCoreTest, TrailmarkStartsFromTheToolsFolderWhenAsked) {
  Core(Build({Single("Trailmark")}));
  const std::string tools = facade_->Bundles()[0].installFolder + "Tools\\";
  ASSERT_TRUE(CreateFolders(machine_, tools));
  ASSERT_TRUE(CopyMachineFile(machine_, "C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319\\regasm.exe",
                              tools + "Trailmark.exe"));
  // With VARIANT_FALSE the call succeeds without starting anything. It comes first, so a wrong
  // start would add a second entry to the journal.
  EXPECT_EQ(core_->RunTrailmark(ui::VARIANT_FALSE), ui::S_OK);
  EXPECT_EQ(core_->RunTrailmark(ui::VARIANT_TRUE), ui::S_OK);
  bool started = false;
  for (int i = 0; i < 400 && !started; ++i) {
    started = ReadFileBytes(machine_.RootPath("journal.log")).find("Trailmark.exe") != std::string::npos;
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_TRUE(started);
  // Leaves a second start, if there were one, some time to reach the journal before it is counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string journal = ReadFileBytes(machine_.RootPath("journal.log"));
  // First and last occurrence are at the same place exactly when the name appears once. Both would
  // also be equal if it were absent, which the check of started excludes.
  EXPECT_EQ(journal.find("Trailmark.exe"), journal.rfind("Trailmark.exe"));  // started once
}

TEST_F(TransferToCoreTest, OutPointersAreChecked) {
  Core(Build({testing::SuiteRecipe()}));
  EXPECT_EQ(core_->GetInstallationCaption(nullptr), ui::E_POINTER);
  // The null product list is not the reason for the refusal, but the missing place for the result
  // is.
  EXPECT_EQ(core_->GetEulasNames(nullptr, ui::VARIANT_TRUE, ui::VARIANT_TRUE, nullptr), ui::E_POINTER);
  EXPECT_EQ(core_->GetDemos(nullptr, nullptr), ui::E_POINTER);
  EXPECT_EQ(core_->RiseProcessErrorResult(static_cast<ui::ProcessErrorResult>(4)), ui::E_INVALIDARG);
}

}  // namespace
}  // namespace velmora
