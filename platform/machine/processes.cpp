/*
 * Finds the processes that run a program or use a folder by walking /proc, tests whether the
 * machine's files are writable, and creates uniquely named temporary files. Windows paths are
 * mapped to host paths first, and one that cannot be mapped yields an empty result. The process
 * lists are snapshots: a process may start or end while they are being built.
 */
#include "platform/machine/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "base/text.h"
#include "platform/machine/journal.h"
#include "platform/machine/machine.h"
#include "platform/machine/paths.h"

namespace velmora {
namespace {

std::vector<int> ProcessIds() {
  std::vector<int> ids;
  DIR* proc = ::opendir("/proc");
  if (!proc) return ids;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    long id = std::strtol(entry->d_name, &end, 10);
    // The whole name must be a number: "1234" is taken, "self" is not.
    if (end && *end == '\0' && id > 0) ids.push_back(int(id));
  }
  ::closedir(proc);
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::string ReadLink(const std::string& path) {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  std::string target(buffer, size_t(n));
  // The kernel adds this suffix when the file has been removed, so the text is no longer a usable
  // path. The empty result makes the folder search pass over that process.
  if (target.ends_with(" (deleted)")) return {};
  return target;
}

bool IsBelow(const std::string& path, const std::string& folder) {
  // The root needs its own case, since the test below would look for a second slash right after
  // it.
  if (folder == "/") return true;
  // The slash keeps siblings out: for "/m/App", "/m/App/a.dll" matches, but "/m/Apps/a.dll" and
  // "/m/App" itself do not.
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

std::string RealPath(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

bool UsesFolder(int pid, const std::string& folder, const std::string& folderReal, const std::string& exe) {
  // The folder is compared in both forms because the kernel reports paths with links resolved. The
  // memory maps are read only if the program itself lies elsewhere.
  if (IsBelow(exe, folder) || IsBelow(exe, folderReal)) return true;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    // In a maps line the first slash begins the file's path; anonymous mappings have none.
    size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    std::string file = line.substr(slash);
    if (IsBelow(file, folder) || IsBelow(file, folderReal)) return true;
  }
  return false;
}

}  // namespace

std::vector<int> FindProgramInstances(TMachine& machine, std::string_view windowsProgramPath) {
  std::vector<int> pids;
  std::string host, error;
  struct stat program;
  if (!TryToHostPath(machine, windowsProgramPath, host, error) || ::stat(host.c_str(), &program) != 0) return pids;
  for (int pid : ProcessIds()) {
    struct stat st;
    // Device and inode identify the file, so a program started through another spelling or a hard
    // link is found too.
    if (::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &st) == 0 && st.st_dev == program.st_dev &&
        st.st_ino == program.st_ino)
      pids.push_back(pid);
  }
  return pids;
}

std::vector<TProcessUse> ProcessesUsingMachineFolder(TMachine& machine, std::string_view windowsFolder) {
  std::vector<TProcessUse> uses;
  std::string folder, error;
  if (!TryToHostPath(machine, windowsFolder, folder, error)) return uses;
  std::string folderReal = RealPath(folder);
  int self = int(::getpid());
  for (int pid : ProcessIds()) {
    if (pid == self) continue;
    std::string exe = ReadLink("/proc/" + std::to_string(pid) + "/exe");
    if (exe.empty()) continue;  // kernel threads, vanished processes, no access
    // The path reported is the program's own, which may lie outside the folder when only a mapped
    // file is inside it.
    if (UsesFolder(pid, folder, folderReal, exe)) uses.push_back({pid, ToWindowsPath(machine, exe)});
  }
  return uses;
}

bool MachineAdministrator(const TMachine& machine) {
  std::string registry = machine.RootPath("registry.db");
  // A registry database that does not exist yet has to be created, so the root folder's permission
  // decides instead.
  bool registryWritable = ::access(registry.c_str(), F_OK) != 0 ? ::access(machine.Root().c_str(), W_OK) == 0
                                                                : ::access(registry.c_str(), W_OK) == 0;
  return registryWritable && ::access(machine.RootPath("drive_c").c_str(), W_OK) == 0;
}

std::string CreateTempFileName(TMachine& machine, std::string_view windowsFolder, std::string_view prefix) {
  std::string folder = windowsFolder.empty() ? MachineTempFolder() : std::string(windowsFolder);
  std::string host, error;
  if (!TryToHostPath(machine, folder, host, error)) return {};
  std::string normalized = NormalizeWindowsPath(folder);
  if (!normalized.ends_with('\\')) normalized += '\\';
  std::string shortPrefix(prefix.substr(0, 3));
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // Clock and process ID spread the starting points, so programs running together seldom try the
  // same names.
  unsigned start = unsigned(now.tv_nsec ^ (::getpid() << 4)) & 0xffff;
  for (unsigned i = 0; i < 0x10000; ++i) {
    unsigned unique = (start + i) & 0xffff;
    // Zero is left out, leaving 65535 names: from FFFF the search goes on to 1, giving "abc1.tmp"
    // for the prefix "abcd".
    if (unique == 0) continue;
    std::string name = Format("%s%X.tmp", shortPrefix.c_str(), unique);
    const std::string path = host + "/" + name;
    struct stat st;
    // Skips names already taken, dangling links included, before anything is journaled; O_EXCL
    // below settles races.
    if (::lstat(path.c_str(), &st) == 0) continue;
    // Under a transaction the new file is journaled before it is made; a
    // name another program took meanwhile is struck from the journal again.
    TJournal* journal = ActiveJournal(machine);
    const uint64_t seq = journal ? journal->NextSeq() : 0;
    if (journal && !journal->Write(seq, {"write", path, "", "new"})) return {};
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return normalized + name;
    }
    // Saved at once, because writing to the journal may change errno.
    const int error = errno;
    if (journal) journal->WriteControl({"undone", std::to_string(seq)});
    // Only a taken name is worth another try; other errors end the search.
    if (error != EEXIST) return {};
  }
  return {};
}

}  // namespace velmora
