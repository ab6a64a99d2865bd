#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>

#include "platform/machine/files.h"
#include "platform/machine/host.h"
#include "platform/process_runner.h"
#include "platform/shell.h"
#include "shell_test_helpers.h"

namespace velmora {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using testing::GetFile;
using ::testing::IsEmpty;
using testing::PutFile;

class ShellFilesTest : public testing::MachineTest {
 protected:
  // A copy of the host's sleep program stored in the machine.
  void InstallSleeper(const std::string& windowsPath) {
    // copy_file creates no parent folders, so they must exist first, and it throws when the target
    // is already there.
    std::filesystem::create_directories(std::filesystem::path(ToHostPath(machine_, windowsPath)).parent_path());
    std::filesystem::copy_file("/bin/sleep", ToHostPath(machine_, windowsPath));
    ::chmod(ToHostPath(machine_, windowsPath).c_str(), 0755);
  }
  // C:\App with files, a subfolder and the running program bin\tool.exe.
  void FillApp() {
    for (const char* file : {"a.txt", "b.dll", "sub\\deep\\c.txt", "sub\\d.txt", "bin\\readme.txt"})
      PutFile(machine_, std::string("C:\\App\\") + file, "data");
    InstallSleeper("C:\\App\\bin\\tool.exe");
  }
};

// One busy file blocks its chain of parents: tool.exe stays, so bin is not empty, so App is not
// empty. The three lines therefore come innermost first, while everything outside that chain is
// still deleted.
TEST_F(ShellFilesTest, DeletingAFolderWithAFileInUseCollectsItsErrorAndDeletesTheRest) {
  FillApp();
  testing::TRunningProgram program(ToHostPath(machine_, "C:\\App\\bin\\tool.exe"));
  std::vector<std::string> errors{"earlier line"};
  EXPECT_FALSE(DeleteItemCollect(machine_, "C:\\App", errors));
  EXPECT_THAT(errors, ElementsAre("earlier line", "Cannot delete C:\\App\\bin\\tool.exe", "Cannot delete C:\\App\\bin",
                                  "Cannot delete C:\\App"));
  EXPECT_TRUE(FileExists(machine_, "C:\\App\\bin\\tool.exe"));
  for (const char* gone : {"C:\\App\\a.txt", "C:\\App\\b.dll", "C:\\App\\sub", "C:\\App\\bin\\readme.txt"})
    EXPECT_FALSE(PathExists(machine_, gone)) << gone;

  // Once the program has ended the folder goes and no error line remains.
  program.Stop();
  // The list is reset because errors are appended to it and the failed attempt's lines would still
  // be there.
  errors = {"earlier line"};
  EXPECT_TRUE(DeleteItemCollect(machine_, "C:\\App", errors));
  EXPECT_THAT(errors, ElementsAre("earlier line"));
  EXPECT_FALSE(PathExists(machine_, "C:\\App"));
}

TEST_F(ShellFilesTest, DeleteItemRecordsEveryCollectedLineAsAnError) {
  FillApp();
  testing::TRunningProgram program(ToHostPath(machine_, "C:\\App\\bin\\tool.exe"));
  size_t before = trace_.RecordedErrors().size();
  // The path ends in a backslash here, yet the last expected line names C:\App without one.
  DeleteFolderTree(machine_, "C:\\App\\");
  std::vector<std::string> recorded = trace_.RecordedErrors();
  recorded.erase(recorded.begin(), recorded.begin() + static_cast<std::ptrdiff_t>(before));
  EXPECT_THAT(recorded, ElementsAre("Cannot delete C:\\App\\bin\\tool.exe", "Cannot delete C:\\App\\bin",
                                    "Cannot delete C:\\App"));
}

TEST_F(ShellFilesTest, DeleteItemHandlesFilesMasksMissingPathsAndEmptyFolders) {
  for (const char* file : {"x.log", "y.LOG", "keep.txt", "single.txt"})
    PutFile(machine_, std::string("C:\\D\\") + file, "1");
  std::vector<std::string> errors;
  // The mask ignores case, so it takes x.log and y.LOG and leaves the two .txt files.
  EXPECT_TRUE(DeleteItemCollect(machine_, "C:\\D\\*.log", errors));
  EXPECT_TRUE(DeleteItemCollect(machine_, "C:\\D\\single.txt", errors));
  // A path that does not exist counts as deleted. The empty path below returns false, but it adds
  // no line either.
  EXPECT_TRUE(DeleteItemCollect(machine_, "C:\\D\\not-there.txt", errors));
  EXPECT_FALSE(DeleteItemCollect(machine_, "", errors));
  EXPECT_THAT(errors, IsEmpty());
  std::vector<std::string> left;
  ListFolder(machine_, "C:\\D", left, lmFilesAndFolders, true, false);
  EXPECT_THAT(left, ElementsAre("keep.txt"));

  DeleteFolderIfEmpty(machine_, "C:\\D");
  EXPECT_TRUE(FolderExists(machine_, "C:\\D"));
  DeleteItem(machine_, "C:\\D\\keep.txt");
  DeleteFolderIfEmpty(machine_, "C:\\D");
  EXPECT_FALSE(PathExists(machine_, "C:\\D"));
}

// A link to a folder has to be removed as an entry and not walked into, or keep.txt in C:\Data
// would be lost. Three routes are tried: the link itself, a folder holding a link through
// ShellFileOperation, and another through DeleteFolderTree.
TEST_F(ShellFilesTest, LinksToFoldersAreRemovedWithoutEmptyingTheirTargets) {
  PutFile(machine_, "C:\\Data\\keep.txt", "precious");
  PutFile(machine_, "C:\\App\\a.txt", "x");
  std::filesystem::create_directory_symlink(ToHostPath(machine_, "C:\\Data"),
                                            ToHostPath(machine_, "C:\\App") + "/linked");
  std::filesystem::create_directory_symlink(ToHostPath(machine_, "C:\\Data"),
                                            ToHostPath(machine_, "C:\\App") + "/other");
  std::vector<std::string> errors;
  EXPECT_TRUE(DeleteItemCollect(machine_, "C:\\App\\linked", errors));
  EXPECT_TRUE(ShellFileOperation(machine_, soDelete, "C:\\App"));
  EXPECT_THAT(errors, IsEmpty());
  EXPECT_FALSE(PathExists(machine_, "C:\\App"));
  EXPECT_EQ(GetFile(machine_, "C:\\Data\\keep.txt"), "precious");
  PutFile(machine_, "C:\\Tree\\b.txt", "x");
  std::filesystem::create_directory_symlink(ToHostPath(machine_, "C:\\Data"),
                                            ToHostPath(machine_, "C:\\Tree") + "/inner");
  DeleteFolderTree(machine_, "C:\\Tree");
  EXPECT_FALSE(PathExists(machine_, "C:\\Tree"));
  EXPECT_EQ(GetFile(machine_, "C:\\Data\\keep.txt"), "precious");
}

TEST_F(ShellFilesTest, ProtectedFoldersStayWithoutAnErrorWhileTheirContentsGo) {
  PutFile(machine_, "C:\\Program Files (x86)\\Velmora\\a.dll", "x");
  std::vector<std::string> errors;
  // True does not mean that the folder is gone: a protected folder left standing is not counted as
  // a failure.
  EXPECT_TRUE(DeleteItemCollect(machine_, "C:\\Program Files (x86)", errors));
  EXPECT_THAT(errors, IsEmpty());
  EXPECT_TRUE(FolderExists(machine_, "C:\\Program Files (x86)"));
  EXPECT_FALSE(PathExists(machine_, "C:\\Program Files (x86)\\Velmora"));
}

struct TRangeCase {
  uint64_t count, offset;
};

class CopyFileRangeTest : public ShellFilesTest, public ::testing::WithParamInterface<TRangeCase> {};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// TRangeCase. In failure messages {1, 0} then reads as 1@0.
void PrintTo(const TRangeCase& c, std::ostream* out) { *out << c.count << "@" << c.offset; }

// i * 7 alone repeats every 256 bytes, so a block read from the wrong place could go unnoticed.
// The i / 251 part shifts the sequence: byte 0 is 0, while byte 256 is 1792 + 1, which is 1 after
// masking.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

TEST_P(CopyFileRangeTest, CopiesExactlyTheRange) {
  const std::string source = Pattern(2 * kCopyBlockSize + 300);
  PutFile(machine_, "C:\\setup.exe", source);
  // The old target is longer than the largest tested count, so leftover bytes would fail the size
  // check.
  PutFile(machine_, "C:\\out\\part.bin", std::string(3 * kCopyBlockSize, 'z'));  // replaced, not overwritten in place
  auto [count, offset] = GetParam();
  ASSERT_TRUE(CopyFileRange(machine_, "C:\\setup.exe", "C:\\out\\part.bin", count, offset));
  std::string copied = GetFile(machine_, "C:\\out\\part.bin");
  EXPECT_EQ(copied.size(), count);
  EXPECT_TRUE(copied == source.substr(offset, count));
}

// The cases sit on block edges: nothing, one byte, a whole block, two blocks ending at the last
// source byte, one byte more than a block from inside the first, and the 300-byte tail.
INSTANTIATE_TEST_SUITE_P(Sizes, CopyFileRangeTest,
                         ::testing::Values(TRangeCase{0, 0}, TRangeCase{1, 0}, TRangeCase{kCopyBlockSize, 0},
                                           TRangeCase{2 * kCopyBlockSize, 300}, TRangeCase{kCopyBlockSize + 1, 299},
                                           TRangeCase{300, 2 * kCopyBlockSize}));

TEST_F(ShellFilesTest, CopyFileRangeBeyondTheSourceFailsAndLeavesNoPart) {
  PutFile(machine_, "C:\\setup.exe", Pattern(1000));
  size_t before = trace_.RecordedErrors().size();
  // 500 + 600 = 1100 exceeds the 1000 source bytes. Although 500 bytes could be read from that
  // offset, no shortened target may remain.
  EXPECT_FALSE(CopyFileRange(machine_, "C:\\setup.exe", "C:\\part.bin", 600, 500));
  EXPECT_FALSE(PathExists(machine_, "C:\\part.bin"));
  ASSERT_EQ(trace_.RecordedErrors().size(), before + 1);
  EXPECT_EQ(trace_.RecordedErrors().back(), "Cannot copy files from C:\\setup.exe to C:\\part.bin error code 38");
}

TEST_F(ShellFilesTest, CopyAndMoveReplaceTargetsAndLogFailures) {
  PutFile(machine_, "C:\\a.txt", "new");
  PutFile(machine_, "C:\\b.txt", "old");
  EXPECT_TRUE(CopyFileLogged(machine_, "C:\\a.txt", "C:\\b.txt"));
  EXPECT_EQ(GetFile(machine_, "C:\\b.txt"), "new");
  PutFile(machine_, "C:\\c.txt", "moved");
  EXPECT_TRUE(MoveFileLogged(machine_, "C:\\c.txt", "C:\\b.txt"));
  EXPECT_EQ(GetFile(machine_, "C:\\b.txt"), "moved");
  EXPECT_FALSE(PathExists(machine_, "C:\\c.txt"));

  size_t before = trace_.RecordedErrors().size();
  EXPECT_FALSE(CopyFileLogged(machine_, "C:\\none.txt", "C:\\x.txt"));
  EXPECT_FALSE(MoveFileLogged(machine_, "C:\\none.txt", "C:\\x.txt"));
  std::vector<std::string> recorded = trace_.RecordedErrors();
  ASSERT_EQ(recorded.size(), before + 2);
  // The code, and in words what went wrong.
  const std::string missing = ToHostPath(machine_, "C:\\none.txt");
  EXPECT_EQ(recorded[before], "Cannot copy files from C:\\none.txt to C:\\x.txt error code 2 (cannot copy " + missing +
                                  ": No such file or directory)");
  EXPECT_EQ(recorded[before + 1], "Cannot move files from C:\\none.txt to C:\\x.txt error code 2 (cannot move " +
                                      missing + ": No such file or directory)");
}

// A file-size limit (ulimit -f) makes a copy beyond it a failed write, said
// in words, instead of a signal that ends the process.
TEST_F(ShellFilesTest, ACopyBeyondTheFileSizeLimitFailsWithItsMessage) {
  PutFile(machine_, "C:\\big.bin", Pattern(3 * 4096));
  IgnoreFileSizeSignal();
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit small = before;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool copied = CopyFileLogged(machine_, "C:\\big.bin", "C:\\copy.bin");
  const bool ranged = CopyFileRange(machine_, "C:\\big.bin", "C:\\part.bin", 3 * 4096, 0);
  ::setrlimit(RLIMIT_FSIZE, &before);
  EXPECT_FALSE(copied);
  EXPECT_FALSE(ranged);
  const std::vector<std::string> recorded = trace_.RecordedErrors();
  ASSERT_GE(recorded.size(), 2u);
  for (const std::string& error : {recorded[recorded.size() - 2], recorded.back()}) {
    EXPECT_NE(error.find("error code 223 ("), std::string::npos) << error;
    EXPECT_NE(error.find("File too large)"), std::string::npos) << error;
  }
}

// The file of a running program refuses new content but accepts a new name, so it can be moved out
// of the way at once and its old copy recorded for deletion at restart.
TEST_F(ShellFilesTest, AProgramInUseCannotBeReplacedButCanBeMovedAside) {
  InstallSleeper("C:\\App\\setup.exe");
  PutFile(machine_, "C:\\new.exe", "newer");
  testing::TRunningProgram program(ToHostPath(machine_, "C:\\App\\setup.exe"));
  EXPECT_FALSE(CopyFileLogged(machine_, "C:\\new.exe", "C:\\App\\setup.exe"));
  EXPECT_TRUE(MoveFileLogged(machine_, "C:\\App\\setup.exe", "C:\\App\\setup.exe.old"));
  EXPECT_TRUE(MarkForDeletionAtRestart(machine_, "C:\\App\\setup.exe.old"));
  EXPECT_THAT(PendingFileRenameOperations(machine_), Contains(::testing::Pair("\\??\\C:\\App\\setup.exe.old", "")));
}

TEST_F(ShellFilesTest, ShellFileOperationCopiesMovesAndDeletesTrees) {
  // The files hold their own relative paths as text, so the content shows which source a copy came
  // from.
  for (const char* file : {"t\\a.txt", "t\\s\\b.txt", "m1.dat", "m2.dat"})
    PutFile(machine_, std::string("C:\\S\\") + file, file);
  // C:\T does not exist yet, so the contents of t land directly in it. The later move finds C:\T
  // in place and puts t inside it, so the order of these calls decides the expected paths.
  EXPECT_TRUE(ShellFileOperation(machine_, soCopy, "C:\\S\\t", "C:\\T"));
  EXPECT_EQ(GetFile(machine_, "C:\\T\\s\\b.txt"), "t\\s\\b.txt");
  EXPECT_TRUE(ShellFileOperation(machine_, soCopy, "C:\\S\\*.dat", "C:\\Dat"));
  EXPECT_EQ(GetFile(machine_, "C:\\Dat\\m2.dat"), "m2.dat");
  EXPECT_TRUE(ShellFileOperation(machine_, soMove, "C:\\S\\t", "C:\\T"));  // into the existing folder
  EXPECT_TRUE(FileExists(machine_, "C:\\T\\t\\a.txt"));
  EXPECT_FALSE(PathExists(machine_, "C:\\S\\t"));
  EXPECT_TRUE(ShellFileOperation(machine_, soRename, "C:\\Dat", "C:\\Data"));
  EXPECT_TRUE(FolderExists(machine_, "C:\\Data"));
  EXPECT_TRUE(ShellFileOperation(machine_, soDelete, "C:\\T"));
  EXPECT_FALSE(PathExists(machine_, "C:\\T"));

  size_t from = trace_.TraceLines().size();
  // A missing source is a failure here, whereas DeleteItemCollect returns true for one.
  EXPECT_FALSE(ShellFileOperation(machine_, soDelete, "C:\\nothing"));
  EXPECT_THAT(testing::TraceTextsSince(trace_, from), Contains("V:SHFileOperation failed - 2"));
}

TEST_F(ShellFilesTest, RunningInstancesAndProcessesUsingAFolder) {
  InstallSleeper("C:\\App\\bin\\tool.exe");
  EXPECT_EQ(CountRunningInstances(machine_, "C:\\App\\bin\\tool.exe"), 0);
  testing::TRunningProgram first(ToHostPath(machine_, "C:\\App\\bin\\tool.exe"));
  testing::TRunningProgram second(ToHostPath(machine_, "C:\\App\\bin\\tool.exe"));
  EXPECT_EQ(CountRunningInstances(machine_, "C:\\APP\\bin\\TOOL.exe"), 2);
  // The list starts with the same program in other capitals. It is recognised as the same path, so
  // no second entry is added and the existing spelling stays.
  std::vector<std::string> list{"C:\\App\\bin\\TOOL.EXE"};
  ProcessesUsingFolder(machine_, "C:\\App", list);
  EXPECT_THAT(list, ElementsAre("C:\\App\\bin\\TOOL.EXE"));
  list.clear();
  // Two processes run from this file, but it is listed once.
  ProcessesUsingFolder(machine_, "C:\\App\\", list);
  EXPECT_THAT(list, ElementsAre("C:\\App\\bin\\tool.exe"));
  list.clear();
  ProcessesUsingFolder(machine_, "C:\\Other", list);
  EXPECT_THAT(list, IsEmpty());
}

// A script named xdg-open is put first in PATH and appends its first argument to opened.txt, so
// what ShellOpen hands over can be read back without a desktop.
TEST_F(ShellFilesTest, ShellOpenUsesXdgOpenForDocumentsAndAddressesAndStartsPrograms) {
  testing::TempDir bin;
  std::string record = bin / "opened.txt";
  testing::WriteFileBytes(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record + "'\n");
  ::chmod((bin / "xdg-open").c_str(), 0755);
  // getenv may return null, from which no std::string may be built. The value is copied before
  // setenv, which can invalidate the pointer.
  std::string path = std::string(::getenv("PATH") ? ::getenv("PATH") : "");
  ::setenv("PATH", (bin.path() + ":" + path).c_str(), 1);
  PutFile(machine_, "C:\\Docs\\Read Me.txt", "text");
  testing::WriteScript(machine_, "C:\\App\\demo.exe", "echo started > \"$0.ran\"\n");

  ShellOpen(machine_, "https://example.com/a?b=c&d");
  ShellOpen(machine_, "C:\\Docs\\Read Me.txt");
  ShellOpen(machine_, "C:\\App\\demo.exe");
  // This text is missing from the expected record: it must not reach xdg-open, which could take it
  // as an option.
  ShellOpen(machine_, "--help");
  std::string expected = "https://example.com/a?b=c&d\n" + ToHostPath(machine_, "C:\\Docs\\Read Me.txt") + "\n";
  // The started programs run in the background, so the test polls up to 400 times with 5 ms
  // between, about 2 seconds. Lines in the other order do not equal expected, and the wait then
  // runs to its end.
  for (int i = 0; i < 400 && (testing::ReadFileBytes(record) != expected ||
                              !std::filesystem::exists(ToHostPath(machine_, "C:\\App\\demo.exe") + ".ran"));
       ++i)
    ::usleep(5000);
  std::string opened = testing::ReadFileBytes(record);
  // Two starts in the background may finish in either order.
  EXPECT_EQ(opened.size(), expected.size());
  // With the total size equal, finding both lines also rules out a third one.
  EXPECT_NE(opened.find("https://example.com/a?b=c&d\n"), std::string::npos);
  EXPECT_NE(opened.find(ToHostPath(machine_, "C:\\Docs\\Read Me.txt") + "\n"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(ToHostPath(machine_, "C:\\App\\demo.exe") + ".ran"));
}

}  // namespace
}  // namespace velmora
