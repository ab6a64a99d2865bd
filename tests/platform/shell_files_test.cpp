#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/machine/files.h"
#include "platform/process_runner.h"
#include "platform/shell.h"
#include "shell_test_helpers.h"

namespace velmora {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ReadMachineFile;
using testing::WriteMachineFile;

class ShellFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::FreshMachineRoot(); }

  // A copy of the host's sleep program stored in the machine.
  void InstallSleeper(const std::string& windowsPath) {
    std::filesystem::create_directories(std::filesystem::path(ToHostPath(windowsPath)).parent_path());
    std::filesystem::copy_file("/bin/sleep", ToHostPath(windowsPath));
    ::chmod(ToHostPath(windowsPath).c_str(), 0755);
  }
  // C:\App with files, a subfolder and the running program bin\tool.exe.
  void FillApp() {
    for (const char* file : {"a.txt", "b.dll", "sub\\deep\\c.txt", "sub\\d.txt", "bin\\readme.txt"})
      WriteMachineFile(std::string("C:\\App\\") + file, "data");
    InstallSleeper("C:\\App\\bin\\tool.exe");
  }
};

TEST_F(ShellFilesTest, DeletingAFolderWithAFileInUseCollectsItsErrorAndDeletesTheRest) {
  FillApp();
  testing::TRunningProgram program(ToHostPath("C:\\App\\bin\\tool.exe"));
  std::vector<std::string> errors{"earlier line"};
  EXPECT_FALSE(DeleteItemCollect("C:\\App", errors));
  EXPECT_THAT(errors, ElementsAre("earlier line", "Cannot delete C:\\App\\bin\\tool.exe", "Cannot delete C:\\App\\bin",
                                  "Cannot delete C:\\App"));
  EXPECT_TRUE(FileExists("C:\\App\\bin\\tool.exe"));
  for (const char* gone : {"C:\\App\\a.txt", "C:\\App\\b.dll", "C:\\App\\sub", "C:\\App\\bin\\readme.txt"})
    EXPECT_FALSE(PathExists(gone)) << gone;

  // Once the program has ended the folder goes and no error line remains.
  program.Stop();
  errors = {"earlier line"};
  EXPECT_TRUE(DeleteItemCollect("C:\\App", errors));
  EXPECT_THAT(errors, ElementsAre("earlier line"));
  EXPECT_FALSE(PathExists("C:\\App"));
}

TEST_F(ShellFilesTest, DeleteItemRecordsEveryCollectedLineAsAnError) {
  FillApp();
  testing::TRunningProgram program(ToHostPath("C:\\App\\bin\\tool.exe"));
  size_t before = RecordedErrors().size();
  DeleteFolderTree("C:\\App\\");
  std::vector<std::string> recorded = RecordedErrors();
  recorded.erase(recorded.begin(), recorded.begin() + static_cast<std::ptrdiff_t>(before));
  EXPECT_THAT(recorded, ElementsAre("Cannot delete C:\\App\\bin\\tool.exe", "Cannot delete C:\\App\\bin",
                                    "Cannot delete C:\\App"));
}

TEST_F(ShellFilesTest, DeleteItemHandlesFilesMasksMissingPathsAndEmptyFolders) {
  for (const char* file : {"x.log", "y.LOG", "keep.txt", "single.txt"}) WriteMachineFile(std::string("C:\\D\\") + file, "1");
  std::vector<std::string> errors;
  EXPECT_TRUE(DeleteItemCollect("C:\\D\\*.log", errors));
  EXPECT_TRUE(DeleteItemCollect("C:\\D\\single.txt", errors));
  EXPECT_TRUE(DeleteItemCollect("C:\\D\\not-there.txt", errors));
  EXPECT_FALSE(DeleteItemCollect("", errors));
  EXPECT_THAT(errors, IsEmpty());
  std::vector<std::string> left;
  ListFolder("C:\\D", left, lmFilesAndFolders, true, false);
  EXPECT_THAT(left, ElementsAre("keep.txt"));

  DeleteFolderIfEmpty("C:\\D");
  EXPECT_TRUE(FolderExists("C:\\D"));
  DeleteItem("C:\\D\\keep.txt");
  DeleteFolderIfEmpty("C:\\D");
  EXPECT_FALSE(PathExists("C:\\D"));
}

TEST_F(ShellFilesTest, LinksToFoldersAreRemovedWithoutEmptyingTheirTargets) {
  WriteMachineFile("C:\\Data\\keep.txt", "precious");
  WriteMachineFile("C:\\App\\a.txt", "x");
  std::filesystem::create_directory_symlink(ToHostPath("C:\\Data"), ToHostPath("C:\\App") + "/linked");
  std::filesystem::create_directory_symlink(ToHostPath("C:\\Data"), ToHostPath("C:\\App") + "/other");
  std::vector<std::string> errors;
  EXPECT_TRUE(DeleteItemCollect("C:\\App\\linked", errors));
  EXPECT_TRUE(ShellFileOperation(soDelete, "C:\\App"));
  EXPECT_THAT(errors, IsEmpty());
  EXPECT_FALSE(PathExists("C:\\App"));
  EXPECT_EQ(ReadMachineFile("C:\\Data\\keep.txt"), "precious");
  WriteMachineFile("C:\\Tree\\b.txt", "x");
  std::filesystem::create_directory_symlink(ToHostPath("C:\\Data"), ToHostPath("C:\\Tree") + "/inner");
  DeleteFolderTree("C:\\Tree");
  EXPECT_FALSE(PathExists("C:\\Tree"));
  EXPECT_EQ(ReadMachineFile("C:\\Data\\keep.txt"), "precious");
}

