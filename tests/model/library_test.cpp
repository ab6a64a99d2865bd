/*
 * Checks which parts of a library are installed or removed, and where its files go, given the
 * state of the products that contain it. The tests fill a TLibraries collection, link libraries to
 * products with AddChild and set installed and selected flags per part. The library derives its
 * actions and component sets from these and hands them to the collection's ILibrarySteps object,
 * here a recorder. The location tests use a real TBundlePaths to work out assembly and satellite
 * paths. The collection owns its entries, so references returned by the Add helpers hold while it
 * lives.
 */
#include "model/library.h"

#include <gtest/gtest.h>

#include <string>

#include "model/bundle_paths.h"

namespace velmora {

// The model only passes data files through to the engine's steps; the tests
// need no more than an object to pass.
class TDataFile {};

namespace {

const TShellFolders kShell{"C:\\PF", "C:\\Menu", "C:\\Docs", "C:\\Win\\System32"};

// A product whose part states are set directly.
class TTestProduct : public TProductBase {
 public:
  TTestProduct(TLibraries* owner, const std::string& productName) : TProductBase(owner, false) {
    name = productName;
    productInfo.publicName = productName;
  }
  bool CoreFilesInstalled() const override { return installed[ppCoreFiles]; }
  bool CoreFilesSelected() const override { return selected[ppCoreFiles]; }
  bool SourcesInstalled() const override { return installed[ppSources]; }
  bool SourcesSelected() const override { return selected[ppSources]; }
  bool DemosInstalled() const override { return installed[ppDemos]; }
  bool DemosSelected() const override { return selected[ppDemos]; }
  // Installed is the state now and selected the state wanted; an action follows from the
  // difference between the two.
  void Set(TProductPart part, bool isInstalled, bool isSelected) {
    installed[part] = isInstalled;
    selected[part] = isSelected;
  }
  // Indexed by TProductPart, so a part's value must be below 4. Parts that a test doesn't set are
  // neither installed nor selected.
  bool installed[4] = {};
  bool selected[4] = {};
};

TLibrary& AddLibrary(TLibraries& libraries, const std::string& name) {
  auto library = std::make_unique<TLibrary>(&libraries);
  library->name = name;
  TLibrary& added = *library;
  libraries.Add(std::move(library));
  return added;
}

TTestProduct& AddProduct(TLibraries& libraries, const std::string& name) {
  auto product = std::make_unique<TTestProduct>(&libraries, name);
  TTestProduct& added = *product;
  libraries.Add(std::move(product));
  return added;
}

TRegistrationItem Registration(const std::string& fileName, TRegistrationKind kind, bool design = false,
                               const std::string& locales = "") {
  TRegistrationItem item;
  item.fileName = fileName;
  item.kind = kind;
  item.design = design;
  item.locales = locales;
  return item;
}

void AddCopyItem(TLibrary& library, const std::string& source, const std::string& destTemplate,
                 const std::string& component = "") {
  auto item = std::make_unique<TCopyItem>();
  item->source = source;
  item->destTemplate = destTemplate;
  item->component = component;
  library.mapping.push_back(std::move(item));
}

TEST(RegistrationKinds, KeywordsAndMasks) {
  EXPECT_EQ(RegistrationKindOf("Assembly"), rkAssembly);
  EXPECT_EQ(RegistrationKindOf("CustomAssembly"), rkCustomAssembly);
  EXPECT_EQ(RegistrationKindOf("Installer"), rkInstaller);
  EXPECT_EQ(RegistrationKindOf("WizardInstaller"), rkWizardInstaller);
  EXPECT_EQ(RegistrationKindOf("GACCOMInterop"), rkGACCOMInterop);
  EXPECT_EQ(RegistrationKindOf("SLAssembly"), rkSLAssembly);
  EXPECT_EQ(RegistrationKindOf("WinRTAssembly"), rkWinRTAssembly);
  EXPECT_EQ(RegistrationKindOf("assembly"), rkNone);
  EXPECT_EQ(RegistrationKindOf(""), rkNone);

  struct Case {
    TKindMask mask;
    std::vector<TRegistrationKind> kinds;
  } cases[] = {
      {kmFramework, {rkAssembly}},
      {kmSilverlight, {rkSLAssembly}},
      {kmWinRT, {rkWinRTAssembly}},
      {kmSystem, {rkInstaller, rkWizardInstaller, rkGACCOMInterop, rkCustomAssembly}},
      {kmSystemGac, {rkGACCOMInterop, rkCustomAssembly}},
      {kmInstallers, {rkInstaller, rkWizardInstaller}},
      {kmComInterop, {rkGACCOMInterop}},
      {0xFFFFFFFF,
       {rkNone, rkAssembly, rkInstaller, rkWizardInstaller, rkGACCOMInterop, rkCustomAssembly, rkSLAssembly,
        rkWinRTAssembly}},
  };
  for (const Case& c : cases) {
    std::vector<TRegistrationKind> selected;
    // Runs past the defined kinds up to 255, so that even with the full mask a value beyond them
    // must be refused. The loop also puts `selected` in ascending order, the order in which the
    // expected kinds are listed.
    for (int kind = 0; kind < 256; ++kind)
      if (KindInMask(static_cast<TRegistrationKind>(kind), c.mask))
        selected.push_back(static_cast<TRegistrationKind>(kind));
    EXPECT_EQ(selected, c.kinds) << c.mask;
  }
}

// The file names carry the numeric kind: f5 is rkCustomAssembly and f4 is rkGACCOMInterop. The
// result f5, f4 is the order of adding, not the order of the values.
TEST(Library, AssembliesOfKindsKeepDocumentOrder) {
  TLibraries libraries;
  TLibrary& library = AddLibrary(libraries, "L");
  for (auto kind : {rkCustomAssembly, rkAssembly, rkNone, rkGACCOMInterop, rkInstaller})
    library.registrations.push_back(
        std::make_unique<TRegistrationItem>(Registration("f" + std::to_string(kind), kind)));
  std::vector<std::string> files;
  for (const TRegistrationItem* item : library.AssembliesOfKinds(kmSystemGac)) files.push_back(item->fileName);
  EXPECT_EQ(files, (std::vector<std::string>{"f5", "f4"}));
  EXPECT_EQ(library.AssembliesOfKinds(kmFramework).size(), 1u);
  EXPECT_TRUE(library.AssembliesOfKinds(kmWinRT).empty());
}

TEST(Library, PartActionsOfASharedLibrary) {
  // P1 and P2 both contain L: L is installed when either installs it and
  // removed only when neither keeps it.
  struct Case {
    // Read as before and after: the part is there before if either product has it installed, and
    // after if either has it selected. With true, false, false, true it is there both times, hence
    // paNone.
    bool p1Installed, p1Selected, p2Installed, p2Selected;
    TPartAction action;
  } cases[] = {
      {false, true, false, false, paInstall}, {false, false, false, true, paInstall},
      {true, true, true, false, paNone},  // P2 drops it, P1 keeps it
      {true, false, true, false, paRemove},   {true, false, false, false, paRemove},
      {true, false, false, true, paNone},  // moves from P1 to P2
      {false, false, false, false, paNone},   {true, true, true, true, paNone},
  };
  for (const Case& c : cases) {
    TLibraries libraries;
    TTestProduct& p1 = AddProduct(libraries, "P1");
    TTestProduct& p2 = AddProduct(libraries, "P2");
    TLibrary& shared = AddLibrary(libraries, "L");
    p1.AddChild(shared);
    p2.AddChild(shared);
    p1.Set(ppCoreFiles, c.p1Installed, c.p1Selected);
    p2.Set(ppCoreFiles, c.p2Installed, c.p2Selected);
    SCOPED_TRACE(testing::Message() << c.p1Installed << c.p1Selected << c.p2Installed << c.p2Selected);
    EXPECT_EQ(shared.PartAction(ppCoreFiles), c.action);
    // The action doesn't depend on the mode; the mode decides whether it is carried out.
    // Installing happens in omInstall and omChange, removal in omChange and omRemove.
    EXPECT_EQ(shared.WillInstall(omInstall, ppCoreFiles), c.action == paInstall);
    EXPECT_EQ(shared.WillInstall(omChange, ppCoreFiles), c.action == paInstall);
    EXPECT_FALSE(shared.WillInstall(omRemove, ppCoreFiles));
    EXPECT_EQ(shared.WillRemove(omChange, ppCoreFiles), c.action == paRemove);
    EXPECT_EQ(shared.WillRemove(omRemove, ppCoreFiles), c.action == paRemove);
    EXPECT_FALSE(shared.WillRemove(omInstall, ppCoreFiles));
    // Other parts stay untouched.
    EXPECT_EQ(shared.PartAction(ppSources), paNone);
    EXPECT_EQ(shared.PartAction(ppDemos), paNone);
  }
}

// Without a product nothing selects or drops the library, so its sets are empty in the three
// modes, removal included.
TEST(Library, ALibraryOfNoProductHasNoActions) {
  TLibraries libraries;
  TLibrary& orphan = AddLibrary(libraries, "Orphan");
  for (auto mode : {omInstall, omChange, omRemove}) {
    EXPECT_EQ(orphan.InstallSet(mode), 0);
    EXPECT_EQ(orphan.RemoveSet(mode), 0);
  }
}

// Core files, sources and demos follow the library's own product, but csCoreAssemblies follows the
// core files of the root product, here two levels above the library.
TEST(Library, ComponentSetsAndTheRootProductsCoreFiles) {
  TLibraries libraries;
  TTestProduct& root = AddProduct(libraries, "Root");
  TTestProduct& product = AddProduct(libraries, "Grid");
  TLibrary& library = AddLibrary(libraries, "GridLib");
  root.AddChild(product);
  product.AddChild(library);
  EXPECT_EQ(library.RootProduct(), &root);
  EXPECT_EQ(libraries.RootProduct(), &root);

  root.Set(ppCoreFiles, false, true);
  product.Set(ppCoreFiles, false, true);
  product.Set(ppSources, true, false);
  product.Set(ppDemos, false, true);
  // Root goes from absent to selected, which gives csCoreAssemblies; Grid's core files and demos
  // do the same and give the other two. Its sources are installed but deselected, so they are in
  // the remove set below.
  EXPECT_EQ(library.InstallSet(omChange), csCoreAssemblies | csCoreFiles | csDemoData);
  EXPECT_EQ(library.RemoveSet(omChange), csSources);
  EXPECT_EQ(library.InstallSet(omInstall), csCoreAssemblies | csCoreFiles | csDemoData);
  // The deselected sources stay in place, as omInstall removes nothing.
  EXPECT_EQ(library.RemoveSet(omInstall), 0);
  EXPECT_EQ(library.InstallSet(omRemove), 0);

  root.Set(ppCoreFiles, true, true);  // the root product stays: no core assemblies move
  EXPECT_EQ(library.InstallSet(omChange), csCoreFiles | csDemoData);
  // Root now loses its core files, so the core assemblies go. Grid's core files are still set to
  // be installed, so csCoreFiles isn't in the remove set.
  root.Set(ppCoreFiles, true, false);
  EXPECT_EQ(library.RemoveSet(omRemove), csCoreAssemblies | csSources);
}

// Writes down the calls instead of touching files. The set goes in as a number, so a test can
// compare the bits that ApplyFiles passed; the steps with empty bodies leave no record.
class TRecordingSteps : public ILibrarySteps {
 public:
  void InstallComponents(TLibrary& library, TBundlePaths&, TDataFile&, TComponentSet set) override {
    calls.push_back("install " + library.name + " " + std::to_string(set));
  }
  void UninstallComponents(TLibrary& library, TBundlePaths&, TDataFile&, TComponentSet set) override {
    calls.push_back("uninstall " + library.name + " " + std::to_string(set));
  }
  // Joins its inputs so that the caller can see them: x.dll with sdUninstall, whose value is 1,
  // comes back as x.dll1.
  std::string InstallerArguments(TLibrary&, TBundlePaths&, const std::string& file, TStepDirection direction) override {
    return file + std::to_string(direction);
  }
  void UpdateAssemblyCache(TLibrary&, TBundlePaths&, TOperationMode) override {}
  void ExecuteInstallers(TLibrary&, TBundlePaths&, TOperationMode, TStepDirection) override {}
  void UpdateMenuLinks(TLibrary&, TBundlePaths&, TDataFile&, TOperationMode) override {}
  void RegisterComAssemblies(TLibrary&, TBundlePaths&, TOperationMode, TStepDirection) override {}
  std::vector<std::string> calls;
};

TEST(Library, ApplyFilesHandsTheSetsToTheSteps) {
  TLibraries libraries;
  TRecordingSteps steps;
  libraries.steps = &steps;
  TTestProduct& product = AddProduct(libraries, "P");
  TLibrary& library = AddLibrary(libraries, "L");
  product.AddChild(library);
  product.Set(ppCoreFiles, false, true);
  product.Set(ppSources, true, false);
  TProductInfo info;
  TBundleAttributes attributes(info);
  TBundlePaths paths(attributes, kShell);
  TDataFile dataFile;
  // Install set 5 is csCoreAssemblies plus csCoreFiles, since P has no parent and is its own root;
  // remove set 2 is csSources. An empty set makes no call, so omInstall records no uninstall, and
  // in omChange installing comes first.
  struct Case {
    TOperationMode mode;
    std::vector<std::string> calls;
  } cases[] = {
      {omInstall, {"install L 5"}},
      {omChange, {"install L 5", "uninstall L 2"}},
      {omRemove, {"uninstall L 2"}},
  };
  for (const Case& c : cases) {
    steps.calls.clear();
    library.ApplyFiles(paths, dataFile, c.mode);
    EXPECT_EQ(steps.calls, c.calls) << c.mode;
  }
  EXPECT_EQ(library.InstallerArguments(paths, "x.dll", sdUninstall), "x.dll1");
}

// A library is listed when it has addToolBoxIcons and its core files change in the phase asked
// for. Plain shares the product but lacks the flag, so it doesn't appear.
TEST(Library, ToolboxLibrariesByPhase) {
  TLibraries libraries;
  TTestProduct& product = AddProduct(libraries, "P");
  TLibrary& icons = AddLibrary(libraries, "Icons");
  TLibrary& plain = AddLibrary(libraries, "Plain");
  icons.addToolBoxIcons = true;
  product.AddChild(icons);
  product.AddChild(plain);
  product.Set(ppCoreFiles, true, false);
  std::vector<std::string> names;
  libraries.CollectToolboxLibraries(names, tpInstall, omChange);
  EXPECT_TRUE(names.empty());
  libraries.CollectToolboxLibraries(names, tpRemove, omChange);
  EXPECT_EQ(names, std::vector<std::string>{"Icons"});
  names.clear();
  product.Set(ppCoreFiles, false, true);
  libraries.CollectToolboxLibraries(names, tpInstall, omInstall);
  EXPECT_EQ(names, std::vector<std::string>{"Icons"});
}

TEST(Library, CollectionQueriesAndCancellation) {
  TLibraries libraries;
  TTestProduct& product = AddProduct(libraries, "Grid");
  // The same name as the product apart from case. FindByName must tell them apart and return the
  // library, though the product was added first; FindProduct ignores case, so GRID finds the
  // product.
  AddLibrary(libraries, "grid");
  EXPECT_EQ(libraries.FindByName("grid")->IsProduct(), false);
  EXPECT_EQ(libraries.FindProduct("GRID"), &product);
  EXPECT_EQ(libraries.FindProduct("Nope"), nullptr);
  EXPECT_FALSE(libraries.AnyCoreFilesSelected());
  product.Set(ppCoreFiles, true, false);
  EXPECT_EQ(libraries.RemovalWeight(true, omRemove), 2);
  EXPECT_EQ(libraries.RemovalWeight(false, omRemove), 0);
  std::vector<TLibrary*> installing;
  // Grid is installed but deselected here, so it isn't among the products to install; once the
  // flags are swapped it is.
  libraries.CollectProducts(installing, false);
  EXPECT_TRUE(installing.empty());
  product.Set(ppCoreFiles, false, true);
  libraries.CollectProducts(installing, false);
  EXPECT_EQ(installing, std::vector<TLibrary*>{&product});

  // A cancelled operation stops the iteration at the next entry.
  TCancelToken cancel;
  libraries.cancel = &cancel;
  int visited = 0;
  // Cancelling happens inside the first entry's callback: that call still finishes, and the
  // library named grid isn't reached.
  libraries.ForEach([&](TLibrary& entry) {
    ++visited;
    if (entry.name == "Grid") cancel.Cancel();
  });
  EXPECT_EQ(visited, 1);
  EXPECT_TRUE(libraries.Cancelled());
}

class LocationTest : public ::testing::Test {
 protected:
  LocationTest() : attributes_(Info()), paths_(attributes_, kShell) { paths_.SetInstallDir("C:\\App"); }
  static TProductInfo Info() {
    TProductInfo info;
    info.publicName = "Components";
    info.SetVersion("14.2");
    return info;
  }
  TLibraries libraries_;
  TBundleAttributes attributes_;
  TBundlePaths paths_;
};

// The folder comes back with one trailing backslash whether or not it had one. The level with the
// library's name is added in a suite but not in a plain bundle.
TEST_F(LocationTest, LibraryFolderInSuiteAndPlainBundles) {
  TLibrary& library = AddLibrary(libraries_, "Grids");
  EXPECT_EQ(library.LibraryFolder("C:\\App\\System"), "C:\\App\\System\\");
  libraries_.suite = true;
  EXPECT_EQ(library.LibraryFolder("C:\\App\\System\\"), "C:\\App\\System\\Grids\\");
}

TEST_F(LocationTest, AssemblyLocations) {
  TLibrary& library = AddLibrary(libraries_, "Grids");
  libraries_.suite = true;
  AddCopyItem(library, "Bin\\Mapped.dll", "[QXASSEMBLY]\\Extra");
  AddCopyItem(library, "Bin\\Mapped.dll", "[QXWEB]");  // only the first mapping counts
  // The Framework, Silverlight and WinRT kinds go to folders shared by the bundle, while the
  // installer and COM kinds get the library's own folder below System. `design` adds a Design
  // level. A mapping overrides both: Mapped.dll is a design assembly, yet it lands in
  // Framework\Extra.
  struct Case {
    TRegistrationItem item;
    const char* file;
  } cases[] = {
      {Registration("Bin\\Grid.dll", rkAssembly), "C:\\App\\Bin\\Framework\\Grid.dll"},
      {Registration("Bin\\Grid.Design.dll", rkAssembly, true), "C:\\App\\Bin\\Framework\\Design\\Grid.Design.dll"},
      {Registration("Bin\\Setup.dll", rkInstaller), "C:\\App\\System\\Grids\\Setup.dll"},
      {Registration("Bin\\Com.dll", rkGACCOMInterop, true), "C:\\App\\System\\Grids\\Design\\Com.dll"},
      {Registration("Bin\\Sl.dll", rkSLAssembly), "C:\\App\\Bin\\Silverlight\\Sl.dll"},
      {Registration("Bin\\Rt.dll", rkWinRTAssembly), "C:\\App\\Bin\\WinRT\\Rt.dll"},
      {Registration("Bin\\Mapped.dll", rkAssembly, true), "C:\\App\\Bin\\Framework\\Extra\\Mapped.dll"},
  };
  for (const Case& c : cases) {
    std::string defaultFolder = library.DefaultAssemblyFolder(c.item, paths_);
    EXPECT_EQ(library.AssemblyFile(c.item, defaultFolder, paths_), c.file) << c.item.fileName;
  }
  // No trailing backslash here, as the template has none; AssemblyFile puts in the one before the
  // file name.
  EXPECT_EQ(library.MappedLocation("Bin\\Mapped.dll", paths_), "C:\\App\\Bin\\Framework\\Extra");
  EXPECT_EQ(library.MappedLocation("bin\\mapped.dll", paths_), "");  // exact match only
}

TEST_F(LocationTest, SatelliteAssemblies) {
  TLibrary& library = AddLibrary(libraries_, "Grids");
  AddCopyItem(library, "Bin\\ja\\Grid.resources.dll", "[QXSYS]\\Lang");
  // The empty entry between the semicolons counts as a culture with no name, so it yields a file
  // right in the Design folder instead of being skipped.
  TRegistrationItem item = Registration("Bin\\Grid.dll", rkAssembly, true, "de;;ja");
  std::string framework = paths_.Framework();
  EXPECT_EQ(library.SatelliteFiles(item, framework, paths_),
            (std::vector<std::string>{"C:\\App\\Bin\\Framework\\Design\\de\\Grid.resources.dll",
                                      "C:\\App\\Bin\\Framework\\Design\\Grid.resources.dll",
                                      "C:\\App\\Bin\\Framework\\Design\\ja\\Grid.resources.dll"}));
  // The archive path puts the culture between the source folder and the file name: Bin\Grid.dll
  // with de gives Bin\de\Grid.resources.dll. A satellite with a copy item of its own stays in the
  // list with an empty destination, so a caller must check for that.
  std::vector<TSatelliteExtraction> extractions = library.SatelliteExtractions(item, framework, paths_);
  ASSERT_EQ(extractions.size(), 3u);
  EXPECT_EQ(extractions[0].archivePath, "Bin\\de\\Grid.resources.dll");
  EXPECT_EQ(extractions[0].destinationFolder, "C:\\App\\Bin\\Framework\\Design\\de\\");
  EXPECT_EQ(extractions[1].culture, "");
  EXPECT_EQ(extractions[2].archivePath, "Bin\\ja\\Grid.resources.dll");
  EXPECT_EQ(extractions[2].destinationFolder, "");  // the copy item handles it

  EXPECT_TRUE(library.SatelliteFiles(Registration("Bin\\X.dll", rkAssembly), framework, paths_).empty());
  // Without a folder in the file name the archive path starts at the culture, with no backslash in
  // front.
  EXPECT_EQ(
      library.SatelliteExtractions(Registration("X.dll", rkAssembly, false, "ru"), framework, paths_)[0].archivePath,
      "ru\\X.resources.dll");
}

}  // namespace
}  // namespace velmora
