// Helpers for the machine-layer tests: programs started from inside the
// machine and processes that map files.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/test_machine.h"

namespace velmora::testing {

// True when /proc/<pid>/exe is the given host file (the exec has happened).
inline bool ProcessRuns(pid_t pid, const std::string& hostProgram) {
  struct stat a, b;
  return ::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &a) == 0 && ::stat(hostProgram.c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A running program started from a host file; killed when the object ends.
class TRunningProgram {
 public:
  explicit TRunningProgram(const std::string& hostProgram) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(hostProgram.c_str(), hostProgram.c_str(), "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 400 && !ProcessRuns(pid_, hostProgram); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~TRunningProgram() { Stop(); }
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// A child process (a fork of the test) that maps a host file and waits.
class TMappingProcess {
 public:
  explicit TMappingProcess(const std::string& hostFile) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(hostFile.c_str(), O_RDONLY);
      void* map = fd >= 0 ? ::mmap(nullptr, 1, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
      char c = map == MAP_FAILED ? 'n' : 'y';
      (void)!::write(ready[1], &c, 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
    mapped_ = c == 'y';
  }
  ~TMappingProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool mapped() const { return mapped_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool mapped_ = false;
};

}  // namespace velmora::testing