TEST_F(ShellFilesTest, ProtectedFoldersStayWithoutAnErrorWhileTheirContentsGo) {
  WriteMachineFile("C:\\Program Files (x86)\\Velmora\\a.dll", "x");
  std::vector<std::string> errors;
  EXPECT_TRUE(DeleteItemCollect("C:\\Program Files (x86)", errors));
  EXPECT_THAT(errors, IsEmpty());
  EXPECT_TRUE(FolderExists("C:\\Program Files (x86)"));
  EXPECT_FALSE(PathExists("C:\\Program Files (x86)\\Velmora"));
}

struct TRangeCase {
  uint64_t count, offset;
};

class CopyFileRangeTest : public ShellFilesTest, public ::testing::WithParamInterface<TRangeCase> {};

void PrintTo(const TRangeCase& c, std::ostream* out) { *out << c.count << "@" << c.offset; }

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

TEST_P(CopyFileRangeTest, CopiesExactlyTheRange) {
  const std::string source = Pattern(2 * kCopyBlockSize + 300);
  WriteMachineFile("C:\\setup.exe", source);
  WriteMachineFile("C:\\out\\part.bin", std::string(3 * kCopyBlockSize, 'z'));  // replaced, not overwritten in place
  auto [count, offset] = GetParam();
  ASSERT_TRUE(CopyFileRange("C:\\setup.exe", "C:\\out\\part.bin", count, offset));
  std::string copied = ReadMachineFile("C:\\out\\part.bin");
  EXPECT_EQ(copied.size(), count);
  EXPECT_TRUE(copied == source.substr(offset, count));
}

INSTANTIATE_TEST_SUITE_P(Sizes, CopyFileRangeTest,
                         ::testing::Values(TRangeCase{0, 0}, TRangeCase{1, 0}, TRangeCase{kCopyBlockSize, 0},
                                           TRangeCase{2 * kCopyBlockSize, 300},
                                           TRangeCase{kCopyBlockSize + 1, 299}, TRangeCase{300, 2 * kCopyBlockSize}));

TEST_F(ShellFilesTest, CopyFileRangeBeyondTheSourceFailsAndLeavesNoPart) {
  WriteMachineFile("C:\\setup.exe", Pattern(1000));
  size_t before = RecordedErrors().size();
  EXPECT_FALSE(CopyFileRange("C:\\setup.exe", "C:\\part.bin", 600, 500));
  EXPECT_FALSE(PathExists("C:\\part.bin"));
  ASSERT_EQ(RecordedErrors().size(), before + 1);
  EXPECT_EQ(RecordedErrors().back(), "Cannot copy files from C:\\setup.exe to C:\\part.bin error code 38");
}

TEST_F(ShellFilesTest, CopyAndMoveReplaceTargetsAndLogFailures) {
  WriteMachineFile("C:\\a.txt", "new");
  WriteMachineFile("C:\\b.txt", "old");
  EXPECT_TRUE(CopyFileLogged("C:\\a.txt", "C:\\b.txt"));
  EXPECT_EQ(ReadMachineFile("C:\\b.txt"), "new");
  WriteMachineFile("C:\\c.txt", "moved");
  EXPECT_TRUE(MoveFileLogged("C:\\c.txt", "C:\\b.txt"));
  EXPECT_EQ(ReadMachineFile("C:\\b.txt"), "moved");
  EXPECT_FALSE(PathExists("C:\\c.txt"));

  size_t before = RecordedErrors().size();
  EXPECT_FALSE(CopyFileLogged("C:\\none.txt", "C:\\x.txt"));
  EXPECT_FALSE(MoveFileLogged("C:\\none.txt", "C:\\x.txt"));
  std::vector<std::string> recorded = RecordedErrors();
  ASSERT_EQ(recorded.size(), before + 2);
  EXPECT_EQ(recorded[before], "Cannot copy files from C:\\none.txt to C:\\x.txt error code 2");
  EXPECT_EQ(recorded[before + 1], "Cannot move files from C:\\none.txt to C:\\x.txt error code 2");
}

