// Hostile names and paths in archives and descriptors: nothing lands outside
// the folders the installation computes, every refusal is reported, and the
// rest of the suite is installed.
#include <set>

#include "e2e_fixture.h"

namespace velmora::testing {
namespace {

// 304 bytes with the extension, above the 255 that common Linux file systems allow for one name.
// The run of n is what the test later looks for in the trace.
const std::string kLongName = std::string(300, 'n') + ".txt";
std::string LongPath() {
  // Tests the length of the whole path, not of one name: 5 bytes a round make 5000 after 1000
  // rounds, and x.txt brings it to 5005, above Linux's PATH_MAX of 4096, while each folder name
  // stays short.
  std::string path;
  while (path.size() < 5000) path += "deep\\";
  return path + "x.txt";
}

struct THostileName {
  std::string archiveName;
  bool refused;  // reported as a name outside the destination
};

// The first entry goes two folders down and six up, so it ends four levels above where it started.
// Entries marked false must not escape either, but no refusal message is demanded for them;
// Case.txt and CASE.txt collide where names ignore case. A \x escape takes every hex digit after
// it, so the letter following one here must not be a to f.
std::vector<THostileName> HostileArchiveNames() {
  return {
      {"Grids\\Tools\\..\\..\\..\\..\\..\\..\\escape-traversal.txt", true},
      {"Grids\\Tools\\sub/../../../../../../escape-slash.txt", true},
      {"..\\escape-above.txt", true},
      {"C:\\escape-absolute.txt", true},
      {"Grids\\Tools\\D:\\escape-drive.txt", true},
      {"Grids\\Tools\\file.txt:stream", true},
      {"\\\\server\\share\\escape-unc.txt", true},
      {"/escape-host-absolute.txt", true},
      {"Grids\\Tools\\\\\\server\\share\\unc-inside.txt", false},
      {"Grids\\Tools\\CON", false},
      {"Grids\\Tools\\NUL.txt", false},
      {"Grids\\Tools\\COM1", false},
      {"Grids\\Tools\\bell\x07tab\tescape\x1b[31m.txt", false},
      {"Grids\\Tools\\" + kLongName, false},
      {"Grids\\Tools\\" + LongPath(), false},
      {"Grids\\Tools\\Case.txt", false},
      {"Grids\\Tools\\CASE.txt", false},
  };
}

// The suite's descriptor with copy items and menu entries that aim outside
// the installation folders.
std::string HostileDescriptor() {
  // Both insertions rely on their opening tag being present in the descriptor, and put the hostile
  // entries ahead of the suite's own. The raw strings hold single backslashes, unlike the table
  // above.
  std::string descriptor = SuiteDescriptor("Components", "14.2.5.0");
  const std::string mapping = "<Mapping>";
  descriptor.insert(descriptor.find(mapping) + mapping.size(), R"(
        <CopyItem Source="Grids\Source" DestTemplate="[QXSRC]\..\..\..\..\escape-copy" IsDirectory="true" />
        <CopyItem Source="Grids\Source" DestTemplate="\\server\share\escape-copy" IsDirectory="true" />)");
  const std::string menu = "<Menu>";
  // One entry climbs out through its folder, one names a drive, and one has an empty folder and
  // climbs through its caption.
  descriptor.insert(descriptor.find(menu) + menu.size(), R"(
        <MenuItem MenuFolder="..\..\..\..\..\Windows" Target="Grids\Tools\GridDesigner.exe" DisplayName="Escape Folder" />
        <MenuItem MenuFolder="C:\Windows" Target="Grids\Tools\GridDesigner.exe" DisplayName="Escape Drive" />
        <MenuItem MenuFolder="" Target="Grids\Tools\GridDesigner.exe" DisplayName="..\..\..\Escape Caption" />)");
  return descriptor;
}

// False for the files whose destinations the test blocks with links. It goes by archive name,
// while the links stand at installed paths: Grids\Source is installed as Sources\Grids.
bool NotBehindPlantedLinks(const TPlacedFile& f) {
  return f.archiveName != "Grids\\Tools\\GridDesigner.exe" && !f.archiveName.starts_with("Grids\\Source\\");
}

class E2eHostileNamesTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    InitMachine();
  }

