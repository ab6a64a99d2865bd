/*
 * Checks the path and folder helpers in two groups. The first works on plain strings and version
 * numbers and needs no machine. The second uses a fixture with machine_ and trace_ for temporary
 * files, folder creation and ListFolder, whose exact output order is part of what is tested.
 * ListFolderTest builds one small tree in SetUp, and its tests read that tree through the List
 * helper, which starts from an empty list.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/machine/files.h"
#include "platform/shell.h"
#include "shell_test_helpers.h"

namespace velmora {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::PutFile;

TEST(ShellPathsTest, JoinPathPutsExactlyOneBackslashBetween) {
  EXPECT_EQ(JoinPath("C:\\a", "\\b.txt"), "C:\\a\\b.txt");
  EXPECT_EQ(JoinPath("C:\\a\\", "\\b.txt"), "C:\\a\\b.txt");
  EXPECT_EQ(JoinPath("C:\\a\\", "b.txt"), "C:\\a\\b.txt");
  EXPECT_EQ(JoinPath("C:\\a", "b\\c"), "C:\\a\\b\\c");
  // An empty second part still gets the backslash.
  EXPECT_EQ(JoinPath("C:\\a", ""), "C:\\a\\");
}

TEST(ShellPathsTest, RelativeArchivePathDropsTheBaseAndTheFirstFolder) {
  // Without the base, Bundle\lib\a.dll is left; then the first folder, Bundle, is dropped.
  EXPECT_EQ(RelativeArchivePath("C:\\src\\Bundle\\lib\\a.dll", "C:\\src\\"), "lib\\a.dll");
  EXPECT_EQ(RelativeArchivePath("root\\sub\\file", ""), "sub\\file");
  // With just a file name left there is no folder to drop, so the name stays whole.
  EXPECT_EQ(RelativeArchivePath("C:\\src\\file", "C:\\src\\"), "file");
  EXPECT_EQ(RelativeArchivePath("short", "much longer base"), "");
}

TEST(ShellPathsTest, FileNamePartsAndWildcards) {
  // The last dot of the name counts; earlier dots and those in folder names do not.
  EXPECT_EQ(FileNameWithoutExt("C:\\dir.v2\\name.tar.gz"), "name.tar");
  EXPECT_EQ(FileNameWithoutExt("C:\\dir.v2\\README"), "README");
  EXPECT_EQ(ExtractFileName("C:\\a\\b.txt"), "b.txt");
  EXPECT_EQ(ExtractFileFolder("C:\\a\\b.txt"), "C:\\a\\");
  EXPECT_EQ(ExtractFileExt("C:\\a.d\\b"), "");
  EXPECT_EQ(ChangeFileExt("C:\\m\\Home.lnk", ".url"), "C:\\m\\Home.url");
  EXPECT_TRUE(HasWildcards("C:\\a\\*.dll"));
  EXPECT_TRUE(HasWildcards("file?.txt"));
  EXPECT_FALSE(HasWildcards("C:\\a\\b.dll"));
}

TEST(ShellPathsTest, MasksMatchLikeWindows) {
  // *.* also takes names without a dot.
  EXPECT_TRUE(MatchesMask("Anything", "*.*"));
  EXPECT_TRUE(MatchesMask("Lib.DLL", "*.dll"));
  EXPECT_TRUE(MatchesMask("a1.txt", "a?.TXT"));
  EXPECT_FALSE(MatchesMask("a12.txt", "a?.txt"));
  EXPECT_FALSE(MatchesMask("lib.dll.bak", "*.dll"));
  EXPECT_TRUE(MatchesMask("x.y.z", "*.z"));
  // Characters, not bytes; case ignored beyond ASCII.
  EXPECT_TRUE(MatchesMask("\xC3\xA4rger.txt", "?rger.TXT"));
  // The bytes C3 84 and C3 A4 are the capital and small forms of one letter.
  EXPECT_TRUE(MatchesMask("\xC3\x84RGER.txt", "\xC3\xA4*"));
}

TEST(ShellPathsTest, TheMachineIsWindowsTen) {
  EXPECT_TRUE(IsWindowsVersionAtLeast(6, 0));
  // The major number decides first: 10.0 passes 6.2 although its minor number is lower.
  EXPECT_TRUE(IsWindowsVersionAtLeast(6, 2));
  EXPECT_TRUE(IsWindowsVersionAtLeast(10, 0));
  EXPECT_FALSE(IsWindowsVersionAtLeast(10, 1));
  EXPECT_FALSE(IsWindowsVersionAtLeast(11, 0));
}

// GoogleTest does not allow TEST and TEST_F in one suite, so the tests that need machine_ have a
// suite of their own.
class ShellFoldersTest : public testing::MachineTest {
 protected:
};

TEST_F(ShellFoldersTest, ShellFoldersTempNamesAndAdministrator) {
  EXPECT_EQ(ShellFolder(kfProgramFiles), "C:\\Program Files (x86)");
  EXPECT_EQ(ShellFolder(kfCommonPrograms), "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs");
  EXPECT_EQ(ShellFolder(kfCommonDocuments), "C:\\Users\\Public\\Documents");
  EXPECT_EQ(ShellFolder(kfSystemFolder), "C:\\Windows\\System32");
  EXPECT_EQ(TempFolder(), "C:\\Windows\\Temp\\");
  // TempFileName leaves a file behind under the name it returns, so the name is taken from then
  // on.
  std::string first = TempFileName(machine_), second = TempFileName(machine_);
  EXPECT_TRUE(first.starts_with("C:\\Windows\\Temp\\QX")) << first;
  EXPECT_NE(first, second);
  EXPECT_TRUE(FileExists(machine_, first));
  EXPECT_TRUE(IsAdministrator(machine_));
}

TEST_F(ShellFoldersTest, ForceFolderCreatesParentsAndReportsFailures) {
  EXPECT_TRUE(ForceFolder(machine_, "C:\\One\\Two\\Three\\"));
  EXPECT_TRUE(FolderExists(machine_, "C:\\One\\Two\\Three"));
  // The folder exists in other capitals, which is enough.
  EXPECT_TRUE(EnsureFolder(machine_, "C:\\one\\two"));
  PutFile(machine_, "C:\\AFile", "x");
  size_t errors = trace_.RecordedErrors().size();
  // AFile is a file and cannot hold a folder. The failure adds exactly one error line, without a
  // line for the parent.
  EXPECT_FALSE(ForceFolder(machine_, "C:\\AFile\\Sub"));
  ASSERT_EQ(trace_.RecordedErrors().size(), errors + 1);
  EXPECT_EQ(trace_.RecordedErrors().back(), "Cannot create C:\\AFile\\Sub");
}

// C:\L holds (in name order, ignoring case) A.txt, b.txt, c.dat, sub\ (x.txt,
// y.txt), Zed\ (empty) and zz.txt.
class ListFolderTest : public ShellFoldersTest {
 protected:
  void SetUp() override {
    ShellFoldersTest::SetUp();
    // The files are created out of name order, so the expected order cannot come from the order of
    // creation.
    for (const char* file : {"b.txt", "A.txt", "c.dat", "sub\\y.txt", "sub\\x.txt", "zz.txt"})
      PutFile(machine_, std::string("C:\\L\\") + file, "x");
    // Zed tells two sort orders apart: by byte value its capital Z would put it before sub.
    ForceFolder(machine_, "C:\\L\\Zed");
  }
  std::vector<std::string> List(const std::string& path, int mode, bool recursive, bool fullPaths) {
    std::vector<std::string> list;
    ListFolder(machine_, path, list, mode, recursive, fullPaths);
    return list;
  }
};

// Files run backwards by name and the two folders forwards, with the contents of sub ahead of sub
// itself. Going through the list from the front thus meets a folder's files before the folder.
TEST_F(ListFolderTest, FilesComeInReverseOrderBeforeTheSubfoldersContentsAndFolders) {
  EXPECT_THAT(List("C:\\L", lmFilesAndFolders, true, false),
              ElementsAre("zz.txt", "c.dat", "b.txt", "A.txt", "y.txt", "x.txt", "sub", "Zed"));
  EXPECT_THAT(List("C:\\L\\", lmFilesAndFolders, true, true),
              ElementsAre("C:\\L\\zz.txt", "C:\\L\\c.dat", "C:\\L\\b.txt", "C:\\L\\A.txt", "C:\\L\\sub\\y.txt",
                          "C:\\L\\sub\\x.txt", "C:\\L\\sub", "C:\\L\\Zed"));
}

TEST_F(ListFolderTest, ModesRecursionAndMasks) {
  EXPECT_THAT(List("C:\\L", lmFiles, true, false), ElementsAre("zz.txt", "c.dat", "b.txt", "A.txt", "y.txt", "x.txt"));
  // Without recursion sub is still named, but x.txt and y.txt inside it are not.
  EXPECT_THAT(List("C:\\L", lmFilesAndFolders, false, false),
              ElementsAre("zz.txt", "c.dat", "b.txt", "A.txt", "sub", "Zed"));
  EXPECT_THAT(List("C:\\L", lmFolders, true, false), ElementsAre("sub", "Zed"));
  // The mask is the last part of the path; it drops c.dat and ignores case.
  EXPECT_THAT(List("C:\\L\\*.TXT", lmFiles, false, true), ElementsAre("C:\\L\\zz.txt", "C:\\L\\b.txt", "C:\\L\\A.txt"));
  // Entries already in the list stay in front.
  std::vector<std::string> list{"before"};
  ListFolder(machine_, "C:\\L\\sub", list, lmFiles, false, false);
  EXPECT_THAT(list, ElementsAre("before", "y.txt", "x.txt"));
  EXPECT_TRUE(List("C:\\Missing", lmFilesAndFolders, true, false).empty());
}

TEST_F(ListFolderTest, AFolderLinkOutOfTheDriveIsListedButNotEntered) {
  // This folder lies beside the machine's root and not below it, so the test removes it itself at
  // the end.
  const std::filesystem::path outside = std::filesystem::path(machine_.Root() + "-outside");
  std::filesystem::create_directories(outside);
  std::filesystem::create_symlink(outside, ToHostPath(machine_, "C:\\L\\sub") + "/out");
  EXPECT_THAT(List("C:\\L\\sub", lmFilesAndFolders, true, false), ElementsAre("y.txt", "x.txt", "out"));
  std::filesystem::remove_all(outside);
}

TEST_F(ListFolderTest, IsFolderEmpty) {
  EXPECT_TRUE(IsFolderEmpty(machine_, "C:\\L\\Zed"));
  EXPECT_FALSE(IsFolderEmpty(machine_, "C:\\L\\sub"));
  EXPECT_FALSE(IsFolderEmpty(machine_, "C:\\L"));
}

}  // namespace
}  // namespace velmora