TEST_F(ShellFilesTest, AProgramInUseCannotBeReplacedButCanBeMovedAside) {
  InstallSleeper("C:\\App\\setup.exe");
  WriteMachineFile("C:\\new.exe", "newer");
  testing::TRunningProgram program(ToHostPath("C:\\App\\setup.exe"));
  EXPECT_FALSE(CopyFileLogged("C:\\new.exe", "C:\\App\\setup.exe"));
  EXPECT_TRUE(MoveFileLogged("C:\\App\\setup.exe", "C:\\App\\setup.exe.old"));
  EXPECT_TRUE(MarkForDeletionAtRestart("C:\\App\\setup.exe.old"));
  EXPECT_THAT(PendingFileRenameOperations(), Contains(::testing::Pair("\\??\\C:\\App\\setup.exe.old", "")));
}

TEST_F(ShellFilesTest, ShellFileOperationCopiesMovesAndDeletesTrees) {
  for (const char* file : {"t\\a.txt", "t\\s\\b.txt", "m1.dat", "m2.dat"}) WriteMachineFile(std::string("C:\\S\\") + file, file);
  EXPECT_TRUE(ShellFileOperation(soCopy, "C:\\S\\t", "C:\\T"));
  EXPECT_EQ(ReadMachineFile("C:\\T\\s\\b.txt"), "t\\s\\b.txt");
  EXPECT_TRUE(ShellFileOperation(soCopy, "C:\\S\\*.dat", "C:\\Dat"));
  EXPECT_EQ(ReadMachineFile("C:\\Dat\\m2.dat"), "m2.dat");
  EXPECT_TRUE(ShellFileOperation(soMove, "C:\\S\\t", "C:\\T"));  // into the existing folder
  EXPECT_TRUE(FileExists("C:\\T\\t\\a.txt"));
  EXPECT_FALSE(PathExists("C:\\S\\t"));
  EXPECT_TRUE(ShellFileOperation(soRename, "C:\\Dat", "C:\\Data"));
  EXPECT_TRUE(FolderExists("C:\\Data"));
  EXPECT_TRUE(ShellFileOperation(soDelete, "C:\\T"));
  EXPECT_FALSE(PathExists("C:\\T"));

  size_t from = TraceLines().size();
  EXPECT_FALSE(ShellFileOperation(soDelete, "C:\\nothing"));
  EXPECT_THAT(testing::TraceTextsSince(from), Contains("V:SHFileOperation failed - 2"));
}

TEST_F(ShellFilesTest, RunningInstancesAndProcessesUsingAFolder) {
  InstallSleeper("C:\\App\\bin\\tool.exe");
  EXPECT_EQ(CountRunningInstances("C:\\App\\bin\\tool.exe"), 0);
  testing::TRunningProgram first(ToHostPath("C:\\App\\bin\\tool.exe"));
  testing::TRunningProgram second(ToHostPath("C:\\App\\bin\\tool.exe"));
  EXPECT_EQ(CountRunningInstances("C:\\APP\\bin\\TOOL.exe"), 2);
  std::vector<std::string> list{"C:\\App\\bin\\TOOL.EXE"};
  ProcessesUsingFolder("C:\\App", list);
  EXPECT_THAT(list, ElementsAre("C:\\App\\bin\\TOOL.EXE"));
  list.clear();
  ProcessesUsingFolder("C:\\App\\", list);
  EXPECT_THAT(list, ElementsAre("C:\\App\\bin\\tool.exe"));
  list.clear();
  ProcessesUsingFolder("C:\\Other", list);
  EXPECT_THAT(list, IsEmpty());
}

TEST_F(ShellFilesTest, ShellOpenUsesXdgOpenForDocumentsAndAddressesAndStartsPrograms) {
  testing::TempDir bin;
  std::string record = bin / "opened.txt";
  testing::WriteFileBytes(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record + "'\n");
  ::chmod((bin / "xdg-open").c_str(), 0755);
  std::string path = std::string(::getenv("PATH") ? ::getenv("PATH") : "");
  ::setenv("PATH", (bin.path() + ":" + path).c_str(), 1);
  WriteMachineFile("C:\\Docs\\Read Me.txt", "text");
  testing::WriteScript("C:\\App\\demo.exe", "echo started > \"$0.ran\"\n");

  ShellOpen("https://example.com/a?b=c&d");
  ShellOpen("C:\\Docs\\Read Me.txt");
  ShellOpen("C:\\App\\demo.exe");
  ShellOpen("--help");
  std::string expected = "https://example.com/a?b=c&d\n" + ToHostPath("C:\\Docs\\Read Me.txt") + "\n";
  for (int i = 0; i < 400 && (testing::ReadFileBytes(record) != expected ||
                              !std::filesystem::exists(ToHostPath("C:\\App\\demo.exe") + ".ran"));
       ++i)
    ::usleep(5000);
  std::string opened = testing::ReadFileBytes(record);
  // Two starts in the background may finish in either order.
  EXPECT_EQ(opened.size(), expected.size());
  EXPECT_NE(opened.find("https://example.com/a?b=c&d\n"), std::string::npos);
  EXPECT_NE(opened.find(ToHostPath("C:\\Docs\\Read Me.txt") + "\n"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(ToHostPath("C:\\App\\demo.exe") + ".ran"));
}

}  // namespace
}  // namespace velmora
