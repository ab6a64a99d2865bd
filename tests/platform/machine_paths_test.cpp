/*
 * Checks the translation between Windows paths and host paths in both directions. ToHostPath
 * normalizes a path, picks the drive's folder and matches each part to an existing name regardless
 * of case, while ToWindowsPath goes back from a host path to a drive. The tests change the host's
 * folders directly between lookups, because an answer must follow the present state of the disk
 * even where folder contents are remembered. Paths and links that would leave their drive must be
 * refused.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "machine_test_helpers.h"
#include "platform/machine/paths.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

class MachinePathsTest : public testing::MachineTest {
 protected:
  void SetUp() override {
    root = machine_.Root();
    // Gives the lookups a folder chain in mixed case, whose spelling on disk differs from what the
    // tests ask for.
    fs::create_directories(root + "/drive_c/Program Files (x86)/Velmora Suite/Bin");
  }
  std::string root;
};

TEST_F(MachinePathsTest, NormalizesSpellings) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"c:\\Windows\\System32", "C:\\Windows\\System32"},
      {"C:/Windows/System32/", "C:\\Windows\\System32"},
      {"C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
      {"C:\\\\a\\\\\\b", "C:\\a\\b"},
      {"C:", "C:\\"},
      {"d:\\", "D:\\"},
      {"C:\\a\\..", "C:\\"},
  };
  // No machine is passed: this works on the text alone, and the paths need not exist. In
  // C:\a\.\b\..\c the "." is dropped and ".." takes b away, leaving C:\a\c. Apart from the drive
  // letter, case stays as given.
  for (const auto& c : cases) EXPECT_EQ(NormalizeWindowsPath(c.in), c.out) << c.in;
}

TEST_F(MachinePathsTest, MapsDrivesCaseAndSeparators) {
  std::string c = root + "/drive_c";
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"C:\\", c},
      {"C:\\Windows\\System32", c + "/Windows/System32"},
      {"c:/WINDOWS/system32", c + "/Windows/System32"},
      {"C:\\program files (x86)\\VELMORA SUITE\\bin\\New.dll", c + "/Program Files (x86)/Velmora Suite/Bin/New.dll"},
      {"C:\\Windows\\NewFolder\\Sub\\File.TXT", c + "/Windows/NewFolder/Sub/File.TXT"},
      {"C:\\Windows\\.\\Temp\\..\\System32", c + "/Windows/System32"},
      {"Z:\\", "/"},
      {"z:\\etc\\hostname", "/etc/hostname"},
  };
  // Parts that exist take the spelling on disk, and from the first missing part on the caller's
  // spelling is kept: bin becomes Bin, but New.dll stays as typed.
  for (const auto& k : cases) EXPECT_EQ(ToHostPath(machine_, k.in), k.out) << k.in;
}

TEST_F(MachinePathsTest, RefusesInvalidPathsAndEscapes) {
  // A path needs a drive that exists and must not climb above its root. In C:\Windows\..\..\x the
  // first ".." reaches the root and the second would leave it. A colon after the drive is refused
  // as well.
  const char* refused[] = {
      "relative\\file",         "\\rooted\\no\\drive", "\\\\server\\share\\x", "C:\\..\\outside",
      "C:\\Windows\\..\\..\\x", "C:\\a\\b:stream",     "Q:\\no\\such\\drive",  "",
  };
  for (const char* path : refused) {
    // The throwing and the non-throwing form must refuse the same paths, and the latter has to
    // give a reason.
    EXPECT_THROW(ToHostPath(machine_, path), EMachinePathError) << path;
    std::string host, error;
    EXPECT_FALSE(TryToHostPath(machine_, path, host, error)) << path;
    EXPECT_FALSE(error.empty()) << path;
  }
}

TEST_F(MachinePathsTest, FurtherDrivesExistWhenTheirFolderExists) {
  EXPECT_THROW(ToHostPath(machine_, "D:\\data"), EMachinePathError);
  fs::create_directories(root + "/drive_d");
  // The refusal above must not be remembered: the drive is there as soon as its folder is.
  EXPECT_EQ(ToHostPath(machine_, "d:\\data"), root + "/drive_d/data");
  EXPECT_EQ(ToWindowsPath(machine_, root + "/drive_d/data/x.txt"), "D:\\data\\x.txt");
}

TEST_F(MachinePathsTest, SymbolicLinksMustStayOnTheirDrive) {
  std::string c = root + "/drive_c";
  // Two links lead outside, one by an absolute and one by a relative target; the third points
  // outside to something that does not exist, and the last stays inside drive_c.
  ASSERT_EQ(::symlink("/etc", (c + "/ToEtc").c_str()), 0);
  ASSERT_EQ(::symlink("../../..", (c + "/Up").c_str()), 0);
  ASSERT_EQ(::symlink("/nonexistent-outside/x", (c + "/Dangling").c_str()), 0);
  ASSERT_EQ(::symlink("Windows/System32", (c + "/Sys").c_str()), 0);
  EXPECT_THROW(ToHostPath(machine_, "C:\\ToEtc\\passwd"), EMachinePathError);
  // The link itself is refused as the last part of a path, not only what lies beneath it.
  EXPECT_THROW(ToHostPath(machine_, "C:\\toetc"), EMachinePathError);
  EXPECT_THROW(ToHostPath(machine_, "C:\\Up\\etc"), EMachinePathError);
  // A missing target is no excuse: creating a file through this link would put it outside the
  // drive.
  EXPECT_THROW(ToHostPath(machine_, "C:\\Dangling"), EMachinePathError);
  // A link that stays inside keeps its own name in the result; it is not replaced by
  // Windows/System32.
  EXPECT_EQ(ToHostPath(machine_, "C:\\sys\\x.dll"), c + "/Sys/x.dll");
  // Z: is the whole host: nothing leaves it.
  EXPECT_EQ(ToHostPath(machine_, "Z:\\" + c.substr(1) + "\\ToEtc"), c + "/ToEtc");
}

TEST_F(MachinePathsTest, HostPathsMapBackToTheMostSpecificDrive) {
  std::string c = root + "/drive_c";
  EXPECT_EQ(ToWindowsPath(machine_, c), "C:\\");
  EXPECT_EQ(ToWindowsPath(machine_, c + "/"), "C:\\");
  EXPECT_EQ(ToWindowsPath(machine_, c + "/Program Files (x86)/Velmora Suite/setup.exe"),
            "C:\\Program Files (x86)\\Velmora Suite\\setup.exe");
  // ".." is resolved before the drive's folder is cut off, giving Users and not Windows\..\Users.
  EXPECT_EQ(ToWindowsPath(machine_, c + "/Windows/../Users"), "C:\\Users");
  EXPECT_EQ(ToWindowsPath(machine_, "/etc/passwd"), "Z:\\etc\\passwd");
  EXPECT_EQ(ToWindowsPath(machine_, "/"), "Z:\\");
  std::string pipe = ToWindowsPath(machine_, root + "/pipe");
  EXPECT_EQ(pipe.substr(0, 3), "Z:\\");
  // drive_cx begins with the text drive_c but is another folder, so whole path parts must be
  // compared, not just leading characters.
  EXPECT_EQ(ToWindowsPath(machine_, root + "/drive_cx/a").substr(0, 3), "Z:\\");
  // Round trip through the host.
  EXPECT_EQ(ToWindowsPath(machine_, ToHostPath(machine_, "c:\\windows\\system32")), "C:\\Windows\\System32");
}

TEST_F(MachinePathsTest, CaseIsIgnoredBeyondAscii) {
  std::string c = root + "/drive_c";
  fs::create_directories(c + "/Übung/Ärger");
  EXPECT_EQ(ToHostPath(machine_, "C:\\üBUNG\\äRGER\\x"), c + "/Übung/Ärger/x");
  EXPECT_EQ(FoldName("straße Ä é"), "STRAßE Ä É");  // simple one-to-one mapping, as Windows
  EXPECT_TRUE(SameName("Ωmega", "ωMEGA"));
  EXPECT_FALSE(SameName("a", "b"));
  // Bytes that are not valid UTF-8 pass through unchanged while the ASCII letters are still
  // folded. The final 0xC3 would start a two-byte character, so folding must not read past the
  // end.
  EXPECT_EQ(FoldName(std::string("bad\xff\xc3", 5)), std::string("BAD\xff\xc3", 5));
}

TEST_F(MachinePathsTest, CachedFoldersFollowRenames) {
  std::string c = root + "/drive_c";
  fs::create_directories(c + "/Cache/Inner");
  EXPECT_EQ(ToHostPath(machine_, "C:\\cache\\inner\\f.txt"), c + "/Cache/Inner/f.txt");
  fs::rename(c + "/Cache", c + "/CACHE");
  // Only the case of the folder changed, so a remembered name would still match but give a host
  // path that no longer exists.
  EXPECT_EQ(ToHostPath(machine_, "C:\\cache\\inner\\f.txt"), c + "/CACHE/Inner/f.txt");
  fs::remove_all(c + "/CACHE");
  // With nothing left on disk to match, the caller's spelling is used for every part below the
  // drive.
  EXPECT_EQ(ToHostPath(machine_, "C:\\cache\\inner\\f.txt"), c + "/cache/inner/f.txt");
}

TEST_F(MachinePathsTest, CaseLookupsSeeEveryChangeAtOnce) {
  std::string c = root + "/drive_c";
  fs::create_directories(c + "/L");
  testing::WriteFileBytes(c + "/L/Existing.txt", "x");
  EXPECT_EQ(ToHostPath(machine_, "C:\\L\\EXISTING.TXT"), c + "/L/Existing.txt");
  // Changes made right after a lookup, outside the layer, are seen at once.
  for (int i = 0; i < 200; ++i) {
    std::string name = "Name" + std::to_string(i) + ".txt";
    testing::WriteFileBytes(c + "/L/" + name, "x");
    // The lookup asks in another case right after the file is made. A stale listing would miss it
    // and return NAME7.TXT instead of Name7.txt.
    ASSERT_EQ(ToHostPath(machine_, "C:\\L\\NAME" + std::to_string(i) + ".TXT"), c + "/L/" + name);
  }
  fs::rename(c + "/L/Name0.txt", c + "/L/Renamed.txt");
  // The old name must be forgotten: it comes back as typed, not as Name0.txt.
  EXPECT_EQ(ToHostPath(machine_, "C:\\L\\name0.txt"), c + "/L/name0.txt");
  EXPECT_EQ(ToHostPath(machine_, "C:\\L\\RENAMED.txt"), c + "/L/Renamed.txt");
  fs::remove(c + "/L/Existing.txt");
  EXPECT_EQ(ToHostPath(machine_, "C:\\L\\EXISTING.TXT"), c + "/L/EXISTING.TXT");
  // Another process.
  pid_t child = ::fork();
  if (child == 0) {
    // The child leaves by _exit, so it neither runs further tests nor the parent's cleanup.
    testing::WriteFileBytes(c + "/L/FromChild.txt", "x");
    ::_exit(0);
  }
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(ToHostPath(machine_, "C:\\L\\fromCHILD.txt"), c + "/L/FromChild.txt");
  // The folder itself replaced by another one of the same name.
  fs::remove_all(c + "/L");
  fs::create_directories(c + "/L");
  testing::WriteFileBytes(c + "/L/Fresh.txt", "x");
  EXPECT_EQ(ToHostPath(machine_, "C:\\L\\FRESH.TXT"), c + "/L/Fresh.txt");
  // Name5.txt went with the old folder. Getting the typed spelling back shows that nothing of the
  // old listing was carried over to the new one.
  EXPECT_EQ(ToHostPath(machine_, "C:\\L\\NAME5.TXT"), c + "/L/NAME5.TXT");
}

// Whether this process holds an inotify instance.
bool HoldsInotify() {
  // Each entry here is a link whose target names the open object, and an inotify instance has no
  // path but a fixed text. The error argument lets an unreadable entry count as no match instead
  // of throwing.
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(fd.path(), error).string() == "anon_inode:inotify") return true;
  }
  return false;
}

// A folder read for a few lookups needs no watch: its process ends without
// the kernel's wait for an inotify instance. One looked into often is
// watched.
TEST_F(MachinePathsTest, OnlyFoldersLookedIntoOftenAreWatched) {
  std::string c = root + "/drive_c";
  fs::create_directories(c + "/Few");
  fs::create_directories(c + "/Many");
  for (int i = 0; i < 3; ++i) ToHostPath(machine_, "C:\\Few\\NEW" + std::to_string(i) + ".TXT");
  // The check covers the whole process, not one folder, so it has to come before the lookups in
  // Many, which do create an instance.
  EXPECT_FALSE(HoldsInotify());
  // The exact limit is left open: three lookups must stay below it and twenty must reach it.
  for (int i = 0; i < 20; ++i) ToHostPath(machine_, "C:\\Many\\NEW" + std::to_string(i) + ".TXT");
  EXPECT_TRUE(HoldsInotify());
}

TEST_F(MachinePathsTest, ShellFoldersExistInTheBareLayout) {
  for (TKnownFolder folder : {kfProgramFiles, kfCommonPrograms, kfCommonDocuments, kfSystemFolder, kfTemp}) {
    std::string path = KnownFolderPath(folder);
    struct stat st;
    EXPECT_EQ(::stat(ToHostPath(machine_, path).c_str(), &st), 0) << path;
    EXPECT_NE(path.back(), '\\');
  }
  EXPECT_EQ(KnownFolderPath(kfProgramFiles), "C:\\Program Files (x86)");
  // Unlike the known folders above, this one ends with a backslash, so a file name can be appended
  // directly.
  EXPECT_EQ(MachineTempFolder(), "C:\\Windows\\Temp\\");
}

}  // namespace
}  // namespace velmora