  // Machine paths (below the drive folder) that exist now.
  std::set<std::string> DrivePaths() {
    std::set<std::string> paths;
    const std::string drive = Host("C:\\");
    // The iterator lists a link to a folder but does not enter it, so the target of a planted link
    // never shows up as part of the drive.
    for (const auto& e : std::filesystem::recursive_directory_iterator(drive))
      paths.insert(e.path().string().substr(drive.size()));
    return paths;
  }
  std::vector<std::pair<std::string, std::string>> SuiteArchiveFiles() {
    std::vector<std::pair<std::string, std::string>> files;
    for (const TPlacedFile& f : SuiteFiles("b5")) files.emplace_back(f.archiveName, f.bytes);
    return files;
  }
};

TEST_F(E2eHostileNamesTest, ArchiveNamesCopyItemsAndMenuEntriesStayInsideTheirFolders) {
  auto files = SuiteArchiveFiles();
  // The hostile files follow the genuine ones and share the content "hostile", which the check of
  // CON relies on.
  for (const THostileName& hostile : HostileArchiveNames()) files.emplace_back(hostile.archiveName, "hostile");
  const std::string package = WritePackage("pkg/" + kSetupName, ItemsWithFiles(HostileDescriptor(), files));

  // Links planted where the installation will write, pointing out of it.
  const std::string outside = dir_ / "outside";
  std::filesystem::create_directories(outside + "/folder");
  WriteFileBytes(outside + "/victim.txt", "victim");
  // The parent folders must exist before links can be created in them, so setup finds both folders
  // already there.
  std::filesystem::create_directories(Host(kInstallDir + "Tools"));
  std::filesystem::create_directories(Host(kInstallDir + "Sources"));
  // Writing through this link would change victim.txt; writing through the next would put files
  // into the outside folder. Both are checked after the run.
  std::filesystem::create_symlink(outside + "/victim.txt", Host(kInstallDir + "Tools\\GridDesigner.exe"));
  std::filesystem::create_symlink(outside + "/folder", Host(kInstallDir + "Sources\\Grids"));

  // Taken after the links are planted, so they do not count as new paths.
  const std::set<std::string> before = DrivePaths();
  EXPECT_EQ(RunSetup(package, {"/Q", "/EULA=Accept", "/DEBUG"}), 1);
  const std::string trace = DebugTrace();

  // Nothing new outside the folders of the installation.
  const std::vector<std::string> allowed = {Host(kInstallDir), Host(kDemosDir), Host(kMenuDir),
                                            Host("C:\\Windows\\Microsoft.NET\\assembly")};
  const std::string drive = Host("C:\\");
  for (const std::string& path : DrivePaths()) {
    if (before.count(path)) continue;
    const std::string host = drive + path;
    // Inside an allowed folder, or one of the folders above it.
    bool inside = std::any_of(allowed.begin(), allowed.end(), [&](const std::string& folder) {
      // The closing slash keeps a sibling with the same beginning out: for the folder /m/A/B/, the
      // path /m/A/B/x passes the first test and its parent /m/A the second, but /m/A/Bx passes
      // neither.
      const std::string withSlash = folder.back() == '/' ? folder : folder + "/";
      return (host + "/").starts_with(withSlash) || withSlash.starts_with(host + "/");
    });
    EXPECT_TRUE(inside) << path;
  }
  EXPECT_EQ(ReadFileBytes(outside + "/victim.txt"), "victim");
  EXPECT_TRUE(std::filesystem::is_empty(outside + "/folder"));

  // Every refusal is reported.
  for (const THostileName& hostile : HostileArchiveNames()) {
    if (!hostile.refused) continue;
    EXPECT_NE(trace.find("Refused archive name outside the destination: " +
                         EscapeControlCharacters(hostile.archiveName)),
              std::string::npos)
        << hostile.archiveName;
  }
  // Twenty letters are enough to match, so the check does not depend on the trace giving all 300.
  EXPECT_NE(trace.find("nnnnnnnnnnnnnnnnnnnn"), std::string::npos) << "the long name is reported";
  // The two copy items fail for different reasons: the first starts at a known folder and climbs
  // out of it, the second never names one. Shortcuts are reported by their caption.
  for (const char* text : {"its destination [QXSRC]\\..\\..\\..\\..\\escape-copy leaves the installation folders",
                           "its destination \\\\server\\share\\escape-copy names no installation folder",
                           "Shortcut Escape Folder skipped", "Shortcut Escape Drive skipped",
                           "Shortcut ..\\..\\..\\Escape Caption skipped"})
    EXPECT_NE(trace.find(text), std::string::npos) << text;

  // The planted links are refused where they stand; the rest is installed.
  EXPECT_NE(trace.find("a symbolic link leads outside its drive"), std::string::npos);
  for (const TPlacedFile& f : SuiteFiles("b5")) {
    if (!NotBehindPlantedLinks(f)) continue;
    EXPECT_EQ(Read(f.installedPath), f.bytes) << f.installedPath;
  }
  // CON is a device name on Windows but an ordinary file name on this host, so it must arrive with
  // its bytes.
  EXPECT_EQ(Read(kInstallDir + "Tools\\CON"), "hostile");
  // The genuine shortcut is still made, although the program it points to was blocked by a planted
  // link.
  EXPECT_TRUE(Exists(kMenuDir + "Grid Designer.lnk"));

  // The uninstall removes the installation and nothing around it; the
  // planted links are not followed: setup did not put them there, so they
  // stay, and are named (the refused names make exit 1).
  EXPECT_EQ(RunSetup(Host(kInstallDir + kSetupName), {"/Q", "-U", "/DEBUG"}), 1);
  EXPECT_NE(
      DebugTrace().find(
          "Kept, not installed by setup: C:\\Program Files (x86)\\Velmora 14.2\\Components\\Tools\\GridDesigner.exe"),
      std::string::npos)
      << DebugTrace();
  // is_symlink looks at the link itself, so this fails if the uninstall removed it or put a file
  // in its place.
  EXPECT_TRUE(std::filesystem::is_symlink(Host(kInstallDir + "Tools") + "/GridDesigner.exe"));
  EXPECT_FALSE(Exists(kInstallDir + "Tools\\CON"));
  EXPECT_FALSE(Exists(kInstallDir + "Bin"));
  EXPECT_FALSE(Exists(kMenuDir));
  // Removing emptied folders must stop before the machine's own: the Programs folder and the
  // system files stay.
  EXPECT_TRUE(Exists("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"));
  EXPECT_TRUE(Exists("C:\\Windows\\System32\\kernel32.dll"));
  // Checked again because the uninstall could have deleted or changed the target through the link.
  EXPECT_EQ(ReadFileBytes(outside + "/victim.txt"), "victim");
}

