/*
 * Runs the machine's file operations on real files and checks both their results and the Windows
 * error codes they leave behind. A test names files by Windows paths, puts the starting content in
 * place through the host path, calls the operation, then looks at the outcome through the same
 * layer or directly on the host. An error code is read right after the call that failed, since a
 * later call may replace it. The in-use tests start real processes that run or map a file, and
 * they pass or omit a snapshot of such files to cover both ways of asking.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "base/trace_log.h"
#include "machine_test_helpers.h"
#include "platform/machine/files.h"
#include "platform/machine/paths.h"
#include "platform/machine/processes.h"
#include "platform/machine/registry.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::TMappingProcess;
using testing::TRunningProgram;
using testing::WriteFileBytes;

// Host() gives the host file behind a Windows path, so tests can check bytes and modes without the
// operation under test. Write() is also called for folders not made before, C:\M for one, and so
// counts on missing parents being created.
class MachineFilesTest : public testing::MachineTest {
 protected:
  void SetUp() override { root = machine_.Root(); }
  std::string Host(const std::string& windowsPath) { return ToHostPath(machine_, windowsPath); }
  void Write(const std::string& windowsPath, const std::string& bytes) { WriteFileBytes(Host(windowsPath), bytes); }
  // Copies a host program into the machine under a Windows name.
  std::string InstallSleeper(const std::string& windowsPath) {
    // copy_file does not create parents, so the part before the last backslash is made first:
    // C:\App\bin\sleeper.exe gives C:\App\bin.
    EXPECT_TRUE(CreateFolders(machine_, windowsPath.substr(0, windowsPath.rfind('\\'))));
    // The in-use tests need a process whose image lies inside the machine's tree, which running
    // /bin/sleep in place would not give.
    fs::copy_file("/bin/sleep", Host(windowsPath), fs::copy_options::overwrite_existing);
    ::chmod(Host(windowsPath).c_str(), 0755);
    return Host(windowsPath);
  }
  std::string root;
};

TEST_F(MachineFilesTest, QueriesAndFolders) {
  ASSERT_TRUE(CreateFolders(machine_, "C:\\Data\\Deep\\Er"));
  EXPECT_TRUE(CreateFolder(machine_, "C:\\Data\\deep\\er"));  // exists: fine
  // CreateFolder makes one level only, so a missing parent is an error here, while CreateFolders
  // above made three levels in one call.
  EXPECT_FALSE(CreateFolder(machine_, "C:\\Missing\\Parent"));
  EXPECT_EQ(MachineLastError(), kErrorPathNotFound);
  Write("C:\\Data\\file.txt", "12345");
  EXPECT_TRUE(FileExists(machine_, "c:\\data\\FILE.txt"));
  EXPECT_FALSE(FolderExists(machine_, "C:\\Data\\file.txt"));
  EXPECT_TRUE(FolderExists(machine_, "C:\\DATA\\deep"));
  EXPECT_FALSE(FileExists(machine_, "C:\\Data\\deep"));
  EXPECT_TRUE(PathExists(machine_, "C:\\Data\\deep"));
  EXPECT_EQ(FileSize(machine_, "C:\\Data\\File.txt"), 5);
  // -1 sets a missing file apart from an empty one, whose size is 0.
  EXPECT_EQ(FileSize(machine_, "C:\\Data\\none.txt"), -1);
  // A path that climbs above the drive's root is refused: the query answers false instead of
  // throwing, and the creating call below reports an invalid name.
  EXPECT_FALSE(FileExists(machine_, "C:\\..\\escape"));
  EXPECT_FALSE(CreateFolders(machine_, "C:\\..\\escape"));
  EXPECT_EQ(MachineLastError(), kErrorInvalidName);
  // A file in the way of a folder.
  EXPECT_FALSE(CreateFolders(machine_, "C:\\Data\\file.txt\\sub"));
}

TEST_F(MachineFilesTest, ListsInNtfsOrder) {
  ASSERT_TRUE(CreateFolders(machine_, "C:\\List\\Sub"));
  for (const char* name : {"b.txt", "A.txt", "c.txt", "_x.txt", "B2.txt"}) Write(std::string("C:\\List\\") + name, "x");
  std::vector<TFolderEntry> entries;
  ASSERT_TRUE(ListFolderEntries(machine_, "c:\\list", entries));
  std::vector<std::string> names;
  for (auto& entry : entries) names.push_back(entry.name + (entry.isFolder ? "/" : ""));
  // Names compare as if in upper case, with files and folders mixed. '_' (0x5F) comes after 'Z'
  // (0x5A) but before 'a' (0x61), so _x.txt is last only because letters are folded up, not down.
  // b.txt precedes B2.txt because '.' (0x2E) is less than '2' (0x32).
  EXPECT_EQ(names, (std::vector<std::string>{"A.txt", "b.txt", "B2.txt", "c.txt", "Sub/", "_x.txt"}));
  EXPECT_FALSE(ListFolderEntries(machine_, "C:\\List\\A.txt", entries));
}

TEST_F(MachineFilesTest, ProgramNamesGetTheExecuteBit) {
  // The source gets mode 0644 below, so an execute bit on a copy can only come from the target's
  // name, not from the source's mode or its script content.
  Write("C:\\Bin\\plain.txt", "#!/bin/sh\n");
  ::chmod(Host("C:\\Bin\\plain.txt").c_str(), 0644);
  // Only the last extension counts, in either case: "exe" has no dot and a.exe.txt ends in .txt,
  // so neither is a program. A .dll is loaded, not started, and gets no bit.
  struct Case {
    const char* name;
    bool executable;
  } cases[] = {{"tool.EXE", true}, {"x.com", true}, {"run.Bat", true},   {"do.cmd", true},
               {"lib.dll", false}, {"exe", false},  {"a.exe.txt", false}};
  for (const auto& c : cases) {
    std::string target = std::string("C:\\Bin\\Copy\\") + c.name;
    ASSERT_TRUE(CreateFolders(machine_, "C:\\Bin\\Copy"));
    ASSERT_TRUE(CopyMachineFile(machine_, "C:\\Bin\\plain.txt", target)) << MachineLastErrorText();
    // Both halves must agree with the table: access() answers for the current user, the mode bit
    // for the owner.
    EXPECT_EQ(::access(Host(target).c_str(), X_OK) == 0 &&
                  (fs::status(Host(target)).permissions() & fs::perms::owner_exec) != fs::perms::none,
              c.executable)
        << c.name;
    std::string created = std::string("C:\\Bin\\New\\") + c.name;
    ASSERT_TRUE(CreateFolders(machine_, "C:\\Bin\\New"));
    TMachineFile file;
    ASSERT_TRUE(file.Open(machine_, created, omCreateAlways));
    file.Close();
    // A new file gets its bit from the name as well, without a source to copy from. The bit for
    // others is checked, so a program must be runnable by more than its owner.
    EXPECT_EQ((fs::status(Host(created)).permissions() & fs::perms::others_exec) != fs::perms::none, c.executable)
        << c.name;
  }
  EXPECT_EQ(ReadFileBytes(Host("C:\\Bin\\Copy\\tool.exe")), "#!/bin/sh\n");
}

TEST_F(MachineFilesTest, CopyAndMoveRules) {
  Write("C:\\M\\a.txt", "A");
  Write("C:\\M\\b.txt", "B");
  // With true as the last argument an existing target makes the copy fail; without it, as in the
  // next copy, the target is overwritten.
  EXPECT_FALSE(CopyMachineFile(machine_, "C:\\M\\a.txt", "C:\\M\\b.txt", true));
  EXPECT_EQ(MachineLastError(), kErrorFileExists);
  // B.TXT has to find the existing b.txt. Were the names taken as different, the host would hold
  // two files and b.txt would still read "B".
  EXPECT_TRUE(CopyMachineFile(machine_, "C:\\M\\a.txt", "C:\\M\\B.TXT"));
  EXPECT_EQ(ReadFileBytes(Host("C:\\M\\b.txt")), "A");
  EXPECT_FALSE(CopyMachineFile(machine_, "C:\\M\\missing.txt", "C:\\M\\c.txt"));
  EXPECT_EQ(MachineLastError(), kErrorFileNotFound);
  // Copying a file onto itself must fail before the target is opened for writing, or the content
  // would be truncated; the read below shows it is still there.
  EXPECT_FALSE(CopyMachineFile(machine_, "C:\\M\\a.txt", "C:\\M\\a.txt"));
  EXPECT_EQ(ReadFileBytes(Host("C:\\M\\a.txt")), "A");

  Write("C:\\M\\c.txt", "C");
  // Here the last argument has the opposite sense to the copy's: true allows replacing. The error
  // differs too, kErrorAlreadyExists instead of the copy's kErrorFileExists.
  EXPECT_FALSE(MoveItem(machine_, "C:\\M\\c.txt", "C:\\M\\a.txt", false));
  EXPECT_EQ(MachineLastError(), kErrorAlreadyExists);
  EXPECT_TRUE(MoveItem(machine_, "C:\\M\\c.txt", "C:\\M\\a.txt", true));
  EXPECT_EQ(ReadFileBytes(Host("C:\\M\\a.txt")), "C");
  EXPECT_FALSE(FileExists(machine_, "C:\\M\\c.txt"));
  // Changing only the case of a name renames it.
  EXPECT_TRUE(MoveItem(machine_, "C:\\M\\a.txt", "C:\\M\\A.TXT", false));
  // The host path is spelled out from root because Host() ignores case and would find the file
  // under either name.
  EXPECT_TRUE(fs::exists(root + "/drive_c/M/A.TXT"));
  EXPECT_FALSE(fs::exists(root + "/drive_c/M/a.txt"));
  // Folders move as a whole.
  Write("C:\\M\\Dir\\inner.txt", "I");
  EXPECT_TRUE(MoveItem(machine_, "C:\\M\\Dir", "C:\\M\\Moved", false));
  EXPECT_EQ(ReadFileBytes(Host("C:\\M\\Moved\\inner.txt")), "I");
}

TEST_F(MachineFilesTest, ProtectedFoldersAreNeverDeleted) {
  for (const char* folder : {"C:\\", "C:\\Windows", "c:\\windows\\temp", "C:\\Windows\\System32",
                             "C:\\ProgramData\\Microsoft\\Windows\\Start Menu", "C:\\Users\\Public\\Documents",
                             "C:\\Program Files (x86)", "Z:\\"}) {
    EXPECT_TRUE(IsProtectedFolder(machine_, folder)) << folder;
    // C:\Windows holds other folders, yet the error is access denied and not "directory not
    // empty": protection is decided before emptiness.
    EXPECT_FALSE(RemoveEmptyFolder(machine_, folder)) << folder;
    EXPECT_EQ(MachineLastError(), kErrorAccessDenied) << folder;
  }
  EXPECT_TRUE(FolderExists(machine_, "C:\\Windows\\Temp"));
  // The machine's own folders on the host are protected through Z: as well.
  EXPECT_TRUE(IsProtectedFolder(machine_, ToWindowsPath(machine_, root)));
  // This path comes back as C:\Windows, since ToWindowsPath picks the most specific drive; the
  // machine's root above lies outside drive_c and gets a Z: path.
  EXPECT_TRUE(IsProtectedFolder(machine_, ToWindowsPath(machine_, root + "/drive_c/Windows")));
  auto lines = trace_.TraceLines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    // The line is looked for in the spelling the loop passed, c:\windows\temp, not in the folder's
    // own case.
    return line.find("Protected folder not deleted: c:\\windows\\temp") != std::string::npos;
  }));

  ASSERT_TRUE(CreateFolders(machine_, "C:\\Users\\Public\\Documents\\Mine"));
  // Protection covers the listed folder itself, not what is created below it, so Mine follows the
  // ordinary rules: refused while it holds f.txt, removed once empty.
  EXPECT_FALSE(IsProtectedFolder(machine_, "C:\\Users\\Public\\Documents\\Mine"));
  Write("C:\\Users\\Public\\Documents\\Mine\\f.txt", "x");
  EXPECT_FALSE(RemoveEmptyFolder(machine_, "C:\\Users\\Public\\Documents\\Mine"));
  EXPECT_EQ(MachineLastError(), kErrorDirNotEmpty);
  ASSERT_TRUE(DeleteMachineFile(machine_, "C:\\Users\\Public\\Documents\\Mine\\f.txt"));
  EXPECT_TRUE(RemoveEmptyFolder(machine_, "C:\\Users\\Public\\Documents\\Mine"));
  // Moving a protected folder away would take it from its place just as deleting does, so it is
  // refused too.
  EXPECT_FALSE(MoveItem(machine_, "C:\\Windows", "C:\\Elsewhere", false));
}

TEST_F(MachineFilesTest, RemovingTheEmptyFoldersOfATreeKeepsEveryFolderThatHoldsSomething) {
  for (const char* folder : {"C:\\T\\A\\Deep\\Deeper", "C:\\T\\A\\Other", "C:\\T\\B\\Kept\\Empty",
                             "C:\\T\\C", "C:\\Elsewhere"})
    ASSERT_TRUE(CreateFolders(machine_, folder));
  Write("C:\\T\\B\\Kept\\notes.txt", "mine");
  fs::create_directory_symlink(Host("C:\\Elsewhere"), Host("C:\\T\\C") + "/link");
  // Folders that still hold something are no failure, so the result is empty even though B and C
  // stay. The top is given in another case and with a trailing backslash.
  EXPECT_TRUE(RemoveEmptyFolderTree(machine_, "c:\\t\\").empty());
  // A goes although it held folders: once Deeper, Deep and Other are gone, A is empty itself. That
  // needs the children to be handled before their parent.
  for (const char* gone : {"C:\\T\\A", "C:\\T\\B\\Kept\\Empty"}) EXPECT_FALSE(FolderExists(machine_, gone)) << gone;
  // A file, a link (never followed) and the folders above them stay.
  for (const char* kept : {"C:\\T\\B\\Kept", "C:\\T\\C", "C:\\Elsewhere"})
    EXPECT_TRUE(FolderExists(machine_, kept)) << kept;
  EXPECT_EQ(ReadFileBytes(Host("C:\\T\\B\\Kept\\notes.txt")), "mine");
  // A protected folder stays, without an error; a missing top changes nothing.
  ASSERT_TRUE(CreateFolders(machine_, "C:\\Users\\Public\\Documents\\Empty"));
  EXPECT_TRUE(RemoveEmptyFolderTree(machine_, "C:\\Users\\Public\\Documents").empty());
  // The protected top is still searched, so its empty subfolder goes while the top stays.
  EXPECT_FALSE(FolderExists(machine_, "C:\\Users\\Public\\Documents\\Empty"));
  EXPECT_TRUE(FolderExists(machine_, "C:\\Users\\Public\\Documents"));
  EXPECT_TRUE(RemoveEmptyFolderTree(machine_, "C:\\Nowhere").empty());
}

TEST_F(MachineFilesTest, AProgramsImageIsInUse) {
  std::string host = InstallSleeper("C:\\App\\bin\\sleeper.exe");
  Write("C:\\App\\other.exe", "other");
  Write("C:\\App\\free.txt", "free");
  TRunningProgram program(host);
  // The snapshot is taken once, so the program must already be running from this file by then;
  // otherwise the checks below would miss it.
  ASSERT_TRUE(testing::ProcessRuns(program.pid(), host));

  TInUseSnapshot inUse = TInUseSnapshot::Take();
  EXPECT_TRUE(inUse.Contains(machine_, "C:\\app\\BIN\\sleeper.exe"));
  EXPECT_FALSE(inUse.Contains(machine_, "C:\\App\\free.txt"));
  EXPECT_TRUE(IsFileInUse(machine_, "C:\\App\\bin\\sleeper.exe"));

  // Each way of touching a running program has its own code: deleting it or moving another file
  // over it is access denied, copying over it is a sharing violation.
  EXPECT_FALSE(DeleteMachineFile(machine_, "C:\\App\\bin\\sleeper.exe", &inUse));
  EXPECT_EQ(MachineLastError(), kErrorAccessDenied);
  EXPECT_FALSE(DeleteMachineFile(machine_, "C:\\App\\bin\\sleeper.exe"));  // fresh snapshot
  EXPECT_FALSE(CopyMachineFile(machine_, "C:\\App\\other.exe", "C:\\App\\bin\\sleeper.exe", false, &inUse));
  EXPECT_EQ(MachineLastError(), kErrorSharingViolation);
  EXPECT_FALSE(MoveItem(machine_, "C:\\App\\other.exe", "C:\\App\\bin\\sleeper.exe", true, &inUse));
  EXPECT_EQ(MachineLastError(), kErrorAccessDenied);
  TMachineFile writer, reader;
  EXPECT_FALSE(writer.Open(machine_, "C:\\App\\bin\\sleeper.exe", omCreateAlways, &inUse));
  // Only access that would change the bytes is refused; a running program can still be read.
  EXPECT_TRUE(reader.Open(machine_, "C:\\App\\bin\\sleeper.exe", omRead, &inUse));
  reader.Close();
  // The refused move must leave its source where it was.
  EXPECT_TRUE(FileExists(machine_, "C:\\App\\other.exe"));
  EXPECT_TRUE(DeleteMachineFile(machine_, "C:\\App\\free.txt", &inUse));

  // Moving the running file itself aside on the same drive works.
  EXPECT_TRUE(MoveItem(machine_, "C:\\App\\bin\\sleeper.exe", "C:\\App\\sleeper.old", false, &inUse));
  // Being in use belongs to the file, not to its name, so the program is found under the new name
  // after the move.
  EXPECT_TRUE(IsFileInUse(machine_, "C:\\App\\sleeper.old"));
  program.Stop();
  // No snapshot is passed, as inUse still describes the time when the program ran.
  EXPECT_TRUE(DeleteMachineFile(machine_, "C:\\App\\sleeper.old"));
}

TEST_F(MachineFilesTest, CallsWithoutASnapshotSeeProgramsStartedAndEndedSinceTheLastCall) {
  std::string host = InstallSleeper("C:\\Quick\\quick.exe");
  testing::WriteFileBytes(ToHostPath(machine_, "C:\\Quick\\free.txt"), "x");
  // If this first answer were kept for later calls, the program started below would go unnoticed
  // and its file would be deleted.
  EXPECT_TRUE(DeleteMachineFile(machine_, "C:\\Quick\\free.txt"));  // reads /proc: nothing runs yet
  {
    // The block ends the program's lifetime, and the deletion after it succeeds only once the
    // process is gone.
    TRunningProgram program(host);
    EXPECT_FALSE(DeleteMachineFile(machine_, "C:\\Quick\\quick.exe"));
    TMachineFile writer;
    EXPECT_FALSE(writer.Open(machine_, "C:\\Quick\\quick.exe", omCreateAlways));
  }
  EXPECT_TRUE(DeleteMachineFile(machine_, "C:\\Quick\\quick.exe"));
}

TEST_F(MachineFilesTest, AMappedFileIsInUse) {
  Write("C:\\Lib\\library.dll", std::string(4096, 'L'));
  TMappingProcess child(Host("C:\\Lib\\library.dll"));
  ASSERT_TRUE(child.mapped());
  // Nobody runs this file; a mapping in another process is enough to keep it, as with a loaded
  // library.
  EXPECT_FALSE(DeleteMachineFile(machine_, "C:\\Lib\\library.dll"));
  EXPECT_EQ(MachineLastError(), kErrorAccessDenied);
  EXPECT_TRUE(FileExists(machine_, "C:\\Lib\\library.dll"));
}

// A file's time is an attribute: it may be set while the file is in use,
// while its bytes may not be replaced.
TEST_F(MachineFilesTest, TheTimeOfAFileInUseCanBeSetButNotItsBytes) {
  Write("C:\\Lib\\library.dll", std::string(4096, 'L'));
  TMappingProcess child(Host("C:\\Lib\\library.dll"));
  ASSERT_TRUE(child.mapped());
  // The fraction, 252000000 ns or 0.252 s, shows that the part below a second is kept and not
  // rounded away.
  const TFileTime time{1700000000, 252000000};
  ASSERT_TRUE(SetFileWriteTime(machine_, "c:/lib/LIBRARY.dll", time)) << MachineLastErrorText();
  struct stat st;
  ASSERT_EQ(::stat(Host("C:\\Lib\\library.dll").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, time.seconds);
  EXPECT_EQ(st.st_mtim.tv_nsec, time.nanoseconds);
  EXPECT_FALSE(WriteMachineFile(machine_, "C:\\Lib\\library.dll", "new"));
  EXPECT_EQ(MachineLastError(), kErrorSharingViolation);

  EXPECT_FALSE(SetFileWriteTime(machine_, "C:\\Lib\\missing.dll", time));
  EXPECT_EQ(MachineLastError(), kErrorFileNotFound);
  // A folder is refused, even though it exists and the host could set its time.
  EXPECT_FALSE(SetFileWriteTime(machine_, "C:\\Lib", time));
}

TEST_F(MachineFilesTest, DeletionAtRestartIsQueuedAndCarriedOut) {
  Write("C:\\Old\\setup.exe", "old");
  ASSERT_TRUE(CreateFolders(machine_, "C:\\Old\\Empty"));
  ASSERT_TRUE(QueueDeletionAtRestart(machine_, "c:/Old/setup.exe"));
  ASSERT_TRUE(QueueDeletionAtRestart(machine_, "C:\\Old\\Empty\\"));
  TRegistry reg(machine_, rv64);
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\SYSTEM\\CurrentControlSet\\Control\\Session Manager"));
  EXPECT_EQ(reg.GetDataType("PendingFileRenameOperations"), rdMultiString);
  EXPECT_EQ(reg.ReadMultiString("PendingFileRenameOperations"),
            (std::vector<std::string>{"\\??\\C:\\Old\\setup.exe", "", "\\??\\C:\\Old\\Empty", ""}));
  EXPECT_EQ(PendingFileRenameOperations(machine_).size(), 2u);

  std::vector<std::string> results;
  EXPECT_TRUE(RunPendingFileRenameOperations(machine_, results));
  // Operations run in the order they were queued. Afterwards the whole value is gone, so a second
  // restart would not repeat them.
  EXPECT_EQ(results, (std::vector<std::string>{"deleted C:\\Old\\setup.exe", "deleted C:\\Old\\Empty"}));
  EXPECT_FALSE(FileExists(machine_, "C:\\Old\\setup.exe"));
  EXPECT_FALSE(FolderExists(machine_, "C:\\Old\\Empty"));
  EXPECT_FALSE(reg.ValueExists("PendingFileRenameOperations"));
}

TEST_F(MachineFilesTest, AQueuedFileIsDeletedNowUnlessAnotherProgramUsesIt) {
  // This process maps its own copy (as a running setup maps itself): that
  // does not keep it; another process mapping a file does.
  Write("C:\\Windows\\Temp\\QX1.tmp", std::string(4096, 'S'));
  Write("C:\\Windows\\Temp\\QX2.tmp", std::string(4096, 'L'));
  Write("C:\\Windows\\Temp\\QX3.tmp", "log");
  // Three cases: QX1 will be mapped by this process, QX2 by another one, and QX3 by none.
  for (const char* file : {"C:\\Windows\\Temp\\QX1.tmp", "C:\\Windows\\Temp\\QX2.tmp", "C:\\Windows\\Temp\\QX3.tmp"})
    ASSERT_TRUE(QueueDeletionAtRestart(machine_, file));
  testing::TMappingProcess other(Host("C:\\Windows\\Temp\\QX2.tmp"));
  ASSERT_TRUE(other.mapped());
  // Mapped after the fork: the other process does not inherit it.
  const int selfFd = ::open(Host("C:\\Windows\\Temp\\QX1.tmp").c_str(), O_RDONLY);
  void* selfMap = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, selfFd, 0);
  ASSERT_NE(selfMap, MAP_FAILED);
  // An ordinary snapshot does count this process's own mapping, so the deletion of QX1 below
  // succeeds only because DeleteQueuedFileNow leaves the calling process out.
  ASSERT_TRUE(TInUseSnapshot::Take().Contains(machine_, "C:\\Windows\\Temp\\QX1.tmp"));

  EXPECT_TRUE(DeleteQueuedFileNow(machine_, "c:/windows/temp/qx1.tmp"));
  EXPECT_FALSE(DeleteQueuedFileNow(machine_, "C:\\Windows\\Temp\\QX2.tmp"));
  EXPECT_EQ(MachineLastError(), kErrorSharingViolation);
  EXPECT_TRUE(DeleteQueuedFileNow(machine_, "C:\\Windows\\Temp\\QX3.tmp"));
  EXPECT_FALSE(FileExists(machine_, "C:\\Windows\\Temp\\QX1.tmp"));
  EXPECT_TRUE(FileExists(machine_, "C:\\Windows\\Temp\\QX2.tmp"));
  EXPECT_FALSE(FileExists(machine_, "C:\\Windows\\Temp\\QX3.tmp"));
  // Only the file still in use waits for the restart.
  auto pending = PendingFileRenameOperations(machine_);
  // Three files were queued and two deleted, so a successful deletion also takes its entry off the
  // queue, while the refused one keeps it.
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].first, "\\??\\C:\\Windows\\Temp\\QX2.tmp");
  ::munmap(selfMap, 4096);
  ::close(selfFd);
}

TEST_F(MachineFilesTest, TempFileNamesAreUniqueAndPrefixed) {
  std::string a = CreateTempFileName(machine_);
  std::string b = CreateTempFileName(machine_, "C:\\Windows\\Temp\\", "QXYZ");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind("C:\\Windows\\Temp\\QX", 0), 0u) << a;
  // The prefix passed has four characters, but the check relies on the first three only, the
  // length Windows uses for such names.
  EXPECT_EQ(b.rfind("C:\\Windows\\Temp\\QXY", 0), 0u) << b;
  EXPECT_EQ(a.substr(a.size() - 4), ".tmp");
  // The name comes with an empty file already created, which keeps it from being handed out again.
  EXPECT_TRUE(FileExists(machine_, a));
  EXPECT_EQ(FileSize(machine_, b), 0);
  // A missing folder is not created; the failure shows as an empty name.
  EXPECT_EQ(CreateTempFileName(machine_, "C:\\No\\Such\\Folder"), "");
}

TEST_F(MachineFilesTest, AdministratorWhenTheMachineIsWritable) { EXPECT_TRUE(MachineAdministrator(machine_)); }

}  // namespace
}  // namespace velmora
