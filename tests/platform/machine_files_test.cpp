#include <gtest/gtest.h>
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

class MachineFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { root = testing::FreshMachineRoot(); }
  std::string Host(const std::string& windowsPath) { return ToHostPath(windowsPath); }
  void Write(const std::string& windowsPath, const std::string& bytes) { WriteFileBytes(Host(windowsPath), bytes); }
  // Copies a host program into the machine under a Windows name.
  std::string InstallSleeper(const std::string& windowsPath) {
    EXPECT_TRUE(CreateFolders(windowsPath.substr(0, windowsPath.rfind('\\'))));
    fs::copy_file("/bin/sleep", Host(windowsPath), fs::copy_options::overwrite_existing);
    ::chmod(Host(windowsPath).c_str(), 0755);
    return Host(windowsPath);
  }
  std::string root;
};

TEST_F(MachineFilesTest, QueriesAndFolders) {
  ASSERT_TRUE(CreateFolders("C:\\Data\\Deep\\Er"));
  EXPECT_TRUE(CreateFolder("C:\\Data\\deep\\er"));  // exists: fine
  EXPECT_FALSE(CreateFolder("C:\\Missing\\Parent"));
  EXPECT_EQ(MachineLastError(), kErrorPathNotFound);
  Write("C:\\Data\\file.txt", "12345");
  EXPECT_TRUE(FileExists("c:\\data\\FILE.txt"));
  EXPECT_FALSE(FolderExists("C:\\Data\\file.txt"));
  EXPECT_TRUE(FolderExists("C:\\DATA\\deep"));
  EXPECT_FALSE(FileExists("C:\\Data\\deep"));
  EXPECT_TRUE(PathExists("C:\\Data\\deep"));
  EXPECT_EQ(FileSize("C:\\Data\\File.txt"), 5);
  EXPECT_EQ(FileSize("C:\\Data\\none.txt"), -1);
  EXPECT_FALSE(FileExists("C:\\..\\escape"));
  EXPECT_FALSE(CreateFolders("C:\\..\\escape"));
  EXPECT_EQ(MachineLastError(), kErrorInvalidName);
  // A file in the way of a folder.
  EXPECT_FALSE(CreateFolders("C:\\Data\\file.txt\\sub"));
}

TEST_F(MachineFilesTest, ListsInNtfsOrder) {
  ASSERT_TRUE(CreateFolders("C:\\List\\Sub"));
  for (const char* name : {"b.txt", "A.txt", "c.txt", "_x.txt", "B2.txt"}) Write(std::string("C:\\List\\") + name, "x");
  std::vector<TFolderEntry> entries;
  ASSERT_TRUE(ListFolderEntries("c:\\list", entries));
  std::vector<std::string> names;
  for (auto& entry : entries) names.push_back(entry.name + (entry.isFolder ? "/" : ""));
  EXPECT_EQ(names, (std::vector<std::string>{"A.txt", "b.txt", "B2.txt", "c.txt", "Sub/", "_x.txt"}));
  EXPECT_FALSE(ListFolderEntries("C:\\List\\A.txt", entries));
}

TEST_F(MachineFilesTest, ProgramNamesGetTheExecuteBit) {
  Write("C:\\Bin\\plain.txt", "#!/bin/sh\n");
  ::chmod(Host("C:\\Bin\\plain.txt").c_str(), 0644);
  struct Case {
    const char* name;
    bool executable;
  } cases[] = {{"tool.EXE", true}, {"x.com", true}, {"run.Bat", true}, {"do.cmd", true},
               {"lib.dll", false}, {"exe", false},  {"a.exe.txt", false}};
  for (const auto& c : cases) {
    std::string target = std::string("C:\\Bin\\Copy\\") + c.name;
    ASSERT_TRUE(CreateFolders("C:\\Bin\\Copy"));
    ASSERT_TRUE(CopyMachineFile("C:\\Bin\\plain.txt", target)) << MachineLastErrorText();
    EXPECT_EQ(::access(Host(target).c_str(), X_OK) == 0 && (fs::status(Host(target)).permissions() &
                                                             fs::perms::owner_exec) != fs::perms::none,
              c.executable)
        << c.name;
    std::string created = std::string("C:\\Bin\\New\\") + c.name;
    ASSERT_TRUE(CreateFolders("C:\\Bin\\New"));
    int fd = OpenMachineFile(created, omCreateAlways);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ((fs::status(Host(created)).permissions() & fs::perms::others_exec) != fs::perms::none, c.executable)
        << c.name;
  }
  EXPECT_EQ(ReadFileBytes(Host("C:\\Bin\\Copy\\tool.exe")), "#!/bin/sh\n");
}