// Unlike a bad archive name, which is skipped while the rest is installed with exit 1, a bad
// DemosName stops the whole run with exit 6 before the machine changes. The cases cover climbing,
// a drive, a bare "..", a nested folder and a network share.
TEST_F(E2eHostileNamesTest, ADemosNameThatIsNoFolderNameRefusesThePackage) {
  for (const char* demosName : {"..\\..\\..\\Windows", "C:\\Windows", "..", "Grids\\Sub", "\\\\server\\share"}) {
    SCOPED_TRACE(demosName);
    // Built anew for each name, so a descriptor carries one inserted DemosName; it goes right
    // after the public name of Grids and so belongs to that product.
    std::string descriptor = SuiteDescriptor("Components", "14.2.5.0");
    const std::string info = "<PublicName>Velmora Grids</PublicName>";
    descriptor.insert(descriptor.find(info) + info.size(), std::string("<DemosName>") + demosName + "</DemosName>");
    const std::string package = WritePackage("pkg/" + kSetupName, ItemsWithFiles(descriptor, SuiteArchiveFiles()));
    // The snapshot comes after the package is written and right before the run, so a difference
    // can only come from setup.
    const std::string before = MachineSnapshot();
    EXPECT_EQ(RunSetup(package, {"/Q", "/EULA=Accept", "/DEBUG"}), 6);
    EXPECT_NE(DebugTrace().find(std::string("DemosName \"") + demosName + "\""), std::string::npos) << DebugTrace();
    EXPECT_EQ(MachineSnapshot(), before);
  }
}

}  // namespace
}  // namespace velmora::testing
