// Stands in for a .NET Framework or Visual Studio tool inside the machine.
// Appends "<tool name> <arguments as received>" to <root>/journal.log and
// exits with the code in VELMORA_FAIL_<NAME> (the upper-case file name
// without extension), else 0.
//
// For tests of programs that run it:
//   VELMORA_HOLD_<NAME>=<ms>  stays running that long before it exits;
//   VELMORA_HOLD_<NAME>=<host file> stays running until that file exists;
//   VELMORA_MAP_<NAME>=<path> keeps that file of the machine (a Windows path)
//                             mapped meanwhile, as a program that loaded it;
// and every run is noted in <root>/standin-runs.log as
// "<tool name> <start> <end> <arguments>" with the times in microseconds of
// the system's monotonic clock, so that runs can be seen side by side.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/text.h"
#include "base/trace_log.h"
#include "platform/command_line.h"
#include "platform/machine/machine.h"
#include "platform/machine/paths.h"

namespace {

std::string BaseName(const char* path) {
  std::string name = path;
  size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

bool AppendTo(const std::string& path, const std::string& line) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::flock(fd, LOCK_EX);
  bool ok = ::write(fd, line.data(), line.size()) == ssize_t(line.size());
  ::flock(fd, LOCK_UN);
  ::close(fd);
  return ok;
}

// VELMORA_<what>_<NAME> of the tool ("" when not set).
std::string Setting(const std::string& what, const std::string& toolName) {
  std::string stem = toolName.substr(0, toolName.rfind('.'));
  const char* value = std::getenv(("VELMORA_" + what + "_" + velmora::UpperAscii(stem)).c_str());
  return value ? value : "";
}

int FailureCode(const std::string& toolName) {
  std::string value = Setting("FAIL", toolName);
  if (value.empty()) return 0;
  char* end = nullptr;
  long code = std::strtol(value.c_str(), &end, 10);
  return (end && *end == '\0') ? int(code) : 1;
}

long long MonotonicMicroseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Maps the machine's file for as long as the program runs; false when it
// cannot be mapped.
bool MapFile(velmora::TMachine& machine, const std::string& windowsPath) {
  std::string host, error;
  if (!velmora::TryToHostPath(machine, windowsPath, host, error)) return false;
  int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size == 0) return false;
  void* view = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  return view != MAP_FAILED;
}

// VELMORA_HOLD_<NAME> is a number of milliseconds to stay running, or a host
// file to wait for (a test releases the tool by creating it).
void Hold(const std::string& toolName) {
  const std::string hold = Setting("HOLD", toolName);
  if (hold.empty()) return;
  char* end = nullptr;
  long milliseconds = std::strtol(hold.c_str(), &end, 10);
  if (end && *end != '\0') {
    while (::access(hold.c_str(), F_OK) != 0) ::usleep(20000);
    return;
  }
  if (milliseconds <= 0) return;
  timespec wait{milliseconds / 1000, (milliseconds % 1000) * 1000000};
  while (::nanosleep(&wait, &wait) != 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  long long start = MonotonicMicroseconds();
  std::string tool = BaseName(argc > 0 ? argv[0] : "standin");
  std::string arguments;
  for (int i = 1; i < argc; ++i) arguments += " " + velmora::QuoteArgument(argv[i]);
  velmora::TTraceLog trace;
  velmora::TMachine machine(velmora::TMachine::DefaultRoot(), trace);
  if (!AppendTo(machine.RootPath("journal.log"), tool + arguments + "\n")) {
    std::fprintf(stderr, "%s: cannot write the journal\n", tool.c_str());
    return 1;
  }
  std::string mapped = Setting("MAP", tool);
  if (!mapped.empty() && !MapFile(machine, mapped)) {
    std::fprintf(stderr, "%s: cannot map %s\n", tool.c_str(), mapped.c_str());
    return 1;
  }
  Hold(tool);
  std::string run =
      velmora::Format("%s %lld %lld%s\n", tool.c_str(), start, MonotonicMicroseconds(), arguments.c_str());
  AppendTo(machine.RootPath("standin-runs.log"), run);
  return FailureCode(tool);
}