TEST_F(MachineFilesTest, CopyAndMoveRules) {
  Write("C:\\M\\a.txt", "A");
  Write("C:\\M\\b.txt", "B");
  EXPECT_FALSE(CopyMachineFile("C:\\M\\a.txt", "C:\\M\\b.txt", true));
  EXPECT_EQ(MachineLastError(), kErrorFileExists);
  EXPECT_TRUE(CopyMachineFile("C:\\M\\a.txt", "C:\\M\\B.TXT"));
  EXPECT_EQ(ReadFileBytes(Host("C:\\M\\b.txt")), "A");
  EXPECT_FALSE(CopyMachineFile("C:\\M\\missing.txt", "C:\\M\\c.txt"));
  EXPECT_EQ(MachineLastError(), kErrorFileNotFound);
  EXPECT_FALSE(CopyMachineFile("C:\\M\\a.txt", "C:\\M\\a.txt"));
  EXPECT_EQ(ReadFileBytes(Host("C:\\M\\a.txt")), "A");

  Write("C:\\M\\c.txt", "C");
  EXPECT_FALSE(MoveItem("C:\\M\\c.txt", "C:\\M\\a.txt", false));
  EXPECT_EQ(MachineLastError(), kErrorAlreadyExists);
  EXPECT_TRUE(MoveItem("C:\\M\\c.txt", "C:\\M\\a.txt", true));
  EXPECT_EQ(ReadFileBytes(Host("C:\\M\\a.txt")), "C");
  EXPECT_FALSE(FileExists("C:\\M\\c.txt"));
  // Changing only the case of a name renames it.
  EXPECT_TRUE(MoveItem("C:\\M\\a.txt", "C:\\M\\A.TXT", false));
  EXPECT_TRUE(fs::exists(root + "/drive_c/M/A.TXT"));
  EXPECT_FALSE(fs::exists(root + "/drive_c/M/a.txt"));
  // Folders move as a whole.
  Write("C:\\M\\Dir\\inner.txt", "I");
  EXPECT_TRUE(MoveItem("C:\\M\\Dir", "C:\\M\\Moved", false));
  EXPECT_EQ(ReadFileBytes(Host("C:\\M\\Moved\\inner.txt")), "I");
}

TEST_F(MachineFilesTest, ProtectedFoldersAreNeverDeleted) {
  for (const char* folder : {"C:\\", "C:\\Windows", "c:\\windows\\temp", "C:\\Windows\\System32",
                             "C:\\ProgramData\\Microsoft\\Windows\\Start Menu", "C:\\Users\\Public\\Documents",
                             "C:\\Program Files (x86)", "Z:\\"}) {
    EXPECT_TRUE(IsProtectedFolder(folder)) << folder;
    EXPECT_FALSE(RemoveEmptyFolder(folder)) << folder;
    EXPECT_EQ(MachineLastError(), kErrorAccessDenied) << folder;
  }
  EXPECT_TRUE(FolderExists("C:\\Windows\\Temp"));
  // The machine's own folders on the host are protected through Z: as well.
  EXPECT_TRUE(IsProtectedFolder(ToWindowsPath(root)));
  EXPECT_TRUE(IsProtectedFolder(ToWindowsPath(root + "/drive_c/Windows")));
  auto lines = TraceLines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("Protected folder not deleted: c:\\windows\\temp") != std::string::npos;
  }));

  ASSERT_TRUE(CreateFolders("C:\\Users\\Public\\Documents\\Mine"));
  EXPECT_FALSE(IsProtectedFolder("C:\\Users\\Public\\Documents\\Mine"));
  Write("C:\\Users\\Public\\Documents\\Mine\\f.txt", "x");
  EXPECT_FALSE(RemoveEmptyFolder("C:\\Users\\Public\\Documents\\Mine"));
  EXPECT_EQ(MachineLastError(), kErrorDirNotEmpty);
  ASSERT_TRUE(DeleteMachineFile("C:\\Users\\Public\\Documents\\Mine\\f.txt"));
  EXPECT_TRUE(RemoveEmptyFolder("C:\\Users\\Public\\Documents\\Mine"));
  EXPECT_FALSE(MoveItem("C:\\Windows", "C:\\Elsewhere", false));
}

