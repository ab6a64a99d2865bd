/*
 * Starts real processes on files inside the machine and checks that they are found by program path
 * and by folder. InstallSleeper puts a copy of the system's sleep program at a Windows path, and
 * TRunningProgram runs it from the host path returned. The helper objects kill and reap their
 * children when they go out of scope, so they must live until the lookups are done.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "machine_test_helpers.h"
#include "platform/machine/files.h"
#include "platform/machine/paths.h"
#include "platform/machine/processes.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::TMappingProcess;
using testing::TRunningProgram;

class MachineProcessesTest : public testing::MachineTest {
 protected:
  // The parent folder is created before the path is mapped, so the host path uses the spelling on
  // disk. EXPECT is used because gtest's ASSERT macros cannot return from a function with a
  // result.
  std::string InstallSleeper(const std::string& windowsPath) {
    EXPECT_TRUE(CreateFolders(machine_, windowsPath.substr(0, windowsPath.rfind('\\'))));
    std::string host = ToHostPath(machine_, windowsPath);
    fs::copy_file("/bin/sleep", host, fs::copy_options::overwrite_existing);
    fs::permissions(host, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    return host;
  }
};

TEST_F(MachineProcessesTest, CountsTheRunningInstancesOfAProgram) {
  std::string host = InstallSleeper("C:\\Tools\\waiter.exe");
  EXPECT_TRUE(FindProgramInstances(machine_, "C:\\Tools\\waiter.exe").empty());
  // Each constructor waits up to two seconds (400 times 5 ms) for the exec to show, so the lookup
  // does not race the start.
  TRunningProgram one(host), two(host);
  auto pids = FindProgramInstances(machine_, "c:\\tools\\WAITER.exe");
  ASSERT_EQ(pids.size(), 2u);
  // The order of the pids is left open.
  EXPECT_TRUE((pids[0] == one.pid() && pids[1] == two.pid()) || (pids[0] == two.pid() && pids[1] == one.pid()));
  // Another copy of the same program is another program.
  InstallSleeper("C:\\Tools\\copy.exe");
  EXPECT_TRUE(FindProgramInstances(machine_, "C:\\Tools\\copy.exe").empty());
  EXPECT_TRUE(FindProgramInstances(machine_, "C:\\Tools\\missing.exe").empty());
}

TEST_F(MachineProcessesTest, FindsProgramsUsingAFolder) {
  std::string host = InstallSleeper("C:\\Product\\Bin\\server.exe");
  TRunningProgram program(host);
  auto uses = ProcessesUsingMachineFolder(machine_, "c:\\product");
  ASSERT_EQ(uses.size(), 1u);
  EXPECT_EQ(uses[0].pid, program.pid());
  // The image path is reported with the spelling on disk, not that of the query.
  EXPECT_EQ(uses[0].imagePath, "C:\\Product\\Bin\\server.exe");
  EXPECT_TRUE(ProcessesUsingMachineFolder(machine_, "C:\\Prod").empty());  // a prefix of a name is not the folder
  EXPECT_TRUE(ProcessesUsingMachineFolder(machine_, "C:\\Other").empty());
}

TEST_F(MachineProcessesTest, AMappedFileCountsAndThisProcessIsExcluded) {
  ASSERT_TRUE(CreateFolders(machine_, "C:\\Shared"));
  testing::WriteFileBytes(ToHostPath(machine_, "C:\\Shared\\data.dll"), std::string(4096, 'D'));
  int fd = ::open(ToHostPath(machine_, "C:\\Shared\\data.dll").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  void* own = ::mmap(nullptr, 1, PROT_READ, MAP_PRIVATE, fd, 0);
  ASSERT_NE(own, MAP_FAILED);
  // The mapping must exist by now, or the empty result would not show that the calling process is
  // left out.
  EXPECT_TRUE(ProcessesUsingMachineFolder(machine_, "C:\\Shared").empty());  // only this process maps it

  TMappingProcess child(ToHostPath(machine_, "C:\\Shared\\data.dll"));
  // The child reports through a pipe after its mmap call, so the mapping is in place before the
  // lookup.
  ASSERT_TRUE(child.mapped());
  auto uses = ProcessesUsingMachineFolder(machine_, "C:\\Shared");
  // The child also inherits the mapping made above, yet a process with several mappings is listed
  // once.
  ASSERT_EQ(uses.size(), 1u);
  EXPECT_EQ(uses[0].pid, child.pid());
  // The forked child runs this test program, which lies outside the machine's drives.
  EXPECT_EQ(uses[0].imagePath.substr(0, 3), "Z:\\");
  ::munmap(own, 1);
  ::close(fd);
}

}  // namespace
}  // namespace velmora
