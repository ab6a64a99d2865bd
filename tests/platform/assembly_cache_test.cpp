// The machine's assembly cache (the fusion-style store) and the wrapper the
// registration steps use, with the test assemblies compiled at build time.
#include "platform/assembly_cache.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "machine_test_helpers.h"
#include "platform/clr_hosting.h"
#include "platform/shell.h"
#include "platform/machine/files.h"
#include "platform/machine/paths.h"
#include "platform/machine/registry.h"
#include "support/test_assemblies.h"

namespace velmora {
namespace {

namespace assemblies = testing::assemblies;
using testing::ReadFileBytes;

// Exercises the machine's assembly store, first directly through TAssemblyStore and then through
// the TClrHosting wrapper. Assemblies are copied from the host into the machine, installed, and
// followed by three traces: the file below the store folder, the list from Entries(), and the
// change-notification value in the registry. Expected public key tokens come from mono's reading,
// so the store's parsing is compared with an independent one. The store's own removal takes a
// display name, while the wrapper's takes the path of the source file. Both objects work on one
// machine, so what the wrapper does shows in store_; the wrapper must load the cache before it
// installs.
const std::string kStore = "C:\\Windows\\Microsoft.NET\\assembly\\";
const std::string kNotifications = "\\SOFTWARE\\Microsoft\\Fusion\\GACChangeNotification\\Default";

// The public key token mono's runtime read from an assembly at build time.
std::string MonoToken(const std::string& path) {
  std::istringstream lines(ReadFileBytes(assemblies::kMonoIdentities));
  for (std::string line; std::getline(lines, line);) {
    // The comparison takes in the separator, so a path that is merely the beginning of another
    // path does not match the other's line. A path that is not listed falls through to the empty
    // string.
    if (line.compare(0, path.size() + 1, path + "|") != 0) continue;
    size_t at = line.find("PublicKeyToken=");
    // The label is 15 characters long, so at + 15 is the first digit of the token; its eight bytes
    // are written as 16 hex digits.
    return at == std::string::npos ? "" : line.substr(at + 15, 16);
  }
  return "";
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string comes back.
// "/notes.txt" gives "notes.txt".
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

class AssemblyCacheTest : public testing::MachineTest {
 protected:
  // Copies a host file into the machine below C:\Source\ (or another
  // folder); its Windows path.
  std::string Place(const std::string& hostFile, const std::string& bytes = "",
                    const std::string& folder = "C:\\Source") {
    std::string windows = folder + "\\" + BaseName(hostFile);
    // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and do not
    // compile in a function that returns one.
    EXPECT_TRUE(CreateFolders(machine_, folder));
    // Empty `bytes` means the content of the host file, so an empty file cannot be placed this
    // way. With bytes given, only the name of `hostFile` counts and the host needs no such file.
    EXPECT_TRUE(WriteMachineFile(machine_, windows, bytes.empty() ? ReadFileBytes(hostFile) : bytes));
    return windows;
  }

  std::vector<std::string> NotificationValues() {
    // A key that cannot be opened counts as having no values, so tests may ask before the first
    // install and after refused ones.
    TRegistry registry(machine_, rv64);
    if (!registry.OpenKeyReadOnly(kNotifications)) return {};
    return registry.GetValueNames();
  }

  // Compares the whole value name, case included, so a wrong culture or architecture in it counts
  // as missing.
  bool HasNotification(const std::string& name) {
    for (const std::string& value : NotificationValues())
      if (value == name) return true;
    return false;
  }

  // The .NET 4 registration velmora-machine init writes, without the tools.
  void RegisterFramework() {
    // Unlike the change notifications, this registration is written to the 32-bit view.
    TRegistry registry(machine_, rv32);
    registry.OpenKey("\\SOFTWARE\\Microsoft\\.NETFramework", true);
    registry.WriteString("InstallRoot", "C:\\Windows\\Microsoft.NET\\Framework\\");
    registry.OpenKey("\\SOFTWARE\\Microsoft\\.NETFramework\\Policy\\v4.0", true);
    // The policy key gives the first part of the version and the value's name the build: v4.0 and
    // 30319 make v4.0.30319, the folder created below InstallRoot.
    registry.WriteString("30319", "30319-30319");
    registry.CloseKey();
    ASSERT_TRUE(CreateFolders(machine_, "C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319"));
  }

  // Built on the base fixture's machine_, which is constructed before it and destroyed after it.
  TAssemblyStore store_{machine_};
};

// One assembly with the parts its store path and its notification name are put together from. Root
// and architecture are separate fields because the two places spell the same fact differently:
// GAC_32 goes with x86, GAC_64 with x64 and GAC_MSIL with msil.
struct TInstallCase {
  const char* assembly;
  const char* root;
  const char* name;
  const char* version;
  const char* culture;
  const char* fileName;
  const char* notificationArchitecture;
};

TEST_F(AssemblyCacheTest, InstallPlacesEachAssemblyAtItsFusionPathWithIdenticalBytes) {
  const TInstallCase cases[] = {
      {assemblies::kGrid, "GAC_MSIL", "Velmora.Grid", "14.2.0.7", "", "Velmora.Grid.dll", "msil"},
      {assemblies::kGridGerman, "GAC_MSIL", "Velmora.Grid.resources", "14.2.0.7", "de", "Velmora.Grid.resources.dll",
       "msil"},
      {assemblies::kNative32, "GAC_32", "Velmora.Native32", "2.0.1.0", "", "Velmora.Native32.dll", "x86"},
      {assemblies::kNative64, "GAC_64", "Velmora.Native64", "2.0.1.1", "", "Velmora.Native64.dll", "x64"},
      {assemblies::kLauncher, "GAC_MSIL", "Velmora.Launcher", "1.0.3.0", "", "Velmora.Launcher.exe", "msil"},
  };
  for (const TInstallCase& c : cases) {
    std::string token = MonoToken(c.assembly);
    // Stops the test when mono's list has no token for the assembly; the paths below would be
    // built from an empty one.
    ASSERT_EQ(token.size(), 16u) << c.assembly;
    EXPECT_EQ(store_.InstallAssembly(Place(c.assembly)), kHrOk) << c.assembly;
    std::string file =
        kStore + c.root + "\\" + c.name + "\\v4.0_" + c.version + "_" + c.culture + "_" + token + "\\" + c.fileName;
    EXPECT_EQ(ReadMachineFile(machine_, file), ReadFileBytes(c.assembly)) << file;
    std::string notification =
        std::string(c.name) + "," + c.version + "," + c.culture + "," + token + "," + c.notificationArchitecture;
    EXPECT_TRUE(HasNotification(notification)) << notification;
  }
  // The notifications live in the 64-bit view only.
  TRegistry registry32(machine_, rv32);
  EXPECT_FALSE(registry32.KeyExists(kNotifications));
  size_t installed = 0;
  // Installed() adds 0 or 1 per entry. The total must equal the number of cases, which catches an
  // entry that the checks by path would not notice.
  for (const TStoreEntry& entry : store_.Entries()) installed += entry.Installed();
  EXPECT_EQ(installed, std::size(cases));
}

TEST_F(AssemblyCacheTest, RefusedFilesGiveTheirCodesAndLeaveNothingBehind) {
  struct TRefusal {
    const char* what;
    std::string path;
    uint32_t code;
  };
  // The Place calls run while the array is built, so the files are there before the first install.
  // The last path is deliberately not placed; its code is the HRESULT form of Win32 error 2, file
  // not found.
  const TRefusal refusals[] = {
      {"unsigned", Place(assemblies::kPrivate), FUSION_E_PRIVATE_ASM_DISALLOWED},
      {"metadata signature flipped", Place(assemblies::kFlipped), COR_E_BADIMAGEFORMAT},
      {"cut inside its metadata", Place(assemblies::kTruncated), COR_E_BADIMAGEFORMAT},
      {"module without manifest", Place(assemblies::kModule), COR_E_ASSEMBLYEXPECTED},
      {"text file", Place("/notes.txt", "not an assembly"), COR_E_ASSEMBLYEXPECTED},
      {"missing file", "C:\\Source\\Missing.dll", 0x80070002u},
  };
  for (const TRefusal& r : refusals) EXPECT_EQ(store_.InstallAssembly(r.path), r.code) << r.what;
  EXPECT_TRUE(store_.Entries().empty());
  // A refusal must come before anything is created: not even the root folder may exist.
  EXPECT_FALSE(FolderExists(machine_, kStore + "GAC_MSIL"));
  EXPECT_TRUE(NotificationValues().empty());
}

TEST_F(AssemblyCacheTest, AnAssemblyForANewerRuntimeIsRefusedAndTheWrapperCountsItAsDone) {
  std::string image = ReadFileBytes(assemblies::kGrid);
  size_t at = image.find("v4.0.30319");
  ASSERT_NE(at, std::string::npos);
  // Both version strings have 10 characters, so nothing after them in the image moves and the
  // metadata stays readable. Only the runtime version it asks for changes.
  image.replace(at, 10, "v9.0.30319");
  std::string path = Place("/Velmora.Future.dll", image);
  EXPECT_EQ(store_.InstallAssembly(path), COR_E_NEWER_RUNTIME);

  TClrHosting clr(machine_);
  ASSERT_TRUE(clr.LoadAssemblyCache());
  // The same file the store has just refused: the wrapper turns this one code into success and
  // leaves only a trace, so an older runtime does not fail the caller.
  EXPECT_EQ(clr.InstallAssembly(path), kHrOk);
  // Matched letter for letter, so the expected text has to follow the wrapper's spelling.
  EXPECT_TRUE(test_.TraceHas("Failed to istall " + path + " assembly - not supported runtime"));
  EXPECT_TRUE(store_.Entries().empty());
}

TEST_F(AssemblyCacheTest, InstallingAgainKeepsTheEntryAndANewBuildReplacesItsBytes) {
  std::string path = Place(assemblies::kGrid);
  ASSERT_EQ(store_.InstallAssembly(path), kHrOk);
  ASSERT_EQ(store_.InstallAssembly(path), kHrOk);
  // Text appended behind the image leaves the metadata, and with it the identity, as it was. The
  // install therefore meets the existing entry with different bytes.
  std::string rebuilt = ReadFileBytes(assemblies::kGrid) + "build 6";
  ASSERT_EQ(store_.InstallAssembly(Place(assemblies::kGrid, rebuilt)), kHrOk);
  std::vector<TStoreEntry> entries = store_.Entries();
  ASSERT_EQ(entries.size(), 1u);
  // One entry with the new bytes shows that the file was replaced in place and not added beside
  // the old one.
  EXPECT_EQ(ReadMachineFile(machine_, entries[0].file), rebuilt);
}

TEST_F(AssemblyCacheTest, QueryMatchesThePartsADisplayNameGives) {
  for (const char* assembly : {assemblies::kGrid, assemblies::kGridGerman, assemblies::kNative32})
    ASSERT_EQ(store_.InstallAssembly(Place(assembly)), kHrOk);
  std::string token = MonoToken(assemblies::kGrid);
  const std::string grid = kStore + "GAC_MSIL\\Velmora.Grid\\v4.0_14.2.0.7__" + token + "\\Velmora.Grid.dll";
  const std::string german =
      kStore + "GAC_MSIL\\Velmora.Grid.resources\\v4.0_14.2.0.7_de_" + token + "\\Velmora.Grid.resources.dll";
  const std::string native32 =
      kStore + "GAC_32\\Velmora.Native32\\v4.0_2.0.1.0__" + MonoToken(assemblies::kNative32) + "\\Velmora.Native32.dll";
  struct TQuery {
    std::string displayName;
    uint32_t result;
    std::string path;
  };
  const uint32_t notFound = 0x80070002;
  // A part the display name leaves out matches anything, and the simple name matches in any case.
  // A part that is given must agree: Culture=de does not find the grid, because the German
  // satellite has a simple name of its own. The last four rows are malformed (no name, a part
  // without a value, an unknown part, an unknown architecture) and give FUSION_E_INVALID_NAME
  // instead of "not found".
  const TQuery queries[] = {
      {"Velmora.Grid", kHrOk, grid},
      {"velmora.grid", kHrOk, grid},
      {"Velmora.Grid, processorArchitecture=msil", kHrOk, grid},
      {"Velmora.Grid, processorArchitecture=x86", notFound, ""},
      {"Velmora.Grid, Version=14.2.0.7, Culture=neutral, PublicKeyToken=" + token, kHrOk, grid},
      {"Velmora.Grid, Version=14.2.0.8", notFound, ""},
      {"Velmora.Grid, Culture=de", notFound, ""},
      {"Velmora.Grid.resources, Culture=de, processorArchitecture=msil", kHrOk, german},
      {"Velmora.Grid.resources, Culture=neutral", notFound, ""},
      {"Velmora.Native32, processorArchitecture=msil", notFound, ""},
      {"Velmora.Native32, processorArchitecture=x86", kHrOk, native32},
      {"Velmora.Native32", kHrOk, native32},
      {"", FUSION_E_INVALID_NAME, ""},
      {"Velmora.Grid, Culture", FUSION_E_INVALID_NAME, ""},
      {"Velmora.Grid, Colour=red", FUSION_E_INVALID_NAME, ""},
      {"Velmora.Grid, processorArchitecture=sparc", FUSION_E_INVALID_NAME, ""},
  };
  for (const TQuery& q : queries) {
    // Fresh for each query, so that a path or flag left from the previous row cannot pass for this
    // row's result.
    TAssemblyInfo info;
    EXPECT_EQ(store_.QueryAssemblyInfo(q.displayName, info), q.result) << q.displayName;
    EXPECT_EQ(info.currentPath, q.path) << q.displayName;
    EXPECT_EQ(info.flags, q.result == kHrOk ? kAssemblyInfoInstalled : 0u) << q.displayName;
  }
  TAssemblyInfo info;
  // The length must leave room for the terminating null: exactly the path's characters are too
  // few, one more is enough.
  EXPECT_EQ(store_.QueryAssemblyInfo("Velmora.Grid", info, grid.size()), kHrInsufficientBuffer);
  EXPECT_EQ(store_.QueryAssemblyInfo("Velmora.Grid", info, grid.size() + 1), kHrOk);
}

TEST_F(AssemblyCacheTest, UninstallDispositions) {
  ASSERT_EQ(store_.InstallAssembly(Place(assemblies::kGrid)), kHrOk);
  std::vector<TStoreEntry> entries = store_.Entries();
  ASSERT_EQ(entries.size(), 1u);
  // A copy taken while the assembly is installed; the paths and the notification name are still
  // needed once it is gone.
  const TStoreEntry entry = entries[0];

  {
    // The process keeps the file mapped until the end of this block. The block must close before
    // the uninstall below, which would otherwise meet the same refusal.
    testing::TMappingProcess program(ToHostPath(machine_, entry.file));
    ASSERT_TRUE(program.mapped());
    TUninstallDisposition disposition = udUnknown;
    // kHrFalse alone does not tell why nothing was removed. The same result comes back for an
    // assembly already gone, so callers have to look at the disposition.
    EXPECT_EQ(store_.UninstallAssembly("Velmora.Grid", disposition), kHrFalse);
    EXPECT_EQ(disposition, udStillInUse);
    EXPECT_TRUE(FileExists(machine_, entry.file));
    EXPECT_TRUE(HasNotification(entry.NotificationValueName()));
  }

  TUninstallDisposition disposition = udUnknown;
  EXPECT_EQ(store_.UninstallAssembly("Velmora.Grid, processorArchitecture=msil", disposition), kHrOk);
  EXPECT_EQ(disposition, udUninstalled);
  EXPECT_FALSE(FileExists(machine_, entry.file));
  EXPECT_FALSE(HasNotification(entry.NotificationValueName()));
  // As fusion does, the emptied folder is left to the caller.
  EXPECT_TRUE(FolderExists(machine_, entry.folder));

  // The version folder still exists here, but without its file the assembly counts as uninstalled.
  EXPECT_EQ(store_.UninstallAssembly("Velmora.Grid", disposition), kHrFalse);
  EXPECT_EQ(disposition, udAlreadyUninstalled);
  EXPECT_EQ(store_.UninstallAssembly("Velmora.Grid, Culture", disposition), FUSION_E_INVALID_NAME);
}

// Adds the wrapper on the same machine as store_, so that each of its steps can be checked through
// the store's own view.
class ClrHostingTest : public AssemblyCacheTest {
 protected:
  // The wrapper answers kHrUnexpected to an install until the cache is loaded.
  void SetUp() override { ASSERT_TRUE(clr_.LoadAssemblyCache()); }

  // Installs the assembly from its place in `folder` (as a product's
  // installation folder holds it); its store entry.
  TStoreEntry Installed(const char* assembly, const std::string& folder = "C:\\Source") {
    EXPECT_EQ(clr_.InstallAssembly(Place(assembly, "", folder)), kHrOk);
    // The entry is found by its bytes, so the helper needs to know nothing of the assembly's
    // identity. It relies on the test assemblies differing in content.
    for (const TStoreEntry& entry : store_.Entries())
      if (entry.Installed() && ReadMachineFile(machine_, entry.file) == ReadFileBytes(assembly)) return entry;
    // Marks the test as failed but does not stop it; the caller goes on with an empty entry.
    ADD_FAILURE() << assembly << " is not in the store";
    return {};
  }
  // The path Place would give, without writing anything, so it can also name a file that has since
  // been deleted.
  static std::string Source(const char* assembly, const std::string& folder = "C:\\Source") {
    return folder + "\\" + BaseName(assembly);
  }

  TClrHosting clr_{machine_};
};

TEST_F(ClrHostingTest, RemovalDeletesTheFileTheFoldersAndTheChangeNotification) {
  TStoreEntry grid = Installed(assemblies::kGrid);
  TStoreEntry german = Installed(assemblies::kGridGerman);
  std::string nameFolder = kStore + "GAC_MSIL\\Velmora.Grid";

  // The argument is the product's copy, not the file in the store: the identity to remove is read
  // from it.
  EXPECT_EQ(clr_.UninstallAssembly(Source(assemblies::kGrid)), kHrOk);
  EXPECT_TRUE(test_.TraceHas("Assembly " + grid.file + " deleted"));
  // Unlike the bare store, the wrapper also clears the folders. The name folder goes because no
  // other version is left in it.
  EXPECT_TRUE(test_.TraceHas("Directory " + nameFolder + " deleted"));
  EXPECT_FALSE(FolderExists(machine_, nameFolder));
  EXPECT_FALSE(HasNotification(grid.NotificationValueName()));

  // The satellite's entry is the one of its culture.
  ASSERT_TRUE(HasNotification("Velmora.Grid.resources,14.2.0.7,de," + german.publicKeyToken + ",msil"));
  EXPECT_EQ(clr_.UninstallAssembly(Source(assemblies::kGridGerman)), kHrOk);
  EXPECT_FALSE(FolderExists(machine_, german.folder));
  EXPECT_FALSE(HasNotification(german.NotificationValueName()));
  EXPECT_TRUE(NotificationValues().empty());
  // Cleaning up stops at the name folder; the root folder stays even when it is empty.
  EXPECT_TRUE(FolderExists(machine_, kStore + "GAC_MSIL"));
  EXPECT_FALSE(test_.TraceHas("Failed unistall"));
}

TEST_F(ClrHostingTest, RemovalTakesExactlyTheIdentityItsFileInstalled) {
  // Two products ship one name in two versions: a library, and a program
  // that requires 32 bits.
  struct TVersions {
    const char* first;
    const char* second;
  };
  for (const TVersions& v : {TVersions{assemblies::kShared1, assemblies::kShared2},
                             TVersions{assemblies::kTool1, assemblies::kTool2}}) {
    TStoreEntry older = Installed(v.first, "C:\\Product A");
    TStoreEntry newer = Installed(v.second, "C:\\Product B");
    // Preconditions of the test: with different names, or one shared folder, removing the wrong
    // version could not show.
    ASSERT_NE(older.folder, newer.folder);
    ASSERT_EQ(older.name, newer.name);

    // The newer version goes first while the older is still installed. A removal by simple name
    // alone would match both.
    EXPECT_EQ(clr_.UninstallAssembly(Source(v.second, "C:\\Product B")), kHrOk) << newer.folder;
    EXPECT_FALSE(FolderExists(machine_, newer.folder));
    EXPECT_FALSE(HasNotification(newer.NotificationValueName()));
    EXPECT_EQ(ReadMachineFile(machine_, older.file), ReadFileBytes(v.first)) << older.file;
    EXPECT_TRUE(HasNotification(older.NotificationValueName()));

    EXPECT_EQ(clr_.UninstallAssembly(Source(v.first, "C:\\Product A")), kHrOk);
    // The folder above the version folder is the name folder, shared by both versions; it may go
    // only with the last of them.
    EXPECT_FALSE(FolderExists(machine_, ExtractFileFolder(older.folder)));
  }
  EXPECT_TRUE(store_.Entries().empty());
  EXPECT_TRUE(NotificationValues().empty());
}

TEST_F(ClrHostingTest, AnAssemblyNotInTheCacheIsRemovedWithResultZero) {
  // Gives the store one real entry that a careless match could remove; the count at the end shows
  // it survived.
  Installed(assemblies::kGrid);
  // Never installed: a file of another version, an unsigned assembly, a
  // file that is no assembly, and one whose identity nothing knows.
  const std::string other = Place(assemblies::kShared1);
  const std::string unsigned_ = Place(assemblies::kPrivate);
  const std::string text = Place("/notes.dll", "not an assembly");
  // None of these is an error to the wrapper. Gone.dll was never placed, so there is no file to
  // read an identity from, and the trace says so.
  for (const std::string& file : {other, unsigned_, text, std::string("C:\\Source\\Gone.dll")})
    EXPECT_EQ(clr_.UninstallAssembly(file), kHrOk) << file;
  EXPECT_TRUE(test_.TraceHas("Assembly cache entry of C:\\Source\\Gone.dll kept: its identity is unknown"));
  EXPECT_FALSE(test_.TraceHas("Failed unistall"));
  EXPECT_FALSE(test_.TraceHas(" deleted"));
  EXPECT_EQ(store_.Entries().size(), 1u);
}

TEST_F(ClrHostingTest, AFileRememberedBeforeItWentNamesTheEntryToRemove) {
  TStoreEntry grid = Installed(assemblies::kGrid);
  const std::string source = Source(assemblies::kGrid);
  // Has to come while the file still exists, since its identity is read from it. Without this call
  // the removal below would end like that of Gone.dll, with the entry kept.
  clr_.RememberAssemblyFile(source);
  ASSERT_TRUE(DeleteMachineFile(machine_, source));  // a modify deleted the product's files first

  EXPECT_EQ(clr_.UninstallAssembly(source), kHrOk);
  EXPECT_FALSE(FolderExists(machine_, grid.folder));
  EXPECT_FALSE(HasNotification(grid.NotificationValueName()));
}

TEST_F(ClrHostingTest, ARemovalStoppedAfterTheFileWentIsFinishedByTheNextRemoval) {
  TStoreEntry grid = Installed(assemblies::kGrid);
  TStoreEntry german = Installed(assemblies::kGridGerman);
  // Setup was killed between deleting the file and cleaning up after it.
  ASSERT_TRUE(DeleteMachineFile(machine_, grid.file));
  ASSERT_TRUE(HasNotification(grid.NotificationValueName()));

  // The source file is still in place and supplies the identity, so the wrapper can finish the
  // folders and the notification although the store no longer has the file.
  EXPECT_EQ(clr_.UninstallAssembly(Source(assemblies::kGrid)), kHrOk);
  EXPECT_FALSE(FolderExists(machine_, kStore + "GAC_MSIL\\Velmora.Grid"));
  EXPECT_FALSE(HasNotification(grid.NotificationValueName()));
  // The satellite of another culture stays.
  EXPECT_TRUE(FileExists(machine_, german.file));
  EXPECT_TRUE(HasNotification(german.NotificationValueName()));

  // Stopped later: the version folder went, the name folder and the change
  // notification stayed.
  DeleteFolderTree(machine_, german.folder);
  // Confirms the later stopping point: only the notification and the name folder are left to lead
  // the removal to its remains.
  ASSERT_FALSE(FolderExists(machine_, german.folder));
  ASSERT_TRUE(HasNotification(german.NotificationValueName()));
  EXPECT_EQ(clr_.UninstallAssembly(Source(assemblies::kGridGerman)), kHrOk);
  EXPECT_FALSE(FolderExists(machine_, kStore + "GAC_MSIL\\Velmora.Grid.resources"));
  EXPECT_TRUE(NotificationValues().empty());
}

TEST_F(ClrHostingTest, TheCleanupOfAStoppedRemovalLeavesAnotherVersionsFolderAlone) {
  // Product A's program version 1 and product B's version 2, both x86
  // programs of one name; B's removal was stopped after its file went.
  TStoreEntry older = Installed(assemblies::kTool1, "C:\\Product A");
  TStoreEntry newer = Installed(assemblies::kTool2, "C:\\Product B");
  ASSERT_TRUE(DeleteMachineFile(machine_, newer.file));
  // A's folder lost its file too (a store damaged by hand): it is still not B's.
  ASSERT_TRUE(DeleteMachineFile(machine_, older.file));

  // Both version folders are now without a file, so an empty folder is no proof that it belongs to
  // this removal; the full identity has to decide.
  EXPECT_EQ(clr_.UninstallAssembly(Source(assemblies::kTool2, "C:\\Product B")), kHrOk);
  EXPECT_FALSE(FolderExists(machine_, newer.folder));
  EXPECT_FALSE(HasNotification(newer.NotificationValueName()));
  EXPECT_TRUE(FolderExists(machine_, older.folder));
  EXPECT_TRUE(HasNotification(older.NotificationValueName()));
  // The name folder still holds A's version folder, so no attempt on it may be traced.
  EXPECT_FALSE(test_.TraceHas("Directory " + ExtractFileFolder(older.folder)));
}

TEST_F(ClrHostingTest, AFileARunningProgramMapsStaysWithItsFoldersAndNotification) {
  TStoreEntry grid = Installed(assemblies::kGrid);
  // Lives to the end of the test, so the file stays mapped through all the checks.
  testing::TMappingProcess program(ToHostPath(machine_, grid.file));
  ASSERT_TRUE(program.mapped());
  uint32_t result = clr_.UninstallAssembly(Source(assemblies::kGrid));
  EXPECT_NE(result, kHrOk);
  EXPECT_TRUE(test_.TraceHas("Failed unistall Velmora.Grid assembly - 2"));
  EXPECT_TRUE(FileExists(machine_, grid.file));
  EXPECT_FALSE(test_.TraceHas("Assembly " + grid.file + " deleted"));
  EXPECT_TRUE(HasNotification(grid.NotificationValueName()));
  // With the file still in use the cleanup must not begin at all, since the entry is still valid.
  EXPECT_FALSE(test_.TraceHas("Directory "));
}

TEST_F(ClrHostingTest, EntriesOfEveryRootAreRemovedWhetherOrNotTheLegacyHostRuns) {
  // The order matters: a host once handed out stays started for this clr_, so the round without it
  // has to come first.
  for (bool legacyHost : {false, true}) {
    if (legacyHost) {
      RegisterFramework();
      ASSERT_TRUE(clr_.GetCorRuntimeHost());
    }
    EXPECT_EQ(clr_.LegacyHostStarted(), legacyHost);
    // One assembly for each root folder: GAC_32, GAC_64 and GAC_MSIL.
    for (const char* assembly : {assemblies::kNative32, assemblies::kNative64, assemblies::kGrid}) {
      TStoreEntry entry = Installed(assembly);
      EXPECT_EQ(clr_.UninstallAssembly(Source(assembly)), kHrOk) << assembly;
      EXPECT_FALSE(FolderExists(machine_, entry.folder)) << assembly;
      EXPECT_FALSE(HasNotification(entry.NotificationValueName())) << assembly;
    }
  }
  EXPECT_TRUE(store_.Entries().empty());
}

TEST_F(ClrHostingTest, TheRuntimeComesFromTheMachinesFrameworkRegistration) {
  EXPECT_FALSE(clr_.GetRuntimeInfo());
  // The HRESULT 0x80131700 (CLR_E_SHIM_RUNTIME) printed as a signed 32-bit number.
  EXPECT_TRUE(test_.TraceHas("ICLRMetaHost.GetRuntime calling failed - -2146232576"));
  RegisterFramework();
  std::optional<TRuntimeInfo> runtime = clr_.GetRuntimeInfo();
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->version, "v4.0.30319");
  EXPECT_EQ(runtime->folder, "C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319\\");
}

TEST_F(ClrHostingTest, WithoutALoadedCacheNothingIsTouched) {
  // Undoes the load from SetUp. The file placed below is a valid assembly, so the refusal can only
  // come from the missing cache.
  clr_.ReleaseAssemblyCache();
  EXPECT_EQ(clr_.InstallAssembly(Place(assemblies::kGrid)), kHrUnexpected);
  EXPECT_TRUE(store_.Entries().empty());
}

}  // namespace
}  // namespace velmora