TEST_F(MachineFilesTest, AProgramsImageIsInUse) {
  std::string host = InstallSleeper("C:\\App\\bin\\sleeper.exe");
  Write("C:\\App\\other.exe", "other");
  Write("C:\\App\\free.txt", "free");
  TRunningProgram program(host);
  ASSERT_TRUE(testing::ProcessRuns(program.pid(), host));

  TInUseSnapshot inUse = TInUseSnapshot::Take();
  EXPECT_TRUE(inUse.Contains("C:\\app\\BIN\\sleeper.exe"));
  EXPECT_FALSE(inUse.Contains("C:\\App\\free.txt"));
  EXPECT_TRUE(IsFileInUse("C:\\App\\bin\\sleeper.exe"));

  EXPECT_FALSE(DeleteMachineFile("C:\\App\\bin\\sleeper.exe", &inUse));
  EXPECT_EQ(MachineLastError(), kErrorAccessDenied);
  EXPECT_FALSE(DeleteMachineFile("C:\\App\\bin\\sleeper.exe"));  // fresh snapshot
  EXPECT_FALSE(CopyMachineFile("C:\\App\\other.exe", "C:\\App\\bin\\sleeper.exe", false, &inUse));
  EXPECT_EQ(MachineLastError(), kErrorSharingViolation);
  EXPECT_FALSE(MoveItem("C:\\App\\other.exe", "C:\\App\\bin\\sleeper.exe", true, &inUse));
  EXPECT_EQ(MachineLastError(), kErrorAccessDenied);
  EXPECT_LT(OpenMachineFile("C:\\App\\bin\\sleeper.exe", omCreateAlways, &inUse), 0);
  int reader = OpenMachineFile("C:\\App\\bin\\sleeper.exe", omRead, &inUse);
  EXPECT_GE(reader, 0);
  ::close(reader);
  EXPECT_TRUE(FileExists("C:\\App\\other.exe"));
  EXPECT_TRUE(DeleteMachineFile("C:\\App\\free.txt", &inUse));

  // Moving the running file itself aside on the same drive works.
  EXPECT_TRUE(MoveItem("C:\\App\\bin\\sleeper.exe", "C:\\App\\sleeper.old", false, &inUse));
  EXPECT_TRUE(IsFileInUse("C:\\App\\sleeper.old"));
  program.Stop();
  EXPECT_TRUE(DeleteMachineFile("C:\\App\\sleeper.old"));
}

TEST_F(MachineFilesTest, CallsWithoutASnapshotSeeProgramsStartedAndEndedSinceTheLastCall) {
  std::string host = InstallSleeper("C:\\Quick\\quick.exe");
  testing::WriteFileBytes(ToHostPath("C:\\Quick\\free.txt"), "x");
  EXPECT_TRUE(DeleteMachineFile("C:\\Quick\\free.txt"));  // reads /proc: nothing runs yet
  {
    TRunningProgram program(host);
    EXPECT_FALSE(DeleteMachineFile("C:\\Quick\\quick.exe"));
    EXPECT_LT(OpenMachineFile("C:\\Quick\\quick.exe", omCreateAlways), 0);
  }
  EXPECT_TRUE(DeleteMachineFile("C:\\Quick\\quick.exe"));
}

TEST_F(MachineFilesTest, AMappedFileIsInUse) {
  Write("C:\\Lib\\library.dll", std::string(4096, 'L'));
  TMappingProcess child(Host("C:\\Lib\\library.dll"));
  ASSERT_TRUE(child.mapped());
  EXPECT_FALSE(DeleteMachineFile("C:\\Lib\\library.dll"));
  EXPECT_EQ(MachineLastError(), kErrorAccessDenied);
  EXPECT_TRUE(FileExists("C:\\Lib\\library.dll"));
}

TEST_F(MachineFilesTest, DeletionAtRestartIsQueuedAndCarriedOut) {
  Write("C:\\Old\\setup.exe", "old");
  ASSERT_TRUE(CreateFolders("C:\\Old\\Empty"));
  ASSERT_TRUE(QueueDeletionAtRestart("c:/Old/setup.exe"));
  ASSERT_TRUE(QueueDeletionAtRestart("C:\\Old\\Empty\\"));
  TRegistry reg(rv64);
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\SYSTEM\\CurrentControlSet\\Control\\Session Manager"));
  EXPECT_EQ(reg.GetDataType("PendingFileRenameOperations"), rdMultiString);
  EXPECT_EQ(reg.ReadMultiString("PendingFileRenameOperations"),
            (std::vector<std::string>{"\\??\\C:\\Old\\setup.exe", "", "\\??\\C:\\Old\\Empty", ""}));
  EXPECT_EQ(PendingFileRenameOperations().size(), 2u);

  std::vector<std::string> results;
  EXPECT_TRUE(RunPendingFileRenameOperations(results));
  EXPECT_EQ(results, (std::vector<std::string>{"deleted C:\\Old\\setup.exe", "deleted C:\\Old\\Empty"}));
  EXPECT_FALSE(FileExists("C:\\Old\\setup.exe"));
  EXPECT_FALSE(FolderExists("C:\\Old\\Empty"));
  EXPECT_FALSE(reg.ValueExists("PendingFileRenameOperations"));
}

TEST_F(MachineFilesTest, TempFileNamesAreUniqueAndPrefixed) {
  std::string a = CreateTempFileName();
  std::string b = CreateTempFileName("C:\\Windows\\Temp\\", "QXYZ");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind("C:\\Windows\\Temp\\QX", 0), 0u) << a;
  EXPECT_EQ(b.rfind("C:\\Windows\\Temp\\QXY", 0), 0u) << b;
  EXPECT_EQ(a.substr(a.size() - 4), ".tmp");
  EXPECT_TRUE(FileExists(a));
  EXPECT_EQ(FileSize(b), 0);
  EXPECT_EQ(CreateTempFileName("C:\\No\\Such\\Folder"), "");
}

TEST_F(MachineFilesTest, AdministratorWhenTheMachineIsWritable) { EXPECT_TRUE(MachineAdministrator()); }

}  // namespace
}  // namespace velmora
